// app/net/module_selector.cpp: the module selector dialog: the type table as a list whose row i
// is entry i (group entries become headings), and the choice handed to the module
// operations. The replace flag and the frame live in the net view's data. Declarations:
// module_selector.h.
#include "app/net/module_selector.h"

#include <cstdio>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/module_ops.h"
#include "app/net/sound_net.h"
#include "base/klist.h"
#include "msynth/msynth_types.h"
#include "widgets/button.h"
#include "widgets/list.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Returns null when the main data is null, so check_brenix_win's result can be passed straight in.
static sound_net_data* net_view(brenix_main_data* d) { return d ? (sound_net_data*)d->net_view_data : nullptr; }

// [SECTION] Create

static void fill_list(wm_window* list) {
    klist_data* items = list_get_items(list);
    if (!items) return;
    // Each type-table entry adds exactly one row, so the list's selected row is the type index
    // that choose passes to module_add_new. An entry with no module type becomes a heading, and
    // headings take the strings from 133 upward in order: the first heading gets 133, the second
    // 134.
    int group = 0;
    for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM; i++) {
        const msynth_type_info* t = msynth_get_type_info(i);
        char line[128];
        if (!msynth_get_module_type(i)) snprintf(line, sizeof(line), "%s", brenix_get_string(133 + (uint32_t)group++));
        else snprintf(line, sizeof(line), " * %s", t && t->name ? t->name : "?");
        klist_add_item(line, 0, items);
    }
}

// Places a button of the caption's optimal width at *x and moves *x past it by the width plus
// ui_margin, so successive calls line buttons up left to right. Controllers 1 and 3 with
// WCTL_REVERSE hold the button E + button_ysize and E from the window's bottom, so it stays in the
// bottom strip when the window is resized.
static wm_window* bottom_button(const char* caption, int* x, wm_action_handler h, module_selector_data* d,
                                window_manager* wm) {
    int E = wm->ui_space;
    int w = button_get_optimal_xsize(caption, d->win->font, 0, wm);
    // Clears button options that an earlier creation may have left in the window manager, so this
    // button gets none.
    wm->opt_button_flags = 0;
    wm_window* b = new_window(caption, *x, 0, w, wm->button_ysize, wm->button_color, d->win, button_handler, wm);
    // On failure *x is not advanced, and the caller's field for this button stays null.
    if (!b) return nullptr;
    set_window_controller(b, 1, wm, WCTL_REVERSE, E + wm->button_ysize, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_REVERSE, E, WCTL_END);
    set_action_handler(b, h, d, wm);
    *x += w + wm->ui_margin;
    return b;
}

// Runs on WM_EVT_AFTER_CREATE. The host is the main window that module_selector_create passes as
// the decorator's host. d->main may be null, and net_view copes with that.
static int selector_create(wm_window* win, module_selector_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = (wm_window*)win->host;
    d->main = check_brenix_win(d->main_win, "module_selector_win_handler");
    int E = wm->ui_space;
    // The list is made 1×1. Its controllers then stretch it to E from the right edge and end it
    // above the button row, which takes button_ysize plus two spaces.
    d->list = new_window("List of modules", E, E, 1, 1, wm->dialog_color, win, list_handler, wm);
    if (d->list) {
        set_window_controller(d->list, 2, wm, WCTL_REVERSE, E, WCTL_END);
        set_window_controller(d->list, 3, wm, WCTL_REVERSE, wm->button_ysize + 2 * E, WCTL_END);
        set_action_handler(d->list, module_selector_list_handler, d, wm);
        fill_list(d->list);
    }
    int x = E;
    // OK, Cancel and Load sit left to right, starting at x = E.
    d->ok = bottom_button(wm_get_string(0), &x, module_selector_ok_handler, d, wm);
    d->cancel = bottom_button(wm_get_string(2), &x, module_selector_cancel_handler, d, wm);
    d->load = bottom_button(wm_get_string(11), &x, module_selector_load_handler, d, wm);
    return 1;
}

void module_selector_create(int replace, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_selector_create");
    sound_net_data* v = net_view(d);
    if (!v) return;
    window_manager* wm = main_win->wm;
    if (!v->selector_win) {
        // The height gives one list row per type entry plus the button row and three spaces. For
        // example, 10 entries of 20 px, 30 px buttons and a 4 px space give 10·20 + 30 + 12 = 242.
        int ysize = (int)MSYNTH_MODULE_TYPES_NUM * wm->list_item_ysize + wm->button_ysize + 3 * wm->ui_space;
        v->selector_win = new_window_with_decorator(brenix_get_string(136), wm->normal_window_xsize, ysize,
                                                       wm->dialog_color, wm->root, main_win,
                                                       module_selector_win_handler, DECOR_FLAG_ESC_CLOSES, wm);
        // The window is made only on first use. Later calls show the same window again, so its
        // data and list survive between uses.
        if (!v->selector_win) return;
    }
    // The flag is set anew each time the selector is shown. choose and the Load handler read it at
    // the moment of choosing.
    v->selector_replace = (uint8_t)(replace ? 1 : 0);
    // The decorator's first child is the selector window, whose data is module_selector_data.
    // Without that child nothing is shown.
    wm_window* sel = v->selector_win->children_count > 0 ? v->selector_win->children[0] : nullptr;
    if (!sel) return;
    // The title switches between string 136 (new module) and 137 (replace) on every showing.
    sel->name = brenix_get_string(replace ? 137 : 136);
    module_selector_data* s = (module_selector_data*)sel->data;
    // Focus goes to the list so that Enter, double click and Escape reach
    // module_selector_list_handler. The selector window takes focus when the list is missing.
    set_focus_window(s && s->list ? s->list : sel, wm);
    show_window(v->selector_win);
    raise_window(v->selector_win);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// [SECTION] Closing and choosing

static void hide_selector(module_selector_data* d, window_manager* wm) {
    // Focus returns to the root before hiding, so the hidden list no longer takes keys.
    set_focus_window(wm->root, wm);
    // Only the decorator frame is hidden. The selector and its data stay for the next showing.
    if (d->win->parent) hide_window(d->win->parent);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

static void choose(module_selector_data* d, window_manager* wm) {
    // The selected row is the type index; -1 means no selection.
    int type = list_get_selected(d->list);
    d->win->action_result = type;
    sound_net_data* v = net_view(d->main);
    // The replace flag is read before hiding, while the view data is known to be at hand.
    int replace = v ? v->selector_replace : 0;
    hide_selector(d, wm);
    // The selector is hidden first, then the module is added with close_group 1, so the add is one
    // closed undo step. A heading row makes module_add_new return -1 and adds nothing.
    if (type >= 0) module_add_new(type, replace, 1, d->main_win);
}

int module_selector_ok_handler(void* user_data, wm_window*, window_manager* wm) {
    choose((module_selector_data*)user_data, wm);
    return 0;
}

int module_selector_list_handler(void* user_data, wm_window* list, window_manager* wm) {
    module_selector_data* d = (module_selector_data*)user_data;
    switch (list_get_last_action(list)) {
    case LIST_ACTION_ENTER:
    // Enter and double click choose like OK. Escape goes through the same close request as Cancel,
    // so both hide the selector with action_result -1.
    case LIST_ACTION_DOUBLE_CLICK: choose(d, wm); break;
    case LIST_ACTION_ESCAPE:       send_simple_event(d->win, WM_EVT_CLOSE_REQUEST, wm); break;
    default:                       break;
    }
    return 0;
}

int module_selector_cancel_handler(void* user_data, wm_window*, window_manager* wm) {
    send_simple_event(((module_selector_data*)user_data)->win, WM_EVT_CLOSE_REQUEST, wm);
    return 0;
}

int module_selector_load_handler(void* user_data, wm_window*, window_manager* wm) {
    module_selector_data* d = (module_selector_data*)user_data;
    sound_net_data* v = net_view(d->main);
    // The replace flag is read before the close request hides the selector. module_load then opens
    // its file dialog (ask 1, path ignored) and replaces the selected module when the flag is set.
    int replace = v ? v->selector_replace : 0;
    send_event_now(d->win, WM_EVT_CLOSE_REQUEST, wm);
    module_load(nullptr, 1, replace, d->main_win);
    return 0;
}

// [SECTION] Window handler

int module_selector_win_handler(wm_event* event, window_manager* wm) {
    // Answered before any data exists, so the window manager can allocate module_selector_data.
    // Until then the data is null and widget_no_data handles the event.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(module_selector_data);
    module_selector_data* d = (module_selector_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return selector_create(event->window, d, wm);
    // A close request hides the selector rather than destroying it, and marks the choice as
    // cancelled.
    case WM_EVT_CLOSE_REQUEST:
        d->win->action_result = -1;
        hide_selector(d, wm);
        return 1;
    // Touch events are reported as handled here and go no further.
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}
