// tests/modules/sampler/sample_editor_x11_test.cpp: the waveform view on a real X server (the
// test's own Xvfb), the user's part played by xdotool through the SDL device: a drag with the
// left button selects frames, and the right button's menu crops the sample to them.
#include "modules/sampler/sample_editor.h"
#include "sample_editor_support.h"
#include "widgets/popup.h"
#include "widgets/x11_run_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new widget_x11_env("1:/sample_editor_x11_log.txt"));

}  // namespace

TEST(sample_editor_x11, drag_selects_and_the_right_button_menu_crops) {
    se_net n;
    x_run r("Sample editor test");
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    n.make(SE_FORMATS[3], 10000);
    wm_window* win = new_window("Sample editor R", 20, 20, 600, 300, wm->color1, r.desktop, n.net,
                                sample_editor_handler_right, wm);
    ASSERT_NE(win, nullptr);
    sample_editor_right_data* v = (sample_editor_right_data*)win->data;
    v->sampler = n.data();
    v->module = n.m;
    v->left = &n.left;
    v->zoom = 32;  // one frame per pixel, frame 1000 at the middle
    v->view_centre = 1000;
    show_window(win);
    recalc_regions(wm);
    draw_window(r.desktop, wm);
    int y = win->screen_y + 60, x0 = win->screen_x + 300, x1 = win->screen_x + 400;
    uint8_t done = 0;
    auto at = [&](int x) { return std::to_string(x * std::max(1, wm->screen_zoom)); };
    r.steps = {
        [&](window_manager*) {
            r.xdotool({{"mousemove", "--window", "WIN", at(x0), at(y)}, {"mousedown", "1"},
                       {"mousemove", "--window", "WIN", at(x0 + 50), at(y)}, {"mousemove", "--window", "WIN", at(x1), at(y)},
                       {"mouseup", "1"}});
            return true;
        },
        [&](window_manager*) { return v->drag_mode == -1 && v->sel_length > 0; },
        [&](window_manager*) {
            EXPECT_EQ(v->sel_start, 1000);
            EXPECT_EQ(v->sel_length, 101);
            r.click_at(x0 + 20, y, 3);
            return true;
        },
        [&](window_manager* wm) {
            wm_window* menu = find_window_by_handler(popup_menu_handler, wm);
            if (!menu || !menu->visible) return false;
            int ih = wm->list_item_ysize;  // under a title row of the same height
            r.click_at(menu->screen_x + 6, menu->screen_y + 2 + ih + 11 * ih + ih / 2);  // "Crop"
            return true;
        },
        [&](window_manager* wm) {
            if (find_window_by_handler(popup_menu_handler, wm) || n.header()->length == 10000) return false;
            done = 1;
            return true;
        },
    };
    dialog_modal_loop(win, &done, wm);
    EXPECT_EQ(r.next, r.steps.size());
    EXPECT_EQ(n.header()->length, 101u);
    for (uint32_t i = 0; i < 101; i++) ASSERT_EQ(n.get(SE_FORMATS[3], i, 1), se_value(1000 + i, 1)) << i;
    remove_window(win, wm);
}
