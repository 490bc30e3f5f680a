// tests/wm/wm_font_test.cpp: the built-in fonts and text: the data layout and repertoire
// of each font (with a picture of it, font_<n>_repertoire.ppm in the test's folder), the
// measuring tables at several zooms and text scales, glyph pixels at natural size, zoomed and
// scaled below one (text_scale_192.ppm), the character mapping, line breaks, wrapping,
// limited strings and the arrows.
#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "base/text_convert.h"

#include "wm/wm_canvas_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_font_log.txt"));

constexpr uint32_t INK = 0xFFEEDD;

// The 177 codes that hold glyphs: printable ASCII, the Cyrillic letters, the pictograms.
std::set<int> repertoire() {
    std::set<int> s;
    for (int c = 0x21; c <= 0x7E; c++) s.insert(c);
    for (int c = 0x90; c <= 0xCF; c++) s.insert(c);
    for (int c : {0x81, 0xD1, 0x1E, 0x1F}) s.insert(c);
    for (int c = 0x0E; c <= 0x1C; c++) s.insert(c);
    return s;
}

const uint8_t* glyph_of(int font, int code) {
    return wm_fonts[font] + 257 + code * wm_fonts[font][0];
}

bool has_ink(int font, int code) {
    for (int r = 0; r < wm_fonts[font][0]; r++)
        if (glyph_of(font, code)[r]) return true;
    return false;
}

// A canvas whose window uses font n, with the drawing colour set and the window locked.
struct text_canvas : canvas {
    text_canvas(int font, int sx = 64, int sy = 32) : canvas(sx, sy, 0, 0, sx, sy) {
        win->font = (uint8_t)font;
        lock();
        r->draw_color = INK;
    }
    bool same_pixels(text_canvas& o) {
        return std::equal(r->screen_buffer, r->screen_buffer + (size_t)r->screen_xsize * r->screen_ysize,
                          o.r->screen_buffer);
    }
};

void write_ppm(const std::string& name, canvas& c) {
    FILE* f = fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "P6\n%d %d\n255\n", c.wm()->screen_xsize, c.wm()->screen_ysize);
    for (int y = 0; y < c.wm()->screen_ysize; y++)
        for (int x = 0; x < c.wm()->screen_xsize; x++) {
            uint32_t      v = c.at(x, y);
            unsigned char rgb[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
            fwrite(rgb, 1, 3, f);
        }
    fclose(f);
}

}  // namespace

// [SECTION] Font data

TEST(wm_fonts, layout_and_repertoire) {
    const int     heights[WM_FONTS] = {8, 12, 8};
    std::set<int> codes = repertoire();
    ASSERT_EQ(codes.size(), 177u);
    for (int n = 0; n < WM_FONTS; n++) {
        SCOPED_TRACE(wm_font_names[n]);
        EXPECT_EQ(wm_fonts[n][0], heights[n]);
        for (int code = 0; code < 256; code++) {
            SCOPED_TRACE(code);
            EXPECT_EQ(has_ink(n, code), codes.count(code) == 1);
            if (n == 0) continue;
            int w = wm_fonts[n][1 + code];
            if (codes.count(code)) {
                EXPECT_GT(w, 1);
                EXPECT_LE(w, 9);
                // No ink in the last column, which is the gap to the next glyph, nor past it;
                // the house's left half (0x17) reaches its right half with no gap.
                int gap = code == 0x17 ? w : w - 1;
                for (int r = 0; r < heights[n]; r++) EXPECT_EQ(glyph_of(n, code)[r] & (0xFF >> gap), 0);
            } else if (code != ' ' && code != 0x01) {
                EXPECT_EQ(w, 0);
            }
        }
        // The home button writes 0x17 0x18: the roof's ridge meets across the two glyphs.
        {
            int  wl = n == 0 ? 8 : wm_fonts[n][1 + 0x17];
            bool ridge = false;
            for (int r = 0; r < heights[n]; r++)
                ridge |= (glyph_of(n, 0x17)[r] & (0x80 >> (wl - 1))) && (glyph_of(n, 0x18)[r] & 0x80);
            EXPECT_TRUE(ridge);
        }
        // The spacer is blank and narrower than the space in the proportional fonts.
        if (n > 0) {
            EXPECT_LT(wm_fonts[n][1 + 0x01], wm_fonts[n][1 + ' ']);
        }
        EXPECT_GT(n == 0 ? 8 : wm_fonts[n][1 + 0x01], 0);
    }
    EXPECT_STREQ(wm_glyph_strings[GLYPH_STR_UNDO], "\x15");
    EXPECT_STREQ(wm_glyph_strings[GLYPH_STR_SPACER], "\x01");
}

TEST(wm_fonts, repertoire_pictures) {
    // Each font's 256 codes in a 16 x 16 grid, drawn through draw_char, written for a look.
    for (int n = 0; n < WM_FONTS; n++) {
        int         cell_x = 10, cell_y = wm_fonts[n][0] + 3;
        text_canvas c(n, 16 * cell_x + 2, 16 * cell_y + 2);
        std::fill_n(c.wm()->screen_buffer, (size_t)c.wm()->screen_xsize * c.wm()->screen_ysize, 0x000000u);
        c.wm()->draw_color = 0xFFFFFF;
        int drawn = 0;
        for (int code = 0; code < 256; code++) {
            uint32_t changes = c.wm()->screen_changed;
            uint32_t cp = code < 128 ? (uint32_t)code : 0x400 + (code & 0x7F);
            if (code == '\n') continue;
            draw_char(cp, 1 + (code % 16) * cell_x, 1 + (code / 16) * cell_y, c.wm());
            drawn += c.wm()->screen_changed != changes;
        }
        // Every code of some width, but the line break and the space: all 254 in font 0, the
        // 177 glyphs and the spacer in the proportional fonts.
        EXPECT_EQ(drawn, n == 0 ? 254 : 178);
        write_ppm("font_" + std::to_string(n) + "_repertoire.ppm", c);
    }
}

// [SECTION] Measuring

TEST(font_measuring, by_font_number) {
    auto w1 = [](int code) { return (int)wm_fonts[1][1 + code]; };
    struct row {
        const char* name;
        int         zoom;
        int (*measure)(window_manager* wm);
        int want;
    } rows[] = {
        {"char width in font 0 is 8 for i", 1, [](window_manager* wm) { return font_char_width('i', 0, wm); }, 8},
        {"char width zoom 2", 2, [](window_manager* wm) { return font_char_width('i', 0, wm); }, 16},
        {"char width of a line break", 2, [](window_manager* wm) { return font_char_width('\n', 1, wm); }, 0},
        {"char width of the euro sign is that of *", 1,
         [](window_manager* wm) { return font_char_width(0x20AC, 1, wm) - font_char_width('*', 1, wm); }, 0},
        {"char height of font 1", 3, [](window_manager* wm) { return font_char_height(1, wm); }, 36},
        {"bad font numbers count as font 0", 1, [](window_manager* wm) { return font_char_height(7, wm); }, 8},
        {"string width: widest line", 1, [](window_manager* wm) { return font_string_width("ab\ncde", 0, wm); }, 24},
        {"string width: empty", 1, [](window_manager* wm) { return font_string_width("", 0, wm); }, 0},
        {"string width: Cyrillic letters are one character each", 2,
         [](window_manager* wm) { return font_string_width("\xD0\x96\xD0\xB0", 0, wm); }, 32},
        {"width n: characters starting in the first n bytes", 1,
         [](window_manager* wm) { return font_string_width_n("\xD0\x96" "ab", 1, 0, wm); }, 8},
        {"width n: a line break adds nothing", 1,
         [](window_manager* wm) { return font_string_width_n("a\nb", 3, 0, wm); }, 16},
        {"width n: n 0", 1, [](window_manager* wm) { return font_string_width_n("abc", 0, 0, wm); }, 0},
        {"height: empty lines add nothing", 1, [](window_manager* wm) { return font_string_height("a\n\nb", 0, wm); }, 16},
        {"height: a final line break adds no line", 2, [](window_manager* wm) { return font_string_height("a\n", 1, wm); }, 24},
        {"height: empty", 1, [](window_manager* wm) { return font_string_height("", 0, wm); }, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        canvas c(16);
        c.wm()->font_zoom = w.zoom;
        EXPECT_EQ(w.measure(c.wm()), w.want);
    }
    canvas c(16);
    c.wm()->font_zoom = 2;
    EXPECT_EQ(font_string_width("ab\ncd", 1, c.wm()), 2 * std::max(w1('a') + w1('b'), w1('c') + w1('d')));
}

TEST(font_measuring, in_the_locked_window) {
    struct row {
        const char* name;
        int         font, zoom, scale;
        int (*measure)(window_manager* wm);
        int want;
    } rows[] = {
        {"char width", 0, 1, 256, [](window_manager* wm) { return char_width('i', wm); }, 8},
        {"char width at half scale", 0, 1, 128, [](window_manager* wm) { return char_width('i', wm); }, 4},
        {"char width of a line break", 0, 2, 256, [](window_manager* wm) { return char_width('\n', wm); }, 1},
        {"char width at scale 0", 0, 1, 0, [](window_manager* wm) { return char_width('i', wm); }, 1},
        {"char height, zoom 2 and 1.5", 1, 2, 384, [](window_manager* wm) { return char_height(wm); }, 36},
        {"string width of the empty text", 0, 1, 256, [](window_manager* wm) { return string_width("", wm); }, 1},
        {"string width scaled once", 0, 1, 96, [](window_manager* wm) { return string_width("abc\nd", wm); }, 9},
        {"string width n", 0, 2, 256, [](window_manager* wm) { return string_width_n("abc", 2, wm); }, 32},
        {"string width n of 0 bytes", 0, 2, 256, [](window_manager* wm) { return string_width_n("abc", 0, wm); }, 1},
        {"string height", 0, 1, 512, [](window_manager* wm) { return string_height("a\n\nb\n", wm); }, 32},
        {"string height of the empty text", 1, 1, 256, [](window_manager* wm) { return string_height("", wm); }, 1},
        {"huge scale does not wrap", 0, 8, INT_MAX, [](window_manager* wm) { return string_width("abcdefgh", wm); },
         INT_MAX},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_canvas c(w.font);
        c.wm()->font_zoom = w.zoom;
        c.wm()->text_scale = w.scale;
        EXPECT_EQ(w.measure(c.wm()), w.want);
    }
    // Without a locked window all of them answer 0.
    text_canvas c(0);
    wbd_unlock(c.wm());
    EXPECT_EQ(char_width('a', c.wm()) + char_height(c.wm()) + string_width("a", c.wm()) +
                  string_width_n("a", 1, c.wm()) + string_height("a", c.wm()),
              0);
}

// [SECTION] Glyphs

TEST(draw_char, glyph_pixels_natural_and_zoomed) {
    // Zoom 3 repeats every glyph row and column exactly three times; zoom 2 at text scale
    // 128 is the natural size.
    struct row {
        int zoom, scale, factor;  // factor: screen pixels per glyph pixel
    } rows[] = {{1, 256, 1}, {2, 128, 1}, {3, 256, 3}, {2, 256, 2}, {1, 768, 3}};
    for (int font = 0; font < WM_FONTS; font++)
        for (const row& w : rows) {
            SCOPED_TRACE(std::to_string(font) + " zoom " + std::to_string(w.zoom) + " scale " + std::to_string(w.scale));
            text_canvas c(font, 64, 48);
            c.wm()->font_zoom = w.zoom;
            c.wm()->text_scale = w.scale;
            int h = wm_fonts[font][0], gw = font == 0 ? 8 : wm_fonts[font][1 + 'W'];
            EXPECT_EQ(draw_char('W', 2, 3, c.wm()), gw * w.factor);
            const uint8_t* g = glyph_of(font, 'W');
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 64; x++) {
                    int  gx = (x - 2) / w.factor, gy = (y - 3) / w.factor;
                    bool on = x >= 2 && y >= 3 && gx < gw && gy < h && (g[gy] & (0x80 >> gx));
                    EXPECT_EQ(c.at(x, y), on ? INK : CANVAS_BACK) << x << "," << y;
                }
        }
}

TEST(draw_char, scaled_glyphs_sample_pixel_centres) {
    // Screen pixel i shows glyph pixel floor((2i + 1) x 128 / f) in both directions, and below
    // natural size a glyph pixel that no screen centre falls on still inks the screen pixel
    // under its own centre, floor((2j + 1) x f / 512).
    struct row {
        int zoom, scale;
    } rows[] = {{1, 192}, {1, 128}, {2, 96}, {1, 160}, {1, 224}, {1, 100}, {1, 384}, {1, 640}, {3, 200}};
    for (int font = 0; font < WM_FONTS; font++)
        for (const row& w : rows)
            for (char code : {'!', '|', 'i', 'l', 'W', 'm'}) {
                SCOPED_TRACE(std::to_string(font) + " zoom " + std::to_string(w.zoom) + " scale " +
                             std::to_string(w.scale) + " " + code);
                text_canvas c(font, 48, 48);
                c.wm()->font_zoom = w.zoom;
                c.wm()->text_scale = w.scale;
                int64_t f = (int64_t)w.zoom * w.scale;
                int     h = wm_fonts[font][0], gw = font == 0 ? 8 : wm_fonts[font][1 + code];
                int     a = (int)(f * gw / 256), g = (int)(f * h / 256);
                EXPECT_EQ(draw_char(code, 2, 3, c.wm()), a);
                const uint8_t*   glyph = glyph_of(font, code);
                auto             ink = [&](int64_t gx, int64_t gy) { return (glyph[gy] & (0x80 >> gx)) != 0; };
                std::vector<int> want((size_t)a * g);
                for (int y = 0; y < g; y++)
                    for (int x = 0; x < a; x++) want[y * a + x] = ink((2 * x + 1) * 128 / f, (2 * y + 1) * 128 / f);
                for (int gy = 0; gy < h; gy++)
                    for (int gx = 0; gx < gw; gx++)
                        if (ink(gx, gy) && f < 256 && a > 0 && g > 0)
                            want[std::min<int64_t>((2 * gy + 1) * f / 512, g - 1) * a +
                                 std::min<int64_t>((2 * gx + 1) * f / 512, a - 1)] = 1;
                std::string picture;
                for (int y = 0; y < g; y++, picture += '\n')
                    for (int x = 0; x < a; x++) picture += want[y * a + x] ? '#' : '.';
                EXPECT_EQ(c.picture(INK, 2, 3, a, g), picture);
                EXPECT_EQ(c.changed(), (int)std::count(want.begin(), want.end(), 1));  // nothing outside
            }
}

TEST(draw_string, strokes_survive_text_scale_below_one) {
    // At text scale 192 sampling at the left edge of each screen pixel skipped glyph column 3,
    // the stem of font 0: "!" and "|" vanished and "i" and "l" kept only their serifs.
    text_canvas c(0, 24, 6);
    c.wm()->text_scale = 192;
    draw_string("!|il", 0, 0, c.wm());
    write_ppm("text_scale_192.ppm", c);
    EXPECT_EQ(c.picture(INK), pic({"........................",
                                   "..#.....#.....#....##...",
                                   "..#.....#....##.....#...",
                                   "..#.....#.....#.....#...",
                                   "..#.....#....###...###..",
                                   "........................"}));
    // Half opacity: the same pixels, each blended once although two glyph columns land on it.
    text_canvas half(0, 24, 6);
    half.wm()->text_scale = 192;
    half.wm()->draw_opacity = 128;
    draw_string("!|il", 0, 0, half.wm());
    EXPECT_EQ(half.picture(blend(INK, CANVAS_BACK, 128)), c.picture(INK));
    // Every scale from 1/2 to 1 keeps a stem of at least three pixels; sampling at the centre
    // of each screen pixel alone skips that column at scales 129 to 160 and 214 to 224.
    for (int scale = 128; scale < 256; scale++)
        for (char code : {'!', '|', 'i', 'l'}) {
            text_canvas s(0, 8, 8);
            s.wm()->text_scale = scale;
            draw_char(code, 0, 0, s.wm());
            int tallest = 0;
            for (int x = 0; x < 8; x++) {
                int n = 0;
                for (int y = 0; y < 8; y++) n += s.at(x, y) == INK;
                tallest = std::max(tallest, n);
            }
            EXPECT_GE(tallest, 3) << "scale " << scale << " " << code;
        }
}

TEST(draw_char, scales_that_draw_nothing) {
    struct row {
        const char* name;
        int         zoom, scale, want_advance;
    } rows[] = {
        {"text scale 0", 1, 0, 0},
        {"negative text scale", 1, -256, 0},
        {"huge scale: wider than the screen", 4, INT_MAX, -1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_canvas c(1);
        c.wm()->font_zoom = w.zoom;
        c.wm()->text_scale = w.scale;
        int advance = draw_char('A', 0, 0, c.wm());
        if (w.want_advance >= 0)
            EXPECT_EQ(advance, w.want_advance);
        else
            EXPECT_GT(advance, 1000000);
        draw_string("AB", 0, 0, c.wm());
        draw_string_limited("AB", 0, 0, -40, c.wm());
        int ow = -1, oh = -1;
        draw_string_wrap("AB CD", 0, 0, 40, &ow, &oh, 0, c.wm());
        EXPECT_EQ(c.changed(), 0);
    }
}

TEST(draw_char, placement_at_the_screen_edges) {
    text_canvas c(0, 16, 16);
    EXPECT_EQ(draw_char('M', 9, 0, c.wm()), 8);  // would cross the right edge: not drawn at all
    EXPECT_EQ(c.changed(), 0);
    draw_char('M', -1, 0, c.wm());  // left of the screen
    draw_char('M', 0, -1, c.wm());  // above it
    EXPECT_EQ(c.changed(), 0);
    draw_char('M', 8, 0, c.wm());
    EXPECT_GT(c.changed(), 0);
    // Below: the rows past the screen are cut, the others drawn.
    text_canvas b(0, 16, 16);
    draw_char('M', 0, 12, b.wm());
    text_canvas full(0, 16, 24);
    draw_char('M', 0, 12, full.wm());
    for (int y = 12; y < 16; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(b.at(x, y), full.at(x, y));
    // No window locked: nothing, advance 0.
    wbd_unlock(b.wm());
    EXPECT_EQ(draw_char('M', 0, 0, b.wm()), 0);
}

// [SECTION] Strings

TEST(draw_string, mapping_of_characters) {
    struct row {
        const char*           name;
        const char*           text;
        std::vector<uint32_t> same_as;  // code points drawn one by one, 8 pixels apart
    } rows[] = {
        {"a Cyrillic word of six letters", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         {0x41F, 0x440, 0x438, 0x432, 0x435, 0x442}},
        {"the euro sign shows as *", "a\xE2\x82\xAC" "b", {'a', '*', 'b'}},
        {"U+0490 folds onto U+0410", "\xD2\x90", {0x410}},
        {"a bad byte shows as ?", "\xFF", {'?'}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_canvas a(0), b(0);
        uint32_t    changes = a.wm()->screen_changed;
        draw_string(w.text, 1, 2, a.wm());
        EXPECT_EQ(a.wm()->screen_changed - changes, w.same_as.size());
        for (size_t i = 0; i < w.same_as.size(); i++) draw_char(w.same_as[i], 1 + 8 * (int)i, 2, b.wm());
        EXPECT_TRUE(a.same_pixels(b));
        EXPECT_GT(a.changed(), 0);
    }
    // The Cyrillic glyphs differ from the Latin ones they are not.
    text_canvas p(0), q(0);
    draw_char(0x41F, 0, 0, p.wm());
    draw_char('*', 0, 0, q.wm());
    EXPECT_FALSE(p.same_pixels(q));
}

TEST(draw_string, line_breaks_and_spaces) {
    for (int font = 0; font < WM_FONTS; font++) {
        SCOPED_TRACE(font);
        text_canvas a(font, 64, 48), b(font, 64, 48);
        int         lh = wm_fonts[font][0];
        draw_string("A\n\nB", 3, 1, a.wm());
        draw_char('A', 3, 1, b.wm());
        draw_char('B', 3, 1 + 2 * lh, b.wm());
        EXPECT_TRUE(a.same_pixels(b));
        EXPECT_EQ(font_string_height("A\n\nB", font, a.wm()), 2 * lh);
        // A space is not painted but advances.
        text_canvas s(font), t(font);
        draw_string("A B", 0, 0, s.wm());
        int adv = font == 0 ? 8 : wm_fonts[font][1 + 'A'];
        int space = font == 0 ? 8 : wm_fonts[font][1 + ' '];
        draw_char('A', 0, 0, t.wm());
        draw_char('B', adv + space, 0, t.wm());
        EXPECT_TRUE(s.same_pixels(t));
    }
    // Checks before anything is drawn: a null text, and a start past the window.
    text_canvas c(0);
    draw_string(nullptr, 0, 0, c.wm());
    draw_string("A", 64, 0, c.wm());
    draw_string("A", 0, 32, c.wm());
    c.wm()->draw_opacity = 0;
    draw_string("A", 0, 0, c.wm());
    EXPECT_EQ(c.changed(), 0);
}

// Where draw_string_wrap put each character: the expected layout is drawn char by char.
TEST(draw_string_wrap, breaks_as_a_reader_expects) {
    struct place {
        uint32_t c;
        int      x, y;
    };
    struct row {
        const char*        name;
        const char*        text;
        int                width;
        std::vector<place> places;
        int                out_w, out_h;  // font 0, so the closing NUL counts 8 in the width
    } rows[] = {
        {"a word wider than the width breaks between characters", "abcdef", 20,
         {{'a', 0, 0}, {'b', 8, 0}, {'c', 0, 8}, {'d', 8, 8}, {'e', 0, 16}, {'f', 8, 16}}, 24, 24},
        {"a space at the start of a wrapped line is dropped", "aa  bb", 24,
         {{'a', 0, 0}, {'a', 8, 0}, {'b', 0, 8}, {'b', 8, 8}}, 24, 16},
        {"breaks after a slash", "ab/cd", 32, {{'a', 0, 0}, {'b', 8, 0}, {'/', 16, 0}, {'c', 0, 8}, {'d', 8, 8}}, 24, 16},
        {"breaks after a comma", "ab,cd", 32, {{'a', 0, 0}, {'b', 8, 0}, {',', 16, 0}, {'c', 0, 8}, {'d', 8, 8}}, 24, 16},
        {"breaks after the digit 0", "ab0cd", 32, {{'a', 0, 0}, {'b', 8, 0}, {'0', 16, 0}, {'c', 0, 8}, {'d', 8, 8}}, 24, 16},
        {"no break after the digit 1", "ab1cd", 32, {{'a', 0, 0}, {'b', 8, 0}, {'1', 16, 0}, {'c', 24, 0}, {'d', 0, 8}}, 32, 16},
        {"no break after the digit 9", "ab9cd", 32, {{'a', 0, 0}, {'b', 8, 0}, {'9', 16, 0}, {'c', 24, 0}, {'d', 0, 8}}, 32, 16},
        {"Cyrillic words", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", 64,
         {{0x41F, 0, 0}, {0x440, 8, 0}, {0x438, 16, 0}, {0x432, 24, 0}, {0x435, 32, 0}, {0x442, 40, 0},
          {0x43C, 0, 8}, {0x438, 8, 8}, {0x440, 16, 8}}, 56, 16},
        {"a line break", "ab\ncd", 64, {{'a', 0, 0}, {'b', 8, 0}, {'c', 0, 8}, {'d', 8, 8}}, 24, 16},
        {"a text that fills the width ends on its line", "abcd", 32, {{'a', 0, 0}, {'b', 8, 0}, {'c', 16, 0}, {'d', 24, 0}},
         40, 8},
        {"the empty text", "", 32, {}, 8, 8},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_canvas a(0, 96, 40), b(0, 96, 40);
        int         ow = -1, oh = -1;
        draw_string_wrap(w.text, 0, 0, w.width, &ow, &oh, 0, a.wm());
        for (const place& p : w.places) draw_char(p.c, p.x, p.y, b.wm());
        EXPECT_TRUE(a.same_pixels(b));
        EXPECT_EQ(ow, w.out_w);
        EXPECT_EQ(oh, w.out_h);
        // Measuring gives the same sizes and touches no pixel.
        text_canvas m(0, 96, 40);
        int         mw = -1, mh = -1;
        draw_string_wrap(w.text, 0, 0, w.width, &mw, &mh, 1, m.wm());
        EXPECT_EQ(m.changed(), 0);
        EXPECT_EQ(mw, ow);
        EXPECT_EQ(mh, oh);
    }
}

TEST(draw_string_wrap, long_words_in_the_proportional_fonts) {
    // A 356-character word (three chunks of at most 128) in 40 pixels: every line but the
    // last holds as many characters as fit; the closing NUL adds its one pixel to a full line.
    const int   n = 356;
    std::string word(n, 'm');
    text_canvas c(1, 64, 512);
    int         ow = 0, oh = 0;
    draw_string_wrap(word.c_str(), 0, 0, 40, &ow, &oh, 1, c.wm());
    int m = wm_fonts[1][1 + 'm'], per_line = 40 / m, lines = (n + per_line - 1) / per_line;
    EXPECT_EQ(oh, lines * 12);
    EXPECT_EQ(ow, per_line * m + (n % per_line == 0 ? 1 : 0));
}

TEST(draw_string_limited, bytes_and_pixels) {
    struct row {
        const char*        name;
        const char*        text;
        int                limit, y;
        std::vector<int>   drawn_x;  // x of each character drawn (font 0, 8 pixels each)
    } rows[] = {
        {"limit 0 draws nothing", "abc", 0, 0, {}},
        {"two bytes", "abc", 2, 0, {0, 8}},
        {"a character starting before the limit is drawn whole", "\xD0\x96" "ab", 1, 0, {0}},
        {"limit -1: the first character is wider", "abc", -1, 0, {}},
        {"characters ending within 16 pixels", "abc", -16, 0, {0, 8}},
        {"no limit past the text", "ab", 100, 0, {0, 8}},
        {"above the window by a line", "ab", 5, -9, {}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_canvas a(0), b(0);
        draw_string_limited(w.text, 0, w.y, w.limit, a.wm());
        const char* p = w.text;
        for (int x : w.drawn_x) {
            uint32_t cp;
            p += utf8_to_utf32_char(p, &cp);
            draw_char(cp, x, w.y, b.wm());
        }
        EXPECT_TRUE(a.same_pixels(b));
    }
    // A line break counts one byte and starts the next line at x.
    text_canvas a(0), b(0);
    draw_string_limited("a\nbc", 4, 0, 3, a.wm());
    draw_char('a', 4, 0, b.wm());
    draw_char('b', 4, 8, b.wm());
    EXPECT_TRUE(a.same_pixels(b));
}

TEST(draw_arrows, positions_font_and_colour) {
    text_canvas a(1, 64, 40), b(0, 64, 40);
    a.wm()->font_medium_mono = 0;
    a.wm()->draw_color = 0x123456;
    // Zoom 1, scale 256: L = C = 2048, so e = 1, q = 4 and the arrows sit 4 pixels left.
    draw_updown_arrows(20, 20, INK, a.wm());
    draw_leftright_arrows(40, 20, INK, a.wm());
    EXPECT_EQ(a.win->font, 1);
    EXPECT_EQ(a.wm()->draw_color, 0x123456u);
    b.wm()->draw_color = INK;
    draw_char(0x11, 16, 13, b.wm());
    draw_char(0x12, 16, 19, b.wm());
    draw_char(0x13, 33, 16, b.wm());
    draw_char(0x14, 40, 16, b.wm());
    EXPECT_TRUE(a.same_pixels(b));
    // The up triangle points up: its top ink row is narrower than its bottom one.
    const uint8_t* up = glyph_of(0, 0x11);
    int            top = 0, bottom = 7;
    while (top < 8 && !up[top]) top++;
    while (bottom > 0 && !up[bottom]) bottom--;
    EXPECT_LT(__builtin_popcount(up[top]), __builtin_popcount(up[bottom]));
}
