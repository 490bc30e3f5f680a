// tests/modules/synths_fm_bench.cpp: the render cost of FM and DrumSynth at 44100 Hz in ns per
// stereo frame ("ns_per_frame") with 256- and 882-frame blocks: FM with 1, 8, 16 and 32 held
// voices (a module has at most 16: 32 are two modules) in its HQ, LQ and feedback settings,
// and DrumSynth with all 8 voices kept sounding. Only the modules' own MSYNTH_CMD_RENDER
// calls are timed (manual time), so event delivery and the net's mixing are left out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/kmem.h"
#include "modules/drumsynth.h"
#include "modules/fm.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

constexpr int RATE = 44100;

// Times the modules' render calls.
static msynth_handler timed_handler;
static std::chrono::nanoseconds timed;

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

static void set_ctl(int mod, const setting& s, msynth_net* net) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    e.ctl.num = (uint16_t)s.ctl;
    const msynth_ctl& c = net->mods[mod].ctls[s.ctl];
    e.ctl.val = (uint16_t)(c.type == MSYNTH_CTL_DIRECT
                               ? s.value
                               : msynth_normalize_ctl_value((uint32_t)mod, s.ctl, s.value - c.min, 1, net));
    msynth_handle_event((uint32_t)mod, &e, net);
}

static void queue_note(int mod, int note, int32_t id, msynth_net* net) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_NOTE_ON;
    e.id = id;
    e.note.velocity = 200;
    e.note.pitch = 30720 - note * 256;
    msynth_add_event((uint32_t)mod, &e, net);
}

// modules of type h with settings into Output; notes[k] is played on module k % modules,
// again every `again` blocks (0: once). Reports ns per frame of all the modules together.
static void run(benchmark::State& state, msynth_handler h, int modules, std::vector<setting> settings,
                std::vector<int> notes, int again) {
    static bool once = (kmem_global_init(), true);
    (void)once;
    int block = (int)state.range(0);
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, RATE, 125, 6, nullptr, 0x01090502, net);
    timed_handler = h;
    std::vector<int> mods;
    for (int k = 0; k < modules; k++) {
        int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
        msynth_add_link(1, 0, (uint32_t)mod, -1, net);
        msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
        for (const setting& s : settings) set_ctl(mod, s, net);
        net->mods[mod].handler = timer;
        mods.push_back(mod);
    }
    int64_t frames = 0, blocks = 0;
    double total_ns = 0;
    for (auto _ : state) {
        if (blocks == 0 || (again > 0 && blocks % again == 0))
            for (size_t k = 0; k < notes.size(); k++)
                queue_note(mods[k % mods.size()], notes[k], (int32_t)k, net);
        timed = std::chrono::nanoseconds(0);
        msynth_prepare_render(block, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        msynth_clear_events(net);
        frames += block;
        blocks++;
        total_ns += (double)timed.count();
        state.SetIterationTime((double)timed.count() * 1e-9);
    }
    state.counters["ns_per_frame"] = frames ? total_ns / (double)frames : 0.0;
    msynth_deinit(net);
}

// Held notes spread over five octaves; polyphony 16, envelopes held at their sustain level.
static std::vector<int> chord(int voices) {
    std::vector<int> n;
    for (int i = 0; i < voices; i++) n.push_back(36 + (i * 7) % 60);
    return n;
}

static void fm(benchmark::State& state, int voices, std::vector<setting> extra) {
    std::vector<setting> s = {{FM_POLYPHONY, 16}, {FM_C_SUSTAIN, 200}, {FM_M_SUSTAIN, 200}};
    s.insert(s.end(), extra.begin(), extra.end());
    run(state, msynth_fm, (voices + 15) / 16, s, chord(voices), 0);
}

#define FM_BENCH(name, voices, ...)                                                       \
    static void name(benchmark::State& s) { fm(s, voices, __VA_ARGS__); }                 \
    BENCHMARK(name)->Arg(256)->Arg(882)->UseManualTime()

FM_BENCH(fm_hq_stereo_1_voice, 1, {{FM_MODE, 0}});
FM_BENCH(fm_hq_stereo_8_voices, 8, {{FM_MODE, 0}});
FM_BENCH(fm_hq_stereo_16_voices, 16, {{FM_MODE, 0}});
FM_BENCH(fm_hq_stereo_32_voices, 32, {{FM_MODE, 0}});
FM_BENCH(fm_hq_mono_8_voices, 8, {{FM_MODE, 1}});
FM_BENCH(fm_lq_stereo_8_voices, 8, {{FM_MODE, 2}});
FM_BENCH(fm_hq_stereo_feedback_8_voices, 8, {{FM_MODE, 0}, {FM_M_FEEDBACK, 100}});
FM_BENCH(fm_hq_stereo_feedback_32_voices, 32, {{FM_MODE, 0}, {FM_M_FEEDBACK, 100}});

// Eight long drums (three bass drums, two hi-hats, three snares at the longest lengths),
// struck again every 10 blocks so that all eight always sound.
static void drumsynth_8_voices(benchmark::State& state) {
    run(state, msynth_drumsynth, 1,
        {{DRUMSYNTH_POLYPHONY, 8}, {DRUMSYNTH_BASS_LENGTH, 256}, {DRUMSYNTH_HIHAT_LENGTH, 256},
         {DRUMSYNTH_SNARE_LENGTH, 256}},
        {108, 109, 110, 76, 77, 7, 8, 10}, 10);
}
BENCHMARK(drumsynth_8_voices)->Arg(256)->Arg(882)->UseManualTime();
