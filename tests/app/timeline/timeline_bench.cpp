// tests/app/timeline/timeline_bench.cpp: a full redraw of the timeline's editing area at 1920 x 1080
// with 5000 patterns, each with its icon and a name, about half of them in view (100
// columns of 50 boxes, the view over the left half), into the windowless device's screen
// buffer. Goal: under 4 ms on one core (run it as taskset -c 2 build/tests/timeline_bench).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/timeline/timeline.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "wm/wm_device.h"
#include "wm/wm_draw.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"
#include "wm/fb_screen.h"

#include <memory>
#include <vector>

namespace {

constexpr int SX = 1920, SY = 1080;
constexpr int COLS = 100, ROWS = 50;

// Google Benchmark may call the benchmark function more than once, so the static flag keeps the
// global setup to a single run.
void global_once() {
    static bool done = false;
    if (done) return;
    done = true;
    kmem_global_init();
    kfs_global_init();
    klog_global_init("3:/timeline_bench_log.txt");
    kprofile_global_init();
    brenix_global_init();
}

struct song {
    brenix_engine        e = {};
    brenix_main_data     main = {};
    timeline_editor_data ed = {};
    int                  visible = 0;

    // Builds a grid of 100 columns by 50 rows, 5000 patterns in all, and counts how many fit in
    // the left half of the view.
    explicit song(wm_window* win) {
        brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO, 44100, win, nullptr, nullptr, nullptr, &e);
        e.tgrd = 4;
        e.tgd2 = 4;
        char name[32];
        for (int c = 0; c < COLS; c++)
            for (int r = 0; r < ROWS; r++) {
                // Columns sit 38 units apart and rows 21 apart; each box is 32 wide and 20 high,
                // so neighbouring boxes leave a gap.
                int s = brenix_new_pattern(32, 4, c * 38, r * 21, (uint32_t)(c * ROWS + r + 1), &e);
                // A pattern that could not be created is skipped and is not counted as visible.
                if (s < 0) continue;
                e.pats[s]->ysize = 20;
                // Colours vary by column and row: 2 times 49 is at most 98 and 5 times 49 at most
                // 245, so each fits in a byte.
                e.pats[s]->bg[0] = (uint8_t)(c * 2), e.pats[s]->bg[1] = (uint8_t)(r * 5), e.pats[s]->bg[2] = 120;
                snprintf(name, sizeof(name), "Drums %d", c * ROWS + r);
                brenix_set_pattern_name(s, name, &e);
                brenix_update_pattern_icon(s, &e);
                // A pattern counts as in view when its right end fits in SX at zoom 128, which is
                // scale 1. Column 49 ends at 1894 and counts; column 50 ends at 1932 and does not.
                // That gives 50 times 50, or 2500, in view.
                if ((c * 38 + 32) * 128 / 128 <= SX) visible++;
            }
        // The atlas is built once, after every pattern has its own icon.
        brenix_update_icon_atlas(&e);
        main.engine = &e;
        ed.window = win;
        ed.main = &main;
        ed.zoom = 128;
        ed.view_x = SX / 2 - 4;   // unit 0 at pixel 4
        ed.view_y = SY / 2 - 28;  // rows start below the bar
        ed.bar_height = 24;
        ed.corner_size = 24;
        ed.blink_phase = 1;
        ed.snap = 1;
        ed.tgrid_scale = 1;
        ed.last_clicked = -1;
        ed.pinch_dist = 1;
        e.patn = 0;
    }
    ~song() { brenix_engine_deinit(&e); }
};

void timeline_redraw_5000(benchmark::State& state) {
    global_once();
    fb_screen cv(SX, SY, "Timeline editor");
    window_manager* wm = cv.wm.get();
    wm->control_size = 24;
    wm->color0 = 0x000000, wm->color1 = 0x102030, wm->color2 = 0x80C080, wm->color3 = 0xE0F0E0;
    wm->selection_color = 0x40A040;
    cv.win->color = wm->color1;
    song s(cv.win);
    for (auto _ : state) {
        wbd_lock(cv.win);
        timeline_draw(&s.ed, wm);
        wbd_unlock(wm);
        // Keeps the drawing's writes from being optimised away between iterations.
        benchmark::ClobberMemory();
    }
    state.counters["patterns"] = COLS * ROWS;
    state.counters["in_view"] = s.visible;
    int icons = 0;
    // A pattern is counted only when the engine has icons and that pattern's icon_num is set.
    for (uint32_t k = 0; s.e.icons && k < s.e.pats_count; k++) icons += s.e.pats[k] && s.e.pats[k]->icon_num >= 0;
    state.counters["with_icon"] = icons;
}
BENCHMARK(timeline_redraw_5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
