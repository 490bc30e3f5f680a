// tests/widgets/fdialog_bench.cpp: the file dialog on a folder of 20000 files, on a 1280 x 720
// screen (SDL's offscreen driver): opened as fdialog opens it (the scan with sizes, the sort,
// the widgets and the first drawing of the whole dialog) and closed again, and its file list
// scrolled by wheel turns through the event queue. The goal: under 200 ms to the first
// drawing; a scroll frame far below 1 ms. Folder and configuration live in the working
// folder ("fdialog_bench_tree").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "widgets/fdialog.h"
#include "widgets/list.h"
#include "wm/wm.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

constexpr int W = 1280;
constexpr int H = 720;
constexpr int FILES = 20000;

// 20000 sample names with sizes, made in a shuffled order, and a properties file that opens
// the dialog there. The configuration folder is the tree's own, never the user's.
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

struct bench_screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    wm_window*                      root = nullptr;
    std::string                     files;

    bench_screen() {
        files = make_tree();
        static bool base = (kmem_global_init(), kfs_global_init(), kprofile_global_init(), true);
        (void)base;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        kprofile_set_int_value("nosws", 1, nullptr);  // the window size is not saved at the end
        *wm = {};
        if (wm_init("Bench", W, H, 0, wm.get()) != 0) return;
        if (wm->screen_xsize != W || wm->screen_ysize != H) {
            wm_deinit(wm.get());
            return;
        }
        root = new_window("root", 0, 0, W, H, wm->color1, nullptr, nullptr, wm.get());
        show_window(root);
        // The dialog opens in the folder of the files.
        std::string props = std::string(kfs_get_conf_path()) + ".fdbench";
        std::string bytes = std::string("/\0/\0", 4) + files.substr(1) + std::string("\0\xFF\xFF\xFF\xFF", 5);
        FILE* f = fopen(props.c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    }
    ~bench_screen() {
        if (!root) return;
        remove_window(root, wm.get());
        wm_deinit(wm.get());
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
    bench_screen s;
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
    bench_screen s;
    if (!s.root) return state.SkipWithError("no window manager");
    wm_window* frame = s.open();
    wm_window* list = ((fdialog_data*)frame->children[0]->data)->file_list;
    int        x = list->screen_x + list->xsize / 2, y = list->screen_y + list->ysize / 2;
    wm_event   e;
    int        button = MOUSE_BUTTON_SCROLLDOWN, last = -1;
    for (auto _ : state) {
        send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, button, 0, 1024, s.wm.get());
        dispatch_next_event(&e, s.wm.get());
        int now = list_get_items(list)->scroll;
        if (now == last) button ^= MOUSE_BUTTON_SCROLLDOWN | MOUSE_BUTTON_SCROLLUP;
        last = now;
    }
    remove_window(frame, s.wm.get());
}
BENCHMARK(BM_fdialog_scroll_20000)->Unit(benchmark::kMicrosecond);

}  // namespace
