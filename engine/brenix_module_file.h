// engine/brenix_module_file.h: one module as a run of blocks: the module file (".brnsynth",
// "BSYN" ... "SEND") and the module record inside a project file; the writer, the module
// file loader, the type lookup by name, and the module record that the project loader
// (brenix_proj_load.cpp) collects with the same block meanings. Block layer:
// brenix_proj_file.h.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "msynth/msynth.h"

struct brenix_engine;

// Flags of brenix_save_module_to_fd.
enum : uint32_t {
    BRENIX_MODULE_SAVE_POSITION        = 0x1,   // SXXX, SYYY, SZZZ and the link blocks
    BRENIX_MODULE_SAVE_NO_VISUALISER   = 0x2,   // no SVPR
    BRENIX_MODULE_SAVE_IN_PROJECT      = 0x4,   // no BSYN, VERS, SEND (the project adds SEND)
    BRENIX_MODULE_SAVE_NO_OUTPUT_LINKS = 0x8,   // no SLNk, SLnk
    BRENIX_MODULE_SAVE_SELECTED_LINKS  = 0x10,  // links to unselected modules written as -1
};
// Flag of brenix_load_module_from_fd: take position and links from the file.
constexpr uint32_t BRENIX_MODULE_LOAD_POSITION = 0x1;

// Module flags that exist only in memory (a file's SFFF never holds the top three bits).
constexpr uint32_t BRENIX_MODULE_FILE_FLAGS   = 0x1FFFFFFF;  // bits SFFF stores
constexpr uint32_t BRENIX_MODULE_JUST_LOADED  = 0x20000000;  // added by the running load
constexpr uint32_t BRENIX_MODULE_PLACEHOLDER  = 0x80000001;  // slot held for an empty file slot

// Writes module mod_num (flags BRENIX_MODULE_SAVE_). 0, or 1 for no file, no such module or
// a failed write. MSYNTH_CMD_BEFORE_SAVE and MSYNTH_CMD_AFTER_SAVE go around the writing; a
// negative answer to the first fails the save (nothing of the module is written).
int brenix_save_module_to_fd(uint32_t mod_num, kfs_fd f, uint32_t flags, brenix_engine* e);
// The same into a path, written beside it and renamed over it; a link at the path is
// followed (the user's module files) or, with KFS_SAFE_REPLACE_LINK, replaced and its file
// never written (the module clipboard). 0, or 1.
int brenix_save_module(uint32_t mod_num, const char* path, uint32_t flags, brenix_engine* e,
                       kfs_safe_link link = KFS_SAFE_FOLLOW_LINK);
// Reads a module file and adds the module (slot -1: the first free one) at x, y on layer
// (flag BRENIX_MODULE_LOAD_POSITION: position and links from the file instead). The new
// module's number, or -1 (logged) with the net unchanged.
int brenix_load_module_from_fd(int slot, int x, int y, int layer, kfs_fd f, uint32_t flags,
                               brenix_engine* e);
int brenix_load_module(int slot, int x, int y, int layer, const char* path, uint32_t flags,
                       brenix_engine* e);
// Positions of module in the partners' lists: for each link slot j naming an existing
// module, the index of module in that module's output list (outputs set) or input list.
// A new kmem block of count entries (-1 = not there), or NULL when none was found.
int32_t* get_links2(msynth_net* net, uint32_t module, const int32_t* links, int32_t count,
                    bool outputs);

// [SECTION] The module record shared with the project loader

// One chunk of a module record.
struct brenix_chunk_rec {
    uint32_t num;    // chunk slot
    void*    data;   // kmem block (CHDT) or NULL
    uint32_t flags;  // CHFF
    int32_t  freq;   // CHFR
};

// Everything a module's blocks give, collected until SEND. Owned blocks are freed by
// brenix_mod_rec_free unless apply took them over.
struct brenix_mod_rec {
    uint32_t          flags;           // SFFF & BRENIX_MODULE_FILE_FLAGS
    char              name[MSYNTH_NAME_LEN + 1];
    msynth_handler    handler;         // from STYP; NULL without one
    char*             type_name;       // kmem: the STYP name when no type answers it
    int32_t           finetune;
    int32_t           relnote;
    int32_t           x;
    int32_t           y;
    uint8_t           layer;
    uint16_t          scale;           // 256 = 1.0
    int32_t           visualizer;
    uint8_t           has_visualizer;
    uint8_t           color[3];
    uint32_t          midi_in_flags;
    char*             midi_out;        // kmem: SMIN, zero-terminated, or NULL
    int32_t           midi_ch;
    int32_t           midi_bank;
    int32_t           midi_prog;
    int32_t*          in_links;        // kmem SLNK: count from its size
    int32_t*          in_pos;          // kmem SLnK, may be shorter than in_links
    int32_t*          out_links;       // kmem SLNk
    int32_t*          out_pos;         // kmem SLnk
    int32_t           values[MSYNTH_MAX_CTLS];  // CVAL in order
    uint32_t          values_num;
    uint32_t*         bindings;        // kmem CMID: binding and parameter words per controller
    brenix_chunk_rec* chunks;          // kmem block of chunks_num records
    uint32_t          chunks_num;
    uint32_t          chunk_slots;     // CHNK; chunk blocks before it are refused
    uint8_t           has_chunk_table;
    int32_t           cur_chunk;       // index into chunks selected by CHNM, -1 none
};

// Which blocks a reader takes.
enum : uint32_t {
    BRENIX_MOD_REC_POSITION      = 0x1,   // SXXX, SYYY, SZZZ
    BRENIX_MOD_REC_INPUT_LINKS   = 0x2,   // SLNK, SLnK
    BRENIX_MOD_REC_OUTPUT_LINKS  = 0x4,   // SLNk, SLnk
    BRENIX_MOD_REC_TYPE_IF_EXISTS = 0x8,  // STYP only after an SFFF with MSYNTH_FLAG_EXISTS
    BRENIX_MOD_REC_NO_VISUALISER = 0x10,  // SVPR ignored
};
// Answers of brenix_mod_rec_take.
enum : int {
    BRENIX_MOD_REC_TAKEN     = 0,   // a module block, taken or ignored
    BRENIX_MOD_REC_OTHER     = 1,   // not a module block
    BRENIX_MOD_REC_MALFORMED = -1,  // a size, count or number out of range (logged)
    BRENIX_MOD_REC_NO_MEMORY = -2,
};

// Start values of a record (x, y and layer as given).
void brenix_mod_rec_init(brenix_mod_rec* r, int x, int y, int layer);
// Frees whatever the record still owns and starts it again with x, y and layer.
void brenix_mod_rec_free(brenix_mod_rec* r, int x, int y, int layer);
// Takes the engine's current block into the record (reader flags BRENIX_MOD_REC_); data it
// keeps leaves the engine's block_data field.
int  brenix_mod_rec_take(brenix_mod_rec* r, uint32_t reader_flags, brenix_engine* e);
// Entry j of a stored position list (SLnK, SLnk), or -1 (first free entry) when there is
// none or it is beyond any list the net could hold, so a damaged file cannot size a link list.
int32_t brenix_mod_rec_link_pos(const int32_t* positions, uint32_t j, msynth_net* net);
// Applies tuning, scale, colour, visualisation, controller values (clamped to each
// controller's range) and bindings, chunks (taken over), MIDI settings, the kept type name,
// then MSYNTH_CMD_SETUP_FINISHED, to an added module. Links are the caller's. False when
// memory ran out and a value, binding or chunk could not be stored.
bool brenix_mod_rec_apply(brenix_mod_rec* r, uint32_t mod_num, brenix_engine* e);
