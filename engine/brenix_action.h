// engine/brenix_action.h: the undo manager's handler of the song engine's edit actions and
// the pattern image some actions keep in their data block. The undo manager (base/undo.h)
// of every engine with undo calls the handler with the engine as its user data.
#pragma once
#include <cstdint>

#include "base/undo.h"

// Action types (undo_action.type).
enum : uint32_t {
    BRENIX_ACTION_RECORD = 21,  // inject patterns: the recorder's new patterns
    BRENIX_ACTION_TYPES  = 42,  // types at or above do nothing but the refresh
};

// A pattern image: per pattern an info head, then per non-clone pattern a pattern head, then
// per non-clone pattern its cell bytes followed by its name bytes (terminator included).
// The heads are copied in and out with memcpy: the image has no alignment.
struct brenix_pattern_image_info {
    uint32_t flags;     // timeline entry flags (BRENIX_PAT_INFO_)
    int32_t  parent;    // a clone's parent slot
    int32_t  x;         // start line
    int32_t  y;
};
static_assert(sizeof(brenix_pattern_image_info) == 16, "four 32-bit words");

// The pattern record's fields from the cells to the background colour, with the cells and
// name references replaced by their sizes in bytes.
struct brenix_pattern_image_head {
    uint64_t cells_size;  // data_xsize x data_ysize cells of 8 bytes
    int32_t  data_xsize;  // allocated tracks
    int32_t  data_ysize;  // allocated lines
    uint32_t id;          // 0: the pattern takes a fresh id when it is placed
    int32_t  channels;
    int32_t  lines;
    int32_t  ysize;
    uint32_t flags;       // PFLG
    uint64_t name_size;   // name bytes with the terminator; 0 = no name
    uint16_t icon[16];
    uint8_t  fg[3];
    uint8_t  bg[3];
};

// redo = 1 performs the action (first time or again), 0 reverses it; 0 on success, 1 on
// failure. Only BRENIX_ACTION_RECORD changes the song for now; other types succeed
// without a change.
int brenix_action_handler(int redo, undo_action* action, undo_data* ud);
