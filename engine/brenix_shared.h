// engine/brenix_shared.h: access to what the audio thread and the user interface both touch
// without a lock: engine fields one side writes while the other reads (playing, line,
// snapshots, counters) and pattern cells that effects rewrite on the audio thread while the
// editors change cells in place. Records: brenix_engine.h.
#pragma once
#include <atomic>

#include "engine/brenix_engine.h"

// A field written on one thread and read on another, each value read whole. Relaxed unless
// the reader goes on to use what the writer did before (the transport's wait on playing).
template <class T>
inline T brenix_shared_load(const T& v, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(const_cast<T&>(v)).load(order);
}
template <class T>
inline void brenix_shared_store(T& v, T x, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(v).store(x, order);
}

// Cells are 8 bytes at 8-byte steps of a kmem block (16-byte aligned), so one cell is one
// atomic word. The player reads and rewrites cells through these two, and so must every
// in-place cell edit of the user interface: neither side then sees half a cell.
static_assert(std::atomic_ref<brenix_note>::is_always_lock_free, "a cell is one machine word");

inline brenix_note brenix_note_load(const brenix_note* cell) {
    return std::atomic_ref<brenix_note>(*const_cast<brenix_note*>(cell))
        .load(std::memory_order_relaxed);
}

inline void brenix_note_store(brenix_note* cell, const brenix_note& n) {
    std::atomic_ref<brenix_note>(*cell).store(n, std::memory_order_relaxed);
}
