// wm/wm_theme.cpp: loading the colour theme: four base colours from a built-in theme
// (widgets/color_theme.cpp) or the profile, the named colours, and the fields derived from
// them in the order of window_manager, each of which the profile may override in turn.
#include "wm/wm_theme.h"

#include <iterator>

#include "base/klog.h"
#include "base/kprofile.h"
#include "base/text_convert.h"
#include "widgets/color_theme.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"

constexpr uint32_t WHITE = 0xFFFFFF;

// A profile key and the field it overrides.
struct color_key {
    const char*              key;
    uint32_t window_manager::*field;
};

// Base and named colours; read before anything is derived from them.
static constexpr color_key base_keys[] = {
    {"c_0", &window_manager::color0},       {"c_1", &window_manager::color1},
    {"c_2", &window_manager::color2},       {"c_3", &window_manager::color3},
    {"c_yellow", &window_manager::yellow},  {"c_green", &window_manager::green},
    {"c_red", &window_manager::red},        {"c_blue", &window_manager::blue},
};

// Derived colours; read last, so they win over what the base colours give.
static constexpr color_key derived_keys[] = {
    {"c_header", &window_manager::header_color},
    {"c_alt", &window_manager::alt_color},
    {"c_dlg", &window_manager::dialog_color},
    {"c_dec", &window_manager::decor_color},
    {"c_decbord", &window_manager::decor_border_color},
    {"c_btn", &window_manager::button_color},
    {"c_menu", &window_manager::menu_color},
    {"c_sel", &window_manager::selection_color},
    {"c_txtback", &window_manager::text_background},
    {"c_lstback", &window_manager::list_background},
    {"c_scroll", &window_manager::scroll_color},
    {"c_scrollback", &window_manager::scroll_background},
};
static_assert(std::size(derived_keys) == 12, "one key per derived colour field");

static int channel_sum(uint32_t c) {
    return (int)((c >> 16) & 255) + (int)((c >> 8) & 255) + (int)(c & 255);
}

// Overrides the fields whose keys the profile holds.
template <size_t N>
static void read_keys(const color_key (&keys)[N], window_manager* wm) {
    for (const color_key& k : keys) {
        const char* text = kprofile_get_str_value(k.key, nullptr, nullptr);
        if (text) wm->*k.field = color_from_string(text);
    }
}

static void derive_colors(window_manager* wm) {
    wm->dark_theme = channel_sum(wm->color3) >= channel_sum(wm->color0) ? 1 : 0;
    wm->color1_darkness = (765 - channel_sum(wm->color1)) / 3;
    wm->header_color = wm->color2;
    wm->alt_color = 765 - channel_sum(wm->color1) >= 192 ? wm->yellow
                                                          : wm_mix_colors(wm->color3, wm->yellow, 140);
    wm->dialog_color = wm->color1;
    wm->decor_color = wm->color1;
    wm->decor_border_color = wm->color2;
    wm->button_color = wm_mix_colors(wm->color1, wm->color3, 244);
    wm->menu_color = wm->color1;
    wm->selection_color = wm_mix_colors(wm->green, WHITE, 145);
    wm->text_background = wm->color1;
    wm->list_background = wm->color1;
    wm->scroll_color = wm_mix_colors(wm->color1, wm->color3, 244);
    wm->scroll_background = wm->color1;
}

void wm_load_color_theme(window_manager* wm) {
    // Only whether "theme" is present matters: it says the profile holds a theme of its own.
    bool own_theme = kprofile_get_str_value("theme", nullptr, nullptr) != nullptr;
    for (int i = 0; i < 4; i++) wm->*base_keys[i].field = builtin_theme_get_color(wm->builtin_theme, i, wm);
    wm->yellow = 0xFFFF00;
    wm->green = 0x00FF00;
    wm->red = 0xFF0000;
    wm->blue = 0x0000FF;
    if (own_theme) read_keys(base_keys, wm);
    derive_colors(wm);
    if (!own_theme) return;
    klog_printf("WM: color theme loading (other colors)\n");
    read_keys(derived_keys, wm);
}

// The drawing blend, which gives the same per-channel mix for every p in 0..256.
uint32_t wm_mix_colors(uint32_t a, uint32_t b, int p) { return wm_blend(a, b, (uint32_t)p); }

uint32_t color_from_string(const char* text) {
    uint8_t r, g, b;
    parse_rgb_string(text, &r, &g, &b);
    return (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void color_to_string(char* buffer, uint32_t size, uint32_t color) {
    make_rgb_string(buffer, size, (int)((color >> 16) & 255), (int)((color >> 8) & 255), (int)(color & 255));
}
