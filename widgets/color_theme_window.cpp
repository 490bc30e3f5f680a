// widgets/color_theme_window.cpp: the "Select a color theme" window (color_theme_handler):
// the grid of built-in themes (pointer and arrow keys), twelve RGB sliders with a swatch per
// colour, OK and Cancel, and the restart question. Record: color_theme_window.h; the themes:
// color_theme.cpp.
//
// Choosing changes only the window manager's theme number and this window; the interface
// takes the new colours when the window manager loads its theme at the next start. OK
// removes the window before it asks, so the question's modal loop runs with nothing of
// the window left to touch.
#include "widgets/color_theme_window.h"

#include <algorithm>

#include "base/kprofile.h"
#include "widgets/button.h"
#include "widgets/color_theme.h"
#include "widgets/dialog.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_theme.h"
#include "wm/wm_window.h"

constexpr int GRID_COLUMNS  = 6;
constexpr int GRID_ROWS     = 4;
constexpr int SHADE_OPACITY = 100;  // of the text colour over a cell's top, the window's over its bottom
constexpr int FRAME_OPACITY = 128;
constexpr int MARK_SHADOW   = 128;  // opacity of the current cell's corner marks' shadow
constexpr int COLORS        = 4;

// Grid place (row × GRID_COLUMNS + column) to built-in theme number. The 24 places hold every
// theme but 13, so theme 13 has no cell and is never drawn as current.
const int builtin_theme_order[COLOR_THEME_GRID_PLACES] = {
    0, 2, 11, 5, 9, 10, 12, 3, 17, 18, 4, 19, 23, 1, 6, 14, 15, 7, 16, 20, 21, 24, 8, 22,
};
// The drawing and hit-test loops index this table by row and column, so the grid must cover
// exactly its places.
static_assert(GRID_COLUMNS * GRID_ROWS == COLOR_THEME_GRID_PLACES);

static const char* const slider_name = "Theme color ctl";
// Colour k's custom value is stored under key k, read only while the profile has a "theme" value.
static const char* const profile_color_keys[COLORS] = {"c_0", "c_1", "c_2", "c_3"};

// sliders[] holds three per colour: component 0, 1 and 2 fill bits 16-23, 8-15 and 0-7 of the
// colour. An entry is null when its slider could not be created.
static wm_window* slider_of(color_theme_data* d, int color, int component) {
    return d->sliders[color * 3 + component];
}

static uint32_t slider_color(color_theme_data* d, int color) {
    uint32_t c = 0;
    // Each step shifts in the next component's low byte. For example, 255, 128, 0 give 0xFF8000.
    for (int i = 0; i < 3; i++) c = c << 8 | (uint32_t)(scrollbar_get_value(slider_of(d, color, i)) & 255);
    return c;
}

// [SECTION] Create

// Colour k's slider of component i: a column of the width's quarters, three rows above the buttons.
static wm_window* new_slider(int k, int i, color_theme_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int E = wm->ui_space, T = wm->slider_ysize, t = wm->ui_margin, Bh = wm->button_ysize;
    // Distance from the window's bottom to the slider's top. Component 2 gets T + Bh + 2E, so its
    // bottom sits E above the bottom buttons (top at ysize - E - Bh). Each row above adds T + t.
    int from_bottom = (t + T) * (3 - i) + Bh + 2 * E - t;
    // Column k spans 25k+5 % to 25(k+1) % of the width, kept E inside the window. The first 5 % of
    // each quarter is left for the swatch. With xsize 400 and k = 1, it runs from 120 to 200.
    int x1 = std::max((25 * k + 5) * win->xsize / 100, E);
    int x2 = std::min(25 * (k + 1) * win->xsize / 100, win->xsize - E);
    // Set before new_window so that this slider is created expanded.
    wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
    wm_window* s = new_window(slider_name, x1, win->ysize - from_bottom, std::max(1, x2 - x1), T,
                              wm->scroll_color, win, scrollbar_handler, wm);
    if (!s) return nullptr;
    // Controllers 0 and 2 repeat the left and right percentages, and 1 and 3 the top and bottom
    // measured from the bottom edge, so the layout holds when the window is resized.
    set_window_controller(s, 0, wm, WCTL_PERCENT, 25 * k + 5, WCTL_MAX, E, WCTL_END);
    set_window_controller(s, 2, wm, WCTL_PERCENT, 25 * (k + 1), WCTL_MIN, WCTL_REVERSE, E, WCTL_END);
    set_window_controller(s, 1, wm, WCTL_REVERSE, from_bottom, WCTL_END);
    set_window_controller(s, 3, wm, WCTL_REVERSE, from_bottom - T, WCTL_END);
    scrollbar_set_name(s, wm_get_string(113 + i), wm);
    scrollbar_set_parameters(s, 0, 255, 1, 1, wm);
    scrollbar_set_normal_value(s, 255, wm);
    // Every slider move goes to color_theme_slider_action with this window's record.
    set_action_handler(s, color_theme_slider_action, d, wm);
    return s;
}

static wm_window* new_bottom_button(uint32_t caption, int x, wm_action_handler action, color_theme_data* d,
                                    window_manager* wm) {
    int        E = wm->ui_space, by = wm->button_ysize;
    // The caption is a string number. Controllers 1 and 3 keep the button E above the bottom edge.
    wm_window* b = new_window(wm_get_string(caption), x, d->win->ysize - E - by, wm->button_xsize, by,
                              wm->button_color, d->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_controller(b, 1, wm, WCTL_REVERSE, E + by, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_REVERSE, E, WCTL_END);
    set_action_handler(b, action, d, wm);
    return b;
}

static int color_theme_create(wm_window* win, color_theme_data* d, window_manager* wm) {
    // color_theme_win is cleared again by WM_EVT_BEFORE_CLOSE. The reopen flag is set only by OK
    // when the restart is accepted.
    wm->color_theme_reopen = 0;
    wm->color_theme_win = win;
    d->win = win;
    // Kept for Cancel, which puts it back, and for OK's check of whether anything changed.
    d->theme_at_open = wm->builtin_theme;
    d->columns = GRID_COLUMNS;
    d->rows = GRID_ROWS;
    // The sliders are made first: loading them and the grid's height (sliders[0]->y) both need
    // them.
    for (int k = 0; k < COLORS; k++)
        for (int i = 0; i < 3; i++) d->sliders[k * 3 + i] = new_slider(k, i, d, wm);
    // Custom colours are in use only while the profile has a "theme" value.
    d->custom = kprofile_get_str_value("theme", nullptr, nullptr) ? 1 : 0;
    color_theme_load_sliders(d, wm);
    int E = wm->ui_space;
    d->ok = new_bottom_button(0, E, color_theme_ok_action, d, wm);
    d->cancel = new_bottom_button(2, E + wm->button_xsize + wm->ui_margin, color_theme_cancel_action, d, wm);
    return 1;
}

void color_theme_load_sliders(color_theme_data* d, window_manager* wm) {
    for (int k = 0; k < COLORS; k++) {
        uint32_t    c = builtin_theme_get_color(wm->builtin_theme, k, wm);
        // The built-in colour is the fallback for any colour key the profile lacks.
        const char* text = d->custom ? kprofile_get_str_value(profile_color_keys[k], nullptr, nullptr) : nullptr;
        if (text) c = color_from_string(text);
        // Component i takes bits 16-8i to 23-8i, the inverse of slider_color.
        for (int i = 0; i < 3; i++) scrollbar_set_value(slider_of(d, k, i), (int)(c >> (16 - 8 * i)) & 255, wm);
    }
}

void color_theme_store_custom(color_theme_data* d, window_manager* wm) {
    (void)wm;
    for (int k = 0; k < COLORS; k++) {
        char text[8];
        // Writes only to the profile; OK saves the profile afterwards.
        color_to_string(text, sizeof(text), slider_color(d, k));
        kprofile_set_str_value(profile_color_keys[k], text, nullptr);
    }
}

// [SECTION] The grid

struct grid_area {
    int   x, y;     // top left (E, E)
    int   x2, y2;   // right and bottom ends: the window less E, the first slider less E
    float cell_xsize;
    float cell_ysize;
};

static grid_area grid_of(color_theme_data* d, window_manager* wm) {
    int       E = wm->ui_space;
    wm_window* top = d->sliders[0];
    // The grid's bottom is E above colour 0's first slider, which shares the top row with the
    // other colours' first sliders. Without sliders it is E above the window's bottom.
    grid_area g = {E, E, d->win->xsize - E, (top ? top->y : d->win->ysize) - E, 0, 0};
    // With xsize 400 and E 10, the grid is 380 wide, so a cell is about 63.33. Column 0 then
    // starts at 10 and is 62 wide after its gap, and column 5 starts at 326 and takes the
    // remaining 64.
    g.cell_xsize = (float)(g.x2 - g.x) / (float)d->columns;
    g.cell_ysize = (float)(g.y2 - g.y) / (float)d->rows;
    return g;
}

// One cell: truncated float starts, a pixel gap after every cell but the last of its row or column.
static void cell_rect(const grid_area& g, int r, int c, int* x, int* y, int* w, int* h) {
    *x = (int)((float)c * g.cell_xsize + (float)g.x);
    *y = (int)((float)r * g.cell_ysize + (float)g.y);
    *w = c == GRID_COLUMNS - 1 ? g.x2 - *x : (int)((float)(c + 1) * g.cell_xsize + (float)g.x) - *x - 1;
    *h = r == GRID_ROWS - 1 ? g.y2 - *y : (int)((float)(r + 1) * g.cell_ysize + (float)g.y) - *y - 1;
}

static void draw_cell(int theme, int x, int y, int w, int h, bool current, window_manager* wm) {
    uint32_t back = wm->wbd_window->color;
    // Four stripes of w / 4, the last taking the remainder. For example, w = 62 gives 15, 15, 15
    // and 17.
    int      q = w / COLORS;
    for (int s = 0; s < COLORS; s++)
        draw_frect(x + s * q, y, s < COLORS - 1 ? q : w - s * q, h, builtin_theme_get_color(theme, s, wm), wm);
    draw_vgradient(x, y, w, h / 2, wm->color3, SHADE_OPACITY, 0, wm);
    draw_vgradient(x, y + h / 2, w, h - h / 2, back, 0, SHADE_OPACITY, wm);
    // draw_opacity is shared drawing state; it is put back to 255 at the end in both cases.
    wm->draw_opacity = FRAME_OPACITY;
    draw_rect(x, y, w - 1, h - 1, back, wm);
    if (current) {
        int H = wm->ppi_2px, L = wm->ppi_4px;
        wm->draw_opacity = MARK_SHADOW;
        // A one-pixel-offset shadow in color0 at half opacity, then the marks themselves in color3
        // at full opacity.
        draw_corners(x + H + 1, y + H + 1, w - 2 * H - 2, h - 2 * H - 2, H, L, wm->color0, wm);
        wm->draw_opacity = 255;
        draw_corners(x + H, y + H, w - 2 * H, h - 2 * H, H, L, wm->color3, wm);
    }
    wm->draw_opacity = 255;
}

// Left of each colour's sliders, the colour they make, from the previous colour's sliders on.
static void draw_swatches(color_theme_data* d, window_manager* wm) {
    // Height of three slider rows and the two margins between them.
    int E = wm->ui_space, h = 3 * wm->slider_ysize + 2 * wm->ui_margin;
    for (int k = 0; k < COLORS; k++) {
        wm_window* red = slider_of(d, k, 0);
        wm_window* prev = k > 0 ? slider_of(d, k - 1, 0) : nullptr;
        if (!red) continue;
        // The swatch fills from E past the previous colour's slider column (or from E for colour
        // 0) to this colour's first slider.
        int x = prev ? prev->x + prev->xsize + E : E;
        draw_frect(x, red->y, red->x - x, h, slider_color(d, k), wm);
    }
}

static int color_theme_draw(color_theme_data* d, window_manager* wm) {
    wm_window* win = d->win;
    // Every draw call is made between the lock and the unlock.
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    grid_area g = grid_of(d, wm);
    for (int r = 0; r < d->rows; r++)
        for (int c = 0; c < d->columns; c++) {
            int x, y, w, h, theme = builtin_theme_order[r * GRID_COLUMNS + c];
            cell_rect(g, r, c, &x, &y, &w, &h);
            draw_cell(theme, x, y, w, h, theme == wm->builtin_theme, wm);
        }
    draw_swatches(d, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The grid place under window point (x, y), or -1.
static int place_at(color_theme_data* d, int x, int y, window_manager* wm) {
    grid_area g = grid_of(d, wm);
    // Takes window coordinates. A zero-sized grid gives no place.
    if (x < g.x || y < g.y || x >= g.x2 || y >= g.y2 || g.cell_xsize <= 0 || g.cell_ysize <= 0) return -1;
    // The min keeps float rounding at the right or bottom edge inside the last column or row. The
    // one-pixel gaps count as part of the cell to their left or above.
    int c = std::min((int)((float)(x - g.x) / g.cell_xsize), GRID_COLUMNS - 1);
    int r = std::min((int)((float)(y - g.y) / g.cell_ysize), GRID_ROWS - 1);
    return r * GRID_COLUMNS + c;
}

// [SECTION] Choosing

// A built-in theme replaces custom colours (which counts as an edit).
static void choose_theme(color_theme_data* d, int theme, window_manager* wm) {
    if (d->custom) {
        d->custom = 0;
        // Leaving custom colours makes OK ask for the restart even if the theme number ends where
        // it began.
        d->edited = 1;
    }
    // Changes the live theme number directly; Cancel and the close request put back theme_at_open.
    wm->builtin_theme = theme;
    color_theme_load_sliders(d, wm);
    draw_window(d->win, wm);
}

static int color_theme_pointer(wm_event* event, color_theme_data* d, window_manager* wm) {
    // A move carries the held-button mask and a press carries the one button, so a drag with the
    // left button held keeps choosing the theme under the pointer.
    bool left = event->type == WM_EVT_MOUSE_MOVE ? (event->key & MOUSE_BUTTON_LEFT) != 0 : event->key == MOUSE_BUTTON_LEFT;
    if (event->type == WM_EVT_MOUSE_UP || !left) return 1;
    int place = place_at(d, event->x - d->win->screen_x, event->y - d->win->screen_y, wm);
    if (place >= 0) choose_theme(d, builtin_theme_order[place], wm);
    return 1;
}

static int move_in_grid(color_theme_data* d, int step, window_manager* wm) {
    const int* end = builtin_theme_order + COLOR_THEME_GRID_PLACES;
    // The current theme's place plus the step, so left and right wrap across rows. For example,
    // place 5 + 1 is place 6, the first cell of the next row. Theme 13 is not found and counts as
    // place 24: left goes to place 23 (theme 22), up to place 18, and right or down do nothing.
    int        place = (int)(std::find(builtin_theme_order, end, wm->builtin_theme) - builtin_theme_order) + step;
    if (place >= 0 && place < COLOR_THEME_GRID_PLACES) choose_theme(d, builtin_theme_order[place], wm);
    return 1;
}

static int color_theme_key(wm_event* event, color_theme_data* d, window_manager* wm) {
    switch (event->key) {
    case KEY_LEFT:   return move_in_grid(d, -1, wm);
    case KEY_RIGHT:  return move_in_grid(d, 1, wm);
    case KEY_UP:     return move_in_grid(d, -GRID_COLUMNS, wm);
    case KEY_DOWN:   return move_in_grid(d, GRID_COLUMNS, wm);
    // Enter does what OK does, including closing the window.
    case KEY_ENTER:  color_theme_ok_action(d, d->win, wm); return 1;
    case KEY_ESCAPE: send_simple_event(d->win, WM_EVT_CLOSE_REQUEST, wm); return 1;
    default:         return 0;
    }
}

// [SECTION] Actions

int color_theme_slider_action(void* user_data, wm_window*, window_manager* wm) {
    color_theme_data* d = (color_theme_data*)user_data;
    // Any slider move switches to custom colours.
    d->custom = 1;
    d->edited = 1;
    draw_window(d->win, wm);
    return 0;
}

int color_theme_ok_action(void* user_data, wm_window*, window_manager* wm) {
    color_theme_data* d = (color_theme_data*)user_data;
    // The theme number is saved even when custom colours are chosen; the "theme" value marks them
    // as in use.
    kprofile_set_int_value("builtin_theme", wm->builtin_theme, nullptr);
    if (d->custom) {
        kprofile_set_int_value("theme", 1, nullptr);
        color_theme_store_custom(d, wm);
    } else {
        kprofile_remove_key("theme", nullptr);
    }
    kprofile_save(nullptr);
    // Computed before the close because d is freed by it.
    bool ask = wm->builtin_theme != d->theme_at_open || d->edited;
    widget_close_framed(d->win, wm);  // d is gone from here on
    if (ask && dialog(nullptr, wm_get_string(80), wm_get_string(3), wm) == 0) {
        // Both bits are set in one atomic OR, leaving the other state bits as they are.
        __atomic_fetch_or(&wm->state, (uint8_t)(WM_STATE_EXIT | WM_STATE_RESTART), __ATOMIC_SEQ_CST);
        wm->color_theme_reopen = 1;
    }
    return 0;
}

static void close_unchanged(color_theme_data* d, window_manager* wm) {
    // Nothing was written to the profile, so restoring the number undoes every choice. Slider
    // edits are simply dropped with the window.
    wm->builtin_theme = d->theme_at_open;
    widget_close_framed(d->win, wm);
}

int color_theme_cancel_action(void* user_data, wm_window*, window_manager* wm) {
    close_unchanged((color_theme_data*)user_data, wm);
    return 0;
}

// [SECTION] Window handler

int color_theme_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(color_theme_data);
    color_theme_data* d = (color_theme_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  return color_theme_create(event->window, d, wm);
    // Pairs with color_theme_create, which set the pointer.
    case WM_EVT_BEFORE_CLOSE:  wm->color_theme_win = nullptr; return 1;
    case WM_EVT_DRAW:          return color_theme_draw(d, wm);
    case WM_EVT_KEY_DOWN:      return color_theme_key(event, d, wm);
    case WM_EVT_CLOSE_REQUEST: close_unchanged(d, wm); return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_MOUSE_UP:      return color_theme_pointer(event, d, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Touch events are consumed without action; presses arrive as mouse events.
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}
