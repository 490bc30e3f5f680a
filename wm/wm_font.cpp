// wm/wm_font.cpp: text in the three built-in bitmap fonts: drawing characters, strings,
// wrapped and limited strings and the arrow pictograms into the locked window (the bracket
// and the blend of wm_draw.cpp), and measuring text with or without a window. Glyph data:
// wm_font_data.cpp (made by tools/make_fonts.py).
//
// The drawing factor f = font_zoom x text_scale (256 = natural size) is kept in 64 bits, so
// no zoom or scale wraps an advance or a glyph size; f <= 0 draws nothing. Glyphs are cut to
// the clip rectangle as every primitive is: what lands outside the window in the screen
// buffer would reach the screen with the next partial copy of a neighbour.
#include "wm/wm_font.h"

#include <algorithm>
#include <iterator>

#include "base/text_convert.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_window.h"

const char* const wm_font_names[WM_FONTS] = {"Medium monospace", "Big", "Small"};

const char* const wm_glyph_strings[GLYPH_STR_COUNT] = {"\x16", "\x15", "\x14", "\x13", "\x12",
                                                       "\x11", "\x10", "\x10", "\x01"};
static_assert(std::size(wm_glyph_strings) == GLYPH_STR_COUNT);

constexpr uint8_t GLYPH_UP    = 0x11;
constexpr uint8_t GLYPH_DOWN  = 0x12;
constexpr uint8_t GLYPH_LEFT  = 0x13;
constexpr uint8_t GLYPH_RIGHT = 0x14;

// [SECTION] Font tables

static int font_number(int font) { return font >= 0 && font < WM_FONTS ? font : 0; }

static int glyph_width(int font, uint8_t m) { return font == 0 ? 8 : wm_fonts[font][1 + m]; }

static int glyph_height(int font) { return font == 0 ? 8 : wm_fonts[font][0]; }

static const uint8_t* glyph_rows(int font, uint8_t m) {
    return wm_fonts[font] + 257 + (size_t)m * (size_t)wm_fonts[font][0];
}

uint8_t font_map_char(uint32_t c) {
    if (c < 128) return (uint8_t)c;
    if (c >= 0x400 && c <= 0x4FF) return (uint8_t)(0x80 | (c & 0x7F));
    return '*';
}

// The next character of text: its mapped code, and the bytes it took (0 at the NUL).
static int next_char(const char* text, uint8_t* m) {
    if ((uint8_t)*text < 0x80) {  // ASCII needs no decoding
        *m = (uint8_t)*text;
        return *text ? 1 : 0;
    }
    uint32_t c = 0;
    int      n = utf8_to_utf32_char(text, &c);
    *m = font_map_char(c);
    return n;
}

// [SECTION] Glyph drawing

// What every glyph of one call shares: the window, its font, the factor and the paint.
struct text_pen {
    wm_window* win;
    int        font;
    int64_t    f;     // font_zoom x text_scale, 256 = natural size
    int64_t    line;  // line height max(1, zoom x h x scale >> 8)
    bool       clip;  // false: no pixel of the window can be drawn
    int        left, top, right, bottom;  // the clip rectangle, screen pixels, right and bottom exclusive
};

static bool pen_for(window_manager* wm, text_pen* pen) {
    wm_window* win = wm->wbd_window;
    if (!win) return false;
    pen->win = win;
    pen->font = font_number(win->font);
    pen->f = (int64_t)wm->font_zoom * wm->text_scale;
    pen->line = std::max<int64_t>(1, (pen->f * glyph_height(pen->font)) >> 8);
    pen->clip = draw_clip_rect(wm, &pen->left, &pen->top, &pen->right, &pen->bottom);
    return true;
}

// The part of a glyph's box that is drawn, in pixels from its top left corner.
struct glyph_cut {
    int64_t x0, x1;  // columns, x1 exclusive
    int64_t y0, y1;  // rows, y1 exclusive
};

// The string advance of code m: max(1, (zoom x w x scale) >> 8).
static int64_t step_of(const text_pen& pen, uint8_t m) {
    return std::max<int64_t>(1, (pen.f * glyph_width(pen.font, m)) >> 8);
}

// First screen row or column that shows glyph row or column j at factor f: screen pixel i
// shows the glyph pixel under its centre, floor((2i + 1) x 128 / f), so zoom 3 repeats
// every glyph row and column exactly three times.
static int64_t first_of(int64_t j, int64_t f) { return (j * f + 127) / 256; }

// Screen row or column under the centre of glyph row or column j at factor f, within n.
static int64_t centre_of(int64_t j, int64_t f, int64_t n) { return std::min((2 * j + 1) * f / 512, n - 1); }

static void paint(uint32_t* p, uint32_t color, uint32_t opacity) {
    *p = opacity == 255 ? color : wm_blend(color, *p, opacity);
}

// Above natural size, as runs: for each glyph row its screen rows, for each set bit its
// screen columns, cut to the cut. f is small here: the glyph fits the screen.
static void draw_zoomed_glyph(const uint8_t* glyph, uint32_t mask, int h, int64_t f, const glyph_cut& cut,
                              uint32_t* top, window_manager* wm) {
    int64_t col[9];
    for (int j = 0; j <= 8; j++) col[j] = std::clamp(first_of(j, f), cut.x0, cut.x1);
    uint32_t color = wm->draw_color, opacity = wm->draw_opacity;
    for (int i = 0; i < h; i++) {
        int64_t  r0 = std::max(first_of(i, f), cut.y0), r1 = std::min(first_of(i + 1, f), cut.y1);
        uint32_t bits = glyph[i] & mask;
        if (r0 >= cut.y1) break;  // this row and the rest lie below the cut
        if (!bits) continue;
        for (int64_t r = r0; r < r1; r++) {
            uint32_t* line = top + r * wm->screen_xsize;
            for (int j = 0; j < 8; j++) {
                if (!(bits & (0x80u >> j))) continue;
                if (opacity == 255)
                    std::fill(line + col[j], line + col[j + 1], color);
                else
                    for (int64_t k = col[j]; k < col[j + 1]; k++) paint(line + k, color, opacity);
            }
        }
    }
}

// Below natural size every glyph pixel lands on the screen pixel under its centre. Sampling
// each screen pixel's centre alone skips some glyph rows and columns (a one-pixel stem at
// one scale or another); here a skipped one joins its neighbour's pixel, so no stroke is
// lost, and where nothing was skipped the picture is the centre sampling's. The merged bits
// of a pixel are painted once, so a blend is not applied twice.
static void draw_shrunk_glyph(const uint8_t* glyph, uint32_t mask, int h, int64_t f, int64_t a,
                              int64_t g, const glyph_cut& cut, uint32_t* top, window_manager* wm) {
    uint32_t cols[8] = {}, lines[256] = {};  // glyph bits landing on each screen column, row
    for (int j = 0; j < 8; j++) cols[centre_of(j, f, a)] |= 0x80u >> j;
    for (int i = 0; i < h; i++) lines[centre_of(i, f, g)] |= glyph[i] & mask;
    uint32_t color = wm->draw_color, opacity = wm->draw_opacity;
    top += cut.y0 * wm->screen_xsize;
    for (int64_t r = cut.y0; r < cut.y1; r++, top += wm->screen_xsize)
        for (int64_t k = cut.x0; k < cut.x1; k++)
            if (lines[r] & cols[k]) paint(top + k, color, opacity);
}

// Paints glyph m with its top left corner at window position (x, y); the screen changes count.
static void draw_glyph(const text_pen& pen, uint8_t m, int64_t x, int64_t y, window_manager* wm) {
    if (m == ' ' || wm->wbd_skip || !wm->screen_buffer || pen.f <= 0 || wm->draw_opacity == 0) return;
    int64_t a = pen.f * glyph_width(pen.font, m) / 256, g = pen.f * glyph_height(pen.font) / 256;
    int64_t sx = x + pen.win->screen_x, sy = y + pen.win->screen_y;
    // A glyph left of or above the screen, or crossing its right edge, is not drawn at all.
    if (!pen.clip || sy < 0 || sx < 0 || sx > wm->screen_xsize - a || x >= pen.win->xsize) return;
    glyph_cut cut = {std::max<int64_t>(pen.left - sx, 0), std::min<int64_t>(pen.right - sx, a),
                     std::max<int64_t>(pen.top - sy, 0), std::min<int64_t>(pen.bottom - sy, g)};
    if (cut.x0 >= cut.x1 || cut.y0 >= cut.y1) return;
    const uint8_t* glyph = glyph_rows(pen.font, m);
    uint32_t       color = wm->draw_color, opacity = wm->draw_opacity;
    uint32_t*      row = wm->screen_buffer + (size_t)sy * (size_t)wm->screen_xsize + (size_t)sx;
    uint32_t mask = (0xFF00u >> glyph_width(pen.font, m)) & 0xFF;  // the w leftmost bits
    if (pen.f == 256) {
        mask &= (0xFFu >> cut.x0) & (0xFF00u >> cut.x1);  // and the columns inside the cut
        row += cut.y0 * wm->screen_xsize;
        for (int64_t r = cut.y0; r < cut.y1; r++, row += wm->screen_xsize) {
            uint32_t bits = glyph[r] & mask;
            for (int k = 0; bits; k++, bits = (bits << 1) & 0xFF)
                if (bits & 0x80) paint(row + k, color, opacity);
        }
    } else if (pen.f > 256) {
        draw_zoomed_glyph(glyph, mask, glyph_height(pen.font), pen.f, cut, row, wm);
    } else {
        draw_shrunk_glyph(glyph, mask, glyph_height(pen.font), pen.f, a, g, cut, row, wm);
    }
    wm->screen_changed++;
}

int draw_char(uint32_t c, int x, int y, window_manager* wm) {
    text_pen pen;
    if (c == '\n' || !pen_for(wm, &pen) || pen.f <= 0) return 0;
    uint8_t m = font_map_char(c);
    draw_glyph(pen, m, x, y, wm);
    return wm_clamp32(pen.f * glyph_width(pen.font, m) / 256);
}

// [SECTION] Strings

// The checks every string drawing shares; false when it draws nothing.
static bool can_draw_text(const char* text, int x, int y, window_manager* wm, text_pen* pen) {
    if (!text || wm->draw_opacity == 0 || wm->wbd_skip || !pen_for(wm, pen)) return false;
    return y < pen->win->ysize && x < pen->win->xsize;
}

void draw_string(const char* text, int x, int y, window_manager* wm) {
    text_pen pen;
    if (!can_draw_text(text, x, y, wm, &pen)) return;
    int64_t cx = x, cy = y;
    while (*text) {
        if (*text == '\n') {
            cy += pen.line;
            cx = x;
            text++;
            continue;
        }
        uint8_t m;
        text += next_char(text, &m);
        draw_glyph(pen, m, cx, cy, wm);
        cx += step_of(pen, m);
    }
}

void draw_string_limited(const char* text, int x, int y, int limit, window_manager* wm) {
    text_pen pen;
    if (!text || wm->draw_opacity == 0 || wm->wbd_skip || !pen_for(wm, &pen)) return;
    if (y < -pen.line || x >= pen.win->xsize) return;
    int64_t     cx = x, cy = y, right = (int64_t)x - limit;
    const char* start = text;
    while (*text && (limit < 0 || text - start < limit)) {
        if (*text == '\n') {
            cy += pen.line;
            cx = x;
            text++;
            continue;
        }
        uint8_t m;
        text += next_char(text, &m);
        int64_t a = pen.f > 0 ? pen.f * glyph_width(pen.font, m) / 256 : 0;
        if (limit < 0 && cx + a > right) break;
        draw_glyph(pen, m, cx, cy, wm);
        cx += a;
    }
}

// One chunk of wrapped text: up to and including the first character <= '0' (control
// characters, space, "!".."/", "0" and the NUL), or 128 characters.
struct wrap_chunk {
    const char* start;
    int         chars;
    int64_t     width;  // sum of the string advances, a line break counting 1
    uint32_t    last;   // code point of the last character
};

// The advance of code point c in wrapped text; a line break counts 1.
static int64_t wrap_advance(uint32_t c, const text_pen& pen) {
    return c == '\n' ? 1 : step_of(pen, font_map_char(c));
}

static const char* cut_chunk(const char* text, const text_pen& pen, wrap_chunk* ch) {
    *ch = {text, 0, 0, 0};
    while (ch->chars < 128) {
        uint32_t c = 0;
        int      n = utf8_to_utf32_char(text, &c);
        ch->chars++;
        ch->last = c;
        // The closing NUL is not measured for the fit: it would push a word that fits, or
        // an empty line, onto a new line. Its advance still counts in the width (put_char).
        if (n == 0) break;
        ch->width += wrap_advance(c, pen);
        text += n;
        if (c <= 48) break;
    }
    return text;
}

struct wrap_state {
    int64_t x, y, cx, cy, right, widest;
    bool    measure;
};

static void new_line(const text_pen& pen, wrap_state* s) {
    s->cy += pen.line;
    s->cx = s->x;
}

// Places (and unless measuring draws) one character of a chunk at the cursor.
static void put_char(uint32_t c, const text_pen& pen, wrap_state* s, window_manager* wm) {
    if (!s->measure && c != 0 && c != '\n') draw_glyph(pen, font_map_char(c), s->cx, s->cy, wm);
    s->cx += wrap_advance(c, pen);
}

static void put_chunk(const wrap_chunk& ch, const text_pen& pen, wrap_state* s, window_manager* wm) {
    const char* p = ch.start;
    for (int i = 0; i < ch.chars; i++) {
        uint32_t c = 0;
        p += utf8_to_utf32_char(p, &c);
        put_char(c, pen, s, wm);
    }
}

// A chunk wider than the whole width: broken between characters. A character wider than the
// width alone, and the closing NUL, stay on the line they start, rather than leaving an
// empty line before them.
static void put_chunk_broken(const wrap_chunk& ch, const text_pen& pen, wrap_state* s, window_manager* wm) {
    const char* p = ch.start;
    for (int i = 0; i < ch.chars; i++) {
        uint32_t c = 0;
        p += utf8_to_utf32_char(p, &c);
        int64_t a = wrap_advance(c, pen);
        if (c != 0 && s->cx + a > s->right && s->cx > s->x) new_line(pen, s);
        put_char(c, pen, s, wm);
        s->widest = std::max(s->widest, s->cx);
    }
}

void draw_string_wrap(const char* text, int x, int y, int width, int* out_xsize, int* out_ysize,
                      int measure_only, window_manager* wm) {
    if (!text) return;
    text_pen pen;
    bool     have_pen = pen_for(wm, &pen);
    if (!out_xsize && !out_ysize && !can_draw_text(text, x, y, wm, &pen)) return;
    if (!have_pen) {
        if (out_xsize) *out_xsize = 0;
        if (out_ysize) *out_ysize = 0;
        return;
    }
    wrap_state s = {x, y, x, y, (int64_t)x + width, x, measure_only != 0 || wm->wbd_skip};
    while (true) {
        wrap_chunk ch;
        text = cut_chunk(text, pen, &ch);
        if (s.cx + ch.width <= s.right || ch.width == 0) {
            put_chunk(ch, pen, &s, wm);
        } else if (ch.width > width) {
            put_chunk_broken(ch, pen, &s, wm);
        } else {
            new_line(pen, &s);
            if (!(ch.chars == 1 && ch.last == ' ')) put_chunk(ch, pen, &s, wm);
        }
        s.widest = std::max(s.widest, s.cx);
        if (ch.last == '\n') new_line(pen, &s);
        if (ch.last == 0) break;
    }
    if (out_xsize) *out_xsize = wm_clamp32(s.widest - x);
    if (out_ysize) *out_ysize = wm_clamp32(s.cy - y + pen.line);
}

// [SECTION] Arrow pictograms

// Draws glyph m at (x, y) in the medium monospace font and colour, as draw_string would.
struct arrow_pen {
    window_manager* wm;
    uint8_t         saved_font;
    uint32_t        saved_color;
    int64_t         L;  // font_zoom x h x text_scale
    int64_t         C;  // font_zoom x width of "#" x text_scale

    arrow_pen(uint32_t color, window_manager* w) : wm(w) {
        wm_window* win = wm->wbd_window;
        saved_font = win->font;
        saved_color = wm->draw_color;
        win->font = wm->font_medium_mono;
        wm->draw_color = color;
        int font = font_number(win->font);
        L = (int64_t)wm->font_zoom * glyph_height(font) * wm->text_scale;
        C = (int64_t)wm->font_zoom * glyph_width(font, '#') * wm->text_scale;
    }
    ~arrow_pen() {
        if (wm->wbd_window) wm->wbd_window->font = saved_font;
        wm->draw_color = saved_color;
    }
    void put(uint8_t m, int64_t x, int64_t y) const {
        const char text[2] = {(char)m, 0};
        draw_string(text, wm_clamp32(x), wm_clamp32(y), wm);
    }
};

void draw_updown_arrows(int x, int y, uint32_t color, window_manager* wm) {
    if (!wm->wbd_window) return;
    arrow_pen  pen(color, wm);
    wm_window* win = wm->wbd_window;
    int64_t    ax = pen.C > 255 ? x - (pen.C >> 8) / 2 : x;
    int64_t    up = y - 1, down = y;
    if (pen.L > 255) {
        int64_t e = pen.L / 2048;
        up = y - (pen.L >> 8) + e;
        down = y - e;
    }
    if (ax < win->xsize && up < win->ysize) pen.put(GLYPH_UP, ax, up);
    if (ax < win->xsize && down < win->ysize) pen.put(GLYPH_DOWN, ax, down);
}

void draw_leftright_arrows(int x, int y, uint32_t color, window_manager* wm) {
    if (!wm->wbd_window) return;
    arrow_pen  pen(color, wm);
    wm_window* win = wm->wbd_window;
    int64_t    e = pen.L > 255 ? pen.L / 2048 : 0, q = pen.L > 255 ? pen.L / 512 : 0;
    int64_t    c = pen.C > 255 ? pen.C >> 8 : 1;
    auto       inside = [win](int64_t px, int64_t py) {
        return px >= 0 && px < win->xsize && py >= 0 && py < win->ysize;
    };
    int64_t lx = x - c + e, ly = y - q;
    int64_t rx = x - e + 1, ry = pen.C > 255 ? y - (pen.C >> 8) / 2 : y;
    if (inside(lx, ly)) pen.put(GLYPH_LEFT, lx, ly);
    if (inside(rx, ry)) pen.put(GLYPH_RIGHT, rx, ry);
}

// [SECTION] Measuring with a font number

int font_char_width(uint32_t c, int font, window_manager* wm) {
    if (c == '\n') return 0;
    return wm_clamp32((int64_t)wm->font_zoom * glyph_width(font_number(font), font_map_char(c)));
}

int font_char_height(int font, window_manager* wm) {
    return wm_clamp32((int64_t)wm->font_zoom * glyph_height(font_number(font)));
}

// Natural-size widths of text (glyph widths only): the widest line, or with n >= 0 the sum
// over the characters that start within the first n bytes.
static int64_t text_width(const char* text, int64_t n, int font) {
    int64_t     widest = 0, line = 0;
    const char* start = text;
    while (*text && (n < 0 || text - start < n)) {
        if (*text == '\n') {
            if (n < 0) line = 0;
            text++;
            continue;
        }
        uint8_t m;
        text += next_char(text, &m);
        line += glyph_width(font, m);
        widest = std::max(widest, line);
    }
    return n < 0 ? widest : line;
}

// Runs of bytes other than "\n".
static int64_t text_lines(const char* text) {
    int64_t lines = 0;
    for (const char* p = text; *p; p++)
        if (*p != '\n' && (p == text || p[-1] == '\n')) lines++;
    return lines;
}

int font_string_width(const char* text, int font, window_manager* wm) {
    if (!text) return 0;
    return wm_clamp32(wm->font_zoom * text_width(text, -1, font_number(font)));
}

int font_string_width_n(const char* text, int n, int font, window_manager* wm) {
    if (!text || n <= 0) return 0;
    return wm_clamp32(wm->font_zoom * text_width(text, n, font_number(font)));
}

int font_string_height(const char* text, int font, window_manager* wm) {
    if (!text) return 0;
    return wm_clamp32(text_lines(text) * wm->font_zoom * glyph_height(font_number(font)));
}

// [SECTION] Measuring in the locked window's font

// The locked window's font, or -1 without one.
static int locked_font(const window_manager* wm) {
    return wm->wbd_window ? font_number(wm->wbd_window->font) : -1;
}

// max(1, (v x text_scale) >> 8) in 64 bits.
static int scaled(int64_t v, const window_manager* wm) {
    return wm_clamp32(std::max<int64_t>(1, (v * wm->text_scale) >> 8));
}

int char_width(uint32_t c, window_manager* wm) {
    int font = locked_font(wm);
    if (font < 0) return 0;
    if (c == '\n') return 1;
    return scaled((int64_t)wm->font_zoom * glyph_width(font, font_map_char(c)), wm);
}

int char_height(window_manager* wm) {
    int font = locked_font(wm);
    return font < 0 ? 0 : scaled((int64_t)wm->font_zoom * glyph_height(font), wm);
}

int string_width(const char* text, window_manager* wm) {
    int font = locked_font(wm);
    if (font < 0) return 0;
    if (!text) return 1;
    return scaled(wm->font_zoom * text_width(text, -1, font), wm);
}

int string_width_n(const char* text, int n, window_manager* wm) {
    int font = locked_font(wm);
    if (font < 0) return 0;
    if (!text || n <= 0) return 1;
    return scaled(wm->font_zoom * text_width(text, n, font), wm);
}

int string_height(const char* text, window_manager* wm) {
    int font = locked_font(wm);
    if (font < 0) return 0;
    if (!text) return 1;
    return scaled(text_lines(text) * wm->font_zoom * glyph_height(font), wm);
}
