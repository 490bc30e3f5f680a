// tests/engine/brenix_export_bench.cpp: the export speed, the product's main figure: a
// 60-second project of four Kicker modules (kicks on every line of one of them, two voices
// each, some notes overlapping) exported to a 16-bit and a float WAV file. "realtime" is
// how many seconds of song one second of export makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_pattern.h"
#include "modules/synths/kicker.h"
#include "msynth/msynth.h"

constexpr int KICKERS = 4;
constexpr int LINES = 500;  // 60 s at 125 BPM, 6 ticks per line, 44100 Hz
constexpr double SONG_SECONDS = 60.0;

static void BM_export_kickers(benchmark::State& state) {
    static bool once = (kmem_global_init(), kfs_global_init(), true);
    (void)once;
    int type = (int)state.range(0);
    brenix_engine* e = (brenix_engine*)kmem_new(sizeof(brenix_engine), "bench");
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX |
                           BRENIX_ENGINE_NO_SCOPES, 44100, nullptr, nullptr, nullptr, nullptr, e);
    int mods[KICKERS];
    for (int k = 0; k < KICKERS; k++) {
        mods[k] = msynth_add_module(-1, msynth_kicker, nullptr, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
        msynth_do_command((uint32_t)mods[k], MSYNTH_CMD_SETUP_FINISHED, e->net);
        msynth_add_link(1, 0, (uint32_t)mods[k], -1, e->net);
        *e->net->mods[mods[k]].ctls[KICKER_POLYPHONY].val = 2;
        *e->net->mods[mods[k]].ctls[KICKER_WAVEFORM].val = k % 3;
    }
    int p = brenix_new_pattern(LINES, KICKERS, 0, 0, 0, e);
    for (int line = 0; line < LINES; line++)
        for (int k = 0; k < KICKERS; k++)
            if (line % KICKERS == k || line % 8 == 0)
                *brenix_get_pattern_note(p, k, line, e) =
                    brenix_note{(uint8_t)(37 + k * 5), 0, (uint16_t)(mods[k] + 1), 0, 0, 0};
    brenix_sort_patterns(e);
    const char* path = type == BRENIX_EXPORT_FLOAT ? "3:/brenix_export_bench_f.wav" : "3:/brenix_export_bench.wav";
    double seconds = 0;
    for (auto _ : state) {
        uint32_t start = ktime_get_ms();
        int r = brenix_export_to_wav(path, type, BRENIX_EXPORT_MIX, 0, nullptr, nullptr, e);
        seconds += (double)(ktime_get_ms() - start) * 0.001;
        if (r != 0) state.SkipWithError("export failed");
    }
    state.counters["realtime"] = seconds > 0 ? SONG_SECONDS * (double)state.iterations() / seconds : 0;
    kfs_remove_file(path);
    brenix_engine_deinit(e);
    kmem_free(e);
}
BENCHMARK(BM_export_kickers)->Arg(BRENIX_EXPORT_INT16)->Arg(BRENIX_EXPORT_FLOAT)->Unit(benchmark::kMillisecond);
