// modules/effects/vocal_filter.cpp: the Vocal filter effect.
//
// Render of one range: channel count -> input test (4 s of ringing after the input stops) ->
// the vowel's formants interpolated between two table rows -> per channel and formant a
// band-pass with a 0 dB peak set up anew for the block, summed with the formant gains.
#include "modules/effects/vocal_filter.h"

#include <algorithm>
#include <cmath>

#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Shapes the input with up to five band-pass filters per channel, tuned to the formants of a vowel
// for a chosen voice type and driven through msynth_vocal_filter commands. The vowel controller
// blends two adjacent rows of the voice's table into 15 values: frequencies, bandwidths and
// amplitudes. Each formant's coefficients and gain are recomputed from these in every rendered
// block, while the filter state in d->formant carries over between blocks. After input stops,
// blocks keep running for tail_len frames (4 s) so the filters ring out. CLEAN zeroes the filter
// state and ends any tail.
constexpr uint32_t TYPE_SLOT = 26;

// Per voice type the vowels a, e, i, o, u: frequencies, bandwidths, amplitudes.
static constexpr vocal_vowel soprano[5] = {
    {800, 1150, 2900, 3900, 4950, 80, 90, 120, 130, 140, 256, 128, 6, 25, 0},
    {350, 2000, 2800, 3600, 4950, 60, 100, 120, 150, 200, 256, 25, 45, 2, 0},
    {270, 2140, 2950, 3900, 4950, 60, 90, 100, 120, 120, 256, 64, 12, 12, 1},
    {450, 800, 2830, 3800, 4950, 70, 80, 100, 130, 135, 256, 72, 20, 20, 0},
    {325, 700, 2700, 3800, 4950, 50, 60, 170, 180, 200, 256, 40, 4, 2, 0},
};
static constexpr vocal_vowel alto[5] = {
    {800, 1150, 2800, 3500, 4950, 80, 90, 120, 130, 140, 256, 161, 25, 4, 0},
    {400, 1600, 2700, 3300, 4950, 60, 80, 120, 150, 200, 256, 16, 8, 4, 0},
    {350, 1700, 2700, 3700, 4950, 50, 100, 120, 150, 200, 256, 25, 8, 4, 0},
    {450, 800, 2830, 3500, 4950, 70, 80, 100, 130, 135, 256, 90, 40, 10, 0},
    {325, 700, 2530, 3500, 4950, 50, 60, 170, 180, 200, 256, 64, 8, 2, 0},
};
static constexpr vocal_vowel tenor[5] = {
    {650, 1080, 2650, 2900, 3250, 80, 90, 120, 130, 140, 256, 128, 114, 101, 20},
    {400, 1700, 2600, 3200, 3580, 70, 80, 100, 120, 120, 256, 51, 64, 51, 25},
    {290, 1870, 2800, 3250, 3540, 40, 90, 100, 120, 120, 256, 45, 32, 25, 8},
    {400, 800, 2600, 2800, 3000, 40, 80, 100, 120, 120, 256, 80, 64, 64, 12},
    {350, 600, 2700, 2900, 3300, 40, 60, 100, 120, 120, 256, 25, 36, 51, 12},
};
static constexpr vocal_vowel bass[5] = {
    {600, 1040, 2250, 2450, 2750, 60, 70, 110, 120, 130, 256, 114, 90, 90, 25},
    {400, 1620, 2400, 2800, 3100, 40, 80, 100, 120, 120, 256, 64, 90, 64, 32},
    {250, 1750, 2600, 3050, 3340, 60, 90, 100, 120, 120, 256, 8, 40, 20, 10},
    {400, 750, 2400, 2600, 2900, 40, 80, 100, 120, 120, 256, 72, 22, 25, 2},
    {350, 600, 2400, 2675, 2950, 40, 80, 100, 120, 120, 256, 25, 6, 10, 4},
};
// Indexed by the clamped voice controller. In every row of all four tables the first amplitude is
// 256, so the lowest formant's gain never depends on intensity.
static constexpr const vocal_vowel* voices[4] = {soprano, alto, tenor, bass};

static vocal_filter_data* data_of(uint32_t mod, msynth_net* net) {
    return (vocal_filter_data*)net->mods[mod].data;
}

void vocal_filter_vowel(int32_t vowel, int32_t voice, uint16_t out[15]) {
    // The vowel maps to 0..1020 in quarter-table steps. Vowel 100 gives v = 400, k = 1 and w =
    // 144, so row e weighs 112/256 and row i 144/256. For the soprano's first formant that is (350
    // x 112 + 270 x 144) >> 8 = 305 Hz.
    int32_t v = std::min(std::clamp(vowel, 0, 256), 255) * 4;
    int32_t k = v / 256, w = v & 255;  // rows k and k + 1; "u" alone is never reached
    const vocal_vowel* rows = voices[std::clamp(voice, 0, 3)];
    for (int i = 0; i < 15; i++) out[i] = (uint16_t)((rows[k][i] * (256 - w) + rows[k + 1][i] * w) >> 8);
}

// Sets up one formant's band-pass for frequency F and bandwidth W (Hz).
static void set_bandpass(vocal_formant& f, int32_t F, int32_t W, int32_t width, int32_t rate) {
    float w0 = (float)(2 * M_PI * (double)F / rate);
    float sn = sinf(w0), cs = cosf(w0);
    // Width 128 keeps the table bandwidth and 256 doubles it. The result is held within 1..rate/2
    // Hz.
    int32_t B = std::max(std::min(width * W / 128, rate / 2), 1);
    // alpha = sin(w0) x B/(2F), which treats the bandwidth as Q = F/B. b0 = alpha/(1+alpha), b1 =
    // 0 and b2 = -b0 give a gain of 1 at the peak.
    float alpha = (float)B * (0.5f * sn / (float)F);
    f.b0 = alpha / (1.0f + alpha);
    f.b2 = -f.b0;
    f.a1 = -2.0f * cs / (1.0f + alpha);
    f.a2 = (1.0f - alpha) / (1.0f + alpha);
}

// One formant over n frames: writes (FIRST) or adds its output times its gain.
template <bool FIRST>
static void run_formant(vocal_formant& f, const float* in, float* out, int32_t n) {
    const float b0 = f.b0, b2 = f.b2, a1 = f.a1, a2 = f.a2, g = (float)f.gain / 256.0f;
    float x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
    for (int32_t i = 0; i < n; i++) {
        float x = in[i];
        // b1 is zero, so no x1 term appears.
        float y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // FIRST overwrites whatever the output held, so the first active formant of a channel must
        // run with true.
        out[i] = FIRST ? g * y : out[i] + g * y;
    }
    f.x1 = x1;
    f.x2 = x2;
    f.y1 = y1;
    f.y2 = y2;
}

static int64_t vocal_filter_render(uint32_t mod, msynth_net* net) {
    vocal_filter_data* d = data_of(mod, net);
    int channels = d->ctl[VOCAL_FILTER_CHANNELS] == 1 ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames, rate = net->sample_rate;
    // Input resets the tail. Without input, blocks keep running until tail_len frames have passed.
    if (module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1))) d->tail = 0;
    else if (d->tail >= d->tail_len) return MSYNTH_RENDER_NOTHING;
    else d->tail += n;

    uint16_t v[15];
    vocal_filter_vowel(d->ctl[VOCAL_FILTER_VOWEL], d->ctl[VOCAL_FILTER_VOICE], v);
    int32_t volume = std::clamp(d->ctl[VOCAL_FILTER_VOLUME], 0, 512);
    int32_t intensity = std::clamp(d->ctl[VOCAL_FILTER_INTENSITY], 0, 256);
    int32_t width = std::clamp(d->ctl[VOCAL_FILTER_WIDTH], 0, 256);
    // A formant count of 0 renders nothing.
    int formants = std::clamp(d->ctl[VOCAL_FILTER_FORMANTS], 0, VOCAL_FORMANTS);
    bool written = false;
    for (int ch = 0; ch < channels; ch++) {
        bool first = true;
        for (int i = 0; i < formants; i++) {
            vocal_formant& f = d->formant[ch][i];
            // Example: volume 256, intensity 0 and amplitude 128 give gain 128 (x0.5), while
            // intensity 256 gives every formant full level. Gains do not depend on the channel, so
            // either every channel's output is written or none.
            f.gain = volume * std::min(intensity + v[10 + i], 256) / 256;
            if (f.gain == 0) continue;  // skipped: its state waits unchanged
            // Coefficients are recomputed per block, so vowel and width changes take effect at
            // block boundaries.
            set_bandpass(f, v[i], v[5 + i], width, rate);
            if (first) run_formant<true>(f, m->inputs[ch] + off, m->outputs[ch] + off, n);
            else run_formant<false>(f, m->inputs[ch] + off, m->outputs[ch] + off, n);
            first = false;
            written = true;
        }
    }
    // With no active formant the outputs are left unwritten and NOTHING is returned.
    return written ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Commands

static void clear_filters(vocal_filter_data* d) {
    for (auto& channel : d->formant)
        for (vocal_formant& f : channel) f.x1 = f.x2 = f.y1 = f.y2 = 0.0f;
}

static int64_t vocal_filter_init(uint32_t mod, msynth_net* net) {
    vocal_filter_data* d = data_of(mod, net);
    const module_ctl_row rows[VOCAL_FILTER_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {313, msynth_get_text(35), 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},
        {314, "", 0, 256, 128, MSYNTH_CTL_SCALED, 128, 0},
        {315, "", 1, 5, 5, MSYNTH_CTL_DIRECT, 5, 0},
        {316, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 1},
        {317, msynth_get_text(24), 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 1},
        {59, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 2},
    };
    module_register_ctls(mod, rows, VOCAL_FILTER_CTLS, d->ctl, net);
    d = data_of(mod, net);
    for (auto& channel : d->formant)
        for (vocal_formant& f : channel) f = vocal_formant{};
    // d->voices keeps pointers to the four static tables.
    for (int i = 0; i < 4; i++) d->voices[i] = voices[i];
    // This is 4 s of ringing, capped at INT32_MAX / 2.
    d->tail_len = (int32_t)std::min<int64_t>((int64_t)net->sample_rate * 4, INT32_MAX / 2);
    // Starting at tail_len keeps the module idle until input arrives.
    d->tail = d->tail_len;
    return 1;
}

int64_t msynth_vocal_filter(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(vocal_filter_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text("Vocal filter with five formants",
                                         "Вокальный фильтр с пятью формантами");
    case MSYNTH_CMD_INIT:           return vocal_filter_init(mod, net);
    case MSYNTH_CMD_CLEAN:
        clear_filters(data_of(mod, net));
        data_of(mod, net)->tail = data_of(mod, net)->tail_len;
        return 1;
    case MSYNTH_CMD_RENDER:         return vocal_filter_render(mod, net);
    // Nothing is allocated, so close has nothing to free.
    case MSYNTH_CMD_CLOSE:          return 1;
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
