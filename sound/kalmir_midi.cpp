// sound/kalmir_midi.cpp: the MIDI client: the 64 port slots, the client mutex (only tried
// by the audio thread's fetch), the routing of port operations to the ALSA sequencer
// (midi_alsa.cpp) or JACK MIDI (midi_jack.cpp), and the input ring both drivers fill.
//
// Reader flow on the audio thread, per block:
//   e = kalmir_midi_client_get_event(c, slot)  -> NULL when empty or the lock is busy
//   ... parse e->data ...
//   kalmir_midi_client_next_event(c, slot)     -> drops e (or records the drop when busy)
#include "sound/kalmir_midi.h"

#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/kalmir_sound.h"

// [SECTION] Drivers

static const kalmir_midi_driver alsa_ops = {
    midi_alsa_port_open, midi_alsa_port_close, midi_alsa_get_event, midi_alsa_next_event,
    midi_alsa_send_event, midi_alsa_take_drops,
};

// Device names play no part for JACK ports.
static int jack_port_open(kalmir_midi_client* c, int slot, const char* port_name, const char*,
                          uint32_t flags) {
    return midi_jack_port_open(c, slot, port_name, flags);
}

static const kalmir_midi_driver jack_ops = {
    jack_port_open, midi_jack_port_close, midi_jack_get_event, midi_jack_next_event,
    midi_jack_send_event, midi_jack_take_drops,
};

// [SECTION] Helpers

static bool has_mutex(const kalmir_midi_client* c) {
    return c->flags & KALMIR_MIDI_CLIENT_MUTEX;
}

static bool is_open(const kalmir_midi_client* c) {
    return c && (c->flags & KALMIR_MIDI_CLIENT_OPEN);
}

static bool valid_slot(int slot) {
    return slot >= 0 && slot < KALMIR_MIDI_PORTS;
}

// Full lock for the duration of a scope, when the client has a mutex.
struct client_guard {
    kalmir_midi_client* c;
    explicit client_guard(kalmir_midi_client* client) : c(client) {
        if (has_mutex(c)) kmutex_lock(&c->mutex);
    }
    ~client_guard() {
        if (has_mutex(c)) kmutex_unlock(&c->mutex);
    }
    client_guard(const client_guard&) = delete;
    client_guard& operator=(const client_guard&) = delete;
};

// The audio thread's side: true when the lock was taken (or there is none).
static bool client_trylock(kalmir_midi_client* c) {
    return !has_mutex(c) || kmutex_trylock(&c->mutex) == 0;
}

static void client_unlock(kalmir_midi_client* c) {
    if (has_mutex(c)) kmutex_unlock(&c->mutex);
}

// Slot pointers are set once and cleared only at client close; the reader looks at them
// without the lock when it is busy, so they are stored and loaded atomically.
static kalmir_midi_port* slot_record(kalmir_midi_client* c, int slot) {
    return __atomic_load_n(&c->ports[slot], __ATOMIC_ACQUIRE);
}

static kalmir_midi_port* active_port(kalmir_midi_client* c, int slot) {
    kalmir_midi_port* p = slot_record(c, slot);
    return p && p->active ? p : nullptr;
}

static void update_used_ports(kalmir_midi_client* c) {
    uint32_t used = 0;
    for (int i = KALMIR_MIDI_PORTS - 1; i >= 0; i--) {
        if (active_port(c, i)) {
            used = (uint32_t)i + 1;
            break;
        }
    }
    c->used_ports = used;
}

// Drops the events the reader let go of while the lock was busy; under the lock.
static void apply_pending_drops(kalmir_midi_client* c, int slot, kalmir_midi_port* p) {
    uint32_t n = __atomic_exchange_n(&p->drop_pending, 0u, __ATOMIC_ACQ_REL);
    for (; n > 0; n--) c->ops->next_event(c, slot);
}

// A port's drops as a log line, made under the lock and logged once it is released: a slow
// log must not hold up the audio thread, which sends under the same lock.
constexpr size_t DROP_LINE_SIZE = 160;
struct drop_lines {
    char lines[KALMIR_MIDI_PORTS][DROP_LINE_SIZE];
    int  count = 0;
    void log() const {
        for (int i = 0; i < count; i++) klog_printf("%s", lines[i]);
    }
};

// Under the lock; the port is active.
static void take_port_drops(kalmir_midi_client* c, int slot, kalmir_midi_port* p, drop_lines* out) {
    if ((p->flags & KALMIR_MIDI_PORT_FAILED) || out->count >= KALMIR_MIDI_PORTS) return;
    uint32_t n = c->ops->take_drops(c, slot);
    if (n == 0) return;
    const char* what = (p->flags & KALMIR_MIDI_PORT_READ) ? "input ring" : "output queue";
    snprintf(out->lines[out->count++], DROP_LINE_SIZE, "MIDI: %s full, %u messages dropped on port %s\n",
             what, n, p->name ? p->name : "");
}

// Under the lock; the port is active.
static void close_port_locked(kalmir_midi_client* c, int slot, kalmir_midi_port* p) {
    if (!(p->flags & KALMIR_MIDI_PORT_FAILED)) c->ops->port_close(c, slot);
    p->port_data = nullptr;
    kmem_free(p->name);
    kmem_free(p->device);
    p->name = nullptr;
    p->device = nullptr;
    p->active = 0;
    update_used_ports(c);
}

static uint32_t choose_driver(kalmir_sound* stream) {
    uint32_t driver = KALMIR_MIDI_DRIVER_ALSA;
    if (stream && strcmp(kalmir_sound_get_driver_name(stream), "jack") == 0)
        driver = KALMIR_MIDI_DRIVER_JACK;
    const char* forced = kprofile_get_str_value("mididriver", "", nullptr);
    if (forced && strcmp(forced, "alsa") == 0) driver = KALMIR_MIDI_DRIVER_ALSA;
    if (forced && strcmp(forced, "jack") == 0) driver = KALMIR_MIDI_DRIVER_JACK;
    return driver;
}

// [SECTION] Client

void kalmir_midi_stamp(ktime_ticks* field) {
    __atomic_store_n(field, ktime_get_ticks(), __ATOMIC_RELAXED);
}

int kalmir_midi_global_init() {
    return 0;
}

int kalmir_midi_global_deinit() {
    return 0;
}

int kalmir_midi_client_open(kalmir_midi_client* c, kalmir_sound* stream, const char* name,
                            uint32_t flags) {
    if (!c) return -1;
    memset(c, 0, sizeof(*c));
    c->stream = stream;
    c->flags = flags & KALMIR_MIDI_CLIENT_MUTEX;
    int err = -1;
    c->name = kmem_strdup(name ? name : "");
    if (!c->name) goto fail;
    if (has_mutex(c) && kmutex_init(&c->mutex, 0) != 0) {
        c->flags &= ~KALMIR_MIDI_CLIENT_MUTEX;
        goto fail;
    }
    c->driver = choose_driver(stream);
    if (c->driver == KALMIR_MIDI_DRIVER_JACK) {
        c->ops = &jack_ops;
        if (!stream || !__atomic_load_n(&stream->initialized, __ATOMIC_ACQUIRE)) {
            klog_printf("JACK: MIDI client can not be opened if the sound stream is not "
                        "specified / not initialized.\n");
            goto fail;
        }
    } else {
        c->ops = &alsa_ops;
        err = midi_alsa_client_open(c);
        if (err) goto fail;
    }
    c->flags |= KALMIR_MIDI_CLIENT_OPEN;
    return 0;

fail:
    klog_printf("kalmir_midi_client_open() error %d\n", err);
    kmem_free(c->name);
    c->name = nullptr;
    if (has_mutex(c)) kmutex_destroy(&c->mutex);
    c->ops = nullptr;
    return err;
}

int kalmir_midi_client_close(kalmir_midi_client* c) {
    if (!is_open(c)) return 0;
    int result = 0;
    drop_lines drops;
    {
        client_guard g(c);
        // Cleared first, so calls from other threads fail cleanly from here on.
        c->flags &= ~KALMIR_MIDI_CLIENT_OPEN;
        for (int i = 0; i < KALMIR_MIDI_PORTS; i++) {
            kalmir_midi_port* p = slot_record(c, i);
            if (!p) continue;
            if (p->active) {
                take_port_drops(c, i, p, &drops);
                close_port_locked(c, i, p);
            }
            __atomic_store_n(&c->ports[i], (kalmir_midi_port*)nullptr, __ATOMIC_RELEASE);
            kmem_free(p);
        }
        c->used_ports = 0;
    }
    drops.log();
    // Outside the lock: the ALSA input thread takes it to deliver an event, and the close
    // waits for that thread to end.
    if (c->driver == KALMIR_MIDI_DRIVER_ALSA) result = midi_alsa_client_close(c);
    kmem_free(c->name);
    c->name = nullptr;
    if (has_mutex(c)) kmutex_destroy(&c->mutex);
    return result;
}

int kalmir_midi_client_get_devices(kalmir_midi_client* c, char*** list, uint32_t flags) {
    if (!list) return 0;
    *list = nullptr;
    if (!is_open(c)) return 0;
    client_guard g(c);
    if (c->driver == KALMIR_MIDI_DRIVER_JACK)
        return kmem_objlist_add((void***)list, (void*)"JACK", true, 0) == 0 ? 1 : 0;
    return midi_alsa_get_devices(c, list, flags);
}

int kalmir_midi_client_open_port(kalmir_midi_client* c, const char* port_name,
                                 const char* device, uint32_t flags) {
    if (!is_open(c) || !port_name || !device) return -1;
    client_guard g(c);
    int slot = -1;
    for (int i = 0; i < KALMIR_MIDI_PORTS && slot < 0; i++) {
        kalmir_midi_port* p = slot_record(c, i);
        if (!p || !p->active) slot = i;
    }
    if (slot < 0) {
        klog_printf("Not enough free slots for the new MIDI port.\n");
        return -1;
    }
    kalmir_midi_port* p = slot_record(c, slot);
    if (!p) {
        p = (kalmir_midi_port*)kmem_new(sizeof(kalmir_midi_port), "kalmir_midi_client_open_port");
        if (!p) return -1;
        memset(p, 0, sizeof(*p));
        __atomic_store_n(&c->ports[slot], p, __ATOMIC_RELEASE);
    }
    char* name_copy = kmem_strdup(port_name);
    char* device_copy = kmem_strdup(device);
    if (!name_copy || !device_copy) {
        kmem_free(name_copy);
        kmem_free(device_copy);
        return -1;
    }
    kmem_free(p->name);
    kmem_free(p->device);
    p->name = name_copy;
    p->device = device_copy;
    p->flags = flags & ~KALMIR_MIDI_PORT_FAILED;
    p->port_data = nullptr;
    __atomic_store_n(&p->drop_pending, 0u, __ATOMIC_RELAXED);
    if (c->ops->port_open(c, slot, port_name, device, flags) != 0) {
        p->port_data = nullptr;
        p->flags |= KALMIR_MIDI_PORT_FAILED;
    }
    p->active = 1;
    update_used_ports(c);
    return slot;
}

int kalmir_midi_client_close_port(kalmir_midi_client* c, int slot) {
    if (!is_open(c) || !valid_slot(slot)) return -1;
    drop_lines drops;
    {
        client_guard g(c);
        kalmir_midi_port* p = active_port(c, slot);
        if (!p) return -1;
        take_port_drops(c, slot, p, &drops);
        close_port_locked(c, slot, p);
    }
    drops.log();
    return 0;
}

kalmir_midi_event* kalmir_midi_client_get_event(kalmir_midi_client* c, int slot) {
    if (!is_open(c) || !valid_slot(slot)) return nullptr;
    if (!client_trylock(c)) return nullptr;  // busy: the events wait for the next call
    kalmir_midi_event* e = nullptr;
    kalmir_midi_port* p = active_port(c, slot);
    if (p && !(p->flags & KALMIR_MIDI_PORT_FAILED)) {
        apply_pending_drops(c, slot, p);
        e = c->ops->get_event(c, slot);
    }
    client_unlock(c);
    return e;
}

int kalmir_midi_client_next_event(kalmir_midi_client* c, int slot) {
    if (!is_open(c) || !valid_slot(slot)) return -1;
    if (!client_trylock(c)) {
        // The reader has used the event: dropping it later keeps it from being handed out
        // again (a doubled note) without waiting here.
        kalmir_midi_port* p = slot_record(c, slot);
        if (!p) return -1;
        __atomic_fetch_add(&p->drop_pending, 1u, __ATOMIC_ACQ_REL);
        return 0;
    }
    int result = -1;
    kalmir_midi_port* p = active_port(c, slot);
    if (p && (p->flags & KALMIR_MIDI_PORT_FAILED)) {
        result = 0;  // nothing is ever received there
    } else if (p) {
        apply_pending_drops(c, slot, p);
        result = c->ops->next_event(c, slot);
    }
    client_unlock(c);
    return result;
}

int kalmir_midi_client_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt) {
    if (!is_open(c) || !valid_slot(slot) || !evt || evt->size == 0 || !evt->data) return -1;
    client_guard g(c);
    kalmir_midi_port* p = active_port(c, slot);
    if (!p) return -1;
    if (p->flags & KALMIR_MIDI_PORT_FAILED) return 0;  // no device: nothing to send to
    return c->ops->send_event(c, slot, evt);
}

void kalmir_midi_client_report_drops(kalmir_midi_client* c) {
    if (!is_open(c)) return;
    drop_lines drops;
    {
        client_guard g(c);
        if (!is_open(c)) return;  // closed meanwhile
        for (int i = 0; i < (int)c->used_ports; i++) {
            kalmir_midi_port* p = active_port(c, i);
            if (p) take_port_drops(c, i, p, &drops);
        }
    }
    drops.log();
}

// [SECTION] Input ring

constexpr uint32_t BYTES_MASK = KALMIR_MIDI_RING_BYTES - 1;
constexpr uint32_t EVENTS_MASK = KALMIR_MIDI_RING_EVENTS - 1;
static_assert((KALMIR_MIDI_RING_BYTES & BYTES_MASK) == 0, "byte area must be a power of two");
static_assert((KALMIR_MIDI_RING_EVENTS & EVENTS_MASK) == 0, "event ring must be a power of two");

static uint32_t load_own(const uint32_t* index) {
    return __atomic_load_n(index, __ATOMIC_RELAXED);
}

static uint32_t load_other(const uint32_t* index) {
    return __atomic_load_n(index, __ATOMIC_ACQUIRE);
}

static void publish(uint32_t* index, uint32_t value) {
    __atomic_store_n(index, value, __ATOMIC_RELEASE);
}

int kalmir_midi_ring_init(kalmir_midi_ring* r) {
    if (!r) return -1;
    r->bytes = (uint8_t*)kmem_new(KALMIR_MIDI_RING_BYTES, "kalmir_midi_ring_init");
    r->events = (kalmir_midi_event*)kmem_new(KALMIR_MIDI_RING_EVENTS * sizeof(kalmir_midi_event),
                                             "kalmir_midi_ring_init");
    if (!r->bytes || !r->events) {
        kalmir_midi_ring_free(r);
        return -1;
    }
    memset(r->events, 0, KALMIR_MIDI_RING_EVENTS * sizeof(kalmir_midi_event));
    r->bytes_read = r->bytes_write = r->events_read = r->events_write = 0;
    __atomic_store_n(&r->dropped, 0u, __ATOMIC_RELAXED);
    return 0;
}

void kalmir_midi_ring_free(kalmir_midi_ring* r) {
    if (!r) return;
    kmem_free(r->bytes);
    kmem_free(r->events);
    memset(r, 0, sizeof(*r));
}

// The writer may be JACK's real-time thread: a drop is counted, and logged elsewhere.
static int drop_message(kalmir_midi_ring* r) {
    __atomic_fetch_add(&r->dropped, 1u, __ATOMIC_RELAXED);
    return -1;
}

int kalmir_midi_ring_put(kalmir_midi_ring* r, const uint8_t* data, uint32_t n, ktime_ticks t) {
    if (!r || !r->bytes || !data || n == 0) return -1;
    if (n > KALMIR_MIDI_RING_BYTES - 1) return drop_message(r);
    uint32_t ew = load_own(&r->events_write);
    if (((ew + 1) & EVENTS_MASK) == load_other(&r->events_read)) return drop_message(r);
    uint32_t bw = load_own(&r->bytes_write);
    uint32_t room = (load_other(&r->bytes_read) - bw) & BYTES_MASK;
    room = (room ? room : KALMIR_MIDI_RING_BYTES) - 1;
    uint32_t at = bw, need = n;
    if (bw + n > KALMIR_MIDI_RING_BYTES) {  // never split: restart at 0, the tail counts as used
        at = 0;
        need += KALMIR_MIDI_RING_BYTES - bw;
    }
    if (need > room) return drop_message(r);
    memcpy(r->bytes + at, data, n);
    kalmir_midi_event* e = &r->events[ew];
    e->time = t;
    e->size = n;
    e->data = r->bytes + at;
    publish(&r->bytes_write, (at + n) & BYTES_MASK);
    publish(&r->events_write, (ew + 1) & EVENTS_MASK);
    return 0;
}

kalmir_midi_event* kalmir_midi_ring_get(kalmir_midi_ring* r) {
    if (!r || !r->events) return nullptr;
    uint32_t er = load_own(&r->events_read);
    if (er == load_other(&r->events_write)) return nullptr;
    return &r->events[er];
}

void kalmir_midi_ring_next(kalmir_midi_ring* r) {
    if (!r || !r->events) return;
    uint32_t er = load_own(&r->events_read);
    if (er == load_other(&r->events_write)) return;
    const kalmir_midi_event* e = &r->events[er];
    // Past this message's bytes: also frees a tail skipped when it was stored at 0.
    publish(&r->bytes_read, (uint32_t)((e->data - r->bytes) + e->size) & BYTES_MASK);
    publish(&r->events_read, (er + 1) & EVENTS_MASK);
}

uint32_t kalmir_midi_ring_take_drops(kalmir_midi_ring* r) {
    return r ? __atomic_exchange_n(&r->dropped, 0u, __ATOMIC_RELAXED) : 0;
}
