// tests/wm/wm_draw_test.cpp: the drawing bracket and the primitives on small windows:
// pictures of lines, outlines, corners and polygons, clipping at every edge and to a region
// cut by an overlapping window, the blend at each opacity, gradient ends, scaled images,
// and coordinates far off the screen or on a 16384-pixel-wide screen.
#include <climits>
#include <cmath>

#include "wm/wm_canvas_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_draw_log.txt"));

constexpr uint32_t INK = 0xFFEEDD;

}  // namespace

// [SECTION] The bracket

TEST(wbd_lock, sets_the_drawing_state_and_grows_the_buffer) {
    canvas c(16);
    c.wm()->draw_color = 1;
    c.wm()->draw_opacity = 7;
    c.wm()->text_scale = 9;
    wbd_lock(c.win);
    EXPECT_EQ(c.wm()->wbd_window, c.win);
    EXPECT_EQ(c.wm()->wbd_skip, 0);
    EXPECT_EQ(c.wm()->draw_color, 0xFFFFFFu);
    EXPECT_EQ(c.wm()->draw_opacity, 255);
    EXPECT_EQ(c.wm()->text_scale, 256);
    EXPECT_GE(kmem_get_size(c.wm()->screen_buffer), 16u * 16 * 4);
    // A larger screen: the buffer grows with a quarter to spare.
    c.wm()->screen_xsize = 32;
    wbd_lock(c.win);
    EXPECT_EQ(kmem_get_size(c.wm()->screen_buffer), (32u * 16 + 32 * 16 / 4) * 4);
    wbd_unlock(c.wm());
    EXPECT_EQ(c.wm()->wbd_window, nullptr);
    EXPECT_EQ(c.wm()->wbd_skip, 1);
}

TEST(wbd_lock, windows_that_cannot_be_drawn_draw_nothing) {
    struct row {
        const char* name;
        void (*spoil)(canvas& c);
    } rows[] = {
        {"hidden", [](canvas& c) { hide_window(c.win); }},
        {"zero width", [](canvas& c) { c.win->xsize = 0; }},
        {"zero height", [](canvas& c) { c.win->ysize = 0; }},
        {"covered whole", [](canvas& c) {
             new_window("top", 0, 0, 16, 16, 0, c.root, nullptr, c.wm());
             show_window(c.root);
             recalc_regions(c.wm());
         }},
        {"off the screen", [](canvas& c) {
             c.win->x = 100;
             recalc_regions(c.wm());
         }},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas c(16);
        w.spoil(c);
        c.lock();
        uint32_t changes = c.wm()->screen_changed;
        draw_frect(0, 0, 16, 16, INK, c.wm());
        draw_line(0, 0, 15, 9, INK, c.wm());
        draw_string("Ab", 0, 0, c.wm());
        wbd_draw(c.wm());
        EXPECT_EQ(c.changed(), 0);
        EXPECT_TRUE(device_copies.empty());
        EXPECT_EQ(c.wm()->screen_changed, changes);
    }
}

TEST(wbd_lock, nothing_is_drawn_after_unlock_or_into_a_removed_window) {
    canvas c(16);
    // Outside a lock.
    c.lock();
    wbd_unlock(c.wm());
    draw_frect(0, 0, 4, 4, INK, c.wm());
    draw_points((const int16_t[]){1, 1}, INK, 1, c.wm());
    EXPECT_EQ(c.changed(), 0);
    // A window removed while it is the drawing target (by a handler between two calls).
    c.lock();
    remove_window(c.win, c.wm());
    draw_frect(0, 0, 4, 4, INK, c.wm());
    draw_line(0, 0, 5, 3, INK, c.wm());
    EXPECT_EQ(draw_char('A', 0, 0, c.wm()), 0);
    wbd_draw(c.wm());
    EXPECT_EQ(c.changed(), 0);
    EXPECT_TRUE(device_copies.empty());
    // Its record reused for a new window: still not the target.
    wm_window* again = new_window("again", 0, 0, 16, 16, 0, c.root, nullptr, c.wm());
    show_window(again);
    recalc_regions(c.wm());
    draw_frect(0, 0, 4, 4, INK, c.wm());
    EXPECT_EQ(c.changed(), 0);
}

TEST(wbd_lock, no_memory_for_the_buffer_skips_drawing) {
    canvas c(16);
    c.wm()->screen_xsize = 4000;  // a buffer of 16 000 000 bytes the limit refuses
    c.wm()->screen_ysize = 1000;
    kmem_set_test_limit(kmem_get_usage() + 4096);
    wbd_lock(c.win);
    kmem_set_test_limit(0);
    kmem_alloc_error_size = 0;
    EXPECT_EQ(c.wm()->wbd_skip, 1);
    draw_frect(0, 0, 16, 16, INK, c.wm());  // would write past the old 16 x 16 buffer
    wbd_draw(c.wm());
    EXPECT_TRUE(device_copies.empty());
}

TEST(screen_lock, resets_the_opacity_and_locks_the_device) {
    canvas c(16);
    c.wm()->device.dev_screen_lock = count_lock;
    c.wm()->device.dev_screen_unlock = count_lock;
    lock_count = 0;
    c.wm()->draw_opacity = 3;
    screen_lock(c.win, c.wm());
    EXPECT_EQ(c.wm()->draw_opacity, 255);
    screen_unlock(c.win, c.wm());
    EXPECT_EQ(lock_count, 2);
}

TEST(wbd_draw, copies_only_the_visible_region) {
    // A 16 x 16 window at (4, 4) on a 32 x 32 screen, its lower right corner under a 10 x 10
    // window at (14, 14): the copies are the rectangles of an L-shaped region.
    canvas c(32, 32, 4, 4, 16, 16, 14, 14, 10, 10);
    c.lock();
    draw_frect(0, 0, 16, 16, INK, c.wm());
    uint32_t changes = c.wm()->screen_changed;
    wbd_draw(c.wm());
    ASSERT_EQ(device_copies.size(), 2u);
    EXPECT_EQ(c.wm()->screen_changed, changes + 2);
    int copied = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            bool in_window = x >= 4 && x < 20 && y >= 4 && y < 20;
            bool covered = x >= 14 && y >= 14;
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(device_pixels[y * 32 + x], in_window && !covered ? INK : 0u);
            copied += device_pixels[y * 32 + x] == INK;
        }
    EXPECT_EQ(copied, 16 * 16 - 6 * 6);
}

TEST(draw_image_via_device, cuts_to_the_image_and_moves_the_source) {
    canvas c(16);
    uint32_t  pix[4 * 4];
    for (int i = 0; i < 16; i++) pix[i] = 0x100 + i;
    wm_image* img = new_image(4, 4, pix, 4, 4, IMAGE_FLAG_RGB, nullptr);
    struct row {
        const char* name;
        int         x, y, w, h, sx, sy;
        device_copy want;  // xsize 0 = no copy
    } rows[] = {
        {"whole", 2, 3, 4, 4, 0, 0, {2, 3, 4, 4, 0, 0}},
        {"negative source x moves the destination", 0, 0, 4, 4, -1, 0, {1, 0, 3, 4, 0, 0}},
        {"negative source y", 0, 0, 4, 4, 0, -2, {0, 2, 4, 2, 0, 0}},
        {"cut to the image", 0, 0, 10, 10, 2, 1, {0, 0, 2, 3, 2, 1}},
        {"source past the image", 0, 0, 4, 4, 4, 0, {0, 0, 0, 0, 0, 0}},
        {"cut by the screen", -2, 14, 4, 4, 0, 0, {0, 14, 2, 2, 2, 0}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        device_copies.clear();
        draw_image_via_device(c.win, w.x, w.y, w.w, w.h, w.sx, w.sy, img, c.wm());
        if (w.want.xsize == 0) {
            EXPECT_TRUE(device_copies.empty());
            continue;
        }
        ASSERT_EQ(device_copies.size(), 1u);
        const device_copy& d = device_copies[0];
        EXPECT_EQ((std::vector<int>{d.x, d.y, d.xsize, d.ysize, d.src_x, d.src_y}),
                  (std::vector<int>{w.want.x, w.want.y, w.want.xsize, w.want.ysize, w.want.src_x, w.want.src_y}));
    }
    remove_image(img);
}

// [SECTION] Opacity

TEST(draw_opacity, stores_blends_or_leaves_pixels) {
    // Hand-worked values of the blend: red and blue share one product, green has its own.
    struct row {
        uint8_t  opacity;
        uint32_t color, back, want;
    } rows[] = {
        {255, 0xFF123456, 0x000000, 0xFF123456},  // stored unchanged, top byte and all
        {128, 0xFF0000, 0x0000FF, 0x7F007F},
        {128, 0x00FF00, 0x000000, 0x007F00},
        {1, 0xFFFFFF, 0x000000, 0x000000},
        {254, 0xFFFFFF, 0x000000, 0xFDFDFD},
        {254, 0x000000, 0xFFFFFF, 0x010101},
        {0, 0xFFFFFF, 0x000000, 0x000000},
    };
    struct op {
        const char* name;
        void (*draw)(uint32_t color, window_manager* wm);
    } ops[] = {
        {"frect", [](uint32_t col, window_manager* wm) { draw_frect(3, 3, 1, 1, col, wm); }},
        {"point", [](uint32_t col, window_manager* wm) { draw_points((const int16_t[]){3, 3}, col, 1, wm); }},
        {"line", [](uint32_t col, window_manager* wm) { draw_line(3, 3, 3, 3, col, wm); }},
    };
    for (const op& o : ops)
        for (const row& w : rows) {
            SCOPED_TRACE(std::string(o.name) + " at " + std::to_string(w.opacity));
            canvas c(8);
            c.lock();
            c.px(3, 3) = w.back;
            c.wm()->draw_opacity = w.opacity;
            uint32_t changes = c.wm()->screen_changed;
            o.draw(w.color, c.wm());
            EXPECT_EQ(c.px(3, 3), w.want);
            EXPECT_EQ(c.wm()->screen_changed, changes + (w.opacity ? 1 : 0));
        }
}

// [SECTION] Lines and outlines

TEST(draw_line, ends_and_slopes) {
    struct row {
        const char* name;
        int         x1, y1, x2, y2;
        std::string want;  // the top left 12 x 6 pixels
    } rows[] = {
        {"point", 2, 1, 2, 1,
         pic({"............", "..#.........", "............", "............", "............", "............"})},
        {"horizontal, reversed", 9, 0, 3, 0,
         pic({"...#######..", "............", "............", "............", "............", "............"})},
        {"vertical", 1, 5, 1, 1,
         pic({"............", ".#..........", ".#..........", ".#..........", ".#..........", ".#.........."})},
        {"10 by 3", 0, 0, 10, 3,
         pic({"###.........", "...###......", "......###...", ".........##.", "............", "............"})},
        {"10 by 3 from the other end", 10, 3, 0, 0,
         pic({"##..........", "..###.......", ".....###....", "........###.", "............", "............"})},
        {"diagonal steps along y", 0, 0, 5, 5,
         pic({"#...........", ".#..........", "..#.........", "...#........", "....#.......", ".....#......"})},
        {"steep", 4, 0, 2, 5,
         pic({"....#.......", "....#.......", "....#.......", "...#........", "...#........", "..#........."})},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas c(16);
        c.lock();
        draw_line(w.x1, w.y1, w.x2, w.y2, INK, c.wm());
        EXPECT_EQ(c.picture(INK, 0, 0, 12, 6), w.want);
    }
}

// Distance of pixel (x, y) from the line through (x1, y1) and (x2, y2).
static double line_distance(double x, double y, double x1, double y1, double x2, double y2) {
    double dx = x2 - x1, dy = y2 - y1;
    return std::fabs(dy * (x - x1) - dx * (y - y1)) / std::hypot(dx, dy);
}

TEST(draw_line, clips_at_every_edge_also_from_far_off) {
    // The window covers (8, 8)-(24, 24) of a 32 x 32 screen; ends in window coordinates.
    struct row {
        const char* name;
        int64_t     x1, y1, x2, y2;
        int         pixels;  // -1: any number > 0
    } rows[] = {
        {"across left and right", -10, 5, 30, 5, 16},
        {"across top and bottom", 7, -30, 7, 40, 16},
        {"left edge", -5, 0, 10, 15, -1},
        {"right edge", 10, 0, 25, 15, -1},
        {"top edge", 3, -4, 12, 20, -1},
        {"bottom edge", 3, 4, 9, 30, -1},
        {"through two corners", -4, -4, 19, 19, 16},
        {"wholly outside", -20, -3, -2, 30, 0},
        {"outside beside a corner", 14, -9, 30, 3, 0},
        {"far off, 32-bit ends", INT_MIN, INT_MIN + 7, INT_MAX, INT_MAX - 5, -1},
        {"far off, steep", -1000000000, -2000000000, 1000000000, 2000000000, -1},
        {"far off, shallow", INT_MIN, 3, INT_MAX, 9, 16},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas c(32, 32, 8, 8, 16, 16);
        c.lock();
        draw_line((int)w.x1, (int)w.y1, (int)w.x2, (int)w.y2, INK, c.wm());
        int n = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                if (c.at(x, y) == CANVAS_BACK) continue;
                n++;
                EXPECT_TRUE(x >= 8 && x < 24 && y >= 8 && y < 24) << x << "," << y;
                EXPECT_LE(line_distance(x - 8, y - 8, (double)w.x1, (double)w.y1, (double)w.x2, (double)w.y2), 1.5)
                    << x << "," << y;
            }
        if (w.pixels >= 0)
            EXPECT_EQ(n, w.pixels);
        else
            EXPECT_GT(n, 0);
    }
}

TEST(draw_line, clipped_down_to_one_point_draws_it) {
    // The line from (-5, 5) to (0, 10) meets the window only at (0, 10): after clipping both
    // ends are that point and the length is 0, which the stepping must not divide by.
    canvas c(16);
    c.lock();
    draw_line(-5, 5, 0, 10, INK, c.wm());
    EXPECT_EQ(c.changed(), 1);
    EXPECT_EQ(c.px(0, 10), INK);
    int x1 = -5, y1 = 5, x2 = 0, y2 = 10;
    EXPECT_EQ(clip_line(&x1, &y1, &x2, &y2, 0, 0, 16, 16), 1);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 10, 0, 10}));
}

TEST(clip_line, far_ends_land_on_the_edges_without_overflow) {
    struct row {
        int x1, y1, x2, y2;
    } rows[] = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {2000008000, -1999992000, -1999992000, 2000008000},
        {-2000000000, 5, 2000000000, 9000},
        {3, -2000000000, 16000, 2000000000},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.x1) + "," + std::to_string(w.y1));
        int x1 = w.x1, y1 = w.y1, x2 = w.x2, y2 = w.y2;
        ASSERT_EQ(clip_line(&x1, &y1, &x2, &y2, 0, 0, 16384, 16384), 1);
        for (int v : {x1, y1, x2, y2}) {
            EXPECT_GE(v, 0);
            EXPECT_LT(v, 16384);
        }
        // Both ends still on the original line (within the truncation of one division).
        EXPECT_LE(line_distance(x1, y1, w.x1, w.y1, w.x2, w.y2), 1.5);
        EXPECT_LE(line_distance(x2, y2, w.x1, w.y1, w.x2, w.y2), 1.5);
    }
}

TEST(draw_rect, outline_and_the_single_pixel) {
    canvas c(8);
    c.lock();
    draw_rect(1, 1, 4, 2, INK, c.wm());
    EXPECT_EQ(c.picture(INK, 0, 0, 7, 5), pic({".......", ".#####.", ".#...#.", ".#####.", "......."}));
    // Size 0: one pixel, blended once by each of the four lines.
    c.lock();
    c.px(6, 6) = 0;
    c.wm()->draw_opacity = 128;
    draw_rect(6, 6, 0, 0, 0xFF0000, c.wm());
    uint32_t want = 0;
    for (int i = 0; i < 4; i++) want = blend(0xFF0000, want, 128);
    EXPECT_EQ(c.px(6, 6), want);
    EXPECT_EQ(c.changed(), 1);
}

TEST(draw_points, only_points_inside_count) {
    canvas c(32, 32, 8, 8, 16, 16);
    c.lock();
    const int16_t outside[] = {-1, 0, 16, 3, 4, -1, 4, 16, -32768, 32767};
    uint32_t      changes = c.wm()->screen_changed;
    draw_points(outside, INK, 5, c.wm());
    EXPECT_EQ(c.changed(), 0);
    EXPECT_EQ(c.wm()->screen_changed, changes);
    const int16_t mixed[] = {-1, 0, 0, 0, 15, 15};
    draw_points(mixed, INK, 3, c.wm());
    EXPECT_EQ(c.changed(), 2);
    EXPECT_EQ(c.px(0, 0), INK);
    EXPECT_EQ(c.px(15, 15), INK);
    EXPECT_EQ(c.wm()->screen_changed, changes + 1);
}

// [SECTION] Rectangles, gradients, corners

TEST(draw_frect, clipped_at_every_edge) {
    struct row {
        const char* name;
        int         x, y, w, h;
    } rows[] = {
        {"inside", 2, 3, 4, 5},       {"over the left", -3, 2, 5, 2},   {"over the top", 4, -6, 2, 8},
        {"over the right", 12, 0, 9, 3}, {"over the bottom", 0, 14, 3, 9}, {"over all", -5, -5, 40, 40},
        {"zero width", 2, 2, 0, 4},   {"negative height", 2, 2, 4, -3}, {"far off", INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {"huge", -1000000000, -1000000000, 2000000000, 2000000000},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas c(32, 32, 8, 8, 16, 16);
        c.lock();
        draw_frect(w.x, w.y, w.w, w.h, INK, c.wm());
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                int64_t wx = x - 8, wy = y - 8;
                bool    want = x >= 8 && x < 24 && y >= 8 && y < 24 && wx >= w.x && wx < (int64_t)w.x + w.w &&
                            wy >= w.y && wy < (int64_t)w.y + w.h;
                EXPECT_EQ(c.at(x, y), want ? INK : CANVAS_BACK) << x << "," << y;
            }
    }
}

TEST(draw_vgradient, ends_cuts_and_the_drawing_opacity) {
    // 16 rows from opacity 0 to 255: row r is blended with (r x ((255 << 15) / 16)) >> 15.
    canvas c(16);
    c.lock();
    draw_vgradient(0, 0, 4, 16, 0xFFFFFF, 0, 255, c.wm());
    int step = (255 << 15) / 16;
    for (int r = 0; r < 16; r++) {
        SCOPED_TRACE(r);
        int a = (r * step) >> 15;
        EXPECT_EQ(c.px(2, r), a == 0 ? CANVAS_BACK : blend(0xFFFFFF, CANVAS_BACK, a));
    }
    EXPECT_EQ(c.px(0, 0), CANVAS_BACK);  // opacity 0 leaves the first row

    // Cut at the top by the window: the first visible row starts with its own opacity.
    canvas t(32, 32, 8, 8, 16, 16);
    t.lock();
    draw_vgradient(0, -8, 1, 32, 0x000000, 0, 255, t.wm());
    int o1 = 8 * 255 / 32, o2 = o1 + (255 - o1) * 16 / 24;
    EXPECT_EQ(t.px(0, 0), blend(0, CANVAS_BACK, o1));
    int last = ((o1 << 15) + 15 * (((o2 - o1) << 15) / 16)) >> 15;
    EXPECT_EQ(t.px(0, 15), blend(0, CANVAS_BACK, last));

    // Both ends at 255 store the colour; at drawing opacity 128 the ends are halved first.
    c.lock();
    draw_vgradient(0, 0, 2, 2, INK, 255, 300, c.wm());
    EXPECT_EQ(c.px(1, 1), INK);
    c.wm()->draw_opacity = 128;
    draw_vgradient(4, 0, 1, 2, 0x000000, 255, 255, c.wm());
    EXPECT_EQ(c.px(4, 0), blend(0, CANVAS_BACK, 127));
}

TEST(draw_hgradient, runs_left_to_right_and_leaves_the_right_column) {
    canvas c(16);
    c.lock();
    draw_hgradient(2, 1, 8, 3, 0xFFFFFF, 0, 255, c.wm());
    EXPECT_EQ(c.px(2, 1), CANVAS_BACK);   // opacity 0
    EXPECT_EQ(c.px(10, 1), CANVAS_BACK);  // the right edge stays unpainted
    EXPECT_EQ(c.px(5, 4), CANVAS_BACK);   // and the bottom row
    for (int x = 3; x < 10; x++) {
        SCOPED_TRACE(x);
        EXPECT_NE(c.px(x, 1), CANVAS_BACK);
        EXPECT_NE(c.px(x, 3), CANVAS_BACK);
        EXPECT_GT(c.px(x, 1) & 0xFF, c.px(x - 1, 1) & 0xFF);  // brighter to the right
    }
    EXPECT_EQ(c.wm()->polygon_mode, 0u);
}

TEST(draw_hgradient, corners_past_16_bits_do_not_wrap) {
    // From x = -100000 to 100000 at opacities 0 to 255: the 16 columns of the window lie in
    // the middle and are drawn at about half opacity, not folded through 16-bit corners.
    canvas c(16);
    c.lock();
    draw_hgradient(-100000, -70000, 200000, 140000, 0xFFFFFF, 0, 255, c.wm());
    for (int y : {0, 15})
        for (int x : {0, 15}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            int a = (int)(c.px(x, y) & 0xFF) - (int)(CANVAS_BACK & 0xFF);
            int want = (int)(blend(0xFFFFFF, CANVAS_BACK, 127) & 0xFF) - (int)(CANVAS_BACK & 0xFF);
            EXPECT_NEAR(a, want, 2);
        }
}

TEST(draw_corners, four_marks_outside_the_corners) {
    canvas c(16);
    c.lock();
    draw_corners(4, 4, 7, 8, 1, 3, INK, c.wm());
    EXPECT_EQ(c.picture(INK, 0, 0, 14, 14), pic({
                                                  "..............",
                                                  "..............",
                                                  "..............",
                                                  "...####.####..",
                                                  "...#.......#..",
                                                  "...#.......#..",
                                                  "...#.......#..",
                                                  "..............",
                                                  "..............",
                                                  "...#.......#..",
                                                  "...#.......#..",
                                                  "...#.......#..",
                                                  "...####.####..",
                                                  "..............",
                                              }));
}

// [SECTION] Polygons

static wm_polygon polygon_of(std::vector<wm_vertex>& v) { return {(int32_t)v.size(), v.data()}; }

TEST(draw_polygon, fill_rules) {
    struct row {
        const char*            name;
        std::vector<wm_vertex> v;
        std::string            want;  // the top left 10 x 6 pixels
    } rows[] = {
        {"rectangle: right edge and bottom row unpainted",
         {{1, 1, INK, 255}, {6, 1, INK, 255}, {6, 4, INK, 255}, {1, 4, INK, 255}},
         pic({"..........", ".#####....", ".#####....", ".#####....", "..........", ".........."})},
        {"triangle",
         {{0, 0, INK, 255}, {8, 0, INK, 255}, {0, 4, INK, 255}},
         pic({"########..", "######....", "####......", "##........", "..........", ".........."})},
        {"all on one row", {{0, 2, INK, 255}, {8, 2, INK, 255}, {4, 2, INK, 255}},
         pic({"..........", "..........", "..........", "..........", "..........", ".........."})},
        {"clipped to two vertices", {{-5, -5, INK, 255}, {-1, -3, INK, 255}, {-2, 9, INK, 255}},
         pic({"..........", "..........", "..........", "..........", "..........", ".........."})},
        {"zero opacity corners", {{1, 1, INK, 0}, {6, 1, INK, 0}, {6, 4, INK, 0}, {1, 4, INK, 0}},
         pic({"..........", "..........", "..........", "..........", "..........", ".........."})},
    };
    for (row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas c(16);
        c.lock();
        wm_polygon p = polygon_of(w.v);
        draw_polygon(&p, c.wm());
        EXPECT_EQ(c.picture(INK, 0, 0, 10, 6), w.want);
    }
}

TEST(draw_polygon, colours_and_opacities_between_the_corners) {
    canvas c(16);
    c.lock();
    // Red on the left, blue on the right: the colour runs across each row.
    std::vector<wm_vertex> v = {{0, 0, 0xFF0000, 255}, {10, 0, 0x0000FF, 255}, {10, 2, 0x0000FF, 255},
                                {0, 2, 0xFF0000, 255}};
    wm_polygon             p = polygon_of(v);
    draw_polygon(&p, c.wm());
    EXPECT_EQ(c.px(0, 0), 0xFF0000u);
    for (int x = 1; x < 10; x++) {
        SCOPED_TRACE(x);
        EXPECT_LT(c.px(x, 0) >> 16, c.px(x - 1, 0) >> 16);
        EXPECT_GT(c.px(x, 0) & 0xFF, c.px(x - 1, 0) & 0xFF);
    }
    // Flat colour and flat opacity take the first corner's; flat opacity 255 blends at 254.
    c.lock();
    c.px(2, 2) = 0;
    v = {{0, 0, 0xFFFFFF, 255}, {10, 0, 0x00FF00, 3}, {10, 8, 0x0000FF, 90}, {0, 8, 0xFF0000, 10}};
    p = polygon_of(v);
    c.wm()->polygon_mode = POLYGON_FLAT_COLOR | POLYGON_FLAT_OPACITY;
    draw_polygon(&p, c.wm());
    EXPECT_EQ(c.px(2, 2), blend(0xFFFFFF, 0, 254));
    EXPECT_EQ(c.px(8, 6), blend(0xFFFFFF, CANVAS_BACK, 254));
    // The caller's vertices stay as they were.
    EXPECT_EQ(v[1].opacity, 3);
    EXPECT_EQ(v[1].x, 10);
}

TEST(draw_polygon, too_many_vertices_are_refused) {
    canvas c(16);
    c.lock();
    int32_t zoom = c.wm()->font_zoom;  // the field right behind the working lists
    std::vector<wm_vertex> v;
    for (int i = 0; i < 12; i++) v.push_back({(int16_t)(8 + 6 * std::cos(i * 0.5236)), (int16_t)(8 + 6 * std::sin(i * 0.5236)), INK, 255});
    wm_polygon p = polygon_of(v);
    draw_polygon(&p, c.wm());
    EXPECT_EQ(c.changed(), 0);
    EXPECT_EQ(c.wm()->font_zoom, zoom);
    EXPECT_EQ(test_count_of(test_log_text(), "ERROR: 12 vertices!"), 1);

    // Eight corners of a star whose clipping would make more than eight: refused, logged.
    std::vector<wm_vertex> star = {{-8, -8, INK, 255}, {8, 4, INK, 255}, {24, -8, INK, 255}, {12, 8, INK, 255},
                                   {24, 24, INK, 255}, {8, 12, INK, 255}, {-8, 24, INK, 255}, {4, 8, INK, 255}};
    p = polygon_of(star);
    draw_polygon(&p, c.wm());
    EXPECT_EQ(c.wm()->font_zoom, zoom);
    EXPECT_EQ(test_count_of(test_log_text(), "ERROR: 10 vertices!"), 1);
}

TEST(draw_polygon, far_corners_and_a_wide_screen) {
    // A triangle whose corners lie tens of thousands of pixels out covers the window whole.
    canvas c(32, 32, 8, 8, 16, 16);
    c.lock();
    std::vector<wm_vertex> v = {{-30000, -30000, INK, 255}, {32000, -30000, INK, 255}, {-30000, 32000, INK, 255}};
    wm_polygon             p = polygon_of(v);
    draw_polygon(&p, c.wm());
    EXPECT_EQ(c.changed(), 16 * 16);

    // On a screen 16384 pixels wide, with a window near its right end: x << 19 needs 64 bits.
    canvas w(16384, 8, 16000, 0, 384, 8);
    w.lock();
    v = {{0, 0, INK, 255}, {384, 0, INK, 255}, {384, 8, INK, 255}, {0, 8, INK, 255}};
    p = polygon_of(v);
    draw_polygon(&p, w.wm());
    EXPECT_EQ(w.changed(), 384 * 8);
    EXPECT_EQ(w.at(16383, 7), INK);
    EXPECT_EQ(w.at(15999, 0), CANVAS_BACK);
    // Corners that the window's screen position would carry past 16 bits (30000 + 16000).
    w.lock();
    v = {{0, 0, INK, 255}, {30000, 0, INK, 255}, {30000, 8, INK, 255}, {0, 8, INK, 255}};
    p = polygon_of(v);
    draw_polygon(&p, w.wm());
    EXPECT_EQ(w.changed(), 384 * 8);
    // A line across the whole width, and back.
    w.lock();
    draw_line(-16000, 0, 383, 7, INK, w.wm());
    EXPECT_EQ(w.at(16383, 7), INK);
    EXPECT_EQ(w.changed(), 384);
}

// [SECTION] Images

TEST(draw_image_scaled, rgb_alpha_and_unusable_images) {
    canvas   c(16);
    uint32_t rgb[4] = {0x110000, 0x220000, 0x330000, 0x440000};
    uint8_t  alpha[4] = {0, 255, 128, 64};
    uint8_t  grey[4] = {9, 9, 9, 9};
    wm_image* ri = new_image(2, 2, rgb, 2, 2, IMAGE_FLAG_RGB, nullptr);
    wm_image* ai = new_image(2, 2, alpha, 2, 2, IMAGE_FLAG_ALPHA, nullptr);
    wm_image* gi = new_image(2, 2, grey, 2, 2, 0, nullptr);
    ai->color = 0x00FF00;

    // 2 x 2 source pixels to 4 x 4: each one twice in each direction.
    c.lock();
    wm_image_scaled part = {ri, 0, 0, 2 << 11, 2 << 11, 4, 4};
    draw_image_scaled(1, 1, &part, c.wm());
    EXPECT_EQ(c.px(1, 1), 0x110000u);
    EXPECT_EQ(c.px(2, 2), 0x110000u);
    EXPECT_EQ(c.px(3, 1), 0x220000u);
    EXPECT_EQ(c.px(4, 4), 0x440000u);
    EXPECT_EQ(c.px(5, 5), CANVAS_BACK);
    EXPECT_EQ(ri->opacity, 255);

    // Alpha image at 255: 0 leaves, 255 stores, other values blend.
    c.lock();
    part = {ai, 0, 0, 2 << 11, 2 << 11, 2, 2};
    draw_image_scaled(0, 0, &part, c.wm());
    EXPECT_EQ(c.px(0, 0), CANVAS_BACK);
    EXPECT_EQ(c.px(1, 0), 0x00FF00u);
    EXPECT_EQ(c.px(0, 1), blend(0x00FF00, CANVAS_BACK, 128));
    // At opacity 128 every value blends with (v x 128) >> 8.
    c.lock();
    c.wm()->draw_opacity = 128;
    draw_image_scaled(0, 0, &part, c.wm());
    EXPECT_EQ(c.px(1, 0), blend(0x00FF00, CANVAS_BACK, 127));
    EXPECT_EQ(c.px(1, 1), blend(0x00FF00, CANVAS_BACK, 32));
    EXPECT_EQ(ai->opacity, 128);

    // An 8-bit image without the alpha flag draws nothing but takes the opacity.
    c.lock();
    c.wm()->draw_opacity = 77;
    part = {gi, 0, 0, 2 << 11, 2 << 11, 2, 2};
    draw_image_scaled(0, 0, &part, c.wm());
    EXPECT_EQ(c.changed(), 0);
    EXPECT_EQ(gi->opacity, 77);
    remove_image(ri);
    remove_image(ai);
    remove_image(gi);
}

TEST(draw_image_scaled, source_rectangles_past_the_image_and_huge_scales) {
    uint32_t pix[4 * 4];
    for (int i = 0; i < 16; i++) pix[i] = 0x010101 * (i + 1);
    struct row {
        const char*     name;
        wm_image_scaled part;  // img filled in below
        int             x, y;
        int             want;  // pixels drawn
    } rows[] = {
        {"source reaching past the right and bottom", {nullptr, 2 << 11, 2 << 11, 8 << 11, 8 << 11, 8, 8}, 0, 0, 4},
        {"source starting left of the image", {nullptr, -2 << 11, 0, 4 << 11, 4 << 11, 4, 4}, 0, 0, 8},
        {"huge source step", {nullptr, 0, 0, INT_MAX, INT_MAX, 3, 3}, 0, 0, 1},
        {"huge destination", {nullptr, 0, 0, 4 << 11, 4 << 11, INT_MAX, INT_MAX}, 0, 0, 256},
        {"far left, moved source", {nullptr, 0, 0, 4 << 11, 4 << 11, 16, 16}, -1000000000, 0, 0},
        {"cut on the left moves the source", {nullptr, 0, 0, 4 << 11, 4 << 11, 8, 8}, -6, 0, 16},
    };
    for (row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas    c(16);
        wm_image* img = new_image(4, 4, pix, 4, 4, IMAGE_FLAG_RGB, nullptr);
        w.part.img = img;
        c.lock();
        draw_image_scaled(w.x, w.y, &w.part, c.wm());
        EXPECT_EQ(c.changed(), w.want);
        remove_image(img);
    }
    // The cut on the left: destination column 0 shows source column 3 (6 columns of 2 cut).
    canvas    c(16);
    wm_image* img = new_image(4, 4, pix, 4, 4, IMAGE_FLAG_RGB, nullptr);
    wm_image_scaled part = {img, 0, 0, 4 << 11, 4 << 11, 8, 8};
    c.lock();
    draw_image_scaled(-6, 0, &part, c.wm());
    EXPECT_EQ(c.px(0, 0), pix[3]);
    EXPECT_EQ(c.px(0, 2), pix[7]);
    remove_image(img);
}

TEST(draw_image_scaled, wrap_y_repeats_rows) {
    canvas   c(16);
    uint32_t pix[2] = {0xAA0000, 0x00BB00};  // 1 x 2
    wm_image* img = new_image(1, 2, pix, 1, 2, IMAGE_FLAG_RGB | IMAGE_FLAG_WRAP_Y, nullptr);
    wm_image_scaled part = {img, 0, 1 << 11, 1 << 11, 6 << 11, 1, 6};
    c.lock();
    draw_image_scaled(0, 0, &part, c.wm());
    for (int r = 0; r < 6; r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(c.px(0, r), pix[(r + 1) & 1]);
    }
    remove_image(img);
}
