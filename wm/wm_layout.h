// wm/wm_layout.h: layout programs of window edges and the visible regions of windows.
#pragma once

struct window_manager;

// Lays the window tree out (layout programs) and recomputes every visible region.
void recalc_regions(window_manager* wm);
