// tests/modules/effects/filter_pro_test.cpp: Filter Pro through a real net: the nine types and the
// cascade against the cookbook formulas computed here in double precision; the target cutoff
// (finetune, scale, exponential curve, LFO shapes and the sweep kept inside 0..22000 Hz);
// smoothing; the LFO clock in every unit, also at tempos whose line phases pass 2^31; mix,
// volume, mode and the silent tail; extreme controller values.
#include <complex>

#include "modules/effects/filter_pro.h"
#include "modules/module_kit.h"

// AddGlobalTestEnvironment hands the environment to googletest, which sets it up before the first
// test in the binary runs and keeps ownership of the pointer.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

using cplx = std::complex<double>;
// These values are sent as they are to FILTER_PRO_TYPE and also pick the branch in cookbook, so
// their order must match the module's type list; HIGH_SHELF has no case of its own and falls to
// the default branch.
enum { LP, HP, BP_SKIRT, BP_PEAK, NOTCH, ALLPASS, PEAKING, LOW_SHELF, HIGH_SHELF };

// One cookbook section's response at hz.
static cplx cookbook(int type, double f0, double q, double db, int rate, double hz) {
    // w0 is the cutoff as an angle per frame, e.g. f0 1000 at 44100 gives about 0.1425 rad.
    double w0 = 2 * M_PI * f0 / rate, sn = std::sin(w0), cs = std::cos(w0);
    // A is the square root of the linear gain (db +12 gives A about 1.995), al is the bandwidth
    // term from Q, and sa is the shelf term 2 sqrt(A) al.
    double al = sn / (2 * q), A = std::pow(10.0, db / 40), sa = 2 * std::sqrt(A) * al;
    // The denominator shared by the plain types; peaking and both shelves overwrite the parts they
    // change.
    double b[3], a[3] = {1 + al, -2 * cs, 1 - al};
    switch (type) {
    case LP:        b[0] = (1 - cs) / 2, b[1] = 1 - cs, b[2] = (1 - cs) / 2; break;
    case HP:        b[0] = (1 + cs) / 2, b[1] = -(1 + cs), b[2] = (1 + cs) / 2; break;
    case BP_SKIRT:  b[0] = sn / 2, b[1] = 0, b[2] = -sn / 2; break;
    case BP_PEAK:   b[0] = al, b[1] = 0, b[2] = -al; break;
    case NOTCH:     b[0] = 1, b[1] = -2 * cs, b[2] = 1; break;
    case ALLPASS:   b[0] = 1 - al, b[1] = -2 * cs, b[2] = 1 + al; break;
    // Peaking keeps a[1] = -2 cos w0 and only moves the outer coefficients by A.
    case PEAKING:
        b[0] = 1 + al * A, b[1] = -2 * cs, b[2] = 1 - al * A;
        a[0] = 1 + al / A, a[2] = 1 - al / A;
        break;
    case LOW_SHELF:
        b[0] = A * ((A + 1) - (A - 1) * cs + sa), b[1] = 2 * A * ((A - 1) - (A + 1) * cs);
        b[2] = A * ((A + 1) - (A - 1) * cs - sa);
        a[0] = (A + 1) + (A - 1) * cs + sa, a[1] = -2 * ((A - 1) + (A + 1) * cs);
        a[2] = (A + 1) + (A - 1) * cs - sa;
        break;
    // Every type past LOW_SHELF lands here, so this is the high shelf: the low-shelf formulas with
    // the sign of each cos term flipped.
    default:
        b[0] = A * ((A + 1) + (A - 1) * cs + sa), b[1] = -2 * A * ((A - 1) + (A + 1) * cs);
        b[2] = A * ((A + 1) + (A - 1) * cs - sa);
        a[0] = (A + 1) - (A - 1) * cs + sa, a[1] = 2 * ((A - 1) - (A + 1) * cs);
        a[2] = (A + 1) - (A - 1) * cs - sa;
        break;
    }
    // The response is taken on the unit circle with z1 = e^-jw; a[0] is not divided out, because
    // it appears in both the numerator and the denominator and cancels.
    cplx z1 = std::polar(1.0, -2 * M_PI * hz / rate), z2 = z1 * z1;
    return (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
}

// The defaults give Q 1 through (q_ctl / 16384)^4, a gain of 0 dB and a single section.
struct fp_case {
    int type, freq, q_ctl = 16384, gain_ctl = 16384, roll_off = 0;
};

// Skipping smoothing puts the new controller values in at once, so the measured tone does not
// include a glide from the defaults.
static void apply(module_kit& kit, const fp_case& c) {
    kit.set_ctl(FILTER_PRO_TYPE, c.type);
    kit.set_ctl(FILTER_PRO_FREQ, c.freq);
    kit.set_ctl(FILTER_PRO_Q, c.q_ctl);
    kit.set_ctl(FILTER_PRO_GAIN, c.gain_ctl);
    kit.set_ctl(FILTER_PRO_ROLL_OFF, c.roll_off);
    kit.command(MSYNTH_CMD_SKIP_SMOOTHING);
}

TEST(filter_pro, nine_types_against_the_cookbook) {
    struct row {
        const char* name;
        int         rate;
        fp_case     c;
        double      hz[3];
    } rows[] = {
        {"LP", 44100, {LP, 1000}, {300, 1000, 4000}},
        {"LP resonant", 48000, {LP, 2000, 24000}, {500, 2000, 3000}},
        {"HP", 44100, {HP, 2000}, {500, 2000, 8000}},
        {"BP constant skirt, Q 2", 44100, {BP_SKIRT, 1000, 19484}, {500, 1000, 2000}},
        {"BP 0 dB peak", 96000, {BP_PEAK, 3000, 12000}, {1000, 3000, 9000}},
        {"notch", 44100, {NOTCH, 3000}, {1000, 2800, 9000}},
        {"all-pass", 44100, {ALLPASS, 1000}, {300, 1000, 4000}},
        {"peaking +12 dB", 44100, {PEAKING, 1000, 16384, 24576}, {300, 1000, 4000}},
        {"low shelf -12 dB", 44100, {LOW_SHELF, 500, 16384, 8192}, {100, 500, 4000}},
        {"high shelf +24 dB", 22050, {HIGH_SHELF, 2000, 16384, 32768}, {300, 2000, 8000}},
        {"LP 36 dB", 44100, {LP, 5000, 16384, 16384, 2}, {1000, 5000, 8000}},
    };
    // A fresh kit for each frequency keeps one tone's filter state out of the next measurement.
    for (const row& r : rows) {
        for (double hz : r.hz) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(hz));
            module_kit kit(msynth_filter_pro, r.rate);
            apply(kit, r.c);
            // Half a second of tone; only the second quarter-second onward is measured, after the
            // start-up transient has died down.
            int n = r.rate / 2;
            kit.play(kit_sine(hz, r.rate, n, 0.25));
            kit.render(n);
            // The controllers are mapped as the module maps them: q_ctl 19484 gives (1.1892)^4,
            // about Q 2, gain 24576 gives +12 dB, 32768 gives +24 dB and 8192 gives -12 dB.
            double q = std::pow(r.c.q_ctl / 16384.0, 4), db = (r.c.gain_ctl - 16384) * 24.0 / 16384;
            // roll_off r runs r + 1 identical sections in series, so the single-section magnitude
            // is raised to r + 1; e.g. "LP 36 dB" with roll_off 2 is cubed.
            double want = 0.25 * std::pow(std::abs(cookbook(r.c.type, r.c.freq, q, db, r.rate, hz)), r.c.roll_off + 1);
            // The tolerance is 0.5 % of the expected value plus a small floor, so deep stop-band
            // values near zero still pass.
            EXPECT_NEAR(kit_tone(kit.out[0], hz, r.rate, r.rate / 4, r.rate / 2), want, want * 0.005 + 1e-5);
            // Both channels are checked, because the stereo path must filter the right channel the
            // same way.
            EXPECT_NEAR(kit_tone(kit.out[1], hz, r.rate, r.rate / 4, r.rate / 2), want, want * 0.005 + 1e-5);
        }
    }
}

TEST(filter_pro, target_cutoff) {
    struct row {
        const char* name;
        int         freq, fine, scale, expo, amp, wave;
        int64_t     phase;  // Hz*0.02 unit: index = phase / 16
        float       want;
    } rows[] = {
        {"plain", 1000, 1000, 100, 0, 0, 0, 0, 1000.0f},
        {"finetune +0.5 Hz", 1000, 1500, 100, 0, 0, 0, 0, 1000.5f},
        {"zero cutoff without finetune", 0, 0, 100, 0, 0, 0, 0, -1.0f},
        {"scale 50 %", 1000, 1000, 50, 0, 0, 0, 0, 500.0f},
        {"exponential", 11000, 1000, 100, 1, 0, 0, 0, 5500.0f},
        {"square, low cutoff, full depth", 100, 1000, 100, 0, 32768, 3, 0, 100 + 255 * 42.96875f + 10900},
        {"square second half", 100, 1000, 100, 0, 32768, 3, 256 * 16, 100 - 255 * 42.96875f + 10900},
        {"saw at its middle, high cutoff", 21000, 1000, 100, 0, 16384, 1, 255 * 16, 21000 - 5500 + 1000},
        {"saw2 at its start", 5000, 1000, 100, 0, 8192, 2, 0, 5000 + 255 * 42.96875f / 4},
        {"sin at its peak", 11000, 1000, 100, 0, 32768, 0, 128 * 16, 11000 + 255 * 42.96875f},
        {"sin negated in the second half", 11000, 1000, 100, 0, 32768, 0, 384 * 16, 11000 - 255 * 42.96875f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_filter_pro);
        kit.set_ctl(FILTER_PRO_FREQ, r.freq);
        kit.set_ctl(FILTER_PRO_FINETUNE, r.fine);
        kit.set_ctl(FILTER_PRO_FREQ_SCALE, r.scale);
        kit.set_ctl(FILTER_PRO_EXPONENTIAL, r.expo);
        kit.set_ctl(FILTER_PRO_LFO_AMP, r.amp);
        kit.set_ctl(FILTER_PRO_LFO_WAVEFORM, r.wave);
        // The LFO position is written directly rather than reached by rendering; the sine and
        // square rows use phase / 16 below 256 for the first half of the cycle and above it for
        // the second.
        filter_pro_data* d = kit.data<filter_pro_data>();
        d->lfo_phase = r.phase;
        // filter_pro_target_freq is called directly, so this checks the arithmetic of the target
        // alone, before any smoothing.
        EXPECT_NEAR(filter_pro_target_freq(d), r.want, std::fabs(r.want) * 1e-5 + 1e-3);
    }
}

// Waveform 4 is the random one; index 10 and index 200 both lie in the first half of the cycle.
TEST(filter_pro, random_lfo_draws_once_per_half_cycle) {
    module_kit kit(msynth_filter_pro);
    kit.set_ctl(FILTER_PRO_FREQ, 11000);
    kit.set_ctl(FILTER_PRO_LFO_AMP, 32768);
    kit.set_ctl(FILTER_PRO_LFO_WAVEFORM, 4);
    filter_pro_data* d = kit.data<filter_pro_data>();
    // Setting lfo_half to 1 marks that a new value is due; the call must draw once and clear the
    // flag, as the last check shows.
    d->lfo_half = 1;
    d->lfo_phase = 10 * 16;
    float first = filter_pro_target_freq(d);
    d->lfo_phase = 200 * 16;
    EXPECT_EQ(filter_pro_target_freq(d), first) << "same half cycle, same value";
    // The drawn value must stay within the LFO's full swing around 11000 Hz.
    EXPECT_GE(first, 11000 - 255 * 42.96875f);
    EXPECT_LE(first, 11000 + 256 * 42.96875f);
    EXPECT_EQ(d->lfo_half, 0);
}

// Smoothing moves every value by max(Response, 1) / 1000 of the way per control step.
TEST(filter_pro, smoothing_per_control_step) {
    // Response 0 is treated as 1, so it still moves 0.001 of the way per step rather than
    // freezing.
    for (int response : {0, 1, 500}) {
        SCOPED_TRACE(response);
        module_kit kit(msynth_filter_pro);
        kit.set_ctl(FILTER_PRO_RESPONSE, response);
        // The volume starts at 32768 and its target is 0, so after one step it must read 32768 (1
        // - k); e.g. response 500 gives 16384.
        kit.set_ctl(FILTER_PRO_VOLUME, 0);
        kit.play(kit_constant(0.5f, 4410));
        kit.render(221);  // one 5 ms control step of the default unit: 44100 x 256 / 200 = 220.5 frames
        float k = std::max(response, 1) * 0.001f;
        EXPECT_NEAR(kit.data<filter_pro_data>()->volume, 32768 * (1 - k), 0.01);
    }
}

// Response 1000 gives k = 1: the whole way in one step. Volume 16384 is half of 32768, so the dry
// 0.5 input comes out as 0.25 from the first frame.
TEST(filter_pro, response_1000_applies_at_once) {
    module_kit kit(msynth_filter_pro);
    kit.set_ctl(FILTER_PRO_RESPONSE, 1000);
    kit.set_ctl(FILTER_PRO_VOLUME, 16384);
    kit.set_ctl(FILTER_PRO_MIX, 0);
    kit.play(kit_constant(0.5f, 4410));
    kit.render(32);
    EXPECT_EQ(kit.out[0][0], 0.25f) << "volume and mix reached in the first frame";
}

// The high-pass at 1000 Hz removes DC, so only the dry part survives: 0.5 x volume / 32768 x (1 -
// mix / 32768), e.g. 16384 and 16384 give 0.125.
TEST(filter_pro, mix_and_volume) {
    struct row {
        int   volume, mix;
        float dc;  // output of a DC input of 0.5 through a high-pass (filtered part 0)
        int   answer;
    } rows[] = {
        {32768, 0, 0.5f, MSYNTH_RENDER_SIGNAL},
        {32768, 16384, 0.25f, MSYNTH_RENDER_SIGNAL},
        {16384, 16384, 0.125f, MSYNTH_RENDER_SIGNAL},
        {32768, 32768, 0.0f, MSYNTH_RENDER_SIGNAL},
        {0, 16384, 0.0f, MSYNTH_RENDER_NOTHING},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.volume) + " " + std::to_string(r.mix));
        module_kit kit(msynth_filter_pro);
        apply(kit, {HP, 1000});
        kit.set_ctl(FILTER_PRO_VOLUME, r.volume);
        kit.set_ctl(FILTER_PRO_MIX, r.mix);
        kit.command(MSYNTH_CMD_SKIP_SMOOTHING);
        kit.play(kit_constant(0.5f, 44100));
        kit.render(44100);
        // Frame 40000 is far past the high-pass transient, so the wet part has decayed to zero.
        EXPECT_NEAR(kit.out[0][40000], r.dc, 1e-4);
        // Zero volume must report nothing, while a full-mix row still reports signal even though
        // its output is 0.
        EXPECT_EQ(kit.last_answer(), r.answer);
    }
}

// The LFO position shown in "Set LFO phase" after n control steps, per unit.
TEST(filter_pro, lfo_clock_in_every_unit) {
    struct row {
        const char* name;
        int         unit, freq, steps;
        int32_t     shown;
    } rows[] = {
        {"Hz*0.02: 8 per step of 8192", 0, 8, 100, (800 >> 5) & 255},
        {"ms: a period of 1000 ms", 1, 1000, 250, 64},          // 512 per 1 ms step, 1000 per index
        {"Hz: 2 Hz", 2, 2, 125, 64},                            // 1024 per step
        // 5 ms steps of 56448, ticks of 11264 (x 512 per cycle): the phase wraps at 4 ticks.
        {"tick: a period of 4 ticks", 3, 4, 10, 135},  // 10 x 7225344 mod 5767168 = 3047424
        {"line: a period of 1 line", 4, 1, 3, 129},    // 3 x 3612672 mod 4325376 = 2187264
        {"line/3: three times as fast", 6, 1, 3, 132},
        {"rate 0 holds the phase", 4, 0, 50, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_filter_pro);
        msynth_event speed;
        memset(&speed, 0, sizeof(speed));
        speed.command = MSYNTH_CMD_SPEED_CHANGED;
        // The tick length is given in 1/256 frames; tpl is the number of ticks per line.
        speed.i.val = 44 * 256;  // 44 frames per tick
        speed.i.tpl = 6;
        // The speed event goes straight to the module's handler, the same way the net would
        // deliver it.
        msynth_handle_event((uint32_t)kit.mod, &speed, kit.net);
        kit.set_ctl(FILTER_PRO_LFO_UNIT, r.unit);
        kit.set_ctl(FILTER_PRO_LFO_FREQ, r.freq);
        // The control step in 1/256 frames: 1 ms (11289) for the ms and Hz units, and 5 ms (56448)
        // for the rest.
        int step = r.unit == 1 || r.unit == 2 ? 44100 * 256 / 1000 : 44100 * 256 / 200;
        // Rounding up makes sure the last step completes, e.g. 56448 x 100 / 256 gives 22050
        // frames.
        int64_t n = ((int64_t)step * r.steps + 255) / 256;
        kit.render(n);
        EXPECT_EQ(kit.module()->ctls[FILTER_PRO_LFO_PHASE].normal, r.shown)
            << "phase " << kit.data<filter_pro_data>()->lfo_phase;
    }
}

// At a slow tempo one line of 1/8 is past 2^31 in 1/256 frames x 512: the phase and the
// "Set LFO phase" value are worked in 64 bits.
TEST(filter_pro, line_phase_at_slow_tempo_in_64_bits) {
    module_kit kit(msynth_filter_pro);
    msynth_event speed;
    memset(&speed, 0, sizeof(speed));
    speed.command = MSYNTH_CMD_SPEED_CHANGED;
    speed.i.val = 1 << 28;  // 2^20 frames per tick
    speed.i.tpl = 31;
    msynth_handle_event((uint32_t)kit.mod, &speed, kit.net);
    kit.set_ctl(FILTER_PRO_LFO_UNIT, 4);
    kit.set_ctl(FILTER_PRO_LFO_FREQ, 1);
    kit.set_ctl(FILTER_PRO_LFO_PHASE, 128);  // half a cycle
    // LL is one line / 8 in 1/256 frames: 2^28 x 31 / 8 = 1040187392. Half a cycle at 512 per
    // index then gives LL / 2 x 512, about 2.66e11, well past 2^31.
    int64_t LL = (int64_t)(1 << 28) * 31 / 8;
    EXPECT_EQ(kit.data<filter_pro_data>()->lfo_phase, (1024 * LL / 2048) * 512);
    // One control step barely moves so long a cycle, so the shown phase must still read 128.
    kit.render(221);  // one control step
    EXPECT_EQ(kit.module()->ctls[FILTER_PRO_LFO_PHASE].normal, 128);
    EXPECT_GT(kit.data<filter_pro_data>()->lfo_phase, (int64_t)INT32_MAX);
}

TEST(filter_pro, notes_and_clean_restart_the_lfo) {
    for (uint32_t version : {KIT_VERSION, 0x01090200u}) {
        SCOPED_TRACE(version);
        module_kit kit(msynth_filter_pro, 44100, version);
        kit.set_ctl(FILTER_PRO_LFO_FREQ, 100);
        kit.set_ctl(FILTER_PRO_LFO_PHASE, 64);
        int64_t set = kit.data<filter_pro_data>()->lfo_phase;
        // (64 x 128 >> 2) & 0x1FFF = 2048.
        EXPECT_EQ(set, (64 * 128 >> 2) & 0x1FFF);
        kit.render(2000);
        EXPECT_NE(kit.data<filter_pro_data>()->lfo_phase, set);
        kit.command(MSYNTH_CMD_CLEAN);
        // A clean restarts the LFO only in versions above 0x010902FF; project version 0x01090200
        // keeps the running phase.
        bool restarts = version > 0x010902FF;
        EXPECT_EQ(kit.data<filter_pro_data>()->lfo_phase == set, restarts);
        kit.render(2000);
        msynth_event note;
        memset(&note, 0, sizeof(note));
        note.command = MSYNTH_CMD_NOTE_ON;
        // A zeroed note-on with no other fields set is enough to reset the phase.
        msynth_handle_event((uint32_t)kit.mod, &note, kit.net);
        EXPECT_EQ(kit.data<filter_pro_data>()->lfo_phase, set) << "a note restarts it in every version";
    }
}

TEST(filter_pro, silent_tail) {
    struct row {
        const char* name;
        int         freq, fine;
        int64_t     tail;
    } rows[] = {
        {"2 seconds", 1000, 1000, 88200},
        {"two periods of 0.5 Hz", 1, 500, 2 * 44100 * 1000 / 500},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_filter_pro);
        kit.render(512);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "a new module is silent";
        kit.set_ctl(FILTER_PRO_FREQ, r.freq);
        kit.set_ctl(FILTER_PRO_FINETUNE, r.fine);
        kit.play(kit_noise(1024));
        // Blocks of 256 frames give one answer per 256 frames.
        kit.render(1024, 256);
        kit.clear_output();
        kit.render(r.tail + 1024, 256);
        // Trailing "nothing" answers are trimmed, so last counts the blocks up to the last one
        // with signal; e.g. an 88200-frame tail gives (88200 + 255) / 256 = 345.
        size_t last = kit.answers.size();
        while (last > 0 && kit.answers[last - 1] == MSYNTH_RENDER_NOTHING) last--;
        EXPECT_EQ((int64_t)last, (r.tail + 255) / 256) << "blocks processed after the input";
    }
}

TEST(filter_pro, mode_switch_sets_channels_and_clears_history) {
    module_kit kit(msynth_filter_pro);
    // A 50 Hz low-pass fed a constant 0.8 fills its history with a large value that would ring out
    // if it were kept.
    apply(kit, {LP, 50});
    kit.play(kit_constant(0.8f, 4096));
    kit.render(4096);
    EXPECT_EQ(kit.module()->output_num, 2);
    kit.set_ctl(FILTER_PRO_MODE, 1);
    kit.clear_output();
    // An empty input followed by one frame: any non-zero output could only come from history left
    // before the switch to mono.
    kit.play({});
    kit.render(1, 1);
    EXPECT_EQ(kit.module()->output_num, 1);
    EXPECT_EQ(kit.module()->input_num, 1);
    EXPECT_EQ(kit.out[0][0], 0.0f) << "no ringing from before the switch";
}

TEST(filter_pro, extreme_controller_values) {
    // kit_extremes is run at a low rate and a high rate, since the coefficients depend on the
    // ratio of cutoff to rate.
    for (int rate : {22050, 96000}) kit_extremes(msynth_filter_pro, rate);
}
