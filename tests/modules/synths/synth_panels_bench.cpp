// tests/modules/synths/synth_panels_bench.cpp: one draw of each synth, effect and control panel
// at 1600 x 400 on SDL's offscreen driver (the window manager's software framebuffer),
// waveform previews, envelopes, bars, the spectrum, the Compressor's history, Filter Pro's
// response, the curve editors and the "Send the value to:" blocks included; the goal is under 2 ms a panel.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "modules/control/multictl.h"
#include "modules/control/pitch2ctl.h"
#include "modules/control/sound2ctl.h"
#include "modules/control/velocity2ctl.h"
#include "modules/effects/compressor.h"
#include "modules/effects/filter_pro.h"
#include "modules/effects/waveshaper.h"
#include "modules/synths/analog_generator.h"
#include "modules/synths/drumsynth.h"
#include "modules/synths/generator.h"
#include "modules/synths/spectravoice.h"
#include "modules/synths/vorbis_player.h"
#include "msynth/msynth_types.h"
#include "wm/wm.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

// The panel is drawn at W x H, while the window manager and its root window are made 80 pixels
// taller than the panel.
constexpr int W = 1600;
constexpr int H = 400;

// Each benchmark run builds a fresh window manager, root window and engine, adds one module of
// handler h, lets setup write its controls or data, and attaches the module's GUI window under
// root. Only draw_window is timed. Teardown runs in reverse order: engine, then root, then the
// window manager.
void draw_panel(benchmark::State& state, msynth_handler h, void (*setup)(msynth_module*, msynth_net*)) {
    // The static initializer uses the comma operator, so the three global inits run once per
    // process and later benchmarks reuse them.
    static bool base = (kmem_global_init(), kfs_global_init(), kprofile_global_init(), true);
    (void)base;
    // The driver is chosen before wm_init, so no display is needed; the third argument 1
    // overwrites any value already in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    kprofile_set_int_value("nosws", 1, nullptr);
    window_manager wm = {};
    // On failure the benchmark is reported as an error and returns before any engine exists, so
    // there is nothing to tear down.
    if (wm_init("Bench", W, H + 80, 0, &wm) != 0) {
        state.SkipWithError("no window manager");
        return;
    }
    wm_window* root = new_window("root", 0, 0, W, H + 80, wm.color1, nullptr, nullptr, &wm);
    brenix_engine e;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, root, nullptr,
                       nullptr, nullptr, &e);
    int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, e.net);
    // setup runs after MSYNTH_CMD_SETUP_FINISHED, so the values it writes into controls or data
    // are the ones the panel draws.
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, e.net);
    msynth_module* m = &e.net->mods[mod];
    if (setup) setup(m, e.net);
    wm_window* g = m->gui_window;
    add_child(root, g, &wm);
    // The size is set after add_child and before show_window and recalc_regions, so the timed
    // draws use the W x H panel.
    g->xsize = W, g->ysize = H;
    show_window(root);
    recalc_regions(&wm);
    // Only this loop is measured; window creation, module setup and teardown are outside the
    // timing.
    for (auto _ : state) draw_window(g, &wm);
    brenix_engine_deinit(&e);
    remove_window(root, &wm);
    wm_deinit(&wm);
}

void generator(benchmark::State& s) {
    // A drawn waveform with nonzero attack and release gives the panel a waveform preview and an
    // envelope to draw.
    draw_panel(s, msynth_generator, [](msynth_module* m, msynth_net*) {
        *m->ctls[GENERATOR_WAVEFORM].val = GENERATOR_WAVE_DRAWN;
        *m->ctls[GENERATOR_ATTACK].val = 300;
        *m->ctls[GENERATOR_RELEASE].val = 300;
    });
}
void analog_generator(benchmark::State& s) {
    draw_panel(s, msynth_analog_generator, [](msynth_module* m, msynth_net*) {
        *m->ctls[ANALOG_WAVEFORM].val = ANALOG_WAVE_DRAWN_SPLINE;
        *m->ctls[ANALOG_ATTACK].val = 200;
        *m->ctls[ANALOG_RELEASE].val = 200;
        *m->ctls[ANALOG_EXP_ENV].val = 1;
        *m->ctls[ANALOG_FATTACK].val = 100;
        *m->ctls[ANALOG_FRELEASE].val = 100;
        *m->ctls[ANALOG_FEXP].val = 1;
    });
}
void drumsynth(benchmark::State& s) { draw_panel(s, msynth_drumsynth, nullptr); }
void vorbis_player(benchmark::State& s) {
    draw_panel(s, msynth_vorbis_player, [](msynth_module*, msynth_net* net) {
        vplayer_load_file(1, BRENIX_TESTDATA "/ogg/gen_stereo_44100_q4.ogg", net);
    });
}
void spectravoice(benchmark::State& s) { draw_panel(s, msynth_spectravoice, nullptr); }
void compressor(benchmark::State& s) {
    draw_panel(s, msynth_compressor, [](msynth_module* m, msynth_net*) {
        // The cast to uint8_t wraps: slot 40 would store 280 - 256 = 24 as its level. The level
        // ramps up by 7 per slot and the gain ramps down by 3, so both history curves vary across
        // the panel.
        compressor_data* d = (compressor_data*)m->data;
        for (int i = 0; i < COMPRESSOR_HISTORY; i++) {
            d->level_history[i] = (uint8_t)(i * 7);
            d->gain_history[i] = (uint8_t)(255 - i * 3);
        }
    });
}
void filter_pro(benchmark::State& s) {
    draw_panel(s, msynth_filter_pro, [](msynth_module* m, msynth_net*) {
        filter_pro_data* d = (filter_pro_data*)m->data;
        biquad_filter_set_params(d->filter, 0, BIQUAD_PEAKING, 44100, BIQUAD_Q_MODE_Q, 4, 1000, 12, 2);
        // The shown_* fields are copied from the configured filter so the response plot has
        // coefficients to draw.
        d->shown_coefs = d->filter->coefs;
        d->shown_sections = 4;
        d->shown_rate = 44100;
    });
}
void waveshaper(benchmark::State& s) { draw_panel(s, msynth_waveshaper, nullptr); }
void multictl(benchmark::State& s) { draw_panel(s, msynth_multictl, nullptr); }
// The controller-output panels send to the Output's MIDI controller 7: the whole block shows.
template <uint32_t OutCtl> void send_to_output(msynth_module* m, msynth_net* net) {
    // The link goes from module 1 to this module, whose index is its pointer's offset from
    // net->mods.
    msynth_add_link(1, 0, (uint32_t)(m - net->mods), -1, net);
    *m->ctls[OutCtl].val = 128 + 7;
}
void pitch2ctl(benchmark::State& s) { draw_panel(s, msynth_pitch2ctl, send_to_output<PITCH2CTL_OUT_CTL>); }
void sound2ctl(benchmark::State& s) { draw_panel(s, msynth_sound2ctl, send_to_output<SOUND2CTL_OUT_CTL>); }
void velocity2ctl(benchmark::State& s) { draw_panel(s, msynth_velocity2ctl, send_to_output<VELOCITY2CTL_OUT_CTL>); }

// Results are reported in microseconds, so the 2 ms goal reads as 2000 per panel.
BENCHMARK(generator)->Unit(benchmark::kMicrosecond);
BENCHMARK(analog_generator)->Unit(benchmark::kMicrosecond);
BENCHMARK(drumsynth)->Unit(benchmark::kMicrosecond);
BENCHMARK(vorbis_player)->Unit(benchmark::kMicrosecond);
BENCHMARK(spectravoice)->Unit(benchmark::kMicrosecond);
BENCHMARK(compressor)->Unit(benchmark::kMicrosecond);
BENCHMARK(filter_pro)->Unit(benchmark::kMicrosecond);
BENCHMARK(waveshaper)->Unit(benchmark::kMicrosecond);
BENCHMARK(multictl)->Unit(benchmark::kMicrosecond);
BENCHMARK(pitch2ctl)->Unit(benchmark::kMicrosecond);
BENCHMARK(sound2ctl)->Unit(benchmark::kMicrosecond);
BENCHMARK(velocity2ctl)->Unit(benchmark::kMicrosecond);

}  // namespace
