// tests/app/pattern/pat_note_x11_test.cpp: notes typed into the pattern editor on the test's own Xvfb
// (1024 x 720) with a real sound stream (SDL's dummy audio), driven by xdotool: Space turns
// edit mode on, "z", "x", "c" play through the key-event ring, and the audio thread's echo
// writes C3, D3 and E3 down the track as the cursor moves by the edit step; with the cursor
// on a velocity digit the piano shows the keypad. Pictures: pat_note_x11_table.png,
// pat_note_x11_keypad.png in the test's folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/piano.h"
#include "app/app_x11_support.h"
#include "base/ktime.h"
#include "engine/brenix_pattern.h"
#include "wm/wm_event.h"
#include "wm/x11_support.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/pat_note_x11_test_log.txt"));

// xdotool on a thread of its own while the test turns the event loop.
struct x_keys {
    std::thread       t;
    std::atomic<bool> busy{false};
    std::string       id;
    explicit x_keys(Window w) : id(std::to_string(w)) {}
    ~x_keys() { join(); }
    void join() {
        if (t.joinable()) t.join();
    }
    void keys(std::vector<std::string> names) {
        join();
        busy = true;
        t = std::thread([this, names] {
            EXPECT_EQ(run_tool({"xdotool", "windowfocus", "--sync", id}), 0);
            for (const std::string& n : names) {
                EXPECT_EQ(run_tool({"xdotool", "key", "--delay", "60", n}), 0) << n;
            }
            busy = false;
        });
    }
};

TEST(pat_note_x11, typed_notes_reach_the_cells) {
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW) << "no X window";
    brenix_main_data* d = run.data();
    ASSERT_NE(d, nullptr);
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    ASSERT_NE(td, nullptr);
    int pat = get_pat_num(d->win);
    brenix_pattern* p = brenix_get_pattern(pat, d->engine);
    ASSERT_NE(p, nullptr);
    x_keys user(sdl_window_xid(wm));
    turn_until(wm, [] { return false; }, 300);
    set_cursor_position2(d->win, pat, 0, 0, 0);
    set_focus_window(td->win, wm);

    user.keys({"space"});
    ASSERT_TRUE(turn_until(wm, [&] { return !user.busy && d->edit_mode; })) << "Space did not turn edit mode on";
    set_focus_window(td->win, wm);
    user.keys({"z", "x", "c"});
    auto cell = [&](int line) { return p->data[(size_t)line * (size_t)p->data_xsize]; };
    ASSERT_TRUE(turn_until(wm, [&] { return !user.busy && cell(2).note != 0; })) << "the echo did not write the cells";
    EXPECT_EQ(cell(0).note, 37);
    EXPECT_EQ(cell(1).note, 39);
    EXPECT_EQ(cell(2).note, 41);
    EXPECT_EQ(cell(0).mod, d->engine->lgen + 1);
    int line = -1;
    get_cursor_position(d->win, nullptr, nullptr, &line);
    EXPECT_EQ(line, 3);
    // Every computer key's note was released: no key slot stays taken.
    turn_until(wm, [] { return false; }, 300);
    for (uint32_t s : td->pat_key_slot) EXPECT_EQ(s, 0u);
    save_png(wm, "pat_note_x11_table");

    // On a velocity digit the piano turns into the keypad.
    set_cursor_position2(d->win, pat, 0, 2, 0);
    pat_editor_data* ed = (pat_editor_data*)d->pat_editor_data;
    ASSERT_NE(ed, nullptr);
    ASSERT_NE(ed->piano, nullptr);
    piano_state* ps = piano_get_state(d);
    ASSERT_NE(ps, nullptr);
    EXPECT_TRUE(ps->pianos[0] == ed->piano || ps->pianos[1] == ed->piano) << "the editor's piano is not registered";
    draw_window(d->win, wm);
    turn_until(wm, [] { return false; }, 300);
    // Sixteen keys over the piano: its middle is no longer a key column's colour pattern but
    // the keypad's background with characters; the key "8" of the first row is at its left half.
    save_png(wm, "pat_note_x11_keypad");
    user.join();
}

}  // namespace
