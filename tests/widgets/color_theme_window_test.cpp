// tests/widgets/color_theme_window_test.cpp: the colour theme window on the windowless
// device, each case with a profile file of its own: the built-in table's edges, the grid by
// keys and pointer, the custom sliders and the "c_0".."c_3" texts OK writes, Cancel and
// Escape, the restart question (only when something changed), Yes setting the restart and
// color_theme_reopen, which survives the window manager's restart and is cleared when the
// window opens again; the grid and swatches as drawn.
#include <functional>

#include "widgets/color_theme.h"
#include "widgets/look_support.h"
#include "widgets/scrollbar.h"
#include "widgets/virt_kbd.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/color_theme_window_test_log.txt"));

struct theme_run : look_run {
    explicit theme_run(const std::string& keys, int theme = 3) : look_run(keys) { wm->builtin_theme = theme; }
    color_theme_data* open() {
        wm_window* win = open_color_theme(get());
        return win ? (color_theme_data*)win->data : nullptr;
    }
};

// Cell (r, c) of the grid as the window lays it out: E margins, above the first slider.
struct cell {
    int x, y, w, h;
};
cell cell_of(color_theme_data* d, int r, int c, window_manager* wm) {
    int   E = wm->ui_space;
    float cw = (float)(d->win->xsize - 2 * E) / 6, ch = (float)(d->sliders[0]->y - 2 * E) / 4;
    int   x = (int)(c * cw + E), y = (int)(r * ch + E);
    int   x2 = c == 5 ? d->win->xsize - E : (int)((c + 1) * cw + E) - 1;
    int   y2 = r == 3 ? d->sliders[0]->y - E : (int)((r + 1) * ch + E) - 1;
    return {x, y, x2 - x, y2 - y};
}

uint32_t sliders_color(color_theme_data* d, int k) {
    return (uint32_t)scrollbar_get_value(d->sliders[3 * k]) << 16 | (uint32_t)scrollbar_get_value(d->sliders[3 * k + 1]) << 8 |
           (uint32_t)scrollbar_get_value(d->sliders[3 * k + 2]);
}

struct saved_theme {
    std::string builtin, theme, c0, c1, c2, c3;
    bool        operator==(const saved_theme&) const = default;
};
std::ostream& operator<<(std::ostream& os, const saved_theme& s) {
    return os << s.builtin << " theme " << s.theme << " " << s.c0 << " " << s.c1 << " " << s.c2 << " " << s.c3;
}
saved_theme saved_theme_keys() {
    return {saved_value("builtin_theme"), saved_value("theme"), saved_value("c_0"),
            saved_value("c_1"),           saved_value("c_2"),   saved_value("c_3")};
}

constexpr const char* ABSENT = "(absent)";
const char* const CUSTOM_KEYS = "theme 1\nc_0 #010203\nc_1 #405060\nc_2 #708090\nc_3 #a0b0c0\n";

}  // namespace

TEST(builtin_theme_get_color, table_and_its_edges) {
    struct row {
        int      theme, color;
        uint32_t want;
    } rows[] = {
        {3, 2, 0xB4B4B4}, {0, 1, 0x001000}, {24, 3, 0x000000}, {16, 1, 0x4664B4},
        {25, 0, 0},       {3, 4, 0},        {-1, 0, 0},        {3, -1, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.theme) + "/" + std::to_string(w.color));
        EXPECT_EQ(builtin_theme_get_color(w.theme, w.color, nullptr), w.want);
    }
}

// Arrows move by one place or one row of six; nothing happens past either end, and a theme
// that is not in the grid (13) counts as the place after the last.
TEST(color_theme_window, grid_keys) {
    struct row {
        int start, key, want;
    } rows[] = {
        {22, KEY_RIGHT, 22}, {22, KEY_LEFT, 8}, {0, KEY_LEFT, 0},  {0, KEY_RIGHT, 2},
        {2, KEY_DOWN, 3},    {3, KEY_DOWN, 1},  {3, KEY_UP, 2},    {0, KEY_UP, 0},
        {8, KEY_DOWN, 8},    {13, KEY_LEFT, 22}, {13, KEY_UP, 16}, {13, KEY_RIGHT, 13},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::to_string(w.start) + " key " + std::to_string(w.key));
        theme_run r("", w.start);
        color_theme_data* d = r.open();
        ASSERT_NE(d, nullptr);
        r.key(w.key);
        EXPECT_EQ(r->builtin_theme, w.want);
        EXPECT_EQ(sliders_color(d, 2), builtin_theme_get_color(w.want, 2, nullptr));
    }
}

// A left press or drag over a cell chooses its theme; releases, other buttons and the gaps
// around the grid choose nothing.
TEST(color_theme_window, grid_pointer) {
    theme_run r("");
    color_theme_data* d = r.open();
    ASSERT_NE(d, nullptr);
    wm_window* win = d->win;
    auto at = [&](int place) {
        cell c = cell_of(d, place / 6, place % 6, r.get());
        return std::pair<int, int>{win->screen_x + c.x + c.w / 2, win->screen_y + c.y + c.h / 2};
    };
    auto [x5, y5] = at(5);
    r.pointer(WM_EVT_MOUSE_DOWN, x5, y5);
    EXPECT_EQ(r->builtin_theme, builtin_theme_order[5]);
    auto [x20, y20] = at(20);
    r.pointer(WM_EVT_MOUSE_MOVE, x20, y20);
    EXPECT_EQ(r->builtin_theme, builtin_theme_order[20]);
    r.pointer(WM_EVT_MOUSE_UP, x5, y5);
    EXPECT_EQ(r->builtin_theme, builtin_theme_order[20]);
    r.pointer(WM_EVT_MOUSE_MOVE, x5, y5, 0);
    r.pointer(WM_EVT_MOUSE_DOWN, x5, y5, MOUSE_BUTTON_RIGHT);
    r.pointer(WM_EVT_MOUSE_DOWN, win->screen_x + 1, win->screen_y + 1);  // the margin
    r.pointer(WM_EVT_MOUSE_UP, win->screen_x + 1, win->screen_y + 1);
    EXPECT_EQ(r->builtin_theme, builtin_theme_order[20]);
}

// What OK leaves in the profile file, and whether the restart question comes (answered No).
TEST(color_theme_window, ok_stores_the_choice) {
    using act = std::function<void(theme_run&, color_theme_data*)>;
    struct row {
        const char* name;
        const char* keys;
        act         acts;
        saved_theme want;
        bool        asks;
    } rows[] = {
        {"untouched", "builtin_theme 3\n", [](theme_run&, color_theme_data*) {},
         {"3", ABSENT, ABSENT, ABSENT, ABSENT, ABSENT}, false},
        {"untouched custom", CUSTOM_KEYS, [](theme_run&, color_theme_data*) {},
         {"3", "1", "#010203", "#405060", "#708090", "#a0b0c0"}, false},
        {"another theme", "", [](theme_run& r, color_theme_data*) { r.key(KEY_RIGHT); },
         {"17", ABSENT, ABSENT, ABSENT, ABSENT, ABSENT}, true},
        {"there and back", "", [](theme_run& r, color_theme_data*) {
             r.key(KEY_RIGHT);
             r.key(KEY_LEFT);
         },
         {"3", ABSENT, ABSENT, ABSENT, ABSENT, ABSENT}, false},
        // The theme's colours become the custom ones; the slider's own lands in its colour.
        {"a slider of a theme", "", [](theme_run& r, color_theme_data* d) {
             scrollbar_set_value_and_notify(d->sliders[4], 0x11, r.get());
         },
         {"3", "1", "#000000", "#141114", "#b4b4b4", "#ffffff"}, true},
        {"a slider of custom colours", CUSTOM_KEYS, [](theme_run& r, color_theme_data* d) {
             scrollbar_set_value_and_notify(d->sliders[11], 0xFF, r.get());
         },
         {"3", "1", "#010203", "#405060", "#708090", "#a0b0ff"}, true},
        // Picking the very theme of the opening still turns the custom colours off.
        {"a theme picked over custom colours", CUSTOM_KEYS, [](theme_run& r, color_theme_data*) {
             r.key(KEY_RIGHT);
             r.key(KEY_LEFT);
         },
         {"3", ABSENT, "#010203", "#405060", "#708090", "#a0b0c0"}, true},
    };
    for (const row& w : rows) {
        for (bool by_enter : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (by_enter ? " (Enter)" : " (OK)"));
            theme_run r(w.keys);
            color_theme_data* d = r.open();
            ASSERT_NE(d, nullptr);
            w.acts(r, d);
            if (w.asks) r.then_click_button(1);  // No
            if (by_enter)
                r.key(KEY_ENTER);
            else
                r.click(d->ok);
            EXPECT_TRUE(r.steps.empty()) << "the question did not come";
            EXPECT_EQ(top_dialog(r.get()), nullptr);
            EXPECT_EQ(r->color_theme_win, nullptr);
            EXPECT_EQ(saved_theme_keys(), w.want);
            EXPECT_FALSE(r->state & (WM_STATE_EXIT | WM_STATE_RESTART));
            EXPECT_EQ(r->color_theme_reopen, 0);
        }
    }
}

// The custom colours of the profile fill the sliders and the swatches left of them.
TEST(color_theme_window, custom_colours_load_into_sliders_and_swatches) {
    theme_run r(CUSTOM_KEYS);
    color_theme_data* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->custom, 1);
    const uint32_t want[4] = {0x010203, 0x405060, 0x708090, 0xA0B0C0};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(sliders_color(d, k), want[k]);
        wm_window* red = d->sliders[3 * k];
        EXPECT_EQ(r.px(d->win, red->x - 1, red->y + 1), want[k]);  // the swatch's right edge
    }
}

// Cancel, Escape and the frame's close request put the opening theme back and store nothing.
TEST(color_theme_window, closing_without_ok_keeps_the_theme) {
    for (int way = 0; way < 3; way++) {
        SCOPED_TRACE(close_ways[way]);
        theme_run r("builtin_theme 3\n");
        color_theme_data* d = r.open();
        ASSERT_NE(d, nullptr);
        r.key(KEY_DOWN);
        scrollbar_set_value_and_notify(d->sliders[0], 0x80, r.get());
        close_without_ok(r, way, d->win, d->cancel);
        EXPECT_EQ(r->color_theme_win, nullptr);
        EXPECT_EQ(r->builtin_theme, 3);
        EXPECT_EQ(saved_theme_keys(), (saved_theme{"3", ABSENT, ABSENT, ABSENT, ABSENT, ABSENT}));
        EXPECT_EQ(top_dialog(r.get()), nullptr);
    }
}

// Yes restarts: the main loop ends with the restart bit, color_theme_reopen outlives the
// window manager's end and start (as the engine main restarts it), and the window opened
// again in the new run clears it and opens only once.
TEST(color_theme_window, yes_restarts_and_the_window_opens_again) {
    theme_run r("");
    color_theme_data* d = r.open();
    ASSERT_NE(d, nullptr);
    r.key(KEY_DOWN);
    r.then_click_button(0);  // Yes
    r.click(d->ok);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(r->state & (WM_STATE_EXIT | WM_STATE_RESTART), WM_STATE_EXIT | WM_STATE_RESTART);
    EXPECT_EQ(r->color_theme_reopen, 1);
    EXPECT_EQ(saved_value("builtin_theme"), "1");

    remove_window(r->root, r.get());  // the application's end, then the window manager's
    wm_deinit(r.get());
    ASSERT_EQ(wm_init("Test", 800, 600, 0, r.get()), 0);
    EXPECT_EQ(r->state, 0);
    EXPECT_EQ(r->builtin_theme, 1);
    EXPECT_EQ(r->color_theme_reopen, 1);
    r.root = new_window("root", 0, 0, r->screen_xsize, r->screen_ysize, ROOT_COLOR, nullptr, nullptr, null_handler,
                        r.get());
    show_window(r.root);
    wm_window* again = r->color_theme_reopen ? open_color_theme(r.get()) : nullptr;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(r->color_theme_reopen, 0);
    EXPECT_EQ(r->color_theme_win, again);
    EXPECT_EQ(open_color_theme(r.get()), nullptr);
    int frames = 0;
    for (int i = 0; i < r.root->children_count; i++) frames += r.root->children[i]->handler == decorator_handler;
    EXPECT_EQ(frames, 1);
}

// Each cell shows its theme's four colours in stripes (unshaded at half height); only the
// current theme's cell has the text colour's corner marks.
TEST(color_theme_window, grid_drawing) {
    theme_run r("", 11);
    color_theme_data* d = r.open();
    ASSERT_NE(d, nullptr);
    r.draw();
    for (int place = 0; place < 24; place++) {
        SCOPED_TRACE(place);
        int  theme = builtin_theme_order[place];
        cell c = cell_of(d, place / 6, place % 6, r.get());
        for (int s = 0; s < 4; s++)
            EXPECT_EQ(r.px(d->win, c.x + s * (c.w / 4) + c.w / 8, c.y + c.h / 2), builtin_theme_get_color(theme, s, nullptr));
        int marks = 0;
        for (int y = c.y; y < c.y + c.h; y++)
            for (int x = c.x; x < c.x + c.w; x++) marks += r.px(d->win, x, y) == TEXT;
        EXPECT_EQ(marks > 0, theme == 11);
    }
    r.write_ppm("color_theme_grid.ppm");
}

// Every handler of these windows answers an event for a window without data with the log
// line and leaves it unhandled.
TEST(color_theme_window, event_without_data_is_logged) {
    struct row {
        const char* name;
        wm_handler  handler;
    } rows[] = {
        {"theme", color_theme_handler}, {"scale", ui_scale_handler}, {"grid", keyboard_handler}};
    widget_run r;
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        wm_window* win = new_window(w.name, 0, 0, 10, 10, 0, r.root, null_handler, r.get());  // no data
        win->handler = w.handler;
        wm_event e = {};
        e.type = WM_EVT_DRAW;
        e.window = win;
        EXPECT_EQ(w.handler(&e, r.get()), 0);
        EXPECT_NE(test_log_text().find(std::string("ERROR: Event to window (") + w.name + ") without data"),
                  std::string::npos);
        remove_window(win, r.get());
    }
}
