// engine/brenix_action_types.h: what the files of the action handler share: the call
// record each type gets, the helpers of brenix_action.cpp, and one function per action
// type, by family: cells (brenix_action_cells.cpp), patterns and the timeline
// (brenix_action_pattern.cpp), the module net (brenix_action_module.cpp).
#pragma once
#include <cstdint>

#include "base/undo.h"
#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"

// One call of the handler.
struct brenix_action_call {
    int            redo;  // 1 do or redo, 0 undo
    undo_action*   a;
    undo_data*     ud;
    brenix_engine* e;
    bool           busy;  // the first do: undo_add_action is performing it
};

// Bits of par1 that name the pattern slot in the cell and pattern types.
constexpr uint32_t BRENIX_ACTION_SLOT_MASK = 0xFFFFFF;

// What a type's function answers.
enum : int {
    BRENIX_ACTION_DONE   = 0,  // done: the handler refreshes the windows
    BRENIX_ACTION_FAILED = 1,  // nothing changed; no refresh
    BRENIX_ACTION_QUIET  = 2,  // done (or nothing to do) without a refresh
};

// [SECTION] Helpers (brenix_action.cpp)

// The engine lock (callback codes 0 and 1) for one scope.
struct brenix_action_lock {
    brenix_engine* e;
    explicit brenix_action_lock(brenix_engine* engine);
    ~brenix_action_lock();
    brenix_action_lock(const brenix_action_lock&) = delete;
    brenix_action_lock& operator=(const brenix_action_lock&) = delete;
};

// Stops playback when the engine plays.
void brenix_action_stop(brenix_engine* e);
// Clears the selected bit of every occupied slot.
void brenix_action_clear_selection(brenix_engine* e);
// Re-sorts the timeline after its patterns or places changed.
void brenix_action_timeline_changed(brenix_engine* e);
// After patterns came or went: icon atlas, solo flag, timeline.
void brenix_action_patterns_changed(brenix_engine* e);
// Bytes 0-2 of a parameter word are exchanged with a colour; byte 3 is the caller's.
void brenix_action_swap_rgb(uint8_t* rgb, void* par);
// The action's data holds at least bytes.
bool brenix_action_data_holds(const undo_action* a, uint64_t bytes);
// Copies cells saved as lines x tracks (line by line) back from first_line on, where they fit
// the pattern now; its allocation may have grown since they were saved.
void brenix_action_restore_cells(brenix_pattern* p, const brenix_note* saved, int tracks, int first_line, int lines);
// Module image: a module file written into memory (module writer flags). A kmem block of
// exactly the file's length, or NULL (logged) when the memory file or the write failed.
void* brenix_action_save_module_image(uint32_t mod_num, uint32_t flags, brenix_engine* e);
// Loads a module image into slot (-1: the first free one); the new module or -1.
int   brenix_action_load_module_image(const void* image, int slot, int x, int y, int layer,
                                      uint32_t flags, brenix_engine* e);
// Project image of the marked patterns and selected modules (selected-only save, which
// clears the marks); a kmem block of the file's length, or NULL.
void* brenix_action_save_project_image(brenix_engine* e);
// Merges size bytes of a project image into the engine (load flags); the loader's result.
int   brenix_action_load_project_image(const void* image, uint64_t size, uint32_t load_flags,
                                       brenix_engine* e);

// [SECTION] Cells (brenix_action_cells.cpp): par1 names the pattern (checked by the handler)

int brenix_action_set_note(const brenix_action_call& c);
int brenix_action_set_note_step(const brenix_action_call& c);
int brenix_action_insert_note(const brenix_action_call& c);
int brenix_action_delete_note(const brenix_action_call& c);
int brenix_action_write_block(const brenix_action_call& c);
int brenix_action_swap_data(const brenix_action_call& c);
int brenix_action_set_values(const brenix_action_call& c);

// [SECTION] Patterns and the timeline (brenix_action_pattern.cpp)

int brenix_action_shrink(const brenix_action_call& c);
int brenix_action_expand(const brenix_action_call& c);
int brenix_action_slice(const brenix_action_call& c);
int brenix_action_resize(const brenix_action_call& c);
int brenix_action_icon(const brenix_action_call& c);
int brenix_action_colors(const brenix_action_call& c);
int brenix_action_pattern_name(const brenix_action_call& c);
int brenix_action_pattern_flags(const brenix_action_call& c);
int brenix_action_move_patterns(const brenix_action_call& c);
int brenix_action_unmute_patterns(const brenix_action_call& c);
int brenix_action_toggle_flags(const brenix_action_call& c);
int brenix_action_new_pattern(const brenix_action_call& c);
int brenix_action_delete_patterns(const brenix_action_call& c);
int brenix_action_clone_patterns(const brenix_action_call& c);
int brenix_action_inject_patterns(const brenix_action_call& c);

// [SECTION] The module net (brenix_action_module.cpp)

int brenix_action_move_module(const brenix_action_call& c);
int brenix_action_module_flags(const brenix_action_call& c);
int brenix_action_unmute_modules(const brenix_action_call& c);
int brenix_action_finetune(const brenix_action_call& c);
int brenix_action_module_name(const brenix_action_call& c);
int brenix_action_module_color(const brenix_action_call& c);
int brenix_action_module_layer(const brenix_action_call& c);
int brenix_action_module_scale(const brenix_action_call& c);
int brenix_action_visualizer(const brenix_action_call& c);
int brenix_action_midi_in(const brenix_action_call& c);
int brenix_action_link(const brenix_action_call& c);
int brenix_action_add_module(const brenix_action_call& c);
int brenix_action_remove_module(const brenix_action_call& c);
int brenix_action_change_module(const brenix_action_call& c);
int brenix_action_load_module(const brenix_action_call& c);
int brenix_action_exchange_modules(const brenix_action_call& c);
int brenix_action_ctl_midi_map(const brenix_action_call& c);
int brenix_action_snapshot(const brenix_action_call& c);
