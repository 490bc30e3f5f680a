// tests/modules/effects/distortion_test.cpp: the Distortion through a real net: the six transfer
// curves against the formulas, power 0 and the 255 limit, bit depth, sample and hold, volume,
// the noise generator, inputs that no integer holds (huge, infinite, NaN), extreme values.
#include "modules/effects/distortion.h"
#include "modules/module_kit.h"

// Registered during static initialisation; gtest sets it up before the first test.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// The transfer curve of a type, in single precision like the module (L and H from the power).
static float curve(float y, int type, int power) {
    // L is the clip level and H brings L back to 32767/32768; power 128 gives L = 16384/32768 =
    // 0.5 and H ≈ 2.0, power 255 gives L = 128/32768.
    int p = std::min(power, 255);
    float L = (float)((256 - p) * 128) / 32768.0f, H = 32767.0f / (float)((256 - p) * 128);
    float t = y * H, a;
    switch (type) {
    case 0: return std::clamp(y, -L, L) * H;
    case 1:
        // Reflects once about the level: with L = 0.5, y = 0.7 becomes 0.3 before the clamp and
        // the gain H.
        if (y > L) y = 2 * L - y;
        if (y < -L) y = -y - 2 * L;
        return std::clamp(y, -L, L) * H;
    case 2:
        a = std::fabs(t);
        // A triangle fold of t: a = 1.3 has odd n = 1 and gives 0.7; a = 2.3 has even n = 2 and
        // gives 0.3; the sign of t is restored.
        if (a > 1) {
            float n = std::floor(a);
            a = (int64_t)n % 2 ? 1 - a + n : a - n;
        }
        return t < 0 ? -a : a;
    case 3:
        a = std::fabs(t + 1);
        if (a > 1) {
            // The same fold shifted by 1 with period 4: t = 2 gives a = 3, n = 1 (odd), 2 - 3 + 2
            // = 1, so the result is 0.
            float n = std::floor(std::floor(a) * 0.5f);
            a = (int64_t)n % 2 ? 2 - a + 2 * n : a - 2 * n;
        }
        return a - 1;
    case 4:
        a = std::fabs(t + 1);
        // Wraps t + 1 into [0, 2) and recentres: t = 1.5 gives 2.5 - 1 - 2 = -0.5.
        return a - 1 - 2 * std::floor(std::floor(a) * 0.5f);
    default: {
        // Keeps the low 16 bits of t + 1 in 1/32768 steps, like a 16-bit integer overflow: t = 1.5
        // gives 81920 & 0xFFFF = 16384, then -16384 / 32768 = -0.5.
        int64_t v = (int64_t)((t + 1) * 32768.0f);
        return (float)((int32_t)(v & 0xFFFF) - 32768) / 32768.0f;
    }
    }
}

static std::vector<float> ramp(int n, float from, float to) {
    std::vector<float> v(n);
    // Both ends are included, so n must be at least 2; 4001 points from -1 to 1 step by 0.0005.
    for (int i = 0; i < n; i++) v[i] = from + (to - from) * (float)i / (float)(n - 1);
    return v;
}

TEST(distortion, transfer_curves) {
    const char* names[] = {"clipping", "foldback", "foldback2", "foldback3", "overflow", "overflow2"};
    std::vector<float> in = ramp(4001, -1.0f, 1.0f);
    for (int type = 0; type < 6; type++) {
        for (int power : {1, 64, 128, 200, 255}) {
            SCOPED_TRACE(std::string(names[type]) + " power " + std::to_string(power));
            module_kit kit(msynth_distortion);
            kit.set_ctl(DISTORTION_TYPE, type);
            kit.set_ctl(DISTORTION_POWER, power);
            kit.play(in);
            kit.render((int64_t)in.size());
            int off = 0;
            for (size_t i = 0; i < in.size(); i++) {
                float want = curve(in[i], type, power);
                // overflow2 may land one 16-bit step away where the product rounds differently.
                if (std::fabs(kit.out[0][i] - want) > (type == 5 ? 3.1e-5f : 2e-6f)) off++;
            }
            // One check on the count of mismatching frames keeps a failing curve to a single
            // message.
            EXPECT_EQ(off, 0);
        }
    }
}

TEST(distortion, power_zero_and_its_limit) {
    std::vector<float> in = kit_sine(300, 44100, 2048, 0.9);
    for (int type = 0; type < 6; type++) {
        SCOPED_TRACE(type);
        module_kit plain(msynth_distortion), p255(msynth_distortion), p256(msynth_distortion);
        for (module_kit* k : {&plain, &p255, &p256}) {
            k->set_ctl(DISTORTION_TYPE, type);
            k->play(in);
        }
        p255.set_ctl(DISTORTION_POWER, 255);
        // Power 256 must be cut to 255 and give the same output, bit for bit.
        p256.set_ctl(DISTORTION_POWER, 256);
        for (module_kit* k : {&plain, &p255, &p256}) k->render(2048);
        EXPECT_EQ(plain.out[0], in) << "power 0 leaves the wave alone";
        EXPECT_EQ(p255.out[0], p256.out[0]) << "power is limited to 255";
    }
}

TEST(distortion, clipping_makes_a_square) {
    module_kit kit(msynth_distortion);
    // Power 128 clips at 0.5 with a gain near 2, so the output peaks at 32767/32768.
    kit.set_ctl(DISTORTION_POWER, 128);
    kit.play(kit_sine(100, 44100, 4410, 1.0));
    kit.render(4410);
    EXPECT_EQ(kit_peak(kit.out[0]), 32767.0 / 32768.0);
    int at_top = 0;
    for (float y : kit.out[0]) at_top += std::fabs(y) == 32767.0f / 32768.0f;
    // A full sine's magnitude exceeds 0.5 for two thirds of each period, hence more than 60% of
    // the frames at the clip level.
    EXPECT_GT(at_top, 4410 * 6 / 10) << "most of a full sine sits at the clip level";
}

TEST(distortion, bit_depth) {
    std::vector<float> in = kit_sine(440, 44100, 4096, 0.9);
    for (int bits : {1, 4, 8, 15, 16}) {
        SCOPED_TRACE(bits);
        module_kit kit(msynth_distortion);
        kit.set_ctl(DISTORTION_BIT_DEPTH, bits);
        kit.play(in);
        kit.render(4096);
        // The grid step for a bit count: 4 bits give 1/8, 1 bit gives 1, and 16 bits take no extra
        // cut.
        float q = std::ldexp(1.0f, 1 - bits);
        bool on_grid = true, below = true;
        for (size_t i = 0; i < in.size(); i++) {
            float y = kit.out[0][i];
            on_grid &= bits == 16 || std::fmod(y, q) == 0.0f;
            // Truncated toward zero to 16 bits, then the low bits cut.
            below &= y < in[i] + 0x1p-15f && y > in[i] - q - 0x1p-15f;
        }
        EXPECT_TRUE(on_grid);
        EXPECT_TRUE(below);
        if (bits == 1) {
            for (float y : kit.out[0]) ASSERT_TRUE(y == -1.0f || y == 0.0f);
        }
    }
}

// Values no 16-bit integer holds clip before they are converted; NaN gives 0.
TEST(distortion, unconvertible_inputs_clip) {
    std::vector<float> in = {65536.0f, 1e30f, INFINITY, -INFINITY, NAN, -65536.0f, 0.5f};
    // At 8 bits a positive input clipped to 32767 loses its low 8 bits and gives 32512; -32768
    // keeps all of them and stays -1.0.
    std::vector<float> want = {32512 / 32768.0f, 32512 / 32768.0f, 32512 / 32768.0f, -1.0f, 0.0f, -1.0f, 0.5f};
    module_kit kit(msynth_distortion);
    kit.set_ctl(DISTORTION_BIT_DEPTH, 8);
    kit.play(in);
    kit.render(64);
    for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(kit.out[0][i], want[i]) << i;
    for (int type = 0; type < 6; type++) {
        SCOPED_TRACE(type);
        module_kit k(msynth_distortion);
        k.set_ctl(DISTORTION_TYPE, type);
        k.set_ctl(DISTORTION_POWER, 255);
        // Power 255 scales by about 256, so these inputs land far outside any 16-bit value in
        // every curve.
        k.play({65536.0f, 1e30f, -1e30f, 3e9f, -3e9f});
        k.render(64);
        EXPECT_TRUE(kit_all_finite(k.out[0]));
    }
}

TEST(distortion, sample_and_hold) {
    std::vector<float> in = kit_noise(8192);
    {
        SCOPED_TRACE("a quarter of the rate holds four frames");
        module_kit kit(msynth_distortion);
        // A quarter of 44100 holds each value four frames; blocks of 300 are not a multiple of 4,
        // so holds run across calls.
        kit.set_ctl(DISTORTION_FREQ, 11025);
        kit.play(in);
        kit.render(8192, 300);
        for (int i = 0; i < 3; i++) EXPECT_EQ(kit.out[0][i], 0.0f);
        // Values are taken at frames 3, 7, 11…: i = 6 reads in[3], i = 7 reads in[7].
        for (int i = 3; i < 8192; i++) ASSERT_EQ(kit.out[1][i], in[(i + 1) / 4 * 4 - 1]) << i;
    }
    {
        SCOPED_TRACE("44100 is off also at 48000 Hz");
        module_kit kit(msynth_distortion, 48000);
        kit.play(in);
        kit.render(8192);
        // The default 44100 leaves the input untouched even though the net runs at 48000 Hz.
        EXPECT_EQ(kit.out[0], in);
    }
    {
        SCOPED_TRACE("0 holds a second");
        module_kit kit(msynth_distortion);
        kit.set_ctl(DISTORTION_FREQ, 0);
        kit.play(kit_constant(0.25f, 50000));
        kit.render(50000);
        EXPECT_EQ(kit_peak(kit.out[0], 0, 44100), 0.0);
        // Frequency 0 holds a full second: zero for frames 0 to 44099, the input from frame 44100.
        EXPECT_EQ(kit.out[0][44100], 0.25f);
    }
    {
        SCOPED_TRACE("above the net's rate every frame is taken");
        module_kit kit(msynth_distortion, 22050);
        kit.set_ctl(DISTORTION_FREQ, 44000);
        kit.play(in);
        kit.render(4096);
        int same = 0;
        for (int i = 0; i < 4096; i++) same += kit.out[0][i] == in[i];
        // Up to 5 of 4096 frames may differ.
        EXPECT_GT(same, 4090);
    }
}

TEST(distortion, volume) {
    module_kit kit(msynth_distortion);
    std::vector<float> in = kit_sine(440, 44100, 1024, 0.3);
    kit.set_ctl(DISTORTION_VOLUME, 256);
    kit.play(in);
    kit.render(512);
    // Volume 256 doubles the signal, exactly in float.
    EXPECT_EQ(kit.out[0][100], in[100] * 2.0f);
    kit.set_ctl(DISTORTION_VOLUME, 0);
    kit.render(512);
    // Volume 0 answers SILENCE while input is still present; silent input then answers NOTHING.
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SILENCE);
    EXPECT_EQ(kit_peak(kit.out[0], 512), 0.0);
    kit.play({});
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "silent input";
}

// out = (r / 32768 x Noise / 256 + 1) x out, r the upper half of a linear congruential state
// that runs on through both channels.
TEST(distortion, noise_modulation) {
    for (int noise : {256, 64}) {
        SCOPED_TRACE(noise);
        module_kit kit(msynth_distortion);
        kit.set_ctl(DISTORTION_NOISE, noise);
        // Starting from the module's own state lets the test replay the same sequence of values.
        uint32_t s = (uint32_t)kit.data<distortion_data>()->noise;
        kit.play(kit_constant(0.5f, 256));
        kit.render(256);
        // The state advances through all 256 left frames before the right, as the module's order
        // requires.
        for (int c = 0; c < 2; c++) {
            for (int i = 0; i < 256; i++) {
                s = s * 1103515245u + 12345u;
                float r = (float)((int32_t)s >> 16);
                // noise x 2^-23 is noise / 256 / 32768, the factor named in the comment above the
                // test.
                ASSERT_EQ(kit.out[c][i], (r * ((float)noise * 0x1p-23f) + 1.0f) * 0.5f) << c << "/" << i;
            }
        }
    }
}

TEST(distortion, extreme_controllers_stay_finite) {
    // Rates below and above 44100 move the sample-and-hold and other rate-based values.
    for (int rate : {22050, 96000}) kit_extremes(msynth_distortion, rate);
}
