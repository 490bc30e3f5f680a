// tests/widgets/dialog_test.cpp: message dialogs on the windowless device, answered by a
// script of synthesised events: the keys as one table, buttons, the title and the one-only
// flag, the size of short and screen-sized texts, blink colours at chosen times, the error
// dialog and the overwrite question, and what a modal call leaves behind: the focus, a
// window left by an exit request, an opener removed meanwhile, nested loops.
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "held_clock.h"
#include "widgets/button.h"
#include "widgets/dialog_support.h"
#include "widgets/fdialog.h"
#include "widgets/text.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/dialog_log.txt"));

constexpr int STAYS = -9;  // a key the dialog does not take

// A logging window whose key hook runs a function (an application window that asks a
// question from its key handler).
inline std::function<void(wm_window*, window_manager*)> on_key;
void run_on_key(wm_event* e, window_manager* wm) {
    if (e->type == WM_EVT_KEY_DOWN && on_key) on_key(e->window, wm);
}

wm_window* opener_window(dialog_run& r, const char* name = "opener") {
    wm_window* w = r.add(name, 0, 0, 40, 40, 0x808080, log_handler);
    data_of(w)->hook = run_on_key;
    data_of(w)->takes = takes_of({WM_EVT_KEY_DOWN});
    return w;
}

}  // namespace

// [SECTION] Answers

// Escape answers -1 always; Enter and "y" the first of one or two buttons, "n" the second of
// two, a digit its button when there is one; a close request -1. Other keys leave the dialog
// open (the script then closes it with Escape).
TEST(dialog_handler, keys_answer_by_the_button_count) {
    constexpr int CLOSE_REQUEST = 0;
    struct row {
        const char* buttons;
        int         key;
        int         result;
    } rows[] = {
        {"Yes;No", KEY_ENTER, 0},     {"Yes;No", 'y', 0},         {"Yes;No", 'n', 1},
        {"Yes;No", '1', 0},           {"Yes;No", '2', 1},         {"Yes;No", '3', STAYS},
        {"Yes;No", KEY_ESCAPE, -1},   {"Yes;No", 'x', STAYS},     {"Yes;No", CLOSE_REQUEST, -1},
        {"Close", KEY_ENTER, 0},      {"Close", 'y', 0},          {"Close", 'n', STAYS},
        {"Close", '2', STAYS},        {"A;B;C", KEY_ENTER, STAYS}, {"A;B;C", 'y', STAYS},
        {"A;B;C", 'n', STAYS},        {"A;B;C", '3', 2},          {"A;B;C", '4', STAYS},
        {"A;B;C", KEY_ESCAPE, -1},    {"1;2;3;4;5;6;7;8;9;10", '9', 8}, {"1;2;3;4;5;6;7;8;9;10", '0', STAYS},
    };
    dialog_run r;
    for (const row& c : rows) {
        SCOPED_TRACE(std::string(c.buttons) + ", key " + std::to_string(c.key));
        r.then([&c](window_manager* wm) {
            if (c.key == CLOSE_REQUEST)
                send_simple_event(top_dialog(wm), WM_EVT_CLOSE_REQUEST, wm);
            else
                send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, c.key, 0, 1024, wm);
            return true;
        });
        // Runs only while the dialog is still open after the key.
        r.then_key(KEY_ESCAPE);
        int result = dialog(nullptr, "Sure?", c.buttons, r.get());
        bool stayed = r.steps.empty();
        r.steps.clear();
        EXPECT_EQ(stayed, c.result == STAYS);
        EXPECT_EQ(result, c.result == STAYS ? -1 : c.result);
        EXPECT_EQ(top_dialog(r.get()), nullptr);
    }
    EXPECT_EQ(r->modal_depth, 0);
}

// A click answers the button's index; the dialog goes with its buttons while that button's
// release is still on the stack (it must not touch its record afterwards: ASan), its frame
// goes too, and the focus returns to the window that had it. An empty segment of the list
// is a button without caption.
TEST(dialog_with_flags, a_click_answers_its_button_and_the_focus_returns) {
    dialog_run r;
    wm_window* opener = opener_window(r);
    set_focus_window(opener, r.get());
    for (int n : {0, 1, 2}) {
        SCOPED_TRACE(n);
        std::string names;
        r.then([&names](window_manager* wm) {
            names = button_names(top_dialog(wm));
            return true;
        });
        r.then_click_button(n);
        EXPECT_EQ(dialog_with_flags("Pick", "Pick one", "One;;Three", 0, r.get()), n);
        EXPECT_EQ(names, "One;;Three");
        EXPECT_EQ(r->focus_window, opener);
        ASSERT_EQ(r.root->children_count, 1) << "nothing but the opener is left";
    }
}

// [SECTION] Opening

// A named dialog has a title bar; without a name the text names it and there is none. With
// DIALOG_FLAG_SINGLE a dialog whose name pointer is already shown does not open (another
// pointer to the same text does). The dialog options are cleared, also those nothing used,
// and without a root window the message goes to the log instead.
TEST(dialog_open, title_one_only_flag_and_options) {
    {
        wm_run bare;
        size_t log_start = test_log_text().size();
        EXPECT_EQ(dialog_with_flags(nullptr, "Nowhere to go", "OK", 0, bare.get()), -1);
        EXPECT_NE(test_log_text().find("Nowhere to go", log_start), std::string::npos);
        EXPECT_EQ(bare->root, nullptr) << "the dialog did not become the root";
    }
    dialog_run r;
    const char* name = "Settings";
    char        same_text[] = "Settings";
    dialog_item none[1] = {};
    r->opt_dialog_items = none;
    wm_window* titled = dialog_open(name, "Text", "OK", 0, r.get());
    ASSERT_NE(titled, nullptr);
    EXPECT_EQ(r->opt_dialog_items, nullptr);
    EXPECT_EQ(r->opt_dialog_text, nullptr);
    EXPECT_EQ(r->opt_dialog_buttons, nullptr);
    EXPECT_EQ(titled->children[0]->name, name);
    EXPECT_EQ(((wm_decorator_data*)titled->data)->flags, 0);

    r->opt_dialog_items = none;
    EXPECT_EQ(dialog_open(name, "Again", "OK", DIALOG_FLAG_SINGLE, r.get()), nullptr);
    EXPECT_EQ(r->opt_dialog_items, nullptr);
    wm_window* same = dialog_open(same_text, "Again", "OK", DIALOG_FLAG_SINGLE, r.get());
    EXPECT_NE(same, nullptr);

    const char* text = "Untitled";
    wm_window*  plain = dialog_open(nullptr, text, "OK", 0, r.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->children[0]->name, text);
    EXPECT_EQ(((wm_decorator_data*)plain->data)->flags, DECOR_FLAG_NO_HEADER);
    for (wm_window* f : {titled, same, plain}) remove_window(f, r.get());
}

// Memory running out at any step of the opening gives no dialog and leaves no frame behind.
TEST(dialog_open, memory_running_out_at_each_step) {
    dialog_run r;
    int        before = r.root->children_count;
    wm_window* d = nullptr;
    for (uint64_t room = 0; !d && room < (1u << 20); room += 16) {
        kmem_set_test_limit(kmem_get_usage() + room);
        d = dialog_open("Tight", "Little room", "OK;Cancel", 0, r.get());
        kmem_set_test_limit(0);
        if (!d) {
            ASSERT_EQ(r.root->children_count, before) << "a frame left at room " << room;
        }
    }
    kmem_alloc_error_size = 0;  // the failures were the test's own: no memory message follows
    ASSERT_NE(d, nullptr);
    remove_window(d, r.get());
}

// Buttons stand in one row from element_space, thin_space apart, element_space above the
// bottom, each as wide as its caption asks (at least button_xsize); when such a row would not
// fit the dialog, the small minimum is used.
TEST(dialog_open, button_row) {
    dialog_run r;
    int        E = r->ui_space, M = r->ui_margin;
    struct row {
        const char* buttons;
        int         small;
    } rows[] = {{"Yes;No", 0}, {"A rather long caption;No", 0}, {"1;2;3;4;5;6;7;8", 1}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.buttons);
        wm_window* frame = dialog_open(nullptr, "Text", c.buttons, 0, r.get());
        ASSERT_NE(frame, nullptr);
        wm_window*   win = frame->children[0];
        dialog_data* d = dialog_of(win);
        int          x = E;
        for (int i = 0; i < d->buttons_count; i++) {
            wm_window* b = d->buttons[i];
            EXPECT_EQ(b->x, x);
            EXPECT_EQ(b->xsize, button_get_optimal_xsize(b->name, win->font, c.small, r.get()));
            EXPECT_EQ(b->ysize, r->button_ysize);
            EXPECT_EQ(b->y + b->ysize, win->ysize - E);
            EXPECT_EQ(b->color, r->button_color);
            x += b->xsize + M;
        }
        if (c.small) {
            EXPECT_LT(d->buttons[0]->xsize, r->button_xsize);
        }
        remove_window(frame, r.get());
    }
}

// The dialog is small_dialog_xsize wide; its text adds its height above the buttons
// (button_ysize and three element_space). A text taller than the screen is measured again
// at the screen's width, so its lines keep whole, and its window is cut at the screen height
// less scrollbar_size (the frame then fills the screen's height).
TEST(dialog_open, size_by_text) {
    dialog_run r;
    window_manager* wm = r.get();
    int E = wm->ui_space, font = wm->default_font, line = font_char_height(font, wm);
    int below = wm->button_ysize + 3 * E;
    std::string wide_line = "x";  // wider than a small dialog, narrower than the screen
    while (font_string_width(wide_line.c_str(), font, wm) <= wm->normal_window_xsize) wide_line += "x";
    std::string tall = wide_line;
    int         tall_lines = 1;
    for (; tall_lines * line <= wm->screen_ysize; tall_lines++) tall += "\n" + wide_line;
    ASSERT_LT(font_string_width(wide_line.c_str(), font, wm) + 2 * E + 2 * wm->decor_border, wm->screen_xsize);

    struct row {
        const char* name;
        const char* text;
        int         xsize;  // 0: wider than a small dialog, as wide as the lines ask
        int         ysize;
    } rows[] = {
        {"no text", nullptr, wm->normal_window_xsize, below},
        {"one line", "Hello", wm->normal_window_xsize, line + below},
        {"three lines", "a\nb\nc", wm->normal_window_xsize, 3 * line + below},
        {"taller than the screen", tall.c_str(), 0, wm->screen_ysize - wm->decor_border * 2},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        wm_window* frame = dialog_open(nullptr, c.text, "OK", 0, wm);
        ASSERT_NE(frame, nullptr);
        wm_window* win = frame->children[0];
        if (c.xsize) {
            EXPECT_EQ(win->xsize, c.xsize);
        } else {
            EXPECT_GT(win->xsize, wm->normal_window_xsize);
            int drawn_ysize = 0;
            wbd_lock(win);
            draw_string_wrap(c.text, 0, 0, win->xsize - 2 * E, nullptr, &drawn_ysize, 1, wm);
            wbd_unlock(wm);
            EXPECT_EQ(drawn_ysize, tall_lines * line) << "drawn at the window's width, no line wraps";
        }
        EXPECT_EQ(win->ysize, c.ysize);
        EXPECT_LE(frame->x + frame->xsize, wm->screen_xsize);
        EXPECT_LE(frame->y + frame->ysize, wm->screen_ysize);
        remove_window(frame, wm);
    }
}

// [SECTION] Blinking

// A text that begins with "!" is drawn without it and blinks: over a cycle of 2 seconds the
// window and every button are mixed with the accent colour, from the plain colours at the
// start to a mix of 127/256 at 1 s and back to plain at 2 s; a text without "!" has no timer,
// and the timer goes with the dialog.
TEST(dialog_blink_timer, colours_at_chosen_times) {
    dialog_run r;
    window_manager* wm = r.get();
    int timers = wm->timers_count;
    wm_window* quiet = dialog_open(nullptr, "Sure?", "Yes;No", 0, wm);
    EXPECT_EQ(dialog_of(quiet->children[0])->blink_timer, -1);
    EXPECT_EQ(wm->timers_count, timers);

    const char* text = "!Sure?";
    wm_window* frame = dialog_open(nullptr, text, "Yes;No", 0, wm);
    wm_window* win = frame->children[0];
    dialog_data* d = dialog_of(win);
    EXPECT_EQ(d->text, text + 1);
    EXPECT_EQ(wm->timers_count, timers + 1);
    const uint32_t plain = wm->dialog_color;
    // Times at whole steps of the blink (256 a second), read from a held clock.
    held_clock clock;
    struct row {
        uint32_t ms;
        int      mix;  // -1: the plain colours
    } rows[] = {{0, -1},     {125, 5},     {250, 19},   {375, 39},   {500, 64},  {750, 109},
                {1000, 127}, {1250, 109},  {1500, 64},  {1750, 19},  {2000, -1}, {3000, 127}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.ms);
        d->blink_start = ktime_get_ms() - c.ms;
        dialog_blink_timer(d, nullptr, wm);
        EXPECT_EQ(win->color, c.mix < 0 ? plain : widget_mix(wm->color2, plain, c.mix));
        for (int i = 0; i < d->buttons_count; i++)
            EXPECT_EQ(d->buttons[i]->color, c.mix < 0 ? wm->button_color : widget_mix(wm->color2, wm->button_color, c.mix));
    }

    // At the plain colours the blinking dialog looks as the quiet one below it: the "!" is
    // not drawn.
    d->blink_start = ktime_get_ms();
    dialog_blink_timer(d, nullptr, wm);
    r.draw();
    std::string blinking_text = r.mask(win, wm->color3);
    remove_window(frame, wm);
    EXPECT_EQ(wm->timers_count, timers);
    r.draw();
    EXPECT_EQ(r.mask(quiet->children[0], wm->color3), blinking_text);
    EXPECT_NE(blinking_text.find('#'), std::string::npos);
    remove_window(quiet, wm);
}

// The blink runs on the idle steps of the modal loop.
TEST(dialog_blink_timer, blinks_while_the_dialog_waits) {
    dialog_run r;
    uint32_t seen = 0;
    r.then([&seen](window_manager* wm) {
        seen = top_dialog(wm)->color;
        return seen != wm->dialog_color;
    });
    r.then_key('n');
    EXPECT_EQ(dialog(nullptr, "!Really?", "Yes;No", r.get()), 1);
    EXPECT_NE(seen, r->dialog_color);
}

// [SECTION] Error dialog and overwrite question

// The error dialog logs "Error: <text> <detail>" (an absent text leaves its place empty) and
// shows the same blinking with the log's tail under it, with "Close" and "Save log"; with
// neither it shows the tail alone. "Save log" asks the file dialog, cancelled here.
TEST(edialog, message_log_line_and_buttons) {
    struct row {
        const char* text;
        const char* detail;
        const char* line;     // logged, or null
        const char* message;  // the shown text begins with it
    } rows[] = {
        {nullptr, "disk full", "Error:  disk full\n", " disk full\n\nlog: ... "},
        {"Can't load", nullptr, "Error: Can't load \n", "Can't load \n\nlog: ... "},
        {"Can't load", "song.brenix", "Error: Can't load song.brenix\n", "Can't load song.brenix\n\nlog: ... "},
        {nullptr, nullptr, nullptr, "log: ... "},
    };
    dialog_run r;
    for (const row& c : rows) {
        SCOPED_TRACE(c.message);
        size_t      log_start = test_log_text().size();
        std::string shown, buttons;
        bool        blinks = false;
        r.then([&](window_manager* wm) {
            dialog_data* d = dialog_of(top_dialog(wm));
            shown = d->text;
            blinks = d->blink_timer != -1;
            buttons = button_names(d->win);
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, '2', 0, 1024, wm);  // "Save log"
            return true;
        });
        r.then([](window_manager* wm) {
            wm_window* files = find_window_by_handler(wm->root, fdialog_handler);
            if (!files) return false;
            send_simple_event(files, WM_EVT_CLOSE_REQUEST, wm);
            return true;
        });
        edialog(c.text, c.detail, r.get());
        std::string log = test_log_text().substr(log_start);
        EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
        EXPECT_EQ(blinks, c.line != nullptr);
        EXPECT_EQ(buttons, "Close;Save log");
        if (c.line) {
            EXPECT_EQ(test_count_of(log, c.line), 1);
            // The tail is read after the line is written.
            EXPECT_NE(shown.find(std::string(c.line).substr(0, strlen(c.line) - 1), strlen(c.message)), std::string::npos);
        } else {
            EXPECT_EQ(log.find("Error:"), std::string::npos);
        }
        EXPECT_EQ(top_dialog(r.get()), nullptr);
    }
}

// The overwrite question names the part of the path after the last "/" and answers 0 for
// "Yes", 1 for "No", -1 when closed.
TEST(dialog_overwrite, asks_about_the_file_name) {
    dialog_run r;
    for (auto [key, answer] : {std::pair{'y', 0}, {'n', 1}, {(char)KEY_ESCAPE, -1}}) {
        std::string shown, buttons;
        r.then([&](window_manager* wm) {
            shown = dialog_of(top_dialog(wm))->text;
            buttons = button_names(top_dialog(wm));
            return true;
        });
        r.then_key(key);
        EXPECT_EQ(dialog_overwrite("1:/songs/2024/live/set.brenix", r.get()), answer);
        EXPECT_EQ(shown, "Overwrite?\nset.brenix");
        EXPECT_EQ(buttons, "Yes;No");
    }
}

// [SECTION] What a modal call leaves behind

// An exit request ends the loop at once; the dialog stays until the window tree goes. It must
// keep nothing the call lent it: the result on the call's stack, the text, the items and
// their captions (on the heap here, freed when the call returns, so ASan sees any later
// touch). A draw, a digit typed into its number field and a key then reach the left-over
// window safely, and the key removes it.
TEST(dialog_with_flags, a_dialog_left_by_an_exit_request_borrows_nothing) {
    dialog_run r;
    window_manager* wm = r.get();
    char*        text = kmem_strdup("!Left behind");
    char*        caption = kmem_strdup("Caption");
    dialog_item* items = nullptr;
    *dialog_new_item(&items) = {DIALOG_ITEM_NUM, 0, 99, 5, 0, nullptr, nullptr, 1, 0, nullptr};
    *dialog_new_item(&items) = {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, caption, nullptr, 2, 0, nullptr};
    wm->opt_dialog_items = items;
    r.then([](window_manager* wm) {
        wm_request_exit(wm);
        return true;
    });
    EXPECT_EQ(dialog_with_flags(nullptr, text, "OK;Cancel", 0, wm), -1);
    wm_window* field = items[0].win;
    kmem_free(text);
    kmem_free(caption);
    kmem_free(items);

    wm_window* left = top_dialog(wm);
    ASSERT_NE(left, nullptr) << "the dialog stays after an exit request";
    EXPECT_EQ(left->action_user_data, nullptr) << "the call's result went with its stack";
    r.clear_exit();
    r.draw();
    set_focus_window(field, wm);
    send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, '7', 0, 1024, wm);
    dispatch_all(wm);
    EXPECT_NE(strchr(text_get_text(field, wm), '7'), nullptr);
    set_focus_window(left, wm);
    send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
    dispatch_all(wm);
    EXPECT_EQ(top_dialog(wm), nullptr);
}

// The loop dispatches every window's events: here a timer removes the window that opened the
// dialog from its key handler, and new windows take its record at once. When the call
// returns, the opener finds itself gone by pointer and id, and the focus goes to none of the
// new windows.
TEST(dialog_with_flags, an_opener_removed_while_its_dialog_runs) {
    dialog_run r;
    window_manager* wm = r.get();
    wm_window*      opener = opener_window(r);
    set_focus_window(opener, wm);
    struct removal {
        wm_window* victim;
        wm_window* reborn = nullptr;
        int        timer = -1;
    } rm{opener};
    rm.timer = add_timer(
        [](void* u, wm_timer*, window_manager* wm) {
            removal* m = (removal*)u;
            remove_timer(m->timer, wm);
            remove_window(m->victim, wm);
            m->reborn = new_window("reborn", 0, 0, 10, 10, 0, wm->root, log_handler, wm);
        },
        &rm, 0, wm);
    bool still_there = true;
    on_key = [&](wm_window* me, window_manager* wm) {
        uint16_t id = me->id;
        dialog(nullptr, "Waiting", "OK", wm);
        still_there = is_same_window(me, id);
        if (still_there) data_of(me)->takes = 0;
    };
    r.then([&rm](window_manager*) { return rm.reborn != nullptr; });
    r.then_key(KEY_ESCAPE);
    send_event(opener, WM_EVT_KEY_DOWN, 0, 0, 0, 'o', 0, 1024, wm);
    dispatch_all(wm);
    on_key = nullptr;
    EXPECT_FALSE(still_there);
    ASSERT_EQ(rm.reborn, opener) << "the new window took the opener's record";
    EXPECT_EQ(wm->focus_window, nullptr);
    EXPECT_EQ(top_dialog(wm), nullptr);
}

// A non-modal dialog whose button asks a modal question: the question runs a loop of its own
// inside the button's release, the outer loop goes on once it is answered, and the outer
// dialog's handler then removes it with the button still on the stack (ASan).
TEST(dialog_modal_loop, a_dialog_opened_from_a_dialog_button) {
    dialog_run r;
    window_manager* wm = r.get();
    struct answers {
        int inner = -5;
        int outer = -5;
    } a;
    wm_window* frame = dialog_open("Files", "Delete the file?", "Delete;Keep", 0, wm);
    ASSERT_NE(frame, nullptr);
    wm_window* outer = frame->children[0];
    set_action_handler(
        outer,
        [](void* u, wm_window* win, window_manager* wm) {
            answers* a = (answers*)u;
            if (win->action_result == 0) a->inner = dialog(nullptr, "!Really delete?", "Yes;No", wm);
            return close_window_handler(&a->outer, win, wm);
        },
        &a, wm);
    r.then_click_button(0);
    r.then([](window_manager* wm) { return wm->modal_depth == 2; });
    r.then_key('y');
    dialog_modal_loop(outer, nullptr, wm);
    EXPECT_EQ(a.inner, 0);
    EXPECT_EQ(a.outer, 0);
    EXPECT_EQ(r.deepest, 2);
    EXPECT_EQ(top_dialog(wm), nullptr);
    EXPECT_EQ(wm->modal_depth, 0);
}

// An exit request while a dialog waits inside another: both loops end at once and answer -1,
// both windows stay borrowing nothing, and a key to each then removes it.
TEST(dialog_modal_loop, an_exit_request_while_two_loops_run) {
    dialog_run r;
    window_manager* wm = r.get();
    wm_window*      opener = opener_window(r);
    int             inner = -5;
    on_key = [&inner](wm_window*, window_manager* wm) { inner = dialog("Inner", "Inner", "OK", wm); };
    r.then([opener](window_manager* wm) {
        send_event(opener, WM_EVT_KEY_DOWN, 0, 0, 0, 'o', 0, 1024, wm);
        return true;
    });
    r.then([](window_manager* wm) {
        if (wm->modal_depth < 2) return false;
        wm_request_exit(wm);
        return true;
    });
    EXPECT_EQ(dialog("Outer", "Outer", "OK", wm), -1);
    on_key = nullptr;
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(r.deepest, 2);
    EXPECT_EQ(wm->modal_depth, 0);

    r.clear_exit();
    for (int left = 2; left > 0; left--) {
        wm_window* top = top_dialog(wm);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->action_handler, nullptr);
        send_event(top, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
        dispatch_all(wm);
    }
    EXPECT_EQ(top_dialog(wm), nullptr);
}
