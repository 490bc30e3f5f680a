// tests/widgets/list_test.cpp: the list widget on the windowless device, driven by events
// through the queue as the device sends them: its options and scrollbar, clicks, double
// clicks and the wheel, drag selection with edge auto-scroll, drag scrolling, keys and their
// flags, list_select_item before and after the first draw, drawing of rows and item parts,
// action handlers that remove the list, and a picture at the size a user sees (list.ppm).
#include <algorithm>
#include <string>
#include <vector>

#include "held_clock.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "widgets/widget_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/list_log.txt"));

constexpr uint32_t LIST = 0x283040;
constexpr int      IH = 10;  // list_item_ysize of the fixed metrics
constexpr int      CW = 8;   // advance of the monospace font
constexpr int      S = 18;   // scrollbar_size of widget_run

struct action {
    int last, result;
    bool operator==(const action&) const = default;
};
std::vector<action> actions;

int record_action(void*, wm_window* win, window_manager*) {
    actions.push_back({list_get_last_action(win), win->action_result});
    return 0;
}

// A 128 x 128 root with rows of 10 pixels and the 8 x 8 monospace font.
struct list_run : widget_run {
    explicit list_run(int sx = 128, int sy = 128, bool fixed = true) : widget_run(sx, sy) {
        if (fixed) {
            wm->list_item_ysize = IH;
            wm->default_font = 0;
        }
        actions.clear();
    }
    // A list made as its owners make one, with count items "item<n>", drawn once.
    wm_window* make(int count, uint8_t opt = 0, int x = 0, int y = 0, int w = 100, int h = 100) {
        wm->opt_list_flags = opt;
        wm_window* l = add("list", x, y, w, h, LIST, list_handler);
        set_action_handler(l, record_action, nullptr, get());
        for (int i = 0; i < count; i++) klist_add_item(("item" + std::to_string(i)).c_str(), 0, list_get_items(l));
        draw();
        return l;
    }
    int  scroll(wm_window* l) { return list_get_items(l)->scroll; }
    void press_release(int x, int y, int button = MOUSE_BUTTON_LEFT) {
        pointer(WM_EVT_MOUSE_DOWN, x, y, button);
        pointer(WM_EVT_MOUSE_UP, x, y, button);
    }
};

list_data* ld(wm_window* l) { return (list_data*)l->data; }

// The key straight to the handler, for its answer.
int key(wm_window* l, int k, int flags = 0) {
    wm_event e = {};
    e.type = WM_EVT_KEY_DOWN;
    e.key = (uint16_t)k;
    e.flags = (uint16_t)flags;
    e.window = l;
    return list_handler(&e, l->wm);
}

}  // namespace

// [SECTION] Creation and scrollbar

// The list takes the low three option bits and clears them; its scrollbar is a vertical one
// along its right edge unless the option says none.
TEST(list_handler, options_and_own_scrollbar) {
    list_run   r;
    wm_window* l = r.make(0, 0xF0 | LIST_OPT_NO_SCROLLBAR);
    EXPECT_EQ(r->opt_list_flags, 0xF0);
    EXPECT_EQ(ld(l)->scrollbar, nullptr);
    EXPECT_EQ(l->children_count, 0);
    EXPECT_EQ(list_get_selected(l), -1);
    EXPECT_EQ(ld(l)->prev_selected, -999);
    wm_window* m = r.make(20, 0, 10, 10, 100, 100);
    wm_window* sb = ld(m)->scrollbar;
    ASSERT_NE(sb, nullptr);
    EXPECT_STREQ(sb->name, "scroll");
    EXPECT_EQ(sb->handler, scrollbar_handler);
    EXPECT_EQ(geometry_of(sb), (geometry{100 - S, 0, S, 100}));
    EXPECT_TRUE(((scrollbar_data*)sb->data)->vertical);
}

// Shown with the list's range while rows overflow and the list is at least 3 S wide; the
// scrollbar's value scrolls the list.
TEST(list_handler, scrollbar_follows_the_rows) {
    struct row {
        int  count, width;
        bool shown;
    };
    const row rows[] = {{10, 100, false}, {11, 100, true}, {500, 100, true}, {500, 3 * S - 1, false}, {0, 100, false}};
    for (const row& rw : rows) {
        SCOPED_TRACE(std::to_string(rw.count) + " in " + std::to_string(rw.width));
        list_run   r;
        wm_window* l = r.make(rw.count, 0, 0, 0, rw.width, 100);
        wm_window* sb = ld(l)->scrollbar;
        EXPECT_EQ(sb->visible != 0, rw.shown);
        if (!rw.shown) continue;
        const scrollbar_data* s = (const scrollbar_data*)sb->data;
        EXPECT_EQ(std::vector<int>({s->value, s->max, s->page, s->step}),
                  std::vector<int>({0, rw.count * IH - 100, 100, IH}));
        int v = std::min(37, rw.count * IH - 100);
        scrollbar_set_value_and_notify(sb, v, r.get());
        EXPECT_EQ(r.scroll(l), v);
    }
}

// [SECTION] Pointer

// A left press selects and a release reports CLICK; a second press on the same item within
// the double-click time reports DOUBLE_CLICK, on another item CLICK; the right button reports
// RIGHT_CLICK; presses past the last row select nothing.
TEST(list_handler, clicks_and_double_clicks) {
    held_clock clock;
    list_run   r;
    wm_window* l = r.make(5);
    r.press_release(20, 25);
    r.press_release(20, 25);
    r.press_release(20, 35);
    EXPECT_EQ(actions, (std::vector<action>{{LIST_ACTION_CLICK, 2}, {LIST_ACTION_DOUBLE_CLICK, 2}, {LIST_ACTION_CLICK, 3}}));
    actions.clear();
    clock.advance(r->doubleclick_time + 50);
    r.press_release(20, 5, MOUSE_BUTTON_RIGHT);
    r.press_release(20, 80);  // below the five rows
    EXPECT_EQ(actions, (std::vector<action>{{LIST_ACTION_RIGHT_CLICK, 0}, {LIST_ACTION_CLICK, 0}}));
    EXPECT_EQ(list_is_pressed(l), 0);
}

// While one button is held, presses of the other are ignored; the focus loss lets go.
TEST(list_handler, one_button_at_a_time) {
    list_run   r;
    wm_window* l = r.make(5);
    r.pointer(WM_EVT_MOUSE_DOWN, 20, 5);
    EXPECT_EQ(list_is_pressed(l), 1);
    r.pointer(WM_EVT_MOUSE_DOWN, 20, 25, MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(list_is_pressed(l), 1);
    EXPECT_EQ(list_get_selected(l), 0);
    r.pointer(WM_EVT_MOUSE_UP, 20, 25, MOUSE_BUTTON_RIGHT);
    EXPECT_TRUE(actions.empty());
    set_focus_window(nullptr, r.get());
    EXPECT_EQ(list_is_pressed(l), 0);
}

// A wheel turn scrolls one row, kept between 0 and the last full page.
TEST(list_handler, wheel_scrolls_a_row_within_the_range) {
    struct row {
        int start, button, scroll;
    };
    const row rows[] = {{0, MOUSE_BUTTON_SCROLLDOWN, IH}, {0, MOUSE_BUTTON_SCROLLUP, 0}, {55, MOUSE_BUTTON_SCROLLUP, 45},
                        {95, MOUSE_BUTTON_SCROLLDOWN, 100}, {100, MOUSE_BUTTON_SCROLLDOWN, 100}};
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.start);
        list_run   r;
        wm_window* l = r.make(20);
        list_get_items(l)->scroll = rw.start;
        r.pointer(WM_EVT_MOUSE_DOWN, 20, 50, rw.button);
        EXPECT_EQ(r.scroll(l), rw.scroll);
        EXPECT_EQ(list_get_selected(l), -1);
    }
}

// With the scrollbar shown, a drag selects the row under the pointer; in the bottom band the
// auto-scroll timer scrolls at 8 rows a second, stops at the end and turns in the top band;
// between the bands it stops; the release removes it.
TEST(list_handler, drag_selects_and_scrolls_at_the_edges) {
    held_clock clock;
    list_run   r;
    wm_window* l = r.make(50);
    list_data* d = ld(l);
    r.pointer(WM_EVT_MOUSE_DOWN, 20, 25);
    r.pointer(WM_EVT_MOUSE_MOVE, 20, 95);
    EXPECT_EQ(list_get_selected(l), 9);
    ASSERT_GE(d->autoscroll_timer, 0);
    EXPECT_EQ(d->autoscroll_down, 1);
    EXPECT_EQ(d->autoscroll_speed, 8 * IH);
    clock.advance(1000);  // a second has passed
    wm_run_timers(r.get());
    EXPECT_EQ(r.scroll(l), 8 * IH);
    clock.advance(100000);  // long enough to reach the end
    wm_run_timers(r.get());
    EXPECT_EQ(r.scroll(l), 50 * IH - 100);
    EXPECT_EQ(d->autoscroll_offset, 50 * IH - 100);  // restarted from where it stopped
    r.pointer(WM_EVT_MOUSE_MOVE, 20, 3);
    EXPECT_EQ(list_get_selected(l), 40);
    EXPECT_EQ(d->autoscroll_down, 0);
    clock.advance(500);
    wm_run_timers(r.get());
    EXPECT_EQ(r.scroll(l), 50 * IH - 100 - 4 * IH);
    r.pointer(WM_EVT_MOUSE_MOVE, 20, 50);
    EXPECT_EQ(d->autoscroll_timer, -1);
    r.pointer(WM_EVT_MOUSE_MOVE, 20, 95);
    EXPECT_GE(d->autoscroll_timer, 0);
    r.pointer(WM_EVT_MOUSE_UP, 20, 95);
    EXPECT_EQ(d->autoscroll_timer, -1);
    EXPECT_EQ(r->timers_count, 0);
    EXPECT_EQ(actions.back().last, LIST_ACTION_CLICK);
}

// Without a scrollbar, overflowing rows scroll with the drag and the selection stays; rows
// that all fit are selected by the drag, and the edge timer leaves them at the top.
TEST(list_handler, drag_scrolls_without_a_scrollbar) {
    struct row {
        int count, to_y, scroll, selected;
    };
    const row rows[] = {
        {30, 20, 30, 5},    // dragged up 30 pixels
        {30, 90, 0, 5},     // down from the top: nothing to show above
        {30, -500, 200, 5}, // far up: the last page
        {8, 75, 0, 7},      // all fit: selection follows the pointer
        {8, 200, 0, 7},     // and stays on the last item past it, in the bottom band
    };
    held_clock clock;
    for (const row& rw : rows) {
        SCOPED_TRACE(std::to_string(rw.count) + " to " + std::to_string(rw.to_y));
        list_run   r;
        wm_window* l = r.make(rw.count, LIST_OPT_NO_SCROLLBAR);
        r.pointer(WM_EVT_MOUSE_DOWN, 20, 50);
        r.pointer(WM_EVT_MOUSE_MOVE, 20, rw.to_y);
        EXPECT_EQ(r.scroll(l), rw.scroll);
        EXPECT_EQ(list_get_selected(l), rw.selected);
        EXPECT_EQ(ld(l)->autoscroll_timer >= 0, rw.count == 8 && rw.to_y >= 90);
        clock.advance(1000);
        wm_run_timers(r.get());
        EXPECT_EQ(r.scroll(l), rw.scroll);
        r.pointer(WM_EVT_MOUSE_UP, 20, rw.to_y);
    }
}

// An action handler that removes the list (or its parent): nothing touches it afterwards.
TEST(list_handler, action_handler_may_remove_the_list) {
    for (bool parent : {false, true}) {
        SCOPED_TRACE(parent ? "parent" : "list");
        list_run   r;
        wm_window* panel = r.add("panel", 0, 0, 128, 128, 0, log_handler);
        r->opt_list_flags = 0;
        wm_window* l = r.add("list", 0, 0, 100, 100, LIST, list_handler, panel);
        for (int i = 0; i < 30; i++) klist_add_item("x", 0, list_get_items(l));
        r.draw();
        removal_victim = parent ? panel : l;
        set_action_handler(l, remove_action, nullptr, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, 20, 85);
        r.pointer(WM_EVT_MOUSE_MOVE, 20, 98);  // the auto-scroll timer starts
        r.pointer(WM_EVT_MOUSE_UP, 20, 98);
        EXPECT_EQ(find_window_by_handler(r.root, list_handler), nullptr);
        EXPECT_EQ(r->timers_count, 0);
        wm_window* again = r.add("list", 0, 0, 100, 100, LIST, list_handler);
        for (int i = 0; i < 30; i++) klist_add_item("x", 0, list_get_items(again));
        removal_victim = again;
        set_action_handler(again, remove_action, nullptr, r.get());
        EXPECT_EQ(key(again, KEY_DOWN), 1);
        EXPECT_EQ(find_window_by_handler(r.root, list_handler), nullptr);
    }
}

// [SECTION] Keys

// Moves by a row or a page keep the selection in view; Escape, Enter and Back report unless
// a flag turns them off; keys with modifiers are swallowed.
TEST(list_handler, keys_move_and_report) {
    struct row {
        int         selected, scroll, k, flags, list_flags;
        int         handled, action, after, scroll_after;
        const char* name;
    };
    const int N = LIST_ACTION_NONE, M = LIST_ACTION_MOVE;
    const row rows[] = {
        {-1, 0, KEY_DOWN, 0, 0, 1, M, 0, 0, "down from none"},
        {-1, 0, KEY_UP, 0, 0, 1, M, 0, 0, "up from none"},
        {9, 0, KEY_DOWN, 0, 0, 1, M, 10, IH, "down past the page"},
        {5, 50, KEY_UP, 0, 0, 1, M, 4, 40, "up past the top"},
        {0, 0, KEY_UP, 0, 0, 1, M, 0, 0, "up at the first"},
        {29, 200, KEY_DOWN, 0, 0, 1, M, 29, 200, "down at the last"},
        {0, 0, KEY_PAGEDOWN, 0, 0, 1, M, 10, IH, "page down"},
        {25, 200, KEY_PAGEDOWN, 0, 0, 1, M, 29, 200, "page down at the end"},
        {15, 150, KEY_PAGEUP, 0, 0, 1, M, 5, 50, "page up"},
        {3, 0, KEY_PAGEUP, 0, 0, 1, M, 0, 0, "page up at the start"},
        {3, 0, KEY_DOWN, WM_EVT_FLAG_SHIFT, 0, 1, N, 3, 0, "shift down"},
        {3, 0, KEY_ESCAPE, WM_EVT_FLAG_CTRL, 0, 1, N, 3, 0, "ctrl escape"},
        {3, 0, KEY_ESCAPE, 0, 0, 1, LIST_ACTION_ESCAPE, 3, 0, "escape"},
        {3, 0, KEY_ESCAPE, 0, LIST_FLAG_NO_ESCAPE, 0, N, 3, 0, "escape off"},
        {3, 0, KEY_ENTER, 0, 0, 1, LIST_ACTION_ENTER, 3, 0, "enter"},
        {3, 0, KEY_SPACE, 0, 0, 1, LIST_ACTION_ENTER, 3, 0, "space"},
        {3, 0, KEY_RIGHT, 0, 0, 1, LIST_ACTION_ENTER, 3, 0, "right"},
        {3, 0, KEY_RIGHT, 0, LIST_FLAG_NO_ENTER, 0, N, 3, 0, "right off"},
        {3, 0, KEY_LEFT, 0, 0, 1, LIST_ACTION_BACK, 3, 0, "left"},
        {3, 0, KEY_BACKSPACE, 0, 0, 1, LIST_ACTION_BACK, 3, 0, "backspace"},
        {3, 0, KEY_BACKSPACE, 0, LIST_FLAG_NO_BACK, 0, N, 3, 0, "backspace off"},
        {3, 0, 'a', 0, 0, 0, N, 3, 0, "other key"},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.name);
        list_run   r;
        wm_window* l = r.make(30);
        list_set_flags(l, rw.list_flags);
        list_get_items(l)->selected = rw.selected;
        list_get_items(l)->scroll = rw.scroll;
        ld(l)->last_action = LIST_ACTION_CLICK;
        EXPECT_EQ(key(l, rw.k, rw.flags), rw.handled);
        EXPECT_EQ(list_get_last_action(l), rw.action);
        EXPECT_EQ(list_get_selected(l), rw.after);
        EXPECT_EQ(r.scroll(l), rw.scroll_after);
        EXPECT_EQ(actions.size(), rw.action != N ? 1u : 0u);
        if (!actions.empty()) {
            EXPECT_EQ(actions[0], (action{rw.action, rw.after}));
        }
    }
}

// [SECTION] Operations

// A selection with scrolling asked for before the first draw happens at that draw; after
// it, at once: the item centred, the last page at most, never before the first row.
TEST(list_select_item, scrolls_the_item_into_the_middle) {
    struct row {
        int  item;
        bool before_draw;
        int  selected, scroll;
    };
    const row rows[] = {
        {50, true, 50, 50 * IH + IH / 2 - 50},
        {50, false, 50, 50 * IH + IH / 2 - 50},
        {2, false, 2, 0},
        {99, false, 99, 1000 - 100},
        {100, false, -1, 0},  // past the items: ignored
        {-1, false, -1, 0},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(std::to_string(rw.item) + (rw.before_draw ? " before" : " after"));
        list_run r;
        r->opt_list_flags = 0;
        wm_window* l = r.add("list", 0, 0, 100, 100, LIST, list_handler);
        for (int i = 0; i < 100; i++) klist_add_item("x", 0, list_get_items(l));
        if (!rw.before_draw) r.draw();
        list_select_item(l, rw.item, true);
        if (rw.before_draw) {
            EXPECT_EQ(r.scroll(l), 0);
            r.draw();
        }
        EXPECT_EQ(list_get_selected(l), rw.selected);
        EXPECT_EQ(r.scroll(l), rw.scroll);
    }
}

// List operations know a list by its handler: a window of another kind whose data block has
// the list's size is left alone and answers the neutral values.
TEST(list_operations, only_for_lists) {
    list_run r;
    log_data_size = sizeof(list_data);
    wm_window* other = log_window("other", 0, 0, 10, 10, r.root, r.get());
    log_data_size = sizeof(log_data);
    std::vector<uint8_t> before((uint8_t*)other->data, (uint8_t*)other->data + sizeof(list_data));
    for (wm_window* w : {other, (wm_window*)nullptr}) {
        EXPECT_EQ(list_get_items(w), nullptr);
        EXPECT_EQ(list_get_last_action(w), 0);
        EXPECT_EQ(list_get_selected(w), -1);
        EXPECT_EQ(list_is_pressed(w), 0);
        list_set_flags(w, 0x3F);
        list_select_item(w, 0, true);
    }
    EXPECT_EQ(std::vector<uint8_t>((uint8_t*)other->data, (uint8_t*)other->data + sizeof(list_data)), before);
}

// [SECTION] Drawing

// Zebra rows, the selected row, attribute 1 in the alternative colour, the dimmed path and
// extension, the tail right-aligned against the scrollbar, the end of a long item with
// LIST_FLAG_SHOW_END.
TEST(list_handler, draws_rows_and_item_parts) {
    list_run r;
    r->alt_color = 0x00FF00;
    r->color0 = 0x000000;
    r->color1 = 0x101010;
    r->opt_list_flags = 0;
    wm_window*  l = r.add("list", 0, 0, 120, 100, LIST, list_handler);
    klist_data* k = list_get_items(l);
    klist_add_item("aa/b.wav", 0, k);       // 0: path and extension dimmed
    klist_add_item("dir.x", 1, k);          // 1: a directory: its extension stays
    klist_add_item("n\t12", 0, k);          // 2: tail "12"
    klist_add_item("abcdefghijklmnop", 0, k);  // 3: longer than the list
    for (int i = 0; i < 20; i++) klist_add_item("z", 0, k);
    list_set_flags(l, LIST_FLAG_DIM_PATH | LIST_FLAG_DIM_EXT | LIST_FLAG_SHOW_END);
    k->selected = 4;
    r.draw();
    int      room = 120 - S;
    uint32_t odd = widget_mix(LIST, TEXT, 240), dim = wm_blend(TEXT, LIST, 128);
    auto     count = [&](int row, uint32_t c, int x0, int x1) {
        int n = 0;
        for (int y = row * IH; y < row * IH + IH; y++)
            for (int x = x0; x < x1; x++) n += r.px(l, x, y) == c;
        return n;
    };
    EXPECT_EQ(r.px(l, room - 1, 0), LIST);
    EXPECT_EQ(r.px(l, room - 1, IH), odd);
    EXPECT_EQ(r.px(l, room - 1, 4 * IH), widget_mix(ACCENT, 0x101010, 224));
    EXPECT_GT(count(4, 0x000000, 0, CW), 0);  // selected text in color0
    // "aa/" and ".wav" dimmed, "b" not.
    EXPECT_GT(count(0, dim, 0, 3 * CW), 0);
    EXPECT_EQ(count(0, TEXT, 0, 3 * CW), 0);
    EXPECT_GT(count(0, TEXT, 3 * CW, 4 * CW), 0);
    EXPECT_EQ(count(0, TEXT, 4 * CW, 8 * CW), 0);
    EXPECT_GT(count(0, dim, 4 * CW, 8 * CW), 0);
    // A directory in the alternative colour with its extension undimmed.
    EXPECT_GT(count(1, 0x00FF00, 3 * CW, 5 * CW), 0);
    // The tail ends at the scrollbar, dimmed.
    EXPECT_GT(count(2, dim, room - 2 * CW, room), 0);
    EXPECT_EQ(count(2, dim, 0, room - 2 * CW), 0);
    // The long item is shifted so that its end ("p") stays left of the scrollbar.
    EXPECT_GT(count(3, TEXT, room - CW, room), 0);
}

// [SECTION] Picture

// A file list at the size a user sees (the metrics of 110 ppi, the big font): directories,
// dimmed paths and extensions, sizes as tails, zebra rows, a selection and the scrollbar.
// Written to list.ppm.
TEST(list_picture, files_with_parts_and_scrollbar) {
    list_run r(360, 240, false);
    r->list_item_ysize = 15;  // what 110 ppi gives on a screen that needs no smaller scale
    r->control_size = 26;
    r.root->color = r->color1;
    r->opt_list_flags = 0;
    wm_window* l = r.add("list", 10, 10, 340, 220, r->list_background, list_handler);
    klist_data* k = list_get_items(l);
    const char* dirs[] = {"drums", "samples", "projects"};
    for (const char* d : dirs) klist_add_item(d, 1, k);
    for (int i = 0; i < 40; i++) {
        std::string name = "samples/kit" + std::to_string(i % 4) + "/snare_" + std::to_string(i) +
                           (i % 3 ? ".wav" : ".xi") + "\t" + std::to_string(12 + i * 7) + " KB";
        klist_add_item(name.c_str(), 0, k);
    }
    list_set_flags(l, LIST_FLAG_DIM_PATH | LIST_FLAG_DIM_EXT);
    list_select_item(l, 6, true);
    r.draw();
    EXPECT_TRUE(ld(l)->scrollbar->visible);
    r.write_ppm("list.ppm");
}
