// tests/modules/synths/synths_gen_bench.cpp: the render cost of the Generator and the Analog
// generator at 44100 Hz in 882-frame blocks, in ns per stereo frame ("ns_per_frame") for 1,
// 8 and 32 sounding voices (the Generator has at most 16). Only the module's own
// MSYNTH_CMD_RENDER calls are timed.
#include <cstring>
#include <vector>

#include "modules/bench_kit.h"
#include "modules/synths/analog_generator.h"
#include "modules/synths/generator.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

constexpr int RATE = 44100;
constexpr int BLOCK = 882;

// voices notes held from the first block on, spread over three octaves.
static void run(benchmark::State& state, msynth_handler h, int poly_ctl, std::vector<bench_setting> settings) {
    int voices = (int)state.range(0);
    msynth_net* net = bench_new_net(RATE);
    int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    bench_set_ctl(mod, poly_ctl, voices, net);
    for (const bench_setting& s : settings) bench_set_ctl(mod, s.ctl, s.value, net);
    for (int v = 0; v < voices; v++) {
        msynth_event e = bench_note_on(v, 30720 - (36 + v * 37 % 36) * 256);
        msynth_add_event((uint32_t)mod, &e, net);
    }
    bench_time_renders(state, net, mod, BLOCK);
    msynth_deinit(net);
}

#define SYNTH(name, handler, poly, max_voices, ...)                                             \
    static void name(benchmark::State& s) { run(s, handler, poly, __VA_ARGS__); }               \
    BENCHMARK(name)->Arg(1)->Arg(8)->Arg(max_voices)->UseManualTime()

SYNTH(generator_triangle, msynth_generator, GENERATOR_POLYPHONY, 16,
      {{GENERATOR_WAVEFORM, GENERATOR_WAVE_TRIANGLE}, {GENERATOR_MODE, 0}, {GENERATOR_RELEASE, 100}});
SYNTH(generator_sin, msynth_generator, GENERATOR_POLYPHONY, 16,
      {{GENERATOR_WAVEFORM, GENERATOR_WAVE_SIN}, {GENERATOR_MODE, 0}, {GENERATOR_RELEASE, 100}});
SYNTH(analog_default, msynth_analog_generator, ANALOG_POLYPHONY, 32, {});
SYNTH(analog_hq_saw_two_osc_lp24, msynth_analog_generator, ANALOG_POLYPHONY, 32,
      {{ANALOG_MODE, 0}, {ANALOG_WAVEFORM, ANALOG_WAVE_SAW}, {ANALOG_FREQ2, 1010}, {ANALOG_FILTER, 5},
       {ANALOG_FFREQ, 3000}, {ANALOG_FRES, 600}, {ANALOG_FENV, 2}, {ANALOG_FATTACK, 60}});
SYNTH(analog_hq_sin_two_osc_lp12, msynth_analog_generator, ANALOG_POLYPHONY, 32,
      {{ANALOG_MODE, 0}, {ANALOG_WAVEFORM, ANALOG_WAVE_SIN}, {ANALOG_FREQ2, 990}, {ANALOG_FILTER, 1},
       {ANALOG_FFREQ, 5000}});
SYNTH(analog_lq_square_lp12, msynth_analog_generator, ANALOG_POLYPHONY, 32,
      {{ANALOG_MODE, 2}, {ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE}, {ANALOG_FILTER, 1}, {ANALOG_FFREQ, 5000}});
