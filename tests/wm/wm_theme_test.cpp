// tests/wm/wm_theme_test.cpp: the colour theme (the 22 colours of every built-in theme, the
// profile's own theme and its overrides, the "#rrggbb" text form) and the status message
// (height from its lines, the closing timer, replacement, a click, a full timer table) on
// the windowless device.
#include <array>

#include "held_clock.h"
#include "widgets/color_theme.h"
#include "wm/wm_font.h"
#include "wm/wm_status.h"
#include "wm/wm_theme.h"
#include "wm/wm_tree_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_theme_log.txt"));

constexpr int THEME_COLORS = 22;

// The 22 colour fields in the order of the record.
std::array<uint32_t, THEME_COLORS> colors_of(const window_manager* wm) {
    return {wm->color0,          wm->color1,          wm->color2,          wm->color3,
            wm->dark_theme,      (uint32_t)wm->color1_darkness, wm->yellow, wm->green,
            wm->red,             wm->blue,            wm->header_color,    wm->alt_color,
            wm->dialog_color,    wm->decor_color,     wm->decor_border_color, wm->button_color,
            wm->menu_color,      wm->selection_color, wm->text_background, wm->list_background,
            wm->scroll_color,    wm->scroll_background};
}

uint32_t channel(uint32_t c, int n) { return (c >> (16 - 8 * n)) & 255; }

// mix(a p, b 256 - p) of the colour table, written out channel by channel.
uint32_t mix(uint32_t a, int p, uint32_t b) {
    uint32_t r = (channel(a, 0) * p + channel(b, 0) * (256 - p)) >> 8;
    uint32_t g = (channel(a, 1) * p + channel(b, 1) * (256 - p)) >> 8;
    uint32_t bl = (channel(a, 2) * p + channel(b, 2) * (256 - p)) >> 8;
    return r << 16 | g << 8 | bl;
}

uint32_t sum(uint32_t c) { return channel(c, 0) + channel(c, 1) + channel(c, 2); }

// The table of the colour theme applied to four base colours and the four named ones.
std::array<uint32_t, THEME_COLORS> expected(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                                            uint32_t yellow = 0xFFFF00, uint32_t green = 0x00FF00) {
    uint32_t inverse1 = 765 - sum(c1);
    uint32_t btn = mix(c1, 244, c3);
    return {c0, c1, c2, c3, sum(c3) >= sum(c0) ? 1u : 0u, inverse1 / 3, yellow, green, 0xFF0000,
            0x0000FF, c2, inverse1 >= 192 ? yellow : mix(c3, 140, yellow), c1, c1, c2, btn, c1,
            mix(green, 145, 0xFFFFFF), c1, c1, btn, c1};
}

}  // namespace

// [SECTION] Colour theme

// Every built-in theme without "theme" in the profile: the base colours come from the theme
// table and every other colour follows from them as the colour table says.
TEST(wm_load_color_theme, every_builtin_theme) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r->builtin_theme, 3);  // the default
    for (int t = 0; t < BUILTIN_THEMES; t++) {
        SCOPED_TRACE(t);
        r->builtin_theme = t;
        wm_load_color_theme(r.get());
        uint32_t c[4];
        for (int i = 0; i < 4; i++) c[i] = builtin_theme_get_color(t, i, r.get());
        EXPECT_EQ(colors_of(r.get()), expected(c[0], c[1], c[2], c[3]));
    }
}

// Worked by hand: a dark theme (3) and a light one (23), whose background is too light for
// yellow as the alternative colour; the profile's builtin_theme is read at start.
TEST(wm_load_color_theme, worked_examples) {
    struct row {
        int                                theme;
        std::array<uint32_t, THEME_COLORS> want;
    } rows[] = {
        {3, {0x000000, 0x141414, 0xB4B4B4, 0xFFFFFF, 1, 235, 0xFFFF00, 0x00FF00, 0xFF0000, 0x0000FF,
             0xB4B4B4, 0xFFFF00, 0x141414, 0x141414, 0xB4B4B4, 0x1F1F1F, 0x141414, 0x6EFF6E, 0x141414,
             0x141414, 0x1F1F1F, 0x141414}},
        {23, {0xFFFFFF, 0xDCDCDC, 0x505050, 0x000000, 0, 35, 0xFFFF00, 0x00FF00, 0xFF0000, 0x0000FF,
              0x505050, 0x737300, 0xDCDCDC, 0xDCDCDC, 0x505050, 0xD1D1D1, 0xDCDCDC, 0x6EFF6E, 0xDCDCDC,
              0xDCDCDC, 0xD1D1D1, 0xDCDCDC}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.theme);
        wm_run r("nowin 1\nbuiltin_theme " + std::to_string(w.theme) + "\n");
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(colors_of(r.get()), w.want);
    }
}

// With "theme" the profile's base and named colours replace the built-in ones before the
// derived colours are worked out, and the derived keys win last; without it every "c_" key
// is ignored. Only the presence of "theme" counts.
TEST(wm_load_color_theme, profile_theme_and_overrides) {
    const char* own = "nowin 1\ntheme 0\nc_0 #101010\nc_1 #202020\nc_2 #303030\nc_3 #f0f0f0\n";
    std::array<uint32_t, THEME_COLORS> own_colors = expected(0x101010, 0x202020, 0x303030, 0xF0F0F0);
    std::array<uint32_t, THEME_COLORS> black_green = expected(0, 0x141414, 0xB4B4B4, 0xFFFFFF, 0xFFFF00, 0);
    std::array<uint32_t, THEME_COLORS> derived = own_colors;
    derived[12] = 0x123456;  // dialog_color
    derived[17] = 0xABCDEF;  // selection_color
    derived[21] = 0xFFFFFF;  // scroll_background: a short text reads as white
    struct row {
        std::string                        profile;
        std::array<uint32_t, THEME_COLORS> want;
        bool                               logged;
    } rows[] = {
        {"nowin 1\nc_0 #101010\nc_green #000000\nc_sel #123456\n", expected(0, 0x141414, 0xB4B4B4, 0xFFFFFF), false},
        {own, own_colors, true},
        {"nowin 1\ntheme\nc_green #000000\n", black_green, true},
        {std::string(own) + "c_dlg #123456\nc_sel #abcdef\nc_scrollback #12\n", derived, true},
    };
    ASSERT_EQ(black_green[17], 0x6E6E6Eu);
    for (const row& w : rows) {
        SCOPED_TRACE(w.profile);
        size_t start = test_log_text().size();
        wm_run r(w.profile);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(colors_of(r.get()), w.want);
        bool logged = test_log_text().find("WM: color theme loading (other colors)\n", start) != std::string::npos;
        EXPECT_EQ(logged, w.logged);
    }
}

TEST(color_from_string, text_forms) {
    struct row {
        const char* text;
        uint32_t    color;
    } rows[] = {{"#000000", 0}, {"#FF8000", 0xFF8000}, {"#a1B2c3", 0xA1B2C3}, {"#12345", 0xFFFFFF},
                {"", 0xFFFFFF}, {nullptr, 0xFFFFFF}, {"#1234567", 0x123456}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.text ? w.text : "null");
        EXPECT_EQ(color_from_string(w.text), w.color);
    }
    char buf[8];
    color_to_string(buf, sizeof(buf), 0x0A0B0C);
    EXPECT_STREQ(buf, "#0a0b0c");
    EXPECT_EQ(color_from_string(buf), 0x0A0B0Cu);
    color_to_string(buf, 7, 0x0A0B0C);  // no room for the end byte: empty, never cut short
    EXPECT_STREQ(buf, "");
}

// [SECTION] Status message

namespace {

int status_windows(window_manager* wm) {
    int n = 0;
    for (int i = 0; i < wm->root->children_count; i++)
        if (wm->root->children[i]->name == wm_status_window_name) n++;
    return n;
}

// Runs the main loop until the status window is gone or ms have passed on the held clock,
// moved a frame per turn; the ms it took.
uint32_t run_until_closed(window_manager* wm, held_clock& clock, uint32_t ms) {
    uint32_t start = ktime_get_ms();
    wm_event e;
    while (wm->status_window && ktime_get_ms() - start < ms) {
        clock.advance(wm->frame_period);
        event_loop_step(&e, wm);
        wm_check_exit(wm);
    }
    return ktime_get_ms() - start;
}

wm_window* shown_root(window_manager* wm) {
    wm_window* root = log_window("root", 0, 0, 128, 128, nullptr, wm);
    show_window(root);
    recalc_regions(wm);
    return root;
}

}  // namespace

// Two lines and 0 seconds: a full-width bar two lines high at the bottom of the root, the
// root's last child, closed by its timer after 2 seconds with its text and timer.
TEST(show_status_message, two_lines_close_after_two_seconds) {
    held_clock clock;
    wm_run     r;
    ASSERT_EQ(r.result, 0);
    wm_window* root = shown_root(r.get());
    show_status_message("first\nsecond", 0, r.get());
    wm_window* s = r->status_window;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(root->children[root->children_count - 1], s);
    EXPECT_STREQ(r->status_text, "first\nsecond");
    EXPECT_EQ(s->color, r->color0);
    int height = 2 * font_char_height(s->font, r.get()) + 1;
    EXPECT_EQ(s->ysize, height);
    EXPECT_EQ(s->y, 128 - height);
    EXPECT_EQ(s->x, 0);
    EXPECT_EQ(s->xsize, 128);
    EXPECT_EQ(s->visible, 1);
    EXPECT_NE(r->status_timer, -1);
    // Drawn at once (into the screen buffer): a line in mix(color0 224, color3 32) on top of
    // a bar of color0.
    auto pixel = [&](int x, int y) { return r->screen_buffer[y * r->screen_xsize + x]; };
    EXPECT_EQ(pixel(120, s->y), wm_mix_colors(r->color0, r->color3, 224));
    EXPECT_EQ(pixel(120, s->y + 1), r->color0);
    EXPECT_EQ(pixel(120, 127), r->color0);
    int text = 0;
    for (int y = s->y + 1; y < 128; y++)
        for (int x = 0; x < 40; x++) text += pixel(x, y) == r->color3;
    EXPECT_GT(text, 10) << "the text in color3";
    uint32_t took = run_until_closed(r.get(), clock, 4000);
    EXPECT_EQ(r->status_window, nullptr);
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 3000u);
    EXPECT_EQ(r->status_timer, -1);
    EXPECT_EQ(r->status_text, nullptr);
    EXPECT_EQ(r->timers_count, 0);
    EXPECT_EQ(status_windows(r.get()), 0);
}

// A second message while one shows takes its place: new text, new height, the time started
// again, the same window and timer.
TEST(show_status_message, replaces_the_shown_message) {
    held_clock clock;
    wm_run     r;
    ASSERT_EQ(r.result, 0);
    shown_root(r.get());
    show_status_message("one", 1, r.get());
    wm_window* s = r->status_window;
    int        timer = r->status_timer;
    run_until_closed(r.get(), clock, 600);
    ASSERT_EQ(r->status_window, s);
    show_status_message("two\nlines\nnow", 1, r.get());
    EXPECT_EQ(r->status_window, s);
    EXPECT_EQ(r->status_timer, timer);
    EXPECT_EQ(r->timers_count, 1);
    EXPECT_EQ(status_windows(r.get()), 1);
    EXPECT_STREQ(r->status_text, "two\nlines\nnow");
    EXPECT_EQ(s->ysize, 3 * font_char_height(s->font, r.get()) + 1);
    uint32_t took = run_until_closed(r.get(), clock, 3000);  // a full second from the replacement
    EXPECT_GE(took, 900u);
    EXPECT_EQ(r->status_window, nullptr);
}

// A click closes it; with every timer taken it waits for that click.
TEST(show_status_message, click_closes_and_full_timer_table) {
    held_clock clock;
    wm_run     r;
    ASSERT_EQ(r.result, 0);
    shown_root(r.get());
    auto nothing = [](void*, wm_timer*, window_manager*) {};
    for (int i = 0; i < WM_TIMERS; i++) add_timer(nothing, nullptr, 100000, r.get());
    show_status_message("stays", 1, r.get());
    EXPECT_EQ(r->status_timer, -1);
    run_until_closed(r.get(), clock, 1300);
    ASSERT_NE(r->status_window, nullptr);
    wm_window* s = r->status_window;
    for (int type : {WM_EVT_MOUSE_DOWN, WM_EVT_MOUSE_UP})
        send_event(nullptr, type, 0, s->screen_x + 3, s->screen_y + 1, MOUSE_BUTTON_LEFT, 0, 1024, r.get());
    dispatch_all(r.get());
    EXPECT_EQ(r->status_window, nullptr);
    EXPECT_EQ(r->status_text, nullptr);
    EXPECT_EQ(r->timers_count, WM_TIMERS);  // the others stay
}

// Removing the status window another way (here with the whole tree) takes its timer too:
// a timer left behind closed the next message before its time.
TEST(show_status_message, removed_window_takes_its_timer) {
    held_clock clock;
    wm_run     r;
    ASSERT_EQ(r.result, 0);
    shown_root(r.get());
    show_status_message("short", 1, r.get());
    remove_window(r->root, r.get());
    EXPECT_EQ(r->status_window, nullptr);
    EXPECT_EQ(r->status_timer, -1);
    EXPECT_EQ(r->timers_count, 0);
    shown_root(r.get());
    show_status_message("long", 3, r.get());
    EXPECT_GE(run_until_closed(r.get(), clock, 5000), 2900u);
}
