// tests/modules/effects/dc_blocker_test.cpp: the DC Blocker through a real net: a constant decays
// with the filter's pole at every rate, audio passes, the one-second tail ends in NOTHING,
// mono and stereo channel counts, clean.
#include "modules/effects/dc_blocker.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// A step of 1.0 comes out as R^n: down to 1/e after 1 / (10 pi) seconds.
TEST(dc_blocker, constant_decays_with_its_pole_at_every_rate) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        module_kit kit(msynth_dc_blocker, rate);
        double R = kit.data<dc_blocker_data>()->filter.R;
        EXPECT_NEAR(R, 1 - 10 * M_PI / rate, 1e-7);
        kit.play(kit_constant(1.0f, rate / 2));
        kit.render(rate / 2, 300);
        for (int n : {0, 1, 100, rate / 100, rate / 20}) {
            EXPECT_NEAR(kit.out[0][n], std::pow(R, n), 2e-5) << n;
            EXPECT_EQ(kit.out[1][n], kit.out[0][n]);
        }
        int tau = (int)std::lround(rate / (10 * M_PI));
        EXPECT_NEAR(kit.out[0][tau], std::exp(-1.0), 1e-3);
    }
}

TEST(dc_blocker, removes_offset_and_keeps_audio) {
    module_kit kit(msynth_dc_blocker);
    std::vector<float> s = kit_sine(1000, 44100, 44100, 0.3), in = s;
    for (float& x : in) x += 0.4f;
    kit.play(in);
    kit.render(44100);
    // After the offset has decayed (0.4 s is 12 time constants) only the tone is left.
    double tone = kit_tone(kit.out[0], 1000, 44100, 17640, 44100);
    EXPECT_NEAR(tone, 0.3, 0.3 * 0.002);
    double mean = 0;
    for (int i = 17640; i < 44100; i++) mean += kit.out[0][i];
    EXPECT_LT(std::fabs(mean / (44100 - 17640)), 1e-4);
}

// The tail is one second counted in whole render calls of silent input.
TEST(dc_blocker, tail_of_one_second_then_nothing) {
    for (int block : {256, 441, 882}) {
        SCOPED_TRACE(block);
        module_kit kit(msynth_dc_blocker);
        kit.render(block, block);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "nothing to play before any input";
        kit.play(kit_constant(0.5f, block));
        kit.render(block, block);
        kit.clear_output();
        kit.render(3 * 44100, block);
        size_t tail_calls = 0;
        while (tail_calls < kit.answers.size() && kit.answers[tail_calls] == MSYNTH_RENDER_SIGNAL) tail_calls++;
        EXPECT_EQ(tail_calls, (size_t)((44100 + block - 1) / block));
        for (size_t i = tail_calls; i < kit.answers.size(); i++) ASSERT_EQ(kit.answers[i], MSYNTH_RENDER_NOTHING);
        EXPECT_LT(kit.out[0][0], 0.0f) << "the tail swings below zero after a positive input";
        // New input starts over.
        kit.play(kit_constant(0.5f, block));
        kit.render(block, block);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
    }
}

TEST(dc_blocker, mono_has_one_channel_from_the_next_render) {
    module_kit kit(msynth_dc_blocker);
    EXPECT_EQ(kit.module()->output_num, 2);
    kit.set_ctl(DC_BLOCKER_CHANNELS, 1);
    EXPECT_EQ(kit.module()->output_num, 2);
    kit.play(kit_sine(500, 44100, 4096), kit_sine(800, 44100, 4096));
    kit.render(1024);
    EXPECT_EQ(kit.module()->input_num, 1);
    EXPECT_EQ(kit.module()->output_num, 1);
    EXPECT_GT(kit_rms(kit.out[0]), 0.1);
    // Back to stereo: the right channel, whose tail ended long ago, plays again.
    kit.set_ctl(DC_BLOCKER_CHANNELS, 0);
    kit.clear_output();
    kit.render(2048);
    EXPECT_EQ(kit.module()->output_num, 2);
    EXPECT_GT(kit_rms(kit.out[1], 1024), 0.1);
    EXPECT_TRUE(kit_all_finite(kit.out[1]));
}

TEST(dc_blocker, channel_whose_tail_ended_writes_silence) {
    // Both tails end; then a mono spell gives the left channel input again. Back in stereo
    // with silent input the left tail plays while the right one stays silent.
    module_kit kit(msynth_dc_blocker);
    kit.play(kit_constant(0.5f, 256));
    kit.render(44100 * 2);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    kit.set_ctl(DC_BLOCKER_CHANNELS, 1);
    kit.play(kit_constant(0.5f, 256));
    kit.render(256);
    kit.set_ctl(DC_BLOCKER_CHANNELS, 0);
    kit.clear_output();
    kit.render(512);
    EXPECT_EQ(kit.answers[0], MSYNTH_RENDER_SIGNAL);
    EXPECT_GT(kit_peak(kit.out[0]), 0.0);
    EXPECT_EQ(kit_peak(kit.out[1]), 0.0);
}

TEST(dc_blocker, clean_ends_the_tail) {
    module_kit kit(msynth_dc_blocker);
    kit.play(kit_constant(1.0f, 512));
    kit.render(512);
    kit.command(MSYNTH_CMD_CLEAN);
    kit.clear_output();
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
}

TEST(dc_blocker, extreme_controllers_stay_finite) {
    kit_extremes(msynth_dc_blocker, 44100);
}
