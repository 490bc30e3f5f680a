// wm/wm_framebuffer.cpp: drawing into the device framebuffer in the screen angle. Screen
// pixel (x, y) is element fb_start + x * fb_pixel_step + y * fb_line_step; the steps are set
// by the outermost screen lock (wm_device.cpp). Each operation walks the framebuffer in
// its own memory order: a rectangle in any angle is a rectangle of the buffer, an image
// copy at angles 1 and 3 is a transposition done in tiles that stay in the cache.
//
// Callers pass areas on the screen; what lies outside anyway is cut here (a line with an
// end off the screen is dropped), so a caller's mistake never writes past the buffer.
#include "wm/wm_framebuffer.h"

#include <algorithm>
#include <cstdlib>

#include "wm/wm.h"
#include "wm/wm_image.h"

constexpr int TILE = 32;  // side of the transposition tiles, in pixels

static bool can_draw(const window_manager* wm) {
    return wm->screen_locked && wm->framebuffer && wm->fb_xsize > 0 && wm->fb_ysize > 0;
}

static bool on_screen(int x, int y, const window_manager* wm) {
    return x >= 0 && y >= 0 && x < wm->screen_xsize && y < wm->screen_ysize;
}

// Cuts (x, y, xsize, ysize) to the screen; false when nothing is left. dx, dy receive how far
// the top left corner moved.
static bool cut_to_screen(int& x, int& y, int& xsize, int& ysize, int& dx, int& dy,
                          const window_manager* wm) {
    dx = x < 0 ? -x : 0;
    dy = y < 0 ? -y : 0;
    x += dx;
    y += dy;
    xsize = std::min(xsize - dx, wm->screen_xsize - x);
    ysize = std::min(ysize - dy, wm->screen_ysize - y);
    return xsize > 0 && ysize > 0;
}

static int fb_index(int x, int y, const window_manager* wm) {
    return wm->fb_start + x * wm->fb_pixel_step + y * wm->fb_line_step;
}

void device_draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm) {
    if (!can_draw(wm) || !on_screen(x1, y1, wm) || !on_screen(x2, y2, wm)) return;
    uint32_t* fb = wm->framebuffer;
    fb[fb_index(x1, y1, wm)] = color;
    fb[fb_index(x2, y2, wm)] = color;
    int nx = x2 != x1 ? std::abs(x2 - x1) + 1 : 0;
    int ny = y2 != y1 ? std::abs(y2 - y1) + 1 : 0;
    int xstep = x2 >= x1 ? wm->fb_pixel_step : -wm->fb_pixel_step;
    int ystep = y2 >= y1 ? wm->fb_line_step : -wm->fb_line_step;
    // Major axis: n pixels; the minor position of pixel i is floor(i * m / n), kept as an
    // exact remainder so the walk ends on the end point at any length.
    int n = nx, m = ny, major = xstep, minor = ystep;
    if (nx <= ny) {
        if (ny == 0) return;
        n = ny, m = nx, major = ystep, minor = xstep;
    }
    int p = fb_index(x1, y1, wm), rem = 0;
    for (int i = 0; i < n; i++) {
        fb[p] = color;
        p += major;
        rem += m;
        if (rem >= n) {
            rem -= n;
            p += minor;
        }
    }
}

void device_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm) {
    int dx, dy;
    if (!can_draw(wm) || !cut_to_screen(x, y, xsize, ysize, dx, dy, wm)) return;
    // The rectangle's opposite corners give its rectangle in the buffer at every angle.
    int w = wm->fb_xsize;
    int a = fb_index(x, y, wm), b = fb_index(x + xsize - 1, y + ysize - 1, wm);
    int c0 = std::min(a % w, b % w), c1 = std::max(a % w, b % w);
    int r0 = std::min(a / w, b / w), r1 = std::max(a / w, b / w);
    for (int r = r0; r <= r1; r++) std::fill_n(wm->framebuffer + (size_t)r * w + c0, c1 - c0 + 1, color);
}

// Rows of the source go along the buffer's rows (angles 0 and 2).
static void copy_rows(uint32_t* fb, int dst, const uint32_t* src, int src_w, int xsize, int ysize,
                      int ps, int ls) {
    for (int r = 0; r < ysize; r++) {
        const uint32_t* s = src + (size_t)r * src_w;
        uint32_t*       d = fb + dst + r * ls;
        if (ps == 1) {
            std::copy_n(s, xsize, d);
        } else {
            for (int c = 0; c < xsize; c++) d[-c] = s[c];
        }
    }
}

// Rows of the source go down the buffer's columns (angles 1 and 3): tile by tile, each
// tile written in the buffer's order.
static void copy_transposed(uint32_t* fb, int dst, const uint32_t* src, int src_w, int xsize,
                            int ysize, int ps, int ls) {
    for (int c0 = 0; c0 < xsize; c0 += TILE) {
        int c1 = std::min(c0 + TILE, xsize);
        for (int r0 = 0; r0 < ysize; r0 += TILE) {
            int r1 = std::min(r0 + TILE, ysize);
            for (int c = c0; c < c1; c++) {
                uint32_t*       d = fb + dst + c * ps + r0 * ls;
                const uint32_t* s = src + (size_t)r0 * src_w + c;
                for (int r = r0; r < r1; r++, d += ls, s += src_w) *d = *s;
            }
        }
    }
}

void device_draw_image(int x, int y, int xsize, int ysize, int src_x, int src_y, wm_image* img,
                       window_manager* wm) {
    int dx, dy;
    if (!can_draw(wm) || !img || !img->data || img->pixel_size != 4) return;
    if (!cut_to_screen(x, y, xsize, ysize, dx, dy, wm)) return;
    src_x += dx;
    src_y += dy;
    // Stay inside the image as well.
    if (src_x < 0 || src_y < 0) return;
    xsize = std::min(xsize, img->xsize - src_x);
    ysize = std::min(ysize, img->ysize - src_y);
    if (xsize <= 0 || ysize <= 0) return;
    const uint32_t* src = (const uint32_t*)img->data + (size_t)src_y * img->xsize + src_x;
    int ps = wm->fb_pixel_step, ls = wm->fb_line_step, dst = fb_index(x, y, wm);
    if (ps == 1 || ps == -1)
        copy_rows(wm->framebuffer, dst, src, img->xsize, xsize, ysize, ps, ls);
    else
        copy_transposed(wm->framebuffer, dst, src, img->xsize, xsize, ysize, ps, ls);
}
