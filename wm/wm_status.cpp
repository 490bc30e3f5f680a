// wm/wm_status.cpp: the status message. One status window at a time, kept in status_window
// with its text in status_text and its closing timer in status_timer (-1 when all 16
// timers were taken: the message then waits for a click).
#include "wm/wm_status.h"

#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_theme.h"
#include "wm/wm_window.h"

const char* const wm_status_window_name = "status";

constexpr int DEFAULT_STATUS_MS = 2000;

static int count_lines(const char* text) {
    int lines = 1;
    for (const char* p = text; p && *p; p++)
        if (*p == '\n') lines++;
    return lines;
}

static void set_status_text(const char* text, window_manager* wm) {
    kmem_free(wm->status_text);
    wm->status_text = kmem_strdup(text ? text : "");
}

static wm_timer* find_status_timer(window_manager* wm) {
    for (int i = 0; i < wm->timers_count; i++)
        if (wm->timers[i].callback && wm->timers[i].id == wm->status_timer) return &wm->timers[i];
    return nullptr;
}

static void restart_timer(int ms, window_manager* wm) {
    wm_timer* t = find_status_timer(wm);
    if (!t) return;
    t->period = ms;
    t->deadline = (int32_t)(ktime_get_ms() + (uint32_t)ms);
}

// A full-width bar at the bottom of the root, as high as the text.
static void place_status_window(wm_window* win, int lines, window_manager* wm) {
    int height = lines * font_char_height(win->font, wm) + 1;
    set_window_controller(win, 0, wm, 0, WCTL_END);
    set_window_controller(win, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, height, WCTL_END);
    set_window_controller(win, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(win, 3, wm, WCTL_PERCENT, 100, WCTL_END);
}

void show_status_message(const char* text, int seconds, window_manager* wm) {
    if (!wm || !wm->root) return;
    int ms = seconds > 0 ? seconds * 1000 : DEFAULT_STATUS_MS;
    set_status_text(text, wm);
    wm_window* win = wm->status_window;
    if (win) {
        restart_timer(ms, wm);
    } else {
        win = new_window(wm_status_window_name, 0, 0, 8, 8, wm->color0, wm->root, wm->root->host,
                         status_handler, wm);
        if (!win) return;
        wm->status_window = win;
        wm->status_timer = add_timer(status_timer_handler, nullptr, ms, wm);
    }
    place_status_window(win, count_lines(wm->status_text), wm);
    show_window(win);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    wm->device.dev_present(wm);
}

void hide_status_message(window_manager* wm) {
    if (!wm) return;
    if (wm->status_window) remove_window(wm->status_window, wm);
    remove_timer(wm->status_timer, wm);
    wm->status_window = nullptr;
    wm->status_timer = -1;
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void status_timer_handler(void*, wm_timer*, window_manager* wm) { hide_status_message(wm); }

// The text on color0 below a one-pixel line that sets the bar off from what lies above.
static int status_draw(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    wbd_lock(win);
    draw_frect(0, 1, win->xsize, win->ysize, wm->color0, wm);
    wm->draw_color = wm->color3;
    draw_string(wm->status_text, 0, 1, wm);
    draw_frect(0, 0, win->xsize, 1, wm_mix_colors(win->color, wm->color3, 224), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The window goes with its text and its timer, whoever removes it (a removed root too):
// a timer left behind would close the next message before its time.
static int status_close(window_manager* wm) {
    kmem_free(wm->status_text);
    wm->status_text = nullptr;
    remove_timer(wm->status_timer, wm);
    wm->status_timer = -1;
    return 1;
}

int status_handler(wm_event* event, window_manager* wm) {
    switch (event->type) {
    case WM_EVT_DRAW:         return status_draw(event, wm);
    case WM_EVT_MOUSE_UP:     hide_status_message(wm); return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:   return 1;
    case WM_EVT_BEFORE_CLOSE: return status_close(wm);
    default:                  return 0;
    }
}
