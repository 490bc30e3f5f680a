// widgets/prefs_ui.h: the "Interface" page of the preferences window: option buttons over the
// interface keys of the profile (window size, frame rate, rotation, control type, zoom
// buttons, double click, text keyboard, language, fonts, recent and hidden files) and the
// openers of the UI scale, colour theme and shortcut windows. The window: prefs.h.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// The page's buttons, in the order of their windows in prefs_ui_data.
enum prefs_ui_button : int32_t {
    PREFS_UI_WINDOW,        // "Window parameters": the size and fullscreen dialog
    PREFS_UI_MAX_FPS,       // menu
    PREFS_UI_ROTATION,      // menu
    PREFS_UI_CONTROL,       // menu: control type
    PREFS_UI_ZOOM,          // menu: zoom buttons
    PREFS_UI_DOUBLE_CLICK,  // menu
    PREFS_UI_THEME,         // opens the colour theme window
    PREFS_UI_FONTS,         // the fonts dialog
    PREFS_UI_SCALE,         // opens the UI scale window
    PREFS_UI_KEYBOARD,      // menu: text keyboard
    PREFS_UI_SHORTCUTS,     // opens the shortcuts editor
    PREFS_UI_LANGUAGE,      // menu
    PREFS_UI_NO_RECENT,     // toggle "nofrecent"
    PREFS_UI_SHOW_HIDDEN,   // toggle "showhf"
    PREFS_UI_BUTTONS
};

// The page's private record.
struct prefs_ui_data {
    wm_window* win;
    wm_window* buttons[PREFS_UI_BUTTONS];  // by prefs_ui_button
};

// The frame rates of the "Max FPS" menu after "Auto".
constexpr int PREFS_UI_RATES[] = {5, 8, 10, 15, 20, 25, 30, 40, 50, 60, 120};

// The page's window handler (page protocol of the preferences window).
int  prefs_ui_handler(wm_event* event, window_manager* wm);
// Re-reads the profile into the captions, current menu items and toggle colours; every
// option's action calls it and redraws the page. Other windows are ignored.
void prefs_ui_refresh(wm_window* page);
// Action handlers of the "Window parameters" and "Fonts" buttons (user data: the page's
// prefs_ui_data): item dialogs whose OK stores what changed and asks for a restart.
int  prefs_ui_window_params_action(void* user_data, wm_window* win, window_manager* wm);
int  prefs_ui_fonts_handler(void* user_data, wm_window* win, window_manager* wm);
