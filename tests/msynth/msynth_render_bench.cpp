// tests/msynth/msynth_render_bench.cpp: the net's own cost of rendering an 882-frame block
// (20 ms at 44100 Hz) through 10, 100 and 500 pass-through modules, as a chain (each feeds
// the next) and as a fan (all feed Output), idle (no signal anywhere) or carrying a signal
// from one source. "per_module" is the time per module and block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "base/kmem.h"
#include "msynth/msynth.h"

// Builds one net per benchmark run from n pass-through modules. They are linked either as a chain
// from Output down to the last module, or as a fan where Output takes each module directly, and a
// sine generator can feed in at the far end. Each timed iteration clears the events, prepares an
// 882-frame block at the current time and renders the whole net. render_blocks drives all four
// cases through build, and the per_module counter turns total time into time per module and block.
constexpr int32_t BLOCK = 882;

// Copies its inputs to its outputs over the render range when they carry signal.
static int64_t pass_through(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_INPUTS_NUM:
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_EFFECT;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = &net->mods[mod];
    int32_t from = m->render_offset, to = from + m->render_frames;
    // Both inputs start at or past the range end, so neither carries signal in this block;
    // answering NOTHING skips the copy, which keeps the idle runs free of copying work.
    if (m->in_start[0] >= to && m->in_start[1] >= to) return MSYNTH_RENDER_NOTHING;
    for (int c = 0; c < 2; c++)
        std::copy(m->inputs[c] + from, m->inputs[c] + to, m->outputs[c] + from);
    return MSYNTH_RENDER_SIGNAL;
}

// A generator writing a quiet sine.
static int64_t source(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_INPUTS_NUM:  return 0;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_GENERATOR;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = &net->mods[mod];
    for (int c = 0; c < 2; c++)
        for (int32_t f = m->render_offset; f < m->render_offset + m->render_frames; f++)
            m->outputs[c][f] = 0.1f * std::sin((float)f * 0.05f);
    return MSYNTH_RENDER_SIGNAL;
}

enum shape { CHAIN, FAN };

static msynth_net* build(int n, shape s, bool signal) {
    // The static local runs kmem_global_init once per process however many benchmarks call build;
    // the comma expression yields true to initialise it.
    static bool once = (kmem_global_init(), true);
    (void)once;
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    msynth_init(MSYNTH_NET_NO_MIDI, 44100, 125, 6, nullptr, 0, net);
    // src stays -1 in the idle runs, and the links to it below are skipped on that value.
    int src = signal ? msynth_add_module(-1, source, "Source", 0, 0, 0, 0, 125, 6, net) : -1;
    int prev = 0;
    for (int i = 0; i < n; i++) {
        int m = msynth_add_module(-1, pass_through, nullptr, 0, 0, 0, 0, 125, 6, net);
        if (s == CHAIN) {
            // The first module argument is the receiving one: m joins prev's inputs, so Output
            // (slot 0) pulls the first module and each later module hangs below the one added
            // before it.
            msynth_add_link(1, (uint32_t)prev, (uint32_t)m, -1, net);
            prev = m;
        } else {
            // Every module feeds Output directly and, with a signal, reads the source itself.
            msynth_add_link(1, 0, (uint32_t)m, -1, net);
            if (src >= 0) msynth_add_link(1, (uint32_t)m, (uint32_t)src, -1, net);
        }
    }
    // Only the chain's last module gets the source, so the signal must pass through all n modules
    // to reach Output.
    if (s == CHAIN && src >= 0) msynth_add_link(1, (uint32_t)prev, (uint32_t)src, -1, net);
    return net;
}

static void render_blocks(benchmark::State& state, shape s, bool signal) {
    int n = (int)state.range(0);
    msynth_net* net = build(n, s, signal);
    ktime_ticks t = 0;
    for (auto _ : state) {
        msynth_clear_events(net);
        msynth_prepare_render(BLOCK, t, nullptr, 0, 0, net);
        msynth_render_all(net);
        // 1000 ticks per 882-frame block, the same rate as 500 ticks per 441 frames in the render
        // test's scope check.
        t += 1000;
        // Reading Output's last input sample keeps the render result observable to the compiler.
        benchmark::DoNotOptimize(net->mods[0].inputs[0][BLOCK - 1]);
    }
    // kIsIterationInvariantRate multiplies n by the iteration count and divides by elapsed time;
    // kInvert flips that into seconds per module and block. Example: 100 modules over 1000 blocks
    // in 0.05 s give 100000 / 0.05 = 2e6 per second, shown as 0.5 µs.
    state.counters["per_module"] =
        benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate |
                                          benchmark::Counter::kInvert);
    msynth_deinit(net);
}

static void BM_chain_idle(benchmark::State& state) { render_blocks(state, CHAIN, false); }
static void BM_fan_idle(benchmark::State& state) { render_blocks(state, FAN, false); }
static void BM_chain_signal(benchmark::State& state) { render_blocks(state, CHAIN, true); }
static void BM_fan_signal(benchmark::State& state) { render_blocks(state, FAN, true); }

BENCHMARK(BM_chain_idle)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_fan_idle)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_chain_signal)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_fan_signal)->Arg(10)->Arg(100)->Arg(500);
