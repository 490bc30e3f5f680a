// msynth/msynth_resampler.h: the net's shared scratch and resample buffers, and
// msynth_resampler, which brings a module's sound from its own internal rate to the net's
// rate with 16.16 stepping and 4-point cubic interpolation. Net records: msynth.h.
#pragma once
#include <cstdint>

struct msynth_net;

#define MSYNTH_RESAMPLER_HISTORY 4  // source frames kept per channel across blocks

// Calling order inside a module's MSYNTH_CMD_RENDER:
//   n = msynth_resampler_begin(r, render frames);
//   when there is sound, render n source frames into msynth_get_resample_buf(mod, net, c) + 4
//   for each channel c;
//   result = msynth_resampler_end(r, has signal, outputs, channels, render offset);
struct msynth_resampler {
    int32_t     mod_num;                                // owning module
    msynth_net* net;
    int32_t     src_rate;                               // Hz, the module's internal rate
    int32_t     src_frames;                             // 0..0xFFFF, frames to render for this block
    uint32_t    advance;                                // 16.16, the block's total position advance
    uint32_t    step;                                   // 16.16, position step per output frame
    uint32_t    pos;                                    // 16.16 read position in the resample buffer
    float       hist[2][MSYNTH_RESAMPLER_HISTORY];      // last four source frames per channel
    int32_t     dst_rate;                               // Hz, the net's rate
    int32_t     dst_frames;                             // output frames of the current block
    uint8_t     active;                                 // 1 while a signal runs through
};

// One of the net's two shared float scratch buffers (index 0 or 1, max block frames long,
// contents undefined), made on first use; NULL for another index, a bad module number or
// when out of memory. Valid until msynth_deinit; contents only within one render call.
float* msynth_get_temp_buf(uint32_t mod_num, msynth_net* net, int index);
// One of the net's two resample buffers (channel 0 or 1): entries 0..3 hold the history,
// the module writes its source frames from entry 4 on. At least max block frames + 8 floats.
float* msynth_get_resample_buf(uint32_t mod_num, msynth_net* net, int index);

// A resampler from src_rate to dst_rate (Hz), idle at position 4.0; NULL when out of memory.
msynth_resampler* msynth_resampler_new(uint32_t mod_num, msynth_net* net, int src_rate, int dst_rate);
void              msynth_resampler_remove(msynth_resampler* r);  // NULL allowed
// Idle, position 4.0, history zero.
void              msynth_resampler_reset(msynth_resampler* r);

// Starts a block of out_frames output frames; returns n, the source frames the module must
// render (the resample buffers are grown to hold n + 4 when the source rate is the higher).
// 0 with nothing to render when the buffers cannot be made.
int msynth_resampler_begin(msynth_resampler* r, int out_frames);
// Interpolates the block into outputs[c] + offset for c below min(channels, 2). has_signal
// (a MSYNTH_RENDER_ answer, 0 = nothing rendered) says whether the module wrote source
// frames; without it the tail of the last signal is played out once. Returns 0 when
// nothing was written, 1 after the tail, else has_signal.
int msynth_resampler_end(msynth_resampler* r, int has_signal, float** outputs, int channels, int offset);
