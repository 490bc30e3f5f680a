// modules/sampler/sampler_record.h: a Sampler records its inputs into a new sample: the
// "Record" button starts and stops, a writer thread moves the ring the render fills
// (sampler_handler.cpp) into a temporary file, the stop imports that file. Also the
// window's "Options" menu. Code: sampler_record.cpp.
#pragma once
#include <cstdint>

struct sampler_window_data;
struct wm_window;
struct wm_timer;
struct window_manager;

// Starts a recording when none runs, else stops it; bit 0 of discard throws the stopped
// recording away. wm may be null (no dialog, timer or button). Always 0.
int  sampler_rec_startstop(sampler_window_data* data, int discard, window_manager* wm);
// Action handler of "Record" (user data: the window data).
int  sampler_rec_button_handler(void* user_data, wm_window* win, window_manager* wm);
// The recording's 333 ms timer: the running time, blinking while it waits, the project's stop.
void sampler_rec_timer(void* user_data, wm_timer* timer, window_manager* wm);
// Body of the writer thread (data: the window data).
void sampler_rec_writer(void* user_data);
// Action handler of "Options" (user data: the window data).
int  sampler_options_menu_handler(void* user_data, wm_window* win, window_manager* wm);

// A recorded float as a 16-bit value: clipped to the range, NaN as 0, then truncated.
inline int16_t sampler_rec_to_s16(float v) {
    if (!(v == v)) return 0;
    double x = (double)v * 32768.0;
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    return (int16_t)x;
}
