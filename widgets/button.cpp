// widgets/button.cpp: the push button: caption or images, the press with its touch margin,
// auto-repeat, the two-item toggle and the popup menu. Popup menus: popup.cpp.
//
// A press: left down inside -> pressed | inside, auto-repeat timer (500 ms) -> moves follow
// the inside bit -> left up: focus back, toggle or popup, timer removed, redraw, action,
// end handler. The focus move, the popup and the action handler may remove the button
// (wm_window.cpp frees its data at once and reuses the record): its window and id are kept
// in locals and checked with is_same_window before the data is touched again.
#include "widgets/button.h"

#include <cstring>

#include "base/kmem.h"
#include "base/ktime.h"
#include "widgets/popup.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

constexpr uint8_t STATE_PRESSED = 0x1;
constexpr uint8_t STATE_INSIDE  = 0x2;

constexpr int AUTOREPEAT_DELAY_MS = 500;  // from the press to the first repeat
constexpr int VALUE_LINE_MAX      = 127;  // bytes of a menu line shown under the caption

// Repeat period by the time since the first repeat: faster the longer it is held.
struct repeat_step {
    int32_t until_ms;
    int32_t period_ms;
};
constexpr repeat_step repeat_steps[] = {{3000, 50}, {6000, 14}, {9000, 3}};
constexpr int32_t     REPEAT_FASTEST_MS = 1;

static button_data* data_of(wm_window* win) {
    return win && win->handler == button_handler ? (button_data*)win->data : nullptr;
}

// Owned copy of text (null for null); the old block is freed.
static char* replace_text(char* old, const char* text) {
    kmem_free(old);
    return text ? kmem_strdup(text) : nullptr;
}

static bool is_inside(const wm_window* win, int x, int y, int margin) {
    return x >= win->screen_x - margin && y >= win->screen_y - margin &&
           x < win->screen_x + win->xsize + margin && y < win->screen_y + win->ysize + margin;
}

static void stop_autorepeat(button_data* d, window_manager* wm) {
    remove_timer(d->autorepeat_timer, wm);
    d->autorepeat_timer = -1;
}

// [SECTION] Drawing

static uint32_t background_of(const button_data* d) {
    const wm_window* win = d->win;
    uint32_t back = (d->flags & BUTTON_FLAG_PARENT_COLOR) && win->parent ? win->parent->color : win->color;
    return (d->state & STATE_PRESSED) ? widget_mix(back, win->wm->color3, 216) : back;
}

// Line n of the menu (at most VALUE_LINE_MAX bytes) into buf; false when there is none.
static bool menu_line(const char* menu, int n, char* buf) {
    if (!menu || n < 0) return false;
    const char* p = menu;
    for (int i = 0; i < n; i++) {
        p = strchr(p, '\n');
        if (!p) return false;
        p++;
    }
    size_t len = strcspn(p, "\n\r");
    if (len > VALUE_LINE_MAX) len = VALUE_LINE_MAX;
    memcpy(buf, p, len);
    buf[len] = 0;
    return true;
}

static void draw_caption(const button_data* d, uint32_t back, int down, window_manager* wm) {
    const wm_window* win = d->win;
    const char* text = d->caption ? d->caption : win->name;
    if (!text) return;
    wm->draw_color = d->caption_opacity == 255 ? d->caption_color
                                               : widget_mix(d->caption_color, back, d->caption_opacity);
    if (!(d->flags & BUTTON_FLAG_VALUE)) {
        int w = string_width(text, wm);
        int x = (d->flags & BUTTON_FLAG_LEFT_ALIGN) && w > win->xsize ? 1 : (win->xsize - w) / 2;
        draw_string(text, x, (win->ysize - string_height(text, wm)) / 2 + down, wm);
        return;
    }
    draw_string(text, 1, win->ysize / 2 - char_height(wm), wm);
    char line[VALUE_LINE_MAX + 1];
    const char* value = d->menu ? (menu_line(d->menu, d->menu_val, line) ? line : nullptr) : d->value_text;
    wm->draw_color = wm->color2;
    draw_string(value, 1, win->ysize / 2 + 1, wm);
}

static int button_draw(button_data* d, window_manager* wm) {
    wm_window* win = d->win;
    uint32_t back = background_of(d);
    int down = (d->state & STATE_PRESSED) ? 1 : 0;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, back, wm);
    if (d->images[0].img) {
        wm_image_scaled* img = down && d->images[1].img ? &d->images[1] : &d->images[0];
        wm->draw_opacity = d->caption_opacity;
        draw_image_scaled((win->xsize - img->dest_xsize) / 2, (win->ysize - img->dest_ysize) / 2 + down, img, wm);
        wm->draw_opacity = 255;
    } else {
        draw_caption(d, back, down, wm);
    }
    if (!(d->flags & BUTTON_FLAG_NO_FRAME))
        draw_rect(0, 0, win->xsize - 1, win->ysize - 1, widget_mix(wm->color3, back, 32), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Pointer

static int button_press(wm_event* e, button_data* d, window_manager* wm) {
    wm_window* win = d->win;
    if (e->key != MOUSE_BUTTON_LEFT || !is_inside(win, e->x, e->y, 0)) return 0;
    d->state = STATE_PRESSED | STATE_INSIDE;
    d->evt_flags = e->flags;
    if (d->flags & BUTTON_FLAG_AUTOREPEAT) {
        stop_autorepeat(d, wm);
        d->autorepeat_timer = add_timer(button_autorepeat_timer, d, AUTOREPEAT_DELAY_MS, wm);
        d->autorepeat_start = ktime_get_ms() + AUTOREPEAT_DELAY_MS;
    }
    draw_window(win, wm);
    return 1;
}

static int button_move(wm_event* e, button_data* d) {
    if (!(d->state & STATE_PRESSED)) return 0;
    if (is_inside(d->win, e->x, e->y, d->touch_margin))
        d->state |= STATE_INSIDE;
    else
        d->state &= ~STATE_INSIDE;
    return 1;
}

// The focus goes back to the window that had it before the press, when the button still
// holds it; false when the button is gone afterwards.
static bool give_focus_back(button_data* d, wm_window* win, uint16_t id, window_manager* wm) {
    wm_window* prev = is_same_window(d->prev_focus, d->prev_focus_id) ? d->prev_focus : nullptr;
    d->prev_focus = nullptr;
    if (wm->focus_window == win) set_focus_window(prev, wm);
    return is_same_window(win, id);
}

// A two-item menu of a value or marked button toggles; any other menu pops up. The action
// result is the chosen item or -1; false when the popup's loop removed the button.
static bool choose_menu_item(button_data* d, wm_window* win, uint16_t id, window_manager* wm) {
    if (d->menu_lines == 2 && (d->flags & (BUTTON_FLAG_VALUE | BUTTON_FLAG_MENU_MARK))) {
        int v = d->menu_val + 1;
        d->menu_val = v >= 2 || v < 0 ? 0 : v;
        win->action_result = d->menu_val;
        return true;
    }
    int marked = (d->flags & BUTTON_FLAG_MENU_MARK) ? d->menu_val : -1;
    int item = popup_menu_with_selection(win->name, d->menu, win->screen_x, win->screen_y, wm->menu_color,
                                         marked, wm);
    if (!is_same_window(win, id)) return false;
    win->action_result = item;
    if (item >= 0) d->menu_val = item;
    return true;
}

static int button_release(wm_event* e, button_data* d, window_manager* wm) {
    if (e->key != MOUSE_BUTTON_LEFT || !(d->state & STATE_PRESSED)) return 0;
    wm_window* win = d->win;
    uint16_t   id = win->id;
    bool inside = is_inside(win, e->x, e->y, d->touch_margin);
    d->state = inside ? STATE_INSIDE : 0;
    if (!give_focus_back(d, win, id, wm)) return 1;
    if (inside && d->menu && !choose_menu_item(d, win, id, wm)) return 1;
    stop_autorepeat(d, wm);
    draw_window(win, wm);
    if (inside && win->action_handler) {
        win->action_handler(win->action_user_data, win, wm);
        // Removed by its own action: no press is left to end, and the end handler's owner
        // may have gone with it.
        if (!is_same_window(win, id)) return 1;
    }
    if (d->end_handler) d->end_handler(d->end_handler_data, win);
    return 1;
}

// Focus events of the parent reach its children when it takes none: only the button's own
// count (the focus moves before they are sent).
static int button_focus(button_data* d, window_manager* wm) {
    if (wm->focus_window != d->win) return 0;
    d->prev_focus = wm->prev_focus_window;
    d->prev_focus_id = wm->prev_focus_window_id;
    return 1;
}

static int button_unfocus(button_data* d, window_manager* wm) {
    if (wm->focus_window != d->win || !(d->state & STATE_PRESSED)) return 0;
    d->state = 0;
    stop_autorepeat(d, wm);
    draw_window(d->win, wm);
    if (d->end_handler) d->end_handler(d->end_handler_data, d->win);
    return 1;
}

void button_autorepeat_timer(void* user_data, wm_timer* timer, window_manager* wm) {
    button_data* d = (button_data*)user_data;
    wm_window*   win = d->win;
    uint16_t     id = win->id;
    int          timer_id = timer->id;
    if ((d->state & (STATE_PRESSED | STATE_INSIDE)) == (STATE_PRESSED | STATE_INSIDE) && win->action_handler) {
        d->flags |= BUTTON_FLAG_REPEAT_CALL;
        win->action_handler(win->action_user_data, win, wm);
        if (!is_same_window(win, id)) return;  // its timer went with it
        d->flags &= ~BUTTON_FLAG_REPEAT_CALL;
    }
    int32_t held = (int32_t)(ktime_get_ms() - d->autorepeat_start);
    int32_t period = REPEAT_FASTEST_MS;
    for (const repeat_step& s : repeat_steps) {
        if (held < s.until_ms) {
            period = s.period_ms;
            break;
        }
    }
    // Found again by id: the action handler may have added or removed timers, moving the slots.
    for (int i = 0; i < wm->timers_count; i++)
        if (wm->timers[i].callback && wm->timers[i].id == timer_id) wm->timers[i].period = period;
}

// [SECTION] Create and close

static int button_create(wm_window* win, button_data* d, window_manager* wm) {
    d->win = win;
    d->flags = (uint16_t)wm->opt_button_flags;
    if (wm->opt_button_images[0].img) {
        d->images[0] = wm->opt_button_images[0];
        d->images[1] = wm->opt_button_images[1];
    }
    d->end_handler = wm->opt_button_end_handler;
    d->end_handler_data = wm->opt_button_end_handler_data;
    wm->opt_button_flags = 0;
    wm->opt_button_images[0] = {};
    wm->opt_button_images[1] = {};
    wm->opt_button_end_handler = nullptr;
    wm->opt_button_end_handler_data = nullptr;
    d->menu_val = (d->flags & BUTTON_FLAG_VALUE) ? 0 : -1;
    d->touch_margin = wm->control_type == 1 ? wm->control_size / 2 : 0;
    d->caption_color = wm->color3;
    d->caption_opacity = 255;
    d->autorepeat_timer = -1;
    if (d->flags & BUTTON_FLAG_VALUE) win->font = wm->font_small;
    return 1;
}

static int button_close(button_data* d, window_manager* wm) {
    stop_autorepeat(d, wm);
    kmem_free(d->menu);
    kmem_free(d->caption);
    kmem_free(d->value_text);
    d->menu = d->caption = d->value_text = nullptr;
    return 1;
}

int button_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(button_data);
    button_data* d = (button_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return button_create(event->window, d, wm);
    case WM_EVT_BEFORE_CLOSE: return button_close(d, wm);
    case WM_EVT_DRAW:         return button_draw(d, wm);
    case WM_EVT_FOCUS:        return button_focus(d, wm);
    case WM_EVT_UNFOCUS:      return button_unfocus(d, wm);
    case WM_EVT_MOUSE_DOWN:   return button_press(event, d, wm);
    case WM_EVT_MOUSE_MOVE:   return button_move(event, d);
    case WM_EVT_MOUSE_UP:     return button_release(event, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

// [SECTION] Setters and getters

void button_set_menu(wm_window* win, const char* text) {
    button_data* d = data_of(win);
    if (!d) return;
    d->menu = replace_text(d->menu, text);
    d->menu_lines = 0;
    if (!d->menu) return;
    d->menu_lines = 1;
    for (const char* p = d->menu; (p = strchr(p, '\n')); p++) d->menu_lines++;
}

void button_set_menu_val(wm_window* win, int item) {
    if (button_data* d = data_of(win)) d->menu_val = item;
}

int button_get_menu_val(wm_window* win) {
    button_data* d = data_of(win);
    return d ? d->menu_val : -1;
}

void button_set_text(wm_window* win, const char* text) {
    if (button_data* d = data_of(win)) d->caption = replace_text(d->caption, text);
}

void button_set_text_color(wm_window* win, uint32_t color) {
    if (button_data* d = data_of(win)) d->caption_color = color;
}

void button_set_value_text(wm_window* win, const char* text) {
    if (button_data* d = data_of(win)) d->value_text = replace_text(d->value_text, text);
}

void button_set_images(wm_window* win, const wm_image_scaled* normal, const wm_image_scaled* pressed) {
    button_data* d = data_of(win);
    if (!d) return;
    if (normal) d->images[0] = *normal;
    if (pressed) d->images[1] = *pressed;
}

void button_set_flags(wm_window* win, uint16_t flags) {
    if (button_data* d = data_of(win)) d->flags = flags;
}

uint16_t button_get_flags(wm_window* win) {
    button_data* d = data_of(win);
    return d ? d->flags : 0;
}

uint32_t button_get_evt_flags(wm_window* win) {
    button_data* d = data_of(win);
    return d ? d->evt_flags : 0;
}

int button_get_optimal_xsize(const char* text, int font, int small, window_manager* wm) {
    int w = font_string_width(text ? text : "", font, wm) + font_char_width(' ', font, wm);
    int least = small ? wm->small_button_size : wm->button_xsize;
    return w > least ? w : least;
}
