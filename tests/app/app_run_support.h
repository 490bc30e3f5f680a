// tests/app/app_run_support.h: the application shell in process: the services a run needs
// (log, profile, sound stream with SDL's dummy output, the song engine's global init) for a
// whole test program, and one run (window manager, app_init with a command line, app_deinit)
// on the windowless device or, with a profile for it, on the X server of the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_window.h"

class app_env : public test_log_env {
public:
    explicit app_env(const char* log) : test_log_env(log) {}
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        test_log_env::SetUp();
        kalmir_sound_global_init();
        app_global_init();
    }
    void TearDown() override {
        app_global_deinit();
        kalmir_sound_global_deinit();
        test_log_env::TearDown();
    }
};

// One run of the application: app_init with "brenix" and args (the first run of a process
// unless restart is set), prepare (when given) between wm_init and app_init; app_deinit and
// wm_deinit when it ends.
struct app_run_one {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    std::vector<std::string>        words;
    std::vector<char*>              argv;
    int                             wm_result = -1;
    int                             app_result = -1;

    explicit app_run_one(std::vector<std::string> args, const std::string& profile = "nowin 1\n",
                         int xsize = 800, int ysize = 600, bool restart = false,
                         const std::function<void(window_manager*)>& prepare = nullptr) {
        app_command_line_done = restart;
        // A first run would ask about the session the last test left.
        if (!restart) std::filesystem::remove(".brenix_prev_session.brenix");
        words.push_back("brenix");
        words.insert(words.end(), args.begin(), args.end());
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        wm->argc = (int32_t)words.size();
        wm->argv = argv.data();
        test_use_profile(profile);
        wm_result = wm_init("Brenix", xsize, ysize, 0, wm.get());
        if (wm_result == 0 && prepare) prepare(wm.get());
        if (wm_result == 0) app_result = app_init(wm.get());
    }
    ~app_run_one() { end(); }
    void end() {
        if (wm_result != 0) return;
        if (app_result == 0) app_deinit(wm.get());
        wm_deinit(wm.get());
        wm_result = -1;
    }
    window_manager* get() { return wm.get(); }
    wm_window* main_win() { return find_brenix_win(wm.get()); }
    brenix_main_data* data() {
        wm_window* w = main_win();
        return w ? (brenix_main_data*)w->data : nullptr;
    }
    brenix_engine* engine() {
        brenix_main_data* d = data();
        return d ? d->engine : nullptr;
    }
};

// Turns the event loop (idle step, timers, frames) until done, ms passed or an exit was asked.
inline bool turn_until(window_manager* wm, const std::function<bool()>& done, int ms = 8000) {
    uint32_t end = ktime_get_ms() + ms;
    while (!done()) {
        if ((int32_t)(ktime_get_ms() - end) > 0) return false;
        wm_event e = {};
        event_loop_step(&e, wm);
        if (wm_check_exit(wm)) return done();
    }
    return true;
}
