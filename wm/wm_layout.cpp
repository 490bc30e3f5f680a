// wm/wm_layout.cpp: the layout of the window tree. The programs and regions are not in
// yet: a relayout has nothing to compute.
#include "wm/wm_layout.h"

void recalc_regions(window_manager*) {}
