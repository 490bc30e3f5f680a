// base/undo.h: a generic undo and redo history. A handler performs, reverses and
// repeats each action; the manager keeps actions in a ring, groups them into levels
// (one user step) and keeps their data blocks below a byte limit by dropping old levels.
#pragma once
#include <cstdint>

struct undo_data;

// One action; copied into the manager when added.
struct undo_action {
    uint64_t level;  // group, set by the manager when the action is added
    uint32_t type;   // action code, meaning known to the handler only
    uint32_t par1;   // parameters for the handler
    uint32_t par2;
    int32_t  par3;
    int32_t  par4;
    uint32_t par5;
    void*    data;   // kmem block or NULL; the manager's once recorded, the handler may replace it
};

// redo = 1 performs the action (first time or again), 0 reverses it; non-zero = failure.
typedef int (*undo_handler)(int redo, undo_action* action, undo_data* ud);

struct undo_data {
    uint32_t     busy;        // 1 while the handler performs an action being added
    uint64_t     data_size;   // bytes in the data blocks of all stored actions
    uint64_t     data_limit;  // bytes, half of the size given to undo_init
    uint64_t     ring_size;   // action capacity, a power of two
    uint64_t     level;       // level counter; each added action takes its value
    uint64_t     first;       // ring slot of the oldest stored action
    uint64_t     current;     // stored actions that are done; undo takes the one before
    uint64_t     end;         // stored actions; current..end-1 can be redone
    undo_action* actions;     // kmem block of ring_size records, made at the first add
    undo_handler handler;
    void*        user_data;   // for the handler
};

// size: bytes; half of it is the data limit, size / 80 sets the ring (1 below 160 bytes).
void undo_init(uint64_t size, undo_handler handler, void* user_data, undo_data* ud);
// Frees the data blocks of all stored actions and the ring.
void undo_deinit(undo_data* ud);
// Performs the action and records it, discarding the redo history: 0, or the handler's
// non-zero result (or -1 when the ring cannot be made); then nothing is recorded and the
// action's data still belongs to the caller.
int undo_add_action(undo_action* action, undo_data* ud);
// Closes the current group: later actions form the next one.
void undo_next_level(undo_data* ud);
// Reverses the newest done level, newest action first. A failure empties the history.
void execute_undo(undo_data* ud);
// Performs the oldest undone level again, oldest action first. A failure empties the history.
void execute_redo(undo_data* ud);
