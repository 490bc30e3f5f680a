// app/ctl_props.h: the controller properties window.
#pragma once

struct wm_window;

// Shows controller ctl of module mod in the controller properties window (refresh 1: only
// when the window is open; ctl -1 with refresh: refresh whatever it shows of mod).
void show_ctl_props(int mod, int ctl, wm_window* main_win, int refresh);
