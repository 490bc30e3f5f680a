// engine/brenix_action.cpp: the handler of the song engine's undoable edit actions: one
// switch over the BRENIX_ACTION_ types, the helpers the type families share (engine lock,
// stopping, selection, saved cells, module and project images in memory files) and the two
// song settings. Types: brenix_action_types.h; families: brenix_action_cells.cpp,
// brenix_action_pattern.cpp, brenix_action_module.cpp.
//
//   undo_add_action / execute_undo / execute_redo (base/undo.cpp)
//     brenix_action_handler(redo, action, undo data)
//       action counter + 1
//       types 0-15: the pattern of par1 must exist, else nothing changes
//       the type's function: DONE, FAILED (nothing changed) or QUIET
//       DONE: brenix_action_handler_gfx (the application's refresh) unless NO_GFX
//
// Every function leaves the song as it was when it fails: what can fail (memory, images)
// is made before the first change.
#include "engine/brenix_action.h"

#include <cstring>
#include <utility>

#include "app/app_refresh.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_action_types.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"

constexpr uint32_t LAST_PATTERN_TYPE = BRENIX_ACTION_PAT_MOVE;

// The types that work on the pattern of par1. The caller fills par1 with the current pattern
// for the value column (its pattern is par4) and the timeline move (its slots are in the
// data) too, but an empty current slot must not stop their undo.
static bool works_on_par1(uint32_t type) {
    return type <= LAST_PATTERN_TYPE && type != BRENIX_ACTION_TRACK_SET_VALUES && type != BRENIX_ACTION_PAT_MOVE;
}
constexpr uint64_t IMAGE_FIRST_BLOCK = 4;        // a memory file starts on a 4-byte block

// [SECTION] Helpers

brenix_action_lock::brenix_action_lock(brenix_engine* engine) : e(engine) { brenix_engine_lock(e); }
brenix_action_lock::~brenix_action_lock() { brenix_engine_unlock(e); }

void brenix_action_stop(brenix_engine* e) {
    if (brenix_shared_load(e->playing)) brenix_stop(e);
}

void brenix_action_clear_selection(brenix_engine* e) {
    for (uint32_t i = 0; i < e->pats_count; i++)
        if (e->pats[i]) e->pats_info[i].flags &= ~BRENIX_PAT_INFO_SELECTED;
}

void brenix_action_timeline_changed(brenix_engine* e) {
    brenix_sort_patterns(e);
}

void brenix_action_patterns_changed(brenix_engine* e) {
    brenix_update_icon_atlas(e);
    brenix_update_solo_flag(e);
    brenix_action_timeline_changed(e);
}

void brenix_action_swap_rgb(uint8_t* rgb, void* par) {
    uint8_t bytes[4];
    memcpy(bytes, par, 4);
    for (int i = 0; i < 3; i++) std::swap(rgb[i], bytes[i]);
    memcpy(par, bytes, 4);
}

bool brenix_action_data_holds(const undo_action* a, uint64_t bytes) {
    return a->data ? kmem_get_size(a->data) >= bytes : bytes == 0;
}

void brenix_action_restore_cells(brenix_pattern* p, const brenix_note* saved, int tracks, int first_line, int lines) {
    int t_max = tracks < p->data_xsize ? tracks : p->data_xsize;
    for (int l = 0; l < lines && first_line + l < p->data_ysize; l++)
        for (int t = 0; t < t_max; t++)
            brenix_note_store(&p->data[(size_t)(first_line + l) * p->data_xsize + t], saved[(size_t)l * tracks + t]);
}

// The memory file's contents cut to their length; frees them when that fails.
static void* take_memory_file(kfs_fd f) {
    void* data = kfs_get_data(f);
    uint64_t len = kfs_tell(f);
    kfs_close(f);
    if (!data) {
        klog_printf("kfs_get_data() error\n");
        return nullptr;
    }
    void* cut = kmem_resize(data, len);
    if (!cut) {
        klog_printf("kmem_resize() error\n");
        kmem_free(data);
    }
    return cut;
}

static kfs_fd open_new_memory_file(const char* who) {
    void* block = kmem_new(IMAGE_FIRST_BLOCK, who);
    kfs_fd f = block ? kfs_open_in_memory(block, 0) : 0;
    if (!f) {
        klog_printf("kfs_open_in_memory() error\n");
        kmem_free(block);
    }
    return f;
}

void* brenix_action_save_module_image(uint32_t mod_num, uint32_t flags, brenix_engine* e) {
    kfs_fd f = open_new_memory_file("brenix_action_save_module_image");
    if (!f) return nullptr;
    if (brenix_save_module_to_fd(mod_num, f, flags, e) != 0) {
        klog_printf("Can't save module to FD\n");
        kmem_free(kfs_get_data(f));
        kfs_close(f);
        return nullptr;
    }
    return take_memory_file(f);
}

int brenix_action_load_module_image(const void* image, int slot, int x, int y, int layer, uint32_t flags,
                                    brenix_engine* e) {
    if (!image) return -1;
    // The loader only reads: the file borrows the block and leaves it to the action.
    kfs_fd f = kfs_open_in_memory(const_cast<void*>(image), kmem_get_size(image));
    if (!f) {
        klog_printf("kfs_open_in_memory() error\n");
        return -1;
    }
    int n = brenix_load_module_from_fd(slot, x, y, layer, f, flags, e);
    kfs_close(f);
    return n;
}

void* brenix_action_save_project_image(brenix_engine* e) {
    kfs_fd f = open_new_memory_file("brenix_action_save_project_image");
    if (!f) return nullptr;
    if (brenix_save_proj_to_fd(f, BRENIX_SAVE_SELECTED, e) != 0) {
        kmem_free(kfs_get_data(f));
        kfs_close(f);
        return nullptr;
    }
    return take_memory_file(f);
}

int brenix_action_load_project_image(const void* image, uint64_t size, uint32_t load_flags, brenix_engine* e) {
    kfs_fd f = kfs_open_in_memory(const_cast<void*>(image), size);
    if (!f) {
        klog_printf("kfs_open_in_memory() error\n");
        return -1;
    }
    int r = brenix_load_proj_from_fd(f, load_flags, e);
    kfs_close(f);
    return r;
}

// [SECTION] Song settings

static int swap_restart_line(const brenix_action_call& c) {
    int32_t line = c.e->restart_line;
    c.e->restart_line = (int32_t)c.a->par1;
    c.a->par1 = (uint32_t)line;
    return BRENIX_ACTION_DONE;
}

static int swap_sync_flags(const brenix_action_call& c) {
    uint32_t flags = c.e->sync_flags;
    c.e->sync_flags = c.a->par1;
    c.a->par1 = flags;
    return BRENIX_ACTION_DONE;
}

// [SECTION] Handler

static int run_type(const brenix_action_call& c) {
    switch (c.a->type) {
    case BRENIX_ACTION_SET_NOTE:          return brenix_action_set_note(c);
    case BRENIX_ACTION_SET_NOTE_STEP:     return brenix_action_set_note_step(c);
    case BRENIX_ACTION_TRACK_INSERT_NOTE: return brenix_action_insert_note(c);
    case BRENIX_ACTION_TRACK_DELETE_NOTE: return brenix_action_delete_note(c);
    case BRENIX_ACTION_PAT_WRITE_BLOCK:   return brenix_action_write_block(c);
    case BRENIX_ACTION_PAT_SWAP_DATA:     return brenix_action_swap_data(c);
    case BRENIX_ACTION_PAT_SHRINK:        return brenix_action_shrink(c);
    case BRENIX_ACTION_PAT_EXPAND:        return brenix_action_expand(c);
    case BRENIX_ACTION_PAT_SLICE:         return brenix_action_slice(c);
    case BRENIX_ACTION_TRACK_SET_VALUES:  return brenix_action_set_values(c);
    case BRENIX_ACTION_PAT_RESIZE:        return brenix_action_resize(c);
    case BRENIX_ACTION_PAT_ICON:          return brenix_action_icon(c);
    case BRENIX_ACTION_PAT_COLORS:        return brenix_action_colors(c);
    case BRENIX_ACTION_PAT_NAME:          return brenix_action_pattern_name(c);
    case BRENIX_ACTION_PAT_FLAGS:         return brenix_action_pattern_flags(c);
    case BRENIX_ACTION_PAT_MOVE:          return brenix_action_move_patterns(c);
    case BRENIX_ACTION_PAT_UNMUTE_ALL:    return brenix_action_unmute_patterns(c);
    case BRENIX_ACTION_PAT_TOGGLE_FLAGS:  return brenix_action_toggle_flags(c);
    case BRENIX_ACTION_PAT_NEW:           return brenix_action_new_pattern(c);
    case BRENIX_ACTION_PAT_DELETE:        return brenix_action_delete_patterns(c);
    case BRENIX_ACTION_PAT_CLONE:         return brenix_action_clone_patterns(c);
    case BRENIX_ACTION_RECORD:            return brenix_action_inject_patterns(c);
    case BRENIX_ACTION_MOD_MOVE:          return brenix_action_move_module(c);
    case BRENIX_ACTION_MOD_MSB:           return brenix_action_module_flags(c);
    case BRENIX_ACTION_MOD_UNMUTE_ALL:    return brenix_action_unmute_modules(c);
    case BRENIX_ACTION_MOD_FINETUNE:      return brenix_action_finetune(c);
    case BRENIX_ACTION_MOD_NAME:          return brenix_action_module_name(c);
    case BRENIX_ACTION_MOD_COLOR:         return brenix_action_module_color(c);
    case BRENIX_ACTION_MOD_LAYER:         return brenix_action_module_layer(c);
    case BRENIX_ACTION_MOD_SCALE:         return brenix_action_module_scale(c);
    case BRENIX_ACTION_MOD_VISUALIZER:    return brenix_action_visualizer(c);
    case BRENIX_ACTION_MOD_MIDI_IN:       return brenix_action_midi_in(c);
    case BRENIX_ACTION_MOD_LINK:          return brenix_action_link(c);
    case BRENIX_ACTION_MOD_ADD:           return brenix_action_add_module(c);
    case BRENIX_ACTION_MOD_REMOVE:        return brenix_action_remove_module(c);
    case BRENIX_ACTION_MOD_RANDOMIZE:     return brenix_action_change_module(c);
    case BRENIX_ACTION_MOD_LOAD:          return brenix_action_load_module(c);
    case BRENIX_ACTION_MOD_EXCHANGE:      return brenix_action_exchange_modules(c);
    case BRENIX_ACTION_CTL_MIDI_MAP:      return brenix_action_ctl_midi_map(c);
    case BRENIX_ACTION_SNAPSHOT:          return brenix_action_snapshot(c);
    case BRENIX_ACTION_RESTART_LINE:      return swap_restart_line(c);
    case BRENIX_ACTION_SYNC_FLAGS:        return swap_sync_flags(c);
    default:                              return BRENIX_ACTION_DONE;  // unknown: only the refresh
    }
}

int brenix_action_handler(int redo, undo_action* action, undo_data* ud) {
    brenix_engine* e = ud ? (brenix_engine*)ud->user_data : nullptr;
    if (!e || !action) return 1;
    e->action_counter++;
    brenix_action_call c = {redo ? 1 : 0, action, ud, e, ud->busy != 0};
    // The cell and pattern types find nothing to change when their pattern is gone.
    bool gone = works_on_par1(action->type) &&
                !brenix_get_pattern((int)(action->par1 & BRENIX_ACTION_SLOT_MASK), e);
    int r = gone ? BRENIX_ACTION_DONE : run_type(c);
    if (r == BRENIX_ACTION_FAILED) return 1;
    if (r == BRENIX_ACTION_QUIET || (e->flags & BRENIX_ENGINE_NO_GFX)) return 0;
    return brenix_action_handler_gfx(c.redo, action, ud);
}
