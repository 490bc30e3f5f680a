// tests/widgets/ui_scale_test.cpp: the "Set UI scale" window on the windowless device, each
// case with a profile file of its own: OK, Cancel, Escape and the auto toggle as the profile
// file holds them afterwards (with the stored minimum of 10 for a slider dragged to 0), the
// restart request, the sliders shown only without auto, the preview's inch and sample
// button, and the window opened once.
#include <functional>

#include "widgets/button.h"
#include "widgets/look_support.h"
#include "widgets/scrollbar.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/ui_scale_test_log.txt"));

// A window manager that believes in the given density and scales (the windowless device's
// own start shrinks big scales to its small screen), with a profile file holding keys.
struct scale_run : look_run {
    explicit scale_run(const std::string& keys, int ppi = 200, int scale = 256, int fscale = 256) : look_run(keys) {
        wm->screen_ppi = ppi;
        wm->screen_scale = (float)scale / 256.0f;
        wm->font_scale = (float)fscale / 256.0f;
    }
    ui_scale_data* open() {
        wm_window* win = open_ui_scale(get());
        return win ? (ui_scale_data*)win->data : nullptr;
    }
    // A press in the slider's middle, dragged off the screen's left edge: the value goes to 0.
    void drag_to_zero(wm_window* slider) {
        int y = slider->screen_y + slider->ysize / 2;
        pointer(WM_EVT_MOUSE_DOWN, slider->screen_x + slider->xsize / 2, y);
        pointer(WM_EVT_MOUSE_MOVE, 0, y);
        pointer(WM_EVT_MOUSE_UP, 0, y);
    }
};

struct saved {
    std::string ppi, scale, fscale;
    bool        operator==(const saved&) const = default;
};
std::ostream& operator<<(std::ostream& os, const saved& s) { return os << s.ppi << " / " << s.scale << " / " << s.fscale; }
saved saved_keys() { return {saved_value("ppi"), saved_value("scale"), saved_value("fscale")}; }

const char* const SET_KEYS = "ppi 200\nscale 300\nfscale 400\n";

}  // namespace

// What OK leaves in the profile file, and whether it asks for the restart. The window
// starts from the window manager's values (200 ppi, 300 and 400 / 256), not the keys.
TEST(ui_scale, ok_stores_what_was_set) {
    using act = std::function<void(scale_run&, ui_scale_data*)>;
    struct row {
        const char* name;
        const char* keys;
        act         acts;
        saved       want;
        bool        restart;
    } rows[] = {
        {"untouched", SET_KEYS, [](scale_run&, ui_scale_data*) {}, {"200", "300", "400"}, false},
        {"untouched auto", "", [](scale_run&, ui_scale_data*) {}, {"(absent)", "(absent)", "(absent)"}, false},
        {"auto on removes all three", SET_KEYS, [](scale_run& r, ui_scale_data* d) { r.click(d->auto_toggle); },
         {"(absent)", "(absent)", "(absent)"}, true},
        {"auto off stores the values in use", "",
         [](scale_run& r, ui_scale_data* d) { r.click(d->auto_toggle); }, {"200", "300", "400"}, true},
        {"ppi dragged to 0", SET_KEYS, [](scale_run& r, ui_scale_data* d) { r.drag_to_zero(d->ppi_slider); },
         {"10", "300", "400"}, true},
        {"scale dragged to 0", SET_KEYS, [](scale_run& r, ui_scale_data* d) { r.drag_to_zero(d->scale_slider); },
         {"200", "10", "400"}, true},
        {"font scale dragged to 0", SET_KEYS,
         [](scale_run& r, ui_scale_data* d) { r.drag_to_zero(d->fscale_slider); }, {"200", "300", "10"}, true},
        {"toggled twice still counts", SET_KEYS,
         [](scale_run& r, ui_scale_data* d) {
             r.click(d->auto_toggle);
             r.click(d->auto_toggle);
         },
         {"200", "300", "400"}, true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        scale_run r(w.keys, 200, 300, 400);
        ui_scale_data* d = r.open();
        ASSERT_NE(d, nullptr);
        w.acts(r, d);
        r.click(d->ok);
        EXPECT_EQ(r->ui_scale_win, nullptr);  // closed, and the record with it
        EXPECT_EQ(find_window_by_handler(ui_scale_handler, r.get()), nullptr);
        EXPECT_EQ(saved_keys(), w.want);
        EXPECT_EQ(r->prefs_restart_request, w.restart ? 1 : 0);
    }
}

// Cancel, Escape and the frame's close request leave the profile alone after a change.
TEST(ui_scale, closing_without_ok_stores_nothing) {
    for (int way = 0; way < 3; way++) {
        SCOPED_TRACE(close_ways[way]);
        scale_run r(SET_KEYS, 200, 300, 400);
        ui_scale_data* d = r.open();
        ASSERT_NE(d, nullptr);
        r.click(d->auto_toggle);
        r.drag_to_zero(d->scale_slider);
        close_without_ok(r, way, d->win, d->cancel);
        EXPECT_EQ(r->ui_scale_win, nullptr);
        EXPECT_EQ(find_window_by_handler(ui_scale_handler, r.get()), nullptr);
        EXPECT_EQ(saved_keys(), (saved{"200", "300", "400"}));
        EXPECT_EQ(r->prefs_restart_request, 0);
    }
}

// With auto the sliders are gone and the toggle says so; without it they are back.
TEST(ui_scale, auto_toggle_hides_the_sliders) {
    scale_run r("");
    ui_scale_data* d = r.open();
    ASSERT_NE(d, nullptr);
    auto caption = [&] { return std::string(((button_data*)d->auto_toggle->data)->caption); };
    auto shown = [&] { return d->ppi_slider->visible + d->scale_slider->visible + d->fscale_slider->visible; };
    EXPECT_EQ(d->auto_scale, 1);
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(caption(), "Auto scale = ON");
    r.click(d->auto_toggle);
    EXPECT_EQ(shown(), 3);
    EXPECT_EQ(caption(), "Auto scale = OFF");
    EXPECT_EQ(scrollbar_get_value(d->ppi_slider), 200);
    r.click(d->auto_toggle);
    EXPECT_EQ(shown(), 0);
}

// Screen zoom 2 at 220 ppi: an inch is 110 screen pixels. The sample button is as tall as
// the window manager would make a text line at the slider's scale, or a glyph plus 2.
TEST(ui_scale, preview_draws_an_inch_and_a_button_at_the_new_scale) {
    scale_run r("ppi 220\n");
    r->screen_zoom = 2;
    r->screen_ppi = 110;
    ui_scale_data* d = r.open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ppi, 220);
    wm_window* win = d->win;
    auto color_run = [&](int y, uint32_t c) {
        int n = 0;
        for (int x = 0; x < win->xsize; x++) n += r.px(win, x, y) == c;
        return n;
    };
    EXPECT_EQ(color_run(d->preview_y, ACCENT), 110);
    int glyph = font_char_height(win->font, r.get());
    struct row {
        int scale;
        int want;
    } rows[] = {{256, 20}, {512, 41}, {10, glyph + 2}};  // trunc(scale / 256 x 0.19 x 110)
    uint32_t frame = widget_mix(r->button_color, TEXT, 224);
    for (const row& w : rows) {
        SCOPED_TRACE(w.scale);
        scrollbar_set_value_and_notify(d->scale_slider, w.scale, r.get());
        r.draw();
        int first = -1, last = -1;
        for (int y = d->preview_y; y < d->ok->y; y++)
            if (color_run(y, frame) > 0) {
                if (first < 0) first = y;
                last = y;
            }
        EXPECT_EQ(last - first + 1, w.want);
    }
    r.write_ppm("ui_scale_preview.ppm");
}

// The window opens once; its close clears the record, so it opens again.
TEST(ui_scale, opens_once) {
    scale_run r("");
    wm_window* first = open_ui_scale(r.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(r->ui_scale_win, first);
    EXPECT_EQ(open_ui_scale(r.get()), nullptr);
    r.click(((ui_scale_data*)first->data)->cancel);
    EXPECT_EQ(r->ui_scale_win, nullptr);
    EXPECT_NE(open_ui_scale(r.get()), nullptr);
}
