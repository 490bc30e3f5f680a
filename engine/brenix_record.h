// engine/brenix_record.h: recording what is played live into new patterns. The audio
// thread writes small records into the engine's 8 KB record ring; the record thread copies
// them every 50 ms to a scratch file of the recording's own ("3:/brenix_rec_data_<pid>_...",
// kfs_open_scratch, named in brenix_rec_state); the stop decodes the file into up to four
// patterns and adds them to the song as one undoable action. Ring and fields:
// brenix_rec_state in brenix_engine.h; code and threads: brenix_record.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// Record pattern kinds: each ends in a pattern of its own.
enum : int {
    BRENIX_REC_PAT_KBD       = 0,
    BRENIX_REC_PAT_THEREMIN  = 1,
    BRENIX_REC_PAT_CTLS      = 2,
    BRENIX_REC_PAT_SOUND2CTL = 3,
};

// Record types: the byte after a record's time delta.
enum : uint8_t {
    BRENIX_REC_NOTE_ON     = 1,  // byte note, byte velocity, varint module, varint track
    BRENIX_REC_NOTE_OFF    = 2,  // varint track
    BRENIX_REC_PITCH       = 3,  // varint pitch, byte velocity, varint module, varint track
    BRENIX_REC_PITCH_SLIDE = 4,  // as BRENIX_REC_PITCH
    BRENIX_REC_PITCH_OFF   = 5,  // varint track
    BRENIX_REC_CTL         = 6,  // varint controller, varint value, varint module
    BRENIX_REC_SOUND2CTL   = 7,  // as BRENIX_REC_CTL
};

constexpr const char* BRENIX_REC_FILE_PREFIX = "brenix_rec_data";  // of the scratch files

// [SECTION] User-interface thread

// Starts recording and playback from the current line; nothing while a recording runs. A
// recording that the recorder ended by itself is first turned into its patterns.
void brenix_record_start(brenix_engine* engine);
// Stops recording, waits for the record thread (up to 2 s, then it is told to end and
// joined) and adds the recorded patterns as one undo step; brenix_stop calls it. Without a
// recording it only resets the window's transport buttons.
void brenix_record_stop(brenix_engine* engine);
// Ends a record thread without building patterns and deletes its scratch file; the engine's
// deinit calls it.
void brenix_record_deinit(brenix_engine* engine);
// A zeroed cell block (tracks x lines of the kind) for the kind's pattern, or NULL when the
// kind recorded no line (or memory runs out). Unless the profile has "rec_no_pat_extend",
// the kind's start line first moves back to the bar (time grid x 8 lines) it lies in.
brenix_note* brenix_record_new_pattern(int kind, const char* name, brenix_engine* engine);

// [SECTION] Record thread

// Copies the ring to the scratch file until the recording stops; a full ring or a file that
// cannot be written ends the recording with a log line and keeps what was written.
void brenix_record_thread(brenix_engine* engine);

// [SECTION] Audio thread: the writers

// True while the engine records and the ring can take one more record (at most 8175 bytes
// waiting). A miss makes the record thread end the recording and the writes keep nothing
// more, so records never overwrite unsaved ones and nothing after a gap is kept.
bool brenix_record_has_room(brenix_engine* engine);
// Begins a record of kind at time (1/32 line); flags bit 0 = the current song position.
void brenix_record_write_time(int kind, int32_t time, uint32_t flags, brenix_engine* engine);
void brenix_record_write_byte(uint8_t byte, brenix_engine* engine);
// 7-bit groups, lowest first; bit 7 set when another byte follows.
void brenix_record_write_varint(uint32_t value, brenix_engine* engine);
// A controller move (controller, value and module counted from 0) at the current song
// position, when the ring has room.
void brenix_record_write_ctl(uint32_t ctl, uint32_t value, uint32_t mod, brenix_engine* engine);
