// wm/wm_theme.cpp: loading the colour theme. For now the four base colours of the chosen
// built-in theme and what follows from them directly; the named and derived colours and
// the profile's own colours come with the theme code.
#include "wm/wm_theme.h"

#include "widgets/color_theme.h"
#include "wm/wm.h"

static int channel_sum(uint32_t c) { return (int)((c >> 16) & 255) + (int)((c >> 8) & 255) + (int)(c & 255); }

void wm_load_color_theme(window_manager* wm) {
    wm->color0 = builtin_theme_get_color(wm->builtin_theme, 0, wm);
    wm->color1 = builtin_theme_get_color(wm->builtin_theme, 1, wm);
    wm->color2 = builtin_theme_get_color(wm->builtin_theme, 2, wm);
    wm->color3 = builtin_theme_get_color(wm->builtin_theme, 3, wm);
    wm->dark_theme = channel_sum(wm->color3) >= channel_sum(wm->color0) ? 1 : 0;
    wm->color1_darkness = (765 - channel_sum(wm->color1)) / 3;
}
