// tests/widgets/popup_list_bench.cpp: what a frame costs the list and the popup menu on a
// 1280 x 720 framebuffer: a list of 100, 10000 and 100000 file names (dimmed paths and
// extensions, size tails, own scrollbar) drawn whole, and scrolled by a wheel turn through
// the event queue (hit test, scroll, redraw); a menu of 128 items laid out, drawn and
// removed. The time per frame is the figure ("ms"); each should stay far below 1 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "widgets/list.h"
#include "widgets/popup.h"
#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

constexpr int W = 1280;
constexpr int H = 720;

struct bench_screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    wm_window*                      root = nullptr;

    bench_screen() {
        static bool base = (kmem_global_init(), kfs_global_init(), kprofile_global_init(), true);
        (void)base;
        *wm = {};
        if (wm_init("Bench", W, H, WM_FLAG_NOWINDOW, wm.get()) != 0) return;
        kmem_free(wm->framebuffer);
        wm->framebuffer = (uint32_t*)kmem_new((uint64_t)W * H * 4, "popup_list_bench");
        wm->screen_xsize = wm->fb_xsize = wm->real_window_xsize = W;
        wm->screen_ysize = wm->fb_ysize = wm->real_window_ysize = H;
        wm->device.dev_draw_line = device_draw_line;
        wm->device.dev_draw_frect = device_draw_frect;
        wm->device.dev_draw_image = device_draw_image;
        wm->device.dev_screen_lock = device_screen_lock;
        wm->device.dev_screen_unlock = device_screen_unlock;
        root = new_window("root", 0, 0, W, H, wm->color1, nullptr, nullptr, wm.get());
        show_window(root);
    }
    ~bench_screen() {
        if (!root) return;
        remove_window(root, wm.get());
        wm_deinit(wm.get());
    }
    // A 600 x 680 list of n file names with their sizes, scrolled to the middle.
    wm_window* file_list(int n) {
        wm->opt_list_flags = 0;
        wm_window*  l = new_window("list", 20, 20, 600, 680, wm->list_background, root, list_handler, wm.get());
        klist_data* k = list_get_items(l);
        for (int i = 0; i < n; i++) {
            std::string s = "samples/kit" + std::to_string(i % 16) + "/snare_" + std::to_string(i) + ".wav\t" +
                            std::to_string(10 + i % 900) + " KB";
            klist_add_item(s.c_str(), i % 10 == 0, k);
        }
        list_set_flags(l, LIST_FLAG_DIM_PATH | LIST_FLAG_DIM_EXT);
        show_window(l);
        recalc_regions(wm.get());
        draw_window(l, wm.get());
        list_select_item(l, n / 2, true);
        return l;
    }
};

void per_frame(benchmark::State& state) {
    state.counters["ms"] = benchmark::Counter((double)state.iterations() * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_list_draw(benchmark::State& state) {
    bench_screen s;
    if (!s.root) return state.SkipWithError("no window manager");
    wm_window* l = s.file_list((int)state.range(0));
    for (auto _ : state) draw_window(l, s.wm.get());
    per_frame(state);
}
BENCHMARK(BM_list_draw)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A wheel turn over the list, through the queue as the device sends it; the direction turns
// at either end so every frame scrolls.
void BM_list_wheel(benchmark::State& state) {
    bench_screen s;
    if (!s.root) return state.SkipWithError("no window manager");
    wm_window* l = s.file_list((int)state.range(0));
    wm_event   e;
    int        button = MOUSE_BUTTON_SCROLLDOWN, last = -1;
    for (auto _ : state) {
        send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, 200, 300, button, 0, 1024, s.wm.get());
        dispatch_next_event(&e, s.wm.get());
        int now = list_get_items(l)->scroll;
        if (now == last) button ^= MOUSE_BUTTON_SCROLLDOWN | MOUSE_BUTTON_SCROLLUP;
        last = now;
    }
    per_frame(state);
}
BENCHMARK(BM_list_wheel)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A menu of 128 items made (text cut, columns laid out), drawn and removed.
void BM_popup_layout_draw(benchmark::State& state) {
    bench_screen s;
    if (!s.root) return state.SkipWithError("no window manager");
    std::string text;
    for (int i = 0; i < 128; i++) text += (i % 8 ? "Pattern " : "Command|Ctrl+") + std::to_string(i) + (i == 5 ? "@\n" : "\n");
    uint8_t done = 0;
    int32_t result = -1;
    for (auto _ : state) {
        s.wm->opt_popup_text = text.c_str();
        s.wm->opt_popup_done = &done;
        s.wm->opt_popup_result = &result;
        wm_window* m = new_window("Menu", 100, 10, 1, 1, s.wm->menu_color, s.root, popup_menu_handler, s.wm.get());
        show_window(m);
        recalc_regions(s.wm.get());
        draw_window(m, s.wm.get());
        remove_window(m, s.wm.get());
    }
    per_frame(state);
}
BENCHMARK(BM_popup_layout_draw)->Unit(benchmark::kMicrosecond);

}  // namespace
