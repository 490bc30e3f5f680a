// app/pattern/pat_props.h: the "Pattern properties" window of the current pattern: name, tracks,
// lines, size presets from the time grid, halving and doubling, "No icon", the icon view and
// "Delete"; every change one undo action. It reloads its fields whenever the current
// pattern changes or it is marked stale. Code: pat_props.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

constexpr int32_t PAT_PROPS_STALE   = -111111;
constexpr int     PAT_PROPS_PRESETS = 6;
constexpr int     PAT_EXPAND_LIMIT  = 0x20000000;  // the window's own bound; the engine's is lower

// Private data of the window.
struct pat_props_data {
    wm_window*        window;
    wm_window*        host;            // the main window
    brenix_main_data* main;
    wm_window*        channels_text;   // "Channels"
    wm_window*        lines_text;      // "Lines"
    wm_window*        name_text;       // "PatName"
    wm_window*        close_button;
    wm_window*        delete_button;
    wm_window*        icon_view;       // "Icon"
    wm_window*        no_icon_button;  // "No icon"
    int32_t           height;          // window height the layout needs
    int32_t           cached_tgrd;     // grid the preset captions were made for, -1 none
    int32_t           cached_tgd2;
    char              preset_captions[PAT_PROPS_PRESETS][8];
    int32_t           shown_pattern;   // PAT_PROPS_STALE: reload on the next draw
};

// The pattern editor's tool windows (properties, icon editor) are hidden, not removed:
// shows the frame on top with the focus in its window, or hides it and gives the focus to
// the root; both lay the tree out again and redraw the screen.
void pat_tool_show(wm_window* frame, window_manager* wm);
void pat_tool_hide(wm_window* framed, window_manager* wm);

// Opens the window (created once, then shown again) for the main window.
void show_pattern_properties(wm_window* main_win);
// The window's data with its values marked stale, or NULL when it was never opened.
pat_props_data* get_pat_props_data(wm_window* main_win);
int pat_props_handler(wm_event* event, window_manager* wm);
int pat_props_name_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_channels_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_lines_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_preset_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_shrink_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_expand_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_no_icon_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_close_handler(void* user_data, wm_window* win, window_manager* wm);
int pat_props_delete_handler(void* user_data, wm_window* win, window_manager* wm);
