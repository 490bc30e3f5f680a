// modules/control/metamodule_window.cpp: the MetaModule's panel "MetaModule GUI" (Options, Load,
// Save, Edit on the window stack, Controllers; the nested project's name, size and Input
// module) and the window "User defined controllers" that maps and names the 27 user
// controllers. All on the main thread; the render reads the map and option bytes as single
// stores. Handler: metamodule.cpp; records: metamodule.h.
#include <cstdio>
#include <cstring>

#include "app/brenix_stack.h"
#include "app/brenix_text.h"
#include "app/proj_cmds.h"
#include "base/klist.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_proj_file.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/label.h"
#include "widgets/list.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

// [SECTION] Helpers

static metamodule_gui_data* gui_of(int mod_num, msynth_net* net) {
    // A negative module number is clamped to 0 only so the cast is harmless; the mod_num >= 0 test
    // then rejects it. The handler check makes sure the window's data really is a panel record
    // before it is cast.
    msynth_module* m = msynth_get_module((uint32_t)(mod_num < 0 ? 0 : mod_num), net);
    wm_window* w = m && mod_num >= 0 ? m->gui_window : nullptr;
    return w && w->handler == metamodule_gui_handler ? (metamodule_gui_data*)w->data : nullptr;
}

static metamodule_user_ctls_data* user_ctls_of(const metamodule_gui_data* g) {
    // g->user_ctls is the decorated frame; the record lives in the window inside it whose handler
    // is metamodule_user_ctls_handler.
    wm_window* w = g && g->user_ctls ? find_window_by_handler(g->user_ctls, metamodule_user_ctls_handler) : nullptr;
    return w ? (metamodule_user_ctls_data*)w->data : nullptr;
}

static brenix_engine* nested_engine(const metamodule_data* d) {
    // The nested project is the container's first engine; an empty container yields NULL, and
    // every caller treats that as nothing to do.
    return d && d->container && d->container->engines_num > 0 ? d->container->engines[0] : nullptr;
}

// The part of a path after its last "/".
static const char* file_part(const char* path) {
    // A path without "/" is returned whole; "songs/a.brenix" gives "a.brenix".
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

static void show_error(const char* what, int err, const char* path, window_manager* wm) {
    char text[512];
    // The message is string 31, the error code, the action text and the file name, cut to fit 512
    // bytes.
    snprintf(text, sizeof(text), "!%s %d. %s %s", wm_get_string(31), err, what, file_part(path));
    dialog(nullptr, text, wm_get_string(8), wm);
}

static void hide_frame(wm_window* frame, window_manager* wm) {
    // A NULL frame is ignored, so callers need no check of their own.
    if (!frame) return;
    set_window_hidden(frame);
    // Regions are recalculated before the root is redrawn, so the area the frame covered is
    // painted again.
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// [SECTION] Panel buttons

static int metamodule_opt_button_handler(void* user_data, wm_window* button, window_manager*) {
    metamodule_gui_data* g = (metamodule_gui_data*)user_data;
    // Every panel handler refuses while mod_num is still -1, the value gui_create sets.
    if (!g || !g->data || g->mod_num < 0) return 0;
    const uint8_t* o = g->data->opt;
    opt_menu* menu = opt_menu_new(button);
    if (!menu) return 0;
    opt_menu_add_text_item(menu, 110, module_panel_read(o[METAMODULE_OPT_ARPEGGIATOR]));
    opt_menu_add_text_item(menu, 111, module_panel_read(o[METAMODULE_OPT_VELOCITY]));
    // The third item shows as checked when the no-events byte is 0, unlike the other two.
    opt_menu_add_text_item(menu, 112, module_panel_read(o[METAMODULE_OPT_NO_EVENTS]) == 0);
    // The kept reference is taken before the menu runs. After the menu it is checked, and the
    // record is reached through kept.data rather than g.
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    int32_t chosen = opt_menu_show(menu);
    opt_menu_remove(menu);
    // Only choices 0..2 act; they select the option bytes at METAMODULE_OPT_ARPEGGIATOR plus 0, 1
    // or 2.
    if (chosen < 0 || chosen > 2 || !module_panel_kept(&kept)) return 0;
    uint8_t* opt = ((metamodule_data*)kept.data)->opt;
    uint8_t& b = opt[METAMODULE_OPT_ARPEGGIATOR + chosen];
    // XOR with 1 flips the lowest bit: 0 becomes 1, 1 becomes 0.
    module_panel_write(b, (uint8_t)(module_panel_read(b) ^ 1));
    msynth_count_change((int32_t)kept.mod_num, kept.net);  // the options are saved with the module
    draw_window(kept.win, kept.win->wm);
    return 0;
}

static int metamodule_load_handler(void* user_data, wm_window*, window_manager* wm) {
    metamodule_gui_data* g = (metamodule_gui_data*)user_data;
    if (!g || !g->data || g->mod_num < 0) return 0;
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    // Only existing files are offered, filtered by the brenix, mod, xm, mid and midi extensions.
    const char* chosen = fdialog(brenix_get_string(70), "brenix/mod/xm/mid/midi", ".brenix_metamodule_l", nullptr,
                                 FDIALOG_FLAG_MUST_EXIST, wm);
    // A cancelled or empty choice does nothing. So does a module that no longer exists once the
    // dialog returns.
    if (!chosen || !chosen[0] || !module_panel_kept(&kept)) return 0;
    // The load and the error text use this heap copy of the chosen path, freed before returning.
    char* path = kmem_strdup(chosen);
    if (!path) return 0;
    show_status_message(brenix_get_string(113), 1000, wm);
    // Per metamodule_load, 0 means success and anything else is an error code shown to the user.
    int err = metamodule_load(path, (int)kept.mod_num, kept.net);
    hide_status_message(wm);
    if (err) show_error(brenix_get_string(437), err, path, wm);
    else if (module_panel_kept(&kept)) draw_window(kept.win, wm);
    kmem_free(path);
    return 0;
}

static int metamodule_save_handler(void* user_data, wm_window*, window_manager* wm) {
    metamodule_gui_data* g = (metamodule_gui_data*)user_data;
    // Saving needs a container, since the saved project is the nested engine.
    if (!g || !g->data || !g->data->container || g->mod_num < 0) return 0;
    module_panel_ref kept = module_panel_keep(g->win, (uint32_t)g->mod_num, g->net);
    const char* chosen = fdialog(brenix_get_string(73), "brenix", ".brenix_metamodule_s", nullptr, 0, wm);
    if (!chosen || !chosen[0] || !module_panel_kept(&kept)) return 0;
    // The engine is looked up again from the kept record, after the dialog has run.
    brenix_engine* e = nested_engine((metamodule_data*)kept.data);
    if (!e) return 0;
    char* path = kmem_strdup(chosen);
    if (!path) return 0;
    show_status_message(brenix_get_string(112), 1000, wm);
    int err = brenix_save_proj(path, 0, e);
    hide_status_message(wm);
    if (err) show_error(brenix_get_string(438), err, path, wm);
    kmem_free(path);
    return 0;
}

static int metamodule_edit_button_handler(void* user_data, wm_window*, window_manager*) {
    metamodule_gui_data* g = (metamodule_gui_data*)user_data;
    brenix_engine* e = g ? nested_engine(g->data) : nullptr;
    brenix_engine* outer = g && g->net ? g->net->host : nullptr;
    if (!e || !outer || !outer->win || g->mod_num < 0) return 0;
    uint32_t mod = (uint32_t)g->mod_num;
    // The stack-edit mark is set before the push; it is cleared below only after a push that
    // returns nonzero.
    metamodule_set_stack_edit(mod, true, g->net);
    // The push may replace the outer project (the panel goes with it): from here on only the
    // engine record, which the main window keeps, is used.
    if (brenix_stack_push(e, outer->win) == 0) return 0;
    // The mark would otherwise be saved with the outer project and a later Back would write
    // into this module.
    msynth_net* net = outer->net;
    // The number must still name a metamodule in whichever outer net exists now, or nothing is
    // written.
    if (net && mod < net->mods_num && net->mods[mod].handler == msynth_metamodule)
        metamodule_set_stack_edit(mod, false, net);
    return 0;
}

static int metamodule_ctls_button_handler(void* user_data, wm_window*, window_manager* wm) {
    metamodule_gui_data* g = (metamodule_gui_data*)user_data;
    if (!g || !g->data || !g->data->container || !g->user_ctls) return 0;
    wm_window* frame = g->user_ctls;
    // One button toggles the window: a hidden frame is shown, raised and refilled, a visible one
    // is hidden.
    if (frame->flags & WIN_FLAG_HIDDEN) {
        clear_window_hidden(frame);
        raise_window(frame);
        // The lists are filled before the first draw, so they show the module's current map.
        metamodule_fill_user_ctls_window(g->mod_num, g->net);
        recalc_regions(wm);
        draw_window(frame, wm);
    } else {
        hide_frame(frame, wm);
    }
    return 0;
}

// [SECTION] Panel

static wm_window* panel_button(wm_window* win, const char* caption, int x, int y, wm_action_handler action,
                               metamodule_gui_data* g, int* next_x, window_manager* wm) {
    // The width comes from the caption and font; the height is the theme's button height.
    int w = button_get_optimal_xsize(caption, win->font, 1, wm);
    wm_window* b = new_window(caption, x, y, w, wm->button_ysize, wm->button_color, win, button_handler, wm);
    if (b) set_action_handler(b, action, g, wm);
    *next_x = x + w + wm->ui_space;
    return b;
}

static int gui_create(wm_window* win, metamodule_gui_data* g, window_manager* wm) {
    g->win = win;
    // The panel's host is the outer net; mod_num stays -1 until the fill code sets it.
    g->net = (msynth_net*)win->host;
    g->mod_num = -1;
    int b = wm->button_ysize, s = wm->ui_space, x = 0;
    g->options = panel_button(win, wm_get_string(97), x, 0, metamodule_opt_button_handler, g, &x, wm);
    g->load = panel_button(win, wm_get_string(11), x, 0, metamodule_load_handler, g, &x, wm);
    g->save = panel_button(win, wm_get_string(12), x, 0, metamodule_save_handler, g, &x, wm);
    // The second row starts at the left again, one button height plus a gap lower.
    x = 0;
    g->edit = panel_button(win, wm_get_string(16), x, b + s, metamodule_edit_button_handler, g, &x, wm);
    g->ctls = panel_button(win, msynth_get_text(174), x, b + s, metamodule_ctls_button_handler, g, &x, wm);
    // The user-controllers window is a child of the root, not of the panel. That is why the panel
    // removes it itself on close.
    g->user_ctls = new_window_with_decorator(msynth_get_text(103), wm->large_window_xsize, wm->large_window_ysize,
                                             wm->dialog_color, wm->root, g->net, metamodule_user_ctls_handler, 0, wm);
    // It starts hidden; the Controllers button shows it.
    if (g->user_ctls) g->user_ctls->flags |= WIN_FLAG_HIDDEN;
    // The record keeps its frame so its handlers can hide and redraw the whole window.
    if (metamodule_user_ctls_data* u = user_ctls_of(g)) u->frame = g->user_ctls;
    // Two button rows plus two text lines: with buttons of 20, a gap of 4 and 16-pixel characters,
    // 2*24 + 2*16 = 80.
    g->height = 2 * (b + s) + 2 * font_char_height(win->font, wm);
    return 1;
}

// The warning colour: the theme's red, a little towards the text colour.
static uint32_t warning_color(window_manager* wm) {
    uint32_t out = 0;
    // Each of the three low bytes is mixed separately; the weights 220 and 36 sum to 256, so a
    // channel never exceeds 255. Red 255 with text 0 gives 56100/256 = 219.
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t r = (wm->red >> shift) & 0xFF, t = (wm->color3 >> shift) & 0xFF;
        out |= ((r * 220 + t * 36) / 256) << shift;
    }
    return out;
}

static int gui_draw(wm_window* win, metamodule_gui_data* g, window_manager* wm) {
    metamodule_data* d = g->data;
    brenix_engine* e = nested_engine(d);
    // Nothing is drawn, and 0 is returned, until the nested engine exists and is ready.
    if (!e || g->mod_num < 0 || !e->ready) return 0;
    char text[256];
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color3;
    int h = char_height(wm);
    // The text starts below the two button rows; each line that is drawn moves y down by one
    // character height.
    int y = 2 * (wm->button_ysize + wm->ui_space);
    if (e->name && e->name[0]) {
        draw_string(e->name, 0, y, wm);
        y += h;
    }
    // The size line appears only for a nonzero image size.
    if (d->image_size != 0) {
        snprintf(text, sizeof(text), "%lld %s", (long long)d->image_size, wm_get_string(47));
        draw_string(text, 0, y, wm);
        y += h;
    }
    // The Input module number comes from the module's controller and is looked up in the nested
    // net.
    int n = module_panel_read(d->ctl[METAMODULE_INPUT_MODULE]);
    // A missing module skips the Input line and the warning.
    const msynth_module* in = msynth_get_module((uint32_t)n, e->net);
    if (in) {
        // The number is printed as two hex digits: module 10 shows as "0a".
        snprintf(text, sizeof(text), "%s: %02x %s", msynth_get_text(105), n, in->name);
        draw_string(text, 0, y, wm);
        y += h;
        int reason = 0;
        // Reason 115 wins when the module has inputs and the no-input-mixing flag is set.
        // Otherwise 114 applies when any input link is non-negative.
        if (in->input_num > 0 && (in->flags & MSYNTH_FLAG_NO_INPUT_MIXING)) reason = 115;
        for (int32_t i = 0; !reason && in->input_num > 0 && i < in->input_links_num; i++)
            if (in->input_links[i] >= 0) reason = 114;
        if (reason) {
            wm->draw_color = warning_color(wm);
            draw_string(msynth_get_text(113), 0, y, wm);
            snprintf(text, sizeof(text), "(%s)", msynth_get_text((uint32_t)reason));
            // The reason goes on the line below the warning in parentheses; y is not advanced past
            // these two lines.
            draw_string(text, 0, y + h, wm);
        }
    }
    // The buffered drawing is shown before the lock taken above is released.
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int metamodule_gui_handler(wm_event* evt, window_manager* wm) {
    // The size query comes before any data exists, so it is answered first.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(metamodule_gui_data);
    wm_window* win = evt->window;
    metamodule_gui_data* g = win ? (metamodule_gui_data*)win->data : nullptr;
    if (!g) return widget_no_data(evt, wm);
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: return gui_create(win, g, wm);
    case WM_EVT_BEFORE_CLOSE:
        // Removing the whole tree may have taken the window (a child of the root) first.
        if (g->user_ctls && !(g->user_ctls->flags & (WIN_FLAG_REMOVED | WIN_FLAG_CLOSING))) remove_window(g->user_ctls, wm);
        // Cleared so that nothing later reaches the removed frame through the panel.
        g->user_ctls = nullptr;
        return 1;
    case WM_EVT_DRAW:         return gui_draw(win, g, wm);
    // Other events go to the shared module-panel pointer handling.
    default:                  return module_panel_pointer_event(evt) ? 1 : 0;
    }
}

// [SECTION] User-controllers window: actions

// The user controller the list selects, and whether it is one of the n shown.
static int selected_user_ctl(const metamodule_user_ctls_data* u, bool* shown) {
    int i = u->user_list ? list_get_selected(u->user_list) : -1;
    int n = u->data && u->data->opt ? u->data->opt[METAMODULE_OPT_USER_CTLS] : 0;
    *shown = i >= 0 && i < n && i < METAMODULE_USER_CTLS;
    return i;
}

static bool usable(const metamodule_user_ctls_data* u) {
    // A record is usable only after a fill has given it data, a container and a module number.
    return u && u->data && u->data->container && u->mod_num >= 0;
}

// The map and the names are saved with the module and make no undo step: counted here.
static void after_map_change(metamodule_user_ctls_data* u, window_manager* wm) {
    // The change is counted, the module's controllers are rebuilt from the map, and only then is
    // the window refilled and drawn.
    msynth_count_change(u->mod_num, u->net);
    metamodule_rebuild_user_ctls(u->mod_num, u->net);
    metamodule_fill_user_ctls_window(u->mod_num, u->net);
    draw_window(u->frame, wm);
}

static int metamodule_user_ctl_list_handler(void* user_data, wm_window* list, window_manager* wm) {
    metamodule_user_ctls_data* u = (metamodule_user_ctls_data*)user_data;
    if (!u) return 0;
    // Escape in the user list hides the window; any other action just refreshes the lists for the
    // new selection.
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) {
        hide_frame(u->frame, wm);
        return 0;
    }
    metamodule_fill_user_ctls_window(u->mod_num, u->net);
    draw_window(u->frame, wm);
    return 0;
}

// The start of the two mapping lists' actions: Escape hides the window; otherwise the user
// controller *i being mapped and the list's selected *item, or NULL when nothing may change.
static metamodule_user_ctls_data* mapping_action(void* user_data, wm_window* list, int* i, int* item,
                                                 window_manager* wm) {
    metamodule_user_ctls_data* u = (metamodule_user_ctls_data*)user_data;
    if (!usable(u)) return nullptr;
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) {
        hide_frame(u->frame, wm);
        return nullptr;
    }
    bool shown = false;
    *i = selected_user_ctl(u, &shown);
    *item = list_get_selected(list);
    // NULL when the controller is not shown, there is no map, or the mapping list has no
    // selection.
    return shown && u->data->map && *item >= 0 ? u : nullptr;
}

static int metamodule_link_list_handler(void* user_data, wm_window* list, window_manager* wm) {
    int i = 0, s = 0;
    metamodule_user_ctls_data* u = mapping_action(user_data, list, &i, &s, wm);
    brenix_engine* e = u ? nested_engine(u->data) : nullptr;
    if (!e) return 0;
    // The list holds the existing nested modules in number order.
    for (uint32_t j = 0; j < e->net->mods_num; j++) {
        // Missing module numbers are skipped so the count matches the list filled below. With
        // modules 0, 1 and 3 present, item 2 maps to module 3.
        if (!msynth_get_module(j, e->net)) continue;
        if (s-- > 0) continue;
        // The whole entry is replaced by the module number, so its controller half resets to 0. If
        // the item is past the last module, nothing is written but the refresh still runs.
        module_panel_write(u->data->map[i], j & 0xFFFF);
        break;
    }
    after_map_change(u, wm);
    return 0;
}

static int metamodule_ctl_list_handler(void* user_data, wm_window* list, window_manager* wm) {
    int i = 0, k = 0;
    metamodule_user_ctls_data* u = mapping_action(user_data, list, &i, &k, wm);
    if (!u) return 0;
    uint32_t entry = module_panel_read(u->data->map[i]);
    // The module stays in the low 16 bits and the controller goes above it: entry 0x0003 with item
    // 2 becomes 0x00020003.
    module_panel_write(u->data->map[i], (entry & 0xFFFF) | ((uint32_t)k << 16));
    after_map_change(u, wm);
    return 0;
}

static int metamodule_ctl_name_handler(void* user_data, wm_window* field, window_manager* wm) {
    metamodule_user_ctls_data* u = (metamodule_user_ctls_data*)user_data;
    if (!usable(u)) return 0;
    bool shown = false;
    int i = selected_user_ctl(u, &shown);
    const char* text = text_get_text(field, wm);
    // Empty text leaves the stored name unchanged.
    if (shown && text && text[0]) {
        uint32_t mod = (uint32_t)u->mod_num, num = METAMODULE_NAME_CHUNK + (uint32_t)i;
        // A missing name chunk is created first, then resized to the text plus its terminator.
        if (!msynth_get_chunk(mod, num, u->net)) msynth_new_chunk(mod, num, 8, 0, 0, u->net);
        size_t len = strlen(text);
        char* chunk = (char*)msynth_resize_chunk(mod, num, len + 1, u->net);
        // The name is copied only when the resize succeeded.
        if (chunk) memcpy(chunk, text, len + 1);
        msynth_count_change(u->mod_num, u->net);
        metamodule_rebuild_user_ctls(u->mod_num, u->net);
    }
    // The window is refilled even when nothing was stored, so the field shows the stored name
    // again.
    metamodule_fill_user_ctls_window(u->mod_num, u->net);
    draw_window(u->frame, wm);
    return 0;
}

static int metamodule_user_ctls_count_handler(void* user_data, wm_window*, int value, scrollbar_data*) {
    metamodule_user_ctls_data* u = (metamodule_user_ctls_data*)user_data;
    // The count cannot change while the option pointer is def_opt.
    if (!usable(u) || u->data->opt == u->data->def_opt) return 0;
    if (value < 0) value = 0;
    if (value > METAMODULE_USER_CTLS) value = METAMODULE_USER_CTLS;
    module_panel_write(u->data->opt[METAMODULE_OPT_USER_CTLS], (uint8_t)value);
    msynth_count_change(u->mod_num, u->net);
    // The module gets METAMODULE_USER fixed controllers plus one per user controller; with 5 user
    // controllers that is METAMODULE_USER + 5.
    msynth_set_ctls_count((uint32_t)u->mod_num, METAMODULE_USER + value, u->net);
    // The counter is raised after the count changes.
    if (msynth_module* m = msynth_get_module((uint32_t)u->mod_num, u->net)) m->ctls_set_counter++;
    metamodule_fill_user_ctls_window(u->mod_num, u->net);
    // This handler gets no window manager, so the frame's own is used.
    if (u->frame && u->frame->wm) draw_window(u->frame, u->frame->wm);
    return 0;
}

static int metamodule_user_ctls_close_handler(void* user_data, wm_window*, window_manager* wm) {
    metamodule_user_ctls_data* u = (metamodule_user_ctls_data*)user_data;
    if (u) hide_frame(u->frame, wm);
    return 0;
}

// [SECTION] User-controllers window

static wm_window* list_at(wm_window* win, int left_pct, int right_pct, int right_sub, int bottom_sub,
                          wm_action_handler action, metamodule_user_ctls_data* u, window_manager* wm) {
    // Lists start one text row plus a gap below the top, leaving room for the labels.
    int G = wm->ui_space, top = wm->text_ysize + G;
    wm_window* l = new_window("list", 0, 0, 1, 1, wm->list_background, win, list_handler, wm);
    if (!l) return nullptr;
    // A left percentage of 0 means the list starts one gap in from the edge.
    if (left_pct) set_window_controller(l, 0, wm, WCTL_PERCENT, left_pct, WCTL_END);
    else set_window_controller(l, 0, wm, G, WCTL_END);
    set_window_controller(l, 1, wm, top, WCTL_END);
    // The right edge is right_pct of the window less right_sub; the bottom is the full height less
    // bottom_sub.
    set_window_controller(l, 2, wm, WCTL_PERCENT, right_pct, WCTL_SUB, right_sub, WCTL_END);
    set_window_controller(l, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, bottom_sub, WCTL_END);
    set_action_handler(l, action, u, wm);
    return l;
}

static wm_window* label_at(wm_window* win, const char* text, int left_pct, int right_pct, window_manager* wm) {
    int G = wm->ui_space;
    wm_window* l = new_window(text, 0, 0, 1, wm->text_ysize, win->color, win, label_handler, wm);
    if (!l) return nullptr;
    if (left_pct) set_window_controller(l, 0, wm, WCTL_PERCENT, left_pct, WCTL_END);
    else set_window_controller(l, 0, wm, G, WCTL_END);
    set_window_controller(l, 2, wm, WCTL_PERCENT, right_pct, WCTL_END);
    return l;
}

static int user_ctls_create(wm_window* win, metamodule_user_ctls_data* u, window_manager* wm) {
    u->net = (msynth_net*)win->host;
    u->mod_num = -1;
    int G = wm->ui_space, B = wm->button_ysize, S = wm->slider_ysize, T = wm->text_ysize;
    int bottom = B + 2 * G;              // the close button's row
    int name_row = bottom + T + G;       // the name row above it
    label_at(win, msynth_get_text(107), 0, 33, wm);
    label_at(win, msynth_get_text(108), 33, 100, wm);
    // The user list stops higher than the other two, leaving room for the count scrollbar and a
    // gap.
    u->user_list = list_at(win, 0, 33, G, name_row + S + G, metamodule_user_ctl_list_handler, u, wm);
    u->module_list = list_at(win, 33, 66, G, name_row + G, metamodule_link_list_handler, u, wm);
    u->ctl_list = list_at(win, 66, 100, G, name_row + G, metamodule_ctl_list_handler, u, wm);
    // The scrollbar options and its end handler are set on the window manager just before the
    // scrollbar is created.
    wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
    wm->opt_scrollbar_handlers = {};
    wm->opt_scrollbar_handlers.end = metamodule_user_ctls_count_handler;
    wm->opt_scrollbar_handlers.end_data = u;
    u->count = new_window("Number of user defined ctls", G, 0, 1, S, wm->scroll_color, win, scrollbar_handler, wm);
    if (u->count) {
        set_window_controller(u->count, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, name_row + S, WCTL_END);
        set_window_controller(u->count, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, name_row, WCTL_END);
        set_window_controller(u->count, 2, wm, WCTL_PERCENT, 33, WCTL_SUB, G, WCTL_END);
        scrollbar_set_name(u->count, msynth_get_text(104), wm);
        scrollbar_set_parameters(u->count, 6, METAMODULE_USER_CTLS, 1, 1, wm);
        // The normal value is the maximum, METAMODULE_USER_CTLS.
        scrollbar_set_normal_value(u->count, METAMODULE_USER_CTLS, wm);
    }
    char caption[64];
    // The label is measured with a trailing space, so the name field starts one space to its
    // right.
    snprintf(caption, sizeof(caption), "%s ", brenix_get_string(106));
    int lw = font_string_width(caption, win->font, wm);
    wm_window* name_label = new_window(brenix_get_string(106), G, 0, lw, T, win->color, win, label_handler, wm);
    if (name_label) {
        set_window_controller(name_label, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, name_row, WCTL_END);
        set_window_controller(name_label, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, name_row - T, WCTL_END);
    }
    // The name field starts right after the label and reaches one gap short of the right edge;
    // editing it stores the selected controller's name.
    u->name = new_window(msynth_get_text(109), G + lw, 0, 1, T, wm->text_background, win, text_handler, wm);
    if (u->name) {
        set_window_controller(u->name, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, name_row, WCTL_END);
        set_window_controller(u->name, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, name_row - T, WCTL_END);
        set_window_controller(u->name, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_action_handler(u->name, metamodule_ctl_name_handler, u, wm);
    }
    const char* close = wm_get_string(8);
    // The close button keeps its optimal width and sits one gap above the bottom.
    int cw = button_get_optimal_xsize(close, win->font, 0, wm);
    u->close = new_window(close, G, 0, cw, B, wm->button_color, win, button_handler, wm);
    if (u->close) {
        set_window_controller(u->close, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, B + G, WCTL_END);
        set_window_controller(u->close, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_action_handler(u->close, metamodule_user_ctls_close_handler, u, wm);
    }
    return 1;
}

int metamodule_user_ctls_handler(wm_event* evt, window_manager* wm) {
    if (evt->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(metamodule_user_ctls_data);
    wm_window* win = evt->window;
    metamodule_user_ctls_data* u = win ? (metamodule_user_ctls_data*)win->data : nullptr;
    if (!u) return widget_no_data(evt, wm);
    // Only creation is handled here; the children do the rest through their action handlers.
    if (evt->type == WM_EVT_AFTER_CREATE) return user_ctls_create(win, u, wm);
    return 0;
}

void metamodule_fill_user_ctls_window(int mod_num, msynth_net* net) {
    metamodule_gui_data* g = gui_of(mod_num, net);
    metamodule_user_ctls_data* u = user_ctls_of(g);
    if (!g || !u) return;
    window_manager* wm = g->win->wm;
    // The window's record is refreshed from the panel on each fill; the action handlers then use
    // these fields.
    u->data = g->data;
    u->mod_num = mod_num;
    u->net = net;
    metamodule_data* d = g->data;
    int n = d->opt ? d->opt[METAMODULE_OPT_USER_CTLS] : 0;
    if (u->count) scrollbar_set_value(u->count, n, wm);
    msynth_module* m = &net->mods[mod_num];
    klist_data* items = u->user_list ? list_get_items(u->user_list) : nullptr;
    if (items) {
        klist_clear(items);
        // The list shows at most n entries and never more than the module has controllers; unnamed
        // ones show "...".
        for (int i = 0; i < n && (uint32_t)(METAMODULE_USER + i) < m->ctls_num; i++)
            klist_add_item(m->ctls[METAMODULE_USER + i].name ? m->ctls[METAMODULE_USER + i].name : "...", 0, items);
    }
    int i = u->user_list ? list_get_selected(u->user_list) : -1;
    int mm = -1, k = -1;
    // A map entry holds the module in its low 16 bits and the controller above them; with no valid
    // selection both stay -1.
    if (i >= 0 && i < n && d->map) {
        mm = (int)(d->map[i] & 0xFFFF);
        k = (int)(d->map[i] >> 16);
    }
    const char* name = nullptr;
    // The name chunk is read for any selection below METAMODULE_USER_CTLS, even past the shown
    // count.
    if (i >= 0 && i < METAMODULE_USER_CTLS) name = (const char*)msynth_get_chunk((uint32_t)mod_num, METAMODULE_NAME_CHUNK + (uint32_t)i, net);
    char shown[256] = "";
    if (name) {
        uint64_t size = kmem_get_size(name);
        // The length is bounded by the chunk's allocated size, so a name without a terminator is
        // still read safely.
        snprintf(shown, sizeof(shown), "%.*s", (int)strnlen(name, size), name);
    }
    if (u->name) text_set_text_if_changed(u->name, shown, wm);
    brenix_engine* e = nested_engine(d);
    msynth_net* inner = e ? e->net : nullptr;
    klist_data* mods = u->module_list ? list_get_items(u->module_list) : nullptr;
    int mod_item = -1;
    if (mods) {
        klist_clear(mods);
        // Modules are listed in number order, skipping missing ones, which is the order the link
        // handler counts through.
        for (uint32_t j = 0; inner && j < inner->mods_num; j++) {
            const msynth_module* t = msynth_get_module(j, inner);
            if (!t) continue;
            char line[64];
            snprintf(line, sizeof(line), "%02x.%s", j, t->name);
            // The mapped module's list position is recorded before its item is added.
            if ((int)j == mm) mod_item = (int)klist_get_items_num(mods);
            // Generator modules are added with extra value 1, the rest with 0.
            klist_add_item(line, (t->flags & MSYNTH_FLAG_GENERATOR) ? 1 : 0, mods);
        }
        // mod_item stays -1 when the mapped module is absent from the list.
        list_select_item(u->module_list, mod_item, false);
    }
    klist_data* ctls = u->ctl_list ? list_get_items(u->ctl_list) : nullptr;
    if (ctls) {
        klist_clear(ctls);
        // The controller list shows the mapped module's controllers, or stays empty when no module
        // is mapped.
        const msynth_module* t = mm >= 0 ? msynth_get_module((uint32_t)mm, inner) : nullptr;
        for (uint32_t c = 0; t && c < t->ctls_num; c++) klist_add_item(t->ctls[c].name ? t->ctls[c].name : "", 0, ctls);
        // The controller item is selected only when the map entry supplied one.
        if (k != -1) list_select_item(u->ctl_list, k, false);
    }
}
