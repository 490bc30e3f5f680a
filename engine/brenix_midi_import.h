// engine/brenix_midi_import.h: standard MIDI files turned into a project: the file reader,
// the conversion that the project loader runs after preparing a full or merge load, and
// what the MIDI and XM/MOD imports share (new patterns, module colours and places, the
// Amplifier they feed, writing a cell into a growing pattern). Code: brenix_midi_import.cpp.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "msynth/msynth.h"

struct brenix_engine;
struct brenix_note;

struct midi_track {
    uint8_t* data;   // kmem block of the track's event bytes; its size is the bytes read
};

struct midi_file {
    uint16_t     format;          // 0, 1 or 2
    uint16_t     tracks_num;      // entries of the track table
    uint16_t     ticks_per_qn;    // metrical time; 0 with SMPTE time
    float        fps;             // SMPTE time: 24, 25, 29.97 or 30
    int32_t      ticks_per_frame; // SMPTE time; 0 with metrical time
    midi_track** tracks;          // kmem table; an entry is NULL when its record could not be made
};

// Reads the file from its start; the record, or NULL when the file does not start with
// "MThd", or when it cannot be read or memory runs out before the record exists (*why then
// says so as a BRENIX_REASON_ code when why is not NULL; NONE for a file without "MThd").
// Reading stops early (keeping what was read) at a short chunk, at memory running out, or
// at an MTrk past the declared count.
midi_file* midi_file_load_from_fd(kfs_fd f, int* why);
void       midi_file_remove(midi_file* mf);
// True when some track holds event data: a file without any imports nothing.
bool       midi_file_has_tracks(const midi_file* mf);
// Converts the record into the prepared engine (load flags of brenix_proj_load.h); 0.
int        brenix_import_midi_file(midi_file* mf, uint32_t load_flags, brenix_engine* e);

// Writes n at (line, track) of the pattern in slot, growing the pattern when needed; a note
// off aimed at a cell holding a note goes to the next line. Nothing for an empty slot or a
// place beyond the largest pattern.
void brenix_import_put_note(int slot, int line, int track, const brenix_note* n, brenix_engine* e);

// A new pattern of lines x tracks at (x, y) on the timeline, marked as merged under
// BRENIX_LOAD_KEEP_MARKS in load_flags, its icon drawn; its slot, or -1.
int  brenix_import_new_pattern(int lines, int tracks, int x, int y, uint32_t seed, uint32_t load_flags,
                               brenix_engine* e);
// Colour k of the import's list (every fourth colour of the colour picker), RGB.
extern const uint8_t brenix_import_colors[32][3];
// Adds module i of an import at its place on a grid of six per row; its number, or -1.
int  brenix_import_add_module(msynth_handler handler, const char* name, uint32_t flags, int i, int bpm, int tpl,
                              msynth_net* net);
// Gives the module colour k mod 32 of the list.
void brenix_import_color_module(uint32_t mod_num, int k, msynth_net* net);
// Adds the "Amplifier" every imported module feeds, linked into the Output module; its
// number, or -1.
int  brenix_import_add_amplifier(uint32_t flags, int bpm, int tpl, msynth_net* net);
