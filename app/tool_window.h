// app/tool_window.h: showing and hiding the decorated tool windows of the application,
// which are made on first use and hidden, not removed, when closed. Code: tool_window.cpp.
#pragma once

#include "wm/wm.h"

// The frame shown and raised, focus (may be NULL) given the keyboard, the tree laid out and drawn.
void tool_window_show(wm_window* frame, wm_window* focus, window_manager* wm);
// The framed window's frame hidden, focus (may be NULL) given the keyboard, laid out and drawn.
void tool_window_hide(wm_window* win, wm_window* focus, window_manager* wm);
// What every property window answers alike, for a window ysize pixels high: the height fitted
// when it is shown and when the screen changes, Escape sent as a close request (other keys
// pass). The handler's answer, or -1 for any other event.
int tool_window_event(wm_event* event, int ysize, window_manager* wm);
// 1 for the pointer and touch events a tool window keeps from the windows below it, else 0.
int tool_window_takes_pointer(int type);
