// modules/effects/flanger.h: the Flanger: the input mixed with a copy through a delay line of at most
// 1/64 second with feedback; the delay glides towards "Delay" plus a built-in LFO.
// Code: flanger.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    FLANGER_DRY = 0,        // 0..256, 256 = x1
    FLANGER_WET,            // 0..256
    FLANGER_FEEDBACK,       // 0..256 of the delayed signal written back
    FLANGER_DELAY,          // 8..1000, 1000 = 1000/1024 of the line
    FLANGER_RESPONSE,       // 0..256 glide speed of the delay
    FLANGER_LFO_FREQ,       // 0..512 in the LFO unit
    FLANGER_LFO_AMP,        // 0..256 in delay units
    FLANGER_LFO_WAVEFORM,   // hsin, sin
    FLANGER_LFO_PHASE,      // 0..256 to set; its normal value shows the running LFO
    FLANGER_LFO_UNIT,       // Hz*0.05, ms, Hz, tick, line, line/2, line/3
    FLANGER_CTLS
};

struct flanger_data {
    int32_t        ctl[FLANGER_CTLS];
    int32_t        len;         // line length L: rate / 64 frames
    float*         line[2];     // delay lines of len floats
    int32_t        write;       // 0..len-1
    uint8_t        clean;       // both lines known to be zero
    int32_t        ctl_pos;     // frames x 256 into the control step
    int32_t        current;     // current delay, 1000 = full line, << 19
    int64_t        lfo_phase;   // in the unit's scale; the line units pass 2^31
    const uint8_t* half_sine;   // the net's half-sine table
    uint8_t        idle;        // no input since init or clean
    int32_t        tick_len;    // frames per tick x 256
    uint8_t        tpl;         // ticks per line
};

int64_t msynth_flanger(int32_t mod_num, msynth_event* evt, msynth_net* net);
