// modules/control/feedback.h: the Feedback module. Two in series make a loop in the net: the first
// (writer) records its input into a ring, the second (reader) plays it one maximum block late.
// Code: feedback.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    FEEDBACK_VOLUME = 0,  // 0..10000, 10000 = x1
    FEEDBACK_CHANNELS,    // 0 stereo, 1 mono
    FEEDBACK_CTLS
};

struct feedback_data {
    int32_t ctl[FEEDBACK_CTLS];
    float*  ring;   // 2 x size floats (kmem "msynth_feedback"), channel c at [c x size, c x size + size)
    int32_t size;   // power of two, at least 2 x the maximum block
    int32_t wpos;   // write position
    int32_t snap;   // write position when the block began
    uint8_t empty;  // the ring is known to hold zeros
};

int64_t msynth_feedback(int32_t mod_num, msynth_event* evt, msynth_net* net);
