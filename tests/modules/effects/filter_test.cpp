// tests/modules/effects/filter_test.cpp: the Filter through a real net: magnitude responses of the
// four types in both qualities, with resonance and several stages, against the state-variable
// filter's transfer function (computed in double from the Part's update equations); white
// noise from sox; roll-off with volume; a zero cutoff; smoothing, impulse and the quirks of
// old projects; the LFO (range, units, restarts, 64-bit line phases, display); the tail.
#include <complex>

#include "modules/effects/filter.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

using cplx = std::complex<double>;
enum { LP, HP, BP, NOTCH };

// Frequency coefficient f of a cutoff in Hz, as the Part computes it in integers.
static double coef_f(int freq, int rate, bool hq) {
    int64_t C = (int64_t)freq * 256;
    int64_t a = hq ? (C / 256) * 32768 / (2 * (int64_t)rate) : (C / 512) * 32768 / rate;
    int64_t prod = a * 6433;
    return (prod >= (1 << 25) ? 1023 : prod / 32768) / 1024.0;
}

// One stage's response at w (radians per frame). One step: L' = L + f B,
// B' = B + f (x - q B - L'), i.e. s' = A s + b x with A = [1 f; -f 1-fq-f^2], b = [0 f].
static cplx stage_response(int type, bool hq, double f, double q, double w) {
    cplx zi = std::polar(1.0, -w);
    double a11 = 1, a12 = f, a21 = -f, a22 = 1 - f * q - f * f;
    if (!hq) {
        // The state after the step, S = (I - zi A)^-1 b.
        cplx m11 = 1.0 - zi * a11, m12 = -zi * a12, m21 = -zi * a21, m22 = 1.0 - zi * a22;
        cplx det = m11 * m22 - m12 * m21;
        cplx L = (-m12 * f) / det, B = (m11 * f) / det;
        cplx n = 1.0 - q * zi * B;  // uses the band before the step
        cplx h = n - L;
        return type == LP ? L : type == HP ? h : type == BP ? B : n;
    }
    // Two steps per frame: S = (I - zi A^2)^-1 (A + I) b; s0 = zi S, s1 = A s0 + b.
    double b11 = a11 * a11 + a12 * a21, b12 = a11 * a12 + a12 * a22;
    double b21 = a21 * a11 + a22 * a21, b22 = a21 * a12 + a22 * a22;
    double r1 = a12 * f, r2 = (a22 + 1) * f;
    cplx m11 = 1.0 - zi * b11, m12 = -zi * b12, m21 = -zi * b21, m22 = 1.0 - zi * b22;
    cplx det = m11 * m22 - m12 * m21;
    cplx L2 = (r1 * m22 - m12 * r2) / det, B2 = (m11 * r2 - m21 * r1) / det;
    cplx L0 = zi * L2, B0 = zi * B2;
    cplx L1 = a11 * L0 + a12 * B0, B1 = a21 * L0 + a22 * B0 + f;
    cplx n1 = 1.0 - q * B0, h1 = n1 - L1;
    cplx n2 = 1.0 - q * B1, h2 = n2 - L2;
    switch (type) {
    case LP: return (L1 + L0) / 2.0;
    case BP: return (B1 + B0) / 2.0;
    case HP: return (h1 + zi * h2) / 2.0;
    default: return (n1 + zi * n2) / 2.0;
    }
}

struct filter_case {
    int type, mode, freq, resonance, roll_off, volume = 256, mix = 256;
};

// The whole path: stages in series each times the wet gain, plus the dry part.
static cplx filter_response(const filter_case& c, int rate, double hz) {
    bool hq = c.mode < 2;
    double w = 2 * M_PI * hz / rate, f = coef_f(c.freq, rate, hq);
    double g = (double)(c.volume * c.mix) / 65536.0;
    cplx h = 1.0;
    for (int s = 0; s <= c.roll_off; s++) {
        double q = (s == c.roll_off ? 1536 - c.resonance : 1536) / 1024.0;
        h *= g * stage_response(c.type, hq, f, q, w);
    }
    if (c.mix < 256) h += (double)((256 - c.mix) * c.volume) / 65536.0;
    return h;
}

static void apply(module_kit& kit, const filter_case& c) {
    kit.set_ctl(FILTER_TYPE, c.type);
    kit.set_ctl(FILTER_MODE, c.mode);
    kit.set_ctl(FILTER_FREQ, c.freq);
    kit.set_ctl(FILTER_RESONANCE, c.resonance);
    kit.set_ctl(FILTER_ROLL_OFF, c.roll_off);
    kit.set_ctl(FILTER_VOLUME, c.volume);
    kit.set_ctl(FILTER_MIX, c.mix);
    kit.command(MSYNTH_CMD_SKIP_SMOOTHING);
}

TEST(filter, magnitude_response) {
    struct row {
        const char* name;
        int         rate;
        filter_case c;
        double      hz[3];
    } rows[] = {
        {"LP LQ", 44100, {LP, 2, 1000, 0, 0}, {300, 1000, 4000}},
        {"LP HQ", 44100, {LP, 0, 1000, 0, 0}, {300, 1000, 4000}},
        {"HP HQ", 44100, {HP, 0, 2000, 0, 0}, {500, 2000, 8000}},
        {"HP LQ", 48000, {HP, 2, 2000, 600, 0}, {500, 2000, 8000}},
        {"BP resonant HQ", 44100, {BP, 0, 1000, 1200, 0}, {700, 1000, 1400}},
        {"BP LQ", 96000, {BP, 3, 3000, 0, 0}, {1000, 3000, 9000}},
        {"notch LQ", 44100, {NOTCH, 2, 3000, 0, 0}, {1000, 3000, 9000}},
        {"notch HQ", 22050, {NOTCH, 0, 2000, 300, 0}, {500, 2000, 6000}},
        {"LP 48dB HQ", 44100, {LP, 0, 5000, 500, 3}, {1000, 5000, 10000}},
        {"HP 24dB LQ mono", 44100, {HP, 3, 500, 0, 1}, {100, 500, 3000}},
        {"LP high cutoff HQ", 22050, {LP, 0, 14000, 0, 0}, {1000, 5000, 9000}},
        {"half mix", 44100, {LP, 2, 1000, 0, 0, 200, 128}, {300, 1000, 4000}},
    };
    for (const row& r : rows) {
        for (double hz : r.hz) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(hz));
            module_kit kit(msynth_filter, r.rate);
            apply(kit, r.c);
            int n = r.rate / 2;
            kit.play(kit_sine(hz, r.rate, n, 0.25));
            kit.render(n);
            double want = 0.25 * std::abs(filter_response(r.c, r.rate, hz));
            EXPECT_NEAR(kit_tone(kit.out[0], hz, r.rate, r.rate / 4, r.rate / 2), want, want * 0.005 + 1e-5);
        }
    }
}

// White noise has equal power at every frequency: what passes is the mean of |H|^2.
TEST(filter, white_noise_power) {
    std::vector<float> noise = kit_sox("synth 2 whitenoise vol 0.5", 44100);
    ASSERT_EQ(noise.size(), 88200u) << "sox makes the noise";
    filter_case cases[] = {{LP, 2, 2000, 0, 0}, {HP, 0, 5000, 800, 1}, {BP, 0, 1000, 0, 0}};
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.type);
        module_kit kit(msynth_filter);
        apply(kit, c);
        kit.play(noise);
        kit.render((int64_t)noise.size());
        double mean = 0;
        for (int k = 0; k < 4096; k++) mean += std::norm(filter_response(c, 44100, (k + 0.5) * 22050.0 / 4096));
        double want = kit_rms(noise, 4410, 88200) * std::sqrt(mean / 4096);
        EXPECT_NEAR(kit_rms(kit.out[0], 4410, 88200), want, want * 0.03);
    }
}

TEST(filter, roll_off_multiplies_the_volume_in_per_stage) {
    module_kit kit(msynth_filter);
    filter_case c = {LP, 0, 14000, 0, 3, 128, 256};
    apply(kit, c);
    kit.play(kit_sine(100, 44100, 22050, 0.5));
    kit.render(22050);
    double gain = kit_tone(kit.out[0], 100, 44100, 11025, 22050) / 0.5;
    EXPECT_NEAR(gain, 1.0 / 16, 0.002);
}

TEST(filter, zero_cutoff_decays_lp_and_bp) {
    for (int type : {LP, BP}) {
        for (int mode : {0, 2}) {
            SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(mode));
            module_kit kit(msynth_filter);
            apply(kit, {type, mode, 1000, 0, 0});
            kit.set_ctl(FILTER_RESPONSE, 256);
            kit.play(kit_sine(200, 44100, 44100, 0.5));
            kit.render(4410);
            kit.set_ctl(FILTER_FREQ, 0);
            kit.clear_output();
            kit.render(2000);
            // The next control update (every 5 ms in the default LFO unit) takes the cutoff to 0.
            for (int i = 221; i < 2000; i++)
                ASSERT_NEAR(kit.out[0][i], kit.out[0][i - 1] * 0.99609375f, 1e-7) << i;
            EXPECT_GT(std::fabs(kit.out[0][221]), 1e-3);
        }
    }
}

TEST(filter, smoothing_and_impulse) {
    module_kit kit(msynth_filter, 48000);
    filter_data* d = kit.data<filter_data>();
    kit.play(kit_noise(48000));
    EXPECT_EQ(d->cutoff, 14000 * 256);
    kit.set_ctl(FILTER_LFO_UNIT, 1);  // control updates every millisecond
    // Response 8: 8 x 14000 / 256 = 437.5 Hz per millisecond.
    kit.set_ctl(FILTER_FREQ, 1000);
    kit.render(10 * 48, 48);
    EXPECT_EQ(d->cutoff, 14000 * 256 - 10 * 8 * 14000);
    kit.render(48 * 30, 48);
    EXPECT_EQ(d->cutoff, 1000 * 256) << "it stops at the target";
    // An impulse throws the cutoff to 2000 Hz at once, and it glides back up.
    kit.set_ctl(FILTER_FREQ, 14000);
    kit.set_ctl(FILTER_IMPULSE, 2000);
    kit.render(10 * 48, 48);
    EXPECT_EQ(d->cutoff, 2000 * 256 + 10 * 8 * 14000);
    // Response 0 freezes everything but the impulse; 256 jumps.
    kit.set_ctl(FILTER_RESPONSE, 0);
    int32_t frozen = d->cutoff;
    kit.render(48 * 20, 48);
    EXPECT_EQ(d->cutoff, frozen);
    kit.set_ctl(FILTER_IMPULSE, 3000);
    kit.render(48 * 20, 48);
    EXPECT_EQ(d->cutoff, 3000 * 256);
    kit.set_ctl(FILTER_RESPONSE, 256);
    kit.render(48, 48);
    EXPECT_EQ(d->cutoff, 14000 * 256);
    // Exponential: 7000 x 7000 / 14000.
    kit.set_ctl(FILTER_EXPONENTIAL, 1);
    kit.set_ctl(FILTER_FREQ, 7000);
    kit.render(48, 48);
    EXPECT_EQ(d->cutoff, 3500 * 256);
}

TEST(filter, old_projects_scale_the_gain_in_integers) {
    struct row {
        uint32_t version;
        double   wet, dry;
    } rows[] = {{KIT_VERSION, 100 * 200 / 65536.0, 56 * 100 / 65536.0},
                {0x01070000, ((100 * 200) >> 8) / 256.0, ((56 * 100) >> 8) / 256.0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.version);
        module_kit kit(msynth_filter, 44100, r.version);
        apply(kit, {LP, 2, 14000, 0, 0, 100, 200});
        kit.play(kit_constant(0.5f, 4410));
        kit.render(4410);
        // A constant passes the low-pass unchanged: only the gains count.
        EXPECT_NEAR(kit.out[0][4409], 0.5 * (r.wet + r.dry), 1e-5);
    }
    // Version 1.7.0.0 raises the volume in one step whatever the response.
    for (uint32_t version : {0x01070000u, KIT_VERSION}) {
        SCOPED_TRACE(version);
        module_kit kit(msynth_filter, 48000, version);
        kit.set_ctl(FILTER_LFO_UNIT, 1);
        kit.set_ctl(FILTER_RESPONSE, 1);
        kit.set_ctl(FILTER_VOLUME, 0);
        kit.command(MSYNTH_CMD_SKIP_SMOOTHING);
        kit.set_ctl(FILTER_VOLUME, 256);
        kit.render(96, 48);
        EXPECT_EQ(kit.data<filter_data>()->volume, version == 0x01070000 ? 256 * 256 : 2 * 256);
    }
}

// [SECTION] LFO

TEST(filter, lfo_swings_around_a_lowered_centre) {
    module_kit kit(msynth_filter, 48000);
    filter_data* d = kit.data<filter_data>();
    kit.set_ctl(FILTER_RESPONSE, 256);
    kit.set_ctl(FILTER_LFO_AMP, 256);
    kit.set_ctl(FILTER_LFO_UNIT, 2);  // Hz
    kit.set_ctl(FILTER_LFO_FREQ, 4);
    int lo = 1 << 30, hi = 0;
    for (int ms = 0; ms < 600; ms++) {
        kit.render(48, 48);
        lo = std::min(lo, d->cutoff / 256);
        hi = std::max(hi, d->cutoff / 256);
    }
    // Centre 14000 - 7000, swing 255 x 7000 / 256 = 6972 each way.
    EXPECT_EQ(lo, 7000 - 6972);
    EXPECT_EQ(hi, 7000 + 6972);
}

TEST(filter, lfo_units_and_waveforms_move_the_cutoff) {
    for (int unit = 0; unit <= 6; unit++) {
        for (int wave = 0; wave <= 4; wave++) {
            SCOPED_TRACE(std::to_string(unit) + "/" + std::to_string(wave));
            module_kit kit(msynth_filter);
            kit.set_ctl(FILTER_RESPONSE, 256);
            kit.set_ctl(FILTER_FREQ, 7000);
            kit.set_ctl(FILTER_LFO_AMP, 200);
            kit.set_ctl(FILTER_LFO_UNIT, unit);
            kit.set_ctl(FILTER_LFO_FREQ, unit == 0 ? 100 : unit == 1 ? 50 : unit == 2 ? 10 : 1);
            std::vector<int> seen;
            for (int b = 0; b < 100; b++) {
                kit.render(441, 441);
                seen.push_back(kit.data<filter_data>()->cutoff / 256);
            }
            std::sort(seen.begin(), seen.end());
            EXPECT_GT(seen.back() - seen.front(), 2000);
            EXPECT_GE(seen.front(), 0);
            EXPECT_LE(seen.back(), 14000);
        }
    }
}

TEST(filter, lfo_in_ms_with_frequency_zero_stands_still) {
    module_kit kit(msynth_filter);
    kit.set_ctl(FILTER_LFO_UNIT, 1);
    kit.set_ctl(FILTER_LFO_FREQ, 0);
    kit.set_ctl(FILTER_LFO_PHASE, 100);
    int64_t phase = kit.data<filter_data>()->lfo_phase;
    kit.render(44100);
    EXPECT_EQ(kit.data<filter_data>()->lfo_phase, phase);
}

static msynth_event note_on() {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_NOTE_ON;
    return e;
}

TEST(filter, notes_restart_the_lfo_in_every_version_clean_in_newer_ones) {
    for (uint32_t version : {0x01080000u, 0x010902FFu, KIT_VERSION}) {
        SCOPED_TRACE(version);
        module_kit kit(msynth_filter, 44100, version);
        filter_data* d = kit.data<filter_data>();
        kit.set_ctl(FILTER_LFO_AMP, 100);
        kit.set_ctl(FILTER_LFO_PHASE, 64);  // Hz*0.02: ((64 x 128) >> 2) AND 8191
        EXPECT_EQ(d->lfo_phase, 2048);
        kit.render(10000);
        EXPECT_NE(d->lfo_phase, 2048);
        msynth_event e = note_on();
        msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
        EXPECT_EQ(d->lfo_phase, 2048);
        kit.render(10000);
        kit.command(MSYNTH_CMD_CLEAN);
        EXPECT_EQ(d->lfo_phase == 2048, version > 0x010902FF);
    }
}

// 60 BPM at 44100 Hz and 75 ticks per line: a line / 8 is 4410000 frames x 256, so the
// phase of a full "Set LFO phase" is 2257920000, past 2^31.
TEST(filter, line_phases_are_worked_in_64_bits) {
    module_kit kit(msynth_filter);
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SPEED_CHANGED;
    e.i.val = 470400;
    e.i.tpl = 75;
    msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
    filter_data* d = kit.data<filter_data>();
    kit.set_ctl(FILTER_LFO_UNIT, 4);
    kit.set_ctl(FILTER_LFO_AMP, 256);
    kit.set_ctl(FILTER_LFO_FREQ, 1);
    kit.set_ctl(FILTER_LFO_PHASE, 256);
    EXPECT_EQ(d->lfo_phase, 2257920000ll);
    kit.play(kit_noise(44100));
    kit.render(44100);
    EXPECT_GE(d->lfo_phase, 0);
    EXPECT_LT(d->lfo_phase, 4410000ll * 512);
    int shown = kit.module()->ctls[FILTER_LFO_PHASE].normal;
    EXPECT_EQ(shown, (int)((d->lfo_phase / 4410000) >> 1) & 255);
}

TEST(filter, tail_of_two_seconds_while_the_lfo_runs_on) {
    module_kit kit(msynth_filter);
    kit.set_ctl(FILTER_LFO_AMP, 100);
    kit.set_ctl(FILTER_LFO_FREQ, 50);
    kit.play(kit_noise(1024));
    kit.render(1024);
    kit.clear_output();
    kit.render(44100 * 3, 441);
    size_t calls = 0;
    while (calls < kit.answers.size() && kit.answers[calls] == MSYNTH_RENDER_SIGNAL) calls++;
    EXPECT_EQ(calls, 200u);  // 88200 / 441
    int shown = kit.module()->ctls[FILTER_LFO_PHASE].normal;
    uint16_t counter = kit.module()->change_counter;
    kit.render(44100 / 4, 441);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    EXPECT_NE(kit.module()->ctls[FILTER_LFO_PHASE].normal, shown) << "the shown phase keeps moving";
    EXPECT_NE(kit.module()->change_counter, counter);
}

TEST(filter, mono_modes) {
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        module_kit kit(msynth_filter);
        kit.set_ctl(FILTER_MODE, mode);
        kit.play(kit_noise(1024));
        kit.render(1024);
        EXPECT_EQ(kit.module()->output_num, mode == 1 || mode == 3 ? 1 : 2);
        EXPECT_EQ(kit.module()->input_num, kit.module()->output_num);
    }
}

TEST(filter, extreme_controllers_stay_finite) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_filter, rate);
}
