// modules/effects/modulator.h: the Modulator: combines the modules linked into it itself (the net does
// not mix them): the first usable input is the carrier, the others modulators. Amplitude
// type multiplies them; the phase types delay the carrier by up to 1/25 second following the
// summed modulators. Code: modulator.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    MODULATOR_VOLUME = 0,  // 0..512, 256 = x1
    MODULATOR_TYPE,        // amplitude, phase, phase (absolute)
    MODULATOR_CHANNELS,    // stereo, mono
    MODULATOR_CTLS
};

struct modulator_data {
    int32_t ctl[MODULATOR_CTLS];
    int32_t max_delay;  // D: rate / 25 frames
    int32_t len;        // N: power of two not below D + 4
    float*  line[2];    // carrier delay lines of len floats
    int32_t write;      // w, taken modulo len
    int32_t tail;       // frames of silent input played since the input stopped
};

int64_t msynth_modulator(int32_t mod_num, msynth_event* evt, msynth_net* net);
