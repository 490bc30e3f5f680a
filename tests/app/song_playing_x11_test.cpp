// tests/app/song_playing_x11_test.cpp: a real song played on the test's own Xvfb (1920 x
// 1080) as a musician watches it: F10 plays it from the beginning with the timeline scrolled
// far away, and the screen shows the song: the timeline brings back the pattern boxes and the
// play line, the pattern editor's playing band goes from line to line, and the top bar keeps
// none of the net view's text nor the piano's hatch. Pictures: song_playing_x11_*.png in the
// test's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/pattern/pat_editor.h"
#include "app/timeline/timeline.h"
#include "app_x11_support.h"

namespace {

class play_env : public app_x11_env {
public:
    play_env() : app_x11_env("3:/song_playing_x11_test_log.txt") { screen = "1920x1080x24"; }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new play_env);

// "startmsg 1": the instruction box of a first start would stand over the panes.
const char* const PROFILE =
    "softrender 1\nnosws 1\nwidth 1920\nheight 1080\nauto_session_restore 1\nstartmsg 1\nshow_timeline 1\n";

// How far a screen pixel is from a colour: the largest channel difference.
int distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int sh = 0; sh <= 16; sh += 8) d = std::max(d, std::abs((int)((a >> sh) & 255) - (int)((b >> sh) & 255)));
    return d;
}

// Share of the pixels of a window's rectangle (window coordinates, cut to it) that stand out
// from the window's colour.
double share_drawn(window_manager* wm, wm_window* w, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min<int>(x1, w->xsize), y1 = std::min<int>(y1, w->ysize);
    int n = 0, drawn = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++) drawn += distance(pixel(wm, w->screen_x + x, w->screen_y + y), w->color) > 24;
    return n ? (double)drawn / n : 0;
}

// The slot of the pattern that starts the song, -1 without one.
int first_pattern(const brenix_engine* e) {
    int first = -1;
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s] && (first < 0 || e->pats_info[s].x < e->pats_info[first].x)) first = (int)s;
    return first;
}

// The timeline shows the play line and the first pattern's box.
void expect_song_in_view(brenix_main_data* d, brenix_engine* e, window_manager* wm) {
    timeline_editor_data* ed = (timeline_editor_data*)d->timeline_view_data;
    wm_window* w = ed->window;
    auto x = [&](int64_t u) { return timeline_to_pixel(u, ed->view_x, ed->zoom, w->xsize); };
    auto y = [&](int64_t v) { return timeline_to_pixel(v, ed->view_y, ed->zoom, w->ysize); };
    int play = x(d->audible_line);
    ASSERT_TRUE(play >= 0 && play < w->xsize) << "the play line at " << play << ", view " << ed->view_x;
    // The play line runs over the whole height below the time bar, brighter than the grid.
    EXPECT_GT(share_drawn(wm, w, play, ed->bar_height, play + 1, w->ysize), 0.9) << "no play line";
    int first = first_pattern(e);
    const brenix_pattern_info& i = e->pats_info[first];
    int left = x(i.x), right = x((int64_t)i.x + e->pats[first]->lines);
    int top = y(i.y), bottom = y((int64_t)i.y + e->pats[first]->ysize);
    ASSERT_TRUE(left < w->xsize && right > 0 && top < w->ysize && bottom > ed->bar_height)
        << "the first pattern's box is out of the view";
    EXPECT_GT(share_drawn(wm, w, left, top + 4, right, bottom - 4), 0.5) << "no pattern box";
}

// The playing band of the table view: the row that the band's colour reaches at the view's
// right edge, past the tracks, in its middle half; -1 when there is none.
int band_row(window_manager* wm, pat_table_data* td) {
    wm_window* w = td->win;
    for (int y = w->ysize / 4; y < w->ysize * 3 / 4; y++)
        if (pixel(wm, w->screen_x + w->xsize - 3, w->screen_y + y) != td->bg_color) return y;
    return -1;
}

// The line number shown at the band, as pixels.
std::vector<uint32_t> band_number(window_manager* wm, pat_table_data* td, int row) {
    std::vector<uint32_t> v;
    for (int y = row; y < row + td->line_ysize; y++)
        for (int x = 0; x < td->linenum_xsize; x++) v.push_back(pixel(wm, td->win->screen_x + x, td->win->screen_y + y));
    return v;
}

// Pixels of the top bar that differ from the first pixel of their row, right of the clock,
// beside the grip in its middle, the level meters and the windows on the bar: the bar draws
// only rows of one colour there.
int bar_strays(window_manager* wm, brenix_main_data* d) {
    wm_window* bar = d->top_bar;
    int S = wm->control_size, g = wm->ui_margin, w = d->meter_width;
    int grip = bar->xsize / 2 - wm->ui_space - 1, grip_end = bar->xsize / 2 + g + wm->ui_space + 1;
    int meters = bar->xsize - 5 * S - 2 * w - 2 * g - 1, meters_end = bar->xsize - 5 * S + 1;
    auto own = [&](int x) {
        if ((x >= grip && x < grip_end) || (x >= meters && x < meters_end)) return false;
        for (int i = 0; i < bar->children_count; i++) {
            wm_window* c = bar->children[i];
            if (c->visible && x >= c->x && x < c->x + c->xsize) return false;
        }
        return true;
    };
    int x0 = 4 * S, n = 0;
    for (int y = 0; y < bar->ysize; y++) {
        uint32_t row = pixel(wm, bar->screen_x + x0, bar->screen_y + y);
        for (int x = x0; x < bar->xsize; x++)
            if (own(x) && pixel(wm, bar->screen_x + x, bar->screen_y + y) != row) n++;
    }
    return n;
}

TEST(song_playing_x11, timeline_pattern_editor_and_top_bar_follow_the_song) {
    app_run_one run({test_data_path("mod/high-score.mod")}, PROFILE, 1920, 1080);
    ASSERT_NO_FATAL_FAILURE(assert_main_window_on_x(run));
    window_manager* wm = run.get();
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    timeline_editor_data* ed = (timeline_editor_data*)d->timeline_view_data;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    ASSERT_TRUE(ed && td && d->top_bar && d->volume && d->net_editor) << "a pane is missing";
    ASSERT_GE(first_pattern(e), 0) << "the song did not load";
    x_user user(sdl_window_xid(wm));
    ASSERT_NE(user.xid, 0u);
    // The song's name leaves the status line: its closing redraws the panes below it.
    ASSERT_TRUE(turn_until(wm, [&] { return wm->status_text == nullptr; }, 15000));
    turn_until(wm, [] { return false; }, 300);

    // The user has scrolled the timeline far to the right of the song, then plays it.
    ed->view_x = 5000;
    draw_window(wm->root, wm);
    auto playing = [&] { return __atomic_load_n(&e->playing, __ATOMIC_RELAXED) != 0; };
    user.key("F10");
    ASSERT_TRUE(turn_until(wm, [&] { return playing() && d->audible_line >= 2; }, 20000)) << "the song does not play";
    turn_until(wm, [] { return false; }, 200);
    save_png(wm, "song_playing_x11_start");
    expect_song_in_view(d, e, wm);
    int row = band_row(wm, td);
    ASSERT_GE(row, 0) << "no playing band in the pattern editor";
    std::vector<uint32_t> number = band_number(wm, td, row);
    int line = d->audible_line;

    // A second later: the band is on another line, the song still in view, the bar clean.
    ASSERT_TRUE(turn_until(wm, [&] { return d->audible_line >= line + 4; }, 20000));
    turn_until(wm, [] { return false; }, 1000);
    save_png(wm, "song_playing_x11_later");
    expect_song_in_view(d, e, wm);
    int later = band_row(wm, td);
    ASSERT_GE(later, 0) << "the playing band went away";
    EXPECT_TRUE(later != row || band_number(wm, td, later) != number) << "the playing band stays on its line";
    EXPECT_EQ(bar_strays(wm, d), 0) << "something else drew into the top bar";
    user.key("F12");
    EXPECT_TRUE(turn_until(wm, [&] { return !playing(); }));
    user.join();
}

}  // namespace
