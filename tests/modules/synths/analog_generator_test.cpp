// tests/modules/synths/analog_generator_test.cpp: the Analog generator through a real net (probe ->
// Analog generator -> Output): type answers and options chunk, pitch against the frequency
// table (also through the resampler), each waveform over its period (point, averaged and
// spline forms, noise colours), envelope lengths, voice choice and the declick, pitch
// slides, high-note fade, filter cutoff and envelope, the drawn waveform of chunk 0,
// extreme values, and a pattern played by the song engine.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "modules/synths/analog_generator.h"
#include "msynth/msynth_dsp.h"
#include "modules/synth_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new synth_env);

namespace {

constexpr int RATE = 44100;

// An Analog generator at full volume, mono, filter off, envelope at full within 68 frames.
struct analog_kit : module_kit {
    explicit analog_kit(int rate = RATE, int mode = 1) : module_kit(msynth_analog_generator, rate) {
        set_ctl(ANALOG_VOLUME, 256);
        set_ctl(ANALOG_MODE, mode);
    }
    analog_generator_data* d() { return data<analog_generator_data>(); }
    void option(int n, int on) { d()->options[n] = (uint8_t)on; }
};

// [SECTION] Reference forms of the Part's waveforms

double point_value(int w, bool hq, uint32_t P, uint32_t p, int duty, const int8_t* drawn) {
    const int8_t* noise = msynth_get_noise_table();
    auto spline = [&](const int8_t* t, uint32_t mask) {
        int64_t y0 = t[(P - 1) & mask] * 256, y1 = t[P & mask] * 256, y2 = t[(P + 1) & mask] * 256,
                y3 = t[(P + 2) & mask] * 256, x = p >> 3;
        int64_t a = (3 * (y1 - y2) + y3 - y0) >> 1, b = y0 + 2 * y2 - ((5 * y1 + y3) >> 1), c = (y2 - y0) >> 1;
        return (double)(y1 + ((x * (c + ((x * (b + ((x * a) >> 13))) >> 13))) >> 13)) / 32768;
    };
    double pos = (P & 31) + p / 65536.0, half = msynth_half_sine[(P & 15) * 16 + (p >> 12)] / 256.0;
    switch (w) {
    case ANALOG_WAVE_TRIANGLE: {
        uint32_t u = P * 8192u + (p >> 3), x = u & 0xFFFF;
        return ((u & 0x10000) ? (double)x - 32767 : 32767 - (double)x) / 32768;
    }
    case ANALOG_WAVE_SAW:      return (32767 - (double)((P * 4096u + (p >> 4)) & 0xFFFF)) / 32768;
    case ANALOG_WAVE_SQUARE:   return ((((P * 2048u + (p >> 5)) >> 6) & 1023) < (uint32_t)duty ? 1 : -1) + (512 - duty) / 512.0;
    case ANALOG_WAVE_NOISE:    return noise[P & 32767] / 128.0;
    case ANALOG_WAVE_DRAWN:    return drawn[P & 31] / 128.0;
    case ANALOG_WAVE_SIN:      return hq ? std::sin(M_PI / 16 * pos) : (P & 16 ? -half : half);
    case ANALOG_WAVE_HSIN:     return (P & 16 ? 0.0 : hq ? std::sin(M_PI / 16 * pos) : half) - 0.328125;
    case ANALOG_WAVE_ASIN:     return (hq ? std::sin(M_PI / 16 * ((P & 15) + p / 65536.0)) : half) - 0.6328125;
    case ANALOG_WAVE_DRAWN_SPLINE: return spline(drawn, 31);
    default:                   return spline(noise, 32767);
    }
}

// The HQ average of triangle, saw, square or drawn over the span (u0, u1] of position units,
// summed one unit at a time.
double averaged_value(int w, uint32_t P0, uint32_t p0, uint32_t P1, uint32_t p1, int duty, const int8_t* drawn) {
    uint32_t k = w == ANALOG_WAVE_TRIANGLE ? 8192 : w == ANALOG_WAVE_SAW ? 4096 : 2048;
    int sh = w == ANALOG_WAVE_TRIANGLE ? 3 : w == ANALOG_WAVE_SAW ? 4 : 5;
    uint32_t u0 = P0 * k + (p0 >> sh), u1 = P1 * k + (p1 >> sh);
    double sum = 0;
    for (uint32_t u = u0; u != u1; u++) {
        double x;
        if (w == ANALOG_WAVE_TRIANGLE) x = (u & 0x10000) ? (double)(u & 0xFFFF) - 32767 : 32767 - (double)(u & 0xFFFF);
        else if (w == ANALOG_WAVE_SAW) x = 32767 - (double)(u & 0xFFFF);
        else if (w == ANALOG_WAVE_SQUARE) x = (u & 0xFFFF) < (uint32_t)duty * 64 ? 32767 : -32767;
        else x = drawn[(u >> 11) & 31] * 256.0;
        sum += x;
    }
    double dc = w == ANALOG_WAVE_SQUARE ? (512 - duty) / 512.0 : 0.0;
    return sum / (double)(u1 - u0) / 32768 + dc;
}

// [SECTION] Type and controllers

TEST(analog_generator, type_answers_controllers_and_options_chunk) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_GET_NAME;
    EXPECT_STREQ((const char*)msynth_analog_generator(-1, &e, nullptr), "Analog generator");
    e.command = MSYNTH_CMD_GET_COLOR;
    EXPECT_STREQ((const char*)msynth_analog_generator(-1, &e, nullptr), "#AEFF00");
    e.command = MSYNTH_CMD_GET_FLAGS;
    EXPECT_EQ(msynth_analog_generator(-1, &e, nullptr), MSYNTH_FLAG_GENERATOR);
    e.command = MSYNTH_CMD_GET_INPUTS_NUM;
    EXPECT_EQ(msynth_analog_generator(-1, &e, nullptr), 0);
    module_kit kit(msynth_analog_generator);
    msynth_module* m = kit.module();
    ASSERT_EQ(m->ctls_num, ANALOG_CTLS);
    struct row {
        const char* name;
        int         max, def;
    };
    const row rows[ANALOG_CTLS] = {
        {"Volume", 256, 80},      {"Waveform", 15, 0},       {"Panning", 256, 128},
        {"Attack", 256, 0},       {"Release", 256, 0},       {"Sustain", 1, 1},
        {"Exponential envelope", 1, 1}, {"Duty cycle", 1024, 512}, {"Freq2", 2000, 1000},
        {"Filter", 8, 0},         {"F.freq", 14000, 14000},  {"F.resonance", 1530, 0},
        {"F.exponential freq", 1, 1}, {"F.attack", 256, 0},   {"F.release", 256, 0},
        {"F.envelope", 2, 0},     {"Polyphony", 32, 16},     {"Mode", 3, 1},
        {"Noise", 256, 0},
    };
    for (uint32_t i = 0; i < ANALOG_CTLS; i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(m->ctls[i].name, rows[i].name);
        EXPECT_EQ(m->ctls[i].max, rows[i].max);
        EXPECT_EQ(*m->ctls[i].val, rows[i].def);
    }
    EXPECT_STREQ(m->ctls[ANALOG_MODE].label, "HQ;HQmono;LQ;LQmono");
    uint64_t size = 0;
    ASSERT_EQ(msynth_get_chunk_info((uint32_t)kit.mod, 1, kit.net, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, (uint64_t)ANALOG_OPTS);
    EXPECT_EQ(kit.data<analog_generator_data>()->options, msynth_get_chunk((uint32_t)kit.mod, 1, kit.net));
    EXPECT_EQ(kit.data<analog_generator_data>()->resampler, nullptr);
}

// [SECTION] Pitch and waveforms

TEST(analog_generator, pitch_follows_the_frequency_table) {
    struct row {
        int    rate, note, wave, mode, option;
        double octaves;  // above the note's frequency
    };
    const row rows[] = {
        {44100, 12, ANALOG_WAVE_SIN, 1, -1, 0},     {44100, 36, ANALOG_WAVE_SIN, 1, -1, 0},
        {44100, 60, ANALOG_WAVE_SIN, 1, -1, 0},     {44100, 84, ANALOG_WAVE_SIN, 3, -1, 0},
        {44100, 100, ANALOG_WAVE_SIN, 1, -1, 0},    {48000, 60, ANALOG_WAVE_SIN, 1, -1, 0},
        {22050, 48, ANALOG_WAVE_SIN, 1, -1, 0},     {44100, 60, ANALOG_WAVE_TRIANGLE, 1, -1, 1},
        {44100, 60, ANALOG_WAVE_SAW, 3, -1, 1},     {44100, 60, ANALOG_WAVE_SQUARE, 1, -1, 0},
        {44100, 72, ANALOG_WAVE_SIN, 1, ANALOG_OPT_FREQ_HALF, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("rate " + std::to_string(r.rate) + " note " + std::to_string(r.note) + " wave " +
                     std::to_string(r.wave) + " mode " + std::to_string(r.mode));
        analog_kit kit(r.rate, r.mode);
        EXPECT_EQ(kit.d()->resampler != nullptr, r.rate != RATE);
        kit.set_ctl(ANALOG_WAVEFORM, r.wave);
        if (r.option >= 0) kit.option(r.option, 1);
        kit.queue(synth_note_on(r.note, 1));
        kit.render(r.rate + 1000);
        double hz = synth_crossing_hz(kit.out[0], 1000, r.rate + 1000, r.rate);
        double want = synth_note_hz(r.note) * std::pow(2.0, r.octaves);
        EXPECT_NEAR(hz / want, 1.0, 0.001) << hz << " Hz against " << want;
    }
}

TEST(analog_generator, waveforms_follow_their_formulas_over_a_period) {
    const int note = 36;  // 131 Hz: a period of 32 phase units is 338 frames
    const int duty = 300;
    for (int hq = 0; hq < 2; hq++) {
        for (int w = 0; w <= ANALOG_WAVE_NOISE_SPLINE; w++) {
            SCOPED_TRACE(std::string(hq ? "HQ" : "LQ") + " waveform " + std::to_string(w));
            analog_kit kit(RATE, hq ? 1 : 3);
            kit.set_ctl(ANALOG_WAVEFORM, w);
            kit.set_ctl(ANALOG_DUTY, duty);
            kit.set_ctl(ANALOG_EXP_ENV, 0);
            kit.queue(synth_note_on(note, 1));
            kit.render(800 + 700);
            synth_step s = synth_step_of_pitch(synth_note_pitch(note), RATE);
            bool averaged = hq && (w == ANALOG_WAVE_TRIANGLE || w == ANALOG_WAVE_SAW ||
                                   w == ANALOG_WAVE_SQUARE || w == ANALOG_WAVE_DRAWN);
            uint32_t P = 0, p = 0;
            double worst = 0;
            for (int i = 0; i < 1500; i++) {
                uint32_t P1 = P, p1 = p + s.f;
                P1 += s.i + (p1 >> 16);
                p1 &= 0xFFFF;
                double want = averaged ? averaged_value(w, P, p, P1, p1, duty, synth_drawn_wave_init.v)
                                       : point_value(w, hq, P, p, duty, synth_drawn_wave_init.v);
                if (i >= 100) worst = std::max(worst, std::fabs(kit.out[0][(size_t)i] - want));  // past the attack
                P = P1;
                p = p1;
            }
            EXPECT_LT(worst, 2e-4);
        }
    }
}

TEST(analog_generator, noise_colours_differ_in_roughness) {
    // Roughness: RMS of the frame-to-frame difference over the RMS; red is smoothest, violet
    // and blue are differences and the roughest.
    double rough[ANALOG_WAVES] = {};
    for (int w = ANALOG_WAVE_WHITE; w <= ANALOG_WAVE_GREY; w++) {
        SCOPED_TRACE(w);
        analog_kit kit;
        kit.set_ctl(ANALOG_WAVEFORM, w);
        kit.queue(synth_note_on(60, 1));
        kit.render(RATE / 2);
        std::vector<float> diff;
        for (size_t i = 1000; i < kit.out[0].size(); i++) diff.push_back(kit.out[0][i] - kit.out[0][i - 1]);
        double rms = kit_rms(kit.out[0], 1000);
        ASSERT_GT(rms, 0.005);
        ASSERT_TRUE(kit_all_finite(kit.out[0]));
        rough[w] = kit_rms(diff) / rms;
    }
    EXPECT_NEAR(rough[ANALOG_WAVE_WHITE], std::sqrt(2.0), 0.05);
    EXPECT_LT(rough[ANALOG_WAVE_RED], 0.2);
    EXPECT_LT(rough[ANALOG_WAVE_PINK], rough[ANALOG_WAVE_WHITE]);
    EXPECT_GT(rough[ANALOG_WAVE_VIOLET], rough[ANALOG_WAVE_WHITE]);
    EXPECT_GT(rough[ANALOG_WAVE_BLUE], rough[ANALOG_WAVE_WHITE]);
    EXPECT_GT(rough[ANALOG_WAVE_GREY], rough[ANALOG_WAVE_RED]);
}

TEST(analog_generator, square_at_duty_ends_is_silent_and_freq2_adds_a_second_oscillator) {
    for (int duty : {0, 1024}) {
        for (int mode : {1, 3}) {
            SCOPED_TRACE("duty " + std::to_string(duty) + " mode " + std::to_string(mode));
            analog_kit kit(RATE, mode);
            kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE);
            kit.set_ctl(ANALOG_DUTY, duty);
            kit.queue(synth_note_on(60, 1));
            kit.render(2048);
            EXPECT_LT(kit_peak(kit.out[0]), 4e-5);  // HQ's +-0x7FFF leaves 1/32768
        }
    }
    // Freq2 0: a second sine 4000/256 semitones below the first.
    analog_kit kit;
    kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SIN);
    kit.set_ctl(ANALOG_FREQ2, 0);
    kit.queue(synth_note_on(72, 1));
    kit.render(RATE);
    double f0 = synth_note_hz(72), f1 = f0 * std::pow(2.0, -4000.0 / 256 / 12);
    EXPECT_NEAR(kit_tone(kit.out[0], f0, RATE, 4410, RATE), 1.0, 0.02);
    EXPECT_NEAR(kit_tone(kit.out[0], f1, RATE, 4410, RATE), 1.0, 0.02);
}

// [SECTION] Envelopes, voices, slides

// Frames of the amplitude envelope of time x: rise to the top, and the last audible frame
// of a release from the top.
void envelope_frames(int x, int64_t* rise, int64_t* last) {
    int64_t d = 256 - x;
    if ((88 - x) * 8 > 192) d = (88 - x) * 8;
    int64_t step = d * d + 32;
    *rise = (ANALOG_ENV_FULL + step - 1) / step;
    *last = (ANALOG_ENV_FULL - 1024) / step;  // the gain is E >> 10: 0 below 1024
}

TEST(analog_generator, envelope_attack_and_release_take_their_frames) {
    struct row {
        int attack, release, note, key_scaling;
    };
    const row rows[] = {{0, 0, 60, 0}, {50, 100, 60, 0}, {128, 30, 60, 0}, {200, 88, 60, 0}, {100, 100, 80, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE("attack " + std::to_string(r.attack) + " release " + std::to_string(r.release) +
                     " key scaling " + std::to_string(r.key_scaling));
        analog_kit kit(RATE, 3);
        kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE);  // LQ square: +-1
        kit.set_ctl(ANALOG_EXP_ENV, 0);
        kit.set_ctl(ANALOG_ATTACK, r.attack);
        kit.set_ctl(ANALOG_RELEASE, r.release);
        kit.option(ANALOG_OPT_VOL_ENV_KEY, r.key_scaling);
        int a = r.attack, rel = r.release;
        if (r.key_scaling) {  // pitch 10240: k = 40
            a = std::max(0, a - (512 - a) * 40 / 512);
            rel = std::max(0, rel - (512 - rel) * 40 / 512);
        }
        int64_t rise, unused, rise_r, last;
        envelope_frames(a, &rise, &unused);
        envelope_frames(rel, &rise_r, &last);
        int64_t off_at = rise + 500;
        kit.queue(synth_note_on(r.note, 1));
        kit.render(off_at);
        kit.queue(synth_voice_event(MSYNTH_CMD_NOTE_OFF, 1));
        kit.render(last + 2000);
        const std::vector<float>& o = kit.out[0];
        EXPECT_LT(std::fabs(o[(size_t)rise - 1]), 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(o[(size_t)rise]), 1.0f);
        EXPECT_EQ(synth_last_sound(o), off_at + last);
        EXPECT_EQ(kit.d()->voices[0].playing, 0);
    }
}

TEST(analog_generator, true_zero_option_and_sustain_off) {
    struct row {
        int    attack, release, sustain;
        double peak;  // of the first 4096 frames
    };
    const row rows[] = {{0, 0, 0, 0.0}, {0, 0, 1, 1.0}, {0, 50, 0, 1.0}};
    for (const row& r : rows) {
        SCOPED_TRACE("attack " + std::to_string(r.attack) + " release " + std::to_string(r.release) +
                     " sustain " + std::to_string(r.sustain));
        analog_kit kit(RATE, 3);
        kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE);
        kit.set_ctl(ANALOG_ATTACK, r.attack);
        kit.set_ctl(ANALOG_RELEASE, r.release);
        kit.set_ctl(ANALOG_SUSTAIN, r.sustain);
        kit.option(ANALOG_OPT_TRUE_ZERO, 1);
        kit.queue(synth_note_on(60, 1));
        kit.render(4096);
        EXPECT_NEAR(kit_peak(kit.out[0]), r.peak, 1e-6);
        EXPECT_NEAR(std::fabs(kit.out[0][0]), r.peak, 1e-6) << "from the first frame";
    }
}

// Envelopes of time 256 step by 32 a frame (the filter's by 2048 a sub-block) and land on
// the top exactly: taken as "above the top" only, Sustain off and "F.envelope" sustainOFF
// never released, and the note hung on.
TEST(analog_generator, slowest_attack_still_releases_with_sustain_off) {
    analog_kit kit(RATE, 3);
    kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE);
    kit.set_ctl(ANALOG_ATTACK, 256);
    kit.set_ctl(ANALOG_SUSTAIN, 0);
    kit.set_ctl(ANALOG_FILTER, 1);
    kit.set_ctl(ANALOG_FENV, 1);
    kit.set_ctl(ANALOG_FATTACK, 256);
    kit.queue(synth_note_on(60, 1));
    kit.render(ANALOG_ENV_FULL / 32 + 100, 882);
    EXPECT_EQ(kit.d()->voices[0].playing, 0) << "released at the top and ended (release 0)";
    EXPECT_EQ(kit.d()->voices[0].fstage, 0);
}

TEST(analog_generator, voice_choice_stealing_and_declick) {
    for (const synth_voice_case& r : synth_voice_cases) {
        SCOPED_TRACE(r.name);
        analog_kit kit;
        kit.set_ctl(ANALOG_POLYPHONY, r.polyphony);
        kit.set_ctl(ANALOG_RELEASE, 256);
        for (size_t k = 0; k < r.ids.size(); k++) {
            kit.queue(synth_note_on(48 + (int)k, r.ids[k]));
            kit.render(64);
            EXPECT_EQ(kit.d()->voices[r.voice[k]].id, r.ids[k]) << "note " << k;
        }
    }
    // A retriggered id releases its old voice's filter envelope only in projects after 1.7.3.2.
    for (uint32_t version : {0x01070302u, 0x01070303u}) {
        SCOPED_TRACE(version);
        module_kit k(msynth_analog_generator, RATE, version);
        analog_generator_data* d = k.data<analog_generator_data>();
        k.set_ctl(ANALOG_FENV, 2);
        k.set_ctl(ANALOG_RELEASE, 200);
        k.queue(synth_note_on(60, 1));
        k.render(64);
        k.queue(synth_note_on(62, 1));
        k.render(64);
        EXPECT_EQ(d->voices[0].stage, 0);
        EXPECT_EQ(d->voices[0].fstage, version > 0x01070302u ? 0 : 1);
        EXPECT_EQ(d->voices[1].id, 1);
    }
    // A sounding voice taken over starts from its last sample and fades it out over 32 frames.
    analog_kit kit(RATE, 3);
    kit.set_ctl(ANALOG_POLYPHONY, 1);
    kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE);
    kit.set_ctl(ANALOG_DUTY, 0);  // -1 + 1: silent, so only the declick sounds
    kit.set_ctl(ANALOG_EXP_ENV, 0);
    kit.queue(synth_note_on(60, 1));
    kit.render(200);
    kit.d()->voices[0].last_sample = 0.5f;
    kit.queue(synth_note_on(62, 2));
    kit.render(64);
    const std::vector<float>& o = kit.out[0];
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(o[200 + (size_t)i], 0.5 * std::max(0, 32768 - 1024 * i) / 32768.0, 1e-6);
    }
}

TEST(analog_generator, phase_commands_unless_the_phase_is_kept_or_random) {
    struct row {
        int      wave, option;
        uint32_t i, f;
    };
    const int32_t v = 0x4321;
    const row rows[] = {
        {ANALOG_WAVE_SAW, -1, v >> 11, (v << 5) & 0xFFFF},
        {ANALOG_WAVE_DRAWN_SPLINE, -1, v >> 10, (v << 6) & 0xFFFF},
        {ANALOG_WAVE_PINK, -1, (uint32_t)v, 0},
        {ANALOG_WAVE_SAW, ANALOG_OPT_RETAIN_PHASE, 7, 7},
        {ANALOG_WAVE_SAW, ANALOG_OPT_RANDOM_PHASE, 7, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("waveform " + std::to_string(r.wave) + " option " + std::to_string(r.option));
        analog_kit kit;
        kit.set_ctl(ANALOG_WAVEFORM, r.wave);
        if (r.option >= 0) kit.option(r.option, 1);
        kit.queue(synth_note_on(60, 9));
        kit.render(16);
        for (analog_osc& o : kit.d()->voices[0].osc) o.phase_i = o.phase_f = 7;
        msynth_event e = synth_voice_event(MSYNTH_CMD_SET_PHASE_SAMPLES, 9);
        e.i.val = v;
        EXPECT_EQ(msynth_analog_generator(kit.mod, &e, kit.net), 1);
        for (const analog_osc& o : kit.d()->voices[0].osc) {
            EXPECT_EQ(o.phase_i, r.i);
            EXPECT_EQ(o.phase_f, r.f);
        }
    }
}

TEST(analog_generator, local_controllers_take_the_event_range) {
    struct row {
        uint16_t ctl, value;
        int32_t analog_voice::*field;
        int32_t want;
    };
    const row rows[] = {
        {ANALOG_VOLUME, 0x4000, &analog_voice::l_volume, 128},
        {ANALOG_WAVEFORM, 3, &analog_voice::l_waveform, 3},  // a raw pattern value
        {ANALOG_WAVEFORM, 0x8000, &analog_voice::l_waveform, 15},
        {ANALOG_PANNING, 0x8000, &analog_voice::l_panning, 256},
        {ANALOG_DUTY, 0x2000, &analog_voice::l_duty, 256},
        {ANALOG_FILTER, 40, &analog_voice::l_filter, 8},
        {ANALOG_FFREQ, 0x4000, &analog_voice::l_ffreq, 7000},
        {ANALOG_FRES, 0x8000, &analog_voice::l_fres, 1530},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("controller " + std::to_string(r.ctl) + " value " + std::to_string(r.value));
        analog_kit kit;
        kit.queue(synth_note_on(60, 5));
        kit.render(64);
        msynth_event e = synth_local_ctl(r.ctl, r.value, 5);
        EXPECT_EQ(msynth_analog_generator(kit.mod, &e, kit.net), 1);
        EXPECT_EQ(kit.d()->voices[0].*r.field, r.want);
        e.id = 6;  // no voice: the net sets the module's controller
        EXPECT_EQ(msynth_analog_generator(kit.mod, &e, kit.net), 0);
    }
}

TEST(analog_generator, pitch_slides_reach_their_target) {
    struct row {
        int no_smooth;
        int sub_blocks_min, sub_blocks_max;  // sub-blocks until the target is reached
    };
    const row rows[] = {{0, 12, 13}, {1, 1, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.no_smooth ? "immediate" : "smooth");
        analog_kit kit;
        kit.option(ANALOG_OPT_NO_SMOOTH, r.no_smooth);
        kit.queue(synth_note_on(60, 1));
        kit.render(ANALOG_SUB * 4);
        kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, 1, synth_note_pitch(67) + 5, 256));
        int blocks = 0;
        while (kit.d()->voices[0].osc[0].pitch != synth_note_pitch(67) + 5 && blocks < 40) {
            kit.render(ANALOG_SUB, ANALOG_SUB);
            blocks++;
        }
        EXPECT_GE(blocks, r.sub_blocks_min);
        EXPECT_LE(blocks, r.sub_blocks_max);
        synth_step s = synth_step_of_pitch(synth_note_pitch(67) + 5, ANALOG_RATE);
        EXPECT_EQ(kit.d()->voices[0].osc[0].step_i, s.i);
        EXPECT_EQ(kit.d()->voices[0].osc[0].step_f, s.f);
    }
}

TEST(analog_generator, high_notes_fade_out) {
    struct row {
        int    pitch;
        double level;
    };
    const row rows[] = {{1700, 0.0}, {1500, 0.0}, {2530, 830.0 / 8300}, {5850, 4150.0 / 8300}, {12000, 1.0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.pitch);
        analog_kit kit(RATE, 3);
        kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SQUARE);
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 1, r.pitch, 256));
        kit.render(2048);
        // The volume is an integer: 256 x the fraction, truncated.
        EXPECT_NEAR(kit_peak(kit.out[0], 200), std::floor(256 * r.level) / 256, 1e-6);
    }
}

// [SECTION] Filter

// The tone level of a sine at note 60 (522.7 Hz) through the filter.
double filtered_level(int type, int cutoff, int mode = 1, int resonance = 0) {
    analog_kit kit(RATE, mode);
    kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SIN);
    kit.set_ctl(ANALOG_FILTER, type);
    kit.set_ctl(ANALOG_FFREQ, cutoff);
    kit.set_ctl(ANALOG_FEXP, 0);
    kit.set_ctl(ANALOG_FRES, resonance);
    kit.queue(synth_note_on(60, 1));
    kit.render(RATE / 2);
    double hz = synth_note_hz(60);
    return kit_tone(kit.out[0], hz, RATE, RATE / 4, RATE / 4 + (int64_t)(RATE / hz * 40));
}

TEST(analog_generator, filter_cutoff_shapes_the_tone) {
    // The state-variable filter's cutoff k (Hz): a 12 dB low-pass passes 1/q = 1/1.5 at the
    // cutoff, 1 well below and 1/16 two octaves above; a 24 dB one squares it.
    const double f = synth_note_hz(60);
    struct row {
        const char* name;
        int         type, cutoff, mode;
        double      level, tolerance;
    };
    const row rows[] = {
        {"LP 12 at the cutoff", 1, (int)f, 1, 1 / 1.5, 0.03},
        {"LP 12 an octave of room", 1, (int)(8 * f), 1, 1.0, 0.03},
        {"LP 12 two octaves below the tone", 1, (int)(f / 4), 1, 1 / 16.0, 0.01},
        {"HP 12 two octaves above the tone", 2, (int)(4 * f), 1, 1 / 16.0, 0.01},
        {"HP 12 well below", 2, (int)(f / 8), 1, 1.0, 0.03},
        {"BP 12 at the cutoff", 3, (int)f, 1, 1 / 1.5, 0.03},
        {"LP 24 at the cutoff", 5, (int)f, 1, 1 / 1.5 / 1.5, 0.03},
        {"LP 24 two octaves below", 5, (int)(f / 4), 1, 1 / 256.0, 0.003},
        // LQ halves k and runs one pass a frame: its cutoff is k / 4, its low-pass gain 0.5.
        {"LQ LP 12 at a quarter of k", 1, (int)(4 * f), 3, 0.5 / 1.5, 0.03},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(filtered_level(r.type, r.cutoff, r.mode), r.level, r.tolerance);
    }
    // Resonance narrows the damping: at the cutoff the level rises to 1024 / (1536 - 1530).
    EXPECT_GT(filtered_level(1, (int)f, 1, 1530), 20.0);
}

TEST(analog_generator, filter_envelope_opens_and_closes_the_cutoff) {
    analog_kit kit;
    kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_SIN);
    kit.set_ctl(ANALOG_FILTER, 1);
    kit.set_ctl(ANALOG_FFREQ, 14000);
    kit.set_ctl(ANALOG_FEXP, 0);
    kit.set_ctl(ANALOG_FENV, 1);  // sustain off: rise, then fall at once
    kit.set_ctl(ANALOG_FATTACK, 100);
    kit.set_ctl(ANALOG_FRELEASE, 50);
    kit.queue(synth_note_on(84, 1));  // 2091 Hz
    kit.render(4100);
    // Attack: (156^2 + 32) x 64 a sub-block, 22 sub-blocks to the top; release (304^2 + 32) x 64,
    // 6 sub-blocks to 0. Cutoff k = 14000 x env: the tone passes once k is well above it.
    auto level = [&](int64_t at) { return kit_rms(kit.out[0], at, at + 64); };
    EXPECT_LT(level(0), 0.2);
    EXPECT_GT(level(21 * 64), 0.6);
    EXPECT_EQ(kit.d()->voices[0].fenv, 0);
    EXPECT_EQ(kit.d()->voices[0].fstage, 0);
    // Closed from sub-block 27 on: the held low-pass output decays by 255/256 a frame.
    const std::vector<float>& o = kit.out[0];
    for (size_t i = 28 * 64; i < 4000; i += 333) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(o[i + 1], o[i] * 0.99609375f, 1e-6);
    }
    EXPECT_LT(level(3000), 0.01);
}

// [SECTION] Drawn wave, extremes, song

TEST(analog_generator, drawn_wave_comes_from_chunk_0) {
    analog_kit kit(RATE, 3);
    drawn_wave ramp;
    for (int i = 0; i < SYNTH_DRAWN_LEN; i++) ramp.v[i] = (int8_t)(i * 8 - 128);
    msynth_new_chunk((uint32_t)kit.mod, 0, SYNTH_DRAWN_LEN, 0, 44100, kit.net);
    memcpy(msynth_get_chunk((uint32_t)kit.mod, 0, kit.net), ramp.v, SYNTH_DRAWN_LEN);
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    kit.set_ctl(ANALOG_WAVEFORM, ANALOG_WAVE_DRAWN);
    kit.queue(synth_note_on(36, 1));
    kit.render(1000);
    synth_step s = synth_step_of_pitch(synth_note_pitch(36), RATE);
    uint32_t P = 0, p = 0;
    for (int i = 0; i < 1000; i++) {
        if (i >= 100) {
            ASSERT_FLOAT_EQ(kit.out[0][(size_t)i], ramp.v[P & 31] / 128.0f) << "frame " << i;
        }
        p += s.f;
        P += s.i + (p >> 16);
        p &= 0xFFFF;
    }
    float v[4] = {};
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_READ_CURVE;
    e.offset = 4;
    e.values = v;
    EXPECT_EQ(msynth_analog_generator(kit.mod, &e, kit.net), 4);
    EXPECT_FLOAT_EQ(v[2], -112.0f / 127);
}

// Pitches at and beyond the ends of their range held for seconds (the phase times 8192 of
// the triangle passes 2^31), phases of both signs, every waveform, rates below and above
// 44100 and every controller at its ends give finite output and, under UBSan, no signed
// overflow: the products that pass 32 bits are worked in 64.
TEST(analog_generator, extreme_values_stay_finite) {
    auto notes = [](module_kit& kit) {
        const int32_t pitches[] = {INT32_MIN, -40000, -7681 * 4, 0, 1701, 30720, 33000, INT32_MAX};
        for (int k = 0; k < 8; k++) kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, k, pitches[k], 65535));
        kit.render(64);
        for (int k = 0; k < 8; k++) {
            msynth_event e = synth_voice_event(MSYNTH_CMD_SET_PHASE, k);
            e.i.val = k % 2 ? INT32_MIN : INT32_MAX;
            kit.queue(e);
            for (uint16_t c : {0, 1, 2, 7, 9, 10, 11}) kit.queue(synth_local_ctl(c, 0x8000, k));
            kit.queue(kit_note(MSYNTH_CMD_SET_PITCH, k, k % 2 ? INT32_MAX : INT32_MIN, 65535));
        }
    };
    kit_extremes(msynth_analog_generator, RATE, notes);
    for (int rate : {8000, 48000, 192000}) {
        for (int w = 0; w < ANALOG_WAVES; w++) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " waveform " + std::to_string(w));
            analog_kit kit(rate, w % 4);
            kit.set_ctl(ANALOG_WAVEFORM, w);
            kit.set_ctl(ANALOG_FILTER, 1 + w % 8);
            kit.set_ctl(ANALOG_FRES, 1530);
            kit.set_ctl(ANALOG_NOISE, 256);
            for (int k = 0; k < ANALOG_OPTS; k++) kit.option(k, k != ANALOG_OPT_NO_SMOOTH);
            notes(kit);
            kit.render(rate * 3);  // a high note held: its phase integer part wraps
            ASSERT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
        }
    }
}

// The song engine plays a pattern into an Analog generator: each note starts on its line and
// sounds at its pitch.
TEST(analog_generator, pattern_notes_start_on_their_lines_at_their_pitch) {
    test_song s;
    s.init(0);
    int g = synth_song_add(s, msynth_analog_generator);
    ASSERT_GT(g, 0);
    int32_t* ctl = ((analog_generator_data*)s.e.net->mods[g].data)->ctl;
    ctl[ANALOG_WAVEFORM] = ANALOG_WAVE_SIN;
    ctl[ANALOG_EXP_ENV] = 0;
    ctl[ANALOG_VOLUME] = 256;
    const int notes[4] = {45, 52, 57, 64};
    int p = s.pattern(8, 1, 0);
    for (int k = 0; k < 4; k++) s.set(p, 0, 2 * k, cell_of(notes[k] + 1, 0, g + 1));
    s.queue_play(0);
    const int line = 6 * TICK_FRAMES;
    std::vector<float> left = synth_song_left(s, 8 * line, 882);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE("note " + std::to_string(notes[k]));
        int64_t start = 2 * k * line;
        if (k == 0) {
            EXPECT_LE(synth_first_above(left, 0.01f), 16);
        } else {
            // The old note's release crosses the new one's rise: the new pitch is heard at once.
            double early = synth_crossing_hz(left, start + 200, start + 1200, 44100);
            EXPECT_NEAR(early / synth_note_hz(notes[k]), 1.0, 0.02);
            double late = synth_crossing_hz(left, start - 1200, start - 200, 44100);
            EXPECT_NEAR(late / synth_note_hz(notes[k - 1]), 1.0, 0.02);
        }
        double hz = synth_crossing_hz(left, start + 200, start + 2 * line - 100, 44100);
        EXPECT_NEAR(hz / synth_note_hz(notes[k]), 1.0, 0.001) << hz;
    }
    s.deinit();
}

}  // namespace
