// sound/kalmir_sound.cpp: the sound stream: start and end over the drivers
// (sound/device_sound.h), the four render slots and their mix into the device buffer,
// audio-input requests, the capture of the output into a WAV file, and driver names.
//
// Per device buffer (audio thread): driver sets out_buffer/frames/out_time/in_buffer ->
// kalmir_sound_render_slots: lock render_mutex -> the first slot that writes renders
// straight into the device buffer -> later slots render 8192-frame pieces into mix_buffer,
// which are added into the device buffer -> capture feed -> unlock.
#include "sound/kalmir_sound.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/kbytes.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/alsa_loader.h"
#include "sound/device_sound.h"
#include "wm/wm.h"

static kmutex sound_global_mutex;

constexpr int      MIN_RATE          = 44100;
constexpr uint32_t CAPTURE_HEADER    = 44;  // bytes of the WAV header before the data
constexpr int      CAPTURE_POLL_MS   = 20;
constexpr int      CAPTURE_STOP_MS   = 5000;
constexpr uint64_t CAPTURE_RING_MIN  = 65536;

// [SECTION] Helpers

static bool is_started(const kalmir_sound* s) {
    return s && __atomic_load_n(&s->initialized, __ATOMIC_ACQUIRE);
}

static bool valid_slot(const kalmir_sound* s, int slot) {
    return is_started(s) && slot >= 0 && slot < KALMIR_SOUND_SLOTS;
}

static uint32_t out_frame_bytes(const kalmir_sound* s) {
    return (uint32_t)(s->out_channels * kalmir_sound_sample_size(s->out_type));
}

static uint32_t in_frame_bytes(const kalmir_sound* s) {
    return (uint32_t)(s->in_channels * kalmir_sound_sample_size(s->in_type));
}

// The window manager's silence counter belongs to the stream it names only.
static void count_silent_frames(kalmir_sound* s, uint32_t frames, bool reset) {
    window_manager* wm = s->wm;
    // Set by init after the device thread may already be running: read atomically.
    if (!wm || __atomic_load_n(&wm->sound_stream, __ATOMIC_ACQUIRE) != s) return;
    if (reset)
        __atomic_store_n(&wm->sound_silent_frames, 0u, __ATOMIC_RELAXED);
    else
        __atomic_fetch_add(&wm->sound_silent_frames, frames, __ATOMIC_RELAXED);
}

// Flips a slot's stopped flag; under render_mutex, so a stop waits for a running render.
static void set_slot_stopped(kalmir_sound* s, int slot, uint8_t stopped) {
    kalmir_sound_slot* sl = &s->slots[slot];
    bool lock = !(s->flags & KALMIR_SOUND_NO_LOCK);
    if (lock) kmutex_lock(&s->render_mutex);
    if (__atomic_load_n(&sl->callback, __ATOMIC_ACQUIRE) &&
        __atomic_load_n(&sl->stopped, __ATOMIC_RELAXED) != stopped)
        __atomic_store_n(&sl->stopped, stopped, __ATOMIC_RELEASE);
    if (lock) kmutex_unlock(&s->render_mutex);
}

static void read_audio_driver(kalmir_sound* s) {
    const char* name = kprofile_get_str_value("audiodriver", "", nullptr);
    for (int d = 0; d < KALMIR_SOUND_DRIVER_COUNT; d++)
        if (strcmp(name, device_sound_drivers[d].id) == 0) s->driver = d;
}

void kalmir_sound_apply_default_format(kalmir_sound* s) {
    if (s->out_type == 0) s->out_type = KALMIR_SOUND_INT16;
    if (s->in_type == 0) s->in_type = KALMIR_SOUND_INT16;
    if (s->freq <= 0) s->freq = kprofile_get_int_value("frequency", 44100, nullptr);
    if (s->out_channels <= 0) s->out_channels = 2;
    if (s->in_channels <= 0) s->in_channels = 2;
    if (s->freq < MIN_RATE) {
        klog_printf("WARNING. Wrong sample rate %d (must be >= %d). Using %d.\n", s->freq, MIN_RATE,
                    MIN_RATE);
        s->freq = MIN_RATE;
    }
}

// [SECTION] Mixing: the innermost loop of every buffer. SSE2 (always there on x86-64)
// adds 8 samples at a time with 16-bit saturation; the compiler's -O2 leaves such loops scalar.

static void mix_samples(int16_t* __restrict dst, const int16_t* __restrict src, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        __m128i a = _mm_loadu_si128((const __m128i*)(dst + i));
        __m128i b = _mm_loadu_si128((const __m128i*)(src + i));
        _mm_storeu_si128((__m128i*)(dst + i), _mm_adds_epi16(a, b));
    }
#endif
    for (; i < n; i++) {
        int32_t v = (int32_t)dst[i] + (int32_t)src[i];
        v = v > 32767 ? 32767 : v;
        v = v < -32768 ? -32768 : v;
        dst[i] = (int16_t)v;
    }
}

static void mix_samples(float* __restrict dst, const float* __restrict src, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_loadu_ps(src + i)));
#endif
    for (; i < n; i++) dst[i] += src[i];
}

// Adds `frames` frames of the mix buffer into the device buffer at frame `at`.
static void mix_piece(kalmir_sound* s, int32_t at, int32_t frames) {
    size_t samples = (size_t)frames * (size_t)s->out_channels;
    size_t offset = (size_t)at * (size_t)s->out_channels;
    if (s->out_type == KALMIR_SOUND_INT16)
        mix_samples((int16_t*)s->out_buffer + offset, (const int16_t*)s->mix_buffer, samples);
    else if (s->out_type == KALMIR_SOUND_FLOAT32)
        mix_samples((float*)s->out_buffer + offset, (const float*)s->mix_buffer, samples);
}

// [SECTION] Capture of the output

// Audio thread: copies this buffer (or zeros) into the ring; no file access here. Bytes the
// capture thread has not taken yet are never written over: the frames that find no room are
// dropped and counted, and the capture thread logs them.
static void feed_capture(kalmir_sound* s, bool silent) {
    uint8_t* ring = (uint8_t*)s->capture_ring;
    uint64_t size = kmem_get_size(ring);
    uint64_t frame = out_frame_bytes(s);
    uint64_t pos = __atomic_load_n(&s->capture_ring_pos, __ATOMIC_RELAXED);
    uint64_t taken = __atomic_load_n(&s->capture_ring_read, __ATOMIC_ACQUIRE);
    uint64_t room = (size - (pos - taken)) / frame;
    uint64_t frames = (uint64_t)s->frames < room ? (uint64_t)s->frames : room;
    if (frames < (uint64_t)s->frames)
        __atomic_fetch_add(&s->capture_dropped, (uint32_t)((uint64_t)s->frames - frames), __ATOMIC_RELAXED);
    uint64_t left = frames * frame;
    const uint8_t* src = (const uint8_t*)s->out_buffer;
    while (left > 0) {
        uint64_t off = pos & (size - 1);
        uint64_t n = size - off < left ? size - off : left;
        if (silent)
            memset(ring + off, 0, n);
        else {
            memcpy(ring + off, src, n);
            src += n;
        }
        pos += n;
        left -= n;
    }
    __atomic_store_n(&s->capture_ring_pos, pos, __ATOMIC_RELEASE);
}

// Writes what the render put into the ring since `read`; returns the new read position.
static uint64_t drain_capture(kalmir_sound* s, uint64_t read, uint32_t* bytes) {
    const uint8_t* ring = (const uint8_t*)s->capture_ring;
    uint64_t size = kmem_get_size(ring);
    uint64_t write = __atomic_load_n(&s->capture_ring_pos, __ATOMIC_ACQUIRE);
    while (read < write) {
        uint64_t off = read & (size - 1);
        uint64_t n = size - off < write - read ? size - off : write - read;
        kfs_write(ring + off, 1, n, s->capture_file);
        read += n;
        *bytes += (uint32_t)n;
        __atomic_store_n(&s->capture_ring_read, read, __ATOMIC_RELEASE);  // room for the render again
    }
    __atomic_store_n(&s->capture_bytes, *bytes, __ATOMIC_RELEASE);
    return read;
}

// The frames the render dropped since the last report, logged here, off the audio thread.
static void report_capture_drops(kalmir_sound* s) {
    uint32_t n = __atomic_exchange_n(&s->capture_dropped, 0u, __ATOMIC_RELAXED);
    if (n) klog_printf("Audio capturer: ring full, %u frames dropped\n", n);
}

static void capture_writer(void* data) {
    kalmir_sound* s = (kalmir_sound*)data;
    uint64_t read = 0;
    uint32_t bytes = 0;
    for (;;) {
        bool stop = __atomic_load_n(&s->capture_stop, __ATOMIC_ACQUIRE) != 0;
        read = drain_capture(s, read, &bytes);  // a last drain after the stop request
        report_capture_drops(s);
        if (stop) break;
        ktime_sleep(CAPTURE_POLL_MS);
    }
}

// 44-byte WAV header with empty sizes; the stop patches them.
static void make_wav_header(const kalmir_sound* s, uint8_t* h) {
    kbytes_put_wav_fmt(h, 0, s->out_type == KALMIR_SOUND_FLOAT32, (uint32_t)s->out_channels, (uint32_t)s->freq,
                       (uint32_t)kalmir_sound_sample_size(s->out_type));
    kbytes_put_chunk_head(h + KBYTES_WAV_FMT_END, "data", 0);
}

int audio_capturer_start(kalmir_sound* s, const char* virtual_path) {
    if (!is_started(s) || s->capture_file || !virtual_path || out_frame_bytes(s) == 0) return -1;
    uint64_t size = CAPTURE_RING_MIN;
    uint64_t two_seconds = (uint64_t)s->freq * out_frame_bytes(s) * 2;
    while (size < two_seconds) size <<= 1;
    void* ring = kmem_new(size, "audio_capturer_start");
    if (!ring) return -1;
    kfs_fd f = kfs_open(virtual_path, "wb");
    uint8_t header[CAPTURE_HEADER];
    make_wav_header(s, header);
    if (!f || kfs_write(header, 1, CAPTURE_HEADER, f) != CAPTURE_HEADER) {
        klog_printf("audio_capturer_start(): can't write %s\n", virtual_path);
        if (f) kfs_close(f);
        kmem_free(ring);
        return -1;
    }
    kmutex_lock(&s->render_mutex);
    s->capture_ring = ring;
    __atomic_store_n(&s->capture_ring_pos, (uint64_t)0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->capture_ring_read, (uint64_t)0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->capture_dropped, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s->capture_bytes, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s->capture_stop, 0, __ATOMIC_RELAXED);
    s->capture_file = f;
    kmutex_unlock(&s->render_mutex);
    if (kthread_create(&s->capture_thread, capture_writer, s, 0) != 0) {
        kmutex_lock(&s->render_mutex);
        s->capture_file = 0;
        s->capture_ring = nullptr;
        kmutex_unlock(&s->render_mutex);
        kfs_close(f);
        kmem_free(ring);
        klog_printf("audio_capturer_start(): can't create the capture thread\n");
        return -1;
    }
    return 0;
}

void audio_capturer_stop(kalmir_sound* s) {
    if (!s || !s->capture_file) return;
    __atomic_store_n(&s->capture_stop, 1, __ATOMIC_RELEASE);
    kthread_destroy(&s->capture_thread, CAPTURE_STOP_MS);
    kthread_clean(&s->capture_thread);
    kfs_fd f = s->capture_file;
    bool locked = is_started(s);
    if (locked) kmutex_lock(&s->render_mutex);
    s->capture_file = 0;
    kmem_free(s->capture_ring);
    s->capture_ring = nullptr;
    if (locked) kmutex_unlock(&s->render_mutex);
    report_capture_drops(s);
    uint32_t bytes = __atomic_load_n(&s->capture_bytes, __ATOMIC_ACQUIRE);
    uint8_t v[4];
    // A target that cannot seek (a pipe) keeps its stream: the sizes would land at its end.
    kbytes_put_le32(v, bytes + 36);
    if (kfs_seek(f, 4, SEEK_SET) == 0) kfs_write(v, 1, 4, f);
    kbytes_put_le32(v, bytes);
    if (kfs_seek(f, 40, SEEK_SET) == 0) kfs_write(v, 1, 4, f);
    kfs_close(f);
    klog_printf("Audio capturer stopped. Received %d bytes\n", (int)bytes);
}

// [SECTION] Global state, start and end

int kalmir_sound_global_init() {
    kmutex_init(&sound_global_mutex, 0);
    alsa_loader_quiet(true);  // alsa-lib's messages to the log (once it is open, from then on)
    return 0;
}

int kalmir_sound_global_deinit() {
    alsa_loader_quiet(false);
    kmutex_destroy(&sound_global_mutex);
    return 0;
}

int kalmir_sound_init(kalmir_sound* s, window_manager* wm, int out_type, int freq, int channels,
                      uint32_t flags) {
    if (!s) return -1;
    if (is_started(s)) return 0;
    kmutex_guard global(&sound_global_mutex);
    memset((void*)s, 0, sizeof(*s));
    s->wm = wm;
    s->flags = flags;
    s->freq = freq;
    s->out_type = s->in_type = out_type;
    s->out_channels = s->in_channels = channels;
    s->driver = KALMIR_SOUND_DRIVER_ALSA;
    read_audio_driver(s);
    kmutex_init(&s->render_mutex, 0);

    if (flags & KALMIR_SOUND_NO_DEVICE) {
        kalmir_sound_apply_default_format(s);
    } else {
        int err = device_sound_init(s);
        if (err) {
            // Nothing stays held: the driver freed its record, the mutex goes too.
            kmutex_destroy(&s->render_mutex);
            klog_printf("kalmir_sound_init() error %d: no audio driver could be opened\n", err);
            return err;
        }
        if (!(flags & KALMIR_SOUND_KEEP_DEVICE)) s->device_started = 1;
    }

    s->mix_frames = KALMIR_SOUND_MIX_FRAMES;
    s->mix_buffer = kmem_new((uint64_t)s->mix_frames * out_frame_bytes(s), "kalmir_sound_init");
    if (!s->mix_buffer) {
        if (!(flags & KALMIR_SOUND_NO_DEVICE)) device_sound_deinit(s);
        s->device_started = 0;
        kmutex_destroy(&s->render_mutex);
        klog_printf("kalmir_sound_init() error %d: no memory for the mix buffer\n", 2);
        return 2;
    }

    if (wm && !wm->sound_stream) {
        wm->sound_rate = s->freq;
        __atomic_store_n(&wm->sound_stream, s, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&s->initialized, (uint8_t)1, __ATOMIC_RELEASE);
    return 0;
}

int kalmir_sound_deinit(kalmir_sound* s) {
    if (!is_started(s)) return -1;
    klog_printf("SOUND: kalmir_sound_deinit() begin\n");
    kmutex_guard global(&sound_global_mutex);
    audio_capturer_stop(s);
    int rv = 0;
    if (!(s->flags & KALMIR_SOUND_NO_DEVICE) && s->device_started) {
        rv = device_sound_deinit(s);  // the audio thread has ended when this returns
        s->device_started = 0;
    }
    __atomic_store_n(&s->initialized, (uint8_t)0, __ATOMIC_RELEASE);
    kmem_free(s->mix_buffer);
    s->mix_buffer = nullptr;
    kmutex_destroy(&s->render_mutex);
    if (s->wm && s->wm->sound_stream == s) __atomic_store_n(&s->wm->sound_stream, (kalmir_sound*)nullptr, __ATOMIC_RELEASE);
    klog_printf("SOUND: kalmir_sound_deinit() end\n");
    return rv;
}

// [SECTION] Slots

void kalmir_sound_set_slot_callback(kalmir_sound* s, int slot, kalmir_sound_slot_callback callback,
                                    void* user_data) {
    if (!valid_slot(s, slot)) return;
    kalmir_sound_slot* sl = &s->slots[slot];
    set_slot_stopped(s, slot, 1);
    // Under the lock as well, so a render never pairs the new callback with old user data.
    bool lock = !(s->flags & KALMIR_SOUND_NO_LOCK);
    if (lock) kmutex_lock(&s->render_mutex);
    __atomic_store_n(&sl->user_data, user_data, __ATOMIC_RELAXED);
    __atomic_store_n(&sl->callback, callback, __ATOMIC_RELEASE);
    if (lock) kmutex_unlock(&s->render_mutex);
}

void kalmir_sound_remove_slot_callback(kalmir_sound* s, int slot) {
    if (!valid_slot(s, slot)) return;
    set_slot_stopped(s, slot, 1);
    __atomic_store_n(&s->slots[slot].callback, (kalmir_sound_slot_callback)nullptr, __ATOMIC_RELEASE);
}

void kalmir_sound_play_slot(kalmir_sound* s, int slot) {
    if (valid_slot(s, slot)) set_slot_stopped(s, slot, 0);
}

void kalmir_sound_stop_slot(kalmir_sound* s, int slot) {
    if (valid_slot(s, slot)) set_slot_stopped(s, slot, 1);
}

void kalmir_sound_lock(kalmir_sound* s) {
    if (is_started(s)) kmutex_lock(&s->render_mutex);
}

void kalmir_sound_unlock(kalmir_sound* s) {
    if (is_started(s)) kmutex_unlock(&s->render_mutex);
}

// [SECTION] Audio input

void kalmir_sound_request_input(kalmir_sound* s, bool on) {
    if (!is_started(s)) return;
    __atomic_fetch_add(&s->input_requests, on ? 1 : -1, __ATOMIC_ACQ_REL);
}

static void open_or_close_input(kalmir_sound* s, bool open) {
    if (s->flags & KALMIR_SOUND_NO_DEVICE) return;
    kmutex_guard global(&sound_global_mutex);
    create_input_buffers(s, open);
}

// Input is open exactly while the applied count is above zero, so an unbalanced withdraw
// (the count below zero) neither closes input twice nor keeps a later request from opening it.
void kalmir_sound_apply_input_requests(kalmir_sound* s) {
    if (!is_started(s)) return;
    int32_t requests = __atomic_load_n(&s->input_requests, __ATOMIC_ACQUIRE);
    bool was_open = s->input_requests_applied > 0;
    bool want_open = requests > 0;
    if (want_open && !was_open) {
        if (__atomic_add_fetch(&s->input_count, 1, __ATOMIC_ACQ_REL) == 1) open_or_close_input(s, true);
    } else if (!want_open && was_open) {
        if (__atomic_sub_fetch(&s->input_count, 1, __ATOMIC_ACQ_REL) == 0) open_or_close_input(s, false);
    }
    s->input_requests_applied = requests;
}

// [SECTION] Render

// One slot straight into the device buffer (nothing written there yet).
static int render_direct(kalmir_sound* s, int slot, kalmir_sound_slot_callback cb, void* in) {
    kalmir_sound_slot* sl = &s->slots[slot];
    sl->in = in;
    sl->out = s->out_buffer;
    sl->frames = s->frames;
    sl->out_time = s->out_time;
    return cb(s, slot);
}

// One slot in pieces of at most mix_frames through the mix buffer; returns 1 when some
// piece was sound.
static bool render_mixed(kalmir_sound* s, int slot, kalmir_sound_slot_callback cb, uint8_t* in) {
    kalmir_sound_slot* sl = &s->slots[slot];
    uint32_t in_frame = in_frame_bytes(s);
    bool sound = false;
    for (int32_t h = 0; h < s->frames; h += s->mix_frames) {
        int32_t n = s->frames - h < s->mix_frames ? s->frames - h : s->mix_frames;
        sl->in = in ? in + (size_t)h * in_frame : nullptr;
        sl->out = s->mix_buffer;
        sl->frames = n;
        sl->out_time = s->out_time;  // the buffer's time for every piece
        int r = cb(s, slot);
        if (r == KALMIR_SOUND_SLOT_NOTHING) continue;
        if (r == KALMIR_SOUND_SLOT_SOUND) sound = true;
        mix_piece(s, h, n);
    }
    return sound;
}

int kalmir_sound_render_slots(kalmir_sound* s, uint32_t flags) {
    if (!s || !s->out_buffer || s->frames <= 0) return 0;
    bool lock = !(flags & KALMIR_SOUND_RENDER_LOCKED);
    if (lock && kmutex_lock(&s->render_mutex) != 0) {
        memset(s->out_buffer, 0, (size_t)s->frames * out_frame_bytes(s));
        count_silent_frames(s, (uint32_t)s->frames, false);
        return 0;
    }
    bool input = __atomic_load_n(&s->input_count, __ATOMIC_ACQUIRE) != 0 && s->in_buffer;
    uint8_t* in = input ? (uint8_t*)s->in_buffer : nullptr;
    bool untouched = true;
    bool silent = true;
    for (int slot = 0; slot < KALMIR_SOUND_SLOTS; slot++) {
        kalmir_sound_slot* sl = &s->slots[slot];
        kalmir_sound_slot_callback cb = __atomic_load_n(&sl->callback, __ATOMIC_ACQUIRE);
        if (!cb || __atomic_load_n(&sl->stopped, __ATOMIC_ACQUIRE)) continue;
        if (untouched) {
            int r = render_direct(s, slot, cb, in);
            if (r != KALMIR_SOUND_SLOT_NOTHING) untouched = false;
            if (r == KALMIR_SOUND_SLOT_SOUND) silent = false;
        } else if (render_mixed(s, slot, cb, in)) {
            silent = false;
        }
    }
    if (untouched) memset(s->out_buffer, 0, (size_t)s->frames * out_frame_bytes(s));
    if (s->capture_file) feed_capture(s, silent);
    if (lock) kmutex_unlock(&s->render_mutex);
    if (!silent) {
        count_silent_frames(s, 0, true);
        return 1;
    }
    if (!input) count_silent_frames(s, (uint32_t)s->frames, false);
    return 0;
}

// [SECTION] Names and lists

int kalmir_sound_get_buffer_frames(kalmir_sound* s) {
    if (!is_started(s) || !s->device_data) return 0;
    return ((const sound_device_data*)s->device_data)->buffer_frames;
}

const char* kalmir_sound_get_driver_name(kalmir_sound* s) {
    if (!is_started(s)) return "";
    if ((s->flags & KALMIR_SOUND_NO_DEVICE) || s->driver < 0 || s->driver >= KALMIR_SOUND_DRIVER_COUNT)
        return "unknown";
    return device_sound_drivers[s->driver].id;
}

const char* kalmir_sound_get_driver_display_name(kalmir_sound* s) {
    if (!is_started(s)) return "";
    if (s->flags & KALMIR_SOUND_NO_DEVICE) return "Unknown (user-defined)";
    if (s->driver < 0 || s->driver >= KALMIR_SOUND_DRIVER_COUNT) return "Unknown (wrong driver number)";
    return device_sound_drivers[s->driver].name;
}

const char* kalmir_sound_get_default_driver() {
    return device_sound_drivers[0].id;
}

static void free_string_array(char** a) {
    if (!a) return;
    for (int i = 0; i < KALMIR_SOUND_DRIVER_COUNT; i++) kmem_free(a[i]);
    kmem_free(a);
}

// Copies of the ids (or the display names) of the driver table.
static char** copy_string_array(bool names) {
    char** a = (char**)kmem_new(KALMIR_SOUND_DRIVER_COUNT * sizeof(char*), "kalmir_sound_get_drivers");
    if (!a) return nullptr;
    bool ok = true;
    for (int i = 0; i < KALMIR_SOUND_DRIVER_COUNT; i++) {
        const device_sound_driver& d = device_sound_drivers[i];
        a[i] = kmem_strdup(names ? d.name : d.id);
        ok = ok && a[i];
    }
    if (ok) return a;
    free_string_array(a);
    return nullptr;
}

int kalmir_sound_get_drivers(char*** ids, char*** names) {
    char** i = copy_string_array(false);
    char** n = copy_string_array(true);
    if (!i || !n) {
        free_string_array(i);
        free_string_array(n);
        i = n = nullptr;
    }
    if (ids) *ids = i;
    else free_string_array(i);
    if (names) *names = n;
    else free_string_array(n);
    return i ? KALMIR_SOUND_DRIVER_COUNT : 0;
}

int kalmir_sound_get_devices(const char* driver, char*** names, char*** descriptions, bool input) {
    return device_sound_get_devices(driver, names, descriptions, input);
}
