// wm/wm_draw.cpp: drawing window contents into the screen buffer and copying it out.
// Text: wm_font.cpp; the device's own drawing slots: wm_framebuffer.cpp.
//
//   DRAW delivery (wm_window.cpp) or screen_lock
//     wbd_lock(win)        screen buffer grown, target set, skip decided
//       draw_*(..., wm)    window coordinates -> screen, clipped to the clip rectangle
//                          (bounding box of the visible region cut to the screen), stored
//                          at opacity 255, blended below it
//     wbd_draw(wm)         one dev_draw_image per rectangle of the visible region
//     wbd_unlock(wm)       skip until the next lock
//
// Coordinates are taken as 32-bit window values and worked in 64 bits until they are cut
// to the clip rectangle; fixed-point accumulators are 64-bit, so no screen width, far-off
// point or scale factor wraps them.
#include "wm/wm_draw.h"

#include <pixman.h>

#include <algorithm>

#include "base/klog.h"
#include "base/kmem.h"
#include "wm/wm_image.h"
#include "wm/wm_window.h"

constexpr int LINE_FRAC  = 19;  // fraction bits of the line and polygon accumulators
constexpr int IMAGE_FRAC = 11;  // fraction bits of wm_image_scaled source positions

struct clip_rect {
    int left;    // screen pixels, right and bottom exclusive
    int top;
    int right;
    int bottom;
};

// [SECTION] Helpers

// The target window as long as drawing may go on: locked, not skipped, not removed meanwhile.
static wm_window* target(const window_manager* wm) {
    wm_window* win = wm->wbd_window;
    if (wm->wbd_skip || !win || !wm->screen_buffer) return nullptr;
    if ((win->flags & WIN_FLAG_REMOVED) || !win->region) return nullptr;
    return win;
}

// Bounding box of the visible region cut to the screen; false when it holds no pixel.
static bool get_clip(const wm_window* win, const window_manager* wm, clip_rect* c) {
    const pixman_box32_t* box = pixman_region32_extents(win->region);
    c->left = std::max(box->x1, 0);
    c->top = std::max(box->y1, 0);
    c->right = std::min(box->x2, wm->screen_xsize);
    c->bottom = std::min(box->y2, wm->screen_ysize);
    if (c->left >= wm->screen_xsize || c->top >= wm->screen_ysize) return false;
    return c->left < c->right && c->top < c->bottom;
}

// Target and clip rectangle of a primitive at the current opacity; null when it draws nothing.
static wm_window* begin(const window_manager* wm, clip_rect* c) {
    if (wm->draw_opacity == 0) return nullptr;
    wm_window* win = target(wm);
    if (!win || !get_clip(win, wm, c)) return nullptr;
    return win;
}

// A constant colour at one opacity, its products computed once per call.
struct paint {
    uint32_t color;
    uint32_t rb;   // (color & 0xFF00FF) * a
    uint32_t g;    // (color & 0x00FF00) * a
    uint32_t inv;  // 256 - a
    bool     store;

    paint(uint32_t c, uint32_t a)
        : color(c), rb((c & 0xFF00FF) * a), g((c & 0x00FF00) * a), inv(256 - a), store(a >= 255) {}
    uint32_t over(uint32_t d) const {
        return (((rb + (d & 0xFF00FF) * inv) >> 8) & 0xFF00FF) | (((g + (d & 0x00FF00) * inv) >> 8) & 0x00FF00);
    }
    void put(uint32_t* p) const { *p = store ? color : over(*p); }
    void run(uint32_t* p, int n) const {
        if (store) {
            std::fill_n(p, n, color);
            return;
        }
        for (int i = 0; i < n; i++) p[i] = over(p[i]);
    }
};

static uint32_t* pixel_at(int x, int y, const window_manager* wm) {
    return wm->screen_buffer + (size_t)y * (size_t)wm->screen_xsize + (size_t)x;
}

// Fills an area already inside the clip rectangle.
static void fill_area(int x, int y, int xsize, int ysize, const paint& p, window_manager* wm) {
    uint32_t* row = pixel_at(x, y, wm);
    for (int r = 0; r < ysize; r++, row += wm->screen_xsize) p.run(row, xsize);
}

// [SECTION] The drawing bracket

void screen_lock(wm_window* win, window_manager* wm) {
    wm->draw_opacity = 255;
    wm->device.dev_screen_lock(win, wm);
}

void screen_unlock(wm_window* win, window_manager* wm) { wm->device.dev_screen_unlock(win, wm); }

// Grows the screen buffer to the screen; false when it could not.
static bool grow_screen_buffer(window_manager* wm) {
    uint64_t n = (uint64_t)std::max(wm->screen_xsize, 0) * (uint64_t)std::max(wm->screen_ysize, 0);
    if (!wm->screen_buffer) {
        wm->screen_buffer = (uint32_t*)kmem_new(std::max<uint64_t>(n, 1) * 4, "wbd_lock");
        return wm->screen_buffer != nullptr;
    }
    if (kmem_get_size(wm->screen_buffer) / 4 >= n) return true;
    uint32_t* grown = (uint32_t*)kmem_resize(wm->screen_buffer, (n + n / 4) * 4);
    if (grown) wm->screen_buffer = grown;
    return grown != nullptr;  // the old, smaller buffer stays; drawing is skipped
}

void wbd_lock(wm_window* win) {
    if (!win) return;
    window_manager* wm = win->wm;
    bool buffer = grow_screen_buffer(wm);
    wm->wbd_window = win;
    wm->wbd_skip = 0;
    if (!buffer || win->xsize == 0 || win->ysize == 0 || !win->visible || !win->region ||
        (win->flags & WIN_FLAG_REMOVED) || pixman_region32_n_rects(win->region) == 0)
        wm->wbd_skip = 1;
    wm->draw_opacity = 255;
    wm->draw_color = 0xFFFFFF;
    wm->text_scale = 256;
}

void wbd_draw(window_manager* wm) {
    wm_window* win = target(wm);
    if (!win) return;
    wm_image img = {};
    img.xsize = wm->screen_xsize;
    img.ysize = wm->screen_ysize;
    img.data = wm->screen_buffer;
    img.pixel_size = 4;
    img.flags = IMAGE_FLAG_RGB | IMAGE_FLAG_BORROWED;
    draw_image_via_device(win, 0, 0, win->xsize, win->ysize, win->screen_x, win->screen_y, &img, wm);
}

void wbd_unlock(window_manager* wm) {
    wm->draw_opacity = 255;
    wm->wbd_window = nullptr;
    wm->wbd_skip = 1;
}

void draw_image_via_device(wm_window* win, int x, int y, int xsize, int ysize, int src_x,
                           int src_y, wm_image* img, window_manager* wm) {
    if (!img || !img->data) return;
    int64_t dx = x, dy = y, w = xsize, h = ysize, sx = src_x, sy = src_y;
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    if (sx >= img->xsize || sy >= img->ysize) return;
    w = std::min<int64_t>(w, img->xsize - sx);
    h = std::min<int64_t>(h, img->ysize - sy);
    if (w <= 0 || h <= 0) return;
    if (!win || !win->visible || !win->region) return;
    int                   n = 0;
    const pixman_box32_t* box = pixman_region32_rectangles(win->region, &n);
    dx += win->screen_x;
    dy += win->screen_y;
    for (int i = 0; i < n; i++, box++) {
        int64_t l = std::max<int64_t>(dx, box->x1), t = std::max<int64_t>(dy, box->y1);
        int64_t r = std::min<int64_t>(dx + w, box->x2), b = std::min<int64_t>(dy + h, box->y2);
        if (r <= l || b <= t) continue;
        wm->device.dev_draw_image((int)l, (int)t, (int)(r - l), (int)(b - t), (int)(sx + l - dx),
                                  (int)(sy + t - dy), img, wm);
        wm->screen_changed++;
    }
}

bool draw_clip_rect(const window_manager* wm, int* left, int* top, int* right, int* bottom) {
    clip_rect  c;
    wm_window* win = target(wm);
    if (!win || !get_clip(win, wm, &c)) return false;
    *left = c.left;
    *top = c.top;
    *right = c.right;
    *bottom = c.bottom;
    return true;
}

// [SECTION] Points and lines

void draw_points(const int16_t* points, uint32_t color, int count, window_manager* wm) {
    clip_rect  c;
    wm_window* win = begin(wm, &c);
    if (!win || !points || count <= 0) return;
    paint p(color, wm->draw_opacity);
    bool  drawn = false;
    for (int i = 0; i < count; i++) {
        int x = points[i * 2] + win->screen_x, y = points[i * 2 + 1] + win->screen_y;
        if (x < c.left || x >= c.right || y < c.top || y >= c.bottom) continue;
        p.put(pixel_at(x, y, wm));
        drawn = true;
    }
    if (drawn) wm->screen_changed++;
}

static int outcode(int64_t x, int64_t y, const clip_rect& c) {
    int code = 0;
    if (y >= c.bottom) code |= 1;
    else if (y < c.top) code |= 2;
    if (x >= c.right) code |= 8;
    else if (x < c.left) code |= 4;
    return code;
}

// clip_line on 64-bit ends; the crossings are computed in 128 bits, so ends anywhere in
// the 32-bit plane (moved by the window position) never overflow the products.
static int clip_line64(int64_t* x1, int64_t* y1, int64_t* x2, int64_t* y2, const clip_rect& c) {
    int code1 = outcode(*x1, *y1, c), code2 = outcode(*x2, *y2, c);
    // Each turn puts one end on an edge; rounding can at worst ask for a few more turns.
    for (int turn = 0; turn < 16; turn++) {
        if ((code1 | code2) == 0) return 1;
        if (code1 & code2) return 0;
        int      code = code1 ? code1 : code2;
        __int128 ax = *x1, ay = *y1, bx = *x2, by = *y2;
        int64_t  x, y;
        if (code & 1) {
            y = c.bottom - 1;
            x = (int64_t)(ax + (bx - ax) * (y - ay) / (by - ay));
        } else if (code & 2) {
            y = c.top;
            x = (int64_t)(ax + (bx - ax) * (y - ay) / (by - ay));
        } else if (code & 8) {
            x = c.right - 1;
            y = (int64_t)(ay + (by - ay) * (x - ax) / (bx - ax));
        } else {
            x = c.left;
            y = (int64_t)(ay + (by - ay) * (x - ax) / (bx - ax));
        }
        if (code == code1) {
            *x1 = x, *y1 = y;
            code1 = outcode(x, y, c);
        } else {
            *x2 = x, *y2 = y;
            code2 = outcode(x, y, c);
        }
    }
    return 0;
}

int clip_line(int* x1, int* y1, int* x2, int* y2, int left, int top, int right, int bottom) {
    int64_t   ax = *x1, ay = *y1, bx = *x2, by = *y2;
    clip_rect c = {left, top, right, bottom};
    if (!clip_line64(&ax, &ay, &bx, &by, c)) return 0;
    *x1 = (int)ax, *y1 = (int)ay, *x2 = (int)bx, *y2 = (int)by;
    return 1;
}

// A column of pixels from y1 to y2 (inclusive), y1 <= y2, already clipped.
static void vline(int x, int y1, int y2, const paint& p, window_manager* wm) {
    uint32_t* px = pixel_at(x, y1, wm);
    for (int y = y1; y <= y2; y++, px += wm->screen_xsize) p.put(px);
}

// Orders the ends of a straight run and cuts them to lo <= v < hi; false when nothing remains.
static bool cut_run(int64_t* a, int64_t* b, int lo, int hi) {
    if (*a > *b) std::swap(*a, *b);
    *a = std::max<int64_t>(*a, lo);
    if (*a >= hi || *b < lo) return false;
    *b = std::min<int64_t>(*b, hi - 1);
    return true;
}

// count pixels from px: one major step per pixel, and one minor step whenever the
// accumulator (adding step after each pixel) changes its whole part.
template <bool STORE>
static void line_steps(uint32_t* px, int64_t count, ptrdiff_t major_step, ptrdiff_t minor_step,
                       int64_t step, const paint& p) {
    int64_t acc = 0;
    for (int64_t k = 0; k < count; k++) {
        *px = STORE ? p.color : p.over(*px);
        int64_t next = acc + step;
        px += major_step + (((next >> LINE_FRAC) != (acc >> LINE_FRAC)) ? minor_step : 0);
        acc = next;
    }
}

void draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm) {
    clip_rect  c;
    wm_window* win = begin(wm, &c);
    if (!win) return;
    paint   p(color, wm->draw_opacity);
    int64_t ax = (int64_t)x1 + win->screen_x, ay = (int64_t)y1 + win->screen_y;
    int64_t bx = (int64_t)x2 + win->screen_x, by = (int64_t)y2 + win->screen_y;
    if (ax == bx) {
        if (ax < c.left || ax >= c.right || !cut_run(&ay, &by, c.top, c.bottom)) return;
        vline((int)ax, (int)ay, (int)by, p, wm);
        wm->screen_changed++;
        return;
    }
    if (ay == by) {
        if (ay < c.top || ay >= c.bottom || !cut_run(&ax, &bx, c.left, c.right)) return;
        p.run(pixel_at((int)ax, (int)ay, wm), (int)(bx - ax + 1));
        wm->screen_changed++;
        return;
    }
    if (!clip_line64(&ax, &ay, &bx, &by, c)) return;
    wm->screen_changed++;
    int64_t dx = bx > ax ? bx - ax : ax - bx, dy = by > ay ? by - ay : ay - by;
    bool    x_major = dx > dy;
    int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    // A line clipped down to one point: that pixel, without dividing by its length.
    if (major == 0) {
        p.put(pixel_at((int)ax, (int)ay, wm));
        return;
    }
    int64_t   step = (minor << LINE_FRAC) / major + ((int64_t)1 << (LINE_FRAC - 1)) / major;
    ptrdiff_t xs = bx > ax ? 1 : -1, ys = by > ay ? (ptrdiff_t)wm->screen_xsize : -(ptrdiff_t)wm->screen_xsize;
    ptrdiff_t major_step = x_major ? xs : ys, minor_step = x_major ? ys : xs;
    uint32_t* px = pixel_at((int)ax, (int)ay, wm);
    if (p.store)
        line_steps<true>(px, major + 1, major_step, minor_step, step, p);
    else
        line_steps<false>(px, major + 1, major_step, minor_step, step, p);
}

// Sums that stay in 32 bits for the outline and corner calls.
static int add32(int a, int b) { return wm_clamp32((int64_t)a + b); }

void draw_rect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm) {
    int x2 = add32(x, xsize), y2 = add32(y, ysize);
    draw_line(x, y, x2, y, color, wm);
    draw_line(x2, y, x2, y2, color, wm);
    draw_line(x2, y2, x, y2, color, wm);
    draw_line(x, y2, x, y, color, wm);
}

// [SECTION] Rectangles and gradients

// Moves (x, y, xsize, ysize) by the window position and cuts it to the clip rectangle;
// cut_top and kept rows tell a gradient where it starts. False when nothing remains.
struct cut_area {
    int     x, y, xsize, ysize;
    int64_t cut_top;  // rows cut at the top
};
static bool cut_to_clip(int x, int y, int xsize, int ysize, const wm_window* win,
                        const clip_rect& c, cut_area* a) {
    int64_t ax = (int64_t)x + win->screen_x, ay = (int64_t)y + win->screen_y;
    int64_t w = xsize, h = ysize;
    a->cut_top = 0;
    if (ax < c.left) {
        w -= c.left - ax;
        ax = c.left;
    }
    if (ay < c.top) {
        a->cut_top = c.top - ay;
        h -= a->cut_top;
        ay = c.top;
    }
    w = std::min<int64_t>(w, c.right - ax);
    h = std::min<int64_t>(h, c.bottom - ay);
    if (w <= 0 || h <= 0) return false;
    *a = {(int)ax, (int)ay, (int)w, (int)h, a->cut_top};
    return true;
}

void draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm) {
    clip_rect  c;
    cut_area   a;
    wm_window* win = begin(wm, &c);
    if (!win || !cut_to_clip(x, y, xsize, ysize, win, c, &a)) return;
    fill_area(a.x, a.y, a.xsize, a.ysize, paint(color, wm->draw_opacity), wm);
    wm->screen_changed++;
}

void draw_vgradient(int x, int y, int xsize, int ysize, uint32_t color, int top_opacity,
                    int bottom_opacity, window_manager* wm) {
    clip_rect  c;
    cut_area   a;
    wm_window* win = begin(wm, &c);
    if (!win || !cut_to_clip(x, y, xsize, ysize, win, c, &a)) return;
    // Opacities of the first and last visible rows; 64 bits hold k x (o2 - o1) for any ints.
    int64_t o1 = top_opacity, o2 = bottom_opacity, h = ysize;
    if (a.cut_top > 0 && h != 0) {
        o1 += a.cut_top * (o2 - o1) / h;
        h -= a.cut_top;
    }
    if (a.ysize < h && h != 0) o2 = o1 + (o2 - o1) * a.ysize / h;
    if (wm->draw_opacity != 255) {
        o1 = o1 * wm->draw_opacity / 256;
        o2 = o2 * wm->draw_opacity / 256;
    }
    wm->screen_changed++;
    if (o1 >= 255 && o2 >= 255) {
        fill_area(a.x, a.y, a.xsize, a.ysize, paint(color, 255), wm);
        return;
    }
    int64_t   acc = o1 * (1 << 15), step = (o2 - o1) * (1 << 15) / a.ysize;
    uint32_t* row = pixel_at(a.x, a.y, wm);
    for (int r = 0; r < a.ysize; r++, row += wm->screen_xsize, acc += step) {
        int64_t o = acc >> 15;
        if (o <= 0) continue;
        paint(color, (uint32_t)std::min<int64_t>(o, 255)).run(row, a.xsize);
    }
}

// The window-coordinate clip rectangle, where 16-bit polygon corners are safe to use.
static clip_rect window_clip(const wm_window* win, const clip_rect& c) {
    auto w16 = [](int v) { return std::clamp(v, INT16_MIN, INT16_MAX); };
    return {w16(c.left - win->screen_x), w16(c.top - win->screen_y), w16(c.right - win->screen_x),
            w16(c.bottom - win->screen_y)};
}

void draw_hgradient(int x, int y, int xsize, int ysize, uint32_t color, int left_opacity,
                    int right_opacity, window_manager* wm) {
    clip_rect  c;
    wm_window* win = begin(wm, &c);
    if (!win) return;
    int64_t x1 = x, x2 = (int64_t)x + xsize, y1 = y, y2 = (int64_t)y + ysize;
    int64_t o1 = left_opacity, o2 = right_opacity;
    // Corners past 16 bits: cut to the window's clip rectangle first (the opacity taken at
    // the cut as the polygon clip would), so the polygon gets corners that fit.
    auto fits = [](int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (!fits(x1) || !fits(x2) || !fits(y1) || !fits(y2)) {
        clip_rect w = window_clip(win, c);
        if (x2 <= x1 || y2 <= y1 || x2 <= w.left || x1 >= w.right || y2 <= w.top || y1 >= w.bottom) return;
        __int128 span = x2 - x1;
        auto     at = [&](int64_t px) { return (int64_t)(o1 + (__int128)(o2 - o1) * (px - x1) / span); };
        int64_t  nx1 = std::max<int64_t>(x1, w.left), nx2 = std::min<int64_t>(x2, w.right);
        int64_t  n1 = at(nx1), n2 = at(nx2);
        x1 = nx1, x2 = nx2, o1 = n1, o2 = n2;
        y1 = std::max<int64_t>(y1, w.top), y2 = std::min<int64_t>(y2, w.bottom);
    }
    auto op = [](int64_t o) { return (uint8_t)std::clamp<int64_t>(o, 0, 255); };
    wm_vertex v[4] = {{(int16_t)x1, (int16_t)y1, color, op(o1)},
                      {(int16_t)x2, (int16_t)y1, color, op(o2)},
                      {(int16_t)x2, (int16_t)y2, color, op(o2)},
                      {(int16_t)x1, (int16_t)y2, color, op(o1)}};
    wm_polygon poly = {4, v};
    wm->polygon_mode = POLYGON_FLAT_COLOR;
    draw_polygon(&poly, wm);
    wm->polygon_mode = 0;
}

void draw_corners(int x, int y, int xsize, int ysize, int t, int len, uint32_t color,
                  window_manager* wm) {
    clip_rect c;
    if (!begin(wm, &c)) return;
    int xl = add32(x, -t), xr = add32(x, xsize), yt = add32(y, -t), yb = add32(y, ysize);
    int hx = add32(xr, -len), vy = add32(yb, -len), arm = add32(len, t);
    draw_frect(xl, y, t, len, color, wm);
    draw_frect(xl, yt, arm, t, color, wm);
    draw_frect(xr, y, t, len, color, wm);
    draw_frect(hx, yt, arm, t, color, wm);
    draw_frect(xl, vy, t, len, color, wm);
    draw_frect(xl, yb, arm, t, color, wm);
    draw_frect(xr, vy, t, len, color, wm);
    draw_frect(hx, yb, arm, t, color, wm);
}

// [SECTION] Polygons

// Clips list (count vertices) against one edge into list, through scratch; the new count,
// or minus the count it would have when that does not fit the working lists (list untouched).
static int clip_polygon_edge(wm_vertex* list, wm_vertex* scratch, int count, int edge, bool max_edge,
                             bool x_axis, uint32_t mode) {
    std::copy_n(list, count, scratch);
    auto coord = [x_axis](const wm_vertex& v) { return x_axis ? v.x : v.y; };
    auto inside = [&](const wm_vertex& v) { return max_edge ? coord(v) < edge : coord(v) >= edge; };
    auto crossing = [&](const wm_vertex& prev, const wm_vertex& cur) {
        wm_vertex out = prev;
        int       pc = coord(prev), cc = coord(cur);
        int       po = x_axis ? prev.y : prev.x, co = x_axis ? cur.y : cur.x;
        int       w = 0;
        if (cc != pc) {
            int64_t t = std::abs(cc - pc), d = std::abs(edge - pc);
            int64_t other = po + ((int64_t)(co - po) * 4096 / t) * d / 4096;
            w = (int)((d << 8) / t);
            out.x = (int16_t)(x_axis ? edge : other);
            out.y = (int16_t)(x_axis ? other : edge);
            if (!(mode & POLYGON_FLAT_COLOR))
                out.color = w <= 0 ? prev.color : (w >= 255 ? cur.color : wm_blend(cur.color, prev.color, (uint32_t)w));
            if (!(mode & POLYGON_FLAT_OPACITY)) {
                uint32_t s = prev.opacity * (uint32_t)(256 - w) + cur.opacity * (uint32_t)w;
                out.opacity = s > 0xFEFF ? 255 : (uint8_t)(s >> 8);
            }
        } else {
            (x_axis ? out.x : out.y) = (int16_t)edge;
        }
        return out;
    };
    int need = 0;
    for (int i = 0; i < count; i++) {
        bool in = inside(scratch[i]), prev_in = inside(scratch[i == 0 ? count - 1 : i - 1]);
        need += (in != prev_in ? 1 : 0) + (in ? 1 : 0);
    }
    if (need > WM_POLYGON_VERTICES) return -need;
    int n = 0;
    for (int i = 0; i < count; i++) {
        const wm_vertex& cur = scratch[i];
        const wm_vertex& prev = scratch[i == 0 ? count - 1 : i - 1];
        bool             in = inside(cur), prev_in = inside(prev);
        if (in != prev_in) list[n++] = crossing(prev, cur);
        if (in) list[n++] = cur;
    }
    return n;
}

// One edge of a triangle, stepped row by row in fixed point.
struct tri_edge {
    int64_t x, r, g, b, o;       // current values << LINE_FRAC
    int64_t dx, dr, dg, db, dop;  // per row

    void start(const wm_vertex& p, const wm_vertex& q) {
        int64_t dy = q.y - p.y;
        x = (int64_t)p.x * (1 << LINE_FRAC);
        r = (int64_t)((p.color >> 16) & 0xFF) << LINE_FRAC;
        g = (int64_t)((p.color >> 8) & 0xFF) << LINE_FRAC;
        b = (int64_t)(p.color & 0xFF) << LINE_FRAC;
        o = (int64_t)p.opacity << LINE_FRAC;
        if (dy == 0) {
            dx = dr = dg = db = dop = 0;
            return;
        }
        dx = ((int64_t)q.x - p.x) * (1 << LINE_FRAC) / dy;
        dr = ((int64_t)((q.color >> 16) & 0xFF) - ((p.color >> 16) & 0xFF)) * (1 << LINE_FRAC) / dy;
        dg = ((int64_t)((q.color >> 8) & 0xFF) - ((p.color >> 8) & 0xFF)) * (1 << LINE_FRAC) / dy;
        db = ((int64_t)(q.color & 0xFF) - (p.color & 0xFF)) * (1 << LINE_FRAC) / dy;
        dop = ((int64_t)q.opacity - p.opacity) * (1 << LINE_FRAC) / dy;
    }
    void step() {
        x += dx, r += dr, g += dg, b += db, o += dop;
    }
};

static uint32_t color_of(int64_t r, int64_t g, int64_t b) {
    return (uint32_t)(((r >> LINE_FRAC) & 0xFF) << 16 | ((g >> LINE_FRAC) & 0xFF) << 8 | ((b >> LINE_FRAC) & 0xFF));
}

// One span of a row between two edges; the pixels from the smaller x up to the larger.
static void draw_span(int y, const tri_edge& e1, const tri_edge& e2, const clip_rect& c,
                      const wm_vertex& first, uint32_t mode, window_manager* wm) {
    const tri_edge& l = e1.x <= e2.x ? e1 : e2;
    const tri_edge& r = e1.x <= e2.x ? e2 : e1;
    int64_t         xa = l.x >> LINE_FRAC, xb = r.x >> LINE_FRAC, n = xb - xa;
    if (n <= 0) return;
    bool flat_color = (mode & POLYGON_FLAT_COLOR) || (l.r == r.r && l.g == r.g && l.b == r.b);
    bool flat_opacity = (mode & POLYGON_FLAT_OPACITY) || l.o == r.o;
    // The corners lie in the clip rectangle, so the spans do; the cut guards rounding only.
    int64_t skip = std::max<int64_t>(c.left - xa, 0), end = std::min<int64_t>(xb, c.right);
    if (xa + skip >= end) return;
    uint32_t* px = pixel_at((int)(xa + skip), y, wm);
    int       count = (int)(end - xa - skip);
    if (flat_color && flat_opacity) {
        uint32_t col = (mode & POLYGON_FLAT_COLOR) ? first.color : color_of(l.r, l.g, l.b);
        int64_t  a = (mode & POLYGON_FLAT_OPACITY) ? first.opacity : l.o >> LINE_FRAC;
        if (a > 0) paint(col, (uint32_t)std::min<int64_t>(a, 255)).run(px, count);
        return;
    }
    int64_t vr = l.r, vg = l.g, vb = l.b, vo = l.o;
    int64_t sr = (r.r - l.r) / n, sg = (r.g - l.g) / n, sb = (r.b - l.b) / n, so = (r.o - l.o) / n;
    vr += sr * skip, vg += sg * skip, vb += sb * skip, vo += so * skip;
    for (int i = 0; i < count; i++, px++, vr += sr, vg += sg, vb += sb, vo += so) {
        uint32_t col = (mode & POLYGON_FLAT_COLOR) ? first.color : color_of(vr, vg, vb);
        int64_t  a = (mode & POLYGON_FLAT_OPACITY) ? first.opacity : vo >> LINE_FRAC;
        if (a <= 0) continue;
        *px = a >= 255 ? col : wm_blend(col, *px, (uint32_t)a);
    }
}

static void fill_triangle(wm_vertex t, wm_vertex m, wm_vertex b, const clip_rect& c, uint32_t mode,
                          window_manager* wm) {
    const wm_vertex first = t;  // the fan's vertex 0: the flat colour and opacity
    if (m.y < t.y) std::swap(m, t);
    if (b.y < t.y) std::swap(b, t);
    if (b.y < m.y) std::swap(b, m);
    if (t.y == b.y) return;
    wm->screen_changed++;
    tri_edge tb, part;
    tb.start(t, b);
    part.start(t, m);
    // The corners lie in the clip rectangle; the row test only guards what rounding could do.
    auto row = [&](int y) {
        if (y >= c.top && y < c.bottom) draw_span(y, part, tb, c, first, mode, wm);
        tb.step();
        part.step();
    };
    for (int y = t.y; y < m.y; y++) row(y);
    part.start(m, b);
    for (int y = m.y; y < b.y; y++) row(y);
}

void draw_polygon(const wm_polygon* polygon, window_manager* wm) {
    clip_rect  c;
    wm_window* win = begin(wm, &c);
    if (!win || !polygon || !polygon->vertices || polygon->count <= 0) return;
    if (polygon->count > WM_POLYGON_VERTICES) {
        klog_printf("ERROR: %d vertices!\n", polygon->count);
        return;
    }
    wm_vertex* list = wm->polygon_lists[0];
    wm_vertex* scratch = wm->polygon_lists[1];
    uint32_t   mode = wm->polygon_mode;
    int        n = polygon->count;
    std::copy_n(polygon->vertices, n, list);
    if (wm->draw_opacity != 255 && !(mode & POLYGON_FLAT_OPACITY))
        for (int i = 0; i < n; i++) list[i].opacity = (uint8_t)((wm->draw_opacity * list[i].opacity) >> 8);
    // Clipped in window coordinates, where every edge lies within the window's 16-bit size;
    // moved onto the screen afterwards, when the corners lie inside the clip rectangle.
    clip_rect w = window_clip(win, c);
    const struct {
        int  edge;
        bool max_edge, x_axis;
    } stages[] = {{w.left, false, true}, {w.top, false, false}, {w.right, true, true}, {w.bottom, true, false}};
    for (const auto& s : stages) {
        n = clip_polygon_edge(list, scratch, n, s.edge, s.max_edge, s.x_axis, mode);
        if (n < 0) {
            klog_printf("ERROR: %d vertices!\n", -n);
            return;
        }
        if (n == 0) return;
    }
    for (int i = 0; i < n; i++) {
        list[i].x = (int16_t)(list[i].x + win->screen_x);
        list[i].y = (int16_t)(list[i].y + win->screen_y);
    }
    if (mode & POLYGON_FLAT_COLOR) list[0].color = polygon->vertices[0].color;
    if (mode & POLYGON_FLAT_OPACITY) list[0].opacity = (uint8_t)((wm->draw_opacity * polygon->vertices[0].opacity) >> 8);
    if (n < 3) return;
    for (int i = 2; i < n; i++) fill_triangle(list[0], list[i - 1], list[i], c, mode, wm);
}

// [SECTION] Images

// Destination indexes 0..n-1 whose source position (start + i x step) >> IMAGE_FRAC lies in
// 0..size-1: [*from, *to). A source rectangle reaching past the image is cut here instead of
// reading past its pixels.
static void source_range(int64_t start, int64_t step, int64_t n, int64_t size, int64_t* from, int64_t* to) {
    int64_t limit = size << IMAGE_FRAC;  // first position past the image
    if (step == 0) {
        bool in = start >= 0 && start < limit;
        *from = 0, *to = in ? n : 0;
        return;
    }
    *from = start >= 0 ? 0 : (-start + step - 1) / step;
    *to = start >= limit ? 0 : (limit - start + step - 1) / step;
    *from = std::min(*from, n), *to = std::clamp<int64_t>(*to, *from, n);
}

void draw_image_scaled(int x, int y, wm_image_scaled* part, window_manager* wm) {
    if (!part || !part->img || !part->img->data || part->img->xsize <= 0 || part->img->ysize <= 0) return;
    if (part->src_xsize <= 0 || part->src_ysize <= 0 || part->dest_xsize <= 0 || part->dest_ysize <= 0) return;
    wm_window* win = target(wm);
    if (wm->draw_opacity == 0 || !win) return;
    wm_image* img = part->img;
    img->opacity = wm->draw_opacity;
    clip_rect c;
    if (!get_clip(win, wm, &c)) return;
    bool alpha = (img->flags & IMAGE_FLAG_ALPHA) != 0;
    if (!alpha && !(img->flags & IMAGE_FLAG_RGB)) return;
    int64_t xstep = part->src_xsize / part->dest_xsize, ystep = part->src_ysize / part->dest_ysize;
    int64_t sx = part->src_x, sy = part->src_y, w = part->dest_xsize, h = part->dest_ysize;
    int64_t dx = (int64_t)x + win->screen_x, dy = (int64_t)y + win->screen_y;
    if (dx < c.left) {
        w -= c.left - dx;
        if (w <= 0) return;
        sx += (c.left - dx) * xstep;
        dx = c.left;
    }
    if (dy < c.top) {
        h -= c.top - dy;
        if (h <= 0) return;
        sy += (c.top - dy) * ystep;
        dy = c.top;
    }
    w = std::min<int64_t>(w, c.right - dx);
    h = std::min<int64_t>(h, c.bottom - dy);
    if (w <= 0 || h <= 0) return;
    bool    wrap = (img->flags & IMAGE_FLAG_WRAP_Y) != 0;
    int64_t c0, c1, r0 = 0, r1 = h;
    source_range(sx, xstep, w, img->xsize, &c0, &c1);
    if (!wrap) source_range(sy, ystep, h, img->ysize, &r0, &r1);
    if (c0 >= c1 || r0 >= r1) return;
    uint8_t opacity = wm->draw_opacity;
    wm->screen_changed++;
    for (int64_t r = r0; r < r1; r++) {
        int64_t row = (sy + r * ystep) >> IMAGE_FRAC;
        if (wrap) row &= img->ysize - 1;
        uint32_t* px = pixel_at((int)dx, (int)(dy + r), wm);
        int64_t   pos = sx + c0 * xstep;
        if (alpha) {
            const uint8_t* src = (const uint8_t*)img->data + row * img->xsize;
            for (int64_t k = c0; k < c1; k++, pos += xstep) {
                uint32_t v = src[pos >> IMAGE_FRAC];
                uint32_t a = opacity == 255 ? v : (v * opacity) >> 8;
                if (a == 0) continue;
                px[k] = (a == 255 && opacity == 255) ? img->color : wm_blend(img->color, px[k], a);
            }
        } else {
            const uint32_t* src = (const uint32_t*)img->data + row * img->xsize;
            if (opacity == 255)
                for (int64_t k = c0; k < c1; k++, pos += xstep) px[k] = src[pos >> IMAGE_FRAC];
            else
                for (int64_t k = c0; k < c1; k++, pos += xstep) px[k] = wm_blend(src[pos >> IMAGE_FRAC], px[k], opacity);
        }
    }
}
