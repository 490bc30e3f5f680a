// tests/app/timeline/timeline_x11_test.cpp: the timeline pane on the test's own Xvfb (1024 x 720),
// driven by xdotool: clicks, Shift-clicks, a drag of three patterns (one action, undone as
// one), a band selection, double clicks on empty space and on a box, the wheel and the "+"
// and "-" buttons, the time bar's play position and its corner resize; the panes' places
// (net editor between the top bar and Divider2, the timeline below); a two-finger
// gesture through finger events put into the window manager's queue. PNG pictures
// (timeline_x11_*.png in the test's folder) of the pane, the band, the pattern properties
// and the icon editor.
#include <gtest/gtest.h>

#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "app/timeline/timeline.h"
#include "app/app_run_support.h"
#include "app/app_x11_support.h"
#include "engine/brenix_pattern.h"
#include "wm/wm_layout.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/timeline_x11_test_log.txt"));

// "startmsg 1": the instruction box of a first start would stand over the pane.
const char* const PROFILE =
    "softrender 1\nnosws 1\nwidth 1024\nheight 720\nstartmsg 1\nshow_timeline 1\nzoombtns 1\nhdiv1_y 200\nhdiv2_y 240\n";

struct pane {
    timeline_editor_data* ed;
    int x(int64_t u) const {
        return ed->window->screen_x + timeline_to_pixel(u, ed->view_x, ed->zoom, ed->window->xsize);
    }
    int y(int64_t v) const {
        return ed->window->screen_y + timeline_to_pixel(v, ed->view_y, ed->zoom, ed->window->ysize);
    }
};

std::vector<std::string> move_to(int x, int y) {
    return {"mousemove", "--window", "WIN", std::to_string(x), std::to_string(y)};
}

TEST(timeline_x11, pointer_editing_on_a_real_window) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
    window_manager* wm = run.get();
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    timeline_data* td = (timeline_data*)d->timeline_data;
    timeline_editor_data* ed = (timeline_editor_data*)d->timeline_view_data;
    ASSERT_TRUE(td && ed && d->divider2) << "no timeline pane";
    brenix_engine_lock(e);  // the sound stream renders the song meanwhile
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s]) brenix_remove_pattern((int)s, e);
    e->tgrd = 4;
    e->tgd2 = 4;
    int a = brenix_new_pattern(32, 4, 0, -40, 11, e), b = brenix_new_pattern(32, 4, 64, -40, 22, e);
    int c = brenix_new_pattern(32, 4, 128, 0, 33, e);
    brenix_set_pattern_name(a, "Alpha", e);
    brenix_set_pattern_name(b, "Beta gamma delta", e);
    brenix_set_pattern_name(c, "C", e);
    uint8_t colours[3][3] = {{200, 60, 40}, {40, 120, 200}, {60, 160, 80}};
    int pats[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
        memcpy(e->pats[pats[k]]->bg, colours[k], 3);
        brenix_update_pattern_icon(pats[k], e);
    }
    brenix_update_icon_atlas(e);
    e->follow_play = 0;
    brenix_engine_unlock(e);
    ed->bar_height = (int16_t)wm->control_size;  // the settings file of an earlier run may say otherwise
    ed->snap = 1;
    ed->view_x = 64;
    ed->view_y = 0;
    ed->zoom = 256;
    draw_window(wm->root, wm);
    pane p{ed};
    x_user user(sdl_window_xid(wm));
    ASSERT_NE(user.xid, 0u);
    auto sel = [&](int s) { return (e->pats_info[s].flags & BRENIX_PAT_INFO_SELECTED) != 0; };
    auto idle = [&](const std::function<bool()>& done) {
        return turn_until(wm, [&] { return !user.busy && done(); }, 30000);  // slow under the sanitizers
    };
    turn_until(wm, [] { return false; }, 300);
    save_png(wm, "timeline_x11_start");

    // The net editor lies between the top bar and Divider2, the timeline below Divider2, and
    // the middle of the timeline is the timeline's: nothing made later covers it.
    wm_window* ne = d->net_editor;
    ASSERT_TRUE(ne && d->top_bar && d->timeline) << "no net editor or timeline";
    EXPECT_EQ(ne->screen_y, d->top_bar->screen_y + d->top_bar->ysize);
    EXPECT_EQ(ne->screen_y + ne->ysize, d->divider2->screen_y);
    EXPECT_EQ(d->timeline->screen_y, d->divider2->screen_y + d->divider2->ysize);
    EXPECT_EQ(d->timeline->screen_y + d->timeline->ysize, d->win->screen_y + d->win->ysize);
    int px = wm->pointer_x, py = wm->pointer_y;
    wm->pointer_x = ed->window->screen_x + ed->window->xsize / 2;
    wm->pointer_y = ed->window->screen_y + ed->window->ysize / 2;
    wm_window* hit = nullptr;
    ASSERT_TRUE(find_window_at_pointer(wm->root, &hit, wm));
    wm->pointer_x = px;
    wm->pointer_y = py;
    while (hit && hit != d->timeline) hit = hit->parent;
    EXPECT_EQ(hit, d->timeline) << "a point of the timeline belongs to another pane";

    // Click, then Shift-clicks add to the selection.
    user.run({move_to(p.x(10), p.y(-30)), {"click", "1"}});
    ASSERT_TRUE(idle([&] { return sel(a) && !sel(b) && e->patn == a; }));
    user.run({move_to(p.x(70), p.y(-30)), {"keydown", "shift"}, {"click", "1"}, move_to(p.x(130), p.y(10)),
              {"click", "1"}, {"keyup", "shift"}});
    ASSERT_TRUE(idle([&] { return sel(a) && sel(b) && sel(c); }));

    // A drag moves all three and is one action; undo puts all three back.
    uint64_t before = e->undo.current;
    user.run({move_to(p.x(10), p.y(-30)), {"mousedown", "1"}, move_to(p.x(26), p.y(-30)), move_to(p.x(42), p.y(-30)),
              {"mouseup", "1"}});
    ASSERT_TRUE(idle([&] { return e->undo.current == before + 1; }));
    EXPECT_EQ(e->pats_info[a].x, 32);
    EXPECT_EQ(e->pats_info[b].x, 96);
    EXPECT_EQ(e->pats_info[c].x, 160);
    save_png(wm, "timeline_x11_moved");
    execute_undo(&e->undo);
    EXPECT_EQ(e->pats_info[a].x, 0);
    EXPECT_EQ(e->pats_info[b].x, 64);
    EXPECT_EQ(e->pats_info[c].x, 128);
    draw_window(wm->root, wm);

    // A band from above-left of the first box to past the second selects those two only.
    user.run({move_to(p.x(-8), p.y(-46)), {"mousedown", "1"}, move_to(p.x(40), p.y(-20)), move_to(p.x(100), p.y(-4)),
              {"sleep", "300"}, {"import", "-window", "root", "timeline_x11_band.png"}, {"mouseup", "1"}});
    ASSERT_TRUE(idle([&] { return sel(a) && sel(b) && !sel(c); }))
        << sel(a) << sel(b) << sel(c) << " band " << ed->band_x1 << "," << ed->band_y1 << " " << ed->band_x2 << "," << ed->band_y2;

    // Double clicks: empty space makes one pattern, a box opens the properties.
    auto count = [&] {
        int n = 0;
        for (uint32_t s = 0; s < e->pats_count; s++) n += e->pats[s] != nullptr;
        return n;
    };
    user.run({move_to(p.x(220), p.y(20)), {"click", "--repeat", "2", "--delay", "60", "1"}});
    ASSERT_TRUE(idle([&] { return count() == 4; }));
    user.run({{"sleep", "400"}, move_to(p.x(130), p.y(10)), {"click", "--repeat", "2", "--delay", "60", "1"}});
    ASSERT_TRUE(idle([&] {
        wm_window* w = find_window_by_handler(wm->root, pat_props_handler);
        return w && is_window_visible(w);
    }));
    turn_until(wm, [] { return false; }, 200);
    save_png(wm, "timeline_x11_properties");
    pat_props_data* pp = get_pat_props_data(d->win);
    ASSERT_NE(pp, nullptr);
    user.click(pp->close_button);
    ASSERT_TRUE(idle([&] { return !is_window_visible(pp->window); }));

    // The wheel and the zoom buttons.
    int z = ed->zoom;
    int mx = ed->window->screen_x + ed->window->xsize / 2, my = ed->window->screen_y + ed->window->ysize - 20;
    user.run({move_to(mx, my), {"click", "4"}});
    ASSERT_TRUE(idle([&] { return ed->zoom == z + 16; }));
    ASSERT_NE(td->zoom_in_button, nullptr);
    user.click(td->zoom_in_button);
    ASSERT_TRUE(idle([&] { return ed->zoom == z + 48; }));
    user.click(td->zoom_out_button);
    ASSERT_TRUE(idle([&] { return ed->zoom == z + 16; }));
    user.run({move_to(mx, my), {"click", "5"}});
    ASSERT_TRUE(idle([&] { return ed->zoom == z; })) << ed->zoom << " from " << z;

    // The time bar: a click sets the play position (snapped to the grid), the corner resizes it.
    int bar_y = ed->window->screen_y + ed->bar_height / 2;
    user.run({move_to(p.x(42), bar_y), {"click", "1"}});
    ASSERT_TRUE(idle([&] { return e->line == 40; }));
    int bar = ed->bar_height, cx = ed->window->screen_x + ed->corner_size / 2;
    user.run({move_to(cx, bar_y), {"mousedown", "1"}, move_to(cx, bar_y + 20), move_to(cx, bar_y + 40), {"mouseup", "1"}});
    // The height follows the moves: wait for the release too, or it could land amid the
    // fingers below and lift the first one.
    ASSERT_TRUE(idle([&] { return ed->bar_height == bar + 40 && !ed->bar_mode; }));
    save_png(wm, "timeline_x11_bar");

    // Two fingers through the queue: the first arrives as the mouse, the second as touches;
    // spreading them from 200 to 400 pixels doubles the zoom.
    z = ed->zoom;
    int fy = p.y(60), f0 = ed->window->screen_x + 300, f1 = f0 + 200;
    collect_touch_event(0, 0, 0, f0, fy, 1024, 1, wm);
    collect_touch_event(0, 0, 0, f1, fy, 1024, 2, wm);
    flush_touch_events(wm);
    ASSERT_TRUE(turn_until(wm, [&] { return ed->pinch && ed->pointer0_down; }));
    collect_touch_event(1, 0, 0, f0 - 50, fy, 1024, 1, wm);
    collect_touch_event(1, 0, 0, f1 + 150, fy, 1024, 2, wm);
    flush_touch_events(wm);
    EXPECT_TRUE(turn_until(wm, [&] { return ed->zoom == 2 * z; }))
        << ed->zoom << " fingers down " << +ed->pointer0_down << +ed->pointer1_down;
    save_png(wm, "timeline_x11_pinch");
    collect_touch_event(2, 0, 0, f1 + 150, fy, 1024, 2, wm);
    collect_touch_event(2, 0, 0, f0 - 50, fy, 1024, 1, wm);
    flush_touch_events(wm);
    EXPECT_TRUE(turn_until(wm, [&] { return !ed->pinch; }));

    // The icon editor over the pane.
    e->patn = b;
    icon_editor_open(d->win);
    turn_until(wm, [] { return false; }, 200);
    save_png(wm, "timeline_x11_icon_editor");
    user.join();
}

}  // namespace
