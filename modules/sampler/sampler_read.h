// modules/sampler/sampler_read.h: a Sampler voice's sample read with its gains applied and its
// frames written or mixed into the outputs on the way, for the voice render
// (sampler_render.cpp). Code: sampler_read.cpp.
#pragma once
#include "modules/sampler/sampler_data.h"

constexpr int32_t SAMPLER_MAX_FRAMES = 1 << 30;  // sample lengths are cut here, so positions never overflow

// The gains a read multiplies its frames by: frame j (from 0) of the read gets
// ((l + (j + 1) × inc_l) >> 12) / 32768 on the left, the same on the right. Steady gains have
// increments of 0; a read that glides covers no more frames than the glide has left, so every
// value stays inside 32 bits.
struct sampler_read_gain {
    int32_t l, r;          // × 4096, before the first frame; 0x8000 << 12 = unity
    int32_t inc_l, inc_r;  // per frame, × 4096
};

constexpr sampler_read_gain SAMPLER_UNITY_GAIN = {0x8000 << 12, 0x8000 << 12, 0, 0};

// Frame j's gain from g and inc: 32-bit steps that wrap (the sum itself stays in range).
inline float sampler_gain_at(int32_t g, int32_t inc, int j) {
    return (float)((int32_t)((uint32_t)g + (uint32_t)(j + 1) * (uint32_t)inc) >> 12) * (1.0f / 32768.0f);
}

// Where a read puts frame k: at l[k] and r[k], written or added to what they hold (the voices
// after the first go straight into the module's outputs). The voice's own last frame is kept
// for the click crossfade of a note that takes the voice over.
struct sampler_read_out {
    float* l;
    float* r;
    bool   add;     // add to l and r, else write them
    float  last_l;  // the voice's own last frame, after the read
    float  last_r;
};

// The voice stops: not playing, no note id.
inline void sampler_stop_voice(sampler_voice* v) {
    v->flags &= ~SAMPLER_VOICE_PLAYING;
    v->id = -1;
}

// sampler_render_voice with the frames multiplied by g on the way into o; interp 0 off,
// 1 linear, 2 spline. Returns the frames made (fewer when the sample ended: the voice stops).
int  sampler_read_voice(sampler_voice* v, const sampler_sample_header* h, const void* data, uint64_t data_bytes,
                        int interp, const sampler_read_gain& g, sampler_read_out& o, int frames);
// The most frames the spline reads take at a time: 4, 8 (AVX2) or 16 (AVX-512), at most what
// the processor can (the default is its widest); the sound is the same to the bit at every
// width. Returns the width now in force. For tests and benchmarks, while nothing renders.
int  sampler_set_read_width(int frames);
