// engine/brenix_proj_file.h: the block layer of project and module files (a 4-character id,
// a 32-bit little-endian size, the data), the project writer, and saving to a path through
// a temporary file renamed over the target. Module blocks: brenix_module_file.h; the
// project loader: brenix_proj_load.h.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "base/kfs_safe.h"

struct brenix_engine;

// A block id: the four characters with the first in the top byte, as they stand in the file.
constexpr uint32_t brenix_block_id(const char (&s)[5]) {
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 |
           (uint32_t)(uint8_t)s[2] << 8 | (uint32_t)(uint8_t)s[3];
}

constexpr uint32_t BRENIX_FILE_VERSION     = 0x01090502;  // VERS of every file written
constexpr uint32_t BRENIX_OLD_FILE_VERSION = 0x01070000;  // base version of a file without BVER

// Flags of brenix_save_proj_to_fd.
constexpr uint32_t BRENIX_SAVE_SELECTED = 0x1;  // only marked patterns and selected modules

// Limits a project file must keep; a record beyond them is a damaged file.
constexpr int32_t BRENIX_FILE_MAX_POS       = 1 << 24;  // |x|, |y|, height, line positions
constexpr int32_t BRENIX_FILE_MAX_PATTERNS  = 1 << 20;  // pattern records
constexpr int32_t BRENIX_FILE_MAX_MODULES   = 65536;    // module records: cells address 16 bits

// Block output shared by the project and module writers: after the first failed block
// every later write is skipped, so a writer checks once at its end.
struct brenix_block_writer {
    kfs_fd f;
    int    failed;  // 1 once a block could not be written
};
void brenix_write_block(brenix_block_writer* w, uint32_t id, uint32_t size, const void* data);
void brenix_write_u32(brenix_block_writer* w, uint32_t id, uint32_t value);

// Writes one block. data NULL with size > 0 writes size zero bytes. 0, or 1 when the id,
// 2 when the size, 3 when the data could not be written (logged).
int save_block(uint32_t id, uint32_t size, const void* data, kfs_fd f);
// Reads the next block into the engine's block fields (block_id 0 at the end of the file;
// block_data stays untouched for a size-0 block). 0, or -1 for a block whose size or data
// cannot be read, or whose size is more than the file holds (logged).
int load_block(kfs_fd f, brenix_engine* e);

// Logs the engine's current block as damaged (a size, count or number out of range):
// "<who>(): damaged block XXXX (N bytes): why".
void brenix_log_bad_block(const char* who, const brenix_engine* e, const char* why);

// Writes the whole project (flags BRENIX_SAVE_SELECTED: only the marked patterns and
// selected modules; every mark is cleared afterwards, also on failure). 0, or 1 (logged).
int brenix_save_proj_to_fd(kfs_fd f, uint32_t flags, brenix_engine* e);
// Saves the project to a path: written beside the target and renamed over it, keeping the
// old file's permission bits; a symbolic link is followed and stays (the user's projects),
// or with KFS_SAFE_REPLACE_LINK replaced, its file never written (the program's own files at
// fixed names: the session, the clipboard). 0; -1 when the path is absent or cannot be
// opened; 1 when writing, flushing or renaming failed (the old file is then untouched).
int brenix_save_proj(const char* path, uint32_t flags, brenix_engine* e, kfs_safe_link link = KFS_SAFE_FOLLOW_LINK);
