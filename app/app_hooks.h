// app/app_hooks.h: the application's identity and its hooks into the engine main (declared
// in base/kalmir_main.h), the process-wide flags of the runs, the held-pointer mask of the
// application sound record, the console progress of the "-o" render and the event loop
// that runs while an export's worker renders the engine. Code: app_hooks.cpp.
#pragma once
#include <cstdint>

#include "base/kalmir_main.h"

#define BRENIX_NAME    "Brenix"
#define BRENIX_VERSION "1.0"

struct window_manager;
struct brenix_engine;

// Set by the preference "Clear all settings" with the restart; consumed by the next app_init.
extern bool clear_settings_on_restart;
// Removes the profile files and the ".brenix_" and ".kalmir_" files of "2:/"; keep_session
// spares the session stack and clipboard files there ("Clear settings" removes settings only).
void app_remove_settings(bool keep_session);
// The percentage app_progress_callback printed last.
extern int  last_progress_percent;
// Cleared by the first brenix_did_finish_launching of the process: one banner per process.
extern bool version_banner_pending;

// Set by the first app_init of the process: later runs (restarts) keep their session and
// leave the command line's file and options alone.
extern bool app_command_line_done;

// What the current run is.
struct app_run_state {
    uint8_t first_run;       // the first run of the process (later ones are restarts)
    uint8_t batch;           // "-o" with a file: no dialog, no session file, exit when done
    uint8_t export_aborted;  // a quit request or exit signal stopped the running export
};
extern app_run_state app_run;

// The held-pointer mask: cleared by the main window's creation, read by the autosave.
void     app_clear_held_pointers(window_manager* wm);
uint32_t app_held_pointers(window_manager* wm);

// Progress 0..256 of the command-line export: "%d%%       \r" once per percentage on the
// standard output, then one step of the event loop.
void app_progress_callback(window_manager* wm, int progress);

// Around brenix_export_to_wav of any caller: while it runs, the event-loop steps of its
// progress callbacks (app_export_step) deliver no input, frame step or session save, and a
// quit request or exit signal sets the engine's export-abort flag. app_export_end: true
// when the export was aborted so.
void app_export_begin(brenix_engine* e);
bool app_export_end();
bool app_export_running();
void app_export_step(window_manager* wm);
// A window (the progress window with its Cancel button) whose pointer events are delivered
// while the export runs; NULL: none.
void app_export_set_window(struct wm_window* win);

// A failure of a batch run: "brenix: what: detail" on standard error and in the log, and
// exit status 1.
void app_batch_error(const char* what, const char* detail, window_manager* wm);
// A file that did not load, with its reason, an id of the text table (BRENIX_TEXT_LOAD_REASONS
// + a BRENIX_REASON_ code, or one of the command line's own): in a batch run one line on
// standard error, "Can't load", the path and the reason, with exit status 1; else the error
// dialog with the file's name and the reason. Both speak the interface language and show the
// name escaped (text_escape_line) and whole; the log gets the same line in English.
void app_load_error(const char* path, uint32_t reason, window_manager* wm);

// Registers the 113 actions of the "main" keymap section with their default keys and the
// user's bindings from the profile (app_shortcuts.cpp).
void app_register_shortcuts(window_manager* wm);
