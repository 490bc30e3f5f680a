// app/windows/cpu_usage.cpp: the CPU usage window: while it is open the module net measures the
// audio thread's time per module; every 500 ms the list shows each load since the last
// reading and the total. Declarations: cpu_usage.h.
#include "app/windows/cpu_usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "app/windows/module_props.h"
#include "app/windows/props_calls.h"
#include "app/tool_window.h"
#include "base/klist.h"
#include "base/text_convert.h"
#include "widgets/button.h"
#include "widgets/list.h"
#include "widgets/popup.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Period of the timer added in create. Each tick rereads every module's load, so each figure
// covers about the last half second.
constexpr int REFRESH_MS = 500;

// Null when the window has no main data. Every caller checks the result before it touches the net.
static brenix_engine* engine_of(const cpu_usage_data* d) { return d->md ? d->md->engine : nullptr; }

// Rebuilds the whole list on each call. The selected module's row is found while rows are added,
// so its index is the item count just before that row goes in.
void cpu_usage_refresh(cpu_usage_data* d) {
    brenix_engine* e = engine_of(d);
    klist_data* items = list_get_items(d->list);
    // Without an engine or an item list, the list is left as it was.
    if (!e || !items) return;
    msynth_net* net = e->net;
    klist_clear(items);
    int sel_row = -1;
    // Room for the module number, the name, the separators and the percentage; snprintf truncates
    // anything longer.
    char line[MSYNTH_NAME_LEN + 48], num[8];
    // Starts at 1, so module 0 never gets a row; missing modules get no row either.
    for (uint32_t i = 1; i < net->mods_num; i++) {
        msynth_module* m = msynth_get_module(i, net);
        if (!m) continue;
        float load = msynth_get_cpu_load((int32_t)i, 1, net);
        module_number_to_hex(num, sizeof(num), i);
        snprintf(line, sizeof(line), "%s.%s: %.1f%%", num, m->name, (double)load);
        // sel_row stays -1 when the selected module has no row.
        if ((int32_t)i == e->sels) sel_row = (int)klist_get_items_num(items);
        // The second argument marks generator rows.
        klist_add_item(line, (m->flags & MSYNTH_FLAG_GENERATOR) ? 1 : 0, items);
    }
    // Only the first refresh resets the selection and selects with scrolling; later refreshes
    // select without scrolling.
    if (d->first_refresh) {
        klist_reset_selection(items);
        if (sel_row >= 0) list_select_item(d->list, sel_row, true);
        d->first_refresh = 0;
    } else if (!list_is_pressed(d->list) && list_get_selected(d->list) != sel_row) {
        list_select_item(d->list, sel_row, false);
    }
}

void cpu_usage_timer(void* user_data, wm_timer*, window_manager* wm) {
    cpu_usage_data* d = (cpu_usage_data*)user_data;
    // Metering is turned on again on every tick, not only in create.
    if (brenix_engine* e = engine_of(d)) msynth_set_cpu_metering(1, e->net);
    // The per-module loads are read here, before draw reads the total.
    cpu_usage_refresh(d);
    draw_window(d->win, wm);
}

int cpu_usage_close_handler(void* user_data, wm_window*, window_manager* wm) {
    cpu_usage_data* d = (cpu_usage_data*)user_data;
    // Also reached from the list on Escape. Focus then goes back to the root, and the regions are
    // recomputed before the root is redrawn.
    remove_window(d->win, wm);
    set_focus_window(wm->root, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

// The module of the selected item: its text up to the first "." as a hexadecimal number.
static int module_of_item(cpu_usage_data* d) {
    klist_data* items = list_get_items(d->list);
    int row = list_get_selected(d->list);
    if (!items || row < 0) return -1;
    const char* text = klist_get_item((uint32_t)row, items);
    if (!text) return -1;
    char num[32];
    // cpu_usage_refresh writes each row as number, ".", name, so the text before the first "." is
    // the number. For "1A.Osc: 2.5%" that is "1A", read as 26.
    size_t n = strcspn(text, ".");
    // A longer prefix is cut to 31 characters to fit num.
    n = std::min(n, sizeof(num) - 1);
    memcpy(num, text, n);
    num[n] = 0;
    return hex_string_to_int(num);
}

int cpu_usage_list_handler(void* user_data, wm_window* win, window_manager* wm) {
    cpu_usage_data* d = (cpu_usage_data*)user_data;
    int action = list_get_last_action(win);
    // Escape closes the window the same way the close button does.
    if (action == LIST_ACTION_ESCAPE) return cpu_usage_close_handler(d, win, wm);
    // Any other list action is ignored.
    if (action != LIST_ACTION_MOVE && action != LIST_ACTION_ENTER && action != LIST_ACTION_CLICK &&
        action != LIST_ACTION_RIGHT_CLICK && action != LIST_ACTION_DOUBLE_CLICK)
        return 0;
    brenix_engine* e = engine_of(d);
    int mod = module_of_item(d);
    // A non-null e means d->md is also set, which the right-click branch below reads. Numbers
    // outside the net are ignored.
    if (!e || mod < 0 || (uint32_t)mod >= e->net->mods_num) return 0;
    // The module becomes the selected one, and also the last generator when it is a generator. The
    // controls of the main window are then rebuilt.
    e->sels = mod;
    msynth_module* m = msynth_get_module((uint32_t)mod, e->net);
    if (m && (m->flags & MSYNTH_FLAG_GENERATOR)) e->lgen = mod;
    module_ctls_reinit(d->parent, 0);
    draw_window(wm->root, wm);
    // A double click opens the module properties. A right click opens the net view's module menu,
    // only when that view has menu text, and runs the chosen item.
    if (action == LIST_ACTION_DOUBLE_CLICK) {
        show_module_props(d->parent);
    } else if (sound_net_data* v = (sound_net_data*)d->md->net_view_data;
               action == LIST_ACTION_RIGHT_CLICK && v && v->menu_text) {
        int item = popup_menu(brenix_get_string(125), v->menu_text, POPUP_AT_POINTER, POPUP_AT_POINTER,
                              wm->menu_color, wm);
        if (item >= 0) module_menu_op(v, item);
    }
    return 0;
}

static int create(wm_window* win, cpu_usage_data* d, window_manager* wm) {
    d->win = win;
    d->parent = (wm_window*)win->host;
    d->md = check_brenix_win(d->parent, "cpu_usage_win_handler");
    // Stays -1 until add_timer below.
    d->timer = -1;
    // A is the height of the top row: at least a button high, and at least two text lines for the
    // header string and the total that draw prints.
    int G = wm->ui_space, A = std::max((int)wm->button_ysize, 2 * font_char_height(win->font, wm));
    // Created 1 by 1 below the top row. The controllers for edges 2 and 3 stretch it to G short of
    // the window's right and bottom.
    d->list = new_window("Module list", G, 2 * G + A, 1, 1, wm->list_background, win, list_handler, wm);
    if (d->list) {
        set_window_controller(d->list, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_window_controller(d->list, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_action_handler(d->list, cpu_usage_list_handler, d, wm);
    }
    const char* close = wm_get_string(8);
    int bw = button_get_optimal_xsize(close, win->font, 0, wm);
    d->close = new_window(close, 0, G, bw, A, wm->button_color, win, button_handler, wm);
    if (d->close) {
        // Edge 0 at bw + G from the right and edge 2 at G from it keep the button bw wide at the
        // top right.
        set_window_controller(d->close, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, bw + G, WCTL_END);
        set_window_controller(d->close, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_action_handler(d->close, cpu_usage_close_handler, d, wm);
    }
    // Metering is on before the first refresh, which reads the loads straight away with
    // first_refresh set.
    if (brenix_engine* e = engine_of(d)) msynth_set_cpu_metering(1, e->net);
    d->timer = add_timer(cpu_usage_timer, d, REFRESH_MS, wm);
    d->first_refresh = 1;
    cpu_usage_refresh(d);
    return 1;
}

static int draw(wm_window* win, cpu_usage_data* d, window_manager* wm) {
    brenix_engine* e = engine_of(d);
    int G = wm->ui_space;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color3;
    draw_string(brenix_get_string(128), 2, 2, wm);
    char total[64];
    // Module -1 gives the total load; without an engine, 0.0 is shown.
    snprintf(total, sizeof(total), "%s: %.1f%%", brenix_get_string(164), e ? (double)msynth_get_cpu_load(-1, 1, e->net) : 0.0);
    draw_string(total, G, char_height(wm) + G, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int cpu_usage_win_handler(wm_event* event, window_manager* wm) {
    // Answered before the data pointer exists.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(cpu_usage_data);
    wm_window* win = event->window;
    cpu_usage_data* d = (cpu_usage_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE:
        // Metering goes off and the timer is removed. The main data's pointer is cleared only if
        // it still names this window.
        if (brenix_engine* e = engine_of(d)) msynth_set_cpu_metering(0, e->net);
        remove_timer(d->timer, wm);
        d->timer = -1;
        if (d->md && d->md->cpu_usage == win) d->md->cpu_usage = nullptr;
        return 1;
    case WM_EVT_DRAW: return draw(win, d, wm);
    case WM_EVT_FOCUS:
    case WM_EVT_UNFOCUS: return 1;
    default:             return tool_window_takes_pointer(event->type);
    }
}
