// app/tbar.cpp: the floating toolbar (undo and redo, and the cut, copy, paste and duplicate
// shortcuts sent to the focus window) and the master volume window of the top bar (drag
// or wheel; 256 = 100 %). Declarations: tbar.h.
#include "app/tbar.h"

#include <algorithm>
#include <cstdio>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_menu.h"
#include "base/undo.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Drags are clamped to 0..VOLUME_MAX. The text prints v * 100 / 256, so 512 reads as 200 % and 256
// as 100 %. The wheel path floors at 0 but has no upper cap.
constexpr int VOLUME_MAX = 512;
// Each wheel notch adds or removes 4 units. The shown percent is truncated, so 256 becomes 260 and
// reads 101 %.
constexpr int WHEEL_STEP = 4;

// Shortcut actions of the "main" section the last four buttons send.
static constexpr int tbar_shortcuts[4] = {86, 87, 88, 90};

// [SECTION] Toolbar

static const char* tbar_caption(int k) {
    // k follows the order of the six buttons. Index 5 falls to the default case, so it supplies
    // the last button's caption.
    switch (k) {
    case 0:  return "\x15";
    case 1:  return "\x16";
    case 2:  return wm_get_string(22);
    case 3:  return wm_get_string(24);
    case 4:  return wm_get_string(27);
    default: return brenix_get_string(190);
    }
}

// The first binding of a shortcut as a key press and release with no target window.
static void send_shortcut(int action, window_manager* wm) {
    // Slots are tried in order and only the first usable binding is sent. A binding whose key and
    // modifiers are both zero counts as unbound. When no slot has a binding, nothing is sent.
    for (int slot = 0; slot < KEYMAP_SLOTS; slot++) {
        wm_keymap_binding* b = keymap_get_binding(nullptr, 0, action, slot, wm);
        if (!b || (b->key == 0 && b->modifiers == 0)) continue;
        // Down and up go out as a pair, so the receiver sees a complete press of the bound key
        // with its modifiers. The window argument is null.
        send_event(nullptr, WM_EVT_KEY_DOWN, b->modifiers, 0, 0, b->key, 0, 1024, wm);
        send_event(nullptr, WM_EVT_KEY_UP, b->modifiers, 0, 0, b->key, 0, 1024, wm);
        return;
    }
}

int tbar_button_action(void* user_data, wm_window* button, window_manager* wm) {
    tbar_data* d = (tbar_data*)user_data;
    brenix_engine* e = d->main ? d->main->engine : nullptr;
    for (int k = 0; k < 6; k++) {
        if (d->buttons[k] != button) continue;
        if (k == 0 && e) execute_undo(&e->undo);
        if (k == 1 && e) execute_redo(&e->undo);
        if (k >= 2) send_shortcut(tbar_shortcuts[k - 2], wm);
    }
    return 0;
}

// Buttons run left to right from x = G, each as wide as its caption needs, with a gap of g between
// them. Example: G = 4, g = 2 and six 20 px buttons put them at 4, 26, 48, 70, 92 and 114. The
// loop ends at x = 136, so xsize = 136 - 2 + 4 = 138, which is the last button's end (134) plus G.
static void tbar_create(tbar_data* d, window_manager* wm) {
    int G = wm->ui_space, g = wm->ui_margin, S = wm->control_size;
    int x = G;
    for (int k = 0; k < 6; k++) {
        const char* c = tbar_caption(k);
        int w = button_get_optimal_xsize(c, d->win->font, 1, wm);
        // The flag is set again before every new_window, so each of the six buttons is created
        // with autorepeat.
        wm->opt_button_flags = BUTTON_FLAG_AUTOREPEAT;
        d->buttons[k] = new_window(c, x, G, w, S, wm->button_color, d->win, button_handler, wm);
        set_action_handler(d->buttons[k], tbar_button_action, d, wm);
        x += w + g;
    }
    // tbar_handler and tbar_open later pass this width to resize_decorated_window.
    d->xsize = x - g + G;
}

static void tbar_hide(wm_window* main_win, brenix_main_data* m, window_manager* wm) {
    if (m->toolbar) set_window_hidden(m->toolbar);
    // The toolbar is only hidden, not destroyed, so tbar_open can show the same window again.
    // Regions are recalculated and the whole root is redrawn so the area it covered is repainted.
    recalc_regions(wm);
    draw_window(wm->root, wm);
    make_main_menu(main_win);
}

int tbar_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    tbar_data* d = (tbar_data*)win->data;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(tbar_data);
    case WM_EVT_AFTER_CREATE:
        d->win = win;
        d->main_win = (wm_window*)win->host;
        d->main = check_brenix_win(d->main_win, "tbar_handler");
        tbar_create(d, wm);
        return 1;
    // Returning 1 marks the close request as handled; the window is hidden instead of closed.
    case WM_EVT_CLOSE_REQUEST:
        if (d->main) tbar_hide(d->main_win, d->main, wm);
        return 1;
    // After a screen resize the decorated window is set back to the stored toolbar width.
    case WM_EVT_SCREEN_RESIZE:
        resize_decorated_window(win, d->xsize, 0, wm);
        return 0;
    default: return 0;
    }
}

// At least S pixels of the toolbar stay on the desktop in each direction.
static void bring_on_screen(wm_window* frame, window_manager* wm) {
    int S = wm->control_size;
    // The upper bound keeps the left edge at least S px inside the right side of the desktop. The
    // lower bound keeps at least S px past the left side. Example: desktop 800, S = 20, frame 138
    // wide: x = 900 becomes 780, and x = -500 becomes -118, leaving 20 px visible.
    int x = std::max(std::min((int)frame->x, wm->desktop_xsize - S), S - frame->xsize);
    int y = std::max(std::min((int)frame->y, wm->desktop_ysize - S), S - frame->ysize);
    frame->x = (int16_t)x;
    frame->y = (int16_t)y;
}

void tbar_open(wm_window* main_win) {
    brenix_main_data* m = check_brenix_win(main_win, "tbar_open");
    if (!m) return;
    window_manager* wm = main_win->wm;
    int S = wm->control_size, G = wm->ui_space;
    if (!m->toolbar) {
        // This runs only on first use. The frame starts 16 px wide and S + 2G high; the content
        // window's stored xsize sets the real width below.
        m->toolbar = new_window_with_decorator(brenix_get_string(93), 16, S + 2 * G, wm->dialog_color, wm->root,
                                               main_win, tbar_handler,
                                               DECOR_FLAG_MINIMIZE_BUTTON | DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_NO_RESIZE,
                                               wm);
        if (!m->toolbar) return;
        m->toolbar->flags |= WIN_FLAG_CAPTURE_MOUSE;
    } else {
        // An existing toolbar may have been left off screen, so it is pulled back before being
        // shown again.
        bring_on_screen(m->toolbar, wm);
    }
    // children[0] is read as the content window that tbar_handler created, so its data is taken as
    // tbar_data.
    if (m->toolbar->children_count) {
        wm_window* win = m->toolbar->children[0];
        resize_decorated_window(win, ((tbar_data*)win->data)->xsize, 0, wm);
    }
    clear_window_hidden(m->toolbar);
    show_window(m->toolbar);
    raise_window(m->toolbar);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    make_main_menu(main_win);
}

void tbar_close(wm_window* main_win) {
    brenix_main_data* m = check_brenix_win(main_win, "tbar_close");
    if (m) tbar_hide(main_win, m, main_win->wm);
}

// [SECTION] Volume

static int net_volume(const volume_data* d) {
    // Without an engine or net this reports 256 (100 %), so the bar and text can still be drawn.
    const brenix_engine* e = d->main ? d->main->engine : nullptr;
    return e && e->net ? e->net->global_volume : 256;
}

// The bar's width for a volume: the wheel has no upper limit, so the product is taken wide.
static int volume_bar(int w, int v) { return (int)std::clamp<int64_t>((int64_t)w * (v / 2) / 256, 0, w); }

// The project saves the volume, and the bar makes no undo step: a change is counted.
static void set_net_volume(volume_data* d, int v) {
    brenix_engine* e = d->main ? d->main->engine : nullptr;
    // An unchanged value returns early. Wheel steps at the 0 floor and drags that do not change
    // the value therefore count no change.
    if (!e || !e->net || __atomic_load_n(&e->net->global_volume, __ATOMIC_RELAXED) == v) return;
    __atomic_store_n(&e->net->global_volume, v, __ATOMIC_RELAXED);
    msynth_count_change(-1, e->net);
}

static void volume_draw_text(volume_data* d, int v, window_manager* wm) {
    wm_window* win = d->win;
    char text[64];
    // The percent is computed in 64 bits because wheel input has no upper cap. Example: v = 384
    // prints 150 %.
    snprintf(text, sizeof(text), "%s%lld%%", brenix_get_string(58), (long long)v * 100 / 256);
    // Double-size text (text_scale 512) is used only during an expanded drag, and only when the
    // window is at least two character heights tall.
    bool big = d->dragging && d->expanded && win->ysize >= 2 * font_char_height(win->font, wm);
    int saved_scale = wm->text_scale;
    if (big) wm->text_scale = 512;
    int w = font_string_width(text, win->font, wm);
    // The height is scaled by text_scale / 256, so vertical centring uses the enlarged height
    // while big text is on.
    int h = font_char_height(win->font, wm) * wm->text_scale / 256;
    // An expanded drag pins the text at x = 2; otherwise it is centred horizontally.
    int x = d->dragging && d->expanded ? 2 : (win->xsize - w) / 2;
    int y = (win->ysize - h) / 2;
    int g = wm->ui_margin;
    // A shadow copy in color0 is drawn first, offset by the margin at opacity 100, and then the
    // text at full opacity. text_scale is restored afterwards because the window manager's setting
    // is shared.
    wm->draw_opacity = 100;
    wm->draw_color = wm->color0;
    draw_string(text, x + g, y + g, wm);
    wm->draw_opacity = 255;
    wm->draw_color = wm->color3;
    draw_string(text, x, y, wm);
    wm->text_scale = saved_scale;
}

static int volume_draw(volume_data* d, window_manager* wm) {
    wm_window* win = d->win;
    if (d->first_draw) {
        d->first_draw = 0;
        // expanded is decided once, on the first draw. Windows 127 px wide or less, or
        // control_type 1, get the full-width drag.
        d->expanded = win->xsize <= 127 || wm->control_type == 1;
    }
    int w = win->xsize, h = win->ysize, v = net_volume(d);
    uint32_t back = win->parent ? win->parent->color : win->color;
    wbd_lock(win);
    draw_frect(0, 0, w, h, back, wm);
    if (!d->dragging) {
        // When idle the bar fills w * (v / 2) / 256. Example: v = 256 fills half the width, and v
        // = 512 fills all of it.
        uint32_t c = wm_blend(wm->color2, back, 76);
        draw_frect(0, 0, volume_bar(w, v), h, c, wm);
        // A 1 px line at the left edge stays visible even when the volume is 0.
        draw_frect(0, 0, 1, h, c, wm);
    } else if (!d->expanded) {
        wm->draw_opacity = 64;
        draw_frect(0, 0, w, h, wm->green, wm);
        wm->draw_opacity = 255;
        draw_frect(0, 0, volume_bar(w, v), h, wm_blend(wm->color2, back, 116), wm);
    } else {
        wm->draw_opacity = 128;
        draw_frect(0, 0, w, h, wm->green, wm);
        wm->draw_opacity = 64;
        // Stripes every 32 px start at cur_x % 32, so they shift with the pointer as it drags.
        for (int x = d->cur_x % 32; x < w; x += 32) draw_frect(x, 0, 2, h, wm->color3, wm);
        wm->draw_opacity = 90;
        // The band height is h * v / 512, centred vertically. Example: h = 40 and v = 256 give a
        // 20 px band from y = 10.
        int bh = (int)std::clamp<int64_t>((int64_t)h * v / 512, 0, h);
        draw_frect(0, (h - bh) / 2, w, bh, wm->color2, wm);
        wm->draw_opacity = 255;
    }
    // rel_x places the glow at the pointer's position inside the window.
    if (d->dragging) draw_vertical_glow(win, d->rel_x, wm);
    volume_draw_text(d, v, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

static void redraw_top_bar(volume_data* d, window_manager* wm) {
    recalc_regions(wm);
    draw_window(d->win->parent ? d->win->parent : d->win, wm);
}

// The window spans the whole top bar while an expanded drag runs.
static void volume_set_wide(volume_data* d, bool wide, window_manager* wm) {
    wm_window* win = d->win;
    const brenix_main_data* m = d->main;
    int S = wm->control_size, g = wm->ui_margin;
    // u is the window's normal width: 2S under control_type 1, otherwise a quarter of the desktop.
    // It is never narrower than the sample text plus two ui_space.
    int u = wm->control_type == 1 ? 2 * S : wm->desktop_xsize / 4;
    u = std::max(u, font_string_width("Vol.100%", win->font, wm) + 2 * wm->ui_space);
    // right reserves room for five controls, two meters (5 px each when there is no main data) and
    // three margins. Example: S = 20, g = 2 with no main gives 100 + 10 + 6 = 116.
    int right = 5 * S + 2 * (m ? m->meter_width : 5) + 3 * g;
    if (wide) {
        // Only controllers 0 and 2 change here; 1 and 3 are set once in volume_create. In wide
        // mode they span 0 to 100 %.
        set_window_controller(win, 0, wm, 0, WCTL_END);
        set_window_controller(win, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    } else {
        // Both edges are measured back from 100 %, so the window is u px wide and ends right px
        // before the parent's right side.
        set_window_controller(win, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, right + u, WCTL_END);
        set_window_controller(win, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, right, WCTL_END);
    }
}

static void volume_press(volume_data* d, wm_event* event, window_manager* wm) {
    // The start pointer x and start volume are kept so each move computes its change from the
    // press, not from the last move.
    d->press_x = d->cur_x = event->x;
    d->rel_x = event->x - d->win->screen_x;
    d->start_volume = net_volume(d);
    // The focus window from before the press is saved so volume_release can give focus back.
    d->prev_focus = wm->prev_focus_window;
    d->dragging = 1;
    if (d->expanded) {
        volume_set_wide(d, true, wm);
        // In an expanded drag the whole desktop width equals VOLUME_MAX. Example: on a 1024 px
        // desktop, 512 px of movement adds 256 (100 %).
        d->range = wm->desktop_xsize;
        redraw_top_bar(d, wm);
    } else {
        // Otherwise the window's own width is the range, at least 1 so the division in
        // volume_mouse never divides by zero. Example: in a 100 px window, 50 px adds 256.
        d->range = std::max<int>(1, d->win->xsize);
        draw_window(d->win, wm);
    }
}

static void volume_release(volume_data* d, window_manager* wm) {
    // Mouse-up and unfocus both call this function; the dragging flag makes only the first call do
    // any work.
    if (!d->dragging) return;
    d->dragging = 0;
    // Focus is restored only when the saved window still exists.
    if (d->prev_focus && !is_window_removed(d->prev_focus)) set_focus_window(d->prev_focus, wm);
    if (d->expanded) {
        volume_set_wide(d, false, wm);
        redraw_top_bar(d, wm);
    } else {
        draw_window(d->win, wm);
    }
}

static int volume_mouse(volume_data* d, wm_event* event, window_manager* wm) {
    switch (event->type) {
    case WM_EVT_MOUSE_DOWN:
        if (event->key == MOUSE_BUTTON_SCROLLUP || event->key == MOUSE_BUTTON_SCROLLDOWN) {
            // Wheel steps apply at once and are floored at 0 but not capped at 512; they start no
            // drag.
            int v = net_volume(d) + (event->key == MOUSE_BUTTON_SCROLLUP ? WHEEL_STEP : -WHEEL_STEP);
            set_net_volume(d, std::max(v, 0));
            draw_window(d->win, wm);
        } else if (event->key == MOUSE_BUTTON_LEFT) {
            volume_press(d, event, wm);
        }
        return 1;
    case WM_EVT_MOUSE_MOVE:
        if (d->dragging && (event->key & MOUSE_BUTTON_LEFT)) {
            d->cur_x = event->x;
            d->rel_x = event->x - d->win->screen_x;
            // The change is computed from the press point and truncated toward zero. Example:
            // start 256, range 1024, pointer +100 px gives 100 * 512 / 1024 = 50, so the volume
            // becomes 306.
            int v = d->start_volume + (d->cur_x - d->press_x) * VOLUME_MAX / d->range;
            set_net_volume(d, std::clamp(v, 0, VOLUME_MAX));
            draw_window(d->win, wm);
        }
        return 1;
    case WM_EVT_MOUSE_UP:
        if (event->key == MOUSE_BUTTON_LEFT) volume_release(d, wm);
        return 1;
    default: return 1;
    }
}

int volume_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    volume_data* d = (volume_data*)win->data;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(volume_data);
    case WM_EVT_AFTER_CREATE:
        d->win = win;
        d->main_win = (wm_window*)win->host;
        d->main = check_brenix_win(d->main_win, "volume_handler");
        d->first_draw = 1;
        return 1;
    case WM_EVT_DRAW:          return volume_draw(d, wm);
    // Losing focus ends a drag as if the button had been released.
    case WM_EVT_UNFOCUS:       volume_release(d, wm); return 0;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_MOUSE_UP:      return volume_mouse(d, event, wm);
    // Touch events are claimed with 1 without any action; the mouse events carry the input.
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}

wm_window* volume_create(wm_window* main_win) {
    brenix_main_data* m = check_brenix_win(main_win, "volume_create");
    // The window can only be made when the main window already has a top bar.
    if (!m || !m->top_bar) return nullptr;
    window_manager* wm = main_win->wm;
    // The initial 1 px width is replaced at once by the controllers set below; the height matches
    // the top bar.
    wm_window* win = new_window("Volume", 0, 1, 1, m->top_bar->ysize,
                                wm->button_color, m->top_bar, main_win, volume_handler, wm);
    if (!win) return nullptr;
    volume_data* d = (volume_data*)win->data;
    // The window starts in normal, not wide, layout.
    volume_set_wide(d, false, wm);
    // Controller 1 is fixed at 1 and controller 3 sits a margin above 100 %.
    set_window_controller(win, 1, wm, 1, WCTL_END);
    set_window_controller(win, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->ui_margin, WCTL_END);
    m->volume = win;
    return win;
}
