// tests/widgets/dialog_x11_test.cpp: dialogs on a real X server (the test's own Xvfb), the
// user's part played by xdotool through the SDL device: a dialog answered by a click and by a
// key, and an item dialog whose popup item is chosen with the pointer.
#include "widgets/dialog_support.h"
#include "widgets/popup.h"
#include "widgets/x11_run_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new widget_x11_env("1:/dialog_x11_log.txt"));

}  // namespace

TEST(dialog_x11, answered_by_a_click_and_by_a_key) {
    x_run r("Dialog test");
    ASSERT_EQ(r.result, 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    ASSERT_NE(sdl_window_xid(r.get()), 0u);
    r.steps = {[&](window_manager* wm) {
        wm_window* d = top_dialog(wm);
        if (!d) return false;
        r.click(dialog_of(d)->buttons[1]);
        return true;
    }};
    EXPECT_EQ(dialog_with_flags("Question", "Keep the take?", "Keep;Drop;Cancel", 0, r.get()), 1);

    r.next = 0;
    r.steps = {[&](window_manager* wm) {
        if (!top_dialog(wm)) return false;
        r.keys({"n"});
        return true;
    }};
    EXPECT_EQ(dialog(nullptr, "!Overwrite?", "Yes;No", r.get()), 1);
    EXPECT_EQ(top_dialog(r.get()), nullptr);
}

// The popup item's button opens its menu; the pointer picks the third line; OK answers.
TEST(dialog_x11, popup_item_chosen_with_the_pointer) {
    x_run r("Dialog test");
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    dialog_item items[] = {
        {DIALOG_ITEM_POPUP, 0, 2, 0, 0, (char*)"Mode", "Mono\nStereo\nSurround", 0, 0, nullptr},
        {},
    };
    r.steps = {
        [&](window_manager* wm) {
            if (!top_dialog(wm)) return false;
            r.click(items[0].win);
            return true;
        },
        [&](window_manager* wm) {
            wm_window* menu = find_window_by_handler(popup_menu_handler, wm);
            if (!menu || !menu->visible) return false;
            int ih = wm->list_item_ysize;  // under a title row of the same height
            r.click_at(menu->screen_x + 6, menu->screen_y + 2 + ih + 2 * ih + ih / 2);
            return true;
        },
        [&](window_manager* wm) {
            if (find_window_by_handler(popup_menu_handler, wm)) return false;
            r.click(dialog_of(top_dialog(wm))->buttons[0]);
            return true;
        },
    };
    wm->opt_dialog_items = items;
    EXPECT_EQ(dialog_with_flags("Sample", nullptr, "OK;Cancel", 0, wm), 0);
    EXPECT_EQ(items[0].value, 2);
    EXPECT_EQ(r.next, r.steps.size());
}
