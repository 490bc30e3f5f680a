// widgets/shortcuts.h: the shortcuts editor: a window that lists the actions of the keymap's
// first section, shows the four bindings of the selected one, captures a key combination or
// a MIDI message for a slot, clears a slot or takes the defaults back; every change is saved
// in the profile at once. Open once: its window is kept in shortcuts_win. Code: shortcuts.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

constexpr int SHORTCUTS_SLOTS        = 4;    // bindings per action (the keymap's slots)
constexpr int SHORTCUTS_CAPTION_SIZE = 128;  // bytes of a binding button's caption
constexpr int SHORTCUTS_HELD_KEYS    = 16;   // keys counted at once during a capture

// A key held during a capture, known by its code and, for MIDI messages, number and channel.
struct shortcuts_held_key {
    uint16_t key;
    int16_t  x;  // MIDI: message number
    int16_t  y;  // MIDI: channel
};

// The editor window's private record.
struct shortcuts_data {
    wm_window* win;
    wm_window* list;                                     // actions of keymap section 0
    wm_window* bind_buttons[SHORTCUTS_SLOTS];
    wm_window* clear_buttons[SHORTCUTS_SLOTS];
    char       captions[SHORTCUTS_SLOTS][SHORTCUTS_CAPTION_SIZE];
    wm_window* reset_button;
    wm_window* close_button;
    int32_t    action;                                   // selected action, index in section 0
    uint8_t    capturing;                                // 1 while a capture runs
    int32_t    capture_slot;                             // 0..3
    // Captured input. Keys are counted once while held: SDL repeats a held key's key-down.
    int32_t    keys_held;                                // entries of held
    int32_t    key;                                      // of the last key-down
    uint32_t   modifiers;                                // WM_EVT_FLAG_ modifier bits, gathered
    int32_t    x;                                        // of the last key-down
    int32_t    y;
    int32_t    scancode;
    shortcuts_held_key held[SHORTCUTS_HELD_KEYS];
};

// The editor window's handler (answers WM_EVT_GET_DATA_SIZE with sizeof(shortcuts_data)).
// Its creator opens it inside a frame (new_window_with_decorator); closing removes the frame.
int shortcuts_handler(wm_event* event, window_manager* wm);

// The name of a key code ("Enter", "F5", "A", "MIDI: " for the MIDI keys 151-155, ...), or
// NULL for codes without one (shown as the decimal code).
const char* shortcuts_get_key_name(int key);
