// tests/wm/wm_keymap_test.cpp: the keymap of shortcuts: sections and actions, binding with
// the release, reset and hand-over flags, lookup with masked modifiers and the MIDI long
// form, the MIDI notes taken by shortcuts (counted per binding), and the profile form
// written, saved to a real file, read back into a fresh keymap and parsed from hand-made
// values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "test_support.h"
#include "wm/wm.h"
#include "wm/wm_keymap.h"

namespace {

class keymap_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/wm_keymap_test_log.txt");
    }
    void TearDown() override {
        test_close_log();
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new keymap_env);

constexpr int CTRL = 2, SHIFT = 1;
enum { PLAY, STOP, REC, FIND, ACTIONS };

// A keymap as an application builds it: section "main" with four actions and defaults.
struct keymap_fixture : ::testing::Test {
    wm_keymap* km = nullptr;
    uint64_t   usage = 0;
    void SetUp() override {
        usage = kmem_get_usage();
        km = keymap_new(nullptr);
        ASSERT_NE(km, nullptr);
        build(km);
    }
    void TearDown() override {
        keymap_remove(km, nullptr);
        EXPECT_EQ(kmem_get_usage(), usage) << "the keymap leaked";
    }
    static void build(wm_keymap* k) {
        keymap_silent(k, 1, nullptr);
        ASSERT_EQ(keymap_add_section(k, "Main", "main", 0, nullptr), 0);
        ASSERT_EQ(keymap_add_action(k, 0, "Find", "find", FIND, nullptr), 0);  // sizes the array once
        ASSERT_EQ(keymap_add_action(k, 0, "Play", "play", PLAY, nullptr), 0);
        ASSERT_EQ(keymap_add_action(k, 0, "Stop", "stop", STOP, nullptr), 0);
        ASSERT_EQ(keymap_add_action(k, 0, "Record", "rec", REC, nullptr), 0);
        keymap_bind_key(k, 0, KEY_SPACE, 0, PLAY, 0, KEYMAP_BIND_DEFAULT, nullptr);
        keymap_bind_key(k, 0, KEY_ESCAPE, 0, STOP, 0, KEYMAP_BIND_DEFAULT, nullptr);
        keymap_bind_key(k, 0, KEY_F1 + 8, SHIFT, REC, 0, KEYMAP_BIND_DEFAULT, nullptr);
        keymap_bind_key(k, 0, 'f', CTRL, FIND, 0, KEYMAP_BIND_DEFAULT, nullptr);
        keymap_silent(k, 0, nullptr);
    }
    int action(int key, int mods, uint32_t p1 = 0, uint32_t p2 = 0) {
        return keymap_get_action(km, 0, key, mods, p1, p2, nullptr);
    }
    int bind_note(int channel, int note, int act, int slot, uint32_t flags = 0) {
        return keymap_bind_key_with_params(km, 0, KEY_MIDI_NOTE, 0, (uint32_t)channel << 16 | (uint32_t)note,
                                           0, act, slot, flags, nullptr);
    }
};

TEST_F(keymap_fixture, sections_and_actions_refuse_bad_indexes) {
    EXPECT_EQ(keymap_add_section(km, "Again", "again", 0, nullptr), -1) << "an index that exists";
    EXPECT_EQ(keymap_add_section(km, "Neg", "neg", -1, nullptr), -1);
    EXPECT_EQ(keymap_add_section(km, "Editor", "pe", 2, nullptr), 0) << "section 1 stays a gap";
    EXPECT_EQ(keymap_add_action(km, 1, "Gap", "gap", 0, nullptr), -1) << "the gap is no section";
    EXPECT_EQ(keymap_add_action(km, 5, "None", "none", 0, nullptr), -1);
    EXPECT_EQ(keymap_add_action(km, 0, "Neg", "neg", -1, nullptr), -1);
    EXPECT_EQ(keymap_add_action(km, 0, "Play again", "play", PLAY, nullptr), 0);
    EXPECT_STREQ(keymap_get_action_title(km, 0, PLAY, nullptr), "Play again");
    EXPECT_EQ(keymap_get_action_title(km, 0, ACTIONS, nullptr), nullptr);
    EXPECT_EQ(keymap_bind_key(km, 2, 'a', 0, 0, 0, 0, nullptr), -1) << "a section without actions";
    EXPECT_EQ(keymap_bind_key(km, 0, 'a', 0, ACTIONS, 0, 0, nullptr), -1);
    EXPECT_EQ(keymap_bind_key(km, 0, 'a', 0, PLAY, 4, 0, nullptr), -1);
    EXPECT_EQ(keymap_get_binding(km, 0, PLAY, 1, nullptr), nullptr) << "an empty slot";
    EXPECT_EQ(keymap_get_action(km, 7, KEY_SPACE, 0, 0, 0, nullptr), -1);
}

TEST_F(keymap_fixture, lookup_masks_modifiers_and_moves_keys_between_actions) {
    EXPECT_EQ(action('f', CTRL), FIND);
    EXPECT_EQ(action('f', 0x22), FIND) << "modifiers are masked to 0x1F";
    EXPECT_EQ(action('f', 0), -1);
    EXPECT_EQ(action(KEY_SPACE, 0, 5, 0), PLAY) << "parameters count only for MIDI keys";

    // Taking a key that another action holds: the key means the new action, the old slot
    // still shows it, and the move is logged.
    ASSERT_EQ(keymap_bind_key(km, 0, KEY_SPACE, 0, STOP, 1, 0, nullptr), 0);
    EXPECT_EQ(action(KEY_SPACE, 0), STOP);
    wm_keymap_binding* old = keymap_get_binding(km, 0, PLAY, 0, nullptr);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->key, KEY_SPACE);
    EXPECT_NE(test_log_text().find("Key 20;0 is now attached to action \"Stop\" and detached from action \"Play\""),
              std::string::npos);

    // Without flag 2 the old key keeps its action; with it the old key is released.
    ASSERT_EQ(keymap_bind_key(km, 0, 'p', 0, REC, 1, 0, nullptr), 0);
    ASSERT_EQ(keymap_bind_key(km, 0, 'q', 0, REC, 1, 0, nullptr), 0);
    EXPECT_EQ(action('p', 0), REC);
    ASSERT_EQ(keymap_bind_key(km, 0, 'r', 0, REC, 1, KEYMAP_BIND_RELEASE, nullptr), 0);
    EXPECT_EQ(action('q', 0), -1);
    EXPECT_EQ(action('r', 0), REC);

    // Releasing STOP's space with a hand-over gives it back to PLAY, which still holds it.
    ASSERT_EQ(keymap_bind_key(km, 0, 0, 0, STOP, 1, KEYMAP_BIND_RELEASE | KEYMAP_BIND_HAND_OVER, nullptr), 0);
    EXPECT_EQ(action(KEY_SPACE, 0), PLAY);
    EXPECT_NE(test_log_text().find("Key 20;0 is now attached to action \"Play\"\n"), std::string::npos);

    // Flag 4 puts the default back.
    ASSERT_EQ(keymap_bind_key(km, 0, 'x', 0, FIND, 0, KEYMAP_BIND_RELEASE, nullptr), 0);
    EXPECT_EQ(action('f', CTRL), -1);
    ASSERT_EQ(keymap_bind_key(km, 0, 'y', 0, FIND, 0, KEYMAP_BIND_RESET, nullptr), 0);
    EXPECT_EQ(action('f', CTRL), FIND);
    EXPECT_EQ(action('x', 0), -1);
}

TEST_F(keymap_fixture, midi_keys_use_the_long_form) {
    ASSERT_EQ(keymap_bind_key_with_params(km, 0, KEY_MIDI_CTL, 0, 2u << 16 | 7, 0, STOP, 1, 0, nullptr), 0);
    EXPECT_EQ(action(KEY_MIDI_CTL, 0, 2u << 16 | 7), STOP);
    EXPECT_EQ(action(KEY_MIDI_CTL, 0, 3u << 16 | 7), -1) << "another channel";
    ASSERT_EQ(bind_note(0, 0, REC, 1), 0) << "note 0 on channel 0: parameters 0, short form";
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 0), REC);
    EXPECT_EQ(keymap_midi_note_used(km, 0, nullptr), 1);
}

// A note stays taken while any binding of it is live, on whatever channel.
TEST_F(keymap_fixture, midi_note_set_counts_bindings) {
    ASSERT_EQ(bind_note(3, 60, PLAY, 1), 0);
    EXPECT_EQ(keymap_midi_note_used(km, 60, nullptr), 1) << "any channel";
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 3u << 16 | 60), PLAY);
    EXPECT_EQ(keymap_midi_note_used(km, 61, nullptr), 0);

    ASSERT_EQ(bind_note(4, 60, STOP, 1), 0);
    ASSERT_EQ(keymap_bind_key(km, 0, 0, 0, PLAY, 1, KEYMAP_BIND_RELEASE, nullptr), 0);
    EXPECT_EQ(keymap_midi_note_used(km, 60, nullptr), 1) << "the binding on channel 4 stays";
    ASSERT_EQ(keymap_bind_key(km, 0, 0, 0, STOP, 1, KEYMAP_BIND_RELEASE, nullptr), 0);
    EXPECT_EQ(keymap_midi_note_used(km, 60, nullptr), 0) << "the last binding went";

    // The same binding held by two actions is one live entry: moving it between them
    // keeps the note taken, releasing the action it means frees it.
    ASSERT_EQ(bind_note(1, 64, PLAY, 2), 0);
    ASSERT_EQ(bind_note(1, 64, STOP, 2), 0);
    EXPECT_EQ(keymap_midi_note_used(km, 64, nullptr), 1);
    ASSERT_EQ(keymap_bind_key(km, 0, 0, 0, STOP, 2, KEYMAP_BIND_RELEASE | KEYMAP_BIND_HAND_OVER, nullptr), 0);
    EXPECT_EQ(action(KEY_MIDI_NOTE, 0, 1u << 16 | 64), PLAY) << "handed over";
    EXPECT_EQ(keymap_midi_note_used(km, 64, nullptr), 1);
    ASSERT_EQ(keymap_bind_key(km, 0, 0, 0, PLAY, 2, KEYMAP_BIND_RELEASE, nullptr), 0);
    EXPECT_EQ(keymap_midi_note_used(km, 64, nullptr), 0);

    const int outside[] = {-1, 128, 1000};
    for (int n : outside) {
        SCOPED_TRACE(n);
        EXPECT_EQ(keymap_midi_note_used(km, n, nullptr), 0);
    }
    ASSERT_EQ(bind_note(0, 300, REC, 3), 0) << "numbers above 127 leave the set alone";
    EXPECT_EQ(keymap_midi_note_used(nullptr, 60, nullptr), 0) << "no keymap at all";
}

TEST_F(keymap_fixture, the_window_managers_keymap_stands_in_for_null) {
    window_manager wm{};
    wm.keymap = km;
    EXPECT_EQ(keymap_get_action(nullptr, 0, KEY_SPACE, 0, 0, 0, &wm), PLAY);
    ASSERT_EQ(keymap_bind_key_with_params(nullptr, 0, KEY_MIDI_NOTE, 0, 60, 0, PLAY, 2, 0, &wm), 0);
    EXPECT_EQ(keymap_midi_note_used(nullptr, 60, &wm), 1);
}

// [SECTION] Profile form

struct profile_file : keymap_fixture {
    const char*   path = "1:/wm_keymap_test_profile.txt";
    kprofile_data p{};
    void SetUp() override {
        keymap_fixture::SetUp();
        kfs_remove_file(path);
        kprofile_load(path, &p);
    }
    void TearDown() override {
        kprofile_close(&p);
        kfs_remove_file(path);
        keymap_fixture::TearDown();
    }
    std::string value(const char* key) {
        const char* v = kprofile_get_str_value(key, nullptr, &p);
        return v ? v : "<none>";
    }
};

TEST_F(profile_file, shortcuts_round_trip_through_the_saved_profile) {
    ASSERT_EQ(keymap_bind_key(km, 0, KEY_F1 + 8, SHIFT, PLAY, 1, 0, nullptr), 0);
    ASSERT_EQ(bind_note(2, 60, STOP, 3), 0);
    ASSERT_EQ(keymap_bind_key(km, 0, 'z', CTRL, FIND, 0, KEYMAP_BIND_RELEASE, nullptr), 0);
    ASSERT_EQ(keymap_save(km, &p, nullptr), 0);
    EXPECT_EQ(value("main_play"), "1 88 1 ");
    EXPECT_EQ(value("main_stop"), "67 97 0 2003c 0 ");
    EXPECT_EQ(value("main_find"), "0 7a 2 ");
    EXPECT_EQ(value("main_rec"), "<none>") << "at its defaults";

    // A fresh program: the file read back, the defaults bound, then the profile loaded.
    kprofile_close(&p);
    kprofile_load(path, &p);
    wm_keymap* fresh = keymap_new(nullptr);
    ASSERT_NE(fresh, nullptr);
    build(fresh);
    ASSERT_EQ(keymap_load(fresh, &p, nullptr), 0);
    struct row {
        int key, mods;
        uint32_t p1;
        int want;
    };
    const row rows[] = {
        {KEY_F1 + 8, SHIFT, 0, PLAY},  // slot 1 of play; Shift+F9 of rec is taken over
        {KEY_SPACE, 0, 0, PLAY},
        {KEY_MIDI_NOTE, 0, 2u << 16 | 60, STOP},
        {'z', CTRL, 0, FIND},
        {'f', CTRL, 0, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(keymap_get_action(fresh, 0, r.key, r.mods, r.p1, 0, nullptr), r.want);
    }
    EXPECT_EQ(keymap_midi_note_used(fresh, 60, nullptr), 1);
    for (int a = 0; a < ACTIONS; a++)
        for (int s = 0; s < KEYMAP_SLOTS; s++) {
            SCOPED_TRACE(std::to_string(a) + "/" + std::to_string(s));
            wm_keymap_binding* x = keymap_get_binding(km, 0, a, s, nullptr);
            wm_keymap_binding* y = keymap_get_binding(fresh, 0, a, s, nullptr);
            ASSERT_EQ(x == nullptr, y == nullptr);
            if (x) {
                EXPECT_TRUE(x->key == y->key && x->modifiers == y->modifiers && x->par1 == y->par1);
            }
        }

    // Back at the defaults, a save removes every key of the section.
    ASSERT_EQ(keymap_bind_key(fresh, 0, 0, 0, PLAY, 1, KEYMAP_BIND_RESET, nullptr), 0);
    ASSERT_EQ(keymap_bind_key(fresh, 0, 0, 0, STOP, 3, KEYMAP_BIND_RESET, nullptr), 0);
    ASSERT_EQ(keymap_bind_key(fresh, 0, 0, 0, FIND, 0, KEYMAP_BIND_RESET, nullptr), 0);
    ASSERT_EQ(keymap_save(fresh, &p, nullptr), 0);
    keymap_remove(fresh, nullptr);
    kprofile_close(&p);
    kprofile_load(path, &p);
    const char* keys[] = {"main_play", "main_stop", "main_find", "main_rec"};
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        EXPECT_EQ(value(k), "<none>");
    }
}

TEST_F(profile_file, loading_reads_groups_of_numbers_followed_by_a_space) {
    struct row {
        const char* value;
        int         key, mods;
        uint32_t    p1;
        int         want;        // action of that key after the load
        int         slot0_key;   // find's slot 0 afterwards (0 = empty)
    };
    const row rows[] = {
        {"64 97 0 3c 0 ", KEY_MIDI_NOTE, 0, 60, FIND, KEY_MIDI_NOTE},  // note 60, channel 0
        {"7 41 0 ", 'A', 0, 0, -1, 'f'},                                 // slot 7: skipped
        {"0 ", 'f', CTRL, 0, -1, 0},                                     // a lone 0 empties slot 0
        {"0 61 2", 'a', 0, 0, FIND, 'a'},                                // last number unread: mods 0
        {"1 61 2 0 7a", 'a', CTRL, 0, FIND, 0},                          // 2nd group short: slot 0 empty
        {"6a 61 0 0 0 ", 'a', 0, 0, -1, 'f'},                            // slot 106: skipped
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        keymap_remove(km, nullptr);
        km = keymap_new(nullptr);
        build(km);
        kprofile_set_str_value("main_find", r.value, &p);
        ASSERT_EQ(keymap_load(km, &p, nullptr), 0);
        EXPECT_EQ(action(r.key, r.mods, r.p1), r.want);
        wm_keymap_binding* b = keymap_get_binding(km, 0, FIND, 0, nullptr);
        EXPECT_EQ(b ? b->key : 0, r.slot0_key);
    }
    EXPECT_EQ(keymap_midi_note_used(km, 60, nullptr), 0);
}

}  // namespace
