// engine/brenix_record.cpp: recording into the song engine's record ring. The recorder is
// not built yet, so nothing records: the calls are bound and do nothing, and the ring never
// has room, which keeps every writer away from it.
#include "engine/brenix_record.h"

#include "engine/brenix_engine.h"
#include "engine/brenix_shared.h"

bool brenix_record_has_room(brenix_engine*) { return false; }
void brenix_record_write_time(int, int32_t, uint32_t, brenix_engine*) {}
void brenix_record_write_byte(uint8_t, brenix_engine*) {}
void brenix_record_write_varint(uint32_t, brenix_engine*) {}

void brenix_record_stop(brenix_engine* engine) {
    if (engine && brenix_shared_load(engine->recording)) brenix_shared_store(engine->recording, 0);
}
