// base/kring_buf.cpp: the byte ring. Each side owns its position: the writer copies data
// and then publishes the write position (release); the reader acquires it before copying
// out and publishes its read position after. No lock, allocation or system call in the
// data calls of a ring made with both flags, so the audio thread may use them.
#include "base/kring_buf.h"
#include <cstring>
#include <new>
#include "base/kmem.h"

static constexpr uint32_t BOTH_FLAGS = KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER;

static bool has_mutex(const kring_buf* r) { return (r->flags & BOTH_FLAGS) != BOTH_FLAGS; }

// Only a ring whose writers take the lock may make its block late: the block pointer
// is then published to a lock-free reader by the release of the write position.
static int make_data(kring_buf* r) {
    if (r->flags & KRING_BUF_FLAG_ONE_WRITER) return -1;
    r->data = (uint8_t*)kmem_new(r->size, "kring_buf_write");
    return r->data ? 0 : -1;
}

kring_buf* kring_buf_new(uint64_t size, uint32_t flags) {
    if (size > (1ull << 63)) return nullptr;
    uint64_t sz = 1;
    while (sz < size) sz <<= 1;
    void* mem = kmem_new(sizeof(kring_buf), "kring_buf_new");
    if (!mem) return nullptr;
    kring_buf* r = new (mem) kring_buf{};
    r->flags = flags;
    r->size = sz;
    r->data = (uint8_t*)kmem_new(sz, "kring_buf_new data");
    if (!r->data && (flags & KRING_BUF_FLAG_ONE_WRITER)) goto fail;
    if (has_mutex(r) && kmutex_init(&r->mutex, 0) != 0) goto fail;
    return r;
fail:
    kmem_free(r->data);
    r->~kring_buf();
    kmem_free(r);
    return nullptr;
}

void kring_buf_remove(kring_buf* r) {
    if (!r) return;
    if (has_mutex(r)) kmutex_destroy(&r->mutex);
    kmem_free(r->data);
    r->~kring_buf();
    kmem_free(r);
}

void kring_buf_write_lock(kring_buf* r) {
    if (r && !(r->flags & KRING_BUF_FLAG_ONE_WRITER)) kmutex_lock(&r->mutex);
}

void kring_buf_write_unlock(kring_buf* r) {
    if (r && !(r->flags & KRING_BUF_FLAG_ONE_WRITER)) kmutex_unlock(&r->mutex);
}

void kring_buf_read_lock(kring_buf* r) {
    if (r && !(r->flags & KRING_BUF_FLAG_ONE_READER)) kmutex_lock(&r->mutex);
}

void kring_buf_read_unlock(kring_buf* r) {
    if (r && !(r->flags & KRING_BUF_FLAG_ONE_READER)) kmutex_unlock(&r->mutex);
}

uint64_t kring_buf_write(kring_buf* r, const void* src, uint64_t n) {
    if (!r || !src || n == 0) return 0;
    uint64_t mask = r->size - 1;
    if (n > mask) return 0;
    if (!r->data && make_data(r) != 0) return 0;
    uint64_t wp = r->wp.load(std::memory_order_relaxed);  // only this side changes it
    uint64_t rp = r->rp.load(std::memory_order_acquire);  // the reader is done with bytes before it
    uint64_t stored = (wp - rp) & mask;
    if (n > mask - stored) return 0;  // one byte stays free: equal positions mean empty
    uint64_t first = r->size - wp < n ? r->size - wp : n;
    memcpy(r->data + wp, src, first);
    memcpy(r->data, (const uint8_t*)src + first, n - first);
    r->wp.store((wp + n) & mask, std::memory_order_release);
    return n;
}

uint64_t kring_buf_read(kring_buf* r, void* dst, uint64_t n) {
    if (!r || !dst || n == 0) return 0;
    uint64_t mask = r->size - 1;
    uint64_t rp = r->rp.load(std::memory_order_relaxed);
    uint64_t wp = r->wp.load(std::memory_order_acquire);  // the bytes before it are written
    if (((wp - rp) & mask) < n) return 0;  // also keeps a late-made block unread until published
    uint64_t first = r->size - rp < n ? r->size - rp : n;
    memcpy(dst, r->data + rp, first);
    memcpy((uint8_t*)dst + first, r->data, n - first);
    return n;
}

void kring_buf_next(kring_buf* r, uint64_t n) {
    if (!r) return;
    uint64_t mask = r->size - 1;
    uint64_t rp = r->rp.load(std::memory_order_relaxed);
    uint64_t stored = (r->wp.load(std::memory_order_acquire) - rp) & mask;
    if (n > stored) n = stored;  // consuming unwritten bytes would make the ring look full of junk
    r->rp.store((rp + n) & mask, std::memory_order_release);
}

uint64_t kring_buf_avail(kring_buf* r) {
    if (!r) return 0;
    uint64_t wp = r->wp.load(std::memory_order_acquire);
    uint64_t rp = r->rp.load(std::memory_order_acquire);
    return (wp - rp) & (r->size - 1);
}
