// tests/msynth/msynth_dsp_bench.cpp: speed of the shared DSP on the audio thread: the module
// resampler (44100 to 48000 Hz, stereo), a 4-stage biquad and a 1024-point FFT.
// Items are output frames, filtered samples and transforms; divide the time by them.
#include "base/kmem.h"
#include "msynth/biquad.h"
#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_resampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

static void init_once() {
    static bool done = false;
    if (!done) kmem_global_init();
    done = true;
}

static void BM_resampler_44100_to_48000(benchmark::State& state) {
    init_once();
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, 48000, 125, 6, nullptr, 0, net);
    int mod = msynth_add_module(-1, nullptr, "Voice", 0, 0, 0, 0, 125, 6, net);
    msynth_resampler* r = msynth_resampler_new((uint32_t)mod, net, 44100, 48000);
    const int frames = net->max_block_frames;  // 960: one 20 ms block
    std::vector<float> o0(frames), o1(frames);
    float* out[2] = {o0.data(), o1.data()};
    // The module's sound (a saw) is written once: with signal the resampler only rewrites
    // the four history entries, so the loop times the resampler alone.
    int n = msynth_resampler_begin(r, frames);
    for (int c = 0; c < 2; c++) {
        float* b = msynth_get_resample_buf((uint32_t)mod, net, c) + 4;
        for (int i = 0; i < n; i++) b[i] = (float)(i & 63) * (1.0f / 64);
    }
    int64_t done = 0;
    for (auto _ : state) {
        msynth_resampler_begin(r, frames);
        msynth_resampler_end(r, MSYNTH_RENDER_SIGNAL, out, 2, 0);
        benchmark::DoNotOptimize(o0.data());
        done += frames;
    }
    state.SetItemsProcessed(done);  // stereo output frames
    msynth_resampler_remove(r);
    msynth_deinit(net);
}
BENCHMARK(BM_resampler_44100_to_48000);

static void BM_biquad_4_stages(benchmark::State& state) {
    init_once();
    biquad_filter* f = biquad_filter_new();
    biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, 44100, BIQUAD_Q_MODE_Q, 4, 1000, 0, 4);
    std::vector<float> buf(1024);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (float)std::sin(i * 0.3);
    int64_t done = 0;
    for (auto _ : state) {
        biquad_filter_run(f, 0, buf.data(), buf.data(), (int)buf.size());
        benchmark::DoNotOptimize(buf.data());
        done += (int64_t)buf.size();
    }
    state.SetItemsProcessed(done);  // samples of one channel through all four sections
    biquad_filter_remove(f);
}
BENCHMARK(BM_biquad_4_stages);

static void BM_fft_1024(benchmark::State& state) {
    const uint32_t n = 1024;
    std::vector<float> re(n), im(n, 0.0f);
    for (uint32_t i = 0; i < n; i++) re[i] = (float)std::sin(i * 0.1) + 0.25f * (float)std::cos(i * 1.7);
    int64_t done = 0;
    for (auto _ : state) {
        // Forward and back keeps the values in range however long the loop runs.
        msynth_fft(0, im.data(), re.data(), n);
        msynth_fft(MSYNTH_FFT_INVERSE, im.data(), re.data(), n);
        benchmark::DoNotOptimize(re.data());
        done += 2;
    }
    state.SetItemsProcessed(done);  // transforms
}
BENCHMARK(BM_fft_1024);
