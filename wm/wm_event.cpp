// wm/wm_event.cpp: the event queue, delivery and dispatch, focus, the double click, the
// finger and pointer collector and the timers.
//
// One queued event (dispatch_next_event):
//   take the oldest event of a type other than 0 (under events_mutex)
//   -> no window named: pointer events update the pointer; capture takes them; a press
//      finds its window by the hit test (wheel turns and capturing windows keep the focus
//      where it is, other presses move it); everything else goes to the focus window
//   -> delivery: app_global_event_handler, then dispatch_event_to_window (the window, then
//      its children in order while it answers 0), then the fallback window
// Events the window manager raises itself (focus, layout) take the same delivery at once
// (send_event_now); creation, closing, showing and drawing go straight to one handler
// (wm_window.cpp).
//
// Threads: send_event, send_simple_event and wm_queue_event may run on any thread (the
// queue is guarded by events_mutex); everything else runs on the main thread.
#include "wm/wm_event.h"

#include "base/kalmir_main.h"
#include "base/klog.h"
#include "base/ktime.h"
#include "wm/wm_device.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int      DEFAULT_DOUBLECLICK_MS = 200;
// Beyond this a press after a double click would count as one again.
constexpr uint64_t MAX_DOUBLECLICK_TICKS  = WM_CLICK_TIME_IN_PAST - 1;

static bool is_ready(const window_manager* wm) {
    return wm && __atomic_load_n(&wm->ready, __ATOMIC_SEQ_CST) == 1;
}

static const char* name_of(const wm_window* win) { return win->name ? win->name : ""; }

// [SECTION] Queue

// Caller holds events_mutex. A full queue keeps every unread event and counts the new one.
static bool append_locked(const wm_event* event, window_manager* wm) {
    if (wm->events_count >= WM_EVENTS) {
        wm->events_dropped++;
        return false;
    }
    wm_event* e = &wm->events[(wm->events_read + wm->events_count) & (WM_EVENTS - 1)];
    *e = *event;
    if ((e->type == WM_EVT_KEY_DOWN || e->type == WM_EVT_KEY_UP) && e->key >= 'A' && e->key <= 'Z')
        e->key += 32;
    wm->events_count++;
    return true;
}

bool wm_queue_event(const wm_event* event, window_manager* wm) {
    if (!is_ready(wm)) return false;
    kmutex_lock(&wm->events_mutex);
    bool queued = append_locked(event, wm);
    kmutex_unlock(&wm->events_mutex);
    return queued;
}

bool wm_queue_empty(window_manager* wm) {
    kmutex_lock(&wm->events_mutex);
    bool empty = wm->events_count == 0;
    kmutex_unlock(&wm->events_mutex);
    return empty;
}

int send_event(wm_window* win, int type, int flags, int x, int y, int key, int scancode,
               int pressure, window_manager* wm) {
    if (!is_ready(wm)) return -1;
    wm_event e = {(uint16_t)type, (uint16_t)flags, ktime_get_ticks(), (int16_t)x, (int16_t)y,
                  (uint16_t)key, (uint16_t)scancode, (uint16_t)pressure, win};
    return wm_queue_event(&e, wm) ? 0 : 1;
}

int send_simple_event(wm_window* win, int type, window_manager* wm) {
    if (!is_ready(wm)) return -1;
    wm_event e = {};
    e.type = (uint16_t)type;
    e.window = win;
    return wm_queue_event(&e, wm) ? 0 : 1;
}

// The oldest event whose type is not 0; false when the queue ran empty. Also hands over
// the count of events a full queue refused since the last take.
static bool take_event(wm_event* event, uint32_t* dropped, window_manager* wm) {
    kmutex_lock(&wm->events_mutex);
    bool found = false;
    while (wm->events_count > 0 && !found) {
        *event = wm->events[wm->events_read];
        wm->events_read = (wm->events_read + 1) & (WM_EVENTS - 1);
        wm->events_count--;
        found = event->type != 0;
    }
    *dropped = wm->events_dropped;
    wm->events_dropped = 0;
    kmutex_unlock(&wm->events_mutex);
    return found;
}

// [SECTION] Delivery

// The global handler, the window with its subtree, then the fallback window.
static int deliver(wm_event* event, window_manager* wm) {
    if (app_global_event_handler(event, wm)) return 1;
    if (dispatch_event_to_window(event, wm)) return 1;
    event->window = wm->fallback_window;
    dispatch_event_to_window(event, wm);
    return 1;
}

static void deliver_now(wm_window* win, uint16_t type, uint32_t time, window_manager* wm) {
    wm_event e = {};
    e.type = type;
    e.time = time;
    e.window = win;
    deliver(&e, wm);
}

void send_event_now(wm_window* win, int type, window_manager* wm) {
    if (!wm) return;
    deliver_now(win, (uint16_t)type, 0, wm);
}

int dispatch_event_to_window(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    if (!win) return 0;
    if (is_window_removed(win)) {
        klog_printf("ERROR: can't handle event %d by removed window (%s)\n", event->type, name_of(win));
        return 1;
    }
    if (event->type == WM_EVT_DRAW) {
        draw_window(win, wm);
        return 1;
    }
    int result = 0;
    if (win->handler) {
        if (win->handler(event, wm)) {
            result = 1;
        } else {
            // A handler may remove or reuse this window meanwhile: the walk stops then.
            uint16_t id = win->id;
            for (int i = 0; i < win->children_count && !is_window_removed(win) && win->id == id; i++) {
                event->window = win->children[i];
                if (dispatch_event_to_window(event, wm)) {
                    result = 1;
                    break;
                }
            }
        }
        event->window = win;
    }
    if (win == wm->root && event->type == WM_EVT_SCREEN_RESIZE) {
        recalc_regions(wm);
        draw_window(win, wm);
    }
    return result;
}

// [SECTION] Dispatch

static uint64_t doubleclick_ticks(const window_manager* wm) {
    int64_t  ms = wm->doubleclick_time < 0 ? DEFAULT_DOUBLECLICK_MS : wm->doubleclick_time;
    uint64_t ticks = (uint64_t)ms * KTIME_TICKS_PER_SECOND / 1000;
    return ticks < MAX_DOUBLECLICK_TICKS ? ticks : MAX_DOUBLECLICK_TICKS;
}

// A press on the focus window: a second press within the double-click time is a double
// click; the press after it starts over.
static void check_double_click(wm_window* win, uint32_t time, window_manager* wm) {
    if ((uint64_t)(uint32_t)(time - win->last_click_time) < doubleclick_ticks(wm)) {
        win->flags |= WIN_FLAG_DOUBLECLICK;
        win->last_click_time = time - WM_CLICK_TIME_IN_PAST;
    } else {
        win->flags &= ~WIN_FLAG_DOUBLECLICK;
        win->last_click_time = time;
    }
}

static bool is_pointer_event(uint16_t type) {
    return type == WM_EVT_MOUSE_DOWN || type == WM_EVT_MOUSE_UP || type == WM_EVT_MOUSE_MOVE;
}

// Finds the window of an event that names none; false when it goes nowhere. *direct: the
// event skips the focus rules (capture, wheel turn, capturing press).
static bool choose_window(wm_event* event, bool* direct, window_manager* wm) {
    *direct = false;
    if (is_pointer_event(event->type)) {
        wm->pointer_x = event->x;
        wm->pointer_y = event->y;
        if (wm_window* captured = wm->captured_window) {
            if (event->type == WM_EVT_MOUSE_UP) wm->captured_window = nullptr;
            event->window = captured;
            *direct = true;
            return true;
        }
    }
    if (event->type == WM_EVT_MOUSE_DOWN) {
        wm_window* hit = nullptr;
        if (!find_window_at_pointer(wm->root, &hit, wm)) return false;
        if (event->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
            event->window = hit;
            *direct = true;
            return true;
        }
        if (hit->flags & WIN_FLAG_CAPTURE_MOUSE) {
            wm->captured_window = hit;
            event->window = hit;
            *direct = true;
            return true;
        }
        set_focus_window(hit, wm);
    }
    return true;
}

int dispatch_next_event(wm_event* event, window_manager* wm) {
    uint32_t dropped = 0;
    bool     found = take_event(event, &dropped, wm);
    if (dropped) klog_printf("WM: event queue full: %u events dropped\n", dropped);
    if (!found) return 0;
    if (!event->window) {
        if (!is_ready(wm)) return 0;
        bool direct = false;
        if (!choose_window(event, &direct, wm)) return 0;
        wm_window* focus = wm->focus_window;
        if (!direct && focus) {
            event->window = focus;
            if (event->type == WM_EVT_MOUSE_DOWN) check_double_click(focus, event->time, wm);
            if (focus->flags & WIN_FLAG_DOUBLECLICK) event->flags |= WM_EVT_FLAG_DOUBLECLICK;
        }
    }
    return deliver(event, wm);
}

// [SECTION] Focus

void set_focus_window(wm_window* win, window_manager* wm) {
    if (win && is_window_removed(win)) win = nullptr;
    if (!win && !wm->focus_window && !wm->focus_window_id) return;
    if (win && win == wm->focus_window && win->id == wm->focus_window_id) return;
    wm_window* old = wm->focus_window;
    if (old && !is_window_removed(old) && !(old->flags & WIN_FLAG_IN_UNFOCUS)) {
        uint16_t id = old->id;
        old->flags |= WIN_FLAG_IN_UNFOCUS;
        deliver_now(old, WM_EVT_UNFOCUS, ktime_get_ticks(), wm);
        if (old->id == id) old->flags &= ~WIN_FLAG_IN_UNFOCUS;
    }
    // The unfocus handler may have moved the focus or removed the new window.
    old = wm->focus_window;
    uint16_t old_id = wm->focus_window_id;
    if (win && is_window_removed(win)) win = nullptr;
    if (!win) {
        wm->focus_window = nullptr;
        wm->focus_window_id = 0;
        if (old_id || old) {
            wm->prev_focus_window = old;
            wm->prev_focus_window_id = old_id;
        }
        return;
    }
    wm->focus_window = win;
    wm->focus_window_id = win->id;
    if (old_id == win->id && old == win) return;
    wm->prev_focus_window = old;
    wm->prev_focus_window_id = old_id;
    if (win->flags & WIN_FLAG_IN_FOCUS) return;
    uint16_t id = win->id;
    win->flags |= WIN_FLAG_IN_FOCUS;
    deliver_now(win, WM_EVT_FOCUS, ktime_get_ticks(), wm);
    if (win->id == id) win->flags &= ~WIN_FLAG_IN_FOCUS;
}

void wm_forget_window(wm_window* win, window_manager* wm) {
    if (wm->focus_window == win) wm->focus_window = nullptr;
    if (wm->prev_focus_window == win) {
        wm->prev_focus_window = nullptr;
        wm->prev_focus_window_id = 0;
    }
    if (wm->captured_window == win) wm->captured_window = nullptr;
    if (wm->fallback_window == win) wm->fallback_window = nullptr;
    if (wm->status_window == win) wm->status_window = nullptr;
    if (wm->wbd_window == win) {
        wm->wbd_window = nullptr;  // drawing calls left in its handler do nothing
        wm->wbd_skip = 1;
    }
    kmutex_lock(&wm->events_mutex);
    for (int i = 0; i < wm->events_count; i++) {
        wm_event* e = &wm->events[(wm->events_read + i) & (WM_EVENTS - 1)];
        if (e->window == win) e->type = 0;  // dropped: a reused record must not get it
    }
    kmutex_unlock(&wm->events_mutex);
    // From the end: packing moves only the slots behind the removed one.
    for (int i = wm->timers_count - 1; i >= 0; i--) {
        void* u = wm->timers[i].user_data;
        if (wm->timers[i].callback && u && (u == win || u == win->data)) remove_timer(wm->timers[i].id, wm);
    }
}

// [SECTION] Fingers and pointer

static int finger_slot(uint64_t id, const window_manager* wm) {
    for (int s = 0; s < WM_FINGERS; s++)
        if (wm->finger_down[s] && wm->finger_ids[s] == id) return s;
    return -1;
}

static int free_finger_slot(const window_manager* wm) {
    for (int s = 0; s < WM_FINGERS; s++)
        if (!wm->finger_down[s]) return s;
    return -1;
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int collect_touch_event(int kind, int flags, int modifiers, int x, int y, int pressure,
                        uint64_t finger_id, window_manager* wm) {
    if (!is_ready(wm)) return -1;
    if (kind < 0 || kind > 2) return 0;
    if (wm->pending_count >= WM_PENDING_EVENTS) flush_touch_events(wm);
    if (flags & 2) wm_device_to_screen(&x, &y, wm);
    if ((flags & 1) || (wm->flags & WM_FLAG_FULLSCREEN)) {
        x = clamp(x, -16, wm->screen_xsize + 16);
        y = clamp(y, -16, wm->screen_ysize + 16);
    }
    int slot = kind == 0 ? free_finger_slot(wm) : finger_slot(finger_id, wm);
    if (slot < 0) return 0;  // all fingers taken, or a finger that is not held
    static constexpr uint16_t mouse_types[3] = {WM_EVT_MOUSE_DOWN, WM_EVT_MOUSE_MOVE, WM_EVT_MOUSE_UP};
    static constexpr uint16_t touch_types[3] = {WM_EVT_TOUCH_BEGIN, WM_EVT_TOUCH_MOVE, WM_EVT_TOUCH_END};
    if (kind == 0) {
        wm->finger_down[slot] = 1;
        wm->finger_ids[slot] = finger_id;
    } else if (kind == 2) {
        wm->finger_down[slot] = 0;
    }
    wm_event* e = &wm->pending_events[wm->pending_count++];
    *e = {};
    e->type = slot == 0 ? mouse_types[kind] : touch_types[kind];
    e->flags = (uint16_t)modifiers;
    e->time = ktime_get_ticks();
    e->x = (int16_t)x;
    e->y = (int16_t)y;
    e->key = 1;
    e->scancode = (uint16_t)slot;
    e->pressure = (uint16_t)pressure;
    return 0;
}

int flush_touch_events(window_manager* wm) {
    if (!is_ready(wm)) return -1;
    kmutex_lock(&wm->events_mutex);
    for (uint32_t i = 0; i < wm->pending_count; i++) append_locked(&wm->pending_events[i], wm);
    wm->pending_count = 0;
    kmutex_unlock(&wm->events_mutex);
    return 0;
}

// [SECTION] Timers

int add_timer(wm_timer_handler callback, void* user_data, int period, window_manager* wm) {
    if (wm->timers_count >= WM_TIMERS) return -1;
    wm_timer* t = &wm->timers[wm->timers_count++];
    wm->timer_id_counter = (wm->timer_id_counter + 1) & 0x0FFFFFFF;
    t->callback = callback;
    t->user_data = user_data;
    t->period = period;
    t->deadline = (int32_t)(ktime_get_ms() + (uint32_t)period);
    t->id = wm->timer_id_counter;
    return t->id;
}

void remove_timer(int id, window_manager* wm) {
    if (id == -1) return;
    int i = 0;
    while (i < wm->timers_count && wm->timers[i].id != id) i++;
    if (i >= wm->timers_count || !wm->timers[i].callback) return;
    wm->timers[i].callback = nullptr;
    int used = 0;
    for (int k = 0; k < wm->timers_count; k++) {
        if (!wm->timers[k].callback) continue;
        if (k != used) wm->timers[used] = wm->timers[k];
        used++;
    }
    for (int k = used; k < wm->timers_count; k++) wm->timers[k] = {};
    wm->timers_count = used;
}

static wm_timer* find_timer(int id, window_manager* wm) {
    for (int i = 0; i < wm->timers_count; i++)
        if (wm->timers[i].callback && wm->timers[i].id == id) return &wm->timers[i];
    return nullptr;
}

// The due timers are listed by id before any runs: callbacks that remove or add timers
// move the slots, and an id finds its timer wherever it went (or not at all once removed).
void wm_run_timers(window_manager* wm) {
    if (wm->timers_count == 0) return;
    uint32_t now = ktime_get_ms();
    int      due[WM_TIMERS];
    int      count = 0;
    for (int i = 0; i < wm->timers_count; i++) {
        const wm_timer* t = &wm->timers[i];
        if (t->callback && wm_time_reached(now, (uint32_t)t->deadline)) due[count++] = t->id;
    }
    for (int k = 0; k < count; k++) {
        wm_timer* t = find_timer(due[k], wm);
        if (!t) continue;
        t->callback(t->user_data, t, wm);
        t = find_timer(due[k], wm);
        if (t) t->deadline = (int32_t)(ktime_get_ms() + (uint32_t)t->period);
    }
}
