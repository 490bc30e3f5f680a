// app/standin_pated.cpp: least stand-ins for the calls of standin_pated.h and of
// pat_editor.h's last section, until their own files join the tree.
#include "app/standin_pated.h"

#include <cstring>

#include "app/pat_editor.h"
#include "base/kmem.h"
#include "base/undo.h"

void sound_net_highlight_module(int, int, wm_window*) {}  // no net view yet
void module_randomize_controllers(int, int, wm_window*) {}
void change_module_MSB(wm_window*, int) {}
void unmute_all_modules(wm_window*) {}
void show_brenix_find(wm_window*) {}
void new_proj(wm_window*) {}
void load_proj(wm_window*, int) {}
void save_proj(int, wm_window*) {}
void show_pattern_properties(wm_window*) {}
int  icon_handler(wm_event*, window_manager*) { return 0; }  // drawn in its colour

// The main menu's item builder, as its Part gives it.
char* add_menu_item(char* menu, const char* item, uint32_t flags) {
    if (!item) return menu;
    size_t used = menu ? strlen(menu) : 0;
    size_t need = used + strlen(item) + 8;
    if (!menu || kmem_get_size(menu) < need) {
        char* grown = (char*)kmem_resize(menu, need + 64);
        if (!grown) return menu;
        if (!menu) grown[0] = 0;
        menu = grown;
    }
    if (used && !(flags & 2)) strcat(menu, "\n");
    strcat(menu, item);
    if (flags & 4) strcat(menu, " ...");
    if (flags & 1) strcat(menu, "@");
    return menu;
}
