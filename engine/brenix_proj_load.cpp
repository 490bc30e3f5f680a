// engine/brenix_proj_load.cpp: the project loader. A project file is read whole into an
// image and checked before the engine is touched; only then is the engine rebuilt (full
// load) or merged into, the image applied and the numbers fixed up. Block layer:
// brenix_proj_file.cpp; module records: brenix_module_file.cpp; imports:
// brenix_midi_import.h, brenix_xm_import.h.
//
//   brenix_load_proj_from_fd
//     "BRNX" + size 0 ? read_image (blocks -> header values, pattern and module records;
//                       every size, count and number checked; error -> engine untouched)
//                     : MIDI reader, else XM/MOD reader (none -> -1, engine untouched)
//     prepare          full: deinit + init not ready; merge: stop, suspend the slot
//     apply_header     full loads only
//     place_patterns   each record into its slot (full) or the first free one (merge);
//                      clones hold the placeholder until fix_patterns
//     add_modules      each record into its number (placeholders keep gaps) or the first
//                      free one; settings, values, chunks, MIDI, SETUP_FINISHED
//     fix_patterns     clone parents, module numbers in cells, marks, solo flag
//     fix_modules      placeholders freed, input links translated and made, Output links
//     finish           icon atlas, sort once, ready (full) or resume (merge)
#include "engine/brenix_proj_load.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/kfs_find.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/text_convert.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_load_reason.h"
#include "engine/brenix_midi_import.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "engine/brenix_xm_import.h"

static constexpr uint32_t B(const char (&s)[5]) { return brenix_block_id(s); }

constexpr uint32_t INFO_FILE_FLAGS = 0x3FFFFFFF;  // bits 30 and 31 exist only in memory

// [SECTION] The image of a project file

// Project-level blocks of one number, in the order of the file.
enum header_field {
    H_BVER, H_SFGS, H_BPM, H_SPED, H_TGRD, H_TGD2, H_GVOL, H_MSCL, H_MZOO, H_MXOF, H_MYOF,
    H_LMSK, H_CURL, H_TIME, H_REPS, H_SELS, H_LGEN, H_PATN, H_PATT, H_PATL, H_COUNT
};
constexpr uint32_t header_ids[H_COUNT] = {
    B("BVER"), B("SFGS"), B("BPM "), B("SPED"), B("TGRD"), B("TGD2"), B("GVOL"),
    B("MSCL"), B("MZOO"), B("MXOF"), B("MYOF"), B("LMSK"), B("CURL"), B("TIME"),
    B("REPS"), B("SELS"), B("LGEN"), B("PATN"), B("PATT"), B("PATL"),
};
static_assert(std::size(header_ids) == H_COUNT, "one id per header field");

// One pattern record (PDTA ... PEND).
struct pat_rec {
    brenix_note* cells;       // kmem PDTA, or NULL
    char*        name;        // kmem PNME, zero-terminated, or NULL
    int32_t      lines;
    int32_t      tracks;
    int32_t      ysize;
    uint32_t     flags;       // PFLG
    uint32_t     info_flags;  // PFFF
    int32_t      x;
    int32_t      y;
    int32_t      parent;      // PPAR: the parent's record number; -1 = not a clone
    uint32_t     parent_id;   // PPR#
    uint8_t      has_parent_id;
    uint8_t      has_icon;
    uint8_t      used;        // some pattern block came
    uint16_t     icon[16];
    uint8_t      fg[3];
    uint8_t      bg[3];
};

// The whole file as read: records are NULL for empty slots.
struct proj_image {
    int32_t          header[H_COUNT];
    uint32_t         given;       // bit per header_field
    char*            name;        // kmem NAME, zero-terminated, or NULL
    uint8_t          has_name;
    pat_rec**        pats;        // kmem block of pats_num entries
    uint32_t         pats_num;
    brenix_mod_rec** mods;        // kmem block of mods_num entries
    uint32_t         mods_num;
    uint8_t          keep_pats;   // the load takes patterns: keep their data
    uint8_t          keep_mods;
    int32_t*         pat_map;     // record -> engine slot, -1 none
    int32_t*         mod_map;     // record -> engine module, -1 none
};

static void pat_rec_init(pat_rec* r) {
    memset(r, 0, sizeof(*r));
    r->ysize = 32;
    r->parent = -1;
    memset(r->bg, 255, 3);
}

static void pat_rec_free(pat_rec* r) {
    kmem_free(r->cells);
    kmem_free(r->name);
    pat_rec_init(r);
}

static void image_free(proj_image* img) {
    kmem_free(img->name);
    for (uint32_t i = 0; i < img->pats_num; i++) {
        if (!img->pats[i]) continue;
        pat_rec_free(img->pats[i]);
        kmem_free(img->pats[i]);
    }
    for (uint32_t i = 0; i < img->mods_num; i++) {
        if (!img->mods[i]) continue;
        brenix_mod_rec_free(img->mods[i], 0, 0, 0);
        kmem_free(img->mods[i]);
    }
    kmem_free(img->pats);
    kmem_free(img->mods);
    kmem_free(img->pat_map);
    kmem_free(img->mod_map);
    memset(img, 0, sizeof(*img));
}

static bool has(const proj_image* img, header_field h) { return img->given & (1u << h); }

// [SECTION] Reading and checking

static int damaged(brenix_engine* e, const char* why) {
    brenix_log_bad_block("brenix_load_proj_from_fd", e, why);
    return BRENIX_LOAD_ERR_DAMAGED;
}

static int record_damaged(const char* kind, uint32_t n, const char* why) {
    klog_printf("brenix_load_proj_from_fd(): %s record %u is damaged: %s\n", kind, n, why);
    return BRENIX_LOAD_ERR_DAMAGED;
}

static bool in_pos_range(int32_t v) { return v >= -BRENIX_FILE_MAX_POS && v <= BRENIX_FILE_MAX_POS; }

// Appends a record pointer (NULL = empty slot) to a list that grows by doubling.
static bool push_record(void*** list, uint32_t* num, void* rec) {
    uint64_t room = kmem_get_size(*list) / sizeof(void*);
    if (*num >= room) {
        void* grown = kmem_resize(*list, (room ? room * 2 : 16) * sizeof(void*));
        if (!grown) return false;
        *list = (void**)grown;
    }
    (*list)[(*num)++] = rec;
    return true;
}

// The block's data as a new zero-terminated text ("" for an empty block).
static char* block_text(brenix_engine* e) {
    char* t = (char*)kmem_new((uint64_t)e->block_size + 1, "brenix_load_proj_from_fd");
    if (!t) return nullptr;
    if (e->block_size) memcpy(t, e->block_data, e->block_size);
    t[e->block_size] = 0;
    return t;
}

static int take_header_block(proj_image* img, int h, brenix_engine* e) {
    if (e->block_size < 4) return damaged(e, "shorter than its number");
    int32_t v = e->block_first_word;
    if ((h == H_TIME || h == H_REPS) && !in_pos_range(v)) return damaged(e, "line out of range");
    img->header[h] = v;
    img->given |= 1u << h;
    return 0;
}

static int take_pattern_block(pat_rec* r, brenix_engine* e) {
    uint32_t id = e->block_id;
    uint32_t size = e->block_size;
    r->used = 1;
    switch (id) {
    case B("PDTA"):
        kmem_free(r->cells);
        r->cells = (brenix_note*)e->block_data;
        e->block_data = nullptr;
        return 0;
    case B("PNME"):
        kmem_free(r->name);
        r->name = block_text(e);
        return r->name ? 0 : BRENIX_LOAD_ERR_PATTERN;
    case B("PICO"):
        if (size == 0) return 0;
        if (size < sizeof(r->icon)) return damaged(e, "icon under 32 bytes");
        memcpy(r->icon, e->block_data, sizeof(r->icon));
        r->has_icon = 1;
        return 0;
    case B("PFGC"): case B("PBGC"):
        if (size == 0) return 0;  // a colour block without data changes nothing
        if (size < 3) return damaged(e, "colour under 3 bytes");
        memcpy(id == B("PFGC") ? r->fg : r->bg, e->block_data, 3);
        return 0;
    default:
        break;
    }
    if (size < 4) return damaged(e, "shorter than its number");
    int32_t w = e->block_first_word;
    switch (id) {
    case B("PCHN"): r->tracks = w; break;
    case B("PLIN"): r->lines = w; break;
    case B("PYSZ"): r->ysize = w; break;
    case B("PFLG"): r->flags = (uint32_t)w; break;
    case B("PFFF"): r->info_flags = (uint32_t)w & INFO_FILE_FLAGS; break;
    case B("PXXX"): r->x = w; break;
    case B("PYYY"): r->y = w; break;
    case B("PPAR"): r->parent = w; break;
    case B("PPR#"):
        r->parent_id = (uint32_t)w;
        r->has_parent_id = 1;
        break;
    default: break;
    }
    return 0;
}

// Sizes a pattern would be built from, checked against what a pattern can hold and what
// the cell data holds.
static int check_pattern(const pat_rec* r, uint32_t n) {
    if (!in_pos_range(r->x) || !in_pos_range(r->y)) return record_damaged("pattern", n, "position out of range");
    if (r->parent >= 0 || !r->has_icon) return 0;
    if (r->lines < 0 || r->lines > BRENIX_MAX_LINES) return record_damaged("pattern", n, "line count out of range");
    if (r->tracks < 0 || r->tracks > BRENIX_MAX_TRACKS) return record_damaged("pattern", n, "track count out of range");
    if (r->ysize < 0 || r->ysize > BRENIX_FILE_MAX_POS) return record_damaged("pattern", n, "height out of range");
    uint64_t need = (uint64_t)r->lines * (uint64_t)r->tracks * sizeof(brenix_note);
    if (r->cells && kmem_get_size(r->cells) < need) return record_damaged("pattern", n, "cells shorter than lines x tracks");
    return 0;
}

// PEND: the record joins the image (NULL for one that makes no pattern and no clone).
static int end_pattern(proj_image* img, pat_rec* cur) {
    if (img->pats_num >= (uint32_t)BRENIX_FILE_MAX_PATTERNS) return record_damaged("pattern", img->pats_num, "too many");
    int err = cur->used ? check_pattern(cur, img->pats_num) : 0;
    bool makes = cur->parent >= 0 || cur->has_icon;
    pat_rec* kept = nullptr;
    if (!err && img->keep_pats && cur->used && makes) {
        kept = (pat_rec*)kmem_new(sizeof(pat_rec), "brenix_load_proj_from_fd");
        if (!kept) err = BRENIX_LOAD_ERR_PATTERN;
    }
    if (kept) {
        *kept = *cur;  // the blocks change owner
        pat_rec_init(cur);
    }
    if (!err && !push_record((void***)&img->pats, &img->pats_num, kept)) err = BRENIX_LOAD_ERR_PATTERN;
    if (err && kept) {
        pat_rec_free(kept);
        kmem_free(kept);
    }
    pat_rec_free(cur);
    return err;
}

// SEND: the record joins the image (NULL for an empty module slot).
static int end_module(proj_image* img, brenix_mod_rec* cur) {
    if (img->mods_num >= (uint32_t)BRENIX_FILE_MAX_MODULES) return record_damaged("module", img->mods_num, "too many");
    brenix_mod_rec* kept = nullptr;
    if (img->keep_mods && (cur->flags & MSYNTH_FLAG_EXISTS)) {
        kept = (brenix_mod_rec*)kmem_new(sizeof(brenix_mod_rec), "brenix_load_proj_from_fd");
        if (!kept) return BRENIX_LOAD_ERR_MODULE;
        *kept = *cur;
        brenix_mod_rec_init(cur, 0, 0, 0);
    }
    if (!push_record((void***)&img->mods, &img->mods_num, kept)) {
        if (kept) {
            brenix_mod_rec_free(kept, 0, 0, 0);
            kmem_free(kept);
        }
        return BRENIX_LOAD_ERR_MODULE;
    }
    brenix_mod_rec_free(cur, 0, 0, 0);
    return 0;
}

static int take_block(proj_image* img, pat_rec* pat, brenix_mod_rec* mod, uint32_t mod_reader, brenix_engine* e) {
    uint32_t id = e->block_id;
    for (int h = 0; h < H_COUNT; h++)
        if (header_ids[h] == id) return take_header_block(img, h, e);
    switch (id) {
    case B("BRNX"): case B("VERS"): return 0;
    case B("NAME"):
        kmem_free(img->name);
        img->name = block_text(e);  // a NAME without its zero still ends in one
        img->has_name = 1;
        return img->name ? 0 : BRENIX_LOAD_ERR_READ;
    case B("PDTA"): case B("PNME"): case B("PCHN"): case B("PLIN"): case B("PYSZ"): case B("PFLG"):
    case B("PICO"): case B("PFGC"): case B("PBGC"): case B("PPAR"): case B("PPR#"): case B("PFFF"):
    case B("PXXX"): case B("PYYY"):
        return take_pattern_block(pat, e);
    case B("PEND"): return end_pattern(img, pat);
    case B("SEND"): return end_module(img, mod);
    default: break;
    }
    switch (brenix_mod_rec_take(mod, mod_reader, e)) {
    case BRENIX_MOD_REC_MALFORMED: return BRENIX_LOAD_ERR_DAMAGED;
    case BRENIX_MOD_REC_NO_MEMORY: return BRENIX_LOAD_ERR_CHUNKS;
    default:                       return 0;  // taken, or a block this reader skips
    }
}

// Reads every block into the image. 0, or an error with the engine's project untouched.
static int read_image(kfs_fd f, uint32_t load_flags, brenix_engine* e, proj_image* img) {
    pat_rec pat;
    pat_rec_init(&pat);
    brenix_mod_rec mod;
    brenix_mod_rec_init(&mod, 0, 0, 0);
    uint32_t mod_reader = BRENIX_MOD_REC_POSITION | BRENIX_MOD_REC_INPUT_LINKS | BRENIX_MOD_REC_TYPE_IF_EXISTS;
    if (load_flags & BRENIX_LOAD_NO_VISUALISER) mod_reader |= BRENIX_MOD_REC_NO_VISUALISER;
    int err = 0;
    while (!err) {
        e->block_data = nullptr;
        if (load_block(f, e) != 0) {
            err = BRENIX_LOAD_ERR_READ;
            break;
        }
        if (e->block_id == 0) break;
        err = take_block(img, &pat, &mod, mod_reader, e);
        kmem_free(e->block_data);
        e->block_data = nullptr;
    }
    pat_rec_free(&pat);  // blocks after the last PEND / SEND belong to no record
    brenix_mod_rec_free(&mod, 0, 0, 0);
    return err;
}

static int make_maps(proj_image* img) {
    img->pat_map = (int32_t*)kmem_new(std::max<uint64_t>(img->pats_num, 1) * 4, "brenix_load_proj_from_fd");
    if (!img->pat_map) return BRENIX_LOAD_ERR_PAT_MAP;
    img->mod_map = (int32_t*)kmem_new(std::max<uint64_t>(img->mods_num, 1) * 4, "brenix_load_proj_from_fd");
    if (!img->mod_map) return BRENIX_LOAD_ERR_MOD_MAP;
    for (uint32_t i = 0; i < img->pats_num; i++) img->pat_map[i] = -1;
    for (uint32_t i = 0; i < img->mods_num; i++) img->mod_map[i] = -1;
    return 0;
}

// [SECTION] Preparation and finish (shared with the imports)

static bool is_merge(uint32_t lf) { return lf & (BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS); }

// A full load rebuilds the engine, not ready until the finish; a merge stops playback and
// keeps the engine's slot from rendering meanwhile. 0, or 7 when the rebuilt engine has no
// module net.
static int prepare(uint32_t lf, brenix_engine* e) {
    if (is_merge(lf)) {
        if (brenix_shared_load(e->playing)) brenix_stop(e);
        brenix_engine_suspend(e);
        return 0;
    }
    uint32_t flags = (e->flags & ~7u) | BRENIX_ENGINE_NOT_READY;
    if (lf & BRENIX_LOAD_FIRST_PATTERN) flags |= BRENIX_ENGINE_CREATE_PATTERN;
    int rate = e->freq;
    wm_window* win = e->win;
    kalmir_sound* ss = e->ss;
    brenix_engine_callback cb = e->callback;
    void* cb_data = e->callback_data;
    brenix_engine_deinit(e);
    brenix_engine_init(flags, rate, win, ss, cb, cb_data, e);
    if (!e->net) return BRENIX_LOAD_ERR_MODULE;
    if (lf & BRENIX_LOAD_AUTOSAVE) {
        e->saved_action_counter = -1;
        e->saved_net_changes = -1;
        e->saved_data_changes = -1;
    }
    e->base_version = (lf & BRENIX_LOAD_KEEP_VERSION) ? BRENIX_FILE_VERSION : BRENIX_OLD_FILE_VERSION;
    e->net->base_version = e->base_version;
    return 0;
}

static void finish(uint32_t lf, int err, brenix_engine* e) {
    brenix_update_icon_atlas(e);
    if (lf & BRENIX_LOAD_SORT_ONCE) {
        e->flags &= ~BRENIX_ENGINE_SORTED_BY_LOADER;
        brenix_sort_patterns(e);
        e->flags |= BRENIX_ENGINE_SORTED_BY_LOADER;
    }
    if (is_merge(lf)) {
        brenix_engine_resume(e);
    } else {
        brenix_shared_store(e->ready, 1u, std::memory_order_release);
    }
    if (err != 0) klog_printf("brenix_load_proj_from_fd() error %d\n", err);
}

// [SECTION] Applying the image

static void apply_header(proj_image* img, uint32_t lf, brenix_engine* e) {
    const int32_t* v = img->header;
    if (has(img, H_BVER) && !(lf & BRENIX_LOAD_KEEP_VERSION)) {
        e->base_version = (uint32_t)v[H_BVER];
        e->net->base_version = e->base_version;
    }
    if (has(img, H_SFGS)) e->sync_flags = (uint32_t)v[H_SFGS];
    if (has(img, H_BPM)) e->bpm = (uint16_t)v[H_BPM] ? (uint16_t)v[H_BPM] : 125;
    if (has(img, H_SPED)) e->tpl = (uint8_t)v[H_SPED] ? (uint8_t)v[H_SPED] : 6;
    // A time grid of 0 would divide by zero wherever the grid is drawn or snapped to.
    if (has(img, H_TGRD)) e->tgrd = (uint8_t)v[H_TGRD] ? (uint8_t)v[H_TGRD] : 4;
    if (has(img, H_TGD2)) e->tgd2 = (uint8_t)v[H_TGD2] ? (uint8_t)v[H_TGD2] : 4;
    if (has(img, H_GVOL)) {
        // A damaged value would multiply the whole output: full-scale noise in the user's ears.
        int32_t volume = std::clamp(v[H_GVOL], 0, MSYNTH_VOLUME_MAX);
        if (volume != v[H_GVOL]) klog_printf("brenix_load_proj(): global volume %d taken as %d\n", v[H_GVOL], volume);
        e->net->global_volume = volume;
    }
    if (img->has_name && !(lf & BRENIX_LOAD_KEEP_NAME)) {
        kmem_free(e->name);
        e->name = img->name;
        img->name = nullptr;
    }
    if (has(img, H_MSCL)) e->mscl = v[H_MSCL];
    if (has(img, H_MZOO)) e->mzoo = v[H_MZOO];
    if (has(img, H_MXOF)) e->mxof = v[H_MXOF];
    if (has(img, H_MYOF)) e->myof = v[H_MYOF];
    if (has(img, H_LMSK)) e->lmsk = v[H_LMSK];
    if (has(img, H_CURL)) e->curl = v[H_CURL];
    if (has(img, H_TIME)) {
        e->line = v[H_TIME];
        e->scroll_request = 1;
    }
    if (has(img, H_REPS)) e->restart_line = v[H_REPS];
    if (has(img, H_SELS)) e->sels = v[H_SELS];
    if (has(img, H_LGEN)) e->lgen = v[H_LGEN];
    if (has(img, H_PATN)) e->patn = v[H_PATN];
    if (has(img, H_PATT)) e->patt = std::clamp(v[H_PATT], 0, BRENIX_MAX_TRACKS - 1);
    if (has(img, H_PATL)) e->patl = std::clamp(v[H_PATL], 0, BRENIX_MAX_LINES - 1);
}

// Both slot tables hold at least n slots (a multiple of 16).
static bool grow_pattern_tables(uint32_t n, brenix_engine* e) {
    if (n <= e->pats_count) return true;
    uint64_t count = ((uint64_t)n + 15) / 16 * 16;
    void* pats = kmem_resize2(e->pats, count * sizeof(brenix_pattern*));
    if (!pats) return false;
    e->pats = (brenix_pattern**)pats;
    void* info = kmem_resize2(e->pats_info, count * sizeof(brenix_pattern_info));
    if (!info) return false;
    e->pats_info = (brenix_pattern_info*)info;
    e->pats_count = (uint32_t)count;
    return true;
}

// A pattern from its record in the given slot; -1 when memory runs out.
static int make_pattern(pat_rec* r, int slot, brenix_engine* e) {
    // A record of 0 lines (which the engine can save) still makes a pattern: it keeps one
    // allocated line, so the cell block is never empty.
    bool take = r->cells && r->lines > 0 && r->tracks > 0;
    int lines = take ? 1 : std::max(r->lines, 1);
    int tracks = take ? 1 : std::max(r->tracks, 1);
    int n = brenix_new_pattern_with_num(slot, lines, tracks, r->x, r->y, 0, e);
    if (n < 0) return -1;
    brenix_pattern* p = e->pats[n];
    if (take) {
        kmem_free(p->data);
        p->data = r->cells;
        r->cells = nullptr;
        p->data_xsize = r->tracks;
        p->data_ysize = r->lines;
    }
    p->channels = std::max(r->tracks, 1);
    p->lines = r->lines;
    kmem_free(p->name);
    p->name = r->name;
    r->name = nullptr;
    p->flags = r->flags;
    p->ysize = r->ysize;
    memcpy(p->icon, r->icon, sizeof(p->icon));
    memcpy(p->fg, r->fg, 3);
    memcpy(p->bg, r->bg, 3);
    e->pats_info[n].flags = (r->info_flags & ~BRENIX_PAT_INFO_CLONE) | BRENIX_PAT_INFO_MERGED;
    brenix_update_pattern_icon(n, e);
    return n;
}

// Every pattern and clone record into a slot: in a full load its own slot number (so the
// numbering survives a save and load), else the first free slot. Clones hold the
// placeholder until fix_patterns finds their parents.
static int place_patterns(proj_image* img, uint32_t lf, brenix_engine* e) {
    bool own_slots = !is_merge(lf) && !(lf & BRENIX_LOAD_FIRST_PATTERN);
    uint32_t used = 0;
    for (uint32_t s = 0; s < img->pats_num; s++)
        if (img->pats[s]) used = s + 1;
    if (own_slots && !grow_pattern_tables(used, e)) return BRENIX_LOAD_ERR_PATTERN;
    for (uint32_t s = 0; s < used; s++) {
        pat_rec* r = img->pats[s];
        if (!r) continue;
        int slot = own_slots ? (int)s : brenix_get_free_pattern_num(e);
        if (slot < 0) return BRENIX_LOAD_ERR_PATTERN;
        if (r->parent >= 0) {
            brenix_pattern_info* info = &e->pats_info[slot];
            memset(info, 0, sizeof(*info));
            info->flags = r->info_flags | BRENIX_PAT_INFO_CLONE | BRENIX_PAT_INFO_MERGED;
            info->parent = -1;
            info->x = r->x;
            info->y = r->y;
            e->pats[slot] = &brenix_clone_placeholder;
        } else if (make_pattern(r, slot, e) < 0) {
            return BRENIX_LOAD_ERR_PATTERN;
        }
        img->pat_map[s] = slot;
        if (!is_merge(lf) && has(img, H_PATN) && img->header[H_PATN] == (int32_t)s) e->patn = slot;
    }
    return 0;
}

// The engine slot of a clone's parent, or -1 (logged): by id among the engine's patterns
// (a pasted clone whose parent stayed in the project), else the pattern its PPAR record
// made. A PPAR naming an empty, missing or clone record never picks up whatever pattern
// holds that slot number now.
static int clone_parent(const pat_rec* r, int slot, proj_image* img, brenix_engine* e) {
    if (r->has_parent_id) {
        for (uint32_t i = 0; i < e->pats_count; i++) {
            brenix_pattern* p = e->pats[i];
            if (p && p != &brenix_clone_placeholder && !(e->pats_info[i].flags & BRENIX_PAT_INFO_CLONE) &&
                p->id == r->parent_id)
                return (int)i;
        }
        klog_printf("Can't find parent pat. with ID %x. Clone will be removed.\n", r->parent_id);
        return -1;
    }
    uint32_t p = (uint32_t)r->parent;
    if (p < img->pats_num && img->pats[p] && img->pats[p]->parent < 0 && img->pat_map[p] >= 0) {
        int parent = img->pat_map[p];
        if (e->pats[parent] && e->pats[parent] != &brenix_clone_placeholder) return parent;
    }
    klog_printf("Can't find parent for pattern %d. Will be removed.\n", slot);
    return -1;
}

// Module fields of the cells: file module numbers become the numbers the modules got.
static void renumber_cells(brenix_pattern* p, const proj_image* img) {
    if (!p->data) return;
    uint64_t n = (uint64_t)std::max(p->data_xsize, 0) * (uint64_t)std::max(p->data_ysize, 0);
    n = std::min<uint64_t>(n, kmem_get_size(p->data) / sizeof(brenix_note));
    for (uint64_t i = 0; i < n; i++) {
        uint32_t f = p->data[i].mod;
        if (f <= 1) continue;  // empty, or the Output module
        uint32_t m = f - 1;
        if (m < img->mods_num && img->mod_map[m] >= 0 && img->mod_map[m] < 0xFFFF)
            p->data[i].mod = (uint16_t)(img->mod_map[m] + 1);
    }
}

static bool modules_moved(const proj_image* img) {
    for (uint32_t m = 0; m < img->mods_num; m++)
        if (img->mods[m] && img->mod_map[m] >= 0 && img->mod_map[m] != (int32_t)m) return true;
    return false;
}

static void fix_patterns(proj_image* img, uint32_t lf, bool modules_loaded, brenix_engine* e) {
    bool renumber = modules_loaded && modules_moved(img);
    for (uint32_t s = 0; s < img->pats_num; s++) {
        int slot = img->pat_map[s];
        if (slot < 0) continue;
        brenix_pattern_info* info = &e->pats_info[slot];
        if (!(lf & BRENIX_LOAD_KEEP_MARKS)) info->flags &= ~BRENIX_PAT_INFO_MERGED;
        if (img->pats[s]->parent >= 0) {
            int parent = clone_parent(img->pats[s], slot, img, e);
            e->pats[slot] = parent >= 0 ? e->pats[parent] : nullptr;
            info->parent = parent;
        } else if (renumber) {
            renumber_cells(e->pats[slot], img);
        }
    }
    // A slot left holding the placeholder (a clone whose record was never finished).
    for (uint32_t s = 0; s < e->pats_count; s++) {
        if (e->pats[s] == &brenix_clone_placeholder) {
            klog_printf("Wrong pattern %d address!!!\n", (int)s);
            e->pats[s] = nullptr;
        }
    }
    brenix_update_solo_flag(e);
}

// Every module record: module 0 is the engine's Output (its settings taken in a full
// load), the others are added in their own numbers in a full load (placeholders keep the
// gaps) or in free slots in a merge.
static int add_modules(proj_image* img, uint32_t lf, brenix_engine* e) {
    msynth_net* net = e->net;
    bool full = !is_merge(lf);
    uint32_t used = 0;
    for (uint32_t m = 0; m < img->mods_num; m++)
        if (img->mods[m]) used = m + 1;
    for (uint32_t m = 0; m < used; m++) {
        brenix_mod_rec* r = img->mods[m];
        if (m == 0) {
            if (r) img->mod_map[0] = 0;
            if (r && full && !brenix_mod_rec_apply(r, 0, e)) return BRENIX_LOAD_ERR_MODULE;
            continue;
        }
        if (!r) {
            if (!full) continue;
            int n = msynth_add_module(-1, msynth_default_handler, "", 0, 0, 0, 0, e->bpm, e->tpl, net);
            if (n < 0) return BRENIX_LOAD_ERR_HOLDER;
            msynth_remove_module((uint32_t)n, net);
            net->mods[n].flags = BRENIX_MODULE_PLACEHOLDER;
            continue;
        }
        int n = msynth_add_module(-1, r->handler, r->name, r->flags | BRENIX_MODULE_JUST_LOADED, r->x, r->y,
                                  r->layer, e->bpm, e->tpl, net);
        if (n < 0) return BRENIX_LOAD_ERR_MODULE;
        img->mod_map[m] = n;
        if (r->handler == msynth_default_handler && r->type_name)
            klog_printf("Module %s: type %s is not available; it keeps its data but makes no sound\n",
                        r->name, r->type_name);
        // Values or chunks that found no memory: the load must not pass for complete.
        if (!brenix_mod_rec_apply(r, (uint32_t)n, e)) return BRENIX_LOAD_ERR_MODULE;
    }
    return 0;
}

// The engine number a file module number names now, or -1.
static int32_t module_now(int32_t file_num, const proj_image* img, msynth_net* net) {
    if (file_num < 0 || (uint32_t)file_num >= img->mods_num) return -1;
    int32_t n = img->mod_map[file_num];
    return (n >= 0 && msynth_get_module((uint32_t)n, net)) ? n : -1;
}

static bool linked(uint32_t a, uint32_t b, msynth_net* net) {
    msynth_module* m = msynth_get_module(a, net);
    for (int32_t i = 0; m && i < m->input_links_num; i++)
        if (m->input_links[i] == (int32_t)b) return true;
    for (int32_t i = 0; m && i < m->output_links_num; i++)
        if (m->output_links[i] == (int32_t)b) return true;
    return false;
}

// The record's input list, translated, becomes module n's; each source gets n into its
// output list at the stored position (or the first free entry). False when a source's list
// could not grow.
static bool link_inputs(brenix_mod_rec* r, uint32_t n, const proj_image* img, msynth_net* net) {
    uint32_t count = (uint32_t)(kmem_get_size(r->in_links) / 4);
    if (!r->in_links || count == 0) return true;
    int32_t* list = r->in_links;
    for (uint32_t j = 0; j < count; j++) {
        if (list[j] < 0) {
            list[j] = -1;
            continue;
        }
        int32_t src = module_now(list[j], img, net);
        for (uint32_t k = 0; k < j && src >= 0; k++)
            if (list[k] == src) src = -1;  // a source named twice is mixed in once
        if (src < 0) klog_printf("%d: %s: missing input module %d\n", (int)n, net->mods[n].name, list[j]);
        list[j] = src;
    }
    msynth_module* m = &net->mods[n];
    kmem_free(m->input_links);
    m->input_links = list;
    m->input_links_num = (int32_t)count;
    r->in_links = nullptr;
    bool ok = true;
    for (uint32_t j = 0; j < count; j++) {
        int32_t src = net->mods[n].input_links[j];
        if (src < 0) continue;
        msynth_add_link(0, (uint32_t)src, n, brenix_mod_rec_link_pos(r->in_pos, j, net), net);
        ok = linked((uint32_t)src, n, net) && ok;
    }
    return ok;
}

// 0, or error 7 when memory for a link ran out (the other links are made all the same).
static int fix_modules(proj_image* img, uint32_t lf, brenix_engine* e) {
    bool ok = true;
    msynth_net* net = e->net;
    // Placeholders go first, so no link below can reach one.
    for (uint32_t m = 1; m < net->mods_num; m++)
        if (net->mods[m].flags == BRENIX_MODULE_PLACEHOLDER) net->mods[m].flags = 0;
    for (uint32_t m = 1; m < img->mods_num; m++) {
        int32_t n = img->mod_map[m];
        if (n < 0 || !msynth_get_module((uint32_t)n, net)) continue;
        if (!(lf & BRENIX_LOAD_KEEP_MARKS)) net->mods[n].flags &= ~BRENIX_MODULE_JUST_LOADED;
        ok = link_inputs(img->mods[m], (uint32_t)n, img, net) && ok;
    }
    brenix_mod_rec* out = img->mods_num ? img->mods[0] : nullptr;
    if (out && !is_merge(lf)) ok = link_inputs(out, 0, img, net) && ok;  // the Output's list as it was
    if (!out || !is_merge(lf)) return ok ? 0 : BRENIX_LOAD_ERR_MODULE;
    // A merge keeps the engine's Output list and links in the modules that fed the file's.
    uint32_t count = (uint32_t)(kmem_get_size(out->in_links) / 4);
    for (uint32_t j = 0; out->in_links && j < count; j++) {
        int32_t src = out->in_links[j] > 0 ? module_now(out->in_links[j], img, net) : -1;
        if (src > 0 && !linked(0, (uint32_t)src, net)) msynth_toggle_link(0, (uint32_t)src, net);
        if (src > 0 && !linked(0, (uint32_t)src, net)) ok = false;
    }
    return ok ? 0 : BRENIX_LOAD_ERR_MODULE;
}

// The first slot holding a pattern, or 0 when none does.
static int32_t first_pattern(const brenix_engine* e) {
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s]) return (int32_t)s;
    return 0;
}

// Selected module, current module and current pattern name something that exists. The
// current pattern is looked up in its slot, not only in the table: a slot emptied by the
// load (a clone whose parent is missing) would not survive a save and load.
static void check_selection(brenix_engine* e) {
    if (!msynth_get_module((uint32_t)e->sels, e->net)) e->sels = 0;
    if (e->lgen != -1 && !msynth_get_module((uint32_t)e->lgen, e->net)) e->lgen = -1;
    if (e->patn < 0 || (uint32_t)e->patn >= e->pats_count || !e->pats[e->patn]) e->patn = first_pattern(e);
}

static int load_image(proj_image* img, uint32_t lf, brenix_engine* e) {
    bool full = !is_merge(lf);
    bool patterns = full || (lf & BRENIX_LOAD_MERGE_PATTERNS);
    bool modules = full || (lf & BRENIX_LOAD_MERGE_MODULES);
    int err = prepare(lf, e);
    if (err) {
        finish(lf, err, e);
        return err;
    }
    if (full) apply_header(img, lf, e);
    if (patterns) err = place_patterns(img, lf, e);
    if (modules && !err) err = add_modules(img, lf, e);
    if (patterns) fix_patterns(img, lf, modules, e);
    if (modules) {
        int link_err = fix_modules(img, lf, e);
        if (!err) err = link_err;
    }
    if (full) check_selection(e);
    finish(lf, err, e);
    return err;
}

// [SECTION] Dispatch

// MIDI files, then XM or MOD songs, through the same preparation and finish. A file that a
// reader knew by its signature and refused leaves the reader's reason in the engine.
static int load_import(kfs_fd f, uint32_t lf, brenix_engine* e) {
    lf |= BRENIX_LOAD_KEEP_VERSION;
    int why = BRENIX_REASON_NONE;
    midi_file* mf = midi_file_load_from_fd(f, &why);
    // A MIDI header without any track data would replace the project with an empty one.
    if (mf && midi_file_has_tracks(mf)) {
        int err = prepare(lf, e);
        if (!err) err = brenix_import_midi_file(mf, lf, e);
        midi_file_remove(mf);
        finish(lf, err, e);
        return err;
    }
    bool midi = mf != nullptr || why != BRENIX_REASON_NONE;
    if (mf) {
        klog_printf("brenix_load_proj_from_fd(): the MIDI file holds no track\n");
        why = BRENIX_REASON_MIDI_NO_TRACK;
        midi_file_remove(mf);
    }
    kfs_seek(f, 0, SEEK_SET);
    if (xm_song* song = midi ? nullptr : xm_new_song(f, &why)) {
        int err = prepare(lf, e);
        if (!err) err = brenix_import_xm_song(song, lf, e);
        xm_remove_song(song);
        finish(lf, err, e);
        return err;
    }
    // A reader that knew the file (a MIDI, XM or tagged MOD song) has logged why it refused it.
    if (why == BRENIX_REASON_NONE)
        klog_printf("brenix_load_proj_from_fd(): the file is no project, MIDI, XM or MOD song\n");
    e->load_refusal = why;
    return BRENIX_LOAD_NOT_A_PROJECT;
}

int brenix_load_proj_from_fd(kfs_fd f, uint32_t load_flags, brenix_engine* e) {
    if (!e) return BRENIX_LOAD_NOT_A_PROJECT;
    e->load_refusal = BRENIX_REASON_NONE;
    uint8_t magic[8];
    kfs_seek(f, 0, SEEK_SET);
    bool project = kfs_read(magic, 1, 8, f) == 8 && memcmp(magic, "BRNX", 4) == 0 &&
                   (magic[4] | magic[5] | magic[6] | magic[7]) == 0;
    kfs_seek(f, 0, SEEK_SET);
    if (!project) return load_import(f, load_flags, e);

    proj_image img;
    memset(&img, 0, sizeof(img));
    img.keep_pats = !is_merge(load_flags) || (load_flags & BRENIX_LOAD_MERGE_PATTERNS);
    img.keep_mods = !is_merge(load_flags) || (load_flags & BRENIX_LOAD_MERGE_MODULES);
    int err = read_image(f, load_flags, e, &img);
    if (!err) err = make_maps(&img);
    if (err) {
        klog_printf("brenix_load_proj_from_fd() error %d\n", err);
    } else {
        err = load_image(&img, load_flags, e);
    }
    image_free(&img);
    return err;
}

int brenix_load_proj(const char* path, uint32_t load_flags, brenix_engine* e) {
    errno = ENOENT;  // for a NULL path
    kfs_fd f = path ? kfs_open_regular(path) : 0;  // a FIFO or device is refused, never waited on
    if (!f) {
        int reason = brenix_load_open_reason(errno);
        char* shown = text_escape_line(path);  // the log goes to a terminal too
        klog_printf("Can't open file %s\n", shown ? shown : "");
        kmem_free(shown);
        if (e) e->load_refusal = reason;
        return -1;
    }
    int r = brenix_load_proj_from_fd(f, load_flags, e);
    kfs_close(f);
    uint32_t v = e->base_version;
    if (r == 0 && v > BRENIX_FILE_VERSION) {
        char* shown = text_escape_line(path);
        klog_printf("WARNING: project \"%s\" was created in a newer Brenix v%d.%d.%d.%d, so it may be loaded "
                    "incorrectly (some data may be lost or broken)!\n",
                    shown ? shown : "", (int)(v >> 24), (int)((v >> 16) & 0xFF), (int)((v >> 8) & 0xFF),
                    (int)(v & 0xFF));
        kmem_free(shown);
    }
    return r;
}

bool brenix_is_proj_file_type(int file_type) {
    return file_type == KFS_FILE_FMT_MIDI || file_type == KFS_FILE_FMT_PROJECT || file_type == KFS_FILE_FMT_XM ||
           file_type == KFS_FILE_FMT_MOD;
}

// Trackers write tags the file-type detector does not list ("2CHN", "16CN"): such a file is a
// MOD song to refuse with the reader's reason. The reader's looser rule is no claim: an
// instrument's sample data or a text may hold "..CN" or "MIKE" there, and loads as before.
bool brenix_is_proj_file(const char* path) {
    kfs_fd f = path ? kfs_open_regular(path) : 0;
    if (!f) return false;
    int type = kfs_get_file_format(nullptr, f);
    bool song = brenix_is_proj_file_type(type) ||
                (type == KFS_FILE_FMT_UNKNOWN && (mod_has_tracker_tag(f) || mod_is_song(f)));
    kfs_close(f);
    return song;
}

int brenix_load_reason(int err, const brenix_engine* e) {
    switch (err) {
    case 0:                         return BRENIX_REASON_NONE;
    case BRENIX_LOAD_NOT_A_PROJECT: return e && e->load_refusal ? e->load_refusal : BRENIX_REASON_NO_SONG;
    case BRENIX_LOAD_ERR_READ:      return BRENIX_REASON_BLOCK_UNREADABLE;
    case BRENIX_LOAD_ERR_DAMAGED:   return BRENIX_REASON_DAMAGED;
    case BRENIX_LOAD_ERR_HOLDER:
    case BRENIX_LOAD_ERR_MODULE:    return BRENIX_REASON_MODULE_NOT_MADE;
    default:                        return BRENIX_REASON_NO_MEMORY;
    }
}

const char* brenix_load_error_text(int err, const brenix_engine* e) {
    return brenix_load_reason_text(brenix_load_reason(err, e));
}
