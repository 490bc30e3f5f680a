// sound/midi_alsa.cpp: the MIDI client over the ALSA sequencer: one sequencer client with a
// started queue, one sequencer port per client port subscribed to its device, an input
// thread that polls the sequencer and a wake-up pipe and fills each input port's ring, and
// sends encoded into sequencer events scheduled on the queue. Client side: kalmir_midi.cpp.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "sound/alsa_loader.h"
#include "sound/kalmir_midi.h"

constexpr int CODER_BYTES = 256;      // the event coder's buffer; longest decoded message
constexpr int POLL_TIMEOUT_MS = 1000;
constexpr int INPUT_BURST = 4096;     // events taken per wake-up before polling again

struct midi_seq_data {
    snd_seq_t*  seq;            // sequencer handle
    int32_t     queue;          // queue id
    ktime_ticks start_time;     // ticks when the queue started: queue real time 0
    uint64_t    start_ticks64;  // the same moment, unwrapped (for sends after a tick wrap)
    int32_t     client_id;      // this sequencer client's number
    kthread     thread;         // runs midi_client_thread
    int         wake_pipe[2];   // read end (non-blocking), write end
    uint8_t     exit_request;   // 1 = the thread should end (atomic)
};

struct midi_seq_port_data {
    int32_t           port_id;  // sequencer port number
    snd_midi_event_t* coder;    // decodes received events, encodes bytes to send
    kalmir_midi_ring  ring;     // received messages (input ports only)
};

// [SECTION] Helpers

static void* zalloc(uint64_t size, const char* caller) {
    void* p = kmem_new(size, caller);
    if (p) memset(p, 0, size);
    return p;
}

// Monotonic ticks, not wrapped; ktime_get_ticks is their low 32 bits.
static uint64_t ticks64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * KTIME_TICKS_PER_SECOND +
           (uint64_t)ts.tv_nsec / (1000000000 / KTIME_TICKS_PER_SECOND);
}

static void wake_thread(midi_seq_data* s, uint8_t byte) {
    // Non-blocking: a pipe full of unread wake-ups already wakes the thread.
    if (write(s->wake_pipe[1], &byte, 1) != 1 && errno != EAGAIN)
        klog_printf("MIDI: wake-up pipe write error %d\n", errno);
}

static midi_seq_port_data* seq_port(kalmir_midi_client* c, int slot) {
    kalmir_midi_port* p = c->ports[slot];
    return p ? (midi_seq_port_data*)p->port_data : nullptr;
}

// Sequencer port names may carry trailing blanks.
static void trim_name(const char* name, char* out, size_t out_size) {
    snprintf(out, out_size, "%s", name ? name : "");
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) out[--n] = 0;
}

// Calls visit(client, port, info) for every port of every sequencer client in the
// sequencer's order until it returns true.
template <typename F>
static void walk_ports(snd_seq_t* seq, F visit) {
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    ALSA_ALLOCA(&cinfo, snd_seq_client_info);
    ALSA_ALLOCA(&pinfo, snd_seq_port_info);
    alsa_lib()->snd_seq_client_info_set_client(cinfo, -1);
    while (alsa_lib()->snd_seq_query_next_client(seq, cinfo) >= 0) {
        int client = alsa_lib()->snd_seq_client_info_get_client(cinfo);
        alsa_lib()->snd_seq_port_info_set_client(pinfo, client);
        alsa_lib()->snd_seq_port_info_set_port(pinfo, -1);
        while (alsa_lib()->snd_seq_query_next_port(seq, pinfo) >= 0) {
            if (visit(client, alsa_lib()->snd_seq_port_info_get_port(pinfo), pinfo)) return;
        }
    }
}

// The device named "client:port" or by its port name; false when none matches.
static bool find_midi_client(snd_seq_t* seq, const char* device, int* client, int* port) {
    *client = *port = -1;
    walk_ports(seq, [&](int cl, int po, snd_seq_port_info_t* info) {
        char id[32], name[256];
        snprintf(id, sizeof(id), "%d:%d", cl, po);
        trim_name(alsa_lib()->snd_seq_port_info_get_name(info), name, sizeof(name));
        if (strcmp(id, device) != 0 && strcmp(name, device) != 0) return false;
        *client = cl;
        *port = po;
        return true;
    });
    return *client >= 0;
}

// Queue real time of an event due at `time`: the distance from now is added to the queue's
// unwrapped age, so times stay right after the 32-bit ticks wrap; past times give now.
static snd_seq_real_time_t queue_time(const midi_seq_data* s, ktime_ticks time) {
    uint64_t now = ticks64();
    int64_t t = (int64_t)(now - s->start_ticks64) + ktime_diff(time, (ktime_ticks)now);
    if (t < 0) t = 0;
    snd_seq_real_time_t rt;
    rt.tv_sec = (unsigned int)(t / KTIME_TICKS_PER_SECOND);
    rt.tv_nsec = (unsigned int)(t % KTIME_TICKS_PER_SECOND) * (1000000000 / KTIME_TICKS_PER_SECOND);
    return rt;
}

// [SECTION] Input thread

int midi_alsa_wait(pollfd* fds, int nfds, int timeout_ms) {
    if (!fds || nfds < 1) return 0;
    if (poll(fds, (nfds_t)nfds, timeout_ms) <= 0) return 0;
    int bits = 0;
    for (int i = 0; i < nfds - 1; i++)
        if (fds[i].revents & (POLLIN | POLLERR)) bits |= MIDI_ALSA_WAIT_INPUT;
    const pollfd& wake = fds[nfds - 1];
    if (wake.revents & (POLLIN | POLLHUP | POLLERR)) {
        // Emptied here, also when no MIDI came with it: a byte left behind would keep
        // the pipe readable and poll would never sleep again.
        uint8_t buf[64];
        for (;;) {
            ssize_t n = read(wake.fd, buf, sizeof(buf));
            if (n > 0) {
                for (ssize_t i = 0; i < n; i++)
                    bits |= buf[i] ? MIDI_ALSA_WAIT_REBUILD : MIDI_ALSA_WAIT_EXIT;
                continue;
            }
            if (n == 0) bits |= MIDI_ALSA_WAIT_EXIT;  // write end closed
            else if (errno == EINTR) continue;
            break;
        }
    }
    return bits;
}

// Sequencer input descriptors plus the wake-up pipe last; NULL when memory runs out.
static pollfd* build_poll_set(midi_seq_data* s, int* nfds) {
    int n = alsa_lib()->snd_seq_poll_descriptors_count(s->seq, POLLIN);
    if (n < 0) n = 0;
    pollfd* fds = (pollfd*)zalloc(sizeof(pollfd) * (uint64_t)(n + 1), "midi_client_thread");
    if (!fds) return nullptr;
    if (n > 0) n = alsa_lib()->snd_seq_poll_descriptors(s->seq, fds, (unsigned int)n, POLLIN);
    fds[n].fd = s->wake_pipe[0];
    fds[n].events = POLLIN;
    *nfds = n + 1;
    return fds;
}

// One received event to the port it was sent to. Under the client lock, so a port being
// closed cannot free its ring while the event is stored. False when the ring was full.
static bool receive_event(kalmir_midi_client* c, midi_seq_data* s, snd_seq_event_t* ev) {
    if (ev->dest.client != s->client_id) return true;
    bool stored = true;
    kalmir_midi_stamp(&c->last_in_time);
    bool locked = c->flags & KALMIR_MIDI_CLIENT_MUTEX;
    if (locked) kmutex_lock(&c->mutex);
    for (int i = 0; i < KALMIR_MIDI_PORTS; i++) {
        kalmir_midi_port* p = c->ports[i];
        midi_seq_port_data* pd = p && p->active ? (midi_seq_port_data*)p->port_data : nullptr;
        if (!pd || pd->port_id != ev->dest.port) continue;
        uint8_t bytes[CODER_BYTES];
        long n = alsa_lib()->snd_midi_event_decode(pd->coder, bytes, sizeof(bytes), ev);
        if (n > 0 && pd->ring.bytes) {
            ktime_ticks t = s->start_time + (ktime_ticks)ev->time.time.tv_sec * KTIME_TICKS_PER_SECOND +
                            ev->time.time.tv_nsec / (1000000000 / KTIME_TICKS_PER_SECOND);
            stored = kalmir_midi_ring_put(&pd->ring, bytes, (uint32_t)n, t) == 0;
        }
        break;
    }
    if (locked) kmutex_unlock(&c->mutex);
    return stored;
}

// Takes the pending events, at most one burst; true when a full ring dropped one.
static bool take_input(kalmir_midi_client* c, midi_seq_data* s) {
    bool dropped = false;
    for (int i = 0; i < INPUT_BURST; i++) {
        if (__atomic_load_n(&s->exit_request, __ATOMIC_ACQUIRE)) return dropped;
        snd_seq_event_t* ev = nullptr;
        int r = alsa_lib()->snd_seq_event_input(s->seq, &ev);
        if (r == -ENOSPC) {
            klog_printf("MIDI: sequencer input overrun, events lost\n");
            continue;
        }
        if (r < 0) return dropped;  // -EAGAIN: nothing more pending
        if (ev && !receive_event(c, s, ev)) dropped = true;
    }
    return dropped;
}

static void midi_client_thread(void* data) {
    kalmir_midi_client* c = (kalmir_midi_client*)data;
    if (!c) {
        klog_printf("midi_client_thread(): null client\n");
        return;
    }
    midi_seq_data* s = c->seq;
    if (!s) {
        klog_printf("midi_client_thread(): null client (device_specific)\n");
        return;
    }
    pollfd* fds = nullptr;
    int nfds = 0;
    bool rebuild = true;
    while (!__atomic_load_n(&s->exit_request, __ATOMIC_ACQUIRE)) {
        if (rebuild) {
            kmem_free(fds);
            fds = build_poll_set(s, &nfds);
            if (!fds) {
                ktime_sleep(100);  // out of memory: try again shortly
                continue;
            }
            rebuild = false;
        }
        int bits = midi_alsa_wait(fds, nfds, POLL_TIMEOUT_MS);
        // This thread is no real-time one: it logs the drops of its burst itself.
        if ((bits & MIDI_ALSA_WAIT_INPUT) && take_input(c, s)) kalmir_midi_client_report_drops(c);
        if (bits & MIDI_ALSA_WAIT_REBUILD) rebuild = true;
    }
    kmem_free(fds);
}

// [SECTION] Client

int midi_alsa_client_open(kalmir_midi_client* c) {
    if (!alsa_lib()) return -1;  // no library: no sequencer client (logged)
    midi_seq_data* s = (midi_seq_data*)zalloc(sizeof(midi_seq_data), "midi_alsa_client_open");
    if (!s) return -1;
    s->wake_pipe[0] = s->wake_pipe[1] = -1;
    int err = alsa_lib()->snd_seq_open(&s->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        klog_printf("snd_seq_open() error %d: %s\n", err, alsa_lib()->snd_strerror(err));
        kmem_free(s);
        return -1;
    }
    s->client_id = alsa_lib()->snd_seq_client_id(s->seq);
    alsa_lib()->snd_seq_set_client_name(s->seq, c->name);
    s->queue = alsa_lib()->snd_seq_alloc_named_queue(s->seq, "queue");
    if (s->queue < 0) {
        klog_printf("snd_seq_alloc_named_queue() error %d\n", s->queue);
        alsa_lib()->snd_seq_close(s->seq);
        kmem_free(s);
        return -1;
    }
    alsa_lib()->snd_seq_control_queue(s->seq, s->queue, SND_SEQ_EVENT_START, 0, nullptr);
    alsa_lib()->snd_seq_drain_output(s->seq);
    alsa_lib()->snd_seq_sync_output_queue(s->seq);
    s->start_ticks64 = ticks64();
    s->start_time = (ktime_ticks)s->start_ticks64;
    int result = 0;
    if (pipe2(s->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        klog_printf("pipe() error %d\n", errno);
        result = -2;
        goto fail;
    }
    c->seq = s;
    if (kthread_create(&s->thread, midi_client_thread, c, 0) != 0) {
        klog_printf("midi_alsa_client_open(): can't start the input thread\n");
        result = -1;
        goto fail;
    }
    return 0;

fail:
    c->seq = nullptr;
    for (int fd : s->wake_pipe)
        if (fd >= 0) close(fd);
    alsa_lib()->snd_seq_free_queue(s->seq, s->queue);
    alsa_lib()->snd_seq_close(s->seq);
    kmem_free(s);
    return result;
}

int midi_alsa_client_close(kalmir_midi_client* c) {
    midi_seq_data* s = c->seq;
    if (!s) return -1;
    __atomic_store_n(&s->exit_request, 1, __ATOMIC_RELEASE);
    wake_thread(s, 0);
    kthread_destroy(&s->thread, 1000);
    close(s->wake_pipe[0]);
    close(s->wake_pipe[1]);
    alsa_lib()->snd_seq_free_queue(s->seq, s->queue);
    int result = 0;
    int err = alsa_lib()->snd_seq_close(s->seq);
    if (err < 0) {
        klog_printf("snd_seq_close() error %d: %s\n", err, alsa_lib()->snd_strerror(err));
        result = -1;
    }
    kmem_free(s);
    c->seq = nullptr;
    return result;
}

int midi_alsa_get_devices(kalmir_midi_client* c, char*** list, uint32_t flags) {
    *list = nullptr;
    if (!c->seq) return 0;
    int count = 0;
    walk_ports(c->seq->seq, [&](int, int, snd_seq_port_info_t* info) {
        unsigned int caps = alsa_lib()->snd_seq_port_info_get_capability(info);
        bool wanted = ((flags & KALMIR_MIDI_DEVICES_READABLE) && (caps & SND_SEQ_PORT_CAP_READ)) ||
                      ((flags & KALMIR_MIDI_DEVICES_WRITABLE) && (caps & SND_SEQ_PORT_CAP_WRITE));
        if (!wanted) return false;
        char name[256];
        trim_name(alsa_lib()->snd_seq_port_info_get_name(info), name, sizeof(name));
        if (kmem_objlist_add((void***)list, name, true, (uint32_t)count) != 0) return true;
        count++;
        return false;
    });
    return count;
}

// [SECTION] Ports

static int subscribe(midi_seq_data* s, midi_seq_port_data* pd, bool input, int dev_client,
                     int dev_port) {
    snd_seq_port_subscribe_t* sub;
    ALSA_ALLOCA(&sub, snd_seq_port_subscribe);
    snd_seq_addr_t own = {(unsigned char)s->client_id, (unsigned char)pd->port_id};
    snd_seq_addr_t dev = {(unsigned char)dev_client, (unsigned char)dev_port};
    alsa_lib()->snd_seq_port_subscribe_set_sender(sub, input ? &dev : &own);
    alsa_lib()->snd_seq_port_subscribe_set_dest(sub, input ? &own : &dev);
    alsa_lib()->snd_seq_port_subscribe_set_queue(sub, s->queue);
    alsa_lib()->snd_seq_port_subscribe_set_time_update(sub, 1);
    alsa_lib()->snd_seq_port_subscribe_set_time_real(sub, 1);
    return alsa_lib()->snd_seq_subscribe_port(s->seq, sub);
}

static void free_port_data(midi_seq_port_data* pd) {
    if (pd->coder) alsa_lib()->snd_midi_event_free(pd->coder);
    kalmir_midi_ring_free(&pd->ring);
    kmem_free(pd);
}

int midi_alsa_port_open(kalmir_midi_client* c, int slot, const char* port_name,
                        const char* device, uint32_t flags) {
    midi_seq_data* s = c->seq;
    if (!s) return -1;
    bool input = flags & KALMIR_MIDI_PORT_READ;
    midi_seq_port_data* pd =
        (midi_seq_port_data*)zalloc(sizeof(midi_seq_port_data), "midi_alsa_port_open");
    if (!pd) return -1;
    if ((input && kalmir_midi_ring_init(&pd->ring) != 0) ||
        alsa_lib()->snd_midi_event_new(CODER_BYTES, &pd->coder) < 0) {
        free_port_data(pd);
        return -1;
    }
    alsa_lib()->snd_midi_event_no_status(pd->coder, 1);  // every decoded message carries its status byte

    char full_name[256];
    snprintf(full_name, sizeof(full_name), "%s %s", c->name, port_name);
    unsigned int caps = input ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                              : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    pd->port_id = alsa_lib()->snd_seq_create_simple_port(s->seq, full_name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    if (pd->port_id < 0) {
        klog_printf("snd_seq_create_simple_port error %d\n", pd->port_id);
        free_port_data(pd);
        return -1;
    }
    int dev_client, dev_port;
    if (find_midi_client(s->seq, device, &dev_client, &dev_port)) {
        int err = subscribe(s, pd, input, dev_client, dev_port);
        if (err < 0) {
            alsa_lib()->snd_seq_delete_simple_port(s->seq, pd->port_id);
            klog_printf("snd_seq_subscribe_port error %d\n", err);
            free_port_data(pd);
            return -1;
        }
    }
    c->ports[slot]->port_data = pd;
    wake_thread(s, 1);
    return 0;
}

int midi_alsa_port_close(kalmir_midi_client* c, int slot) {
    midi_seq_data* s = c->seq;
    midi_seq_port_data* pd = seq_port(c, slot);
    if (!pd) return 0;
    if (s) {
        alsa_lib()->snd_seq_delete_simple_port(s->seq, pd->port_id);
        wake_thread(s, 1);
    }
    free_port_data(pd);
    c->ports[slot]->port_data = nullptr;
    return 0;
}

kalmir_midi_event* midi_alsa_get_event(kalmir_midi_client* c, int slot) {
    midi_seq_port_data* pd = seq_port(c, slot);
    return pd ? kalmir_midi_ring_get(&pd->ring) : nullptr;
}

uint32_t midi_alsa_take_drops(kalmir_midi_client* c, int slot) {
    midi_seq_port_data* pd = seq_port(c, slot);
    return pd ? kalmir_midi_ring_take_drops(&pd->ring) : 0;
}

int midi_alsa_next_event(kalmir_midi_client* c, int slot) {
    if (!c->seq) return -1;
    midi_seq_port_data* pd = seq_port(c, slot);
    if (pd) kalmir_midi_ring_next(&pd->ring);
    return 0;
}

int midi_alsa_send_event(kalmir_midi_client* c, int slot, kalmir_midi_event* evt) {
    midi_seq_data* s = c->seq;
    if (!s) return -1;
    midi_seq_port_data* pd = seq_port(c, slot);
    if (!pd) return 0;
    kalmir_midi_stamp(&c->last_out_time);
    if (evt->size == 0) return 0;
    snd_seq_real_time_t when = queue_time(s, evt->time);
    const uint8_t* bytes = evt->data;
    uint64_t left = evt->size;
    while (left > 0) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        long used = alsa_lib()->snd_midi_event_encode(pd->coder, bytes, (long)left, &ev);
        if (used <= 0) {
            klog_printf("snd_midi_event_encode() error %d\n", (int)used);
            break;
        }
        bytes += used;
        left -= (uint64_t)used;
        if (ev.type == SND_SEQ_EVENT_NONE) {
            klog_printf("send_event: SND_SEQ_EVENT_NONE\n");
            continue;
        }
        snd_seq_ev_set_source(&ev, pd->port_id);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_schedule_real(&ev, s->queue, 0, &when);
        alsa_lib()->snd_seq_event_output(s->seq, &ev);
        alsa_lib()->snd_seq_drain_output(s->seq);
    }
    return 0;
}
