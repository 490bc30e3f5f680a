// tests/widgets/prefs_test.cpp: the preferences window on the windowless device: the section
// tables and their limit, one window with its list, page and Close button, a section chosen
// by a click or a key, every way of closing it with and without a restart request, and the
// openers of the other preference windows.
#include <cstring>
#include <vector>

#include "base/klog.h"
#include "widgets/color_theme_window.h"
#include "widgets/prefs_support.h"
#include "widgets/shortcuts.h"
#include "widgets/ui_scale.h"
#include "wm/wm_decor.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/prefs_log.txt"));

int other_page_handler(wm_event* e, window_manager* wm) { return test_page_handler(e, wm); }

// Decorated windows under the root that frame a preferences window.
int prefs_frames(window_manager* wm) {
    int n = 0;
    for (int i = 0; i < wm->root->children_count; i++) {
        wm_window* f = wm->root->children[i];
        n += f->handler == decorator_handler && f->children_count && f->children[0]->handler == prefs_handler;
    }
    return n;
}

// The window's content height for a page of that height.
int fitting_ysize(window_manager* wm, int page_ysize) {
    return std::max(wm->large_window_ysize, 3 * wm->ui_space + page_ysize + wm->button_ysize);
}

}  // namespace

// [SECTION] Sections

// 31 names and a terminating null: sections past them are refused with a log line, and
// nothing is written behind the tables (the handler table follows the name table, the
// count follows the handler table).
TEST(prefs_sections, tables_hold_31_and_refuse_the_rest) {
    std::vector<std::string> names_text;
    for (int i = 0; i < 40; i++) names_text.push_back("S" + std::to_string(i));
    std::vector<const char*> names;
    std::vector<wm_handler>  handlers;
    for (int i = 0; i < 40; i++) {
        names.push_back(names_text[i].c_str());
        handlers.push_back(i == 0 ? other_page_handler : test_page_handler);
    }
    struct row {
        std::vector<int> calls;    // sections added by each call, in turn
        int              count;    // sections after them
        bool             refused;  // a call answered -1 and logged
    } rows[] = {
        {{2, 3}, 5, false}, {{31}, 31, false}, {{40}, 31, true}, {{30, 5}, 31, true}, {{31, 1}, 31, true},
    };
    prefs_run r;
    for (const row& c : rows) {
        std::string trace;
        for (int n : c.calls) trace += std::to_string(n) + " ";
        SCOPED_TRACE(trace);
        prefs_clear_sections(r.get());
        int from = 0;
        bool refused = false;
        size_t log_before = test_log_text().size();
        for (int n : c.calls) {
            refused |= prefs_add_sections(names.data() + from, handlers.data() + from, n, r.get()) != 0;
            from += n;
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(test_log_text().find("prefs_add_sections()", log_before) != std::string::npos, c.refused);
        EXPECT_EQ(r->prefs_section_count, c.count);
        for (int i = 0; i < c.count; i++) {
            EXPECT_EQ(r->prefs_section_names[i], names[i]);
            EXPECT_EQ(r->prefs_section_handlers[i], handlers[i]);
        }
        for (int i = c.count; i < WM_PREFS_SECTIONS; i++) EXPECT_EQ(r->prefs_section_names[i], nullptr) << i;
    }
    // The window lists the 31 that fit.
    prefs_clear_sections(r.get());
    prefs_add_sections(names.data(), handlers.data(), 40, r.get());
    r.open();
    ASSERT_NE(r.win(), nullptr);
    EXPECT_EQ(klist_get_items_num(list_get_items(r.data()->sections)), 31u);
    EXPECT_EQ(r.page()->handler, other_page_handler);
}

TEST(prefs_sections, null_names_and_empty_calls_add_nothing) {
    prefs_run r;
    const char* names[] = {"A", nullptr, "B"};
    wm_handler  handlers[] = {test_page_handler, test_page_handler, other_page_handler};
    prefs_clear_sections(r.get());
    EXPECT_EQ(prefs_add_sections(names, handlers, 0, r.get()), 0);
    EXPECT_EQ(prefs_add_sections(nullptr, handlers, 3, r.get()), 0);
    EXPECT_EQ(r->prefs_section_count, 0);
    EXPECT_EQ(prefs_add_sections(names, handlers, 3, r.get()), -1);  // the null name is refused
    ASSERT_EQ(r->prefs_section_count, 2);
    EXPECT_STREQ(r->prefs_section_names[1], "B");
    EXPECT_EQ(r->prefs_section_handlers[1], other_page_handler);
    EXPECT_EQ(r->prefs_section_names[2], nullptr);
}

// [SECTION] The window

TEST(prefs_window, opens_once_with_list_page_and_close_button) {
    prefs_run r;
    window_manager* wm = r.get();
    wm->prefs_restart_request = 1;
    r.open();
    ASSERT_NE(r.win(), nullptr);
    EXPECT_EQ(wm->prefs_restart_request, 0);  // a new window starts without a request
    wm_window* first = r.win();
    wm->prefs_restart_request = 1;
    prefs_open(r.root, wm);
    EXPECT_EQ(r.win(), first);
    EXPECT_EQ(prefs_frames(wm), 1);
    EXPECT_EQ(wm->prefs_restart_request, 1);  // the open window keeps its request
    EXPECT_EQ(wm->focus_window, first);
    EXPECT_STREQ(first->name, "Preferences");  // the frame's title
    EXPECT_EQ(first->color, wm->dialog_color);

    prefs_data* d = r.data();
    klist_data* items = list_get_items(d->sections);
    ASSERT_EQ(klist_get_items_num(items), 3u);
    EXPECT_STREQ(klist_get_item(0, items), "Main");
    EXPECT_STREQ(klist_get_item(1, items), "Interface");
    EXPECT_STREQ(klist_get_item(2, items), "Audio");
    EXPECT_EQ(list_get_selected(d->sections), 0);
    EXPECT_EQ(d->current, 0);
    EXPECT_EQ(d->page->handler, test_page_handler);
    EXPECT_EQ(d->page->host, r.root);  // pages find their owner through the host

    int E = wm->ui_space;
    int widest = std::max({font_string_width("Main", first->font, wm), font_string_width("Interface", first->font, wm),
                           font_string_width("Audio", first->font, wm)});
    EXPECT_EQ(d->list_xsize, std::max(16, widest + wm->ui_margin));
    int X = first->xsize, Y = first->ysize;
    EXPECT_EQ(geometry_of(d->sections), (geometry{E, E, d->list_xsize, Y - wm->button_ysize - 3 * E}));
    EXPECT_EQ(geometry_of(d->page), (geometry{2 * E + d->list_xsize, E, X - 3 * E - d->list_xsize, Y - 2 * E}));
    EXPECT_STREQ(d->close_button->name, "Close");
    EXPECT_EQ(geometry_of(d->close_button),
              (geometry{E, Y - E - wm->button_ysize, button_get_optimal_xsize("Close", first->font, 0, wm),
                        wm->button_ysize}));
    EXPECT_EQ(X, wm->large_window_xsize);
    EXPECT_EQ(Y, wm->large_window_ysize);
}

// The same section again changes nothing; another replaces the page and fits the window's
// height to it (a large dialog at least), keeping its width; the first page is fitted too.
TEST(prefs_window, choosing_a_section_replaces_the_page_and_fits_the_height) {
    test_page_ysize = 380;
    prefs_run r;
    window_manager* wm = r.get();
    int R = wm->text_ysize, E = wm->ui_space;
    struct row {
        const char* how;
        int         section;   // clicked, or -1: the Up key in the list
        wm_handler  handler;
        int         page_ysize;
        bool        same_page;
    } rows[] = {
        {"Main again", SECTION_MAIN, test_page_handler, 380, true},
        {"Interface", SECTION_INTERFACE, prefs_ui_handler, 8 * R + 8 * E, false},
        {"Audio", SECTION_AUDIO, prefs_audio_handler, 6 * (R + E), false},
        {"Up key", -1, prefs_ui_handler, 8 * R + 8 * E, false},
        {"Main", SECTION_MAIN, test_page_handler, 380, false},
    };
    r.open();
    ASSERT_NE(r.win(), nullptr);
    int xsize = r.win()->xsize;
    EXPECT_EQ(r.win()->ysize, fitting_ysize(wm, 380));
    for (const row& c : rows) {
        SCOPED_TRACE(c.how);
        wm_window* page = r.page();
        uint16_t   id = page->id;
        if (c.section >= 0)
            r.click_section(c.section);
        else
            r.then_key(KEY_UP);
        r.run();
        ASSERT_NE(r.win(), nullptr);
        EXPECT_EQ(r.page() == page && page->id == id, c.same_page);
        EXPECT_EQ(r.page()->handler, c.handler);
        EXPECT_EQ(wm->prefs_page_height, c.page_ysize);
        EXPECT_EQ(r.win()->ysize, fitting_ysize(wm, c.page_ysize));
        EXPECT_EQ(r.win()->xsize, xsize);
        EXPECT_EQ(r.win()->children[r.win()->children_count - 1], r.data()->close_button) << "on top";
        EXPECT_EQ(r.page()->visible, 1);
    }
    test_page_ysize = 40;
}

// [SECTION] Closing

// Every way of closing; the question comes only after a page asked for a restart: No keeps
// the program running, Yes ends every loop for a restart.
TEST(prefs_close, asks_to_restart_only_after_a_change) {
    enum how { CLOSE_BUTTON, ESCAPE, LIST_ESCAPE, PAGE_ESCAPE, FRAME_ESCAPE, CLOSE_REQUEST };
    constexpr int NO_QUESTION = -1, YES = 0, NO = 1;
    struct row {
        how  way;
        bool request;
        int  answer;
    } rows[] = {
        {CLOSE_BUTTON, false, NO_QUESTION}, {ESCAPE, false, NO_QUESTION},   {CLOSE_REQUEST, false, NO_QUESTION},
        {CLOSE_BUTTON, true, NO},           {CLOSE_BUTTON, true, YES},      {ESCAPE, true, YES},
        {LIST_ESCAPE, true, NO},            {PAGE_ESCAPE, true, YES},       {FRAME_ESCAPE, true, NO},
        {CLOSE_REQUEST, true, YES},
    };
    for (const row& c : rows) {
        SCOPED_TRACE("way " + std::to_string(c.way) + (c.request ? " after a change" : "") + ", answer " +
                     std::to_string(c.answer));
        prefs_run r;
        r.open(c.way == PAGE_ESCAPE ? SECTION_INTERFACE : SECTION_MAIN);
        ASSERT_NE(r.win(), nullptr);
        r->prefs_restart_request = c.request;
        switch (c.way) {
        case CLOSE_BUTTON:  r.then_click([](window_manager* wm) { return ((prefs_data*)wm->prefs_win->data)->close_button; }); break;
        case ESCAPE:        r.then_key(KEY_ESCAPE); break;
        case LIST_ESCAPE:   set_focus_window(r.data()->sections, r.get()); r.then_key(KEY_ESCAPE); break;
        case PAGE_ESCAPE:  // a press on the page's empty part below its buttons gives it the focus
            r.then([&r](window_manager* wm) {
                wm_window* p = r.page();
                int x = p->screen_x + 2, y = p->screen_y + p->ysize - 2;
                send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
                send_event(nullptr, WM_EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
                return true;
            });
            r.then_key(KEY_ESCAPE);
            break;
        case FRAME_ESCAPE:  set_focus_window(r.frame(), r.get()); r.then_key(KEY_ESCAPE); break;
        case CLOSE_REQUEST: send_simple_event(r.win(), WM_EVT_CLOSE_REQUEST, r.get()); break;
        }
        std::string question, buttons;
        if (c.answer != NO_QUESTION) {
            r.then([&](window_manager* wm) {
                wm_window* d = top_dialog(wm);
                if (!d) return false;
                question = dialog_of(d)->text;
                buttons = button_names(d);
                return true;
            });
            r.then_click_button(c.answer);
        }
        r.run();
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(r.win(), nullptr);
        EXPECT_EQ(prefs_frames(r.get()), 0);
        EXPECT_EQ(top_dialog(r.get()), nullptr);
        if (c.answer != NO_QUESTION) {
            EXPECT_EQ("!" + question, wm_get_string(49));
            EXPECT_EQ(buttons, "Yes;No");
        }
        uint8_t state = c.answer == YES ? WM_STATE_EXIT | WM_STATE_RESTART : 0;
        EXPECT_EQ(r->state, state);
        EXPECT_EQ(r->modal_depth, 0);
        r->state = 0;  // a window manager that goes on to its end
    }
}

// [SECTION] Handlers

TEST(prefs_handlers, event_to_a_window_without_data_is_logged_and_passed_on) {
    prefs_run r;
    const struct {
        const char* name;
        wm_handler  handler;
    } rows[] = {{"prefs", prefs_handler}, {"ui page", prefs_ui_handler}, {"audio page", prefs_audio_handler}};
    for (auto& c : rows) {
        SCOPED_TRACE(c.name);
        wm_window w = {};
        w.name = c.name;
        wm_event e = {};
        e.window = &w;
        for (int type : {WM_EVT_DRAW, WM_EVT_MOUSE_DOWN, WM_EVT_KEY_DOWN, WM_EVT_CLOSE_REQUEST}) {
            e.type = (uint16_t)type;
            size_t before = test_log_text().size();
            EXPECT_EQ(c.handler(&e, r.get()), 0);
            EXPECT_NE(test_log_text().find("ERROR: Event to window (" + std::string(c.name) + ") without data", before),
                      std::string::npos);
        }
    }
}

// [SECTION] The other preference windows

// Each opens once over the root with its title and the focus; its close event lets go of
// the record, and the opener opens it again.
TEST(prefs_openers, windows_open_once) {
    struct row {
        const char* title;
        void        (*open)(window_manager*);
        wm_window*  window_manager::*slot;
        wm_handler  handler;
        bool        large;
    } rows[] = {
        {"Select a color theme", prefs_color_theme_open, &window_manager::color_theme_win, color_theme_handler, true},
        {"Set UI scale", prefs_ui_scale_open, &window_manager::ui_scale_win, ui_scale_handler, false},
        {"Shortcuts", prefs_shortcuts_open, &window_manager::shortcuts_win, shortcuts_handler, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.title);
        prefs_run r;
        window_manager* wm = r.get();
        for (int round = 0; round < 2; round++) {
            c.open(wm);
            wm_window* win = wm->*c.slot;
            ASSERT_NE(win, nullptr);
            c.open(wm);
            EXPECT_EQ(wm->*c.slot, win);
            int frames = 0;
            for (int i = 0; i < r.root->children_count; i++) {
                wm_window* f = r.root->children[i];
                frames += f->handler == decorator_handler && f->children_count && f->children[0]->handler == c.handler;
            }
            EXPECT_EQ(frames, 1);
            EXPECT_EQ(win->handler, c.handler);
            EXPECT_STREQ(win->name, c.title);
            EXPECT_EQ(wm->focus_window, win);
            EXPECT_EQ(win->xsize, c.large ? wm->large_window_xsize : wm->normal_window_xsize);
            send_simple_event(win, WM_EVT_CLOSE_REQUEST, wm);
            r.run();
            EXPECT_EQ(wm->*c.slot, nullptr);
        }
    }
}
