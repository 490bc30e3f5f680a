// sound/kalmir_midi.h: the MIDI client (up to 64 ports of time-stamped MIDI messages) and
// the boundary to its two drivers: the ALSA sequencer (sound/midi_alsa.cpp) and JACK MIDI
// (sound/midi_jack.cpp). kalmir_midi.cpp owns the port table, the locking and the routing;
// a driver owns its port_data and, for input, fills a kalmir_midi_ring the owner reads.
#pragma once
#include <cstdint>

#include "base/kthread.h"
#include "base/ktime.h"

struct kalmir_sound;
struct kalmir_midi_client;
struct midi_seq_data;  // the ALSA sequencer side of a client (midi_alsa.cpp)
struct pollfd;

constexpr int KALMIR_MIDI_PORTS = 64;

// Client flags.
constexpr uint32_t KALMIR_MIDI_CLIENT_MUTEX = 0x1;  // every operation takes the client's mutex
constexpr uint32_t KALMIR_MIDI_CLIENT_OPEN  = 0x2;  // set by a successful open
// Port flags.
constexpr uint32_t KALMIR_MIDI_PORT_READ    = 0x1;  // input port
constexpr uint32_t KALMIR_MIDI_PORT_WRITE   = 0x2;  // output port (any port without bit 0 is one)
constexpr uint32_t KALMIR_MIDI_PORT_FAILED  = 0x4;  // device side failed to open; port_data NULL
// Drivers.
constexpr uint32_t KALMIR_MIDI_DRIVER_ALSA  = 0;
constexpr uint32_t KALMIR_MIDI_DRIVER_JACK  = 1;
// kalmir_midi_client_get_devices flags.
constexpr uint32_t KALMIR_MIDI_DEVICES_READABLE = 0x1;  // sources for input ports
constexpr uint32_t KALMIR_MIDI_DEVICES_WRITABLE = 0x2;  // destinations for output ports

// One MIDI message.
struct kalmir_midi_event {
    ktime_ticks time;  // received, or when to send
    uint64_t    size;  // bytes
    uint8_t*    data;  // raw MIDI: status byte, data bytes; a SysEx message whole
};

// One port slot; the record stays for reuse after a close and is freed at client close.
struct kalmir_midi_port {
    uint8_t  active;        // 1 between open and close
    uint32_t flags;         // KALMIR_MIDI_PORT_ as given to open, plus FAILED
    char*    name;          // kmem copy
    char*    device;        // kmem copy of the device name
    void*    port_data;     // the driver's port record; NULL for a FAILED port
    uint32_t drop_pending;  // events the reader dropped while the lock was busy (atomic;
                            // reader thread and open only)
};

// One driver's side of the port operations (see "Driver sides" below for the contract).
struct kalmir_midi_driver {
    int  (*port_open)(kalmir_midi_client* c, int slot, const char* port_name, const char* device,
                      uint32_t flags);
    int  (*port_close)(kalmir_midi_client* c, int slot);
    kalmir_midi_event* (*get_event)(kalmir_midi_client* c, int slot);
    int  (*next_event)(kalmir_midi_client* c, int slot);
    int  (*send_event)(kalmir_midi_client* c, int slot, kalmir_midi_event* evt);
    // The messages the port dropped (its input ring, or its output queue, was full) since
    // the last call; the count starts again at 0.
    uint32_t (*take_drops)(kalmir_midi_client* c, int slot);
};

// A MIDI client, allocated by its owner and filled by kalmir_midi_client_open. Without
// KALMIR_MIDI_CLIENT_MUTEX the owner must keep port open/close apart from every other call
// and from ALSA input (the input thread takes the mutex to store an event in a port).
struct kalmir_midi_client {
    kalmir_sound*     stream;                    // may be NULL; JACK ports use its JACK client
    uint32_t          flags;                     // KALMIR_MIDI_CLIENT_
    kalmir_midi_port* ports[KALMIR_MIDI_PORTS];  // NULL until a slot is first used
    uint32_t          used_ports;                // index of the last active slot + 1
    char*             name;                      // kmem copy
    uint32_t          driver;                    // KALMIR_MIDI_DRIVER_
    midi_seq_data*    seq;                       // NULL under JACK
    kmutex            mutex;                     // with KALMIR_MIDI_CLIENT_MUTEX
    ktime_ticks       last_in_time;              // 0 = none; drivers store it with
    ktime_ticks       last_out_time;             // kalmir_midi_stamp; the UI reads and clears
    const kalmir_midi_driver* ops;               // the driver's port side, set by open
};

// Stores now into last_in_time / last_out_time; those are read and cleared by the user
// interface while a driver thread writes them, so they are atomic words.
void kalmir_midi_stamp(ktime_ticks* field);

int kalmir_midi_global_init();    // returns 0
int kalmir_midi_global_deinit();  // returns 0

// Zeroes the record, stores stream and flags, copies the name and opens the driver chosen
// by the stream's driver ("jack" gives JACK) and the profile key "mididriver" ("alsa",
// "jack"). Returns 0, or the driver's error (-1, -2) after logging it.
int kalmir_midi_client_open(kalmir_midi_client* c, kalmir_sound* stream, const char* name,
                            uint32_t flags);
// Closes every port and the driver; 0, or -1 when the ALSA side failed to close or was
// missing. 0 and nothing done for a client that is not open.
int kalmir_midi_client_close(kalmir_midi_client* c);
// Device names a port can connect to (KALMIR_MIDI_DEVICES_ flags) as a new kmem list of
// kmem strings owned by the caller; returns the count (0 for a client that is not open).
int kalmir_midi_client_get_devices(kalmir_midi_client* c, char*** list, uint32_t flags);
// Takes the first free slot (of 64) and opens the port there; returns the slot, also when
// the device side failed (the port then carries KALMIR_MIDI_PORT_FAILED), or -1.
int kalmir_midi_client_open_port(kalmir_midi_client* c, const char* port_name,
                                 const char* device, uint32_t flags);
int kalmir_midi_client_close_port(kalmir_midi_client* c, int slot);  // 0 or -1

// Reader side, on the audio thread: never waits and never allocates. get_event returns the
// next received event of an input port (valid until next_event) or NULL, also when the
// client mutex is busy: the events then stay for a later call. next_event drops that event
// and returns 0; under a busy mutex the drop is recorded and done by the next call that
// gets the lock, so no event is ever handed out twice. -1 for a bad client or slot.
kalmir_midi_event* kalmir_midi_client_get_event(kalmir_midi_client* c, int slot);
int                kalmir_midi_client_next_event(kalmir_midi_client* c, int slot);
// Sends (copies or encodes) the event before returning; 0 or -1. A FAILED port gives 0.
int kalmir_midi_client_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt);
// Drops are only counted where they happen (JACK's thread and the audio thread must not
// log); this logs them, one line per port that dropped messages since the last report:
// "MIDI: input ring full, %u messages dropped on port %s\n" or "MIDI: output queue full, ...".
// Ordinary threads only: the ALSA input thread after a burst that dropped, port and client
// close, and the owner from time to time (the user interface's frame).
void kalmir_midi_client_report_drops(kalmir_midi_client* c);

// [SECTION] Input ring shared by the drivers
// Received messages of one input port: a byte area and an event ring. One writer (the
// driver's thread) and one reader (the owner) work on it without a lock; the indexes are
// atomic with acquire/release. A message's bytes are never split: when they would run past
// the end they go to the start and the skipped tail counts as used. Nothing queued is ever
// overwritten: a message that does not fit is dropped and counted, never logged here (the
// writer may be JACK's real-time thread); kalmir_midi_client_report_drops logs the count.
constexpr uint32_t KALMIR_MIDI_RING_BYTES  = 32768;  // power of two; one byte stays free
constexpr uint32_t KALMIR_MIDI_RING_EVENTS = 2048;   // power of two; holds 2047

struct kalmir_midi_ring {
    uint8_t*           bytes;         // kmem block of KALMIR_MIDI_RING_BYTES
    kalmir_midi_event* events;        // kmem block of KALMIR_MIDI_RING_EVENTS
    uint32_t           bytes_read;    // atomic; moved by the reader only
    uint32_t           bytes_write;   // atomic; moved by the writer only
    uint32_t           events_read;   // atomic; moved by the reader only
    uint32_t           events_write;  // atomic; moved by the writer only
    uint32_t           dropped;       // atomic: drops since the last take (writer adds, any
                                      // thread takes with kalmir_midi_ring_take_drops)
};

// Makes both areas (zeroed ring expected); 0 or -1 with nothing held. Call it before the
// ring is shared (at port open), never on the audio thread.
int  kalmir_midi_ring_init(kalmir_midi_ring* r);
void kalmir_midi_ring_free(kalmir_midi_ring* r);  // areas freed, record zeroed
// Writer: stores n bytes received at time t; 0, or -1 when dropped: nothing for n 0, else
// counted (larger than the area, or no room for the bytes or the event). Allocates nothing
// and logs nothing.
int  kalmir_midi_ring_put(kalmir_midi_ring* r, const uint8_t* data, uint32_t n, ktime_ticks t);
// Reader: the oldest event or NULL; next drops it (nothing when empty).
kalmir_midi_event* kalmir_midi_ring_get(kalmir_midi_ring* r);
void               kalmir_midi_ring_next(kalmir_midi_ring* r);
// Any thread: the messages dropped since the last take (0 for NULL or an unmade ring).
uint32_t           kalmir_midi_ring_take_drops(kalmir_midi_ring* r);

// [SECTION] Driver sides
// The client calls them through c->ops under its mutex (get/next under a successful
// try-lock), only for an active slot that is not FAILED; the slot's record exists and its
// flags, name and device are set. port_open stores the driver's record in
// ports[slot]->port_data and returns 0, or -1 leaving port_data NULL (the slot becomes
// FAILED); port_close frees it. An input port's record may hold a kalmir_midi_ring.

// ALSA sequencer (midi_alsa.cpp).
int  midi_alsa_client_open(kalmir_midi_client* c);   // 0, -1 (no sequencer), -2 (no pipe)
int  midi_alsa_client_close(kalmir_midi_client* c);  // 0 or -1
int  midi_alsa_get_devices(kalmir_midi_client* c, char*** list, uint32_t flags);
int  midi_alsa_port_open(kalmir_midi_client* c, int slot, const char* port_name,
                         const char* device, uint32_t flags);
int  midi_alsa_port_close(kalmir_midi_client* c, int slot);
kalmir_midi_event* midi_alsa_get_event(kalmir_midi_client* c, int slot);
int  midi_alsa_next_event(kalmir_midi_client* c, int slot);
int  midi_alsa_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt);
uint32_t midi_alsa_take_drops(kalmir_midi_client* c, int slot);

// One turn of the ALSA input thread's wait: polls fds (the wake-up pipe's non-blocking read
// end last) for up to timeout_ms and empties the pipe whenever poll finds it readable,
// whether or not MIDI input came with it. Returns MIDI_ALSA_WAIT_ bits (0 on time-out).
constexpr int MIDI_ALSA_WAIT_INPUT   = 0x1;  // a sequencer descriptor is readable
constexpr int MIDI_ALSA_WAIT_REBUILD = 0x2;  // a 1 came through the pipe: ports changed
constexpr int MIDI_ALSA_WAIT_EXIT    = 0x4;  // a 0 came (or the write end closed)
int  midi_alsa_wait(pollfd* fds, int nfds, int timeout_ms);

// JACK MIDI (midi_jack.cpp) over the stream's JACK client (c->stream->device_data); client
// open has checked that the stream is initialised. Device names play no part for JACK.
int  midi_jack_port_open(kalmir_midi_client* c, int slot, const char* port_name, uint32_t flags);
int  midi_jack_port_close(kalmir_midi_client* c, int slot);
kalmir_midi_event* midi_jack_get_event(kalmir_midi_client* c, int slot);
int  midi_jack_next_event(kalmir_midi_client* c, int slot);
int  midi_jack_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt);
uint32_t midi_jack_take_drops(kalmir_midi_client* c, int slot);
