// tests/app/windows/cpu_usage_bench.cpp: one refresh of the CPU usage list (it runs every 500 ms on
// the main thread) for a net of 500 modules: the list rebuilt from the loads, and the
// refresh with the window's redraw as its timer does both. Windowless device, SDL's dummy
// audio, the engine's rendering suspended so the net stays as built.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/windows/cpu_usage.h"
#include "base/klist.h"
#include "widgets/list.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "sound/kalmir_sound.h"
#include "wm/wm.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

constexpr int MODULES = 500;

struct app_with_net {
    window_manager* wm = new window_manager();
    std::vector<std::string> args{"brenix"};
    std::vector<char*> argv;
    brenix_engine* e = nullptr;
    wm_window* win = nullptr;
    cpu_usage_data* d = nullptr;
    bool ok = false;
    app_with_net() {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        kmem_global_init();
        kfs_global_init();
        klog_global_init("3:/cpu_usage_bench_log.txt");
        kprofile_global_init();
        kprofile_set_str_value("audiodriver", "sdl", nullptr);
        kprofile_set_str_value("nowin", "1", nullptr);
        kalmir_sound_global_init();
        app_global_init();
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        wm->argc = 1;
        wm->argv = argv.data();
        app_command_line_done = true;  // a restart: no session question
        if (wm_init("Brenix", 1024, 720, 0, wm) != 0 || app_init(wm) != 0) return;
        wm_window* mw = find_brenix_win(wm);
        e = ((brenix_main_data*)mw->data)->engine;
        brenix_engine_suspend(e);
        msynth_remove_all_modules(e->net);
        char name[32];
        for (int i = 1; i < MODULES; i++) {
            snprintf(name, sizeof(name), "Module %d", i);
            int n = msynth_add_module(-1, nullptr, name, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
            if (n > 0 && i % 3 == 0) e->net->mods[n].flags |= MSYNTH_FLAG_GENERATOR;
        }
        e->sels = MODULES / 2;
        win = new_window("CPU usage", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->color1, wm->root, mw,
                         cpu_usage_win_handler, wm);
        show_window(win);
        recalc_regions(wm);
        d = win ? (cpu_usage_data*)win->data : nullptr;
        ok = d != nullptr;
    }
};

app_with_net& app() {
    static app_with_net a;
    return a;
}

void set_loads(app_with_net& a) {
    for (uint32_t i = 1; i < a.e->net->mods_num; i++) a.e->net->mods[i].cpu_load = (float)(i % 97) * 0.1f;
}

// One refresh (and, with draw, the window's redraw) per iteration, from fresh loads.
void refresh(benchmark::State& state, bool draw) {
    app_with_net& a = app();
    if (!a.ok) {
        state.SkipWithError("the application did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        set_loads(a);
        state.ResumeTiming();
        cpu_usage_refresh(a.d);
        if (draw) draw_window(a.win, a.wm);
    }
    state.counters["modules"] = (double)klist_get_items_num(list_get_items(a.d->list)) + 1;
}

void BM_cpu_usage_refresh(benchmark::State& state) { refresh(state, false); }
BENCHMARK(BM_cpu_usage_refresh)->Unit(benchmark::kMillisecond);

void BM_cpu_usage_refresh_and_draw(benchmark::State& state) { refresh(state, true); }
BENCHMARK(BM_cpu_usage_refresh_and_draw)->Unit(benchmark::kMillisecond);

}  // namespace
