// tests/modules/synths/kicker_test.cpp: the Kicker through a real net (Kicker -> Output), checked by
// the properties of its sound: the sine sweep of a default note and its length, the two
// decay stages, zero-crossing starts, volume and panning, pitch, polyphony, the Boost scale
// of old projects, note-off during the attack, local controllers and extreme settings.
#include <cmath>
#include <string>
#include <vector>

#include "modules/synths/kicker.h"
#include "modules/synth_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

constexpr int RATE = 44100;

TEST(kicker, type_answers_and_controllers) {
    module_kit kit(msynth_kicker);
    synth_expect_type(msynth_kicker, "Kicker", "#009BFF", MSYNTH_FLAG_GENERATOR,
                      "Bass drum synthesizer.\nLocal controllers:\n * Waveform\n * Panning");
    msynth_module* m = kit.module();
    EXPECT_EQ(m->input_num, 0);
    EXPECT_EQ(m->output_num, 2);

    // The saved state is these values by number: the order is part of the file format.
    const synth_ctl_row rows[KICKER_CTLS] = {
        {"Volume", 0, 256, 256, 256, 0, 0, ""},
        {"Waveform", 0, 2, 2, 2, 1, 0, "triangle;square;sin"},
        {"Panning", 0, 256, 128, 128, 0, 0, ""},
        {"Attack", 0, 512, 0, 512, 0, 1, ""},
        {"Release", 0, 512, 32, 512, 0, 1, ""},
        {"Boost", 0, 1024, 0, 1024, 0, 1, ""},
        {"Acceleration", 0, 1024, 256, 256, 0, 1, ""},
        {"Polyphony", 1, 4, 1, 4, 1, 2, "ch."},
        {"No click", 0, 1, 0, 1, 1, 2, "off;on"},
    };
    ASSERT_NO_FATAL_FAILURE(synth_expect_ctls(m, rows, KICKER_CTLS, [&](uint32_t i, const msynth_ctl& c) {
        EXPECT_EQ(c.val, &kit.data<kicker_data>()->ctl[i]);
        EXPECT_EQ(c.show_offset, i == KICKER_PANNING ? -128 : 0);
    }));
}

// Attack 0: silent first frame, then full level at once; twice the Release speed down to
// three quarters, then the Release speed (Release 32 at 44100 Hz: 5120 frames for the whole
// range), and the pitch glides down with the level.
TEST(kicker, default_note_is_a_falling_sine) {
    module_kit kit(msynth_kicker);
    kit.queue(synth_note_on(60, 1));
    kit.render(8000);
    const std::vector<float>& l = kit.out[0];
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_NEAR(l[1], 1.0f, 1e-4) << "a sine starting at its peak, at full level";
    EXPECT_EQ(kit.out[0], kit.out[1]) << "centred";
    // 640 frames of the fast stage and 3840 of the slow one.
    int64_t end = synth_last_sound(l);
    EXPECT_NEAR((double)end, 4480.0, 3.0);
    EXPECT_NEAR(kit_peak(l, 560, 720), 0.75, 0.03) << "three quarters where the fast stage ends";
    double early = synth_crossing_hz(l, 0, 640, RATE), late = synth_crossing_hz(l, 2400, 3600, RATE);
    EXPECT_NEAR(early, synth_note_hz(60) * 0.875, synth_note_hz(60) * 0.03);
    EXPECT_LT(late, early * 0.6) << "the pitch falls with the level";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "a voice that ended renders nothing";
    EXPECT_EQ(kit.data<kicker_data>()->voices[0].playing, 0);
    EXPECT_EQ(kit.data<kicker_data>()->voices[0].id, -1);
}

TEST(kicker, acceleration_sets_the_fast_stage) {
    struct row {
        int     accel;
        int64_t frames;  // Release 32 at 44100 Hz: 209715 per frame, doubled above the threshold
    } rows[] = {
        {0, 5120},     // no fast stage
        {256, 4480},   // down to three quarters at double speed
        {512, 3840},   // down to half
        {1024, 2560},  // the whole decay at double speed
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.accel);
        module_kit kit(msynth_kicker);
        kit.set_ctl(KICKER_ACCELERATION, r.accel);
        kit.queue(synth_note_on(60, 1));
        kit.render(8000);
        EXPECT_NEAR((double)synth_last_sound(kit.out[0]), (double)r.frames, 3.0);
    }
}

// Frame 1 is the first one at full level; the phase has not moved yet.
TEST(kicker, no_click_starts_at_a_zero_crossing) {
    const float square = -32768.0f / 32769.0f;
    struct row {
        int   waveform, no_click;
        float frame1;
    } rows[] = {
        {2, 0, 1.0f},    {2, 1, 0.0f},          // sine: peak, or sin(pi)
        {0, 0, -32767.0f / 32768.0f},          // triangle: its lowest point
        {0, 1, 1.0f / 32768.0f},               // triangle: just above zero
        {1, 0, square},  {1, 1, square},        // the square has no zero to start at
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.waveform) + " no click " + std::to_string(r.no_click));
        module_kit kit(msynth_kicker);
        kit.set_ctl(KICKER_WAVEFORM, r.waveform);
        kit.set_ctl(KICKER_NO_CLICK, r.no_click);
        kit.queue(synth_note_on(60, 1));
        kit.render(64);
        EXPECT_NEAR(kit.out[0][1], r.frame1, 1e-6);
        EXPECT_NE(kit.out[0][3], 0.0f) << "and it moves on from there";
    }
}

// The note's frequency at about full level, at two rates: the sine and the square at the
// note's frequency, the triangle an octave higher.
TEST(kicker, pitch_follows_the_note_at_any_rate) {
    struct row {
        int    rate, note, waveform;
        double factor;
    } rows[] = {
        {44100, 60, 2, 1}, {48000, 60, 2, 1}, {44100, 72, 2, 1},
        {44100, 48, 1, 1}, {22050, 60, 0, 2}, {96000, 36, 2, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " note " + std::to_string(r.note) + " wave " +
                     std::to_string(r.waveform));
        module_kit kit(msynth_kicker, r.rate);
        kit.set_ctl(KICKER_WAVEFORM, r.waveform);
        kit.set_ctl(KICKER_ACCELERATION, 0);
        kit.set_ctl(KICKER_RELEASE, 512);  // about two seconds: the pitch barely moves
        kit.queue(synth_note_on(r.note, 1));
        int n = r.rate / 10;
        kit.render(n);
        // The level falls linearly; over the window it averages this fraction of the top.
        double step = 0x100000 / (r.rate * 512 / 0x40000);
        double mean_level = 1.0 - (double)n * step / 2.0 / 1073741824.0;
        EXPECT_NEAR(synth_crossing_hz(kit.out[0], 0, n, r.rate), synth_note_hz(r.note) * r.factor * mean_level,
                    synth_note_hz(r.note) * r.factor * 0.01);
    }
}

// Volume 128 halves the triangle and the sine, and quarters the square (its volume is
// applied in the wave and again when mixed).
TEST(kicker, volume_scales_the_square_twice) {
    for (int waveform : {0, 1, 2}) {
        SCOPED_TRACE(waveform);
        double peak[2];
        for (int half = 0; half < 2; half++) {
            module_kit kit(msynth_kicker);
            kit.set_ctl(KICKER_WAVEFORM, waveform);
            kit.set_ctl(KICKER_VOLUME, half ? 128 : 256);
            kit.queue(synth_note_on(60, 1));
            kit.render(400);
            peak[half] = kit_peak(kit.out[0]);
        }
        EXPECT_NEAR(peak[1] / peak[0], waveform == 1 ? 0.25 : 0.5, 0.002);
    }
}

TEST(kicker, panning_global_and_local) {
    struct row {
        int    global;
        int    local;  // -1: none sent
        double left, right;
    } rows[] = {
        {128, -1, 1, 1}, {0, -1, 1, 0},   {256, -1, 0, 1},
        {0, 128, 1, 0},  {0, 256, 1, 1},  {128, 0, 1, 0}, {256, 256, 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.global) + " local " + std::to_string(r.local));
        module_kit kit(msynth_kicker);
        kit.set_ctl(KICKER_PANNING, r.global);
        kit.queue(synth_note_on(60, 7));
        if (r.local >= 0) kit.queue(synth_local_ctl(KICKER_PANNING, (uint16_t)(r.local << 7), 7));
        kit.render(400);
        EXPECT_NEAR(kit_peak(kit.out[0]), r.left, 0.01);
        EXPECT_NEAR(kit_peak(kit.out[1]), r.right, 0.01);
        EXPECT_EQ(kit.ctl(KICKER_PANNING), r.global) << "a voice took the local value";
    }
}

// A local controller for an id no voice carries is the net's to store globally.
TEST(kicker, local_controllers_reach_only_their_voice) {
    module_kit kit(msynth_kicker);
    kit.set_ctl(KICKER_POLYPHONY, 2);
    kit.queue(synth_note_on(60, 1));
    kit.queue(synth_note_on(60, 2, 200));
    kit.render(256);
    kit.queue(synth_local_ctl(KICKER_WAVEFORM, 1, 2));
    kit.queue(synth_local_ctl(KICKER_WAVEFORM, 9, 1));  // limited to the sine
    kit.render(256);
    kicker_data* d = kit.data<kicker_data>();
    EXPECT_EQ(d->voices[0].waveform, 2);
    EXPECT_EQ(d->voices[1].waveform, 1);
    EXPECT_EQ(kit.ctl(KICKER_WAVEFORM), 2);
    kit.queue(synth_local_ctl(KICKER_WAVEFORM, 0, 99));
    kit.render(256);
    EXPECT_EQ(kit.ctl(KICKER_WAVEFORM), 0) << "no voice took it";
    // A voice with a damaged waveform renders nothing and keeps its state.
    d->voices[0].waveform = 7;
    d->voices[1].playing = 0;
    uint32_t level = d->voices[0].level;
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(d->voices[0].level, level);
    EXPECT_EQ(d->voices[0].playing, 1);
}

TEST(kicker, polyphony_chooses_voices) {
    // Polyphony 1: the second note takes voice 0 at once and restarts the sweep.
    {
        module_kit kit(msynth_kicker);
        kit.queue(synth_note_on(60, 1));
        kit.render(1000);
        kit.queue(synth_note_on(60, 2));
        kit.render(7000);
        EXPECT_NEAR(kit.out[0][1001], 1.0f, 1e-4);
        EXPECT_NEAR((double)synth_last_sound(kit.out[0]), 1000.0 + 4480.0, 3.0);
        EXPECT_EQ(kit.data<kicker_data>()->voices[1].playing, 0);
    }
    // Polyphony 2: the first note decays on beside the second, and they add.
    {
        module_kit kit(msynth_kicker);
        kit.set_ctl(KICKER_POLYPHONY, 2);
        kit.queue(synth_note_on(60, 1));
        kit.render(1000);
        kit.queue(synth_note_on(72, 2));
        kit.render(100);
        kicker_data* d = kit.data<kicker_data>();
        EXPECT_EQ(d->voices[0].playing + d->voices[1].playing, 2);
        EXPECT_EQ(d->next_voice, 1);
        EXPECT_GT(kit_peak(kit.out[0], 1000, 1100), 1.2);
        kit.render(7000);
        EXPECT_NEAR((double)synth_last_sound(kit.out[0]), 1000.0 + 4480.0, 3.0);
    }
    // Four busy voices: a fifth note takes the one after the last started; a retriggered id
    // leaves its old voice decaying without an id.
    {
        module_kit kit(msynth_kicker);
        kit.set_ctl(KICKER_POLYPHONY, 4);
        kit.set_ctl(KICKER_ATTACK, 512);  // long attacks keep all voices busy
        for (int i = 0; i < 4; i++) kit.queue(synth_note_on(60, 10 + i, i));
        kit.render(64);
        kicker_data* d = kit.data<kicker_data>();
        EXPECT_EQ(d->next_voice, 3);
        kit.queue(synth_note_on(60, 11));
        kit.render(1);
        EXPECT_EQ(d->next_voice, 0) << "the one after voice 3, wrapping";
        EXPECT_EQ(d->voices[0].id, 11);
        EXPECT_EQ(d->voices[1].id, -1) << "the retriggered id left voice 1";
        EXPECT_EQ(d->voices[1].rising, 0);
        EXPECT_EQ(d->voices[1].playing, 1);
    }
}

// Old projects stored Boost 64 times finer: Boost 1024 barely lifts a late, quiet part of
// the decay there, while today it lifts it up to eight times.
TEST(kicker, boost_scale_follows_the_project_version) {
    auto late_peak = [](uint32_t version, int boost) {
        module_kit kit(msynth_kicker, RATE, version);
        kit.set_ctl(KICKER_BOOST, boost);
        kit.queue(synth_note_on(72, 1));
        kit.render(5000);
        return kit_peak(kit.out[0], 3900, 4300);
    };
    double plain = late_peak(0x01090502, 0);
    ASSERT_GT(plain, 0.02);
    double old = late_peak(0x01080000, 1024);
    EXPECT_GT(old, plain * 1.02);
    EXPECT_LT(old, plain * 1.35);
    EXPECT_NEAR(late_peak(0x01090400, 1024) / plain, 8.0, 0.3);
    EXPECT_NEAR(late_peak(0x01070000, 1024) / plain, 8.0, 0.3) << "older than the fine scale";
}

// A note-off during the attack starts the release from the level reached: the sound never
// grows after it (the release used to snap a level below the Acceleration threshold up to
// it, a jump from a few percent to three quarters: a loud click on every short note).
TEST(kicker, note_off_during_the_attack_releases_from_there) {
    module_kit kit(msynth_kicker);
    kit.set_ctl(KICKER_ATTACK, 256);  // about one second to the top
    kit.queue(synth_note_on(60, 5));
    kit.render(2000);
    kicker_data* d = kit.data<kicker_data>();
    double level = (double)d->voices[0].level / KICKER_LEVEL_FULL;
    ASSERT_NEAR(level, 2000.0 * 24385 / KICKER_LEVEL_FULL, 0.001);
    kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 5));
    kit.render(4000);
    EXPECT_LE(kit_peak(kit.out[0], 2000), level + 1e-4);
    // Release 32 takes 209715 per frame below the threshold.
    EXPECT_NEAR((double)synth_last_sound(kit.out[0]), 2000 + level * KICKER_LEVEL_FULL / 209715, 3.0);
    EXPECT_EQ(d->voices[0].playing, 0);
}

TEST(kicker, clean_and_all_notes_off) {
    module_kit kit(msynth_kicker);
    kit.set_ctl(KICKER_POLYPHONY, 2);
    kit.queue(synth_note_on(60, 1));
    kit.queue(synth_note_on(60, 2));
    kit.render(256);
    kit.queue(synth_voice_event(MSYNTH_CMD_ALL_NOTES_OFF, 0));
    kit.render(256);
    kicker_data* d = kit.data<kicker_data>();
    EXPECT_EQ(d->voices[0].id, -1);
    EXPECT_EQ(d->voices[1].id, -1);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL) << "the voices decay on";
    kit.command(MSYNTH_CMD_CLEAN);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(kit_peak(kit.out[0], 512, 768), 0.0);
    EXPECT_EQ(d->no_active_voices, 1);
}

// The scratch buffer came from the first render with a note, an allocation on the audio thread.
TEST(kicker, first_note_renders_without_allocating) {
    synth_expect_first_note_allocates_nothing(msynth_kicker, RATE);
}

TEST(kicker, extreme_settings_stay_finite) {
    kit_extremes(msynth_kicker, RATE, [](module_kit& kit) {
        for (int i = 0; i < 6; i++) kit.queue(synth_note_on(i * 24, i, i * 40, i * 51));
        kit.queue(synth_note_on(-200, 20, 10));
        kit.queue(synth_note_on(400, 21, 20));
    });
}

}  // namespace
