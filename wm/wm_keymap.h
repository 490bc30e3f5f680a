// wm/wm_keymap.h: the keymap of shortcuts: sections of named actions with four key or
// MIDI bindings each. The window manager owns one (keymap_new in wm_init, keymap_remove
// in wm_deinit); binding, lookup and the profile form come with the shortcut code.
#pragma once
#include <cstdint>

struct window_manager;
struct ksymtab;

struct wm_keymap_binding {
    int16_t  key;        // KEY_ code or character; key and modifiers 0 = empty slot
    uint16_t modifiers;  // Shift 1, Ctrl 2, Alt 4, Mode 8, Cmd 16
    uint32_t par1;       // MIDI: channel << 16 | number
    uint32_t par2;
};

struct wm_keymap_action {
    const char*       title;        // shown to the user; not copied
    const char*       name;         // used in profile keys; not copied
    wm_keymap_binding bindings[4];
    wm_keymap_binding defaults[4];
};

struct wm_keymap_section {
    const char*       title;
    const char*       name;
    wm_keymap_action* actions;      // kmem array; count from its size
    ksymtab*          bindings;     // text form of a binding -> action number (-1 released)
};

struct wm_keymap {
    int32_t            silent;      // no log lines about keys moving between actions
    wm_keymap_section* sections;    // kmem array; count from its size
    uint32_t           midi_notes[4];  // bit n: MIDI note n is bound to some action
};

// A zeroed keymap (allocation label "keymap_new"), NULL when memory runs out.
wm_keymap* keymap_new(window_manager* wm);
// Frees the sections with their actions and binding tables, then the keymap; NULL is ignored.
void       keymap_remove(wm_keymap* km, window_manager* wm);
