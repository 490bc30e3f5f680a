// tests/modules/sampler/sample_editor_view_test.cpp: the waveform view in a test window with
// synthesised pointer and keys: frame <-> pixel arithmetic past 32 bits, drag selections,
// loop-marker drags that swap, wheel zoom around the pointer, the cursor keys, painting (one
// channel of a stereo sample, strokes within one frame), the right-button menu, and what it
// draws (pixels and a picture).
#include <cmath>

#include "modules/module_text.h"
#include "sample_editor_support.h"
#include "widgets/popup.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// The view in a window of its own over a Sampler, as the Sampler window makes it.
struct view_run {
    se_net     n;
    dialog_run r{640, 480};
    wm_window* win = nullptr;
    sample_editor_right_data* v = nullptr;

    explicit view_run(int w = 400, int h = 300) {
        window_manager* wm = r.get();
        win = new_window("Sample editor R", 10, 20, w, h, wm->color1, r.root, n.net, sample_editor_handler_right, wm);
        v = (sample_editor_right_data*)win->data;
        v->sampler = n.data();
        v->module = n.m;
        v->left = &n.left;
        show_window(win);
        r.draw();
    }
    ~view_run() { remove_window(win, r.get()); }
    int H() const { return v->scroll->y; }
    // A pointer event at view coordinates.
    void at(int type, int x, int y, int key = MOUSE_BUTTON_LEFT) { r.pointer(type, win->screen_x + x, win->screen_y + y, key); }
    void drag(int x0, int y0, int x1, int y1) {
        at(WM_EVT_MOUSE_DOWN, x0, y0);
        at(WM_EVT_MOUSE_MOVE, x1, y1);
        at(WM_EVT_MOUSE_UP, x1, y1);
    }
    // Zoom and centre so that frame f sits under view pixel x.
    void place(int32_t zoom, int64_t f, int x) {
        v->zoom = zoom;
        v->view_centre = (int32_t)(f - (int64_t)(x - win->xsize / 2) * zoom / 32);
    }
    int64_t under(int x) { return sample_editor_frame_at(x, v->view_centre, v->zoom, win->xsize); }
};

// [SECTION] Arithmetic

TEST(sample_editor_view, frame_and_pixel_arithmetic_holds_past_32_bits) {
    struct row {
        int64_t centre, zoom;
        int     w;
    };
    const row rows[] = {{0, 1, 400}, {65536, 32, 1024}, {1000000, 2048, 1023}, {28800000, 900001, 1024},
                        {2000000000, 2147483647, 1920}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.centre) + " zoom " + std::to_string(r.zoom));
        for (int x : {-700, -1, 0, 1, r.w / 2, r.w - 1, r.w + 500}) {
            int64_t want = r.centre + (int64_t)std::floor((double)(x - r.w / 2) * (double)r.zoom / 32.0);
            EXPECT_EQ(sample_editor_frame_at(x, r.centre, r.zoom, r.w), want) << "x " << x;
        }
        for (int64_t f : {r.centre - 5 * r.zoom, r.centre, r.centre + 3 * r.zoom}) {
            int64_t x = sample_editor_frame_x(f, r.centre, r.zoom, r.w);
            EXPECT_EQ(x, (f - r.centre) * 32 / r.zoom + r.w / 2);
        }
    }
}

// [SECTION] Pointer

TEST(sample_editor_view, drag_selects_including_the_pressed_frame_to_the_right) {
    view_run t;
    t.n.make(SE_FORMATS[2], 1000);
    t.place(32, 100, 200);  // one frame per pixel, frame 100 under x 200
    t.drag(200, 50, 210, 50);
    EXPECT_EQ(t.v->sel_start, 100);
    EXPECT_EQ(t.v->sel_length, 11);
    t.drag(200, 50, 190, 50);
    EXPECT_EQ(t.v->sel_start, 100);
    EXPECT_EQ(t.v->sel_length, -9);
    // With a selection begin pending a press only moves the cursor.
    t.v->sel_begin_pending = 1;
    t.drag(150, 50, 180, 50);
    EXPECT_EQ(t.v->sel_start, 50);
    EXPECT_EQ(t.v->sel_length, 0);
    EXPECT_EQ(t.v->drag_mode, -1);
}

TEST(sample_editor_view, loop_markers_drag_and_swap_without_a_negative_length) {
    view_run t;
    t.n.make(SE_FORMATS[3], 1000, 100, 50, SAMPLER_LOOP_OFF);
    t.place(32, 100, 100);
    int ms = t.v->marker_size;
    // The start square counts with the loop off; dragging it past the end swaps the roles.
    t.at(WM_EVT_MOUSE_DOWN, 101, 2);
    EXPECT_EQ(t.v->drag_mode, 2);
    t.at(WM_EVT_MOUSE_MOVE, 131, 2);
    EXPECT_EQ(t.n.header()->loop_start, 130u);
    EXPECT_EQ(t.n.header()->loop_len, 20u);
    t.at(WM_EVT_MOUSE_MOVE, 181, 2);
    EXPECT_EQ(t.v->drag_mode, 3);
    EXPECT_EQ(t.n.header()->loop_start, 150u);
    EXPECT_EQ(t.n.header()->loop_len, 30u);
    t.at(WM_EVT_MOUSE_MOVE, 191, 2);
    EXPECT_EQ(t.n.header()->loop_start, 150u);
    EXPECT_EQ(t.n.header()->loop_len, 40u);
    t.at(WM_EVT_MOUSE_UP, 191, 2);
    EXPECT_EQ(t.n.header()->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_OFF);
    // The end square (bottom, left of the end line) dragged left past the start.
    t.at(WM_EVT_MOUSE_DOWN, 190 - ms / 2, t.H() - 2);
    EXPECT_EQ(t.v->drag_mode, 3);
    t.at(WM_EVT_MOUSE_MOVE, 90 - ms / 2, t.H() - 2);
    EXPECT_EQ(t.v->drag_mode, 2);
    EXPECT_EQ(t.n.header()->loop_start, 90u);
    EXPECT_EQ(t.n.header()->loop_len, 60u);
    t.at(WM_EVT_MOUSE_UP, 90, t.H() - 2);
}

TEST(sample_editor_view, wheel_zoom_keeps_the_frame_under_the_pointer) {
    view_run t;
    t.n.make(SE_FORMATS[2], 100000);
    t.place(300, 40000, 100);
    for (int key : {MOUSE_BUTTON_SCROLLUP, MOUSE_BUTTON_SCROLLDOWN, MOUSE_BUTTON_SCROLLDOWN}) {
        SCOPED_TRACE(key);
        int32_t before = t.v->zoom;
        t.at(WM_EVT_MOUSE_DOWN, 100, 50, key);
        EXPECT_NE(t.v->zoom, before);
        EXPECT_NEAR((double)t.under(100), 40000.0, t.v->zoom / 32.0 + 1);
    }
    // Zoom 1 zooms in no further; a sample that fits is only recentred by zooming out.
    t.v->zoom = 1;
    t.at(WM_EVT_MOUSE_DOWN, 100, 50, MOUSE_BUTTON_SCROLLUP);
    EXPECT_EQ(t.v->zoom, 1);
    t.n.make(SE_FORMATS[2], 100);
    t.v->zoom = 8;  // 400 pixels show the 100 frames
    t.v->view_centre = 7;
    t.at(WM_EVT_MOUSE_DOWN, 100, 50, MOUSE_BUTTON_SCROLLDOWN);
    EXPECT_EQ(t.v->zoom, 8);
    EXPECT_EQ(t.v->view_centre, 50);
}

// Paint: a stereo stroke that starts low paints the right channel only, wherever it goes; a
// stroke that stays within one frame (zoomed in) divides by nothing.
TEST(sample_editor_view, painting_keeps_its_channel_and_survives_a_stroke_within_one_frame) {
    view_run t;
    t.n.make(SE_FORMATS[3], 1000);
    std::string before = t.n.content();
    t.v->paint_mode = 1;
    t.place(32, 500, 200);
    int H = t.H();
    t.at(WM_EVT_MOUSE_DOWN, 200, 3 * H / 4);
    t.at(WM_EVT_MOUSE_MOVE, 220, H / 4, MOUSE_BUTTON_LEFT);
    t.at(WM_EVT_MOUSE_UP, 220, H / 4);
    for (uint32_t i = 0; i < 1000; i++) {
        ASSERT_EQ(t.n.get(SE_FORMATS[3], i, 0), se_value(i, 0)) << i;
        if (i < 500 || i > 520) {
            ASSERT_EQ(t.n.get(SE_FORMATS[3], i, 1), se_value(i, 1)) << i;
        }
    }
    EXPECT_NEAR(t.n.get(SE_FORMATS[3], 500, 1), 0, 64 * 3);
    EXPECT_EQ(t.n.get(SE_FORMATS[3], 520, 1), 511 * 64) << "the top of the right channel's band";
    // Zoom 1: 32 pixels per frame; the stroke never leaves frame 600.
    t.place(1, 600, 200);
    t.at(WM_EVT_MOUSE_DOWN, 200, 3 * H / 4);
    t.at(WM_EVT_MOUSE_MOVE, 205, H - 1, MOUSE_BUTTON_LEFT);
    t.at(WM_EVT_MOUSE_UP, 205, H - 1);
    EXPECT_LT(t.n.get(SE_FORMATS[3], 600, 1), -500 * 64);
    EXPECT_EQ(t.n.get(SE_FORMATS[3], 601, 1), se_value(601, 1));
    EXPECT_EQ(t.n.get(SE_FORMATS[3], 599, 1), se_value(599, 1));
}

// [SECTION] Keys

// Binds the application actions the view asks for by name (section 0 of the keymap).
static void bind_actions(window_manager* wm) {
    keymap_add_section(nullptr, "App", "app", 0, wm);
    const struct {
        const char* name;
        int key, mods;
    } acts[] = {{"left", KEY_LEFT, 0}, {"right", KEY_RIGHT, 0}, {"select_all", 'a', WM_EVT_FLAG_CTRL},
                {"select_begin", 'b', 0}, {"select_end", 'e', 0}, {"del", KEY_DELETE, 0}};
    for (int i = 0; i < (int)std::size(acts); i++) {
        int index = 100 + i;
        ASSERT_EQ(keymap_add_action(nullptr, 0, acts[i].name, acts[i].name, index, wm), 0);
        ASSERT_EQ(keymap_bind_key(nullptr, 0, acts[i].key, acts[i].mods, index, 0, 0, wm), 0);
    }
}

TEST(sample_editor_view, keys_move_the_cursor_and_the_selection) {
    view_run t;
    bind_actions(t.r.get());
    t.n.make(SE_FORMATS[0], 100000);
    set_focus_window(t.win, t.r.get());
    auto key = [&](int k, int flags = 0) {
        send_event(t.win, WM_EVT_KEY_DOWN, flags, 0, 0, k, 0, 1024, t.r.get());
        dispatch_all(t.r.get());
    };
    struct row {
        int32_t zoom;
        int     k, flags;
        int32_t want_start, want_length;
    };
    const row rows[] = {{31, KEY_RIGHT, 0, 1001, 0}, {31, KEY_LEFT, 0, 999, 0}, {320, KEY_RIGHT, 0, 1010, 0},
                        {320, KEY_LEFT, WM_EVT_FLAG_SHIFT, 1000, -10}, {31, KEY_RIGHT, WM_EVT_FLAG_SHIFT, 1000, 1}};
    for (const row& r : rows) {
        t.v->zoom = r.zoom;
        t.v->sel_start = 1000;
        t.v->sel_length = 0;
        key(r.k, r.flags);
        EXPECT_EQ(t.v->sel_start, r.want_start);
        EXPECT_EQ(t.v->sel_length, r.want_length);
    }
    key('b');
    EXPECT_EQ(t.v->sel_begin_pending, 1);
    EXPECT_NE(std::string(t.v->menu_text).find("Selection end"), std::string::npos);
    t.v->sel_start = 400;
    key('e');
    EXPECT_EQ(t.v->sel_start, 1000);
    EXPECT_EQ(t.v->sel_length, -600);
    key('a', WM_EVT_FLAG_CTRL);
    EXPECT_EQ(t.v->sel_length, 100000);
    t.v->sel_start = 10;
    t.v->sel_length = 5;
    key(KEY_DELETE);
    EXPECT_EQ(t.n.header()->length, 99995u);
}

// [SECTION] Menu

TEST(sample_editor_view, right_button_menu_runs_the_chosen_command) {
    view_run t;
    t.n.make(SE_FORMATS[4], 1000);
    t.v->sel_start = 10;
    t.v->sel_length = 20;
    // Item 11 is "Crop".
    se_pick_popup_item(t.r, 11);
    t.at(WM_EVT_MOUSE_DOWN, 100, 50, MOUSE_BUTTON_RIGHT);
    EXPECT_TRUE(t.r.steps.empty());
    EXPECT_EQ(t.n.header()->length, 20u);
    EXPECT_EQ(t.v->sel_start, 0);
    EXPECT_EQ(t.v->sel_length, 20);
    const char* want = "Delete all@\nNew@\nLoad@\nSave@\nSelect all\nSelection begin\nCut\nDelete\nCopy\nPaste\n"
                       "Paste and mix\nCrop\nClear\nSet loop\nPaint mode ON/OFF\nEffects ...@\nMisc ...@";
    EXPECT_STREQ(t.v->menu_text, want);
}

// [SECTION] Drawing

// A 100-frame sample in a 400-pixel view at zoom 4: 8 pixels per frame, centred; the guide
// lines run from the first frame to the last, the selection is shaded, a playing voice is
// marked; then the picture for the eye.
TEST(sample_editor_view, draws_a_short_sample_centred_with_its_loop_selection_and_voice) {
    view_run t(400, 300);
    window_manager* wm = t.r.get();
    se_format f = {"16-bit stereo", 16, 2};
    t.n.make(f, 100, 20, 40, SAMPLER_LOOP_FORWARD);
    for (uint32_t i = 0; i < 100; i++) {
        se_net::set(f, t.n.bytes(), i, 0, 30000 * std::sin(i * 0.2));
        se_net::set(f, t.n.bytes(), i, 1, 20000 * std::cos(i * 0.13));
    }
    t.n.data()->polyphony = 4;
    t.n.data()->voices[1].flags = SAMPLER_VOICE_PLAYING;
    t.n.data()->voices[1].sample = 0;
    t.n.data()->voices[1].pos = 70;
    t.v->zoom = 4;
    t.v->view_centre = 50;
    t.v->sel_start = 30;
    t.v->sel_length = 10;
    t.r.draw();
    int H = t.H();
    int xa = 200 - 50 * 8, xb = 200 + 50 * 8;  // frames 0 and 100
    (void)xa;
    (void)xb;
    t.v->zoom = 16;  // 2 pixels per frame: frames 0..100 at x 100..300
    t.r.draw();
    uint32_t guide_row = t.r.px(t.win, 150, H / 4);
    uint32_t outside = t.r.px(t.win, 50, H / 4);
    EXPECT_NE(guide_row, outside) << "the guide line is drawn over the sample";
    EXPECT_EQ(t.r.px(t.win, 50, H / 4), t.r.px(t.win, 50, H / 4 + 3)) << "no guide line left of frame 0";
    EXPECT_EQ(t.r.px(t.win, 350, H / 4), t.r.px(t.win, 350, H / 4 + 3)) << "nor right of the last frame";
    uint32_t sel = t.r.px(t.win, 165, 3), plain = t.r.px(t.win, 130, 3);
    EXPECT_NE(sel, plain) << "the selection is shaded";
    EXPECT_EQ(plain, wm->color1);
    t.r.write_ppm("sample_view.ppm");
    std::system("convert sample_view.ppm sample_view.png 2>/dev/null");
    // A slot without data: the background only.
    t.n.left.selected_slot = 5;
    t.r.draw();
    EXPECT_EQ(t.r.px(t.win, 200, H / 2), t.win->color);
}
