// tests/widgets/dialog_item_test.cpp: a dialog's form on the windowless device: the widget,
// size, colour and place of each item type, rows of several items, the values each widget
// writes back as the user changes it, the refresh, and the growing array with its search.
#include <cstring>

#include "base/kmem.h"
#include "widgets/button.h"
#include "widgets/dialog_support.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "wm/wm_font.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/dialog_item_log.txt"));

constexpr uint32_t ROW_OF_3 = 2 << 1;  // row field: three items in this row
constexpr uint32_t FOCUS = 0x1;

// One of each type, three checkboxes in a row, an empty row.
enum { NUM, HEX, SLIDER, TXT, LABEL, POPUP, CHECK1, CHECK2, CHECK3, EMPTY, TOGGLE, END };

struct form {
    char        text[16] = "take.wav";
    dialog_item items[END + 1] = {
        {DIALOG_ITEM_NUM, 1, 100, 42, 0, nullptr, nullptr, 10, 0, nullptr},
        {DIALOG_ITEM_NUM_HEX, 0, 255, 0x1F, 0, nullptr, nullptr, 11, 0, nullptr},
        {DIALOG_ITEM_SLIDER, -50, 50, 10, 0, (char*)"Pan", nullptr, 12, 0, nullptr},
        {DIALOG_ITEM_TXT, 0, 0, 0, 0, text, nullptr, 13, FOCUS, nullptr},
        {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)"Channels:", nullptr, 14, 0, nullptr},
        {DIALOG_ITEM_POPUP, 0, 2, 1, 0, (char*)"Mode", "Mono\nStereo\nSurround", 15, 0, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, (char*)"Loop", nullptr, 16, ROW_OF_3, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 1, 0, (char*)"Fade", nullptr, 17, 0, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 5, 0, (char*)"Mute", nullptr, 18, 0, nullptr},
        {DIALOG_ITEM_EMPTY, 0, 0, 0, 0, nullptr, nullptr, 19, 0, nullptr},
        {DIALOG_ITEM_POPUP, 0, 1, 0, 0, (char*)"Side", "Left\nRight", 20, 0, nullptr},
        {},
    };
};

// The form's dialog, open without waiting; the text item's copy is freed with it.
struct form_run : dialog_run {
    form         f;
    wm_window*   frame = nullptr;
    wm_window*   win = nullptr;
    dialog_item* it = f.items;

    form_run() {
        wm->opt_dialog_items = f.items;
        frame = dialog_open("Form", nullptr, "OK;Cancel", 0, get());
        win = frame ? frame->children[0] : nullptr;
        draw();
    }
    ~form_run() {
        if (f.items[TXT].str_value != f.text) kmem_free(f.items[TXT].str_value);
    }
    uint32_t checked() { return widget_mix(wm->button_color, wm->selection_color, 176); }
};

}  // namespace

// [SECTION] Build

// Each type becomes its widget, named, sized and coloured by the table, one row each from
// element_space down, element_space apart; the text item's text becomes a copy of the
// record's own; the record with the focus bit gets the focus.
TEST(dialog_build_items, widget_of_each_type) {
    form_run r;
    ASSERT_NE(r.win, nullptr);
    window_manager* wm = r.get();
    dialog_item*    it = r.it;
    struct row {
        int         item;
        wm_handler  handler;
        const char* name;
        int         ysize;
        uint32_t    color;
    } rows[] = {
        {NUM, text_handler, "d.item.num", wm->text_ysize, wm->text_background},
        {HEX, text_handler, "d.item.num", wm->text_ysize, wm->text_background},
        {SLIDER, scrollbar_handler, "d.item.slider", wm->slider_ysize, wm->scroll_color},
        {TXT, text_handler, "d.item.txt", wm->text_ysize, wm->text_background},
        {LABEL, label_handler, "Channels:", font_char_height(r.win->font, wm), wm->dialog_color},
        {POPUP, button_handler, "Mode", wm->item_button_ysize, wm->button_color},
        {CHECK1, button_handler, "Loop", wm->text_ysize, wm->button_color},
        {CHECK2, button_handler, "Fade", wm->text_ysize, r.checked()},
        {CHECK3, button_handler, "Mute", wm->text_ysize, r.checked()},
        {TOGGLE, button_handler, "Side", wm->item_button_ysize, wm->button_color},
    };
    int E = wm->ui_space, y = E;
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        wm_window* w = it[c.item].win;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parent, r.win);
        EXPECT_EQ(w->handler, c.handler);
        EXPECT_STREQ(w->name, c.name);
        EXPECT_EQ(w->ysize, c.ysize);
        EXPECT_EQ(w->color, c.color);
        if (c.item == CHECK2 || c.item == CHECK3) {
            EXPECT_EQ(w->y, it[CHECK1].win->y) << "side by side";
            continue;
        }
        if (c.item == TOGGLE) y += E + E;  // the empty row between
        EXPECT_EQ(w->y, y);
        if (c.item != CHECK1) {
            EXPECT_EQ(w->x, E);
            EXPECT_EQ(w->xsize, r.win->xsize - 2 * E);
        }
        y += w->ysize + E;
    }
    EXPECT_EQ(it[EMPTY].win, nullptr);
    EXPECT_EQ(text_get_value(it[NUM].win, wm), 42);
    EXPECT_EQ(text_get_value(it[HEX].win, wm), 0x1F);
    EXPECT_EQ(scrollbar_get_value(it[SLIDER].win), 60) << "shown from the minimum";
    EXPECT_EQ(((scrollbar_data*)it[SLIDER].win->data)->offset, -50);
    EXPECT_EQ(((scrollbar_data*)it[SLIDER].win->data)->max, 100);
    EXPECT_STREQ(text_get_text(it[TXT].win, wm), "take.wav");
    EXPECT_NE(it[TXT].str_value, r.f.text) << "a copy of its own, which the caller frees";
    EXPECT_STREQ(it[TXT].str_value, "take.wav");
    EXPECT_EQ(button_get_menu_val(it[POPUP].win), 1);
    EXPECT_EQ(wm->focus_window, it[TXT].win);

    // The buttons start element_space below the last row.
    wm_window* ok = dialog_of(r.win)->buttons[0];
    EXPECT_EQ(ok->y, it[TOGGLE].win->y + it[TOGGLE].win->ysize + E);
}

// Items of a row share the dialog's width: with three, 0-33 %, 33-66 % and 66-100 %, each
// less element_space on the right and the first also on the left. An incomplete last row is
// built, but the dialog's height counts only the complete rows.
TEST(dialog_build_items, rows_of_several_items) {
    dialog_run r;
    window_manager* wm = r.get();
    int E = wm->ui_space;
    dialog_item items[] = {
        {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, (char*)"A", nullptr, 0, ROW_OF_3, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, (char*)"B", nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, (char*)"C", nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, (char*)"D", nullptr, 0, 1 << 1, nullptr},  // two per row, one given
        {},
    };
    wm->opt_dialog_items = items;
    wm_window* frame = dialog_open("Row", nullptr, "OK", 0, wm);
    ASSERT_NE(frame, nullptr);
    wm_window* win = frame->children[0];
    int        W = win->xsize;
    struct edge {
        int x1, x2;
    } want[] = {{E, W * 33 / 100 - E}, {W * 33 / 100, W * 66 / 100 - E}, {W * 66 / 100, W - E}, {E, W * 50 / 100 - E}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(items[i].win, nullptr);
        EXPECT_EQ(items[i].win->x, want[i].x1);
        EXPECT_EQ(items[i].win->x + items[i].win->xsize, want[i].x2);
    }
    EXPECT_EQ(items[3].win->y, items[0].win->y + wm->text_ysize + E);
    EXPECT_EQ(win->ysize, E + wm->text_ysize + E + wm->button_ysize + E) << "one complete row";
}

// [SECTION] Values written back

// Every widget writes its value into its record as the user changes it: a number typed past
// its maximum gives the maximum, a hex number its value, the slider its value from the
// minimum, the text a new copy, a two-item popup toggles; a checkbox flips between 0 and 1
// (5 counts as set) and shows it; a label takes nothing.
TEST(dialog_item_handler, values_written_back) {
    form_run r;
    window_manager* wm = r.get();
    dialog_item*    it = r.it;
    auto type_into = [&](int item, const char* keys) {
        r.pointer(WM_EVT_MOUSE_DOWN, it[item].win->screen_x + 2, it[item].win->screen_y + 2);
        r.pointer(WM_EVT_MOUSE_UP, it[item].win->screen_x + 2, it[item].win->screen_y + 2);
        text_set_cursor_pos(it[item].win, 1000);
        for (const char* k = keys; *k; k++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, *k, 0, 1024, wm);
        dispatch_all(wm);
    };
    auto click = [&](int item) {
        wm_window* w = it[item].win;
        r.pointer(WM_EVT_MOUSE_DOWN, w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2);
        r.pointer(WM_EVT_MOUSE_UP, w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2);
    };

    type_into(NUM, "0");
    EXPECT_EQ(it[NUM].value, 100) << "420 is past the maximum";
    type_into(HEX, "\b\ba");
    EXPECT_EQ(it[HEX].value, 0xA);
    scrollbar_set_value_and_notify(it[SLIDER].win, 75, wm);
    EXPECT_EQ(it[SLIDER].value, 25);
    type_into(TXT, "x");
    EXPECT_STREQ(it[TXT].str_value, "take.wavx");
    click(TOGGLE);
    EXPECT_EQ(it[TOGGLE].value, 1);
    click(LABEL);
    EXPECT_EQ(it[LABEL].value, 0);

    struct step {
        int      item;
        int32_t  value;
        uint32_t color;
    } steps[] = {{CHECK3, 0, wm->button_color}, {CHECK3, 1, r.checked()}, {CHECK1, 1, r.checked()}, {CHECK1, 0, wm->button_color}};
    for (const step& s : steps) {
        click(s.item);
        EXPECT_EQ(it[s.item].value, s.value);
        EXPECT_EQ(it[s.item].win->color, s.color);
        r.draw();
        EXPECT_EQ(r.px(it[s.item].win, 1, 1), s.color);
    }
}

// The text item that takes the focus when the dialog opens: typing goes into it, Enter leaves
// it with its text written back, and the dialog keeps the keys: the next Enter answers it.
TEST(dialog_item_handler, enter_leaves_the_focus_field_and_the_dialog_keeps_the_keys) {
    dialog_run r;
    form       f;
    r->opt_dialog_items = f.items;
    for (int key : {(int)KEY_END, (int)'2', (int)KEY_ENTER, (int)KEY_ENTER}) r.then_key(key);
    EXPECT_EQ(dialog_with_flags("Form", nullptr, "OK;Cancel", 0, r.get()), 0);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_STREQ(f.items[TXT].str_value, "take.wav2");
    kmem_free(f.items[TXT].str_value);
}

// A popup item opens its menu in a loop of its own inside the dialog's loop; the item
// chosen there is written back, and the dialog then answers as usual.
TEST(dialog_item_handler, a_popup_item_chooses_in_a_loop_of_its_own) {
    dialog_run r;
    window_manager* wm = r.get();
    form        f;
    f.items[TXT].flags = 0;  // the dialog has the keys
    wm->opt_dialog_items = f.items;
    r.then_click([](window_manager* wm) {
        dialog_data* d = dialog_of(top_dialog(wm));
        return d ? d->items[POPUP].win : nullptr;
    });
    r.then([](window_manager* wm) { return wm->modal_depth == 2; });
    for (int key : {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}) r.then_key(key);  // from none to the third
    r.then([](window_manager* wm) { return wm->modal_depth == 1; });
    r.then_key(KEY_ENTER);
    EXPECT_EQ(dialog_with_flags("Form", nullptr, "OK;Cancel", 0, wm), 0);
    EXPECT_EQ(r.deepest, 2);
    EXPECT_EQ(f.items[POPUP].value, 2);
    EXPECT_TRUE(r.steps.empty());
    kmem_free(f.items[TXT].str_value);
}

// A refresh re-reads numbers (range and value), the slider, the text and the popup from the
// records; labels and checkboxes stay, nothing moves.
TEST(dialog_reinit_items, refreshes_values) {
    form_run r;
    window_manager* wm = r.get();
    dialog_item*    it = r.it;
    int             y = it[SLIDER].win->y;
    it[NUM].min = 200;
    it[NUM].max = 300;
    it[NUM].value = 250;
    it[SLIDER].value = -50;
    it[SLIDER].str_value = (char*)"Balance";
    kmem_free(it[TXT].str_value);
    it[TXT].str_value = kmem_strdup("other.wav");
    it[POPUP].value = 2;
    it[CHECK1].value = 1;
    dialog_reinit_items(r.frame, true);
    EXPECT_EQ(text_get_value(it[NUM].win, wm), 250);
    text_set_value(it[NUM].win, 999, wm);
    EXPECT_EQ(text_get_value(it[NUM].win, wm), 300) << "the new range";
    EXPECT_EQ(scrollbar_get_value(it[SLIDER].win), 0);
    EXPECT_STREQ(((scrollbar_data*)it[SLIDER].win->data)->name, "Balance");
    EXPECT_STREQ(text_get_text(it[TXT].win, wm), "other.wav");
    EXPECT_EQ(button_get_menu_val(it[POPUP].win), 2);
    EXPECT_EQ(it[CHECK1].win->color, wm->button_color);
    EXPECT_EQ(it[SLIDER].win->y, y);
    EXPECT_EQ(wm->focus_window, it[TXT].win);
}

// [SECTION] The array

// Nine records asked of a null array leave 16, the last seven zero, so an end record always
// follows; each is the first free one. The search includes the end record; a null array
// finds nothing; an array that cannot grow gives null and keeps its records.
TEST(dialog_new_item, grows_by_eight_and_finds_by_id) {
    dialog_run   r;
    dialog_item* items = nullptr;
    for (int i = 0; i < 9; i++) {
        dialog_item* it = dialog_new_item(&items);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it, items + i);
        it->type = DIALOG_ITEM_LABEL;
        it->id = 100 + i;
    }
    ASSERT_EQ(kmem_get_size(items), 16 * sizeof(dialog_item));
    static const dialog_item zero = {};
    for (int i = 9; i < 16; i++) EXPECT_EQ(memcmp(&items[i], &zero, sizeof(zero)), 0) << i;
    EXPECT_EQ(dialog_find_item(items, 104), items + 4);
    EXPECT_EQ(dialog_find_item(items, 0), items + 9) << "the end record";
    EXPECT_EQ(dialog_find_item(items, 555), nullptr);
    EXPECT_EQ(dialog_find_item(nullptr, 0), nullptr);

    for (int i = 9; i < 15; i++) items[i].type = DIALOG_ITEM_EMPTY;  // the next record needs growth
    dialog_item* kept = items;
    kmem_set_test_limit(kmem_get_usage());
    EXPECT_EQ(dialog_new_item(&items), nullptr);
    kmem_set_test_limit(0);
    EXPECT_EQ(items, kept);
    EXPECT_EQ(items[8].id, 108);
    kmem_free(items);
}
