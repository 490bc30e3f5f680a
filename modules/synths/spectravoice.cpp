// modules/synths/spectravoice.cpp: SpectraVoice. A change of a harmonic writes its chunk, copies
// it into the build's spectrum and raises build_requests; the builder thread (alive from
// INIT to CLOSE) notices within SPECTRAVOICE_POLL_MS, draws each harmonic's shape into the
// lower half of a spectrum with pseudo-random phases, mirrors it, runs the FFT, normalises,
// and swaps the new 16-bit table in under the module's mutex. Voices read the table with
// 16.16 phases in one of three interpolations. Type answers: msynth/msynth_types.cpp (slot 9).
//
//   handler (audio / main)                 builder thread
//   SET_GLOBAL_CTL 9..12 -> chunk, spectrum  poll build_requests
//   build_requests++ ----------------------> claim: builds_done = requests; recalc_samples
//   RENDER: try-lock, read table <--swap--   new table under mutex; builds_finished++
//   RENDER: builds_finished moved -> change counter (the panel redraws)
#include "modules/synths/spectravoice.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t TYPE_SLOT = 9;

template <class T> static T load(T& x) { return std::atomic_ref<T>(x).load(std::memory_order_relaxed); }
template <class T> static void store(T& x, T v) { std::atomic_ref<T>(x).store(v, std::memory_order_relaxed); }

// [SECTION] Building the table

// Overtones of each harmonic type: count, width added per overtone, volume factor.
struct overtone_params {
    int   count;
    int   width_step;
    float volume_factor;
};

static constexpr overtone_params overtones[SPECTRAVOICE_TYPES] = {
    {1, 0, 1.0f},   {1, 0, 1.0f},   {8, 0, 1.0f},   {8, 2, 1.0f},   {8, 4, 1.0f},
    {8, 8, 1.0f},   {1, 0, 1.0f},   {1, 0, 1.0f},   {1, 0, 1.0f},   {1, 0, 1.0f},
    {16, 0, 0.8f},  {16, 0, 0.6f},  {16, 0, 0.5f},  {16, 0, 0.25f},
};

// cos(n) and sin(n) for n = 0..127 radians, truncated to 16 bits: the random phases.
struct phase_tables {
    int16_t cos[128];
    int16_t sin[128];
};

static const phase_tables& phases() {
    static const phase_tables t = [] {
        phase_tables p;
        for (int n = 0; n < 128; n++) {
            p.cos[n] = (int16_t)(32767.0 * std::cos((double)n));
            p.sin[n] = (int16_t)(32767.0 * std::sin((double)n));
        }
        return p;
    }();
    return t;
}

// A harmonic's shape over 256 positions, 128 its centre.
static void make_shape(uint8_t* shape, int type, int width) {
    const uint8_t* hs = msynth_half_sine;
    switch (type) {
    case 0: case 2: case 3: case 4: case 5:  // hsin, org1..org4
        memcpy(shape, hs, 256);
        break;
    case 1:  // rect
        memset(shape, 255, 256);
        break;
    case 6:  // sin: a raised cosine peaking at 128
        for (int j = 0; j < 128; j++) {
            shape[64 + j] = (uint8_t)(127 + (hs[2 * j] >> 1));
            shape[(192 + j) & 255] = (uint8_t)(127 - (hs[2 * j] >> 1));
        }
        break;
    case 7: {  // random spikes, seeded by the width
        memset(shape, 0, 256);
        uint32_t seed = (uint32_t)width;
        for (int i = 0; i < 8; i++) shape[pseudo_random_with_seed(&seed) & 255] = 255;
        shape[126] = 128;
        shape[127] = 255;
        shape[128] = 128;
        break;
    }
    default:  // triangle1; triangle2 and overtones1..4 square it twice
        for (int i = 0; i < 256; i++) {
            int x = i < 128 ? 2 * i : 2 * (255 - i);
            if (type >= 9) {
                int y = (x * x) >> 8;
                x = (y * y) >> 8;
            }
            shape[i] = (uint8_t)x;
        }
        break;
    }
}

// Scratch of one build.
struct build_buffers {
    float*    c;  // cosine (real) accumulator, N
    float*    s;  // sine (imaginary) accumulator, N
    uint16_t* v;  // volume accumulator, N/2
};

// Adds one overtone's band around bin c with half width d and volume vol.
static void add_band(build_buffers& b, const uint8_t* shape, int32_t c, int32_t d, int32_t vol,
                     int32_t n, uint32_t* seed) {
    const phase_tables& ph = phases();
    int32_t last = std::min(c + d, n / 2 - 1), first = std::max(c - d, 0);
    if (vol == 0 || last < first) return;
    int32_t step = 0x200000 / d, acc = (first - c) * step;
    for (int32_t k = first; k <= last; k++, acc += step) {
        int32_t idx = (acc >> 14) + 128;
        if (idx < 0 || idx > 255) continue;  // outside the shape: no random value drawn
        int32_t a = shape[idx] * vol / 256;
        uint32_t r = pseudo_random_with_seed(seed) & 127;
        b.s[k] += (float)((ph.sin[r] * a) / 256) * (1.0f / 32767.0f);
        b.c[k] += (float)((ph.cos[r] * a) / 256) * (1.0f / 32767.0f);
        b.v[k] = (uint16_t)(b.v[k] + a);
    }
}

// Draws every harmonic with its overtones into the lower half of the spectrum.
static void draw_spectrum(build_buffers& b, const spectravoice_spectrum& sp, int32_t n) {
    uint32_t seed = 0;  // private to the build: equal spectra give equal tables
    uint8_t shape[256];
    bool wrap = sp.base_version <= 0x0108FFFF;
    for (int h = 0; h < SPECTRAVOICE_HARMONICS; h++) {
        int type = sp.type[h];
        if (type >= SPECTRAVOICE_TYPES) continue;  // damaged data
        int32_t vol = sp.volume[h], w = sp.width[h];
        make_shape(shape, type, w);
        const overtone_params& o = overtones[type];
        for (int j = 0; j < o.count; j++) {
            // Old projects formed F x N in 32 signed bits, which wraps at resolution 5.
            int64_t fn = wrap ? (int64_t)(int32_t)((uint32_t)sp.freq[h] * (uint32_t)n)
                              : (int64_t)sp.freq[h] * n;
            int64_t p = std::min<int64_t>(fn / 22050, n - 1);
            if (j >= 1) {
                w += o.width_step;
                p *= j + 1;
                if (o.volume_factor != 1.0f) vol = (int32_t)((float)vol * o.volume_factor);
            }
            int32_t d = std::max(((n / 16) * (w + 1)) >> 9, 1);
            int64_t c = p / 2;
            if (c - d > n / 2 || c + d < 0) continue;  // wholly outside the bins
            add_band(b, shape, (int32_t)c, d, vol, n, &seed);
        }
    }
}

// The 256 columns of the panel's graph, scaled so the highest reaches 255.
static void make_view(const uint16_t* v, int32_t n, uint8_t* view) {
    memset(view, 0, 256);
    int32_t top = 0, s = 0x800000 / (n / 2);
    for (int32_t k = 0; k < n / 2; k++) {
        top = std::max<int32_t>(top, v[k]);
        uint8_t& col = view[(k * s) >> 15];
        col = (uint8_t)std::max<int32_t>(col, std::min<int32_t>(v[k], 255));
    }
    if (top >= 1 && top <= 254)
        for (int i = 0; i < 256; i++) view[i] = (uint8_t)(view[i] * 255 / top);
}

// Mirror, transform, normalise and convert into table.
static void make_table(build_buffers& b, int32_t n, int16_t* table) {
    for (int32_t k = 0; k < n / 2; k++) {
        b.c[n - 1 - k] = -b.c[k];
        b.s[n - 1 - k] = -b.s[k];
    }
    msynth_fft(0, b.s, b.c, (uint32_t)n);
    float peak = 0.0f;
    for (int32_t i = 0; i < n; i++) peak = std::max(peak, std::fabs(b.c[i]));
    float scale = peak > 0.0f ? 1.0f / peak : 0.0f;
    for (int32_t i = 0; i < n; i++)
        table[i] = (int16_t)std::clamp((int32_t)(b.c[i] * scale * 32768.0f), -32767, 32767);
}

static void copy_spectrum(spectravoice_spectrum* dst, spectravoice_spectrum& src) {
    for (int h = 0; h < SPECTRAVOICE_HARMONICS; h++) {
        dst->freq[h] = load(src.freq[h]);
        dst->volume[h] = load(src.volume[h]);
        dst->width[h] = load(src.width[h]);
        dst->type[h] = load(src.type[h]);
    }
    dst->resolution = std::clamp(load(src.resolution), 0, 5);
    dst->base_version = load(src.base_version);
}

void recalc_samples(int threaded, spectravoice_data* d, int32_t request) {
    spectravoice_spectrum sp;
    copy_spectrum(&sp, d->spectrum);
    int32_t n = 4096 << sp.resolution;
    build_buffers b;
    b.c = (float*)kmem_new((uint64_t)n * sizeof(float), "recalc_samples");
    b.s = (float*)kmem_new((uint64_t)n * sizeof(float), "recalc_samples");
    b.v = (uint16_t*)kmem_new((uint64_t)n / 2 * sizeof(uint16_t), "recalc_samples");
    int16_t* table = (int16_t*)kmem_new((uint64_t)n * sizeof(int16_t), "recalc_samples");
    if (b.c && b.s && b.v && table) {
        kmem_zero(b.c);
        kmem_zero(b.s);
        kmem_zero(b.v);
        uint8_t view[256];
        draw_spectrum(b, sp, n);
        make_view(b.v, n, view);
        make_table(b, n, table);
        int err = kmutex_lock(&d->mutex);
        if (err) {
            klog_printf("SV recalc_samples: mutex lock error %d\n", err);
        } else {
            // A build of an older request that ends late must not replace a newer table.
            if ((int32_t)((uint32_t)request - (uint32_t)d->table_request) >= 0 || !d->wavetable) {
                std::swap(table, d->wavetable);
                store(d->wavetable_len, n);
                d->table_request = request;
                memcpy(d->spectrum_view, view, 256);
            }
            kmutex_unlock(&d->mutex);
        }
    }
    kmem_free(b.c);
    kmem_free(b.s);
    kmem_free(b.v);
    kmem_free(table);  // the old table, or the new one when it was not taken
    if (threaded) std::atomic_ref<int32_t>(d->builds_finished).fetch_add(1, std::memory_order_release);
}

// Marks the requests up to r as taken; the count never goes back, so a builder that
// took an older count cannot undo a newer claim.
static bool claim_requests(spectravoice_data* d, int32_t r) {
    std::atomic_ref<int32_t> done(d->builds_done);
    int32_t old = done.load(std::memory_order_relaxed);
    while ((int32_t)((uint32_t)r - (uint32_t)old) > 0)
        if (done.compare_exchange_weak(old, r, std::memory_order_relaxed)) return true;
    return false;
}

void spectravoice_worker(void* data) {
    spectravoice_data* d = (spectravoice_data*)data;
    std::atomic_ref<int32_t> requests(d->build_requests);
    std::atomic_ref<uint8_t> exit(d->thread_exit);
    while (!exit.load(std::memory_order_acquire)) {
        int32_t r = requests.load(std::memory_order_acquire);
        // Requests that come during the build make one more build, not one each.
        if (claim_requests(d, r)) recalc_samples(1, d, r);
        else ktime_sleep(SPECTRAVOICE_POLL_MS);
    }
}

// [SECTION] Helpers

static spectravoice_data* data_of(uint32_t mod, msynth_net* net) {
    return (spectravoice_data*)net->mods[mod].data;
}

static int polyphony(const spectravoice_data* d) {
    return std::clamp(d->ctl[SPECTRAVOICE_POLYPHONY], 1, SPECTRAVOICE_MAX_VOICES);
}

static void set_step(spectravoice_voice* v, int32_t pitch, int32_t rate) {
    synth_step s = synth_step_of_pitch(pitch, (uint32_t)std::max(rate, 1));
    v->delta = (int32_t)s.i;
    v->delta_frac = (int32_t)s.f;
}

// Points at chunks 0..3, making a missing or short one (a damaged file) whole with zeros.
static bool refresh_chunks(spectravoice_data* d, uint32_t mod, msynth_net* net) {
    d->h_freqs = (uint16_t*)msynth_get_or_new_chunk(mod, 0, 2 * SPECTRAVOICE_HARMONICS, nullptr, 0, net);
    d->h_volumes = (uint8_t*)msynth_get_or_new_chunk(mod, 1, SPECTRAVOICE_HARMONICS, nullptr, 0, net);
    d->h_widths = (uint8_t*)msynth_get_or_new_chunk(mod, 2, SPECTRAVOICE_HARMONICS, nullptr, 0, net);
    d->h_types = (uint8_t*)msynth_get_or_new_chunk(mod, 3, SPECTRAVOICE_HARMONICS, nullptr, 0, net);
    return d->h_freqs && d->h_volumes && d->h_widths && d->h_types;
}

// The chunks (little-endian frequencies) into the build's spectrum.
static void publish_spectrum(spectravoice_data* d, msynth_net* net) {
    spectravoice_spectrum& sp = d->spectrum;
    for (int h = 0; h < SPECTRAVOICE_HARMONICS; h++) {
        const uint8_t* f = (const uint8_t*)&d->h_freqs[h];
        store(sp.freq[h], (uint16_t)(f[0] | f[1] << 8));
        store(sp.volume[h], d->h_volumes[h]);
        store(sp.width[h], d->h_widths[h]);
        store(sp.type[h], d->h_types[h]);
    }
    store(sp.resolution, std::clamp(d->ctl[SPECTRAVOICE_RESOLUTION], 0, 5));
    store(sp.base_version, net->base_version);
}

// Nothing but a count on the caller's thread: the builder finds it on its next poll.
static void request_build(spectravoice_data* d) {
    std::atomic_ref<int32_t>(d->build_requests).fetch_add(1, std::memory_order_release);
}

// [SECTION] Commands

static int64_t sv_init(uint32_t mod, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    d->self = d;
    d->module_num = (int32_t)mod;
    d->net = net;
    const module_ctl_row rows[SPECTRAVOICE_CTLS] = {
        {43, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 0},
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},
        {50, "", 0, 512, 10, MSYNTH_CTL_SCALED, 512, 1},
        {51, "", 0, 512, 512, MSYNTH_CTL_SCALED, 512, 1},
        {52, msynth_get_text(32), 1, SPECTRAVOICE_MAX_VOICES, 8, MSYNTH_CTL_DIRECT, 32, 1},
        {53, "HQ;HQmono;LQ;LQmono;HQspline", 0, 4, 4, MSYNTH_CTL_DIRECT, 4, 1},
        {54, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1},
        {306, "", 0, 5, 1, MSYNTH_CTL_DIRECT, 5, 2},
        {307, "", 0, 15, 0, MSYNTH_CTL_DIRECT, 15, 3},
        {308, msynth_get_text(35), 0, 22050, 1098, MSYNTH_CTL_DIRECT, 1098, 3},
        {309, "", 0, 255, 255, MSYNTH_CTL_DIRECT, 255, 3},
        {310, "", 0, 255, 3, MSYNTH_CTL_DIRECT, 255, 3},
        {311, msynth_get_text(23), 0, 13, 0, MSYNTH_CTL_DIRECT, 13, 3},
    };
    module_register_ctls(mod, rows, SPECTRAVOICE_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, SPECTRAVOICE_PANNING, -128, net);
    for (spectravoice_voice& v : d->voices) {
        v = spectravoice_voice{};
        v.id = -1;
    }
    d->no_active_voices = 1;
    for (uint32_t c = 0; c < 4; c++)
        msynth_new_chunk(mod, c, c == 0 ? 2 * SPECTRAVOICE_HARMONICS : SPECTRAVOICE_HARMONICS, 0, 0, net);
    if (refresh_chunks(d, mod, net)) {
        uint8_t* f0 = (uint8_t*)d->h_freqs;
        f0[0] = 1098 & 255;
        f0[1] = 1098 >> 8;
        d->h_volumes[0] = 255;
        d->h_widths[0] = 3;
        d->h_types[0] = 0;
        publish_spectrum(d, net);
    }
    d->start_phase = 0;
    d->next_voice = 0;
    d->freq_table = msynth_freq_table;
    d->base_step = synth_pitch_nearest_step(44100);
    net->mods[mod].gui_window = module_panel_new(mod, "Spectravoice GUI", spectravoice_window_handler, &d->wm, net);
    kmutex_init(&d->mutex, 0);
    if (kthread_create(&d->thread, spectravoice_worker, d, 0) != 0)
        klog_printf("SpectraVoice: no builder thread; tables change only when set up\n");
    return 1;
}

static int64_t sv_setup_finished(uint32_t mod, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    if (!refresh_chunks(d, mod, net)) return 1;
    publish_spectrum(d, net);
    // A build the builder has under way uses an older spectrum: this one wins over it, and
    // the builder need not make it again.
    int32_t request = std::atomic_ref<int32_t>(d->build_requests).fetch_add(1, std::memory_order_release) + 1;
    claim_requests(d, request);
    recalc_samples(0, d, request);
    module_bump_change(&net->mods[mod]);
    return 1;
}

static int64_t sv_clean(uint32_t mod, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    for (spectravoice_voice& v : d->voices) {
        v.playing = 0;
        v.id = -1;
    }
    d->no_active_voices = 1;
    return 1;
}

// The voice a new note takes: the last started one when free, else the next free one among
// the first "Polyphony" voices, else the one after the last started.
static int choose_voice(spectravoice_data* d, int32_t id) {
    if (d->no_active_voices) return 0;
    // A retriggered id lets its old voice fade with its release.
    for (spectravoice_voice& v : d->voices)
        if (v.id == id) {
            v.held = 0;
            v.id = -1;
        }
    return synth_choose_voice(d->voices, polyphony(d), &d->next_voice);
}

static int64_t sv_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    int i = choose_voice(d, evt->id);
    d->next_voice = i;
    spectravoice_voice& v = d->voices[i];
    v.playing = 1;
    v.velocity = evt->note.velocity;
    set_step(&v, evt->note.pitch, net->sample_rate);
    v.pos = (uint32_t)d->start_phase & (uint32_t)(load(d->wavetable_len) - 1);
    d->start_phase = (int32_t)((uint32_t)d->start_phase + 333);
    v.pos_frac = 0;
    v.env = 0;
    v.id = evt->id;
    v.held = 1;
    v.pan = 128;
    d->no_active_voices = 0;
    return 1;
}

// Commands that name a voice by its note id.
static int64_t sv_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    if (d->no_active_voices) return 0;
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (spectravoice_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) {
            set_step(v, evt->note.pitch, net->sample_rate);
            v->velocity = evt->note.velocity;
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (spectravoice_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_NOTE_OFF:
        if (spectravoice_voice* v = synth_find_voice(d->voices, SPECTRAVOICE_MAX_VOICES, evt->id)) v->held = 0;
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL: {
        spectravoice_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
        if (!v || evt->ctl.num != SPECTRAVOICE_PANNING) return 0;
        v->pan = evt->ctl.val >> 7;
        return 1;
    }
    default:
        return 0;
    }
}

static int64_t sv_all_notes_off(uint32_t mod, msynth_net* net) {
    for (spectravoice_voice& v : data_of(mod, net)->voices) {
        v.held = 0;
        v.id = -1;
    }
    return 1;
}

// "Harmonic" shows the chosen harmonic in the four controllers after it.
static int64_t select_harmonic(uint32_t mod, int32_t value, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    if (!refresh_chunks(d, mod, net)) return 1;
    int h = std::clamp(value, 0, SPECTRAVOICE_HARMONICS - 1);
    const uint8_t* f = (const uint8_t*)&d->h_freqs[h];
    d->ctl[SPECTRAVOICE_HARMONIC] = h;
    d->ctl[SPECTRAVOICE_H_FREQ] = f[0] | f[1] << 8;
    d->ctl[SPECTRAVOICE_H_VOLUME] = d->h_volumes[h];
    d->ctl[SPECTRAVOICE_H_WIDTH] = d->h_widths[h];
    d->ctl[SPECTRAVOICE_H_TYPE] = d->h_types[h];
    module_bump_change(&net->mods[mod]);
    return 1;  // stored here: the net must not store the value again
}

// A harmonic controller writes the selected harmonic's chunk entry, limited as the net
// limits the controller, so the chunk never holds what the controller cannot show.
static int64_t set_harmonic_value(uint32_t mod, uint32_t ctl, int32_t value, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    if (!refresh_chunks(d, mod, net)) return 0;
    const msynth_ctl& c = net->mods[mod].ctls[ctl];
    value = std::clamp(value, c.min, c.max);
    int h = std::clamp(d->ctl[SPECTRAVOICE_HARMONIC], 0, SPECTRAVOICE_HARMONICS - 1);
    switch (ctl) {
    case SPECTRAVOICE_H_FREQ: {
        uint8_t* f = (uint8_t*)&d->h_freqs[h];
        f[0] = (uint8_t)(value & 255);
        f[1] = (uint8_t)(value >> 8);
        break;
    }
    case SPECTRAVOICE_H_VOLUME: d->h_volumes[h] = (uint8_t)value; break;
    case SPECTRAVOICE_H_WIDTH:  d->h_widths[h] = (uint8_t)value; break;
    default:                    d->h_types[h] = (uint8_t)value; break;
    }
    publish_spectrum(d, net);
    request_build(d);
    return 0;
}

static int64_t sv_set_global_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    uint32_t ctl = evt->ctl.num;
    if (ctl >= net->mods[mod].ctls_num) return 0;
    switch (ctl) {
    case SPECTRAVOICE_RESOLUTION: {
        spectravoice_data* d = data_of(mod, net);
        store(d->spectrum.resolution, std::clamp<int32_t>(evt->ctl.val, 0, 5));
        request_build(d);
        return 0;
    }
    case SPECTRAVOICE_HARMONIC: return select_harmonic(mod, evt->ctl.val, net);
    case SPECTRAVOICE_H_FREQ:
    case SPECTRAVOICE_H_VOLUME:
    case SPECTRAVOICE_H_WIDTH:
    case SPECTRAVOICE_H_TYPE:   return set_harmonic_value(mod, ctl, evt->ctl.val, net);
    default:                    return 0;
    }
}

static int64_t sv_close(uint32_t mod, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    std::atomic_ref<uint8_t>(d->thread_exit).store(1, std::memory_order_release);
    kthread_destroy(&d->thread, INT_MAX);  // the builder ends within one poll or one build
    kmem_free(d->wavetable);
    d->wavetable = nullptr;
    d->wavetable_len = 0;
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    kmutex_destroy(&d->mutex);
    return 1;
}

// [SECTION] Render

enum : int { INTERP_LQ = 0, INTERP_HQ = 1, INTERP_SPLINE = 2 };

// What one voice and one channel play with in this block.
struct channel_run {
    const int16_t* table;
    uint32_t       mask;     // table length - 1
    uint32_t       offset;   // 0, or half a table for channel 1
    int32_t        amp;      // velocity x volume, panned: 0..256
    int32_t        attack;   // envelope steps per frame
    int32_t        release;
    int32_t        sustain;  // 1: the attack's top holds
};

// The voice's state while one channel runs through the block.
struct voice_state {
    uint32_t pos;
    uint32_t frac;
    int64_t  env;
    int32_t  held;
    bool     ended;
};

template <int INTERP>
static inline int32_t sample_at(const channel_run& r, uint32_t pos, uint32_t frac) {
    const int16_t* t = r.table;
    uint32_t i = pos + r.offset, m = r.mask;
    if constexpr (INTERP == INTERP_LQ) {
        return t[i & m];
    } else if constexpr (INTERP == INTERP_HQ) {
        int32_t f = (int32_t)(frac >> 1);  // weights sum to 0x7FFF
        return (t[i & m] * (0x7FFF - f) + t[(i + 1) & m] * f) >> 15;
    } else {
        float x = (float)frac * (1.0f / 65536.0f);
        float p0 = t[(i - 1) & m], p1 = t[i & m], p2 = t[(i + 1) & m], p3 = t[(i + 2) & m];
        return (int32_t)((((3.0f * (p1 - p2) + p3 - p0) * x * 0.5f - (5.0f * p1 + p3) * 0.5f +
                           2.0f * p2 + p0) * x + (p2 - p0) * 0.5f) * x + p1);
    }
}

// n frames of one channel of one voice into out (written, or added to); the state moves on.
// An envelope that falls below zero ends the voice: the rest adds nothing (written: zeros).
template <int INTERP, bool ENV, bool ADD>
static void run_channel(const channel_run& r, voice_state& s, float* out, int32_t n,
                        uint32_t whole, uint32_t step_frac) {
    uint32_t pos = s.pos, frac = s.frac;
    int64_t env = s.env;
    int32_t held = s.held;
    int32_t i = 0;
    for (; i < n; i++) {
        int64_t u = (int64_t)sample_at<INTERP>(r, pos, frac) * r.amp / 256;
        float x;
        if constexpr (ENV) x = (float)((u * (env >> 15)) / 32768) * (1.0f / 32768.0f);
        else x = (float)u * (1.0f / 32768.0f);
        if constexpr (ADD) out[i] += x;
        else out[i] = x;
        frac += step_frac;
        pos += whole;
        if (frac > 0xFFFF) {
            frac -= 0x10000;
            pos++;
        }
        if constexpr (ENV) {
            if (held) {
                env += r.attack;
                if (env >= SPECTRAVOICE_ENV_FULL) {
                    env = SPECTRAVOICE_ENV_FULL;
                    if (!r.sustain) held = 0;
                }
            } else {
                env -= r.release;
                if (env < 0) {
                    s.ended = true;
                    env = 0;
                    i++;
                    break;
                }
            }
        }
    }
    if (!ADD && i < n) memset(out + i, 0, (size_t)(n - i) * sizeof(float));
    s.pos = pos;
    s.frac = frac;
    s.env = env;
    s.held = held;
}

typedef void (*run_fn)(const channel_run&, voice_state&, float*, int32_t, uint32_t, uint32_t);

// Indexed by [interpolation][envelope][add].
static constexpr run_fn run_table[3][2][2] = {
    {{run_channel<0, false, false>, run_channel<0, false, true>}, {run_channel<0, true, false>, run_channel<0, true, true>}},
    {{run_channel<1, false, false>, run_channel<1, false, true>}, {run_channel<1, true, false>, run_channel<1, true, true>}},
    {{run_channel<2, false, false>, run_channel<2, false, true>}, {run_channel<2, true, false>, run_channel<2, true, true>}},
};

// Envelope step for a time controller: 0x100000 / (R x value / 0x40000); a zero divisor is
// an instant change.
static int32_t env_step(int32_t rate, int32_t value) {
    int64_t div = (int64_t)rate * value / 0x40000;
    return div != 0 ? (int32_t)(0x100000 / div) : SPECTRAVOICE_ENV_FULL;
}

static void end_voice(spectravoice_voice* v) {
    v->env = 0;
    v->playing = 0;
    v->id = -1;
}

static int64_t sv_render(uint32_t mod, msynth_net* net) {
    spectravoice_data* d = data_of(mod, net);
    if (kmutex_trylock(&d->mutex) != 0) return MSYNTH_RENDER_NOTHING;  // a table swap
    msynth_module* m = &net->mods[mod];
    int32_t mode = std::clamp(d->ctl[SPECTRAVOICE_MODE], 0, 4);
    bool mono = mode == SPECTRAVOICE_MODE_HQ_MONO || mode == SPECTRAVOICE_MODE_LQ_MONO;
    int channels = mono ? 1 : 2;
    if (m->output_num != channels) msynth_set_number_of_outputs(channels, mod, net);
    int32_t finished = load(d->builds_finished);
    if (finished != d->builds_seen) {  // a new table: the panel's graph changed
        d->builds_seen = finished;
        module_bump_change(m);
    }
    d->no_active_voices = 1;
    int count = polyphony(d);
    for (int i = 0; i < count; i++)
        if (d->voices[i].playing) d->no_active_voices = 0;
    if (!d->wavetable || d->no_active_voices) {
        kmutex_unlock(&d->mutex);
        return MSYNTH_RENDER_NOTHING;
    }
    int interp = mode == SPECTRAVOICE_MODE_HQ_SPLINE ? INTERP_SPLINE
                 : (mode == SPECTRAVOICE_MODE_LQ || mode == SPECTRAVOICE_MODE_LQ_MONO) ? INTERP_LQ
                                                                                       : INTERP_HQ;
    int32_t attack = d->ctl[SPECTRAVOICE_ATTACK], release = d->ctl[SPECTRAVOICE_RELEASE];
    bool env = attack != 0 || release != 0;
    channel_run r;
    r.table = d->wavetable;
    r.mask = (uint32_t)d->wavetable_len - 1;
    r.attack = env_step(net->sample_rate, attack);
    r.release = env_step(net->sample_rate, release);
    r.sustain = d->ctl[SPECTRAVOICE_SUSTAIN] != 0;
    int32_t off = m->render_offset, n = m->render_frames;
    int32_t volume = d->ctl[SPECTRAVOICE_VOLUME], panning = d->ctl[SPECTRAVOICE_PANNING];
    bool written = false;
    for (int i = 0; i < count; i++) {
        spectravoice_voice* v = &d->voices[i];
        if (!v->playing) continue;
        if (!env && (!v->held || !r.sustain)) {  // no envelope: sounds only while held
            end_voice(v);
            continue;
        }
        int32_t a = v->velocity * volume >> 8;
        int32_t q = std::clamp(panning + v->pan - 128, 0, 256);
        voice_state last = {};
        for (int c = 0; c < channels; c++) {
            r.amp = a;
            if (c == 0 && q > 128) r.amp = (256 - q) * a >> 7;
            if (c == 1 && q < 128) r.amp = q * a >> 7;
            r.offset = c == 0 ? 0 : (uint32_t)d->wavetable_len / 2;
            last = {v->pos, (uint32_t)v->pos_frac, v->env, v->held, false};
            run_table[interp][env][written](r, last, m->outputs[c] + off, n, (uint32_t)v->delta,
                                            (uint32_t)v->delta_frac);
        }
        v->pos = last.pos;
        v->pos_frac = (int32_t)last.frac;
        v->env = (int32_t)last.env;
        v->held = last.held;
        if (last.ended) end_voice(v);
        written = true;
    }
    kmutex_unlock(&d->mutex);
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Handler

int64_t msynth_spectravoice(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(spectravoice_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "FFT Based Synth.\nLocal controllers:\n * Panning",
            "SpectraVoice выдает звук с заданным спектром. Спектр можно представить, как график "
            "зависимости амплитуды (ось Y) от частоты (ось X от басов к высоким). На этом графике "
            "можно расположить 16 гармоник, указав у каждой гармоники ее положение на оси X, "
            "амплитуду, форму, ширину. Номер гармоники выбирается параметром Гармоника.\n"
            "Локальные контроллеры:\n * Панорама");
    case MSYNTH_CMD_INIT:           return sv_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return sv_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:          return sv_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return sv_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:        return sv_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_NOTE_OFF:
    case MSYNTH_CMD_SET_LOCAL_CTL:  return sv_voice_event(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF:  return sv_all_notes_off(mod, net);
    case MSYNTH_CMD_SET_GLOBAL_CTL: return sv_set_global_ctl(mod, evt, net);
    case MSYNTH_CMD_CLOSE:          return sv_close(mod, net);
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

int32_t spectravoice_get_base_note(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->data) return 0;
    return synth_pitch_base_note(((spectravoice_data*)m->data)->base_step, 1, m->relnote, m->finetune);
}

// Until windows exist the panel only sizes its data and keeps pointer events to itself; the
// spectrum graph (spectrum_view, read under the module's mutex), the harmonic's marker, the
// base note and the table size come with the window manager's drawing calls.
int spectravoice_window_handler(wm_event* evt, window_manager*) {
    switch (evt->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(spectravoice_window_data);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:    return 1;
    default:                   return 0;
    }
}
