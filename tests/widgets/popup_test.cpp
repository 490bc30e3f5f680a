// tests/widgets/popup_test.cpp: the popup menu on the windowless device: the items text cut
// into items and laid out in columns (tables), placement at the screen's edges, the 8-column
// limit with 128 items and texts past 32767 bytes, drawing, keys and the pointer driven
// through its nested loop, and the callers' frames and windows when the loop ends early or
// windows go away meanwhile (nested menus, an exit request while two loops run).
// A picture of a menu at the size a user sees: popup.ppm in the test's folder.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/ktime.h"
#include "widgets/dialog.h"
#include "widgets/modal_script.h"
#include "widgets/popup.h"
#include "widgets/widget_support.h"
#include "wm/wm_device.h"

// The callers' locals a left-over menu could write into live on ASan's fake stack: a write
// after the call has returned is reported.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/popup_log.txt"));

constexpr uint32_t MENU = 0x303848;
constexpr int      IH = 10;  // list_item_ysize of the fixed metrics
constexpr int      CW = 8;   // advance of the monospace font
constexpr int      S = 18;   // scrollbar_size of widget_run

// [SECTION] Fixture

// A 128 x 128 root with fixed metrics: rows of 10 pixels, the 8 x 8 monospace font, frame
// ticks every millisecond so scripts run fast.
struct menu_run : widget_run {
    uint8_t done = 0;
    int32_t result = -1;

    explicit menu_run(int sx = 128, int sy = 128, bool fixed = true) : widget_run(sx, sy) {
        if (fixed) {
            wm->list_item_ysize = IH;
            wm->default_font = 0;
        }
        wm->max_fps = 1000;
        wm_frame_timing_start(get());
    }
    // A menu window made as popup_menu_with_selection makes it, without running its loop.
    wm_window* make(const char* name, const char* items, int x = 0, int y = 0) {
        wm->opt_popup_text = items;
        wm->opt_popup_done = &done;
        wm->opt_popup_result = &result;
        wm_window* m = new_window(name, x, y, 1, 1, MENU, root, popup_menu_handler, get());
        show_window(m);
        recalc_regions(get());
        return m;
    }
    wm_window* menu() { return find_window_by_handler(root, popup_menu_handler); }
};

popup_menu_data* data_of_menu(wm_window* m) { return (popup_menu_data*)m->data; }

std::vector<std::string> items_of(wm_window* m) {
    std::vector<std::string> out;
    popup_menu_data*         d = data_of_menu(m);
    for (int i = 0; i < d->count; i++) out.push_back(d->text + d->offsets[i]);
    return out;
}

// [SECTION] Events sent from scripts

void key(window_manager* wm, int k, wm_window* to = nullptr) { send_event(to, WM_EVT_KEY_DOWN, 0, 0, 0, k, 0, 0, wm); }
void ptr(window_manager* wm, int type, int x, int y, int button = MOUSE_BUTTON_LEFT) {
    send_event(nullptr, type, 0, x, y, button, 0, 1024, wm);
}

// [SECTION] Windows that open menus from their handlers

struct opener_data {
    const char* items;
};

struct outcome {
    const char* name;
    int         chosen;  // -100: the opener was gone when the menu returned
};
std::vector<outcome> outcomes;

// Opens its menu on "m", as a widget does: its window and id kept in locals, its data
// touched again only when it is still the same window.
int opener_handler(wm_event* e, window_manager* wm) {
    if (e->type == WM_EVT_GET_DATA_SIZE) return sizeof(opener_data);
    wm_window*   win = e->window;
    opener_data* d = (opener_data*)win->data;
    if (!d || e->type != WM_EVT_KEY_DOWN || e->key != 'm') return e->type == WM_EVT_FOCUS;
    uint16_t    id = win->id;
    const char* name = win->name;
    int         chosen = popup_menu(nullptr, d->items, 0, 0, MENU, wm);
    outcomes.push_back({name, is_same_window(win, id) ? chosen : -100});
    return 1;
}

wm_window* opener(menu_run& r, const char* name, const char* items, int x) {
    wm_window* w = r.add(name, x, 100, 20, 20, 0x405060, opener_handler);
    ((opener_data*)w->data)->items = items;
    return w;
}

}  // namespace

// [SECTION] Items and layout

// Lines become items; empty lines, line ends and at signs between items make none; a final
// "@" marks the item, an "@" before the last character is cut with it (a "\r" there is an
// item's last character, not its end); "|" splits an item.
TEST(popup_menu_handler, cuts_the_text_into_items) {
    struct row {
        const char*              text;
        std::vector<std::string> items;
        std::vector<int>         flags;
    };
    const row rows[] = {
        {"One\nTwo\nThree", {"One", "Two", "Three"}, {0, 0, 0}},
        {"\n\nA\n\n\nB\n", {"A", "B"}, {0, 0}},
        {"A\r\nB\r\n", {"A\r", "B\r"}, {0, 0}},  // only "\n" ends an item
        {"A@\r\n\rB", {"A", "B"}, {POPUP_ITEM_CUT_AT, 0}},  // "\r" is A's last character
        {"Saw@\nSine", {"Saw", "Sine"}, {POPUP_ITEM_MARKED, 0}},
        {"X@y\nZ@", {"X", "Z"}, {POPUP_ITEM_CUT_AT, POPUP_ITEM_MARKED}},
        {"@@A\n@B", {"A", "B"}, {0, 0}},
        {"Open|Ctrl+O\nQuit", {"Open|Ctrl+O", "Quit"}, {POPUP_ITEM_BAR, 0}},
        {"Cut|X@", {"Cut|X"}, {POPUP_ITEM_BAR | POPUP_ITEM_MARKED}},
        {"A@|", {"A"}, {POPUP_ITEM_CUT_AT}},  // the bar went with the cut
        {"", {}, {}},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.text);
        menu_run   r;
        wm_window* m = r.make(nullptr, rw.text);
        EXPECT_EQ(items_of(m), rw.items);
        popup_menu_data* d = data_of_menu(m);
        EXPECT_EQ(std::vector<int>(d->item_flags, d->item_flags + d->count), rw.flags);
        EXPECT_EQ(r->opt_popup_text, nullptr);
        EXPECT_EQ(r->opt_popup_done, nullptr);
        EXPECT_EQ(r->opt_popup_result, nullptr);
    }
}

// Size, columns and place on the 128 x 128 root (rows 10, characters 8 pixels, S 18): one
// column at least 4 x S wide, a title that widens the last column, columns that start once
// one passes the screen less a row, "|" parts aligned (the right part counted after the
// widest left part), and menus pushed back onto the screen.
TEST(popup_menu_handler, lays_out_and_places_the_menu) {
    struct row {
        const char* name;
        const char* items;
        int         x, y;
        geometry    g;
        int         columns, left_xsize;
    };
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 20; i++) s += "item\n";
        return s;
    }();
    const row rows[] = {
        {nullptr, "ab\nabcd\na", 0, 0, {0, 0, 4 * S, 3 * IH + 4}, 1, 0},
        {"", "ab", 0, 0, {0, 0, 4 * S, IH + 4}, 1, 0},  // an empty name is no title
        {"A long title", "ab", 0, 0, {0, 0, 12 * CW + 1 + 4, 2 * IH + 4}, 1, 0},
        {nullptr, many.c_str(), 0, 0, {0, 0, 2 * (4 * CW + 1) + 1 + 4, 12 * IH + 4}, 2, 0},
        {"T", many.c_str(), 0, 0, {0, 0, 2 * (4 * CW + 1) + 1 + 4, 12 * IH + 4}, 2, 0},
        {nullptr, "Open|O\nSave as|Ctrl+S", 0, 0, {0, 0, 8 * CW + 6 * CW + 1 + 4, 2 * IH + 4}, 1, 8 * CW},
        // the right part of a short left part starts at the common left width
        {nullptr, "A|Ctrl+Shift+S\nLong name here|X", 0, 0, {0, 0, 15 * CW + 12 * CW + 1 + 4, 2 * IH + 4}, 1, 15 * CW},
        {nullptr, "ab\nabcd\na", 100, 110, {128 - 4 * S, 128 - (3 * IH + 4), 4 * S, 3 * IH + 4}, 1, 0},
        {nullptr, "ab", -5, -7, {0, 0, 4 * S, IH + 4}, 1, 0},
        {nullptr, "A very long item text", 0, 20, {0, 20, 21 * CW + 1 + 4, IH + 4}, 1, 0},  // wider than the screen
        {nullptr, nullptr, 3, 3, {3, 3, 4 * S, 4}, 1, 0},  // no items text
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(std::string(rw.name ? rw.name : "-") + " | " + (rw.items ? rw.items : "(null)"));
        menu_run   r;
        wm_window* m = r.make(rw.name, rw.items, rw.x, rw.y);
        EXPECT_EQ(geometry_of(m), rw.g);
        EXPECT_EQ(data_of_menu(m)->columns, rw.columns);
        EXPECT_EQ(data_of_menu(m)->left_xsize, rw.left_xsize);
    }
}

// 128 items on the windowless screen with its own metrics: 8 columns of the rows that fit
// are shown, the rest is left out with a log line, and nothing is written past the tables.
TEST(popup_menu_handler, items_past_eight_columns_are_left_out) {
    menu_run    r(128, 128, false);
    std::string text;
    for (int i = 0; i < 128; i++) text += "I" + std::to_string(i) + "\n";
    wm_window*       m = r.make("Title", text.c_str());
    popup_menu_data* d = data_of_menu(m);
    int              ih = r->list_item_ysize, rows = (m->ysize - ih - 4) / ih;
    ASSERT_GT(rows, 0);
    EXPECT_LT(rows * 8, 128);
    EXPECT_EQ(d->columns, POPUP_COLUMNS);
    EXPECT_EQ(d->count, rows * POPUP_COLUMNS);
    EXPECT_EQ(items_of(m).back(), "I" + std::to_string(d->count - 1));
    EXPECT_LE(m->ysize, 128);
    EXPECT_NE(test_log_text().find("popup_menu(): " + std::to_string(d->count) + " items fit"), std::string::npos);
    r.draw();
    // The last item shown can be chosen with the keys.
    d->highlighted = d->count - 2;
    send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 0, r.get());
    send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 0, r.get());
    send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 0, r.get());
    dispatch_all(r.get());
    EXPECT_EQ(r.result, rows * POPUP_COLUMNS - 1);
    EXPECT_EQ(r.done, 1);
}

// Item offsets are 16 bits: the copy is cut at 32767 bytes before it is cut into items.
TEST(popup_menu_handler, text_longer_than_offsets_reach_is_cut) {
    struct row {
        size_t first;  // bytes of the first line
        int    count;
    };
    const row rows[] = {{40000, 1}, {32767, 1}, {32765, 2}};
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.first);
        menu_run    r;
        std::string text = std::string(rw.first, 'a') + "\nB";
        wm_window*  m = r.make(nullptr, text.c_str());
        EXPECT_EQ(data_of_menu(m)->count, rw.count);
        EXPECT_EQ(strlen(data_of_menu(m)->text), std::min<size_t>(rw.first, 32767));
        if (rw.count == 2) {
            EXPECT_EQ(items_of(m)[1], "B");
        }
        r.draw();
    }
}

// [SECTION] Drawing

// Title in the header colour; zebra rows, the "@" item on the accent mix, the highlighted
// row, the caller's choice in the alternative text colour, the "|" band and the right part
// at the common left width; the frame.
TEST(popup_menu_handler, draws_rows_marks_and_parts) {
    menu_run r;
    r->header_color = 0xE0A000;
    r->alt_color = 0x00FF00;
    r->color0 = 0x000000;
    r->color1 = 0x101010;
    wm_window* m = r.make("Ttl", "Aa\nBb@\nCc|D\nEeee|F\nGg", 2, 2);
    popup_menu_set_selected(m, 4);
    data_of_menu(m)->highlighted = 0;
    r.draw();
    uint32_t odd = widget_mix(MENU, TEXT, 240);
    uint32_t row_y[5];
    for (int i = 0; i < 5; i++) row_y[i] = 2 + IH + i * IH;  // rows below the title
    EXPECT_EQ(r.px(m, m->xsize - 3, row_y[0]), widget_mix(ACCENT, 0x101010, 224));  // highlighted
    EXPECT_EQ(r.px(m, m->xsize - 3, row_y[1] + 1), widget_mix(odd, ACCENT, 166));   // odd and marked
    EXPECT_EQ(r.px(m, m->xsize - 3, row_y[2] + 1), MENU);
    EXPECT_EQ(r.px(m, m->xsize - 3, row_y[3] + 1), odd);
    EXPECT_EQ(r.px(m, 0, 0), widget_mix(MENU, TEXT, 224));                         // frame
    EXPECT_EQ(r.px(m, m->xsize - 1, m->ysize - 1), widget_mix(MENU, TEXT, 224));
    // Text colours: title, the caller's choice, the others, the highlighted one.
    auto has = [&](int y0, uint32_t c, int x0 = 2, int x1 = -1) {
        if (x1 < 0) x1 = m->xsize - 2;
        for (int y = y0; y < y0 + IH; y++)
            for (int x = x0; x < x1; x++)
                if (r.px(m, x, y) == c) return true;
        return false;
    };
    EXPECT_TRUE(has(2, 0xE0A000));
    EXPECT_TRUE(has(row_y[4], 0x00FF00));
    EXPECT_FALSE(has(row_y[4], TEXT));
    EXPECT_TRUE(has(row_y[2], TEXT));
    EXPECT_TRUE(has(row_y[0], 0x000000));
    // "|" rows: the left width is that of "Eeee|"; the band covers it, the right part follows.
    int left = 5 * CW;
    EXPECT_EQ(data_of_menu(m)->left_xsize, left);
    EXPECT_EQ(r.px(m, 2 + left - 1, row_y[2] + IH - 1), wm_blend(TEXT, MENU, 32));
    EXPECT_FALSE(has(row_y[2], TEXT, 2 + 2 * CW, 2 + left));  // no bar drawn after "Cc"
    EXPECT_TRUE(has(row_y[2], TEXT, 2 + left, 2 + left + CW));  // "D"
}

// [SECTION] Keys and pointer through the loop

// A menu of three items at the pointer: keys queued before it opens choose; the focus goes
// back to the window that had it.
TEST(popup_menu, keys_choose_and_give_the_focus_back) {
    struct row {
        std::vector<int> keys;
        int              result;
    };
    const row rows[] = {
        {{KEY_ESCAPE}, -1},
        {{KEY_DOWN, KEY_ENTER}, 0},
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, 2},  // stops at the last item
        {{KEY_DOWN, KEY_DOWN, KEY_UP, KEY_UP, KEY_UP, KEY_SPACE}, 0},
        {{KEY_UP, KEY_ENTER}, -1},                                 // nothing highlighted
        {{'x', KEY_LEFT, KEY_DOWN, KEY_ENTER}, 0},                 // other keys do nothing
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.keys.size());
        menu_run   r;
        wm_window* owner = log_window("owner", 0, 100, 20, 20, r.root, r.get());
        show_window(owner);
        set_focus_window(owner, r.get());
        for (int k : rw.keys) key(r.get(), k);
        EXPECT_EQ(popup_menu(nullptr, "a\nb\nc", 0, 0, MENU, r.get()), rw.result);
        EXPECT_EQ(r.menu(), nullptr);
        EXPECT_EQ(r->focus_window, owner);
        EXPECT_EQ(r->modal_depth, 0);
    }
}

// The pointer positions: -12345 is the pointer, -12346 the pointer less scrollbar_size.
TEST(popup_menu, opens_at_the_pointer) {
    struct row {
        int x, y, px, py, ex, ey;
    };
    const row rows[] = {
        {POPUP_AT_POINTER, POPUP_AT_POINTER, 30, 40, 30, 40},
        {POPUP_AT_POINTER_ABOVE, POPUP_AT_POINTER_ABOVE, 30, 40, 30 - S, 40 - S},
        {POPUP_AT_POINTER_ABOVE, 7, 5, 5, 0, 7},
        {POPUP_AT_POINTER, POPUP_AT_POINTER, 120, 120, 128 - 4 * S, 128 - (3 * IH + 4)},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(std::to_string(rw.x) + "," + std::to_string(rw.y));
        menu_run r;
        r->pointer_x = rw.px;
        r->pointer_y = rw.py;
        geometry g{};
        with_script(r.get(),
                    {[&](window_manager* wm) {
                        g = geometry_of(r.menu());
                        key(wm, KEY_ESCAPE);
                    }},
                    [&] { EXPECT_EQ(popup_menu(nullptr, "a\nb\nc", rw.x, rw.y, MENU, r.get()), -1); });
        EXPECT_EQ(g, (geometry{rw.ex, rw.ey, 4 * S, 3 * IH + 4}));
    }
}

// The row under the pointer is highlighted (none over the frame, the title, below the rows or
// between columns past the items); a left release chooses it, other releases do nothing.
TEST(popup_menu, pointer_highlights_and_left_release_chooses) {
    struct row {
        int dx, dy;  // from the menu's top left
        int highlighted;
    };
    // A title row, then 11 rows per column: items 0..10 in column 1 (x 2..35), 11..13 in
    // column 2 (x 36..69).
    const row rows[] = {
        {5, 2 + IH + 1, 0},   {5, 2 + IH + 3 * IH + 9, 3}, {1, 2 + IH + 1, -1},
        {5, 5, -1},           {40, 2 + IH + 1, 11},        {40, 2 + IH + 2 * IH, 13},
        {40, 2 + IH + 3 * IH, -1}, {75, 2 + IH + 1, -1},
    };
    std::string text;
    for (int i = 0; i < 14; i++) text += "item\n";
    for (const row& rw : rows) {
        SCOPED_TRACE(std::to_string(rw.dx) + "," + std::to_string(rw.dy));
        menu_run r;
        int      seen = -2;
        with_script(r.get(),
                    {[&](window_manager* wm) { ptr(wm, WM_EVT_MOUSE_MOVE, rw.dx, rw.dy); },
                     [&](window_manager* wm) {
                         seen = data_of_menu(r.menu())->highlighted;
                         ptr(wm, WM_EVT_MOUSE_UP, rw.dx, rw.dy, MOUSE_BUTTON_RIGHT);
                     },
                     [&](window_manager* wm) { ptr(wm, WM_EVT_MOUSE_UP, rw.dx, rw.dy); }},
                    [&] { EXPECT_EQ(popup_menu("T", text.c_str(), 0, 0, MENU, r.get()), rw.highlighted); });
        EXPECT_EQ(seen, rw.highlighted);
    }
}

// A press on another window closes the menu with -1, and that window still gets the press.
TEST(popup_menu, press_elsewhere_closes_and_acts_there) {
    menu_run   r;
    wm_window* other = log_window("other", 100, 100, 20, 20, r.root, r.get());
    show_window(other);
    recalc_regions(r.get());
    take_log();
    with_script(r.get(), {[&](window_manager* wm) { ptr(wm, WM_EVT_MOUSE_DOWN, 105, 105); }},
                [&] { EXPECT_EQ(popup_menu(nullptr, "a\nb", 0, 0, MENU, r.get()), -1); });
    auto log = take_log();
    // (the loop's idle step marks queued events it examined: flags are not compared)
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("DOWN other 105,105 k1 "); }),
              log.end());
    EXPECT_EQ(r->focus_window, other);
    EXPECT_EQ(r.menu(), nullptr);
}

// [SECTION] Frames and windows that end while a menu runs

namespace {

// Opens a menu and requests the exit from inside its loop: the menu is left over.
__attribute__((noinline)) int popup_left_by_exit(menu_run& r) {
    int chosen = 0;
    with_script(r.get(), {[](window_manager* wm) { wm_request_exit(wm); }},
                [&] { chosen = popup_menu(nullptr, "a\nb", 0, 0, MENU, r.get()); });
    return chosen;
}

// Events to the left-over menu, with the stack where the call's frame was filled with a
// pattern: a menu still holding the caller's done flag or result would write into it.
__attribute__((noinline)) bool events_leave_the_dead_frame_alone(menu_run& r, wm_window* menu) {
    volatile uint8_t frame[8192];
    for (auto& b : frame) b = 0xA5;
    send_event(menu, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 0, r.get());
    send_event(menu, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 0, r.get());
    dispatch_all(r.get());
    for (auto& b : frame)
        if (b != 0xA5) return false;
    return true;
}

}  // namespace

// The exit request ends the loop at once with -1; the menu stays until the tree goes, cut
// loose from the returned call's done flag and result, so later events write nothing there.
TEST(popup_menu, exit_leaves_a_detached_menu) {
    menu_run r;
    EXPECT_EQ(popup_left_by_exit(r), -1);
    EXPECT_EQ(r->modal_depth, 0);
    wm_window* menu = r.menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(data_of_menu(menu)->done, nullptr);
    EXPECT_EQ(data_of_menu(menu)->result, nullptr);
    __atomic_fetch_and(&r->state, (uint8_t)~WM_STATE_EXIT, __ATOMIC_SEQ_CST);  // the program goes on
    EXPECT_TRUE(events_leave_the_dead_frame_alone(r, menu));
    EXPECT_EQ(r.menu(), nullptr);  // Enter ended it
}

// A timer removes the menu's opener and a new window takes its record: the menu goes on, the
// opener finds out it is gone, and the focus is not handed to the stranger in its record.
TEST(popup_menu, opener_removed_while_its_menu_runs) {
    menu_run   r;
    wm_window* a = opener(r, "A", "a\nb", 0);
    wm_window* stranger = nullptr;
    outcomes.clear();
    set_focus_window(a, r.get());
    with_script(r.get(),
                {[&](window_manager* wm) {
                     remove_window(a, wm);
                     stranger = log_window("stranger", 50, 50, 10, 10, r.root, wm);
                     show_window(stranger);
                 },
                 [&](window_manager* wm) {
                     key(wm, KEY_DOWN);
                     key(wm, KEY_ENTER);
                 }},
                [&] {
                    key(r.get(), 'm', a);
                    dispatch_all(r.get());
                });
    ASSERT_EQ(stranger, a);  // the record was reused, so the pointer alone would match
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].chosen, -100);
    EXPECT_NE(r->focus_window, stranger);
    EXPECT_EQ(r.menu(), nullptr);
}

// A second menu opened from a handler while the first runs takes the focus: the first ends
// with -1 once the second (nested in its loop) has returned its choice.
TEST(popup_menu, menu_from_a_handler_inside_another_menus_loop) {
    menu_run   r;
    wm_window* a = opener(r, "A", "a\nb", 0);
    wm_window* b = opener(r, "B", "x\ny\nz", 30);
    outcomes.clear();
    int depths[2] = {};
    with_script(r.get(),
                {[&](window_manager* wm) {
                     depths[0] = wm->modal_depth;
                     key(wm, 'm', b);
                 },
                 [&](window_manager* wm) {
                     depths[1] = wm->modal_depth;
                     key(wm, KEY_DOWN);
                     key(wm, KEY_DOWN);
                     key(wm, KEY_ENTER);
                 }},
                [&] {
                    key(r.get(), 'm', a);
                    dispatch_all(r.get());
                });
    EXPECT_EQ(depths[0], 1);
    EXPECT_EQ(depths[1], 2);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_STREQ(outcomes[0].name, "B");
    EXPECT_EQ(outcomes[0].chosen, 1);
    EXPECT_STREQ(outcomes[1].name, "A");
    EXPECT_EQ(outcomes[1].chosen, -1);
    EXPECT_EQ(r->modal_depth, 0);
    EXPECT_EQ(r.menu(), nullptr);
}

// An exit request while a menu runs inside another modal loop ends both; the menu is left
// over without its caller's frame, and events to it later write nothing there.
TEST(popup_menu, exit_while_two_loops_run) {
    menu_run   r;
    wm_window* a = opener(r, "A", "a\nb", 0);
    wm_window* dialog = r.add("dialog", 60, 0, 40, 40, 0x506070, log_handler);
    outcomes.clear();
    int depth = 0;
    with_script(r.get(),
                {[&](window_manager* wm) { key(wm, 'm', a); },
                 [&](window_manager* wm) {
                     depth = wm->modal_depth;
                     wm_request_exit(wm);
                 }},
                [&] { dialog_modal_loop(dialog, nullptr, r.get()); });
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(r->modal_depth, 0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].chosen, -1);
    wm_window* menu = r.menu();
    ASSERT_NE(menu, nullptr);
    __atomic_fetch_and(&r->state, (uint8_t)~WM_STATE_EXIT, __ATOMIC_SEQ_CST);
    EXPECT_TRUE(events_leave_the_dead_frame_alone(r, menu));
}

// Menu operations know a menu by its handler: another window with a data block of the same
// size is left alone.
TEST(popup_menu_set_selected, only_for_menus) {
    menu_run r;
    log_data_size = sizeof(popup_menu_data);
    wm_window* other = log_window("other", 0, 0, 10, 10, r.root, r.get());
    log_data_size = sizeof(log_data);
    std::vector<uint8_t> before((uint8_t*)other->data, (uint8_t*)other->data + sizeof(popup_menu_data));
    popup_menu_set_selected(other, 3);
    popup_menu_set_selected(nullptr, 3);
    EXPECT_EQ(std::vector<uint8_t>((uint8_t*)other->data, (uint8_t*)other->data + sizeof(popup_menu_data)), before);
    wm_window* m = r.make(nullptr, "a\nb");
    popup_menu_set_selected(m, 1);
    EXPECT_EQ(data_of_menu(m)->marked, 1);
}

// [SECTION] Picture

// A menu at the size a user sees (the metrics of 110 ppi, the big font): a title, the
// current choice, an "@" item, "|" key names aligned, and three columns on a 480 x 320 screen.
// Written to popup.ppm.
TEST(popup_menu_picture, title_marks_parts_and_columns) {
    menu_run r(480, 320, false);
    r->list_item_ysize = 15;  // what 110 ppi gives on a screen that needs no smaller scale
    r->control_size = 26;
    r.root->color = r->color1;
    std::string text = "New|Ctrl+N\nOpen...|Ctrl+O\nSave|Ctrl+S\nSave as...|Ctrl+Shift+S\nRecent@\n";
    for (int i = 1; i <= 40; i++) text += "Pattern " + std::to_string(i) + "\n";
    wm_window* m = r.make("Project", text.c_str(), 20, 10);
    popup_menu_set_selected(m, 2);
    data_of_menu(m)->highlighted = 7;
    r.draw();
    EXPECT_EQ(data_of_menu(m)->columns, 3);
    EXPECT_LE(m->x + m->xsize, 480);
    r.write_ppm("popup.ppm");
}
