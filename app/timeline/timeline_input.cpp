// app/timeline/timeline_input.cpp: pointer and touch input of the timeline's editing area: the
// wheel, the middle-button scroll, the right-button menu, the time bar (resize by the corner,
// play position elsewhere), selecting, moving (live, recorded as one action on release),
// the selection band, double clicks, and the two-pointer gesture that pans and zooms around
// the fingers' centre. Records: timeline.h.
#include "app/timeline/timeline.h"

#include <algorithm>
#include <cmath>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_props.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_transport.h"
#include "widgets/popup.h"
#include "wm/wm_window.h"

// Turns window-manager mouse and touch events into changes of the shared timeline_editor_data and
// of the engine's pattern table. timeline_mouse_down records the press point and the current view,
// then dispatches by button. timeline_mouse_move and the touch handler both pass through
// timeline_pinch_update first, so both pointers' positions stay current even when no gesture runs.
// While a gesture is active, the left and middle drag logic is skipped. Pattern moves rely on the
// start_x/start_y and press_x/press_y captured at the press, and are handed over as one action on
// mouse up or unfocus.
constexpr uint16_t NO_REDRAW = 0x40;  // pointer and touch moves that carry it draw nothing

namespace {

struct point {
    int x, y;
};

// Converts the event's screen coordinates into coordinates relative to the editor window's screen
// origin.
point local(const wm_event* ev, const timeline_editor_data* ed) {
    return {ev->x - ed->window->screen_x, ev->y - ed->window->screen_y};
}

// Snapping applies only with an event present, Shift not held and ed->snap set, so Shift
// temporarily gives free placement.
bool snapping(const timeline_editor_data* ed, const wm_event* ev) {
    return ev && !(ev->flags & WM_EVT_FLAG_SHIFT) && ed->snap;
}

int32_t unit_x(const timeline_editor_data* ed, int64_t px) {
    return timeline_from_pixel(px, ed->view_x, ed->zoom, ed->window->xsize);
}
int32_t unit_y(const timeline_editor_data* ed, int64_t py) {
    return timeline_from_pixel(py, ed->view_y, ed->zoom, ed->window->ysize);
}
// Rounds to the grid from timeline_grid when snapping applies, then clamps to int32 because the
// unit value is 64-bit.
int32_t snapped(int64_t v, const timeline_editor_data* ed, const wm_event* ev) {
    return (int32_t)std::clamp<int64_t>(snapping(ed, ev) ? timeline_snap(v, timeline_grid(ed)) : v, INT32_MIN, INT32_MAX);
}

// Floor square root: the double estimate can be off by one for large inputs, so both loops correct
// it; for example 15 gives 3 and 16 gives 4.
int32_t isqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = (int64_t)std::sqrt((double)v);
    while (r * r > v) r--;
    while ((r + 1) * (r + 1) <= v) r++;
    return (int32_t)std::min<int64_t>(r, INT32_MAX);
}

int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

brenix_engine* engine_of(const timeline_editor_data* ed) { return ed->main->engine; }

void redraw_timeline(timeline_editor_data* ed, window_manager* wm) {
    draw_window(ed->main->timeline ? ed->main->timeline : ed->window, wm);
}

// The view moved by the pointer's travel since the press.
void drag_view(timeline_editor_data* ed, point p) {
    // Pixels become units as travel*128/zoom, with zoom kept at least 1 to avoid dividing by zero;
    // dragging 64 px at zoom 256 moves the view 32 units against the drag.
    int64_t z = std::max(1, ed->zoom);
    ed->view_x = clamp32(ed->saved_view_x - (int64_t)(p.x - ed->press_x) * 128 / z);
    ed->view_y = clamp32(ed->saved_view_y - (int64_t)(p.y - ed->press_y) * 128 / z);
}

void deselect_all(brenix_engine* e) {
    for (uint32_t s = 0; s < e->pats_count; s++) e->pats_info[s].flags &= ~BRENIX_PAT_INFO_SELECTED;
}

// The last slot whose box holds the point (left and top edges inside), or -1.
int hit_pattern(const timeline_editor_data* ed, point p) {
    const brenix_engine* e = ed->main->engine;
    int w = ed->window->xsize, h = ed->window->ysize;
    // Scanning from the highest slot down means that, where boxes overlap, the higher-numbered
    // slot is returned.
    for (int64_t s = (int64_t)e->pats_count - 1; s >= 0; s--) {
        const brenix_pattern* pat = e->pats[s];
        if (!pat) continue;
        const brenix_pattern_info& i = e->pats_info[s];
        int l = timeline_to_pixel(i.x, ed->view_x, ed->zoom, w);
        int r = timeline_to_pixel((int64_t)i.x + pat->lines, ed->view_x, ed->zoom, w);
        int t = timeline_to_pixel(i.y, ed->view_y, ed->zoom, h);
        int b = timeline_to_pixel((int64_t)i.y + pat->ysize, ed->view_y, ed->zoom, h);
        if (p.x >= l && p.x < r && p.y >= t && p.y < b) return (int)s;
    }
    return -1;
}

// Snapshots zoom, view and the two-pointer centre as the baseline that timeline_pinch_update
// measures against. The centre is computed as p0 plus half the difference rather than as a halved
// sum.
void restart_gesture(timeline_editor_data* ed) {
    ed->pinch = 1;
    ed->pinch_zoom = ed->zoom;
    ed->pinch_view_x = ed->view_x;
    ed->pinch_view_y = ed->view_y;
    ed->pinch_cx = ed->p0_x + (ed->p1_x - ed->p0_x) / 2;
    ed->pinch_cy = ed->p0_y + (ed->p1_y - ed->p0_y) / 2;
    if (ed->pointer0_down) {
        int64_t dx = ed->p1_x - ed->p0_x, dy = ed->p1_y - ed->p0_y;
        // The distance is only re-measured when pointer 0 is down, and is kept at least 1.
        ed->pinch_dist = std::max(1, isqrt(dx * dx + dy * dy));
    }
}

// A gesture left with one pointer goes on as a pan from that pointer.
void restart_pan(timeline_editor_data* ed, int x, int y) {
    // Rebases the pan on the remaining pointer and the current view, so the view does not jump
    // when the other pointer lifts; pinch stays set.
    ed->pinch_zoom = ed->zoom;
    ed->pinch_view_x = ed->view_x;
    ed->pinch_view_y = ed->view_y;
    ed->pinch_cx = x;
    ed->pinch_cy = y;
}

void press_bar(timeline_editor_data* ed, point p, const wm_event* ev) {
    // The sentinel in press_x tells move_left that this press belongs to the bar, even after
    // bar_mode is cleared.
    ed->press_x = TIMELINE_PRESS_BAR;
    // Presses within corner_size of the left edge resize the bar from its current height; presses
    // elsewhere choose a play line, which is only applied on release.
    if (p.x < ed->corner_size) {
        ed->bar_mode = 1;
        ed->press_bar_y = (int16_t)p.y;
        ed->press_bar_height = ed->bar_height;
    } else {
        ed->bar_mode = 2;
        ed->bar_line = snapped(unit_x(ed, p.x), ed, ev);
    }
}

void press_left(timeline_editor_data* ed, point p, const wm_event* ev, window_manager* wm) {
    brenix_engine* e = engine_of(ed);
    ed->bar_mode = 0;
    timeline_dont_check_cursor(ed);
    ed->press_on_pattern = 0;
    int hit = hit_pattern(ed, p);
    if (hit >= 0) {
        brenix_pattern_info& i = e->pats_info[hit];
        // Shift adds to the selection. Pressing an already selected pattern keeps the whole
        // selection, so a group can be dragged together.
        if (!(ev->flags & WM_EVT_FLAG_SHIFT) && !(i.flags & BRENIX_PAT_INFO_SELECTED)) deselect_all(e);
        i.flags |= BRENIX_PAT_INFO_SELECTED;
        e->patn = hit;
        // While a pattern loops, the clicked one is queued to play next.
        if (e->looped_pat >= 0) e->queued_pat = hit;
        ed->press_on_pattern = 1;
    } else {
        deselect_all(e);
        timeline_set_cursor(p.x, p.y, ed, ev);
    }
    // Every selected pattern remembers where it started, so each move is computed from these
    // values and rounding does not accumulate.
    for (uint32_t s = 0; s < e->pats_count; s++) {
        brenix_pattern_info& i = e->pats_info[s];
        if (!e->pats[s] || !(i.flags & BRENIX_PAT_INFO_SELECTED)) continue;
        i.start_x = i.x;
        i.start_y = i.y;
    }
    // Scancode 0 is treated as the first pointer; any other value is treated as the second.
    bool first = ev->scancode == 0;
    (first ? ed->pointer0_down : ed->pointer1_down) = 1;
    (first ? ed->p0_x : ed->p1_x) = p.x;
    (first ? ed->p0_y : ed->p1_y) = p.y;
    // A second pointer already down, or a running gesture, resets the gesture baseline to the new
    // positions.
    if ((first ? ed->pointer1_down : ed->pointer0_down) || ed->pinch) restart_gesture(ed);
    ed->press_x = p.x;
    ed->press_y = p.y;
    // A double click counts only if it lands on the same pattern, or on empty space, as the
    // previous click. On empty space it creates a pattern at the cursor, offset left by half of
    // tgrd*tgd2 and up by 16.
    if ((ev->flags & WM_EVT_FLAG_DOUBLECLICK) && hit == ed->last_clicked) {
        if (hit < 0) {
            int64_t half = (int64_t)e->tgrd * e->tgd2;
            timeline_menu_op(ed, TIMELINE_OP_NEW, clamp32(ed->cursor_x - half), clamp32((int64_t)ed->cursor_y - 16), wm);
        } else {
            show_pattern_properties(ed->host);
        }
    }
    ed->last_clicked = hit;
}

void open_menu(timeline_editor_data* ed, const wm_event* ev, window_manager* wm) {
    timeline_data* td = (timeline_data*)ed->main->timeline_data;
    if (!td || !td->menu) return;
    uint16_t id = ed->window->id;
    wm_window* win = ed->window;
    // The window pointer and id are saved before the popup, and the chosen item is only applied
    // while is_same_window still matches them.
    int item = popup_menu(brenix_get_string(116), td->menu, ev->x, ev->y, wm->menu_color, wm);
    if (item >= 0 && is_same_window(win, id)) timeline_menu_op(ed, item, TIMELINE_AT_CURSOR, 0, wm);
}

// A left drag: the bar, moving patterns, scrolling or the band.
void move_left(timeline_editor_data* ed, point p, const wm_event* ev) {
    brenix_engine* e = engine_of(ed);
    if (ed->bar_mode == 1) {
        // The height grows by the vertical travel since the press: pressed at y 20 with height 30
        // and now at y 50, it becomes 60, clamped to at least control_size.
        int64_t h = (int64_t)p.y - ed->press_bar_y + ed->press_bar_height;
        ed->bar_height = (int16_t)std::clamp<int64_t>(h, ed->window->wm->control_size, INT16_MAX);
        return;
    }
    if (ed->bar_mode == 2) {
        ed->bar_line = snapped(unit_x(ed, p.x), ed, ev);
        return;
    }
    if (ed->press_x == TIMELINE_PRESS_BAR) return;
    if (ed->press_on_pattern) {
        // While playing, selected patterns are not moved; if drag_scrolls is set, the drag scrolls
        // the view instead.
        if (__atomic_load_n(&e->playing, __ATOMIC_RELAXED)) {
            if (ed->drag_scrolls) drag_view(ed, p);
            return;
        }
        if (p.x == ed->press_x && p.y == ed->press_y) return;
        int64_t z = std::max(1, ed->zoom);
        // The travel is converted to units once, and each selected pattern is placed at its start
        // plus that offset, clamped to the file's position range and then snapped.
        int64_t dx = (int64_t)(p.x - ed->press_x) * 128 / z, dy = (int64_t)(p.y - ed->press_y) * 128 / z;
        // The count is rebuilt on every move and is what mouse up or unfocus passes on as the size
        // of the move action.
        ed->moved_count = 0;
        for (int64_t s = (int64_t)e->pats_count - 1; s >= 0; s--) {
            brenix_pattern_info& i = e->pats_info[s];
            if (!e->pats[s] || !(i.flags & BRENIX_PAT_INFO_SELECTED)) continue;
            ed->moved_count++;
            i.x = snapped(std::clamp<int64_t>(i.start_x + dx, -BRENIX_FILE_MAX_POS, BRENIX_FILE_MAX_POS), ed, ev);
            i.y = snapped(std::clamp<int64_t>(i.start_y + dy, -BRENIX_FILE_MAX_POS, BRENIX_FILE_MAX_POS), ed, ev);
        }
        return;
    }
    if (ed->drag_scrolls) {
        drag_view(ed, p);
        return;
    }
    // Both corners are converted to units and ordered, so the band works in any drag direction.
    int32_t ax = unit_x(ed, ed->press_x), bx = unit_x(ed, p.x);
    int32_t ay = unit_y(ed, ed->press_y), by = unit_y(ed, p.y);
    ed->band_x1 = std::min(ax, bx), ed->band_x2 = std::max(ax, bx);
    ed->band_y1 = std::min(ay, by), ed->band_y2 = std::max(ay, by);
    for (uint32_t s = 0; s < e->pats_count; s++) {
        if (!e->pats[s]) continue;
        brenix_pattern_info& i = e->pats_info[s];
        // Only patterns wholly inside the band are selected, with the right and bottom edges
        // strictly inside; every other pattern is deselected on each move.
        bool inside = i.x >= ed->band_x1 && i.y >= ed->band_y1 && (int64_t)i.x + e->pats[s]->lines < ed->band_x2 &&
                      (int64_t)i.y + e->pats[s]->ysize < ed->band_y2;
        if (inside) i.flags |= BRENIX_PAT_INFO_SELECTED;
        else i.flags &= ~BRENIX_PAT_INFO_SELECTED;
    }
    // The signed pixel size of the band; a non-zero value is what timeline_unfocus treats as a
    // visible band.
    ed->band_w = p.x - ed->press_x;
    ed->band_h = p.y - ed->press_y;
}

}  // namespace

// [SECTION] Public

void timeline_set_cursor(int px, int py, timeline_editor_data* ed, const wm_event* event) {
    ed->cursor_x = snapped(unit_x(ed, px), ed, event);
    ed->cursor_y = snapped(unit_y(ed, py), ed, event);
}

int timeline_mouse_down(timeline_editor_data* ed, wm_event* ev, window_manager* wm) {
    point p = local(ev, ed);
    // The view at the press is the base for drag_view during later moves.
    ed->saved_view_x = ed->view_x;
    ed->saved_view_y = ed->view_y;
    if (ev->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
        timeline_dont_check_cursor(ed);
        // Each wheel notch steps the zoom once: +1 for up, -1 for down.
        ed->zoom = timeline_zoom_wheel(ed->zoom, (ev->key & MOUSE_BUTTON_SCROLLUP) ? 1 : -1);
    } else if (ev->key & MOUSE_BUTTON_MIDDLE) {
        timeline_set_cursor(p.x, p.y, ed, ev);
        timeline_dont_check_cursor(ed);
        ed->middle_drag = 1;
        ed->press_x = p.x;
        ed->press_y = p.y;
    } else if (ev->key & MOUSE_BUTTON_RIGHT) {
        timeline_set_cursor(p.x, p.y, ed, ev);
        open_menu(ed, ev, wm);
    } else if (ev->key & MOUSE_BUTTON_LEFT) {
        if (p.y < ed->bar_height) press_bar(ed, p, ev);
        else press_left(ed, p, ev, wm);
    }
    if (wm->root) draw_window(wm->root, wm);
    return 1;
}

int timeline_mouse_move(timeline_editor_data* ed, wm_event* ev, window_manager* wm) {
    point p = local(ev, ed);
    // Pointer positions are recorded before anything else, so a gesture that starts later begins
    // from current coordinates.
    timeline_pinch_update(ev, ed);
    if (!ed->pinch) {
        if (ev->key & MOUSE_BUTTON_LEFT) move_left(ed, p, ev);
        if ((ev->key & MOUSE_BUTTON_MIDDLE) && ed->middle_drag) drag_view(ed, p);
    }
    // Moves flagged NO_REDRAW update state without drawing.
    if (!(ev->flags & NO_REDRAW)) redraw_timeline(ed, wm);
    return 1;
}

int timeline_mouse_up(timeline_editor_data* ed, wm_event* ev, window_manager* wm) {
    if (ev->key & MOUSE_BUTTON_LEFT) {
        // Hands over the recorded move count as a single action, then clears it so a later unfocus
        // does not pass it on again.
        timeline_action_move_patterns(ed->moved_count, ed->host);
        ed->moved_count = 0;
        // Only a play-position press on the bar changes the engine position, and only on release.
        if (ed->bar_mode == 2) brenix_set_position(ed->bar_line, -1, engine_of(ed));
        ed->bar_mode = 0;
    }
    ed->pointer0_down = 0;
    // If a gesture runs and pointer 1 is still down, it continues as a pan from pointer 1;
    // otherwise the gesture ends.
    if (ed->pinch) {
        if (!ed->pointer1_down) ed->pinch = 0;
        else restart_pan(ed, ed->p1_x, ed->p1_y);
    }
    ed->band_w = ed->band_h = 0;
    ed->middle_drag = 0;
    draw_window(ed->window, wm);
    return 1;
}

void timeline_unfocus(timeline_editor_data* ed, window_manager* wm) {
    // Losing focus ends any drag the same way a release would: the pending move is handed over and
    // all pointer and gesture state is dropped.
    timeline_action_move_patterns(ed->moved_count, ed->host);
    ed->moved_count = 0;
    ed->bar_mode = 0;
    ed->pointer0_down = ed->pointer1_down = ed->pinch = 0;
    // Redraws only if a band was showing.
    if (ed->band_w || ed->band_h) {
        ed->band_w = ed->band_h = 0;
        ed->middle_drag = 0;
        draw_window(ed->window, wm);
    }
}

int timeline_touch(timeline_editor_data* ed, wm_event* ev, window_manager* wm) {
    int slot = ev->scancode;
    // Only touch slots 0 and 1 are handled; other touches are consumed and ignored.
    if (slot > 1) return 1;
    point p = local(ev, ed);
    switch (ev->type) {
    case WM_EVT_TOUCH_BEGIN:
        ed->pointer1_down = 1;
        // A slot-0 touch always starts a gesture. A slot-1 touch starts one only with pointer 0
        // down or a gesture already running.
        if (slot == 0) {
            ed->p0_x = p.x, ed->p0_y = p.y;
            restart_gesture(ed);
        } else {
            ed->p1_x = p.x, ed->p1_y = p.y;
            if (ed->pointer0_down || ed->pinch) restart_gesture(ed);
        }
        return 1;
    case WM_EVT_TOUCH_END:
        ed->pointer1_down = 0;
        // When the touch lifts with pointer 0 still down, the gesture carries on as a pan from
        // pointer 0.
        if (ed->pinch) {
            if (!ed->pointer0_down) ed->pinch = 0;
            else restart_pan(ed, ed->p0_x, ed->p0_y);
        }
        return 1;
    default:
        timeline_pinch_update(ev, ed);
        if (!(ev->flags & NO_REDRAW)) draw_window(ed->window, wm);
        return 1;
    }
}

void timeline_pinch_update(wm_event* ev, timeline_editor_data* ed) {
    point p = local(ev, ed);
    if (ev->scancode == 0) ed->p0_x = p.x, ed->p0_y = p.y;
    else ed->p1_x = p.x, ed->p1_y = p.y;
    if (!ed->pinch) return;
    int64_t z = std::max(1, ed->zoom);
    // With exactly one pointer down, the view pans by that pointer's travel since the baseline, at
    // the current zoom.
    if (ed->pointer0_down != ed->pointer1_down) {
        int64_t x = ed->pointer1_down ? ed->p1_x : ed->p0_x, y = ed->pointer1_down ? ed->p1_y : ed->p0_y;
        ed->view_x = clamp32(ed->pinch_view_x - (x - ed->pinch_cx) * 128 / z);
        ed->view_y = clamp32(ed->pinch_view_y - (y - ed->pinch_cy) * 128 / z);
        return;
    }
    // With no pointer down, nothing changes; the zoom code below runs only with both pointers
    // down.
    if (!ed->pointer0_down) return;
    int64_t cx = ed->p0_x + (ed->p1_x - ed->p0_x) / 2, cy = ed->p0_y + (ed->p1_y - ed->p0_y) / 2;
    int64_t dx = ed->p1_x - ed->p0_x, dy = ed->p1_y - ed->p0_y;
    int64_t d = std::max(1, isqrt(dx * dx + dy * dy));
    int64_t pz = std::max(1, ed->pinch_zoom);
    // The new zoom comes from the current distance against the baseline distance and zoom.
    ed->zoom = timeline_zoom_pinch(d, ed->pinch_dist, pz);
    int64_t hw = ed->window->xsize / 2, hh = ed->window->ysize / 2;
    // The view follows the centre's travel at the baseline zoom, then corrects for the zoom change
    // around the centre. With the centre 128 px right of the middle, pz 128 and new zoom 256, the
    // correction adds 128 − 64 = 64 units.
    ed->view_x = clamp32(ed->pinch_view_x - (cx - ed->pinch_cx) * 128 / pz + (cx - hw) * 128 / pz -
                         (cx - hw) * 128 / ed->zoom);
    ed->view_y = clamp32(ed->pinch_view_y - (cy - ed->pinch_cy) * 128 / pz + (cy - hh) * 128 / pz -
                         (cy - hh) * 128 / ed->zoom);
}
