// app/brenix_stack.h: the window stack of session files: level 0 keeps the work between
// runs (autosave, exit save, restore at start), level n the outer project while a project
// nested in a MetaModule is edited in the main window. Code: brenix_stack.cpp.
#pragma once
#include <cstdint>

struct wm_window;
struct brenix_engine;

// Whose the session files on disk are (brenix_main_data::session_hold).
enum brenix_session_hold : uint8_t {
    BRENIX_SESSION_OWN = 0,  // this run's: session saves write them
    BRENIX_SESSION_ASKING,   // the restore question is open: nothing writes them
    BRENIX_SESSION_HELD,     // the question ended unanswered: the previous run's, set aside
                             // (under "_kept" names) before this run's first session save
};

// A new kmem text with the session file name of the stack level, or NULL.
char* brenix_stack_get_name(wm_window* main_win, int level);
// The stack pointer from the files on disk: the highest n such that levels 0..n all exist
// (at most BRENIX_STACK_LEVELS - 1); the saved paths are cleared.
void  brenix_stack_init(wm_window* main_win);
// Deletes the files of levels 0 to the stack pointer; the pointer becomes 0.
void  brenix_stack_clear(wm_window* main_win);
// The Back button is shown while the stack pointer is 1 or more.
void  brenix_stack_reinit_ui(wm_window* main_win);
// Saves the main window's project as the current level and opens the project of inner (a
// MetaModule's engine) one level deeper. 0, or non-zero with the outer project still open.
int   brenix_stack_push(brenix_engine* inner, wm_window* main_win);
// The Back button: saves the nested project, reopens the outer one and loads the nested
// one into the MetaModule marked MSYNTH_FLAG_STACK_EDIT. 0, or non-zero (told to the user).
int   brenix_stack_pop(wm_window* main_win);
// The exit save of the session: only when something changed; a failed save keeps the
// file that was there. Nothing is written while the restore question is open, and a previous
// session it left unanswered is set aside before anything is written (see brenix_session_hold).
void  brenix_stack_try_save_last_session(wm_window* main_win);
// Run once per start after the main window exists: the previous session (Yes restores it,
// No deletes its files, no answer keeps them for the next start), the starting template, the
// first-start instruction and the version banner.
void  brenix_did_finish_launching(wm_window* main_win);

struct brenix_main_data;
struct wm_timer;
struct window_manager;
// The autosave: a timer with the "autosave" period (minutes; 0 = none) started by the main
// window. It saves the current level when the project changed; a held pointer, a recording
// or a running export delays it by 10 seconds; a failed save is retried next period.
void brenix_autosave_start(brenix_main_data* d, window_manager* wm);
void brenix_autosave_timer(void* user_data, wm_timer* timer, window_manager* wm);
