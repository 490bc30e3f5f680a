// tests/modules/control/glide_test.cpp: the Glide through a real net, its receivers logging what they
// get: notes passed on with ids of the Glide and the receivers' transposition cancelled, the
// pitch offset, glides step by step at the control rate, monophonic legato and retrigger,
// Reset on 1st note, Reset and Polyphony ending every note, mute, extreme values.
#include "modules/control/glide.h"
#include "modules/module_common.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int32_t A = 15360;  // C5
constexpr int32_t B = 14160;  // a fifth and more above

static msynth_event note(uint32_t command, int32_t id, int32_t pitch = 0, int32_t offset = 0) {
    // Every test note has velocity 256.
    return kit_note(command, id, pitch, 256, offset);
}

TEST(glide, response_1000_passes_notes_at_their_own_pitch) {
    module_kit kit(msynth_glide);
    // At Response 1000 a step goes the whole way, so no SET_PITCH is expected.
    kit.set_ctl(GLIDE_RESPONSE, 1000);
    std::vector<kit_event> log, shifted;
    kit.add_receiver(&log);
    // With the arguments 1 and 20, this receiver gets its notes lowered by 1 × 256 + 20, which
    // cancels that transposition.
    kit.add_receiver(&shifted, 1, 20);
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 5, A, 10));
    kit.render(5000);
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 6, B, 20));
    kit.render(5000);
    auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].pitch, A);
    EXPECT_EQ(ons[0].frame, 10);
    // The incoming id 5 goes out remapped through module_event_id with the Glide's index.
    EXPECT_EQ(ons[0].id, module_event_id(5, (uint32_t)kit.mod));
    EXPECT_EQ(ons[1].pitch, B);
    // 5020 is the 5000 frames already rendered plus the queued offset of 20.
    EXPECT_EQ(ons[1].frame, 5020);
    EXPECT_TRUE(kit_of(log, MSYNTH_CMD_SET_PITCH).empty());
    EXPECT_EQ(kit_of(shifted, MSYNTH_CMD_NOTE_ON)[1].pitch, B - 256 - 20);
}

TEST(glide, pitch_offset) {
    struct row {
        int     pitch, scale;
        int32_t off;
    } rows[] = {{610, 100, 256}, {601, 100, 25}, {590, 100, -256}, {610, 200, 512}, {610, 0, 2}, {600, 200, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pitch) + " x " + std::to_string(r.scale));
        module_kit kit(msynth_glide);
        kit.set_ctl(GLIDE_PITCH, r.pitch);
        kit.set_ctl(GLIDE_PITCH_SCALE, r.scale);
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, A));
        kit.render(2000);
        // The offset is subtracted from the note's pitch.
        EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_ON)[0].pitch, A - r.off);
        EXPECT_TRUE(kit_of(log, MSYNTH_CMD_SET_PITCH).empty()) << "the first note does not glide";
    }
}

// Each control step (44100 x 256 / 150 = 294 frames) the pitch moves Response / 1000 of the
// way; a change goes out when its whole part changes.
TEST(glide, glides_step_by_step_at_the_control_rate) {
    for (int poly : {1, 0}) {
        SCOPED_TRACE(poly);
        module_kit kit(msynth_glide);
        kit.set_ctl(GLIDE_POLYPHONY, poly);
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, A));
        // 2940 frames is ten control steps, so the first note is settled before the second
        // arrives.
        kit.render(2940);
        // In mono mode the first note is released first, so the second note gets its own note-on
        // instead of the legato slide seen in monophonic_legato.
        if (!poly) kit.queue(note(MSYNTH_CMD_NOTE_OFF, 1, A));
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 2, B));
        kit.render(294 * 30);
        auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON), pitches = kit_of(log, MSYNTH_CMD_SET_PITCH);
        ASSERT_EQ(ons.size(), 2u);
        EXPECT_EQ(ons[1].pitch, A) << "the new note starts where the last one is";
        ASSERT_GE(pitches.size(), 10u);
        // The controller is left as made, and k = 0.5 is the fraction expected per step. From A =
        // 15360 towards B = 14160 the whole parts run 14760, 14460, 14310, 14235, 14197, 14178 and
        // so on until 14160, which is eleven changes.
        float k = 0.5f, cur = (float)A;
        for (size_t i = 0; i < pitches.size(); i++) {
            int32_t before = (int32_t)cur;
            // Steps that leave the whole part unchanged send nothing, so the model keeps stepping
            // until the truncated value moves.
            do cur = (float)B * k + cur * (1 - k);
            while ((int32_t)cur == before);
            EXPECT_EQ(pitches[i].pitch, (int32_t)cur) << i;
            EXPECT_EQ(pitches[i].id, module_event_id(2, (uint32_t)kit.mod));
            EXPECT_EQ(pitches[i].frame % 294, 293) << "at the last frame of a control period";
        }
        // The first two changes fall on consecutive control steps, since the early steps are
        // large.
        EXPECT_EQ(pitches[1].frame - pitches[0].frame, 294);
        EXPECT_EQ(pitches.back().pitch, B);
    }
}

TEST(glide, monophonic_legato) {
    module_kit kit(msynth_glide);
    kit.set_ctl(GLIDE_POLYPHONY, 0);
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, A));
    kit.render(2000);
    // Note 1 is still held, so in mono mode note 2 is expected to bring no new note-on and only a
    // slide of the sounding note.
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 2, B));
    kit.render(20000);
    auto mid = kit_of(log, MSYNTH_CMD_SET_PITCH);
    ASSERT_FALSE(mid.empty());
    EXPECT_EQ(mid.back().pitch, B) << "the sounding note glides to the second";
    kit.queue(note(MSYNTH_CMD_NOTE_OFF, 2));
    kit.render(20000);
    auto back = kit_of(log, MSYNTH_CMD_SET_PITCH);
    EXPECT_EQ(back.back().pitch, A) << "releasing it glides back to the held one";
    kit.queue(note(MSYNTH_CMD_NOTE_OFF, 1));
    kit.render(2000);
    int32_t id = module_event_id(1, (uint32_t)kit.mod);
    for (const kit_event& e : log) EXPECT_EQ(e.id, id) << "all under the first note's id";
    EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_ON).size(), 1u);
    EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_OFF).size(), 1u);
}

TEST(glide, monophonic_retrigger_ends_the_other_note_first) {
    module_kit kit(msynth_glide);
    kit.set_ctl(GLIDE_POLYPHONY, 0);
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    // All three notes share pitch A. A note-off is queued only while the log holds fewer than five
    // events.
    for (int id : {2, 1, 2}) {
        kit.queue(note(MSYNTH_CMD_NOTE_ON, id, A, 5));
        kit.render(300);
        // The third note-on brings a second note-off for note 1 just before note 2 starts, which
        // makes six events, so note 2 is left on.
        if (log.size() < 5) kit.queue(note(MSYNTH_CMD_NOTE_OFF, id));
        kit.render(300);
    }
    uint32_t m = (uint32_t)kit.mod;
    std::vector<std::pair<uint32_t, int32_t>> seen;
    for (const kit_event& e : log) seen.push_back({e.command, e.id});
    std::vector<std::pair<uint32_t, int32_t>> want = {
        {MSYNTH_CMD_NOTE_ON, module_event_id(2, m)},  {MSYNTH_CMD_NOTE_OFF, module_event_id(2, m)},
        {MSYNTH_CMD_NOTE_ON, module_event_id(1, m)},  {MSYNTH_CMD_NOTE_OFF, module_event_id(1, m)},
        {MSYNTH_CMD_NOTE_OFF, module_event_id(1, m)}, {MSYNTH_CMD_NOTE_ON, module_event_id(2, m)},
    };
    EXPECT_EQ(seen, want);
}

TEST(glide, reset_on_first_note) {
    for (int reset : {0, 1}) {
        SCOPED_TRACE(reset);
        module_kit kit(msynth_glide);
        kit.set_ctl(GLIDE_RESET_FIRST, reset);
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, A));
        kit.render(1000);
        kit.queue(note(MSYNTH_CMD_NOTE_OFF, 1));
        kit.render(1000);
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 2, B));
        kit.render(1000);
        // Without Reset the new note starts where the last one ended (A); with it, the note starts
        // at its own pitch (B).
        EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_ON)[1].pitch, reset ? B : A);
    }
}

TEST(glide, reset_and_polyphony_end_every_note) {
    for (int ctl : {GLIDE_RESET, GLIDE_POLYPHONY}) {
        SCOPED_TRACE(ctl);
        module_kit kit(msynth_glide);
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, A));
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 2, B));
        kit.render(1000);
        // Either change is queued at offset 100 of the second render, so the all-notes-off is
        // expected at 1000 + 100.
        kit.queue_ctl(ctl, ctl == GLIDE_RESET ? 1 : 0, 100);
        kit.render(1000);
        auto offs = kit_of(log, MSYNTH_CMD_ALL_NOTES_OFF);
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(offs[0].frame, 1100);
        // The all-notes-off carries id 0 remapped through module_event_id.
        EXPECT_EQ(offs[0].id, module_event_id(0, (uint32_t)kit.mod));
        EXPECT_EQ(kit.ctl(GLIDE_RESET), 0) << "Reset reads 0 again";
        glide_data* d = kit.data<glide_data>();
        EXPECT_EQ(d->held, 0u);
        // After the reset no notes are held and no last pitch is kept (-1).
        EXPECT_EQ(d->last, -1);
        if (ctl == GLIDE_POLYPHONY) {
            EXPECT_EQ(kit.ctl(GLIDE_POLYPHONY), 0);
        }
    }
}

TEST(glide, muted_sends_no_pitch_changes) {
    module_kit kit(msynth_glide);
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, A));
    kit.render(1000);
    msynth_set_flags((uint32_t)kit.mod, MSYNTH_FLAG_MUTE, 0, kit.net);
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 2, B));
    // Ten thousand frames is many control steps, enough for the whole glide had the module not
    // been muted.
    kit.render(10000);
    EXPECT_TRUE(kit_of(log, MSYNTH_CMD_SET_PITCH).empty());
    msynth_set_flags((uint32_t)kit.mod, 0, MSYNTH_FLAG_MUTE, kit.net);
    kit.render(10000);
    EXPECT_FALSE(kit_of(log, MSYNTH_CMD_SET_PITCH).empty()) << "the glide goes on unmuted";
}

TEST(glide, extreme_controllers_with_notes) {
    kit_extremes(msynth_glide, 44100, [](module_kit& kit) {
        // The pitches include values near both int32 limits. The ids i % 3 reuse 0, 1 and 2, so
        // later notes land on ids that are already sounding.
        std::vector<int32_t> pitches = {A, B, -40000, 2000000000, -2000000000, 30720};
        for (size_t i = 0; i < pitches.size(); i++) kit.queue(note(MSYNTH_CMD_NOTE_ON, (int)i % 3, pitches[i], (int)i * 10));
        kit.queue(note(MSYNTH_CMD_SET_PITCH, 1, -30000, 100));
        kit.queue(note(MSYNTH_CMD_NOTE_OFF, 2, 0, 200));
    });
}
