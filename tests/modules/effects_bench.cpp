// tests/modules/effects_bench.cpp: the render cost of each effect module at 44100 Hz with
// 256- and 882-frame blocks, in ns per stereo frame ("ns_per_frame"), on white noise through
// a real net. Only the module's own MSYNTH_CMD_RENDER calls are timed (manual time), so the
// source and the net's mixing are left out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/kmem.h"
#include "modules/amplifier.h"
#include "modules/compressor.h"
#include "modules/dc_blocker.h"
#include "modules/delay.h"
#include "modules/distortion.h"
#include "modules/echo.h"
#include "modules/eq.h"
#include "modules/feedback.h"
#include "modules/filter.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

// Sample rate of the net; also the length of the noise table, so the source repeats once per
// second.
constexpr int RATE = 44100;

// Fills one second with a linear congruential generator: s >> 8 keeps 24 bits (0..16777215),
// dividing by 2^23 and subtracting 1 gives -1..1, and the 0.7 factor leaves noise in -0.7..0.7.
static std::vector<float> noise_table() {
    std::vector<float> v(RATE);
    uint32_t s = 1;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = (float)((double)(s >> 8) / 8388608.0 - 1.0) * 0.7f;
    }
    return v;
}

static const std::vector<float> noise = noise_table();
// Read position into the table; it carries on across blocks and benchmarks, so the noise continues
// instead of restarting.
static int64_t source_pos;

// A generator playing the noise table on both channels.
static int64_t source(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_GENERATOR;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = &net->mods[mod];
    for (int32_t i = 0; i < m->render_frames; i++) {
        // The modulo wraps the one-second table.
        float x = noise[(size_t)((source_pos + i) % RATE)];
        m->outputs[0][m->render_offset + i] = x;
        // The right channel is the negated left, so the two channels differ.
        m->outputs[1][m->render_offset + i] = -x;
    }
    // Advances by the frames just written, so the next block continues from there.
    source_pos += m->render_frames;
    return MSYNTH_RENDER_SIGNAL;
}

// Times the module's render calls.
static msynth_handler timed_handler;
// The render time of the current iteration; reset before each block.
static std::chrono::nanoseconds timed;

static int64_t timer(int32_t mod, msynth_event* evt, msynth_net* net) {
    // Commands other than render pass straight through untimed.
    if (evt->command != MSYNTH_CMD_RENDER) return timed_handler(mod, evt, net);
    auto t0 = std::chrono::steady_clock::now();
    int64_t a = timed_handler(mod, evt, net);
    timed += std::chrono::steady_clock::now() - t0;
    return a;
}

struct setting {
    int ctl, value;
};

static void run(benchmark::State& state, msynth_handler h, std::vector<setting> settings) {
    // The function-local static runs kmem_global_init only on the first call to run.
    static bool once = (kmem_global_init(), true);
    (void)once;
    int block = (int)state.range(0);
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, RATE, 125, 6, nullptr, 0x01090502, net);
    int src = msynth_add_module(-1, source, "Source", 0, 0, 0, 0, 125, 6, net);
    int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
    // Links the source into the module's inputs (the destination comes before the source in this
    // call).
    msynth_add_link(1, (uint32_t)mod, (uint32_t)src, -1, net);
    // Links the module's outputs to module 0, the net's Output.
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    for (const setting& s : settings) {
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_SET_GLOBAL_CTL;
        e.ctl.num = (uint16_t)s.ctl;
        const msynth_ctl& c = net->mods[mod].ctls[s.ctl];
        // Direct controllers take the raw value; scaled ones are normalized from the value's
        // offset above the controller's minimum.
        e.ctl.val = (uint16_t)(c.type == MSYNTH_CTL_DIRECT ? s.value
                                                           : msynth_normalize_ctl_value((uint32_t)mod, s.ctl, s.value - c.min, 1, net));
        msynth_handle_event((uint32_t)mod, &e, net);
    }
    // The timer is put in only after setup, so only block renders are measured; the real handler
    // is put back before the net is deinitialized.
    timed_handler = net->mods[mod].handler;
    net->mods[mod].handler = timer;
    int64_t frames = 0;
    double total_ns = 0;
    for (auto _ : state) {
        timed = std::chrono::nanoseconds(0);
        // Prepares one block of block frames, which msynth_render_all then renders through the
        // whole net.
        msynth_prepare_render(block, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        frames += block;
        total_ns += (double)timed.count();
        // With manual time, the reported iteration time is only the module's own render time, not
        // the source or the mixing.
        state.SetIterationTime((double)timed.count() * 1e-9);
    }
    // For example, 10,000 iterations at 256 frames totalling 2,560,000 ns give 1 ns per frame; if
    // no iteration ran, the counter is 0.
    state.counters["ns_per_frame"] = frames ? total_ns / (double)frames : 0.0;
    net->mods[mod].handler = timed_handler;
    msynth_deinit(net);
}

// Registers each effect at block sizes 256 and 882, using the timed render time as the benchmark's
// time.
#define EFFECT(name, handler, ...)                                                              \
    static void name(benchmark::State& s) { run(s, handler, __VA_ARGS__); }                      \
    BENCHMARK(name)->Arg(256)->Arg(882)->UseManualTime()

// An empty settings list leaves every controller at its default.
EFFECT(amplifier_copy, msynth_amplifier, {});
EFFECT(amplifier_all_stages, msynth_amplifier,
       {{AMPLIFIER_VOLUME, 300}, {AMPLIFIER_DC_OFFSET, 140}, {AMPLIFIER_ABSOLUTE, 1},
        {AMPLIFIER_INVERSE, 1}, {AMPLIFIER_WIDTH, 200}});
EFFECT(compressor_peak, msynth_compressor, {{COMPRESSOR_THRESHOLD, 64}});
EFFECT(compressor_rms, msynth_compressor, {{COMPRESSOR_THRESHOLD, 64}, {COMPRESSOR_MODE, 1}});
EFFECT(compressor_zero_latency, msynth_compressor, {{COMPRESSOR_THRESHOLD, 64}, {COMPRESSOR_MODE, 2}});
EFFECT(dc_blocker, msynth_dc_blocker, {});
EFFECT(delay, msynth_delay, {{DELAY_UNIT, 1}, {DELAY_L, 300}, {DELAY_R, 450}});
EFFECT(distortion_clipping, msynth_distortion, {{DISTORTION_POWER, 128}});
EFFECT(distortion_everything, msynth_distortion,
       {{DISTORTION_TYPE, 2}, {DISTORTION_POWER, 128}, {DISTORTION_BIT_DEPTH, 8},
        {DISTORTION_FREQ, 11025}, {DISTORTION_NOISE, 100}});
EFFECT(echo_stereo, msynth_echo, {});
EFFECT(echo_mono, msynth_echo, {{ECHO_CHANNELS, 0}});
EFFECT(eq, msynth_eq, {{EQ_LOW, 300}, {EQ_MIDDLE, 200}, {EQ_HIGH, 100}});
EFFECT(filter_hq_12db, msynth_filter, {{FILTER_FREQ, 3000}, {FILTER_RESONANCE, 500}});
EFFECT(filter_hq_48db_lfo, msynth_filter,
       {{FILTER_FREQ, 3000}, {FILTER_ROLL_OFF, 3}, {FILTER_LFO_AMP, 128}, {FILTER_MIX, 200}});
EFFECT(filter_lq_12db, msynth_filter, {{FILTER_FREQ, 3000}, {FILTER_MODE, 2}});
EFFECT(feedback_writer, msynth_feedback, {});
