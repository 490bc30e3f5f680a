// modules/effects/amplifier.h: the Amplifier: volume, balance, DC offset, rectifier, inverter and
// stereo width. Code: amplifier.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

// Controller numbers.
enum : uint32_t {
    AMPLIFIER_VOLUME = 0,   // 0..1024, 256 = x1
    AMPLIFIER_BALANCE,      // 0..256, 128 = centre
    AMPLIFIER_DC_OFFSET,    // 0..256, 128 = none
    AMPLIFIER_INVERSE,      // off / on
    AMPLIFIER_WIDTH,        // 0 mono, 128 unchanged, 256 widest
    AMPLIFIER_ABSOLUTE,     // off / on
    AMPLIFIER_FINE_VOLUME,  // 0..32768, 32768 = x1
    AMPLIFIER_GAIN,         // 0..5000, integer multiplier
    AMPLIFIER_CTLS
};

// Private data: the controller variables in registration order.
struct amplifier_data {
    int32_t ctl[AMPLIFIER_CTLS];
};

int64_t msynth_amplifier(int32_t mod_num, msynth_event* evt, msynth_net* net);
