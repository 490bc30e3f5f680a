// modules/sampler/sampler_window.h: the Sampler's window ("Sampler GUI", its panel in the
// module windows) and its private record, which the recording (sampler_record.cpp) shares.
// Code: sampler_window.cpp.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "base/kthread.h"

struct wm_event;
struct wm_window;
struct window_manager;
struct msynth_net;
struct sampler_data;

// Private data of "Sampler GUI".
struct sampler_window_data {
    sampler_data* sampler;            // the Sampler's data, null until the module handler sets it
    int32_t       module;             // module number, -1 until set
    msynth_net*   net;                // the window's host data
    int32_t       notes_timer;        // active-notes timer id, -1 = none
    uint8_t       notes_were_active;  // voices played at the previous timer call
    // Recording (sampler_record.cpp)
    int32_t       rec_timer;          // 333 ms timer id, -1 = none
    int32_t       rec_count;          // timer calls since the start (blinking)
    kfs_fd        rec_file;           // the temporary file, 0 = none
    kthread       rec_thread;         // the writer
    uint8_t       rec_stop;           // 1 tells the writer to save what is left and end (atomic)
    char          rec_time_text[32];  // running time "m:s"
    char          rec_path[256];      // the temporary file's name, unique per recording
    uint32_t      rec_lost_reported;  // dropped frames the writer has logged
    // Windows
    wm_window*    window;
    wm_window*    options_button;
    wm_window*    load_button;
    wm_window*    record_button;
    wm_window*    edit_button;
    wm_window*    editor;             // decorator of "Multisample instrument", or null
    int32_t       needed_ysize;       // height the panel needs
};

// The window's handler.
int sampler_window_handler(wm_event* evt, window_manager* wm);
