// widgets/button.cpp: the push button. For now the least of it: created from its options,
// drawn in its colour by the window manager, acted on when a left press ends on it.
#include "widgets/button.h"

#include "wm/wm_window.h"

static int button_release(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    if (event->key != MOUSE_BUTTON_LEFT) return 1;
    if (event->x < win->screen_x || event->y < win->screen_y) return 1;
    if (event->x >= win->screen_x + win->xsize || event->y >= win->screen_y + win->ysize) return 1;
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
    return 1;
}

int button_handler(wm_event* event, window_manager* wm) {
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return 0;
    case WM_EVT_AFTER_CREATE:  wm->opt_button_flags = 0; return 1;
    case WM_EVT_MOUSE_DOWN:    return 1;
    case WM_EVT_MOUSE_UP:      return button_release(event, wm);
    default:                   return 0;
    }
}
