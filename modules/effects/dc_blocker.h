// modules/effects/dc_blocker.h: the DC Blocker, the one-pole DC-blocking filter as an effect.
// Code: dc_blocker.cpp; the filter: module_common.h.
#pragma once
#include <cstdint>

#include "modules/module_common.h"

enum : uint32_t {
    DC_BLOCKER_CHANNELS = 0,  // 0 stereo, 1 mono
    DC_BLOCKER_CTLS
};

struct dc_blocker_data {
    int32_t   ctl[DC_BLOCKER_CTLS];
    dc_filter filter;
};

int64_t msynth_dc_blocker(int32_t mod_num, msynth_event* evt, msynth_net* net);
