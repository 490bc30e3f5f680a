// widgets/prefs.cpp: the preferences window (prefs_handler): the section tables and their
// registration, the "Sections" list, one section's page at a time, the Close button and the
// restart question; the open-once openers of the engine's preference windows.
// The engine's pages: prefs_ui.cpp (Interface), prefs_audio.cpp (Audio).
//
// prefs_open -> decorated window, section 0's page -> list action: old page removed, the new
// section's page made, the window fitted to it -> close (button, Escape, close request):
// window removed -> when a page asked for a restart: "Restart now?" -> Yes: WM_STATE_EXIT |
// WM_STATE_RESTART, so every event loop ends and the engine main runs again.
#include "widgets/prefs.h"

#include <algorithm>
#include <iterator>

#include "base/klist.h"
#include "base/klog.h"
#include "widgets/button.h"
#include "widgets/color_theme_window.h"
#include "widgets/dialog.h"
#include "widgets/list.h"
#include "widgets/prefs_audio.h"
#include "widgets/prefs_ui.h"
#include "widgets/shortcuts.h"
#include "widgets/ui_scale.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int LIST_XSIZE_MIN = 16;  // pixels

static const char* const sections_name = "Sections";
static const char* const page_name = "Section";

static prefs_data* data_of(wm_window* win) {
    return win && win->handler == prefs_handler ? (prefs_data*)win->data : nullptr;
}

// [SECTION] Sections

void prefs_clear_sections(window_manager* wm) {
    std::fill(std::begin(wm->prefs_section_names), std::end(wm->prefs_section_names), nullptr);
    std::fill(std::begin(wm->prefs_section_handlers), std::end(wm->prefs_section_handlers), nullptr);
    wm->prefs_section_count = 0;
}

int prefs_add_sections(const char* const* names, const wm_handler* handlers, int count, window_manager* wm) {
    if (!names || !handlers || count <= 0) return 0;
    int n = std::clamp(wm->prefs_section_count, 0, PREFS_SECTIONS_MAX);
    int refused = 0;
    for (int i = 0; i < count; i++) {
        if (n >= PREFS_SECTIONS_MAX || !names[i]) {
            refused++;
            continue;
        }
        wm->prefs_section_names[n] = names[i];
        wm->prefs_section_handlers[n] = handlers[i];
        n++;
    }
    wm->prefs_section_names[n] = nullptr;  // the table ends after its last name
    wm->prefs_section_count = n;
    if (!refused) return 0;
    klog_printf("prefs_add_sections(): %d of %d sections refused (at most %d, names not null)\n", refused, count,
                PREFS_SECTIONS_MAX);
    return -1;
}

void prefs_add_engine_sections(window_manager* wm) {
    const char* const names[] = {wm_get_string(50), wm_get_string(51)};
    const wm_handler  handlers[] = {prefs_ui_handler, prefs_audio_handler};
    prefs_add_sections(names, handlers, 2, wm);
}

// [SECTION] Openers

// A decorated window of the handler over the root, recorded in *slot; nothing while *slot
// holds one. The framed window, or null.
static wm_window* open_once(wm_window** slot, int title, int xsize, int ysize, void* host, wm_handler handler,
                            window_manager* wm) {
    if (*slot) return nullptr;
    if (!wm->root) {
        klog_printf("%s: no root window\n", wm_get_string(title));
        return nullptr;
    }
    wm_window* frame = new_window_with_decorator(wm_get_string(title), xsize, ysize, wm->dialog_color, wm->root,
                                                 host, handler, DECOR_FLAG_ESC_CLOSES, wm);
    if (!frame) return nullptr;
    wm_window* win = frame->children[0];
    *slot = win;
    set_focus_window(win, wm);
    show_window(frame);
    raise_window(frame);
    return win;
}

static void relayout_and_draw(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);  // counts a redraw request when drawing is off
}

// The preferences window's height for its page: at least a large dialog's.
static int fitting_ysize(window_manager* wm) {
    int E = wm->ui_space;
    return std::max<int>(wm->large_window_ysize, 3 * E + wm->prefs_page_height + wm->button_ysize);
}

void prefs_open(wm_window* host, window_manager* wm) {
    if (wm->prefs_win) return;
    wm->prefs_restart_request = 0;
    wm_window* win = open_once(&wm->prefs_win, 48, wm->large_window_xsize, wm->large_window_ysize, host,
                               prefs_handler, wm);
    if (!win) return;
    // The first page gets the room a page chosen later gets.
    if (fitting_ysize(wm) > win->ysize) resize_decorated_window(win, 0, fitting_ysize(wm), wm);
    relayout_and_draw(wm);
}

// The other preference windows belong to the whole program: the root's host is theirs.
static void open_tool(wm_window** slot, int title, int xsize, int ysize, wm_handler handler, window_manager* wm) {
    if (open_once(slot, title, xsize, ysize, wm->root ? wm->root->host : nullptr, handler, wm))
        relayout_and_draw(wm);
}

void prefs_color_theme_open(window_manager* wm) {
    open_tool(&wm->color_theme_win, 74, wm->large_window_xsize, wm->large_window_ysize, color_theme_handler, wm);
}

void prefs_ui_scale_open(window_manager* wm) {
    open_tool(&wm->ui_scale_win, 75, wm->normal_window_xsize, wm->normal_window_ysize, ui_scale_handler, wm);
}

void prefs_shortcuts_open(window_manager* wm) {
    open_tool(&wm->shortcuts_win, 77, wm->large_window_xsize, wm->large_window_ysize, shortcuts_handler, wm);
}

// [SECTION] The window

// A page of the section's handler, made 1 x 1 and then spread right of the list.
static wm_window* new_page(prefs_data* d, int section, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space;
    wm_window* page = new_window(page_name, 0, 0, 1, 1, win->color, win, wm->prefs_section_handlers[section], wm);
    if (!page) return nullptr;
    set_window_controller(page, 0, wm, 2 * E + d->list_xsize, WCTL_END);
    set_window_controller(page, 1, wm, E, WCTL_END);
    set_window_controller(page, 2, wm, WCTL_REVERSE, E, WCTL_END);
    set_window_controller(page, 3, wm, WCTL_REVERSE, E, WCTL_END);
    return page;
}

static int prefs_close_action(void* user_data, wm_window*, window_manager* wm);

static void make_list(prefs_data* d, int count, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space;
    wm->opt_list_flags = LIST_OPT_NO_SCROLLBAR;
    wm_window* list = new_window(sections_name, E, E, d->list_xsize, 1, wm->list_background, win, list_handler, wm);
    d->sections = list;
    if (!list) return;
    set_window_controller(list, 1, wm, E, WCTL_END);
    set_window_controller(list, 3, wm, WCTL_REVERSE, wm->button_ysize + 2 * E, WCTL_END);
    klist_data* items = list_get_items(list);
    for (int i = 0; items && i < count; i++) klist_add_item(wm->prefs_section_names[i], 0, items);
    list_select_item(list, 0, false);
    set_action_handler(list, prefs_sections_action, d, wm);
}

static void make_close_button(prefs_data* d, window_manager* wm) {
    wm_window*  win = d->win;
    int         E = wm->ui_space;
    const char* name = wm_get_string(8);
    wm->opt_button_flags = 0;
    wm_window* b = new_window(name, E, 0, button_get_optimal_xsize(name, win->font, 0, wm), wm->button_ysize,
                              wm->button_color, win, button_handler, wm);
    d->close_button = b;
    if (!b) return;
    set_window_controller(b, 1, wm, WCTL_REVERSE, E + wm->button_ysize, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_REVERSE, E, WCTL_END);
    set_action_handler(b, prefs_close_action, d, wm);
}

static int prefs_create(wm_window* win, prefs_data* d, window_manager* wm) {
    d->win = win;
    wm->prefs_restart_request = 0;
    int count = 0;
    while (count < PREFS_SECTIONS_MAX && wm->prefs_section_names[count]) count++;
    wm->prefs_section_count = count;
    d->list_xsize = LIST_XSIZE_MIN;
    for (int i = 0; i < count; i++)
        d->list_xsize = std::max(d->list_xsize,
                                 font_string_width(wm->prefs_section_names[i], win->font, wm) + wm->ui_margin);
    make_list(d, count, wm);
    d->current = 0;
    d->page = count ? new_page(d, 0, wm) : nullptr;
    make_close_button(d, wm);
    return 1;
}

// Removes the window; a page's change that needs a restart makes it ask for one.
static void prefs_close(wm_window* win, window_manager* wm) {
    wm_window* frame = win->parent && win->parent->handler == decorator_handler ? win->parent : win;
    remove_window(frame, wm);
    relayout_and_draw(wm);
    if (!wm->prefs_restart_request) return;
    if (dialog(nullptr, wm_get_string(49), wm_get_string(3), wm) == 0)
        __atomic_fetch_or(&wm->state, (uint8_t)(WM_STATE_EXIT | WM_STATE_RESTART), __ATOMIC_SEQ_CST);
}

static int prefs_close_action(void* user_data, wm_window*, window_manager* wm) {
    prefs_close(((prefs_data*)user_data)->win, wm);
    return 0;
}

// Shows section n in place of the current page and fits the window's height to it.
static void show_section(prefs_data* d, int n, window_manager* wm) {
    wm_window* win = d->win;
    uint16_t   id = win->id;
    d->current = n;
    remove_window(d->page, wm);
    wm_window* page = new_page(d, n, wm);  // the page's handler runs: the window may be gone after it
    if (!is_same_window(win, id)) return;
    d->page = page;
    show_window(page);
    raise_window(d->close_button);
    resize_decorated_window(win, 0, fitting_ysize(wm), wm);
    relayout_and_draw(wm);
}

int prefs_sections_action(void* user_data, wm_window* list, window_manager* wm) {
    prefs_data* d = (prefs_data*)user_data;
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) {
        prefs_close(d->win, wm);
        return 0;
    }
    int n = list_get_selected(list);
    int count = (int)klist_get_items_num(list_get_items(list));
    if (n >= 0 && n < count && n < PREFS_SECTIONS_MAX && n != d->current) show_section(d, n, wm);
    return 0;
}

// Pointer presses, moves and touches that reach the window or a page unhandled stop there.
static int absorbed(int type) {
    switch (type) {
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return 1;
    default:                return 0;
    }
}

// Escape asks the window to close; other keys go on (the list takes the arrows).
static int escape_closes(wm_event* event, wm_window* win, window_manager* wm) {
    if (event->key != KEY_ESCAPE || !win) return 0;
    send_simple_event(win, WM_EVT_CLOSE_REQUEST, wm);
    return 1;
}

int prefs_page_default(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_KEY_DOWN) return escape_closes(event, event->window->parent, wm);
    return absorbed(event->type);
}

int prefs_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(prefs_data);
    wm_window*  win = event->window;
    prefs_data* d = data_of(win);
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return prefs_create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE:
        if (wm->prefs_win == win) wm->prefs_win = nullptr;
        return 1;
    case WM_EVT_CLOSE_REQUEST: prefs_close(win, wm); return 1;
    case WM_EVT_KEY_DOWN:      return escape_closes(event, win, wm);
    default:                   return absorbed(event->type);
    }
}
