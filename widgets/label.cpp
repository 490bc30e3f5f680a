// widgets/label.cpp: the three plain windows: the null window (a panel the window manager
// fills with its colour), the desktop (the full-screen background, resized with the screen)
// and the label (its name drawn on its parent's colour). Records: label.h.
#include "widgets/label.h"

#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

// [SECTION] Null window and desktop

int null_handler(wm_event*, window_manager*) { return 0; }

static void desktop_fit_screen(wm_window* win, window_manager* wm) {
    win->x = 0;
    win->y = 0;
    win->xsize = wm_clamp16(wm->screen_xsize);
    win->ysize = wm_clamp16(wm->screen_ysize);
    wm->desktop_xsize = win->xsize;
    wm->desktop_ysize = win->ysize;
}

int desktop_handler(wm_event* event, window_manager* wm) {
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  desktop_fit_screen(event->window, wm); return 1;
    case WM_EVT_SCREEN_RESIZE: desktop_fit_screen(event->window, wm); return 0;  // children resize too
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}

// [SECTION] Label

static label_data* label_of(wm_window* win) {
    return win && win->handler == label_handler ? (label_data*)win->data : nullptr;
}

static int label_draw(wm_window* win, const label_data* d, window_manager* wm) {
    uint32_t back = win->parent ? win->parent->color : win->color;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, back, wm);
    int h = string_height(win->name, wm);
    int y = (win->ysize - h) / 2;
    if (d->flags & LABEL_FLAG_TOP)
        y = 0;
    else if (d->flags & LABEL_FLAG_BOTTOM)
        y = win->ysize - h;
    wm->draw_color = d->flags & LABEL_FLAG_OWN_COLOR ? win->color : widget_mix(wm->color2, back, 128);
    draw_string(win->name, 0, y, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int label_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(label_data);
    wm_window*  win = event->window;
    label_data* d = (label_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_DRAW: return label_draw(win, d, wm);
    case WM_EVT_FOCUS:
        d->prev_focus = wm->prev_focus_window;
        d->prev_focus_id = wm->prev_focus_window_id;
        return 1;
    case WM_EVT_MOUSE_UP:  // any button: the label never keeps the focus a press gave it
        widget_focus_back(d->prev_focus, d->prev_focus_id, wm);
        return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return 1;
    default:                return 0;
    }
}

void label_set_flags(wm_window* win, uint32_t flags) {
    if (label_data* d = label_of(win)) d->flags = flags;
}

uint32_t label_get_flags(wm_window* win) {
    const label_data* d = label_of(win);
    return d ? d->flags : 0;
}
