// engine/brenix_play_state.cpp: resetting a play state when a pattern (or the live tracks)
// takes it. Records: brenix_engine.h.
#include "engine/brenix_play_state.h"

constexpr uint16_t DEFAULT_SLIDE_SPEED = 1024;  // pitch units per tick: 4 semitones

void brenix_reset_play_state(brenix_play_state* state) {
    if (!state) return;
    for (int t = 0; t < BRENIX_MAX_TRACKS; t++) {
        brenix_track_state* ts = &state->tracks[t];
        ts->pitch_speed = DEFAULT_SLIDE_SPEED;
        ts->flags = 0;
        ts->vel_speed = 0;
        ts->vib_amp = 0;
        state->track_mod[t] = -1;
    }
    state->sounding = 0;
}

void brenix_release_play_states(brenix_engine* e) {
    for (int k = 0; k < e->play_states_count; k++) {
        if (!e->play_states[k].busy) continue;
        brenix_reset_play_state(&e->play_states[k]);
        e->play_states[k].busy = 0;
    }
}
