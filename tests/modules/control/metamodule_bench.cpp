// tests/modules/control/metamodule_bench.cpp: the cost of a MetaModule around a project: a
// 16-track song on 8 Generators rendered at top level, and the same project inside a
// MetaModule (started by a note, "Play patterns" on with repeat) in an otherwise empty outer
// project, in ns per frame over ticks of 882 frames. "overhead_pct" of the nested run is
// measured against a top-level run made in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_render.h"
#include "engine/brenix_transport.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

constexpr int TICK = 882;
constexpr int TRACKS = 16;
constexpr int SYNTHS = 8;
constexpr int LINES = 64;
constexpr uint32_t FLAGS = BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX;

// The process-wide services, once for both benchmarks.
static void init_once() {
    static bool once = (kmem_global_init(), kfs_global_init(), brenix_global_init(), true);
    (void)once;
}

static brenix_engine* new_engine() {
    brenix_engine* e = (brenix_engine*)kmem_new(sizeof(brenix_engine), "bench");
    brenix_engine_init(FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, e);
    return e;
}

static void free_engine(brenix_engine* e) {
    brenix_engine_deinit(e);
    kmem_free(e);
}

// 8 Generators into the Output, 16 tracks of notes (a new note every other line per track).
static void make_song(brenix_engine* e) {
    int synth[SYNTHS];
    for (int s = 0; s < SYNTHS; s++) {
        synth[s] = msynth_add_module(-1, msynth_generator, nullptr, 0, 0, 0, 0, 125, 6, e->net);
        msynth_do_command((uint32_t)synth[s], MSYNTH_CMD_SETUP_FINISHED, e->net);
        msynth_add_link(1, 0, (uint32_t)synth[s], -1, e->net);
    }
    int p = brenix_new_pattern(LINES, TRACKS, 0, 0, 0, e);
    for (int l = 0; l < LINES; l += 2)
        for (int t = 0; t < TRACKS; t++)
            *brenix_get_pattern_note(p, t, l, e) = {(uint8_t)(37 + (t * 7 + l * 5) % 36), 0,
                                                     (uint16_t)(synth[t % SYNTHS] + 1), 0, 0, 0};
    brenix_sort_patterns(e);
    e->net->global_volume = 256;
}

static std::string song_image() {
    brenix_engine* e = new_engine();
    make_song(e);
    void* block = kmem_new(4, "bench");
    kfs_fd f = kfs_open_in_memory(block, 0);
    brenix_save_proj_to_fd(f, 0, e);
    std::string image((const char*)kfs_get_data(f), kfs_tell(f));
    kmem_free(kfs_get_data(f));
    kfs_close(f);
    free_engine(e);
    return image;
}

static void load(const std::string& image, brenix_engine* e) {
    void* block = kmem_new(image.size(), "bench");
    memcpy(block, image.data(), image.size());
    kfs_fd f = kfs_open_in_memory(block, image.size());
    brenix_load_proj_from_fd(f, BRENIX_LOAD_SORT_ONCE, e);
    kfs_close(f);
    kmem_free(block);
}

static double g_top_ns = 0;  // ns per frame of the last top-level run

// ns per frame over the benchmark's ticks of e.
static double run(benchmark::State& state, brenix_engine* e) {
    // Its own buffer: a render leaves a channel without a source alone.
    std::vector<float> out(2 * TICK, 0.0f);
    uint32_t time = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        brenix_render_request q;
        memset(&q, 0, sizeof(q));
        q.out_type = 2;
        q.out_buffer = out.data();
        q.out_channels = 2;
        q.frames = TICK;
        q.out_time = time;
        time += 1000;
        brenix_render(&q, e);
        benchmark::DoNotOptimize(out[0]);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double sum = 0;
    for (float x : out) sum += (double)x * x;
    state.counters["rms_last_tick"] = std::sqrt(sum / (2 * TICK));  // the song sounds in both runs
    double ns = s * 1e9 / ((double)state.iterations() * TICK);
    state.counters["ns_per_frame"] = ns;
    return ns;
}

static void BM_top_level(benchmark::State& state) {
    init_once();
    std::string image = song_image();
    brenix_engine* e = new_engine();
    e->flags |= BRENIX_ENGINE_RUN_COMMANDS_NOW;
    load(image, e);
    e->net->global_volume = 256;
    brenix_play(0, 1, -1, e);
    g_top_ns = run(state, e);
    brenix_stop(e);
    free_engine(e);
}

static void BM_inside_metamodule(benchmark::State& state) {
    init_once();
    std::string image = song_image();
    brenix_engine* outer = new_engine();
    int mod = msynth_add_module(-1, msynth_metamodule, nullptr, 0, 0, 0, 0, 125, 6, outer->net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, outer->net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, outer->net);
    outer->net->global_volume = 256;
    metamodule_data* d = (metamodule_data*)outer->net->mods[mod].data;
    load(image, d->container->engines[0]);
    d->ctl[METAMODULE_PLAY_PATTERNS] = 1;
    d->ctl[METAMODULE_INPUT_MODULE] = 256;  // no such module: the note only starts the song
    msynth_event note;
    memset(&note, 0, sizeof(note));
    note.command = MSYNTH_CMD_NOTE_ON;
    note.note.pitch = 30720 - 60 * 256;
    note.note.velocity = 256;
    brenix_add_msynth_event_NOT_SAFE(mod, &note, outer);
    double ns = run(state, outer);
    if (g_top_ns > 0) state.counters["overhead_pct"] = (ns / g_top_ns - 1.0) * 100.0;
    free_engine(outer);
}

BENCHMARK(BM_top_level)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_inside_metamodule)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_top_level)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_inside_metamodule)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
