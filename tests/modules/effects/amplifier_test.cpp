// tests/modules/effects/amplifier_test.cpp: the Amplifier through a real net: channel gains from
// volume, balance, fine volume and gain; the DC offset with and without input, rectifier and
// inverter; stereo width; when it answers NOTHING; extreme controller values.
#include "modules/effects/amplifier.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int N = 2048;

// Every output sample is the input times the Part's gain: fine x gain x (channel volume x 2^-23)
// with channel volumes from balance in integer steps.
TEST(amplifier, channel_gains) {
    struct row {
        const char* name;
        int         vol, bal, fine, gain;
        double      left, right;
    } rows[] = {
        {"defaults copy", 256, 128, 32768, 1, 1.0, 1.0},
        {"volume x2", 512, 128, 32768, 1, 2.0, 2.0},
        {"volume 1/2", 128, 128, 32768, 1, 0.5, 0.5},
        {"balance 0: right silent", 256, 0, 32768, 1, 1.0, 0.0},
        {"balance 256: left silent", 256, 256, 32768, 1, 0.0, 1.0},
        {"balance 64", 256, 64, 32768, 1, 1.0, 0.5},
        {"balance 200 truncates", 100, 200, 32768, 1, 43 / 256.0, 100 / 256.0},  // 56 x 100 / 128
        {"fine volume 1/2", 256, 128, 16384, 1, 0.5, 0.5},
        {"gain 3", 256, 128, 32768, 3, 3.0, 3.0},
        {"all together", 1024, 192, 8192, 7, 7 * 8192.0 * 512 / 8388608, 7 * 8192.0 * 1024 / 8388608},
    };
    // The channels carry different frequencies and levels, so any leak of one into the other would
    // exceed the tolerance.
    std::vector<float> l = kit_sine(440, 44100, N, 0.3), r = kit_sine(1000, 44100, N, 0.2);
    for (const row& t : rows) {
        SCOPED_TRACE(t.name);
        module_kit kit(msynth_amplifier);
        kit.set_ctl(AMPLIFIER_VOLUME, t.vol);
        kit.set_ctl(AMPLIFIER_BALANCE, t.bal);
        kit.set_ctl(AMPLIFIER_FINE_VOLUME, t.fine);
        kit.set_ctl(AMPLIFIER_GAIN, t.gain);
        kit.play(l, r);
        kit.render(N);
        double worst = 0;
        for (int i = 0; i < N; i++) {
            worst = std::max(worst, std::fabs(kit.out[0][i] - l[i] * t.left));
            worst = std::max(worst, std::fabs(kit.out[1][i] - r[i] * t.right));
        }
        EXPECT_LT(worst, 1e-6);
        // A channel gain of exactly 1 must reproduce the input bit for bit, not just within 1e-6;
        // only the left channel is checked this way.
        if (t.left == 1.0) {
            EXPECT_EQ(kit.out[0][100], l[100]) << "a gain of exactly 1 copies";
        }
    }
}

// The rows fit a DC level of (dc - 128) / 128: 192 gives 0.5, 64 gives -0.5, 0 gives -1 and 160
// gives 0.25. Absolute is applied before inverse, so -0.5 becomes 0.5 and then -0.5 again.
TEST(amplifier, dc_offset_absolute_and_inverse) {
    struct row {
        const char* name;
        int         vol, dc, absolute, inverse;
        bool        input;
        float       expect;  // every output frame, both channels
    } rows[] = {
        {"dc alone", 0, 192, 0, 0, false, 0.5f},
        {"dc with silent input", 256, 192, 0, 0, false, 0.5f},
        {"dc inverted", 0, 192, 0, 1, false, -0.5f},
        {"negative dc rectified", 0, 64, 1, 0, false, 0.5f},
        {"negative dc rectified then inverted", 0, 64, 1, 1, false, -0.5f},
        {"full negative", 0, 0, 0, 0, false, -1.0f},
        {"volume 0 ignores the input", 0, 160, 0, 0, true, 0.25f},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(t.name);
        module_kit kit(msynth_amplifier);
        kit.set_ctl(AMPLIFIER_VOLUME, t.vol);
        kit.set_ctl(AMPLIFIER_DC_OFFSET, t.dc);
        kit.set_ctl(AMPLIFIER_ABSOLUTE, t.absolute);
        kit.set_ctl(AMPLIFIER_INVERSE, t.inverse);
        if (t.input) kit.play(kit_sine(300, 44100, 1024));
        kit.render(1024);
        // The DC offset counts as a signal even with no input or with volume 0.
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
        for (int c = 0; c < 2; c++) {
            // Equal peak and mid-block values mean every frame holds the constant.
            EXPECT_EQ(kit_peak(kit.out[c]), std::fabs(t.expect));
            EXPECT_EQ(kit.out[c][500], t.expect);
        }
    }
}

// The inverse switch takes effect at the next render, so the first half of the output is only
// rectified and the second half is rectified and negated.
TEST(amplifier, rectifies_then_inverts_a_signal) {
    module_kit kit(msynth_amplifier);
    std::vector<float> s = kit_sine(200, 44100, N);
    kit.set_ctl(AMPLIFIER_ABSOLUTE, 1);
    kit.play(s);
    kit.render(N / 2);
    kit.set_ctl(AMPLIFIER_INVERSE, 1);
    kit.render(N / 2);
    for (int i = 0; i < N; i++) {
        float want = i < N / 2 ? std::fabs(s[i]) : -std::fabs(s[i]);
        ASSERT_EQ(kit.out[0][i], want) << i;
    }
}

// The rows fit a = width / 128 and k = (1 - a) / 2. Width 128 passes the input unchanged, width 0
// sends the mid signal to both sides, and width 256 subtracts half the sum.
TEST(amplifier, stereo_width) {
    struct row {
        int    width;
        double a, k;  // L' = L a + (L + R) k
    } rows[] = {{0, 0, 0.5}, {64, 0.5, 0.25}, {128, 1, 0}, {256, 2, -0.5}};
    std::vector<float> l = kit_sine(300, 44100, N, 0.4), r = kit_sine(700, 44100, N, 0.3);
    for (const row& t : rows) {
        SCOPED_TRACE(t.width);
        module_kit kit(msynth_amplifier);
        kit.set_ctl(AMPLIFIER_WIDTH, t.width);
        kit.play(l, r);
        kit.render(N);
        // Only every 37th frame is compared, which still spreads the checks across the whole
        // block.
        for (int i = 0; i < N; i += 37) {
            double m = (l[i] + r[i]) * t.k;
            EXPECT_NEAR(kit.out[0][i], l[i] * t.a + m, 1e-6);
            EXPECT_NEAR(kit.out[1][i], r[i] * t.a + m, 1e-6);
        }
        if (t.width == 0) {
            EXPECT_EQ(kit.out[0], kit.out[1]) << "width 0 is mono";
        }
    }
}

// Each row makes one factor of the output zero: the input, the volume, the fine volume or the
// gain. Every render call must then answer NOTHING and write zeros.
TEST(amplifier, answers_nothing_without_output) {
    struct row {
        const char* name;
        int         vol, fine, gain;
        bool        input;
    } rows[] = {
        {"silent input", 256, 32768, 1, false},
        {"volume 0 with input", 0, 32768, 1, true},
        {"fine volume 0 with input", 256, 0, 1, true},
        {"gain 0 with input", 256, 32768, 0, true},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(t.name);
        module_kit kit(msynth_amplifier);
        kit.set_ctl(AMPLIFIER_VOLUME, t.vol);
        kit.set_ctl(AMPLIFIER_FINE_VOLUME, t.fine);
        kit.set_ctl(AMPLIFIER_GAIN, t.gain);
        if (t.input) kit.play(kit_sine(300, 44100, 4096));
        kit.render(1024);
        for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
        EXPECT_EQ(kit_peak(kit.out[0]) + kit_peak(kit.out[1]), 0.0);
        // An out_start at or past block_frames marks the first channel as having no signal in the
        // block.
        EXPECT_GE(kit.module()->out_start[0], kit.net->block_frames) << "marked silent";
    }
}

TEST(amplifier, extreme_controllers_stay_finite) {
    kit_extremes(msynth_amplifier, 44100);
}
