// engine/brenix_proj_file.cpp: the block layer (save_block, load_block), the project writer
// (header blocks, one record per pattern slot, one per module slot) and saving to a path
// through a temporary file renamed over the target (base/kfs_safe.cpp). Loader:
// brenix_proj_load.cpp; module records: brenix_module_file.cpp.
//
// Project file: "BRNX" (size 0), VERS, BVER, SFGS, "BPM ", SPED, TGRD, TGD2, GVOL, [NAME],
// MSCL, MZOO, MXOF, MYOF, LMSK, CURL, [TIME], [REPS], SELS, LGEN, PATN, PATT, PATL; then per
// pattern slot 0 .. last used: the pattern's blocks and PEND (a lone PEND for an empty
// slot); then per module slot 0 .. last used: the module's blocks and SEND.
#include "engine/brenix_proj_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/kbytes.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_shared.h"

static_assert(std::endian::native == std::endian::little,
              "cells and icons are stored as they lie in memory");

constexpr uint64_t BIG_BLOCK = 1 << 16;  // from this size on a block is checked against the file

// [SECTION] Numbers and block ids

// The id as a printable 4-character text (other bytes shown as '?').
static void id_text(uint32_t id, char out[5]) {
    for (int i = 0; i < 4; i++) {
        char c = (char)(id >> (24 - 8 * i));
        out[i] = (c >= 32 && c < 127) ? c : '?';
    }
    out[4] = 0;
}

// [SECTION] Blocks

int save_block(uint32_t id, uint32_t size, const void* data, kfs_fd f) {
    uint8_t head[8] = {(uint8_t)(id >> 24), (uint8_t)(id >> 16), (uint8_t)(id >> 8), (uint8_t)id};
    kbytes_put_le32(head + 4, size);
    int err = 0;
    if (kfs_write(head, 1, 4, f) != 4) err = 1;
    else if (kfs_write(head + 4, 1, 4, f) != 4) err = 2;
    else if (size > 0 && data && kfs_write(data, 1, size, f) != size) err = 3;
    else if (size > 0 && !data) {
        // Zeros in pieces; a failed piece is a failed block like any other write.
        static const uint8_t zeros[256] = {};
        for (uint32_t done = 0; done < size && !err;) {
            uint32_t n = size - done < sizeof(zeros) ? size - done : (uint32_t)sizeof(zeros);
            if (kfs_write(zeros, 1, n, f) != n) err = 3;
            done += n;
        }
    }
    if (err) {
        char t[5];
        id_text(id, t);
        klog_printf("save_block( %c%c%c%c, %d ) error %d\n", t[0], t[1], t[2], t[3], (int)size, err);
    }
    return err;
}

// Bytes from the handle's position to its end, or UINT64_MAX when that cannot be told.
static uint64_t bytes_left(kfs_fd f) {
    uint64_t pos = kfs_tell(f);
    if (kfs_seek(f, 0, SEEK_END) != 0) return UINT64_MAX;
    uint64_t end = kfs_tell(f);
    kfs_seek(f, (int64_t)pos, SEEK_SET);
    return end >= pos ? end - pos : 0;
}

int load_block(kfs_fd f, brenix_engine* e) {
    uint8_t b[4];
    if (kfs_read(b, 1, 4, f) != 4 || kbytes_get_le32(b) == 0) {
        e->block_id = 0;  // the end of the file; four zero bytes end it too
        return 0;
    }
    e->block_id = kbytes_get_be32(b);
    char t[5];
    id_text(e->block_id, t);
    if (kfs_read(b, 1, 4, f) != 4) {
        klog_printf("load_block(): can't read the size of block %s\n", t);
        return -1;
    }
    uint32_t size = kbytes_get_le32(b);
    e->block_size = size;
    if (size == 0) return 0;
    // A damaged size must not size an allocation: a big block has to be there in full.
    if (size >= BIG_BLOCK) {
        uint64_t left = bytes_left(f);
        if (left < size) {
            klog_printf("load_block(): can't read the data of block %s; required size %u; received %llu\n",
                        t, size, (unsigned long long)left);
            return -1;
        }
    }
    void* data = kmem_new(size, "load_block");
    if (!data) return -1;
    uint64_t got = kfs_read(data, 1, size, f);
    if (got != size) {
        klog_printf("load_block(): can't read the data of block %s; required size %u; received %llu\n",
                    t, size, (unsigned long long)got);
        kmem_free(data);
        e->block_data = nullptr;
        return -1;
    }
    e->block_data = data;
    if (size >= 4) e->block_first_word = (int32_t)kbytes_get_le32((const uint8_t*)data);
    return 0;
}

void brenix_log_bad_block(const char* who, const brenix_engine* e, const char* why) {
    char t[5];
    id_text(e->block_id, t);
    klog_printf("%s(): damaged block %s (%u bytes): %s\n", who, t, e->block_size, why);
}

void brenix_write_block(brenix_block_writer* w, uint32_t id, uint32_t size, const void* data) {
    if (!w->failed && save_block(id, size, data, w->f) != 0) w->failed = 1;
}

void brenix_write_u32(brenix_block_writer* w, uint32_t id, uint32_t value) {
    uint8_t b[4];
    kbytes_put_le32(b, value);
    brenix_write_block(w, id, 4, b);
}

// [SECTION] Project writer

static void write_header(brenix_block_writer* w, brenix_engine* e) {
    int32_t line = brenix_shared_load(e->line);
    brenix_write_block(w, brenix_block_id("BRNX"), 0, nullptr);
    brenix_write_u32(w, brenix_block_id("VERS"), BRENIX_FILE_VERSION);
    brenix_write_u32(w, brenix_block_id("BVER"), e->base_version);
    brenix_write_u32(w, brenix_block_id("SFGS"), e->sync_flags);
    brenix_write_u32(w, brenix_block_id("BPM "), e->bpm);
    brenix_write_u32(w, brenix_block_id("SPED"), e->tpl);
    brenix_write_u32(w, brenix_block_id("TGRD"), e->tgrd);
    brenix_write_u32(w, brenix_block_id("TGD2"), e->tgd2);
    // A MetaModule's render rewrites its nested net's volume every block.
    int32_t volume = e->net ? brenix_shared_load(e->net->global_volume) : 0;
    brenix_write_u32(w, brenix_block_id("GVOL"), (uint32_t)volume);
    if (e->name) brenix_write_block(w, brenix_block_id("NAME"), (uint32_t)strlen(e->name) + 1, e->name);
    brenix_write_u32(w, brenix_block_id("MSCL"), (uint32_t)e->mscl);
    brenix_write_u32(w, brenix_block_id("MZOO"), (uint32_t)e->mzoo);
    brenix_write_u32(w, brenix_block_id("MXOF"), (uint32_t)e->mxof);
    brenix_write_u32(w, brenix_block_id("MYOF"), (uint32_t)e->myof);
    brenix_write_u32(w, brenix_block_id("LMSK"), (uint32_t)e->lmsk);
    brenix_write_u32(w, brenix_block_id("CURL"), (uint32_t)e->curl);
    if (line != 0) brenix_write_u32(w, brenix_block_id("TIME"), (uint32_t)line);
    if (e->restart_line != 0) brenix_write_u32(w, brenix_block_id("REPS"), (uint32_t)e->restart_line);
    brenix_write_u32(w, brenix_block_id("SELS"), (uint32_t)e->sels);
    brenix_write_u32(w, brenix_block_id("LGEN"), (uint32_t)e->lgen);
    brenix_write_u32(w, brenix_block_id("PATN"), (uint32_t)e->patn);
    brenix_write_u32(w, brenix_block_id("PATT"), (uint32_t)e->patt);
    brenix_write_u32(w, brenix_block_id("PATL"), (uint32_t)e->patl);
}

// Tracks stored per line: 1 + the highest visible track with a non-empty visible cell; 1
// for an empty pattern.
static int32_t stored_tracks(const brenix_pattern* p) {
    int32_t tracks = std::min(p->channels, p->data_xsize);
    int32_t lines = std::min(p->lines, p->data_ysize);
    int32_t n = 1;
    for (int32_t l = 0; l < lines; l++) {
        const brenix_note* row = p->data + (int64_t)l * p->data_xsize;
        for (int32_t t = tracks - 1; t >= n; t--) {
            brenix_note note = brenix_note_load(&row[t]);
            uint64_t cell;
            memcpy(&cell, &note, sizeof(cell));
            if (cell) {
                n = t + 1;
                break;
            }
        }
    }
    return n;
}

// PDTA: lines x n cells gathered into one block, so each pattern is one block write.
static void write_cells(brenix_block_writer* w, const brenix_pattern* p, int32_t n) {
    int32_t lines = std::max(p->lines, 0);
    uint64_t size = (uint64_t)lines * (uint64_t)n * sizeof(brenix_note);
    if (size > UINT32_MAX) {
        w->failed = 1;
        return;
    }
    brenix_note* cells = (brenix_note*)kmem_new(size, "brenix_save_proj_to_fd");
    if (!cells) {
        w->failed = 1;
        return;
    }
    kmem_zero(cells);
    // Cell by cell: the player may rewrite cells while the song plays.
    int32_t copy = std::min(n, p->data_xsize);
    for (int32_t l = 0; l < std::min(lines, p->data_ysize); l++) {
        const brenix_note* row = p->data + (int64_t)l * p->data_xsize;
        for (int32_t t = 0; t < copy; t++) cells[(int64_t)l * n + t] = brenix_note_load(&row[t]);
    }
    brenix_write_block(w, brenix_block_id("PDTA"), (uint32_t)size, cells);
    kmem_free(cells);
}

static void write_pattern(brenix_block_writer* w, uint32_t slot, bool selected_only, brenix_engine* e) {
    const brenix_pattern* p = e->pats[slot];
    const brenix_pattern_info* info = &e->pats_info[slot];
    if (info->flags & BRENIX_PAT_INFO_CLONE) {
        brenix_write_u32(w, brenix_block_id("PPAR"), (uint32_t)info->parent);
        // The parent stays behind: the clone finds it again by id when pasted.
        uint32_t par = (uint32_t)info->parent;
        if (selected_only && par < e->pats_count && e->pats[par] &&
            !(e->pats_info[par].flags & BRENIX_PAT_INFO_SAVE_MARK))
            brenix_write_u32(w, brenix_block_id("PPR#"), e->pats[par]->id);
    } else {
        int32_t n = p->data ? stored_tracks(p) : 0;
        if (p->data) write_cells(w, p, n);
        if (p->name) brenix_write_block(w, brenix_block_id("PNME"), (uint32_t)strlen(p->name) + 1, p->name);
        brenix_write_u32(w, brenix_block_id("PCHN"), (uint32_t)n);
        brenix_write_u32(w, brenix_block_id("PLIN"), (uint32_t)p->lines);
        brenix_write_u32(w, brenix_block_id("PYSZ"), (uint32_t)p->ysize);
        brenix_write_u32(w, brenix_block_id("PFLG"), p->flags);
        brenix_write_block(w, brenix_block_id("PICO"), sizeof(p->icon), p->icon);
        brenix_write_block(w, brenix_block_id("PFGC"), 3, p->fg);
        brenix_write_block(w, brenix_block_id("PBGC"), 3, p->bg);
    }
    brenix_write_u32(w, brenix_block_id("PFFF"), info->flags & 0x3FFFFFFF);
    brenix_write_u32(w, brenix_block_id("PXXX"), (uint32_t)info->x);
    brenix_write_u32(w, brenix_block_id("PYYY"), (uint32_t)info->y);
}

// Selected-only marks exist only for one save: gone afterwards whatever happened.
static void clear_save_marks(brenix_engine* e) {
    for (uint32_t s = 0; s < e->pats_count && e->pats_info; s++)
        e->pats_info[s].flags &= ~BRENIX_PAT_INFO_SAVE_MARK;
    for (uint32_t m = 0; e->net && m < e->net->mods_num; m++) e->net->mods[m].flags &= ~MSYNTH_FLAG_SELECTED;
}

int brenix_save_proj_to_fd(kfs_fd f, uint32_t flags, brenix_engine* e) {
    bool selected_only = flags & BRENIX_SAVE_SELECTED;
    brenix_block_writer w = {f, 0};
    write_header(&w, e);

    uint32_t pats_used = 0;
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s]) pats_used = s + 1;
    for (uint32_t s = 0; s < pats_used && !w.failed; s++) {
        if (e->pats[s] && (!selected_only || (e->pats_info[s].flags & BRENIX_PAT_INFO_SAVE_MARK)))
            write_pattern(&w, s, selected_only, e);
        brenix_write_block(&w, brenix_block_id("PEND"), 0, nullptr);
    }

    msynth_net* net = e->net;
    uint32_t mods_used = 0;
    for (uint32_t m = 0; net && m < net->mods_num; m++)
        if (net->mods[m].flags & MSYNTH_FLAG_EXISTS) mods_used = m + 1;
    uint32_t mod_flags = BRENIX_MODULE_SAVE_POSITION | BRENIX_MODULE_SAVE_IN_PROJECT |
                         BRENIX_MODULE_SAVE_NO_OUTPUT_LINKS;
    if (selected_only) mod_flags |= BRENIX_MODULE_SAVE_SELECTED_LINKS;
    for (uint32_t m = 0; m < mods_used && !w.failed; m++) {
        uint32_t mf = net->mods[m].flags;
        if ((mf & MSYNTH_FLAG_EXISTS) && (!selected_only || (mf & MSYNTH_FLAG_SELECTED)) &&
            brenix_save_module_to_fd(m, f, mod_flags, e) != 0)
            w.failed = 1;
        brenix_write_block(&w, brenix_block_id("SEND"), 0, nullptr);
    }

    if (selected_only) clear_save_marks(e);
    if (w.failed) {
        klog_printf("brenix_save_proj_to_fd() error %d\n", 1);
        return 1;
    }
    return 0;
}

int brenix_save_proj(const char* path, uint32_t flags, brenix_engine* e, kfs_safe_link link) {
    if (!path) return -1;
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf, link);
    if (!f) {
        klog_printf("Can't open file %s for writing\n", path);
        if (flags & BRENIX_SAVE_SELECTED) clear_save_marks(e);
        return -1;
    }
    int r = brenix_save_proj_to_fd(f, flags, e);
    if (kfs_safe_close(&sf, r == 0) != 0) r = 1;
    return r;
}
