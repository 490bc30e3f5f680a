// app/proj_props.h: the project properties window (name, tempo, time grids, base version,
// sync settings) and the WAV export progress window with its Cancel button. Code:
// proj_props.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct proj_props_data {
    wm_window*        win;
    wm_window*        main_win;
    struct brenix_main_data* main;
    wm_window*        name;       // text field "Project name"
    wm_window*        sliders[4]; // BPM, Speed, Time Grid, Time Grid2
    wm_window*        version;    // text field "Base Brenix version"
    wm_window*        close;
    wm_window*        sync;
    int32_t           ysize;      // window height computed at creation
};

struct export_wav_data {
    wm_window*               win;
    wm_window*               main_win;
    struct brenix_main_data* main;
    wm_window*               cancel;
};

// Opens (first use: creates) the project properties window.
void show_proj_props(wm_window* main_win);
int  proj_props_handler(wm_event* event, window_manager* wm);
// The base version typed as up to four dot-separated numbers: major << 24 | minor << 16 |
// third << 8 | fourth, each part taken modulo 256; below 1.7 gives 1.9.5.2.
uint32_t proj_props_parse_version(const char* text);

// The progress window "Exporting to WAV..." on the root window, shown and laid out; its
// pointer events reach it while the export runs. The framed window, or NULL.
wm_window* export_wav_open(wm_window* main_win);
// Removes it (NULL is ignored).
void export_wav_close(wm_window* win, window_manager* wm);
int  export_wav_handler(wm_event* event, window_manager* wm);
// The export's progress (0..256) with the progress window's data: the bar, then one step
// of the event loop so that Cancel works.
void export_wav_progress(void* data, int progress);
