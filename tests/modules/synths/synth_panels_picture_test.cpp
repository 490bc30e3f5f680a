// tests/modules/synths/synth_panels_picture_test.cpp: the five synth panels at the size a user
// sees them (SDL's offscreen video driver, 1600 x 960), saved as synth_panels.png in the
// test's folder, with the checks a picture allows: the drawn waveform's bars, the Analog
// generator's two envelopes, the Vorbis player's file lines and SpectraVoice's spectrum.
#include <cstdlib>

#include "engine/brenix_engine.h"
#include "modules/synths/analog_generator.h"
#include "modules/synths/drumsynth.h"
#include "modules/synths/generator.h"
#include "modules/synths/spectravoice.h"
#include "modules/synths/vorbis_player.h"
#include "msynth/msynth_types.h"
#include "widgets/panel_support.h"
#include "widgets/widget.h"

namespace {

// The global environment forces SDL's offscreen driver before the base SetUp runs, and it logs to
// the path given to test_log_env.
class picture_env : public test_log_env {
public:
    picture_env() : test_log_env("1:/synth_panels_picture_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
// The environment is registered during static initialization; googletest takes ownership of it,
// and env exists only to force that registration.
const auto* env = ::testing::AddGlobalTestEnvironment(new picture_env);

TEST(synth_panels_picture, every_panel_at_a_users_size) {
    panel_run r("softrender 1\nwidth 1600\nheight 960\n", 0, 0);
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    // The pixel counts below need a real window surface.
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW);
    brenix_engine e;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, r.panel, nullptr,
                       nullptr, nullptr, &e);
    msynth_net* net = e.net;
    const msynth_handler types[] = {msynth_generator, msynth_analog_generator, msynth_drumsynth,
                                    msynth_vorbis_player, msynth_spectravoice};
    int mods[5];
    // With gap 10, the columns start at x = 10 and 800 and the rows at y = 10, 320 and 630. The
    // fifth panel sits at (10, 630), and the right and bottom edges (1580, 930) fit inside 1600 x
    // 960.
    int W = 780, H = 300, gap = 10;
    for (int i = 0; i < 5; i++) {
        mods[i] = msynth_add_module(-1, types[i], nullptr, 0, 0, 0, 0, 125, 6, net);
        msynth_do_command((uint32_t)mods[i], MSYNTH_CMD_SETUP_FINISHED, net);
        wm_window* g = net->mods[mods[i]].gui_window;
        ASSERT_NE(g, nullptr);
        add_child(r.panel, g, wm);
        g->x = (int16_t)(gap + (i % 2) * (W + gap)), g->y = (int16_t)(gap + (i / 2) * (H + gap));
        g->xsize = (int16_t)W, g->ysize = (int16_t)H;
    }
    msynth_module* gen = &net->mods[mods[0]];
    *gen->ctls[GENERATOR_WAVEFORM].val = GENERATOR_WAVE_DRAWN;
    *gen->ctls[GENERATOR_ATTACK].val = 200;
    *gen->ctls[GENERATOR_RELEASE].val = 400;
    msynth_module* an = &net->mods[mods[1]];
    *an->ctls[ANALOG_WAVEFORM].val = ANALOG_WAVE_DRAWN_SPLINE;
    *an->ctls[ANALOG_ATTACK].val = 120;
    *an->ctls[ANALOG_RELEASE].val = 200;
    *an->ctls[ANALOG_EXP_ENV].val = 1;
    *an->ctls[ANALOG_FATTACK].val = 200;
    *an->ctls[ANALOG_FRELEASE].val = 100;
    ASSERT_EQ(vplayer_load_file((uint32_t)mods[3], test_data_path("ogg/gen_stereo_44100_q4.ogg").c_str(), net), 0);
    r.layout();
    r.panel->color = wm->color1;
    r.draw();
    // A stroke across the Analog generator's bars (a zigzag) once the first picture is there.
    wm_window* ag = an->gui_window;
    // There are 32 points across the bars, at x = c*780/32 + 3. The y offset flips sign every four
    // points and ranges over 30 to 120 pixels. For example, c = 0 presses at y = H/2 + 30 = 180,
    // and c = 5 moves to y = 150 - 60 = 90.
    for (int c = 0; c < 32; c++)
        r.pointer(c ? WM_EVT_MOUSE_MOVE : WM_EVT_MOUSE_DOWN, ag->screen_x + c * W / 32 + 3,
                  ag->screen_y + H / 2 + ((c & 4) ? -1 : 1) * (c % 4 + 1) * H / 10);
    r.pointer(WM_EVT_MOUSE_UP, 0, 0);
    r.draw();
    // The picture is saved before the expectations run, so it exists even when a check fails.
    ASSERT_TRUE(save_screen_png(wm, "synth_panels.png"));

    uint32_t bars = widget_mix(wm->color1, wm->color2, 150);
    // The threshold is 780*300/20 = 11700 pixels, which is 5% of the panel.
    EXPECT_GT(r.count(gen->gui_window, bars, 0, 0, W, H), W * H / 20) << "the Generator's bars";
    EXPECT_GT(r.count(ag, bars, 0, 0, W, H), W * H / 20) << "the Analog generator's bars";
    // Only the top strip is searched, ui_space plus two control heights tall, where the preview
    // and envelopes are drawn.
    EXPECT_GT(r.count(ag, wm->color2, 0, 0, W, wm->ui_space + 2 * wm->control_size), 0) << "preview and envelopes";
    wm_window* vp = net->mods[mods[3]].gui_window;
    // The first control_size rows are skipped so that only the file's lines below them count.
    EXPECT_GT(r.count(vp, wm->color2, 0, wm->control_size, W, H - wm->control_size), 0) << "the file's lines";
    wm_window* sv = net->mods[mods[4]].gui_window;
    // The spectrum search is capped at six control heights, or at H minus the margin if that is
    // smaller.
    int graph = std::min(6 * wm->control_size, H - wm->ui_margin);
    EXPECT_GT(r.count(sv, bars, 0, 0, W, graph), 0) << "the spectrum";
    brenix_engine_deinit(&e);
}

}  // namespace
