// widgets/virt_kbd.h: the on-screen keyboard that a tap on a text field opens on touch
// screens: a modal copy of the field's text over a grid of keys, on a background that
// covers the screen. Keys become ordinary key events for the copy; OK writes the copy back.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Codes of the special keys (character keys are their characters; Backspace 8, Space 32).
enum : int32_t {
    VKBD_KEY_CANCEL = 2,  // "x"
    VKBD_KEY_OK     = 3,  // "OK"
    VKBD_KEY_SHIFT  = 4,
    VKBD_KEY_MENU   = 5,  // "...": Copy all, Paste
};

// The key grid's private record.
struct keyboard_data {
    wm_window* win;
    int32_t    text_scale;   // 256, or 512 when a key holds a glyph twice as big
    int32_t    pointer_x;    // grid coordinates of the finger, -1 none
    int32_t    pointer_y;
    int32_t    key;          // code under the finger, 0 none
    int32_t    key_x;        // that key's top left in the grid
    int32_t    key_y;
    uint8_t    shifted;      // the second layout is shown
    wm_window* text;         // the "kbd text" copy the keys type into
    uint16_t   text_id;      // its id, to tell it from a window that reused its record
    int32_t    result;       // 0 none, VKBD_KEY_CANCEL, VKBD_KEY_OK
};

// Runs the keyboard modally for a text field (title or null: "KBD"); OK writes the edited
// text back into the field and runs its action handler. Nothing while one is open. The
// field, its parent and anything else may be removed meanwhile: afterwards they are
// touched only while they are still the windows they were.
void virt_kbd_open(wm_window* field, const char* title, window_manager* wm);
// Hides an open keyboard, which ends its run as a cancel.
void virt_kbd_close(window_manager* wm);

// The background's handler ("KBD BG": places the keyboard, draws the title, a release on
// it cancels), the key grid's ("kbd") and the copy's action (Enter: OK, Escape: cancel).
int virt_kbd_bg_handler(wm_event* event, window_manager* wm);
int keyboard_handler(wm_event* event, window_manager* wm);
int virt_kbd_text_action(void* user_data, wm_window* win, window_manager* wm);
