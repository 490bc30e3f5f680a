// engine/brenix_action_pattern.cpp: the actions on whole patterns and the timeline:
// shrinking, expanding, slicing and resizing a pattern, its icon, colours, name and flags,
// moving, muting, selecting, making, removing, cloning and injecting patterns. Structural
// changes stop playback first; flag and name changes take the engine lock. Dispatch:
// brenix_action.cpp; the pattern image record: brenix_action.h.
//
// Index: [SECTION] Helpers - Pattern image - Size and content - Look - Timeline -
// Removing patterns - Cloning and injecting - Injecting recorded patterns.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/kmem.h"
#include "engine/brenix_action_types.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"

constexpr uint32_t MUTE_SOLO = BRENIX_PAT_INFO_MUTE | BRENIX_PAT_INFO_SOLO;
constexpr uint64_t ICON_BYTES = 16 * sizeof(uint16_t);
constexpr uint32_t SLOTS_STEP = 16;

// [SECTION] Helpers

static int slot_of(const brenix_action_call& c) { return (int)(c.a->par1 & BRENIX_ACTION_SLOT_MASK); }
static brenix_pattern* pattern_of(const brenix_action_call& c) { return brenix_get_pattern(slot_of(c), c.e); }

static bool occupied(int slot, brenix_engine* e) { return brenix_get_pattern(slot, e) != nullptr; }
static bool is_clone(int slot, brenix_engine* e) { return e->pats_info[slot].flags & BRENIX_PAT_INFO_CLONE; }
static bool empty_slot(int slot, brenix_engine* e) { return slot >= 0 && (uint32_t)slot < e->pats_count && !e->pats[slot]; }

static void select_slot(int slot, brenix_engine* e) {
    if (occupied(slot, e)) e->pats_info[slot].flags |= BRENIX_PAT_INFO_SELECTED;
}

// Both slot tables hold at least n slots (a multiple of 16); false when memory runs out.
static bool reserve_slots(uint64_t n, brenix_engine* e) {
    if (n <= e->pats_count) return true;
    uint64_t count = (n + SLOTS_STEP - 1) / SLOTS_STEP * SLOTS_STEP;
    if (count > INT32_MAX) return false;
    void* pats = kmem_resize2(e->pats, count * sizeof(brenix_pattern*));
    if (!pats) return false;
    e->pats = (brenix_pattern**)pats;
    void* info = kmem_resize2(e->pats_info, count * sizeof(brenix_pattern_info));
    if (!info) return false;
    e->pats_info = (brenix_pattern_info*)info;
    e->pats_count = (uint32_t)count;
    return true;
}

// At least n empty slots, so that n patterns or clones can be placed without a failure.
static bool reserve_empty_slots(uint32_t n, brenix_engine* e) {
    uint32_t empty = 0;
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (!e->pats[i]) empty++;
    return empty >= n || reserve_slots((uint64_t)e->pats_count + (n - empty), e);
}

// [SECTION] Pattern image

static uint64_t cells_bytes(const brenix_pattern* p) {
    return (uint64_t)std::max(p->data_xsize, 0) * (uint64_t)std::max(p->data_ysize, 0) * sizeof(brenix_note);
}

static uint64_t name_bytes(const brenix_pattern* p) { return p->name ? strlen(p->name) + 1 : 0; }

// Bytes of the image of the listed (occupied) slots; *non_clones counts the pattern heads.
static uint64_t image_size(const int32_t* slots, uint32_t n, brenix_engine* e, uint32_t* non_clones) {
    uint64_t size = (uint64_t)n * sizeof(brenix_pattern_image_info);
    *non_clones = 0;
    for (uint32_t k = 0; k < n; k++) {
        if (is_clone(slots[k], e)) continue;
        brenix_pattern* p = e->pats[slots[k]];
        size += sizeof(brenix_pattern_image_head) + cells_bytes(p) + name_bytes(p);
        (*non_clones)++;
    }
    return size;
}

static void write_image(uint8_t* out, const int32_t* slots, uint32_t n, brenix_engine* e) {
    uint8_t* heads = out + (uint64_t)n * sizeof(brenix_pattern_image_info);
    uint8_t* bytes = heads;
    for (uint32_t k = 0; k < n; k++)
        if (!is_clone(slots[k], e)) bytes += sizeof(brenix_pattern_image_head);
    for (uint32_t k = 0; k < n; k++) {
        const brenix_pattern_info& info = e->pats_info[slots[k]];
        brenix_pattern_image_info ih = {info.flags & ~BRENIX_PAT_INFO_SAVE_MARK, info.parent, info.x, info.y};
        memcpy(out + k * sizeof(ih), &ih, sizeof(ih));
        if (is_clone(slots[k], e)) continue;
        const brenix_pattern* p = e->pats[slots[k]];
        brenix_pattern_image_head h;
        memset(&h, 0, sizeof(h));
        h.cells_size = cells_bytes(p);
        h.data_xsize = p->data_xsize;
        h.data_ysize = p->data_ysize;
        h.id = p->id;
        h.channels = p->channels;
        h.lines = p->lines;
        h.ysize = p->ysize;
        h.flags = p->flags;
        h.name_size = name_bytes(p);
        memcpy(h.icon, p->icon, sizeof(h.icon));
        memcpy(h.fg, p->fg, 3);
        memcpy(h.bg, p->bg, 3);
        memcpy(heads, &h, sizeof(h));
        heads += sizeof(h);
        memcpy(bytes, p->data, h.cells_size);
        bytes += h.cells_size;
        if (h.name_size) memcpy(bytes, p->name, h.name_size);
        bytes += h.name_size;
    }
}

static bool head_valid(const brenix_pattern_image_head& h) {
    return h.data_xsize >= 0 && h.data_xsize <= BRENIX_MAX_TRACKS && h.data_ysize >= 0 &&
           h.data_ysize <= BRENIX_MAX_LINES && h.channels >= 0 && h.channels <= h.data_xsize && h.lines >= 0 &&
           h.lines <= h.data_ysize && h.cells_size == (uint64_t)h.data_xsize * (uint64_t)h.data_ysize * sizeof(brenix_note);
}

static void free_built(brenix_pattern** pats, uint32_t n) {
    for (uint32_t k = 0; k < n; k++) {
        if (!pats[k]) continue;
        kmem_free(pats[k]->data);
        kmem_free(pats[k]->name);
        kmem_free(pats[k]);
        pats[k] = nullptr;
    }
}

// The stored sizes, flags and look (not the cells, name or id) into a pattern.
static void apply_head(brenix_pattern* p, const brenix_pattern_image_head& h) {
    p->data_xsize = h.data_xsize;
    p->data_ysize = h.data_ysize;
    p->channels = h.channels;
    p->lines = h.lines;
    p->ysize = h.ysize;
    p->flags = h.flags;
    memcpy(p->icon, h.icon, sizeof(p->icon));
    memcpy(p->fg, h.fg, sizeof(p->fg));
    memcpy(p->bg, h.bg, sizeof(p->bg));
    p->icon_num = -1;
}

static brenix_pattern* build_pattern(const brenix_pattern_image_head& h, const uint8_t* cells, const uint8_t* name) {
    brenix_pattern* p = (brenix_pattern*)kmem_new(sizeof(brenix_pattern), "brenix_action_build_pattern");
    if (!p) return nullptr;
    memset(p, 0, sizeof(*p));
    p->data = (brenix_note*)kmem_new(h.cells_size, "brenix_action_build_pattern");
    p->name = h.name_size ? (char*)kmem_new(h.name_size, "brenix_action_build_pattern") : nullptr;
    if (!p->data || (h.name_size && !p->name)) {
        free_built(&p, 1);
        return nullptr;
    }
    memcpy(p->data, cells, h.cells_size);
    if (h.name_size) memcpy(p->name, name, h.name_size);
    apply_head(p, h);
    p->id = h.id;
    return p;
}

// Reads an image of n patterns: infos[k] gets each info head, pats[k] a pattern built from
// it (NULL for clones). False, with nothing left allocated, when the image is damaged or
// memory runs out.
static bool read_image(const uint8_t* img, uint64_t size, uint32_t n, brenix_pattern_image_info* infos,
                       brenix_pattern** pats) {
    uint64_t pos = (uint64_t)n * sizeof(brenix_pattern_image_info);
    if (pos > size) return false;
    memcpy(infos, img, pos);
    uint32_t m = 0;
    for (uint32_t k = 0; k < n; k++) {
        pats[k] = nullptr;
        if (!(infos[k].flags & BRENIX_PAT_INFO_CLONE)) m++;
    }
    uint64_t head_pos = pos;
    pos += (uint64_t)m * sizeof(brenix_pattern_image_head);
    for (uint32_t k = 0; k < n && pos <= size; k++) {
        if (infos[k].flags & BRENIX_PAT_INFO_CLONE) continue;
        brenix_pattern_image_head h;
        memcpy(&h, img + head_pos, sizeof(h));
        head_pos += sizeof(h);
        const uint8_t* name = img + pos + h.cells_size;
        if (!head_valid(h) || h.name_size > size || h.cells_size + h.name_size > size - pos ||
            (h.name_size && name[h.name_size - 1] != 0))
            break;
        pats[k] = build_pattern(h, img + pos, name);
        if (!pats[k]) break;
        pos += h.cells_size + h.name_size;
    }
    for (uint32_t k = 0; k < n; k++) {
        if (infos[k].flags & BRENIX_PAT_INFO_CLONE || pats[k]) continue;
        free_built(pats, n);
        return false;
    }
    return true;
}

// The slot's info: zeroed, with the stored head.
static void set_info(int slot, const brenix_pattern_image_info& ih, brenix_engine* e) {
    brenix_pattern_info* info = &e->pats_info[slot];
    memset(info, 0, sizeof(*info));
    info->flags = ih.flags;
    info->parent = ih.parent;
    info->x = ih.x;
    info->y = ih.y;
}

// The slot takes a built pattern (or a clone's parent pointer) and its stored info.
static void place(int slot, brenix_pattern* p, const brenix_pattern_image_info& ih, brenix_engine* e) {
    e->pats[slot] = p;
    set_info(slot, ih, e);
    if (!(ih.flags & BRENIX_PAT_INFO_CLONE)) brenix_update_pattern_icon(slot, e);
}

// [SECTION] Size and content

// Rows first .. first + n - 1 at their whole allocated width, line by line; NULL when memory
// runs out (or n is 0).
static brenix_note* copy_rows(const brenix_pattern* p, int first, int n, const char* who) {
    if (n <= 0) return nullptr;
    uint64_t cells = (uint64_t)n * (uint64_t)p->data_xsize;
    brenix_note* rows = (brenix_note*)kmem_new(cells * sizeof(brenix_note), who);
    if (!rows) return nullptr;
    for (uint64_t i = 0; i < cells; i++) rows[i] = brenix_note_load(&p->data[(uint64_t)first * p->data_xsize + i]);
    return rows;
}

// Do: the visible lines are kept with every allocated track (par3 lines, par4 tracks): the
// stretch moves whole rows, hidden tracks too. The pattern shrinks to half its lines with
// stretching. Undo: the saved line count without stretching, the rows back.
int brenix_action_shrink(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    brenix_pattern* p = pattern_of(c);
    if (!c.redo) {
        if (!c.a->data) return BRENIX_ACTION_DONE;  // the do found nothing to shrink
        if (brenix_pattern_set_number_of_lines(slot_of(c), c.a->par3, 0, c.e) != 0) return BRENIX_ACTION_FAILED;
        brenix_action_restore_cells(p, (const brenix_note*)c.a->data, c.a->par4, 0, c.a->par3);
        kmem_free(c.a->data);
        c.a->data = nullptr;
        return BRENIX_ACTION_DONE;
    }
    if (p->lines < 2) return BRENIX_ACTION_DONE;
    int lines = p->lines;
    brenix_note* saved = copy_rows(p, 0, lines, "brenix_action_shrink");
    if (!saved) return BRENIX_ACTION_FAILED;
    brenix_pattern_set_number_of_lines(slot_of(c), lines / 2, 1, c.e);
    kmem_free(c.a->data);
    c.a->data = saved;
    c.a->par3 = lines;
    c.a->par4 = p->data_xsize;
    return BRENIX_ACTION_DONE;
}

// The rows from the visible end up to where the stretch to twice the lines writes, cut
// after the last that holds a cell.
static int rows_under_stretch(const brenix_pattern* p) {
    int end = (int)std::min<int64_t>(p->data_ysize, 2 * (int64_t)p->lines);
    for (; end > p->lines; end--) {
        const brenix_note* row = p->data + (size_t)(end - 1) * p->data_xsize;
        brenix_note none = {};
        for (int t = 0; t < p->data_xsize; t++)
            if (memcmp(&row[t], &none, sizeof(none)) != 0) return end - p->lines;
    }
    return 0;
}

// Do: lines x 2 with stretch; the hidden rows the stretch writes over (a slice's or a
// resize's cut part) are kept (par3 tracks, par4 rows). Undo: lines div 2 with stretch,
// then the kept rows come back after the visible end.
int brenix_action_expand(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    brenix_pattern* p = pattern_of(c);
    if (!c.redo) {
        if (brenix_pattern_set_number_of_lines(slot_of(c), p->lines / 2, 1, c.e) != 0) return BRENIX_ACTION_FAILED;
        if (c.a->data && brenix_action_data_holds(c.a, (uint64_t)c.a->par3 * c.a->par4 * sizeof(brenix_note)))
            brenix_action_restore_cells(p, (const brenix_note*)c.a->data, c.a->par3, p->lines, c.a->par4);
        kmem_free(c.a->data);
        c.a->data = nullptr;
        return BRENIX_ACTION_DONE;
    }
    int kept = rows_under_stretch(p);
    brenix_note* rows = copy_rows(p, p->lines, kept, "brenix_action_expand");
    if (kept > 0 && !rows) return BRENIX_ACTION_FAILED;
    if (brenix_pattern_set_number_of_lines(slot_of(c), p->lines * 2, 1, c.e) != 0) {
        kmem_free(rows);
        return BRENIX_ACTION_FAILED;
    }
    kmem_free(c.a->data);
    c.a->data = rows;
    c.a->par3 = pattern_of(c)->data_xsize;
    c.a->par4 = kept;
    return BRENIX_ACTION_DONE;
}

static int slice_do(const brenix_action_call& c) {
    int slot = slot_of(c);
    brenix_pattern* p = pattern_of(c);
    int l = c.a->par3;
    const brenix_pattern_info info = c.e->pats_info[slot];
    if (l < 0 || l >= p->lines || (int64_t)info.x + l > INT32_MAX) return BRENIX_ACTION_FAILED;
    char* name = p->name ? kmem_strdup(p->name) : nullptr;
    if (p->name && !name) return BRENIX_ACTION_FAILED;
    int n = brenix_new_pattern(p->lines - l, p->channels, info.x + l, info.y, 0, c.e);
    if (n < 0) {
        kmem_free(name);
        return BRENIX_ACTION_FAILED;
    }
    p = pattern_of(c);  // the slot tables may have grown
    brenix_pattern* q = c.e->pats[n];
    q->name = name;
    memcpy(q->icon, p->icon, sizeof(q->icon));
    memcpy(q->fg, p->fg, 3);
    memcpy(q->bg, p->bg, 3);
    for (int i = 0; i < q->lines; i++)
        for (int t = 0; t < q->channels; t++)
            q->data[(size_t)i * q->data_xsize + t] = brenix_note_load(&p->data[(size_t)(l + i) * p->data_xsize + t]);
    brenix_update_pattern_icon(n, c.e);
    brenix_pattern_set_number_of_lines(slot, l, 0, c.e);
    c.a->par4 = n;
    return BRENIX_ACTION_DONE;
}

// Undo: the cut lines are still there beyond the shortened pattern's end.
static int slice_undo(const brenix_action_call& c) {
    brenix_pattern* q = brenix_get_pattern(c.a->par4, c.e);
    if (!q || c.a->par4 == slot_of(c)) return BRENIX_ACTION_FAILED;
    int64_t lines = (int64_t)pattern_of(c)->lines + q->lines;
    if (lines > BRENIX_MAX_LINES || brenix_pattern_set_number_of_lines(slot_of(c), (int)lines, 0, c.e) != 0)
        return BRENIX_ACTION_FAILED;
    brenix_remove_pattern(c.a->par4, c.e);
    return BRENIX_ACTION_DONE;
}

int brenix_action_slice(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    int r = c.redo ? slice_do(c) : slice_undo(c);
    if (r == BRENIX_ACTION_DONE) brenix_action_patterns_changed(c.e);
    return r;
}

// Which of par3, par4 a resize exchanges: the caller's 0 means unchanged, but once done a
// count of 0 (a pattern sliced at its first line) must come back too. Kept in par5.
constexpr uint32_t RESIZE_TRACKS = 1;
constexpr uint32_t RESIZE_LINES  = 2;

// par3 tracks and par4 lines are exchanged with the pattern's; lines go first, so a track
// count that cannot grow puts them back.
int brenix_action_resize(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    if (c.busy) c.a->par5 = (c.a->par3 != 0 ? RESIZE_TRACKS : 0) | (c.a->par4 != 0 ? RESIZE_LINES : 0);
    bool do_tracks = c.a->par5 & RESIZE_TRACKS, do_lines = c.a->par5 & RESIZE_LINES;
    int slot = slot_of(c);
    int tracks = c.a->par3, lines = c.a->par4;
    if ((do_tracks && (tracks < 0 || tracks > BRENIX_MAX_TRACKS)) || (do_lines && (lines < 0 || lines > BRENIX_MAX_LINES)))
        return BRENIX_ACTION_FAILED;
    int old_lines = pattern_of(c)->lines;
    if (do_lines && brenix_pattern_set_number_of_lines(slot, lines, 0, c.e) != 0) return BRENIX_ACTION_FAILED;
    if (do_tracks) {
        int old_tracks = pattern_of(c)->channels;
        brenix_pattern_set_number_of_tracks(slot, tracks, c.e);
        if (pattern_of(c)->channels != tracks) {
            if (do_lines) brenix_pattern_set_number_of_lines(slot, old_lines, 0, c.e);
            return BRENIX_ACTION_FAILED;
        }
        c.a->par3 = old_tracks;
    }
    if (do_lines) c.a->par4 = old_lines;
    brenix_action_timeline_changed(c.e);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Look

int brenix_action_icon(const brenix_action_call& c) {
    if (!brenix_action_data_holds(c.a, ICON_BYTES)) return BRENIX_ACTION_FAILED;
    brenix_pattern* p = pattern_of(c);
    uint16_t icon[16];
    memcpy(icon, p->icon, ICON_BYTES);
    memcpy(p->icon, c.a->data, ICON_BYTES);
    memcpy(c.a->data, icon, ICON_BYTES);
    brenix_update_pattern_icon(slot_of(c), c.e);
    brenix_update_icon_atlas(c.e);
    return BRENIX_ACTION_DONE;
}

int brenix_action_colors(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    brenix_action_swap_rgb(p->fg, &c.a->par3);
    brenix_action_swap_rgb(p->bg, &c.a->par4);
    brenix_update_pattern_icon(slot_of(c), c.e);
    return BRENIX_ACTION_DONE;
}

// The data block (a name with its zero, or none) and the pattern's name change places.
int brenix_action_pattern_name(const brenix_action_call& c) {
    uint64_t size = kmem_get_size(c.a->data);
    if (c.a->data && !memchr(c.a->data, 0, size)) return BRENIX_ACTION_FAILED;
    brenix_action_lock lock(c.e);
    brenix_pattern* p = pattern_of(c);
    char* name = p->name;
    p->name = (char*)c.a->data;
    c.a->data = name;
    return BRENIX_ACTION_DONE;
}

int brenix_action_pattern_flags(const brenix_action_call& c) {
    brenix_action_lock lock(c.e);
    pattern_of(c)->flags ^= (uint32_t)c.a->par3;
    return BRENIX_ACTION_DONE;
}

// [SECTION] Timeline

// par3 triples {slot, x, y}: the places are exchanged and the patterns selected. The first
// do finds the patterns already moved by the caller.
int brenix_action_move_patterns(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    int32_t n = c.a->par3;
    if (n < 0 || !brenix_action_data_holds(c.a, (uint64_t)n * 12)) return BRENIX_ACTION_FAILED;
    brenix_action_stop(c.e);
    brenix_action_clear_selection(c.e);
    int32_t* t = (int32_t*)c.a->data;
    for (int32_t k = 0; k < n; k++, t += 3) {
        if (!occupied(t[0], c.e)) continue;
        brenix_pattern_info* info = &c.e->pats_info[t[0]];
        std::swap(info->x, t[1]);
        std::swap(info->y, t[2]);
        info->flags |= BRENIX_PAT_INFO_SELECTED;
    }
    brenix_action_timeline_changed(c.e);
    return BRENIX_ACTION_DONE;
}

// Pairs {slot, saved flags}: listed on the first do (every muted or soloed pattern).
int brenix_action_unmute_patterns(const brenix_action_call& c) {
    brenix_engine* e = c.e;
    if (!c.a->data) {
        uint32_t n = 0;
        for (uint32_t s = 0; s < e->pats_count; s++)
            if (occupied((int)s, e) && (e->pats_info[s].flags & MUTE_SOLO)) n++;
        if (n == 0) {
            brenix_action_lock lock(e);
            e->solo = 0;
            return BRENIX_ACTION_FAILED;
        }
        uint32_t* pairs = (uint32_t*)kmem_new((uint64_t)n * 8, "brenix_action_unmute_patterns");
        if (!pairs) return BRENIX_ACTION_FAILED;
        for (uint32_t s = 0, k = 0; s < e->pats_count; s++)
            if (occupied((int)s, e) && (e->pats_info[s].flags & MUTE_SOLO)) pairs[2 * k++] = s;
        c.a->data = pairs;
    }
    uint64_t n = kmem_get_size(c.a->data) / 8;
    uint32_t* pairs = (uint32_t*)c.a->data;
    brenix_action_lock lock(e);
    for (uint64_t k = 0; k < n; k++) {
        if (pairs[2 * k] >= e->pats_count) continue;
        uint32_t& flags = e->pats_info[pairs[2 * k]].flags;
        if (c.redo) {
            pairs[2 * k + 1] = flags;
            flags &= ~MUTE_SOLO;
        } else {
            flags = (flags & ~MUTE_SOLO) | (pairs[2 * k + 1] & MUTE_SOLO);
        }
    }
    if (c.redo) e->solo = 0;
    else brenix_update_solo_flag(e);
    return BRENIX_ACTION_DONE;
}

// par1 slots listed in the data get par2 toggled and become the selection.
int brenix_action_toggle_flags(const brenix_action_call& c) {
    uint32_t n = c.a->par1;
    if (!brenix_action_data_holds(c.a, (uint64_t)n * 4)) return BRENIX_ACTION_FAILED;
    brenix_action_lock lock(c.e);
    brenix_action_clear_selection(c.e);
    const int32_t* slots = (const int32_t*)c.a->data;
    for (uint32_t k = 0; k < n; k++) {
        if (!occupied(slots[k], c.e)) continue;
        uint32_t& flags = c.e->pats_info[slots[k]].flags;
        flags = (flags ^ c.a->par2) | BRENIX_PAT_INFO_SELECTED;
    }
    brenix_update_solo_flag(c.e);
    return BRENIX_ACTION_DONE;
}

// par1 slot, par3 lines, par4 tracks; data {x, y, icon seed}.
int brenix_action_new_pattern(const brenix_action_call& c) {
    if (!brenix_action_data_holds(c.a, 12)) return BRENIX_ACTION_FAILED;
    brenix_action_stop(c.e);
    int slot = (int)c.a->par1;
    if (c.redo) {
        const int32_t* d = (const int32_t*)c.a->data;
        if (brenix_new_pattern_with_num(slot, c.a->par3, c.a->par4, d[0], d[1], (uint32_t)d[2], c.e) < 0)
            return BRENIX_ACTION_FAILED;
        brenix_update_pattern_icon(slot, c.e);
    } else {
        brenix_remove_pattern(slot, c.e);
    }
    brenix_action_patterns_changed(c.e);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Removing patterns
// Data: n slots (i32), the image size S (u64), the image, then from the next 8-byte boundary
// the holes' byte size (u64) and the holes the compaction left (pairs of i32).

// Room for the holes' byte size and the most holes a compaction of the table can record.
static uint64_t holes_room(brenix_engine* e) { return 8 + brenix_holes_capacity(e); }

static uint64_t align8(uint64_t v) { return (v + 7) & ~(uint64_t)7; }

static uint64_t read_u64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The listed slots that hold patterns, each once, with every clone of a listed pattern:
// removing a pattern removes its clones, so they must be in the image too.
static int32_t* delete_list(const int32_t* slots, uint32_t n, brenix_engine* e, uint32_t* out_n) {
    int32_t* list = (int32_t*)kmem_new((uint64_t)e->pats_count * 4 + 4, "brenix_action_delete_patterns");
    if (!list) return nullptr;
    uint32_t count = 0;
    auto add = [&](int32_t s) {
        for (uint32_t k = 0; k < count; k++)
            if (list[k] == s) return;
        list[count++] = s;
    };
    for (uint32_t k = 0; k < n; k++)
        if (occupied(slots[k], e)) add(slots[k]);
    for (uint32_t k = 0, listed = count; k < listed; k++) {
        if (is_clone(list[k], e)) continue;
        for (uint32_t s = 0; s < e->pats_count; s++)
            if (e->pats[s] == e->pats[list[k]] && is_clone((int)s, e)) add((int32_t)s);
    }
    *out_n = count;
    return list;
}

// First do: the data becomes the slot list (clones included) and the image, with room for
// the holes; nothing is removed when that memory cannot be had.
static bool make_delete_data(const brenix_action_call& c) {
    uint32_t n = std::min<uint64_t>(c.a->par1, kmem_get_size(c.a->data) / 4);
    uint32_t count = 0;
    int32_t* list = delete_list((const int32_t*)c.a->data, n, c.e, &count);
    if (!list) return false;
    uint32_t non_clones = 0;
    uint64_t s = image_size(list, count, c.e, &non_clones);
    uint64_t head = (uint64_t)count * 4 + 8;
    uint8_t* data = (uint8_t*)kmem_new(align8(head + s) + holes_room(c.e), "brenix_action_delete_patterns");
    if (!data) {
        kmem_free(list);
        return false;
    }
    memcpy(data, list, (uint64_t)count * 4);
    memcpy(data + (uint64_t)count * 4, &s, 8);
    write_image(data + head, list, count, c.e);
    kmem_free(list);
    kmem_free(c.a->data);
    c.a->data = data;
    c.a->par1 = count;
    c.a->par2 = non_clones;
    return true;
}

// Where the holes start in a data block of n slots (aligned for the i32 pairs); 0 when the
// block is not one of ours.
static uint64_t holes_offset(const undo_action* a, uint32_t n) {
    uint64_t size = kmem_get_size(a->data);
    uint64_t head = (uint64_t)n * 4 + 8;
    if (size < head) return 0;
    uint64_t s = read_u64((const uint8_t*)a->data + n * 4ull);
    return s <= size - head ? align8(head + s) : 0;
}

static int delete_do(const brenix_action_call& c) {
    if (c.busy && !make_delete_data(c)) return BRENIX_ACTION_FAILED;
    uint32_t n = c.a->par1;
    uint64_t at = holes_offset(c.a, n);
    if (at == 0) return BRENIX_ACTION_FAILED;
    if (kmem_get_size(c.a->data) < at + holes_room(c.e)) {
        void* grown = kmem_resize(c.a->data, at + holes_room(c.e));
        if (!grown) return BRENIX_ACTION_FAILED;
        c.a->data = grown;
    }
    // The holes go straight into the room made above: once patterns are gone, nothing fails.
    const int32_t* slots = (const int32_t*)c.a->data;
    for (uint32_t k = 0; k < n; k++) brenix_remove_pattern(slots[k], c.e);
    uint8_t* d = (uint8_t*)c.a->data;
    uint32_t holes_size = brenix_optimize_patterns_into((int32_t*)(d + at + 8), c.e);
    uint64_t size64 = holes_size;
    memcpy(d + at, &size64, 8);
    void* cut = kmem_resize(c.a->data, at + 8 + holes_size);
    if (cut) c.a->data = cut;
    return BRENIX_ACTION_DONE;
}

// The slot numbering comes back first (the holes), then the patterns and their clones.
static int delete_undo(const brenix_action_call& c) {
    uint32_t n = c.a->par1;
    uint64_t at = holes_offset(c.a, n);
    uint64_t size = kmem_get_size(c.a->data);
    if (at == 0 || at + 8 > size) return BRENIX_ACTION_FAILED;
    const uint8_t* d = (const uint8_t*)c.a->data;
    uint64_t holes_size = read_u64(d + at);
    if (holes_size > size - at - 8) return BRENIX_ACTION_FAILED;
    const int32_t* slots = (const int32_t*)d;
    const int32_t* holes = (const int32_t*)(d + at + 8);
    uint64_t need = 0;
    for (uint32_t k = 0; k < n; k++) need = std::max<uint64_t>(need, (uint64_t)std::max(slots[k], 0) + 1);
    uint64_t reopened = 0;
    for (uint64_t i = 1; i < holes_size / 4; i += 2) reopened += (uint64_t)std::max(holes[i], 0);
    for (uint32_t s = 0; s < c.e->pats_count; s++)
        if (c.e->pats[s]) need = std::max<uint64_t>(need, s + 1 + reopened);
    brenix_pattern_image_info* infos = (brenix_pattern_image_info*)kmem_new((uint64_t)n * sizeof(*infos) + 1, "brenix_action_delete_patterns");
    brenix_pattern** pats = (brenix_pattern**)kmem_new((uint64_t)n * sizeof(*pats) + 1, "brenix_action_delete_patterns");
    bool ok = infos && pats && reserve_slots(need, c.e) &&
              read_image(d + n * 4ull + 8, read_u64(d + n * 4ull), n, infos, pats);
    if (ok) {
        brenix_action_clear_selection(c.e);
        brenix_insert_pattern_holes((uint32_t)holes_size, holes, c.e);
        for (uint32_t k = 0; k < n; k++) {
            if (!empty_slot(slots[k], c.e)) continue;
            if (pats[k]) place(slots[k], pats[k], infos[k], c.e);
            pats[k] = nullptr;
        }
        for (uint32_t k = 0; k < n; k++) {
            int32_t parent = infos[k].parent;
            if (!(infos[k].flags & BRENIX_PAT_INFO_CLONE) || !occupied(parent, c.e) || is_clone(parent, c.e) ||
                !empty_slot(slots[k], c.e))
                continue;
            place(slots[k], c.e->pats[parent], infos[k], c.e);
        }
        free_built(pats, n);  // patterns whose slot was taken after all
    }
    kmem_free(infos);
    kmem_free(pats);
    return ok ? BRENIX_ACTION_DONE : BRENIX_ACTION_FAILED;
}

int brenix_action_delete_patterns(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    int r = c.redo ? delete_do(c) : delete_undo(c);
    if (r == BRENIX_ACTION_DONE) brenix_action_patterns_changed(c.e);
    return r;
}

// [SECTION] Cloning and injecting

// Data: par1 source slots, then as many result slots. Do: the clones go right after the
// sources' span and become the selection; undo removes them and selects the sources.
int brenix_action_clone_patterns(const brenix_action_call& c) {
    uint32_t n = c.a->par1;
    if (!brenix_action_data_holds(c.a, (uint64_t)n * 8)) return BRENIX_ACTION_FAILED;
    int32_t* src = (int32_t*)c.a->data;
    int32_t* res = src + n;
    brenix_action_stop(c.e);
    if (c.redo && !reserve_empty_slots(n, c.e)) return BRENIX_ACTION_FAILED;
    brenix_action_clear_selection(c.e);
    if (!c.redo) {
        for (uint32_t k = 0; k < n; k++) {
            if (occupied(res[k], c.e) && is_clone(res[k], c.e)) brenix_remove_pattern(res[k], c.e);
            select_slot(src[k], c.e);
        }
        brenix_action_patterns_changed(c.e);
        return BRENIX_ACTION_DONE;
    }
    int64_t first = INT64_MAX, end = INT64_MIN;
    for (uint32_t k = 0; k < n; k++) {
        if (!occupied(src[k], c.e)) continue;
        first = std::min<int64_t>(first, c.e->pats_info[src[k]].x);
        end = std::max<int64_t>(end, (int64_t)c.e->pats_info[src[k]].x + c.e->pats[src[k]]->lines);
    }
    for (uint32_t k = 0; k < n; k++) {
        res[k] = -1;
        if (!occupied(src[k], c.e)) continue;
        int64_t x = end + c.e->pats_info[src[k]].x - first;
        if (x > INT32_MAX) continue;
        res[k] = brenix_clone_pattern(src[k], (int)x, c.e->pats_info[src[k]].y, c.e);
        select_slot(res[k], c.e);
    }
    brenix_action_patterns_changed(c.e);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Injecting recorded patterns
// Data: n result slots, then a pattern image of n patterns (par2 of them not clones). The
// recorder builds it (brenix_record.cpp).

// Reads the parts of an image in order; every read is checked against the block's end.
struct image_reader {
    const uint8_t* p;
    const uint8_t* end;
    bool take(void* out, uint64_t n) {
        if ((uint64_t)(end - p) < n) return false;
        memcpy(out, p, n);
        p += n;
        return true;
    }
    const uint8_t* skip(uint64_t n) {
        if ((uint64_t)(end - p) < n) return nullptr;
        const uint8_t* at = p;
        p += n;
        return at;
    }
};

// An injected pattern has a track and an allocated line at least.
static bool head_fits(const brenix_pattern_image_head& h) {
    return head_valid(h) && h.data_ysize > 0 && h.channels > 0;
}

// A non-clone pattern of the image in the free slot: made 1 x 1, then given the stored
// fields, cells and name. False when the image is bad or memory runs out.
static bool build_in_slot(int slot, const brenix_pattern_image_info& info, const brenix_pattern_image_head& h,
                          const uint8_t* cells, const uint8_t* name, brenix_engine* e) {
    if (!head_fits(h)) return false;
    if (brenix_new_pattern_with_num(slot, 1, 1, info.x, info.y, 0, e) < 0) return false;
    brenix_pattern* p = e->pats[slot];
    brenix_note* data = (brenix_note*)kmem_resize(p->data, h.cells_size);
    char* text = h.name_size ? (char*)kmem_new(h.name_size, "brenix_action_handler") : nullptr;
    if (!data || (h.name_size && !text)) {
        if (data) p->data = data;
        kmem_free(text);
        brenix_remove_pattern(slot, e);
        return false;
    }
    memcpy(data, cells, h.cells_size);
    if (text) {
        memcpy(text, name, h.name_size);
        text[h.name_size - 1] = 0;
    }
    p->data = data;
    apply_head(p, h);
    if (h.id) p->id = h.id;  // an id of 0 keeps the fresh one: clones find parents by id
    p->name = text;
    brenix_update_pattern_icon(slot, e);
    return true;
}

static int inject_do(undo_action* a, brenix_engine* e) {
    uint32_t n = a->par1;
    uint64_t size = kmem_get_size(a->data);
    uint64_t info_at = (uint64_t)n * 4;
    uint64_t head_at = info_at + (uint64_t)n * sizeof(brenix_pattern_image_info);
    uint64_t bytes_at = head_at + (uint64_t)a->par2 * sizeof(brenix_pattern_image_head);
    if (!a->data || bytes_at > size) return BRENIX_ACTION_FAILED;
    const uint8_t* base = (const uint8_t*)a->data;
    int32_t* results = (int32_t*)a->data;
    image_reader infos = {base + info_at, base + head_at};
    image_reader heads = {base + head_at, base + bytes_at};
    image_reader bytes = {base + bytes_at, base + size};
    uint32_t done = 0;
    bool ok = true;
    for (; done < n && ok; done++) {
        brenix_pattern_image_info info;
        infos.take(&info, sizeof(info));
        int slot = brenix_get_free_pattern_num(e);
        ok = slot >= 0;
        if (ok && (info.flags & BRENIX_PAT_INFO_CLONE)) {
            brenix_pattern* parent = brenix_get_pattern(info.parent, e);
            ok = parent != nullptr;
            if (ok) e->pats[slot] = parent;
        } else if (ok) {
            brenix_pattern_image_head h;
            ok = heads.take(&h, sizeof(h));
            const uint8_t* cells = ok ? bytes.skip(h.cells_size) : nullptr;
            const uint8_t* name = cells ? bytes.skip(h.name_size) : nullptr;
            ok = name && build_in_slot(slot, info, h, cells, name, e);
        }
        if (!ok) break;
        set_info(slot, info, e);
        results[done] = slot;
    }
    // A failed do takes back what it placed: the undo manager keeps no action to undo it.
    if (!ok)
        for (uint32_t i = done; i-- > 0;) brenix_remove_pattern(results[i], e);
    return ok ? BRENIX_ACTION_DONE : BRENIX_ACTION_FAILED;
}

static int inject_undo(undo_action* a, brenix_engine* e) {
    uint32_t n = a->par1;
    if (!a->data || (uint64_t)n * 4 > kmem_get_size(a->data)) return BRENIX_ACTION_FAILED;
    const int32_t* results = (const int32_t*)a->data;
    for (uint32_t i = n; i-- > 0;) brenix_remove_pattern(results[i], e);
    return BRENIX_ACTION_DONE;
}

// Do: each pattern enters the first free slot (a clone takes its parent's cells); undo
// removes them.
int brenix_action_inject_patterns(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    brenix_action_clear_selection(c.e);
    int r = c.redo ? inject_do(c.a, c.e) : inject_undo(c.a, c.e);
    brenix_action_patterns_changed(c.e);
    return r;
}
