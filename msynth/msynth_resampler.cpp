// msynth/msynth_resampler.cpp: the net's shared temp and resample buffers, and the module
// resampler (16.16 stepping, 4-point cubic interpolation, four frames of history per
// channel). The buffers are freed by msynth_deinit (msynth_net.cpp).
#include "msynth/msynth_resampler.h"

#include "base/klog.h"
#include "base/kmem.h"
#include "msynth/msynth.h"

#include <algorithm>
#include <cstring>

#define POS_IDLE ((uint32_t)MSYNTH_RESAMPLER_HISTORY << 16)  // 4.0: the first new source frame

// [SECTION] Shared buffers

// The buffer *slot grown to at least floats entries (contents dropped when it grows, zeroed
// when made), or NULL when out of memory; the old buffer stays in place on failure.
static float* fit_buf(float** slot, uint64_t floats, const char* caller) {
    uint64_t bytes = floats * sizeof(float);
    if (*slot && kmem_get_size(*slot) >= bytes) return *slot;
    float* buf = (float*)kmem_new(bytes, caller);
    if (!buf) return nullptr;
    memset(buf, 0, bytes);
    kmem_free(*slot);
    *slot = buf;
    return buf;
}

float* msynth_get_temp_buf(uint32_t mod_num, msynth_net* net, int index) {
    if (index < 0 || index > 1 || !msynth_get_module(mod_num, net) || net->max_block_frames <= 0)
        return nullptr;
    return fit_buf(&net->temp_buf[index], (uint64_t)net->max_block_frames, "msynth_get_temp_buf");
}

float* msynth_get_resample_buf(uint32_t mod_num, msynth_net* net, int index) {
    if (index < 0 || index > 1 || !msynth_get_module(mod_num, net) || net->max_block_frames < 0)
        return nullptr;
    if (net->resample_buf[index]) return net->resample_buf[index];  // begin may have grown it
    return fit_buf(&net->resample_buf[index], (uint64_t)net->max_block_frames + 8,
                   "msynth_get_resample_buf");
}

// [SECTION] Resampler

static void interpolate(const float* b, float* out, uint32_t pos, uint32_t step, int frames) {
    for (int i = 0; i < frames; i++, pos += step) {
        uint32_t k = pos >> 16;
        float t = (float)(pos & 0xFFFF) * (1.0f / 65536);
        float y0 = b[k - 1], y1 = b[k], y2 = b[k + 1], y3 = b[k + 2];
        out[i] = ((t * 0.5f * (3 * (y1 - y2) + (y3 - y0)) - (5 * y1 + y3) * 0.5f + (2 * y2 + y0)) * t +
                  (y2 - y0) * 0.5f) * t + y1;
    }
}

msynth_resampler* msynth_resampler_new(uint32_t mod_num, msynth_net* net, int src_rate, int dst_rate) {
    msynth_resampler* r = (msynth_resampler*)kmem_new(sizeof(msynth_resampler), "msynth_resampler_new");
    if (!r) return nullptr;
    memset(r, 0, sizeof(*r));
    r->mod_num = (int32_t)mod_num;
    r->net = net;
    r->src_rate = src_rate;
    r->dst_rate = dst_rate;
    r->pos = POS_IDLE;
    return r;
}

void msynth_resampler_remove(msynth_resampler* r) {
    kmem_free(r);
}

void msynth_resampler_reset(msynth_resampler* r) {
    if (!r) return;
    r->active = 0;
    r->pos = POS_IDLE;
    memset(r->hist, 0, sizeof(r->hist));
}

int msynth_resampler_begin(msynth_resampler* r, int out_frames) {
    if (!r) return 0;
    r->src_frames = 0;
    r->advance = 0;
    r->dst_frames = 0;
    if (out_frames <= 0) return 0;
    uint32_t step = 0x10000;  // rates that make no ratio pass the source through
    if (r->src_rate > 0 && r->dst_rate > 0)
        step = (uint32_t)(((uint64_t)r->src_rate << 16) / (uint64_t)r->dst_rate);
    // The 32-bit sums must not wrap, or n would no longer cover the frames the block reads.
    uint64_t advance = (uint64_t)step * (uint64_t)out_frames;
    uint64_t last = advance + r->pos - step;  // position of the last output frame
    if (last >> 32 || (last >> 16) - 1 > 0xFFFF) {
        klog_printf("msynth_resampler_begin(): %d Hz to %d Hz for %d frames is out of range\n",
                    r->src_rate, r->dst_rate, out_frames);
        return 0;
    }
    uint32_t n = (uint32_t)(last >> 16) - 1;
    // From a higher source rate a block reads more than max block + 4 source frames.
    if (r->net) {
        uint64_t floats = std::max<uint64_t>((uint64_t)n + MSYNTH_RESAMPLER_HISTORY,
                                             (uint64_t)std::max(r->net->max_block_frames, 0) + 8);
        for (int c = 0; c < 2; c++) {
            if (!fit_buf(&r->net->resample_buf[c], floats, "msynth_resampler_begin")) return 0;
        }
    }
    r->advance = (uint32_t)advance;
    r->dst_frames = out_frames;
    r->step = r->advance / (uint32_t)out_frames;
    r->src_frames = (int32_t)n;
    return (int)n;
}

int msynth_resampler_end(msynth_resampler* r, int has_signal, float** outputs, int channels, int offset) {
    if (!r || !r->net) return 0;
    if (!has_signal && !r->active) return 0;
    if (r->dst_frames <= 0 || offset < 0) return 0;  // begin refused the block
    if (has_signal) r->active = 1;
    uint32_t n = (uint32_t)r->src_frames;
    int chans = std::min(channels, 2);
    for (int c = 0; c < chans; c++) {
        float* b = fit_buf(&r->net->resample_buf[c], (uint64_t)n + MSYNTH_RESAMPLER_HISTORY,
                           "msynth_resampler_end");
        if (!b || !outputs || !outputs[c]) continue;
        if (!has_signal) memset(b + MSYNTH_RESAMPLER_HISTORY, 0, n * sizeof(float));  // the tail
        memcpy(b, r->hist[c], sizeof(r->hist[c]));
        interpolate(b, outputs[c] + offset, r->pos, r->step, r->dst_frames);
        if (n > 0) memcpy(r->hist[c], b + n, sizeof(r->hist[c]));
    }
    r->pos += r->advance - (n << 16);
    if (!has_signal) {
        msynth_resampler_reset(r);
        return 1;
    }
    return has_signal;
}
