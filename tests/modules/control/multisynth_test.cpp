// tests/modules/control/multisynth_test.cpp: MultiSynth in a real net, its receivers logging the
// events they get: notes passed on under its ids with each receiver's tuning cancelled,
// transposition and finetune, both velocity curves, static C5 in old and new projects, zero
// velocities, Trigger, missed note-offs, phases, randomness, the 64 note slots, events before
// setup, the curve commands and the panel's curve and option commands.
#include "modules/module_common.h"
#include "modules/control/multisynth.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int32_t C5 = 15360;

// A kit whose MultiSynth feeds only the receivers the test adds.
struct ms_kit : module_kit {
    explicit ms_kit(uint32_t version = KIT_VERSION) : module_kit(msynth_multisynth, 44100, version) {
        unlink(mod, 0);
    }
    multisynth_data* d() { return data<multisynth_data>(); }
    uint8_t* curve(uint32_t chunk) { return (uint8_t*)msynth_get_chunk((uint32_t)mod, chunk, net); }
    void option(uint32_t byte, uint8_t v) { d()->opt[byte] = v; }
    void on(int32_t id, int32_t pitch, int velocity = 256, int offset = 0) {
        queue(kit_note(MSYNTH_CMD_NOTE_ON, id, pitch, velocity, offset));
    }
    void off(int32_t id) { queue(kit_note(MSYNTH_CMD_NOTE_OFF, id)); }
    int32_t id(int32_t in) { return module_event_id(in, (uint32_t)mod); }
};

// With all defaults a note passes with its pitch lowered only by each receiver's finetune and
// relative note x 256, its velocity unchanged except that 255 becomes 256.
TEST(multisynth, defaults_pass_notes_through) {
    ms_kit kit;
    std::vector<kit_event> plain, tuned;
    kit.add_receiver(&plain);
    kit.add_receiver(&tuned, 12, -30);
    int velocities[] = {0, 1, 100, 254, 255, 256};
    for (int i = 0; i < 6; i++) kit.on(i, C5 + i, velocities[i], 10 * i);
    kit.render(256);
    auto a = kit_of(plain, MSYNTH_CMD_NOTE_ON), b = kit_of(tuned, MSYNTH_CMD_NOTE_ON);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(velocities[i]);
        EXPECT_EQ(a[(size_t)i].pitch, C5 + i);
        EXPECT_EQ(b[(size_t)i].pitch, C5 + i - 12 * 256 + 30);
        EXPECT_EQ(a[(size_t)i].velocity, velocities[i] == 255 ? 256 : velocities[i]);
        EXPECT_EQ(a[(size_t)i].id, kit.id(i));
        EXPECT_EQ(a[(size_t)i].frame, 10 * i);
    }
    EXPECT_EQ(kit.d()->notes_num, 6);
}

TEST(multisynth, transpose_finetune_and_velocity) {
    struct row {
        int     transpose, finetune, velocity, curve2;
        int32_t pitch;
        int     vel_in, vel_out;
    } rows[] = {
        {140, 256, 256, 256, C5 - 3072, 200, 200},  // 12 semitones up
        {128, 0, 256, 256, C5 + 256, 200, 200},     // Finetune 0: one semitone down
        {116, 300, 256, 256, C5 + 3072 - 44, 200, 200},
        {128, 256, 128, 256, C5, 200, 100},         // Velocity x 0.5
        {128, 256, 256, 0, C5, 255, 255},           // no curve 2: 255 stays
        {128, 256, 256, 128, C5, 255, 256},         // half the curve still rounds up near the top
        {128, 256, 256, 256, C5, 400, 256},         // velocities above 256 count as 256
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.transpose) + " " + std::to_string(r.finetune) + " " +
                     std::to_string(r.velocity) + " " + std::to_string(r.curve2));
        ms_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.set_ctl(MULTISYNTH_TRANSPOSE, r.transpose);
        kit.set_ctl(MULTISYNTH_FINETUNE, r.finetune);
        kit.set_ctl(MULTISYNTH_VELOCITY, r.velocity);
        kit.set_ctl(MULTISYNTH_CURVE2, r.curve2);
        kit.on(1, C5, r.vel_in);
        kit.render(256);
        auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON);
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].pitch, r.pitch);
        EXPECT_EQ(ons[0].velocity, r.vel_out);
    }
}

// Curve 1 scales the velocity by note, curve 2 maps velocities; a note silenced by curve 1 is
// dropped with "Ignore notes with zero velocity".
TEST(multisynth, velocity_curves_and_zero_velocity) {
    for (int ignore : {0, 1}) {
        SCOPED_TRACE(ignore);
        ms_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.curve(0)[60] = 0;
        kit.curve(0)[61] = 127;
        kit.curve(2)[128] = 40;
        kit.option(MULTISYNTH_OPT_IGNORE_ZERO, (uint8_t)ignore);
        kit.on(1, 30720 - 60 * 256, 256);
        kit.on(2, 30720 - 61 * 256, 256);  // 256 x 127 / 255 = 127
        kit.on(3, 30720 - 62 * 256, 128);  // curve 2: 128 -> 40
        kit.on(4, 30720 - 62 * 256, 0);
        kit.render(256);
        std::vector<uint16_t> v = kit_values(log, MSYNTH_CMD_NOTE_ON);
        std::vector<uint16_t> want = {0, 127, 40, 0};
        if (ignore) want = {127, 40};
        EXPECT_EQ(v, want);
        EXPECT_EQ(kit.d()->note_vel[2], 128) << "slots keep the velocity before curve 2";
    }
}

// Pitches outside the notes read curve 1 at its ends.
TEST(multisynth, curve1_ends_for_extreme_pitches) {
    struct row {
        int32_t pitch;
        int     point;
    } rows[] = {{30720 + 255, 0}, {30720 + 300, 0}, {30720 - 0x7FFF, 127}, {30720 - 0x8000, 127},
                {-1000000, 127}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.pitch);
        ms_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.curve(0)[r.point] = 51;
        kit.on(1, r.pitch, 255);
        kit.render(256);
        EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_ON)[0].velocity, 51);
    }
}

// A later velocity change reads curve 1 at the note's stored pitch.
TEST(multisynth, velocity_changes_use_the_stored_pitch) {
    ms_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    kit.curve(0)[72] = 51;
    kit.on(1, 30720 - 72 * 256, 255);
    kit.queue(kit_note(MSYNTH_CMD_SET_VELOCITY, 1, 0, 255));
    kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, 1, 30720 - 50 * 256, 255));
    kit.render(256);
    auto vel = kit_of(log, MSYNTH_CMD_SET_VELOCITY);
    auto pitch = kit_of(log, MSYNTH_CMD_SET_PITCH);
    ASSERT_EQ(vel.size(), 1u);
    EXPECT_EQ(vel[0].velocity, 51);
    EXPECT_EQ(vel[0].pitch, 30720 - 72 * 256);
    ASSERT_EQ(pitch.size(), 1u);
    EXPECT_EQ(pitch[0].velocity, 256);
    EXPECT_EQ(kit.d()->note_pitch[0], 30720 - 50 * 256);
    EXPECT_EQ(kit.d()->notes_num, 1) << "the same note keeps its slot";
}

TEST(multisynth, static_c5_in_old_and_new_projects) {
    // Old projects play C5 itself, so curve 1 is read there; later ones play the real note
    // (curve 1 at its note) and send C5. Finetune moves both.
    struct row {
        uint32_t version;
        int      finetune;
        int32_t  sent;
        int      curve_point;  // curve 1 is read at this note
    } rows[] = {{0x01080000, 256, C5, 60}, {0x0108FFFF, 300, C5 - 44, 60},
                {0x01090000, 256, C5, 40}, {KIT_VERSION, 300, C5 - 44, 40}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.version);
        ms_kit kit(r.version);
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.option(MULTISYNTH_OPT_STATIC_NOTE, 1);
        kit.set_ctl(MULTISYNTH_FINETUNE, r.finetune);
        kit.curve(0)[r.curve_point] = 51;
        kit.on(1, 30720 - 40 * 256, 255);
        kit.render(256);
        auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON);
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].pitch, r.sent);
        EXPECT_EQ(ons[0].velocity, 51);
    }
}

TEST(multisynth, old_projects_cap_the_pitch_and_subtract_the_own_finetune) {
    struct row {
        uint32_t version;
        int32_t  pitch, sent;
    } rows[] = {{0x01070000, 0x7700, 0x7700 - 20}, {0x01070001, 0x7900, 0x7800},
                {0x0107FFFF, 0x7800, 0x7800},
                {0x01080000, 0x7900, 0x7900}, {0x01070000, 0x7900, 0x7800}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + " " + std::to_string(r.pitch));
        ms_kit kit(r.version);
        kit.module()->finetune = 20;
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.on(1, r.pitch);
        kit.render(256);
        EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_ON)[0].pitch, r.sent);
    }
}

// Trigger: a second note on a held pitch releases the first; note-offs are dropped.
TEST(multisynth, trigger_turns_a_repeated_note_into_a_release) {
    ms_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    kit.option(MULTISYNTH_OPT_TRIGGER, 1);
    kit.on(1, C5);
    kit.off(1);
    kit.on(2, C5 - 256);
    kit.on(3, C5);
    kit.off(3);
    kit.render(256);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, MSYNTH_CMD_NOTE_ON);
    EXPECT_EQ(log[1].command, MSYNTH_CMD_NOTE_ON);
    EXPECT_EQ(log[2].command, MSYNTH_CMD_NOTE_OFF);
    EXPECT_EQ(log[2].id, kit.id(1));
    EXPECT_EQ(kit.d()->note_id[0], -1);
    EXPECT_EQ(kit.d()->notes_num, 2);
}

TEST(multisynth, missed_note_offs_are_generated) {
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        ms_kit kit;
        std::vector<kit_event> log;
        kit.add_receiver(&log);
        kit.option(MULTISYNTH_OPT_NOTE_OFFS, (uint8_t)on);
        kit.on(1, C5);
        kit.on(1, C5 - 512, 256, 20);
        kit.render(256);
        std::vector<uint32_t> commands;
        for (const kit_event& e : log) commands.push_back(e.command);
        std::vector<uint32_t> want = {MSYNTH_CMD_NOTE_ON, MSYNTH_CMD_NOTE_ON};
        if (on) want.insert(want.begin() + 1, MSYNTH_CMD_NOTE_OFF);
        EXPECT_EQ(commands, want);
        EXPECT_EQ(log.back().pitch, C5 - 512);
        EXPECT_EQ(kit.d()->notes_num, 1);
    }
}

TEST(multisynth, phases) {
    ms_kit kit;
    std::vector<kit_event> a, b;
    kit.add_receiver(&a);
    kit.add_receiver(&b);
    kit.set_ctl(MULTISYNTH_PHASE, 0x2000);
    msynth_event ph = kit_note(MSYNTH_CMD_SET_PHASE, 4);
    ph.i.val = 0x7000;
    kit.queue(ph);
    ph.i.val = 0x1000;
    kit.queue(ph);
    ph.command = MSYNTH_CMD_SET_PHASE_SAMPLES;
    ph.i.val = 99999;
    kit.queue(ph);
    kit.on(5, C5);  // a note brings "Phase" to every receiver
    kit.render(256);
    std::vector<int32_t> vals;
    for (const kit_event& e : kit_of(a, MSYNTH_CMD_SET_PHASE)) vals.push_back(e.phase);
    EXPECT_EQ(vals, (std::vector<int32_t>{0x8000, 0x3000, 0x2000}));
    EXPECT_EQ(kit_of(a, MSYNTH_CMD_SET_PHASE_SAMPLES)[0].phase, 99999);
    EXPECT_EQ(kit_of(b, MSYNTH_CMD_SET_PHASE).size(), 3u);
    EXPECT_EQ(kit_of(a, MSYNTH_CMD_SET_PHASE)[0].id, kit.id(4));
}

// Two MultiSynths feeding one receiver give the same incoming id different ids.
TEST(multisynth, ids_differ_between_multisynths) {
    ms_kit kit;
    std::vector<kit_event> log;
    int r = kit.add_receiver(&log);
    int second = kit.add(msynth_multisynth);
    msynth_do_command((uint32_t)second, MSYNTH_CMD_SETUP_FINISHED, kit.net);
    kit.link(second, r);
    kit.on(5, C5);
    kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 5, C5), second);
    kit.render(256);
    auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_NE(ons[0].id, ons[1].id);
    EXPECT_EQ(ons[0].id, module_event_id(5, (uint32_t)kit.mod));
    EXPECT_EQ(ons[1].id, module_event_id(5, (uint32_t)second));
}

// Random pitch spreads notes within +-"Random pitch"; Random velocity only lowers them; Random
// phase adds up to its value to "Phase".
TEST(multisynth, randomness_stays_in_its_ranges) {
    ms_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    kit.set_ctl(MULTISYNTH_RANDOM_PITCH, 2048);
    kit.set_ctl(MULTISYNTH_RANDOM_VELOCITY, 16384);
    kit.set_ctl(MULTISYNTH_RANDOM_PHASE, 8000);
    kit.set_ctl(MULTISYNTH_PHASE, 100);
    for (int i = 0; i < 200; i++) {
        kit.on(i, C5, 256);
        kit.off(i);
    }
    kit.render(256);
    auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON);
    auto phases = kit_of(log, MSYNTH_CMD_SET_PHASE);
    ASSERT_EQ(ons.size(), 200u);
    ASSERT_EQ(phases.size(), 200u);
    int lo = INT32_MAX, hi = INT32_MIN, vlo = 999, vhi = 0, plo = INT32_MAX, phi = INT32_MIN;
    for (size_t i = 0; i < 200; i++) {
        lo = std::min(lo, ons[i].pitch - C5);
        hi = std::max(hi, ons[i].pitch - C5);
        vlo = std::min<int>(vlo, ons[i].velocity);
        vhi = std::max<int>(vhi, ons[i].velocity);
        plo = std::min(plo, phases[i].phase);
        phi = std::max(phi, phases[i].phase);
    }
    EXPECT_GE(lo, -2048);
    EXPECT_LE(hi, 2047);
    EXPECT_LT(lo, -1500) << "the spread is used";
    EXPECT_GT(hi, 1500);
    EXPECT_GE(vlo, 127);
    EXPECT_LE(vhi, 256);
    EXPECT_LT(vlo, 150);
    EXPECT_GE(plo, 100);
    EXPECT_LE(phi, 8100);
    EXPECT_GT(phi - plo, 6000);
}

// 64 slots remember notes; a 65th is passed on but not remembered.
TEST(multisynth, sixty_four_note_slots) {
    ms_kit kit;
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    for (int i = 0; i < 65; i++) kit.on(i, C5 - i * 16);
    kit.render(256);
    EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_ON).size(), 65u);
    EXPECT_EQ(kit.d()->notes_num, 64);
    for (int s = 0; s < 64; s++) EXPECT_EQ(kit.d()->note_id[s], kit.id(s));
    // Releases free slots; the count shrinks only past free slots at its end.
    kit.off(63);
    kit.off(10);
    kit.off(64);  // never remembered: passed on all the same
    kit.render(256);
    EXPECT_EQ(kit_of(log, MSYNTH_CMD_NOTE_OFF).size(), 3u);
    EXPECT_EQ(kit.d()->notes_num, 63);
    EXPECT_EQ(kit.d()->note_id[10], -1);
    kit.on(100, C5);  // the first free slot
    kit.render(256);
    EXPECT_EQ(kit.d()->note_id[10], kit.id(100));
    // All notes off frees every slot and is passed on.
    kit.queue(kit_note(MSYNTH_CMD_ALL_NOTES_OFF, 0));
    kit.render(256);
    EXPECT_EQ(kit.d()->notes_num, 0);
    EXPECT_EQ(kit_of(log, MSYNTH_CMD_ALL_NOTES_OFF).size(), 1u);
    kit.on(1, C5);
    kit.render(256);
    kit.command(MSYNTH_CMD_CLEAN);
    EXPECT_EQ(kit.d()->notes_num, 0);
    EXPECT_EQ(kit.d()->note_id[0], -1);
}

// Options and curves come with setup; events before it play with all options off and the
// curves' defaults.
TEST(multisynth, events_before_setup_use_the_defaults) {
    ms_kit kit;
    int early = kit.add(msynth_multisynth);
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 0, early);
    ASSERT_EQ(msynth_get_chunk((uint32_t)early, 1, kit.net), nullptr);
    for (uint32_t cmd : {MSYNTH_CMD_NOTE_ON, MSYNTH_CMD_SET_VELOCITY, MSYNTH_CMD_SET_PITCH,
                         MSYNTH_CMD_NOTE_OFF})
        kit.queue(kit_note(cmd, 1, C5, 255), early);
    kit.render(256);
    auto ons = kit_of(log, MSYNTH_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].velocity, 256);
    EXPECT_EQ(log.size(), 4u);
    std::vector<float> out(257);
    msynth_event e = kit_note(MSYNTH_CMD_READ_CURVE, 1);
    e.values = out.data();
    EXPECT_EQ(msynth_handle_event((uint32_t)early, &e, kit.net), 0);
    int points = 0;
    EXPECT_EQ(multisynth_shown_curve((uint32_t)early, &points, kit.net), nullptr);
    multisynth_curve_reset((uint32_t)early, kit.net);
    multisynth_choose_option((uint32_t)early, 0, kit.net);
}

TEST(multisynth, curve_commands) {
    ms_kit kit;
    std::vector<float> in(300, 0.5f), out(300, -1.0f);
    struct row {
        uint32_t command;
        int32_t  id, count;
        float*   values;
        int64_t  answer;
    } rows[] = {{MSYNTH_CMD_WRITE_CURVE, 0, 0, in.data(), 128},
                {MSYNTH_CMD_WRITE_CURVE, 1, 300, in.data(), 257},
                {MSYNTH_CMD_WRITE_CURVE, 2, 10, in.data(), 0},
                {MSYNTH_CMD_READ_CURVE, 0, 5, out.data(), 5},
                {MSYNTH_CMD_READ_CURVE, 1, 0, nullptr, 0},
                {MSYNTH_CMD_READ_CURVE, 1, 0, out.data() + 5, 257}};
    for (const row& r : rows) {
        msynth_event e = kit_note(r.command, r.id);
        e.offset = r.count;
        e.values = r.values;
        EXPECT_EQ(msynth_handle_event((uint32_t)kit.mod, &e, kit.net), r.answer);
    }
    EXPECT_EQ(kit.curve(0)[127], 127);
    EXPECT_EQ(kit.curve(2)[256], 127);
    EXPECT_EQ(out[0], 127 / 255.0f);
    EXPECT_EQ(out[5], 127 / 255.0f);
}

// The panel's commands: options, strokes, Reset, Smooth, Set and raw files of the shown curve.
TEST(multisynth, panel_commands) {
    ms_kit kit;
    uint32_t m = (uint32_t)kit.mod;
    int points = 0;
    EXPECT_EQ(multisynth_shown_curve(m, &points, kit.net), kit.curve(0));
    EXPECT_EQ(points, 128);
    for (int item = 0; item < 4; item++) multisynth_choose_option(m, item, kit.net);
    const uint8_t* opt = kit.d()->opt;
    EXPECT_EQ(std::vector<uint8_t>(opt, opt + 5), (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    multisynth_choose_option(m, 0, kit.net);
    multisynth_choose_option(m, 5, kit.net);
    EXPECT_EQ(std::vector<uint8_t>(opt, opt + 5), (std::vector<uint8_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(multisynth_shown_curve(m, &points, kit.net), kit.curve(2));
    EXPECT_EQ(points, 257);

    uint8_t* c2 = kit.curve(2);
    multisynth_curve_stroke(m, 300, 0, 200, 255, kit.net);  // limited to point 256
    EXPECT_EQ(c2[256], 0);
    EXPECT_EQ(c2[200], 255);
    EXPECT_NEAR(c2[228], 128, 1);
    multisynth_curve_reset(m, kit.net);
    EXPECT_EQ(c2[200], 200);
    EXPECT_EQ(c2[256], 255);
    ASSERT_EQ(multisynth_set_velocities(m, 300, 250, 7, kit.net), 0);
    EXPECT_EQ(c2[249], 249);
    EXPECT_EQ(c2[250], 7);
    EXPECT_EQ(c2[256], 7);
    EXPECT_NE(multisynth_set_velocities(m, -1, 10, 7, kit.net), 0);
    EXPECT_EQ(c2[0], 0);
    multisynth_curve_smooth(m, kit.net);
    EXPECT_EQ(c2[256], 7) << "the ends stay";
    EXPECT_LT(c2[249], 249);

    multisynth_choose_option(m, 4, kit.net);
    uint8_t* c1 = kit.curve(0);
    ASSERT_EQ(multisynth_set_notes(m, "C5", "c4", 9, kit.net), 0);  // C#4 (49) .. C5 (60)
    EXPECT_EQ(c1[48], 255);
    EXPECT_EQ(c1[49], 9);
    EXPECT_EQ(c1[60], 9);
    EXPECT_EQ(c1[61], 255);
    EXPECT_NE(multisynth_set_notes(m, "X5", "C5", 0, kit.net), 0);
    EXPECT_EQ(c1[60], 9) << "a name that does not parse leaves the curve alone";

    test_make_dir("curves");
    ASSERT_EQ(multisynth_curve_save(m, "curves/c1.curve8bit", kit.net), 0);
    std::string bytes = test_read_file("curves/c1.curve8bit");
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ((uint8_t)bytes[49], 9);
    multisynth_curve_reset(m, kit.net);
    EXPECT_EQ(c1[49], 255);
    ASSERT_EQ(multisynth_curve_load(m, "curves/c1.curve8bit", kit.net), 0);
    EXPECT_EQ(c1[49], 9);
    EXPECT_NE(multisynth_curve_load(m, "curves/none", kit.net), 0);
}
