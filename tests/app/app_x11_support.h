// tests/app/app_x11_support.h: what the tests of the shell on the test's own Xvfb share:
// the environment (Xvfb, SDL's dummy audio, the shell's global init), the user who drives
// the window with xdotool on a thread of its own, the event loop turned until a condition
// holds, the framebuffer's pixels and a PNG of the screen.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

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

// The user: xdotool runs on a thread of its own while the test turns the event loop.
struct x_user {
    std::thread       t;
    std::atomic<bool> busy{false};
    Window            xid;
    explicit x_user(Window w) : xid(w) {}
    ~x_user() { join(); }
    void join() {
        if (t.joinable()) t.join();
    }
    void run(std::vector<std::vector<std::string>> steps) {
        join();
        busy = true;
        std::string id = std::to_string(xid);
        t = std::thread([this, steps, id] {
            for (auto args : steps) {
                if (args[0] == "sleep") {
                    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(args[1].c_str())));
                    continue;
                }
                for (auto& a : args)
                    if (a == "WIN") a = id;
                if (args[0] != "import") args.insert(args.begin(), "xdotool");
                EXPECT_EQ(run_tool(args), 0) << args[1];
            }
            busy = false;
        });
    }
    void click(wm_window* w) {
        run({{"mousemove", "--window", "WIN", std::to_string(w->screen_x + w->xsize / 2),
              std::to_string(w->screen_y + w->ysize / 2), "click", "1"}});
    }
    void key(const char* name) { run({{"windowfocus", "--sync", "WIN"}, {"key", name}}); }
};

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
