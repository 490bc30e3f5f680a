// tests/widgets/prefs_restart_test.cpp: the restart the preferences ask for, through the
// engine main itself. The test stands in for the application's start and end hooks (the
// linker's --wrap of app_init and app_deinit), so kalmir_main runs its real loop and its
// restart around the preferences window: a setting changed inside a modal dialog's loop, Yes
// to the question, every loop ended, and a second run with the new setting in which the
// preferences open again, once.
#include <cstring>
#include <string>
#include <vector>

#include "base/kalmir_main.h"
#include "base/kprofile.h"
#include "widgets/label.h"
#include "widgets/prefs_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/prefs_restart_log.txt"));

using step = std::function<bool(window_manager*)>;  // true when done

struct restart_script {
    std::vector<step> steps;
    size_t            next = 0;
    int               turns = 0;
    int               runs = 0;            // app_init calls
    int               ended = 0;           // app_deinit calls
    int               outer_result = -99;  // the application's modal dialog
    int               depth_at_question = 0;
    int               second_run_max_fps = 0;
    int               second_run_frames = -1;
    void              (*device_pump)(window_manager*) = nullptr;
    wm_window*        app_win = nullptr;
};
restart_script script;

// The device pump plays the next step whenever nothing is queued (the user's part).
void script_pump(window_manager* wm) {
    if (wm_queue_empty(wm) && script.next < script.steps.size() && script.steps[script.next](wm)) script.next++;
    if (++script.turns == 20000) {
        ADD_FAILURE() << "the script stalled at step " << script.next;
        wm_request_exit(wm);
    }
    script.device_pump(wm);
}

// The windowless device draws into a 128 x 128 framebuffer: the test's larger screen draws nowhere.
void no_frect(int, int, int, int, uint32_t, window_manager*) {}
void no_line(int, int, int, int, uint32_t, window_manager*) {}
void no_image(int, int, int, int, int, int, wm_image*, window_manager*) {}

// The application's window: a key opens a modal dialog, whose loop the preferences then run in.
void ask_on_key(wm_event* e, window_manager* wm) {
    if (e->type == WM_EVT_KEY_DOWN) script.outer_result = dialog("Recording", "Take 1 is recording.", "Stop", wm);
}

void click_at(window_manager* wm, int x, int y) {
    send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
    send_event(nullptr, WM_EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
}

void click(window_manager* wm, wm_window* w) { click_at(wm, w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2); }

prefs_data* prefs_of(window_manager* wm) { return wm->prefs_win ? (prefs_data*)wm->prefs_win->data : nullptr; }

wm_window* ui_button(window_manager* wm, prefs_ui_button b) {
    prefs_data* d = prefs_of(wm);
    return d && d->page->handler == prefs_ui_handler ? ((prefs_ui_data*)d->page->data)->buttons[b] : nullptr;
}

// The first run: the application's dialog opens; inside its loop the user sets "Max FPS" to
// 30 and closes the preferences with Escape; Yes answers the question.
std::vector<step> first_run_steps() {
    return {
        [](window_manager* wm) {
            send_event(script.app_win, WM_EVT_KEY_DOWN, 0, 0, 0, 'r', 0, 1024, wm);
            return true;
        },
        [](window_manager* wm) {
            if (!top_dialog(wm)) return false;
            wm_window* list = prefs_of(wm)->sections;
            click_at(wm, list->screen_x + 2, list->screen_y + wm->list_item_ysize * 3 / 2);  // "Interface"
            return true;
        },
        [](window_manager* wm) {
            wm_window* b = ui_button(wm, PREFS_UI_MAX_FPS);
            if (!b) return false;
            click(wm, b);
            return true;
        },
        [](window_manager* wm) {
            if (!open_popup(wm)) return false;
            for (int i = 0; i < 8; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);  // item 7: 30
            return true;
        },
        [](window_manager* wm) {
            if (open_popup(wm) || !wm->prefs_restart_request) return false;
            send_event(wm->prefs_win, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 1024, wm);
            return true;
        },
        [](window_manager* wm) {
            wm_window* q = top_dialog(wm);
            if (!q || strcmp(dialog_of(q)->text, wm_get_string(49) + 1)) return false;
            script.depth_at_question = wm->modal_depth;
            click(wm, dialog_of(q)->buttons[0]);  // Yes
            return true;
        },
    };
}

// The second run: the new rate is in force; the preferences open once and the run ends.
std::vector<step> second_run_steps() {
    return {[](window_manager* wm) {
        script.second_run_max_fps = wm->max_fps;
        prefs_open(wm->root, wm);
        prefs_open(wm->root, wm);
        script.second_run_frames = 0;
        for (int i = 0; i < wm->root->children_count; i++)
            script.second_run_frames += wm->root->children[i]->children_count > 0 &&
                                        wm->root->children[i]->children[0]->handler == prefs_handler;
        wm_request_exit(wm);
        return true;
    }};
}

int test_app_init(window_manager* wm) {
    script.runs++;
    wm->screen_xsize = 640;
    wm->screen_ysize = 480;
    wm->device.dev_draw_frect = no_frect;
    wm->device.dev_draw_line = no_line;
    wm->device.dev_draw_image = no_image;
    wm->frame_period = 1;
    wm->frame_length = 1;
    script.device_pump = wm->device.dev_event_pump;
    wm->device.dev_event_pump = script_pump;
    script.steps = script.runs == 1 ? first_run_steps() : second_run_steps();
    script.next = 0;
    wm_window* desktop = new_window("desktop", 0, 0, 640, 480, wm->color1, nullptr, nullptr, desktop_handler, wm);
    script.app_win = new_window("app", 0, 0, 40, 40, 0x808080, desktop, log_handler, wm);
    data_of(script.app_win)->hook = ask_on_key;
    data_of(script.app_win)->takes = takes_of({WM_EVT_KEY_DOWN});
    show_window(desktop);
    register_test_sections(wm);
    if (script.runs == 1) prefs_open(desktop, wm);
    return 0;
}

int test_app_deinit(window_manager* wm) {
    script.ended++;
    remove_window(wm->root, wm);
    return 0;
}

}  // namespace

// The engine main calls these in place of the application's hooks.
extern "C" int __wrap__Z8app_initP14window_manager(window_manager* wm) { return test_app_init(wm); }
extern "C" int __wrap__Z10app_deinitP14window_manager(window_manager* wm) { return test_app_deinit(wm); }

TEST(prefs_restart, yes_ends_every_loop_and_the_engine_runs_again_with_the_new_setting) {
    test_use_profile("nowin 1\n");
    auto  wm = std::make_unique<window_manager>();
    char  name[] = "brenix";
    char* argv[] = {name, nullptr};
    wm->argc = 1;
    wm->argv = argv;
    EXPECT_EQ(kalmir_main(wm.get(), false), 0);
    EXPECT_EQ(script.runs, 2);
    EXPECT_EQ(script.ended, 2);
    EXPECT_EQ(script.next, script.steps.size()) << "the second run's steps all ran";
    EXPECT_EQ(script.depth_at_question, 2) << "the question runs inside the application's dialog";
    EXPECT_EQ(script.outer_result, -1) << "the application's dialog ended by the exit";
    EXPECT_EQ(script.second_run_max_fps, 30);
    EXPECT_EQ(script.second_run_frames, 1);
    EXPECT_EQ(kprofile_get_int_value("maxfps", 0, nullptr), 30);
    EXPECT_NE(test_read_file("brenix_config.txt").find("maxfps 30"), std::string::npos) << "saved";
    EXPECT_EQ(test_count_of(test_log_text(), "Kalmir Engine / "), 2);
    EXPECT_EQ(wm->state & WM_STATE_RESTART, 0) << "the second run ended for good";
}
