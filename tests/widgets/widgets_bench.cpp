// tests/widgets/widgets_bench.cpp: a full redraw of a 1920 x 1080 window of widgets, as a
// frame of a busy module panel: 100 sliders with captions and value texts (a normal-value
// mark on every other one), 50 text fields and 50 buttons, drawn through the window tree
// into the device framebuffer. The figure is the time per redraw (and redraws per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

struct widget_screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    wm_window*                      root = nullptr;
    std::vector<std::string>        names;  // window names are kept as pointers

    widget_screen() {
        static bool base = (kmem_global_init(), kfs_global_init(), kprofile_global_init(), true);
        (void)base;
        *wm = {};
        if (wm_init("Bench", W, H, WM_FLAG_NOWINDOW, wm.get()) != 0) return;
        use_framebuffer();
        root = new_window("root", 0, 0, W, H, wm->color1, nullptr, nullptr, wm.get());
        names.reserve(300);
        add_sliders();
        add_fields_and_buttons();
        show_window(root);
        recalc_regions(wm.get());
    }
    ~widget_screen() {
        if (!root) return;
        remove_window(root, wm.get());
        wm_deinit(wm.get());
    }
    // The windowless device's 128 x 128 framebuffer makes way for a full HD one that the
    // SDL device's drawing slots fill.
    void use_framebuffer() {
        kmem_free(wm->framebuffer);
        wm->framebuffer = (uint32_t*)kmem_new((uint64_t)W * H * 4, "widgets_bench");
        wm->screen_xsize = wm->fb_xsize = wm->real_window_xsize = W;
        wm->screen_ysize = wm->fb_ysize = wm->real_window_ysize = H;
        wm->device.dev_draw_line = device_draw_line;
        wm->device.dev_draw_frect = device_draw_frect;
        wm->device.dev_draw_image = device_draw_image;
        wm->device.dev_screen_lock = device_screen_lock;
        wm->device.dev_screen_unlock = device_screen_unlock;
    }
    const char* name(const std::string& s) {
        names.push_back(s);
        return names.back().c_str();
    }
    // Four columns of 25 sliders over the upper part of the window.
    void add_sliders() {
        int step = wm->slider_ysize + wm->ui_space;
        for (int i = 0; i < 100; i++) {
            wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
            wm_window* s = new_window("slider", 10 + (i / 25) * 475, 10 + (i % 25) * step, 465,
                                      wm->slider_ysize, wm->button_color, root, scrollbar_handler, wm.get());
            char caption[32];
            snprintf(caption, sizeof(caption), "%02X.Controller %d", i, i);
            scrollbar_set_name(s, caption, wm.get());
            scrollbar_set_parameters(s, i * 327, 32768, 0, 1, wm.get());
            scrollbar_set_hex_mode(s, 1 + i % 3, wm.get());
            if (i & 1) scrollbar_set_normal_value(s, 16384, wm.get());
        }
    }
    // Below them, five rows of ten text fields, then five rows of ten buttons.
    void add_fields_and_buttons() {
        int y = 20 + 25 * (wm->slider_ysize + wm->ui_space);
        for (int i = 0; i < 50; i++) {
            wm_window* t = new_window("text", 10 + (i % 10) * 190, y + (i / 10) * (wm->text_ysize + wm->ui_space),
                                      185, wm->text_ysize, wm->text_background, root, text_handler, wm.get());
            text_set_text(t, ("Text field " + std::to_string(i)).c_str(), wm.get());
        }
        y += 5 * (wm->text_ysize + wm->ui_space) + 10;
        for (int i = 0; i < 50; i++)
            new_window(name("Button " + std::to_string(i)), 10 + (i % 10) * 190,
                       y + (i / 10) * (wm->button_ysize + wm->ui_space), 185, wm->button_ysize,
                       wm->button_color, root, button_handler, wm.get());
    }
};

void BM_widgets_full_redraw(benchmark::State& state) {
    widget_screen s;
    if (!s.root) {
        state.SkipWithError("no window manager");
        return;
    }
    for (auto _ : state) draw_window(s.root, s.wm.get());
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_widgets_full_redraw)->Unit(benchmark::kMillisecond);

}  // namespace
