// tests/modules/synths/generator_test.cpp: the Generator through a real net (probe -> Generator ->
// Output): type answers, pitch against the frequency table, each waveform over its period,
// envelope lengths, voice choice and stealing, panning and mono mode, the drawn waveform of
// chunk 0 and its curve commands, extreme values, and a pattern played by the song engine.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "modules/synths/generator.h"
#include "msynth/msynth_dsp.h"
#include "modules/synth_kit.h"

// Registers synth_env with gtest, which runs its SetUp before any test in this binary and owns the
// object from then on.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new synth_env);

namespace {

// The default rate for gen_kit and for the phase model in the waveform and drawn-wave tests. Tests
// that vary the rate pass their own to gen_kit.
constexpr int RATE = 44100;

// A Generator at full volume with no envelope: each frame is the waveform's value.
struct gen_kit : module_kit {
    explicit gen_kit(int rate = RATE) : module_kit(msynth_generator, rate) {
        // 256 is the Volume maximum in the controller table below, so output values compare
        // directly with the waveform formulas.
        set_ctl(GENERATOR_VOLUME, 256);
        // Mode 0 gives two outputs and mode 1 gives one, as the panning test checks. Most tests
        // read channel 0 only.
        set_ctl(GENERATOR_MODE, 0);
    }
    // Reads the module's data block as generator_data, giving access to the voices and the drawn
    // wave.
    generator_data* d() { return data<generator_data>(); }
};

// The Part's waveform formulas in double precision, from phase P.p.
double expected_wave(int w, uint32_t P, uint32_t p, int duty, bool alt_saw, const int8_t* drawn, int channel) {
    // P is the integer phase and p its 16-bit fraction. The sine family spans 32 units of P per
    // period, and (P - 4) makes P = 4, p = 0 land on sin(0) = 0, where the tests start their
    // model.
    const double pi16 = M_PI / 16.0;
    switch (w) {
    // A period of 16 units: u climbs from 0 to 65535 over eight units, and bit 8 of P picks the
    // falling half. For example, P = 12, p = 0 gives u = 32768 on the falling side, so the result
    // is about 0.
    case GENERATOR_WAVE_TRIANGLE: {
        double u = (P & 7) * 8192.0 + (p >> 3);
        return (P & 8) ? (32767 - u) / 32768 : (u - 32767) / 32768;
    }
    case GENERATOR_WAVE_SAW:
        // The alternative saw spreads the same ramp over 32 units instead of 16, one octave lower.
        if (alt_saw) return (32767 - ((P & 31) * 4096.0 + (p >> 5))) / 32768;
        return (32767 - ((P & 15) * 4096.0 + (p >> 4))) / 32768;
    // (P & 31) * 32 + (p >> 11) is a position from 0 to 1023 in a 32-unit period. The value is
    // high while that position is past duty, so duty 300 keeps it low for about 30 percent of the
    // period.
    case GENERATOR_WAVE_SQUARE:   return ((P & 31) * 32 + (p >> 11)) > (uint32_t)duty ? 32767 / 32768.0 : -32767 / 32768.0;
    // Each channel reads the noise table 16384 entries apart, which is why the two outputs differ.
    case GENERATOR_WAVE_NOISE:    return msynth_get_noise_table()[(P + 16384u * channel) & 32767] * 256 / 32768.0;
    // Each of the 32 drawn entries holds for four units, so one cycle is 128 units, two octaves
    // below the sine. value * 256 / 32768 equals value / 128.
    case GENERATOR_WAVE_DRAWN:    return drawn[(P >> 2) & 31] * 256 / 32768.0;
    case GENERATOR_WAVE_SIN:      return std::sin(pi16 * (((P - 4) & 31) + p / 65536.0));
    case GENERATOR_WAVE_HSIN:     return ((P - 4) & 31) < 16 ? std::sin(pi16 * (((P - 4) & 31) + p / 65536.0)) : 0.0;
    // Only the rising and falling first half of the sine, repeated every 16 units.
    case GENERATOR_WAVE_ASIN:     return std::sin(pi16 * (((P - 4) & 15) + p / 65536.0));
    default:
        // The remaining case (psin) is the asin hump. It is cut to zero once its position, from 0
        // to 1023 across 16 units, reaches duty.
        if ((int)(((P - 4) & 15) * 64 + (p >> 10)) >= duty) return 0.0;
        return std::sin(pi16 * (((P - 4) & 15) + p / 65536.0));
    }
}

// Type queries go to msynth_generator with module -1 and no net, so they need no instance.
TEST(generator, type_answers_and_controllers) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    struct row {
        uint32_t    command;
        const char* text;
    };
    const row texts[] = {
        {MSYNTH_CMD_GET_NAME, "Generator"},
        {MSYNTH_CMD_GET_COLOR, "#05FF00"},
        {MSYNTH_CMD_GET_INFO, "Generator of periodic signal waveforms with the volume envelope.\n"
                              "Local controllers:\n * Waveform\n * Panning"},
    };
    for (const row& r : texts) {
        e.command = r.command;
        EXPECT_STREQ((const char*)msynth_generator(-1, &e, nullptr), r.text);
    }
    e.command = MSYNTH_CMD_GET_FLAGS;
    // It is both a generator and an effect because its one input drives frequency modulation.
    EXPECT_EQ(msynth_generator(-1, &e, nullptr), MSYNTH_FLAG_GENERATOR | MSYNTH_FLAG_EFFECT);
    e.command = MSYNTH_CMD_GET_INPUTS_NUM;
    EXPECT_EQ(msynth_generator(-1, &e, nullptr), 1);
    struct ctl_row {
        const char* name;
        int         min, max, def, type;
    };
    // Each row lists the name, minimum, maximum, default and type, in controller order.
    const ctl_row ctls[GENERATOR_CTLS] = {
        {"Volume", 0, 256, 128, 0},   {"Waveform", 0, 8, 0, 1},       {"Panning", 0, 256, 128, 0},
        {"Attack", 0, 512, 0, 0},     {"Release", 0, 512, 0, 0},      {"Polyphony", 1, 16, 8, 1},
        {"Mode", 0, 1, 1, 1},         {"Sustain", 0, 1, 1, 1},        {"Freq.modulation by input", 0, 256, 0, 0},
        {"Duty cycle", 0, 1022, 511, 0},
    };
    // A plain module_kit rather than gen_kit, so the defaults are read before anything is set.
    module_kit fresh(msynth_generator);
    ASSERT_EQ(fresh.module()->ctls_num, GENERATOR_CTLS);
    for (uint32_t i = 0; i < GENERATOR_CTLS; i++) {
        SCOPED_TRACE(ctls[i].name);
        msynth_ctl& c = fresh.module()->ctls[i];
        EXPECT_STREQ(c.name, ctls[i].name);
        EXPECT_EQ(c.min, ctls[i].min);
        EXPECT_EQ(c.max, ctls[i].max);
        EXPECT_EQ(*c.val, ctls[i].def);
        EXPECT_EQ((int)c.type, ctls[i].type);
    }
    EXPECT_STREQ(fresh.module()->ctls[GENERATOR_WAVEFORM].label,
                 "triangle;saw;square;noise (sampler);drawn;sin;hsin;asin;psin");
}

TEST(generator, pitch_follows_the_frequency_table) {
    struct row {
        int rate, note, wave;
        double octaves;  // the waveform's octave above the note's frequency
    };
    const row rows[] = {
        {44100, 12, GENERATOR_WAVE_SIN, 0},   {44100, 36, GENERATOR_WAVE_SIN, 0},
        {44100, 60, GENERATOR_WAVE_SIN, 0},   {44100, 84, GENERATOR_WAVE_SIN, 0},
        {44100, 101, GENERATOR_WAVE_SIN, 0},  {48000, 60, GENERATOR_WAVE_SIN, 0},
        {22050, 72, GENERATOR_WAVE_SIN, 0},   {44100, 60, GENERATOR_WAVE_TRIANGLE, 1},
        // The step's fraction (f mod rate) << 14 passes 32 bits above 262143 Hz.
        {384000, 60, GENERATOR_WAVE_SIN, 0},  {768000, 96, GENERATOR_WAVE_SIN, 0},
        {44100, 60, GENERATOR_WAVE_SAW, 1},   {44100, 72, GENERATOR_WAVE_DRAWN, -2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("rate " + std::to_string(r.rate) + " note " + std::to_string(r.note) + " wave " +
                     std::to_string(r.wave));
        gen_kit kit(r.rate);
        kit.set_ctl(GENERATOR_WAVEFORM, r.wave);
        // Chunk 0 has to exist and be filled before SETUP_FINISHED, because that is when the
        // module copies it into its drawn wave.
        if (r.wave == GENERATOR_WAVE_DRAWN) {  // a drawn square: one upward crossing a period
            drawn_wave w;
            for (int i = 0; i < SYNTH_DRAWN_LEN; i++) w.v[i] = i < 16 ? -100 : 100;
            msynth_new_chunk((uint32_t)kit.mod, 0, SYNTH_DRAWN_LEN, 0, 44100, kit.net);
            memcpy(msynth_get_chunk((uint32_t)kit.mod, 0, kit.net), w.v, SYNTH_DRAWN_LEN);
            kit.command(MSYNTH_CMD_SETUP_FINISHED);
        }
        kit.queue(synth_note_on(r.note, 1));
        kit.render(r.rate);
        // Counts upward crossings over the whole second and turns them into Hz. The test demands
        // agreement within 0.1 percent.
        double hz = synth_crossing_hz(kit.out[0], 0, r.rate, r.rate);
        // Octaves follow from the period in phase units: the sine takes 32, triangle and saw 16
        // (one octave up), and drawn 128 (two octaves down).
        double want = synth_note_hz(r.note) * std::pow(2.0, r.octaves);
        EXPECT_NEAR(hz / want, 1.0, 0.001) << hz << " Hz against " << want;
    }
}

TEST(generator, waveforms_follow_their_formulas_over_a_period) {
    const int note = 36;  // 131 Hz: a sin period is 338 frames
    for (int w = 0; w < GENERATOR_WAVES; w++) {
        // The saw runs twice, once plain and once with the alternative-saw flag, and checks both
        // formulas.
        for (int alt = 0; alt < (w == GENERATOR_WAVE_SAW ? 2 : 1); alt++) {
            SCOPED_TRACE("waveform " + std::to_string(w) + (alt ? " (alternative saw)" : ""));
            gen_kit kit;
            kit.set_ctl(GENERATOR_WAVEFORM, w);
            // Duty 300 matters only for the square and psin waves. The model passes the same
            // value.
            kit.set_ctl(GENERATOR_DUTY, 300);
            if (alt) {
                // The flag is set by a controller event with the number GENERATOR_ALT_SAW_CTL. A
                // volume event is built and then renumbered, and it is sent straight to the module
                // function rather than queued.
                msynth_event e = kit.ctl_event(GENERATOR_VOLUME, 256);
                e.ctl.num = GENERATOR_ALT_SAW_CTL;
                msynth_generator(kit.mod, &e, kit.net);
            }
            kit.queue(synth_note_on(note, 1));
            // Four periods of 338 frames, plus 10 spare frames that the comparison loop never
            // reads.
            kit.render(4 * 338 + 10);
            // The step per frame, split into an integer part i and a 16-bit fraction f, the same
            // split as P and p.
            synth_step s = synth_step_of_pitch(synth_note_pitch(note), RATE);
            uint32_t P = 4, p = 0;
            double worst = 0;
            for (int i = 0; i < 4 * 338; i++) {
                for (int c = 0; c < 2; c++) {
                    // No chunk 0 was written, so the drawn case is compared with the initial wave
                    // synth_drawn_wave_init.
                    double want = expected_wave(w, P, p, 300, alt, synth_drawn_wave_init.v, c);
                    worst = std::max(worst, std::fabs(kit.out[c][(size_t)i] - want));
                }
                // Advances the modelled phase one frame: the fraction adds first, its carry moves
                // into P, and then it is masked back to 16 bits.
                p += s.f;
                P += s.i + (p >> 16);
                p &= 0xFFFF;
            }
            // The module works in float while the model works in double. The allowance of 2e-4
            // covers that rounding, not any wrong sample.
            EXPECT_LT(worst, 2e-4);
        }
    }
}

TEST(generator, envelope_attack_and_release_take_their_frames) {
    struct row {
        int attack, release;
    };
    const row rows[] = {{256, 64}, {512, 512}, {32, 1}, {0, 100}, {100, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE("attack " + std::to_string(r.attack) + " release " + std::to_string(r.release));
        gen_kit kit;
        kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_SQUARE);  // constant magnitude
        kit.set_ctl(GENERATOR_ATTACK, r.attack);
        kit.set_ctl(GENERATOR_RELEASE, r.release);
        // The envelope level runs up to 2^30. A setting becomes a frame count na = setting * rate
        // / 262144, and the step per frame is 2^20 / na, so a full ramp lasts about na * 1024
        // frames. For example, attack 256 gives na = 43 and inc = 24385, so rise is 44033. A
        // setting that rounds to 0 frames gives a step of 2^30, which is one frame.
        int64_t na = (int64_t)r.attack * RATE / 262144, nr = (int64_t)r.release * RATE / 262144;
        int64_t inc = na > 0 ? 0x100000 / na : 1 << 30, dec = nr > 0 ? 0x100000 / nr : 1 << 30;
        int64_t rise = r.attack == 0 ? 0 : ((1 << 30) + inc - 1) / inc;  // frames to the top
        int64_t fall = ((1 << 30) + dec - 1) / dec;                      // frames of the release
        // The note-off arrives 1000 frames into the sustained plateau, so the release always
        // starts from full level.
        int64_t off_at = rise + 1000;
        kit.queue(synth_note_on(60, 1));
        kit.render(off_at);
        kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 1));
        kit.render(fall + 1000);
        const std::vector<float>& o = kit.out[0];
        const double top = 32767.0 / 32768.0;
        // Linear rise: the level at half the attack, then full from the end of the attack.
        if (rise > 2) {
            // A linear ramp: at frame rise / 2 the level is (rise / 2) * inc / 2^30 of full scale.
            EXPECT_NEAR(std::fabs(o[(size_t)rise / 2]), top * (double)(rise / 2) * inc / (1 << 30), 1e-3);
        }
        EXPECT_NEAR(std::fabs(o[(size_t)rise]), top, 1e-6);
        // When there is an attack, two frames before the top are still below full. With attack 0
        // only a bound below 1 is checked.
        EXPECT_LT(std::fabs(o[(size_t)std::max<int64_t>(rise - 2, 0)]), r.attack == 0 ? 1.0 : top - 1e-6);
        // The release begins on the note-off frame and lasts fall frames. For example, release 64
        // gives nr = 10, dec = 104857 and fall = 10241.
        EXPECT_EQ(synth_last_sound(o), off_at + fall - 1);
    }
}

TEST(generator, sustain_off_plays_attack_and_release_and_no_envelope_plays_nothing) {
    gen_kit kit;
    kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_SQUARE);
    kit.set_ctl(GENERATOR_SUSTAIN, 0);
    kit.set_ctl(GENERATOR_ATTACK, 10);
    kit.set_ctl(GENERATOR_RELEASE, 10);
    kit.queue(synth_note_on(60, 1));
    kit.render(RATE / 4);
    // Attack 10 gives n = 10 * 44100 / 262144 = 1, so step is 2^20 and each ramp lasts 1024
    // frames. The last sound is therefore at 1024 + 1024 - 1 = 2047.
    int64_t n = 10 * RATE / 262144, step = 0x100000 / n;
    int64_t rise = ((1 << 30) + step - 1) / step;
    // The release starts on the frame after the top, without a note off.
    EXPECT_EQ(synth_last_sound(kit.out[0]), rise + ((1 << 30) + step - 1) / step - 1);

    // gen_kit leaves attack and release at 0. With sustain off as well, a note produces nothing
    // and its voice stops.
    gen_kit silent;
    silent.set_ctl(GENERATOR_SUSTAIN, 0);
    silent.queue(synth_note_on(60, 1));
    silent.render(4096);
    EXPECT_EQ(kit_peak(silent.out[0]), 0.0);
    EXPECT_EQ(silent.d()->voices[0].playing, 0);
}

TEST(generator, voice_choice_and_stealing) {
    // synth_voice_cases lists, for each case, a polyphony, the note ids in order and the voice
    // each note must land on.
    for (const synth_voice_case& r : synth_voice_cases) {
        SCOPED_TRACE(r.name);
        gen_kit kit;
        kit.set_ctl(GENERATOR_POLYPHONY, r.polyphony);
        // Release 512 is about 86 * 1024 frames, far longer than these renders, so released voices
        // still count as sounding when a voice is chosen.
        kit.set_ctl(GENERATOR_RELEASE, 512);  // released voices keep sounding
        for (size_t k = 0; k < r.ids.size(); k++) {
            kit.queue(synth_note_on(48 + (int)k, r.ids[k]));
            // Rendering between notes makes each note-on take effect before the next one is
            // queued.
            kit.render(64);
            generator_voice& v = kit.d()->voices[r.voice[k]];
            EXPECT_EQ(v.id, r.ids[k]) << "note " << k;
            // A freshly started voice is in stage 1. A released voice that still sounds shows
            // stage 0, as checked below.
            EXPECT_EQ(v.stage, 1);
        }
    }
    // The retriggered id's first voice went into release and lost its id.
    gen_kit kit;
    kit.set_ctl(GENERATOR_RELEASE, 512);
    kit.queue(synth_note_on(48, 7));
    kit.render(64);
    // A second note-on with the same id 7 goes to another voice and releases the first.
    kit.queue(synth_note_on(50, 7));
    kit.render(64);
    EXPECT_EQ(kit.d()->voices[0].id, -1);
    EXPECT_EQ(kit.d()->voices[0].stage, 0);
    EXPECT_EQ(kit.d()->voices[0].playing, 1);
    // Voices beyond a lowered polyphony keep their state but are not rendered.
    kit.set_ctl(GENERATOR_POLYPHONY, 1);
    uint32_t phase = kit.d()->voices[1].phase_i;
    kit.render(256);
    EXPECT_EQ(kit.d()->voices[1].phase_i, phase);
}

TEST(generator, phase_commands_set_the_phase_in_waveform_units) {
    struct row {
        int      wave;
        int32_t  value;
        uint32_t i, f;
    };
    // The 32-bit value splits into integer and fraction at a bit that depends on the waveform.
    // Triangle and psin split at bit 11, square and hsin at bit 10, drawn at bit 8, and noise
    // takes the value whole. For example, triangle 0x4321 gives i = 8 and f = 0x6420.
    const row rows[] = {
        {GENERATOR_WAVE_TRIANGLE, 0x4321, 0x4321 >> 11, (0x4321 << 5) & 0xFFFF},
        {GENERATOR_WAVE_PSIN, 0x8000, 16, 0},
        {GENERATOR_WAVE_SQUARE, 0x4321, 0x4321 >> 10, (0x4321 << 6) & 0xFFFF},
        {GENERATOR_WAVE_HSIN, 1023, 0, (1023 << 6) & 0xFFFF},
        {GENERATOR_WAVE_DRAWN, 0x4321, 0x43, 0x2100},
        {GENERATOR_WAVE_NOISE, 123456, 123456, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("waveform " + std::to_string(r.wave));
        gen_kit kit;
        kit.set_ctl(GENERATOR_WAVEFORM, r.wave);
        kit.queue(synth_note_on(60, 9));
        kit.render(16);
        msynth_event e = synth_voice_event(MSYNTH_CMD_SET_PHASE, 9);
        e.i.val = r.value;
        // An answer of 1 means the voice with id 9 was found. It is voice 0, the only one playing.
        EXPECT_EQ(msynth_generator(kit.mod, &e, kit.net), 1);
        EXPECT_EQ(kit.d()->voices[0].phase_i, r.i);
        EXPECT_EQ(kit.d()->voices[0].phase_f, r.f);
    }
}

TEST(generator, panning_and_mono_mode) {
    struct row {
        int    mode, pan, local;  // local: SET_LOCAL_CTL panning value >> 7, -1 none
        double left, right;
    };
    // With two outputs, the side being panned away from falls linearly while the other stays full:
    // pan 192 gives left 0.5 and right 1. A local value of 0 overrides the global pan of 128 to
    // the left. In mode 1 the single output follows the left gain and the right side stays silent.
    const row rows[] = {
        {0, 128, -1, 1.0, 1.0},  {0, 0, -1, 1.0, 0.0},    {0, 256, -1, 0.0, 1.0},
        {0, 192, -1, 0.5, 1.0},  {0, 64, -1, 1.0, 0.5},   {0, 128, 0, 1.0, 0.0},
        {1, 192, -1, 0.5, 0.0},  {1, 64, -1, 1.0, 0.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " pan " + std::to_string(r.pan) + " local " +
                     std::to_string(r.local));
        gen_kit kit;
        kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_SQUARE);
        kit.set_ctl(GENERATOR_MODE, r.mode);
        kit.set_ctl(GENERATOR_PANNING, r.pan);
        kit.queue(synth_note_on(60, 1));
        // The local value is the row's local value shifted left by 7, so 0 stays 0.
        if (r.local >= 0) kit.queue(synth_local_ctl(GENERATOR_PANNING, (uint16_t)(r.local << 7), 1));
        kit.render(1024);
        EXPECT_EQ(kit.module()->output_num, r.mode ? 1 : 2);
        EXPECT_NEAR(kit_peak(kit.out[0]), r.left * 32767 / 32768, 1e-3);
        EXPECT_NEAR(kit_peak(kit.out[1]), r.right * 32767 / 32768, 1e-3);
    }
}

TEST(generator, noise_differs_between_the_channels) {
    gen_kit kit;
    kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_NOISE);
    kit.queue(synth_note_on(60, 1));
    kit.render(2048);
    int same = 0;
    // Because of the channel offset in the noise table, fewer than 200 of the 2048 frames may
    // match, and the RMS check rules out silence.
    for (size_t i = 0; i < 2048; i++) same += kit.out[0][i] == kit.out[1][i];
    EXPECT_LT(same, 200);
    EXPECT_GT(kit_rms(kit.out[0]), 0.1);
}

TEST(generator, drawn_wave_comes_from_chunk_0) {
    gen_kit kit;
    drawn_wave ramp;
    // A ramp from -128 up to 120 in steps of 8, so every entry is distinct.
    for (int i = 0; i < SYNTH_DRAWN_LEN; i++) ramp.v[i] = (int8_t)(i * 8 - 128);
    msynth_new_chunk((uint32_t)kit.mod, 0, SYNTH_DRAWN_LEN, 0, 44100, kit.net);
    memcpy(msynth_get_chunk((uint32_t)kit.mod, 0, kit.net), ramp.v, SYNTH_DRAWN_LEN);
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_DRAWN);
    kit.queue(synth_note_on(24, 1));  // a period of 128 units is 2704 frames
    kit.render(3000);
    synth_step s = synth_step_of_pitch(synth_note_pitch(24), RATE);
    uint32_t P = 4, p = 0;
    for (int i = 0; i < 2800; i++) {
        // Exact equality holds because each entry is output as value / 128, held for four phase
        // units with no interpolation. The 2800 frames pass the 2704-frame cycle, so wraparound is
        // covered.
        ASSERT_FLOAT_EQ(kit.out[0][(size_t)i], ramp.v[(P >> 2) & 31] / 128.0f) << "frame " << i;
        p += s.f;
        P += s.i + (p >> 16);
        p &= 0xFFFF;
    }
}

// A chunk 0 shorter than a cycle (a damaged file) was read and written past its end.
TEST(generator, short_drawn_wave_chunk_is_used_as_far_as_it_goes) {
    gen_kit kit;
    // Chunk 0 holds only 5 bytes. The module copies those into the first five entries and keeps
    // the initial wave in the rest.
    msynth_new_chunk((uint32_t)kit.mod, 0, 5, 0, 44100, kit.net);
    int8_t* c = (int8_t*)msynth_get_chunk((uint32_t)kit.mod, 0, kit.net);
    for (int i = 0; i < 5; i++) c[i] = (int8_t)(10 * i);
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    EXPECT_EQ(kit.d()->drawn.v[4], 40);
    EXPECT_EQ(kit.d()->drawn.v[5], synth_drawn_wave_init.v[5]);
    float v[SYNTH_DRAWN_LEN] = {};
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_WRITE_CURVE;
    e.values = v;
    // WRITE_CURVE answers 32 but stores zeros only as far as the 5-byte chunk reaches. Entry 5
    // keeps its initial value.
    EXPECT_EQ(msynth_generator(kit.mod, &e, kit.net), SYNTH_DRAWN_LEN);
    EXPECT_EQ(kit.d()->drawn.v[4], 0);
    EXPECT_EQ(kit.d()->drawn.v[5], synth_drawn_wave_init.v[5]);
    // A stroke replaces it by a whole cycle.
    ASSERT_TRUE(synth_drawn_wave_set((uint32_t)kit.mod, &kit.d()->drawn, 20, -5, kit.net));
    uint64_t size = 0;
    msynth_get_chunk_info((uint32_t)kit.mod, 0, kit.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, (uint64_t)SYNTH_DRAWN_LEN);
    EXPECT_EQ(((int8_t*)msynth_get_chunk((uint32_t)kit.mod, 0, kit.net))[20], -5);
}

TEST(generator, curve_commands_exchange_the_drawn_wave) {
    gen_kit kit;
    float v[SYNTH_DRAWN_LEN];
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_READ_CURVE;
    e.values = v;
    // Reading with no chunk 0 answers 0 and leaves v untouched.
    EXPECT_EQ(msynth_generator(kit.mod, &e, kit.net), 0) << "no chunk 0 yet";
    // The value 300 is clamped to 127. Chunk 0 is created from the initial wave with this one
    // change.
    ASSERT_TRUE(synth_drawn_wave_set((uint32_t)kit.mod, &kit.d()->drawn, 3, 300, kit.net));
    EXPECT_EQ(kit.d()->drawn.v[3], 127);
    const int8_t* c = (const int8_t*)msynth_get_chunk((uint32_t)kit.mod, 0, kit.net);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], synth_drawn_wave_init.v[0]);
    EXPECT_EQ(c[5], synth_drawn_wave_init.v[5]);
    EXPECT_EQ(c[3], 127);
    // Index 32 is outside the 32 entries, so the set fails.
    EXPECT_FALSE(synth_drawn_wave_set((uint32_t)kit.mod, &kit.d()->drawn, 32, 0, kit.net));
    e.offset = 5;
    // With offset 5 the read answers 5. Values come back as entry / 127, so entry 3 (127) reads as
    // 1.
    EXPECT_EQ(msynth_generator(kit.mod, &e, kit.net), 5);
    EXPECT_FLOAT_EQ(v[1], -100.0f / 127);
    EXPECT_FLOAT_EQ(v[3], 1.0f);
    // The inputs run from -2 to 1.875. Entry 0 stores -128, entry 17 stores 0.125 * 127 = 15.875
    // truncated to 15, and entry 31 clamps to 127.
    for (int i = 0; i < SYNTH_DRAWN_LEN; i++) v[i] = (float)(i - 16) / 8.0f;  // beyond -1..1 clamps
    e.command = MSYNTH_CMD_WRITE_CURVE;
    e.offset = 0;
    EXPECT_EQ(msynth_generator(kit.mod, &e, kit.net), SYNTH_DRAWN_LEN);
    EXPECT_EQ(kit.d()->drawn.v[0], -128);
    EXPECT_EQ(kit.d()->drawn.v[17], 15);  // 0.125 x 127 truncated
    EXPECT_EQ(kit.d()->drawn.v[31], 127);
    e.id = 1;
    EXPECT_EQ(msynth_generator(kit.mod, &e, kit.net), 0) << "only curve 0";
}

// Pitches at the ends of their range and beyond it, phase values of both signs, rates far
// from 44100 and every controller at its ends give finite output and (under UBSan) no
// overflow: the phase step's fraction is worked in 64 bits at rates above 2^18 Hz.
TEST(generator, extreme_values_stay_finite) {
    kit_extremes(msynth_generator, RATE, [](module_kit& kit) {
        // Seven note pitches, from the most negative to the most positive int32, including values
        // just past the ends of the range.
        const int32_t pitches[] = {INT32_MIN, -40000, -7681 * 4, 0, 30720, 33000, INT32_MAX};
        for (int k = 0; k < 7; k++) kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, k, pitches[k], 65535));
        kit.render(64);
        for (int k = 0; k < 7; k++) {
            msynth_event e = synth_voice_event(MSYNTH_CMD_SET_PHASE, k);
            // Odd-numbered voices get INT32_MIN and even-numbered ones INT32_MAX, so both signs go
            // through the phase split.
            e.i.val = k % 2 ? INT32_MIN : INT32_MAX;
            kit.queue(e);
            kit.queue(synth_local_ctl(GENERATOR_WAVEFORM, 0x8000, k));
            kit.queue(synth_local_ctl(GENERATOR_PANNING, 0x8000, k));
        }
    });
    // 384000 and 768000 are above 2^18 Hz, where the step's fraction needs 64 bits. Full FM with a
    // noise input drives the phase hardest.
    for (int rate : {8000, 384000, 768000}) {
        SCOPED_TRACE(rate);
        gen_kit kit(rate);
        kit.set_ctl(GENERATOR_FM, 256);
        kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_SIN);
        kit.play(kit_noise(rate / 10, 1.0));
        kit.queue(synth_note_on(60, 1));
        kit.render(rate / 10);
        EXPECT_TRUE(kit_all_finite(kit.out[0]));
        EXPECT_GT(kit_rms(kit.out[0]), 0.1);
    }
}

TEST(generator, phase_modulation_by_the_input_moves_the_pitch) {
    // A constant positive input adds a constant phase speed: the sine runs faster.
    gen_kit kit;
    kit.set_ctl(GENERATOR_WAVEFORM, GENERATOR_WAVE_SIN);
    kit.set_ctl(GENERATOR_FM, 256);
    kit.play(kit_constant(0.25f, RATE));
    kit.queue(synth_note_on(48, 1));
    kit.render(RATE / 2);
    synth_step s = synth_step_of_freq(msynth_freq_table[100], RATE);
    // The step becomes one 32.16 number that is scaled by the FM setting (256), by 32 / 65536, and
    // by 8192 / 2^32, which gives the extra phase units per frame.
    double depth = (double)(((int64_t)s.i << 16 | s.f) * 256 * 32 / 65536) * 8192 / 65536 / 65536;
    // With 32 phase units per sine period, extra units per frame times RATE / 32 gives extra Hz.
    double want = synth_note_hz(48) + depth * RATE / 32;
    EXPECT_NEAR(synth_crossing_hz(kit.out[0], 0, RATE / 2, RATE) / want, 1.0, 0.002);
}

// The song engine plays a pattern into a Generator: each note starts on its line and sounds
// at its pitch.
TEST(generator, pattern_notes_start_on_their_lines_at_their_pitch) {
    test_song s;
    s.init(0);
    int g = synth_song_add(s, msynth_generator);
    ASSERT_GT(g, 0);
    // The controllers are written directly into the module's data, with no events involved.
    int32_t* ctl = ((generator_data*)s.e.net->mods[g].data)->ctl;
    ctl[GENERATOR_WAVEFORM] = GENERATOR_WAVE_SIN;
    ctl[GENERATOR_VOLUME] = 128;
    const int notes[4] = {48, 55, 60, 67};  // cell note = note number + 1
    int p = s.pattern(8, 1, 0);
    for (int k = 0; k < 4; k++) s.set(p, 0, 2 * k, cell_of(notes[k] + 1, 0, g + 1));
    s.queue_play(0);
    // A line lasts 6 ticks of TICK_FRAMES each, so each note sounds for two lines.
    const int line = 6 * TICK_FRAMES;
    std::vector<float> left = synth_song_left(s, 8 * line, 882);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE("note " + std::to_string(notes[k]));
        int64_t start = 2 * k * line;
        // The note starts on its line's first frames (a sine from 0 reaches 0.01 within a few).
        int64_t onset = synth_first_above(left, 0.01f, k == 0 ? 0 : start - 8);
        if (k == 0) {
            EXPECT_GE(onset, 0);
        }
        EXPECT_LE(std::llabs(onset - start), 8);
        // The measurement skips 100 frames at each end of the two-line span so that neither note
        // change falls inside it.
        double hz = synth_crossing_hz(left, start + 100, start + 2 * line - 100, 44100);
        EXPECT_NEAR(hz / synth_note_hz(notes[k]), 1.0, 0.001) << hz;
    }
    s.deinit();
}

}  // namespace
