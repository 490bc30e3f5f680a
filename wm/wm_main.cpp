// wm/wm_main.cpp: the global window_manager record, wm_init / wm_deinit, the exit
// request and the main-loop step. Until the device layer exists the program runs
// windowless: a loop turn only waits one frame period.
#include "wm/wm.h"

#include <cstddef>
#include <cstring>

#include "base/klog.h"
#include "base/kprofile.h"
#include "base/ktime.h"

window_manager wm_global;
uint8_t        sdl_initialized = 0;

// The engine fields start here; wm_init clears everything before them. ready and state
// are read and written by other threads and the signal handler: cleared atomically.
constexpr size_t WM_CLEARED_END = offsetof(window_manager, mbox);
constexpr size_t WM_READY_AT    = offsetof(window_manager, ready);
constexpr size_t WM_AFTER_STATE = offsetof(window_manager, state) + 1;
static_assert(offsetof(window_manager, state) == WM_READY_AT + 1, "ready and state are adjacent");

int wm_init(const char* title, int xsize, int ysize, uint32_t flags, window_manager* wm) {
    (void)title;
    (void)xsize;
    (void)ysize;
    memset((void*)wm, 0, WM_READY_AT);
    __atomic_store_n(&wm->ready, (uint8_t)0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&wm->state, (uint8_t)0, __ATOMIC_SEQ_CST);
    memset((char*)wm + WM_AFTER_STATE, 0, WM_CLEARED_END - WM_AFTER_STATE);
    wm->self = wm;
    wm->flags = flags;
    klog_printf("WM: initializing...\n");
    int fps = kprofile_get_int_value("maxfps", 60, nullptr);
    // Below 1 the period is undefined; above 1000 it would round to 0 and spin.
    if (fps < 1) fps = 1;
    if (fps > 1000) fps = 1000;
    wm->max_fps = fps;
    wm->frame_length = 1000 / fps;
    wm->frame_period = (uint32_t)(1000 / fps);
    wm->last_frame_time = ktime_get_ms();
    klog_printf("WM: ready\n");
    __atomic_store_n(&wm->ready, (uint8_t)1, __ATOMIC_SEQ_CST);
    return 0;
}

void wm_deinit(window_manager* wm) {
    __atomic_store_n(&wm->ready, (uint8_t)0, __ATOMIC_SEQ_CST);
}

void wm_request_exit(window_manager* wm) {
    if (!wm) return;
    __atomic_fetch_or(&wm->state, WM_STATE_EXIT, __ATOMIC_SEQ_CST);
}

int event_loop_step(wm_event* event, window_manager* wm) {
    (void)event;
    // Windowless and nothing queued: wait one frame, in pieces ktime_sleep accepts.
    for (int ms = wm->frame_length; ms > 0; ms -= 999) ktime_sleep(ms < 999 ? ms : 999);
    return 0;
}

int wm_check_exit(window_manager* wm) {
    return (__atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) & WM_STATE_EXIT) ? 1 : 0;
}
