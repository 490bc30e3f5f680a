// widgets/prefs.h: the preferences window: the sections registered at run time (names and
// page handlers in window_manager's tables), the list of them, the page of the chosen one,
// the Close button and the restart question; the openers of the engine's other preference
// windows. The engine's pages: prefs_ui.h (Interface), prefs_audio.h (Audio).
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Sections the tables hold: the last of their WM_PREFS_SECTIONS entries is the null after the last name.
constexpr int PREFS_SECTIONS_MAX = WM_PREFS_SECTIONS - 1;

// The preferences window's private record.
struct prefs_data {
    wm_window* win;
    wm_window* close_button;
    wm_window* sections;     // the "Sections" list
    int32_t    list_xsize;   // pixels: the widest section name
    int32_t    current;      // section whose page is shown
    wm_window* page;         // the "Section" page window, or null without sections
};

// Empties the section tables (count 0, the name table all null).
void prefs_clear_sections(window_manager* wm);
// Appends count sections (names are kept as pointers; handlers make their pages). Sections
// beyond the 31 the tables hold, and null names, are refused with a log line. 0 when all
// were added, -1 when any was refused.
int  prefs_add_sections(const char* const* names, const wm_handler* handlers, int count, window_manager* wm);
// Appends the engine's pages "Interface" and "Audio".
void prefs_add_engine_sections(window_manager* wm);

// Opens the preferences window over the root (host: the pages' owner, inherited by them);
// nothing while one is open. The restart request starts cleared.
void prefs_open(wm_window* host, window_manager* wm);
// Open-once openers of the colour theme, UI scale and shortcut windows.
void prefs_color_theme_open(window_manager* wm);
void prefs_ui_scale_open(window_manager* wm);
void prefs_shortcuts_open(window_manager* wm);

// The window's handler, and the action handler of its "Sections" list (user data: prefs_data).
int prefs_handler(wm_event* event, window_manager* wm);
int prefs_sections_action(void* user_data, wm_window* win, window_manager* wm);
// A page's answer to the events it does not use itself: Escape closes the preferences (a
// press on the page gave it the focus); pointer presses, moves and touches stop at the page;
// 0 for the rest.
int prefs_page_default(wm_event* event, window_manager* wm);
