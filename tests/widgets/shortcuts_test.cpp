// tests/widgets/shortcuts_test.cpp: the shortcuts editor on the windowless device, driven by
// pointer and key events through the queue: captures (modifiers, two keys, held keys that
// repeat, releases of keys held before the capture, MIDI messages), the captions of every
// kind of key, clear and reset with the hand-over of a taken key, cancelled captures, the
// profile written by keymap_save and read back, and every way the editor closes.
#include <string>
#include <vector>

#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/list.h"
#include "widgets/shortcuts.h"
#include "widgets/widget_support.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_keymap.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/shortcuts_log.txt"));

constexpr int CTRL = WM_EVT_FLAG_CTRL, SHIFT = WM_EVT_FLAG_SHIFT, ALT = WM_EVT_FLAG_ALT;
enum { PLAY, STOP, REC };

// The editor in a frame on a 480 x 320 screen, over the application's section "main":
// Play (Space, F5), Stop (no defaults), Record (Ctrl+R).
struct editor_run : widget_run {
    wm_window*      frame = nullptr;
    wm_window*      win = nullptr;
    shortcuts_data* d = nullptr;

    editor_run() : widget_run(480, 320) {
        window_manager* wm = get();
        keymap_silent(nullptr, 1, wm);
        keymap_add_section(nullptr, "Main", "main", 0, wm);
        keymap_add_action(nullptr, 0, "Play", "play", PLAY, wm);
        keymap_add_action(nullptr, 0, "Stop", "stop", STOP, wm);
        keymap_add_action(nullptr, 0, "Record", "rec", REC, wm);
        keymap_bind_key(nullptr, 0, KEY_SPACE, 0, PLAY, 0, KEYMAP_BIND_DEFAULT, wm);
        keymap_bind_key(nullptr, 0, KEY_F1 + 4, 0, PLAY, 1, KEYMAP_BIND_DEFAULT, wm);
        keymap_bind_key(nullptr, 0, 'r', CTRL, REC, 0, KEYMAP_BIND_DEFAULT, wm);
        keymap_silent(nullptr, 0, wm);
        open();
    }
    void open() {
        frame = new_window_with_decorator("Shortcuts", 400, 260, wm->dialog_color, root, shortcuts_handler, 0, get());
        ASSERT_NE(frame, nullptr);
        win = frame->children[0];
        d = (shortcuts_data*)win->data;
        show_window(frame);
        draw();
    }
    void click(const wm_window* w, int dx = -1, int dy = -1) {
        int x = w->screen_x + (dx < 0 ? w->xsize / 2 : dx), y = w->screen_y + (dy < 0 ? w->ysize / 2 : dy);
        pointer(WM_EVT_MOUSE_DOWN, x, y);
        pointer(WM_EVT_MOUSE_UP, x, y);
    }
    // Clicks the list row of the action: the list selects it and the editor shows it.
    void select(int action) {
        int ih = wm->list_item_ysize;
        click(d->list, 4, action * ih + ih / 2);
        ASSERT_EQ(d->action, action);
    }
    void key(int type, int key, int flags = 0, int x = 0, int y = 0) {
        send_event(nullptr, type, flags, x, y, key, 0, 1024, get());
        dispatch_all(get());
    }
    void press(int k, int flags = 0) {
        key(WM_EVT_KEY_DOWN, k, flags);
        key(WM_EVT_KEY_UP, k, flags);
    }
    // Captures one keyboard key (with its flags) into the slot of the selected action.
    void capture(int slot, int k, int flags = 0) {
        click(d->bind_buttons[slot]);
        ASSERT_TRUE(d->capturing);
        press(k, flags);
        ASSERT_FALSE(d->capturing);
    }
    std::string caption(int slot) {
        const char* c = ((button_data*)d->bind_buttons[slot]->data)->caption;
        return c ? c : "<none>";
    }
    const wm_keymap_binding* binding(int action, int slot) {
        return keymap_get_binding(nullptr, 0, action, slot, get());
    }
    int action_of(int k, int mods = 0, uint32_t par1 = 0) {
        return keymap_get_action(nullptr, 0, k, mods, par1, 0, get());
    }
};

// The binding of a slot as (key, modifiers, parameter 1), "empty" for none.
std::string binding_text(const wm_keymap_binding* b) {
    if (!b) return "empty";
    return std::to_string((uint16_t)b->key) + "/" + std::to_string(b->modifiers) + "/" + std::to_string(b->par1);
}

std::string binding_text(int key, int mods, uint32_t par1) {
    wm_keymap_binding b = {(int16_t)key, (uint16_t)mods, par1, 0};
    return binding_text(&b);
}

// One key event of a capture.
struct key_step {
    uint16_t type;
    int      key;
    int      flags;
    int      x = 0;  // MIDI: number
    int      y = 0;  // MIDI: channel
};
constexpr uint16_t DOWN = WM_EVT_KEY_DOWN, UP = WM_EVT_KEY_UP;

}  // namespace

// [SECTION] Capture

TEST(shortcuts, captures_held_keys_as_one_binding) {
    struct row {
        const char*           name;
        std::vector<key_step> steps;
        size_t                ends_at;  // the step after which the capture has ended
        int                   key, mods;
        uint32_t              par1;
        const char*           caption;
    };
    const row rows[] = {
        {"Ctrl and Shift held: only the S counts, with both modifiers",
         {{DOWN, KEY_CTRL, CTRL}, {DOWN, KEY_SHIFT, CTRL | SHIFT}, {DOWN, 's', CTRL | SHIFT},
          {UP, 's', CTRL | SHIFT}, {UP, KEY_SHIFT, CTRL}, {UP, KEY_CTRL, 0}},
         3, 's', CTRL | SHIFT, 0, "Ctrl+Shift+S"},
        {"two keys: the last pressed, the modifiers of both, at the last release",
         {{DOWN, 'a', CTRL}, {DOWN, 'b', 0}, {UP, 'a', 0}, {UP, 'b', ALT}}, 3, 'b', CTRL | ALT, 0, "Ctrl+Alt+B"},
        // SDL repeats a held key's key-down: counting each one, the capture would never end.
        {"a held key repeating", {{DOWN, 'q', 0}, {DOWN, 'q', 0}, {DOWN, 'q', 0}, {UP, 'q', 0}}, 3, 'q', 0, 0, "Q"},
        // The key was down when the capture began; its release must not count below zero.
        {"a release without its press", {{UP, 'z', 0}, {DOWN, KEY_F1 + 6, 0}, {UP, KEY_F1 + 6, 0}}, 2,
         KEY_F1 + 6, 0, 0, "F7"},
        {"Escape is a key like any other", {{DOWN, KEY_ESCAPE, 0}, {UP, KEY_ESCAPE, 0}}, 1, KEY_ESCAPE, 0, 0, "Escape"},
        {"a MIDI note", {{DOWN, KEY_MIDI_NOTE, 0, 60, 0}, {UP, KEY_MIDI_NOTE, 0, 60, 0}}, 1, KEY_MIDI_NOTE, 0, 60,
         "MIDI: 1:Note60"},
        // Two notes are two held keys, though they share the key code.
        {"two MIDI notes held together",
         {{DOWN, KEY_MIDI_NOTE, 0, 60, 2}, {DOWN, KEY_MIDI_NOTE, 0, 62, 2}, {UP, KEY_MIDI_NOTE, 0, 60, 2},
          {UP, KEY_MIDI_NOTE, 0, 62, 2}},
         3, KEY_MIDI_NOTE, 0, 2u << 16 | 62, "MIDI: 3:Note62"},
        {"a MIDI controller on channel 16", {{DOWN, KEY_MIDI_CTL, 0, 74, 15}, {UP, KEY_MIDI_CTL, 0, 74, 15}}, 1,
         KEY_MIDI_CTL, 0, 15u << 16 | 74, "MIDI: 16:CC74"},
    };
    editor_run r;
    window_manager* wm = r.get();
    r.select(STOP);
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        r.click(r.d->bind_buttons[0]);
        ASSERT_TRUE(r.d->capturing);
        EXPECT_EQ(wm->focus_window, r.win) << "keys go to the editor";
        EXPECT_EQ(r.caption(0), wm_get_string(107));
        EXPECT_EQ(r.d->bind_buttons[0]->color, widget_mix(wm->button_color, wm->selection_color, 176));
        for (size_t i = 0; i < w.steps.size(); i++) {
            const key_step& s = w.steps[i];
            r.key(s.type, s.key, s.flags, s.x, s.y);
            EXPECT_EQ(r.d->capturing, i < w.ends_at) << "after step " << i;
        }
        EXPECT_EQ(binding_text(r.binding(STOP, 0)), binding_text(w.key, w.mods, w.par1));
        EXPECT_EQ(r.action_of(w.key, w.mods, w.par1), STOP);
        EXPECT_EQ(r.caption(0), w.caption);
        EXPECT_EQ(r.d->bind_buttons[0]->color, wm->button_color);
    }
    EXPECT_EQ(r.action_of('s', CTRL | SHIFT), -1) << "each capture released the slot's previous key";
    EXPECT_EQ(wm->shortcuts_win, r.win);
}

// A binding button pressed during a capture, or a list click, ends it without a binding.
TEST(shortcuts, capture_cancelled_by_a_button_or_the_list) {
    editor_run r;
    r.select(PLAY);
    r.click(r.d->bind_buttons[1]);
    ASSERT_TRUE(r.d->capturing);
    r.click(r.d->bind_buttons[2]);
    EXPECT_FALSE(r.d->capturing);
    EXPECT_EQ(r.caption(1), "F5");
    EXPECT_EQ(r.caption(2), "...");
    r.press('k');
    EXPECT_EQ(r.action_of('k'), -1);
    EXPECT_EQ(binding_text(r.binding(PLAY, 1)), binding_text(KEY_F1 + 4, 0, 0));

    r.click(r.d->bind_buttons[0]);
    ASSERT_TRUE(r.d->capturing);
    r.select(REC);
    EXPECT_FALSE(r.d->capturing);
    EXPECT_EQ(r.caption(0), "Ctrl+R");
    EXPECT_EQ(r.d->bind_buttons[0]->color, r->button_color);
    r.press('k');
    EXPECT_EQ(r.action_of('k'), -1);
}

// [SECTION] Captions

TEST(shortcuts, captions_of_every_kind_of_key) {
    struct row {
        int         key, mods;
        uint32_t    par1;
        const char* caption;
    };
    const row rows[] = {
        {KEY_BACKSPACE, 0, 0, "Backspace"}, {KEY_TAB, 0, 0, "Tab"},        {KEY_ENTER, 0, 0, "Enter"},
        {KEY_ESCAPE, 0, 0, "Escape"},       {KEY_SPACE, 0, 0, "Space"},    {'!', 0, 0, "!"},
        {'a', 0, 0, "A"},                   {'z', 0, 0, "Z"},              {'0', 0, 0, "0"},
        {'~', 0, 0, "~"},                   {KEY_F1, 0, 0, "F1"},          {KEY_F12, 0, 0, "F12"},
        {KEY_UP, 0, 0, "Up"},               {KEY_RIGHT, 0, 0, "Right"},    {KEY_INSERT, 0, 0, "Insert"},
        {KEY_END, 0, 0, "End"},             {KEY_PAGEUP, 0, 0, "PageUp"},  {KEY_CAPS, 0, 0, "CapsLock"},
        {KEY_SHIFT, 0, 0, "Shift"},         {KEY_CTRL, 0, 0, "Ctrl"},      {KEY_ALT, 0, 0, "Alt"},
        {KEY_MENU, 0, 0, "Menu"},           {KEY_CMD, 0, 0, "Cmd"},        {KEY_FN, 0, 0, "Fn"},
        {162, 0, 0, "162"},
        {40000, 0, 0, "40000"},  // a device key above the character codes: shown unsigned
        {KEY_MIDI_NOTE, 0, 60, "MIDI: 1:Note60"},
        {KEY_MIDI_CTL, 0, 15u << 16 | 74, "MIDI: 16:CC74"},
        {KEY_MIDI_NRPN, 0, 1u << 16 | 1000, "MIDI: 2:NRPN1000"},
        {KEY_MIDI_RPN, 0, 2, "MIDI: 1:RPN2"},
        {KEY_MIDI_PROG, 0, 9u << 16 | 127, "MIDI: 10:Prog127"},
        {'k', 0x1F, 0, "Ctrl+Alt+Shift+Mode+Cmd+K"},
        {KEY_MIDI_NOTE, CTRL, 2u << 16 | 36, "Ctrl+MIDI: 3:Note36"},
    };
    editor_run r;
    for (const row& w : rows) {
        SCOPED_TRACE(w.caption);
        ASSERT_EQ(keymap_bind_key_with_params(nullptr, 0, w.key, w.mods, w.par1, 0, REC, 1, KEYMAP_BIND_RELEASE,
                                              r.get()),
                  0);
        r.select(REC);
        EXPECT_EQ(r.caption(1), w.caption);
        EXPECT_EQ(r.caption(2), "...");
    }
    for (int key : {0, 1, 7, 10, 31, 127, 162, 255, -1, 40000}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(shortcuts_get_key_name(key), nullptr);
    }
}

// [SECTION] Clear, reset and the profile

// Clear hands a taken key back to the action that had it; reset brings the defaults back
// and leaves an action without defaults empty.
TEST(shortcuts, clear_and_reset) {
    editor_run r;
    r.select(STOP);
    r.capture(2, KEY_SPACE);
    EXPECT_EQ(r.action_of(KEY_SPACE), STOP);
    r.click(r.d->clear_buttons[2]);
    EXPECT_EQ(r.binding(STOP, 2), nullptr);
    EXPECT_EQ(r.caption(2), "...");
    EXPECT_EQ(r.action_of(KEY_SPACE), PLAY) << "handed back";

    r.select(PLAY);
    r.capture(3, 'p', CTRL);
    r.click(r.d->bind_buttons[0]);
    ASSERT_TRUE(r.d->capturing);
    r.click(r.d->clear_buttons[1]);
    EXPECT_FALSE(r.d->capturing) << "clear cancels a capture";
    EXPECT_EQ(r.binding(PLAY, 1), nullptr);
    EXPECT_EQ(r.action_of(KEY_F1 + 4), -1);
    EXPECT_EQ(r.caption(0), "Space");
    EXPECT_EQ(r.caption(1), "...");
    EXPECT_EQ(r.caption(3), "Ctrl+P");

    r.click(r.d->reset_button);
    const char* want[] = {"Space", "F5", "...", "..."};
    for (int s = 0; s < SHORTCUTS_SLOTS; s++) EXPECT_EQ(r.caption(s), want[s]) << s;
    EXPECT_EQ(r.action_of(KEY_F1 + 4), PLAY);
    EXPECT_EQ(r.action_of('p', CTRL), -1);

    r.select(STOP);
    r.capture(1, 'x');
    r.click(r.d->reset_button);
    for (int s = 0; s < SHORTCUTS_SLOTS; s++) EXPECT_EQ(r.binding(STOP, s), nullptr) << s;
    EXPECT_EQ(r.action_of('x'), -1);
}

// Every change is in the profile file at once; a reset to the defaults removes the key.
TEST(shortcuts, profile_read_back_after_each_change) {
    editor_run r;
    auto saved = [](const char* key) {
        kprofile_data p{};
        kprofile_load("1:/brenix_config.txt", &p);
        const char* v = kprofile_get_str_value(key, nullptr, &p);
        std::string s = v ? v : "<none>";
        kprofile_close(&p);
        return s;
    };
    r.select(STOP);
    r.capture(0, 's', CTRL | SHIFT);
    EXPECT_EQ(saved("main_stop"), "0 73 3 ");
    r.click(r.d->bind_buttons[1]);
    r.key(WM_EVT_KEY_DOWN, KEY_MIDI_NOTE, 0, 60, 2);
    r.key(WM_EVT_KEY_UP, KEY_MIDI_NOTE, 0, 60, 2);
    EXPECT_EQ(saved("main_stop"), "0 73 3 65 97 0 2003c 0 ");
    EXPECT_EQ(saved("main_play"), "<none>");
    EXPECT_EQ(keymap_midi_note_used(nullptr, 60, r.get()), 1);

    r.select(PLAY);
    r.click(r.d->clear_buttons[0]);
    EXPECT_EQ(saved("main_play"), "0 0 0 ");
    r.click(r.d->reset_button);
    EXPECT_EQ(saved("main_play"), "<none>");
    r.select(STOP);
    r.click(r.d->reset_button);
    EXPECT_EQ(saved("main_stop"), "<none>");
    EXPECT_EQ(keymap_midi_note_used(nullptr, 60, r.get()), 0);
}

// [SECTION] Closing

TEST(shortcuts, closes_with_its_frame) {
    enum { CLOSE_BUTTON, ESCAPE, LIST_ESCAPE, CLOSE_REQUEST, DURING_CAPTURE };
    const char* names[] = {"Close button", "Escape", "Escape in the list", "close request",
                           "Close button during a capture"};
    for (int way = CLOSE_BUTTON; way <= DURING_CAPTURE; way++) {
        SCOPED_TRACE(names[way]);
        editor_run r;
        window_manager* wm = r.get();
        uint16_t id = r.win->id;
        set_focus_window(r.win, wm);
        switch (way) {
        case CLOSE_BUTTON: r.click(r.d->close_button); break;
        case ESCAPE:       r.key(WM_EVT_KEY_DOWN, KEY_ESCAPE); break;
        case LIST_ESCAPE:
            r.select(REC);
            ASSERT_EQ(wm->focus_window, r.d->list);
            r.key(WM_EVT_KEY_DOWN, KEY_ESCAPE);
            break;
        case CLOSE_REQUEST:
            send_simple_event(r.win, WM_EVT_CLOSE_REQUEST, wm);
            dispatch_all(wm);
            break;
        case DURING_CAPTURE:
            r.click(r.d->bind_buttons[0]);
            r.key(WM_EVT_KEY_DOWN, 'a');
            r.click(r.d->close_button);
            break;
        }
        EXPECT_FALSE(is_same_window(r.win, id));
        EXPECT_EQ(wm->shortcuts_win, nullptr);
        EXPECT_EQ(find_window_by_handler(r.root, decorator_handler), nullptr);
        r.key(WM_EVT_KEY_UP, 'a');  // a key still held reaches no editor
        EXPECT_EQ(r.action_of('a'), -1);
    }
}

// Removing the frame from outside (as the application's window stack does) clears the field,
// whether the opener kept the editor in it or the editor's frame.
TEST(shortcuts, removed_from_outside_clears_its_field) {
    for (bool kept_frame : {false, true}) {
        SCOPED_TRACE(kept_frame ? "frame kept" : "editor kept");
        editor_run r;
        ASSERT_EQ(r->shortcuts_win, r.win);
        if (kept_frame) r->shortcuts_win = r.frame;
        remove_window(r.frame, r.get());
        EXPECT_EQ(r->shortcuts_win, nullptr);
    }
    editor_run r;
    r->shortcuts_win = r.frame;
    r.click(r.d->close_button);
    EXPECT_EQ(r->shortcuts_win, nullptr) << "closed with its own button";
}
