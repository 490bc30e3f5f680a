// widgets/popup.cpp: the popup menu: a text of lines shown as rows in up to 8 columns, with
// a title, "|" layouts and marked items, chosen with the pointer or the keys in a nested
// event loop. The loop: modal.cpp; the header: popup.h.
//
// One call of popup_menu_with_selection:
//   options (items text, the caller's done flag and result) -> new_window under the root
//   -> create: focus saved and taken, text copied and cut into items, columns laid out,
//      window placed on the screen -> shown and drawn -> dialog_modal_loop
//   -> release, Enter, Space or Escape: the result written, the focus given back
//   -> the focus loss (also a press on another window): done flag set, window removed
//   -> after the loop a menu still there (exit request, hidden) is detached from the
//      caller's done flag and result, whose frame ends with the call.
#include "widgets/popup.h"

#include <algorithm>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "widgets/dialog.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int POPUP_TEXT_MAX = 32767;  // item offsets are i16

static popup_menu_data* popup_of(wm_window* win) {
    return win && !is_window_removed(win) && win->handler == popup_menu_handler
               ? (popup_menu_data*)win->data
               : nullptr;
}

static int row_ysize(const window_manager* wm) { return std::max(1, wm->list_item_ysize); }

static int header_ysize(const wm_window* win, const window_manager* wm) {
    return win->name && win->name[0] ? row_ysize(wm) : 0;
}

static int rows_per_column(const wm_window* win, const window_manager* wm) {
    return std::max(0, (win->ysize - header_ysize(win, wm) - 4) / row_ysize(wm));
}

// [SECTION] Items and layout

// Ends the item that starts at start and runs to end (exclusive): its "@" marks cut off,
// its flags set; the byte at end is zeroed.
static uint8_t cut_item(char* text, int start, int end) {
    text[end] = 0;
    int len = end - start;
    if (len > 0 && text[end - 1] == '@') {
        text[end - 1] = 0;
        return POPUP_ITEM_MARKED;
    }
    if (len > 1 && text[end - 2] == '@') {
        text[end - 2] = 0;
        return POPUP_ITEM_CUT_AT;
    }
    return 0;
}

// Between items: line ends, carriage returns and at signs make no items.
static bool between_items(char c) { return c == '\n' || c == '\r' || c == '@'; }

// Cuts the copied text into items, column by column: a column ends once its height passes
// the screen less a row; items that would need a ninth column are left out (logged).
static void parse_items(wm_window* win, popup_menu_data* d, window_manager* wm) {
    char* t = d->text;
    int   ih = row_ysize(wm), header = header_ysize(win, wm);
    int   limit = wm->screen_ysize - 4 - ih;
    int   p = 0;
    bool  full = false;  // the current column is full: the next item starts a new one
    d->columns = 1;
    d->column_ysize[0] = (int16_t)header;
    while (between_items(t[p])) p++;
    while (t[p] && d->count < POPUP_ITEMS) {
        if (full) {
            if (d->columns == POPUP_COLUMNS) {
                klog_printf("popup_menu(): %d items fit on the screen, the rest is not shown\n", d->count);
                break;
            }
            d->column_ysize[d->columns++] = (int16_t)header;
            full = false;
        }
        int start = p, bar = -1;
        // Only "\n" ends an item: "A@\r" has its "@" before the last character.
        for (; t[p] && t[p] != '\n'; p++)
            if (t[p] == '|' && bar < 0) bar = p;
        bool    more = t[p] != 0;
        uint8_t f = cut_item(t, start, p);
        if (bar >= 0 && bar < start + (int)strlen(t + start)) {
            f |= POPUP_ITEM_BAR;
            d->left_xsize = std::max(d->left_xsize, font_string_width_n(t + start, bar - start + 1, win->font, wm));
        }
        int c = d->columns - 1;
        d->offsets[d->count] = (int16_t)start;
        d->item_flags[d->count++] = f;
        int w = font_string_width(t + start, win->font, wm) + 1;
        d->column_xsize[c] = wm_clamp16(std::max<int>(d->column_xsize[c], w));
        d->column_ysize[c] = wm_clamp16((int)d->column_ysize[c] + ih);
        full = d->column_ysize[c] > limit;
        if (more) p++;
        while (between_items(t[p])) p++;
    }
}

// Width of an item as drawn: a "|" item shows its right part at the common left width.
static int item_xsize(const popup_menu_data* d, int i, int font, window_manager* wm) {
    const char* s = d->text + d->offsets[i];
    if (!(d->item_flags[i] & POPUP_ITEM_BAR)) return font_string_width(s, font, wm);
    return d->left_xsize + font_string_width(strchr(s, '|') + 1, font, wm);
}

// Columns wide enough for the aligned right parts, the window's size, its place on the root.
static void layout_menu(wm_window* win, popup_menu_data* d, window_manager* wm) {
    int S = wm->control_size, rows = 0;
    int xsize = 4 * S, ysize = 4;
    if (d->text) {
        rows = std::max(1, (d->column_ysize[0] - header_ysize(win, wm)) / row_ysize(wm));
        for (int i = 0; i < d->count; i++) {
            if (!(d->item_flags[i] & POPUP_ITEM_BAR)) continue;
            int16_t& cw = d->column_xsize[std::min(i / rows, d->columns - 1)];
            cw = wm_clamp16(std::max<int>(cw, item_xsize(d, i, win->font, wm) + 1));
        }
        int64_t sum = 0;
        for (int c = 0; c < d->columns; c++) sum += d->column_xsize[c];
        int64_t title = header_ysize(win, wm) ? font_string_width(win->name, win->font, wm) + 1 : 0;
        int64_t inner = std::max(sum, title) + (d->columns - 1);
        if (d->columns == 1) inner = std::max<int64_t>(inner, 4 * S - 4);
        // The last column takes what the title or the least width add: its rows fill the menu.
        int16_t& last = d->column_xsize[d->columns - 1];
        last = wm_clamp16(last + inner - sum - (d->columns - 1));
        xsize = wm_clamp16(inner + 4);
        ysize = d->column_ysize[0] + 4;
    } else if (xsize <= 4) {
        xsize = 4;
    }
    win->xsize = (int16_t)xsize;
    win->ysize = wm_clamp16(ysize);
    const wm_window* parent = wm->root;
    int              px = parent ? parent->xsize : wm->screen_xsize, py = parent ? parent->ysize : wm->screen_ysize;
    int              x = win->x, y = win->y;
    if (x + win->xsize > px && x > 0) x = px - win->xsize;
    if (y + win->ysize > py && y > 0) y = py - win->ysize;
    win->x = (int16_t)std::max(x, 0);
    win->y = (int16_t)std::max(y, 0);
}

static int popup_create(wm_window* win, popup_menu_data* d, window_manager* wm) {
    const char* items = wm->opt_popup_text;
    d->win = win;
    d->done = wm->opt_popup_done;
    d->result = wm->opt_popup_result;
    wm->opt_popup_text = nullptr;
    wm->opt_popup_done = nullptr;
    wm->opt_popup_result = nullptr;
    d->highlighted = d->marked = -1;
    d->columns = 1;
    win->action_result = -1;
    d->saved_focus = wm->focus_window;
    d->saved_focus_id = wm->focus_window_id;
    set_focus_window(win, wm);
    if (items) {
        size_t len = std::min(strlen(items), (size_t)POPUP_TEXT_MAX);
        d->text = (char*)kmem_new(len + 1, "popup_menu_handler");
        if (d->text) {
            memcpy(d->text, items, len);
            d->text[len] = 0;
            parse_items(win, d, wm);
        }
    }
    layout_menu(win, d, wm);
    return 1;
}

// [SECTION] Drawing

static void draw_item(wm_window* win, const popup_menu_data* d, int i, int x, int y, int row,
                      int column_xsize, window_manager* wm) {
    int      ih = row_ysize(wm);
    uint32_t menu = win->color, back = menu, text_color = wm->color3;
    if (i == d->highlighted) {
        back = widget_mix(wm->color2, wm->color1, 224);
        text_color = wm->color0;
    } else {
        if (row & 1) back = widget_mix(menu, wm->color3, 240);
        if (d->item_flags[i] & POPUP_ITEM_MARKED) back = widget_mix(back, wm->color2, 166);
        if (i == d->marked) text_color = wm->alt_color;
    }
    if (back != menu) draw_frect(x, y, column_xsize, ih, back, wm);
    const char* s = d->text + d->offsets[i];
    int         ty = y + (ih - char_height(wm)) / 2;
    wm->draw_color = text_color;
    if (!(d->item_flags[i] & POPUP_ITEM_BAR)) {
        draw_string(s, x, ty, wm);
        return;
    }
    const char* bar = strchr(s, '|');
    draw_string_limited(s, x, ty, (int)(bar - s), wm);
    draw_string(bar + 1, x + d->left_xsize, ty, wm);
    wm->draw_opacity = 32;
    draw_frect(x, y, d->left_xsize, ih, wm->color3, wm);
    wm->draw_opacity = 255;
}

static int popup_draw(wm_window* win, popup_menu_data* d, window_manager* wm) {
    int ih = row_ysize(wm), header = header_ysize(win, wm);
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    if (header) {
        wm->draw_color = wm->header_color;
        draw_string(win->name, 2, (ih - char_height(wm)) / 2 + 2, wm);
    }
    int rows = rows_per_column(win, wm), x = 2, i = 0;
    for (int c = 0; c < d->columns && i < d->count && rows > 0; c++) {
        for (int r = 0; r < rows && i < d->count; r++, i++)
            draw_item(win, d, i, x, 2 + header + r * ih, r, d->column_xsize[c], wm);
        x += d->column_xsize[c] + 1;
    }
    draw_rect(0, 0, win->xsize - 1, win->ysize - 1, widget_mix(win->color, wm->color3, 224), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Input and closing

// The item under screen point (sx, sy), -1 when none.
static int item_at(const wm_window* win, const popup_menu_data* d, int sx, int sy, const window_manager* wm) {
    int ih = row_ysize(wm), rows = rows_per_column(win, wm);
    int x = sx - win->screen_x, y = sy - win->screen_y - 2 - header_ysize(win, wm);
    if (rows <= 0 || y < 0 || y / ih >= rows || x <= 1) return -1;
    int cx = 2;
    for (int c = 0; c < d->columns; c++) {
        if (x >= cx && x <= cx + d->column_xsize[c]) {
            int i = c * rows + y / ih;
            return i < d->count ? i : -1;
        }
        cx += d->column_xsize[c] + 1;
    }
    return -1;
}

static void set_highlight(wm_window* win, popup_menu_data* d, int item, window_manager* wm) {
    if (d->highlighted == item) return;
    d->highlighted = item;
    draw_window(win, wm);
}

// The focus loss ends every menu: the caller's loop is told, the window goes.
static int popup_unfocus(wm_window* win, popup_menu_data* d, window_manager* wm) {
    if (d->done) *d->done = 1;
    d->done = nullptr;
    d->result = nullptr;
    remove_window(win, wm);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
    return 1;
}

// Stores the choice and gives the focus back, which removes the menu; a menu without the
// focus (hidden, left over after an exit) is removed here.
static void popup_end(wm_window* win, int item, window_manager* wm) {
    popup_menu_data* d = popup_of(win);
    if (!d) return;
    uint16_t id = win->id;
    if (d->result) *d->result = item;
    win->action_result = item;
    if (wm->focus_window == win) widget_focus_back(d->saved_focus, d->saved_focus_id, wm);
    d = popup_of(win);
    if (is_same_window(win, id) && d) popup_unfocus(win, d, wm);
}

static int popup_key(wm_window* win, popup_menu_data* d, int key, window_manager* wm) {
    switch (key) {
    case KEY_ESCAPE: popup_end(win, -1, wm); return 1;
    case KEY_ENTER:
    case KEY_SPACE:  popup_end(win, d->highlighted, wm); return 1;
    case KEY_UP:
        if (d->highlighted > 0) d->highlighted--;
        draw_window(win, wm);
        return 1;
    case KEY_DOWN:
        if (d->highlighted < d->count - 1) d->highlighted++;
        draw_window(win, wm);
        return 1;
    default: return 0;
    }
}

int popup_menu_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(popup_menu_data);
    wm_window*       win = event->window;
    popup_menu_data* d = (popup_menu_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return popup_create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE:
        kmem_free(d->text);
        d->text = nullptr;
        d->count = 0;
        return 1;
    case WM_EVT_DRAW:       return popup_draw(win, d, wm);
    case WM_EVT_FOCUS:      return 1;
    case WM_EVT_UNFOCUS:    return popup_unfocus(win, d, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE: set_highlight(win, d, item_at(win, d, event->x, event->y, wm), wm); return 1;
    case WM_EVT_MOUSE_UP:
        if (event->key & MOUSE_BUTTON_LEFT) popup_end(win, d->highlighted, wm);
        return 1;
    case WM_EVT_KEY_DOWN:   return popup_key(win, d, event->key, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return 1;
    default:                return 0;
    }
}

// [SECTION] The call

void popup_menu_set_selected(wm_window* win, int item) {
    if (popup_menu_data* d = popup_of(win)) d->marked = item;
}

static int resolve_position(int v, int pointer, const window_manager* wm) {
    if (v == POPUP_AT_POINTER) return pointer;
    if (v == POPUP_AT_POINTER_ABOVE) return pointer - wm->control_size;
    return v;
}

int popup_menu_with_selection(const char* name, const char* items, int x, int y, uint32_t color,
                              int selected, window_manager* wm) {
    if (!wm || !wm->root) return -1;
    uint8_t done = 0;
    int32_t result = -1;
    wm->opt_popup_text = items;
    wm->opt_popup_done = &done;
    wm->opt_popup_result = &result;
    x = resolve_position(x, wm->pointer_x, wm);
    y = resolve_position(y, wm->pointer_y, wm);
    wm_window* menu = new_window(name, x, y, 1, 1, color, wm->root, popup_menu_handler, wm);
    wm->opt_popup_text = nullptr;  // left set only when the menu could not be made
    wm->opt_popup_done = nullptr;
    wm->opt_popup_result = nullptr;
    if (!menu) return -1;
    uint16_t id = menu->id;
    popup_menu_set_selected(menu, selected);
    show_window(menu);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    dialog_modal_loop(menu, &done, wm);
    if (popup_menu_data* d = is_same_window(menu, id) ? popup_of(menu) : nullptr) {
        d->done = nullptr;
        d->result = nullptr;
        if (!wm_exit_requested(wm)) popup_end(menu, -1, wm);
    }
    return result;
}

int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm) {
    return popup_menu_with_selection(name, items, x, y, color, -1, wm);
}
