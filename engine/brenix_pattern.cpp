// engine/brenix_pattern.cpp: patterns and the timeline: the slot tables and clones, the
// sorted view the player walks, the playing list, song length in lines and frames, resizing
// and shifting of cells, pattern icons and their atlas, and compaction of the slot numbers.
// Records: brenix_engine.h; declarations: brenix_pattern.h.
//
// Slots: the pattern table holds one pointer per slot (NULL = empty; a clone's slot holds
// its parent's pointer, its info has BRENIX_PAT_INFO_CLONE; while a project loads a slot may
// hold brenix_clone_placeholder). Tables grow 16 slots at a time and never shrink.
//
// Index: [SECTION] Helpers - Slots and patterns - Cells - Icons - Timeline - Tempo and song
// length - Compaction.
#include "engine/brenix_pattern.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/small_math.h"
#include "engine/brenix_play_state.h"
#include "engine/brenix_shared.h"
#include "wm/wm.h"
#include "wm/wm_image.h"

constexpr uint32_t SLOTS_STEP = 16;       // slot tables grow by this many slots
constexpr uint32_t SORTED_SLACK = 32;     // spare entries of a growing sorted list
constexpr int      ICON_SIZE = 16;        // icons are 16 x 16 pixels
constexpr int      ATLAS_WIDTH = 256;     // 16 icons per row band
constexpr int      ATLAS_COLUMNS = ATLAS_WIDTH / ICON_SIZE;
constexpr int      NEW_PATTERN_HEIGHT = 32;
constexpr int      MAX_SHIFT_STEP = 16;   // lines a cyclic shift moves at once
constexpr uint8_t  FX_SET_TPL = 0x0F;     // tempo effects the song length reads
constexpr uint8_t  FX_SET_BPM = 0x1F;
constexpr uint32_t MAX_BPM = 16000;
constexpr uint32_t TPL_LIMIT = 32;        // effect 0x0F values below it are TPL
constexpr uint32_t GRID_VALUES_FIRST = 0xF000;  // 0xF0YY, 0xF1YY: time grids, not tempo
constexpr uint32_t GRID_VALUES_END = 0xF200;
constexpr int      TEMPO_PIECE_LINES = 65536;   // lines of the song length's work table

brenix_pattern brenix_clone_placeholder = {nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, {}, {}, {}, -1};

// [SECTION] Helpers

static bool slot_valid(int slot, brenix_engine* e) {
    return slot >= 0 && (uint32_t)slot < e->pats_count;
}

// The pattern in a slot (a clone's is its parent's); NULL for empty and reserved slots.
static brenix_pattern* pattern_at(int slot, brenix_engine* e) {
    if (!slot_valid(slot, e)) return nullptr;
    brenix_pattern* p = e->pats[slot];
    return p == &brenix_clone_placeholder ? nullptr : p;
}

static bool is_clone(int slot, brenix_engine* e) {
    return (e->pats_info[slot].flags & BRENIX_PAT_INFO_CLONE) != 0;
}

// End line of a slot's pattern, in 64 bits: x comes from files and may be near the limit.
static int64_t end_of(int slot, brenix_engine* e) {
    return (int64_t)e->pats_info[slot].x + pattern_at(slot, e)->lines;
}

// Grows both tables by 16 zeroed slots. On failure the slot count stays; a table that
// already grew keeps its extra room, which the next growth reuses.
static int grow_slots(brenix_engine* e) {
    uint64_t n = (uint64_t)e->pats_count + SLOTS_STEP;
    brenix_pattern** pats = (brenix_pattern**)kmem_resize2(e->pats, n * sizeof(brenix_pattern*));
    if (!pats) return -1;
    e->pats = pats;
    brenix_pattern_info* info =
        (brenix_pattern_info*)kmem_resize2(e->pats_info, n * sizeof(brenix_pattern_info));
    if (!info) return -1;
    e->pats_info = info;
    e->pats_count = (uint32_t)n;
    return 0;
}

static int first_empty_slot(brenix_engine* e) {
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (!e->pats[i]) return (int)i;
    return -1;
}

// Lines and tracks a pattern may have; they also come from files, so they are checked
// before they size a cell block.
static bool lines_allowed(int lines) { return lines >= 0 && lines <= BRENIX_MAX_LINES; }
static bool tracks_allowed(int tracks) { return tracks >= 0 && tracks <= BRENIX_MAX_TRACKS; }

static brenix_note* row_of(brenix_pattern* p, int line) {
    return p->data + (size_t)line * (size_t)p->data_xsize;
}

static void clear_rows(brenix_pattern* p, int first, int count) {
    if (count > 0) memset(row_of(p, first), 0, (size_t)count * p->data_xsize * sizeof(brenix_note));
}

// [SECTION] Slots and patterns

int brenix_get_free_pattern_num(brenix_engine* e) {
    int slot = first_empty_slot(e);
    if (slot >= 0) return slot;
    slot = (int)e->pats_count;
    return grow_slots(e) == 0 ? slot : -1;
}

// A pattern record with empty cells, not yet in a slot (the id is taken when it is placed).
static brenix_pattern* alloc_pattern(int lines, int tracks, uint32_t icon_seed) {
    if (!lines_allowed(lines) || !tracks_allowed(tracks)) {
        klog_printf("brenix_new_pattern(): bad size %d x %d\n", lines, tracks);
        return nullptr;
    }
    brenix_pattern* p = (brenix_pattern*)kmem_new(sizeof(brenix_pattern), "brenix_new_pattern");
    if (!p) return nullptr;
    memset(p, 0, sizeof(*p));
    p->data = (brenix_note*)kmem_new((uint64_t)lines * tracks * sizeof(brenix_note), "brenix_new_pattern");
    if (!p->data) {
        kmem_free(p);
        return nullptr;
    }
    kmem_zero(p->data);
    p->data_xsize = p->channels = tracks;
    p->data_ysize = p->lines = lines;
    p->ysize = NEW_PATTERN_HEIGHT;
    brenix_make_pattern_icon(p->icon, icon_seed);
    p->bg[0] = p->bg[1] = p->bg[2] = 255;
    p->icon_num = -1;
    return p;
}

static void free_pattern(brenix_pattern* p) {
    kmem_free(p->data);
    kmem_free(p->name);
    kmem_free(p);
}

static void place_pattern(int slot, brenix_pattern* p, int x, int y, brenix_engine* e) {
    p->id = e->next_pat_id++;
    brenix_pattern_info* info = &e->pats_info[slot];
    info->flags = 0;
    info->x = x;
    info->y = y;
    info->state_ptr = 0;
    e->pats[slot] = p;
}

// The pattern is made before a slot is taken, so a memory failure leaves the tables alone.
int brenix_new_pattern_with_num(int slot, int lines, int tracks, int x, int y, uint32_t icon_seed,
                                brenix_engine* e) {
    if (slot < 0) return -1;
    brenix_pattern* p = alloc_pattern(lines, tracks, icon_seed);
    if (!p) return -1;
    if ((uint32_t)slot >= e->pats_count && grow_slots(e) != 0) slot = -1;
    // A taken slot is refused: overwriting it would lose its pattern and its clones' cells.
    if (slot >= 0 && ((uint32_t)slot >= e->pats_count || e->pats[slot])) slot = -1;
    if (slot < 0) {
        free_pattern(p);
        return -1;
    }
    place_pattern(slot, p, x, y, e);
    return slot;
}

int brenix_new_pattern(int lines, int tracks, int x, int y, uint32_t icon_seed, brenix_engine* e) {
    brenix_pattern* p = alloc_pattern(lines, tracks, icon_seed);
    if (!p) return -1;
    int slot = brenix_get_free_pattern_num(e);
    if (slot < 0) {
        free_pattern(p);
        return -1;
    }
    place_pattern(slot, p, x, y, e);
    return slot;
}

int brenix_new_pattern_clone_slot(int parent_in_file, int x, int y, brenix_engine* e) {
    int slot = brenix_get_free_pattern_num(e);
    if (slot < 0) return -1;
    e->pats[slot] = &brenix_clone_placeholder;
    brenix_pattern_info* info = &e->pats_info[slot];
    memset(info, 0, sizeof(*info));
    info->parent = parent_in_file;
    info->x = x;
    info->y = y;
    return slot;
}

// The slot that owns the cells a clone slot shows: the one holding the same pattern
// without the clone bit; -1 when there is none.
static int owner_slot(int slot, brenix_engine* e) {
    if (!is_clone(slot, e)) return slot;
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i] == e->pats[slot] && !is_clone((int)i, e)) return (int)i;
    return -1;
}

int brenix_clone_pattern(int slot, int x, int y, brenix_engine* e) {
    if (!pattern_at(slot, e)) return -1;
    int parent = owner_slot(slot, e);
    if (parent < 0) return -1;
    int clone = brenix_get_free_pattern_num(e);
    if (clone < 0) return -1;
    e->pats[clone] = e->pats[parent];
    brenix_pattern_info* info = &e->pats_info[clone];
    info->x = x;
    info->y = y;
    info->flags = (e->pats_info[parent].flags & (BRENIX_PAT_INFO_MUTE | BRENIX_PAT_INFO_SOLO)) |
                  BRENIX_PAT_INFO_CLONE;
    info->parent = parent;
    info->state_ptr = 0;
    return clone;
}

void brenix_remove_pattern(int slot, brenix_engine* e) {
    if (!slot_valid(slot, e) || !e->pats[slot]) return;
    brenix_pattern* p = pattern_at(slot, e);
    if (!p || is_clone(slot, e)) {
        e->pats[slot] = nullptr;  // a clone or a reserved slot owns nothing
        return;
    }
    if (!(e->flags & BRENIX_ENGINE_NO_GFX) && e->icons_used && p->icon_num >= 0 &&
        (uint64_t)p->icon_num < kmem_get_size(e->icons_used))
        e->icons_used[p->icon_num] = 0;
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i] == p) e->pats[i] = nullptr;
    free_pattern(p);
}

void brenix_set_pattern_flags(int slot, uint32_t pat_flags, uint32_t info_flags, uint8_t set,
                              brenix_engine* e) {
    if (!slot_valid(slot, e)) return;
    brenix_pattern* p = pattern_at(slot, e);
    brenix_pattern_info* info = &e->pats_info[slot];
    if (set) {
        if (p) p->flags |= pat_flags;
        info->flags |= info_flags;
    } else {
        if (p) p->flags &= ~pat_flags;
        info->flags &= ~info_flags;
    }
}

void brenix_set_pattern_name(int slot, const char* name, brenix_engine* e) {
    brenix_pattern* p = pattern_at(slot, e);
    if (!p) return;
    char* copy = kmem_strdup(name);
    if (name && !copy) return;  // out of memory: the old name stays
    kmem_free(p->name);
    p->name = copy;
}

int brenix_find_pattern_by_name(const char* name, brenix_engine* e) {
    if (!name) return -1;
    for (uint32_t i = 0; i < e->pats_count; i++) {
        brenix_pattern* p = pattern_at((int)i, e);
        if (p && p->name && strcmp(p->name, name) == 0) return (int)i;
    }
    return -1;
}

brenix_pattern* brenix_get_pattern(int slot, brenix_engine* e) {
    return pattern_at(slot, e);
}

brenix_pattern_info* brenix_get_pattern_info(int slot, brenix_engine* e) {
    return slot_valid(slot, e) ? &e->pats_info[slot] : nullptr;
}

brenix_pattern* brenix_get_sorted_pattern(int idx, int* slot, brenix_engine* e) {
    if (idx < 0 || (uint32_t)idx >= e->sorted_count) return nullptr;
    brenix_pattern* p = pattern_at(e->sorted[idx], e);
    if (p) *slot = e->sorted[idx];
    return p;
}

// [SECTION] Cells

brenix_note* brenix_get_pattern_note(int slot, int track, int line, brenix_engine* e) {
    brenix_pattern* p = pattern_at(slot, e);
    if (!p || track < 0 || track >= p->channels || line < 0 || line >= p->lines) return nullptr;
    return row_of(p, line) + track;
}

void brenix_pattern_set_number_of_tracks(int slot, int tracks, brenix_engine* e) {
    brenix_pattern* p = pattern_at(slot, e);
    if (!p || !tracks_allowed(tracks)) return;
    if (tracks > p->data_xsize) {
        uint64_t size = (uint64_t)p->data_ysize * tracks * sizeof(brenix_note);
        brenix_note* data = (brenix_note*)kmem_resize(p->data, size);
        if (!data) return;
        // Last line first: every row moves to a later place, so no row is overwritten unread.
        int old = p->data_xsize;
        for (int l = p->data_ysize - 1; l >= 0; l--) {
            brenix_note* to = data + (size_t)l * tracks;
            memmove(to, data + (size_t)l * old, (size_t)old * sizeof(brenix_note));
            memset(to + old, 0, (size_t)(tracks - old) * sizeof(brenix_note));
        }
        p->data = data;
        p->data_xsize = tracks;
    }
    p->channels = tracks;
}

static void copy_row(brenix_pattern* p, int to, int from) {
    if (to != from)
        memcpy(row_of(p, to), row_of(p, from), (size_t)p->data_xsize * sizeof(brenix_note));
}

// Old line c div f lands on line c, for c = L - f, L - 2f, ... down to 0 or above; the f - 1
// lines after each are cleared. Going down, a source row (c div f < c) is never written first.
static void stretch_lines(brenix_pattern* p, int lines, int factor) {
    for (int c = lines - factor; c >= 0; c -= factor) {
        copy_row(p, c, c / factor);
        clear_rows(p, c + 1, factor - 1);
    }
}

static void shrink_lines(brenix_pattern* p, int lines, int old_lines, int factor) {
    for (int i = 0; i < lines; i++) copy_row(p, i, i * factor);
    clear_rows(p, lines, old_lines - lines);
}

int brenix_pattern_set_number_of_lines(int slot, int lines, uint8_t stretch, brenix_engine* e) {
    brenix_pattern* p = pattern_at(slot, e);
    if (!p || !lines_allowed(lines)) return -1;
    if (lines > p->data_ysize) {
        uint64_t size = (uint64_t)lines * p->data_xsize * sizeof(brenix_note);
        brenix_note* data = (brenix_note*)kmem_resize2(p->data, size);
        if (!data) {
            klog_printf("brenix_pattern_set_number_of_lines(): memory realloc (%d,%d) error\n",
                        lines, (int)size);
            return -1;
        }
        p->data = data;
        p->data_ysize = lines;
    }
    int old = p->lines;
    // A pattern of 0 lines (sliced at its first line) has nothing to stretch or to shrink into.
    if (stretch && old > 0 && lines > 0) {
        if (lines > old && lines / old > 1) stretch_lines(p, lines, lines / old);
        else if (lines < old && old / lines > 1) shrink_lines(p, lines, old, old / lines);
    }
    p->lines = lines;
    return 0;
}

// The cell of the track at a line, or an empty cell for lines outside the visible pattern
// (a cycle may reach past its end).
static brenix_note cell_or_empty(brenix_pattern* p, int track, int64_t line) {
    if (line < 0 || line >= p->lines) return brenix_note{};
    return brenix_note_load(&row_of(p, (int)line)[track]);
}

// One step of a shift: the m cells ending at line wrap_end move to the range's first lines
// (clipped to the range), everything else in the range m lines down.
static void shift_step(brenix_pattern* p, int track, int first, int end, int m, int64_t wrap_end) {
    brenix_note saved[MAX_SHIFT_STEP];
    for (int i = 0; i < m; i++) saved[i] = cell_or_empty(p, track, wrap_end - m + i);
    // Cell by cell as whole words: the player shifts cells on the audio thread while an
    // editor may write others in place.
    for (int l = end - 1; l >= first + m; l--)
        brenix_note_store(&row_of(p, l)[track], brenix_note_load(&row_of(p, l - m)[track]));
    for (int i = 0; i < m && first + i < end; i++) brenix_note_store(&row_of(p, first + i)[track], saved[i]);
}

int brenix_pattern_cyclic_shift_track(int slot, int track, int first_line, int line_count,
                                      int shift, int cycle, brenix_engine* e) {
    brenix_pattern* p = pattern_at(slot, e);
    if (!p || track < 0 || track >= p->channels || shift == 0) return -1;
    int64_t first = first_line;
    int64_t end = line_count == 0 ? p->lines : first + line_count;
    first = std::max<int64_t>(first, 0);
    end = std::min<int64_t>(end, p->lines);
    if (first >= end) return -1;
    int len = (int)(end - first);
    int64_t s = shift;
    if (s < 0) s = (s % len + len) % len;  // raised by the range length until not negative
    // A plain rotation by the range length changes nothing; reducing keeps every step
    // inside the range.
    if (cycle <= 0) s %= len;
    if (s == 0) return 0;
    int64_t wrap_end = cycle > 0 ? first + cycle : end;
    while (s > 0) {
        int m = (int)std::min<int64_t>(MAX_SHIFT_STEP, s);
        shift_step(p, track, (int)first, (int)end, m, wrap_end);
        s -= m;
    }
    return 0;
}

// [SECTION] Icons

void brenix_make_pattern_icon(uint16_t* icon, uint32_t seed) {
    uint32_t r = pseudo_random_with_seed(&seed);
    uint16_t prev = 0;
    for (int i = 0; i < ICON_SIZE; i++) {
        uint16_t row = (uint16_t)(pseudo_random_with_seed(&seed) * 233);
        if ((r & 0x10) && i > 0) {
            // One variation, the first whose bit r has; it applies on an odd number.
            if (r & 2) {
                if (pseudo_random_with_seed(&seed) & 1) row = (uint16_t)(prev + 2);
            } else if (r & 4) {
                if (pseudo_random_with_seed(&seed) & 1) row = (uint16_t)(prev * 2);
            } else if (r & 8) {
                if (pseudo_random_with_seed(&seed) & 1) row = (uint16_t)(prev >> 1);
            }
        }
        for (int k = 0; k < 8; k++) {  // left-right symmetric: the left half mirrors the right
            uint16_t bit = (uint16_t)(1u << (15 - k));
            row = (row & (1u << k)) ? (uint16_t)(row | bit) : (uint16_t)(row & ~bit);
        }
        icon[i] = prev = row;
    }
    if (r & 1)
        for (int i = 8; i < ICON_SIZE; i++) icon[i] = icon[15 - i];
}

static bool engine_draws_icons(brenix_engine* e) {
    return !(e->flags & BRENIX_ENGINE_NO_GFX) && e->win;
}

// Atlas slots: limited by both the usage bytes and the atlas height, which grow separately.
static int atlas_slots(brenix_engine* e) {
    uint64_t used = kmem_get_size(e->icons_used);
    uint64_t rows = e->icons ? (uint64_t)e->icons->ysize / ICON_SIZE : 0;
    return (int)std::min<uint64_t>(used, rows * ATLAS_COLUMNS);
}

// The atlas is made on first use and doubles in height later (resize_image keeps the old
// one when it fails). An image without pixels counts as a failure: nothing could be drawn.
static int grow_atlas(int ysize, brenix_engine* e) {
    wm_image* img = e->icons
        ? resize_image(e->icons, 0, ATLAS_WIDTH, ysize)
        : new_image(ATLAS_WIDTH, ysize, nullptr, 0, 0, IMAGE_FLAG_ALPHA | IMAGE_FLAG_CLEAN, &wm_global);
    if (img && !img->data) {
        remove_image(img);
        img = nullptr;
    }
    if (!img) return -1;
    e->icons = img;
    return 0;
}

static int grow_icons_used(uint64_t size, brenix_engine* e) {
    uint8_t* used = (uint8_t*)kmem_resize2(e->icons_used, size);
    if (!used) return -1;
    e->icons_used = used;
    return 0;
}

int brenix_get_free_icon_number(brenix_engine* e) {
    if (!engine_draws_icons(e)) return 0;
    if (!e->icons && grow_atlas(ICON_SIZE, e) != 0) return -1;
    if (!e->icons_used && grow_icons_used(ATLAS_COLUMNS, e) != 0) return -1;
    int slots = atlas_slots(e);
    for (int i = 0; i < slots; i++) {
        if (!e->icons_used[i]) {
            e->icons_used[i] = 1;
            return i;
        }
    }
    // Both double; after an earlier half-done growth one of them may be ahead already.
    uint64_t want = (uint64_t)slots * 2;
    if (kmem_get_size(e->icons_used) < want && grow_icons_used(want, e) != 0) return -1;
    int ysize = (int)(want / ATLAS_COLUMNS) * ICON_SIZE;
    if (e->icons->ysize < ysize && grow_atlas(ysize, e) != 0) return -1;
    e->icons_used[slots] = 1;
    return slots;
}

void brenix_update_pattern_icon(int slot, brenix_engine* e) {
    brenix_pattern* p = pattern_at(slot, e);
    // Without a window there is no atlas to draw into.
    if (!p || !engine_draws_icons(e)) return;
    if (p->icon_num < 0) p->icon_num = brenix_get_free_icon_number(e);
    if (p->icon_num < 0 || p->icon_num >= atlas_slots(e)) return;
    uint8_t* pixels = (uint8_t*)e->icons->data;
    int x0 = (p->icon_num % ATLAS_COLUMNS) * ICON_SIZE;
    int y0 = (p->icon_num / ATLAS_COLUMNS) * ICON_SIZE;
    for (int y = 0; y < ICON_SIZE; y++) {
        uint8_t* row = pixels + (size_t)(y0 + y) * e->icons->xsize + x0;
        for (int x = 0; x < ICON_SIZE; x++) row[x] = (p->icon[y] & (1u << (15 - x))) ? 255 : 0;
    }
}

void brenix_update_icon_atlas(brenix_engine*) {
    // Drawing reads the atlas pixels directly: no device copy to refresh.
}

// [SECTION] Timeline

// Sorted list room for every slot; on failure the list is left as it was.
static int make_sorted_room(brenix_engine* e) {
    uint64_t room = kmem_get_size(e->sorted) / sizeof(int32_t);
    if (e->sorted && room >= e->pats_count) return 0;
    uint64_t n = e->sorted ? (uint64_t)e->pats_count + SORTED_SLACK : e->pats_count;
    int32_t* sorted = (int32_t*)kmem_resize(e->sorted, n * sizeof(int32_t));
    if (!sorted) return -1;
    e->sorted = sorted;
    return 0;
}

// Before: a larger x, or the same x and a later end.
static bool sorts_after(int a, int b, brenix_engine* e) {
    int32_t xa = e->pats_info[a].x, xb = e->pats_info[b].x;
    return xa > xb || (xa == xb && end_of(a, e) > end_of(b, e));
}

static void size_play_states(brenix_engine* e) {
    int want = std::min(BRENIX_PLAY_LIST_SIZE, brenix_count_overlapping_patterns(e));
    if (want <= e->play_states_count) return;
    brenix_play_state* states =
        (brenix_play_state*)kmem_resize(e->play_states, (uint64_t)want * sizeof(brenix_play_state));
    if (!states) return;
    for (int i = e->play_states_count; i < want; i++) {
        memset(&states[i], 0, sizeof(states[i]));
        brenix_reset_play_state(&states[i]);
    }
    e->play_states = states;
    e->play_states_count = want;
}

void brenix_sort_patterns(brenix_engine* e) {
    if (e->flags & BRENIX_ENGINE_SORTED_BY_LOADER) return;
    int64_t song_lines = 0;
    uint32_t n = 0;
    bool have_room = e->pats_count > 0 && make_sorted_room(e) == 0;
    for (uint32_t i = 0; i < e->pats_count; i++) {
        if (!pattern_at((int)i, e)) continue;
        song_lines = std::max(song_lines, end_of((int)i, e));
        if (have_room) e->sorted[n++] = (int32_t)i;
    }
    if (e->pats_count > 0 && !have_room) klog_printf("brenix_sort_patterns(): no memory\n");
    // Insertion sort: stable, so equal x and end keep slot order.
    for (uint32_t i = 1; i < n; i++) {
        int32_t v = e->sorted[i];
        uint32_t j = i;
        for (; j > 0 && sorts_after(e->sorted[j - 1], v, e); j--) e->sorted[j] = e->sorted[j - 1];
        e->sorted[j] = v;
    }
    e->sorted_count = n;
    e->song_lines = (int32_t)std::min<int64_t>(song_lines, INT32_MAX);
    if (e->flags & BRENIX_ENGINE_NO_PLAY_STATES) size_play_states(e);
}

int brenix_count_overlapping_patterns(brenix_engine* e) {
    int64_t ends[BRENIX_PLAY_LIST_SIZE];
    bool used[BRENIX_PLAY_LIST_SIZE] = {};
    int n = 0, active = 0, most = 0;
    for (uint32_t s = 0; s < e->sorted_count; s++) {
        int slot = e->sorted[s];
        if (!pattern_at(slot, e)) continue;
        int64_t x = e->pats_info[slot].x;
        int free_entry = 0;
        while (free_entry < BRENIX_PLAY_LIST_SIZE && used[free_entry]) free_entry++;
        if (free_entry < BRENIX_PLAY_LIST_SIZE) {
            used[free_entry] = true;
            ends[free_entry] = end_of(slot, e);
            n = std::max(n, free_entry + 1);
            active++;
        }
        for (int i = 0; i < n; i++) {
            if (used[i] && ends[i] <= x) {
                used[i] = false;
                active--;
            }
        }
        most = std::max(most, active);
        while (n > 0 && !used[n - 1]) n--;
    }
    return most;
}

// A free play state, searched from where the last search stopped and wrapping; -1 if none.
static int take_play_state(brenix_engine* e) {
    int count = e->play_states_count;
    for (int k = 0; k < count; k++) {
        int i = (e->play_state_last + k) % count;
        if (!e->play_states[i].busy) {
            e->play_states[i].busy = 1;
            brenix_reset_play_state(&e->play_states[i]);
            e->play_state_last = i;
            return i;
        }
    }
    return -1;
}

void brenix_select_patterns_at_line(int first_sorted, brenix_engine* e) {
    e->playing_list[0] = -1;
    e->last_examined = -1;
    if (e->sorted_count == 0) return;
    int pool = e->play_states_count;
    // Room for the -1 at the end; a pool of one or two states plays one pattern at a time.
    int limit = pool <= 2 ? 1 : std::min(pool - 1, BRENIX_PLAY_LIST_SIZE - 1);
    int n = 0;
    for (uint32_t s = (uint32_t)std::max(first_sorted, 0); s < e->sorted_count; s++) {
        int slot = e->sorted[s];
        brenix_pattern_info* info = &e->pats_info[slot];
        if (!pattern_at(slot, e)) continue;
        if (info->x > e->line) break;
        if (end_of(slot, e) <= e->line) {
            e->last_examined = (int32_t)s;
            continue;
        }
        // Without a free state the pattern is left out: sharing another pattern's state would
        // cut or hang its notes.
        int state = take_play_state(e);
        if (state < 0) break;
        info->state_ptr = state;
        e->playing_list[n++] = (int32_t)s;
        if (n >= limit) break;
        e->last_examined = (int32_t)s;
    }
    e->playing_list[n] = -1;
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i]) e->pats_info[i].cur_line = -1;
    for (int i = 0; i < n; i++) {
        brenix_pattern_info* info = &e->pats_info[e->sorted[e->playing_list[i]]];
        info->cur_line = e->line - info->x;
    }
}

void brenix_update_solo_flag(brenix_engine* e) {
    uint8_t solo = 0;
    for (uint32_t i = 0; i < e->pats_count && !solo; i++)
        if (e->pats[i] && (e->pats_info[i].flags & BRENIX_PAT_INFO_SOLO)) solo = 1;
    e->solo = solo;
}

// [SECTION] Tempo and song length

// The tempo in force while the lines are walked; lengths in 1/256 frames.
struct tempo_walk {
    uint32_t bpm;
    uint32_t tpl;
    uint64_t total;
};

static int32_t song_rate(brenix_engine* e) {
    return e->net ? e->net->sample_rate : e->freq;
}

// What a tempo effect cell sets in its line's entry; time grids are not tempo.
static void read_tempo_cell(const brenix_note& c, brenix_tempo_entry* entry) {
    uint32_t v = c.ctl_val;
    if (c.effect == FX_SET_TPL) {
        if (v < TPL_LIMIT) entry->tpl = (uint8_t)std::max<uint32_t>(v, 1);
        else if (v < GRID_VALUES_FIRST || v >= GRID_VALUES_END) entry->bpm = (uint16_t)std::min(v, MAX_BPM);
    } else if (c.effect == FX_SET_BPM) {
        entry->bpm = (uint16_t)std::clamp<uint32_t>(v, 1, MAX_BPM);
    }
}

// Tempo effects of the playing patterns on lines first .. first+count-1 into a cleared table;
// patterns in slot order, so a later slot wins on the same line.
static void collect_effects(brenix_tempo_entry* table, int64_t first, int count, brenix_engine* e) {
    for (uint32_t s = 0; s < e->pats_count; s++) {
        brenix_pattern* p = pattern_at((int)s, e);
        uint32_t f = e->pats_info[s].flags;
        if (!p || !p->data || (f & BRENIX_PAT_INFO_MUTE) || (e->solo && !(f & BRENIX_PAT_INFO_SOLO)))
            continue;
        int64_t x = e->pats_info[s].x;
        int64_t from = std::max(first, x), to = std::min(first + count, x + p->lines);
        int tracks = std::min(p->channels, p->data_xsize);
        for (int64_t line = from; line < to; line++) {
            const brenix_note* row = row_of(p, (int)(line - x));
            for (int t = 0; t < tracks; t++) read_tempo_cell(row[t], &table[line - first]);
        }
    }
}

// Rewrites each entry with the tempo in force and adds up the line lengths.
static void walk_tempo(brenix_tempo_entry* table, int64_t* line_starts, int count, uint64_t rate,
                       tempo_walk* w) {
    for (int i = 0; i < count; i++) {
        brenix_tempo_entry* t = &table[i];
        if (t->bpm) {
            w->bpm = t->bpm;
            if (t->tpl) w->tpl = t->tpl;
        } else if (t->tpl) {
            w->tpl = t->tpl;
        }
        t->bpm = (uint16_t)w->bpm;
        t->tpl = (uint8_t)w->tpl;
        if (line_starts) line_starts[i] = (int64_t)(w->total / 256);
        w->total += w->tpl * ((rate * 15360 / w->bpm) / 24);
    }
}

// The engine's tempo where a table starts; a tempo of 0 (a damaged file) counts as 1.
static tempo_walk start_walk(brenix_tempo_entry* entry0, brenix_engine* e) {
    tempo_walk w = {std::max<uint32_t>(e->bpm, 1), std::max<uint32_t>(e->tpl, 1), 0};
    entry0->bpm = (uint16_t)w.bpm;
    entry0->tpl = (uint8_t)w.tpl;
    return w;
}

int64_t brenix_collect_tempo_changes(brenix_tempo_entry* table, int64_t* line_starts, int first,
                                     int count, brenix_engine* e) {
    if (count <= 0 || !table) return 0;
    memset(table, 0, (size_t)count * sizeof(brenix_tempo_entry));
    tempo_walk w = start_walk(&table[0], e);
    collect_effects(table, first, count, e);
    walk_tempo(table, line_starts, count, (uint64_t)std::max(song_rate(e), 0), &w);
    return (int64_t)(w.total / 256);
}

// Walked in pieces of a fixed table with the tempo carried over, which gives the same sum as
// one table for the whole song without sizing an allocation by a line number from a file.
int64_t brenix_get_proj_frames(brenix_engine* e) {
    int64_t lines = 0;
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (pattern_at((int)s, e)) lines = std::max(lines, end_of((int)s, e));
    if (lines <= 0) return 0;
    int piece = (int)std::min<int64_t>(lines, TEMPO_PIECE_LINES);
    brenix_tempo_entry* table =
        (brenix_tempo_entry*)kmem_new((uint64_t)piece * sizeof(brenix_tempo_entry), "brenix_get_proj_frames");
    if (!table) return 0;
    uint64_t rate = (uint64_t)std::max(song_rate(e), 0);
    tempo_walk w = {};
    for (int64_t first = 0; first < lines; first += piece) {
        int n = (int)std::min<int64_t>(piece, lines - first);
        memset(table, 0, (size_t)n * sizeof(brenix_tempo_entry));
        if (first == 0) w = start_walk(&table[0], e);
        collect_effects(table, first, n, e);
        walk_tempo(table, nullptr, n, rate, &w);
    }
    kmem_free(table);
    return (int64_t)(w.total / 256);
}

// [SECTION] Compaction

static void shift_parents_and_current(int from, int by, brenix_engine* e) {
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i] && is_clone((int)i, e) && e->pats_info[i].parent >= from)
            e->pats_info[i].parent += by;
    if (!(e->flags & BRENIX_ENGINE_NO_GFX) && e->patn >= from) e->patn += by;
}

// Slots a+k .. end move down by k; the last k slots become empty.
static void close_hole(int a, int k, brenix_engine* e) {
    uint32_t n = e->pats_count - (uint32_t)(a + k);
    memmove(&e->pats[a], &e->pats[a + k], n * sizeof(brenix_pattern*));
    memmove(&e->pats_info[a], &e->pats_info[a + k], n * sizeof(brenix_pattern_info));
    for (uint32_t i = e->pats_count - (uint32_t)k; i < e->pats_count; i++) e->pats[i] = nullptr;
    shift_parents_and_current(a + k, -k, e);
}

uint64_t brenix_holes_capacity(brenix_engine* e) {
    // A recorded hole moves the scan on by two slots at least (its run and the pattern after).
    return ((uint64_t)e->pats_count / 2 + 1) * 2 * sizeof(int32_t);
}

uint32_t brenix_optimize_patterns_into(int32_t* holes, brenix_engine* e) {
    uint32_t size = 0;
    uint32_t a = 0;
    while (a < e->pats_count) {
        if (e->pats[a]) {
            a++;
            continue;
        }
        uint32_t k = 0;
        while (a + k < e->pats_count && !e->pats[a + k]) k++;
        if (a + k >= e->pats_count) break;  // empty slots after the last pattern stay
        if (holes) {
            holes[size / sizeof(int32_t)] = (int32_t)a;
            holes[size / sizeof(int32_t) + 1] = (int32_t)k;
            size += 2 * sizeof(int32_t);
        }
        close_hole((int)a, (int)k, e);
        a += k + 1;  // what moved into a+1 .. a+k waits for the next pass
    }
    return size;
}

// The list is made whole before anything moves: a compaction is recorded in full or not made.
int32_t* brenix_optimize_patterns_and_save_holes(uint32_t* holes_size, brenix_engine* e) {
    if (!holes_size) {
        brenix_optimize_patterns_into(nullptr, e);
        return nullptr;
    }
    *holes_size = 0;
    int32_t* holes = (int32_t*)kmem_new(brenix_holes_capacity(e), "brenix_optimize_patterns_and_save_holes");
    if (!holes) return nullptr;
    *holes_size = brenix_optimize_patterns_into(holes, e);
    return holes;
}

// Slots at and after `at` move up by k, growing the tables when patterns would fall off.
static int open_hole(int at, int k, brenix_engine* e) {
    int last = -1;
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i]) last = (int)i;
    int64_t need = std::max<int64_t>(last + 1, at) + k;
    while (need > (int64_t)e->pats_count)
        if (grow_slots(e) != 0) return -1;
    uint32_t n = e->pats_count - (uint32_t)(at + k);
    memmove(&e->pats[at + k], &e->pats[at], n * sizeof(brenix_pattern*));
    memmove(&e->pats_info[at + k], &e->pats_info[at], n * sizeof(brenix_pattern_info));
    for (int i = at; i < at + k; i++) e->pats[i] = nullptr;
    shift_parents_and_current(at, k, e);
    return 0;
}

void brenix_insert_pattern_holes(uint32_t holes_size, const int32_t* holes, brenix_engine* e) {
    if (!holes) return;
    int64_t before = 0;  // empty slots reopened by the pairs before
    for (uint32_t i = 0; i + 1 < holes_size / sizeof(int32_t); i += 2) {
        int32_t a = holes[i], k = holes[i + 1];
        if (a < 0 || k <= 0 || before + a + k > INT32_MAX / 2) return;  // not a list of ours
        if (open_hole((int)(before + a), k, e) != 0) return;
        before += k;
    }
}
