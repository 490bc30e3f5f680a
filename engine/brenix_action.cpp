// engine/brenix_action.cpp: the edit actions of the song engine. Handled so far: injecting
// patterns (the recorder's); every other type succeeds without changing the song.
// Declarations and the pattern image: brenix_action.h.
//
// The handler runs on the user-interface thread. Actions that change the timeline stop
// playback first (brenix_stop), so the audio thread reads no slot while it changes.
#include "engine/brenix_action.h"

#include <atomic>
#include <cstring>

#include "app/app_refresh.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"

// [SECTION] Helpers

static void stop_playing(brenix_engine* e) {
    if (brenix_shared_load(e->playing, std::memory_order_acquire)) brenix_stop(e);
}

static void clear_selection(brenix_engine* e) {
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i]) e->pats_info[i].flags &= ~BRENIX_PAT_INFO_SELECTED;
}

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

static bool head_fits(const brenix_pattern_image_head& h) {
    return h.data_xsize > 0 && h.data_xsize <= BRENIX_MAX_TRACKS && h.data_ysize > 0 &&
           h.data_ysize <= BRENIX_MAX_LINES &&
           h.cells_size == (uint64_t)h.data_xsize * (uint64_t)h.data_ysize * sizeof(brenix_note) &&
           h.channels > 0 && h.channels <= h.data_xsize && h.lines >= 0 && h.lines <= h.data_ysize;
}

// A non-clone pattern of the image in the free slot: made 1 x 1, then given the stored
// fields, cells and name. False when the image is bad or memory runs out.
static bool build_pattern(int slot, const brenix_pattern_image_info& info,
                          const brenix_pattern_image_head& h, const uint8_t* cells,
                          const uint8_t* name, brenix_engine* e) {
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
    p->data_xsize = h.data_xsize;
    p->data_ysize = h.data_ysize;
    if (h.id) p->id = h.id;  // an id of 0 keeps the fresh one: clones find parents by id
    p->channels = h.channels;
    p->lines = h.lines;
    p->ysize = h.ysize;
    p->flags = h.flags;
    p->name = text;
    memcpy(p->icon, h.icon, sizeof(p->icon));
    memcpy(p->fg, h.fg, sizeof(p->fg));
    memcpy(p->bg, h.bg, sizeof(p->bg));
    p->icon_num = -1;
    brenix_update_pattern_icon(slot, e);
    return true;
}

// [SECTION] Inject patterns

// Data: n result slots, then a pattern image of n patterns (par2 of them not clones).
static int inject_do(undo_action* a, brenix_engine* e) {
    uint32_t n = a->par1;
    uint64_t size = kmem_get_size(a->data);
    uint64_t info_at = (uint64_t)n * 4;
    uint64_t head_at = info_at + (uint64_t)n * sizeof(brenix_pattern_image_info);
    uint64_t bytes_at = head_at + (uint64_t)a->par2 * sizeof(brenix_pattern_image_head);
    if (!a->data || bytes_at > size) return 1;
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
            ok = name && build_pattern(slot, info, h, cells, name, e);
        }
        if (!ok) break;
        brenix_pattern_info* entry = &e->pats_info[slot];
        memset(entry, 0, sizeof(*entry));
        entry->flags = info.flags;
        entry->parent = info.parent;
        entry->x = info.x;
        entry->y = info.y;
        results[done] = slot;
    }
    // A failed do takes back what it placed: the undo manager keeps no action to undo it.
    if (!ok)
        for (uint32_t i = done; i-- > 0;) brenix_remove_pattern(results[i], e);
    brenix_update_icon_atlas(e);
    return ok ? 0 : 1;
}

static int inject_undo(undo_action* a, brenix_engine* e) {
    uint32_t n = a->par1;
    if (!a->data || (uint64_t)n * 4 > kmem_get_size(a->data)) return 1;
    const int32_t* results = (const int32_t*)a->data;
    for (uint32_t i = n; i-- > 0;) brenix_remove_pattern(results[i], e);
    brenix_update_icon_atlas(e);
    return 0;
}

static int inject_patterns(int redo, undo_action* a, brenix_engine* e) {
    stop_playing(e);
    clear_selection(e);
    return redo ? inject_do(a, e) : inject_undo(a, e);
}

// [SECTION] Handler

int brenix_action_handler(int redo, undo_action* action, undo_data* ud) {
    brenix_engine* e = ud ? (brenix_engine*)ud->user_data : nullptr;
    if (!e || !action) return 1;
    e->action_counter++;
    int result = 0;
    switch (action->type) {
    case BRENIX_ACTION_RECORD: result = inject_patterns(redo, action, e); break;
    default:                   break;
    }
    if (result) return result;
    if (e->flags & BRENIX_ENGINE_NO_GFX) return 0;
    return brenix_action_handler_gfx(redo, action, ud);
}
