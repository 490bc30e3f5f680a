// tests/widgets/fdialog_bench.cpp: the file dialog on a folder of 20000 files, on a 1280 x 720
// screen (SDL's offscreen driver): opened as fdialog opens it (the scan with sizes, the sort,
// the widgets and the first drawing of the whole dialog) and closed again, and its file list
// scrolled by wheel turns through the event queue. The goal: under 200 ms to the first
// drawing; a scroll frame far below 1 ms. Folder and configuration live in the working
// folder ("fdialog_bench_tree").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "widgets/bench_screen.h"
#include "widgets/fdialog.h"
#include "wm/wm_decor.h"

namespace {

constexpr int FILES = 20000;

// 20000 sample names with sizes and 20 folders, made in a shuffled order once; the
// configuration folder is the tree's own, never the user's. The folder of the files.
std::string make_tree() {
    std::string base = std::filesystem::absolute("fdialog_bench_tree").string();
    std::string files = base + "/files";
    if (!std::filesystem::exists(files + "/done")) {
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(files);
        std::vector<int> order(FILES);
        for (int i = 0; i < FILES; i++) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int i : order) {
            char name[64];
            snprintf(name, sizeof(name), "/kit%02d_take_%05d.wav", i % 37, i);
            FILE* f = fopen((files + name).c_str(), "wb");
            if (!f) break;
            fwrite("RIFF", 1, (size_t)(i % 4) + 1, f);
            fclose(f);
        }
        for (int i = 0; i < 20; i++) std::filesystem::create_directories(files + "/folder" + std::to_string(i));
        FILE* done = fopen((files + "/done").c_str(), "wb");
        if (done) fclose(done);
    }
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    return files + "/";
}

// The screen, and a properties file that opens the dialog in the folder of the files.
struct fdialog_screen : bench_screen {
    explicit fdialog_screen(const std::string& files) {
        if (!root) return;
        std::string props = std::string(kfs_get_conf_path()) + ".fdbench";
        std::string bytes = std::string("/\0/\0", 4) + files.substr(1) + std::string("\0\xFF\xFF\xFF\xFF", 5);
        FILE* f = fopen(props.c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    }
    // The steps fdialog takes before its loop: the options, the decorated window (scan, sort,
    // widgets), show, layout and the first drawing.
    wm_window* open() {
        window_manager* w = wm.get();
        w->opt_fdialog_props = "2:/.fdbench";
        w->opt_fdialog_mask = "wav";
        int xsize = w->large_window_xsize + 4 * w->control_size;
        int ysize = 2 * (16 * w->list_item_ysize + w->button_ysize + w->text_ysize);
        wm_window* frame = new_window_with_decorator("Load", xsize, ysize, w->dialog_color, root, fdialog_handler,
                                                     DECOR_FLAG_ESC_CLOSES, w);
        show_window(frame);
        raise_window(frame);
        recalc_regions(w);
        draw_window(frame, w);
        return frame;
    }
};

void BM_fdialog_open_20000(benchmark::State& state) {
    fdialog_screen s(make_tree());
    if (!s.root) return state.SkipWithError("no window manager");
    size_t listed = 0;
    for (auto _ : state) {
        wm_window* frame = s.open();
        listed = klist_get_items_num(list_get_items(((fdialog_data*)frame->children[0]->data)->file_list));
        remove_window(frame, s.wm.get());
        recalc_regions(s.wm.get());
    }
    state.counters["items"] = (double)listed;
}
BENCHMARK(BM_fdialog_open_20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A wheel turn over the file list, through the queue; the direction turns at either end.
void BM_fdialog_scroll_20000(benchmark::State& state) {
    fdialog_screen s(make_tree());
    if (!s.root) return state.SkipWithError("no window manager");
    wm_window*  frame = s.open();
    wm_window*  list = ((fdialog_data*)frame->children[0]->data)->file_list;
    bench_wheel wheel;
    for (auto _ : state) wheel.turn(list, list->screen_x + list->xsize / 2, list->screen_y + list->ysize / 2, s.wm.get());
    remove_window(frame, s.wm.get());
}
BENCHMARK(BM_fdialog_scroll_20000)->Unit(benchmark::kMicrosecond);

}  // namespace
