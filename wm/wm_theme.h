// wm/wm_theme.h: the colour theme of the window manager (the colour fields of window_manager:
// four base colours of a built-in theme or of the profile, and the colours derived from them)
// and the "#rrggbb" text form of colours. Code: wm_theme.cpp.
#pragma once
#include <cstdint>

struct window_manager;

// Fills the colour fields from the built-in theme `builtin_theme`; with the profile key
// "theme" present, the profile's "c_" keys override base, named and derived colours.
void     wm_load_color_theme(window_manager* wm);
// mix(a p, b 256 - p) per channel: (a x p + b x (256 - p)) >> 8, p in 0..256.
uint32_t wm_mix_colors(uint32_t a, uint32_t b, int p);
// A text of "#" and six hexadecimal digits as 0xRRGGBB; shorter than 7 characters or
// null: white.
uint32_t color_from_string(const char* text);
// Writes the colour as "#rrggbb" (8 bytes with the end); an empty text when size is below 8.
void     color_to_string(char* buffer, uint32_t size, uint32_t color);
