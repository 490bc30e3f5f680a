// tests/modules/control/metamodule_window_test.cpp: the MetaModule's panel and its window "User
// defined controllers" on SDL's offscreen video driver, saved as metamodule_panel.png and
// metamodule_user_ctls.png in the test's folder: the nested project's lines and the warning
// of an Input module that cannot take sound; mapping a user controller by clicks in the lists
// (choosing a module resets the controller); Escape in a list hides the window.
#include <cstdlib>

#include "engine/brenix_engine.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "widgets/list.h"
#include "widgets/panel_support.h"
#include "widgets/widget.h"
#include "wm/wm_font.h"

namespace {

class picture_env : public test_log_env {
public:
    picture_env() : test_log_env("1:/metamodule_window_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new picture_env);

// The screen pixels of window w in colour c.
int pixels(panel_run& r, wm_window* w, uint32_t c) { return r.count(w, c, 0, 0, w->xsize, w->ysize); }

uint32_t warning_color(window_manager* wm) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((wm->red >> shift) & 0xFF) * 220 + ((wm->color3 >> shift) & 0xFF) * 36) / 256) << shift;
    return out;
}

TEST(metamodule_window, panel_and_user_controllers) {
    panel_run r("softrender 1\nwidth 1000\nheight 700\n", 0, 0);
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW);
    brenix_engine e;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX, 44100, r.panel, nullptr,
                       nullptr, nullptr, &e);
    msynth_net* net = e.net;
    int mod = msynth_add_module(-1, msynth_metamodule, nullptr, 0, 0, 0, 0, 125, 6, net);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    msynth_module* m = &net->mods[mod];
    wm_window* panel = m->gui_window;
    ASSERT_NE(panel, nullptr);
    metamodule_gui_data* g = (metamodule_gui_data*)panel->data;
    ASSERT_GT(m->gui_height, 2 * wm->button_ysize);

    // The nested project: a DrumSynth linked into an Amplifier, the Amplifier as Input module.
    metamodule_data* d = (metamodule_data*)m->data;
    brenix_engine* inner = d->container->engines[0];
    int drum = msynth_add_module(-1, msynth_drumsynth, nullptr, 0, 0, 0, 0, 125, 6, inner->net);
    int amp = msynth_add_module(-1, msynth_amplifier, nullptr, 0, 0, 0, 0, 125, 6, inner->net);
    msynth_add_link(1, (uint32_t)amp, (uint32_t)drum, -1, inner->net);
    d->ctl[METAMODULE_INPUT_MODULE] = amp;

    add_child(r.panel, panel, wm);
    // The controllers window gives the panel its height and more: room for the warning too.
    panel->x = 20, panel->y = 20, panel->xsize = 420, panel->ysize = (int16_t)(m->gui_height + 4 * font_char_height(panel->font, wm));
    r.layout();
    r.panel->color = wm->color1;
    r.draw();
    int warning = pixels(r, panel, warning_color(wm));
    EXPECT_GT(warning, 50) << "can't receive sound";
    // An Input module without incoming links takes sound: no warning.
    msynth_toggle_link((uint32_t)amp, (uint32_t)drum, inner->net);
    r.draw();
    EXPECT_EQ(pixels(r, panel, warning_color(wm)), 0);
    msynth_add_link(1, (uint32_t)amp, (uint32_t)drum, -1, inner->net);
    inner->name = kmem_strdup("Nested song");
    d->image_size = 30385;
    r.draw();
    ASSERT_TRUE(save_screen_png(wm, "metamodule_panel.png"));

    // "Controllers" shows the window; the lists map user controller 0 onto the Amplifier.
    r.click(g->ctls);
    wm_window* frame = g->user_ctls;
    ASSERT_FALSE(frame->flags & WIN_FLAG_HIDDEN);
    metamodule_user_ctls_data* u = (metamodule_user_ctls_data*)find_window_by_handler(frame, metamodule_user_ctls_handler)->data;
    EXPECT_EQ((int)klist_get_items_num(list_get_items(u->user_list)), 3);
    EXPECT_EQ((int)klist_get_items_num(list_get_items(u->module_list)), 3) << "Output, DrumSynth, Amplifier";
    int L = wm->list_item_ysize;
    d->map[0] = (uint32_t)drum | (4u << 16);
    r.click(u->user_list, 4, L / 2);
    EXPECT_EQ(list_get_selected(u->user_list), 0);
    EXPECT_EQ(list_get_selected(u->module_list), 1) << "the DrumSynth of the map";
    r.click(u->module_list, 4, 2 * L + L / 2);
    EXPECT_EQ(d->map[0], (uint32_t)amp) << "a new module resets the controller";
    r.click(u->ctl_list, 4, 3 * L + L / 2);
    EXPECT_EQ(d->map[0], (uint32_t)amp | (3u << 16));
    EXPECT_STREQ(m->ctls[METAMODULE_USER].name, inner->net->mods[amp].ctls[3].name);
    r.draw();
    ASSERT_TRUE(save_screen_png(wm, "metamodule_user_ctls.png"));
    EXPECT_EQ(list_get_selected(u->ctl_list), 3) << "the mapped controller is selected";

    // Escape in a list hides the window.
    r.key(KEY_ESCAPE);
    EXPECT_TRUE(frame->flags & WIN_FLAG_HIDDEN);
    brenix_engine_deinit(&e);
}

}  // namespace
