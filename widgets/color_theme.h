// widgets/color_theme.h: the 25 built-in colour themes of four colours each (extreme,
// window background, accent, text).
#pragma once
#include <cstdint>

struct window_manager;

constexpr int BUILTIN_THEMES = 25;

// Colour 0..3 of built-in theme 0..24 as 0x00RRGGBB; 0 for a theme above 24 or a colour
// above 3 (both compared unsigned, so negative values give 0 too).
uint32_t builtin_theme_get_color(int theme, int color, window_manager* wm);
