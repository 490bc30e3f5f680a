// app/module_props.h: the module properties window.
#pragma once

struct wm_window;

// Shows the properties of the selected module (the window is made on first use).
void show_module_props(wm_window* main_win);
