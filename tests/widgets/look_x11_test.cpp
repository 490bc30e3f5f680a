// tests/widgets/look_x11_test.cpp: the UI scale and colour theme windows on a real X server
// (the test's own Xvfb) through the SDL device, changed with real clicks by xdotool: the
// auto toggle and OK of the UI scale window, a grid cell, OK and Yes of the colour theme
// window. Each window is saved as a picture in the test's folder while it is open.
#include <future>

#include "base/ktime.h"
#include "widgets/dialog.h"
#include "widgets/look_support.h"
#include "wm/sdl_support.h"
#include "wm/x11_support.h"

namespace {

class look_x11_env : public xvfb_env {
public:
    look_x11_env() : xvfb_env("1:/look_x11_log.txt") {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        xvfb_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new look_x11_env);

// The longest one step may wait for what it needs, its xdotool run included: a loaded machine
// stretches the whole script far more than any one step.
constexpr uint32_t TIME_LIMIT_MS = 60000;

// One user action: true when done. Actions run from a timer, so they go on inside modal
// loops; one that starts xdotool leaves it running on a thread and the next waits for it.
using user_step = std::function<bool(window_manager*)>;

// The SDL window on the X server, under a desktop.
struct x_screen : sdl_screen {
    std::vector<user_step> steps;
    size_t                 next = 0;
    std::future<bool>      user;
    uint32_t               step_start_ms = ktime_get_ms();  // when the step `next` began to wait

    explicit x_screen(const std::string& keys) : sdl_screen("softrender 1\nwidth 640\nheight 480\n" + keys, desktop_handler) {}
    ~x_screen() {
        if (user.valid()) user.wait();
    }

    static void step_timer(void* u, wm_timer*, window_manager* wm) {
        x_screen* s = (x_screen*)u;
        if (ktime_get_ms() - s->step_start_ms > TIME_LIMIT_MS) {
            ADD_FAILURE() << "no answer in time; step " << s->next << " of " << s->steps.size();
            wm_request_exit(wm);
            return;
        }
        if (s->user.valid()) {
            if (s->user.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
            EXPECT_TRUE(s->user.get()) << "xdotool failed";
        }
        if (s->next < s->steps.size() && s->steps[s->next](wm)) {
            s->next++;
            s->step_start_ms = ktime_get_ms();
        }
    }
    // Turns the main loop with the steps until they have run and done() holds (or an exit).
    void run(std::vector<user_step> script, const std::function<bool()>& done) {
        steps = std::move(script);
        step_start_ms = ktime_get_ms();
        int      timer = add_timer(step_timer, this, 0, get());
        wm_event e;
        while (!(next == steps.size() && !user.valid() && done())) {
            event_loop_step(&e, get());
            if (wm_check_exit(get())) break;
        }
        remove_timer(timer, get());
        EXPECT_EQ(next, steps.size());
    }
    // A real left click at (dx, dy) in the window pick finds (its middle for -1), once it shows.
    user_step click(std::function<wm_window*(window_manager*)> pick, int dx = -1, int dy = -1) {
        return [this, pick, dx, dy](window_manager* wm) {
            wm_window* w = pick(wm);
            if (!w || !w->visible) return false;
            int         z = std::max(1, wm->screen_zoom);
            std::string xid = std::to_string(sdl_window_xid(wm));
            std::string x = std::to_string((w->screen_x + (dx < 0 ? w->xsize / 2 : dx)) * z);
            std::string y = std::to_string((w->screen_y + (dy < 0 ? w->ysize / 2 : dy)) * z);
            user = std::async(std::launch::async, [xid, x, y] {
                return run_tool({"xdotool", "mousemove", "--window", xid, x, y, "click", "1"}) == 0;
            });
            return true;
        };
    }
    // The framebuffer as a PNG in the test's folder.
    user_step picture(const std::string& png) {
        return [this, png](window_manager*) {
            std::string ppm = png + ".ppm";
            EXPECT_TRUE(write_ppm(ppm.c_str()));
            EXPECT_EQ(run_tool({"convert", ppm, png}), 0);
            remove(ppm.c_str());
            return true;
        };
    }
};

ui_scale_data*    scale_of(window_manager* wm) { return wm->ui_scale_win ? (ui_scale_data*)wm->ui_scale_win->data : nullptr; }
color_theme_data* theme_of(window_manager* wm) {
    return wm->color_theme_win ? (color_theme_data*)wm->color_theme_win->data : nullptr;
}

}  // namespace

// Auto off by a click shows the sliders and the preview; OK stores the three values in use.
TEST(look_x11, ui_scale_auto_off_and_ok) {
    x_screen s("");
    ASSERT_NE(s.root, nullptr);
    ASSERT_NE(sdl_window_xid(s.get()), 0u);
    ASSERT_NE(open_ui_scale(s.get()), nullptr);
    int ppi = s->screen_ppi * s->screen_zoom;
    s.run({s.click([](window_manager* wm) { return scale_of(wm)->auto_toggle; }),
           [](window_manager* wm) { return scale_of(wm)->ppi_slider->visible != 0; },
           s.picture("look_x11_ui_scale.png"),
           s.click([](window_manager* wm) { return scale_of(wm)->ok; })},
          [&] { return s->ui_scale_win == nullptr; });
    EXPECT_EQ(saved_value("ppi"), std::to_string(std::max(ppi, 10)));
    EXPECT_NE(saved_value("scale"), "(absent)");
    EXPECT_EQ(s->prefs_restart_request, 1);
}

// A click on the first cell picks theme 0; OK asks for the restart and Yes requests it.
TEST(look_x11, color_theme_cell_ok_and_yes) {
    x_screen s("builtin_theme 3\n");
    ASSERT_NE(s.root, nullptr);
    ASSERT_NE(open_color_theme(s.get()), nullptr);
    auto question = [](window_manager* wm) -> wm_window* {
        for (int i = wm->root->children_count - 1; i >= 0; i--) {
            wm_window* f = wm->root->children[i];
            if (f->children_count > 0 && f->children[0]->handler == dialog_handler) return f->children[0];
        }
        return nullptr;
    };
    int corner = s->ui_space + 4;  // inside the first cell
    s.run({s.click([](window_manager* wm) { return theme_of(wm)->win; }, corner, corner),
           [](window_manager* wm) { return wm->builtin_theme == 0; },
           s.picture("look_x11_color_theme.png"),
           s.click([](window_manager* wm) { return theme_of(wm)->ok; }),
           s.click([&](window_manager* wm) {
               wm_window* q = question(wm);
               return q ? ((dialog_data*)q->data)->buttons[0] : nullptr;
           })},
          [&] { return wm_exit_requested(s.get()); });
    EXPECT_EQ(saved_value("builtin_theme"), "0");
    EXPECT_EQ(s->state & WM_STATE_RESTART, WM_STATE_RESTART);
    EXPECT_EQ(s->color_theme_reopen, 1);
    EXPECT_EQ(s->color_theme_win, nullptr);
}
