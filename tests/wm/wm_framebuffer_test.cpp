// tests/wm/wm_framebuffer_test.cpp: drawing into the device framebuffer in the four screen
// angles: where a screen pixel lands (checked against the device's own pointer mapping),
// rectangles and image copies against pixel-by-pixel references, the exact line walk,
// and the cases that must write nothing.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_image.h"

namespace {

// A window manager record with only the screen fields, the framebuffer in a vector.
struct screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    std::vector<uint32_t>           fb;

    screen(int xsize, int ysize, int angle) {
        *wm = {};
        wm->screen_angle = angle;
        wm->screen_zoom = 1;
        wm->screen_xsize = xsize;
        wm->screen_ysize = ysize;
        wm->fb_xsize = (angle & 1) ? ysize : xsize;
        wm->fb_ysize = (angle & 1) ? xsize : ysize;
        wm->real_window_xsize = wm->fb_xsize;
        wm->real_window_ysize = wm->fb_ysize;
        fb.assign((size_t)xsize * ysize, 0);
        wm->framebuffer = fb.data();
    }
    void lock() { device_screen_lock(nullptr, wm.get()); }
    void unlock() { device_screen_unlock(nullptr, wm.get()); }
    uint32_t at(int col, int row) const { return fb[(size_t)row * wm->fb_xsize + col]; }
    // The screen pixel shown at framebuffer element (col, row), by the pointer mapping.
    std::pair<int, int> screen_of(int col, int row) const {
        int x = col, y = row;
        wm_device_to_screen(&x, &y, wm.get());
        return {x, y};
    }
};

wm_image image_of(std::vector<uint32_t>& px, int xsize, int ysize) {
    wm_image img = {};
    img.xsize = xsize;
    img.ysize = ysize;
    img.data = px.data();
    img.pixel_size = 4;
    img.flags = IMAGE_FLAG_RGB;
    return img;
}

uint32_t pixel_id(int x, int y) { return 0x010000u | (uint32_t)(y << 8) | (uint32_t)x; }

}  // namespace

// Each screen pixel drawn alone lands where the device's pointer mapping says that screen
// pixel is shown: the drawing steps and the input mapping agree at every angle.
TEST(device_draw, screen_pixels_land_where_the_pointer_mapping_shows_them) {
    for (int angle = 0; angle < 4; angle++) {
        SCOPED_TRACE(angle);
        screen s(7, 5, angle);
        s.lock();
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 7; x++) device_draw_frect(x, y, 1, 1, pixel_id(x, y), s.wm.get());
        s.unlock();
        for (int row = 0; row < s.wm->fb_ysize; row++)
            for (int col = 0; col < s.wm->fb_xsize; col++) {
                auto [x, y] = s.screen_of(col, row);
                ASSERT_EQ(s.at(col, row), pixel_id(x, y)) << "element " << col << "," << row;
            }
    }
}

TEST(device_draw, angle_one_start_and_steps) {
    screen s(6, 4, 1);  // framebuffer 4 wide, 6 high
    s.lock();
    EXPECT_EQ(s.wm->fb_start, 4 * (6 - 1));
    EXPECT_EQ(s.wm->fb_pixel_step, -4);  // screen (1, 0) lies one buffer row before (0, 0)
    EXPECT_EQ(s.wm->fb_line_step, 1);
    s.unlock();
}

TEST(device_draw, nothing_written_unlocked_or_empty) {
    screen s(16, 8, 0);
    std::vector<uint32_t> px(4 * 4, 0xABCDEF);
    wm_image img = image_of(px, 4, 4);
    device_draw_frect(0, 0, 4, 4, 0xFFFFFF, s.wm.get());
    device_draw_line(0, 0, 5, 5, 0xFFFFFF, s.wm.get());
    device_draw_image(0, 0, 4, 4, 0, 0, &img, s.wm.get());
    s.lock();
    device_draw_frect(2, 2, 0, 5, 0xFFFFFF, s.wm.get());
    device_draw_frect(2, 2, 5, 0, 0xFFFFFF, s.wm.get());
    device_draw_image(2, 2, 0, 3, 0, 0, &img, s.wm.get());
    s.unlock();
    for (uint32_t p : s.fb) ASSERT_EQ(p, 0u);
}

// Whole rectangles and image parts equal the same pixels drawn one by one.
TEST(device_draw, rectangles_and_images_match_pixel_by_pixel_reference) {
    std::mt19937 rng(7);
    for (int angle = 0; angle < 4; angle++) {
        SCOPED_TRACE(angle);
        const int W = 70, H = 45;
        std::vector<uint32_t> src(50 * 40);
        for (size_t i = 0; i < src.size(); i++) src[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
        wm_image img = image_of(src, 50, 40);
        for (int round = 0; round < 60; round++) {
            screen fast(W, H, angle), ref(W, H, angle);
            int x = (int)(rng() % W), y = (int)(rng() % H);
            int w = 1 + (int)(rng() % (W - x)), h = 1 + (int)(rng() % (H - y));
            w = std::min(w, 50 - 3);
            h = std::min(h, 40 - 2);
            fast.lock();
            ref.lock();
            if (round & 1) {
                device_draw_frect(x, y, w, h, 0x123456, fast.wm.get());
                for (int j = 0; j < h; j++)
                    for (int i = 0; i < w; i++) device_draw_frect(x + i, y + j, 1, 1, 0x123456, ref.wm.get());
            } else {
                device_draw_image(x, y, w, h, 3, 2, &img, fast.wm.get());
                for (int j = 0; j < h; j++)
                    for (int i = 0; i < w; i++)
                        device_draw_frect(x + i, y + j, 1, 1, src[(size_t)(2 + j) * 50 + 3 + i], ref.wm.get());
            }
            ASSERT_EQ(fast.fb, ref.fb) << "rect " << x << "," << y << " " << w << "x" << h;
        }
    }
}

// Parts outside the screen are cut, so nothing lands outside the buffer or wraps around.
TEST(device_draw, areas_off_the_screen_are_cut) {
    screen s(10, 6, 1);
    std::vector<uint32_t> px(20 * 20, 0x00FF00);
    wm_image img = image_of(px, 20, 20);
    s.lock();
    device_draw_frect(-3, -2, 6, 4, 0xFF0000, s.wm.get());   // 3 x 2 on the screen
    device_draw_image(8, 5, 20, 20, 0, 0, &img, s.wm.get()); // 2 x 1 on the screen
    device_draw_line(-1, 0, 5, 5, 0x0000FF, s.wm.get());     // an end off the screen: dropped
    s.unlock();
    int red = 0, green = 0, blue = 0;
    for (uint32_t p : s.fb) red += p == 0xFF0000, green += p == 0x00FF00, blue += p == 0x0000FF;
    EXPECT_EQ(red, 6);
    EXPECT_EQ(green, 2);
    EXPECT_EQ(blue, 0);
}

// The walk of the line as the device stores it, as screen pixels.
static std::vector<std::pair<int, int>> drawn_line(int x1, int y1, int x2, int y2, int angle) {
    const int W = 1200, H = 900;
    screen s(W, H, angle);
    s.lock();
    device_draw_line(x1, y1, x2, y2, 0xFFFFFF, s.wm.get());
    s.unlock();
    std::vector<std::pair<int, int>> pts;
    for (int row = 0; row < s.wm->fb_ysize; row++)
        for (int col = 0; col < s.wm->fb_xsize; col++)
            if (s.at(col, row)) pts.push_back(s.screen_of(col, row));
    return pts;
}

// Long near-diagonal lines are the regression: a walk with a truncated fixed-point slope
// fell one pixel short of the end point from 750 pixels on.
TEST(device_draw_line, covers_one_pixel_per_major_step_and_ends_on_the_end_point) {
    struct row {
        int x1, y1, x2, y2;
    } rows[] = {
        {0, 0, 10, 3},   {10, 3, 0, 0},   {5, 5, 5, 5},     {3, 0, 3, 9},     {0, 7, 9, 7},
        {0, 0, 9, 9},    {9, 0, 0, 9},    {2, 1, 4, 30},    // steep
        {0, 0, 899, 898}, {0, 0, 1100, 850}, {1150, 880, 3, 2}, {0, 899, 1199, 0},  // long ones
        {0, 0, 749, 748}, {0, 0, 761, 760}, {0, 0, 807, 808},  // the fixed-point walk missed these
        {20, 10, 30, 800},
    };
    for (int angle = 0; angle < 4; angle++) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " (" << r.x1 << "," << r.y1
                                            << ")-(" << r.x2 << "," << r.y2 << ")");
            auto pts = drawn_line(r.x1, r.y1, r.x2, r.y2, angle);
            int dx = std::abs(r.x2 - r.x1), dy = std::abs(r.y2 - r.y1);
            ASSERT_EQ((int)pts.size(), std::max(dx, dy) + 1);
            std::set<std::pair<int, int>> set(pts.begin(), pts.end());
            EXPECT_TRUE(set.count({r.x1, r.y1}));
            EXPECT_TRUE(set.count({r.x2, r.y2}));
            std::set<int> major;  // one pixel in each column (or row, for steep lines)
            for (auto& p : pts) major.insert(dx >= dy ? p.first : p.second);
            EXPECT_EQ((int)major.size(), std::max(dx, dy) + 1);
        }
    }
}
