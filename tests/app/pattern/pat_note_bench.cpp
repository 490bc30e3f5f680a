// tests/app/pattern/pat_note_bench.cpp: typing a note to the cell drawn: a key-down for the focused
// table view in edit mode goes through the event queue, note entry and the key-event ring to
// the audio thread (SDL's dummy driver), whose echo writes the cell; the clock stops at the
// first present after the cell changed. Reported in milliseconds and in frames at the
// window manager's frame rate, for two sound buffer sizes. With DISPLAY set (run it under Xvfb) on a real X window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_hooks.h"
#include "app/app_bench_support.h"
#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_pattern.h"
#include "sound/kalmir_sound.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_window.h"

namespace {


void turn(window_manager* wm) {
    wm_event e = {};
    event_loop_step(&e, wm);
    wm_check_exit(wm);
}

void BM_note_to_cell_drawn(benchmark::State& state) {
    app_bench_global_once("3:/pat_note_bench_log.txt");
    window_manager* wm = new window_manager();
    char name[] = "brenix";
    char* argv[] = {name, nullptr};
    wm->argc = 1;
    wm->argv = argv;
    app_command_line_done = true;
    bool x = getenv("DISPLAY") != nullptr;
    kprofile_set_int_value("buffer", (int)state.range(0), nullptr);  // sound buffer, frames
    if (wm_init("Brenix", 1024, 720, x ? 0u : (uint32_t)WM_FLAG_NOWINDOW, wm) != 0 || app_init(wm) != 0) {
        state.SkipWithError("the run did not start");
        return;
    }
    wm_window* mw = find_brenix_win(wm);
    brenix_main_data* d = (brenix_main_data*)mw->data;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    int pat = get_pat_num(mw);
    brenix_pattern* p = pat >= 0 ? brenix_get_pattern(pat, d->engine) : nullptr;
    if (!td || !p) {
        state.SkipWithError("no pattern editor");
        return;
    }
    set_edit_state(mw, 1);
    std::vector<double> ms;
    for (auto _ : state) {
        memset(p->data, 0, (size_t)p->data_xsize * (size_t)p->data_ysize * sizeof(brenix_note));
        set_cursor_position2(mw, pat, 0, 0, 0);
        set_focus_window(td->win, wm);
        for (int i = 0; i < 3; i++) turn(wm);
        auto t0 = std::chrono::steady_clock::now();
        send_event(td->win, WM_EVT_KEY_DOWN, 0, 0, 0, 'z', 0, 1024, wm);
        auto limit = t0 + std::chrono::seconds(2);
        while (p->data[0].note == 0 && std::chrono::steady_clock::now() < limit) turn(wm);
        turn(wm);  // the present that shows it
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (p->data[0].note == 0) state.SkipWithError("the echo never wrote the cell");
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
        send_event(td->win, WM_EVT_KEY_UP, 0, 0, 0, 'z', 0, 1024, wm);
        for (int i = 0; i < 3; i++) turn(wm);
    }
    std::sort(ms.begin(), ms.end());
    double median = ms.empty() ? 0 : ms[ms.size() / 2], worst = ms.empty() ? 0 : ms.back();
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = worst;
    state.counters["median_frames"] = median * wm->max_fps / 1000;
    state.counters["max_frames"] = worst * wm->max_fps / 1000;
    state.counters["fps"] = wm->max_fps;
    app_deinit(wm);
    wm_deinit(wm);
    delete wm;
}
// The sound buffer (the default 2048 frames, and 256) bounds how soon the audio thread plays
// the key; the frame rate how soon its echo is drained.
BENCHMARK(BM_note_to_cell_drawn)->Arg(2048)->Arg(256)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
