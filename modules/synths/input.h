// modules/synths/input.h: the Input module: the sound card's audio input (microphone or line-in)
// as a source of the net, scaled by its volume. Code: input.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

// Controller numbers; the variables are input_data in this order.
enum : uint32_t {
    INPUT_VOLUME = 0,  // 0..1024, 256 = unchanged
    INPUT_CHANNELS,    // 0 mono, 1 stereo
    INPUT_CTLS
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT: exactly the controller variables.
struct input_data {
    int32_t ctl[INPUT_CTLS];
};
