// widgets/divider.cpp: the divider: a draggable bar that moves (or resizes) itself, drags two
// attached dividers along, pushes a neighbouring window out of its way, and shows a value
// marker or the time of day. Record and flags: divider.h.
//
// Pointer flow (left button only):
//   press -> press point, start position (or size) and value, the attached dividers'
//            positions, the side each pushed window lies on; drag 2 when the press hits the
//            value marker of a slider, else 1; highlight colour
//   move  -> drag 2: value from dy scaled by the range, action handler, redraw
//            drag 1: move self and the attached dividers, push, value from dy, action
//            handler, relayout and redraw the whole tree
//   release or focus loss -> drag 0, normal colour (the release gives the focus back)
// Values, ranges and the marker position are worked in 64 bits: a range may span all of i32.
#include "widgets/divider.h"

#include <algorithm>
#include <cstdio>

#include "base/ktime.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// State bits of divider_data.
constexpr uint32_t STATE_PUSHED_RIGHT = 0x1;  // the pushed window lay at or right of it at the press
constexpr uint32_t STATE_PUSHED_BELOW = 0x2;  // ... at or below it
constexpr uint32_t STATE_VERTICAL     = 0x4;
constexpr uint32_t STATE_CLOCK        = 0x8;

enum { DRAG_NONE, DRAG_MOVE, DRAG_MARKER };

static divider_data* divider_of(wm_window* win) {
    return win && win->handler == divider_handler ? (divider_data*)win->data : nullptr;
}

static bool window_alive(const wm_window* win) { return win && !is_window_removed(win); }

static int32_t clamp_value(int64_t v, const divider_data* d) {
    int64_t lo = std::min(d->min, d->max), hi = std::max(d->min, d->max);
    return (int32_t)std::clamp(v, lo, hi);
}

// [SECTION] Value marker

// The marker can show: a range, a vertical divider, room for it to travel.
static bool marker_possible(const wm_window* win, const divider_data* d, const window_manager* wm) {
    return d->min != d->max && (d->state & STATE_VERTICAL) && win->ysize >= 2 * wm->control_size;
}

static bool marker_shown(const wm_window* win, const divider_data* d, const window_manager* wm) {
    return marker_possible(win, d, wm) && (d->drag != DRAG_NONE || (d->flags & DIVIDER_FLAG_SLIDER));
}

// Top row of the marker; the range is never empty here.
static int marker_y(const wm_window* win, const divider_data* d, const window_manager* wm) {
    int64_t travel = win->ysize - wm->control_size;
    return wm_clamp32(travel * ((int64_t)d->value - d->min) / ((int64_t)d->max - d->min));
}

// [SECTION] Drawing

static void draw_clock(const wm_window* win, uint32_t back, window_manager* wm) {
    char text[16];
    snprintf(text, sizeof(text), "%02d:%02d", ktime_hours(), ktime_minutes());
    wm->draw_color = widget_mix(wm->color2, back, 126);
    draw_string(text, 2, (win->ysize - string_height(text, wm)) / 2, wm);
}

static void draw_grip(const wm_window* win, uint32_t color, window_manager* wm) {
    int s = wm->ui_space, t = wm->ui_margin, cx = win->xsize / 2, cy = win->ysize / 2;
    draw_frect(cx - s, cy - s, s, s, color, wm);
    draw_frect(cx + t, cy - s, s, s, color, wm);
    draw_frect(cx - s, cy + t, s, s, color, wm);
    draw_frect(cx + t, cy + t, s, s, color, wm);
}

static void draw_marker(const wm_window* win, const divider_data* d, window_manager* wm) {
    int      y = marker_y(win, d, wm), cs = wm->control_size;
    uint32_t color = wm->color2;
    if (d->drag == DRAG_MARKER && (d->flags & DIVIDER_FLAG_SLIDER)) {
        color = wm->color3;
        wm->draw_opacity = 32;
        draw_frect(1, y, win->xsize - 2, cs, wm->color3, wm);
        wm->draw_opacity = 255;
    }
    draw_updown_arrows(win->xsize / 2, y + cs / 2, color, wm);
}

static int divider_draw(wm_window* win, const divider_data* d, window_manager* wm) {
    int      w = win->xsize, h = win->ysize;
    uint32_t back = win->color;  // the highlight colour while pressed
    uint32_t line = widget_mix(wm->color3, back, 32);
    wbd_lock(win);
    draw_frect(0, 0, w, h, back, wm);
    if (d->state & STATE_CLOCK) draw_clock(win, back, wm);
    draw_grip(win, line, wm);
    if (d->state & STATE_VERTICAL) {
        draw_line(0, 0, 0, h - 1, line, wm);
        draw_line(w - 1, 0, w - 1, h - 1, line, wm);
    } else {
        draw_line(0, 0, w - 1, 0, line, wm);
        draw_line(0, h - 1, w - 1, h - 1, line, wm);
    }
    if (marker_shown(win, d, wm)) draw_marker(win, d, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Pointer

// Notes on which side of the divider its pushed window lies, along the axes it pushes.
static void note_pushed_side(wm_window* win) {
    divider_data* d = divider_of(win);
    if (!d) return;
    d->state &= ~(STATE_PUSHED_RIGHT | STATE_PUSHED_BELOW);
    const wm_window* p = d->pushed;
    if (!window_alive(p)) return;
    if ((d->flags & DIVIDER_FLAG_PUSH_X) && p->x >= win->x) d->state |= STATE_PUSHED_RIGHT;
    if ((d->flags & DIVIDER_FLAG_PUSH_Y) && p->y >= win->y) d->state |= STATE_PUSHED_BELOW;
}

static int divider_press(const wm_event* e, wm_window* win, divider_data* d, window_manager* wm) {
    if (e->key != MOUSE_BUTTON_LEFT) return 0;
    d->press_x = e->x;
    d->press_y = e->y;
    d->start_x = d->flags & DIVIDER_FLAG_RESIZE_X ? win->xsize : win->x;
    d->start_y = d->flags & DIVIDER_FLAG_RESIZE_Y ? win->ysize : win->y;
    d->start_value = d->value;
    for (int i = 0; i < 2; i++) {
        wm_window* a = d->attached[i];
        if (!window_alive(a)) continue;
        d->attached_x[i] = a->x;
        d->attached_y[i] = a->y;
        note_pushed_side(a);
    }
    note_pushed_side(win);
    d->drag = DRAG_MOVE;
    if ((d->flags & DIVIDER_FLAG_SLIDER) && marker_possible(win, d, wm)) {
        int y = e->y - win->screen_y, my = marker_y(win, d, wm);
        if (y >= my && y < my + wm->control_size) d->drag = DRAG_MARKER;
    }
    win->color = widget_mix(d->normal_color, wm->color3, 216);
    draw_window(win, wm);
    return 1;
}

static int drag_marker(int dy, wm_window* win, divider_data* d, window_manager* wm) {
    if (win->action_handler) {
        int64_t range = (int64_t)d->max - d->min, travel = win->ysize - wm->control_size;
        int64_t delta = range == travel || travel <= 0 ? dy : dy * range / travel;
        d->value = clamp_value(d->start_value + delta, d);
        uint16_t id = win->id;
        win->action_handler(win->action_user_data, win, wm);
        if (!is_same_window(win, id)) return 1;  // the handler removed the divider
    }
    draw_window(win, wm);
    return 1;
}

static int drag_divider(int dx, int dy, wm_window* win, divider_data* d, window_manager* wm) {
    if (d->flags & DIVIDER_FLAG_RESIZE_X)
        win->xsize = wm_clamp16(std::max<int64_t>(0, (int64_t)d->start_x + dx));
    else
        win->x = wm_clamp16((int64_t)d->start_x + dx);
    if (d->flags & DIVIDER_FLAG_RESIZE_Y)
        win->ysize = wm_clamp16(std::max<int64_t>(0, (int64_t)d->start_y + dy));
    else
        win->y = wm_clamp16((int64_t)d->start_y + dy);
    for (int i = 0; i < 2; i++) {
        wm_window* a = d->attached[i];
        if (!window_alive(a)) continue;
        a->x = wm_clamp16((int64_t)d->attached_x[i] + dx);
        a->y = wm_clamp16((int64_t)d->attached_y[i] + dy);
        divider_push_window(a, wm);
    }
    divider_push_window(win, wm);
    if (!(d->flags & DIVIDER_FLAG_SLIDER) && win->action_handler) {
        int64_t v = d->state & STATE_VERTICAL ? (int64_t)d->start_value + dy : d->value;
        d->value = clamp_value(v, d);
        win->action_handler(win->action_user_data, win, wm);  // may remove the divider: not touched after
    }
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 1;
}

static int divider_move(const wm_event* e, wm_window* win, divider_data* d, window_manager* wm) {
    if (!(e->key & MOUSE_BUTTON_LEFT) || d->drag == DRAG_NONE) return 0;
    int dx = e->x - d->press_x, dy = e->y - d->press_y;
    if (d->drag == DRAG_MARKER) return drag_marker(dy, win, d, wm);
    return drag_divider(dx, dy, win, d, wm);
}

static void end_drag(wm_window* win, divider_data* d) {
    d->drag = DRAG_NONE;
    win->color = d->normal_color;
}

static int divider_release(const wm_event* e, wm_window* win, divider_data* d, window_manager* wm) {
    if (e->key != MOUSE_BUTTON_LEFT || d->drag == DRAG_NONE) return 0;
    end_drag(win, d);
    uint16_t id = win->id;
    widget_focus_back(d->prev_focus, d->prev_focus_id, wm);  // its focus handler may remove us
    if (is_same_window(win, id)) draw_window(win, wm);
    return 1;
}

static int divider_unfocus(wm_window* win, divider_data* d, window_manager* wm) {
    if (d->drag == DRAG_NONE) return 0;
    end_drag(win, d);
    draw_window(win, wm);
    return 1;
}

// [SECTION] Handler

static int divider_create(wm_window* win, divider_data* d, window_manager* wm) {
    d->win = win;
    d->normal_color = win->color;
    d->min = wm->opt_divider_min;
    d->max = wm->opt_divider_max;
    if (wm->opt_misc_flags & MISC_OPT_DIVIDER_VERTICAL) d->state |= STATE_VERTICAL;
    if (wm->opt_misc_flags & MISC_OPT_DIVIDER_CLOCK) d->state |= STATE_CLOCK;
    d->flags = DIVIDER_FLAG_PUSH_X | DIVIDER_FLAG_PUSH_Y;
    wm->opt_divider_min = 0;
    wm->opt_divider_max = 0;
    // Only the divider's own bits: the others belong to the next widget of their type.
    wm->opt_misc_flags &= (uint8_t)~(MISC_OPT_DIVIDER_VERTICAL | MISC_OPT_DIVIDER_CLOCK);
    return 1;
}

int divider_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(divider_data);
    wm_window*    win = event->window;
    divider_data* d = (divider_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return divider_create(win, d, wm);
    case WM_EVT_DRAW:         return divider_draw(win, d, wm);
    case WM_EVT_FOCUS:
        d->prev_focus = wm->prev_focus_window;
        d->prev_focus_id = wm->prev_focus_window_id;
        return 1;
    case WM_EVT_UNFOCUS:      return divider_unfocus(win, d, wm);
    case WM_EVT_MOUSE_DOWN:   return divider_press(event, win, d, wm);
    case WM_EVT_MOUSE_MOVE:   return divider_move(event, win, d, wm);
    case WM_EVT_MOUSE_UP:     return divider_release(event, win, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

// [SECTION] Pushing and setters

void divider_push_window(wm_window* win, window_manager*) {
    divider_data* d = divider_of(win);
    if (!d || !window_alive(d->pushed)) return;
    wm_window* p = d->pushed;
    if (d->flags & DIVIDER_FLAG_PUSH_X) {
        if (!(d->state & STATE_PUSHED_RIGHT) && win->x < p->x + p->xsize)
            p->x = wm_clamp16((int64_t)win->x - p->xsize);
        else if ((d->state & STATE_PUSHED_RIGHT) && p->x < win->x + win->xsize)
            p->x = wm_clamp16((int64_t)win->x + win->xsize);
    }
    if (d->flags & DIVIDER_FLAG_PUSH_Y) {
        if (!(d->state & STATE_PUSHED_BELOW) && win->y < p->y + p->ysize)
            p->y = wm_clamp16((int64_t)win->y - p->ysize);
        else if ((d->state & STATE_PUSHED_BELOW) && p->y < win->y + win->ysize)
            p->y = wm_clamp16((int64_t)win->y + win->ysize);
    }
}

void divider_set_attached_window(wm_window* win, wm_window* attached, int slot) {
    divider_data* d = divider_of(win);
    if (d && slot >= 0 && slot < 2) d->attached[slot] = attached;
}

void divider_set_pushed_window(wm_window* win, wm_window* pushed) {
    if (divider_data* d = divider_of(win)) d->pushed = pushed;
}

void divider_set_range(wm_window* win, int min, int max) {
    divider_data* d = divider_of(win);
    if (!d) return;
    d->min = min;
    d->max = max;
}

void divider_set_value(wm_window* win, int value) {
    if (divider_data* d = divider_of(win)) d->value = clamp_value(value, d);
}

int divider_get_value(wm_window* win) {
    const divider_data* d = divider_of(win);
    return d ? d->value : 0;
}

void divider_set_flags(wm_window* win, uint32_t flags) {
    if (divider_data* d = divider_of(win)) d->flags = flags;
}

uint32_t divider_get_flags(wm_window* win) {
    const divider_data* d = divider_of(win);
    return d ? d->flags : 0;
}
