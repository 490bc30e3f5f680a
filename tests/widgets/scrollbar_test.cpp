// tests/widgets/scrollbar_test.cpp: the scrollbar on the windowless device, driven by
// pointer events sent through the queue as the device would: value texts, parameters, drags
// of the plain scrollbar and of the slider (with and without its zoom popup), the wheel,
// double clicks and right clicks, the arrows, the number-entry popup, handlers that remove
// the scrollbar in the middle of a gesture, and a picture of what it draws.
#include <functional>
#include <string>
#include <vector>

#include "base/ktime.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/panel_support.h"
#include "wm/wm_decor.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/scrollbar_log.txt"));

// [SECTION] Handlers that record

std::vector<std::string> calls;          // "begin 5", "action 6", "end 6", "opt 6"
size_t                   remove_at = 0;  // the call (1 = the first) that removes the scrollbar

void record(const char* what, wm_window* win, int value) {
    calls.push_back(std::string(what) + " " + std::to_string(value));
    if (calls.size() == remove_at) {
        window_manager* wm = win->wm;
        remove_window(win, wm);
        recalc_regions(wm);
    }
}
int rec_begin(void*, wm_window* win, int value, scrollbar_data*) { return record("begin", win, value), 0; }
int rec_end(void*, wm_window* win, int value, scrollbar_data*) { return record("end", win, value), 0; }
int rec_opt(void*, wm_window* win, int value, scrollbar_data*) { return record("opt", win, value), 0; }
int rec_action(void*, wm_window* win, window_manager*) {
    record("action", win, scrollbar_get_value(win));
    return 0;
}

std::vector<std::string> take_calls() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
}

// What a gesture of its own leaves: begin at one value, one action and the end at another,
// nothing still editing.
void expect_gesture(wm_window* sb, int from, int to) {
    const std::string f = std::to_string(from), t = std::to_string(to);
    EXPECT_EQ(take_calls(), std::vector<std::string>({"begin " + f, "action " + t, "end " + t}));
    EXPECT_EQ(scrollbar_get_value(sb), to);
    EXPECT_FALSE(scrollbar_is_editing(sb));
}

// [SECTION] Fixture

constexpr int S = 20;  // scrollbar_size of the fixed metrics

// A 640 x 480 screen whose panel (colour 0x202020) has the focus; with fixed metrics
// scrollbar_size 20, element_space 2, thin_space 1.
struct sb_run : panel_run {
    explicit sb_run(bool fixed_metrics = true) : panel_run("nowin 1\n", 640, 480) {
        if (fixed_metrics) {
            wm->control_size = S;
            wm->ui_space = 2;
            wm->ui_margin = 1;
        }
        panel->color = 0x202020;
        calls.clear();
        remove_at = 0;
    }
    // A scrollbar with the recording handlers (the option handler only when asked), laid
    // out and drawn once, so its track is known.
    wm_window* scrollbar(uint8_t flags, int x, int y, int w, int h, bool opt = false) {
        wm->opt_scrollbar_flags = flags;
        wm->opt_scrollbar_handlers = {rec_begin, rec_end, opt ? rec_opt : nullptr, nullptr, nullptr, nullptr};
        wm_window* sb = new_window("sb", x, y, w, h, 0x304050, panel, scrollbar_handler, get());
        set_action_handler(sb, rec_action, nullptr, get());
        redraw();
        return sb;
    }
    // A scrollbar 220 long and 24 across, vertical at x 100 or horizontal at y 100, with its
    // track over (112, 112).
    wm_window* bar(uint8_t flags) {
        return (flags & SCROLLBAR_FLAG_VERTICAL) ? scrollbar(flags, 100, 10, 24, 220) : scrollbar(flags, 10, 100, 220, 24);
    }
    void redraw() {
        layout();
        draw();
        take_log();
    }
    void drag(int x, int y, int dx, int dy) {
        pointer(WM_EVT_MOUSE_DOWN, x, y);
        pointer(WM_EVT_MOUSE_MOVE, x + dx, y + dy);
        pointer(WM_EVT_MOUSE_UP, x + dx, y + dy);
    }
};

scrollbar_data* sbd(wm_window* sb) { return (scrollbar_data*)sb->data; }

// Runs the arrow buttons' auto-repeat timers now, as if their period had passed.
void fire_autorepeat(window_manager* wm) {
    for (int i = 0; i < wm->timers_count; i++)
        if (wm->timers[i].callback == button_autorepeat_timer) wm->timers[i].deadline = (int32_t)ktime_get_ms() - 1;
    wm_run_timers(wm);
}

// The value text a slider shows after a draw.
std::string value_text(wm_window* sb) {
    scrollbar_data* d = sbd(sb);
    return d->shown_value ? d->shown_value : "";
}

}  // namespace

// [SECTION] Value text and parameters

TEST(scrollbar_value_text, modes_names_and_offsets) {
    struct row {
        int         max, value, offset, hex;
        const char* names;
        char        sep;
        const char* text;
    };
    const std::string long_names(80, 'n');
    std::string       cyrillic_cut;
    for (int i = 0; i < 31; i++) cyrillic_cut += "\xd0\x96";
    const std::string cyrillic_names = cyrillic_cut + "\xd0\x96\xd0\x96";
    const row rows[] = {
        {100, 5, 0, 0, nullptr, 0, "5"},
        {100, 5, 1, 0, nullptr, 0, "6"},
        {100, 5, -10, 0, nullptr, 0, "-5"},
        {0, 0, 7, 0, nullptr, 0, "7"},             // max 0 shows the offset
        {0, 0, 7, 1, nullptr, 0, "7"},             // and divides by nothing in hex mode 1
        {256, 1, 0, 1, nullptr, 0, "1 (80)"},
        {256, 256, 0, 1, nullptr, 0, "256 (8000)"},
        {256, 0, 0, 1, nullptr, 0, "0"},
        {3, 1, 0, 1, nullptr, 0, "1 (2aab)"},      // the ceiling of 32768 / 3
        {131072, 65536, 0, 1, nullptr, 0, "65536 (4000)"},  // value x 32768 passes 32 bits
        {2000000000, 2000000000, 0, 1, nullptr, 0, "2000000000 (8000)"},
        {100, 12, 0, 2, nullptr, 0, "12 (c)"},
        {100, 5, 0, 2, nullptr, 0, "5"},
        {100, 5, 1, 2, nullptr, 0, "6 (5)"},       // mode 2 shows the stored value
        {100, 5, 10, 3, nullptr, 0, "15 (f)"},     // mode 3 the shown one
        {100, 2, 3, 3, nullptr, 0, "5"},
        {1, 1, 0, 0, "Off;On", ';', "On"},
        {1, 1, 0, 2, "Off;On", ';', "On (1)"},
        {5, 3, 0, 0, "Off;On", ';', "3"},          // past the last name: the number
        {2, 1, 0, 0, "A;;C", ';', "1"},            // an empty name: the number
        {1, 1, 0, 0, "Saw/Square", '/', "Square"},
        {1, 0, 0, 0, long_names.c_str(), ';', nullptr},  // cut to 63 characters
        {1, 0, 0, 2, long_names.c_str(), ';', nullptr},  // the hex number too: the whole text is cut
        // two-byte letters: the 63-byte cut would keep half of the 32nd
        {1, 0, 0, 0, cyrillic_names.c_str(), ';', cyrillic_cut.c_str()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.max) + " " + std::to_string(r.value) + " hex " + std::to_string(r.hex));
        sb_run t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 10, 10, 300, 24);
        scrollbar_set_parameters(sb, r.value, r.max, 0, 1, t.get());
        scrollbar_set_showing_offset(sb, r.offset, t.get());
        scrollbar_set_hex_mode(sb, r.hex, t.get());
        if (r.names) scrollbar_set_values(sb, r.names, r.sep);
        t.redraw();
        EXPECT_EQ(value_text(sb), r.text ? r.text : long_names.substr(0, 63));
    }
}

TEST(scrollbar_value_text, plain_scrollbar_shows_none) {
    sb_run     t;
    wm_window* sb = t.scrollbar(0, 10, 10, 300, S);
    scrollbar_set_parameters(sb, 5, 100, 10, 1, t.get());
    t.redraw();
    EXPECT_EQ(value_text(sb), "");
}

// Keep markers leave what is stored; nothing is clamped by set_parameters, set_value clamps.
TEST(scrollbar_parameters, keep_values_and_clamps) {
    sb_run     t;
    wm_window* sb = t.scrollbar(0, 10, 10, 300, S);
    scrollbar_data* d = sbd(sb);
    scrollbar_set_parameters(sb, 10, 100, 20, 3, t.get());
    scrollbar_set_parameters(sb, SCROLLBAR_KEEP_VALUE, -1, -1, -1, t.get());
    EXPECT_EQ(std::vector<int>({d->value, d->max, d->page, d->step}), std::vector<int>({10, 100, 20, 3}));
    scrollbar_set_parameters(sb, 500, 0, 0, 0, t.get());
    EXPECT_EQ(std::vector<int>({d->value, d->max, d->page, d->step}), std::vector<int>({500, 0, 0, 0}));
    scrollbar_set_parameters(sb, SCROLLBAR_KEEP_VALUE, 100, -1, -1, t.get());
    const int sets[][2] = {{-5, 0}, {50, 50}, {101, 100}, {INT32_MAX, 100}, {INT32_MIN, 0}};
    for (auto& s : sets) {
        scrollbar_set_value(sb, s[0], t.get());
        EXPECT_EQ(scrollbar_get_value(sb), s[1]) << s[0];
    }
    EXPECT_TRUE(take_calls().empty());  // setters call no handler
}

// A null window and windows that are no scrollbar are left alone; an event for a scrollbar
// window without data is logged and not handled.
TEST(scrollbar_parameters, other_windows_are_ignored) {
    sb_run     t;
    wm_window* plain = new_window("plain", 0, 0, 10, 10, 0, t.root, nullptr, t.get());
    for (wm_window* w : {(wm_window*)nullptr, plain}) {
        scrollbar_set_parameters(w, 1, 2, 3, 4, t.get());
        scrollbar_set_name(w, "x", t.get());
        scrollbar_set_values(w, "a;b", ';');
        scrollbar_set_value_and_notify(w, 1, t.get());
        EXPECT_EQ(scrollbar_get_value(w), 0);
        EXPECT_EQ(scrollbar_get_step(w), 0);
        EXPECT_EQ(scrollbar_is_editing(w), 0);
    }
    wm_event e = {};
    e.type = WM_EVT_DRAW;
    e.window = plain;
    EXPECT_EQ(scrollbar_handler(&e, t.get()), 0);
    EXPECT_NE(test_log_text().find("ERROR: Event to window (plain) without data"), std::string::npos);
}

// [SECTION] Drags

// Plain scrollbars 220 long: two arrows of 20 leave a track of 180; max 179 and page 180
// give a thumb travel of 90 pixels, 2 values per pixel. A press never moves the value.
TEST(scrollbar_drag, plain_scrollbar_moves_by_values_per_pixel) {
    struct row {
        const char* name;
        uint8_t     flags;
        int         start, press, move, value;
    };
    const row rows[] = {
        {"right", 0, 0, 50, 60, 20},
        {"left", 0, 50, 50, 45, 40},
        {"far right", 0, 0, 20, 150, 179},
        {"far left", 0, 10, 150, 20, 0},
        {"reversed", SCROLLBAR_FLAG_REVERSE, 100, 50, 60, 80},
        {"down", SCROLLBAR_FLAG_VERTICAL, 0, 50, 60, 20},
        {"vertical reversed", SCROLLBAR_FLAG_VERTICAL | SCROLLBAR_FLAG_REVERSE, 100, 50, 40, 120},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sb_run     t;
        bool       vertical = r.flags & SCROLLBAR_FLAG_VERTICAL;
        wm_window* sb = t.bar(r.flags);
        scrollbar_set_parameters(sb, r.start, 179, 180, 1, t.get());
        t.redraw();
        auto at = [&](int p) { return vertical ? std::make_pair(110, 10 + p) : std::make_pair(10 + p, 110); };
        t.pointer(WM_EVT_MOUSE_DOWN, at(r.press).first, at(r.press).second);
        EXPECT_EQ(scrollbar_get_value(sb), r.start);
        EXPECT_TRUE(sbd(sb)->pressed);
        t.pointer(WM_EVT_MOUSE_MOVE, at(r.move).first, at(r.move).second);
        t.pointer(WM_EVT_MOUSE_UP, at(r.move).first, at(r.move).second);
        EXPECT_EQ(scrollbar_get_value(sb), r.value);
        const std::string v = std::to_string(r.value), s = std::to_string(r.start);
        EXPECT_EQ(take_calls(), std::vector<std::string>({"begin " + s, "action " + s, "action " + v,
                                                          "action " + v, "end " + v}));
        EXPECT_FALSE(sbd(sb)->pressed);
        EXPECT_FALSE(scrollbar_is_editing(sb));
    }
}

// Sliders: a long one (260 x 24: arrows of 20, track 260 - 40 = 220) follows
// ((dx x 4096) / (T - 1)) x max >> 12 (division toward zero, arithmetic shift); a short one (60 wide, arrows hidden) opens the zoom
// popup (200 wide, D = 200 - 2 x 2 = 196) and follows (dx - dy) x 4096 / D; value names
// shrink D to half a scrollbar size per name. Every product is taken in 64 bits.
TEST(scrollbar_drag, slider_follows_the_pointer_in_64_bits) {
    struct row {
        const char* name;
        int         width, max, start, dx, dy;
        const char* names;
        int         value;
    };
    const row rows[] = {
        {"long", 260, 1000, 0, 10, 0, nullptr, 45},
        {"long, y ignored", 260, 1000, 0, 10, 40, nullptr, 45},
        {"long, back", 260, 1000, 500, -10, 0, nullptr, 454},  // the shift floors
        {"long, max 2^19 over the track", 260, 524288, 0, 219, 0, nullptr, 524288},
        {"long, max 2^20", 260, 1048576, 0, 110, 0, nullptr, 526592},
        {"long, max 2^20 back", 260, 1048576, 1048576, -110, 0, nullptr, 521984},
        {"long, int32 max", 260, INT32_MAX, 0, 219, 0, nullptr, INT32_MAX},
        {"long, past the end", 260, 1000, 990, 100, 0, nullptr, 1000},
        {"zoom right", 60, 196, 0, 10, 0, nullptr, 9},
        {"zoom up", 60, 196, 0, 0, -10, nullptr, 9},
        {"zoom right and down", 60, 196, 0, 10, 10, nullptr, 0},
        {"zoom, max 2^20", 60, 1048576, 0, 98, 0, nullptr, 524288},
        {"zoom, max 2^20 back", 60, 1048576, 1048576, -98, 0, nullptr, 524288},
        {"zoom names, 20 of 30", 60, 2, 0, 20, 0, "A;B;C", 1},
        {"zoom names, 30 of 30", 60, 2, 0, 30, 0, "A;B;C", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sb_run     t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, r.width, 24);
        scrollbar_set_parameters(sb, r.start, r.max, 0, 1, t.get());
        if (r.names) scrollbar_set_values(sb, r.names, ';');
        t.redraw();
        EXPECT_EQ(sbd(sb)->arrow1->visible, r.width == 260);
        t.pointer(WM_EVT_MOUSE_DOWN, 105, 110);
        scrollbar_data* d = sbd(sb);
        ASSERT_EQ(d->zoom_popup != nullptr, r.width == 60);
        if (d->zoom_popup) {
            EXPECT_EQ(d->zoom_popup->xsize, 10 * S);
        }
        EXPECT_EQ(take_calls(), std::vector<std::string>({"begin " + std::to_string(r.start)}));
        t.pointer(WM_EVT_MOUSE_MOVE, 105 + r.dx, 110 + r.dy);
        EXPECT_EQ(scrollbar_get_value(sb), r.value);
        t.pointer(WM_EVT_MOUSE_UP, 105 + r.dx, 110 + r.dy);
        EXPECT_EQ(d->zoom_popup, nullptr);
        EXPECT_EQ(find_window_by_handler(t.root, scrollbar_zoom_handler), nullptr);
    }
}

// A track of 1 pixel, or a zoom popup no wider than its margins, leaves nothing to divide
// by: the value stays, no action runs.
TEST(scrollbar_drag, no_length_changes_nothing) {
    struct row {
        const char* name;
        int         width, space;
    };
    const row rows[] = {{"track of 1", 1, 2}, {"popup all margin", 60, 100}, {"popup past its margins", 60, 120}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sb_run     t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, r.width, 24);
        scrollbar_set_parameters(sb, 5, 10, 0, 1, t.get());
        t.get()->ui_space = r.space;
        t.redraw();
        t.pointer(WM_EVT_MOUSE_DOWN, 100, 110);
        t.pointer(WM_EVT_MOUSE_MOVE, 150, 90);
        EXPECT_EQ(scrollbar_get_value(sb), 5);
        EXPECT_EQ(take_calls(), std::vector<std::string>({"begin 5"}));
        t.pointer(WM_EVT_MOUSE_UP, 150, 90);
    }
}

// The focus goes back to the window that had it before the press; not to a window that
// took the record of a removed one meanwhile.
TEST(scrollbar_drag, release_gives_the_focus_back) {
    sb_run     t;
    wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 260, 24);
    t.pointer(WM_EVT_MOUSE_DOWN, 150, 110);
    EXPECT_EQ(t->focus_window, sb);
    t.pointer(WM_EVT_MOUSE_UP, 170, 110);
    EXPECT_EQ(t->focus_window, t.panel);
    EXPECT_FALSE(sbd(sb)->pressed);
    wm_window* other = log_window("other", 400, 400, 50, 50, t.root, t.get());
    set_focus_window(other, t.get());
    t.pointer(WM_EVT_MOUSE_DOWN, 150, 110);
    remove_window(other, t.get());
    wm_window* reborn = log_window("reborn", 400, 400, 50, 50, t.root, t.get());
    ASSERT_EQ(reborn, other);  // the same record, a new id
    t.pointer(WM_EVT_MOUSE_UP, 170, 110);  // far from the press: no double click
    EXPECT_EQ(t->focus_window, nullptr) << window_label(t->focus_window);
}

// Losing the focus in the middle of a drag ends the gesture without a last action.
TEST(scrollbar_drag, unfocus_ends_the_drag) {
    sb_run     t;
    wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 60, 24);
    scrollbar_set_parameters(sb, 0, 196, 0, 1, t.get());
    t.pointer(WM_EVT_MOUSE_DOWN, 105, 110);
    t.pointer(WM_EVT_MOUSE_MOVE, 115, 110);
    ASSERT_NE(sbd(sb)->zoom_popup, nullptr);
    set_focus_window(t.root, t.get());
    EXPECT_EQ(take_calls(), std::vector<std::string>({"begin 0", "action 9", "end 9"}));
    EXPECT_EQ(sbd(sb)->zoom_popup, nullptr);
    EXPECT_FALSE(sbd(sb)->pressed);
    EXPECT_FALSE(scrollbar_is_editing(sb));
}

// [SECTION] Wheel, double click, right click

// Up over a vertical scrollbar goes back a step, over a horizontal one forward; the reverse
// flag does not turn the wheel. Each turn is a gesture of its own.
TEST(scrollbar_wheel, direction_by_orientation) {
    struct row {
        uint8_t flags;
        int     key, value;
    };
    const uint8_t V = SCROLLBAR_FLAG_VERTICAL, R = SCROLLBAR_FLAG_REVERSE;
    const row rows[] = {
        {V, MOUSE_BUTTON_SCROLLUP, 47},   {V, MOUSE_BUTTON_SCROLLDOWN, 53},
        {0, MOUSE_BUTTON_SCROLLUP, 53},   {0, MOUSE_BUTTON_SCROLLDOWN, 47},
        {V | R, MOUSE_BUTTON_SCROLLUP, 47}, {R, MOUSE_BUTTON_SCROLLUP, 53},
        {SCROLLBAR_FLAG_EXPANDED, MOUSE_BUTTON_SCROLLUP, 53},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.flags) + " key " + std::to_string(r.key));
        sb_run     t;
        wm_window* sb = t.bar(r.flags);
        scrollbar_set_parameters(sb, 50, 100, 10, 3, t.get());
        t.pointer(WM_EVT_MOUSE_DOWN, 112, 112, r.key, WM_EVT_FLAG_SHIFT);
        expect_gesture(sb, 50, r.value);
        EXPECT_EQ(scrollbar_get_evt_flags(sb), WM_EVT_FLAG_SHIFT);
    }
}

TEST(scrollbar_wheel, clamps_at_the_ends) {
    sb_run     t;
    wm_window* sb = t.scrollbar(0, 10, 100, 220, 24);
    scrollbar_set_parameters(sb, 99, 100, 10, 5, t.get());
    t.pointer(WM_EVT_MOUSE_DOWN, 50, 110, MOUSE_BUTTON_SCROLLUP);
    EXPECT_EQ(scrollbar_get_value(sb), 100);
    scrollbar_set_parameters(sb, 2, -1, -1, -1, t.get());
    t.pointer(WM_EVT_MOUSE_DOWN, 50, 110, MOUSE_BUTTON_SCROLLDOWN);
    EXPECT_EQ(scrollbar_get_value(sb), 0);
}

// A double click is an option step only while the release stays within a third of a
// scrollbar size of the second press (20 / 3 = 6 pixels).
TEST(scrollbar_option, double_click_distance) {
    struct row {
        int  dx, dy;
        bool option;
    };
    const row rows[] = {{0, 0, true}, {5, 0, true}, {-5, 5, true}, {6, 0, false}, {0, -6, false}, {30, 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.dx) + "," + std::to_string(r.dy));
        sb_run     t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 300, 24, true);
        scrollbar_set_parameters(sb, 0, 1000, 0, 1, t.get());
        t.drag(150, 110, 0, 0);
        t.pointer(WM_EVT_MOUSE_DOWN, 150, 110);
        t.pointer(WM_EVT_MOUSE_UP, 150 + r.dx, 110 + r.dy);
        int opts = 0;
        for (const std::string& c : take_calls()) opts += c.rfind("opt", 0) == 0;
        EXPECT_EQ(opts, r.option ? 1 : 0);
    }
}

// Two clicks slower than the double-click time are no double click.
TEST(scrollbar_option, slow_clicks_are_no_double_click) {
    sb_run     t;
    wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 300, 24, true);
    t.get()->doubleclick_time = 1;
    t.drag(150, 110, 0, 0);
    ktime_sleep(20);
    t.drag(150, 110, 0, 0);
    for (const std::string& c : take_calls()) EXPECT_NE(c.rfind("opt", 0), 0u) << c;
    EXPECT_EQ(sbd(sb)->value_popup, nullptr);
}

// A right click runs the option step at once, with no gesture around it.
TEST(scrollbar_option, right_click) {
    sb_run     t;
    wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 300, 24, true);
    scrollbar_set_parameters(sb, 7, 1000, 0, 1, t.get());
    t.pointer(WM_EVT_MOUSE_DOWN, 150, 110, MOUSE_BUTTON_RIGHT, WM_EVT_FLAG_CTRL);
    t.pointer(WM_EVT_MOUSE_UP, 150, 110, MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(take_calls(), std::vector<std::string>({"opt 7"}));
    EXPECT_EQ(scrollbar_get_evt_flags(sb), WM_EVT_FLAG_CTRL);
    // A plain scrollbar without option handler has no option step.
    wm_window* plain = t.scrollbar(0, 10, 300, 220, S);
    t.pointer(WM_EVT_MOUSE_DOWN, 50, 310, MOUSE_BUTTON_RIGHT);
    t.pointer(WM_EVT_MOUSE_UP, 50, 310, MOUSE_BUTTON_RIGHT);
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(sbd(plain)->value_popup, nullptr);
}

// [SECTION] Arrows

// The right and down arrows add the step, the left and up arrows take it away, the reverse
// flag turns both; a click is a gesture of its own, with the modifiers of its press.
TEST(scrollbar_arrows, click_steps_by_orientation) {
    struct row {
        const char* name;
        uint8_t     flags;
        int         arrow, value;
    };
    const uint8_t V = SCROLLBAR_FLAG_VERTICAL, R = SCROLLBAR_FLAG_REVERSE;
    const row rows[] = {
        {"right", 0, 1, 53},      {"left", 0, 2, 47},     {"right reversed", R, 1, 47},
        {"up", V, 1, 47},         {"down", V, 2, 53},     {"up reversed", V | R, 1, 53},
        {"slider right", SCROLLBAR_FLAG_EXPANDED, 1, 53},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sb_run     t;
        wm_window* sb = t.bar(r.flags);
        scrollbar_set_parameters(sb, 50, 100, 10, 3, t.get());
        wm_window* a = r.arrow == 1 ? sbd(sb)->arrow1 : sbd(sb)->arrow2;
        ASSERT_TRUE(a->visible);
        t.pointer_in(a, WM_EVT_MOUSE_DOWN, 2, 2, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_ALT);
        EXPECT_TRUE(take_calls().empty());  // the button acts when the press ends
        t.pointer_in(a, WM_EVT_MOUSE_UP, 2, 2);
        expect_gesture(sb, 50, r.value);
        EXPECT_EQ(scrollbar_get_evt_flags(sb), WM_EVT_FLAG_ALT);
    }
}

// Held, an arrow repeats its step inside one gesture and stops at the end of the range;
// the release acts once more.
TEST(scrollbar_arrows, auto_repeat_in_one_gesture) {
    sb_run     t;
    wm_window* sb = t.scrollbar(0, 10, 100, 220, 24);
    scrollbar_set_parameters(sb, 90, 100, 10, 3, t.get());
    wm_window* a = sbd(sb)->arrow1;
    t.pointer_in(a, WM_EVT_MOUSE_DOWN, 2, 2);
    for (int i = 0; i < 4; i++) fire_autorepeat(t.get());
    EXPECT_TRUE(scrollbar_is_editing(sb));
    t.pointer_in(a, WM_EVT_MOUSE_UP, 2, 2);
    EXPECT_EQ(take_calls(), std::vector<std::string>({"begin 90", "action 93", "action 96", "action 99",
                                                      "action 100", "action 100", "end 100"}));
    EXPECT_FALSE(scrollbar_is_editing(sb));
    // Dragged off the arrow before the release: no last step, but the gesture ends.
    t.pointer_in(a, WM_EVT_MOUSE_DOWN, 2, 2);
    fire_autorepeat(t.get());
    t.pointer_in(a, WM_EVT_MOUSE_MOVE, 2, 100);
    fire_autorepeat(t.get());
    t.pointer_in(a, WM_EVT_MOUSE_UP, 2, 100);
    EXPECT_EQ(take_calls(), std::vector<std::string>({"begin 100", "action 100", "end 100"}));
}

// A plain scrollbar with nothing to scroll dims its arrow glyphs.
TEST(scrollbar_arrows, dimmed_with_nothing_to_scroll) {
    sb_run     t;
    wm_window* sb = t.scrollbar(0, 10, 100, 220, 24);
    auto       opacity = [&] { return ((button_data*)sbd(sb)->arrow1->data)->caption_opacity; };
    EXPECT_EQ(opacity(), 64);
    scrollbar_set_parameters(sb, 0, 100, 10, 1, t.get());
    t.redraw();
    EXPECT_EQ(opacity(), 150);
}

// [SECTION] Number entry

namespace {

// A long slider without option handler, value 10 of 100, shown with offset 1, and its
// number entry opened by a double click.
struct entry_run : sb_run {
    wm_window* sb = nullptr;
    entry_run() {
        sb = scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 260, 24);
        scrollbar_set_name(sb, "Cutoff", get());
        scrollbar_set_parameters(sb, 10, 100, 0, 1, get());
        scrollbar_set_showing_offset(sb, 1, get());
        open();
    }
    void open() {
        drag(150, 110, 0, 0);
        drag(150, 110, 0, 0);
        calls.clear();
    }
    scrollbar_value_dialog* dialog() {
        wm_window* p = sbd(sb)->value_popup;
        return p ? (scrollbar_value_dialog*)p->data : nullptr;
    }
    // Empties the field and types text key by key into it (it has the focus).
    void enter_text(const char* text) {
        text_set_text(dialog()->text, "", get());
        type(text);
    }
};

}  // namespace

// A double click opens the popup titled with the caption, holding the shown value, the text
// field focused, one page high; a second option step brings back the same window with the
// value of the moment.
TEST(scrollbar_entry, opens_with_the_shown_value) {
    entry_run t;
    scrollbar_value_dialog* v = t.dialog();
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->win->name, "Cutoff");
    EXPECT_EQ(v->win->parent->handler, decorator_handler);
    EXPECT_STREQ(text_get_text(v->text, t.get()), "11");
    EXPECT_STREQ(v->text->name, "SBValue");
    EXPECT_EQ(t->focus_window, v->text);
    EXPECT_EQ(v->win->ysize, v->page_ysize);
    EXPECT_EQ(v->open_value, 10);
    EXPECT_TRUE(v->ok->visible && v->cancel->visible);
    wm_window* popup = v->win;
    scrollbar_set_value(t.sb, 20, t.get());
    t.open();
    EXPECT_EQ(t.dialog()->win, popup);
    EXPECT_STREQ(text_get_text(v->text, t.get()), "21");
    EXPECT_EQ(v->open_value, 20);
    // The frame draws the title from the caption's block: a new, longer caption moves it.
    scrollbar_set_name(t.sb, "Cutoff frequency of the second filter", t.get());
    t.redraw();
    EXPECT_STREQ(v->win->name, "Cutoff frequency of the second filter");
}

// Enter sets the typed number less the offset as a gesture of its own and keeps the popup;
// OK does the same and closes it. Numbers out of range are clamped.
TEST(scrollbar_entry, enter_and_ok) {
    struct row {
        const char* typed;
        bool        ok;
        int         value;
    };
    const row rows[] = {{"43", false, 42}, {"43", true, 42}, {"1000", false, 100}, {"-5", true, 0}, {"1", true, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.typed) + (r.ok ? " OK" : " Enter"));
        entry_run t;
        scrollbar_value_dialog* v = t.dialog();
        t.enter_text(r.typed);
        if (r.ok)
            t.click(v->ok);
        else
            t.key(KEY_ENTER);
        expect_gesture(t.sb, r.value, r.value);
        EXPECT_EQ(sbd(t.sb)->value_popup != nullptr, !r.ok);
    }
}

// Cancel after a confirmed number restores the value the popup opened with and notifies
// once more; Cancel without a change notifies nobody. Both close the popup.
TEST(scrollbar_entry, cancel_restores) {
    entry_run t;
    t.enter_text("51");
    t.key(KEY_ENTER);
    EXPECT_EQ(scrollbar_get_value(t.sb), 50);
    take_calls();
    t.click(t.dialog()->cancel);
    expect_gesture(t.sb, 10, 10);
    EXPECT_EQ(sbd(t.sb)->value_popup, nullptr);
    EXPECT_EQ(find_window_by_handler(t.root, scrollbar_value_dialog_handler), nullptr);
    t.open();
    t.click(t.dialog()->cancel);
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(find_window_by_handler(t.root, scrollbar_value_dialog_handler), nullptr);
}

// The popup goes with its scrollbar, also when the scrollbar's own handler removes it from
// inside the popup's Enter, OK or Cancel (ASan finds a touch of the freed popup).
TEST(scrollbar_entry, removed_with_its_scrollbar) {
    struct row {
        const char* name;
        size_t      remover;
        int         how;  // 0 Enter, 1 OK, 2 Cancel after Enter, 3 removed from outside
    };
    const row rows[] = {{"Enter, action", 2, 0}, {"OK, action", 2, 1}, {"OK, end", 3, 1},
                        {"Cancel, action", 5, 2}, {"outside", 0, 3}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        entry_run t;
        scrollbar_value_dialog* v = t.dialog();
        remove_at = r.remover;
        t.enter_text("31");
        if (r.how == 0) t.key(KEY_ENTER);
        if (r.how == 1) t.click(v->ok);
        if (r.how == 2) {
            t.key(KEY_ENTER);
            t.click(v->cancel);
        }
        if (r.how == 3) {
            remove_window(t.sb, t.get());
            recalc_regions(t.get());
        }
        EXPECT_EQ(find_window_by_handler(t.root, scrollbar_handler), nullptr);
        EXPECT_EQ(find_window_by_handler(t.root, scrollbar_value_dialog_handler), nullptr);
        EXPECT_EQ(find_window_by_name(t.root, wm_decorator_name), nullptr);
    }
}

// [SECTION] Handlers that remove the scrollbar

// Each handler may remove the scrollbar it was called for; the scrollbar then touches
// nothing of its own (ASan finds a read of the freed data), and no later handler runs.
TEST(scrollbar_removed, by_its_own_handlers) {
    struct row {
        const char*                              name;
        size_t                                   remover;  // the call that removes it
        std::function<void(sb_run&, wm_window*)> gesture;
        std::vector<std::string>                 calls;
    };
    auto wheel = [](sb_run& t, wm_window*) { t.pointer(WM_EVT_MOUSE_DOWN, 150, 110, MOUSE_BUTTON_SCROLLUP); };
    auto drag = [](sb_run& t, wm_window*) { t.drag(150, 110, 20, 0); };
    auto right = [](sb_run& t, wm_window*) {
        t.pointer(WM_EVT_MOUSE_DOWN, 150, 110, MOUSE_BUTTON_RIGHT);
        t.pointer(WM_EVT_MOUSE_UP, 150, 110, MOUSE_BUTTON_RIGHT);
    };
    auto notify = [](sb_run& t, wm_window* sb) { scrollbar_set_value_and_notify(sb, 8, t.get()); };
    auto arrow = [](sb_run& t, wm_window* sb) { t.click(sbd(sb)->arrow1); };
    auto hold = [](sb_run& t, wm_window* sb) {
        wm_window* a = sbd(sb)->arrow1;
        t.pointer_in(a, WM_EVT_MOUSE_DOWN, 2, 2);
        fire_autorepeat(t.get());
        fire_autorepeat(t.get());
        t.pointer_in(a, WM_EVT_MOUSE_UP, 2, 2);
    };
    const row rows[] = {
        {"wheel, begin", 1, wheel, {"begin 5"}},
        {"wheel, action", 2, wheel, {"begin 5", "action 6"}},
        {"wheel, end", 3, wheel, {"begin 5", "action 6", "end 6"}},
        {"press, begin", 1, drag, {"begin 5"}},
        {"drag, action", 2, drag, {"begin 5", "action 24"}},
        {"release, action", 3, drag, {"begin 5", "action 24", "action 24"}},
        {"release, end", 4, drag, {"begin 5", "action 24", "action 24", "end 24"}},
        {"right click, option", 1, right, {"opt 5"}},
        {"notify, begin", 1, notify, {"begin 8"}},
        {"notify, action", 2, notify, {"begin 8", "action 8"}},
        {"notify, end", 3, notify, {"begin 8", "action 8", "end 8"}},
        {"arrow, begin", 1, arrow, {"begin 5"}},
        {"arrow, action", 2, arrow, {"begin 5", "action 6"}},
        {"arrow, end", 3, arrow, {"begin 5", "action 6", "end 6"}},
        {"auto-repeat, action", 2, hold, {"begin 5", "action 6"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sb_run     t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 260, 24, true);
        scrollbar_set_parameters(sb, 5, 219, 0, 1, t.get());
        remove_at = r.remover;
        r.gesture(t, sb);
        EXPECT_EQ(take_calls(), r.calls);
        EXPECT_EQ(find_window_by_handler(t.root, scrollbar_handler), nullptr);
    }
}

// A short slider removed in the middle of its drag takes its zoom popup with it.
TEST(scrollbar_removed, takes_its_zoom_popup) {
    sb_run     t;
    wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 60, 24);
    scrollbar_set_parameters(sb, 0, 196, 0, 1, t.get());
    remove_at = 2;  // the action of the move
    t.drag(105, 110, 10, 0);
    EXPECT_EQ(find_window_by_handler(t.root, scrollbar_handler), nullptr);
    EXPECT_EQ(find_window_by_handler(t.root, scrollbar_zoom_handler), nullptr);
}

// [SECTION] Drawing

namespace {

// Screen pixel of the last drawing.
uint32_t screen_at(sb_run& t, int x, int y) { return t.pixel(t.root, x, y); }

}  // namespace

// The slider's bar is (value x 1024 / max) x T >> 10 long; from value 2^21 on, value x 1024
// passes 32 bits. A track of 220: half of it ends at x 110.
TEST(scrollbar_draw, slider_bar_length) {
    struct row {
        int max, value, end;
    };
    const row rows[] = {{100, 50, 110}, {1 << 22, 1 << 21, 110}, {INT32_MAX, INT32_MAX, 220}, {100, 0, 0}, {0, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.max) + " " + std::to_string(r.value));
        sb_run     t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 100, 100, 260, 24);
        scrollbar_set_parameters(sb, r.value, r.max, 0, 1, t.get());
        t.redraw();
        ASSERT_EQ(sbd(sb)->track, 220);
        int      y = 100 + 23;  // below the text
        uint32_t c = 0x304050, bar = widget_mix(t->color2, c, 86);
        if (r.end > 0) {
            EXPECT_EQ(screen_at(t, 100 + r.end - 1, y), bar);
        }
        if (r.end < 220) {
            EXPECT_EQ(screen_at(t, 100 + r.end, y), c);
        }
    }
}

// Plain thumb colours along the track: E on the first and last two pixels, the thumb, a
// lighter pixel on each side of it, the parent's colour elsewhere; nothing to scroll fills
// the whole scrollbar with the parent's colour.
TEST(scrollbar_draw, plain_thumb) {
    sb_run     t;
    wm_window* sb = t.scrollbar(0, 10, 100, 220, S);
    scrollbar_set_parameters(sb, 90, 179, 180, 1, t.get());  // travel 90: thumb 45 .. 134
    t.redraw();
    uint32_t P = t.panel->color, tc = widget_mix(P, t->color2, 220), e = widget_mix(tc, P, 128);
    uint32_t lc = widget_mix(tc, t->color3, 224);
    EXPECT_EQ(sbd(sb)->thumb_start, 45);
    EXPECT_EQ(sbd(sb)->thumb_length, 90);
    const std::pair<int, uint32_t> along[] = {{0, e}, {1, e}, {2, P}, {43, P}, {44, lc}, {45, tc},
                                              {134, tc}, {135, lc}, {136, P}, {177, P}, {178, e}, {179, e}};
    for (auto& [x, color] : along) EXPECT_EQ(screen_at(t, 10 + x, 110), color) << x;
    scrollbar_set_parameters(sb, 0, 0, -1, -1, t.get());
    t.redraw();
    for (int x : {0, 1, 45, 100, 179}) EXPECT_EQ(screen_at(t, 10 + x, 110), P) << x;
}

// Both arrows sit at the far end, each scrollbar_size long, on a slider min(cross size x
// 235 / 256, scrollbar_size); the track is what they leave.
TEST(scrollbar_draw, arrows_at_the_far_end) {
    struct row {
        const char* name;
        uint8_t     flags;
        int         w, h, b;
    };
    const uint8_t V = SCROLLBAR_FLAG_VERTICAL, X = SCROLLBAR_FLAG_EXPANDED;
    const row rows[] = {{"slider 24 high", X, 300, 24, 20}, {"slider 16 high", X, 300, 16, 14},
                        {"plain 16 high", 0, 300, 16, 20},  {"plain vertical", V, 16, 300, 20},
                        {"vertical slider", X | V, 16, 300, 14}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sb_run          t;
        wm_window*      sb = t.scrollbar(r.flags, 0, 0, r.w, r.h);
        scrollbar_data* d = sbd(sb);
        bool            v = r.flags & V;
        wm_window*      end = v ? d->arrow2 : d->arrow1;  // down or right
        wm_window*      inner = v ? d->arrow1 : d->arrow2;
        auto along = [&](wm_window* a) { return v ? std::pair<int, int>(a->y, a->ysize) : std::pair<int, int>(a->x, a->xsize); };
        int  length = v ? r.h : r.w;
        EXPECT_EQ(along(end), std::make_pair(length - r.b, r.b));
        EXPECT_EQ(along(inner), std::make_pair(length - 2 * r.b, r.b));
        EXPECT_EQ(v ? end->xsize : end->ysize, v ? r.w : r.h);
        EXPECT_EQ(d->track, length - 2 * r.b);
    }
}

// A slider too short for its arrows hides them and shows "07.Volume" as "Volume"; a long
// one keeps its arrows and the whole caption.
TEST(scrollbar_draw, short_slider_hides_arrows_and_caption_prefix) {
    auto pixels = [](const char* caption, int width) {
        sb_run     t;
        wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 0, 0, width, 24);
        scrollbar_set_name(sb, caption, t.get());
        t.redraw();
        std::vector<uint32_t> out;
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < width - 40; x++) out.push_back(screen_at(t, x, y));
        out.push_back(sbd(sb)->arrow1->visible);
        out.push_back(sbd(sb)->arrow2->visible);
        return out;
    };
    auto short_hex = pixels("07.Volume", 60), short_name = pixels("Volume", 60);
    EXPECT_EQ(short_hex, short_name);
    EXPECT_EQ(short_hex.back(), 0u);
    EXPECT_EQ(pixels(".Volume", 60), short_name);
    auto long_hex = pixels("07.Volume", 300), long_name = pixels("Volume", 300);
    EXPECT_NE(long_hex, long_name);
    EXPECT_EQ(long_hex.back(), 1u);
    EXPECT_NE(pixels("Decay", 60), pixels("cay", 60));  // hex letters without a dot stay
}

// Lengthening a short slider brings its arrows back.
TEST(scrollbar_draw, arrows_come_back) {
    sb_run     t;
    wm_window* sb = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 0, 0, 60, 24);
    EXPECT_TRUE(sbd(sb)->arrow1->flags & WIN_FLAG_HIDDEN);
    sb->xsize = 300;
    t.redraw();
    EXPECT_FALSE(sbd(sb)->arrow1->flags & WIN_FLAG_HIDDEN);
    EXPECT_TRUE(sbd(sb)->arrow2->visible);
    EXPECT_EQ(sbd(sb)->track, 260);
}

// [SECTION] Picture

namespace {

// The device screen as the windows' drawings reach it (fills and copies of the screen buffer).
std::vector<uint32_t> shot;
int                   shot_xsize = 0;

void shot_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager*) {
    for (int r = y; r < y + ysize; r++) std::fill_n(&shot[(size_t)r * shot_xsize + x], xsize, color);
}
void shot_image(int x, int y, int xsize, int ysize, int src_x, int src_y, wm_image* img, window_manager*) {
    const uint32_t* src = (const uint32_t*)img->data;
    for (int r = 0; r < ysize; r++)
        std::copy_n(&src[(size_t)(src_y + r) * img->xsize + src_x], xsize, &shot[(size_t)(y + r) * shot_xsize + x]);
}

void take_shots(window_manager* wm) {
    shot.assign((size_t)wm->screen_xsize * wm->screen_ysize, 0);
    shot_xsize = wm->screen_xsize;
    wm->device.dev_draw_frect = shot_frect;
    wm->device.dev_draw_image = shot_image;
}

// The shot as a PNG, through the shared screen-buffer writer.
bool save_shot(const char* png, window_manager* wm) {
    uint32_t* drawn = wm->screen_buffer;
    wm->screen_buffer = shot.data();
    bool ok = save_screen_png(wm, png);
    wm->screen_buffer = drawn;
    return ok;
}

}  // namespace

// Plain scrollbars and sliders at the size a user sees (the metrics of 110 ppi): a slider
// with its normal mark, a tinted one, one with the marker look, one pressed with its glow,
// one with value names, a short one without arrows and with a hex caption; then the short
// one pressed (its zoom popup) and the number entry of the first. The pictures are written
// to scrollbar_sliders.png and scrollbar_popups.png in the test's folder.
TEST(scrollbar_picture, sliders_and_popups) {
    sb_run t(false);
    window_manager* wm = t.get();
    t.panel->color = wm->color1;
    take_shots(wm);
    int S = wm->control_size, H = wm->slider_ysize, E = wm->ui_space;
    wm_window* vbar = t.scrollbar(SCROLLBAR_FLAG_VERTICAL, 640 - S - 10, 10, S, 300);
    scrollbar_set_parameters(vbar, 300, 1000, 200, 10, wm);
    wm_window* hbar = t.scrollbar(0, 10, 440, 560, S);
    scrollbar_set_parameters(hbar, 80, 100, 50, 1, wm);
    struct slider {
        const char* caption;
        int         value, max, normal, offset, hex;
        uint32_t    look;
        const char* names;
        int         width;
    };
    const slider sliders[] = {
        {"Volume", 200, 256, 128, 0, 0, 0, nullptr, 400},
        {"Panning", 96, 256, 128, -128, 0, SCROLLBAR_LOOK_TINTED, nullptr, 400},
        {"0A.Cutoff", 20000, 32768, 0, 0, 1, SCROLLBAR_LOOK_MARKER, nullptr, 400},
        {"Resonance", 300, 1000, 0, 0, 0, 0, nullptr, 400},
        {"Waveform", 2, 3, 0, 0, 0, 0, "Saw;Square;Triangle;Noise", 400},
        {"07.Volume", 100, 256, 0, 0, 1, 0, nullptr, 3 * S},
    };
    std::vector<wm_window*> s;
    int y = 10;
    for (const slider& sl : sliders) {
        wm_window* w = t.scrollbar(SCROLLBAR_FLAG_EXPANDED, 10, y, sl.width, H);
        w->color = wm->button_color;
        scrollbar_set_name(w, sl.caption, wm);
        scrollbar_set_parameters(w, sl.value, sl.max, 0, 1, wm);
        scrollbar_set_normal_value(w, sl.normal, wm);
        scrollbar_set_showing_offset(w, sl.offset, wm);
        scrollbar_set_hex_mode(w, sl.hex, wm);
        scrollbar_set_flags(w, sl.look);
        if (sl.names) scrollbar_set_values(w, sl.names, ';');
        s.push_back(w);
        y += H + E;
    }
    t.redraw();
    EXPECT_EQ(value_text(s[2]), "20000 (4e20)");
    EXPECT_EQ(value_text(s[4]), "Triangle");
    EXPECT_TRUE(sbd(s[5])->arrow1->flags & WIN_FLAG_HIDDEN);
    EXPECT_FALSE(sbd(s[0])->arrow1->flags & WIN_FLAG_HIDDEN);
    // Pressed and dragged a little: the fill turns color3 and a glow follows the pointer.
    int ry = s[3]->screen_y + H / 2;
    t.pointer(WM_EVT_MOUSE_DOWN, 150, ry);
    t.pointer(WM_EVT_MOUSE_MOVE, 160, ry);
    EXPECT_TRUE(sbd(s[3])->pressed);
    EXPECT_TRUE(save_shot("scrollbar_sliders.png", wm));
    t.pointer(WM_EVT_MOUSE_UP, 160, ry);
    // The number entry of the first slider, then the short slider held with its zoom popup.
    t.pointer(WM_EVT_MOUSE_DOWN, 100, s[0]->screen_y + 2, MOUSE_BUTTON_RIGHT);
    t.pointer(WM_EVT_MOUSE_UP, 100, s[0]->screen_y + 2, MOUSE_BUTTON_RIGHT);
    ASSERT_NE(sbd(s[0])->value_popup, nullptr);
    int sy = s[5]->screen_y + H / 2;
    t.pointer(WM_EVT_MOUSE_DOWN, 10 + S, sy);
    t.pointer(WM_EVT_MOUSE_MOVE, 10 + S + 4, sy);
    wm_window* zoom = sbd(s[5])->zoom_popup;
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->screen_x, 0);  // centred on the slider, kept on the screen
    EXPECT_EQ(zoom->screen_y, s[5]->screen_y + (H - 2 * S) / 2);
    EXPECT_TRUE(save_shot("scrollbar_popups.png", wm));
    t.pointer(WM_EVT_MOUSE_UP, 10 + S + 4, sy);
}
