// modules/sampler/sampler_window.h: the Sampler's window ("Sampler GUI", its panel in the
// module windows) and its private record, which the recording (sampler_record.cpp) shares.
// Code: sampler_window.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/kfs.h"
#include "base/kthread.h"

struct wm_event;
struct wm_timer;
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

// Private data of the content window of "Multisample instrument".
struct sampler_editor_layout_data {
    wm_window*    window;
    sampler_data* sampler;
    int32_t       module;
    msynth_net*   net;
    int32_t       page;  // 0 "Samples", 1 "Envelopes"
    wm_window*    close_button;
    wm_window*    divider;
    int32_t       divider_value[2];
    wm_window*    sample_left;
    wm_window*    sample_right;
    wm_window*    env_left;
    wm_window*    env_right;
};

struct fdialog_preview_event;

// The window handlers of "Sampler GUI" and of the editor's content window.
int sampler_window_handler(wm_event* evt, window_manager* wm);
int sampler_editor_layout_handler(wm_event* evt, window_manager* wm);
// Gives the window, its editor and the editor's panels the Sampler they show (the module
// handler calls it once the window exists).
void sampler_window_bind(wm_window* win, sampler_data* sampler, int module, msynth_net* net);

// The panel's line "Base note(s): " and a two-character name per sample ("C5", "c5" for C
// sharp, "??" outside 0..119).
void sampler_window_base_notes(const sampler_window_data* w, char* out, size_t size);

// The slot selected in the sample editor's left panel, or -1 without an editor.
int  sampler_window_selected_slot(const sampler_window_data* w);

int  sampler_load_handler(void* user_data, wm_window* win, window_manager* wm);
int  sampler_edit_button_handler(void* user_data, wm_window* win, window_manager* wm);
int  sampler_editor_close_handler(void* user_data, wm_window* win, window_manager* wm);
int  sampler_editor_divider_handler(void* user_data, wm_window* win, window_manager* wm);
void sampler_editor_update_divider_range(window_manager* wm, sampler_editor_layout_data* layout);
void sampler_active_notes_timer(void* user_data, wm_timer* timer, window_manager* wm);
// The file dialog's preview of the Sampler's load dialogs (user data: the main window): edit
// mode off and the "Preview piano" at the open, a temporary Sampler that each file is loaded
// into and that the piano plays, removed at the close. 0; 1 without the main window's engine.
int  sample_preview_handler(fdialog_preview_event* evt, window_manager* wm);
