// tests/modules/synths/synths_fm_bench.cpp: the render cost of FM and DrumSynth at 44100 Hz in ns per
// stereo frame ("ns_per_frame") with 256- and 882-frame blocks: FM with 1, 8, 16 and 32 held
// voices (a module has at most 16: 32 are two modules) in its HQ, LQ and feedback settings,
// and DrumSynth with all 8 voices kept sounding. Only the modules' own MSYNTH_CMD_RENDER
// calls are timed (manual time), so event delivery and the net's mixing are left out.
#include <vector>

#include "modules/bench_kit.h"
#include "modules/synths/drumsynth.h"
#include "modules/synths/fm.h"

constexpr int RATE = 44100;

// modules of type h with settings into Output; notes[k] is played on module k % modules,
// again every `again` blocks (0: once). Reports ns per frame of all the modules together.
static void run(benchmark::State& state, msynth_handler h, int modules, std::vector<bench_setting> settings,
                std::vector<int> notes, int again) {
    msynth_net* net = bench_new_net(RATE);
    std::vector<int> mods;
    for (int k = 0; k < modules; k++) {
        int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
        msynth_add_link(1, 0, (uint32_t)mod, -1, net);
        msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
        for (const bench_setting& s : settings) bench_set_ctl(mod, s.ctl, s.value, net);
        mods.push_back(mod);
    }
    bench_time_renders(state, net, mods, (int)state.range(0), [&](int64_t blocks) {
        if (blocks != 0 && (again <= 0 || blocks % again != 0)) return;
        for (size_t k = 0; k < notes.size(); k++) {
            msynth_event e = bench_note_on((int32_t)k, 30720 - notes[k] * 256);
            msynth_add_event((uint32_t)mods[k % mods.size()], &e, net);
        }
    });
    msynth_deinit(net);
}

// Held notes spread over five octaves; polyphony 16, envelopes held at their sustain level.
static std::vector<int> chord(int voices) {
    std::vector<int> n;
    for (int i = 0; i < voices; i++) n.push_back(36 + (i * 7) % 60);
    return n;
}

static void fm(benchmark::State& state, int voices, std::vector<bench_setting> extra) {
    std::vector<bench_setting> s = {{FM_POLYPHONY, 16}, {FM_C_SUSTAIN, 200}, {FM_M_SUSTAIN, 200}};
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
