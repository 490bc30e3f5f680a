// tests/widgets/prefs_x11_test.cpp: the preferences window on a real X server (the test's own
// Xvfb) through the SDL device, the user's part played by xdotool with real clicks: the
// "Interface" section chosen, the frame rate set in its menu, the window-size and font
// dialogs opened and cancelled, the "Audio" section, and the restart question answered No.
// Each window is saved as a PNG in the test's folder (ImageMagick's import).
#include <atomic>
#include <memory>

#include "base/kprofile.h"
#include "base/ktime.h"
#include "widgets/label.h"
#include "widgets/prefs_support.h"
#include "wm/x11_support.h"

namespace {

class prefs_x11_env : public xvfb_env {
public:
    prefs_x11_env() : xvfb_env("1:/prefs_x11_log.txt") {}
    void SetUp() override {
        unsetenv("SDL_VIDEODRIVER");
        xvfb_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new prefs_x11_env);

constexpr uint32_t TIME_LIMIT_MS = 60000;  // then the loop ends and the test fails

using x_step = std::function<bool(window_manager*)>;  // true when done

// The window manager on the X server's SDL window under a desktop, the preferences' sections
// registered, and a main loop whose timer plays the steps; a step that starts xdotool or
// import runs it on a thread, and the next step waits until it has finished.
struct x_prefs {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;
    wm_window*                      desktop = nullptr;
    std::vector<x_step>             steps;
    size_t                          next = 0;
    std::thread                     user;
    std::atomic<bool>               busy{false};
    std::vector<std::string>        pictures;

    x_prefs() {
        test_use_profile("softrender 1\nwidth 800\nheight 600\n");
        result = wm_init("Preferences test", 800, 600, 0, wm.get());
        if (result != 0) return;
        desktop = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->color1, nullptr, nullptr,
                             desktop_handler, wm.get());
        show_window(desktop);
        register_test_sections(wm.get());
    }
    ~x_prefs() {
        if (user.joinable()) user.join();
        if (result == 0) {
            remove_window(desktop, wm.get());
            wm_deinit(wm.get());
        }
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    window_manager* get() { return wm.get(); }

    static void play(void* u, wm_timer*, window_manager* wm) {
        x_prefs* r = (x_prefs*)u;
        if (!r->busy && r->next < r->steps.size() && r->steps[r->next](wm)) r->next++;
    }
    // The main loop until every step has run (false when the time ran out).
    bool run() {
        int      timer = add_timer(play, this, 0, get());
        uint32_t start = ktime_get_ms();
        wm_event e = {};
        while ((next < steps.size() || busy) && ktime_get_ms() - start < TIME_LIMIT_MS && !wm_exit_requested(get())) {
            event_loop_step(&e, get());
            wm_check_exit(get());
        }
        remove_timer(timer, get());
        return next == steps.size() && !busy;
    }
    void tools(std::vector<std::vector<std::string>> runs) {
        if (user.joinable()) user.join();
        busy = true;
        user = std::thread([this, runs] {
            for (const auto& args : runs) EXPECT_EQ(run_tool(args), 0) << args[0];
            busy = false;
        });
    }
    std::string xid() { return std::to_string(sdl_window_xid(get())); }
    void click(wm_window* w, int dx = -1, int dy = -1) {
        int z = std::max(1, wm->screen_zoom);
        int x = w->screen_x + (dx < 0 ? w->xsize / 2 : dx), y = w->screen_y + (dy < 0 ? w->ysize / 2 : dy);
        tools({{"xdotool", "mousemove", "--window", xid(), std::to_string(x * z), std::to_string(y * z), "click", "1"}});
    }
    // The X window as the user sees it, once the loop has presented the latest drawing.
    void shot(const std::string& name) {
        pictures.push_back(name);
        tools({{"sleep", "0.3"}, {"import", "-window", xid(), name}});
    }
};

prefs_data* prefs_of(window_manager* wm) { return wm->prefs_win ? (prefs_data*)wm->prefs_win->data : nullptr; }

wm_window* page_of(window_manager* wm, wm_handler handler) {
    prefs_data* d = prefs_of(wm);
    return d && d->page && d->page->handler == handler ? d->page : nullptr;
}

wm_window* ui_button(window_manager* wm, prefs_ui_button b) {
    wm_window* page = page_of(wm, prefs_ui_handler);
    return page ? ((prefs_ui_data*)page->data)->buttons[b] : nullptr;
}

}  // namespace

TEST(prefs_x11, sections_a_menu_and_the_dialogs_with_real_clicks) {
    x_prefs r;
    ASSERT_EQ(r.result, 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    window_manager* wm = r.get();
    int             ih = wm->list_item_ysize;
    auto section = [&r, ih](int n) {
        return [&r, ih, n](window_manager* wm) {
            r.click(prefs_of(wm)->sections, 4, n * ih + ih / 2);
            return true;
        };
    };
    auto shot_when = [&r](std::function<bool(window_manager*)> ready, const char* name) {
        return [&r, ready, name](window_manager* wm) {
            if (!ready(wm)) return false;
            r.shot(name);
            return true;
        };
    };
    auto dialog_button = [&r](int n) {
        return [&r, n](window_manager* wm) {
            r.click(dialog_of(top_dialog(wm))->buttons[n]);
            return true;
        };
    };
    prefs_open(r.desktop, wm);
    r.steps = {
        shot_when([](window_manager* wm) { return wm->prefs_win != nullptr; }, "prefs_main.png"),
        section(SECTION_INTERFACE),
        shot_when([](window_manager* wm) { return ui_button(wm, PREFS_UI_MAX_FPS) != nullptr; }, "prefs_interface.png"),
        [&r](window_manager* wm) {
            r.click(ui_button(wm, PREFS_UI_MAX_FPS));
            return true;
        },
        shot_when([](window_manager* wm) { return open_popup(wm) != nullptr; }, "prefs_fps_menu.png"),
        [&r, ih](window_manager* wm) {  // the eighth line under the title: 30
            wm_window* m = open_popup(wm);
            r.click(m, 6, 2 + ih + 7 * ih + ih / 2);
            return true;
        },
        [&r](window_manager* wm) {
            if (open_popup(wm)) return false;
            r.click(ui_button(wm, PREFS_UI_WINDOW));
            return true;
        },
        shot_when([](window_manager* wm) { return top_dialog(wm) != nullptr; }, "prefs_window_params.png"),
        dialog_button(1),
        [&r](window_manager* wm) {
            if (top_dialog(wm)) return false;
            r.click(ui_button(wm, PREFS_UI_FONTS));
            return true;
        },
        shot_when([](window_manager* wm) { return top_dialog(wm) != nullptr; }, "prefs_fonts.png"),
        dialog_button(1),
        [](window_manager* wm) { return top_dialog(wm) == nullptr; },
        section(SECTION_AUDIO),
        shot_when([](window_manager* wm) { return page_of(wm, prefs_audio_handler) != nullptr; }, "prefs_audio.png"),
        [&r](window_manager* wm) {
            r.click(prefs_of(wm)->close_button);
            return true;
        },
        shot_when([](window_manager* wm) { return top_dialog(wm) != nullptr; }, "prefs_restart_question.png"),
        dialog_button(1),
        [](window_manager* wm) { return top_dialog(wm) == nullptr && !wm->prefs_win; },
    };
    EXPECT_TRUE(r.run()) << "stopped at step " << r.next << " of " << r.steps.size();
    EXPECT_EQ(kprofile_get_int_value("maxfps", 0, nullptr), 30);
    EXPECT_EQ(wm->prefs_restart_request, 1);
    EXPECT_EQ(wm->state & (WM_STATE_EXIT | WM_STATE_RESTART), 0) << "No keeps the program running";
    for (const std::string& p : r.pictures) {
        SCOPED_TRACE(p);
        std::string size;
        EXPECT_EQ(run_tool({"identify", "-format", "%wx%h", p}, &size), 0);
        EXPECT_EQ(size, std::to_string(wm->real_window_xsize) + "x" + std::to_string(wm->real_window_ysize));
    }
}
