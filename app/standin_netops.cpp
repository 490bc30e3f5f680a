// app/standin_netops.cpp: least stand-ins for functions other branches build; each goes
// when its own definition arrives.
#include "app/pat_editor.h"
#include "app/cpu_usage.h"
#include "app/ctl_props.h"
#include "app/find_module.h"
#include "app/main_menu.h"
#include "app/module_props.h"
#include "app/sound_net.h"

#include <cstdio>
#include <cstring>

#include "base/kmem.h"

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
int cpu_usage_win_handler(wm_event*, window_manager*) { return 0; }
