// widgets/widget.cpp: the rules every widget handler shares (widget.h).
#include "widgets/widget.h"

#include "base/klog.h"
#include "wm/wm_window.h"

int widget_no_data(wm_event* event, window_manager*) {
    const wm_window* win = event->window;
    klog_printf("ERROR: Event to window (%s) without data\n", win && win->name ? win->name : "");
    return 0;
}
