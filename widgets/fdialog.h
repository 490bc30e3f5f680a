// widgets/fdialog.h: the engine's modal open-and-save file dialog: one folder listed through
// an extension mask, name and path fields, up/home/disk buttons, recent files and folders,
// the folders remembered per properties id, a small file manager and a caller's preview area.
// The window: fdialog.cpp; names, properties, recent lists and the listing: fdialog_files.cpp;
// the Edit menu's file operations: fdialog_edit.cpp.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "base/klist.h"
#include "wm/wm.h"

constexpr uint32_t FDIALOG_FLAG_MUST_EXIST = 0x1;  // OK only for a file that exists and is not empty
constexpr uint32_t FDIALOG_FLAG_FULLSCREEN = 0x2;  // the dialog fills the screen

constexpr int FDIALOG_DISKS        = 128;   // system disks with a remembered folder each
constexpr int FDIALOG_PROPS_TEXT   = 4095;  // bytes of a name or folder read from a properties file
constexpr int FDIALOG_RECENT_MAX   = 32;    // default of "frecent_fmax" and "frecent_dmax"

// Preview events (fdialog_preview_event::type).
enum : int32_t {
    FDIALOG_PREVIEW_OPEN  = 1,  // the area opened; a handler that finds it 0 tall gives it a height
    FDIALOG_PREVIEW_CLOSE = 2,  // the handler removes its widgets and sets the height to 0
    FDIALOG_PREVIEW_FILE  = 3,  // a file was selected while the area is open
};

// What the dialog tells a caller's preview handler.
struct fdialog_preview_event {
    int32_t     type;       // FDIALOG_PREVIEW_
    const char* path;       // the selected file (FILE only), valid during the call
    wm_window*  win;        // the preview area, to fill with the handler's own widgets
    void*       user_data;  // opt_fdialog_preview_data
    int32_t     state[3];   // the handler's own between events; 0 when the dialog opens, never
                            // written by the dialog
};

typedef int (*fdialog_preview_handler)(fdialog_preview_event* event, window_manager* wm);

// The dialog window's private record.
struct fdialog_data {
    wm_window* win;
    uint32_t   flags;                      // FDIALOG_FLAG_
    uint8_t    show_hidden;                // names beginning with "." are listed (profile "showhf")
    int32_t    recent_div_y_default;       // window pixels, set before the window is shown
    int32_t    recent_xsize_default;
    wm_window* recent_panel;
    wm_window* main_panel;
    wm_window* recent_div;                 // between recent files and folders; its width is the panel's
    wm_window* recent_files_list;
    wm_window* recent_dirs_list;
    wm_window* up_button;                  // ".."
    wm_window* home_button;
    wm_window* disk_buttons[FDIALOG_DISKS];  // null when the disks get no buttons
    wm_window* path_field;
    wm_window* name_field;
    wm_window* file_list;
    wm_window* ok_button;
    wm_window* cancel_button;
    wm_window* edit_button;
    wm_window* preview_button;             // null without a preview caption
    wm_window* wifi_button;
    wm_window* preview_win;
    wm_window* preview_resizer;
    klist_data recent_files;               // virtual paths, newest first
    klist_data recent_dirs;
    uint8_t    recent_to_size;             // the recent panel is shown and not yet sized
    uint8_t    recent_shown;
    const char*             preview_caption;   // the caller's, valid while the dialog runs
    fdialog_preview_handler preview_handler;
    void*                   preview_data;
    fdialog_preview_event   preview_event;
    uint8_t    preview_open;
    char*      mask;                       // owned copies, or null
    char*      props_path;
    char*      recent_files_path;
    char*      recent_dirs_path;
    char*      default_name;               // owned until the window is built
    char*      dirs[FDIALOG_DISKS];        // per disk: owned folder below its root, ending with "/", or null
    int32_t    lines[FDIALOG_DISKS];       // per disk: selected line of the file list, -1 none
    int32_t    disk;                       // current disk
    uint8_t    select_at_draw;             // the first drawing selects the remembered line
    uint8_t    entered_by_click;           // the last click on the file list entered a folder
};

// [SECTION] The dialog

// Shows the file dialog and waits (title; mask of lower-case extensions joined by "/", NULL for
// every file; properties id naming "2:/" + id and its recent lists; default name or NULL;
// FDIALOG_FLAG_ bits). Returns the chosen path in wm->fdialog_result (valid until the next file
// dialog), or NULL: cancelled, another file dialog is running, or an exit was requested (the
// dialog is closed before the call returns). A preview comes from opt_fdialog_preview_caption /
// _handler / _data, set by the caller just before.
const char* fdialog(const char* title, const char* mask, const char* props, const char* def_name,
                    uint32_t flags, window_manager* wm);
int         fdialog_handler(wm_event* event, window_manager* wm);
// Lists the current folder again and redraws the dialog.
void        fdialog_refresh(fdialog_data* d);
// "..": the parent of the current folder becomes current (the disk's top stays); relisted.
void        fdialog_go_up(fdialog_data* d);

// [SECTION] Names and files (fdialog_files.cpp)

// A new kmem string: the name when its extension (after the last ".", A-Z compared lower-cased)
// is one of the mask's, else name + "." + the mask's first extension; a copy for a NULL mask.
char* fdialog_fix_name(const char* name, const char* mask);
// The parts (null ones count as empty) joined into a new kmem string; null without memory.
char* fdialog_join(std::initializer_list<const char*> parts);
// A new kmem string: "2:/" + id + suffix.
char* fdialog_make_props_filename(const char* id, const char* suffix);
// Puts item on top of the list (moved there when it is already in it, else added and the list
// cut to max items) and writes the list to its file.
void  fdialog_add_recent(klist_data* list, const char* item, int max, const char* list_path);
// Takes a file (virtual or real path) off the recent files of the dialog with properties id
// props, as a caller does with a file that was chosen but did not open.
void  fdialog_forget_recent(const char* props, const char* path);
// Makes the folder of a path (virtual or real, ending with "/") the current folder of its disk,
// and that disk current. Nothing (logged) when no disk holds it.
void  fdialog_set_current_dir(fdialog_data* d, const char* path);
// A new kmem string: disk name + current folder + name (name may be NULL).
char* fdialog_make_path(const fdialog_data* d, const char* name);
// Reads the properties file into the disks' folders and lines; a missing or damaged file
// leaves what it cannot read as it was. 0 when the whole file was read.
int   fdialog_load_props(fdialog_data* d);
// Writes the current disk and every disk's folder and line, whole or not at all (a link at
// the file's name is replaced, the file it names never written); 0 on success.
int   fdialog_save_props(const fdialog_data* d);
// Lists the current folder into the file list (folders first, then by name), selecting the
// disk's remembered line.
void  fdialog_list_dir(fdialog_data* d);
// A file's size as the list shows it ("%s\t%dB", K, M or G) into buf.
void  fdialog_size_text(char* buf, int buf_size, const char* name, uint64_t size);
// True when something (a file, a folder, a link, even a dangling one) has that name.
bool  fdialog_path_exists(const char* path);
// A new kmem string: dir + name, with "_" put before the extension (or after a name without
// one) until no file of that name exists; null after 1000 names taken or without memory.
char* fdialog_free_name(const char* dir, const char* name);

// [SECTION] Edit menu (fdialog_edit.cpp)

// Runs Edit menu item 0..6 (delete, rename, cut, copy, paste, new folder, delete folder) on the
// name field's file or the current folder; -1 does nothing. The dialog may be gone afterwards.
void fdialog_edit(fdialog_data* d, int item);
// The Edit menu's items, "\n"-separated, in a new kmem string.
char* fdialog_edit_menu_text();
