// app/windows/find_module.cpp: the find-module window: a text field whose every change searches the
// module net by name and hexadecimal number and selects the first match. Declarations:
// find_module.h.
#include "app/windows/find_module.h"

#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "app/windows/props_calls.h"
#include "app/tool_window.h"
#include "base/text_convert.h"
#include "widgets/button.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Size of the lowered search text and of each lowered module name.
constexpr int LOWER_SIZE = 256;

int brenix_find_module(const char* text, brenix_main_data* md) {
    brenix_engine* e = md ? md->engine : nullptr;
    if (!e || !text) return -1;
    // Leading spaces and tabs are skipped; text that is empty after them finds nothing.
    text += strspn(text, " \t");
    if (!text[0]) return -1;
    char want[LOWER_SIZE];
    // On a nonzero result the text is matched as typed, cut to 255 characters.
    if (make_string_lower_upper(want, sizeof(want), text) != 0) {
        strncpy(want, text, sizeof(want) - 1);
        want[sizeof(want) - 1] = 0;
    }
    // Scans from module 0 in index order, so the lowest-numbered match wins. Unnamed modules and
    // names that fail lowering are skipped.
    for (uint32_t i = 0; i < e->net->mods_num; i++) {
        msynth_module* m = msynth_get_module(i, e->net);
        if (!m || !m->name[0]) continue;
        char name[LOWER_SIZE], num[8];
        if (make_string_lower_upper(name, sizeof(name), m->name) != 0) continue;
        module_number_to_hex(num, sizeof(num), i);
        char num_lower[8];
        // The number is lowered too, so its hexadecimal digits match in any case.
        make_string_lower_upper(num_lower, sizeof(num_lower), num);
        // A substring match on either string is enough; "osc" matches a module named "Osc2", which
        // is lowered to "osc2".
        if (strstr(name, want) || strstr(num_lower, want)) return (int)i;
    }
    return -1;
}

static int search_action(void* user_data, wm_window* win, window_manager* wm) {
    brenix_find_data* d = (brenix_find_data*)user_data;
    int mod = brenix_find_module(text_get_text(win, wm), d->md);
    if (mod < 0) return 0;
    // The match is always highlighted; the rest is skipped when it is already the selected module.
    sound_net_highlight_module(mod, 1, d->main_win);
    brenix_engine* e = d->md->engine;
    if (e->sels == mod) return 0;
    e->sels = mod;
    msynth_module* m = msynth_get_module((uint32_t)mod, e->net);
    // The match becomes the last generator when it is a generator, and then the module controls
    // are rebuilt.
    if (m && (m->flags & MSYNTH_FLAG_GENERATOR)) e->lgen = mod;
    module_ctls_reinit(d->main_win, 0);
    // Regions are recalculated before the root is redrawn.
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

static int close_action(void* user_data, wm_window*, window_manager* wm) {
    send_event(((brenix_find_data*)user_data)->win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
    return 0;
}

static int create(wm_window* win, brenix_find_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = (wm_window*)win->host;
    d->md = check_brenix_win(d->main_win, "brenix_find_win_handler");
    int G = wm->ui_space;
    d->text = new_window("FindStr", G, G, 1, wm->text_ysize, wm->text_background, win, text_handler, wm);
    if (d->text) {
        set_window_controller(d->text, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        // With the change action, search_action runs on every edit, not only on Enter.
        text_set_flags(d->text, TEXT_FLAG_CHANGE_ACTION);
        set_action_handler(d->text, search_action, d, wm);
    }
    const char* close = wm_get_string(8);
    int bw = button_get_optimal_xsize(close, win->font, 0, wm);
    d->close = new_window(close, G, 2 * G + wm->text_ysize, bw, wm->button_ysize, wm->button_color, win,
                          button_handler, wm);
    if (d->close) {
        set_window_controller(d->close, 1, wm, WCTL_REVERSE, wm->button_ysize + G, WCTL_END);
        set_action_handler(d->close, close_action, d, wm);
    }
    // The text row, the button row and three gaps; tool_window_event sizes the frame from this.
    d->ysize = G + wm->text_ysize + wm->button_ysize + 2 * G;
    return 1;
}

static void close_request(brenix_find_data* d, window_manager* wm) {
    tool_window_hide(d->win, d->md ? d->md->net_editor : nullptr, wm);
}

int brenix_find_win_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(brenix_find_data);
    wm_window* win = event->window;
    brenix_find_data* d = (brenix_find_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    // tool_window_event sees every event first; a result of 0 or more ends the handling.
    if (int r = tool_window_event(event, d->ysize, wm); r >= 0) return r;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return create(win, d, wm);
    // The window is hidden, not destroyed, so the same window and its text field come back on the
    // next show.
    case WM_EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
    case WM_EVT_FOCUS:
    case WM_EVT_UNFOCUS: return 1;
    default:             return tool_window_takes_pointer(event->type);
    }
}

brenix_find_data* get_brenix_find_data(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "get_brenix_find_data");
    wm_window* frame = md ? md->find_module : nullptr;
    wm_window* win = frame && frame->children_count ? frame->children[0] : nullptr;
    return win && win->handler == brenix_find_win_handler ? (brenix_find_data*)win->data : nullptr;
}

void show_brenix_find(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "show_brenix_find");
    if (!md) return;
    window_manager* wm = main_win->wm;
    if (!md->find_module) {
        // Created once and kept in md->find_module; later calls show the same window.
        md->find_module = new_window_with_decorator(brenix_get_string(361), wm->normal_window_xsize, 200, wm->dialog_color,
                                                    wm->root, main_win, brenix_find_win_handler, 256, wm);
        if (!md->find_module) return;
    }
    brenix_find_data* d = get_brenix_find_data(main_win);
    // The text field is passed to tool_window_show; nullptr is passed when the data is missing.
    tool_window_show(md->find_module, d ? d->text : nullptr, wm);
}
