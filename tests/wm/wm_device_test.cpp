// tests/wm/wm_device_test.cpp: the SDL device on SDL's offscreen video driver: window,
// screen and framebuffer sizes for the profile's size, angle and zoom; SDL input (keys with
// modifiers, buttons, wheel, fingers, resize, quit) turned into queued events; present and
// the screen lock; the window size saved at exit; the fall back to the windowless device
// when no display answers or SDL is missing. Input is pushed into SDL's own queue, so the mapping is tested
// without a desktop; wm_x11_test.cpp does the same through a real X server.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "test_support.h"
#include "wm/sdl_loader.h"
#include "wm/wm.h"
#include "wm/wm_clipboard.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"

#include <pixman.h>

namespace {

class device_env : public test_log_env {
public:
    device_env() : test_log_env("1:/wm_device_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new device_env);

constexpr uint32_t APP_FLAGS = 0x4001;

// One start of the window manager on the SDL device; the end runs wm_deinit and, as the
// global shut-down does, SDL_Quit, so the next start picks its video driver anew.
struct sdl_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    size_t                          log_start = 0;

    explicit sdl_run(const std::string& profile) {
        test_use_profile("softrender 1\n" + profile);
        log_start = test_log_text().size();
        result = wm_init("Test", 800, 600, APP_FLAGS, wm.get());
        if (result == 0) settle();
    }
    ~sdl_run() { end(); }
    void end() {
        if (result == 0) wm_deinit(wm.get());
        result = -1;
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    // Takes what the window's creation queued.
    void settle() {
        pump();
        drain();
    }
    void pump() { wm->device.dev_event_pump(wm.get()); }
    std::vector<wm_event> drain() {
        std::vector<wm_event> out;
        wm_event e;
        while (wm->events_count > 0) {
            kmutex_lock(&wm->events_mutex);
            e = wm->events[wm->events_read];
            wm->events_read = (wm->events_read + 1) & (WM_EVENTS - 1);
            wm->events_count--;
            kmutex_unlock(&wm->events_mutex);
            out.push_back(e);
        }
        return out;
    }
    // Pushes SDL events and returns what the pump queued for them.
    std::vector<wm_event> feed(const std::vector<SDL_Event>& in) {
        for (SDL_Event e : in) SDL_PushEvent(&e);
        pump();
        return drain();
    }
    std::string log() const { return test_log_text().substr(log_start); }
    window_manager* operator->() { return wm.get(); }
};

SDL_Event key(bool down, SDL_Keycode sym, SDL_Scancode sc = SDL_SCANCODE_UNKNOWN) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    return e;
}

SDL_Event button(bool down, int b, int x, int y, Uint32 which = 0) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = (Uint8)b;
    e.button.x = x;
    e.button.y = y;
    e.button.which = which;
    return e;
}

SDL_Event motion(int x, int y, Uint32 state, Uint32 which = 0) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.state = state;
    e.motion.which = which;
    return e;
}

SDL_Event wheel(int y, bool flipped = false) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}

SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y, float pressure = 1.0f) {
    SDL_Event e = {};
    e.type = type;
    e.tfinger.touchId = 1000;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = pressure;
    return e;
}

SDL_Event window_event(Uint8 what, int w = 0, int h = 0) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.data1 = w;
    e.window.data2 = h;
    return e;
}

}  // namespace

// [SECTION] Start

TEST(sdl_device, sizes_for_the_profile_size_angle_and_zoom) {
    struct row {
        const char* profile;
        int real_x, real_y, screen_x, screen_y, fb_x, fb_y, ppi;
    } rows[] = {
        {"width 300\nheight 200\n", 300, 200, 300, 200, 300, 200, 110},
        {"", 800, 600, 800, 600, 800, 600, 110},  // the application's size
        {"width 400\nheight 300\nrotate 90\n", 400, 300, 300, 400, 400, 300, 110},
        {"width 400\nheight 300\nrotate 90\nzoom 2\n", 400, 300, 150, 200, 200, 150, 55},
        {"width 0\nheight -5\n", 800, 600, 800, 600, 800, 600, 110},          // unusable: the default
        {"width 100000\nheight 300\n", 8192, 300, 8192, 300, 8192, 300, 110}, // capped
        {"width 3\nheight 3\nzoom 7\n", 3, 3, 1, 1, 1, 1, 15},                // never below a pixel
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.profile);
        sdl_run r(std::string("ppi 110\n") + w.profile);
        ASSERT_EQ(r.result, 0) << r.log();
        EXPECT_FALSE(r->flags & WM_FLAG_NOWINDOW);
        EXPECT_NE(r->device_data, nullptr);
        EXPECT_EQ(r->real_window_xsize, w.real_x);
        EXPECT_EQ(r->real_window_ysize, w.real_y);
        EXPECT_EQ(r->screen_xsize, w.screen_x);
        EXPECT_EQ(r->screen_ysize, w.screen_y);
        EXPECT_EQ(r->fb_xsize, w.fb_x);
        EXPECT_EQ(r->fb_ysize, w.fb_y);
        EXPECT_GE(kmem_get_size(r->framebuffer), (uint64_t)w.fb_x * w.fb_y * 4);
        EXPECT_EQ(r->screen_ppi, w.ppi);
    }
}

// A screen of 300 x 200 at 110 ppi has control size 26 and needs no reduction; at 300 ppi
// control size 73 is too big, the scale becomes 200 / 6 / 73.5 and control size 33 passes.
TEST(sdl_device, scale_check_on_a_small_screen) {
    {
        sdl_run r("width 300\nheight 200\nppi 110\n");
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r->control_size, 26);
        EXPECT_FLOAT_EQ(r->screen_scale, 1.0f);
        EXPECT_EQ(r.log().find("Scale will be reduced"), std::string::npos);
    }
    {
        sdl_run r("width 300\nheight 200\nppi 300\n");
        ASSERT_EQ(r.result, 0);
        EXPECT_NEAR(r->screen_scale, 0.4535, 1e-3);
        EXPECT_EQ(r->control_size, 33);
        EXPECT_EQ(r->font_zoom, 1);
        EXPECT_EQ(test_count_of(r.log(), "WM: PPI or Scale are too big! Scale will be reduced.\n"), 1);
    }
}

// No usable display: a video driver that does not exist, none named while no X server or
// Wayland session runs (SDL is then not even opened), or no SDL library at all (the offscreen
// driver named, which would answer). The program runs windowless and says why.
TEST(sdl_device, falls_back_to_the_windowless_device) {
    struct row {
        const char* name;
        const char* driver;     // SDL_VIDEODRIVER, "" unset
        const char* library;    // the SDL library to open, NULL the real one
        const char* said;       // in the log
        bool        sdl_opened; // SDL's video was started
    } rows[] = {
        {"no_such_driver", "no_such_driver", nullptr, "Can't initialize SDL video subsystem", true},
        {"no_display", "", nullptr, "SDL: no display", false},
        {"no_library", "offscreen", "libbrenix_no_such_sdl.so", "SDL: can't open the library", false},
    };
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"}) {
        if (const char* v = getenv(var)) saved.emplace_back(var, v);
        unsetenv(var);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.driver[0])
            setenv("SDL_VIDEODRIVER", r.driver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        const char* names[] = {r.library, nullptr};
        sdl_loader_set_library_names(r.library ? names : nullptr);
        {
            sdl_run run("width 300\nheight 200\n");
            ASSERT_EQ(run.result, 0);
            EXPECT_TRUE(run->flags & WM_FLAG_NOWINDOW);
            EXPECT_EQ(run->screen_xsize, 128);
            EXPECT_EQ(run->device_data, nullptr);
            std::string log = run.log();
            EXPECT_NE(log.find("Error in device_start() 1\n"), std::string::npos) << log;
            EXPECT_NE(log.find("NOWINDOW "), std::string::npos) << log;
            EXPECT_NE(log.find(r.said), std::string::npos) << log;
            // With no driver named, a DRM device (/dev/dri) may still hold a console display.
            if (r.driver[0] || access("/dev/dri", F_OK) != 0) {
                EXPECT_EQ(sdl_initialized != 0, r.sdl_opened);
            }
        }
        sdl_loader_set_library_names(nullptr);
        // The windowless device leaves the saved size alone.
        EXPECT_EQ(test_read_file("brenix_config.txt"), "softrender 1\nwidth 300\nheight 200\n");
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    for (const auto& [var, value] : saved) setenv(var.c_str(), value.c_str(), 1);
}

// [SECTION] Input

TEST(sdl_device, keys_with_modifiers) {
    sdl_run r("width 300\nheight 200\n");
    ASSERT_EQ(r.result, 0);
    auto ev = r.feed({
        key(true, SDLK_LSHIFT),  key(true, SDLK_a, SDL_SCANCODE_A), key(false, SDLK_a, SDL_SCANCODE_A),
        key(false, SDLK_LSHIFT), key(true, SDLK_RCTRL),  key(true, SDLK_LALT), key(true, SDLK_z),
        key(false, SDLK_RCTRL),  key(false, SDLK_LALT),  key(true, SDLK_MODE), key(true, SDLK_1),
        key(false, SDLK_MODE),   key(true, SDLK_KP_5),   key(true, SDLK_KP_0), key(true, SDLK_KP_ENTER),
        key(true, SDLK_DELETE),  key(true, SDLK_F3),     key(true, SDLK_F12),  key(true, SDLK_PAGEDOWN),
        key(true, SDLK_UP),      key(true, SDLK_CAPSLOCK), key(true, (SDL_Keycode)'Q'),
        key(true, SDLK_ESCAPE),  key(true, SDLK_LGUI),   key(true, SDLK_UNKNOWN),
    });
    struct want {
        uint16_t type, key, flags;
    } expect[] = {
        {WM_EVT_KEY_DOWN, KEY_SHIFT, 1}, {WM_EVT_KEY_DOWN, 'a', 1}, {WM_EVT_KEY_UP, 'a', 1},
        {WM_EVT_KEY_UP, KEY_SHIFT, 0},   {WM_EVT_KEY_DOWN, KEY_CTRL, 2}, {WM_EVT_KEY_DOWN, KEY_ALT, 6},
        {WM_EVT_KEY_DOWN, 'z', 6},       {WM_EVT_KEY_UP, KEY_CTRL, 4},   {WM_EVT_KEY_UP, KEY_ALT, 0},
        // Mode itself gives no event, only its modifier bit.
        {WM_EVT_KEY_DOWN, '1', 8},
        {WM_EVT_KEY_DOWN, '5', 0},       {WM_EVT_KEY_DOWN, '0', 0},      {WM_EVT_KEY_DOWN, KEY_ENTER, 0},
        {WM_EVT_KEY_DOWN, KEY_DELETE, 0}, {WM_EVT_KEY_DOWN, KEY_F1 + 2, 0}, {WM_EVT_KEY_DOWN, KEY_F12, 0},
        {WM_EVT_KEY_DOWN, KEY_PAGEDOWN, 0}, {WM_EVT_KEY_DOWN, KEY_UP, 0}, {WM_EVT_KEY_DOWN, KEY_CAPS, 0},
        {WM_EVT_KEY_DOWN, 'q', 0},       {WM_EVT_KEY_DOWN, KEY_ESCAPE, 0},
        {WM_EVT_KEY_DOWN, (uint16_t)(SDLK_LGUI + 162), 0},  // other symbols: + 162 in 16 bits
    };
    ASSERT_EQ(ev.size(), std::size(expect));
    for (size_t i = 0; i < ev.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].type, expect[i].type);
        EXPECT_EQ(ev[i].key, expect[i].key);
        EXPECT_EQ(ev[i].flags, expect[i].flags);
        EXPECT_EQ(ev[i].pressure, 1024);
        EXPECT_EQ(ev[i].window, nullptr);
    }
    EXPECT_EQ(ev[1].scancode, SDL_SCANCODE_A);
    EXPECT_EQ(r->key_modifiers, 0);
}

// A device position reaches the windows turned by the angle and divided by the zoom.
TEST(sdl_device, pointer_positions_through_angle_and_zoom) {
    struct row {
        const char* profile;
        int dx, dy, x, y;
    } rows[] = {
        {"", 0, 0, 0, 0},
        {"rotate 180\n", 0, 0, 799, 599},
        {"rotate 180\nzoom 2\n", 0, 0, 399, 299},
        {"rotate 90\n", 10, 20, 579, 10},
        {"rotate 270\n", 10, 20, 20, 789},
        {"zoom 3\n", 100, 50, 33, 16},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.profile);
        sdl_run r(std::string("width 800\nheight 600\n") + w.profile);
        ASSERT_EQ(r.result, 0);
        auto ev = r.feed({button(true, 1, w.dx, w.dy), motion(w.dx, w.dy, SDL_BUTTON_LMASK),
                          button(false, 1, w.dx, w.dy)});
        ASSERT_EQ(ev.size(), 3u);
        for (const wm_event& e : ev) {
            EXPECT_EQ(e.x, w.x);
            EXPECT_EQ(e.y, w.y);
        }
    }
}

TEST(sdl_device, buttons_wheel_and_mouse_from_touches) {
    sdl_run r("width 300\nheight 200\n");
    ASSERT_EQ(r.result, 0);
    auto ev = r.feed({
        button(true, SDL_BUTTON_LEFT, 1, 2),   button(true, SDL_BUTTON_MIDDLE, 1, 2),
        button(true, SDL_BUTTON_RIGHT, 1, 2),  button(true, SDL_BUTTON_X1, 1, 2),  // no event
        motion(5, 6, SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_X1MASK),
        button(false, SDL_BUTTON_RIGHT, 5, 6),
        motion(7, 7, 0, SDL_TOUCH_MOUSEID), button(true, 1, 7, 7, SDL_TOUCH_MOUSEID),  // from a finger
    });
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].type, WM_EVT_MOUSE_DOWN);
    EXPECT_EQ(ev[0].key, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(ev[1].key, MOUSE_BUTTON_MIDDLE);
    EXPECT_EQ(ev[2].key, MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(ev[3].type, WM_EVT_MOUSE_MOVE);
    EXPECT_EQ(ev[3].key, MOUSE_BUTTON_LEFT | MOUSE_BUTTON_RIGHT);  // held buttons, 3 bits
    EXPECT_EQ(ev[4].type, WM_EVT_MOUSE_UP);
    EXPECT_EQ(ev[4].key, MOUSE_BUTTON_RIGHT);

    // The wheel turns where the mouse was, also when the dispatcher has not yet taken the move
    // that brought it there (it had put a turn right after a move on the window the pointer
    // left); no release follows.
    ASSERT_EQ(send_event(nullptr, WM_EVT_MOUSE_MOVE, 0, 10, 20, 0, 0, 1024, r.wm.get()), 0);
    wm_event e;
    ASSERT_EQ(dispatch_next_event(&e, r.wm.get()), 1);
    ev = r.feed({motion(30, 40, 0), wheel(1), wheel(-2), wheel(1, true), wheel(0)});
    ASSERT_EQ(ev.size(), 4u);  // a sideways tilt gives nothing
    uint16_t keys[] = {MOUSE_BUTTON_SCROLLUP, MOUSE_BUTTON_SCROLLDOWN, MOUSE_BUTTON_SCROLLDOWN};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i + 1].type, WM_EVT_MOUSE_DOWN);
        EXPECT_EQ(ev[i + 1].key, keys[i]);
        EXPECT_EQ(ev[i + 1].x, 30);
        EXPECT_EQ(ev[i + 1].y, 40);
    }
}

// Fingers come in fractions of the window; the first acts as the mouse, a second one is a
// touch in slot 1, with the pressure in 1/1024.
TEST(sdl_device, fingers) {
    sdl_run r("width 300\nheight 200\nrotate 180\n");
    ASSERT_EQ(r.result, 0);
    auto ev = r.feed({finger(SDL_FINGERDOWN, 1, 0.5f, 0.25f, 0.5f), finger(SDL_FINGERDOWN, 2, 0.0f, 0.0f),
                      finger(SDL_FINGERMOTION, 2, 0.1f, 0.1f), finger(SDL_FINGERUP, 1, 0.5f, 0.25f),
                      finger(SDL_FINGERUP, 2, 0.1f, 0.1f)});
    ASSERT_EQ(ev.size(), 5u);
    uint16_t types[] = {WM_EVT_MOUSE_DOWN, WM_EVT_TOUCH_BEGIN, WM_EVT_TOUCH_MOVE, WM_EVT_MOUSE_UP, WM_EVT_TOUCH_END};
    for (int i = 0; i < 5; i++) EXPECT_EQ(ev[i].type, types[i]) << i;
    EXPECT_EQ(ev[0].x, 299 - 150);  // (150, 50) on the device, turned half round
    EXPECT_EQ(ev[0].y, 199 - 50);
    EXPECT_EQ(ev[0].pressure, 512);
    EXPECT_EQ(ev[0].scancode, 0);
    EXPECT_EQ(ev[1].x, 299);
    EXPECT_EQ(ev[1].scancode, 1);
    EXPECT_EQ(ev[2].x, 299 - 30);
}

// A size change resizes the screen and the texture, grows the framebuffer and tells the
// root; the window-manager events of the device: draw on expose (once a pump), quit.
TEST(sdl_device, resize_expose_and_quit) {
    sdl_run r("width 300\nheight 200\nrotate 90\n");
    ASSERT_EQ(r.result, 0);
    auto ev = r.feed({window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480)});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, WM_EVT_SCREEN_RESIZE);
    EXPECT_EQ(r->real_window_xsize, 640);
    EXPECT_EQ(r->real_window_ysize, 480);
    EXPECT_EQ(r->screen_xsize, 480);
    EXPECT_EQ(r->screen_ysize, 640);
    EXPECT_EQ(r->fb_xsize, 640);
    EXPECT_EQ(r->fb_ysize, 480);
    EXPECT_GE(kmem_get_size(r->framebuffer), 640u * 480 * 4);
    // Drawing over the whole new screen stays inside the buffer.
    r->device.dev_screen_lock(nullptr, r.wm.get());
    r->device.dev_draw_frect(0, 0, 480, 640, 0x00FF00, r.wm.get());
    r->device.dev_screen_unlock(nullptr, r.wm.get());
    EXPECT_EQ(r->framebuffer[640 * 480 - 1], 0x00FF00u);

    ev = r.feed({window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 0)});  // never below a pixel
    EXPECT_EQ(r->screen_xsize, 1);
    EXPECT_EQ(r->screen_ysize, 1);

    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    ev = r.feed({window_event(SDL_WINDOWEVENT_EXPOSED), quit});
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, WM_EVT_DRAW);
    EXPECT_EQ(ev[1].type, WM_EVT_QUIT);
    EXPECT_EQ(ev[1].window, nullptr);
    // Shown and uncovered at once, as a window appears: one draw.
    ev = r.feed({window_event(SDL_WINDOWEVENT_SHOWN), window_event(SDL_WINDOWEVENT_EXPOSED)});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, WM_EVT_DRAW);
}

// [SECTION] Output

TEST(sdl_device, present_only_what_changed_and_never_while_locked) {
    sdl_run r("width 300\nheight 200\n");
    ASSERT_EQ(r.result, 0);
    wm_sdl_device* d = (wm_sdl_device*)r->device_data;
    r->device.dev_screen_lock(nullptr, r.wm.get());
    r->device.dev_screen_lock(nullptr, r.wm.get());  // nested
    r->device.dev_draw_frect(10, 10, 20, 20, 0xFF0000, r.wm.get());
    r->screen_changed++;
    r->device.dev_present(r.wm.get());
    EXPECT_EQ(r->screen_changed, 1u);  // kept for the next idle step
    EXPECT_NE(r.log().find("Can't redraw the framebuffer: screen locked!\n"), std::string::npos);
    r->device.dev_screen_unlock(nullptr, r.wm.get());
    EXPECT_EQ(r->screen_locked, 1);
    r->device.dev_screen_unlock(nullptr, r.wm.get());
    EXPECT_EQ(r->screen_locked, 0);
    r->device.dev_screen_unlock(nullptr, r.wm.get());  // one too many: stays at 0
    EXPECT_EQ(r->screen_lock_count, 0);
    r->device.dev_present(r.wm.get());
    EXPECT_EQ(r->screen_changed, 0u);
    EXPECT_NE(d->last_present_time, 0);
    EXPECT_EQ(r->framebuffer[15 * 300 + 15], 0xFF0000u);
}

// A present pushes what was drawn since the last one and only that, into the window's own
// pixels through the angle and the zoom: every device pixel shows the colour of the screen
// pixel under it. Nothing drawn, or only what the screen already shows: nothing pushed.
TEST(sdl_device, present_pushes_the_changed_rectangle_through_angle_and_zoom) {
    const char* setups[] = {"", "rotate 90\n", "rotate 180\n", "rotate 270\n", "zoom 2\n", "rotate 90\nzoom 3\n"};
    for (const char* setup : setups) {
        SCOPED_TRACE(setup);
        sdl_run r(std::string("width 150\nheight 90\n") + setup);
        ASSERT_EQ(r.result, 0);
        wm_sdl_device* d = (wm_sdl_device*)r->device_data;
        ASSERT_NE(d->surface, nullptr) << "no window surface";
        auto draw = [&](int x, int y, int w, int h, uint32_t c) {
            r->device.dev_screen_lock(nullptr, r.wm.get());
            r->device.dev_draw_frect(x, y, w, h, c, r.wm.get());
            r->device.dev_screen_unlock(nullptr, r.wm.get());
            r->screen_changed++;
            r->device.dev_present(r.wm.get());
        };
        draw(0, 0, r->screen_xsize, r->screen_ysize, 0x102030);
        uint32_t presents = d->presents;
        draw(3, 5, 7, 2, 0xFF8000);
        EXPECT_EQ(d->presents, presents + 1);
        const pixman_box32_t* b = pixman_region32_extents(&d->shown);
        EXPECT_EQ(std::vector<int>({b->x1, b->y1, b->x2, b->y2}), std::vector<int>({3, 5, 10, 7}));
        EXPECT_EQ(pixman_region32_n_rects(&d->shown), 1);
        int wrong = 0;
        for (int y = 0; y < d->surface->h; y++)
            for (int x = 0; x < d->surface->w; x++) {
                int sx = x, sy = y;
                wm_device_to_screen(&sx, &sy, r.wm.get());
                if (sx >= r->screen_xsize || sy >= r->screen_ysize) continue;  // beyond the zoomed picture
                uint32_t want = sx >= 3 && sx < 10 && sy >= 5 && sy < 7 ? 0xFF8000 : 0x102030;
                uint32_t got = ((uint32_t*)((uint8_t*)d->surface->pixels + y * d->surface->pitch))[x] & 0xFFFFFF;
                wrong += got != want;
            }
        EXPECT_EQ(wrong, 0);
        draw(3, 5, 7, 2, 0xFF8000);  // the same again
        r->device.dev_present(r.wm.get());
        EXPECT_EQ(d->presents, presents + 1);
    }
}

TEST(sdl_device, framebuffer_zero_opens_the_window_but_draws_nothing) {
    sdl_run r("width 300\nheight 200\nframebuffer 0\n");
    ASSERT_EQ(r.result, 0);
    EXPECT_NE(r->device_data, nullptr);
    r->device.dev_screen_lock(nullptr, r.wm.get());
    r->device.dev_draw_frect(0, 0, 300, 200, 0xFFFFFF, r.wm.get());
    r->device.dev_draw_line(0, 0, 299, 199, 0xFFFFFF, r.wm.get());
    r->device.dev_screen_unlock(nullptr, r.wm.get());
    for (int i = 0; i < 300 * 200; i++) ASSERT_EQ(r->framebuffer[i], 0u);
    r->screen_changed = 3;
    r->device.dev_present(r.wm.get());
    EXPECT_EQ(r->screen_changed, 0u);
}

// At the end the window size goes to the profile when it changed, and only then; never
// with "nosws" or in full screen. A size stored during the run (the preferences' window
// parameters) is kept for the next start, the window's own size notwithstanding.
TEST(sdl_device, window_size_saved_at_exit) {
    struct row {
        const char* profile;
        int         w, h;          // size during the run; 0 = unchanged
        const char* stored;        // profile lines set during the run, or null
        const char* saved;
    } rows[] = {
        {"width 300\nheight 200\n", 0, 0, nullptr, "softrender 1\nwidth 300\nheight 200\n"},
        {"width 300\nheight 200\n", 420, 260, nullptr, "softrender 1\nwidth 420\nheight 260\n"},
        {"width 300\nheight 200\nnosws 1\n", 420, 260, nullptr, "softrender 1\nwidth 300\nheight 200\nnosws 1\n"},
        {"width 300\nheight 200\nfullscreen 1\n", 420, 260, nullptr, "softrender 1\nwidth 300\nheight 200\nfullscreen 1\n"},
        {"", 0, 0, nullptr, "softrender 1\nwidth 800\nheight 600\n"},
        {"width 300\nheight 200\n", 420, 260, "width=640|height=480", "softrender 1\nwidth 640\nheight 480\n"},
        {"", 0, 0, "width=640|height=480", "softrender 1\nwidth 640\nheight 480\n"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::string(w.profile) + (w.stored ? w.stored : ""));
        {
            sdl_run r(w.profile);
            ASSERT_EQ(r.result, 0);
            if (w.w) r.feed({window_event(SDL_WINDOWEVENT_SIZE_CHANGED, w.w, w.h)});
            if (w.stored) {
                kprofile_apply_config(w.stored, '|', nullptr);
                kprofile_save(nullptr);
            }
        }
        EXPECT_EQ(test_read_file("brenix_config.txt"), w.saved);
    }
}

// While the SDL device runs the clipboard is SDL's; without it a text of the process.
TEST(sdl_device, clipboard_through_sdl_while_the_window_runs) {
    {
        sdl_run r("width 300\nheight 200\n");
        ASSERT_EQ(r.result, 0);
        ASSERT_EQ(wm_clipboard_set_text(r.wm.get(), "notes ä"), 0);
        char* t = SDL_GetClipboardText();
        EXPECT_STREQ(t, "notes ä");
        SDL_free(t);
        SDL_SetClipboardText("from the desktop");
        char* got = wm_clipboard_get_text(r.wm.get());
        EXPECT_STREQ(got, "from the desktop");
        kmem_free(got);
        wm_clipboard_set_text(r.wm.get(), nullptr);
        EXPECT_EQ(wm_clipboard_get_text(r.wm.get()), nullptr);
    }
    ASSERT_EQ(wm_clipboard_set_text(nullptr, "kept here"), 0);
    char* got = wm_clipboard_get_text(nullptr);
    EXPECT_STREQ(got, "kept here");
    kmem_free(got);
    wm_clipboard_clear(nullptr);
}
