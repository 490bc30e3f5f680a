// app/proj_cmds.h: loading a project into the main window by name and saving it with the
// interface's cursor; the session file of the window stack's level 0 that keeps the work
// across runs; the start of a run. Code: proj_cmds.cpp.
#pragma once
#include <cstdint>

#include "base/kfs.h"

struct wm_window;
struct brenix_engine;

// Saves the project to path with the pattern editor's cursor; 0, or non-zero on failure
// (-1 when the check fails). Silent while the program is leaving; otherwise "Saving..." and
// a "Can't save" message on failure.
int save_proj_with_ui_info(const char* path, wm_window* main_win);
// Loads path (or the open handle f) into the main window's engine with the load flags; 0,
// else the loader's error (-1 for no path and no handle). A failure is shown as "Can't load"
// (or, in a batch run, written to standard error and the log).
int load_proj_with_name(const char* path, kfs_fd f, uint32_t load_flags, wm_window* main_win);

// A new kmem text with the session file name of the stack level, or NULL.
char* brenix_stack_get_name(wm_window* main_win, int level);
// Saves the project as the file of the current stack level and opens the inner engine's
// project (a MetaModule's) in the main window one level up. 0, or non-zero when it stays at
// the level it was.
int   brenix_stack_push(brenix_engine* inner, wm_window* main_win);
// The Back button: the edited project goes back into the MetaModule marked for it and the
// outer project of the level below reopens. Nothing at level 0.
void  brenix_stack_pop(wm_window* main_win);
// The exit save of the session: only when something changed; a failed save deletes the file.
void  brenix_stack_try_save_last_session(wm_window* main_win);
// Run once per start after the main window exists: the previous session (asked about on
// the first run of the process, restored silently after a restart), the version banner.
void  brenix_did_finish_launching(wm_window* main_win);
