// modules/effects/echo.h: the Echo, a feedback delay with one length for both channels; in stereo
// the right channel's echoes come half a delay earlier. Code: echo.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    ECHO_DRY = 0,   // 0..256, 256 = x1
    ECHO_WET,       // 0..256
    ECHO_FEEDBACK,  // 0..256, 256 = no decay
    ECHO_DELAY,     // delay in the unit
    ECHO_CHANNELS,  // 0 mono, 1 stereo
    ECHO_UNIT,      // sec/256, ms, Hz, tick, line, line/2, line/3
    ECHO_CTLS
};

struct echo_data {
    int32_t ctl[ECHO_CTLS];
    int32_t max_len;      // rate x 4
    int32_t line_len;     // frames in use of each line
    int32_t capacity;     // frames allocated; a shorter line keeps its memory
    float*  line[2];      // kmem blocks tagged "msynth_echo"
    int32_t pos;          // common position, below the delay
    uint8_t empty;        // the lines are known to hold zeros
    uint8_t idle;         // no input since init or clean
    int32_t failed_len;   // delay whose lines could not be made, 0 = none; silent (and not
                          // tried again) until the delay changes
    int32_t tick_len;     // frames per tick x 256
    uint8_t tpl;          // ticks per line
};

int64_t msynth_echo(int32_t mod_num, msynth_event* evt, msynth_net* net);
