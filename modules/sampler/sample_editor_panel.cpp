// modules/sampler/sample_editor_panel.cpp: the sample editor's left panel ("Sample editor L"):
// the selected sample's header sliders and "Sustain", the grid of slots, the "Selected sample"
// menu and the keyboard strip that shows and edits the instrument's key map.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_text.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "modules/module_text.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_wav.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Item n of this menu sets the first shown slot to 16 n in show_samples_action, so each line names
// the sixteen slots of one page of the grid.
constexpr const char* SHOW_SAMPLES_MENU = "0 - 15\n16 - 31\n32 - 47\n48 - 63\n64 - 79\n80 - 95\n96 - 111\n112 - 127";
// Number of keys in the strip: the keymap entries read and written here run from 0 to 119, the
// same range sample_editor_note_name can name.
constexpr int         KEYS = 120;

// [SECTION] Geometry

static int grid_top(window_manager* wm, wm_window* win) {
    // The grid sits below five slider rows, six gaps and one text line for the label panel_draw
    // writes at 5 R + 5 E. Example: R = 20, E = 4, text height 12 gives 100 + 24 + 12 = 136.
    return 5 * wm->slider_ysize + 6 * wm->ui_space + font_char_height(win->font, wm);
}
static int strip_top(window_manager* wm, wm_window* win) {
    // The key strip starts below the grid's two rows of B, two gaps and the text line draw_keys
    // writes at G + 2 B + E.
    return grid_top(wm, win) + 2 * wm->control_size + 2 * wm->ui_space + font_char_height(win->font, wm);
}

static sampler_sample_header* selected_header(const sample_editor_left_data* d) {
    // Returns nullptr when there is no net, when no module is bound (module stays -1 from
    // panel_create), or when the module has no instrument. A header is returned even when its slot
    // holds no sample data.
    if (!d->net || d->module < 0 || !sampler_get_instrument(d->module, d->net)) return nullptr;
    return sampler_get_sample_header(d->module, (uint32_t)d->selected_slot, d->net);
}

// [SECTION] Controls

void sample_editor_update_ctls(wm_window* panel, window_manager* wm) {
    // Copies the selected header into the five sliders. Finetune and relative note are signed
    // bytes shifted by +128 into 0..255; the sliders show them back with the -128 offset set in
    // make_ctls, so finetune -5 sits at 123 and reads -5.
    sample_editor_left_data* d = panel ? (sample_editor_left_data*)panel->data : nullptr;
    sampler_sample_header* h = d ? selected_header(d) : nullptr;
    if (!h) return;
    const int values[5] = {h->volume, h->panning, h->finetune + 128, h->relative_note + 128, h->type & SAMPLER_LOOP_MASK};
    for (int i = 0; i < 5; i++)
        if (d->ctl[i]) scrollbar_set_value(d->ctl[i], values[i], wm);
    // The sustain button is tinted with the selection colour while the header's sustain bit is
    // set, and has the plain button colour otherwise.
    if (d->sustain_button)
        d->sustain_button->color = (h->type & SAMPLER_LOOP_SUSTAIN) ? widget_mix(wm->button_color, wm->selection_color, 176)
                                                                    : wm->button_color;
}

static int ctl_action(void* user_data, wm_window* ctl, window_manager* wm) {
    // The row index was stored as user_data by make_ctls; the parent of the slider is this panel.
    int row = (int)(intptr_t)user_data;
    wm_window* panel = ctl->parent;
    sample_editor_left_data* d = (sample_editor_left_data*)panel->data;
    sampler_sample_header* h = d ? selected_header(d) : nullptr;
    if (!h) return 0;
    int v = scrollbar_get_value(ctl);
    switch (row) {
    // Each value is clamped to its slider's range before it is narrowed. Rows 2 and 3 undo the
    // +128 shift from sample_editor_update_ctls: 120 becomes -8.
    case 0: h->volume = (uint8_t)std::clamp(v, 0, 64); break;
    case 1: h->panning = (uint8_t)std::clamp(v, 0, 255); break;
    case 2: h->finetune = (int8_t)(std::clamp(v, 0, 255) - 128); break;
    case 3: h->relative_note = (int8_t)(std::clamp(v, 0, 255) - 128); break;
    // Only the loop type is written while holding the module's mutex. If the module has no mutex
    // or locking fails, the change is logged and dropped, and no change is counted.
    default: {
        kmutex* m = msynth_get_module_mutex((uint32_t)d->module, d->net);
        int err = m ? kmutex_lock(m) : -1;
        if (err != 0) {
            klog_printf("sample_editor_ctl_handler: mutex lock error %d\n", err);
            return 0;
        }
        // Bits outside SAMPLER_LOOP_MASK, such as the sustain bit, are kept; only the loop type
        // 0..2 is replaced.
        h->type = (uint8_t)((h->type & ~SAMPLER_LOOP_MASK) | std::clamp(v, 0, 2));
        kmutex_unlock(m);
        break;
    }
    }
    msynth_count_change(d->module, d->net);  // no undo step: the session must see it
    // Only the relative-note and loop-type rows redraw the parent window, which holds both editor
    // panels; the other rows trigger no redraw here.
    if (row >= 3 && panel->parent) draw_window(panel->parent, wm);
    return 0;
}

static int sustain_action(void* user_data, wm_window* button, window_manager* wm) {
    // Flips the sustain bit without taking the module mutex, counts a change and syncs the
    // controls, which recolours this button before it is redrawn alone.
    sample_editor_left_data* d = (sample_editor_left_data*)user_data;
    sampler_sample_header* h = selected_header(d);
    if (!h) return 0;
    h->type ^= SAMPLER_LOOP_SUSTAIN;
    msynth_count_change(d->module, d->net);
    sample_editor_update_ctls(d->window, wm);
    draw_window(button, wm);
    return 0;
}

static int sample_menu_action(void* user_data, wm_window* button, window_manager* wm) {
    // The menu index follows the line order of the text built in panel_create: delete, new, load,
    // save. The panel's id, module, slot and net are copied first, because the dialogs below run
    // their own loops and the panel may be gone when they return.
    sample_editor_left_data* d = (sample_editor_left_data*)user_data;
    wm_window* panel = d->window;
    uint16_t id = panel->id;
    int mod = d->module, slot = d->selected_slot, r = -1;
    msynth_net* net = d->net;
    switch (button->action_result) {
    // Only new and load set r; delete and save keep r = -1 and never ask the view to refit.
    case 0: sample_editor_delete_sample(mod, slot, net, wm); break;
    case 1: r = sample_editor_new_sample(mod, slot, net, wm); break;
    case 2: r = load_sample(mod, slot, net, wm); break;
    case 3: save_sample(mod, slot, net, wm); break;
    default: return 0;
    }
    // The dialogs' loops may have closed the panel: its data is only touched while it lives.
    if (r == 0 && is_same_window(panel, id)) d->view_reset = 2;
    // The root is redrawn whether or not the panel still exists.
    draw_window(wm->root, wm);
    return 0;
}

static int show_samples_action(void* user_data, wm_window* button, window_manager* wm) {
    sample_editor_left_data* d = (sample_editor_left_data*)user_data;
    // A negative result or a page past SAMPLER_MAX_SAMPLES leaves the grid as it was. Example:
    // item 3 shows slots 48 to 63.
    int n = button->action_result;
    if (n >= 0 && 16 * n < (int)SAMPLER_MAX_SAMPLES) d->first_shown_slot = 16 * n;
    draw_window(wm->root, wm);
    return 0;
}

static int keys_zoom_action(void* user_data, wm_window* button, window_manager* wm) {
    sample_editor_left_data* d = (sample_editor_left_data*)user_data;
    // Zoom out halves the key width but never goes below 2 (3 and 5 both give 2); zoom in doubles
    // it up to 64. The mouse wheel in panel_pointer uses the same rule.
    if (button == d->keys_zoom_out_button) d->key_width = d->key_width < 4 ? 2 : d->key_width / 2;
    else d->key_width = std::min(2 * d->key_width, 64);
    draw_window(d->window, wm);
    return 0;
}

static int notes_scroll_action(void* user_data, wm_window*, window_manager* wm) {
    // Nothing is stored: draw_keys and panel_pointer read the scrollbar's value directly on each
    // use.
    draw_window(((sample_editor_left_data*)user_data)->window, wm);
    return 0;
}

// [SECTION] Drawing

static void draw_grid(wm_window* win, sample_editor_left_data* d, int G, const bool* playing, window_manager* wm) {
    // Sixteen cells of B x B, eight per row, starting at first_shown_slot. Cell i lies in column i
    // % 8 and row i / 8, so i = 11 is at x = 3 B, y = G + B.
    int B = wm->control_size;
    for (int i = 0; i < 16; i++) {
        int slot = d->first_shown_slot + i;
        int x = (i % 8) * B, y = G + (i / 8) * B;
        uint32_t back = win->color;
        if (slot == d->selected_slot) {
            back = widget_mix(wm->button_color, wm->selection_color, 176);
            // The highlight is one pixel larger than the cell so the frame drawn later lies on top
            // of it.
            draw_frect(x, y, B + 1, B + 1, back, wm);
        }
        char num[8];
        snprintf(num, sizeof(num), "%d", slot);
        // A slot that holds a data chunk shows its number in full colour; an empty slot's number
        // is faded towards the background.
        bool held = msynth_get_chunk((uint32_t)d->module, sampler_data_chunk((uint32_t)slot), d->net) != nullptr;
        wm->draw_color = held ? wm->color3 : widget_mix(back, wm->color3, 192);
        draw_string(num, x + (B - string_width(num, wm)) / 2, y + (B - char_height(wm)) / 2, wm);
        draw_rect(x, y, B, B, widget_mix(win->color, wm->color3, 192), wm);
        // Slots with a playing voice get faint corner marks; the opacity is put back to 255 for
        // the later drawing.
        if (playing[slot]) {
            wm->draw_opacity = 64;
            draw_corners(x + 3, y + 3, B - 5, B - 5, 2, 4, wm->color3, wm);
            wm->draw_opacity = 255;
        }
    }
}

static void draw_keys(wm_window* win, sample_editor_left_data* d, window_manager* wm) {
    const sampler_instrument* ins = sampler_get_instrument(d->module, d->net);
    if (!ins) return;
    int B = wm->control_size, E = wm->ui_space, W = win->xsize;
    int G = grid_top(wm, win), K0 = strip_top(wm, win), k = d->key_width;
    // v is the key placed at the strip's centre; without the scrollbar it is 60.
    int v = d->notes_scroll ? scrollbar_get_value(d->notes_scroll) : 60;
    char label[128];
    snprintf(label, sizeof(label), "%s:", msynth_get_text(260));
    wm->draw_color = wm->color2;
    draw_string(label, 0, G + 2 * B + E, wm);
    int base = sampler_get_base_note(d->selected_slot, d->module, d->sampler, d->net);
    // Keys wide enough for the text "C8" get their keymap number and note name; narrower keys show
    // only the names of the C keys.
    bool named_keys = string_width("C8", wm) < k;
    uint32_t edge = widget_mix(wm->color3, win->color, 64);
    for (int i = 0; i < KEYS; i++) {
        // Key v lands at W / 2. Example: W = 400, k = 8, v = 60 puts key 60 at x = 200 and key 0
        // at x = -280, which the next line skips.
        int x = W / 2 - k * v + i * k;
        if (x + k <= 0 || x >= W) continue;
        // The label comes from sample_editor_shown_note, which takes off the module's relative
        // note and finetune carry, so the name can differ from the key index. Every other octave
        // is shaded.
        int note = sample_editor_shown_note(i, d->module, d->net);
        bool odd = note >= 0 && (note / 12) % 2 == 1;
        // Keys that map to the selected slot are filled; the fill is lighter on shaded octaves.
        bool mine = ins->keymap[i] == d->selected_slot;
        if (mine) draw_frect(x, K0, k, B, widget_mix(wm->color3, win->color, odd ? 80 : 128), wm);
        if (named_keys) {
            char num[8];
            snprintf(num, sizeof(num), "%d", ins->keymap[i]);
            wm->draw_color = mine ? wm->color3 : wm->color2;
            draw_string(num, x + 1, K0 + 1, wm);
        }
        // The key of the slot's base note gets its lower half filled.
        if (i == base) draw_frect(x, K0 + B / 2, k, B - B / 2, wm->color3, wm);
        draw_frect(x, K0, 1, B, edge, wm);
        if (named_keys || (note >= 0 && note % 12 == 0)) {
            char name[4];
            sample_editor_note_name(note, name);
            wm->draw_color = odd ? widget_mix(wm->color2, win->color, 192) : wm->color2;
            draw_string(name, x, K0 + B + E, wm);
        }
    }
    sampler_data* sd = d->sampler;
    wm->draw_opacity = 180;
    for (int i = 0; sd && i < SAMPLER_MAX_VOICES; i++) {
        const sampler_voice& vc = sd->voices[i];
        // Only voices both playing and with the key held are marked in yellow, at the same x
        // formula the keys use.
        if ((vc.flags & (SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN)) == (SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN))
            draw_frect(W / 2 - k * v + vc.note * k, K0, k, B, wm->yellow, wm);
    }
    wm->draw_opacity = 255;
    // Top and bottom edges of the strip are drawn last, over the keys and voice marks.
    draw_frect(0, K0, W, 1, edge, wm);
    draw_frect(0, K0 + B - 1, W, 1, edge, wm);
}

static int panel_draw(wm_window* win, sample_editor_left_data* d, window_manager* wm) {
    // Controls are synced from the header on every draw, so edits elsewhere show up here.
    sample_editor_update_ctls(win, wm);
    // The range is 0..119 and the page is the number of keys that fit across the panel, at least
    // 1. Example: W = 400, k = 8 gives a page of 50 keys; the current value is kept.
    if (d->notes_scroll)
        scrollbar_set_parameters(d->notes_scroll, scrollbar_get_value(d->notes_scroll), 119,
                                 std::max(win->xsize / std::max(d->key_width, 1), 1), 1, wm);
    sampler_editor_update_divider_range(wm, nullptr);  // the editor window binds its layout later
    // Marks each slot that any playing voice is using; sample numbers outside
    // 0..SAMPLER_MAX_SAMPLES - 1 are ignored.
    bool playing[SAMPLER_MAX_SAMPLES] = {};
    for (int i = 0; d->sampler && i < SAMPLER_MAX_VOICES; i++) {
        const sampler_voice& vc = d->sampler->voices[i];
        if ((vc.flags & SAMPLER_VOICE_PLAYING) && vc.sample >= 0 && vc.sample < (int)SAMPLER_MAX_SAMPLES) playing[vc.sample] = true;
    }
    int R = wm->slider_ysize, E = wm->ui_space;
    // Drawing happens between wbd_lock and wbd_draw, and the lock is released only after the drawn
    // contents are put out.
    wbd_lock(win);
    wm->draw_opacity = 255;
    wm->draw_color = wm->color2;
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    char label[128];
    snprintf(label, sizeof(label), "%s:", msynth_get_text(257));
    // The label over the grid, written in the text line that grid_top leaves above it.
    draw_string(label, 0, 4 * (R + E) + R + E, wm);
    // Without a net or a bound module only the sliders and the grid label are drawn.
    if (d->net && d->module >= 0) {
        draw_grid(win, d, grid_top(wm, win), playing, wm);
        draw_keys(win, d, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// [SECTION] Pointer

static int panel_pointer(wm_event* e, wm_window* win, sample_editor_left_data* d, window_manager* wm) {
    int x = e->x - win->screen_x, y = e->y - win->screen_y, B = wm->control_size;
    int G = grid_top(wm, win), K0 = strip_top(wm, win), k = d->key_width;
    // The wheel zooms the keys only on a mouse-down at or below the grid's bottom; wheel events
    // elsewhere are consumed and do nothing.
    if (e->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
        if (e->type != WM_EVT_MOUSE_DOWN || y < G + 2 * B) return 1;
        if (e->key & MOUSE_BUTTON_SCROLLUP) d->key_width = std::min(2 * k, 64);
        else d->key_width = k < 4 ? 2 : k / 2;
        draw_window(win, wm);
        return 1;
    }
    // Both mouse-down and mouse-move come here, so dragging with the left button held keeps
    // selecting grid cells or keeps writing keymap entries.
    if (!(e->key & MOUSE_BUTTON_LEFT)) return 1;
    if (y >= G && y < G + 2 * B) {
        // Only cells count: left of the grid (x < 0) is no slot, right of it the buttons.
        if (x < 0 || x >= 8 * B) return 1;
        // Example: x = 2.5 B, y = G + 1.2 B with first shown slot 32 gives 2 + 8 + 32 = 42.
        int slot = x / B + ((y - G) / B) * 8 + d->first_shown_slot;
        if (slot < 0 || slot >= (int)SAMPLER_MAX_SAMPLES) return 1;
        d->selected_slot = slot;
        // view_reset 1 makes the view refit only if its centre lies outside the newly selected
        // sample.
        d->view_reset = 1;
        // The parent is redrawn so that the waveform view follows the new slot too.
        draw_window(win->parent ? win->parent : win, wm);
        return 1;
    }
    sampler_instrument* ins = d->net && d->module >= 0 ? sampler_get_instrument(d->module, d->net) : nullptr;
    if (ins && y >= K0 && y < K0 + B) {
        int v = d->notes_scroll ? scrollbar_get_value(d->notes_scroll) : 60;
        // The inverse of the x formula in draw_keys. Example: W = 400, k = 8, v = 60 and x = 200
        // give pos 480, key 60. Negative pos is rejected because the truncating division would
        // otherwise map pixels left of key 0 onto it.
        int pos = x + k * v - win->xsize / 2;
        if (pos < 0) return 1;
        int key = pos / k;
        // An entry is written and a change counted only when it differs, so a drag over keys
        // already mapped to the slot changes nothing.
        if (key < KEYS && ins->keymap[key] != d->selected_slot) {
            ins->keymap[key] = (uint8_t)d->selected_slot;
            msynth_count_change(d->module, d->net);
            draw_window(win, wm);
        }
    }
    return 1;
}

// [SECTION] Children and the handler

// A B x B button; with an icon (>= 0) it shows that icon.
static wm_window* panel_button(const char* name, int icon, int x, int y, uint16_t flags, wm_action_handler action,
                               sample_editor_left_data* d, window_manager* wm) {
    // The icon is set on the main window just before new_window; without a main window no icon is
    // set.
    int B = wm->control_size;
    if (icon >= 0) sample_editor_next_icon(icon, d->net);
    // The button flags are set immediately before the new_window call that creates the button.
    wm->opt_button_flags = flags;
    wm_window* b = new_window(name, x, y, B, B, wm->button_color, d->window, button_handler, wm);
    // Every panel button gets the panel data as user_data.
    if (b) set_action_handler(b, action, d, wm);
    return b;
}

static void make_ctls(wm_window* win, sample_editor_left_data* d, window_manager* wm) {
    // One slider row: its caption, its maximum, the offset its shown value carries, and its
    // default value.
    struct ctl_row {
        const char* caption;
        int         max, offset, normal;
    };
    // Volume is 0..64 with default 64, panning 0..255 with default 128, finetune and relative note
    // 0..255 shown with -128 (default 128, shown as 0), and loop type 0..2.
    const ctl_row rows[5] = {{msynth_get_text(43), 64, 0, 64},
                             {msynth_get_text(48), 255, -128, 128},
                             {brenix_get_string(158), 255, -128, 128},
                             {brenix_get_string(159), 255, -128, 128},
                             {msynth_get_text(253), 2, 0, 2}};
    int R = wm->slider_ysize, E = wm->ui_space, B = wm->control_size;
    const char* sustain = msynth_get_text(54);
    int sw = button_get_optimal_xsize(sustain, win->font, 1, wm);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_LEFT_ALIGN;
    // The sustain button shares the y of row 4 and is sw wide, just wide enough for its caption;
    // its horizontal controllers are built from sw and B.
    d->sustain_button = new_window(sustain, 0, 4 * (R + E), sw, R, wm->button_color, win, button_handler, wm);
    if (d->sustain_button) {
        set_window_controller(d->sustain_button, 0, wm, WCTL_REVERSE, sw, WCTL_NORMAL, WCTL_MAX, B, WCTL_END);
        set_window_controller(d->sustain_button, 2, wm, WCTL_REVERSE, sw, WCTL_NORMAL, WCTL_MAX, B, WCTL_ADD, sw, WCTL_END);
        set_action_handler(d->sustain_button, sustain_action, d, wm);
    }
    for (int i = 0; i < 5; i++) {
        // The expanded flag is set again before every scrollbar.
        wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
        wm_window* c = new_window("ctl", 0, i * (R + E), B, R, wm->scroll_color, win, scrollbar_handler, wm);
        d->ctl[i] = c;
        if (!c) continue;
        // The loop-type slider ends E left of the sustain button's x; the other sliders span the
        // panel's full width.
        if (i == 4 && d->sustain_button)
            set_window_controller(c, 2, wm, WCTL_WIN, d->sustain_button, WCTL_WIN_X, WCTL_SUB, E, WCTL_END);
        else
            set_window_controller(c, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        scrollbar_set_name(c, rows[i].caption, wm);
        // Each slider starts at its default value with a page and step of 1; the default also
        // becomes its normal value.
        scrollbar_set_parameters(c, rows[i].normal, rows[i].max, 1, 1, wm);
        scrollbar_set_normal_value(c, rows[i].normal, wm);
        if (rows[i].offset) scrollbar_set_showing_offset(c, rows[i].offset, wm);
        // The names of the three loop types come from one text split at ';'.
        if (i == 4) scrollbar_set_values(c, msynth_get_text(254), ';');
        // The row index is passed as user_data, and ctl_action reads it back to choose the header
        // field.
        set_action_handler(c, ctl_action, (void*)(intptr_t)i, wm);
    }
}

static int panel_create(wm_window* win, sample_editor_left_data* d, window_manager* wm) {
    d->window = win;
    d->net = (msynth_net*)win->host;
    // Module -1 means no module is bound: the sliders and the grid do nothing and no keys are
    // drawn until another part sets it.
    d->module = -1;
    int B = wm->control_size, E = wm->ui_space, T = font_char_height(win->font, wm);
    make_ctls(win, d, wm);
    // The first draw of the view fits the whole sample.
    d->view_reset = 2;
    int G = grid_top(wm, win);
    // Builds four menu lines from the window manager's strings 18, 17, 11 and 12, in the order
    // sample_menu_action dispatches (delete, new, load, save). The text is kept in menu_text so it
    // can be freed on close.
    char* menu = kmem_strdup("");
    for (uint32_t t : {18u, 17u, 11u, 12u}) menu = kmem_strcat(kmem_strcat(menu, wm_get_string(t)), "\n");
    d->menu_text = menu;
    d->sample_menu_button =
        panel_button(msynth_get_text(255), SAMPLE_ICON_MENU, E + 8 * B, G, BUTTON_FLAG_NO_FRAME, sample_menu_action, d, wm);
    button_set_menu(d->sample_menu_button, menu);
    d->show_samples_button = panel_button(msynth_get_text(256), -1, E + 8 * B, G + B + 1, 0, show_samples_action, d, wm);
    button_set_text(d->show_samples_button, "..");
    button_set_menu(d->show_samples_button, SHOW_SAMPLES_MENU);
    // The row below the key strip and its note names: strip_top + B + E + T + E, which is G + 3 B
    // + 4 E + 2 T.
    d->controls_y = G + E + 2 * B + T + B + 2 * E + T + E;
    d->key_width = 8;
    d->keys_zoom_out_button = panel_button("zoom out", SAMPLE_ICON_ZOOM_OUT, 0, d->controls_y, 0, keys_zoom_action, d, wm);
    d->keys_zoom_in_button = panel_button("zoom in", SAMPLE_ICON_ZOOM_IN, B, d->controls_y, 0, keys_zoom_action, d, wm);
    wm->opt_scrollbar_flags = 0;
    d->notes_scroll = new_window("notes scroll", 2 * B, d->controls_y, B, B, wm->scroll_color, win, scrollbar_handler, wm);
    if (d->notes_scroll) {
        set_window_controller(d->notes_scroll, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        // Initial parameters only; panel_draw resets the range to 0..119 and the page to the
        // panel's width on each draw, keeping the value 60.
        scrollbar_set_parameters(d->notes_scroll, 60, 107, 12, 1, wm);
        set_action_handler(d->notes_scroll, notes_scroll_action, d, wm);
    }
    return 1;
}

int sample_editor_handler_left(wm_event* e, window_manager* wm) {
    // The data size is answered before the window's data exists; every other event needs the data.
    if (e->type == WM_EVT_GET_DATA_SIZE) return sizeof(sample_editor_left_data);
    wm_window* win = e->window;
    sample_editor_left_data* d = (sample_editor_left_data*)win->data;
    if (!d) return widget_no_data(e, wm);
    switch (e->type) {
    case WM_EVT_AFTER_CREATE: return panel_create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE:
        // The menu text built in panel_create is freed here and the pointer cleared.
        kmem_free(d->menu_text);
        d->menu_text = nullptr;
        return 1;
    case WM_EVT_DRAW:       return panel_draw(win, d, wm);
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE: return panel_pointer(e, win, d, wm);
    // Touch events are consumed without any action; mouse events carry the pointer.
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_MOVE:
    case WM_EVT_TOUCH_END:  return 1;
    default:                return 0;
    }
}
