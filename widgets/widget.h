// widgets/widget.h: what every widget handler of widgets/ shares: the answer to an event for a
// window without private data, and the per-channel colour mix of the widget drawings.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Logs "ERROR: Event to window (%s) without data" with the window's name; answers 0 (the
// event is not handled). Handlers call it when their window's data is missing.
int widget_no_data(wm_event* event, window_manager* wm);

// Gives the focus back to the window that had it before a press (prev with the id read
// with it); when that window was removed meanwhile, its record may be another window's
// now, so no window gets the focus.
void widget_focus_back(wm_window* prev, uint16_t prev_id, window_manager* wm);

// Removes a window with its frame (when it has one), recalculates the regions and draws
// the root: how a framed tool window closes.
void widget_close_framed(wm_window* win, window_manager* wm);

// (x * a + y * (256 - a)) >> 8 per channel, a from 0 to 256.
inline uint32_t widget_mix(uint32_t x, uint32_t y, int a) {
    uint32_t r = ((((x >> 16) & 255) * a + ((y >> 16) & 255) * (256 - a)) >> 8) & 255;
    uint32_t g = ((((x >> 8) & 255) * a + ((y >> 8) & 255) * (256 - a)) >> 8) & 255;
    uint32_t b = (((x & 255) * a + (y & 255) * (256 - a)) >> 8) & 255;
    return (r << 16) | (g << 8) | b;
}
