// app/standin_pated.h: calls of the pattern editor into panes and commands built elsewhere
// (net view, module operations, find-module, project commands, main menu, pattern
// properties, icon view). Stand-in definitions: standin_pated.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Module-net view: starts the highlight of a module; bit 0 of value scrolls to it.
void sound_net_highlight_module(int module, int value, wm_window* main_win);
// Module operations: random values for a controller (-1 all) of a module.
void module_randomize_controllers(int ctl, int module, wm_window* main_win);
// Flips mute (0), solo (1) or bypass (2) of the selected module.
void change_module_MSB(wm_window* main_win, int what);
void unmute_all_modules(wm_window* main_win);
void show_brenix_find(wm_window* main_win);
// Project commands.
void new_proj(wm_window* main_win);
void load_proj(wm_window* main_win, int import);
void save_proj(int save_as, wm_window* main_win);
// Appends an item to a menu text (flags: 1 "@" mark, 2 no new line, 4 " ..."); the grown text.
char* add_menu_item(char* menu, const char* item, uint32_t flags);
void show_pattern_properties(wm_window* main_win);
// The pattern icon view "Icon".
int  icon_handler(wm_event* event, window_manager* wm);
