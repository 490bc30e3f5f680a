// wm/wm_window.h: the window record (a node of the window tree), its flags and the calls
// that create, link, show, hide, raise, find, draw and remove windows (wm_window.cpp).
// Layout programs and visible regions: wm_layout.h; events: wm_event.h.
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
    WIN_FLAG_CLOSING           = 0x0800,  // its removal is under way: removing it again does nothing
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
    uint8_t           controllers_set;   // 1 once any layout program was set
    uint8_t           layout_done;       // 1 once laid out since the last relayout; 2 while its
                                         // programs run (a program that refers back reads it as is)
    wm_action_handler action_handler;
    int32_t           action_result;     // what the widget leaves for the action handler
    void*             action_user_data;
    uint32_t          last_click_time;   // ticks of the last press (double-click test)
};

// last_click_time is set this many ticks before a press that must not start a double click.
constexpr uint32_t WM_CLICK_TIME_IN_PAST = 500000;

// True for a record that waits for reuse: it is no window any more.
inline bool is_window_removed(const wm_window* win) { return (win->flags & WIN_FLAG_REMOVED) != 0; }

// True while win is still the window whose id the caller read: not removed, and its record
// not reused for another window. A widget that calls out (action handler, modal loop, a
// handler that may remove windows) keeps its window and id in locals and asks this before
// it touches its window or private data again.
inline bool is_same_window(const wm_window* win, uint16_t id) {
    return win && !is_window_removed(win) && win->id == id;
}

// Clamps a coordinate or size to what the 16-bit fields hold.
inline int16_t wm_clamp16(int64_t v) {
    return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// [SECTION] Create and remove

// A new hidden window inside parent (or none), appended on top of its siblings. The handler
// answers WM_EVT_GET_DATA_SIZE (zeroed private data of that size) and gets WM_EVT_AFTER_CREATE,
// both before the window is linked. The first window ever made becomes the root. Removed
// records are reused (new id). Null when no memory was left for the record or its data.
wm_window* new_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
                      wm_window* parent, void* host, wm_handler handler, window_manager* wm);
// The same with the parent's host pointer (null without a parent).
wm_window* new_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
                      wm_window* parent, wm_handler handler, window_manager* wm);
// WM_EVT_BEFORE_CLOSE to the window, then remove_window_tree. Null is ignored; a removed
// window is logged and left alone.
void remove_window(wm_window* win, window_manager* wm);
// Closes and recycles the window and its subtree (each window gets WM_EVT_BEFORE_CLOSE
// before its children, except win itself). Afterwards nothing of the window manager points
// at them: focus, capture, fallback, queued events and timers that carry them are cleared.
void remove_window_tree(wm_window* win, window_manager* wm);
// Link or unlink without events. A child that has a parent leaves it first.
void add_child(wm_window* parent, wm_window* child, window_manager* wm);
void remove_child(wm_window* parent, wm_window* child, window_manager* wm);

// [SECTION] Show, hide, order, search

// Shows the window and its subtree, skipping windows with WIN_FLAG_HIDDEN; each window that
// becomes visible gets WM_EVT_BEFORE_SHOW first.
void show_window(wm_window* win);
// Hides the window and its subtree without events; the focus inside it is dropped.
void hide_window(wm_window* win);
// Clear or set WIN_FLAG_HIDDEN and show or hide the window: 1 when its visibility changed.
int  clear_window_hidden(wm_window* win);
int  set_window_hidden(wm_window* win);
// Makes the window the topmost child of its parent.
void raise_window(wm_window* win);
// 1 when the window exists, is shown and its visible region is not empty.
int  is_window_visible(wm_window* win);
// The window itself when it matches, else its children, then their subtrees (breadth before
// depth at each level); null when none. The name search compares pointers.
wm_window* find_window_by_handler(wm_window* win, wm_handler handler);
wm_window* find_window_by_handler(wm_handler handler, window_manager* wm);  // from the root
wm_window* find_window_by_name(wm_window* win, const char* name);
// Stores what a widget calls when it is acted on.
void set_action_handler(wm_window* win, wm_action_handler handler, void* user_data,
                        window_manager* wm = nullptr);

// [SECTION] Drawing

// Draws the window and its subtree now, when no exit is requested and it is shown with a region
// (and drawing is not held).
void draw_window(wm_window* win, window_manager* wm);
// Holds all window drawing (on) while windows are made and filled, so the screen is drawn
// once, whole; letting go (off) draws the whole tree. The idle step lets go too, so a modal
// loop that runs meanwhile shows its windows.
void hold_drawing(bool on, window_manager* wm);
// Draws the window (WM_EVT_DRAW, or its colour when the handler answers 0) and its visible
// children bottom first, inside one device screen lock.
void draw_window_tree(wm_window* win, window_manager* wm);
// Draws only a part of the window: draw(win, user) runs once per rectangle of the window's
// visible region inside area (screen pixels), with the region cut to that rectangle while it
// runs, so the drawing calls, clipped to the region, and wbd_draw reach nothing else; all
// inside one device screen lock. Nothing when an exit is requested, drawing is held, the
// window is not shown or the area misses its region. Children are not drawn.
typedef void (*wm_part_drawer)(wm_window* win, void* user);
void draw_window_parts(wm_window* win, const pixman_region32* area, wm_part_drawer draw, void* user,
                       window_manager* wm);
// The window's own WM_EVT_DRAW (or its colour) for the area (screen pixels) or the rectangle
// (window coordinates) alone.
void draw_window_area(wm_window* win, const pixman_region32* area, window_manager* wm);
void draw_window_rect(wm_window* win, int x, int y, int xsize, int ysize, window_manager* wm);
// Fills a rectangle of the window (window coordinates) straight onto the screen, clipped to
// its visible region.
void fill_window_rect(wm_window* win, int x, int y, int xsize, int ysize, uint32_t color,
                      window_manager* wm);
