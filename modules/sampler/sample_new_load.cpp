// modules/sampler/sample_new_load.cpp: the sample editor's "New" (an empty sample of a
// chosen type, channels, length and rate) and "Load" (a file chosen in the file dialog).
// Both set the Sampler's ui_busy while their dialog is open and clear it on the way out,
// unless the Sampler was removed meanwhile: then nothing is written into its data.
#include <cstring>

#include "app/brenix_text.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "base/klog.h"
#include "engine/brenix_engine.h"
#include "modules/module_text.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_load.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/fdialog.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"

// The Sampler's data while it is the same Sampler (not removed, not replaced).
static sampler_data* this_sampler(int mod, msynth_net* net, const sampler_data* expected) {
    msynth_module* m = mod >= 0 ? msynth_get_module((uint32_t)mod, net) : nullptr;
    if (!m || m->handler != msynth_sampler || (expected && m->data != expected)) return nullptr;
    return (sampler_data*)m->data;
}

// The data of a Sampler that can open a dialog now, marked busy; nullptr otherwise.
static sampler_data* begin_dialog(int mod, int slot, msynth_net* net) {
    sampler_data* d = this_sampler(mod, net, nullptr);
    if (!d || d->ui_busy || !sampler_get_instrument(mod, net) || slot < 0 || slot >= (int)SAMPLER_MAX_SAMPLES)
        return nullptr;
    d->ui_busy = 1;
    return d;
}

static char* label_text(uint32_t text) {
    return kmem_strcat(kmem_strdup(msynth_get_text(text)), ":");
}

int sample_editor_new_sample(int mod, int slot, msynth_net* net, window_manager* wm) {
    sampler_data* d = begin_dialog(mod, slot, net);
    if (!d) return -1;
    if (!wm) {
        d->ui_busy = 0;
        return -1;
    }
    uint32_t flags = 0;
    int32_t rate = net->sample_rate;
    bool held = msynth_get_chunk_info((uint32_t)mod, sampler_data_chunk((uint32_t)slot), net, nullptr, &flags, &rate) == 0;
    if (!held) flags = 0, rate = net->sample_rate;
    if (held && rate == 0) rate = 44100;
    int type = (flags & SAMPLER_CHUNK_FLAG_FLOAT) ? 0
               : ((flags & SAMPLER_CHUNK_FLAG_8BIT) && !(flags & SAMPLER_CHUNK_FLAG_16BIT)) ? 2 : 1;
    char* length_label = label_text(248);
    char* rate_label = label_text(249);
    dialog_item items[7] = {};
    items[0] = {DIALOG_ITEM_POPUP, 0, 2, type, 0, (char*)msynth_get_text(221), msynth_get_text(222), 0, 0, nullptr};
    items[1] = {DIALOG_ITEM_SLIDER, 1, 2, (flags & SAMPLER_CHUNK_FLAG_STEREO) ? 2 : 1, 1, (char*)msynth_get_text(60), nullptr, 0, 0, nullptr};
    items[2] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, length_label, nullptr, 0, 0, nullptr};
    items[3] = {DIALOG_ITEM_NUM, 1, 2000000, 256, 0, nullptr, nullptr, 0, 0, nullptr};
    items[4] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, rate_label, nullptr, 0, 0, nullptr};
    items[5] = {DIALOG_ITEM_NUM, 1, 500000, rate, 0, nullptr, nullptr, 0, 0, nullptr};
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(msynth_get_text(219), nullptr, wm_get_string(1), 0, wm);
    wm->opt_dialog_items = nullptr;
    kmem_free(length_label);
    kmem_free(rate_label);
    if (!this_sampler(mod, net, d)) return -1;  // removed while the dialog was open
    d->ui_busy = 0;
    if (answer != 0) return -1;
    static constexpr int bits_of[3] = {32, 16, 8};
    int t = items[0].value >= 0 && items[0].value < 3 ? items[0].value : 1;
    int channels = items[1].value == 2 ? 2 : 1;
    uint64_t frames = (uint64_t)std::max(items[3].value, 1);
    uint64_t bytes = frames * (uint64_t)(bits_of[t] / 8) * (uint64_t)channels;
    // The render reads the chunks: the old slot is replaced only under the module's mutex.
    kmutex* m = msynth_get_module_mutex((uint32_t)mod, net);
    int err = m ? kmutex_lock(m) : -1;
    if (err != 0) {
        klog_printf("sample_editor_new_sample: mutex lock error %d\n", err);
        return -1;
    }
    void* data = sampler_new_sample("bxsmp", mod, bytes, bits_of[t], channels, items[5].value, net, slot);
    if (data) memset(data, 0, bytes);
    msynth_count_change(mod, net);  // even a failed make may have started a new instrument
    kmutex_unlock(m);
    return data ? 0 : -1;
}

int load_sample(int mod, int slot, msynth_net* net, window_manager* wm) {
    sampler_data* d = begin_dialog(mod, slot, net);
    if (!d) return -1;
    brenix_engine* host = net->host;
    if (!host || !wm) {
        d->ui_busy = 0;
        return -1;
    }
    wm->opt_fdialog_preview_caption = brenix_get_string(168);
    wm->opt_fdialog_preview_handler = sample_preview_handler;
    wm->opt_fdialog_preview_data = host->win;
    char title[512] = "";
    kmem_strcat_bounded(title, sizeof(title), msynth_get_text(251));
    kmem_strcat_bounded(title, sizeof(title), " (WAV/AIFF/RAW)");
    const char* chosen = fdialog(title, nullptr, ".brenix_opensample", nullptr, FDIALOG_FLAG_MUST_EXIST,
                                 d->wm ? d->wm : wm);
    if (!this_sampler(mod, net, d)) return -1;  // removed while the file dialog was open
    if (!chosen) {
        d->ui_busy = 0;
        return -1;
    }
    char* path = (char*)kmem_new(2048, "load_sample");
    if (!path) {
        d->ui_busy = 0;
        return -1;
    }
    path[0] = 0;
    kmem_strcat_bounded(path, 2048, chosen);
    int r = sampler_load(path, 0, mod, net, slot, 1);
    kmem_free(path);
    if (sampler_data* still = this_sampler(mod, net, d)) still->ui_busy = 0;
    return r == 0 ? 0 : -1;
}
