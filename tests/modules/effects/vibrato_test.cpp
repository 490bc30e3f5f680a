// tests/modules/effects/vibrato_test.cpp: the Vibrato through a real net: the depth for linear and
// exponential amplitude (an impulse at the top and bottom of the sine), the delay following
// the sine over a cycle (read back from a ramp, which linear interpolation passes exactly),
// the tail after the input, volume 0, the "Freq" range by unit; extreme controller values.
#include "modules/effects/vibrato.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
constexpr int B = RATE / 25;

TEST(vibrato, depth_at_the_top_and_bottom_of_the_sine) {
    struct row {
        const char* name;
        int         amp, expo, phase, delay;
    } rows[] = {
        {"amplitude 0: no delay", 0, 0, 64, 0},
        {"linear 16 at the top", 16, 0, 64, B * 16 / 256 - 1},
        {"linear 256: the whole line", 256, 0, 64, B - 1},
        {"exponential 1", 1, 1, 64, 1},
        {"exponential 128", 128, 1, 64, B * 128 * 128 / 65536 - 1},
        {"bottom of the sine: no delay", 256, 0, 192, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_vibrato, RATE);
        kit.set_ctl(VIBRATO_AMPLITUDE, r.amp);
        kit.set_ctl(VIBRATO_EXPONENTIAL, r.expo);
        kit.set_ctl(VIBRATO_FREQ, 1);       // Hz/64: the phase hardly moves
        kit.set_ctl(VIBRATO_PHASE, r.phase);  // 64 = a quarter cycle: the sine's top
        kit.set_ctl(VIBRATO_VOLUME, 128);
        kit.play(kit_impulse(B));
        kit.render(B);
        for (int i = 0; i < B; i++) {
            SCOPED_TRACE(i);
            ASSERT_NEAR(kit.out[0][i], i == r.delay ? 0.5f : 0.0f, 5e-3);  // the sine drifts a little
        }
    }
}

// A ramp through a line read with linear interpolation comes out as the ramp delayed: the
// delay at every frame can be read back and must follow (sin + 1) / 2 x depth.
TEST(vibrato, delay_follows_the_sine) {
    module_kit kit(msynth_vibrato, RATE);
    kit.set_ctl(VIBRATO_UNIT, 2);
    kit.set_ctl(VIBRATO_FREQ, 5);
    kit.set_ctl(VIBRATO_AMPLITUDE, 64);
    int depth = B * 64 / 256 - 1;
    int n = RATE / 5;
    std::vector<float> ramp(n + B);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (float)(B + i) / 16384.0f;
    kit.play(ramp);
    kit.render(B + n);
    uint32_t step = (5u << 26) / RATE;
    for (int t = B; t < B + n; t += 37) {
        SCOPED_TRACE(t);
        double s = std::sin(2 * M_PI * (double)(((uint32_t)t * step) & 0x3FFFFFF) / 67108864.0);
        double want = (s + 1) / 2 * depth;
        double got = (double)(B + t) - kit.out[0][t] * 16384.0;
        ASSERT_NEAR(got, want, 0.05);
    }
}

TEST(vibrato, plays_out_the_line_then_only_the_lfo_moves) {
    module_kit kit(msynth_vibrato, RATE);
    kit.play(kit_noise(1000));
    kit.render(1024);
    kit.clear_output();
    kit.render(B + 1024);
    size_t processed = 0;
    while (processed < kit.answers.size() && kit.answers[processed] == MSYNTH_RENDER_SIGNAL) processed++;
    EXPECT_EQ(processed, (size_t)(B + 255) / 256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    uint32_t step = (256u << 20) / RATE;
    EXPECT_EQ(kit.data<vibrato_data>()->phase, (uint32_t)(1024 + B + 1024) * step);
    EXPECT_EQ(kit.module()->ctls[VIBRATO_PHASE].normal, (int32_t)((kit.data<vibrato_data>()->phase >> 18) & 255));
}

TEST(vibrato, volume_0_reports_silence) {
    module_kit kit(msynth_vibrato, RATE);
    kit.set_ctl(VIBRATO_VOLUME, 0);
    kit.play(kit_noise(512));
    kit.render(512);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SILENCE);
    EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
}

TEST(vibrato, freq_range_follows_the_unit) {
    struct row {
        int unit, max;
    } rows[] = {{0, 2048}, {1, 4000}, {2, 16384}, {3, 2048}, {6, 2048}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.unit);
        module_kit kit(msynth_vibrato, RATE);
        kit.set_ctl(VIBRATO_UNIT, r.unit);
        EXPECT_EQ(kit.ctl(VIBRATO_UNIT), r.unit);
        EXPECT_EQ(kit.module()->ctls[VIBRATO_FREQ].max, r.max);
    }
    module_kit old(msynth_vibrato, RATE, 0x01090201);
    old.set_ctl(VIBRATO_UNIT, 2);
    EXPECT_EQ(old.module()->ctls[VIBRATO_FREQ].max, 2048) << "older projects keep their range";
}

TEST(vibrato, phase_set_by_controller_and_notes) {
    module_kit kit(msynth_vibrato, RATE);
    kit.set_ctl(VIBRATO_PHASE, 100);
    EXPECT_EQ(kit.data<vibrato_data>()->phase, (uint32_t)(100 * 128 / 64) << 17);
    kit.play(kit_noise(4096));
    kit.render(4096);
    msynth_event note;
    memset(&note, 0, sizeof(note));
    note.command = MSYNTH_CMD_NOTE_ON;
    msynth_handle_event((uint32_t)kit.mod, &note, kit.net);
    EXPECT_EQ(kit.data<vibrato_data>()->phase, (uint32_t)(100 * 128 / 64) << 17);
}

TEST(vibrato, extreme_controller_values) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_vibrato, rate);
}
