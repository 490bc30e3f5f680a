// modules/effects/pitch_shifter.cpp: the Pitch shifter effect.
//
// Per frame and channel: the input goes into the ring at e; the read offset g (0..one grain)
// places tap i a grain or less behind e and tap j a grain behind i; the taps are crossfaded
// by g's place in the grain, so when g wraps the louder tap takes over where the other was.
// g moves by E per frame: positive reads faster (higher), negative slower (lower).
#include "modules/effects/pitch_shifter.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"

// Type slot passed to msynth_type_answer for unhandled commands.
constexpr uint32_t TYPE_SLOT = 24;
constexpr const char* TAG = "msynth_pitch_shifter";

// Order of the "Mode" controller's list: the mono modes render one channel, and the LQ modes skip
// fractional interpolation.
enum { MODE_HQ, MODE_HQ_MONO, MODE_LQ, MODE_LQ_MONO };

static pitch_shifter_data* data_of(uint32_t mod, msynth_net* net) {
    return (pitch_shifter_data*)net->mods[mod].data;
}

int64_t pitch_shifter_step(int32_t pitch, int32_t scale) {
    // k is the transposition in table positions, at 10 pitch units per semitone and 768 per
    // octave, scaled by Scale percent. Pitch 720 (an octave up) at Scale 100 gives 120*100*64/1000
    // = 768; at Scale 50 it gives 384, half an octave.
    int32_t k = (std::clamp(pitch, 0, 1200) - 600) * std::clamp(scale, 0, 200) * 64 / 1000;
    int32_t q = 3840 - k;  // a table position: 768 per octave, 3840 = five octaves down
    int64_t w = msynth_get_pitch_step(q * 4);
    // Subtracting 32768 turns a read speed (32768 per frame) into the change of the offset behind
    // the write position, which itself moves one frame per frame.
    return w * 32768 / (msynth_freq_table[0] >> 5) - 32768;
}

// Grain length F in frames: at least 4.
static int32_t grain_frames(const pitch_shifter_data* d) {
    // F = Grain x Q / 512, so Grain 256 gives Q/2 frames; at 44100 Hz Q is 11025, and Grain 64
    // gives 705600 >> 9 = 1378 frames.
    int64_t G = (int64_t)std::clamp(d->ctl[PITCH_SHIFTER_GRAIN], 0, 256) * d->quarter;
    // Short grains are held at 4 frames, which also keeps F, a divisor below, above 0.
    return G <= 2047 ? 4 : (int32_t)(G >> 9);
}

// One channel over n frames from the shared start; returns the offset after them.
template <bool HQ>
static int64_t run_channel(const pitch_shifter_data* d, float* B, const float* in, float* out,
                           int32_t n, int32_t F, float fb, float volume) {
    const int32_t M = d->len - 1;
    // H is one grain in offset units. Since F is at most Q/2, the taps reach at most 2F <= Q
    // frames back, inside a ring of at least 2Q.
    const int64_t H = (int64_t)F * 32768, E = d->step;
    int64_t g = d->offset;
    int32_t e = d->write;
    for (int32_t t = 0; t < n; t++) {
        B[e] = in[t];
        // Wrapping keeps 0 <= g < H, so back stays within 0..F-1.
        if (g >= H || g < 0) {  // usually one grain at a time; steep steps wrap many
            g %= H;
            if (g < 0) g += H;
        }
        int32_t back = (int32_t)(g >> 15);
        // c is back's place in the grain, scaled to 0..32767: with F 1000 and back 250, c is 8192,
        // so tap i gives 3/4 of the output and tap j 1/4.
        float c = (float)(((int64_t)back << 15) / F);
        // Tap i runs from F frames behind e (back 0) to 1 frame behind it, and j is always one
        // grain further back. When g wraps from the grain's end to 0, i lands where j, then the
        // louder tap, was.
        int32_t i = (e + back - F) & M, j = (i - F) & M;
        float y;
        if (HQ) {
            // HQ reads each tap between its frame and the next by g's fraction f, in 1/32768
            // frame; the final /32768 removes that scale.
            float f = (float)(g & 0x7FFF), f1 = 32768.0f - f;
            float a = B[(i + 1) & M] * f + B[i] * f1, b = B[(j + 1) & M] * f + B[j] * f1;
            y = (a * (32768.0f - c) / 32768.0f + b * c / 32768.0f) / 32768.0f;
        } else {
            y = (c * B[j] + (32768.0f - c) * B[i]) / 32768.0f;
        }
        // Feedback adds the unscaled output to the frame just written, after the taps were read.
        if (fb > 0.0f) B[e] += fb * y;
        out[t] = y * volume;
        g += E;
        e = (e + 1) & M;
    }
    // d is const here, so the new offset is returned for the caller to store.
    return g;
}

static int64_t pitch_shifter_render(uint32_t mod, msynth_net* net) {
    pitch_shifter_data* d = data_of(mod, net);
    int mode = std::clamp(d->ctl[PITCH_SHIFTER_MODE], 0, 3);
    int channels = mode == MODE_HQ_MONO || mode == MODE_LQ_MONO ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    if (!d->buf[0] || !d->buf[1]) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames, V = d->ctl[PITCH_SHIFTER_VOLUME];
    int32_t feedback = d->ctl[PITCH_SHIFTER_FEEDBACK];
    // Without input or feedback, the ring holds only silence once len frames have passed, so
    // rendering stops; with feedback the module keeps rendering.
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->tail = 0;
    else if (feedback <= 0 && d->tail >= d->len) return MSYNTH_RENDER_NOTHING;
    else if (feedback <= 0) d->tail += n;

    d->clean = 0;
    // Recomputed every render, so a change of Pitch or Scale takes effect at the next range.
    d->step = pitch_shifter_step(d->ctl[PITCH_SHIFTER_PITCH], d->ctl[PITCH_SHIFTER_SCALE]);
    int32_t F = grain_frames(d);
    float fb = (float)feedback / 256.0f, volume = (float)V / 256.0f;
    bool hq = mode == MODE_HQ || mode == MODE_HQ_MONO;
    int64_t g = d->offset;
    // Each channel starts from the stored offset and write position, so both read the same taps;
    // the offset after the last channel is kept.
    for (int ch = 0; ch < channels; ch++) {
        const float* in = m->inputs[ch] + off;
        float* out = m->outputs[ch] + off;
        g = hq ? run_channel<true>(d, d->buf[ch], in, out, n, F, fb, volume)
               : run_channel<false>(d, d->buf[ch], in, out, n, F, fb, volume);
    }
    d->offset = g;
    // Advanced once per range, after every channel has used the same start.
    d->write = (d->write + n) & (d->len - 1);
    return V == 0 ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Commands

static void free_buffers(pitch_shifter_data* d) {
    kmem_free(d->buf[0]);
    kmem_free(d->buf[1]);
    d->buf[0] = d->buf[1] = nullptr;
}

static int64_t pitch_shifter_init(uint32_t mod, msynth_net* net) {
    pitch_shifter_data* d = data_of(mod, net);
    const module_ctl_row rows[PITCH_SHIFTER_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {205, msynth_get_text(41), 0, 1200, 600, MSYNTH_CTL_SCALED, 600, 0},
        {206, "%", 0, 200, 100, MSYNTH_CTL_SCALED, 100, 0},
        {89, "", 0, 256, 0, MSYNTH_CTL_SCALED, 0, 0},
        {208, "", 0, 256, 64, MSYNTH_CTL_SCALED, 256, 0},
        {53, "HQ;HQmono;LQ;LQmono", 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 1},
    };
    module_register_ctls(mod, rows, PITCH_SHIFTER_CTLS, d->ctl, net);
    msynth_set_ctl_show_offset(mod, PITCH_SHIFTER_PITCH, -600, net);
    d = data_of(mod, net);
    d->freq_table = msynth_freq_table;
    d->quarter = std::max(net->sample_rate / 4, 1);
    // The ring is at least half a second and a power of two, so indices wrap by masking with len -
    // 1; at 44100 Hz, 22050 rounds up to 32768.
    d->len = (int32_t)round_to_power_of_two((uint64_t)d->quarter * 2);
    module_new_lines(d->buf, 2, d->len, TAG);
    // If either ring could not be allocated, both are freed, and render then returns nothing.
    if (!d->buf[0] || !d->buf[1]) free_buffers(d);
    d->clean = 1;
    d->write = 0;
    d->offset = 0;
    d->step = 0;
    d->tail = d->len;
    return 1;
}

static int64_t pitch_shifter_clean(uint32_t mod, msynth_net* net) {
    pitch_shifter_data* d = data_of(mod, net);
    d->write = 0;
    d->offset = 0;
    d->step = 0;
    module_clear_lines(d->buf, 2, d->len, &d->clean);
    // Above len, so without new input or feedback the next render returns nothing at once.
    d->tail = d->len + 1;
    return 1;
}

int64_t msynth_pitch_shifter(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(pitch_shifter_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("Pitch shifter.\nSemitone = 10. Octave = 120.",
                                         "Изменение высоты тона.\nПолутон = 10. Октава = 120.");
    case MSYNTH_CMD_INIT:           return pitch_shifter_init(mod, net);
    case MSYNTH_CMD_CLEAN:          return pitch_shifter_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return pitch_shifter_render(mod, net);
    case MSYNTH_CMD_CLOSE:
        free_buffers(data_of(mod, net));
        return 1;
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
