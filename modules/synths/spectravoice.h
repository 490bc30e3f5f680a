// modules/synths/spectravoice.h: SpectraVoice: a spectrum of 16 harmonics (frequency, volume,
// width, shape type) turned by an FFT into one looped wavetable with random phases, played
// polyphonically with an attack/release envelope. The table is built on a thread of the
// module's own, so controller moves never run an FFT on the audio thread.
// Code: spectravoice.cpp.
#pragma once
#include <cstdint>

#include "base/kthread.h"
#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// Controller numbers; the variables open spectravoice_data in this order.
enum : uint32_t {
    SPECTRAVOICE_VOLUME = 0,    // 0..256
    SPECTRAVOICE_PANNING,       // 0..256, 128 = centre
    SPECTRAVOICE_ATTACK,        // 0..512, about value/256 s
    SPECTRAVOICE_RELEASE,       // 0..512
    SPECTRAVOICE_POLYPHONY,     // 1..32 voices
    SPECTRAVOICE_MODE,          // SPECTRAVOICE_MODE_
    SPECTRAVOICE_SUSTAIN,       // off/on
    SPECTRAVOICE_RESOLUTION,    // 0..5: the table holds 4096 << value samples
    SPECTRAVOICE_HARMONIC,      // 0..15: the harmonic the next four controllers show
    SPECTRAVOICE_H_FREQ,        // 0..22050 Hz
    SPECTRAVOICE_H_VOLUME,      // 0..255
    SPECTRAVOICE_H_WIDTH,       // 0..255
    SPECTRAVOICE_H_TYPE,        // 0..13, the "H.type" list
    SPECTRAVOICE_CTLS
};

enum : int32_t {
    SPECTRAVOICE_MODE_HQ       = 0,  // linear interpolation, stereo
    SPECTRAVOICE_MODE_HQ_MONO  = 1,
    SPECTRAVOICE_MODE_LQ       = 2,  // no interpolation
    SPECTRAVOICE_MODE_LQ_MONO  = 3,
    SPECTRAVOICE_MODE_HQ_SPLINE = 4,  // 4-point Catmull-Rom
};

constexpr int      SPECTRAVOICE_MAX_VOICES = 32;
constexpr int      SPECTRAVOICE_HARMONICS  = 16;
constexpr int32_t  SPECTRAVOICE_TYPES      = 14;
constexpr int32_t  SPECTRAVOICE_ENV_FULL   = 0x40000000;
constexpr int      SPECTRAVOICE_POLL_MS    = 20;  // the idle builder looks for requests this often

struct spectravoice_voice {
    int32_t  playing;     // 0/1
    int32_t  id;          // note id, -1 = no note
    int32_t  velocity;    // 0..256
    uint32_t pos;         // table position; wraps modulo 2^32, a multiple of every table length
    int32_t  pos_frac;    // 16-bit fraction
    int32_t  delta;       // step per output frame, 16.16
    int32_t  delta_frac;
    int32_t  env;         // 0..SPECTRAVOICE_ENV_FULL
    int32_t  held;        // 1 while the key is held (cleared at the top of the attack
                          // when Sustain is off)
    int32_t  pan;         // local panning 0..256, 128 = centre
};

// What a build reads: the four harmonic chunks, the resolution and the project's version,
// copied by the handler whenever they change. The handler writes and the builder reads every
// field through relaxed atomic access; a rebuild request follows every write.
struct spectravoice_spectrum {
    uint16_t freq[SPECTRAVOICE_HARMONICS];
    uint8_t  volume[SPECTRAVOICE_HARMONICS];
    uint8_t  width[SPECTRAVOICE_HARMONICS];
    uint8_t  type[SPECTRAVOICE_HARMONICS];
    int32_t  resolution;    // 0..5
    uint32_t base_version;  // the net's; projects up to 1.8.x wrap F x N in 32 bits
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
//
// Threads: the handler (audio thread, or the main thread under the engine lock) owns the
// voices and the chunks; the builder thread reads only `spectrum` and `build_requests` and
// writes a new table, which it swaps in under `mutex` (the render try-locks it for the whole
// block and plays silence while a swap is under way), so the render never reads a table
// being written. Counters and flags shared between the two are accessed atomically.
struct spectravoice_data {
    int32_t               ctl[SPECTRAVOICE_CTLS];
    spectravoice_data*    self;
    int32_t               module_num;
    msynth_net*           net;
    spectravoice_voice    voices[SPECTRAVOICE_MAX_VOICES];
    uint8_t               no_active_voices;  // set by each render until a voice plays,
                                             // cleared by a note-on
    int32_t               next_voice;        // the voice last started
    const uint32_t*       freq_table;        // the net's
    uint16_t*             h_freqs;           // chunks 0..3, refreshed before every use
    uint8_t*              h_volumes;
    uint8_t*              h_widths;
    uint8_t*              h_types;
    int16_t*              wavetable;         // kmem "recalc_samples"; guarded by mutex
    int32_t               wavetable_len;     // 4096 << resolution, 0 before the first build
    int32_t               start_phase;       // where the next voice starts; +333 per note
    int32_t               base_step;         // frequency-table step nearest to 44100
    kmutex                mutex;             // guards wavetable, wavetable_len, spectrum_view
    kthread               thread;            // the builder, from INIT to CLOSE
    uint8_t               thread_exit;       // CLOSE asks the builder to end (atomic)
    int32_t               build_requests;    // raised by every change (atomic)
    int32_t               builds_done;       // the request count last taken for a build; it
                                             // only grows (atomic)
    int32_t               builds_finished;   // tables swapped in by the builder (atomic)
    int32_t               builds_seen;       // builds_finished the change counter followed
    int32_t               table_request;     // request count of the table in use (under mutex)
    spectravoice_spectrum spectrum;          // what the next build reads
    uint8_t               spectrum_view[256];  // the table's spectrum for the panel
    window_manager*       wm;                // of the panel, or NULL
};

// Private data of the panel window "Spectravoice GUI".
struct spectravoice_window_data {
    wm_window*         win;
    spectravoice_data* data;
    int32_t            mod_num;
    msynth_net*        net;
    const char*        header;  // NULL; when set the text lines move down a row
};

int64_t msynth_spectravoice(int32_t mod_num, msynth_event* evt, msynth_net* net);

// Builds a wavetable from d->spectrum and swaps it in unless a build of a later request got
// there first. threaded is 1 on the builder thread, 0 on the handler's (SETUP_FINISHED);
// request is the request count the spectrum was copied for. A failed allocation or lock
// keeps the old table.
void recalc_samples(int threaded, spectravoice_data* d, int32_t request);
// The builder thread's body: waits for requests, merging those that come during a build,
// until CLOSE sets thread_exit.
void spectravoice_worker(void* data);

// The note the panel shows as the base note (the one that plays the table at one sample per
// frame at 44100 Hz), with the module's tuning; 0 for a missing module.
int32_t spectravoice_get_base_note(uint32_t mod_num, msynth_net* net);

// The panel "Spectravoice GUI": the table's spectrum (read under the module's mutex) with its
// grid, the selected harmonic's frequency, the base note and the table size.
int spectravoice_window_handler(wm_event* evt, window_manager* wm);
