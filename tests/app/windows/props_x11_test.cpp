// tests/app/windows/props_x11_test.cpp: the module properties window and the theremin on the
// test's own Xvfb, driven by xdotool (SDL_VIDEODRIVER left to find the X server; xdotool on
// a std::thread): a slider and the colour strip dragged and a name typed, each one undo
// step, Escape and Close; the theremin played by a pointer drag and by two fingers put into
// the window manager's queue, read back from the key-event ring. PNG pictures:
// props_x11_*.png in the test's folder.
#include <gtest/gtest.h>

#include <string>

#include "app/windows/module_props.h"
#include "app/windows/theremin.h"
#include "app/app_x11_support.h"
#include "engine/brenix_transport.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/props_x11_test_log.txt"));

const char* const PROFILE = "softrender 1\nnosws 1\nwidth 1024\nheight 720\nauto_session_restore 1\n";

std::string num(int v) { return std::to_string(v); }

// A press at (x1, y), a move to (x2, y) in steps, a release.
void drag(x_user& u, int x1, int y, int x2) {
    std::vector<std::vector<std::string>> steps = {{"mousemove", "--window", "WIN", num(x1), num(y)},
                                                   {"mousedown", "1"}};
    for (int k = 1; k <= 4; k++)
        steps.push_back({"mousemove", "--window", "WIN", num(x1 + (x2 - x1) * k / 4), num(y)});
    steps.push_back({"mouseup", "1"});
    u.run(steps);
}

struct props_run {
    app_run_one run{{}, PROFILE, 1024, 720};
    window_manager* wm = run.get();
    brenix_engine* e = run.engine();
    int mod = -1;
    props_run() {
        if (!e) return;
        brenix_engine_lock(e);  // the sound stream renders the net meanwhile
        mod = msynth_add_module(-1, nullptr, "Drag me", 0, 0, 0, 0, e->bpm, e->tpl, e->net);
        e->sels = e->lgen = mod;
        brenix_engine_unlock(e);
    }
    msynth_module* m() { return msynth_get_module((uint32_t)mod, e->net); }
    uint64_t level() const { return e->undo.level; }
};

TEST(props_x11, sliders_strip_and_name_each_one_undo_step_then_escape_and_close) {
    props_run r;
    ASSERT_EQ(r.run.app_result, 0);
    ASSERT_FALSE(r.wm->flags & WM_FLAG_NOWINDOW) << "no X window";
    ASSERT_GT(r.mod, 0);
    show_module_props(r.run.main_win());
    wm_window* frame = r.run.data()->module_props;
    ASSERT_NE(frame, nullptr);
    module_props_data* d = (module_props_data*)frame->children[0]->data;
    x_user u(sdl_window_xid(r.wm));
    turn_until(r.wm, [] { return false; }, 300);
    save_png(r.wm, "props_x11_module_props");

    // Finetune dragged to the right: the module follows, one undo step takes it all back.
    wm_window* ft = d->finetune;
    uint64_t lv = r.level();
    drag(u, ft->screen_x + ft->xsize / 2, ft->screen_y + ft->ysize / 2, ft->screen_x + ft->xsize * 3 / 4);
    ASSERT_TRUE(turn_until(r.wm, [&] { return !u.busy && r.level() != lv; })) << "no action after the drag";
    int32_t tuned = r.m()->finetune;
    EXPECT_GT(tuned, 0);
    EXPECT_EQ(r.level(), lv + 1) << "one undo step for the whole drag";
    execute_undo(&r.e->undo);
    EXPECT_EQ(r.m()->finetune, 0);
    execute_redo(&r.e->undo);
    EXPECT_EQ(r.m()->finetune, tuned);

    // The colour strip dragged three cells: one undo step.
    wm_window* strip = nullptr;
    for (int i = 0; i < d->win->children_count; i++)
        if (d->win->children[i]->handler == module_color_handler) strip = d->win->children[i];
    ASSERT_NE(strip, nullptr);
    uint8_t before[3] = {r.m()->color[0], r.m()->color[1], r.m()->color[2]};
    int cell = std::max(1, r.wm->control_size / 4);
    lv = r.level();
    drag(u, strip->screen_x + strip->xsize / 2, strip->screen_y + strip->ysize / 2,
         strip->screen_x + strip->xsize / 2 - 3 * cell);
    ASSERT_TRUE(turn_until(r.wm, [&] { return !u.busy; }));
    EXPECT_EQ(r.level(), lv + 1);
    EXPECT_NE(memcmp(before, r.m()->color, 3), 0);
    save_png(r.wm, "props_x11_colour_dragged");
    execute_undo(&r.e->undo);
    EXPECT_EQ(memcmp(before, r.m()->color, 3), 0);

    // Two letters typed into the name: a rename each.
    wm_window* name = d->name;
    u.run({{"mousemove", "--window", "WIN", num(name->screen_x + name->xsize - 4), num(name->screen_y + name->ysize / 2)},
           {"click", "1"}, {"key", "End"}, {"type", "--delay", "80", "XY"}});
    ASSERT_TRUE(turn_until(r.wm, [&] { return !u.busy && std::string(r.m()->name) == "Drag meXY"; }))
        << r.m()->name;
    execute_undo(&r.e->undo);
    EXPECT_EQ(std::string(r.m()->name), "Drag meX");
    execute_undo(&r.e->undo);
    EXPECT_EQ(std::string(r.m()->name), "Drag me");
    execute_redo(&r.e->undo);
    EXPECT_EQ(std::string(r.m()->name), "Drag meX");
    save_png(r.wm, "props_x11_named");

    // Escape hides the window; shown again, Close hides it.
    u.run({{"mousemove", "--window", "WIN", num(d->win->screen_x + 4), num(d->win->screen_y + d->win->ysize - 2)},
           {"click", "1"}, {"key", "Escape"}});
    EXPECT_TRUE(turn_until(r.wm, [&] { return !u.busy && !frame->visible; })) << "Escape";
    show_module_props(r.run.main_win());
    ASSERT_TRUE(frame->visible);
    u.click(d->close);
    EXPECT_TRUE(turn_until(r.wm, [&] { return !u.busy && !frame->visible; })) << "Close";
    u.join();
}

TEST(props_x11, theremin_drag_and_two_fingers_play_pitch_and_velocity) {
    props_run r;
    ASSERT_EQ(r.run.app_result, 0);
    ASSERT_GT(r.mod, 0);
    brenix_engine_suspend(r.e);  // the key ring stays as written
    theremin_open(r.run.main_win());
    wm_window* frame = r.run.data()->theremin;
    ASSERT_NE(frame, nullptr);
    theremin_data* d = (theremin_data*)frame->children[0]->data;
    wm_window* w = d->win;
    x_user u(sdl_window_xid(r.wm));
    turn_until(r.wm, [] { return false; }, 300);
    save_png(r.wm, "props_x11_theremin");
    brenix_key_ring* ring = r.e->keys;
    auto key_at = [&](uint32_t i) { return ring->events[i & (BRENIX_KEY_RING_SIZE - 1)]; };

    // A drag from the left quarter to the right: the pitch value falls (a higher note) and
    // every event is a key-down of slot 0 with a velocity from the height.
    int y = w->screen_y + w->ysize * 3 / 4;
    uint32_t wp = ring->wp;
    drag(u, w->screen_x + w->xsize / 4, y, w->screen_x + w->xsize * 3 / 4);
    ASSERT_TRUE(turn_until(r.wm, [&] { return !u.busy && ring->wp != wp; }));
    turn_until(r.wm, [] { return false; }, 200);
    uint32_t n = (ring->wp - wp) & (BRENIX_KEY_RING_SIZE - 1);
    ASSERT_GE(n, 3u);
    int expect_p, expect_v;
    ASSERT_TRUE(theremin_point(d, w->screen_x + w->xsize / 4, y, &expect_p, &expect_v));
    brenix_key_event first = key_at(wp);
    EXPECT_NEAR(first.note, expect_p, 16);
    EXPECT_NEAR(first.vel, expect_v, 1);
    EXPECT_EQ(first.flags, BRENIX_KEY_PITCH | BRENIX_KEY_DOWN);
    brenix_key_event last_down = key_at(wp + n - 2);
    EXPECT_LT(last_down.note, first.note);
    EXPECT_EQ(key_at(wp + n - 1).flags, BRENIX_KEY_PITCH) << "the release is a key-up";

    // Two fingers: the first arrives as the pointer, the second as finger slot 1.
    wp = ring->wp;
    int fx = w->screen_x + w->xsize / 2, fy = w->screen_y + w->ysize / 2;
    collect_touch_event(0, 0, 0, fx - 50, fy, 1024, 11, r.wm);
    collect_touch_event(0, 0, 0, fx + 50, fy, 1024, 12, r.wm);
    flush_touch_events(r.wm);
    ASSERT_TRUE(turn_until(r.wm, [&] { return ((ring->wp - wp) & (BRENIX_KEY_RING_SIZE - 1)) >= 2; }));
    bool slot1 = false;
    for (uint32_t i = wp; i != ring->wp; i = (i + 1) & (BRENIX_KEY_RING_SIZE - 1)) {
        brenix_key_event k = key_at(i);
        if (((k.flags & BRENIX_KEY_CHANNEL_MASK) >> BRENIX_KEY_CHANNEL_SHIFT) != 1) continue;
        slot1 = true;
        int p, v;
        ASSERT_TRUE(theremin_point(d, fx + 50, fy, &p, &v));
        EXPECT_EQ(k.note, p);
        EXPECT_EQ(k.vel, v);
    }
    EXPECT_TRUE(slot1) << "no key event of the second finger";
    collect_touch_event(2, 0, 0, fx + 50, fy, 0, 12, r.wm);
    collect_touch_event(2, 0, 0, fx - 50, fy, 0, 11, r.wm);
    flush_touch_events(r.wm);
    turn_until(r.wm, [] { return false; }, 200);
    brenix_engine_resume(r.e);
    u.join();
}

}  // namespace
