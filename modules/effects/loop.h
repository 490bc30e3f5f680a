// modules/effects/loop.h: the Loop: a tape loop that passes a fragment of the input while recording
// it, then repeats it a set number of times (forwards, or alternately backwards), with a
// fade at each joint. The fragment length follows the tempo. Code: loop.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    LOOP_VOLUME = 0,   // 0..256, 256 = x1
    LOOP_DELAY,        // fragment length in 1/128 line, 0..256
    LOOP_CHANNELS,     // mono, stereo
    LOOP_REPEATS,      // 0..64 repeats after each recorded pass
    LOOP_MODE,         // normal, ping-pong
    LOOP_CTLS
};

struct loop_data {
    int32_t ctl[LOOP_CTLS];
    int32_t repeat;     // 0 = recording pass, else the repeat playing
    uint8_t xfade;      // the live input fades in from held at the start of the pass
    float   held[2];    // last sample of the previous repeats, per channel
    int32_t len;        // buffer length B: rate / 3 frames
    float*  buf[2];     // fragment buffers of len floats
    int32_t pos;        // loop position e
    uint8_t clean;      // both buffers known to be zero
    uint8_t idle;       // no input since init or clean
    int32_t tick_len;   // frames per tick x 256
    uint8_t tpl;        // ticks per line
};

int64_t msynth_loop(int32_t mod_num, msynth_event* evt, msynth_net* net);
