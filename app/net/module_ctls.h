// app/net/module_ctls.h: the module controllers window ("module ctls") of the module-net editor:
// a title row with the selected module's number and type and the buttons S, M, B, V and
// "?", one expanded slider per controller (up to 32) in 1, 2, 3 or 4 columns, and below
// them the module's own panel. Moving a slider sends the value to the audio thread;
// releasing it with Shift also writes it into the pattern. Code: module_ctls.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_engine;
struct brenix_main_data;
struct scrollbar_data;

constexpr int MODULE_CTLS_SLIDERS = 32;

// Title-row buttons, in the order of module_ctls_data::buttons.
enum : int {
    MODULE_CTLS_INFO = 0,  // "?"
    MODULE_CTLS_COLUMNS,   // "V"
    MODULE_CTLS_BYPASS,    // "B"
    MODULE_CTLS_MUTE,      // "M"
    MODULE_CTLS_SOLO,      // "S"
    MODULE_CTLS_BUTTONS
};

struct module_ctls_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* main;                              // points back here (ctls_data)
    int32_t           sliders_num;                       // 32
    wm_window*        sliders[MODULE_CTLS_SLIDERS + 1];  // "ctl" sliders, then the embedded panel or NULL
    int32_t           panel_id;                          // window id of the embedded panel, -1 none
    wm_window*        title_label;                       // "Module type (name)"
    char              title[128];                        // "Output", or "%X.type"
    wm_window*        buttons[MODULE_CTLS_BUTTONS];
    int32_t           columns;                           // 1, 2 or 4 ("2:/.brenix_soundnet" byte 0)
    int32_t           content_ysize;                     // sliders and panel, pixels, for scrolling
    uint8_t           first_layout;                      // 1 until the first layout rebuilt the window
};

// Slider colours by controller group 1..6; group 0 and any other value take "c_2".
uint32_t module_ctl_group_color(int group, const window_manager* wm);

int  module_ctls_win_handler(wm_event* event, window_manager* wm);
// Rebuilds the window for the selected module; values_only 1 refreshes the sliders' settings
// and the buttons without a new layout.
void module_ctls_reinit(wm_window* main_win, int values_only);
// The range and value of the divider that scrolls the window, from the content height and
// the selected module's scroll offset.
void module_ctls_scrollbar_reinit(wm_window* main_win);
// The divider's action (user data: the main window): its value becomes the selected
// module's scroll offset (negated), and the window is rebuilt.
int  module_ctls_scroll_handler(void* user_data, wm_window* win, window_manager* wm);
// Sets the expanded scrollbar slider up for controller ctl of module mod_num in e's net:
// range (value - min over max - min; page 1 below 8, else a quarter; step 2 above 32768),
// shown offset (display offset + min), normal mark, number display by controller type, the
// MIDI-binding marker, colour by group and the caption "%02X.name" with " (label)" for a
// unit, or the label's ";" items as value names. Nothing for a missing module or controller.
void module_ctl_scrollbar_setup(uint32_t mod_num, uint32_t ctl, wm_window* slider, brenix_engine* e,
                                window_manager* wm);

// Slider handlers; user data: the controller number.
int module_ctl_scrollbar_handler(void* user_data, wm_window* win, window_manager* wm);
int module_ctl_scrollbar_begin_handler(void* user_data, wm_window* win, int value, scrollbar_data* data);
int module_ctl_scrollbar_end_handler(void* user_data, wm_window* win, int value, scrollbar_data* data);
int module_ctl_scrollbar_opt_handler(void* user_data, wm_window* win, int value, scrollbar_data* data);
// "V" (1 -> 2 -> 4 -> 1 columns) and "?" (the module's info).
int module_ctls_columns_handler(void* user_data, wm_window* win, window_manager* wm);
int module_ctls_info_handler(void* user_data, wm_window* win, window_manager* wm);

// A slider value (displayed 0: counted from the controller's minimum) on the event scale
// 0..0x8000; -1 without the main window or for a missing module.
int get_scaled_ctl_value(int value, int displayed, int ctl, int mod, wm_window* main_win);
// Sends the value to the audio thread as a controller change of module mod: the result of
// brenix_send_command, or the negative result of get_scaled_ctl_value.
int generate_ctl_command(int value, int displayed, int ctl, int mod, wm_window* main_win);
// Writes the controller and its value (event scale) into the cell under the pattern cursor,
// as one undo step. Nothing without a pattern or for a negative value.
void write_ctl_to_pattern(int value, int ctl, int mod, wm_window* main_win);
