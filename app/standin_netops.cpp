// app/standin_netops.cpp: least stand-ins for functions other branches build; each goes
// when its own definition arrives.
#include "app/pat_editor.h"
#include "modules/control/metamodule.h"
#include "app/cpu_usage.h"
#include "app/ctl_props.h"
#include "app/find_module.h"
#include "app/main_menu.h"
#include "app/module_props.h"
#include "app/sound_net.h"

#include <cstdio>
#include <cstring>

#include "base/kmem.h"

// MetaModule loading comes with the MetaModule: until then nothing loads.
int metamodule_load(const char*, int, msynth_net*) { return -1; }
// Edit mode comes with the pattern editor.
void set_edit_state(wm_window*, int) {}
// The pattern editor's cursor: no pattern until the editor exists.
void get_pat_editor_info(int* pat_num, brenix_pattern** pat_rec, int* track, int* line, wm_window*) {
    if (pat_num) *pat_num = -1;
    if (pat_rec) *pat_rec = nullptr;
    if (track) *track = 0;
    if (line) *line = 0;
}
void create_pat_action(undo_action*, int, uint32_t, wm_window*) {}
// The on-screen piano: an empty window until the piano exists.
int piano_handler(wm_event*, window_manager*) { return 0; }
// The controller properties window comes with its own branch.
void show_ctl_props(int, int, wm_window*, int) {}
// The main menu's item builder comes with the main menu.
char* add_menu_item(char* menu, const char* item, int flags) {
    uint64_t len = menu ? strlen(menu) : 0, add = strlen(item) + 6;
    char* text = (char*)kmem_resize(menu, len + add);
    if (!text) return menu;
    if (!menu) text[0] = 0;
    if (len && !(flags & 2)) strcat(text, "\n");
    strcat(text, item);
    if (flags & 4) strcat(text, " ...");
    if (flags & 1) strcat(text, "@");
    return text;
}
// The find-module and CPU usage windows come with their own branch.
void show_brenix_find(wm_window*) {}
int cpu_usage_win_handler(wm_event*, window_manager*) { return 0; }
