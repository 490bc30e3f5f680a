// sound/device_alsa.cpp: the ALSA driver: playback and capture PCMs with their format
// choice, the playback write with underrun recovery, the capture thread that feeds the
// input ring, and the card walk of the device lists. Common layer: device_sound.cpp.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "sound/alsa_loader.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"

// Frames per capture read. The capture buffer is sized for this many frames at 4 bytes per sample
// per channel, for example 128 × 2 × 4 = 1024 bytes for stereo.
constexpr int CAPTURE_CHUNK_FRAMES = 128;  // small reads keep the input ring filling steadily

// Tried from index 0 for a 16-bit stream and from 2 for a float one, 3 entries each.
static const int32_t alsa_formats[] = {DEVICE_SOUND_S16_LE, DEVICE_SOUND_S32_LE,
                                       DEVICE_SOUND_FLOAT_LE, DEVICE_SOUND_S32_LE};

static sound_device_data* dev(kalmir_sound* s) { return (sound_device_data*)s->device_data; }

// [SECTION] Open

// The configured name, then "pulse", then "default", never one twice.
static snd_pcm_t* open_pcm(bool input, const char* sfx) {
    // An unset profile value gives an empty string, which adds no name of its own. Example: empty
    // gives {pulse, default}; pulse gives {pulse, default}; hw:1,0 gives {hw:1,0, pulse, default}.
    // There are never more than three names, so names[3] suffices.
    const char* configured =
        kprofile_get_str_value(input ? "audiodevice_in" : "audiodevice", "", nullptr);
    const char* names[3];
    int count = 0;
    if (configured[0]) names[count++] = configured;
    if (strcmp(configured, "pulse")) names[count++] = "pulse";
    if (strcmp(configured, "default")) names[count++] = "default";
    snd_pcm_stream_t dir = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // Checked after the list is built but before any ALSA call; a missing library makes the open
    // fail as if no device had opened.
    if (!alsa_lib()) return nullptr;  // no library: the driver fails to open (logged)
    // The first name that opens wins and is logged. Each failure is logged with ALSA's error text,
    // and then the next name is tried.
    for (int i = 0; i < count; i++) {
        snd_pcm_t* pcm = nullptr;
        int err = alsa_lib()->snd_pcm_open(&pcm, names[i], dir, 0);
        if (err < 0) {
            klog_printf("ALSA%s ERROR: Can't open audio device %s: %s\n", sfx, names[i], alsa_lib()->snd_strerror(err));
            continue;
        }
        klog_printf("ALSA%s: %s\n", sfx, names[i]);
        return pcm;
    }
    return nullptr;
}

static int set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, int type, const char* sfx) {
    // Three attempts from the start index, wrapping at 4. A float stream tries indices 2, 3, 0
    // (float, S32, S16); any other stream tries 0, 1, 2 (S16, S32, float). The DEVICE_SOUND_ value
    // goes to ALSA as the format, and the accepted one is returned as the device's sample layout.
    int idx = type == KALMIR_SOUND_FLOAT32 ? 2 : 0;
    for (int attempt = 0; attempt < 3; attempt++, idx = (idx + 1) % 4) {
        int err = alsa_lib()->snd_pcm_hw_params_set_format(pcm, hw, (snd_pcm_format_t)alsa_formats[idx]);
        if (err >= 0) return alsa_formats[idx];
        klog_printf("ALSA%s ERROR: Can't set sample format %d: %s\n", sfx, alsa_formats[idx],
                    alsa_lib()->snd_strerror(err));
    }
    return -1;
}

// Capture falls back to mono when stereo is refused.
static int set_channels(kalmir_sound* s, snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, bool input,
                        const char* sfx) {
    int ch = input ? s->in_channels : s->out_channels;
    int err = alsa_lib()->snd_pcm_hw_params_set_channels(pcm, hw, (unsigned)ch);
    if (err >= 0) return 0;
    klog_printf("ALSA%s ERROR: Can't set channel count %d: %s\n", sfx, ch, alsa_lib()->snd_strerror(err));
    // Only a capture stream that asked for stereo gets a second try; playback, or capture with any
    // other count, fails here.
    if (!input || ch != 2) return 1;
    err = alsa_lib()->snd_pcm_hw_params_set_channels(pcm, hw, 1);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't set channel count %d: %s\n", sfx, 1, alsa_lib()->snd_strerror(err));
        return 1;
    }
    // in_channels changes under the sound lock and before the capture thread starts, so the thread
    // sizes its frames from the count actually set.
    kalmir_sound_lock(s);
    s->in_channels = 1;
    kalmir_sound_unlock(s);
    return 0;
}

// Reads back what the device settled on. Playback sets the stream's rate; capture only
// reports its own, since the stream already plays at the playback rate.
static void log_setup(kalmir_sound* s, snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, bool input,
                      const char* sfx) {
    unsigned rate = 0, periods = 0;
    int dir = 0;
    snd_pcm_uframes_t size = 0, period = 0;
    alsa_lib()->snd_pcm_hw_params_get_rate(hw, &rate, &dir);
    // Only playback writes the stream rate, so s->freq becomes the rate the device actually runs
    // at, which can differ from the value set_rate_near was asked for.
    if (!input) s->freq = (int32_t)rate;
    klog_printf("ALSA%s HW Rate: %d frames\n", sfx, (int)rate);
    alsa_lib()->snd_pcm_hw_params_get_buffer_size(hw, &size);
    klog_printf("ALSA%s HW Buffer size: %d frames\n", sfx, (int)size);
    alsa_lib()->snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    klog_printf("ALSA%s HW Period size: %d\n", sfx, (int)period);
    alsa_lib()->snd_pcm_hw_params_get_periods(hw, &periods, &dir);
    klog_printf("ALSA%s HW Periods: %d\n", sfx, (int)periods);
    snd_pcm_sw_params_t* sw;
    ALSA_ALLOCA(&sw, snd_pcm_sw_params);
    snd_pcm_uframes_t avail_min = 0, start = 0, stop = 0;
    // The software parameters are read only for the log; when they can't be read, zeros are
    // logged.
    if (alsa_lib()->snd_pcm_sw_params_current(pcm, sw) >= 0) {
        alsa_lib()->snd_pcm_sw_params_get_avail_min(sw, &avail_min);
        alsa_lib()->snd_pcm_sw_params_get_start_threshold(sw, &start);
        alsa_lib()->snd_pcm_sw_params_get_stop_threshold(sw, &stop);
    }
    klog_printf("ALSA%s SW Avail min: %d\n", sfx, (int)avail_min);
    klog_printf("ALSA%s SW Start threshold: %d\n", sfx, (int)start);
    klog_printf("ALSA%s SW Stop threshold: %d\n", sfx, (int)stop);
}

// Hardware parameters in the order the device is asked; 0 or 1 (logged).
static int setup_pcm(kalmir_sound* s, snd_pcm_t* pcm, bool input, const char* sfx) {
    sound_device_data* d = dev(s);
    snd_pcm_hw_params_t* hw;
    ALSA_ALLOCA(&hw, snd_pcm_hw_params);
    // Order of requests: first fill in everything the device allows, then narrow it by access,
    // format, rate, channels and buffer size, then commit with snd_pcm_hw_params. Any step that
    // fails fails the whole setup.
    int err = alsa_lib()->snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't initialize hardware parameter structure: %s\n", sfx, alsa_lib()->snd_strerror(err));
        return 1;
    }
    err = alsa_lib()->snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't set access type: %s\n", sfx, alsa_lib()->snd_strerror(err));
        return 1;
    }
    int format = set_format(pcm, hw, input ? s->in_type : s->out_type, sfx);
    if (format < 0) return 1;
    // S16 takes 2 bytes a sample; S32 and float both take 4.
    int bytes = format == DEVICE_SOUND_S16_LE ? 2 : 4;
    if (input) {
        d->format_in = format;
        d->sample_bytes_in = bytes;
    } else {
        d->format_out = format;
        d->sample_bytes_out = bytes;
    }
    unsigned rate = (unsigned)s->freq;
    // The device may pick a nearby rate; rate holds its choice before the commit and is logged as
    // the default rate.
    err = alsa_lib()->snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't set rate: %s\n", sfx, alsa_lib()->snd_strerror(err));
        return 1;
    }
    klog_printf("ALSA%s HW Default rate: %d\n", sfx, (int)rate);
    if (set_channels(s, pcm, hw, input, sfx)) return 1;
    // Twice the stream's block size; for example, 1024 frames gives a 2048-frame request. The
    // device may round it, and log_setup reports the result.
    snd_pcm_uframes_t size = 2 * (snd_pcm_uframes_t)d->buffer_frames;
    err = alsa_lib()->snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &size);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't set buffer size: %s\n", sfx, alsa_lib()->snd_strerror(err));
        return 1;
    }
    // None of the requests above take effect until this commit.
    err = alsa_lib()->snd_pcm_hw_params(pcm, hw);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't set parameters: %s\n", sfx, alsa_lib()->snd_strerror(err));
        return 1;
    }
    log_setup(s, pcm, hw, input, sfx);
    return 0;
}

static void input_sound_thread(void* arg);

// Device buffer for the larger of the stream's and the device's frame, so conversions
// run in place and the thread allocates nothing.
static int alloc_device_buffer(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    int stream_frame = s->out_channels * kalmir_sound_sample_size(s->out_type);
    int device_frame = s->out_channels * d->sample_bytes_out;
    // Example: with an 8-byte stream frame and a 4-byte device frame, each frame gets 8 bytes, so
    // the buffer holds the stream's data before the in-place conversion and the device's data
    // after it.
    int frame = stream_frame > device_frame ? stream_frame : device_frame;
    kmem_free(d->device_buffer);
    d->device_buffer = kmem_new((uint64_t)d->buffer_frames * frame, "device_sound_init_alsa");
    if (!d->device_buffer) return 1;
    kmem_zero(d->device_buffer);
    return 0;
}

static int start_pcm(kalmir_sound* s, snd_pcm_t* pcm, bool input, const char* sfx) {
    sound_device_data* d = dev(s);
    // Only playback owns the device buffer; the capture thread allocates its own.
    if (!input && alloc_device_buffer(s)) {
        klog_printf("ALSA%s ERROR: no memory for the device buffer\n", sfx);
        return 1;
    }
    int err = alsa_lib()->snd_pcm_prepare(pcm);
    if (err < 0) {
        klog_printf("ALSA%s ERROR: Can't prepare audio interface for use: %s\n", sfx, alsa_lib()->snd_strerror(err));
        return 1;
    }
    kthread* th = input ? &d->thread_in : &d->thread_out;
    (input ? d->stop_in : d->stop_out).store(0, std::memory_order_relaxed);
    if (kthread_create(th, input ? input_sound_thread : sound_thread, s, 0)) {
        klog_printf("ALSA%s ERROR: Can't create sound thread!\n", sfx);
        return 1;
    }
    return 0;
}

int device_sound_init_alsa(kalmir_sound* s, bool input) {
    sound_device_data* d = dev(s);
    snd_pcm_t** slot = input ? &d->pcm_in : &d->pcm_out;
    // A second call for a direction that is already open does nothing and succeeds.
    if (*slot) return 0;
    const char* sfx = input ? " INPUT" : "";
    snd_pcm_t* pcm = open_pcm(input, sfx);
    if (!pcm) return 1;
    *slot = pcm;  // before the thread starts: it reads the handle from the record
    if (!input) s->driver = KALMIR_SOUND_DRIVER_ALSA;
    // On any failure after the open, the PCM is closed and the record cleared so that a later call
    // can try again; playback also drops its device buffer.
    if (setup_pcm(s, pcm, input, sfx) || start_pcm(s, pcm, input, sfx)) {
        alsa_lib()->snd_pcm_close(pcm);
        *slot = nullptr;
        if (!input) {
            kmem_free(d->device_buffer);
            d->device_buffer = nullptr;
        }
        return 1;
    }
    return 0;
}

// Breaks a read or write that waits on a stalled device.
static void wake_pcm(void* pcm) { alsa_lib()->snd_pcm_drop((snd_pcm_t*)pcm); }

void device_sound_deinit_alsa(kalmir_sound* s, bool input) {
    sound_device_data* d = dev(s);
    snd_pcm_t** slot = input ? &d->pcm_in : &d->pcm_out;
    if (!*slot) return;
    // The thread is ended first, with wake_pcm breaking a blocked read or write, so the handle is
    // closed only once nothing uses it.
    if (input) device_sound_end_thread(&d->thread_in, &d->stop_in, wake_pcm, *slot);
    else device_sound_end_thread(&d->thread_out, &d->stop_out, wake_pcm, *slot);
    alsa_lib()->snd_pcm_close(*slot);
    *slot = nullptr;
}

// [SECTION] Playback

int xrun_recovery(snd_pcm_t* pcm, int err) {
    // On EPIPE, prepare restarts the stream, and 0 is returned even when prepare fails, so the
    // writer retries. On ESTRPIPE, resume is retried once a second while it answers EAGAIN, then
    // prepare is tried if resume failed. Any other error is returned unchanged.
    if (err == -EPIPE) {
        printf("ALSA EPIPE (underrun)\n");
        err = alsa_lib()->snd_pcm_prepare(pcm);
        if (err < 0) printf("ALSA Can't recovery from underrun, prepare failed: %s\n", alsa_lib()->snd_strerror(err));
        return 0;
    }
    if (err == -ESTRPIPE) {
        printf("ALSA ESTRPIPE\n");
        while ((err = alsa_lib()->snd_pcm_resume(pcm)) == -EAGAIN) sleep(1);
        if (err < 0) {
            err = alsa_lib()->snd_pcm_prepare(pcm);
            if (err < 0) printf("ALSA Can't recovery from suspend, prepare failed: %s\n", alsa_lib()->snd_strerror(err));
        }
        return 0;
    }
    return err;
}

int device_alsa_write(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    if (!d->pcm_out || d->stop_out.load(std::memory_order_acquire)) return 1;
    // The block is converted in place from the stream's format to the device's, over frames ×
    // channels samples; the buffer was sized for the wider of the two frames.
    int32_t stream_format = device_sound_format_of_type(s->out_type);
    if (d->format_out != stream_format)
        device_sound_convert(d->device_buffer, d->format_out, d->device_buffer, stream_format,
                             s->frames * s->out_channels);
    const uint8_t* p = (const uint8_t*)d->device_buffer;
    // The frame size uses the device's sample size, because the buffer now holds converted data.
    size_t frame = (size_t)s->out_channels * d->sample_bytes_out;
    snd_pcm_uframes_t left = (snd_pcm_uframes_t)s->frames;
    // snd_pcm_writei may accept fewer frames than offered, so the loop advances by what was
    // written until the block is gone; EAGAIN is retried at once.
    while (left > 0) {
        snd_pcm_sframes_t n = alsa_lib()->snd_pcm_writei(d->pcm_out, p, left);
        if (n == -EAGAIN) continue;
        if (n < 0) {
            // A drop from wake_pcm during shutdown also makes writei fail. The stop flag tells
            // this apart from an underrun, so no recovery is tried.
            if (d->stop_out.load(std::memory_order_acquire)) return 1;  // the closer woke us
            printf("ALSA snd_pcm_writei error: %s\n", alsa_lib()->snd_strerror((int)n));
            int err = xrun_recovery(d->pcm_out, (int)n);
            if (err < 0) {
                printf("ALSA xrun_recovery error: %s\n", alsa_lib()->snd_strerror(err));
                return 1;
            }
            continue;
        }
        p += (size_t)n * frame;
        left -= (snd_pcm_uframes_t)n;
    }
    return 0;
}

// [SECTION] Capture

// Reads n frames into buf; false when a stop was requested meanwhile.
static bool read_frames(sound_device_data* d, uint8_t* buf, int n, size_t frame) {
    int got = 0;
    // Partial reads accumulate. The stop flag is checked before every read and after every error;
    // other errors prepare the PCM and reading goes on.
    while (got < n) {
        if (d->stop_in.load(std::memory_order_acquire)) return false;
        snd_pcm_sframes_t r = alsa_lib()->snd_pcm_readi(d->pcm_in, buf + (size_t)got * frame, (snd_pcm_uframes_t)(n - got));
        if (r == -EAGAIN) continue;
        if (r < 0) {
            if (d->stop_in.load(std::memory_order_acquire)) return false;
            printf("ALSA INPUT overrun\n");
            alsa_lib()->snd_pcm_prepare(d->pcm_in);
            continue;
        }
        got += (int)r;
    }
    return true;
}

// Reads the capture PCM in small pieces, converts to the stream's input format and hands
// them to the input ring, which drops what the reader has no room for.
static void input_sound_thread(void* arg) {
    kalmir_sound* s = (kalmir_sound*)arg;
    sound_device_data* d = dev(s);
    // The channel count is read once. Setup ran before the thread started, so a mono fallback is
    // already included.
    int ch = s->in_channels;
    int32_t stream_format = device_sound_format_of_type(s->in_type);
    size_t frame = (size_t)ch * d->sample_bytes_in;
    // 4 bytes a sample is the widest device sample, so one chunk of device data always fits.
    uint8_t* buf = (uint8_t*)kmem_new((uint64_t)CAPTURE_CHUNK_FRAMES * ch * 4, "input_sound_thread");
    if (!buf) klog_printf("ALSA INPUT ERROR: no memory for the capture buffer\n");
    // A failed allocation ends the thread at once; the stop flag is still cleared below.
    while (buf && read_frames(d, buf, CAPTURE_CHUNK_FRAMES, frame)) {
        // Converts 128 frames × channels samples in place from the device's format to the
        // stream's, then hands all 128 frames to the ring.
        device_sound_convert(buf, stream_format, buf, d->format_in, CAPTURE_CHUNK_FRAMES * ch);
        device_sound_ring_write(s, buf, CAPTURE_CHUNK_FRAMES);
    }
    kmem_free(buf);
    d->stop_in.store(0, std::memory_order_release);
}

// [SECTION] Device lists

// Adds both texts at index count, or neither (out of memory): 1 added, 0 not.
static int add_device(char*** names, char*** descriptions, int count, int card, int device,
                      const char* pcm_name, const char* card_name) {
    // Example: card 1, device 0 gives the name hw:1,0 and a description of hw:1,0 followed by the
    // PCM's name and the card's name. A nonzero kmem_objlist_add result counts as failure. If the
    // description fails, the name just added is freed and cleared, so both lists keep the same
    // length.
    char text[512];
    snprintf(text, sizeof(text), "hw:%d,%d", card, device);
    if (kmem_objlist_add((void***)names, text, true, (uint32_t)count)) return 0;
    snprintf(text, sizeof(text), "hw:%d,%d %s, %s", card, device, pcm_name, card_name);
    if (kmem_objlist_add((void***)descriptions, text, true, (uint32_t)count)) {
        kmem_free((*names)[count]);
        (*names)[count] = nullptr;
        return 0;
    }
    return 1;
}

// PCM devices of one open card in the given direction; returns the new count.
static int list_card(snd_ctl_t* ctl, int card, const char* card_name, bool input, char*** names,
                     char*** descriptions, int count) {
    snd_pcm_info_t* info;
    ALSA_ALLOCA(&info, snd_pcm_info);
    // -1 asks ALSA for the first device; ALSA answers -1 again when no devices are left.
    int device = -1;
    for (;;) {
        if (alsa_lib()->snd_ctl_pcm_next_device(ctl, &device) < 0) {
            klog_printf("ALSA ERROR: snd_ctl_pcm_next_device\n");
            break;
        }
        if (device < 0) break;
        alsa_lib()->snd_pcm_info_set_device(info, (unsigned)device);
        alsa_lib()->snd_pcm_info_set_subdevice(info, 0);
        alsa_lib()->snd_pcm_info_set_stream(info, input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
        int err = alsa_lib()->snd_ctl_pcm_info(ctl, info);
        // -ENOENT means the device has no stream in this direction, so it is skipped without a log
        // line; other errors are logged and skipped.
        if (err == -ENOENT) continue;
        if (err < 0) {
            klog_printf("ALSA ERROR: control digital audio info (%d): %s\n", card, alsa_lib()->snd_strerror(err));
            continue;
        }
        count += add_device(names, descriptions, count, card, device, alsa_lib()->snd_pcm_info_get_name(info), card_name);
    }
    return count;
}

int device_alsa_get_devices(char*** names, char*** descriptions, bool input) {
    if (!alsa_lib()) return 0;
    snd_ctl_card_info_t* info;
    ALSA_ALLOCA(&info, snd_ctl_card_info);
    int count = 0;
    int card = -1;
    // card starts at -1 so that snd_card_next gives the first card; the walk ends on an error or
    // when it returns -1. A card whose control won't open is skipped, and each opened control is
    // closed whether or not its info could be read.
    while (alsa_lib()->snd_card_next(&card) >= 0 && card >= 0) {
        char hw[32];
        snprintf(hw, sizeof(hw), "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        int err = alsa_lib()->snd_ctl_open(&ctl, hw, 0);
        if (err < 0) {
            klog_printf("ALSA ERROR: control open (%d): %s\n", card, alsa_lib()->snd_strerror(err));
            continue;
        }
        err = alsa_lib()->snd_ctl_card_info(ctl, info);
        if (err < 0) {
            klog_printf("ALSA ERROR: control hardware info (%d): %s\n", card, alsa_lib()->snd_strerror(err));
        } else {
            count = list_card(ctl, card, alsa_lib()->snd_ctl_card_info_get_name(info), input, names, descriptions, count);
        }
        alsa_lib()->snd_ctl_close(ctl);
    }
    return count;
}
