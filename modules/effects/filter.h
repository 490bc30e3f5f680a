// modules/effects/filter.h: the Filter: resonant state-variable filter (LP, HP, BP, notch) of 1 to 4
// stages, two qualities, smoothed parameters, an LFO on the cutoff and an impulse that throws
// the cutoff away to glide back. Code: filter.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    FILTER_VOLUME = 0,    // 0..256, 256 = x1 (smoothed)
    FILTER_FREQ,          // 0..14000 Hz cutoff (smoothed)
    FILTER_RESONANCE,     // 0..1530 (smoothed)
    FILTER_TYPE,          // LP, HP, BP, Notch
    FILTER_RESPONSE,      // 0..256 smoothing speed, 256 = immediate
    FILTER_MODE,          // HQ, HQ mono, LQ, LQ mono
    FILTER_IMPULSE,       // 0..14000 Hz: sets the current cutoff at once
    FILTER_MIX,           // 0 dry .. 256 wet
    FILTER_LFO_FREQ,      // 0..1024 in the LFO unit
    FILTER_LFO_AMP,       // 0..256, 256 = 7000 Hz
    FILTER_LFO_PHASE,     // 0..256 phase to set; its normal value shows the running phase
    FILTER_EXPONENTIAL,   // cutoff = Freq^2 / 14000
    FILTER_ROLL_OFF,      // stages - 1
    FILTER_LFO_UNIT,      // Hz*0.02, ms, Hz, tick, line, line/2, line/3
    FILTER_LFO_WAVEFORM,  // sin, saw, saw2, square, random
    FILTER_CTLS
};

constexpr int FILTER_STAGES = 4;

struct filter_data {
    int32_t        ctl[FILTER_CTLS];
    float          state[FILTER_STAGES][2][3];  // per stage and channel: band, low, last HQ h/notch
    int32_t        acc;         // control-period accumulator, frames x 256
    int64_t        lfo_phase;   // in the unit's phase scale (line units pass 2^31)
    int32_t        lfo_random;  // random LFO value 0..511
    int32_t        lfo_half;    // the half cycle it belongs to
    const uint8_t* half_sine;   // the net's half-sine table
    int32_t        volume;      // smoothed values x 256
    int32_t        cutoff;      // Hz x 256
    int32_t        resonance;
    int32_t        impulse;     // pending impulse in Hz, 0 = none
    int32_t        silent;      // frames of silent input played out
    int32_t        tail;        // rate x 2
    int32_t        tick_len;    // frames per tick x 256
    uint8_t        tpl;         // ticks per line
};

int64_t msynth_filter(int32_t mod_num, msynth_event* evt, msynth_net* net);
