// app/net/module_menu.cpp: the module menu of the net editor (its menu button and the right
// click): the sixteen items' text and their operations, the module scale bar and the
// "CPU usage" window over the net view. Operations: module_ops.cpp. Declarations:
// module_menu.h.
#include "app/net/module_menu.h"

#include <iterator>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/cpu_usage.h"
#include "app/windows/find_module.h"
#include "app/main_menu.h"
#include "app/net/module_ops.h"
#include "app/windows/module_props.h"
#include "app/net/module_selector.h"
#include "app/net/sound_net.h"
#include "base/kmem.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/wm_string.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Upper end of the scale bar in percent; the engine keeps the scale in 1/256 steps, so 400 percent
// is 1024.
constexpr int SCALE_MAX_PERCENT = 400;

// [SECTION] Menu text

void module_menu_rebuild(sound_net_data* v) {
    if (!v) return;
    struct item {
        uint32_t wm_id;     // engine text, or 0 with app_id
        uint32_t app_id;
        int      flags;
    };
    // One entry per menu item except the last: a non-zero wm_id takes the engine's text, otherwise
    // app_id picks the application text; flags go to add_menu_item unchanged.
    static constexpr item items[] = {
        {17, 0, 0}, {18, 0, 0}, {0, 345, 0}, {11, 0, 0}, {12, 0, 0},
        {15, 0, 1}, {21, 0, 1}, {23, 0, 1}, {26, 0, 1},
        {0, 120, 0}, {0, 59, 0}, {0, 126, 0}, {0, 127, 0}, {0, 129, 0}, {0, 130, 0},
    };
    // Keeps the table one short of MODULE_MENU_ITEMS, because the snap item's text depends on
    // v->snap and is appended last.
    static_assert(std::size(items) == MODULE_MENU_ITEMS - 1, "the snap item follows");
    // The old text is cut to empty rather than freed, so each rebuild adds every item again from
    // the start.
    if (v->menu_text) v->menu_text[0] = 0;
    for (const item& it : items)
        v->menu_text = add_menu_item(v->menu_text, it.wm_id ? wm_get_string(it.wm_id) : brenix_get_string(it.app_id), it.flags);
    // Text 121 while snap is on, 122 while it is off, so the item offers the opposite of the
    // current state.
    v->menu_text = add_menu_item(v->menu_text, brenix_get_string(v->snap ? 121 : 122), 0);
    button_set_menu(v->menu_button, v->menu_text);
}

// [SECTION] Scale bar

static void redraw_all(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

int module_scale_changed_handler(void* user_data, wm_window* bar, window_manager* wm) {
    sound_net_data* v = (sound_net_data*)user_data;
    brenix_engine* e = v->main_data ? v->main_data->engine : nullptr;
    if (!e) return 0;
    // Percent to 1/256 steps: 100 gives 256 and 150 gives 384; the division truncates, so 33 gives
    // 84.
    e->mscl = scrollbar_get_value(bar) * 256 / 100;
    draw_window(v->win, wm);
    return 0;
}

int module_scale_close_handler(void* user_data, wm_window*, window_manager* wm) {
    sound_net_data* v = (sound_net_data*)user_data;
    // Both windows go, and the pointers are cleared so open_scale_bar, which returns early while
    // scale_bar is set, can open the bar again.
    remove_window(v->scale_bar, wm);
    remove_window(v->scale_ok, wm);
    v->scale_bar = nullptr;
    v->scale_ok = nullptr;
    redraw_all(wm);
    return 0;
}

static void open_scale_bar(sound_net_data* v, window_manager* wm) {
    brenix_engine* e = v->main_data->engine;
    // Only one scale bar at a time, and none without an engine.
    if (v->scale_bar || !e) return;
    int bs = wm->button_ysize;
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    wm_window* bar = new_window("Module scale", 0, 0, 1, bs, wm->scroll_color, v->win, scrollbar_handler, wm);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    wm_window* ok = new_window(wm_get_string(0), 0, 0, bs, bs, wm->button_color, v->win, button_handler, wm);
    // If either window failed, both are removed, so neither stays on screen without the other.
    if (!bar || !ok) {
        remove_window(bar, wm);
        remove_window(ok, wm);
        return;
    }
    set_window_controller(bar, 1, wm, WCTL_REVERSE, bs, WCTL_END);
    set_window_controller(bar, 2, wm, WCTL_REVERSE, bs, WCTL_END);
    set_window_controller(bar, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(ok, 0, wm, WCTL_REVERSE, bs, WCTL_END);
    set_window_controller(ok, 1, wm, WCTL_REVERSE, bs, WCTL_END);
    set_window_controller(ok, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(ok, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    scrollbar_set_name(bar, brenix_get_string(132), wm);
    // Starts from the current scale converted back to percent (256 gives 100), on a 0..400 range
    // with the normal mark at 100.
    scrollbar_set_parameters(bar, e->mscl * 100 / 256, SCALE_MAX_PERCENT, 1, 1, wm);
    scrollbar_set_normal_value(bar, 100, wm);
    set_action_handler(bar, module_scale_changed_handler, v, wm);
    set_action_handler(ok, module_scale_close_handler, v, wm);
    v->scale_bar = bar;
    v->scale_ok = ok;
    show_window(bar);
    show_window(ok);
    redraw_all(wm);
}

// [SECTION] CPU usage window

static bool cpu_window_open(sound_net_data* v) {
    // The stored pointer is used only while the window is not removed, is still a child of the net
    // view and still runs the CPU usage handler.
    wm_window* w = v->cpu_win;
    return w && !is_window_removed(w) && w->parent == v->win && w->handler == cpu_usage_win_handler;
}

static void open_cpu_window(sound_net_data* v, window_manager* wm) {
    if (cpu_window_open(v)) return;
    // Takes the net view's parent colour when the view has a parent.
    uint32_t color = v->win->parent ? v->win->parent->color : v->win->color;
    wm_window* w = new_window("CPU usage", 0, 0, 1, 1, color, v->win, cpu_usage_win_handler, wm);
    // Stored even when creation failed, so cpu_win is null rather than pointing at an older
    // window.
    v->cpu_win = w;
    if (!w) return;
    set_window_controller(w, 0, wm, 0, WCTL_END);
    set_window_controller(w, 1, wm, 0, WCTL_END);
    set_window_controller(w, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(w, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    show_window(w);
    redraw_all(wm);
    set_focus_window(w, wm);
}

// [SECTION] Operations

int module_menu_op(sound_net_data* v, int item) {
    // -1 without view data, without a valid main window or without an engine; nothing is run then.
    brenix_main_data* d = v ? check_brenix_win(v->main_win, "module_menu_op") : nullptr;
    if (!d || !d->engine) return -1;
    wm_window* mw = v->main_win;
    window_manager* wm = mw->wm;
    int r = 0;
    switch (item) {
    case MODULE_MENU_NEW:        module_selector_create(0, mw); break;
    case MODULE_MENU_DELETE:     r = module_delete_selected(mw); break;
    case MODULE_MENU_REPLACE:    module_selector_create(1, mw); break;
    case MODULE_MENU_LOAD:       r = module_load(nullptr, 1, 0, mw); break;
    case MODULE_MENU_SAVE:       r = module_save_selected(mw); break;
    case MODULE_MENU_FIND:       show_brenix_find(mw); break;
    case MODULE_MENU_CUT:        r = module_copy_selected(1, mw); break;
    case MODULE_MENU_COPY:       r = module_copy_selected(0, mw); break;
    case MODULE_MENU_PASTE:      r = module_paste(mw); break;
    case MODULE_MENU_UNMUTE_ALL: unmute_all_modules(mw); break;
    case MODULE_MENU_PROPS:      show_module_props(mw); break;
    case MODULE_MENU_INFO:
        // Runs only for a selection above 0, so module 0 and no selection (-1) show nothing.
        if (d->engine->sels > 0) show_module_info(d->engine->sels, mw);
        break;
    case MODULE_MENU_CPU:        open_cpu_window(v, wm); break;
    case MODULE_MENU_LAYERS:
        // Toggled in place, then the whole screen is redrawn.
        v->show_layers ^= 1;
        redraw_all(wm);
        break;
    case MODULE_MENU_SCALE:      open_scale_bar(v, wm); break;
    case MODULE_MENU_SNAP:
        v->snap ^= 1;
        // The menu is rebuilt after the toggle so the last item's text follows the new state.
        module_menu_rebuild(v);
        break;
    // Unknown item numbers give -1; the other items give 0 unless their operation's own result is
    // kept in r.
    default:                     r = -1; break;
    }
    return r;
}
