// tests/widgets/popup_list_bench.cpp: what a frame costs the list and the popup menu on a
// 1280 x 720 screen (SDL's offscreen driver): a list of 100, 10000 and 100000 file names
// (dimmed paths and extensions, size tails, own scrollbar) drawn whole, and scrolled by a
// wheel turn through the event queue (hit test, scroll, redraw); a menu of 128 items laid
// out, drawn and removed. The time per frame is the figure ("ms"); each should stay far
// below 1 ms, whatever the number of items.
#include <benchmark/benchmark.h>

#include <string>

#include "widgets/bench_screen.h"
#include "widgets/popup.h"

namespace {

// The screen with a list of file names.
struct list_screen : bench_screen {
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
    list_screen s;
    if (!s.root) return state.SkipWithError("no window manager");
    wm_window* l = s.file_list((int)state.range(0));
    for (auto _ : state) draw_window(l, s.wm.get());
    per_frame(state);
}
BENCHMARK(BM_list_draw)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A wheel turn over the list, through the queue as the device sends it; the direction turns
// at either end so every frame scrolls.
void BM_list_wheel(benchmark::State& state) {
    list_screen s;
    if (!s.root) return state.SkipWithError("no window manager");
    wm_window*  l = s.file_list((int)state.range(0));
    bench_wheel wheel;
    for (auto _ : state) wheel.turn(l, 200, 300, s.wm.get());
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
