// engine/brenix_record.cpp: recording into the song engine's record ring. The engine
// record does not exist yet, so nothing records: the calls are bound and do nothing.
#include "engine/brenix_record.h"

bool brenix_record_has_room(brenix_engine*) { return false; }
void brenix_record_write_time(int, int32_t, uint32_t, brenix_engine*) {}
void brenix_record_write_byte(uint8_t, brenix_engine*) {}
void brenix_record_write_varint(uint32_t, brenix_engine*) {}
