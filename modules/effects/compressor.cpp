// modules/effects/compressor.cpp: the Compressor effect.
//
// Render of one range:
//   inputs mixed here (the net leaves them, MSYNTH_FLAG_NO_INPUT_MIXING), skipping the
//   side-chain slot -> the detector: the side chain or the main input
//   peak / RMS: pieces ending at each millisecond; the input goes through a 1 ms ring and
//     comes out times a gain ramped towards the gain of the last measurement
//   zero latency: a gain per frame from the detector, applied at once
// Every measurement adds a history entry that the panel draws.
#include "modules/effects/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"

constexpr uint32_t    TYPE_SLOT = 12;
constexpr const char* TAG = "msynth_compressor";
constexpr float       STEP_EPSILON = 5.9604645e-08f;  // below this the gain jumps

static compressor_data* data_of(uint32_t mod, msynth_net* net) {
    return (compressor_data*)net->mods[mod].data;
}

// [SECTION] State

static void reset_state(compressor_data* d) {
    d->acc = 0;
    for (float* r : d->ring)
        if (r) memset(r, 0, (size_t)d->ring_size * sizeof(float));
    d->ring_pos = 0;
    d->peak = d->sum = 0.0f;
    d->count = 0;
    d->gain = d->step = 0.0f;
    d->envelope = d->new_algorithm ? 1.0f : 0.0f;
    d->idle = 1;
}

static void recompute(compressor_data* d, int32_t mode, int32_t rate) {
    const int32_t* c = d->ctl;
    d->threshold = (float)c[COMPRESSOR_THRESHOLD] * 0.00390625f;
    d->zero_threshold = 0;
    int64_t fs = mode == COMPRESSOR_ZERO_LATENCY ? rate : 1000;
    if ((d->new_algorithm || mode == COMPRESSOR_ZERO_LATENCY) && d->threshold == 0.0f) {
        d->threshold = 0x1p-9f;
        d->zero_threshold = 1;
    }
    d->slope = (float)c[COMPRESSOR_SLOPE] * 0.01f;
    int32_t att = c[COMPRESSOR_ATTACK], rel = c[COMPRESSOR_RELEASE];
    d->attack = att > 0 ? std::exp(-999.99994f / (float)(att * fs)) : 0.0f;
    d->release = rel > 0 ? std::exp(-999.99994f / (float)(rel * fs)) : 0.0f;
    d->recompute = 0;
}

static int64_t compressor_init(uint32_t mod, msynth_net* net) {
    compressor_data* d = data_of(mod, net);
    const module_ctl_row rows[COMPRESSOR_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},
        {120, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 1},
        {121, "%", 0, 200, 100, MSYNTH_CTL_SCALED, 100, 1},
        {50, msynth_get_text(37), 0, 500, 1, MSYNTH_CTL_SCALED, 500, 1},
        {51, msynth_get_text(37), 1, 1000, 300, MSYNTH_CTL_SCALED, 1000, 1},
        {53, msynth_get_text(30), 0, 2, 0, MSYNTH_CTL_DIRECT, 2, 2},
        {118, "", 0, 32, 0, MSYNTH_CTL_DIRECT, 32, 2},
    };
    module_register_ctls(mod, rows, COMPRESSOR_CTLS, d->ctl, net);
    d = data_of(mod, net);
    int32_t rate = net->sample_rate;
    d->new_algorithm = net->base_version > 0x01070302;
    // At least one 1/256 frame: the millisecond loop must always move.
    d->period = std::max((int32_t)((int64_t)rate * 256 / 1000), 1);
    // The ring holds the 1 ms delay plus a piece (up to a millisecond) at every rate.
    int32_t size = COMPRESSOR_RING;
    while (size < 2 * (rate / 1000) + 2) size *= 2;
    d->ring[0] = (float*)kmem_new((uint64_t)size * sizeof(float), TAG);
    d->ring[1] = (float*)kmem_new((uint64_t)size * sizeof(float), TAG);
    d->ring_size = size;
    if (!d->ring[0] || !d->ring[1]) {
        kmem_free(d->ring[0]);
        kmem_free(d->ring[1]);
        d->ring[0] = d->ring[1] = nullptr;
    }
    reset_state(d);
    d->history_pos = 0;
    d->history_acc = 0;
    d->recompute = 1;
    net->mods[mod].gui_window = module_panel_new(mod, "Compressor GUI", compressor_gui_handler, &d->wm, net);
    return 1;
}

// [SECTION] Input mixing

// A source module's output channel c (a mono source feeds both), and whether it has signal
// before end.
static const float* source_channel(const msynth_module* src, int c, int32_t end, bool* signal) {
    int sc = std::min(c, std::min(src->output_num, 2) - 1);
    const float* buf = src->outputs[sc] ? src->outputs[sc] : src->outputs[0];
    *signal = src->out_start[sc] < end;
    return buf;
}

// The main input: every linked module but the side chain, mixed into the input buffers over
// the range. false when there was none (the inputs are then zeros).
static bool mix_main_input(msynth_module* m, int32_t side_chain, msynth_net* net) {
    int32_t off = m->render_offset, n = m->render_frames, end = off + n;
    bool taken = false;
    for (int32_t i = 0; i < m->input_links_num; i++) {
        int32_t s = m->input_links[i];
        if (i + 1 == side_chain || s < 0 || (uint32_t)s >= net->mods_num) continue;
        const msynth_module* src = &net->mods[s];
        if (!(src->flags & MSYNTH_FLAG_EXISTS) || src->output_num <= 0 || !src->outputs[0]) continue;
        for (int c = 0; c < 2; c++) {
            bool signal;
            const float* buf = source_channel(src, c, end, &signal) + off;
            float* in = m->inputs[c] + off;
            if (!taken && signal) memcpy(in, buf, (size_t)n * sizeof(float));
            else if (!taken) memset(in, 0, (size_t)n * sizeof(float));
            else if (signal)
                for (int32_t k = 0; k < n; k++) in[k] += buf[k];
        }
        taken = true;
    }
    if (!taken)
        for (int c = 0; c < 2; c++) memset(m->inputs[c] + off, 0, (size_t)n * sizeof(float));
    return taken;
}

// The detector channels (NULL = silence): the side chain's outputs, or the main input when
// the setting names no usable module.
static void find_detector(msynth_module* m, int32_t side_chain, const float* det[2], msynth_net* net) {
    det[0] = m->inputs[0];
    det[1] = m->inputs[1];
    if (side_chain < 1 || side_chain > m->input_links_num) return;
    int32_t s = m->input_links[side_chain - 1];
    if (s < 0 || (uint32_t)s >= net->mods_num || !(net->mods[s].flags & MSYNTH_FLAG_EXISTS)) return;
    const msynth_module* src = &net->mods[s];
    if (!src->outputs[0]) {
        det[0] = det[1] = nullptr;
        return;
    }
    if (src->output_num <= 0) return;
    bool signal;
    for (int c = 0; c < 2; c++) det[c] = source_channel(src, c, 0, &signal);
}

// [SECTION] Gain

static uint8_t history_byte(float v) {
    return (uint8_t)module_clip_to_int(v * 128.0f, 0, 255);
}

static void add_history(msynth_module* m, compressor_data* d, uint8_t level, uint8_t gain) {
    d->level_history[d->history_pos] = level;
    d->gain_history[d->history_pos] = gain;
    d->history_pos = (d->history_pos + 1) & (COMPRESSOR_HISTORY - 1);
    module_bump_change(m);
}

// The gain for a level above the threshold with the new curve.
static float target_gain(const compressor_data* d, float level) {
    if (level <= d->threshold) return 1.0f;
    if (d->zero_threshold) return 0.0f;
    float t = d->threshold;
    return t / ((level - t) * d->slope + t);
}

static float smooth(float coef, float target, float envelope) {
    return (float)((double)(1.0f - coef) * target + (double)coef * envelope);
}

// End of a millisecond: the level measured, the gain computed and ramped towards.
static void measure(msynth_module* m, compressor_data* d, int32_t mode) {
    float level = d->peak;
    if (mode == COMPRESSOR_RMS) level = d->count > 0 ? std::sqrt(d->sum / (float)d->count) : 0.0f;
    d->peak = d->sum = 0.0f;
    d->count = 0;
    int32_t vol = d->ctl[COMPRESSOR_VOLUME];
    float gain;
    if (!d->new_algorithm) {
        float coef = level > d->envelope ? d->attack : d->release;
        d->envelope = (1.0f - coef) * level + coef * d->envelope;
        gain = d->envelope > d->threshold ? d->slope * (d->threshold - d->envelope) + 1.0f : 1.0f;
    } else {
        float target = target_gain(d, level);
        float coef = target <= d->envelope ? d->attack : d->release;
        d->envelope = smooth(coef, target, d->envelope);
        gain = d->envelope;
    }
    if (vol != 256) gain *= 0.00390625f * (float)vol;
    if (gain <= 0.0f) gain = 0.0f;
    d->step = (gain - d->gain) / (float)std::max(d->period / 256, 1);
    if (std::fabs(d->step) <= STEP_EPSILON) {
        d->step = 0.0f;
        d->gain = gain;
    }
    add_history(m, d, history_byte(level), history_byte(gain));
}

// [SECTION] Render

// Peak and RMS: pieces ending at each millisecond, the output delayed through the ring.
static int64_t render_measured(msynth_module* m, compressor_data* d, const float* det[2],
                               int32_t mode, int32_t rate) {
    int32_t off = m->render_offset, n = m->render_frames;
    int32_t mask = d->ring_size - 1;
    int32_t delay = rate / 1000;
    for (int32_t done = 0; done < n;) {
        int32_t piece = std::min(n - done, std::max((d->period - d->acc + 255) / 256, 0));
        int32_t at = off + done;
        for (int c = 0; c < 2; c++) {
            if (det[c]) {
                const float* x = det[c] + at;
                if (mode == COMPRESSOR_PEAK)
                    for (int32_t i = 0; i < piece; i++) d->peak = std::max(d->peak, std::fabs(x[i]));
                else
                    for (int32_t i = 0; i < piece; i++) d->sum += x[i] * x[i];
            }
            const float* in = m->inputs[c] + at;
            float* ring = d->ring[c];
            for (int32_t i = 0; i < piece; i++) ring[(d->ring_pos + i) & mask] = in[i];
        }
        d->count += 2 * piece;
        float g = d->gain;
        int32_t r = (d->ring_pos - delay) & mask;
        for (int c = 0; c < 2; c++) {
            const float* ring = d->ring[c];
            float* out = m->outputs[c] + at;
            g = d->gain;
            for (int32_t i = 0; i < piece; i++) {
                out[i] = ring[(r + i) & mask] * g;
                g += d->step;
            }
        }
        d->gain = g;
        d->ring_pos = (d->ring_pos + piece) & mask;
        d->acc += piece * 256;
        done += piece;
        if (d->acc >= d->period) {
            d->acc -= d->period;
            measure(m, d, mode);
        }
    }
    return MSYNTH_RENDER_SIGNAL;
}

// Zero latency: a gain per frame from the detector, applied at once.
static int64_t render_zero_latency(msynth_module* m, compressor_data* d, const float* det[2]) {
    int32_t off = m->render_offset, n = m->render_frames;
    const float* dl = det[0] ? det[0] + off : nullptr;
    const float* dr = det[1] ? det[1] + off : nullptr;
    const float* il = m->inputs[0] + off;
    const float* ir = m->inputs[1] + off;
    float* ol = m->outputs[0] + off;
    float* orr = m->outputs[1] + off;
    float env = d->envelope, block_peak = 0.0f, min_gain = 10.0f;
    for (int32_t i = 0; i < n; i++) {
        float x = std::max({dl ? std::fabs(dl[i]) : 0.0f, dr ? std::fabs(dr[i]) : 0.0f, 0.0f});
        block_peak = std::max(block_peak, x);
        float target = target_gain(d, x);
        float coef = target > env ? d->release : d->attack;
        env = smooth(coef, target, env);
        ol[i] = il[i] * env;
        orr[i] = env * ir[i];
        min_gain = std::min(min_gain, env);
    }
    d->envelope = env;
    uint8_t level = history_byte(block_peak), gain = history_byte(min_gain);
    int32_t every = std::max(d->period / 128, 1);  // two milliseconds
    d->history_acc += n;
    while (d->history_acc >= every) {
        d->level_history[d->history_pos] = level;
        d->gain_history[d->history_pos] = gain;
        d->history_pos = (d->history_pos + 1) & (COMPRESSOR_HISTORY - 1);
        d->history_acc -= every;
    }
    module_bump_change(m);
    int32_t vol = d->ctl[COMPRESSOR_VOLUME];
    if (vol != 256) {
        float v = (float)vol * 0.00390625f;
        for (int32_t i = 0; i < n; i++) {
            ol[i] *= v;
            orr[i] *= v;
        }
    }
    return vol == 0 ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_SIGNAL;
}

static int64_t compressor_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    compressor_data* d = data_of(mod, net);
    if (module_in_signal(m, 0) || module_in_signal(m, 1)) d->idle = 0;
    else if (d->idle) return MSYNTH_RENDER_NOTHING;
    if (!d->ring[0]) return MSYNTH_RENDER_NOTHING;
    int32_t mode = std::clamp(d->ctl[COMPRESSOR_MODE], 0, 2);
    if (d->recompute) recompute(d, mode, net->sample_rate);
    int32_t side_chain = d->ctl[COMPRESSOR_SIDE_CHAIN];
    mix_main_input(m, side_chain, net);
    const float* det[2];
    find_detector(m, side_chain, det, net);
    if (mode == COMPRESSOR_ZERO_LATENCY) return render_zero_latency(m, d, det);
    return render_measured(m, d, det, mode, net->sample_rate);
}

// [SECTION] Handler and panel

int64_t msynth_compressor(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(compressor_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Dynamic range compressor with side-chain.\nThreshold 256 = 0 dB.\n"
            "\xD0\xA1ompression algorithm is slightly different since Brenix 1.7.3.3.",
            "Компрессор динамического диапазона с side-chain входом.\nThreshold 256 = 0 дБ.\n"
            "Начиная с Brenix 1.7.3.3 алгоритм компрессии немного изменён.");
    case MSYNTH_CMD_INIT:           return compressor_init(mod, net);
    case MSYNTH_CMD_CLEAN:
        reset_state(data_of(mod, net));
        return 1;
    case MSYNTH_CMD_RENDER:         return compressor_render(mod, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        data_of(mod, net)->recompute = 1;
        return 0;
    case MSYNTH_CMD_CLOSE: {
        compressor_data* d = data_of(mod, net);
        kmem_free(d->ring[0]);
        kmem_free(d->ring[1]);
        d->ring[0] = d->ring[1] = nullptr;
        module_panel_remove(mod, d->wm, net);
        d->wm = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}

// Until windows exist the panel only sizes its data and keeps pointer events to itself;
// drawing the history comes with the window manager's drawing calls.
int compressor_gui_handler(wm_event* evt, window_manager*) {
    switch (evt->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(compressor_gui_data);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:    return 1;
    default:                   return 0;
    }
}
