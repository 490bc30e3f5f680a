// tests/wm/wm_main_test.cpp: the window manager on the windowless device: the profile's
// screen settings, the UI metrics and the scale check, frame pacing and timers (measured as
// properties with loose bounds, so a loaded machine does not fail them), the clock wrap,
// the event queue and finger collector, pointer-move compression and the memory-error
// message. The SDL device: wm_device_test.cpp and wm_x11_test.cpp.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "held_clock.h"
#include "test_support.h"
#include "widgets/dialog.h"
#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_window.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new test_log_env("1:/wm_main_log.txt"));

constexpr uint32_t APP_FLAGS = 0x4001;  // the application's flags: SCALABLE and a bit of its own

struct wm_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    size_t                          log_start = 0;

    explicit wm_run(const std::string& profile, uint32_t flags = APP_FLAGS) {
        test_use_profile(profile);
        log_start = test_log_text().size();
        result = wm_init("Test", 800, 600, flags, wm.get());
    }
    std::string log() const { return test_log_text().substr(log_start); }
    ~wm_run() {
        if (result == 0) wm_deinit(wm.get());
    }
    window_manager* operator->() { return wm.get(); }
    window_manager* get() { return wm.get(); }
};

// Takes every queued event out of the ring (dropped ones included, as type 0).
std::vector<wm_event> drain(window_manager* wm) {
    std::vector<wm_event> out;
    kmutex_lock(&wm->events_mutex);
    for (int i = 0; i < wm->events_count; i++)
        out.push_back(wm->events[(wm->events_read + i) & (WM_EVENTS - 1)]);
    wm->events_read = (wm->events_read + wm->events_count) & (WM_EVENTS - 1);
    wm->events_count = 0;
    kmutex_unlock(&wm->events_mutex);
    return out;
}

double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

// [SECTION] Start-up

TEST(wm_init, defaults_without_profile_keys) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r->self, r.get());
    EXPECT_EQ(r->ready, 1);
    EXPECT_EQ(r->flags, APP_FLAGS | WM_FLAG_OPTIMIZE_MOVE_EVENTS | WM_FLAG_FRAMEBUFFER | WM_FLAG_NOWINDOW);
    EXPECT_EQ(r->max_fps, 60);
    EXPECT_EQ(r->frame_period, 1000u / 60);
    EXPECT_EQ(r->doubleclick_time, 200);
    EXPECT_EQ(r->builtin_theme, 3);
    EXPECT_EQ(r->color2, 0xB4B4B4u);
    EXPECT_EQ(r->font_zoom, 1);
    EXPECT_EQ(r->screen_ppi, 110);
    EXPECT_EQ(r->screen_zoom, 1);
    EXPECT_EQ(r->screen_angle, 0);
    EXPECT_EQ(r->frame_event.type, WM_EVT_FRAME);
    EXPECT_EQ(r->pointer_x, -1);
    EXPECT_EQ(r->pointer_y, -1);
    EXPECT_EQ(r->status_timer, -1);
    EXPECT_EQ(r->prefs_page_height, 200);
    EXPECT_NE(r->keymap, nullptr);
    EXPECT_EQ(r->default_font, 1);
    EXPECT_EQ(r->font_big, 1);
    EXPECT_EQ(r->font_small, 0);
    // The windowless device.
    EXPECT_EQ(r->screen_xsize, 128);
    EXPECT_EQ(r->real_window_ysize, 128);
    ASSERT_NE(r->framebuffer, nullptr);
    EXPECT_EQ(kmem_get_size(r->framebuffer), 128u * 128 * 4);
    EXPECT_EQ(r->fb_line_step, 128);
    std::string log = r.log();
    EXPECT_NE(log.find("WM: flags SCALABLE OPTIMIZE_MOVE_EVENTS FRAMEBUFFER NOWINDOW \n"), std::string::npos) << log;
}

TEST(wm_init, profile_screen_settings) {
    struct row {
        const char* profile;
        uint32_t    set;     // flags that must be set
        uint32_t    clear;   // flags that must be clear
        int         angle;
        int         zoom;
        int         fps;
    } rows[] = {
        {"", 0, 0, 0, 1, 60},
        {"rotate 90\n", 0, 0, 1, 1, 60},
        {"rotate 270\n", 0, 0, 3, 1, 60},
        {"rotate 360\n", 0, 0, 0, 1, 60},   // the field has two bits
        {"rotate -90\n", 0, 0, 0, 1, 60},
        {"zoom 2\n", 0, 0, 0, 2, 60},
        {"zoom 8\n", 0, 0, 0, 1, 60},       // 8 leaves the three bits 0
        {"framebuffer 0\n", 0, WM_FLAG_FRAMEBUFFER, 0, 1, 60},
        {"framebuffer 1\n", WM_FLAG_FRAMEBUFFER, 0, 0, 1, 60},
        {"fullscreen 0\nmaximized\nnoborder 1\n", WM_FLAG_FULLSCREEN | WM_FLAG_MAXIMIZED | WM_FLAG_NOBORDER, 0, 0, 1, 60},
        {"touchcontrol 1\n", WM_FLAG_TOUCHCONTROL, 0, 0, 1, 60},
        {"touchcontrol 1\npencontrol 1\n", 0, WM_FLAG_TOUCHCONTROL, 0, 1, 60},
        {"nocursor 1\nvsync 1\nnosysbars 1\n", WM_FLAG_NOCURSOR | WM_FLAG_VSYNC | WM_FLAG_NOSYSBARS, 0, 0, 1, 60},
        {"maxfps 25\n", 0, 0, 0, 1, 25},
        {"maxfps 0\n", 0, 0, 0, 1, 1},      // never a division by zero
        {"maxfps -7\n", 0, 0, 0, 1, 1},
        {"maxfps 100000\n", 0, 0, 0, 1, 1000},  // a period of 0 ms would spin
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.profile);
        wm_run r(std::string("nowin 1\n") + w.profile);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r->flags & w.set, w.set);
        EXPECT_EQ(r->flags & w.clear, 0u);
        EXPECT_EQ(r->screen_angle, w.angle);
        EXPECT_EQ(r->screen_zoom, w.zoom);
        EXPECT_EQ(r->max_fps, w.fps);
        EXPECT_GE(r->frame_period, 1u);
        EXPECT_EQ(r->frame_length, 1000 / w.fps);
        EXPECT_EQ(r->control_type, (r->flags & WM_FLAG_TOUCHCONTROL) ? 1 : 0);
    }
}

TEST(wm_init, settings_of_the_user_interface) {
    wm_run r("nowin 1\ndoubleclick 350\nfont_mm 2\nfont_b 0\nfont_s 9\nzoombtns 1\n"
             "show_virt_kbd 1\nbuiltin_theme 1\nscale 512\nfscale 384\nppi 100\n");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r->doubleclick_time, 350);
    EXPECT_EQ(r->font_medium_mono, 2);
    EXPECT_EQ(r->font_big, 0);
    EXPECT_EQ(r->default_font, 0);
    EXPECT_EQ(r->font_small, 0);  // no font 9: the default
    EXPECT_EQ(r->zoom_buttons, 1);
    EXPECT_EQ(r->show_virt_kbd, 1);
    EXPECT_EQ(r->screen_ppi, 100);
    EXPECT_FLOAT_EQ(r->font_scale, 1.5f);
    EXPECT_EQ(r->color0, 0xFFFFFFu);  // theme 1 is light
    EXPECT_EQ(r->dark_theme, 0);
    // Scale 2.0 and font scale 1.5 give font zoom 3; the 128-pixel screen is too small for
    // control size 49, so one reduction halves the font zoom and shrinks the scale.
    EXPECT_EQ(r->font_zoom, 1);
    EXPECT_NEAR(r->screen_scale, 128 * 0.16666667 / (0.245 * 100), 1e-4);
    EXPECT_EQ(test_count_of(r.log(), "WM: PPI or Scale are too big!"), 1);
    EXPECT_NE(r.log().find("WM: screen_font_scale = 384 / 256\n"), std::string::npos) << r.log();
}

// The windowless screen of 128 x 128 at 110 ppi: control size 26 is too big (6 x 26 > 128),
// one reduction to 128 / 6 / (0.245 x 110) brings it to 21, and the metrics follow.
TEST(wm_init, metrics_after_the_scale_check) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    EXPECT_NEAR(r->screen_scale, 128 * 0.16666667 / (0.245 * 110), 1e-4);
    EXPECT_EQ(r->control_size, 21);
    EXPECT_EQ(r->ui_space, (110 * 256 / 100 + 250) >> 8);   // 2
    EXPECT_EQ(r->ui_margin, (110 * 256 / 100 + 250) >> 9);  // 1
    int caption = 0;  // "Button ||23" in font 1, from its width table
    for (const char* p = "Button ||23"; *p; p++) caption += wm_fonts[1][1 + (uint8_t)*p];
    EXPECT_EQ(r->button_xsize, std::max(42, caption));
    EXPECT_EQ(r->normal_window_xsize, (int)(r->button_xsize * 4.5f));
    EXPECT_EQ(r->normal_window_ysize, r->normal_window_xsize * 11 / 16);
    EXPECT_EQ(r->large_window_xsize, r->button_xsize * 7);
    EXPECT_EQ(r->decor_border, 6);  // 0.79 x 0.07 x 110
    EXPECT_EQ(r->button_ysize, 24);  // 2 x 12 beats 0.265 x 110 x 0.79
    EXPECT_EQ(r->slider_ysize, r->item_button_ysize);
    EXPECT_EQ(r->ppi_2px, 2);
    EXPECT_EQ(r->ppi_4px, 4);
    EXPECT_EQ(test_count_of(r.log(), "WM: PPI or Scale are too big!"), 1);
}

TEST(calc_font_zoom, density_scale_and_fixed_ppi) {
    test_use_profile("");
    EXPECT_EQ(calc_font_zoom(110, 1, 1.0f, 1.0f), 1);
    EXPECT_EQ(calc_font_zoom(199, 1, 1.0f, 1.0f), 1);
    EXPECT_EQ(calc_font_zoom(360, 1, 1.0f, 1.0f), 3);   // (360 + 120) / 160
    EXPECT_EQ(calc_font_zoom(360, 2, 1.0f, 1.0f), 1);   // 180 per screen pixel
    EXPECT_EQ(calc_font_zoom(360, 0, 1.0f, 1.0f), 3);   // zoom 0 counts as 1
    EXPECT_EQ(calc_font_zoom(110, 1, 2.5f, 1.0f), 2);
    EXPECT_EQ(calc_font_zoom(110, 1, 0.3f, 0.5f), 1);   // at least 1
    test_use_profile("fixedppi 120\n");
    EXPECT_EQ(calc_font_zoom(360, 1, 1.0f, 1.0f), 1);
}

// [SECTION] Frames and timers

struct timer_log {
    std::vector<uint32_t> runs;  // ms of each run
    int                   new_period = 0;
    bool                  remove_self = false;
};

static void log_timer(void* user_data, wm_timer* t, window_manager* wm) {
    timer_log* log = (timer_log*)user_data;
    log->runs.push_back(ktime_get_ms());
    if (log->new_period) t->period = log->new_period;
    if (log->remove_self) remove_timer(t->id, wm);
}

static void run_loop(window_manager* wm, int ms, int* turns) {
    wm_event e;
    uint32_t end = ktime_get_ms() + (uint32_t)ms;
    while (!wm_time_reached(ktime_get_ms(), end)) {
        event_loop_step(&e, wm);
        wm_check_exit(wm);
        if (turns) (*turns)++;
    }
}

// At 50 frames per second an idle loop sleeps between ticks instead of spinning, a timer
// of period 0 runs on every frame tick, one of 100 ms never early, a self-removing one once.
TEST(wm_idle, frame_pacing_and_timers) {
    wm_run r("nowin 1\nmaxfps 50\n");
    ASSERT_EQ(r.result, 0);
    timer_log every_frame, hundred, once, slower;
    once.remove_self = true;
    slower.new_period = 250;
    int id0 = add_timer(log_timer, &every_frame, 0, r.get());
    int id1 = add_timer(log_timer, &hundred, 100, r.get());
    add_timer(log_timer, &once, 30, r.get());
    add_timer(log_timer, &slower, 50, r.get());
    EXPECT_EQ(r->timers_count, 4);
    EXPECT_GT(id1, id0);

    int    turns = 0;
    double cpu0 = thread_cpu_ms();
    uint32_t t0 = ktime_get_ms();
    run_loop(r.get(), 800, &turns);
    double   wall = (double)(ktime_get_ms() - t0);
    double   cpu = thread_cpu_ms() - cpu0;

    // 40 frame periods; a loaded machine may lose some, never gain many.
    EXPECT_GE(every_frame.runs.size(), 12u);
    EXPECT_LE(every_frame.runs.size(), 45u);
    EXPECT_LE(turns, 200) << "the idle loop spins";
    EXPECT_LT(cpu, wall * 0.3) << "cpu " << cpu << " ms of " << wall;
    for (size_t i = 1; i < every_frame.runs.size(); i++)
        EXPECT_GE(every_frame.runs[i] - every_frame.runs[i - 1], 19u) << "two frame ticks in one period";

    EXPECT_GE(hundred.runs.size(), 3u);
    EXPECT_LE(hundred.runs.size(), 8u);
    for (size_t i = 1; i < hundred.runs.size(); i++) EXPECT_GE(hundred.runs[i] - hundred.runs[i - 1], 100u);
    EXPECT_EQ(once.runs.size(), 1u);
    ASSERT_GE(slower.runs.size(), 2u);
    for (size_t i = 1; i < slower.runs.size(); i++) EXPECT_GE(slower.runs[i] - slower.runs[i - 1], 250u);
    EXPECT_EQ(r->timers_count, 3);  // the self-removed one is gone, the others packed
    for (int i = 0; i < r->timers_count; i++) EXPECT_NE(r->timers[i].callback, nullptr);
}

TEST(wm_timers, ids_slots_and_removal) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    timer_log log;
    std::vector<int> ids;
    for (int i = 0; i < WM_TIMERS; i++) ids.push_back(add_timer(log_timer, &log, 1000, r.get()));
    EXPECT_EQ(add_timer(log_timer, &log, 1000, r.get()), -1);
    remove_timer(12345, r.get());  // unknown id
    remove_timer(-1, r.get());
    EXPECT_EQ(r->timers_count, WM_TIMERS);
    remove_timer(ids[3], r.get());
    EXPECT_EQ(r->timers_count, WM_TIMERS - 1);
    EXPECT_EQ(r->timers[3].id, ids[4]);  // order kept
    r->timer_id_counter = 0x0FFFFFFF;
    EXPECT_EQ(add_timer(log_timer, &log, 1000, r.get()), 0);  // ids stay within 28 bits
}

// Times on the 32-bit millisecond clock are compared by their signed difference: a deadline
// just past the wrap is not due before it, and a stale last tick never stalls the frames.
TEST(wm_time, signed_difference_across_the_wrap) {
    struct row {
        uint32_t now, then;
        bool     reached;
    } rows[] = {
        {100, 100, true},        {99, 100, false},          {0x10, 0xFFFFFFF0, true},
        {0xFFFFFFF0, 0x54, false},  // unsigned now >= then would fire every frame
        {0x7FFFFFFF, 0, true},   {0x80000001, 0, false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << w.now << " " << w.then);
        EXPECT_EQ(wm_time_reached(w.now, w.then), w.reached);
    }
    wm_run r("nowin 1\nmaxfps 50\n");
    ASSERT_EQ(r.result, 0);
    held_clock clock;
    uint32_t   now = ktime_get_ms();
    for (uint32_t last : {now - 5, now + 100000, now + 0x80000000u, now - 0x7FFFFFF0u}) {
        SCOPED_TRACE(testing::Message() << "last tick " << (int32_t)(last - now) << " ms from now");
        r->last_frame_time = last;
        r->frame_tick = 0;
        wm_frame_tick_check(r.get());
        bool due = (int32_t)(now - last) >= 20 || (int32_t)(now - last) < 0;
        EXPECT_EQ(r->frame_tick, due ? 1 : 0);
        EXPECT_LE(wm_frame_wait_ms(r.get()), r->frame_length);
    }
}

// [SECTION] Events

TEST(wm_events, queue_limits_and_lower_case_keys) {
    window_manager idle = {};
    EXPECT_EQ(send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, 65, 0, 1024, &idle), -1);  // not ready
    EXPECT_EQ(send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, 65, 0, 1024, nullptr), -1);
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(send_event(nullptr, WM_EVT_KEY_DOWN, 1, 0, 0, 65, 38, 1024, r.get()), 0);
    EXPECT_EQ(send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, 3, 4, 65, 0, 1024, r.get()), 0);
    for (int i = 2; i < WM_EVENTS; i++) EXPECT_EQ(send_simple_event(nullptr, WM_EVT_DRAW, r.get()), 0);
    EXPECT_EQ(send_simple_event(nullptr, WM_EVT_DRAW, r.get()), 1);  // the 129th is lost
    auto ev = drain(r.get());
    ASSERT_EQ(ev.size(), (size_t)WM_EVENTS);
    EXPECT_EQ(ev[0].key, 97);
    EXPECT_EQ(ev[0].flags, 1);
    EXPECT_EQ(ev[0].scancode, 38);
    EXPECT_NE(ev[0].time, 0u);
    EXPECT_EQ(ev[1].key, 65);
    EXPECT_EQ(ev[1].x, 3);
    EXPECT_EQ(ev[2].time, 0u);
}

// Two fingers: the first acts as the mouse, the second is a touch in slot 1; a third finger
// takes slot 0 again once the first is lifted; an unknown finger gives nothing.
TEST(wm_events, finger_slots) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    collect_touch_event(0, 0, 0, 10, 11, 512, 100, wm);
    collect_touch_event(0, 0, 0, 20, 21, 1024, 200, wm);
    collect_touch_event(1, 0, 0, 22, 23, 1024, 200, wm);
    collect_touch_event(1, 0, 0, 0, 0, 1024, 999, wm);  // not held
    collect_touch_event(2, 0, 0, 12, 13, 0, 100, wm);
    collect_touch_event(0, 0, 0, 30, 31, 1024, 300, wm);
    EXPECT_EQ(flush_touch_events(wm), 0);
    auto ev = drain(wm);
    struct want {
        uint16_t type, scancode;
        int16_t  x, y;
    } expect[] = {
        {WM_EVT_MOUSE_DOWN, 0, 10, 11},  {WM_EVT_TOUCH_BEGIN, 1, 20, 21}, {WM_EVT_TOUCH_MOVE, 1, 22, 23},
        {WM_EVT_MOUSE_UP, 0, 12, 13},    {WM_EVT_MOUSE_DOWN, 0, 30, 31},
    };
    ASSERT_EQ(ev.size(), std::size(expect));
    for (size_t i = 0; i < ev.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].type, expect[i].type);
        EXPECT_EQ(ev[i].scancode, expect[i].scancode);
        EXPECT_EQ(ev[i].x, expect[i].x);
        EXPECT_EQ(ev[i].y, expect[i].y);
        EXPECT_EQ(ev[i].key, 1);
    }
    EXPECT_EQ(ev[0].pressure, 512);
}

// A flood of pointer moves between two idle steps reaches the windows as the newest move
// per run between presses and releases; finger moves are kept per finger.
TEST(wm_idle, pointer_move_compression) {
    struct row {
        const char*           name;
        std::vector<wm_event> in;
        std::vector<int>      kept;  // indexes of the events that keep their type
    };
    auto mv = [](int x) { return wm_event{WM_EVT_MOUSE_MOVE, 0, 0, (int16_t)x, 0, 0, 0, 1024, nullptr}; };
    auto ev = [](uint16_t t, int slot = 0) { return wm_event{t, 0, 0, 0, 0, 1, (uint16_t)slot, 1024, nullptr}; };
    row rows[] = {
        {"moves", {mv(1), mv(2), mv(3)}, {2}},
        {"press between", {mv(1), ev(WM_EVT_MOUSE_DOWN), mv(2), mv(3), ev(WM_EVT_MOUSE_UP), mv(4)}, {0, 1, 3, 4, 5}},
        {"two fingers",
         {ev(WM_EVT_TOUCH_MOVE, 1), ev(WM_EVT_TOUCH_MOVE, 2), ev(WM_EVT_TOUCH_MOVE, 1), ev(WM_EVT_TOUCH_MOVE, 2), mv(5)},
         {2, 3, 4}},
        {"keys stay", {mv(1), ev(WM_EVT_KEY_DOWN), mv(2)}, {1, 2}},
    };
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        for (const wm_event& e : w.in) ASSERT_TRUE(wm_queue_event(&e, r.get()));
        r->frame_tick = 0;
        wm_idle(r.get());
        wm_idle(r.get());  // a second pass finds everything checked and changes nothing
        auto out = drain(r.get());
        ASSERT_EQ(out.size(), w.in.size());
        for (size_t i = 0; i < out.size(); i++) {
            bool kept = std::find(w.kept.begin(), w.kept.end(), (int)i) != w.kept.end();
            EXPECT_EQ(out[i].type, kept ? w.in[i].type : 0) << "event " << i;
            EXPECT_TRUE(out[i].flags & WM_EVT_FLAG_CHECKED);
        }
    }
}

// Events queued after a checked pass are examined up to the checked ones only.
TEST(wm_idle, compression_stops_at_checked_events) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    wm_event m = {WM_EVT_MOUSE_MOVE, 0, 0, 1, 1, 0, 0, 1024, nullptr};
    ASSERT_TRUE(wm_queue_event(&m, r.get()));
    wm_idle(r.get());
    m.x = 2;
    ASSERT_TRUE(wm_queue_event(&m, r.get()));
    wm_idle(r.get());
    auto out = drain(r.get());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, WM_EVT_MOUSE_MOVE);  // the oldest was checked already: not revisited
    EXPECT_EQ(out[1].type, WM_EVT_MOUSE_MOVE);
    EXPECT_FALSE(out[1].flags & WM_EVT_FLAG_CHECKED);  // the pass behind a checked oldest marks nothing
}

// The loop dispatches one queued event per turn; dropped events are skipped; without the
// application's main window a quit request is only passed on, and the exit request ends
// the loop.
TEST(wm_loop, dispatch_and_quit) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    wm_event dropped = {};
    ASSERT_TRUE(wm_queue_event(&dropped, r.get()));
    ASSERT_EQ(send_event(nullptr, WM_EVT_MOUSE_MOVE, 0, 40, 50, 0, 0, 1024, r.get()), 0);
    ASSERT_EQ(send_simple_event(nullptr, WM_EVT_QUIT, r.get()), 0);
    wm_event e = {};
    EXPECT_EQ(event_loop_step(&e, r.get()), 1);
    EXPECT_EQ(e.type, WM_EVT_MOUSE_MOVE);
    EXPECT_EQ(r->pointer_x, 40);
    EXPECT_EQ(r->pointer_y, 50);
    EXPECT_EQ(wm_check_exit(r.get()), 0);
    EXPECT_EQ(event_loop_step(&e, r.get()), 1);
    EXPECT_EQ(e.type, WM_EVT_QUIT);
    EXPECT_EQ(wm_check_exit(r.get()), 0);
    wm_request_exit(r.get());
    EXPECT_EQ(wm_check_exit(r.get()), 1);
    EXPECT_EQ(event_loop_step(&e, r.get()), 0);  // nothing more once the exit is requested
    wm_request_exit(nullptr);  // ignored
}

// A failed allocation is shown once on the next frame tick, then forgotten. The message is
// a dialog that waits for the user (the idle step runs again inside its loop): here a timer,
// run by those idle steps, notes the dialog's text and answers it with Enter.
TEST(wm_idle, memory_error_message_once) {
    wm_run r("nowin 1\n");
    ASSERT_EQ(r.result, 0);
    wm_window* root = new_window("root", 0, 0, 128, 128, 0, nullptr, nullptr, r.get());
    show_window(root);
    std::vector<std::string> shown;
    int timer = add_timer(
        [](void* u, wm_timer*, window_manager* wm) {
            wm_window* d = find_window_by_handler(dialog_handler, wm);
            if (!d) return;
            ((std::vector<std::string>*)u)->push_back(d->name);  // a dialog without name is named by its text
            send_event(d, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
        },
        &shown, 0, r.get());
    kmem_alloc_error_size = 123456789;
    r->frame_tick = 0;
    wm_idle(r.get());
    EXPECT_EQ(kmem_alloc_error_size.load(), 123456789u);  // waits for a frame tick
    EXPECT_TRUE(shown.empty());
    r->frame_tick = 1;
    wm_idle(r.get());
    EXPECT_EQ(kmem_alloc_error_size.load(), 0u);
    EXPECT_EQ(r->frame_tick, 0);
    EXPECT_EQ(find_window_by_handler(dialog_handler, r.get()), nullptr) << "answered";
    r->frame_tick = 1;
    wm_idle(r.get());
    EXPECT_EQ(shown, std::vector<std::string>{"Memory allocation error\nCan't allocate 123456789 bytes"});
    remove_timer(timer, r.get());
    remove_window(root, r.get());
}

// The windowless device never saves a window size, and a start leaves the engine fields.
TEST(wm_deinit, windowless_keeps_the_profile_and_engine_fields) {
    test_use_profile("nowin 1\nwidth 640\nheight 480\n");
    auto wm = std::make_unique<window_manager>();
    wm->argc = 3;
    wm->app_id = 9;
    wm->exit_code = 4;
    ASSERT_EQ(wm_init("Test", 800, 600, APP_FLAGS, wm.get()), 0);
    EXPECT_EQ(wm->argc, 3);
    EXPECT_EQ(wm->app_id, 9u);
    EXPECT_EQ(wm->exit_code, 4);
    wm_deinit(wm.get());
    EXPECT_EQ(wm->ready, 0);
    EXPECT_EQ(wm->framebuffer, nullptr);
    EXPECT_EQ(wm->keymap, nullptr);
    EXPECT_EQ(test_read_file("brenix_config.txt"), "nowin 1\nwidth 640\nheight 480\n");
}
