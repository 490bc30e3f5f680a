// tests/app/app_bench_support.h: what the application's benchmarks share: the process-wide
// services of a run (memory, files, log, profile, SDL's dummy audio, the application's
// globals), set up once.
#pragma once
#include <cstdlib>

#include "app/app_hooks.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/kalmir_sound.h"

inline void app_bench_global_once(const char* log) {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kmem_global_init();
    kfs_global_init();
    klog_global_init(log);
    kprofile_global_init();
    kprofile_set_str_value("audiodriver", "sdl", nullptr);  // no ALSA or JACK attempts first
    kalmir_sound_global_init();
    app_global_init();
}
