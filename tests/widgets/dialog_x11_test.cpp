// tests/widgets/dialog_x11_test.cpp: dialogs on a real X server (the test's own Xvfb), the
// user's part played by xdotool through the SDL device: a dialog answered by a click and by a
// key, and an item dialog whose popup item is chosen with the pointer.
#include <atomic>
#include <memory>

#include "base/ktime.h"
#include "widgets/dialog_support.h"
#include "widgets/popup.h"
#include "wm/x11_support.h"

namespace {

class dialog_x11_env : public xvfb_env {
public:
    dialog_x11_env() : xvfb_env("1:/dialog_x11_log.txt") {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        xvfb_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new dialog_x11_env);

constexpr uint32_t TIME_LIMIT_MS = 20000;  // then the loops are ended with an exit request

using x_step = std::function<bool(window_manager*)>;  // true when done

// The window manager on the X server's SDL window, under a desktop. A timer runs inside the
// modal loops and plays the steps one at a time; a step that starts xdotool runs it on a
// thread, so the loop keeps turning, and the next step waits until it has finished.
struct x_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    wm_window*                      desktop = nullptr;
    std::vector<x_step>             steps;
    size_t                          next = 0;
    std::thread                     user;
    std::atomic<bool>               user_busy{false};
    int                             timer = -1;
    uint32_t                        start_ms = ktime_get_ms();

    x_run() {
        test_use_profile("softrender 1\nwidth 640\nheight 480\n");
        result = wm_init("Dialog test", 640, 480, 0, wm.get());
        if (result != 0) return;
        desktop = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->color1, nullptr, nullptr,
                             desktop_handler, wm.get());
        show_window(desktop);
        recalc_regions(wm.get());
        draw_window(desktop, wm.get());
        timer = add_timer(run_step, this, 0, wm.get());
    }
    ~x_run() {
        if (user.joinable()) user.join();
        if (result == 0) {
            remove_timer(timer, wm.get());
            remove_window(desktop, wm.get());
            wm_deinit(wm.get());
        }
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    window_manager* get() { return wm.get(); }

    static void run_step(void* u, wm_timer*, window_manager* wm) {
        x_run* r = (x_run*)u;
        if (ktime_get_ms() - r->start_ms > TIME_LIMIT_MS) {
            ADD_FAILURE() << "no answer in time; step " << r->next << " of " << r->steps.size();
            wm_request_exit(wm);
            return;
        }
        if (r->user_busy || r->next >= r->steps.size()) return;
        if (r->steps[r->next](wm)) r->next++;
    }
    // xdotool runs, once for each argument list, on a thread of its own.
    void xdotool(std::vector<std::vector<std::string>> runs) {
        if (user.joinable()) user.join();
        user_busy = true;
        user = std::thread([this, runs] {
            for (auto args : runs) {
                args.insert(args.begin(), "xdotool");
                EXPECT_EQ(run_tool(args), 0);
            }
            user_busy = false;
        });
    }
    // A left click in the middle of window w, in the X window's pixels.
    void click(wm_window* w) {
        int z = std::max(1, wm->screen_zoom);
        click_at((w->screen_x + w->xsize / 2) * z, (w->screen_y + w->ysize / 2) * z);
    }
    void click_at(int x, int y) {
        xdotool({{"mousemove", "--window", std::to_string(sdl_window_xid(wm.get())), std::to_string(x),
                  std::to_string(y), "click", "1"}});
    }
    void keys(const std::string& key) {
        std::string id = std::to_string(sdl_window_xid(wm.get()));
        xdotool({{"windowfocus", "--sync", id}, {"key", key}});
    }
};

}  // namespace

TEST(dialog_x11, answered_by_a_click_and_by_a_key) {
    x_run r;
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
        r.keys("n");
        return true;
    }};
    EXPECT_EQ(dialog(nullptr, "!Overwrite?", "Yes;No", r.get()), 1);
    EXPECT_EQ(top_dialog(r.get()), nullptr);
}

// The popup item's button opens its menu; the pointer picks the third line; OK answers.
TEST(dialog_x11, popup_item_chosen_with_the_pointer) {
    x_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    dialog_item items[] = {
        {DIALOG_ITEM_POPUP, 0, 2, 0, 0, (char*)"Mode", "Mono\nStereo\nSurround", 0, 0, nullptr},
        {},
    };
    int z = std::max(1, wm->screen_zoom);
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
            r.click_at((menu->screen_x + 6) * z, (menu->screen_y + 2 + ih + 2 * ih + ih / 2) * z);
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
