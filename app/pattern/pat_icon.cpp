// app/pattern/pat_icon.cpp: the pattern icon view and the icon editor. A stroke paints the icon
// live and is recorded on the release of the last button as one PAT_ICON action (the icon
// is set back first: the engine's exchange applies the stroke); a slider drag recolours
// live and is recorded as one PAT_COLORS action the same way. Records: pat_icon.h.
#include "app/pattern/pat_icon.h"

#include <algorithm>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_props.h"
#include "base/kmem.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_image.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int FIX = 11;  // wm_image_scaled source units

// [SECTION] Helpers

static brenix_pattern* shown_pattern(brenix_main_data* d) {
    int n = get_pat_num(d->win);
    return n >= 0 ? d->engine->pats[n] : nullptr;
}

// Packs bytes 0, 1 and 2 (red, green, blue) as 0xRRGGBB for the draw calls. For example, {0x12,
// 0x34, 0x56} gives 0x123456.
static uint32_t rgb(const uint8_t* c) { return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]; }

// The timeline and every icon view show the icon again.
static void redraw_views(brenix_main_data* d, window_manager* wm) {
    // Redraws the timeline, then the pattern editor's own icon view, then the icon view inside the
    // properties window, which is found by its icon_handler.
    if (d->timeline) draw_window(d->timeline, wm);
    pat_editor_data* pe = (pat_editor_data*)d->pat_editor_data;
    if (pe && pe->icon) draw_window(pe->icon, wm);
    wm_window* props = pe ? pe->pat_props : nullptr;
    if (props) {
        wm_window* v = find_window_by_handler(props, icon_handler);
        if (v) draw_window(v, wm);
    }
}

// The editor's frame: kept in the pattern editor's data, else found in the tree.
static wm_window* editor_frame(brenix_main_data* d, window_manager* wm) {
    pat_editor_data* pe = (pat_editor_data*)d->pat_editor_data;
    // When the pattern editor's data exists, its icon_editor field is returned even if it is still
    // null, so the tree search below runs only when that data is absent.
    if (pe) return pe->icon_editor;
    // The frame is taken as the parent of the window whose handler is icon_editor_handler2.
    wm_window* outer = wm->root ? find_window_by_handler(wm->root, icon_editor_handler2) : nullptr;
    return outer ? outer->parent : nullptr;
}

static icon_editor_data* open_editor(brenix_main_data* d, window_manager* wm) {
    wm_window* frame = editor_frame(d, wm);
    // Returns the inner window's icon_editor_data, or null when no editor frame or inner window
    // exists yet.
    wm_window* inner = frame ? find_window_by_handler(frame, icon_editor_handler) : nullptr;
    return inner ? (icon_editor_data*)inner->data : nullptr;
}

// [SECTION] Icon view

static void view_draw(icon_view_data* v, window_manager* wm) {
    wm_window* win = v->window;
    brenix_pattern* p = v->main ? shown_pattern(v->main) : nullptr;
    // Everything between wbd_lock and wbd_draw goes to the window's buffer, which wbd_draw then
    // puts on screen.
    wbd_lock(win);
    wm->draw_opacity = 255;
    if (!p) {
        draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    } else {
        // The background is the pattern's background colour blended with the window colour by
        // widget_mix at weight 224.
        draw_frect(0, 0, win->xsize, win->ysize, widget_mix(rgb(p->bg), win->color, 224), wm);
        brenix_engine* e = v->main->engine;
        // k is the integer zoom, so the icon is drawn 16 * k pixels square and centred. A 50-pixel
        // view gives k = 3: a 48-pixel icon at offset 1. Views narrower than 16 pixels still get k
        // = 1.
        int k = std::max(1, win->xsize / 16);
        // A negative icon_num draws no icon. The sheet holds 16 icons per row, so icon 37 is read
        // from column 5, row 2, at source pixels (80, 32), each shifted left by FIX.
        if (e->icons && p->icon_num >= 0) {
            wm_image_scaled part = {e->icons, (p->icon_num % 16) * 16 << FIX, (p->icon_num / 16) * 16 << FIX,
                                    16 << FIX, 16 << FIX, 16 * k, 16 * k};
            // The shared icon sheet is tinted through its color field, set to the pattern's
            // foreground just before the draw.
            e->icons->color = rgb(p->fg);
            draw_image_scaled((win->xsize - 16 * k) / 2, (win->ysize - 16 * k) / 2, &part, wm);
        }
        // The border is drawn at half opacity, and opacity goes back to 255 before the buffer is
        // flushed.
        wm->draw_opacity = 128;
        draw_rect(0, 0, win->xsize - 1, win->ysize - 1, win->color, wm);
        wm->draw_opacity = 255;
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

int icon_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    icon_view_data* v = (icon_view_data*)win->data;
    switch (event->type) {
    // The window manager asks for the size of win->data before creating the window. Until
    // AFTER_CREATE fills the data, v may be unset, which is why the check further down exists.
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(icon_view_data);
    case WM_EVT_AFTER_CREATE:
        v->window = win;
        v->host = (wm_window*)win->host;
        v->main = check_brenix_win(v->host, "icon_handler");
        return 1;
    default: break;
    }
    // All later events need the main window's data. Without it they are reported as not handled.
    if (!v || !v->main) return 0;
    switch (event->type) {
    case WM_EVT_DRAW: view_draw(v, wm); return 1;
    case WM_EVT_MOUSE_DOWN:
        // pressed records that the press began in this view. The release opens the editor only if
        // it also lands inside, so dragging out cancels the click.
        v->pressed = 1;
        return 1;
    case WM_EVT_MOUSE_UP: {
        // Event coordinates are on the screen; subtracting screen_x and screen_y makes them
        // window-relative.
        int x = event->x - win->screen_x, y = event->y - win->screen_y;
        bool open = v->pressed && x >= 0 && y >= 0 && x < win->xsize && y < win->ysize;
        v->pressed = 0;
        if (v->main->timeline) draw_window(v->main->timeline, wm);
        if (open) icon_editor_open(v->host);
        return 1;
    }
    default: return 0;
    }
}

// [SECTION] Icon editor: geometry and drawing

icon_grid icon_grid_geometry(int w, int h, int spacing) {
    icon_grid g = {};
    // The grid uses the left 60% of the window; the sliders and buttons are placed from 60% to
    // 100%. For example, w 400, h 300 and spacing 4 give c 240, d 232, cell 14, size 224, x 8, y
    // 38, with dots.
    int c = w * 60 / 100;
    g.d = std::min(c - spacing, h) - 4;
    // A d of zero or less gives cell 0. draw_grid then draws nothing, and size 0 makes paint
    // ignore clicks.
    g.cell = g.d > 0 ? g.d / 16 : 0;
    g.size = 16 * g.cell;
    g.x = (c - g.size) / 2;
    g.y = (h - g.size) / 2;
    g.dots = g.d >= 64;
    return g;
}

// The 256 cells (and their dots); straight to the screen when direct.
static void draw_grid(icon_editor_data* ed, bool direct, window_manager* wm) {
    wm_window* win = ed->window;
    icon_grid g = icon_grid_geometry(win->xsize, win->ysize, wm->ui_space);
    // The geometry is stored on every call, even when nothing is drawn, so paint maps the mouse
    // onto the grid as last laid out.
    ed->grid_x = g.x, ed->grid_y = g.y, ed->grid_size = g.size;
    brenix_pattern* p = shown_pattern(ed->main);
    if (g.cell < 1 || !p) return;
    // Direct drawing is used outside the DRAW event (by paint and the slider change handler), so
    // this path locks the screen and the buffer itself and flushes them.
    if (direct) {
        screen_lock(win, wm);
        wbd_lock(win);
    }
    // With dots, each cell is filled one pixel short on both sides. This leaves a one-pixel
    // gutter, whose corner pixel gets the dot.
    int side = g.dots ? g.cell - 1 : g.cell;
    uint32_t fg = rgb(p->fg), bg = rgb(p->bg), dot = widget_mix(wm->color0, win->color, 80);
    wm->draw_opacity = 255;
    for (int row = 0; row < 16; row++)
        for (int col = 0; col < 16; col++) {
            int x = g.x + col * g.cell, y = g.y + row * g.cell;
            // Bit 15 of a row word is column 0: column 3 tests 0x1000, column 15 tests 0x0001.
            draw_frect(x, y, side, side, (p->icon[row] & (0x8000 >> col)) ? fg : bg, wm);
            if (g.dots) draw_frect(x + g.cell - 1, y + g.cell - 1, 1, 1, dot, wm);
        }
    if (direct) {
        wbd_draw(wm);
        wbd_unlock(wm);
        screen_unlock(win, wm);
    }
}

// Drawing step 4: the sliders show the edited colour, the buttons both colours.
static void show_colours(icon_editor_data* ed, window_manager* wm) {
    brenix_pattern* p = shown_pattern(ed->main);
    if (!p) return;
    // The sliders follow whichever colour edit_fg selects.
    const uint8_t* c = ed->edit_fg ? p->fg : p->bg;
    scrollbar_set_value(ed->red, c[0], wm);
    scrollbar_set_value(ed->green, c[1], wm);
    scrollbar_set_value(ed->blue, c[2], wm);
    if (ed->fg_button) {
        // Each colour button is filled with its own colour and labelled in the other colour.
        ed->fg_button->color = rgb(p->fg);
        button_set_text_color(ed->fg_button, rgb(p->bg));
    }
    if (ed->bg_button) {
        ed->bg_button->color = rgb(p->bg);
        button_set_text_color(ed->bg_button, rgb(p->fg));
    }
}

static void editor_draw(icon_editor_data* ed, window_manager* wm) {
    wm_window* win = ed->window;
    // Slider values and button colours are updated before the editor's own buffer is locked, so
    // its children show the pattern's current colours.
    show_colours(ed, wm);
    wbd_lock(win);
    wm->draw_opacity = 255;
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    draw_grid(ed, false, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

// [SECTION] Icon editor: painting

static void paint(icon_editor_data* ed, int x, int y, window_manager* wm) {
    brenix_pattern* p = shown_pattern(ed->main);
    // grid_size comes from the last draw_grid; 0 means no grid is laid out.
    if (!p || ed->grid_size <= 0) return;
    if (x < ed->grid_x || y < ed->grid_y || x >= ed->grid_x + ed->grid_size || y >= ed->grid_y + ed->grid_size) return;
    // This equals the grid's cell size, because grid_size is stored as 16 * cell.
    int cell = ed->grid_size / 16;
    int col = (x - ed->grid_x) / cell, row = (y - ed->grid_y) / cell;
    uint16_t bit = (uint16_t)(0x8000 >> col);
    // This is the XOR of the mode and the right button. In foreground mode, left sets a cell and
    // right clears it; in background mode it is the reverse. For example, edit_fg 0 with the right
    // button held sets the bit.
    bool set = (ed->edit_fg != 0) != ((ed->buttons & MOUSE_BUTTON_RIGHT) != 0);
    uint16_t word = set ? (uint16_t)(p->icon[row] | bit) : (uint16_t)(p->icon[row] & ~bit);
    // An unchanged cell saves nothing and redraws nothing, so a stroke that never changes a cell
    // leaves stroke at 0 and records no action.
    if (word == p->icon[row]) return;
    // The icon is saved at the first real change of a stroke, before that change is written.
    if (!ed->stroke) {
        memcpy(ed->saved_icon, p->icon, PAT_ICON_BYTES);
        ed->stroke = 1;
    }
    p->icon[row] = word;
    draw_grid(ed, true, wm);
}

// Adds a pattern action with the undo level closed; the data is freed when it fails.
static void add_pattern_action(undo_action* a, brenix_engine* e) {
    if (undo_add_action(a, &e->undo) != 0) kmem_free(a->data);
    undo_next_level(&e->undo);
}

// The stroke becomes one action: the icon goes back to where it was, the action applies it.
static void end_stroke(icon_editor_data* ed) {
    int n = get_pat_num(ed->main->win);
    // stroke is cleared first, so even the early return leaves the editor ready for a new stroke.
    ed->stroke = 0;
    if (n < 0) return;
    brenix_pattern* p = ed->main->engine->pats[n];
    // The painted icon is copied out before the saved one is put back.
    void* painted = kmem_new(PAT_ICON_BYTES, "icon stroke");
    if (painted) memcpy(painted, p->icon, PAT_ICON_BYTES);
    // The icon is restored even if the allocation failed, so a failed allocation drops the whole
    // stroke rather than leaving a change that no action records.
    memcpy(p->icon, ed->saved_icon, PAT_ICON_BYTES);
    if (!painted) return;
    undo_action a = {};
    // The action's data takes ownership of painted; add_pattern_action frees it if the undo list
    // refuses it.
    create_pat_action(&a, n, BRENIX_ACTION_PAT_ICON, ed->main->win);
    a.type = BRENIX_ACTION_PAT_ICON;
    a.par1 = (uint32_t)n;
    a.data = painted;
    add_pattern_action(&a, ed->main->engine);
}

static int editor_mouse(icon_editor_data* ed, wm_event* event, window_manager* wm) {
    int x = event->x - ed->window->screen_x, y = event->y - ed->window->screen_y;
    // Only the left and right buttons count; a press of any other button is not handled.
    int held = event->key & (MOUSE_BUTTON_LEFT | MOUSE_BUTTON_RIGHT);
    switch (event->type) {
    case WM_EVT_MOUSE_DOWN:
        if (!held) return 0;
        ed->buttons |= held;
        paint(ed, x, y, wm);
        return 1;
    case WM_EVT_MOUSE_MOVE:
        // Moving paints only while exactly one of the two buttons is held; with both held,
        // painting pauses.
        if (ed->buttons == MOUSE_BUTTON_LEFT || ed->buttons == MOUSE_BUTTON_RIGHT) paint(ed, x, y, wm);
        return 1;
    default:
        // Only the three mouse events reach this function, so this branch is the release. The
        // stroke ends only when no button is left held, so pressing a second button mid-stroke
        // still gives one action.
        ed->buttons &= ~held;
        if (ed->buttons == 0 && ed->stroke) end_stroke(ed);
        // Every release redraws the views, including after end_stroke has put the icon back and
        // added the action.
        redraw_views(ed->main, wm);
        return 1;
    }
}

// [SECTION] Icon editor: buttons and sliders

static icon_editor_data* editor_of(void* user_data) { return (icon_editor_data*)user_data; }

static void label_buttons(icon_editor_data* ed) {
    // The brackets mark the colour that the sliders edit.
    button_set_text(ed->fg_button, ed->edit_fg ? "[FG]" : "FG");
    button_set_text(ed->bg_button, ed->edit_fg ? "BG" : "[BG]");
}

static void set_edit_fg(icon_editor_data* ed, int fg, window_manager* wm) {
    ed->edit_fg = fg;
    label_buttons(ed);
    draw_window(ed->window, wm);
}

int icon_editor_fg_handler(void* u, wm_window*, window_manager* wm) {
    set_edit_fg(editor_of(u), 1, wm);
    return 0;
}

int icon_editor_bg_handler(void* u, wm_window*, window_manager* wm) {
    set_edit_fg(editor_of(u), 0, wm);
    return 0;
}

int icon_editor_close_handler(void* u, wm_window*, window_manager* wm) {
    // The close request goes to the inner window, whose handler hides the frame.
    send_event(editor_of(u)->window, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
    return 0;
}

int icon_editor_clear_handler(void* u, wm_window*, window_manager* wm) {
    icon_editor_data* ed = editor_of(u);
    int n = get_pat_num(ed->main->win);
    if (n < 0) return 0;
    // Clearing sends an empty icon through a PAT_ICON action and leaves p->icon itself untouched
    // here. An icon that is already empty still adds an action.
    void* zero = kmem_new(PAT_ICON_BYTES, "icon clear");
    if (!zero) return 0;
    memset(zero, 0, PAT_ICON_BYTES);
    undo_action a = {};
    create_pat_action(&a, n, BRENIX_ACTION_PAT_ICON, ed->main->win);
    a.type = BRENIX_ACTION_PAT_ICON;
    a.par1 = (uint32_t)n;
    a.data = zero;
    add_pattern_action(&a, ed->main->engine);
    draw_window(ed->window, wm);
    redraw_views(ed->main, wm);
    return 0;
}

int icon_editor_slider_begin(void* u, wm_window*, int, scrollbar_data*) {
    icon_editor_data* ed = editor_of(u);
    brenix_pattern* p = shown_pattern(ed->main);
    if (!p) return 0;
    // saved_colours holds the foreground and then the background, for slider_end to compare and
    // restore.
    memcpy(ed->saved_colours, p->fg, 3);
    memcpy(ed->saved_colours + 3, p->bg, 3);
    return 0;
}

int icon_editor_slider_change(void* u, wm_window* win, window_manager* wm) {
    icon_editor_data* ed = editor_of(u);
    brenix_pattern* p = shown_pattern(ed->main);
    if (!p) return 0;
    uint8_t* c = ed->edit_fg ? p->fg : p->bg;
    // red edits byte 0 and green byte 1; any other window is taken as blue, byte 2.
    int k = win == ed->red ? 0 : win == ed->green ? 1 : 2;
    // The clamp keeps the slider value within a colour byte.
    c[k] = (uint8_t)std::clamp(scrollbar_get_value(win), 0, 255);
    show_colours(ed, wm);
    // The buttons are redrawn here because show_colours only sets their colours.
    draw_window(ed->fg_button, wm);
    draw_window(ed->bg_button, wm);
    draw_grid(ed, true, wm);
    redraw_views(ed->main, wm);
    return 0;
}

static uint32_t pack_rgb(const uint8_t* c, uint32_t top) {
    // Red is the low byte, then green, then blue, with top in the high byte; this is the reverse
    // of rgb. For example, {0x12, 0x34, 0x56} with top 1 gives 0x01563412.
    return (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | top << 24;
}

int icon_editor_slider_end(void* u, wm_window*, int, scrollbar_data*) {
    icon_editor_data* ed = editor_of(u);
    int n = get_pat_num(ed->main->win);
    if (n < 0) return 0;
    brenix_pattern* p = ed->main->engine->pats[n];
    // A drag that ends on its starting colours adds no action.
    if (!memcmp(p->fg, ed->saved_colours, 3) && !memcmp(p->bg, ed->saved_colours + 3, 3)) return 0;
    undo_action a = {};
    create_pat_action(&a, n, BRENIX_ACTION_PAT_COLORS, ed->main->win);
    a.type = BRENIX_ACTION_PAT_COLORS;
    a.par1 = (uint32_t)n;
    // The foreground is packed with the edit_fg flag in its top byte; the background top byte is
    // 0.
    a.par3 = (int32_t)pack_rgb(p->fg, (uint32_t)ed->edit_fg & 255);
    a.par4 = (int32_t)pack_rgb(p->bg, 0);
    // The colours go back to their values at the start of the drag before the action is added, as
    // with a stroke.
    memcpy(p->fg, ed->saved_colours, 3);
    memcpy(p->bg, ed->saved_colours + 3, 3);
    add_pattern_action(&a, ed->main->engine);
    return 0;
}

// [SECTION] Icon editor: windows

// A child placed by percentages of the inner window (x1, y1, x2, y2), each edge moved by
// the pixels given with it.
static void place(wm_window* w, int x1, int dx1, int y1, int dy1, int x2, int dx2, int y2, int dy2,
                  window_manager* wm) {
    if (!w) return;
    // Controllers 0 to 3 are the edges x1, y1, x2 and y2. Each is a percentage of the parent plus
    // the given pixels.
    set_window_controller(w, 0, wm, WCTL_PERCENT, x1, WCTL_ADD, dx1);
    set_window_controller(w, 1, wm, WCTL_PERCENT, y1, WCTL_ADD, dy1);
    set_window_controller(w, 2, wm, WCTL_PERCENT, x2, WCTL_ADD, dx2);
    set_window_controller(w, 3, wm, WCTL_PERCENT, y2, WCTL_ADD, dy2);
}

static wm_window* slider(icon_editor_data* ed, const char* name, int row, window_manager* wm) {
    // Both scrollbar options are set on the window manager just before new_window creates the
    // scrollbar.
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    wm->opt_scrollbar_handlers = {icon_editor_slider_begin, icon_editor_slider_end, nullptr, ed, ed, nullptr};
    wm_window* s = new_window(name, 0, 0, 10, 10, wm->scroll_background, ed->window, scrollbar_handler, wm);
    if (!s) return nullptr;
    // The range 0..255 matches the colour byte each slider edits.
    scrollbar_set_parameters(s, 255, 255, 1, 1, wm);
    scrollbar_set_normal_value(s, 255, wm);
    scrollbar_set_name(s, name, wm);
    set_action_handler(s, icon_editor_slider_change, ed, wm);
    int sp = wm->ui_margin;
    // Row n spans n * 20% to (n + 1) * 20% of the height, less a margin at the bottom. Row 2 is
    // 40% to 60% - sp, so the three sliders end at 60% and leave the rest for the buttons.
    place(s, 60, 0, row * 20, 0, 100, 0, (row + 1) * 20, -sp, wm);
    return s;
}

static wm_window* button(icon_editor_data* ed, const char* name, wm_action_handler action, window_manager* wm) {
    wm_window* b = new_window(name, 0, 0, 10, 10, wm->button_color, ed->window, button_handler, wm);
    if (b) set_action_handler(b, action, ed, wm);
    return b;
}

static void editor_create(wm_window* win, window_manager* wm) {
    icon_editor_data* ed = (icon_editor_data*)win->data;
    ed->window = win;
    ed->host = (wm_window*)win->host;
    ed->main = check_brenix_win(ed->host, "icon_editor_handler");
    // The editor starts on the foreground, matching the initial "[FG]" label.
    ed->edit_fg = 1;
    int s = wm->ui_margin;
    ed->red = slider(ed, wm_get_string(113), 0, wm);
    ed->green = slider(ed, wm_get_string(114), 1, wm);
    ed->blue = slider(ed, wm_get_string(115), 2, wm);
    ed->fg_button = button(ed, "[FG]", icon_editor_fg_handler, wm);
    ed->bg_button = button(ed, "BG", icon_editor_bg_handler, wm);
    ed->clear_button = button(ed, brenix_get_string(261), icon_editor_clear_handler, wm);
    ed->close_button = button(ed, wm_get_string(8), icon_editor_close_handler, wm);
    // The four buttons form a 2 x 2 block below the sliders: foreground and background on top,
    // clear and close beneath. Margins separate them.
    place(ed->fg_button, 60, 0, 60, s, 80, -s, 80, 0, wm);
    place(ed->bg_button, 80, 0, 60, s, 100, 0, 80, 0, wm);
    place(ed->clear_button, 60, 0, 80, s, 80, -s, 100, 0, wm);
    place(ed->close_button, 80, 0, 80, s, 100, 0, 100, 0, wm);
    label_buttons(ed);
}

int icon_editor_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    icon_editor_data* ed = (icon_editor_data*)win->data;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(icon_editor_data);
    // AFTER_CREATE is handled before the data check because editor_create is what sets main.
    case WM_EVT_AFTER_CREATE:  editor_create(win, wm); return 1;
    default: break;
    }
    // Every later event needs the main window's data; without it the event is not handled.
    if (!ed || !ed->main) return 0;
    switch (event->type) {
    case WM_EVT_DRAW: editor_draw(ed, wm); return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_MOUSE_UP: return editor_mouse(ed, event, wm);
    case WM_EVT_KEY_DOWN:
        // Only Escape is taken; other keys are passed on.
        if (event->key != KEY_ESCAPE) return 0;
        send_event(win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
        return 1;
    // The frame is hidden, not closed, so the next icon_editor_open shows the same frame again.
    case WM_EVT_CLOSE_REQUEST: pat_tool_hide(win->parent ? win->parent : win, wm); return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Touch events are taken so they go no further.
    case WM_EVT_TOUCH_MOVE: return 1;
    default: return 0;
    }
}

int icon_editor_handler2(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: {
        int g = wm->ui_space;
        // The inner window is inset by ui_space on each side, and its four controllers keep that
        // inset when the frame is resized.
        wm_window* inner = new_window("Icon editor (inner)", g, g, std::max(1, win->xsize - 2 * g),
                                      std::max(1, win->ysize - 2 * g), win->color, win, icon_editor_handler, wm);
        if (inner) {
            set_window_controller(inner, 0, wm, g);
            set_window_controller(inner, 1, wm, g);
            set_window_controller(inner, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, g);
            set_window_controller(inner, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, g);
        }
        return 1;
    }
    case WM_EVT_CLOSE_REQUEST: pat_tool_hide(win, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return 1;
    default: return 0;
    }
}

void icon_editor_open(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "icon_editor_open");
    if (!d) return;
    window_manager* wm = main_win->wm;
    wm_window* frame = editor_frame(d, wm);
    // The frame is created only when editor_frame finds none; after that it is just shown again.
    if (!frame) {
        int flags = DECOR_FLAG_ESC_CLOSES;
        // Under touch control or a set control_type, the frame is fixed, borderless and maximized.
        if ((wm->flags & WM_FLAG_TOUCHCONTROL) || wm->control_type)
            flags |= DECOR_FLAG_FIXED | DECOR_FLAG_NO_BORDER | DECOR_FLAG_MAXIMIZED;
        int w = wm->normal_window_xsize;
        // The height is 11/16 of the width: a width of 640 gives 440.
        frame = new_window_with_decorator(brenix_get_string(260), w, w * 11 / 16, wm->dialog_color, wm->root,
                                          main_win, icon_editor_handler2, flags, wm);
        if (!frame) return;
        pat_editor_data* pe = (pat_editor_data*)d->pat_editor_data;
        // The frame is stored so that editor_frame finds it directly from now on.
        if (pe) pe->icon_editor = frame;
    }
    pat_tool_show(frame, wm);
}

void icon_editor_set_color_button(int edit_fg, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "icon_editor_set_color_button");
    if (!d) return;
    icon_editor_data* ed = open_editor(d, main_win->wm);
    if (!ed) return;
    // Any non-zero edit_fg means the foreground. Only the labels change; nothing is redrawn here.
    ed->edit_fg = edit_fg ? 1 : 0;
    label_buttons(ed);
}
