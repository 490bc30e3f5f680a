// wm/wm_font.cpp: measuring text in the built-in fonts. Until the glyph tables are in,
// the proportional fonts measure every character at one typical advance.
#include "wm/wm_font.h"

#include "wm/wm.h"

static constexpr int font_heights[WM_FONTS] = {8, 12, 8};
static constexpr int font_advances[WM_FONTS] = {8, 7, 5};

static int font_index(int font) { return font >= 0 && font < WM_FONTS ? font : 0; }

int font_char_height(int font, window_manager* wm) {
    return wm->font_zoom * font_heights[font_index(font)];
}

int font_string_width(const char* text, int font, window_manager* wm) {
    int advance = wm->font_zoom * font_advances[font_index(font)];
    int widest = 0, line = 0;
    for (const unsigned char* p = (const unsigned char*)text; p && *p; p++) {
        if (*p == '\n') {
            line = 0;
            continue;
        }
        if ((*p & 0xC0) == 0x80) continue;  // UTF-8 continuation byte: same character
        line += advance;
        if (line > widest) widest = line;
    }
    return widest;
}
