// widgets/color_theme_window.h: the "Select a color theme" window: a grid of the built-in
// themes' swatches and twelve RGB sliders for a custom theme of four colours. The choice is
// stored in the profile ("builtin_theme", "theme", "c_0".."c_3") and shown after a restart,
// which the window offers itself. Opened by the preferences (prefs_color_theme_open) as a
// framed large dialog. The themes themselves: color_theme.h.
#pragma once
#include <cstdint>

#include "wm/wm.h"

constexpr int COLOR_THEME_GRID_PLACES = 24;  // themes offered in the grid (6 x 4)

// Theme numbers of the grid, row by row (theme 13 is not offered).
extern const int builtin_theme_order[COLOR_THEME_GRID_PLACES];

// The window's private record.
struct color_theme_data {
    wm_window* win;
    int32_t    columns;         // of the grid: 6
    int32_t    rows;            // 4
    int32_t    theme_at_open;   // builtin_theme when the window opened; Cancel goes back to it
    wm_window* sliders[12];     // colour k's red, green and blue at 3k, 3k + 1, 3k + 2
    uint8_t    custom;          // the sliders hold custom colours (not the theme's)
    uint8_t    edited;          // the custom colours were touched or left
    wm_window* ok;
    wm_window* cancel;
};

// The window handler (answers WM_EVT_GET_DATA_SIZE with sizeof(color_theme_data)); it
// records itself in color_theme_win and clears it when it closes.
int  color_theme_handler(wm_event* event, window_manager* wm);
// The sliders from the current built-in theme, or, with custom set, from the profile's
// "c_0".."c_3" where present.
void color_theme_load_sliders(color_theme_data* d, window_manager* wm);
// The four slider colours into "c_0".."c_3" as "#rrggbb" (the profile is not saved).
void color_theme_store_custom(color_theme_data* d, window_manager* wm);
// Actions (user data: the window's color_theme_data). OK stores the choice, closes the
// window and, when the theme changed, asks for the restart (Yes: exit, restart and
// color_theme_reopen); Cancel closes it with the theme of the opening.
int  color_theme_slider_action(void* user_data, wm_window* win, window_manager* wm);
int  color_theme_ok_action(void* user_data, wm_window* win, window_manager* wm);
int  color_theme_cancel_action(void* user_data, wm_window* win, window_manager* wm);
