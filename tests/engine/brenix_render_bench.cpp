// tests/engine/brenix_render_bench.cpp: the song engine's own cost per tick (882 frames,
// 20 ms at 44100 Hz, TPL 6) for 16 and 64 busy tracks (a pattern holds at most 32, so 64 are
// two patterns playing together), a note and an effect or controller in every cell of a
// looping song, played through modules that do nothing, so the net's share stays small (it
// is measured by msynth_render_bench). "core_pct" is the share of one core in real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/kfs.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_player.h"
#include "engine/brenix_render.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth.h"

constexpr int TICK = 882;
constexpr int LINES = 64;
constexpr int MODULES = 8;

static int64_t null_module(int32_t, msynth_event* evt, msynth_net*) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_GENERATOR;
    default:                         return 0;
    }
}

// Effects that last the line and work on every tick, and a controller column.
static brenix_note busy_cell(int track, int line) {
    int k = (track + line) % 8;
    brenix_note n = {(uint8_t)(37 + (track * 7 + line * 5) % 48), (uint8_t)(65 + k * 8),
                     (uint16_t)(1 + track % MODULES), 0, 0, 0};
    switch (k) {
    case 0: n.effect = BRENIX_FX_SLIDE_UP, n.ctl_val = 0x0008; break;
    case 1: n.effect = BRENIX_FX_VIBRATO, n.ctl_val = 0x0620; break;
    case 2: n.effect = BRENIX_FX_ARPEGGIO, n.ctl_val = 0x0407; break;
    case 3: n.effect = BRENIX_FX_VELOCITY_SLIDE, n.ctl_val = 0x0004; break;
    case 4: n.effect = BRENIX_FX_RETRIGGER, n.ctl_val = 0x0002; break;
    case 5: n.effect = 0x50, n.ctl_val = 0; break;  // delayed by half a line
    case 6: n.ctl = 1, n.ctl_val = (uint16_t)(line * 512); break;
    default: n.effect = BRENIX_FX_SLIDE_DOWN, n.ctl_val = 0x0010; break;
    }
    return n;
}

static void BM_render_tick(benchmark::State& state) {
    static bool once = (kmem_global_init(), kfs_global_init(), true);
    (void)once;
    int tracks = (int)state.range(0);
    brenix_engine* e = (brenix_engine*)kmem_new(sizeof(brenix_engine), "bench");
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX |
                           BRENIX_ENGINE_RUN_COMMANDS_NOW, 44100, nullptr, nullptr, nullptr, nullptr, e);
    for (int m = 0; m < MODULES; m++)
        msynth_add_module(-1, null_module, nullptr, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
    for (int first = 0; first < tracks; first += BRENIX_MAX_TRACKS) {
        int n = std::min(tracks - first, BRENIX_MAX_TRACKS);
        int p = brenix_new_pattern(LINES, n, 0, first, 0, e);
        for (int l = 0; l < LINES; l++)
            for (int t = 0; t < n; t++) *brenix_get_pattern_note(p, t, l, e) = busy_cell(first + t, l);
    }
    brenix_sort_patterns(e);
    brenix_play(0, 1, -1, e);

    static int16_t out[2 * TICK];
    brenix_render_request q;
    uint32_t time = 0;
    uint64_t events = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        memset(&q, 0, sizeof(q));
        q.out_type = 1;
        q.out_buffer = out;
        q.out_channels = 2;
        q.frames = TICK;
        q.out_time = time;
        time += 1000;
        brenix_render(&q, e);
        events += e->net->events_num;  // module events of the tick
    }
    // Real time of one tick is 20 ms: the share of a core is the time per tick over it.
    double tick_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                    (double)state.iterations();
    state.counters["core_pct"] = tick_s / 0.020 * 100.0;
    state.counters["events_per_tick"] = (double)events / (double)state.iterations();
    brenix_stop(e);
    brenix_engine_deinit(e);
    kmem_free(e);
}
BENCHMARK(BM_render_tick)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
