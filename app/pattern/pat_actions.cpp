// app/pattern/pat_actions.cpp: the undo records of pattern edits. The engine's action handler does
// the work; these only name the pattern, the cursor and the block, so that undo returns the
// cursor to where the edit was made. Records: pat_actions.h.
#include "app/pattern/pat_actions.h"

#include <cstring>

#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_action.h"
#include "wm/wm_window.h"

constexpr uint32_t PAT_SLOT_BITS = 0xFFFFFF;  // par1: pattern slot (bits 24-31 are the edit step)

static uint32_t cursor_word(brenix_main_data* d) {
    int track = 0, column = 0, line = 0;
    get_cursor_position(d->win, &track, &column, &line);
    return pat_cursor_word(track, column, line);
}

void create_pat_action(undo_action* action, int pat, uint32_t type, wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "create_pat_action");
    if (!d) return;
    memset(action, 0, sizeof(*action));
    action->type = type;
    action->par1 = (uint32_t)pat & PAT_SLOT_BITS;
    action->par2 = cursor_word(d);
}

int create_pat_op_action(undo_action* action, int pat, int op, int parameter, int extra, int x,
                         int y, int width, int height, wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "create_pat_op_action");
    if (!d) return -1;
    create_pat_action(action, pat, BRENIX_ACTION_PAT_WRITE_BLOCK, win);
    action->par3 = op;
    action->par4 = parameter;
    bool cells = op != BRENIX_BLOCK_OP_TRANSPOSE && op != BRENIX_BLOCK_OP_REMAP;
    uint64_t n = cells && width > 0 && height > 0 ? (uint64_t)width * (uint64_t)height : 0;
    uint64_t size = sizeof(brenix_block_head) + n * sizeof(uint64_t);
    action->data = kmem_new(size, "create_pat_op_action");
    if (!action->data) return -1;
    memset(action->data, 0, size);
    brenix_block_head h = {(uint32_t)x << 16 | (uint32_t)(x + width), y, y + height, extra};
    memcpy(action->data, &h, sizeof(h));
    return 0;
}

int pat_add_action(undo_action* action, brenix_main_data* d) {
    undo_data* ud = &d->engine->undo;
    int r = undo_add_action(action, ud);
    if (r != 0) {
        kmem_free(action->data);
        action->data = nullptr;
    }
    undo_next_level(ud);
    return r;
}
