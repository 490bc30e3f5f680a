// tests/app/pattern/pat_editor_test.cpp: the pattern editor pane in the running application on the
// test's own Xvfb: the settings file (bounds of the scale and the piano height, cut files),
// a link at the name of each file of the editor's own replaced, never written through, the
// cursor moves, Shift with the arrow keys and pointer drags typed and dragged by xdotool,
// the module keys over positions at the ends of the 32-bit range, the zoom bounds (pinch and
// slider), the menu's selection and slice items, edit mode and the tool dialogs. PNG pictures
// of the table with its field hint (pat_editor_*.png in the test's folder).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/brenix_main.h"
#include "app/pattern/pat_clipboard.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_interp.h"
#include "app/app_x11_support.h"
#include "base/kfs.h"
#include "engine/brenix_pattern.h"
#include "msynth/msynth.h"
#include "widgets/scrollbar.h"
#include "wm/wm_layout.h"

namespace {

::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/pat_editor_test_log.txt"));

// The application with a pattern of its own made current.
struct editor_run {
    app_run_one       run;
    window_manager*   wm = nullptr;
    brenix_main_data* d = nullptr;
    pat_editor_data*  ed = nullptr;
    pat_table_data*   td = nullptr;
    brenix_engine*    e = nullptr;
    int               pat = -1;

    // Without keep_settings the editor starts from its defaults: the last run's file goes.
    explicit editor_run(int lines = 64, int tracks = 8, bool keep_settings = false)
        : run((keep_settings || kfs_remove_file(PAT_SETTINGS_FILE), std::vector<std::string>{}), PROFILE,
              1024, 720) {
        if (run.wm_result != 0 || run.app_result != 0) return;
        wm = run.get();
        d = run.data();
        e = d ? d->engine : nullptr;
        if (!e) return;
        ed = (pat_editor_data*)d->pat_editor_data;
        td = (pat_table_data*)d->pat_table_data;
        brenix_engine_lock(e);
        pat = brenix_new_pattern(lines, tracks, 0, 200, 1, e);
        brenix_engine_unlock(e);
        e->patn = pat;
        if (td) td->relayout = 1;
        turn(200);
    }
    bool ok() const { return ed && td && pat >= 0; }
    brenix_pattern* p() const { return e->pats[pat]; }
    void turn(int ms) { turn_until(wm, [] { return false; }, ms); }
    int line() {
        int l = -1;
        get_cursor_position(d->win, nullptr, nullptr, &l);
        return l;
    }
    void key(int key, int flags) {
        send_event(td->win, WM_EVT_KEY_DOWN, flags, 0, 0, key, 0, 1024, wm);
        turn(60);
    }
    // Normalised selection: first and last track, first line and one past the last.
    void selection(int* x1, int* x2, int* y1, int* y2) const {
        *x1 = std::min(td->sel_x1, td->sel_x2);
        *x2 = std::max(td->sel_x1, td->sel_x2);
        *y1 = std::min(td->sel_y1, td->sel_y2);
        *y2 = std::max(td->sel_y1, td->sel_y2);
    }
    // Screen point of a cell's first column on a line, as drawn now.
    void cell_point(int track, int line_no, int* x, int* y) const {
        int mid = td->win->ysize / td->line_ysize / 2;
        int first = scrollbar_get_value(ed->vscroll) - mid;
        *x = td->win->screen_x + td->linenum_xsize + track * td->track_xsize + td->char_xsize / 2;
        *y = td->win->screen_y + (line_no - first) * td->line_ysize + td->line_ysize / 2;
    }
};

void write_settings(const std::string& bytes) {
    kfs_fd f = kfs_open(PAT_SETTINGS_FILE, "wb");
    ASSERT_NE(f, 0);
    ASSERT_EQ(kfs_write(bytes.data(), 1, bytes.size(), f), bytes.size());
    kfs_close(f);
}

std::string settings(int32_t scale, uint8_t hidden, int32_t piano, uint8_t levels) {
    std::string s(10, '\0');
    memcpy(&s[0], &scale, 4);
    s[4] = (char)hidden;
    memcpy(&s[5], &piano, 4);
    s[9] = (char)levels;
    return s;
}

TEST(pat_editor, settings_file_bounds_and_cut_files) {
    struct row {
        const char* name;
        std::string bytes;
        int         scale;     // expected
        int         hidden;
        int         piano;     // expected height; 0 = the default, -1 = the window's bound
        int         levels;
        const char* log;       // a line the log must hold, or NULL
    };
    const row rows[] = {
        {"scale 100 opens at 128", settings(100, 0, 90, 0), 128, 0, 90, 0, "Wrong pattern editor scale 100!"},
        {"cut after 9 bytes", settings(300, 1, 110, 1).substr(0, 9), 300, 1, 110, 0,
         "Loading pattern editor settings: error 4"},
        {"cut after 3 bytes", settings(300, 1, 110, 1).substr(0, 3), 256, 0, 0, 0,
         "Loading pattern editor settings: error 1"},
        {"a huge scale stops at 400 %", settings(INT32_MAX, 0, 90, 1), PAT_SCALE_MAX, 0, 90, 1,
         "Wrong pattern editor scale 2147483647!"},
        {"a piano taller than the window", settings(512, 0, INT32_MAX, 0), 512, 0, -1, 0, "Wrong piano ysize"},
        {"all fields kept", settings(384, 1, 120, 1), 384, 1, 120, 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_settings(r.bytes);
        {
            editor_run t(64, 8, true);
            ASSERT_TRUE(t.ok());
            EXPECT_EQ(t.td->scale, r.scale);
            EXPECT_EQ(t.td->hide_columns, r.hidden);
            EXPECT_EQ(t.td->levels, r.levels);
            int S = t.wm->control_size;
            int expect = r.piano == 0 ? (int)(S * 1.3) : r.piano == -1 ? t.d->win->ysize - 2 * S : r.piano;
            EXPECT_EQ(t.ed->piano->ysize, expect);
            EXPECT_GT(t.td->win->ysize, 0) << "the table lost its height";
            if (r.log) {
                EXPECT_NE(test_log_text().find(r.log), std::string::npos) << r.log;
            }
        }
        // The close writes the values the editor had.
        kfs_fd f = kfs_open(PAT_SETTINGS_FILE, "rb");
        ASSERT_NE(f, 0);
        char buf[16];
        ASSERT_EQ(kfs_read(buf, 1, sizeof(buf), f), 10u);
        kfs_close(f);
        int32_t scale;
        memcpy(&scale, buf, 4);
        EXPECT_EQ(scale, r.scale);
        EXPECT_EQ(buf[9], r.levels);
    }
}

// The pattern editor's own files at fixed names: the clipboard (Ctrl+A, Ctrl+C), the backup
// (Ctrl+B), and the editor's and the interpolator's settings written at the close. A link
// at any of those names (one unpacked into the work folder can name any file of the user) is
// replaced by the file written, and the file it names keeps its bytes.
TEST(pat_editor, own_files_replace_a_link_at_their_name) {
    struct row {
        const char* name;
        const char* path;
        int         key;      // typed with Ctrl, in this order; 0: written at the close
        const char* starts;   // what the file written begins with
        size_t      size;     // its size; 0: any
    } rows[] = {
        {"the clipboard", PAT_CLIPBOARD_PATH, 'c', "BRNXPATD", 0},
        {"the backup", "1:/BACKUP.brenix", 'b', "BRNX", 0},
        {"the settings", PAT_SETTINGS_FILE, 0, "", 10},
        {"the interpolator's settings", "2:/.brenix_pateditor_interp", 0, "", PAT_INTERP_FILE_SIZE},
    };
    for (int l = 0; l < 2; l++) {
        const test_foreign& link = test_foreign_rows[l];
        auto check = [&](const row& r) {
            SCOPED_TRACE(std::string(r.name) + ", " + link.what);
            auto [dir, name] = test_dir_and_name(r.path);
            std::string got = test_link_replaced(dir, name, link);
            EXPECT_EQ(got.compare(0, strlen(r.starts), r.starts), 0);
            if (r.size) {
                EXPECT_EQ(got.size(), r.size);
            }
            unlink((dir + "/" + name).c_str());
        };
        {
            editor_run t;
            ASSERT_TRUE(t.ok());
            show_pat_interpolator(t.d->win);
            t.key('a', WM_EVT_FLAG_CTRL);
            for (const row& r : rows) {
                auto [dir, name] = test_dir_and_name(r.path);
                unlink((dir + "/" + name).c_str());
                ASSERT_TRUE(test_put_foreign(dir, name, link));
                if (!r.key) continue;
                t.key(r.key, WM_EVT_FLAG_CTRL);
                check(r);
            }
        }
        for (const row& r : rows)
            if (!r.key) check(r);
        for (const row& r : rows) std::filesystem::remove_all(test_dir_and_name(r.path).first + "/else");
    }
}

TEST(pat_editor, cursor_moves_wrap_and_clamp) {
    editor_run t(64, 4);
    ASSERT_TRUE(t.ok());
    wm_window* w = t.d->win;
    // Up and down wrap at both ends.
    set_cursor_position2(w, t.pat, 0, 0, 63);
    scroll_updown(w, 1);
    EXPECT_EQ(t.line(), 0);
    scroll_updown(w, 0);
    EXPECT_EQ(t.line(), 63);
    // Pages of TGRD x TGD2 lines stop at the ends.
    brenix_engine_lock(t.e);  // the sound stream reads the grid meanwhile
    t.e->tgrd = 4;
    t.e->tgd2 = 4;
    brenix_engine_unlock(t.e);
    struct page { int from, down, to; };
    for (page pg : {page{5, 1, 21}, page{60, 1, 63}, page{10, 0, 0}, page{40, 0, 24}}) {
        SCOPED_TRACE(pg.from);
        set_cursor_position2(w, t.pat, 0, 0, pg.from);
        scroll_pageupdown(w, pg.down);
        EXPECT_EQ(t.line(), pg.to);
    }
    // Left and right run across tracks and wrap at both ends of the pattern.
    for (int hidden : {0, 1}) {
        SCOPED_TRACE(hidden);
        t.td->hide_columns = (uint8_t)hidden;
        pat_table_set_fields(t.td);
        int cols = hidden ? 6 : 14;
        EXPECT_EQ(t.td->columns, cols);
        int track, column;
        set_cursor_position2(w, t.pat, 3, cols - 1, 5);
        scroll_lr(w, 1);
        get_cursor_position(w, &track, &column, nullptr);
        EXPECT_EQ(track, 0);
        EXPECT_EQ(column, 0);
        scroll_lr(w, 0);
        get_cursor_position(w, &track, &column, nullptr);
        EXPECT_EQ(track, 3);
        EXPECT_EQ(column, cols - 1);
        set_cursor_position2(w, t.pat, 1, 5, 5);
        scroll_lr(w, 1);
        get_cursor_position(w, &track, &column, nullptr);
        EXPECT_EQ(track, hidden ? 2 : 1) << "stopped in a hidden field";
    }
    t.td->hide_columns = 0;
    t.turn(100);
    // A click in the gap between tracks 0 and 1 puts the cursor on track 1's first column.
    int x = t.td->linenum_xsize + t.td->columns * t.td->char_xsize + 1;
    set_cursor_position(w, t.pat, x, t.td->win->ysize / 2);
    int track, column;
    get_cursor_position(w, &track, &column, nullptr);
    EXPECT_EQ(track, 1);
    EXPECT_EQ(column, 0);
}

// Shift with the arrow keys and pointer drags, as the user types and drags them.
TEST(pat_editor, shift_arrows_and_drags_select) {
    editor_run t(64, 4);
    ASSERT_TRUE(t.ok());
    x_user user(sdl_window_xid(t.wm));
    ASSERT_NE(user.xid, 0u);
    wm_window* w = t.d->win;
    auto keys = [&](std::vector<std::vector<std::string>> steps) {
        set_focus_window(t.td->win, t.wm);
        steps.insert(steps.begin(), {"windowfocus", "--sync", "WIN"});
        user.run(steps);
        turn_until(t.wm, [&] { return !user.busy; });
        t.turn(200);
    };
    int x1, x2, y1, y2;
    struct key_row { const char* keys; int y1, y2; };
    for (key_row k : {key_row{"shift+Down", 10, 11}, key_row{"shift+Up", 9, 10}}) {
        SCOPED_TRACE(k.keys);
        set_cursor_position2(w, t.pat, 2, 0, 10);
        keys({{"key", "Home"}});  // a move without Shift ends any keyboard selection
        set_cursor_position2(w, t.pat, 2, 0, 10);
        keys({{"key", k.keys}});
        t.selection(&x1, &x2, &y1, &y2);
        EXPECT_EQ(y1, k.y1);
        EXPECT_EQ(y2, k.y2);
        EXPECT_EQ(x1, 2);
        EXPECT_EQ(x2, 2);
    }
    // Shift+Right takes the next track in.
    keys({{"key", "shift+Right"}});
    t.selection(&x1, &x2, &y1, &y2);
    EXPECT_EQ(x1, 2);
    EXPECT_EQ(x2, 3);
    // Drags: down from line 4 to 7 selects 4..7; up from 7 to 4 selects 4..6.
    struct drag_row { int from, to, y1, y2; };
    for (drag_row dr : {drag_row{4, 7, 4, 8}, drag_row{7, 4, 4, 7}}) {
        SCOPED_TRACE(dr.from);
        set_cursor_position2(w, t.pat, 0, 0, 6);
        t.turn(100);
        int ax, ay, bx, by;
        t.cell_point(1, dr.from, &ax, &ay);
        t.cell_point(1, dr.to, &bx, &by);
        keys({{"mousemove", "--window", "WIN", std::to_string(ax), std::to_string(ay)},
              {"mousedown", "1"}, {"sleep", "100"},
              {"mousemove", "--window", "WIN", std::to_string(bx), std::to_string(by + 2)}, {"sleep", "100"},
              {"mousemove", "--window", "WIN", std::to_string(bx), std::to_string(by)}, {"sleep", "100"},
              {"mouseup", "1"}});
        t.selection(&x1, &x2, &y1, &y2);
        EXPECT_EQ(y1, dr.y1);
        EXPECT_EQ(y2, dr.y2);
        EXPECT_EQ(x1, 1);
        EXPECT_EQ(x2, 1);
    }
    // Ctrl+A clears a selection, and selects the whole pattern when there is none.
    keys({{"key", "ctrl+a"}});
    EXPECT_EQ(t.td->sel_y1, t.td->sel_y2);
    keys({{"key", "ctrl+a"}});
    t.selection(&x1, &x2, &y1, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 3);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(y2, 64);
}

// Module positions come from files: any 32-bit number. The nearest module on a side is
// found by distances worked without overflow.
TEST(pat_editor, module_keys_find_the_nearest_across_the_whole_range) {
    editor_run t;
    ASSERT_TRUE(t.ok());
    msynth_net* net = t.e->net;
    struct pos { int32_t x, y; };
    struct row {
        const char* name;
        pos         sel;
        pos         a, b;       // two further modules
        int         key;
        int         expect;     // 0 = a, 1 = b, -1 = the selection stays
    };
    const row rows[] = {
        {"far right of the leftmost", {INT32_MIN, 0}, {INT32_MAX, 0}, {INT32_MIN, INT32_MAX}, KEY_RIGHT, 0},
        {"nearer right wins", {INT32_MIN, 0}, {INT32_MAX, 0}, {INT32_MIN + 10, 5}, KEY_RIGHT, 1},
        {"nothing to the left", {INT32_MIN, 0}, {INT32_MAX, 0}, {0, 0}, KEY_LEFT, -1},
        {"far left of the rightmost", {INT32_MAX, 7}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, KEY_LEFT, 0},
        {"below the top", {0, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}, KEY_DOWN, 0},
        {"above the bottom", {5, INT32_MAX}, {0, INT32_MIN}, {INT32_MAX, 0}, KEY_UP, 1},
        {"a tie takes the first", {0, 0}, {0, 100}, {0, 100}, KEY_DOWN, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        brenix_engine_lock(t.e);
        msynth_remove_all_modules(net);
        int s = msynth_add_module(-1, nullptr, "S", 0, r.sel.x, r.sel.y, 0, 125, 6, net);
        int a = msynth_add_module(-1, nullptr, "A", 0, r.a.x, r.a.y, 0, 125, 6, net);
        int b = msynth_add_module(-1, nullptr, "B", 0, r.b.x, r.b.y, 0, 125, 6, net);
        brenix_engine_unlock(t.e);
        ASSERT_TRUE(s > 0 && a > 0 && b > 0);
        msynth_get_module(s, net)->x = r.sel.x;  // placed exactly, whatever the net does on add
        msynth_get_module(s, net)->y = r.sel.y;
        msynth_get_module(a, net)->x = r.a.x;
        msynth_get_module(a, net)->y = r.a.y;
        msynth_get_module(b, net)->x = r.b.x;
        msynth_get_module(b, net)->y = r.b.y;
        msynth_get_module(0, net)->x = r.sel.x;  // the Output module lies on no side
        msynth_get_module(0, net)->y = r.sel.y;
        t.e->sels = s;
        t.key(r.key, WM_EVT_FLAG_CTRL);
        EXPECT_EQ(t.e->sels, r.expect < 0 ? s : r.expect == 0 ? a : b);
    }
}

TEST(pat_editor, zoom_stays_between_100_and_400_percent) {
    editor_run t;
    ASSERT_TRUE(t.ok());
    // Pinch: the first finger as the pointer, the second moving away or closer.
    wm_window* tw = t.td->win;
    int px = tw->screen_x + tw->xsize / 2, py = tw->screen_y + tw->ysize / 2;
    auto pinch = [&](int start, int end) {
        wm_event ev = {};
        ev.window = tw;
        ev.type = WM_EVT_MOUSE_DOWN;
        ev.key = MOUSE_BUTTON_LEFT;
        ev.x = (int16_t)px;
        ev.y = (int16_t)py;
        pat_editor2_handler(&ev, t.wm);
        ev.type = WM_EVT_TOUCH_BEGIN;
        ev.x = (int16_t)(px + start);
        pat_editor2_handler(&ev, t.wm);
        ev.type = WM_EVT_TOUCH_MOVE;
        ev.x = (int16_t)(px + end);
        pat_editor2_handler(&ev, t.wm);
        ev.type = WM_EVT_TOUCH_END;
        pat_editor2_handler(&ev, t.wm);
        ev.type = WM_EVT_MOUSE_UP;
        pat_editor2_handler(&ev, t.wm);
    };
    t.td->scale = 256;
    pinch(2, 400);
    EXPECT_EQ(t.td->scale, PAT_SCALE_MAX) << "a wide pinch zooms past 400 %";
    pinch(400, 2);
    EXPECT_EQ(t.td->scale, 256) << "a pinch zooms below 100 %";
    t.td->scale = 512;
    pinch(100, 150);
    EXPECT_EQ(t.td->scale, 768);
    // The slider of the menu's "Scale".
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SCALE, t.wm);
    ASSERT_NE(t.ed->scale_slider, nullptr);
    struct row { int percent, scale; };
    for (row r : {row{100, 256}, row{95, 256}, row{49, 128}, row{50, 128}, row{200, 512}, row{400, 1024}}) {
        SCOPED_TRACE(r.percent);
        scrollbar_set_value(t.ed->scale_slider, r.percent, t.wm);
        pat_scale_slider_handler(t.ed, t.ed->scale_slider, t.wm);
        EXPECT_EQ(t.td->scale, r.scale);
    }
    pat_scale_ok_handler(t.ed, t.ed->scale_ok, t.wm);
    EXPECT_EQ(t.ed->scale_slider, nullptr);
}

TEST(pat_editor, menu_selection_and_slice_items) {
    editor_run t(16, 4);
    ASSERT_TRUE(t.ok());
    wm_window* w = t.d->win;
    // Select all: the whole pattern clears; anything else, one line short included, becomes it.
    t.td->sel_x1 = 0, t.td->sel_y1 = 0, t.td->sel_x2 = 3, t.td->sel_y2 = 15;
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SELECT_ALL, t.wm);
    EXPECT_EQ(t.td->sel_y2, 16);
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SELECT_ALL, t.wm);
    EXPECT_EQ(t.td->sel_y1, t.td->sel_y2);
    // Selection begin, then end three lines and a track further.
    set_cursor_position2(w, t.pat, 1, 0, 2);
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SELECT_BEGIN_END, t.wm);
    EXPECT_NE(strstr(t.ed->menu, "Selection end"), nullptr);
    set_cursor_position2(w, t.pat, 2, 0, 5);
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SELECT_BEGIN_END, t.wm);
    EXPECT_EQ(t.td->sel_x1, 1);
    EXPECT_EQ(t.td->sel_x2, 2);
    EXPECT_EQ(t.td->sel_y1, 2);
    EXPECT_EQ(t.td->sel_y2, 6);
    EXPECT_NE(strstr(t.ed->menu, "Selection begin"), nullptr);
    // Slice on line 0 does nothing; on line 8 it is one undoable action.
    uint64_t end = t.e->undo.end;
    set_cursor_position2(w, t.pat, 0, 0, 0);
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SLICE, t.wm);
    EXPECT_EQ(t.e->undo.end, end);
    set_cursor_position2(w, t.pat, 0, 0, 8);
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_SLICE, t.wm);
    EXPECT_EQ(t.e->undo.end, end + 1);
    EXPECT_EQ(t.p()->lines, 8);
    // The two display toggles change their own menu lines.
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_LEVELS, t.wm);
    pat_editor_menu_op(t.ed, t.td, PAT_MENU_COLUMNS, t.wm);
    EXPECT_NE(strstr(t.ed->menu, "Disable lev.drawing"), nullptr);
    EXPECT_NE(strstr(t.ed->menu, "Show add.columns"), nullptr);
    EXPECT_EQ(t.td->columns, 6);
}

TEST(pat_editor, edit_mode_buttons_step_and_dialogs) {
    editor_run t;
    ASSERT_TRUE(t.ok());
    wm_window* w = t.d->win;
    set_edit_state(w, 1);
    EXPECT_EQ(get_edit_state(w), 1);
    EXPECT_FALSE(t.ed->special_button->flags & WIN_FLAG_HIDDEN);
    EXPECT_EQ(t.ed->slot_button, t.ed->special_button);
    EXPECT_GE(t.ed->blink_timer, 0);
    set_edit_state(w, 0);
    EXPECT_TRUE(t.ed->special_button->flags & WIN_FLAG_HIDDEN);
    EXPECT_EQ(t.ed->slot_button, t.ed->pattern_button);
    EXPECT_EQ(t.ed->blink_timer, -1);
    // Ctrl+= and Ctrl+- step the edit step round: 16 -> 0 and 0 -> 16.
    pat_set_edit_step(t.ed, 16);
    t.key('=', WM_EVT_FLAG_CTRL);
    EXPECT_EQ(t.d->edit_step, 0);
    t.key('-', WM_EVT_FLAG_CTRL);
    EXPECT_EQ(t.d->edit_step, 16);
    // The transpose and shift dialogs: shown by the menu, hidden by Escape, shown again.
    struct row { int item; wm_window** frame; const char* first; };
    for (row r : {row{PAT_MENU_TRANSPOSE, &t.ed->transp_dialog, "-12"}, row{PAT_MENU_CYCLIC_SHIFT, &t.ed->shift_dialog, "-2"}}) {
        SCOPED_TRACE(r.first);
        pat_editor_menu_op(t.ed, t.td, r.item, t.wm);
        ASSERT_NE(*r.frame, nullptr);
        wm_window* frame = *r.frame;
        EXPECT_TRUE(frame->visible);
        wm_window* dlg = frame->children[0];
        ASSERT_EQ(dlg->children_count, 5);
        EXPECT_STREQ(dlg->children[1]->name, r.first);
        EXPECT_GT(dlg->ysize, 0);
        send_event(dlg, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 1024, t.wm);
        t.turn(100);
        EXPECT_FALSE(frame->visible);
        pat_editor_menu_op(t.ed, t.td, r.item, t.wm);
        EXPECT_EQ(*r.frame, frame) << "made again instead of shown";
        EXPECT_TRUE(frame->visible);
    }
}

// Pictures of the table: every field kind in a few cells, the cursor with its field hint in
// edit mode, a selection, and the same with the additional columns hidden.
TEST(pat_editor, table_pictures) {
    editor_run t(64, 6);
    ASSERT_TRUE(t.ok());
    brenix_pattern* p = t.p();
    auto cell = [&](int line, int track) -> brenix_note& { return p->data[(size_t)line * p->data_xsize + track]; };
    cell(0, 0) = {49, 0x81, 2, 0, 0, 0};
    cell(1, 0) = {13, 1, 0, 0, 0, 0};
    cell(2, 0) = {1, 0x41, 0, 0x0F, 0, 0};
    cell(3, 0) = {127, 0, 0, 0, 0, 0x1234};
    cell(4, 0) = {128, 0, 0, 0, 0, 0};
    cell(5, 1) = {133, 0, 1, 0x01, 0, 0x0100};
    cell(6, 1) = {134, 0, 0, 0, 3, 0x8000};
    cell(8, 2) = {60, 100, 1, 0x40, 0, 0x20};
    t.td->sel_x1 = 1, t.td->sel_x2 = 2, t.td->sel_y1 = 5, t.td->sel_y2 = 9;
    set_edit_state(t.d->win, 1);
    set_cursor_position2(t.d->win, t.pat, 0, 0, 2);
    t.turn(300);
    save_png(t.wm, "pat_editor_table");
    set_cursor_position2(t.d->win, t.pat, 2, 8, 8);
    t.turn(300);
    save_png(t.wm, "pat_editor_hint_effect");
    t.td->hide_columns = 1;
    set_cursor_position2(t.d->win, t.pat, 0, 1, 2);
    t.turn(300);
    save_png(t.wm, "pat_editor_hidden_columns");
    t.td->hide_columns = 0;
    t.td->levels = 1;
    t.turn(300);
    save_png(t.wm, "pat_editor_levels");
}

}  // namespace
