// tests/modules/effects/echo_test.cpp: the Echo through a real net: impulse responses (tap frames and
// gains) in mono and stereo, feedback, units and rates, dry, idle and clean, line growth and
// fall-back to one second, a delay shortened while it plays, growth failure, extreme values.
#include "modules/effects/echo.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// Non-zero samples as (frame, value).
static std::vector<std::pair<int64_t, float>> taps(const std::vector<float>& v) {
    std::vector<std::pair<int64_t, float>> t;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0.0f) t.push_back({(int64_t)i, v[i]});
    return t;
}

static void set_echo(module_kit& kit, int dry, int wet, int feedback, int unit, int delay, int stereo) {
    kit.set_ctl(ECHO_DRY, dry);
    kit.set_ctl(ECHO_WET, wet);
    kit.set_ctl(ECHO_FEEDBACK, feedback);
    kit.set_ctl(ECHO_UNIT, unit);
    kit.set_ctl(ECHO_DELAY, delay);
    kit.set_ctl(ECHO_CHANNELS, stereo);
}

TEST(echo, impulse_response_mono_and_stereo) {
    struct row {
        const char* name;
        int         rate, wet, feedback, unit, delay, stereo;
        int64_t     d;
    } rows[] = {
        {"one second of sec/256", 44100, 256, 128, 0, 256, 0, 44100},
        {"stereo", 44100, 256, 128, 0, 128, 1, 22050},
        {"ms at 48000, wet 64", 48000, 64, 192, 1, 250, 0, 12000},
        {"stereo Hz at 96000", 96000, 128, 64, 2, 40, 1, 2400},
        {"odd stereo delay", 22050, 256, 128, 1, 1, 1, 22},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_echo, r.rate);
        set_echo(kit, 0, r.wet, r.feedback, r.unit, r.delay, r.stereo);
        kit.play(kit_impulse(1));
        kit.render(r.d * 3 + r.d / 2 + 1, 300);
        double w = r.wet / 256.0, fb = r.feedback / 256.0;
        auto left = taps(kit.out[0]), right = taps(kit.out[1]);
        ASSERT_EQ(left.size(), 3u);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(left[k].first, r.d * (k + 1));
            EXPECT_FLOAT_EQ(left[k].second, (float)(w * std::pow(fb, k)));
        }
        // Stereo: the right channel's echoes come half a delay earlier.
        int64_t first = r.stereo ? r.d / 2 : r.d;
        ASSERT_GE(right.size(), 3u);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(right[k].first, first + r.d * k);
            EXPECT_FLOAT_EQ(right[k].second, (float)(w * std::pow(fb, k)));
        }
    }
}

TEST(echo, feedback_extremes) {
    for (int fb : {256, 0}) {
        SCOPED_TRACE(fb);
        module_kit kit(msynth_echo);
        set_echo(kit, 0, 256, fb, 1, 10, 0);  // 441 frames
        kit.play(kit_impulse(1));
        kit.render(441 * 20 + 10);
        auto t = taps(kit.out[0]);
        ASSERT_EQ(t.size(), fb ? 20u : 1u) << "256 repeats forever, 0 gives one echo";
        for (auto& p : t) EXPECT_EQ(p.second, 1.0f);
    }
}

TEST(echo, dry_part) {
    struct row {
        int   dry;
        float at0;
    } rows[] = {{256, 1.0f}, {64, 0.25f}, {0, 0.0f}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.dry);
        module_kit kit(msynth_echo);
        set_echo(kit, r.dry, 0, 0, 1, 10, 0);
        kit.play(kit_impulse(1));
        kit.render(1000);
        EXPECT_EQ(kit.out[0][0], r.at0);
        EXPECT_EQ(kit.out[1][0], r.at0);
    }
}

TEST(echo, idle_until_input_then_always_until_clean) {
    module_kit kit(msynth_echo);
    kit.render(1024);
    for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
    kit.play(kit_impulse(1));
    kit.render(44100 * 3);
    for (size_t i = 4; i < kit.answers.size(); i++) ASSERT_EQ(kit.answers[i], MSYNTH_RENDER_SIGNAL);
    kit.command(MSYNTH_CMD_CLEAN);
    kit.clear_output();
    kit.render(44100 * 2);
    for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(kit.data<echo_data>()->empty, 1);
}

TEST(echo, lines_grow_and_fall_back_to_one_second) {
    module_kit kit(msynth_echo);
    echo_data* d = kit.data<echo_data>();
    EXPECT_EQ(d->line_len, 44100);
    EXPECT_EQ(d->max_len, 176400);
    set_echo(kit, 0, 256, 256, 1, 3000, 0);
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    EXPECT_EQ(d->line_len, 132300) << "made at setup, before the first render";
    // 0.5 stored at the start of the line, 1.0 beyond the first second...
    std::vector<float> in(50001, 0.0f);
    in[0] = 0.5f;
    in[50000] = 1.0f;
    kit.play(in);
    kit.render(51000);
    // ...the second is lost when the delay falls to a second or less, and stays lost when
    // the delay grows again; the first keeps coming round.
    kit.set_ctl(ECHO_DELAY, 500);
    kit.render(30000);
    EXPECT_EQ(d->line_len, 44100);
    kit.set_ctl(ECHO_DELAY, 3000);
    kit.clear_output();
    kit.render(132300 * 2);
    EXPECT_EQ(d->line_len, 132300);
    EXPECT_EQ(kit_peak(kit.out[0]), 0.5);
    // Without the detour both come round.
    module_kit ref(msynth_echo);
    set_echo(ref, 0, 256, 256, 1, 3000, 0);
    ref.play(in);
    ref.render(50000 + 132300 + 1);
    EXPECT_EQ(ref.out[0][132300], 0.5f);
    EXPECT_EQ(ref.out[0][50000 + 132300], 1.0f);
}

// A delay lowered below the current position: the position must stay inside the new
// length, or the line would be read and written past its end.
TEST(echo, delay_shortened_while_playing_keeps_its_position) {
    for (int stereo : {0, 1}) {
        SCOPED_TRACE(stereo);
        module_kit kit(msynth_echo);
        set_echo(kit, 0, 256, 128, 1, 900, stereo);  // 39690 frames, inside the 1 s line
        kit.play(kit_noise(44100));
        kit.render(35280);
        kit.set_ctl(ECHO_DELAY, 500);  // 22050 frames, below the position
        kit.render(30000);
        EXPECT_LT(kit.data<echo_data>()->pos, 22050);
        kit.command(MSYNTH_CMD_CLEAN);
        kit.clear_output();
        kit.play(kit_impulse(1));
        kit.render(22050 * 2 + 10);
        auto t = taps(kit.out[0]);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].first, 22050);
        EXPECT_EQ(t[1].first, 44100);
    }
}

TEST(echo, growth_failure_leaves_it_silent) {
    module_kit kit(msynth_echo);
    set_echo(kit, 256, 256, 128, 1, 500, 0);
    kit.play(kit_sine(300, 44100, 44100 * 4));
    kit.render(1000);
    kmem_set_test_limit(kmem_get_usage() + 4096);
    kit.set_ctl(ECHO_DELAY, 3000);
    kit.clear_output();
    kit.render(4096);
    kmem_set_test_limit(0);
    echo_data* d = kit.data<echo_data>();
    EXPECT_EQ(d->line_len, 44100);
    EXPECT_EQ(d->failed_len, 132300);
    for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
    kit.set_ctl(ECHO_DELAY, 2000);
    kit.clear_output();
    kit.render(1000);
    EXPECT_EQ(d->line_len, 88200);
    EXPECT_GT(kit_rms(kit.out[0]), 0.1);
}

TEST(echo, unit_sets_the_delay_range_in_newer_projects) {
    for (uint32_t version : {KIT_VERSION, 0x01090201u}) {
        SCOPED_TRACE(version);
        module_kit kit(msynth_echo, 44100, version);
        kit.set_ctl(ECHO_UNIT, 2);
        EXPECT_EQ(kit.ctl(ECHO_UNIT), 2);
        EXPECT_EQ(kit.module()->ctls[ECHO_DELAY].max, version == KIT_VERSION ? 8192 : 256);
    }
}

TEST(echo, extreme_controllers_stay_finite) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_echo, rate);
}
