// tests/app/pattern/pat_note_test.cpp: note entry from the computer keyboard: what reaches the song
// engine's key-event ring and what lands in the cell under the cursor, as one table of key
// sequences (octave 9 limit, two keys for one note, digits into velocity, octave and module,
// Delete on the note field, the held note whose release typed a character); the echo of a
// computer key and of a MIDI note; and keys played through the running sound stream whose
// echo writes the cells with the cursor moving by the edit step.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/app_frame.h"
#include "app/pattern/pat_note.h"
#include "app/pattern/piano.h"
#include "base/ktime.h"
#include "engine/brenix_transport.h"
#include "pat_test_support.h"
#include "wm/wm_event.h"
#include "wm/wm_keymap.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/pat_note_test_log.txt"));

// The key bound to an action in a slot of the "Main" section.
int key_of(int action, int slot, window_manager* wm) {
    wm_keymap_binding* b = keymap_get_binding(nullptr, 0, action, slot, wm);
    return b ? b->key : 0;
}

struct key_step {
    int  key;      // character or KEY_ code; 0: move the cursor to column instead
    bool up;
    int  column;
};

struct note_case {
    const char*               name;
    int                       octave;
    bool                      edit;
    int                       column;    // cursor column at the start
    brenix_note               cell;      // cell under the cursor (track 0, line 4)
    std::vector<key_step>     keys;
    std::vector<key_sent>     want_sent;
    std::function<void(pat_run&)> check;  // the cell and cursor afterwards
};

void type(pat_run& run, const key_step& k) {
    if (!k.key) {
        run.cursor(0, k.column, run.cursor_line());
        return;
    }
    wm_event e = {};
    e.type = k.up ? WM_EVT_KEY_UP : WM_EVT_KEY_DOWN;
    e.key = (uint16_t)k.key;
    e.time = ktime_get_ticks();
    cursor2field(&e, k.up, run.ed());
}

TEST(note_entry, key_table) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    brenix_engine_suspend(run.engine());
    const int del = key_of(92, 0, wm), b1 = key_of(42, 0, wm);
    const int c1a = key_of(31, 0, wm), c1b = key_of(31, 1, wm);
    ASSERT_EQ(b1, 'u');
    ASSERT_TRUE(c1a && c1b && c1a != c1b);
    const brenix_note empty = {};
    auto cell_is = [](brenix_note want) {
        return [want](pat_run& r) { EXPECT_TRUE(same(r.cell(0, 4), want)) << (int)r.cell(0, 4).note << " " << (int)r.cell(0, 4).vel; };
    };
    const note_case cases[] = {
        {"octave 4, C0 key: note 48, released", 4, false, 0, empty, {{'z', false, 0}, {'z', true, 0}},
         {{48, true}, {48, false}}, cell_is(empty)},
        {"octave 9, B1 key: 131 is above 119", 9, false, 0, empty, {{b1, false, 0}, {b1, true, 0}}, {}, cell_is(empty)},
        {"C0 held, C1 pressed, C1's second key sends nothing", 3, false, 0, empty,
         {{'z', false, 0}, {c1a, false, 0}, {c1b, false, 0}, {c1b, true, 0}, {c1a, true, 0}, {'z', true, 0}},
         // The second key gives the same code: its key-down goes out again with the table-view
         // flag, which the engine takes as a repeat of the sounding note, so C1 plays once.
         {{36, true}, {48, true}, {48, true}, {48, false}, {36, false}}, cell_is(empty)},
        {"8 on an empty velocity's first digit", 3, true, 2, empty, {{'8', false, 0}, {'8', true, 0}}, {},
         cell_is(note_of(0, 0x81))},
        {"9 there is capped at velocity 128", 3, true, 2, empty, {{'9', false, 0}}, {}, cell_is(note_of(0, 0x81))},
        {"f on the second digit of velocity 12", 3, true, 3, note_of(0, 0x13), {{'f', false, 0}}, {},
         cell_is(note_of(0, 0x20))},
        {"c on the octave digit of C3", 3, true, 1, note_of(37), {{'c', false, 0}}, {}, cell_is(note_of(109))},
        {"c on the octave digit of an empty cell", 3, true, 1, empty, {{'c', false, 0}}, {}, cell_is(empty)},
        {"Delete on the note field", 3, true, 0, note_of(50, 0x41, 3, 2, 1, 0x99), {{del, false, 0}}, {},
         cell_is(note_of(0, 0, 0, 2, 1, 0x99))},
        {"Delete on the controller clears the word", 3, true, 6, note_of(50, 0x41, 3, 2, 1, 0x99), {{del, false, 0}}, {},
         cell_is(note_of(50, 0x41, 3, 0, 0, 0x99))},
        {"digits into XX and YY", 3, true, 10, empty, {{'a', false, 0}, {0, false, 13}, {'7', false, 0}}, {},
         cell_is(note_of(0, 0, 0, 0, 0, 0xA007))},
        // The note key 'c' pressed on the note letter plays E; released on the velocity field
        // its character goes to the field, and the note it played must still be released.
        {"a note key released over a field releases its note", 3, true, 0, empty,
         {{'c', false, 0}, {0, false, 2}, {'c', true, 0}}, {{40, true}, {40, false}},
         [](pat_run& r) {
             for (uint32_t s : r.td()->pat_key_slot) EXPECT_EQ(s, 0u);
         }},
    };
    for (const note_case& c : cases) {
        SCOPED_TRACE(c.name);
        run.clear();
        run.cell(0, 4) = c.cell;
        piano_get_state(run.d())->octave = c.octave;
        run.d()->edit_mode = c.edit;
        run.d()->edit_step = 0;
        run.cursor(0, c.column, 4);
        drain_keys(run.engine());
        for (const key_step& k : c.keys) type(run, k);
        EXPECT_EQ(drain_keys(run.engine()), c.want_sent);
        c.check(run);
        for (uint32_t& s : run.td()->pat_key_slot) s = 0;
    }
}

// A typed digit never wraps a field: FFFF into a four-digit module field would store
// 0x10000, truncated to 0, which clears the module.
TEST(note_entry, module_digits_stop_at_the_field_maximum) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    brenix_engine_suspend(run.engine());
    if (run.own_td) run.td()->field_width[2] = 4;
    int width = run.td()->field_width[2];
    run.d()->edit_mode = 1;
    run.d()->edit_step = 0;
    run.clear();
    for (int i = 0; i < width; i++) {
        run.cursor(0, 4 + i, 4);
        type(run, {'f', false, 0});
    }
    EXPECT_NE(run.cell(0, 4).mod, 0);
    EXPECT_EQ(run.cell(0, 4).mod, width == 4 ? 0xFFFF : (1 << (4 * width)));
}

TEST(note_entry, echo_writes_the_cell) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    brenix_engine_suspend(run.engine());
    run.d()->edit_mode = 1;
    run.d()->edit_step = 4;
    run.clear();
    run.cell(0, 62) = note_of(0, 0x30);
    run.cursor(0, 0, 62);
    brenix_key_event k = {};
    k.note = 60, k.vel = 128, k.mod = 2, k.flags = BRENIX_KEY_NOTE | BRENIX_KEY_DOWN;
    handle_kbd_out_event(run.main_win(), &k);
    EXPECT_TRUE(same(run.cell(0, 62), note_of(61, 0x30, 3)));  // a computer key keeps the velocity
    EXPECT_EQ(run.cursor_line(), 2);                              // 62 + 4 wraps in 64 lines
    EXPECT_TRUE(piano_get_state(run.d())->highlight[60 / 32] & (1u << (60 % 32)));
    k.note = 62, k.vel = 100, k.flags |= PAT_KEY_PLAYED_VEL;
    handle_kbd_out_event(run.main_win(), &k);
    EXPECT_TRUE(same(run.cell(0, 2), note_of(63, 101, 3)));
    // MIDI's top key 127 has no cell note (128 is note off): played, not written.
    run.d()->edit_step = 0;
    k.note = 127;
    handle_kbd_out_event(run.main_win(), &k);
    EXPECT_TRUE(same(run.cell(0, 6), brenix_note{}));
    EXPECT_EQ(run.cursor_line(), 6);
    run.d()->edit_step = 4;
    run.cursor(0, 0, 2);
    execute_undo(&run.engine()->undo);
    EXPECT_TRUE(same(run.cell(0, 2), brenix_note{}));
    EXPECT_EQ(run.cursor_line(), 2);
    // Edit step 0 leaves the cursor in place; key-ups and untranslated events write nothing.
    run.d()->edit_step = 0;
    k.note = 62;
    k.flags = BRENIX_KEY_NOTE | BRENIX_KEY_DOWN;
    handle_kbd_out_event(run.main_win(), &k);
    EXPECT_EQ(run.cursor_line(), 2);
    k.flags = BRENIX_KEY_NOTE;
    k.note = 70;
    handle_kbd_out_event(run.main_win(), &k);
    k.flags = PAT_KEY_PC | PAT_KEY_DOWN;
    handle_kbd_out_event(run.main_win(), &k);
    EXPECT_EQ(run.cell(0, 2).note, 63);
}

// Keys typed in edit mode play through the key-event ring on the running stream (SDL's dummy
// audio); the audio thread's echo writes the cells, the cursor moving by the edit step.
TEST(note_entry, typed_keys_play_and_the_echo_writes) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    run.d()->edit_mode = 1;
    run.d()->edit_step = 1;
    piano_get_state(run.d())->octave = 3;
    run.clear();
    run.cursor(0, 0, 0);
    const char keys[] = {'z', 'x', 'c'};
    for (char ch : keys) {
        type(run, {ch, false, 0});
        type(run, {ch, true, 0});
    }
    uint32_t end = ktime_get_ms() + 5000;
    while (run.cell(0, 2).note == 0 && (int32_t)(ktime_get_ms() - end) < 0) {
        wm_event e = {};
        event_loop_step(&e, wm);
        wm_check_exit(wm);
    }
    EXPECT_EQ(run.cell(0, 0).note, 37);
    EXPECT_EQ(run.cell(0, 1).note, 39);
    EXPECT_EQ(run.cell(0, 2).note, 41);
    EXPECT_EQ(run.cell(0, 0).mod, run.engine()->lgen + 1);
    EXPECT_EQ(run.cursor_line(), 3);
}

}  // namespace
