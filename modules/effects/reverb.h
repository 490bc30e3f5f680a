// modules/effects/reverb.h: the Reverb: eight parallel damped combs and four all-passes per channel
// with the classic tunings scaled by rate and room size (optionally drawn from a seed),
// stereo spread, damping, freeze and width; the input passes a DC blocker first, and a tail
// detector stops the work once the reverb has died away. Code: reverb.cpp.
#pragma once
#include <cstdint>

#include "modules/module_common.h"
#include "msynth/msynth.h"

enum : uint32_t {
    REVERB_DRY = 0,      // 0..256 direct input, 256 = x1
    REVERB_WET,          // 0..256 reverb level
    REVERB_FEEDBACK,     // 0..256 comb feedback (room decay)
    REVERB_DAMP,         // 0..256 high-frequency damping
    REVERB_WIDTH,        // 0..256 stereo width, 256 = full
    REVERB_FREEZE,       // endless sustain
    REVERB_MODE,         // HQ, HQmono, LQ, LQmono
    REVERB_ALLPASS,      // all-pass stage off, on
    REVERB_ROOM_SIZE,    // 0..128, 16 = the tuning lengths
    REVERB_SEED,         // 0 = tuning lengths, else lengths drawn from this seed
    REVERB_CTLS
};

constexpr int REVERB_COMBS = 16;     // 0-7 left, 8-15 right
constexpr int REVERB_ALLPASSES = 8;  // 0-3 left, 4-7 right

struct reverb_comb {
    float*  buf;    // kmem block of cap floats
    int32_t cap;    // floats allocated
    int32_t len;    // delay in frames, 1..cap once allocated
    int32_t pos;    // 0..len-1
    float   fb;     // feedback
    float   store;  // one-pole low-pass state
    float   damp;   // low-pass coefficient d
    float   damp1;  // 1 - d
};

struct reverb_allpass {
    float*  buf;
    int32_t cap;
    int32_t len;
    int32_t pos;
    float   fb;     // 0.5
};

struct reverb_data {
    int32_t        ctl[REVERB_CTLS];
    reverb_comb    comb[REVERB_COMBS];
    int32_t        longest;       // the longest comb in use (the tail detector watches it)
    reverb_allpass allpass[REVERB_ALLPASSES];
    int32_t        changed;       // controllers changed since the last render
    uint8_t        clean;         // every buffer known to be zero
    uint8_t        idle;          // no input since init or clean, or died away
    uint8_t        ready;         // the buffers exist (made at setup)
    int32_t        tail;          // frames played since the input stopped
    int32_t        tail_len;      // 5 x rate
    int32_t        scan;          // next sample of the longest comb the detector reads
    dc_filter      dc;
    float*         mix;           // scratch: the mono sum the combs take, max block frames
};

int64_t msynth_reverb(int32_t mod_num, msynth_event* evt, msynth_net* net);
// Sets every comb and all-pass length from the rate, "Room size", "Random seed" and "Mode"
// (at least 1 frame; a position past a shortened length wraps into it) and picks the longest
// comb in use; a change of it or of any comb restarts the tail detector. Returns the number
// of comb lengths that changed. Buffers are not touched.
int     reverb_set_lengths(reverb_data* d, int32_t sample_rate);
