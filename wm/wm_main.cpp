// wm/wm_main.cpp: the global window_manager record, wm_init with its profile keys and UI
// metrics, wm_deinit with the saved window size, the exit request and the main loop with
// its idle step. Devices: wm_device.cpp; queue, dispatch and timers: wm_event.cpp.
//
// One run of the engine main:
//   wm_init: profile -> device start (SDL, else windowless) -> ppi, scale, fonts -> metrics
//            -> colour theme -> ready
//   loop:    event_loop_step (dev_event_pump; one queued event dispatched)
//            wm_check_exit -> wm_idle: on a frame tick: memory-error message, due timers,
//                             the frame event; then dev_present; pointer-move compression
//   wm_deinit: free lists, unlock the screen, end the device, save the window size
//
// Threads: all of it runs on the main thread; `ready` and `state` are also read or written
// by other threads and the exit-signal handler (atomic bytes), the queue by send_event
// from any thread (events_mutex).
#include "wm/wm.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/kalmir_main.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "widgets/dialog.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_theme.h"
#include "wm/wm_window.h"

// The one record that the engine's functions take as wm; wm_init zeroes it up to the engine
// fields, so values set before wm_init in that range are lost.
window_manager wm_global;
uint8_t        sdl_initialized = 0;

// wm_init clears everything before the engine fields; ready and state are read and
// written by other threads and the signal handler, so they are cleared atomically.
constexpr size_t WM_CLEARED_END = offsetof(window_manager, mbox);
// Clearing runs in three spans: the bytes before ready with memset, ready and state with atomic
// stores, then from the byte after state up to mbox. For example, with ready at offset 100, state
// sits at 101 and the second memset starts at 102.
constexpr size_t WM_READY_AT    = offsetof(window_manager, ready);
constexpr size_t WM_AFTER_STATE = offsetof(window_manager, state) + 1;
static_assert(offsetof(window_manager, state) == WM_READY_AT + 1, "ready and state are adjacent");
static_assert(offsetof(window_manager, device_data) + sizeof(void*) == WM_CLEARED_END,
              "the engine fields follow device_data");

constexpr int MAX_FPS_LIMIT = 1000;  // above it the period would round to 0 ms and spin

// log_start takes entry i as the name of bit i of flags, so the order of the entries is the order
// of the bits; the trailing space separates the names within one log line.
static const char* const flag_names[] = {
    "SCALABLE ",      "NOBORDER ",      "FULLSCREEN ", "MAXIMIZED ", "TOUCHCONTROL ",
    "OPTIMIZE_MOVE_EVENTS ", "NOSCREENROTATE ", "LANDSCAPE_ONLY ", "PORTRAIT_ONLY ",
    "NOCURSOR ",      "VSYNC ",         "FRAMEBUFFER ", "NOWINDOW ",  "NOSYSBARS ",
};

// "Present" means the key exists with any value.
static bool key_present(const char* key) { return kprofile_get_int_value(key, -1, nullptr) != -1; }

// [SECTION] Profile

static uint32_t profile_flags(uint32_t flags) {
    // The rotation is in degrees and becomes a count of quarter turns: 270 gives 3 and 100 gives
    // 1. The mask drops any bits that would spill outside the angle field.
    int rotate = kprofile_get_int_value("rotate", 0, nullptr);
    if (rotate > 0) flags |= ((uint32_t)(rotate / 90) << WM_FLAGS_ANGLE_SHIFT) & WM_FLAGS_ANGLE_MASK;
    int zoom = kprofile_get_int_value("zoom", 0, nullptr);
    if (zoom > 0) flags |= ((uint32_t)zoom << WM_FLAGS_ZOOM_SHIFT) & WM_FLAGS_ZOOM_MASK;
    static const struct {
        const char* key;
        uint32_t    flag;
    } keys[] = {{"noborder", WM_FLAG_NOBORDER},   {"fullscreen", WM_FLAG_FULLSCREEN},
                {"maximized", WM_FLAG_MAXIMIZED}, {"nocursor", WM_FLAG_NOCURSOR},
                {"vsync", WM_FLAG_VSYNC},         {"nowin", WM_FLAG_NOWINDOW},
                {"nosysbars", WM_FLAG_NOSYSBARS}};
    // Each listed key can only add its flag. A flag the caller passed stays set even when the key
    // is missing.
    for (const auto& k : keys)
        if (key_present(k.key)) flags |= k.flag;
    // The framebuffer flag is added unless the key holds 0. Like the other keys, it never removes
    // a flag the caller already passed.
    if (kprofile_get_int_value("framebuffer", 1, nullptr) != 0) flags |= WM_FLAG_FRAMEBUFFER;
    // This flag is always set here, so wm_idle runs compress_moves unless something clears the
    // flag later.
    return flags | WM_FLAG_OPTIMIZE_MOVE_EVENTS;
}

// Values outside 0..WM_FONTS-1 fall back to the default: -3 gives def.
static uint8_t font_number(const char* key, int def) {
    int f = kprofile_get_int_value(key, def, nullptr);
    return (uint8_t)(f >= 0 && f < WM_FONTS ? f : def);
}

static void read_profile(window_manager* wm) {
    int ppi = kprofile_get_int_value("ppi", 0, nullptr);
    // A ppi of 0 lasts until wm_init, after the device has started, falls back to 110.
    wm->screen_ppi = ppi > 0 ? ppi : 0;  // 0 = ask the display
    int scale = kprofile_get_int_value("scale", 0, nullptr);
    int fscale = kprofile_get_int_value("fscale", 0, nullptr);
    // Both scales are in 1/256 units: 512 gives 2.0 and 384 gives 1.5. A value of 0 or less leaves
    // 0, which wm_init replaces with 1.0 after the device starts.
    wm->screen_scale = scale > 0 ? (float)scale / 256.0f : 0.0f;
    wm->font_scale = fscale > 0 ? (float)fscale / 256.0f : 0.0f;
    // hide_virt_kbd is read second, so it wins when both keys are present.
    if (key_present("show_virt_kbd")) wm->show_virt_kbd = 1;
    if (key_present("hide_virt_kbd")) wm->show_virt_kbd = 0;
    // Only 0 and 1 change the setting; any other value, or a missing key (-1), leaves the field as
    // it is.
    int zb = kprofile_get_int_value("zoombtns", -1, nullptr);
    if (zb == 1) wm->zoom_buttons = 1;
    if (zb == 0) wm->zoom_buttons = 0;
    int dc = kprofile_get_int_value("doubleclick", 200, nullptr);
    wm->doubleclick_time = dc < 0 ? 200 : dc;  // negative: the default
    wm->font_medium_mono = font_number("font_mm", 0);
    wm->font_big = font_number("font_b", 1);
    wm->font_small = font_number("font_s", 0);
    wm->default_font = wm->font_big;
    int fps = kprofile_get_int_value("maxfps", 60, nullptr);
    // The clamp maps 0 or less to 1 and 5000 to 1000.
    wm->max_fps = std::clamp(fps, 1, MAX_FPS_LIMIT);
}

// [SECTION] Devices

static int start_device(const char* title, int xsize, int ysize, window_manager* wm) {
    // SDL is tried first unless the caller or the profile asked for no window. If SDL fails to
    // start, NOWINDOW is set, so later code such as save_window_size sees a windowless run, and
    // the empty device is started instead.
    if (!(wm->flags & WM_FLAG_NOWINDOW)) {
        wm_device_use_sdl(wm);
        int n = wm->device.dev_start(title, xsize, ysize, wm);
        if (n == 0) return 0;
        klog_printf("Error in device_start() %d\n", n);
        wm->flags |= WM_FLAG_NOWINDOW;
    }
    wm_device_use_empty(wm);
    int n = wm->device.dev_start(title, xsize, ysize, wm);
    if (n != 0) klog_printf("Error in device_start() %d\n", n);
    // The result is 0 on success, otherwise the empty device's error code; an SDL error is only
    // logged.
    return n;
}

// [SECTION] Fonts and metrics

int calc_font_zoom(int ppi, int zoom, float scale, float font_scale) {
    int fixed = kprofile_get_int_value("fixedppi", 0, nullptr);
    if (zoom < 1) zoom = 1;
    float z = 1.0f;
    // Integer steps of 160 ppi, computed before converting to float. At ppi 320 and zoom 1: (320 +
    // 120) / 160 = 2. Below 200 effective ppi, or with fixedppi set, this step stays 1.
    if (fixed == 0 && ppi / zoom >= 200) z = (float)((ppi / zoom + 120) / 160);
    if (scale > 0) z *= scale;
    if (font_scale > 0) z *= font_scale;
    // Truncation, not rounding: 2 × 1.5 = 3.0 gives 3, and 0.5 is raised to the minimum of 1.
    int r = (int)z;
    return r < 1 ? 1 : r;
}

void wm_update_font_zoom(window_manager* wm) {
    int fixed = kprofile_get_int_value("fixedppi", 0, nullptr);
    // A fixedppi value turns ppi into a screen zoom: ppi 300 with fixedppi 100 gives 3. The result
    // is never below 1.
    if (fixed > 0) wm->screen_zoom = std::max(1, wm->screen_ppi / fixed);
    wm->font_zoom = calc_font_zoom(wm->screen_ppi, wm->screen_zoom, wm->screen_scale, wm->font_scale);
}

// Truncates toward zero; every metric below relies on it rather than on rounding.
static int trunc_int(float v) { return (int)v; }

static int calc_control_size(window_manager* wm) {
    int h1 = font_char_height(1, wm);
    // One control takes the height of font 1 plus 2, at least 18, or 0.245 inch at the current
    // scale, whichever is larger. At ppi 110, scale 1 and a 14-pixel font: max(18, 26) = 26.
    int m = h1 > 16 ? h1 + 2 : 18;
    return std::max(m, trunc_int(0.245f * (float)wm->screen_ppi * wm->screen_scale));
}

// A screen too small for the scale gets a smaller scale, at most twice.
static void check_scale(window_manager* wm) {
    // The short side must hold 6 controls. At ppi 400, scale 1 and a smallest side of 480: 6 × 98
    // = 588 is more than 480, so the scale becomes 480 / 6 / 98 ≈ 0.82. font_zoom is halved on
    // each pass, and after the second pass nothing is checked again.
    int smallest = std::min(wm->screen_xsize, wm->screen_ysize);
    for (int pass = 0; pass < 2; pass++) {
        if (smallest >= 6 * calc_control_size(wm)) return;
        klog_printf("WM: PPI or Scale are too big! Scale will be reduced.\n");
        wm->screen_scale = (float)smallest * 0.16666667f / (0.245f * (float)wm->screen_ppi);
        if (wm->font_zoom > 1) wm->font_zoom /= 2;
    }
}

static void calc_metrics(window_manager* wm) {
    float ppi = (float)wm->screen_ppi, scale = wm->screen_scale;
    int   h1 = font_char_height(1, wm);
    wm->control_size = calc_control_size(wm);
    // p is ppi in 1/256 units per 100 plus about one unit. At ppi 110, p = 281 + 250 = 531, so
    // ui_space = 531 >> 8 = 2 and ui_margin = 531 >> 9 = 1. The condition on ui_space holds from
    // ppi 3 up.
    int p = wm->screen_ppi * 256 / 100 + 250;
    wm->ui_space = wm->screen_ppi * 256 > 599 ? p >> 8 : 1;
    wm->ui_margin = p > 511 ? p >> 9 : 1;
    // A button is at least two controls wide or as wide as the sample text. Windows follow from
    // it: a 60-pixel button gives a normal window of 270 × 185 (270 × 11 / 16 truncated).
    wm->button_xsize = std::max(2 * wm->control_size, font_string_width("Button ||23", 1, wm));
    wm->normal_window_xsize = trunc_int((float)wm->button_xsize * 4.5f);
    wm->normal_window_ysize = wm->normal_window_xsize * 11 / 16;
    wm->large_window_xsize = trunc_int((float)wm->button_xsize * 7.0f);
    wm->large_window_ysize = wm->large_window_xsize * 11 / 16;
    int border = trunc_int(scale * 0.07f * ppi);
    // Touch control halves the border, and it never goes below 4 pixels.
    if (wm->control_type == 1) border /= 2;
    wm->decor_border = std::max(4, border);
    wm->decor_header = std::max(h1 + 2 * wm->ui_margin, trunc_int(ppi * scale * 0.175f));
    wm->small_button_size = std::max(font_string_width("#", 1, wm) + 2 * wm->ui_margin,
                                     trunc_int(scale * 0.8f * (float)wm->control_size));
    wm->button_ysize = std::max(2 * h1, trunc_int(ppi * scale * 0.265f));
    wm->item_button_ysize = std::max(2 * (font_char_height(wm->font_small, wm) + wm->ui_margin),
                                     trunc_int(ppi * scale * 0.2f));
    wm->slider_ysize = wm->item_button_ysize;
    wm->list_item_ysize = std::max(h1, trunc_int(ppi * scale * 0.14f));
    wm->text_ysize = std::max(h1 + 2 * wm->ui_margin, trunc_int(ppi * scale * 0.19f));
    // 0.00625 is 1/160, so these are 2 and 4 pixels at 160 ppi, rounded: ppi 320 at scale 1 gives
    // 4 and 8.
    wm->ppi_2px = std::max(2, trunc_int(ppi * scale * 2 * 0.00625f + 0.5f));
    wm->ppi_4px = std::max(4, trunc_int(ppi * scale * 4 * 0.00625f + 0.5f));
}

static void log_start(window_manager* wm) {
    const char* lang = klocale_get_lang();
    klog_printf("WM: %d x %d; PPI %d; lang %s\n", wm->screen_xsize, wm->screen_ysize,
                wm->screen_ppi, lang ? lang : "");
    if (wm->screen_angle) klog_printf("WM: screen_angle = %d\n", wm->screen_angle * 90);
    if (wm->screen_zoom > 1) klog_printf("WM: screen_zoom = %d\n", wm->screen_zoom);
    if (wm->screen_scale != 1.0f)
        klog_printf("WM: screen_scale = %d / 256\n", (int)(wm->screen_scale * 256));
    if (wm->font_scale != 1.0f)
        klog_printf("WM: screen_font_scale = %d / 256\n", (int)(wm->font_scale * 256));
    if (wm->font_zoom != 1) klog_printf("WM: font_zoom = %d\n", wm->font_zoom);
    // The angle and zoom fields are logged on their own lines above, so only the single flag bits
    // get names. strncat is bounded by the space left, so a long list is cut at 255 characters.
    uint32_t named = wm->flags & ~(WM_FLAGS_ANGLE_MASK | WM_FLAGS_ZOOM_MASK);
    if (!named) return;
    char line[256] = "WM: flags ";
    for (size_t i = 0; i < std::size(flag_names); i++)
        if (named & (1u << i)) strncat(line, flag_names[i], sizeof(line) - strlen(line) - 1);
    klog_printf("%s\n", line);
}

// [SECTION] Start and end

int wm_init(const char* title, int xsize, int ysize, uint32_t flags, window_manager* wm) {
    // ready and state stay zero throughout and are written atomically, because other threads and
    // the signal handler may read them while the record is cleared. Fields from mbox on are not
    // touched.
    memset((void*)wm, 0, WM_READY_AT);
    __atomic_store_n(&wm->ready, (uint8_t)0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&wm->state, (uint8_t)0, __ATOMIC_SEQ_CST);
    memset((char*)wm + WM_AFTER_STATE, 0, WM_CLEARED_END - WM_AFTER_STATE);
    wm->self = wm;
    wm->frame_event.type = WM_EVT_FRAME;
    kmutex_init(&wm->events_mutex, 0);
    wm->pointer_x = wm->pointer_y = -1;
    wm->status_timer = -1;
    wm->keymap = keymap_new(wm);
    wm->prefs_page_height = 200;

    // A windowname key in the profile replaces the caller's title.
    const char* name = kprofile_get_str_value("windowname", title, nullptr);
    wm->flags = profile_flags(flags);
    wm->screen_angle = (int)((wm->flags & WM_FLAGS_ANGLE_MASK) >> WM_FLAGS_ANGLE_SHIFT);
    wm->screen_zoom = (int)((wm->flags & WM_FLAGS_ZOOM_MASK) >> WM_FLAGS_ZOOM_SHIFT);
    // A zoom field of 0 means no zoom and is stored as 1, because later code divides by it.
    if (wm->screen_zoom == 0) wm->screen_zoom = 1;
    read_profile(wm);
    // The profile sizes at start are kept so that save_window_size can tell whether a size was
    // stored during the run.
    wm->profile_window_xsize = kprofile_get_int_value("width", 0, nullptr);
    wm->profile_window_ysize = kprofile_get_int_value("height", 0, nullptr);

    klog_printf("WM: initializing...\n");
    // On failure the keymap and mutex are undone and the result is 1, whatever the device code
    // was.
    if (start_device(name, xsize, ysize, wm) != 0) {
        keymap_remove(wm->keymap, wm);
        wm->keymap = nullptr;
        kmutex_destroy(&wm->events_mutex);
        return 1;
    }
    // The device may have set ppi. At 330 ppi with zoom 3, the effective ppi is 110.
    if (wm->screen_ppi == 0) wm->screen_ppi = 110;
    if (wm->screen_zoom > 1) wm->screen_ppi = std::max(1, wm->screen_ppi / wm->screen_zoom);
    if (wm->screen_scale == 0) wm->screen_scale = 1.0f;
    if (wm->font_scale == 0) wm->font_scale = 1.0f;
    if (wm->font_zoom == 0) wm->font_zoom = 1;
    if (key_present("touchcontrol")) wm->flags |= WM_FLAG_TOUCHCONTROL;
    // pencontrol is checked second, so it wins over touchcontrol.
    if (key_present("pencontrol")) wm->flags &= ~WM_FLAG_TOUCHCONTROL;
    wm->control_type = (wm->flags & WM_FLAG_TOUCHCONTROL) ? 1 : 0;
    wm->device.dev_vsync((wm->flags & WM_FLAG_VSYNC) ? 1 : 0, wm);
    log_start(wm);
    // log_start runs first, so the log shows the scale before any reduction. calc_metrics must
    // follow check_scale so that it uses the reduced scale and font_zoom.
    check_scale(wm);
    calc_metrics(wm);
    wm->builtin_theme = kprofile_get_int_value("builtin_theme", 3, nullptr);
    wm_load_color_theme(wm);
    klog_printf("WM: ready\n");
    // ready is set last, once every field is in place, for the threads that test it.
    __atomic_store_n(&wm->ready, (uint8_t)1, __ATOMIC_SEQ_CST);
    return 0;
}

// Saves the real window size and the maximized state when they differ from the profile. A
// size stored during the run (the preferences' window parameters) is the one for the next
// start: it stays.
static void save_window_size(window_manager* wm) {
    // Nothing is saved for fullscreen or windowless runs, or when the nosws key exists.
    if (wm->flags & (WM_FLAG_FULLSCREEN | WM_FLAG_NOWINDOW) || key_present("nosws")) return;
    bool changed = false;
    int  w = kprofile_get_int_value("width", 0, nullptr);
    int  h = kprofile_get_int_value("height", 0, nullptr);
    // Started with 800×600 in the profile and now reading 1024×768 means the size was chosen
    // during the run: it is kept, and the real window size is not written.
    bool chosen = w != wm->profile_window_xsize || h != wm->profile_window_ysize;
    if (!chosen && (w != wm->real_window_xsize || h != wm->real_window_ysize)) {
        kprofile_set_int_value("width", wm->real_window_xsize, nullptr);
        kprofile_set_int_value("height", wm->real_window_ysize, nullptr);
        changed = true;
    }
    bool maximized = (wm->flags & WM_FLAG_MAXIMIZED) != 0;
    // Being maximized is stored as the presence of the key, not as its value.
    if (key_present("maximized") != maximized) {
        if (maximized)
            kprofile_set_int_value("maximized", 1, nullptr);
        else
            kprofile_remove_key("maximized", nullptr);
        changed = true;
    }
    if (changed) kprofile_save(nullptr);
}

void wm_deinit(window_manager* wm) {
    // ready is cleared before any teardown, so other threads see the manager as not ready first.
    __atomic_store_n(&wm->ready, (uint8_t)0, __ATOMIC_SEQ_CST);
    // free_windows is a kmem block of pointers; its length comes from the block size.
    size_t n = kmem_get_size(wm->free_windows) / sizeof(wm_window*);
    for (size_t i = 0; i < n; i++) kmem_free(wm->free_windows[i]);
    kmem_free(wm->free_windows);
    wm->free_windows = nullptr;
    if (wm->screen_lock_count > 0) {
        klog_printf("WM: WARNING. Screen is still locked (%d)\n", wm->screen_lock_count);
        while (wm->screen_lock_count > 0) wm->device.dev_screen_unlock(nullptr, wm);
    }
    kmem_free(wm->screen_buffer);
    kmem_free(wm->fdialog_result);
    kmem_free(wm->fdialog_clip_path);
    kmem_free(wm->fdialog_clip_name);
    wm->screen_buffer = nullptr;
    wm->fdialog_result = wm->fdialog_clip_path = wm->fdialog_clip_name = nullptr;
    keymap_remove(wm->keymap, wm);
    wm->keymap = nullptr;
    wm->device.dev_end(wm);
    kmutex_destroy(&wm->events_mutex);
    // Runs after dev_end and reads only fields and the profile, which are still available.
    save_window_size(wm);
}

void wm_request_exit(window_manager* wm) {
    if (!wm) return;
    // The atomic OR sets the exit bit without losing other bits of state written at the same
    // moment.
    __atomic_fetch_or(&wm->state, WM_STATE_EXIT, __ATOMIC_SEQ_CST);
}

// [SECTION] Main loop

int event_loop_step(wm_event* event, window_manager* wm) {
    // The device is pumped even when exit is requested, so its events still reach the queue. The
    // result is 0 when nothing is dispatched, otherwise what dispatch_next_event returns.
    wm->device.dev_event_pump(wm);
    if (wm_exit_requested(wm) || wm_queue_empty(wm)) return 0;
    return dispatch_next_event(event, wm);
}

int wm_check_exit(window_manager* wm) {
    if (wm_exit_requested(wm)) return 1;
    wm_idle(wm);
    return 0;
}

static void show_memory_error(window_manager* wm) {
    // The size is read and cleared in one step, so each stored failure produces one dialog.
    uint64_t size = kmem_alloc_error_size.exchange(0);
    if (!size) return;
    char text[96];
    snprintf(text, sizeof(text), "Memory allocation error\nCan't allocate %zu bytes", (size_t)size);
    dialog_with_flags(nullptr, text, "Close", 0, wm);
}

// Drops pointer moves that newer moves supersede, between presses and releases; marks what
// it examined so the next pass stops there.
static void compress_moves(window_manager* wm) {
    kmutex_lock(&wm->events_mutex);
    int count = wm->events_count, read = wm->events_read;
    // The ring index masks with WM_EVENTS - 1, so WM_EVENTS must be a power of two. When the
    // newest event is already checked, no event has arrived since the last pass.
    if (count == 0 || (wm->events[(read + count - 1) & (WM_EVENTS - 1)].flags & WM_EVT_FLAG_CHECKED)) {
        kmutex_unlock(&wm->events_mutex);
        return;
    }
    bool     mark = !(wm->events[read].flags & WM_EVT_FLAG_CHECKED);
    bool     newer_move = false;
    uint32_t fingers = 0xFFFFFFFF;  // finger slots without a newer move
    // The walk goes from newest to oldest. Moves queued oldest to newest as A, B, down, C, D: D is
    // kept, C gets type 0, the press resets, B is kept and A gets type 0.
    for (int k = count - 1; k >= 0; k--) {
        wm_event* e = &wm->events[(read + k) & (WM_EVENTS - 1)];
        if (k < count - 1 && (e->flags & WM_EVT_FLAG_CHECKED)) break;
        switch (e->type) {
        case WM_EVT_MOUSE_DOWN:
        case WM_EVT_MOUSE_UP:
        case WM_EVT_TOUCH_BEGIN:
        case WM_EVT_TOUCH_END:
            newer_move = false;
            fingers = 0xFFFFFFFF;
            break;
        case WM_EVT_MOUSE_MOVE:
            if (newer_move) e->type = 0;
            newer_move = true;
            break;
        case WM_EVT_TOUCH_MOVE: {
            // Fingers are told apart by scancode modulo 32. The newest move of a finger clears its
            // bit, and older moves of the same finger are then dropped.
            uint32_t bit = 1u << (e->scancode & 31);
            if (!(fingers & bit)) e->type = 0;
            fingers &= ~bit;
            break;
        }
        default: break;
        }
        // Events marked here stop the walk of the next pass, which then looks only at newer ones.
        if (mark) e->flags |= WM_EVT_FLAG_CHECKED;
    }
    kmutex_unlock(&wm->events_mutex);
}

int wm_idle(window_manager* wm) {
    if (wm->draw_held) hold_drawing(false, wm);  // a loop turns: what it shows must be drawn
    // Frame work runs once per tick in this order: memory error, due timers, then the frame event.
    // A timer such as the status timer can close windows before the frame handler runs.
    if (wm->frame_tick) {
        show_memory_error(wm);
        wm_run_timers(wm);
        app_global_event_handler(&wm->frame_event, wm);
        wm->frame_tick = 0;
    }
    // Presenting happens on every idle call, not only on frame ticks.
    wm->device.dev_present(wm);
    if (wm->flags & WM_FLAG_OPTIMIZE_MOVE_EVENTS) compress_moves(wm);
    return 0;
}
