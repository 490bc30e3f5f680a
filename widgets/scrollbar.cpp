// widgets/scrollbar.cpp: the scrollbar widget: the plain scrollbar and the expanded slider,
// their drawing, pointer, wheel and arrow input, the zoom popup ("Expanded controller") and
// the number-entry popup ("SBValue"). Records and calls: scrollbar.h.
//
// Index: [SECTION] Helpers, Gestures, Creation, Track and value text, Drawing, Zoom popup,
// Number-entry popup, Pointer input, Arrow buttons, Window handler, Setters and getters.
//
// One drag:
//   left press -> begin handler (editing on) -> pressed, press point and value kept (a slider
//   too short for its arrows opens the zoom popup) -> moves: value from the pointer's way
//   since the press, action handler -> left release: zoom popup gone, focus back, action
//   handler, end handler (editing off) -> a right release or a double click: option step
// Every call out (begin, action, end and option handlers, a focus change) may remove the
// scrollbar: its window and id are kept in locals and checked with is_same_window before the
// scrollbar touches its data again.
#include "widgets/scrollbar.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kmem.h"
#include "base/text_convert.h"
#include "widgets/button.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

static const char* const zoom_popup_name = "Expanded controller";
static const char* const value_field_name = "SBValue";

constexpr uint8_t ARROW_OPACITY = 150;
constexpr uint8_t ARROW_OPACITY_IDLE = 64;  // nothing to scroll
constexpr int     GLOW_OPACITY = 64;
constexpr int     DRAG_UNITS = 4096;        // fixed-point units of a whole track in a slider drag

// The zoom popup's private record.
struct zoom_popup_data {
    wm_window* win;
    wm_window* owner;     // the scrollbar
    uint16_t   owner_id;
};

// [SECTION] Helpers

static scrollbar_data* data_of(wm_window* win) {
    if (!win || is_window_removed(win) || win->handler != scrollbar_handler) return nullptr;
    return (scrollbar_data*)win->data;
}

static int32_t clamp_value(int64_t v, int32_t max) {
    return (int32_t)std::clamp<int64_t>(v, 0, std::max(max, 0));
}

// The fill bar's length over a track of `length` pixels.
static int bar_length(int32_t value, int32_t max, int length) {
    if (max == 0) return 0;
    return wm_clamp32((((int64_t)value * 1024 / max) * length) >> 10);
}

// Redraws the scrollbar and, while it is open, its zoom popup.
static void redraw(scrollbar_data* d, window_manager* wm) {
    wm_window* zoom = d->zoom_popup;
    draw_window(d->win, wm);
    if (zoom) draw_window(zoom, wm);
}

// The button has no setter for its caption opacity; the arrow glyphs are dimmed through its record.
static void set_arrow_opacity(wm_window* arrow, uint8_t opacity) {
    if (!arrow || arrow->handler != button_handler || !arrow->data) return;
    ((button_data*)arrow->data)->caption_opacity = opacity;
}

static bool arrows_hidden(const scrollbar_data* d) {
    return !d->arrow1 || (d->arrow1->flags & WIN_FLAG_HIDDEN);
}

// [SECTION] Gestures

// A begin, end or option handler; false when it removed the scrollbar.
static bool run_callback(scrollbar_data* d, scrollbar_callback cb, void* user_data) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    if (cb) cb(user_data, win, d->value, d);
    return is_same_window(win, id);
}

// The window's action handler; false when it removed the scrollbar.
static bool run_action(scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
    return is_same_window(win, id);
}

static bool begin_gesture(scrollbar_data* d) {
    if (d->editing) return true;
    d->editing = 1;
    return run_callback(d, d->begin_handler, d->begin_data);
}

// Editing goes off before the end handler runs: an end handler that sets a value through
// scrollbar_set_value_and_notify starts and ends a gesture of its own instead of recursing.
static bool end_gesture(scrollbar_data* d) {
    if (!d->editing) return true;
    d->editing = 0;
    return run_callback(d, d->end_handler, d->end_data);
}

// [SECTION] Creation

// One edge of an arrow along the scrollbar: `count` arrow sizes b before the scrollbar's far
// end. b is scrollbar_size, or for a slider min(cross size x 235 / 256, scrollbar_size).
static void set_arrow_edge(wm_window* arrow, int edge, int count, scrollbar_data* d,
                           window_manager* wm) {
    int S = wm->control_size;
    if (count == 0) {
        set_window_controller(arrow, edge, wm, WCTL_PERCENT, 100, WCTL_END);
    } else if (!d->expanded) {
        set_window_controller(arrow, edge, wm, WCTL_REVERSE, S * count, WCTL_END);
    } else {
        int64_t cross = d->vertical ? WCTL_WIN_XSIZE : WCTL_WIN_YSIZE;
        set_window_controller(arrow, edge, wm, WCTL_WIN, d->win, cross, WCTL_MUL, 235, WCTL_MIN, S,
                              WCTL_MUL, 256 * count, WCTL_SAVE, WCTL_PERCENT, 100, WCTL_SUB, WCTL_REG,
                              WCTL_END);
    }
}

// Both arrows together at the bottom (vertical) or right (horizontal) end, across the full width.
static void place_arrows(scrollbar_data* d, window_manager* wm) {
    int        along = d->vertical ? 1 : 0, across = d->vertical ? 0 : 1;
    wm_window* end_arrow = d->vertical ? d->arrow2 : d->arrow1;
    wm_window* inner_arrow = d->vertical ? d->arrow1 : d->arrow2;
    for (wm_window* a : {d->arrow1, d->arrow2}) {
        if (!a) continue;
        set_window_controller(a, across, wm, 0, WCTL_END);
        set_window_controller(a, across + 2, wm, WCTL_PERCENT, 100, WCTL_END);
    }
    if (end_arrow) {
        set_arrow_edge(end_arrow, along, 1, d, wm);
        set_arrow_edge(end_arrow, along + 2, 0, d, wm);
    }
    if (inner_arrow) {
        set_arrow_edge(inner_arrow, along, 2, d, wm);
        set_arrow_edge(inner_arrow, along + 2, 1, d, wm);
    }
}

static wm_window* new_arrow(int glyph, scrollbar_data* d, window_manager* wm) {
    wm->opt_button_flags = BUTTON_FLAG_AUTOREPEAT | BUTTON_FLAG_NO_FRAME;
    wm->opt_button_end_handler = scrollbar_arrow_end;
    wm->opt_button_end_handler_data = d;
    wm_window* a = new_window(wm_glyph_strings[glyph], 0, 0, 1, 1, d->win->color, d->win,
                              button_handler, wm);
    if (!a) {
        wm->opt_button_flags = 0;
        wm->opt_button_end_handler = nullptr;
        wm->opt_button_end_handler_data = nullptr;
        return nullptr;
    }
    set_action_handler(a, scrollbar_arrow_action, d, wm);
    button_set_text_color(a, wm->color2);
    set_arrow_opacity(a, ARROW_OPACITY);
    return a;
}

static int scrollbar_create(wm_window* win, scrollbar_data* d, window_manager* wm) {
    uint8_t flags = wm->opt_scrollbar_flags;
    wm->opt_scrollbar_flags &= 0xF0;
    scrollbar_handlers h = wm->opt_scrollbar_handlers;
    wm->opt_scrollbar_handlers = {};
    win->flags |= WIN_FLAG_DRAW_ALWAYS;
    d->win = win;
    d->vertical = (flags & SCROLLBAR_FLAG_VERTICAL) ? 1 : 0;
    d->reversed = (flags & SCROLLBAR_FLAG_REVERSE) ? 1 : 0;
    d->expanded = (flags & SCROLLBAR_FLAG_EXPANDED) ? 1 : 0;
    if (d->expanded) win->font = wm->font_small;
    d->begin_handler = h.begin;
    d->end_handler = h.end;
    d->opt_handler = h.opt;
    d->begin_data = h.begin_data;
    d->end_data = h.end_data;
    d->opt_data = h.opt_data;
    d->editing = 0;
    d->separator = '/';
    d->step = 1;
    d->first_increments = d->vertical ? d->reversed : !d->reversed;
    d->arrow1 = new_arrow(d->vertical ? GLYPH_STR_UP : GLYPH_STR_RIGHT, d, wm);
    d->arrow2 = new_arrow(d->vertical ? GLYPH_STR_DOWN : GLYPH_STR_LEFT, d, wm);
    place_arrows(d, wm);
    return 1;
}

// [SECTION] Track and value text

// Track length and arrow size from the arrows' geometry; a slider shorter than its
// threshold hides its arrows and uses the full length.
static void update_track(scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        length = d->vertical ? win->ysize : win->xsize;
    wm_window* a = d->arrow1;
    d->arrow_size = a ? (d->vertical ? a->ysize : a->xsize) : 0;
    d->track = length - 2 * d->arrow_size;
    if (!d->expanded) return;
    if (d->short_track == 0) d->short_track = 2 * wm->control_size;
    int changed = 0;
    if (d->short_track > d->track) {
        for (wm_window* arrow : {d->arrow1, d->arrow2}) changed |= set_window_hidden(arrow);
        d->track = length;
        d->arrow_size = 0;
    } else {
        for (wm_window* arrow : {d->arrow1, d->arrow2}) changed |= clear_window_hidden(arrow);
    }
    if (changed) recalc_regions(wm);
}

// The number shown beside the value in hex modes 1-3.
static int64_t hex_number(const scrollbar_data* d, int64_t shown) {
    switch (d->hex_mode) {
    case 1: {
        int64_t v = (int64_t)d->value * 32768;
        int64_t h = v >= 0 ? (v + d->max - 1) / d->max : v / d->max;  // ceiling
        return std::min<int64_t>(h, 0x8000);
    }
    case 2:  return d->value;
    default: return shown;
    }
}

static void make_value_text(scrollbar_data* d) {
    d->shown_name = d->name;
    d->shown_value = d->value_text;
    d->value_text[0] = 0;
    if (!d->expanded) return;
    char name[sizeof(d->value_text)] = "";
    if (d->values) kmem_get_str_field(name, sizeof(name), d->values, d->separator, d->value);
    int64_t s = (int64_t)d->value + d->offset;
    char*   out = d->value_text;
    size_t  size = sizeof(d->value_text);
    if (d->hex_mode < 1 || d->hex_mode > 3 || d->max == 0) {
        if (name[0]) {
            snprintf(out, size, "%s", name);
            utf8_trim_partial(out);
        } else {
            snprintf(out, size, "%" PRId64, s);
        }
        return;
    }
    int64_t h = hex_number(d, s);
    if (name[0]) {
        snprintf(out, size, "%s (%x)", name, (unsigned)h);  // cut whole to the buffer's 63
        utf8_trim_partial(out);  // never half a character
    } else if (h > 9 || h != s)
        snprintf(out, size, "%" PRId64 " (%x)", s, (unsigned)h);
    else
        snprintf(out, size, "%" PRId64, s);
}

// A slider too short for its arrows shows "07.Volume" as "Volume" and ".Volume" as "Volume".
static const char* short_caption(const char* name) {
    if (!name) return nullptr;
    const char* p = name;
    while ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')) p++;
    return *p == '.' ? p + 1 : name;
}

// [SECTION] Drawing

// A band of color3 across the window at pos along x (or y), opacity 64 on the line falling
// to 0 half a scrollbar size away on each side.
static void draw_glow(wm_window* win, int pos, bool along_y, window_manager* wm) {
    int      half = wm->control_size / 2;
    uint32_t c = wm->color3;
    if (along_y) {
        draw_vgradient(0, pos - half, win->xsize, half, c, 0, GLOW_OPACITY, wm);
        draw_vgradient(0, pos, win->xsize, half, c, GLOW_OPACITY, 0, wm);
    } else {
        draw_hgradient(pos - half, 0, half, win->ysize, c, 0, GLOW_OPACITY, wm);
        draw_hgradient(pos, 0, half, win->ysize, c, GLOW_OPACITY, 0, wm);
    }
}

void draw_vertical_glow(wm_window* win, int x, window_manager* wm) {
    if (win && wm) draw_glow(win, x, false, wm);
}

// The normal-value mark at x over the rows y .. y + ysize.
static void draw_normal_mark(int x, int y, int ysize, window_manager* wm) {
    int      w = 3 * wm->control_size / 4;
    uint32_t n = widget_mix(wm->color3, wm->red, 96);  // (3 x color3 + 5 x red) / 8
    draw_hgradient(x - w, y, w, ysize, n, 0, 48, wm);
    draw_hgradient(x, y, w, ysize, n, 48, 0, wm);
    wm->draw_opacity = 52;
    draw_frect(x, y, 1, ysize, wm->color3, wm);
    wm->draw_opacity = 255;
}

// Thumb start and length along the track, with the values per pixel a drag moves.
static void thumb_geometry(scrollbar_data* d) {
    int T = d->track;
    d->thumb_start = 0;
    d->thumb_length = T;
    d->values_per_pixel = 0;
    d->thumb_travel = 0;
    if (d->max == 0 || d->page == 0) return;
    float k = 1.0f + (float)d->page / ((float)d->max + 1.0f);
    int   travel = std::max((int)((float)T / k), 1);
    d->thumb_travel = travel;
    d->values_per_pixel = ((float)d->max + 1.0f) / (float)travel;
    int length = std::max(T - travel, 2);
    int start = (int)((float)d->value / (float)d->max * (float)travel);
    if (d->reversed)
        start = T - start - length;
    else if (start + length > T)
        length = T - start;
    d->thumb_start = start;
    d->thumb_length = length;
}

// A run of the track from pos, len pixels long, across the full width.
static void fill_along(const scrollbar_data* d, int pos, int len, uint32_t color, window_manager* wm) {
    if (d->vertical)
        draw_frect(0, pos, d->win->xsize, len, color, wm);
    else
        draw_frect(pos, 0, len, d->win->ysize, color, wm);
}

static void draw_plain(scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    uint32_t   P = win->parent ? win->parent->color : win->color;
    thumb_geometry(d);
    int  T = d->track;
    bool idle = d->thumb_length >= T;
    for (wm_window* a : {d->arrow1, d->arrow2}) {
        if (!a) continue;
        a->color = d->pressed ? widget_mix(P, wm->green, 192) : P;  // (3 x P + green) / 4
        set_arrow_opacity(a, idle ? ARROW_OPACITY_IDLE : ARROW_OPACITY);
    }
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, P, wm);
    if (!idle) {
        uint32_t tc = widget_mix(P, wm->color2, 220);
        uint32_t e = widget_mix(tc, P, 128);
        uint32_t lc = widget_mix(tc, wm->color3, 224);
        fill_along(d, 0, 2, e, wm);
        fill_along(d, T - 2, 2, e, wm);
        fill_along(d, d->thumb_start, d->thumb_length, tc, wm);
        fill_along(d, d->thumb_start - 1, 1, lc, wm);
        fill_along(d, d->thumb_start + d->thumb_length, 1, lc, wm);
    }
    if (d->pressed) {
        wm->draw_opacity = 64;
        draw_frect(0, 0, win->xsize, win->ysize, wm->green, wm);
        wm->draw_opacity = 255;
        draw_glow(win, d->vertical ? d->pointer_y : d->pointer_x, d->vertical, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

// Caption and value text of a slider in their colours; b is the bar colour.
static void draw_slider_texts(scrollbar_data* d, uint32_t b, window_manager* wm) {
    wm_window* win = d->win;
    bool       tinted = (d->look & SCROLLBAR_LOOK_TINTED) != 0;
    uint32_t   caption = tinted && !d->pressed ? widget_mix(wm->color3, win->color, 196) : wm->color3;
    uint32_t   value = d->pressed ? wm->color3 : (tinted ? widget_mix(caption, b, 156) : wm->color2);
    const char* name = arrows_hidden(d) ? short_caption(d->shown_name) : d->shown_name;
    int         h = win->ysize, gh = char_height(wm);
    wm->draw_color = caption;
    draw_string(name, 0, h / 2 - gh, wm);
    wm->draw_color = value;
    draw_string(d->shown_value, 0, h / 2 + 1, wm);
}

// The triangles and the fading band of SCROLLBAR_LOOK_MARKER at the left end.
static void draw_marker(wm_window* win, uint32_t c, window_manager* wm) {
    int h = win->ysize, gh = char_height(wm);
    wm->draw_opacity = 200;
    wm->draw_color = c;
    draw_char(0x1E, 0, h / 2 - gh, wm);
    draw_char(0x1F, 0, h / 2, wm);
    wm->draw_opacity = 255;
    wm->draw_color = wm->color3;
    draw_char(0x0E, 0, h / 2 - gh, wm);
    draw_char(0x0F, 0, h / 2, wm);
    draw_hgradient(0, 0, h, h, wm->color3, 100, 0, wm);
}

static void draw_expanded(scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    bool       tinted = (d->look & SCROLLBAR_LOOK_TINTED) != 0;
    uint32_t   c = tinted ? widget_mix(win->color, wm->scroll_color, 16) : win->color;
    if (d->pressed) c = widget_mix(c, wm->green, 192);
    uint32_t f = wm->color2;
    if (tinted) f = wm->dark_theme ? win->color : widget_mix(wm->color2, win->color, 176);
    if (d->pressed) f = wm->color3;
    for (wm_window* a : {d->arrow1, d->arrow2})
        if (a) a->color = c;
    int T = d->track, H = win->ysize;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, H, c, wm);
    uint32_t edge = widget_mix(c, f, 230);
    if (arrows_hidden(d)) draw_frect(0, 0, 1, H, edge, wm);
    if (arrows_hidden(d) || d->pressed) draw_frect(T - 1, 0, 1, H, edge, wm);
    uint32_t b = widget_mix(f, c, 86);
    draw_frect(0, 0, bar_length(d->value, d->max, T), H, b, wm);
    if (d->pressed) draw_glow(win, d->pointer_x, false, wm);
    if (d->normal > 0 && d->normal < d->max) draw_normal_mark((int)((int64_t)T * d->normal / d->max), 0, H, wm);
    draw_slider_texts(d, b, wm);
    if (d->look & SCROLLBAR_LOOK_MARKER) draw_marker(win, c, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

static int scrollbar_draw(scrollbar_data* d, window_manager* wm) {
    update_track(d, wm);
    make_value_text(d);
    if (d->expanded)
        draw_expanded(d, wm);
    else
        draw_plain(d, wm);
    return 1;
}

// [SECTION] Zoom popup

static void remove_zoom_popup(scrollbar_data* d, window_manager* wm) {
    wm_window* zoom = d->zoom_popup;
    if (!zoom) return;
    d->zoom_popup = nullptr;
    remove_window(zoom, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// Ten scrollbar sizes wide and two high, centred on the slider and kept on the screen.
static void open_zoom_popup(scrollbar_data* d, window_manager* wm) {
    wm_window* root = wm->root;
    if (!root) return;
    remove_zoom_popup(d, wm);
    wm_window* win = d->win;
    int        S = wm->control_size;
    int        w = std::min(10 * S, wm->screen_xsize), h = 2 * S;
    int        x = win->screen_x + (win->xsize - w) / 2, y = win->screen_y + (win->ysize - h) / 2;
    x = std::max(std::min(x, wm->screen_xsize - w), 0);
    y = std::max(std::min(y, wm->screen_ysize - h), 0);
    wm_window* zoom = new_window(zoom_popup_name, x - root->screen_x, y - root->screen_y, w, h,
                                 wm->color0, root, scrollbar_zoom_handler, wm);
    zoom_popup_data* zd = zoom ? (zoom_popup_data*)zoom->data : nullptr;
    if (!zd) return;
    zd->owner = win;
    zd->owner_id = win->id;
    d->zoom_popup = zoom;
    show_window(zoom);
    recalc_regions(wm);
    draw_window(zoom, wm);
}

static int zoom_draw(zoom_popup_data* zd, window_manager* wm) {
    wm_window*      zoom = zd->win;
    scrollbar_data* d = is_same_window(zd->owner, zd->owner_id) ? data_of(zd->owner) : nullptr;
    int             E = wm->ui_space, W = zoom->xsize, H = zoom->ysize, len = W - 2 * E;
    wbd_lock(zoom);
    draw_frect(0, 0, W, H, zoom->color, wm);
    if (d) {
        make_value_text(d);
        draw_frect(E, E, bar_length(d->value, d->max, len), H - 2 * E, widget_mix(wm->color2, zoom->color, 128), wm);
        if (d->normal > 0 && d->normal < d->max) {
            draw_normal_mark(E + (int)((int64_t)len * d->normal / d->max), E, H - 2 * E, wm);
            draw_frect(W - E, E, E, H - 2 * E, zoom->color, wm);
        }
        int gh = char_height(wm);
        wm->draw_color = wm->color3;
        draw_string(d->shown_name, E, H / 2 - gh, wm);
        draw_string(d->shown_value, E, H / 2, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// A pointer that reaches the popup itself (its drag ended elsewhere) hides it.
static int zoom_hide(wm_window* zoom, window_manager* wm) {
    if (set_window_hidden(zoom)) {
        recalc_regions(wm);
        draw_window(wm->root, wm);
    }
    return 1;
}

static int zoom_close(zoom_popup_data* zd) {
    scrollbar_data* d = is_same_window(zd->owner, zd->owner_id) ? data_of(zd->owner) : nullptr;
    if (d && d->zoom_popup == zd->win) d->zoom_popup = nullptr;
    return 1;
}

int scrollbar_zoom_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(zoom_popup_data);
    zoom_popup_data* zd = (zoom_popup_data*)event->window->data;
    if (!zd) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: zd->win = event->window; return 1;
    case WM_EVT_DRAW:         return zoom_draw(zd, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:   return zoom_hide(event->window, wm);
    case WM_EVT_BEFORE_CLOSE: return zoom_close(zd);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

// [SECTION] Number-entry popup

static wm_window* frame_of(wm_window* popup) {
    wm_window* p = popup->parent;
    return p && p->handler == decorator_handler ? p : popup;
}

static void close_value_popup(wm_window* popup, window_manager* wm) {
    remove_window(frame_of(popup), wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

static wm_window* new_dialog_button(wm_window* popup, uint32_t text, int x,
                                    wm_action_handler action, scrollbar_value_dialog* v,
                                    window_manager* wm) {
    const char* caption = wm_get_string(text);
    int         E = wm->ui_space;
    int         w = button_get_optimal_xsize(caption, popup->font, 0, wm);
    wm->opt_button_flags = 0;
    wm_window* b = new_window(caption, x, 0, w, wm->button_ysize, wm->button_color, popup,
                              button_handler, wm);
    if (!b) return nullptr;
    set_window_controller(b, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, E + wm->button_ysize, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    set_action_handler(b, action, v, wm);
    return b;
}

static wm_window* new_value_popup(scrollbar_data* d, window_manager* wm) {
    if (!wm->root) return nullptr;
    wm_window* frame = new_window_with_decorator(d->name ? d->name : "", wm->normal_window_xsize,
                                                 wm->normal_window_ysize, wm->dialog_color, wm->root,
                                                 scrollbar_value_dialog_handler, 0, wm);
    if (!frame) return nullptr;
    wm_window*              popup = frame->children[0];
    scrollbar_value_dialog* v = (scrollbar_value_dialog*)popup->data;
    int                     E = wm->ui_space;
    v->owner = d;
    v->page_ysize = 3 * E + wm->slider_ysize + wm->button_ysize;
    wm->opt_text_mode = TEXT_MODE_DEC;
    wm->opt_text_min = d->offset;
    wm->opt_text_max = wm_clamp32((int64_t)d->offset + d->max);
    v->text = new_window(value_field_name, E, E, popup->xsize - 2 * E, wm->slider_ysize,
                         wm->text_background, popup, text_handler, wm);
    if (v->text) {
        set_window_controller(v->text, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
        set_action_handler(v->text, scrollbar_value_text_action, v, wm);
    }
    v->ok = new_dialog_button(popup, 0, E, scrollbar_value_ok_action, v, wm);
    int cancel_x = E + (v->ok ? v->ok->xsize : 0) + wm->ui_margin;
    v->cancel = new_dialog_button(popup, 2, cancel_x, scrollbar_value_cancel_action, v, wm);
    d->value_popup = popup;
    return popup;
}

// The first option step makes the popup, later ones show and raise it; each one starts
// from the current value.
static void open_value_popup(scrollbar_data* d, window_manager* wm) {
    wm_window* popup = d->value_popup ? d->value_popup : new_value_popup(d, wm);
    if (!popup) return;
    scrollbar_value_dialog* v = (scrollbar_value_dialog*)popup->data;
    v->open_value = d->value;
    text_set_range(v->text, d->offset, wm_clamp32((int64_t)d->offset + d->max));
    text_set_value(v->text, wm_clamp32((int64_t)d->value + d->offset), wm);
    wm_window* frame = frame_of(popup);
    clear_window_hidden(frame);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(frame, wm);
    set_focus_window(v->text, wm);
}

// Sets the scrollbar's value from the popup, shows it and notifies the owner.
static void value_popup_apply(scrollbar_value_dialog* v, int64_t value, window_manager* wm) {
    scrollbar_data* d = v->owner;
    if (!d) return;
    wm_window* win = d->win;
    d->value = clamp_value(value, d->max);
    draw_window(win, wm);
    scrollbar_set_value_and_notify(win, d->value, wm);
}

static void value_popup_apply_typed(scrollbar_value_dialog* v, window_manager* wm) {
    if (!v->owner) return;
    value_popup_apply(v, (int64_t)text_get_value(v->text, wm) - v->owner->offset, wm);
}

int scrollbar_value_text_action(void* user_data, wm_window*, window_manager* wm) {
    if (user_data) value_popup_apply_typed((scrollbar_value_dialog*)user_data, wm);
    return 0;
}

int scrollbar_value_ok_action(void* user_data, wm_window*, window_manager* wm) {
    scrollbar_value_dialog* v = (scrollbar_value_dialog*)user_data;
    if (!v) return 0;
    wm_window* popup = v->win;
    uint16_t   id = popup->id;
    value_popup_apply_typed(v, wm);
    if (is_same_window(popup, id)) close_value_popup(popup, wm);
    return 0;
}

int scrollbar_value_cancel_action(void* user_data, wm_window*, window_manager* wm) {
    scrollbar_value_dialog* v = (scrollbar_value_dialog*)user_data;
    if (!v) return 0;
    wm_window* popup = v->win;
    uint16_t   id = popup->id;
    if (v->owner && v->owner->value != v->open_value) value_popup_apply(v, v->open_value, wm);
    if (is_same_window(popup, id)) close_value_popup(popup, wm);
    return 0;
}

static int value_popup_fit(wm_window* popup, scrollbar_value_dialog* v, window_manager* wm) {
    resize_decorated_window(popup, 0, v->page_ysize, wm);
    return 1;
}

static int value_popup_close(scrollbar_value_dialog* v) {
    if (v->owner && v->owner->value_popup == v->win) v->owner->value_popup = nullptr;
    v->owner = nullptr;
    return 1;
}

int scrollbar_value_dialog_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(scrollbar_value_dialog);
    wm_window*              win = event->window;
    scrollbar_value_dialog* v = (scrollbar_value_dialog*)win->data;
    if (!v) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  v->win = win; return 1;
    case WM_EVT_BEFORE_SHOW:   return value_popup_fit(win, v, wm);
    case WM_EVT_SCREEN_RESIZE: if (win->visible) value_popup_fit(win, v, wm); return 0;
    case WM_EVT_BEFORE_CLOSE:  return value_popup_close(v);
    default:
        // Focus, pointer, touch and key events that reach the popup itself stop here.
        return event->type >= WM_EVT_FOCUS && event->type <= WM_EVT_KEY_UP ? 1 : 0;
    }
}

// [SECTION] Pointer input

// The option handler, or for a slider the number-entry popup.
static void option_step(scrollbar_data* d, window_manager* wm) {
    if (d->opt_handler)
        run_callback(d, d->opt_handler, d->opt_data);
    else if (d->expanded)
        open_value_popup(d, wm);
}

static int scrollbar_wheel(const wm_event* event, scrollbar_data* d, window_manager* wm) {
    int dir = (event->key & MOUSE_BUTTON_SCROLLUP) ? -1 : 1;
    if (!d->vertical) dir = -dir;
    if (!begin_gesture(d)) return 1;
    d->value = clamp_value((int64_t)d->value + (int64_t)dir * d->step, d->max);
    redraw(d, wm);
    if (!run_action(d, wm)) return 1;
    end_gesture(d);
    return 1;
}

// A slider's value for a drag of (dx, dy) since the press; false when there is no length
// to divide by (a track of 1 pixel or less, a zoom popup no wider than its margins).
static bool slider_drag_value(const scrollbar_data* d, int dx, int dy, int64_t* out, window_manager* wm) {
    if (d->track <= 1) return false;
    int64_t max = d->max, units;
    if (!d->zoom_popup) {
        units = (int64_t)dx * DRAG_UNITS / (d->track - 1);
    } else {
        int64_t D = (int64_t)d->zoom_popup->xsize - 2 * wm->ui_space;
        int64_t half = wm->control_size / 2;
        // Each value name gets at least half a scrollbar size.
        if (d->values && half > 0 && D / half > max + 1) D = half * (max + 1);
        if (D <= 0) return false;
        units = (int64_t)dx * DRAG_UNITS / D - (int64_t)dy * DRAG_UNITS / D;
    }
    *out = ((units * max) >> 12) + d->press_value;
    return true;
}

static void start_drag(scrollbar_data* d, int x, int y) {
    d->pressed = 1;
    d->press_x = x;
    d->press_y = y;
    d->press_value = d->value;
}

static int plain_pointer(bool press, bool inside, int x, int y, scrollbar_data* d, window_manager* wm) {
    if (press) {
        if (inside) start_drag(d, x, y);  // no jump to the pointer, no paging
        d->value = clamp_value(d->value, d->max);
    } else if (d->pressed) {
        int     delta = d->vertical ? y - d->press_y : x - d->press_x;
        int64_t change = (int64_t)((double)delta * d->values_per_pixel);  // toward zero
        d->value = clamp_value((int64_t)d->press_value + (d->reversed ? -change : change), d->max);
    } else {
        return 1;
    }
    redraw(d, wm);
    run_action(d, wm);
    return 1;
}

static int slider_pointer(bool press, bool inside, int x, int y, scrollbar_data* d, window_manager* wm) {
    if (press) {
        if (!inside) return 1;
        if (arrows_hidden(d)) open_zoom_popup(d, wm);
        start_drag(d, x, y);
        redraw(d, wm);
        return 1;
    }
    if (!d->pressed) return 1;
    int64_t v;
    if (slider_drag_value(d, x - d->press_x, y - d->press_y, &v, wm)) {
        int32_t next = clamp_value(v, d->max);
        if (next != d->value) {
            d->value = next;
            redraw(d, wm);
            run_action(d, wm);
            return 1;
        }
    }
    redraw(d, wm);
    return 1;
}

// WM_EVT_MOUSE_DOWN and WM_EVT_MOUSE_MOVE.
static int scrollbar_pointer(const wm_event* event, scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    d->evt_flags = event->flags;
    bool press = event->type == WM_EVT_MOUSE_DOWN;
    if (press && (event->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)))
        return scrollbar_wheel(event, d, wm);
    if (!(event->key & MOUSE_BUTTON_LEFT)) return 1;
    if (press && !begin_gesture(d)) return 1;
    int  x = event->x - win->screen_x, y = event->y - win->screen_y;
    bool inside = x >= 0 && y >= 0 && x < win->xsize && y < win->ysize;
    d->pointer_x = x;
    d->pointer_y = y;
    if (d->expanded) return slider_pointer(press, inside, x, y, d, wm);
    return plain_pointer(press, inside, x, y, d, wm);
}

// Gives the focus back to the window that had it before the press.
static bool restore_focus(scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    wm_window* prev = d->prev_focus;
    set_focus_window(is_same_window(prev, d->prev_focus_id) ? prev : nullptr, wm);
    return is_same_window(win, id);
}

static int scrollbar_release(const wm_event* event, scrollbar_data* d, window_manager* wm) {
    wm_window* win = d->win;
    if (event->key == MOUSE_BUTTON_LEFT) {
        d->pressed = 0;
        remove_zoom_popup(d, wm);
        if (!restore_focus(d, wm)) return 1;
        draw_window(win, wm);
        if (!run_action(d, wm) || !end_gesture(d)) return 1;
    }
    bool option = event->key == MOUSE_BUTTON_RIGHT;
    if (!option && (event->flags & WM_EVT_FLAG_DOUBLECLICK)) {
        int dx = std::abs(event->x - win->screen_x - d->press_x);
        int dy = std::abs(event->y - win->screen_y - d->press_y);
        option = std::max(dx, dy) < wm->control_size / 3;
    }
    if (option) option_step(d, wm);
    return 1;
}

// Focus lost in the middle of a drag: the gesture ends without a last action.
static int scrollbar_unfocus(scrollbar_data* d, window_manager* wm) {
    if (!d->pressed) return 0;
    wm_window* win = d->win;
    uint16_t   id = win->id;
    d->pressed = 0;
    remove_zoom_popup(d, wm);
    if (!is_same_window(win, id)) return 1;
    draw_window(win, wm);
    end_gesture(d);
    return 1;
}

static int scrollbar_focus(scrollbar_data* d, window_manager* wm) {
    d->prev_focus = wm->prev_focus_window;
    d->prev_focus_id = wm->prev_focus_window_id;
    return 1;
}

// [SECTION] Arrow buttons

// The scrollbar of an arrow, when both still stand as the button was made.
static scrollbar_data* arrow_owner(void* user_data, wm_window* arrow) {
    if (!arrow || is_window_removed(arrow)) return nullptr;
    scrollbar_data* d = data_of(arrow->parent);
    return d && d == user_data ? d : nullptr;
}

int scrollbar_arrow_action(void* user_data, wm_window* arrow, window_manager* wm) {
    scrollbar_data* d = arrow_owner(user_data, arrow);
    if (!d) return 0;
    d->evt_flags = button_get_evt_flags(arrow);
    if (!begin_gesture(d)) return 0;
    bool    adds = (arrow == d->arrow1) == (d->first_increments != 0);
    int64_t step = adds ? d->step : -(int64_t)d->step;
    d->value = clamp_value((int64_t)d->value + step, d->max);
    redraw(d, wm);
    run_action(d, wm);
    return 0;
}

void scrollbar_arrow_end(void* user_data, wm_window* arrow) {
    scrollbar_data* d = arrow_owner(user_data, arrow);
    if (!d || !d->editing) return;
    d->evt_flags = button_get_evt_flags(arrow);
    end_gesture(d);
}

// [SECTION] Window handler

// The popups go with the scrollbar: their records point at its data.
static int scrollbar_close(scrollbar_data* d, window_manager* wm) {
    kmem_free(d->name);
    kmem_free(d->values);
    d->name = d->values = nullptr;
    if (wm_window* popup = d->value_popup) {
        d->value_popup = nullptr;
        remove_window(frame_of(popup), wm);
    }
    if (wm_window* zoom = d->zoom_popup) {
        d->zoom_popup = nullptr;
        remove_window(zoom, wm);
    }
    return 1;
}

int scrollbar_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(scrollbar_data);
    scrollbar_data* d = (scrollbar_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return scrollbar_create(event->window, d, wm);
    case WM_EVT_BEFORE_CLOSE: return scrollbar_close(d, wm);
    case WM_EVT_DRAW:         return scrollbar_draw(d, wm);
    case WM_EVT_FOCUS:        return scrollbar_focus(d, wm);
    case WM_EVT_UNFOCUS:      return scrollbar_unfocus(d, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:   return scrollbar_pointer(event, d, wm);
    case WM_EVT_MOUSE_UP:     return scrollbar_release(event, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

void scrollbar_set_value_and_notify(wm_window* win, int value, window_manager* wm) {
    scrollbar_data* d = data_of(win);
    if (!d) return;
    d->value = clamp_value(value, d->max);
    if (!begin_gesture(d) || !run_action(d, wm)) return;
    if (!d->editing) return;
    d->evt_flags = 0;
    end_gesture(d);
}

// [SECTION] Setters and getters

// Copies text into *block (grown when too small), or frees it for null; a failed
// allocation leaves no text.
static void set_owned_text(char** block, const char* text, const char* caller) {
    if (!text) {
        kmem_free(*block);
        *block = nullptr;
        return;
    }
    size_t size = strlen(text) + 1;
    char*  dest = *block;
    if (kmem_get_size(dest) < size) dest = (char*)kmem_new(size, caller);
    if (dest) memmove(dest, text, size);  // text may be the block itself
    if (dest != *block) kmem_free(*block);
    *block = dest;
}

void scrollbar_set_parameters(wm_window* win, int value, int max, int page, int step, window_manager*) {
    scrollbar_data* d = data_of(win);
    if (!d) return;
    if (value != SCROLLBAR_KEEP_VALUE) d->value = value;
    if (max >= 0) d->max = max;
    if (page >= 0) d->page = page;
    if (step >= 0) d->step = step;
}

void scrollbar_set_value(wm_window* win, int value, window_manager*) {
    if (scrollbar_data* d = data_of(win)) d->value = clamp_value(value, d->max);
}

int scrollbar_get_value(wm_window* win) {
    scrollbar_data* d = data_of(win);
    return d ? d->value : 0;
}

int scrollbar_get_step(wm_window* win) {
    scrollbar_data* d = data_of(win);
    return d ? d->step : 0;
}

uint32_t scrollbar_get_evt_flags(wm_window* win) {
    scrollbar_data* d = data_of(win);
    return d ? d->evt_flags : 0;
}

void scrollbar_set_name(wm_window* win, const char* name, window_manager*) {
    scrollbar_data* d = data_of(win);
    if (!d) return;
    set_owned_text(&d->name, name, "scrollbar_set_name");
    if (d->value_popup) d->value_popup->name = d->name ? d->name : "";  // the popup's title
}

void scrollbar_set_values(wm_window* win, const char* values, char separator) {
    scrollbar_data* d = data_of(win);
    if (!d) return;
    set_owned_text(&d->values, values, "scrollbar_set_values");
    d->separator = separator;
}

void scrollbar_set_showing_offset(wm_window* win, int offset, window_manager*) {
    if (scrollbar_data* d = data_of(win)) d->offset = offset;
}

void scrollbar_set_hex_mode(wm_window* win, int mode, window_manager*) {
    if (scrollbar_data* d = data_of(win)) d->hex_mode = mode;
}

void scrollbar_set_normal_value(wm_window* win, int normal, window_manager*) {
    if (scrollbar_data* d = data_of(win)) d->normal = normal;
}

void scrollbar_set_flags(wm_window* win, uint32_t flags) {
    if (scrollbar_data* d = data_of(win)) d->look = flags;
}

uint32_t scrollbar_get_flags(wm_window* win) {
    scrollbar_data* d = data_of(win);
    return d ? d->look : 0;
}

int scrollbar_is_editing(wm_window* win) {
    scrollbar_data* d = data_of(win);
    return d ? d->editing : 0;
}
