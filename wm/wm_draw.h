// wm/wm_draw.h: drawing window contents into the screen buffer: the drawing bracket
// (wbd_lock, wbd_draw, wbd_unlock) and the primitives (points, lines, rectangles, gradients,
// corner marks, polygons, scaled images). Text: wm_font.h. Code: wm_draw.cpp.
//
// A handler draws between wbd_lock and wbd_unlock in window coordinates; every primitive
// clips to the bounding box of the window's visible region and blends with draw_opacity
// (0 nothing, 255 plain stores). wbd_draw copies the window's visible rectangles out.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// [SECTION] The drawing bracket

// Redraws outside a DRAW delivery: opacity back to 255, then the device's screen lock.
void screen_lock(wm_window* win, window_manager* wm);
void screen_unlock(wm_window* win, window_manager* wm);
// Makes win the drawing target (the screen buffer grows to the screen first); drawing is
// skipped for a hidden window, one of size 0 or without a visible region. Colour 0xFFFFFF,
// opacity 255, text_scale 256. A null window is ignored.
void wbd_lock(wm_window* win);
// Copies the locked window's part of the screen buffer to the device, one rectangle of its
// visible region at a time.
void wbd_draw(window_manager* wm);
// Ends drawing: opacity 255, no target, every drawing call does nothing until the next lock.
void wbd_unlock(window_manager* wm);

// [SECTION] Primitives (window coordinates, colours 0x00RRGGBB, opacities 0..255)

// Each (x, y) pair of points that lies in the clip rectangle.
void draw_points(const int16_t* points, uint32_t color, int count, window_manager* wm);
// A line including both end points.
void draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
// The outline (x, y)-(x + xsize, y + ysize) as four lines: xsize + 1 by ysize + 1 pixels.
void draw_rect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
// A filled rectangle of xsize x ysize pixels.
void draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
// Filled rectangles whose opacity runs from top to bottom, or from left to right.
void draw_vgradient(int x, int y, int xsize, int ysize, uint32_t color, int top_opacity,
                    int bottom_opacity, window_manager* wm);
void draw_hgradient(int x, int y, int xsize, int ysize, uint32_t color, int left_opacity,
                    int right_opacity, window_manager* wm);
// Four L-shaped marks of thickness t and arm length len just outside the rectangle's corners.
void draw_corners(int x, int y, int xsize, int ysize, int t, int len, uint32_t color,
                  window_manager* wm);
// A filled convex polygon (at most WM_POLYGON_VERTICES after clipping), colour and opacity
// interpolated between the vertices unless polygon_mode asks for the first vertex's.
void draw_polygon(const wm_polygon* polygon, window_manager* wm);
// A part of an image scaled to its destination size (nearest neighbour); writes draw_opacity
// into the image's opacity field.
void draw_image_scaled(int x, int y, wm_image_scaled* part, window_manager* wm);

// [SECTION] Helpers the primitives share

// polygon_mode bits.
enum : uint32_t {
    POLYGON_FLAT_COLOR   = 1,  // every pixel takes the first vertex's colour
    POLYGON_FLAT_OPACITY = 2,  // every pixel takes the first vertex's opacity
};

// Cohen-Sutherland against left <= x < right, top <= y < bottom: 1 with both ends moved onto
// the part that remains, 0 when nothing remains.
int  clip_line(int* x1, int* y1, int* x2, int* y2, int left, int top, int right, int bottom);
// The locked window's clip rectangle in screen pixels (right and bottom exclusive): the
// bounding box of its visible region cut to the screen. False when drawing draws nothing.
bool draw_clip_rect(const window_manager* wm, int* left, int* top, int* right, int* bottom);
// Copies xsize x ysize pixels of a 32-bit image from (src_x, src_y) to the device at window
// position (x, y), cut to the image and to each rectangle of the window's visible region.
void draw_image_via_device(wm_window* win, int x, int y, int xsize, int ysize, int src_x,
                           int src_y, wm_image* img, window_manager* wm);

// A 64-bit coordinate, size or advance cut to what an int holds.
inline int wm_clamp32(int64_t v) { return (int)(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); }

// The blend of c over d with opacity a (1..254 when drawing; exact for 0..256): red and blue
// in one product, green in another.
inline uint32_t wm_blend(uint32_t c, uint32_t d, uint32_t a) {
    return ((((c & 0xFF00FF) * a + (d & 0xFF00FF) * (256 - a)) >> 8) & 0xFF00FF) |
           ((((c & 0x00FF00) * a + (d & 0x00FF00) * (256 - a)) >> 8) & 0x00FF00);
}
