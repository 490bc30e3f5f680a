// widgets/divider.h: the draggable bar that moves or resizes itself, drags attached dividers
// along, pushes a neighbouring window out of its way, and can show a value marker or a clock.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Creation options (opt_misc_flags; the divider clears only these two bits).
constexpr uint8_t MISC_OPT_DIVIDER_VERTICAL = 0x1;
constexpr uint8_t MISC_OPT_DIVIDER_CLOCK    = 0x2;

enum : uint32_t {
    DIVIDER_FLAG_RESIZE_X = 0x01,  // horizontal drags change the width instead of x
    DIVIDER_FLAG_RESIZE_Y = 0x02,  // vertical drags change the height instead of y
    DIVIDER_FLAG_PUSH_X   = 0x04,
    DIVIDER_FLAG_PUSH_Y   = 0x08,
    DIVIDER_FLAG_SLIDER   = 0x10,  // the value marker is shown and dragged; moves keep the value
};

struct divider_data {
    wm_window* win;
    int32_t    press_x;
    int32_t    press_y;
    int32_t    start_x;          // or the start width with DIVIDER_FLAG_RESIZE_X
    int32_t    start_y;          // or the start height with DIVIDER_FLAG_RESIZE_Y
    int32_t    start_value;
    int32_t    drag;             // 0 none, 1 moving, 2 the value marker
    uint32_t   normal_color;
    int32_t    min;
    int32_t    max;
    int32_t    value;
    wm_window* attached[2];      // dividers that move along
    int32_t    attached_x[2];    // their positions at the press
    int32_t    attached_y[2];
    wm_window* pushed;
    uint32_t   state;            // 0x1 pushed window at or right, 0x2 at or below, 0x4 vertical, 0x8 clock
    uint32_t   flags;            // DIVIDER_FLAG_ bits
    wm_window* prev_focus;
    uint16_t   prev_focus_id;    // its id, to tell it from a window that reused its record
};

int      divider_handler(wm_event* event, window_manager* wm);
// The first six take a divider window only; others are ignored (getters give 0).
void     divider_set_attached_window(wm_window* win, wm_window* attached, int slot);
void     divider_set_pushed_window(wm_window* win, wm_window* pushed);
void     divider_set_range(wm_window* win, int min, int max);
void     divider_set_value(wm_window* win, int value);  // clamped to the range
int      divider_get_value(wm_window* win);
void     divider_set_flags(wm_window* win, uint32_t flags);
uint32_t divider_get_flags(wm_window* win);
// Moves the divider's pushed window out of its way along the axes of its push flags.
void     divider_push_window(wm_window* win, window_manager* wm);
