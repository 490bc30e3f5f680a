// tests/sound/sound_mix_bench.cpp: cost of one device buffer through the slot mixer: four
// active slots (the first renders direct, three through the mix buffer) into 16-bit and
// float buffers of 256 and 1024 stereo frames. Slots copy a prepared block, so the
// figure is the mixer's own. Counter ns_per_frame: time per device frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/kmem.h"
#include "sound/kalmir_sound.h"

namespace {

struct bench_source {
    std::vector<uint8_t> bytes;  // one mix buffer of prepared samples
};

int copy_slot(kalmir_sound* s, int slot) {
    kalmir_sound_slot* sl = &s->slots[slot];
    const bench_source* src = (const bench_source*)sl->user_data;
    size_t n = (size_t)sl->frames * (size_t)s->out_channels * (size_t)kalmir_sound_sample_size(s->out_type);
    memcpy(sl->out, src->bytes.data(), n);
    return KALMIR_SOUND_SLOT_SOUND;
}

void start_base_once() {
    static bool started = false;
    if (started) return;
    kmem_global_init();
    kalmir_sound_global_init();
    started = true;
}

template <int type>
void mix_four_slots(benchmark::State& state) {
    start_base_once();
    const int frames = (int)state.range(0);
    kalmir_sound s{};
    if (kalmir_sound_init(&s, nullptr, type, 44100, 2, KALMIR_SOUND_NO_DEVICE) != 0) {
        state.SkipWithError("kalmir_sound_init failed");
        return;
    }
    bench_source src;
    size_t sample_bytes = (size_t)kalmir_sound_sample_size(type);
    src.bytes.resize((size_t)KALMIR_SOUND_MIX_FRAMES * 2 * sample_bytes);
    for (size_t i = 0; i < src.bytes.size() / sample_bytes; i++) {
        if (type == KALMIR_SOUND_INT16) {
            int16_t v = (int16_t)((i * 7919) % 40000 - 20000);  // large enough to saturate now and then
            memcpy(&src.bytes[i * 2], &v, 2);
        } else {
            float v = (float)((i * 7919) % 2000) / 1000.0f - 1.0f;
            memcpy(&src.bytes[i * 4], &v, 4);
        }
    }
    for (int slot = 0; slot < KALMIR_SOUND_SLOTS; slot++) kalmir_sound_set_slot_callback(&s, slot, copy_slot, &src);
    std::vector<uint8_t> out((size_t)frames * 2 * sample_bytes);
    s.out_buffer = out.data();
    s.frames = frames;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kalmir_sound_render_slots(&s, 0));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter((double)frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    state.SetItemsProcessed((int64_t)state.iterations() * frames);
    kalmir_sound_deinit(&s);
}

BENCHMARK_TEMPLATE(mix_four_slots, KALMIR_SOUND_INT16)->Arg(256)->Arg(1024);
BENCHMARK_TEMPLATE(mix_four_slots, KALMIR_SOUND_FLOAT32)->Arg(256)->Arg(1024);

}  // namespace
