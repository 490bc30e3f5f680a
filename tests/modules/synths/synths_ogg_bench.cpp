// tests/modules/synths/synths_ogg_bench.cpp: the render cost of the Vorbis player (one voice at the
// file's own speed, and resampled to another output rate or a note's speed) and of
// SpectraVoice with 16 voices in each interpolation, with 256- and 882-frame blocks, in ns
// per stereo frame ("ns_per_frame"). Only the module's own MSYNTH_CMD_RENDER calls are timed
// (manual time). The Ogg file is a 10 s stereo tone that sox writes.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/bench_kit.h"
#include "modules/synths/spectravoice.h"
#include "modules/synths/vorbis_player.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

static const std::string& ogg_bytes() {
    static const std::string bytes = [] {
        if (std::system("sox -R -n -r 44100 -c 2 synths_ogg_bench.ogg synth 10 sine 440 sine 660 2>/dev/null") != 0)
            return std::string();
        std::ifstream f("synths_ogg_bench.ogg", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// voices notes from C5 upwards a fifth apart, held for the whole run.
static void run(benchmark::State& state, msynth_handler h, int rate, std::vector<bench_setting> settings,
                int voices, bool ogg) {
    msynth_net* net = bench_new_net(rate);
    int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    if (ogg) {
        const std::string& bytes = ogg_bytes();
        if (bytes.empty()) {
            state.SkipWithError("sox could not write the Ogg file");
            msynth_deinit(net);
            return;
        }
        msynth_chunk c = {kmem_new(bytes.size(), "bench"), 0, 0};
        memcpy(c.data, bytes.data(), bytes.size());
        msynth_new_chunk((uint32_t)mod, 0, &c, net);
    }
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    for (const bench_setting& s : settings) bench_set_ctl(mod, s.ctl, s.value, net);
    for (int v = 0; v < voices; v++) {
        msynth_event e = bench_note_on(v, 30720 - (60 + v * 7 % 36) * 256);
        msynth_handle_event((uint32_t)mod, &e, net);
    }
    bench_time_renders(state, net, mod, (int)state.range(0));
    msynth_deinit(net);
}

#define SYNTH(name, handler, rate, voices, ogg, ...)                                           \
    static void name(benchmark::State& s) { run(s, handler, rate, __VA_ARGS__, voices, ogg); } \
    BENCHMARK(name)->Arg(256)->Arg(882)->UseManualTime()

// Repeat on: the file loops for as long as the benchmark runs.
SYNTH(vorbis_1x, msynth_vorbis_player, 44100, 1, true, {{VPLAYER_REPEAT, 1}});
SYNTH(vorbis_resampled_to_48000, msynth_vorbis_player, 48000, 1, true, {{VPLAYER_REPEAT, 1}});
SYNTH(vorbis_note_speed_no_interpolation, msynth_vorbis_player, 44100, 1, true,
      {{VPLAYER_REPEAT, 1}, {VPLAYER_FILE_SPEED, 0}, {VPLAYER_INTERPOLATION, 0}});
SYNTH(vorbis_4_voices_note_speed, msynth_vorbis_player, 44100, 4, true,
      {{VPLAYER_REPEAT, 1}, {VPLAYER_FILE_SPEED, 0}, {VPLAYER_POLYPHONY, 4}});
SYNTH(spectravoice_16_voices_hqspline, msynth_spectravoice, 44100, 16, false,
      {{SPECTRAVOICE_POLYPHONY, 16}});
SYNTH(spectravoice_16_voices_hq, msynth_spectravoice, 44100, 16, false,
      {{SPECTRAVOICE_POLYPHONY, 16}, {SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_HQ}});
SYNTH(spectravoice_16_voices_lq, msynth_spectravoice, 44100, 16, false,
      {{SPECTRAVOICE_POLYPHONY, 16}, {SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_LQ}});
