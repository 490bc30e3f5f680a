// app/proj_cmds.h: the commands that move whole projects in and out of the main window:
// save and save as (overwrite question, backup copy), load by name (every loader of the
// application goes through it), load, import, merge, the starting template, new project and
// the "Export/import" menu. Code: proj_cmds.cpp; the session files: brenix_stack.h.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "base/kfs_safe.h"

struct wm_window;
struct brenix_engine;

// Saves the project to path with the pattern editor's cursor; 0, or non-zero on failure
// (-1 when the check fails). Silent while the program is leaving; otherwise "Saving..." and
// a "Can't save" message on failure. A link at path is followed (the user's projects) or,
// with KFS_SAFE_REPLACE_LINK, replaced (the program's own files: session, BACKUP.brenix).
int save_proj_with_ui_info(const char* path, wm_window* main_win, kfs_safe_link link = KFS_SAFE_FOLLOW_LINK);
// Loads path (or the open handle f) into the main window's engine with the load flags; 0,
// else the loader's error (-1 for no path and no handle). A failure is shown as "Can't load"
// (or, in a batch run, written to standard error and the log). A full load of a project file
// makes path the project path; a MIDI, XM or MOD song leaves none, so Save asks for a name.
int load_proj_with_name(const char* path, kfs_fd f, uint32_t load_flags, wm_window* main_win);

// "Save project" (save_as 0) and "Save project as" (1).
void save_proj(int save_as, wm_window* main_win);
// "Load project" (import 0) or "Import project" (1) through the file dialog.
void load_proj(wm_window* main_win, int import);
// "Merge project": modules, patterns or both of a file, undone in one step.
void merge_proj(wm_window* main_win);
// The "template" of the profile, else the built-in starting project; no project path.
void load_proj_template(wm_window* main_win);
// "New project": the starting template or an empty project.
void new_proj(wm_window* main_win);
// The "Export/import" menu: import, WAV export, MIDI export, the Wi-Fi file server.
void export_project(wm_window* main_win);

// The backup name of a project path: cut at the last "." of the file's own name (none:
// the whole path), then ".BACKUP.brenix"; a stem too long for the name limit is shortened
// at a character's start. A new kmem text, or NULL.
char* proj_backup_name(const char* path);

// The file name "Save project as" proposes from the project name: the name without the blanks
// at its start and end (an XM or MOD title comes padded to its field), the project name itself
// untouched. A new kmem text, or NULL when no name or only blanks remain: then the dialog
// proposes as for a project without a name.
char* proj_file_name_proposal(const char* name);

// The built-in starting project (proj_template_data.cpp).
extern const uint8_t  proj_template_data[];
extern const uint32_t proj_template_size;
