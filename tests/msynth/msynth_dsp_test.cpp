// tests/msynth/msynth_dsp_test.cpp: the shared DSP tables and functions: frequency table and
// pitch lookup, half-sine and noise tables, note names, the FFT against a direct DFT, curves
// and window functions.
#include "base/kmem.h"
#include "msynth/msynth_dsp.h"
#include "test_support.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

TEST(msynth_freq_table, follows_its_formula) {
    for (int i = 0; i < MSYNTH_FREQ_TABLE_SIZE; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msynth_freq_table[i], (uint32_t)std::floor(535232.0 * std::pow(2.0, -i / 768.0)));
    }
    EXPECT_EQ(msynth_freq_table[0], 535232u);
    EXPECT_EQ(msynth_freq_table[64], 505191u);
    EXPECT_EQ(msynth_freq_table[384], 378466u);
    EXPECT_EQ(msynth_freq_table[767], 267857u);
}

TEST(msynth_get_pitch_step, octaves_and_limits) {
    struct {
        int32_t  pitch;
        uint32_t step;
    } cases[] = {
        {0, 535232},          {3072, 267616},        {-3072, 1070464},      {-40000, 548077568},
        {-3, 535232},         {-4, 267857u << 1},    {64 * 4, 505191},      {-30723, 535232u << 10},
        {-30724, 535232u << 10}, {INT32_MIN, 535232u << 10}, {INT32_MAX, 0},
        {15360, 535232 >> 5},  // C5: 32 * 522.6 Hz, the same octave five down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        EXPECT_EQ(msynth_get_pitch_step(c.pitch), c.step);
    }
}

// The seams between table octaves and at pitch 0 must not make a higher note slower.
TEST(msynth_get_pitch_step, falls_steadily_with_pitch) {
    uint32_t prev = msynth_get_pitch_step(-31000);
    for (int32_t p = -31000; p <= 40000; p++) {
        uint32_t s = msynth_get_pitch_step(p);
        ASSERT_LE(s, prev) << "pitch " << p;
        prev = s;
    }
}

// Steps past the int32 range keep the two limits: offsets added by callers cannot wrap.
TEST(msynth_freq_of_step, limits_in_64_bits) {
    struct {
        int64_t  q;
        uint32_t f;
    } cases[] = {
        {0, 535232},         {767, 267857}, {768, 267616},          {-1, 267857u << 1},
        {-7680, 535232u << 10}, {-7681, 535232u << 10}, {32 * 768 - 1, 0},     {32 * 768, 0},
        {INT64_MIN, 535232u << 10}, {INT64_MAX, 0},    {(int64_t)INT32_MAX + 3840, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(msynth_freq_of_step(c.q), c.f);
    }
}

TEST(msynth_nearest_step, walks_both_ways_and_keeps_the_later_tie) {
    struct {
        int64_t target;
        int32_t first, stride, count, k;
    } cases[] = {
        {535232, 0, 1, 7680, 0},           // the top entry itself
        {267616, 0, 1, 7680, 768},         // an octave down
        {0, 0, 1, 7680, 7679},             // the walk reaches the end
        {1 << 30, 0, 1, 7680, 0},          // farther than the start distance at once
        {535232 >> 5, 7680, -64, 120, 60}, // upward walk: note k = step 7680 - 64 k
        {535232 >> 10, 7680, -64, 120, 0}, // the lowest entry of that walk
        {535232, 7680, -64, 120, 119},     // upward to the last note
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(msynth_nearest_step(c.target, c.first, c.stride, c.count), c.k);
    }
}

TEST(msynth_half_sine, shape_and_values) {
    EXPECT_EQ(msynth_half_sine[0], 0);
    EXPECT_EQ(msynth_half_sine[8], 25);
    EXPECT_EQ(msynth_half_sine[64], 180);
    EXPECT_EQ(msynth_half_sine[120], 254);
    EXPECT_EQ(msynth_half_sine[200], 162);
    EXPECT_EQ(msynth_half_sine[255], 3);
    for (int i = 1; i < 256; i++) {
        SCOPED_TRACE(i);
        if (i <= 121) {
            EXPECT_GE(msynth_half_sine[i], msynth_half_sine[i - 1]);
        }
        if (i >= 121 && i <= 135) {
            EXPECT_EQ(msynth_half_sine[i], 255);
        }
        if (i > 135) {
            EXPECT_LE(msynth_half_sine[i], msynth_half_sine[i - 1]);
        }
        EXPECT_NEAR(msynth_half_sine[i], 255 * std::sin(M_PI * i / 256), 3.5);
    }
    EXPECT_LT(msynth_half_sine[120], 255);
}

TEST(msynth_get_noise_table, same_sequence_every_time) {
    // Bytes of s = s * 1103515245 + 12345 from s = 12345, (s >> 16) & 0xFF, computed apart.
    const int8_t first[] = {-36, 4, 101, -86, 31, -83, 29, 90, -38, -27, -84, 27};
    int8_t* t = msynth_get_noise_table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(msynth_get_noise_table(), t);
    for (size_t i = 0; i < std::size(first); i++) EXPECT_EQ(t[i], first[i]) << i;
    std::vector<int8_t> copy(t, t + MSYNTH_NOISE_TABLE_SIZE);
    msynth_free_noise_table();
    t = msynth_get_noise_table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::vector<int8_t>(t, t + MSYNTH_NOISE_TABLE_SIZE), copy);
    msynth_free_noise_table();
    msynth_free_noise_table();  // twice is harmless
}

TEST(msynth_parse_note_name, names) {
    struct {
        const char* text;
        int         note;
    } cases[] = {
        {"C5", 60}, {"a4", 58}, {"B9", 119}, {"CA", 120}, {"C0", 0}, {"g3", 44}, {"E1", 16},
        {"c", -1},  {"", -1},   {nullptr, -1}, {"H4", -1}, {"#4", -1}, {"x", -1},
        {"CFFFFFFF", (int)(12u * 0x0FFFFFFFu)},  // wraps in 32 bits rather than overflowing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(msynth_parse_note_name(c.text), c.note);
    }
}

// X[k] = sum x[j] e^(+2 pi i jk/n), in double.
static std::vector<std::complex<double>> direct_dft(const std::vector<float>& re, const std::vector<float>& im) {
    size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; k++) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; j++)
            sum += std::complex<double>(re[j], im[j]) * std::polar(1.0, 2 * M_PI * (double)((j * k) % n) / n);
        out[k] = sum;
    }
    return out;
}

TEST(msynth_fft, matches_direct_dft_and_inverts) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (uint32_t n : {1u, 2u, 4u, 8u, 64u, 1024u}) {
        SCOPED_TRACE(n);
        std::vector<float> re(n), im(n);
        for (uint32_t i = 0; i < n; i++) re[i] = u(rng), im[i] = u(rng);
        std::vector<std::complex<double>> want = direct_dft(re, im);
        std::vector<float> r = re, i = im;
        msynth_fft(0, i.data(), r.data(), n);
        // Float rounding adds about one epsilon (2^-24) per butterfly level on results of size
        // sqrt(n); two epsilons per level is the bound (measured: under half of it). A wrong
        // twiddle or index gives errors of order sqrt(n), a million times more.
        double tol = std::ldexp(1.0, -23) * std::sqrt((double)n) * (std::log2((double)n) + 1);
        double worst = 0;
        for (uint32_t k = 0; k < n; k++)
            worst = std::max(worst, std::abs(std::complex<double>(r[k], i[k]) - want[k]));
        EXPECT_LT(worst, tol);
        // Inverse of forward: the input conjugated (real parts back, imaginary parts negated).
        msynth_fft(MSYNTH_FFT_INVERSE, i.data(), r.data(), n);
        for (uint32_t k = 0; k < n; k++) {
            ASSERT_NEAR(r[k], re[k], 1e-6) << k;
            ASSERT_NEAR(i[k], -im[k], 1e-6) << k;
        }
    }
}

TEST(msynth_fft, real_signal_comes_back_and_bad_sizes_are_left_alone) {
    const uint32_t n = 256;
    std::vector<float> re(n), im(n, 0.0f);
    for (uint32_t j = 0; j < n; j++) re[j] = (float)std::cos(2 * M_PI * 5 * j / n);
    std::vector<float> r = re, i = im;
    msynth_fft(0, i.data(), r.data(), n);
    EXPECT_NEAR(r[5], n / 2.0, 1e-3);
    EXPECT_NEAR(r[n - 5], n / 2.0, 1e-3);
    EXPECT_NEAR(r[6], 0, 1e-3);
    msynth_fft(MSYNTH_FFT_INVERSE, i.data(), r.data(), n);
    for (uint32_t j = 0; j < n; j++) {
        ASSERT_NEAR(r[j], re[j], 1e-6) << j;
        ASSERT_NEAR(i[j], 0, 1e-6) << j;
    }
    std::vector<float> six = {1, 2, 3, 4, 5, 6}, zero(6, 0.0f);
    msynth_fft(0, zero.data(), six.data(), 6);
    EXPECT_EQ(six, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(zero, std::vector<float>(6, 0.0f));
}

TEST(msynth_apply_curve, shapes) {
    struct {
        int x, curve, result;
    } cases[] = {
        {0, 1, 0},        {16384, 1, 24576},  {32768, 1, 32768},
        {0, 2, 0},        {16384, 2, 8192},   {32768, 2, 32768},
        {0, 3, 0},        {8192, 3, 4798},    {16384, 3, 16384}, {32768, 3, 32768},
        {16383, 4, 0},    {16384, 4, 32768},
        {1234, 0, 1234},  {1234, 5, 1234},    {1234, -1, 1234},
        // Outside 0..32768 the squares need more than 32 bits; they must not overflow.
        {-100000, 1, 32768 - (int)((132768LL * 132768LL) >> 15)},
        {100000, 2, (int)((100000LL * 100000LL) >> 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " curve " << c.curve);
        EXPECT_EQ(msynth_apply_curve(c.x, c.curve), c.result);
    }
}

TEST(msynth_make_window, windows_and_gains) {
    std::vector<float> w(1024);
    float gain = msynth_make_window(w.data(), 1024, 4);  // Blackman
    EXPECT_NEAR(w[0], 0, 1e-6);
    EXPECT_NEAR(w[1023], 0, 1e-6);
    EXPECT_NEAR(w[511], 1, 1e-4);
    EXPECT_NEAR(gain, 2.38328, 1e-4);
    gain = msynth_make_window(w.data(), 1024, 5);  // Nuttall
    EXPECT_NEAR(w[0], 0, 1e-6);
    EXPECT_NEAR(w[1023], 0, 1e-6);
    EXPECT_GT(gain, 2.7f);

    struct {
        int                kind;
        std::vector<float> values;
        float              gain;
    } cases[] = {
        {1, {0, 0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f}, 2},
        {2, {0, (float)M_SQRT1_2, 1, (float)M_SQRT1_2, 0}, 5 / (1 + (float)M_SQRT2)},
        {3, {0, 0.5f, 1, 0.5f, 0}, 2.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<float> v(c.values.size());
        EXPECT_NEAR(msynth_make_window(v.data(), (int)v.size(), c.kind), c.gain, 1e-5);
        for (size_t i = 0; i < v.size(); i++) EXPECT_NEAR(v[i], c.values[i], 1e-6) << i;
    }
    // Kind 0 keeps the values and still gives their gain.
    std::vector<float> v = {1, 2, 3, 2};
    EXPECT_FLOAT_EQ(msynth_make_window(v.data(), 4, 0), 0.5f);
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 2}));
    // One point or none: no 0/0, no division by an empty sum.
    float one = 7;
    float g = msynth_make_window(&one, 1, 4);
    EXPECT_FALSE(std::isnan(one));
    EXPECT_FALSE(std::isnan(g) || std::isinf(g));
    EXPECT_EQ(msynth_make_window(w.data(), 0, 4), 0);
}
