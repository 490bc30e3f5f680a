// tests/wm/wm_decor_test.cpp: window frames on the windowless device, driven by events sent
// through the queue as the device would: centring in the parent, title-bar buttons, moving
// and resizing from the edge zones, the clamps that keep a frame reachable, maximise and
// restore by double click, roll-up, Escape, the close button, resize_decorated_window and a
// frame that lost its framed window.
#include "held_clock.h"
#include "widgets/button.h"
#include "wm/wm_decor.h"
#include "wm/wm_tree_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_decor_log.txt"));

wm_decorator_data* data_of_frame(wm_window* frame) { return (wm_decorator_data*)frame->data; }

// A window manager with fixed metrics and a shown 128 x 128 root.
struct frame_run : wm_run {
    wm_window* root = nullptr;
    frame_run() {
        wm->decor_border = 4;
        wm->decor_header = 12;
        wm->control_size = 18;
        wm->small_button_size = 14;
        wm->ui_space = 1;
        root = log_window("root", 0, 0, 128, 128, nullptr, get());
        show_window(root);
    }
    // A frame around a logging window "F" of xsize x ysize, shown and laid out.
    wm_window* frame(int xsize, int ysize, int flags, wm_window* parent = nullptr) {
        wm_window* f = new_window_with_decorator("F", xsize, ysize, 0x336699, parent ? parent : root,
                                                 log_handler, flags, get());
        show_window(f);
        recalc_regions(get());
        take_log();
        return f;
    }
    void pointer(int type, int x, int y, int key = MOUSE_BUTTON_LEFT) {
        send_event(nullptr, type, 0, x, y, key, 0, 1024, get());
        dispatch_all(get());
    }
    // Press at (x, y) in screen pixels, move by (dx, dy) in two steps, release.
    void drag(int x, int y, int dx, int dy) {
        pointer(WM_EVT_MOUSE_DOWN, x, y);
        pointer(WM_EVT_MOUSE_MOVE, x + dx / 2, y + dy / 2);
        pointer(WM_EVT_MOUSE_MOVE, x + dx, y + dy);
        pointer(WM_EVT_MOUSE_UP, x + dx, y + dy);
    }
    void click(int x, int y) {
        pointer(WM_EVT_MOUSE_DOWN, x, y);
        pointer(WM_EVT_MOUSE_UP, x, y);
    }
    // Two clicks, after a pause on the held clock that keeps the press before them from pairing
    // with the first.
    void double_click(held_clock& clock, int x, int y) {
        clock.advance(wm->doubleclick_time + 50);
        click(x, y);
        click(x, y);
    }
};

}  // namespace

// [SECTION] Layout

// Outer size = request + borders + title, centred, limited to the parent; the framed window
// fills the inside. 200 x 100 with border 4 and header 20 in 300 x 100 sits at x 46, y 0.
TEST(decorator_layout, centred_in_the_parent) {
    struct row {
        const char* name;
        int         border, header, pxsize, pysize, xsize, ysize, flags;
        geometry    frame, inside;
    } rows[] = {
        {"clipped height", 4, 20, 300, 100, 200, 100, 0, {46, 0, 208, 100}, {4, 24, 200, 72}},
        {"fits", 4, 12, 128, 128, 60, 40, 0, {30, 34, 68, 60}, {4, 16, 60, 40}},
        {"no border", 4, 12, 128, 128, 60, 40, DECOR_FLAG_NO_BORDER, {34, 38, 60, 52}, {0, 12, 60, 40}},
        {"no header", 4, 12, 128, 128, 60, 40, DECOR_FLAG_NO_HEADER, {30, 40, 68, 48}, {4, 4, 60, 40}},
        {"wider than the parent", 4, 12, 50, 128, 60, 40, 0, {0, 34, 50, 60}, {4, 16, 42, 40}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        frame_run r;
        ASSERT_EQ(r.result, 0);
        r->decor_border = w.border;
        r->decor_header = w.header;
        wm_window* parent = log_window("P", 0, 0, w.pxsize, w.pysize, r.root, r.get());
        wm_window* f = r.frame(w.xsize, w.ysize, w.flags, parent);
        EXPECT_EQ(f->name, wm_decorator_name);
        EXPECT_EQ(f->color, r->decor_color);
        ASSERT_EQ(f->children_count, 1);
        EXPECT_STREQ(f->children[0]->name, "F");
        EXPECT_EQ(f->children[0]->color, 0x336699u);
        EXPECT_EQ(geometry_of(f), w.frame);
        EXPECT_EQ(geometry_of(f->children[0]), w.inside);
    }
}

// Close and minimise buttons sit at the right of the title bar, close outermost, both as
// high as border and title; they follow the frame's width.
TEST(new_window_with_decorator, title_bar_buttons) {
    frame_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.frame(60, 40, DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_MINIMIZE_BUTTON);
    wm_decorator_data* d = data_of_frame(f);
    ASSERT_EQ(f->children_count, 3);
    EXPECT_EQ(d->close_button, f->children[1]);
    EXPECT_EQ(d->minimize_button, f->children[2]);
    EXPECT_STREQ(d->close_button->name, "x");
    EXPECT_STREQ(d->minimize_button->name, "-");
    int o = r->ui_space + 4;  // right-hand offset of the close button
    EXPECT_EQ(geometry_of(d->close_button), (geometry{68 - o - 14, 0, 14, 16}));
    EXPECT_EQ(geometry_of(d->minimize_button), (geometry{68 - o - 28, 0, 14, 16}));
    EXPECT_EQ(d->close_button->handler, button_handler);
    EXPECT_EQ(r->opt_button_flags, 0);  // the option is used up by the button
}

// [SECTION] Pointer

// Drags from the title and from the edge zones. A press 3 pixels inside the left border
// drags the left edge of a resizable frame and moves a NO_RESIZE one; a fixed frame stays.
TEST(decorator_handler, move_and_resize_by_pointer) {
    const geometry start = {30, 34, 68, 60};
    struct row {
        const char* name;
        int         flags;
        int         rx, ry, dx, dy;  // press inside the frame, then the pointer's offset
        geometry    want;
    } rows[] = {
        {"title moves", 0, 34, 8, 10, 6, {40, 40, 68, 60}},
        {"left edge", 0, 3, 30, -10, 4, {20, 34, 78, 60}},
        {"left edge of NO_RESIZE", DECOR_FLAG_NO_RESIZE, 3, 30, -10, 4, {20, 38, 68, 60}},
        {"right edge", 0, 64, 30, 8, 4, {30, 34, 76, 60}},
        {"bottom right corner", 0, 66, 58, 9, 7, {30, 34, 77, 67}},
        {"bottom edge", 0, 34, 58, 9, -7, {30, 34, 68, 53}},
        {"top border only moves", 0, 3, 2, -6, -6, {24, 28, 68, 60}},
        {"fixed", DECOR_FLAG_FIXED, 34, 8, 10, 6, start},
        {"no border: no edges", DECOR_FLAG_NO_BORDER, 2, 5, -10, 0, {24, 38, 60, 52}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        frame_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.frame(60, 40, w.flags);
        geometry   before = geometry_of(f);
        r.drag(f->screen_x + w.rx, f->screen_y + w.ry, w.dx, w.dy);
        EXPECT_EQ(geometry_of(f), w.want) << "from " << before;
        EXPECT_EQ(data_of_frame(f)->drag, 0);
        EXPECT_EQ(r.root->children[r.root->children_count - 1], f);
        // The framed window follows the frame's inside.
        int b = data_of_frame(f)->border, top = b + data_of_frame(f)->header;
        EXPECT_EQ(geometry_of(f->children[0]), (geometry{b, top, f->xsize - 2 * b, f->ysize - b - top}));
    }
}

// Dragged far out, a frame keeps its title inside the parent and a part of it on screen;
// shrunk, it keeps room for its border and a control.
TEST(decorator_handler, drags_keep_the_frame_reachable) {
    struct row {
        const char* name;
        int         rx, ry, dx, dy;
        geometry    want;
    } rows[] = {
        {"up and left", 34, 8, -120, -100, {18 - 68, 0, 68, 60}},
        {"down and right", 34, 8, 200, 200, {128 - 18, 128 - 12 - 4, 68, 60}},
        {"shrunk from the right", 64, 30, -80, 0, {30, 34, 2 * 4 + 18, 60}},
        {"shrunk from the bottom", 34, 58, 0, -80, {30, 34, 68, 12 + 4}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        frame_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.frame(60, 40, 0);
        r.drag(f->screen_x + w.rx, f->screen_y + w.ry, w.dx, w.dy);
        EXPECT_EQ(geometry_of(f), w.want);
    }
}

// A double click on the title maximises; another restores the place and size it had; a
// maximised frame dragged by its title gets its size back. Frames without a border or fixed
// ones never maximise.
TEST(decorator_handler, double_click_maximises_and_restores) {
    held_clock clock;
    frame_run  r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.frame(60, 40, 0);
    r.drag(f->screen_x + 34, f->screen_y + 8, -7, 5);
    geometry placed = geometry_of(f);
    r.double_click(clock, f->screen_x + 34, f->screen_y + 8);
    EXPECT_TRUE(data_of_frame(f)->flags & DECOR_FLAG_MAXIMIZED);
    EXPECT_EQ(geometry_of(f), (geometry{0, 0, 128, 128}));
    r.double_click(clock, 20, 8);
    EXPECT_FALSE(data_of_frame(f)->flags & DECOR_FLAG_MAXIMIZED);
    EXPECT_EQ(geometry_of(f), placed);

    r.double_click(clock, f->screen_x + 34, f->screen_y + 8);
    ASSERT_EQ(geometry_of(f), (geometry{0, 0, 128, 128}));
    r.drag(40, 8, 10, 10);
    EXPECT_FALSE(data_of_frame(f)->flags & DECOR_FLAG_MAXIMIZED);
    EXPECT_EQ(geometry_of(f), (geometry{10, 10, placed.xsize, placed.ysize}));

    for (int flags : {DECOR_FLAG_NO_BORDER, DECOR_FLAG_FIXED}) {
        SCOPED_TRACE(flags);
        wm_window* g = r.frame(60, 40, flags);
        geometry   before = geometry_of(g);
        r.double_click(clock, g->screen_x + 34, g->screen_y + 8);
        EXPECT_FALSE(data_of_frame(g)->flags & DECOR_FLAG_MAXIMIZED);
        EXPECT_EQ(geometry_of(g), before);
    }
}

// The "-" button rolls the frame up to its title bar and becomes "+"; pressed again it
// gives the size back.
TEST(decorator_handler, roll_up_and_back) {
    frame_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.frame(60, 40, DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_MINIMIZE_BUTTON);
    wm_decorator_data* d = data_of_frame(f);
    geometry before = geometry_of(f);
    wm_window* b = d->minimize_button;
    r.click(b->screen_x + 2, b->screen_y + 2);
    EXPECT_TRUE(d->flags & DECOR_FLAG_ROLLED_UP);
    EXPECT_STREQ(b->name, "+");
    EXPECT_EQ(geometry_of(f), (geometry{before.x, before.y, 3 * 18 + 2 * 4, 4 + 12}));
    EXPECT_EQ(f->children[0]->ysize, 0);
    b = d->minimize_button;
    r.click(b->screen_x + 2, b->screen_y + 2);
    EXPECT_FALSE(d->flags & DECOR_FLAG_ROLLED_UP);
    EXPECT_STREQ(b->name, "-");
    EXPECT_EQ(geometry_of(f), before);
}

// [SECTION] Keys and buttons

// Escape asks the framed window to close only with DECOR_FLAG_ESC_CLOSES; otherwise the
// frame passes it on to its children. The close button asks the same.
TEST(decorator_handler, escape_and_close_button) {
    struct row {
        int                      flags;
        std::vector<std::string> want;
    } rows[] = {
        {DECOR_FLAG_ESC_CLOSES, {"24 F"}},
        {0, {"KEY_DOWN F 0,0 k27 f0"}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.flags);
        frame_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.frame(60, 40, w.flags);
        set_focus_window(f, r.get());
        take_log();
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, r.get());
        dispatch_all(r.get());
        EXPECT_EQ(take_log(), w.want);
    }
    frame_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.frame(60, 40, DECOR_FLAG_CLOSE_BUTTON);
    wm_window* x = data_of_frame(f)->close_button;
    r.click(x->screen_x + 2, x->screen_y + 2);
    std::vector<std::string> log = take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "24 F"), 1);
}

// [SECTION] Sizes and removal

// A new size keeps the frame's centre within the parent; a maximised frame keeps the new
// size for its restore; a window without a frame is logged and left alone.
TEST(resize_decorated_window, keeps_the_centre) {
    held_clock clock;
    frame_run  r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.frame(60, 40, 0);
    wm_window* inside = f->children[0];
    resize_decorated_window(inside, 80, 0, r.get());
    recalc_regions(r.get());
    EXPECT_EQ(geometry_of(f), (geometry{20, 34, 88, 60}));
    EXPECT_EQ(geometry_of(inside), (geometry{4, 16, 80, 40}));
    resize_decorated_window(inside, 200, 20, r.get());  // wider than the parent: limited
    recalc_regions(r.get());
    EXPECT_EQ(geometry_of(f), (geometry{0, 44, 128, 40}));
    EXPECT_EQ(data_of_frame(f)->req_xsize, 200);

    r.double_click(clock, f->screen_x + 34, f->screen_y + 8);
    ASSERT_TRUE(data_of_frame(f)->flags & DECOR_FLAG_MAXIMIZED);
    resize_decorated_window(inside, 40, 30, r.get());
    r.double_click(clock, 20, 8);
    EXPECT_EQ(geometry_of(f), (geometry{40, 39, 48, 50}));

    size_t start = test_log_text().size();
    resize_decorated_window(r.root, 10, 10, r.get());
    EXPECT_NE(test_log_text().find("Can't get decorator data of window root\n", start), std::string::npos);
    EXPECT_EQ(geometry_of(r.root), (geometry{0, 0, 128, 128}));
}

// Drawn (into the screen buffer; the windowless device shows nothing): the side borders in
// decor_border_color, the title bar in the framed window's colour.
TEST(decorator_handler, draws_borders_and_title_bar) {
    frame_run r;
    ASSERT_EQ(r.result, 0);
    r->decor_border_color = 0xC00000;
    wm_window* f = r.frame(60, 40, 0);
    recalc_regions(r.get());
    draw_window(r.root, r.get());
    struct row {
        const char* name;
        int         x, y;  // in the frame
        uint32_t    color;
    } rows[] = {
        {"left border", 1, 30, 0xC00000},  {"right border", 66, 30, 0xC00000},
        {"left border top", 0, 0, 0xC00000}, {"title bar", 50, 6, 0x336699},
        {"bottom strip", 30, 58, 0x336699},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        int x = f->screen_x + w.x, y = f->screen_y + w.y;
        EXPECT_EQ(r->screen_buffer[y * r->screen_xsize + x], w.color);
    }
    // The name "F" in header_color in the title bar, right of the border.
    int title = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 4; x < 20; x++)
            title += r->screen_buffer[(f->screen_y + y) * r->screen_xsize + f->screen_x + x] == r->header_color;
    EXPECT_GT(title, 4);
}

// A screen resize centres the frame again when the program runs full screen, and leaves it
// where the user put it otherwise; the event is passed on either way.
TEST(decorator_handler, screen_resize_relayouts_full_screen) {
    for (bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen);
        frame_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.frame(60, 40, 0);
        r.drag(f->screen_x + 34, f->screen_y + 8, -20, -20);
        ASSERT_EQ(geometry_of(f), (geometry{10, 14, 68, 60}));
        if (fullscreen) r->flags |= WM_FLAG_FULLSCREEN;
        r.root->xsize = 100;
        wm_event e = {};
        e.type = WM_EVT_SCREEN_RESIZE;
        e.window = f;
        EXPECT_EQ(decorator_handler(&e, r.get()), 0);
        EXPECT_EQ(geometry_of(f), fullscreen ? (geometry{16, 34, 68, 60}) : (geometry{10, 14, 68, 60}));
    }
}

// An event to a frame without its data is logged and not taken (the size query excepted).
TEST(decorator_handler, window_without_data) {
    frame_run r;
    ASSERT_EQ(r.result, 0);
    wm_window w = {};
    w.name = "bare";
    wm_event e = {};
    e.window = &w;
    e.type = WM_EVT_GET_DATA_SIZE;
    EXPECT_EQ(decorator_handler(&e, r.get()), (int)sizeof(wm_decorator_data));
    size_t start = test_log_text().size();
    for (int type : {WM_EVT_AFTER_CREATE, WM_EVT_MOUSE_DOWN, WM_EVT_DRAW}) {
        SCOPED_TRACE(type);
        e.type = (uint16_t)type;
        EXPECT_EQ(decorator_handler(&e, r.get()), 0);
    }
    EXPECT_EQ(test_count_of(test_log_text().substr(start), "ERROR: Event to window (bare) without data\n"), 3);
}

// A frame drawn after its framed window went removes itself.
TEST(decorator_handler, frame_without_window_removes_itself) {
    frame_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.frame(60, 40, 0);
    remove_window(f->children[0], r.get());
    ASSERT_EQ(f->children_count, 0);
    draw_window(r.root, r.get());
    EXPECT_TRUE(f->flags & WIN_FLAG_REMOVED);
    EXPECT_EQ(r.root->children_count, 0);
}

// close_window_handler hands the window's result to its caller and removes the window.
TEST(close_window_handler, stores_result_and_removes) {
    frame_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* w = log_window("W", 0, 0, 10, 10, r.root, r.get());
    w->action_result = 7;
    int result = -1;
    close_window_handler(&result, w, r.get());
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(w->flags & WIN_FLAG_REMOVED);
    wm_window* v = log_window("V", 0, 0, 10, 10, r.root, r.get());
    close_window_handler(nullptr, v, r.get());
    EXPECT_TRUE(v->flags & WIN_FLAG_REMOVED);
}
