// app/props_calls.h: what the module windows of this folder call in the pattern editor, the
// module-net editor and its menu, until those windows' own headers declare it (the
// definitions meanwhile: standin_props.cpp).
#pragma once
#include <cstdint>

#include "base/undo.h"
#include "engine/brenix_engine.h"

struct wm_window;
struct window_manager;

// Pattern editor: the current pattern (number, record or NULL, cursor track and line); any
// out pointer may be NULL.
void get_pat_editor_info(int* pat_num, brenix_pattern** pat, int* track, int* line, wm_window* win);
// Fills an action record for one pattern at the editor's cursor (type, par1 pattern, par2 cursor word).
void create_pat_action(undo_action* action, int pat_num, int type, wm_window* win);
// The entry of every user-interface note; the event may be translated in place.
int  send_kbd_event(wm_window* win, brenix_key_event* evt);

// Module-net view: highlight animation of a module (value bit 0 also scrolls to it).
void sound_net_highlight_module(int mod_num, int value, wm_window* main_win);
// Upper-case hexadecimal module number: 2 digits below 256, 3 below 4096, else 4; 0, or -1
// when size < 4.
int  module_number_to_hex(char* buf, int size, uint32_t num);

// Module controllers: value on the event scale 0..0x8000 (-1 without main window or module).
int  get_scaled_ctl_value(int value, int displayed, int ctl, int mod_num, wm_window* main_win);
int  generate_ctl_command(int value, int displayed, int ctl, int mod_num, wm_window* main_win);
void write_ctl_to_pattern(int value, int ctl, int mod_num, wm_window* main_win);

// Module menu and operations.
int  module_menu_op(void* net_view_data, int item);
// The module menu's items: the net view record's menu text (NULL without a net view).
const char* sound_net_menu_text(void* net_view_data);
void module_randomize_controllers(int ctl, int mod_num, wm_window* main_win);
void show_module_info(int mod_num, wm_window* main_win);
// The visualisation dialog: the pressed button (0 first) and the new word in *out, or -1.
int  visualizer_dialog(int32_t word, int32_t* out, const char* title, const char* buttons, window_manager* wm);
// The module properties' "Visualizer" button (user data: the main window).
int  module_visualizer_handler(void* user_data, wm_window* win, window_manager* wm);
