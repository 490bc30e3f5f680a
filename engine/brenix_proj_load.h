// engine/brenix_proj_load.h: the project loader: project files (full loads and merges),
// and the dispatch of MIDI files and XM/MOD songs to their imports. File format and writer:
// brenix_proj_file.h; module records: brenix_module_file.h.
#pragma once
#include <cstdint>

#include "base/kfs.h"

struct brenix_engine;

// Load flags.
enum : uint32_t {
    BRENIX_LOAD_KEEP_NAME      = 0x1,    // NAME does not replace the project name
    BRENIX_LOAD_NO_VISUALISER  = 0x2,    // SVPR ignored
    BRENIX_LOAD_FIRST_PATTERN  = 0x4,    // the rebuilt engine starts with an empty pattern
    BRENIX_LOAD_KEEP_VERSION   = 0x8,    // BVER ignored; base version = the current one
    BRENIX_LOAD_MERGE_MODULES  = 0x10,   // merge: add the file's modules
    BRENIX_LOAD_MERGE_PATTERNS = 0x20,   // merge: add the file's patterns
    BRENIX_LOAD_KEEP_MARKS     = 0x40,   // just-loaded marks stay after the load
    BRENIX_LOAD_SORT_ONCE      = 0x80,   // sort the timeline once, then freeze it
    BRENIX_LOAD_AUTOSAVE       = 0x100,  // full load: the next autosave writes the session
};

// Results of brenix_load_proj_from_fd besides 0.
enum : int {
    BRENIX_LOAD_NOT_A_PROJECT = -1,   // no project, MIDI, XM or MOD song: nothing changed
    BRENIX_LOAD_ERR_READ      = 2,    // a block could not be read: nothing changed
    BRENIX_LOAD_ERR_PATTERN   = 3,    // a pattern or clone slot could not be made
    BRENIX_LOAD_ERR_VALUES    = 4,    // (kept for callers; controller values need no memory now)
    BRENIX_LOAD_ERR_CHUNKS    = 5,    // memory for a module's chunks ran out: nothing changed
    BRENIX_LOAD_ERR_HOLDER    = 6,    // a placeholder module could not be added
    BRENIX_LOAD_ERR_MODULE    = 7,    // a module, or memory for its values, chunks or links
    BRENIX_LOAD_ERR_DAMAGED   = 8,    // a size, count or number out of range: nothing changed
    BRENIX_LOAD_ERR_PAT_MAP   = 101,  // memory for the pattern numbers: nothing changed
    BRENIX_LOAD_ERR_MOD_MAP   = 102,  // memory for the module numbers: nothing changed
};

// Loads the file from its start into the engine (flags BRENIX_LOAD_). A project file is
// read and checked whole before the engine is touched, so a damaged or truncated file
// leaves the project as it was; the codes 3, 6 and 7 (memory running out while building)
// come after the engine was rebuilt or merged into, and it then holds what was made,
// consistently linked. 0 or a result above (logged).
int  brenix_load_proj_from_fd(kfs_fd f, uint32_t load_flags, brenix_engine* e);
// Opens and loads a path; -1 when it cannot be opened (brenix_load_reason says why: a folder,
// a FIFO, socket or device is refused at once, never waited on). Warns in the log when the
// project comes from a newer program version.
int  brenix_load_proj(const char* path, uint32_t load_flags, brenix_engine* e);
// True for the file-type codes (kfs_find.h) this loader takes: MIDI, project, XM, MOD.
bool brenix_is_proj_file_type(int file_type);
// True for a regular file this loader takes or knows: one of those types; or, where the
// file-type detector knows no type, a file with a tag MOD trackers write that the detector
// does not list ("2CHN", "16CN": mod_has_tracker_tag), or one whose layout passes the MOD
// reader's checks (the 15-sample songs), which the detector cannot tell from other data.
bool brenix_is_proj_file(const char* path);
// The reason (BRENIX_REASON_, brenix_load_reason.h) of the result err of the last load of
// engine e (BRENIX_REASON_NONE for 0): for a file that a reader knew by its signature (a
// project, "MThd", "Extended Module: ", a MOD tag) and refused, that reader's reason; for a
// path that did not open, why; for one that no reader knew, BRENIX_REASON_NO_SONG. Asked
// right after the load: the engine keeps only its last load's reason.
int         brenix_load_reason(int err, const brenix_engine* e);
// The English text of that reason ("" for 0), as the log gives it.
const char* brenix_load_error_text(int err, const brenix_engine* e);
