// wm/wm_event.cpp: the event queue, the finger and pointer collector, the timers and the
// dispatch of queued events. Until the window tree is in, dispatch delivers to the
// application's global handler only (it also keeps the pointer position, which the device
// pump needs for wheel turns).
#include "wm/wm_event.h"

#include "base/kalmir_main.h"
#include "base/ktime.h"
#include "wm/wm_device.h"

static bool is_ready(const window_manager* wm) {
    return wm && __atomic_load_n(&wm->ready, __ATOMIC_SEQ_CST) == 1;
}

// Caller holds events_mutex.
static bool append_locked(const wm_event* event, window_manager* wm) {
    if (wm->events_count >= WM_EVENTS) return false;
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

// The oldest event whose type is not 0; false when the queue ran empty.
static bool take_event(wm_event* event, window_manager* wm) {
    kmutex_lock(&wm->events_mutex);
    bool found = false;
    while (wm->events_count > 0 && !found) {
        *event = wm->events[wm->events_read];
        wm->events_read = (wm->events_read + 1) & (WM_EVENTS - 1);
        wm->events_count--;
        found = event->type != 0;
    }
    kmutex_unlock(&wm->events_mutex);
    return found;
}

int dispatch_next_event(wm_event* event, window_manager* wm) {
    if (!take_event(event, wm)) return 0;
    if (!event->window) {
        if (!is_ready(wm)) return 0;
        if (event->type == WM_EVT_MOUSE_DOWN || event->type == WM_EVT_MOUSE_UP ||
            event->type == WM_EVT_MOUSE_MOVE) {
            wm->pointer_x = event->x;
            wm->pointer_y = event->y;
        }
    }
    app_global_event_handler(event, wm);
    return 1;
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
