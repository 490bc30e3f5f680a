// sound/kalmir_midi.h: the MIDI client and its ports. For now the global init and deinit
// the engine main calls, plus the client record and the calls the module net makes; until
// the MIDI client lands those calls open nothing (the client stays closed, no port opens).
#pragma once
#include <cstdint>

#include "base/kthread.h"
#include "base/ktime.h"

struct kalmir_sound;
struct kalmir_midi_port;  // one port slot (MIDI client)
struct midi_seq_data;     // the ALSA sequencer side of a client

// Client flags.
constexpr uint32_t KALMIR_MIDI_CLIENT_MUTEX = 0x1;  // every operation takes the client's mutex
constexpr uint32_t KALMIR_MIDI_CLIENT_OPEN  = 0x2;  // set by a successful open
// Port flags.
constexpr uint32_t KALMIR_MIDI_PORT_READ    = 0x1;  // input port
constexpr uint32_t KALMIR_MIDI_PORT_WRITE   = 0x2;  // output port
constexpr uint32_t KALMIR_MIDI_PORT_FAILED  = 0x4;  // device side failed to open

// One MIDI message.
struct kalmir_midi_event {
    ktime_ticks time;  // received, or when to send
    uint64_t    size;  // bytes
    uint8_t*    data;  // status byte, data bytes
};

// A MIDI client, allocated by its owner and filled by kalmir_midi_client_open.
struct kalmir_midi_client {
    kalmir_sound*     stream;         // may be NULL
    uint32_t          flags;          // KALMIR_MIDI_CLIENT_
    kalmir_midi_port* ports[64];      // NULL until a slot is first used
    uint32_t          used_ports;     // index of the last active slot + 1
    char*             name;           // kmem copy
    uint32_t          driver;         // 0 ALSA, 1 JACK
    midi_seq_data*    seq;            // NULL under JACK
    kmutex            mutex;          // with KALMIR_MIDI_CLIENT_MUTEX
    ktime_ticks       last_in_time;   // 0 = none
    ktime_ticks       last_out_time;  // 0 = none
};

int kalmir_midi_global_init();    // returns 0
int kalmir_midi_global_deinit();  // returns 0

// Stand-ins that the MIDI client replaces: open zeroes the record and stores the stream
// but opens no driver (-1, the client stays closed); the other calls then answer as they
// do for a closed client.
int kalmir_midi_client_open(kalmir_midi_client* c, kalmir_sound* stream, const char* name,
                            uint32_t flags);
int kalmir_midi_client_close(kalmir_midi_client* c);                  // 0
int kalmir_midi_client_open_port(kalmir_midi_client* c, const char* port_name,
                                 const char* device, uint32_t flags);  // slot or -1
int kalmir_midi_client_close_port(kalmir_midi_client* c, int slot);    // 0 or -1
int kalmir_midi_client_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt);
