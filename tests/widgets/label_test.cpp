// tests/widgets/label_test.cpp: the plain windows on the windowless device: the label's text
// place and colour, its hand-back of the focus after a press (never to a window that took
// over a removed one's record), the desktop's size and the events it absorbs, and the line
// every widget of this family logs for an event to a window without data.
#include <algorithm>

#include "widgets/divider.h"
#include "widgets/label.h"
#include "widgets/resizer.h"
#include "widgets/widget_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/label_log.txt"));

constexpr uint32_t PANEL = 0x305070;
constexpr uint32_t LABEL = 0xE0A000;

}  // namespace

// [SECTION] Label

// The text starts at the top with LABEL_FLAG_TOP (also when BOTTOM is set too), ends at the
// bottom with BOTTOM, else is centred; it is drawn at x 0, in the mix of the accent and the
// parent's colour, or in the label's own colour with LABEL_FLAG_OWN_COLOR, on the parent's
// colour.
TEST(label_handler, text_place_and_colour) {
    struct row {
        const char* name;
        uint32_t    flags;
        int         place;  // 0 top, 1 centre, 2 bottom
    } rows[] = {
        {"centred", 0, 1},
        {"top", LABEL_FLAG_TOP, 0},
        {"bottom", LABEL_FLAG_BOTTOM, 2},
        {"top and bottom: top", LABEL_FLAG_TOP | LABEL_FLAG_BOTTOM, 0},
        {"own colour, bottom", LABEL_FLAG_OWN_COLOR | LABEL_FLAG_BOTTOM, 2},
    };
    const char* text = "Ab\nyj";  // two lines: descenders reach the last row of the text
    int         ink_top = -1;     // blank rows above the ink, measured on the first row
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* panel = r.add("panel", 8, 8, 110, 100, PANEL, null_handler);
        wm_window* label = r.add(text, 4, 4, 100, 80, LABEL, label_handler, panel);
        label_set_flags(label, w.flags);
        EXPECT_EQ(label_get_flags(label), w.flags);
        r.draw();

        uint32_t ink = w.flags & LABEL_FLAG_OWN_COLOR ? LABEL : widget_mix(ACCENT, PANEL, 128);
        uint32_t other = w.flags & LABEL_FLAG_OWN_COLOR ? widget_mix(ACCENT, PANEL, 128) : LABEL;
        EXPECT_EQ(r.px(label, label->xsize - 1, 0), PANEL);
        EXPECT_EQ(r.rows_of(label, other).first, -1);
        auto [first, last] = r.rows_of(label, ink);
        ASSERT_GE(first, 0);
        int h = font_string_height(text, label->font, r.get());
        int y = w.place == 0 ? 0 : w.place == 1 ? (label->ysize - h) / 2 : label->ysize - h;
        if (ink_top < 0) ink_top = first - y;  // the glyphs' blank top rows, the same in every row
        EXPECT_EQ(first, y + ink_top);
        EXPECT_LE(last, y + h - 1);
        EXPECT_GE(last, y + h - 3);
        int left = label->xsize;
        for (int yy = 0; yy < label->ysize; yy++)
            for (int x = 0; x < label->xsize; x++)
                if (r.px(label, x, yy) == ink && x < left) left = x;
        EXPECT_LE(left, 1);
    }
}

// A press moves the focus onto the label; the release of any button gives it back.
TEST(label_handler, release_gives_the_focus_back) {
    for (int button : {MOUSE_BUTTON_LEFT, MOUSE_BUTTON_RIGHT}) {
        SCOPED_TRACE(button);
        widget_run r;
        wm_window* owner = r.add("owner", 0, 0, 20, 20, PANEL, log_handler);
        wm_window* label = r.add("L", 40, 40, 40, 20, PANEL, label_handler);
        set_focus_window(owner, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, 50, 50, button);
        EXPECT_EQ(r->focus_window, label);
        r.pointer(WM_EVT_MOUSE_UP, 50, 50, button);
        EXPECT_EQ(r->focus_window, owner);
    }
}

// The window that had the focus was removed during the press and a new window took over its
// record: the new window is another window, and gets no focus it never had.
TEST(label_handler, focus_never_goes_to_a_window_that_reused_the_record) {
    widget_run r;
    wm_window* owner = r.add("owner", 0, 0, 20, 20, PANEL, log_handler);
    r.add("L", 40, 40, 40, 20, PANEL, label_handler);
    set_focus_window(owner, r.get());
    r.pointer(WM_EVT_MOUSE_DOWN, 50, 50);
    remove_window(owner, r.get());
    wm_window* newcomer = r.add("newcomer", 0, 0, 20, 20, PANEL, log_handler);
    ASSERT_EQ(newcomer, owner);  // the same record
    r.pointer(WM_EVT_MOUSE_UP, 50, 50);
    EXPECT_EQ(r->focus_window, nullptr);
}

TEST(label_flags, other_windows_give_zero_and_keep_their_data) {
    widget_run r;
    wm_window* divider = r.add("D", 0, 0, 10, 10, PANEL, divider_handler);
    uint32_t   before = divider_get_flags(divider);
    label_set_flags(divider, LABEL_FLAG_OWN_COLOR | LABEL_FLAG_BOTTOM);
    EXPECT_EQ(divider_get_flags(divider), before);
    EXPECT_EQ(label_get_flags(divider), 0u);
    EXPECT_EQ(label_get_flags(nullptr), 0u);
    label_set_flags(nullptr, 1);
}

// [SECTION] Desktop

// The desktop takes the whole screen at its creation and at each screen resize, and writes
// the size into the record; the resize goes on to the windows after it.
TEST(desktop_handler, follows_the_screen_size) {
    widget_run r;
    wm_window* desk = r.add("desk", 5, 6, 10, 10, PANEL, desktop_handler);
    EXPECT_EQ(desk->x, 0);
    EXPECT_EQ(desk->y, 0);
    EXPECT_EQ(desk->xsize, 128);
    EXPECT_EQ(desk->ysize, 128);
    EXPECT_EQ(r->desktop_xsize, 128);
    EXPECT_EQ(r->desktop_ysize, 128);

    r.add("after", 0, 0, 10, 10, PANEL, log_handler);
    take_log();
    r.resize_screen(200, 150);
    send_simple_event(r.root, WM_EVT_SCREEN_RESIZE, r.get());
    dispatch_all(r.get());
    EXPECT_EQ(desk->xsize, 200);
    EXPECT_EQ(desk->ysize, 150);
    EXPECT_EQ(r->desktop_xsize, 200);
    EXPECT_EQ(r->desktop_ysize, 150);
    auto log = take_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "RESIZE after"), log.end());
}

// Pointer and finger events end at the desktop; keys pass on to the fallback window.
TEST(desktop_handler, absorbs_pointer_and_touch_events) {
    struct row {
        int  type;
        bool absorbed;
    } rows[] = {
        {WM_EVT_MOUSE_DOWN, true},   {WM_EVT_MOUSE_UP, true},  {WM_EVT_MOUSE_MOVE, true},
        {WM_EVT_TOUCH_BEGIN, true},  {WM_EVT_TOUCH_END, true}, {WM_EVT_TOUCH_MOVE, true},
        {WM_EVT_KEY_DOWN, false},    {WM_EVT_KEY_UP, false},
    };
    widget_run r;
    wm_window* desk = r.add("desk", 0, 0, 0, 0, PANEL, desktop_handler);
    r->fallback_window = r.add("fallback", 0, 0, 0, 0, PANEL, log_handler);
    for (const row& w : rows) {
        SCOPED_TRACE(w.type);
        take_log();
        send_event(desk, w.type, 0, 3, 3, MOUSE_BUTTON_LEFT, 1, 1024, r.get());
        dispatch_all(r.get());
        EXPECT_EQ(take_log().empty(), w.absorbed);
    }
}

// [SECTION] Missing data

// A window whose data is missing (its handler set after creation) gets the log line and
// the answer 0 from each of these handlers, for any event.
TEST(widget_no_data, logs_the_window_and_passes_the_event_on) {
    struct row {
        const char* name;
        wm_handler  handler;
    } rows[] = {
        {"label", label_handler},
        {"divider", divider_handler},
        {"resizer", resizer_handler},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* win = r.add(w.name, 0, 0, 30, 30, PANEL, null_handler);
        win->handler = w.handler;
        std::string line = std::string("ERROR: Event to window (") + w.name + ") without data\n";
        int         before = test_count_of(test_log_text(), line);
        for (int type : {WM_EVT_DRAW, WM_EVT_MOUSE_DOWN, WM_EVT_FOCUS}) {
            wm_event e = {};
            e.type = (uint16_t)type;
            e.window = win;
            e.key = MOUSE_BUTTON_LEFT;
            EXPECT_EQ(w.handler(&e, r.get()), 0);
        }
        EXPECT_EQ(test_count_of(test_log_text(), line), before + 3);
    }
}
