// tests/wm/wm_canvas_support.h: what the drawing and text tests share: a window manager on
// the windowless device with a screen of the test's size, one window to draw into (at a
// chosen place, optionally under an overlapping window), pixel reads in window coordinates,
// pictures as rows of text, and a device slot that records the copies wbd_draw makes.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_image.h"
#include "wm/wm_tree_support.h"

constexpr uint32_t CANVAS_BACK = 0x102030;  // the screen buffer before each drawing

// What dev_draw_image received: one line per copy, and the copied pixels in a device picture.
struct device_copy {
    int x, y, xsize, ysize, src_x, src_y;
};
inline std::vector<device_copy> device_copies;
inline std::vector<uint32_t>    device_pixels;  // screen-sized, 0 where nothing was copied

inline void record_image(int x, int y, int xsize, int ysize, int src_x, int src_y, wm_image* img,
                         window_manager* wm) {
    device_copies.push_back({x, y, xsize, ysize, src_x, src_y});
    const uint32_t* src = (const uint32_t*)img->data;
    for (int r = 0; r < ysize; r++)
        for (int c = 0; c < xsize; c++)
            device_pixels[(size_t)(y + r) * wm->screen_xsize + x + c] =
                src[(size_t)(src_y + r) * img->xsize + src_x + c];
}

inline int lock_count = 0;
inline void count_lock(wm_window*, window_manager*) { lock_count++; }

struct canvas {
    wm_run     r;
    wm_window* root = nullptr;
    wm_window* win = nullptr;    // the window drawn into
    wm_window* cover = nullptr;  // an overlapping window above it, when asked for

    // A screen of sx x sy pixels holding a window of w x h at (wx, wy); with cover_w > 0 a
    // window of cover_w x cover_h at (cx, cy) lies above it.
    canvas(int sx, int sy, int wx, int wy, int w, int h, int cx = 0, int cy = 0, int cover_w = 0,
           int cover_h = 0) {
        r->screen_xsize = sx;
        r->screen_ysize = sy;
        root = new_window("root", 0, 0, sx, sy, 0, nullptr, nullptr, r.get());
        win = new_window("win", wx, wy, w, h, 0, root, nullptr, r.get());
        if (cover_w > 0) cover = new_window("cover", cx, cy, cover_w, cover_h, 0, root, nullptr, r.get());
        show_window(root);
        recalc_regions(r.get());
        r->device.dev_draw_image = record_image;
        device_copies.clear();
        device_pixels.assign((size_t)sx * sy, 0);
    }
    explicit canvas(int size = 16) : canvas(size, size, 0, 0, size, size) {}
    window_manager* wm() { return r.get(); }

    // Locks the window and paints the whole screen buffer with the background.
    void lock() {
        wbd_lock(win);
        if (r->screen_buffer) std::fill_n(r->screen_buffer, (size_t)r->screen_xsize * r->screen_ysize, CANVAS_BACK);
    }
    // Screen pixel.
    uint32_t& at(int x, int y) { return r->screen_buffer[(size_t)y * r->screen_xsize + x]; }
    // Pixel in window coordinates.
    uint32_t& px(int x, int y) { return at(x + win->screen_x, y + win->screen_y); }
    // Count of screen pixels that differ from the background.
    int changed() {
        int n = 0;
        for (size_t i = 0; i < (size_t)r->screen_xsize * r->screen_ysize; i++) n += r->screen_buffer[i] != CANVAS_BACK;
        return n;
    }
    // The window area (or a part of it) as rows of text: "#" for colour c, "." for the
    // background, "?" for anything else.
    std::string picture(uint32_t c, int x0 = 0, int y0 = 0, int w = -1, int h = -1) {
        if (w < 0) w = win->xsize;
        if (h < 0) h = win->ysize;
        std::string s;
        for (int y = y0; y < y0 + h; y++) {
            for (int x = x0; x < x0 + w; x++) {
                uint32_t v = px(x, y);
                s += v == c ? '#' : (v == CANVAS_BACK ? '.' : '?');
            }
            s += '\n';
        }
        return s;
    }
};

// Rows joined with line ends, for comparing with canvas::picture.
inline std::string pic(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\n";
    return s;
}

// The blend as the drawing code defines it, for expected values.
inline uint32_t blend(uint32_t c, uint32_t d, uint32_t a) {
    return ((((c & 0xFF00FF) * a + (d & 0xFF00FF) * (256 - a)) >> 8) & 0xFF00FF) |
           ((((c & 0x00FF00) * a + (d & 0x00FF00) * (256 - a)) >> 8) & 0x00FF00);
}
