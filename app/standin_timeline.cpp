// app/standin_timeline.cpp: least stand-ins for calls the timeline makes into parts built
// elsewhere (the main menu's add_menu_item, the pattern editor's create_pat_action and
// set_cursor_position2).
#include <cstring>

#include "app/brenix_main.h"
#include "app/main_menu.h"
#include "app/pat_editor.h"
#include "base/kmem.h"
#include "base/undo.h"

// Stand-in: appends "\n" item "@" as flags 1 asks.
char* add_menu_item(char* menu, const char* item, int flags) {
    size_t old = menu ? strlen(menu) : 0, add = strlen(item) + 8;  // "\n", " ...", "@", the end
    char* grown = (char*)kmem_resize(menu, old + add);
    if (!grown) {
        kmem_free(menu);
        return nullptr;
    }
    if (old == 0) grown[0] = 0;
    if (old > 0 && !(flags & 2)) strcat(grown, "\n");
    strcat(grown, item);
    if (flags & 4) strcat(grown, " ...");
    if (flags & 1) strcat(grown, "@");
    return grown;
}

// Stand-in: the record cleared, type and pattern set, cursor word 0.
void create_pat_action(undo_action* action, int pat, uint32_t type, wm_window* win) {
    if (!check_brenix_win(win, "create_pat_action")) return;
    *action = {};
    action->type = type;
    action->par1 = (uint32_t)pat & 0xFFFFFF;
}

// Stand-in: the pattern becomes the current one; the editor's cursor is not kept here.
void set_cursor_position2(wm_window* win, int pat, int, int, int) {
    brenix_main_data* d = check_brenix_win(win, "set_cursor_position2");
    if (d && d->engine) d->engine->patn = pat;
}
