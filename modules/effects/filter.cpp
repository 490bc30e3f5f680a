// modules/effects/filter.cpp: the Filter effect.
//
// Render of one range:
//   channel count from Mode -> silent-input tail (2 s) -> pending impulse ->
//   pieces that end at each control point (1 ms, 5 ms or the Hz*0.02 period):
//     filter the piece (stages in series, each with the wet gain, plus the dry part)
//     control update: cutoff target with the LFO, smoothing, LFO phase and its display
// The control updates run on every render call, also while the input is silent, so the
// LFO keeps its time. LFO phases in line units pass 2^31 and are worked in 64 bits.
#include "modules/effects/filter.h"

#include <algorithm>
#include <cstring>

#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 18;
constexpr int32_t  MAX_FREQ = 14000;
// 255/256 per frame: after 256 frames the state is about 0.37 of its start value.
constexpr float    DECAY = 0.99609375f;  // per frame, LP and BP with a zero cutoff
constexpr uint32_t V_PHASE_SCALE = 0x01080000;  // projects from 1.8 scale the gain in float
constexpr uint32_t V_LFO_RESTART = 0x010902FF;  // projects after this restart the LFO at clean

enum { LP, HP, BP, NOTCH };
enum { UNIT_HZ002 = 0 };
enum { WAVE_SIN, WAVE_SAW, WAVE_SAW2, WAVE_SQUARE, WAVE_RANDOM };

static filter_data* data_of(uint32_t mod, msynth_net* net) {
    return (filter_data*)net->mods[mod].data;
}

// Clamped to the seven unit names 0..6, so an out-of-range controller value cannot select an
// unknown unit.
static int32_t unit_of(const filter_data* d) { return std::clamp(d->ctl[FILTER_LFO_UNIT], 0, 6); }

static int32_t cutoff_target(const filter_data* d) {
    int32_t f = d->ctl[FILTER_FREQ];
    // With Exponential on, Freq 7000 gives 3500 Hz and 14000 gives 14000 Hz. The product is at
    // most 196,000,000, which fits in 32 bits.
    return d->ctl[FILTER_EXPONENTIAL] ? f * f / MAX_FREQ : f;
}

// The smoothed values jump straight to their targets, and the cutoff takes no LFO offset here.
static void skip_smoothing(filter_data* d) {
    d->volume = d->ctl[FILTER_VOLUME] * 256;
    d->cutoff = cutoff_target(d) * 256;
    d->resonance = d->ctl[FILTER_RESONANCE] * 256;
}

// [SECTION] LFO

// The phase for "Set LFO phase" event value v (0..0x8000) in the current unit.
static int64_t phase_from_value(const filter_data* d, int32_t v) {
    int32_t unit = unit_of(d);
    // In the Hz*0.02 unit the phase runs 0..8191. For example, v = 0x4000 gives 4096, which is
    // half a cycle, and 0x8000 wraps to 0.
    return unit == UNIT_HZ002 ? (v >> 2) & 8191
                              : module_lfo_phase_of_value(v, unit, d->tick_len, d->tpl);
}

static int32_t lfo_value(filter_data* d, int32_t a) {
    int32_t unit = unit_of(d);
    int64_t div = unit == UNIT_HZ002 ? 16 : module_lfo_divisor(unit, d->tick_len, d->tpl);
    // The index runs 0..511 over one cycle: the 8192 steps of the Hz*0.02 phase divided by 16. A
    // divisor of 0 or less gives index 0.
    int32_t i = div > 0 ? (int32_t)((d->lfo_phase / div) & 511) : 0;
    int32_t v;
    switch (std::clamp(d->ctl[FILTER_LFO_WAVEFORM], 0, 4)) {
    case WAVE_SIN:
        v = d->half_sine[i & 255] * 7000;
        // The table holds only half a sine (256 entries), so the second half of the cycle reuses
        // it negated.
        if (i >= 256) v = -v;
        break;
    case WAVE_SAW:  v = (i - 255) * 7000; break;
    case WAVE_SAW2: v = (255 - i) * 7000; break;
    case WAVE_SQUARE:
        // The square wave scales the amplitude directly. At a = 256 this gives ±6972, which
        // matches the peak the other waves reach through (255*7000/256)*256/256.
        return i < 256 ? a * 6972 / 256 : -(a * 6972 / 256);
    default:
        // The random wave draws a new value only when the index crosses into the other half of the
        // cycle, so it holds one value per half cycle.
        if ((i >> 8) != d->lfo_half) {
            d->lfo_half = i >> 8;
            d->lfo_random = (int32_t)(pseudo_random() & 511);
        }
        v = (d->lfo_random - 255) * 7000;
        break;
    }
    // Example: saw at a = 128 and i = 0 gives (-1785000/256)*128/256 = -3486.
    return (v / 256) * a / 256;
}

// Moves the phase one control step on and shows it in controller 10's normal value, for
// the controller view (which keeps its place while the tempo is not known yet).
static void advance_phase(msynth_module* m, filter_data* d, int32_t P) {
    int64_t f = d->ctl[FILTER_LFO_FREQ];
    int32_t unit = unit_of(d), shown;
    if (unit == UNIT_HZ002) {
        // Each control step adds the LFO frequency controller to the phase, wrapping at 8192. The
        // displayed position is the phase / 32, which is 0..255.
        d->lfo_phase = (d->lfo_phase + f) & 8191;
        shown = (int32_t)((d->lfo_phase >> 5) & 255);
    } else {
        d->lfo_phase = module_lfo_advance(d->lfo_phase, unit, f, P, d->tick_len, d->tpl);
        if (module_lfo_divisor(unit, d->tick_len, d->tpl) < 2) return;
        shown = module_lfo_shown(d->lfo_phase, unit, d->tick_len, d->tpl);
    }
    module_show_lfo_position(m, FILTER_LFO_PHASE, shown);
}

// [SECTION] Control

// Moves stored (x 256) towards target by step, stopping at the target.
static void approach(int32_t* stored, int32_t target, int32_t step) {
    int32_t cur = *stored / 256;
    // Compares whole hertz (stored/256), then clamps so the step never overshoots. Example: stored
    // 1000*256, target 900 and step 112000 would land below 900, so stored becomes exactly
    // 900*256.
    if (target < cur) {
        *stored -= step;
        if (*stored / 256 < target) *stored = target * 256;
    } else if (target > cur) {
        *stored += step;
        if (*stored / 256 > target) *stored = target * 256;
    }
}

static void control_update(msynth_module* m, filter_data* d, int32_t P, uint32_t base_version) {
    const int32_t* c = d->ctl;
    int32_t target = cutoff_target(d);
    int32_t a = c[FILTER_LFO_AMP];
    if (a != 0) {
        int32_t lfo = lfo_value(d, a);
        // depth is the LFO's largest swing. For example, a = 128 gives 3500 Hz.
        int32_t depth = a * 7000 / 256;
        // Room for the full swing inside 0..14000.
        if (target - depth < 0) target = depth;
        if (target + depth > MAX_FREQ) target = MAX_FREQ - depth;
        target += lfo;
    }
    int32_t r = c[FILTER_RESPONSE];
    // Steps are in Hz x 256 per control point. Response 256 gives 3,584,000, which is a full 14000
    // Hz, so the cutoff reaches any target in one step. Response 8 gives about 437 Hz per step.
    approach(&d->cutoff, target, r * MAX_FREQ);
    approach(&d->resonance, c[FILTER_RESONANCE], r * 1530);
    bool rises = c[FILTER_VOLUME] > d->volume / 256;
    // For projects of base version 0x01070000 only, a rising volume jumps to its target at once
    // while a falling one is smoothed.
    int32_t vstep = base_version == 0x01070000 && rises ? c[FILTER_VOLUME] * 256 : r * 256;
    approach(&d->volume, c[FILTER_VOLUME], vstep);
    // Keeps only the part of the accumulator past the control point, so the next period starts on
    // the fractional frame where this one ended.
    d->acc %= P;
    advance_phase(m, d, P);
}

static int32_t control_period(int32_t rate, int32_t unit) {
    int64_t p;
    // At 44100 Hz: Hz*0.02 gives 220*256 = 56320 (220 frames), ms and Hz give 11289 (about 44.1
    // frames), and the other units give 56448 (220.5 frames).
    if (unit == UNIT_HZ002) p = (int64_t)(rate / 200) * 256;
    else if (unit == MODULE_UNIT_MS || unit == MODULE_UNIT_HZ) p = (int64_t)rate * 256 / 1000;
    else p = (int64_t)rate * 256 / 200;
    // Very low rates still move: at least one 1/256 frame.
    return (int32_t)std::clamp<int64_t>(p, 1, INT32_MAX / 2);
}

// [SECTION] Filtering

// One state-variable step; returns nothing, updates low and band, gives h and n.
static inline void svf_step(float x, float f, float q, float& low, float& band, float& h, float& n) {
    // Order matters: low uses the old band, then the notch and high outputs come from the new low,
    // and band is updated last from the new high.
    low += f * band;
    n = x - q * band;
    h = n - low;
    band += f * h;
}

// One stage over n frames, in to out (they may be the same buffer), output x g.
template <int TYPE, bool HQ>
static void run_stage(float* st, const float* in, float* out, int32_t n, float f, float q, float g) {
    float band = st[0], low = st[1], prev = st[2];
    const float gh = g * 0.5f;
    for (int32_t i = 0; i < n; i++) {
        float x = in[i], h, nt, y;
        if (!HQ) {
            svf_step(x, f, q, low, band, h, nt);
            y = TYPE == LP ? low : TYPE == HP ? h : TYPE == BP ? band : nt;
            out[i] = y * g;
            continue;
        }
        // HQ runs two steps per input frame. LP and BP add the outputs of both steps, which is why
        // the gain is halved.
        float low0 = low, band0 = band, h2, n2;
        svf_step(x, f, q, low, band, h, nt);
        float low1 = low, band1 = band;
        svf_step(x, f, q, low, band, h2, n2);
        if (TYPE == LP) y = low1 + low0;
        else if (TYPE == BP) y = band1 + band0;
        else if (TYPE == HP) y = h + prev, prev = h2;
        else y = nt + prev, prev = n2;
        out[i] = y * gh;
    }
    st[0] = band;
    st[1] = low;
    st[2] = prev;
}

// LP and BP with a zero cutoff: the state decays and is the output.
static void run_decay(float* state, float* out, int32_t n, float g) {
    float s = *state;
    for (int32_t i = 0; i < n; i++) {
        out[i] = s * g;
        s *= DECAY;
    }
    *state = s;
}

typedef void (*stage_fn)(float*, const float*, float*, int32_t, float, float, float);
// Indexed as [hq][type]: both the quality and the filter type pick a specialised loop, so neither
// is tested per sample.
static constexpr stage_fn stage_fns[2][4] = {
    {run_stage<LP, false>, run_stage<HP, false>, run_stage<BP, false>, run_stage<NOTCH, false>},
    {run_stage<LP, true>, run_stage<HP, true>, run_stage<BP, true>, run_stage<NOTCH, true>},
};

// Frequency coefficient F (of 1024) of the stored cutoff C (Hz x 256).
static int32_t freq_coef(int32_t C, int32_t rate, bool hq) {
    // HQ halves the per-step coefficient because it takes two steps per frame. At 44100 Hz and
    // 1000 Hz both branches give a = 371 and F = 371*6433/32768 = 72, so f ≈ 0.070.
    int64_t a = hq ? (int64_t)(C / 256) * 32768 / (2 * (int64_t)rate) : (int64_t)(C / 512) * 32768 / rate;
    int64_t prod = a * 6433;
    // A product of 2^25 or more is capped at 1023, which keeps f just below 1.
    return prod >= (1 << 25) ? 1023 : (int32_t)(prod / 32768);
}

static void filter_piece(msynth_module* m, filter_data* d, int channels, int32_t at, int32_t n,
                         int32_t rate, uint32_t base_version) {
    const int32_t* c = d->ctl;
    int32_t mix = c[FILTER_MIX];
    int32_t V = d->volume / 256;
    bool hq = std::clamp(c[FILTER_MODE], 0, 3) < 2;
    int type = std::clamp(c[FILTER_TYPE], 0, 3);
    int stages = std::clamp(c[FILTER_ROLL_OFF], 0, FILTER_STAGES - 1) + 1;
    // Newer projects keep all bits of V*mix. For example, V = mix = 255 gives 0.99222. Older
    // projects drop the low 8 bits first: 254/256 = 0.99219.
    float g = base_version >= V_PHASE_SCALE ? (float)(V * mix) / 65536.0f
                                            : (float)((V * mix) >> 8) / 256.0f;
    int32_t F = freq_coef(d->cutoff, rate, hq);
    float f = (float)F / 1024.0f;
    for (int ch = 0; ch < channels; ch++) {
        const float* in = m->inputs[ch] + at;
        float* out = m->outputs[ch] + at;
        if (mix > 0) {
            for (int s = 0; s < stages; s++) {
                // Only the last stage gets the resonance. Resonance 0 gives q = 1.5, and 1530
                // gives 6/1024, about 0.006.
                int32_t Q = s == stages - 1 ? 1536 - d->resonance / 256 : 1536;
                float* st = d->state[s][ch];
                // Stages run in series in place: the first reads the input and each later one
                // reads and overwrites out.
                const float* src = s == 0 ? in : out;
                // With F = 0 the LP and BP outputs would stand still, so instead the held state
                // decays towards zero.
                if (F == 0 && (type == LP || type == BP)) {
                    run_decay(type == LP ? &st[1] : &st[0], out, n, g);
                    continue;
                }
                stage_fns[hq][type](st, src, out, n, f, (float)Q / 1024.0f, g);
            }
        }
        if (mix == 0) {
            // Mix 0 passes only the dry signal scaled by Volume, with a plain copy at exactly 1.
            // Mix 256 adds no dry part.
            if (V == 256) memcpy(out, in, (size_t)n * sizeof(float));
            else
                for (int32_t i = 0; i < n; i++) out[i] = in[i] * ((float)V / 256.0f);
        } else if (mix < 256) {
            float k = base_version >= V_PHASE_SCALE ? (float)((256 - mix) * V) / 65536.0f
                                                    : (float)(((256 - mix) * V) >> 8) / 256.0f;
            for (int32_t i = 0; i < n; i++) out[i] += in[i] * k;
        }
    }
}

// [SECTION] Commands

static int64_t filter_init(uint32_t mod, msynth_net* net) {
    filter_data* d = data_of(mod, net);
    const module_ctl_row rows[FILTER_CTLS] = {
        {43, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {63, msynth_get_text(35), 0, MAX_FREQ, MAX_FREQ, MSYNTH_CTL_SCALED, MAX_FREQ, 0},
        {98, "", 0, 1530, 0, MSYNTH_CTL_SCALED, 1530, 0},
        {74, msynth_get_text(7), 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 0},
        {90, "", 0, 256, 8, MSYNTH_CTL_SCALED, 256, 1},
        {53, "HQ;HQmono;LQ;LQmono", 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 1},
        {137, msynth_get_text(35), 0, MAX_FREQ, 0, MSYNTH_CTL_SCALED, MAX_FREQ, 1},
        {99, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 1},
        {138, "", 0, 1024, 8, MSYNTH_CTL_SCALED, 1024, 2},
        {139, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},
        {141, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2},
        {143, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {145, msynth_get_text(12), 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 0},
        {142, msynth_get_text(11), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 2},
        {140, msynth_get_text(10), 0, 4, 0, MSYNTH_CTL_DIRECT, 4, 2},
    };
    module_register_ctls(mod, rows, FILTER_CTLS, d->ctl, net);
    // The pointer is taken again after registering the controls, and the fields below are set
    // through it.
    d = data_of(mod, net);
    skip_smoothing(d);
    memset(d->state, 0, sizeof(d->state));
    d->acc = 0;
    d->lfo_phase = 0;
    d->lfo_random = 0;
    d->lfo_half = 0;
    d->half_sine = msynth_half_sine;
    d->impulse = 0;
    d->tail = net->sample_rate * 2;
    // The tail is 2 s. Starting silent at the tail keeps a new module from producing output until
    // input arrives.
    d->silent = d->tail;
    return 1;
}

static void restart_lfo(uint32_t mod, msynth_net* net) {
    module_set_lfo_phase(mod, FILTER_LFO_PHASE, data_of(mod, net)->ctl[FILTER_LFO_PHASE], net);
}

static int64_t filter_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    filter_data* d = data_of(mod, net);
    if (evt->ctl.num == FILTER_IMPULSE)
        d->impulse = (int32_t)((int64_t)evt->ctl.val * MAX_FREQ / 32768);
    else if (evt->ctl.num == FILTER_LFO_PHASE)
        d->lfo_phase = phase_from_value(d, evt->ctl.val);
    return 0;
}

static int64_t filter_render(uint32_t mod, msynth_net* net) {
    filter_data* d = data_of(mod, net);
    int mode = std::clamp(d->ctl[FILTER_MODE], 0, 3);
    int channels = (mode == 1 || mode == 3) ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames;

    bool audio = true;
    // After tail frames of silent input, audio turns off, but the loop below still runs its
    // control points.
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->silent = 0;
    else if (d->silent < d->tail) d->silent += n;
    else audio = false;

    int32_t P = control_period(net->sample_rate, unit_of(d));
    if (d->impulse) {
        int32_t i = d->impulse;
        // The pending impulse replaces the smoothed cutoff, with the same exponential mapping as
        // Freq. control_update then glides it back towards the target at the Response speed.
        d->cutoff = (d->ctl[FILTER_EXPONENTIAL] ? i * i / MAX_FREQ : i) * 256;
        d->impulse = 0;
    }
    for (int32_t done = 0; done < n;) {
        // The piece runs up to the next control point, rounded up to whole frames. Example with P
        // = 11289 and acc = 0: 45 frames, acc becomes 11520, and after the update acc is 231. The
        // next piece is then 44 frames. A negative distance (acc already past a shortened P) gives
        // 0 frames, and the update then reduces acc.
        int32_t piece = std::min(n - done, std::max((P - d->acc + 255) / 256, 0));
        if (audio && piece > 0)
            filter_piece(m, d, channels, off + done, piece, net->sample_rate, net->base_version);
        d->acc += piece * 256;
        done += piece;
        if (d->acc >= P) control_update(m, d, P, net->base_version);
    }
    return audio ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

int64_t msynth_filter(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(filter_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "IIR Filter - removes some unwanted frequency ranges.\nUse lower \"response\" values "
            "for smooth change of the Filter parameters.\nThe incoming notes (Note ON) reset the "
            "LFO phase to \"Set LFO phase\" value.",
            "БИХ-фильтр - удаляет нежелательные частотные диапазоны.\nДля плавного изменения "
            "параметров фильтра используйте меньшие значения \"response\".\nВходящие ноты (Note ON) "
            "сбрасывают фазу LFO в значение \"Set LFO phase\".");
    case MSYNTH_CMD_INIT:           return filter_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED:
        // Only projects newer than V_LFO_RESTART restart the LFO here. Every project starts with
        // the smoothed values at their targets.
        if (net->base_version > V_LFO_RESTART) restart_lfo(mod, net);
        skip_smoothing(data_of(mod, net));
        return 1;
    case MSYNTH_CMD_SKIP_SMOOTHING:
        skip_smoothing(data_of(mod, net));
        return 1;
    case MSYNTH_CMD_CLEAN: {
        filter_data* d = data_of(mod, net);
        d->acc = 0;
        memset(d->state, 0, sizeof(d->state));
        d->silent = d->tail;
        if (net->base_version > V_LFO_RESTART) restart_lfo(mod, net);
        return 1;
    }
    case MSYNTH_CMD_RENDER:         return filter_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
        // Each incoming note sets the LFO phase back to the Set LFO phase value.
        restart_lfo(mod, net);
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return filter_set_ctl(mod, evt, net);
    case MSYNTH_CMD_SPEED_CHANGED:
        // Tick length (frames x 256) and ticks per line feed the tick and line LFO units.
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    case MSYNTH_CMD_CLOSE:          return 1;
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
