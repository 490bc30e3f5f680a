// engine/brenix_action_cells.cpp: the actions that edit pattern cells in place: one cell,
// inserting and removing a cell in a track, operations on a selected block (swaps,
// transposing, module remapping), clearing a pattern and a track's value column. The player
// reads and rewrites cells while the song plays, so every cell goes through
// brenix_note_load / brenix_note_store. Dispatch: brenix_action.cpp.
//
// The cursor word par2: line in bits 12-31, column in bits 8-11, track in bits 0-7.
#include <cstring>

#include "base/kmem.h"
#include "engine/brenix_action_types.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"

constexpr int      LINE_SHIFT = 12;
constexpr uint32_t BELOW_LINE = 0xFFF;           // column and track of the cursor word
constexpr int      STEP_SHIFT = 24;              // edit step of SET_NOTE_STEP in par1
constexpr int      NOTES = 120;                  // notes 1..120 transpose within this range
constexpr uint32_t RECORD_SLOT_MARK = 0x80000000u;  // a slot among the remap's recorded cells
constexpr int      RECORD_LINE_SHIFT = 8;            // a recorded cell: line << 8 | track

// [SECTION] Helpers

static brenix_pattern* pattern_of(const brenix_action_call& c) {
    return brenix_get_pattern((int)(c.a->par1 & BRENIX_ACTION_SLOT_MASK), c.e);
}

static int cursor_line(uint32_t par2) { return (int)(par2 >> LINE_SHIFT); }
static int cursor_track(uint32_t par2) { return (int)(par2 & 0xFF); }
static uint32_t with_line(uint32_t par2, int line) { return ((uint32_t)line << LINE_SHIFT) | (par2 & BELOW_LINE); }

static brenix_note* cell_at(brenix_pattern* p, int line, int track) {
    return p->data + (size_t)line * (size_t)p->data_xsize + track;
}

static bool in_block(brenix_pattern* p, int line, int track) {
    return line >= 0 && line < p->data_ysize && track >= 0 && track < p->data_xsize;
}

// The cell an action keeps in par3 (first four bytes) and par4 (last four).
static brenix_note kept_cell(const undo_action* a) {
    brenix_note n;
    memcpy(&n, &a->par3, 4);
    memcpy((uint8_t*)&n + 4, &a->par4, 4);
    return n;
}

static void keep_cell(undo_action* a, const brenix_note& n) {
    memcpy(&a->par3, &n, 4);
    memcpy(&a->par4, (const uint8_t*)&n + 4, 4);
}

static void swap_kept(brenix_note* cell, undo_action* a) {
    brenix_note old = brenix_note_load(cell);
    brenix_note_store(cell, kept_cell(a));
    keep_cell(a, old);
}

// Moves one track's cells [from, to) by one line: down (towards later lines) or up.
static void move_track(brenix_pattern* p, int track, int from, int to, bool down) {
    if (down) {
        for (int l = to - 1; l > from; l--) brenix_note_store(cell_at(p, l, track), brenix_note_load(cell_at(p, l - 1, track)));
    } else {
        for (int l = from; l < to - 1; l++) brenix_note_store(cell_at(p, l, track), brenix_note_load(cell_at(p, l + 1, track)));
    }
}

// [SECTION] One cell

int brenix_action_set_note(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    int line = cursor_line(c.a->par2), track = cursor_track(c.a->par2);
    if (!in_block(p, line, track)) return BRENIX_ACTION_FAILED;
    swap_kept(cell_at(p, line, track), c.a);
    return BRENIX_ACTION_DONE;
}

// Do: swap at the cursor, then the cursor steps on (wrapping; a pattern without lines has
// nowhere to step to). The line swapped is kept in par5, so the undo swaps the same cell and
// puts the cursor back there whatever the step did.
int brenix_action_set_note_step(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    int step = (int)(c.a->par1 >> STEP_SHIFT);
    int line = c.redo ? cursor_line(c.a->par2) : (int)c.a->par5;
    int track = cursor_track(c.a->par2);
    if (!in_block(p, line, track)) return BRENIX_ACTION_FAILED;
    swap_kept(cell_at(p, line, track), c.a);
    if (c.redo) {
        c.a->par5 = (uint32_t)line;
        if (p->lines > 0) line += step;
        if (p->lines > 0 && line >= p->lines) line %= p->lines;
    }
    c.a->par2 = with_line(c.a->par2, line);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Inserting and removing a cell of a track

static bool cursor_in_track(brenix_pattern* p, int line, int track) {
    return line >= 0 && line < p->lines && track >= 0 && track < p->data_xsize;
}

// Do: the last cell falls off into par3-par4, the track moves down from the cursor, which
// steps on (to 0 after the last line). Undo: the cursor steps back, the track moves up and
// the kept cell returns to the last line.
int brenix_action_insert_note(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    int line = cursor_line(c.a->par2), track = cursor_track(c.a->par2);
    int last = p->lines - 1;
    if (!cursor_in_track(p, line, track)) return BRENIX_ACTION_FAILED;
    if (c.redo) {
        keep_cell(c.a, brenix_note_load(cell_at(p, last, track)));
        move_track(p, track, line, last + 1, true);
        brenix_note_store(cell_at(p, line, track), brenix_note{});
        line = line == last ? 0 : line + 1;
    } else {
        line = line == 0 ? last : line - 1;
        move_track(p, track, line, last + 1, false);
        brenix_note_store(cell_at(p, last, track), kept_cell(c.a));
    }
    c.a->par2 = with_line(c.a->par2, line);
    return BRENIX_ACTION_DONE;
}

// Do (backspace): the cell above the cursor (line 0's on line 0) goes into par3-par4, the
// track moves up and the last line empties; the cursor goes to the removed line, or from
// line 0 to the last line. Undo: the cursor steps on (0 after the last line); the removed
// line is the one before it (line 0 when that wraps).
int brenix_action_delete_note(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    int line = cursor_line(c.a->par2), track = cursor_track(c.a->par2);
    int last = p->lines - 1;
    if (!cursor_in_track(p, line, track)) return BRENIX_ACTION_FAILED;
    if (c.redo) {
        int removed = line > 0 ? line - 1 : 0;
        keep_cell(c.a, brenix_note_load(cell_at(p, removed, track)));
        move_track(p, track, removed, last + 1, false);
        brenix_note_store(cell_at(p, last, track), brenix_note{});
        line = line > 0 ? removed : last;
    } else {
        line = line == last ? 0 : line + 1;
        int removed = line > 0 ? line - 1 : 0;
        move_track(p, track, removed, last + 1, true);
        brenix_note_store(cell_at(p, removed, track), kept_cell(c.a));
    }
    c.a->par2 = with_line(c.a->par2, line);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Operations on a block

struct block {
    int first_track, end_track, first_line, end_line;
};

static bool read_block(const undo_action* a, brenix_pattern* p, block* b) {
    if (!brenix_action_data_holds(a, sizeof(brenix_block_head))) return false;
    brenix_block_head h;
    memcpy(&h, a->data, sizeof(h));
    *b = {(int)(h.tracks >> 16), (int)(h.tracks & 0xFFFF), h.first_line, h.end_line};
    return b->first_track < b->end_track && b->end_track <= p->data_xsize && b->first_line >= 0 &&
           b->first_line < b->end_line && b->end_line <= p->data_ysize;
}

static bool is_swap_op(int32_t op) {
    switch (op) {
    case 3: case 5: case 6: case 8: case 9: case 11: case 12: case 22: case 23: return true;
    default: return false;
    }
}

static int swap_block(const brenix_action_call& c, brenix_pattern* p, const block& b) {
    uint64_t width = (uint64_t)(b.end_track - b.first_track);
    uint64_t cells = width * (uint64_t)(b.end_line - b.first_line);
    if (!brenix_action_data_holds(c.a, sizeof(brenix_block_head) + cells * sizeof(brenix_note)))
        return BRENIX_ACTION_FAILED;
    brenix_note* saved = (brenix_note*)((uint8_t*)c.a->data + sizeof(brenix_block_head));
    for (int l = b.first_line; l < b.end_line; l++) {
        for (int t = b.first_track; t < b.end_track; t++) {
            brenix_note* s = &saved[(size_t)(l - b.first_line) * width + (t - b.first_track)];
            brenix_note old = brenix_note_load(cell_at(p, l, t));
            brenix_note_store(cell_at(p, l, t), *s);
            *s = old;
        }
    }
    return BRENIX_ACTION_DONE;
}

// Notes 1..120 move by t semitones within 1..120; undo moves them back.
static int transpose_block(const brenix_action_call& c, brenix_pattern* p, const block& b) {
    int64_t t = c.redo ? c.a->par4 : -(int64_t)c.a->par4;
    int shift = (int)(((t % NOTES) + NOTES) % NOTES);
    for (int l = b.first_line; l < b.end_line; l++) {
        for (int tr = b.first_track; tr < b.end_track; tr++) {
            brenix_note n = brenix_note_load(cell_at(p, l, tr));
            if (n.note < 1 || n.note > NOTES) continue;
            n.note = (uint8_t)((n.note - 1 + shift) % NOTES + 1);
            brenix_note_store(cell_at(p, l, tr), n);
        }
    }
    return BRENIX_ACTION_DONE;
}

// The cells a remap works on: every allocated cell of every non-clone pattern, or the block.
// visit(slot, pattern, cell index) is called in slot and cell order.
template <class F>
static void for_remap_scope(const brenix_action_call& c, bool project, brenix_pattern* p, const block& b, F visit) {
    if (!project) {
        for (int l = b.first_line; l < b.end_line; l++)
            for (int t = b.first_track; t < b.end_track; t++)
                visit(-1, p, (uint32_t)(l * p->data_xsize + t));
        return;
    }
    brenix_engine* e = c.e;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        brenix_pattern* q = brenix_get_pattern((int)s, e);
        if (!q || (e->pats_info[s].flags & BRENIX_PAT_INFO_CLONE)) continue;
        uint32_t n = (uint32_t)(q->data_xsize * q->data_ysize);
        for (uint32_t i = 0; i < n; i++) visit((int)s, q, i);
    }
}

// A recorded cell names its line and track, not its index: a resize may widen the
// allocation before the undo comes, and an index would then name another cell.
static uint32_t record_of(const brenix_pattern* q, uint32_t i) {
    uint32_t w = (uint32_t)q->data_xsize;
    return (i / w) << RECORD_LINE_SHIFT | (i % w);
}

// First do: the cells that already hold the destination, after the head (in the project
// scope each pattern's run starts with its slot | RECORD_SLOT_MARK). False: no memory.
static bool record_destination_cells(const brenix_action_call& c, bool project, brenix_pattern* p,
                                     const block& b, uint16_t dst) {
    uint64_t words = 0;
    int last_slot = -1;
    for_remap_scope(c, project, p, b, [&](int slot, brenix_pattern* q, uint32_t i) {
        if (q->data[i].mod != dst) return;
        if (slot != last_slot) words += project ? 1 : 0;
        last_slot = slot;
        words++;
    });
    void* data = kmem_resize(c.a->data, sizeof(brenix_block_head) + words * 4);
    if (!data) return false;
    c.a->data = data;
    uint32_t* out = (uint32_t*)((uint8_t*)data + sizeof(brenix_block_head));
    last_slot = -1;
    for_remap_scope(c, project, p, b, [&](int slot, brenix_pattern* q, uint32_t i) {
        if (q->data[i].mod != dst) return;
        if (project && slot != last_slot) *out++ = (uint32_t)slot | RECORD_SLOT_MARK;
        last_slot = slot;
        *out++ = record_of(q, i);
    });
    return true;
}

// After an undo: the recorded cells get the first do's destination back.
static void restore_destination_cells(const brenix_action_call& c, bool project, brenix_pattern* p, uint16_t dst) {
    uint64_t words = (kmem_get_size(c.a->data) - sizeof(brenix_block_head)) / 4;
    const uint32_t* w = (const uint32_t*)((const uint8_t*)c.a->data + sizeof(brenix_block_head));
    brenix_pattern* q = project ? nullptr : p;
    for (uint64_t k = 0; k < words; k++) {
        if (project && (w[k] & RECORD_SLOT_MARK)) {
            q = brenix_get_pattern((int)(w[k] & ~RECORD_SLOT_MARK), c.e);
            continue;
        }
        int line = (int)(w[k] >> RECORD_LINE_SHIFT), track = (int)(w[k] & ((1u << RECORD_LINE_SHIFT) - 1));
        if (!q || !in_block(q, line, track)) continue;
        brenix_note n = brenix_note_load(cell_at(q, line, track));
        n.mod = dst;
        brenix_note_store(cell_at(q, line, track), n);
    }
}

static int remap_block(const brenix_action_call& c, brenix_pattern* p, const block& b) {
    uint32_t par4 = (uint32_t)c.a->par4;
    bool project = par4 & BRENIX_REMAP_PROJECT;
    uint16_t src = (uint16_t)((par4 & BRENIX_REMAP_MODULE_MASK) + 1);
    uint16_t dst = (uint16_t)(((par4 >> 10) & BRENIX_REMAP_MODULE_MASK) + 1);
    if (c.busy && !record_destination_cells(c, project, p, b, dst)) return BRENIX_ACTION_FAILED;
    uint16_t from = c.redo ? src : dst, to = c.redo ? dst : src;
    for_remap_scope(c, project, p, b, [&](int, brenix_pattern* q, uint32_t i) {
        brenix_note n = brenix_note_load(&q->data[i]);
        if (n.mod != from) return;
        n.mod = to;
        brenix_note_store(&q->data[i], n);
    });
    if (!c.redo) restore_destination_cells(c, project, p, dst);
    return BRENIX_ACTION_DONE;
}

int brenix_action_write_block(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    int32_t op = c.a->par3;
    if (op < 0 || op >= BRENIX_BLOCK_OP_COUNT) return BRENIX_ACTION_DONE;
    bool project_remap = op == BRENIX_BLOCK_OP_REMAP && ((uint32_t)c.a->par4 & BRENIX_REMAP_PROJECT);
    block b = {};
    if (!read_block(c.a, p, &b) && !(project_remap && brenix_action_data_holds(c.a, sizeof(brenix_block_head))))
        return BRENIX_ACTION_FAILED;
    if (is_swap_op(op)) return swap_block(c, p, b);
    if (op == BRENIX_BLOCK_OP_TRANSPOSE) return transpose_block(c, p, b);
    if (op == BRENIX_BLOCK_OP_REMAP) return remap_block(c, p, b);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Whole pattern and value column

// Do: every allocated cell goes into a new data block (par3, par4: its tracks and lines),
// then the pattern empties; without memory for the copy nothing is cleared. Undo: the
// cells come back.
int brenix_action_swap_data(const brenix_action_call& c) {
    brenix_pattern* p = pattern_of(c);
    if (!c.redo) {
        if (!c.a->data || (uint64_t)c.a->par3 * (uint64_t)c.a->par4 * sizeof(brenix_note) > kmem_get_size(c.a->data))
            return BRENIX_ACTION_FAILED;
        brenix_action_restore_cells(p, (const brenix_note*)c.a->data, c.a->par3, 0, c.a->par4);
        kmem_free(c.a->data);
        c.a->data = nullptr;
        return BRENIX_ACTION_DONE;
    }
    size_t n = (size_t)p->data_xsize * (size_t)p->data_ysize;
    brenix_note* copy = (brenix_note*)kmem_new(n * sizeof(brenix_note), "brenix_action_swap_data");
    if (!copy) return BRENIX_ACTION_FAILED;
    for (size_t i = 0; i < n; i++) {
        copy[i] = brenix_note_load(&p->data[i]);
        brenix_note_store(&p->data[i], brenix_note{});
    }
    kmem_free(c.a->data);
    c.a->data = copy;
    c.a->par3 = p->data_xsize;
    c.a->par4 = p->data_ysize;
    return BRENIX_ACTION_DONE;
}

// par4 pattern, par3 track: the value word of each line's cell is exchanged with the data.
// The first do finds the values already changed by the caller.
int brenix_action_set_values(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    int slot = c.a->par4;
    if (slot < 0 || (uint32_t)slot >= c.e->pats_count) return BRENIX_ACTION_DONE;
    brenix_pattern* p = brenix_get_pattern(slot, c.e);
    int track = c.a->par3;
    if (!p || track < 0 || track >= p->data_xsize) return BRENIX_ACTION_FAILED;
    uint64_t values = kmem_get_size(c.a->data) / sizeof(uint16_t);
    int lines = (int)(values < (uint64_t)p->lines ? values : (uint64_t)p->lines);
    uint16_t* v = (uint16_t*)c.a->data;
    for (int l = 0; l < lines; l++) {
        brenix_note n = brenix_note_load(cell_at(p, l, track));
        uint16_t old = n.ctl_val;
        n.ctl_val = v[l];
        v[l] = old;
        brenix_note_store(cell_at(p, l, track), n);
    }
    return BRENIX_ACTION_DONE;
}
