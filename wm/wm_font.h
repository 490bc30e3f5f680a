// wm/wm_font.h: the three built-in bitmap fonts and text measuring. Fonts: 0 "Medium
// monospace" (8 x 8), 1 "Big" (12 high, proportional), 2 "Small" (8 high, proportional).
#pragma once

struct window_manager;

constexpr int WM_FONTS = 3;

// Glyph height of font n times font_zoom.
int font_char_height(int font, window_manager* wm);
// Widest line of text in font n times font_zoom (lines end at "\n"); 0 for an empty text.
int font_string_width(const char* text, int font, window_manager* wm);
