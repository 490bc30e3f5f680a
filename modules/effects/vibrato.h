// modules/effects/vibrato.h: the Vibrato: a delay line of 1/25 second read at a position a sine LFO
// moves back and forth, so the pitch of the input pulsates. Its phase clock and "Freq" units
// are the LFO's (lfo.h). Code: vibrato.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    VIBRATO_VOLUME = 0,      // 0..256, 256 = x1
    VIBRATO_AMPLITUDE,       // 0..256 depth, 256 = the whole line
    VIBRATO_FREQ,            // rate in the unit of VIBRATO_UNIT (range by unit)
    VIBRATO_CHANNELS,        // stereo, mono
    VIBRATO_PHASE,           // 0..256 to set; its normal value shows the running phase
    VIBRATO_UNIT,            // Hz/64, ms, Hz, tick, line, line/2, line/3
    VIBRATO_EXPONENTIAL,     // square law for the depth
    VIBRATO_CTLS
};

struct vibrato_data {
    int32_t  ctl[VIBRATO_CTLS];
    int32_t  len;       // line length B: rate / 25 frames
    float*   line[2];   // delay lines of len floats
    int32_t  write;     // u, 0..len-1
    uint8_t  clean;     // both lines known to be zero
    uint32_t phase;     // one cycle = 2^26
    int32_t  tail;      // frames played since the input stopped
    int32_t  tick_len;  // frames per tick x 256
    uint8_t  tpl;       // ticks per line
};

int64_t msynth_vibrato(int32_t mod_num, msynth_event* evt, msynth_net* net);
