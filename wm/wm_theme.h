// wm/wm_theme.h: the colour theme of the window manager (the colour fields of window_manager).
#pragma once

struct window_manager;

// Fills the colour fields from the built-in theme `builtin_theme` (or the profile's colours).
void wm_load_color_theme(window_manager* wm);
