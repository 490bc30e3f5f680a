// tests/widgets/modal_test.cpp: the nested event loop of modal windows on the windowless
// device: what ends it (the window removed, its record reused, hidden, the done flag, an exit
// request), its depth count, and the events and timers of other windows it runs meanwhile.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "widgets/dialog.h"
#include "widgets/modal_script.h"
#include "widgets/widget_support.h"
#include "wm/wm_device.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/modal_log.txt"));

}  // namespace

// Each way out ends the loop; meanwhile it counts its depth and dispatches other windows'
// events (a key to the focused window) and runs timers (the script's own).
TEST(dialog_modal_loop, ends_when_its_window_or_the_program_ends) {
    struct loop_case {
        const char*                                                    name;
        std::function<void(wm_window* modal, uint8_t* done, widget_run& r)> end;
    };
    const loop_case cases[] = {
        {"removed", [](wm_window* m, uint8_t*, widget_run& r) { remove_window(m, r.get()); }},
        {"record reused",
         [](wm_window* m, uint8_t*, widget_run& r) {
             remove_window(m, r.get());
             wm_window* again = log_window("again", 0, 0, 10, 10, r.root, r.get());
             show_window(again);
             EXPECT_EQ(again, m);  // the same pointer, another window
         }},
        {"hidden", [](wm_window* m, uint8_t*, widget_run&) { hide_window(m); }},
        {"done", [](wm_window*, uint8_t* done, widget_run&) { *done = 1; }},
        {"exit", [](wm_window*, uint8_t*, widget_run& r) { wm_request_exit(r.get()); }},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        widget_run r;
        r->max_fps = 1000;
        wm_frame_timing_start(r.get());
        wm_window* other = r.add("other", 60, 60, 20, 20, 0x102030, log_handler);
        wm_window* modal = r.add("modal", 0, 0, 40, 40, 0x304050, log_handler);
        set_focus_window(other, r.get());
        take_log();
        uint8_t done = 0;
        int     depth = 0;
        with_script(r.get(),
                    {[&](window_manager* wm) {
                         depth = wm->modal_depth;
                         send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, 'k', 0, 0, wm);
                     },
                     [](window_manager*) {}, [&](window_manager*) { c.end(modal, &done, r); }},
                    [&] { dialog_modal_loop(modal, &done, r.get()); });
        EXPECT_EQ(depth, 1);
        EXPECT_EQ(r->modal_depth, 0);
        auto log = take_log();
        // (the idle step marks queued events it examined: flags are not compared)
        EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("KEY_DOWN other 0,0 k107 "); }),
                  log.end());
    }
}

// A window that is gone or not shown, or a done flag already set: the loop does not run.
TEST(dialog_modal_loop, returns_at_once_when_there_is_nothing_to_wait_for) {
    widget_run r;
    wm_window* hidden = new_window("hidden", 0, 0, 10, 10, 0, r.root, log_handler, r.get());
    dialog_modal_loop(hidden, nullptr, r.get());
    dialog_modal_loop(nullptr, nullptr, r.get());
    uint8_t    done = 1;
    wm_window* shown = r.add("shown", 0, 0, 10, 10, 0, log_handler);
    dialog_modal_loop(shown, &done, r.get());
    EXPECT_EQ(r->modal_depth, 0);
}
