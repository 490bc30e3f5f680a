// app/standin_meta.cpp: stand-ins for the window stack's push and pop (and the Back button's
// action) until the window-stack work lands; they follow its steps closely enough to edit a
// MetaModule's project in the main window and go back.
#include <cstring>

#include "app/brenix_main.h"
#include "app/proj_cmds.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "modules/control/metamodule.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// user_data is the main window, set in reinit_ui.
static int back_action(void* user_data, wm_window*, window_manager*) {
    brenix_stack_pop((wm_window*)user_data);
    return 0;
}

// The Back button shows only from level 1 up; the screen is redrawn only when its hidden state
// changes.
static void reinit_ui(wm_window* main_win, brenix_main_data* d) {
    if (!d->back_button) return;
    set_action_handler(d->back_button, back_action, main_win, main_win->wm);
    int changed = d->stack_ptr >= 1 ? clear_window_hidden(d->back_button) : set_window_hidden(d->back_button);
    if (!changed) return;
    recalc_regions(main_win->wm);
    draw_window(main_win->wm->root, main_win->wm);
}

int brenix_stack_push(brenix_engine* inner, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_push");
    // Returns 1 without main data, with no inner engine, or when level n + 1 would reach
    // BRENIX_STACK_LEVELS.
    if (!d || !inner || d->stack_ptr + 1 >= BRENIX_STACK_LEVELS) return 1;
    int n = d->stack_ptr;
    char* outer = brenix_stack_get_name(main_win, n);
    char* next = brenix_stack_get_name(main_win, n + 1);
    // Level n holds the outer project and level n + 1 the inner engine's project, which is then
    // loaded into the main window.
    int r = outer && next ? save_proj_with_ui_info(outer, main_win) : 1;
    if (r != 0) {
        if (outer) kfs_remove_file(outer);
    } else {
        kmem_free(d->stack_paths[n]);
        // The outer project path is kept so that pop can restore it.
        d->stack_paths[n] = d->proj_path ? kmem_strdup(d->proj_path) : nullptr;
        d->stack_ptr = n + 1;
        r = brenix_save_proj(next, 0, inner);
        if (r == 0) r = load_proj_with_name(next, 0, 0, main_win);
        // If the inner project fails, its file is removed and stack_ptr goes back to n.
        if (r != 0) {
            kfs_remove_file(next);
            d->stack_ptr = n;
        } else {
            kmem_free(d->proj_path);
            // The level file must not become the project path, so Save asks for a name.
            d->proj_path = nullptr;
            reinit_ui(main_win, d);
            klog_printf("Stack push %d\n", d->stack_ptr);
        }
    }
    kmem_free(outer);
    kmem_free(next);
    return r;
}

void brenix_stack_pop(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_pop");
    if (!d || d->stack_ptr < 1) return;
    int n = d->stack_ptr;
    char* cur = brenix_stack_get_name(main_win, n);
    char* prev = brenix_stack_get_name(main_win, n - 1);
    // If the current level cannot be saved, its file is removed and the main window stays on this
    // level.
    if (!cur || !prev || save_proj_with_ui_info(cur, main_win) != 0) {
        if (cur) kfs_remove_file(cur);
    } else {
        d->stack_ptr = n - 1;
        if (load_proj_with_name(prev, 0, BRENIX_LOAD_AUTOSAVE, main_win) == 0) {
            kmem_free(d->proj_path);
            d->proj_path = d->stack_paths[n - 1] ? kmem_strdup(d->stack_paths[n - 1]) : nullptr;
            d->engine->session_changed = 1;
            // -2 means several modules are marked, and the level file is kept. A marked module
            // clears its mark and loads the level file. Any other result just removes the file.
            int mod = metamodule_find_stack_edit(d->engine->net);
            if (mod == -2) {
                klog_printf("brenix_stack_pop(): several modules are marked; %s is kept\n", cur);
            } else {
                if (mod >= 0) {
                    metamodule_set_stack_edit((uint32_t)mod, false, d->engine->net);
                    metamodule_load(cur, mod, d->engine->net);
                }
                kfs_remove_file(cur);
            }
            reinit_ui(main_win, d);
            klog_printf("Stack pop %d\n", d->stack_ptr);
        }
    }
    kmem_free(cur);
    kmem_free(prev);
}
