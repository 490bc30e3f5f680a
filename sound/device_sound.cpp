// sound/device_sound.cpp: the common part of the audio drivers: opening with fallback and
// closing, the ALSA/OSS playback thread, sample conversions, the audio-input ring and the
// device lists. Drivers: device_alsa.cpp, device_sdl.cpp, device_oss.cpp, device_jack.cpp.
//
// Call flow: kalmir_sound_init -> device_sound_init -> driver open (thread or callback)
//   -> per buffer: device_sound_read_input, kalmir_sound_render_slots, driver write
//   -> kalmir_sound_deinit -> device_sound_deinit (input closed, thread joined, device closed)
#include "sound/device_sound.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <new>

#include "base/denormal.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "sound/kalmir_sound.h"

constexpr int DEFAULT_BUFFER_FRAMES = 2048;
constexpr int MAX_BUFFER_FRAMES     = 32768;  // SDL counts samples in 16 bits; rings stay small
constexpr int RING_FRAME_BYTES      = 2 * 4;  // input frames: at most 2 channels of float
constexpr int END_WAIT_MS           = 420;    // 21 polls of 20 ms before the device is woken

static int open_alsa(kalmir_sound* s) { return device_sound_init_alsa(s, false); }
static int open_jack(kalmir_sound* s) { return device_jack_open(s) == 0 ? 0 : 1; }

// Indexed by driver code; also the fallback order: the native layer first, then the sound
// server, then SDL's own backends, and the old OSS device last.
const device_sound_driver device_sound_drivers[] = {
    {"alsa", "ALSA", open_alsa},
    {"jack", "JACK", open_jack},
    {"sdl", "SDL", device_sound_init_sdl},
    {"oss", "OSS", device_sound_init_oss},
};
static_assert(std::size(device_sound_drivers) == KALMIR_SOUND_DRIVER_COUNT);

static sound_device_data* dev(kalmir_sound* s) { return (sound_device_data*)s->device_data; }

static uint32_t in_frame_bytes(kalmir_sound* s) {
    return (uint32_t)(s->in_channels * kalmir_sound_sample_size(s->in_type));
}

// [SECTION] Open and close

// A zero, negative or huge "buffer" would make empty or overflowing buffers.
static int configured_buffer_frames() {
    int n = kprofile_get_int_value("buffer", DEFAULT_BUFFER_FRAMES, nullptr);
    if (n <= 0) return DEFAULT_BUFFER_FRAMES;
    return n > MAX_BUFFER_FRAMES ? MAX_BUFFER_FRAMES : n;
}

static void free_record(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    kmem_free(d->device_buffer);
    kmem_free(d->in_ring);
    kmem_free(d->in_frames);
    d->~sound_device_data();
    kmem_free(d);
    s->device_data = nullptr;
}

// The input ring and frames exist for the life of the device, so the audio thread never
// sees them appear or go while input opens and closes.
static int alloc_input(sound_device_data* d) {
    uint32_t frames = 1;
    while (frames < 8u * (uint32_t)d->buffer_frames) frames <<= 1;
    d->in_ring_frames = (int32_t)frames;
    d->in_ring = kmem_new((uint64_t)frames * RING_FRAME_BYTES, "device_sound_init");
    d->in_frames = kmem_new((uint64_t)d->buffer_frames * RING_FRAME_BYTES, "device_sound_init");
    if (!d->in_ring || !d->in_frames) return 1;
    kmem_zero(d->in_ring);
    kmem_zero(d->in_frames);
    d->in_frames_cleared = 1;
    return 0;
}

static int first_untried(const bool* tried) {
    for (int i = 0; i < KALMIR_SOUND_DRIVER_COUNT; i++)
        if (!tried[i]) return i;
    return -1;
}

int device_sound_init(kalmir_sound* s) {
    void* block = kmem_new(sizeof(sound_device_data), "device_sound_init");
    if (!block) return 1;
    sound_device_data* d = new (block) sound_device_data();  // value-initialised: all zero
    d->oss_fd = -1;
    s->device_data = d;
    kalmir_sound_apply_default_format(s);
    int buffer = configured_buffer_frames();
    d->buffer_frames = buffer;
    klog_printf("Desired audio buffer size: %d frames\n", d->buffer_frames);
    if (alloc_input(d)) {
        klog_printf("SOUND: no memory for the input buffers\n");
        free_record(s);
        return 1;
    }
    bool tried[KALMIR_SOUND_DRIVER_COUNT] = {};
    int drv = (s->driver >= 0 && s->driver < KALMIR_SOUND_DRIVER_COUNT) ? s->driver : 0;
    for (;;) {
        s->driver = drv;
        if (device_sound_drivers[drv].open(s) == 0) break;
        d->buffer_frames = buffer;
        tried[drv] = true;
        drv = first_untried(tried);
        if (drv < 0) {
            klog_printf("SOUND: no audio driver could be opened\n");
            free_record(s);
            return 1;
        }
        klog_printf("Switching to %s\n", device_sound_drivers[drv].id);
    }
    // Atomic: a JACK client is active by now and its callback stores both every cycle.
    __atomic_store_n(&s->out_latency, d->buffer_frames, __ATOMIC_RELAXED);
    __atomic_store_n(&s->in_latency, d->buffer_frames, __ATOMIC_RELAXED);
    return 0;
}

int device_sound_deinit(kalmir_sound* s) {
    if (!s || !dev(s)) return 0;
    create_input_buffers(s, false);
    switch (s->driver) {
    case KALMIR_SOUND_DRIVER_ALSA: device_sound_deinit_alsa(s, false); break;
    case KALMIR_SOUND_DRIVER_JACK: device_jack_close(s); break;
    case KALMIR_SOUND_DRIVER_SDL:  device_sound_deinit_sdl(s); break;
    case KALMIR_SOUND_DRIVER_OSS:  device_sound_deinit_oss(s); break;
    default: break;
    }
    free_record(s);
    return 0;
}

void device_sound_end_thread(kthread* th, std::atomic<int32_t>* stop, void (*wake)(void*),
                             void* wake_arg) {
    if (kthread_is_empty(th)) return;
    stop->store(1, std::memory_order_release);
    // A negative time-out waits without cancelling: a thread cancelled inside the device
    // library could leave its locks taken.
    if (kthread_destroy(th, -END_WAIT_MS) != 0) {
        if (wake) wake(wake_arg);
        kthread_destroy(th, INT_MAX);
    }
    kthread_clean(th);
}

// [SECTION] Playback thread

void sound_thread(void* arg) {
    kalmir_sound* s = (kalmir_sound*)arg;
    sound_device_data* d = dev(s);
    set_denormal_mode();
    bool oss = d->oss_fd >= 0;  // set by the open before the thread starts
    int frames = d->buffer_frames;
    ktime_ticks ahead = (ktime_ticks)((int64_t)frames * KTIME_TICKS_PER_SECOND / s->freq);
    for (;;) {
        s->out_buffer = d->device_buffer;
        s->frames = frames;
        s->out_time = ktime_get_ticks() + ahead;
        device_sound_read_input(s, frames);
        kalmir_sound_render_slots(s, 0);
        int end = oss ? device_oss_write(s) : device_alsa_write(s);
        if (end) break;
    }
    d->stop_out.store(0, std::memory_order_release);
}

// [SECTION] Sample conversions

static int32_t s16_to_s32(int16_t v) { return (int32_t)v * 65536; }
static float   s16_to_float(int16_t v) { return (float)v * (1.0f / 32768.0f); }
static int16_t s32_to_s16(int32_t v) { return (int16_t)(v >> 16); }
static float   s32_to_float(int32_t v) { return (float)v * (1.0f / 2147483648.0f); }

// memcpy per sample: src and dst may be the same block seen as two types.
template <typename S, typename D, D (*conv)(S)>
static void convert_run(void* dst, const void* src, int n) {
    const uint8_t* in = (const uint8_t*)src;
    uint8_t* out = (uint8_t*)dst;
    auto one = [&](int i) {
        S v;
        memcpy(&v, in + (size_t)i * sizeof(S), sizeof(S));
        D o = conv(v);
        memcpy(out + (size_t)i * sizeof(D), &o, sizeof(D));
    };
    if (sizeof(D) > sizeof(S)) {
        for (int i = n - 1; i >= 0; i--) one(i);  // growing: from the end, so no sample is overrun
    } else {
        for (int i = 0; i < n; i++) one(i);
    }
}

static int format_bytes(int32_t format) { return format == DEVICE_SOUND_S16_LE ? 2 : 4; }

void device_sound_convert(void* dst, int32_t dst_format, const void* src, int32_t src_format,
                          int samples) {
    if (samples <= 0) return;
    constexpr int32_t S16 = DEVICE_SOUND_S16_LE, S32 = DEVICE_SOUND_S32_LE, F = DEVICE_SOUND_FLOAT_LE;
    if (src_format == dst_format) {
        if (dst != src) memmove(dst, src, (size_t)samples * format_bytes(src_format));
        return;
    }
    if (src_format == S16 && dst_format == S32) convert_run<int16_t, int32_t, s16_to_s32>(dst, src, samples);
    else if (src_format == S16 && dst_format == F) convert_run<int16_t, float, s16_to_float>(dst, src, samples);
    else if (src_format == F && dst_format == S16) convert_run<float, int16_t, device_sound_float_to_s16>(dst, src, samples);
    else if (src_format == F && dst_format == S32) convert_run<float, int32_t, device_sound_float_to_s32>(dst, src, samples);
    else if (src_format == S32 && dst_format == S16) convert_run<int32_t, int16_t, s32_to_s16>(dst, src, samples);
    else if (src_format == S32 && dst_format == F) convert_run<int32_t, float, s32_to_float>(dst, src, samples);
}

int32_t device_sound_format_of_type(int type) {
    return type == KALMIR_SOUND_FLOAT32 ? DEVICE_SOUND_FLOAT_LE : DEVICE_SOUND_S16_LE;
}

// [SECTION] Audio input

void create_input_buffers(kalmir_sound* s, bool open) {
    sound_device_data* d = dev(s);
    if (!d || s->driver == KALMIR_SOUND_DRIVER_JACK) return;  // JACK has input ports of its own
    if (!open) {
        if (!d->in_running.load(std::memory_order_acquire) || !d->pcm_in) return;
        d->in_running.store(0, std::memory_order_release);
        device_sound_deinit_alsa(s, true);
        return;
    }
    if (d->in_running.load(std::memory_order_acquire)) return;
    kalmir_sound_lock(s);  // the render hands these to the slots
    s->in_channels = s->out_channels < 2 ? s->out_channels : 2;
    s->in_type = s->out_type;
    kalmir_sound_unlock(s);
    d->in_session.fetch_add(1, std::memory_order_acq_rel);
    if (device_sound_init_alsa(s, true) == 0) d->in_running.store(1, std::memory_order_release);
}

int device_sound_ring_write(kalmir_sound* s, const void* frames, int n) {
    sound_device_data* d = dev(s);
    if (n <= 0) return 0;
    uint32_t mask = (uint32_t)d->in_ring_frames - 1;
    uint32_t fb = in_frame_bytes(s);
    uint32_t w = d->in_ring_write.load(std::memory_order_relaxed);
    uint32_t r = d->in_ring_read.load(std::memory_order_acquire);
    uint32_t room = (r - w - 1) & mask;  // one frame stays free: equal positions mean empty
    uint32_t put = (uint32_t)n < room ? (uint32_t)n : room;
    uint32_t first = put < (uint32_t)d->in_ring_frames - w ? put : (uint32_t)d->in_ring_frames - w;
    uint8_t* ring = (uint8_t*)d->in_ring;
    memcpy(ring + (size_t)w * fb, frames, (size_t)first * fb);
    memcpy(ring, (const uint8_t*)frames + (size_t)first * fb, (size_t)(put - first) * fb);
    d->in_ring_write.store((w + put) & mask, std::memory_order_release);
    if (put < (uint32_t)n) d->in_dropped.fetch_add((uint32_t)n - put, std::memory_order_relaxed);
    return (int)put;
}

void device_sound_read_input(kalmir_sound* s, int frames) {
    sound_device_data* d = dev(s);
    if (!d) return;
    s->in_buffer = d->in_frames;
    if (!d->in_running.load(std::memory_order_acquire)) {
        if (!d->in_frames_cleared) {
            kmem_zero(d->in_frames);
            d->in_frames_cleared = 1;
        }
        return;
    }
    d->in_frames_cleared = 0;
    uint32_t session = d->in_session.load(std::memory_order_acquire);
    if (session != d->in_session_seen) {
        // A new capture: whatever the ring held belongs to the previous one.
        d->in_session_seen = session;
        d->in_ring_read.store(d->in_ring_write.load(std::memory_order_acquire),
                              std::memory_order_release);
    }
    if (frames > d->buffer_frames) return;  // more than in_frames holds: keep the last input
    uint32_t mask = (uint32_t)d->in_ring_frames - 1;
    uint32_t r = d->in_ring_read.load(std::memory_order_relaxed);
    uint32_t w = d->in_ring_write.load(std::memory_order_acquire);
    if (((w - r) & mask) < (uint32_t)frames) return;
    uint32_t fb = in_frame_bytes(s);
    uint32_t first = (uint32_t)frames < (uint32_t)d->in_ring_frames - r
                         ? (uint32_t)frames : (uint32_t)d->in_ring_frames - r;
    const uint8_t* ring = (const uint8_t*)d->in_ring;
    uint8_t* out = (uint8_t*)d->in_frames;
    memcpy(out, ring + (size_t)r * fb, (size_t)first * fb);
    memcpy(out + (size_t)first * fb, ring, (size_t)((uint32_t)frames - first) * fb);
    d->in_ring_read.store((r + (uint32_t)frames) & mask, std::memory_order_release);
}

// [SECTION] Device lists

int device_sound_get_devices(const char* driver, char*** names, char*** descriptions, bool input) {
    if (names) *names = nullptr;
    if (descriptions) *descriptions = nullptr;
    if (!driver || !names || !descriptions) return 0;
    int drv = -1;
    for (int i = 0; i < KALMIR_SOUND_DRIVER_COUNT; i++)
        if (!strcmp(driver, device_sound_drivers[i].id) || !strcmp(driver, device_sound_drivers[i].name)) drv = i;
    // Every driver but JACK captures through ALSA; only ALSA plays through it.
    bool listed = drv == KALMIR_SOUND_DRIVER_ALSA ||
                  (input && (drv == KALMIR_SOUND_DRIVER_SDL || drv == KALMIR_SOUND_DRIVER_OSS));
    if (!listed) return 0;
    return device_alsa_get_devices(names, descriptions, input);
}
