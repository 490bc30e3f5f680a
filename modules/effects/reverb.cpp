// modules/effects/reverb.cpp: the Reverb effect.
//
// Render of one range:
//   channel count -> input test (without input: 5 s of tail, then the longest comb is scanned
//   for anything above 2^-24, and once it is all quiet the module goes idle) -> new controller
//   values: damping, feedback, lengths (buffers grow when a room gets bigger) ->
//   DC blocker from the input into the output -> mono sum -> combs (summed per side) ->
//   all-passes in series -> wet gain -> dry input added -> stereo width.
// The buffers are made at setup; until then the module renders nothing.
#include "modules/effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/kmem.h"
#include "base/small_math.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Runs a mono or stereo reverberator: parallel damped combs feed all-passes in series, and the
// host drives it through msynth_reverb commands. INIT registers the controllers and makes the mono
// scratch block. SETUP_FINISHED sizes and allocates every delay line, and only after that does
// RENDER make sound. Controller events only set changed, so new lengths, damping and feedback take
// effect in the next rendered block. Each rendered block first puts the DC-filtered input in the
// outputs, reverberate turns them into the wet sums, and dry_and_width adds the raw input and
// narrows the stereo image. When input stops, tail and scan drive a detector that ends rendering
// once the longest comb in use is quiet.
constexpr uint32_t TYPE_SLOT = 25;
constexpr const char* TAG = "msynth_reverb";
constexpr float SILENT = 1.0f / 16777216.0f;  // 2^-24
constexpr int32_t GROWTH = 128;               // floats added beyond a grown length

enum { MODE_HQ, MODE_HQ_MONO, MODE_LQ, MODE_LQ_MONO };

// At 44100 Hz and room size 16 these are the delays in frames. Right-side lines add STEREO_SPREAD,
// so 1116 becomes 1139.
static constexpr int32_t comb_tuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
static constexpr int32_t allpass_tuning[4] = {556, 441, 341, 225};
constexpr int32_t STEREO_SPREAD = 23;

static reverb_data* data_of(uint32_t mod, msynth_net* net) { return (reverb_data*)net->mods[mod].data; }

// Out-of-range mode values are clamped, so anything above 3 acts as LQmono.
static int mode_of(const reverb_data* d) { return std::clamp(d->ctl[REVERB_MODE], 0, 3); }
static int channels_of(const reverb_data* d) {
    int mode = mode_of(d);
    return mode == MODE_HQ_MONO || mode == MODE_LQ_MONO ? 1 : 2;
}
// Every comb and all-pass in HQ, every second one in LQ.
static int step_of(const reverb_data* d) { return mode_of(d) >= MODE_LQ ? 2 : 1; }

// [SECTION] Lengths

int reverb_set_lengths(reverb_data* d, int32_t sample_rate) {
    // r scales the tunings by rate in steps of 1/2048: it is 2048 at 44100 Hz and 2229 at 48000 Hz
    // (48000 x 2048 / 44100, rounded down).
    int64_t r = sample_rate == 44100 ? 2048 : (int64_t)sample_rate * 2048 / 44100;
    // Room size 0 is treated as 1, so no length becomes zero before the final clamp.
    int64_t S = std::max(d->ctl[REVERB_ROOM_SIZE], 1);
    uint32_t seed = (uint32_t)std::max(d->ctl[REVERB_SEED], 0);
    bool drawn = d->ctl[REVERB_SEED] > 0;
    auto length = [&](int32_t base, int right) {
        int64_t g = base;
        // With a positive seed each base is replaced by a draw in base/2 .. base*3/2 - 1, for
        // example 558..1673 for 1116. Combs draw first, then all-passes, all from the same local
        // seed.
        if (drawn) g = (int64_t)(pseudo_random_with_seed(&seed) % (uint32_t)base + (uint32_t)base / 2);
        g += right ? STEREO_SPREAD : 0;
        // At 44100 Hz and size 16 this gives g back: (2048 x 16 x 1116) >> 11 = 17856, and 17856 /
        // 16 = 1116. Size 32 doubles it.
        return (int32_t)std::clamp<int64_t>(((r * S * g) >> 11) / 16, 1, INT32_MAX / 2);
    };
    int changed = 0;
    for (int i = 0; i < REVERB_COMBS; i++) {
        reverb_comb& c = d->comb[i];
        int32_t len = length(comb_tuning[i & 7], i >= 8);
        if (len != c.len) changed++;
        c.len = len;
        // Wrapping keeps pos below the new len, so the next read stays inside the line.
        if (c.pos >= len) c.pos %= len;
    }
    for (int i = 0; i < REVERB_ALLPASSES; i++) {
        reverb_allpass& a = d->allpass[i];
        a.len = length(allpass_tuning[i & 3], i >= 4);
        if (a.pos >= a.len) a.pos %= a.len;
    }
    // Only combs the mode actually runs are candidates. In LQ the step of 2 visits 0, 2, 4 and 6,
    // plus 8..14 in stereo.
    int longest = 0, used = 8 * channels_of(d), step = step_of(d);
    for (int i = step; i < used; i += step)
        if (d->comb[i].len > d->comb[longest].len) longest = i;
    // A different longest comb or changed comb lengths make the earlier scan progress meaningless,
    // so the detector waits its full tail again.
    if (longest != d->longest || changed) {
        d->tail = 0;
        d->scan = 0;
    }
    d->longest = longest;
    return changed;
}

// Makes every buffer at least as long as its delay: grown ones get room to spare, content
// kept. A buffer that cannot grow keeps its size and the delay is cut to it.
template <class T>
static bool fit_buffer(T& line, int32_t spare) {
    if (line.len <= line.cap && line.buf) return true;
    int32_t want = line.len + spare;
    // spare is 0 at setup, so lines are exact. At render it is GROWTH, so small room-size
    // increases do not reallocate every time.
    if (module_grow_lines(&line.buf, 1, line.cap, want, TAG)) {
        line.cap = want;
        return true;
    }
    // If growing fails, an existing buffer still serves with a shortened delay. With no buffer at
    // all (cap 0), len is left as it is and false is returned.
    if (line.cap > 0) {
        line.len = line.cap;
        line.pos %= line.len;
    }
    return false;
}

static bool fit_buffers(reverb_data* d, int32_t spare) {
    bool all = true;
    for (reverb_comb& c : d->comb) all &= fit_buffer(c, spare);
    for (reverb_allpass& a : d->allpass) all &= fit_buffer(a, spare);
    return all;
}

// This clears all cap floats, not just len, because a later longer len reuses the spare part.
static void zero_buffers(reverb_data* d) {
    for (reverb_comb& c : d->comb) {
        if (c.buf) memset(c.buf, 0, (size_t)c.cap * sizeof(float));
        c.store = 0.0f;
    }
    for (reverb_allpass& a : d->allpass)
        if (a.buf) memset(a.buf, 0, (size_t)a.cap * sizeof(float));
}

// cap goes back to 0 so fit_buffer allocates anew, and ready is cleared so render stays silent
// until the next setup.
static void free_buffers(reverb_data* d) {
    for (reverb_comb& c : d->comb) {
        kmem_free(c.buf);
        c.buf = nullptr;
        c.cap = 0;
    }
    for (reverb_allpass& a : d->allpass) {
        kmem_free(a.buf);
        a.buf = nullptr;
        a.cap = 0;
    }
    d->ready = 0;
}

// [SECTION] Render

// Damping, feedback and lengths from the controllers.
static void apply_controllers(reverb_data* d, int32_t rate) {
    // Damping example at 44100 Hz: damp 256 gives rc = 1/(2π x 128) ≈ 0.001243, and 256 x
    // dt/(rc+dt) ≈ 4.58 truncates to 4, so dmp = 4/256. A smaller damp raises dmp, which means
    // less high cut.
    int32_t damp = std::clamp(d->ctl[REVERB_DAMP], 0, 256), feedback = std::clamp(d->ctl[REVERB_FEEDBACK], 0, 256);
    double dt = 1.0 / rate, rc = 1.0 / (2 * M_PI * (257 - damp) * 128);
    float dmp = (float)(int)(256 * dt / (rc + dt)) / 256.0f;
    // Feedback maps 0..256 to 179..250 in steps of 1/256: 0 gives about 0.699, and 256 gives
    // 250/256 ≈ 0.977.
    float fb = (float)(feedback * 71 / 256 + 179) / 256.0f;
    // In freeze, damp1 becomes 0, so store equals the sample just read and each comb recirculates
    // it unchanged while new input is still added.
    if (d->ctl[REVERB_FREEZE]) dmp = fb = 1.0f;
    for (reverb_comb& c : d->comb) {
        c.fb = fb;
        c.damp = dmp;
        c.damp1 = 1.0f - dmp;
    }
    // Lengths are recomputed here too, so room size, seed and mode changes reach the lines.
    // Buffers grow only when a line no longer fits.
    reverb_set_lengths(d, rate);
    fit_buffers(d, GROWTH);
    d->changed = 0;
}

// The tail detector for a block without input: true when the block is to be processed.
static bool tail_goes_on(reverb_data* d, int32_t n) {
    // For the first tail_len frames (5 s) after input stops, blocks run without looking at the
    // buffer.
    if (d->tail < d->tail_len) {
        d->tail += n;
        return true;
    }
    const reverb_comb& c = d->comb[d->longest];
    // Each block reads at most n/2 samples (at least 1), from scan up to the comb's end. With len
    // 1116 and 256-frame blocks, the whole line takes 9 blocks.
    int32_t count = std::min(std::max(n / 2, 1), c.len - d->scan);
    for (int32_t i = 0; i < count; i++) {
        // One audible sample leaves scan at that sample and sets tail to n, which restarts the
        // unchecked wait before scanning resumes.
        if (std::fabs(c.buf[d->scan + i]) > SILENT) {
            d->scan += i;
            d->tail = n;
            return true;
        }
    }
    // count is negative when scan is already past len. Then scan stays as it is, and the check
    // below ends the tail.
    d->scan += std::max(count, 0);
    if (d->scan >= c.len) {
        d->idle = 1;
        return false;
    }
    d->tail = std::min(d->tail, INT32_MAX - n) + n;
    return true;
}

// The output is the sample written len frames ago. What goes back in is the low-passed value times
// fb plus the new input, so fb and damp set the decay.
static void run_comb(reverb_comb& c, const float* x, float* sum, int32_t n) {
    float store = c.store;
    const float fb = c.fb, dm = c.damp, dm1 = c.damp1;
    float* buf = c.buf;
    int32_t pos = c.pos, len = c.len;
    for (int32_t i = 0; i < n; i++) {
        float y = buf[pos];
        store = dm1 * store + dm * y;
        buf[pos] = store * fb + x[i];
        if (++pos == len) pos = 0;
        sum[i] += y;
    }
    c.store = store;
    c.pos = pos;
}

// Each line stores fb x its old sample + input and outputs old sample - input, working in place on
// s.
static void run_allpass(reverb_allpass& a, float* s, int32_t n) {
    float* buf = a.buf;
    int32_t pos = a.pos, len = a.len;
    for (int32_t i = 0; i < n; i++) {
        float b = buf[pos];
        buf[pos] = a.fb * b + s[i];
        s[i] = b - s[i];
        if (++pos == len) pos = 0;
    }
    a.pos = pos;
}

// At this point the outputs hold the DC-filtered input. It is averaged into mix, which holds
// max_block_frames floats and so needs n within that. The outputs are then cleared and reused as
// the wet sums.
static void reverberate(reverb_data* d, msynth_module* m, int channels, int32_t off, int32_t n) {
    float* x = d->mix;
    const float* l = m->outputs[0] + off;
    if (channels == 2) {
        const float* r = m->outputs[1] + off;
        for (int32_t i = 0; i < n; i++) x[i] = (l[i] + r[i]) / 2.0f;
    } else {
        memcpy(x, l, (size_t)n * sizeof(float));
    }
    int step = step_of(d);
    float* sum[2] = {m->outputs[0] + off, channels == 2 ? m->outputs[1] + off : nullptr};
    for (int ch = 0; ch < channels; ch++) memset(sum[ch], 0, (size_t)n * sizeof(float));
    // k/8 sends combs 0-7 to the left sum and 8-15 to the right.
    for (int k = 0; k < 8 * channels; k += step) run_comb(d->comb[k], x, sum[k / 8], n);
    bool allpass = d->ctl[REVERB_ALLPASS] != 0;
    // All-passes 0-3 run in series on the left sum and 4-7 on the right, each reading the previous
    // one's output in place.
    if (allpass)
        for (int k = 0; k < 4 * channels; k += step) run_allpass(d->allpass[k], sum[k / 4], n);
    // Gain is doubled in LQ, where only half the combs run, and is four times larger without
    // all-passes. For example, wet 40 in HQ gives 40/4096 ≈ 0.0098 with all-passes and 40/1024
    // without.
    float gain = (float)(std::clamp(d->ctl[REVERB_WET], 0, 256) * step);
    float g = (allpass ? gain : 4 * gain) / 4096.0f;
    for (int ch = 0; ch < channels; ch++)
        for (int32_t i = 0; i < n; i++) sum[ch][i] *= g;
}

static void dry_and_width(const reverb_data* d, msynth_module* m, int channels, int32_t off, int32_t n) {
    int32_t dry = d->ctl[REVERB_DRY];
    // Dry uses the raw inputs, not the DC-filtered copy. A value of 256 adds them at x1.
    if (dry > 0) {
        float k = (float)dry / 256.0f;
        for (int ch = 0; ch < channels; ch++) {
            const float* in = m->inputs[ch] + off;
            float* out = m->outputs[ch] + off;
            for (int32_t i = 0; i < n; i++) out[i] += in[i] * k;
        }
    }
    int32_t width = std::clamp(d->ctl[REVERB_WIDTH], 0, 256);
    if (channels == 2 && width != 256) {
        // a runs from 128 to 256, so width 0 gives p = q = 0.5, and width 128 gives p = 0.75, q =
        // 0.25.
        int32_t a = width / 2 + 128;
        float p = (float)a / 256.0f, q = (float)(256 - a) / 256.0f;
        float* l = m->outputs[0] + off;
        float* r = m->outputs[1] + off;
        for (int32_t i = 0; i < n; i++) {
            l[i] = r[i] * q + l[i] * p;
            r[i] = l[i] * q + r[i] * p;  // mixes in the new left: the width as it has always sounded
        }
    }
}

static int64_t reverb_render(uint32_t mod, msynth_net* net) {
    reverb_data* d = data_of(mod, net);
    int channels = channels_of(d);
    // The channel count is set even before the buffers exist, so the module's ports follow the
    // mode.
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    if (!d->ready) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames;
    bool input = module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1));
    // Frozen reverb skips the tail detector and keeps sounding. Otherwise an idle module or a
    // finished tail renders nothing.
    if (input) {
        d->idle = 0;
        d->tail = 0;
        d->scan = 0;
    } else if (d->idle || (!d->ctl[REVERB_FREEZE] && !tail_goes_on(d, n))) {
        return MSYNTH_RENDER_NOTHING;
    }
    // Deferred controller work happens only in blocks that are actually rendered.
    if (d->changed) apply_controllers(d, net->sample_rate);
    for (int ch = 0; ch < channels; ch++) {
        float* out = m->outputs[ch] + off;
        // With no input the filter gets nullptr. A nonzero return clears the block before
        // reverberate reads it.
        if (dc_filter_run(&d->dc, ch, input ? m->inputs[ch] + off : nullptr, out, n))
            memset(out, 0, (size_t)n * sizeof(float));
    }
    // The buffers are about to be written, so clean no longer holds.
    d->clean = 0;
    reverberate(d, m, channels, off, n);
    dry_and_width(d, m, channels, off, n);
    return MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Commands

static int64_t reverb_init(uint32_t mod, msynth_net* net) {
    reverb_data* d = data_of(mod, net);
    const module_ctl_row rows[REVERB_CTLS] = {
        {87, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 0},
        {88, "", 0, 256, 40, MSYNTH_CTL_SCALED, 256, 0},
        {89, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 1},
        {209, "", 0, 256, 128, MSYNTH_CTL_SCALED, 256, 1},
        {85, "", 0, 256, 256, MSYNTH_CTL_SCALED, 256, 1},
        {210, "", 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 2},
        {53, "HQ;HQmono;LQ;LQmono", 0, 3, 0, MSYNTH_CTL_DIRECT, 3, 2},
        {211, msynth_get_text(0), 0, 1, 1, MSYNTH_CTL_DIRECT, 1, 2},
        {212, "", 0, 128, 16, MSYNTH_CTL_SCALED, 128, 2},
        {213, "", 0, 32768, 0, MSYNTH_CTL_DIRECT, 32768, 2},
    };
    module_register_ctls(mod, rows, REVERB_CTLS, d->ctl, net);
    // The data is fetched again after registration rather than through the earlier pointer.
    d = data_of(mod, net);
    dc_filter_init(&d->dc, net->sample_rate);
    d->longest = 0;
    // changed = 1 makes the first rendered block apply every controller, and idle = 1 keeps the
    // module silent until input arrives.
    d->changed = 1;
    d->clean = 1;
    d->idle = 1;
    d->tail = 0;
    d->scan = 0;
    // This is 5 s of unchecked tail, 220500 frames at 44100 Hz, capped at INT32_MAX / 2.
    d->tail_len = (int32_t)std::min<int64_t>((int64_t)net->sample_rate * 5, INT32_MAX / 2);
    d->mix = (float*)kmem_new((uint64_t)std::max(net->max_block_frames, 1) * sizeof(float), TAG);
    return 1;
}

static int64_t reverb_setup_finished(uint32_t mod, msynth_net* net) {
    reverb_data* d = data_of(mod, net);
    free_buffers(d);  // a second setup starts over
    // Lengths are set first so fit_buffers knows how much to allocate. Positions and low-pass
    // state then restart from zero.
    reverb_set_lengths(d, net->sample_rate);
    for (reverb_comb& c : d->comb) c.pos = 0, c.store = 0.0f;
    for (reverb_allpass& a : d->allpass) a.pos = 0, a.fb = 0.5f;
    // ready needs every line and the mix block. Partial success is undone, so render never sees
    // half-made lines.
    d->ready = fit_buffers(d, 0) && d->mix;
    if (!d->ready) free_buffers(d);
    d->clean = 1;  // new buffers start zeroed
    return 1;
}

static int64_t reverb_clean(uint32_t mod, msynth_net* net) {
    reverb_data* d = data_of(mod, net);
    // Zeroing is skipped when nothing has been written since the last clean.
    if (!d->clean) {
        zero_buffers(d);
        d->clean = 1;
    }
    dc_filter_reset(&d->dc);
    d->idle = 1;
    d->tail = 0;
    d->scan = 0;
    return 1;
}

int64_t msynth_reverb(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(reverb_data);
    case MSYNTH_CMD_GET_INFO:       return (int64_t)module_info_text("Reverberator", "Ревербератор");
    case MSYNTH_CMD_INIT:           return reverb_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return reverb_setup_finished(mod, net);
    case MSYNTH_CMD_CLEAN:          return reverb_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return reverb_render(mod, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        // The event is only marked here, and apply_controllers reads the new values in the next
        // rendered block.
        data_of(mod, net)->changed = 1;
        return 0;
    case MSYNTH_CMD_CLOSE: {
        reverb_data* d = data_of(mod, net);
        free_buffers(d);
        kmem_free(d->mix);
        d->mix = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
