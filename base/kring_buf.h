// base/kring_buf.h: a byte FIFO with a power-of-two size between two threads (commands
// to the audio thread, UI records back). Locks are optional per side; with both one-side
// flags it is a lock-free single-producer single-consumer queue.
#pragma once
#include <atomic>
#include <cstdint>
#include "base/kthread.h"

constexpr uint32_t KRING_BUF_FLAG_ONE_READER = 1;  // one reading thread: reads take no lock
constexpr uint32_t KRING_BUF_FLAG_ONE_WRITER = 2;  // one writing thread: writes take no lock

struct kring_buf {
    kmutex                mutex;  // first member; not made when both flags are set
    uint32_t              flags;  // KRING_BUF_FLAG_*
    uint8_t*              data;   // kmem block of size bytes; NULL until made (locked writers only)
    uint64_t              size;   // bytes, a power of two; fixed once made
    std::atomic<uint64_t> wp;     // write position, below size; changed by the writer only
    std::atomic<uint64_t> rp;     // read position, below size; changed by the reader only
};

// Makes a ring of size bytes rounded up to a power of two (1 for 0); it holds at most
// size - 1 bytes. A ring with a locked writer side makes its data block at the first
// write when it cannot be made here; a ring whose writer takes no lock (ONE_WRITER) must
// never allocate while running, so then NULL is returned instead.
kring_buf* kring_buf_new(uint64_t size, uint32_t flags);
void       kring_buf_remove(kring_buf* ring);  // NULL ignored

// Bracket the data calls: lock the ring's mutex unless that side's one-thread flag is set.
void kring_buf_write_lock(kring_buf* ring);
void kring_buf_write_unlock(kring_buf* ring);
void kring_buf_read_lock(kring_buf* ring);
void kring_buf_read_unlock(kring_buf* ring);

// Copies n bytes in; all or nothing: returns n, or 0 when fewer than n + 1 bytes are free.
uint64_t kring_buf_write(kring_buf* ring, const void* data, uint64_t n);
// Copies n bytes out without consuming them: n, or 0 when fewer than n are stored.
uint64_t kring_buf_read(kring_buf* ring, void* buffer, uint64_t n);
// Consumes n bytes (at most what is stored).
void kring_buf_next(kring_buf* ring, uint64_t n);
// Stored bytes; 0 for NULL.
uint64_t kring_buf_avail(kring_buf* ring);
