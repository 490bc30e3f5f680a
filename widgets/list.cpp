// widgets/list.cpp: the list widget: the items of a klist_data in zebra rows with a
// selection, an own vertical scrollbar (scrollbar.cpp) unless asked not to, dimmed path,
// extension and right-aligned tail parts, drag selection with edge auto-scroll, drag
// scrolling when there is no scrollbar, and keys. Record and codes: list.h.
//
// Pointer flow:
//   press (left or right) -> selection, pointer state, press point; a second press on the
//          item the previous pointer event selected, within the double-click time, is pending
//   move (left held) -> select-by-drag (scrollbar shown or all rows fit): the row under the
//          pointer, the edge bands start or stop the auto-scroll timer; else drag-to-scroll
//   release -> timer off, last action CLICK, RIGHT_CLICK or DOUBLE_CLICK, action handler
// The action handler may remove the list: it is always the last thing a handler calls.
// Offsets and sizes that multiply the item count are worked in 64 bits.
#include "widgets/list.h"

#include <algorithm>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int32_t  NO_PREVIOUS = -999;
constexpr int32_t  START_SPEED = 60;   // pixels per second before the first draw
constexpr uint16_t MODIFIERS = WM_EVT_FLAG_SHIFT | WM_EVT_FLAG_CTRL | WM_EVT_FLAG_ALT |
                               WM_EVT_FLAG_MODE | WM_EVT_FLAG_CMD;

static list_data* list_of(wm_window* win) {
    return win && !is_window_removed(win) && win->handler == list_handler ? (list_data*)win->data : nullptr;
}

static int item_count(const list_data* d) {
    if (!d->items) return 0;
    return (int)std::min<uint32_t>(klist_get_items_num(d->items), INT32_MAX);
}

static int row_ysize(const list_data* d, const window_manager* wm) {
    return std::max(1, d->row_ysize > 0 ? d->row_ysize : wm->list_item_ysize);
}

static int selected_item(const list_data* d) {
    if (!d->items) return -1;
    int s = d->items->selected;
    return s >= 0 && s < item_count(d) ? s : -1;
}

// The list's own scrollbar, null when it has none (or it was removed from under the list).
static wm_window* own_scrollbar(const list_data* d) {
    wm_window* sb = d->scrollbar;
    if (!sb || is_window_removed(sb) || sb->parent != d->win || sb->handler != scrollbar_handler) return nullptr;
    return sb;
}

static bool scrollbar_shown(const list_data* d) {
    const wm_window* sb = own_scrollbar(d);
    return sb && sb->visible && !(sb->flags & WIN_FLAG_HIDDEN);
}

static int visible_ysize(const wm_window* win, const list_data* d) {
    return d->visible_ysize > 0 ? d->visible_ysize : win->ysize;
}

static bool all_rows_fit(const wm_window* win, const list_data* d, const window_manager* wm) {
    return (int64_t)item_count(d) * row_ysize(d, wm) <= win->ysize;
}

// The scroll offset limited to 0 .. count x row height - visible height; true when it was cut.
static bool clamp_scroll(const wm_window* win, list_data* d, int64_t offset, const window_manager* wm) {
    int64_t top = (int64_t)item_count(d) * row_ysize(d, wm) - visible_ysize(win, d);
    int64_t v = std::clamp<int64_t>(offset, 0, std::max<int64_t>(top, 0));
    d->items->scroll = (int32_t)std::min<int64_t>(v, INT32_MAX);
    return v != offset;
}

// Sets the action and calls the action handler, the last thing its caller does.
static int report(wm_window* win, list_data* d, int action, window_manager* wm) {
    d->last_action = action;
    win->action_result = selected_item(d);
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
    return 1;
}

// [SECTION] Create and close

static int list_scrollbar_action(void* user_data, wm_window* sb, window_manager* wm) {
    list_data* d = (list_data*)user_data;
    if (!d->items) return 0;
    d->items->scroll = std::max(0, scrollbar_get_value(sb));
    draw_window(d->win, wm);
    return 0;
}

static void add_scrollbar(wm_window* win, list_data* d, window_manager* wm) {
    int S = wm->control_size;
    wm->opt_scrollbar_flags = (uint8_t)((wm->opt_scrollbar_flags & 0xF0) | SCROLLBAR_FLAG_VERTICAL);
    wm_window* sb = new_window("scroll", win->xsize - S, 0, S, win->ysize, win->color, win, scrollbar_handler, wm);
    if (!sb) return;
    set_window_controller(sb, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, S, WCTL_END);
    set_window_controller(sb, 1, wm, 0, WCTL_END);
    set_window_controller(sb, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(sb, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    set_action_handler(sb, list_scrollbar_action, d, wm);
    d->scrollbar = sb;
}

static int list_create(wm_window* win, list_data* d, window_manager* wm) {
    uint8_t opt = wm->opt_list_flags;
    wm->opt_list_flags &= 0xF8;
    d->win = win;
    d->items = (klist_data*)kmem_new(sizeof(klist_data), "list_handler");
    if (d->items) klist_init(d->items);
    d->prev_selected = NO_PREVIOUS;
    d->autoscroll_timer = -1;
    d->autoscroll_speed = START_SPEED;
    d->not_drawn = 1;
    if (!(opt & LIST_OPT_NO_SCROLLBAR)) add_scrollbar(win, d, wm);
    return 1;
}

static void stop_autoscroll(list_data* d, window_manager* wm) {
    remove_timer(d->autoscroll_timer, wm);
    d->autoscroll_timer = -1;
}

static int list_close(list_data* d, window_manager* wm) {
    stop_autoscroll(d, wm);
    if (d->items) klist_deinit(d->items);
    kmem_free(d->items);
    d->items = nullptr;
    d->scrollbar = nullptr;
    return 1;
}

// [SECTION] Drawing

// Offset that centres item in the visible rows, cut so the last row ends at the bottom.
static void scroll_to_item(const wm_window* win, list_data* d, int item, const window_manager* wm) {
    int64_t ih = row_ysize(d, wm), count = item_count(d);
    int64_t offset = item * ih + ih / 2 - ih * d->visible_rows / 2;
    if ((offset + d->visible_ysize) / ih >= count) offset = count * ih - d->visible_ysize;
    clamp_scroll(win, d, offset, wm);
}

// Shows the scrollbar with the list's range while rows overflow and the list is wide enough.
static void update_scrollbar(const wm_window* win, list_data* d, window_manager* wm) {
    wm_window* sb = own_scrollbar(d);
    if (!sb) return;
    int64_t total = (int64_t)item_count(d) * d->row_ysize;
    bool    hide = total <= win->ysize || win->xsize < 3 * wm->control_size;
    if (hide) {
        if (set_window_hidden(sb)) recalc_regions(wm);
        return;
    }
    scrollbar_set_parameters(sb, d->items->scroll, (int)std::min<int64_t>(total - win->ysize, INT32_MAX),
                             win->ysize, d->row_ysize, wm);
    if (clear_window_hidden(sb)) recalc_regions(wm);
}

// One part of a text at x in colour c and opacity a; returns the x after it.
static int draw_part(const char* s, int n, int x, int y, int a, window_manager* wm) {
    if (n <= 0) return x;
    wm->draw_opacity = (uint8_t)a;
    draw_string_limited(s, x, y, n, wm);
    wm->draw_opacity = 255;
    return x + string_width_n(s, n, wm);
}

// Last occurrence of c among the first n bytes of s, -1 when none.
static int last_of(const char* s, int n, char c) {
    for (int i = n - 1; i >= 0; i--)
        if (s[i] == c) return i;
    return -1;
}

static void draw_row_text(const wm_window* win, const list_data* d, const char* s, int attr, int y,
                          int sb_xsize, window_manager* wm) {
    int tab = last_of(s, (int)strlen(s), '\t');
    int n = tab >= 0 ? tab : (int)strlen(s);
    int w = string_width_n(s, n, wm), room = win->xsize - sb_xsize;
    int x = (d->flags & LIST_FLAG_SHOW_END) && w > room ? room - w : 0;
    int name = 0, ext = n;
    if (d->flags & LIST_FLAG_DIM_PATH) name = last_of(s, n, '/') + 1;
    if ((d->flags & LIST_FLAG_DIM_EXT) && attr != 1) {
        int dot = last_of(s + name, n - name, '.');
        if (dot > 0) ext = name + dot;
    }
    x = draw_part(s, name, x, y, 128, wm);
    x = draw_part(s + name, ext - name, x, y, 255, wm);
    draw_part(s + ext, n - ext, x, y, 128, wm);
    if (tab < 0) return;
    int tx = win->xsize - string_width(s + tab + 1, wm) - sb_xsize;
    if (tx > w) draw_part(s + tab + 1, (int)strlen(s + tab + 1), tx, y, 128, wm);
}

static int list_draw(wm_window* win, list_data* d, window_manager* wm) {
    if (!d->items) return 0;
    int ih = std::max(1, wm->list_item_ysize), H = win->ysize;
    d->row_ysize = ih;
    d->visible_ysize = H;
    d->visible_rows = H / ih;
    d->autoscroll_speed = 8 * ih;
    d->not_drawn = 0;
    if (d->scroll_request) {
        d->scroll_request = 0;
        if (selected_item(d) >= 0) scroll_to_item(win, d, selected_item(d), wm);
    }
    update_scrollbar(win, d, wm);
    int      sb_xsize = scrollbar_shown(d) ? d->scrollbar->xsize : 0;
    int      count = item_count(d), sel = selected_item(d);
    int64_t  offset = d->items->scroll;
    uint32_t back = win->color;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, H, back, wm);
    int gy = (ih - char_height(wm)) / 2;
    for (int64_t i = offset / ih, y = i * ih - offset; y < H && i < count; i++, y += ih) {
        uint32_t row = back, text = klist_get_attr((uint32_t)i, d->items) == 1 ? wm->alt_color : wm->color3;
        if (i == sel) {
            row = widget_mix(wm->color2, wm->color1, 224);
            text = wm->color0;
        } else if (i & 1) {
            row = widget_mix(back, wm->color3, 240);
        }
        if (row != back) draw_frect(0, (int)y, win->xsize, ih, row, wm);
        wm->draw_color = text;
        draw_row_text(win, d, klist_get_item((uint32_t)i, d->items), klist_get_attr((uint32_t)i, d->items),
                      (int)y + gy, sb_xsize, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Pointer

static void list_autoscroll_timer(void* user_data, wm_timer*, window_manager* wm) {
    list_data* d = (list_data*)user_data;
    wm_window* win = d->win;
    uint32_t   now = ktime_get_ms();
    int64_t    moved = (int64_t)(uint32_t)(now - d->autoscroll_start) * d->autoscroll_speed / 1000;
    int64_t    offset = d->autoscroll_offset + (d->autoscroll_down ? moved : -moved);
    if (all_rows_fit(win, d, wm)) offset = 0;
    if (clamp_scroll(win, d, offset, wm)) {
        d->autoscroll_offset = d->items->scroll;
        d->autoscroll_start = now;
    }
    draw_window(win, wm);
}

// Starts the timer in an edge band of the list, stops it between them.
static void update_autoscroll(list_data* d, int y, window_manager* wm) {
    int  ih = row_ysize(d, wm), H = d->win->ysize;
    bool up = y < ih, down = y >= H - ih;
    if (!up && !down) {
        stop_autoscroll(d, wm);
        return;
    }
    d->autoscroll_down = down && !up;
    if (d->autoscroll_timer >= 0) return;
    d->autoscroll_offset = d->items->scroll;
    d->autoscroll_start = ktime_get_ms();
    d->autoscroll_timer = add_timer(list_autoscroll_timer, d, 0, wm);
}

static int row_at(const list_data* d, int y, const window_manager* wm) {
    int64_t idx = ((int64_t)d->items->scroll + y) / row_ysize(d, wm);
    if ((int64_t)d->items->scroll + y < 0) idx = -1;
    return (int)std::clamp<int64_t>(idx, -1, INT32_MAX);
}

static int list_wheel(wm_window* win, list_data* d, const wm_event* e, window_manager* wm) {
    int ih = row_ysize(d, wm);
    clamp_scroll(win, d, (int64_t)d->items->scroll + (e->key & MOUSE_BUTTON_SCROLLUP ? -ih : ih), wm);
    draw_window(win, wm);
    return 1;
}

static int list_press(wm_window* win, list_data* d, const wm_event* e, window_manager* wm) {
    if (e->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
        return d->pointer ? 1 : list_wheel(win, d, e, wm);
    }
    int state = e->key & MOUSE_BUTTON_LEFT ? 1 : (e->key & MOUSE_BUTTON_RIGHT ? 2 : 0);
    if (!state || (d->pointer && d->pointer != state)) return 1;
    int y = e->y - win->screen_y;
    d->pointer = state;
    if (state == 1) {
        d->press_y = y;
        d->press_offset = d->items->scroll;
        d->double_click = 0;
    }
    int idx = row_at(d, y, wm);
    if (idx >= 0 && idx < item_count(d)) {
        d->items->selected = idx;
        if ((e->flags & WM_EVT_FLAG_DOUBLECLICK) && idx == d->prev_selected) d->double_click = 1;
        if (state == 1) draw_window(win, wm);
    }
    d->prev_selected = selected_item(d);
    return 1;
}

// Select-by-drag: the row under the pointer (kept within the items) is the selection.
static void drag_select(wm_window* win, list_data* d, int y, window_manager* wm) {
    int count = item_count(d);
    if (count == 0) return;
    int idx = std::clamp(row_at(d, y, wm), 0, count - 1);
    if (idx == d->items->selected) return;
    d->items->selected = idx;
    update_autoscroll(d, y, wm);
    draw_window(win, wm);
}

static int list_move(wm_window* win, list_data* d, const wm_event* e, window_manager* wm) {
    int y = e->y - win->screen_y;
    if (d->pointer == 1) {
        if (scrollbar_shown(d) || all_rows_fit(win, d, wm)) {
            drag_select(win, d, y, wm);
        } else {
            clamp_scroll(win, d, (int64_t)d->press_offset - ((int64_t)y - d->press_y), wm);
            draw_window(win, wm);
        }
    }
    d->prev_selected = selected_item(d);
    return 1;
}

static int list_release(wm_window* win, list_data* d, const wm_event* e, window_manager* wm) {
    int state = e->key & MOUSE_BUTTON_LEFT ? 1 : (e->key & MOUSE_BUTTON_RIGHT ? 2 : 0);
    if (!d->pointer || state != d->pointer) return 1;
    stop_autoscroll(d, wm);
    d->pointer = 0;
    d->prev_selected = selected_item(d);
    int action = state == 1 ? LIST_ACTION_CLICK : LIST_ACTION_RIGHT_CLICK;
    if (d->double_click && (e->flags & WM_EVT_FLAG_DOUBLECLICK)) action = LIST_ACTION_DOUBLE_CLICK;
    d->double_click = 0;
    return report(win, d, action, wm);
}

// [SECTION] Keys

// Moves the selection by delta rows and scrolls it into view.
static int move_selection(wm_window* win, list_data* d, int delta, window_manager* wm) {
    int count = item_count(d), ih = row_ysize(d, wm);
    if (count > 0) {
        int64_t s = std::clamp<int64_t>((int64_t)d->items->selected + delta, 0, count - 1);
        d->items->selected = (int32_t)s;
        if (delta < 0 && s * ih < d->items->scroll) d->items->scroll = (int32_t)(s * ih);
        if (delta > 0 && (s + 1) * ih - d->items->scroll > visible_ysize(win, d))
            d->items->scroll = (int32_t)std::max<int64_t>((s + 1) * ih - visible_ysize(win, d), 0);
        draw_window(win, wm);
    }
    return report(win, d, LIST_ACTION_MOVE, wm);
}

static int list_key(wm_window* win, list_data* d, const wm_event* e, window_manager* wm) {
    d->last_action = LIST_ACTION_NONE;
    if (e->flags & MODIFIERS) return 1;
    int rows = std::max(1, d->visible_rows);
    switch (e->key) {
    case KEY_ESCAPE:
        return d->flags & LIST_FLAG_NO_ESCAPE ? 0 : report(win, d, LIST_ACTION_ESCAPE, wm);
    case KEY_ENTER:
    case KEY_SPACE:
    case KEY_RIGHT:
        return d->flags & LIST_FLAG_NO_ENTER ? 0 : report(win, d, LIST_ACTION_ENTER, wm);
    case KEY_LEFT:
    case KEY_BACKSPACE:
        return d->flags & LIST_FLAG_NO_BACK ? 0 : report(win, d, LIST_ACTION_BACK, wm);
    case KEY_UP:       return move_selection(win, d, -1, wm);
    case KEY_PAGEUP:   return move_selection(win, d, -rows, wm);
    case KEY_DOWN:     return move_selection(win, d, 1, wm);
    case KEY_PAGEDOWN: return move_selection(win, d, rows, wm);
    default:           return 0;
    }
}

// [SECTION] Handler and operations

int list_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(list_data);
    wm_window* win = event->window;
    list_data* d = (list_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    if (!d->items && event->type != WM_EVT_AFTER_CREATE) return 0;  // its list could not be made
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return list_create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE: return list_close(d, wm);
    case WM_EVT_DRAW:         return list_draw(win, d, wm);
    case WM_EVT_FOCUS:        return 1;
    case WM_EVT_UNFOCUS:
        d->pointer = 0;
        stop_autoscroll(d, wm);
        return 1;
    case WM_EVT_MOUSE_DOWN:   return list_press(win, d, event, wm);
    case WM_EVT_MOUSE_MOVE:   return list_move(win, d, event, wm);
    case WM_EVT_MOUSE_UP:     return list_release(win, d, event, wm);
    case WM_EVT_KEY_DOWN:     return list_key(win, d, event, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

klist_data* list_get_items(wm_window* win) {
    list_data* d = list_of(win);
    return d ? d->items : nullptr;
}

int list_get_last_action(wm_window* win) {
    list_data* d = list_of(win);
    return d ? d->last_action : LIST_ACTION_NONE;
}

int list_get_selected(wm_window* win) {
    list_data* d = list_of(win);
    return d ? selected_item(d) : -1;
}

void list_select_item(wm_window* win, int item, bool scroll_to) {
    list_data* d = list_of(win);
    if (!d || !d->items || item < 0 || item >= item_count(d)) return;
    d->items->selected = item;
    if (!scroll_to) return;
    if (d->not_drawn)
        d->scroll_request = 1;
    else
        scroll_to_item(win, d, item, win->wm);
}

int list_is_pressed(wm_window* win) {
    list_data* d = list_of(win);
    return d ? d->pointer : 0;
}

void list_set_flags(wm_window* win, int32_t flags) {
    if (list_data* d = list_of(win)) d->flags = flags;
}
