// sound/device_sound.h: the audio drivers under the sound stream (ALSA, JACK, SDL audio,
// OSS): opening with fallback, the playback and capture threads, sample conversions, the
// audio-input ring and the device lists. Common layer: device_sound.cpp; one file per driver.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/kthread.h"
#include "sound/device_jack.h"

struct kalmir_sound;
typedef struct _snd_pcm snd_pcm_t;  // ALSA's own declaration; keeps asoundlib.h out of here

// ALSA sample formats the drivers use (values of snd_pcm_format_t).
constexpr int32_t DEVICE_SOUND_S16_LE   = 2;
constexpr int32_t DEVICE_SOUND_S32_LE   = 10;
constexpr int32_t DEVICE_SOUND_FLOAT_LE = 14;

// The driver's private record: allocated zeroed by device_sound_init, held in the stream's
// `device_data`, freed by device_sound_deinit.
struct sound_device_data {
    int32_t  buffer_frames;     // configured buffer length in frames ("buffer", default 2048)
    void*    device_buffer;     // kmem block: one playback buffer (ALSA, OSS), sized for the larger frame
    snd_pcm_t* pcm_out;         // ALSA playback; NULL when closed
    snd_pcm_t* pcm_in;          // ALSA capture; NULL when closed
    int32_t  format_out;        // DEVICE_SOUND_S16_LE, _S32_LE or _FLOAT_LE
    int32_t  format_in;
    int32_t  sample_bytes_out;  // bytes per device sample: 2 for S16_LE, else 4
    int32_t  sample_bytes_in;
    int32_t  oss_fd;            // OSS device or file; -1 after close
    kthread  thread_out;        // playback thread (ALSA, OSS)
    std::atomic<int32_t> stop_out;  // set by the closer, cleared by the thread as it ends
    kthread  thread_in;         // ALSA capture thread
    std::atomic<int32_t> stop_in;   // same protocol as stop_out
    int32_t  in_ring_frames;    // frames of in_ring, a power of two
    std::atomic<uint32_t> in_ring_write;  // moved by the capture thread only (release)
    std::atomic<uint32_t> in_ring_read;   // moved by the audio thread only (release)
    void*    in_ring;           // kmem block of in_ring_frames frames of up to 2 float samples
    void*    in_frames;         // kmem block of buffer_frames such frames handed to the slots
    uint8_t  in_frames_cleared; // 1: in_frames holds zeros since the capture stopped (audio thread)
    std::atomic<uint8_t> in_running;  // 1 while the ALSA capture is open and its thread runs
    std::atomic<uint32_t> in_session; // counts input opens; the reader empties the ring on a new one
    uint32_t in_session_seen;   // in_session the reader last synchronised with (audio thread)
    std::atomic<uint32_t> in_dropped; // captured frames dropped because the reader lagged
    uint8_t  oss_paced;         // 1: the OSS target is no sound device, the thread keeps real time
    uint32_t oss_start_ms;      // ktime_get_ms at the first paced write
    uint64_t oss_frames;        // frames written since then
    // JACK fields (device_jack.cpp, midi_jack.cpp).
    jack_client_t* jack_client;        // NULL when closed
    uint32_t       jack_generation;    // differs for every client opened in the process
    jack_port_t*   jack_in_ports[2];   // "Left In", "Right In"
    void*          jack_in_buffer;     // kmem block: the cycle's input, interleaved (stream input format)
    jack_port_t*   jack_out_ports[2];  // "Left Out", "Right Out"
    void*          jack_out_buffer;    // kmem block: the cycle's output, interleaved (stream output format)
    uint32_t       jack_buffer_frames; // frames both interleaved buffers hold; longer cycles go in pieces
    std::atomic<uint32_t> jack_cycle_frames;  // frames of the running cycle; 0 outside the callback
    std::atomic<uint32_t> jack_cycle_time;    // ktime_ticks when the cycle's first frame is heard
    std::atomic<uint32_t> jack_cycle_count;   // cycles so far (never 0 in a cycle): stamps port buffers,
                                              // as two cycles' times may be equal
    std::atomic<pthread_t> jack_thread;       // the thread of the running (or last) cycle
    uint8_t        jack_denormal_set;  // set_denormal_mode applied on jack_thread
    // MIDI output queue: senders (under the client mutex) append, the callback delivers.
    // Queued bytes are never overwritten: a message that does not fit is dropped and counted
    // in its port's out_dropped.
    uint8_t        midi_out_bytes[JACK_MIDI_BYTES];            // bytes of queued output
    jack_midi_out_entry midi_out_events[JACK_MIDI_EVENTS];     // ring of queued messages
    uint32_t       midi_out_bytes_pos;  // sender: running byte count; position = value % JACK_MIDI_BYTES
    std::atomic<uint32_t> midi_out_bytes_done;  // callback: running count below which no queued byte lies
    std::atomic<uint32_t> midi_out_read;        // callback: first pending entry
    std::atomic<uint32_t> midi_out_write;       // sender: next free entry; full when write + 1 = read
    std::atomic<uint8_t> midi_out_busy;         // 1 while the callback delivers or a port close
                                                // clears its entries (short, non-blocking scans)
    jack_midi_port_data* midi_out_ports[JACK_MIDI_OUT_PORTS];  // ports written in the last cycle
    uint32_t       midi_out_port_count;
};

// One audio driver: the "audiodriver" id, the display name and its open (0 = opened).
struct device_sound_driver {
    const char* id;
    const char* name;
    int (*open)(kalmir_sound* stream);
};
// The driver table, KALMIR_SOUND_DRIVER_COUNT entries indexed by the KALMIR_SOUND_DRIVER_
// codes; also the order of the fallback.
extern const device_sound_driver device_sound_drivers[];

// Opens the stream's device: its `driver` first, then the first untried of ALSA, JACK, SDL,
// OSS. Fills in missing types, rate and channels. 0 on success, 1 when no driver opened.
int  device_sound_init(kalmir_sound* stream);
// Closes audio input, then the device (waiting until its thread has ended), frees the
// private record. Returns 0.
int  device_sound_deinit(kalmir_sound* stream);

// ALSA playback (input false) or capture (input true): 0 opened (or already open), 1 failed.
int  device_sound_init_alsa(kalmir_sound* stream, bool input);
// Ends the ALSA thread of that direction and closes its PCM; nothing when it is closed.
void device_sound_deinit_alsa(kalmir_sound* stream, bool input);
// SDL audio: 0 or 1.
int  device_sound_init_sdl(kalmir_sound* stream);
void device_sound_deinit_sdl(kalmir_sound* stream);
// OSS ("audiodevice", default "/dev/dsp"): 0 or 1.
int  device_sound_init_oss(kalmir_sound* stream);
void device_sound_deinit_oss(kalmir_sound* stream);
// JACK: 0 opened, -1 not (logged). Close is a no-op without a client.
int  device_jack_open(kalmir_sound* stream);
void device_jack_close(kalmir_sound* stream);

// Opens (true) or closes (false) audio input: ALSA capture for ALSA, SDL and OSS, nothing
// for JACK. Called under the sound-global mutex.
void create_input_buffers(kalmir_sound* stream, bool open);
// Audio thread, before each render: points the stream's `in_buffer` at this buffer's input
// frames (zeros while input is closed). With fewer frames buffered the previous ones stay.
void device_sound_read_input(kalmir_sound* stream, int frames);
// Capture side of the input ring: stores up to n frames (stream input format); what does
// not fit is dropped and counted in in_dropped, never written over unread frames.
// Returns the frames stored.
int  device_sound_ring_write(kalmir_sound* stream, const void* frames, int n);

// Devices of a driver (id or display name); input selects capture devices. names and
// descriptions become kmem pointer lists of kmem strings (NULL when none), owned by the
// caller. Returns the number of devices.
int  device_sound_get_devices(const char* driver, char*** names, char*** descriptions, bool input);
// ALSA card walk behind device_sound_get_devices.
int  device_alsa_get_devices(char*** names, char*** descriptions, bool input);

// Playback thread of ALSA and OSS (argument: the stream).
void sound_thread(void* stream);
// Asks a driver thread to end (stop = 1) and joins it; after 420 ms without an answer
// wake (if given) is called once to break a blocked device call. The device handle the
// thread uses may be closed when this returns.
void device_sound_end_thread(kthread* thread, std::atomic<int32_t>* stop,
                             void (*wake)(void*), void* wake_arg);
// Writes the rendered device buffer: 0 go on, 1 end the playback thread.
int  device_alsa_write(kalmir_sound* stream);
int  device_oss_write(kalmir_sound* stream);
// ALSA write-error recovery: 0 recovered, else the error.
int  xrun_recovery(snd_pcm_t* pcm, int err);

// Sample conversions between DEVICE_SOUND_ formats, `samples` values from src to dst.
// dst may equal src: growing conversions run backwards, shrinking ones forwards.
void device_sound_convert(void* dst, int32_t dst_format, const void* src, int32_t src_format,
                          int samples);
// The stream's sample type (KALMIR_SOUND_INT16 / _FLOAT32) as a DEVICE_SOUND_ format.
int32_t device_sound_format_of_type(int type);

// One sample, float (nominal -1..1) to 16 bits: x 32768, limited, truncated toward zero;
// NaN gives 0. Never an out-of-range float-to-int cast.
inline int16_t device_sound_float_to_s16(float v) {
    float s = v * 32768.0f;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    if (s != s) return 0;
    return (int16_t)s;
}
// One sample, float to S32: x 2147483648, limited; NaN gives 0.
inline int32_t device_sound_float_to_s32(float v) {
    double s = (double)v * 2147483648.0;
    if (s >= 2147483647.0) return 2147483647;
    if (s <= -2147483648.0) return (int32_t)-2147483648LL;
    if (s != s) return 0;
    return (int32_t)s;
}
