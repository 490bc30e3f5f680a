// widgets/widget.cpp: the rules every widget handler shares (widget.h).
#include "widgets/widget.h"

#include "base/klog.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

int widget_no_data(wm_event* event, window_manager*) {
    const wm_window* win = event->window;
    // A null window or one without a name logs an empty name, so the %s always receives a string.
    klog_printf("ERROR: Event to window (%s) without data\n", win && win->name ? win->name : "");
    return 0;
}

void widget_focus_back(wm_window* prev, uint16_t prev_id, window_manager* wm) {
    set_focus_window(is_same_window(prev, prev_id) ? prev : nullptr, wm);
}

void widget_close_framed(wm_window* win, window_manager* wm) {
    // A null window is ignored: nothing is removed, recalculated or redrawn.
    if (!win) return;
    // Only a parent whose handler is decorator_handler counts as a frame; any other parent is left
    // alone and the window itself is removed.
    wm_window* frame = win->parent && win->parent->handler == decorator_handler ? win->parent : win;
    remove_window(frame, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}
