// sound/device_jack.cpp: the JACK audio driver: a client with two audio inputs and two
// outputs, and the process callback that interleaves the input, renders the stream's slots,
// fills the outputs and delivers the queued MIDI output. MIDI ports: midi_jack.cpp.
//
// Call flow: device_sound_init -> device_jack_open (load, client, ports, activate, connect)
//   -> per cycle on JACK's thread: jack_process_callback (timing, render of the slots,
//      MIDI delivery) -> device_sound_deinit -> device_jack_close
#include <xmmintrin.h>

#include <cstring>

#include "base/denormal.h"
#include "base/kalmir_main.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"

constexpr int      MIN_RATE       = 44100;
constexpr uint32_t BUFFER_FRAMES  = 8192;  // the longest JACK period; longer cycles render in pieces
constexpr uint32_t MIDI_EVENT_MASK = JACK_MIDI_EVENTS - 1;

static uint32_t client_generation;  // UI thread only: streams open and close there

static sound_device_data* dev(kalmir_sound* s) { return (sound_device_data*)s->device_data; }

static uint32_t ticks_of_frames(int64_t frames, int32_t freq) {
    return (uint32_t)(frames * KTIME_TICKS_PER_SECOND / freq);
}

// [SECTION] Open and close

static void jack_shutdown_callback(void*) {}

static void close_client(sound_device_data* d) {
    if (d->jack_client) jack_loader_client_close(d->jack_client);
    jack_loader_report_messages();
    d->jack_client = nullptr;
    kmem_free(d->jack_in_buffer);
    kmem_free(d->jack_out_buffer);
    d->jack_in_buffer = d->jack_out_buffer = nullptr;
    d->jack_buffer_frames = 0;
    memset(d->jack_in_ports, 0, sizeof(d->jack_in_ports));
    memset(d->jack_out_ports, 0, sizeof(d->jack_out_ports));
}

static int register_ports(sound_device_data* d) {
    static const char* const in_names[2] = {"Left In", "Right In"};
    static const char* const out_names[2] = {"Left Out", "Right Out"};
    for (int c = 0; c < 2; c++) {
        d->jack_in_ports[c] = jack_loader_port_register(d->jack_client, in_names[c], JACK_AUDIO_TYPE,
                                                        JACK_PORT_IS_INPUT, 0);
        d->jack_out_ports[c] = jack_loader_port_register(d->jack_client, out_names[c],
                                                         JACK_AUDIO_TYPE, JACK_PORT_IS_OUTPUT, 0);
        if (!d->jack_in_ports[c] || !d->jack_out_ports[c]) {
            klog_printf("JACK: Cannot register port %s.\n", !d->jack_in_ports[c] ? in_names[c] : out_names[c]);
            return -1;
        }
    }
    return 0;
}

// Made here for the longest period, so the process callback never allocates.
static int alloc_buffers(kalmir_sound* s, sound_device_data* d) {
    uint64_t in_frame = (uint64_t)s->in_channels * kalmir_sound_sample_size(s->in_type);
    uint64_t out_frame = (uint64_t)s->out_channels * kalmir_sound_sample_size(s->out_type);
    d->jack_in_buffer = kmem_new(BUFFER_FRAMES * in_frame, "device_jack_open");
    d->jack_out_buffer = kmem_new(BUFFER_FRAMES * out_frame, "device_jack_open");
    if (!d->jack_in_buffer || !d->jack_out_buffer) {
        klog_printf("JACK: no memory for the cycle buffers\n");
        return -1;
    }
    kmem_zero(d->jack_in_buffer);
    kmem_zero(d->jack_out_buffer);
    d->jack_buffer_frames = BUFFER_FRAMES;
    return 0;
}

// Physical audio ports of one direction to (from) our ports, in the server's order.
static void connect_physical(sound_device_data* d, unsigned long direction, jack_port_t* const* ours,
                             int count) {
    const char** ports = jack_loader_get_ports(d->jack_client, nullptr, JACK_AUDIO_TYPE,
                                               JACK_PORT_IS_PHYSICAL | direction);
    if (!ports) return;
    for (int c = 0; c < count && ports[c]; c++) {
        const char* own = jack_loader_port_name(ours[c]);
        if (!own) continue;
        if (direction == JACK_PORT_IS_OUTPUT) jack_loader_connect(d->jack_client, ports[c], own);
        else jack_loader_connect(d->jack_client, own, ports[c]);
    }
    jack_loader_free(ports);
}

static int open_client(kalmir_sound* s, sound_device_data* d) {
    int status = 0;
    // A running server only: one started here would take the card that the drivers after
    // JACK in the fallback need, and a failed start costs seconds.
    d->jack_client = jack_loader_client_open(kalmir_app_info.name, JACK_NO_START_SERVER, &status);
    if (!d->jack_client) {
        klog_printf("JACK: jack_client_open error %x\n", status);
        if (status & JACK_VERSION_ERROR) klog_printf("JACK: App not compatible with running JACK version!\n");
        else klog_printf("JACK: Server app seems not to be running!\n");
        return -1;
    }
    jack_loader_set_process_callback(d->jack_client, jack_process_callback, s);
    jack_loader_on_shutdown(d->jack_client, jack_shutdown_callback, s);
    if (register_ports(d) != 0) return -1;
    int rate = (int)jack_loader_get_sample_rate(d->jack_client);
    if (rate < MIN_RATE) {
        klog_printf("JACK: Can't set sample rate %d. Minimum %d supported.\n", rate, MIN_RATE);
        return -1;
    }
    s->freq = rate;
    d->jack_generation = ++client_generation;
    d->midi_out_port_count = 0;
    s->out_type = s->in_type = KALMIR_SOUND_FLOAT32;
    return alloc_buffers(s, d);
}

int device_jack_open(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    if (jack_loader_load() != 0) return -1;
    // Every entry point is found here, so JACK's thread never looks one up.
    jack_loader_resolve_all();
    if (open_client(s, d) != 0) goto fail;
    if (jack_loader_activate(d->jack_client) != 0) {
        klog_printf("JACK: Cannot activate client.\n");
        goto fail;
    }
    connect_physical(d, JACK_PORT_IS_OUTPUT, d->jack_in_ports, s->in_channels < 2 ? s->in_channels : 2);
    connect_physical(d, JACK_PORT_IS_INPUT, d->jack_out_ports, s->out_channels < 2 ? s->out_channels : 2);
    return 0;
fail:
    close_client(d);
    return -1;
}

void device_jack_close(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    if (d) close_client(d);
}

void device_jack_get_latency_range(jack_port_t* port, int mode, jack_latency_range_t* range) {
    jack_loader_port_get_latency_range(port, mode, range);
}

// [SECTION] Process callback

// When the cycle's first frame is heard, in ticks: its frame time plus the output latency.
static ktime_ticks cycle_out_time(kalmir_sound* s, sound_device_data* d) {
    jack_time_t t = jack_loader_frames_to_time(d->jack_client, jack_loader_last_frame_time(d->jack_client));
    int64_t us = (int64_t)t + (int64_t)__atomic_load_n(&s->out_latency, __ATOMIC_RELAXED) * 1000000 / s->freq - (int64_t)jack_loader_get_time();
    int64_t ahead = us * KTIME_TICKS_PER_SECOND / 1000000;
    ktime_ticks now = ktime_get_ticks();
    return ahead < 0 ? now : now + (uint32_t)ahead;
}

// Frames [h, h + n) of the input ports into the interleaved input buffer.
static void interleave_input(kalmir_sound* s, sound_device_data* d, float* const* ports, uint32_t h,
                             uint32_t n) {
    int ch = s->in_channels;
    for (int c = 0; c < ch; c++) {
        const float* src = c < 2 && ports[c] ? ports[c] + h : nullptr;
        if (s->in_type == KALMIR_SOUND_FLOAT32) {
            float* dst = (float*)d->jack_in_buffer + c;
            for (uint32_t i = 0; i < n; i++) dst[(size_t)i * ch] = src ? src[i] : 0.0f;
        } else {
            int16_t* dst = (int16_t*)d->jack_in_buffer + c;
            for (uint32_t i = 0; i < n; i++) dst[(size_t)i * ch] = src ? device_sound_float_to_s16(src[i]) : 0;
        }
    }
}

// Frames [h, h + n) of the interleaved output buffer into the output ports.
static void deinterleave_output(kalmir_sound* s, sound_device_data* d, float* const* ports, uint32_t h,
                                uint32_t n) {
    int ch = s->out_channels;
    for (int c = 0; c < ch && c < 2; c++) {
        if (!ports[c]) continue;
        float* dst = ports[c] + h;
        if (s->out_type == KALMIR_SOUND_FLOAT32) {
            const float* src = (const float*)d->jack_out_buffer + c;
            for (uint32_t i = 0; i < n; i++) dst[i] = src[(size_t)i * ch];
        } else {
            const int16_t* src = (const int16_t*)d->jack_out_buffer + c;
            for (uint32_t i = 0; i < n; i++) dst[i] = (float)src[(size_t)i * ch] * (1.0f / 32768.0f);
        }
    }
}

static void render_cycle(kalmir_sound* s, sound_device_data* d, uint32_t n) {
    float* in[2] = {};
    float* out[2] = {};
    for (int c = 0; c < 2; c++) {
        in[c] = (float*)jack_loader_port_get_buffer(d->jack_in_ports[c], n);
        out[c] = (float*)jack_loader_port_get_buffer(d->jack_out_ports[c], n);
    }
    ktime_ticks t0 = d->jack_cycle_time.load(std::memory_order_relaxed);
    for (uint32_t h = 0; h < n;) {
        uint32_t piece = n - h < d->jack_buffer_frames ? n - h : d->jack_buffer_frames;
        interleave_input(s, d, in, h, piece);
        s->frames = (int32_t)piece;
        s->out_buffer = d->jack_out_buffer;
        s->in_buffer = d->jack_in_buffer;
        s->out_time = t0 + ticks_of_frames(h, s->freq);
        kalmir_sound_render_slots(s, 0);
        deinterleave_output(s, d, out, h, piece);
        h += piece;
    }
}

// The port's buffer of this cycle, fetched (and, for output, cleared) once per cycle.
static void* port_cycle_buffer(sound_device_data* d, jack_midi_port_data* p, uint32_t n) {
    uint32_t cycle = d->jack_cycle_count.load(std::memory_order_relaxed);
    if (p->cycle_stamp != cycle) {
        p->cycle_stamp = cycle;
        p->cycle_events = 0;
        p->cycle_buffer = jack_loader_port_get_buffer(p->jack_port, n);
        if (p->cycle_buffer) jack_loader_midi_clear_buffer(p->cycle_buffer);
    }
    return p->cycle_buffer;
}

// Stable insertion sort of the pending entries by time (signed 32-bit differences).
static void sort_pending(jack_midi_out_entry* ev, uint32_t r, uint32_t w) {
    uint32_t count = (w - r) & MIDI_EVENT_MASK;
    for (uint32_t i = 1; i < count; i++) {
        jack_midi_out_entry e = ev[(r + i) & MIDI_EVENT_MASK];
        uint32_t j = i;
        for (; j > 0; j--) {
            jack_midi_out_entry& prev = ev[(r + j - 1) & MIDI_EVENT_MASK];
            if (ktime_diff(e.time, prev.time) >= 0) break;
            ev[(r + j) & MIDI_EVENT_MASK] = prev;
        }
        ev[(r + j) & MIDI_EVENT_MASK] = e;
    }
}

static void note_port_written(sound_device_data* d, jack_midi_port_data* p) {
    for (uint32_t i = 0; i < d->midi_out_port_count; i++)
        if (d->midi_out_ports[i] == p) return;
    if (d->midi_out_port_count < JACK_MIDI_OUT_PORTS) d->midi_out_ports[d->midi_out_port_count++] = p;
}

// The bytes below the oldest entry still queued are free again for the senders.
static void release_bytes(sound_device_data* d, uint32_t first, uint32_t r, uint32_t w) {
    uint32_t done = d->midi_out_bytes_done.load(std::memory_order_relaxed);
    uint32_t low = UINT32_MAX, high = 0;  // distances from done
    for (uint32_t i = r; i != w; i = (i + 1) & MIDI_EVENT_MASK) {
        const jack_midi_out_entry& e = d->midi_out_events[i];
        uint32_t start = e.bytes_end - (uint32_t)e.size - done;
        if (start < low) low = start;
    }
    for (uint32_t i = first; i != r; i = (i + 1) & MIDI_EVENT_MASK) {
        uint32_t end = d->midi_out_events[i].bytes_end - done;
        if (end > high) high = end;
    }
    uint32_t moved = r != w ? low : high;
    d->midi_out_bytes_done.store(done + moved, std::memory_order_release);
}

// Steps of the queued MIDI output: clear last cycle's ports, then write every entry due
// before this cycle ends, in time order. Runs under midi_out_busy.
static void deliver_midi(kalmir_sound* s, sound_device_data* d, uint32_t n) {
    ktime_ticks now = d->jack_cycle_time.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < d->midi_out_port_count; i++) {
        jack_midi_port_data* p = d->midi_out_ports[i];
        if (p && p->jack_port) port_cycle_buffer(d, p, n);
    }
    d->midi_out_port_count = 0;
    uint32_t first = d->midi_out_read.load(std::memory_order_relaxed);
    uint32_t w = d->midi_out_write.load(std::memory_order_acquire);
    if (first == w) return;
    sort_pending(d->midi_out_events, first, w);
    uint32_t lead = 2 * ticks_of_frames(__atomic_load_n(&s->out_latency, __ATOMIC_RELAXED), s->freq);
    uint32_t cycle = ticks_of_frames(n, s->freq);
    uint32_t r = first;
    for (; r != w; r = (r + 1) & MIDI_EVENT_MASK) {
        jack_midi_out_entry* e = &d->midi_out_events[r];
        jack_midi_port_data* p = e->port;
        if (!p || !p->jack_port) continue;
        void* buf = port_cycle_buffer(d, p, n);
        ktime_ticks t = e->time + lead;
        if (ktime_diff(t - cycle, now) >= 0) break;  // due in a later cycle
        note_port_written(d, p);
        int32_t ahead = ktime_diff(t, now);
        uint32_t offset = ahead < 0 ? 0 : (uint32_t)((int64_t)ahead * s->freq / KTIME_TICKS_PER_SECOND);
        jack_midi_data_t* room = buf ? jack_loader_midi_event_reserve(buf, offset, e->size) : nullptr;
        // The port's buffer is full for this cycle: the rest waits. One that does not fit
        // even an empty buffer never will, and is dropped.
        if (!room && p->cycle_events > 0) break;
        if (room) {
            memcpy(room, e->data, e->size);
            p->cycle_events++;
        }
    }
    release_bytes(d, first, r, w);
    d->midi_out_read.store(r, std::memory_order_release);
}

// JACK's real-time thread: nothing here allocates or logs; it waits only for render_mutex
// (inside the render) and, around the MIDI delivery, for a port close clearing its
// references (a short scan that blocks on nothing). Port closes cannot use render_mutex:
// they run under the MIDI client's mutex, which senders on this thread take inside the render.
int jack_process_callback(jack_nframes_t n, void* arg) {
    kalmir_sound* s = (kalmir_sound*)arg;
    sound_device_data* d = dev(s);
    pthread_t self = pthread_self();
    if (!d->jack_denormal_set || !pthread_equal(self, d->jack_thread.load(std::memory_order_relaxed))) {
        d->jack_thread.store(self, std::memory_order_relaxed);
        set_denormal_mode();  // once per thread: it saves the bits it replaces
        jack_loader_mark_realtime_thread();
        d->jack_denormal_set = 1;
    }
    d->jack_cycle_frames.store(n, std::memory_order_release);
    jack_latency_range_t range = {0, 0};
    device_jack_get_latency_range(d->jack_out_ports[0], JACK_PLAYBACK_LATENCY, &range);
    // Written every cycle, read by senders on other threads.
    __atomic_store_n(&s->out_latency, (int32_t)range.max, __ATOMIC_RELAXED);
    __atomic_store_n(&s->in_latency, (int32_t)range.max, __ATOMIC_RELAXED);
    d->jack_cycle_time.store(cycle_out_time(s, d), std::memory_order_relaxed);
    // Stamps start at 1, so a new port record (stamp 0) is always fetched in its first cycle.
    uint32_t count = d->jack_cycle_count.load(std::memory_order_relaxed) + 1;
    d->jack_cycle_count.store(count ? count : 1, std::memory_order_relaxed);
    render_cycle(s, d, n);
    // Port closes clear their references under the same flag; neither side blocks inside.
    while (d->midi_out_busy.exchange(1, std::memory_order_acquire)) _mm_pause();
    deliver_midi(s, d, n);
    d->midi_out_busy.store(0, std::memory_order_release);
    d->jack_cycle_frames.store(0, std::memory_order_release);
    return 0;
}
