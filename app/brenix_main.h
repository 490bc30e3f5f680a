// app/brenix_main.h: what other subsystems use of the main window "Brenix" before it exists:
// the check that a window is the main window (check_brenix_win) and the buttons' icons from
// its atlas. The main window itself, its data (brenix_main_data) and its handler come with
// the application shell; until then no window is the main window, so every check fails
// with its log line and callers take their path without one. Code: brenix_main.cpp.
#pragma once
#include <cstdint>

struct wm_window;
struct brenix_main_data;

// The main window's data when win is the main window; else NULL after the line
// "%s(): check_brenix_win: NULL\n" (no window) or "%s(): check_brenix_win: not Brenix window
// (%s)\n" with the caller's name and the window's.
brenix_main_data* check_brenix_win(wm_window* win, const char* caller);
// The next button created shows icon number icon (0..47) of the main window's atlas (normal
// and pressed). Without the main window the button keeps its caption.
void set_button_icon(int icon, wm_window* main_win);
// Gives an existing button the icon as both images; 0, or -1 when main_win is not the main
// window (the button keeps what it shows).
int  change_button_icon(wm_window* button, int icon, wm_window* main_win);
