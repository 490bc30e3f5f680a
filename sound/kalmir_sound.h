// sound/kalmir_sound.h: the sound stream with its render slots. For now only the
// sound-global state that the engine main brings up and takes down; the stream follows.
#pragma once

// Creates the sound-global mutex that orders stream start and end and audio-input
// open and close. Returns 0.
int kalmir_sound_global_init();
// Destroys that mutex. Returns 0.
int kalmir_sound_global_deinit();
