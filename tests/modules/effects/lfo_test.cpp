// tests/modules/effects/lfo_test.cpp: the LFO through a real net: the phase step of every unit (also
// at tempos where the line product passes 32 bits), the waves at known phases on both
// channels of both modes, duty cycle limits, amplitude 0, the random waves, generator and
// input, the "Freq" range that follows the unit, phase restarts; extreme controller values.
#include "modules/effects/lfo.h"
#include "modules/module_kit.h"

// Registered at static initialisation, so Google Test sets up test_base_env before the first test
// of this binary runs.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// Delivers a zeroed MSYNTH_CMD_SPEED_CHANGED event straight to the module under test. The memset
// leaves every field the test does not set at zero. tick_len is in 1/256 frames, so a tick of 44
// frames is written 44 * 256.
static void send_speed(module_kit& kit, int32_t tick_len, uint8_t tpl) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SPEED_CHANGED;
    e.i.val = tick_len;
    e.i.tpl = tpl;
    msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
}

// One cycle is 2^26: the step is 2^26 over the frames of one cycle.
TEST(lfo, phase_step_per_unit) {
    // F is the "Freq" value, unit the "Unit" index, R the sample rate, T the tick length in 1/256
    // frames and P the ticks per line. For the seconds-based units, 1 Hz at 44100 gives 2^26 /
    // 44100 = 1521.7, kept as 1521. Hz/64 with F = 64 gives the same step. In the tempo units
    // 0x400000000 is 2^26 * 256, because T counts 1/256 frames. A line of 6 ticks of 44 frames is
    // 264 frames. Unit 5 halves P and unit 6 divides it by 3, which shortens the cycle. In the 6
    // BPM rows, 256 * 4704000 * 6 is about 7.2e9, which is past 2^32. The step there is 2^34 /
    // 7225344000 = 2.38, kept as 2. A tick length of 0 must give a step of 0, not a division by
    // zero.
    struct row {
        const char* name;
        int32_t     F, unit, R, T, P;
        uint32_t    step;
    } rows[] = {
        {"Hz/64: 1 Hz", 64, 0, 44100, 0, 0, (64u << 20) / 44100},
        {"ms: 1000 ms", 1000, 1, 44100, 0, 0, 1521},
        {"Hz: 1 Hz", 1, 2, 44100, 0, 0, 1521},
        {"Hz: 16384 Hz needs 64 bits", 16384, 2, 44100, 0, 0, (uint32_t)((16384ull << 26) / 44100)},
        {"tick: 4 ticks of 44 frames", 4, 3, 44100, 44 * 256, 6, (uint32_t)(0x400000000ull / (4 * 44 * 256))},
        {"line: 1 line of 6 ticks", 1, 4, 44100, 44 * 256, 6, (uint32_t)(0x400000000ull / (44 * 256 * 6))},
        {"line/2 is twice as fast", 1, 5, 44100, 44 * 256, 6, (uint32_t)(0x400000000ull / (44 * 256 * 3))},
        {"line/3", 1, 6, 44100, 44 * 256, 6, (uint32_t)(0x400000000ull / (44 * 256 * 2))},
        // 6 BPM, 6 ticks per line: 2.5 s lines; F x T x P passes 2^32.
        {"256 lines at 6 BPM", 256, 4, 44100, 4704000, 6, 2},
        {"1 line at 6 BPM", 1, 4, 44100, 4704000, 6, 608},
        {"tick length not known yet", 1, 3, 44100, 0, 6, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lfo_phase_step(r.F, r.unit, r.R, r.T, r.P), r.step);
    }
}

// wave is the "Waveform" index. type 0 is the amplitude mode and type 1 the panning mode. phase is
// the "Set phase" value, and channel picks the output that is read.
struct wave_row {
    const char* name;
    int         wave, type, amp, duty, phase, channel;
    float       want;
};

// The first frame of a generated wave (volume 256) at a set phase; "Set phase" v puts the
// phase at v << 18, so 64 is a quarter cycle.
TEST(lfo, waves_at_known_phases) {
    // The order matches the "Waveform" values 0..6; the tremolo test below uses 6 as the triangle.
    enum { SIN, SQUARE, SIN2, SAW, SAW2, RANDOM, TRIANGLE };
    wave_row rows[] = {
        {"sin starts at its bottom", SIN, 0, 256, 128, 0, 0, 0.0f},
        {"sin quarter", SIN, 0, 256, 128, 64, 0, 0.5f},
        {"sin top", SIN, 0, 256, 128, 128, 0, 1.0f},
        {"sin half depth", SIN, 0, 128, 128, 0, 0, 0.5f},
        {"sin both channels alike in amplitude mode", SIN, 0, 256, 128, 0, 1, 0.0f},
        {"sin panning: second channel a quarter later", SIN, 1, 256, 128, 0, 1, 0.5f},
        {"sin2 panning: second channel half a cycle later", SIN2, 1, 256, 128, 0, 1, 1.0f},
        {"square ramp start", SQUARE, 0, 256, 128, 0, 0, 1.0f},
        {"square low part", SQUARE, 0, 256, 128, 64, 0, 0.0f},
        {"square high part", SQUARE, 0, 256, 128, 192, 0, 1.0f},
        {"square half depth low", SQUARE, 0, 128, 128, 64, 0, 0.5f},
        {"square panning second channel at the falling edge", SQUARE, 1, 256, 128, 0, 1, 0.0f},
        {"saw", SAW, 0, 256, 128, 128, 0, 16385 / 32768.0f},
        {"saw half depth", SAW, 0, 128, 128, 128, 0, (32768 - 8191) / 32768.0f},
        {"saw panning second channel half a cycle on", SAW, 1, 256, 128, 0, 1, 16385 / 32768.0f},
        {"saw2", SAW2, 0, 256, 128, 128, 0, 0.5f},
        {"saw2 start", SAW2, 0, 256, 128, 0, 0, (float)((-128 * 32767 / 128) + 32768) / 32768.0f},
        {"triangle quarter", TRIANGLE, 0, 256, 128, 64, 0, 0.5f},
        {"triangle middle", TRIANGLE, 0, 256, 128, 128, 0, 0.0f},
        {"amplitude 0 holds sin at 1", SIN, 0, 0, 128, 100, 0, 1.0f},
        {"amplitude 0 holds triangle at 1", TRIANGLE, 0, 0, 128, 100, 0, 1.0f},
        {"amplitude 0 holds square at full volume", SQUARE, 0, 0, 128, 64, 0, 1.0f},
    };
    // A fresh module for each row, so no phase carries over from the row before. Generator mode
    // makes it produce output with no input. "Freq" 1 keeps the phase almost still during the
    // single rendered frame.
    for (const wave_row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_lfo);
        kit.set_ctl(LFO_GENERATOR, 1);
        kit.set_ctl(LFO_WAVEFORM, r.wave);
        kit.set_ctl(LFO_TYPE, r.type);
        kit.set_ctl(LFO_AMPLITUDE, r.amp);
        kit.set_ctl(LFO_DUTY_CYCLE, r.duty);
        kit.set_ctl(LFO_FREQ, 1);
        kit.set_ctl(LFO_PHASE, r.phase);
        kit.render(1, 1);
        EXPECT_NEAR(kit.out[r.channel][0], r.want, 2e-6);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
    }
}

// The square wave's levels carry the volume; the others are multiplied by it.
TEST(lfo, duty_cycle_limits_and_volume) {
    // A duty cycle at either limit must give output identical to same_as. 0 acts as 1, and 255 and
    // 256 act as 254.
    struct row {
        int duty, same_as;
    } rows[] = {{0, 1}, {256, 254}, {255, 254}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.duty);
        std::vector<float> got[2];
        int duties[2] = {r.duty, r.same_as};
        // Two kits render the limit value and its equal with the same settings, and then the whole
        // buffers are compared.
        for (int k = 0; k < 2; k++) {
            module_kit kit(msynth_lfo);
            kit.set_ctl(LFO_GENERATOR, 1);
            kit.set_ctl(LFO_WAVEFORM, 1);
            kit.set_ctl(LFO_VOLUME, 384);
            kit.set_ctl(LFO_AMPLITUDE, 192);
            kit.set_ctl(LFO_UNIT, 2);
            kit.set_ctl(LFO_FREQ, 10);
            kit.set_ctl(LFO_DUTY_CYCLE, duties[k]);
            // 8820 frames hold two 10 Hz cycles of 4410 frames at 44100 frames per second.
            kit.render(8820);  // two cycles
            got[k] = kit.out[0];
        }
        EXPECT_EQ(got[0], got[1]);
        // Levels: volume 384/256 high, (256 - 192)/256 of it low.
        EXPECT_NEAR(kit_peak(got[0]), 384 / 256.0, 1e-6);
        // With amplitude 192 the low level is (256 - 192) / 256 of the volume: 1.5 x 0.25 = 0.375.
        EXPECT_GE(*std::min_element(got[0].begin(), got[0].end()), 384 / 256.0 * (64 / 256.0) - 1e-6);
    }
}

// Without the generator the input is multiplied by the wave. At volume 128, a constant 0.8 gives
// 0.4 at the cycle's start. At the quarter, frame 1102, the triangle is at 0.5, giving 0.2. At the
// middle, frame 2205, it gives 0 on the second channel as well.
TEST(lfo, tremolo_on_the_input) {
    module_kit kit(msynth_lfo);
    kit.set_ctl(LFO_WAVEFORM, 6);  // triangle
    kit.set_ctl(LFO_UNIT, 2);
    kit.set_ctl(LFO_FREQ, 10);
    kit.set_ctl(LFO_VOLUME, 128);
    std::vector<float> in = kit_constant(0.8f, 4410);
    kit.play(in);
    kit.render(4410);  // one cycle
    // Triangle: 1 at the cycle's ends, 0 in its middle, times 0.8 x 0.5.
    EXPECT_NEAR(kit.out[0][0], 0.4f, 1e-3);
    EXPECT_NEAR(kit.out[1][2205], 0.0f, 1e-3);
    EXPECT_NEAR(kit.out[0][1102], 0.2f, 1e-3);
    kit.clear_output();
    // The input ran out after 4410 frames and the generator is off, so the module reports nothing.
    kit.render(512);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "no input, no generator";
}

// Wave 7 is the interpolated random wave and wave 5 the stepped one. Writing the seed after
// construction makes the sequence the same on every run. Both waves run in panning mode.
TEST(lfo, random_waves_renew_once_per_cycle) {
    for (int wave : {5, 7}) {
        SCOPED_TRACE(wave);
        module_kit kit(msynth_lfo);
        kit.set_ctl(LFO_GENERATOR, 1);
        kit.set_ctl(LFO_WAVEFORM, wave);
        kit.set_ctl(LFO_TYPE, 1);
        kit.set_ctl(LFO_UNIT, 2);
        kit.set_ctl(LFO_FREQ, 10);
        kit.data<lfo_data>()->seed = 12345;
        kit.render(4410 * 3);
        std::vector<float>& l = kit.out[0];
        std::vector<float>& r = kit.out[1];
        // In panning mode the two channels are complementary, so at every frame they add up to
        // 32767/32768.
        for (size_t i = 0; i < l.size(); i++) ASSERT_NEAR(l[i] + r[i], 32767 / 32768.0, 1e-6) << i;
        // Cycles of 4410.2 frames: the second runs from frame 4411 to 8820.
        if (wave == 5) {
            // Flat after the first 1/256 of each cycle; a new value in the next.
            EXPECT_EQ(l[4410 + 100], l[4410 + 4000]);
            // With the seed fixed, the value drawn for the third cycle is known to differ from the
            // second's.
            EXPECT_NE(l[4410 + 100], l[2 * 4410 + 100]);
        } else {
            EXPECT_NE(l[4410 + 100], l[4410 + 4000]) << "interpolated over the whole cycle";
            EXPECT_NEAR(l[8820], l[8821], 2e-3) << "the next cycle starts where this one ends";
        }
    }
}

// Each new module gets its own seed. The second module's data is reached through its slot in
// net->mods.
TEST(lfo, two_lfos_draw_different_random_sequences) {
    module_kit kit(msynth_lfo);
    int second = kit.add(msynth_lfo);
    EXPECT_NE(kit.data<lfo_data>()->seed, ((lfo_data*)kit.net->mods[second].data)->seed);
}

// The "Freq" maximum follows the unit: 256 for Hz/64, 4000 for ms, 16384 for Hz and 256 for lines.
// Projects of version 0x01090201 keep 2048 for every unit. ctls_set_counter must advance only when
// the new maximum differs from the default of that version: 256 after it, 2048 up to it.
TEST(lfo, freq_range_follows_the_unit) {
    struct row {
        uint32_t version;
        int      unit, max;
    } rows[] = {
        {KIT_VERSION, 0, 256}, {KIT_VERSION, 1, 4000}, {KIT_VERSION, 2, 16384},
        {KIT_VERSION, 4, 256}, {0x01090201, 1, 2048}, {0x01090201, 2, 2048},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + " unit " + std::to_string(r.unit));
        module_kit kit(msynth_lfo, 44100, r.version);
        uint16_t seen = kit.module()->ctls_set_counter;
        kit.set_ctl(LFO_UNIT, r.unit);
        EXPECT_EQ(kit.ctl(LFO_UNIT), r.unit) << "stored by the handler itself";
        EXPECT_EQ(kit.module()->ctls[LFO_FREQ].max, r.max);
        bool changes = r.max != (r.version > 0x01090201 ? 256 : 2048);
        EXPECT_EQ(kit.module()->ctls_set_counter != seen, changes);
    }
}

// A project saved with "Freq" 2048 in unit Hz/64 comes back with the range of today.
TEST(lfo, loaded_freq_above_the_new_maximum_is_clamped) {
    // The module is given the old range, and the raw "Freq" 2048 is written into its data without
    // going through the handler. MSYNTH_CMD_SETUP_FINISHED must then clamp the value to 256 and
    // restore the maximum of 256.
    module_kit kit(msynth_lfo);
    msynth_change_ctl_limits((uint32_t)kit.mod, LFO_FREQ, -1, 2048, 2048, kit.net);
    kit.data<lfo_data>()->ctl[LFO_FREQ] = 2048;
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    EXPECT_EQ(kit.ctl(LFO_FREQ), 256);
    EXPECT_EQ(kit.module()->ctls[LFO_FREQ].max, 256);
}

// One line is 6 ticks of 44 frames, or 264 frames, so "Freq" 2 in lines is a 528-frame cycle. The
// step is 2^26 / 528 = 127100. After 132 frames the phase is 16777200, just under 2^24. Shifting
// it right by 18 gives 63, not 64. Setting "Set phase" to 200 then puts the phase exactly at 200
// << 18.
TEST(lfo, phase_in_tick_and_line_units) {
    module_kit kit(msynth_lfo);
    send_speed(kit, 44 * 256, 6);
    kit.set_ctl(LFO_GENERATOR, 1);
    kit.set_ctl(LFO_UNIT, 4);
    kit.set_ctl(LFO_FREQ, 2);  // a cycle of 2 lines = 528 frames
    kit.render(132);
    EXPECT_EQ(kit.module()->ctls[LFO_PHASE].normal, 63) << "just short of a quarter of the cycle";
    kit.set_ctl(LFO_PHASE, 200);
    EXPECT_EQ(kit.data<lfo_data>()->phase, 200u << 18);
}

// With one channel, output_num drops to 1 and the second buffer stays at zero. A note-on restarts
// the phase at the "Set phase" value 32 << 18, and so does a clean. At volume 0 the module reports
// nothing, but the phase still moves on by 1000 steps. Each step is the one for "Freq" 256 in unit
// Hz/64, which the test takes as the running setting.
TEST(lfo, mono_notes_clean_and_silence) {
    module_kit kit(msynth_lfo);
    kit.set_ctl(LFO_CHANNELS, 1);
    kit.set_ctl(LFO_TYPE, 1);
    kit.set_ctl(LFO_PHASE, 32);
    kit.play(kit_noise(1024));
    kit.render(1024);
    EXPECT_EQ(kit.module()->output_num, 1);
    EXPECT_EQ(kit.out[1], std::vector<float>(1024, 0.0f));
    msynth_event note;
    memset(&note, 0, sizeof(note));
    note.command = MSYNTH_CMD_NOTE_ON;
    msynth_handle_event((uint32_t)kit.mod, &note, kit.net);
    EXPECT_EQ(kit.data<lfo_data>()->phase, 32u << 18);
    kit.render(4096);
    kit.command(MSYNTH_CMD_CLEAN);
    EXPECT_EQ(kit.data<lfo_data>()->phase, 32u << 18) << "restarted at clean in projects of today";
    uint32_t before = kit.data<lfo_data>()->phase;
    kit.set_ctl(LFO_VOLUME, 0);
    kit.play(kit_noise(1024));
    kit.render(1000);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "volume 0";
    EXPECT_EQ(kit.data<lfo_data>()->phase, before + 1000 * lfo_phase_step(256, 0, 44100, 0, 0));
}

// Each rate runs the shared extreme-value checks on the module.
TEST(lfo, extreme_controller_values) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_lfo, rate);
}
