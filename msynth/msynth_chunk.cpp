// msynth/msynth_chunk.cpp: data chunks, the numbered memory blocks (with flags and freq)
// that the net keeps for a module and that module files save. Records: msynth.h.
#include "msynth/msynth.h"

#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"

// Chunk numbers are small (the Sampler's highest is 266); a number beyond this is a bad
// argument or corrupt data, not a slot array to allocate.
constexpr uint32_t MAX_CHUNK_NUM = 65535;

static uint32_t slot_count(const msynth_module* m) {
    return (uint32_t)(kmem_get_size(m->chunks) / sizeof(msynth_chunk*));
}

// The existing chunk num of a module, or NULL.
static msynth_chunk* find_chunk(uint32_t mod_num, uint32_t num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || num >= slot_count(m)) return nullptr;
    return m->chunks[num];
}

// The slot for chunk num, making the array (4 slots, or num + 1) or growing it to num + 1.
static msynth_chunk** chunk_slot(msynth_module* m, uint32_t num) {
    if (num > MAX_CHUNK_NUM) {
        klog_printf("msynth chunk number %u refused\n", num);
        return nullptr;
    }
    uint32_t count = slot_count(m);
    if (num >= count) {
        uint64_t want = m->chunks ? num + 1 : (num < 4 ? 4 : num + 1);
        void* grown = kmem_resize2(m->chunks, want * sizeof(msynth_chunk*));
        if (!grown) return nullptr;
        m->chunks = (msynth_chunk**)grown;
    }
    return &m->chunks[num];
}

// Stores data as chunk num (an old chunk's block is freed); false when out of memory.
static bool store_chunk(msynth_module* m, uint32_t num, void* data, uint32_t flags, int32_t freq) {
    msynth_chunk** slot = chunk_slot(m, num);
    if (!slot) return false;
    if (!*slot) {
        *slot = (msynth_chunk*)kmem_new(sizeof(msynth_chunk), "msynth_new_chunk");
        if (!*slot) return false;
        (*slot)->data = nullptr;
    }
    if ((*slot)->data != data) kmem_free((*slot)->data);
    (*slot)->data = data;
    (*slot)->flags = flags;
    (*slot)->freq = freq;
    return true;
}

void msynth_new_chunk(uint32_t mod_num, uint32_t num, uint64_t size, uint32_t flags, int32_t freq,
                      msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return;
    void* data = kmem_new(size, "msynth_new_chunk");
    if (!data) return;
    kmem_zero(data);
    if (!store_chunk(m, num, data, flags, freq)) kmem_free(data);
}

void msynth_new_chunk(uint32_t mod_num, uint32_t num, const msynth_chunk* chunk, msynth_net* net) {
    if (!chunk) return;
    msynth_module* m = msynth_get_module(mod_num, net);
    // The block is the net's from here on: one that cannot be stored is freed, not leaked.
    if (!m || !store_chunk(m, num, chunk->data, chunk->flags, chunk->freq)) kmem_free(chunk->data);
}

void* msynth_get_chunk(uint32_t mod_num, uint32_t num, msynth_net* net) {
    msynth_chunk* c = find_chunk(mod_num, num, net);
    return c ? c->data : nullptr;
}

void* msynth_get_or_new_chunk(uint32_t mod_num, uint32_t num, uint64_t size, int* created,
                              uint32_t mode, msynth_net* net) {
    if (created) *created = 0;
    msynth_chunk* c = find_chunk(mod_num, num, net);
    if (c) {
        uint64_t have = kmem_get_size(c->data);
        if (have < size || (have > size && (mode & 1))) {
            void* resized = kmem_resize2(c->data, size);
            if (!resized) return nullptr;
            c->data = resized;
        }
        return c->data;
    }
    msynth_new_chunk(mod_num, num, size, 0, 0, net);
    c = find_chunk(mod_num, num, net);
    if (!c) return nullptr;
    if (created) *created = 1;
    return c->data;
}

int msynth_get_chunk_info(uint32_t mod_num, uint32_t num, msynth_net* net, uint64_t* size,
                          uint32_t* flags, int32_t* freq) {
    msynth_chunk* c = find_chunk(mod_num, num, net);
    if (!c) return 1;
    if (size) *size = kmem_get_size(c->data);
    if (flags) *flags = c->flags;
    if (freq) *freq = c->freq;
    return 0;
}

void msynth_set_chunk_info(uint32_t mod_num, uint32_t num, msynth_net* net, uint32_t flags,
                           int32_t freq) {
    msynth_chunk* c = find_chunk(mod_num, num, net);
    if (!c) return;
    c->flags = flags;
    c->freq = freq;
}

void msynth_replace_chunk_data(uint32_t mod_num, uint32_t num, void* data, msynth_net* net) {
    msynth_chunk* c = find_chunk(mod_num, num, net);
    if (!c) return;
    if (c->data != data) kmem_free(c->data);
    c->data = data;
}

void* msynth_resize_chunk(uint32_t mod_num, uint32_t num, uint64_t size, msynth_net* net) {
    msynth_chunk* c = find_chunk(mod_num, num, net);
    if (!c || !c->data) return nullptr;
    void* resized = kmem_resize2(c->data, size);
    if (resized) c->data = resized;
    return resized;
}

void msynth_remove_chunk(uint32_t mod_num, uint32_t num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || num >= slot_count(m) || !m->chunks[num]) return;
    kmem_free(m->chunks[num]->data);
    kmem_free(m->chunks[num]);
    m->chunks[num] = nullptr;
}

void msynth_free_chunks(msynth_module* m) {
    if (!m) return;
    uint32_t count = slot_count(m);
    for (uint32_t i = 0; i < count; i++) {
        if (!m->chunks[i]) continue;
        kmem_free(m->chunks[i]->data);
        kmem_free(m->chunks[i]);
    }
    kmem_free(m->chunks);
    m->chunks = nullptr;
}
