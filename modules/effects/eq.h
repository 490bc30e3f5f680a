// modules/effects/eq.h: the EQ, a three-band equaliser from two chains of four one-pole low-passes
// (crossovers near 1000 and 5000 Hz). Code: eq.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    EQ_LOW = 0,   // 0..512, 256 = x1
    EQ_MIDDLE,
    EQ_HIGH,
    EQ_CHANNELS,  // 0 stereo, 1 mono
    EQ_CTLS
};

struct eq_data {
    int32_t ctl[EQ_CTLS];
    float   k1;         // 2 sin(pi 1000 / rate)
    float   k2;         // 2 sin(pi 5000 / rate)
    float   a[2][4];    // 1000 Hz chain, per channel
    float   b[2][4];    // 5000 Hz chain
    float   x[2][3];    // x[n-1], x[n-2], x[n-3]
    int32_t silent;     // frames of silent input played since the last signal
    int32_t tail;       // rate x 4
};

int64_t msynth_eq(int32_t mod_num, msynth_event* evt, msynth_net* net);
