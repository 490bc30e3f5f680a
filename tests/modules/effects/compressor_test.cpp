// tests/modules/effects/compressor_test.cpp: the Compressor through a real net: the static curve of
// both algorithms and of the zero-latency mode, attack and release over time, threshold 0,
// the side chain, idle and clean, volume, the 1 ms delay at every rate (also rates at which
// a millisecond is less than a frame), the panel history, extreme values.
#include "modules/effects/compressor.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 48000;  // a millisecond is exactly 48 frames
constexpr int MS = RATE / 1000;

// Volume and side chain are left at their defaults; the callers that need them set them
// separately.
static void setup(module_kit& kit, int mode, int threshold, int slope, int attack, int release) {
    kit.set_ctl(COMPRESSOR_MODE, mode);
    kit.set_ctl(COMPRESSOR_THRESHOLD, threshold);
    kit.set_ctl(COMPRESSOR_SLOPE, slope);
    kit.set_ctl(COMPRESSOR_ATTACK, attack);
    kit.set_ctl(COMPRESSOR_RELEASE, release);
}

// The steady gain for a steady level, as the Part computes it.
static double new_curve(double level, double t, double s) {
    return level <= t ? 1.0 : t / ((level - t) * s + t);
}
// This is a linear cut floored at zero: level 1, t 0.5 and s 2 give max(2 x -0.5 + 1, 0) = 0, a
// fully muted output.
static double old_curve(double level, double t, double s) {
    return level > t ? std::max(s * (t - level) + 1.0, 0.0) : 1.0;
}

TEST(compressor, static_curve) {
    struct row {
        double level;
        int    threshold, slope, volume;
    } rows[] = {
        {0.25, 128, 100, 256}, {0.75, 128, 100, 256}, {1.0, 128, 100, 256}, {1.0, 128, 50, 256},
        {1.0, 128, 200, 256},  {0.9, 64, 100, 256},   {1.0, 128, 0, 256},   {0.75, 128, 100, 512},
        {2.0, 256, 100, 128},
    };
    struct algo {
        const char* name;
        uint32_t    version;
        int         mode;
        bool        old;
    } algos[] = {{"peak", KIT_VERSION, COMPRESSOR_PEAK, false},
                 {"RMS", KIT_VERSION, COMPRESSOR_RMS, false},
                 {"zero latency", KIT_VERSION, COMPRESSOR_ZERO_LATENCY, false},
                 {"old peak", 0x01070302, COMPRESSOR_PEAK, true},
                 {"old RMS", 0x01070302, COMPRESSOR_RMS, true}};
    for (const algo& a : algos) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(a.name) + " level " + std::to_string(r.level) + " T " +
                         std::to_string(r.threshold) + " S " + std::to_string(r.slope));
            // The older version number in algos must give new_algorithm false, and KIT_VERSION
            // true; only that flag separates the two curves.
            module_kit kit(msynth_compressor, RATE, a.version);
            EXPECT_EQ(kit.data<compressor_data>()->new_algorithm, !a.old);
            // Attack 0 and release 1 let the envelope settle well within half a second, so the
            // last frame shows the steady gain. For example, level 2.0 with t 1 gives 0.5 x 128 /
            // 256, an output of 0.5.
            setup(kit, a.mode, r.threshold, r.slope, 0, 1);
            kit.set_ctl(COMPRESSOR_VOLUME, r.volume);
            kit.play(kit_constant((float)r.level, RATE / 2));
            kit.render(RATE / 2);
            double t = r.threshold / 256.0, s = r.slope / 100.0;
            double g = (a.old ? old_curve(r.level, t, s) : new_curve(r.level, t, s)) * r.volume / 256.0;
            EXPECT_NEAR(kit.out[0][RATE / 2 - 1], r.level * g, 1e-5);
            EXPECT_NEAR(kit.out[1][RATE / 2 - 1], r.level * g, 1e-5);
        }
    }
}

// Per millisecond the envelope moves (1 - c) of the way to the target gain, c = e^(-1 / ms).
TEST(compressor, attack_and_release_times) {
    for (int mode : {COMPRESSOR_PEAK, COMPRESSOR_ZERO_LATENCY}) {
        SCOPED_TRACE(mode);
        module_kit kit(msynth_compressor, RATE);
        setup(kit, mode, 128, 100, 10, 100);
        compressor_data* d = kit.data<compressor_data>();
        std::vector<float> in = kit_constant(0.25f, RATE / 10);
        std::vector<float> loud = kit_constant(1.0f, RATE / 5);
        in.insert(in.end(), loud.begin(), loud.end());
        std::vector<float> quiet = kit_constant(0.25f, RATE);
        in.insert(in.end(), quiet.begin(), quiet.end());
        kit.play(in);
        // The second render argument splits the render into MS-frame calls, so each loop step
        // below covers exactly one millisecond.
        kit.render(RATE / 10, MS);
        EXPECT_FLOAT_EQ(d->envelope, 1.0f);
        // Peak mode measures once per millisecond; zero latency every frame.
        double steps = mode == COMPRESSOR_PEAK ? 1 : MS;
        // Peak mode steps e^(-1/10) once per millisecond; zero latency steps e^(-1/480) on each of
        // the 48 frames. Both give the same decay per millisecond.
        double a = std::exp(-1.0 / (10 * steps)), r = std::exp(-1.0 / (100 * steps));
        double env = 1.0;
        for (int ms = 1; ms <= 200; ms++) {
            kit.render(MS, MS);
            for (int k = 0; k < steps; k++) env = 0.5 + (env - 0.5) * a;
            ASSERT_NEAR(d->envelope, env, 2e-5) << ms;
        }
        EXPECT_NEAR(env, 0.5, 1e-6);
        for (int ms = 1; ms <= 400; ms++) {
            kit.render(MS, MS);
            for (int k = 0; k < steps; k++) env = 1.0 + (env - 1.0) * r;
            ASSERT_NEAR(d->envelope, env, 2e-5) << ms;
        }
        // A hundred milliseconds of release cover 1 - 1/e of the way.
        EXPECT_GT(env, 0.98);
    }
}

// The check starts 2 ms after the loud step, past the 1 ms delay and the first measurement. With a
// 20 ms attack the gain moves at most 0.5 x (1 - e^-0.05), about 0.024, per millisecond. Spread
// frame by frame, that stays under the 0.5 x 0.1 / MS bound of about 0.001.
TEST(compressor, peak_output_follows_the_gain_without_steps) {
    module_kit kit(msynth_compressor, RATE);
    setup(kit, COMPRESSOR_PEAK, 128, 100, 20, 100);
    std::vector<float> in = kit_constant(0.25f, RATE / 10), loud = kit_constant(1.0f, RATE / 2);
    in.insert(in.end(), loud.begin(), loud.end());
    kit.play(in);
    // 256-frame calls do not line up with 48-frame milliseconds, so the ramp is also checked
    // across call boundaries.
    kit.render(in.size(), 256);
    // The gain ramps per frame: no two neighbours differ by much.
    double worst = 0;
    for (size_t i = RATE / 10 + 2 * MS; i < in.size(); i++)
        worst = std::max(worst, (double)std::fabs(kit.out[0][i] - kit.out[0][i - 1]));
    EXPECT_LT(worst, 0.5 * 0.1 / MS);
    EXPECT_NEAR(kit.out[0].back(), 0.5, 1e-3);
}

TEST(compressor, delays_by_a_millisecond_at_every_rate) {
    for (int rate : {22050, 44100, 96000, 192000, 500000}) {
        SCOPED_TRACE(rate);
        module_kit kit(msynth_compressor, rate);
        // The delay is rate / 1000 frames, truncated: 22 at 22050 and 500 at 500000. The spike
        // sits 7 frames past a whole number of milliseconds.
        int64_t delay = rate / 1000, at = 5 * delay + 7;
        std::vector<float> in = kit_constant(0.001f, at + 5 * delay);
        in[at] = 0.5f;
        kit.play(in);
        kit.render(in.size());
        EXPECT_NEAR(kit.out[0][at + delay], 0.5, 1e-5);
        EXPECT_NEAR(kit.out[0][at + delay - 1], 0.001, 1e-5);
        // The delay ring must hold at least twice the delay plus two frames.
        EXPECT_GE(kit.data<compressor_data>()->ring_size, 2 * delay + 2);
    }
}

// Below 1000 Hz a millisecond is less than a frame; the ramp and the history divide by at
// least one, and the millisecond loop still ends.
TEST(compressor, low_rates_neither_divide_by_zero_nor_hang) {
    for (int rate : {60, 100, 500, 999}) {
        for (int mode : {COMPRESSOR_PEAK, COMPRESSOR_RMS, COMPRESSOR_ZERO_LATENCY}) {
            SCOPED_TRACE(std::to_string(rate) + " / " + std::to_string(mode));
            module_kit kit(msynth_compressor, rate);
            kit.set_ctl(COMPRESSOR_MODE, mode);
            kit.play(kit_noise(rate * 2, 1.0));
            // At 60 Hz, rate / 50 is 1, so the max keeps the call size at one frame.
            kit.render(rate * 2, std::max(rate / 50, 1));
            EXPECT_TRUE(kit_all_finite(kit.out[0]));
            // An RMS above 0.1 for full-scale noise shows that the signal still passes and is not
            // muted.
            EXPECT_GT(kit_rms(kit.out[0]), 0.1);
        }
    }
}

// At threshold 0, 0.01 is above 2^-9 and comes out as 0, while 0.001 is below it and passes
// unchanged. The output must stay finite despite the zero threshold.
TEST(compressor, threshold_zero_mutes_above_two_to_the_minus_nine) {
    for (int mode : {COMPRESSOR_PEAK, COMPRESSOR_ZERO_LATENCY}) {
        for (float level : {0.01f, 0.001f}) {
            SCOPED_TRACE(std::to_string(mode) + " / " + std::to_string(level));
            module_kit kit(msynth_compressor, RATE);
            setup(kit, mode, 0, 100, 0, 1);
            kit.play(kit_constant(level, RATE / 10));
            kit.render(RATE / 10);
            EXPECT_TRUE(kit_all_finite(kit.out[0]));
            EXPECT_EQ(kit.out[0].back(), level > 0x1p-9f ? 0.0f : level);
        }
    }
}

// With T 0.5 and S 1, mixing both inputs gives 1.25 and a gain of 0.5 / (0.75 + 0.5) = 0.4. Slot 1
// is the main input and slot 2 is the added source; a slot past the list behaves like 0.
TEST(compressor, side_chain) {
    struct row {
        const char* name;
        int         side_chain;
        float       out;  // steady output with main 0.25 and side source 1.0, T 0.5, S 1
    } rows[] = {
        {"slot 2 is the side chain", 2, 0.125f},   // main compressed by the side's level
        {"no side chain", 0, 0.5f},                 // both mixed: 1.25 x 0.4
        {"slot beyond the list", 5, 0.5f},
        {"slot 1: the quiet one detects, the loud one passes", 1, 1.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_compressor, RATE);
        setup(kit, COMPRESSOR_PEAK, 128, 100, 0, 1);
        kit_source side;
        // The source is linked into the Compressor after the main input, which makes it slot 2.
        int s = kit.add_source(&side);
        kit.link(s, kit.mod);
        kit.set_ctl(COMPRESSOR_SIDE_CHAIN, r.side_chain);
        kit.play(kit_constant(0.25f, RATE / 10));
        side.play(kit_constant(1.0f, RATE / 10));
        kit.render(RATE / 10);
        EXPECT_NEAR(kit.out[0].back(), r.out, 1e-5);
    }
}

TEST(compressor, idle_without_links_and_after_clean) {
    module_kit kit(msynth_compressor, RATE);
    // Toggling the link from mod to probe removes it, leaving the Compressor with nothing to
    // render into.
    msynth_toggle_link((uint32_t)kit.mod, (uint32_t)kit.probe, kit.net);
    kit.play(kit_noise(4096));
    kit.render(4096);
    for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);

    module_kit k2(msynth_compressor, RATE);
    k2.render(1024);
    EXPECT_EQ(k2.last_answer(), MSYNTH_RENDER_NOTHING) << "idle until the first input";
    k2.play(kit_constant(0.25f, RATE));
    k2.render(4096);
    k2.command(MSYNTH_CMD_CLEAN);
    // Clean sets the gain to 0, which makes the next audio ramp up from silence.
    EXPECT_EQ(k2.data<compressor_data>()->gain, 0.0f);
    k2.play({});
    k2.clear_output();
    k2.render(1024);
    EXPECT_EQ(k2.last_answer(), MSYNTH_RENDER_NOTHING) << "clean makes it idle again";
    // After clean the gain ramps up from 0 over the first measured millisecond.
    k2.play(kit_constant(0.25f, RATE));
    k2.clear_output();
    k2.render(3 * MS, MS);
    // Cleaning also emptied the delay ring, so the first millisecond after the new input is
    // silent.
    EXPECT_EQ(kit_peak(k2.out[0], 0, MS), 0.0) << "the delay ring was cleared";
    // The gain rises from 0 frame by frame through the first measured millisecond, reaching 0.25
    // at gain 1, since the level is below the threshold.
    for (int i = MS + 1; i < 2 * MS; i++) ASSERT_GT(k2.out[0][i], k2.out[0][i - 1]);
    EXPECT_NEAR(k2.out[0][2 * MS], 0.25, 1e-5);
}

TEST(compressor, volume_zero) {
    for (int mode : {COMPRESSOR_PEAK, COMPRESSOR_ZERO_LATENCY}) {
        SCOPED_TRACE(mode);
        module_kit kit(msynth_compressor, RATE);
        kit.set_ctl(COMPRESSOR_MODE, mode);
        kit.set_ctl(COMPRESSOR_VOLUME, 0);
        kit.play(kit_noise(RATE / 10));
        kit.render(RATE / 10);
        // At volume 0, peak mode still answers SIGNAL while zero latency answers SILENCE. Only the
        // second half of the output is checked for zeros.
        EXPECT_EQ(kit.last_answer(), mode == COMPRESSOR_PEAK ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_SILENCE);
        EXPECT_EQ(kit_peak(kit.out[0], RATE / 20), 0.0);
    }
}

TEST(compressor, history_for_the_panel) {
    module_kit kit(msynth_compressor, RATE);
    compressor_data* d = kit.data<compressor_data>();
    EXPECT_EQ(kit.module()->gui_window, nullptr) << "no panel without a user interface";
    setup(kit, COMPRESSOR_PEAK, 128, 100, 0, 1);
    uint16_t counter = kit.module()->change_counter;
    kit.play(kit_constant(1.0f, RATE));
    // Peak mode adds one entry per millisecond: 100 after 100 ms. Level 1.0 is stored as 128 and
    // gain 0.5 as 64, and each new entry changes change_counter.
    kit.render(100 * MS, MS);
    EXPECT_EQ(d->history_pos, 100);
    EXPECT_EQ(d->level_history[99], 128);
    EXPECT_EQ(d->gain_history[99], 64);
    EXPECT_NE(kit.module()->change_counter, counter);
    // Zero latency: an entry every two milliseconds.
    kit.set_ctl(COMPRESSOR_MODE, COMPRESSOR_ZERO_LATENCY);
    // In zero latency mode the same 100 ms adds only 50 entries, even though the calls are 256
    // frames long.
    kit.render(100 * MS, 256);
    EXPECT_EQ(d->history_pos, 150);
    EXPECT_EQ(d->level_history[149], 128);
}

TEST(compressor, extreme_controllers_stay_finite) {
    // Both a rate that does not divide into whole milliseconds and a high rate go through the same
    // extreme sweep.
    for (int rate : {22050, 96000}) kit_extremes(msynth_compressor, rate);
}
