// widgets/ui_scale.cpp: the "Set UI scale" window (ui_scale_handler): the auto toggle, the
// PPI, button-scale and font-scale sliders, OK and Cancel, and the preview (an inch bar and
// a sample button drawn at the sizes the new values will give). Record: ui_scale.h.
//
// The values reach the profile only on OK and the window manager reads them at its next
// start, so OK asks the preferences for a restart (prefs_restart_request) when something
// was touched.
#include "widgets/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int PPI_MAX       = 500;
constexpr int SCALE_MAX     = 1024;
constexpr int SLIDER_PAGE   = 10;
constexpr int STORED_MIN    = 10;     // the least "ppi", "scale" or "fscale" written
constexpr float BUTTON_YSIZE_INCH = 0.19f;   // text_ysize of the window manager, per scale
constexpr float BUTTON_XPAD_INCH  = 0.245f;  // scrollbar_size of the window manager, per scale
constexpr int FRAME_MIX     = 224;    // sample button frame: button colour, the rest text colour

static const char* const ppi_name    = "PPI";
static const char* const scale_name  = "Scale";
static const char* const fscale_name = "Font scale";

// [SECTION] Create

// A control of the window in the button colour, from E to the window's width less E.
static wm_window* new_control(const char* name, int y, int ysize, wm_handler handler, wm_window* win,
                              window_manager* wm) {
    int        E = wm->ui_space;
    wm_window* w = new_window(name, E, y, std::max(1, win->xsize - 2 * E), ysize, wm->button_color, win, handler, wm);
    if (w) set_window_controller(w, 2, wm, WCTL_REVERSE, E, WCTL_END);
    return w;
}

static wm_window* new_slider(const char* name, uint32_t caption, int y, ui_scale_data* d, window_manager* wm) {
    wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
    wm_window* s = new_control(name, y, wm->slider_ysize, scrollbar_handler, d->win, wm);
    scrollbar_set_name(s, wm_get_string(caption), wm);
    set_action_handler(s, ui_scale_slider_action, d, wm);
    return s;
}

// OK or Cancel in the bottom row, column 0 or 1.
static wm_window* new_bottom_button(uint32_t caption, int column, wm_action_handler action, ui_scale_data* d,
                                    window_manager* wm) {
    int        E = wm->ui_space, bx = wm->button_xsize, by = wm->button_ysize;
    wm_window* b = new_window(wm_get_string(caption), E + column * (bx + 1), d->win->ysize - E - by, bx, by,
                              wm->button_color, d->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_controller(b, 1, wm, WCTL_REVERSE, E + by, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_REVERSE, E, WCTL_END);
    set_action_handler(b, action, d, wm);
    return b;
}

// "ppi" and "scale" both absent (or 0): the window manager chooses.
static bool profile_is_auto() {
    return kprofile_get_int_value("ppi", 0, nullptr) == 0 && kprofile_get_int_value("scale", 0, nullptr) == 0;
}

static int ui_scale_create(wm_window* win, ui_scale_data* d, window_manager* wm) {
    int E = wm->ui_space, R = wm->text_ysize, T = wm->slider_ysize;
    d->win = win;
    wm->ui_scale_win = win;
    d->auto_toggle = new_control(wm_get_string(108), E, R, button_handler, win, wm);
    set_action_handler(d->auto_toggle, ui_scale_auto_action, d, wm);
    int y = 2 * E + R;
    d->ppi_slider = new_slider(ppi_name, 109, y, d, wm);
    d->scale_slider = new_slider(scale_name, 110, y + T + E, d, wm);
    d->fscale_slider = new_slider(fscale_name, 111, y + 2 * (T + E), d, wm);
    d->preview_y = y + 3 * T + 2 * E + E;
    d->ppi = wm->screen_ppi * std::max(1, wm->screen_zoom);
    d->scale = (int)lroundf(wm->screen_scale * 256.0f);
    d->font_scale = (int)lroundf(wm->font_scale * 256.0f);
    d->auto_scale = profile_is_auto() ? 1 : 0;
    ui_scale_refresh(d, wm);
    d->ok = new_bottom_button(0, 0, ui_scale_ok_action, d, wm);
    d->cancel = new_bottom_button(2, 1, ui_scale_cancel_action, d, wm);
    return 1;
}

// Shows or hides a slider; one inside a window not shown yet only loses its hidden flag.
static void show_slider(wm_window* s, bool shown) {
    if (!s) return;
    if (!shown) {
        set_window_hidden(s);
        return;
    }
    s->flags &= ~WIN_FLAG_HIDDEN;
    if (s->parent && s->parent->visible) show_window(s);
}

void ui_scale_refresh(ui_scale_data* d, window_manager* wm) {
    scrollbar_set_parameters(d->ppi_slider, d->ppi, PPI_MAX, SLIDER_PAGE, 1, wm);
    scrollbar_set_parameters(d->scale_slider, d->scale, SCALE_MAX, SLIDER_PAGE, 1, wm);
    scrollbar_set_parameters(d->fscale_slider, d->font_scale, SCALE_MAX, SLIDER_PAGE, 1, wm);
    for (wm_window* s : {d->ppi_slider, d->scale_slider, d->fscale_slider}) show_slider(s, !d->auto_scale);
    char caption[128];
    snprintf(caption, sizeof(caption), "%s = %s", wm_get_string(108), wm_get_string(d->auto_scale ? 6 : 7));
    button_set_text(d->auto_toggle, caption);
    d->changed = 0;
}

// [SECTION] Preview

// An inch bar, then a sample button whose height, padding and text follow the new values.
static void draw_preview(ui_scale_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        y0 = d->preview_y, h = char_height(wm);
    int        p = wm->screen_zoom > 1 ? d->ppi / wm->screen_zoom : d->ppi;  // an inch in screen pixels
    int        bar_x = (win->xsize - p) / 2;
    draw_frect(bar_x, y0, p, h + 2, wm->color2, wm);
    const char* inch = wm_get_string(44);
    wm->draw_color = win->color;
    draw_string(inch, bar_x + (p - string_width(inch, wm)) / 2, y0 + 1, wm);

    float scale = (float)d->scale / 256.0f;
    int   zoom = calc_font_zoom(p, wm->screen_zoom, scale, (float)d->font_scale / 256.0f);
    wm->text_scale = wm_clamp32((int64_t)zoom * 256 / std::max(1, wm->font_zoom));
    int         gh = char_height(wm);
    const char* caption = wm_get_string(112);
    int         tw = string_width(caption, wm);
    int         a = (int)(scale * BUTTON_YSIZE_INCH * (float)p);
    if (a <= gh + 1) a = gh + 2;
    int c = wm_clamp32((int64_t)tw + (int64_t)(scale * BUTTON_XPAD_INCH * (float)p));
    int x = (win->xsize - c) / 2, y = y0 + h + 2 + wm->ui_space;
    draw_frect(x, y, c, a, wm->button_color, wm);
    draw_rect(x, y, c - 1, a - 1, widget_mix(wm->button_color, wm->color3, FRAME_MIX), wm);
    wm->draw_color = wm->color3;
    draw_string(caption, x + (c - tw) / 2, y + (a - gh) / 2, wm);
    wm->text_scale = 256;
}

static int ui_scale_draw(ui_scale_data* d, window_manager* wm) {
    wm_window* win = d->win;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    if (!d->auto_scale) draw_preview(d, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Actions

int ui_scale_auto_action(void* user_data, wm_window*, window_manager* wm) {
    ui_scale_data* d = (ui_scale_data*)user_data;
    d->auto_scale ^= 1;
    ui_scale_refresh(d, wm);
    recalc_regions(wm);
    draw_window(d->win, wm);
    d->changed = 1;
    return 0;
}

int ui_scale_slider_action(void* user_data, wm_window* slider, window_manager* wm) {
    ui_scale_data* d = (ui_scale_data*)user_data;
    int            v = scrollbar_get_value(slider);
    if (slider == d->ppi_slider)
        d->ppi = v;
    else if (slider == d->scale_slider)
        d->scale = v > 0 ? v : 1;
    else if (slider == d->fscale_slider)
        d->font_scale = v > 0 ? v : 1;
    draw_window(d->win, wm);
    d->changed = 1;
    return 0;
}

int ui_scale_ok_action(void* user_data, wm_window*, window_manager* wm) {
    ui_scale_data* d = (ui_scale_data*)user_data;
    if (d->changed) {
        if (d->auto_scale) {
            kprofile_remove_key("ppi", nullptr);
            kprofile_remove_key("scale", nullptr);
            kprofile_remove_key("fscale", nullptr);
        } else {
            kprofile_set_int_value("ppi", std::max(d->ppi, STORED_MIN), nullptr);
            kprofile_set_int_value("scale", std::max(d->scale, STORED_MIN), nullptr);
            kprofile_set_int_value("fscale", std::max(d->font_scale, STORED_MIN), nullptr);
        }
        kprofile_save(nullptr);
        wm->prefs_restart_request = 1;
    }
    widget_close_framed(d->win, wm);
    return 0;
}

int ui_scale_cancel_action(void* user_data, wm_window*, window_manager* wm) {
    widget_close_framed(((ui_scale_data*)user_data)->win, wm);
    return 0;
}

// [SECTION] Window handler

static int ui_scale_key(wm_event* event, ui_scale_data* d, window_manager* wm) {
    if (event->key != KEY_ESCAPE) return 0;
    send_simple_event(d->win, WM_EVT_CLOSE_REQUEST, wm);
    return 1;
}

int ui_scale_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(ui_scale_data);
    ui_scale_data* d = (ui_scale_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  return ui_scale_create(event->window, d, wm);
    case WM_EVT_BEFORE_CLOSE:  wm->ui_scale_win = nullptr; return 1;
    case WM_EVT_DRAW:          return ui_scale_draw(d, wm);
    case WM_EVT_KEY_DOWN:      return ui_scale_key(event, d, wm);
    case WM_EVT_CLOSE_REQUEST: widget_close_framed(d->win, wm); return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}
