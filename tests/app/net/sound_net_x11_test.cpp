// tests/app/net/sound_net_x11_test.cpp: the module-net view of the main window on the test's own
// Xvfb, driven by xdotool: the wheel and the "+" and "-" buttons zoom (never below 32), a
// Shift-drag from one box to another links them without moving the first, and a picture of
// the playing song's net with meters, scopes and the spectrum panel (sound_net_x11.png).
// What the window pushes to the screen: nothing while nothing moves, a moving meter its box.
#include <pixman.h>

#include <cstring>

#include "app/main_transport.h"
#include "app/net/sound_net.h"
#include "app/app_x11_support.h"
#include "msynth/msynth.h"
#include "wm/wm_device.h"
#include "wm/wm_font.h"

namespace {

::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/sound_net_x11_test_log.txt"));

struct engine_lock {
    brenix_main_data* d;
    explicit engine_lock(brenix_main_data* d) : d(d) { main_engine_callback(BRENIX_CB_LOCK, d, d->engine); }
    ~engine_lock() { main_engine_callback(BRENIX_CB_UNLOCK, d, d->engine); }
};

bool linked(msynth_net* net, int src, int dst) {
    msynth_module* m = msynth_get_module((uint32_t)dst, net);
    for (int i = 0; m && i < m->input_links_num; i++)
        if (m->input_links[i] == src) return true;
    return false;
}

TEST(sound_net_x11, wheel_buttons_shift_drag_link_and_a_picture) {
    // Without the timeline the net fills the lower half, where the test's points lie.
    app_run_one run({test_data_path("mod/TestModFive.mod")}, std::string(PROFILE) + "zoombtns 1\nshow_timeline 0\n",
                    1024, 720);
    ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
    window_manager* wm = run.get();
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    sound_net_data* nv = (sound_net_data*)d->net_view_data;
    ASSERT_NE(nv, nullptr) << "no net view in the main window";
    wm_window* view = nv->win;
    x_user user(sdl_window_xid(wm));
    turn_until(wm, [] { return false; }, 300);
    ASSERT_GT(view->xsize, 200);
    ASSERT_GT(view->ysize, 150);

    // Two boxes of the test's in the lower half, the song's modules in a row above them.
    int a, b;
    {
        engine_lock lock(d);
        msynth_net* net = e->net;
        int k = 0;
        for (uint32_t i = 1; i < net->mods_num; i++)
            if (msynth_get_module(i, net)) net->mods[i].x = 100 + 120 * k++, net->mods[i].y = 300;
        net->mods[0].x = 900;
        net->mods[0].y = 300;
        a = msynth_add_module(-1, nullptr, "A", 0, 250, 800, 0, 125, 6, net);
        b = msynth_add_module(-1, nullptr, "B", 0, 750, 800, 0, 125, 6, net);
        e->mzoo = 256;
        e->mxof = e->myof = 0;
        e->lmsk = 0xFF;
    }
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    auto screen_of = [&](int mod, int* x, int* y) {
        int32_t sx, sy;
        sound_net_to_screen(e->net->mods[mod].x, e->net->mods[mod].y, view->xsize, view->ysize, e, &sx, &sy);
        *x = view->screen_x + sx;
        *y = view->screen_y + sy;
    };
    auto move_to = [](int x, int y) {
        return std::vector<std::string>{"mousemove", "--window", "WIN", std::to_string(x), std::to_string(y)};
    };
    draw_window(d->win, wm);

    // The wheel over empty space: up zooms in by 32, down back out.
    int ex = view->screen_x + view->xsize / 2, ey = view->screen_y + view->ysize / 10 + wm->control_size;
    ASSERT_EQ(sound_net_redraw(nv, ex - view->screen_x, ey - view->screen_y, 0), SOUND_NET_HIT_NONE);
    user.run({move_to(ex, ey), {"click", "4"}});
    EXPECT_TRUE(turn_until(wm, [&] { return e->mzoo == 288; }, USER_WAIT_MS)) << e->mzoo;
    user.run({move_to(ex, ey), {"click", "5"}, {"click", "5"}});
    EXPECT_TRUE(turn_until(wm, [&] { return e->mzoo == 224; }, USER_WAIT_MS)) << e->mzoo;

    // "+" and "-": "-" stops at 32.
    ASSERT_NE(nv->zoom_in_button, nullptr);
    ASSERT_NE(nv->zoom_out_button, nullptr);
    user.click(nv->zoom_in_button);
    EXPECT_TRUE(turn_until(wm, [&] { return e->mzoo == 256; }, USER_WAIT_MS)) << e->mzoo;
    std::vector<std::vector<std::string>> clicks;
    wm_window* out = nv->zoom_out_button;
    for (int i = 0; i < 9; i++) {
        clicks.push_back(move_to(out->screen_x + out->xsize / 2, out->screen_y + out->ysize / 2));
        clicks.push_back({"click", "1"});
        clicks.push_back({"sleep", "60"});
    }
    user.run(clicks);
    EXPECT_TRUE(turn_until(wm, [&] { return !user.busy && e->mzoo == 32; }, USER_WAIT_MS)) << e->mzoo;
    user.join();
    turn_until(wm, [] { return false; }, 200);
    EXPECT_EQ(e->mzoo, 32) << "zoomed out below 32";
    user.click(nv->zoom_in_button);
    turn_until(wm, [&] { return !user.busy; }, USER_WAIT_MS);
    user.join();
    e->mzoo = 256;
    draw_window(d->win, wm);

    // Shift-drag from A to B links A into B; A stays where it was.
    int ax, ay, bx, by;
    screen_of(a, &ax, &ay);
    screen_of(b, &bx, &by);
    ASSERT_EQ(sound_net_redraw(nv, ax - view->screen_x, ay - view->screen_y, 0), a);
    ASSERT_EQ(sound_net_redraw(nv, bx - view->screen_x, by - view->screen_y, 0), b);
    int32_t a_x = e->net->mods[a].x, a_y = e->net->mods[a].y;
    user.run({move_to(ax, ay), {"keydown", "shift"}, {"mousedown", "1"}, move_to((ax + bx) / 2, ay + 5),
              move_to(bx, by), {"sleep", "100"}, {"mouseup", "1"}, {"keyup", "shift"}});
    EXPECT_TRUE(turn_until(wm, [&] { return linked(e->net, a, b); }, USER_WAIT_MS)) << "no link from A to B";
    user.join();
    EXPECT_EQ(e->net->mods[a].x, a_x);
    EXPECT_EQ(e->net->mods[a].y, a_y);
    EXPECT_EQ(e->sels, a);

    // The song plays: meters and scopes move; the spectrum panel shows the selected module.
    {
        engine_lock lock(d);
        for (uint32_t i = 0; i < e->net->mods_num; i++) {
            msynth_module* m = msynth_get_module(i, e->net);
            if (!m) continue;
            m->visualizer_pars = (int32_t)(0xC0000 | ((i % 4) + 1) | (((i % 7) + 1) << 8) | 0x80);
            m->scale = 300;
        }
    }
    for (uint32_t i = 1; i < e->net->mods_num; i++)
        if (msynth_get_module(i, e->net) && i != (uint32_t)a && i != (uint32_t)b) e->sels = (int32_t)i;
    nv->spectrum_ysize = 1800;
    nv->show_layers = 1;
    main_play_from_beginning(d->win);
    turn_until(wm, [] { return false; }, 1500);
    save_png(wm, "sound_net_x11");
    EXPECT_NE(e->net->fft_module, -1) << "no module analysed";
}

// What the device pushed while the loop turned for ms milliseconds: the presents and the
// union of their regions (screen pixels).
struct pushed {
    uint32_t          presents = 0;
    pixman_region32_t area;
    pushed() { pixman_region32_init(&area); }
    pushed(const pushed&) = delete;
    ~pushed() { pixman_region32_fini(&area); }
    bool inside(int x, int y, int w, int h) {
        pixman_region32_t out;
        pixman_region32_init_rect(&out, x, y, (unsigned)w, (unsigned)h);
        pixman_region32_subtract(&out, &area, &out);
        bool in = !pixman_region32_not_empty(&out);
        pixman_region32_fini(&out);
        return in;
    }
};

void watch_presents(window_manager* wm, int ms, pushed* p) {
    wm_sdl_device* dev = (wm_sdl_device*)wm->device_data;
    uint32_t seen = dev->presents, end = ktime_get_ms() + (uint32_t)ms;
    while ((int32_t)(ktime_get_ms() - end) < 0) {
        turn_until(wm, [] { return false; }, 1);
        if (dev->presents == seen) continue;
        p->presents += dev->presents - seen;
        seen = dev->presents;
        pixman_region32_union(&p->area, &p->area, &dev->shown);
    }
}

// The top bar's clock redraws once a minute, up to a frame's blink period after the minute
// turns: the minute it shows, not the system's, tells whether it drew meanwhile.
int clock_shown(window_manager* wm) {
    wm_window* win = find_brenix_win(wm);
    return win ? ((brenix_main_data*)win->data)->last_minute : -1;
}

// Turns the loop until a whole second passes without a present (false after ms).
bool until_still(window_manager* wm, int ms) {
    uint32_t end = ktime_get_ms() + (uint32_t)ms;
    while ((int32_t)(ktime_get_ms() - end) < 0) {
        pushed p;
        int minute = clock_shown(wm);
        watch_presents(wm, 1000, &p);
        if (p.presents == 0 && minute == clock_shown(wm)) return true;
    }
    return false;
}

// The drawing buffer is scratch: a colour no window draws, put everywhere, shows afterwards
// what was drawn since. 0 when nothing outside the rectangle (screen pixels) was drawn, else
// how many pixels were.
constexpr uint32_t MARK = 0x123457;

void mark_scratch(window_manager* wm) {
    std::fill_n(wm->screen_buffer, (size_t)wm->screen_xsize * wm->screen_ysize, MARK);
}

int drawn_outside(window_manager* wm, int x, int y, int w, int h, const wm_window* also = nullptr) {
    auto in = [](int px, int py, int x, int y, int w, int h) { return px >= x && px < x + w && py >= y && py < y + h; };
    int n = 0;
    for (int py = 0; py < wm->screen_ysize; py++)
        for (int px = 0; px < wm->screen_xsize; px++)
            if (wm->screen_buffer[(size_t)py * wm->screen_xsize + px] != MARK && !in(px, py, x, y, w, h) &&
                !(also && in(px, py, also->screen_x, also->screen_y, also->xsize, also->ysize)))
                n++;
    return n;
}

// A whole redraw of the net view writes no pixel the moving parts left otherwise.
void expect_whole_redraw_changes_nothing(wm_window* view, window_manager* wm) {
    wm_sdl_device* dev = (wm_sdl_device*)wm->device_data;
    wm->device.dev_present(wm);
    draw_window(view, wm);
    const pixman_box32_t* b = pixman_region32_extents(&dev->changed);
    EXPECT_FALSE(pixman_region32_not_empty(&dev->changed))
        << "the parts drawn alone differ from the whole view at " << b->x1 << "," << b->y1 << " - " << b->x2 << ","
        << b->y2;
}

TEST(sound_net_x11, idle_presents_nothing_and_a_moving_meter_presents_its_box) {
    app_run_one run({}, std::string(PROFILE) + "show_timeline 0\n", 1024, 720);
    ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
    window_manager* wm = run.get();
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    sound_net_data* nv = (sound_net_data*)d->net_view_data;
    ASSERT_NE(nv, nullptr);
    wm_window* view = nv->win;
    turn_until(wm, [wm] { return wm->status_window == nullptr; }, 15000);  // the start's banner

    // A box in the middle of the view with a level meter, a scope and peak values; nothing
    // selected, so no link dots and no corner marks move.
    int mod;
    {
        engine_lock lock(d);
        mod = msynth_add_module(-1, nullptr, "M", 0, 512, 512, 0, 125, 6, e->net);
        ASSERT_GE(mod, 0);
        msynth_module* m = &e->net->mods[mod];
        m->visualizer_pars = (int32_t)(0x140000 | 1 | (2 << 8) | 0x80);
        m->scale = 400;
        e->mzoo = 256;
        e->mxof = e->myof = 0;
        e->lmsk = 0xFF;
        e->sels = -1;
    }
    nv->show_layers = 0;  // as the test before may have left it
    ASSERT_NE(e->net->mods[mod].scopes[0], nullptr);
    draw_window(d->win, wm);
    EXPECT_TRUE(until_still(wm, 10000)) << "the window never came to rest";

    uint32_t idle_presents = 1;
    int idle_drawn = 1;
    for (int tries = 0; tries < 2 && (idle_presents || idle_drawn); tries++) {  // the second: a new minute
        pushed idle;
        int minute = clock_shown(wm);
        mark_scratch(wm);
        watch_presents(wm, 1000, &idle);
        idle_presents = idle.presents + (minute != clock_shown(wm));
        idle_drawn = drawn_outside(wm, 0, 0, 0, 0);
    }
    EXPECT_EQ(idle_presents, 0u) << "an idle window presented";
    EXPECT_EQ(idle_drawn, 0) << "an idle window drew";

    const sound_net_box* box = nullptr;
    for (uint32_t i = 0; i < nv->boxes_num; i++)
        if (nv->boxes[i].module == mod) box = &nv->boxes[i];
    ASSERT_NE(box, nullptr);
    int m = 2;  // a scope's pixel at the edge
    int bx = view->screen_x + box->x - box->xsize / 2 - m, by = view->screen_y + box->y - box->ysize / 2 - m;
    int bw = box->xsize + 2 * m, bh = box->ysize + 2 * m;
    ASSERT_GT(box->xsize, 32) << "too small for a scope";

    // The module sounds (a level of one half in its scope rings; a module that renders nothing
    // leaves rings of zeros alone): the meter rises, the scope shows the line, the peak holds.
    for (float level : {0.5f, 0.0f}) {
        SCOPED_TRACE(level);
        {
            engine_lock lock(d);
            for (float* ring : e->net->mods[mod].scopes) std::fill_n(ring, MSYNTH_SCOPE_SIZE, level);
        }
        pushed moving;
        int minute = clock_shown(wm);
        mark_scratch(wm);
        watch_presents(wm, 500, &moving);
        EXPECT_GT(moving.presents, 0u) << "the meter's change was not shown";
        bool new_minute = minute != clock_shown(wm);
        EXPECT_TRUE(moving.inside(bx, by, bw, bh) || new_minute) << "more than the box was presented";
        EXPECT_TRUE(until_still(wm, 10000)) << "the meter never came to rest";  // the peak holds 3 s
        // The two text rows above the box, where its number stands, are let through too, and
        // the top bar where its clock showed a new minute meanwhile.
        new_minute = minute != clock_shown(wm);
        int th = font_char_height(view->font, wm);
        EXPECT_EQ(drawn_outside(wm, bx, by - 2 * th, bw, bh + 2 * th, new_minute ? d->top_bar : nullptr), 0)
            << "more than the box was drawn";
        expect_whole_redraw_changes_nothing(view, wm);
    }
}

}  // namespace
