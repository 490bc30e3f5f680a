// tests/modules/effects/pitch_shifter_test.cpp: the Pitch shifter through a real net: the read step
// of a transposition, the frequency a sine comes out at (within 0.5 %) in both qualities,
// no transposition as a delay of one grain, feedback, the tail, clean; the buffers are freed
// at close (the kit checks every net for leaks); extreme controller values.
#include "modules/effects/pitch_shifter.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;

TEST(pitch_shifter, read_step_of_a_transposition) {
    struct row {
        int     pitch, scale;
        int64_t step;
    } rows[] = {
        {600, 100, 0},        // none
        {720, 100, 32768},    // an octave up reads twice as fast
        {480, 100, -16384},   // an octave down, half as fast
        {840, 50, 32768},     // two octaves at half scale
        {900, 0, 0},          // scale 0: none
        {1200, 200, 32768 * 1023},  // ten octaves up
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pitch) + " x " + std::to_string(r.scale));
        EXPECT_EQ(pitch_shifter_step(r.pitch, r.scale), r.step);
    }
}

// The frequency with the strongest correlation near the expected one.
static double strongest(const std::vector<float>& v, double around, int from, int to) {
    double best = 0, best_f = 0;
    for (double f = around * 0.97; f <= around * 1.03; f += around * 0.001) {
        double a = kit_tone(v, f, RATE, from, to);
        if (a > best) best = a, best_f = f;
    }
    return best_f;
}

// The two taps are a grain apart; a sine with whole periods in a grain keeps them in phase,
// so the crossfade adds no phase of its own and the sine comes out at ratio x its frequency.
// (Other sines gain up to half a period per grain: the shifter's grain roughness.)
TEST(pitch_shifter, sine_comes_out_transposed) {
    const int F = 64 * (RATE / 4) >> 9;  // the default grain
    const double f0 = 14.0 * RATE / F;   // 448.04 Hz
    struct row {
        const char* name;
        int         pitch, scale, mode;
        double      ratio;
    } rows[] = {
        {"octave up HQ", 720, 100, 0, 2.0},
        {"octave down HQ", 480, 100, 0, 0.5},
        {"fifth up LQ", 670, 100, 2, std::pow(2.0, 7.0 / 12)},
        {"half an octave up by scale, HQ mono", 720, 50, 1, std::sqrt(2.0)},
        {"two semitones down LQ mono", 580, 100, 3, std::pow(2.0, -2.0 / 12)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_pitch_shifter, RATE);
        kit.set_ctl(PITCH_SHIFTER_PITCH, r.pitch);
        kit.set_ctl(PITCH_SHIFTER_SCALE, r.scale);
        kit.set_ctl(PITCH_SHIFTER_MODE, r.mode);
        kit.play(kit_sine(f0, RATE, RATE * 2, 0.5));
        kit.render(RATE * 2);
        double want = f0 * r.ratio;
        double got = strongest(kit.out[0], want, RATE / 2, RATE * 3 / 2);
        EXPECT_NEAR(got, want, want * 0.005);
        EXPECT_GT(kit_tone(kit.out[0], want, RATE, RATE / 2, RATE * 3 / 2), 4 * kit_tone(kit.out[0], f0, RATE, RATE / 2, RATE * 3 / 2))
            << "the new pitch outweighs the old one";
        EXPECT_EQ(kit.module()->output_num, r.mode == 1 || r.mode == 3 ? 1 : 2);
    }
}

// Without transposition the read offset stays 0 and tap i is one grain behind.
TEST(pitch_shifter, no_transposition_delays_by_one_grain) {
    struct row {
        int grain, frames;
    } rows[] = {{0, 4}, {64, 64 * (RATE / 4) >> 9}, {256, 256 * (RATE / 4) >> 9}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.grain);
        module_kit kit(msynth_pitch_shifter, RATE);
        kit.set_ctl(PITCH_SHIFTER_GRAIN, r.grain);
        std::vector<float> in = kit_noise(r.frames + 1000);
        kit.play(in);
        kit.render(r.frames + 1000);
        for (int t = 0; t < r.frames + 1000; t += 13) {
            SCOPED_TRACE(t);
            ASSERT_NEAR(kit.out[0][t], t >= r.frames ? in[t - r.frames] : 0.0f, 1e-6);
        }
    }
}

TEST(pitch_shifter, tail_feedback_and_clean) {
    module_kit kit(msynth_pitch_shifter, RATE);
    int N = kit.data<pitch_shifter_data>()->len;
    kit.play(kit_noise(1024));
    kit.render(1024);
    kit.clear_output();
    kit.render(N + 1024);
    size_t processed = 0;
    while (processed < kit.answers.size() && kit.answers[processed] == MSYNTH_RENDER_SIGNAL) processed++;
    EXPECT_EQ(processed, (size_t)(N + 255) / 256) << "a silent input plays the ring out";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);

    kit.set_ctl(PITCH_SHIFTER_FEEDBACK, 128);
    kit.play(kit_noise(1024));
    kit.render(1024);
    kit.clear_output();
    kit.render(N * 3);
    EXPECT_EQ(std::count(kit.answers.begin(), kit.answers.end(), MSYNTH_RENDER_NOTHING), 0)
        << "with feedback it never stops";
    int F = 64 * (RATE / 4) >> 9;
    EXPECT_GT(kit_peak(kit.out[0], F + 10, 2 * F), 0.01) << "the feedback repeats the grain";

    kit.set_ctl(PITCH_SHIFTER_FEEDBACK, 0);
    kit.command(MSYNTH_CMD_CLEAN);
    pitch_shifter_data* d = kit.data<pitch_shifter_data>();
    EXPECT_EQ(d->write, 0);
    EXPECT_EQ(d->offset, 0);
    for (int i = 0; i < d->len; i++) ASSERT_EQ(d->buf[0][i], 0.0f);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "clean leaves no tail";
}

TEST(pitch_shifter, volume) {
    module_kit kit(msynth_pitch_shifter, RATE);
    kit.set_ctl(PITCH_SHIFTER_GRAIN, 0);
    kit.set_ctl(PITCH_SHIFTER_VOLUME, 0);
    kit.play(kit_noise(512));
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SILENCE);
    kit.set_ctl(PITCH_SHIFTER_VOLUME, 512);
    kit.render(256);
    EXPECT_NEAR(kit.out[0][300], 2 * kit.source.feed[0][296], 1e-6);
}

TEST(pitch_shifter, extreme_controller_values) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_pitch_shifter, rate);
}
