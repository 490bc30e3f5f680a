// app/app_refresh.cpp: the refresh after an undoable edit of the song was done, undone or
// redone: the status line naming an undo or redo, the current pattern or module the action
// concerns, and the redraw. Panes that do not exist yet are covered by redrawing the main
// window. Declaration: app_refresh.h.
#include "app/app_refresh.h"

#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "base/kmem.h"
#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"
#include "wm/wm_layout.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

constexpr uint32_t LAST_NAMED_ACTION = 42;
constexpr uint32_t ACTION_NAMES = 373;  // text id of action type 0

static void show_undo_status(int redo, uint32_t type, window_manager* wm) {
    const char* name = type <= LAST_NAMED_ACTION ? brenix_get_string(ACTION_NAMES + type) : "?";
    char text[256];
    snprintf(text, sizeof(text), "%s: %s", brenix_get_string(redo ? 91 : 92), name ? name : "?");
    show_status_message(text, 2, wm);
}

// A module action on another module than the selected one selects it (and its layer).
static void select_action_module(uint32_t type, const undo_action* a, brenix_engine* e) {
    bool other = (int32_t)a->par1 != e->sels;
    if (!(type >= 33 && type <= 37) && !other) return;
    msynth_module* m = msynth_get_module(a->par1, e->net);
    if (!m || !(m->flags & MSYNTH_FLAG_EXISTS)) return;
    e->sels = (int32_t)a->par1;
    if (m->flags & MSYNTH_FLAG_GENERATOR) e->lgen = (int32_t)a->par1;
    e->curl = m->z;
}

// The pattern editor's cursor goes to where the action was made (or undone).
static void move_pattern_cursor(const undo_action* a, brenix_main_data* d) {
    uint32_t w = a->par2;
    set_cursor_position2(d->win, (int)(a->par1 & 0xFFFFFF), (int)(w & 0xFF), (int)((w >> 8) & 0xF),
                         (int)(w >> 12));
}

// A block operation selects what it changed again: its block (transpose, interpolations,
// place evenly, cyclic shift), the source lines of a duplicate, a cut's block when undone.
static void select_block(int redo, const undo_action* a, brenix_main_data* d) {
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    if (!td || !a->data || kmem_get_size(a->data) < sizeof(brenix_block_head)) return;
    brenix_block_head h;
    memcpy(&h, a->data, sizeof(h));
    int x1 = (int)(h.tracks >> 16), x2 = (int)(h.tracks & 0xFFFF) - 1;
    switch (a->par3) {
    case 7: case 8: case 11: case 12: case 22: case 23:
        td->sel_x1 = x1, td->sel_x2 = x2, td->sel_y1 = h.first_line, td->sel_y2 = h.end_line;
        break;
    case 9:
        td->sel_x1 = x1, td->sel_x2 = x2, td->sel_y1 = h.editor, td->sel_y2 = h.first_line;
        break;
    case 3:
        if (redo) td->sel_x1 = td->sel_x2 = td->sel_y1 = td->sel_y2 = 0;
        else td->sel_x1 = x1, td->sel_x2 = x2, td->sel_y1 = h.first_line, td->sel_y2 = h.end_line;
        break;
    default:
        break;
    }
}

static void refresh_pattern(int redo, const undo_action* a, brenix_main_data* d, window_manager* wm) {
    if (a->type == BRENIX_ACTION_PAT_WRITE_BLOCK) select_block(redo, a, d);
    move_pattern_cursor(a, d);
    draw_window(d->pat_editor ? d->pat_editor : d->win, wm);
}

// Types outside the pattern rows whose action word names a place the cursor goes back to.
static bool moves_cursor(uint32_t type) {
    return type >= 10 && type <= 15;
}

int brenix_action_handler_gfx(int redo, undo_action* action, undo_data* ud) {
    brenix_engine* e = (brenix_engine*)ud->user_data;
    brenix_main_data* d = check_brenix_win(e ? e->win : nullptr, "brenix_action_handler_gfx");
    if (!d) return 0;
    window_manager* wm = d->win->wm;
    uint32_t t = action->type;
    if (!ud->busy) show_undo_status(redo, t, wm);
    if (t == BRENIX_ACTION_PAT_COLORS) icon_editor_set_color_button((uint32_t)action->par3 >> 24, d->win);
    if (moves_cursor(t)) move_pattern_cursor(action, d);
    switch (t) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 9:
        refresh_pattern(redo, action, d, wm);
        return 0;
    case 6: case 7: case 8: case 10: case 13: case 14:
        get_pat_props_data(d->win);
        break;
    case 17: case 19: case 20: case 21: case 39:
        e->patn = action->par3;
        break;
    case 18:
        e->patn = (int32_t)(redo ? action->par1 : action->par2);
        break;
    case 22: case 23: case 24: case 25: case 26: case 27:
    case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
        select_action_module(t, action, e);
        module_ctls_reinit(d->win, 0);
        recalc_regions(wm);
        break;
    case 28: case 29: case 30:
        return 0;
    default:
        if (t >= 41) return 0;
        break;
    }
    draw_window(d->win, wm);
    return 0;
}
