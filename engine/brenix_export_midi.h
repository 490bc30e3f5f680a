// engine/brenix_export_midi.h: the song's notes and MIDI controller cells as a Standard MIDI
// File (format 1, 24 ticks per quarter note, one MIDI tick per engine tick), one track per
// module that the patterns use. Code: brenix_export_midi.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// Results of brenix_export_to_midi.
enum : int {
    BRENIX_MIDI_EXPORT_OK          = 0,
    BRENIX_MIDI_EXPORT_OPEN_FAILED = -1,  // the file could not be created
    BRENIX_MIDI_EXPORT_NO_MEMORY   = -2,  // no file is left behind
    BRENIX_MIDI_EXPORT_WRITE_ERROR = -3,  // the file could not be written whole; removed
};

// Writes the song to path, reading the cells straight from the timeline (nothing renders).
// The engine is stopped and suspended from the sound stream meanwhile, and resumed on every
// path; only its sorted pattern list is rebuilt. A BRENIX_MIDI_EXPORT_ result (logged).
int brenix_export_to_midi(const char* path, brenix_engine* e);
