// app/pattern/pat_ops.h: the pattern editor's block operations on the selection (cut, copy, paste,
// paste and mix, transpose, interpolations, duplicate, remap, place evenly, cyclic shift),
// each one undoable block action. operation_with_selection and get_pat_selected_region are
// declared with the editor (pat_editor.h). Code: pat_ops.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// Sub-operation codes of operation_with_selection (3..12 are also "Pattern" menu items).
enum : int {
    PAT_OP_CUT           = 3,
    PAT_OP_COPY          = 4,
    PAT_OP_PASTE         = 5,
    PAT_OP_PASTE_MIX     = 6,
    PAT_OP_TRANSPOSE     = 7,
    PAT_OP_INTERPOLATOR  = 8,
    PAT_OP_DUPLICATE     = 9,
    PAT_OP_REMAP         = 10,
    PAT_OP_PLACE_EVENLY  = 11,
    PAT_OP_CYCLIC_SHIFT  = 12,
    PAT_OP_INTERP_XXYY   = 22,
    PAT_OP_INTERP_VEL    = 23,
};

// Remap parameter: bits 0-9 from, 10-19 to (module numbers as shown), and the scope.
constexpr int32_t PAT_REMAP_PROJECT = 0x100000;  // every pattern that is not a clone
constexpr int32_t PAT_REMAP_PATTERN = 0x200000;  // the whole current pattern

// Place evenly on one track: the events of src (n cells, top to bottom) spread over dst (n
// cells, zeroed by the caller) at V = steps per line from the engine's TPL; an event between
// lines gets the delay effect 0x40 + 32nds of a line.
void pat_place_evenly_track(const brenix_note* src, brenix_note* dst, int n, int tpl);
