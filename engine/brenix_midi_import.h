// engine/brenix_midi_import.h: standard MIDI files turned into a project: the file reader
// and the conversion that the project loader runs after preparing a full or merge load.
// Not built yet: the reader takes no file, so MIDI files fail the load and the project
// stays as it was.
#pragma once
#include <cstdint>

#include "base/kfs.h"

struct brenix_engine;
struct midi_file;  // the MIDI file record

// Reads the file from its start; the record, or NULL when the file is no MIDI file (one
// starting "MThd") or cannot be read. For now always NULL (logged for a MIDI file).
midi_file* midi_file_load_from_fd(kfs_fd f);
void       midi_file_remove(midi_file* mf);
// Converts the record into the prepared engine (load flags of brenix_proj_load.h); 0 or an
// error code of the loader.
int        brenix_import_midi_file(midi_file* mf, uint32_t load_flags, brenix_engine* e);
