// modules/effects/delay.h: the Delay: left and right delay lines in seven time units, and the note
// and phase events it receives passed on after the left delay. Code: delay.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    DELAY_DRY = 0,     // 0..512, 256 = x1
    DELAY_WET,         // 0..512, 256 = x1
    DELAY_L,           // left delay in the unit
    DELAY_R,           // right delay in the unit
    DELAY_VOLUME_L,    // 0..256 left wet volume
    DELAY_VOLUME_R,
    DELAY_CHANNELS,    // 0 stereo, 1 mono
    DELAY_INVERSE,     // negate the wet signal
    DELAY_UNIT,        // sec/16384, ms, Hz, tick, line, line/2, line/3
    DELAY_CTLS
};

constexpr int32_t DELAY_RING_START = 16;  // event records of a new ring

// Delayed events in arrival order; offset holds each one's arrival frame (time stamp).
struct delay_event_ring {
    msynth_event* events;  // kmem block of size records, or NULL
    int32_t       size;    // power of two; full at size - 1 records
    int32_t       wr;
    int32_t       rd;
};

struct delay_data {
    int32_t          ctl[DELAY_CTLS];
    int32_t          len[2];       // delay in frames, left and right
    int32_t          max_len;      // rate x 4
    int32_t          line_len;     // frames of each line
    float*           line[2];      // kmem blocks tagged "msynth_delay"
    int32_t          wpos;         // common write position
    uint8_t          empty;        // the lines are known to hold zeros
    uint8_t          pending;      // 1 channel count, 2 delay lengths
    uint8_t          short_lines;  // the lines could not grow: silent until the lengths change
    delay_event_ring ring;
    int32_t          silent;       // frames of silent input played out
    uint32_t         frames;       // running frame counter since clean (wraps; compared by difference)
    int32_t          tick_len;     // frames per tick x 256
    uint8_t          tpl;          // ticks per line
};

int64_t msynth_delay(int32_t mod_num, msynth_event* evt, msynth_net* net);
