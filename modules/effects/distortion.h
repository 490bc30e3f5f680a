// modules/effects/distortion.h: the Distortion: bit-depth reduction, sample-and-hold, six transfer
// curves, volume and noise modulation. Code: distortion.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    DISTORTION_VOLUME = 0,  // 0..256, gain = value / 128
    DISTORTION_TYPE,        // clipping, foldback, foldback2, foldback3, overflow, overflow2
    DISTORTION_POWER,       // 0..256 drive, 0 = no shaping
    DISTORTION_BIT_DEPTH,   // 1..16, 16 = none
    DISTORTION_FREQ,        // 0..44100 Hz sample-and-hold rate, 44100 = none
    DISTORTION_NOISE,       // 0..256
    DISTORTION_CTLS
};

struct distortion_data {
    int32_t  ctl[DISTORTION_CTLS];
    uint32_t phase;    // sample-and-hold phase, wraps at 2^32
    float    held[2];  // held sample per channel
    int32_t  noise;    // generator state
};

int64_t msynth_distortion(int32_t mod_num, msynth_event* evt, msynth_net* net);
