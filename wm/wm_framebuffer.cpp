// wm/wm_framebuffer.cpp: drawing into the device framebuffer in the screen angle. Screen
// pixel (x, y) is element fb_start + x * fb_pixel_step + y * fb_line_step; the steps are set
// by the outermost screen lock (wm_device.cpp). Each operation walks the framebuffer in
// its own memory order: a rectangle in any angle is a rectangle of the buffer, an image
// copy at angles 1 and 3 is a transposition done in tiles that stay in the cache.
//
// Callers pass areas on the screen; what lies outside anyway is cut here (a line with an
// end off the screen is dropped), so a caller's mistake never writes past the buffer.
//
// Each operation tells the device what it changed (wm_device_changed), so a present pushes
// only that. Fills and image copies compare first: a window drawn again just as it was
// changes nothing and is not pushed again.
#include "wm/wm_framebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_image.h"

// Side of the transposition tiles in pixels, a multiple of 4; small tiles keep the long
// rows of both sides from evicting each other in the cache.
constexpr int TILE = 16;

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
    wm_device_changed(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1, wm);
}

void device_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm) {
    int dx, dy;
    if (!can_draw(wm) || !cut_to_screen(x, y, xsize, ysize, dx, dy, wm)) return;
    // The rectangle's opposite corners give its rectangle in the buffer at every angle.
    int w = wm->fb_xsize;
    int a = fb_index(x, y, wm), b = fb_index(x + xsize - 1, y + ysize - 1, wm);
    int c0 = std::min(a % w, b % w), c1 = std::max(a % w, b % w);
    int r0 = std::min(a / w, b / w), r1 = std::max(a / w, b / w);
    bool changed = false;
    for (int r = r0; r <= r1; r++) {
        uint32_t* row = wm->framebuffer + (size_t)r * w + c0;
        if (std::all_of(row, row + (c1 - c0 + 1), [color](uint32_t p) { return p == color; })) continue;
        std::fill_n(row, c1 - c0 + 1, color);
        changed = true;
    }
    if (changed) wm_device_changed(x, y, xsize, ysize, wm);
}

// Screen rows of the source that differ from the buffer (angle 0), copied as the span from
// their first to their last different pixel; runs of such rows are reported as one
// rectangle each, from the leftmost to the rightmost pixel changed in the run.
static void copy_changed_rows(uint32_t* fb, int dst, const uint32_t* src, int src_w, int x, int y, int xsize,
                              int ysize, int ls, window_manager* wm) {
    int run = -1, left = 0, right = 0;  // first row of the open run, its columns [left, right)
    for (int r = 0; r <= ysize; r++) {
        const uint32_t* s = src + (size_t)r * src_w;
        uint32_t*       d = fb + dst + (size_t)r * ls;
        if (r == ysize || memcmp(s, d, (size_t)xsize * 4) == 0) {
            if (run >= 0) wm_device_changed(x + left, y + run, right - left, r - run, wm);
            run = -1;
            continue;
        }
        int a = 0, b = xsize;
        while (s[a] == d[a]) a++;
        while (s[b - 1] == d[b - 1]) b--;
        std::copy(s + a, s + b, d + a);
        if (run < 0) {
            run = r;
            left = a;
            right = b;
        } else {
            left = std::min(left, a);
            right = std::max(right, b);
        }
    }
}

// Rows of the source go along the buffer's rows, reversed (angle 2).
static void copy_rows_reversed(uint32_t* fb, int dst, const uint32_t* src, int src_w, int xsize, int ysize,
                               int ls) {
    for (int r = 0; r < ysize; r++) {
        const uint32_t* s = src + (size_t)r * src_w;
        uint32_t*       d = fb + dst + r * ls;
        for (int c = 0; c < xsize; c++) d[-c] = s[c];
    }
}

// Four source rows of four pixels, transposed: vector j holds column j of the block.
static inline void transpose4(const uint32_t* s, int src_w, __m128i v[4]) {
    __m128i a = _mm_loadu_si128((const __m128i*)s);
    __m128i b = _mm_loadu_si128((const __m128i*)(s + src_w));
    __m128i c = _mm_loadu_si128((const __m128i*)(s + 2 * src_w));
    __m128i d = _mm_loadu_si128((const __m128i*)(s + 3 * src_w));
    __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    v[0] = _mm_unpacklo_epi64(ab0, cd0);
    v[1] = _mm_unpackhi_epi64(ab0, cd0);
    v[2] = _mm_unpacklo_epi64(ab1, cd1);
    v[3] = _mm_unpackhi_epi64(ab1, cd1);
}

// Rows of the source go down the buffer's columns (angles 1 and 3): tile by tile, so both
// sides stay in the cache, and inside a tile in 4 x 4 blocks turned in registers, each
// stored as four runs of the buffer's rows (reversed when the line step is -1).
static void copy_transposed(uint32_t* fb, int dst, const uint32_t* src, int src_w, int xsize,
                            int ysize, int ps, int ls) {
    for (int c0 = 0; c0 < xsize; c0 += TILE) {
        int c1 = std::min(c0 + TILE, xsize);
        for (int r0 = 0; r0 < ysize; r0 += TILE) {
            int r1 = std::min(r0 + TILE, ysize);
            int r4 = r0 + ((r1 - r0) & ~3), c4 = c0 + ((c1 - c0) & ~3);
            for (int r = r0; r < r4; r += 4) {
                for (int c = c0; c < c4; c += 4) {
                    __m128i v[4];
                    transpose4(src + (size_t)r * src_w + c, src_w, v);
                    for (int j = 0; j < 4; j++) {
                        uint32_t* d = fb + dst + (c + j) * ps + r * ls;
                        if (ls == 1)
                            _mm_storeu_si128((__m128i*)d, v[j]);
                        else
                            _mm_storeu_si128((__m128i*)(d - 3), _mm_shuffle_epi32(v[j], 0x1B));
                    }
                }
                for (int c = c4; c < c1; c++)  // columns left over in the tile
                    for (int k = r; k < r + 4; k++) fb[dst + c * ps + k * ls] = src[(size_t)k * src_w + c];
            }
            for (int c = c0; c < c1; c++)  // rows left over in the tile
                for (int k = r4; k < r1; k++) fb[dst + c * ps + k * ls] = src[(size_t)k * src_w + c];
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
    if (ps == 1) {
        copy_changed_rows(wm->framebuffer, dst, src, img->xsize, x, y, xsize, ysize, ls, wm);
        return;
    }
    if (ps == -1)
        copy_rows_reversed(wm->framebuffer, dst, src, img->xsize, xsize, ysize, ls);
    else
        copy_transposed(wm->framebuffer, dst, src, img->xsize, xsize, ysize, ps, ls);
    wm_device_changed(x, y, xsize, ysize, wm);
}
