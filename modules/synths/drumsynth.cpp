// modules/synths/drumsynth.cpp: DrumSynth. A note sets up one of 30 sounds (three instruments, ten
// octaves) as the points of its envelopes; the render runs each envelope segment as one
// tight integer loop of a rotating-pair oscillator (bass drum) or of a filtered noise
// generator (hi-hat, snare drum), at 44100 Hz, through a module resampler at other rates.
// Type answers: msynth/msynth_types.cpp (slot 2).
#include "modules/synths/drumsynth.h"

#include <algorithm>
#include <iterator>

#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/synths/synth_common.h"
#include "msynth/msynth_resampler.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t TYPE_SLOT    = 2;
constexpr int32_t  FULL_AMP     = 32768 << 15;
constexpr uint32_t SEED_STIR    = 328753;      // a restarted voice's noise goes on elsewhere

enum : int32_t { FILTER_BAND = 0, FILTER_HIGH = 1, FILTER_NONE = 8 };

static drumsynth_data* data_of(uint32_t mod, msynth_net* net) {
    return (drumsynth_data*)net->mods[mod].data;
}

static int polyphony(const drumsynth_data* d) {
    return std::clamp(d->polyphony, 1, DRUMSYNTH_VOICES);
}

// The variable of each controller number: the storage order is not the registration order.
static int32_t* ctl_var(drumsynth_data* d, uint32_t ctl) {
    int32_t* vars[DRUMSYNTH_CTLS] = {
        &d->volume,       &d->panning,      &d->polyphony,    &d->bass_volume,   &d->bass_power,
        &d->bass_tone,    &d->bass_length,  &d->hihat_volume, &d->hihat_length,  &d->snare_volume,
        &d->snare_tone,   &d->snare_length, &d->bass_panning, &d->hihat_panning, &d->snare_panning,
    };
    return vars[ctl];
}

// [SECTION] Set-up

static void reset_voice(drumsynth_voice* v) {
    v->active = v->tone_on = v->noise_on = 0;
    v->id = -1;
    v->osc_x = 32768;
    v->osc_y = 0;
    v->tone.segment = v->noise.segment = -1;
    v->damping = 10000;
    v->filter_mode = FILTER_BAND;
    v->generator = 0;
    v->band = v->low = 0;
    v->passes = 0;
    std::fill(std::begin(v->prev), std::end(v->prev), 0.0f);
}

static int64_t drumsynth_init(uint32_t mod, msynth_net* net) {
    drumsynth_data* d = data_of(mod, net);
    const char* ch = msynth_get_text(32);
    const module_ctl_row rows[DRUMSYNTH_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},                        // Volume
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},                        // Panning
        {52, ch, 1, DRUMSYNTH_VOICES, 4, MSYNTH_CTL_DIRECT, 8, 0},               // Polyphony
        {125, "", 0, 512, 200, MSYNTH_CTL_SCALED, 256, 1},                       // Bass volume
        {126, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 1},                       // Bass power
        {127, "", 0, 256, 64, MSYNTH_CTL_SCALED, 256, 1},                        // Bass tone
        {128, "", 0, 256, 64, MSYNTH_CTL_SCALED, 256, 1},                        // Bass length
        {130, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 2},                       // Hihat volume
        {131, "", 0, 256, 64, MSYNTH_CTL_SCALED, 256, 2},                        // Hihat length
        {133, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 3},                       // Snare volume
        {134, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 3},                       // Snare tone
        {135, "", 0, 256, 64, MSYNTH_CTL_SCALED, 256, 3},                        // Snare length
        {129, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 1},                       // Bass panning
        {132, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 2},                       // Hihat panning
        {136, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 3},                       // Snare panning
    };
    msynth_resize_ctls_storage(mod, DRUMSYNTH_CTLS, net);
    for (uint32_t i = 0; i < DRUMSYNTH_CTLS; i++) {
        const module_ctl_row& r = rows[i];
        msynth_register_ctl(mod, msynth_get_text(r.text), r.label, r.min, r.max, r.def, r.type,
                            ctl_var(d, i), r.normal, r.group, net);
    }
    for (uint32_t ctl : {DRUMSYNTH_PANNING, DRUMSYNTH_BASS_PANNING, DRUMSYNTH_HIHAT_PANNING,
                         DRUMSYNTH_SNARE_PANNING})
        msynth_set_ctl_show_offset(mod, ctl, -128, net);
    for (drumsynth_voice& v : d->voices) {
        reset_voice(&v);
        v.seed = 0;
    }
    d->no_voice_sounding = 1;
    d->next_voice = 0;
    d->resampler = net->sample_rate == DRUMSYNTH_RATE
                       ? nullptr
                       : msynth_resampler_new(mod, net, DRUMSYNTH_RATE, net->sample_rate);
    msynth_get_temp_buf(mod, net, 0);  // made here, so the first render does not allocate
    net->mods[mod].gui_window = module_panel_new(mod, "DrumSynth GUI", drumsynth_gui_handler, &d->wm, net);
    return 1;
}

static int64_t drumsynth_clean(uint32_t mod, msynth_net* net) {
    drumsynth_data* d = data_of(mod, net);
    for (drumsynth_voice& v : d->voices) {
        reset_voice(&v);
        v.seed *= SEED_STIR;
    }
    d->no_voice_sounding = 1;
    msynth_resampler_reset(d->resampler);
    return 1;
}

static int64_t drumsynth_close(uint32_t mod, msynth_net* net) {
    drumsynth_data* d = data_of(mod, net);
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    msynth_resampler_remove(d->resampler);
    d->resampler = nullptr;
    return 1;
}

// [SECTION] The 30 sounds

static void set_points(int32_t* dst, int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    dst[0] = p0;
    dst[1] = p1;
    dst[2] = p2;
    dst[3] = p3;
}

// Bass drum: a tone whose frequency and amplitude fall; n 0..3 lengthen the segments.
static void setup_bass(drumsynth_voice* v, const drumsynth_data* d, int o, int n) {
    drumsynth_env& e = v->tone;
    int32_t P = std::clamp(d->bass_power, 0, 256);
    int32_t T2 = std::clamp(d->bass_tone, 0, 256);
    T2 = T2 * T2 / 256;
    int32_t L = std::clamp(d->bass_length, 0, 256);
    int32_t l6 = 6000 * L / 128, l3 = 3000 * L / 128, l10 = 10000 * L / 128;
    int32_t k = n + 2, V = 128 * T2 + 20;
    int32_t half = 128 * (P / 2 + 128), full = 128 * P;
    int32_t* f = e.v;
    int32_t* a = e.a;
    set_points(e.t, 0, 8, l6 + 9, 2 * l6 + 10);
    switch (o) {
    case 0: case 1: case 2: case 3: {
        const int32_t f0[4] = {10000, 0, 5000, 32768};
        set_points(f, f0[o], ((4000 * T2) >> 8) + 400, 0, 0);
        set_points(a, 32768, full, 0, 0);
        e.t[3] = l6 + 10;
        break;
    }
    case 4:
        set_points(f, 32768, ((4000 * T2) >> 8) + 200, ((2000 * T2) >> 8) + 100, 0);
        set_points(a, 32768, half, full, 0);
        break;
    case 5:
        set_points(f, 32768, ((4000 * T2) >> 8) + 200, ((2000 * T2) >> 8) + 90, ((15000 * T2) >> 8) + 400);
        set_points(a, 32768, half, full, 0);
        e.t[3] = l6 + 10 + l3;
        break;
    case 6:
        set_points(f, 32768, ((4000 * T2) >> 8) + 200, ((2000 * T2) >> 8) + 80, 0);
        set_points(a, 0, half, full, 0);
        break;
    case 7:
    case 8:
        set_points(f, 32768, ((8000 * T2) >> 8) + 400, ((2000 * T2) >> 8) + 200, 0);
        if (o == 7) set_points(a, 32768, half, full, 0);
        else set_points(a, 32768, ((P / 2 + 128) * 20768) >> 8, (P * 10768) >> 8, 0);
        break;
    default:
        set_points(f, V, V / k, 0, 0);
        set_points(a, 32768, ((32788 / k) * P) >> 8, 0, 0);
        set_points(e.t, 0, l10 + 8, 2 * l10 + 9, 2 * l10 + 10);
        break;
    }
    const int32_t longer[4] = {0, 50, 200, 400};
    for (int i = 1; i < 4; i++) e.t[i] += longer[n];
    v->instrument = DRUMSYNTH_BASS;
    v->tone_on = 1;
    v->level = v->level * std::clamp(d->bass_volume, 0, 512) / 256;
}

// Hi-hat: unfiltered noise under an amplitude envelope, sharpened by difference passes.
static void setup_hihat(drumsynth_voice* v, const drumsynth_data* d, int o, int n) {
    drumsynth_env& e = v->noise;
    int32_t len = std::clamp(d->hihat_length, 0, 256);
    auto h = [len](int32_t k) { return k * len / 128; };
    struct row {
        int32_t a[4];
    };
    static constexpr row amps[10] = {
        {{0, 32878, 0, 0}},     {{32768, 32878, 1000, 0}}, {{32768, 0, 32878, 0}},
        {{32768, 8192, 0, 0}},  {{32768, 16384, 0, 0}},    {{0, 32768, 0, 0}},
        {{0, 10959, 32768, 0}}, {{32768, 0, 32768, 0}},    {{32768, 0, 10922, 0}},
        {{32768, 0, 5461, 0}},
    };
    std::copy(std::begin(amps[o].a), std::end(amps[o].a), e.a);
    set_points(e.v, 0, 0, 0, 0);
    int32_t t1, t2, t3;
    switch (o) {
    case 0:  t1 = h(5000) + 1; t2 = h(5000) + 2; t3 = h(5000) + 3; break;
    case 1:  t1 = h(5000) + 1; t2 = h(5000) + 2; t3 = h(5000) + 5003; break;
    case 2:  t1 = h(1000) + 1; t2 = h(1000) + 2; t3 = 2 * h(1000) + 3; break;
    case 3:  t1 = h(3000) + 1; t2 = h(3000) + 2 + h(50000); t3 = t2 + 1; break;
    case 4:  t1 = h(5000) + 1; t2 = h(5000) + 2 + h(30000); t3 = t2 + 1; break;
    case 5:  t1 = h(2000) + 1; t2 = 2 * h(2000) + 2; t3 = 2 * h(2000) + 3; break;
    case 6:  t1 = h(30000) + 1; t2 = h(30000) + 2 + h(60000); t3 = t2 + 1 + h(2000); break;
    default: t1 = h(2000) + 1; t2 = 2 * h(2000) + 2; t3 = 3 * h(2000) + 3; break;
    }
    if (n == 6) {  // F#: the short one
        t1 = t1 / 4 + 1;
        t2 = t2 / 4 + 4;
        t3 = t3 / 4 + 8;
    }
    set_points(e.t, 0, t1, t2, t3);
    v->passes = n == 4 ? 1 : 2;
    v->filter_mode = FILTER_NONE;
    v->generator = 0;
    v->instrument = DRUMSYNTH_HIHAT;
    v->noise_on = 1;
    v->level = v->level * std::clamp(d->hihat_volume, 0, 512) / 256;
}

// Snare drum: noise through a state-variable filter whose cutoff follows the envelope.
static void setup_snare(drumsynth_voice* v, const drumsynth_data* d, int o, int n) {
    drumsynth_env& e = v->noise;
    int32_t S2 = std::clamp(d->snare_tone, 0, 256);
    S2 = S2 * S2 / 256;
    int32_t c = ((22000 * S2) >> 8) + 100, c2 = ((11000 * S2) >> 8) + 100;
    int32_t len = std::clamp(d->snare_length, 0, 256);
    auto s = [len](int32_t k) { return k * len / 128; };
    int32_t t1, t2, t3;
    switch (o) {
    case 0:
        set_points(e.v, c, c, c, c);
        set_points(e.a, 32768, 32768, 5000, 0);
        t1 = s(8000) + 1; t2 = s(8000) + 2; t3 = s(8000) + 3 + s(30000);
        break;
    case 1:
        set_points(e.v, c, 0, 0, 0);
        set_points(e.a, 32768, 0, 0, 0);
        t1 = s(10000) + 1; t2 = s(10000) + 2; t3 = s(10000) + 3;
        break;
    case 2:
    case 3:
        set_points(e.v, c, 100, c2, 0);
        set_points(e.a, 32768, 0, 20000, 0);
        t1 = s(5000) + 1;
        if (o == 2) {
            t2 = s(5000) + 2 + s(12000);
            t3 = t2 + 1 + s(15000);
        } else {
            t2 = 2 * s(5000) + 2;
            t3 = 3 * s(5000) + 3;
        }
        break;
    case 4:
    case 5:
        if (o == 4) set_points(e.v, c, c / 2, c / 2 / 2, 1);
        else set_points(e.v, c, c, c, c);
        set_points(e.a, 32768, 16384, 8192, 0);
        t1 = s(10000) + 1; t2 = 2 * s(10000) + 2; t3 = t2 + 1 + s(15000);
        break;
    case 6:
        set_points(e.v, c, c, c, c);
        set_points(e.a, 32768, 5000, 2000, 0);
        t1 = s(5000) + 1; t2 = s(5000) + 2 + s(10000); t3 = t2 + 1 + s(20000);
        break;
    case 7:
        set_points(e.v, 1, c, 0, 0);
        set_points(e.a, 0, 32768, 0, 0);
        t1 = s(5000) + 1; t2 = 2 * s(5000) + 2; t3 = 2 * s(5000) + 3;
        break;
    default:
        set_points(e.v, c, 0, c, 0);
        if (o == 8) set_points(e.a, 32768, 0, 32768, 0);
        else set_points(e.a, 32768, 32768, 32768, 32768);
        t1 = s(2000) + 1; t2 = s(2000) + 2; t3 = 2 * s(2000) + 3;
        break;
    }
    set_points(e.t, 0, t1, t2, t3);
    v->damping = n == 9 ? 40000 : 20000;
    v->filter_mode = n == 8 ? FILTER_HIGH : FILTER_BAND;
    if (n >= 10) {  // A# and B repeat the same noise on every note
        v->generator = 1;
        v->seed = (uint32_t)(n - 10);
    }
    v->instrument = DRUMSYNTH_SNARE;
    v->noise_on = 1;
    v->level = v->level * std::clamp(d->snare_volume, 0, 512) / 256;
}

// [SECTION] Notes

// The note number 0..119, or -1 for a number outside it (only from the controller field).
static int32_t note_number(const msynth_event* evt, const msynth_net* net) {
    int32_t n = synth_note_of_event(evt, net);
    return n <= 119 ? n : -1;
}

// The voice a new note takes: voice 0 when nothing sounds, else the next free one among the
// first "Polyphony" voices from the last started, else the one after the last started.
static int choose_voice(drumsynth_data* d, int32_t id) {
    if (d->no_voice_sounding) return 0;
    // A retriggered id leaves its old drum sounding, no longer addressable.
    if (drumsynth_voice* old = synth_find_voice(d->voices, DRUMSYNTH_VOICES, id)) old->id = -1;
    return synth_choose_voice(d->voices, polyphony(d), &d->next_voice, &drumsynth_voice::active);
}

static int64_t drumsynth_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    drumsynth_data* d = data_of(mod, net);
    int32_t note = note_number(evt, net);
    if (note < 0) return 1;
    int i = choose_voice(d, evt->id);
    d->next_voice = i;
    drumsynth_voice* v = &d->voices[i];
    uint32_t seed = v->seed * SEED_STIR;
    reset_voice(v);
    v->seed = seed;
    v->active = 1;
    v->level = evt->note.velocity;
    v->id = evt->id;
    v->pan = 128;
    int o = note / 12, n = note % 12;
    if (n <= 3) setup_bass(v, d, o, n);
    else if (n <= 6) setup_hihat(v, d, o, n);
    else setup_snare(v, d, o, n);
    d->no_voice_sounding = 0;
    return 1;
}

static drumsynth_voice* find_voice(drumsynth_data* d, int32_t id) {
    return d->no_voice_sounding ? nullptr : synth_find_voice(d->voices, polyphony(d), id);
}

static int64_t drumsynth_set_velocity(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    // The instrument volume applied at the note-on is not applied again.
    if (drumsynth_voice* v = find_voice(data_of(mod, net), evt->id)) v->level = evt->note.velocity;
    return 1;
}

static int64_t drumsynth_set_local_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    drumsynth_voice* v = find_voice(data_of(mod, net), evt->id);
    if (!v || evt->ctl.num != DRUMSYNTH_PANNING) return 0;  // the net stores it globally
    v->pan = evt->ctl.val >> 7;
    return 1;
}

// [SECTION] Render

// Enters segment seg of e; false after the last one.
static bool next_segment(drumsynth_env* e, int32_t seg) {
    e->segment = seg;
    if (seg > 2) return false;
    int32_t len = std::max(e->t[seg + 1] - e->t[seg], 1);
    e->left = len;
    if (seg == 0) {  // later segments go on from where the states are
        e->value = e->v[0] * 32768;
        e->amp = e->a[0] * 32768;
    }
    e->value_step = (int32_t)(((int64_t)(e->v[seg + 1] - e->v[seg]) << 15) / len);
    e->amp_step = (int32_t)(((int64_t)(e->a[seg + 1] - e->a[seg]) << 15) / len);
    return true;
}

// Runs segment after segment of envelope e over out[0..n), each run by gen(out, frames);
// the rest of out is zeroed once the last segment ends. Returns the frames made.
template <class Gen>
static int32_t run_envelope(drumsynth_env* e, float* out, int32_t n, Gen gen) {
    if (e->segment < 0) next_segment(e, 0);
    int32_t i = 0;
    while (i < n) {
        int32_t len = std::min(e->left, n - i);
        gen(out + i, len);
        i += len;
        e->left -= len;
        if (e->left == 0 && !next_segment(e, e->segment + 1)) break;
    }
    return i;
}

// The bass drum's tone: a rotating pair turned by about F/32768 radians a frame.
static int32_t run_tone(drumsynth_voice* v, float* out, int32_t n) {
    drumsynth_env* e = &v->tone;
    return run_envelope(e, out, n, [v, e](float* o, int32_t len) {
        int64_t x = v->osc_x, y = v->osc_y;
        int32_t f = e->value, fs = e->value_step, a = e->amp, as = e->amp_step;
        if (a == FULL_AMP && as == 0) {  // full and steady: the product would give y itself
            for (int32_t i = 0; i < len; i++) {
                int64_t F = f >> 15;
                x -= (y * F) >> 15;
                y += (x * F) >> 15;
                o[i] = (float)y * (1.0f / 32768.0f);
                f += fs;
            }
        } else {
            for (int32_t i = 0; i < len; i++) {
                int64_t F = f >> 15;
                x -= (y * F) >> 15;
                y += (x * F) >> 15;
                o[i] = (float)((y * (a >> 15)) >> 15) * (1.0f / 32768.0f);
                f += fs;
                a += as;
            }
        }
        v->osc_x = (int32_t)x;
        v->osc_y = (int32_t)y;
        e->value = f;
        e->amp = a;
    });
}

// Hi-hat and snare: noise of generator kind GEN through filter MODE.
template <int MODE, int GEN>
static int32_t run_noise(drumsynth_voice* v, float* out, int32_t n) {
    drumsynth_env* e = &v->noise;
    return run_envelope(e, out, n, [v, e](float* o, int32_t len) {
        uint32_t seed = v->seed;
        int64_t low = v->low, band = v->band;
        const int64_t Q = v->damping;
        int32_t f = e->value, fs = e->value_step, a = e->amp, as = e->amp_step;
        for (int32_t i = 0; i < len; i++) {
            int64_t r;
            if constexpr (GEN == 0) {
                seed = seed * 1103515245u + 12345u;
                r = (seed >> 16) & 0x7FFF;
            } else {
                seed = seed * 1103515245u + 12u;
                r = seed & 0x7FFF;
            }
            int64_t x = r - 16384, y = x;
            if constexpr (MODE != FILTER_NONE) {
                int64_t F = f >> 15;
                low += (band * F) >> 15;
                int64_t high = x - low - ((band * Q) >> 15);
                band += (F * high) >> 15;
                y = MODE == FILTER_BAND ? band : high;
            }
            o[i] = (float)((2 * y * (a >> 16)) >> 14) * (1.0f / 32768.0f);
            f += fs;
            a += as;
        }
        v->seed = seed;
        v->low = (int32_t)low;
        v->band = (int32_t)band;
        e->value = f;
        e->amp = a;
    });
}

static int32_t run_noise_voice(drumsynth_voice* v, float* out, int32_t n) {
    int32_t gen = v->generator ? 1 : 0;
    switch (v->filter_mode) {
    case FILTER_BAND: return gen ? run_noise<FILTER_BAND, 1>(v, out, n) : run_noise<FILTER_BAND, 0>(v, out, n);
    case FILTER_HIGH: return gen ? run_noise<FILTER_HIGH, 1>(v, out, n) : run_noise<FILTER_HIGH, 0>(v, out, n);
    default:          return gen ? run_noise<FILTER_NONE, 1>(v, out, n) : run_noise<FILTER_NONE, 0>(v, out, n);
    }
}

// Each pass turns s into (s - previous input) / 2, sharpening the hi-hat's noise.
static void difference_passes(drumsynth_voice* v, float* out, int32_t n) {
    for (int p = 0; p < std::clamp(v->passes, 0, 4); p++) {
        float prev = v->prev[p];
        for (int32_t i = 0; i < n; i++) {
            float s = out[i];
            out[i] = (s - prev) * 0.5f;
            prev = s;
        }
        v->prev[p] = prev;
    }
}

// One voice into out[0..n); returns the frames made before it ended (n while it sounds).
static int32_t render_voice(drumsynth_voice* v, float* out, int32_t n) {
    int32_t made = 0;
    if (v->tone_on) made = run_tone(v, out, n);
    else if (v->noise_on) made = run_noise_voice(v, out, n);
    difference_passes(v, out, made);
    // Past the last segment, also when it ended on the block's last frame.
    if (!(v->tone_on ? v->tone.segment <= 2 : v->noise_on && v->noise.segment <= 2)) {
        v->active = 0;
        v->id = -1;
    }
    return made;
}

static int32_t instrument_panning(const drumsynth_data* d, const drumsynth_voice& v) {
    switch (v.instrument) {
    case DRUMSYNTH_BASS:  return d->bass_panning;
    case DRUMSYNTH_HIHAT: return d->hihat_panning;
    default:              return d->snare_panning;
    }
}

static bool any_voice_active(const drumsynth_data* d) {
    for (int i = 0; i < polyphony(d); i++)
        if (d->voices[i].active) return true;
    return false;
}

// The voices go through the net's scratch buffer in pieces of at most one net block: at net
// rates below 44100 Hz a block needs more source frames than the scratch buffer holds.
static int64_t drumsynth_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    drumsynth_data* d = (drumsynth_data*)m->data;
    d->no_voice_sounding = any_voice_active(d) ? 0 : 1;
    float* outs[2] = {m->outputs[0], m->outputs[1]};
    int32_t n = m->render_frames, off = m->render_offset;
    if (d->resampler) {
        n = msynth_resampler_begin(d->resampler, n);
        for (int c = 0; c < 2; c++) outs[c] = msynth_get_resample_buf(mod, net, c);
        off = MSYNTH_RESAMPLER_HISTORY;
    }
    float* buf = d->no_voice_sounding ? nullptr : msynth_get_temp_buf(mod, net, 0);
    bool written = false;
    int32_t cap = std::max(net->max_block_frames, 1);
    for (int32_t done = 0; buf && outs[0] && outs[1] && done < n;) {
        int32_t piece = std::min(cap, n - done);
        bool wrote = false;
        for (int i = 0; i < polyphony(d); i++) {
            drumsynth_voice& v = d->voices[i];
            if (!v.active) continue;
            int32_t made = render_voice(&v, buf, piece);
            int32_t volume = d->volume * v.level / 2;  // 0x8000 = 1.0
            int32_t pan = (v.pan + d->panning - 128 + instrument_panning(d, v) - 128) * 256;
            msynth_mix_mono_to_outputs(!wrote, outs, 2, off + done, piece, buf, made, volume, pan);
            wrote = true;
        }
        if (!wrote && written)  // every voice ended in an earlier piece
            msynth_mix_mono_to_outputs(1, outs, 2, off + done, piece, nullptr, 0, 0, 0);
        written |= wrote;
        done += piece;
    }
    if (d->resampler)
        return msynth_resampler_end(d->resampler, written ? MSYNTH_RENDER_SIGNAL : 0, m->outputs, 2,
                                    m->render_offset);
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Handlers

int64_t msynth_drumsynth(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(drumsynth_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Drum synthesizer with variety of predefined sounds.\nDistribution of sounds:\n"
            " * C, C#, D, D# - bass drum;\n *  E, F, F# - hi-hat;\n * G, G#, A, A#, B - snare drum.\n"
            "Sounds better at a sample rate of 44100Hz.\nLocal controllers:\n * Panning",
            "Синтезатор ударных инструментов. Имеет встроенный набор звуков, сгруппированных по "
            "нотам:\n * C, C#, D, D# - бочка (bass);\n * E, F, F# - хай-хэт (hi-hat);\n"
            " * G, G#, A, A#, B - малый барабан (snare).\nЗвучит лучше на частоте дискретизации "
            "44100Гц.\nЛокальные контроллеры:\n * Панорама");
    case MSYNTH_CMD_INIT:          return drumsynth_init(mod, net);
    case MSYNTH_CMD_CLEAN:         return drumsynth_clean(mod, net);
    case MSYNTH_CMD_RENDER:        return drumsynth_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:       return drumsynth_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_VELOCITY:  return drumsynth_set_velocity(mod, evt, net);
    case MSYNTH_CMD_SET_LOCAL_CTL: return drumsynth_set_local_ctl(mod, evt, net);
    case MSYNTH_CMD_CLOSE:         return drumsynth_close(mod, net);
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// Until windows draw text the panel only sizes its data and keeps pointer events to itself;
// the help text (module text 124) is drawn with the window manager's text calls.
int drumsynth_gui_handler(wm_event* evt, window_manager*) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(drumsynth_gui_data);
    return module_panel_pointer_event(evt) ? 1 : 0;
}
