// app/standin_netview.cpp: least stand-ins for the module operations, selector, properties
// and controllers windows the module-net page calls (declarations: standin_netview.h).
#include "app/standin_netview.h"

int  module_menu_op(sound_net_data*, int) { return 0; }
void module_menu_rebuild(sound_net_data*) {}
int  module_load(const char*, int, int, wm_window*) { return -1; }
void module_selector_create(int, wm_window*) {}
void show_module_props(wm_window*) {}
void module_ctls_scrollbar_reinit(wm_window*) {}
int  module_ctls_scroll_handler(void*, wm_window*, window_manager*) { return 0; }
// The controllers window draws its colour until its handler lands.
int  module_ctls_win_handler(wm_event*, window_manager*) { return 0; }
