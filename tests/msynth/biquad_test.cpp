// tests/msynth/biquad_test.cpp: the biquad cascade against sox's filters on white noise made
// by sox, parameter changes (clamping, jumps, crossfades), stage rules, the magnitude
// response, and the faults it must not have (NaN at 0 Hz, bad channels).
#include "base/kmem.h"
#include "msynth/biquad.h"
#include "test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

static const int RATE = 44100;
static const char* const RAW_FLOAT = "-t raw -r 44100 -c 1 -b 32 -e floating-point";

static std::vector<float> read_floats(const std::string& path) {
    std::string bytes = test_read_file(path);
    std::vector<float> v(bytes.size() / sizeof(float));
    memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

static bool run_sox(const std::string& args) {
    std::string cmd = "sox -R -D " + args + " 2>sox_err.txt";
    return std::system(cmd.c_str()) == 0;
}

// Filters in blocks of an odd size (not a multiple of the 256-frame pieces), in place.
static std::vector<float> filter_blocks(biquad_filter* f, int channel, std::vector<float> v, int block = 1000) {
    for (size_t pos = 0; pos < v.size(); pos += block) {
        int n = (int)std::min<size_t>(block, v.size() - pos);
        biquad_filter_run(f, channel, v.data() + pos, v.data() + pos, n);
    }
    return v;
}

static std::string coef_text(const biquad_coefs& c) {
    char buf[256];
    snprintf(buf, sizeof(buf), " biquad %.17g %.17g %.17g 1 %.17g %.17g", c.b0, c.b1, c.b2, c.a1, c.a2);
    return buf;
}

class biquad_sox : public ::testing::Test {
protected:
    static std::vector<float> noise;
    // Half a second of repeatable white noise at -12 dB (headroom for the resonant rows).
    static void SetUpTestSuite() {
        ASSERT_TRUE(run_sox(std::string("-r 44100 -c 1 -n -b 32 -e floating-point -t raw noise.raw "
                                        "synth 0.5 whitenoise vol 0.25")))
            << "sox is needed to make the reference signals";
        noise = read_floats("noise.raw");
        ASSERT_EQ(noise.size(), 22050u);
    }
    static void TearDownTestSuite() {
        remove("noise.raw");
        remove("sox_out.raw");
        remove("sox_err.txt");
    }
    static std::vector<float> sox_filter(const std::string& effects) {
        remove("sox_out.raw");
        EXPECT_TRUE(run_sox(std::string(RAW_FLOAT) + " noise.raw " + RAW_FLOAT + " sox_out.raw" + effects))
            << effects << ": " << test_read_file("sox_err.txt");
        return read_floats("sox_out.raw");
    }
};
std::vector<float> biquad_sox::noise;

// Both sides run direct form I with double state on the same input. What differs is the
// rounding: sox hands back float samples on a grid of 2^-24 (24 bits below full scale), so
// its output is off by up to 2^-25; ours is off by up to half a float ulp (at most 2^-25
// below 1.0); and our cascade rounds each section's result to float where sox keeps 32-bit
// integers, up to 2^-25 of the signal level per section, carried on by the sections after.
// The bound is 2^-24 plus 2^-24 of the peak per section (measured: about half of it); a
// coefficient off in its sixth digit already exceeds it.
TEST_F(biquad_sox, matches_sox_filters) {
    struct row {
        const char* name;
        int         type, q_mode, stages;
        double      freq, gain, q;
        const char* sox_effect;  // one section's worth; repeated per section
        int         sections;    // what the cascade really runs
    } rows[] = {
        {"lowpass q", BIQUAD_LOWPASS, BIQUAD_Q_MODE_Q, 1, 1000, 0, 0.707, "lowpass -2 1000 0.707q", 1},
        {"lowpass 4 stages q 4", BIQUAD_LOWPASS, BIQUAD_Q_MODE_Q, 4, 1000, 0, 4, "lowpass -2 1000 1.4142135623730951q", 4},
        {"lowpass octaves", BIQUAD_LOWPASS, BIQUAD_Q_MODE_BANDWIDTH, 1, 3000, 0, 2, "lowpass -2 3000 2o", 1},
        {"highpass 2 stages q 0.5", BIQUAD_HIGHPASS, BIQUAD_Q_MODE_Q, 2, 300, 0, 0.5, "highpass -2 300 0.5q", 2},
        {"bandpass skirt", BIQUAD_BANDPASS_SKIRT, BIQUAD_Q_MODE_Q, 1, 2000, 0, 2, "bandpass -c 2000 2q", 1},
        {"bandpass peak 3 stages", BIQUAD_BANDPASS_PEAK, BIQUAD_Q_MODE_BANDWIDTH, 3, 5000, 0, 1, "bandpass 5000 1o", 3},
        {"notch", BIQUAD_NOTCH, BIQUAD_Q_MODE_Q, 1, 60, 0, 4, "bandreject 60 4q", 1},
        {"allpass 4 stages", BIQUAD_ALLPASS, BIQUAD_Q_MODE_Q, 4, 800, 0, 0.7, "allpass 800 0.7q", 1},
        {"peaking", BIQUAD_PEAKING, BIQUAD_Q_MODE_Q, 1, 1500, 6, 1, "equalizer 1500 1q 6", 1},
        {"low shelf slope", BIQUAD_LOW_SHELF, BIQUAD_Q_MODE_SLOPE, 1, 200, 6, 0.8, "bass 6 200 0.8s", 1},
        {"high shelf q", BIQUAD_HIGH_SHELF, BIQUAD_Q_MODE_Q, 2, 6000, -9, 0.707, "treble -9 6000 0.707q", 1},
    };
    std::vector<float> other(noise.size());
    for (size_t i = 0; i < other.size(); i++) other[i] = (float)std::sin(i * 0.05);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        biquad_filter* f = biquad_filter_new();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(biquad_filter_set_params(f, 0, r.type, RATE, r.q_mode, r.stages, r.freq, r.gain, r.q), 1);
        // Channel 0 carries another signal block by block: the channels must not share state.
        std::vector<float> ours = noise, decoy = other;
        for (size_t pos = 0; pos < ours.size(); pos += 1000) {
            int n = (int)std::min<size_t>(1000, ours.size() - pos);
            biquad_filter_run(f, 0, decoy.data() + pos, decoy.data() + pos, n);
            biquad_filter_run(f, 1, ours.data() + pos, ours.data() + pos, n);
        }
        std::string same_coefs, named;
        for (int s = 0; s < r.sections; s++) {
            same_coefs += coef_text(f->coefs);
            named += std::string(" ") + r.sox_effect;
        }
        double peak = 0;
        for (float y : ours) peak = std::max(peak, (double)std::fabs(y));
        ASSERT_LT(peak, 0.99) << "sox would clip";
        ASSERT_GT(peak, 0.01);
        double tol = std::ldexp(1.0, -24) * (1 + peak * r.sections);
        for (const std::string& effects : {same_coefs, named}) {
            std::vector<float> want = sox_filter(effects);
            ASSERT_EQ(want.size(), ours.size()) << effects;
            double worst = 0;
            for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, (double)std::fabs(ours[i] - want[i]));
            EXPECT_LT(worst, tol) << effects;
        }
        biquad_filter_remove(f);
    }
}

static std::vector<float> test_noise(size_t n, unsigned seed) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (float)((int)((seed >> 16) & 0x7FFF) - 16384) / 32768.0f;
    }
    return v;
}

static bool all_finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Bandwidth mode computed sn * sinh(... * w0 / sn), 0/0 at 0 Hz, and the NaN then filled the
// history for good. Every type and mode at 0 Hz (and at rate 0) must stay finite.
TEST(biquad_filter, zero_frequency_gives_no_nan) {
    std::vector<float> in = test_noise(2000, 1);
    for (int rate : {RATE, 0}) {
        for (int type = 0; type <= 9; type++) {
            for (int mode = 0; mode <= 2; mode++) {
                SCOPED_TRACE(testing::Message() << "rate " << rate << " type " << type << " mode " << mode);
                biquad_filter* f = biquad_filter_new();
                biquad_filter_set_params(f, 0, type, rate, mode, 2, 1000, 6, 1);
                biquad_filter_set_params(f, 0, type, rate, mode, 2, 0, 6, 1);
                EXPECT_EQ(f->freq, 0);
                std::vector<float> out = filter_blocks(f, 0, in);
                EXPECT_TRUE(all_finite(out));
                EXPECT_TRUE(std::isfinite(biquad_filter_freq_response(f, 0)));
                EXPECT_TRUE(std::isfinite(biquad_filter_freq_response(f, 1000)));
                biquad_filter_remove(f);
            }
        }
    }
}

// A shelf slope beyond what the gain allows makes the cookbook's square root negative.
TEST(biquad_filter, steep_shelf_slope_gives_no_nan) {
    biquad_filter* f = biquad_filter_new();
    biquad_filter_set_params(f, 0, BIQUAD_LOW_SHELF, RATE, BIQUAD_Q_MODE_SLOPE, 1, 300, 24, 5);
    EXPECT_TRUE(all_finite(filter_blocks(f, 0, test_noise(1000, 2))));
    biquad_filter_remove(f);
}

TEST(biquad_filter, new_filter_is_silent_and_unknown_types_pass_through) {
    biquad_filter* f = biquad_filter_new();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stages, 1);
    std::vector<float> in = test_noise(300, 3);
    EXPECT_EQ(filter_blocks(f, 0, in), std::vector<float>(300, 0.0f));
    biquad_filter_set_params(f, 0, 12, RATE, 0, 1, 1000, 0, 1);
    EXPECT_EQ(filter_blocks(f, 0, in), in);
    biquad_filter_remove(f);
    biquad_filter_remove(nullptr);
}

static bool history_is_clear(const biquad_filter* f) {
    for (const auto& stage : f->hist)
        for (const biquad_history& h : stage)
            if (h.x1 || h.x2 || h.y1 || h.y2) return false;
    return true;
}

TEST(biquad_filter, frequency_clamp_and_jumps) {
    biquad_filter* f = biquad_filter_new();
    std::vector<float> in = test_noise(512, 4);
    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 30000, 0, 0.7), 1);
    EXPECT_EQ(f->freq, 22000);
    filter_blocks(f, 0, in);
    // The same out-of-range request every block used to count as a new jump and restart the
    // filter each time; after clamping it is no change at all.
    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 30000, 0, 0.7), 0);
    EXPECT_FALSE(history_is_clear(f));

    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 1000, 0, 0.7), 1);
    filter_blocks(f, 0, in);
    biquad_coefs before = f->coefs;
    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 600, 0, 0.7), 1);
    EXPECT_NE(f->coefs.b0, before.b0);
    EXPECT_FALSE(history_is_clear(f));  // a small step keeps the history

    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 1000, 0, 0.7), 1);
    filter_blocks(f, 0, in);
    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 400, 0, 0.7), 1);
    EXPECT_TRUE(history_is_clear(f));  // a fall of more than half restarts
    EXPECT_EQ(f->xfade_len, 0);

    struct {
        double from, to;
        bool   jump;
    } steps[] = {
        {1000, 501, false}, {1000, 499, true}, {60, 39, true}, {60, 41, false},  // below 40 Hz
        {10000, 21000, false}, {10000, 21700, true},  // above rate / 2 - 400 = 21650
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.from << " -> " << s.to);
        biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, s.from, 0, 0.7);
        filter_blocks(f, 0, in);
        biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, s.to, 0, 0.7);
        EXPECT_EQ(history_is_clear(f), s.jump);
    }
    // A new rate re-clamps the stored cutoff below its Nyquist frequency.
    biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 20000, 0, 0.7);
    EXPECT_EQ(biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, 22050, 0, 1, 20000, 0, 0.7), 1);
    EXPECT_EQ(f->freq, 22050 / 2 - 50);
    EXPECT_TRUE(all_finite(filter_blocks(f, 0, in)));
    biquad_filter_remove(f);
}

// After a jump with a crossfade of N frames the output starts as the old filter running on
// and, from frame N on, is exactly a new filter started from silence at the jump.
TEST(biquad_filter, jump_crossfades_from_old_to_new) {
    const int N = 700;  // spans several 256-frame pieces and two blocks of 500
    std::vector<float> warm = test_noise(3000, 5), next = test_noise(1500, 6);
    for (int stages : {1, 3}) {
        SCOPED_TRACE(stages);
        biquad_filter* fading = biquad_filter_new();
        biquad_filter* old_only = biquad_filter_new();
        biquad_filter* new_only = biquad_filter_new();
        for (biquad_filter* f : {fading, old_only}) {
            biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, stages, 2000, 0, 0.7);
            filter_blocks(f, 1, warm);
        }
        EXPECT_EQ(biquad_filter_set_params(fading, N, BIQUAD_LOWPASS, RATE, 0, stages, 300, 0, 0.7), 1);
        EXPECT_EQ(fading->xfade_len, N);
        biquad_filter_set_params(new_only, 0, BIQUAD_LOWPASS, RATE, 0, stages, 300, 0, 0.7);
        std::vector<float> mixed = filter_blocks(fading, 1, next, 500);
        std::vector<float> old_out = filter_blocks(old_only, 1, next, 500);
        std::vector<float> new_out = filter_blocks(new_only, 1, next, 500);
        EXPECT_FLOAT_EQ(mixed[0], old_out[0]);
        EXPECT_NEAR(mixed[1], old_out[1], 0.01);
        // Each section fades on its own, so a later section's new filter has heard the mixed
        // output of the one before: it matches the fresh filter once that transient has died.
        size_t pure = stages == 1 ? N : N + 400;
        for (size_t i = pure; i < next.size(); i++) ASSERT_NEAR(mixed[i], new_out[i], 1e-6) << i;
        // In between the output moves from one to the other without a step.
        double worst_step = 0;
        for (int i = 1; i < N + 10; i++) worst_step = std::max(worst_step, (double)std::fabs(mixed[i] - mixed[i - 1]));
        double plain_step = 0;
        for (int i = 1; i < N + 10; i++) plain_step = std::max(plain_step, (double)std::fabs(old_out[i] - old_out[i - 1]));
        EXPECT_LT(worst_step, 2 * plain_step + 1e-3);
        // biquad_filter_reset ends a crossfade at once.
        biquad_filter_set_params(fading, N, BIQUAD_LOWPASS, RATE, 0, stages, 2000, 0, 0.7);
        biquad_filter_set_params(fading, N, BIQUAD_LOWPASS, RATE, 0, stages, 300, 0, 0.7);
        EXPECT_EQ(fading->xfade_len, N);
        biquad_filter_reset(fading);
        EXPECT_EQ(fading->xfade_len, 0);
        EXPECT_TRUE(history_is_clear(fading));
        for (biquad_filter* f : {fading, old_only, new_only}) biquad_filter_remove(f);
    }
}

TEST(biquad_filter, stage_rules) {
    auto coefs_of = [](int type, int stages, double q) {
        biquad_filter* f = biquad_filter_new();
        biquad_filter_set_params(f, 0, type, RATE, 0, stages, 1000, 6, q);
        biquad_coefs c = f->coefs;
        biquad_filter_remove(f);
        return c;
    };
    struct {
        int    type, stages;
        double q, section_q;
    } cases[] = {
        {BIQUAD_LOWPASS, 4, 4, M_SQRT2},       {BIQUAD_LOWPASS, 4, 0.7, 0.7},
        {BIQUAD_HIGHPASS, 2, 9, 3},            {BIQUAD_BANDPASS_SKIRT, 2, 4, 2},
        {BIQUAD_BANDPASS_PEAK, 4, 4, 4},       {BIQUAD_NOTCH, 4, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " stages " << c.stages << " q " << c.q);
        biquad_coefs got = coefs_of(c.type, c.stages, c.q), want = coefs_of(c.type, 1, c.section_q);
        EXPECT_NEAR(got.b0, want.b0, 1e-12);
        EXPECT_NEAR(got.a1, want.a1, 1e-12);
        EXPECT_NEAR(got.a2, want.a2, 1e-12);
    }
    // Q at or below 1e-5 is taken as 1e-5.
    biquad_coefs tiny = coefs_of(BIQUAD_LOWPASS, 1, 0), floor_q = coefs_of(BIQUAD_LOWPASS, 1, 1e-5);
    EXPECT_EQ(tiny.a1, floor_q.a1);

    // Stages above 4 are logged and taken as 4; peaking with 4 stages runs one section.
    biquad_filter* f = biquad_filter_new();
    testing::internal::CaptureStdout();
    biquad_filter_set_params(f, 0, BIQUAD_PEAKING, RATE, 0, 7, 1000, 6, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid number of filter stages: 7\n"), std::string::npos);
    EXPECT_EQ(f->stages, 4);
    EXPECT_EQ(f->single_stage, 1);
    EXPECT_NEAR(biquad_filter_freq_response(f, 1000), std::pow(10, 6 / 20.0), 1e-9);
    biquad_filter_remove(f);
}

// The response function must describe what the filter does: the steady-state gain of a sine.
TEST(biquad_filter, freq_response_matches_measured_gain) {
    struct {
        int    type, stages;
        double gain, freq;
    } cases[] = {
        {BIQUAD_LOWPASS, 4, 0, 1500}, {BIQUAD_HIGHPASS, 2, 0, 700}, {BIQUAD_PEAKING, 1, -8, 1100},
        {BIQUAD_LOW_SHELF, 1, 10, 150}, {BIQUAD_NOTCH, 1, 0, 900}, {BIQUAD_BANDPASS_SKIRT, 3, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.freq);
        biquad_filter* f = biquad_filter_new();
        biquad_filter_set_params(f, 0, c.type, RATE, 0, c.stages, 1000, c.gain, 2);
        std::vector<float> sine(RATE / 2);
        for (size_t i = 0; i < sine.size(); i++) sine[i] = (float)std::sin(2 * M_PI * c.freq * i / RATE);
        std::vector<float> out = filter_blocks(f, 0, sine);
        double peak = 0;
        for (size_t i = out.size() / 2; i < out.size(); i++) peak = std::max(peak, (double)std::fabs(out[i]));
        EXPECT_NEAR(peak, biquad_filter_freq_response(f, c.freq), 2e-3 * std::max(1.0, peak));
        biquad_filter_remove(f);
    }
}

TEST(biquad_filter, bad_channel_is_logged_and_output_untouched) {
    biquad_filter* f = biquad_filter_new();
    biquad_filter_set_params(f, 0, BIQUAD_LOWPASS, RATE, 0, 1, 1000, 0, 0.7);
    std::vector<float> in = test_noise(64, 7), out(64, 5.0f);
    for (int ch : {2, -1}) {
        SCOPED_TRACE(ch);
        testing::internal::CaptureStdout();
        biquad_filter_run(f, ch, in.data(), out.data(), 64);
        std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(text.find("Invalid filter channel " + std::to_string(ch) + "\n"), std::string::npos);
        EXPECT_EQ(out, std::vector<float>(64, 5.0f));
    }
    biquad_filter_remove(f);
}
