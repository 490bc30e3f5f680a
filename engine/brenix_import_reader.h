// engine/brenix_import_reader.h: a whole file read into memory and a cursor over it with
// bounded reads, shared by the MIDI, XM and MOD readers: nothing read from the file can move
// a read outside the block, and a read past the end gives zeros and marks the cursor short.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/kbytes.h"
#include "base/kfs.h"
#include "base/kmem.h"

// Largest file an import reads: far above any song, low enough that no hostile size field
// can ask for a block that would starve the machine.
constexpr uint64_t BRENIX_IMPORT_MAX_FILE = 256u << 20;

struct brenix_import_reader {
    uint8_t*    data;        // kmem block with the whole file; freed by brenix_import_close
    uint64_t    size;        // bytes in data
    uint64_t    pos;         // next byte to read; may pass size after a skip
    uint8_t     short_read;  // 1 once a read wanted bytes beyond the end
    int         why;         // why brenix_import_open failed: a BRENIX_REASON_ code
};

// Reads the whole file from its start; 0, or -1 (logged) when it is larger than
// BRENIX_IMPORT_MAX_FILE, unreadable or memory runs out (the reader then holds nothing but
// the reason in why).
int brenix_import_open(kfs_fd f, const char* alloc_name, brenix_import_reader* r);
void brenix_import_close(brenix_import_reader* r);

inline uint64_t brenix_import_left(const brenix_import_reader* r) { return r->pos < r->size ? r->size - r->pos : 0; }

// Copies up to n bytes into dst (the rest of dst zeroed); returns the bytes copied.
inline uint64_t brenix_import_bytes(brenix_import_reader* r, void* dst, uint64_t n) {
    uint64_t got = n < brenix_import_left(r) ? n : brenix_import_left(r);
    if (got) memcpy(dst, r->data + r->pos, got);
    if (got < n) {
        memset((uint8_t*)dst + got, 0, n - got);
        r->short_read = 1;
    }
    r->pos += got;
    return got;
}

inline void brenix_import_skip(brenix_import_reader* r, uint64_t n) {
    if (n > brenix_import_left(r)) {
        r->short_read = 1;
        r->pos = r->size;
    } else {
        r->pos += n;
    }
}

inline uint8_t brenix_import_u8(brenix_import_reader* r) {
    uint8_t b = 0;
    brenix_import_bytes(r, &b, 1);
    return b;
}
// Numbers of n bytes in the file's byte order.
template <int N, uint32_t (*GET)(const uint8_t*)>
inline uint32_t brenix_import_number(brenix_import_reader* r) {
    uint8_t b[N];
    brenix_import_bytes(r, b, N);
    return GET(b);
}
inline uint16_t brenix_import_le16(brenix_import_reader* r) { return (uint16_t)brenix_import_number<2, kbytes_get_le16>(r); }
inline uint32_t brenix_import_le32(brenix_import_reader* r) { return brenix_import_number<4, kbytes_get_le32>(r); }
inline uint16_t brenix_import_be16(brenix_import_reader* r) { return (uint16_t)brenix_import_number<2, kbytes_get_be16>(r); }
inline uint32_t brenix_import_be32(brenix_import_reader* r) { return brenix_import_number<4, kbytes_get_be32>(r); }
