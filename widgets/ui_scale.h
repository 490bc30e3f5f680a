// widgets/ui_scale.h: the "Set UI scale" window: screen density (PPI), button scale and font
// scale, or all three automatic, with a live preview of an inch and a button at the chosen
// sizes. Stored in the profile ("ppi", "scale", "fscale") on OK; they take effect after a
// restart. Opened by the preferences (prefs_ui_scale_open) as a framed small dialog.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// The window's private record.
struct ui_scale_data {
    wm_window* win;
    wm_window* ok;
    wm_window* cancel;
    wm_window* auto_toggle;   // "Auto scale = ON / OFF"
    wm_window* ppi_slider;
    wm_window* scale_slider;
    wm_window* fscale_slider;
    int32_t    preview_y;     // top of the preview, below the sliders
    uint8_t    auto_scale;    // 1: "ppi", "scale" and "fscale" are left to the window manager
    int32_t    ppi;           // pixels per inch of the real screen
    int32_t    scale;         // button scale, 256 = 1.0
    int32_t    font_scale;    // font scale, 256 = 1.0
    uint8_t    changed;       // something was touched since the window opened
};

// The window handler (answers WM_EVT_GET_DATA_SIZE with sizeof(ui_scale_data)); it records
// itself in ui_scale_win and clears it when it closes.
int  ui_scale_handler(wm_event* event, window_manager* wm);
// Sliders and toggle from the record's values; clears changed.
void ui_scale_refresh(ui_scale_data* d, window_manager* wm);
// Actions (user data: the window's ui_scale_data).
int  ui_scale_auto_action(void* user_data, wm_window* win, window_manager* wm);
int  ui_scale_slider_action(void* user_data, wm_window* win, window_manager* wm);
int  ui_scale_ok_action(void* user_data, wm_window* win, window_manager* wm);
int  ui_scale_cancel_action(void* user_data, wm_window* win, window_manager* wm);
