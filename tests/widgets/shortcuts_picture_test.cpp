// tests/widgets/shortcuts_picture_test.cpp: the shortcuts editor drawn at the size a user sees
// it (SDL's offscreen video driver, a 1280 x 800 window) with an action of several bindings
// selected and a capture running, saved as shortcuts.png in the test's folder and checked
// where a picture can be checked.
#include <iterator>

#include "widgets/button.h"
#include "widgets/list.h"
#include "widgets/panel_support.h"
#include "widgets/shortcuts.h"
#include "widgets/widget.h"
#include "wm/wm_decor.h"
#include "wm/wm_keymap.h"

namespace {

class picture_env : public test_log_env {
public:
    picture_env() : test_log_env("1:/shortcuts_picture_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new picture_env);

const char* const titles[] = {"Play",      "Stop",        "Record",        "Play pattern", "Jump to start",
                              "Undo",      "Redo",        "Copy",          "Paste",        "Select all",
                              "Octave up", "Octave down", "Tempo up",      "Tempo down",   "Mute module",
                              "Solo",      "Save",        "Save as",       "Open",         "New project",
                              "Metronome", "Loop",        "Full screen",   "Preferences"};
constexpr int ACTIONS = (int)std::size(titles);

}  // namespace

TEST(shortcuts_picture, editor_with_bindings_and_a_capture) {
    panel_run r("softrender 1\nwidth 1280\nheight 800\n", 0, 0);
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW);
    r.panel->color = wm->color1;
    keymap_silent(nullptr, 1, wm);
    keymap_add_section(nullptr, "Main", "main", 0, wm);
    for (int a = ACTIONS - 1; a >= 0; a--) keymap_add_action(nullptr, 0, titles[a], nullptr, a, wm);
    keymap_bind_key(nullptr, 0, KEY_SPACE, 0, 0, 0, KEYMAP_BIND_DEFAULT, wm);
    keymap_bind_key(nullptr, 0, KEY_ENTER, WM_EVT_FLAG_CTRL, 3, 0, KEYMAP_BIND_DEFAULT, wm);
    keymap_bind_key(nullptr, 0, KEY_F1 + 4, WM_EVT_FLAG_SHIFT, 3, 1, KEYMAP_BIND_DEFAULT, wm);
    keymap_bind_key_with_params(nullptr, 0, KEY_MIDI_NOTE, 0, 9u << 16 | 36, 0, 3, 2, 0, wm);
    keymap_silent(nullptr, 0, wm);

    wm_window* frame = new_window_with_decorator("Shortcuts", wm->large_window_xsize, wm->large_window_ysize,
                                                 wm->dialog_color, r.panel, shortcuts_handler,
                                                 DECOR_FLAG_CLOSE_BUTTON, wm);
    ASSERT_NE(frame, nullptr);
    wm_window*      win = frame->children[0];
    shortcuts_data* d = (shortcuts_data*)win->data;
    r.layout();
    decorator_layout(frame);
    recalc_regions(wm);
    r.draw();
    int ih = wm->list_item_ysize;
    r.click(d->list, 4, 3 * ih + ih / 2);  // "Play pattern"
    ASSERT_EQ(d->action, 3);
    r.click(d->bind_buttons[3], 4, 4);
    ASSERT_TRUE(d->capturing);
    r.draw();
    ASSERT_TRUE(save_screen_png(wm, "shortcuts.png"));

    // The list on the left half, the bindings on the right half, the Close button at the bottom.
    EXPECT_LE(d->list->x + d->list->xsize, win->xsize / 2);
    EXPECT_GE(d->bind_buttons[0]->x, win->xsize / 2);
    EXPECT_EQ(d->clear_buttons[0]->x + d->clear_buttons[0]->xsize, win->xsize - wm->ui_space);
    EXPECT_EQ(d->close_button->y + d->close_button->ysize, win->ysize - wm->ui_space);
    EXPECT_GT(list_get_items(d->list)->count, 0u);
    EXPECT_EQ(list_get_items(d->list)->count, (uint32_t)ACTIONS);
    // The selected row, the capture colour, captions drawn in the text colour.
    EXPECT_GT(r.count(d->list, widget_mix(wm->color2, wm->color1, 224), 0, 3 * ih, d->list->xsize / 2, ih), 0);
    wm_window* capture = d->bind_buttons[3];
    EXPECT_EQ(r.pixel(capture, 1, 1), widget_mix(wm->button_color, wm->selection_color, 176));
    for (int s = 0; s < SHORTCUTS_SLOTS; s++)
        EXPECT_GT(r.count(d->bind_buttons[s], wm->color3, 0, 0, d->bind_buttons[s]->xsize, d->bind_buttons[s]->ysize), 0)
            << s;
    EXPECT_GT(r.count(d->clear_buttons[0], wm->color2, 0, 0, d->clear_buttons[0]->xsize, d->clear_buttons[0]->ysize), 0);
}
