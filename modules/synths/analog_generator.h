// modules/synths/analog_generator.h: the Analog generator, the virtual-analog synthesizer: up to 32
// voices of two oscillators on 16 waveforms, a noise mix, a 12 or 24 dB state-variable filter
// with its own envelope, an amplitude envelope, per-voice controllers and a declick, all at
// 44100 Hz behind a resampler. Code: analog_generator.cpp.
#pragma once
#include <cstdint>

#include "modules/synths/synth_common.h"
#include "msynth/msynth.h"

struct wm_event;
struct wm_window;
struct window_manager;
struct msynth_resampler;

// Controller numbers; the variables open analog_generator_data in this order.
enum : uint32_t {
    ANALOG_VOLUME = 0,   // 0..256
    ANALOG_WAVEFORM,     // 0..15, see ANALOG_WAVE_
    ANALOG_PANNING,      // 0..256, 128 = centre
    ANALOG_ATTACK,       // 0..256
    ANALOG_RELEASE,      // 0..256
    ANALOG_SUSTAIN,      // off / on
    ANALOG_EXP_ENV,      // off / on: squared envelope gain
    ANALOG_DUTY,         // 0..1024
    ANALOG_FREQ2,        // 0..2000, 1000 = one oscillator
    ANALOG_FILTER,       // 0 off, 1..4 12 dB LP/HP/BP/BR, 5..8 the same at 24 dB
    ANALOG_FFREQ,        // 0..14000 Hz
    ANALOG_FRES,         // 0..1530
    ANALOG_FEXP,         // off / on: exponential cutoff
    ANALOG_FATTACK,      // 0..256
    ANALOG_FRELEASE,     // 0..256
    ANALOG_FENV,         // 0 off, 1 sustain off, 2 sustain on
    ANALOG_POLYPHONY,    // 1..32 voices
    ANALOG_MODE,         // 0 HQ, 1 HQ mono, 2 LQ, 3 LQ mono
    ANALOG_NOISE,        // 0..256
    ANALOG_CTLS
};

enum : int32_t {
    ANALOG_WAVE_TRIANGLE = 0,
    ANALOG_WAVE_SAW,
    ANALOG_WAVE_SQUARE,
    ANALOG_WAVE_NOISE,
    ANALOG_WAVE_DRAWN,
    ANALOG_WAVE_SIN,
    ANALOG_WAVE_HSIN,
    ANALOG_WAVE_ASIN,
    ANALOG_WAVE_DRAWN_SPLINE,
    ANALOG_WAVE_NOISE_SPLINE,
    ANALOG_WAVE_WHITE,
    ANALOG_WAVE_PINK,
    ANALOG_WAVE_RED,
    ANALOG_WAVE_BLUE,
    ANALOG_WAVE_VIOLET,
    ANALOG_WAVE_GREY,
    ANALOG_WAVES
};

// Bytes of the options chunk (chunk 1), each 0 or 1.
enum : int {
    ANALOG_OPT_VOL_ENV_KEY = 0,   // shorter attack and release for higher notes
    ANALOG_OPT_FILTER_ENV_KEY,    // the same for the filter envelope
    ANALOG_OPT_VOL_KEY,           // quieter higher notes
    ANALOG_OPT_FFREQ_KEY,         // lower cutoff for higher notes
    ANALOG_OPT_VEL_FFREQ,         // cutoff x velocity / 256
    ANALOG_OPT_FREQ_HALF,         // oscillators one octave down
    ANALOG_OPT_NO_SMOOTH,         // pitch changes at once instead of sliding
    ANALOG_OPT_FFREQ_KEY_REV,     // lower cutoff for lower notes
    ANALOG_OPT_RETAIN_PHASE,      // a note on keeps the oscillator phases
    ANALOG_OPT_RANDOM_PHASE,      // a note on gives random phases
    ANALOG_OPT_FFREQ_NOTE,        // the cutoff follows the note's frequency
    ANALOG_OPT_VEL_FRES,          // resonance x velocity / 256
    ANALOG_OPT_TRUE_ZERO,         // an attack or release of 0 is instantaneous
    ANALOG_OPTS
};

constexpr int     ANALOG_VOICES   = 32;
constexpr int     ANALOG_RATE     = 44100;    // the rate the sound is made at
constexpr int32_t ANALOG_ENV_FULL = 1 << 25;  // top of both envelopes
constexpr int     ANALOG_SUB      = 64;       // frames of an oscillator and a filter sub-block

struct analog_osc {
    uint32_t phase_i;   // wraps
    uint32_t phase_f;   // 0..65535
    uint32_t step_i;
    uint32_t step_f;    // 0..65535
    int32_t  pitch;     // 1/256 semitone, lower = higher
    int32_t  target;    // where a slide goes
    int32_t  delta;     // pitch moved per sub-block
    uint32_t rnd;       // the noise generators' random state
    float    nf[5];     // noise filter memories: b0, b1, b2, previous pink sum; or R, previous white
};

struct analog_voice {
    uint8_t    playing;
    int32_t    id;            // note id, -1 none
    int32_t    velocity;      // 0..256
    int32_t    env;           // amplitude envelope, 0..ANALOG_ENV_FULL
    int32_t    stage;         // 1 attack or hold, 0 release
    int32_t    osc_counter;   // 0..63, frames into the oscillator sub-block
    int32_t    fenv;          // filter envelope, 0..ANALOG_ENV_FULL
    int32_t    fstage;
    int32_t    fpos;          // 0..63, frames into the filter sub-block
    int32_t    cutoff_s;      // smoothed cutoff, Hz x 256
    int32_t    res_s;         // smoothed resonance x 256
    uint8_t    smooth_reset;  // the next render takes both targets at once
    float      fstate[2][3];  // per filter stage: band, low, previous output
    analog_osc osc[2];
    float      last_sample;   // the voice's last output frame, for the declick
    uint8_t    no_last_sample;
    int32_t    declick;       // 32768 down to 0
    float      declick_sample;
    int32_t    gain[2];       // per output channel, volume 0..256 << 15
    int32_t    gain_target[2];
    uint8_t    first_block;   // the gains take their targets at once
    int32_t    l_volume;      // local controllers: 0..256
    int32_t    l_waveform;    // -1 = the module's
    int32_t    l_panning;     // 0..256
    int32_t    l_duty;        // -1 = the module's
    int32_t    l_filter;      // -1 = the module's
    int32_t    l_ffreq;       // 0..14000
    int32_t    l_fres;        // 0..1530
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
struct analog_generator_data {
    int32_t           ctl[ANALOG_CTLS];
    msynth_net*       net;
    analog_voice      voices[ANALOG_VOICES];
    uint8_t           all_silent;   // 1 while no voice sounds
    const int8_t*     noise;        // the net's noise table, 32768 entries
    drawn_wave        drawn;        // the drawn waveform in use (chunk 0 once drawn)
    uint8_t*          options;      // ANALOG_OPTS bytes of chunk 1, NULL until setup finished
    int32_t           next_voice;   // where the voice search starts
    const uint32_t*   freq_table;
    const uint8_t*    half_sine;
    uint32_t          noise_seed;   // the "Noise" mix, shared by all voices
    uint32_t          phase_seed;   // "Random phase"
    msynth_resampler* resampler;    // NULL at 44100 Hz
    window_manager*   wm;           // of the host application, or NULL
};

// Window data of the panel "Generator GUI".
struct analog_generator_gui {
    wm_window*             win;
    analog_generator_data* data;
    int32_t                mod_num;
    msynth_net*            net;
    wm_window*             options_button;
};

// One oscillator o of voice v over n frames of out (44100 Hz): written, or added with add;
// with phase_only the phase moves by n steps and out is only zeroed (unless add). hq picks
// the averaged and computed-sine forms of "Mode" 0 and 1.
void    analog_render_osc(const analog_generator_data* d, const analog_voice* v, analog_osc* o,
                          bool phase_only, bool add, bool hq, float* out, int32_t n);

int64_t msynth_analog_generator(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel "Generator GUI": waveform preview, the amplitude and filter envelopes, the drawn
// waveform's bars drawn with the left button, and the "Options" button in the top right corner.
int     analog_generator_gui_handler(wm_event* evt, window_manager* wm);
// The "Options" button's action (user data: the panel's analog_generator_gui): the option
// menu of the 13 option bytes; the chosen one toggles, with the exclusions between them.
int     analog_options_action(void* user_data, wm_window* button, window_manager* wm);
// A line from (x0, y0) to (x1, y1): kind 0 straight, 1 and 2 in 16 pieces along the fast-rise
// and slow-rise curves.
void    analog_draw_env_curve(int x0, int y0, int x1, int y1, int kind, uint32_t color, window_manager* wm);
