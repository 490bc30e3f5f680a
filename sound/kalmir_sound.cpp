// sound/kalmir_sound.cpp: the sound-global state (one recursive mutex guarding stream
// init and deinit and the opening and closing of audio input). Drivers: sound/.
#include "sound/kalmir_sound.h"

#include "base/kthread.h"

static kmutex sound_global_mutex;

int kalmir_sound_global_init() {
    kmutex_init(&sound_global_mutex, 0);
    return 0;
}

int kalmir_sound_global_deinit() {
    kmutex_destroy(&sound_global_mutex);
    return 0;
}
