// tests/wm/wm_x11_test.cpp: the SDL device on a real X server. The test starts its own
// Xvfb on a free display number, sends keys, clicks, wheel turns and a resize to the
// window with xdotool, checks the events that come out of the queue and reads the
// window's pixels back from the server. Then the brenix program itself: it opens its
// window at the profile's size, saves the size it was given at exit, ends with status 0
// on SIGTERM, and runs windowless without a display. The program logs to
// "3:/brenix_log.txt" (/tmp/brenix_log.txt), shared with the engine main's tests.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "test_support.h"
#include "wm/x11_support.h"
#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"


namespace {

const char* const BRENIX_LOG = "/tmp/brenix_log.txt";

// The X server, and the program's log removed at the end.
class wm_x11_env : public xvfb_env {
public:
    wm_x11_env() : xvfb_env("1:/wm_x11_log.txt") {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        xvfb_env::SetUp();
    }
    void TearDown() override {
        xvfb_env::TearDown();
        unlink(BRENIX_LOG);
    }
};
wm_x11_env* const xenv = (wm_x11_env*)::testing::AddGlobalTestEnvironment(new wm_x11_env);

// The window manager on the x11 driver, in this process.
struct x11_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    std::vector<wm_event>           seen;  // every dispatched event, in order

    explicit x11_run(const std::string& profile) {
        test_use_profile("softrender 1\n" + profile);
        result = wm_init("X11 test", 800, 600, 0x4001, wm.get());
    }
    ~x11_run() {
        if (result == 0) wm_deinit(wm.get());
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    Window xid() { return sdl_window_xid(wm.get()); }
    // Pumps and dispatches until pred holds for the events seen (or the time is up).
    bool run_until(const std::function<bool(const std::vector<wm_event>&)>& pred, int ms = 5000) {
        return wait_until([&] {
            wm->device.dev_event_pump(wm.get());
            // Every event taken counts, delivered or not: without windows a press finds none.
            while (wm->events_count > 0) {
                wm_event e = {};
                dispatch_next_event(&e, wm.get());
                if (e.type) seen.push_back(e);
            }
            return pred(seen);
        }, ms);
    }
    void settle(int ms = 300) {
        run_until([](const std::vector<wm_event>&) { return false; }, ms);
        seen.clear();
    }
};

bool has_event(const std::vector<wm_event>& ev, uint16_t type, uint16_t key) {
    for (const wm_event& e : ev)
        if (e.type == type && e.key == key) return true;
    return false;
}

// The window's pixels as the X server has them, 0x00RRGGBB.
struct x_pixels {
    XImage* img = nullptr;
    Display* d = nullptr;
    x_pixels(Window w, int xsize, int ysize) {
        d = XOpenDisplay(nullptr);
        if (d) img = XGetImage(d, w, 0, 0, (unsigned)xsize, (unsigned)ysize, AllPlanes, ZPixmap);
    }
    ~x_pixels() {
        if (img) XDestroyImage(img);
        if (d) XCloseDisplay(d);
    }
    uint32_t at(int x, int y) const { return (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF; }
};

// True when a library whose path holds name is mapped into this process.
bool library_loaded(const char* name) {
    return test_read_file("/proc/self/maps").find(name) != std::string::npos;
}

}  // namespace

// The server stays up for the next client when the last one leaves: one test's window closed
// and the next one's opened at once must find the display.
TEST(x11_server, answers_a_client_that_connects_as_the_last_one_leaves) {
    int refused = 0;
    for (int i = 0; i < 200; i++) {
        Display* d = XOpenDisplay(nullptr);
        if (d) XCloseDisplay(d);
        refused += d == nullptr;
    }
    EXPECT_EQ(refused, 0);
}

// Keys with Shift, a click, wheel turns and a resize reach the queue as the device maps them.
TEST(x11_device, input_from_the_x_server) {
    x11_run r("width 320\nheight 240\n");
    ASSERT_EQ(r.result, 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    EXPECT_EQ(r.wm->real_window_xsize, 320);
    EXPECT_EQ(r.wm->real_window_ysize, 240);
    Window w = r.xid();
    ASSERT_NE(w, 0u);
    std::string id = std::to_string(w);
    r.settle();

    ASSERT_EQ(run_tool({"xdotool", "windowfocus", "--sync", id}), 0);
    r.settle(200);
    ASSERT_EQ(run_tool({"xdotool", "key", "--delay", "20", "shift+a", "Delete", "KP_5"}), 0);
    EXPECT_TRUE(r.run_until([](const std::vector<wm_event>& ev) { return has_event(ev, WM_EVT_KEY_UP, '5'); }));
    std::vector<std::pair<uint16_t, uint16_t>> keys;  // (type, key) of the key events
    std::vector<uint16_t>                      flags;
    for (const wm_event& e : r.seen)
        if (e.type == WM_EVT_KEY_DOWN || e.type == WM_EVT_KEY_UP) {
            keys.push_back({e.type, e.key});
            flags.push_back(e.flags);
        }
    // xdotool lets Shift go before the letter, and types the keypad digit with Num Lock on
    // (a symbol above 255: + 162).
    const uint16_t NUM_LOCK = (uint16_t)(SDLK_NUMLOCKCLEAR + 162);
    std::vector<std::pair<uint16_t, uint16_t>> want = {
        {WM_EVT_KEY_DOWN, KEY_SHIFT},  {WM_EVT_KEY_DOWN, 'a'},        {WM_EVT_KEY_UP, KEY_SHIFT},
        {WM_EVT_KEY_UP, 'a'},          {WM_EVT_KEY_DOWN, KEY_DELETE}, {WM_EVT_KEY_UP, KEY_DELETE},
        {WM_EVT_KEY_DOWN, NUM_LOCK},   {WM_EVT_KEY_DOWN, '5'},        {WM_EVT_KEY_UP, NUM_LOCK},
        {WM_EVT_KEY_UP, '5'},
    };
    EXPECT_EQ(keys, want);
    EXPECT_EQ(flags, (std::vector<uint16_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    r.seen.clear();
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", id, "30", "40", "click", "3"}), 0);
    EXPECT_TRUE(r.run_until([](const std::vector<wm_event>& ev) { return has_event(ev, WM_EVT_MOUSE_UP, MOUSE_BUTTON_RIGHT); }));
    ASSERT_EQ(run_tool({"xdotool", "click", "4", "click", "5"}), 0);
    EXPECT_TRUE(r.run_until([](const std::vector<wm_event>& ev) { return has_event(ev, WM_EVT_MOUSE_DOWN, MOUSE_BUTTON_SCROLLDOWN); }));
    int presses = 0;
    for (const wm_event& e : r.seen) {
        if (e.type != WM_EVT_MOUSE_DOWN) continue;
        EXPECT_EQ(e.x, 30);
        EXPECT_EQ(e.y, 40);
        presses++;
    }
    EXPECT_EQ(presses, 3);  // right button, wheel up, wheel down
    EXPECT_TRUE(has_event(r.seen, WM_EVT_MOUSE_DOWN, MOUSE_BUTTON_SCROLLUP));

    r.seen.clear();
    ASSERT_EQ(run_tool({"xdotool", "windowsize", "--sync", id, "400", "300"}), 0);
    EXPECT_TRUE(r.run_until([](const std::vector<wm_event>& ev) { return has_event(ev, WM_EVT_SCREEN_RESIZE, 0); }));
    EXPECT_EQ(r.wm->real_window_xsize, 400);
    EXPECT_EQ(r.wm->screen_ysize, 300);
}

// What is drawn into the framebuffer is what the X server shows, also turned a quarter.
TEST(x11_device, window_shows_the_framebuffer) {
    for (int angle : {0, 1}) {
        SCOPED_TRACE(angle);
        x11_run r(angle ? "width 200\nheight 120\nrotate 90\n" : "width 200\nheight 120\n");
        ASSERT_EQ(r.result, 0);
        // Without a window the pixel read below would end the program through Xlib's error
        // handler; say instead whether the X server was still there.
        ASSERT_NE(r.xid(), 0u) << "no X window; X server " << xenv->display
                               << (waitpid(xenv->pid, nullptr, WNOHANG) == 0 ? " running" : " gone");
        r.settle();
        window_manager* wm = r.wm.get();
        wm->device.dev_screen_lock(nullptr, wm);
        wm->device.dev_draw_frect(0, 0, wm->screen_xsize, wm->screen_ysize, 0x000040, wm);
        wm->device.dev_draw_frect(0, 0, 30, 10, 0xFF0000, wm);  // top left of the screen
        wm->device.dev_draw_line(0, wm->screen_ysize - 1, wm->screen_xsize - 1, wm->screen_ysize - 1, 0x00FF00, wm);
        wm->device.dev_screen_unlock(nullptr, wm);
        wm->screen_changed++;
        wm->device.dev_present(wm);
        EXPECT_EQ(wm->screen_changed, 0u);
        // The software render reaches the server through X11's own framebuffer, no GL driver.
        EXPECT_FALSE(library_loaded("libGL")) << "an OpenGL library behind the software render";
        r.settle(200);
        if (const char* dir = getenv("BRENIX_SCREENSHOT_DIR"))  // a picture for the developer's eye
            run_tool({"import", "-window", std::to_string(r.xid()),
                      std::string(dir) + "/x11_angle" + std::to_string(angle) + ".png"});
        x_pixels px(r.xid(), 200, 120);
        ASSERT_NE(px.img, nullptr);
        if (angle == 0) {
            EXPECT_EQ(px.at(5, 5), 0xFF0000u);
            EXPECT_EQ(px.at(29, 9), 0xFF0000u);
            EXPECT_EQ(px.at(30, 5), 0x000040u);
            EXPECT_EQ(px.at(100, 119), 0x00FF00u);
        } else {
            // A quarter turn: the screen's top left is the window's bottom left and the
            // screen's bottom row the window's right column.
            EXPECT_EQ(px.at(5, 115), 0xFF0000u);
            EXPECT_EQ(px.at(9, 90), 0xFF0000u);
            EXPECT_EQ(px.at(5, 5), 0x000040u);
            EXPECT_EQ(px.at(199, 60), 0x00FF00u);
        }
    }
}

// [SECTION] The program

struct child {
    pid_t pid = -1;
};

child spawn_brenix(bool with_display) {
    child c;
    std::vector<std::string> envs;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(name)) envs.push_back(std::string(name) + "=" + v);
    envs.push_back("SDL_AUDIODRIVER=dummy");  // the run's sound stream, without a sound card
    if (with_display) envs.push_back("DISPLAY=" + xenv->display);
    std::vector<char*> envp, argv;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = BRENIX_BINARY;
    argv.push_back(bin.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "brenix_stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&c.pid, BRENIX_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

int end_brenix(child& c) {
    kill(c.pid, SIGTERM);
    int  status = -1;
    bool ended = wait_until([&] { return waitpid(c.pid, &status, WNOHANG) == c.pid; }, 20000);
    if (!ended) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        ADD_FAILURE() << "brenix did not end on SIGTERM";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

bool brenix_log_has(const char* text) {
    return test_read_file(BRENIX_LOG).find(text) != std::string::npos;
}

// brenix opens its window at the profile's size, keeps the size the user gave it, and
// ends with status 0 on SIGTERM.
TEST(brenix_x11, window_at_the_profile_size_saved_at_exit) {
    unlink(BRENIX_LOG);
    ASSERT_TRUE(test_write_file("brenix_config.txt", "softrender 1\nwidth 500\nheight 400\n"));
    child c = spawn_brenix(true);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(wait_until([] { return brenix_log_has("WM: ready"); }, 20000)) << test_read_file(BRENIX_LOG);
    std::string out;
    ASSERT_EQ(run_tool({"xdotool", "search", "--sync", "--name", "Brenix"}, &out), 0);
    std::string id = out.substr(0, out.find('\n'));
    ASSERT_EQ(run_tool({"xdotool", "getwindowgeometry", id}, &out), 0);
    EXPECT_NE(out.find("Geometry: 500x400"), std::string::npos) << out;
    ASSERT_EQ(run_tool({"xdotool", "windowsize", "--sync", id, "520", "410"}), 0);
    // The program has the new size once its top bar reaches the new right edge: the X server
    // leaves the part a window grew by black until the program draws there.
    Window w = (Window)std::stoul(id);
    EXPECT_TRUE(wait_until([w] {
        x_pixels p(w, 520, 410);
        return p.img && p.at(519, 0) != 0;
    }, 20000)) << "brenix never drew at the new size";
    EXPECT_EQ(end_brenix(c), 0) << test_read_file("brenix_stdout.txt");
    std::string log = test_read_file(BRENIX_LOG);
    EXPECT_EQ(log.find("NOWINDOW"), std::string::npos) << log;
    // The main window adds its divider position when it closes.
    std::string conf = test_read_file("brenix_config.txt");
    EXPECT_EQ(conf.rfind("softrender 1\nwidth 520\nheight 410\n", 0), 0u) << conf;
    EXPECT_EQ(test_read_file("brenix_stdout.txt").find("Leaked memory"), std::string::npos);
}

TEST(brenix_x11, without_a_display_starts_windowless) {
    unlink(BRENIX_LOG);
    ASSERT_TRUE(test_write_file("brenix_config.txt", "softrender 1\nwidth 500\nheight 400\n"));
    child c = spawn_brenix(false);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(wait_until([] { return brenix_log_has("WM: ready"); }, 20000));
    EXPECT_EQ(end_brenix(c), 0);
    std::string log = test_read_file(BRENIX_LOG);
    EXPECT_NE(log.find("NOWINDOW "), std::string::npos) << log;
    EXPECT_NE(log.find("Error in device_start() 1"), std::string::npos) << log;
    std::string conf = test_read_file("brenix_config.txt");  // and the main window's divider
    EXPECT_EQ(conf.rfind("softrender 1\nwidth 500\nheight 400\n", 0), 0u) << conf;
}
