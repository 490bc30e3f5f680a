// tests/widgets/prefs_x11_test.cpp: the preferences window on a real X server (the test's own
// Xvfb) through the SDL device, the user's part played by xdotool with real clicks: the
// "Interface" section chosen, the frame rate set in its menu, the window-size and font
// dialogs opened and cancelled, the "Audio" section, and the restart question answered No.
// Each window is saved as a PNG in the test's folder (ImageMagick's import).
#include "base/kprofile.h"
#include "widgets/prefs_support.h"
#include "widgets/x11_run_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new widget_x11_env("1:/prefs_x11_log.txt"));

// The window manager on the X server's SDL window with the preferences' sections registered;
// the main loop turns until every step has run and the user's tools have finished.
struct x_prefs : x_run {
    std::vector<std::string> pictures;

    x_prefs() : x_run("Preferences test", 800, 600) {
        if (result == 0) register_test_sections(get());
    }
    // False when the time ran out.
    bool run() {
        wm_event e = {};
        while ((next < steps.size() || user_busy) && !wm_exit_requested(get())) {
            event_loop_step(&e, get());
            wm_check_exit(get());
        }
        return next == steps.size() && !user_busy;
    }
    // A click at (dx, dy) inside w, or in its middle.
    void click_in(wm_window* w, int dx = -1, int dy = -1) {
        click_at(w->screen_x + (dx < 0 ? w->xsize / 2 : dx), w->screen_y + (dy < 0 ? w->ysize / 2 : dy));
    }
    // The X window as the user sees it, once the loop has presented the latest drawing.
    void shot(const std::string& name) {
        pictures.push_back(name);
        tools({{"sleep", "0.3"}, {"import", "-window", "WIN", name}});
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
    auto section = [&r](int n) {
        return [&r, n](window_manager* wm) {
            r.click_row(prefs_of(wm)->sections, n);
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
            r.click_in(m, 6, 2 + ih + 7 * ih + ih / 2);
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
