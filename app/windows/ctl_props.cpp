// app/windows/ctl_props.cpp: the "Controller properties" window. Value changes go to the audio
// thread as commands of the song engine; the MIDI binding is an undoable action
// (BRENIX_ACTION_CTL_MIDI_MAP). Declarations: ctl_props.h.
#include "app/windows/ctl_props.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/midi_selector.h"
#include "app/net/module_ctls.h"
#include "app/windows/props_calls.h"
#include "app/tool_window.h"
#include "base/ktime.h"
#include "engine/brenix_action.h"
#include "engine/brenix_transport.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Null when there is no engine, no such module, no controllers, or ctl out of range, so callers
// need no further checks.
static msynth_ctl* ctl_of(brenix_main_data* md, int mod, int ctl) {
    msynth_module* m = md && md->engine ? msynth_get_module((uint32_t)mod, md->engine->net) : nullptr;
    return m && m->ctls && ctl >= 0 && (uint32_t)ctl < m->ctls_num ? &m->ctls[ctl] : nullptr;
}

// md->ctl_props is the decorated frame. The content window is its first child, and it is used only
// when its handler shows it is this window type.
ctl_props_data* get_ctl_props_data(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "get_ctl_props_data");
    wm_window* frame = md ? md->ctl_props : nullptr;
    wm_window* win = frame && frame->children_count ? frame->children[0] : nullptr;
    return win && win->handler == ctl_props_win_handler ? (ctl_props_data*)win->data : nullptr;
}

// [SECTION] Actions

void ctl_set_default(int mod, int ctl, wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "ctl_set_default");
    msynth_ctl* c = ctl_of(md, mod, ctl);
    if (!c) return;
    // The default, taken as an offset from the minimum, is scaled to the command's value. A
    // negative result sends nothing.
    int v = get_scaled_ctl_value(c->def - c->min, 0, ctl, mod, main_win);
    if (v < 0) return;
    brenix_command cmd = {};
    // Module and controller are stored one higher than their indices.
    cmd.n.mod = (uint16_t)(mod + 1);
    cmd.n.ctl = (uint8_t)(ctl + 1);
    cmd.n.ctl_val = (uint16_t)v;
    // Stamped with the current ticks.
    cmd.t = ktime_get_ticks();
    brenix_send_command(&cmd, md->engine);
}

int ctl_props_reset_handler(void* user_data, wm_window*, window_manager*) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    ctl_set_default(d->mod, d->ctl, d->parent);
    return 0;
}

int ctl_props_reset_all_handler(void* user_data, wm_window*, window_manager*) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    // Runs over every possible slot; ctl_of skips controllers the module lacks.
    for (int c = 0; c < MSYNTH_MAX_CTLS; c++)
        if (ctl_of(d->md, d->mod, c)) ctl_set_default(d->mod, c, d->parent);
    return 0;
}

static int randomize_handler(void* user_data, wm_window*, window_manager*) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    module_randomize_controllers(d->ctl, d->mod, d->parent);
    return 0;
}

static int randomize_all_handler(void* user_data, wm_window*, window_manager*) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    // Every slot is passed, whether or not the module has that controller.
    for (int c = 0; c < MSYNTH_MAX_CTLS; c++) module_randomize_controllers(c, d->mod, d->parent);
    return 0;
}

static int slider_action(void* user_data, wm_window* win, window_manager*) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    // The second argument is 0 for the slider's value and 1 for the text field's.
    generate_ctl_command(scrollbar_get_value(win), 0, d->ctl, d->mod, d->parent);
    return 0;
}

static int value_action(void* user_data, wm_window* win, window_manager* wm) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    generate_ctl_command(text_get_value(win, wm), 1, d->ctl, d->mod, d->parent);
    return 0;
}

static int write_action(void* user_data, wm_window*, window_manager*) {
    ctl_props_data* d = (ctl_props_data*)user_data;
    // The slider position is scaled to a controller value before it is written into the pattern.
    int v = get_scaled_ctl_value(scrollbar_get_value(d->slider), 0, d->ctl, d->mod, d->parent);
    write_ctl_to_pattern(v, d->ctl, d->mod, d->parent);
    return 0;
}

// Called after each change in the selector and when a Min or Max drag ends.
void ctl_props_store_midi_map(ctl_props_data* d) {
    if (!d->md || !d->md->engine) return;
    brenix_midi_event e;
    int curve;
    midi_evt_selector_get(d->midi_in, &e, &curve);
    // Percent is doubled: 0..100 becomes 0..200, which fits the 8 bits each value gets in par4.
    uint32_t lo = (uint32_t)scrollbar_get_value(d->min) * 2, hi = (uint32_t)scrollbar_get_value(d->max) * 2;
    undo_action a = {};
    a.type = BRENIX_ACTION_CTL_MIDI_MAP;
    a.par1 = (uint32_t)d->mod;
    a.par2 = (uint32_t)d->ctl;
    // par3 holds the type in bits 0..7, the channel in 8..15 and the curve in 16..23. par4 holds
    // the event number in bits 0..15, Min in 16..23 and Max in 24..31. For CC 7 with Min 25 and
    // Max 100, par4 = 7 | 50 << 16 | 200 << 24. show_controller decodes the same layout.
    a.par3 = (int32_t)((uint32_t)e.type | (uint32_t)e.channel << 8 | (uint32_t)curve << 16);
    a.par4 = (int32_t)(((uint32_t)e.num & 0xFFFF) | lo << 16 | hi << 24);
    undo_add_action(&a, &d->md->engine->undo);
    // Closes the undo level, so each store is its own undo step.
    undo_next_level(&d->md->engine->undo);
}

static int midi_map_action(void* user_data, wm_window*, window_manager*) {
    ctl_props_store_midi_map((ctl_props_data*)user_data);
    return 0;
}

static int range_end(void* user_data, wm_window*, int, scrollbar_data*) {
    ctl_props_store_midi_map((ctl_props_data*)user_data);
    return 0;
}

static int close_action(void* user_data, wm_window*, window_manager* wm) {
    // Sends a close request, which the handler turns into hiding. The window and its data stay
    // until remove_ctl_props.
    send_event(((ctl_props_data*)user_data)->win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
    return 0;
}

// [SECTION] Window

static void half(wm_window* w, int which, window_manager* wm) {
    // which 0 gives the left half, from G to 50% - G; which 1 gives the right half, from 50% to
    // 100% - G. With width 400 and G 4 these are 4..196 and 200..396.
    int G = wm->ui_space;
    set_window_controller(w, 0, wm, WCTL_PERCENT, which ? 50 : 0, WCTL_ADD, which ? 0 : G, WCTL_END);
    set_window_controller(w, 2, wm, WCTL_PERCENT, which ? 100 : 50, WCTL_SUB, G, WCTL_END);
}

static wm_window* button(const char* caption, int y, int which, wm_action_handler action, ctl_props_data* d,
                         window_manager* wm) {
    // Set just before new_window, so this button is created without a frame.
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    wm_window* b = new_window(caption, 0, y, 1, wm->slider_ysize, wm->button_color, d->win, button_handler, wm);
    if (!b) return nullptr;
    half(b, which, wm);
    set_action_handler(b, action, d, wm);
    return b;
}

static wm_window* range_slider(const char* name, int text, int value, int y, int which, ctl_props_data* d,
                               window_manager* wm) {
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    // range_end in the second slot stores the binding through ctl_props_store_midi_map, with d as
    // the handlers' user data.
    wm->opt_scrollbar_handlers = scrollbar_handlers{nullptr, range_end, nullptr, nullptr, d, nullptr};
    wm_window* s = new_window(name, 0, y, 1, wm->slider_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
    if (!s) return nullptr;
    half(s, which, wm);
    scrollbar_set_parameters(s, value, 100, 10, 1, wm);
    char caption[64];
    // "%%" gives a literal percent sign after the caption.
    snprintf(caption, sizeof(caption), "%s (%%)", brenix_get_string(text));
    scrollbar_set_name(s, caption, wm);
    return s;
}

static int create(wm_window* win, ctl_props_data* d, window_manager* wm) {
    d->win = win;
    d->parent = (wm_window*)win->host;
    d->md = check_brenix_win(d->parent, "ctl_props_win_handler");
    // Stays -1 until show_controller picks a controller.
    d->mod = d->ctl = -1;
    // y walks down the rows, each R high with G between them.
    int G = wm->ui_space, R = wm->slider_ysize, H = wm->button_ysize, y = G;
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    // Width 1 is replaced by the controller that stretches the right edge to G from the window's
    // edge.
    d->slider = new_window("ctl", G, y, 1, R, wm->scroll_color, win, scrollbar_handler, wm);
    if (d->slider) {
        set_window_controller(d->slider, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        scrollbar_set_hex_mode(d->slider, 1, wm);
        set_action_handler(d->slider, slider_action, d, wm);
    }
    y += R + G;
    wm->opt_text_mode = TEXT_MODE_DEC;
    d->value = new_window("Controller value", G, y, 1, R, wm->text_background, win, text_handler, wm);
    // The text field shares its row with the write button: field in the left half, button in the
    // right half.
    if (d->value) half(d->value, 0, wm), set_action_handler(d->value, value_action, d, wm);
    d->write = button(brenix_get_string(64), y, 1, write_action, d, wm);
    y += R + G;
    d->reset = button(wm_get_string(9), y, 0, ctl_props_reset_handler, d, wm);
    d->reset_all = button(wm_get_string(10), y, 1, ctl_props_reset_all_handler, d, wm);
    y += R + G;
    d->randomize = button(brenix_get_string(61), y, 0, randomize_handler, d, wm);
    d->randomize_all = button(brenix_get_string(62), y, 1, randomize_all_handler, d, wm);
    y += R + G;
    static const char* const midi_label = "MIDI IN: ";
    int lw = font_string_width(midi_label, win->font, wm);
    new_window(midi_label, G, y, lw, R, win->color, win, label_handler, wm);
    // The selector starts 2G after the label and gets the parent main window as an extra creation
    // argument.
    d->midi_in = new_window("MIDI IN", G + lw + 2 * G, y, 1, R, wm->button_color, win, d->parent,
                            midi_evt_selector_handler, wm);
    if (d->midi_in) {
        set_window_controller(d->midi_in, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_action_handler(d->midi_in, midi_map_action, d, wm);
    }
    y += R + G;
    d->min = range_slider("Min", 65, 0, y, 0, d, wm);
    d->max = range_slider("Max", 66, 100, y, 1, d, wm);
    y += R + G;
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    const char* close = wm_get_string(8);
    d->close = new_window(close, G, y, button_get_optimal_xsize(close, win->font, 0, wm), H, wm->button_color, win,
                          button_handler, wm);
    if (d->close) {
        // WCTL_REVERSE with H + G keeps the button at the bottom.
        set_window_controller(d->close, 1, wm, WCTL_REVERSE, H + G, WCTL_END);
        set_action_handler(d->close, close_action, d, wm);
    }
    // Height the tool window asks of its frame; it is passed to tool_window_event.
    d->full_ysize = y + H + G;
    return 1;
}

static void close_request(ctl_props_data* d, window_manager* wm) {
    tool_window_hide(d->win, d->md ? d->md->net_editor : nullptr, wm);
}

int ctl_props_win_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(ctl_props_data);
    wm_window* win = event->window;
    ctl_props_data* d = (ctl_props_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    // tool_window_event sees every event first; a result of 0 or more ends the handling.
    if (int r = tool_window_event(event, d->full_ysize, wm); r >= 0) return r;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return create(win, d, wm);
    case WM_EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:
    case WM_EVT_FOCUS:
    case WM_EVT_UNFOCUS: return 1;
    default:             return tool_window_takes_pointer(event->type);
    }
}

// The controls read the controller (a field being typed in and a range being dragged are left alone).
static void show_controller(ctl_props_data* d, int mod, int ctl, window_manager* wm) {
    d->mod = mod;
    d->ctl = ctl;
    // The slider is set up even when ctl_of below finds nothing.
    module_ctl_scrollbar_setup((uint32_t)mod, (uint32_t)ctl, d->slider, d->md->engine, wm);
    msynth_ctl* c = ctl_of(d->md, mod, ctl);
    if (!c) return;
    // A field that is being typed in keeps the user's text.
    if (!text_is_editing(d->value)) {
        // Read with a relaxed atomic load because another thread may write the value; without a
        // value pointer the minimum is shown. show_offset shifts both the range and the value to
        // the numbers shown.
        int32_t v = c->val ? std::atomic_ref<int32_t>(*c->val).load(std::memory_order_relaxed) : c->min;
        text_set_range(d->value, c->show_offset + c->min, c->show_offset + c->max);
        text_set_step(d->value, scrollbar_get_step(d->slider));
        text_set_value(d->value, v + c->show_offset, wm);
    }
    // midi_binding holds the type in bits 0..7, the channel in 8..15 and the curve in 16..23;
    // midi_pars holds the number in bits 0..15.
    brenix_midi_event e = {(int32_t)(c->midi_binding & 0xFF), (int32_t)(c->midi_pars & 0xFFFF),
                           (int32_t)((c->midi_binding >> 8) & 0xFF)};
    midi_evt_selector_set(d->midi_in, &e, (int)((c->midi_binding >> 16) & 0xFF));
    // Stored range bytes are halved back to percent, so 200 becomes 100. A slider that is being
    // dragged is skipped.
    if (!scrollbar_is_editing(d->min)) scrollbar_set_value(d->min, (int)((c->midi_pars >> 16) & 0xFF) / 2, wm);
    if (!scrollbar_is_editing(d->max)) scrollbar_set_value(d->max, (int)(c->midi_pars >> 24) / 2, wm);
}

void show_ctl_props(int mod, int ctl, wm_window* main_win, int only_if_open) {
    brenix_main_data* md = check_brenix_win(main_win, "show_ctl_props");
    if (!md || !md->engine) return;
    window_manager* wm = main_win->wm;
    // With no window and only_if_open set, nothing happens.
    if (!md->ctl_props) {
        if (only_if_open) return;
        md->ctl_props = new_window_with_decorator(brenix_get_string(60), wm->normal_window_xsize, wm->normal_window_ysize,
                                                  wm->dialog_color, wm->root, main_win, ctl_props_win_handler,
                                                  DECOR_FLAG_ESC_CLOSES, wm);
        if (!md->ctl_props) return;
    }
    ctl_props_data* d = get_ctl_props_data(main_win);
    if (!d) return;
    show_controller(d, mod, ctl, wm);
    // With only_if_open the root is just redrawn; otherwise tool_window_show shows the frame and
    // passes it the content window.
    if (only_if_open) draw_window(wm->root, wm);
    else tool_window_show(md->ctl_props, d->win, wm);
}

void remove_ctl_props(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "remove_ctl_props");
    if (!md || !md->ctl_props) return;
    remove_window(md->ctl_props, main_win->wm);
    // Cleared so the next show_ctl_props creates a new window.
    md->ctl_props = nullptr;
}

int is_ctl_props_visible(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "is_ctl_props_visible");
    // Visibility of the frame, or 0 when there is none.
    return md && md->ctl_props ? md->ctl_props->visible : 0;
}

int get_ctl_props_ctl(wm_window* main_win) {
    ctl_props_data* d = is_ctl_props_visible(main_win) ? get_ctl_props_data(main_win) : nullptr;
    return d ? d->ctl : -1;
}

int get_ctl_props_mod(wm_window* main_win) {
    ctl_props_data* d = is_ctl_props_visible(main_win) ? get_ctl_props_data(main_win) : nullptr;
    return d ? d->mod : -1;
}
