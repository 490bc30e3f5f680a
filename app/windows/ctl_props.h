// app/windows/ctl_props.h: the "Controller properties" window: one controller of one module with a
// value slider and field, write-to-pattern, reset and randomise buttons, and its MIDI IN
// binding (learnt or edited) with the Min and Max range. Code: ctl_props.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

struct ctl_props_data {
    wm_window*        win;
    wm_window*        parent;
    brenix_main_data* md;
    wm_window*        slider;      // "ctl"
    wm_window*        value;       // "Controller value"
    wm_window*        write;       // "Write to pattern"
    wm_window*        reset;
    wm_window*        reset_all;
    wm_window*        randomize;
    wm_window*        randomize_all;
    wm_window*        midi_in;     // MIDI event selector "MIDI IN"
    wm_window*        min;         // "Min", percent
    wm_window*        max;         // "Max", percent
    wm_window*        close;
    int32_t           mod;         // module shown
    int32_t           ctl;         // controller shown
    int32_t           full_ysize;  // pixels asked of the frame
};

// Shows controller ctl of module mod; creates the window first unless only_if_open is set
// (then nothing happens without a window), and without only_if_open focuses and raises it.
void show_ctl_props(int mod, int ctl, wm_window* main_win, int only_if_open);
void remove_ctl_props(wm_window* main_win);
int  is_ctl_props_visible(wm_window* main_win);
// The controller and module shown, -1 when the window is missing or hidden.
int  get_ctl_props_ctl(wm_window* main_win);
int  get_ctl_props_mod(wm_window* main_win);
ctl_props_data* get_ctl_props_data(wm_window* main_win);

int  ctl_props_win_handler(wm_event* event, window_manager* wm);
// Records the selector's binding and the Min and Max range as one undoable action.
void ctl_props_store_midi_map(ctl_props_data* d);
// The controller's default value as a command to the audio thread.
void ctl_set_default(int mod, int ctl, wm_window* main_win);
int  ctl_props_reset_handler(void* user_data, wm_window* win, window_manager* wm);
int  ctl_props_reset_all_handler(void* user_data, wm_window* win, window_manager* wm);
