// tests/modules/effects/vocal_filter_test.cpp: the Vocal filter through a real net: vowel rows and
// their interpolation; formant peaks of 0 dB times the formant gains, and the response of
// the summed band-passes against their transfer functions worked out here in double; formant
// count, width, volume; the tail; extreme controller values.
#include <complex>

#include "modules/effects/vocal_filter.h"
#include "modules/module_kit.h"

// Registers the shared test environment with googletest, so its set-up runs before the first test
// of the binary.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
using cplx = std::complex<double>;

// Each vowel row holds 15 values: five formant frequencies, five widths and five gains.
TEST(vocal_filter, vowel_rows_and_interpolation) {
    struct row {
        const char* name;
        int         vowel, voice;
        uint16_t    want[15];
    } rows[] = {
        {"soprano a", 0, 0, {800, 1150, 2900, 3900, 4950, 80, 90, 120, 130, 140, 256, 128, 6, 25, 0}},
        {"alto e", 64, 1, {400, 1600, 2700, 3300, 4950, 60, 80, 120, 150, 200, 256, 16, 8, 4, 0}},
        {"tenor between a and e", 32, 2,
         {525, 1390, 2625, 3050, 3415, 75, 85, 110, 125, 130, 256, 89, 89, 76, 22}},
        {"bass 255: 252/256 of u, 4/256 of o", 255, 3,
         {(400 * 4 + 350 * 252) >> 8, (750 * 4 + 600 * 252) >> 8, 2400, (2600 * 4 + 2675 * 252) >> 8,
          (2900 * 4 + 2950 * 252) >> 8, 40, 80, 100, 120, 120, 256, (72 * 4 + 25 * 252) >> 8,
          (22 * 4 + 6 * 252) >> 8, (25 * 4 + 10 * 252) >> 8, (2 * 4 + 4 * 252) >> 8}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        uint16_t got[15];
        vocal_filter_vowel(r.vowel, r.voice, got);
        EXPECT_EQ(std::vector<uint16_t>(got, got + 15), std::vector<uint16_t>(r.want, r.want + 15));
    }
    uint16_t a[15], b[15];
    vocal_filter_vowel(255, 2, a);
    vocal_filter_vowel(256, 2, b);
    // Vowel values above 255 give the same row as 255.
    EXPECT_EQ(std::vector<uint16_t>(a, a + 15), std::vector<uint16_t>(b, b + 15)) << "256 is 255";
}

// The summed band-passes of a vowel, each b0 (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2) x gain.
static cplx vowel_response(int vowel, int voice, int formants, int width, int volume, int intensity, double hz) {
    uint16_t v[15];
    vocal_filter_vowel(vowel, voice, v);
    // z1 is e^(-jω) at the test frequency, the unit delay evaluated on the unit circle.
    cplx z1 = std::polar(1.0, -2 * M_PI * hz / RATE), h = 0;
    for (int i = 0; i < formants; i++) {
        double F = v[i], w0 = 2 * M_PI * F / RATE;
        // The width is computed in integers: width * table width / 128, clamped to 1 .. RATE / 2.
        // A width of 0 therefore gives the 1 Hz bands of the alto row.
        double B = std::max(std::min(width * v[5 + i] / 128, RATE / 2), 1);
        // al is B / 2 * sin(w0) / F, that is sin(w0) / (2Q) with Q = F / B. With b0 = al / (1 +
        // al), the section's gain at F is exactly 1.
        double al = B * 0.5 * std::sin(w0) / F;
        // The gain is also computed in integers. For soprano a's first formant: 256 * min(128 +
        // 256, 256) / 256 = 256, which gives g = 1.0 and hence the 0 dB peak checked below.
        double g = (double)(volume * std::min(intensity + v[10 + i], 256) / 256) / 256;
        h += g * (al / (1 + al)) * (1.0 - z1 * z1) / (1.0 + (-2 * std::cos(w0) / (1 + al)) * z1 + ((1 - al) / (1 + al)) * z1 * z1);
    }
    return h;
}

TEST(vocal_filter, formant_response) {
    struct row {
        const char* name;
        // The width, volume and intensity fields have defaults, but every row still gives all of
        // them.
        int         vowel, voice, formants, width = 128, volume = 256, intensity = 128;
        double      hz[3];
    } rows[] = {
        {"soprano a, first formant alone: 0 dB at its peak", 0, 0, 1, 128, 256, 128, {800, 700, 1000}},
        {"soprano a, all five", 0, 0, 5, 128, 256, 128, {800, 1150, 2900}},
        {"bass i, low intensity", 128, 3, 5, 128, 256, 0, {250, 1750, 1000}},
        {"tenor o, twice as wide, louder", 192, 2, 3, 256, 400, 64, {400, 800, 600}},
        {"alto e, 1 Hz bands", 64, 1, 2, 0, 256, 128, {400, 430, 1600}},
    };
    for (const row& r : rows) {
        for (double hz : r.hz) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(hz));
            module_kit kit(msynth_vocal_filter, RATE);
            kit.set_ctl(VOCAL_FILTER_VOWEL, r.vowel);
            kit.set_ctl(VOCAL_FILTER_VOICE, r.voice);
            kit.set_ctl(VOCAL_FILTER_FORMANTS, r.formants);
            kit.set_ctl(VOCAL_FILTER_WIDTH, r.width);
            kit.set_ctl(VOCAL_FILTER_VOLUME, r.volume);
            kit.set_ctl(VOCAL_FILTER_INTENSITY, r.intensity);
            int n = RATE * 3;  // a 1 Hz band settles in about a second
            kit.play(kit_sine(hz, RATE, n, 0.25));
            kit.render(n);
            // The expected amplitude is the model's magnitude times the input amplitude of 0.25.
            double want = 0.25 * std::abs(vowel_response(r.vowel, r.voice, r.formants, r.width, r.volume, r.intensity, hz));
            // The tone is measured only over the last half second, after the bands have settled.
            // The tolerance is 1 % plus a floor of 1e-5 for deep notches.
            EXPECT_NEAR(kit_tone(kit.out[0], hz, RATE, RATE * 5 / 2, n), want, want * 0.01 + 1e-5);
            EXPECT_NEAR(kit_tone(kit.out[1], hz, RATE, RATE * 5 / 2, n), want, want * 0.01 + 1e-5);
            if (r.formants == 1 && hz == 800) {
                EXPECT_NEAR(want, 0.25, 1e-9) << "a 0 dB peak";
            }
        }
    }
}

TEST(vocal_filter, volume_0_writes_nothing_and_the_tail_ends) {
    {
        module_kit kit(msynth_vocal_filter, RATE);
        kit.set_ctl(VOCAL_FILTER_VOLUME, 0);
        kit.play(kit_noise(1024));
        kit.render(1024);
        // Volume 0 reports NOTHING and leaves the output at zero.
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
        EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
    }
    module_kit kit(msynth_vocal_filter, RATE);
    kit.set_ctl(VOCAL_FILTER_CHANNELS, 1);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "a new module is silent";
    kit.play(kit_noise(1024));
    kit.render(1024);
    // One channel gives a single output.
    EXPECT_EQ(kit.module()->output_num, 1);
    kit.clear_output();
    kit.render(RATE * 4 + 1024);
    size_t processed = 0;
    while (processed < kit.answers.size() && kit.answers[processed] == MSYNTH_RENDER_SIGNAL) processed++;
    // RATE * 4 is 176400 frames, so (176400 + 255) / 256 = 690 blocks are reported as signal.
    EXPECT_EQ(processed, (size_t)(RATE * 4 + 255) / 256) << "four seconds of ringing";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
}

TEST(vocal_filter, extreme_controller_values) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_vocal_filter, rate);
}
