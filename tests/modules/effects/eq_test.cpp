// tests/modules/effects/eq_test.cpp: the EQ through a real net: band responses to sines against the
// filters' own transfer functions (computed in double), unity gains as a three-sample delay,
// white noise split into bands, the four-second tail, mono, several rates.
#include <complex>

#include "modules/effects/eq.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

using cplx = std::complex<double>;

// |response| at freq: low = H1^4, middle = H2^4 - H1^4, high = z^-3 - H2^4, with the one-pole
// low-pass H = k / (1 - (1 - k) z^-1) and k = 2 sin(pi fc / rate).
static double eq_response(double freq, int rate, int low, int mid, int high) {
    cplx zi = std::polar(1.0, -2 * M_PI * freq / rate);
    auto pole = [&](double fc) {
        double k = (float)(2 * std::sin(M_PI * fc / rate));
        return std::pow(k / (1.0 - (1.0 - k) * zi), 4);
    };
    cplx h1 = pole(1000), h2 = pole(5000);
    cplx h = low / 256.0 * h1 + mid / 256.0 * (h2 - h1) + high / 256.0 * (zi * zi * zi - h2);
    return std::abs(h);
}

TEST(eq, band_responses_match_the_filters) {
    struct row {
        int rate, low, mid, high;
    } settings[] = {
        {44100, 256, 0, 0}, {44100, 0, 256, 0}, {44100, 0, 0, 256}, {44100, 512, 128, 64},
        {22050, 0, 512, 0}, {48000, 256, 0, 512}, {96000, 100, 300, 200},
    };
    for (const row& s : settings) {
        for (double f : {60.0, 500.0, 1000.0, 2500.0, 5000.0, 9000.0}) {
            SCOPED_TRACE(std::to_string(s.rate) + " " + std::to_string(s.low) + "/" +
                         std::to_string(s.mid) + "/" + std::to_string(s.high) + " at " + std::to_string(f));
            module_kit kit(msynth_eq, s.rate);
            kit.set_ctl(EQ_LOW, s.low);
            kit.set_ctl(EQ_MIDDLE, s.mid);
            kit.set_ctl(EQ_HIGH, s.high);
            int n = s.rate / 2;
            kit.play(kit_sine(f, s.rate, n, 0.25));
            kit.render(n);
            double want = 0.25 * eq_response(f, s.rate, s.low, s.mid, s.high);
            // Half a second from a quarter in: whole periods of every test frequency.
            EXPECT_NEAR(kit_tone(kit.out[0], f, s.rate, s.rate / 4, s.rate / 2), want, want * 0.002 + 2e-5);
        }
    }
}

TEST(eq, unity_gains_delay_by_three_samples) {
    module_kit kit(msynth_eq);
    std::vector<float> noise = kit_noise(8192);
    kit.play(noise);
    kit.render(8192);
    double worst = 0;
    for (int i = 0; i < 3; i++) worst = std::max(worst, (double)std::fabs(kit.out[0][i]));
    for (int i = 3; i < 8192; i++) worst = std::max(worst, (double)std::fabs(kit.out[0][i] - noise[i - 3]));
    EXPECT_LT(worst, 1e-6);
}

// White noise from sox: the bands at unity split its power and add back up to it.
TEST(eq, noise_bands_add_up) {
    std::vector<float> noise = kit_sox("synth 1 whitenoise vol 0.5", 44100);
    ASSERT_EQ(noise.size(), 44100u) << "sox makes the noise";
    double band_rms[3], in_rms = kit_rms(noise, 4410, 44100);
    for (int b = 0; b < 3; b++) {
        module_kit kit(msynth_eq);
        for (int k = 0; k < 3; k++) kit.set_ctl(EQ_LOW + k, k == b ? 256 : 0);
        kit.play(noise);
        kit.render(44100);
        band_rms[b] = kit_rms(kit.out[0], 4413, 44100);
    }
    // Most of white noise's power lies above 5 kHz; the low band holds the least.
    EXPECT_LT(band_rms[0], band_rms[1]);
    EXPECT_LT(band_rms[1], band_rms[2]);
    EXPECT_GT(band_rms[0], 0.02 * in_rms);
    module_kit all(msynth_eq);
    all.play(noise);
    all.render(44100);
    EXPECT_NEAR(kit_rms(all.out[0], 4413, 44100), in_rms, in_rms * 1e-4);
}

TEST(eq, zero_gains_are_silence) {
    module_kit kit(msynth_eq);
    for (int k = 0; k < 3; k++) kit.set_ctl(EQ_LOW + k, 0);
    kit.play(kit_noise(4096, 1.0));
    kit.render(4096);
    EXPECT_EQ(kit_peak(kit.out[0]) + kit_peak(kit.out[1]), 0.0);
}

TEST(eq, plays_four_seconds_after_the_input_then_nothing) {
    for (int rate : {22050, 44100}) {
        SCOPED_TRACE(rate);
        module_kit kit(msynth_eq, rate);
        kit.render(512);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
        kit.play(kit_noise(512));
        kit.render(512);
        kit.clear_output();
        kit.render(rate * 5, 256);
        size_t calls = 0;
        while (calls < kit.answers.size() && kit.answers[calls] == MSYNTH_RENDER_SIGNAL) calls++;
        EXPECT_EQ(calls, (size_t)((rate * 4 + 255) / 256));
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    }
}

TEST(eq, mono_filters_the_first_channel_only) {
    module_kit kit(msynth_eq);
    kit.play(kit_noise(2048));
    kit.render(1024);
    float right_state = kit.data<eq_data>()->a[1][3];
    kit.set_ctl(EQ_CHANNELS, 1);
    kit.render(1024);
    EXPECT_EQ(kit.module()->output_num, 1);
    EXPECT_EQ(kit.data<eq_data>()->a[1][3], right_state);
    EXPECT_GT(kit_rms(kit.out[0], 1024, 2048), 0.1);
    EXPECT_EQ(kit_peak(kit.out[1], 1024, 2048), 0.0);
}

TEST(eq, clean_clears_the_filters) {
    module_kit kit(msynth_eq);
    kit.play(kit_constant(1.0f, 4096));
    kit.render(4096);
    kit.command(MSYNTH_CMD_CLEAN);
    kit.clear_output();
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    eq_data* d = kit.data<eq_data>();
    EXPECT_EQ(d->a[0][3], 0.0f);
    EXPECT_EQ(d->x[0][0], 0.0f);
}

TEST(eq, extreme_controllers_stay_finite) {
    kit_extremes(msynth_eq, 44100);
}
