// modules/effects/lfo.cpp: the LFO effect.
//
// Render of one range: channel count -> input test (without input and generator, or at
// volume 0, only the phase moves) -> each channel filled with the wave from the same phase
// and random state (the second channel shifted in panning mode) -> times the input (unless
// generating) and the volume (the square carries the volume itself) -> phase and display.
#include "modules/effects/lfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/small_math.h"
#include "base/ktime.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Runs the LFO module, which multiplies its input by a wave, or replaces the input with the wave
// when the generator is on. The wave is built from a 32-bit phase whose full cycle is 2^26.
// lfo_phase_step turns the frequency controller and its unit into a phase increment per frame.
// Each fill function writes one channel from a wave_state copy of the stored phase and random
// state, and render then writes the random state back and moves the phase by frames x step. Setup,
// unit changes, clean and note-on keep the Freq range and the phase in line with the controllers.
constexpr uint32_t TYPE_SLOT = 21;
constexpr uint32_t V_UNIT_RANGE = 0x01090201;   // later projects fit the "Freq" range to its unit
constexpr uint32_t V_LFO_RESTART = 0x010902FF;  // later projects restart the phase at setup and clean
constexpr uint32_t QUARTER = 1u << 24;          // a quarter cycle

enum { TYPE_AMPLITUDE, TYPE_PANNING };
enum { WAVE_SIN, WAVE_SQUARE, WAVE_SIN2, WAVE_SAW, WAVE_SAW2, WAVE_RANDOM, WAVE_TRIANGLE, WAVE_RANDOM_I };
enum { UNIT_HZ64, UNIT_MS, UNIT_HZ, UNIT_TICK, UNIT_LINE, UNIT_LINE2, UNIT_LINE3 };

static lfo_data* data_of(uint32_t mod, msynth_net* net) { return (lfo_data*)net->mods[mod].data; }

// Increment per frame of a phase whose cycle is 2^26, from F in the given unit, rate R, tick_len
// (frames x 256) and ticks per line. Hz/64 gives F x 2^20 / R, so F = 256 at 44100 Hz gives 6086,
// which is 4 Hz. ms gives a period of F ms, and Hz gives F Hz. tick gives 2^34 / (F x tick_len), a
// period of F ticks. The line units give F lines, half lines or third lines. A zero divisor or an
// unknown unit returns 0, which freezes the phase.
uint32_t lfo_phase_step(int32_t F, int32_t unit, int32_t R, int32_t tick_len, int32_t tpl) {
    uint64_t f = (uint64_t)std::max(F, 0), r = (uint64_t)std::max(R, 0);
    uint64_t t = (uint64_t)std::max(tick_len, 0), p = (uint64_t)std::max(tpl, 0);
    uint64_t num, div;
    switch (unit) {
    case UNIT_HZ64: num = f << 20, div = r; break;
    case UNIT_MS:   num = 0xFA0000000ull, div = f * r; break;
    case UNIT_HZ:   num = f << 26, div = r; break;
    case UNIT_TICK: num = 0x400000000ull, div = f * t; break;
    case UNIT_LINE:
    case UNIT_LINE2:
    case UNIT_LINE3: num = 0x400000000ull, div = f * t * p / (uint64_t)(unit - UNIT_LINE + 1); break;
    default:        return 0;
    }
    return div ? (uint32_t)(num / div) : 0;
}

void lfo_set_freq_range(uint32_t mod_num, uint32_t ctl, int32_t unit, int32_t other_max,
                        msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    // Does nothing for projects up to V_UNIT_RANGE or for an out-of-range controller. Otherwise
    // the maximum becomes 4000 for ms, 16384 for Hz and other_max for the rest, and the limits are
    // changed only when they differ.
    if (!m || net->base_version <= V_UNIT_RANGE || ctl >= m->ctls_num) return;
    int32_t max = unit == UNIT_MS ? 4000 : unit == UNIT_HZ ? 16384 : other_max;
    if (m->ctls[ctl].max != max) msynth_change_ctl_limits(mod_num, ctl, -1, max, max, net);
}

// [SECTION] Waves

// Where the wave reads one channel: the random state is a copy so both channels see the same.
struct wave_state {
    uint32_t p;
    uint32_t step;
    // random is the current draw, random_prev the one before it, and random_cycle the whole-cycle
    // count p >> 26 that random was drawn for.
    int32_t  random, random_prev, random_cycle;
    uint32_t seed;
};

static inline float sine_at(uint32_t p) {
    // The low 26 bits are one cycle, turned into a 0..1 fraction.
    float fr = (float)(p & 0x3FFFFFF) / 67108864.0f;
    return sinf((float)(2 * M_PI * (double)fr));
}

static void fill_sine(float* out, int32_t n, wave_state& s, uint32_t offset, int32_t A) {
    // Maps the sine into 1 - A/256 .. 1, so A = 256 swings fully between 0 and 1 and A = 0 gives a
    // flat 1. Offset -QUARTER makes the wave -cos, which starts at the bottom. The second panning
    // channel gets +sin for sin (a quarter cycle apart) and +cos for sin2, which mirrors the first
    // channel.
    float depth = (float)A / 512.0f;
    for (int32_t i = 0; i < n; i++, s.p += s.step) out[i] = (sine_at(s.p + offset) - 1.0f) * depth + 1.0f;
}

static void fill_square(float* out, int32_t n, wave_state& s, uint32_t half, int32_t A, int32_t duty,
                        int32_t V) {
    // Lo is the low level (256 - A) x V / 256. Levels are scaled x 64, so V x 64 / 16384 gives V /
    // 256; for example, A = 256 and V = 256 swing between 0 and 1.
    int32_t D = std::clamp(duty, 1, 254), Lo = (256 - A) * V / 256;
    for (int32_t i = 0; i < n; i++, s.p += s.step) {
        // b is one of 256 segments of the cycle, moved by half for the second panning channel, and
        // u is the 15-bit position inside it. Segments 0 and D crossfade between V and Lo,
        // segments 1..D-1 hold Lo, and the rest hold V.
        int32_t b = (int32_t)(((s.p >> 18) + half) & 255), u = (int32_t)((s.p >> 3) & 0x7FFF), level;
        if (b == 0) level = (u * Lo + (32768 - u) * V) >> 9;  // a ramp of 1/256 cycle up
        else if (b < D) level = Lo * 64;
        else if (b == D) level = (u * V + (32768 - u) * Lo) >> 9;
        else level = V * 64;
        out[i] = (float)level / 16384.0f;
    }
}

// Saw, saw2 and triangle: v from t = 0..32767 of the cycle, w = 1 + v x A / 2^23.
template <int WAVE>
static void fill_ramp(float* out, int32_t n, wave_state& s, uint32_t shift, int32_t A) {
    for (int32_t i = 0; i < n; i++, s.p += s.step) {
        // t is the 15-bit position in the cycle; shift 0x4000 puts the second panning channel half
        // a cycle apart.
        int32_t t = (int32_t)(((s.p >> 11) + shift) & 0x7FFF), v;
        // saw falls quickly from 0 to near the bottom over t < 128, then rises as t - 32767. saw2
        // rises quickly from -32767 to about -383, then falls as -t. triangle goes from 0 down to
        // -32768 at mid cycle and back. Since v is never above 0, w stays in 1 - A/256 .. 1.
        if (WAVE == WAVE_SAW) v = t < 128 ? (t - 32767) * t / 128 : t - 32767;
        else if (WAVE == WAVE_SAW2) v = t < 128 ? (-(128 - t) * 32767 - t * t) / 128 : -t;
        else v = -2 * std::min(t, 32768 - t);
        out[i] = (float)((v * A) / 256 + 32768) / 32768.0f;
    }
}

template <bool INTERPOLATED>
static void fill_random(float* out, int32_t n, wave_state& s, bool mirrored, int32_t A) {
    for (int32_t i = 0; i < n; i++, s.p += s.step) {
        int32_t cycle = (int32_t)(s.p >> 26);
        // A new value is drawn whenever the whole-cycle count changes, and the old one is kept for
        // the blend. The seed lives in the state copy, so every channel draws the same numbers.
        if (cycle != s.random_cycle) {
            s.random_cycle = cycle;
            s.random_prev = s.random;
            s.random = (int32_t)pseudo_random_with_seed(&s.seed);
        }
        int32_t r = s.random, k = (int32_t)((s.p >> 11) & 0x7FFF);
        // Interpolated: a linear glide over the whole cycle from the previous value to the current
        // one. Stepped: the value holds, blended only in the first of the 256 segments.
        if (INTERPOLATED) r = (k * s.random + (32768 - k) * s.random_prev) >> 15;
        else if (((s.p >> 18) & 255) == 0) r = (s.random * k + (127 - k) * s.random_prev) >> 7;
        // The second panning channel uses the mirror 32767 - r.
        if (mirrored) r = 32767 - r;
        float w = (float)r / 32768.0f;
        // An A below 256 squeezes w towards 1, as w x A/256 + (256 - A)/256.
        if (A != 256) w = (w * (float)A + (float)(256 - A)) / 256.0f;
        out[i] = w;
    }
}

// The wave of one channel into out; shifted: the second channel in panning mode.
static void fill_wave(const lfo_data* d, float* out, int32_t n, wave_state& s, bool shifted) {
    const int32_t* c = d->ctl;
    int32_t A = std::clamp(c[LFO_AMPLITUDE], 0, 256), V = std::clamp(c[LFO_VOLUME], 0, 512);
    // The waveform is clamped to 0..7, so 7 and anything above it select the interpolated random
    // wave.
    switch (std::clamp(c[LFO_WAVEFORM], 0, 7)) {
    case WAVE_SIN:      fill_sine(out, n, s, shifted ? 0 : 0u - QUARTER, A); break;
    case WAVE_SIN2:     fill_sine(out, n, s, shifted ? QUARTER : 0u - QUARTER, A); break;
    case WAVE_SQUARE:   fill_square(out, n, s, shifted ? 128 : 0, A, c[LFO_DUTY_CYCLE], V); break;
    case WAVE_SAW:      fill_ramp<WAVE_SAW>(out, n, s, shifted ? 0x4000 : 0, A); break;
    case WAVE_SAW2:     fill_ramp<WAVE_SAW2>(out, n, s, shifted ? 0x4000 : 0, A); break;
    case WAVE_TRIANGLE: fill_ramp<WAVE_TRIANGLE>(out, n, s, shifted ? 0x4000 : 0, A); break;
    case WAVE_RANDOM:   fill_random<false>(out, n, s, shifted, A); break;
    default:            fill_random<true>(out, n, s, shifted, A); break;
    }
}

// [SECTION] Render

static void show_phase(msynth_module* m, const lfo_data* d) {
    // The display position is the phase in 256 steps per cycle.
    module_show_lfo_position(m, LFO_PHASE, (int32_t)((d->phase >> 18) & 255));
}

static int64_t lfo_render(uint32_t mod, msynth_net* net) {
    lfo_data* d = data_of(mod, net);
    // Any value other than 1 gives two channels.
    int channels = d->ctl[LFO_CHANNELS] == 1 ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames;
    uint32_t step = lfo_phase_step(d->ctl[LFO_FREQ], std::clamp(d->ctl[LFO_UNIT], 0, 6),
                                   net->sample_rate, d->tick_len, d->tpl);
    // Input on the second channel counts only in stereo.
    bool input = module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1));
    bool generator = d->ctl[LFO_GENERATOR] != 0;
    int32_t V = d->ctl[LFO_VOLUME];
    int64_t answer = MSYNTH_RENDER_SIGNAL;
    // With no input and the generator off, or at volume 0, nothing is written. The phase still
    // advances below so the LFO keeps its timing, but the random state stays as it was.
    if ((!input && !generator) || V == 0) {
        answer = MSYNTH_RENDER_NOTHING;
    } else {
        bool panning = d->ctl[LFO_TYPE] == TYPE_PANNING;
        bool square = std::clamp(d->ctl[LFO_WAVEFORM], 0, 7) == WAVE_SQUARE;
        wave_state s{};
        for (int ch = 0; ch < channels; ch++) {
            // Each channel restarts from the stored phase and random state, so both channels see
            // the same draws; only the state after the last channel is kept.
            s = {d->phase, step, d->random, d->random_prev, d->random_cycle, d->seed};
            float* out = m->outputs[ch] + off;
            fill_wave(d, out, n, s, panning && ch == 1);
            // With the generator off the wave multiplies the input; with it on, the wave itself is
            // the output.
            if (!generator) {
                const float* in = m->inputs[ch] + off;
                for (int32_t i = 0; i < n; i++) out[i] *= in[i];
            }
            // The square already carries the volume in its levels, so only the other waves are
            // scaled by V/256; V = 512 doubles them.
            if (V != 256 && !square) {
                float v = (float)V / 256.0f;
                for (int32_t i = 0; i < n; i++) out[i] *= v;
            }
        }
        d->random = s.random;
        d->random_prev = s.random_prev;
        d->random_cycle = s.random_cycle;
        d->seed = s.seed;
    }
    // A uint32 wrap drops exactly 64 whole cycles, because 2^32 is a multiple of the 2^26 cycle,
    // so the wave does not jump.
    d->phase += (uint32_t)n * step;
    show_phase(m, d);
    return answer;
}

// [SECTION] Commands

static int64_t lfo_init(uint32_t mod, msynth_net* net) {
    lfo_data* d = data_of(mod, net);
    const module_ctl_row rows[LFO_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {74, msynth_get_text(16), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {116, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 1},
        {63, "", 1, 2048, 256, MSYNTH_CTL_SCALED, 2048, 1},
        {47, msynth_get_text(17), 0, 7, 2, MSYNTH_CTL_DIRECT, 7, 1},
        {170, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 1},
        {59, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {171, msynth_get_text(18), 0, 6, 0, MSYNTH_CTL_DIRECT, 6, 1},
        {57, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 1},
        {337, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
    };
    module_register_ctls(mod, rows, LFO_CTLS, d->ctl, net);
    d = data_of(mod, net);
    d->phase = 0;
    d->random = d->random_prev = d->random_cycle = 0;
    // Adds the module number x 22 to the millisecond clock, so two modules set up in the same
    // millisecond get different seeds.
    d->seed = mod * 22 + ktime_get_ms();
    return 1;
}

static void restart_phase(uint32_t mod, msynth_net* net) {
    module_set_lfo_phase(mod, LFO_PHASE, data_of(mod, net)->ctl[LFO_PHASE], net);
}

static int64_t lfo_setup_finished(uint32_t mod, msynth_net* net) {
    // Fits Freq's range to the stored unit, with 256 as the maximum for units other than ms and
    // Hz.
    lfo_set_freq_range(mod, LFO_FREQ, data_of(mod, net)->ctl[LFO_UNIT], 256, net);
    if (net->base_version > V_LFO_RESTART) restart_phase(mod, net);
    return 1;
}

static int64_t lfo_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    lfo_data* d = data_of(mod, net);
    if (evt->ctl.num == LFO_PHASE) {
        // Each 64 of the value moves the phase by 2^17, which is 1/512 of a cycle, so a value of
        // 32768 maps to one full cycle.
        d->phase = (uint32_t)(evt->ctl.val >> 6) << 17;
    } else if (evt->ctl.num == LFO_UNIT) {
        // Applied before the range is fitted, because the fitting reads the unit from d->ctl.
        msynth_set_ctl(&net->mods[mod], evt);
        lfo_set_freq_range(mod, LFO_FREQ, d->ctl[LFO_UNIT], 256, net);
        return 1;
    }
    return 0;
}

int64_t msynth_lfo(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(lfo_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "LFO-based amplitude modulator. LFO = Low Frequency Oscillation.\nThe incoming notes "
            "(Note ON) reset the LFO phase to \"Set phase\" value.",
            "Амплитудный модулятор на основе LFO. LFO = низкочастотный генератор.\nВходящие ноты "
            "(Note ON) сбрасывают фазу LFO в значение \"Set phase\".");
    case MSYNTH_CMD_INIT:           return lfo_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return lfo_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:
        // Clean puts the phase at 0, and projects newer than V_LFO_RESTART then restart it at the
        // Set phase value.
        data_of(mod, net)->phase = 0;
        if (net->base_version > V_LFO_RESTART) restart_phase(mod, net);
        return 1;
    case MSYNTH_CMD_RENDER:         return lfo_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
        restart_phase(mod, net);
        return 1;
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return lfo_set_ctl(mod, evt, net);
    case MSYNTH_CMD_SPEED_CHANGED:
        // Tick length and ticks per line feed the tick and line units of lfo_phase_step.
        data_of(mod, net)->tick_len = evt->i.val;
        data_of(mod, net)->tpl = evt->i.tpl;
        return 1;
    // The module allocates no memory, so there is nothing to free.
    case MSYNTH_CMD_CLOSE:          return 1;
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
