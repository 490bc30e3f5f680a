// widgets/resizer.h: a drag handle with an up/down arrow glyph that reports a new width and
// height through its action handler; its owner resizes what the handle stands for.
#pragma once
#include <cstdint>

#include "wm/wm.h"

constexpr int32_t RESIZER_FLAG_DOWN_GROWS = 0x1;

struct resizer_data {
    uint8_t    pressed;
    int32_t    start_xsize;      // the handle's own size at the press
    int32_t    start_ysize;
    int32_t    new_xsize;        // reported during the drag
    int32_t    new_ysize;
    int32_t    press_x;          // root coordinates
    int32_t    press_y;
    int32_t    min_xsize;
    int32_t    min_ysize;
    int32_t    flags;            // RESIZER_FLAG_ bits
    wm_window* prev_focus;
    uint16_t   prev_focus_id;    // its id, to tell it from a window that reused its record
};

int     resizer_handler(wm_event* event, window_manager* wm);
void    resizer_set_min_size(wm_window* win, int min_xsize, int min_ysize);
void    resizer_get_size(wm_window* win, int* xsize, int* ysize);  // either pointer may be null
void    resizer_set_flags(wm_window* win, int32_t flags);
int32_t resizer_get_flags(wm_window* win);
