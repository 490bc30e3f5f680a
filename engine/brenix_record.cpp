// engine/brenix_record.cpp: recording into the song engine's record ring. The ring lives in
// the engine record; the writers that fill it and the record thread come later, so only
// the room test answers from the ring, the writes record nothing yet and a stop only
// turns the recording state off.
#include "engine/brenix_record.h"

#include <atomic>

#include "engine/brenix_engine.h"
#include "engine/brenix_shared.h"

constexpr uint32_t REC_RING_MASK = BRENIX_REC_RING_SIZE - 1;
constexpr uint32_t REC_MAX_WAITING = BRENIX_REC_RING_SIZE - 17;  // room for one more record

// The audio thread writes wp, the record thread rp: each side reads the other's atomically.
bool brenix_record_has_room(brenix_engine* e) {
    if (!e || !e->rec.ring) return false;
    if (std::atomic_ref<int32_t>(e->recording).load(std::memory_order_acquire) != 1) return false;
    uint32_t wp = std::atomic_ref<uint32_t>(e->rec.wp).load(std::memory_order_relaxed);
    uint32_t rp = std::atomic_ref<uint32_t>(e->rec.rp).load(std::memory_order_acquire);
    return ((wp - rp) & REC_RING_MASK) <= REC_MAX_WAITING;
}

void brenix_record_write_time(int, int32_t, uint32_t, brenix_engine*) {}
void brenix_record_write_byte(uint8_t, brenix_engine*) {}
void brenix_record_write_varint(uint32_t, brenix_engine*) {}

void brenix_record_stop(brenix_engine* engine) {
    if (engine && brenix_shared_load(engine->recording)) brenix_shared_store(engine->recording, 0);
}
