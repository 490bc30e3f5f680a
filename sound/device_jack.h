// sound/device_jack.h: the JACK records shared by the audio driver (device_jack.cpp) and
// the JACK MIDI driver of the MIDI client (midi_jack.cpp): the MIDI output queue that the
// process callback drains and the JACK side of a MIDI port. Library calls: jack_loader.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/ktime.h"
#include "sound/jack_loader.h"
#include "sound/kalmir_midi.h"

struct kalmir_sound;

constexpr uint32_t JACK_MIDI_BYTES     = 32768;  // byte area of queued output, and of each input port
constexpr uint32_t JACK_MIDI_EVENTS    = 2048;   // entries of the output queue and of each input ring
constexpr uint32_t JACK_MIDI_OUT_PORTS = 128;    // ports written in one cycle

// The JACK side of a kalmir_midi_port; a kmem block.
struct jack_midi_port_data {
    jack_port_t*     jack_port;     // the registered JACK MIDI port
    uint32_t         generation;    // jack_generation of the client it was registered on
    uint32_t         cycle_stamp;   // jack_cycle_count for which cycle_buffer was fetched
    void*            cycle_buffer;  // the port buffer of that cycle
    uint32_t         cycle_events;  // output: events written into it this cycle
    std::atomic<uint32_t> out_dropped;  // output: messages dropped since the last report
                                        // (the sender adds, midi_jack_take_drops takes)
    kalmir_midi_ring in;            // input ports: received messages, made at port open so the
                                    // audio thread never allocates
};

// One queued MIDI output message.
struct jack_midi_out_entry {
    jack_midi_port_data* port;       // NULL once the port closed: the callback skips the entry
    ktime_ticks          time;       // when it is to be heard
    uint64_t             size;       // bytes
    uint8_t*             data;       // in midi_out_bytes
    uint32_t             bytes_end;  // midi_out_bytes_pos after this entry's bytes
};

// Playback or capture latency of a port (JACK_PLAYBACK_LATENCY / JACK_CAPTURE_LATENCY) in
// frames; without the library function nothing is written to range.
void device_jack_get_latency_range(jack_port_t* port, int mode, jack_latency_range_t* range);
// The process callback JACK calls once per cycle with the stream; returns 0.
int  jack_process_callback(jack_nframes_t frames, void* stream);
