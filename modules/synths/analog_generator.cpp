// modules/synths/analog_generator.cpp: the Analog generator. One render, per playing voice, in turn:
//   volume (key scaling, high-note fade) -> oscillators 0 and 1 in 64-frame sub-blocks (pitch
//   slides step at each) -> noise mix -> state-variable filter in 64-frame sub-blocks (cutoff
//   and resonance smoothing, filter envelope) -> amplitude envelope -> declick -> gains
//   ramped per channel into the outputs (the first voice writes, later ones add).
// All of it at 44100 Hz; at another net rate through the module's resampler.
// Type answers: msynth/msynth_types.cpp (slot 1).
//
// Index: [SECTION] Commands (init, notes, slides, phases, local controllers)
//        [SECTION] Oscillators (averaged HQ forms, point forms, splines, noise colours)
//        [SECTION] Oscillator runs, noise mix and envelope speeds
//        [SECTION] Filter (targets, stages, filter envelope)
//        [SECTION] Amplitude envelope, declick and mix
//        [SECTION] Render
//        [SECTION] Handler
#include "modules/synths/analog_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/brenix_main.h"
#include "base/ktime.h"
#include "base/small_math.h"
#include "engine/brenix_engine.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/synths/synth_panel.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_resampler.h"
#include "msynth/msynth_types.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr uint32_t TYPE_SLOT = 1;
// π/16, so sinf(PI_16 * x) covers one full cycle as x goes from 0 to 32; the HQ sine forms feed it
// the low five bits of phase_i plus the fraction, and the half-sine form feeds it only four bits.
constexpr float    PI_16 = 3.14159265358979f / 16.0f;
// Scales 16-bit integer levels (±32768) to about ±1.0f; every oscillator and the mix use it.
constexpr float    S15 = 1.0f / 32768.0f;

// What a render derives once from the controllers and options.
struct analog_params {
    // Each option byte is read once per render, so all voices and stages of that render see the
    // same options even while the menu changes them.
    bool    opt[ANALOG_OPTS];
    bool    hq;
    // The output count, clamped to 0..2; 1 for the mono modes, 2 for stereo.
    int32_t channels;
};

static analog_generator_data* data_of(uint32_t mod, msynth_net* net) {
    return (analog_generator_data*)net->mods[mod].data;
}

// Voices beyond this count are neither rendered nor found by the pitch, velocity and
// local-controller lookups. Note-off and all-notes-off still reach every voice, so lowering the
// polyphony does not leave notes hanging.
static int polyphony(const analog_generator_data* d) {
    return std::min(d->ctl[ANALOG_POLYPHONY], ANALOG_VOICES);
}

// The panel's option menu stores the bytes while a render reads them.
static bool option(const analog_generator_data* d, int n) {
    // Before setup finishes the options chunk does not exist, and every option reads as off.
    return d->options && module_panel_read(d->options[n]) != 0;
}

static int32_t clamp32(int64_t x) {
    return (int32_t)std::clamp<int64_t>(x, INT32_MIN, INT32_MAX);
}

// A voice's local waveform (0 or above) wins over the controller; -1, set at note-on, means the
// controller's value.
static int32_t voice_waveform(const analog_generator_data* d, const analog_voice* v) {
    return std::clamp(v->l_waveform >= 0 ? v->l_waveform : d->ctl[ANALOG_WAVEFORM], 0, ANALOG_WAVES - 1);
}

// Splits the per-frame phase step for this pitch at ANALOG_RATE into an integer part and a 16-bit
// fraction. The oscillators mask phase_f with 0xFFFF and carry into phase_i. octave_down comes
// from the "frequency half" option.
static void set_osc_step(analog_osc* o, int32_t pitch, bool octave_down) {
    synth_step s = synth_step_of_pitch(pitch, ANALOG_RATE, octave_down);
    o->step_i = s.i;
    o->step_f = s.f;
}

// [SECTION] Commands

static int64_t analog_init(uint32_t mod, msynth_net* net) {
    analog_generator_data* d = data_of(mod, net);
    // The controller rows in ANALOG_CTLS order; the trailing comments name each one, and the group
    // numbers in the last column place them on the panel.
    const module_ctl_row rows[ANALOG_CTLS] = {
        {43, "", 0, 256, 80, MSYNTH_CTL_SCALED, 256, 0},                            // Volume
        {47, msynth_get_text(4), 0, 15, 0, MSYNTH_CTL_DIRECT, 15, 0},               // Waveform
        {48, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},                           // Panning
        {50, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 1},                             // Attack
        {51, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 1},                             // Release
        {54, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1},                 // Sustain
        {62, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 1},                 // Exponential envelope
        {57, "", 0, 1024, 512, MSYNTH_CTL_SCALED, 512, 0},                          // Duty cycle
        {65, "", 0, 2000, 1000, MSYNTH_CTL_SCALED, 1000, 0},                        // Freq2
        {66, msynth_get_text(5), 0, 8, 0, MSYNTH_CTL_DIRECT, 0, 2},                 // Filter
        {67, msynth_get_text(35), 0, 14000, 14000, MSYNTH_CTL_SCALED, 14000, 2},    // F.freq, Hz
        {68, "", 0, 1530, 0, MSYNTH_CTL_SCALED, 1530, 2},                           // F.resonance
        {69, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 2},                 // F.exponential freq
        {70, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},                             // F.attack
        {71, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},                             // F.release
        {72, msynth_get_text(6), 0, 2, 0, MSYNTH_CTL_DIRECT, 2, 2},                 // F.envelope
        {52, msynth_get_text(32), 1, ANALOG_VOICES, 16, MSYNTH_CTL_DIRECT, 32, 3},  // Polyphony
        {53, "HQ;HQmono;LQ;LQmono", 0, 3, 1, MSYNTH_CTL_DIRECT, 3, 3},              // Mode
        {73, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 3},                             // Noise
    };
    module_register_ctls(mod, rows, ANALOG_CTLS, d->ctl, net);
    // Panning is stored 0..256 with 128 as centre, so it shows shifted by -128 and the centre
    // reads 0.
    msynth_set_ctl_show_offset(mod, ANALOG_PANNING, -128, net);
    d->net = net;
    // id -1 keeps a voice from matching any note id. no_last_sample keeps the first note of a
    // voice from crossfading from a stale sample.
    for (analog_voice& v : d->voices) {
        v = analog_voice{};
        v.id = -1;
        v.no_last_sample = 1;
        uint32_t seed = ktime_get_ms() + pseudo_random() + 3 * mod;
        // Time, pseudo_random and the module number seed each oscillator's noise generator;
        // oscillator 1 adds 7, so the two never start on the same sequence.
        v.osc[0].rnd = seed;
        v.osc[1].rnd = ktime_get_ms() + pseudo_random() + 3 * mod + 7;
    }
    // With all_silent set, the next note-on takes voice 0 without searching.
    d->all_silent = 1;
    d->noise = msynth_get_noise_table();
    d->next_voice = 0;
    d->drawn = synth_drawn_wave_init;
    d->freq_table = msynth_freq_table;
    d->half_sine = msynth_half_sine;
    msynth_get_temp_buf(mod, net, 0);
    d->noise_seed = ktime_get_ms() + pseudo_random() + 11;
    d->phase_seed = ktime_get_ms() + pseudo_random() + 22;
    // Without a resampler the render writes straight into the module's outputs at net rate; with
    // one it renders at ANALOG_RATE into the resample buffers.
    d->resampler = net->sample_rate == ANALOG_RATE ? nullptr
                                                   : msynth_resampler_new(mod, net, ANALOG_RATE, net->sample_rate);
    wm_window* win = module_panel_new(mod, "Generator GUI", analog_generator_gui_handler, &d->wm, net);
    net->mods[mod].gui_window = win;
    // The panel's data gets the module's data, number and net, so its draw, stroke and menu
    // handlers can reach the synth.
    if (win && win->data) {
        analog_generator_gui* g = (analog_generator_gui*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
        g->net = net;
    }
    return 1;
}

static int64_t analog_setup_finished(uint32_t mod, msynth_net* net) {
    analog_generator_data* d = data_of(mod, net);
    // The drawn waveform and the option bytes come from chunks, which only exist once the setup is
    // finished. option() sees a null options pointer until this runs.
    synth_drawn_wave_load(mod, &d->drawn, net);
    d->options = (uint8_t*)msynth_get_or_new_chunk(mod, 1, ANALOG_OPTS, nullptr, 1, net);
    return 1;
}

// Cuts every voice at once, with no release, and clears the resampler's history so no old samples
// leak into the next render.
static int64_t analog_clean(uint32_t mod, msynth_net* net) {
    analog_generator_data* d = data_of(mod, net);
    for (analog_voice& v : d->voices) {
        v.playing = 0;
        v.id = -1;
        v.no_last_sample = 1;
    }
    d->all_silent = 1;
    if (d->resampler) msynth_resampler_reset(d->resampler);
    return 1;
}

static void start_voice(analog_generator_data* d, analog_voice* v, const msynth_event* evt) {
    // Both oscillators start on the note's pitch; the second is retuned per run in
    // voice_oscillators when Freq2 is not 1000.
    bool half = option(d, ANALOG_OPT_FREQ_HALF);
    int32_t pitch = evt->note.pitch;
    for (analog_osc& o : v->osc) {
        o.pitch = pitch;
        set_osc_step(&o, pitch, half);
    }
    // A free voice has nothing to crossfade from. first_block makes voice_mix start at the target
    // gains instead of ramping from old ones.
    if (!v->playing) {
        v->no_last_sample = 1;
        v->declick = 0;
        v->first_block = 1;
    } else if (v->no_last_sample || (option(d, ANALOG_OPT_TRUE_ZERO) && d->ctl[ANALOG_ATTACK] == 0)) {
        // Retriggering a sounding voice, either with no stored sample or under "True zero" with
        // attack 0 (a hard restart wanted): no declick.
        v->no_last_sample = 1;
        v->declick = 0;
    } else {
        // Otherwise the old voice's last output is added back and faded out. voice_declick lowers
        // declick by 1024 a frame, so the crossfade lasts 32768 / 1024 = 32 frames.
        v->declick = 32768;
        v->declick_sample = v->last_sample;
    }
    for (analog_osc& o : v->osc) {
        // Random phase wins over retain phase; with neither set, both oscillators restart at phase
        // 0. With retain set the phases run on from the previous note.
        if (option(d, ANALOG_OPT_RANDOM_PHASE)) {
            o.phase_f = pseudo_random_with_seed(&d->phase_seed) & 0xFFFF;
            o.phase_i = pseudo_random_with_seed(&d->phase_seed);
        } else if (!option(d, ANALOG_OPT_RETAIN_PHASE)) {
            o.phase_i = o.phase_f = 0;
        }
        // target equal to pitch and delta 0 means no slide. nf holds the coloured-noise filter
        // memory, cleared so a new note does not carry the last note's noise state.
        o.target = pitch;
        o.delta = 0;
        memset(o.nf, 0, sizeof(o.nf));
    }
    // Both envelopes restart from 0 in stage 1 (attack). smooth_reset makes voice_filter jump its
    // smoothed cutoff and resonance to the new targets instead of gliding from the last note's
    // values.
    v->env = 0;
    v->stage = 1;
    v->osc_counter = 0;
    v->fenv = 0;
    v->fstage = 1;
    v->fpos = 0;
    memset(v->fstate, 0, sizeof(v->fstate));
    v->smooth_reset = 1;
    v->playing = 1;
    // The local controllers return to neutral: 256 volume and 128 panning leave the controller
    // values as they are, -1 means "use the controller", and 14000 and 1530 scale the filter
    // controllers by exactly 1.
    v->l_volume = 256;
    v->l_waveform = -1;
    v->l_panning = 128;
    v->l_duty = -1;
    v->l_filter = -1;
    v->l_ffreq = 14000;
    v->l_fres = 1530;
    v->velocity = evt->note.velocity;
    v->id = evt->id;
}

static int64_t analog_note_on(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    analog_generator_data* d = data_of(mod, net);
    int i = 0;
    // When nothing sounds, voice 0 is reused and no voice can still hold this note id.
    if (d->all_silent) {
        d->next_voice = 0;
    } else {
        // A voice still holding this note id goes into release (with Sustain on) and loses its id.
        // Later events for the id then reach only the new voice.
        if (analog_voice* old = synth_find_voice(d->voices, ANALOG_VOICES, evt->id)) {
            if (d->ctl[ANALOG_SUSTAIN]) old->stage = 0;
            // Nets with base_version above 0x01070302 also release a held filter envelope here, as
            // note-off does.
            if (net->base_version > 0x01070302 && d->ctl[ANALOG_FENV] == 2) old->fstage = 0;
            old->id = -1;
        }
        // At least one voice is offered, so a polyphony of 0 still has somewhere to start the
        // note.
        i = synth_choose_voice(d->voices, std::max(polyphony(d), 1), &d->next_voice);
    }
    start_voice(d, &d->voices[i], evt);
    d->all_silent = 0;
    return 1;
}

// A pitch slide toward the event's pitch: a twelfth of the distance per sub-block, or all
// of it with "Smooth frequency change" off; never a step of 0.
static void analog_slide(const analog_generator_data* d, analog_voice* v, int32_t pitch) {
    analog_osc& o = v->osc[0];
    // Example: a target 1200 above the current pitch gives a delta of 100, applied once per
    // 64-frame sub-block by slide_step. A distance of 5 gives 5 / 12 = 0, raised to 1, so the
    // slide takes 5 sub-blocks. slide_step stops exactly on the target.
    int64_t delta = (int64_t)pitch - o.pitch;
    if (!option(d, ANALOG_OPT_NO_SMOOTH)) delta /= 12;
    if (delta == 0) delta = pitch > o.pitch ? 1 : -1;
    o.target = pitch;
    o.delta = clamp32(delta);
    // Both oscillators get the same target and delta, though only oscillator 0's is stepped;
    // slide_step copies the pitch to oscillator 1.
    v->osc[1].target = pitch;
    v->osc[1].delta = o.delta;
}

static void set_phase(const analog_generator_data* d, analog_voice* v, int32_t val) {
    uint32_t u = (uint32_t)val, i, f;
    // val spans one period over 0..32767 for every phased waveform. Triangle, saw and half-sine
    // repeat every 16 phase_i units, so val >> 11 gives 16 units. Square, drawn and the sines
    // repeat every 32, so val >> 10 gives 32. Example: val 16384 puts a triangle at phase_i 8 and
    // a sine at 16, half a period for both.
    switch (voice_waveform(d, v)) {
    case ANALOG_WAVE_TRIANGLE:
    case ANALOG_WAVE_SAW:
    case ANALOG_WAVE_ASIN:         i = (uint32_t)(val >> 11); f = (u << 5) & 0xFFFF; break;
    case ANALOG_WAVE_SQUARE:
    case ANALOG_WAVE_DRAWN:
    case ANALOG_WAVE_SIN:
    case ANALOG_WAVE_HSIN:
    case ANALOG_WAVE_DRAWN_SPLINE: i = (uint32_t)(val >> 10); f = (u << 6) & 0xFFFF; break;
    // The noise forms use phase_i directly as a position in the noise table.
    default:                       i = u; f = 0; break;  // the noise waveforms
    }
    for (analog_osc& o : v->osc) {
        o.phase_i = i;
        o.phase_f = f;
    }
}

// Only a voice within the polyphony holding the note id is changed; otherwise 0 is returned.
static int64_t analog_set_local_ctl(analog_generator_data* d, const msynth_event* evt) {
    analog_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id);
    if (!v) return 0;
    int32_t val = evt->ctl.val;
    switch (evt->ctl.num) {
    // Values come in a 15-bit range (0..32768) and are scaled to each field's own range. Volume
    // and panning become 0..256, duty 0..1024, cutoff 0..14000 and resonance 0..1530. Example: val
    // 16384 sets l_ffreq to 7000, half the controller's cutoff. Waveform and filter type are
    // indices, only capped.
    case ANALOG_VOLUME:   v->l_volume = val >> 7; return 1;
    case ANALOG_WAVEFORM: v->l_waveform = std::min(val, ANALOG_WAVES - 1); return 1;
    case ANALOG_PANNING:  v->l_panning = val >> 7; return 1;
    case ANALOG_DUTY:     v->l_duty = val >> 5; return 1;
    case ANALOG_FILTER:   v->l_filter = std::min(val, 8); return 1;
    case ANALOG_FFREQ:    v->l_ffreq = val * 14000 >> 15; return 1;
    case ANALOG_FRES:     v->l_fres = val * 1530 >> 15; return 1;
    default:              return 0;
    }
}

// Commands that name a voice by its note id; nothing sounds while all_silent is set.
static int64_t analog_voice_event(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    analog_generator_data* d = data_of(mod, net);
    if (d->all_silent) return 0;
    switch (evt->command) {
    case MSYNTH_CMD_SET_PITCH:
        if (analog_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) {
            analog_slide(d, v, evt->note.pitch);
            v->velocity = evt->note.velocity;
        }
        return 1;
    case MSYNTH_CMD_SET_VELOCITY:
        if (analog_voice* v = synth_find_voice(d->voices, polyphony(d), evt->id)) v->velocity = evt->note.velocity;
        return 1;
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
        // Phase commands are ignored while the phase is retained or randomised, so the two options
        // keep their meaning.
        if (option(d, ANALOG_OPT_RETAIN_PHASE) || option(d, ANALOG_OPT_RANDOM_PHASE)) return 1;
        // Every voice holding the id is set, whatever the polyphony.
        for (analog_voice& v : d->voices)
            if (v.id == evt->id) set_phase(d, &v, evt->i.val);
        return 1;
    case MSYNTH_CMD_NOTE_OFF:
        // Searches all voices, so a note started before the polyphony was lowered still releases.
        // Without Sustain the amplitude envelope releases by itself once the attack reaches the
        // top.
        if (analog_voice* v = synth_find_voice(d->voices, ANALOG_VOICES, evt->id)) {
            if (d->ctl[ANALOG_SUSTAIN]) v->stage = 0;
            // The filter envelope only waits for the note-off in mode 2 ("held"); in the other
            // modes it released when it reached the top.
            if (d->ctl[ANALOG_FENV] == 2) v->fstage = 0;
        }
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
        return analog_set_local_ctl(d, evt);
    default:
        return 0;
    }
}

static int64_t analog_all_notes_off(uint32_t mod, msynth_net* net) {
    // Every voice enters release on both envelopes and loses its id. Voices keep sounding until
    // their releases end in voice_envelope.
    for (analog_voice& v : data_of(mod, net)->voices) {
        v.stage = 0;
        v.fstage = 0;
        v.id = -1;
    }
    return 1;
}

// [SECTION] Oscillators

// Exact averages of the piecewise linear waveforms over the span a frame covers: G is twice
// the integral over one period T (a power of two) from 0; the average over [u, u + L) takes
// the whole periods in L and the rest as two lookups of G.
struct avg_triangle {  // u = P x 8192 + p / 8, period 2^17
    static constexpr int      SHIFT = 17;
    static constexpr uint32_t scale(uint32_t P, uint32_t p) { return P * 8192u + (p >> 3); }
    int64_t G(int64_t x) const {
        // For x up to 65536 this is twice the integral of the falling half (32767 - t). G(65536) =
        // 65536 x (65534 - 65536) = -131072, so the rising half starts there. Over a whole period,
        // G(2^17) comes back to 0.
        if (x <= 65536) return 2 * 32767 * x - x * x;
        int64_t y = x - 65536;
        return -131072 + y * y - 2 * 32767 * y;
    }
    float point(uint32_t u) const {
        int32_t w = (int32_t)(u & 0xFFFF);
        return (float)((u & 0x10000) ? w - 0x7FFF : 0x7FFF - w);
    }
};
struct avg_saw {  // u = P x 4096 + p / 16, period 2^16
    static constexpr int      SHIFT = 16;
    static constexpr uint32_t scale(uint32_t P, uint32_t p) { return P * 4096u + (p >> 4); }
    // The falling ramp alone. period2 = G(65536) = -131072, the small negative sum one period
    // leaves.
    int64_t G(int64_t x) const { return 2 * 32767 * x - x * x; }
    float   point(uint32_t u) const { return (float)(0x7FFF - (int32_t)(u & 0xFFFF)); }
};
struct avg_square {  // u = P x 2048 + p / 32, period 2^16, high below the duty edge
    static constexpr int      SHIFT = 16;
    static constexpr uint32_t scale(uint32_t P, uint32_t p) { return P * 2048u + (p >> 5); }
    int64_t edge;  // duty x 64
    // Rises at 65534 a unit up to the edge, then falls at the same rate. Example: duty 256 gives
    // edge 16384 and a mean of -0.5; osc_run's dc of (512 - 256) / 512 = +0.5 cancels it.
    int64_t G(int64_t x) const { return 2 * 32767 * (x < edge ? x : 2 * edge - x); }
    float   point(uint32_t u) const { return ((u >> 6) & 1023) < (uint32_t)edge / 64 ? 32767.0f : -32767.0f; }
};
struct avg_drawn {  // u = P x 2048 + p / 32, period 2^16, 2048 units an entry
    static constexpr int      SHIFT = 16;
    static constexpr uint32_t scale(uint32_t P, uint32_t p) { return P * 2048u + (p >> 5); }
    int32_t val[SYNTH_DRAWN_LEN];
    int64_t prefix[SYNTH_DRAWN_LEN + 1];  // twice the integral up to each entry
    int64_t G(int64_t x) const {
        // 2^16 / 2048 gives 32 entries a period, as point's & 31 shows. The min keeps x equal to
        // the full period (where period2 is taken) inside the table.
        int64_t e = std::min<int64_t>(x >> 11, SYNTH_DRAWN_LEN - 1);
        return prefix[e] + 2 * (int64_t)val[e] * (x - e * 2048);
    }
    float point(uint32_t u) const { return (float)val[(u >> 11) & 31]; }
};

template <class A>
static inline float average(const A& a, uint32_t u0, uint32_t u1, int64_t period2) {
    uint32_t L = u1 - u0;
    // A span of 0 or 1 unit (a near-zero step) takes the point value instead of dividing by a tiny
    // L.
    if (L <= 1) return a.point(u1);
    constexpr uint32_t T = 1u << A::SHIFT;
    // u and L are unsigned, so u1 - u0 stays right across the 32-bit wrap of u; the period, a
    // power of two, divides 2^32, so the wrap is seamless.
    int64_t start = u0 & (T - 1), rest = L & (T - 1), end = start + rest;
    // When the partial span crosses a period boundary, one whole period is added and the rest
    // looks up G past the boundary.
    int64_t g_end = end >= (int64_t)T ? period2 + a.G(end - T) : a.G(end);
    int64_t sum2 = (int64_t)(L >> A::SHIFT) * period2 + g_end - a.G(start);
    return (float)sum2 * 0.5f / (float)L;
}

// The phase advanced by n steps, with the fraction carried.
static inline void advance(uint32_t* P, uint32_t* p, uint32_t si, uint32_t sf, uint32_t n) {
    // 64-bit, so sf x n cannot overflow for long runs; the carry goes into the integer phase.
    uint64_t f = (uint64_t)*p + (uint64_t)sf * n;
    *P += si * n + (uint32_t)(f >> 16);
    *p = (uint32_t)(f & 0xFFFF);
}

// HQ triangle, saw, square and drawn: the phase advances first and the frame is the
// average over the span it covered.
template <class A, bool ADD>
static void osc_average(const A& a, analog_osc* o, float* out, int32_t n, float dc) {
    uint32_t P = o->phase_i, p = o->phase_f;
    const uint32_t si = o->step_i, sf = o->step_f;
    // period2, twice the integral of one whole period, is computed once per run. It covers any
    // number of whole periods a large step skips within one frame.
    const int64_t period2 = a.G((int64_t)1 << A::SHIFT);
    uint32_t u0 = A::scale(P, p);
    for (int32_t i = 0; i < n; i++) {
        p += sf;
        P += si + (p >> 16);
        p &= 0xFFFF;
        uint32_t u1 = A::scale(P, p);
        float x = average(a, u0, u1, period2) * S15 + dc;
        if constexpr (ADD) out[i] += x;
        else out[i] = x;
        u0 = u1;
    }
    o->phase_i = P;
    o->phase_f = p;
}

// Catmull-Rom through y[k-1..k+2] at t / 8192, in integers; 64-bit, since t x (b + ...)
// passes 2^31 for steep curves.
static inline float spline(int64_t y0, int64_t y1, int64_t y2, int64_t y3, int64_t t) {
    int64_t a = (3 * (y1 - y2) + y3 - y0) >> 1;
    int64_t b = y0 + 2 * y2 - ((5 * y1 + y3) >> 1);
    int64_t c = (y2 - y0) >> 1;
    return (float)(y1 + ((t * (c + ((t * (b + ((t * a) >> 13))) >> 13))) >> 13)) * S15;
}

// The waveforms read at the phase before it advances.
template <int W, bool HQ, bool ADD>
static void osc_point(const analog_generator_data* d, analog_osc* o, int32_t duty, float* out, int32_t n) {
    uint32_t P = o->phase_i, p = o->phase_f;
    const uint32_t si = o->step_i, sf = o->step_f;
    const uint8_t* hs = d->half_sine;
    // Only square uses dc. It shifts the pulse so its mean stays 0 whatever the duty, as in
    // avg_square.
    const float dc = (float)(512 - duty) / 512.0f;
    for (int32_t i = 0; i < n; i++) {
        float x;
        if constexpr (W == ANALOG_WAVE_TRIANGLE) {
            x = avg_triangle{}.point(P * 8192u + (p >> 3)) * S15;
        } else if constexpr (W == ANALOG_WAVE_SAW) {
            x = avg_saw{}.point(P * 4096u + (p >> 4)) * S15;
        } else if constexpr (W == ANALOG_WAVE_SQUARE) {
            x = ((((P * 2048u + (p >> 5)) >> 6) & 1023) < (uint32_t)duty ? 1.0f : -1.0f) + dc;
        } else if constexpr (W == ANALOG_WAVE_NOISE) {
            // The noise table has 32768 signed 8-bit entries, so phase_i walks it and wraps at
            // 32768.
            x = (float)d->noise[P & 32767] * (1.0f / 128.0f);
        } else if constexpr (W == ANALOG_WAVE_DRAWN) {
            x = (float)synth_drawn_at(d->drawn, P) * (1.0f / 128.0f);
        } else if constexpr (W == ANALOG_WAVE_SIN || W == ANALOG_WAVE_HSIN) {
            if constexpr (HQ) x = sinf(PI_16 * ((float)(P & 31) + (float)p * (1.0f / 65536.0f)));
            else x = (float)hs[(P & 15) * 16 + (p >> 12)] * ((P & 16) ? -1.0f / 256.0f : 1.0f / 256.0f);
            // The half-rectified sine zeroes the negative half and subtracts a fixed offset.
            if constexpr (W == ANALOG_WAVE_HSIN) x = ((P & 16) ? 0.0f : x) - 0.328125f;
        } else if constexpr (W == ANALOG_WAVE_ASIN) {
            // The absolute sine uses only P & 15, so every 16 units gives one positive hump: its
            // period is 16, as set_phase and filter_targets expect.
            if constexpr (HQ) x = sinf(PI_16 * ((float)(P & 15) + (float)p * (1.0f / 65536.0f)));
            else x = (float)hs[(P & 15) * 16 + (p >> 12)] * (1.0f / 256.0f);
            x -= 0.6328125f;
        } else if constexpr (W == ANALOG_WAVE_DRAWN_SPLINE) {
            const drawn_wave& w = d->drawn;
            // Entries are scaled by 256 to the spline's 16-bit range; p >> 3 gives t in 0..8191 of
            // the 13-bit fraction the spline uses.
            x = spline(synth_drawn_at(w, P - 1) * 256, synth_drawn_at(w, P) * 256, synth_drawn_at(w, P + 1) * 256,
                       synth_drawn_at(w, P + 2) * 256, p >> 3);
        } else {
            // The noise spline interpolates between neighbouring noise-table entries, wrapping at
            // 32768.
            const int8_t* w = d->noise;
            x = spline(w[(P - 1) & 32767] * 256, w[P & 32767] * 256, w[(P + 1) & 32767] * 256,
                       w[(P + 2) & 32767] * 256, p >> 3);
        }
        if constexpr (ADD) out[i] += x;
        else out[i] = x;
        p += sf;
        P += si + (p >> 16);
        p &= 0xFFFF;
    }
    o->phase_i = P;
    o->phase_f = p;
}

static inline float white(uint32_t* r) {
    *r = *r * 1103515245u + 12345u;
    return (float)(int16_t)(*r >> 16);
}

// The noise generators: their own random state, no phase.
template <int W, bool ADD>
static void osc_noise(analog_osc* o, float* out, int32_t n) {
    // The noise forms ignore the phase and step: each oscillator has its own generator state, and
    // set_phase cannot move them.
    uint32_t r = o->rnd;
    float* m = o->nf;
    for (int32_t i = 0; i < n; i++) {
        float w = white(&r), x;
        if constexpr (W == ANALOG_WAVE_WHITE) {
            x = w * S15;
        } else if constexpr (W == ANALOG_WAVE_PINK || W == ANALOG_WAVE_BLUE) {
            w *= S15;
            // Three one-pole filters summed with a direct share form pink noise. m[3] keeps the
            // last sum, so blue is its first difference.
            m[0] = 0.99765f * m[0] + 0.099046f * w;
            m[1] = 0.963f * m[1] + 0.2965164f * w;
            m[2] = 0.57f * m[2] + 1.0526913f * w;
            float k = m[0] + m[1] + m[2] + 0.1848f * w;
            if constexpr (W == ANALOG_WAVE_PINK) x = 0.25f * k;
            else x = (k - m[3]) * 0.5f;
            m[3] = k;
        } else if constexpr (W == ANALOG_WAVE_RED) {
            // Red noise is white noise through one slow one-pole low pass, kept in m[0].
            m[0] = 0.9954512f * m[0] + (w * 8.0f) * 1.3881983e-7f;
            x = m[0];
        } else {  // violet
            w *= S15;
            // Violet noise is the first difference of white noise, with the last sample in m[1].
            // That slot is apart from red's m[0], so grey can run both on one state.
            x = (w - m[1]) * 0.5f;
            m[1] = w;
        }
        if constexpr (ADD) out[i] += x;
        else out[i] = x;
    }
    o->rnd = r;
}

template <bool ADD>
static void osc_run(const analog_generator_data* d, const analog_voice* v, analog_osc* o, bool hq,
                    float* out, int32_t n) {
    // The local duty (0 or above) wins over the controller, clamped to 0..1024 with 512 as the
    // middle.
    int32_t duty = std::clamp(v->l_duty >= 0 ? v->l_duty : d->ctl[ANALOG_DUTY], 0, 1024);
    float dc = (float)(512 - duty) / 512.0f;
    switch (voice_waveform(d, v)) {
    case ANALOG_WAVE_TRIANGLE:
        if (hq) osc_average<avg_triangle, ADD>(avg_triangle{}, o, out, n, 0.0f);
        else osc_point<ANALOG_WAVE_TRIANGLE, false, ADD>(d, o, duty, out, n);
        break;
    case ANALOG_WAVE_SAW:
        if (hq) osc_average<avg_saw, ADD>(avg_saw{}, o, out, n, 0.0f);
        else osc_point<ANALOG_WAVE_SAW, false, ADD>(d, o, duty, out, n);
        break;
    case ANALOG_WAVE_SQUARE:
        // avg_square's edge is duty x 64 on its 2^16 period: duty 512 gives 32768, half the
        // period.
        if (hq) osc_average<avg_square, ADD>(avg_square{(int64_t)duty * 64}, o, out, n, dc);
        else osc_point<ANALOG_WAVE_SQUARE, false, ADD>(d, o, duty, out, n);
        break;
    case ANALOG_WAVE_DRAWN:
        if (hq) {
            // The HQ drawn table is rebuilt on each run from the current drawn wave, so panel
            // strokes take effect in the next sub-block. Each entry adds 2048 units of its value
            // to the prefix.
            avg_drawn a;
            a.prefix[0] = 0;
            for (int e = 0; e < SYNTH_DRAWN_LEN; e++) {
                a.val[e] = synth_drawn_at(d->drawn, (uint32_t)e) * 256;
                a.prefix[e + 1] = a.prefix[e] + 2 * (int64_t)a.val[e] * 2048;
            }
            osc_average<avg_drawn, ADD>(a, o, out, n, 0.0f);
        } else {
            osc_point<ANALOG_WAVE_DRAWN, false, ADD>(d, o, duty, out, n);
        }
        break;
    // The noise table and the spline forms have no HQ variant; they render the same in both modes.
    case ANALOG_WAVE_NOISE:        osc_point<ANALOG_WAVE_NOISE, false, ADD>(d, o, duty, out, n); break;
    case ANALOG_WAVE_SIN:
        if (hq) osc_point<ANALOG_WAVE_SIN, true, ADD>(d, o, duty, out, n);
        else osc_point<ANALOG_WAVE_SIN, false, ADD>(d, o, duty, out, n);
        break;
    case ANALOG_WAVE_HSIN:
        if (hq) osc_point<ANALOG_WAVE_HSIN, true, ADD>(d, o, duty, out, n);
        else osc_point<ANALOG_WAVE_HSIN, false, ADD>(d, o, duty, out, n);
        break;
    case ANALOG_WAVE_ASIN:
        if (hq) osc_point<ANALOG_WAVE_ASIN, true, ADD>(d, o, duty, out, n);
        else osc_point<ANALOG_WAVE_ASIN, false, ADD>(d, o, duty, out, n);
        break;
    case ANALOG_WAVE_DRAWN_SPLINE: osc_point<ANALOG_WAVE_DRAWN_SPLINE, false, ADD>(d, o, duty, out, n); break;
    case ANALOG_WAVE_NOISE_SPLINE: osc_point<ANALOG_WAVE_NOISE_SPLINE, false, ADD>(d, o, duty, out, n); break;
    case ANALOG_WAVE_WHITE:        osc_noise<ANALOG_WAVE_WHITE, ADD>(o, out, n); break;
    case ANALOG_WAVE_PINK:         osc_noise<ANALOG_WAVE_PINK, ADD>(o, out, n); break;
    case ANALOG_WAVE_RED:          osc_noise<ANALOG_WAVE_RED, ADD>(o, out, n); break;
    case ANALOG_WAVE_BLUE:         osc_noise<ANALOG_WAVE_BLUE, ADD>(o, out, n); break;
    case ANALOG_WAVE_VIOLET:       osc_noise<ANALOG_WAVE_VIOLET, ADD>(o, out, n); break;
    default:  // grey: red noise, then violet noise from further draws on top
        // The violet pass adds on top and draws further values from the same generator after the
        // red pass.
        osc_noise<ANALOG_WAVE_RED, ADD>(o, out, n);
        osc_noise<ANALOG_WAVE_VIOLET, true>(o, out, n);
        break;
    }
}

// One oscillator over a run: written (or added), or with phase_only just its phase moved.
void analog_render_osc(const analog_generator_data* d, const analog_voice* v, analog_osc* o,
                       bool phase_only, bool add, bool hq, float* out, int32_t n) {
    // A muted voice and a silent second oscillator still move their phases, so they stay in step
    // when they become audible. Without add the run is zeroed so the buffer holds defined values.
    if (n <= 0) return;
    if (phase_only) {
        advance(&o->phase_i, &o->phase_f, o->step_i, o->step_f, (uint32_t)n);
        if (!add) std::fill(out, out + n, 0.0f);
    } else if (add) {
        osc_run<true>(d, v, o, hq, out, n);
    } else {
        osc_run<false>(d, v, o, hq, out, n);
    }
}

// [SECTION] Oscillator runs, noise mix and envelope speeds

// The pitch moves by its delta toward the target, never past it; both steps follow.
static void slide_step(const analog_generator_data* d, analog_voice* v) {
    analog_osc& o = v->osc[0];
    if (o.pitch == o.target) return;
    int64_t p = (int64_t)o.pitch + o.delta;
    if ((o.delta > 0 && p > o.target) || (o.delta < 0 && p < o.target)) p = o.target;
    o.pitch = clamp32(p);
    bool half = option(d, ANALOG_OPT_FREQ_HALF);
    set_osc_step(&o, o.pitch, half);
    // Oscillator 1 follows oscillator 0's pitch here. voice_oscillators overrides it again in the
    // same run when Freq2 is not 1000.
    v->osc[1].pitch = o.pitch;
    set_osc_step(&v->osc[1], o.pitch, half);
}

static void voice_oscillators(const analog_generator_data* d, const analog_params& k, analog_voice* v,
                              bool muted, float* buf, int32_t n) {
    int32_t freq2 = d->ctl[ANALOG_FREQ2];
    // Runs are cut at sub-block boundaries; osc_counter counts frames into the current sub-block.
    // The mask with ANALOG_SUB - 1 needs a power of two.
    for (int32_t i = 0; i < n;) {
        if (v->osc_counter == 0) slide_step(d, v);
        int32_t run = std::min(n - i, ANALOG_SUB - v->osc_counter);
        analog_render_osc(d, v, &v->osc[0], muted, false, k.hq, buf + i, run);
        analog_osc& o1 = v->osc[1];
        // Freq2 1000 leaves oscillator 1 silent, only moving its phase.
        if (freq2 == 1000) {
            analog_render_osc(d, v, &o1, true, true, k.hq, buf + i, run);
        } else {
            // Otherwise oscillator 1 sits 4 x Freq2 - 4000 below oscillator 0 in pitch units.
            // Freq2 0 gives +4000, 2000 gives -4000, and 1500 gives pitch - 2000.
            o1.pitch = clamp32((int64_t)v->osc[0].pitch - (int64_t)freq2 * 4 + 4000);
            set_osc_step(&o1, o1.pitch, k.opt[ANALOG_OPT_FREQ_HALF]);
            analog_render_osc(d, v, &o1, muted, true, k.hq, buf + i, run);
        }
        v->osc_counter = (v->osc_counter + run) & (ANALOG_SUB - 1);
        i += run;
    }
}

static void voice_noise(analog_generator_data* d, float* buf, int32_t n) {
    // noise_seed is shared by all voices, so each voice gets the next stretch of one sequence.
    // Amount 256 adds the full ±1 range; the noise is added before the filter, so the filter
    // shapes it.
    int32_t amount = d->ctl[ANALOG_NOISE];
    if (amount == 0) return;
    uint32_t s = d->noise_seed;
    for (int32_t i = 0; i < n; i++) {
        s = s * 196314165u + 907633515u;
        buf[i] += (float)(((int32_t)s >> 16) * amount / 256) * S15;
    }
    d->noise_seed = s;
}

// Per-frame envelope speed of a time x (0..256): 68 frames at 0, 2^20 at 256 for a full
// rise; with key scaling higher notes take shorter times.
static int32_t env_speed(int32_t x, int32_t pitch, bool key_scaling, int32_t* time) {
    x = std::clamp(x, 0, 256);
    // Pitch values below 20720 shorten the time. Example: pitch 10480 gives k = 40, and x = 128
    // becomes 128 - 384 x 40 / 512 = 98. A short time can reach 0 here, which "True zero" then
    // treats as instant.
    if (key_scaling && pitch < 20720) {
        int64_t k = std::clamp<int64_t>(((int64_t)20720 - pitch) >> 8, 0, 256);
        x = (int32_t)std::max<int64_t>(0, x - (512 - x) * k / 512);
    }
    *time = x;
    int32_t s = 256 - x;
    // Below x = 64 the steeper line (88 - x) x 8 takes over. Example: x = 60 gives 224 instead of
    // 196, so 224^2 + 32 = 50208 a frame; x = 64 gives 192^2 + 32 = 36896; x = 256 gives 32.
    if ((88 - x) * 8 > 192) s = (88 - x) * 8;
    return s * s + 32;
}

// [SECTION] Filter

// The filter's cutoff (Hz) and resonance targets of a voice.
static void filter_targets(const analog_generator_data* d, const analog_params& k, const analog_voice* v,
                           int64_t* cutoff, int64_t* res) {
    int64_t pitch = v->osc[0].pitch;
    // The local resonance (1530 neutral) scales the controller; the result is clamped to 0..1530
    // below.
    int64_t r = (int64_t)v->l_fres * d->ctl[ANALOG_FRES] / 1530, c;
    if (k.opt[ANALOG_OPT_FFREQ_NOTE]) {
        int32_t w = voice_waveform(d, v);
        bool octave_up = w == ANALOG_WAVE_TRIANGLE || w == ANALOG_WAVE_SAW || w == ANALOG_WAVE_ASIN;
        // With note follow the cutoff comes from the note's own pitch. The period-16 waveforms are
        // placed 3840 - 3072 = 768 steps higher; "frequency half" moves all of them 768 steps the
        // other way. The cutoff is capped at 14000 Hz.
        int64_t q = pitch / 4 + (octave_up ? 3072 : 3840) + (k.opt[ANALOG_OPT_FREQ_HALF] ? 768 : 0);
        c = std::min<int64_t>(msynth_freq_of_step(q), 14000);
    } else {
        c = (int64_t)v->l_ffreq * d->ctl[ANALOG_FFREQ] / 14000;
        // Key follow scales by (pitch / 120 + 16) / 256, clamped. Example: pitch 12000 keeps
        // 116/256 of the cutoff; pitch 28800 or more keeps all of it. The reverse form uses 30720
        // - pitch, so it works the other way.
        if (k.opt[ANALOG_OPT_FFREQ_KEY]) c = c * std::clamp<int64_t>(pitch / 120 + 16, 0, 256) / 256;
        if (k.opt[ANALOG_OPT_FFREQ_KEY_REV])
            c = c * std::clamp<int64_t>((30720 - pitch) / 120 + 16, 0, 256) / 256;
    }
    // Velocity 256 leaves both targets unchanged.
    if (k.opt[ANALOG_OPT_VEL_FFREQ]) c = c * v->velocity / 256;
    if (k.opt[ANALOG_OPT_VEL_FRES]) r = r * v->velocity / 256;
    // A velocity beyond 256 must not push the damping below 0, where the filter runs away.
    *cutoff = std::clamp<int64_t>(c, 0, 1 << 20);
    *res = std::clamp<int64_t>(r, 0, 1530);
}

// One filter stage over a run, in place: LQ one pass, HQ two passes per frame.
template <bool HQ, int MODE>
static void filter_stage(float* st, float F, float q, float* buf, int32_t n) {
    // b, l and y hold band, low and, in HQ, the last high or notch output between runs; they are
    // stored back at the end, so a voice's filter is continuous across runs.
    float b = st[0], l = st[1], y = st[2];
    // A cutoff of 0 would freeze the low or band output at its last value. Instead it fades by
    // 255/256 a frame, to about 0.37 of its start after 256 frames.
    if (F == 0.0f && (MODE == 0 || MODE == 2)) {
        // No cutoff: the held low or band output decays instead of stopping.
        float& held = MODE == 0 ? l : b;
        for (int32_t i = 0; i < n; i++) {
            buf[i] = held;
            held *= 0.99609375f;
        }
    } else {
        for (int32_t i = 0; i < n; i++) {
            float x = buf[i];
            if constexpr (!HQ) {
                l = l + F * b;
                float notch = x - q * b;
                float h = notch - l;
                b = b + F * h;
                // Mode 0 is low pass (halved in LQ), 1 high pass, 2 band pass, 3 notch.
                buf[i] = MODE == 0 ? 0.5f * l : MODE == 1 ? h : MODE == 2 ? b : notch;
            } else {
                float l1 = l + F * b, notch1 = x - q * b, h1 = notch1 - l1, b1 = b + F * h1;
                float l2 = l1 + F * b1, notch2 = x - q * b1, h2 = notch2 - l2, b2 = b1 + F * h2;
                // HQ steps the filter twice per frame. Low and band output the mean of the state
                // before and after the first step; high and notch average the previous frame's
                // second step with this frame's first.
                if constexpr (MODE == 0) buf[i] = (l + l1) * 0.5f;
                else if constexpr (MODE == 2) buf[i] = (b + b1) * 0.5f;
                else if constexpr (MODE == 1) {
                    buf[i] = (y + h1) * 0.5f;
                    y = h2;
                } else {
                    buf[i] = (y + notch1) * 0.5f;
                    y = notch2;
                }
                l = l2;
                b = b2;
            }
        }
    }
    st[0] = b;
    st[1] = l;
    st[2] = y;
}

template <bool HQ>
static void filter_stage_mode(int mode, float* st, float F, float q, float* buf, int32_t n) {
    switch (mode) {
    case 0:  filter_stage<HQ, 0>(st, F, q, buf, n); break;
    case 1:  filter_stage<HQ, 1>(st, F, q, buf, n); break;
    case 2:  filter_stage<HQ, 2>(st, F, q, buf, n); break;
    default: filter_stage<HQ, 3>(st, F, q, buf, n); break;
    }
}

// "True zero", for either envelope: an attack or release time of 0 takes effect at once;
// hold keeps the top after the attack (Sustain, or a filter envelope held to the note-off).
static void true_zero(int32_t* stage, int32_t* env, bool hold, int32_t ta, int32_t tr) {
    // An attack time of 0 puts the envelope at the top at once. Without hold it goes straight into
    // release.
    if (ta == 0 && *stage != 0) {
        *env = ANALOG_ENV_FULL;
        if (hold) return;
        *stage = 0;
    }
    // A release time of 0 in the release stage drops the envelope to 0. voice_envelope then frees
    // the voice on its first frame.
    if (tr == 0 && *stage == 0) *env = 0;
}

static void filter_env_step(const analog_generator_data* d, analog_voice* v, int32_t inc, int32_t dec) {
    // Called once per sub-block, so voice_filter passes the per-frame speeds times 64.
    if (v->fstage == 1 && v->fenv < ANALOG_ENV_FULL) {
        v->fenv += inc;
        // Reaching the top ends the attack, also when a step lands on it exactly.
        if (v->fenv >= ANALOG_ENV_FULL) {
            v->fenv = ANALOG_ENV_FULL;
            // Only mode 2 stays at the top until a note-off moves fstage to 0.
            if (d->ctl[ANALOG_FENV] != 2) v->fstage = 0;
        }
    } else if (v->fstage != 1 && !(v->fenv == 0 && v->fstage == 0)) {
        v->fenv -= dec;
        if (v->fenv < 0) {
            v->fenv = 0;
            v->fstage = 0;
        }
    }
}

static void voice_filter(const analog_generator_data* d, const analog_params& k, analog_voice* v,
                         float* buf, int32_t n) {
    // Filter type 0 is off. Types 1..4 use one stage in modes 0..3, and types 5..8 two stages in
    // the same modes. Example: type 6 gives two high-pass stages.
    int32_t T = std::clamp(v->l_filter >= 0 ? v->l_filter : d->ctl[ANALOG_FILTER], 0, 8);
    if (T == 0) return;
    int mode = T <= 4 ? T - 1 : T - 5, stages = T <= 4 ? 1 : 2;
    int64_t c, r;
    filter_targets(d, k, v, &c, &r);
    // A new note jumps the smoothed values to the targets. Both are kept in 1/256 units.
    if (v->smooth_reset) {
        v->cutoff_s = (int32_t)(c * 256);
        v->res_s = (int32_t)(r * 256);
        v->smooth_reset = 0;
    }
    int32_t ta, tr, pitch = v->osc[0].pitch;
    bool key = k.opt[ANALOG_OPT_FILTER_ENV_KEY];
    int32_t inc = env_speed(d->ctl[ANALOG_FATTACK], pitch, key, &ta) * 64;
    int32_t dec = env_speed(d->ctl[ANALOG_FRELEASE], pitch, key, &tr) * 64;
    if (k.opt[ANALOG_OPT_TRUE_ZERO]) true_zero(&v->fstage, &v->fenv, d->ctl[ANALOG_FENV] == 2, ta, tr);
    const bool exp_freq = d->ctl[ANALOG_FEXP] && !k.opt[ANALOG_OPT_FFREQ_NOTE];
    for (int32_t i = 0; i < n;) {
        int32_t run = std::min(n - i, ANALOG_SUB - v->fpos);
        if (v->fpos == 0) {
            // Per sub-block the cutoff moves at most 56000 / 256 (about 219 Hz) and the resonance
            // 6120 / 256 (about 24) toward the target, so controller jumps do not click.
            v->cutoff_s = (int32_t)std::clamp<int64_t>(c * 256, v->cutoff_s - 56000LL, v->cutoff_s + 56000LL);
            v->res_s = (int32_t)std::clamp<int64_t>(r * 256, v->res_s - 6120LL, v->res_s + 6120LL);
            filter_env_step(d, v, inc, dec);
        }
        int64_t kf = v->cutoff_s / 256;
        // With a filter envelope (mode not 0), fenv scales the cutoff from 0 up to the full
        // smoothed value.
        if (d->ctl[ANALOG_FENV] != 0) kf = kf * (v->fenv >> 10) / 32768;
        // The exponential curve maps the cutoff through c^2 / 14000: 7000 Hz becomes 3500, and
        // 14000 stays. Note follow turns it off.
        if (exp_freq) kf = kf * kf / 14000;
        for (int s = 0; s < stages; s++) {
            if (!k.hq) kf /= 2;
            // The cutoff becomes the filter coefficient F, capped at 1023/1024 so the stage stays
            // below 1.
            float f = std::min((float)((kf << 15) / (2 * ANALOG_RATE)) * 0.196319580078125f, 1023.0f);
            float F = f / 1024.0f;
            // The first of two stages uses a fixed damping of 1.5. Otherwise the damping runs from
            // 1.5 at resonance 0 down to 6/1024 at resonance 1530.
            float q = (stages == 2 && s == 0) ? 1.5f : (float)(1536 - v->res_s / 256) / 1024.0f;
            if (k.hq) filter_stage_mode<true>(mode, v->fstate[s], F, q, buf + i, run);
            else filter_stage_mode<false>(mode, v->fstate[s], F, q, buf + i, run);
        }
        v->fpos = (v->fpos + run) & (ANALOG_SUB - 1);
        i += run;
    }
}

// [SECTION] Amplitude envelope, declick and mix

static inline float env_gain(int32_t e, bool expo) {
    // e >> 10 gives a 15-bit level. The exponential curve squares it: a level of 16384 (half)
    // becomes 8192 (a quarter).
    int32_t x = e >> 10;
    return (float)(expo ? (x * x) >> 15 : x) * S15;
}

// The amplitude envelope over the run; a release that ends zeroes the rest and frees the voice.
static void voice_envelope(const analog_generator_data* d, const analog_params& k, analog_voice* v,
                           float* buf, int32_t n) {
    int32_t ta, tr, pitch = v->osc[0].pitch;
    bool key = k.opt[ANALOG_OPT_VOL_ENV_KEY], sustain = d->ctl[ANALOG_SUSTAIN] != 0;
    bool expo = d->ctl[ANALOG_EXP_ENV] != 0;
    // Unlike the filter envelope, these speeds apply every frame.
    int32_t inc = env_speed(d->ctl[ANALOG_ATTACK], pitch, key, &ta);
    int32_t dec = env_speed(d->ctl[ANALOG_RELEASE], pitch, key, &tr);
    if (k.opt[ANALOG_OPT_TRUE_ZERO]) true_zero(&v->stage, &v->env, sustain, ta, tr);
    int32_t e = v->env;
    for (int32_t i = 0; i < n; i++) {
        if (v->stage == 1) {
            // At the top, in attack and held by Sustain, the remaining frames keep full level and
            // stay unscaled.
            if (e >= ANALOG_ENV_FULL) break;  // held: the rest stays as it is
            buf[i] *= env_gain(e, expo);
            e += inc;
            if (e >= ANALOG_ENV_FULL) {
                e = ANALOG_ENV_FULL;
                // With Sustain the envelope stays in stage 1 at the top; without it the release
                // begins on the next frame.
                if (sustain) break;
                v->stage = 0;
            }
        } else {
            buf[i] *= env_gain(e, expo);
            e -= dec;
            if (e < 0) {
                // The frame that crossed 0 was already scaled. Zeroing the rest and freeing the
                // voice ends the note, and render_piece skips it from the next piece on.
                std::fill(buf + i + 1, buf + n, 0.0f);
                e = 0;
                v->playing = 0;
                v->id = -1;
                break;
            }
        }
    }
    v->env = e;
}

static void voice_declick(analog_voice* v, float* buf, int32_t n) {
    // Adds the old voice's last sample, fading from full to nothing in 32 frames.
    for (int32_t i = 0; i < n && v->declick != 0; i++) {
        buf[i] += v->declick_sample * (float)v->declick * S15;
        v->declick = std::max(v->declick - 1024, 0);
    }
    // The last output after envelope and declick is kept for the next retrigger's crossfade; this
    // needs n of at least 1.
    v->last_sample = buf[n - 1];
    v->no_last_sample = 0;
}

// Mixes the voice into one channel at its gain, ramped toward the target by 1/128 a frame.
static void mix_channel(int32_t* cur, int32_t target, const float* src, float* dst, int32_t n, bool write) {
    // Gains are stored shifted left by 15: full volume 256 becomes 2^23, so g >> 8 x S15 is 1.0
    // and level is 256.
    int32_t g = *cur;
    if (g != target) {
        for (int32_t i = 0; i < n; i++) {
            float x = src[i] * (float)(g >> 8) * S15;
            dst[i] = write ? x : dst[i] + x;
            if (g != target) {
                // Each frame moves 1/128 of the remaining distance, and at least one unit, so the
                // ramp slows as it nears the target and reaches it exactly.
                int32_t step = (target - g) / 128;
                if (step == 0) step = target > g ? 1 : -1;
                g += step;
            }
        }
        *cur = g;
        return;
    }
    int32_t level = g >> 15;
    if (level == 256) {
        // At level 256 the first voice needs no work when it was rendered into this very output.
        if (write && dst != src) std::copy(src, src + n, dst);
        else if (!write) for (int32_t i = 0; i < n; i++) dst[i] += src[i];
    } else if (level == 0) {
        if (write) std::fill(dst, dst + n, 0.0f);
    } else {
        float s = (float)level / 256.0f;
        if (write) for (int32_t i = 0; i < n; i++) dst[i] = src[i] * s;
        else for (int32_t i = 0; i < n; i++) dst[i] += src[i] * s;
    }
}

static void voice_mix(const analog_generator_data* d, const analog_params& k, analog_voice* v, int32_t vol,
                      const float* buf, float** outs, int32_t n, bool write) {
    int64_t g = std::clamp<int64_t>((int64_t)vol * v->velocity / 256, 0, 32767);
    int64_t p = (int64_t)v->l_panning + d->ctl[ANALOG_PANNING] - 128;
    // Linear panning with both channels full at the centre. Example: p = 192 halves the left
    // channel and keeps the right; p below 0 silences the right and p above 256 the left.
    int64_t left = g, right = g;
    if (p < 0) right = 0;
    else if (p > 256) left = 0;
    else if (p >= 128) left = g * (256 - p) / 128;
    else right = g * p / 128;
    v->gain_target[0] = (int32_t)(left << 15);
    v->gain_target[1] = (int32_t)(right << 15);
    // A voice that just started takes its gains at once instead of ramping up from its last note's
    // gains.
    if (v->first_block) {
        v->gain[0] = v->gain_target[0];
        v->gain[1] = v->gain_target[1];
        v->first_block = 0;
    }
    // The first voice is rendered into the last output, so channel 0 must be written from it
    // before channel 1 scales that same buffer in place.
    for (int c = 0; c < k.channels; c++) mix_channel(&v->gain[c], v->gain_target[c], buf, outs[c], n, write);
}

// The volume of a voice: controller x local, key scaling, and the fade of very high notes,
// which are silent at pitch 1700 and above (their oscillators only keep their phases).
static int32_t voice_volume(const analog_generator_data* d, const analog_params& k, const analog_voice* v) {
    int64_t vol = (int64_t)d->ctl[ANALOG_VOLUME] * v->l_volume / 256;
    int64_t pitch = v->osc[0].pitch;
    // Key scaling scales by (pitch / 120 + 16) / 256, clamped, like the filter's key follow.
    if (k.opt[ANALOG_OPT_VOL_KEY]) vol = vol * std::clamp<int64_t>(pitch / 120 + 16, 0, 256) / 256;
    // Between 1700 and 9999 the volume rises linearly: pitch 5850 gets half of it.
    if (pitch <= 1700) vol = 0;
    else if (pitch <= 9999) vol = (pitch - 1700) * vol / 8300;
    return (int32_t)std::clamp<int64_t>(vol, 0, 1 << 16);
}

// [SECTION] Render

// Renders every playing voice over n frames of outs; true when one was mixed.
static bool render_piece(analog_generator_data* d, const analog_params& k, float** outs, int32_t n,
                         float* temp) {
    bool mixed = false;
    int count = polyphony(d);
    for (int vi = 0; vi < count; vi++) {
        analog_voice& v = d->voices[vi];
        if (!v.playing) continue;
        // The render sets all_silent before the loop; any playing voice clears it, so note-on
        // reuses voice 0 only after every voice has ended.
        d->all_silent = 0;
        int32_t vol = voice_volume(d, k, &v);
        // The first voice goes straight into the last output, and later ones into temp, from which
        // voice_mix adds them.
        float* buf = mixed ? temp : outs[k.channels - 1];
        voice_oscillators(d, k, &v, vol == 0, buf, n);
        voice_noise(d, buf, n);
        voice_filter(d, k, &v, buf, n);
        voice_envelope(d, k, &v, buf, n);
        voice_declick(&v, buf, n);
        voice_mix(d, k, &v, vol, buf, outs, n, !mixed);
        mixed = true;
    }
    return mixed;
}

static int64_t analog_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    analog_generator_data* d = (analog_generator_data*)m->data;
    int mode = d->ctl[ANALOG_MODE];
    // The mode row's texts give the order: 0 HQ stereo, 1 HQ mono, 2 LQ stereo, 3 LQ mono.
    int channels = mode == 1 || mode == 3 ? 1 : 2;
    // The output count follows the mode. k.channels is read afterwards, so this render already
    // uses the new count.
    if (m->output_num != channels) msynth_set_number_of_outputs(channels, mod, net);
    analog_params k;
    for (int i = 0; i < ANALOG_OPTS; i++) k.opt[i] = option(d, i);
    k.hq = mode <= 1;
    k.channels = std::clamp(m->output_num, 0, 2);
    d->all_silent = 1;
    float* outs[2] = {nullptr, nullptr};
    int32_t off = 0, n = 0;
    if (d->resampler) {
        // With a resampler, n is the number of source frames at ANALOG_RATE this render needs.
        // They go into the resample buffers after their history frames, from offset 0.
        n = msynth_resampler_begin(d->resampler, m->render_frames);
        for (int c = 0; c < k.channels; c++) {
            float* b = msynth_get_resample_buf(mod, net, c);
            outs[c] = b ? b + MSYNTH_RESAMPLER_HISTORY : nullptr;
        }
    } else {
        off = m->render_offset;
        n = m->render_frames;
        for (int c = 0; c < k.channels; c++) outs[c] = m->outputs[c];
    }
    float* temp = msynth_get_temp_buf(mod, net, 0);
    // Nothing renders without a scratch buffer, the noise table (null after close) or the outputs;
    // the result is then reported as nothing rendered.
    bool ready = k.channels > 0 && temp && d->noise && outs[0] && outs[k.channels - 1];
    bool mixed = false;
    if (ready && polyphony(d) > 0) {
        // Source runs longer than the scratch buffer (a net below 44100 Hz) go in pieces.
        int32_t piece_max = std::max(net->max_block_frames, 1);
        for (int32_t s = 0; s < n; s += piece_max) {
            int32_t len = std::min(piece_max, n - s);
            float* piece[2] = {outs[0] + off + s, k.channels > 1 ? outs[1] + off + s : nullptr};
            if (render_piece(d, k, piece, len, temp)) {
                mixed = true;
            } else if (mixed) {
                for (int c = 0; c < k.channels; c++) std::fill(piece[c], piece[c] + len, 0.0f);
            }
        }
    }
    if (d->resampler)
        return msynth_resampler_end(d->resampler, mixed ? MSYNTH_RENDER_SIGNAL : 0, m->outputs, k.channels,
                                    m->render_offset);
    return mixed ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Handler

static int64_t analog_close(uint32_t mod, msynth_net* net) {
    analog_generator_data* d = data_of(mod, net);
    // The panel goes first. Clearing noise makes any later render find the synth not ready.
    if (d->wm) module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    d->noise = nullptr;
    msynth_resampler_remove(d->resampler);
    d->resampler = nullptr;
    return 1;
}

int64_t msynth_analog_generator(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    // The host allocates this many bytes for the module's data before MSYNTH_CMD_INIT.
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(analog_generator_data);
    case MSYNTH_CMD_GET_INFO:
        // Two info texts passed to module_info_text, the second in Russian.
        return (int64_t)module_info_text(
            "Virtual Analog Generator.\nSounds better at a sample rate of 44100Hz\nLocal controllers:\n"
            " * Volume\n * Waveform\n * Panning\n * Duty cycle\n * Filter type\n * Filter freq\n * Filter resonance",
            "Этот модуль в отличие от Generator дает более мягкое и естественное звучание. Цена качества - "
            "требовательность к ресурсам.\nЗвучит лучше на частоте дискретизации 44100Гц.\nЛокальные "
            "контроллеры:\n * Громкость\n * Форма волны\n * Панорама\n * Коэф.заполнения\n * Фильтр\n"
            " * Ф.частота\n * Ф.резонанс");
    case MSYNTH_CMD_INIT:            return analog_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:  return analog_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:           return analog_clean(mod, net);
    case MSYNTH_CMD_RENDER:          return analog_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:         return analog_note_on(mod, evt, net);
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
    case MSYNTH_CMD_NOTE_OFF:
    // All commands that name a voice by its note id share one path, which answers 0 while nothing
    // sounds.
    case MSYNTH_CMD_SET_LOCAL_CTL:   return analog_voice_event(mod, evt, net);
    case MSYNTH_CMD_ALL_NOTES_OFF:   return analog_all_notes_off(mod, net);
    case MSYNTH_CMD_CLOSE:           return analog_close(mod, net);
    case MSYNTH_CMD_READ_CURVE:
    // The drawn waveform is read and written as a curve through the shared drawn-wave code.
    case MSYNTH_CMD_WRITE_CURVE:     return synth_drawn_wave_curve(mod, evt, &data_of(mod, net)->drawn, net);
    // Every other command gets the answer for type slot 1.
    default:                         return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// [SECTION] Panel

void analog_draw_env_curve(int x0, int y0, int x1, int y1, int kind, uint32_t color, window_manager* wm) {
    // Kind 0 is a straight line. Other kinds take 16 segments with y stepping evenly and x bent by
    // msynth_apply_curve over 0..32768.
    if (kind == 0) {
        draw_line(x0, y0, x1, y1, color, wm);
        return;
    }
    int px = x0, py = y0;
    for (int k = 1; k <= 16; k++) {
        int x = x0 + (int)((int64_t)msynth_apply_curve(k * 2048, kind) * (x1 - x0) / 32768);
        int y = y0 + k * (y1 - y0) / 16;
        draw_line(px, py, x, y, color, wm);
        px = x;
        py = y;
    }
}

// Catmull-Rom through entries k - 1 .. k + 2 at t / 32.
static int drawn_spline(const drawn_wave& w, int k, int t) {
    float p0 = w.v[(k - 1) & 31], p1 = w.v[k & 31], p2 = w.v[(k + 1) & 31], p3 = w.v[(k + 2) & 31];
    float f = (float)t / 32.0f;
    float v = 0.5f * (2 * p1 + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f +
                      (3 * (p1 - p2) + p3 - p0) * f * f * f);
    // The panel's float spline, clamped to the 8-bit range of the drawn entries.
    return (int)std::clamp(v, -128.0f, 127.0f);
}

// The preview level of column u (0..1023) of waveform wave.
static int16_t analog_preview_level(int wave, int u, const drawn_wave& drawn, uint32_t* seed) {
    int hs = msynth_half_sine[u & 255] / 2;
    switch (wave) {
    // The preview spans 1024 columns for two periods of 512. The square switches at 256, and the
    // drawn forms take 32 columns an entry.
    case ANALOG_WAVE_TRIANGLE:      return (int16_t)((uint8_t)(((u - 128) & 0x100) ? u + 128 : 127 - u) - 128);
    case ANALOG_WAVE_SAW:           return (int16_t)((u & 255) - 128);
    case ANALOG_WAVE_SQUARE:        return (u & 0x100) ? SYNTH_PANEL_BOTTOM : SYNTH_PANEL_TOP;
    case ANALOG_WAVE_DRAWN:         return (int16_t)-drawn.v[(u >> 5) & 31];
    case ANALOG_WAVE_SIN:           return (int16_t)((u & 0x100) ? hs : -hs);
    case ANALOG_WAVE_HSIN:          return (int16_t)((u & 0x100) ? 0 : -hs);
    case ANALOG_WAVE_ASIN:          return (int16_t)-hs;
    case ANALOG_WAVE_DRAWN_SPLINE:  return (int16_t)-drawn_spline(drawn, u >> 5, u & 31);
    // The seed starts at 0 on each draw, so the noise picture is the same on every redraw.
    default:                        return (int16_t)((pseudo_random_with_seed(seed) & 255) - 128);  // the noises
    }
}

// An envelope of attack and release (0..256) as two curves above the base line y0.
static void analog_draw_env(int attack, int release, bool exp, uint8_t opacity, const synth_panel_metrics& m,
                            window_manager* wm) {
    // Each time is squared: attack 256 spans the full width m.d, and 128 a quarter of it. The
    // release starts where the attack ends.
    if (!attack && !release) return;
    int y0 = m.g + 2 * m.s;
    int a = m.d * ((attack * attack) >> 8) / 256;
    int r = a + m.d * ((release * release) >> 8) / 256;
    synth_panel_faint_line(0, y0, r, wm);
    wm->draw_opacity = opacity;
    analog_draw_env_curve(0, y0, a, y0 - m.s, exp ? 1 : 0, wm->color2, wm);
    analog_draw_env_curve(a, y0 - m.s, r, y0, exp ? 2 : 0, wm->color2, wm);
    wm->draw_opacity = 255;
}

static int analog_gui_draw(wm_window* win, const analog_generator_gui* g, window_manager* wm) {
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    if (const analog_generator_data* d = g->data) {
        synth_panel_metrics m = synth_panel_metrics_of(win);
        const int32_t* c = d->ctl;
        int wave = module_panel_read(c[ANALOG_WAVEFORM]);
        if (wave == ANALOG_WAVE_DRAWN || wave == ANALOG_WAVE_DRAWN_SPLINE)
            synth_panel_draw_bars(&d->drawn, !msynth_get_chunk((uint32_t)g->mod_num, 0, g->net), win);
        int16_t levels[4 * 1024];
        // The preview is capped at the 4096 columns of levels; column i reads position i x 1024 /
        // m.d of the waveform.
        m.d = std::min(m.d, (int)std::size(levels));
        uint32_t seed = 0;
        for (int i = 0; i < m.d; i++) levels[i] = analog_preview_level(wave, i * 1024 / m.d, d->drawn, &seed);
        synth_panel_draw_preview(levels, m, wm);
        analog_draw_env(module_panel_read(c[ANALOG_ATTACK]), module_panel_read(c[ANALOG_RELEASE]),
                        module_panel_read(c[ANALOG_EXP_ENV]) != 0, 255, m, wm);
        // The filter envelope is drawn at half opacity over the amplitude envelope.
        analog_draw_env(module_panel_read(c[ANALOG_FATTACK]), module_panel_read(c[ANALOG_FRELEASE]),
                        module_panel_read(c[ANALOG_FEXP]) != 0, 128, m, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The menu's items in order: text number and option byte ("Smooth frequency change" shows
// the byte inverted).
static constexpr struct {
    uint16_t text;
    uint8_t  byte;
} analog_option_items[ANALOG_OPTS] = {
    {178, ANALOG_OPT_VOL_ENV_KEY}, {179, ANALOG_OPT_FILTER_ENV_KEY}, {180, ANALOG_OPT_VOL_KEY},
    {181, ANALOG_OPT_FFREQ_KEY},   {182, ANALOG_OPT_FFREQ_KEY_REV}, {183, ANALOG_OPT_FFREQ_NOTE},
    {184, ANALOG_OPT_VEL_FFREQ},   {185, ANALOG_OPT_VEL_FRES},      {186, ANALOG_OPT_FREQ_HALF},
    {187, ANALOG_OPT_NO_SMOOTH},   {328, ANALOG_OPT_RETAIN_PHASE},  {202, ANALOG_OPT_RANDOM_PHASE},
    {188, ANALOG_OPT_TRUE_ZERO},
};

int analog_options_action(void* user_data, wm_window* button, window_manager*) {
    const analog_generator_gui* g = (const analog_generator_gui*)user_data;
    const analog_generator_data* d = g ? g->data : nullptr;
    if (!d || !d->options) return 0;
    opt_menu* menu = opt_menu_new(button);
    if (!menu) return 0;
    for (const auto& item : analog_option_items) {
        uint8_t on = module_panel_read(d->options[item.byte]) == 1;
        opt_menu_add_text_item(menu, item.text, item.byte == ANALOG_OPT_NO_SMOOTH ? !on : on);
    }
    // The popup runs its own event loop: the panel, its data and the module may go meanwhile.
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    int32_t chosen = opt_menu_show(menu);
    opt_menu_remove(menu);
    if (chosen < 0 || chosen >= ANALOG_OPTS || !module_panel_kept(&kept)) return 0;
    uint8_t* o = ((analog_generator_data*)kept.data)->options;
    if (!o) return 0;
    uint8_t byte = analog_option_items[chosen].byte;
    // Toggles the stored byte, whatever the menu showed. For "Smooth frequency change" the menu
    // shows the inverse of this byte.
    uint8_t now = module_panel_read(o[byte]) ? 0 : 1;
    module_panel_write(o[byte], now);
    // Note follow replaces key follow, so turning it on clears both key-follow bytes;
    // filter_targets reads those only without note follow.
    if (now && byte == ANALOG_OPT_FFREQ_NOTE) {
        module_panel_write(o[ANALOG_OPT_FFREQ_KEY], (uint8_t)0);
        module_panel_write(o[ANALOG_OPT_FFREQ_KEY_REV], (uint8_t)0);
    }
    // Retain and random phase exclude each other; start_voice would let random win anyway.
    if (now && byte == ANALOG_OPT_RETAIN_PHASE) module_panel_write(o[ANALOG_OPT_RANDOM_PHASE], (uint8_t)0);
    if (now && byte == ANALOG_OPT_RANDOM_PHASE) module_panel_write(o[ANALOG_OPT_RETAIN_PHASE], (uint8_t)0);
    msynth_count_change((int32_t)kept.mod_num, kept.net);  // the options are saved with the module
    draw_window(kept.win, kept.win->wm);
    return 0;
}

static int analog_gui_create(wm_window* win, analog_generator_gui* g, window_manager* wm) {
    g->win = win;
    // The host data of the window is the net, and through it the engine whose window supplies the
    // button icon.
    g->net = (msynth_net*)win->host;
    brenix_engine* host = g->net ? g->net->host : nullptr;
    set_button_icon(0, host ? host->win : nullptr);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    int s = wm->control_size;
    wm_window* b = new_window(wm_get_string(97), 0, 0, 1, s, wm->button_color, win, button_handler, wm);
    g->options_button = b;
    // Without the button the panel still works; only the options menu is missing.
    if (!b) return 1;
    set_action_handler(b, analog_options_action, g, wm);
    // Window controllers 0 and 2 place the button against the panel's width; the second is 100
    // percent less the control size s.
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, s, WCTL_END);
    return 1;
}

int analog_generator_gui_handler(wm_event* evt, window_manager* wm) {
    // Answered before the data exists, so the window manager can allocate it.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(analog_generator_gui);
    wm_window* win = evt->window;
    analog_generator_gui* g = win ? (analog_generator_gui*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return analog_gui_create(win, g, wm);
    case WM_EVT_DRAW:         return analog_gui_draw(win, g, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE: {
        analog_generator_data* d = g->data;
        int wave = d ? module_panel_read(d->ctl[ANALOG_WAVEFORM]) : -1;
        // Strokes change the drawn waveform only while a drawn form is chosen; the oscillators
        // read it in the next run.
        if (wave == ANALOG_WAVE_DRAWN || wave == ANALOG_WAVE_DRAWN_SPLINE)
            synth_panel_stroke(evt, win, (uint32_t)g->mod_num, &d->drawn, g->net);
        return 1;
    }
    case WM_EVT_MOUSE_UP: return 1;
    default:              return 0;
    }
}
