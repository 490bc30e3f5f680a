// modules/sampler/sampler_effect.cpp: the per-voice effect: controller values from the
// envelopes to each voice's copy, the copy run over the voice's frames, and the effect kept
// as a module file image in chunk 266 from a save until the next set-up.
#include "modules/sampler/sampler_effect.h"

#include <cstdio>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/msynth_brenix.h"
#include "msynth/msynth.h"

// One effect copy per voice; voice vi drives copy vi + 1.
constexpr uint32_t EFFECT_COPIES = SAMPLER_MAX_VOICES;
constexpr uint32_t EFFECT_FLAGS  = 0x200;  // the container's engine gets two float buffers

void sampler_effect_send_ctl(sampler_data* d, int vi, int env, int32_t v) {
    // The value is recorded even when no controller takes it, so a later tick with the same value
    // sends nothing.
    d->voices[vi].effctl_last = v;
    const msynth_module* copy = msynth_brenix_get_module(d->effect);
    const sampler_envelope* e = d->env[env];
    // Nothing is sent without a container module or the envelope, or when the envelope's ctl is
    // beyond the module's controllers.
    if (!copy || !e || e->ctl >= copy->ctls_num) return;
    const msynth_ctl& c = copy->ctls[e->ctl];
    int64_t val = v;
    // Direct controllers get v scaled from 0..0x8000 onto min..max: with min 0, max 1000 and v
    // 0x4000, val is 500. Other types take v as it is.
    if (c.type == MSYNTH_CTL_DIRECT) val = c.min + (((int64_t)c.max - c.min) * v >> 15);
    msynth_event evt{};
    evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    evt.ctl.num = e->ctl;
    evt.ctl.val = (uint16_t)val;
    msynth_brenix_handle_event(vi + 1, &evt, d->effect);
}

static void send_command(sampler_data* d, int vi, uint32_t command) {
    msynth_event evt{};
    evt.command = command;
    msynth_brenix_handle_event(vi + 1, &evt, d->effect);
}

void sampler_effect_tick(sampler_data* d, int vi, bool first, const int32_t* used) {
    // On a voice's first tick the copy is cleaned, every active controller envelope's value is
    // sent, and smoothing is skipped so the copy starts at those values. Later ticks send a value
    // only when it differs from effctl_last.
    if (first) send_command(d, vi, MSYNTH_CMD_CLEAN);
    for (int i = SAMPLER_ENV_EFFCTL1; i < SAMPLER_ENVELOPES; i++) {
        const sampler_envelope* e = d->env[i];
        // An envelope is skipped when it lacks a per-tick table as well as when it is switched
        // off.
        if (!e || !d->env_table[i] || !(e->flags & SAMPLER_ENV_FLAG_ON)) continue;
        if (first || used[i] != d->voices[vi].effctl_last) sampler_effect_send_ctl(d, vi, i, used[i]);
    }
    if (first) send_command(d, vi, MSYNTH_CMD_SKIP_SMOOTHING);
}

void sampler_effect_render(sampler_data* d, int vi, float* l, float* r, int frames) {
    float* ch[2] = {l, r};
    msynth_brenix_render_module(vi + 1, ch, 2, 0, frames, d->effect);
}

void sampler_effect_save(int mod_num, msynth_net* net) {
    sampler_data* d = sampler_get_data(mod_num, net);
    if (!d || !d->effect) return;
    // The memory file starts from a 4-byte block. The saved bytes are taken from the file
    // afterwards, not from block.
    void* block = kmem_new(4, "sampler_effect_save");
    kfs_fd f = block ? kfs_open_in_memory(block, 0) : 0;
    if (!f) {
        kmem_free(block);
        return;
    }
    int err = msynth_brenix_save_module(f, d->effect);
    void* data = kfs_get_data(f);
    uint64_t len = kfs_tell(f);
    kfs_close(f);
    if (err == 0) {
        // The buffer is cut to the bytes written (at least 1) and handed to chunk 266; on this
        // path it is not freed here.
        void* cut = kmem_resize(data, len ? len : 1);
        if (cut) {
            msynth_chunk chunk{cut, 0, 0};
            msynth_new_chunk((uint32_t)mod_num, SAMPLER_CHUNK_EFFECT, &chunk, net);
            return;
        }
        err = -1;
    }
    // On any save error the buffer is freed and the error logged, and chunk 266 is not touched.
    kmem_free(data);
    klog_printf("Sampler %x effect save error %d\n", (unsigned)mod_num, err);
}

void sampler_effect_load(int mod_num, msynth_net* net) {
    sampler_data* d = sampler_get_data(mod_num, net);
    void* image = d ? msynth_get_chunk((uint32_t)mod_num, SAMPLER_CHUNK_EFFECT, net) : nullptr;
    if (!image) return;
    uint64_t size = kmem_get_size(image);
    // The container is created on the first load, with EFFECT_FLAGS.
    if (!d->effect) d->effect = msynth_brenix_new(net, mod_num, 1, EFFECT_FLAGS);
    kfs_fd f = d->effect ? kfs_open_in_memory(image, size) : 0;
    if (!f) {
        klog_printf("Sampler effect load failed (%d bytes)\n", (int)size);
        return;
    }
    // The container's modules are replaced with EFFECT_COPIES copies read from the image, then
    // every refresh flag is set.
    msynth_brenix_replace_modules(nullptr, nullptr, f, (int)EFFECT_COPIES, d->effect);
    kfs_close(f);
    d->effect->refresh_flags = 0xFFFFFFFFu;
    // The image is removed once loaded, so chunk 266 exists only between a save and the next
    // set-up.
    msynth_remove_chunk((uint32_t)mod_num, SAMPLER_CHUNK_EFFECT, net);
}
