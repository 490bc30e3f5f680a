// modules/synths/generator.h: the Generator, the simple polyphonic oscillator: up to 16 voices on
// nine waveforms with a linear attack/release envelope, per-voice waveform and panning, and
// phase modulation by the audio input, at the net's own rate. Code: generator.cpp.
#pragma once
#include <cstdint>

#include "modules/synths/synth_common.h"
#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// Controller numbers; the variables open generator_data in this order.
enum : uint32_t {
    GENERATOR_VOLUME = 0,  // 0..256
    GENERATOR_WAVEFORM,    // 0..8, see GENERATOR_WAVE_
    GENERATOR_PANNING,     // 0..256, 128 = centre
    GENERATOR_ATTACK,      // 0..512, about value / 256 s
    GENERATOR_RELEASE,     // 0..512
    GENERATOR_POLYPHONY,   // 1..16 voices
    GENERATOR_MODE,        // 0 stereo, 1 mono
    GENERATOR_SUSTAIN,     // off / on
    GENERATOR_FM,          // 0..256, phase modulation by input channel 0
    GENERATOR_DUTY,        // 0..1022, square and psin
    GENERATOR_CTLS
};

enum : int32_t {
    GENERATOR_WAVE_TRIANGLE = 0,
    GENERATOR_WAVE_SAW,
    GENERATOR_WAVE_SQUARE,
    GENERATOR_WAVE_NOISE,
    GENERATOR_WAVE_DRAWN,
    GENERATOR_WAVE_SIN,
    GENERATOR_WAVE_HSIN,
    GENERATOR_WAVE_ASIN,
    GENERATOR_WAVE_PSIN,
    GENERATOR_WAVES
};

constexpr int      GENERATOR_VOICES   = 16;
constexpr uint32_t GENERATOR_ENV_FULL = 1u << 30;  // top of the envelope
constexpr uint16_t GENERATOR_ALT_SAW_CTL = 152;    // global controller that switches the saw

struct generator_voice {
    uint8_t  playing;
    int32_t  id;        // note id, -1 none
    int32_t  velocity;  // 0..256
    uint32_t phase_i;   // phase integer part, wraps
    uint32_t phase_f;   // 0..65535
    uint32_t step_i;
    uint32_t step_f;    // 0..65535
    uint32_t env;       // 0..GENERATOR_ENV_FULL
    int32_t  stage;     // 1 attack or hold, 0 release
    int32_t  waveform;  // 0..8
    int32_t  pan;       // 0..256, 128 = centre
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
struct generator_data {
    int32_t          ctl[GENERATOR_CTLS];
    generator_voice  voices[GENERATOR_VOICES];
    uint8_t          all_silent;  // 1 while no voice sounds
    const int8_t*    noise;       // the net's noise table, 32768 entries
    drawn_wave       drawn;       // the drawn waveform in use (chunk 0 once drawn)
    int32_t          next_voice;  // where the voice search starts
    uint8_t          alt_saw;     // the saw falls over 32 units to -3, set by controller 152
    const uint32_t*  freq_table;
    const uint8_t*   half_sine;
    window_manager*  wm;          // of the host application, or NULL
};

// Window data of the panel "Generator GUI".
struct generator_gui_data {
    generator_data* data;
    int32_t         mod_num;
    msynth_net*     net;
};

int64_t msynth_generator(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel "Generator GUI": the waveform preview, the attack/release envelope and, for the
// drawn waveform, its 32 bars, drawn with the left button.
int     generator_gui_handler(wm_event* evt, window_manager* wm);
