// tests/app/proj_bench.cpp: the autosave of a large project (1000 patterns of 64 lines and 16
// tracks, every cell filled) measured as the frame that runs it: the autosave timer made due,
// then one idle step of the window manager on a frame tick (windowless, SDL's dummy audio).
// Goal: under 100 ms a frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_stack.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "sound/kalmir_sound.h"
#include "wm/wm.h"
#include "wm/wm_window.h"

namespace {

// Process-wide setup runs only on the first call, because of the static flag. The dummy audio
// driver is set before the sound init, and the autosave and startmsg profile values are set before
// app_global_init reads them.
void global_once() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kmem_global_init();
    kfs_global_init();
    klog_global_init("3:/proj_bench_log.txt");
    kprofile_global_init();
    kprofile_set_str_value("audiodriver", "sdl", nullptr);
    kprofile_set_int_value("autosave", 1, nullptr);
    kprofile_set_int_value("startmsg", 1, nullptr);
    kalmir_sound_global_init();
    app_global_init();
}

// Adds 1000 patterns of 64 lines and 16 tracks, laid out 50 to a row. For example, pattern 123
// gets x = 23*64 = 1472 and y = 2*40 = 80. It stops at the first slot that cannot be made.
void fill_project(brenix_engine* e) {
    for (int p = 0; p < 1000; p++) {
        int slot = brenix_new_pattern(64, 16, (p % 50) * 64, (p / 50) * 40, (uint32_t)p, e);
        if (slot < 0) return;
        brenix_pattern* pat = e->pats[slot];
        for (int i = 0; i < 64 * 16; i++) {
            brenix_note& c = pat->data[(i / 16) * pat->data_xsize + i % 16];
            // The +1 keeps every note, velocity and controller nonzero, so each cell counts as
            // filled.
            c.note = (uint8_t)(1 + (i * 7 + p) % 100);
            c.vel = (uint8_t)(1 + i % 128);
            c.mod = 1;
            c.ctl = (uint8_t)(1 + i % 8);
            c.ctl_val = (uint16_t)(i * 31);
        }
    }
}

void BM_autosave_frame(benchmark::State& state) {
    global_once();
    // Removing the session file first makes the size read at the end belong to this run.
    unlink(".brenix_prev_session.brenix");
    window_manager* wm = new window_manager();
    char arg0[] = "brenix";
    char* argv[] = {arg0, nullptr};
    wm->argc = 1;
    wm->argv = argv;
    // The flag is global, so it is reset before each app_init in the same process.
    app_command_line_done = false;
    if (wm_init("Brenix", 1024, 720, WM_FLAG_NOWINDOW, wm) != 0 || app_init(wm) != 0) {
        state.SkipWithError("the application did not start");
        delete wm;
        return;
    }
    wm_window* main_win = find_brenix_win(wm);
    brenix_main_data* d = (brenix_main_data*)main_win->data;
    fill_project(d->engine);
    // Finds the autosave timer by its callback; if several match, the last one wins.
    wm_timer* timer = nullptr;
    for (int i = 0; i < wm->timers_count; i++)
        if (wm->timers[i].callback == brenix_autosave_timer) timer = &wm->timers[i];
    if (!timer) state.SkipWithError("no autosave timer");
    double worst = 0;
    for (auto _ : state) {
        // A new action gives each autosave something to write; the check below needs the saved
        // counter to catch up.
        d->engine->action_counter++;
        // A deadline one millisecond in the past makes the timer due on this idle step.
        timer->deadline = (int32_t)ktime_get_ms() - 1;
        wm->frame_tick = 1;
        auto t0 = std::chrono::steady_clock::now();
        wm_idle(wm);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, s);
        state.SetIterationTime(s);
        if (d->engine->saved_action_counter != d->engine->action_counter) state.SkipWithError("no autosave ran");
    }
    state.counters["worst_frame_ms"] = worst * 1000;
    // The session file's size in bytes, divided by 2^20.
    state.counters["file_MB"] = (double)kfs_get_file_size("1:/.brenix_prev_session.brenix") / (1 << 20);
    app_deinit(wm);
    wm_deinit(wm);
    delete wm;
    unlink(".brenix_prev_session.brenix");
}

}  // namespace

BENCHMARK(BM_autosave_frame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
