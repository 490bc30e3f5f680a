// app/net/module_ctls.cpp: the module controllers window: sliders set up from the controller
// records and laid out in columns above the module's own panel, the title row and its
// buttons, and the controller changes the sliders send. Declarations: module_ctls.h.
//
// Index: [SECTION] Sliders - Controller values - Layout - Window.
#include "app/net/module_ctls.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/ctl_props.h"
#include "app/net/sound_net.h"
#include "app/net/module_ops.h"
#include "app/pattern/pat_editor.h"
#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_transport.h"
#include "base/ktime.h"
#include "msynth/msynth_ctl.h"
#include "widgets/button.h"
#include "widgets/divider.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// [SECTION] Sliders

static constexpr uint32_t group_colors[7] = {0, 0xFF0000, 0x4080FF, 0xFFC800, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Index 0 of group_colors is never read: group 0 and any group outside 1..6 take the theme's
// color2.
uint32_t module_ctl_group_color(int group, const window_manager* wm) {
    return group >= 1 && group <= 6 ? group_colors[group] : wm->color2;
}

// Scaled controllers show plain numbers; selectors their items (from 0, or with their offset).
static int hex_mode_of(const msynth_ctl& c) {
    if (c.type == MSYNTH_CTL_SCALED) return 1;
    if (c.type == MSYNTH_CTL_DIRECT) return c.min != 0 ? 3 : 2;
    return 0;
}

static void set_caption(uint32_t ctl, const msynth_ctl& c, wm_window* slider, window_manager* wm) {
    const char* label = c.label ? c.label : "";
    // A ";" in the label makes it a list of value names instead of a unit: controller 2 named Wave
    // with label "Hz" is captioned "03.Wave (Hz)", with label "Sin;Saw" just "03.Wave" while the
    // slider shows the names.
    bool items = strchr(label, ';') != nullptr;
    char caption[256];
    // The number is hex and one-based: controller 15 shows as 10.
    if (label[0] && !items) snprintf(caption, sizeof(caption), "%02X.%s (%s)", ctl + 1, c.name ? c.name : "", label);
    else snprintf(caption, sizeof(caption), "%02X.%s", ctl + 1, c.name ? c.name : "");
    scrollbar_set_name(slider, caption, wm);
    scrollbar_set_values(slider, items ? label : nullptr, ';');
}

void module_ctl_scrollbar_setup(uint32_t mod_num, uint32_t ctl, wm_window* slider, brenix_engine* e,
                                window_manager* wm) {
    msynth_module* m = e ? msynth_get_module(mod_num, e->net) : nullptr;
    if (!m || !slider || ctl >= m->ctls_num) return;
    const msynth_ctl& c = m->ctls[ctl];
    // The audio thread stores controller values while the user interface reads them.
    int32_t cur = c.val ? std::atomic_ref<int32_t>(*c.val).load(std::memory_order_relaxed) : c.min;
    // The range is worked out in 64 bits because max - min of two int32 values can pass INT32_MAX;
    // clamping keeps it in 0..INT32_MAX, so a maximum below the minimum gives an empty range.
    int64_t max = std::clamp<int64_t>((int64_t)c.max - c.min, 0, INT32_MAX);
    int64_t value = std::clamp<int64_t>((int64_t)cur - c.min, 0, max);
    // Page 1 below 8 steps, else a quarter of the range: min -100, max 100, current 25 gives range
    // 200, position 125, page 50 and step 1.
    scrollbar_set_parameters(slider, (int)value, (int)max, max < 8 ? 1 : (int)(max / 4), max <= 32768 ? 1 : 2, wm);
    scrollbar_set_showing_offset(slider, c.show_offset + c.min, wm);
    scrollbar_set_normal_value(slider, c.normal - c.min, wm);
    scrollbar_set_hex_mode(slider, hex_mode_of(c), wm);
    uint32_t look = scrollbar_get_flags(slider);
    uint32_t want = (c.midi_binding & 0xFF) ? look | SCROLLBAR_LOOK_MARKER | SCROLLBAR_LOOK_TINTED
                                            : (look & ~SCROLLBAR_LOOK_MARKER) | SCROLLBAR_LOOK_TINTED;
    // The flags are written only when they differ: the tint is always set, the marker only while
    // the low byte of midi_binding is nonzero.
    if (want != look) scrollbar_set_flags(slider, want);
    slider->color = module_ctl_group_color(c.group, wm);
    set_caption(ctl, c, slider, wm);
}

// [SECTION] Controller values

static brenix_engine* engine_of(wm_window* main_win, const char* caller) {
    brenix_main_data* d = check_brenix_win(main_win, caller);
    return d ? d->engine : nullptr;
}

// Gives -1 for no engine, a negative mod or a missing module; otherwise
// msynth_normalize_ctl_value's result, with displayed 0 passed on as true.
int get_scaled_ctl_value(int value, int displayed, int ctl, int mod, wm_window* main_win) {
    brenix_engine* e = engine_of(main_win, "get_scaled_ctl_value");
    if (!e || mod < 0 || !msynth_get_module((uint32_t)mod, e->net)) return -1;
    return msynth_normalize_ctl_value((uint32_t)mod, ctl, value, displayed == 0, e->net);
}

int generate_ctl_command(int value, int displayed, int ctl, int mod, wm_window* main_win) {
    int v = get_scaled_ctl_value(value, displayed, ctl, mod, main_win);
    // A negative result sends nothing and is returned as it is.
    if (v < 0) return v;
    // A non-negative result means check_brenix_win accepted main_win above, so its data is the
    // main data.
    brenix_engine* e = ((brenix_main_data*)main_win->data)->engine;
    brenix_command cmd = {};
    // Module and controller go in one-based, as in the cells write_ctl_to_pattern fills: module 0,
    // controller 4 become 1 and 5.
    cmd.n.mod = (uint16_t)(mod + 1);
    cmd.n.ctl = (uint8_t)(ctl + 1);
    cmd.n.ctl_val = (uint16_t)v;
    cmd.t = ktime_get_ticks();
    return brenix_send_command(&cmd, e);
}

// Effects that go with a controller value and stay when one is written over them.
static bool keeps_effect(uint8_t fx) { return fx == 0x22 || fx == 0x23 || (fx >= 0x40 && fx <= 0x5F); }

void write_ctl_to_pattern(int value, int ctl, int mod, wm_window* main_win) {
    brenix_engine* e = engine_of(main_win, "write_ctl_to_pattern");
    // A negative value, such as get_scaled_ctl_value's -1, writes nothing.
    if (!e || value < 0) return;
    int pat = -1, track = 0, line = 0;
    brenix_pattern* rec = nullptr;
    get_pat_editor_info(&pat, &rec, &track, &line, main_win);
    // Writes only into an existing pattern with data and a cursor inside it.
    if (pat < 0 || !rec || !rec->data || track < 0 || line < 0 || track >= rec->data_xsize || line >= rec->data_ysize)
        return;
    undo_action a = {};
    create_pat_action(&a, pat, BRENIX_ACTION_SET_NOTE, main_win);
    // If the action does not come back as SET_NOTE, nothing is recorded.
    if (a.type != BRENIX_ACTION_SET_NOTE) return;
    brenix_note n = rec->data[(int64_t)line * rec->data_xsize + track];
    n.mod = (uint16_t)(mod + 1);
    n.ctl = (uint8_t)(ctl + 1);
    // Any effect keeps_effect rejects is cleared.
    if (!keeps_effect(n.effect)) n.effect = 0;
    n.ctl_val = (uint16_t)value;
    memcpy(&a.par3, &n, sizeof(n));  // par3 and par4 hold the cell
    undo_add_action(&a, &e->undo);
    // Closing the undo level makes this write one undo step.
    undo_next_level(&e->undo);
}

// [SECTION] Slider handlers

static module_ctls_data* ctls_of(wm_window* slider) {
    // Only a parent run by module_ctls_win_handler holds module_ctls_data; a slider anywhere else
    // gets NULL.
    wm_window* w = slider ? slider->parent : nullptr;
    return w && w->handler == module_ctls_win_handler ? (module_ctls_data*)w->data : nullptr;
}

static brenix_engine* slider_engine(wm_window* slider, module_ctls_data** out, const char* caller) {
    module_ctls_data* d = ctls_of(slider);
    *out = d;
    return d ? engine_of(d->main_win, caller) : nullptr;
}

int module_ctl_scrollbar_handler(void* user_data, wm_window* win, window_manager*) {
    module_ctls_data* d;
    brenix_engine* e = slider_engine(win, &d, "module_ctl_scrollbar_handler");
    if (!e) return 0;
    // user_data carries the index make_sliders gave the slider, which is also the controller
    // number.
    int k = (int)(intptr_t)user_data;
    // The raw slider position goes out as a command for the selected module; the properties window
    // is refreshed only while open.
    generate_ctl_command(scrollbar_get_value(win), 0, k, e->sels, d->main_win);
    show_ctl_props(e->sels, k, d->main_win, 1);
    return 0;
}

int module_ctl_scrollbar_begin_handler(void* user_data, wm_window* win, int, scrollbar_data*) {
    module_ctls_data* d;
    brenix_engine* e = slider_engine(win, &d, "module_ctl_scrollbar_begin_handler");
    if (e) show_ctl_props(e->sels, (int)(intptr_t)user_data, d->main_win, 1);
    return 0;
}

int module_ctl_scrollbar_opt_handler(void* user_data, wm_window* win, int, scrollbar_data*) {
    module_ctls_data* d;
    brenix_engine* e = slider_engine(win, &d, "module_ctl_scrollbar_opt_handler");
    // Refresh 0 shows the properties window for this controller even when it is closed.
    if (e) show_ctl_props(e->sels, (int)(intptr_t)user_data, d->main_win, 0);
    return 0;
}

int module_ctl_scrollbar_end_handler(void* user_data, wm_window* win, int, scrollbar_data*) {
    module_ctls_data* d;
    brenix_engine* e = slider_engine(win, &d, "module_ctl_scrollbar_end_handler");
    int k = (int)(intptr_t)user_data;
    msynth_module* m = e && e->sels >= 0 ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
    // Only a drag ended with Shift held writes into the pattern, and only for an existing
    // controller of the selected module.
    if (!m || k >= (int)m->ctls_num || !(scrollbar_get_evt_flags(win) & WM_EVT_FLAG_SHIFT)) return 0;
    // The position is scaled here because write_ctl_to_pattern takes the normalized value.
    write_ctl_to_pattern(get_scaled_ctl_value(scrollbar_get_value(win), 0, k, e->sels, d->main_win), k, e->sels,
                         d->main_win);
    return 0;
}

// [SECTION] Layout

static msynth_module* shown_module(module_ctls_data* d) {
    // The module follows the engine's selection; before attach there is none.
    brenix_engine* e = d->main ? d->main->engine : nullptr;
    return e && e->sels >= 0 ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
}

// The "?" button shows only in a window at least this wide.
static int info_min_xsize(window_manager* wm) { return 7 * wm->button_ysize - 14 * wm->ui_space; }

static void show_buttons(module_ctls_data* d, bool shown) {
    for (wm_window* b : d->buttons) {
        if (!b) continue;
        if (!shown) {
            set_window_hidden(b);
            continue;
        }
        // The "?" button keeps the hidden state its width gave it.
        if (b == d->buttons[MODULE_CTLS_INFO] && d->win->xsize < info_min_xsize(d->win->wm)) continue;
        clear_window_hidden(b);
    }
}

static void take_out_panel(module_ctls_data* d) {
    wm_window* p = d->sliders[MODULE_CTLS_SLIDERS];
    // A panel removed with its module may have left its record to another window.
    if (p && !is_window_removed(p) && p->id == d->panel_id && p->parent == d->win) remove_child(d->win, p, d->win->wm);
    d->sliders[MODULE_CTLS_SLIDERS] = nullptr;
    d->panel_id = -1;
}

// 4 columns with 5 controllers give 3 columns of 2 rows: fewer columns when they hold the
// same rows.
static void grid_of(int n, int c, int* columns, int* rows) {
    // Another case: 3 controllers in 4 columns give r 1, then 3 columns of 1 row; with no
    // controllers the grid is the given columns by 1 row.
    c = std::max(c, 1);
    int r = (n + c - 1) / c;
    // At most one column is dropped, when c - 1 columns still hold n in r rows.
    if (r * c > n && c > 1 && (n + c - 2) / (c - 1) <= r) c--;
    *columns = c;
    *rows = std::max(r, 1);
}

// Places slider i of n in the grid; the bottom of the slider in window pixels.
static int place_slider(wm_window* s, int i, int n, int columns, int rows, int top, window_manager* wm) {
    // Sliders fill the grid column by column: with 2 rows, slider 3 sits in column 1, row 1.
    int E = wm->ui_space, col = i / rows, row = i % rows;
    int y = top + row * (wm->slider_ysize + E);
    // Column edges are integer percentages: 3 columns start at 0, 33 and 66 percent.
    int p1 = 100 / columns * col, p2 = 100 / columns * (col + 1);
    // A slider with no neighbour on its right stretches to the edge: with 5 sliders in 3 columns
    // of 2 rows, slider 3 has i + rows = 5 and ends at 100 percent less ui_space.
    bool right_edge = col == columns - 1 || i + rows >= n;
    // Controllers 0 and 2 set the left and right edges, 1 and 3 the top and bottom; only the first
    // column gets the left margin.
    set_window_controller(s, 0, wm, WCTL_PERCENT, p1, WCTL_ADD, col == 0 ? E : 0, WCTL_END);
    if (right_edge) set_window_controller(s, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    else set_window_controller(s, 2, wm, WCTL_PERCENT, p2, WCTL_SUB, E, WCTL_END);
    set_window_controller(s, 1, wm, y, WCTL_END);
    set_window_controller(s, 3, wm, y + wm->slider_ysize, WCTL_END);
    return y + wm->slider_ysize;
}

// The module's panel below the sliders; the bottom its content reaches.
static int place_panel(module_ctls_data* d, msynth_module* m, int y, window_manager* wm) {
    wm_window* p = m->gui_window;
    // A module without a live panel window has any held panel taken out and adds no height.
    if (!p || is_window_removed(p)) {
        take_out_panel(d);
        return y;
    }
    // The panel is re-added when it is another window, or the same pointer now carries another id.
    if (d->sliders[MODULE_CTLS_SLIDERS] != p || d->panel_id != p->id) {
        take_out_panel(d);
        add_child(d->win, p, wm);
        p->color = d->win->color;
        d->sliders[MODULE_CTLS_SLIDERS] = p;
        d->panel_id = p->id;
    }
    // A module without a height gets four button heights.
    int E = wm->ui_space, h = m->gui_height > 0 ? m->gui_height : 4 * wm->button_ysize;
    set_window_controller(p, 0, wm, E, WCTL_END);
    set_window_controller(p, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    set_window_controller(p, 1, wm, y, WCTL_END);
    // The bottom takes the larger of the window's bottom and y + h, so the panel fills the rest of
    // the window but keeps at least h.
    set_window_controller(p, 3, wm, WCTL_PERCENT, 100, WCTL_MAX, y + h, WCTL_END);
    if (d->win->visible) show_window(p);
    return y + h + E;
}

static void layout_for(module_ctls_data* d, msynth_module* m, window_manager* wm) {
    // At most MODULE_CTLS_SLIDERS controllers are laid out.
    int n = (int)std::min<uint32_t>(m->ctls_num, MODULE_CTLS_SLIDERS), columns, rows;
    grid_of(n, d->columns, &columns, &rows);
    // ctls_scroll is zero or negative and moves the top up: button_ysize 24 with scroll -40 puts
    // the first row at -16.
    int top = wm->button_ysize + m->ctls_scroll, bottom = top;
    for (int i = 0; i < n; i++)
        bottom = std::max(bottom, place_slider(d->sliders[i], i, n, columns, rows, top, wm));
    bottom = place_panel(d, m, bottom + wm->ui_space, wm);
    // content_ysize is the unscrolled height: scroll -40 and a bottom at 300 give 340, which
    // module_ctls_scrollbar_reinit compares with the window height.
    d->content_ysize = bottom - m->ctls_scroll;
}

void module_ctls_reinit(wm_window* main_win, int values_only) {
    brenix_main_data* md = check_brenix_win(main_win, "module_ctls_reinit");
    // Nothing happens until attach has stored this window's data in the main data.
    module_ctls_data* d = md ? (module_ctls_data*)md->ctls_data : nullptr;
    if (!d) return;
    window_manager* wm = main_win->wm;
    brenix_engine* e = md->engine;
    msynth_module* m = shown_module(d);
    // With no selected module, or the output module, every slider and button is hidden and the
    // panel taken out.
    if (!m || (m->flags & MSYNTH_FLAG_OUTPUT)) {
        for (int i = 0; i < MODULE_CTLS_SLIDERS; i++)
            if (d->sliders[i]) set_window_hidden(d->sliders[i]);
        show_buttons(d, false);
        take_out_panel(d);
        if (!values_only) module_ctls_scrollbar_reinit(main_win);
        return;
    }
    // A values-only pass touches just the module's controllers; a full pass walks every slider so
    // the ones past ctls_num get hidden.
    int count = values_only ? (int)std::min<uint32_t>(m->ctls_num, MODULE_CTLS_SLIDERS) : d->sliders_num;
    for (int i = 0; i < count; i++) {
        wm_window* s = d->sliders[i];
        if (!s) continue;
        if ((uint32_t)i < m->ctls_num) {
            // A slider that is being edited is not set up again.
            if (!scrollbar_is_editing(s)) module_ctl_scrollbar_setup((uint32_t)e->sels, (uint32_t)i, s, e, wm);
            clear_window_hidden(s);
        } else {
            set_window_hidden(s);
        }
    }
    show_buttons(d, true);
    if (values_only) return;
    layout_for(d, m, wm);
    module_ctls_scrollbar_reinit(main_win);
}

void module_ctls_scrollbar_reinit(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "module_ctls_scrollbar_reinit");
    module_ctls_data* d = md ? (module_ctls_data*)md->ctls_data : nullptr;
    if (!d || !md->vdiv) return;
    msynth_module* m = shown_module(d);
    // The range is how far the content reaches below the window: content 500 in a window 300 high
    // gives 200.
    int range = m ? d->content_ysize - d->win->ysize : 0;
    if (!m || range <= 0) {
        // With nothing to scroll, the offset goes back to 0 and the divider gets an empty range.
        if (m) m->ctls_scroll = 0;
        divider_set_range(md->vdiv, 0, 0);
        divider_set_value(md->vdiv, 0);
        return;
    }
    // A stored offset beyond the content (a smaller window, a shorter panel) ends at its end.
    if ((int64_t)-m->ctls_scroll > range) m->ctls_scroll = -range;
    divider_set_range(md->vdiv, 0, range);
    // The divider works with the positive distance, the module stores its negative.
    divider_set_value(md->vdiv, -m->ctls_scroll);
}

int module_ctls_scroll_handler(void* user_data, wm_window* div, window_manager* wm) {
    brenix_main_data* md = check_brenix_win((wm_window*)user_data, "module_ctls_scroll_handler");
    brenix_engine* e = md ? md->engine : nullptr;
    msynth_module* m = e && e->sels >= 0 ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
    if (!m) return 0;
    // The divider value becomes the scroll offset, then a full reinit moves the sliders and the
    // whole screen is redrawn.
    m->ctls_scroll = -divider_get_value(div);
    module_ctls_reinit(md->win, 0);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

// [SECTION] Window

static wm_window* title_button(const char* caption, int slot, wm_action_handler h, module_ctls_data* d,
                               window_manager* wm) {
    int bs = wm->button_ysize, E = wm->ui_space;
    // opt_button_flags is set right before new_window so this button is made without a frame.
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    // The info and columns buttons take the window's colour and color2 text; the flag buttons keep
    // the button colour until update_title paints them.
    bool plain = slot == MODULE_CTLS_INFO || slot == MODULE_CTLS_COLUMNS;
    wm_window* b = new_window(caption, 0, 0, bs, bs, plain ? d->win->color : wm->button_color, d->win, button_handler, wm);
    if (!b) return nullptr;
    // Buttons are placed from the right edge by slot: slot MODULE_CTLS_SOLO ends ui_space from it,
    // and each slot index away moves a button one button width.
    int right = E + (MODULE_CTLS_SOLO - slot) * bs;
    set_window_controller(b, 0, wm, WCTL_REVERSE, right + bs, WCTL_END);
    set_window_controller(b, 2, wm, WCTL_REVERSE, right, WCTL_END);
    if (plain) button_set_text_color(b, wm->color2);
    set_action_handler(b, h, d, wm);
    // Each title button starts hidden; module_ctls_reinit shows them for a normal module.
    set_window_hidden(b);
    return b;
}

static int msb_action(module_ctls_data* d, int what) {
    // what is 1 for solo, 0 for mute and 2 for bypass, as the handlers below pass it; only this
    // window is redrawn after.
    change_module_MSB(d->main_win, what);
    draw_window(d->win, d->win->wm);
    return 0;
}
static int solo_handler(void* data, wm_window*, window_manager*) { return msb_action((module_ctls_data*)data, 1); }
static int mute_handler(void* data, wm_window*, window_manager*) { return msb_action((module_ctls_data*)data, 0); }
static int bypass_handler(void* data, wm_window*, window_manager*) { return msb_action((module_ctls_data*)data, 2); }

// The net page's container keeps the column count with its settings file.
static sound_net_main_data* container_of(module_ctls_data* d) {
    wm_window* c = d->win->parent;
    return c && c->handler == sound_net_main_win_handler ? (sound_net_main_data*)c->data : nullptr;
}

int module_ctls_columns_handler(void* user_data, wm_window*, window_manager* wm) {
    module_ctls_data* d = (module_ctls_data*)user_data;
    // The count cycles 1, 2, 4, 1; any other value, such as 3 restored from settings, goes to 4.
    d->columns = d->columns >= 4 ? 1 : d->columns == 1 ? 2 : 4;
    // The container keeps the new count, so a later window starts with it.
    if (sound_net_main_data* c = container_of(d)) c->ctls_columns = d->columns;
    module_ctls_reinit(d->main_win, 0);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

int module_ctls_info_handler(void* user_data, wm_window*, window_manager*) {
    module_ctls_data* d = (module_ctls_data*)user_data;
    brenix_engine* e = engine_of(d->main_win, "module_ctls_info_handler");
    if (e) show_module_info(e->sels, d->main_win);
    return 0;
}

static void make_sliders(module_ctls_data* d, window_manager* wm) {
    // Every slot is made at once; module_ctls_reinit later shows only as many as the module has.
    d->sliders_num = MODULE_CTLS_SLIDERS;
    for (int i = 0; i < MODULE_CTLS_SLIDERS; i++) {
        void* k = (void*)(intptr_t)i;
        // The option fields are set again before each new_window so every slider is created
        // expanded with these handlers.
        wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
        wm->opt_scrollbar_handlers = {module_ctl_scrollbar_begin_handler, module_ctl_scrollbar_end_handler,
                                      module_ctl_scrollbar_opt_handler, k, k, k};
        // The width of 1 is replaced when place_slider sets the edges.
        wm_window* s = new_window("ctl", 0, 0, 1, wm->slider_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
        d->sliders[i] = s;
        if (!s) continue;
        set_action_handler(s, module_ctl_scrollbar_handler, k, wm);
        set_window_hidden(s);
    }
}

static wm_window* main_of(wm_window* win) {
    wm_window* host = win ? (wm_window*)win->host : nullptr;
    while (win && win->handler != brenix_handler) win = win->parent;
    return win ? win : host && host->handler == brenix_handler ? host : nullptr;
}

// The main window is found once the window hangs in the tree (it is not linked while it is
// being created); the main data then points back here.
static brenix_main_data* attach(module_ctls_data* d) {
    if (d->main) return d->main;
    d->main_win = main_of(d->win);
    d->main = check_brenix_win(d->main_win, "module_ctls_win_handler");
    // The back-pointer lets module_ctls_reinit, which starts from the main window, find this data.
    if (d->main) d->main->ctls_data = d;
    return d->main;
}

static int ctls_create(wm_window* win, module_ctls_data* d, window_manager* wm) {
    d->win = win;
    // No panel is held yet (-1), the grid starts with 1 column, and the first after-layout event
    // does the full setup.
    d->panel_id = -1;
    d->columns = 1;
    d->first_layout = 1;
    // This flag brings WM_EVT_AFTER_LAYOUT, where attach and the first reinit happen.
    win->flags |= WIN_FLAG_EVT_AFTER_LAYOUT;
    make_sliders(d, wm);
    int bs = wm->button_ysize, E = wm->ui_space;
    // A strip across the top in the parent's colour backs the title row.
    wm_window* strip = new_window("module ctls title", 0, 0, 1, bs, win->parent ? win->parent->color : win->color, win,
                                  null_handler, wm);
    if (strip) set_window_controller(strip, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    snprintf(d->title, sizeof(d->title), "%s", "");
    // The label's name points at d->title, which update_title rewrites before each draw.
    d->title_label = new_window(d->title, E, E, 1, bs - 2 * E, win->parent ? win->parent->color : win->color, win,
                                label_handler, wm);
    if (d->title_label) {
        label_set_flags(d->title_label, LABEL_FLAG_TOP | LABEL_FLAG_OWN_COLOR);
        d->title_label->color = wm->color2;
        set_window_controller(d->title_label, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    }
    d->buttons[MODULE_CTLS_SOLO] = title_button("S", MODULE_CTLS_SOLO, solo_handler, d, wm);
    d->buttons[MODULE_CTLS_MUTE] = title_button("M", MODULE_CTLS_MUTE, mute_handler, d, wm);
    d->buttons[MODULE_CTLS_BYPASS] = title_button("B", MODULE_CTLS_BYPASS, bypass_handler, d, wm);
    d->buttons[MODULE_CTLS_COLUMNS] = title_button("V", MODULE_CTLS_COLUMNS, module_ctls_columns_handler, d, wm);
    d->buttons[MODULE_CTLS_INFO] = title_button("?", MODULE_CTLS_INFO, module_ctls_info_handler, d, wm);
    return 1;
}

static int ctls_after_layout(module_ctls_data* d, window_manager* wm) {
    // Until the window hangs under the main window nothing is laid out.
    if (!attach(d)) return 0;
    wm_window* info = d->buttons[MODULE_CTLS_INFO];
    // For a normal selected module the info button follows the width on each layout.
    if (info && shown_module(d) && !(shown_module(d)->flags & MSYNTH_FLAG_OUTPUT)) {
        if (d->win->xsize < info_min_xsize(wm)) set_window_hidden(info);
        else clear_window_hidden(info);
    }
    // The first layout restores the saved column count, clamped to 1..4, and builds the panel;
    // later ones only redo the scroll range for the new size.
    if (d->first_layout) {
        d->first_layout = 0;
        if (sound_net_main_data* c = container_of(d)) d->columns = std::clamp(c->ctls_columns, 1, 4);
        module_ctls_reinit(d->main_win, 0);
    } else {
        module_ctls_scrollbar_reinit(d->main_win);
    }
    return 0;
}

// A flag's button: 176/256 of the button colour and 80/256 of the highlight when it is set.
static void paint_flag_button(wm_window* b, bool on, module_ctls_data* d, window_manager* wm) {
    if (!b) return;
    b->color = on ? widget_mix(wm->button_color, wm->selection_color, 176) : d->win->color;
    // A set flag's text follows the theme, color3 when dark and color0 when light; unset it is
    // color2.
    button_set_text_color(b, on ? (wm->dark_theme ? wm->color3 : wm->color0) : wm->color2);
}

static void update_title(module_ctls_data* d, window_manager* wm) {
    msynth_module* m = shown_module(d);
    brenix_engine* e = d->main ? d->main->engine : nullptr;
    if (!m) {
        // Without a selected module the title is text 431 and the flag buttons keep their colours.
        snprintf(d->title, sizeof(d->title), "%s", brenix_get_string(431));
    } else if (m->flags & MSYNTH_FLAG_OUTPUT) {
        snprintf(d->title, sizeof(d->title), "Output");
    } else {
        char num[8];
        // A normal module's title is its hex number, a dot and its type name, empty if the module
        // reports none.
        module_number_to_hex(num, sizeof(num), (uint32_t)e->sels);
        const char* type = (const char*)msynth_do_command((uint32_t)e->sels, MSYNTH_CMD_GET_NAME, e->net);
        snprintf(d->title, sizeof(d->title), "%s.%s", num, type ? type : "");
        paint_flag_button(d->buttons[MODULE_CTLS_SOLO], m->flags & MSYNTH_FLAG_SOLO, d, wm);
        paint_flag_button(d->buttons[MODULE_CTLS_MUTE], m->flags & MSYNTH_FLAG_MUTE, d, wm);
        paint_flag_button(d->buttons[MODULE_CTLS_BYPASS], m->flags & MSYNTH_FLAG_BYPASS, d, wm);
    }
    if (d->title_label) d->title_label->name = d->title;
}

static int ctls_draw(module_ctls_data* d, window_manager* wm) {
    // Drawing attaches as well, so the title is filled even when it runs before the after-layout
    // event.
    attach(d);
    update_title(d, wm);
    wbd_lock(d->win);
    draw_frect(0, 0, d->win->xsize, d->win->ysize, d->win->color, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int module_ctls_win_handler(wm_event* event, window_manager* wm) {
    // The data size is asked before any data exists, so it is answered ahead of the data check.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(module_ctls_data);
    module_ctls_data* d = (module_ctls_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: return ctls_create(event->window, d, wm);
    case WM_EVT_AFTER_LAYOUT: return ctls_after_layout(d, wm);
    case WM_EVT_DRAW:         return ctls_draw(d, wm);
    case WM_EVT_BEFORE_CLOSE:
        // The panel belongs to its module: it leaves with the module, not with this window.
        take_out_panel(d);
        // The back-pointer is cleared only while it still points at this window's data.
        if (d->main && d->main->ctls_data == d) d->main->ctls_data = nullptr;
        return 0;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Pointer and touch events are reported as handled.
    case WM_EVT_TOUCH_MOVE:   return 1;
    default:                  return 0;
    }
}
