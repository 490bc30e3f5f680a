// tests/app/app_x11_support.h: the main window on the test's own Xvfb: the environment (SDL's
// dummy audio, the song engine's global init), an xdotool user on a thread of its own while
// the test turns the event loop, framebuffer pixels and PNG pictures of the screen.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/brenix_main.h"
#include "app_run_support.h"
#include "base/ktime.h"
#include "wm/wm_event.h"
#include "wm/x11_support.h"


class app_x11_env : public xvfb_env {
public:
    explicit app_x11_env(const char* log) : xvfb_env(log) {}
    // Before the sound layer starts: a test that plays through another driver sets it up here.
    virtual void before_sound() {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        before_sound();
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

// The run started and its main window stands on the X server, not on the windowless device.
inline void assert_main_window_on_x(app_run_one& run) {
    ASSERT_EQ(run.wm_result, 0);
    ASSERT_EQ(run.app_result, 0);
    ASSERT_FALSE(run.get()->flags & WM_FLAG_NOWINDOW) << "no X window";
    ASSERT_NE(run.data(), nullptr);
}

inline const char* const PROFILE = "softrender 1\nnosws 1\nwidth 1024\nheight 720\nauto_session_restore 1\n";

// How long a test waits for what the user's xdotool runs bring about: a loaded machine starts
// each run slowly, and a wait that ends early costs nothing.
constexpr int USER_WAIT_MS = 120000;

// The user: xdotool runs on a thread of its own while the test turns the event loop. A step
// {"at", NAME} clicks at the point locate gives for NAME, waiting up to USER_WAIT_MS for it.
struct x_user {
    std::thread       t;
    std::atomic<bool> busy{false};
    Window            xid;
    std::function<bool(const std::string&, int*, int*)> locate;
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
                if (args[0] == "at") {
                    int x = 0, y = 0;
                    EXPECT_TRUE(test_wait_until([&] { return locate && locate(args[1], &x, &y); }, USER_WAIT_MS))
                        << args[1] << " never appeared";
                    args = {"mousemove", "--window", "WIN", std::to_string(x), std::to_string(y), "click", "1"};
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
    // Clicks (button 1 or 3) count times at a screen point of the window.
    void click_at(int x, int y, int button = 1, int count = 1) {
        run({{"mousemove", "--window", "WIN", std::to_string(x), std::to_string(y), "click", "--repeat",
              std::to_string(count), "--delay", "60", std::to_string(button)}});
    }
    void key(const char* name) { run({{"windowfocus", "--sync", "WIN"}, {"key", name}}); }
};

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

