// app/windows/find_module.h: the "Find a module" window: as the user types, the first module whose
// name or hexadecimal number contains the text (ignoring case) becomes the selected module
// and is highlighted in the net view. Code: find_module.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

struct brenix_find_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    wm_window*        text;      // "FindStr"
    wm_window*        close;
    int32_t           ysize;     // the window's height, computed at creation
};

// Creates the window on first use, focuses its text field, shows and raises it.
void show_brenix_find(wm_window* main_win);
brenix_find_data* get_brenix_find_data(wm_window* main_win);
int  brenix_find_win_handler(wm_event* event, window_manager* wm);
// The first module whose name or number contains text; -1 when none (or for blank text).
int  brenix_find_module(const char* text, brenix_main_data* md);
