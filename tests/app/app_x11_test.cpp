// tests/app/app_x11_test.cpp: the main window on the test's own Xvfb at a real size (1024 x
// 720) with SDL's dummy audio, driven by xdotool: Play, Stop and Rec clicked, F9, F12 and
// Escape pressed; the lit buttons and the level meters checked in the framebuffer, and PNG
// pictures saved (app_x11_*.png in the test's folder) of the window playing and of the exit
// question.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app_x11_support.h"
#include "widgets/button.h"
#include "widgets/dialog.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/app_x11_test_log.txt"));

bool lit(wm_window* b) {
    return !(button_get_flags(b) & BUTTON_FLAG_PARENT_COLOR);
}

// Pixels of a meter column (x) that differ from the bar's colour.
int meter_pixels(window_manager* wm, wm_window* bar, int x) {
    int n = 0;
    for (int y = bar->screen_y + 1; y < bar->screen_y + bar->ysize - 1; y++)
        n += pixel(wm, bar->screen_x + x, y) != bar->color;
    return n;
}

TEST(app_x11, transport_buttons_keys_meters_and_exit_question) {
    app_run_one run({test_data_path("mod/TestModFive.mod")}, PROFILE, 1024, 720);
    ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
    window_manager* wm = run.get();
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(d->win->xsize, wm->screen_xsize);
    ASSERT_NE(d->icons, nullptr) << "the icon sheet did not decode";
    wm_window* bar = d->top_bar;
    // The window manager compares name pointers; the test has its own copies of the texts.
    auto child_named = [bar](const char* name) -> wm_window* {
        for (int i = 0; bar && i < bar->children_count; i++)
            if (bar->children[i]->name && !strcmp(bar->children[i]->name, name)) return bar->children[i];
        return nullptr;
    };
    wm_window* play = child_named("Play2");
    wm_window* stop = child_named("Stop");
    wm_window* rec = d->rec_button;
    ASSERT_TRUE(play && stop && rec);
    auto playing = [&] { return __atomic_load_n(&e->playing, __ATOMIC_RELAXED) != 0; };
    auto recording = [&] { return __atomic_load_n(&e->recording, __ATOMIC_RELAXED) != 0; };
    x_user user(sdl_window_xid(wm));
    ASSERT_NE(user.xid, 0u);
    turn_until(wm, [] { return false; }, 300);
    save_png(wm, "app_x11_start");

    // Play/Stop lights Play2 and the meters move.
    user.click(play);
    ASSERT_TRUE(turn_until(wm, [&] { return playing() && lit(play); }));
    int s = wm->control_size, g = wm->ui_margin, w = d->meter_width;
    int xl = bar->xsize - 5 * s - 2 * w - 2 * g, xr = bar->xsize - 5 * s - w - g;
    EXPECT_TRUE(turn_until(wm, [&] { return meter_pixels(wm, bar, xl + 2) > 0 && meter_pixels(wm, bar, xr + 2) > 0; }))
        << "the meters stay dark while the song plays";
    EXPECT_EQ(meter_pixels(wm, bar, xl - 3), 0) << "drawn outside the meters";
    save_png(wm, "app_x11_playing");
    user.click(stop);
    ASSERT_TRUE(turn_until(wm, [&] { return !playing() && !lit(play); }));
    EXPECT_TRUE(turn_until(wm, [&] { return meter_pixels(wm, bar, xl + 2) == 0; })) << "the meters were not cleared";

    // Rec records with playback and lights Rec; Stop ends both.
    user.click(rec);
    ASSERT_TRUE(turn_until(wm, [&] { return recording() && playing() && lit(rec); }));
    user.click(stop);
    ASSERT_TRUE(turn_until(wm, [&] { return !recording() && !playing() && !lit(rec); }));

    // F9 plays, F12 stops.
    user.key("F9");
    ASSERT_TRUE(turn_until(wm, [&] { return playing() && lit(play); }));
    user.key("F12");
    ASSERT_TRUE(turn_until(wm, [&] { return !playing() && !lit(play); }));

    // Escape asks "Exit to OS?"; Return answers Yes and the loop ends.
    user.run({{"windowfocus", "--sync", "WIN"}, {"key", "Escape"}, {"sleep", "1500"},
              {"import", "-window", "root", "app_x11_exit_question.png"}, {"key", "Return"}});
    EXPECT_TRUE(turn_until(wm, [&] { return wm_exit_requested(wm); }, 15000));
    user.join();
}

}  // namespace
