// wm/wm.h: the window_manager record (the one global record of the user-interface side),
// the event record, and the start, stop and main-loop calls the engine main uses.
// The window-manager layer completes the record and the loop; wm/wm_main.cpp holds them.
#pragma once
#include <cstdint>

struct kmbox;
struct kalmir_sound;

constexpr uint8_t WM_STATE_RESTART = 0x04;  // restart the program after the main loop
constexpr uint8_t WM_STATE_EXIT    = 0x08;  // leave every event loop

// Event types (wm_event.type).
enum : uint16_t {
    WM_EVT_GET_DATA_SIZE = 1,   // the handler answers its private data size
    WM_EVT_AFTER_CREATE  = 2,
    WM_EVT_BEFORE_CLOSE  = 3,
    WM_EVT_DRAW          = 7,
    WM_EVT_MOUSE_DOWN    = 11,
    WM_EVT_MOUSE_UP      = 12,
    WM_EVT_MOUSE_MOVE    = 13,
};

// One event, copied by value into the queue and out of it.
struct wm_event {
    uint16_t    type;      // event code; 0 = dropped event
    uint16_t    flags;     // modifier keys and marks
    uint32_t    time;      // ktime_ticks when queued
    int16_t     x;         // pointer position in screen pixels
    int16_t     y;
    uint16_t    key;       // key code, button bits or a value of the sender
    uint16_t    scancode;  // device scancode or finger slot
    uint16_t    pressure;  // 1024 = full pressure
    void*       window;    // target window (wm_window* once the window tree exists); null = dispatcher decides
};

// Fields in the order of the full record; the window-manager layer adds the ones between
// `sound` and `max_fps` (queue, windows, timers, screen, theme, metrics, drawing state).
struct window_manager {
    window_manager* self;              // the record itself (set by wm_init)
    uint8_t         ready;             // 1 from the end of wm_init until wm_deinit begins
    uint8_t         state;             // WM_STATE_ bits; also written by the signal handler
    uint32_t        flags;             // WM flags from the application and the profile
    void*           sound;             // the application's kalmir_sound record; set and freed by it

    int32_t         max_fps;           // frames per second of the frame tick (profile "maxfps", 1..1000)
    uint8_t         frame_tick;        // set by the pump when a frame period has passed
    int32_t         frame_length;      // 1000 / max_fps ms: how long the idle pump sleeps
    uint32_t        frame_period;      // 1000 / max_fps ms: the frame tick period
    uint32_t        last_frame_time;   // ms time of the last frame tick

    // Engine fields: filled by the engine main and kept across restarts (wm_init leaves them).
    kmbox*          mbox;              // this run's mailbox
    int32_t         argc;              // process arguments
    char**          argv;
    uint32_t        app_id;            // value of "-id"
    int32_t         exit_code;         // process exit status after a normal run
    // Written by the sound stream (sound/kalmir_sound.cpp); sound_silent_frames by the audio thread.
    kalmir_sound*   sound_stream;        // the first kalmir_sound started with this record; NULL when none
    int32_t         sound_rate;          // its sample rate at init, Hz
    uint32_t        sound_silent_frames; // frames it rendered in a row with no slot sounding (atomic)
};

// The one record of the process; main and the exit-signal handler use it.
extern window_manager wm_global;

// Set when the SDL library was started (window device or SDL audio); the global deinit
// ends SDL and clears it.
extern uint8_t sdl_initialized;

// Fills the record up to the engine fields (they stay): title, default device
// window size xsize x ysize, the application's WM flags. Returns 0, or 1 when no device
// could be started.
int wm_init(const char* title, int xsize, int ysize, uint32_t flags, window_manager* wm);
// Ends the window manager; the application removed its windows before.
void wm_deinit(window_manager* wm);
// Sets WM_STATE_EXIT; a null record is ignored. Async-signal-safe (one atomic byte).
void wm_request_exit(window_manager* wm);
// One turn of the device pump and dispatch into the caller's event buffer; the
// dispatcher's result, else 0.
int event_loop_step(wm_event* event, window_manager* wm);
// 1 when WM_STATE_EXIT is set; otherwise runs the idle step and returns 0.
int wm_check_exit(window_manager* wm);
