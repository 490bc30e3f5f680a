// msynth/biquad.cpp: the cascaded biquad filter: cookbook coefficients, parameter changes
// that restart or crossfade the filter, the per-channel run and the magnitude response.
// Record and constants: biquad.h.
#include "msynth/biquad.h"

#include "base/klog.h"
#include "base/kmem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// [SECTION] Helpers

static int filter_sections(const biquad_filter* f) {
    // Allpass, peaking and shelf types run as one section when more than one stage is set
    // (single_stage from biquad_filter_calc_coefs); the other types run every stage.
    return f->single_stage ? 1 : f->stages;
}

// One section over n frames; T is float for the output buffer, double for the scratch.
template <class T>
static void run_block(const biquad_coefs& c, biquad_history* h, const float* in, T* out, int n) {
    // Direct form I; the history is copied into locals and written back at the end, so the next
    // call continues the section exactly where this block stopped.
    double x1 = h->x1, x2 = h->x2, y1 = h->y1, y2 = h->y2;
    for (int i = 0; i < n; i++) {
        double x = in[i];
        double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = (T)y;
    }
    h->x1 = x1;
    h->x2 = x2;
    h->y1 = y1;
    h->y2 = y2;
}

// Mixes the old filter's output (scratch) into the first m frames of the new one's.
static void crossfade(biquad_filter* f, uint32_t* pos, float* out, int m) {
    // Weights run linearly over the whole fade and always sum to 1: with len 100 and *pos 0, frame
    // 0 is all old filter and frame 60 is 0.6 new, 0.4 old; the next call goes on from *pos.
    uint32_t len = (uint32_t)f->xfade_len;
    float inv = 1.0f / (float)len;
    for (int i = 0; i < m; i++) {
        uint32_t k = *pos + (uint32_t)i;
        float w_new = (float)k * inv;
        float w_old = (float)(len - k) * inv;
        out[i] = (float)(f->scratch[i] * w_old) + out[i] * w_new;
    }
    *pos += (uint32_t)m;
}

static void run_section(biquad_filter* f, int s, int ch, const float* in, float* out, int frames) {
    uint32_t* pos = &f->xfade_pos[s][ch];
    // Pieces of at most BIQUAD_SCRATCH frames, because scratch holds the old filter's output for
    // one piece only.
    for (int done = 0; done < frames; done += BIQUAD_SCRATCH) {
        int n = std::min(BIQUAD_SCRATCH, frames - done);
        int m = 0;
        // The old filter reads the input before the new one may overwrite it in place.
        if (*pos < (uint32_t)f->xfade_len) {
            // m covers only the frames left in the fade: with xfade_len 300 and *pos 256, a
            // 256-frame piece fades 44 frames and the rest is the new filter alone.
            m = (int)std::min<uint32_t>((uint32_t)n, (uint32_t)f->xfade_len - *pos);
            run_block(f->prev_coefs, &f->prev_hist[s][ch], in + done, f->scratch, m);
        }
        run_block(f->coefs, &f->hist[s][ch], in + done, out + done, n);
        if (m) crossfade(f, pos, out + done, m);
    }
}

static double clamp_freq(double freq, int sample_rate) {
    // Integer halving then 50 Hz below: at 44100 Hz the top is 22000 Hz.
    double top = (double)(sample_rate / 2 - 50);
    if (freq > top) freq = top;
    if (!(freq > 0)) freq = 0;  // also catches NaN
    return freq;
}

static void clear_history(biquad_filter* f) {
    memset(f->hist, 0, sizeof(f->hist));
}

// [SECTION] Coefficients

static double calc_alpha(const biquad_filter* f, double q, double w0, double sn, double a) {
    // Any q_mode other than the three known ones gives alpha 0.
    switch (f->q_mode) {
    case BIQUAD_Q_MODE_Q:
        return sn / (2 * q);
    case BIQUAD_Q_MODE_BANDWIDTH:
        // w0 / sn tends to 1 as the cutoff tends to 0; at 0 itself it would be 0 / 0.
        return sn != 0 ? sn * sinh(M_LN2 / 2 * q * w0 / sn) : 0;
    case BIQUAD_Q_MODE_SLOPE:
        // Slope mode gives non-shelf types alpha 0.
        if (f->type != BIQUAD_LOW_SHELF && f->type != BIQUAD_HIGH_SHELF) return 0;
        // Slopes steeper than the shelf allows make the root negative: no bandwidth term then.
        return sn / 2 * sqrt(std::max(0.0, (a + 1 / a) * (1 / q - 1) + 2));
    default:
        return 0;
    }
}

void biquad_filter_calc_coefs(biquad_filter* f) {
    // A floor of 1e-5 keeps the Q-mode division sn / (2 * q) finite for zero or negative Q.
    double q = f->q > 1e-5 ? f->q : 1e-5;
    f->single_stage = 0;
    if (f->stages >= 2) {
        if (f->type >= BIQUAD_ALLPASS && f->type <= BIQUAD_HIGH_SHELF)
            f->single_stage = 1;
        else if (f->type <= BIQUAD_BANDPASS_SKIRT && q > 1)
            q = pow(q, (double)(1.0f / (float)f->stages));  // keeps the cascade's resonance at Q
    }
    double w0 = f->sample_rate > 0 ? 2 * M_PI * f->freq / f->sample_rate : 0;
    double sn = sin(w0), cs = cos(w0);
    double a = 1;
    // Amplitude 10^(gain/40). For example, +6 dB gives a of about 1.41; the other types keep a =
    // 1.
    if (f->type >= BIQUAD_PEAKING && f->type <= BIQUAD_HIGH_SHELF) a = exp(f->gain * 0.025 * M_LN10);
    double alpha = calc_alpha(f, q, w0, sn, a);
    double beta = 2 * sqrt(a) * alpha;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;  // unknown types pass the signal through
    // These denominators serve lowpass through allpass; peaking overrides a0 and a2 below, and the
    // shelves set their own.
    if (f->type >= BIQUAD_LOWPASS && f->type <= BIQUAD_PEAKING) {
        a0 = 1 + alpha;
        a1 = -2 * cs;
        a2 = 1 - alpha;
    }
    switch (f->type) {
    case BIQUAD_LOWPASS:        b0 = (1 - cs) / 2; b1 = 1 - cs;     b2 = (1 - cs) / 2; break;
    case BIQUAD_HIGHPASS:       b0 = (1 + cs) / 2; b1 = -(1 + cs);  b2 = (1 + cs) / 2; break;
    case BIQUAD_BANDPASS_SKIRT: b0 = sn / 2;       b1 = 0;          b2 = -sn / 2;      break;
    case BIQUAD_BANDPASS_PEAK:  b0 = alpha;        b1 = 0;          b2 = -alpha;       break;
    case BIQUAD_NOTCH:          b0 = 1;            b1 = -2 * cs;    b2 = 1;            break;
    case BIQUAD_ALLPASS:        b0 = 1 - alpha;    b1 = -2 * cs;    b2 = 1 + alpha;    break;
    case BIQUAD_PEAKING:
        b0 = 1 + alpha * a;
        b1 = -2 * cs;
        b2 = 1 - alpha * a;
        a0 = 1 + alpha / a;
        a2 = 1 - alpha / a;
        break;
    case BIQUAD_LOW_SHELF:
        b0 = a * ((a + 1) - (a - 1) * cs + beta);
        b1 = 2 * a * ((a - 1) - (a + 1) * cs);
        b2 = a * ((a + 1) - (a - 1) * cs - beta);
        a0 = (a + 1) + (a - 1) * cs + beta;
        a1 = -2 * ((a - 1) + (a + 1) * cs);
        a2 = (a + 1) + (a - 1) * cs - beta;
        break;
    case BIQUAD_HIGH_SHELF:
        b0 = a * ((a + 1) + (a - 1) * cs + beta);
        b1 = -2 * a * ((a - 1) + (a + 1) * cs);
        b2 = a * ((a + 1) + (a - 1) * cs - beta);
        a0 = (a + 1) - (a - 1) * cs + beta;
        a1 = 2 * ((a - 1) - (a + 1) * cs);
        a2 = (a + 1) - (a - 1) * cs - beta;
        break;
    default:
        break;
    }
    // a0 is stored unnormalised; every other coefficient is divided by it, so run_block and the
    // response assume a0 = 1.
    f->coefs.a0 = a0;
    f->coefs.a1 = a1 / a0;
    f->coefs.a2 = a2 / a0;
    f->coefs.b0 = b0 / a0;
    f->coefs.b1 = b1 / a0;
    f->coefs.b2 = b2 / a0;
}

// [SECTION] Public functions

biquad_filter* biquad_filter_new() {
    biquad_filter* f = (biquad_filter*)kmem_new(sizeof(biquad_filter), "biquad_filter_new");
    if (!f) return nullptr;
    memset(f, 0, sizeof(*f));
    f->stages = 1;
    return f;
}

void biquad_filter_remove(biquad_filter* f) {
    kmem_free(f);
}

int biquad_filter_set_params(biquad_filter* f, int xfade_len, int type, int sample_rate,
                             int q_mode, int stages, double freq, double gain, double q) {
    if (!f) return 0;
    if (stages > BIQUAD_MAX_STAGES) {
        klog_printf("Invalid number of filter stages: %d\n", stages);
        stages = BIQUAD_MAX_STAGES;
    }
    if (stages < 1) stages = 1;
    bool changed = false, reset = false, jump = false;
    // A new stage count, type or rate restarts the filter, because old history belongs to
    // different sections or another rate.
    if (stages != f->stages || type != f->type || sample_rate != f->sample_rate) {
        f->stages = stages;
        f->type = type;
        f->sample_rate = sample_rate;
        changed = reset = true;
    }
    // Compared after clamping: an out-of-range request repeated every block is no change,
    // and a new rate re-clamps a cutoff that no longer fits below its Nyquist frequency.
    double fc = clamp_freq(freq, sample_rate);
    if (fc != f->freq) {
        // Jumps are a drop below 40 Hz or to less than half the old cutoff, or a rise above rate/2
        // - 400. For example, 1000 to 400 Hz jumps, 1000 to 600 Hz does not.
        double top = (double)(sample_rate / 2 - 400);
        if (fc < f->freq)
            jump = fc < 40 || f->freq > 2 * fc;
        else
            jump = fc > top;
        f->freq = fc;
        changed = true;
        // A jump restarts the filter even when type, stages and rate are unchanged.
        reset = reset || jump;
    }
    if (gain != f->gain || q_mode != f->q_mode || q != f->q) {
        f->gain = gain;
        f->q_mode = q_mode;
        f->q = q;
        changed = true;
    }
    if (reset) {
        // The old coefficients and history must be copied before clear_history below, so the
        // outgoing filter keeps running from its own state during the fade.
        if (jump && xfade_len > 0) {
            f->prev_coefs = f->coefs;
            memcpy(f->prev_hist, f->hist, sizeof(f->hist));
            f->xfade_len = xfade_len;
            // Every section and channel starts its fade at frame 0.
            memset(f->xfade_pos, 0, sizeof(f->xfade_pos));
        } else {
            // A reset without a crossfade ends any fade still running.
            f->xfade_len = 0;
        }
        clear_history(f);
    }
    // With nothing changed, the coefficients are not recomputed and 0 is returned.
    if (!changed) return 0;
    biquad_filter_calc_coefs(f);
    return 1;
}

void biquad_filter_run(biquad_filter* f, int channel, const float* input, float* output, int frames) {
    if (!f) return;
    if (channel < 0 || channel >= BIQUAD_CHANNELS) {
        klog_printf("Invalid filter channel %d\n", channel);
        return;
    }
    if (!input || !output || frames <= 0) return;
    int sections = filter_sections(f);
    for (int s = 0; s < sections; s++)
        run_section(f, s, channel, s == 0 ? input : output, output, frames);
}

void biquad_filter_reset(biquad_filter* f) {
    if (!f) return;
    clear_history(f);
    f->xfade_len = 0;
}

double biquad_coefs_response(const biquad_coefs* coefs, int sections, int sample_rate, double freq) {
    const biquad_coefs& c = *coefs;
    double w = sample_rate > 0 ? 2 * M_PI * freq / sample_rate : 0;
    double cw = cos(w), c2w = cos(2 * w);
    // Squared magnitude of the normalised transfer function at angle w, expanded with cos w and
    // cos 2w so no complex arithmetic is needed.
    double num = c.b0 * c.b0 + c.b1 * c.b1 + c.b2 * c.b2 + 2 * (c.b0 + c.b2) * c.b1 * cw +
                 2 * c.b0 * c.b2 * c2w;
    double den = 1 + c.a1 * c.a1 + c.a2 * c.a2 + 2 * c.a1 * (1 + c.a2) * cw + 2 * c.a2 * c2w;
    // A non-positive or NaN numerator or denominator gives 0, for example at an exact notch zero.
    if (!(num > 0) || !(den > 0)) return 0;
    double h = sqrt(num / den);
    // Identical sections multiply, so the cascade's magnitude is one section's raised to the
    // number of sections.
    return sections > 1 ? pow(h, sections) : h;
}

int biquad_filter_sections(const biquad_filter* f) {
    return f ? filter_sections(f) : 0;
}

double biquad_filter_freq_response(const biquad_filter* f, double freq) {
    if (!f) return 0;
    // Uses the live coefficients and the count filter_sections gives, so single-stage types draw
    // as one section.
    return biquad_coefs_response(&f->coefs, filter_sections(f), f->sample_rate, freq);
}
