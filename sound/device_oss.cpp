// sound/device_oss.cpp: the OSS driver: opens the device file ("audiodevice", default
// "/dev/dsp"), sets 16-bit stereo at the stream's rate and writes the playback thread's
// buffers. A target that is no sound device (a plain file) is written at the stream's pace.
#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"

static sound_device_data* dev(kalmir_sound* s) { return (sound_device_data*)s->device_data; }

static int open_device() {
    const char* path = kprofile_get_str_value("audiodevice", "/dev/dsp", nullptr);
    int fd = open(path, O_WRONLY);
    if (fd < 0) fd = open("/dev/.static/dev/dsp", O_WRONLY);
    return fd;
}

// The device's answers are not needed: it plays what it can of 16-bit stereo.
static void setup_device(int fd, int freq) {
    int v = 1;
    ioctl(fd, SNDCTL_DSP_STEREO, &v);
    v = AFMT_S16_LE;
    ioctl(fd, SNDCTL_DSP_SETFMT, &v);
    v = freq;
    ioctl(fd, SNDCTL_DSP_SPEED, &v);
    v = 0x00100008;  // 16 fragments of 256 bytes
    ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &v);
    ioctl(fd, SNDCTL_DSP_GETBLKSIZE, &v);
}

int device_sound_init_oss(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    if (s->out_channels != 2) {
        klog_printf("OSS ERROR: channels must be 2\n");
        return 1;
    }
    int fd = open_device();
    if (fd < 0) {
        klog_printf("OSS ERROR: Can't open sound device\n");
        return 1;
    }
    setup_device(fd, s->freq);
    struct stat st;
    d->oss_paced = fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode);
    d->oss_frames = 0;
    if (d->oss_paced) klog_printf("OSS: the device is not a sound device; writing at %d Hz\n", s->freq);
    uint64_t bytes = (uint64_t)d->buffer_frames * s->out_channels * kalmir_sound_sample_size(s->out_type);
    kmem_free(d->device_buffer);
    d->device_buffer = kmem_new(bytes, "device_sound_init_oss");
    if (d->device_buffer) kmem_zero(d->device_buffer);
    d->oss_fd = fd;  // before the thread starts: it reads the descriptor from the record
    s->driver = KALMIR_SOUND_DRIVER_OSS;
    d->stop_out.store(0, std::memory_order_relaxed);
    if (!d->device_buffer || kthread_create(&d->thread_out, sound_thread, s, 0)) {
        klog_printf("OSS ERROR: Can't create sound thread!\n");
        close(fd);
        d->oss_fd = -1;
        kmem_free(d->device_buffer);
        d->device_buffer = nullptr;
        return 1;
    }
    return 0;
}

void device_sound_deinit_oss(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    if (d->oss_fd < 0) return;
    device_sound_end_thread(&d->thread_out, &d->stop_out, nullptr, nullptr);
    close(d->oss_fd);
    d->oss_fd = -1;
}

// A file takes any amount at once; sleep until the frames written are due, one buffer
// ahead as a card's queue would be.
static void pace(kalmir_sound* s, sound_device_data* d) {
    if (d->oss_frames == 0) d->oss_start_ms = ktime_get_ms();
    uint32_t due = d->oss_start_ms + (uint32_t)(d->oss_frames * 1000 / (uint64_t)s->freq);
    d->oss_frames += (uint64_t)s->frames;
    for (;;) {
        int32_t wait = (int32_t)(due - ktime_get_ms());
        if (wait <= 0 || d->stop_out.load(std::memory_order_acquire)) break;
        ktime_sleep(wait < 20 ? wait : 20);
    }
}

int device_oss_write(kalmir_sound* s) {
    sound_device_data* d = dev(s);
    if (d->oss_fd < 0 || d->stop_out.load(std::memory_order_acquire)) return 1;
    if (s->out_type == KALMIR_SOUND_FLOAT32)
        device_sound_convert(d->device_buffer, DEVICE_SOUND_S16_LE, d->device_buffer,
                             DEVICE_SOUND_FLOAT_LE, s->frames * 2);
    const uint8_t* p = (const uint8_t*)d->device_buffer;
    size_t left = (size_t)s->frames * 4;
    while (left > 0) {
        ssize_t n = write(d->oss_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A device that refuses writes would make this loop spin: end like ALSA does.
            klog_printf("OSS ERROR: write failed: %s\n", n < 0 ? strerror(errno) : "nothing written");
            return 1;
        }
        p += n;
        left -= (size_t)n;
    }
    if (d->oss_paced) pace(s, d);
    return 0;
}
