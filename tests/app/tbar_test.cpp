// tests/app/tbar_test.cpp: the toolbar and the master volume window in process on the
// windowless device: drag and wheel limits of the volume, the shortcuts the toolbar sends
// (and does not send when unbound), and the toolbar brought back on screen.
#include <gtest/gtest.h>

#include "app/tbar.h"
#include "app_run_support.h"
#include "widgets/button.h"
#include "wm/wm_event.h"
#include "wm/wm_keymap.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("tbar_test_log.txt"));

const char* const PROFILE = "nowin 1\nstartmsg 1\n";

int send(wm_window* w, uint16_t type, int x, uint16_t key, window_manager* wm) {
    wm_event e = {};
    e.type = type;
    e.window = w;
    e.x = (int16_t)x;
    e.y = (int16_t)(w->screen_y + 1);
    e.key = key;
    return volume_handler(&e, wm);
}

TEST(volume, drag_and_wheel_limits) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    wm_window* v = run.data()->volume;
    ASSERT_NE(v, nullptr);
    msynth_net* net = run.engine()->net;
    volume_data* d = (volume_data*)v->data;
    d->first_draw = 0;
    d->expanded = 0;
    struct row {
        int      start;
        int      moves;   // drag ranges to the right (negative: left)
        int      wheel;   // wheel steps up (negative: down)
        int      result;
    } rows[] = {
        {256, 1, 0, 512},   // 200 % at most
        {256, -1, 0, 0},
        {256, 0, 0, 256},
        {2, 0, -1, 0},      // not below 0
        {1024, 0, 1, 1028}, // the wheel has no upper limit
        {100, 0, -3, 88},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.start * 1000 + r.moves * 10 + r.wheel);
        net->global_volume = r.start;
        int x0 = v->screen_x + v->xsize / 2;
        if (r.moves) {
            EXPECT_EQ(send(v, WM_EVT_MOUSE_DOWN, x0, MOUSE_BUTTON_LEFT, wm), 1);
            send(v, WM_EVT_MOUSE_MOVE, x0 + r.moves * d->range, MOUSE_BUTTON_LEFT, wm);
            send(v, WM_EVT_MOUSE_UP, x0 + r.moves * d->range, MOUSE_BUTTON_LEFT, wm);
            EXPECT_EQ(d->dragging, 0);
        }
        for (int i = 0; i < (r.wheel < 0 ? -r.wheel : r.wheel); i++)
            send(v, WM_EVT_MOUSE_DOWN, x0, r.wheel > 0 ? MOUSE_BUTTON_SCROLLUP : MOUSE_BUTTON_SCROLLDOWN, wm);
        EXPECT_EQ(net->global_volume, r.result);
    }
}

TEST(tbar, sends_bound_shortcuts_only_and_comes_back_on_screen) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    brenix_main_data* m = run.data();
    tbar_open(run.main_win());
    ASSERT_NE(m->toolbar, nullptr);
    tbar_data* t = (tbar_data*)m->toolbar->children[0]->data;
    // Paste: Ctrl+V pressed and released, without a target window.
    int before = wm->events_count;
    tbar_button_action(t, t->buttons[4], wm);
    ASSERT_EQ(wm->events_count, before + 2);
    const wm_event& down = wm->events[(wm->events_read + before) % WM_EVENTS];
    EXPECT_EQ(down.type, WM_EVT_KEY_DOWN);
    EXPECT_EQ(down.key, 'v');
    EXPECT_EQ(down.flags & KEYMAP_MODIFIERS, 2);
    EXPECT_EQ(down.window, nullptr);
    // Copy with every binding released sends nothing.
    for (int slot = 0; slot < KEYMAP_SLOTS; slot++)
        if (wm_keymap_binding* b = keymap_get_binding(nullptr, 0, 87, slot, wm)) *b = {};
    before = wm->events_count;
    tbar_button_action(t, t->buttons[3], wm);
    EXPECT_EQ(wm->events_count, before);
    // Closed, moved off a shrunk screen, opened again: at least S pixels stay visible.
    tbar_close(run.main_win());
    EXPECT_TRUE(m->toolbar->flags & WIN_FLAG_HIDDEN);
    m->toolbar->x = (int16_t)(wm->desktop_xsize + 300);
    m->toolbar->y = (int16_t)(-500);
    tbar_open(run.main_win());
    int S = wm->control_size;
    EXPECT_LE(m->toolbar->x, wm->desktop_xsize - S);
    EXPECT_GE(m->toolbar->y + m->toolbar->ysize, S);
    EXPECT_FALSE(m->toolbar->flags & WIN_FLAG_HIDDEN);
}

}  // namespace
