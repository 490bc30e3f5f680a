// sound/midi_jack.cpp: the JACK MIDI driver of the MIDI client: ports on the stream's JACK
// client, input read from the running cycle's port buffer, output queued for the process
// callback (device_jack.cpp), and the connection files that keep an input port's links.
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <new>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "sound/device_sound.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"

constexpr uint32_t EVENT_MASK = JACK_MIDI_EVENTS - 1;

static bool stream_ready(kalmir_sound* s) {
    return s && __atomic_load_n(&s->initialized, __ATOMIC_ACQUIRE) && s->device_data;
}

// The stream's JACK side, or NULL without an initialised stream or a JACK client.
static sound_device_data* jack_of(kalmir_midi_client* c) {
    if (!stream_ready(c->stream)) return nullptr;
    sound_device_data* d = (sound_device_data*)c->stream->device_data;
    return d->jack_client ? d : nullptr;
}

static jack_midi_port_data* port_of(kalmir_midi_client* c, int slot) {
    kalmir_midi_port* p = c->ports[slot];
    return p ? (jack_midi_port_data*)p->port_data : nullptr;
}

// The slot's record when its port lives on the stream's current JACK client: one made
// before the stream was closed (and maybe started again) names a port JACK has freed.
static jack_midi_port_data* live_port(kalmir_midi_client* c, int slot, sound_device_data* d) {
    jack_midi_port_data* p = port_of(c, slot);
    return p && d && p->generation == d->jack_generation ? p : nullptr;
}

// [SECTION] Connection files

// "2:/.kalmir_jackmidi_<client>_<port>", sized to the names; a '/' in a name would lead
// out of the configuration folder, so it becomes '_'. A new kmem block, or NULL.
static char* connection_path(const char* client, const char* port) {
    static const char prefix[] = "2:/.kalmir_jackmidi_";
    size_t lc = strlen(client), lp = strlen(port);
    size_t n = sizeof(prefix) - 1 + lc + 1 + lp;
    char* path = (char*)kmem_new(n + 1, "midi_jack_connection_path");
    if (!path) return nullptr;
    char* w = path;
    memcpy(w, prefix, sizeof(prefix) - 1);
    w += sizeof(prefix) - 1;
    memcpy(w, client, lc);
    w += lc;
    *w++ = '_';
    memcpy(w, port, lp);
    w[lp] = 0;
    for (char* q = path + sizeof(prefix) - 1; *q; q++)
        if (*q == '/') *q = '_';
    return path;
}

// The whole file plus a terminating zero as a new kmem block (size in *n), or NULL.
static char* read_whole(const char* path, uint64_t* n) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return nullptr;
    uint64_t size = kfs_get_file_size(path);
    char* text = (char*)kmem_new(size + 1, "midi_jack_read_connections");
    if (text) {
        size = kfs_read(text, 1, size, f);
        text[size] = 0;
        *n = size;
    }
    kfs_close(f);
    return text;
}

static void restore_connections(kalmir_midi_client* c, sound_device_data* d, jack_midi_port_data* p,
                                const char* port_name) {
    char* path = connection_path(c->name, port_name);
    const char* own = jack_loader_port_name(p->jack_port);
    uint64_t n = 0;
    char* text = path && own ? read_whole(path, &n) : nullptr;
    // Each name ends at its zero byte; the zero appended by read_whole ends a cut-off one.
    for (uint64_t i = 0; text && i < n; i += strlen(text + i) + 1) {
        const char* saved = text + i;
        if (!*saved) continue;
        klog_printf("JACK: restoring previous connection %s -> %s ...\n", saved, own);
        jack_loader_connect(d->jack_client, saved, own);
    }
    kmem_free(text);
    kmem_free(path);
}

static void save_connections(kalmir_midi_client* c, jack_midi_port_data* p, const char* port_name) {
    char* path = connection_path(c->name, port_name);
    if (!path) return;
    const char** names = jack_loader_port_get_connections(p->jack_port);
    if (names) {
        // Whole or not at all, and never through a link at the name to a file of the user.
        kfs_safe_file sf;
        kfs_fd f = kfs_safe_open(path, &sf, KFS_SAFE_REPLACE_LINK);
        bool ok = f != 0;
        for (const char** q = names; ok && *q; q++)
            ok = kfs_write(*q, 1, strlen(*q) + 1, f) == strlen(*q) + 1;
        if (f && kfs_safe_close(&sf, ok) != 0) ok = false;
        if (!ok) klog_printf("JACK: can't write the connection file %.200s\n", path);
        jack_loader_free(names);
    } else {
        kfs_remove_file(path);
    }
    kmem_free(path);
}

// [SECTION] Ports

static void free_port(jack_midi_port_data* p) {
    kalmir_midi_ring_free(&p->in);
    p->~jack_midi_port_data();
    kmem_free(p);
}

int midi_jack_port_open(kalmir_midi_client* c, int slot, const char* port_name, uint32_t flags) {
    sound_device_data* d = jack_of(c);
    if (!d) return -1;
    void* block = kmem_new(sizeof(jack_midi_port_data), "midi_jack_port_open");
    if (!block) return -1;
    jack_midi_port_data* p = new (block) jack_midi_port_data();
    bool input = flags & KALMIR_MIDI_PORT_READ;
    if (input && kalmir_midi_ring_init(&p->in) != 0) {
        free_port(p);
        return -1;
    }
    p->jack_port = jack_loader_port_register(d->jack_client, port_name, JACK_MIDI_TYPE,
                                             input ? JACK_PORT_IS_INPUT : JACK_PORT_IS_OUTPUT, 0);
    if (!p->jack_port) {
        klog_printf("JACK: Cannot register MIDI port %s.\n", port_name);
        free_port(p);
        return -1;
    }
    p->generation = d->jack_generation;
    c->ports[slot]->port_data = p;
    if (input && c->name && port_name) restore_connections(c, d, p, port_name);
    return 0;
}

// Under midi_out_busy, which the process callback holds while it delivers: afterwards no
// queued entry and no list of written ports leads to this port. A short wait at most: the
// callback holds the flag only for its delivery, which blocks on nothing.
static void forget_port(sound_device_data* d, jack_midi_port_data* p) {
    while (d->midi_out_busy.exchange(1, std::memory_order_acquire)) sched_yield();
    for (uint32_t i = 0; i < d->midi_out_port_count; i++)
        if (d->midi_out_ports[i] == p) d->midi_out_ports[i] = nullptr;
    uint32_t w = d->midi_out_write.load(std::memory_order_acquire);
    for (uint32_t i = d->midi_out_read.load(std::memory_order_acquire); i != w; i = (i + 1) & EVENT_MASK)
        if (d->midi_out_events[i].port == p) d->midi_out_events[i].port = nullptr;
    d->midi_out_busy.store(0, std::memory_order_release);
}

int midi_jack_port_close(kalmir_midi_client* c, int slot) {
    sound_device_data* d = jack_of(c);
    jack_midi_port_data* p = port_of(c, slot);
    if (!p) return d ? 0 : -1;
    if (p != live_port(c, slot, d)) {
        // The stream closed first: its JACK client took the port along, the record stays ours.
        free_port(p);
        c->ports[slot]->port_data = nullptr;
        return d ? 0 : -1;
    }
    const char* name = c->ports[slot]->name;
    if ((jack_loader_port_flags(p->jack_port) & JACK_PORT_IS_INPUT) && c->name && name)
        save_connections(c, p, name);
    forget_port(d, p);
    jack_loader_port_unregister(d->jack_client, p->jack_port);
    free_port(p);
    c->ports[slot]->port_data = nullptr;
    return 0;
}

// [SECTION] Input

// Copies the events of this cycle's port buffer into the port's ring, once per cycle.
static void fetch_input(kalmir_midi_client* c, kalmir_sound* s, sound_device_data* d,
                        jack_midi_port_data* p, uint32_t n) {
    ktime_ticks now = d->jack_cycle_time.load(std::memory_order_relaxed);
    uint32_t cycle = d->jack_cycle_count.load(std::memory_order_relaxed);
    if (p->cycle_stamp == cycle) return;
    p->cycle_stamp = cycle;
    p->cycle_buffer = jack_loader_port_get_buffer(p->jack_port, n);
    if (!p->cycle_buffer) return;
    uint32_t count = jack_loader_midi_get_event_count(p->cycle_buffer);
    if (count == 0) return;
    kalmir_midi_stamp(&c->last_in_time);
    uint32_t back = (uint32_t)(((int64_t)__atomic_load_n(&s->in_latency, __ATOMIC_RELAXED) +
                                     __atomic_load_n(&s->out_latency, __ATOMIC_RELAXED)) * KTIME_TICKS_PER_SECOND / s->freq);
    for (uint32_t i = 0; i < count; i++) {
        jack_midi_event_t ev = {};
        if (jack_loader_midi_event_get(&ev, p->cycle_buffer, i) != 0 || !ev.size || !ev.buffer) continue;
        if (ev.size > UINT32_MAX) continue;
        ktime_ticks t = (uint32_t)((uint64_t)ev.time * KTIME_TICKS_PER_SECOND / s->freq) + now - back;
        kalmir_midi_ring_put(&p->in, ev.buffer, (uint32_t)ev.size, t);  // a full ring drops (counted)
    }
}

kalmir_midi_event* midi_jack_get_event(kalmir_midi_client* c, int slot) {
    sound_device_data* d = jack_of(c);
    jack_midi_port_data* p = live_port(c, slot, d);
    if (!p) return nullptr;
    uint32_t n = d->jack_cycle_frames.load(std::memory_order_acquire);
    // Port buffers are valid only on JACK's thread while its cycle runs.
    if (n == 0 || !pthread_equal(pthread_self(), d->jack_thread.load(std::memory_order_relaxed))) {
        klog_printf("JACK: can't receive MIDI events outside of the sound callback.\n");
        return nullptr;
    }
    fetch_input(c, c->stream, d, p, n);
    return kalmir_midi_ring_get(&p->in);
}

uint32_t midi_jack_take_drops(kalmir_midi_client* c, int slot) {
    jack_midi_port_data* p = port_of(c, slot);
    if (!p) return 0;
    return kalmir_midi_ring_take_drops(&p->in) + p->out_dropped.exchange(0, std::memory_order_relaxed);
}

int midi_jack_next_event(kalmir_midi_client* c, int slot) {
    if (!stream_ready(c->stream)) return -1;
    jack_midi_port_data* p = port_of(c, slot);
    if (p) kalmir_midi_ring_next(&p->in);
    return 0;
}

// [SECTION] Output

// Places size bytes in the output area: the running position where they start (skipping
// the area's tail when they would wrap), or false when that would reach bytes still queued.
static bool place_bytes(sound_device_data* d, uint64_t size, uint32_t* start) {
    uint32_t pos = d->midi_out_bytes_pos;
    uint32_t at = pos % JACK_MIDI_BYTES;
    *start = at + size > JACK_MIDI_BYTES ? pos + (JACK_MIDI_BYTES - at) : pos;
    uint32_t done = d->midi_out_bytes_done.load(std::memory_order_acquire);
    if (done == pos) return true;  // nothing queued: the whole area is free
    return (uint64_t)(*start - done) + size <= JACK_MIDI_BYTES;
}

// The sender may be JACK's thread (module output during the render): the drop is counted and
// logged from an ordinary thread (kalmir_midi_client_report_drops).
static int drop_output(jack_midi_port_data* p) {
    p->out_dropped.fetch_add(1, std::memory_order_relaxed);
    return -1;
}

int midi_jack_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt) {
    if (!stream_ready(c->stream)) return -1;
    sound_device_data* d = jack_of(c);
    if (!d) return 0;
    jack_midi_port_data* p = live_port(c, slot, d);
    // An input port's buffer belongs to the ports feeding it: never write into it.
    if (!p || (c->ports[slot]->flags & KALMIR_MIDI_PORT_READ)) return -1;
    kalmir_midi_stamp(&c->last_out_time);
    if (evt->size > JACK_MIDI_BYTES) return -1;
    uint32_t start = 0;
    if (!place_bytes(d, evt->size, &start)) return drop_output(p);  // byte area full
    uint32_t w = d->midi_out_write.load(std::memory_order_relaxed);
    if (((w + 1) & EVENT_MASK) == d->midi_out_read.load(std::memory_order_acquire))
        return drop_output(p);  // event ring full
    uint8_t* bytes = d->midi_out_bytes + start % JACK_MIDI_BYTES;
    memcpy(bytes, evt->data, evt->size);
    d->midi_out_events[w] = {p, evt->time, evt->size, bytes, start + (uint32_t)evt->size};
    d->midi_out_bytes_pos = start + (uint32_t)evt->size;
    d->midi_out_write.store((w + 1) & EVENT_MASK, std::memory_order_release);
    return 0;
}
