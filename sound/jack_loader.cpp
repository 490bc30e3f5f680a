// sound/jack_loader.cpp: loads the JACK library with dlopen and resolves its entry points
// by name on first use, caching each one, so the program runs where JACK is absent.
// The drivers on top: device_jack.cpp (audio), midi_jack.cpp (MIDI).
#include "sound/jack_loader.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <iterator>

#include "base/klog.h"

// The development name first, then the runtime library's soname.
static const char* const default_names[] = {"libjack.so", "libjack.so.0", nullptr};

// ORDER jack_fn_id
static const char* const fn_names[] = {
    "jack_client_open",
    "jack_client_close",
    "jack_set_process_callback",
    "jack_on_shutdown",
    "jack_port_register",
    "jack_port_unregister",
    "jack_port_name",
    "jack_port_flags",
    "jack_port_get_connections",
    "jack_port_get_buffer",
    "jack_port_get_latency_range",
    "jack_get_sample_rate",
    "jack_activate",
    "jack_get_ports",
    "jack_connect",
    "jack_free",
    "jack_last_frame_time",
    "jack_frames_to_time",
    "jack_get_time",
    "jack_midi_get_event_count",
    "jack_midi_event_get",
    "jack_midi_clear_buffer",
    "jack_midi_event_reserve",
};
// The assert checks only the count; each name must still sit at the index of its jack_fn_id, since
// jack_loader_get looks names up by that index.
static_assert(std::size(fn_names) == JACK_FN_COUNT);

// Loading happens on the user-interface thread; the real-time thread reads only the
// cached pointers, so they are atomics and the load itself is serialised by a mutex.
static std::atomic<void*>  lib_handle{nullptr};
// Static storage starts every entry null, and null means not yet resolved; entries are stored only
// after a successful dlsym.
static std::atomic<void*>  fns[JACK_FN_COUNT];
// A null-terminated list tried in order. Only the pointer is kept, so an array given to
// jack_loader_set_library_names must outlive every later load.
static const char* const*  lib_names = default_names;
static pthread_mutex_t     load_mutex = PTHREAD_MUTEX_INITIALIZER;

// Set on JACK's real-time thread, which must not take the log's lock or write its file.
static thread_local bool on_realtime_thread;
// Counted with relaxed order because only the total matters; it is emptied by
// jack_loader_report_messages.
static std::atomic<uint32_t> realtime_messages{0};  // said there, not yet reported

// thread_local, so only the calling thread is marked; every other thread keeps logging.
void jack_loader_mark_realtime_thread() { on_realtime_thread = true; }

void jack_loader_report_messages() {
    // exchange(0) takes and clears the count in one step, so two reporting threads never report
    // the same messages twice.
    if (uint32_t n = realtime_messages.exchange(0, std::memory_order_relaxed))
        klog_printf("JACK: messages on the real-time thread not logged: %u\n", n);
}

// The library's own messages ("Cannot connect to server socket" ...) go to the log, not to
// the terminal; on the real-time thread they are only counted.
static void jack_message_to_log(const char* text) {
    // Counting is a single atomic add with no lock and no file access.
    if (on_realtime_thread) {
        realtime_messages.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Pending counts from the real-time thread are flushed before this message, so they appear
    // ahead of it in the log.
    jack_loader_report_messages();
    klog_printf("JACK: %s\n", text ? text : "");
}

// Each setter is looked up by name and skipped when the library does not export it, so loading
// succeeds without them.
static void quiet_library(void* h) {
    typedef void (*set_fn)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (set_fn f = (set_fn)dlsym(h, name)) f(jack_message_to_log);
}

int jack_loader_load() {
    // Fast path without the mutex once a handle is published.
    if (lib_handle.load(std::memory_order_acquire)) return 0;
    pthread_mutex_lock(&load_mutex);
    // Checked again under the mutex: another thread may have finished loading between the first
    // check and the lock.
    void* h = lib_handle.load(std::memory_order_acquire);
    for (const char* const* n = lib_names; !h && *n; n++) {
        // RTLD_NOW binds every symbol at open, so a library with unresolved dependencies fails
        // here and the next name is tried, instead of failing at a later call.
        h = dlopen(*n, RTLD_NOW);
        if (h) quiet_library(h);
    }
    // The release store publishes the handle only after quiet_library has run on it.
    if (h) lib_handle.store(h, std::memory_order_release);
    pthread_mutex_unlock(&load_mutex);
    // Failure is not cached: every later call tries all names again and logs again.
    if (!h) {
        klog_printf("JACK: Can't open libjack\n");
        return -1;
    }
    return 0;
}

void jack_loader_set_library_names(const char* const* names) {
    pthread_mutex_lock(&load_mutex);
    lib_names = names ? names : default_names;
    // The handle is forgotten, not closed: the library may still hold threads or memory
    // that a later load (which gets the same handle back) relies on.
    lib_handle.store(nullptr, std::memory_order_release);
    // Cached entry points may belong to the forgotten library, so all are cleared and resolved
    // again from the next load.
    for (auto& f : fns) f.store(nullptr, std::memory_order_release);
    pthread_mutex_unlock(&load_mutex);
}

void* jack_loader_get(jack_fn_id id) {
    // Hit: the lookup is one atomic load, with no lock and no dlsym.
    void* f = fns[id].load(std::memory_order_acquire);
    if (f) return f;
    if (jack_loader_load() != 0) return nullptr;
    f = dlsym(lib_handle.load(std::memory_order_acquire), fn_names[id]);
    // A missing symbol is not remembered, so each call for it repeats the dlsym and the log line.
    if (!f) {
        klog_printf("JACK: Function %s() not found.\n", fn_names[id]);
        return nullptr;
    }
    fns[id].store(f, std::memory_order_release);
    return f;
}

// The loop does not stop at the first failure, so the log names every missing function. Returns -1
// when any is missing.
int jack_loader_resolve_all() {
    int missing = 0;
    for (int i = 0; i < JACK_FN_COUNT; i++)
        if (!jack_loader_get((jack_fn_id)i)) missing++;
    return missing ? -1 : 0;
}

// The typed entry point of id: looked up when missing (get), or only as cached (peek).
template <typename F>
static F get(jack_fn_id id) {
    // get may load the library and take load_mutex, so it belongs off the real-time thread.
    return (F)jack_loader_get(id);
}
template <typename F>
static F peek(jack_fn_id id) {
    // peek never loads or resolves. Its wrappers return their fallback until the entry was
    // resolved earlier, for example by jack_loader_resolve_all.
    return (F)fns[id].load(std::memory_order_acquire);
}

jack_client_t* jack_loader_client_open(const char* name, int options, int* status) {
    // Declared variadic to match jack_client_open; no server name or other extra arguments are
    // passed.
    auto f = get<jack_client_t* (*)(const char*, int, int*, ...)>(JACK_FN_CLIENT_OPEN);
    return f ? f(name, options, status) : nullptr;
}

// Like every wrapper here, an entry point that cannot be resolved makes the call do nothing and
// return 0, null or nothing.
int jack_loader_client_close(jack_client_t* client) {
    auto f = get<int (*)(jack_client_t*)>(JACK_FN_CLIENT_CLOSE);
    return f ? f(client) : 0;
}

int jack_loader_set_process_callback(jack_client_t* client, jack_process_fn fn, void* arg) {
    auto f = get<int (*)(jack_client_t*, jack_process_fn, void*)>(JACK_FN_SET_PROCESS_CALLBACK);
    return f ? f(client, fn, arg) : 0;
}

void jack_loader_on_shutdown(jack_client_t* client, jack_shutdown_fn fn, void* arg) {
    auto f = get<void (*)(jack_client_t*, jack_shutdown_fn, void*)>(JACK_FN_ON_SHUTDOWN);
    if (f) f(client, fn, arg);
}

jack_port_t* jack_loader_port_register(jack_client_t* client, const char* name, const char* type,
                                       unsigned long flags, unsigned long buffer_size) {
    auto f = get<jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long,
                                  unsigned long)>(JACK_FN_PORT_REGISTER);
    return f ? f(client, name, type, flags, buffer_size) : nullptr;
}

int jack_loader_port_unregister(jack_client_t* client, jack_port_t* port) {
    auto f = get<int (*)(jack_client_t*, jack_port_t*)>(JACK_FN_PORT_UNREGISTER);
    return f ? f(client, port) : 0;
}

const char* jack_loader_port_name(const jack_port_t* port) {
    auto f = get<const char* (*)(const jack_port_t*)>(JACK_FN_PORT_NAME);
    return f ? f(port) : nullptr;
}

int jack_loader_port_flags(const jack_port_t* port) {
    auto f = get<int (*)(const jack_port_t*)>(JACK_FN_PORT_FLAGS);
    return f ? f(port) : 0;
}

const char** jack_loader_port_get_connections(const jack_port_t* port) {
    auto f = get<const char** (*)(const jack_port_t*)>(JACK_FN_PORT_GET_CONNECTIONS);
    return f ? f(port) : nullptr;
}

void* jack_loader_port_get_buffer(jack_port_t* port, jack_nframes_t frames) {
    // Resolved only through peek, so a call from the process callback never reaches dlopen or the
    // mutex.
    auto f = peek<void* (*)(jack_port_t*, jack_nframes_t)>(JACK_FN_PORT_GET_BUFFER);
    return f ? f(port, frames) : nullptr;
}

void jack_loader_port_get_latency_range(jack_port_t* port, int mode, jack_latency_range_t* range) {
    auto f = peek<void (*)(jack_port_t*, int, jack_latency_range_t*)>(JACK_FN_PORT_GET_LATENCY_RANGE);
    if (f) f(port, mode, range);
}

jack_nframes_t jack_loader_get_sample_rate(jack_client_t* client) {
    auto f = get<jack_nframes_t (*)(jack_client_t*)>(JACK_FN_GET_SAMPLE_RATE);
    return f ? f(client) : 0;
}

int jack_loader_activate(jack_client_t* client) {
    auto f = get<int (*)(jack_client_t*)>(JACK_FN_ACTIVATE);
    return f ? f(client) : 0;
}

const char** jack_loader_get_ports(jack_client_t* client, const char* name_pattern,
                                   const char* type_pattern, unsigned long flags) {
    auto f = get<const char** (*)(jack_client_t*, const char*, const char*, unsigned long)>(
        JACK_FN_GET_PORTS);
    return f ? f(client, name_pattern, type_pattern, flags) : nullptr;
}

int jack_loader_connect(jack_client_t* client, const char* source, const char* destination) {
    auto f = get<int (*)(jack_client_t*, const char*, const char*)>(JACK_FN_CONNECT);
    return f ? f(client, source, destination) : 0;
}

void jack_loader_free(void* ptr) {
    auto f = get<void (*)(void*)>(JACK_FN_FREE);
    if (f) f(ptr);
}

jack_nframes_t jack_loader_last_frame_time(const jack_client_t* client) {
    auto f = peek<jack_nframes_t (*)(const jack_client_t*)>(JACK_FN_LAST_FRAME_TIME);
    return f ? f(client) : 0;
}

jack_time_t jack_loader_frames_to_time(const jack_client_t* client, jack_nframes_t frames) {
    auto f = peek<jack_time_t (*)(const jack_client_t*, jack_nframes_t)>(JACK_FN_FRAMES_TO_TIME);
    return f ? f(client, frames) : 0;
}

jack_time_t jack_loader_get_time() {
    // Takes no client, so it can be called without an open client once resolved.
    auto f = peek<jack_time_t (*)()>(JACK_FN_GET_TIME);
    return f ? f() : 0;
}

uint32_t jack_loader_midi_get_event_count(void* port_buffer) {
    auto f = peek<uint32_t (*)(void*)>(JACK_FN_MIDI_GET_EVENT_COUNT);
    return f ? f(port_buffer) : 0;
}

int jack_loader_midi_event_get(jack_midi_event_t* event, void* port_buffer, uint32_t index) {
    auto f = peek<int (*)(jack_midi_event_t*, void*, uint32_t)>(JACK_FN_MIDI_EVENT_GET);
    return f ? f(event, port_buffer, index) : 0;
}

void jack_loader_midi_clear_buffer(void* port_buffer) {
    auto f = peek<void (*)(void*)>(JACK_FN_MIDI_CLEAR_BUFFER);
    if (f) f(port_buffer);
}

jack_midi_data_t* jack_loader_midi_event_reserve(void* port_buffer, jack_nframes_t offset,
                                                 size_t size) {
    auto f = peek<jack_midi_data_t* (*)(void*, jack_nframes_t, size_t)>(JACK_FN_MIDI_EVENT_RESERVE);
    // A null result, whether the library gave it or the entry was never resolved, leaves the
    // caller without space for the event.
    return f ? f(port_buffer, offset, size) : nullptr;
}
