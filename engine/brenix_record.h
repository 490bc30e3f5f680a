// engine/brenix_record.h: the song engine's record ring, written on the audio thread while
// the song records (notes, theremin pitches, controller moves) and drained to the scratch
// file by the record thread. The ring lives in the engine record; until the recorder is
// built the writes record nothing.
#pragma once
#include <cstdint>

struct brenix_engine;

// Record pattern kinds: each ends in a pattern of its own.
enum : int {
    BRENIX_REC_PAT_KBD       = 0,
    BRENIX_REC_PAT_THEREMIN  = 1,
    BRENIX_REC_PAT_CTLS      = 2,
    BRENIX_REC_PAT_SOUND2CTL = 3,
};

// Record types: the byte after a record's time delta.
enum : uint8_t {
    BRENIX_REC_NOTE_ON     = 1,
    BRENIX_REC_NOTE_OFF    = 2,
    BRENIX_REC_PITCH       = 3,
    BRENIX_REC_PITCH_SLIDE = 4,
    BRENIX_REC_PITCH_OFF   = 5,
    BRENIX_REC_CTL         = 6,
    BRENIX_REC_SOUND2CTL   = 7,
};

// True while the engine records and the ring can take one more record (at most 8175 bytes
// waiting); false whenever the engine does not record, which the writers outside the
// engine (the net's MIDI bindings) rely on.
bool brenix_record_has_room(brenix_engine* engine);
// Begins a record of kind at time (1/32 line); flags bit 0 = the current song position.
void brenix_record_write_time(int kind, int32_t time, uint32_t flags, brenix_engine* engine);
void brenix_record_write_byte(uint8_t byte, brenix_engine* engine);
// 7-bit groups, lowest first; bit 7 set when another byte follows.
void brenix_record_write_varint(uint32_t value, brenix_engine* engine);

// Stops recording and builds the recorded patterns. For now nothing records, so it only
// turns a recording state left on back to 0.
void brenix_record_stop(brenix_engine* engine);
