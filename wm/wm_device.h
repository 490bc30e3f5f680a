// wm/wm_device.h: the device layer: the SDL device (a window that shows `framebuffer`,
// pushed to the screen by changed rectangles) and the windowless device (a 128 x 128
// buffer never shown). The window manager reaches both only through wm->device.
// SDL device: wm_device.cpp; windowless: wm_device_empty.cpp; drawing: wm_framebuffer.cpp.
#pragma once
#include <pixman.h>

#include <cstdint>

#include "wm/wm.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

// The SDL device's private record (device_data).
struct wm_sdl_device {
    SDL_Window*   sdl_window;
    SDL_Surface*  surface;            // the window's own pixels, pushed by rectangle; null when
                                      // the window has none and the renderer shows the texture
    SDL_Renderer* renderer;           // only without a window surface
    SDL_Texture*  texture;            // fb_xsize x fb_ysize, streaming; only with the renderer
    uint32_t      pixel_format;       // SDL_PIXELFORMAT_ARGB8888
    pixman_region32_t changed;        // framebuffer area written since the last present, screen pixels
    pixman_region32_t shown;          // what the last present pushed, screen pixels
    uint32_t      presents;           // presents that pushed anything
    uint8_t       exposed;            // a draw was asked for a show or expose in the current pump
    uint8_t       normalized_fingers; // finger positions are fractions of the window size
    int32_t       last_present_time;  // ticks of the last present
    int32_t       mouse_x;            // screen position of the last mouse event queued, -1 before
    int32_t       mouse_y;            // the first: where a wheel turn lands
    uint32_t      flags;              // WM flags at start
    const char*   title;              // not copied
    int32_t       xsize;              // requested, then actual window size
    int32_t       ysize;
};

constexpr int WM_MAX_WINDOW_SIZE = 8192;  // a hand-edited profile cannot ask for more per side

// Fill the device table with the SDL device (drawing slots only with WM_FLAG_FRAMEBUFFER)
// or with the windowless device.
void wm_device_use_sdl(window_manager* wm);
void wm_device_use_empty(window_manager* wm);

// The SDL device's slots.
int  device_start(const char* title, int xsize, int ysize, window_manager* wm);
void device_end(window_manager* wm);
void device_event_pump(window_manager* wm);
void device_screen_lock(wm_window* win, window_manager* wm);
void device_screen_unlock(wm_window* win, window_manager* wm);
void device_redraw_framebuffer(window_manager* wm);

// The windowless device's slots.
int  empty_device_start(const char* title, int xsize, int ysize, window_manager* wm);
void empty_device_end(window_manager* wm);
void empty_device_event_pump(window_manager* wm);
void empty_device_redraw_framebuffer(window_manager* wm);

// The framebuffer area (screen pixels) written by the drawing slots: the next present
// pushes it. Nothing for the windowless device.
void wm_device_changed(int x, int y, int xsize, int ysize, window_manager* wm);

// A device pixel of the real window to screen pixels, through the angle and the zoom.
void wm_device_to_screen(int* x, int* y, window_manager* wm);
// size times the zoom when the low byte of to_real is non-zero, else divided by it.
int  screen_zoom_convert(int size, int to_real, window_manager* wm);
// The frame-period bookkeeping shared by both pumps: how long an idle pump may wait for
// the next frame tick (0..frame_length ms), and raising frame_tick once a period has passed.
int  wm_frame_wait_ms(window_manager* wm);
void wm_frame_tick_check(window_manager* wm);
// frame_length and frame_period from max_fps; the first pump then raises a tick.
void wm_frame_timing_start(window_manager* wm);
