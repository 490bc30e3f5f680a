// tests/app/pattern/pat_editor_bench.cpp: a full redraw of the pattern table view at 1920 x 1080: a
// pattern of 32 tracks with every field of every cell filled, all columns shown and levels
// drawing on, the pane as tall as the window (the top bar moved to the bottom). SDL's offscreen
// video driver with the software framebuffer; sound through SDL's dummy driver. One thread.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_pattern.h"
#include "sound/kalmir_sound.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_window.h"

namespace {

void BM_table_redraw_32_tracks_1920x1080(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    kmem_global_init();
    kfs_global_init();
    klog_global_init("3:/pat_editor_bench_log.txt");
    kprofile_global_init();
    kprofile_set_str_value("audiodriver", "sdl", nullptr);
    kprofile_set_str_value("softrender", "1", nullptr);
    kprofile_set_str_value("hdiv1_y", "5000", nullptr);  // the pattern editor fills the window
    kprofile_set_str_value("auto_session_restore", "1", nullptr);
    kalmir_sound_global_init();
    app_global_init();
    kfs_remove_file(PAT_SETTINGS_FILE);
    window_manager* wm = new window_manager();
    char  name[] = "brenix";
    char* argv[] = {name, nullptr};
    wm->argc = 1;
    wm->argv = argv;
    app_command_line_done = false;
    unlink(".brenix_prev_session.brenix");
    if (wm_init("Brenix", 1920, 1080, 0, wm) != 0 || app_init(wm) != 0) {
        state.SkipWithError("the application did not start");
        return;
    }
    wm_window* main_win = find_brenix_win(wm);
    brenix_main_data* d = (brenix_main_data*)main_win->data;
    brenix_engine* e = d->engine;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    brenix_engine_lock(e);
    int pat = brenix_new_pattern(256, 32, 0, 100, 1, e);
    brenix_engine_unlock(e);
    brenix_pattern* p = e->pats[pat];
    for (int l = 0; l < p->lines; l++)
        for (int t = 0; t < p->channels; t++)
            p->data[(size_t)l * p->data_xsize + t] = {(uint8_t)(1 + (l + t) % 120), (uint8_t)(1 + l % 128), 1,
                                                      (uint8_t)(1 + t % 0x3B), (uint8_t)(1 + l % 4),
                                                      (uint16_t)(l * 129)};
    e->patn = pat;
    td->levels = 1;
    td->hide_columns = 0;
    td->relayout = 1;
    set_edit_state(main_win, 1);
    set_cursor_position2(main_win, pat, 3, 2, 128);
    wm->frame_tick = 1;
    wm_idle(wm);
    for (auto _ : state) {
        screen_lock(td->win, wm);
        pat_table_draw(td, wm);
        screen_unlock(td->win, wm);
    }
    state.counters["screen_x"] = wm->screen_xsize;
    state.counters["screen_y"] = wm->screen_ysize;
    state.counters["table_x"] = td->win->xsize;
    state.counters["table_y"] = td->win->ysize;
    state.counters["rows"] = td->win->ysize / std::max(td->line_ysize, 1);
    state.counters["tracks_shown"] = (td->win->xsize - td->linenum_xsize) / std::max(td->track_xsize, 1);
    app_deinit(wm);
    wm_deinit(wm);
    delete wm;
    app_global_deinit();
    kalmir_sound_global_deinit();
}
BENCHMARK(BM_table_redraw_32_tracks_1920x1080)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
