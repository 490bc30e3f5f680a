// engine/brenix_load_reason.cpp: the English texts of the load reasons of
// brenix_load_reason.h, and the reason of a failed open.
#include "engine/brenix_load_reason.h"

#include <cerrno>
#include <iterator>

// Indexed by the BRENIX_REASON_ codes in the enum's order, so a new reason needs its text at the
// same place; entry 0 stands for BRENIX_REASON_NONE.
static constexpr const char* texts[] = {
    "",
    "not a project, MIDI, XM or MOD song",
    "no such file",
    "no permission to read the file",
    "the file cannot be opened",
    "a folder, not a file",
    "not a regular file (a pipe, a socket or a device)",
    "the file cannot be read",
    "the file is too large",
    "out of memory",
    "a block of the file could not be read",
    "the file is damaged",
    "a module could not be made",
    "the MIDI file holds no track",
    "the XM header is damaged",
    "this XM version is not supported",
    "more patterns than a song holds",
    "the pattern data ends early",
    "the sample data ends early",
    "an instrument declares too many samples",
    "not a MOD song (shorter than its header)",
    "not a MOD song (song length)",
    "not a MOD song (order entries)",
    "not a MOD song (patterns beyond the end)",
    "not a MOD song (samples beyond the end)",
    "not a MOD song (no 15-sample song)",
};
// The build fails when the table and the enum differ in length.
static_assert(std::size(texts) == BRENIX_REASONS_NUM, "one text per reason");

const char* brenix_load_reason_text(int reason) {
    // Zero, negative and too-large codes all take the empty text instead of indexing outside the
    // table.
    return reason > 0 && reason < BRENIX_REASONS_NUM ? texts[reason] : "";
}

int brenix_load_open_reason(int err) {
    // ENOTDIR joins ENOENT since a non-folder path component also names nothing; ENXIO, which
    // opening a special file can give, counts as not regular; other errnos fall to CANNOT_OPEN.
    switch (err) {
    case ENOENT:
    case ENOTDIR: return BRENIX_REASON_NO_FILE;
    case EACCES:
    case EPERM:   return BRENIX_REASON_NO_PERMISSION;
    case EISDIR:  return BRENIX_REASON_FOLDER;
    case ENXIO:   return BRENIX_REASON_NOT_REGULAR;
    default:      return BRENIX_REASON_CANNOT_OPEN;
    }
}
