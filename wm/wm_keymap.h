// wm/wm_keymap.h: the keymap of shortcuts: sections of named actions with four key or
// MIDI bindings each, their defaults, lookup by key, the MIDI notes taken by shortcuts
// (asked on the audio thread) and the profile form of the bindings that differ from the
// defaults. The window manager owns one (keymap_new in wm_init, keymap_remove in
// wm_deinit); every call given a NULL keymap uses that one. Code: wm_keymap.cpp.
#pragma once
#include <cstdint>

struct window_manager;
struct ksymtab;
struct kprofile_data;

constexpr int      KEYMAP_SLOTS = 4;        // bindings per action
constexpr uint16_t KEYMAP_MODIFIERS = 0x1F; // Shift 1, Ctrl 2, Alt 4, Mode 8, Cmd 16
constexpr int      KEYMAP_MIDI_NOTES = 128;

// Flags of keymap_bind_key_with_params.
enum : uint32_t {
    KEYMAP_BIND_DEFAULT  = 1,  // also store the binding as the slot's default
    KEYMAP_BIND_RELEASE  = 2,  // release the slot's previous binding first
    KEYMAP_BIND_RESET    = 4,  // release it and take the slot's default instead
    KEYMAP_BIND_HAND_OVER = 8, // with 2 or 4: another action holding the released binding gets it
};

struct wm_keymap_binding {
    int16_t  key;        // KEY_ code or character; key and modifiers 0 = empty slot
    uint16_t modifiers;  // Shift 1, Ctrl 2, Alt 4, Mode 8, Cmd 16
    uint32_t par1;       // MIDI: channel << 16 | number
    uint32_t par2;
};

struct wm_keymap_action {
    const char*       title;        // shown to the user; not copied
    const char*       name;         // used in profile keys; not copied; NULL = not saved
    wm_keymap_binding bindings[KEYMAP_SLOTS];
    wm_keymap_binding defaults[KEYMAP_SLOTS];
};

struct wm_keymap_section {
    const char*       title;
    const char*       name;         // NULL for an entry that only sized the array
    wm_keymap_action* actions;      // kmem array; count from its size
    ksymtab*          bindings;     // text form of a binding -> action number (-1 released)
};

struct wm_keymap {
    int32_t            silent;      // no log lines about keys moving between actions
    wm_keymap_section* sections;    // kmem array; count from its size
    // Bit n & 31 of word n >> 5: MIDI note n means some action. Written on the
    // user-interface thread and read on the audio thread, so both sides use atomic_ref.
    uint32_t           midi_notes[4];
    // Live binding-table entries (on any channel) per note: a note stays taken until its
    // last binding goes. User-interface thread only.
    uint16_t           midi_note_bindings[KEYMAP_MIDI_NOTES];
};

// A zeroed keymap (allocation label "keymap_new"), NULL when memory runs out.
wm_keymap* keymap_new(window_manager* wm);
// Frees the sections with their actions and binding tables, then the keymap; NULL is ignored.
void       keymap_remove(wm_keymap* km, window_manager* wm);
void       keymap_silent(wm_keymap* km, int silent, window_manager* wm);

// The calls returning int give 0, or -1 when the keymap, section, action or slot does not
// exist (or memory runs out); nothing is changed then. Texts are kept, not copied.

// Grows the section array to index + 1 (zeroed entries); an index below the current count
// (or negative) is refused.
int  keymap_add_section(wm_keymap* km, const char* title, const char* name, int index,
                        window_manager* wm);
// Grows the section's action array to index + 1; an existing index gets the new texts.
int  keymap_add_action(wm_keymap* km, int section, const char* title, const char* name,
                       int index, window_manager* wm);
const char* keymap_get_action_title(wm_keymap* km, int section, int action, window_manager* wm);
// Binds (key, modifiers & 0x1F, par1, par2) to the action in slot 0-3 (KEYMAP_BIND_ flags).
// The key then means this action, also when another action held it (that one keeps it
// in its slot).
int  keymap_bind_key_with_params(wm_keymap* km, int section, int key, int modifiers,
                                 uint32_t par1, uint32_t par2, int action, int slot,
                                 uint32_t flags, window_manager* wm);
int  keymap_bind_key(wm_keymap* km, int section, int key, int modifiers, int action, int slot,
                     uint32_t flags, window_manager* wm);
// The action the key means, or -1 (none, released, no such section). The parameters count
// only for the MIDI keys 151-155.
int  keymap_get_action(wm_keymap* km, int section, int key, int modifiers, uint32_t par1,
                       uint32_t par2, window_manager* wm);
// The slot's binding, or NULL when out of range or empty.
wm_keymap_binding* keymap_get_binding(wm_keymap* km, int section, int action, int slot,
                                      window_manager* wm);
// 1 when some action is bound to MIDI note 0-127 (any channel), else 0. Audio thread: one
// atomic read, no lock.
int  keymap_midi_note_used(wm_keymap* km, int note, window_manager* wm);
// Writes every named action's differences from its defaults into the profile (NULL = the
// default one; a key without differences is removed) and saves the profile.
int  keymap_save(wm_keymap* km, kprofile_data* profile, window_manager* wm);
// Binds what the profile holds for every named action; the defaults stay.
int  keymap_load(wm_keymap* km, kprofile_data* profile, window_manager* wm);
