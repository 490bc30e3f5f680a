// tests/modules/effects/flanger_test.cpp: the Flanger through a real net: an impulse comes out at the
// interpolated delay the controllers and the LFO ask for; the base delay keeps the swing
// inside 8..1000; glide speed, a frozen delay, feedback, idling, clean; the LFO clock with
// 64-bit line phases; extreme controller values.
#include "modules/effects/flanger.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
constexpr int L = RATE / 64;

// The two taps an impulse reaches for a delay of D units: frame and weight of each.
struct taps {
    int   frame;
    float first, second;
};
static taps taps_of(int D) {
    int64_t pos = (int64_t)(D << 5) * L;
    int r = (int)(pos & 0x7FFF);
    return {(int)(pos / 32768), (float)(0x7FFF - r) / 32768.0f, (float)r / 32768.0f};
}

// Wet only, no feedback, the LFO held (rate 0) at a set phase; the delay glides fast to its
// target on zeros, then an impulse shows where the taps are.
static void expect_delay(module_kit& kit, int want_D) {
    kit.set_ctl(FLANGER_DRY, 0);
    kit.set_ctl(FLANGER_WET, 256);
    kit.set_ctl(FLANGER_FEEDBACK, 0);
    kit.set_ctl(FLANGER_RESPONSE, 256);
    kit.set_ctl(FLANGER_LFO_FREQ, 0);
    std::vector<float> in(4096, 0.0f);
    in[2048] = 1.0f;
    kit.play(in);
    kit.render(4096);
    taps t = taps_of(want_D);
    for (int i = 2048; i < 4096; i++) {
        SCOPED_TRACE(i);
        float want = i == 2048 + t.frame ? t.first : i == 2048 + t.frame + 1 ? t.second : 0.0f;
        ASSERT_NEAR(kit.out[0][i], want, 1e-6);
        ASSERT_NEAR(kit.out[1][i], want, 1e-6);
    }
}

TEST(flanger, impulse_at_the_modulated_delay) {
    struct row {
        const char* name;
        int         wave, phase, amp, delay, D;
    } rows[] = {
        {"no LFO", 0, 0, 0, 200, 200},
        {"sin peak on a base raised to amp + 8", 1, 64, 256, 200, 264 + 255},
        {"sin trough", 1, 192, 100, 500, 500 - 99},
        {"hsin bottom: never below 8", 0, 0, 256, 8, 8},
        {"hsin top on a base lowered to 1000 - amp", 0, 128, 100, 1000, 900 + 99},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_flanger, RATE);
        kit.set_ctl(FLANGER_LFO_WAVEFORM, r.wave);
        kit.set_ctl(FLANGER_LFO_AMP, r.amp);
        kit.set_ctl(FLANGER_DELAY, r.delay);
        kit.set_ctl(FLANGER_LFO_PHASE, r.phase);  // Hz*0.05: index = (value x 128 >> 3) >> 3
        expect_delay(kit, r.D);
    }
}

// The delay moves (0x8000000 / rate) x Response x 4 per frame in units << 19.
TEST(flanger, glide_speed_and_frozen_delay) {
    module_kit kit(msynth_flanger, RATE);
    kit.set_ctl(FLANGER_LFO_AMP, 0);
    kit.set_ctl(FLANGER_RESPONSE, 16);
    kit.set_ctl(FLANGER_DELAY, 400);
    kit.play(kit_constant(0.0f, 100));
    kit.render(100);
    int64_t g = (0x8000000 / RATE) * 16 * 4;
    EXPECT_EQ(kit.data<flanger_data>()->current, (200 << 19) + 100 * g);

    kit.set_ctl(FLANGER_RESPONSE, 0);
    kit.set_ctl(FLANGER_DELAY, 900);
    int32_t held = kit.data<flanger_data>()->current;
    kit.render(5000);
    EXPECT_EQ(kit.data<flanger_data>()->current, held) << "Response 0 freezes the delay";
    kit.command(MSYNTH_CMD_SKIP_SMOOTHING);
    EXPECT_EQ(kit.data<flanger_data>()->current, 900 << 19);
}

TEST(flanger, feedback_circulates_unheard_without_wet) {
    module_kit kit(msynth_flanger, RATE);
    kit.set_ctl(FLANGER_LFO_AMP, 0);
    kit.set_ctl(FLANGER_FEEDBACK, 256);
    kit.set_ctl(FLANGER_WET, 0);
    kit.set_ctl(FLANGER_DRY, 0);
    kit.play(kit_impulse(16));
    kit.render(RATE / 4);
    EXPECT_EQ(kit_peak(kit.out[0]), 0.0f);
    kit.set_ctl(FLANGER_WET, 256);
    kit.clear_output();
    kit.render(2 * L);
    EXPECT_GT(kit_peak(kit.out[0]), 0.01) << "the impulse is still going round";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL) << "runs on after the input stops";
}

TEST(flanger, idle_until_input_and_after_clean) {
    module_kit kit(msynth_flanger, RATE);
    kit.render(1024);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    kit.play(kit_noise(512));
    kit.render(2048);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
    EXPECT_EQ(kit.data<flanger_data>()->clean, 0);
    kit.command(MSYNTH_CMD_CLEAN);
    flanger_data* d = kit.data<flanger_data>();
    EXPECT_EQ(d->clean, 1);
    for (int ch = 0; ch < 2; ch++)
        for (int i = 0; i < d->len; i++) ASSERT_EQ(d->line[ch][i], 0.0f);
    kit.render(1024);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
}

TEST(flanger, lfo_phase_in_line_units_at_slow_tempo) {
    module_kit kit(msynth_flanger, RATE);
    msynth_event speed;
    memset(&speed, 0, sizeof(speed));
    speed.command = MSYNTH_CMD_SPEED_CHANGED;
    speed.i.val = 1 << 28;
    speed.i.tpl = 24;
    msynth_handle_event((uint32_t)kit.mod, &speed, kit.net);
    kit.set_ctl(FLANGER_LFO_UNIT, 5);
    kit.set_ctl(FLANGER_LFO_FREQ, 2);
    kit.set_ctl(FLANGER_LFO_PHASE, 192);  // three quarters of a cycle
    int64_t LL = (int64_t)(1 << 28) * 24 / 8;
    EXPECT_EQ(kit.data<flanger_data>()->lfo_phase, (768 * LL / 1024) * 512);
    kit.play(kit_constant(0.0f, 256));
    kit.render(221);  // one 5 ms control step
    int64_t step = ((44100 * 256 / 200) / 8) * 512 / 2 * 2;
    EXPECT_EQ(kit.data<flanger_data>()->lfo_phase, (768 * LL / 1024) * 512 + step);
    EXPECT_EQ(kit.module()->ctls[FLANGER_LFO_PHASE].normal, 192);
}

TEST(flanger, notes_restart_the_lfo) {
    module_kit kit(msynth_flanger, RATE);
    kit.set_ctl(FLANGER_LFO_PHASE, 32);
    int64_t set = kit.data<flanger_data>()->lfo_phase;
    EXPECT_EQ(set, (32 * 128 >> 3) & 0xFFF);
    kit.play(kit_noise(4096));
    kit.render(4096);
    EXPECT_NE(kit.data<flanger_data>()->lfo_phase, set);
    msynth_event note;
    memset(&note, 0, sizeof(note));
    note.command = MSYNTH_CMD_NOTE_ON;
    msynth_handle_event((uint32_t)kit.mod, &note, kit.net);
    EXPECT_EQ(kit.data<flanger_data>()->lfo_phase, set);
}

TEST(flanger, extreme_controller_values) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_flanger, rate);
}
