// engine/brenix_load_reason.h: why a load refused a file, as one code the readers, the whole
// file read and the project loader share; the English text of each (the log's, and the
// engine's answer). The application shows the same reasons in the user's language from its
// own text table, one text per code. Texts: brenix_load_reason.cpp.
#pragma once

enum : int {
    BRENIX_REASON_NONE = 0,         // "" (nothing refused)
    BRENIX_REASON_NO_SONG,          // no reader knew the file
    BRENIX_REASON_NO_FILE,          // the path names nothing
    BRENIX_REASON_NO_PERMISSION,
    BRENIX_REASON_CANNOT_OPEN,      // any other failure to open it
    BRENIX_REASON_FOLDER,
    BRENIX_REASON_NOT_REGULAR,      // a FIFO, socket or device: refused before anything waits
    BRENIX_REASON_CANNOT_READ,
    BRENIX_REASON_TOO_LARGE,        // above BRENIX_IMPORT_MAX_FILE
    BRENIX_REASON_NO_MEMORY,
    BRENIX_REASON_BLOCK_UNREADABLE,  // a project's block
    BRENIX_REASON_DAMAGED,           // a project's size, count or number out of range
    BRENIX_REASON_MODULE_NOT_MADE,
    BRENIX_REASON_MIDI_NO_TRACK,
    BRENIX_REASON_XM_HEADER,
    BRENIX_REASON_XM_VERSION,
    BRENIX_REASON_XM_PATTERNS,       // more than XM_MAX_PATTERNS
    BRENIX_REASON_PATTERN_DATA,      // the file ends in the patterns
    BRENIX_REASON_SAMPLE_DATA,       // the file ends in the samples
    BRENIX_REASON_XM_SAMPLES,        // an instrument's sample count
    BRENIX_REASON_MOD_SHORT,         // the MOD layout checks, in their order
    BRENIX_REASON_MOD_SONG_LENGTH,
    BRENIX_REASON_MOD_ORDERS,
    BRENIX_REASON_MOD_PATTERNS,
    BRENIX_REASON_MOD_SAMPLES,
    BRENIX_REASON_MOD_NO_15,
    BRENIX_REASONS_NUM
};

// The English text of a reason ("" for BRENIX_REASON_NONE and for a code outside the list).
const char* brenix_load_reason_text(int reason);
// The reason for a path that did not open, from the open's errno.
int         brenix_load_open_reason(int err);
