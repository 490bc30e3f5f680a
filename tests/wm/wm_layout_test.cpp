// tests/wm/wm_layout_test.cpp: layout programs as tables (numbers, percentages, registers,
// other windows' edges, chains, loops, removed windows, values past 16 and 32 bits), and
// visible regions and hit tests against a brute-force pixel map of random window trees.
#include <pixman.h>

#include <algorithm>
#include <climits>
#include <random>

#include "wm/wm_tree_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_layout_log.txt"));

using lines = std::vector<std::string>;

// A program in a kmem block, as set_window_controller keeps it.
struct program {
    wm_controller* items;
    explicit program(std::initializer_list<int64_t> list) {
        items = (wm_controller*)kmem_new((list.size() + 1) * sizeof(wm_controller), "test");
        size_t i = 0;
        for (int64_t v : list) items[i++] = v;
        items[i] = WCTL_END;
    }
    ~program() { kmem_free(items); }
};

}  // namespace

// [SECTION] Programs

TEST(run_controller, programs_as_tables) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    struct row {
        const char*                    name;
        std::initializer_list<int64_t> items;
        int                            parent, start, want;
    } rows[] = {
        {"sub", {100, WCTL_SUB, 30}, 500, 0, 70},
        {"percents", {WCTL_PERCENT, 50, WCTL_SUB, WCTL_PERCENT, 10}, 500, 0, 200},
        {"reverse", {WCTL_REVERSE, 10}, 500, 0, 490},
        {"reverse applies to every number", {WCTL_REVERSE, 10, WCTL_SUB, 5}, 500, 0, -5},
        {"normal ends reverse", {WCTL_REVERSE, 10, WCTL_NORMAL, WCTL_SUB, 5}, 500, 0, 485},
        {"mul", {100, WCTL_MUL, 128}, 500, 0, 50},
        {"mul floors", {-100, WCTL_MUL, 3}, 500, 0, -2},
        {"a second number assigns", {100, WCTL_SUB, 30, 20}, 500, 0, 20},
        {"save and load", {100, WCTL_SAVE, 50, WCTL_SUB, WCTL_LOAD, 10}, 500, 0, 90},
        {"percent truncates", {WCTL_PERCENT, 33}, 333, 0, 109},
        {"only the end keeps the edge", {}, 500, 77, 77},
        {"an operator first works on the edge", {WCTL_SUB, 7}, 500, 77, 70},
        {"percent waits across operators", {WCTL_PERCENT, WCTL_SUB, 10}, 500, 100, 50},
        {"percent before reverse", {WCTL_REVERSE, WCTL_PERCENT, 10}, 500, 0, 50},
        {"register operand", {7, WCTL_SAVE, 100, WCTL_ADD, WCTL_REG}, 500, 0, 107},
        {"register takes the percent", {40, WCTL_SAVE, WCTL_PERCENT, WCTL_REG, WCTL_ADD, 10}, 500, 0, 50},
        {"second operator replaces the first", {WCTL_MUL, WCTL_ADD, 5}, 500, 10, 15},
        {"min", {10, WCTL_MIN, 5}, 500, 0, 5},
        {"max", {10, WCTL_MAX, 50}, 500, 0, 50},
        {"window code out of place", {WCTL_WIN_X, 5}, 500, 0, 5},
        {"program cut inside a window item", {100, WCTL_WIN}, 500, 3, 3},
        // Past 32 bits: clamped at each step, never wrapped.
        {"sum past 32 bits", {2000000000, WCTL_ADD, 2000000000}, 500, 0, INT_MAX},
        {"difference past 32 bits", {-2000000000, WCTL_SUB, 2000000000}, 500, 0, INT_MIN},
        {"product past 32 bits", {2000000000, WCTL_MUL, 2000000000}, 500, 0, INT_MAX},
        {"product past 64 bits", {2000000000, WCTL_MUL, 2000000000, WCTL_MUL, 2000000000}, 500, 0, INT_MAX},
        {"percent past 32 bits", {WCTL_PERCENT, 2000000000}, 32767, 0, INT_MAX},
        {"reverse past 32 bits", {WCTL_REVERSE, INT_MIN}, 500, 0, INT_MAX},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        program p(w.items);
        int     v = w.start;
        run_controller(p.items, &v, w.parent, r.get());
        EXPECT_EQ(v, w.want);
    }
}

// Four edge programs against the parent: the frame example, reversed edges, results that
// would not fit the 16-bit fields.
TEST(apply_controllers, edges_against_the_parent) {
    const int b = 4, t = 20;
    struct row {
        const char*                    name;
        geometry                       parent;
        std::initializer_list<int64_t> x1, y1, x2, y2;
        geometry                       want;
    } rows[] = {
        {"frame content", {0, 0, 300, 200}, {b}, {b + t}, {WCTL_PERCENT, 100, WCTL_SUB, b},
         {WCTL_PERCENT, 100, WCTL_SUB, b, WCTL_MAX, b + t}, {4, 24, 292, 172}},
        {"frame content in a flat parent", {0, 0, 300, 10}, {b}, {b + t}, {WCTL_PERCENT, 100, WCTL_SUB, b},
         {WCTL_PERCENT, 100, WCTL_SUB, b, WCTL_MAX, b + t}, {4, 24, 292, 0}},
        {"right edge left of the left one", {0, 0, 300, 200}, {100}, {}, {40}, {}, {40, 5, 60, 6}},
        {"percent of the parent", {0, 0, 300, 200}, {WCTL_PERCENT, 25}, {WCTL_PERCENT, 50},
         {WCTL_REVERSE, 0}, {WCTL_PERCENT, 100}, {75, 100, 225, 100}},
        {"wider than 16 bits", {0, 0, 300, 200}, {-100000}, {}, {100000}, {}, {-32768, 5, 32767, 6}},
        {"size past 16 bits is not negative", {0, 0, 300, 200}, {0}, {}, {40000}, {}, {0, 5, 32767, 6}},
        {"edges past 32 bits", {0, 0, 300, 200}, {INT_MIN, WCTL_SUB, 1}, {},
         {INT_MAX, WCTL_ADD, INT_MAX}, {}, {-32768, 5, 32767, 6}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        wm_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* root = log_window("root", 0, 0, 128, 128, nullptr, r.get());
        wm_window* p = log_window("P", w.parent.x, w.parent.y, w.parent.xsize, w.parent.ysize, root, r.get());
        wm_window* c = log_window("C", 5, 5, 6, 6, p, r.get());
        std::initializer_list<int64_t> edges[] = {w.x1, w.y1, w.x2, w.y2};
        for (int e = 0; e < 4; e++) {
            if (!edges[e].size()) continue;
            std::vector<int64_t> items(edges[e]);
            items.push_back(WCTL_END);
            set_window_controller_items(c, e, items.data(), (int)items.size(), r.get());
        }
        show_window(root);
        recalc_regions(r.get());
        EXPECT_EQ(geometry_of(c), w.want);
        EXPECT_GE(c->xsize, 0);
        EXPECT_GE(c->ysize, 0);
        EXPECT_EQ(c->layout_done, 1);
    }
}

// Windows whose edges follow other windows are laid out on first use, each once, whatever
// their order in the tree; the register is shared by all programs.
TEST(recalc_regions, chains_of_windows) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm_window*      root = log_window("root", 0, 0, 128, 128, nullptr, wm);
    wm_window*      p = log_window("P", 0, 0, 300, 100, root, wm);
    // Computed last to first: W3 needs W2, which needs W1.
    wm_window* w1 = log_window("W1", 0, 0, 1, 1, p, wm);
    wm_window* w2 = log_window("W2", 0, 0, 1, 1, p, wm);
    wm_window* w3 = log_window("W3", 0, 0, 1, 1, p, wm);
    for (wm_window* w : {w1, w2, w3}) w->flags |= WIN_FLAG_EVT_BEFORE_LAYOUT | WIN_FLAG_EVT_AFTER_LAYOUT;
    set_window_controller(w1, 0, wm, 10, WCTL_END);
    set_window_controller(w1, 2, wm, 50, WCTL_SAVE, WCTL_END);
    set_window_controller(w1, 3, wm, WCTL_PERCENT, 50, WCTL_END);
    set_window_controller(w2, 0, wm, WCTL_WIN, w1, WCTL_WIN_X2, WCTL_ADD, 5, WCTL_END);
    set_window_controller(w2, 2, wm, WCTL_WIN, w1, WCTL_WIN_X2, WCTL_ADD, 25, WCTL_END);
    set_window_controller(w2, 1, wm, WCTL_WIN, w1, WCTL_WIN_Y2, WCTL_END);
    set_window_controller(w2, 3, wm, WCTL_WIN, w1, WCTL_WIN_YSIZE, WCTL_MUL, 512, WCTL_END);
    set_window_controller(w3, 0, wm, WCTL_WIN, w2, WCTL_WIN_X2, WCTL_ADD, WCTL_WIN, w2, WCTL_WIN_XSIZE, WCTL_END);
    set_window_controller(w3, 2, wm, WCTL_REVERSE, 0, WCTL_END);
    set_window_controller(w3, 1, wm, WCTL_WIN, w2, WCTL_WIN_Y, WCTL_END);
    set_window_controller(w3, 3, wm, WCTL_REG, WCTL_END);
    set_window_controller(w3, 7, wm, 1, WCTL_END);  // no such edge
    show_window(root);
    take_log();
    recalc_regions(wm);
    EXPECT_EQ(geometry_of(w1), (geometry{10, 0, 40, 50}));
    EXPECT_EQ(geometry_of(w2), (geometry{55, 50, 20, 50}));
    EXPECT_EQ(geometry_of(w3), (geometry{95, 50, 205, 0}));
    EXPECT_EQ(take_log(), (lines{"BEFORE_LAYOUT W3", "BEFORE_LAYOUT W2", "BEFORE_LAYOUT W1", "AFTER_LAYOUT W1",
                                 "AFTER_LAYOUT W2", "AFTER_LAYOUT W3"}));
    EXPECT_EQ(w3->screen_x, 95);
    // A program is replaced in its block, which grows when the new one is longer.
    wm_controller* block = w1->x1_ctl;
    set_window_controller(w1, 0, wm, 12, WCTL_END);
    EXPECT_EQ(w1->x1_ctl, block);
    set_window_controller(w1, 0, wm, 1, WCTL_ADD, 1, WCTL_ADD, 1, WCTL_ADD, 1, WCTL_END);
    EXPECT_GE(kmem_get_size(w1->x1_ctl), 8 * sizeof(wm_controller));
}

// Programs that refer to each other in a loop, or to their own window, read the geometry
// as it stands; one that refers to a removed window (reused or not) leaves its edge.
TEST(recalc_regions, loops_and_removed_windows_end) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm_window*      root = log_window("root", 0, 0, 128, 128, nullptr, wm);
    wm_window*      a = log_window("A", 0, 0, 10, 10, root, wm);
    wm_window*      b = log_window("B", 100, 0, 10, 10, root, wm);
    wm_window*      s = log_window("S", 20, 20, 5, 5, root, wm);
    wm_window*      gone = log_window("R", 40, 40, 30, 30, root, wm);
    wm_window*      f = log_window("F", 7, 7, 7, 7, root, wm);
    set_window_controller(a, 0, wm, WCTL_WIN, b, WCTL_WIN_X2, WCTL_END);
    set_window_controller(b, 0, wm, WCTL_WIN, a, WCTL_WIN_X2, WCTL_END);
    set_window_controller(s, 2, wm, WCTL_WIN, s, WCTL_WIN_X, WCTL_ADD, 10, WCTL_END);
    set_window_controller(f, 2, wm, WCTL_WIN, gone, WCTL_WIN_X2, WCTL_ADD, 1, WCTL_END);
    show_window(root);
    recalc_regions(wm);
    // B is laid out first (children go last to first) and needs A, which reads B as it is.
    EXPECT_EQ(geometry_of(a), (geometry{10, 0, 100, 10}));
    EXPECT_EQ(geometry_of(b), (geometry{110, 0, 0, 10}));
    EXPECT_EQ(geometry_of(s), (geometry{20, 20, 10, 5}));
    EXPECT_EQ(geometry_of(f), (geometry{7, 7, 64, 7}));  // 71 - 7

    f->x = 7;
    f->xsize = 7;
    remove_window(gone, wm);
    recalc_regions(wm);
    EXPECT_EQ(geometry_of(f), (geometry{7, 7, 7, 7}));
    wm_window* reuse = log_window("N", 0, 0, 90, 90, root, wm);
    ASSERT_EQ(reuse, gone);  // the same record, now another window
    show_window(reuse);
    recalc_regions(wm);
    EXPECT_EQ(geometry_of(f), (geometry{7, 7, 7, 7}));
}

// [SECTION] Regions

namespace {

constexpr int SCREEN = 128;  // the windowless device

// Which window owns each screen pixel, painted in drawing order: each shown window over
// its parent, clipped to what of the parent lies on the screen.
struct pixel_map {
    std::vector<const wm_window*> owner = std::vector<const wm_window*>(SCREEN * SCREEN, nullptr);

    void paint(const wm_window* w, int cx1, int cy1, int cx2, int cy2, int ox, int oy) {
        if (!w->visible) return;
        int sx = ox + w->x, sy = oy + w->y;
        int l = std::max(sx, cx1), t = std::max(sy, cy1);
        int rr = std::min(cx2, sx + w->xsize), b = std::min(cy2, sy + w->ysize);
        if (rr <= l || b <= t) return;
        for (int y = t; y < b; y++)
            for (int x = l; x < rr; x++) owner[y * SCREEN + x] = w;
        for (int i = 0; i < w->children_count; i++) paint(w->children[i], l, t, rr, b, sx, sy);
    }
};

int64_t region_area(const wm_window* w) {
    if (!w->region) return 0;
    int         n = 0;
    int64_t     area = 0;
    const auto* box = pixman_region32_rectangles(w->region, &n);
    for (int i = 0; i < n; i++) area += (int64_t)(box[i].x2 - box[i].x1) * (box[i].y2 - box[i].y1);
    return area;
}

// Every pixel of the window's region is the window's on the map, and the map gives it no
// other pixel.
void check_region(const wm_window* w, const pixel_map& map) {
    int64_t owned = std::count(map.owner.begin(), map.owner.end(), w);
    EXPECT_EQ(region_area(w), owned) << window_label(w);
    if (!w->region) return;
    int         n = 0;
    const auto* box = pixman_region32_rectangles(w->region, &n);
    for (int i = 0; i < n; i++)
        for (int y = box[i].y1; y < box[i].y2; y++)
            for (int x = box[i].x1; x < box[i].x2; x++)
                ASSERT_EQ(map.owner[y * SCREEN + x], w) << window_label(w) << " at " << x << "," << y;
}

}  // namespace

// Two overlapping siblings: the later one gets its whole rectangle, the earlier one the
// rest; a hidden child has no region and its children empty ones.
TEST(recalc_regions, overlapping_siblings_and_hidden_children) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm_window*      root = log_window("root", 0, 0, 100, 100, nullptr, wm);
    wm_window*      a = log_window("A", 10, 10, 40, 40, root, wm);
    wm_window*      b = log_window("B", 30, 30, 40, 40, root, wm);
    wm_window*      h = log_window("H", 60, 60, 30, 30, root, wm);
    wm_window*      h1 = log_window("H1", 0, 0, 10, 10, h, wm);
    wm_window*      top = log_window("T", 0, 0, 5, 5, root, wm);
    top->flags |= WIN_FLAG_ALWAYS_ON_TOP;
    h->flags |= WIN_FLAG_HIDDEN;
    show_window(root);
    raise_window(a);
    recalc_regions(wm);
    EXPECT_EQ(root->children[root->children_count - 1], top);  // kept above its siblings
    EXPECT_EQ(region_area(a), 40 * 40);
    EXPECT_EQ(region_area(b), 40 * 40 - 20 * 20);
    EXPECT_EQ(h->region, nullptr);
    EXPECT_EQ(region_area(h1), 0);
    wm->pointer_x = wm->pointer_y = 40;
    wm_window* hit = nullptr;
    ASSERT_EQ(find_window_at_pointer(root, &hit, wm), 1);
    EXPECT_EQ(hit, a);
    wm->pointer_x = 200;
    EXPECT_EQ(find_window_at_pointer(root, &hit, wm), 0);

    clear_window_hidden(h);
    recalc_regions(wm);
    EXPECT_EQ(region_area(h), 30 * 30 - 10 * 10);
    EXPECT_EQ(region_area(h1), 10 * 10);
    hide_window(root);
    recalc_regions(wm);
    EXPECT_EQ(root->region, nullptr);
    EXPECT_EQ(region_area(a), 0);
}

// Random trees of 2 to 30 overlapping windows, some hidden, some partly off the screen or
// outside their parents, some always on top, some raised: every visible region is exactly
// the window's pixels on the brute-force map, and the hit test at every pixel names the
// map's owner.
TEST(recalc_regions, random_trees_match_a_pixel_map) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    for (uint32_t seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto         rnd = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        int          count = rnd(2, 30);
        std::vector<wm_window*> wins;
        wins.push_back(log_window("root", rnd(-20, 20), rnd(-20, 20), rnd(40, 170), rnd(40, 170), nullptr, wm));
        for (int i = 1; i < count; i++) {
            wm_window* parent = wins[rnd(0, i - 1)];
            wm_window* w = log_window("w", rnd(-20, parent->xsize + 5), rnd(-20, parent->ysize + 5), rnd(0, 80),
                                      rnd(0, 80), parent, wm);
            if (rnd(0, 5) == 0) w->flags |= WIN_FLAG_HIDDEN;
            if (parent == wins[0] && rnd(0, 4) == 0) w->flags |= WIN_FLAG_ALWAYS_ON_TOP;
            wins.push_back(w);
        }
        show_window(wins[0]);
        for (int k = 0; k < 5; k++) raise_window(wins[rnd(0, count - 1)]);
        if (rnd(0, 8) == 0) hide_window(wins[rnd(1, count - 1)]);
        if (rnd(0, 30) == 0) hide_window(wins[0]);
        recalc_regions(wm);

        pixel_map map;
        map.paint(wins[0], 0, 0, SCREEN, SCREEN, 0, 0);
        for (const wm_window* w : wins) {
            check_region(w, map);
            if (HasFatalFailure()) return;
        }
        for (int y = 0; y < SCREEN; y++) {
            for (int x = 0; x < SCREEN; x++) {
                wm->pointer_x = x;
                wm->pointer_y = y;
                wm_window* hit = nullptr;
                int        found = find_window_at_pointer(wins[0], &hit, wm);
                const wm_window* want = map.owner[y * SCREEN + x];
                ASSERT_EQ(found ? hit : nullptr, want) << "hit test at " << x << "," << y;
            }
        }
        bool ordered = true;  // always-on-top children of the root end its children
        for (int i = 1; i < wins[0]->children_count; i++)
            if ((wins[0]->children[i - 1]->flags & WIN_FLAG_ALWAYS_ON_TOP) &&
                !(wins[0]->children[i]->flags & WIN_FLAG_ALWAYS_ON_TOP))
                ordered = false;
        EXPECT_TRUE(ordered);
        remove_window(wins[0], wm);
        take_log();
    }
}
