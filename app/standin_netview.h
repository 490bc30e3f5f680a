// app/standin_netview.h: calls of the module-net page into the module operations, selector,
// properties and controllers windows built beside it; least stand-ins in standin_netview.cpp
// until those land.
#pragma once
#include <cstdint>

struct wm_window;
struct wm_event;
struct window_manager;
struct sound_net_data;

int  module_menu_op(sound_net_data* d, int item);
void module_menu_rebuild(sound_net_data* d);
int  module_load(const char* path, int ask, int replace, wm_window* main_win);
void module_selector_create(int replace, wm_window* main_win);
void show_module_props(wm_window* main_win);
void module_ctls_scrollbar_reinit(wm_window* main_win);
int  module_ctls_scroll_handler(void* user_data, wm_window* win, window_manager* wm);
int  module_ctls_win_handler(wm_event* event, window_manager* wm);
