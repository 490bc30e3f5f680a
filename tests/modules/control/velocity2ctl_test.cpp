// tests/modules/control/velocity2ctl_test.cpp: Velocity2Ctl in a real net, its receivers logging the
// controller events they get: the velocity over a table of ranges and offsets, the release
// actions, the held notes handing the value back, velocity changes, mute, and targets that
// lack the controller.
#include "modules/control/velocity2ctl.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// A kit whose Velocity2Ctl is linked only to the receivers the test adds.
struct v2c_kit : module_kit {
    // Removing the link from mod to 0 leaves the receivers added later as its only targets, so
    // each log records only what the Velocity2Ctl sent.
    v2c_kit() : module_kit(msynth_velocity2ctl) { unlink(mod, 0); }
    void note_on(int32_t id, int velocity, int offset = 0) {
        // The offset becomes the note's frame within the block; the first test expects the
        // controller event at that same frame.
        queue(kit_note(MSYNTH_CMD_NOTE_ON, id, 15360, velocity, offset));
    }
    void note_off(int32_t id) { queue(kit_note(MSYNTH_CMD_NOTE_OFF, id, 0, 0)); }
};

// Every row fits value = lo + (hi - lo) x velocity / 256 + (offset - 16384), limited to the range;
// for example 1000..3000 at velocity 64 gives 1000 + 2000 x 64 / 256 = 1500, and the inverted
// 32768..0 gives 32768 - 8192 = 24576.
TEST(velocity2ctl, velocity_maps_into_the_range) {
    struct row {
        int     lo, hi, offset, velocity;
        int32_t value;
    } rows[] = {
        {0, 32768, 16384, 128, 16384}, {0, 32768, 16384, 256, 32768}, {0, 32768, 16384, 0, 0},
        {0, 32768, 0, 0, 0},           // the shifted value is limited to the range
        {0, 32768, 0, 256, 16384},     {0, 32768, 32768, 128, 32768},
        {1000, 3000, 16384, 64, 1500}, {32768, 0, 16384, 64, 24576},  // inverted range
        {32768, 0, 20000, 0, 32768},   {0, 32768, 16384, 300, 32768},  // above 256: limited
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.lo) + ".." + std::to_string(r.hi) + " +" + std::to_string(r.offset) +
                     " velocity " + std::to_string(r.velocity));
        v2c_kit kit;
        std::vector<kit_event> log;
        // The receiver is built with 2 as its last argument, which is enough for OUT_CTL 2; the
        // asserts below show that value arriving as ctl 1.
        kit.add_receiver(&log, 0, 0, 2);
        kit.set_ctl(VELOCITY2CTL_OUT_MIN, r.lo);
        kit.set_ctl(VELOCITY2CTL_OUT_MAX, r.hi);
        kit.set_ctl(VELOCITY2CTL_OUT_OFFSET, r.offset);
        kit.set_ctl(VELOCITY2CTL_OUT_CTL, 2);
        kit.note_on(3, r.velocity, 77);
        kit.render(256);
        // Exactly one SET_GLOBAL_CTL event must arrive, carrying the value in its velocity field,
        // the controller OUT_CTL - 1, the note's frame and the note's id.
        auto sent = kit_of(log, MSYNTH_CMD_SET_GLOBAL_CTL);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].velocity, r.value);
        EXPECT_EQ(sent[0].ctl, 1);
        EXPECT_EQ(sent[0].frame, 77);
        EXPECT_EQ(sent[0].id, 3);
    }
}

// The value follows the newest held note; the last release does what "Note OFF action" says.
TEST(velocity2ctl, held_notes_and_release_actions) {
    // With the default range, velocity 64 gives 8192 and 192 gives 24576; releasing note 2 hands
    // back note 1's 8192. The last release sends nothing with action 0, the velocity-0 value with
    // action 1 and the velocity-256 value with action 2, all through the offset. With offset
    // 20000, that is +3616: 3616 for action 1, and 32768 after limiting for action 2.
    struct row {
        int                   action, offset;
        std::vector<uint16_t> sent;
    } rows[] = {{0, 16384, {8192, 24576, 8192}},
                {1, 16384, {8192, 24576, 8192, 0}},
                {2, 16384, {8192, 24576, 8192, 32768}},
                {2, 20000, {11808, 28192, 11808, 32768}},  // vel.up with an offset: limited
                {1, 20000, {11808, 28192, 11808, 3616}}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.action) + " +" + std::to_string(r.offset));
        v2c_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log, 0, 0, 1);
        kit.set_ctl(VELOCITY2CTL_NOTE_OFF, r.action);
        kit.set_ctl(VELOCITY2CTL_OUT_OFFSET, r.offset);
        kit.set_ctl(VELOCITY2CTL_OUT_CTL, 1);
        kit.note_on(1, 64);
        kit.note_on(2, 192);
        kit.note_off(2);
        kit.note_off(1);
        kit.note_off(1);  // nothing held: nothing
        kit.render(256);
        EXPECT_EQ(kit_values(log), r.sent);
    }
}

// A velocity change to a held note that is not the newest is stored without sending; it is sent
// once that note becomes the newest again. Note 1 changes to 32, and releasing note 2 then sends
// 32 x 128 = 4096.
TEST(velocity2ctl, velocity_changes_of_the_latest_note_only) {
    v2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.set_ctl(VELOCITY2CTL_OUT_CTL, 1);
    msynth_event change = kit_note(MSYNTH_CMD_SET_VELOCITY, 1, 0, 10);
    // Handled at once rather than queued, so its return value shows directly that nothing was
    // held.
    EXPECT_EQ(msynth_handle_event((uint32_t)kit.mod, &change, kit.net), 0) << "no note held";
    kit.note_on(1, 64);
    kit.note_on(2, 128);
    kit.queue(kit_note(MSYNTH_CMD_SET_VELOCITY, 1, 0, 32));   // held, not the latest
    kit.queue(kit_note(MSYNTH_CMD_SET_VELOCITY, 2, 0, 256));
    kit.note_off(2);
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{8192, 16384, 32768, 4096}));
}

// With OUT_MIN 500, velocity 256 still reaches 32768, and each note-on sends it even when it
// repeats. ALL_NOTES_OFF applies release action 1 and sends the minimum, 500. It also forgets
// every note, so the later note_off sends nothing.
TEST(velocity2ctl, all_notes_off_gives_the_release_value) {
    v2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.set_ctl(VELOCITY2CTL_NOTE_OFF, 1);
    kit.set_ctl(VELOCITY2CTL_OUT_MIN, 500);
    kit.set_ctl(VELOCITY2CTL_OUT_CTL, 1);
    kit.note_on(1, 256);
    kit.note_on(2, 256);
    kit.queue(kit_note(MSYNTH_CMD_ALL_NOTES_OFF, 0, 0, 0));
    kit.note_off(1);  // forgotten already
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{32768, 32768, 500}));
}

// OUT_CTL 3 addresses ctl 2, which receiver b, built with 2, does not get. Receivers a and c,
// built with 3, each receive 128 x 128 = 16384.
TEST(velocity2ctl, every_linked_module_with_the_controller_gets_the_value) {
    v2c_kit kit;
    std::vector<kit_event> a, b, c, midi;
    kit.add_receiver(&a, 0, 0, 3);
    kit.add_receiver(&b, 0, 0, 2);  // lacks controller 2
    kit.add_receiver(&c, 0, 0, 3);
    kit.set_ctl(VELOCITY2CTL_OUT_CTL, 3);
    kit.note_on(1, 128);
    kit.render(256);
    EXPECT_EQ(kit_values(a), (std::vector<uint16_t>{16384}));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(kit_values(c), (std::vector<uint16_t>{16384}));
    // Values from 128 up reach every target regardless of how many controllers it has; 128 + 1
    // arrives as ctl 128.
    kit.set_ctl(VELOCITY2CTL_OUT_CTL, 128 + 1);  // MIDI controller 1 of every target
    kit.note_on(2, 256);
    kit.render(256);
    EXPECT_EQ(kit_values(b), (std::vector<uint16_t>{32768}));
    EXPECT_EQ(kit_of(b, MSYNTH_CMD_SET_GLOBAL_CTL)[0].ctl, 128);
}

// Note 1 is played while OUT_CTL is 0 and nothing is sent, but the note is still remembered.
// Releasing note 2 after unmuting therefore sends note 1's value of 16384.
TEST(velocity2ctl, silent_when_muted_or_off) {
    v2c_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1);
    kit.note_on(1, 128);
    kit.render(256);
    EXPECT_TRUE(log.empty()) << "OUT controller 0";
    kit.set_ctl(VELOCITY2CTL_OUT_CTL, 1);
    // The mute flag is set here and cleared at the later call, which passes the same masks in the
    // other order.
    msynth_set_flags((uint32_t)kit.mod, MSYNTH_FLAG_MUTE, 0, kit.net);
    kit.note_on(2, 256);
    kit.render(256);
    EXPECT_TRUE(log.empty()) << "muted";
    msynth_set_flags((uint32_t)kit.mod, 0, MSYNTH_FLAG_MUTE, kit.net);
    kit.note_off(2);
    kit.render(256);
    EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{16384}));
}
