// engine/brenix_action.h: the song engine's undoable edit actions: the BRENIX_ACTION_ codes,
// the handler the engine gives its undo manager (base/undo.h), and the pattern image that
// the remove and inject actions keep. Cell actions: brenix_action_cells.cpp; pattern and
// timeline actions: brenix_action_pattern.cpp; module-net actions: brenix_action_module.cpp.
#pragma once
#include <cstdint>

#include "base/undo.h"

struct brenix_engine;

// Action types (undo_action.type). The comment names the data the action keeps.
enum : uint32_t {
    BRENIX_ACTION_SET_NOTE          = 0,   // par3-par4: a cell
    BRENIX_ACTION_SET_NOTE_STEP     = 1,   // par3-par4: a cell; par1 bits 24-31: edit step;
                                           // par5: the line the do wrote
    BRENIX_ACTION_TRACK_INSERT_NOTE = 2,   // par3-par4: the cell pushed off the last line
    BRENIX_ACTION_TRACK_DELETE_NOTE = 3,   // par3-par4: the removed cell
    BRENIX_ACTION_PAT_WRITE_BLOCK   = 4,   // par3 sub-operation, par4 value; data: block
    BRENIX_ACTION_PAT_SWAP_DATA     = 5,   // data: all cells; par3, par4: their size
    BRENIX_ACTION_PAT_SHRINK        = 6,   // data: the visible lines, every allocated track;
                                           // par3 lines, par4 tracks
    BRENIX_ACTION_PAT_EXPAND        = 7,   // data: the hidden rows the stretch wrote over;
                                           // par3 tracks, par4 rows
    BRENIX_ACTION_PAT_SLICE         = 8,   // par3 slice line; par4 the new slot
    BRENIX_ACTION_TRACK_SET_VALUES  = 9,   // par4 pattern, par3 track; data: a value per line
    BRENIX_ACTION_PAT_RESIZE        = 10,  // par3 tracks, par4 lines (0 = unchanged); par5:
                                           // which of them the first do found set
    BRENIX_ACTION_PAT_ICON          = 11,  // data: 16 icon rows
    BRENIX_ACTION_PAT_COLORS        = 12,  // par3, par4: foreground, background RGB
    BRENIX_ACTION_PAT_NAME          = 13,  // data: the other name or none
    BRENIX_ACTION_PAT_FLAGS         = 14,  // par3: PFLG bits to toggle
    BRENIX_ACTION_PAT_MOVE          = 15,  // par3 count; data: {slot, x, y} triples
    BRENIX_ACTION_PAT_UNMUTE_ALL    = 16,  // data: {slot, saved flags} pairs
    BRENIX_ACTION_PAT_TOGGLE_FLAGS  = 17,  // par1 count, par2 bits; data: slots
    BRENIX_ACTION_PAT_NEW           = 18,  // par1 slot, par3 lines, par4 tracks; data: x, y, seed
    BRENIX_ACTION_PAT_DELETE        = 19,  // par1 slots, par2 non-clones; data: slots, image, holes
    BRENIX_ACTION_PAT_CLONE         = 20,  // par1 count; data: sources, then results
    BRENIX_ACTION_RECORD            = 21,  // par1 count, par2 non-clones; data: results, image
    BRENIX_ACTION_MOD_MOVE          = 22,  // par1 module; par2, par3: x, y
    BRENIX_ACTION_MOD_MSB           = 23,  // par2 bits set, par3 bits cleared, par4 saved flags
    BRENIX_ACTION_MOD_UNMUTE_ALL    = 24,  // data: {module, saved flags} pairs
    BRENIX_ACTION_MOD_FINETUNE      = 25,  // par2 finetune, par3 relative note
    BRENIX_ACTION_MOD_NAME          = 26,  // data: the other name's characters or none
    BRENIX_ACTION_MOD_COLOR         = 27,  // par2 bytes 0-2
    BRENIX_ACTION_MOD_LAYER         = 28,  // par2 low byte
    BRENIX_ACTION_MOD_SCALE         = 29,  // par2 low 16 bits
    BRENIX_ACTION_MOD_VISUALIZER    = 30,  // par2
    BRENIX_ACTION_MOD_MIDI_IN       = 31,  // par2: MIDI-in flags
    BRENIX_ACTION_MOD_LINK          = 32,  // par1 source, par2 destination; data: both
                                           // modules' link lists as the other state has them
    BRENIX_ACTION_MOD_ADD           = 33,  // par2 type | previous module << 16; par3 x, par4 y,
                                           // par5 layer; data: module image after an undo
    BRENIX_ACTION_MOD_REMOVE        = 34,  // par1 module; data: its image
    BRENIX_ACTION_MOD_RANDOMIZE     = 35,  // par1 module; data: the other state's image
    BRENIX_ACTION_MOD_LOAD          = 36,  // par1 loaded module, par2 module selected before
    BRENIX_ACTION_MOD_EXCHANGE      = 37,  // par1, par2 modules
    BRENIX_ACTION_CTL_MIDI_MAP      = 38,  // par1 module, par2 controller, par3 binding, par4 pars
    BRENIX_ACTION_SNAPSHOT          = 39,  // data: counts, slots, modules, project image
    BRENIX_ACTION_RESTART_LINE      = 40,  // par1
    BRENIX_ACTION_SYNC_FLAGS        = 41,  // par1
    BRENIX_ACTION_TYPES             = 42,
};

// Sub-operations of BRENIX_ACTION_PAT_WRITE_BLOCK that the handler knows by number; the
// other cell swaps are the pattern editor's (3, 5, 6, 8, 9, 11, 12, 22, 23).
enum : int32_t {
    BRENIX_BLOCK_OP_TRANSPOSE = 7,   // par4 semitones
    BRENIX_BLOCK_OP_REMAP     = 10,  // par4: source module, destination << 10, project bit
    BRENIX_BLOCK_OP_COUNT     = 24,  // codes from here on change nothing
};
constexpr uint32_t BRENIX_REMAP_MODULE_MASK = 0x3FF;
constexpr uint32_t BRENIX_REMAP_PROJECT     = 0x100000;  // every non-clone pattern, not the block

// Head of a PAT_WRITE_BLOCK data block; swap operations follow it with the saved cells,
// line by line, (end track - first track) cells per line.
struct brenix_block_head {
    uint32_t tracks;      // first track << 16 | end track (exclusive)
    int32_t  first_line;
    int32_t  end_line;    // exclusive
    int32_t  editor;      // the pattern editor's word
};
static_assert(sizeof(brenix_block_head) == 16, "the block head is four words");

// [SECTION] Pattern image
// Patterns in one data block (PAT_DELETE, RECORD): an info head per pattern, a pattern head
// per non-clone, then per non-clone in the same order its cells and its name.

struct brenix_pattern_image_info {
    uint32_t flags;   // timeline entry flags (BRENIX_PAT_INFO_)
    int32_t  parent;  // a clone's parent slot
    int32_t  x;       // start line
    int32_t  y;
};
static_assert(sizeof(brenix_pattern_image_info) == 16, "four 32-bit words");

// A brenix_pattern from its cells to its background colour, with the two references replaced
// by the sizes of what follows. The reserved bytes stand where padding would; writers zero
// them. Images have no alignment: heads are copied in and out with memcpy.
struct brenix_pattern_image_head {
    uint64_t cells_size;  // bytes of the cell block: allocated tracks x lines x 8
    int32_t  data_xsize;  // allocated tracks
    int32_t  data_ysize;  // allocated lines
    uint32_t id;          // a removed pattern's own; 0 (the recorder's): a fresh id on injection
    int32_t  channels;    // visible tracks
    int32_t  lines;       // visible lines
    int32_t  ysize;       // height on the timeline
    uint32_t flags;       // PFLG
    uint32_t reserved;
    uint64_t name_size;   // bytes of the name with its zero; 0 = no name
    uint16_t icon[16];
    uint8_t  fg[3];
    uint8_t  bg[3];
    uint8_t  reserved2[2];
};
static_assert(sizeof(brenix_pattern_image_head) == 88, "pattern heads have no hidden padding");

// [SECTION] Handler

// Performs (redo 1: do or redo) or reverses (redo 0) one action; the engine is the undo
// data's user data. Adds 1 to the engine's action counter, then calls the application's
// refresh hook (brenix_action_handler_gfx) unless the engine has BRENIX_ENGINE_NO_GFX.
// 0 on success, 1 when the action failed; a failed action leaves the song as it was.
int brenix_action_handler(int redo, undo_action* action, undo_data* ud);
