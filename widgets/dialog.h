// widgets/dialog.h: message dialogs: a decorated window with a wrapped text (blinking when it
// begins with "!"), optional item widgets (dialog_item.h) and a row of buttons; run modally in
// a nested copy of the event loop (dialog, dialog_with_flags) or shown without waiting
// (dialog_open). The error dialog (edialog) and the overwrite question (dialog_overwrite).
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct dialog_item;

// dialog_open flag: do nothing when a window with this very name pointer exists.
constexpr int DIALOG_FLAG_SINGLE = 0x1;

struct dialog_data {
    wm_window*   win;
    const char*  text;             // the caller's text, past a leading "!"
    char**       button_names;     // owned; null for an empty segment
    wm_window**  buttons;
    int32_t      buttons_count;
    dialog_item* items;            // the caller's array
    uint8_t      items_built;
    int32_t      blink_timer;      // -1 when the text does not blink
    uint32_t     blink_start;      // ms
    uint32_t     color;            // the window's colour at creation
    wm_window*   focus_item;       // the item widget that gets the focus, or null
};

// The decorator window of a new dialog, or null (DIALOG_FLAG_SINGLE and the name exists).
// Items come from opt_dialog_items. The caller who wants the result sets an action handler
// on the dialog window (the decorator's first child).
wm_window* dialog_open(const char* name, const char* text, const char* buttons, int flags,
                       window_manager* wm);
// Opens the dialog and waits: the pressed button's index, or -1 when it could not open or
// closed without a button (Escape, close, exit request).
int  dialog_with_flags(const char* name, const char* text, const char* buttons, int flags,
                       window_manager* wm);
int  dialog(const char* name, const char* text, const char* buttons, window_manager* wm);
void dialog_reinit_items(wm_window* decorator, bool set_focus);
// The error dialog with the log's tail and "Save log"; "Error: " text detail goes to the log.
void edialog(const char* text, const char* detail, window_manager* wm);
// The same with log_line (no line end) written to the log instead, when not NULL: the log
// keeps English where the dialog speaks the user's language.
void edialog_logged(const char* text, const char* detail, const char* log_line, window_manager* wm);
// "Overwrite <name>?": 0 overwrite, 1 do not, -1 closed.
int  dialog_overwrite(const char* path, window_manager* wm);

// The nested event loop of every modal window (dialogs, popup menus, the file dialog, the
// on-screen keyboard): device pump, one queued event, idle step; runs while win is still the
// window it was (is_same_window), shown, *done (when given) is 0 and no exit is requested.
// Counts modal_depth while it runs.
void dialog_modal_loop(wm_window* win, const uint8_t* done, window_manager* wm);

int  dialog_handler(wm_event* event, window_manager* wm);
int  dialog_button_handler(void* user_data, wm_window* win, window_manager* wm);
void dialog_blink_timer(void* user_data, wm_timer* timer, window_manager* wm);
