// widgets/shortcuts.cpp: the shortcuts editor (shortcuts_handler): the action list of keymap
// section 0, four binding buttons with their clear buttons, the reset and Close buttons, and
// the capture of a new binding. Record: shortcuts.h; keymap: wm/wm_keymap.cpp.
//
// A capture: binding button released -> capturing, the editor takes the focus, the button
// reads text 107 -> key-downs (modifier keys only through the flags) store the key and count
// it once while held -> key-ups of counted keys uncount them; the last one binds the last key
// pressed with every modifier seen (flags 2 | 8), saves the profile and shows the bindings.
// The Close button, the list's Escape and a close request remove the editor (and its frame):
// nothing of it is touched afterwards.
#include "widgets/shortcuts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/klist.h"
#include "base/klog.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/list.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int      SECTION = 0;  // the application's actions
constexpr uint32_t BIND_FLAGS = KEYMAP_BIND_RELEASE | KEYMAP_BIND_HAND_OVER;
constexpr uint32_t RESET_FLAGS = KEYMAP_BIND_RESET | KEYMAP_BIND_HAND_OVER;
constexpr uint32_t MODIFIERS = WM_EVT_FLAG_SHIFT | WM_EVT_FLAG_CTRL | WM_EVT_FLAG_ALT |
                               WM_EVT_FLAG_MODE | WM_EVT_FLAG_CMD;
constexpr int CAPTURE_MIX = 176;  // of color_btn against color_sel while capturing

// Texts of the engine text table.
constexpr uint32_t TEXT_CLOSE = 8;
constexpr uint32_t TEXT_ACTION = 103;
constexpr uint32_t TEXT_SHORTCUTS = 104;
constexpr uint32_t TEXT_SHORTCUT = 105;
constexpr uint32_t TEXT_RESET = 106;
constexpr uint32_t TEXT_ENTER_SHORTCUT = 107;

static const char* const clear_name = "x";
static const char* const list_name = "actions";
static const char* const empty_caption = "...";

// [SECTION] Key names

// Codes 128..161 in order.
static const char* const named_keys[] = {
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Up", "Down", "Left", "Right", "Insert", "Delete", "Home", "End",
    "PageUp", "PageDown", "CapsLock",
    "MIDI: ", "MIDI: ", "MIDI: ", "MIDI: ", "MIDI: ",
    "Shift", "Ctrl", "Alt", "Menu", "Cmd", "Fn",
};
static_assert(std::size(named_keys) == KEY_FN - KEY_F1 + 1);

// The MIDI message of keys 151..155 after "MIDI: ": channel + 1, then the number.
static const char* const midi_formats[] = {"%d:Note%d", "%d:CC%d", "%d:NRPN%d", "%d:RPN%d", "%d:Prog%d"};
static_assert(std::size(midi_formats) == KEY_MIDI_PROG - KEY_MIDI_NOTE + 1);

// Modifier names in the order a caption lists them.
struct modifier_name {
    uint32_t    bit;
    const char* name;
};
static constexpr modifier_name modifier_names[] = {
    {WM_EVT_FLAG_CTRL, "Ctrl"}, {WM_EVT_FLAG_ALT, "Alt"}, {WM_EVT_FLAG_SHIFT, "Shift"},
    {WM_EVT_FLAG_MODE, "Mode"}, {WM_EVT_FLAG_CMD, "Cmd"},
};

// Characters 33..126 as texts of their own, letters in upper case.
struct char_name_table {
    char names[126 - 33 + 1][2];
};
static constexpr char_name_table make_char_names() {
    char_name_table t{};
    for (int c = 33; c <= 126; c++) t.names[c - 33][0] = (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return t;
}
static constexpr char_name_table char_names = make_char_names();

const char* shortcuts_get_key_name(int key) {
    switch (key) {
    case KEY_BACKSPACE: return "Backspace";
    case KEY_TAB:       return "Tab";
    case KEY_ENTER:     return "Enter";
    case KEY_ESCAPE:    return "Escape";
    case KEY_SPACE:     return "Space";
    default:            break;
    }
    if (key >= 33 && key <= 126) return char_names.names[key - 33];
    if (key >= KEY_F1 && key <= KEY_FN) return named_keys[key - KEY_F1];
    return nullptr;
}

static bool is_midi_key(int key) { return key >= KEY_MIDI_NOTE && key <= KEY_MIDI_PROG; }
static bool is_modifier_key(int key) { return key >= KEY_SHIFT && key <= KEY_FN; }

// Appends printf-style text to a caption, cut at its size.
__attribute__((format(printf, 2, 3))) static void append(char* out, const char* format, ...) {
    size_t len = strnlen(out, SHORTCUTS_CAPTION_SIZE - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(out + len, SHORTCUTS_CAPTION_SIZE - len, format, args);
    va_end(args);
}

// "Ctrl+Shift+S", "F5", "MIDI: 1:Note60", "200".
static void binding_caption(const wm_keymap_binding& b, char* out) {
    out[0] = 0;
    for (const modifier_name& m : modifier_names)
        if (b.modifiers & m.bit) append(out, "%s+", m.name);
    int key = (uint16_t)b.key;
    const char* name = shortcuts_get_key_name(key);
    if (name)
        append(out, "%s", name);
    else
        append(out, "%d", key);
    if (is_midi_key(key)) append(out, midi_formats[key - KEY_MIDI_NOTE], (int)(b.par1 >> 16) + 1, (int)(b.par1 & 0xFFFF));
}

// [SECTION] Bindings

static int slot_of(wm_window* const* buttons, const wm_window* win) {
    for (int i = 0; i < SHORTCUTS_SLOTS; i++)
        if (buttons[i] == win) return i;
    return -1;
}

// The selected action's bindings on the four buttons, in the button colour.
static void show_bindings(shortcuts_data* d, window_manager* wm) {
    int action = list_get_selected(d->list);
    if (action < 0) return;
    d->action = action;
    for (int i = 0; i < SHORTCUTS_SLOTS; i++) {
        snprintf(d->captions[i], SHORTCUTS_CAPTION_SIZE, "%s", empty_caption);
        if (const wm_keymap_binding* b = keymap_get_binding(nullptr, SECTION, action, i, wm))
            binding_caption(*b, d->captions[i]);
        if (wm_window* button = d->bind_buttons[i]) {
            button_set_text(button, d->captions[i]);
            button->color = wm->button_color;
        }
    }
    for (wm_window* button : d->bind_buttons)
        if (button) draw_window(button, wm);
}

static void save_keymap(window_manager* wm) {
    if (keymap_save(nullptr, nullptr, wm) != 0) klog_printf("shortcuts_handler: keymap_save() error\n");
}

static void bind(shortcuts_data* d, int key, uint32_t modifiers, uint32_t par1, int slot, uint32_t flags,
                 window_manager* wm) {
    if (keymap_bind_key_with_params(nullptr, SECTION, key, (int)modifiers, par1, 0, d->action, slot, flags, wm) != 0)
        klog_printf("shortcuts_handler: can't bind key %d to action %d, slot %d\n", key, d->action, slot);
}

// [SECTION] Capture

static void clear_capture(shortcuts_data* d) {
    d->keys_held = 0;
    d->key = 0;
    d->modifiers = 0;
    d->x = d->y = 0;
    d->scancode = 0;
}

static int held_index(const shortcuts_data* d, const wm_event* e) {
    for (int i = 0; i < d->keys_held; i++) {
        const shortcuts_held_key& h = d->held[i];
        if (h.key == e->key && h.x == e->x && h.y == e->y) return i;
    }
    return -1;
}

static void start_capture(shortcuts_data* d, int slot, window_manager* wm) {
    wm_window* button = d->bind_buttons[slot];
    clear_capture(d);
    d->capturing = 1;
    d->capture_slot = slot;
    button_set_text(button, wm_get_string(TEXT_ENTER_SHORTCUT));
    button->color = widget_mix(wm->button_color, wm->selection_color, CAPTURE_MIX);
    draw_window(button, wm);
    set_focus_window(d->win, wm);  // last: the old focus window's handler may remove the editor
}

// A key-down: the last one pressed is the key; a repeat of a held key is not counted again.
static void capture_press(shortcuts_data* d, const wm_event* e) {
    d->key = e->key;
    d->x = e->x;
    d->y = e->y;
    d->scancode = e->scancode;
    d->modifiers |= e->flags & MODIFIERS;
    if (held_index(d, e) >= 0 || d->keys_held >= SHORTCUTS_HELD_KEYS) return;
    d->held[d->keys_held++] = {e->key, e->x, e->y};
}

// A key-up of a counted key; the last one ends the capture with the binding. A release
// whose press the capture did not see (held before it began) changes nothing.
static void capture_release(shortcuts_data* d, const wm_event* e, window_manager* wm) {
    int i = held_index(d, e);
    if (i < 0) return;
    d->held[i] = d->held[--d->keys_held];
    d->modifiers |= e->flags & MODIFIERS;
    if (d->keys_held > 0) return;
    d->capturing = 0;
    uint32_t par1 = is_midi_key(d->key) ? (uint32_t)(uint16_t)d->y << 16 | (uint16_t)d->x : 0;
    bind(d, d->key, d->modifiers, par1, d->capture_slot, BIND_FLAGS, wm);
    save_keymap(wm);
    show_bindings(d, wm);
}

static int shortcuts_key(const wm_event* e, shortcuts_data* d, window_manager* wm) {
    if (!d->capturing) {
        if (e->type == WM_EVT_KEY_DOWN && e->key == KEY_ESCAPE) send_simple_event(d->win, WM_EVT_CLOSE_REQUEST, wm);
        return 1;
    }
    if (is_modifier_key(e->key)) return 1;  // modifiers count through the flags of the keys
    if (e->type == WM_EVT_KEY_DOWN)
        capture_press(d, e);
    else
        capture_release(d, e, wm);
    return 1;
}

// [SECTION] Buttons and list

static wm_window* frame_of(wm_window* win) {
    wm_window* parent = win->parent;
    return parent && parent->handler == decorator_handler ? parent : win;
}

// The open-once field lets go of the editor, whether its opener kept the editor or its frame.
static void forget_editor(wm_window* win, window_manager* wm) {
    if (wm->shortcuts_win == win || wm->shortcuts_win == frame_of(win)) wm->shortcuts_win = nullptr;
}

// Removes the editor with its frame; the caller touches nothing of it afterwards.
static void shortcuts_close(shortcuts_data* d, window_manager* wm) {
    wm_window* win = d->win;
    d->capturing = 0;
    forget_editor(win, wm);
    remove_window(frame_of(win), wm);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

static int bind_button_action(void* user_data, wm_window* button, window_manager* wm) {
    shortcuts_data* d = (shortcuts_data*)user_data;
    int slot = slot_of(d->bind_buttons, button);
    if (slot < 0) return 0;
    if (d->capturing) {
        d->capturing = 0;
        show_bindings(d, wm);
        return 0;
    }
    start_capture(d, slot, wm);
    return 0;
}

static int clear_button_action(void* user_data, wm_window* button, window_manager* wm) {
    shortcuts_data* d = (shortcuts_data*)user_data;
    int slot = slot_of(d->clear_buttons, button);
    if (slot < 0) return 0;
    d->capturing = 0;
    bind(d, 0, 0, 0, slot, BIND_FLAGS, wm);
    save_keymap(wm);
    show_bindings(d, wm);
    return 0;
}

static int reset_button_action(void* user_data, wm_window*, window_manager* wm) {
    shortcuts_data* d = (shortcuts_data*)user_data;
    d->capturing = 0;
    for (int slot = 0; slot < SHORTCUTS_SLOTS; slot++) bind(d, 0, 0, 0, slot, RESET_FLAGS, wm);
    save_keymap(wm);
    show_bindings(d, wm);
    return 0;
}

static int close_button_action(void* user_data, wm_window*, window_manager* wm) {
    shortcuts_close((shortcuts_data*)user_data, wm);
    return 0;
}

static int list_action(void* user_data, wm_window* list, window_manager* wm) {
    shortcuts_data* d = (shortcuts_data*)user_data;
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) {
        shortcuts_close(d, wm);
        return 0;
    }
    d->capturing = 0;
    show_bindings(d, wm);
    return 0;
}

// [SECTION] Create and close

// A window from x1 to x2 (percent of the editor's width, then pixels added), y to y + ysize.
static wm_window* add_widget(const char* name, int x1_percent, int x1_add, int x2_percent, int x2_add, int y,
                            int ysize, uint32_t color, wm_handler handler, shortcuts_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int x1 = (int)((int64_t)win->xsize * x1_percent / 100) + x1_add;
    int x2 = (int)((int64_t)win->xsize * x2_percent / 100) + x2_add;
    wm_window* w = new_window(name, x1, y, x2 - x1, ysize, color, win, handler, wm);
    if (!w) return nullptr;
    set_window_controller(w, 0, wm, WCTL_PERCENT, x1_percent, WCTL_ADD, x1_add, WCTL_END);
    set_window_controller(w, 2, wm, WCTL_PERCENT, x2_percent, WCTL_ADD, x2_add, WCTL_END);
    return w;
}

static wm_window* add_button(const char* name, int x1_percent, int x1_add, int x2_percent, int x2_add, int y,
                             int ysize, wm_action_handler action, shortcuts_data* d, window_manager* wm) {
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    wm_window* b = add_widget(name, x1_percent, x1_add, x2_percent, x2_add, y, ysize, wm->button_color,
                             button_handler, d, wm);
    if (b) set_action_handler(b, action, d, wm);
    return b;
}

// The list from y down to the bottom row, its items the titles of section 0 in order.
static void add_action_list(int y, shortcuts_data* d, window_manager* wm) {
    int E = wm->ui_space;
    wm->opt_list_flags = 0;
    d->list = add_widget(list_name, 0, E, 50, -E, y, 1, wm->list_background, list_handler, d, wm);
    if (!d->list) return;
    set_window_controller(d->list, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, E + wm->button_ysize, WCTL_END);
    set_action_handler(d->list, list_action, d, wm);
    klist_data* items = list_get_items(d->list);
    for (int a = 0; items; a++) {
        const char* title = keymap_get_action_title(nullptr, SECTION, a, wm);
        if (!title) break;
        klist_add_item(title, 0, items);
    }
    list_select_item(d->list, 0, false);
}

static int shortcuts_create(wm_window* win, shortcuts_data* d, window_manager* wm) {
    d->win = win;
    d->capture_slot = 0;
    wm->shortcuts_win = win;
    int E = wm->ui_space, S = wm->control_size;
    int font_ysize = font_char_height(win->font, wm);
    int f = font_ysize + 2 + 2 * E;
    add_widget(wm_get_string(TEXT_ACTION), 0, E, 50, -E, E, font_ysize + 2, win->color, label_handler, d, wm);
    add_widget(wm_get_string(TEXT_SHORTCUTS), 50, 0, 100, -E, E, font_ysize + 2, win->color, label_handler, d, wm);
    add_action_list(f, d, wm);
    for (int i = 0; i < SHORTCUTS_SLOTS; i++) {
        int y = f + i * (S + E);
        d->bind_buttons[i] = add_button(wm_get_string(TEXT_SHORTCUT), 50, 0, 100, -(S + E), y, S,
                                        bind_button_action, d, wm);
        d->clear_buttons[i] = add_button(clear_name, 100, -(S + E), 100, -E, y, S, clear_button_action, d, wm);
        button_set_text_color(d->clear_buttons[i], wm->color2);
    }
    d->reset_button = add_button(wm_get_string(TEXT_RESET), 50, 0, 100, -E, f + SHORTCUTS_SLOTS * (S + E), S,
                                 reset_button_action, d, wm);
    show_bindings(d, wm);
    int B = wm->button_ysize;
    d->close_button = add_button(wm_get_string(TEXT_CLOSE), 0, E, 0, E + wm->button_xsize, 0, B,
                                 close_button_action, d, wm);
    if (d->close_button) {
        set_window_controller(d->close_button, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, E + B, WCTL_END);
        set_window_controller(d->close_button, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    }
    return 1;
}

int shortcuts_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(shortcuts_data);
    wm_window*      win = event->window;
    shortcuts_data* d = (shortcuts_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return shortcuts_create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE: forget_editor(win, wm); return 1;
    case WM_EVT_CLOSE_REQUEST: shortcuts_close(d, wm); return 1;
    case WM_EVT_KEY_DOWN:
    case WM_EVT_KEY_UP:       return shortcuts_key(event, d, wm);
    case WM_EVT_FOCUS:        // the editor's own focus: not its children's business
    case WM_EVT_UNFOCUS:
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}
