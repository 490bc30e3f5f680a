// tests/modules/sampler/sample_editor_bench.cpp: the sample editor on a 10-minute 48 kHz stereo
// float sample (28.8 million frames): a redraw of the waveform view (1280 x 600 on SDL's
// offscreen driver) with the whole sample fitted and at zoom 1, and the Normalize, Reverse and
// Resample (to 44100 Hz) commands over the whole sample.
#include <cmath>

#include "../bench_kit.h"
#include "../../widgets/bench_screen.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/popup.h"

constexpr int      RATE = 48000;
constexpr uint32_t FRAMES = 10 * 60 * RATE;

namespace {
// A Sampler whose slot 0 holds the long sample, and a view over it.
struct editor_bench {
    msynth_net* net = bench_new_net(RATE);
    int         mod = -1;
    sample_editor_left_data  left = {};
    sample_editor_right_data view = {};

    editor_bench() {
        mod = msynth_add_module(-1, msynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
        msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
        fill();
        left.module = mod;
        left.net = net;
        left.sampler = sampler_get_data(mod, net);
        view.module = mod;
        view.net = net;
        view.sampler = left.sampler;
        view.left = &left;
    }
    ~editor_bench() { msynth_deinit(net); }
    void fill() {
        float* d = (float*)sampler_new_sample("bench", mod, (uint64_t)FRAMES * 8, 32, 2, RATE, net, 0);
        for (uint32_t i = 0; i < FRAMES; i++) {
            d[2 * i] = 0.5f * std::sin((float)i * 0.01f);
            d[2 * i + 1] = 0.25f * std::sin((float)i * 0.003f);
        }
    }
};
}  // namespace

// Redraws of the view: range(0) 0 = fitted, 1 = zoom 1.
static void view_redraw(benchmark::State& state) {
    bench_screen screen;
    if (!screen.root) {
        state.SkipWithError("no window manager on the offscreen driver");
        return;
    }
    editor_bench b;
    window_manager* wm = screen.wm.get();
    wm_window* win = new_window("Sample editor R", 0, 0, bench_screen::W, 600, wm->color1, screen.root, b.net,
                                sample_editor_handler_right, wm);
    sample_editor_right_data* v = (sample_editor_right_data*)win->data;
    v->module = b.mod;
    v->sampler = b.view.sampler;
    v->left = &b.left;
    show_window(win);
    recalc_regions(wm);
    draw_window(win, wm);  // the first drawing fits the sample
    if (state.range(0) == 1) {
        v->zoom = 1;
        v->view_centre = FRAMES / 2;
    }
    v->sel_start = FRAMES / 3;
    v->sel_length = FRAMES / 10;
    for (auto _ : state) draw_window(win, wm);
    state.SetLabel(state.range(0) ? "zoom 1" : "fit");
    remove_window(win, wm);
}
BENCHMARK(view_redraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One command over the whole sample; Resample answers its dialog through a stand-in modal loop.
static void command(benchmark::State& state) {
    editor_bench b;
    int cmd = (int)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        b.fill();
        b.view.sel_start = 0;
        b.view.sel_length = 0;
        state.ResumeTiming();
        sample_editor_do_menu_command(cmd, &b.view, nullptr);
    }
    state.SetLabel(cmd == SAMPLE_CMD_NORMALIZE ? "Normalize" : "Reverse");
}
BENCHMARK(command)->Arg(SAMPLE_CMD_NORMALIZE)->Arg(SAMPLE_CMD_REVERSE)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resample to 44100 Hz through the Misc menu: the popup and the rate dialog are answered by a
// pump that plays the user's part.
static int resample_rate = 44100;
static void (*real_pump)(window_manager*) = nullptr;
static void answer_pump(window_manager* wm) {
    if (wm_queue_empty(wm)) {
        if (wm_window* p = find_window_by_handler(popup_menu_handler, wm)) {
            for (int i = 0; i < 2; i++) send_event(p, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
            send_event(p, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
        } else if (wm->opt_dialog_items == nullptr) {
            for (int i = wm->root->children_count - 1; i >= 0; i--) {
                wm_window* f = wm->root->children[i];
                if (f->children_count == 0 || f->children[0]->handler != dialog_handler) continue;
                dialog_data* d = (dialog_data*)f->children[0]->data;
                if (d->items) d->items[1].value = resample_rate;
                wm_window* ok = d->buttons[0];
                send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, ok->screen_x + 2, ok->screen_y + 2, MOUSE_BUTTON_LEFT, 0, 1024, wm);
                send_event(nullptr, WM_EVT_MOUSE_UP, 0, ok->screen_x + 2, ok->screen_y + 2, MOUSE_BUTTON_LEFT, 0, 1024, wm);
                break;
            }
        }
    }
    real_pump(wm);
}

static void resample(benchmark::State& state) {
    bench_screen screen;
    if (!screen.root) {
        state.SkipWithError("no window manager on the offscreen driver");
        return;
    }
    window_manager* wm = screen.wm.get();
    real_pump = wm->device.dev_event_pump;
    wm->device.dev_event_pump = answer_pump;
    editor_bench b;
    for (auto _ : state) {
        state.PauseTiming();
        b.fill();
        state.ResumeTiming();
        sample_editor_do_menu_command(SAMPLE_CMD_MISC, &b.view, wm);
    }
    sampler_sample_header* h = sampler_get_sample_header(b.mod, 0, b.net);
    if (!h || h->length != (uint32_t)((uint64_t)FRAMES * 44100 / RATE)) state.SkipWithError("the sample was not resampled");
    wm->device.dev_event_pump = real_pump;
    state.SetLabel("Resample 48000 -> 44100 Hz");
}
BENCHMARK(resample)->Unit(benchmark::kMillisecond)->Iterations(2);
