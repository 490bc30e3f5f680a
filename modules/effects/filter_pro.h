// modules/effects/filter_pro.h: Filter Pro: up to four cascaded biquad sections in double precision,
// nine cookbook types, a cutoff swept by a built-in LFO, parameters smoothed once per control
// step, and the panel "Filter2 GUI" that draws the response. Code: filter_pro.cpp.
#pragma once
#include <cstdint>

#include "msynth/biquad.h"
#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

enum : uint32_t {
    FILTER_PRO_VOLUME = 0,     // 0..32768, 32768 = x1 (smoothed)
    FILTER_PRO_TYPE,           // biquad type 0..8
    FILTER_PRO_FREQ,           // 0..22000 Hz
    FILTER_PRO_FINETUNE,       // 0..2000, adds (v - 1000) / 1000 Hz
    FILTER_PRO_FREQ_SCALE,     // 0..200 %
    FILTER_PRO_EXPONENTIAL,    // squares the cutoff curve
    FILTER_PRO_Q,              // Q = (v / 16384)^4 (smoothed)
    FILTER_PRO_GAIN,           // (v - 16384) x 24 / 16384 dB (smoothed)
    FILTER_PRO_ROLL_OFF,       // stages - 1
    FILTER_PRO_RESPONSE,       // 0..1000 smoothing per control step, 1000 = at once
    FILTER_PRO_MODE,           // stereo, mono
    FILTER_PRO_MIX,            // 0 dry .. 32768 filtered (smoothed)
    FILTER_PRO_LFO_FREQ,       // 0..1024 in the LFO unit
    FILTER_PRO_LFO_AMP,        // 0..32768, 32768 = about 11000 Hz
    FILTER_PRO_LFO_WAVEFORM,   // sin, saw, saw2, square, random
    FILTER_PRO_LFO_PHASE,      // 0..256 to set; its normal value shows the running LFO
    FILTER_PRO_LFO_UNIT,       // Hz*0.02, ms, Hz, tick, line, line/2, line/3
    FILTER_PRO_CTLS
};

struct filter_pro_data {
    int32_t         ctl[FILTER_PRO_CTLS];
    biquad_filter*  filter;      // made at init, freed at close
    int32_t         ctl_pos;     // frames x 256 into the control step
    uint8_t         skip;        // next parameter change without crossfade
    int64_t         lfo_phase;   // in the unit's scale; the line units pass 2^31
    int32_t         lfo_random;  // random LFO value 0..511
    int32_t         lfo_half;    // the half cycle it was drawn for
    const uint8_t*  half_sine;   // the net's half-sine table
    float           freq;        // smoothed cutoff, Hz
    float           q;           // smoothed controller values
    float           gain;
    float           volume;
    float           mix;
    int32_t         silent;      // frames of silent input played out
    int32_t         tail;        // 2 x rate
    int32_t         tick_len;    // frames per tick x 256
    uint8_t         tpl;         // ticks per line
    window_manager* wm;          // of the panel, or NULL
    // The filter as the panel draws it: published by the render with relaxed stores after
    // each change of the coefficients, read by the panel with relaxed loads.
    biquad_coefs    shown_coefs;
    int32_t         shown_sections;
    int32_t         shown_rate;
};

// Data of the panel window.
struct filter_pro_gui_data {
    filter_pro_data* data;
    int32_t          mod_num;
    msynth_net*      net;
};

int64_t msynth_filter_pro(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The cutoff the LFO and the controllers ask for now, Hz (before smoothing).
float   filter_pro_target_freq(filter_pro_data* d);
// The cutoff the controllers ask for without the LFO, Hz (may be 0 or below).
float   filter_pro_base_freq(const filter_pro_data* d);
// The panel's window handler: the response, the cutoff mark, the dB and frequency scales.
int     filter_pro_gui_handler(wm_event* evt, window_manager* wm);
