// wm/wm_framebuffer.h: the SDL device's drawing slots: lines, filled rectangles and image
// copies stored straight into `framebuffer`, turned by the screen angle on the way.
// Coordinates are screen pixels as the windows see them; nothing is drawn while the
// screen is unlocked. There is no blending at this level.
#pragma once
#include <cstdint>

struct window_manager;
struct wm_image;

// A line including both end points.
void device_draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
// A filled rectangle of xsize x ysize pixels.
void device_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
// Copies xsize x ysize pixels of a 32-bit image from (src_x, src_y) to the screen at (x, y).
void device_draw_image(int x, int y, int xsize, int ysize, int src_x, int src_y, wm_image* img,
                       window_manager* wm);
