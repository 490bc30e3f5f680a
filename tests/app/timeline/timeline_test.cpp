// tests/app/timeline/timeline_test.cpp: the timeline editor, the pattern properties window
// and the icon editor in the shell run in process on the windowless device: geometry in 64
// bits and the zoom steps, snapping of negative positions, the strict band, moving (one
// action, none while playing or when nothing moved), the menu operations with their undo,
// the pattern-list clipboard read back as a project, the settings file, a link at the name
// of either replaced and never written through, renaming (also with no memory for the
// copy), the line limit of "Expand", icon strokes and colour drags undone and redone byte
// for byte. Events are handed to the handlers as the window manager would.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "app/timeline/timeline.h"
#include "app/app_run_support.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "wm/wm_event.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/timeline_test_log.txt"));

// Size of the editing area that fit() forces before every event; pixel arguments below add W / 2
// and H / 2 to reach unit (0, 0) at the area's centre.
constexpr int W = 800, H = 400;

// A shell run with the timeline, its song emptied; the editing area is taken as W x H at
// the screen's corner with one pixel per line (zoom 128) and unit (0, 0) at its centre.
struct timeline_run {
    app_run_one           run{{}, "nowin 1\nshow_timeline 1\n"};
    brenix_main_data*     d = nullptr;
    brenix_engine*        e = nullptr;
    timeline_editor_data* ed = nullptr;
    window_manager*       wm = nullptr;

    timeline_run() {
        wm = run.get();
        d = run.data();
        // Without shell data every pointer stays null and ok() reports false, so each test stops
        // at its ASSERT_TRUE(t.ok()) instead of dereferencing.
        if (!d) return;
        e = d->engine;
        ed = (timeline_editor_data*)d->timeline_view_data;
        // Removes every pattern the shell's song starts with, so counts and slot expectations
        // below start from an empty song.
        for (uint32_t s = 0; s < e->pats_count; s++)
            if (e->pats[s]) brenix_remove_pattern((int)s, e);
        // Both grid values are 4; the click, drag and time-bar expectations below snap to
        // multiples of 4.
        e->tgrd = 4;
        e->tgd2 = 4;
        if (!ed) return;
        // Zoom 128 is one pixel per line, and a view of (0, 0) puts unit 0 at the area's centre,
        // so pixel = unit + W / 2 (or + H / 2).
        ed->zoom = 128;
        ed->view_x = 0;
        ed->view_y = 0;
        ed->snap = 1;  // the settings file of an earlier test may say otherwise
        // The time-bar test measures its resize from exactly one control size.
        ed->bar_height = (int16_t)wm->control_size;
        fit();
    }
    bool ok() const { return d && e && ed; }
    // Called by send before every event, so each event is read against the same W x H area at (0,
    // 0) whatever size or place the window was given in between.
    void fit() {
        ed->window->xsize = W;
        ed->window->ysize = H;
        ed->window->screen_x = 0;
        ed->window->screen_y = 0;
    }
    // Makes a pattern of lines lines at (x, y); its box spans x..x + lines across and y..y + ysize
    // down. A negative slot fails the test but is still returned.
    int pattern(int x, int y, int lines = 32) {
        int s = brenix_new_pattern(lines, 4, x, y, 1, e);
        EXPECT_GE(s, 0);
        return s;
    }
    // Hands one event straight to the timeline handler; slot travels in scancode, which the touch
    // events below use as the finger number (1 for the second finger).
    int send(int type, int x, int y, int key, int flags = 0, int slot = 0) {
        fit();
        wm_event ev = {};
        ev.type = (uint16_t)type;
        ev.x = (int16_t)x;
        ev.y = (int16_t)y;
        ev.key = (uint16_t)key;
        ev.flags = (uint16_t)flags;
        ev.scancode = (uint16_t)slot;
        ev.window = ed->window;
        return timeline_editor_handler(&ev, wm);
    }
    // The midpoint move makes the handler see a move before the final position, as a real drag
    // would; the release comes at the end point.
    void drag(int x0, int y0, int x1, int y1, int flags = 0) {
        send(WM_EVT_MOUSE_DOWN, x0, y0, MOUSE_BUTTON_LEFT, flags);
        send(WM_EVT_MOUSE_MOVE, (x0 + x1) / 2, (y0 + y1) / 2, MOUSE_BUTTON_LEFT, flags);
        send(WM_EVT_MOUSE_MOVE, x1, y1, MOUSE_BUTTON_LEFT, flags);
        send(WM_EVT_MOUSE_UP, x1, y1, MOUSE_BUTTON_LEFT, flags);
    }
    // Each recorded action raises undo.current by one and each undo lowers it, so differences of
    // this value count actions.
    uint64_t actions() const { return e->undo.current; }
    bool selected(int s) const { return e->pats_info[s].flags & BRENIX_PAT_INFO_SELECTED; }
    // Removed patterns leave null slots, so pats_count alone is not the number of patterns.
    int count() const {
        int n = 0;
        for (uint32_t s = 0; s < e->pats_count; s++) n += e->pats[s] != nullptr;
        return n;
    }
};

// [SECTION] Geometry

TEST(timeline_geometry, snapping_floors_negatives) {
    // timeline_snap floors to a multiple of g: -5 / 4 floors to -2, giving -8; -1 gives -4; -10 /
    // 3 floors to -4, giving -12; a grid of 0 leaves the value as it is.
    struct row {
        int64_t v, g, want;
    } rows[] = {{-5, 4, -8}, {-4, 4, -4}, {7, 4, 4}, {0, 4, 0}, {-1, 4, -4}, {8, 4, 8}, {-9, 3, -9}, {-10, 3, -12}, {5, 0, 5}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.v) + " / " + std::to_string(r.g));
        EXPECT_EQ(timeline_snap(r.v, r.g), r.want);
    }
}

// (position - view) x zoom with positions of +-2^24 passes 32 bits: worked in 64 and cut.
TEST(timeline_geometry, far_positions_at_any_zoom_do_not_wrap) {
    // 2^24 units; at zoom 128 (one pixel per unit) this alone already passes the pixel limit.
    const int64_t far = 1 << 24;
    // The rows fit pixel = ((u - view) x zoom >> 7) + W / 2, held to +-TIMELINE_PIXEL_LIMIT: -1000
    // at zoom 256 gives -2000 + 400 = -1600.
    struct row {
        int64_t u, view, zoom;
        int     want;
    } rows[] = {
        {far, -far, TIMELINE_ZOOM_MAX, (int)TIMELINE_PIXEL_LIMIT},
        {-far, far, TIMELINE_ZOOM_MAX, -(int)TIMELINE_PIXEL_LIMIT},
        {far, 0, 128, (int)TIMELINE_PIXEL_LIMIT},
        {1000, 0, 128, 1000 + W / 2},
        {-1000, 0, 256, -2000 + W / 2},
        {far, far - 10, TIMELINE_ZOOM_MAX, (int)((10LL * TIMELINE_ZOOM_MAX >> 7) + W / 2)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.u) + " at zoom " + std::to_string(r.zoom));
        EXPECT_EQ(timeline_to_pixel(r.u, r.view, r.zoom, W), r.want);
    }
    // INT32_MAX - 5 plus (32767 - 400) x 128 / 8 = 517872 units would pass 32 bits; the result is
    // held at INT32_MAX, and mirrored at INT32_MIN on the next line.
    EXPECT_EQ(timeline_from_pixel(INT16_MAX, INT32_MAX - 5, 8, W), INT32_MAX);
    EXPECT_EQ(timeline_from_pixel(-INT16_MAX, INT32_MIN + 5, 8, W), INT32_MIN);
}

TEST(timeline_geometry, zoom_steps_and_bounds) {
    std::vector<int> wheel, button;
    // The wheel steps by 16: from 104 down to 8, where it stays.
    for (int z = 104, n = 0; n < 7; n++) wheel.push_back(z = timeline_zoom_wheel(z, -1));
    // The buttons step by 32: 104, 72, 40, 8, then stay at 8.
    for (int z = 104, n = 0; n < 4; n++) button.push_back(z = timeline_zoom_button(z, -1));
    EXPECT_EQ(wheel, (std::vector<int>{88, 72, 56, 40, 24, 8, 8}));
    EXPECT_EQ(button, (std::vector<int>{72, 40, 8, 8}));
    int z = 104;
    // 100000 wheel steps in would pass any bound; the result must settle at TIMELINE_ZOOM_MAX.
    for (int n = 0; n < 100000; n++) z = timeline_zoom_wheel(z, 1);
    EXPECT_EQ(z, TIMELINE_ZOOM_MAX) << "zooming in must stop short of wrapping pixels";
    // One button step from just below the maximum lands on it, not past it.
    EXPECT_EQ(timeline_zoom_button(TIMELINE_ZOOM_MAX - 1, 1), TIMELINE_ZOOM_MAX);
    // A pinch scales the zoom by the ratio of the two distances: 104 x 200 / 100 = 208; a tiny
    // ratio is held at TIMELINE_ZOOM_MIN, while the wheel and buttons above reach 8.
    EXPECT_EQ(timeline_zoom_pinch(1, 1000, 104), TIMELINE_ZOOM_MIN) << "a pinch never goes below 16";
    EXPECT_EQ(timeline_zoom_pinch(1 << 30, 1, 104), TIMELINE_ZOOM_MAX);
    EXPECT_EQ(timeline_zoom_pinch(200, 100, 104), 208);
}

// [SECTION] Pointer input

TEST(timeline_input, clicks_wheel_cursor_and_snapping_table) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    // The box spans 100..132 both ways; every click of the table lies outside it.
    int a = t.pattern(100, 100);
    // Click on empty space: the cursor snaps down to the grid of 4, Shift leaves it alone.
    struct row {
        // First row: x = 395 and y = 195 are unit -5 on both axes, floored to -8; 7 floors to 4;
        // with Shift, -5 is kept.
        int x, y, flags, cx, cy;
    } rows[] = {{-5 + W / 2, 195 + H / 2 - 200, 0, -8, -8}, {-4 + W / 2, H / 2 - 4, 0, -4, -4},
                {7 + W / 2, H / 2 + 7, 0, 4, 4}, {-5 + W / 2, H / 2 - 5, WM_EVT_FLAG_SHIFT, -5, -5}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        t.send(WM_EVT_MOUSE_DOWN, r.x, r.y, MOUSE_BUTTON_LEFT, r.flags);
        t.send(WM_EVT_MOUSE_UP, r.x, r.y, MOUSE_BUTTON_LEFT, r.flags);
        EXPECT_EQ(t.ed->cursor_x, r.cx);
        EXPECT_EQ(t.ed->cursor_y, r.cy);
    }
    // A click on the box selects it and makes it current; empty space deselects.
    t.send(WM_EVT_MOUSE_DOWN, 110 + W / 2, 110 + H / 2, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_MOUSE_UP, 110 + W / 2, 110 + H / 2, MOUSE_BUTTON_LEFT);
    EXPECT_TRUE(t.selected(a));
    EXPECT_EQ(t.e->patn, a);
    int z = t.ed->zoom;
    // A wheel-up press raises the zoom by one step of 16.
    t.send(WM_EVT_MOUSE_DOWN, 10, 100, MOUSE_BUTTON_SCROLLUP);
    EXPECT_EQ(t.ed->zoom, z + 16);
}

TEST(timeline_input, band_selects_only_patterns_strictly_inside) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    // A box counts only if the band passes its edge strictly: a corner at 132 equals the edge and
    // leaves it out, 133 takes it in.
    int a = t.pattern(100, 100);  // spans 100..132 x 100..132
    struct row {
        int x2, y2;
        bool sel;
    } rows[] = {{132, 140, false}, {133, 140, true}, {140, 132, false}, {140, 133, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.x2) + "," + std::to_string(r.y2));
        // Shift-pressing on empty space at unit (90, 90) starts a band rather than a move.
        t.send(WM_EVT_MOUSE_DOWN, 90 + W / 2, 90 + H / 2, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_SHIFT);
        t.send(WM_EVT_MOUSE_MOVE, r.x2 + W / 2, r.y2 + H / 2, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_SHIFT);
        // The selection follows the band while the button is held, before any release.
        EXPECT_EQ(t.selected(a), r.sel);
        EXPECT_NE(t.ed->band_w, 0);
        t.send(WM_EVT_MOUSE_UP, r.x2 + W / 2, r.y2 + H / 2, MOUSE_BUTTON_LEFT);
        // The release ends the band, which clears its width.
        EXPECT_EQ(t.ed->band_w, 0);
    }
}

TEST(timeline_input, a_drag_of_three_is_one_action_and_none_while_playing_or_in_place) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    // Boxes at x 0, 40, 80; the pointer at unit (10, 110) lies on p[0], which is selected with the
    // others.
    int p[3] = {t.pattern(0, 100), t.pattern(40, 140), t.pattern(80, 100)};
    for (int s : p) t.e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    uint64_t before = t.actions();
    // Press and release at one point: nothing moved, so no action may be recorded.
    t.drag(10 + W / 2, 110 + H / 2, 10 + W / 2, 110 + H / 2);
    EXPECT_EQ(t.actions(), before) << "a drag that ends where it began adds an action";

    // While playing is set, a drag must leave every pattern where it is and record nothing.
    __atomic_store_n(&t.e->playing, 1, __ATOMIC_RELAXED);
    t.drag(10 + W / 2, 110 + H / 2, 50 + W / 2, 130 + H / 2);
    __atomic_store_n(&t.e->playing, 0, __ATOMIC_RELAXED);
    EXPECT_EQ(t.e->pats_info[p[0]].x, 0) << "patterns moved while the song played";
    EXPECT_EQ(t.actions(), before);

    // Pointer delta +41, +21 floors to +40, +20 on the grid of 4 and moves all three selected
    // boxes by it.
    t.drag(10 + W / 2, 110 + H / 2, 51 + W / 2, 131 + H / 2);  // snapped down: +40, +20
    int want[3][2] = {{40, 120}, {80, 160}, {120, 120}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(t.e->pats_info[p[k]].x, want[k][0]);
        EXPECT_EQ(t.e->pats_info[p[k]].y, want[k][1]);
    }
    EXPECT_EQ(t.actions(), before + 1);
    // The one undo step puts all three boxes back, and the redo moves them again.
    execute_undo(&t.e->undo);
    int old[3][2] = {{0, 100}, {40, 140}, {80, 100}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(t.e->pats_info[p[k]].x, old[k][0]);
        EXPECT_EQ(t.e->pats_info[p[k]].y, old[k][1]);
    }
    execute_redo(&t.e->undo);
    EXPECT_EQ(t.e->pats_info[p[2]].x, 120);

    // Shift moves without the grid; a move to the left snaps down past the negatives.
    t.drag(45 + W / 2, 125 + H / 2, 2 + W / 2, 124 + H / 2, WM_EVT_FLAG_SHIFT);
    EXPECT_EQ(t.e->pats_info[p[0]].x, -3);
    // -1 lies on p[0] (now -3..29); delta -2 takes it to -5, which floors to -8.
    t.drag(-1 + W / 2, 125 + H / 2, -3 + W / 2, 125 + H / 2);
    EXPECT_EQ(t.e->pats_info[p[0]].x, -8) << "-5 must snap to -8";
}

TEST(timeline_input, double_clicks_make_one_pattern_or_open_the_properties) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    t.send(WM_EVT_MOUSE_DOWN, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_MOUSE_UP, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT);
    // A double click on empty space makes a 32-line pattern centred on the point.
    t.send(WM_EVT_MOUSE_DOWN, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_DOUBLECLICK);
    t.send(WM_EVT_MOUSE_UP, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT);
    ASSERT_EQ(t.count(), 1);
    // Sets patn and s to 0, then finds the only occupied slot.
    int s = t.e->patn = 0;
    for (uint32_t k = 0; k < t.e->pats_count; k++)
        if (t.e->pats[k]) s = (int)k;
    // The new box is centred: 300 - 32 / 2 = 284 and 100 - 16 = 84.
    EXPECT_EQ(t.e->pats_info[s].x, 300 - 16);
    EXPECT_EQ(t.e->pats_info[s].y, 100 - 16);
    // The same double click, now on the new box, opens its properties instead of making a second
    // pattern.
    t.send(WM_EVT_MOUSE_DOWN, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_MOUSE_UP, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_MOUSE_DOWN, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT, WM_EVT_FLAG_DOUBLECLICK);
    t.send(WM_EVT_MOUSE_UP, 300 + W / 2, 100 + H / 2, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.count(), 1);
    wm_window* props = find_window_by_handler(t.wm->root, pat_props_handler);
    ASSERT_NE(props, nullptr) << "a double click on a box opens its properties";
    EXPECT_TRUE(props->visible);
}

TEST(timeline_input, time_bar_sets_the_play_position_and_its_corner_resizes_it) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    int bar = t.ed->bar_height, cs = t.wm->control_size;
    // The press at (1, 1) is the time bar's corner, which resizes the bar as the pointer moves
    // down.
    t.send(WM_EVT_MOUSE_DOWN, 1, 1, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_MOUSE_MOVE, 1, 1 + 3 * cs, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.ed->bar_height, bar + 3 * cs);
    // Dragging far above the area holds the height at one control size.
    t.send(WM_EVT_MOUSE_MOVE, 1, -500, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.ed->bar_height, cs) << "the bar is at least one control size high";
    t.send(WM_EVT_MOUSE_UP, 1, -500, MOUSE_BUTTON_LEFT);
    // Pixel 603 is unit 203 in the bar; the press picks line mode 2 with 203 floored to 200.
    t.send(WM_EVT_MOUSE_DOWN, 203 + W / 2, 2, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.ed->bar_mode, 2);
    EXPECT_EQ(t.ed->bar_line, 200);
    // The play position is taken only on release.
    t.send(WM_EVT_MOUSE_UP, 203 + W / 2, 2, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.e->line, 200);
}

// Events of a second finger put into the window manager's queue as the device would.
TEST(timeline_input, two_fingers_pan_and_zoom_around_their_centre) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    t.ed->zoom = 128;
    // The first finger arrives as the mouse at x 300, the second as a touch in slot 1 at x 500: a
    // distance of 200.
    t.send(WM_EVT_MOUSE_DOWN, 300, 200, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_TOUCH_BEGIN, 500, 200, 1, 0, 1);
    ASSERT_TRUE(t.ed->pinch);
    EXPECT_EQ(t.ed->pinch_dist, 200);
    // Pixel 400 is the midpoint of 300 and 500; the unit under it must stay there while zooming.
    int32_t centre_unit = timeline_from_pixel(400, t.ed->view_x, t.ed->zoom, W);
    // The fingers spread to 200 and 600: distance 400, twice 200, so the zoom doubles from 128 to
    // 256 around the same midpoint.
    t.send(WM_EVT_MOUSE_MOVE, 200, 200, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_TOUCH_MOVE, 600, 200, 1, 0, 1);
    EXPECT_EQ(t.ed->zoom, 256);
    EXPECT_NEAR(timeline_from_pixel(400, t.ed->view_x, t.ed->zoom, W), centre_unit, 1)
        << "the point under the fingers' centre moved";
    // Distance 4 of 400 would give 256 x 4 / 400, about 2, held at TIMELINE_ZOOM_MIN.
    t.send(WM_EVT_MOUSE_MOVE, 398, 200, MOUSE_BUTTON_LEFT);
    t.send(WM_EVT_TOUCH_MOVE, 402, 200, 1, 0, 1);
    EXPECT_EQ(t.ed->zoom, TIMELINE_ZOOM_MIN) << "a pinch goes no lower than 16";
    // Lifting the second finger leaves the pinch state on while the first is still down; only the
    // mouse release ends it.
    t.send(WM_EVT_TOUCH_END, 402, 200, 1, 0, 1);
    EXPECT_TRUE(t.ed->pinch) << "the first finger goes on as a pan";
    t.send(WM_EVT_MOUSE_UP, 398, 200, MOUSE_BUTTON_LEFT);
    EXPECT_FALSE(t.ed->pinch);
}

// [SECTION] Menu operations and the clipboard

TEST(timeline_ops, new_pattern_is_centred_on_the_cursor_and_undone) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    t.ed->cursor_x = 100;
    t.ed->cursor_y = 52;
    // The new pattern is 32 lines by 32 and centred on the cursor: 100 - 16 = 84 and 52 - 16 = 36.
    timeline_menu_op(t.ed, TIMELINE_OP_NEW, TIMELINE_AT_CURSOR, 0, t.wm);
    ASSERT_EQ(t.count(), 1);
    int s = t.e->patn;
    ASSERT_NE(t.e->pats[s], nullptr);
    EXPECT_EQ(t.e->pats[s]->lines, 32);
    EXPECT_EQ(t.e->pats[s]->ysize, 32);
    EXPECT_EQ(t.e->pats_info[s].x, 84);
    EXPECT_EQ(t.e->pats_info[s].y, 36);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.count(), 0);
}

// Each operation is one undo step that puts the song back.
TEST(timeline_ops, clone_slice_mute_solo_restart_and_keys_undo_as_one) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    int a = t.pattern(0, 0), b = t.pattern(64, 0);
    for (int s : {a, b}) t.e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    t.e->line = 16;
    struct row {
        int op, count;
        uint32_t flag;  // set on a by the operation
    } rows[] = {{TIMELINE_OP_CLONE, 4, 0}, {TIMELINE_OP_SLICE, 3, 0}, {TIMELINE_OP_MUTE, 2, BRENIX_PAT_INFO_MUTE},
                {TIMELINE_OP_SOLO, 2, BRENIX_PAT_INFO_SOLO}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.op);
        uint64_t before = t.actions();
        timeline_menu_op(t.ed, r.op, TIMELINE_AT_CURSOR, 0, t.wm);
        EXPECT_EQ(t.count(), r.count);
        EXPECT_EQ(t.e->pats_info[a].flags & r.flag, r.flag);
        execute_undo(&t.e->undo);
        EXPECT_EQ(t.count(), 2);
        // After each undo, a must carry neither the mute nor the solo flag, and the action count
        // is back where it was.
        EXPECT_FALSE(t.e->pats_info[a].flags & (BRENIX_PAT_INFO_MUTE | BRENIX_PAT_INFO_SOLO));
        EXPECT_EQ(t.actions(), before);
        // Both are selected again so the next operation acts on the same two patterns.
        for (int s : {a, b}) t.e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    }
    // Restart takes the play line, 16, as the restart line; undo sets it back to 0.
    timeline_menu_op(t.ed, TIMELINE_OP_RESTART, TIMELINE_AT_CURSOR, 0, t.wm);
    EXPECT_EQ(t.e->restart_line, 16);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.e->restart_line, 0);
    // Ctrl+A selects all, Ctrl+N makes a pattern at the cursor.
    for (int s : {a, b}) t.e->pats_info[s].flags &= ~BRENIX_PAT_INFO_SELECTED;
    // The key events travel through the handler like the pointer events above.
    t.send(WM_EVT_KEY_DOWN, 0, 0, 'a', WM_EVT_FLAG_CTRL);
    EXPECT_TRUE(t.selected(a) && t.selected(b));
    t.send(WM_EVT_KEY_DOWN, 0, 0, 'n', WM_EVT_FLAG_CTRL);
    EXPECT_EQ(t.count(), 3);
}

TEST(timeline_ops, deleting_a_parent_takes_its_clones_once_each) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    int a = t.pattern(0, 0), b = t.pattern(100, 0);
    // c1 and c2 are clones of a; with a and c1 both selected, each clone must be removed exactly
    // once.
    int c1 = brenix_clone_pattern(a, 40, 0, t.e), c2 = brenix_clone_pattern(a, 40, 40, t.e);
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    for (int s : {a, c1}) t.e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    // The name identifies the survivor: only b is neither selected nor a clone of a.
    brenix_set_pattern_name(b, "kept", t.e);
    timeline_delete_patterns(t.ed, false);
    EXPECT_EQ(t.count(), 1);
    EXPECT_GE(brenix_find_pattern_by_name("kept", t.e), 0);
    // The one undo step brings back all three removed patterns.
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.count(), 4);
    // Marks left on the restored patterns would put them into the next copy.
    for (uint32_t s = 0; s < t.e->pats_count; s++) {
        if (!t.e->pats[s]) continue;
        EXPECT_FALSE(t.e->pats_info[s].flags & BRENIX_PAT_INFO_SAVE_MARK) << s;
    }
}

TEST(timeline_ops, clipboard_round_trip_pastes_at_two_cursors) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    // a covers 0..32 x 0..32 and b 64..96 x 32..64: a group 96 wide and 64 high.
    int a = t.pattern(0, 0), b = t.pattern(64, 32);
    brenix_set_pattern_name(a, "first", t.e);
    for (int s : {a, b}) t.e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    timeline_menu_op(t.ed, TIMELINE_OP_COPY, TIMELINE_AT_CURSOR, 0, t.wm);
    // Copy writes the selected patterns to the clipboard file.
    ASSERT_GT(kfs_get_file_size(TIMELINE_CLIPBOARD), 0u);

    // The clipboard is a project file the loader reads.
    brenix_engine* other = (brenix_engine*)kmem_new(sizeof(brenix_engine), "test engine");
    // Zeroed before init.
    memset(other, 0, sizeof(*other));
    brenix_engine_init(BRENIX_ENGINE_NO_GFX | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_MIDI, 44100, nullptr,
                       nullptr, nullptr, nullptr, other);
    EXPECT_EQ(brenix_load_proj(TIMELINE_CLIPBOARD, 0, other), 0);
    int loaded = 0;
    for (uint32_t s = 0; s < other->pats_count; s++) loaded += other->pats[s] != nullptr;
    EXPECT_EQ(loaded, 2);
    EXPECT_GE(brenix_find_pattern_by_name("first", other), 0);
    // Deinit releases what init made before the memory itself is freed.
    brenix_engine_deinit(other);
    kmem_free(other);

    // Each paste centres the group's bounding box on the cursor: for x 1000, 1000 - 48 = 952 to
    // 1048.
    struct { int cx, cy; } cursors[] = {{1000, 500}, {-2000, 800}};
    for (auto c : cursors) {
        t.ed->cursor_x = c.cx;
        t.ed->cursor_y = c.cy;
        timeline_menu_op(t.ed, TIMELINE_OP_PASTE, TIMELINE_AT_CURSOR, 0, t.wm);
        int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
        int n = 0;
        for (uint32_t s = 0; s < t.e->pats_count; s++) {
            // Only the pasted patterns are counted, as the selected ones.
            if (!t.e->pats[s] || !t.selected((int)s)) continue;
            n++;
            x0 = std::min<int64_t>(x0, t.e->pats_info[s].x);
            x1 = std::max<int64_t>(x1, t.e->pats_info[s].x + t.e->pats[s]->lines);
            y0 = std::min<int64_t>(y0, t.e->pats_info[s].y);
            y1 = std::max<int64_t>(y1, t.e->pats_info[s].y + t.e->pats[s]->ysize);
        }
        EXPECT_EQ(n, 2);
        EXPECT_EQ((x0 + x1) / 2, c.cx);
        EXPECT_EQ((y0 + y1) / 2, c.cy);
    }
    // Two pastes of two each on top of the original pair; each paste is a single undo step, as the
    // undos and the redo show.
    EXPECT_EQ(t.count(), 6);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.count(), 4);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.count(), 2);
    execute_redo(&t.e->undo);
    EXPECT_EQ(t.count(), 4);
}

// The file is one snap byte followed by a four-byte bar height.
TEST(timeline_ops, settings_file_values_are_clamped) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    int cs = t.wm->control_size;
    struct row {
        uint8_t snap;
        int32_t bar;
        int     bytes, want_snap, want_bar;
    } rows[] = {{1, 100, 5, 1, cs}, {3, 40000, 5, 1, 128 * cs}, {0, 512, 5, 0, 2 * cs}, {0, 9999, 1, 0, 2 * cs}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.bar);
        kfs_fd f = kfs_open(TIMELINE_SETTINGS, "wb");
        ASSERT_NE(f, 0u);
        kfs_write(&r.snap, 1, 1, f);
        // The bar value is written as four bytes in host order, only for the rows of 5 bytes.
        if (r.bytes > 1) kfs_write(&r.bar, 4, 1, f);
        kfs_close(f);
        timeline_load_settings(t.ed, t.wm);
        EXPECT_EQ(t.ed->snap, r.want_snap);
        EXPECT_EQ(t.ed->bar_height, r.want_bar);
    }
    // One and a half control sizes must survive a save and load; the height is zeroed in between,
    // so the value can only come from the file.
    t.ed->bar_height = (int16_t)(cs * 3 / 2);
    timeline_save_settings(t.ed, t.wm);
    t.ed->bar_height = 0;
    timeline_load_settings(t.ed, t.wm);
    EXPECT_EQ(t.ed->bar_height, cs * 3 / 2);
    // Removed so later tests and runs do not start from this file.
    kfs_remove_file(TIMELINE_SETTINGS);
}

// The clipboard and the settings file are the timeline's own at fixed names: a link there
// (one unpacked into the work folder can name any file of the user) is replaced by the file
// written, and the file it names keeps its bytes.
TEST(timeline_ops, own_files_replace_a_link_at_their_name) {
    timeline_run t;
    ASSERT_TRUE(t.ok());
    int a = t.pattern(0, 0);
    struct row {
        const char*                             name;
        const char*                             path;
        std::function<void()>                   write;
        std::function<bool(const std::string&)> holds;  // what the file written holds
    } rows[] = {
        {"the clipboard", TIMELINE_CLIPBOARD,
         [&] {
             t.e->pats_info[a].flags |= BRENIX_PAT_INFO_SELECTED;
             timeline_menu_op(t.ed, TIMELINE_OP_COPY, TIMELINE_AT_CURSOR, 0, t.wm);
         },
         [](const std::string& s) { return s.compare(0, 4, "BRNX") == 0; }},
        {"the settings", TIMELINE_SETTINGS, [&] { timeline_save_settings(t.ed, t.wm); },
         [](const std::string& s) { return s.size() == 5; }},
    };
    for (const row& r : rows) {
        // For each target file, the first two rows of test_foreign_rows each put a link at its
        // name.
        for (int l = 0; l < 2; l++) {
            const test_foreign& link = test_foreign_rows[l];
            SCOPED_TRACE(std::string(r.name) + ", " + link.what);
            auto [dir, name] = test_dir_and_name(r.path);
            // Any file left at the name is removed first so the link can be made there.
            unlink((dir + "/" + name).c_str());
            ASSERT_TRUE(test_put_foreign(dir, name, link));
            r.write();
            // The file at the name must now hold what the write produced, not what the link named.
            EXPECT_TRUE(r.holds(test_link_replaced(dir, name, link)));
            unlink((dir + "/" + name).c_str());
            // Removes the else folder next to the file, so the next row starts without it.
            std::filesystem::remove_all(dir + "/else");
        }
    }
}

// [SECTION] Pattern properties

struct props_run : timeline_run {
    pat_props_data* pp = nullptr;
    int             pat = -1;
    props_run() {
        if (!ok()) return;
        pat = pattern(0, 0);
        e->patn = pat;
        // The properties window shows patn, the pattern made just before.
        show_pattern_properties(d->win);
        pp = get_pat_props_data(d->win);
        // One draw loads the pattern's values into the window's fields.
        draw();
    }
    void draw() {
        wm_event ev = {};
        ev.type = WM_EVT_DRAW;
        ev.window = pp->window;
        pat_props_handler(&ev, wm);
    }
    // Sets the name field and calls its handler as the field would after an edit; each call may
    // record one rename.
    void type_name(const char* text) {
        text_set_text(pp->name_text, text, wm);
        pat_props_name_handler(pp, pp->name_text, wm);
    }
    // The handler applies the field only on Enter, so the last action is set to Enter first.
    void enter(wm_window* field, const char* text, wm_action_handler h) {
        text_set_text(field, text, wm);
        ((text_data*)field->data)->last_action = TEXT_ACTION_ENTER;
        h(pp, field, wm);
    }
    // A pattern without a name reads as "".
    const char* name() const { return e->pats[pat]->name ? e->pats[pat]->name : ""; }
};

TEST(pat_props, renames_one_step_per_character_and_not_without_memory) {
    props_run t;
    ASSERT_NE(t.pp, nullptr);
    t.type_name("a");
    t.type_name("ab");
    // Typing the same name again records nothing, so two undos lead from "ab" to "".
    t.type_name("ab");
    EXPECT_STREQ(t.name(), "ab");
    execute_undo(&t.e->undo);
    EXPECT_STREQ(t.name(), "a");
    // A draw after the undo must reload the field from the pattern.
    t.draw();
    EXPECT_STREQ(text_get_text(t.pp->name_text, t.wm), "a") << "the window did not reload after the undo";
    execute_undo(&t.e->undo);
    EXPECT_STREQ(t.name(), "");

    // No memory for the copy: no action at all (recording one without data would clear the name).
    t.type_name("ab");
    uint64_t before = t.actions();
    text_set_text(t.pp->name_text, "abcdefgh", t.wm);
    // Any allocation past the current usage now fails, so the new name cannot be copied; the limit
    // is lifted again at 0.
    kmem_set_test_limit(kmem_get_usage());
    pat_props_name_handler(t.pp, t.pp->name_text, t.wm);
    kmem_set_test_limit(0);
    EXPECT_EQ(t.actions(), before);
    EXPECT_STREQ(t.name(), "ab");
}

TEST(pat_props, tracks_and_lines_are_clamped) {
    props_run t;
    ASSERT_NE(t.pp, nullptr);
    struct row {
        const char* text;
        bool        lines;
        int         want;
    } rows[] = {{"0", false, 1}, {"40", false, 32}, {"600000", true, 524288}, {"0", true, 1}, {"48", true, 48}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        if (r.lines) t.enter(t.pp->lines_text, r.text, pat_props_lines_handler);
        else t.enter(t.pp->channels_text, r.text, pat_props_channels_handler);
        EXPECT_EQ(r.lines ? t.e->pats[t.pat]->lines : t.e->pats[t.pat]->channels, r.want);
    }
}

TEST(pat_props, presets_follow_the_time_grid) {
    props_run t;
    ASSERT_NE(t.pp, nullptr);
    int other = t.pattern(100, 0);
    t.e->tgrd = 3;
    t.e->tgd2 = 4;
    // Stale forces the next draw to reload the captions; the second time, a change of patn does
    // so.
    t.pp->shown_pattern = PAT_PROPS_STALE;
    t.draw();
    std::vector<std::string> got;
    for (auto& c : t.pp->preset_captions) got.push_back(c);
    // With 3 and 4 the presets start at 3 x 4 = 12 and double; with 3 and 2 they start at 6.
    EXPECT_EQ(got, (std::vector<std::string>{"12", "24", "48", "96", "192", "384"}));
    t.e->tgd2 = 2;
    t.e->patn = other;
    t.draw();
    got.clear();
    for (auto& c : t.pp->preset_captions) got.push_back(c);
    EXPECT_EQ(got, (std::vector<std::string>{"6", "12", "24", "48", "96", "192"}));
    // The fourth caption, "48", names a button of the window.
    wm_window* preset = find_window_by_name(t.pp->window, t.pp->preset_captions[3]);
    ASSERT_NE(preset, nullptr);
    pat_props_preset_handler(t.pp, preset, t.wm);
    EXPECT_EQ(t.e->pats[other]->lines, 48);
}

// The engine keeps patterns at 0x80000 lines; doubling past it must make no action.
TEST(pat_props, expand_stops_at_the_engine_line_limit) {
    props_run t;
    ASSERT_NE(t.pp, nullptr);
    struct row {
        int lines, want;
    } rows[] = {{0x40001, 0x40001}, {0x40000, 0x80000}, {0x80000, 0x80000}, {3, 6}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.lines);
        ASSERT_EQ(brenix_pattern_set_number_of_lines(t.pat, r.lines, 0, t.e), 0);
        uint64_t before = t.actions();
        pat_props_expand_handler(t.pp, nullptr, t.wm);
        EXPECT_EQ(t.e->pats[t.pat]->lines, r.want);
        // One action only when the line count changed.
        EXPECT_EQ(t.actions(), before + (r.want != r.lines));
    }
    // Shrink halves the 6 lines left by the last row.
    pat_props_shrink_handler(t.pp, nullptr, t.wm);
    EXPECT_EQ(t.e->pats[t.pat]->lines, 3);
    uint32_t flags = t.e->pats[t.pat]->flags;
    // The no-icon button flips only that flag.
    pat_props_no_icon_handler(t.pp, nullptr, t.wm);
    EXPECT_EQ(t.e->pats[t.pat]->flags, flags ^ BRENIX_PAT_FLAG_NO_ICON);
}

// [SECTION] Icon editor

TEST(icon_editor, grid_geometry_table) {
    struct row {
        int w, h, sp, d, cell, size;
        bool dots;
    } rows[] = {{124, 1000, 0, 70, 4, 64, true}, {112, 1000, 0, 63, 3, 48, false}, {30, 1000, 0, 14, 0, 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.w);
        icon_grid g = icon_grid_geometry(r.w, r.h, r.sp);
        EXPECT_EQ(g.d, r.d);
        EXPECT_EQ(g.cell, r.cell);
        EXPECT_EQ(g.size, r.size);
        EXPECT_EQ(g.dots, r.dots);
    }
}

struct icon_run : timeline_run {
    icon_editor_data* ie = nullptr;
    int               pat = -1;
    icon_run() {
        if (!ok()) return;
        pat = pattern(0, 0);
        // The icon is emptied so strokes start from a known picture.
        memset(e->pats[pat]->icon, 0, PAT_ICON_BYTES);
        e->patn = pat;
        icon_editor_open(d->win);
        wm_window* inner = find_window_by_handler(wm->root, icon_editor_handler);
        if (!inner) return;
        ie = (icon_editor_data*)inner->data;
        inner->xsize = 400;
        inner->ysize = 300;
        inner->screen_x = inner->screen_y = 0;
        // The grid at (10, 10) and 160 wide holds 16 cells of 10 pixels.
        ie->grid_x = 10, ie->grid_y = 10, ie->grid_size = 16 * 10;  // cells of 10 pixels
    }
    int mouse(int type, int col, int row, int key) {
        wm_event ev = {};
        ev.type = (uint16_t)type;
        // The pointer goes to the centre of cell (col, row): 10 + col x 10 + 5.
        ev.x = (int16_t)(10 + col * 10 + 5);
        ev.y = (int16_t)(10 + row * 10 + 5);
        ev.key = (uint16_t)key;
        ev.window = ie->window;
        return icon_editor_handler(&ev, wm);
    }
    // A stroke along one row from col a to col b with one button.
    void stroke(int row, int a, int b, int key) {
        // The grid is set again before each event so every event is read against the same 10-pixel
        // cells.
        ie->grid_x = 10, ie->grid_y = 10, ie->grid_size = 160;
        mouse(WM_EVT_MOUSE_DOWN, a, row, key);
        for (int c = a; c <= b; c++) {
            ie->grid_x = 10, ie->grid_y = 10, ie->grid_size = 160;
            mouse(WM_EVT_MOUSE_MOVE, c, row, key);
        }
        mouse(WM_EVT_MOUSE_UP, b, row, key);
    }
    // Each of the 16 rows is a 16-bit mask with column 0 at the top bit: columns 0..7 of row 0
    // make 0xFF00.
    std::vector<uint16_t> icon() const { return {e->pats[pat]->icon, e->pats[pat]->icon + 16}; }
};

TEST(icon_editor, strokes_are_one_action_each_and_undo_byte_for_byte) {
    icon_run t;
    ASSERT_NE(t.ie, nullptr);
    std::vector<uint16_t> empty = t.icon();
    uint64_t before = t.actions();
    t.stroke(0, 0, 7, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.actions(), before + 1);
    EXPECT_EQ(t.e->pats[t.pat]->icon[0], 0xFF00);
    std::vector<uint16_t> painted = t.icon();
    // Right button with the foreground edited clears; with the background edited it sets.
    t.stroke(0, 2, 3, MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(t.e->pats[t.pat]->icon[0], 0xCF00);
    // With the background edited, the right button sets bits: column 15 of row 5 is 0x0001.
    t.ie->edit_fg = 0;
    t.stroke(5, 15, 15, MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(t.e->pats[t.pat]->icon[5], 0x0001);
    // With the background edited, the left button clears bits: 0x8000 goes, leaving 0x4F00.
    t.stroke(0, 0, 0, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(t.e->pats[t.pat]->icon[0], 0x4F00);
    std::vector<uint16_t> last = t.icon();
    EXPECT_EQ(t.actions(), before + 4);
    // Three undos leave the first stroke (painted); the fourth gives the empty icon; four redos
    // give every stroke back.
    for (int n = 0; n < 3; n++) execute_undo(&t.e->undo);
    EXPECT_EQ(t.icon(), painted);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.icon(), empty);
    for (int n = 0; n < 4; n++) execute_redo(&t.e->undo);
    EXPECT_EQ(t.icon(), last);
    // Clear on an empty icon is still an action.
    icon_editor_clear_handler(t.ie, nullptr, t.wm);
    icon_editor_clear_handler(t.ie, nullptr, t.wm);
    EXPECT_EQ(t.actions(), before + 6);
    execute_undo(&t.e->undo);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.icon(), last);
}

TEST(icon_editor, colour_drags_are_one_action_and_undo_switches_the_edited_colour) {
    icon_run t;
    ASSERT_NE(t.ie, nullptr);
    brenix_pattern* p = t.e->pats[t.pat];
    // fg[0] is 10, so the first drag to 10 changes nothing.
    p->fg[0] = 10;
    uint8_t fg[3], bg[3];
    memcpy(fg, p->fg, 3);
    memcpy(bg, p->bg, 3);
    // A drag is begin, a value, the change call and end, taken as one gesture.
    auto drag = [&](wm_window* slider, int value) {
        icon_editor_slider_begin(t.ie, slider, 0, nullptr);
        scrollbar_set_value(slider, value, t.wm);
        icon_editor_slider_change(t.ie, slider, t.wm);
        icon_editor_slider_end(t.ie, slider, 0, nullptr);
    };
    uint64_t before = t.actions();
    drag(t.ie->red, 10);
    EXPECT_EQ(t.actions(), before) << "a drag without a change adds an action";
    drag(t.ie->red, 200);
    EXPECT_EQ(p->fg[0], 200);
    EXPECT_EQ(t.actions(), before + 1);
    // The background button switches the sliders to the background, so blue sets bg[2].
    icon_editor_bg_handler(t.ie, nullptr, t.wm);
    drag(t.ie->blue, 7);
    EXPECT_EQ(p->bg[2], 7);
    // The foreground is edited again before the undo, so the undo itself must switch back to the
    // background it restores.
    icon_editor_fg_handler(t.ie, nullptr, t.wm);
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.ie->edit_fg, 0) << "undoing a background change edits the background";
    EXPECT_EQ(0, memcmp(p->bg, bg, 3));
    execute_undo(&t.e->undo);
    EXPECT_EQ(t.ie->edit_fg, 1);
    EXPECT_EQ(0, memcmp(p->fg, fg, 3));
    // Redo applies the red drag again.
    execute_redo(&t.e->undo);
    EXPECT_EQ(p->fg[0], 200);
}

}  // namespace
