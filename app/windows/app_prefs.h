// app/windows/app_prefs.h: the application's five sections of the preferences window (Main, Modules,
// Timeline, Recording, MIDI) around the engine's own, the spectrum-analyser dialog, the
// starting-template chooser and the settings reset. Every control stores its profile key at
// once; the MIDI page also applies its settings to the running song engine. Code:
// app_prefs.cpp (pages, captions, choices), app_prefs_midi.cpp (MIDI page).
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

// Controls of the pages, in the order of their windows in app_prefs_page.
enum app_prefs_control : int32_t {
    // Main
    PREFS_SET_TEMPLATE, PREFS_RESET_TEMPLATE, PREFS_SESSION_RESTORE, PREFS_AUTOSAVE, PREFS_BACKUP,
    PREFS_CLEAR, PREFS_LOG,
    // Modules
    PREFS_SCOPES, PREFS_LEVELS, PREFS_VISUALIZER, PREFS_SPECTRUM, PREFS_MGRID,
    // Timeline
    PREFS_SHOW_TIMELINE, PREFS_LINENUM_OFFSET, PREFS_LINENUM_HEX, PREFS_TGRID,
    // Recording
    PREFS_METRONOME, PREFS_FIT_PATTERN, PREFS_NOTE_Q, PREFS_CTL_Q,
    // MIDI
    PREFS_NO_VEL, PREFS_OCT_OFF, PREFS_PREVIEW_CH, PREFS_SYNC, PREFS_ADDITIONAL,
    PREFS_CONTROLS
};

constexpr int PREFS_MIDI_KBDS = 4;

// The private record of every page window; a page uses its own controls, the others stay NULL.
struct app_prefs_page {
    wm_window*        win;
    wm_window*        host;                      // the main window the preferences were opened for
    brenix_main_data* md;                        // NULL (logged) when the host is not the main window
    wm_window*        controls[PREFS_CONTROLS];  // by app_prefs_control
    wm_window*        kbd[PREFS_MIDI_KBDS];      // MIDI page: "MIDI controller 1".."4"
};

// Opens the preferences window for the main window: Main, Modules, Timeline, Interface,
// Audio, Recording, MIDI.
void app_prefs_open(wm_window* host);

int prefs_main_handler(wm_event* event, window_manager* wm);
int prefs_modules_handler(wm_event* event, window_manager* wm);
int prefs_timeline_handler(wm_event* event, window_manager* wm);
int prefs_recording_handler(wm_event* event, window_manager* wm);
int prefs_midi_handler(wm_event* event, window_manager* wm);

// Re-read the page's keys into captions, current menu items and toggle colours.
void prefs_main_refresh(app_prefs_page* p);
void prefs_modules_refresh(app_prefs_page* p);
void prefs_timeline_refresh(app_prefs_page* p);
void prefs_recording_refresh(app_prefs_page* p);
void prefs_midi_refresh(app_prefs_page* p);

// Action handlers (user data: the page's app_prefs_page).
int prefs_modules_spectrum_handler(void* user_data, wm_window* win, window_manager* wm);
int prefs_main_set_template_handler(void* user_data, wm_window* win, window_manager* wm);
// One of the four MIDI controller selectors changed: profile keys, then the engine's
// "Keyboard1".."4" port reopened on the chosen device. 0, or -1 for another window.
int prefs_midi_port_changed(void* user_data, wm_window* win, window_manager* wm);

// The starting template the chooser found: stored when the file is not empty (0), else the
// "not found" message and -1.
int prefs_main_store_template(const char* path, window_manager* wm);

// Shared by the page files: toggle colours, profile helpers, the control row layout.
uint32_t prefs_toggle_color(bool on, const window_manager* wm);
void     prefs_refresh_and_draw(app_prefs_page* p);
// Captions, marks and colours of the MIDI page's controls.
void     prefs_midi_refresh_controls(app_prefs_page* p);
// The MIDI page's controls below its selectors, from y0; the rows they take.
int      prefs_midi_build_controls(app_prefs_page* p, int y0, window_manager* wm);
// A page's events: data size, creation (host checked with the handler's name who), and the
// pointer and touch events it swallows.
int      prefs_page_event(wm_event* event, window_manager* wm, const char* who,
                          int (*create)(wm_window*, app_prefs_page*, window_manager*));
