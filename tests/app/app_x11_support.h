// tests/app/app_x11_support.h: what the application's Xvfb tests share: the environment (the
// test's own X server, SDL's dummy audio, the sound and application globals), the profile of
// a 1024 x 720 window, the event loop turned until a condition holds, and the framebuffer's
// pixels and a PNG of it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app_run_support.h"
#include "base/ktime.h"
#include "wm/wm_event.h"
#include "wm/x11_support.h"

class app_x11_env : public xvfb_env {
public:
    explicit app_x11_env(const char* log) : xvfb_env(log) {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        xvfb_env::SetUp();
        kalmir_sound_global_init();
        app_global_init();
    }
    void TearDown() override {
        app_global_deinit();
        kalmir_sound_global_deinit();
        xvfb_env::TearDown();
    }
};

inline const char* const APP_X11_PROFILE = "softrender 1\nnosws 1\nwidth 1024\nheight 720\nauto_session_restore 1\n";

// Turns the event loop (with its idle step and frame events) until done or ms passed.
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

inline uint32_t pixel(window_manager* wm, int x, int y) {
    return wm->framebuffer[wm->fb_start + x * wm->fb_pixel_step + y * wm->fb_line_step] & 0xFFFFFF;
}

// Saves the screen as a PNG through a PPM.
inline void save_png(window_manager* wm, const std::string& name) {
    std::string ppm = name + ".ppm";
    FILE* f = fopen(ppm.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "P6\n%d %d\n255\n", wm->screen_xsize, wm->screen_ysize);
    for (int y = 0; y < wm->screen_ysize; y++)
        for (int x = 0; x < wm->screen_xsize; x++) {
            uint32_t c = pixel(wm, x, y);
            uint8_t rgb[3] = {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
            fwrite(rgb, 1, 3, f);
        }
    fclose(f);
    EXPECT_EQ(run_tool({"convert", ppm, name + ".png"}), 0);
    std::filesystem::remove(ppm);
}
