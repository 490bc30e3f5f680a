// app/standin_pated.h: calls of the pattern editor into panes and commands built elsewhere
// (net view, module operations, find-module, project commands, main menu, pattern
// properties, icon view). Stand-in definitions: standin_pated.cpp.
#pragma once
#include <cstdint>

#include "app/main_menu.h"
#include "app/proj_cmds.h"
#include "wm/wm.h"

// Module operations: random values for a controller (-1 all) of a module.
void module_randomize_controllers(int ctl, int module, wm_window* main_win);
// Flips mute (0), solo (1) or bypass (2) of the selected module.
void change_module_MSB(wm_window* main_win, int what);
void unmute_all_modules(wm_window* main_win);
#include "app/find_module.h"
void show_pattern_properties(wm_window* main_win);
// The pattern icon view "Icon".
int  icon_handler(wm_event* event, window_manager* wm);
