// modules/sampler/sampler_window.cpp: the Sampler's panel "Sampler GUI" (Options, Load,
// Record, Edit; the size of the sample data and the base notes), its editor window
// "Multisample instrument" with the "Samples" and "Envelopes" pages, and the file preview of
// the Sampler's load dialogs (a temporary Sampler the piano plays).
//
// Calls that may remove windows (file dialogs, menus) keep the window and its id in locals
// and check them afterwards: a Sampler removed meanwhile has taken its window data along.
#include "modules/sampler/sampler_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "app/net/module_preview.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/piano.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "engine/brenix_engine.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/msynth_submod.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_envelope_editor.h"
#include "modules/sampler/sampler_load.h"
#include "modules/sampler/sampler_record.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "widgets/button.h"
#include "widgets/divider.h"
#include "widgets/fdialog.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Compared with the net's base_version in sampler_window_base_notes: base notes of a net of
// exactly this version are shown as stored, and those of every other net are shifted by the
// module's relnote and finetune.
constexpr uint32_t COMPAT_VERSION = 0x01070000;  // notes carry their own number: no relative note
// Period of the active-notes timer in milliseconds: 1000 / 16 gives about 62 redraws a second
// while voices play.
constexpr int      NOTES_TIMER_MS = 16;

// The data of a Sampler panel, or nullptr for a null window or one with another handler, so a
// foreign window's data is never read as sampler_window_data.
static sampler_window_data* window_data(wm_window* win) {
    return win && win->handler == sampler_window_handler ? (sampler_window_data*)win->data : nullptr;
}

// The editor is a decorated window whose content is its first child; this returns that child's
// layout data only when the child runs sampler_editor_layout_handler, and nullptr when the editor,
// the child or the handler is missing.
static sampler_editor_layout_data* layout_of(const sampler_window_data* w) {
    wm_window* content = w->editor && w->editor->children_count > 0 ? w->editor->children[0] : nullptr;
    return content && content->handler == sampler_editor_layout_handler ? (sampler_editor_layout_data*)content->data : nullptr;
}

// Same handler check as window_data, for any panel type: the data pointer is cast only when the
// window's handler matches.
template <class T> static T* panel_data(wm_window* win, wm_handler handler) {
    return win && win->handler == handler ? (T*)win->data : nullptr;
}

// Points the panel, its editor layout and each of the four editor panels at one Sampler, module
// and net, so every view reads the same data after a rebind. It stops at the first level that is
// missing. The panels are also linked to one another: the sample view gets the left panel's data,
// and each envelope panel gets the other's window.
void sampler_window_bind(wm_window* win, sampler_data* sampler, int module, msynth_net* net) {
    sampler_window_data* w = window_data(win);
    if (!w) return;
    w->sampler = sampler;
    w->module = module;
    w->net = net;
    sampler_editor_layout_data* l = layout_of(w);
    if (!l) return;
    l->sampler = sampler;
    l->module = module;
    l->net = net;
    // Kept in a local so the right sample view gets it as view->left even when it is nullptr.
    auto* sample_left = panel_data<sample_editor_left_data>(l->sample_left, sample_editor_handler_left);
    if (sample_left) {
        sample_left->sampler = sampler;
        sample_left->module = module;
        sample_left->net = net;
    }
    if (auto* view = panel_data<sample_editor_right_data>(l->sample_right, sample_editor_handler_right)) {
        view->sampler = sampler;
        view->module = module;
        view->net = net;
        view->left = sample_left;
    }
    if (auto* left = panel_data<envelope_editor_left_data>(l->env_left, envelope_editor_left_handler)) {
        left->sampler = sampler;
        left->module = module;
        left->net = net;
        left->right = l->env_right;
        // Only with a sampler: binding nullptr leaves the effect slot's owner as it was. Otherwise
        // the slot is pointed at sampler->effect and fully reinitialised.
        if (sampler && left->effect_slot) {
            msynth_submod_set_owner(left->effect_slot, module, 32, 0x200, &sampler->effect);
            msynth_submod_reinit(left->effect_slot, MSYNTH_SUBMOD_ALL, 1);
        }
    }
    if (auto* right = panel_data<envelope_editor_right_data>(l->env_right, envelope_editor_right_handler)) {
        right->sampler = sampler;
        right->module = module;
        right->net = net;
        right->left = l->env_left;
    }
}

// The left sample panel's selected slot, clamped to 0..SAMPLER_MAX_SAMPLES-1, so a stale index
// past the end gives the last slot. -1 when there is no layout or left panel.
int sampler_window_selected_slot(const sampler_window_data* w) {
    const sampler_editor_layout_data* l = layout_of(w);
    auto* left = l ? panel_data<sample_editor_left_data>(l->sample_left, sample_editor_handler_left) : nullptr;
    return left ? std::clamp(left->selected_slot, 0, (int)SAMPLER_MAX_SAMPLES - 1) : -1;
}

// [SECTION] "Sampler GUI"

static wm_window* panel_button(wm_window* win, const char* caption, int x, int y, int xsize, wm_action_handler action,
                               sampler_window_data* w, window_manager* wm) {
    // A button one text line high whose action gets w as user data; on a failed creation no
    // handler is set and nullptr is returned.
    wm_window* b = new_window(caption, x, y, xsize, wm->text_ysize, wm->button_color, win, button_handler, wm);
    if (b) set_action_handler(b, action, w, wm);
    return b;
}

// Start state: no timers (-1), no recording (rec_stop 1) and no Sampler bound (module -1) until
// sampler_window_bind. The buttons are placed left to right: Options at 0, Load one margin after
// it, and Record two margins after both.
static void window_create(wm_window* win, sampler_window_data* w, window_manager* wm) {
    w->window = win;
    w->net = (msynth_net*)win->host;
    w->notes_timer = w->rec_timer = -1;
    w->notes_were_active = 0;
    w->rec_stop = 1;
    w->rec_file = 0;
    w->sampler = nullptr;
    w->module = -1;
    int m = wm->ui_margin;
    const char* options = wm_get_string(97);
    const char* load = wm_get_string(11);
    int xo = button_get_optimal_xsize(options, win->font, 1, wm);
    int xl = button_get_optimal_xsize(load, win->font, 1, wm);
    w->options_button = panel_button(win, options, 0, 0, xo, sampler_options_menu_handler, w, wm);
    w->load_button = panel_button(win, load, xo + m, 0, xl, sampler_load_handler, w, wm);
    // Record and Edit are made 1 wide; their width comes from controller 2 set to 100 percent.
    w->record_button = panel_button(win, brenix_get_string(273), xo + xl + 2 * m, 0, 1, sampler_rec_button_handler, w, wm);
    if (w->record_button) set_window_controller(w->record_button, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    w->edit_button = panel_button(win, wm_get_string(16), 0, wm->text_ysize + wm->ui_space, 1, sampler_edit_button_handler, w, wm);
    if (w->edit_button) set_window_controller(w->edit_button, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    // A child of the root and not of the panel, so window_close must remove it separately. It
    // stays hidden until Edit is pressed, and its height of 200 is replaced by editor_height when
    // it is shown.
    w->editor = new_window_with_decorator(msynth_get_text(296), wm->large_window_xsize, 200, wm->dialog_color, wm->root,
                                          win->host, sampler_editor_layout_handler, 0, wm);
    if (w->editor) w->editor->flags |= WIN_FLAG_HIDDEN;
    // Two button rows plus two control heights. For example, text_ysize 16, ui_space 4 and
    // control_size 20 give 2*20 + 2*20 = 80.
    w->needed_ysize = 2 * (wm->text_ysize + wm->ui_space) + 2 * wm->control_size;
}

// Order: the notes timer goes first, then any recording is stopped through sampler_rec_startstop
// before its timer is removed, then the editor is removed.
static void window_close(sampler_window_data* w, window_manager* wm) {
    remove_timer(w->notes_timer, wm);
    w->notes_timer = -1;
    if (w->sampler && w->sampler->rec_buf) sampler_rec_startstop(w, 1, wm);  // a recording is thrown away
    remove_timer(w->rec_timer, wm);
    w->rec_timer = -1;
    // Removing the whole tree may have taken the editor (a child of the root) first.
    if (w->editor && !(w->editor->flags & (WIN_FLAG_REMOVED | WIN_FLAG_CLOSING))) remove_window(w->editor, wm);
    w->editor = nullptr;
}

// Builds the label followed by two characters for each slot that has a header. Slots without one
// are skipped, so the names are packed with no gaps.
void sampler_window_base_notes(const sampler_window_data* w, char* out, size_t size) {
    if (!size) return;
    out[0] = 0;
    if (w->module < 0 || !w->net) return;
    const msynth_module* m = &w->net->mods[w->module];
    int len = snprintf(out, size, "%s ", msynth_get_text(298));
    // len + 3 <= size leaves room for the next two characters and the terminator. A truncated or
    // failed snprintf makes len too large or negative, so the label alone is kept.
    for (int s = 0; s < (int)SAMPLER_MAX_SAMPLES && len >= 0 && (size_t)len + 3 <= size; s++) {
        if (!sampler_get_sample_header(w->module, (uint32_t)s, w->net)) continue;
        int n = sampler_get_base_note(s, w->module, w->sampler, w->net);
        // For example, a base note of 60 with relnote 12 and finetune 0 shows as 48. A finetune
        // above 127 lowers it one more step, and one below -128 raises it one.
        if (w->net->base_version != COMPAT_VERSION) {
            n -= m->relnote;
            if (m->finetune > 127) n -= 1;
            if (m->finetune < -128) n += 1;
        }
        // len advances by exactly two, so each name takes two characters.
        sample_editor_note_name(n, out + len);
        len += 2;
    }
}

// Sums the data chunk sizes of every slot. A slot whose chunk query fails adds nothing.
static int window_draw(wm_window* win, sampler_window_data* w, window_manager* wm) {
    if (w->module < 0 || !w->net) return 0;
    uint64_t total = 0;
    for (uint32_t s = 0; s < SAMPLER_MAX_SAMPLES; s++) {
        uint64_t size = 0;
        if (msynth_get_chunk_info((uint32_t)w->module, sampler_data_chunk(s), w->net, &size, nullptr, nullptr) == 0) total += size;
    }
    if (total == 0) return 0;  // the window manager fills it with its colour
    // 64 bytes for the size line or the label, plus two characters for each slot in the base-notes
    // line.
    char text[64 + 2 * SAMPLER_MAX_SAMPLES];
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->color2;
    // The text starts below the two button rows made in window_create.
    int y = 2 * (wm->ui_space + wm->text_ysize);
    snprintf(text, sizeof(text), "%llu %s\n", (unsigned long long)total, wm_get_string(47));
    draw_string(text, 0, y, wm);
    sampler_window_base_notes(w, text, sizeof(text));
    draw_string(text, 0, y + char_height(wm), wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

int sampler_window_handler(wm_event* evt, window_manager* wm) {
    wm_window* win = evt->window;
    // Answered before win->data exists, because the window manager uses it to size that data.
    if (evt->type == WM_EVT_GET_DATA_SIZE) return sizeof(sampler_window_data);
    sampler_window_data* w = (sampler_window_data*)win->data;
    if (!w) return 0;
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: window_create(win, w, wm); return 1;
    case WM_EVT_BEFORE_CLOSE: window_close(w, wm); return 1;
    case WM_EVT_DRAW:         return window_draw(win, w, wm);
    default:                  return module_panel_pointer_event(evt) ? 1 : 0;  // kept from the windows below
    }
}

// [SECTION] "Load"

// The module is still the Sampler whose data the window showed.
static bool still_this_sampler(int module, const sampler_data* sampler, const msynth_net* net) {
    // Module 0 and numbers past mods_num never match. Besides existing and being a Sampler, the
    // module must still hold the same data pointer, so another module at that number fails.
    if (module <= 0 || (uint32_t)module >= net->mods_num) return false;
    const msynth_module* m = &net->mods[module];
    return (m->flags & MSYNTH_FLAG_EXISTS) && m->handler == msynth_sampler && m->data == sampler;
}

// ui_busy keeps a second dialog from opening while one runs. It is cleared only through the local
// copy and only when the window and the Sampler survived, because w is gone otherwise.
int sampler_load_handler(void* user_data, wm_window*, window_manager* wm) {
    sampler_window_data* w = (sampler_window_data*)user_data;
    if (!w->sampler || w->sampler->ui_busy || !w->net || !w->net->host) return 0;
    w->sampler->ui_busy = 1;
    // The dialog runs its own event loop, in which the Sampler may be removed with this
    // window and its data: from here on only copies are used until the checks below.
    wm_window* window = w->window;
    uint16_t id = window->id;
    sampler_data* sampler = w->sampler;
    int module = w->module;
    msynth_net* net = w->net;
    // Preview options for the next file dialog. The data is the host's main window, which
    // sample_preview_handler checks with check_brenix_win.
    wm->opt_fdialog_preview_caption = brenix_get_string(168);
    wm->opt_fdialog_preview_handler = sample_preview_handler;
    wm->opt_fdialog_preview_data = net->host->win;
    char title[512];
    snprintf(title, sizeof(title), "%s (XI/WAV/AIFF/RAW)", msynth_get_text(251));
    const char* chosen = fdialog(title, nullptr, ".brenix_opensample", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    // With the window or the Sampler gone, w must not be touched; return at once.
    if (!is_same_window(window, id) || !still_this_sampler(module, sampler, net)) return 0;
    if (chosen) {
        // The path is copied into a 2048-byte block, so longer paths are cut at 2047 characters.
        // When the block cannot be made, nothing is loaded, but ui_busy is still cleared below.
        char* path = (char*)kmem_new(2048, "sampler_load_handler");
        if (path) {
            snprintf(path, 2048, "%s", chosen);
            sampler_load(path, 0, module, net, -1, 1);
            kmem_free(path);
        }
        // Checked again after the load, for the same reason as after the dialog.
        if (!is_same_window(window, id) || !still_this_sampler(module, sampler, net)) return 0;
    }
    sampler->ui_busy = 0;
    if (w->editor) draw_window(w->editor, wm);
    draw_window(window, wm);
    return 0;
}

// [SECTION] The editor window

// The height the content needs: the taller of the two left panels, the Close row and spaces.
// The content height of a page's left panel.
static int left_content(const sampler_editor_layout_data* l, int page) {
    // Page 0 uses the sample panel's controls_y and page 1 the envelope panel's needed_ysize; a
    // missing panel counts as 0.
    if (page == 0) {
        auto* left = panel_data<sample_editor_left_data>(l->sample_left, sample_editor_handler_left);
        return left ? left->controls_y : 0;
    }
    auto* left = panel_data<envelope_editor_left_data>(l->env_left, envelope_editor_left_handler);
    return left ? left->needed_ysize : 0;
}

// For example, button_ysize 24, left contents of 300 and 250, and ui_space 4 give 24 + 300 + 12 =
// 336.
static int editor_height(const sampler_editor_layout_data* l, window_manager* wm) {
    return wm->button_ysize + std::max(left_content(l, 0), left_content(l, 1)) + 3 * wm->ui_space;
}

// Controllers 0 to 3 set the left, top, right and bottom edges. A left panel runs from g to g
// before the divider, and a right panel from g after it to g before the window's right edge. Both
// stop b + 2g above the bottom, which leaves the Close and tab row.
static wm_window* editor_panel(wm_window* win, const char* name, wm_handler handler, bool left, bool hidden,
                               window_manager* wm, sampler_editor_layout_data* l) {
    int g = wm->ui_space, b = wm->button_ysize;
    wm_window* p = new_window(name, 0, g, 1, 1, win->color, win, handler, wm);
    if (!p) return nullptr;
    if (left) {
        set_window_controller(p, 0, wm, g, WCTL_END);
        set_window_controller(p, 2, wm, WCTL_WIN, l->divider, WCTL_WIN_X, WCTL_SUB, g, WCTL_END);
    } else {
        set_window_controller(p, 0, wm, WCTL_WIN, l->divider, WCTL_WIN_X2, WCTL_ADD, g, WCTL_END);
        set_window_controller(p, 2, wm, WCTL_REVERSE, g, WCTL_END);
    }
    set_window_controller(p, 1, wm, g, WCTL_END);
    // The bottom edge is measured from the window's bottom, so a resize keeps the row below free.
    set_window_controller(p, 3, wm, WCTL_REVERSE, b + 2 * g, WCTL_END);
    if (hidden) p->flags |= WIN_FLAG_HIDDEN;
    return p;
}

// Close sits at the bottom left, with its top b + g and its bottom g above the window's bottom.
// The divider starts at a third of the width.
static void layout_create(wm_window* win, sampler_editor_layout_data* l, window_manager* wm) {
    l->window = win;
    l->net = (msynth_net*)win->host;
    l->module = -1;
    int g = wm->ui_space, b = wm->button_ysize, c = wm->button_xsize, s = wm->control_size;
    l->close_button = new_window(wm_get_string(8), g, 0, c, b, wm->button_color, win, button_handler, wm);
    if (l->close_button) {
        set_window_controller(l->close_button, 1, wm, WCTL_REVERSE, g + b, WCTL_END);
        set_window_controller(l->close_button, 3, wm, WCTL_REVERSE, g, WCTL_END);
        set_action_handler(l->close_button, sampler_editor_close_handler, l, wm);
    }
    // Set on the window manager just before the divider is created.
    wm->opt_misc_flags |= MISC_OPT_DIVIDER_VERTICAL;
    l->divider = new_window("Divider", win->xsize / 3, g, s, 1, wm->button_color, win, divider_handler, wm);
    if (l->divider) {
        set_window_controller(l->divider, 3, wm, WCTL_REVERSE, b + 2 * g, WCTL_END);
        set_action_handler(l->divider, sampler_editor_divider_handler, l, wm);
    }
    l->divider_value[0] = l->divider_value[1] = 0;
    l->sample_left = editor_panel(win, "Sample editor L", sample_editor_handler_left, true, true, wm, l);
    l->sample_right = editor_panel(win, "Sample editor R", sample_editor_handler_right, false, true, wm, l);
    l->env_left = editor_panel(win, "Envelopes editor L", envelope_editor_left_handler, true, false, wm, l);
    l->env_right = editor_panel(win, "Envelopes editor R", envelope_editor_right_handler, false, false, wm, l);
    // Page 1 matches the creation flags: the envelope panels are shown and the sample panels
    // hidden.
    l->page = 1;
}

// The tab strip: y from height - b - g, b - 1 high, from x0 = c + g + thin space.
static void tab_strip(const wm_window* win, window_manager* wm, int* x0, int* y0, int* w) {
    *x0 = wm->button_xsize + wm->ui_space + wm->ui_margin;
    *y0 = win->ysize - wm->button_ysize - wm->ui_space;
    *w = win->xsize - 2 * wm->ui_space - wm->button_xsize - 1;
}

// The divider range is updated first, so it fits the current size before drawing.
static int layout_draw(wm_window* win, sampler_editor_layout_data* l, window_manager* wm) {
    sampler_editor_update_divider_range(wm, l);
    int x0, y0, w;
    tab_strip(win, wm, &x0, &y0, &w);
    int h = wm->button_ysize - 1;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    uint32_t fill = wm_blend(wm->selection_color, wm->button_color, 80);
    uint32_t outline = wm_blend(wm->color3, fill, 32);
    // The strip is split into two tabs. For example, w = 400 gives halves of 200, with the names
    // centred at x0 + 100 and x0 + 300, and the current page's half filled.
    int half = w / 2;
    draw_frect(x0 + l->page * half, y0, half, h, fill, wm);
    draw_rect(x0 + l->page * half, y0, half, h, outline, wm);
    wm->draw_color = wm->color3;
    const char* names[2] = {msynth_get_text(257), msynth_get_text(259)};
    for (int i = 0; i < 2; i++)
        draw_string(names[i], x0 + i * half + w / 4 - string_width(names[i], wm) / 2, y0 + (h - char_height(wm)) / 2, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// Each page remembers its own divider value, saved on leaving and set again on return.
static void show_page(sampler_editor_layout_data* l, int page, window_manager* wm) {
    if (page == l->page) return;
    if (l->divider) l->divider_value[l->page] = divider_get_value(l->divider);
    l->page = page;
    wm_window* shown[2] = {page ? l->env_left : l->sample_left, page ? l->env_right : l->sample_right};
    wm_window* hidden[2] = {page ? l->sample_left : l->env_left, page ? l->sample_right : l->env_right};
    for (wm_window* p : hidden)
        if (p) set_window_hidden(p);
    for (wm_window* p : shown)
        if (p) clear_window_hidden(p);
    recalc_regions(wm);
    draw_window(l->window, wm);
    if (l->divider) divider_set_value(l->divider, l->divider_value[page]);
}

static int layout_press(const wm_event* evt, wm_window* win, sampler_editor_layout_data* l, window_manager* wm) {
    int x = evt->x - win->screen_x, y = evt->y - win->screen_y;
    int x0, y0, w;
    tab_strip(win, wm, &x0, &y0, &w);
    // Only presses in the strip row and right of Close choose a page: the left half gives 0 and
    // the right half gives 1. Every press is reported as handled.
    if (y >= y0 && x > wm->button_xsize + 2 * wm->ui_space) show_page(l, x - x0 < w / 2 ? 0 : 1, wm);
    return 1;
}

int sampler_editor_layout_handler(wm_event* evt, window_manager* wm) {
    wm_window* win = evt->window;
    if (evt->type == WM_EVT_GET_DATA_SIZE) return sizeof(sampler_editor_layout_data);
    sampler_editor_layout_data* l = (sampler_editor_layout_data*)win->data;
    if (!l) return 0;
    switch (evt->type) {
    case WM_EVT_AFTER_CREATE: layout_create(win, l, wm); return 1;
    case WM_EVT_DRAW:         return layout_draw(win, l, wm);
    case WM_EVT_MOUSE_DOWN:   return layout_press(evt, win, l, wm);
    // A resize of a hidden editor is ignored. A shown one falls through to get the height of its
    // current content.
    case WM_EVT_SCREEN_RESIZE:
        if (!win->visible) return 0;
        [[fallthrough]];
    case WM_EVT_BEFORE_SHOW:
        resize_decorated_window(win, 0, editor_height(l, wm), wm);
        return 0;
    default:                  return 0;
    }
}

// The divider's range runs from -overflow to 0 (sampler_editor_update_divider_range), and its
// value plus ui_space becomes the top of the current page's left panel. Dragging it therefore
// scrolls a left panel taller than the window. For example, content 500, space 4 and panel bottom
// 400 give an overflow of 104, and a value of -104 puts the top at -100.
int sampler_editor_divider_handler(void* user_data, wm_window* win, window_manager* wm) {
    sampler_editor_layout_data* l = (sampler_editor_layout_data*)user_data;
    wm_window* left = l->page == 0 ? l->sample_left : l->env_left;
    if (left) set_window_controller(left, 1, wm, divider_get_value(win) + wm->ui_space, WCTL_END);
    recalc_regions(wm);
    draw_window(l->window, wm);
    return 0;
}

void sampler_editor_update_divider_range(window_manager* wm, sampler_editor_layout_data* l) {
    if (!l || !l->divider) return;
    wm_window* left = l->page == 0 ? l->sample_left : l->page == 1 ? l->env_left : nullptr;
    // A page other than 0 or 1 has no left panel, so the range is 0..0.
    int overflow = left ? left_content(l, l->page) + wm->ui_space - (left->y + left->ysize) : 0;
    divider_set_range(l->divider, -std::max(overflow, 0), 0);
}

int sampler_editor_close_handler(void* user_data, wm_window*, window_manager* wm) {
    sampler_editor_layout_data* l = (sampler_editor_layout_data*)user_data;
    // The frame around the layout is hidden, not the layout itself. The notes timer sees that flag
    // on the frame and stops itself on its next tick.
    wm_window* frame = l->window->parent;
    if (frame) set_window_hidden(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

// Toggles the editor. The root is redrawn on hiding because the editor's area is uncovered.
int sampler_edit_button_handler(void* user_data, wm_window*, window_manager* wm) {
    sampler_window_data* w = (sampler_window_data*)user_data;
    if (!w->editor) return 0;
    if (w->editor->flags & WIN_FLAG_HIDDEN) {
        clear_window_hidden(w->editor);
        show_window(w->editor);
        recalc_regions(wm);
        draw_window(w->editor, wm);
        // Started only if not already running; it removes itself once the editor is hidden.
        if (w->notes_timer < 0) w->notes_timer = add_timer(sampler_active_notes_timer, w, NOTES_TIMER_MS, wm);
    } else {
        set_window_hidden(w->editor);
        recalc_regions(wm);
        draw_window(wm->root, wm);
    }
    return 0;
}

// Redraws the editor panels while any voice plays, plus one more tick after the last one stops.
// For example, when voices stop before tick N, then active is false and notes_were_active is true,
// so N still redraws; N+1 returns early.
void sampler_active_notes_timer(void* user_data, wm_timer*, window_manager* wm) {
    sampler_window_data* w = (sampler_window_data*)user_data;
    if (!w->editor || (w->editor->flags & WIN_FLAG_HIDDEN) || !w->editor->visible) {
        remove_timer(w->notes_timer, wm);
        w->notes_timer = -1;
        return;
    }
    if (!w->sampler) return;
    bool active = false;
    for (const sampler_voice& v : w->sampler->voices) active |= (v.flags & SAMPLER_VOICE_PLAYING) != 0;
    if (!active && !w->notes_were_active) return;
    if (sampler_editor_layout_data* l = layout_of(w)) {
        for (wm_window* p : {l->sample_left, l->sample_right, l->env_right})
            if (p && p->visible) draw_window(p, wm);
        // A controller envelope that is on: the slot's value follows the last started voice's copy.
        auto* left = panel_data<envelope_editor_left_data>(l->env_left, envelope_editor_left_handler);
        auto* right = panel_data<envelope_editor_right_data>(l->env_right, envelope_editor_right_handler);
        int   cur = right ? right->current : -1;
        if (left && left->effect_slot && cur >= SAMPLER_ENV_EFFCTL1 && cur < SAMPLER_ENVELOPES &&
            w->sampler->env[cur] && (w->sampler->env[cur]->flags & SAMPLER_ENV_FLAG_ON)) {
            // Read with an atomic load because it can change while this runs. A nonzero refresh
            // result leads to recalc_regions before the slot is redrawn.
            int voice = __atomic_load_n(&w->sampler->last_voice, __ATOMIC_RELAXED);
            if (msynth_submod_refresh(left->effect_slot, 4, voice + 1)) recalc_regions(wm);
            draw_window(left->effect_slot, wm);
        }
    }
    w->notes_were_active = active;
}

// [SECTION] File preview

// The controllers pane shows the newly selected module.
static void show_selection(wm_window* main, window_manager* wm) {
    module_ctls_reinit(main, 0);
    recalc_regions(wm);
}

// Loads the file into the preview Sampler; the load stops every voice, and the ones whose
// key is held play on from the new sample's beginning.
static void load_into_preview(const char* path, int mod, msynth_net* net) {
    // A missing mutex counts as lock error -1, which is logged, and nothing is loaded.
    kmutex* mx = msynth_get_module_mutex((uint32_t)mod, net);
    int err = mx ? kmutex_lock(mx) : -1;
    if (err) {
        klog_printf("load sample: mutex lock error %d\n", err);
        return;
    }
    sampler_data* d = sampler_get_data(mod, net);
    // Voice flags are kept from before the load, because the load changes them.
    uint32_t before[SAMPLER_MAX_VOICES] = {};
    for (int i = 0; d && i < SAMPLER_MAX_VOICES; i++) before[i] = d->voices[i].flags;
    if (d && load_instrument_or_sample(path, 0, mod, net, -1) == 0) {
        // After a successful load, only voices below the polyphony (clamped to
        // 1..SAMPLER_MAX_VOICES) are visited. A failed load leaves every voice as it was.
        for (int i = 0; i < std::clamp(d->polyphony, 1, SAMPLER_MAX_VOICES); i++) {
            sampler_voice& v = d->voices[i];
            // A voice that was not playing, or whose key was released, is stopped. One that was
            // playing with its key held gets its old flags back and restarts.
            if (!(before[i] & SAMPLER_VOICE_PLAYING) || !(before[i] & SAMPLER_VOICE_KEY_DOWN)) {
                v.flags &= ~SAMPLER_VOICE_PLAYING;
                continue;
            }
            v.flags = before[i];
            sampler_restart_voice(&v);
        }
    }
    kmutex_unlock(mx);
}

// The first file makes the preview Sampler (the selections saved in the event's state);
// each file is loaded into it.
static void preview_file(fdialog_preview_event* evt, wm_window* main, brenix_engine* e, window_manager* wm) {
    // state[0] holds the preview module for the dialog's lifetime; a value of 0 or less means none
    // has been made yet.
    int mod = evt->state[0];
    bool created = mod <= 0;
    if (created) {
        // The selections kept in state[1] and state[2] are restored when the preview closes.
        evt->state[1] = e->sels;
        evt->state[2] = e->lgen;
        mod = module_preview_make(nullptr, 0, e);  // an empty Sampler "<psmp>", linked and listening
        if (mod < 0) return;
        evt->state[0] = mod;
    }
    // Both selections point at the preview Sampler, so the piano plays it. The controllers pane is
    // refreshed and the root redrawn only when the module is new.
    e->sels = e->lgen = mod;
    if (created) show_selection(main, wm);
    load_into_preview(evt->path, mod, e->net);
    if (created) draw_window(wm->root, wm);
}

// Returns 1 when the main window has no engine or net, and 0 otherwise.
int sample_preview_handler(fdialog_preview_event* evt, window_manager* wm) {
    wm_window* main = (wm_window*)evt->user_data;
    brenix_main_data* md = check_brenix_win(main, "sample_preview_handler");
    brenix_engine* e = md ? md->engine : nullptr;
    if (!e || !e->net) return 1;
    msynth_net* net = e->net;
    switch (evt->type) {
    case FDIALOG_PREVIEW_OPEN:
        set_edit_state(main, 0);  // notes auditioned here are not written into patterns
        if (evt->win) {
            // Used only when no height is set. For example, control_size 20 and ui_space 4 give 26
            // + 4 = 30.
            if (evt->win->ysize <= 0) evt->win->ysize = (int16_t)(wm->control_size * 13 / 10 + wm->ui_space);
            piano_new_preview(evt->win, main, wm);
            recalc_regions(wm);
            draw_window(wm->root, wm);
        }
        return 0;
    case FDIALOG_PREVIEW_FILE:
        if (evt->path && evt->path[0]) preview_file(evt, main, e, wm);
        return 0;
    case FDIALOG_PREVIEW_CLOSE:
        // The module is removed under the engine lock, then the saved selections come back and the
        // controllers pane shows them.
        if (evt->state[0] > 0) {
            brenix_engine_lock(e);
            msynth_remove_module((uint32_t)evt->state[0], net);
            evt->state[0] = 0;
            brenix_engine_unlock(e);
            e->sels = evt->state[1];
            e->lgen = evt->state[2];
            show_selection(main, wm);
            draw_window(wm->root, wm);
        }
        if (evt->win) {
            // A height of 0 makes the next OPEN choose the default again, and the piano, the first
            // child, is removed.
            evt->win->ysize = 0;
            if (evt->win->children_count > 0) remove_window(evt->win->children[0], wm);
        }
        return 0;
    default: return 0;
    }
}
