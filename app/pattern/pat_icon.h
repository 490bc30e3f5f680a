// app/pattern/pat_icon.h: the pattern icon view ("Icon": the current pattern's 16 x 16 icon in its
// colours; a click opens the editor) and the icon editor ("Pattern icon": a grid painted
// with the left and right buttons, red, green and blue sliders for the foreground or the
// background colour, "Clear", "Close"). Strokes, clears and colour drags are one undo
// action each. Code: pat_icon.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

constexpr int PAT_ICON_BYTES = 32;  // 16 rows of 16 bits

// Private data of an icon view.
struct icon_view_data {
    wm_window*        window;
    wm_window*        host;     // the main window
    brenix_main_data* main;
    uint8_t           pressed;  // a press started inside the view
};

// Private data of the editor's inner window "Icon editor (inner)".
struct icon_editor_data {
    wm_window*        window;
    wm_window*        host;              // the main window
    brenix_main_data* main;
    int32_t           edit_fg;           // 1: the sliders edit the foreground colour
    int32_t           buttons;           // pointer buttons held over the grid
    int32_t           grid_x;            // drawn grid, window pixels
    int32_t           grid_y;
    int32_t           grid_size;         // 16 * cell
    wm_window*        red;
    wm_window*        green;
    wm_window*        blue;
    wm_window*        bg_button;
    wm_window*        fg_button;
    wm_window*        clear_button;
    wm_window*        close_button;
    uint8_t           stroke;            // the current stroke changed the icon
    uint16_t          saved_icon[16];    // the icon when the stroke began
    uint8_t           saved_colours[6];  // fg R, G, B, bg R, G, B when a slider drag began
};

// Grid geometry of an inner window w x h (spacing: the window manager's): cell 0 = none.
struct icon_grid {
    int d, cell, size, x, y;
    bool dots;  // d >= 64: cells one pixel smaller with a dot at each corner
};
icon_grid icon_grid_geometry(int w, int h, int spacing);

int  icon_handler(wm_event* event, window_manager* wm);
int  icon_editor_handler2(wm_event* event, window_manager* wm);
int  icon_editor_handler(wm_event* event, window_manager* wm);
// Opens (the first time: creates) the icon editor for the main window.
void icon_editor_open(wm_window* main_win);
// The open editor edits the foreground (1) or background (0) and relabels its buttons.
void icon_editor_set_color_button(int edit_fg, wm_window* main_win);
int  icon_editor_clear_handler(void* user_data, wm_window* win, window_manager* wm);
int  icon_editor_fg_handler(void* user_data, wm_window* win, window_manager* wm);
int  icon_editor_bg_handler(void* user_data, wm_window* win, window_manager* wm);
int  icon_editor_close_handler(void* user_data, wm_window* win, window_manager* wm);
int  icon_editor_slider_begin(void* user_data, wm_window* win, int value, scrollbar_data* sd);
int  icon_editor_slider_change(void* user_data, wm_window* win, window_manager* wm);
int  icon_editor_slider_end(void* user_data, wm_window* win, int value, scrollbar_data* sd);
