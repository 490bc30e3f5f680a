// engine/brenix_midi_import.cpp: MIDI file import. Stand-in until the import is built: the
// reader recognises a MIDI file only to say that it cannot take it.
#include "engine/brenix_midi_import.h"

#include <cstring>

#include "base/klog.h"

midi_file* midi_file_load_from_fd(kfs_fd f) {
    char magic[4];
    kfs_seek(f, 0, SEEK_SET);
    if (kfs_read(magic, 1, 4, f) == 4 && memcmp(magic, "MThd", 4) == 0)
        klog_printf("midi_file_load_from_fd(): MIDI file import is not available yet\n");
    return nullptr;
}

void midi_file_remove(midi_file*) {}

int brenix_import_midi_file(midi_file*, uint32_t, brenix_engine*) { return -1; }
