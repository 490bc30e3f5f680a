// tests/modules/synths/fm_test.cpp: FM through a real net, checked by the properties of its sound:
// the operators' frequency ratios as spectral peaks, pitch by zero crossings at three rates,
// the envelopes' attack, decay and release in frames, polyphony and voice stealing, the
// scaling per key (also with the wide note numbers of old projects), the modulator's
// release by project version, panning and mode, extreme settings, and notes played from a
// pattern by the song engine.
#include <cmath>
#include <string>
#include <vector>

#include "modules/synths/fm.h"
#include "modules/synth_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

constexpr int RATE = 44100;

// The tone of a note: the frequency table's value / 64 Hz, 8363 Hz at note 120.
double note_hz(int note) { return 8363.0 * std::pow(2.0, (note - 120) / 12.0); }

// Both envelopes at their sustain level from the first frame.
void flat_envelopes(module_kit& kit) {
    for (uint32_t c : {FM_C_ATTACK, FM_C_DECAY, FM_M_ATTACK, FM_M_DECAY}) kit.set_ctl((int)c, 0);
    kit.set_ctl(FM_C_SUSTAIN, 256);
    kit.set_ctl(FM_M_SUSTAIN, 256);
}

TEST(fm, type_answers_and_controllers) {
    module_kit kit(msynth_fm);
    msynth_event e;
    memset(&e, 0, sizeof(e));
    synth_expect_type(msynth_fm, "FM", "#00E3FF", MSYNTH_FLAG_GENERATOR,
                      "FM Synthesizer (Frequency Modulation) with ADSR envelope.\n\"C\" - carrier\n"
                      "\"M\" - modulator\nSounds better at a sample rate of 44100Hz");
    e.command = MSYNTH_CMD_GET_INPUTS_NUM;
    EXPECT_EQ(msynth_fm(-1, &e, nullptr), 0);

    // The saved state is these values by number: the order is part of the file format.
    const synth_ctl_row rows[FM_CTLS] = {
        {"C.Volume", 0, 256, 128, 256, 0, 0, ""},      {"M.Volume", 0, 256, 48, 256, 0, 0, ""},
        {"Panning", 0, 256, 128, 128, 0, 0, ""},       {"C.Freq ratio", 0, 16, 1, 16, 0, 0, ""},
        {"M.Freq ratio", 0, 16, 1, 16, 0, 0, ""},      {"M.Feedback", 0, 256, 0, 256, 0, 0, ""},
        {"C.Attack", 0, 512, 32, 512, 0, 1, ""},       {"C.Decay", 0, 512, 32, 512, 0, 1, ""},
        {"C.Sustain", 0, 256, 128, 256, 0, 1, ""},     {"C.Release", 0, 512, 64, 512, 0, 1, ""},
        {"M.Attack", 0, 512, 32, 512, 0, 2, ""},       {"M.Decay", 0, 512, 32, 512, 0, 2, ""},
        {"M.Sustain", 0, 256, 128, 256, 0, 2, ""},     {"M.Release", 0, 512, 64, 512, 0, 2, ""},
        {"M.Scaling per key", 0, 4, 0, 4, 0, 2, ""},   {"Polyphony", 1, 16, 4, 16, 1, 3, "ch."},
        {"Mode", 0, 3, 1, 3, 1, 3, "HQ;HQmono;LQ;LQmono"},
    };
    msynth_module* m = kit.module();
    ASSERT_NO_FATAL_FAILURE(synth_expect_ctls(m, rows, FM_CTLS, [&](uint32_t i, const msynth_ctl& c) {
        EXPECT_EQ(c.val, &kit.data<fm_data>()->ctl[i]);
        EXPECT_EQ(c.show_offset, i == FM_PANNING ? -128 : 0);
    }));
}

// Carrier at ratio C, modulator at ratio M with index beta = 16 pi x M.Volume / 256: the
// spectrum holds C f0 + k M f0 with the Bessel amplitudes J_k(beta) (negative frequencies
// fold back), measured by correlation over one second of the sustained tone.
TEST(fm, operator_ratios_place_the_spectral_peaks) {
    struct peak {
        double ratio;  // of f0
        int    order;  // the Bessel order k of the component there, -1: nothing may sound
    };
    struct row {
        int               c_ratio, m_ratio, m_volume;
        std::vector<peak> peaks;
    } rows[] = {
        {1, 1, 0, {{1, 0}, {2, -1}, {0.5, -1}}},
        {2, 1, 0, {{2, 0}, {1, -1}}},
        {0, 1, 0, {{0.5, 0}, {1, -1}}},  // ratio 0: an octave below ratio 1
        {1, 3, 8, {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {7, 2}, {3, -1}, {6, -1}}},
        {3, 1, 8, {{3, 0}, {2, 1}, {4, 1}, {1, 2}, {5, 2}}},
        {2, 0, 8, {{2, 0}, {1.5, 1}, {2.5, 1}, {1, 2}, {3, 2}, {1.75, -1}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("C " + std::to_string(r.c_ratio) + " M " + std::to_string(r.m_ratio) + " vol " +
                     std::to_string(r.m_volume));
        module_kit kit(msynth_fm);
        flat_envelopes(kit);
        kit.set_ctl(FM_C_RATIO, r.c_ratio);
        kit.set_ctl(FM_M_RATIO, r.m_ratio);
        kit.set_ctl(FM_M_VOLUME, r.m_volume);
        kit.queue(synth_note_on(69, 1));
        kit.render(RATE + 4410);
        double f0 = kit.data<fm_data>()->voices[0].base_step * (double)RATE / (1 << 22);
        double beta = 16 * M_PI * r.m_volume / 256;
        for (const peak& p : r.peaks) {
            SCOPED_TRACE(p.ratio);
            double want = p.order < 0 ? 0.0 : 0.5 * std::fabs(std::cyl_bessel_j(p.order, beta));
            EXPECT_NEAR(kit_tone(kit.out[0], p.ratio * f0, RATE, 4410, RATE + 4410), want, 0.01);
        }
    }
}

// A pure carrier's zero crossings give the note's frequency within 0.1 %, also through
// the resampler at 48000 Hz and 22050 Hz.
TEST(fm, pitch_follows_the_note) {
    struct row {
        int rate, note;
    } rows[] = {{44100, 36}, {44100, 60}, {44100, 69}, {44100, 84}, {44100, 100},
                {48000, 60}, {48000, 93}, {22050, 48}, {22050, 72}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, note " + std::to_string(r.note));
        module_kit kit(msynth_fm, r.rate);
        flat_envelopes(kit);
        kit.set_ctl(FM_M_VOLUME, 0);
        kit.queue(synth_note_on(r.note, 1));
        kit.render(r.rate);
        double hz = synth_crossing_hz(kit.out[0], r.rate / 10, r.rate, r.rate);
        EXPECT_NEAR(hz / note_hz(r.note), 1.0, 0.001);
    }
}

// The carrier envelope (a pure sine at full gain): linear attack to 1 over A x 256 frames,
// decay to the sustain level over D x 256, hold, and after the note-off a release over
// R x 256 frames; the voice ends with the last frame of the release.
TEST(fm, envelope_segments_last_their_frames) {
    struct row {
        int A, D, S, R;
    } rows[] = {{4, 4, 64, 2}, {1, 0, 256, 1}, {0, 8, 128, 4}, {16, 2, 0, 3}, {0, 0, 192, 8}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.A) + "/" + std::to_string(r.D) + "/" + std::to_string(r.S) +
                     "/" + std::to_string(r.R));
        module_kit kit(msynth_fm);
        kit.set_ctl(FM_M_VOLUME, 0);
        kit.set_ctl(FM_C_VOLUME, 256);
        kit.set_ctl(FM_C_ATTACK, r.A);
        kit.set_ctl(FM_C_DECAY, r.D);
        kit.set_ctl(FM_C_SUSTAIN, r.S);
        kit.set_ctl(FM_C_RELEASE, r.R);
        const int64_t off = 12000;
        kit.queue(synth_note_on(96, 1));  // about 2090 Hz: a peak every 21 frames
        kit.render(off);
        kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 1));
        kit.render(r.R * 256 - 1);
        EXPECT_EQ(kit.data<fm_data>()->voices[0].playing, 1) << "one frame of release left";
        kit.render(1);
        EXPECT_EQ(kit.data<fm_data>()->voices[0].playing, 0);
        EXPECT_EQ(kit.data<fm_data>()->voices[0].id, -1);
        kit.render(1000);
        const std::vector<float>& o = kit.out[0];
        EXPECT_LT(synth_last_sound(o), off + r.R * 256);
        if (r.S > 0) {
            EXPECT_GT(synth_last_sound(o), off + r.R * 256 - 40);
        }
        // The envelope as drawn: a sine's peaks within 16 frames of t lie between its values at
        // t - 16 and t + 16 (less a little: the samples miss the crest by up to half a frame).
        const double s = r.S / 256.0, a = r.A * 256.0, dc = r.D * 256.0, rel = r.R * 256.0;
        auto level = [&](double t) {
            if (t < a) return t / a;
            if (t < a + dc) return 1.0 + (t - a) / dc * (s - 1.0);
            if (t < off) return s;
            return s * std::max(1.0 - (t - off) / rel, 0.0);
        };
        for (double t : {a / 2, a, a + dc / 2, a + dc + 2000, off + rel / 2}) {
            if (t < 16) continue;
            SCOPED_TRACE(t);
            double lo = std::min(level(t - 16), level(t + 16)), hi = std::max(level(t - 16), level(t + 16));
            double got = kit_peak(o, (int64_t)t - 16, (int64_t)t + 16);
            EXPECT_GE(got, lo * 0.98 - 0.01);
            EXPECT_LE(got, hi + 0.01);
        }
    }
}

// With no attack, decay or release the envelope is one entry at the sustain level, and
// the voice ends with the first frame after its note-off.
TEST(fm, zero_length_envelope_ends_at_the_note_off) {
    module_kit kit(msynth_fm);
    for (uint32_t c : {FM_C_ATTACK, FM_C_DECAY, FM_C_RELEASE}) kit.set_ctl((int)c, 0);
    kit.set_ctl(FM_C_SUSTAIN, 256);
    kit.queue(synth_note_on(60, 1));
    kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 1, 300));
    kit.render(600);
    EXPECT_GT(kit_peak(kit.out[0], 0, 300), 0.4);
    EXPECT_LE(synth_last_sound(kit.out[0]), 300);
    EXPECT_EQ(kit.data<fm_data>()->voices[0].playing, 0);
}

TEST(fm, polyphony_and_voice_stealing) {
    module_kit kit(msynth_fm);
    kit.set_ctl(FM_POLYPHONY, 2);
    fm_data* d = kit.data<fm_data>();
    kit.queue(synth_note_on(60, 1));
    kit.queue(synth_note_on(64, 2, 10));
    kit.render(64);
    EXPECT_EQ(d->voices[0].id, 1);
    EXPECT_EQ(d->voices[1].id, 2);
    EXPECT_EQ(d->next_voice, 1);
    // Both busy: the third note takes the one after the last started, wrapping to voice 0.
    kit.queue(synth_note_on(67, 3));
    kit.render(64);
    EXPECT_EQ(d->voices[0].id, 3);
    EXPECT_EQ(d->next_voice, 0);
    EXPECT_EQ(d->voices[2].playing, 0) << "polyphony 2 leaves voice 2 alone";
    // A retriggered id releases its voice (it plays out its release) and takes another.
    kit.queue(synth_note_on(72, 3));
    kit.render(64);
    EXPECT_EQ(d->voices[0].id, -1);
    EXPECT_EQ(d->voices[0].gate, 0);
    EXPECT_EQ(d->voices[0].playing, 1);
    EXPECT_EQ(d->voices[1].id, 3) << "stolen from note 2";
    EXPECT_EQ(d->voices[1].gate, 1);
    // A note-off keeps the id; ALL_NOTES_OFF drops every id; CLEAN silences at once.
    kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 3));
    kit.render(64);
    EXPECT_EQ(d->voices[1].gate, 0);
    EXPECT_EQ(d->voices[1].id, 3);
    kit.queue(synth_note_on(48, 9));
    kit.render(64);
    kit.queue(synth_voice_event(MSYNTH_CMD_ALL_NOTES_OFF, 0));
    kit.render(64);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(d->voices[i].id, -1);
        EXPECT_EQ(d->voices[i].gate, 0);
    }
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL) << "releasing";
    kit.command(MSYNTH_CMD_CLEAN);
    kit.render(64);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(d->no_voice_sounding, 1);
    // With nothing sounding the next note starts on voice 0 again.
    d->next_voice = 1;
    kit.queue(synth_note_on(60, 4));
    kit.render(64);
    EXPECT_EQ(d->voices[0].id, 4);
    EXPECT_EQ(d->next_voice, 0);
}

// SET_PITCH and SET_VELOCITY move only their voice; the key scaling keeps its note.
TEST(fm, pitch_and_velocity_changes_reach_their_voice) {
    module_kit kit(msynth_fm);
    flat_envelopes(kit);
    kit.set_ctl(FM_M_VOLUME, 0);
    kit.set_ctl(FM_POLYPHONY, 1);
    kit.queue(synth_note_on(60, 5));
    kit.render(256);
    kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, 5, 30720 - 72 * 256, 128));
    kit.queue(kit_note(MSYNTH_CMD_SET_VELOCITY, 6, 0, 16));  // no such voice
    kit.render(RATE / 2);
    fm_data* d = kit.data<fm_data>();
    EXPECT_EQ(d->voices[0].note, 60);
    EXPECT_EQ(d->voices[0].velocity, 128);
    EXPECT_NEAR(synth_crossing_hz(kit.out[0], 1000, RATE / 2, RATE) / note_hz(72), 1.0, 0.001);
    EXPECT_NEAR(kit_peak(kit.out[0], 1000), 0.25, 0.01);
}

// Scaling per key K leaves ((128 - note) / 128)^K of the depth (integer steps): note 119
// keeps 9/128 at K = 1 and nothing from K = 2 on, so it sounds as a pure carrier there.
TEST(fm, scaling_per_key_thins_the_high_notes) {
    auto play = [](int scaling, int m_volume) {
        module_kit kit(msynth_fm);
        flat_envelopes(kit);
        kit.set_ctl(FM_M_VOLUME, m_volume);
        kit.set_ctl(FM_M_SCALING, scaling);
        kit.queue(synth_note_on(119, 1));
        kit.render(4096);
        return kit.out[0];
    };
    std::vector<float> pure = play(0, 0);
    EXPECT_NE(play(0, 256), pure);
    EXPECT_NE(play(1, 256), pure);
    for (int k : {2, 3, 4}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(play(k, 256), pure);
    }
    // K = 1 at note 60: depth 68/128 of M.Volume 16 equals K = 0 at M.Volume 8.5; compare the
    // first sideband with the unscaled depth.
    auto sideband = [](int scaling, int m_volume) {
        module_kit kit(msynth_fm);
        flat_envelopes(kit);
        kit.set_ctl(FM_M_VOLUME, m_volume);
        kit.set_ctl(FM_M_RATIO, 3);
        kit.set_ctl(FM_M_SCALING, scaling);
        kit.queue(synth_note_on(60, 1));
        kit.render(RATE);
        double f0 = kit.data<fm_data>()->voices[0].base_step * (double)RATE / (1 << 22);
        return kit_tone(kit.out[0], 4 * f0, RATE, 0, RATE);
    };
    EXPECT_NEAR(sideband(1, 16), 0.5 * std::cyl_bessel_j(1, 16 * M_PI * 16 / 256 * 68 / 128), 0.01);
}

// Projects of base version 0x01070000 send the note number in the controller field, up to
// 65535: the scaling's products pass 32 bits there (the fault was a signed overflow) and
// must still give finite samples. DrumSynth ignores such notes; FM plays them.
TEST(fm, wide_note_numbers_of_old_projects_stay_finite) {
    for (int scaling = 0; scaling <= 4; scaling++)
        for (int note : {0, 119, 128, 129, 255, 1000, 32767, 32768, 65535}) {
            SCOPED_TRACE(std::to_string(scaling) + " note " + std::to_string(note));
            module_kit kit(msynth_fm, RATE, 0x01070000);
            kit.set_ctl(FM_M_SCALING, scaling);
            kit.set_ctl(FM_M_VOLUME, 256);
            msynth_event e = synth_note_on(60, 1);
            e.ctl.num = (uint16_t)note;
            kit.queue(e);
            kit.render(1024);
            EXPECT_EQ(kit.data<fm_data>()->voices[0].note, note);
            EXPECT_TRUE(kit_all_finite(kit.out[0]));
            EXPECT_LE(kit_peak(kit.out[0]), 0.5001);
            // Deeper than 2^22 turns the phase keeps no fraction: such notes fall silent.
            if (note <= 1000) {
                EXPECT_GT(kit_peak(kit.out[0]), 0.0);
            }
        }
}

// M.Release 0: since 0x01070401 the modulation stops with the note-off; in older projects
// it stays at the modulator's sustain level while the carrier releases.
TEST(fm, modulator_release_zero_follows_the_project_version) {
    struct row {
        uint32_t version;
        bool     modulated;
    } rows[] = {{0x01070401, false}, {0x01090502, false}, {0x01070400, true}, {0x01060000, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.version);
        module_kit kit(msynth_fm, RATE, r.version);
        flat_envelopes(kit);
        kit.set_ctl(FM_M_VOLUME, 8);
        kit.set_ctl(FM_M_RATIO, 3);
        kit.set_ctl(FM_M_RELEASE, 0);
        kit.set_ctl(FM_C_RELEASE, 32);
        kit.queue(synth_note_on(69, 1));
        kit.render(4410);
        kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 1));
        kit.render(4410);
        double f0 = kit.data<fm_data>()->voices[0].base_step * (double)RATE / (1 << 22);
        double carrier = kit_tone(kit.out[0], f0, RATE, 4410 + 100, 8820);
        double side = kit_tone(kit.out[0], 2 * f0, RATE, 4410 + 100, 8820);
        ASSERT_GT(carrier, 0.05);
        if (r.modulated) {
            EXPECT_GT(side / carrier, 0.8);  // J1 / J0 of pi/2 is 1.2
        } else {
            EXPECT_LT(side / carrier, 0.05);
        }
    }
}

// Mono modes have one output, stereo modes two; the panning takes gain from one side only.
TEST(fm, mode_and_panning_shape_the_outputs) {
    struct row {
        int    mode, pan;
        int    outputs;
        double left, right;
    } rows[] = {
        {1, 128, 1, 0.5, 0}, {3, 0, 1, 0.5, 0},    {0, 128, 2, 0.5, 0.5}, {2, 128, 2, 0.5, 0.5},
        {0, 0, 2, 0.5, 0},   {0, 256, 2, 0, 0.5},  {0, 64, 2, 0.5, 0.25}, {2, 192, 2, 0.25, 0.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " pan " + std::to_string(r.pan));
        module_kit kit(msynth_fm);
        flat_envelopes(kit);
        kit.set_ctl(FM_M_VOLUME, 0);
        kit.set_ctl(FM_MODE, r.mode);
        kit.set_ctl(FM_PANNING, r.pan);
        kit.queue(synth_note_on(72, 1));
        kit.render(2048);
        EXPECT_EQ(kit.module()->output_num, r.outputs);
        EXPECT_NEAR(kit_peak(kit.out[0], 100), r.left, 0.005);
        EXPECT_NEAR(kit_peak(kit.out[1], 100), r.right, 0.005);
    }
    // Switching between mono and stereo changes the outputs at the next render.
    module_kit kit(msynth_fm);
    kit.queue(synth_note_on(60, 1));
    kit.render(256);
    EXPECT_EQ(kit.module()->output_num, 1);
    kit.set_ctl(FM_MODE, 2);
    kit.render(256);
    EXPECT_EQ(kit.module()->output_num, 2);
    EXPECT_GT(kit_peak(kit.out[1], 256), 0.0);
}

// The LQ modes read the envelope without interpolation: a slow attack climbs in steps of
// 256 frames rather than a ramp; HQ and LQ agree on the held level.
TEST(fm, low_quality_steps_the_envelope) {
    auto play = [](int mode) {
        module_kit kit(msynth_fm);
        kit.set_ctl(FM_M_VOLUME, 0);
        kit.set_ctl(FM_C_VOLUME, 256);
        kit.set_ctl(FM_C_ATTACK, 2);
        kit.set_ctl(FM_C_DECAY, 0);
        kit.set_ctl(FM_C_SUSTAIN, 256);
        kit.set_ctl(FM_MODE, mode);
        kit.queue(synth_note_on(96, 1));
        kit.render(2048);
        return kit.out[0];
    };
    std::vector<float> hq = play(1), lq = play(3);
    EXPECT_EQ(kit_peak(lq, 0, 256), 0.0) << "entry 0 of the attack is 0";
    EXPECT_NEAR(kit_peak(lq, 256, 512), 0.5, 0.01);
    EXPECT_GT(kit_peak(hq, 200, 240), 0.38) << "a ramp: 200 to 240 frames of 512";
    EXPECT_LT(kit_peak(hq, 200, 240), 0.47);
    EXPECT_NEAR(kit_peak(hq, 1024), kit_peak(lq, 1024), 1e-4);
}

// The memory limit walked up through the creation of a second FM: every step either fails
// cleanly, its envelope tables freed with the rest, or makes a module that plays (and one
// left without its tables would play nothing).
TEST(fm, creation_under_a_memory_limit_fails_cleanly) {
    module_kit kit(msynth_fm);
    int failures = 0;
    for (uint64_t extra = 0;; extra += 64) {
        SCOPED_TRACE(extra);
        ASSERT_LT(extra, 1u << 20) << "the module was never made";
        uint64_t before = kmem_get_usage();
        kmem_set_test_limit(before + extra);
        int m = msynth_add_module(-1, msynth_fm, nullptr, 0, 0, 0, 0, 125, 6, kit.net);
        kmem_set_test_limit(0);
        if (m < 0) {
            failures++;
            ASSERT_EQ(kmem_get_usage(), before) << "a failed creation kept memory";
            continue;
        }
        fm_data* d = (fm_data*)kit.net->mods[m].data;
        bool complete = d->c_env_table && d->m_env_table;
        std::vector<int64_t> answers;
        kit.watch(m, &answers);
        kit.link(m, 0);
        msynth_event e = synth_note_on(60, 1);
        ASSERT_NE(msynth_add_event((uint32_t)m, &e, kit.net), nullptr);
        kit.render(512);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), complete ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING);
        kit_answers[m] = nullptr;
        msynth_remove_module((uint32_t)m, kit.net);
        if (complete) break;
    }
    EXPECT_GT(failures, 3);
}

TEST(fm, extreme_settings_stay_finite) {
    kit_extremes(msynth_fm, RATE, [](module_kit& kit) {
        for (int i = 0; i < 6; i++) kit.queue(synth_note_on(i * 24, i, i * 40, i * 51));
        kit.queue(synth_note_on(-200, 20, 10));
        kit.queue(synth_note_on(400, 21, 20));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 22, INT32_MIN, 65535, 30));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 23, INT32_MAX, 65535, 40));
        kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 1, 200));
    });
}

// [SECTION] Played by the song engine

// A pattern of four notes with note-offs between them, played by the song engine into a
// float stream: each note starts on its line and sounds at its pitch.
TEST(fm, pattern_notes_sound_on_their_lines_at_their_pitches) {
    test_song s;
    s.init(0);
    int fm = synth_song_add(s, msynth_fm);
    ASSERT_GT(fm, 0);
    fm_data* d = (fm_data*)s.e.net->mods[fm].data;
    d->ctl[FM_M_VOLUME] = 0;
    d->ctl[FM_C_ATTACK] = d->ctl[FM_C_DECAY] = 0;
    d->ctl[FM_C_RELEASE] = 1;
    d->ctl[FM_C_SUSTAIN] = 256;
    d->env_changed = 1;

    const int line = 6 * TICK_FRAMES;
    const int notes[] = {60, 67, 72, 48};
    int p = s.pattern(16, 1, 0);
    for (int k = 0; k < 4; k++) {
        s.set(p, 0, 4 * k, cell_of(notes[k] + 1, 0, fm + 1));
        s.set(p, 0, 4 * k + 2, cell_of(BRENIX_CMD_NOTE_OFF, 0, fm + 1));
    }
    s.queue_play(0);
    std::vector<float> out = synth_song_left(s, 16 * line, 1024);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(notes[k]);
        int64_t start = 4 * k * line;
        int64_t onset = -1;
        for (int64_t i = start - line; i < start + line && onset < 0; i++)
            if (i >= 0 && std::fabs(out[(size_t)i]) > 1e-3f) onset = i;
        EXPECT_NEAR((double)onset, (double)start, 3.0);
        EXPECT_NEAR(synth_crossing_hz(out, start + 100, start + 2 * line, RATE) / note_hz(notes[k]), 1.0, 0.001);
        int64_t quiet = start + 2 * line + 256 + 8;
        EXPECT_EQ(kit_peak(out, quiet, start + 4 * line), 0.0) << "released by its note-off";
    }
    s.stop();
    s.deinit();
}

}  // namespace
