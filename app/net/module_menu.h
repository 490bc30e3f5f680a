// app/net/module_menu.h: the module menu of the net editor: its sixteen items, built into the
// net view's menu text and run by number, and the module scale bar it opens. Code:
// module_menu.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct sound_net_data;

// Items, in menu order.
enum : int {
    MODULE_MENU_NEW = 0,
    MODULE_MENU_DELETE,
    MODULE_MENU_REPLACE,
    MODULE_MENU_LOAD,
    MODULE_MENU_SAVE,
    MODULE_MENU_FIND,
    MODULE_MENU_CUT,
    MODULE_MENU_COPY,
    MODULE_MENU_PASTE,
    MODULE_MENU_UNMUTE_ALL,
    MODULE_MENU_PROPS,
    MODULE_MENU_INFO,
    MODULE_MENU_CPU,
    MODULE_MENU_LAYERS,
    MODULE_MENU_SCALE,
    MODULE_MENU_SNAP,   // "Don't snap to grid" / "Snap to grid"
    MODULE_MENU_ITEMS
};

// Builds the menu text into the view's data and hands it to the menu button.
void module_menu_rebuild(sound_net_data* v);
// Runs one item; 0, or -1 when it did nothing (callers may ignore it).
int  module_menu_op(sound_net_data* v, int item);
// The scale bar's slider (MSCL in percent) and its "OK" (user data: the view's data).
int  module_scale_changed_handler(void* user_data, wm_window* win, window_manager* wm);
int  module_scale_close_handler(void* user_data, wm_window* win, window_manager* wm);
