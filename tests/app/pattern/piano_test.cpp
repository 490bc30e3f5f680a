// tests/app/pattern/piano_test.cpp: the on-screen piano: key geometry (widths, the note under a
// point, a piano too low for keys), fingers sliding legato and holding chords, the octave
// buttons and menu, registration of two pianos, the keypad typing into the cursor's field,
// and a picture of the keys with one lit (piano.png in the test's folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pattern/pat_note.h"
#include "app/pattern/piano.h"
#include "engine/brenix_transport.h"
#include "pat_test_support.h"
#include "widgets/button.h"
#include "widgets/panel_support.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"

namespace {

// SDL's offscreen video driver gives the pictures a screen of the profile's size.
class piano_env : public app_env {
public:
    piano_env() : app_env("3:/piano_test_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        app_env::SetUp();
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new piano_env);
const char* const PROFILE = "softrender 1\nwidth 1024\nheight 600\n";

TEST(piano_geometry, keys_and_notes) {
    EXPECT_EQ(piano_key_xsize(100, false), 56);
    EXPECT_EQ(piano_key_xsize(100, true), 62);
    struct row {
        const char* name;
        int x, y, h, octave, note;
    } rows[] = {
        {"first key is C of the octave", 1, 90, 100, 3, 36},
        {"upper half over the C/D boundary: C sharp", 30, 10, 100, 3, 37},
        {"lower half of C's right column: C", 30, 60, 100, 3, 36},
        {"upper half of C's left column: C", 5, 10, 100, 3, 36},
        {"E/F boundary has no black key", 28 * 5 + 5, 10, 100, 3, 40},
        {"second octave", 28 * 14 + 1, 90, 100, 3, 48},
        {"past B of octave 9: no key", 28 * 14 + 1, 90, 100, 9, -1},
        {"last key of octave 9 is B9, 119", 28 * 14 - 1, 90, 100, 9, 119},
        // K = 3 x 18 / 32 = 1, rounded down to even: 0, so the column width is 0.
        {"too low for keys", 0, 1, 3, 3, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(piano_note_at(r.x, r.y, 2000, r.h, r.octave, false), r.note);
    }
}

struct piano_fixture {
    pat_run    run{PROFILE};
    wm_window* piano = nullptr;
    int        h = 100;

    explicit piano_fixture(int height = 100, int width = 900) : h(height) {
        if (run.app_result != 0) return;
        piano = new_window("Piano", 0, 0, width, height, run.get()->color1, run.main_win(), piano_handler, run.get());
        show_window(piano);
        raise_window(piano);
        recalc_regions(run.get());
        brenix_engine_suspend(run.engine());
        piano_get_state(run.d())->octave = 3;
    }
    ~piano_fixture() {
        if (piano) remove_window(piano, run.get());
    }
    // A pointer event at (x, y) in the piano: type, finger slot (0 = the mouse).
    void at(int type, int x, int y, int slot = 0) {
        wm_event e = {};
        e.type = (uint16_t)type;
        e.window = piano;
        e.x = (int16_t)(piano->screen_x + x);
        e.y = (int16_t)(piano->screen_y + y);
        e.key = MOUSE_BUTTON_LEFT;
        e.scancode = (uint16_t)slot;
        piano_handler(&e, run.get());
    }
};

TEST(piano, fingers_slide_and_hold) {
    piano_fixture f;
    ASSERT_NE(f.piano, nullptr);
    brenix_engine* e = f.run.engine();
    // One finger from C over D to E: legato, each step a key-up and a key-down.
    const int low = 90, key = 56;
    f.at(WM_EVT_MOUSE_DOWN, 5, low);
    f.at(WM_EVT_MOUSE_MOVE, 10, low);  // still C: nothing new
    f.at(WM_EVT_MOUSE_MOVE, key + 5, low);
    f.at(WM_EVT_MOUSE_MOVE, 2 * key + 5, low);
    f.at(WM_EVT_MOUSE_UP, 2 * key + 5, low);
    std::vector<key_sent> want = {{36, true}, {36, false}, {38, true}, {38, false}, {40, true}, {40, false}};
    EXPECT_EQ(drain_keys(e), want);
    // Two fingers hold two notes; each is released on its own.
    f.at(WM_EVT_MOUSE_DOWN, 5, low);
    f.at(WM_EVT_TOUCH_BEGIN, 4 * key + 5, low, 1);
    f.at(WM_EVT_TOUCH_END, 4 * key + 5, low, 1);
    f.at(WM_EVT_MOUSE_UP, 5, low);
    want = {{36, true}, {43, true}, {43, false}, {36, false}};
    EXPECT_EQ(drain_keys(e), want);
}

TEST(piano, too_low_plays_nothing) {
    piano_fixture f(3);
    ASSERT_NE(f.piano, nullptr);
    for (int x : {0, 1, 5, 100}) {
        f.at(WM_EVT_MOUSE_DOWN, x, 1);
        f.at(WM_EVT_MOUSE_UP, x, 1);
    }
    EXPECT_TRUE(drain_keys(f.run.engine()).empty());
    draw_window(f.piano, f.run.get());  // draws without dividing by the column width
}

TEST(piano, octave_buttons_menu_and_registration) {
    piano_fixture f;
    ASSERT_NE(f.piano, nullptr);
    piano_state* s = piano_get_state(f.run.d());
    wm_window* plus = nullptr;
    wm_window* minus = nullptr;
    wm_window* menu = nullptr;
    for (int i = 0; i < f.piano->children_count; i++) {
        wm_window* c = f.piano->children[i];
        if (!strcmp(c->name, "+")) plus = c;
        else if (!strcmp(c->name, "-")) minus = c;
        else menu = c;
    }
    ASSERT_TRUE(plus && minus && menu);
    for (int i = 0; i < 12; i++) plus->action_handler(plus->action_user_data, plus, f.run.get());
    EXPECT_EQ(s->octave, 9);
    for (int i = 0; i < 12; i++) minus->action_handler(minus->action_user_data, minus, f.run.get());
    EXPECT_EQ(s->octave, 0);
    s->octave = 4;
    draw_window(f.piano, f.run.get());
    button_data* bd = (button_data*)menu->data;
    ASSERT_NE(bd->menu, nullptr);
    EXPECT_STREQ(bd->menu, "0\n1\n2\n3\n4@\n5\n6\n7\n8\n9");
    // A wide piano shows "+" and "-"; a narrow one the octave menu.
    EXPECT_TRUE(plus->visible);
    EXPECT_FALSE(menu->visible);

    // Registration: the first two pianos (the pattern editor's and this one) are lit by
    // highlights; a third is drawn but not registered; closing one frees its slot.
    ASSERT_NE(f.run.ed()->piano, nullptr);
    auto slot_of = [s](wm_window* w) { return (s->pianos[0] == w) + (s->pianos[1] == w); };
    EXPECT_EQ(slot_of(f.run.ed()->piano), 1);
    EXPECT_EQ(slot_of(f.piano), 1);
    wm_window* third = new_window("Piano", 0, 0, 300, 50, 0, f.run.main_win(), piano_handler, f.run.get());
    EXPECT_EQ(slot_of(third), 0);
    remove_window(third, f.run.get());
    remove_window(f.piano, f.run.get());
    EXPECT_EQ(slot_of(f.piano), 0);
    EXPECT_EQ(slot_of(f.run.ed()->piano), 1);
    f.piano = nullptr;
}

// In edit mode with the cursor on a velocity digit the piano is a keypad of sixteen keys;
// releasing on "B" types "b" into the field.
TEST(piano, keypad_types_into_the_field) {
    piano_fixture f(100, 800);
    ASSERT_NE(f.piano, nullptr);
    f.run.d()->edit_mode = 1;
    f.run.d()->edit_step = 0;
    f.run.clear();
    f.run.cursor(0, 3, 5);  // second velocity digit
    // Two rows of eight keys 100 wide: "B" is key 11, the fourth of the second row.
    f.at(WM_EVT_MOUSE_DOWN, 3 * 100 + 50, 75);
    f.at(WM_EVT_MOUSE_UP, 3 * 100 + 50, 75);
    EXPECT_EQ(f.run.cell(0, 5).vel, 0x0B + 1);
    EXPECT_TRUE(drain_keys(f.run.engine()).empty());
}

TEST(piano, picture_with_a_lit_key) {
    piano_fixture f(80, 1000);
    ASSERT_NE(f.piano, nullptr);
    piano_key_highlight(40, 1, f.run.main_win());
    piano_key_highlight(125, 1, f.run.main_win());  // in the map, never drawn
    draw_window(f.piano, f.run.get());
    window_manager* wm = f.run.get();
    ASSERT_NE(wm->screen_buffer, nullptr);
    ASSERT_TRUE(save_screen_png(wm, "piano.png"));
    // E3 (40) is lit: the lower half of its columns differs from D3's.
    int k = piano_key_xsize(80, false), c = k / 2;
    uint32_t d = wm->screen_buffer[(size_t)(f.piano->screen_y + 70) * wm->screen_xsize + f.piano->screen_x + 2 * c + 1];
    uint32_t lit = wm->screen_buffer[(size_t)(f.piano->screen_y + 70) * wm->screen_xsize + f.piano->screen_x + 4 * c + 1];
    EXPECT_NE(d, lit);
    piano_clean(f.run.main_win());
    for (uint32_t w : piano_get_state(f.run.d())->highlight) EXPECT_EQ(w, 0u);
}

}  // namespace
