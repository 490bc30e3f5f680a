// engine/brenix_midi_in.h: the song engine's MIDI keyboard places and the external sync
// (MIDI clock, start/stop, song position, host sync), read by the render at the start of
// every sub-piece on the audio thread. Keyboard record: brenix_engine.h; code and call
// flow: brenix_midi_in.cpp.
#pragma once
#include <cstdint>

#include "base/ktime.h"

struct brenix_engine;

// Sync flags (SFGS) of the engine; saved with the project.
enum : uint32_t {
    BRENIX_SFGS_MIDI_START_STOP = 0x01,  // MIDI Start, Continue and Stop play and stop
    BRENIX_SFGS_MIDI_TEMPO      = 0x02,  // MIDI Clock drives the ticks (external clock)
    BRENIX_SFGS_MIDI_POSITION   = 0x04,  // Song Position Pointer jumps
    BRENIX_SFGS_HOST_START_STOP = 0x08,  // host sync messages play, continue and stop
    BRENIX_SFGS_HOST_TEMPO      = 0x10,  // host sync messages set the BPM
    BRENIX_SFGS_HOST_POSITION   = 0x20,  // host sync messages set the position
};
constexpr uint32_t BRENIX_SFGS_DEFAULT = BRENIX_SFGS_MIDI_START_STOP | BRENIX_SFGS_HOST_START_STOP;

// Handles every due message of every keyboard place: offset is the sub-piece's frame in the
// render piece, t its time and latency the request's latency, both in ktime_ticks. A message
// is due when its time is 0 or t - latency has reached it. Audio thread, inside the render.
void brenix_read_midi_keyboards(int offset, ktime_ticks t, int32_t latency, brenix_engine* e);
