// widgets/modal.cpp: the nested event loop of every modal window (dialogs, popup menus, the
// file dialog, the on-screen keyboard): the main loop's turn, repeated until the modal window
// closes. Declared in dialog.h; the main loop itself: wm/wm_main.cpp.
//
// One turn: device pump -> one queued event dispatched -> idle step (timers, frame event,
// present). Events of every window are dispatched meanwhile, so a handler that runs here may
// remove any window, the modal one and its opener included: the loop holds the window's id
// and asks is_same_window before each turn, and callers do the same once it returns.
#include "widgets/dialog.h"
#include "wm/wm_event.h"
#include "wm/wm_window.h"

static bool modal_window_open(wm_window* win, uint16_t id, const uint8_t* done, window_manager* wm) {
    return is_same_window(win, id) && win->visible && !(done && *done) && !wm_exit_requested(wm);
}

void dialog_modal_loop(wm_window* win, const uint8_t* done, window_manager* wm) {
    if (!win || !wm) return;
    uint16_t id = win->id;
    wm_event event = {};
    wm->modal_depth++;
    while (modal_window_open(win, id, done, wm)) {
        wm->device.dev_event_pump(wm);
        if (wm_exit_requested(wm)) break;
        if (!wm_queue_empty(wm)) {
            dispatch_next_event(&event, wm);
            if (wm_exit_requested(wm)) break;
        }
        if (wm_check_exit(wm)) break;
    }
    wm->modal_depth--;
}
