// sound/jack_loader.h: the JACK library, loaded at run time (never linked) and reached
// through the 23 entry points below, each looked up by name on first use. The JACK types
// and constants the sound layer needs are declared here. Users: device_jack.cpp, midi_jack.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

struct jack_client_t;  // opaque handles of the library
struct jack_port_t;

typedef uint32_t jack_nframes_t;
typedef uint64_t jack_time_t;    // microseconds
typedef uint8_t  jack_midi_data_t;

struct jack_latency_range_t {
    jack_nframes_t min;  // frames
    jack_nframes_t max;  // frames
};

struct jack_midi_event_t {
    jack_nframes_t    time;    // frame offset in the cycle
    size_t            size;    // bytes
    jack_midi_data_t* buffer;  // the bytes, owned by the port buffer
};

typedef int  (*jack_process_fn)(jack_nframes_t frames, void* arg);
typedef void (*jack_shutdown_fn)(void* arg);

// Port flags.
constexpr unsigned long JACK_PORT_IS_INPUT    = 0x1;
constexpr unsigned long JACK_PORT_IS_OUTPUT   = 0x2;
constexpr unsigned long JACK_PORT_IS_PHYSICAL = 0x4;
// Latency directions.
constexpr int JACK_CAPTURE_LATENCY  = 0;
constexpr int JACK_PLAYBACK_LATENCY = 1;
// Options and status bits of jack_client_open.
constexpr int JACK_NO_START_SERVER = 0x01;
constexpr int JACK_VERSION_ERROR   = 0x400;
// Port types.
constexpr const char* JACK_AUDIO_TYPE = "32 bit float mono audio";
constexpr const char* JACK_MIDI_TYPE  = "8 bit raw midi";

// Entry points, in the order of the lookup table.
enum jack_fn_id {
    JACK_FN_CLIENT_OPEN,
    JACK_FN_CLIENT_CLOSE,
    JACK_FN_SET_PROCESS_CALLBACK,
    JACK_FN_ON_SHUTDOWN,
    JACK_FN_PORT_REGISTER,
    JACK_FN_PORT_UNREGISTER,
    JACK_FN_PORT_NAME,
    JACK_FN_PORT_FLAGS,
    JACK_FN_PORT_GET_CONNECTIONS,
    JACK_FN_PORT_GET_BUFFER,
    JACK_FN_PORT_GET_LATENCY_RANGE,
    JACK_FN_GET_SAMPLE_RATE,
    JACK_FN_ACTIVATE,
    JACK_FN_GET_PORTS,
    JACK_FN_CONNECT,
    JACK_FN_FREE,
    JACK_FN_LAST_FRAME_TIME,
    JACK_FN_FRAMES_TO_TIME,
    JACK_FN_GET_TIME,
    JACK_FN_MIDI_GET_EVENT_COUNT,
    JACK_FN_MIDI_EVENT_GET,
    JACK_FN_MIDI_CLEAR_BUFFER,
    JACK_FN_MIDI_EVENT_RESERVE,
    JACK_FN_COUNT
};

// Opens the library ("libjack.so", else "libjack.so.0") unless it is open; it stays open
// for the life of the process. 0 loaded; -1 (logged) when no name opens, and the next call
// tries again.
int jack_loader_load();
// Test hook: the library names to try, a NULL-ended list (NULL = the default list). It also
// forgets the loaded library and every cached entry point, so the next use loads again.
// Only while no JACK client is open.
void jack_loader_set_library_names(const char* const* names);

// JACK's messages said on the calling thread are counted, not logged: for JACK's real-time
// thread, once per thread at its first cycle.
void jack_loader_mark_realtime_thread();
// Logs how many messages the real-time thread counted since the last report (at the next
// message on another thread and when a client closes).
void jack_loader_report_messages();

// The entry point, looked up and cached on first use; NULL (logged) when the library or
// the function is missing, and the lookup is tried again at the next call.
void* jack_loader_get(jack_fn_id id);
// Looks up every entry point once (logging the missing ones), so that the real-time
// thread never has to. 0 when all were found.
int jack_loader_resolve_all();

// The calls. A missing entry point is skipped; its result counts as 0 or NULL. The ones
// marked "cached" are for JACK's real-time thread: they use only what an earlier lookup
// found and never look up or log themselves.
jack_client_t* jack_loader_client_open(const char* name, int options, int* status);
int   jack_loader_client_close(jack_client_t* client);
int   jack_loader_set_process_callback(jack_client_t* client, jack_process_fn fn, void* arg);
void  jack_loader_on_shutdown(jack_client_t* client, jack_shutdown_fn fn, void* arg);
jack_port_t* jack_loader_port_register(jack_client_t* client, const char* name, const char* type,
                                       unsigned long flags, unsigned long buffer_size);
int   jack_loader_port_unregister(jack_client_t* client, jack_port_t* port);
const char* jack_loader_port_name(const jack_port_t* port);
int   jack_loader_port_flags(const jack_port_t* port);
// NULL-ended list of full port names; release with jack_loader_free.
const char** jack_loader_port_get_connections(const jack_port_t* port);
void* jack_loader_port_get_buffer(jack_port_t* port, jack_nframes_t frames);              // cached
void  jack_loader_port_get_latency_range(jack_port_t* port, int mode,
                                         jack_latency_range_t* range);                     // cached
jack_nframes_t jack_loader_get_sample_rate(jack_client_t* client);
int   jack_loader_activate(jack_client_t* client);
// NULL-ended list of full port names; release with jack_loader_free.
const char** jack_loader_get_ports(jack_client_t* client, const char* name_pattern,
                                   const char* type_pattern, unsigned long flags);
int   jack_loader_connect(jack_client_t* client, const char* source, const char* destination);
void  jack_loader_free(void* ptr);
jack_nframes_t jack_loader_last_frame_time(const jack_client_t* client);                 // cached
jack_time_t jack_loader_frames_to_time(const jack_client_t* client, jack_nframes_t frames); // cached
jack_time_t jack_loader_get_time();                                                       // cached
uint32_t jack_loader_midi_get_event_count(void* port_buffer);                             // cached
int   jack_loader_midi_event_get(jack_midi_event_t* event, void* port_buffer, uint32_t index); // cached
void  jack_loader_midi_clear_buffer(void* port_buffer);                                   // cached
jack_midi_data_t* jack_loader_midi_event_reserve(void* port_buffer, jack_nframes_t offset,
                                                 size_t size);                             // cached
