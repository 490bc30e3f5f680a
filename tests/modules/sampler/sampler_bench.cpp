// tests/modules/sampler/sampler_bench.cpp: the Sampler's render cost with 32 voices playing a
// looped 16-bit sample at 44100 Hz (a loop of 9000 frames, or of 32 as chip sounds have), for
// each interpolation, with all envelopes off and with Volume, Panning and Pitch on (ticks,
// sub-steps, gain glides), the spline read at most four, eight and sixteen frames at a time
// where the processor can: ns per stereo frame ("ns_per_frame") and the share of one core it
// takes in real time ("core_percent").
#include <cmath>
#include <cstring>

#include "../bench_kit.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_read.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

constexpr int RATE = 44100;
constexpr int BLOCK = 882;

static void set_envelope(int mod, int index, bool on, msynth_net* net) {
    sampler_envelope* e = (sampler_envelope*)msynth_get_chunk((uint32_t)mod, SAMPLER_CHUNK_ENVELOPES + (uint32_t)index, net);
    if (on) e->flags |= SAMPLER_ENV_FLAG_ON;
    else e->flags &= (uint16_t)~SAMPLER_ENV_FLAG_ON;
}

static void run(benchmark::State& state) {
    int interp = (int)state.range(0);
    bool envelopes = state.range(1) != 0;
    int width = (int)state.range(2);
    int loop = (int)state.range(3);
    if (sampler_set_read_width(width) != width) {
        state.SkipWithError("this processor reads fewer frames at a time");
        return;
    }
    msynth_net* net = bench_new_net(RATE);
    int mod = msynth_add_module(-1, msynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    const int n = 10000;
    int16_t* s = (int16_t*)sampler_new_sample("bench", mod, n * 2, 16, 1, RATE, net, 0);
    for (int i = 0; i < n; i++) s[i] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * i / 100.0));
    sampler_sample_header* h = sampler_get_sample_header(mod, 0, net);
    h->loop_start = 1000;
    h->loop_len = (uint32_t)loop;
    h->type |= SAMPLER_LOOP_FORWARD;
    bench_set_ctl(mod, 2, interp, net);  // both direct: they take their own values
    bench_set_ctl(mod, 4, SAMPLER_MAX_VOICES, net);
    set_envelope(mod, SAMPLER_ENV_VOLUME, envelopes, net);
    set_envelope(mod, SAMPLER_ENV_PANNING, envelopes, net);
    set_envelope(mod, SAMPLER_ENV_PITCH, envelopes, net);
    sampler_refresh_envelopes(mod, net);
    for (int v = 0; v < SAMPLER_MAX_VOICES; v++) {
        msynth_event e = bench_note_on(v, 30720 - (40 + v) * 256 + v * 7);
        msynth_handle_event((uint32_t)mod, &e, net);
    }
    double ns = bench_time_renders(state, net, mod, BLOCK);
    state.counters["core_percent"] = ns * RATE * 1e-9 * 100;
    msynth_deinit(net);
    sampler_set_read_width(16);
}

// Arguments: interpolation (0 off, 1 linear, 2 spline), envelopes (0 off, 1 on), the most
// spline frames at a time (4, 8 or 16), loop length in frames.
BENCHMARK(run)->Name("sampler_32_voices")->ArgNames({"interp", "env", "width", "loop"})
    ->ArgsProduct({{0, 1}, {0, 1}, {16}, {9000, 32}})->UseManualTime();
BENCHMARK(run)->Name("sampler_32_voices")->ArgNames({"interp", "env", "width", "loop"})
    ->ArgsProduct({{2}, {0, 1}, {4, 8, 16}, {9000, 32}})->UseManualTime();
