// app/pattern/pat_actions.h: how the pattern editor fills the song engine's undo records for pattern
// edits (create_pat_action, create_pat_op_action), and the block header of the block
// operations. The engine performs, undoes and redoes them (engine/brenix_action.h); the
// refresh afterwards is app_refresh.cpp's. Code: pat_actions.cpp.
#pragma once
#include <cstdint>

#include "base/undo.h"
#include "wm/wm.h"

struct brenix_main_data;

// Clears the record and fills type, par1 = pattern, par2 = the cursor word (line << 12 |
// column << 8 | track). Left untouched when win is not in a main window.
void create_pat_action(undo_action* action, int pat, uint32_t type, wm_window* win);
// A BRENIX_ACTION_PAT_WRITE_BLOCK record: par3 = sub-operation, par4 = parameter, data = the
// 16-byte block header (x << 16 | x + width, y, y + height, extra) followed, except for
// transpose (7) and remap (10), by width x height zeroed cells. 0, or -1 when win is not in
// a main window or the block cannot be allocated (the record then owns nothing).
int  create_pat_op_action(undo_action* action, int pat, int op, int parameter, int extra, int x,
                          int y, int width, int height, wm_window* win);
// Adds the action to the main window's undo manager (which performs it) and closes the
// level; a refused action's data is freed. 0, or the manager's non-zero result.
int  pat_add_action(undo_action* action, brenix_main_data* d);
