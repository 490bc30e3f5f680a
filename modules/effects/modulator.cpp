// modules/effects/modulator.cpp: the Modulator effect.
//
// Render of one range: channel count -> signal test on the input starts the net keeps for
// the linked modules (the phase types play out their delay line first) -> sources from the
// input links in link order (amplitude: product of all; phase: the first is the carrier, the
// sum of the others the modulator, left in the output) -> the carrier through its delay line
// read at the modulated position -> volume.
#include "modules/effects/modulator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/kmem.h"
#include "base/small_math.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 23;
constexpr const char* TAG = "msynth_modulator";

enum { TYPE_AMPLITUDE, TYPE_PHASE, TYPE_PHASE_ABS };

static modulator_data* data_of(uint32_t mod, msynth_net* net) {
    return (modulator_data*)net->mods[mod].data;
}

// Channel k of a source, or its last channel when it has fewer; NULL when it has none.
static const float* source_channel(const msynth_module* src, int k) {
    int c = std::min(k, std::min(src->output_num, 2) - 1);
    return c >= 0 ? src->outputs[c] : nullptr;
}

// A linked module that counts as a source: existing, with output channels and buffers.
static const msynth_module* usable_source(uint32_t mod, int32_t s, int type, msynth_net* net) {
    if (s < 0 || (uint32_t)s == mod) return nullptr;
    const msynth_module* src = msynth_get_module((uint32_t)s, net);
    if (!src || src->output_num <= 0 || !src->outputs[0]) return nullptr;
    if (src->output_num >= 2 && !src->outputs[1]) return nullptr;
    if (type == TYPE_AMPLITUDE && (src->flags & MSYNTH_FLAG_CTL_OUTPUTS)) return nullptr;
    return src;
}

// The delayed carrier of one channel over n frames; the output holds the modulator sum on
// entry. Modulator values are clipped before they become integers.
template <int TYPE>
static void phase_channel(const modulator_data* d, float* line, const float* carrier, float* out,
                          int32_t n) {
    const int32_t mask = d->len - 1;
    const int64_t span = d->max_delay - 1;
    for (int32_t i = 0; i < n; i++) {
        int32_t p = d->write + i;
        line[p & mask] = carrier[i];
        int64_t m = module_clip_to_int(out[i] * 32768.0f, -65536, 65536);
        if (TYPE == TYPE_PHASE) {
            m = std::clamp<int64_t>(m, -32768, 32767);
            int64_t dl = (m + 32768) * span;
            int32_t f = (int32_t)((dl >> 1) & 0x7FFF), r = p - (int32_t)(dl >> 16);
            out[i] = ((float)(0x7FFF - f) * line[r & mask] + (float)f * line[(r - 1) & mask]) / 32768.0f;
        } else {
            int64_t a = m >= 32768 ? 32767 : m < -32768 ? 32768 : std::llabs(m);
            int64_t dl = a * span;
            int32_t f = (int32_t)(dl & 0x7FFF), r = p - (int32_t)(dl >> 15);
            out[i] = ((float)f * line[(r - 1) & mask] + (float)(0x7FFF - f) * line[r & mask]) / 32768.0f;
        }
    }
}

static bool has_links(const msynth_module* m) {
    for (int32_t i = 0; i < m->input_links_num; i++)
        if (m->input_links[i] >= 0) return true;
    return false;
}

static int64_t modulator_render(uint32_t mod, msynth_net* net) {
    modulator_data* d = data_of(mod, net);
    int channels = d->ctl[MODULATOR_CHANNELS] == 1 ? 1 : 2;
    module_set_channels(mod, channels, net);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames, V = d->ctl[MODULATOR_VOLUME];
    int type = std::clamp(d->ctl[MODULATOR_TYPE], 0, 2);
    bool signal = module_in_signal(m, 0) || (channels == 2 && module_in_signal(m, 1));
    if (!has_links(m) || !d->line[0] || !d->line[1]) return MSYNTH_RENDER_NOTHING;
    if (type == TYPE_AMPLITUDE) {
        if (!signal || V == 0) return MSYNTH_RENDER_NOTHING;
    } else if (signal) {
        d->tail = 0;
    } else if (d->tail < d->len) {
        d->tail += n;  // the delay line empties
    } else {
        d->write = (d->write + n) & (d->len - 1);
        return MSYNTH_RENDER_NOTHING;
    }

    const msynth_module* carrier = nullptr;
    int sources = 0;
    for (int32_t l = 0; l < m->input_links_num; l++) {
        const msynth_module* src = usable_source(mod, m->input_links[l], type, net);
        if (!src) continue;
        sources++;
        if (type != TYPE_AMPLITUDE && sources == 1) {
            carrier = src;  // only remembered; the output collects the modulators
            continue;
        }
        bool first_out = sources == (type == TYPE_AMPLITUDE ? 1 : 2);
        for (int k = 0; k < channels; k++) {
            const float* in = source_channel(src, k) + off;
            float* out = m->outputs[k] + off;
            if (first_out) memcpy(out, in, (size_t)n * sizeof(float));
            else if (type == TYPE_AMPLITUDE)
                for (int32_t i = 0; i < n; i++) out[i] *= in[i];
            else
                for (int32_t i = 0; i < n; i++) out[i] += in[i];
        }
    }
    if (sources == 0) return V == 0 ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_NOTHING;
    if (type != TYPE_AMPLITUDE && sources == 1) {
        for (int k = 0; k < channels; k++)
            memcpy(m->outputs[k] + off, source_channel(carrier, k) + off, (size_t)n * sizeof(float));
    } else if (type != TYPE_AMPLITUDE) {
        for (int k = 0; k < channels; k++) {
            const float* c = source_channel(carrier, k) + off;
            if (type == TYPE_PHASE) phase_channel<TYPE_PHASE>(d, d->line[k], c, m->outputs[k] + off, n);
            else phase_channel<TYPE_PHASE_ABS>(d, d->line[k], c, m->outputs[k] + off, n);
        }
        d->write = (d->write + n) & (d->len - 1);
    }
    if (V != 256) {
        float v = (float)V / 256.0f;
        for (int k = 0; k < channels; k++)
            for (int32_t i = 0; i < n; i++) m->outputs[k][off + i] *= v;
    }
    return V == 0 ? MSYNTH_RENDER_SILENCE : MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Commands

static int64_t modulator_init(uint32_t mod, msynth_net* net) {
    modulator_data* d = data_of(mod, net);
    const module_ctl_row rows[MODULATOR_CTLS] = {
        {43, "", 0, 512, 256, MSYNTH_CTL_SCALED, 256, 0},              // Volume
        {175, msynth_get_text(19), 0, 2, 0, MSYNTH_CTL_DIRECT, 2, 0},  // Modulation type
        {59, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},    // Channels
    };
    module_register_ctls(mod, rows, MODULATOR_CTLS, d->ctl, net);
    d = data_of(mod, net);
    d->max_delay = std::max(net->sample_rate / 25, 2);
    d->len = (int32_t)round_to_power_of_two((uint64_t)d->max_delay + 4);
    module_new_lines(d->line, 2, d->len, TAG);
    d->write = 0;
    d->tail = d->len;
    return 1;
}

int64_t msynth_modulator(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(modulator_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Amplitude or Phase modulator.\nFirst input = Carrier. Other inputs = Modulators.",
            "Амплитудный или фазовый модулятор.\nПервый вход = несущая. Остальные входы = модуляторы.");
    case MSYNTH_CMD_INIT:           return modulator_init(mod, net);
    case MSYNTH_CMD_CLEAN:
        data_of(mod, net)->tail = data_of(mod, net)->len;
        return 1;
    case MSYNTH_CMD_RENDER:         return modulator_render(mod, net);
    case MSYNTH_CMD_CLOSE: {
        modulator_data* d = data_of(mod, net);
        kmem_free(d->line[0]);
        kmem_free(d->line[1]);
        d->line[0] = d->line[1] = nullptr;
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
