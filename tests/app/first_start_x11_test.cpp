// tests/app/first_start_x11_test.cpp: what a new user meets first, on the test's own Xvfb at
// the window sizes users start with: the starting project, loaded behind the engine's empty
// first pattern, shows everything it holds in the panes as they are first laid out, and a
// first recording lands in the timeline's first view beside it.
// Pictures: first_start_x11_<width>x<height>.png and first_start_x11_recorded_<width>x<height>.png
// in the test's folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/main_transport.h"
#include "app/net/sound_net.h"
#include "app/timeline/timeline.h"
#include "app_x11_support.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

namespace {

class first_start_env : public app_x11_env {
public:
    first_start_env() : app_x11_env("3:/first_start_x11_test_log.txt") { screen = "1920x1080x24"; }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new first_start_env);

struct rect {
    int x, y, w, h;
    bool meets(const rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
    bool inside(int xsize, int ysize) const { return x >= 0 && y >= 0 && x + w <= xsize && y + h <= ysize; }
};

// No two patterns cover each other on the timeline, and each box lies in the timeline's first
// view below its time bar; the engine's empty first pattern stays at line 0, row 0, where a
// first recording lands.
void expect_patterns_apart(brenix_main_data* md, const brenix_engine* e) {
    ASSERT_NE(e->pats[0], nullptr) << "no empty first pattern";
    EXPECT_EQ(e->pats_info[0].x, 0);
    EXPECT_EQ(e->pats_info[0].y, 0);
    timeline_editor_data* ed = (timeline_editor_data*)md->timeline_view_data;
    ASSERT_NE(ed, nullptr);
    ASSERT_TRUE(is_window_visible(ed->window)) << "no timeline at a first start";
    int w = ed->window->xsize, h = ed->window->ysize;
    int patterns = 0;
    for (uint32_t i = 0; i < e->pats_count; i++) {
        if (!e->pats[i]) continue;
        SCOPED_TRACE("pattern " + std::to_string(i));
        patterns++;
        const brenix_pattern_info& p = e->pats_info[i];
        rect a{p.x, p.y, e->pats[i]->lines, e->pats[i]->ysize};
        for (uint32_t j = i + 1; j < e->pats_count; j++) {
            if (!e->pats[j]) continue;
            rect b{e->pats_info[j].x, e->pats_info[j].y, e->pats[j]->lines, e->pats[j]->ysize};
            EXPECT_FALSE(a.meets(b)) << "it overlaps pattern " << j << " on the timeline";
        }
        int left = timeline_to_pixel(a.x, ed->view_x, ed->zoom, w);
        int right = timeline_to_pixel((int64_t)a.x + a.w, ed->view_x, ed->zoom, w);
        int top = timeline_to_pixel(a.y, ed->view_y, ed->zoom, h);
        int bottom = timeline_to_pixel((int64_t)a.y + a.h, ed->view_y, ed->zoom, h);
        EXPECT_TRUE(left >= 0 && right <= w && top >= ed->bar_height && bottom <= h)
            << "its box " << left << ".." << right << " x " << top << ".." << bottom << " in a timeline of " << w
            << "x" << h << " below a bar of " << ed->bar_height;
    }
    EXPECT_GE(patterns, 2) << "the starting project brought no pattern of its own";
}

// Every module box with its number above it lies inside the net view as it is first shown,
// clear of the view's buttons and of the other boxes; the links run between box centres, so
// they lie inside too.
void expect_modules_in_view(brenix_main_data* md, const brenix_engine* e, window_manager* wm) {
    sound_net_data* d = (sound_net_data*)md->net_view_data;
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(is_window_visible(d->win)) << "no module view at a first start";
    sound_net_redraw(d, -1, -1, 0);  // lays the boxes out as the first draw did
    uint32_t modules = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) modules += (e->net->mods[i].flags & MSYNTH_FLAG_EXISTS) != 0;
    ASSERT_EQ(d->boxes_num, modules);
    EXPECT_GE(modules, 3u) << "the starting project brought no module of its own";
    std::vector<rect> taken;
    for (wm_window* b : {d->menu_button, d->patterns_button, d->link_button, d->zoom_in_button, d->zoom_out_button})
        if (b) taken.push_back(rect{b->x, b->y, b->xsize, b->ysize});
    size_t buttons = taken.size();
    for (uint32_t i = 0; i < d->boxes_num; i++) {
        const sound_net_box& b = d->boxes[i];
        SCOPED_TRACE(e->net->mods[b.module].name);
        int number = 1 + font_char_height(d->win->font, wm);  // the module number above the box
        rect r{b.x - b.xsize / 2, b.y - b.ysize / 2 - number, b.xsize, b.ysize + number};
        EXPECT_FALSE(b.hidden);
        EXPECT_TRUE(r.inside(d->win->xsize, d->win->ysize))
            << "box at " << r.x << "," << r.y << " (" << r.w << "x" << r.h << ") in a view of " << d->win->xsize
            << "x" << d->win->ysize;
        for (size_t k = 0; k < taken.size(); k++)
            EXPECT_FALSE(r.meets(taken[k])) << (k < buttons ? "under a button of the view" : "over another box");
        taken.push_back(r);
    }
}

// No session to restore: the starting template loads, as at a new user's first start.
// "startmsg 1": the instruction box of a first start would stand over the panes.
std::string first_start_profile(int xsize, int ysize) {
    return "softrender 1\nnosws 1\nstartmsg 1\nwidth " + std::to_string(xsize) + "\nheight " + std::to_string(ysize) +
           "\n";
}

int32_t playing_line(const brenix_engine* e) {
    return __atomic_load_n(&e->line, __ATOMIC_RELAXED);
}

// Rec as its button starts it (playing from line 0), four keys played on lines 1, 3, 5 and 7
// to the current module, Stop: the notes end in a new pattern "Keys"; its slot, or -1.
int record_four_keys(window_manager* wm, brenix_main_data* md, brenix_engine* e) {
    main_record(md->win);
    EXPECT_TRUE(turn_until(wm, [&] { return __atomic_load_n(&e->recording, __ATOMIC_RELAXED) == 1; }))
        << "Rec did not start recording";
    brenix_key_event k = {};
    k.vel = 128;
    k.mod = (uint16_t)e->lgen;
    static const int keys[] = {60, 62, 64, 65};
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(turn_until(wm, [&] { return playing_line(e) >= 1 + 2 * i; }, USER_WAIT_MS)) << "the song stands";
        k.note = keys[i];
        k.flags = BRENIX_KEY_NOTE | BRENIX_KEY_DOWN | BRENIX_KEY_PC;
        brenix_send_key_event(&k, e);
        EXPECT_TRUE(turn_until(wm, [&] { return playing_line(e) >= 2 + 2 * i; }, USER_WAIT_MS)) << "the song stands";
        k.flags = BRENIX_KEY_NOTE | BRENIX_KEY_PC;
        brenix_send_key_event(&k, e);
    }
    EXPECT_TRUE(turn_until(wm, [&] { return __atomic_load_n(&e->keys->rp, __ATOMIC_ACQUIRE) == e->keys->wp; }))
        << "the render left keys unread";
    main_stop(md->win);
    EXPECT_EQ(__atomic_load_n(&e->recording, __ATOMIC_RELAXED), 0);
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i] && e->pats[i]->name && !strcmp(e->pats[i]->name, "Keys")) return (int)i;
    return -1;
}

TEST(first_start, the_starting_project_shows_all_it_holds) {
    for (auto [xsize, ysize] : {std::pair{800, 600}, {1280, 720}, {1920, 1080}}) {
        std::string size = std::to_string(xsize) + "x" + std::to_string(ysize);
        SCOPED_TRACE(size);
        app_run_one run({}, first_start_profile(xsize, ysize), xsize, ysize);
        ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
        window_manager* wm = run.get();
        ASSERT_EQ(wm->screen_xsize, xsize);
        ASSERT_EQ(wm->screen_ysize, ysize);
        turn_until(wm, [] { return false; }, 300);
        save_png(wm, "first_start_x11_" + size);
        expect_patterns_apart(run.data(), run.engine());
        expect_modules_in_view(run.data(), run.engine(), wm);
    }
}

// A new user presses Rec at once and plays: the recorded pattern goes below every pattern
// that overlaps its lines, so the starting project must leave that place in the first view.
TEST(first_start, a_first_recording_lands_in_the_timelines_first_view) {
    for (auto [xsize, ysize] : {std::pair{800, 600}, {1280, 720}, {1920, 1080}}) {
        std::string size = std::to_string(xsize) + "x" + std::to_string(ysize);
        SCOPED_TRACE(size);
        app_run_one run({}, first_start_profile(xsize, ysize), xsize, ysize);
        ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
        window_manager* wm = run.get();
        brenix_main_data* md = run.data();
        brenix_engine* e = run.engine();
        turn_until(wm, [] { return false; }, 300);
        timeline_editor_data* ed = (timeline_editor_data*)md->timeline_view_data;
        ASSERT_NE(ed, nullptr);
        int32_t view_x = ed->view_x, view_y = ed->view_y, zoom = ed->zoom;
        ASSERT_EQ(playing_line(e), 0) << "a first start stands at line 0";
        int keys = record_four_keys(wm, md, e);
        ASSERT_GE(keys, 0) << "no pattern \"Keys\" was recorded";
        const brenix_pattern* p = e->pats[keys];
        EXPECT_EQ(e->pats_info[keys].x, 0);
        EXPECT_GE(p->lines, 8) << "the four keys' lines";
        int notes = 0;
        for (int i = 0; i < p->lines * p->data_xsize; i++) notes += p->data[i].note >= 1 && p->data[i].note < 128;
        EXPECT_EQ(notes, 4);
        turn_until(wm, [] { return false; }, 300);
        save_png(wm, "first_start_x11_recorded_" + size);
        ASSERT_EQ(ed->view_x, view_x) << "the view moved while recording";
        ASSERT_EQ(ed->view_y, view_y);
        ASSERT_EQ(ed->zoom, zoom);
        // Every box, the recorded one too, lies whole in the first view, and none covers another.
        expect_patterns_apart(md, e);
    }
}

}  // namespace
