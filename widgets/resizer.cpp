// widgets/resizer.cpp: the resizer, a drag handle that turns pointer moves into a new width
// and height for its owner (dragging left widens; up grows, or down with
// RESIZER_FLAG_DOWN_GROWS) and reports them through its action handler. It moves nothing
// itself. Record and flags: resizer.h.
#include "widgets/resizer.h"

#include <algorithm>

#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

static resizer_data* resizer_of(wm_window* win) {
    // Returns null for any window that is not a resizer, so the public setters and getters do
    // nothing on other windows.
    return win && win->handler == resizer_handler ? (resizer_data*)win->data : nullptr;
}

static int resizer_draw(wm_window* win, const resizer_data* d, window_manager* wm) {
    // While pressed, the handle is drawn with its colour mixed toward color3 to show the drag.
    uint32_t back = d->pressed ? widget_mix(win->color, wm->color3, 216) : win->color;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, back, wm);
    draw_updown_arrows(win->xsize / 2, win->ysize / 2, wm->color2, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

static int resizer_press(const wm_event* e, wm_window* win, resizer_data* d, window_manager* wm) {
    if (e->key != MOUSE_BUTTON_LEFT) return 0;
    d->pressed = 1;
    // Taken at press time so that release can hand the focus back to the window that had it before
    // the handle.
    d->prev_focus = wm->prev_focus_window;  // the press has moved the focus to the handle
    d->prev_focus_id = wm->prev_focus_window_id;
    d->press_x = e->x;
    d->press_y = e->y;
    // Both start and reported sizes begin at the handle's own size; the action handler is meant to
    // read the reported ones.
    d->start_xsize = d->new_xsize = win->xsize;
    d->start_ysize = d->new_ysize = win->ysize;
    draw_window(win, wm);
    return 1;
}

static int resizer_move(const wm_event* e, wm_window* win, resizer_data* d, window_manager* wm) {
    if (!(e->key & MOUSE_BUTTON_LEFT) || !d->pressed) return 0;
    // Width grows as the pointer moves left of the press point: start 200, pressed at x 50, now at
    // x 20, gives 230, never less than min_xsize.
    d->new_xsize = std::max(d->min_xsize, d->press_x + d->start_xsize - e->x);
    int dy = d->flags & RESIZER_FLAG_DOWN_GROWS ? e->y - d->press_y : d->press_y - e->y;
    // Height follows the same rule: start 100 and 15 pixels up gives 115, unless
    // RESIZER_FLAG_DOWN_GROWS reverses the sign.
    d->new_ysize = std::max(d->min_ysize, d->start_ysize + dy);
    // Only data already written is used; win and d are not touched after this call.
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);  // may remove the handle
    return 1;
}

static void end_drag(resizer_data* d) {
    d->pressed = 0;
    d->start_xsize = d->new_xsize;
    d->start_ysize = d->new_ysize;
}

static int resizer_release(const wm_event* e, wm_window* win, resizer_data* d, window_manager* wm) {
    if (e->key != MOUSE_BUTTON_LEFT || !d->pressed) return 0;
    end_drag(d);
    // The id is saved first, since the focus handler may remove the handle and free its window.
    uint16_t id = win->id;
    widget_focus_back(d->prev_focus, d->prev_focus_id, wm);  // its focus handler may remove us
    if (is_same_window(win, id)) draw_window(win, wm);
    return 1;
}

static int resizer_unfocus(wm_window* win, resizer_data* d, window_manager* wm) {
    // Losing the focus mid-drag ends the drag and keeps the last reported size, so a later move
    // does nothing until a new press.
    if (!d->pressed) return 0;
    end_drag(d);
    draw_window(win, wm);
    return 1;
}

int resizer_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(resizer_data);
    wm_window*    win = event->window;
    resizer_data* d = (resizer_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return 1;
    case WM_EVT_DRAW:         return resizer_draw(win, d, wm);
    case WM_EVT_MOUSE_DOWN:   return resizer_press(event, win, d, wm);
    case WM_EVT_MOUSE_MOVE:   return resizer_move(event, win, d, wm);
    case WM_EVT_MOUSE_UP:     return resizer_release(event, win, d, wm);
    case WM_EVT_UNFOCUS:      return resizer_unfocus(win, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Touch events are claimed and ignored; dragging works through the mouse events.
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

void resizer_set_min_size(wm_window* win, int min_xsize, int min_ysize) {
    resizer_data* d = resizer_of(win);
    if (!d) return;
    d->min_xsize = min_xsize;
    d->min_ysize = min_ysize;
}

void resizer_get_size(wm_window* win, int* xsize, int* ysize) {
    const resizer_data* d = resizer_of(win);
    // When win is not a resizer, the outputs are left as they were, so callers should give them
    // values beforehand.
    if (!d) return;
    if (xsize) *xsize = d->new_xsize;
    if (ysize) *ysize = d->new_ysize;
}

void resizer_set_flags(wm_window* win, int32_t flags) {
    if (resizer_data* d = resizer_of(win)) d->flags = flags;
}

int32_t resizer_get_flags(wm_window* win) {
    const resizer_data* d = resizer_of(win);
    return d ? d->flags : 0;
}
