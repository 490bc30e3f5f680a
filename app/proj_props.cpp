// app/proj_props.cpp: the project properties window (name, BPM, TPL, the two time grids,
// the base version and the sync settings dialog) and the WAV export progress window.
// Declarations: proj_props.h.
#include "app/proj_props.h"

#include <cstdio>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "base/undo.h"
#include "engine/brenix_action.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// The four tempo sliders: the effect each sends, what is added to the slider's value,
// and the offset of the effect's value.
struct tempo_slider {
    // Window name of the slider row; the visible caption comes from the caption id instead.
    const char* name;
    uint32_t    caption;   // brenix_get_string id
    int32_t     offset;    // shown and sent value = slider value + offset
    int32_t     max;       // slider maximum
    // Default in shown units: the slider itself holds normal - offset, so BPM 125 is stored as
    // slider value 124.
    int32_t     normal;    // shown value
    uint8_t     effect;
    // Example: Time Grid at slider value 2 shows 4 and sends 0xF000 + 2 + 2 = 0xF004.
    uint16_t    base;      // added to the sent value
};
// Row order must match engine_value's cases and the indices of proj_props_data::sliders.
static constexpr tempo_slider tempo_sliders[] = {
    {"BPM", 107, 1, 799, 125, 0x1F, 0},
    {"Speed", 108, 1, 30, 6, 0x0F, 0},
    {"Time Grid", 109, 2, 30, 4, 0x0F, 0xF000},
    {"Time Grid2", 110, 2, 30, 4, 0x0F, 0xF100},
};

// [SECTION] Project properties

uint32_t proj_props_parse_version(const char* text) {
    // Digits are accumulated into the current part and dots advance to the next; every other
    // character is skipped. "1.9.5" gives parts {1,9,5,0}, that is 0x01090500, before the
    // lower-bound check.
    uint8_t part[4] = {};
    int n = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '.') {
            // Stops at the fourth dot, so n stays in 0..3 and part is never written out of range.
            if (++n == 4) break;
        } else if (*p >= '0' && *p <= '9') {
            // The uint8_t cast wraps each step, so "300" ends as 44.
            part[n] = (uint8_t)(part[n] * 10 + (*p - '0'));
        }
    }
    uint32_t v = (uint32_t)part[0] << 24 | (uint32_t)part[1] << 16 | (uint32_t)part[2] << 8 | part[3];
    return v < BRENIX_OLD_FILE_VERSION ? BRENIX_FILE_VERSION : v;
}

// k is the slider index; any k above 2 reads tgd2.
static int engine_value(int k, const brenix_engine* e) {
    switch (k) {
    case 0:  return e->bpm;
    case 1:  return e->tpl;
    case 2:  return e->tgrd;
    default: return e->tgd2;
    }
}

// Runs on every edit, because text_row sets TEXT_FLAG_CHANGE_ACTION. An unchanged text leaves the
// engine alone, and a failed copy keeps the old name.
static int name_action(void* user_data, wm_window* win, window_manager* wm) {
    proj_props_data* d = (proj_props_data*)user_data;
    const char* text = text_get_text(win, wm);
    brenix_engine* e = d->main->engine;
    if (!text || !e || (e->name && !strcmp(e->name, text))) return 0;
    char* name = kmem_strdup(text);
    if (!name) return 0;
    kmem_free(e->name);
    e->name = name;
    msynth_count_change(-1, e->net);  // no undo step: the session must see it
    return 0;
}

// The parsed version is stored only when it differs. It goes to the engine and, when a net exists,
// to the net as well.
static int version_action(void* user_data, wm_window* win, window_manager* wm) {
    proj_props_data* d = (proj_props_data*)user_data;
    const char* text = text_get_text(win, wm);
    brenix_engine* e = d->main->engine;
    if (!text || !e) return 0;
    uint32_t v = proj_props_parse_version(text);
    if (v == e->base_version) return 0;
    e->base_version = v;
    if (e->net) e->net->base_version = v;
    msynth_count_change(-1, e->net);
    return 0;
}

// Only the moved slider's value is sent: the others may hold values beyond their range.
static int tempo_action(void* user_data, wm_window* win, window_manager*) {
    proj_props_data* d = (proj_props_data*)user_data;
    brenix_engine* e = d->main->engine;
    // The firing slider is found by comparing window pointers; with no engine nothing is sent.
    for (int k = 0; k < 4 && e; k++) {
        if (d->sliders[k] != win) continue;
        const tempo_slider& s = tempo_sliders[k];
        brenix_command c = {};
        c.n.effect = s.effect;
        // The sum is cut to 16 bits. BPM at its maximum sends 799 + 1 = 800.
        c.n.ctl_val = (uint16_t)(s.base + scrollbar_get_value(win) + s.offset);
        c.t = ktime_get_ticks();
        brenix_send_command(&c, e);
    }
    return 0;
}

// Checkbox captions, indexed by the sync_flags bit each checkbox stands for.
static const uint32_t sync_texts[6] = {367, 368, 369, 370, 371, 372};

static int sync_action(void* user_data, wm_window*, window_manager* wm) {
    proj_props_data* d = (proj_props_data*)user_data;
    brenix_engine* e = d->main->engine;
    if (!e) return 0;
    // A label comes before checkboxes 0 and 3, giving 2 labels and 6 checkboxes; the ninth item
    // stays zeroed. Checkbox ids are k + 1, so bit k can be found again after the dialog.
    dialog_item items[9] = {};
    int n = 0;
    for (int k = 0; k < 6; k++) {
        if (k % 3 == 0)
            items[n++] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)brenix_get_string(k ? 366 : 365), nullptr, 0, 0, nullptr};
        items[n++] = {DIALOG_ITEM_CHECKBOX, 0, 1, (int32_t)((e->sync_flags >> k) & 1), 0,
                      (char*)brenix_get_string(sync_texts[k]), nullptr, k + 1, 0, nullptr};
    }
    // The items are attached only around this one dialog call and detached right after, so they
    // apply to no other dialog.
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(brenix_get_string(364), nullptr, wm_get_string(1), 1, wm);
    wm->opt_dialog_items = nullptr;
    // Only answer 0 applies the choices; any other answer leaves sync_flags untouched.
    if (answer != 0) return 0;
    // Bits above the low six are carried over unchanged.
    uint32_t flags = e->sync_flags & ~0x3Fu;
    for (int k = 0; k < 6; k++)
        if (dialog_find_item(items, k + 1)->value) flags |= 1u << k;
    // The new flags go through the undo list as a SYNC_FLAGS action and are not written into the
    // engine here; undo_next_level closes the level.
    undo_action a = {};
    a.type = BRENIX_ACTION_SYNC_FLAGS;
    a.par1 = flags;
    undo_add_action(&a, &e->undo);
    undo_next_level(&e->undo);
    return 0;
}

// The decorator (the parent) is hidden, not removed, so show_proj_props can reuse it. Focus first
// goes back to the root.
static void hide_props(proj_props_data* d, window_manager* wm) {
    set_focus_window(wm->root, wm);
    set_window_hidden(d->win->parent);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

static int close_action(void* user_data, wm_window*, window_manager* wm) {
    hide_props((proj_props_data*)user_data, wm);
    return 0;
}

// One full-width row at y (G from each side); returns the y below it.
static wm_window* full_row(const char* name, int y, int h, uint32_t color, wm_handler handler, proj_props_data* d,
                           window_manager* wm) {
    // The row starts G from the left and is 2G narrower than the window. The result is the new
    // window or NULL, and callers advance y themselves.
    int G = wm->ui_space;
    wm_window* w = new_window(name, G, y, d->win->xsize - 2 * G, h, color, d->win, handler, wm);
    if (w) set_window_controller(w, 2, wm, WCTL_REVERSE, G, WCTL_END);
    return w;
}

static wm_window* text_row(const char* name, int y, wm_action_handler action, proj_props_data* d, window_manager* wm) {
    // Set just before the window is created, so that the new text field takes it.
    wm->opt_text_flags = TEXT_FLAG_CHANGE_ACTION;
    wm_window* w = full_row(name, y, wm->text_ysize, wm->text_background, text_handler, d, wm);
    if (w) set_action_handler(w, action, d, wm);
    return w;
}

// Lays out the rows top to bottom with a running y. The final height is kept in d->ysize for show
// and screen resizes.
static void props_create(proj_props_data* d, window_manager* wm) {
    int G = wm->ui_space, g = wm->ui_margin;
    int y = G;
    full_row(brenix_get_string(106), y, wm->text_ysize, d->win->color, label_handler, d, wm);
    y += wm->text_ysize;
    d->name = text_row("Project name", y, name_action, d, wm);
    y += wm->text_ysize + G;
    for (int k = 0; k < 4; k++) {
        const tempo_slider& s = tempo_sliders[k];
        // Set again before each slider so that every slider row is created expanded.
        wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
        wm_window* w = full_row(s.name, y, wm->slider_ysize, wm->scroll_color, scrollbar_handler, d, wm);
        d->sliders[k] = w;
        if (w) {
            scrollbar_set_name(w, brenix_get_string(s.caption), wm);
            // Value and normal value are in stored units. With the showing offset, BPM's range
            // runs up to 799 + 1 = 800 on screen.
            scrollbar_set_parameters(w, s.normal - s.offset, s.max, 4, 1, wm);
            scrollbar_set_showing_offset(w, s.offset, wm);
            scrollbar_set_normal_value(w, s.normal - s.offset, wm);
            set_action_handler(w, tempo_action, d, wm);
        }
        y += wm->slider_ysize + g;
    }
    // The loop leaves a gap of g after the last slider; adding G - g makes that gap G.
    y += G - g;
    full_row(brenix_get_string(343), y, wm->text_ysize, d->win->color, label_handler, d, wm);
    y += wm->text_ysize;
    d->version = text_row("Base Brenix version", y, version_action, d, wm);
    y += wm->text_ysize + G;
    const char* close = wm_get_string(8);
    const char* sync = brenix_get_string(363);
    int cw = button_get_optimal_xsize(close, d->win->font, 0, wm);
    int sw = button_get_optimal_xsize(sync, d->win->font, 0, wm);
    d->close = new_window(close, G, y, cw, wm->button_ysize, wm->button_color, d->win, button_handler, wm);
    // The Sync button sits g to the right of Close, each sized to its own caption.
    d->sync = new_window(sync, G + cw + g, y, sw, wm->button_ysize, wm->button_color, d->win, button_handler, wm);
    set_action_handler(d->close, close_action, d, wm);
    set_action_handler(d->sync, sync_action, d, wm);
    d->ysize = y + wm->button_ysize + G;
}

// The fields follow the engine unless the user is changing them.
static void props_refresh(proj_props_data* d, window_manager* wm) {
    brenix_engine* e = d->main->engine;
    if (!e) return;
    if (d->name && !text_is_editing(d->name)) text_set_text_if_changed(d->name, e->name ? e->name : "", wm);
    for (int k = 0; k < 4; k++)
        if (d->sliders[k] && !scrollbar_is_editing(d->sliders[k]))
            scrollbar_set_value(d->sliders[k], engine_value(k, e) - tempo_sliders[k].offset, wm);
    if (d->version && !text_is_editing(d->version)) {
        char v[32];
        uint32_t b = e->base_version;
        snprintf(v, sizeof(v), "%d.%d.%d.%d", b >> 24, (b >> 16) & 255, (b >> 8) & 255, b & 255);
        text_set_text_if_changed(d->version, v, wm);
    }
}

int proj_props_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    proj_props_data* d = (proj_props_data*)win->data;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(proj_props_data);
    case WM_EVT_AFTER_CREATE:
        d->win = win;
        d->main_win = (wm_window*)win->host;
        d->main = check_brenix_win(d->main_win, "proj_props_handler");
        // Without valid main data no children are created, and drawing skips the refresh.
        if (d->main) props_create(d, wm);
        return 1;
    case WM_EVT_DRAW:
        if (d->main) props_refresh(d, wm);
        return 0;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Pointer and touch events are consumed so they go no further.
    case WM_EVT_TOUCH_MOVE:    return 1;
    case WM_EVT_KEY_DOWN:
        // Escape is turned into a close request, which hides the window like Close does.
        if (event->key != KEY_ESCAPE) return 0;
        send_simple_event(win, WM_EVT_CLOSE_REQUEST, wm);
        return 1;
    case WM_EVT_CLOSE_REQUEST: hide_props(d, wm); return 1;
    case WM_EVT_SCREEN_RESIZE:
        // Puts the height back to the one computed at creation.
        resize_decorated_window(win, 0, d->ysize, wm);
        return 0;
    default:                   return 0;
    }
}

void show_proj_props(wm_window* main_win) {
    brenix_main_data* m = check_brenix_win(main_win, "show_proj_props");
    if (!m) return;
    window_manager* wm = main_win->wm;
    if (!m->proj_props) {
        // Created once with a provisional height of 200; the resize below applies d->ysize.
        m->proj_props = new_window_with_decorator(brenix_get_string(90), wm->normal_window_xsize, 200, wm->dialog_color,
                                                  wm->root, main_win, proj_props_handler, 256, wm);
        if (!m->proj_props) return;
    }
    // The handler's window is the decorator's first child, and its data holds the computed height.
    wm_window* win = m->proj_props->children_count ? m->proj_props->children[0] : nullptr;
    if (!win) return;
    proj_props_data* d = (proj_props_data*)win->data;
    resize_decorated_window(win, 0, d->ysize, wm);
    clear_window_hidden(m->proj_props);
    show_window(m->proj_props);
    raise_window(m->proj_props);
    set_focus_window(win, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// [SECTION] Export progress

static int cancel_action(void* user_data, wm_window*, window_manager*) {
    export_wav_data* d = (export_wav_data*)user_data;
    // A relaxed atomic store is enough, since only the flag's own value is read; the export sees
    // it at its next check.
    if (d->main && d->main->engine) __atomic_store_n(&d->main->engine->export_abort, (uint8_t)1, __ATOMIC_RELAXED);
    return 0;
}

int export_wav_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    export_wav_data* d = (export_wav_data*)win->data;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(export_wav_data);
    case WM_EVT_AFTER_CREATE: {
        d->win = win;
        d->main_win = (wm_window*)win->host;
        d->main = check_brenix_win(d->main_win, "export_wav_handler");
        int G = wm->ui_space;
        // Cancel is placed at the bottom left, G from the window's edges.
        d->cancel = new_window(wm_get_string(2), G, win->ysize - G - wm->button_ysize, wm->button_xsize,
                               wm->button_ysize, wm->button_color, win, button_handler, wm);
        if (d->cancel) {
            set_window_controller(d->cancel, 1, wm, WCTL_REVERSE, G + wm->button_ysize, WCTL_END);
            set_window_controller(d->cancel, 3, wm, WCTL_REVERSE, G, WCTL_END);
            set_action_handler(d->cancel, cancel_action, d, wm);
        }
        return 1;
    }
    // Clears the registration so nothing refers to the window once it is closed.
    case WM_EVT_BEFORE_CLOSE: app_export_set_window(nullptr); return 1;
    default:                  return 0;
    }
}

wm_window* export_wav_open(wm_window* main_win) {
    if (!check_brenix_win(main_win, "export_wav_open")) return nullptr;
    window_manager* wm = main_win->wm;
    int G = wm->ui_space;
    // Top to bottom: margin, progress bar of control_size, margin, button, margin.
    int ysize = G + wm->control_size + G + wm->button_ysize + G;
    wm_window* frame = new_window_with_decorator(brenix_get_string(86), wm->normal_window_xsize, ysize,
                                                 wm->dialog_color, wm->root, main_win, export_wav_handler, 0, wm);
    if (!frame || !frame->children_count) return nullptr;
    show_window(frame);
    recalc_regions(wm);
    wm_window* win = frame->children[0];
    // The content window (not the frame) is registered, and it is also what is returned.
    app_export_set_window(win);
    return win;
}

void export_wav_close(wm_window* win, window_manager* wm) {
    if (win) remove_window(win->parent, wm);
}

void export_wav_progress(void* data, int progress) {
    export_wav_data* d = (export_wav_data*)data;
    if (!d) return;
    window_manager* wm = d->win->wm;
    int G = wm->ui_space;
    // The bar covers the inner width in proportion: progress 128 on an inner width of 300 fills
    // 150 pixels.
    int w = (d->win->xsize - 2 * G) * progress / 256;
    // The bar is drawn straight to the screen inside a lock instead of waiting for a redraw.
    screen_lock(d->win, wm);
    fill_window_rect(d->win, G, G, w, wm->control_size, wm->color2, wm);
    screen_unlock(d->win, wm);
    app_export_step(wm);
}
