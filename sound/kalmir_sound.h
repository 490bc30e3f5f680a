// sound/kalmir_sound.h: the sound stream (kalmir_sound) with its four render slots, the
// mix of their output into the device buffer, audio-input requests, driver names and the
// sound-global state. The drivers behind it: sound/device_sound.h.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "base/kthread.h"
#include "base/ktime.h"

struct window_manager;
struct kalmir_sound;

// Sample types; all buffers are interleaved frames (one sample per channel).
constexpr int KALMIR_SOUND_INT16   = 1;  // signed 16-bit
constexpr int KALMIR_SOUND_FLOAT32 = 2;  // 32-bit float, nominal range -1..1

// Drivers, in the order of the driver table and of the fallback.
constexpr int KALMIR_SOUND_DRIVER_ALSA  = 0;
constexpr int KALMIR_SOUND_DRIVER_JACK  = 1;
constexpr int KALMIR_SOUND_DRIVER_SDL   = 2;
constexpr int KALMIR_SOUND_DRIVER_OSS   = 3;
constexpr int KALMIR_SOUND_DRIVER_COUNT = 4;

// kalmir_sound_init flags.
constexpr uint32_t KALMIR_SOUND_NO_DEVICE   = 0x1;  // no device: the owner calls kalmir_sound_render_slots
constexpr uint32_t KALMIR_SOUND_NO_LOCK     = 0x2;  // slot play/stop flip the flag without render_mutex
constexpr uint32_t KALMIR_SOUND_KEEP_DEVICE = 0x4;  // device not marked started: deinit leaves it open

// kalmir_sound_render_slots flags.
constexpr uint32_t KALMIR_SOUND_RENDER_LOCKED = 0x1;  // the caller already holds render_mutex

// Slot callback results.
constexpr int KALMIR_SOUND_SLOT_NOTHING = 0;  // nothing written
constexpr int KALMIR_SOUND_SLOT_SOUND   = 1;  // sound written
constexpr int KALMIR_SOUND_SLOT_SILENCE = 2;  // zeros written

constexpr int KALMIR_SOUND_SLOTS      = 4;
constexpr int KALMIR_SOUND_MIX_FRAMES = 8192;  // longest piece a mixed slot renders at once

// Renders the slot's `frames` frames (stream output format) into its `out`; returns a
// KALMIR_SOUND_SLOT_ code. Runs on the audio thread under render_mutex.
typedef int (*kalmir_sound_slot_callback)(kalmir_sound* stream, int slot);

// Fields shared between threads are plain words accessed with __atomic builtins, so the
// records stay plain (zeroed by their owners, and by kalmir_sound_init).
struct kalmir_sound_slot {
    kalmir_sound_slot_callback callback;   // NULL = empty slot (atomic: published after user_data)
    void*                      user_data;  // handed over by the slot's owner
    uint8_t                    stopped;    // 1 = skipped by the render (atomic)
    void*                      in;         // input frames for this call, NULL without input
    void*                      out;        // frames this call must fill
    int32_t                    frames;     // frames to produce
    ktime_ticks                out_time;   // when the first frame of the buffer is heard
};

struct kalmir_sound {
    window_manager*   wm;                      // may be NULL
    uint8_t           initialized;             // 1 between init and deinit (atomic)
    uint8_t           device_started;          // init opened the device; deinit closes it
    uint32_t          flags;                   // KALMIR_SOUND_ init flags
    int32_t           freq;                    // sample rate, Hz
    int32_t           driver;                  // KALMIR_SOUND_DRIVER_ code
    void*             device_data;             // sound_device_data of the driver; NULL without device
    kalmir_sound_slot slots[KALMIR_SOUND_SLOTS];
    void*             mix_buffer;              // kmem block of mix_frames output frames
    int32_t           mix_frames;              // always KALMIR_SOUND_MIX_FRAMES
    int32_t           in_type;                 // input sample type
    int32_t           in_channels;
    void*             in_buffer;               // input frames of this device buffer (set by the driver), or NULL
    int32_t           input_count;             // non-zero while audio input is open (atomic)
    int32_t           input_requests;          // open requests for audio input (atomic)
    int32_t           input_requests_applied;  // input_requests at the last apply (UI thread)
    int32_t           out_type;                // output sample type
    int32_t           out_channels;
    int32_t           out_latency;             // frames
    int32_t           in_latency;              // frames
    void*             out_buffer;              // output frames of this render (stream format)
    int32_t           frames;                  // frames of this render
    ktime_ticks       out_time;                // when the first frame of this buffer is heard
    // Capture of the output into a WAV file: the render copies into the ring, the
    // capture thread drains it into the file.
    kfs_fd            capture_file;            // 0 = no capture
    uint32_t          capture_flags;           // bit 0 is not used
    uint32_t          capture_bytes;           // data bytes written to the file (atomic)
    void*             capture_ring;            // kmem block, power-of-two size
    uint64_t          capture_ring_pos;        // bytes ever written into the ring (atomic)
    uint64_t          capture_ring_read;       // bytes the capture thread has taken (atomic);
                                               // the render never writes over the rest
    uint32_t          capture_dropped;         // frames the render found no room for since the
                                               // capture thread last logged them (atomic)
    kthread           capture_thread;          // drains capture_ring into capture_file
    int32_t           capture_stop;            // 1 = the capture thread should end (atomic)
    kmutex            render_mutex;            // recursive; held for the whole slot walk
};

// Bytes of one sample of a KALMIR_SOUND_ type (0 for other codes).
constexpr int kalmir_sound_sample_size(int type) {
    return type == KALMIR_SOUND_INT16 ? 2 : type == KALMIR_SOUND_FLOAT32 ? 4 : 0;
}

// Creates the sound-global mutex that orders stream start and end and audio-input
// open and close. Returns 0.
int kalmir_sound_global_init();
// Destroys that mutex. Returns 0.
int kalmir_sound_global_deinit();

// Starts a stream in a record the caller owns (it is zeroed here). out_type 0 = 16-bit,
// freq <= 0 = profile "frequency" (44100), channels <= 0 = 2. Returns 0 (also for a stream
// already started), -1 for NULL, 1 when no driver could be opened, 2 out of memory; a
// failed start leaves the record uninitialised with nothing held.
int kalmir_sound_init(kalmir_sound* stream, window_manager* wm, int out_type, int freq,
                      int channels, uint32_t flags);
// Fills the format a stream left open (16-bit, profile "frequency", 2 channels; at least
// 44100 Hz, with the warning); used with and without a device.
void kalmir_sound_apply_default_format(kalmir_sound* stream);
// Stops a capture, closes the device (when init opened it) and frees the mix buffer.
// Returns -1 for NULL or an uninitialised stream, else the device close result (0).
int kalmir_sound_deinit(kalmir_sound* stream);

// Slot operations ignore an uninitialised stream and slots outside 0..3.
// Stores a callback; a running slot is stopped first and stays stopped until played.
void kalmir_sound_set_slot_callback(kalmir_sound* stream, int slot,
                                    kalmir_sound_slot_callback callback, void* user_data);
void kalmir_sound_remove_slot_callback(kalmir_sound* stream, int slot);
// Under render_mutex (unless KALMIR_SOUND_NO_LOCK): when stop returns, the slot's
// callback is not running and will not run again until play.
void kalmir_sound_play_slot(kalmir_sound* stream, int slot);
void kalmir_sound_stop_slot(kalmir_sound* stream, int slot);
// render_mutex: while a caller holds it no slot callback runs. No-ops before init.
void kalmir_sound_lock(kalmir_sound* stream);
void kalmir_sound_unlock(kalmir_sound* stream);

// Counts one request for audio input (on = true) or withdraws one; any thread.
void kalmir_sound_request_input(kalmir_sound* stream, bool on);
// UI thread, once per frame: opens the input when requests rose above 0, closes it when
// they fell to 0 or below.
void kalmir_sound_apply_input_requests(kalmir_sound* stream);

// Audio thread, once per device buffer: out_buffer, frames, out_time and in_buffer are
// set. Runs the active slots and mixes them into out_buffer. flags:
// KALMIR_SOUND_RENDER_LOCKED. Returns 1 when some slot produced sound, else 0.
int kalmir_sound_render_slots(kalmir_sound* stream, uint32_t flags);

// Buffer length of the device in frames (the configured "buffer"); 0 without a device.
int kalmir_sound_get_buffer_frames(kalmir_sound* stream);

// Driver names: "" for NULL or an uninitialised stream.
const char* kalmir_sound_get_driver_name(kalmir_sound* stream);          // "alsa", ... or "unknown"
const char* kalmir_sound_get_driver_display_name(kalmir_sound* stream);  // "ALSA", ... or "Unknown (...)"
const char* kalmir_sound_get_default_driver();                            // "alsa"
// Two new kmem arrays of 4 new strings (ids, display names) in table order; the caller
// frees every string and both arrays. Returns 4 (0 and NULLs when memory runs out).
int kalmir_sound_get_drivers(char*** ids, char*** names);
// Devices of a driver (id or display name); new lists owned by the caller. Returns the count.
int kalmir_sound_get_devices(const char* driver, char*** names, char*** descriptions, bool input);

// Capture of the output into a new WAV file (44-byte header, stream format). Returns 0, or
// -1 when the stream is not started, a capture runs, or the file or memory cannot be had.
int audio_capturer_start(kalmir_sound* stream, const char* virtual_path);
// Ends the capture thread, patches the header sizes and closes the file; deinit calls it.
void audio_capturer_stop(kalmir_sound* stream);
