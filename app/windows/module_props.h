// app/windows/module_props.h: the module properties window: name, finetune, relative note, MIDI in
// and out, bank and program, colour and layer strips, box scale and the visualisation
// settings of the selected module, each change an undoable action of the song engine.
// Code: module_props.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

struct module_props_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    wm_window*        name;          // "SName"
    wm_window*        finetune;      // 0..512, shown - 256
    wm_window*        relnote;       // 0..256, shown - 128
    wm_window*        midi_in;
    wm_window*        midi_out;
    wm_window*        bank;          // "MIDI Bank", 0 = none
    wm_window*        prog;          // "MIDI Prog", 0 = none
    wm_window*        scale;         // "ModScale", percent
    wm_window*        visualizer;
    wm_window*        close;
    wm_window*        del;
    wm_window*        info;
    int32_t           full_ysize;    // pixels asked of the frame
    int32_t           saved_tune[2]; // finetune and relative note when a slider press began
    uint16_t          saved_scale;
};

// Colour strip "SColor".
struct module_color_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    int32_t           press_x;
    int32_t           press_index;   // palette index at the press (128: not in the palette)
    int32_t           index;         // current palette index
    uint8_t           dragging;
    uint8_t           recorded;      // the drag's action was recorded
};

// Layer strip "SLayer".
struct module_layer_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    int32_t           press_x;
    int32_t           press_layer;
    int32_t           drag_offset;   // pixels the row is shifted during a drag
    int32_t           layer;         // shown layer
    uint8_t           dragging;
    uint8_t           recorded;
};

constexpr int MODULE_PALETTE_SIZE = 128;
extern const uint32_t module_palette[MODULE_PALETTE_SIZE];  // 0xRRGGBB

// Creates the window on first use; focuses, shows, raises and draws it.
void show_module_props(wm_window* main_win);
// Removes the window (a project is loaded or created).
void remove_module_props(wm_window* main_win);

int module_props_win_handler(wm_event* event, window_manager* wm);
int module_color_handler(wm_event* event, window_manager* wm);
int module_layer_handler(wm_event* event, window_manager* wm);
// Action handlers (user data: the window's module_props_data).
int module_props_name_handler(void* user_data, wm_window* win, window_manager* wm);
int module_props_info_handler(void* user_data, wm_window* win, window_manager* wm);

// At most 32 bytes of text that end on a character boundary: the byte count.
int module_name_cut(const char* text);
