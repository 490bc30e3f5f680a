// wm/wm.h: the window_manager record (the one global record of the user-interface side)
// and the records it holds inline (event, timer, device table, vertex, scaled image), the
// codes every window handler answers, and the start, stop and main-loop calls.
// The loop: wm_main.cpp; devices: wm_device.cpp, wm_device_empty.cpp, wm_framebuffer.cpp;
// queue, dispatch, focus and timers: wm_event.cpp; windows: wm_window.cpp; layout programs
// and visible regions: wm_layout.cpp.
//
// Other subsystems read some fields under names of their own; the record keeps one name
// per thing, and the comment of such a field gives the other name in parentheses.
#pragma once
#include <cstdint>

#include "base/kthread.h"

struct kmbox;
struct kalmir_sound;
struct window_manager;
struct wm_window;
struct wm_keymap;
struct wm_image;
struct dialog_item;
struct scrollbar_data;
struct fdialog_preview_event;

// [SECTION] Codes

constexpr uint8_t WM_STATE_RESTART = 0x04;  // restart the program after the main loop
constexpr uint8_t WM_STATE_EXIT    = 0x08;  // leave every event loop

// WM flags (`flags`); bits 15-16 hold the screen angle, bits 17-19 the screen zoom.
enum : uint32_t {
    WM_FLAG_SCALABLE             = 0x0001,  // the device window is resizable
    WM_FLAG_NOBORDER             = 0x0002,
    WM_FLAG_FULLSCREEN           = 0x0004,
    WM_FLAG_MAXIMIZED            = 0x0008,  // refreshed from the device window when it closes
    WM_FLAG_TOUCHCONTROL         = 0x0010,
    WM_FLAG_OPTIMIZE_MOVE_EVENTS = 0x0020,
    WM_FLAG_NOSCREENROTATE       = 0x0040,
    WM_FLAG_LANDSCAPE_ONLY       = 0x0080,
    WM_FLAG_PORTRAIT_ONLY        = 0x0100,
    WM_FLAG_NOCURSOR             = 0x0200,
    WM_FLAG_VSYNC                = 0x0400,
    WM_FLAG_FRAMEBUFFER          = 0x0800,  // the device draws into `framebuffer`
    WM_FLAG_NOWINDOW             = 0x1000,  // the windowless device runs
    WM_FLAG_NOSYSBARS            = 0x2000,
};
constexpr int      WM_FLAGS_ANGLE_SHIFT = 15;
constexpr uint32_t WM_FLAGS_ANGLE_MASK  = 0x18000;
constexpr int      WM_FLAGS_ZOOM_SHIFT  = 17;
constexpr uint32_t WM_FLAGS_ZOOM_MASK   = 0xE0000;

// Event types.
enum : uint16_t {
    WM_EVT_GET_DATA_SIZE  = 1,
    WM_EVT_AFTER_CREATE   = 2,
    WM_EVT_BEFORE_CLOSE   = 3,
    WM_EVT_BEFORE_SHOW    = 4,
    WM_EVT_BEFORE_LAYOUT  = 5,
    WM_EVT_AFTER_LAYOUT   = 6,
    WM_EVT_DRAW           = 7,
    WM_EVT_FRAME          = 8,
    WM_EVT_FOCUS          = 9,
    WM_EVT_UNFOCUS        = 10,
    WM_EVT_MOUSE_DOWN     = 11,  // also a wheel turn (key 8 or 16)
    WM_EVT_MOUSE_UP       = 12,
    WM_EVT_MOUSE_MOVE     = 13,
    WM_EVT_TOUCH_BEGIN    = 14,  // a further finger; the first finger arrives as mouse events
    WM_EVT_TOUCH_END      = 15,
    WM_EVT_TOUCH_MOVE     = 16,
    WM_EVT_KEY_DOWN       = 17,
    WM_EVT_KEY_UP         = 18,
    WM_EVT_SCREEN_RESIZE  = 19,
    WM_EVT_SAVE_SESSION   = 23,
    WM_EVT_CLOSE_REQUEST  = 24,
    WM_EVT_QUIT           = 27,
    WM_EVT_SHOW_CHAR      = 28,
    WM_EVT_RESET_BUTTONS  = 30,
};

// Event flags: modifier keys, then marks.
enum : uint16_t {
    WM_EVT_FLAG_SHIFT       = 0x01,
    WM_EVT_FLAG_CTRL        = 0x02,
    WM_EVT_FLAG_ALT         = 0x04,
    WM_EVT_FLAG_MODE        = 0x08,
    WM_EVT_FLAG_CMD         = 0x10,
    WM_EVT_FLAG_DOUBLECLICK = 0x20,
    WM_EVT_FLAG_CHECKED     = 0x80,  // examined by the pointer-move compression
};

// Pointer buttons (`key` of pointer events).
enum : uint16_t {
    MOUSE_BUTTON_LEFT       = 1,
    MOUSE_BUTTON_MIDDLE     = 2,
    MOUSE_BUTTON_RIGHT      = 4,
    MOUSE_BUTTON_SCROLLUP   = 8,
    MOUSE_BUTTON_SCROLLDOWN = 16,
};

// Key codes: characters 32..126 are themselves (letters lower case).
enum : uint16_t {
    KEY_BACKSPACE = 8,
    KEY_TAB       = 9,
    KEY_ENTER     = 13,
    KEY_ESCAPE    = 27,
    KEY_SPACE     = 32,
    KEY_F1        = 128,  // F1..F12 = 128..139
    KEY_F12       = 139,
    KEY_UP        = 140,
    KEY_DOWN      = 141,
    KEY_LEFT      = 142,
    KEY_RIGHT     = 143,
    KEY_INSERT    = 144,
    KEY_DELETE    = 145,
    KEY_HOME      = 146,
    KEY_END       = 147,
    KEY_PAGEUP    = 148,
    KEY_PAGEDOWN  = 149,
    KEY_CAPS      = 150,
    KEY_MIDI_NOTE = 151,  // MIDI messages as keys: number in x, channel in y
    KEY_MIDI_CTL  = 152,
    KEY_MIDI_NRPN = 153,
    KEY_MIDI_RPN  = 154,
    KEY_MIDI_PROG = 155,
    KEY_SHIFT     = 156,
    KEY_CTRL      = 157,
    KEY_ALT       = 158,
    KEY_MENU      = 159,
    KEY_CMD       = 160,
    KEY_FN        = 161,
};

constexpr int WM_EVENTS         = 128;  // queue ring size (a power of two)
constexpr int WM_PENDING_EVENTS = 32;   // pointer and finger events before they enter the queue
constexpr int WM_FINGERS        = 10;
constexpr int WM_TIMERS         = 16;

// [SECTION] Records held inline

// One event, copied by value into the queue and out of it.
struct wm_event {
    uint16_t   type;      // WM_EVT_ code; 0 = dropped event, skipped by the dispatcher
    uint16_t   flags;     // WM_EVT_FLAG_ bits
    uint32_t   time;      // ktime_ticks when queued (0 for simple events)
    int16_t    x;         // pointer position in screen pixels
    int16_t    y;
    uint16_t   key;       // key code, button bits or a value of the sender
    uint16_t   scancode;  // device scancode or finger slot 1..9
    uint16_t   pressure;  // 1024 = full pressure
    wm_window* window;    // target window; null = the dispatcher decides
};

// A window's handler: 1 handled, 0 pass on; WM_EVT_GET_DATA_SIZE answers the data size.
typedef int (*wm_handler)(wm_event* event, window_manager* wm);
// Called by widgets when their value or state is acted on; the result is ignored.
typedef int (*wm_action_handler)(void* user_data, wm_window* win, window_manager* wm);

struct wm_timer;
typedef void (*wm_timer_handler)(void* user_data, wm_timer* timer, window_manager* wm);

// One of the 16 timer slots; the used ones are packed at the start.
struct wm_timer {
    wm_timer_handler callback;   // null = free slot
    void*            user_data;
    int32_t          deadline;   // ms of ktime_get_ms, compared by signed difference
    int32_t          period;     // ms; the callback may change it for its next run
    int32_t          id;         // 1..0x0FFFFFFF
};

// The ten device functions through which the window manager reaches the screen.
struct wm_device_table {
    void (*dev_event_pump)(window_manager* wm);
    int  (*dev_start)(const char* title, int xsize, int ysize, window_manager* wm);  // 0 = started
    void (*dev_end)(window_manager* wm);
    void (*dev_draw_line)(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
    void (*dev_draw_frect)(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
    void (*dev_draw_image)(int x, int y, int xsize, int ysize, int src_x, int src_y,
                           wm_image* img, window_manager* wm);
    void (*dev_screen_lock)(wm_window* win, window_manager* wm);
    void (*dev_screen_unlock)(wm_window* win, window_manager* wm);
    void (*dev_vsync)(int on, window_manager* wm);
    void (*dev_present)(window_manager* wm);
};

// A polygon corner in window coordinates.
struct wm_vertex {
    int16_t  x;
    int16_t  y;
    uint32_t color;    // 0x00RRGGBB
    uint8_t  opacity;  // 0..255
};

struct wm_polygon {
    int32_t    count;
    wm_vertex* vertices;
};

// A part of an image with its size on the screen (icons of widgets and editors).
struct wm_image_scaled {
    wm_image* img;
    int32_t   src_x;       // source rectangle in 1/2048 pixel
    int32_t   src_y;
    int32_t   src_xsize;
    int32_t   src_ysize;
    int32_t   dest_xsize;  // screen pixels
    int32_t   dest_ysize;
};

// Begin, end and option handlers of the next scrollbar (result ignored).
typedef int (*scrollbar_callback)(void* user_data, wm_window* win, int value, scrollbar_data* data);
struct scrollbar_handlers {
    scrollbar_callback begin;
    scrollbar_callback end;
    scrollbar_callback opt;
    void*              begin_data;
    void*              end_data;
    void*              opt_data;
};

constexpr int WM_PREFS_SECTIONS   = 32;
constexpr int WM_FDIALOG_RESULT   = 2048;  // bytes of the file dialog's result path
constexpr int WM_POLYGON_VERTICES = 8;

// [SECTION] The record

struct window_manager {
    window_manager* self;                 // the record itself (set by wm_init)
    uint8_t         ready;                // 1 from the end of wm_init until wm_deinit begins (atomic)
    uint8_t         state;                // WM_STATE_ bits; also written by the signal handler (atomic)
    uint32_t        flags;                // WM_FLAG_ bits, angle in bits 15-16, zoom in 17-19
    kalmir_sound*   sound;                // the application's sound stream; set and freed by it

    // Event queue (wm_event.cpp).
    int32_t  events_count;                // queued events, 0..128
    int32_t  events_read;                 // ring index of the oldest one
    wm_event events[WM_EVENTS];
    uint32_t events_dropped;              // events a full queue refused since the last report
    kmutex   events_mutex;                // guards the four fields above
    wm_event frame_event;                 // WM_EVT_FRAME, handed to the global handler per frame tick
    wm_event scratch_event;               // the last event handed directly to one handler (create,
                                          // close, show, draw); each hand-off uses an event of its own
    wm_event pending_events[WM_PENDING_EVENTS];  // pointer and finger events not yet queued
    uint32_t pending_count;
    uint64_t finger_ids[WM_FINGERS];      // finger held in each slot; slot 0 acts as the mouse
    uint8_t  finger_down[WM_FINGERS];

    wm_keymap*  keymap;                   // shortcuts (keymap_new / keymap_remove)
    wm_window** free_windows;             // removed window records kept for reuse (kmem array)
    uint32_t    window_id_counter;
    wm_window*  root;                     // the first window created (widgets: root_win)
    int32_t     controller_register;      // the one register of the layout programs (wm_layout.cpp)

    wm_timer timers[WM_TIMERS];
    int32_t  timers_count;
    int32_t  timer_id_counter;

    // Screen as the windows see it.
    int32_t  screen_xsize;                // device window / zoom, swapped for angles 1 and 3
    int32_t  screen_ysize;
    int32_t  screen_angle;                // 0..3 quarter turns (copy of flags bits 15-16)
    int32_t  screen_zoom;                 // 1.. device pixels per screen pixel
    int32_t  screen_ppi;
    float    screen_scale;                // UI scale, 1.0 = normal (widgets: ui_scale)
    float    font_scale;                  // extra font scale (widgets: ui_font_scale)
    int32_t  screen_lock_count;           // depth of nested device screen locks
    uint8_t  screen_locked;               // 1 while the depth is above 0
    uint32_t screen_changed;              // drawing operations since the last present

    char*      status_text;               // the status message shown (kmem copy)
    wm_window* status_window;
    int32_t    status_timer;              // id of its closing timer, -1 = none
    int32_t    builtin_theme;             // profile "builtin_theme", default 3

    // Colour theme, 0x00RRGGBB (wm_theme.cpp).
    uint32_t color0;                      // the extreme colour ("c_0")
    uint32_t color1;                      // window background ("c_1")
    uint32_t color2;                      // accent ("c_2")
    uint32_t color3;                      // text ("c_3")
    uint8_t  dark_theme;                  // 1 when color3 is at least as bright as color0
    int32_t  color1_darkness;             // mean of 255 - channel of color1
    uint32_t yellow;                      // (widgets: color_yellow)
    uint32_t green;                       // (widgets: color_green)
    uint32_t red;                         // (widgets: color_red)
    uint32_t blue;
    uint32_t header_color;                // (widgets: color_header)
    uint32_t alt_color;                   // (widgets: color_alt)
    uint32_t dialog_color;                // (widgets: color_dlg)
    uint32_t decor_color;
    uint32_t decor_border_color;
    uint32_t button_color;                // (widgets: color_btn)
    uint32_t menu_color;                  // (widgets: color_menu)
    uint32_t selection_color;             // (widgets: color_sel)
    uint32_t text_background;             // (widgets: color_txtback)
    uint32_t list_background;             // (widgets: color_lstback)
    uint32_t scroll_color;                // (widgets: color_scroll)
    uint32_t scroll_background;

    int32_t  control_type;                // 1 when driven by fingers
    int32_t  doubleclick_time;            // ms, profile "doubleclick" (widgets: doubleclick_ms)
    uint8_t  show_virt_kbd;               // a tap on a text field opens the on-screen keyboard (widgets: virt_kbd_enabled)
    uint8_t  zoom_buttons;                // profile "zoombtns"
    int32_t  max_fps;                     // frame ticks per second, 1..1000 (profile "maxfps")
    uint8_t  frame_tick;                  // set by the pump when a frame period has passed

    // UI metrics in screen pixels, computed by wm_init.
    int32_t normal_window_xsize;          // (widgets: small_dialog_xsize)
    int32_t normal_window_ysize;          // (widgets: small_dialog_ysize)
    int32_t large_window_xsize;           // (widgets: large_dialog_xsize)
    int32_t large_window_ysize;           // (widgets: large_dialog_ysize)
    int32_t decor_border;                 // (widgets: decor_border_size)
    int32_t decor_header;
    int32_t control_size;                 // (widgets: scrollbar_size)
    int32_t small_button_size;            // (widgets: small_button_xsize)
    int32_t button_xsize;
    int32_t button_ysize;
    int32_t item_button_ysize;            // two-line button (widgets: popup_button_ysize)
    int32_t slider_ysize;                 // expanded scrollbar (widgets: controller_ysize)
    int32_t ui_space;                     // about ppi / 100 (widgets: element_space)
    int32_t ui_margin;                    // about ppi / 200 (widgets: thin_space)
    int32_t list_item_ysize;
    int32_t text_ysize;
    int32_t ppi_2px;                      // 2 pixels at 160 ppi (widgets: mark_thickness)
    int32_t ppi_4px;                      // 4 pixels at 160 ppi (widgets: mark_length)

    // Drawing state (window drawing code).
    uint32_t*  screen_buffer;             // screen_xsize x screen_ysize scratch pixels
    wm_window* wbd_window;                // window being drawn, null outside wbd_lock..wbd_unlock
    uint8_t    wbd_skip;                  // 1: every drawing operation returns at once
    uint32_t   draw_color;                // colour of text
    int32_t    text_scale;                // 256 = 1.0
    uint8_t    draw_opacity;              // 0 nothing, 255 store, else blend
    uint32_t   polygon_mode;              // 1 flat colour, 2 flat opacity
    wm_vertex  polygon_lists[2][WM_POLYGON_VERTICES];
    uint8_t    draw_held;                 // 1 while the windows wait to be drawn whole once (start)

    int32_t font_zoom;                    // integer magnification of the bitmap fonts, >= 1
    uint8_t default_font;                 // font of new windows (= font_big)
    uint8_t font_medium_mono;             // profile "font_mm", default 0
    uint8_t font_big;                     // profile "font_b", default 1
    uint8_t font_small;                   // profile "font_s", default 0

    int32_t    pointer_x;                 // last pointer position, -1 before the first
    int32_t    pointer_y;
    wm_window* focus_window;              // (widgets: focus_win)
    wm_window* prev_focus_window;         // (widgets: prev_focus_win)
    uint16_t   focus_window_id;
    uint16_t   prev_focus_window_id;
    wm_window* captured_window;           // gets every pointer event until the release
    wm_window* fallback_window;           // gets what no other handler took; set by the application

    // Widget layer: one-shot creation options (zero between widget creations) and the
    // fields it keeps across windows. wm_deinit frees the three file-dialog texts.
    int32_t         opt_divider_min;
    int32_t         opt_divider_max;
    uint8_t         opt_misc_flags;
    int32_t         opt_text_mode;
    int32_t         opt_text_min;
    int32_t         opt_text_max;
    uint8_t         opt_text_flags;
    void            (*opt_button_end_handler)(void* user_data, wm_window* win);
    void*           opt_button_end_handler_data;
    int32_t         opt_button_flags;
    wm_image_scaled opt_button_images[2];      // normal and pressed
    uint8_t         opt_scrollbar_flags;
    scrollbar_handlers opt_scrollbar_handlers;
    dialog_item*    opt_dialog_items;
    const char*     opt_dialog_buttons;
    const char*     opt_dialog_text;
    const char*     opt_fdialog_preview_caption;
    int             (*opt_fdialog_preview_handler)(fdialog_preview_event* event, window_manager* wm);
    void*           opt_fdialog_preview_data;
    const char*     opt_fdialog_props;
    const char*     opt_fdialog_mask;
    const char*     opt_fdialog_name;
    int32_t         opt_fdialog_flags;
    uint8_t         opt_list_flags;
    const char*     opt_popup_text;            // items of the next popup menu
    uint8_t*        opt_popup_done;            // the popup's caller's done flag
    int32_t*        opt_popup_result;          // the popup's caller's result
    uint8_t         fdialog_busy;              // one file dialog at a time
    char*           fdialog_result;            // 2048-byte result path, made on first use (kmem)
    char*           fdialog_clip_path;         // file clipboard (kmem)
    char*           fdialog_clip_name;         // (kmem)
    uint8_t         fdialog_clip_cut;
    const char*     prefs_section_names[WM_PREFS_SECTIONS];
    wm_handler      prefs_section_handlers[WM_PREFS_SECTIONS];
    int32_t         prefs_section_count;
    int32_t         prefs_page_height;         // 200 after wm_init
    uint8_t         prefs_restart_request;
    wm_window*      prefs_win;                 // open-once windows, null when closed
    wm_window*      color_theme_win;
    wm_window*      ui_scale_win;
    wm_window*      shortcuts_win;
    wm_window*      virt_kbd_win;
    int32_t         desktop_xsize;             // set by the desktop window
    int32_t         desktop_ysize;
    int32_t         modal_depth;               // modal dialogs running

    // Device.
    uint32_t*       framebuffer;          // fb_xsize x fb_ysize pixels 0x00RRGGBB (kmem)
    int32_t         fb_pixel_step;        // index step of one screen pixel right
    int32_t         fb_line_step;         // index step of one screen pixel down
    int32_t         fb_start;             // index of screen pixel (0, 0)
    int32_t         fb_xsize;             // device pixels, unrotated
    int32_t         fb_ysize;
    int32_t         real_window_xsize;    // the device window in device pixels
    int32_t         real_window_ysize;
    int32_t         profile_window_xsize; // "width", "height" as wm_init read them (0 = absent):
    int32_t         profile_window_ysize; // other values stored during the run are kept at its end
    wm_device_table device;
    int32_t         key_modifiers;        // held modifier keys as WM_EVT_FLAG_ bits
    int32_t         frame_length;         // 1000 / max_fps ms: the longest idle sleep
    uint32_t        frame_period;         // 1000 / max_fps ms: the frame tick period
    uint32_t        last_frame_time;      // ms of the last frame tick
    void*           device_data;          // private record of the SDL device

    // Engine fields: filled by the engine main and kept across restarts (wm_init leaves them).
    kmbox*          mbox;                 // this run's mailbox
    int32_t         argc;                 // process arguments
    char**          argv;
    uint32_t        app_id;               // value of "-id"
    int32_t         exit_code;            // process exit status after a normal run
    uint8_t         color_theme_reopen;   // the colour theme window asked for the restart: the
                                          // application opens it again in the next run
    // Written by the sound stream (sound/kalmir_sound.cpp); sound_silent_frames by the audio thread.
    kalmir_sound*   sound_stream;         // the first kalmir_sound started with this record; NULL when none
    int32_t         sound_rate;           // its sample rate at init, Hz
    uint32_t        sound_silent_frames;  // frames it rendered in a row with no slot sounding (atomic)
};

// The one record of the process; main and the exit-signal handler use it.
extern window_manager wm_global;

// Set when the SDL library was started (window device or SDL audio); the global deinit
// ends SDL and clears it.
extern uint8_t sdl_initialized;

// [SECTION] Start, stop and the main loop (wm_main.cpp)

// Fills the record up to the engine fields (they stay): title, default device window size
// xsize x ysize, the application's WM flags. Returns 0, or 1 when no device could start.
int  wm_init(const char* title, int xsize, int ysize, uint32_t flags, window_manager* wm);
// Ends the window manager and saves the window size; the application removed its windows before.
void wm_deinit(window_manager* wm);
// Sets WM_STATE_EXIT; a null record is ignored. Async-signal-safe (one atomic byte).
void wm_request_exit(window_manager* wm);
// True once WM_STATE_EXIT is set (read atomically: the signal handler may set it).
inline bool wm_exit_requested(const window_manager* wm) {
    return (__atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) & WM_STATE_EXIT) != 0;
}
// One turn: the device pump, then one queued event into the caller's buffer, dispatched.
// The dispatcher's result, else 0.
int  event_loop_step(wm_event* event, window_manager* wm);
// 1 when WM_STATE_EXIT is set; otherwise runs the idle step and returns 0.
int  wm_check_exit(window_manager* wm);
// The idle step: on a frame tick the memory-error message, due timers and the frame event;
// then the present and the pointer-move compression. Always 0.
int  wm_idle(window_manager* wm);
// Integer font zoom (at least 1) for ppi, screen zoom, UI scale and font scale; reads "fixedppi".
int  calc_font_zoom(int ppi, int zoom, float scale, float font_scale);
// font_zoom from the record's ppi, zoom and scales; with "fixedppi" first sets screen_zoom.
void wm_update_font_zoom(window_manager* wm);
// True once `now` reached `then` on the wrapping 32-bit millisecond clock.
inline bool wm_time_reached(uint32_t now, uint32_t then) { return (int32_t)(now - then) >= 0; }
