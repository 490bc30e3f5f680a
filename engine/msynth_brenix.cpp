// engine/msynth_brenix.cpp: song engines inside a module: the container's lifecycle, its
// lock callback, and the operations on module 1 of its first engine. Record:
// msynth_brenix.h.
//
// Threads: new, remove and replace run on the thread that runs the owner's commands; render
// and handle_event run on the audio thread inside the owner's render. The owner's mutex
// stands for the engine lock: the net renders the owner as silence while another thread
// holds it, so the nested engines are never rendered half changed.
#include "engine/msynth_brenix.h"

#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_module_file.h"

constexpr int ERR_CONTAINER = 2;
constexpr int ERR_ENGINES = 3;

// [SECTION] Helpers

static brenix_engine* first_engine(msynth_brenix* c) {
    return c && c->engines_num > 0 && c->engines ? c->engines[0] : nullptr;
}

static msynth_net* first_net(msynth_brenix* c) {
    brenix_engine* e = first_engine(c);
    return e ? e->net : nullptr;
}

static float* new_buffer(int frames) {
    float* b = (float*)kmem_new((uint64_t)frames * sizeof(float), "msynth_brenix_new");
    kmem_zero(b);
    return b;
}

// [SECTION] Lock

void msynth_brenix_module_lock_callback(uint32_t code, void* data, brenix_engine*) {
    msynth_brenix* c = (msynth_brenix*)data;
    if (!c || code > BRENIX_CB_RESUME) return;
    kmutex* m = msynth_get_module_mutex((uint32_t)c->mod_num, c->net);
    if (!m) return;
    if (code == BRENIX_CB_LOCK || code == BRENIX_CB_SUSPEND) kmutex_lock(m);
    else kmutex_unlock(m);
}

// [SECTION] Lifecycle

msynth_brenix* msynth_brenix_new(msynth_net* net, int mod_num, uint32_t count, uint32_t extra_flags) {
    int err = 0;
    msynth_brenix* c = (msynth_brenix*)kmem_new(sizeof(msynth_brenix), "msynth_brenix_new");
    if (!c) {
        err = ERR_CONTAINER;
    } else {
        memset(c, 0, sizeof(*c));
        c->net = net;
        c->mod_num = mod_num;
        c->flags = extra_flags | MSYNTH_BRENIX_ENGINE_FLAGS;
        if (count > 0) {
            c->engines = (brenix_engine**)kmem_new((uint64_t)count * sizeof(brenix_engine*), "msynth_brenix_new");
            if (c->engines) kmem_zero(c->engines);
            else err = ERR_ENGINES;
        }
    }
    if (err) {
        klog_printf("msynth_brenix_new() error %d\n", err);
        kmem_free(c);
        return nullptr;
    }
    c->engines_num = count;
    int rate = net ? net->sample_rate : 0;
    for (uint32_t i = 0; i < count; i++) {
        brenix_engine* e = (brenix_engine*)kmem_new(sizeof(brenix_engine), "msynth_brenix_new");
        if (!e) continue;
        // The zeroing inside runs between codes 0 and 1: under the owner's mutex.
        brenix_engine_init(c->flags, rate, nullptr, nullptr, msynth_brenix_module_lock_callback, c, e);
        c->engines[i] = e;
    }
    msynth_net* inner = first_net(c);
    if ((c->flags & BRENIX_ENGINE_NO_MODULE_BUFFERS) && inner) {
        c->buffers[0] = new_buffer(inner->max_block_frames);
        c->buffers[1] = new_buffer(inner->max_block_frames);
    }
    return c;
}

void msynth_brenix_remove(msynth_brenix* c) {
    if (!c) return;
    for (uint32_t i = 0; i < c->engines_num; i++) {
        brenix_engine* e = c->engines[i];
        if (!e) continue;
        brenix_engine_deinit(e);
        kmem_free(e);
    }
    kmem_free(c->buffers[0]);
    kmem_free(c->buffers[1]);
    kmem_free(c->engines);
    kmem_free(c);
}

// [SECTION] Module 1 of the first engine

// The whole module file at path in a memory file (kmem block in *block), or 0 (logged).
static kfs_fd read_whole_file(const char* path, void** block) {
    *block = nullptr;
    uint64_t size = kfs_get_file_size(path);
    kfs_fd f = size ? kfs_open(path, "rb") : 0;
    void* data = f ? kmem_new(size, "msynth_brenix_replace_modules") : nullptr;
    bool ok = data && kfs_read(data, 1, size, f) == size;
    if (f) kfs_close(f);
    kfs_fd m = ok ? kfs_open_in_memory(data, size) : 0;
    if (!m) {
        klog_printf("msynth_brenix_replace_modules: can't read %s\n", path);
        kmem_free(data);
        return 0;
    }
    *block = data;
    return m;
}

int msynth_brenix_replace_modules(msynth_handler handler, const char* path, kfs_fd f, int count, msynth_brenix* c) {
    brenix_engine* e = first_engine(c);
    if (!e || !e->net) return 1;
    void* block = nullptr;
    if (!handler && path) {
        f = read_whole_file(path, &block);
        if (!f) return 2;
    }
    uint64_t start = f ? kfs_tell(f) : 0;
    int result = 0;
    brenix_engine_lock(e);
    if (!handler && f) {
        // One copy loaded beside the present modules first: a file that does not load keeps them.
        int probe = brenix_load_module_from_fd(-1, 0, 0, 0, f, 0, e);
        if (probe < 0) result = 2;
        else msynth_remove_module((uint32_t)probe, e->net);
    } else if (!handler) {
        result = 2;
    }
    if (result == 0) {
        msynth_remove_all_modules(e->net);
        for (int i = 0; i < count; i++) {
            int n = -1;
            if (handler) {
                msynth_event evt;
                memset(&evt, 0, sizeof(evt));
                evt.command = MSYNTH_CMD_GET_NAME;
                const char* name = (const char*)handler(-1, &evt, e->net);
                n = msynth_add_module(-1, handler, name, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
                if (n >= 0) msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, e->net);
            } else {
                kfs_seek(f, (int64_t)start, SEEK_SET);
                n = brenix_load_module_from_fd(-1, 0, 0, 0, f, 0, e);
            }
            if (n < 0) result = 3;
        }
    }
    brenix_engine_unlock(e);
    if (block) {
        kfs_close(f);
        kmem_free(block);
    }
    if (result) klog_printf("msynth_brenix_replace_modules: error %d\n", result);
    return result;
}

msynth_module* msynth_brenix_get_module(msynth_brenix* c) {
    return msynth_get_module(1, first_net(c));
}

int msynth_brenix_save_module(kfs_fd f, msynth_brenix* c) {
    brenix_engine* e = first_engine(c);
    if (!f || !e) return -999;
    return brenix_save_module_to_fd(1, f, 0, e);
}

void msynth_brenix_render_module(int mod_num, float** channels, int channel_count, int offset, int frames,
                                 msynth_brenix* c) {
    msynth_net* net = first_net(c);
    if (!net || !c->buffers[0] || !c->buffers[1] || mod_num < 0) return;
    msynth_module* m = msynth_get_module((uint32_t)mod_num, net);
    // The output buffers hold the net's maximum block; a longer request would overrun them.
    if (!m || frames <= 0 || frames > net->max_block_frames || offset < 0) return;
    if (channel_count > 0 && (!channels || !channels[0] || (channel_count > 1 && !channels[1]))) return;
    net->block_frames = frames;
    float* in0 = channel_count > 0 ? channels[0] + offset : nullptr;
    float* in1 = channel_count > 1 ? channels[1] + offset : in0;
    m->inputs[0] = in0;
    m->inputs[1] = in1;
    m->in_start[0] = m->in_start[1] = 0;
    m->outputs[0] = c->buffers[0];
    m->outputs[1] = c->buffers[1];
    m->out_start[0] = m->out_start[1] = 0;
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_RENDER;
    msynth_handle_event((uint32_t)mod_num, &evt, net);
    m = &net->mods[mod_num];
    // The caller's buffers are borrowed for this render only.
    m->inputs[0] = m->inputs[1] = nullptr;
    int outputs = m->output_num < 2 ? m->output_num : 2;
    if (outputs <= 0) return;
    for (int i = 0; i < channel_count; i++) {
        const float* from = m->outputs[i < outputs ? i : outputs - 1];
        if (channels[i] && from) memcpy(channels[i] + offset, from, (size_t)frames * sizeof(float));
    }
}

int64_t msynth_brenix_handle_event(int mod_num, msynth_event* evt, msynth_brenix* c) {
    msynth_net* net = first_net(c);
    if (!net || mod_num < 0) return 0;
    if (mod_num > 0) return msynth_get_module((uint32_t)mod_num, net) ? msynth_handle_event((uint32_t)mod_num, evt, net) : 0;
    int64_t r = 0;
    for (uint32_t i = 1; msynth_get_module(i, net); i++) r = msynth_handle_event(i, evt, net);
    return r;
}
