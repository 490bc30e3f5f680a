// modules/control/feedback.cpp: the Feedback module. The net does not pull one Feedback module into
// another (MSYNTH_FLAG_FEEDBACK), so a loop A -> writer -> reader -> A has no cycle; the reader
// reads the writer's ring from the position the writer had when the block began, one maximum
// block back, so it never depends on which of the two renders first.
#include "modules/control/feedback.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

// Implements a Feedback module whose role depends on its inputs: a module with an input link from
// a live Feedback module reads that module's ring, and any other module records its own input into
// its own ring. BEFORE_RENDER stores each module's write position in snap. The reader places its
// read window from that snapshot, one maximum block back, so the frames it plays were written in
// earlier blocks. The reader's gain is the product of both Volume controls, and the Channels
// control of either module makes the pair mono. CLEAN zeroes the ring and CLOSE frees it.
constexpr uint32_t TYPE_SLOT = 30;

static int64_t feedback_init(uint32_t mod, msynth_net* net) {
    feedback_data* d = (feedback_data*)net->mods[mod].data;
    const module_ctl_row rows[FEEDBACK_CTLS] = {
        {43, "", 0, 10000, 1000, MSYNTH_CTL_SCALED, 10000, 0},       // Volume
        {59, msynth_get_text(1), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},  // Channels
    };
    module_register_ctls(mod, rows, FEEDBACK_CTLS, d->ctl, net);
    int32_t size = 1;
    while (size < 2 * net->max_block_frames) size *= 2;
    d->ring = (float*)kmem_new((uint64_t)size * 2 * sizeof(float), "msynth_feedback");
    // When the allocation fails, ring stays NULL and size is left unset; init still returns 1, and
    // both the writer and the reader render nothing.
    if (d->ring) {
        kmem_zero(d->ring);
        d->size = size;
    }
    d->empty = 1;
    d->wpos = d->snap = 0;
    return 1;
}

// The first input link that is a live Feedback module (it has its ring), else NULL.
static msynth_module* feedback_source(const msynth_module* m, msynth_net* net) {
    for (int32_t i = 0; i < m->input_links_num; i++) {
        int32_t s = m->input_links[i];
        // Link numbers outside the module table are skipped.
        if (s < 0 || (uint32_t)s >= net->mods_num) continue;
        msynth_module* src = &net->mods[s];
        // A removed module keeps its handler until its slot is reused, but not its ring.
        if (src->handler == msynth_feedback && (src->flags & MSYNTH_FLAG_EXISTS) && src->data)
            return src;
    }
    return nullptr;
}

// Copies n frames into or out of a ring channel from position pos, wrapping.
static void ring_write(float* ring, int32_t size, int32_t pos, const float* src, int32_t n) {
    for (int32_t i = 0; i < n;) {
        // The copy is split where the ring wraps: with size 8, pos 6 and n 4, frames go to 6..7
        // and then to 0..1.
        int32_t p = (pos + i) & (size - 1);
        int32_t k = std::min(n - i, size - p);
        memcpy(ring + p, src + i, (size_t)k * sizeof(float));
        i += k;
    }
}

static void ring_read(const float* ring, int32_t size, int32_t pos, float* dst, int32_t n, float g) {
    for (int32_t i = 0; i < n;) {
        int32_t p = (pos + i) & (size - 1);
        int32_t k = std::min(n - i, size - p);
        // Unit gain copies directly; any other gain scales each frame.
        if (g == 1.0f) memcpy(dst + i, ring + p, (size_t)k * sizeof(float));
        else
            for (int32_t j = 0; j < k; j++) dst[i + j] = ring[p + j] * g;
        i += k;
    }
}

static int64_t write_ring(msynth_module* m, feedback_data* d) {
    int32_t off = m->render_offset, n = m->render_frames;
    if (!d->ring) return MSYNTH_RENDER_NOTHING;
    for (int c = 0; c < std::min(m->input_num, 2); c++) {
        // Once any input carries signal, empty stays 0 until CLEAN and every later block is
        // recorded. While it is 1, nothing is written, because the ring already holds zeros.
        if (module_in_signal(m, c)) d->empty = 0;
        if (!d->empty) ring_write(d->ring + c * d->size, d->size, d->wpos, m->inputs[c] + off, n);
    }
    // The position advances by the block even when nothing was written, so the reader's window
    // keeps its distance from it.
    d->wpos = (d->wpos + n) & (d->size - 1);
    return MSYNTH_RENDER_NOTHING;
}

static int64_t read_ring(msynth_module* m, const feedback_data* own, const feedback_data* src,
                         msynth_net* net) {
    // Product of both volumes: 1000 x 1000 / 10000 = 100, a gain of 0.01. Only 10000 on both gives
    // 1.0 and the plain copy.
    int32_t v = own->ctl[FEEDBACK_VOLUME] * src->ctl[FEEDBACK_VOLUME] / 10000;
    int outs = std::min(m->output_num, 2);
    if (v == 0 || outs == 0 || !src->ring) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames;
    // Reads start at snap - max_block + off. With snap 0, a maximum block of 1000 and off 0, that
    // is -1000 & 2047 = 1048. The writer writes from snap onwards this block, and the ring holds
    // at least two maximum blocks, so the window behind snap is not overwritten.
    int32_t pos = (off - net->max_block_frames + src->snap) & (src->size - 1);
    float g = v == 10000 ? 1.0f : (float)v * 0.0001f;
    for (int c = 0; c < outs; c++)
        ring_read(src->ring + c * src->size, src->size, pos, m->outputs[c] + off, n, g);
    return MSYNTH_RENDER_CHECK;
}

static int64_t feedback_render(uint32_t mod, msynth_net* net) {
    feedback_data* d = (feedback_data*)net->mods[mod].data;
    msynth_module* src = feedback_source(&net->mods[mod], net);
    const feedback_data* sd = src ? (const feedback_data*)src->data : nullptr;
    // A reader is mono when either its own or its source's Channels is 1; a writer goes by its own
    // setting only.
    bool mono = sd ? sd->ctl[FEEDBACK_CHANNELS] || d->ctl[FEEDBACK_CHANNELS] : d->ctl[FEEDBACK_CHANNELS];
    module_set_channels(mod, mono ? 1 : 2, net);
    // The module pointer is taken only after module_set_channels.
    msynth_module* m = &net->mods[mod];
    return sd ? read_ring(m, d, sd, net) : write_ring(m, d);
}

int64_t msynth_feedback(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(feedback_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "Feedback.\nGenerally the feedback is not allowed in Brenix - you can't create an "
            "endless loop between the modules. But you can do it by placing two Feedback modules "
            "inside of the loop (see examples).\nInternal Feedback delay = 20 ms",
            "Обратная связь.\nОбычно обратная связь в Brenix запрещена - нельзя создать "
            "бесконечную петлю между модулями. Но это можно сделать, поставив в петлю два модуля "
            "Feedback (см. примеры).\nВнутренняя задержка обратной связи = 20 мс");
    case MSYNTH_CMD_INIT:          return feedback_init((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLEAN: {
        feedback_data* d = (feedback_data*)net->mods[mod_num].data;
        // The ring is zeroed only when something was written since the last clean.
        if (!d->empty && d->ring) kmem_zero(d->ring);
        d->empty = 1;
        return 1;
    }
    case MSYNTH_CMD_BEFORE_RENDER: {
        feedback_data* d = (feedback_data*)net->mods[mod_num].data;
        // Taken before the block renders, so the reader sees the same position whether it renders
        // before or after the writer.
        d->snap = d->wpos;
        return 1;
    }
    case MSYNTH_CMD_RENDER:        return feedback_render((uint32_t)mod_num, net);
    case MSYNTH_CMD_CLOSE: {
        feedback_data* d = (feedback_data*)net->mods[mod_num].data;
        kmem_free(d->ring);
        d->ring = nullptr;
        return 1;
    }
    default:                       return msynth_type_answer(TYPE_SLOT, evt);
    }
}
