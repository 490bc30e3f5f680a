// wm/wm_font.h: the three built-in bitmap fonts, drawing text into the locked window and
// measuring it. Fonts: 0 "Medium monospace" (8 x 8), 1 "Big" (12 high, proportional),
// 2 "Small" (8 high, proportional). Code: wm_font.cpp; glyph data: wm_font_data.cpp.
//
// Text is UTF-8. Code points below 128 are themselves, U+0400..U+04FF fold onto 0x80..0xFF
// (0x80 | (c & 0x7F)), every other character shows as "*".
#pragma once
#include <cstdint>

struct window_manager;

constexpr int WM_FONTS = 3;

// One font's data: byte 0 the glyph height h, bytes 1..256 the advance widths of codes
// 0..255, then 256 glyphs of h bytes each (one byte per row from the top, bit 7 leftmost).
typedef uint8_t wm_font;
extern const wm_font* const wm_fonts[WM_FONTS];
// "Medium monospace", "Big", "Small", in the order of their numbers.
extern const char* const wm_font_names[WM_FONTS];

// One-character strings of the pictograms widgets and editors draw.
enum {
    GLYPH_STR_REDO,    // 0x16 clockwise arrow
    GLYPH_STR_UNDO,    // 0x15 anticlockwise arrow
    GLYPH_STR_RIGHT,   // 0x14
    GLYPH_STR_LEFT,    // 0x13
    GLYPH_STR_DOWN,    // 0x12
    GLYPH_STR_UP,      // 0x11
    GLYPH_STR_HATCH,   // 0x10
    GLYPH_STR_HATCH2,  // 0x10
    GLYPH_STR_SPACER,  // 0x01 blank of its own width
    GLYPH_STR_COUNT
};
extern const char* const wm_glyph_strings[GLYPH_STR_COUNT];

// The code a font holds for code point c.
uint8_t font_map_char(uint32_t c);

// [SECTION] Drawing into the locked window (draw_color, draw_opacity; y is the top of the text)

// One character; returns its advance font_zoom x text_scale x width / 256 (0 for a line
// break or without a locked window).
int  draw_char(uint32_t c, int x, int y, window_manager* wm);
// A string; "\n" starts a new line at x. A null text draws nothing.
void draw_string(const char* text, int x, int y, window_manager* wm);
// Text wrapped at words into width, drawn, or only measured when measure_only is set; the
// out pointers (either may be null) receive the width and height used.
void draw_string_wrap(const char* text, int x, int y, int width, int* out_xsize, int* out_ysize,
                      int measure_only, window_manager* wm);
// At most limit bytes (limit >= 0), or the characters that end within -limit pixels of x.
void draw_string_limited(const char* text, int x, int y, int limit, window_manager* wm);
// The up and down triangles one above the other, or left and right side by side, around
// (x, y) in the medium monospace font.
void draw_updown_arrows(int x, int y, uint32_t color, window_manager* wm);
void draw_leftright_arrows(int x, int y, uint32_t color, window_manager* wm);

// [SECTION] Measuring with a font number and font_zoom (no window needed)

int font_char_width(uint32_t c, int font, window_manager* wm);   // 0 for "\n"
int font_char_height(int font, window_manager* wm);
// Widest line of text (lines end at "\n"); 0 for an empty text.
int font_string_width(const char* text, int font, window_manager* wm);
// Sum over the characters that start within the first n bytes; 0 for n <= 0.
int font_string_width_n(const char* text, int n, int font, window_manager* wm);
// One line height per run of bytes other than "\n".
int font_string_height(const char* text, int font, window_manager* wm);

// [SECTION] Measuring in the locked window's font with font_zoom and text_scale
// (0 without a locked window; otherwise at least 1)

int char_width(uint32_t c, window_manager* wm);  // 1 for "\n"
int char_height(window_manager* wm);              // the line height
int string_width(const char* text, window_manager* wm);
int string_width_n(const char* text, int n, window_manager* wm);
int string_height(const char* text, window_manager* wm);
