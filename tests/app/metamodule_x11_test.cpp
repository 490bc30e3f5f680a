// tests/app/metamodule_x11_test.cpp: a MetaModule's Edit and the main window's Back clicked by
// xdotool on the test's own Xvfb (1024 x 720, SDL's dummy audio): Edit opens the nested
// project in the main window, a pattern and the volume of it are changed there, Back brings
// the outer project back with the changes inside the module. The MetaModule's panel is put
// into the main window by the test (the module controllers pane shows it in the program); the
// window stack's push and pop of this branch are stand-ins. Pictures:
// metamodule_x11_outer.png, _nested.png.
#include <gtest/gtest.h>

#include "app/brenix_main.h"
#include "app_run_support.h"
#include "app_x11_support.h"
#include "base/kmem.h"
#include "engine/brenix_pattern.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "msynth/msynth_types.h"
#include "wm/wm_layout.h"

namespace {

class metamodule_x11_env : public xvfb_env {
public:
    metamodule_x11_env() : xvfb_env("3:/metamodule_x11_test_log.txt") {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        xvfb_env::SetUp();
        kalmir_sound_global_init();
        app_global_init();
    }
    void TearDown() override {
        app_global_deinit();
        kalmir_sound_global_deinit();
        xvfb_env::TearDown();
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new metamodule_x11_env);

const char* const PROFILE = "softrender 1\nnosws 1\nwidth 1024\nheight 720\n";

brenix_engine* nested(int mod, brenix_engine* e) {
    return ((metamodule_data*)e->net->mods[mod].data)->container->engines[0];
}

TEST(metamodule_x11, edit_change_back) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.wm_result, 0);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW) << "no X window";
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;

    brenix_engine_lock(e);
    int m = msynth_add_module(-1, msynth_metamodule, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    int amp = msynth_add_module(-1, msynth_amplifier, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    brenix_engine_unlock(e);
    ASSERT_GT(m, 0);
    brenix_engine_lock(e);  // the sound stream renders the nested song meanwhile
    msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, e->net);
    brenix_engine* in = nested(m, e);
    int p = brenix_new_pattern(16, 1, 0, 0, 1, in);
    brenix_get_pattern_note(p, 0, 0, in)->note = 49;
    brenix_sort_patterns(in);
    in->name = kmem_strdup("Inner song");
    brenix_engine_unlock(e);

    wm_window* panel = e->net->mods[m].gui_window;
    ASSERT_NE(panel, nullptr);
    metamodule_gui_data* g = (metamodule_gui_data*)panel->data;
    add_child(d->win, panel, wm);
    panel->x = 40, panel->y = 200, panel->xsize = 400, panel->ysize = (int16_t)(e->net->mods[m].gui_height + 60);
    show_window(panel);
    recalc_regions(wm);
    draw_window(wm->root, wm);

    x_user user(sdl_window_xid(wm));
    ASSERT_NE(user.xid, 0u);
    turn_until(wm, [] { return false; }, 300);
    save_png(wm, "metamodule_x11_outer");

    user.click(g->edit);
    ASSERT_TRUE(turn_until(wm, [&] { return d->stack_ptr == 1 && !user.busy; }));
    e = d->engine;
    EXPECT_EQ(msynth_get_module((uint32_t)amp, e->net), nullptr) << "the main window holds the nested project";
    ASSERT_FALSE(d->back_button->flags & WIN_FLAG_HIDDEN);
    brenix_note* cell = brenix_get_pattern_note(0, 0, 0, e);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->note, 49);
    brenix_engine_lock(e);
    cell->note = 61;
    e->net->global_volume = 300;
    brenix_engine_unlock(e);
    turn_until(wm, [] { return false; }, 300);
    save_png(wm, "metamodule_x11_nested");

    user.click(d->back_button);
    ASSERT_TRUE(turn_until(wm, [&] { return d->stack_ptr == 0 && !user.busy; }));
    e = d->engine;
    ASSERT_NE(msynth_get_module((uint32_t)amp, e->net), nullptr) << "the outer project is back";
    ASSERT_EQ(e->net->mods[m].handler, msynth_metamodule);
    EXPECT_FALSE(e->net->mods[m].flags & MSYNTH_FLAG_STACK_EDIT);
    EXPECT_EQ(brenix_get_pattern_note(0, 0, 0, nested(m, e))->note, 61) << "the module holds the change";
    // A block rendered between the nested load and the Volume taken from it wrote the old Volume
    // over the project's own (the load now holds the module's mutex; the race shows under TSan).
    EXPECT_EQ(*e->net->mods[m].ctls[METAMODULE_VOLUME].val, 300) << "the nested project's volume";
    EXPECT_TRUE(d->back_button->flags & WIN_FLAG_HIDDEN);
}

}  // namespace
