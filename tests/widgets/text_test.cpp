// tests/widgets/text_test.cpp: the text field on the windowless device, driven by pointer and
// key events through the queue: options, editing keys and the Shift table, actions and the
// focus, Tab order on a grid, actions that remove the fields, numbers parsed in 64 bits and
// clamped, "-" and "+", the clipboard through its real files, paste of any length, the
// read-only field, the pointer and drawing. The picture of them all: widgets_picture_test.cpp.
#include <unistd.h>

#include <algorithm>

#include "base/desktop.h"
#include "base/kfs.h"
#include "held_clock.h"
#include "widgets/button.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/panel_support.h"
#include "wm/wm_clipboard.h"

namespace {

// The process-local clipboard (no SDL window here) outlives the window managers of the tests.
class text_env : public wm_tree_env {
public:
    text_env() : wm_tree_env("1:/text_log.txt") {}
    void TearDown() override {
        wm_clipboard_clear(nullptr);
        wm_tree_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new text_env);

struct action_log {
    int              calls = 0;
    std::vector<int> actions;  // text_get_last_action at each call
};

int log_action(void* user_data, wm_window* win, window_manager*) {
    action_log* a = (action_log*)user_data;
    a->calls++;
    a->actions.push_back(text_get_last_action(win));
    return 0;
}

struct field_opts {
    int     mode = TEXT_MODE_TEXT;
    int     min = 0;
    int     max = 0;
    uint8_t misc = 0;
    uint8_t flags = 0;
};

struct text_run : panel_run {
    using panel_run::panel_run;
    action_log log;
    wm_window* field(const char* name, int x, int y, int w, int h, field_opts o = {}, wm_window* parent = nullptr) {
        wm->opt_text_mode = o.mode;
        wm->opt_text_min = o.min;
        wm->opt_text_max = o.max;
        wm->opt_misc_flags = o.misc;
        wm->opt_text_flags = o.flags;
        wm_window* f = new_window(name, x, y, w, h, 0xF0F0F0, parent ? parent : panel, text_handler, get());
        set_action_handler(f, log_action, &log, get());
        layout();
        return f;
    }
    // A field with the focus and the cursor at pos in text.
    wm_window* editing(const char* text, int pos, uint32_t flags = 0) {
        wm_window* f = field("F", 4, 4, 100, 16);
        click(f);
        text_set_flags(f, flags);
        text_set_text(f, text, get());
        text_set_cursor_pos(f, pos);
        return f;
    }
    std::string text(wm_window* f) { return text_get_text(f, get()); }
};

text_data* tdata(wm_window* f) { return (text_data*)f->data; }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// One key: its code and the modifiers held.
struct keystroke {
    int key;
    int flags = 0;
};

}  // namespace

// [SECTION] Options

// The create event takes the text options and clears the ones it reads (only bit 0x4 of
// opt_misc_flags); text mode gets a hidden clear button, numeric modes "-" and "+" with
// auto-repeat; a field made after a numeric one is a plain text field again.
TEST(text_handler, takes_and_clears_its_options) {
    struct row {
        const char*              name;
        field_opts               o;
        bool                     readonly, zero_empty;
        std::vector<std::string> children;
        uint8_t                  misc_left;
    } rows[] = {
        {"text", {}, false, false, {"x"}, 0},
        {"decimal", {TEXT_MODE_DEC, -5, 10}, false, false, {"-", "+"}, 0},
        {"hex, read-only, zero empty, a divider bit", {TEXT_MODE_HEX, 0, 255, MISC_OPT_TEXT_READONLY | 0x1, TEXT_OPT_ZERO_EMPTY},
         true, true, {"-", "+"}, 0x1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.field("F", 0, 0, 100, 20, w.o);
        text_data* d = tdata(f);
        EXPECT_EQ(d->mode, w.o.mode);
        EXPECT_EQ(d->min, w.o.min);
        EXPECT_EQ(d->max, w.o.max);
        EXPECT_EQ((d->state & TEXT_STATE_READONLY) != 0, w.readonly);
        EXPECT_EQ((d->state & TEXT_STATE_ZERO_EMPTY) != 0, w.zero_empty);
        EXPECT_EQ(d->zoom, 256);
        EXPECT_EQ(d->step, 1);
        EXPECT_EQ(kmem_get_size(d->text), 32 * sizeof(uint32_t));
        EXPECT_EQ(r->opt_text_mode + r->opt_text_min + r->opt_text_max + r->opt_text_flags, 0);
        EXPECT_EQ(r->opt_misc_flags, w.misc_left);
        EXPECT_EQ(r->opt_button_flags, 0);
        std::vector<std::string> names;
        for (int i = 0; i < f->children_count; i++) names.push_back(f->children[i]->name);
        EXPECT_EQ(names, w.children);
        int b = std::min(20 * 235 / 256, (int)r->control_size);
        if (w.o.mode == TEXT_MODE_TEXT) {
            EXPECT_EQ(d->clear_button, f->children[0]);
            EXPECT_FALSE(f->children[0]->visible);
            EXPECT_EQ(f->children[0]->x, 100 - b);
            EXPECT_EQ(d->reserved_xsize, 0);
        } else {
            EXPECT_EQ(d->clear_button, nullptr);
            EXPECT_EQ(f->children[0]->x, 100 - 2 * b);
            EXPECT_EQ(f->children[1]->x, 100 - b);
            EXPECT_EQ(f->children[1]->xsize, b);
            EXPECT_EQ(button_get_flags(f->children[1]), BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT);
            EXPECT_EQ(d->reserved_xsize, 2 * r->control_size);
        }
    }
    text_run r;
    ASSERT_EQ(r.result, 0);
    r.field("N", 0, 0, 100, 20, {TEXT_MODE_DEC, 0, 10});
    r->opt_text_min = 0;  // nothing written for the second field
    EXPECT_EQ(tdata(r.field("T", 0, 30, 100, 20))->mode, TEXT_MODE_TEXT);
}

// [SECTION] Keys

// Characters go in at the cursor, Backspace and Delete take one out, the arrows, Home and End
// move without passing the ends; Ctrl with another key and keys outside 32..126 do nothing.
TEST(text_handler, keys_edit_the_text) {
    struct row {
        const char*            name;
        const char*            start;
        int                    cursor;
        std::vector<keystroke> keys;
        const char*            want;
        int                    want_cursor;
    } rows[] = {
        {"typing", "", 0, {{'a'}, {'b'}, {'c'}}, "abc", 3},
        {"in the middle", "ad", 1, {{'b'}, {'c'}}, "abcd", 3},
        {"Shift makes capitals", "", 0, {{'q', WM_EVT_FLAG_SHIFT}, {'q'}}, "Qq", 2},
        {"Backspace", "abc", 2, {{KEY_BACKSPACE}}, "ac", 1},
        {"Backspace at the start", "ab", 0, {{KEY_BACKSPACE}}, "ab", 0},
        {"Delete", "abc", 0, {{KEY_DELETE}}, "bc", 0},
        {"Delete at the end", "ab", 2, {{KEY_DELETE}}, "ab", 2},
        {"Left past the start", "abc", 1, {{KEY_LEFT}, {KEY_LEFT}, {KEY_LEFT}}, "abc", 0},
        {"Right past the end", "abc", 1, {{KEY_RIGHT}, {KEY_RIGHT}, {KEY_RIGHT}}, "abc", 3},
        {"Home and End", "abc", 1, {{KEY_END}, {'d'}, {KEY_HOME}, {'0'}}, "0abcd", 1},
        {"Ctrl and a letter", "ab", 2, {{'x', WM_EVT_FLAG_CTRL}, {'a', WM_EVT_FLAG_CTRL}}, "ab", 2},
        {"keys outside 32..126", "ab", 2, {{KEY_F1}, {KEY_UP}, {KEY_INSERT}, {127}}, "ab", 2},
        {"multi-byte text", "é€", 1, {{'x'}}, "éx€", 2},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.editing(w.start, w.cursor);
        for (keystroke k : w.keys) r.key(k.key, k.flags);
        EXPECT_EQ(r.text(f), w.want);
        EXPECT_EQ(text_get_cursor_pos(f), w.want_cursor);
    }
}

// Shift gives a US keyboard's shifted characters.
TEST(text_handler, shift_table) {
    const std::string keys = "',-./0123456789;=[\\]`abcxyz";
    const std::string want = "\"<_>?)!@#$%^&*(:+{|}~ABCXYZ";
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.editing("", 0);
    for (char c : keys) r.key((uint8_t)c, WM_EVT_FLAG_SHIFT);
    EXPECT_EQ(r.text(f), want);
}

// Every insertion, Backspace or Delete (even one that removes nothing) marks the field edited
// and, with TEXT_FLAG_CHANGE_ACTION, reports TEXT_ACTION_CHANGED; cursor moves do neither.
TEST(text_handler, edits_are_reported) {
    struct row {
        uint32_t flags;
        int      calls;
    } rows[] = {{TEXT_FLAG_CHANGE_ACTION, 3}, {0, 0}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.flags);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.editing("", 0, w.flags);
        r.key(KEY_LEFT);
        EXPECT_EQ(text_is_editing(f), 0);
        for (int k : {(int)'a', (int)KEY_BACKSPACE, (int)KEY_BACKSPACE, (int)KEY_HOME}) r.key(k);
        EXPECT_EQ(text_is_editing(f), 1);
        EXPECT_EQ(r.log.calls, w.calls);
        for (int a : r.log.actions) EXPECT_EQ(a, TEXT_ACTION_CHANGED);
    }
}

// Enter and Escape end the editing and give the focus back to the window that had it before
// the press; Enter reports, Escape only with TEXT_FLAG_ESCAPE_ACTION. Keys then pass by.
TEST(text_handler, enter_and_escape_give_the_focus_back) {
    struct row {
        int              key;
        uint32_t         flags;
        std::vector<int> actions;
    } rows[] = {
        {KEY_ENTER, 0, {TEXT_ACTION_ENTER}},
        {KEY_ESCAPE, 0, {}},
        {KEY_ESCAPE, TEXT_FLAG_ESCAPE_ACTION, {TEXT_ACTION_ESCAPE}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.key);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.editing("ab", 2, w.flags);
        r.key('c');
        r.key(w.key);
        EXPECT_EQ(r.log.actions, w.actions);
        EXPECT_EQ(r->focus_window, r.panel);
        EXPECT_EQ(tdata(f)->state & (TEXT_STATE_ACTIVE | TEXT_STATE_EDITED), 0u);
        r.key('d');
        EXPECT_EQ(r.text(f), "abc");
    }
}

// [SECTION] Tab

// A grid of fields: A B C on the first row, D E and a read-only R on the second. Tab goes to
// the next writable field in reading order (the last of a row to the first of the next),
// Shift+Tab back; where there is none it does nothing but is still taken. The field left
// reports TEXT_ACTION_TAB; the new one edits and gives the focus back to the panel on Enter.
TEST(text_handler, tab_order_on_a_grid) {
    struct row {
        const char* from;
        bool        shift;
        const char* to;  // null: stays
    } rows[] = {
        {"A", false, "B"}, {"B", false, "C"}, {"C", false, "D"}, {"D", false, "E"}, {"E", false, nullptr},
        {"E", true, "D"},  {"D", true, "C"},  {"B", true, "A"},  {"A", true, nullptr},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::string(w.from) + (w.shift ? " shift" : ""));
        text_run r;
        ASSERT_EQ(r.result, 0);
        std::map<std::string, wm_window*> grid;
        // Created out of order: the order comes from the positions.
        const char* names[] = {"E", "C", "A", "R", "D", "B"};
        const int   pos[][2] = {{40, 20}, {80, 0}, {0, 0}, {80, 20}, {0, 20}, {40, 0}};
        for (int i = 0; i < 6; i++)
            grid[names[i]] = r.field(names[i], pos[i][0], pos[i][1], 36, 16,
                                     {TEXT_MODE_TEXT, 0, 0, (uint8_t)(names[i][0] == 'R' ? MISC_OPT_TEXT_READONLY : 0)});
        wm_window* from = grid[w.from];
        r.click(from);
        wm_event e = {WM_EVT_KEY_DOWN, (uint16_t)(w.shift ? WM_EVT_FLAG_SHIFT : 0), 0, 0, 0, KEY_TAB, 0, 0, from};
        EXPECT_EQ(text_handler(&e, r.get()), 1);
        if (!w.to) {
            EXPECT_EQ(r->focus_window, from);
            EXPECT_EQ(r.log.calls, 0);
            continue;
        }
        wm_window* to = grid[w.to];
        EXPECT_EQ(r.log.actions, std::vector<int>{TEXT_ACTION_TAB});
        EXPECT_EQ(r->focus_window, to);
        EXPECT_FALSE(tdata(from)->state & TEXT_STATE_ACTIVE);
        r.type("z");
        EXPECT_EQ(r.text(to), "z");
        r.key(KEY_ENTER);
        EXPECT_EQ(r->focus_window, r.panel);
    }
}

// [SECTION] Removal from the action

// A dialog's field whose action removes the dialog, after which new windows take the freed
// records: Tab (to a field that is gone with it), Enter, the clear button and "+" must not
// touch the removed data (ASan fails the test if they do).
TEST(text_handler, an_action_that_removes_the_fields) {
    enum { TAB, ENTER, CLEAR, PLUS };
    for (int how : {TAB, ENTER, CLEAR, PLUS}) {
        SCOPED_TRACE(how);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* dialog = log_window("dialog", 0, 0, 128, 100, r.panel, r.get());
        field_opts o;
        if (how == PLUS) o = {TEXT_MODE_DEC, 0, 10};
        wm_window* f = r.field("F1", 0, 0, 100, 20, o, dialog);
        wm_window* g = r.field("F2", 0, 40, 100, 20, o, dialog);
        dialog_remover m = {dialog, r.get()};
        set_action_handler(f, dialog_remover::action, &m, r.get());
        text_set_flags(f, TEXT_FLAG_CHANGE_ACTION);
        uint16_t fid = f->id, gid = g->id;
        r.click(f);
        switch (how) {
        case TAB: r.key(KEY_TAB); break;
        case ENTER: r.key(KEY_ENTER); break;
        case CLEAR:
            r.type("abc");  // the first change removes the dialog already
            break;
        case PLUS: r.click(f->children[1]); break;
        }
        EXPECT_EQ(m.calls, 1);
        EXPECT_FALSE(is_same_window(f, fid));
        EXPECT_FALSE(is_same_window(g, gid));
        EXPECT_NE(r->focus_window, g);
        remove_window(m.reborn, r.get());
    }
    // The clear button itself: typed text, then a click on "x" whose change removes the dialog.
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* dialog = log_window("dialog", 0, 0, 128, 100, r.panel, r.get());
    wm_window* f = r.field("F1", 0, 0, 100, 20, {}, dialog);
    r.click(f);
    r.type("abc");
    r.draw();
    wm_window* x = tdata(f)->clear_button;
    ASSERT_TRUE(x->visible);
    dialog_remover m = {dialog, r.get()};
    set_action_handler(f, dialog_remover::action, &m, r.get());
    text_set_flags(f, TEXT_FLAG_CHANGE_ACTION);
    uint16_t xid = x->id;
    r.click(x);
    EXPECT_EQ(m.calls, 1);
    EXPECT_FALSE(is_same_window(x, xid));
    remove_window(m.reborn, r.get());
}

// [SECTION] Numbers

// The text is read in 64 bits, then clamped: texts beyond 32 bits do not wrap into the range
// or out of it; digits are read from the end with other characters skipped.
TEST(text_get_value, parses_in_64_bits_then_clamps) {
    struct row {
        int         mode, min, max;
        const char* text;
        int         want;
    } rows[] = {
        {TEXT_MODE_DEC, 0, 10, "abc5", 5},
        {TEXT_MODE_DEC, 0, 10, "12", 10},
        {TEXT_MODE_DEC, 0, 10, "4294967301", 10},  // 2^32 + 5: wrapped to 5 in 32 bits
        {TEXT_MODE_DEC, 0, 10, "2147483648", 10},  // 2^31: negative in 32 bits
        {TEXT_MODE_DEC, 0, 10, "-3", 0},
        {TEXT_MODE_DEC, 0, 10, "99999999999999999999999", 10},
        {TEXT_MODE_DEC, 0, 10, "-99999999999999999999999", 0},
        {TEXT_MODE_DEC, 0, 10, "000000000000000000000007", 7},
        {TEXT_MODE_DEC, INT32_MIN, INT32_MAX, "-2147483648", INT32_MIN},
        {TEXT_MODE_DEC, INT32_MIN, INT32_MAX, "-2147483649", INT32_MIN},
        {TEXT_MODE_HEX, 0, 255, "ff", 255},
        {TEXT_MODE_HEX, 0, 255, "100000005", 255},
        {TEXT_MODE_HEX, 0, 0x7FFFFFFF, "FFFFFFFF", 0x7FFFFFFF},
        {TEXT_MODE_HEX, -10, 10, "FFFFFFFB", -5},  // how text_set_value writes -5
        {TEXT_MODE_HEX, 0, 255, "", 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.text);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.field("N", 0, 0, 100, 20, {w.mode, w.min, w.max});
        text_set_text(f, w.text, r.get());
        EXPECT_EQ(text_get_value(f, r.get()), w.want);
    }
}

// text_set_value clamps and writes decimal or hexadecimal, 0 as nothing with the zero-empty
// option; an unchanged text is neither set nor drawn again.
TEST(text_set_value, writes_the_clamped_value) {
    struct row {
        field_opts  o;
        int         value;
        const char* want;
    } rows[] = {
        {{TEXT_MODE_DEC, -10, 10}, 7, "7"},
        {{TEXT_MODE_DEC, -10, 10}, -70, "-10"},
        {{TEXT_MODE_DEC, -10, 10}, 12, "10"},
        {{TEXT_MODE_HEX, 0, 0xFFFF}, 0xBEEF, "BEEF"},
        {{TEXT_MODE_HEX, -10, 10}, -5, "FFFFFFFB"},
        {{TEXT_MODE_DEC, 0, 10, 0, TEXT_OPT_ZERO_EMPTY}, 0, ""},
        {{TEXT_MODE_DEC, 0, 10}, 0, "0"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.want);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.field("N", 0, 0, 100, 20, w.o);
        text_set_value(f, w.value, r.get());
        EXPECT_EQ(r.text(f), w.want);
        EXPECT_EQ(text_get_value(f, r.get()), std::clamp(w.value, w.o.min, w.o.max));
    }
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.field("N", 0, 0, 100, 20, {TEXT_MODE_DEC, 0, 10, 0, TEXT_OPT_ZERO_EMPTY});
    r.draw();
    uint32_t drawn = r->screen_changed;
    text_set_value(f, 0, r.get());
    EXPECT_EQ(r->screen_changed, drawn) << "an unchanged text is not drawn again";
    text_set_value(f, 3, r.get());
    EXPECT_GT(r->screen_changed, drawn);
}

// "-" and "+" step by the step within the range and report a change on every press, also
// at the ends of the range.
TEST(text_handler, minus_and_plus) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.field("N", 0, 0, 100, 20, {TEXT_MODE_DEC, -4, 10});
    text_set_step(f, 3);
    wm_window* minus = f->children[0];
    wm_window* plus = f->children[1];
    std::vector<int> seen;
    for (wm_window* b : {plus, plus, plus, plus, plus, minus, minus, minus, minus, minus, minus}) {
        r.click(b);
        seen.push_back(text_get_value(f, r.get()));
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 6, 9, 10, 10, 7, 4, 1, -2, -4, -4}));
    EXPECT_EQ(r.log.calls, 11);
    EXPECT_EQ(r->focus_window, r.panel);
}

// [SECTION] Clipboard

// Ctrl+C in one field and Ctrl+V in another carry the text through the real clipboard path
// (the copy file, the desktop clipboard, the paste file); the copy file is gone afterwards.
TEST(text_handler, copy_then_paste) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* a = r.field("A", 0, 0, 100, 16);
    wm_window* b = r.field("B", 0, 30, 100, 16);
    text_set_flags(b, TEXT_FLAG_CHANGE_ACTION);
    r.click(a);
    r.type("kick 1");
    r.key('c', WM_EVT_FLAG_CTRL);
    r.key(KEY_ENTER);
    char* held = wm_clipboard_get_text(r.get());
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, "kick 1");
    kmem_free(held);
    char copy_file[64];
    snprintf(copy_file, sizeof(copy_file), "3:/text_clipboard_%d", (int)getpid());
    EXPECT_EQ(kfs_get_file_size(copy_file), 0u);
    r.click(b);
    r.type("<>");
    r.key(KEY_LEFT);
    r.key('v', WM_EVT_FLAG_CTRL);
    EXPECT_EQ(r.text(b), "<kick 1>");
    EXPECT_EQ(text_get_cursor_pos(b), 7);
    // Enter in the first field, then two typed characters and the paste in the second.
    EXPECT_EQ(r.log.actions, (std::vector<int>{TEXT_ACTION_ENTER, TEXT_ACTION_CHANGED, TEXT_ACTION_CHANGED,
                                               TEXT_ACTION_CHANGED}));
    EXPECT_EQ(text_is_editing(b), 1);
}

// Paste inserts all the clipboard holds: the block grows to the inserted length first (a
// 40-character text overran the 32-character block), and the cursor moves by the characters
// inserted (bad UTF-8 bytes are skipped), never past the end. An empty clipboard does nothing.
TEST(text_handler, paste_of_any_length) {
    const std::string forty = repeat("0123456789", 4);
    struct row {
        const char* name;
        const char* start;
        int         cursor;
        std::string clip;
        std::string want;
        int         want_cursor;
    } rows[] = {
        {"40 characters into an empty field", "", 0, forty, forty, 40},
        {"40 characters into the middle", "[]", 1, forty, "[" + forty + "]", 41},
        {"multi-byte characters", "ab", 2, "é€😀", "abé€😀", 5},
        {"bad UTF-8 skipped", "", 0, "a\xFF\x80" "b\xC3", "ab", 2},
        {"a long text", "x", 0, repeat("abcdefgh", 500), repeat("abcdefgh", 500) + "x", 4000},
        {"empty clipboard", "ab", 1, "", "ab", 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        text_run r;
        ASSERT_EQ(r.result, 0);
        wm_window* f = r.editing(w.start, w.cursor);
        wm_clipboard_set_text(r.get(), w.clip.c_str());
        r.key('v', WM_EVT_FLAG_CTRL);
        EXPECT_EQ(r.text(f), w.want);
        EXPECT_EQ(text_get_cursor_pos(f), w.want_cursor);
        r.key('!');
        EXPECT_EQ(text_get_cursor_pos(f), w.want_cursor + 1);
        r.draw();
    }
}

// A text past 65536 characters is cut there, with a log line; the field still edits.
TEST(text_handler, paste_beyond_the_bound) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.editing("ab", 1);
    wm_clipboard_set_text(r.get(), repeat("x", 70000).c_str());
    size_t before = test_log_text().size();
    r.key('v', WM_EVT_FLAG_CTRL);
    std::string t = r.text(f);
    EXPECT_EQ(t.size(), 65536u);
    EXPECT_EQ(t.front(), 'a');
    EXPECT_EQ(t.back(), 'b');
    EXPECT_EQ(text_get_cursor_pos(f), 65535);
    EXPECT_EQ(test_count_of(test_log_text().substr(before), "text cut to 65536 characters"), 1);
    r.key('y');  // full: nothing more goes in
    EXPECT_EQ(r.text(f).size(), 65536u);
    r.key(KEY_BACKSPACE);
    EXPECT_EQ(r.text(f).size(), 65535u);
}

// Typing at the end of a 31-character text grows the block before the 32nd character lands.
TEST(text_handler, typing_grows_the_block) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.editing(repeat("a", 31).c_str(), 31);
    ASSERT_EQ(kmem_get_size(tdata(f)->text), 32 * sizeof(uint32_t));
    r.key('b');
    EXPECT_EQ(kmem_get_size(tdata(f)->text), 48 * sizeof(uint32_t));
    EXPECT_EQ(r.text(f), repeat("a", 31) + "b");
    r.type(repeat("c", 100));
    EXPECT_EQ(r.text(f).size(), 132u);
}

// [SECTION] Pointer, read-only and drawing

// A press puts the cursor on the cell under the pointer (the terminating cell reaches past
// the text); a point beyond the visible width scrolls by one cursor width at most every 50 ms.
TEST(text_handler, pointer_places_the_cursor_and_scrolls) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.field("F", 0, 0, 100, 16);
    window_manager* wm = r.get();
    text_set_text(f, "Wide", wm);
    int font = f->font;
    int w0 = font_char_width('W', font, wm), w1 = font_char_width('i', font, wm);
    struct row {
        int x, cursor;
    } rows[] = {{0, 0}, {w0 - 1, 0}, {w0, 1}, {w0 + w1, 2}, {70, 4}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.x);
        r.click(f, w.x, 4);
        EXPECT_EQ(text_get_cursor_pos(f), w.cursor);
    }
    text_set_text(f, repeat("m", 60).c_str(), wm);
    r.draw();
    text_data* d = tdata(f);
    int visible = 100 - d->reserved_xsize - d->cursor_xsize;
    ASSERT_GT(d->text_xsize, visible);
    int right = d->clear_button->x - 1;  // beyond the visible width, left of the clear button
    ASSERT_GT(right, visible);
    held_clock clock;
    r.pointer_in(f, WM_EVT_MOUSE_DOWN, right, 4);
    EXPECT_EQ(d->offset, -d->cursor_xsize);
    r.pointer_in(f, WM_EVT_MOUSE_MOVE, right, 4);
    EXPECT_EQ(d->offset, -d->cursor_xsize) << "not again within 50 ms";
    clock.advance(60);
    r.pointer_in(f, WM_EVT_MOUSE_MOVE, right, 4);
    EXPECT_EQ(d->offset, -2 * d->cursor_xsize);
    for (int i = 0; i < 100; i++) {
        clock.advance(100);
        r.pointer_in(f, WM_EVT_MOUSE_MOVE, right, 4);
    }
    EXPECT_EQ(d->offset, visible - d->text_xsize) << "stops at the end of the text";
    clock.advance(100);
    r.pointer_in(f, WM_EVT_MOUSE_MOVE, 0, 4);
    EXPECT_EQ(d->offset, visible - d->text_xsize + d->cursor_xsize);
    r.pointer_in(f, WM_EVT_MOUSE_UP, 0, 4);
}

// A read-only field takes no keys and no clicks but keeps the end of a long text in view.
TEST(text_handler, read_only_shows_the_end) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* f = r.field("R", 0, 0, 100, 16, {TEXT_MODE_TEXT, 0, 0, MISC_OPT_TEXT_READONLY});
    const std::string text = repeat("-", 60) + "MW";
    text_set_text(f, text.c_str(), r.get());
    r.click(f, 50, 4);
    r.type("abc");
    r.key(KEY_BACKSPACE);
    EXPECT_EQ(r.text(f), text);
    EXPECT_EQ(text_get_cursor_pos(f), 0);
    EXPECT_FALSE(tdata(f)->state & TEXT_STATE_ACTIVE);
    r.draw();
    // "MW" ends one pixel before the right edge; "-" glyphs fill the rest.
    int mw = font_string_width("MW", f->font, r.get());
    EXPECT_GT(r.count(f, r->color3, 99 - mw, 0, mw, 16), 10);
    EXPECT_EQ(r.count(f, r->color3, 99, 0, 1, 16), 0);
    EXPECT_GT(r.count(f, r->color3, 0, 0, 20, 16), 0);
}

// An empty field that is not edited shows "..."; an edited one shows the cursor block in the
// half mix of text and field colour and the clear button once there is text; a cursor moved
// past the visible width scrolls into view; a big character from the on-screen keyboard is
// drawn once over a shade.
TEST(text_handler, drawing) {
    text_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    wm_window* f = r.field("F", 0, 0, 100, 16);
    const uint32_t field = 0xF0F0F0, block = widget_mix(wm->color3, field, 128);
    r.draw();
    EXPECT_GT(r.count(f, wm->color3, 0, 0, 100, 16), 0) << "...";
    r.click(f);
    r.draw();
    EXPECT_EQ(r.count(f, wm->color3, 0, 0, 100, 16), 0);
    int space = font_char_width(' ', f->font, wm);
    EXPECT_EQ(r.count(f, block, 0, 0, 100, 16), space * 16) << "the cursor block at the end";
    EXPECT_FALSE(tdata(f)->clear_button->visible);
    r.type("abc");
    EXPECT_TRUE(tdata(f)->clear_button->visible);
    EXPECT_EQ(tdata(f)->reserved_xsize, wm->control_size);
    r.type(repeat("w", 40));
    text_data* d = tdata(f);
    int visible = 100 - d->reserved_xsize - d->cursor_xsize;
    EXPECT_LT(d->offset, 0);
    EXPECT_EQ(r.count(f, block, visible - space, 0, space, 16), space * 16) << "the cursor ends at the visible edge";
    r.key(KEY_HOME);
    EXPECT_EQ(d->offset, 0);
    EXPECT_GT(r.count(f, block, 0, 0, 10, 16), 0);
    r.click(d->clear_button);
    EXPECT_EQ(r.text(f), "");
    EXPECT_FALSE(d->clear_button->visible);
    send_event(f, WM_EVT_SHOW_CHAR, 0, 0, 0, 'Q', 0, 1024, wm);
    dispatch_all(wm);
    EXPECT_EQ(d->show_char, 0u);
    EXPECT_EQ(r.pixel(f, 95, 1), wm_blend(wm->color0, field, 160)) << "the shade";
    r.draw();
    EXPECT_EQ(r.pixel(f, 95, 1), field) << "drawn once";
}
