// wm/wm_window.h: the window record (a node of the window tree) and its flags. Layout
// programs and visible regions: wm_layout.h; events: wm_event.h.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct pixman_region32;

// A layout program of one window edge: a kmem array of items ended by WCTL_END.
typedef int64_t wm_controller;

enum : uint16_t {
    WIN_FLAG_HIDDEN            = 0x0001,  // stays hidden when its parent is shown
    WIN_FLAG_ALWAYS_ON_TOP     = 0x0002,
    WIN_FLAG_CAPTURE_MOUSE     = 0x0004,  // a press captures the pointer and leaves the focus
    WIN_FLAG_REMOVED           = 0x0008,  // the record waits for reuse in free_windows
    WIN_FLAG_DOUBLECLICK       = 0x0010,
    WIN_FLAG_NO_CONTROLLERS    = 0x0020,
    WIN_FLAG_IN_UNFOCUS        = 0x0040,
    WIN_FLAG_IN_FOCUS          = 0x0080,
    WIN_FLAG_DRAW_ALWAYS       = 0x0100,
    WIN_FLAG_EVT_BEFORE_LAYOUT = 0x0200,
    WIN_FLAG_EVT_AFTER_LAYOUT  = 0x0400,
};

struct wm_window {
    window_manager*   wm;                // the owning window manager
    uint8_t           visible;           // 1 while shown
    uint16_t          flags;             // WIN_FLAG_ bits
    uint16_t          id;                // from window_id_counter at creation or reuse
    const char*       name;              // the creator's pointer, not copied; searches compare it
    int16_t           x;                 // top left corner relative to the parent
    int16_t           y;
    int16_t           screen_x;          // on the screen, computed by the layout
    int16_t           screen_y;
    int16_t           xsize;             // screen pixels
    int16_t           ysize;
    uint32_t          color;             // background 0x00RRGGBB
    uint8_t           font;              // font number (starts as default_font)
    pixman_region32*  region;            // visible part of the screen, or null
    wm_window*        parent;
    void*             host;              // the creator's pointer, passed on
    wm_window**       children;          // kmem array in drawing order (first = bottom)
    int32_t           children_count;
    wm_handler        handler;           // null: drawn with its colour, passes no events on
    void*             data;              // zeroed private data of the handler, or null
    wm_controller*    x1_ctl;            // layout programs of the four edges
    wm_controller*    y1_ctl;
    wm_controller*    x2_ctl;
    wm_controller*    y2_ctl;
    uint8_t           controllers_set;
    uint8_t           layout_done;
    wm_action_handler action_handler;
    int32_t           action_result;     // what the widget leaves for the action handler
    void*             action_user_data;
    uint32_t          last_click_time;   // ticks of the last press (double-click test)
};
