// tests/wm/wm_window_test.cpp: the window tree with logging handlers: creation with its
// data block and events, the root, close order, record reuse, what a removed window leaves
// behind (focus, capture, fallback, queued events, timers), handlers that remove windows
// while they run, showing and hiding, raising, the searches and drawing through the device.
#include <pixman.h>

#include <algorithm>
#include <array>
#include <set>

#include "wm/wm_tree_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_window_log.txt"));

using lines = std::vector<std::string>;

void check_zeroed_data(wm_event* e, window_manager*) {
    if (e->type != WM_EVT_AFTER_CREATE) return;
    const uint8_t* d = (const uint8_t*)e->window->data;
    bool zero = d && std::all_of(d, d + 64, [](uint8_t b) { return b == 0; });
    event_log.push_back(zero ? "data zeroed" : "data missing");
}

}  // namespace

// [SECTION] Creation and removal

// The handler's data exists, zeroed, before WM_EVT_AFTER_CREATE; the window is linked only
// afterwards; a handler answering 0 gets no data. The first window is the root.
TEST(new_window, data_block_and_creation_events) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    struct row {
        int  size;
        bool has_data;
    } rows[] = {{64, true}, {0, false}, {-5, false}};
    wm_window* root = log_window("root", 0, 0, 128, 128, nullptr, r.get());
    EXPECT_EQ(r->root, root);
    take_log();
    for (const row& w : rows) {
        SCOPED_TRACE(w.size);
        log_data_size = w.size;
        wm_window* win = new_window("W", 1, 2, 3, 4, 0x123456, root, [](wm_event* e, window_manager* wm) {
            int res = log_handler(e, wm);
            if (e->type == WM_EVT_AFTER_CREATE) {
                check_zeroed_data(e, wm);
                event_log.push_back(e->window->parent ? "linked" : "not linked");
            }
            return res;
        }, r.get());
        log_data_size = sizeof(log_data);
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->data != nullptr, w.has_data);
        EXPECT_EQ(kmem_get_size(win->data), w.has_data ? 64u : 0u);
        lines want = {"SIZE W", "CREATE W", w.has_data ? "data zeroed" : "data missing", "not linked"};
        EXPECT_EQ(take_log(), want);
        EXPECT_EQ(win->parent, root);
        EXPECT_EQ(root->children[root->children_count - 1], win);
        EXPECT_EQ(win->visible, 0);
        EXPECT_EQ(win->font, r->default_font);
        EXPECT_EQ(win->host, root->host);
    }
    EXPECT_EQ(root->children_count, 3);
}

// Removing a window with two children, each with one child, closes the window, the first
// child, its child, the second child, its child; the windows are recycled.
TEST(remove_window, close_order_and_recycling) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* root = log_window("root", 0, 0, 128, 128, nullptr, r.get());
    wm_window* w = log_window("W", 0, 0, 50, 50, root, r.get());
    wm_window* a = log_window("A", 0, 0, 10, 10, w, r.get());
    wm_window* a1 = log_window("A1", 0, 0, 5, 5, a, r.get());
    wm_window* b = log_window("B", 0, 0, 10, 10, w, r.get());
    log_window("B1", 0, 0, 5, 5, b, r.get());
    take_log();
    remove_window(w, r.get());
    EXPECT_EQ(take_log(), (lines{"CLOSE W", "CLOSE A", "CLOSE A1", "CLOSE B", "CLOSE B1"}));
    EXPECT_EQ(root->children_count, 0);
    EXPECT_TRUE(w->flags & WIN_FLAG_REMOVED);
    EXPECT_EQ(w->data, nullptr);

    // A removed window again: logged, nothing sent.
    remove_window(w, r.get());
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(test_count_of(test_log_text(), "ERROR: can't remove already removed window (W)"), 1);

    // The next window takes a removed record back (the first freed: the deepest window),
    // with a new id and cleared flags.
    uint32_t   next_id = r->window_id_counter;
    wm_window* n = log_window("N", 0, 0, 10, 10, root, r.get());
    EXPECT_EQ(n, a1);
    EXPECT_EQ(n->id, (uint16_t)next_id);
    EXPECT_EQ(n->flags, 0);
    EXPECT_EQ(n->children_count, 0);

    // remove_window_tree spares the window's own close event.
    wm_window* t = log_window("T", 0, 0, 10, 10, root, r.get());
    log_window("T1", 0, 0, 10, 10, t, r.get());
    take_log();
    remove_window_tree(t, r.get());
    EXPECT_EQ(take_log(), (lines{"CLOSE T1"}));
    remove_window(nullptr, r.get());
}

// The first window ever created is the root even when a parent is given.
TEST(new_window, first_window_becomes_the_root) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* first = log_window("first", 0, 0, 10, 10, nullptr, r.get());
    wm_window* loose = log_window("loose", 0, 0, 10, 10, first, r.get());
    remove_child(first, loose, r.get());
    EXPECT_EQ(loose->parent, nullptr);
    remove_window(first, r.get());
    EXPECT_EQ(r->root, nullptr);
    wm_window* next = log_window("next", 0, 0, 10, 10, loose, r.get());
    EXPECT_EQ(r->root, next);
    EXPECT_EQ(next->parent, loose);
    remove_child(loose, next, r.get());
    remove_window(loose, r.get());
}

// A removed window (or one inside a removed subtree) leaves nothing pointing at it: focus,
// previous focus, capture, fallback and status window, events queued for it and timers
// that carry it are cleared, so its reused record never receives what was meant for it.
TEST(remove_window, leaves_nothing_pointing_at_it) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm_window*      root = log_window("root", 0, 0, 128, 128, nullptr, wm);
    wm_window*      keep = log_window("keep", 0, 100, 128, 28, root, wm);
    wm_window*      dlg = log_window("dlg", 10, 10, 80, 80, root, wm);
    wm_window*      grab = log_window("grab", 0, 0, 40, 40, dlg, wm);
    wm_window*      edit = log_window("edit", 40, 40, 40, 40, dlg, wm);
    grab->flags |= WIN_FLAG_CAPTURE_MOUSE;
    show_window(root);
    recalc_regions(wm);

    set_focus_window(keep, wm);
    set_focus_window(edit, wm);  // prev focus: keep
    set_focus_window(grab, wm);  // prev focus: edit
    ASSERT_EQ(send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, 15, 15, 1, 0, 1024, wm), 0);
    dispatch_all(wm);
    ASSERT_EQ(wm->captured_window, grab);
    wm->fallback_window = dlg;
    wm->status_window = edit;
    auto tick = [](void*, wm_timer*, window_manager*) { event_log.push_back("timer"); };
    int other = add_timer(tick, keep, 0, wm);
    add_timer(tick, grab, 0, wm);
    add_timer(tick, edit->data, 0, wm);
    send_event(edit, WM_EVT_KEY_DOWN, 0, 0, 0, 'x', 0, 1024, wm);
    send_event(keep, WM_EVT_KEY_DOWN, 0, 0, 0, 'y', 0, 1024, wm);
    send_event(grab, WM_EVT_KEY_DOWN, 0, 0, 0, 'z', 0, 1024, wm);
    take_log();

    remove_window(dlg, wm);
    EXPECT_EQ(wm->focus_window, nullptr);
    EXPECT_EQ(wm->prev_focus_window, nullptr);
    EXPECT_EQ(wm->captured_window, nullptr);
    EXPECT_EQ(wm->fallback_window, nullptr);
    EXPECT_EQ(wm->status_window, nullptr);
    ASSERT_EQ(wm->timers_count, 1);
    EXPECT_EQ(wm->timers[0].id, other);

    // New windows take the three records back; the queued events and a pointer release
    // (which the capture would have taken) reach none of them.
    wm_window* n1 = log_window("n1", 0, 0, 128, 100, root, wm);
    wm_window* n2 = log_window("n2", 0, 0, 10, 10, n1, wm);
    wm_window* n3 = log_window("n3", 20, 0, 10, 10, n1, wm);
    EXPECT_EQ((std::set<wm_window*>{n1, n2, n3}), (std::set<wm_window*>{dlg, grab, edit}));
    show_window(n1);
    recalc_regions(wm);
    take_log();
    send_event(nullptr, WM_EVT_MOUSE_UP, 0, 120, 110, 1, 0, 1024, wm);
    dispatch_all(wm);
    EXPECT_EQ(take_log(), (lines{"KEY_DOWN keep 0,0 k121 f0"}));
}

// Handlers that remove windows while the window manager walks the tree: a close handler
// removing a sibling or the parent, a key handler removing its own parent.
TEST(remove_window, handlers_removing_windows_meanwhile) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    static wm_window* victim;
    wm_window*        root = log_window("root", 0, 0, 128, 128, nullptr, wm);

    // A's close removes its sibling B.
    wm_window* p = log_window("P", 0, 0, 50, 50, root, wm);
    wm_window* a = log_window("A", 0, 0, 10, 10, p, wm);
    victim = log_window("B", 0, 0, 10, 10, p, wm);
    log_window("B1", 0, 0, 10, 10, victim, wm);
    log_window("C", 0, 0, 10, 10, p, wm);
    data_of(a)->hook = [](wm_event* e, window_manager* wm) {
        if (e->type == WM_EVT_BEFORE_CLOSE) remove_window(victim, wm);
    };
    take_log();
    remove_window(p, wm);
    EXPECT_EQ(take_log(), (lines{"CLOSE P", "CLOSE A", "CLOSE B", "CLOSE B1", "CLOSE C"}));
    EXPECT_EQ(root->children_count, 0);

    // Q's child removes Q when closing: the removal that is under way ends cleanly.
    wm_window* q = log_window("Q", 0, 0, 50, 50, root, wm);
    wm_window* q1 = log_window("Q1", 0, 0, 10, 10, q, wm);
    log_window("Q2", 0, 0, 10, 10, q, wm);
    victim = q;
    data_of(q1)->hook = [](wm_event* e, window_manager* wm) {
        if (e->type == WM_EVT_BEFORE_CLOSE) remove_window(victim, wm);
    };
    remove_window(q, wm);
    EXPECT_EQ(root->children_count, 0);
    EXPECT_TRUE(q->flags & WIN_FLAG_REMOVED);

    // A key handler removes the window whose children the dispatcher is walking.
    wm_window* d = log_window("D", 0, 0, 50, 50, root, wm);
    wm_window* d1 = log_window("D1", 0, 0, 10, 10, d, wm);
    log_window("D2", 0, 0, 10, 10, d, wm);
    victim = d;
    data_of(d1)->hook = [](wm_event* e, window_manager* wm) {
        if (e->type == WM_EVT_KEY_DOWN) remove_window(victim, wm);
    };
    set_focus_window(d, wm);
    take_log();
    send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, 'k', 0, 1024, wm);
    dispatch_all(wm);
    EXPECT_EQ(take_log(), (lines{"KEY_DOWN D 0,0 k107 f0", "KEY_DOWN D1 0,0 k107 f0", "CLOSE D", "CLOSE D1",
                                 "CLOSE D2"}));
    EXPECT_EQ(root->children_count, 0);
}

// add_child takes a window out of its old parent first, so no array keeps a stale entry.
TEST(add_child, moves_between_parents) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* root = log_window("root", 0, 0, 128, 128, nullptr, r.get());
    wm_window* a = log_window("A", 0, 0, 10, 10, root, r.get());
    wm_window* b = log_window("B", 0, 0, 10, 10, root, r.get());
    wm_window* c = log_window("C", 0, 0, 10, 10, a, r.get());
    take_log();
    add_child(b, c, r.get());
    EXPECT_EQ(a->children_count, 0);
    ASSERT_EQ(b->children_count, 1);
    EXPECT_EQ(c->parent, b);
    for (int i = 0; i < 9; i++) log_window("more", 0, 0, 1, 1, b, r.get());  // the array grows by 4
    EXPECT_EQ(b->children_count, 10);
    EXPECT_GE(kmem_get_size(b->children), 10 * sizeof(wm_window*));
    EXPECT_EQ(b->children[0], c);
    EXPECT_EQ(take_log().size(), 18u);  // creation events only: linking sends none
}

// [SECTION] Show, hide, order, search

TEST(show_window, visibility_flags_and_focus) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm_window*      root = log_window("root", 0, 0, 128, 128, nullptr, wm);
    wm_window*      a = log_window("A", 0, 0, 50, 50, root, wm);
    wm_window*      a1 = log_window("A1", 0, 0, 10, 10, a, wm);
    wm_window*      a2 = log_window("A2", 0, 0, 10, 10, a, wm);
    a2->flags |= WIN_FLAG_HIDDEN;
    take_log();

    // A parent that is hidden does not matter; a child with WIN_FLAG_HIDDEN stays hidden.
    show_window(a);
    EXPECT_EQ(take_log(), (lines{"SHOW A", "SHOW A1"}));
    EXPECT_EQ(root->visible, 0);
    EXPECT_EQ(a->visible, 1);
    EXPECT_EQ(a2->visible, 0);
    show_window(root);  // the visible ones get no second event
    EXPECT_EQ(take_log(), (lines{"SHOW root"}));

    // Hiding an ancestor of the focus window drops the focus without an event.
    set_focus_window(a1, wm);
    take_log();
    hide_window(a);
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(wm->focus_window, nullptr);
    EXPECT_EQ(a1->visible, 0);
    EXPECT_FALSE(a->flags & WIN_FLAG_HIDDEN);

    struct row {
        const char* what;
        int (*call)(wm_window*);
        int result, visible, hidden_flag;
    } rows[] = {
        {"clear while hidden", clear_window_hidden, 1, 1, 0},
        {"clear while shown", clear_window_hidden, 0, 1, 0},
        {"set while shown", set_window_hidden, 1, 0, 1},
        {"set while hidden", set_window_hidden, 0, 0, 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(w.call(a2), w.result);
        EXPECT_EQ(a2->visible, w.visible);
        EXPECT_EQ((a2->flags & WIN_FLAG_HIDDEN) != 0, w.hidden_flag != 0);
    }
    EXPECT_EQ(set_window_hidden(nullptr), 0);
    EXPECT_EQ(clear_window_hidden(nullptr), 0);
    EXPECT_EQ(is_window_visible(a), 0);  // hidden
    show_window(a);
    EXPECT_EQ(is_window_visible(a), 0);  // shown, but no region yet
    recalc_regions(wm);
    EXPECT_EQ(is_window_visible(a), 1);
    EXPECT_EQ(is_window_visible(nullptr), 0);
}

TEST(raise_window, order_of_siblings) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* root = log_window("root", 0, 0, 128, 128, nullptr, r.get());
    wm_window* a = log_window("A", 0, 0, 10, 10, root, r.get());
    log_window("B", 0, 0, 10, 10, root, r.get());
    wm_window* c = log_window("C", 0, 0, 10, 10, root, r.get());
    auto order = [&] {
        std::string s;
        for (int i = 0; i < root->children_count; i++) s += root->children[i]->name;
        return s;
    };
    struct row {
        wm_window*  win;
        const char* after;
    } rows[] = {{c, "ABC"}, {a, "BCA"}, {c, "BAC"}, {root, "BAC"}, {nullptr, "BAC"}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.after);
        raise_window(w.win);
        EXPECT_EQ(order(), w.after);
    }
}

// A window matches first, then its children, then their subtrees: a grandchild is found
// only after every child was looked at. Names are compared as pointers.
TEST(find_window, children_before_grandchildren) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    static const char name[] = "N";
    char              copy[] = "N";
    auto              other = [](wm_event*, window_manager*) { return 0; };
    wm_window*        root = log_window("root", 0, 0, 128, 128, nullptr, r.get());
    wm_window*        p = log_window("P", 0, 0, 10, 10, root, r.get());
    wm_window*        deep = new_window(name, 0, 0, 1, 1, 0, p, other, r.get());
    wm_window*        near = new_window(name, 0, 0, 1, 1, 0, root, other, r.get());
    EXPECT_EQ(find_window_by_name(root, name), near);
    EXPECT_EQ(find_window_by_name(p, name), deep);
    EXPECT_EQ(find_window_by_name(root, copy), nullptr);
    EXPECT_EQ(find_window_by_name(nullptr, name), nullptr);
    EXPECT_EQ(find_window_by_handler(root, other), near);
    EXPECT_EQ(find_window_by_handler(other, r.get()), near);
    EXPECT_EQ(find_window_by_handler(root, log_handler), root);
    EXPECT_EQ(find_window_by_handler(p, log_handler), p);
}

// [SECTION] Drawing

namespace {

struct draw_rec {
    std::vector<std::array<int, 5>> rects;  // x, y, xsize, ysize, colour
    int                             locks = 0;
    int                             depth_max = 0;
};
draw_rec drawn;

void rec_frect(int x, int y, int xs, int ys, uint32_t color, window_manager*) {
    drawn.rects.push_back({x, y, xs, ys, (int)color});
}
void rec_lock(wm_window*, window_manager* wm) {
    drawn.locks++;
    wm->screen_lock_count++;
    drawn.depth_max = std::max(drawn.depth_max, wm->screen_lock_count);
}
void rec_unlock(wm_window*, window_manager* wm) { wm->screen_lock_count--; }

}  // namespace

// A window without a handler, or whose handler answers 0, is filled with its colour in
// the pieces of its visible region; one that draws itself is not; children are drawn
// after their parent inside one lock; hidden windows and empty regions are skipped unless
// the window asks to be drawn always.
TEST(draw_window, fills_regions_and_draws_children) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm->device.dev_draw_frect = rec_frect;
    wm->device.dev_screen_lock = rec_lock;
    wm->device.dev_screen_unlock = rec_unlock;
    wm_window* root = new_window("root", 0, 0, 100, 100, 0x111111, nullptr, nullptr, wm);
    wm_window* x = log_window("X", 10, 10, 40, 40, root, wm);
    x->color = 0x222222;
    wm_window* y = log_window("Y", 30, 30, 40, 40, root, wm);
    data_of(y)->takes = takes_of({WM_EVT_DRAW});
    wm_window* hidden = log_window("H", 0, 0, 10, 10, root, wm);
    hidden->flags |= WIN_FLAG_HIDDEN;
    wm_window* outside = log_window("O", 200, 200, 10, 10, root, wm);  // empty region
    wm_window* always = log_window("AL", 300, 0, 10, 10, root, wm);
    always->flags |= WIN_FLAG_DRAW_ALWAYS;
    show_window(root);
    recalc_regions(wm);
    take_log();
    wm->screen_changed = 0;

    send_simple_event(root, WM_EVT_DRAW, wm);
    dispatch_all(wm);
    EXPECT_EQ(take_log(), (lines{"DRAW X", "DRAW Y", "DRAW AL"}));
    EXPECT_EQ(drawn.locks, 5);  // root, X, Y, O, AL; nested in the root's
    EXPECT_EQ(drawn.depth_max, 2);
    EXPECT_EQ(wm->screen_lock_count, 0);
    EXPECT_EQ(wm->screen_changed, (uint32_t)drawn.rects.size());

    // The pixels filled per colour are exactly the regions of the root and of X.
    std::map<int, int64_t> area;
    for (auto& rc : drawn.rects) area[rc[4]] += (int64_t)rc[2] * rc[3];
    EXPECT_EQ(area[0x111111], 100 * 100 - 40 * 40 - (40 * 40 - 20 * 20));
    EXPECT_EQ(area[0x222222], 40 * 40 - 20 * 20);
    EXPECT_EQ(area.count(0x808080), 0u);
    (void)outside;

    // fill_window_rect in window coordinates, clipped to the region.
    drawn.rects.clear();
    fill_window_rect(x, 30, 0, 100, 100, 0x333333, wm);  // right part of X, below Y's top edge cut
    int64_t cut = 0;
    for (auto& rc : drawn.rects) cut += (int64_t)rc[2] * rc[3];
    EXPECT_EQ(cut, 10 * 20);
    drawn.rects.clear();
    hide_window(x);
    fill_window_rect(x, 0, 0, 40, 40, 0, wm);
    draw_window(x, wm);
    EXPECT_TRUE(drawn.rects.empty());
    EXPECT_TRUE(take_log().empty());
}
