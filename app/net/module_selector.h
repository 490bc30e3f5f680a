// app/net/module_selector.h: the module selector: a list of every module type under its group
// heading, with "OK" (add or replace), "Cancel" and "Load" (a module file instead). Created
// on first use, then hidden and shown again. Code: module_selector.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

struct module_selector_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* main;
    wm_window*        list;      // "List of modules": row i is entry i of the type table
    wm_window*        ok;
    wm_window*        cancel;
    wm_window*        load;
};

// Shows the selector for a new module (replace 0) or to replace the selected one (1).
void module_selector_create(int replace, wm_window* main_win);
int  module_selector_win_handler(wm_event* event, window_manager* wm);
int  module_selector_ok_handler(void* user_data, wm_window* win, window_manager* wm);
int  module_selector_list_handler(void* user_data, wm_window* win, window_manager* wm);
int  module_selector_cancel_handler(void* user_data, wm_window* win, window_manager* wm);
int  module_selector_load_handler(void* user_data, wm_window* win, window_manager* wm);
