// tests/widgets/x11_run_support.h: what the widget tests on a real X server share: the test
// program's own Xvfb with SDL's video driver left to find it, and a window manager on the X
// server's SDL window under a desktop, whose modal loops play a script of steps while the
// user's part is played by xdotool.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ktime.h"
#include "widgets/label.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"
#include "wm/x11_support.h"

// The Xvfb environment with the program's log in log; SDL opens its windows there.
class widget_x11_env : public xvfb_env {
public:
    explicit widget_x11_env(const char* log) : xvfb_env(log) {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        xvfb_env::SetUp();
    }
};

using x_step = std::function<bool(window_manager*)>;  // true when done

// A timer inside the modal loops plays the steps, one per turn with an empty queue; a step
// that starts xdotool runs it on a thread of its own so the loops keep turning, and the next
// step waits until it has finished. A step that waits longer than the time limit for what it
// needs (its tools included) ends the loops with an exit request; the limit counts from the
// step before, as a loaded machine stretches the whole run far more than any one step.
struct x_run {
    static constexpr uint32_t TIME_LIMIT_MS = 60000;

    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    wm_window*                      desktop = nullptr;
    std::vector<x_step>             steps;
    size_t                          next = 0;
    std::thread                     user;
    std::atomic<bool>               user_busy{false};
    int                             timer = -1;
    size_t                          waiting_step = 0;              // the step waiting_since_ms is for
    uint32_t                        waiting_since_ms = ktime_get_ms();

    explicit x_run(const char* title = "Widget test", int xsize = 640, int ysize = 480) {
        test_use_profile("softrender 1\nnosws 1\nwidth " + std::to_string(xsize) + "\nheight " + std::to_string(ysize) + "\n");
        result = wm_init(title, xsize, ysize, 0, wm.get());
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
        if (r->next != r->waiting_step) {  // a step done, or a new script begun
            r->waiting_step = r->next;
            r->waiting_since_ms = ktime_get_ms();
        }
        if (ktime_get_ms() - r->waiting_since_ms > TIME_LIMIT_MS) {
            ADD_FAILURE() << "no answer in time; step " << r->next << " of " << r->steps.size();
            wm_request_exit(wm);
            return;
        }
        if (r->user_busy || r->next >= r->steps.size() || !wm_queue_empty(wm)) return;
        if (r->steps[r->next](wm)) r->next++;
    }
    // True once a press on w can no longer pair with its last one as a double click. The steps
    // come faster than a hand: one that single-clicks a window clicked a moment before waits
    // for this first.
    bool past_double_click(const wm_window* w) const {
        uint64_t ticks = (uint64_t)wm->doubleclick_time * KTIME_TICKS_PER_SECOND / 1000;
        return (uint32_t)(ktime_get_ticks() - w->last_click_time) >= ticks;
    }
    // Each argument list runs as a command in turn, "WIN" standing for the SDL window's id.
    void tools(std::vector<std::vector<std::string>> runs) {
        if (user.joinable()) user.join();
        user_busy = true;
        std::string id = std::to_string(sdl_window_xid(wm.get()));
        user = std::thread([this, runs, id] {
            for (auto args : runs) {
                for (auto& a : args)
                    if (a == "WIN") a = id;
                EXPECT_EQ(run_tool(args), 0) << args[0];
            }
            user_busy = false;
        });
    }
    // xdotool runs once for each argument list.
    void xdotool(std::vector<std::vector<std::string>> runs) {
        for (auto& args : runs) args.insert(args.begin(), "xdotool");
        tools(std::move(runs));
    }
    // count clicks of button at window pixel (x, y).
    void click_at(int x, int y, int button = 1, int count = 1) {
        int z = std::max(1, wm->screen_zoom);
        xdotool({{"mousemove", "--window", "WIN", std::to_string(x * z), std::to_string(y * z), "click", "--repeat",
                  std::to_string(count), "--delay", "60", std::to_string(button)}});
    }
    // A click in the middle of window w.
    void click(wm_window* w, int button = 1) { click_at(w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2, button); }
    // Row n of a list widget.
    void click_row(wm_window* list, int n, int button = 1, int count = 1) {
        click_at(list->screen_x + 12, list->screen_y + n * wm->list_item_ysize + wm->list_item_ysize / 2, button, count);
    }
    // Keys by their X names ("Return", "n"), one after the other.
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), "key");
        xdotool({{"windowfocus", "--sync", "WIN"}, names});
    }
};
