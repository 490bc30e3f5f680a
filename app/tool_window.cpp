// app/tool_window.cpp: showing and hiding the decorated tool windows, and the events their
// handlers answer alike. Declarations: tool_window.h.
#include "app/tool_window.h"

#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// The focus is set before the frame is shown and raised, and regions are recalculated before the
// whole tree is drawn from the root, so the draw uses the regions as they stand after the frame
// appears.
void tool_window_show(wm_window* frame, wm_window* focus, window_manager* wm) {
    set_focus_window(focus, wm);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void tool_window_hide(wm_window* win, wm_window* focus, window_manager* wm) {
    set_focus_window(focus, wm);
    // The window passed in is the framed content; its parent, the decorated frame, is what gets
    // hidden.
    hide_window(win->parent);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

int tool_window_event(wm_event* event, int ysize, window_manager* wm) {
    wm_window* win = event->window;
    switch (event->type) {
    case WM_EVT_BEFORE_SHOW:
    case WM_EVT_SCREEN_RESIZE:
        // A hidden window is not refitted on a screen change. It gets its height at its next
        // WM_EVT_BEFORE_SHOW instead.
        if (event->type == WM_EVT_BEFORE_SHOW || win->visible) resize_decorated_window(win, 0, ysize, wm);
        return 0;
    case WM_EVT_KEY_DOWN:
        if (event->key != KEY_ESCAPE) return 0;
        // Escape is consumed (1) once the close request is sent; other keys return 0 so they pass
        // on.
        send_event(win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
        return 1;
    default: return -1;
    }
}

int tool_window_takes_pointer(int type) {
    switch (type) {
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return 1;
    default:                return 0;
    }
}
