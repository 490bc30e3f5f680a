// tests/widgets/resizer_test.cpp: the resizer on the windowless device, driven by pointer
// events through the queue: the sizes it reports for drags in each direction with and
// without RESIZER_FLAG_DOWN_GROWS and its minimum, the end of a drag (left release, focus
// loss; not the right button), the focus hand-back, and action handlers that remove it.
#include <vector>

#include "widgets/resizer.h"
#include "widgets/widget_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/resizer_log.txt"));

constexpr uint32_t HANDLE = 0x405468;
constexpr uint32_t PANEL = 0x283848;

struct move {
    int dx, dy;          // from the press
    int xsize, ysize;    // reported after it
};

}  // namespace

// A 20 x 16 handle at (60, 60) pressed at (70, 68): every move reports a size from the press
// (left widens, up grows, or down with RESIZER_FLAG_DOWN_GROWS), never below the minimum,
// and calls the action handler; the handle keeps its own size.
TEST(resizer_handler, reports_sizes_from_the_press) {
    struct row {
        const char*       name;
        int32_t           flags;
        int               min_xsize, min_ysize;
        std::vector<move> moves;
    } rows[] = {
        {"left widens", 0, 0, 0, {{-10, 0, 30, 16}, {-30, 0, 50, 16}}},
        {"right narrows down to the minimum", 0, 12, 0, {{5, 0, 15, 16}, {15, 0, 12, 16}}},
        {"up grows", 0, 0, 0, {{0, -10, 20, 26}}},
        {"down shrinks down to the minimum", 0, 0, 10, {{0, 4, 20, 12}, {0, 10, 20, 10}}},
        {"down grows with DOWN_GROWS", RESIZER_FLAG_DOWN_GROWS, 0, 0, {{0, 10, 20, 26}}},
        {"up shrinks with DOWN_GROWS", RESIZER_FLAG_DOWN_GROWS, 0, 0, {{0, -10, 20, 6}}},
        {"both at once", 0, 0, 0, {{-7, -3, 27, 19}, {4, 2, 16, 14}}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* h = r.add("H", 60, 60, 20, 16, HANDLE, resizer_handler);
        resizer_set_flags(h, w.flags);
        resizer_set_min_size(h, w.min_xsize, w.min_ysize);
        EXPECT_EQ(resizer_get_flags(h), w.flags);
        int calls = 0;
        set_action_handler(h, count_action, &calls, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, 70, 68);
        for (size_t i = 0; i < w.moves.size(); i++) {
            const move& m = w.moves[i];
            SCOPED_TRACE(i);
            r.pointer(WM_EVT_MOUSE_MOVE, 70 + m.dx, 68 + m.dy);
            int xsize = -1, ysize = -1;
            resizer_get_size(h, &xsize, &ysize);
            EXPECT_EQ(xsize, m.xsize);
            EXPECT_EQ(ysize, m.ysize);
            EXPECT_EQ(calls, (int)i + 1);
        }
        r.pointer(WM_EVT_MOUSE_UP, 70, 68);
        EXPECT_EQ(h->xsize, 20);
        EXPECT_EQ(h->ysize, 16);
    }
}

// The press lights the handle and takes the focus; a right release goes unheard and the drag
// goes on; the left release gives the focus back. A focus loss ends a drag (and is handled
// only then); moves after the end report nothing.
TEST(resizer_handler, drag_ends_on_left_release_or_focus_loss) {
    widget_run r;
    wm_window* owner = r.add("owner", 0, 0, 20, 20, PANEL, log_handler);
    wm_window* h = r.add("H", 60, 60, 20, 16, HANDLE, resizer_handler);
    int        calls = 0;
    set_action_handler(h, count_action, &calls, r.get());
    set_focus_window(owner, r.get());

    r.pointer(WM_EVT_MOUSE_DOWN, 70, 68);
    EXPECT_EQ(r->focus_window, h);
    EXPECT_EQ(r.px(h, 0, 0), widget_mix(HANDLE, TEXT, 216));
    r.pointer(WM_EVT_MOUSE_UP, 70, 68, MOUSE_BUTTON_RIGHT);
    r.pointer(WM_EVT_MOUSE_MOVE, 65, 68);
    int xsize = 0;
    resizer_get_size(h, &xsize, nullptr);
    EXPECT_EQ(xsize, 25);
    EXPECT_EQ(calls, 1);
    r.pointer(WM_EVT_MOUSE_UP, 65, 68);
    EXPECT_EQ(r->focus_window, owner);
    EXPECT_EQ(r.px(h, 0, 0), HANDLE);
    send_event(h, WM_EVT_MOUSE_MOVE, 0, 50, 68, MOUSE_BUTTON_LEFT, 0, 1024, r.get());
    dispatch_all(r.get());
    EXPECT_EQ(calls, 1);

    r.pointer(WM_EVT_MOUSE_DOWN, 70, 68);
    wm_event unfocus = {};
    unfocus.type = WM_EVT_UNFOCUS;
    unfocus.window = h;
    EXPECT_EQ(resizer_handler(&unfocus, r.get()), 1);
    EXPECT_EQ(resizer_handler(&unfocus, r.get()), 0);
    EXPECT_EQ(r.px(h, 0, 0), HANDLE);
    r.pointer(WM_EVT_MOUSE_MOVE, 40, 68);
    EXPECT_EQ(calls, 1);
}

TEST(resizer_get_size, null_pointers_and_other_windows) {
    widget_run r;
    wm_window* h = r.add("H", 60, 60, 20, 16, HANDLE, resizer_handler);
    wm_window* label = r.add("L", 0, 0, 20, 16, HANDLE, label_handler);
    r.pointer(WM_EVT_MOUSE_DOWN, 70, 68);
    r.pointer(WM_EVT_MOUSE_MOVE, 60, 60);
    int ysize = 0;
    resizer_get_size(h, nullptr, &ysize);
    EXPECT_EQ(ysize, 24);
    int xsize = -1;
    ysize = -1;
    resizer_get_size(nullptr, &xsize, &ysize);
    resizer_get_size(label, &xsize, &ysize);
    EXPECT_EQ(xsize, -1);
    EXPECT_EQ(ysize, -1);
    label_set_flags(label, LABEL_FLAG_BOTTOM);
    resizer_set_flags(label, RESIZER_FLAG_DOWN_GROWS | 0x70);
    resizer_set_min_size(label, 99, 99);
    EXPECT_EQ(label_get_flags(label), LABEL_FLAG_BOTTOM);
    EXPECT_EQ(resizer_get_flags(label), 0);
    EXPECT_EQ(resizer_get_flags(nullptr), 0);
}

// An owner's action handler that removes the handle or its parent during the drag, or the
// focus handler of the window the release hands the focus to, leaves no use of the freed
// data (checked under ASan).
TEST(resizer_handler, survives_its_removal_by_a_handler) {
    struct row {
        const char* name;
        bool        parent;
        bool        by_focus;
    } rows[] = {
        {"move: removes itself", false, false},
        {"move: removes its parent", true, false},
        {"release: the focus handler removes it", false, true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        widget_run r;
        wm_window* owner = r.add("owner", 0, 0, 20, 20, PANEL, log_handler);
        wm_window* panel = r.add("panel", 40, 40, 60, 60, PANEL, null_handler);
        wm_window* h = r.add("H", 20, 20, 20, 16, HANDLE, resizer_handler, panel);
        arm_removal(h, w.parent ? panel : h, owner, w.by_focus, r.get());
        r.pointer(WM_EVT_MOUSE_DOWN, 70, 68);
        r.pointer(WM_EVT_MOUSE_MOVE, 60, 68);
        r.pointer(WM_EVT_MOUSE_MOVE, 50, 68);
        r.pointer(WM_EVT_MOUSE_UP, 50, 68);
        EXPECT_TRUE(is_window_removed(h));
        data_of(owner)->hook = nullptr;
    }
}
