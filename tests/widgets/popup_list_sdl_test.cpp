// tests/widgets/popup_list_sdl_test.cpp: the popup menu and the list on the SDL device (SDL's
// offscreen video driver): input pushed into SDL's own queue goes through the device pump,
// the dispatcher and the nested loop as a user's would; what reached the framebuffer is
// written to popup_sdl.ppm and list_sdl.ppm in the test's folder.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "widgets/label.h"
#include "widgets/list.h"
#include "widgets/modal_script.h"
#include "widgets/popup.h"
#include "wm/sdl_support.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

namespace {

class sdl_env : public test_log_env {
public:
    sdl_env() : test_log_env("1:/popup_list_sdl_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new sdl_env);

// The SDL window of sdl_support.h, whose main loop turns until SDL's queue and the window
// manager's are empty.
struct settled_screen : sdl_screen {
    void settle() {
        wm_event e;
        for (int i = 0; i < 8; i++) {
            event_loop_step(&e, wm.get());
            while (wm->events_count > 0) dispatch_next_event(&e, wm.get());
            wm_idle(wm.get());
        }
    }
};

int recorded_action = 0;
int record_action(void*, wm_window* win, window_manager*) { return recorded_action = list_get_last_action(win), 0; }

}  // namespace

// A click on the third row of a menu with a title and "|" key names chooses it.
TEST(popup_menu_sdl, chosen_with_the_pointer_through_the_device) {
    settled_screen s;
    ASSERT_NE(s.root, nullptr);
    ASSERT_FALSE(s.wm->flags & WM_FLAG_NOWINDOW);
    window_manager* wm = s.wm.get();
    int             chosen = -2, x = 0, y = 0;
    with_script(wm,
                {[&](window_manager*) {
                     wm_window* m = find_window_by_handler(s.root, popup_menu_handler);
                     ASSERT_NE(m, nullptr);
                     int ih = wm->list_item_ysize;
                     x = m->screen_x + 10;
                     y = m->screen_y + 2 + ih + 2 * ih + ih / 2;
                     push_motion(x, y);
                     push_button(true, x, y);
                 },
                 [](window_manager*) {}, [](window_manager*) {}, [](window_manager*) {},  // the pump's turns
                 [&](window_manager*) {
                     wm_window* m = find_window_by_handler(s.root, popup_menu_handler);
                     ASSERT_NE(m, nullptr);
                     EXPECT_EQ(((popup_menu_data*)m->data)->highlighted, 2);
                     EXPECT_TRUE(s.write_ppm("popup_sdl.ppm"));
                     push_button(false, x, y);
                 }},
                [&] {
                    chosen = popup_menu("Edit", "Cut|Ctrl+X\nCopy|Ctrl+C\nPaste|Ctrl+V\nDelete|Del", 100, 80,
                                        wm->menu_color, wm);
                });
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(find_window_by_handler(s.root, popup_menu_handler), nullptr);
}

// Two clicks on a row in quick succession are a double click; a wheel turn over the list
// scrolls it by a row.
TEST(list_sdl, double_click_and_wheel_through_the_device) {
    settled_screen s;
    ASSERT_NE(s.root, nullptr);
    window_manager* wm = s.wm.get();
    wm->opt_list_flags = 0;
    wm_window* l = new_window("list", 20, 20, 300, 200, wm->list_background, s.root, list_handler, wm);
    for (int i = 0; i < 50; i++) klist_add_item(("Item " + std::to_string(i) + "\t" + std::to_string(i * 3)).c_str(), i % 7 == 0, list_get_items(l));
    set_action_handler(l, record_action, nullptr, wm);
    show_window(l);
    recalc_regions(wm);
    draw_window(l, wm);
    int ih = wm->list_item_ysize, x = 60, y = 20 + 3 * ih + ih / 2;
    push_motion(x, y);
    push_button(true, x, y);
    push_button(false, x, y);
    push_button(true, x, y);
    push_button(false, x, y);
    s.settle();
    EXPECT_EQ(list_get_selected(l), 3);
    EXPECT_EQ(recorded_action, LIST_ACTION_DOUBLE_CLICK);
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -1;
    SDL_PushEvent(&e);
    s.settle();
    EXPECT_EQ(list_get_items(l)->scroll, ih);
    EXPECT_TRUE(s.write_ppm("list_sdl.ppm"));
}
