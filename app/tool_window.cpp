// app/tool_window.cpp: showing and hiding the decorated tool windows. Declarations:
// tool_window.h.
#include "app/tool_window.h"

#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

void tool_window_show(wm_window* frame, wm_window* focus, window_manager* wm) {
    set_focus_window(focus, wm);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void tool_window_hide(wm_window* win, wm_window* focus, window_manager* wm) {
    set_focus_window(focus, wm);
    hide_window(win->parent);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}
