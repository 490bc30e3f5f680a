// tests/modules/sampler/sampler_kit.h: what the Sampler tests share: a Sampler in a real net
// (module_kit), instruments made in memory through the data-model calls, note events
// (synth_kit's for notes on) and per-tick rendering.
#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "modules/module_kit.h"
#include "modules/synth_kit.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_render.h"
#include "msynth/msynth_dsp.h"

constexpr int SK_RATE = 44100;
constexpr int SK_TICK = 882;  // frames per tick at 44100 Hz, 125 BPM (the kit's speed)

inline msynth_event sk_event(uint32_t command, int32_t id, int offset = 0) {
    return kit_note(command, id, 0, 256, offset);
}

// A 16-bit mono sample of n frames at rate in slot of k's Sampler, value(i) in -1..1.
inline int16_t* sk_sample16(module_kit& k, int slot, int n, int rate, const std::function<double(int)>& value) {
    int16_t* s = (int16_t*)sampler_new_sample("test", k.mod, (uint64_t)n * 2, 16, 1, rate, k.net, slot);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    for (int i = 0; i < n; i++) s[i] = (int16_t)std::lround(std::clamp(value(i), -1.0, 1.0) * 32767);
    return s;
}

// A looped sine of period frames in slot (the loop spans whole periods).
inline void sk_sine_loop(module_kit& k, int slot, int periods, int period, int rate = SK_RATE,
                         uint8_t loop = SAMPLER_LOOP_FORWARD) {
    int n = periods * period;
    sk_sample16(k, slot, n, rate, [&](int i) { return 0.5 * std::sin(2 * M_PI * i / period); });
    sampler_sample_header* h = sampler_get_sample_header(k.mod, (uint32_t)slot, k.net);
    ASSERT_NE(h, nullptr);
    h->loop_start = 0;
    h->loop_len = (uint32_t)n;
    h->type = (uint8_t)((h->type & ~SAMPLER_LOOP_MASK) | loop);
}

// Sets envelope index's flags and points and rebuilds its table.
inline void sk_envelope(module_kit& k, int index, uint16_t flags, const std::vector<sampler_env_point>& points,
                        uint16_t sustain = 0) {
    uint32_t num = SAMPLER_CHUNK_ENVELOPES + (uint32_t)index;
    void* c = msynth_get_or_new_chunk((uint32_t)k.mod, num, SAMPLER_ENV_HEADER_SIZE + 4 * points.size(), nullptr, 1, k.net);
    ASSERT_NE(c, nullptr);
    sampler_envelope* e = (sampler_envelope*)c;
    e->flags = flags;
    e->points_num = (uint16_t)points.size();
    e->sustain = sustain;
    if (!e->gain) e->gain = 100;
    std::copy(points.begin(), points.end(), sampler_env_points(e));
    sampler_refresh_envelopes(k.mod, k.net);
    sampler_make_env_tables(k.data<sampler_data>(), 1u << index);
}

struct sampler_kit : module_kit {
    explicit sampler_kit(int rate = SK_RATE, uint32_t version = KIT_VERSION)
        : module_kit(msynth_sampler, rate, version) {}

    sampler_data*       d() { return data<sampler_data>(); }
    sampler_instrument* ins() { return sampler_get_instrument(mod, net); }
    sampler_sample_header* header(int slot = 0) { return sampler_get_sample_header(mod, (uint32_t)slot, net); }
    sampler_voice&      voice(int i) { return d()->voices[i]; }

    int16_t* sample16(int slot, int n, int rate, const std::function<double(int)>& value) {
        return sk_sample16(*this, slot, n, rate, value);
    }
    void sine_loop(int slot, int periods, int period, int rate = SK_RATE, uint8_t loop = SAMPLER_LOOP_FORWARD) {
        sk_sine_loop(*this, slot, periods, period, rate, loop);
    }
    void envelope(int index, uint16_t flags, const std::vector<sampler_env_point>& points, uint16_t sustain = 0) {
        sk_envelope(*this, index, flags, points, sustain);
    }
    void note(int n, int32_t id = 1, int offset = 0, int velocity = 256) { queue(synth_note_on(n, id, offset, velocity)); }
    void note_off(int32_t id = 1, int offset = 0) { queue(sk_event(MSYNTH_CMD_NOTE_OFF, id, offset)); }
    // Renders whole ticks in blocks of one tick.
    void render_ticks(int ticks) { render((int64_t)ticks * SK_TICK, SK_TICK); }
};
