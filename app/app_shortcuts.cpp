// app/app_shortcuts.cpp: the actions of the "main" keymap section (id, name for the profile
// keys "main_<name>", title from the text tables in the language of the run) with their
// default keys, registered at every start. The windows that own the actions carry them out.
// Declaration: app_hooks.h.
#include <iterator>

#include "app/app_hooks.h"
#include "app/brenix_text.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_keymap.h"

// Section id passed to every keymap call below: the section itself, each action and each default
// binding.
constexpr int MAIN_SECTION = 0;
// Row count of the table: the loop registers actions 0 to MAIN_ACTIONS - 1, and the static_assert
// below keeps this number equal to the table length.
constexpr int MAIN_ACTIONS = 113;
// SHIFT and CTRL are modifier bits, combined with | where a row needs both (Ctrl+Shift+z for
// "redo"). SHIFT also serves as the plain value 1 for keymap_silent and for the second binding of
// a row, where the first binding passes 0.
constexpr int SHIFT = 1;
constexpr int CTRL = 2;
// A title of ENGINE + n is looked up as engine text n by title_of, so application text ids must
// stay below 0x10000 for the split to hold; "cut" with ENGINE + 21 asks wm_get_string for 21.
constexpr int ENGINE = 0x10000;  // a title from the engine's table (wm_get_string)

// One action of the main section: the suffix of its profile key, its title id and up to two
// default bindings. A key of 0 registers the action with no binding in that place.
struct shortcut_row {
    const char* name;
    int         title;  // application text id, or ENGINE + engine text id
    int         key;    // 0 = no default key
    // Modifier bits for key, built from SHIFT and CTRL; unused when key is 0, since no binding is
    // made then.
    int         mods;
    int         key2;   // second binding, 0 = none
    int         mods2;
};

// In action order: the index is the action number.
static constexpr shortcut_row rows[] = {
    {"exit", 102, KEY_ESCAPE, 0, 0, 0},
    {"play", 268, KEY_F1 + 8, 0, 0, 0},
    {"stop", 269, KEY_F1 + 11, 0, 0, 0},
    {"play2", 270, KEY_F1 + 9, 0, 0, 0},
    {"play3", 271, KEY_F1 + 10, 0, 0, 0},
    {"play4", 272, KEY_F1 + 9, SHIFT, 0, 0},
    {"rec", 273, KEY_F1 + 8, SHIFT, 0, 0},
    {"gostart", 274, KEY_F1 + 11, SHIFT, 0, 0},
    {"oct0", 275, KEY_F1 + 0, 0, 0, 0},
    {"oct1", 276, KEY_F1 + 1, 0, 0, 0},
    {"oct2", 277, KEY_F1 + 2, 0, 0, 0},
    {"oct3", 278, KEY_F1 + 3, 0, 0, 0},
    {"oct4", 279, KEY_F1 + 4, 0, 0, 0},
    {"oct5", 280, KEY_F1 + 5, 0, 0, 0},
    {"oct6", 281, KEY_F1 + 6, 0, 0, 0},
    {"oct7", 282, KEY_F1 + 7, 0, 0, 0},
    {"oct8", 283, 0, 0, 0, 0},
    {"oct_inc", 284, '0', SHIFT, 0, 0},
    {"oct_dec", 285, '9', SHIFT, 0, 0},
    {"C0", 289, 'z', 0, 0, 0},
    {"c0", 290, 's', 0, 0, 0},
    {"D0", 291, 'x', 0, 0, 0},
    {"d0", 292, 'd', 0, 0, 0},
    {"E0", 293, 'c', 0, 0, 0},
    {"F0", 294, 'v', 0, 0, 0},
    {"f0", 295, 'g', 0, 0, 0},
    {"G0", 296, 'b', 0, 0, 0},
    {"g0", 297, 'h', 0, 0, 0},
    {"A0", 298, 'n', 0, 0, 0},
    {"a0", 299, 'j', 0, 0, 0},
    {"B0", 300, 'm', 0, 0, 0},
    {"C1", 301, ',', 0, 'q', 0},
    {"c1", 302, 'l', 0, '2', 0},
    {"D1", 303, '.', 0, 'w', 0},
    {"d1", 304, ';', 0, '3', 0},
    {"E1", 305, '/', 0, 'e', 0},
    {"F1", 306, 'r', 0, 0, 0},
    {"f1", 307, '5', 0, 0, 0},
    {"G1", 308, 't', 0, 0, 0},
    {"g1", 309, '6', 0, 0, 0},
    {"A1", 310, 'y', 0, 0, 0},
    {"a1", 311, '7', 0, 0, 0},
    {"B1", 312, 'u', 0, 0, 0},
    {"C2", 313, 'i', 0, 0, 0},
    {"c2", 314, '9', 0, 0, 0},
    {"D2", 315, 'o', 0, 0, 0},
    {"d2", 316, '0', 0, 0, 0},
    {"E2", 317, 'p', 0, 0, 0},
    {"F2", 318, '[', 0, 0, 0},
    {"f2", 319, '=', 0, 0, 0},
    {"G2", 320, ']', 0, 0, 0},
    {"g2", 321, '\\', 0, 0, 0},
    {"A2", 322, KEY_ENTER, 0, 0, 0},
    {"a2", 323, 0, 0, 0, 0},
    {"B2", 324, 0, 0, 0, 0},
    {"edit", 325, KEY_SPACE, 0, 0, 0},
    {"edit_step_inc", 326, '=', CTRL, 0, 0},
    {"edit_step_dec", 327, '-', CTRL, 0, 0},
    {"note_off", 286, '`', 0, KEY_CAPS, 0},
    {"set_pitch", 287, 'k', 0, 0, 0},
    {"prev_track", 288, 'k', SHIFT, 0, 0},
    {"interp_val", 180, 'i', CTRL, 0, 0},
    {"interp_vel", 181, 'u', CTRL, 0, 0},
    {"transp_up", 176, '=', SHIFT, 0, 0},
    {"transp_down", 178, '-', SHIFT, 0, 0},
    {"transp_up2", 177, ']', SHIFT, 0, 0},
    {"transp_down2", 179, '[', SHIFT, 0, 0},
    {"remap", 191, 0, 0, 0, 0},
    {"place_evenly", 192, 'p', CTRL, 0, 0},
    {"cyclic_shift1", 194, '7', SHIFT, 0, 0},
    {"cyclic_shift2", 195, '8', SHIFT, 0, 0},
    {"left", 328, KEY_LEFT, 0, 0, 0},
    {"right", 329, KEY_RIGHT, 0, 0, 0},
    {"up", 330, KEY_UP, 0, 0, 0},
    {"down", 331, KEY_DOWN, 0, 0, 0},
    {"pgup", 332, KEY_PAGEUP, 0, 0, 0},
    {"pgdown", 333, KEY_PAGEDOWN, 0, 0, 0},
    {"home", 334, KEY_HOME, 0, 0, 0},
    {"end", 335, KEY_END, 0, 0, 0},
    {"tab", 336, KEY_TAB, 0, 0, 0},
    {"select_all", 170, 'a', CTRL, 0, 0},
    {"select_track", 171, 't', CTRL, 0, 0},
    {"select_begin", 172, '9', CTRL, 0, 0},
    {"select_end", 173, '0', CTRL, 0, 0},
    {"undo", 92, 'z', CTRL, 0, 0},
    {"redo", 91, 'z', SHIFT | CTRL, 'y', CTRL},
    {"cut", ENGINE + 21, 'x', CTRL, KEY_DELETE, SHIFT},
    {"copy", ENGINE + 23, 'c', CTRL, 0, 0},
    {"paste", ENGINE + 26, 'v', CTRL, KEY_INSERT, SHIFT},
    {"paste_and_mix", 174, 'm', CTRL, 0, 0},
    {"duplicate", 189, 'd', CTRL, 0, 0},
    {"ins", 337, KEY_INSERT, 0, 0, 0},
    {"del", ENGINE + 18, KEY_DELETE, 0, 0, 0},
    {"backspace", 338, KEY_BACKSPACE, 0, 0, 0},
    {"random", 63, 'r', CTRL, 0, 0},
    {"next_mod", 346, '.', SHIFT, 0, 0},
    {"prev_mod", 347, ',', SHIFT, 0, 0},
    {"next_syn", 348, '.', CTRL, 0, 0},
    {"prev_syn", 349, ',', CTRL, 0, 0},
    {"next_modx", 350, KEY_RIGHT, CTRL, 0, 0},
    {"prev_modx", 351, KEY_LEFT, CTRL, 0, 0},
    {"next_mody", 352, KEY_DOWN, CTRL, 0, 0},
    {"prev_mody", 353, KEY_UP, CTRL, 0, 0},
    {"mute_mod", 354, '1', CTRL, 0, 0},
    {"solo_mod", 355, '2', CTRL, 0, 0},
    {"bypass_mod", 356, '3', CTRL, 0, 0},
    {"unmute_mods", 357, '4', CTRL, 0, 0},
    {"find_mod", 361, 'f', CTRL, 0, 0},
    {"new", ENGINE + 17, 'n', CTRL, 0, 0},
    {"newprj", 69, 'n', SHIFT | CTRL, 0, 0},
    {"load", ENGINE + 11, 'o', CTRL, 0, 0},
    {"save", ENGINE + 12, 's', CTRL, 0, 0},
    {"save_backup", 339, 'b', CTRL, 0, 0},
};
// A row added or removed without changing MAIN_ACTIONS stops the build, because the loop reads
// rows[0] to rows[MAIN_ACTIONS - 1] by index.
static_assert(std::size(rows) == MAIN_ACTIONS, "one row per action of the main section");

// Ids from ENGINE upward lose the offset and go to wm_get_string; lower ids go to
// brenix_get_string. The text comes back as the lookup returns it, unchanged.
static const char* title_of(int title) {
    return title >= ENGINE ? wm_get_string((uint32_t)(title - ENGINE)) : brenix_get_string((uint32_t)title);
}

// Section first, then each row as action i with its defaults, then keymap_load, all while the
// keymap is silenced. The loading step comes last, so anything it loads finds every action already
// registered with its default keys.
void app_register_shortcuts(window_manager* wm) {
    // Silenced with 1 here and set back to 0 at the end; every add, bind and load call below runs
    // in between.
    keymap_silent(nullptr, SHIFT, wm);
    keymap_add_section(nullptr, brenix_get_string(7), "main", MAIN_SECTION, wm);
    // An action with no title and no name is added at the last index before the loop, which adds
    // that same index again with its real title and name.
    keymap_add_action(nullptr, MAIN_SECTION, nullptr, nullptr, MAIN_ACTIONS - 1, wm);
    for (int i = 0; i < MAIN_ACTIONS; i++) {
        const shortcut_row& r = rows[i];
        keymap_add_action(nullptr, MAIN_SECTION, title_of(r.title), r.name, i, wm);
        // The first binding passes 0 after the action index and the second passes SHIFT, both as
        // default bindings. "redo" thus gets Ctrl+Shift+z and Ctrl+y, and "C1" gets ',' and 'q'.
        // One key may serve several actions told apart by modifiers: '=' alone is "f2", with CTRL
        // "edit_step_inc", with SHIFT "transp_up".
        if (r.key) keymap_bind_key(nullptr, MAIN_SECTION, r.key, r.mods, i, 0, KEYMAP_BIND_DEFAULT, wm);
        if (r.key2) keymap_bind_key(nullptr, MAIN_SECTION, r.key2, r.mods2, i, SHIFT, KEYMAP_BIND_DEFAULT, wm);
    }
    keymap_load(nullptr, nullptr, wm);
    keymap_silent(nullptr, 0, wm);
}
