// wm/wm_layout.h: layout programs of window edges (wm_controller) and the visible regions
// of windows (pixman regions: rectangles x1, y1, x2, y2 with x2 and y2 exclusive, in screen
// pixels), with the hit test of the pointer. Code: wm_layout.cpp.
#pragma once
#include <cstdint>
#include <type_traits>

#include "wm/wm_window.h"

// Items of a layout program: a code, a window (after WCTL_WIN) or a number (signed 32 bits).
enum : int64_t {
    WCTL_WIN       = 30000,  // next item: a window; the item after it: one of the six below
    WCTL_WIN_X     = 30001,
    WCTL_WIN_X2    = 30002,  // x + xsize
    WCTL_WIN_Y     = 30003,
    WCTL_WIN_Y2    = 30004,  // y + ysize
    WCTL_WIN_XSIZE = 30005,
    WCTL_WIN_YSIZE = 30006,
    WCTL_SUB       = 30007,  // the next operand is subtracted
    WCTL_ADD       = 30008,
    WCTL_PERCENT   = 30009,  // the next number is a percentage of the parent size
    WCTL_NORMAL    = 30010,  // numbers as they are (ends WCTL_REVERSE)
    WCTL_REVERSE   = 30011,  // a number n means parent size - n
    WCTL_MIN       = 30012,
    WCTL_MAX       = 30013,
    WCTL_MUL       = 30014,  // value x operand / 256
    WCTL_SAVE      = 30015,  // register = value
    WCTL_LOAD      = 30016,  // value = register
    WCTL_REG       = 30017,  // operand = register
    WCTL_END       = 30018,
};

// One item as the program stores it: numbers and codes as they are, windows as pointers.
template <typename T>
constexpr int64_t wctl_item(T item) {
    if constexpr (std::is_pointer_v<T>)
        return (int64_t)(intptr_t)item;
    else if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "layout items are numbers, codes and windows");
        return (int64_t)item;
    }
}

// Stores the program of one edge (0 left, 1 top, 2 right, 3 bottom) from count items;
// copies up to and including WCTL_END (added when missing). Another edge changes nothing.
void set_window_controller_items(wm_window* win, int edge, const int64_t* items, int count,
                                 window_manager* wm);
// set_window_controller(win, edge, wm, items ..., WCTL_END), items as wctl_item takes them.
template <typename... Items>
void set_window_controller(wm_window* win, int edge, window_manager* wm, Items... items) {
    const int64_t list[] = {wctl_item(items)...};
    set_window_controller_items(win, edge, list, (int)sizeof...(Items), wm);
}

// Runs a program (a kmem block as set_window_controller makes) on *value (the edge's
// current value in, the new one out) against the parent's size along that axis. Every step
// is clamped to 32 bits; a program that refers to a window that is gone (removed, or its
// record reused) or ends inside a window item leaves *value as it was.
void run_controller(const wm_controller* program, int* value, int parent_size, window_manager* wm);
// The window's x, y, xsize and ysize from its programs; layout_done set;
// WM_EVT_AFTER_LAYOUT when the window asks for it.
void apply_controllers(wm_window* win, window_manager* wm);
// Lays the whole tree out and computes every visible region.
void recalc_regions(window_manager* wm);
// The recursion of recalc_regions: the window's region is its rectangle clipped to
// (clip_x1, clip_y1)-(clip_x2, clip_y2), minus its children and minus covered (the windows
// above it, computed before); covered then takes the window's region in.
void calc_visible_region(wm_window* win, pixman_region32* covered, int clip_x1, int clip_y1,
                         int clip_x2, int clip_y2, int parent_x, int parent_y, window_manager* wm);
// Frees the window's region (null afterwards).
void free_window_region(wm_window* win);
// Empties the regions of a subtree and clears layout_done.
void clear_window_regions(wm_window* win);
// The shown window of the subtree whose region holds (pointer_x, pointer_y): 1 and *out,
// or 0 when none does.
int  find_window_at_pointer(wm_window* win, wm_window** out, window_manager* wm);
