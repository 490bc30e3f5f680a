// base/undo.cpp: the undo manager. Actions 0..end-1 (oldest first) sit in ring slots
// (first + i) & (ring_size - 1); 0..current-1 are done, current..end-1 undone. Levels
// only grow between resets, so the oldest level always lies at the ring's start.
#include "base/undo.h"
#include <cstring>
#include "base/klog.h"
#include "base/kmem.h"

static undo_action* slot(undo_data* ud, uint64_t i) {
    return &ud->actions[(ud->first + i) & (ud->ring_size - 1)];
}

static void free_action_data(undo_data* ud, undo_action* a) {
    ud->data_size -= kmem_get_size(a->data);
    kmem_free(a->data);
    a->data = nullptr;
}

static void drop_oldest(undo_data* ud) {
    free_action_data(ud, slot(ud, 0));
    ud->first = (ud->first + 1) & (ud->ring_size - 1);
    if (ud->current > 0) ud->current--;
    ud->end--;
}

// Drops whole oldest levels while the data is over the limit; keep_level (when set)
// is the level being undone or redone, which is never dropped.
static void reduce(undo_data* ud, const uint64_t* keep_level) {
    while (ud->data_size > ud->data_limit && ud->end > 0) {
        uint64_t oldest = slot(ud, 0)->level;
        if (keep_level && oldest == *keep_level) return;
        while (ud->end > 0 && slot(ud, 0)->level == oldest) drop_oldest(ud);
    }
}

static void free_all(undo_data* ud) {
    if (ud->actions)
        for (uint64_t i = 0; i < ud->end; i++) free_action_data(ud, slot(ud, i));
    kmem_free(ud->actions);
    ud->actions = nullptr;
}

static void undo_reset(undo_data* ud) {
    klog_printf("undo_reset(). data_size: %d\n", (int)ud->data_size);
    free_all(ud);
    ud->busy = 0;
    ud->data_size = 0;
    ud->level = 0;
    ud->first = 0;
    ud->current = 0;
    ud->end = 0;
}

// Runs the handler on a stored action and counts a replaced data block. After a failure
// or an overflow that reducing cannot cure, the history is reset: returns -1 then.
static int run_stored(undo_data* ud, int redo, undo_action* a) {
    const char* fn = redo ? "execute_redo" : "execute_undo";
    uint64_t old_size = kmem_get_size(a->data);
    if (ud->handler(redo, a, ud) != 0) {
        klog_printf("%s(). action %d error. data_size: %d\n", fn, (int)a->type, (int)ud->data_size);
        undo_reset(ud);
        return -1;
    }
    ud->data_size = ud->data_size - old_size + kmem_get_size(a->data);
    reduce(ud, &a->level);
    if (ud->data_size > ud->data_limit) {
        klog_printf("%s(). mem.error. data_size: %d\n", fn, (int)ud->data_size);
        undo_reset(ud);
        return -1;
    }
    return 0;
}

void undo_init(uint64_t size, undo_handler handler, void* user_data, undo_data* ud) {
    memset(ud, 0, sizeof(*ud));
    ud->data_limit = size / 2;
    uint64_t rs = 1;
    if (size >= 160) {
        rs = 2;
        while (rs < size / 80) rs <<= 1;
    }
    ud->ring_size = rs;
    ud->handler = handler;
    ud->user_data = user_data;
}

void undo_deinit(undo_data* ud) {
    free_all(ud);
    ud->data_size = 0;
    ud->first = 0;
    ud->current = 0;
    ud->end = 0;
}

int undo_add_action(undo_action* action, undo_data* ud) {
    // The ring is made before the action runs, so a performed action always gets recorded.
    if (!ud->actions) {
        ud->actions = (undo_action*)kmem_new(ud->ring_size * sizeof(undo_action), "undo_add_action");
        if (!ud->actions) {
            klog_printf("undo_add_action(). mem.error\n");
            return -1;
        }
    }
    action->level = ud->level;
    ud->busy = 1;
    int r = ud->handler(1, action, ud);
    ud->busy = 0;
    if (r != 0) return r;
    if (ud->current == ud->ring_size) drop_oldest(ud);
    while (ud->end > ud->current) {  // the redo history ends here
        free_action_data(ud, slot(ud, ud->end - 1));
        ud->end--;
    }
    *slot(ud, ud->current) = *action;
    ud->current++;
    ud->end = ud->current;
    ud->data_size += kmem_get_size(action->data);
    reduce(ud, nullptr);
    return 0;
}

void undo_next_level(undo_data* ud) { ud->level++; }

void execute_undo(undo_data* ud) {
    bool started = false;
    uint64_t level = 0;
    while (ud->current > 0) {
        undo_action* a = slot(ud, ud->current - 1);
        if (started && a->level != level) return;
        ud->current--;
        started = true;
        level = a->level;
        if (run_stored(ud, 0, a) != 0) return;
    }
}

void execute_redo(undo_data* ud) {
    bool started = false;
    uint64_t level = 0;
    while (ud->current < ud->end) {
        undo_action* a = slot(ud, ud->current);
        if (started && a->level != level) return;
        started = true;
        level = a->level;
        if (run_stored(ud, 1, a) != 0) return;
        ud->current++;
    }
}
