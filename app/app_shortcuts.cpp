// app/app_shortcuts.cpp: the actions of the "main" keymap section (id, name for the profile
// keys "main_<name>", title) with their default keys, registered at every start. The
// windows that own the actions carry them out. Declaration: app_hooks.h.
#include <iterator>

#include "app/app_hooks.h"
#include "wm/wm.h"
#include "wm/wm_keymap.h"

constexpr int MAIN_SECTION = 0;
constexpr int MAIN_ACTIONS = 113;
constexpr int SHIFT = 1;
constexpr int CTRL = 2;

struct shortcut_row {
    const char* name;
    const char* title;
    int         key;    // 0 = no default key
    int         mods;
    int         key2;   // second binding, 0 = none
    int         mods2;
};

// In action order: the index is the action number.
static constexpr shortcut_row rows[] = {
    {"exit", "Exit", KEY_ESCAPE, 0, 0, 0},
    {"play", "Play/Stop", KEY_F1 + 8, 0, 0, 0},
    {"stop", "Stop", KEY_F1 + 11, 0, 0, 0},
    {"play2", "Play from beginning", KEY_F1 + 9, 0, 0, 0},
    {"play3", "Play pattern", KEY_F1 + 10, 0, 0, 0},
    {"play4", "Play from pattern cursor", KEY_F1 + 9, SHIFT, 0, 0},
    {"rec", "Record", KEY_F1 + 8, SHIFT, 0, 0},
    {"gostart", "Go to beginning (timeline)", KEY_F1 + 11, SHIFT, 0, 0},
    {"oct0", "Octave 0", KEY_F1 + 0, 0, 0, 0},
    {"oct1", "Octave 1", KEY_F1 + 1, 0, 0, 0},
    {"oct2", "Octave 2", KEY_F1 + 2, 0, 0, 0},
    {"oct3", "Octave 3", KEY_F1 + 3, 0, 0, 0},
    {"oct4", "Octave 4", KEY_F1 + 4, 0, 0, 0},
    {"oct5", "Octave 5", KEY_F1 + 5, 0, 0, 0},
    {"oct6", "Octave 6", KEY_F1 + 6, 0, 0, 0},
    {"oct7", "Octave 7", KEY_F1 + 7, 0, 0, 0},
    {"oct8", "Octave 8", 0, 0, 0, 0},
    {"oct_inc", "Octave +", '0', SHIFT, 0, 0},
    {"oct_dec", "Octave -", '9', SHIFT, 0, 0},
    {"C0", "Note C-0", 'z', 0, 0, 0},
    {"c0", "Note C#0", 's', 0, 0, 0},
    {"D0", "Note D-0", 'x', 0, 0, 0},
    {"d0", "Note D#0", 'd', 0, 0, 0},
    {"E0", "Note E-0", 'c', 0, 0, 0},
    {"F0", "Note F-0", 'v', 0, 0, 0},
    {"f0", "Note F#0", 'g', 0, 0, 0},
    {"G0", "Note G-0", 'b', 0, 0, 0},
    {"g0", "Note G#0", 'h', 0, 0, 0},
    {"A0", "Note A-0", 'n', 0, 0, 0},
    {"a0", "Note A#0", 'j', 0, 0, 0},
    {"B0", "Note B-0", 'm', 0, 0, 0},
    {"C1", "Note C-1", ',', 0, 'q', 0},
    {"c1", "Note C#1", 'l', 0, '2', 0},
    {"D1", "Note D-1", '.', 0, 'w', 0},
    {"d1", "Note D#1", ';', 0, '3', 0},
    {"E1", "Note E-1", '/', 0, 'e', 0},
    {"F1", "Note F-1", 'r', 0, 0, 0},
    {"f1", "Note F#1", '5', 0, 0, 0},
    {"G1", "Note G-1", 't', 0, 0, 0},
    {"g1", "Note G#1", '6', 0, 0, 0},
    {"A1", "Note A-1", 'y', 0, 0, 0},
    {"a1", "Note A#1", '7', 0, 0, 0},
    {"B1", "Note B-1", 'u', 0, 0, 0},
    {"C2", "Note C-2", 'i', 0, 0, 0},
    {"c2", "Note C#2", '9', 0, 0, 0},
    {"D2", "Note D-2", 'o', 0, 0, 0},
    {"d2", "Note D#2", '0', 0, 0, 0},
    {"E2", "Note E-2", 'p', 0, 0, 0},
    {"F2", "Note F-2", '[', 0, 0, 0},
    {"f2", "Note F#2", '=', 0, 0, 0},
    {"G2", "Note G-2", ']', 0, 0, 0},
    {"g2", "Note G#2", '\\', 0, 0, 0},
    {"A2", "Note A-2", KEY_ENTER, 0, 0, 0},
    {"a2", "Note A#2", 0, 0, 0, 0},
    {"B2", "Note B-2", 0, 0, 0, 0},
    {"edit", "Pattern edit ON/OFF", KEY_SPACE, 0, 0, 0},
    {"edit_step_inc", "Increase pat. edit step", '=', CTRL, 0, 0},
    {"edit_step_dec", "Decrease pat. edit step", '-', CTRL, 0, 0},
    {"note_off", "Special cmd: Note OFF", '`', 0, KEY_CAPS, 0},
    {"set_pitch", "Special cmd: Set pitch", 'k', 0, 0, 0},
    {"prev_track", "Special cmd: Previous track", 'k', SHIFT, 0, 0},
    {"interp_val", "Interpolate XXYY", 'i', CTRL, 0, 0},
    {"interp_vel", "Interpolate VV", 'u', CTRL, 0, 0},
    {"transp_up", "Transpose +1", '=', SHIFT, 0, 0},
    {"transp_down", "Transpose -1", '-', SHIFT, 0, 0},
    {"transp_up2", "Transpose +12", ']', SHIFT, 0, 0},
    {"transp_down2", "Transpose -12", '[', SHIFT, 0, 0},
    {"remap", "Remap", 0, 0, 0, 0},
    {"place_evenly", "Place evenly", 'p', CTRL, 0, 0},
    {"cyclic_shift1", "Cyclic shift up", '7', SHIFT, 0, 0},
    {"cyclic_shift2", "Cyclic shift down", '8', SHIFT, 0, 0},
    {"left", "Move left", KEY_LEFT, 0, 0, 0},
    {"right", "Move right", KEY_RIGHT, 0, 0, 0},
    {"up", "Move up", KEY_UP, 0, 0, 0},
    {"down", "Move down", KEY_DOWN, 0, 0, 0},
    {"pgup", "Page up", KEY_PAGEUP, 0, 0, 0},
    {"pgdown", "Page down", KEY_PAGEDOWN, 0, 0, 0},
    {"home", "Go to start (home)", KEY_HOME, 0, 0, 0},
    {"end", "Go to end", KEY_END, 0, 0, 0},
    {"tab", "Next track (tab)", KEY_TAB, 0, 0, 0},
    {"select_all", "Select/unselect all", 'a', CTRL, 0, 0},
    {"select_track", "Select track", 't', CTRL, 0, 0},
    {"select_begin", "Selection begin", '9', CTRL, 0, 0},
    {"select_end", "Selection end", '0', CTRL, 0, 0},
    {"undo", "Undo", 'z', CTRL, 0, 0},
    {"redo", "Redo", 'z', SHIFT | CTRL, 'y', CTRL},
    {"cut", "Cut", 'x', CTRL, KEY_DELETE, SHIFT},
    {"copy", "Copy", 'c', CTRL, 0, 0},
    {"paste", "Paste", 'v', CTRL, KEY_INSERT, SHIFT},
    {"paste_and_mix", "Paste and mix", 'm', CTRL, 0, 0},
    {"duplicate", "Duplicate", 'd', CTRL, 0, 0},
    {"ins", "Insert", KEY_INSERT, 0, 0, 0},
    {"del", "Delete", KEY_DELETE, 0, 0, 0},
    {"backspace", "Backspace", KEY_BACKSPACE, 0, 0, 0},
    {"random", "Randomize module controllers", 'r', CTRL, 0, 0},
    {"next_mod", "Next module", '.', SHIFT, 0, 0},
    {"prev_mod", "Previous module", ',', SHIFT, 0, 0},
    {"next_syn", "Next synth", '.', CTRL, 0, 0},
    {"prev_syn", "Previous synth", ',', CTRL, 0, 0},
    {"next_modx", "Next module horizontally", KEY_RIGHT, CTRL, 0, 0},
    {"prev_modx", "Prev. module horizontally", KEY_LEFT, CTRL, 0, 0},
    {"next_mody", "Next module vertically", KEY_DOWN, CTRL, 0, 0},
    {"prev_mody", "Prev. module vertically", KEY_UP, CTRL, 0, 0},
    {"mute_mod", "Toggle mute (module)", '1', CTRL, 0, 0},
    {"solo_mod", "Toggle solo (module)", '2', CTRL, 0, 0},
    {"bypass_mod", "Toggle bypass (module)", '3', CTRL, 0, 0},
    {"unmute_mods", "Unmute all modules", '4', CTRL, 0, 0},
    {"find_mod", "Find a module", 'f', CTRL, 0, 0},
    {"new", "New", 'n', CTRL, 0, 0},
    {"newprj", "New project", 'n', SHIFT | CTRL, 0, 0},
    {"load", "Load", 'o', CTRL, 0, 0},
    {"save", "Save", 's', CTRL, 0, 0},
    {"save_backup", "Save BACKUP.brenix", 'b', CTRL, 0, 0},
};
static_assert(std::size(rows) == MAIN_ACTIONS, "one row per action of the main section");

void app_register_shortcuts(window_manager* wm) {
    keymap_silent(nullptr, SHIFT, wm);
    keymap_add_section(nullptr, "Main", "main", MAIN_SECTION, wm);
    keymap_add_action(nullptr, MAIN_SECTION, nullptr, nullptr, MAIN_ACTIONS - 1, wm);
    for (int i = 0; i < MAIN_ACTIONS; i++) {
        const shortcut_row& r = rows[i];
        keymap_add_action(nullptr, MAIN_SECTION, r.title, r.name, i, wm);
        if (r.key) keymap_bind_key(nullptr, MAIN_SECTION, r.key, r.mods, i, 0, KEYMAP_BIND_DEFAULT, wm);
        if (r.key2) keymap_bind_key(nullptr, MAIN_SECTION, r.key2, r.mods2, i, SHIFT, KEYMAP_BIND_DEFAULT, wm);
    }
    keymap_load(nullptr, nullptr, wm);
    keymap_silent(nullptr, 0, wm);
}
