// widgets/list.h: the list widget: the items of a klist_data in zebra rows with a selection,
// an optional own scrollbar, dimmed path, extension and right-aligned tail parts, drag
// selection with edge auto-scroll and drag scrolling; reports through its last-action code.
#pragma once
#include <cstdint>

#include "base/klist.h"
#include "wm/wm.h"

// Creation option (opt_list_flags); the create event clears the low three bits.
constexpr uint8_t LIST_OPT_NO_SCROLLBAR = 0x2;

// List flags (list_set_flags).
enum : int32_t {
    LIST_FLAG_NO_ESCAPE = 0x01,  // Escape is not handled by the list
    LIST_FLAG_NO_ENTER  = 0x02,  // Enter, Space and Right are not handled
    LIST_FLAG_NO_BACK   = 0x04,  // Left and Backspace are not handled
    LIST_FLAG_SHOW_END  = 0x08,  // an item wider than the list shows its end
    LIST_FLAG_DIM_PATH  = 0x10,  // the part up to the last "/" is dimmed
    LIST_FLAG_DIM_EXT   = 0x20,  // the extension is dimmed (not for items with attribute 1)
};

// Last action (list_get_last_action).
enum : int32_t {
    LIST_ACTION_NONE         = 0,
    LIST_ACTION_MOVE         = 1,
    LIST_ACTION_ENTER        = 2,
    LIST_ACTION_CLICK        = 3,
    LIST_ACTION_RIGHT_CLICK  = 4,
    LIST_ACTION_DOUBLE_CLICK = 5,
    LIST_ACTION_ESCAPE       = 6,
    LIST_ACTION_BACK         = 7,
};

struct list_data {
    wm_window*  win;
    klist_data* items;             // owned; its selection and scroll offset are the list's
    int32_t     flags;             // LIST_FLAG_ bits
    int32_t     prev_selected;     // selection after the previous pointer event, -999 at first
    wm_window*  scrollbar;         // or null
    int32_t     row_ysize;         // refreshed at every draw
    int32_t     visible_rows;
    int32_t     visible_ysize;
    int32_t     last_action;       // LIST_ACTION_
    uint8_t     not_drawn;         // 1 until the first draw
    uint8_t     scroll_request;    // a list_select_item scroll waiting for the first draw
    uint8_t     double_click;      // a double click is pending
    int32_t     pointer;           // 0 none, 1 left held, 2 right held
    int32_t     press_y;
    int32_t     press_offset;
    int32_t     autoscroll_timer;  // -1 none
    int32_t     autoscroll_speed;  // pixels per second
    uint8_t     autoscroll_down;   // 0 up, 1 down
    int32_t     autoscroll_offset; // offset at the timer's start
    uint32_t    autoscroll_start;  // ms
};

int         list_handler(wm_event* event, window_manager* wm);
// Operations on a window whose handler is list_handler; others are ignored (neutral results).
klist_data* list_get_items(wm_window* win);
int         list_get_last_action(wm_window* win);
int         list_get_selected(wm_window* win);  // -1 when none
void        list_select_item(wm_window* win, int item, bool scroll_to);
int         list_is_pressed(wm_window* win);    // 0, 1 left, 2 right
void        list_set_flags(wm_window* win, int32_t flags);
