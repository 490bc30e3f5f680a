// widgets/virt_kbd.cpp: the on-screen keyboard: "KBD BG" (virt_kbd_bg_handler) covers the
// screen, "KBD" (virt_kbd_win) holds the "kbd text" copy of the source field and the "kbd"
// key grid (keyboard_handler). Record: virt_kbd.h; the text field: text.cpp.
//
// virt_kbd_open: background, keyboard, copy and grid made -> shown, the copy focused ->
// event_loop_step until an exit, or the keyboard, the grid or the source field is no longer
// shown ("x", OK, Enter or Escape in the copy, a release on the background and
// virt_kbd_close all hide "KBD") -> on OK the source field takes the copy's text and runs its
// action -> keyboard and background removed, the focus to the source field's parent.
// Every window's events run meanwhile and wm_window.cpp frees a removed window's data at
// once and reuses its record: the source field, its parent and the keyboard's windows are
// kept with their ids and touched afterwards only while they are still those windows.
#include "widgets/virt_kbd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "widgets/label.h"
#include "widgets/popup.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int KEY_ROWS       = 5;
constexpr int ROW_UNITS      = 12;      // width units of every row
constexpr int MAX_ROW_KEYS   = 12;
constexpr int UNIT_SHIFT     = 15;      // key positions in 1/32768 pixel
constexpr int KBD_COLOR_MIX  = 224;     // keyboard window: background colour, the rest text colour
constexpr int EDGE_OPACITY   = 32;      // key edge lines
constexpr int BIG_TEXT_SCALE = 512;

// [SECTION] Layout of the keys

struct key_def {
    int16_t code;        // normal layout: the character, or a special code
    int16_t shift_code;  // shifted layout
    uint8_t units;       // width in twelfths of the row
};

struct row_def {
    int     count;
    key_def keys[MAX_ROW_KEYS];
};

static constexpr row_def char_row(const char* normal, const char* shifted, bool backspace) {
    row_def r{};
    for (; normal[r.count]; r.count++) r.keys[r.count] = {normal[r.count], shifted[r.count], 1};
    if (backspace) r.keys[r.count++] = {KEY_BACKSPACE, KEY_BACKSPACE, 2};
    return r;
}

static constexpr row_def key_rows[KEY_ROWS] = {
    char_row("1234567890-=", "!@#$%^&*()_+", false),
    char_row("qwertyuiop[]", "QWERTYUIOP{}", false),
    char_row("asdfghjkl;'\\", "ASDFGHJKL:\"|", false),
    char_row("zxcvbnm,./", "ZXCVBNM<>?", true),
    {6,
     {{VKBD_KEY_MENU, VKBD_KEY_MENU, 1},
      {VKBD_KEY_SHIFT, VKBD_KEY_SHIFT, 1},
      {'`', '~', 1},
      {KEY_SPACE, KEY_SPACE, 5},
      {VKBD_KEY_CANCEL, VKBD_KEY_CANCEL, 2},
      {VKBD_KEY_OK, VKBD_KEY_OK, 2}}},
};

static constexpr bool rows_fill_the_width() {
    for (const row_def& r : key_rows) {
        int units = 0;
        for (int i = 0; i < r.count; i++) units += r.keys[i].units;
        if (units != ROW_UNITS) return false;
    }
    return true;
}
static_assert(rows_fill_the_width(), "every row is 12 units wide");

static bool is_special(int code) { return code >= VKBD_KEY_CANCEL && code <= VKBD_KEY_MENU; }

// The label of a key code into buf (at least 4 bytes).
static const char* key_label(int code, char* buf) {
    switch (code) {
    case KEY_BACKSPACE:   return wm_glyph_strings[GLYPH_STR_LEFT];
    case KEY_SPACE:       return "";
    case VKBD_KEY_MENU:   return "...";
    case VKBD_KEY_SHIFT:  return wm_glyph_strings[GLYPH_STR_UP];
    case VKBD_KEY_CANCEL: return "x";
    case VKBD_KEY_OK:     return "OK";
    default:
        buf[0] = (char)code;
        buf[1] = 0;
        return buf;
    }
}

struct key_rect {
    int x, y, xsize, ysize;
    int share_end;  // where the next key starts: the pointer's range of this key ends here
};

// Rows H / 5 high from (H mod 5) / 2, the last reaching the bottom; keys placed by their
// units, a pixel narrower than their share, the last ending at the grid's edge.
static key_rect key_rect_of(int row, int index, int W, int H) {
    const row_def& r = key_rows[row];
    int64_t        K = (int64_t)W * (1 << UNIT_SHIFT) / ROW_UNITS;
    int            units = 0;
    for (int i = 0; i < index; i++) units += r.keys[i].units;
    int  x = (int)((units * K) >> UNIT_SHIFT);
    int  next = (int)(((units + r.keys[index].units) * K) >> UNIT_SHIFT);
    bool last = index == r.count - 1;
    int  rh = H / KEY_ROWS, y = (H % KEY_ROWS) / 2 + row * rh;
    if (row == KEY_ROWS - 1 && H - (y + rh) < 3) rh = H - y + 1;
    return {x, y, last ? W - x : next - x - 1, rh, last ? W : next};
}

static int key_code(const key_def& k, bool shifted) { return shifted ? k.shift_code : k.code; }

// [SECTION] Placement

static const char* const kbd_name  = "KBD";
static const char* const bg_name   = "KBD BG";
static const char* const text_name = "kbd text";
static const char* const grid_name = "kbd";

static keyboard_data* grid_data(wm_window* win) {
    return win && !is_window_removed(win) && win->handler == keyboard_handler ? (keyboard_data*)win->data : nullptr;
}

// A key unit holds a glyph twice as big: two glyphs across, two glyph heights down.
static bool fits_big_text(int xsize, int grid_ysize, int font, window_manager* wm) {
    const char sample[] = "\x10\x10";
    return xsize / ROW_UNITS >= font_string_width(sample, font, wm) &&
           grid_ysize / KEY_ROWS >= 2 * font_char_height(font, wm);
}

// The keyboard, 12 x 6 keys of 1.5 scrollbar sizes at most, centred on the screen; the copy
// takes its top sixth and the grid the rest.
static void place_keyboard(wm_window* kbd, window_manager* wm) {
    int d = (int)((float)wm->control_size * 1.5f);
    int w = std::min(12 * d, wm->screen_xsize), h = std::min(6 * d, wm->screen_ysize);
    kbd->x = wm_clamp16((wm->screen_xsize - w) / 2);
    kbd->y = wm_clamp16((wm->screen_ysize - h) / 2);
    kbd->xsize = wm_clamp16(w);
    kbd->ysize = wm_clamp16(h);
    wm_window*     grid = find_window_by_handler(kbd, keyboard_handler);
    keyboard_data* kd = grid_data(grid);
    if (!kd) return;
    grid->x = 0;
    grid->y = wm_clamp16(h / 6);
    grid->xsize = kbd->xsize;
    grid->ysize = wm_clamp16(h - h / 6);
    kd->text_scale = fits_big_text(w, grid->ysize, grid->font, wm) ? BIG_TEXT_SCALE : 256;
    if (!is_same_window(kd->text, kd->text_id)) return;
    wm_window* text = kd->text;
    text->x = 1;
    text->y = 1;
    text->xsize = wm_clamp16(std::max(1, w - 2));
    text->ysize = wm_clamp16(std::max(1, h / 6 - 1));
    text_set_zoom(text, kd->text_scale);
}

// [SECTION] Background

static int bg_draw(wm_window* bg, window_manager* wm) {
    wm_window* kbd = wm->virt_kbd_win;
    wbd_lock(bg);
    draw_frect(0, 0, bg->xsize, bg->ysize, bg->color, wm);
    if (kbd && kbd->name && strcmp(kbd->name, kbd_name) != 0) {
        wm->draw_color = wm->color2;
        draw_string(kbd->name, kbd->x, kbd->y - string_height(kbd->name, wm) - wm->ui_space, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

static void bg_fit(wm_window* bg, window_manager* wm) {
    wm_window* p = bg->parent;
    bg->x = bg->y = 0;
    bg->xsize = wm_clamp16(p ? p->xsize : wm->screen_xsize);
    bg->ysize = wm_clamp16(p ? p->ysize : wm->screen_ysize);
    if (wm->virt_kbd_win) place_keyboard(wm->virt_kbd_win, wm);
}

int virt_kbd_bg_handler(wm_event* event, window_manager* wm) {
    switch (event->type) {
    case WM_EVT_BEFORE_SHOW:   bg_fit(event->window, wm); return 1;
    case WM_EVT_SCREEN_RESIZE: bg_fit(event->window, wm); return 0;  // the other windows resize too
    case WM_EVT_DRAW:          return bg_draw(event->window, wm);
    case WM_EVT_MOUSE_UP:      virt_kbd_close(wm); return 1;
    case WM_EVT_AFTER_CREATE:
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}

// [SECTION] Key grid

static int keyboard_draw(keyboard_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        W = win->xsize, H = win->ysize;
    uint32_t   cancel = widget_mix(wm->color2, wm->red, 128), ok = widget_mix(wm->color2, wm->green, 128);
    wbd_lock(win);
    draw_frect(0, 0, W, H, win->color, wm);
    wm->text_scale = d->text_scale;
    for (int r = 0; r < KEY_ROWS; r++)
        for (int i = 0; i < key_rows[r].count; i++) {
            key_rect k = key_rect_of(r, i, W, H);
            int      code = key_code(key_rows[r].keys[i], d->shifted);
            bool     lit = code == d->key || (code == VKBD_KEY_SHIFT && d->shifted);
            uint32_t c = code == VKBD_KEY_CANCEL ? cancel : (code == VKBD_KEY_OK ? ok : wm->color2);
            int      top = lit ? 255 : (is_special(code) ? 150 : 100);
            int      bottom = lit ? 150 : (is_special(code) ? 100 : 64);
            draw_vgradient(k.x, k.y, k.xsize, k.ysize, c, top, bottom, wm);
            char        buf[4];
            const char* label = key_label(code, buf);
            wm->draw_color = wm->color3;
            draw_string(label, k.x + (k.xsize - string_width(label, wm)) / 2, k.y + (k.ysize - char_height(wm)) / 2, wm);
            wm->draw_opacity = EDGE_OPACITY;
            draw_line(k.x, k.y, k.x, k.y + k.ysize - 1, wm->color3, wm);
            draw_line(k.x + k.xsize - 1, k.y, k.x + k.xsize - 1, k.y + k.ysize - 1, wm->color3, wm);
            draw_line(k.x, k.y + k.ysize - 1, k.x + k.xsize - 1, k.y + k.ysize - 1, wm->color3, wm);
            wm->draw_opacity = 255;
        }
    wm->text_scale = 256;
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The key under the finger becomes d->key; the copy previews a new one big.
static void track_pointer(keyboard_data* d, int x, int y, window_manager* wm) {
    int old = d->key;
    d->pointer_x = x;
    d->pointer_y = y;
    d->key = 0;
    for (int r = 0; r < KEY_ROWS && !d->key; r++)
        for (int i = 0; i < key_rows[r].count; i++) {
            key_rect k = key_rect_of(r, i, d->win->xsize, d->win->ysize);
            if (y < k.y || y >= k.y + k.ysize || x < k.x || x >= k.share_end) continue;
            d->key = key_code(key_rows[r].keys[i], d->shifted);
            d->key_x = k.x;
            d->key_y = k.y;
            break;
        }
    if (d->key != old && is_same_window(d->text, d->text_id)) {
        int shown = d->key >= 33 && d->key <= 126 ? d->key : 0;
        send_event(d->text, WM_EVT_SHOW_CHAR, 0, 0, 0, shown, 0, 1024, wm);
    }
}

// The copy takes the focus and gets the key pressed and released.
static void type_key(keyboard_data* d, int key, int flags, window_manager* wm) {
    wm_window* text = d->text;
    uint16_t   id = d->text_id;
    if (!is_same_window(text, id)) return;
    set_focus_window(text, wm);
    if (!is_same_window(text, id)) return;
    send_event(text, WM_EVT_KEY_DOWN, flags, 0, 0, key, 0, 1024, wm);
    send_event(text, WM_EVT_KEY_UP, flags, 0, 0, key, 0, 1024, wm);
}

// "...": Copy all or Paste, as Ctrl+C or Ctrl+V to the copy. The menu runs its own loop,
// which may remove the grid: false when it is gone.
static bool edit_menu(keyboard_data* d, window_manager* wm) {
    wm_window*  win = d->win;
    uint16_t    id = win->id;
    const char* copy = wm_get_string(25);
    const char* paste = wm_get_string(26);
    size_t      size = strlen(copy) + strlen(paste) + 2;
    char*       items = (char*)kmem_new(size, "keyboard_handler");
    if (!items) return true;
    snprintf(items, size, "%s\n%s", copy, paste);
    int choice = popup_menu(wm_get_string(16), items, win->screen_x + d->key_x, win->screen_y + d->key_y,
                            wm->menu_color, wm);
    kmem_free(items);
    if (!is_same_window(win, id)) return false;
    if (choice == 0 || choice == 1) type_key(d, choice == 0 ? 'c' : 'v', WM_EVT_FLAG_CTRL, wm);
    return is_same_window(win, id);
}

static int keyboard_release(keyboard_data* d, window_manager* wm) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    int        code = d->key;
    switch (code) {
    case VKBD_KEY_CANCEL:
    case VKBD_KEY_OK:
        d->result = code;
        hide_window(win->parent);  // "KBD": its run ends
        break;
    case VKBD_KEY_SHIFT: d->shifted ^= 1; break;
    case VKBD_KEY_MENU:
        if (!edit_menu(d, wm)) return 1;
        break;
    default: {
        bool capital = code >= 'A' && code <= 'Z' && d->shifted;
        type_key(d, code, capital ? WM_EVT_FLAG_SHIFT : 0, wm);
        if (!is_same_window(win, id)) return 1;
        break;
    }
    }
    d->pointer_x = d->pointer_y = -1;
    d->key = 0;
    draw_window(win, wm);
    return 1;
}

static int keyboard_pointer(wm_event* event, keyboard_data* d, window_manager* wm) {
    bool left = event->type == WM_EVT_MOUSE_MOVE ? (event->key & MOUSE_BUTTON_LEFT) != 0 : event->key == MOUSE_BUTTON_LEFT;
    if (!left) return 1;
    if (event->type == WM_EVT_MOUSE_UP) return keyboard_release(d, wm);
    track_pointer(d, event->x - d->win->screen_x, event->y - d->win->screen_y, wm);
    draw_window(d->win, wm);
    return 1;
}

static int keyboard_create(wm_window* win, keyboard_data* d) {
    d->win = win;
    d->text_scale = 256;
    d->pointer_x = d->pointer_y = -1;
    return 1;
}

int keyboard_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(keyboard_data);
    keyboard_data* d = (keyboard_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return keyboard_create(event->window, d);
    case WM_EVT_BEFORE_CLOSE:
        // The keyboard removed by others (its opener's run removes it after clearing this).
        if (wm->virt_kbd_win && wm->virt_kbd_win == d->win->parent) wm->virt_kbd_win = nullptr;
        return 1;
    case WM_EVT_DRAW:         return keyboard_draw(d, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_MOUSE_UP:     return keyboard_pointer(event, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

// Enter or Escape in the copy (changes and Tab are the copy's own business).
int virt_kbd_text_action(void* user_data, wm_window* text, window_manager*) {
    int            action = text_get_last_action(text);
    keyboard_data* d = grid_data((wm_window*)user_data);
    if (!d || (action != TEXT_ACTION_ENTER && action != TEXT_ACTION_ESCAPE)) return 0;
    d->result = action == TEXT_ACTION_ESCAPE ? VKBD_KEY_CANCEL : VKBD_KEY_OK;
    hide_window(d->win->parent);
    return 0;
}

// [SECTION] Open and close

// The windows of one run, with the ids that tell them from records reused meanwhile.
struct kbd_run {
    wm_window* field;
    uint16_t   field_id;
    wm_window* parent;
    uint16_t   parent_id;
    wm_window* bg = nullptr;
    uint16_t   bg_id = 0;
    wm_window* kbd = nullptr;
    uint16_t   kbd_id = 0;
    wm_window* text = nullptr;
    uint16_t   text_id = 0;
    wm_window* grid = nullptr;
    uint16_t   grid_id = 0;
};

static bool shown(wm_window* win, uint16_t id) { return is_same_window(win, id) && win->visible; }

// Background, keyboard, copy of the field and grid; false (with nothing left) without memory.
static bool make_windows(kbd_run* k, const char* title, window_manager* wm) {
    wm_window* root = wm->root;
    k->bg = new_window(bg_name, 0, 0, root->xsize, root->ysize, wm->color1, root, virt_kbd_bg_handler, wm);
    if (!k->bg) return false;
    k->bg_id = k->bg->id;
    k->bg->flags |= WIN_FLAG_CAPTURE_MOUSE;
    k->kbd = new_window(title ? title : kbd_name, 0, 0, 1, 1, widget_mix(wm->color1, wm->color3, KBD_COLOR_MIX), root,
                        null_handler, wm);
    if (k->kbd) {
        k->kbd_id = k->kbd->id;
        k->kbd->flags |= WIN_FLAG_CAPTURE_MOUSE;
        wm->virt_kbd_win = k->kbd;
        place_keyboard(k->kbd, wm);  // sizes for the children: the copy sizes its buttons at birth
        int w = k->kbd->xsize, h = k->kbd->ysize;
        k->text = new_window(text_name, 1, 1, std::max(1, w - 2), std::max(1, h / 6 - 1), wm->text_background, k->kbd,
                             text_handler, wm);
        k->grid = k->text ? new_window(grid_name, 0, h / 6, w, h - h / 6, wm->dialog_color, k->kbd, keyboard_handler, wm)
                          : nullptr;
    }
    if (!k->grid) {
        klog_printf("virt_kbd_open(): no memory for the keyboard\n");
        wm->virt_kbd_win = nullptr;
        remove_window(k->kbd, wm);
        remove_window(k->bg, wm);
        return false;
    }
    k->text_id = k->text->id;
    k->grid_id = k->grid->id;
    k->grid->flags |= WIN_FLAG_CAPTURE_MOUSE;
    keyboard_data* kd = grid_data(k->grid);
    kd->text = k->text;
    kd->text_id = k->text_id;
    set_action_handler(k->text, virt_kbd_text_action, k->grid, wm);
    return true;
}

// The copy starts as the field: its flags (the keyboard's own added), text and cursor.
static void copy_field(kbd_run* k, window_manager* wm) {
    text_set_flags(k->text, text_get_flags(k->field) | TEXT_FLAG_ESCAPE_ACTION | TEXT_FLAG_NO_VKBD);
    const char* t = text_get_text(k->field, wm);
    if (!t) return;
    text_set_text(k->text, t, wm);
    text_set_cursor_pos(k->text, text_get_cursor_pos(k->field));
}

static void run_modal(kbd_run* k, window_manager* wm) {
    wm_event event = {};
    wm->modal_depth++;
    while (shown(k->kbd, k->kbd_id) && shown(k->grid, k->grid_id) && shown(k->field, k->field_id)) {
        event_loop_step(&event, wm);
        if (wm_check_exit(wm)) break;
    }
    wm->modal_depth--;
}

void virt_kbd_open(wm_window* field, const char* title, window_manager* wm) {
    if (!wm || wm->virt_kbd_win || !wm->root || !field || is_window_removed(field)) return;
    kbd_run k = {field, field->id, field->parent, field->parent ? field->parent->id : (uint16_t)0};
    if (!make_windows(&k, title, wm)) return;
    copy_field(&k, wm);
    show_window(k.bg);
    show_window(k.kbd);
    set_focus_window(k.text, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);

    run_modal(&k, wm);

    keyboard_data* kd = grid_data(is_same_window(k.grid, k.grid_id) ? k.grid : nullptr);
    if (kd && kd->result == VKBD_KEY_OK && is_same_window(k.field, k.field_id) && is_same_window(k.text, k.text_id)) {
        text_set_text(k.field, text_get_text(k.text, wm), wm);
        text_call_action_handler(k.field);  // may remove any window, the keyboard's too
    }
    if (wm->virt_kbd_win == k.kbd) wm->virt_kbd_win = nullptr;
    if (is_same_window(k.kbd, k.kbd_id)) remove_window(k.kbd, wm);
    if (is_same_window(k.bg, k.bg_id)) remove_window(k.bg, wm);
    if (is_same_window(k.field, k.field_id) && is_same_window(k.parent, k.parent_id)) set_focus_window(k.parent, wm);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

void virt_kbd_close(window_manager* wm) {
    if (wm && wm->virt_kbd_win) hide_window(wm->virt_kbd_win);
}
