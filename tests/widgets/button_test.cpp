// tests/widgets/button_test.cpp: the push button on the windowless device, driven by pointer
// events through the queue: options taken at creation, press, drag out and release with the
// touch margin, focus given back, toggles and popup menus, auto-repeat (its schedule and a
// hold in the running loop, both on a held clock), an action that removes the button with its
// parent, drawing and the width helper.
#include <algorithm>

#include "held_clock.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "widgets/panel_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/button_log.txt"));

// What a button's action and end handlers saw.
struct action_log {
    int               calls = 0;
    int               ends = 0;
    std::vector<int>  results;   // action_result at each call
    std::vector<bool> repeats;   // BUTTON_FLAG_REPEAT_CALL at each call
    std::vector<uint32_t> times; // ms of each call
};

int log_action(void* user_data, wm_window* win, window_manager*) {
    action_log* a = (action_log*)user_data;
    a->calls++;
    a->results.push_back(win->action_result);
    a->repeats.push_back((button_get_flags(win) & BUTTON_FLAG_REPEAT_CALL) != 0);
    a->times.push_back(ktime_get_ms());
    return 0;
}

void log_end(void* user_data, wm_window*) { ((action_log*)user_data)->ends++; }

struct button_run : panel_run {
    using panel_run::panel_run;
    action_log log;
    // A shown button with the action and end handlers above.
    wm_window* button(const char* name, int x, int y, int w, int h, int flags = 0, wm_window* parent = nullptr) {
        wm->opt_button_flags = flags;
        wm->opt_button_end_handler = log_end;
        wm->opt_button_end_handler_data = &log;
        wm_window* b = new_window(name, x, y, w, h, 0x404040, parent ? parent : panel, button_handler, get());
        set_action_handler(b, log_action, &log, get());
        layout();
        return b;
    }
};

button_data* bdata(wm_window* b) { return (button_data*)b->data; }

wm_timer* timer_of(button_data* d, window_manager* wm) {
    for (int i = 0; i < wm->timers_count; i++)
        if (wm->timers[i].id == d->autorepeat_timer) return &wm->timers[i];
    return nullptr;
}

// Makes the button's auto-repeat timer due and runs the due timers.
void fire_autorepeat(button_data* d, window_manager* wm) {
    wm_timer* t = timer_of(d, wm);
    ASSERT_NE(t, nullptr);
    t->deadline = (int32_t)(ktime_get_ms() - 1);
    wm_run_timers(wm);
}

}  // namespace

// [SECTION] Options

// The create event takes the button options and clears them all; images only when the
// normal image is set; a value button starts at item 0 in the small font; fingers get a
// margin of half a control size.
TEST(button_handler, takes_and_clears_its_options) {
    struct row {
        const char* name;
        int         flags;
        bool        normal_image, pressed_image;
        int         control_type;
        bool        images_taken;
        int         menu_val;
        bool        small_font;
        bool        margin;
    } rows[] = {
        {"plain", 0, false, false, 0, false, -1, false, false},
        {"value", BUTTON_FLAG_VALUE, false, false, 0, false, 0, true, false},
        {"both images", BUTTON_FLAG_NO_FRAME, true, true, 0, true, -1, false, false},
        {"only the pressed image", 0, false, true, 0, false, -1, false, false},
        {"fingers", BUTTON_FLAG_AUTOREPEAT, false, false, 1, false, -1, false, true},
    };
    wm_image img = {};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        button_run r;
        ASSERT_EQ(r.result, 0);
        r->font_small = 2;
        r->default_font = 1;
        r->control_type = w.control_type;
        if (w.normal_image) r->opt_button_images[0].img = &img;
        if (w.pressed_image) r->opt_button_images[1] = {&img, 0, 0, 2048, 2048, 5, 6};
        wm_window* b = r.button("B", 0, 0, 30, 20, w.flags);
        button_data* d = bdata(b);
        EXPECT_EQ(d->flags, w.flags);
        EXPECT_EQ(d->images[0].img != nullptr, w.images_taken);
        EXPECT_EQ(d->images[1].dest_xsize, w.images_taken ? 5 : 0);
        EXPECT_EQ(d->menu_val, w.menu_val);
        EXPECT_EQ(b->font, w.small_font ? 2 : 1);
        EXPECT_EQ(d->touch_margin, w.margin ? r->control_size / 2 : 0);
        EXPECT_EQ(d->end_handler, log_end);
        EXPECT_EQ(d->autorepeat_timer, -1);
        EXPECT_EQ(d->caption_color, r->color3);
        EXPECT_EQ(r->opt_button_flags, 0);
        EXPECT_EQ(r->opt_button_images[0].img, nullptr);
        EXPECT_EQ(r->opt_button_images[1].img, nullptr);
        EXPECT_EQ(r->opt_button_end_handler, nullptr);
        EXPECT_EQ(r->opt_button_end_handler_data, nullptr);
    }
}

// [SECTION] Pointer

// A press acts only when it ends inside (or, under fingers, within half a control size of
// the edge); the end handler runs after every press; the focus goes back to the panel.
TEST(button_handler, press_drag_and_release) {
    struct point {
        int dx, dy;  // from the button's right edge when dx >= 1000 (dx - 1000)
    };
    struct row {
        const char*        name;
        int                control_type;
        std::vector<point> moves;
        point              release;
        int                calls, ends;
    } rows[] = {
        {"click", 0, {}, {2, 2}, 1, 1},
        {"dragged out and released outside", 0, {{1020, 2}}, {1020, 2}, 0, 1},
        {"dragged out and back", 0, {{1020, 2}, {3, 3}}, {3, 3}, 1, 1},
        {"mouse: just right of the edge", 0, {}, {1000, 2}, 0, 1},
        {"fingers: within the margin", 1, {{1000, 2}}, {-1, 2}, 1, 1},  // -1: margin - 1 past the edge
        {"fingers: at the margin", 1, {}, {-2, 2}, 0, 1},               // -2: margin past the edge
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        button_run r;
        ASSERT_EQ(r.result, 0);
        r->control_type = w.control_type;
        wm_window* b = r.button("B", 10, 10, 30, 20);
        int margin = r->control_size / 2;
        auto x_of = [&](point p) {
            if (p.dx == -1) return b->xsize + margin - 1;
            if (p.dx == -2) return b->xsize + margin;
            return p.dx >= 1000 ? b->xsize + p.dx - 1000 : p.dx;
        };
        r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_SHIFT);
        EXPECT_EQ(r->focus_window, b);
        EXPECT_EQ(button_get_evt_flags(b), WM_EVT_FLAG_SHIFT);
        for (point p : w.moves) r.pointer_in(b, WM_EVT_MOUSE_MOVE, x_of(p), p.dy);
        EXPECT_EQ(r.log.calls, 0) << "nothing acts before the release";
        r.pointer_in(b, WM_EVT_MOUSE_UP, x_of(w.release), w.release.dy);
        EXPECT_EQ(r.log.calls, w.calls);
        EXPECT_EQ(r.log.ends, w.ends);
        EXPECT_EQ(r->focus_window, r.panel);
        EXPECT_EQ(bdata(b)->state, 0x0 | (w.calls ? 0x2 : 0x0));
    }
}

// Other buttons and the wheel do not press it; losing the focus while pressed ends the press
// without an action, and the release after it does nothing.
TEST(button_handler, other_buttons_and_lost_focus) {
    button_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* b = r.button("B", 10, 10, 30, 20);
    for (int key : {MOUSE_BUTTON_RIGHT, MOUSE_BUTTON_MIDDLE, MOUSE_BUTTON_SCROLLDOWN}) {
        r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2, key);
        r.pointer_in(b, WM_EVT_MOUSE_UP, 2, 2, key);
    }
    EXPECT_EQ(r.log.calls + r.log.ends, 0);
    r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
    set_focus_window(r.panel, r.get());
    EXPECT_EQ(r.log.ends, 1);
    EXPECT_EQ(bdata(b)->state, 0);
    r.pointer_in(b, WM_EVT_MOUSE_UP, 2, 2);
    EXPECT_EQ(r.log.calls, 0);
    EXPECT_EQ(r.log.ends, 1);
}

// [SECTION] Menus

// Two items with BUTTON_FLAG_VALUE or BUTTON_FLAG_MENU_MARK toggle, the action result
// following; any other menu pops up, and the item chosen in it (the second, by the keys queued
// behind the release) is the action result and the menu value.
TEST(button_handler, menus_toggle_or_pop_up) {
    struct row {
        const char*      name;
        int              flags;
        const char*      menu;
        std::vector<int> results;  // of three clicks
        int              menu_val;
        int              popups;
    } rows[] = {
        {"value, two items", BUTTON_FLAG_VALUE, "Off\nOn", {1, 0, 1}, 1, 0},
        {"marked, two items from none", BUTTON_FLAG_MENU_MARK, "A\nB", {0, 1, 0}, 0, 0},
        {"two items, no flag", 0, "A\nB", {1, 1, 1}, 1, 3},
        {"value, three items", BUTTON_FLAG_VALUE | BUTTON_FLAG_MENU_MARK, "A\nB\nC", {1, 1, 1}, 1, 3},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        button_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* b = r.button("B", 10, 10, 30, 20, w.flags);
        button_set_menu(b, w.menu);
        take_log();
        for (int i = 0; i < 3; i++) {
            // The release pops the menu up and its loop takes the keys queued behind it;
            // without a menu they reach the focused panel.
            r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
            send_event(nullptr, WM_EVT_MOUSE_UP, 0, b->screen_x + 2, b->screen_y + 2, MOUSE_BUTTON_LEFT, 0, 1024, r.get());
            for (int k : {KEY_DOWN, KEY_DOWN, KEY_ENTER}) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, k, 0, 0, r.get());
            dispatch_all(r.get());
        }
        EXPECT_EQ(r.log.results, w.results);
        EXPECT_EQ(button_get_menu_val(b), w.menu_val);
        EXPECT_EQ(r.log.ends, 3);
        auto log = take_log();
        int  at_panel = (int)std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("KEY_DOWN panel"); });
        EXPECT_EQ(at_panel, 3 * (3 - w.popups));
    }
}

// [SECTION] Removal from the action

// A dialog's button whose action removes the dialog (and so the button), after which a new
// window takes the freed record: nothing touches the button's data afterwards and its end
// handler is not run. Under ASan a touch of the freed data fails the test.
TEST(button_handler, an_action_that_removes_the_button) {
    enum { CLICK, TOGGLE, REPEAT };
    for (int how : {CLICK, TOGGLE, REPEAT}) {
        SCOPED_TRACE(how);
        button_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* dialog = log_window("dialog", 0, 0, 100, 100, r.panel, r.get());
        wm_window* b = r.button("OK", 10, 10, 30, 20, how == TOGGLE ? BUTTON_FLAG_VALUE
                                                     : how == REPEAT ? BUTTON_FLAG_AUTOREPEAT : 0, dialog);
        if (how == TOGGLE) button_set_menu(b, "No\nYes");
        dialog_remover m = {dialog, r.get()};
        set_action_handler(b, dialog_remover::action, &m, r.get());
        uint16_t id = b->id;
        r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
        if (how == REPEAT) {
            fire_autorepeat(bdata(b), r.get());
            EXPECT_EQ(r->timers_count, 0) << "the timer went with the button";
            r.pointer(WM_EVT_MOUSE_UP, 12, 12);
        } else {
            r.pointer_in(b, WM_EVT_MOUSE_UP, 2, 2);
        }
        EXPECT_EQ(m.calls, 1);
        EXPECT_FALSE(is_same_window(b, id));
        EXPECT_EQ(r.log.ends, 0);
        if (how != REPEAT) {
            EXPECT_EQ(r->focus_window, r.panel);
        }
        remove_window(m.reborn, r.get());
    }
}

// [SECTION] Auto-repeat

// The repeat period by the time since the first repeat (500 ms after the press); every run
// calls the action with BUTTON_FLAG_REPEAT_CALL set while the button is held inside.
TEST(button_autorepeat_timer, period_by_time_held) {
    struct row {
        int held_ms;
        int period;
    } rows[] = {{0, 50}, {2990, 50}, {3010, 14}, {5990, 14}, {6010, 3}, {8990, 3}, {9010, 1}, {60000, 1}};
    held_clock clock;
    button_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* b = r.button("B", 10, 10, 30, 20, BUTTON_FLAG_AUTOREPEAT);
    r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
    button_data* d = bdata(b);
    EXPECT_EQ(timer_of(d, r.get())->period, 500);
    for (const row& w : rows) {
        SCOPED_TRACE(w.held_ms);
        d->autorepeat_start = ktime_get_ms() - (uint32_t)w.held_ms;
        fire_autorepeat(d, r.get());
        EXPECT_EQ(timer_of(d, r.get())->period, w.period);
    }
    EXPECT_EQ(r.log.calls, (int)std::size(rows));
    EXPECT_TRUE(std::all_of(r.log.repeats.begin(), r.log.repeats.end(), [](bool x) { return x; }));
    EXPECT_FALSE(d->flags & BUTTON_FLAG_REPEAT_CALL);
    r.pointer_in(b, WM_EVT_MOUSE_MOVE, 50, 2);  // dragged out: the timer runs without calls
    fire_autorepeat(d, r.get());
    EXPECT_EQ(r.log.calls, (int)std::size(rows));
    r.pointer_in(b, WM_EVT_MOUSE_UP, 2, 2);
    EXPECT_EQ(r->timers_count, 0);
    EXPECT_EQ(r.log.calls, (int)std::size(rows) + 1);
    EXPECT_FALSE(r.log.repeats.back()) << "the release's own call";
}

// Held for 1.3 s in the running loop (200 frame ticks a second, the clock moved a frame per
// turn): the first repeat comes about 500 ms after the press, then one every 50 ms; the
// release calls once more.
TEST(button_autorepeat_timer, repeats_while_held) {
    held_clock clock;
    button_run r("nowin 1\nmaxfps 200\n");
    ASSERT_EQ(r.result, 0);
    wm_window* b = r.button("B", 10, 10, 30, 20, BUTTON_FLAG_AUTOREPEAT);
    r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
    uint32_t t0 = ktime_get_ms();
    wm_event e;
    while (!wm_time_reached(ktime_get_ms(), t0 + 1300)) {
        clock.advance(r->frame_period);
        event_loop_step(&e, r.get());
        wm_check_exit(r.get());
    }
    ASSERT_GE(r.log.calls, 2);
    EXPECT_GE(r.log.times[0] - t0, 495u);
    EXPECT_LE(r.log.times[0] - t0, 650u) << "a loaded machine may be late, not much";
    for (size_t i = 1; i < r.log.times.size(); i++) EXPECT_GE(r.log.times[i] - r.log.times[i - 1], 49u);
    EXPECT_GE(r.log.calls, 10);  // (1300 - 500) / 50 = 16 at most
    EXPECT_LE(r.log.calls, 17);
    int held = r.log.calls;
    r.pointer_in(b, WM_EVT_MOUSE_UP, 2, 2);
    EXPECT_EQ(r.log.calls, held + 1);
    EXPECT_EQ(r.log.ends, 1);
}

// [SECTION] Drawing and size

// Background (its own, the parent's, darkened toward the text colour while pressed), the
// frame line unless NO_FRAME, the caption centred and one pixel lower while pressed, a wide
// caption from x = 1 with LEFT_ALIGN, images, and the value line in the accent colour.
TEST(button_handler, drawing) {
    button_run r("nowin 1\n", 128, 64);
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    r.panel->color = 0x205020;
    const uint32_t back = 0x404040;
    struct row {
        const char* name;
        int         flags;
        bool        pressed;
        uint32_t    fill;
    } rows[] = {
        {"plain", 0, false, back},
        {"pressed", 0, true, widget_mix(back, wm->color3, 216)},
        {"parent colour", BUTTON_FLAG_PARENT_COLOR | BUTTON_FLAG_NO_FRAME, false, 0x205020},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        wm_window* b = r.button("", 4, 4, 40, 20, w.flags);
        if (w.pressed) r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
        r.draw();
        EXPECT_EQ(r.pixel(b, 5, 5), w.fill);
        uint32_t frame = (w.flags & BUTTON_FLAG_NO_FRAME) ? w.fill : widget_mix(wm->color3, w.fill, 32);
        for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 19}, {39, 19}, {20, 19}}) EXPECT_EQ(r.pixel(b, x, y), frame);
        if (w.pressed) r.pointer_in(b, WM_EVT_MOUSE_UP, 60, 60);
        remove_window(b, wm);
    }

    // Text pixels of the caption: their column and row ranges.
    auto ink = [&](wm_window* b, uint32_t c, int* x0, int* x1, int* y0) {
        *x0 = 1000, *x1 = -1, *y0 = 1000;
        for (int y = 1; y < b->ysize - 1; y++)
            for (int x = 1; x < b->xsize - 1; x++)
                if (r.pixel(b, x, y) == c) *x0 = std::min(*x0, x), *x1 = std::max(*x1, x), *y0 = std::min(*y0, y);
    };
    wm_window* b = r.button("Go", 4, 4, 40, 20, BUTTON_FLAG_NO_FRAME);
    r.draw();
    int x0, x1, y0, py0, px0, px1;
    ink(b, wm->color3, &x0, &x1, &y0);
    ASSERT_LE(x0, x1);
    EXPECT_LE(std::abs((x0 - 0) - (b->xsize - 1 - x1)), 2) << "centred: " << x0 << ".." << x1;
    r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
    ink(b, wm->color3, &px0, &px1, &py0);
    EXPECT_EQ(py0, y0 + 1);
    EXPECT_EQ(px0, x0);
    r.pointer_in(b, WM_EVT_MOUSE_UP, 2, 2);
    button_set_text(b, "A caption much wider than the button");
    button_set_flags(b, BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_LEFT_ALIGN);
    r.draw();
    ink(b, wm->color3, &x0, &x1, &y0);
    EXPECT_LE(x0, 2);

    // Images: the normal one, the pressed one while pressed, centred.
    uint32_t red[4] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}, green[4] = {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};
    wm_image* ri = new_image(2, 2, red, 2, 2, IMAGE_FLAG_RGB, wm);
    wm_image* gi = new_image(2, 2, green, 2, 2, IMAGE_FLAG_RGB, wm);
    wm_image_scaled n = {ri, 0, 0, 2 << 11, 2 << 11, 8, 8}, p = {gi, 0, 0, 2 << 11, 2 << 11, 8, 8};
    button_set_images(b, &n, &p);
    r.draw();
    EXPECT_EQ(r.count(b, 0xFF0000, 0, 0, 40, 20), 64);
    EXPECT_EQ(r.pixel(b, 16, 6), 0xFF0000u);
    r.pointer_in(b, WM_EVT_MOUSE_DOWN, 2, 2);
    EXPECT_EQ(r.count(b, 0x00FF00, 0, 0, 40, 20), 64);
    EXPECT_EQ(r.pixel(b, 16, 7), 0x00FF00u);
    r.pointer_in(b, WM_EVT_MOUSE_UP, 60, 60);
    remove_window(b, wm);
    remove_image(ri);
    remove_image(gi);

    // A value button: caption above the middle, the current item below it in color2.
    wm->color2 = 0x3377FF;
    b = r.button("Mode", 4, 4, 60, 30, BUTTON_FLAG_VALUE | BUTTON_FLAG_NO_FRAME);
    button_set_menu(b, "Slow\nFast");
    r.draw();
    EXPECT_GT(r.count(b, wm->color3, 0, 0, 60, 15), 0);
    EXPECT_EQ(r.count(b, wm->color3, 0, 15, 60, 15), 0);
    int slow = r.count(b, 0x3377FF, 0, 15, 60, 15);
    EXPECT_GT(slow, 0);
    EXPECT_EQ(r.count(b, 0x3377FF, 0, 0, 60, 15), 0);
    button_set_menu_val(b, 5);  // no such line: nothing below
    r.draw();
    EXPECT_EQ(r.count(b, 0x3377FF, 0, 0, 60, 30), 0);
}

// The widest line plus one space, never below the button width of its kind.
TEST(button_get_optimal_xsize, widest_line_plus_a_space) {
    button_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm->button_xsize = 50;
    wm->small_button_size = 20;
    const char* wide = "A rather long caption\nshort";
    int wide_w = font_string_width("A rather long caption", 1, wm) + font_char_width(' ', 1, wm);
    ASSERT_GT(wide_w, 50);
    struct row {
        const char* text;
        int         small;
        int         want;
    } rows[] = {{"OK", 0, 50}, {"OK", 1, 20}, {"", 1, 20}, {wide, 0, wide_w}, {wide, 1, wide_w}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.text);
        EXPECT_EQ(button_get_optimal_xsize(w.text, 1, w.small, wm), w.want);
    }
}

// Getters give their neutral value and setters do nothing for a window that is no button.
TEST(button_set_menu, ignores_other_windows) {
    button_run r;
    ASSERT_EQ(r.result, 0);
    for (wm_window* w : {(wm_window*)nullptr, r.panel}) {
        button_set_menu(w, "A\nB");
        button_set_text(w, "x");
        button_set_flags(w, BUTTON_FLAG_VALUE);
        EXPECT_EQ(button_get_menu_val(w), -1);
        EXPECT_EQ(button_get_flags(w), 0);
        EXPECT_EQ(button_get_evt_flags(w), 0u);
    }
}
