// wm/wm_window.cpp: the window tree: creation with its data block, removal of whole
// subtrees with their close events, reuse of removed records, showing and hiding, raising,
// the searches and the drawing of a window tree. Layout and regions: wm_layout.cpp; event
// delivery, focus and what a removed window must leave behind: wm_event.cpp.
//
// Removed records are never handed back to kmem while the window manager runs: they wait
// in free_windows (freed by wm_deinit), so a stale pointer meets a record marked
// WIN_FLAG_REMOVED, or a reused one with a new id, never freed memory (only when that list
// cannot grow is a record freed at once).
#include "wm/wm_window.h"

#include <pixman.h>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"

constexpr int CHILDREN_STEP     = 4;
constexpr int FREE_WINDOWS_STEP = 16;

static bool region_empty(const wm_window* win) {
    return !win->region || !pixman_region32_not_empty(win->region);
}

// Hands an event of its own to the window's handler (no global handler, no children). A
// stack event, so a handler that creates windows while it runs keeps the event it was given.
static int hand_event(wm_window* win, uint16_t type) {
    if (!win->handler) return 0;
    wm_event e = {};
    e.type = type;
    e.window = win;
    win->wm->scratch_event = e;
    return win->handler(&e, win->wm);
}

// [SECTION] Records

static wm_window* take_free_record(window_manager* wm) {
    size_t n = kmem_get_size(wm->free_windows) / sizeof(wm_window*);
    for (size_t i = 0; i < n; i++) {
        wm_window* win = wm->free_windows[i];
        if (!win) continue;
        wm->free_windows[i] = nullptr;
        return win;
    }
    return nullptr;
}

static void put_free_record(wm_window* win, window_manager* wm) {
    size_t n = kmem_get_size(wm->free_windows) / sizeof(wm_window*);
    for (size_t i = 0; i < n; i++) {
        if (wm->free_windows[i]) continue;
        wm->free_windows[i] = win;
        return;
    }
    wm_window** list = (wm_window**)kmem_resize2(wm->free_windows,
                                                 (n + FREE_WINDOWS_STEP) * sizeof(wm_window*));
    if (!list) {
        // Nowhere to keep it: give it back (the window manager itself points at it no more).
        kmem_free(win);
        return;
    }
    list[n] = win;
    wm->free_windows = list;
}

static void free_programs(wm_window* win) {
    kmem_free(win->x1_ctl);
    kmem_free(win->y1_ctl);
    kmem_free(win->x2_ctl);
    kmem_free(win->y2_ctl);
    win->x1_ctl = win->y1_ctl = win->x2_ctl = win->y2_ctl = nullptr;
}

// [SECTION] Create and remove

static void append_child(wm_window* parent, wm_window* child) {
    int cap = (int)(kmem_get_size(parent->children) / sizeof(wm_window*));
    if (parent->children_count >= cap) {
        wm_window** c = (wm_window**)kmem_resize2(parent->children,
                                                  (size_t)(cap + CHILDREN_STEP) * sizeof(wm_window*));
        if (!c) {
            klog_printf("add_child(): no memory for the children of %s\n",
                        parent->name ? parent->name : "");
            return;
        }
        parent->children = c;
    }
    parent->children[parent->children_count++] = child;
    child->parent = parent;
}

wm_window* new_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
                      wm_window* parent, void* host, wm_handler handler, window_manager* wm) {
    wm_window* win = take_free_record(wm);
    if (!win) win = (wm_window*)kmem_new(sizeof(wm_window), "new_window");
    if (!win) return nullptr;
    *win = {};
    win->id = (uint16_t)wm->window_id_counter++;
    win->wm = wm;
    win->name = name;
    win->x = wm_clamp16(x);
    win->y = wm_clamp16(y);
    win->xsize = wm_clamp16(xsize);
    win->ysize = wm_clamp16(ysize);
    win->color = color;
    win->handler = handler;
    win->host = host;
    win->last_click_time = ktime_get_ticks() - WM_CLICK_TIME_IN_PAST;
    win->font = wm->default_font;
    if (handler) {
        int size = hand_event(win, WM_EVT_GET_DATA_SIZE);
        if (size > 0) {
            win->data = kmem_new((uint64_t)size, "new_window");
            if (!win->data) {
                // A handler would meet a null data block: the window is not made.
                klog_printf("new_window(): no memory for the data of %s\n", name ? name : "");
                win->flags = WIN_FLAG_REMOVED;
                put_free_record(win, wm);
                return nullptr;
            }
            kmem_zero(win->data);
        }
        hand_event(win, WM_EVT_AFTER_CREATE);
    }
    if (!wm->root) wm->root = win;
    if (parent) append_child(parent, win);
    return win;
}

wm_window* new_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
                      wm_window* parent, wm_handler handler, window_manager* wm) {
    return new_window(name, x, y, xsize, ysize, color, parent, parent ? parent->host : nullptr,
                      handler, wm);
}

void remove_window(wm_window* win, window_manager* wm) {
    if (!win) return;
    if (is_window_removed(win)) {
        klog_printf("ERROR: can't remove already removed window (%s)\n", win->name ? win->name : "");
        return;
    }
    if (win->flags & WIN_FLAG_CLOSING) return;  // asked again by a close handler inside it
    hand_event(win, WM_EVT_BEFORE_CLOSE);
    remove_window_tree(win, wm);
}

void remove_window_tree(wm_window* win, window_manager* wm) {
    // A close handler may have removed it already, or ask again while it is being removed.
    if (!win || is_window_removed(win) || (win->flags & WIN_FLAG_CLOSING)) return;
    win->flags |= WIN_FLAG_CLOSING;
    while (win->children_count > 0 && !is_window_removed(win)) {
        wm_window* c = win->children[0];
        hand_event(c, WM_EVT_BEFORE_CLOSE);
        if (c->parent == win && !(c->flags & (WIN_FLAG_REMOVED | WIN_FLAG_CLOSING)))
            remove_window_tree(c, wm);
        else if (win->children_count > 0 && win->children[0] == c)
            remove_child(win, c, wm);  // left behind by its handler: unlink it, or this never ends
    }
    if (is_window_removed(win)) return;
    wm_forget_window(win, wm);
    kmem_free(win->children);
    win->children = nullptr;
    win->children_count = 0;
    kmem_free(win->data);
    win->data = nullptr;
    free_window_region(win);
    free_programs(win);
    if (wm->root == win)
        wm->root = nullptr;
    else if (win->parent)
        remove_child(win->parent, win, wm);
    win->parent = nullptr;
    win->visible = 0;
    win->flags |= WIN_FLAG_REMOVED;
    put_free_record(win, wm);
}

void add_child(wm_window* parent, wm_window* child, window_manager* wm) {
    if (!parent || !child) return;
    // In two children arrays at once, its removal would leave a dangling entry in one.
    if (child->parent) remove_child(child->parent, child, wm);
    append_child(parent, child);
}

void remove_child(wm_window* parent, wm_window* child, window_manager*) {
    if (!parent || !child) return;
    for (int i = 0; i < parent->children_count; i++) {
        if (parent->children[i] != child) continue;
        for (int k = i + 1; k < parent->children_count; k++) parent->children[k - 1] = parent->children[k];
        parent->children_count--;
        if (child->parent == parent) child->parent = nullptr;
        return;
    }
}

// [SECTION] Show, hide, order, search

void show_window(wm_window* win) {
    if (!win || (win->flags & WIN_FLAG_HIDDEN) || is_window_removed(win)) return;
    if (!win->visible) {
        hand_event(win, WM_EVT_BEFORE_SHOW);
        if (is_window_removed(win)) return;
        win->visible = 1;
    }
    uint16_t id = win->id;
    // Handlers may add or remove windows meanwhile: index and identity are checked each turn.
    for (int i = 0; i < win->children_count && !is_window_removed(win) && win->id == id; i++)
        show_window(win->children[i]);
}

void hide_window(wm_window* win) {
    if (!win) return;
    win->visible = 0;
    window_manager* wm = win->wm;
    if (wm && wm->focus_window == win) wm->focus_window = nullptr;
    for (int i = 0; i < win->children_count; i++) hide_window(win->children[i]);
}

int clear_window_hidden(wm_window* win) {
    if (!win) return 0;
    win->flags &= ~WIN_FLAG_HIDDEN;
    if (win->visible) return 0;
    show_window(win);
    return 1;
}

int set_window_hidden(wm_window* win) {
    if (!win) return 0;
    win->flags |= WIN_FLAG_HIDDEN;
    if (!win->visible) return 0;
    hide_window(win);
    return 1;
}

void raise_window(wm_window* win) {
    if (!win || !win->parent) return;
    wm_window* p = win->parent;
    int i = 0;
    while (i < p->children_count && p->children[i] != win) i++;
    if (i >= p->children_count) return;
    for (; i + 1 < p->children_count; i++) p->children[i] = p->children[i + 1];
    p->children[i] = win;
}

int is_window_visible(wm_window* win) {
    return win && win->visible && !region_empty(win) ? 1 : 0;
}

// The window, then its children, then each child's subtree the same way.
template <typename Match>
static wm_window* find_window(wm_window* win, Match match) {
    if (!win) return nullptr;
    if (match(win)) return win;
    for (int i = 0; i < win->children_count; i++)
        if (match(win->children[i])) return win->children[i];
    for (int i = 0; i < win->children_count; i++)
        if (wm_window* found = find_window(win->children[i], match)) return found;
    return nullptr;
}

wm_window* find_window_by_handler(wm_window* win, wm_handler handler) {
    return find_window(win, [handler](const wm_window* w) { return w->handler == handler; });
}

wm_window* find_window_by_handler(wm_handler handler, window_manager* wm) {
    return wm ? find_window_by_handler(wm->root, handler) : nullptr;
}

wm_window* find_window_by_name(wm_window* win, const char* name) {
    return find_window(win, [name](const wm_window* w) { return w->name == name; });
}

void set_action_handler(wm_window* win, wm_action_handler handler, void* user_data, window_manager*) {
    if (!win) return;
    win->action_handler = handler;
    win->action_user_data = user_data;
}

// [SECTION] Drawing

void draw_window(wm_window* win, window_manager* wm) {
    if (!win || wm->draw_held || wm_exit_requested(wm) || !win->visible || !win->region) return;
    draw_window_tree(win, wm);
}

void hold_drawing(bool on, window_manager* wm) {
    bool held = wm->draw_held;
    wm->draw_held = on ? 1 : 0;
    if (held && !on) draw_window(wm->root, wm);
}

void draw_window_tree(wm_window* win, window_manager* wm) {
    if (!win || is_window_removed(win)) return;
    wm->draw_opacity = 255;
    wm->device.dev_screen_lock(win, wm);
    if (!region_empty(win) || (win->flags & WIN_FLAG_DRAW_ALWAYS)) {
        if (hand_event(win, WM_EVT_DRAW) == 0 && !is_window_removed(win))
            fill_window_rect(win, 0, 0, win->xsize, win->ysize, win->color, wm);
    }
    uint16_t id = win->id;
    for (int i = 0; i < win->children_count && !is_window_removed(win) && win->id == id; i++) {
        if (wm_exit_requested(wm)) break;
        wm_window* c = win->children[i];
        if (c->visible && c->region) draw_window_tree(c, wm);
    }
    wm->device.dev_screen_unlock(win, wm);
}

void draw_window_parts(wm_window* win, const pixman_region32* area, wm_part_drawer draw, void* user,
                       window_manager* wm) {
    if (!win || !area || wm->draw_held || wm_exit_requested(wm) || !win->visible || region_empty(win) ||
        is_window_removed(win))
        return;
    pixman_region32_t parts, whole;
    pixman_region32_init(&parts);
    pixman_region32_init(&whole);
    pixman_region32_intersect(&parts, const_cast<pixman_region32*>(area), win->region);
    pixman_region32_copy(&whole, win->region);
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&parts, &n);
    uint16_t id = win->id;
    auto alive = [win, id] { return win->id == id && !is_window_removed(win) && win->region; };
    wm->draw_opacity = 255;
    wm->device.dev_screen_lock(win, wm);
    // The region's contents are swapped, not its pointer: the record keeps owning its block
    // whatever the drawing does to the window.
    for (int i = 0; i < n && alive(); i++) {
        pixman_region32_reset(win->region, &boxes[i]);
        draw(win, user);
    }
    if (alive()) pixman_region32_copy(win->region, &whole);
    wm->device.dev_screen_unlock(win, wm);
    pixman_region32_fini(&whole);
    pixman_region32_fini(&parts);
}

static void draw_own(wm_window* win, void*) {
    if (hand_event(win, WM_EVT_DRAW) == 0 && !is_window_removed(win))
        fill_window_rect(win, 0, 0, win->xsize, win->ysize, win->color, win->wm);
}

void draw_window_area(wm_window* win, const pixman_region32* area, window_manager* wm) {
    draw_window_parts(win, area, draw_own, nullptr, wm);
}

void draw_window_rect(wm_window* win, int x, int y, int xsize, int ysize, window_manager* wm) {
    if (!win || xsize <= 0 || ysize <= 0) return;
    pixman_region32_t area;
    pixman_region32_init_rect(&area, win->screen_x + x, win->screen_y + y, (unsigned)xsize, (unsigned)ysize);
    draw_window_parts(win, &area, draw_own, nullptr, wm);
    pixman_region32_fini(&area);
}

void fill_window_rect(wm_window* win, int x, int y, int xsize, int ysize, uint32_t color,
                      window_manager* wm) {
    if (!win || !win->visible || region_empty(win)) return;
    int64_t x1 = (int64_t)win->screen_x + x, y1 = (int64_t)win->screen_y + y;
    int64_t x2 = x1 + xsize, y2 = y1 + ysize;
    int     n = 0;
    const pixman_box32_t* box = pixman_region32_rectangles(win->region, &n);
    for (int i = 0; i < n; i++, box++) {
        int64_t l = x1 > box->x1 ? x1 : box->x1, t = y1 > box->y1 ? y1 : box->y1;
        int64_t r = x2 < box->x2 ? x2 : box->x2, b = y2 < box->y2 ? y2 : box->y2;
        if (r <= l || b <= t) continue;
        wm->device.dev_draw_frect((int)l, (int)t, (int)(r - l), (int)(b - t), color, wm);
        wm->screen_changed++;
    }
}
