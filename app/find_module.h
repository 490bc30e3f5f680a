// app/find_module.h: the find-module window.
#pragma once

struct wm_window;

// Shows the "Find a module" window (made on first use) with the focus in its text field.
void show_brenix_find(wm_window* main_win);
