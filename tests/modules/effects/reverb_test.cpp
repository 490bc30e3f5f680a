// tests/modules/effects/reverb_test.cpp: the Reverb through a real net: the delay lengths for rates,
// room sizes and seeds (the tunings and the seeded draws worked out here); an impulse first
// leaving the shortest comb; which combs and all-passes each mode runs; lengths shrunk while
// playing; renders and controller changes before setup; the tail detector, freeze, dry, wet
// and width; extreme controller values.
#include "base/small_math.h"
#include "modules/effects/reverb.h"
#include "modules/module_kit.h"

// Registers the shared test environment with googletest, so its set-up runs before the first test
// of the binary.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
// The eight comb lengths of one channel at 44100 Hz and room size 16, before any seeded draw; the
// right channel's combs are the same lengths plus 23.
static const int32_t combs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
// The four all-pass lengths of one channel under the same conditions; the right channel adds 23
// here too.
static const int32_t allpasses[4] = {556, 441, 341, 225};

// The lengths the tunings and draws give: 16 combs, then 8 all-passes.
static std::vector<int32_t> expected_lengths(int rate, int room, int seed) {
    // r is the rate in 2048ths of 44100, so 44100 gives exactly 2048 and 48000 gives 98304000 /
    // 44100 = 2229. A room size of 0 is taken as 1.
    int64_t r = rate == 44100 ? 2048 : (int64_t)rate * 2048 / 44100, S = std::max(room, 1);
    uint32_t s = (uint32_t)seed;
    std::vector<int32_t> v;
    for (int i = 0; i < 24; i++) {
        int32_t base = i < 16 ? combs[i % 8] : allpasses[i % 4];
        bool right = i < 16 ? i >= 8 : i >= 20;
        int64_t g = base;
        // With a seed, each length is drawn from base / 2 up to base / 2 + base - 1. The draws are
        // made in index order from one generator state, so combs 0..15 and then all-passes 16..23
        // must be drawn in exactly this order to match the module.
        if (seed > 0) g = pseudo_random_with_seed(&s) % (uint32_t)base + base / 2;
        if (right) g += 23;
        // Worked example at 44100 Hz, room 16: comb 0 is ((2048 * 16 * 1116) >> 11) / 16 = 1116.
        // At room 0 (taken as 1) it is 1116 / 16 = 69. The floor of 1 keeps every line at least
        // one frame long at low rates and sizes.
        v.push_back((int32_t)std::max<int64_t>(((r * S * g) >> 11) / 16, 1));
    }
    return v;
}

// Returns the lengths in the same order as expected_lengths, so the two vectors compare element by
// element.
static std::vector<int32_t> lengths_of(module_kit& kit) {
    reverb_data* d = kit.data<reverb_data>();
    std::vector<int32_t> v;
    for (const reverb_comb& c : d->comb) v.push_back(c.len);
    for (const reverb_allpass& a : d->allpass) v.push_back(a.len);
    return v;
}

TEST(reverb, delay_lengths) {
    struct row {
        int rate, room, seed;
    } rows[] = {{44100, 16, 0}, {48000, 16, 0}, {22050, 40, 0}, {44100, 0, 0},
                {44100, 16, 1}, {44100, 16, 12345}, {96000, 128, 32768}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " room " + std::to_string(r.room) + " seed " + std::to_string(r.seed));
        module_kit kit(msynth_reverb, r.rate);
        kit.set_ctl(REVERB_ROOM_SIZE, r.room);
        kit.set_ctl(REVERB_SEED, r.seed);
        kit.play(kit_noise(256));
        // Renders one block before the lengths are read back.
        kit.render(256);
        std::vector<int32_t> want = expected_lengths(r.rate, r.room, r.seed);
        EXPECT_EQ(lengths_of(kit), want);
        if (r.rate == 44100 && r.room == 16 && r.seed == 0) {
            EXPECT_EQ(want[0], 1116) << "the tunings themselves";
            // Comb 8 is the first right-channel comb: 1116 + 23. Entry 23 is the last
            // right-channel all-pass: 225 + 23.
            EXPECT_EQ(want[8], 1139);
            EXPECT_EQ(want[23], 248);
        }
        if (r.room == 0) {
            EXPECT_EQ(want[0], 1116 / 16) << "room 0 is room 1";
        }
        // Each comb's length must fit the capacity of its buffer.
        for (const reverb_comb& c : kit.data<reverb_data>()->comb) EXPECT_LE(c.len, c.cap);
    }
}

TEST(reverb, same_seed_same_lengths) {
    std::vector<int32_t> got[2];
    for (auto& g : got) {
        module_kit kit(msynth_reverb);  // one net at a time: each checks for leaks
        kit.set_ctl(REVERB_SEED, 777);
        kit.play(kit_noise(256));
        kit.render(256);
        g = lengths_of(kit);
    }
    EXPECT_EQ(got[0], got[1]);
    // A nonzero seed must move the lengths away from the plain tunings.
    EXPECT_NE(got[0], expected_lengths(RATE, 16, 0));
}

// Wet only, no all-pass: an impulse reaches the output first through the shortest comb.
TEST(reverb, impulse_leaves_the_shortest_comb_first) {
    struct row {
        const char* name;
        int         mode, allpass;
        int         first[2];  // frame of the first output per channel
        float       value;
    } rows[] = {
        {"HQ", 0, 0, {1116, 1139}, 0.25f},
        {"HQ mono", 1, 0, {1116, -1}, 0.25f},
        {"LQ mono doubles the gain", 3, 0, {1116, -1}, 0.5f},
        {"HQ mono through four all-passes", 1, 1, {1116, -1}, 0.0625f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_reverb, RATE);
        kit.set_ctl(REVERB_MODE, r.mode);
        kit.set_ctl(REVERB_ALLPASS, r.allpass);
        kit.set_ctl(REVERB_DRY, 0);
        kit.set_ctl(REVERB_WET, 256);
        kit.play(kit_impulse(2048));
        kit.render(2048);
        for (int ch = 0; ch < 2; ch++) {
            if (r.first[ch] < 0) continue;
            SCOPED_TRACE(ch);
            // Before the first expected frame, the channel is exactly zero.
            EXPECT_EQ(kit_peak(kit.out[ch], 0, r.first[ch]), 0.0);
            // An exact comparison is possible because each expected value is a power of two.
            EXPECT_EQ(kit.out[ch][r.first[ch]], r.value);
        }
    }
}

TEST(reverb, lq_mono_runs_every_second_comb_and_all_pass) {
    module_kit kit(msynth_reverb, RATE);
    kit.set_ctl(REVERB_MODE, 3);
    kit.play(kit_noise(1000));
    kit.render(1000);
    reverb_data* d = kit.data<reverb_data>();
    // A comb whose position has moved has run. In mode 3, only combs 0, 2, 4 and 6 of the left
    // bank may have moved.
    for (int i = 0; i < REVERB_COMBS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d->comb[i].pos != 0, i < 8 && i % 2 == 0);
    }
    // Likewise, only all-passes 0 and 2 run.
    for (int i = 0; i < REVERB_ALLPASSES; i++) EXPECT_EQ(d->allpass[i].pos != 0, i == 0 || i == 2) << i;
    EXPECT_EQ(kit.module()->output_num, 1);
}

// Positions past a shortened length would read and write outside the line.
TEST(reverb, lengths_shrunk_while_playing_keep_positions_inside) {
    struct row {
        const char* name;
        int         ctl, from, to;
    } rows[] = {
        {"room size", REVERB_ROOM_SIZE, 128, 1},
        {"seed", REVERB_SEED, 5, 0},
        {"room size by a little", REVERB_ROOM_SIZE, 40, 33},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_reverb, RATE);
        kit.set_ctl(r.ctl, r.from);
        kit.play(kit_noise(RATE * 2));
        // Renders almost a second, so the positions have advanced well past the length the smaller
        // value will give.
        kit.render(RATE - 123);
        // Room 128 → 1 shrinks comb 0 from 8928 frames to 69, which is far below where its
        // position stands.
        kit.queue_ctl(r.ctl, r.to, 17);
        kit.render(RATE);
        reverb_data* d = kit.data<reverb_data>();
        for (const reverb_comb& c : d->comb) {
            // After the change, every position must lie below its new length, and every length
            // must stay within its capacity.
            EXPECT_LT(c.pos, c.len);
            EXPECT_LE(c.len, c.cap);
        }
        for (const reverb_allpass& a : d->allpass) EXPECT_LT(a.pos, a.len);
        // Reads or writes outside a line would show up as non-finite output.
        EXPECT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
    }
}

TEST(reverb, renders_and_changes_before_setup_touch_no_buffer) {
    // The amplifier is the kit's own module. The reverb is only created, and SETUP_FINISHED is
    // never sent to it here.
    module_kit kit(msynth_amplifier);
    int rv = kit.add(msynth_reverb);  // created, never set up
    std::vector<int64_t> answers;
    // Records the answers of the reverb itself, not those of the kit's module.
    kit.watch(rv, &answers);
    kit.link(kit.probe, rv);
    kit.link(rv, 0);
    kit.set_ctl(REVERB_ROOM_SIZE, 100, rv);
    kit.play(kit_noise(1024));
    kit.render(1024);
    kit.set_ctl(REVERB_SEED, 9, rv);
    kit.render(512);
    ASSERT_FALSE(answers.empty());
    // Neither renders nor controller changes may make the reverb produce anything before it has
    // been set up.
    for (int64_t a : answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
    // A clean followed by SETUP_FINISHED is what makes the same module play.
    msynth_do_command((uint32_t)rv, MSYNTH_CMD_CLEAN, kit.net);
    msynth_do_command((uint32_t)rv, MSYNTH_CMD_SETUP_FINISHED, kit.net);
    answers.clear();
    kit.play(kit_noise(512));
    kit.render(512);
    EXPECT_EQ(answers.back(), MSYNTH_RENDER_SIGNAL) << "set up, it plays";
}

TEST(reverb, tail_detector_freeze_and_idle) {
    module_kit kit(msynth_reverb, RATE);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "idle until input";
    kit.set_ctl(REVERB_FEEDBACK, 0);
    kit.play(kit_noise(2048));
    kit.render(2048);
    kit.clear_output();
    kit.render(RATE * 6);
    size_t processed = 0;
    while (processed < kit.answers.size() && kit.answers[processed] == MSYNTH_RENDER_SIGNAL) processed++;
    // RATE * 5 is 220500 frames, which is at least 862 blocks of 256 reported as signal.
    EXPECT_GE(processed * 256, (size_t)RATE * 5) << "five seconds of tail";
    // The tail may then run at most 20 blocks more.
    EXPECT_LE(processed * 256, (size_t)RATE * 5 + 20 * 256) << "then a short scan of the longest comb";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);

    // With freeze on, no block may report NOTHING, and the sixth second must still carry energy.
    kit.set_ctl(REVERB_FREEZE, 1);
    kit.play(kit_noise(2048));
    kit.render(2048);
    kit.clear_output();
    kit.render(RATE * 6);
    EXPECT_EQ(std::count(kit.answers.begin(), kit.answers.end(), MSYNTH_RENDER_NOTHING), 0);
    EXPECT_GT(kit_rms(kit.out[0], RATE * 5, RATE * 6), 1e-3) << "frozen: the room rings on";

    kit.command(MSYNTH_CMD_CLEAN);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    // Clean must zero every comb buffer up to its capacity, not just up to its current length.
    for (const reverb_comb& c : kit.data<reverb_data>()->comb)
        for (int i = 0; i < c.cap; i++) ASSERT_EQ(c.buf[i], 0.0f);
}

TEST(reverb, dry_wet_and_width) {
    {
        module_kit kit(msynth_reverb, RATE);
        kit.set_ctl(REVERB_DRY, 0);
        kit.set_ctl(REVERB_WET, 0);
        kit.play(kit_noise(4096));
        kit.render(4096);
        EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
        // Dry and wet at 0 give exact silence, yet the block is still reported as SIGNAL.
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL) << "silence, but reported as signal";
    }
    {
        module_kit kit(msynth_reverb, RATE);
        kit.set_ctl(REVERB_WET, 0);
        kit.set_ctl(REVERB_DRY, 128);
        std::vector<float> l = kit_noise(1024, 0.5, 3), r = kit_noise(1024, 0.5, 4);
        kit.play(l, r);
        kit.render(1024);
        // Dry 128 is half of the input. Exact equality with the raw noise shows that the DC
        // blocker does not act on the dry path.
        EXPECT_EQ(kit.out[0][500], l[500] * 0.5f) << "the raw input, not the DC-blocked one";
        EXPECT_EQ(kit.out[1][500], r[500] * 0.5f);
    }
    module_kit kit(msynth_reverb, RATE);
    kit.set_ctl(REVERB_WET, 0);
    kit.set_ctl(REVERB_WIDTH, 0);
    std::vector<float> l = kit_constant(0.8f, 1024), r = kit_constant(0.0f, 1024);
    kit.play(l, r);
    kit.render(1024);
    // Width 0 gives a left output of (0.8 + 0) / 2. The right output then takes half of that new
    // left, 0.2, rather than a value from the original pair, which pins down the order of the two
    // updates.
    EXPECT_FLOAT_EQ(kit.out[0][100], 0.4f) << "half of each side";
    EXPECT_FLOAT_EQ(kit.out[1][100], 0.2f) << "half of the new left";
}

TEST(reverb, extreme_controller_values) {
    // Runs the kit's extreme-value sweep at a low and a high rate.
    for (int rate : {22050, 96000}) kit_extremes(msynth_reverb, rate);
}
