// modules/effects/distortion.cpp: the Distortion effect. Per channel: copy, bit depth, sample and
// hold, transfer curve, volume, noise. Every float-to-integer step clips first, so loud or
// broken input gives clipped values rather than undefined conversions.
#include "modules/effects/distortion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/ktime.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 15;
constexpr float    FOLD_LIMIT = 16777216.0f;  // past 2^24 a float holds no fraction to fold

// Registers six controllers and zeroes the sample-and-hold state. The noise seed mixes the module
// number with the current millisecond, so instances created together still get different
// sequences.
static int64_t distortion_init(uint32_t mod, msynth_net* net) {
    distortion_data* d = (distortion_data*)net->mods[mod].data;
    const module_ctl_row rows[DISTORTION_CTLS] = {
        {43, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},
        {74, msynth_get_text(31), 0, 5, 0, MSYNTH_CTL_DIRECT, 5, 1},
        {122, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 1},
        {123, "", 1, 16, 16, MSYNTH_CTL_DIRECT, 16, 2},
        {63, msynth_get_text(35), 0, 44100, 44100, MSYNTH_CTL_SCALED, 44100, 2},
        {73, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 3},
    };
    module_register_ctls(mod, rows, DISTORTION_CTLS, d->ctl, net);
    d->phase = 0;
    d->held[0] = d->held[1] = 0.0f;
    d->noise = (int32_t)(mod * 123 + ktime_get_ms());
    return 1;
}

// Quantises to b bits: the 16-bit value with its low 16 - b bits cleared.
static void reduce_bits(float* x, int32_t n, int32_t bits) {
    // For example, with bits = 8 the shift is 8: 0.3 becomes 9830, then 38 after the right shift,
    // then 9728 after the left shift, giving 0.296875.
    int shift = 16 - bits;
    for (int32_t i = 0; i < n; i++) {
        // Clipping first maps anything beyond -1..+1 to the 16-bit ends before the integer
        // conversion.
        int32_t v = (int32_t)module_clip_to_int(x[i] * 32768.0f, -32768, 32767);
        v = (int32_t)((uint32_t)(v >> shift) << shift);
        x[i] = (float)v * 0x1p-15f;
    }
}

// Sample and hold; returns the phase after the range.
static uint32_t sample_and_hold(float* x, int32_t n, uint32_t phase, uint32_t step, float* held) {
    float h = *held;
    for (int32_t i = 0; i < n; i++) {
        phase += step;
        // The step is rate-to-net ratio x 2^32, so at 11025 Hz on a 44100 Hz net the step is 2^30
        // and a new sample is taken every fourth frame.
        if (phase < step) h = x[i];  // the phase wrapped: take a new sample
        x[i] = h;
    }
    *held = h;
    return phase;
}

// Whole part of a non-negative value (already below FOLD_LIMIT).
static inline int64_t whole(float a) { return (int64_t)a; }

static inline float fold_limit(float a) { return a < FOLD_LIMIT ? a : FOLD_LIMIT; }

static void shape(float* x, int32_t n, int32_t type, float L, float H) {
    switch (type) {
    case 0:  // clipping
        for (int32_t i = 0; i < n; i++) {
            float y = std::min(x[i], L);
            if (y < -L) y = -L;
            x[i] = y * H;
        }
        break;
    case 1:  // foldback
        for (int32_t i = 0; i < n; i++) {
            float y = x[i];
            // A value past the limit is reflected once about it; whatever still lies outside is
            // then clamped to plus or minus L.
            if (y > L) y = 2.0f * L - y;
            if (y < -L) y = -y - 2.0f * L;
            x[i] = std::clamp(y, -L, L) * H;
        }
        break;
    case 2:  // foldback2
        for (int32_t i = 0; i < n; i++) {
            float t = x[i] * H;
            float a = fold_limit(std::fabs(t));
            if (a > 1.0f) {
                int64_t k = whole(a);
                // Odd whole parts count down, even ones count up. For t = 1.3, k = 1 gives 0.7;
                // for t = 2.3, k = 2 gives 0.3.
                a = (k & 1) ? 1.0f - a + (float)k : a - (float)k;
            }
            x[i] = t < 0.0f ? -a : a;
        }
        break;
    case 3:  // foldback3
        for (int32_t i = 0; i < n; i++) {
            float a = fold_limit(std::fabs(x[i] * H + 1.0f));
            if (a > 1.0f) {
                // This is a triangle with period 4 in a. For a = 2.5, k = 1 gives 1.5, so the
                // output is 0.5; for a = 4.5, k = 2 gives 0.5, so the output is -0.5.
                int64_t k = whole((float)whole(a) * 0.5f);
                a = (k & 1) ? 2.0f - a + (float)(2 * k) : a - (float)(2 * k);
            }
            x[i] = a - 1.0f;
        }
        break;
    case 4:  // overflow
        for (int32_t i = 0; i < n; i++) {
            float a = fold_limit(std::fabs(x[i] * H + 1.0f));
            // Wraps the shifted value into -1..1 with period 2, so a = 2.5 gives -0.5.
            x[i] = a - 1.0f - 2.0f * (float)whole((float)whole(a) * 0.5f);
        }
        break;
    case 5:  // overflow2: 16-bit wrap-around
        for (int32_t i = 0; i < n; i++) {
            int64_t v = module_clip_to_int((x[i] * H + 1.0f) * 32768.0f, -(1ll << 40), 1ll << 40);
            // Only the low 16 bits are kept. For x x H = 1.5, v = 81920, the mask gives 16384, and
            // the output is -0.5.
            x[i] = (float)((int32_t)(v & 0xFFFF) - 32768) * 0x1p-15f;
        }
        break;
    default:
        break;
    }
}

// out = (r / 32768 x noise / 256 + 1) x out with r from the linear congruential generator.
static void add_noise(float* x, int32_t n, int32_t noise, int32_t* state) {
    const float depth = (float)noise * 0x1p-23f;
    uint32_t s = (uint32_t)*state;
    for (int32_t i = 0; i < n; i++) {
        s = s * 1103515245u + 12345u;
        // The signed top 16 bits give r in -32768..32767, so the factor stays between 0 and 2 at
        // noise 256.
        int32_t r = (int32_t)s >> 16;
        x[i] = ((float)r * depth + 1.0f) * x[i];
    }
    *state = (int32_t)s;
}

static int64_t distortion_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    distortion_data* d = (distortion_data*)m->data;
    const int32_t* c = d->ctl;
    if (!module_in_signal(m, 0) && !module_in_signal(m, 1)) return MSYNTH_RENDER_NOTHING;

    uint32_t step = 0;
    if (c[DISTORTION_FREQ] < 44100) {
        uint64_t f = (uint64_t)std::max(c[DISTORTION_FREQ], 1);
        // A rate above the net's takes a sample every frame; the step must stay 32-bit.
        uint64_t s = (f << 32) / (uint64_t)std::max(net->sample_rate, 1);
        step = (uint32_t)std::clamp<uint64_t>(s, 1, 0xFFFFFFFFu);
    }
    // Drive is capped at 255 so the divisor (256 - p) x 128 never reaches zero. At p = 128, L =
    // 0.5 and H is about 2, so the shaped range returns to about plus or minus 1.
    int32_t p = std::clamp(c[DISTORTION_POWER], 0, 255);
    float L = (float)((256 - p) * 128) / 32768.0f;
    float H = 32767.0f / (float)((256 - p) * 128);
    float J = (float)c[DISTORTION_VOLUME] / 128.0f;
    int32_t bits = std::clamp(c[DISTORTION_BIT_DEPTH], 1, 16);
    int32_t off = m->render_offset, n = m->render_frames;
    uint32_t phase = d->phase;
    for (int ch = 0; ch < 2; ch++) {
        float* out = m->outputs[ch] + off;
        memcpy(out, m->inputs[ch] + off, (size_t)n * sizeof(float));
        if (J != 0.0f && bits < 16) reduce_bits(out, n, bits);
        // Both channels start from the same stored phase so they sample on the same frames, while
        // each keeps its own held value.
        if (step) phase = sample_and_hold(out, n, d->phase, step, &d->held[ch]);
        // At zero volume the held sample still advances before the output is zeroed, and the
        // render reports silence.
        if (J == 0.0f) {
            memset(out, 0, (size_t)n * sizeof(float));
            continue;
        }
        // Power 0 skips shaping entirely rather than applying L = 1 and H = 32767/32768.
        if (c[DISTORTION_POWER] != 0) shape(out, n, c[DISTORTION_TYPE], L, H);
        if (J != 1.0f)
            for (int32_t i = 0; i < n; i++) out[i] *= J;
        // Both channels draw from one generator, so the right channel continues the left channel's
        // sequence.
        if (c[DISTORTION_NOISE] > 0) add_noise(out, n, c[DISTORTION_NOISE], &d->noise);
    }
    d->phase = phase;
    return J == 0.0f ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_SIGNAL;
}

int64_t msynth_distortion(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(distortion_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("This module adds various types of distortion to the sound",
                                         "Этот модуль добавляет к звуку различные виды искажений");
    case MSYNTH_CMD_INIT:          return distortion_init((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLEAN: {
        distortion_data* d = (distortion_data*)net->mods[mod_num].data;
        // Clean resets only the sample-and-hold state; the noise generator continues its sequence.
        d->phase = 0;
        d->held[0] = d->held[1] = 0.0f;
        return 1;
    }
    case MSYNTH_CMD_RENDER:        return distortion_render((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLOSE:         return 1;
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
