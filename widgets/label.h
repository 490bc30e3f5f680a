// widgets/label.h: the three plain windows: the null window (a panel in its colour), the
// desktop (the full-screen background that tracks the screen size) and the label (its name
// drawn in its parent's colour).
#pragma once
#include <cstdint>

#include "wm/wm.h"

enum : uint32_t {
    LABEL_FLAG_TOP       = 0x1,  // text at the top
    LABEL_FLAG_BOTTOM    = 0x2,  // text at the bottom; neither: centred
    LABEL_FLAG_OWN_COLOR = 0x4,  // text in the label window's own colour
};

struct label_data {
    wm_window* prev_focus;
    uint16_t   prev_focus_id;   // its id, to tell it from a window that reused its record
    uint32_t   flags;           // LABEL_FLAG_ bits
};

int      null_handler(wm_event* event, window_manager* wm);
int      desktop_handler(wm_event* event, window_manager* wm);
int      label_handler(wm_event* event, window_manager* wm);
void     label_set_flags(wm_window* win, uint32_t flags);
uint32_t label_get_flags(wm_window* win);
