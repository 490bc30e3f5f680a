// tests/widgets/prefs_ui_test.cpp: the "Interface" page on the windowless device, each test
// with its own profile file: every item of every menu chosen through the button's popup (the
// keys saved in the file, the restart request, the double click applied at once), captions
// of stored values inside and outside the menus, the toggles, the window-size and font
// dialogs, and a page closed while its dialog waits.

#include "base/kprofile.h"
#include "widgets/prefs_support.h"
#include "widgets/text.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/prefs_ui_log.txt"));

prefs_ui_data* ui_of(prefs_run& r) { return (prefs_ui_data*)r.page()->data; }

// The page's button b, when the step runs.
std::function<wm_window*(window_manager*)> button(prefs_ui_button b) {
    return [b](window_manager* wm) -> wm_window* {
        prefs_data* d = wm->prefs_win ? (prefs_data*)wm->prefs_win->data : nullptr;
        return d && d->page && d->page->handler == prefs_ui_handler ? ((prefs_ui_data*)d->page->data)->buttons[b]
                                                                     : nullptr;
    };
}

// The item dialog on top and its records, once it is open.
dialog_item* dialog_items(window_manager* wm) {
    dialog_data* d = dialog_of(top_dialog(wm));
    return d ? d->items : nullptr;
}

}  // namespace

// [SECTION] Menus

// Every item of every menu (and a cancelled menu) from a stored value: the keys in the saved
// file and whether a restart is asked for. The double click needs none and is applied at once.
TEST(prefs_ui_menus, every_item_stores_its_keys) {
    const std::nullopt_t none = std::nullopt;
    struct row {
        const char*     start;   // profile lines
        prefs_ui_button button;
        int             item;    // -1: the menu is cancelled
        keys            after;
        bool            restart;
    } rows[] = {
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 0, {{"maxfps", none}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 1, {{"maxfps", "5"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 2, {{"maxfps", "8"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 3, {{"maxfps", "10"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 4, {{"maxfps", "15"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 5, {{"maxfps", "20"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 6, {{"maxfps", "25"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 7, {{"maxfps", "30"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 8, {{"maxfps", "40"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 9, {{"maxfps", "50"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, 10, {{"maxfps", "60"}}, true},
        {"", PREFS_UI_MAX_FPS, 11, {{"maxfps", "120"}}, true},
        {"maxfps 33\n", PREFS_UI_MAX_FPS, -1, {{"maxfps", "33"}}, false},
        {"rotate 90\n", PREFS_UI_ROTATION, 0, {{"rotate", none}}, true},
        {"rotate 90\n", PREFS_UI_ROTATION, 1, {{"rotate", "90"}}, false},  // already stored
        {"rotate 90\n", PREFS_UI_ROTATION, 2, {{"rotate", "180"}}, true},
        {"", PREFS_UI_ROTATION, 3, {{"rotate", "270"}}, true},
        {"", PREFS_UI_ROTATION, 0, {{"rotate", none}}, false},             // 0 is what is stored
        {"rotate 90\n", PREFS_UI_ROTATION, -1, {{"rotate", "90"}}, false},
        {"touchcontrol 1\n", PREFS_UI_CONTROL, 0, {{"touchcontrol", none}, {"pencontrol", none}}, true},
        {"pencontrol 1\n", PREFS_UI_CONTROL, 0, {{"touchcontrol", none}, {"pencontrol", none}}, true},
        {"pencontrol 1\n", PREFS_UI_CONTROL, 1, {{"touchcontrol", "1"}, {"pencontrol", none}}, true},
        {"touchcontrol 1\n", PREFS_UI_CONTROL, 2, {{"touchcontrol", none}, {"pencontrol", "1"}}, true},
        {"touchcontrol 1\n", PREFS_UI_CONTROL, -1, {{"touchcontrol", "1"}, {"pencontrol", none}}, false},
        {"zoombtns 0\n", PREFS_UI_ZOOM, 0, {{"zoombtns", none}}, true},
        {"", PREFS_UI_ZOOM, 1, {{"zoombtns", "1"}}, true},
        {"zoombtns 1\n", PREFS_UI_ZOOM, 2, {{"zoombtns", "0"}}, true},
        {"zoombtns 1\n", PREFS_UI_ZOOM, -1, {{"zoombtns", "1"}}, false},
        {"doubleclick 400\n", PREFS_UI_DOUBLE_CLICK, 0, {{"doubleclick", none}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 1, {{"doubleclick", "100"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 2, {{"doubleclick", "150"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 3, {{"doubleclick", "200"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 4, {{"doubleclick", "250"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 5, {{"doubleclick", "300"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 6, {{"doubleclick", "350"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 7, {{"doubleclick", "400"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 8, {{"doubleclick", "450"}}, false},
        {"", PREFS_UI_DOUBLE_CLICK, 9, {{"doubleclick", "500"}}, false},
        {"doubleclick 400\n", PREFS_UI_DOUBLE_CLICK, -1, {{"doubleclick", "400"}}, false},
        {"hide_virt_kbd 1\n", PREFS_UI_KEYBOARD, 0, {{"show_virt_kbd", none}, {"hide_virt_kbd", none}}, true},
        {"hide_virt_kbd 1\n", PREFS_UI_KEYBOARD, 1, {{"show_virt_kbd", "1"}, {"hide_virt_kbd", none}}, true},
        {"show_virt_kbd 1\n", PREFS_UI_KEYBOARD, 2, {{"show_virt_kbd", none}, {"hide_virt_kbd", "1"}}, true},
        {"show_virt_kbd 1\n", PREFS_UI_KEYBOARD, -1, {{"show_virt_kbd", "1"}, {"hide_virt_kbd", none}}, false},
        {"locale_lang ru_RU\n", PREFS_UI_LANGUAGE, 0, {{"locale_lang", none}}, true},
        {"locale_lang ru_RU\n", PREFS_UI_LANGUAGE, 1, {{"locale_lang", "en_US"}}, true},
        {"", PREFS_UI_LANGUAGE, 2, {{"locale_lang", "ru_RU"}}, true},
        {"locale_lang de_DE\n", PREFS_UI_LANGUAGE, -1, {{"locale_lang", "de_DE"}}, false},
    };
    prefs_run r;
    r.open(SECTION_INTERFACE);
    ASSERT_EQ(r.page()->handler, prefs_ui_handler);
    for (const row& c : rows) {
        SCOPED_TRACE(caption_of(ui_of(r)->buttons[c.button]) + " from \"" + c.start + "\", item " +
                     std::to_string(c.item));
        test_use_profile(std::string("nowin 1\n") + c.start);
        r->prefs_restart_request = 0;
        r->doubleclick_time = 200;
        r.then_choose(button(c.button), c.item);
        r.run();
        ASSERT_TRUE(r.steps.empty());
        EXPECT_EQ(r->prefs_restart_request, c.restart);
        EXPECT_EQ(text_of(saved(c.after)), text_of(c.after));
        if (c.button == PREFS_UI_DOUBLE_CLICK) {
            const auto& v = c.after.at("doubleclick");
            EXPECT_EQ(r->doubleclick_time, c.item == -1 ? 200 : v ? std::stoi(*v) : 200) << "applied at once";
        }
    }
}

// [SECTION] Captions

// Stored values inside and outside the menus: the caption and the item the popup marks.
TEST(prefs_ui_captions, stored_values_show_with_their_item) {
    struct row {
        const char*     profile;
        prefs_ui_button button;
        const char*     caption;
        int             item;
    } rows[] = {
        {"maxfps 33\n", PREFS_UI_MAX_FPS, "Max FPS = 33", -1},  // not in the menu
        {"maxfps 30\n", PREFS_UI_MAX_FPS, "Max FPS = 30", 7},
        {"", PREFS_UI_MAX_FPS, "Max FPS = 60", 0},             // the window manager's rate
        {"maxfps -5\n", PREFS_UI_MAX_FPS, "Max FPS = 60", 0},
        {"", PREFS_UI_ROTATION, "Rotation = 0", 0},
        {"rotate 270\n", PREFS_UI_ROTATION, "Rotation = 270", 3},
        {"", PREFS_UI_CONTROL, "Control type = Auto", 0},
        {"touchcontrol 1\n", PREFS_UI_CONTROL, "Control type = Fingers", 1},
        {"pencontrol 1\n", PREFS_UI_CONTROL, "Control type = Pen or Mouse", 2},
        {"", PREFS_UI_ZOOM, "Zoom buttons = Auto", 0},
        {"zoombtns 1\n", PREFS_UI_ZOOM, "Zoom buttons = YES", 1},
        {"zoombtns 0\n", PREFS_UI_ZOOM, "Zoom buttons = NO", 2},
        {"", PREFS_UI_DOUBLE_CLICK, "Double click = Auto (200ms)", 0},
        {"doubleclick 250\n", PREFS_UI_DOUBLE_CLICK, "Double click = 250ms", 4},
        {"doubleclick 50\n", PREFS_UI_DOUBLE_CLICK, "Double click = 50ms", -1},
        {"", PREFS_UI_KEYBOARD, "Text keyboard = Auto", 0},
        {"show_virt_kbd 1\n", PREFS_UI_KEYBOARD, "Text keyboard = ON", 1},
        {"hide_virt_kbd 1\n", PREFS_UI_KEYBOARD, "Text keyboard = OFF", 2},
        {"", PREFS_UI_LANGUAGE, "Language = Auto", 0},
        {"locale_lang de_DE\n", PREFS_UI_LANGUAGE, "Language = Auto", 0},  // neither language
        {"locale_lang en_GB\n", PREFS_UI_LANGUAGE, "Language = English", 1},
        {"locale_lang ru_RU.UTF-8\n", PREFS_UI_LANGUAGE, "Language = Русский", 2},
    };
    prefs_run r;
    r.open(SECTION_INTERFACE);
    ASSERT_EQ(r.page()->handler, prefs_ui_handler);
    for (const row& c : rows) {
        SCOPED_TRACE(std::string("\"") + c.profile + "\"");
        test_use_profile(std::string("nowin 1\n") + c.profile);
        prefs_ui_refresh(r.page());
        wm_window* b = ui_of(r)->buttons[c.button];
        EXPECT_EQ(caption_of(b), c.caption);
        EXPECT_EQ(button_get_menu_val(b), c.item);
    }
}

// Hide recent files and Show hidden files: a click flips the key between 1 and absent, saved
// at once, no restart; a toggle that is on is drawn with the selection colour mixed in.
TEST(prefs_ui_toggles, flip_their_key) {
    prefs_run r;
    r.open(SECTION_INTERFACE);
    uint32_t on = widget_mix(r->button_color, r->selection_color, 176);
    for (auto [b, key] : {std::pair{PREFS_UI_NO_RECENT, "nofrecent"}, std::pair{PREFS_UI_SHOW_HIDDEN, "showhf"}}) {
        SCOPED_TRACE(key);
        wm_window* w = ui_of(r)->buttons[b];
        EXPECT_EQ(w->color, r->button_color);
        for (const char* want : {"1", (const char*)nullptr}) {
            r.then_click(button(b));
            r.run();
            keys k = {{key, want ? std::optional<std::string>(want) : std::nullopt}};
            EXPECT_EQ(text_of(saved(k)), text_of(k));
            EXPECT_EQ(w->color, want ? on : r->button_color);
        }
        EXPECT_EQ(r->prefs_restart_request, 0);
    }
}

// "Scale", "Color theme" and "Shortcuts" open their windows over the preferences and change
// nothing themselves.
TEST(prefs_ui_openers, buttons_open_the_other_windows) {
    struct row {
        prefs_ui_button           button;
        wm_window* window_manager::*slot;
    } rows[] = {
        {PREFS_UI_SCALE, &window_manager::ui_scale_win},
        {PREFS_UI_THEME, &window_manager::color_theme_win},
        {PREFS_UI_SHORTCUTS, &window_manager::shortcuts_win},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.button);
        prefs_run r;
        r.open(SECTION_INTERFACE);
        r.then_click(button(c.button));
        r.run();
        wm_window* win = r.get()->*c.slot;
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(r.root->children[r.root->children_count - 1], win->parent) << "on top";
        EXPECT_EQ(r->prefs_restart_request, 0);
        EXPECT_NE(r.win(), nullptr);
    }
}

// [SECTION] Dialogs

// The window-parameters dialog: width, height and fullscreen. OK stores what changed (a new
// width or height stores both) and asks for a restart; Cancel stores nothing.
TEST(prefs_ui_dialogs, window_parameters) {
    struct row {
        const char* start;
        int         xsize, ysize;  // typed into the fields, 0: left alone
        bool        toggle_full;   // the fullscreen item clicked
        int         button;        // 0 OK, 1 Cancel
        keys        after;
        bool        restart;
    } rows[] = {
        {"width 800\nheight 600\n", 0, 0, false, 0, {{"width", "800"}, {"height", "600"}, {"fullscreen", {}}}, false},
        {"width 800\nheight 600\n", 1024, 0, false, 0, {{"width", "1024"}, {"height", "600"}, {"fullscreen", {}}}, true},
        {"", 0, 480, false, 0, {{"width", "128"}, {"height", "480"}, {"fullscreen", {}}}, true},  // the real width
        {"", 0, 0, true, 0, {{"width", {}}, {"height", {}}, {"fullscreen", "1"}}, true},
        {"fullscreen 1\n", 0, 0, true, 0, {{"width", {}}, {"height", {}}, {"fullscreen", {}}}, true},
        {"width 800\n", 9000, 0, true, 1, {{"width", "800"}, {"height", {}}, {"fullscreen", {}}}, false},
    };
    prefs_run r;
    r.open(SECTION_INTERFACE);
    for (const row& c : rows) {
        SCOPED_TRACE(std::string("\"") + c.start + "\" " + std::to_string(c.xsize) + "x" + std::to_string(c.ysize) +
                     (c.toggle_full ? " full" : "") + (c.button ? " cancel" : " OK"));
        test_use_profile(std::string("nowin 1\n") + c.start);
        r->prefs_restart_request = 0;
        std::string title, labels;
        r.then_click(button(PREFS_UI_WINDOW));
        r.then([&](window_manager* wm) {
            dialog_item* it = dialog_items(wm);
            if (!it) return false;
            title = top_dialog(wm)->name;
            labels = std::string(it[0].str_value) + "|" + it[2].str_value + "|" + it[4].str_value + "|" + it[4].menu;
            EXPECT_EQ(it[1].max, 8000);
            for (auto [field, v] : {std::pair{it[1].win, c.xsize}, std::pair{it[3].win, c.ysize}}) {
                if (!v) continue;
                text_set_value(field, v, wm);
                text_call_action_handler(field);  // as the on-screen keyboard hands a text back
            }
            return true;
        });
        if (c.toggle_full) r.then_click([](window_manager* wm) { return dialog_items(wm)[4].win; });
        r.then_click_button(c.button);
        r.run();
        ASSERT_TRUE(r.steps.empty());
        EXPECT_EQ(title, "Window parameters");
        EXPECT_EQ(labels, "Default window width:|Default window height:|Fullscreen|OFF\nON");
        EXPECT_EQ(text_of(saved(c.after)), text_of(c.after));
        EXPECT_EQ(r->prefs_restart_request, c.restart);
    }
}

// The fonts dialog: "Auto" and the three fonts for each key; a changed key is removed for
// "Auto" or the key's default font and stored otherwise; Cancel stores nothing.
TEST(prefs_ui_dialogs, fonts) {
    struct row {
        const char* start;
        int         item;    // chosen for the key's popup
        int         key;     // 0 "font_b", 1 "font_mm", 2 "font_s"
        int         button;  // 0 OK, 1 Cancel
        keys        after;
        bool        restart;
    } rows[] = {
        {"", 3, 2, 0, {{"font_b", {}}, {"font_mm", {}}, {"font_s", "2"}}, true},
        {"", 2, 1, 0, {{"font_b", {}}, {"font_mm", "1"}, {"font_s", {}}}, true},
        {"font_mm 2\n", 0, 1, 0, {{"font_b", {}}, {"font_mm", {}}, {"font_s", {}}}, true},   // "Auto"
        {"font_b 0\n", 2, 0, 0, {{"font_b", {}}, {"font_mm", {}}, {"font_s", {}}}, true},    // the default font
        {"font_b 0\n", 1, 0, 0, {{"font_b", "0"}, {"font_mm", {}}, {"font_s", {}}}, false},  // what is stored
        {"font_s 1\n", 3, 2, 1, {{"font_b", {}}, {"font_mm", {}}, {"font_s", "1"}}, false},
    };
    prefs_run r;
    r.open(SECTION_INTERFACE);
    for (const row& c : rows) {
        SCOPED_TRACE(std::string("\"") + c.start + "\" key " + std::to_string(c.key) + " item " +
                     std::to_string(c.item) + (c.button ? " cancel" : " OK"));
        test_use_profile(std::string("nowin 1\n") + c.start);
        r->prefs_restart_request = 0;
        std::string menu, captions;
        r.then_click(button(PREFS_UI_FONTS));
        r.then([&](window_manager* wm) {
            dialog_item* it = dialog_items(wm);
            if (!it) return false;
            menu = it[0].menu;
            captions = std::string(it[0].str_value) + "|" + it[1].str_value + "|" + it[2].str_value;
            return true;
        });
        r.then_choose([&c](window_manager* wm) { return dialog_items(wm)[c.key].win; }, c.item);
        r.then_click_button(c.button);
        r.run();
        ASSERT_TRUE(r.steps.empty());
        EXPECT_EQ(menu, "Auto\nMedium monospace\nBig\nSmall");
        EXPECT_EQ(captions, "Big (main)|Middle mono (pat.editor)|Small (controllers)");
        EXPECT_EQ(text_of(saved(c.after)), text_of(c.after));
        EXPECT_EQ(r->prefs_restart_request, c.restart);
    }
}

// The user turns to another section while a dialog of the page waits: the page is gone when
// the dialog returns, so the answer is stored and nothing of the page is touched.
TEST(prefs_ui_dialogs, page_closed_while_its_dialog_waits) {
    for (prefs_ui_button b : {PREFS_UI_WINDOW, PREFS_UI_FONTS}) {
        SCOPED_TRACE(b);
        prefs_run r;
        r.open(SECTION_INTERFACE);
        r.then_click(button(b));
        r.then([](window_manager* wm) { return dialog_items(wm) != nullptr; });
        r.click_section(SECTION_AUDIO);
        r.then([](window_manager* wm) {
            prefs_data* d = (prefs_data*)wm->prefs_win->data;
            if (d->page->handler != prefs_audio_handler) return false;
            dialog_item* it = dialog_items(wm);
            it[1].value = it[0].type == DIALOG_ITEM_POPUP ? 2 : 1000;  // "Big" for the pattern editor, or the width
            return true;
        });
        r.then_click_button(0);
        r.run();
        ASSERT_TRUE(r.steps.empty());
        EXPECT_EQ(r.page()->handler, prefs_audio_handler);
        EXPECT_EQ(r->prefs_restart_request, 1);
        keys want = b == PREFS_UI_WINDOW ? keys{{"width", "1000"}} : keys{{"font_mm", "1"}};
        EXPECT_EQ(text_of(saved(want)), text_of(want));
    }
}
