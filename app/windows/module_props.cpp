// app/windows/module_props.cpp: the module properties window and its colour and layer strips.
// Every control shows the selected module when the window draws; every change is an
// undoable action of the song engine. Declarations: module_props.h.
//
// A slider or strip drag changes the module as it moves; its release (or first move, for
// the strips) records an action that holds the old value and does nothing on its first run,
// so undo goes back to the value before the drag: one undo step per drag.
#include "app/windows/module_props.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/midi_selector.h"
#include "app/windows/props_calls.h"
#include "app/tool_window.h"
#include "base/kmem.h"
#include "engine/brenix_action.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// The colours the colour strip offers, in strip order, packed as 0xRRGGBB like rgb_of;
// palette_index finds a module's colour here only by an exact match.
const uint32_t module_palette[MODULE_PALETTE_SIZE] = {
    0xFF0000, 0xFF1800, 0xFF3000, 0xFF4800, 0xFF6000, 0xFF7800, 0xFF9000, 0xFFA800, 0xFFC000, 0xFFD800, 0xFFF000,
    0xF6FF00, 0xDEFF00, 0xC6FF00, 0xAEFF00, 0x96FF00, 0x7EFF00, 0x66FF00, 0x4EFF00, 0x36FF00, 0x1EFF00, 0x05FF00,
    0x00FF13, 0x00FF2B, 0x00FF43, 0x00FF5B, 0x00FF73, 0x00FF8B, 0x00FFA3, 0x00FFBB, 0x00FFD3, 0x00FFEB, 0x00FBFF,
    0x00E3FF, 0x00CBFF, 0x00B3FF, 0x009BFF, 0x0082FF, 0x006BFF, 0x0053FF, 0x003AFF, 0x0022FF, 0x000AFF, 0x0E00FF,
    0x2500FF, 0x3E00FF, 0x5600FF, 0x6E00FF, 0x8600FF, 0x9E00FF, 0xB600FF, 0xCE00FF, 0xE600FF, 0xFE00FF, 0xFF00E8,
    0xFF00D0, 0xFF00B8, 0xFF00A0, 0xFF0088, 0xFF0070, 0xFF0058, 0xFF0040, 0xFF0028, 0xFF7980, 0xFFFFFF, 0xFFC2BB,
    0xFF977F, 0xFFA37F, 0xFFAF7F, 0xFFBB7F, 0xFFC77F, 0xFFD37F, 0xFFDF7F, 0xFFEB7F, 0xFFF77F, 0xFAFF7F, 0xEEFF7F,
    0xE2FF7F, 0xD6FF7F, 0xCAFF7F, 0xBEFF7F, 0xB2FF7F, 0xA6FF7F, 0x9AFF7F, 0x8EFF7F, 0x82FF7F, 0x7FFF88, 0x7FFF94,
    0x7FFFA0, 0x7FFFAC, 0x7FFFB7, 0x7FFFC4, 0x7FFFCF, 0x7FFFDB, 0x7FFFE7, 0x7FFFF3, 0x7FFDFF, 0x7FF1FF, 0x7FE5FF,
    0x7FD9FF, 0x7FCDFF, 0x7FC1FF, 0x7FB5FF, 0x7FA9FF, 0x7F9DFF, 0x7F91FF, 0x7F85FF, 0x847FFF, 0x907FFF, 0x9C7FFF,
    0xA87FFF, 0xB47FFF, 0xC07FFF, 0xCC7FFF, 0xD87FFF, 0xE47FFF, 0xF07FFF, 0xFC7FFF, 0xFF7FF5, 0xFF7FE9, 0xFF7FDC,
    0xFF7FD1, 0xFF7FC5, 0xFF7FB9, 0xFF7FAD, 0xFF7FA0, 0xFF7F95, 0xFF4247,
};

// One colour per layer, indexed by the wrapped layer number in layer_draw, where it is mixed with
// wm->color1 before filling a cell.
static constexpr uint32_t layer_colors[8] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00,
                                             0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Opacity used only for the strips' frame rectangle; strip_frame sets draw_opacity back to 255
// right after.
constexpr int FRAME_OPACITY = 128;
// The layer strip cycles through this many layers; it agrees with the & 7 masks on m->z and the
// eight entries of layer_colors.
constexpr int LAYERS = 8;

// [SECTION] Helpers

static msynth_module* selected(brenix_main_data* md) {
    // Gives nullptr with no main data, no engine or a negative sels (nothing selected); otherwise
    // the module numbered sels in the engine's net.
    brenix_engine* e = md ? md->engine : nullptr;
    return e && e->sels >= 0 ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
}

// Adds the action and then closes the undo level, so each call is one undo step; the return of
// undo_add_action is not checked here.
static void record(brenix_main_data* md, undo_action& a) {
    undo_add_action(&a, &md->engine->undo);
    undo_next_level(&md->engine->undo);
}

// Redraws from the root, so every window shows the changed module, not only this one.
static void redraw_all(window_manager* wm) { draw_window(wm->root, wm); }

// Gives the number of bytes of text that fit in MSYNTH_NAME_LEN without splitting a UTF-8
// character. strnlen stops after MSYNTH_NAME_LEN + 1 bytes, so a longer text is never scanned to
// its end. Example: with a two-byte character starting at byte MSYNTH_NAME_LEN - 1,
// text[MSYNTH_NAME_LEN] is its continuation byte, so n steps back by one and the whole character
// is dropped.
int module_name_cut(const char* text) {
    int n = (int)strnlen(text, MSYNTH_NAME_LEN + 1);
    if (n <= MSYNTH_NAME_LEN) return n;
    n = MSYNTH_NAME_LEN;
    // A byte 10xxxxxx continues the character before it: cut before that character.
    while (n > 0 && ((uint8_t)text[n] & 0xC0) == 0x80) n--;
    return n;
}

// Packs the three colour components into 0xRRGGBB, e.g. {0x12, 0x34, 0x56} gives 0x123456, the
// layout of module_palette.
static uint32_t rgb_of(const msynth_module* m) { return (uint32_t)m->color[0] << 16 | m->color[1] << 8 | m->color[2]; }

// Linear search; a colour not in the palette gives MODULE_PALETTE_SIZE, which color_draw (through
// wrap) and color_move (through base) both treat as index 0.
static int palette_index(uint32_t rgb) {
    for (int i = 0; i < MODULE_PALETTE_SIZE; i++)
        if (module_palette[i] == rgb) return i;
    return MODULE_PALETTE_SIZE;
}

// Remainder in [0, n) even for negative v: wrap(-3, 8) = ((-3 % 8) + 8) % 8 = 5, where a plain %
// would give -3.
static int wrap(int v, int n) { return ((v % n) + n) % n; }

// The strips' shared frame and caption.
static void strip_frame(wm_window* win, int text, window_manager* wm) {
    // Caption (text is a string number) at the left edge, centred vertically; then a translucent
    // frame in the parent's colour, or the strip's own colour when it has no parent.
    wm->draw_color = wm->color3;
    draw_string(brenix_get_string(text), 2, (win->ysize - char_height(wm)) / 2, wm);
    wm->draw_opacity = FRAME_OPACITY;
    draw_rect(0, 0, win->xsize - 1, win->ysize - 1, win->parent ? win->parent->color : win->color, wm);
    wm->draw_opacity = 255;
}

// What both strips answer: a left press starts a drag on the selected module, moves change
// it (the first one records the action), the release ends it and redraws everything.
template <class D>
static int strip_event(wm_event* event, window_manager* wm, const char* who,
                       int (*draw)(wm_window*, D*, window_manager*), void (*press)(D*, const msynth_module*),
                       void (*move)(wm_window*, D*, int, window_manager*)) {
    // Answered before any data exists; D must hold win, main_win, md, press_x, dragging and
    // recorded, which this template sets and reads.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(D);
    wm_window* win = event->window;
    D* d = (D*)win->data;
    if (!d) return widget_no_data(event, wm);
    // Pointer x relative to the strip's left edge; press and move compare these values, so only
    // the distance dragged matters.
    int x = event->x - win->screen_x;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:
        d->win = win;
        // The window's host is the main window given at creation; check_brenix_win gives its main
        // data, and who names the caller.
        d->main_win = (wm_window*)win->host;
        d->md = check_brenix_win(d->main_win, who);
        return 1;
    case WM_EVT_DRAW: return draw(win, d, wm);
    case WM_EVT_MOUSE_DOWN:
        // Only the left button starts a drag; other buttons are still answered as handled.
        if (event->key != MOUSE_BUTTON_LEFT) return 1;
        // With no module selected no drag starts, so the moves and the release that follow do
        // nothing.
        if (msynth_module* m = selected(d->md)) {
            d->press_x = x;
            press(d, m);
            d->dragging = 1;
            // Cleared on each press so that the first move of this drag, and only that one,
            // records an undo action; a press with no move records and changes nothing.
            d->recorded = 0;
        }
        return 1;
    case WM_EVT_MOUSE_MOVE:
        if (d->dragging) move(win, d, x, wm);
        return 1;
    case WM_EVT_MOUSE_UP:
        // The release records nothing: the action was added on the first move. The full redraw
        // lets every other view catch up, since moves redraw only the strip.
        if (!d->dragging) return 1;
        d->dragging = 0;
        redraw_all(wm);
        return 1;
    // Touch events are answered as handled without doing anything; the drag runs on the mouse
    // events alone.
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return 1;
    default:                return 0;
    }
}

// [SECTION] Colour strip

static int color_cell(window_manager* wm) { return std::max(1, wm->control_size / 4); }

// Draws the palette around the module's colour so that colour lands in the centre cell. Example:
// xsize 100, cell 10 gives cells = 10 and first = i - 5 (wrapped); cell 5 (x 50 to 59) shows
// palette[i] and mid = 5 * 10 + 5 = 55. The loop runs while k * c < xs, so a partial last cell is
// filled too.
static int color_draw(wm_window* win, module_color_data* d, window_manager* wm) {
    msynth_module* m = selected(d->md);
    int c = color_cell(wm), xs = win->xsize, ys = win->ysize;
    int i = m ? palette_index(rgb_of(m)) : 0;
    int cells = xs / c;
    int first = wrap(i - cells / 2, MODULE_PALETTE_SIZE);
    wbd_lock(win);
    draw_frect(0, 0, xs, ys, win->color, wm);
    for (int k = 0; k * c < xs; k++) draw_frect(k * c, 0, c, ys, module_palette[(first + k) % MODULE_PALETTE_SIZE], wm);
    int mid = (cells / 2) * c + c / 2;
    // Two markers pointing at the centre cell: rows r = 0..3 from the top and from the bottom,
    // each 8 - 2r pixels wide around mid (r = 0 spans mid - 4 to mid + 3).
    for (int r = 0; r < 4; r++) {
        int half = (8 - 2 * r) / 2;
        draw_line(mid - half, r, mid + half - 1, r, wm->color0, wm);
        draw_line(mid - half, ys - 1 - r, mid + half - 1, ys - 1 - r, wm->color0, wm);
    }
    strip_frame(win, 156, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// Dragging right by one cell moves the index back by one, so the colours follow the pointer.
// Example: press_index 10, cell 8, dragged 20 pixels: 20 / 8 = 2, index 8. Division truncates
// toward zero, so drags of -7 to 7 pixels keep the starting colour.
static void color_move(wm_window* win, module_color_data* d, int x, window_manager* wm) {
    msynth_module* m = selected(d->md);
    if (!m) return;
    // Records before the first change, so the action holds the colour from before the drag in the
    // first three bytes of par2.
    if (!d->recorded) {
        undo_action a = {};
        a.type = BRENIX_ACTION_MOD_COLOR;
        a.par1 = (uint32_t)d->md->engine->sels;
        memcpy(&a.par2, m->color, 3);
        record(d->md, a);
        d->recorded = 1;
    }
    // A colour not in the palette starts from index 0, the same cell color_draw centres for it.
    int base = d->press_index == MODULE_PALETTE_SIZE ? 0 : d->press_index;
    d->index = wrap(base - (x - d->press_x) / color_cell(wm), MODULE_PALETTE_SIZE);
    uint32_t rgb = module_palette[d->index];
    m->color[0] = (uint8_t)(rgb >> 16);
    m->color[1] = (uint8_t)(rgb >> 8);
    m->color[2] = (uint8_t)rgb;
    // Every change made from this window bumps change_counter, here once per move.
    m->change_counter++;
    // Only the strip redraws while dragging; the rest of the screen redraws on release.
    draw_window(win, wm);
}

// Fixes the palette index the drag is measured from; it may be MODULE_PALETTE_SIZE for a colour
// not in the palette.
static void color_press(module_color_data* d, const msynth_module* m) { d->press_index = palette_index(rgb_of(m)); }

int module_color_handler(wm_event* event, window_manager* wm) {
    return strip_event<module_color_data>(event, wm, "module_color_handler", color_draw, color_press, color_move);
}

// [SECTION] Layer strip

static int layer_draw(wm_window* win, module_layer_data* d, window_manager* wm) {
    // While dragging it shows d->layer with cells shifted by drag_offset, otherwise the module's
    // layer at rest. Cells run from -1 to xs / B + 1 so a shifted row leaves no gap at either
    // side. Example: xs = 5B gives mid = 2, and cell k shows layer + k - 2, so cell 2 holds the
    // current layer.
    msynth_module* m = selected(d->md);
    int B = std::max(1, (int)wm->control_size), xs = win->xsize, ys = win->ysize;
    int layer = d->dragging ? d->layer : m ? m->z & 7 : 0;
    int cells = xs / B + 2, mid = (xs / B) / 2;
    wbd_lock(win);
    draw_frect(0, 0, xs, ys, win->color, wm);
    for (int k = -1; k < cells; k++) {
        int l = wrap(layer + k - mid, LAYERS), x = k * B + (d->dragging ? d->drag_offset : 0);
        bool own = l == layer;
        // The current layer's cell and the others are mixed differently from color1 and the layer
        // colour, and their digits get different opacity.
        uint32_t c = own ? widget_mix(wm->color1, layer_colors[l], 96) : widget_mix(layer_colors[l], wm->color1, 64);
        draw_frect(x, 0, B, ys, c, wm);
        // Shows l + 1, so layers 0 to 7 read as 1 to 8.
        char digit[2] = {(char)('1' + l), 0};
        wm->draw_color = wm->color3;
        wm->draw_opacity = own ? 255 : 64;
        draw_string(digit, x + (B - string_width(digit, wm)) / 2, (ys - char_height(wm)) / 2, wm);
        wm->draw_opacity = 255;
        if (own) draw_corners(x + 1, 1, B - 3, ys - 3, 1, std::max(2, B / 6), wm->color3, wm);
    }
    strip_frame(win, 157, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The bias 1024 * B keeps moved positive for drags up to 1024 cells to the left, so % and / act
// like floor; B / 2 rounds to the nearest cell. As 1024 is a multiple of 8 the bias leaves the
// layer alone. Example: B = 40, 25 pixels right: moved = 41005, offset 5 - 20 = -15, 41005 / 40 =
// 1025, so the layer goes down by one.
static void layer_move(wm_window* win, module_layer_data* d, int x, window_manager* wm) {
    msynth_module* m = selected(d->md);
    if (!m) return;
    int B = std::max(1, (int)wm->control_size);
    int moved = x - d->press_x + 1024 * B + B / 2;
    d->drag_offset = moved % B - B / 2;
    // Recorded before m->z is written, so par2 holds the whole old z byte from before the drag.
    if (!d->recorded) {
        undo_action a = {};
        a.type = BRENIX_ACTION_MOD_LAYER;
        a.par1 = (uint32_t)d->md->engine->sels;
        a.par2 = m->z;
        record(d->md, a);
        d->recorded = 1;
    }
    d->layer = wrap(d->press_layer - moved / B, LAYERS);
    // m->z takes just the layer number, 0 to 7.
    m->z = (uint8_t)d->layer;
    m->change_counter++;
    draw_window(win, wm);
}

static void layer_press(module_layer_data* d, const msynth_module* m) {
    // press_layer stays fixed for the whole drag; layer is what layer_draw shows and layer_move
    // updates.
    d->press_layer = d->layer = m->z & 7;
    d->drag_offset = 0;
}

int module_layer_handler(wm_event* event, window_manager* wm) {
    return strip_event<module_layer_data>(event, wm, "module_layer_handler", layer_draw, layer_press, layer_move);
}

// [SECTION] Controls

int module_props_name_handler(void* user_data, wm_window* win, window_manager* wm) {
    // Runs on each text change (create sets TEXT_FLAG_CHANGE_ACTION). The text is cut to fit and
    // compared with the name by length and bytes; only a difference makes an undo step.
    module_props_data* d = (module_props_data*)user_data;
    msynth_module* m = selected(d->md);
    if (!m) return 0;
    const char* text = text_get_text(win, wm);
    if (!text) return 0;
    int n = module_name_cut(text);
    if ((int)strlen(m->name) != n || memcmp(m->name, text, (size_t)n) != 0) {
        undo_action a = {};
        a.type = BRENIX_ACTION_MOD_NAME;
        a.par1 = (uint32_t)d->md->engine->sels;
        size_t old = strlen(m->name);
        // An empty old name is recorded with no data; if the copy can't be allocated, the name
        // stays unchanged and nothing is recorded.
        if (old) {
            a.data = kmem_new(old, "module_props_name_handler");
            if (!a.data) return 0;
            memcpy(a.data, m->name, old);
        }
        // When undo_add_action reports failure the copy is freed here; otherwise it is left with
        // the undo list.
        if (undo_add_action(&a, &d->md->engine->undo) != 0) kmem_free(a.data);
        undo_next_level(&d->md->engine->undo);
        // Clears the whole buffer first, so no bytes of a longer old name stay behind the new one.
        memset(m->name, 0, sizeof(m->name));
        memcpy(m->name, text, (size_t)n);
        m->change_counter++;
    }
    redraw_all(wm);
    return 0;
}

// Saves the values before a drag: the scale for the scale slider, otherwise both finetune and
// relnote, since both tuning sliders share this handler.
static int slider_begin(void* user_data, wm_window* win, int, scrollbar_data*) {
    module_props_data* d = (module_props_data*)user_data;
    msynth_module* m = selected(d->md);
    if (!m) return 0;
    if (win == d->scale) d->saved_scale = m->scale;
    else d->saved_tune[0] = m->finetune, d->saved_tune[1] = m->relnote;
    return 0;
}

// One undo step per drag, only when the value changed. Finetune and relnote share one action that
// carries both old values, so undoing either slider restores both.
static int slider_end(void* user_data, wm_window* win, int, scrollbar_data*) {
    module_props_data* d = (module_props_data*)user_data;
    msynth_module* m = selected(d->md);
    if (!m) return 0;
    undo_action a = {};
    a.par1 = (uint32_t)d->md->engine->sels;
    if (win == d->scale) {
        if (m->scale == d->saved_scale) return 0;
        a.type = BRENIX_ACTION_MOD_SCALE;
        a.par2 = d->saved_scale;
    } else {
        if (m->finetune == d->saved_tune[0] && m->relnote == d->saved_tune[1]) return 0;
        a.type = BRENIX_ACTION_MOD_FINETUNE;
        a.par2 = (uint32_t)d->saved_tune[0];
        a.par3 = d->saved_tune[1];
    }
    record(d->md, a);
    redraw_all(win->wm);
    return 0;
}

// Writes the module while the slider moves, without recording; slider_end records. Finetune 0 to
// 512 becomes -256 to 256, relnote 0 to 256 becomes -128 to 128, and scale percent becomes 1/256
// units (v = 0 gives 128 / 100 = 1), never below 1.
static int slider_moved(void* user_data, wm_window* win, window_manager*) {
    module_props_data* d = (module_props_data*)user_data;
    msynth_module* m = selected(d->md);
    if (!m) return 0;
    int v = scrollbar_get_value(win);
    if (win == d->finetune) m->finetune = v - 256;
    else if (win == d->relnote) m->relnote = v - 128;
    else m->scale = (uint16_t)std::max(1, (v * 256 + 128) / 100);
    m->change_counter++;
    return 0;
}

static int midi_in_action(void* user_data, wm_window* win, window_manager*) {
    module_props_data* d = (module_props_data*)user_data;
    msynth_module* m = selected(d->md);
    if (!m) return 0;
    int ch = midi_selector_get_channel(win);
    // Packs bit 0 = option 1 chosen and bits 1 and up = channel + 1, with 0 for any. Example:
    // channel 3 with option 1 gives 3 * 2 + 2 | 1 = 9; refresh decodes (9 >> 1) & 31 - 1 = 3 and 9
    // & 1 = 1.
    uint32_t flags = (uint32_t)(ch < 0 ? 0 : ch * 2 + 2) | (midi_selector_get_option(win) == 1 ? 1 : 0);
    if (flags == m->midi_in_flags) return 0;
    // The module is not written here; the recorded action carries the new flags in par2.
    undo_action a = {};
    a.type = BRENIX_ACTION_MOD_MIDI_IN;
    a.par1 = (uint32_t)d->md->engine->sels;
    a.par2 = flags;
    record(d->md, a);
    return 0;
}

static int midi_out_action(void* user_data, wm_window* win, window_manager*) {
    module_props_data* d = (module_props_data*)user_data;
    brenix_engine* e = d->md ? d->md->engine : nullptr;
    if (!selected(d->md)) return 0;
    // The engine lock is held while the port is opened in the net.
    brenix_engine_lock(e);
    msynth_open_midi_out((uint32_t)e->sels, midi_selector_get_port_name(win), midi_selector_get_channel(win), e->net);
    brenix_engine_unlock(e);
    msynth_count_change(e->sels, e->net);  // MIDI out and program make no undo step
    return 0;
}

static int prog_action(void* user_data, wm_window*, window_manager* wm) {
    module_props_data* d = (module_props_data*)user_data;
    brenix_engine* e = d->md ? d->md->engine : nullptr;
    if (!selected(d->md)) return 0;
    // Both fields share this action; their values are written back, then stored 0-based (a field
    // showing 1 stores 0).
    int bank = text_get_value(d->bank, wm), prog = text_get_value(d->prog, wm);
    text_set_value(d->bank, bank, wm);
    text_set_value(d->prog, prog, wm);
    msynth_set_midi_prog((uint32_t)e->sels, bank - 1, prog - 1, e->net);
    msynth_count_change(e->sels, e->net);
    return 0;
}

static int close_action(void* user_data, wm_window*, window_manager* wm) {
    // Goes through the window's own close request, so the close button, the handler's
    // WM_EVT_CLOSE_REQUEST case and the decorator's close share close_request.
    send_event(((module_props_data*)user_data)->win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
    return 0;
}

static void close_request(module_props_data* d, window_manager* wm) {
    tool_window_hide(d->win, d->md ? d->md->net_editor : nullptr, wm);
}

static int delete_action(void* user_data, wm_window*, window_manager* wm) {
    module_props_data* d = (module_props_data*)user_data;
    brenix_main_data* md = d->md;
    close_request(d, wm);
    // Module numbers of 0 or below are never removed here.
    if (!md || !md->engine || md->engine->sels <= 0 || !selected(md)) return 0;
    int sels = md->engine->sels;
    if (dialog(nullptr, brenix_get_string(429), wm_get_string(3), wm) != 0) return 0;
    // Checked again after the dialog, so if the selection changed meanwhile nothing is removed.
    if (md->engine->sels != sels || !selected(md)) return 0;
    undo_action a = {};
    a.type = BRENIX_ACTION_MOD_REMOVE;
    a.par1 = (uint32_t)sels;
    record(md, a);
    return 0;
}

int module_props_info_handler(void* user_data, wm_window*, window_manager*) {
    module_props_data* d = (module_props_data*)user_data;
    if (d->md && d->md->engine) show_module_info(d->md->engine->sels, d->main_win);
    return 0;
}

// [SECTION] Window

static void place(wm_window* w, int from, int to, int M, window_manager* wm) {
    // Sets the left (0) and right (2) edges in percent of the parent: a full M at the window's
    // edges and M / 2 at the 50% split, so two halves are M apart. Example M = 8: place(w, 0, 50)
    // spans 0% + 8 to 50% - 4.
    set_window_controller(w, 0, wm, WCTL_PERCENT, from, WCTL_ADD, from ? M / 2 : M, WCTL_END);
    set_window_controller(w, 2, wm, WCTL_PERCENT, to, WCTL_SUB, to == 100 ? M : M / 2, WCTL_END);
}

static wm_window* slider(const char* name, const char* caption, int max, int normal, int page, int y,
                         module_props_data* d, window_manager* wm) {
    // These wm options are read by the new_window call below, so they must be set right before it.
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    wm->opt_scrollbar_handlers = scrollbar_handlers{slider_begin, slider_end, nullptr, d, d, nullptr};
    // Created one pixel wide; place then gives it its real width.
    wm_window* s = new_window(name, 0, y, 1, wm->slider_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
    if (!s) return nullptr;
    scrollbar_set_parameters(s, normal, max, page, 1, wm);
    scrollbar_set_normal_value(s, normal, wm);
    scrollbar_set_name(s, caption, wm);
    set_action_handler(s, slider_moved, d, wm);
    return s;
}

static wm_window* number_field(const char* name, int max, int y, module_props_data* d, window_manager* wm) {
    wm->opt_text_mode = TEXT_MODE_DEC;
    wm->opt_text_min = 0;
    wm->opt_text_max = max;
    wm->opt_text_flags = TEXT_OPT_ZERO_EMPTY;
    wm_window* t = new_window(name, 0, y, 1, wm->text_ysize, wm->text_background, d->win, text_handler, wm);
    if (t) set_action_handler(t, prog_action, d, wm);
    return t;
}

static wm_window* label(int text, int x, int y, int ysize, module_props_data* d, window_manager* wm) {
    const char* s = brenix_get_string(text);
    // Width is the caption's width in the window's font plus ui_margin.
    return new_window(s, x, y, font_string_width(s, d->win->font, wm) + wm->ui_margin, ysize, d->win->color, d->win, label_handler, wm);
}

// Labelled number field in one half.
static wm_window* labelled_field(int text, const char* name, int max, int half, int y, module_props_data* d,
                                 window_manager* wm) {
    // Label at the start of its half, then the field from the label's end to the half's end; half
    // 0 is the left half, 1 the right.
    int M = wm->ui_space, base = half ? M / 2 : M;
    wm_window* l = label(text, 0, y, wm->text_ysize, d, wm);
    int lw = l ? l->xsize : 0;
    if (l) {
        set_window_controller(l, 0, wm, WCTL_PERCENT, half ? 50 : 0, WCTL_ADD, base, WCTL_END);
        set_window_controller(l, 2, wm, WCTL_PERCENT, half ? 50 : 0, WCTL_ADD, base + lw, WCTL_END);
    }
    wm_window* t = number_field(name, max, y, d, wm);
    if (t) {
        set_window_controller(t, 0, wm, WCTL_PERCENT, half ? 50 : 0, WCTL_ADD, base + lw, WCTL_END);
        set_window_controller(t, 2, wm, WCTL_PERCENT, half ? 100 : 50, WCTL_SUB, half ? M : M / 2, WCTL_END);
    }
    return t;
}

static wm_window* button(const char* caption, int x, int y, wm_action_handler action, module_props_data* d,
                         window_manager* wm) {
    int w = button_get_optimal_xsize(caption, d->win->font, 0, wm);
    wm_window* b = new_window(caption, x, y, w, wm->button_ysize, wm->button_color, d->win, button_handler, wm);
    if (b) set_action_handler(b, action, d, wm);
    return b;
}

// Rows are stacked top-down, y advancing by each row's height plus M; full_ysize keeps the total
// for tool_window_event.
static int create(wm_window* win, module_props_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = (wm_window*)win->host;
    d->md = check_brenix_win(d->main_win, "module_props_win_handler");
    int M = wm->ui_space, y = M;
    // 1: name
    wm_window* l = label(106, M, y, wm->text_ysize, d, wm);
    // The name field starts right after its label, or at M when the label wasn't created.
    d->name = new_window("SName", (l ? l->x + l->xsize : M), y, 1, wm->text_ysize, wm->text_background, win,
                         text_handler, wm);
    if (d->name) {
        set_window_controller(d->name, 0, wm, d->name->x, WCTL_END);
        set_window_controller(d->name, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, M, WCTL_END);
        text_set_flags(d->name, TEXT_FLAG_CHANGE_ACTION);
        set_action_handler(d->name, module_props_name_handler, d, wm);
    }
    y += wm->text_ysize + M;
    // 2, 3: tuning
    d->finetune = slider("Finetune", brenix_get_string(158), 512, 256, 8, y, d, wm);
    // Showing offsets let the sliders display signed values while storing 0 to 512 and 0 to 256.
    if (d->finetune) place(d->finetune, 0, 100, M, wm), scrollbar_set_showing_offset(d->finetune, -256, wm);
    y += wm->slider_ysize + M;
    d->relnote = slider("Relative note", brenix_get_string(159), 256, 128, 12, y, d, wm);
    if (d->relnote) place(d->relnote, 0, 100, M, wm), scrollbar_set_showing_offset(d->relnote, -128, wm);
    y += wm->slider_ysize + M;
    // 4: MIDI in and out
    int SR = midi_selector_ysize(wm);
    // The main window goes in as host, which the selectors and strips read to find their main
    // data.
    d->midi_in = new_window("MIDI IN", 0, y, 1, SR, wm->button_color, win, d->main_win, midi_selector_handler, wm);
    if (d->midi_in) {
        place(d->midi_in, 0, 50, M, wm);
        midi_selector_set_flags(d->midi_in, MIDI_SEL_OPTION_MODE);
        // Option index 1 becomes bit 0 of midi_in_flags in midi_in_action; channel -1 starts as
        // any.
        midi_selector_add_option(d->midi_in, brenix_get_string(160));
        midi_selector_add_option(d->midi_in, brenix_get_string(161));
        midi_selector_set_channel(d->midi_in, -1);
        set_action_handler(d->midi_in, midi_in_action, d, wm);
    }
    d->midi_out = new_window("MIDI OUT", 0, y, 1, SR, wm->button_color, win, d->main_win, midi_selector_handler, wm);
    if (d->midi_out) {
        place(d->midi_out, 50, 100, M, wm);
        midi_selector_set_device_filter(d->midi_out, 2);
        set_action_handler(d->midi_out, midi_out_action, d, wm);
    }
    y += SR + M;
    // 5: bank and program
    d->bank = labelled_field(162, "MIDI Bank", 16384, 0, y, d, wm);
    d->prog = labelled_field(163, "MIDI Prog", 128, 1, y, d, wm);
    y += wm->text_ysize + M;
    // 6: strips
    int strip_y = wm->control_size;
    wm_window* color = new_window("SColor", 0, y, 1, strip_y, win->color, win, d->main_win, module_color_handler, wm);
    if (color) place(color, 0, 50, M, wm), color->font = wm->font_small;
    wm_window* layer = new_window("SLayer", 0, y, 1, strip_y, win->color, win, d->main_win, module_layer_handler, wm);
    if (layer) place(layer, 50, 100, M, wm), layer->font = wm->font_small;
    y += strip_y + M;
    // 7: scale and visualizer
    static char scale_caption[64];
    snprintf(scale_caption, sizeof(scale_caption), "%s (%%)", brenix_get_string(130));
    // Percent from 0 to 400 with 100 as normal; slider_moved turns it into 1/256 units.
    d->scale = slider("ModScale", scale_caption, 400, 100, 1, y, d, wm);
    if (d->scale) place(d->scale, 0, 50, M, wm);
    d->visualizer = new_window(brenix_get_string(138), 0, y, 1, wm->slider_ysize, wm->button_color, win, button_handler, wm);
    if (d->visualizer) {
        place(d->visualizer, 50, 100, M, wm);
        set_action_handler(d->visualizer, module_visualizer_handler, d->main_win, wm);
    }
    y += wm->slider_ysize + M;
    // 8: buttons at the bottom
    int x = M;
    d->close = button(wm_get_string(8), x, y, close_action, d, wm);
    x += (d->close ? d->close->xsize : 0) + wm->ui_margin;
    d->del = button(wm_get_string(18), x, y, delete_action, d, wm);
    x += (d->del ? d->del->xsize : 0) + wm->ui_margin;
    d->info = button(wm_get_string(13), x, y, module_props_info_handler, d, wm);
    for (wm_window* b : {d->close, d->del, d->info})
        if (b) set_window_controller(b, 1, wm, WCTL_REVERSE, wm->button_ysize + M, WCTL_END);
    d->full_ysize = y + wm->button_ysize + M;
    return 1;
}

// The controls show the selected module (a slider being dragged is left alone).
static int refresh(module_props_data* d, window_manager* wm) {
    // Runs on every draw; a control being edited or dragged is skipped so its value is not
    // overwritten.
    msynth_module* m = selected(d->md);
    if (!m) return 0;
    char name[MSYNTH_NAME_LEN + 1];
    // Copies at most MSYNTH_NAME_LEN + 1 bytes and forces a terminator, so the text is always
    // terminated.
    memcpy(name, m->name, sizeof(name));
    name[MSYNTH_NAME_LEN] = 0;
    text_set_text_if_changed(d->name, name, wm);
    if (!scrollbar_is_editing(d->finetune)) scrollbar_set_value(d->finetune, m->finetune + 256, wm);
    if (!scrollbar_is_editing(d->relnote)) scrollbar_set_value(d->relnote, m->relnote + 128, wm);
    // Inverse of slider_moved's scale mapping, truncated.
    if (!scrollbar_is_editing(d->scale)) scrollbar_set_value(d->scale, m->scale * 100 / 256, wm);
    midi_selector_set_port_name(d->midi_out, m->midi_out_name);
    midi_selector_set_channel(d->midi_out, m->midi_out_ch);
    midi_selector_set_channel(d->midi_in, (int)((m->midi_in_flags >> 1) & 31) - 1);
    midi_selector_set_option(d->midi_in, (int)(m->midi_in_flags & 1));
    // Bank and program are shown 1-based, stored 0-based.
    if (!text_is_editing(d->bank)) text_set_value(d->bank, m->midi_out_bank + 1, wm);
    if (!text_is_editing(d->prog)) text_set_value(d->prog, m->midi_out_prog + 1, wm);
    return 0;
}

int module_props_win_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(module_props_data);
    wm_window* win = event->window;
    module_props_data* d = (module_props_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    // The tool window's common handling goes first; any result of 0 or more ends the event there.
    if (int r = tool_window_event(event, d->full_ysize, wm); r >= 0) return r;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  return create(win, d, wm);
    case WM_EVT_DRAW:          return refresh(d, wm);
    case WM_EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
    default:                   return tool_window_takes_pointer(event->type);
    }
}

void show_module_props(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "show_module_props");
    if (!md) return;
    window_manager* wm = main_win->wm;
    // Created once and kept in md->module_props; later calls only show it again.
    if (!md->module_props) {
        md->module_props = new_window_with_decorator(brenix_get_string(59), wm->normal_window_xsize, wm->normal_window_ysize,
                                                     wm->dialog_color, wm->root, main_win, module_props_win_handler,
                                                     DECOR_FLAG_ESC_CLOSES, wm);
        if (!md->module_props) return;
    }
    // Shown with its first child, if it has any.
    tool_window_show(md->module_props, md->module_props->children_count ? md->module_props->children[0] : nullptr, wm);
}

void remove_module_props(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "remove_module_props");
    if (!md || !md->module_props) return;
    remove_window(md->module_props, main_win->wm);
    // Cleared so that the next show_module_props creates the window anew.
    md->module_props = nullptr;
    recalc_regions(main_win->wm);
}
