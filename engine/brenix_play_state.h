// engine/brenix_play_state.h: resetting the play state of a pattern or of the live tracks
// (the records live in brenix_engine.h); the player (brenix_player.h) plays through them.
#pragma once

#include "engine/brenix_engine.h"

// Clears what a new pattern must not inherit: slides, effect flags, velocity slides,
// vibrato, the sounding mask and the module of every track. The rest keeps its values.
void brenix_reset_play_state(brenix_play_state* state);

// Every busy state of the engine's pool reset and handed back: no pattern plays through it.
void brenix_release_play_states(brenix_engine* e);
