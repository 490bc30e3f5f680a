// wm/wm_decor.h: window frames ("decorator"): a window around one framed window (its first
// child) with a border and a title bar, moved and resized with the pointer, maximised by a
// double click, rolled up by its "-" button, closed by its "x" button. Code: wm_decor.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Frame flags (`flags` of wm_decorator_data, and the flags argument of the constructors).
enum : int32_t {
    DECOR_FLAG_FIXED           = 0x001,  // cannot be moved or resized with the pointer
    DECOR_FLAG_NO_BORDER       = 0x002,  // no side and bottom border, no resizing, no maximising
    DECOR_FLAG_NO_HEADER       = 0x004,  // no title bar
    DECOR_FLAG_NO_RESIZE       = 0x008,  // moved, not resized
    DECOR_FLAG_ROLLED_UP       = 0x010,  // state: only the title bar shows
    DECOR_FLAG_MAXIMIZED       = 0x020,  // state: fills its parent
    DECOR_FLAG_CLOSE_BUTTON    = 0x040,  // an "x" button in the title bar
    DECOR_FLAG_MINIMIZE_BUTTON = 0x080,  // a "-" / "+" roll-up button in the title bar
    DECOR_FLAG_ESC_CLOSES      = 0x100,  // Escape asks the framed window to close
};

// `drag` of wm_decorator_data: move alone, or move plus the edges being dragged.
enum : int32_t {
    DECOR_DRAG_LEFT   = 1,
    DECOR_DRAG_RIGHT  = 2,
    DECOR_DRAG_BOTTOM = 8,
    DECOR_DRAG_MOVE   = 16,
};

// Private data of a frame window.
struct wm_decorator_data {
    wm_window* window;           // the frame window itself
    int32_t    start_x;          // frame geometry when the drag began
    int32_t    start_y;
    int32_t    start_xsize;
    int32_t    start_ysize;
    int32_t    press_x;          // pointer (screen pixels) when the drag began
    int32_t    press_y;
    int32_t    drag;             // 0 none, DECOR_DRAG_MOVE, or MOVE | edges: a resize
    int32_t    saved_x;          // geometry before maximising (all four) or rolling up (sizes)
    int32_t    saved_y;
    int32_t    saved_xsize;
    int32_t    saved_ysize;
    int32_t    flags;            // DECOR_FLAG_ bits
    int32_t    border;           // border width, 0 with DECOR_FLAG_NO_BORDER
    int32_t    header;           // title bar height, 0 with DECOR_FLAG_NO_HEADER
    int32_t    req_xsize;        // size asked for the framed window
    int32_t    req_ysize;
    wm_window* close_button;     // the "x" button, or null
    wm_window* minimize_button;  // the "-" / "+" button, or null
};

// The name pointer of every frame window (searches compare pointers).
extern const char* const wm_decorator_name;

// A frame ("decorator", colour decor_color, in parent with host) centred in its parent,
// holding a new window (name, xsize x ysize inside the border, colour, handler) as its first
// child; title-bar buttons as flags ask. Nothing is shown yet. Null when no window could be made.
wm_window* new_window_with_decorator(const char* name, int xsize, int ysize, uint32_t color,
                                     wm_window* parent, void* host, wm_handler handler,
                                     int flags, window_manager* wm);
// The same with the parent's host pointer.
wm_window* new_window_with_decorator(const char* name, int xsize, int ysize, uint32_t color,
                                     wm_window* parent, wm_handler handler, int flags,
                                     window_manager* wm);
// The frame's window handler.
int  decorator_handler(wm_event* event, window_manager* wm);
// Border and header from the flags, the framed window's layout programs, the frame's own
// (filling the parent when maximised, none otherwise) and the rolled-up size.
void decorator_set_controllers(wm_window* frame);
// decorator_set_controllers, then (neither maximised nor rolled up) the frame centred in its
// parent around the requested size, and the frame and framed window laid out.
void decorator_layout(wm_window* frame);
// A new size for a framed window (a value below 1 keeps that size); its frame keeps its
// centre within the parent. The caller relayouts. Logs when the window has no frame.
void resize_decorated_window(wm_window* win, int xsize, int ysize, window_manager* wm);

// Action handlers of the title-bar buttons (user data: the frame's wm_decorator_data).
int decorator_close_handler(void* user_data, wm_window* win, window_manager* wm);
int decorator_minimize_handler(void* user_data, wm_window* win, window_manager* wm);
// Stores win's action_result into *(int*)user_data when given, removes win, recalculates the
// regions and draws the root.
int close_window_handler(void* user_data, wm_window* win, window_manager* wm);
