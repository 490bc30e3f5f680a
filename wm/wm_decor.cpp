// wm/wm_decor.cpp: window frames. A frame is a window named "decorator" whose first child is
// the framed window and whose further children are its title-bar buttons. It has no layout
// programs of its own except while maximised (then it fills its parent); otherwise its x, y
// and sizes are set directly by the centring, the pointer drags and the roll-up.
//
// Pointer flow: left press on the frame -> raise, keep press and geometry, drag = move (or
// move | edges inside the resize zones) -> moves with the left button held change the
// geometry, clamped so the title stays reachable -> release ends the drag; a double-click
// release toggles maximised.
#include "wm/wm_decor.h"

#include <algorithm>

#include "base/klog.h"
#include "base/kmem.h"
#include "widgets/button.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

const char* const wm_decorator_name = "decorator";

static const char* const close_name = "x";
static const char* const minimize_name = "-";
static const char* const restore_name = "+";

constexpr int DECOR_DATA_SIZE = 88;
static_assert(sizeof(wm_decorator_data) == DECOR_DATA_SIZE);

constexpr int EDGE_ZONE = 8;  // pixels beside the border that still grab an edge

static const char* name_of(const wm_window* win) { return win->name ? win->name : ""; }

static wm_window* framed_window(const wm_window* frame) {
    return frame && frame->children_count > 0 ? frame->children[0] : nullptr;
}

static wm_decorator_data* frame_data(const wm_window* frame) {
    if (!frame || frame->handler != decorator_handler) return nullptr;
    return (wm_decorator_data*)frame->data;
}

static int parent_xsize(const wm_window* win, const window_manager* wm) {
    return win->parent ? win->parent->xsize : wm->screen_xsize;
}

static int parent_ysize(const wm_window* win, const window_manager* wm) {
    return win->parent ? win->parent->ysize : wm->screen_ysize;
}

static void free_programs(wm_window* win) {
    kmem_free(win->x1_ctl);
    kmem_free(win->y1_ctl);
    kmem_free(win->x2_ctl);
    kmem_free(win->y2_ctl);
    win->x1_ctl = win->y1_ctl = win->x2_ctl = win->y2_ctl = nullptr;
    win->controllers_set = 0;
}

// Stores x, y, xsize and ysize (g[0..3]) into the window's 16-bit fields.
static void set_geometry(wm_window* win, const int32_t* g) {
    // The window's position and size fields are 16-bit, so each 32-bit value goes through
    // wm_clamp16 before it is stored.
    win->x = wm_clamp16(g[0]);
    win->y = wm_clamp16(g[1]);
    win->xsize = wm_clamp16(g[2]);
    win->ysize = wm_clamp16(g[3]);
}

// Regions are recalculated before the root is drawn, so the draw already sees the new geometry and
// stacking order.
static void relayout_and_draw(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// [SECTION] Create

static wm_window* new_title_button(const char* name, int offset, wm_action_handler action,
                                   wm_decorator_data* d, window_manager* wm) {
    // opt_button_flags is a manager-wide option set just before new_window makes the button,
    // asking for a frameless one. The button is border + header high, so it spans the title bar.
    wm_window* frame = d->window;
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    wm_window* b = new_window(name, 0, 0, wm->small_button_size, d->border + d->header, frame->color,
                              frame, button_handler, wm);
    if (!b) return nullptr;
    set_action_handler(b, action, d, wm);
    // The left and right programs place the button offset pixels in from the frame's right edge.
    // For example, with ui_space 2, border 4 and small_button_size 16, the close button spans
    // W-22..W-6 and the minimize button spans W-38..W-22.
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, offset + wm->small_button_size, WCTL_END);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, offset, WCTL_END);
    return b;
}

wm_window* new_window_with_decorator(const char* name, int xsize, int ysize, uint32_t color,
                                     wm_window* parent, void* host, wm_handler handler,
                                     int flags, window_manager* wm) {
    // The frame is made first so the framed window becomes its first child; the title buttons come
    // later and follow it. If the framed window can't be made, the frame is removed again, so the
    // caller never gets an empty frame.
    wm_window* frame = new_window(wm_decorator_name, 0, 0, xsize, ysize, wm->decor_color, parent,
                                  host, decorator_handler, wm);
    if (!frame) return nullptr;
    if (!new_window(name, 0, 0, xsize, ysize, color, frame, host, handler, wm)) {
        remove_window(frame, wm);
        return nullptr;
    }
    // decor_after_create has cleared flags by now, so the caller's flags are set here, before
    // decorator_layout reads them. Layout runs before the buttons exist, so title_button_count is
    // still zero at that point.
    wm_decorator_data* d = frame_data(frame);
    d->req_xsize = xsize;
    d->req_ysize = ysize;
    d->flags = flags;
    decorator_layout(frame);
    // Buttons are placed from the right: the close button is outermost, and the minimize button
    // sits one button width further left.
    int offset = wm->ui_space + d->border;
    if (flags & DECOR_FLAG_CLOSE_BUTTON) {
        d->close_button = new_title_button(close_name, offset, decorator_close_handler, d, wm);
        offset += wm->small_button_size;
    }
    if (flags & DECOR_FLAG_MINIMIZE_BUTTON)
        d->minimize_button = new_title_button(minimize_name, offset, decorator_minimize_handler, d, wm);
    return frame;
}

wm_window* new_window_with_decorator(const char* name, int xsize, int ysize, uint32_t color,
                                     wm_window* parent, wm_handler handler, int flags,
                                     window_manager* wm) {
    // Without a parent there is no host to inherit, so null is passed.
    return new_window_with_decorator(name, xsize, ysize, color, parent, parent ? parent->host : nullptr,
                                     handler, flags, wm);
}

// [SECTION] Layout

static int title_button_count(const wm_decorator_data* d) {
    // Only used for the rolled-up width, which leaves room for the title buttons plus one control.
    return (d->close_button ? 1 : 0) + (d->minimize_button ? 1 : 0);
}

void decorator_set_controllers(wm_window* frame) {
    wm_decorator_data* d = frame_data(frame);
    wm_window*         f = framed_window(frame);
    if (!d || !f) return;
    window_manager* wm = frame->wm;
    // Border and header are recomputed from the flags and the manager's sizes on every call, so
    // flag changes take effect here.
    d->border = (d->flags & DECOR_FLAG_NO_BORDER) ? 0 : wm->decor_border;
    d->header = (d->flags & DECOR_FLAG_NO_HEADER) ? 0 : wm->decor_header;
    int top = d->border + d->header;
    // The framed window's programs inset it by the border on the left, right and bottom, and by
    // border + header at the top. The bottom program also carries top under WCTL_MAX.
    set_window_controller(f, 0, wm, d->border, WCTL_END);
    set_window_controller(f, 1, wm, top, WCTL_END);
    set_window_controller(f, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, d->border, WCTL_END);
    set_window_controller(f, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, d->border, WCTL_MAX, top, WCTL_END);
    // Only a maximised frame is positioned by programs; otherwise its programs are dropped so the
    // values written by centring, drags and roll-up stay.
    if (d->flags & DECOR_FLAG_MAXIMIZED) {
        set_window_controller(frame, 0, wm, 0, WCTL_END);
        set_window_controller(frame, 1, wm, 0, WCTL_END);
        set_window_controller(frame, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        set_window_controller(frame, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    } else {
        free_programs(frame);
    }
    if (d->flags & DECOR_FLAG_ROLLED_UP) {
        // For example, with control_size 20, two buttons and border 4, the rolled-up frame is 20*3
        // + 8 = 68 wide and border + header high.
        frame->xsize = wm_clamp16((int64_t)wm->control_size * (1 + title_button_count(d)) + 2 * d->border);
        frame->ysize = wm_clamp16(top);
    }
}

// One axis of the centring: outer size w in a parent of size p.
static void center_axis(int16_t* pos, int16_t* size, int w, int p) {
    *pos = wm_clamp16(std::max(0, (p - w) / 2));
    *size = wm_clamp16(std::min(w, p));
}

static void layout_now(wm_window* win, window_manager* wm) {
    // The before-layout event is sent synchronously. Its handler may remove the window, so the
    // removal flag is checked before the programs run.
    if (win->flags & WIN_FLAG_EVT_BEFORE_LAYOUT) send_event_now(win, WM_EVT_BEFORE_LAYOUT, wm);
    if (!(win->flags & WIN_FLAG_REMOVED)) apply_controllers(win, wm);
}

void decorator_layout(wm_window* frame) {
    wm_decorator_data* d = frame_data(frame);
    if (!d) return;
    window_manager* wm = frame->wm;
    decorator_set_controllers(frame);
    // A maximised or rolled-up frame keeps its program-filled or rolled-up size, so it is not
    // recentred. For example, with req 300x200, border 4 and header 20 in an 800x600 parent, the
    // frame is 308x228 at (246, 186).
    if (!(d->flags & (DECOR_FLAG_MAXIMIZED | DECOR_FLAG_ROLLED_UP))) {
        center_axis(&frame->x, &frame->xsize, d->req_xsize + 2 * d->border, parent_xsize(frame, wm));
        center_axis(&frame->y, &frame->ysize, d->req_ysize + 2 * d->border + d->header,
                    parent_ysize(frame, wm));
    }
    // Only windows whose layout is not yet done are laid out here. The framed window also needs a
    // parent, since its programs are relative to it.
    if (!frame->layout_done) layout_now(frame, wm);
    wm_window* f = framed_window(frame);
    if (f && !f->layout_done && f->parent) layout_now(f, wm);
}

// One axis of resize_decorated_window: the outer size becomes want (at most the parent's
// p) and the position moves by half the change, kept inside the parent.
static void resize_axis(int32_t* pos, int32_t* size, int want, int p) {
    // For example, pos 100, size 200, want 260 and p 400 give moved = 100 - 30 = 70, which is
    // within 0..140. The frame grows by 30 on each side.
    want = std::min(want, p);
    int moved = *pos - (want - *size) / 2;
    *pos = std::clamp(moved, 0, std::max(0, p - want));
    *size = want;
}

// win must be the framed window; its parent is checked to be a frame by frame_data.
void resize_decorated_window(wm_window* win, int xsize, int ysize, window_manager* wm) {
    wm_window*         frame = win ? win->parent : nullptr;
    wm_decorator_data* d = frame_data(frame);
    if (!d) {
        klog_printf("Can't get decorator data of window %s\n", win ? name_of(win) : "");
        return;
    }
    if (xsize >= 1) d->req_xsize = xsize;
    if (ysize >= 1) d->req_ysize = ysize;
    int px = parent_xsize(frame, wm), py = parent_ysize(frame, wm);
    // While maximised or rolled up, only the saved geometry changes, so the new size shows when
    // the frame is restored.
    if (d->flags & (DECOR_FLAG_MAXIMIZED | DECOR_FLAG_ROLLED_UP)) {
        if (xsize >= 1) resize_axis(&d->saved_x, &d->saved_xsize, xsize + 2 * d->border, px);
        if (ysize >= 1) resize_axis(&d->saved_y, &d->saved_ysize, ysize + 2 * d->border + d->header, py);
        return;
    }
    int32_t g[4] = {frame->x, frame->y, frame->xsize, frame->ysize};
    // The outer size changes by the difference between the wanted and current framed size, so the
    // border and header are kept.
    if (xsize >= 1) resize_axis(&g[0], &g[2], g[2] + xsize - win->xsize, px);
    if (ysize >= 1) resize_axis(&g[1], &g[3], g[3] + ysize - win->ysize, py);
    set_geometry(frame, g);
}

// [SECTION] Events

// A drawn frame that lost its framed window has nothing left to frame: it goes.
static int remove_empty_frame(wm_window* frame, window_manager* wm) {
    // Returns 1 so the draw event counts as handled.
    remove_window(frame, wm);
    relayout_and_draw(wm);
    return 1;
}

// The title bar in the framed window's colour with its name in header_color, the side
// borders in decor_border_color.
static int decor_draw(wm_event* event, wm_decorator_data* d, window_manager* wm) {
    wm_window* frame = event->window;
    wm_window* f = framed_window(frame);
    if (!f) return remove_empty_frame(frame, wm);
    // The side borders and the title are drawn between wbd_lock and wbd_draw/wbd_unlock. The
    // framed window's colour fills the area between the side borders over the full frame height.
    int b = (d->flags & DECOR_FLAG_NO_BORDER) ? 0 : d->border;
    wbd_lock(frame);
    wm->draw_color = wm->header_color;
    draw_frect(b, 0, frame->xsize - 2 * b, frame->ysize, f->color, wm);
    if (!(d->flags & DECOR_FLAG_NO_HEADER))
        draw_string(f->name, wm->ui_space + b, (b + d->header - char_height(wm)) / 2, wm);
    if (b > 0) {
        draw_frect(0, 0, b, frame->ysize, wm->decor_border_color, wm);
        draw_frect(frame->xsize - b, 0, b, frame->ysize, wm->decor_border_color, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The edges a press at (rx, ry) inside the frame grabs: zones beside the left, right and
// bottom border, below the top border.
static int press_edges(int rx, int ry, const wm_window* frame, const wm_decorator_data* d) {
    // A press above the border grabs no edge, because the top edge is never resized. Frames with
    // no border or no resize grab none either.
    if (ry < d->border || (d->flags & (DECOR_FLAG_NO_BORDER | DECOR_FLAG_NO_RESIZE))) return 0;
    int edges = 0;
    // For example, with border 4, a press at rx 0..11 grabs the left edge. On a 200-wide frame, rx
    // 188 or more grabs the right edge.
    if (rx <= d->border + EDGE_ZONE - 1) edges |= DECOR_DRAG_LEFT;
    if (rx >= frame->xsize - d->border - EDGE_ZONE) edges |= DECOR_DRAG_RIGHT;
    if (ry >= frame->ysize - d->border - EDGE_ZONE) edges |= DECOR_DRAG_BOTTOM;
    return edges;
}

static int decor_mouse_down(wm_event* event, wm_decorator_data* d, window_manager* wm) {
    wm_window* frame = event->window;
    // Other buttons are swallowed without raising the frame or starting a drag.
    if (event->key != MOUSE_BUTTON_LEFT) return 1;
    raise_window(frame);
    recalc_regions(wm);
    // A fixed frame is still raised and redrawn but starts no drag. drag always includes MOVE, and
    // any grabbed edge turns it into a resize.
    if (!(d->flags & DECOR_FLAG_FIXED)) {
        d->press_x = event->x;
        d->press_y = event->y;
        d->start_x = frame->x;
        d->start_y = frame->y;
        d->start_xsize = frame->xsize;
        d->start_ysize = frame->ysize;
        d->drag = DECOR_DRAG_MOVE | press_edges(event->x - frame->screen_x, event->y - frame->screen_y, frame, d);
    }
    draw_window(frame, wm);
    return 1;
}

// The moved or resized geometry from the drag.
static void drag_geometry(int dx, int dy, int32_t* g, wm_decorator_data* d) {
    // Geometry is computed from the start values plus the total pointer delta, not step by step,
    // so repeated moves don't accumulate rounding.
    int32_t old[4] = {g[0], g[1], g[2], g[3]};
    if (d->drag == DECOR_DRAG_MOVE) {
        g[0] = d->start_x + dx;
        g[1] = d->start_y + dy;
        // Moving a maximised frame brings back its saved sizes and ends the maximised state. The
        // saved position is not used; the drag decides the position.
        if ((g[0] != old[0] || g[1] != old[1]) && (d->flags & DECOR_FLAG_MAXIMIZED)) {
            g[2] = d->saved_xsize;
            g[3] = d->saved_ysize;
            d->flags &= ~DECOR_FLAG_MAXIMIZED;
        }
    } else if (!(d->flags & DECOR_FLAG_NO_BORDER)) {
        if (d->drag & DECOR_DRAG_LEFT) {
            // The left edge moves with the pointer and the width shrinks by the same amount, so
            // the right edge stays put.
            g[0] = d->start_x + dx;
            g[2] = d->start_xsize - dx;
        }
        if (d->drag & DECOR_DRAG_RIGHT) g[2] = d->start_xsize + dx;
        if (d->drag & DECOR_DRAG_BOTTOM) g[3] = d->start_ysize + dy;
        if (g[0] != old[0] || g[2] != old[2] || g[3] != old[3]) d->flags &= ~DECOR_FLAG_MAXIMIZED;
    }
}

// Keeps a frame reachable: its title inside the parent, a part of it on screen, room for
// a border and a control.
static void clamp_geometry(int32_t* g, const wm_window* frame, const wm_decorator_data* d,
                           window_manager* wm) {
    int px = parent_xsize(frame, wm), py = parent_ysize(frame, wm);
    // The top stays between 0 and the point where header and border still fit inside the parent.
    g[1] = std::max(0, std::min(g[1], py - wm->decor_header - wm->decor_border));
    // At least control_size pixels of the frame stay inside the parent horizontally. For example,
    // with px 800, control_size 20 and width 300, x is kept in -280..780.
    g[0] = std::min(g[0], px - wm->control_size);
    g[0] = std::max(g[0], wm->control_size - g[2]);
    // The minimum width leaves room for two borders and one control; the minimum height is one
    // title bar.
    g[2] = std::max(g[2], 2 * d->border + wm->control_size);
    g[3] = std::max(g[3], wm->decor_header + wm->decor_border);
}

static int decor_mouse_move(wm_event* event, wm_decorator_data* d, window_manager* wm) {
    wm_window* frame = event->window;
    // A move only drags with the left button reported and a drag begun by decor_mouse_down.
    if (event->key != MOUSE_BUTTON_LEFT || !d->drag || (d->flags & DECOR_FLAG_FIXED)) return 1;
    int dx = event->x - d->press_x, dy = event->y - d->press_y;
    if (dx == 0 && dy == 0) return 1;
    int32_t g[4] = {frame->x, frame->y, frame->xsize, frame->ysize};
    drag_geometry(dx, dy, g, d);
    set_geometry(frame, g);
    // The drag may have cleared MAXIMIZED, so the fill programs are rebuilt or dropped before
    // clamping. The clamp reads the frame back, since set_geometry may have clamped to 16 bits.
    decorator_set_controllers(frame);
    if (!(d->flags & DECOR_FLAG_MAXIMIZED)) {
        g[0] = frame->x, g[1] = frame->y, g[2] = frame->xsize, g[3] = frame->ysize;
        clamp_geometry(g, frame, d, wm);
        set_geometry(frame, g);
    }
    relayout_and_draw(wm);
    return 1;
}

static void toggle_maximized(wm_window* frame, wm_decorator_data* d, window_manager* wm) {
    if (d->flags & DECOR_FLAG_MAXIMIZED) {
        // Restoring brings back all four saved values; maximising saves the current ones first,
        // and the fill programs then take over.
        const int32_t saved[4] = {d->saved_x, d->saved_y, d->saved_xsize, d->saved_ysize};
        set_geometry(frame, saved);
        d->flags &= ~DECOR_FLAG_MAXIMIZED;
    } else {
        d->saved_x = frame->x;
        d->saved_y = frame->y;
        d->saved_xsize = frame->xsize;
        d->saved_ysize = frame->ysize;
        d->flags |= DECOR_FLAG_MAXIMIZED;
    }
    decorator_set_controllers(frame);
    relayout_and_draw(wm);
}

static int decor_mouse_up(wm_event* event, wm_decorator_data* d, window_manager* wm) {
    // Any button release ends the drag. Only a left double-click release toggles maximising, and
    // not for frameless or fixed frames.
    d->drag = 0;
    bool can_maximize = !(d->flags & (DECOR_FLAG_NO_BORDER | DECOR_FLAG_FIXED));
    if (can_maximize && event->key == MOUSE_BUTTON_LEFT && (event->flags & WM_EVT_FLAG_DOUBLECLICK))
        toggle_maximized(event->window, d, wm);
    return 1;
}

static int decor_key_down(wm_event* event, wm_decorator_data* d, window_manager* wm) {
    // Returning 0 leaves other keys to be handled elsewhere.
    if (event->key != KEY_ESCAPE || !(d->flags & DECOR_FLAG_ESC_CLOSES)) return 0;
    send_simple_event(framed_window(event->window), WM_EVT_CLOSE_REQUEST, wm);
    return 1;
}

static int decor_after_create(wm_event* event) {
    wm_decorator_data* d = (wm_decorator_data*)event->window->data;
    // Flags are cleared here; new_window_with_decorator sets the real ones right after creation.
    d->window = event->window;
    d->drag = 0;
    d->flags = 0;
    return 1;
}

int decorator_handler(wm_event* event, window_manager* wm) {
    // The size request is answered before the data check, because the data is allocated only from
    // this answer.
    if (event->type == WM_EVT_GET_DATA_SIZE) return DECOR_DATA_SIZE;
    wm_decorator_data* d = (wm_decorator_data*)event->window->data;
    if (!d) {
        klog_printf("ERROR: Event to window (%s) without data\n", name_of(event->window));
        return 0;
    }
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return decor_after_create(event);
    case WM_EVT_DRAW:         return decor_draw(event, d, wm);
    case WM_EVT_UNFOCUS:      d->drag = 0; return 1;
    case WM_EVT_MOUSE_DOWN:   return decor_mouse_down(event, d, wm);
    case WM_EVT_MOUSE_MOVE:   return decor_mouse_move(event, d, wm);
    case WM_EVT_MOUSE_UP:     return decor_mouse_up(event, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    case WM_EVT_KEY_DOWN:     return decor_key_down(event, d, wm);
    // Only a fullscreen manager recentres its frames on a screen resize. Returning 0 leaves the
    // event unconsumed.
    case WM_EVT_SCREEN_RESIZE:
        if (wm->flags & WM_FLAG_FULLSCREEN) decorator_layout(event->window);
        return 0;
    default:                  return 0;
    }
}

// [SECTION] Action handlers

int decorator_close_handler(void* user_data, wm_window*, window_manager* wm) {
    wm_decorator_data* d = (wm_decorator_data*)user_data;
    wm_window*         f = d ? framed_window(d->window) : nullptr;
    // The close request is sent only once the manager's ready flag is set. It is read with a
    // sequentially consistent atomic load.
    if (f && __atomic_load_n(&wm->ready, __ATOMIC_SEQ_CST)) send_simple_event(f, WM_EVT_CLOSE_REQUEST, wm);
    return 0;
}

int decorator_minimize_handler(void* user_data, wm_window* win, window_manager* wm) {
    wm_decorator_data* d = (wm_decorator_data*)user_data;
    if (!d) return 0;
    wm_window* frame = d->window;
    // Roll-up saves and restores sizes only, so the frame keeps its position. win is the button
    // itself, and its name flips between "-" and "+" to show the state.
    if (d->flags & DECOR_FLAG_ROLLED_UP) {
        frame->xsize = wm_clamp16(d->saved_xsize);
        frame->ysize = wm_clamp16(d->saved_ysize);
        d->flags &= ~DECOR_FLAG_ROLLED_UP;
        win->name = minimize_name;
    } else {
        d->saved_xsize = frame->xsize;
        d->saved_ysize = frame->ysize;
        d->flags |= DECOR_FLAG_ROLLED_UP;
        win->name = restore_name;
    }
    decorator_set_controllers(frame);
    relayout_and_draw(wm);
    return 0;
}

int close_window_handler(void* user_data, wm_window* win, window_manager* wm) {
    // The result is stored before win is removed, while win's fields can still be read.
    if (user_data) *(int*)user_data = win->action_result;
    remove_window(win, wm);
    relayout_and_draw(wm);
    return 0;
}
