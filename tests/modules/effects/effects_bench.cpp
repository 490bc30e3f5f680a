// tests/modules/effects/effects_bench.cpp: the render cost of each effect module at 44100 Hz with
// 256- and 882-frame blocks, in ns per stereo frame ("ns_per_frame"), on white noise through
// a real net. Only the module's own MSYNTH_CMD_RENDER calls are timed (manual time), so the
// source and the net's mixing are left out.
#include <cstring>
#include <vector>

#include "modules/bench_kit.h"
#include "modules/effects/amplifier.h"
#include "modules/effects/compressor.h"
#include "modules/effects/dc_blocker.h"
#include "modules/effects/delay.h"
#include "modules/effects/distortion.h"
#include "modules/effects/echo.h"
#include "modules/effects/eq.h"
#include "modules/control/feedback.h"
#include "modules/effects/filter.h"
#include "modules/effects/filter_pro.h"
#include "modules/effects/flanger.h"
#include "modules/control/gpio.h"
#include "modules/effects/lfo.h"
#include "modules/effects/loop.h"
#include "modules/effects/modulator.h"
#include "modules/effects/pitch_shifter.h"
#include "modules/effects/reverb.h"
#include "modules/effects/vibrato.h"
#include "modules/effects/vocal_filter.h"
#include "modules/effects/waveshaper.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

// Measures each effect module's render cost by placing it in a small net, with one or more noise
// generators linked into it and the module itself linked into module 0. Control settings are
// applied once setup has finished, and then bench_time_renders times the module's render calls.
// The noise table and its read position are shared by every case. RATE sets both the net's sample
// rate and the table length, so the table holds one second of audio.
constexpr int RATE = 44100;

// A linear congruential generator with a fixed seed, so every run sees the same noise. s >> 8
// keeps 24 bits (0 to 16777215); dividing by 8388608 and subtracting 1 maps that to about -1..1,
// and the 0.7 factor gives about ±0.7. For example, 8388608 maps to 0.
static std::vector<float> noise_table() {
    std::vector<float> v(RATE);
    uint32_t s = 1;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = (float)((double)(s >> 8) / 8388608.0 - 1.0) * 0.7f;
    }
    return v;
}

// Built during static initialisation, before any benchmark runs.
static const std::vector<float> noise = noise_table();
// Zero-initialised and never reset, so the read position carries on from one benchmark case to the
// next.
static int64_t source_pos;

// A generator playing the noise table on both channels.
static int64_t source(int32_t mod, msynth_event* evt, msynth_net* net) {
    // Commands other than these three get 0; only render falls through to the loop below.
    switch (evt->command) {
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_GENERATOR;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = &net->mods[mod];
    for (int32_t i = 0; i < m->render_frames; i++) {
        // The modulo wraps the read around the table: with source_pos 44000 and i 200, the index
        // is 44200 % 44100 = 100.
        float x = noise[(size_t)((source_pos + i) % RATE)];
        m->outputs[0][m->render_offset + i] = x;
        // The right channel is the left one negated, so the two channels differ.
        m->outputs[1][m->render_offset + i] = -x;
    }
    // Every source's render advances the one shared position, so two linked sources read different
    // stretches of the table.
    source_pos += m->render_frames;
    return MSYNTH_RENDER_SIGNAL;
}

// sources: noise sources linked in (the Modulator treats each link apart).
static void run(benchmark::State& state, msynth_handler h, std::vector<bench_setting> settings,
                int sources = 1) {
    msynth_net* net = bench_new_net(RATE);
    // The module under test is added first; its index is the one that is linked, configured and
    // timed.
    int mod = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
    for (int i = 0; i < sources; i++) {
        int src = msynth_add_module(-1, source, "Source", 0, 0, 0, 0, 125, 6, net);
        // Adds one link per source, so the module receives as many separate inputs as the sources
        // argument asks for.
        msynth_add_link(1, (uint32_t)mod, (uint32_t)src, -1, net);
    }
    // Linking the module into module 0 places it in a real net rather than rendering it alone.
    msynth_add_link(1, 0, (uint32_t)mod, -1, net);
    // Controls are set only after MSYNTH_CMD_SETUP_FINISHED, so the values apply to the finished
    // module.
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    for (const bench_setting& s : settings) bench_set_ctl(mod, s.ctl, s.value, net);
    // state.range(0) is the block size from the Arg list, either 256 or 882 frames.
    bench_time_renders(state, net, mod, (int)state.range(0));
    msynth_deinit(net);
}

// Each case is registered twice, once per block size. UseManualTime makes the reported time the
// one bench_time_renders sets, not the wall time of the whole loop. An empty {} becomes an empty
// settings vector, leaving every control at its default.
#define EFFECT(name, handler, ...)                                                              \
    static void name(benchmark::State& s) { run(s, handler, __VA_ARGS__); }                      \
    BENCHMARK(name)->Arg(256)->Arg(882)->UseManualTime()
// sources is passed after __VA_ARGS__ because the braced settings list may itself contain commas.
#define EFFECT_SOURCES(name, handler, sources, ...)                                             \
    static void name(benchmark::State& s) { run(s, handler, __VA_ARGS__, sources); }             \
    BENCHMARK(name)->Arg(256)->Arg(882)->UseManualTime()

EFFECT(amplifier_copy, msynth_amplifier, {});
EFFECT(amplifier_all_stages, msynth_amplifier,
       {{AMPLIFIER_VOLUME, 300}, {AMPLIFIER_DC_OFFSET, 140}, {AMPLIFIER_ABSOLUTE, 1},
        {AMPLIFIER_INVERSE, 1}, {AMPLIFIER_WIDTH, 200}});
EFFECT(compressor_peak, msynth_compressor, {{COMPRESSOR_THRESHOLD, 64}});
EFFECT(compressor_rms, msynth_compressor, {{COMPRESSOR_THRESHOLD, 64}, {COMPRESSOR_MODE, 1}});
EFFECT(compressor_zero_latency, msynth_compressor, {{COMPRESSOR_THRESHOLD, 64}, {COMPRESSOR_MODE, 2}});
EFFECT(dc_blocker, msynth_dc_blocker, {});
EFFECT(delay, msynth_delay, {{DELAY_UNIT, 1}, {DELAY_L, 300}, {DELAY_R, 450}});
EFFECT(distortion_clipping, msynth_distortion, {{DISTORTION_POWER, 128}});
EFFECT(distortion_everything, msynth_distortion,
       {{DISTORTION_TYPE, 2}, {DISTORTION_POWER, 128}, {DISTORTION_BIT_DEPTH, 8},
        {DISTORTION_FREQ, 11025}, {DISTORTION_NOISE, 100}});
EFFECT(echo_stereo, msynth_echo, {});
EFFECT(echo_mono, msynth_echo, {{ECHO_CHANNELS, 0}});
EFFECT(eq, msynth_eq, {{EQ_LOW, 300}, {EQ_MIDDLE, 200}, {EQ_HIGH, 100}});
EFFECT(filter_hq_12db, msynth_filter, {{FILTER_FREQ, 3000}, {FILTER_RESONANCE, 500}});
EFFECT(filter_hq_48db_lfo, msynth_filter,
       {{FILTER_FREQ, 3000}, {FILTER_ROLL_OFF, 3}, {FILTER_LFO_AMP, 128}, {FILTER_MIX, 200}});
EFFECT(filter_lq_12db, msynth_filter, {{FILTER_FREQ, 3000}, {FILTER_MODE, 2}});
EFFECT(feedback_writer, msynth_feedback, {});
EFFECT(filter_pro_lp_12db, msynth_filter_pro, {{FILTER_PRO_FREQ, 3000}});
EFFECT(filter_pro_48db_lfo, msynth_filter_pro,
       {{FILTER_PRO_FREQ, 3000}, {FILTER_PRO_ROLL_OFF, 3}, {FILTER_PRO_LFO_AMP, 8000},
        {FILTER_PRO_MIX, 20000}});
EFFECT(flanger, msynth_flanger, {});
EFFECT(lfo_sin, msynth_lfo, {{LFO_WAVEFORM, 0}});
EFFECT(lfo_square_panning, msynth_lfo, {{LFO_WAVEFORM, 1}, {LFO_TYPE, 1}});
EFFECT(lfo_random_interpolated, msynth_lfo, {{LFO_WAVEFORM, 7}, {LFO_TYPE, 1}});
EFFECT(loop_ping_pong, msynth_loop, {{LOOP_REPEATS, 2}, {LOOP_MODE, 1}});
// Two sources give the Modulator two links to combine.
EFFECT_SOURCES(modulator_amplitude, msynth_modulator, 2, {});
EFFECT_SOURCES(modulator_phase, msynth_modulator, 2, {{MODULATOR_TYPE, 1}});
EFFECT(pitch_shifter_hq_octave_up, msynth_pitch_shifter, {{PITCH_SHIFTER_PITCH, 720}});
EFFECT(pitch_shifter_lq_feedback, msynth_pitch_shifter,
       {{PITCH_SHIFTER_PITCH, 530}, {PITCH_SHIFTER_MODE, 2}, {PITCH_SHIFTER_FEEDBACK, 100}});
EFFECT(reverb_hq, msynth_reverb, {});
EFFECT(reverb_lq, msynth_reverb, {{REVERB_MODE, 2}});
EFFECT(reverb_hq_big_room, msynth_reverb, {{REVERB_ROOM_SIZE, 128}, {REVERB_WIDTH, 100}});
EFFECT(vibrato, msynth_vibrato, {{VIBRATO_AMPLITUDE, 64}});
EFFECT(vocal_filter, msynth_vocal_filter, {{VOCAL_FILTER_VOWEL, 100}});
EFFECT(waveshaper_hq_symmetric, msynth_waveshaper, {});
EFFECT(waveshaper_lq_mix, msynth_waveshaper, {{WAVESHAPER_MODE, 2}, {WAVESHAPER_MIX, 128}});
EFFECT(gpio_out_no_pin, msynth_gpio, {{GPIO_OUT, 1}, {GPIO_OUT_PIN, 256}});
