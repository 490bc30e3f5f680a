// widgets/text.cpp: the one-line text field: UTF-32 text with a block cursor and horizontal
// scrolling, numeric entry with "-" and "+", the clear button, the desktop clipboard, Tab
// between sibling fields, and the on-screen keyboard on a tap (virt_kbd.h). Buttons:
// button.cpp.
//
// Enter, Escape, Tab, the field's own buttons and a change run the action handler, which
// may remove the field (wm_window.cpp frees its data at once and reuses the record): the
// action is always the last thing a key does, and the focus move that follows Tab checks
// the chosen field with is_same_window first.
#include "widgets/text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/desktop.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "base/text_convert.h"
#include "widgets/button.h"
#include "widgets/virt_kbd.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int TEXT_START_CHARS = 32;     // capacity of a new field's block
constexpr int TEXT_SPARE_CHARS = 16;     // kept free behind an insertion when the block grows
constexpr int TEXT_MAX_CHARS   = 65536;  // longest text a field holds; more is cut, with a log line
constexpr int PASTE_MAX_BYTES  = TEXT_MAX_CHARS * 4;  // the most UTF-8 that many characters take
constexpr int AUTOSCROLL_TICKS = KTIME_TICKS_PER_SECOND / 20;  // 50 ms between pointer scrolls
constexpr int CURSOR_GLYPH     = 0x10;   // its width is the cursor width
constexpr int CURSOR_MIX       = 128;    // cursor block: half text colour, half field colour
constexpr int BIG_CHAR_SHADE   = 160;    // opacity of the cover under a big character

// Copied text goes to the desktop clipboard through a file of this name plus the process id:
// "3:/" is the machine's shared /tmp, so each process writes a file of its own.
static const char* const CLIPBOARD_FILE = "3:/text_clipboard";

static const char* const clear_name = "x";
static const char* const minus_name = "-";
static const char* const plus_name  = "+";

// A US keyboard's characters with Shift held, beside the keys that give them.
static constexpr char shift_keys[]  = "',-./0123456789;=[\\]`";
static constexpr char shift_chars[] = "\"<_>?)!@#$%^&*(:+{|}~";
static_assert(sizeof(shift_keys) == sizeof(shift_chars));

static text_data* data_of(wm_window* win) {
    return win && win->handler == text_handler ? (text_data*)win->data : nullptr;
}

static int length_of(const text_data* d) { return (int)kmem_strlen_utf32(d->text); }
static int capacity_of(const text_data* d) { return (int)(kmem_get_size(d->text) / sizeof(uint32_t)); }
static bool is_writable(const text_data* d) { return !(d->state & TEXT_STATE_READONLY); }
static bool is_active(const text_data* d) { return (d->state & TEXT_STATE_ACTIVE) != 0; }

// Advance of character c at the field's zoom, as draw_char gives it with text_scale = zoom.
static int cell_width(uint32_t c, const text_data* d, window_manager* wm) {
    return (int)((int64_t)font_char_width(c, d->win->font, wm) * d->zoom / 256);
}

static uint32_t shifted(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    const char* p = strchr(shift_keys, (int)c);
    return p ? (uint32_t)(uint8_t)shift_chars[p - shift_keys] : c;
}

// [SECTION] The text block

// Room for n more characters behind length len; a growing block keeps TEXT_SPARE_CHARS
// free behind them (typing grows it by 16 when fewer than 16 are free). False when it
// cannot grow: the text stays as it was.
static bool make_room(text_data* d, int len, int n) {
    int cap = capacity_of(d);
    if (cap - len - 1 >= n + TEXT_SPARE_CHARS - 1) return true;
    int64_t want = std::max<int64_t>((int64_t)cap + TEXT_SPARE_CHARS, (int64_t)len + n + TEXT_SPARE_CHARS);
    uint32_t* t = (uint32_t*)kmem_resize2(d->text, (uint64_t)want * sizeof(uint32_t));
    if (!t) return false;
    d->text = t;
    return true;
}

// The UTF-8 text as a new UTF-32 block of at most room characters (bad UTF-8 bytes are
// skipped; a longer text is cut, with a log line); *n gets the count. Null without memory.
static uint32_t* decode(const char* utf8, int room, int* n) {
    size_t bytes = strlen(utf8);
    // One character more than the room shows whether the text had to be cut.
    uint64_t cap = std::min<uint64_t>(bytes, (uint64_t)room + 1) + 1;
    uint32_t* chars = (uint32_t*)kmem_new(cap * sizeof(uint32_t), "text_handler");
    if (!chars) return nullptr;
    utf8_to_utf32(chars, (int)cap, utf8);
    *n = (int)kmem_strlen_utf32(chars);
    if (*n > room) {
        klog_printf("text_handler: text cut to %d characters\n", TEXT_MAX_CHARS);
        *n = room;
        chars[room] = 0;
    }
    return chars;
}

// Inserts UTF-8 text at character position pos (0..length); the cursor goes behind it.
// Returns the characters inserted, 0 when none could be.
static int insert_utf8(text_data* d, const char* utf8, int pos) {
    int len = length_of(d);
    if (!utf8 || !utf8[0] || pos < 0 || pos > len) return 0;
    int n = 0;
    uint32_t* chars = decode(utf8, TEXT_MAX_CHARS - len, &n);
    if (!chars) return 0;
    if (n > 0 && make_room(d, len, n)) {
        memmove(d->text + pos + n, d->text + pos, (size_t)(len - pos + 1) * sizeof(uint32_t));
        memcpy(d->text + pos, chars, (size_t)n * sizeof(uint32_t));
        d->cursor = pos + n;
        d->state |= TEXT_STATE_CHANGED | TEXT_STATE_MOVED;
    } else {
        n = 0;
    }
    kmem_free(chars);
    return n;
}

// Replaces the whole text; false when no memory was left (the text stays).
static bool replace_utf8(text_data* d, const char* utf8) {
    int n = 0;
    uint32_t* chars = decode(utf8 ? utf8 : "", TEXT_MAX_CHARS, &n);
    if (!chars) return false;
    bool ok = capacity_of(d) > n || make_room(d, 0, n);
    if (ok) {
        memcpy(d->text, chars, (size_t)(n + 1) * sizeof(uint32_t));
        if (d->cursor > n) d->cursor = n;
        d->state |= TEXT_STATE_CHANGED;
    }
    kmem_free(chars);
    return ok;
}

static void remove_char(text_data* d, int pos) {
    int len = length_of(d);
    if (pos < 0 || pos >= len) return;
    memmove(d->text + pos, d->text + pos + 1, (size_t)(len - pos) * sizeof(uint32_t));
}

// [SECTION] Drawing

// Step 1 of a draw: the clear button of a writable text field shows while there is text to
// clear in an active field and hides with the text; the regions follow before the lock.
static void update_clear_button(text_data* d, window_manager* wm) {
    if (!d->clear_button || !is_writable(d)) return;
    int len = length_of(d);
    if (len > 0 && is_active(d)) {
        if (clear_window_hidden(d->clear_button)) recalc_regions(wm);
        d->reserved_xsize = wm->control_size;
    } else if (len == 0) {
        if (set_window_hidden(d->clear_button)) recalc_regions(wm);
        d->reserved_xsize = 0;
    }
}

static void measure(text_data* d, window_manager* wm) {
    int64_t w = 0;
    for (const uint32_t* p = d->text; p && *p; p++) w += cell_width(*p, d, wm);
    d->text_xsize = wm_clamp32(w);
    d->cursor_xsize = cell_width(CURSOR_GLYPH, d, wm);
    d->state &= ~TEXT_STATE_CHANGED;
}

struct cursor_cell {
    int x;  // left edge in the window, scroll offset included
    int w;
};

// One pass over the text from x = start + offset: background, cursor block, characters (the
// terminating cell drawn as a space); the cursor's cell.
static cursor_cell draw_pass(text_data* d, int start, window_manager* wm) {
    wm_window* win = d->win;
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color3;
    int y = (win->ysize - char_height(wm)) / 2;
    int x = start + d->offset;
    int len = length_of(d);
    cursor_cell cell = {x, 0};
    if (len == 0 && !is_active(d)) {
        draw_string("...", x, y, wm);
        return cell;
    }
    uint32_t block = widget_mix(wm->color3, win->color, CURSOR_MIX);
    for (int i = 0; i <= len; i++) {
        uint32_t c = i < len ? d->text[i] : ' ';
        int w = cell_width(c, d, wm);
        if (i == d->cursor) {
            cell = {x, w};
            if (is_active(d)) draw_frect(x, 0, w, win->ysize, block, wm);
        }
        if (x + w > 0 && x < win->xsize) draw_char(c, x, y, wm);
        x += w;
        if (x >= win->xsize && i >= d->cursor) break;  // nothing further shows
    }
    return cell;
}

// A character sent by the on-screen keyboard, as big as the field allows, over a shade.
static void draw_big_char(text_data* d, window_manager* wm) {
    wm_window* win = d->win;
    wm->draw_opacity = BIG_CHAR_SHADE;
    draw_frect(0, 0, win->xsize, win->ysize, wm->color0, wm);
    wm->draw_opacity = 255;
    int factor = std::max(1, win->ysize / std::max(1, char_height(wm)));
    wm->text_scale = d->zoom * factor;
    wm->draw_color = wm->color3;
    uint32_t c = d->show_char;
    draw_char(c, (win->xsize - char_width(c, wm)) / 2, (win->ysize - char_height(wm)) / 2, wm);
    d->show_char = 0;
}

static int text_draw(text_data* d, window_manager* wm) {
    wm_window* win = d->win;
    update_clear_button(d, wm);
    wbd_lock(win);
    wm->text_scale = d->zoom;
    if (d->state & TEXT_STATE_CHANGED) measure(d, wm);
    int visible = win->xsize - d->reserved_xsize - d->cursor_xsize;
    if (d->text_xsize < visible) d->offset = 0;
    // A read-only field keeps the end of a long text in view.
    int start = !is_writable(d) && d->text_xsize >= win->xsize - 1 ? win->xsize - 1 - d->text_xsize : 0;
    cursor_cell cell = draw_pass(d, start, wm);
    if (d->state & TEXT_STATE_MOVED) {
        d->state &= ~TEXT_STATE_MOVED;
        int shift = cell.x < 0 ? -cell.x : std::min(0, visible - (cell.x + cell.w));
        if (shift) {
            d->offset += shift;
            draw_pass(d, start, wm);
        }
    }
    if (d->show_char) draw_big_char(d, wm);
    wm->text_scale = 256;
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Focus and actions

static void run_action(text_data* d, int action, window_manager* wm) {
    wm_window* win = d->win;
    d->last_action = action;
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

// The focus goes back to the window remembered at the press, while it still exists; false
// when the field itself is gone afterwards.
static bool give_focus_back(text_data* d, wm_window* win, uint16_t id, window_manager* wm) {
    wm_window* prev = is_same_window(d->prev_focus, d->prev_focus_id) && d->prev_focus != win ? d->prev_focus : nullptr;
    if (wm->focus_window == win) set_focus_window(prev, wm);
    return is_same_window(win, id);
}

// Marks an insertion or removal; with TEXT_FLAG_CHANGE_ACTION the action runs, last.
static int after_edit(text_data* d, window_manager* wm) {
    d->state |= TEXT_STATE_EDITED | TEXT_STATE_CHANGED | TEXT_STATE_MOVED;
    draw_window(d->win, wm);
    if (d->flags & TEXT_FLAG_CHANGE_ACTION) run_action(d, TEXT_ACTION_CHANGED, wm);
    return 1;
}

// Enter and Escape: editing ends, the focus goes back; Enter always runs the action.
static int text_leave(text_data* d, int key, window_manager* wm) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    d->state &= ~(TEXT_STATE_ACTIVE | TEXT_STATE_EDITED);
    if (!give_focus_back(d, win, id, wm)) return 1;
    draw_window(win, wm);
    if (key == KEY_ENTER)
        run_action(d, TEXT_ACTION_ENTER, wm);
    else if (d->flags & TEXT_FLAG_ESCAPE_ACTION)
        run_action(d, TEXT_ACTION_ESCAPE, wm);
    return 1;
}

// The writable sibling field next in reading order (rows by y, then x), or the one before
// it with back; null when there is none.
static wm_window* next_field(wm_window* win, bool back) {
    wm_window* parent = win->parent;
    wm_window* best = nullptr;
    for (int i = 0; parent && i < parent->children_count; i++) {
        wm_window* c = parent->children[i];
        text_data* cd = data_of(c);
        if (c == win || !cd || !is_writable(cd) || !c->visible) continue;
        // Signed distance in reading order from win to c: rows first, then columns.
        int64_t dy = c->y - win->y, dx = c->x - win->x;
        bool after = dy > 0 || (dy == 0 && dx > 0);
        bool before = dy < 0 || (dy == 0 && dx < 0);
        if (back ? !before : !after) continue;
        if (!best) {
            best = c;
            continue;
        }
        int64_t by = c->y - best->y, bx = c->x - best->x;
        bool closer = back ? (by > 0 || (by == 0 && bx > 0)) : (by < 0 || (by == 0 && bx < 0));
        if (closer) best = c;
    }
    return best;
}

// Tab: editing ends here, the action reports TEXT_ACTION_TAB, then the chosen field takes the
// focus and will give it back where this one would have.
static int text_tab(text_data* d, bool back, window_manager* wm) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    wm_window* next = next_field(win, back);
    if (!next) return 1;
    uint16_t   next_id = next->id;
    wm_window* back_to = d->prev_focus;
    uint16_t   back_id = d->prev_focus_id;
    d->state &= ~(TEXT_STATE_ACTIVE | TEXT_STATE_EDITED);
    if (!give_focus_back(d, win, id, wm)) return 1;
    draw_window(win, wm);
    run_action(d, TEXT_ACTION_TAB, wm);
    if (!is_same_window(next, next_id)) return 1;  // the action removed it
    set_focus_window(next, wm);
    text_data* nd = is_same_window(next, next_id) ? data_of(next) : nullptr;
    if (nd) {
        nd->prev_focus = back_to;
        nd->prev_focus_id = back_id;
    }
    return 1;
}

// [SECTION] Clipboard

static void copy_text(text_data* d, window_manager* wm) {
    const char* utf8 = text_get_text(d->win, wm);
    char path[64];
    snprintf(path, sizeof(path), "%s_%d", CLIPBOARD_FILE, (int)getpid());
    kfs_remove_file(path);  // left by an earlier process of the same id
    kfs_fd f = kfs_open(path, "wbx");
    if (!f) {
        klog_printf("text_handler: can't create %s\n", path);
        return;
    }
    size_t len = strlen(utf8);
    bool written = kfs_write(utf8, 1, len, f) == len;
    kfs_close(f);
    if (!written)
        klog_printf("text_handler: can't write %s\n", path);
    else if (len > 0)
        kclipboard_copy(wm, path);
    kfs_remove_file(path);
}

// The whole clipboard file as a zero-terminated block, at most PASTE_MAX_BYTES (a longer
// one is cut, with a log line); null when it is empty or unreadable.
static char* read_clipboard(const char* path) {
    uint64_t size = kfs_get_file_size(path);
    if (size == 0) return nullptr;
    if (size > (uint64_t)PASTE_MAX_BYTES) {
        klog_printf("text_handler: clipboard text cut to %d bytes\n", PASTE_MAX_BYTES);
        size = PASTE_MAX_BYTES;
    }
    char* text = (char*)kmem_new(size + 1, "text_handler");
    kfs_fd f = text ? kfs_open(path, "rb") : 0;
    if (!f) {
        kmem_free(text);
        return nullptr;
    }
    uint64_t got = kfs_read(text, 1, size, f);
    kfs_close(f);
    text[got] = 0;  // a zero byte inside ends the text there
    return text;
}

static int paste_text(text_data* d, window_manager* wm) {
    char* path = kclipboard_paste(wm);
    char* text = path ? read_clipboard(path) : nullptr;
    kmem_free(path);
    int n = text ? insert_utf8(d, text, d->cursor) : 0;
    kmem_free(text);
    return n > 0 ? after_edit(d, wm) : 1;
}

// [SECTION] Keys

static int move_cursor(text_data* d, int pos, window_manager* wm) {
    d->cursor = std::clamp(pos, 0, length_of(d));
    d->state |= TEXT_STATE_MOVED;
    draw_window(d->win, wm);
    return 1;
}

static int type_char(text_data* d, uint32_t c, window_manager* wm) {
    int len = length_of(d);
    if (len >= TEXT_MAX_CHARS || !make_room(d, len, 1)) return 1;
    memmove(d->text + d->cursor + 1, d->text + d->cursor, (size_t)(len - d->cursor + 1) * sizeof(uint32_t));
    d->text[d->cursor++] = c;
    return after_edit(d, wm);
}

static int text_key(wm_event* e, text_data* d, window_manager* wm) {
    if (!is_writable(d) || !is_active(d)) return 0;
    int key = e->key;
    if (e->flags & WM_EVT_FLAG_CTRL) {
        if (key == 'c') {
            copy_text(d, wm);
            return 1;
        }
        return key == 'v' ? paste_text(d, wm) : 0;
    }
    switch (key) {
    case KEY_TAB:       return text_tab(d, (e->flags & WM_EVT_FLAG_SHIFT) != 0, wm);
    case KEY_ENTER:
    case KEY_ESCAPE:    return text_leave(d, key, wm);
    case KEY_BACKSPACE:
        if (d->cursor > 0) remove_char(d, --d->cursor);
        return after_edit(d, wm);
    case KEY_DELETE:
        remove_char(d, d->cursor);
        return after_edit(d, wm);
    case KEY_LEFT:      return move_cursor(d, d->cursor - 1, wm);
    case KEY_RIGHT:     return move_cursor(d, d->cursor + 1, wm);
    case KEY_HOME:      return move_cursor(d, 0, wm);
    case KEY_END:       return move_cursor(d, length_of(d), wm);
    default:
        if (key < 32 || key > 126) return 0;
        return type_char(d, (e->flags & WM_EVT_FLAG_SHIFT) ? shifted((uint32_t)key) : (uint32_t)key, wm);
    }
}

// [SECTION] Pointer

// The cell under window x becomes the cursor: cells start at the scroll offset and the
// terminating one spans a whole field width; a point right of everything leaves it.
static void cursor_at(text_data* d, int px, window_manager* wm) {
    int len = length_of(d);
    int64_t x = d->offset;
    for (int i = 0; i <= len; i++) {
        int w = i < len ? cell_width(d->text[i], d, wm) : d->win->xsize;
        if (px >= x && px < x + w) {
            d->cursor = i;
            return;
        }
        x += w;
    }
}

// A point beyond the visible width scrolls the text by one cursor width, at most every 50 ms.
static void autoscroll(text_data* d, int px) {
    int visible = d->win->xsize - d->reserved_xsize - d->cursor_xsize;
    uint32_t now = ktime_get_ticks();
    if ((px <= visible && px >= d->cursor_xsize) || ktime_diff(now, d->last_scroll) < AUTOSCROLL_TICKS) return;
    d->offset += px > visible ? -d->cursor_xsize : d->cursor_xsize;
    d->offset = std::min(0, std::max(d->offset, visible - d->text_xsize));
    d->last_scroll = now;
}

static int text_pointer(wm_event* e, text_data* d, window_manager* wm) {
    wm_window* win = d->win;
    bool left = e->type == WM_EVT_MOUSE_MOVE ? (e->key & MOUSE_BUTTON_LEFT) != 0 : e->key == MOUSE_BUTTON_LEFT;
    if (!is_writable(d) || !left) return 1;
    if (e->type == WM_EVT_MOUSE_UP) {
        if (is_active(d) && !(d->flags & TEXT_FLAG_NO_VKBD) && wm->show_virt_kbd) virt_kbd_open(win, nullptr, wm);
        return 1;
    }
    if (e->type == WM_EVT_MOUSE_DOWN) d->last_scroll = ktime_get_ticks() - AUTOSCROLL_TICKS;  // the first scroll at once
    d->state |= TEXT_STATE_ACTIVE;
    // The field's own buttons hand the focus back to it; they are never the window to return to.
    wm_window* prev = wm->prev_focus_window;
    if (!prev || prev->parent != win) {
        d->prev_focus = prev;
        d->prev_focus_id = wm->prev_focus_window_id;
    }
    int px = e->x - win->screen_x;
    cursor_at(d, px, wm);
    autoscroll(d, px);
    draw_window(win, wm);
    return 1;
}

// [SECTION] Create and close

static wm_window* new_field_button(const char* name, wm_window* field, int right, int b, int flags,
                                   wm_action_handler action, window_manager* wm) {
    wm->opt_button_flags = flags;
    wm_window* btn = new_window(name, field->xsize - right - b, 0, b, field->ysize, field->color, field,
                                button_handler, wm);
    if (!btn) return nullptr;
    set_window_controller(btn, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, right + b, WCTL_END);
    set_window_controller(btn, 1, wm, 0, WCTL_END);
    set_window_controller(btn, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, right, WCTL_END);
    set_window_controller(btn, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    set_action_handler(btn, action, field, wm);
    return btn;
}

static int text_create(wm_window* win, text_data* d, window_manager* wm) {
    d->win = win;
    if (wm->opt_misc_flags & MISC_OPT_TEXT_READONLY) d->state |= TEXT_STATE_READONLY;
    if (wm->opt_text_flags & TEXT_OPT_ZERO_EMPTY) d->state |= TEXT_STATE_ZERO_EMPTY;
    d->mode = wm->opt_text_mode;
    d->min = wm->opt_text_min;
    d->max = wm->opt_text_max;
    wm->opt_misc_flags &= (uint8_t)~MISC_OPT_TEXT_READONLY;
    wm->opt_text_flags &= (uint8_t)~TEXT_OPT_ZERO_EMPTY;
    wm->opt_text_mode = wm->opt_text_min = wm->opt_text_max = 0;
    d->zoom = 256;
    d->step = 1;
    d->state |= TEXT_STATE_CHANGED;
    d->text = (uint32_t*)kmem_new(TEXT_START_CHARS * sizeof(uint32_t), "text_handler");
    if (d->text) kmem_zero(d->text);
    int b = std::min(win->ysize * 235 / 256, wm->control_size);
    if (d->mode == TEXT_MODE_TEXT) {
        d->clear_button = new_field_button(clear_name, win, 0, b, BUTTON_FLAG_NO_FRAME, text_clear_handler, wm);
        set_window_hidden(d->clear_button);
    } else {
        int flags = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT;
        new_field_button(minus_name, win, b, b, flags, text_minus_handler, wm);
        new_field_button(plus_name, win, 0, b, flags, text_plus_handler, wm);
        d->reserved_xsize = 2 * wm->control_size;
    }
    return 1;
}

static int text_close(text_data* d, window_manager* wm) {
    if (wm->virt_kbd_win) virt_kbd_close(wm);
    kmem_free(d->text);
    kmem_free(d->utf8);
    d->text = nullptr;
    d->utf8 = nullptr;
    return 1;
}

// Focus events of the parent reach its children when it takes none: only the field's own count.
static int text_focus(text_data* d, window_manager* wm) {
    if (wm->focus_window != d->win) return 0;
    if (is_writable(d)) {
        d->state |= TEXT_STATE_ACTIVE;
        draw_window(d->win, wm);
    }
    return 1;
}

static int text_unfocus(text_data* d, window_manager* wm) {
    if (wm->focus_window != d->win) return 0;
    if (!is_writable(d)) return 1;
    if (!is_active(d)) return 0;
    d->state &= ~(TEXT_STATE_ACTIVE | TEXT_STATE_EDITED);
    draw_window(d->win, wm);
    return 1;
}

int text_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(text_data);
    text_data* d = (text_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return text_create(event->window, d, wm);
    case WM_EVT_BEFORE_CLOSE: return text_close(d, wm);
    case WM_EVT_DRAW:         return text_draw(d, wm);
    case WM_EVT_FOCUS:        return text_focus(d, wm);
    case WM_EVT_UNFOCUS:      return text_unfocus(d, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_MOUSE_UP:     return text_pointer(event, d, wm);
    case WM_EVT_KEY_DOWN:     return text_key(event, d, wm);
    case WM_EVT_SHOW_CHAR:
        d->show_char = event->key;
        draw_window(d->win, wm);
        return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}

// [SECTION] The field's buttons (user data: the field's window)

int text_clear_handler(void* user_data, wm_window*, window_manager* wm) {
    text_data* d = data_of((wm_window*)user_data);
    if (!d || length_of(d) == 0) return 0;
    text_set_text(d->win, "", wm);
    if (d->flags & TEXT_FLAG_CHANGE_ACTION) run_action(d, TEXT_ACTION_CHANGED, wm);
    return 0;
}

static int step_value(wm_window* field, int sign, window_manager* wm) {
    text_data* d = data_of(field);
    if (!d) return 0;
    int64_t v = (int64_t)text_get_value(field, wm) + (int64_t)sign * d->step;
    text_set_value(field, (int)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX), wm);
    draw_window(field, wm);
    run_action(d, TEXT_ACTION_CHANGED, wm);
    return 0;
}

int text_minus_handler(void* user_data, wm_window*, window_manager* wm) {
    return step_value((wm_window*)user_data, -1, wm);
}

int text_plus_handler(void* user_data, wm_window*, window_manager* wm) {
    return step_value((wm_window*)user_data, 1, wm);
}

// [SECTION] Operations

void text_set_text(wm_window* win, const char* utf8, window_manager* wm) {
    text_data* d = data_of(win);
    if (!d || !replace_utf8(d, utf8)) return;
    if (d->clear_button && is_writable(d) && set_window_hidden(d->clear_button)) {
        d->reserved_xsize = 0;
        recalc_regions(wm);
    }
    draw_window(win, wm);
}

void text_set_text_if_changed(wm_window* win, const char* utf8, window_manager* wm) {
    if (!data_of(win) || !utf8) return;
    if (strcmp(text_get_text(win, wm), utf8) != 0) text_set_text(win, utf8, wm);
}

void text_insert_text(wm_window* win, const char* utf8, int pos) {
    if (text_data* d = data_of(win)) insert_utf8(d, utf8, pos);
}

const char* text_get_text(wm_window* win, window_manager*) {
    text_data* d = data_of(win);
    if (!d) return nullptr;
    uint64_t need = (uint64_t)length_of(d) * 4 + 1;  // the most UTF-8 those characters take
    if (kmem_get_size(d->utf8) < need) {
        char* b = (char*)kmem_resize(d->utf8, need);
        if (!b) return "";
        d->utf8 = b;
    }
    return utf32_to_utf8(d->utf8, (int)kmem_get_size(d->utf8), d->text);
}

void text_set_value(wm_window* win, int value, window_manager* wm) {
    text_data* d = data_of(win);
    if (!d) return;
    if (value < d->min) value = d->min;
    if (value > d->max) value = d->max;
    char buf[16] = "";
    if (value != 0 || !(d->state & TEXT_STATE_ZERO_EMPTY)) {
        if (d->mode == TEXT_MODE_DEC)
            int_to_string(value, buf);
        else
            hex_int_to_string((uint32_t)value, buf);
    }
    text_set_text_if_changed(win, buf, wm);
}

int text_get_value(wm_window* win, window_manager* wm) {
    text_data* d = data_of(win);
    if (!d) return 0;
    const char* t = text_get_text(win, wm);
    int64_t v = d->mode == TEXT_MODE_DEC ? string_to_int64(t) : hex_string_to_int64(t);
    // text_set_value writes a negative value as its 32-bit hexadecimal pattern.
    if (d->mode != TEXT_MODE_DEC && d->min < 0 && v > INT32_MAX && v <= (int64_t)UINT32_MAX)
        v = (int32_t)(uint32_t)v;
    if (v < d->min) v = d->min;
    if (v > d->max) v = d->max;
    return (int)v;
}

void text_set_cursor_pos(wm_window* win, int pos) {
    if (text_data* d = data_of(win)) move_cursor(d, pos, win->wm);
}

int text_get_cursor_pos(wm_window* win) {
    text_data* d = data_of(win);
    return d ? d->cursor : 0;
}

void text_set_range(wm_window* win, int min, int max) {
    text_data* d = data_of(win);
    if (!d) return;
    d->min = min;
    d->max = max;
    draw_window(win, win->wm);
}

void text_set_step(wm_window* win, int step) {
    text_data* d = data_of(win);
    if (!d) return;
    d->step = step;
    draw_window(win, win->wm);
}

void text_set_zoom(wm_window* win, int zoom) {
    text_data* d = data_of(win);
    if (!d) return;
    d->zoom = zoom;
    d->state |= TEXT_STATE_CHANGED;
}

int text_get_last_action(wm_window* win) {
    text_data* d = data_of(win);
    return d ? d->last_action : 0;
}

int text_is_editing(wm_window* win) {
    text_data* d = data_of(win);
    return d && (d->state & TEXT_STATE_EDITED) ? 1 : 0;
}

void text_set_flags(wm_window* win, uint32_t flags) {
    if (text_data* d = data_of(win)) d->flags = flags;
}

uint32_t text_get_flags(wm_window* win) {
    text_data* d = data_of(win);
    return d ? d->flags : 0;
}

void text_call_action_handler(wm_window* win) {
    if (text_data* d = data_of(win)) run_action(d, TEXT_ACTION_CHANGED, win->wm);
}
