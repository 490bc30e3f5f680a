// tests/widgets/virt_kbd_test.cpp: the on-screen keyboard on the SDL device (SDL's offscreen
// video driver). A click on a text field opens it (show_virt_kbd); a script run by a timer
// inside its loop taps keys through SDL's own queue: both layouts, Shift, Backspace, Space,
// the "..." menu, OK, "x", Enter and Escape in the copy, a release on the background, the
// big preview of the key under the finger; the keyboard's place on wide and narrow screens.
// Then the source field removed while the keyboard is open, right after OK and by its own
// action, its records taken by new text fields at once (run it under ASan): nothing is
// written into them and none of them gets the focus.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "widgets/label.h"
#include "widgets/popup.h"
#include "widgets/text.h"
#include "widgets/virt_kbd.h"
#include "wm/sdl_support.h"
#include "wm/wm_draw.h"
#include "wm/wm_tree_support.h"

namespace {

class sdl_env : public test_log_env {
public:
    sdl_env() : test_log_env("1:/virt_kbd_test_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new sdl_env);

// Key codes of the script: the keyboard's own, Backspace, the rest characters.
constexpr char K_CANCEL = 2, K_OK = 3, K_SHIFT = 4, K_MENU = 5, K_BACK = 8;

// Where a key sits: row and index, found in the layouts as a user reads them.
struct key_place {
    int row, index;
};

key_place place_of(char c) {
    static const char* const normal[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'\\", "zxcvbnm,./"};
    static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"|", "ZXCVBNM<>?"};
    for (int r = 0; r < 4; r++)
        for (const char* row : {normal[r], shifted[r]})
            if (const char* p = strchr(row, c); p && c) return {r, (int)(p - row)};
    switch (c) {
    case K_BACK:   return {3, 10};
    case K_MENU:   return {4, 0};
    case K_SHIFT:  return {4, 1};
    case '`':
    case '~':      return {4, 2};
    case ' ':      return {4, 3};
    case K_CANCEL: return {4, 4};
    default:       return {4, 5};  // K_OK
    }
}

// Screen point in the middle of a key: rows of H / 5 from (H mod 5) / 2, keys of twelfths.
std::pair<int, int> key_point(wm_window* grid, char c) {
    static const int row4_units[] = {1, 1, 1, 5, 2, 2};
    key_place k = place_of(c);
    int       units = k.row == 4 ? 0 : k.index, width = k.row == 3 && k.index == 10 ? 2 : 1;
    for (int i = 0; k.row == 4 && i < k.index; i++) units += row4_units[i];
    if (k.row == 4) width = row4_units[k.index];
    int64_t K = (int64_t)grid->xsize * 32768 / 12;
    int     x1 = (int)((units * K) >> 15), x2 = (int)(((units + width) * K) >> 15);
    int     H = grid->ysize, y = (H % 5) / 2 + k.row * (H / 5) + H / 10;
    return {grid->screen_x + (x1 + x2) / 2, grid->screen_y + y};
}

wm_window* grid_of(window_manager* wm) { return find_window_by_handler(wm->root, keyboard_handler); }
keyboard_data* kbd_data(window_manager* wm) {
    wm_window* g = grid_of(wm);
    return g ? (keyboard_data*)g->data : nullptr;
}

// A step of the script: true when done; it runs when both queues are empty.
using kbd_step = std::function<bool(window_manager*)>;

// The SDL window, 640 (or fewer) x 480, with a "panel" (a logging window) holding the source
// field "field", whose action handler counts its calls.
struct kbd_screen : sdl_screen {
    wm_window*            panel = nullptr;
    wm_window*            field = nullptr;
    int                   actions = 0;
    int                   last_action = -1;
    std::vector<kbd_step> steps;
    size_t                next = 0;
    int                   ticks = 0;

    explicit kbd_screen(int width = 640)
        : sdl_screen("softrender 1\nwidth " + std::to_string(width) + "\nheight 480\nmaxfps 1000\nshow_virt_kbd 1\n") {
        if (!root) return;
        panel = log_window("panel", 10, 10, 200, 60, root, get());
        field = new_window("field", 5, 5, 180, wm->text_ysize, wm->text_background, panel, text_handler, get());
        set_action_handler(field, count_action, this, get());
        show_window(root);
        recalc_regions(get());
        draw_window(root, get());
    }
    static int count_action(void* user_data, wm_window* win, window_manager*) {
        kbd_screen* s = (kbd_screen*)user_data;
        s->actions++;
        s->last_action = text_get_last_action(win);
        return 0;
    }
    static void step_timer(void* user_data, wm_timer*, window_manager* wm) {
        kbd_screen* s = (kbd_screen*)user_data;
        if (++s->ticks > 20000) {
            ADD_FAILURE() << "the script stalled at step " << s->next;
            wm_request_exit(wm);
            return;
        }
        if (s->next >= s->steps.size() || !wm_queue_empty(wm) || !sdl_queue_empty()) return;
        // Counted as run first: a step that opens the keyboard itself runs the next ones in its loop.
        size_t i = s->next++;
        if (!s->steps[i](wm) && s->next == i + 1) s->next = i;
    }
    // Runs the main loop's turns with the script until it has run and no keyboard is open.
    void run(std::vector<kbd_step> script) {
        steps = std::move(script);
        next = 0;
        ticks = 0;
        int      timer = add_timer(step_timer, this, 0, get());
        wm_event e;
        for (int i = 0; i < 200000 && !wm_exit_requested(get()); i++) {
            if (next == steps.size() && !wm->virt_kbd_win && wm_queue_empty(get()) && sdl_queue_empty()) break;
            event_loop_step(&e, get());
            if (wm_check_exit(get())) break;
        }
        remove_timer(timer, get());
        EXPECT_EQ(next, steps.size()) << "steps left unrun";
    }
    // The click that opens the keyboard on the field (the cursor goes to the text's end).
    kbd_step open_by_click() {
        return [this](window_manager*) {
            // Right of a short text, left of the clear button that shows once the field is active.
            int x = field->screen_x + field->xsize / 2, y = field->screen_y + field->ysize / 2;
            push_motion(x, y, false);
            push_button(true, x, y);
            push_button(false, x, y);
            return true;
        };
    }
    static kbd_step wait_open() {
        return [](window_manager* wm) { return wm->virt_kbd_win && wm->virt_kbd_win->visible; };
    }
    static kbd_step tap(char c) {
        return [c](window_manager* wm) {
            if (!grid_of(wm)) return false;  // no keyboard open: the script stalls and says so
            auto [x, y] = key_point(grid_of(wm), c);
            push_motion(x, y, false);
            push_button(true, x, y);
            push_button(false, x, y);
            return true;
        };
    }
    static void taps(std::vector<kbd_step>& script, const std::string& keys) {
        for (char c : keys) script.push_back(tap(c));
    }
};

// The keyboard's windows are gone and nothing points at them.
void expect_closed(window_manager* wm) {
    EXPECT_EQ(wm->virt_kbd_win, nullptr);
    EXPECT_EQ(grid_of(wm), nullptr);
    EXPECT_EQ(find_window_by_handler(wm->root, virt_kbd_bg_handler), nullptr);
}

}  // namespace

// Taps (through SDL) from a field holding "ab", and what the field holds and reports after.
TEST(virt_kbd, typing_and_the_ways_out) {
    struct row {
        const char*           name;
        std::string           keys;       // taps on the grid
        SDL_Keycode           then_key;   // a key typed into the copy afterwards, or 0
        const char*           want;
        int                   actions;
        uint32_t              flags = 0;  // of the source field, which the copy takes over
    } rows[] = {
        {"letters and OK", "hi" + std::string(1, K_OK), 0, "abhi", 1},
        {"capital and shifted sign", std::string{K_SHIFT, 'A', '!', K_SHIFT, 'c', K_BACK, K_OK}, 0, "abA!", 1},
        {"space and grave, shifted tilde", std::string{' ', '`', K_SHIFT, '~', K_OK}, 0, "ab `~", 1},
        {"backspace past the start", std::string{K_BACK, K_BACK, K_BACK, 'z', K_OK}, 0, "z", 1},
        {"x cancels", std::string{'z', 'z', K_CANCEL}, 0, "ab", 0},
        {"Enter in the copy is OK", "q", SDLK_RETURN, "abq", 1},
        {"Escape in the copy cancels", "q", SDLK_ESCAPE, "ab", 0},
        // The copy reports every change to the keyboard, which ends only on Enter or Escape.
        {"a field that reports changes", "xyz" + std::string(1, K_OK), 0, "abxyz", 1, TEXT_FLAG_CHANGE_ACTION},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        kbd_screen s;
        ASSERT_NE(s.root, nullptr);
        ASSERT_FALSE(s->flags & WM_FLAG_NOWINDOW);
        text_set_text(s.field, "ab", s.get());
        text_set_flags(s.field, w.flags);
        std::vector<kbd_step> script = {s.open_by_click(), kbd_screen::wait_open()};
        kbd_screen::taps(script, w.keys);
        if (w.then_key)
            script.push_back([&w](window_manager*) {
                push_key(w.then_key, w.then_key == SDLK_RETURN ? SDL_SCANCODE_RETURN : SDL_SCANCODE_ESCAPE);
                return true;
            });
        s.run(script);
        EXPECT_STREQ(text_get_text(s.field, s.get()), w.want);
        EXPECT_EQ(s.actions, w.actions);
        if (w.actions) {
            EXPECT_EQ(s.last_action, TEXT_ACTION_CHANGED);
        }
        expect_closed(s.get());
        EXPECT_EQ(s->focus_window, s.panel);  // the source field's parent
    }
}

// A release on the dimmed background cancels; the layouts as drawn are saved as pictures.
TEST(virt_kbd, background_release_cancels_and_the_layouts_are_drawn) {
    kbd_screen s;
    ASSERT_NE(s.root, nullptr);
    text_set_text(s.field, "ab", s.get());
    s.run({s.open_by_click(), kbd_screen::wait_open(), kbd_screen::tap('q'),
           [&](window_manager*) { return s.write_ppm("virt_kbd_normal.ppm"); }, kbd_screen::tap(K_SHIFT),
           [&](window_manager* wm) {
               EXPECT_EQ(kbd_data(wm)->shifted, 1);
               return s.write_ppm("virt_kbd_shifted.ppm");
           },
           [](window_manager*) {
               push_button(true, 2, 470);
               push_button(false, 2, 470);
               return true;
           }});
    EXPECT_STREQ(text_get_text(s.field, s.get()), "ab");
    EXPECT_EQ(s.actions, 0);
    expect_closed(s.get());
}

// "...": Copy all, then Paste, through the real clipboard; a menu closed without a choice
// types nothing.
TEST(virt_kbd, edit_menu_copies_and_pastes) {
    kbd_screen s;
    ASSERT_NE(s.root, nullptr);
    text_set_text(s.field, "ab", s.get());
    auto choose = [](int item) {  // item -1: Escape
        return [item](window_manager* wm) {
            wm_window* m = find_window_by_handler(wm->root, popup_menu_handler);
            if (!m || !m->visible) return false;
            if (item < 0) {
                push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
                return true;
            }
            int ih = wm->list_item_ysize, x = m->screen_x + 10, y = m->screen_y + 2 + ih + item * ih + ih / 2;
            push_motion(x, y, false);
            push_button(true, x, y);
            push_button(false, x, y);
            return true;
        };
    };
    auto closed = [](window_manager* wm) { return !find_window_by_handler(wm->root, popup_menu_handler); };
    s.run({s.open_by_click(), kbd_screen::wait_open(), kbd_screen::tap(K_MENU), choose(0), closed,
           kbd_screen::tap(K_MENU), choose(-1), closed, kbd_screen::tap(K_MENU), choose(1), closed,
           kbd_screen::tap(K_OK)});
    EXPECT_STREQ(text_get_text(s.field, s.get()), "abab");
    EXPECT_EQ(s.actions, 1);
}

// A finger resting on a key shows it big over a shade in the copy; moving on shows the next;
// the key under the finger when it lifts is the one typed.
TEST(virt_kbd, big_preview_follows_the_finger) {
    kbd_screen s;
    ASSERT_NE(s.root, nullptr);
    std::vector<uint32_t> shown_q, shown_w;
    auto copy_pixels = [&](window_manager* wm) {
        wm_window* t = find_window_by_handler(wm->virt_kbd_win, text_handler);
        std::vector<uint32_t> v;
        for (int y = t->screen_y; y < t->screen_y + t->ysize; y++)
            for (int x = t->screen_x; x < t->screen_x + t->xsize; x++) v.push_back(wm->framebuffer[y * wm->fb_xsize + x]);
        return v;
    };
    auto shaded = [&](const std::vector<uint32_t>& v) {
        uint32_t shade = wm_blend(s->color0, s->text_background, 160);
        int      n = 0;
        for (uint32_t p : v) n += p == shade;
        return n > (int)v.size() / 2;
    };
    s.run({s.open_by_click(), kbd_screen::wait_open(),
           [](window_manager* wm) {
               auto [x, y] = key_point(grid_of(wm), 'q');
               push_motion(x, y, false);
               push_button(true, x, y);
               return true;
           },
           [&](window_manager* wm) {
               EXPECT_EQ(kbd_data(wm)->key, 'q');
               shown_q = copy_pixels(wm);
               auto [x, y] = key_point(grid_of(wm), 'w');
               push_motion(x, y, true);
               return s.write_ppm("virt_kbd_preview.ppm");
           },
           [&](window_manager* wm) {
               EXPECT_EQ(kbd_data(wm)->key, 'w');
               shown_w = copy_pixels(wm);
               auto [x, y] = key_point(grid_of(wm), 'w');
               push_button(false, x, y);
               return true;
           },
           [&](window_manager* wm) {
               EXPECT_FALSE(shaded(copy_pixels(wm)));  // typing redrew the copy
               return true;
           },
           kbd_screen::tap(K_OK)});
    EXPECT_TRUE(shaded(shown_q));
    EXPECT_TRUE(shaded(shown_w));
    EXPECT_NE(shown_q, shown_w);
    EXPECT_STREQ(text_get_text(s.field, s.get()), "w");
}

// 12 x 6 keys of 1.5 scrollbar sizes, centred; a screen narrower than that gets the full width.
// A second open while one is open does nothing; a title is drawn above the keyboard.
TEST(virt_kbd, placement_and_one_at_a_time) {
    for (int width : {640, 300}) {
        SCOPED_TRACE(width);
        kbd_screen s(width);
        ASSERT_NE(s.root, nullptr);
        int d = s->control_size * 3 / 2, w = std::min(12 * d, s->screen_xsize), h = std::min(6 * d, s->screen_ysize);
        ASSERT_GT(12 * d, 300);
        wm_window* other = new_window("other", 5, 40, 100, s->text_ysize, s->text_background, s.panel, text_handler, s.get());
        std::string name = "Module name";
        s.run({[&](window_manager* wm) {
                   virt_kbd_open(s.field, name.c_str(), wm);
                   return true;
               },
               [&](window_manager* wm) {  // runs inside the first keyboard's loop
                   wm_window* k = wm->virt_kbd_win;
                   EXPECT_EQ(k->x, (wm->screen_xsize - w) / 2);
                   EXPECT_EQ(k->y, (wm->screen_ysize - h) / 2);
                   EXPECT_EQ(k->xsize, w);
                   EXPECT_EQ(k->ysize, h);
                   EXPECT_EQ(grid_of(wm)->ysize, h - h / 6);
                   virt_kbd_open(other, nullptr, wm);
                   EXPECT_EQ(wm->virt_kbd_win, k);
                   int grids = 0;
                   for (int i = 0; i < wm->root->children_count; i++)
                       grids += find_window_by_handler(wm->root->children[i], keyboard_handler) != nullptr;
                   EXPECT_EQ(grids, 1);
                   int title = 0;
                   for (int y = std::max(0, k->y - 40); y < k->y; y++)
                       for (int x = k->x; x < k->x + k->xsize; x++) title += wm->framebuffer[y * wm->fb_xsize + x] == wm->color2;
                   EXPECT_GT(title, 0);
                   return true;
               },
               kbd_screen::tap(K_CANCEL)});
        expect_closed(s.get());
    }
}

// [SECTION] The source field removed while the keyboard runs

namespace {

// Removes the panel (the field with it) and at once makes a new panel of text fields, which
// take the freed records with new ids, as an owner that rebuilds its page does.
struct rebuilder {
    kbd_screen*             s = nullptr;
    wm_window*              old_field = nullptr;
    wm_window*              old_panel = nullptr;
    std::vector<wm_window*> reborn;
    int                     reborn_actions = 0;

    void rebuild(window_manager* wm) {
        old_field = s->field;
        old_panel = s->panel;
        remove_window(s->panel, wm);
        s->panel = log_window("reborn panel", 10, 10, 200, 60, wm->root, wm);
        reborn.push_back(s->panel);
        for (int i = 0; i < 4; i++) {
            wm_window* f = new_window("reborn", 5, 5 + 20 * i, 180, 16, wm->text_background, s->panel, text_handler, wm);
            set_action_handler(f, count_reborn, this, wm);
            reborn.push_back(f);
        }
        show_window(s->panel);
        s->field = nullptr;
    }
    static int count_reborn(void* user_data, wm_window*, window_manager*) {
        ((rebuilder*)user_data)->reborn_actions++;
        return 0;
    }
    static int rebuild_action(void* user_data, wm_window*, window_manager* wm) {
        ((rebuilder*)user_data)->rebuild(wm);
        return 0;
    }
    // The new windows took the old field's or panel's record, got no text, no action and no focus.
    void expect_untouched(window_manager* wm) {
        bool reused = false;
        for (wm_window* w : reborn) {
            reused |= w == old_field || w == old_panel;
            if (w->handler == text_handler) {
                EXPECT_STREQ(text_get_text(w, wm), "");
            }
        }
        EXPECT_TRUE(reused) << "no record was reused: the case shows nothing";
        EXPECT_EQ(reborn_actions, 0);
        for (const std::string& line : event_log) EXPECT_EQ(line.find("FOCUS reborn"), std::string::npos) << line;
        EXPECT_EQ(wm->focus_window, nullptr);
    }
};

}  // namespace

// How the field goes while the keyboard runs with "abc" typed into the copy.
TEST(virt_kbd, survives_the_removal_of_its_field) {
    enum how { WHILE_OPEN, RIGHT_AFTER_OK, BY_ITS_ACTION };
    struct row {
        const char* name;
        how         when;
    } rows[] = {{"while open", WHILE_OPEN}, {"right after OK", RIGHT_AFTER_OK}, {"by its own action", BY_ITS_ACTION}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        kbd_screen s;
        ASSERT_NE(s.root, nullptr);
        rebuilder  b;
        b.s = &s;
        take_log();
        std::vector<kbd_step> script = {s.open_by_click(), kbd_screen::wait_open()};
        kbd_screen::taps(script, "abc");
        switch (w.when) {
        case WHILE_OPEN:
            script.push_back([&](window_manager* wm) {
                b.rebuild(wm);
                return true;
            });
            break;
        case RIGHT_AFTER_OK:  // OK lands, and before the keyboard's loop turns again the field goes
            script.push_back([&](window_manager* wm) {
                auto [x, y] = key_point(grid_of(wm), K_OK);
                send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
                send_event(nullptr, WM_EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
                dispatch_all(wm);
                EXPECT_EQ(kbd_data(wm)->result, VKBD_KEY_OK);
                b.rebuild(wm);
                return true;
            });
            break;
        case BY_ITS_ACTION:
            set_action_handler(s.field, rebuilder::rebuild_action, &b, s.get());
            script.push_back(kbd_screen::tap(K_OK));
            break;
        }
        s.run(script);
        expect_closed(s.get());
        b.expect_untouched(s.get());
    }
}
