// tests/modules/synths_ogg_bench.cpp: the render cost of the Vorbis player (one voice at the
// file's own speed, and resampled to another output rate or a note's speed) and of
// SpectraVoice with 16 voices in each interpolation, with 256- and 882-frame blocks, in ns
// per stereo frame ("ns_per_frame"). Only the module's own MSYNTH_CMD_RENDER calls are timed
// (manual time). The Ogg file is a 10 s stereo tone that sox writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/kmem.h"
#include "modules/spectravoice.h"
#include "modules/vorbis_player.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

static msynth_handler timed_handler;
static std::chrono::nanoseconds timed;

static int64_t timer(int32_t mod, msynth_event* evt, msynth_net* net) {
    if (evt->command != MSYNTH_CMD_RENDER) return timed_handler(mod, evt, net);
    auto t0 = std::chrono::steady_clock::now();
    int64_t a = timed_handler(mod, evt, net);
    timed += std::chrono::steady_clock::now() - t0;
    return a;
}

// The Ogg file is written by sox and read back only on first use; the bytes are then kept for the
// rest of the process. If sox exits with non-zero status, the empty string is kept, so every later
// Vorbis benchmark skips as well.
static const std::string& ogg_bytes() {
    static const std::string bytes = [] {
        if (std::system("sox -R -n -r 44100 -c 2 synths_ogg_bench.ogg synth 10 sine 440 sine 660 2>/dev/null") != 0)
            return std::string();
        std::ifstream f("synths_ogg_bench.ogg", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }();
    return bytes;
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

// voices notes from C5 upwards a fifth apart, held for the whole run.
static void run(benchmark::State& state, msynth_handler h, int rate, std::vector<setting> settings,
                int voices, bool ogg) {
    static bool once = (kmem_global_init(), true);
    (void)once;
    int block = (int)state.range(0);
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    // The net runs at rate, while the file is 44100 Hz. vorbis_resampled_to_48000 passes 48000 so
    // that the player has to resample.
    msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, rate, 125, 6, nullptr, 0x01090502, net);
    int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    if (ogg) {
        const std::string& bytes = ogg_bytes();
        // The net is deinitialized before returning, so a skipped benchmark still tears down what
        // it built.
        if (bytes.empty()) {
            state.SkipWithError("sox could not write the Ogg file");
            msynth_deinit(net);
            return;
        }
        // The file bytes are copied into kmem memory and handed to the module as chunk 0. This
        // happens before MSYNTH_CMD_SETUP_FINISHED.
        msynth_chunk c = {kmem_new(bytes.size(), "bench"), 0, 0};
        memcpy(c.data, bytes.data(), bytes.size());
        msynth_new_chunk((uint32_t)mod, 0, &c, net);
    }
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    for (const setting& s : settings) set_ctl(mod, s, net);
    for (int v = 0; v < voices; v++) {
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_NOTE_ON;
        e.id = v;
        e.note.velocity = 200;
        // v * 7 % 36 steps 0, 7, 14, 21, 28, 35, then 6 and so on, so the notes stay within 60 to
        // 95. For example, v = 1 gives note 67 and pitch 30720 - 67 * 256 = 13568.
        e.note.pitch = 30720 - (60 + v * 7 % 36) * 256;
        // The notes are handled at once instead of queued, so the voices already sound when the
        // first timed block renders. That is why the loop never queues or clears events.
        msynth_handle_event((uint32_t)mod, &e, net);
    }
    // The timer wraps only after the chunk, controls and notes are in place, so none of that setup
    // is counted.
    timed_handler = net->mods[mod].handler;
    net->mods[mod].handler = timer;
    int64_t frames = 0;
    double total_ns = 0;
    for (auto _ : state) {
        timed = std::chrono::nanoseconds(0);
        msynth_prepare_render(block, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        frames += block;
        total_ns += (double)timed.count();
        state.SetIterationTime((double)timed.count() * 1e-9);
    }
    // frames is zero only if the loop never ran, and then the counter is 0.
    state.counters["ns_per_frame"] = frames ? total_ns / (double)frames : 0.0;
    net->mods[mod].handler = timed_handler;
    msynth_deinit(net);
}

// The settings come from __VA_ARGS__ and are placed before voices and ogg to match run's parameter
// order. Each use registers 256- and 882-frame blocks.
#define SYNTH(name, handler, rate, voices, ogg, ...)                                           \
    static void name(benchmark::State& s) { run(s, handler, rate, __VA_ARGS__, voices, ogg); } \
    BENCHMARK(name)->Arg(256)->Arg(882)->UseManualTime()

// Repeat on: the file loops for as long as the benchmark runs.
SYNTH(vorbis_1x, msynth_vorbis_player, 44100, 1, true, {{VPLAYER_REPEAT, 1}});
SYNTH(vorbis_resampled_to_48000, msynth_vorbis_player, 48000, 1, true, {{VPLAYER_REPEAT, 1}});
// VPLAYER_FILE_SPEED 0 makes playback follow the note's pitch rather than the file's speed, and
// VPLAYER_INTERPOLATION 0 is the setting under test.
SYNTH(vorbis_note_speed_no_interpolation, msynth_vorbis_player, 44100, 1, true,
      {{VPLAYER_REPEAT, 1}, {VPLAYER_FILE_SPEED, 0}, {VPLAYER_INTERPOLATION, 0}});
SYNTH(vorbis_4_voices_note_speed, msynth_vorbis_player, 44100, 4, true,
      {{VPLAYER_REPEAT, 1}, {VPLAYER_FILE_SPEED, 0}, {VPLAYER_POLYPHONY, 4}});
// SPECTRAVOICE_MODE is left at the module's default. With ogg false, no chunk is loaded and the
// module renders from its controls alone.
SYNTH(spectravoice_16_voices_hqspline, msynth_spectravoice, 44100, 16, false,
      {{SPECTRAVOICE_POLYPHONY, 16}});
SYNTH(spectravoice_16_voices_hq, msynth_spectravoice, 44100, 16, false,
      {{SPECTRAVOICE_POLYPHONY, 16}, {SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_HQ}});
SYNTH(spectravoice_16_voices_lq, msynth_spectravoice, 44100, 16, false,
      {{SPECTRAVOICE_POLYPHONY, 16}, {SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_LQ}});
