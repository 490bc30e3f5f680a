// tests/modules/synths_gen_bench.cpp: the render cost of the Generator and the Analog
// generator at 44100 Hz in 882-frame blocks, in ns per stereo frame ("ns_per_frame") for 1,
// 8 and 32 sounding voices (the Generator has at most 16). Only the module's own
// MSYNTH_CMD_RENDER calls are timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/kmem.h"
#include "modules/analog_generator.h"
#include "modules/generator.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

constexpr int RATE = 44100;
constexpr int BLOCK = 882;

static msynth_handler timed_handler;
static std::chrono::nanoseconds timed;

// Stands in for the module's handler: every command other than MSYNTH_CMD_RENDER goes straight to
// timed_handler, and each render call is bracketed with steady_clock and its time added to timed,
// which run zeroes before every block.
static int64_t timer(int32_t mod, msynth_event* evt, msynth_net* net) {
    if (evt->command != MSYNTH_CMD_RENDER) return timed_handler(mod, evt, net);
    auto t0 = std::chrono::steady_clock::now();
    int64_t a = timed_handler(mod, evt, net);
    timed += std::chrono::steady_clock::now() - t0;
    return a;
}

struct setting {
    int ctl, value;
};

// A control of type MSYNTH_CTL_DIRECT takes value unchanged; any other type has the control's min
// subtracted and is passed through msynth_normalize_ctl_value, and the result is narrowed to 16
// bits before the module handles the event at once.
static void set_ctl(uint32_t mod, int ctl, int value, msynth_net* net) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    e.ctl.num = (uint16_t)ctl;
    const msynth_ctl& c = net->mods[mod].ctls[ctl];
    e.ctl.val = (uint16_t)(c.type == MSYNTH_CTL_DIRECT ? value
                                                       : msynth_normalize_ctl_value(mod, ctl, value - c.min, 1, net));
    msynth_handle_event(mod, &e, net);
}

// voices notes held from the first block on, spread over three octaves.
static void run(benchmark::State& state, msynth_handler h, int poly_ctl, std::vector<setting> settings) {
    // The static initializer makes kmem_global_init run only once per process, on the first
    // benchmark to call run.
    static bool once = (kmem_global_init(), true);
    (void)once;
    // The benchmark argument is the voice count. It is also set as the polyphony, so each held
    // note gets its own voice.
    int voices = (int)state.range(0);
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, RATE, 125, 6, nullptr, 0x01090502, net);
    uint32_t mod = (uint32_t)msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_add_link(1, 0, mod, -1, net);
    msynth_do_command(mod, MSYNTH_CMD_SETUP_FINISHED, net);
    set_ctl(mod, poly_ctl, voices, net);
    for (const setting& s : settings) set_ctl(mod, s.ctl, s.value, net);
    for (int v = 0; v < voices; v++) {
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_NOTE_ON;
        e.id = v;
        e.note.velocity = 200;
        // Because 37 % 36 is 1, v * 37 % 36 equals v for every v below 36. So the notes are
        // consecutive from 36: v = 8 gives note 44 and pitch 30720 - 44 * 256 = 19456.
        e.note.pitch = 30720 - (36 + v * 37 % 36) * 256;
        // The notes are queued rather than handled. The loop clears the queue after every render,
        // so they go out only with the first block.
        msynth_add_event(mod, &e, net);
    }
    // The timer is installed only after setup, so control changes and note queuing stay out of the
    // timed total. The module's own handler is saved so that it can be put back.
    timed_handler = net->mods[mod].handler;
    net->mods[mod].handler = timer;
    int64_t frames = 0;
    double total_ns = 0;
    // Each iteration renders one BLOCK-frame block. The render time alone becomes the iteration
    // time, which UseManualTime reports.
    for (auto _ : state) {
        timed = std::chrono::nanoseconds(0);
        msynth_prepare_render(BLOCK, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        msynth_clear_events(net);
        frames += BLOCK;
        total_ns += (double)timed.count();
        state.SetIterationTime((double)timed.count() * 1e-9);
    }
    // An 882-frame block whose renders took 441000 ns gives 500 ns per frame.
    state.counters["ns_per_frame"] = frames ? total_ns / (double)frames : 0.0;
    // The module's own handler is restored before msynth_deinit, so teardown commands reach it
    // directly.
    net->mods[mod].handler = timed_handler;
    msynth_deinit(net);
}

// Each use registers three runs: 1 voice, 8 voices and max_voices.
#define SYNTH(name, handler, poly, max_voices, ...)                                             \
    static void name(benchmark::State& s) { run(s, handler, poly, __VA_ARGS__); }               \
    BENCHMARK(name)->Arg(1)->Arg(8)->Arg(max_voices)->UseManualTime()

SYNTH(generator_triangle, msynth_generator, GENERATOR_POLYPHONY, 16,
      {{GENERATOR_WAVEFORM, GENERATOR_WAVE_TRIANGLE}, {GENERATOR_MODE, 0}, {GENERATOR_RELEASE, 100}});
SYNTH(generator_sin, msynth_generator, GENERATOR_POLYPHONY, 16,
      {{GENERATOR_WAVEFORM, GENERATOR_WAVE_SIN}, {GENERATOR_MODE, 0}, {GENERATOR_RELEASE, 100}});
// The module's default controls, apart from the polyphony that run sets.
SYNTH(analog_default, msynth_analog_generator, ANALOG_POLYPHONY, 32, {});
SYNTH(analog_hq_saw_two_osc_lp24, msynth_analog_generator, ANALOG_POLYPHONY, 32,
      {{ANALOG_MODE, 0}, {ANALOG_WAVEFORM, ANALOG_WAVE_SAW}, {ANALOG_FREQ2, 1010}, {ANALOG_FILTER, 5},
       {ANALOG_FFREQ, 3000}, {ANALOG_FRES, 600}, {ANALOG_FENV, 2}, {ANALOG_FATTACK, 60}});
SYNTH(analog_hq_sin_two_osc_lp12, msynth_analog_generator, ANALOG_POLYPHONY, 32,
      {{ANALOG_MODE, 0}, {ANALOG_WAVEFORM, ANALOG_WAVE_SIN}, {ANALOG_FREQ2, 990}, {ANALOG_FILTER, 1},
       {ANALOG_FFREQ, 5000}});
SYNTH(analog_lq_square_lp12, msynth_analog_generator, ANALOG_POLYPHONY, 32,
      {{ANALOG_MODE, 2}, {ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE}, {ANALOG_FILTER, 1}, {ANALOG_FFREQ, 5000}});
