// wm/wm_device_empty.cpp: the windowless device: a 128 x 128 framebuffer that is never
// shown, no input, and the same frame pacing as the SDL device. It runs when the profile
// asks for no window ("nowin") or when no window could be opened.
#include "base/kmem.h"
#include "base/ktime.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"

constexpr int EMPTY_SIZE = 128;

int empty_device_start(const char*, int, int, window_manager* wm) {
    wm->screen_xsize = wm->screen_ysize = EMPTY_SIZE;
    wm->real_window_xsize = wm->real_window_ysize = EMPTY_SIZE;
    if (wm->screen_ppi == 0) wm->screen_ppi = 110;
    wm_update_font_zoom(wm);
    wm->fb_xsize = wm->fb_ysize = EMPTY_SIZE;
    kmem_free(wm->framebuffer);
    wm->framebuffer = (uint32_t*)kmem_new(EMPTY_SIZE * EMPTY_SIZE * 4, "empty_device_start");
    if (!wm->framebuffer) return 1;
    kmem_zero(wm->framebuffer);
    wm->fb_start = 0;
    wm->fb_pixel_step = 1;
    wm->fb_line_step = EMPTY_SIZE;
    wm_frame_timing_start(wm);
    return 0;
}

void empty_device_end(window_manager* wm) {
    kmem_free(wm->framebuffer);
    wm->framebuffer = nullptr;
}

void empty_device_event_pump(window_manager* wm) {
    if (wm_queue_empty(wm) && !wm_exit_requested(wm)) {  // leaving: no frame to wait for
        int ms = wm_frame_wait_ms(wm);
        if (ms > 0) ktime_sleep(ms < 999 ? ms : 999);
    }
    wm_frame_tick_check(wm);
}

void empty_device_redraw_framebuffer(window_manager* wm) {
    if (wm->screen_changed && !wm_exit_requested(wm))
        wm->screen_changed = 0;
}
