// tests/modules/effects/modulator_test.cpp: the Modulator through a real net with several sources
// linked in order: ring (amplitude) modulation as the product of the sources; phase
// modulation as the carrier delayed by what the modulators ask (read back from a ramp); which
// sources count; one input; a mono carrier; silence and the delay line's tail; modulator
// values far outside -1..1; extreme controller values.
#include "modules/effects/modulator.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// D is the span of the phase delay in frames: 44100 / 25 = 1764. The longest delay is D - 1 =
// 1763.
constexpr int RATE = 44100;
constexpr int D = RATE / 25;
// The order matches the "Type" values.
enum { AM, PM, PM_ABS };

// The carrier is multiplied by every linked source. s3 is 0.5 on the left and -0.25 on the right.
// Volume 384 adds a factor of 1.5, so the left channel is a x b x 0.5 x 1.5.
TEST(modulator, ring_modulation_is_the_product) {
    module_kit kit(msynth_modulator, RATE);
    kit_source s2, s3;
    kit.link(kit.add_source(&s2), kit.mod);
    kit.link(kit.add_source(&s3), kit.mod);
    std::vector<float> a = kit_sine(440, RATE, 2048, 0.9), b = kit_sine(30, RATE, 2048, 0.8);
    std::vector<float> c = kit_constant(0.5f, 2048);
    kit.play(a);
    s2.play(b);
    s3.play(c, kit_constant(-0.25f, 2048));
    kit.set_ctl(MODULATOR_VOLUME, 384);
    kit.render(2048);
    for (int i = 0; i < 2048; i += 7) {
        SCOPED_TRACE(i);
        ASSERT_NEAR(kit.out[0][i], a[i] * b[i] * 0.5f * 1.5f, 1e-6);
        ASSERT_NEAR(kit.out[1][i], a[i] * b[i] * -0.25f * 1.5f, 1e-6);
    }
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
}

// The carrier is a ramp (zero at frame 3000) so the delay reads back as t - 3000 - out x 2^16
// where the output crosses zero.
TEST(modulator, phase_modulation_delays_the_carrier) {
    // modulator is the constant each linked source plays, and delay is the expected delay in
    // frames. In phase type, -1..+1 maps onto 0..D - 1, so 0 gives 881.5. In absolute type the
    // size of the value counts, so -0.5 also gives half the span.
    struct row {
        const char* name;
        int         type;
        float       modulator;
        double      delay;
    } rows[] = {
        {"phase: -1 is no delay", PM, -1.0f, 0.0},
        {"phase: 0 is half the span", PM, 0.0f, (D - 1) / 2.0},
        {"phase: +1 is nearly the span", PM, 1.0f, 65535.0 * (D - 1) / 65536},
        {"phase: -0.5 and -0.5 add up to -1", PM, -0.5f, 0.0},
        {"phase: far beyond +1 is held at +1", PM, 1000.0f, 65535.0 * (D - 1) / 65536},
        {"absolute: 0 is no delay", PM_ABS, 0.0f, 0.0},
        {"absolute: -0.5 is half the span", PM_ABS, -0.5f, (D - 1) / 2.0},
        {"absolute: +1 is nearly the span", PM_ABS, 1.0f, 32767.0 * (D - 1) / 32768},
        {"absolute: below -1 is the full span", PM_ABS, -3.0f, (double)(D - 1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_modulator, RATE);
        kit.set_ctl(MODULATOR_TYPE, r.type);
        kit_source s2, s3;
        kit.link(kit.add_source(&s2), kit.mod);
        int n = 6000;
        std::vector<float> ramp((size_t)n);
        // The ramp rises by 1/65536 per frame and is zero at frame 3000. The output times 65536
        // therefore names the input frame that was read, relative to frame 3000.
        for (int t = 0; t < n; t++) ramp[(size_t)t] = (float)(t - 3000) / 65536.0f;
        kit.play(ramp);
        // Only the "add up" row links a second modulator, so that -0.5 and -0.5 sum to -1. s3
        // plays in every row, but it counts only when linked.
        bool split = std::string(r.name).find("add up") != std::string::npos;
        if (split) kit.link(kit.add_source(&s3), kit.mod);
        s2.play(kit_constant(r.modulator, n));
        s3.play(kit_constant(r.modulator, n));
        kit.render(n);
        // Read at the frame where the delayed ramp is near zero. For 881.5, lround gives t = 3882,
        // and the output there is 0.5 / 65536, so got = 882 - 0.5 = 881.5.
        int t = 3000 + (int)std::lround(r.delay);
        double got = t - 3000 - (double)kit.out[0][t] * 65536.0;
        EXPECT_NEAR(got, r.delay, 0.01);
        EXPECT_NEAR((double)t - 3000 - (double)kit.out[1][t] * 65536.0, r.delay, 0.01);
    }
}

TEST(modulator, which_sources_count) {
    struct row {
        const char* name;
        int         type;
        bool        ctl_outputs;  // the second source is a controller-output module
        float       want;         // the output for a carrier of 0.5 and a second source of 0.25
    } rows[] = {
        {"amplitude with two sources", AM, false, 0.125f},
        {"amplitude skips controller outputs", AM, true, 0.5f},
        {"phase counts them", PM, true, -1},  // a delayed carrier: not the carrier itself
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_modulator, RATE);
        kit.set_ctl(MODULATOR_TYPE, r.type);
        kit_source s2;
        int p2 = kit.add_source(&s2);
        kit.link(p2, kit.mod);
        // The flag marks the second source as a controller-output module. In amplitude type the
        // product must then be the carrier's 0.5 alone, not 0.5 x 0.25. In phase type the 0.25
        // still delays the carrier.
        if (r.ctl_outputs) kit.net->mods[p2].flags |= MSYNTH_FLAG_CTL_OUTPUTS;
        std::vector<float> ramp(1024);
        for (int t = 0; t < 1024; t++) ramp[(size_t)t] = 0.5f + (float)t / 4096.0f;
        kit.play(r.type == AM ? kit_constant(0.5f, 1024) : ramp);
        s2.play(kit_constant(0.25f, 1024));
        kit.render(1024);
        if (r.want >= 0) EXPECT_EQ(kit.out[0][1000], r.want);
        else EXPECT_LT(kit.out[0][1000], ramp[1000] - 0.1f) << "the carrier comes late";
    }
}

// With no modulators linked, every type passes the carrier at volume 128, which halves it.
TEST(modulator, one_input_passes) {
    for (int type : {AM, PM, PM_ABS}) {
        SCOPED_TRACE(type);
        module_kit kit(msynth_modulator, RATE);
        kit.set_ctl(MODULATOR_TYPE, type);
        kit.set_ctl(MODULATOR_VOLUME, 128);
        std::vector<float> in = kit_noise(1000);
        kit.play(in);
        kit.render(1000);
        for (int i = 0; i < 1000; i += 11) ASSERT_EQ(kit.out[0][i], in[i] * 0.5f);
    }
}

TEST(modulator, mono_carrier_feeds_both_channels) {
    module_kit kit(msynth_modulator, RATE);
    // The carrier source is cut to one output, and its one channel must feed both sides: 0.5 x 0.5
    // = 0.25 and 0.5 x -1 = -0.5.
    msynth_set_number_of_outputs(1, (uint32_t)kit.probe, kit.net);
    kit_source s2;
    kit.link(kit.add_source(&s2), kit.mod);
    kit.play(kit_constant(0.5f, 512));
    s2.play(kit_constant(0.5f, 512), kit_constant(-1.0f, 512));
    kit.render(512);
    EXPECT_EQ(kit.out[0][300], 0.25f);
    EXPECT_EQ(kit.out[1][300], -0.5f);
}

TEST(modulator, silence_links_and_tail) {
    {
        module_kit kit(msynth_modulator, RATE);
        // Toggling the link the kit made leaves the module with no inputs.
        msynth_toggle_link((uint32_t)kit.mod, (uint32_t)kit.probe, kit.net);
        kit.render(256);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "no input links";
    }
    {
        module_kit kit(msynth_modulator, RATE);
        kit.render(256);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "amplitude type, silent input";
    }
    module_kit kit(msynth_modulator, RATE);
    kit.set_ctl(MODULATOR_TYPE, PM);
    kit_source s2;
    kit.link(kit.add_source(&s2), kit.mod);
    kit.play(kit_noise(512));
    s2.play(kit_constant(0.9f, 512));
    kit.render(512);
    kit.clear_output();
    // After the input stops, the module keeps answering with signal for ceil(N / 256) blocks of
    // 256 frames while the delay line empties. It then reports nothing.
    int N = kit.data<modulator_data>()->len;
    kit.render(N + 1024);
    size_t processed = 0;
    while (processed < kit.answers.size() && kit.answers[processed] == MSYNTH_RENDER_SIGNAL) processed++;
    EXPECT_EQ(processed, (size_t)(N + 255) / 256) << "the delay line empties first";
    EXPECT_GT(kit_peak(kit.out[0], 0, D), 0.01) << "the delayed carrier still sounds";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    kit.play(kit_noise(256));
    kit.render(256);
    // After a clean, nothing is reported until input returns.
    kit.command(MSYNTH_CMD_CLEAN);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "nothing after a clean until input returns";
}

TEST(modulator, modulator_values_outside_the_range_stay_defined) {
    for (int type : {PM, PM_ABS}) {
        SCOPED_TRACE(type);
        module_kit kit(msynth_modulator, RATE);
        kit.set_ctl(MODULATOR_TYPE, type);
        kit_source s2;
        kit.link(kit.add_source(&s2), kit.mod);
        // Infinities, NaN and huge values on the modulator must still leave every output sample
        // finite in both phase types.
        std::vector<float> wild = {1e30f, -1e30f, INFINITY, -INFINITY, NAN, 2.0f, -2.0f, 65537.0f, -65537.0f};
        wild.resize(512, 1e9f);
        kit.play(kit_noise(512));
        s2.play(wild);
        kit.render(512);
        EXPECT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
    }
}

TEST(modulator, extreme_controller_values) {
    for (int rate : {22050, 96000}) {
        kit_extremes(msynth_modulator, rate, [](module_kit& kit) {
            // s2 is static, so the address passed to add_source stays valid after the lambda
            // returns.
            static kit_source s2;
            s2.play(kit_noise(kit.rate / 2, 3.0, 5));
            kit.link(kit.add_source(&s2), kit.mod);
        });
    }
}
