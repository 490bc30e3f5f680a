// widgets/text.h: the one-line text field: UTF-32 text with a block cursor and horizontal
// scrolling, decimal or hexadecimal entry with "-" and "+", a clear button, the desktop
// clipboard, Tab between neighbouring fields, and the on-screen keyboard on a tap.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Creation options (opt_text_mode, opt_text_flags, opt_misc_flags).
enum : int32_t {
    TEXT_MODE_TEXT = 0,
    TEXT_MODE_DEC  = 1,
    TEXT_MODE_HEX  = 2,
};
constexpr uint8_t TEXT_OPT_ZERO_EMPTY     = 0x1;  // opt_text_flags: 0 is shown as an empty text
constexpr uint8_t MISC_OPT_TEXT_READONLY  = 0x4;  // opt_misc_flags

// Option flags (text_set_flags).
enum : uint32_t {
    TEXT_FLAG_CHANGE_ACTION = 0x1,  // the action handler runs on every change
    TEXT_FLAG_ESCAPE_ACTION = 0x2,  // Escape runs the action handler
    TEXT_FLAG_NO_VKBD       = 0x4,  // a tap does not open the on-screen keyboard
};

// Last action (text_get_last_action).
enum : int32_t {
    TEXT_ACTION_CHANGED = 0,
    TEXT_ACTION_ENTER   = 1,
    TEXT_ACTION_ESCAPE  = 2,
    TEXT_ACTION_TAB     = 3,
};

// State bits of text_data.state.
enum : uint32_t {
    TEXT_STATE_ZERO_EMPTY = 0x01,
    TEXT_STATE_READONLY   = 0x02,
    TEXT_STATE_EDITED     = 0x04,  // edited since it got the focus
    TEXT_STATE_CHANGED    = 0x08,  // measure again
    TEXT_STATE_MOVED      = 0x10,  // scroll the cursor into view
    TEXT_STATE_ACTIVE     = 0x20,  // has the focus for editing
};

// The field's private record.
struct text_data {
    wm_window* win;
    wm_window* clear_button;     // text mode only
    uint32_t   flags;            // TEXT_FLAG_ bits
    uint32_t*  text;             // zero-terminated UTF-32 in a kmem block (capacity = size / 4)
    char*      utf8;             // the UTF-8 copy made by text_get_text (kmem)
    int32_t    text_xsize;       // pixels, measured when the text changed
    int32_t    cursor_xsize;     // width of character 0x10
    int32_t    reserved_xsize;   // pixels kept free at the right for the field's own buttons
    uint32_t   last_scroll;      // ktime_ticks of the last automatic scroll
    int32_t    cursor;           // characters, 0 = before the first
    int32_t    zoom;             // 256 = normal
    int32_t    mode;             // TEXT_MODE_
    int32_t    min;
    int32_t    max;
    int32_t    step;             // of "-" and "+"; 1 at creation
    int32_t    offset;           // scroll offset in pixels, 0 or negative
    int32_t    last_action;      // TEXT_ACTION_
    uint32_t   state;            // TEXT_STATE_ bits
    wm_window* prev_focus;       // given back on Enter, Escape and Tab
    uint16_t   prev_focus_id;    // its id: a removed or reused window gets no focus
    uint32_t   show_char;        // shown big once (on-screen keyboard), 0 = none
};

// The field's window handler (answers WM_EVT_GET_DATA_SIZE with sizeof(text_data)).
int text_handler(wm_event* event, window_manager* wm);
// Actions of the field's own buttons.
int text_clear_handler(void* user_data, wm_window* win, window_manager* wm);
int text_minus_handler(void* user_data, wm_window* win, window_manager* wm);
int text_plus_handler(void* user_data, wm_window* win, window_manager* wm);

// Operations; a null window or one that is not a text field is ignored (getters give 0).
void        text_set_text(wm_window* win, const char* utf8, window_manager* wm);
void        text_set_text_if_changed(wm_window* win, const char* utf8, window_manager* wm);
// At a character position 0..length (others: nothing); the cursor goes after the insertion.
void        text_insert_text(wm_window* win, const char* utf8, int pos);
// The text as UTF-8 in the field's buffer, valid until the next change; null for null.
const char* text_get_text(wm_window* win, window_manager* wm);
void        text_set_value(wm_window* win, int value, window_manager* wm);
// Parsed in 64 bits, then clamped to the range.
int         text_get_value(wm_window* win, window_manager* wm);
void        text_set_cursor_pos(wm_window* win, int pos);
int         text_get_cursor_pos(wm_window* win);
void        text_set_range(wm_window* win, int min, int max);
void        text_set_step(wm_window* win, int step);
void        text_set_zoom(wm_window* win, int zoom);
int         text_get_last_action(wm_window* win);
int         text_is_editing(wm_window* win);
void        text_set_flags(wm_window* win, uint32_t flags);
uint32_t    text_get_flags(wm_window* win);
// Runs the field's action handler, when it has one, with the last action TEXT_ACTION_CHANGED.
void        text_call_action_handler(wm_window* win);
