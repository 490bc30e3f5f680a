// wm/wm_layout.cpp: layout programs of window edges and the visible regions of the window
// tree, on pixman's regions; the hit test of the pointer.
//
// recalc_regions:
//   always-on-top children of the root to the end -> every region emptied, layout_done cleared
//   -> calc_visible_region (root): its programs run (a window another program refers to is
//      laid out on first use), then its children last to first, each clipped to its parent,
//      then the window itself; each region loses what `covered` (everything above it)
//      holds and is added to it.
// Programs work in 64 bits and clamp every step to 32 bits; the results are clamped to the
// 16-bit fields. A window being laid out is marked (layout_done 2), so programs that refer
// to each other in a loop read the geometry as it stands instead of recursing forever; a
// program that refers to a removed window leaves its edge where it was.
#include "wm/wm_layout.h"

#include <pixman.h>

#include <algorithm>

#include "base/klog.h"
#include "base/kmem.h"
#include "wm/wm_event.h"

constexpr uint8_t LAYOUT_RUNNING = 2;  // layout_done while the window's programs run

enum pending_op { OP_ASSIGN, OP_SUB, OP_ADD, OP_MIN, OP_MAX, OP_MUL };

static int64_t clamp32(int64_t v) {
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// [SECTION] Programs

// The code after a window carries the window's id + 1 in bits 32-47, so a record that was
// removed and reused by another window is told from the one the program meant.
static int64_t window_code(const wm_window* win, int64_t code) {
    if (!win || code < WCTL_WIN_X || code > WCTL_WIN_YSIZE) return code;
    return code | ((int64_t)win->id + 1) << 32;
}

void set_window_controller_items(wm_window* win, int edge, const int64_t* items, int count,
                                 window_manager*) {
    if (!win || edge < 0 || edge > 3) return;
    int used = 0;
    while (used < count && items[used] != WCTL_END) used++;
    wm_controller** slot[4] = {&win->x1_ctl, &win->y1_ctl, &win->x2_ctl, &win->y2_ctl};
    wm_controller*  prog = *slot[edge];
    size_t          cap = kmem_get_size(prog) / sizeof(wm_controller);
    size_t          need = (size_t)used + 1;
    if (!prog || cap < need) {
        size_t size = (!prog && need <= 4 ? 4 : need + 4) * sizeof(wm_controller);
        wm_controller* grown = (wm_controller*)kmem_resize(prog, size);
        if (!grown) {
            klog_printf("set_window_controller(): no memory for a program of %d items\n", used);
            return;
        }
        prog = *slot[edge] = grown;
    }
    for (int i = 0; i < used; i++) {
        prog[i] = items[i];
        if (items[i] == WCTL_WIN && i + 2 < used) {
            prog[i + 1] = items[i + 1];
            prog[i + 2] = window_code((const wm_window*)(intptr_t)items[i + 1], items[i + 2]);
            i += 2;
        }
    }
    prog[used] = WCTL_END;
    win->controllers_set = 1;
}

static void layout_window(wm_window* win, window_manager* wm) {
    if (win->flags & WIN_FLAG_EVT_BEFORE_LAYOUT) send_event_now(win, WM_EVT_BEFORE_LAYOUT, wm);
    if (!is_window_removed(win)) apply_controllers(win, wm);
}

// The geometry the code names, of a window laid out first when it was not yet; false when
// the window is gone (removed, or its record now another window's) or the code unknown.
static bool window_operand(wm_window* win, int64_t code_item, int64_t* operand, window_manager* wm) {
    uint32_t tag = (uint32_t)((uint64_t)code_item >> 32);
    int64_t  code = code_item & 0xFFFFFFFF;
    if (!win || is_window_removed(win) || (tag && tag != (uint32_t)win->id + 1)) return false;
    if (!win->layout_done && win->parent) layout_window(win, wm);
    if (is_window_removed(win)) return false;
    switch (code) {
    case WCTL_WIN_X:     *operand = win->x; return true;
    case WCTL_WIN_X2:    *operand = (int64_t)win->x + win->xsize; return true;
    case WCTL_WIN_Y:     *operand = win->y; return true;
    case WCTL_WIN_Y2:    *operand = (int64_t)win->y + win->ysize; return true;
    case WCTL_WIN_XSIZE: *operand = win->xsize; return true;
    case WCTL_WIN_YSIZE: *operand = win->ysize; return true;
    default:             return false;
    }
}

static int64_t apply_op(pending_op op, int64_t value, int64_t operand) {
    switch (op) {
    case OP_SUB: return value - operand;
    case OP_ADD: return value + operand;
    case OP_MIN: return std::min(value, operand);
    case OP_MAX: return std::max(value, operand);
    case OP_MUL: return (value * operand) >> 8;  // arithmetic shift: the floor of / 256
    default:     return operand;
    }
}

void run_controller(const wm_controller* program, int* value, int parent_size, window_manager* wm) {
    if (!program) return;
    size_t     n = kmem_get_size(program) / sizeof(wm_controller);  // no END: stop at the block's end
    int64_t    v = *value;
    pending_op op = OP_ASSIGN;
    bool       percent = false, reverse = false;
    for (size_t i = 0; i < n && program[i] != WCTL_END; i++) {
        int64_t item = program[i], operand = 0;
        switch (item) {
        case WCTL_WIN:
            percent = false;
            // Cut short, or a window that is gone: the edge stays where it was.
            if (i + 2 >= n) return;
            i += 2;
            if (!window_operand((wm_window*)(intptr_t)program[i - 1], program[i], &operand, wm)) return;
            break;
        case WCTL_REG:
            percent = false;
            operand = wm->controller_register;
            break;
        case WCTL_SUB:     op = OP_SUB; continue;
        case WCTL_ADD:     op = OP_ADD; continue;
        case WCTL_MIN:     op = OP_MIN; continue;
        case WCTL_MAX:     op = OP_MAX; continue;
        case WCTL_MUL:     op = OP_MUL; continue;
        case WCTL_PERCENT: percent = true; continue;
        case WCTL_NORMAL:  reverse = false; continue;
        case WCTL_REVERSE: reverse = true; continue;
        case WCTL_SAVE:    wm->controller_register = (int32_t)v; continue;
        case WCTL_LOAD:    v = wm->controller_register; continue;
        default:
            if (item >= WCTL_WIN && item <= WCTL_END) continue;  // a window code out of place
            operand = (int32_t)item;
            if (percent)
                operand = (int64_t)parent_size * operand / 100;
            else if (reverse)
                operand = parent_size - operand;
            percent = false;
            break;
        }
        v = clamp32(apply_op(op, v, operand));
        op = OP_ASSIGN;
    }
    *value = (int)v;
}

static int parent_size(const wm_window* win, bool horizontal, const window_manager* wm) {
    if (win->parent) return horizontal ? win->parent->xsize : win->parent->ysize;
    return horizontal ? wm->screen_xsize : wm->screen_ysize;
}

static void run_edges(wm_controller* lo_ctl, wm_controller* hi_ctl, int16_t* pos, int16_t* size,
                      bool horizontal, wm_window* win, window_manager* wm) {
    int lo = *pos, hi = *pos + *size;
    if (lo_ctl) run_controller(lo_ctl, &lo, parent_size(win, horizontal, wm), wm);
    if (hi_ctl) run_controller(hi_ctl, &hi, parent_size(win, horizontal, wm), wm);
    int64_t a = std::min(lo, hi), b = std::max(lo, hi);
    *pos = wm_clamp16(a);
    *size = wm_clamp16(b - a);
}

void apply_controllers(wm_window* win, window_manager* wm) {
    if (win->controllers_set && !(win->flags & WIN_FLAG_NO_CONTROLLERS)) {
        win->layout_done = LAYOUT_RUNNING;
        run_edges(win->x1_ctl, win->x2_ctl, &win->x, &win->xsize, true, win, wm);
        run_edges(win->y1_ctl, win->y2_ctl, &win->y, &win->ysize, false, win, wm);
    }
    win->layout_done = 1;
    if (win->flags & WIN_FLAG_EVT_AFTER_LAYOUT) send_event_now(win, WM_EVT_AFTER_LAYOUT, wm);
}

// [SECTION] Regions

static pixman_region32_t* region_of(wm_window* win) {
    if (!win->region) {
        win->region = (pixman_region32_t*)kmem_new(sizeof(pixman_region32_t), "region_of");
        if (win->region) pixman_region32_init(win->region);
    }
    return win->region;
}

void free_window_region(wm_window* win) {
    if (!win->region) return;
    pixman_region32_fini(win->region);
    kmem_free(win->region);
    win->region = nullptr;
}

// One rectangle, or empty when it has no area.
static void set_region_rect(pixman_region32_t* region, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (x1 < x2 && y1 < y2) {
        pixman_box32_t box = {(int32_t)x1, (int32_t)y1, (int32_t)x2, (int32_t)y2};
        pixman_region32_reset(region, &box);
    } else {
        pixman_region32_clear(region);
    }
}

void clear_window_regions(wm_window* win) {
    for (int i = 0; i < win->children_count; i++) clear_window_regions(win->children[i]);
    if (win->region) pixman_region32_clear(win->region);
    win->layout_done = 0;
}

// Always-on-top children of the root go behind their siblings, keeping their order.
static void raise_always_on_top(wm_window* root) {
    std::stable_partition(root->children, root->children + root->children_count,
                          [](const wm_window* c) { return !(c->flags & WIN_FLAG_ALWAYS_ON_TOP); });
}

void recalc_regions(window_manager* wm) {
    pixman_region32_t covered;
    pixman_region32_init(&covered);
    wm_window* root = wm->root;
    if (root) {
        raise_always_on_top(root);
        for (int i = 0; i < root->children_count; i++) clear_window_regions(root->children[i]);
        if (root->region) pixman_region32_clear(root->region);
        root->layout_done = 0;
        if (root->visible)
            calc_visible_region(root, &covered, 0, 0, wm->screen_xsize, wm->screen_ysize, 0, 0, wm);
        else
            free_window_region(root);
    }
    pixman_region32_fini(&covered);
}

void calc_visible_region(wm_window* win, pixman_region32* covered, int clip_x1, int clip_y1,
                         int clip_x2, int clip_y2, int parent_x, int parent_y, window_manager* wm) {
    if (win->controllers_set && !win->layout_done && win->parent) {
        layout_window(win, wm);
        if (is_window_removed(win)) return;
    }
    int64_t sx = (int64_t)parent_x + win->x, sy = (int64_t)parent_y + win->y;
    win->screen_x = wm_clamp16(sx);
    win->screen_y = wm_clamp16(sy);
    int64_t left = std::max<int64_t>(sx, clip_x1), top = std::max<int64_t>(sy, clip_y1);
    int64_t right = std::min<int64_t>(clip_x2, sx + win->xsize);
    int64_t bottom = std::min<int64_t>(clip_y2, sy + win->ysize);
    bool    usable = right >= left && bottom >= top;
    if (usable) {
        uint16_t id = win->id;
        // Later siblings first: each window's region then excludes everything drawn above it.
        for (int i = win->children_count - 1; i >= 0; i--) {
            if (is_window_removed(win) || win->id != id) return;  // a layout handler removed it
            if (i >= win->children_count) continue;
            wm_window* c = win->children[i];
            if (c->visible)
                calc_visible_region(c, covered, (int)left, (int)top, (int)right, (int)bottom,
                                    (int)clamp32(sx), (int)clamp32(sy), wm);
            else
                free_window_region(c);
        }
    }
    pixman_region32_t* region = region_of(win);
    if (!region) return;
    if (usable)
        set_region_rect(region, left, top, right, bottom);
    else
        pixman_region32_clear(region);
    pixman_region32_subtract(region, region, covered);
    pixman_region32_union(covered, covered, region);
}

int find_window_at_pointer(wm_window* win, wm_window** out, window_manager* wm) {
    if (!win || !win->visible) return 0;
    if (win->region && pixman_region32_contains_point(win->region, wm->pointer_x, wm->pointer_y, nullptr)) {
        *out = win;
        return 1;
    }
    for (int i = 0; i < win->children_count; i++)
        if (find_window_at_pointer(win->children[i], out, wm)) return 1;
    return 0;
}
