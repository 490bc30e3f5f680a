// modules/msynth_submod.cpp: the sub-module slot window, its type list popup and the choices
// it carries out on the owner's container. Record: msynth_submod.h.
//
// Everything here runs on the user-interface thread. The owner renders its sub-modules inside
// its own render, which the net runs only while it holds the owner's mutex, so every change
// of the container happens under that mutex; an owner without one is refused. The file
// dialogs and the question run nested event loops: the slot, its panel or the owner may go
// meanwhile, so the handler goes on only while the slot window and the owner module remain.
#include "modules/msynth_submod.h"

#include <cstring>

#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_proj_file.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_ctl.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// [SECTION] Helpers

static msynth_submod* slot_of(wm_window* win) {
    // A window counts as a slot only if it runs msynth_submod_handler. Every public function
    // therefore does nothing, and returns its neutral value, for NULL or for any other kind of
    // window.
    return win && win->handler == msynth_submod_handler ? (msynth_submod*)win->data : nullptr;
}

// NULL before msynth_submod_set_owner gives a holder, and also while the owner has no container.
static msynth_brenix* container_of(const msynth_submod* s) { return s && s->holder ? *s->holder : nullptr; }

// Engine 0 of the container, or NULL when there is no container or it holds no engines. The value
// slider is both set up and normalized through this engine.
static brenix_engine* first_engine(msynth_brenix* c) {
    return c && c->engines_num > 0 && c->engines ? c->engines[0] : nullptr;
}

// The result is stored before the handler runs because handlers read it from win->action_result,
// as msynth_submod_action_handler does.
static void call_action(wm_window* win, int32_t result, window_manager* wm) {
    win->action_result = result;
    if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

// The owner's mutex, locked; NULL (logged) when the owner has none or the lock failed.
static kmutex* lock_owner(const msynth_submod* s, const char* what) {
    kmutex* m = msynth_get_module_mutex((uint32_t)s->module, s->net);
    if (!m) return nullptr;  // "Module %s has no mutex!" is logged: the render would race us
    int err = kmutex_lock(m);
    // The lock failed, so nothing is held; the caller gets NULL and must not unlock.
    if (err) {
        klog_printf("%s: mutex lock error %d\n", what, err);
        return nullptr;
    }
    return m;
}

// [SECTION] Binding and refresh

void msynth_submod_set_owner(wm_window* win, int mod_num, int count, int engine_flags, msynth_brenix** holder) {
    // Only records the binding; nothing is shown anew here, so the caller refreshes the slot
    // afterwards.
    msynth_submod* s = slot_of(win);
    if (!s) return;
    s->module = mod_num;
    s->count = count;
    s->engine_flags = engine_flags;
    s->holder = holder;
}

int32_t msynth_submod_refresh(wm_window* win, uint32_t flags, int mod_num) {
    return slot_of(win) ? msynth_submod_reinit(win, flags, mod_num) : 0;
}

// A missing child adds 0. Otherwise the hide/show result is added to reinit's count of children
// whose visibility changed.
static int set_visible(wm_window* w, bool visible) {
    if (!w) return 0;
    return visible ? clear_window_hidden(w) : set_window_hidden(w);
}

// m is NULL when the slot is unbound, has no container, or the container has no module. In that
// case the name shows text 119 and both sliders are hidden.
int32_t msynth_submod_reinit(wm_window* win, uint32_t flags, int mod_num) {
    msynth_submod* s = slot_of(win);
    if (!s) return 0;
    window_manager* wm = win->wm;
    msynth_brenix* c = container_of(s);
    msynth_module* m = msynth_brenix_get_module(c);
    int changed = 0;
    if ((flags & MSYNTH_SUBMOD_NAME) && s->name_button)
        button_set_value_text(s->name_button, m ? m->name : msynth_get_text(119));
    if (flags & MSYNTH_SUBMOD_CTL_LIST) {
        changed += set_visible(s->ctl_scrollbar, m != nullptr);
        if (m && s->ctl_scrollbar) {
            // Names joined by code 1, not ";", so that a name may hold ";".
            char* names = kmem_strdup("");
            for (uint32_t i = 0; i < m->ctls_num && names; i++) {
                if (i) names = kmem_strcat(names, "\x01");
                if (names) names = kmem_strcat(names, m->ctls[i].name ? m->ctls[i].name : "");
            }
            scrollbar_set_values(s->ctl_scrollbar, names, '\x01');
            kmem_free(names);
            // Slider positions are controller indices: 5 controllers give 0..4. An empty list
            // still gets 0 as its maximum.
            int max = m->ctls_num > 0 ? (int)m->ctls_num - 1 : 0;
            scrollbar_set_parameters(s->ctl_scrollbar, SCROLLBAR_KEEP_VALUE, max, 1, 1, wm);
        }
    }
    if (flags & MSYNTH_SUBMOD_CTL_VALUE) {
        // -1 when the slot has no controller slider, which keeps the value slider hidden.
        int ctl = s->ctl_scrollbar ? scrollbar_get_value(s->ctl_scrollbar) : -1;
        bool show = m && ctl >= 0;
        changed += set_visible(s->value_scrollbar, show);
        // Skipped while the value slider is being edited, so a refresh does not replace a value in
        // progress.
        if (show && s->value_scrollbar && !scrollbar_is_editing(s->value_scrollbar))
            module_ctl_scrollbar_setup((uint32_t)mod_num, (uint32_t)ctl, s->value_scrollbar, first_engine(c), wm);
    }
    return changed;
}

int32_t msynth_submod_get_ctl(wm_window* win) {
    msynth_submod* s = slot_of(win);
    return s && s->ctl_scrollbar ? scrollbar_get_value(s->ctl_scrollbar) : -1;
}

// The value is set before reinit so that the list and the value slider show the new controller.
// The caller recomputes the regions when the returned count is nonzero.
int32_t msynth_submod_set_ctl(wm_window* win, int32_t ctl) {
    msynth_submod* s = slot_of(win);
    if (!s || !s->ctl_scrollbar) return -1;
    scrollbar_set_value(s->ctl_scrollbar, ctl, win->wm);
    return msynth_submod_reinit(win, MSYNTH_SUBMOD_CTL_LIST | MSYNTH_SUBMOD_CTL_VALUE, 1);
}

// Shows the slot anew after its sub-modules changed.
static void refresh_all(wm_window* win, window_manager* wm) {
    // Regions are recomputed only when a child's visibility changed; the slot is redrawn every
    // time.
    if (msynth_submod_reinit(win, MSYNTH_SUBMOD_ALL, 1)) recalc_regions(wm);
    draw_window(win, wm);
}

// [SECTION] The slot window

static wm_window* new_slider(msynth_submod* s, int y, wm_action_handler action, window_manager* wm) {
    // The expanded flag is set in the window manager's scrollbar options just before new_window,
    // so the new slider is made with it.
    wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
    wm_window* b = new_window("", 0, y, 1, wm->slider_ysize, wm->scroll_color, s->window, scrollbar_handler, wm);
    if (!b) return nullptr;
    // Controllers 0 and 2 keep the slider at x 0 and as wide as the slot. Its height is
    // slider_ysize at row y.
    set_window_controller(b, 0, wm, 0, WCTL_END);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    set_action_handler(b, action, s, wm);
    return b;
}

// Starts unbound (module -1, holder NULL), taking the net from the window's host. The three rows
// sit step apart: with slider_ysize 20 and ui_space 4, the name button is at y 0, the controller
// slider at 24 and the value slider at 48.
static int slot_create(wm_window* win, msynth_submod* s, window_manager* wm) {
    s->window = win;
    s->net = (msynth_net*)win->host;
    s->module = -1;
    s->holder = nullptr;
    // Set right before the name button is made, so the button is created frameless and showing a
    // value.
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_VALUE;
    s->name_button = new_window(win->name, 0, 0, 1, wm->slider_ysize, wm->button_color, win, button_handler, wm);
    if (s->name_button) {
        set_window_controller(s->name_button, 0, wm, 0, WCTL_END);
        set_window_controller(s->name_button, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        set_action_handler(s->name_button, msynth_submod_name_handler, s, wm);
    }
    int step = wm->slider_ysize + wm->ui_space;
    s->ctl_scrollbar = new_slider(s, step, msynth_submod_ctl_handler, wm);
    if (s->ctl_scrollbar) {
        scrollbar_set_name(s->ctl_scrollbar, brenix_get_string(252), wm);
        // A provisional range; reinit replaces it with the controller count once a module exists.
        scrollbar_set_parameters(s->ctl_scrollbar, SCROLLBAR_KEEP_VALUE, 32, 1, 1, wm);
    }
    s->value_scrollbar = new_slider(s, 2 * step, msynth_submod_ctl_value_handler, wm);
    // No holder yet, so this shows text 119 on the name and hides both sliders.
    msynth_submod_reinit(win, MSYNTH_SUBMOD_ALL, 1);
    return 1;
}

static int slot_draw(wm_window* win, msynth_submod* s, window_manager* wm) {
    msynth_brenix* c = container_of(s);
    // Refresh requests left in the container are applied on the next draw and then cleared, so
    // each request is carried out once.
    if (c && c->refresh_flags) {
        if (msynth_submod_reinit(win, c->refresh_flags, 1)) recalc_regions(wm);
        c->refresh_flags = 0;
    }
    return 0;  // the window manager fills the slot and draws the children
}

int msynth_submod_handler(wm_event* evt, window_manager* wm) {
    // Answered before the window or its data can be looked at, since the manager asks for the size
    // before the data exists.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(msynth_submod);
    wm_window* win = evt->window;
    msynth_submod* s = win ? (msynth_submod*)win->data : nullptr;
    if (!s) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return slot_create(win, s, wm);
    case WM_EVT_BEFORE_CLOSE:
        // The popup is a child of the root, not of the slot, so it would outlive the slot unless
        // removed here.
        if (s->list_popup) remove_window(s->list_popup, wm);
        s->list_popup = nullptr;
        return 1;
    case WM_EVT_DRAW: return slot_draw(win, s, wm);
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}

int msynth_submod_ctl_handler(void* user_data, wm_window*, window_manager* wm) {
    msynth_submod* s = (msynth_submod*)user_data;
    if (!s) return 0;
    // A new controller was picked: only the value slider is rebuilt, then the owner is told with
    // MSYNTH_SUBMOD_CTL_CHOSEN.
    if (msynth_submod_reinit(s->window, MSYNTH_SUBMOD_CTL_VALUE, 1)) recalc_regions(wm);
    draw_window(s->window, wm);
    call_action(s->window, MSYNTH_SUBMOD_CTL_CHOSEN, wm);
    return 0;
}

int msynth_submod_ctl_value_handler(void* user_data, wm_window*, window_manager* wm) {
    msynth_submod* s = (msynth_submod*)user_data;
    msynth_brenix* c = container_of(s);
    brenix_engine* e = first_engine(c);
    // A NULL user_data also ends here, because container_of and first_engine both give NULL.
    // Values are sent only once the slot is bound and an engine exists.
    if (!e || s->module < 0) return 0;
    int ctl = scrollbar_get_value(s->ctl_scrollbar);
    int v = scrollbar_get_value(s->value_scrollbar);
    // Both slider values are read before locking; the event is built and handled under the owner's
    // mutex, so the owner's render never sees a half-applied value.
    kmutex* m = lock_owner(s, "msynth_submod_ctl_value_handler");
    if (!m) return 0;
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    evt.ctl.num = (uint16_t)ctl;
    // msynth_normalize_ctl_value turns the slider position v of controller ctl into the value the
    // event carries, cut to 16 bits.
    evt.ctl.val = (uint16_t)msynth_normalize_ctl_value(1, ctl, v, 1, e->net);
    msynth_brenix_handle_event(0, &evt, c);  // every identical copy gets the value
    // Unlocked before msynth_count_change and the owner's action, neither of which needs the mutex
    // here.
    kmutex_unlock(m);
    // The owner saves its sub-modules: the copies' controllers are no events of its own net.
    msynth_count_change(s->module, s->net);
    call_action(s->window, MSYNTH_SUBMOD_CTL_SENT, wm);
    return 0;
}

// [SECTION] The type list

int msynth_submod_name_handler(void* user_data, wm_window*, window_manager* wm) {
    msynth_submod* s = (msynth_submod*)user_data;
    if (!s) return 0;
    if (!s->list_popup) {
        // The popup is made once and then reused, sized for every type plus a button row. With 10
        // types, items of 16, buttons of 24 and ui_space 4, it is 160 + 24 + 12 = 196 high.
        int ysize = wm->list_item_ysize * brenix_effect_types_count + wm->button_ysize + 3 * wm->ui_space;
        s->list_popup = new_window_with_decorator(msynth_get_text(240), wm->normal_window_xsize, ysize, wm->dialog_color,
                                                  wm->root, s->net, msynth_submod_list_handler, DECOR_FLAG_ESC_CLOSES, wm);
        if (!s->list_popup) return 0;
    }
    // list_popup is the decorator frame, so the list window with the data is looked up inside it
    // by handler.
    wm_window* lw = find_window_by_handler(s->list_popup, msynth_submod_list_handler);
    msynth_submod_list* l = lw ? (msynth_submod_list*)lw->data : nullptr;
    if (!l) return 0;
    msynth_module* m = msynth_brenix_get_module(container_of(s));
    int sel = -1;
    // Marks the current type: the index whose handler equals the first sub-module's, or -1 when
    // there is no module or its type is not listed.
    for (int i = 0; m && i < brenix_effect_types_count; i++)
        if (brenix_effect_types[i] == m->handler) sel = i;
    list_select_item(l->list, sel, true);
    set_focus_window(s->list_popup, wm);
    show_window(s->list_popup);
    raise_window(s->list_popup);
    // Regions are recomputed and the root redrawn because the popup was hidden until now and
    // overlaps other windows.
    recalc_regions(wm);
    draw_window(wm->root, wm);
    // Set every time: a popup shown again acts on the slot that opened it.
    set_action_handler(lw, msynth_submod_action_handler, s, wm);
    return 0;
}

static int list_create(wm_window* win, msynth_submod_list* l, window_manager* wm) {
    l->window = win;
    l->host = (msynth_net*)win->host;
    int E = wm->ui_space;
    // The list keeps a margin of ui_space and leaves button_ysize + 2 * ui_space below it for the
    // row of buttons.
    l->list = new_window("List of submodules", 0, 0, 1, 1, wm->list_background, win, list_handler, wm);
    if (l->list) {
        set_window_controller(l->list, 0, wm, E, WCTL_END);
        set_window_controller(l->list, 1, wm, E, WCTL_END);
        set_window_controller(l->list, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
        set_window_controller(l->list, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->button_ysize + 2 * E, WCTL_END);
        set_action_handler(l->list, msynth_submod_list_event_handler, l, wm);
    }
    // Each button pairs a wm_get_string text number with its handler, in the order the header
    // gives for buttons[].
    static constexpr struct {
        uint32_t          text;
        wm_action_handler action;
    } buttons[5] = {
        {0, msynth_submod_list_select_handler},  {2, msynth_submod_list_close_handler},
        {11, msynth_submod_list_load_handler},   {12, msynth_submod_list_save_handler},
        {18, msynth_submod_list_remove_handler},
    };
    // Buttons run left to right at their best widths, ui_margin apart. x advances even when a
    // button fails, so the others keep their places: with E 4, widths 30 and 50 and a margin of 2,
    // x is 4, 36, then 88.
    int x = E;
    for (int i = 0; i < 5; i++) {
        const char* caption = wm_get_string(buttons[i].text);
        int w = button_get_optimal_xsize(caption, win->font, 1, wm);
        wm_window* b = new_window(caption, x, 0, w, wm->button_ysize, wm->button_color, win, button_handler, wm);
        l->buttons[i] = b;
        x += w + wm->ui_margin;
        if (!b) continue;
        set_window_controller(b, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
        set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->button_ysize + E, WCTL_END);
        set_action_handler(b, buttons[i].action, l, wm);
    }
    klist_data* items = l->list ? list_get_items(l->list) : nullptr;
    // Each type's handler is asked for its name with MSYNTH_CMD_GET_NAME, no module (-1) and no
    // data. An unnamed type still gets an empty item, so item i is always brenix_effect_types[i],
    // which the select handler's index depends on.
    for (int i = 0; items && i < brenix_effect_types_count; i++) {
        msynth_event evt;
        memset(&evt, 0, sizeof(evt));
        evt.command = MSYNTH_CMD_GET_NAME;
        const char* name = (const char*)brenix_effect_types[i](-1, &evt, nullptr);
        klist_add_item(name ? name : "", 0, items);
    }
    return 1;
}

int msynth_submod_list_handler(wm_event* evt, window_manager* wm) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(msynth_submod_list);
    wm_window* win = evt->window;
    msynth_submod_list* l = win ? (msynth_submod_list*)win->data : nullptr;
    if (!l) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return list_create(win, l, wm);
    case WM_EVT_CLOSE_REQUEST:
        // Hidden, not removed: the slot shows it again on the next press.
        set_focus_window(wm->root, wm);
        if (win->parent) hide_window(win->parent);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 1;
    case WM_EVT_BEFORE_CLOSE: return 1;
    default: return module_panel_pointer_event(evt) ? 1 : 0;
    }
}

int msynth_submod_list_select_handler(void* user_data, wm_window*, window_manager* wm) {
    msynth_submod_list* l = (msynth_submod_list*)user_data;
    if (!l) return 0;
    // The popup hides first, then the selected index becomes the action result. Casting to
    // uint32_t turns -1 (no selection) into a huge value, so it fails the range check and the
    // popup just closes.
    send_simple_event(l->window, WM_EVT_CLOSE_REQUEST, wm);
    klist_data* items = l->list ? list_get_items(l->list) : nullptr;
    int sel = l->list ? list_get_selected(l->list) : -1;
    if (items && (uint32_t)sel < klist_get_items_num(items)) call_action(l->window, sel, wm);
    return 0;
}

int msynth_submod_list_close_handler(void* user_data, wm_window*, window_manager* wm) {
    msynth_submod_list* l = (msynth_submod_list*)user_data;
    if (l) send_simple_event(l->window, WM_EVT_CLOSE_REQUEST, wm);
    return 0;
}

static int list_file_choice(msynth_submod_list* l, int32_t choice, window_manager* wm) {
    if (!l) return 0;
    // The request is handled at once, before the action, whose file dialogs and question run
    // nested loops.
    send_event_now(l->window, WM_EVT_CLOSE_REQUEST, wm);
    call_action(l->window, choice, wm);
    return 0;
}

// Load, Save and Delete differ only in the negative choice code the action handler receives.
int msynth_submod_list_load_handler(void* user_data, wm_window*, window_manager* wm) {
    return list_file_choice((msynth_submod_list*)user_data, MSYNTH_SUBMOD_LOAD, wm);
}
int msynth_submod_list_save_handler(void* user_data, wm_window*, window_manager* wm) {
    return list_file_choice((msynth_submod_list*)user_data, MSYNTH_SUBMOD_SAVE, wm);
}
int msynth_submod_list_remove_handler(void* user_data, wm_window*, window_manager* wm) {
    return list_file_choice((msynth_submod_list*)user_data, MSYNTH_SUBMOD_DELETE, wm);
}

int msynth_submod_list_event_handler(void* user_data, wm_window* win, window_manager* wm) {
    // Enter and double-click act as OK and Escape as Cancel; every other list action, such as a
    // single click, only moves the selection.
    switch (list_get_last_action(win)) {
    case LIST_ACTION_ENTER:
    case LIST_ACTION_DOUBLE_CLICK: return msynth_submod_list_select_handler(user_data, win, wm);
    case LIST_ACTION_ESCAPE:       return msynth_submod_list_close_handler(user_data, win, wm);
    default:                       return 0;
    }
}

// [SECTION] Choices

// The slot that s was, when the slot window and its owner module outlived a nested loop.
static msynth_submod* slot_kept(const module_panel_ref* kept) {
    // slot_of checks again that the kept window is still a slot. Callers must continue with the
    // returned pointer, never the old s, and stop on NULL.
    return module_panel_kept(kept) ? slot_of(kept->win) : nullptr;
}

// Makes the container when needed and replaces its modules by type h or by the file at path.
// 0, or the replace's error (the old modules stay when the file does not load).
static int replace_modules(msynth_submod* s, msynth_handler h, const char* path) {
    // Without a mutex nothing is touched and 1 is returned. The container is made on first use for
    // the owner module, and r stays 1 if it cannot be made. Load passes h as NULL and a path; a
    // type choice passes h and no path, making s->count copies.
    kmutex* m = lock_owner(s, "msynth_submod_action_handler");
    if (!m) return 1;
    int r = 1;
    if (!*s->holder) *s->holder = msynth_brenix_new(s->net, s->module, 1, (uint32_t)s->engine_flags);
    if (*s->holder) r = msynth_brenix_replace_modules(h, path, 0, s->count, *s->holder);
    kmutex_unlock(m);
    return r;
}

// Writes sub-module 1 as a module file through a temporary file: 0 when the file holds it.
static int save_module(msynth_submod* s, const char* path) {
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf);
    if (!f) return 1;
    int r = 1;
    // When the lock fails, r stays 1, so the temporary file is closed as a failure.
    if (kmutex* m = lock_owner(s, "msynth_submod_action_handler")) {
        r = msynth_brenix_save_module(f, *s->holder);
        kmutex_unlock(m);
    }
    // 0 only when both the write and the close succeed; either failure gives 1.
    return kfs_safe_close(&sf, r == 0) != 0 || r != 0;
}

// Runs the file dialog; a copy of the chosen path (kmem), or NULL when none was chosen.
static char* ask_path(uint32_t title, const char* props, const char* def_name, uint32_t flags, window_manager* wm) {
    const char* p = fdialog(brenix_get_string(title), "brnsynth", props, def_name, flags, wm);
    // An empty path counts as no choice, like NULL. The caller frees the copy with kmem_free.
    return p && p[0] ? kmem_strdup(p) : nullptr;
}

int msynth_submod_action_handler(void* user_data, wm_window* win, window_manager* wm) {
    msynth_submod* s = (msynth_submod*)user_data;
    // Unbound slots and owners without a mutex are refused before any dialog opens.
    if (!s || !win || s->module < 0 || !s->holder) return 0;
    if (!msynth_get_module_mutex((uint32_t)s->module, s->net)) return 0;  // no lock: refused (logged)
    int32_t choice = win->action_result;
    // Taken before any nested loop, so that after a dialog slot_kept can tell whether the slot and
    // owner still exist.
    module_panel_ref kept = module_panel_keep(s->window, (uint32_t)s->module, s->net);
    if (choice >= 0) {
        if (choice >= brenix_effect_types_count) return 0;
        // A type choice opens no dialog, so s stays valid. Its result is not checked, and the
        // common tail below runs in every case.
        replace_modules(s, brenix_effect_types[choice], nullptr);
    } else if (choice == MSYNTH_SUBMOD_LOAD) {
        char* path = ask_path(166, ".brenix_submod_l", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
        // After the dialog, s is fetched again. It is NULL when no file was chosen or the slot
        // went away; r then stays 0, so no error is shown and the handler returns.
        s = path ? slot_kept(&kept) : nullptr;
        int r = s ? replace_modules(s, nullptr, path) : 0;
        if (r) edialog(brenix_get_string(437), path, wm);  // the old sub-modules stay
        kmem_free(path);
        if (!s || r) return 0;
    } else if (choice == MSYNTH_SUBMOD_SAVE) {
        msynth_module* m = msynth_brenix_get_module(container_of(s));
        if (!m) return 0;
        char name[MSYNTH_NAME_LEN + 1];
        // The name is copied before the dialog because the module may go while it runs.
        memcpy(name, m->name, sizeof(name));
        char* path = ask_path(167, ".brenix_submod_s", name, 0, wm);
        s = path ? slot_kept(&kept) : nullptr;
        // The module is checked again after the dialog. A save changes nothing, so it returns
        // without msynth_count_change or a refresh.
        if (s && msynth_brenix_get_module(container_of(s)) && save_module(s, path) != 0)
            edialog(brenix_get_string(438), path, wm);
        kmem_free(path);
        return 0;
    } else if (choice == MSYNTH_SUBMOD_DELETE) {
        if (!container_of(s)) return 0;
        // Only an answer of 0 goes on to delete. The slot is fetched again because the question
        // runs a nested loop.
        int answer = dialog(nullptr, msynth_get_text(241), wm_get_string(3), wm);
        s = slot_kept(&kept);
        if (answer != 0 || !s || !container_of(s)) return 0;
        kmutex* m = lock_owner(s, "msynth_submod_action_handler");
        if (!m) return 0;
        msynth_brenix_remove(*s->holder);
        *s->holder = nullptr;
        kmutex_unlock(m);
    } else {
        return 0;
    }
    // Reached only after a type replace, a successful load or a delete: the owner learns of the
    // change, the slot shows the new sub-modules, and the owner gets MSYNTH_SUBMOD_REPLACED.
    msynth_count_change(s->module, s->net);
    refresh_all(s->window, wm);
    call_action(s->window, MSYNTH_SUBMOD_REPLACED, wm);
    return 0;
}
