// tests/modules/control/pitch2ctl_test.cpp: Pitch2Ctl in a real net, its receivers logging the
// controller events they get: pitch mode over a table of notes and ranges, frequency mode
// into a real Filter's cutoff, the held notes handing the value back and forth, the note-off
// actions, mute, and targets that lack the controller.
#include "modules/effects/filter.h"
#include "modules/control/pitch2ctl.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

static int32_t pitch_of(int note) { return 30720 - note * 256; }

// A kit whose Pitch2Ctl is linked only to the receivers the test adds.
struct p2c_kit : module_kit {
    p2c_kit() : module_kit(msynth_pitch2ctl) { unlink(mod, 0); }
    void note_on(int32_t id, int note, int offset = 0) {
        queue(kit_note(MSYNTH_CMD_NOTE_ON, id, pitch_of(note), 256, offset));
    }
    void note_off(int32_t id, int offset = 0) { queue(kit_note(MSYNTH_CMD_NOTE_OFF, id, 0, 0, offset)); }
};

TEST(pitch2ctl, pitch_mode_maps_notes_into_the_range) {
    struct row {
        int first, semis, lo, hi, note;
        int32_t value;
    } rows[] = {
        {0, 120, 0, 32768, 0, 0},          {0, 120, 0, 32768, 60, 16384},
        {0, 120, 0, 32768, 120, 32768},    {0, 120, 0, 32768, 127, 32768},
        {60, 12, 0, 32768, 66, 16384},     {60, 12, 0, 32768, 59, 0},
        {0, 120, 32768, 0, 30, 24576},     // OUT min above OUT max turns the direction round
        {0, 0, 1000, 2000, 0, 1000},       // no span counts as one semitone
        {0, 0, 1000, 2000, 1, 2000},
        {24, 48, 8000, 24000, 48, 16000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.semis) + " " + std::to_string(r.lo) +
                     ".." + std::to_string(r.hi) + " note " + std::to_string(r.note));
        p2c_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log, 0, 0, 4);
        kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
        kit.set_ctl(PITCH2CTL_FIRST_NOTE, r.first);
        kit.set_ctl(PITCH2CTL_SEMITONES, r.semis);
        kit.set_ctl(PITCH2CTL_OUT_MIN, r.lo);
        kit.set_ctl(PITCH2CTL_OUT_MAX, r.hi);
        kit.set_ctl(PITCH2CTL_OUT_CTL, 3);
        kit.note_on(7, r.note, 40);
        kit.render(256);
        auto sent = kit_of(log, MSYNTH_CMD_SET_GLOBAL_CTL);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].velocity, r.value);
        EXPECT_EQ(sent[0].ctl, 2);
        EXPECT_EQ(sent[0].frame, 40);
        EXPECT_EQ(sent[0].id, 7);
    }
}

TEST(pitch2ctl, frequency_of_a_pitch) {
    struct row {
        int32_t  pitch;
        uint32_t hz;
    } rows[] = {{15360, 522},          {30720, 16},         {15360 - 3072, 1045}, {15360 + 3072, 261},
                {0, 16726},            {-30720, 535232u << 5}, {-46084, 535232u << 10},
                {INT32_MIN, 535232u << 10}, {INT32_MAX, 0}, {130000, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.pitch);
        EXPECT_EQ(pitch2ctl_frequency(r.pitch), r.hz);
    }
}

// The target's own scale: a Filter's "Freq" (0..14000 Hz) gets the note's frequency in Hz.
TEST(pitch2ctl, frequency_mode_sets_a_filter_cutoff_in_hz) {
    for (int note : {0, 36, 60, 69, 100, 120}) {
        SCOPED_TRACE(note);
        p2c_kit kit;
        int filter = kit.add(msynth_filter);
        kit.link(kit.mod, filter);
        kit.set_ctl(PITCH2CTL_OUT_CTL, FILTER_FREQ + 1);
        kit.note_on(1, note);
        kit.render(256);
        uint32_t hz = std::min<uint32_t>(pitch2ctl_frequency(pitch_of(note)), 14000);
        EXPECT_EQ(*kit.net->mods[filter].ctls[FILTER_FREQ].val, (int32_t)hz);
    }
}

TEST(pitch2ctl, frequency_mode_scales_into_a_narrower_range) {
    p2c_kit kit;
    int filter = kit.add(msynth_filter);
    kit.link(kit.mod, filter);
    kit.set_ctl(PITCH2CTL_OUT_CTL, FILTER_FREQ + 1);
    kit.set_ctl(PITCH2CTL_OUT_MIN, 16384);
    kit.note_on(1, 60);
    kit.render(256);
    // 522 Hz is 1223 on the Filter's scale; half of it above the middle.
    int32_t n = msynth_normalize_ctl_value((uint32_t)filter, FILTER_FREQ, 522, 0, kit.net);
    int32_t v = 16384 + 16384 * n / 32768;
    EXPECT_EQ(*kit.net->mods[filter].ctls[FILTER_FREQ].val, (int32_t)(((uint32_t)v * 14000) >> 15));
}

// Notes take over and hand the value back; the last release does what "Note OFF action" says.
TEST(pitch2ctl, held_notes_and_note_off_actions) {
    struct row {
        int                   action;
        std::vector<uint16_t> sent;
    } rows[] = {{0, {16384, 24576, 16384}},
                {1, {16384, 24576, 16384, 0}},
                {2, {16384, 24576, 16384, 32768}}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.action);
        p2c_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log, 0, 0, 1);
        kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
        kit.set_ctl(PITCH2CTL_NOTE_OFF, r.action);
        kit.set_ctl(PITCH2CTL_OUT_CTL, 1);
        kit.note_on(1, 60, 0);
        kit.note_on(2, 90, 10);
        kit.note_off(2, 20);
        kit.note_off(1, 30);
        kit.note_off(1, 40);  // no note held: nothing
        kit.render(256);
        EXPECT_EQ(kit_values(log), r.sent);
    }
}

TEST(pitch2ctl, pitch_changes_of_the_latest_note_only) {
    p2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
    kit.set_ctl(PITCH2CTL_OUT_CTL, 1);
    msynth_event bend = kit_note(MSYNTH_CMD_SET_PITCH, 1, pitch_of(30));
    EXPECT_EQ(msynth_handle_event((uint32_t)kit.mod, &bend, kit.net), 0) << "no note held";
    kit.note_on(1, 60);
    kit.note_on(2, 90);
    kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, 1, pitch_of(30)));  // held, not the latest
    kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, 2, pitch_of(96)));
    kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, 9, pitch_of(0)));   // no such note
    kit.note_off(2);
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{16384, 24576, 26214, 8192}));
}

// 16 slots: a 17th note takes the slot after the last one taken and drops its note.
TEST(pitch2ctl, seventeenth_note_replaces_the_slot_after_the_cursor) {
    p2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
    kit.set_ctl(PITCH2CTL_OUT_CTL, 1);
    for (int i = 0; i < 17; i++) kit.note_on(100 + i, i * 6);
    kit.render(256);
    const pitch2ctl_data* d = kit.data<pitch2ctl_data>();
    EXPECT_EQ(d->notes.mask, 0xFFFFu);
    EXPECT_EQ(d->notes.slots[0].id, 116) << "the first note's slot went to the 17th";
    EXPECT_EQ(d->notes.cursor, 0);
    log.clear();
    kit.note_off(100);  // dropped already: nothing
    kit.note_off(116);  // back to the 16th note (note 90)
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{24576}));
}

TEST(pitch2ctl, all_notes_off_and_clean) {
    p2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
    kit.set_ctl(PITCH2CTL_NOTE_OFF, 2);
    kit.set_ctl(PITCH2CTL_OUT_CTL, 1);
    kit.note_on(1, 60);
    kit.queue(kit_note(MSYNTH_CMD_ALL_NOTES_OFF, 0, 0, 0, 50));
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{16384, 32768}));
    log.clear();
    kit.note_on(1, 60);
    kit.render(256);
    kit.command(MSYNTH_CMD_CLEAN);
    kit.note_off(1);
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{16384})) << "a clean forgets the notes without a send";
}

// Off while muted and while "OUT controller" is 0; the notes are still kept.
TEST(pitch2ctl, silent_when_muted_or_off) {
    p2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
    kit.note_on(1, 60);
    kit.render(256);
    EXPECT_TRUE(log.empty());
    kit.set_ctl(PITCH2CTL_OUT_CTL, 1);
    msynth_set_flags((uint32_t)kit.mod, MSYNTH_FLAG_MUTE, 0, kit.net);
    kit.note_on(2, 90);
    kit.render(256);
    EXPECT_TRUE(log.empty());
    msynth_set_flags((uint32_t)kit.mod, 0, MSYNTH_FLAG_MUTE, kit.net);
    kit.note_off(2);
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{16384})) << "the notes went on while muted";
}

// Every linked module gets the value, except one that lacks the controller (a link moved or a
// controller went); numbers from 128 are MIDI controllers and always go.
TEST(pitch2ctl, targets_without_the_controller_get_nothing) {
    struct row {
        int  out, ctls_a, ctls_b;
        bool to_a, to_b;
    } rows[] = {{3, 4, 2, true, false}, {3, 0, 8, false, true}, {1, 1, 1, true, true},
                {127, 8, 8, false, false}, {128, 0, 0, true, true}, {128 + 74, 1, 0, true, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.out);
        p2c_kit kit;
        std::vector<kit_event> a, b;
        kit.add_receiver(&a, 0, 0, r.ctls_a);
        kit.add_receiver(&b, 0, 0, r.ctls_b);
        kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
        kit.set_ctl(PITCH2CTL_OUT_CTL, r.out);
        kit.note_on(1, 60);
        kit.render(256);
        EXPECT_EQ(kit_values(a).size(), r.to_a ? 1u : 0u);
        EXPECT_EQ(kit_values(b).size(), r.to_b ? 1u : 0u);
        if (r.to_a) {
            EXPECT_EQ(kit_of(a, MSYNTH_CMD_SET_GLOBAL_CTL)[0].ctl, r.out - 1);
        }
    }
}

TEST(pitch2ctl, removed_target_is_skipped) {
    p2c_kit kit;
    std::vector<kit_event> a, b;
    int ra = kit.add_receiver(&a, 0, 0, 1);
    kit.add_receiver(&b, 0, 0, 1);
    kit.set_ctl(PITCH2CTL_MODE, PITCH2CTL_PITCH);
    kit.set_ctl(PITCH2CTL_OUT_CTL, 1);
    msynth_remove_module((uint32_t)ra, kit.net);
    kit.note_on(1, 60);
    kit.render(256);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(kit_values(b), (std::vector<uint16_t>{16384}));
}
