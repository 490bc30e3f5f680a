// tests/widgets/divider_test.cpp: the divider on the windowless device, driven by pointer
// events through the queue: its options, moves and resizes with the value they set, marker
// drags and the marker's place (ranges as wide as i32), pushing and attached dividers, the
// focus hand-back, action handlers that remove the divider, the clock, and a picture of the
// widgets of this family (widgets.ppm in the test's folder).
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/ktime.h"
#include "widgets/divider.h"
#include "widgets/resizer.h"
#include "widgets/text.h"
#include "widgets/widget_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/divider_log.txt"));

constexpr uint32_t DIV = 0x506070;
constexpr uint32_t PANEL = 0x283848;
constexpr int      WIDE_MIN = INT32_MIN + 1;
constexpr int      WIDE_MAX = INT32_MAX;

// A divider made as its owners make one: options, new_window, then the setters.
wm_window* make_divider(widget_run& r, int x, int y, int xsize, int ysize, uint8_t misc, int min,
                        int max, wm_window* parent = nullptr) {
    r->opt_divider_min = min;
    r->opt_divider_max = max;
    r->opt_misc_flags = misc;
    return r.add("D", x, y, xsize, ysize, DIV, divider_handler, parent);
}

struct offset {
    int dx, dy;
};

}  // namespace

// [SECTION] Creation

// The divider takes its range and its two bits of opt_misc_flags and clears them; the text
// field's read-only bit stays for the next text field. It starts pushing along both axes.
TEST(divider_handler, takes_its_options_and_leaves_the_others) {
    widget_run r;
    wm_window* d = make_divider(r, 0, 0, 10, 60, MISC_OPT_DIVIDER_VERTICAL | MISC_OPT_DIVIDER_CLOCK |
                                                     MISC_OPT_TEXT_READONLY, -5, 7);
    EXPECT_EQ(r->opt_divider_min, 0);
    EXPECT_EQ(r->opt_divider_max, 0);
    EXPECT_EQ(r->opt_misc_flags, MISC_OPT_TEXT_READONLY);
    const divider_data* dd = (const divider_data*)d->data;
    EXPECT_EQ(dd->win, d);
    EXPECT_EQ(dd->min, -5);
    EXPECT_EQ(dd->max, 7);
    EXPECT_EQ(dd->state, 0x4u | 0x8u);
    EXPECT_EQ(dd->normal_color, DIV);
    EXPECT_EQ(divider_get_flags(d), (uint32_t)(DIVIDER_FLAG_PUSH_X | DIVIDER_FLAG_PUSH_Y));

    wm_window* next = r.add("next", 0, 0, 10, 10, DIV, divider_handler);
    const divider_data* nd = (const divider_data*)next->data;
    EXPECT_EQ(nd->state, 0u);
    EXPECT_EQ(nd->min, 0);
    EXPECT_EQ(nd->max, 0);
}

// Values are clamped to the range, also a reversed one and one as wide as i32; windows of
// another kind are left alone by every setter and read as 0.
TEST(divider_set_value, clamps_to_the_range) {
    struct row {
        int min, max, value, want;
    } rows[] = {
        {0, 100, 50, 50},        {0, 100, -1, 0},          {0, 100, 101, 100},
        {100, 0, 30, 30},        {100, 0, 130, 100},       {100, 0, -3, 0},
        {7, 7, 9, 7},            {WIDE_MIN, WIDE_MAX, INT32_MIN, WIDE_MIN},
        {WIDE_MIN, WIDE_MAX, INT32_MAX, INT32_MAX},
    };
    widget_run r;
    wm_window* d = make_divider(r, 0, 0, 10, 60, 0, 0, 0);
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.min) + ".." + std::to_string(w.max) + " " + std::to_string(w.value));
        divider_set_range(d, w.min, w.max);
        divider_set_value(d, w.value);
        EXPECT_EQ(divider_get_value(d), w.want);
    }

    wm_window* label = r.add("L", 0, 0, 10, 10, DIV, label_handler);
    label_set_flags(label, LABEL_FLAG_TOP);
    divider_set_range(label, 5, 9);
    divider_set_value(label, 7);
    divider_set_flags(label, 0xFF);
    divider_set_pushed_window(label, d);
    divider_set_attached_window(label, d, 0);
    divider_push_window(label, r.get());
    EXPECT_EQ(label_get_flags(label), LABEL_FLAG_TOP);
    EXPECT_EQ(divider_get_value(label), 0);
    EXPECT_EQ(divider_get_flags(label), 0u);
    EXPECT_EQ(divider_get_value(nullptr), 0);
    EXPECT_EQ(divider_get_flags(nullptr), 0u);
    divider_set_attached_window(d, label, 2);  // no such slot
    divider_set_attached_window(d, label, -1);
    EXPECT_EQ(((const divider_data*)d->data)->attached[0], nullptr);
    EXPECT_EQ(((const divider_data*)d->data)->attached[1], nullptr);
}

// [SECTION] Moving

// A 8 x 60 divider at (40, 20), pressed at its point (4, 40), moved to half the offset and
// then to the whole: positions and values follow the press, not the previous move.
TEST(divider_drag, moves_resizes_and_sets_the_value) {
    struct row {
        const char* name;
        uint8_t     misc;
        uint32_t    flags;
        int         min, max, value;
        bool        handler;
        int         button, dx, dy;
        geometry    want;
        int         want_value, want_calls;
    } rows[] = {
        {"plain: both ways", 0, 0, 0, 0, 0, true, MOUSE_BUTTON_LEFT, 10, -5, {50, 15, 8, 60}, 0, 2},
        {"vertical: value + dy", MISC_OPT_DIVIDER_VERTICAL, 0, 0, 100, 50, true, MOUSE_BUTTON_LEFT, 3, 12,
         {43, 32, 8, 60}, 62, 2},
        {"vertical: clamped", MISC_OPT_DIVIDER_VERTICAL, 0, 0, 100, 95, true, MOUSE_BUTTON_LEFT, 0, 12,
         {40, 32, 8, 60}, 100, 2},
        {"horizontal keeps its value", 0, 0, 0, 100, 50, true, MOUSE_BUTTON_LEFT, 0, 12, {40, 32, 8, 60}, 50, 2},
        {"no handler: value stays", MISC_OPT_DIVIDER_VERTICAL, 0, 0, 100, 50, false, MOUSE_BUTTON_LEFT, 0, 12,
         {40, 32, 8, 60}, 50, 0},
        {"empty range: value stays", MISC_OPT_DIVIDER_VERTICAL, 0, 7, 7, 7, true, MOUSE_BUTTON_LEFT, 0, 12,
         {40, 32, 8, 60}, 7, 2},
        {"slider: a move keeps the value", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 0, 100, 0, true,
         MOUSE_BUTTON_LEFT, 0, 12, {40, 32, 8, 60}, 0, 0},
        {"wide range: no wrap past the top", MISC_OPT_DIVIDER_VERTICAL, 0, WIDE_MIN, WIDE_MAX, WIDE_MAX - 5,
         true, MOUSE_BUTTON_LEFT, 0, 12, {40, 32, 8, 60}, WIDE_MAX, 2},
        {"wide range: no wrap past the bottom", MISC_OPT_DIVIDER_VERTICAL, 0, WIDE_MIN, WIDE_MAX, WIDE_MIN + 5,
         true, MOUSE_BUTTON_LEFT, 0, -12, {40, 8, 8, 60}, WIDE_MIN, 2},
        {"resize x: left narrows, x stays", 0, DIVIDER_FLAG_RESIZE_X, 0, 0, 0, true, MOUSE_BUTTON_LEFT, -5, 0,
         {40, 20, 3, 60}, 0, 2},
        {"resize x: never below 0", 0, DIVIDER_FLAG_RESIZE_X, 0, 0, 0, true, MOUSE_BUTTON_LEFT, -20, 0,
         {40, 20, 0, 60}, 0, 2},
        {"resize y: down grows, y stays", 0, DIVIDER_FLAG_RESIZE_Y, 0, 0, 0, true, MOUSE_BUTTON_LEFT, 6, 10,
         {46, 20, 8, 70}, 0, 2},
        {"right button: nothing", MISC_OPT_DIVIDER_VERTICAL, 0, 0, 100, 50, true, MOUSE_BUTTON_RIGHT, 10, 12,
         {40, 20, 8, 60}, 50, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* d = make_divider(r, 40, 20, 8, 60, w.misc, w.min, w.max);
        divider_set_flags(d, w.flags);
        divider_set_value(d, w.value);
        int calls = 0;
        if (w.handler) set_action_handler(d, count_action, &calls, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, 44, 60, w.button);
        r.pointer(WM_EVT_MOUSE_MOVE, 44 + w.dx / 2, 60 + w.dy / 2, w.button);
        r.pointer(WM_EVT_MOUSE_MOVE, 44 + w.dx, 60 + w.dy, w.button);
        r.pointer(WM_EVT_MOUSE_UP, 44 + w.dx, 60 + w.dy, w.button);
        EXPECT_EQ(geometry_of(d), w.want);
        EXPECT_EQ(divider_get_value(d), w.want_value);
        EXPECT_EQ(calls, w.want_calls);
    }
}

// [SECTION] Value marker

// A vertical slider 10 x 118 at (40, 4) with a travel of 100 rows (118 - the 18 of
// control_size), pressed 5 rows into its marker: the value moves by dy x range / travel from
// the value at the press, in 64 bits, clamped; the divider itself stays.
TEST(divider_drag, marker_sets_the_value_by_the_range) {
    struct row {
        const char* name;
        int         min, max, value, marker_y;
        bool        handler;
        int         dy, want;
    } rows[] = {
        {"range = travel: + dy", 0, 100, 50, 50, true, 20, 70},
        {"range x 10", 0, 1000, 500, 50, true, 10, 600},
        {"range / 10, rounded to zero", 0, 10, 5, 50, true, 25, 7},
        {"reversed range", 100, 0, 30, 70, true, 10, 20},
        {"wide range from the middle", WIDE_MIN, WIDE_MAX, 0, 50, true, 10, 429496729},
        {"wide range from the top", WIDE_MIN, WIDE_MAX, WIDE_MAX, 100, true, -10, WIDE_MAX - 429496729},
        {"0..i32 max", 0, INT32_MAX, 1 << 30, 50, true, 10, (1 << 30) + 214748364},
        {"wide range clamped up", WIDE_MIN, WIDE_MAX, 0, 50, true, 60, WIDE_MAX},
        {"wide range clamped down", WIDE_MIN, WIDE_MAX, 0, 50, true, -60, WIDE_MIN},
        {"no handler: value stays", 0, 100, 50, 50, false, 20, 50},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* d = make_divider(r, 40, 4, 10, 118, MISC_OPT_DIVIDER_VERTICAL, w.min, w.max);
        divider_set_flags(d, DIVIDER_FLAG_SLIDER);
        divider_set_value(d, w.value);
        int calls = 0;
        if (w.handler) set_action_handler(d, count_action, &calls, r.get());
        int y = 4 + w.marker_y + 5;
        r.pointer(WM_EVT_MOUSE_DOWN, 45, y);
        // While its marker is dragged the arrows turn to the text colour, on their band.
        auto [first, last] = r.rows_of(d, TEXT);
        EXPECT_GE(first, w.marker_y);
        EXPECT_LT(last, w.marker_y + 18);
        EXPECT_EQ(r.px(d, 1, w.marker_y), wm_blend(TEXT, widget_mix(DIV, TEXT, 216), 32));
        r.pointer(WM_EVT_MOUSE_MOVE, 45, y + w.dy);
        r.pointer(WM_EVT_MOUSE_UP, 45, y + w.dy);
        EXPECT_EQ(divider_get_value(d), w.want);
        EXPECT_EQ(geometry_of(d), (geometry{40, 4, 10, 118}));
        EXPECT_EQ(calls, w.handler ? 1 : 0);
        EXPECT_EQ(d->color, DIV);
    }
}

// The marker (the arrows in the accent colour) sits at (height - control_size) x (value -
// min) / (max - min) when the range is not empty, the divider vertical and at least two
// control sizes high, and it is a slider or being dragged.
TEST(divider_handler, marker_place_and_when_it_shows) {
    struct row {
        const char* name;
        uint8_t     misc;
        uint32_t    flags;
        int         ysize, min, max, value;
        bool        pressed;
        int         marker_y;  // -1: no marker
    } rows[] = {
        {"bottom", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, 0, 100, 100, false, 100},
        {"top", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, 0, 100, 0, false, 0},
        {"reversed", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, 100, 0, 30, false, 70},
        {"wide: middle", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, WIDE_MIN, WIDE_MAX, 0, false, 50},
        {"wide: top", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, WIDE_MIN, WIDE_MAX, WIDE_MIN, false, 0},
        {"wide: bottom", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, WIDE_MIN, WIDE_MAX, WIDE_MAX, false,
         100},
        {"wide: three quarters", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, WIDE_MIN, WIDE_MAX, 1 << 30,
         false, 75},
        {"0..i32 max: middle", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, 0, INT32_MAX, 1 << 30, false, 50},
        {"no slider, dragged", MISC_OPT_DIVIDER_VERTICAL, 0, 118, 0, 100, 20, true, 20},
        {"no slider, at rest", MISC_OPT_DIVIDER_VERTICAL, 0, 118, 0, 100, 20, false, -1},
        {"empty range", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 118, 5, 5, 5, true, -1},
        {"not vertical", 0, DIVIDER_FLAG_SLIDER, 118, 0, 100, 20, true, -1},
        {"shorter than two control sizes", MISC_OPT_DIVIDER_VERTICAL, DIVIDER_FLAG_SLIDER, 35, 0, 100, 20, true,
         -1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* d = make_divider(r, 40, 4, 10, w.ysize, w.misc, w.min, w.max);
        divider_set_flags(d, w.flags);
        divider_set_value(d, w.value);
        if (w.pressed) r.pointer(WM_EVT_MOUSE_DOWN, 45, 4 + w.ysize - 1);  // below any marker
        r.draw();
        auto [first, last] = r.rows_of(d, ACCENT);
        if (w.marker_y < 0) {
            EXPECT_EQ(first, -1);
            continue;
        }
        EXPECT_GE(first, w.marker_y);
        EXPECT_LT(last, w.marker_y + 18);
        EXPECT_LE(first, w.marker_y + 9);  // the arrows stand around the marker's middle row
        EXPECT_GE(last, w.marker_y + 9);
    }
}

// [SECTION] Pushing and attached dividers

// A 10 x 20 divider at (40, 40), pressed at (45, 50) and moved by each offset in turn; the
// pushed window keeps to the side it lay on at the press, even once the divider crossed it.
TEST(divider_push_window, keeps_the_side_of_the_press) {
    struct row {
        const char*           name;
        uint32_t              flags;
        geometry              pushed;
        std::vector<offset>   moves;
        int                   want_x, want_y;
    } rows[] = {
        {"right: pushed right", DIVIDER_FLAG_PUSH_X, {60, 40, 20, 20}, {{15, 0}}, 65, 40},
        {"right: never to the left side", DIVIDER_FLAG_PUSH_X, {60, 40, 20, 20}, {{15, 0}, {-30, 0}, {40, 0}}, 90, 40},
        {"left: pushed left", DIVIDER_FLAG_PUSH_X, {10, 40, 20, 20}, {{-15, 0}}, 5, 40},
        {"left: a move away leaves it", DIVIDER_FLAG_PUSH_X, {10, 40, 20, 20}, {{25, 0}}, 10, 40},
        {"the same x counts as right", DIVIDER_FLAG_PUSH_X, {40, 80, 20, 20}, {{5, 0}}, 55, 80},
        {"below: pushed down", DIVIDER_FLAG_PUSH_Y, {40, 70, 10, 20}, {{0, 15}}, 40, 75},
        {"above: pushed up", DIVIDER_FLAG_PUSH_Y, {40, 0, 10, 20}, {{0, -25}}, 40, -5},
        {"no push flags", 0, {60, 40, 20, 20}, {{15, 0}}, 60, 40},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* d = make_divider(r, 40, 40, 10, 20, 0, 0, 0);
        wm_window* p = r.add("P", w.pushed.x, w.pushed.y, w.pushed.xsize, w.pushed.ysize, PANEL, null_handler);
        divider_set_flags(d, w.flags);
        divider_set_pushed_window(d, p);
        r.pointer(WM_EVT_MOUSE_DOWN, 45, 50);
        for (const offset& m : w.moves) r.pointer(WM_EVT_MOUSE_MOVE, 45 + m.dx, 50 + m.dy);
        r.pointer(WM_EVT_MOUSE_UP, 45, 50);
        EXPECT_EQ(p->x, w.want_x);
        EXPECT_EQ(p->y, w.want_y);
    }
}

// The attached windows move by the divider's offset from where they stood at the press, and
// an attached divider pushes its own pushed window (on the side noted at the press).
TEST(divider_set_attached_window, attached_windows_move_along_and_push) {
    widget_run r;
    wm_window* d = make_divider(r, 20, 10, 6, 40, 0, 0, 0);
    wm_window* a = make_divider(r, 60, 10, 6, 40, 0, 0, 0);
    wm_window* pa = r.add("PA", 70, 10, 10, 40, PANEL, null_handler);
    wm_window* b = r.add("B", 100, 60, 6, 6, PANEL, null_handler);
    divider_set_flags(d, 0);
    divider_set_flags(a, DIVIDER_FLAG_PUSH_X);
    divider_set_pushed_window(a, pa);
    divider_set_attached_window(d, a, 0);
    divider_set_attached_window(d, b, 1);
    r.pointer(WM_EVT_MOUSE_DOWN, 22, 20);
    r.pointer(WM_EVT_MOUSE_MOVE, 30, 22);
    r.pointer(WM_EVT_MOUSE_MOVE, 34, 23);
    r.pointer(WM_EVT_MOUSE_UP, 34, 23);
    EXPECT_EQ(geometry_of(d), (geometry{32, 13, 6, 40}));
    EXPECT_EQ(geometry_of(a), (geometry{72, 13, 6, 40}));
    EXPECT_EQ(geometry_of(b), (geometry{112, 63, 6, 6}));
    EXPECT_EQ(geometry_of(pa), (geometry{78, 10, 10, 40}));
    EXPECT_EQ(d->screen_x, 32);  // laid out again after the move
}

// [SECTION] Focus and removal

// The press takes the focus and lights the divider; a right-button release changes nothing;
// the left release gives the focus back and the colour returns. A focus loss during a drag
// ends it: later moves do nothing.
TEST(divider_handler, press_release_and_focus_loss) {
    widget_run r;
    wm_window* owner = r.add("owner", 0, 0, 20, 20, PANEL, log_handler);
    wm_window* d = make_divider(r, 40, 20, 8, 60, 0, 0, 0);
    set_focus_window(owner, r.get());
    r.pointer(WM_EVT_MOUSE_DOWN, 44, 30);
    EXPECT_EQ(r->focus_window, d);
    EXPECT_EQ(d->color, widget_mix(DIV, TEXT, 216));
    EXPECT_EQ(r.px(d, 0, 0), widget_mix(TEXT, d->color, 32));  // edge line on the lit colour
    r.pointer(WM_EVT_MOUSE_UP, 44, 30, MOUSE_BUTTON_RIGHT);
    r.pointer(WM_EVT_MOUSE_MOVE, 46, 30);
    EXPECT_EQ(d->x, 42);
    r.pointer(WM_EVT_MOUSE_UP, 46, 30);
    EXPECT_EQ(r->focus_window, owner);
    EXPECT_EQ(d->color, DIV);

    r.pointer(WM_EVT_MOUSE_DOWN, 44, 30);
    set_focus_window(owner, r.get());
    EXPECT_EQ(d->color, DIV);
    EXPECT_EQ(r.px(d, 0, 0), widget_mix(TEXT, DIV, 32));
    send_event(d, WM_EVT_MOUSE_MOVE, 0, 60, 30, MOUSE_BUTTON_LEFT, 0, 1024, r.get());
    dispatch_all(r.get());
    EXPECT_EQ(d->x, 42);
}

// Owners rebuild their panels from actions: a handler that removes the divider, or its
// parent, while the divider is dragged, or the focus handler of the window the release
// gives the focus back to, leaves no use of the freed data (checked under ASan).
TEST(divider_handler, survives_its_removal_by_a_handler) {
    struct row {
        const char* name;
        bool        marker;
        bool        parent;
        bool        by_focus;
    } rows[] = {
        {"move: removes itself", false, false, false},
        {"move: removes its parent", false, true, false},
        {"marker: removes itself", true, false, false},
        {"marker: removes its parent", true, true, false},
        {"release: the focus handler removes it", false, false, true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* owner = r.add("owner", 0, 0, 20, 20, PANEL, log_handler);
        wm_window* panel = r.add("panel", 30, 0, 60, 128, PANEL, null_handler);
        wm_window* d = make_divider(r, 10, 4, 10, 118, MISC_OPT_DIVIDER_VERTICAL, 0, 100, panel);
        divider_set_flags(d, w.marker ? (uint32_t)DIVIDER_FLAG_SLIDER : 0u);
        arm_removal(d, w.parent ? panel : d, owner, w.by_focus, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, 45, 4 + 5);  // on the marker at value 0
        r.pointer(WM_EVT_MOUSE_MOVE, 45, 4 + 9);
        r.pointer(WM_EVT_MOUSE_MOVE, 45, 4 + 12);
        r.pointer(WM_EVT_MOUSE_UP, 45, 4 + 12);
        EXPECT_TRUE(is_window_removed(removal_victim));
        EXPECT_TRUE(is_window_removed(d));
        data_of(owner)->hook = nullptr;
    }
}

// [SECTION] Clock

// A clock divider redrawn at 09:05 shows "09:05", with both leading zeros, at x 2, centred,
// in the accent mixed into its colour. The local time is made 09:05 through TZ.
TEST(divider_handler, clock_shows_hours_and_minutes_with_leading_zeros) {
    while (time(nullptr) % 60 > 55) ktime_sleep(500);  // keep clear of a minute change
    time_t now = time(nullptr);
    long utc_minutes = (long)(now / 60 % 1440), offset = ((utc_minutes - (9 * 60 + 5)) % 1440 + 1440) % 1440;
    char tz[32];
    snprintf(tz, sizeof(tz), "TST+%02ld:%02ld", offset / 60, offset % 60);  // local = UTC - offset
    const char* old_tz = getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    setenv("TZ", tz, 1);
    tzset();
    ASSERT_EQ(ktime_hours(), 9);
    ASSERT_EQ(ktime_minutes(), 5);

    widget_run r;
    wm_window* d = make_divider(r, 4, 50, 110, 24, MISC_OPT_DIVIDER_CLOCK, 0, 0);
    r.draw();
    uint32_t    ink = widget_mix(ACCENT, DIV, 126);
    std::string clock = r.mask(d, ink);
    // The same text drawn by hand into the same window, for comparison; "9:05" must differ.
    auto text_mask = [&](const char* text) {
        wbd_lock(d);
        draw_frect(0, 0, d->xsize, d->ysize, DIV, r.get());
        r->draw_color = ink;
        draw_string(text, 2, (d->ysize - string_height(text, r.get())) / 2, r.get());
        wbd_draw(r.get());
        wbd_unlock(r.get());
        return r.mask(d, ink);
    };
    EXPECT_NE(clock.find('#'), std::string::npos);
    EXPECT_EQ(clock, text_mask("09:05"));
    EXPECT_NE(clock, text_mask("9:05"));

    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// [SECTION] Picture

// A panel of the family at a desktop's size: a label, a vertical slider with its marker at a
// quarter, a clock and a resizer; written to widgets.ppm for a look. Nothing is drawn
// outside a widget's own window.
TEST(widgets_picture, each_draws_inside_its_window) {
    widget_run r(240, 160);
    r->control_size = 24;
    wm_window* panel = r.add("panel", 0, 0, 240, 160, PANEL, null_handler);
    wm_window* label = r.add("Sample rate", 8, 8, 120, 20, PANEL, label_handler, panel);
    wm_window* slider = make_divider(r, 150, 8, 14, 140, MISC_OPT_DIVIDER_VERTICAL, 0, 400, panel);
    divider_set_flags(slider, DIVIDER_FLAG_SLIDER);
    divider_set_value(slider, 100);
    wm_window* clock = make_divider(r, 8, 60, 120, 22, MISC_OPT_DIVIDER_CLOCK, 0, 0, panel);
    wm_window* resizer = r.add("resizer", 200, 120, 24, 24, 0x405468, resizer_handler, panel);
    r.draw();
    r.write_ppm("widgets.ppm");
    for (int y = 0; y < 160; y++)
        for (int x = 0; x < 240; x++) {
            bool inside = false;
            for (const wm_window* w : {label, slider, clock, resizer})
                inside |= x >= w->screen_x && x < w->screen_x + w->xsize && y >= w->screen_y &&
                          y < w->screen_y + w->ysize;
            if (!inside) {
                ASSERT_EQ(r.at(x, y), PANEL) << x << "," << y;
            }
        }
    auto [first, last] = r.rows_of(slider, ACCENT);
    EXPECT_GE(first, (140 - 24) / 4);
    EXPECT_LT(last, (140 - 24) / 4 + 24);
    EXPECT_NE(r.rows_of(resizer, ACCENT).first, -1);

    // The slider lit while its marker is held (widgets_pressed.ppm).
    r.pointer(WM_EVT_MOUSE_DOWN, 157, 8 + 29 + 4);
    r.write_ppm("widgets_pressed.ppm");
    EXPECT_EQ(r.px(slider, 0, 0), widget_mix(TEXT, widget_mix(DIV, TEXT, 216), 32));
}
