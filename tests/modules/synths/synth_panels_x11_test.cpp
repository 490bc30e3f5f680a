// tests/modules/synths/synth_panels_x11_test.cpp: one stroke on the Generator's panel on a real
// X server (the test's own Xvfb) through the SDL device: xdotool presses on a bar, drags over
// the panel and lets go; the touched entries take the pointer's height and chunk 0 holds them.
// The panel as the X server shows it is saved as synth_panels_x11.png.
#include "engine/brenix_engine.h"
#include "modules/synths/generator.h"
#include "msynth/msynth_types.h"
#include "widgets/x11_run_support.h"

namespace {

// The X server's GL driver, which SDL loads with its window, draws without threads of its
// own: under ThreadSanitizer they race among themselves, which is no part of this test.
class panels_x11_env : public widget_x11_env {
public:
    panels_x11_env() : widget_x11_env("1:/synth_panels_x11_log.txt") {}
    void SetUp() override {
        setenv("LP_NUM_THREADS", "0", 1);
        widget_x11_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new panels_x11_env);

TEST(synth_panels_x11, a_stroke_draws_the_generators_waveform) {
    x_run r("Synth panel", 640, 480);
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    ASSERT_NE(sdl_window_xid(wm), 0u);
    brenix_engine e;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, r.desktop, nullptr,
                       nullptr, nullptr, &e);
    int mod = msynth_add_module(-1, msynth_generator, nullptr, 0, 0, 0, 0, 125, 6, e.net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, e.net);
    msynth_module* m = &e.net->mods[mod];
    *m->ctls[GENERATOR_WAVEFORM].val = GENERATOR_WAVE_DRAWN;
    wm_window* g = m->gui_window;
    add_child(r.desktop, g, wm);
    g->x = 20, g->y = 20, g->xsize = 320, g->ysize = 200;
    show_window(g);
    recalc_regions(wm);
    draw_window(r.desktop, wm);
    const int8_t* v = ((generator_data*)m->data)->drawn.v;

    // Press on bar 2 near the top, drag to bar 12 near the bottom, let go.
    int z = std::max(1, wm->screen_zoom);
    auto at = [&](int col, int y) {
        return std::vector<std::string>{"mousemove", "--window", "WIN", std::to_string((g->screen_x + col * 10 + 5) * z),
                                        std::to_string((g->screen_y + y) * z)};
    };
    r.steps = {[&](window_manager*) {
        r.xdotool({at(2, 20), {"mousedown", "1"}, at(7, 100), at(12, 180), {"mouseup", "1"}});
        return true;
    }};
    auto done = [&] { return v[2] > 90 && v[12] < -90; };
    wm_event ev;
    uint32_t start = ktime_get_ms();
    while (!(r.next == r.steps.size() && !r.user_busy && done()) && ktime_get_ms() - start < x_run::TIME_LIMIT_MS) {
        event_loop_step(&ev, wm);
        if (wm_check_exit(wm)) break;
    }
    EXPECT_EQ(v[2], (100 - 20) * 256 / 200);
    EXPECT_EQ(v[12], (100 - 180) * 256 / 200);
    const int8_t* chunk = (const int8_t*)msynth_get_chunk((uint32_t)mod, 0, e.net);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(memcmp(chunk, v, 32), 0);
    draw_window(r.desktop, wm);
    EXPECT_EQ(run_tool({"import", "-window", std::to_string(sdl_window_xid(wm)), "synth_panels_x11.png"}), 0);
    brenix_engine_deinit(&e);
}

}  // namespace
