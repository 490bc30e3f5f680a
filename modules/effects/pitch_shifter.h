// modules/effects/pitch_shifter.h: the Pitch shifter: two taps one grain apart slide through a
// half-second ring at a speed set by the transposition and are crossfaded, so the jump at
// each grain boundary is not heard. Code: pitch_shifter.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    PITCH_SHIFTER_VOLUME = 0,  // 0..512, 256 = x1
    PITCH_SHIFTER_PITCH,       // 0..1200 in 1/10 semitone, 600 = none
    PITCH_SHIFTER_SCALE,       // 0..200 % of the transposition
    PITCH_SHIFTER_FEEDBACK,    // 0..256 of the output written back
    PITCH_SHIFTER_GRAIN,       // 0..256 grain length
    PITCH_SHIFTER_MODE,        // HQ, HQmono, LQ, LQmono
    PITCH_SHIFTER_CTLS
};

struct pitch_shifter_data {
    int32_t         ctl[PITCH_SHIFTER_CTLS];
    const uint32_t* freq_table;  // the net's frequency table
    int32_t         quarter;     // Q: rate / 4
    int32_t         len;         // N: power of two not below 2 Q
    float*          buf[2];      // rings of len floats
    int32_t         write;       // e, 0..len-1
    uint8_t         clean;       // both rings known to be zero
    int64_t         offset;      // g: read offset, 1/32768 frame
    int64_t         step;        // E: offset change per frame, 1/32768 frame
    int32_t         tail;        // frames played since the input stopped
};

int64_t msynth_pitch_shifter(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The offset change per frame (1/32768 frame) of a "Pitch" and "Pitch scale": 0 for none,
// about 32768 an octave up, about -16384 an octave down.
int64_t pitch_shifter_step(int32_t pitch, int32_t scale);
