// app/tbar.h: two small controls of the main window: the floating toolbar (undo, redo, cut,
// copy, paste, duplicate) for touch screens, and the master volume window in the top bar.
// Code: tbar.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct tbar_data {
    wm_window*               win;
    wm_window*               main_win;
    struct brenix_main_data* main;
    int32_t                  xsize;       // toolbar width: the end of the last button + G
    wm_window*               buttons[6];  // undo, redo, cut, copy, paste, duplicate
};

struct volume_data {
    wm_window*               win;
    wm_window*               main_win;
    struct brenix_main_data* main;
    uint8_t                  first_draw;
    uint8_t                  expanded;     // the drag spans the whole top bar
    uint8_t                  dragging;
    int32_t                  start_volume;
    int32_t                  press_x;      // screen pixels
    int32_t                  cur_x;        // screen pixels
    int32_t                  rel_x;        // relative to the window
    int32_t                  range;        // drag range, pixels
    wm_window*               prev_focus;
};

// Opens (first use: creates) the toolbar, brought back on screen; rebuilds the main menu.
void tbar_open(wm_window* main_win);
// Hides the toolbar; rebuilds the main menu.
void tbar_close(wm_window* main_win);
int  tbar_handler(wm_event* event, window_manager* wm);
// The toolbar buttons' action handler (user data: the toolbar's tbar_data).
int  tbar_button_action(void* user_data, wm_window* button, window_manager* wm);
// The "Volume" window of the top bar: the module net's global volume, 0..512 by dragging.
int  volume_handler(wm_event* event, window_manager* wm);
// Makes the "Volume" window on the top bar of the main window.
wm_window* volume_create(wm_window* main_win);
