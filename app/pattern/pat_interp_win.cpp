// app/pattern/pat_interp_win.cpp: the "Interpolator (smooth transition)" tool window: curve, ping-pong,
// step, the fields to write, noise, repeat and the envelope; "Interpolate" and "Apply
// envelope" turn the selection into one undoable block action. Made on first use, hidden on
// close, destroyed with the pattern editor (which writes its settings). Computation:
// pat_interp.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_actions.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_interp.h"
#include "app/pattern/pat_ops.h"
#include "base/kmem.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// A tool window that holds the interpolator's settings and turns the pattern selection of its host
// main window into one undoable block action when "Interpolate" (mode 0) or "Apply envelope" (mode
// 1) is pressed. Buttons change pat_interpolator_data's settings s at once and refresh_buttons
// recolours them from s, while slider values are copied into s only by read_sliders, before a run
// and before the window is destroyed. create lays the rows out, measures the width and height they
// need and loads the settings file over the defaults. A close request only hides the frame, so the
// widgets and settings live on until WM_EVT_BEFORE_CLOSE saves them.
constexpr const char* SETTINGS_FILE = "2:/.brenix_pateditor_interp";
// Button i stands for mask bit 1 << i, so "NN" is 0x01 and "XXYY" is 0x80, matching the PAT_MASK_
// order.
constexpr int FIELDS = 8;
// Curve i (0..4) uses icon CURVE_ICON0 + i, which is 40..44.
constexpr int CURVE_ICON0 = 40;
constexpr int ICON_PING_PONG = 46;
constexpr const char* FIELD_NAMES[FIELDS] = {"NN", "VV", "MM", "CC", "EE", "XX", "YY", "XXYY"};

// SLIDERS is the count (4) that sizes the slider arrays; the other names index them.
enum : int { SL_NOISE, SL_REPEAT, SL_ENV1, SL_ENV2, SLIDERS };

// The window's data block, sized by WM_EVT_GET_DATA_SIZE and filled in at WM_EVT_AFTER_CREATE.
struct pat_interpolator_data {
    wm_window*          win;
    wm_window*          host;                // "Brenix"
    brenix_main_data*   main;
    wm_window*          curves[PAT_INTERP_CURVES];
    wm_window*          ping_pong;
    wm_window*          step_menu;
    wm_window*          fields[FIELDS];      // "NN" .. "XXYY", PAT_MASK_ bit order
    wm_window*          plus;                // "+": field buttons add to the mask
    wm_window*          sliders[SLIDERS];    // "Noise", "Repeat", "Env1", "Env2"
    wm_window*          interpolate;
    wm_window*          apply_env;
    wm_window*          close;
    int32_t             xsize;               // window width its texts need (at least the standard)
    int32_t             ysize;               // window height the layout needs
    pat_interp_settings s;                   // curve, ping-pong, step, field mask, sliders
    // Set by the "+" button; while it is on, field buttons toggle their bit instead of replacing
    // the mask. It is not part of s, so it is never saved.
    uint8_t             plus_on;
    // Decimal text of s.step (1..8) shown on the step menu button.
    char                step_text[8];
};

// Colour of a button that is on: the selection colour mixed with the button colour.
static uint32_t on_color(window_manager* wm) { return widget_mix(wm->selection_color, wm->button_color, 80); }

// [SECTION] Buttons

static void set_color(wm_window* b, bool on, window_manager* wm) {
    uint32_t c = on ? on_color(wm) : wm->button_color;
    // Redraws only when the colour changes, so refresh_buttons can run after every press without
    // repainting unchanged buttons.
    if (b->color == c) return;
    b->color = c;
    draw_window(b, wm);
}

// Brings every button in line with s: exactly the button of s.curve is lit, ping-pong follows its
// flag, each field button follows its mask bit, and the step menu shows the step.
static void refresh_buttons(pat_interpolator_data* d, window_manager* wm) {
    for (int i = 0; i < PAT_INTERP_CURVES; i++) set_color(d->curves[i], d->s.curve == i, wm);
    set_color(d->ping_pong, d->s.ping_pong != 0, wm);
    for (int i = 0; i < FIELDS; i++) set_color(d->fields[i], (d->s.field_mask >> i) & 1, wm);
    snprintf(d->step_text, sizeof(d->step_text), "%d", d->s.step);
    button_set_text(d->step_menu, d->step_text);
    draw_window(d->step_menu, wm);
}

// Slider moves do not update s, so this must run before s.noise, s.repeat or the envelope values
// are used or saved.
static void read_sliders(pat_interpolator_data* d) {
    d->s.noise = scrollbar_get_value(d->sliders[SL_NOISE]);
    d->s.repeat = scrollbar_get_value(d->sliders[SL_REPEAT]);
    d->s.env_start = scrollbar_get_value(d->sliders[SL_ENV1]);
    d->s.env_end = scrollbar_get_value(d->sliders[SL_ENV2]);
}

// "XX" or "YY" on clears "XXYY"; "XXYY" on clears both halves.
static uint8_t press_field(uint8_t mask, int bit, bool add) {
    // Without add, a press selects that field alone (pressing "NN" gives 0x01); with add it
    // toggles the bit. Example: mask 0x60 (XX, YY), add press on XXYY gives 0xE0, then the halves
    // are cleared, leaving 0x80.
    uint8_t b = (uint8_t)(1 << bit);
    mask = add ? (uint8_t)(mask ^ b) : b;
    if ((mask & b) && (b == PAT_MASK_XX || b == PAT_MASK_YY)) mask &= (uint8_t)~PAT_MASK_XXYY;
    if ((mask & b) && b == PAT_MASK_XXYY) mask &= (uint8_t)~(PAT_MASK_XX | PAT_MASK_YY);
    return mask;
}

// [SECTION] The operation

static void run(pat_interpolator_data* d, int env_mode) {
    // Sliders first, so the run uses their current values.
    read_sliders(d);
    int x1, y1, x2, y2;
    // The region's x2 and y2 are exclusive, so tracks = x2 - x1 and lines = y2 - y1; no region or
    // an empty one does nothing.
    if (get_pat_selected_region(&x1, &y1, &x2, &y2, d->host) != 0 || x2 <= x1 || y2 <= y1) return;
    int pat = get_pat_num(d->host);
    undo_action a = {};
    // Allocates an action whose data holds the whole block; on failure whatever was allocated is
    // freed.
    if (create_pat_op_action(&a, pat, PAT_OP_INTERPOLATOR, 0, 0, x1, y1, x2 - x1, y2 - y1, d->host) != 0) {
        kmem_free(a.data);
        return;
    }
    // The cells to write start 16 bytes into the action's data.
    brenix_note* out = (brenix_note*)((uint8_t*)a.data + 16);
    const pat_interp_settings& s = d->s;
    // repeat + 1 because the slider stores runs - 1 (0..31 gives 1..32 runs); a failed
    // interpolation frees the action instead of adding it.
    if (pat_interpolate(d->host, out, x1, y1, x2 - x1, y2 - y1, s.curve, s.ping_pong, s.step, s.field_mask,
                        s.noise, s.repeat + 1, s.env_start, s.env_end, env_mode) != 0) {
        kmem_free(a.data);
        return;
    }
    // The filled action goes to the main window's undo list, which applies it.
    pat_add_action(&a, d->main);
}

// [SECTION] Action handlers

static pat_interpolator_data* owner(void* user_data) { return (pat_interpolator_data*)user_data; }

// The pressed curve is found by comparing window pointers, so its index becomes the curve.
static int curve_action(void* ud, wm_window* win, window_manager* wm) {
    pat_interpolator_data* d = owner(ud);
    for (int i = 0; i < PAT_INTERP_CURVES; i++)
        if (d->curves[i] == win) d->s.curve = i;
    refresh_buttons(d, wm);
    return 0;
}

static int ping_pong_action(void* ud, wm_window*, window_manager* wm) {
    owner(ud)->s.ping_pong ^= 1;
    refresh_buttons(owner(ud), wm);
    return 0;
}

// Menu item 0..7 gives step 1..8; any other result (such as a dismissed menu) keeps the step but
// still refreshes.
static int step_action(void* ud, wm_window* win, window_manager* wm) {
    int item = win->action_result;
    if (item >= 0 && item < PAT_INTERP_MAX_STEP) owner(ud)->s.step = item + 1;
    refresh_buttons(owner(ud), wm);
    return 0;
}

static int field_action(void* ud, wm_window* win, window_manager* wm) {
    pat_interpolator_data* d = owner(ud);
    // Add mode when "+" is on or Shift was held during the press.
    bool add = d->plus_on || (button_get_evt_flags(win) & WM_EVT_FLAG_SHIFT);
    for (int i = 0; i < FIELDS; i++)
        if (d->fields[i] == win) d->s.field_mask = press_field(d->s.field_mask, i, add);
    refresh_buttons(d, wm);
    return 0;
}

static int plus_action(void* ud, wm_window* win, window_manager* wm) {
    owner(ud)->plus_on ^= 1;
    // Only the "+" button is recoloured; the field mask is untouched.
    set_color(win, owner(ud)->plus_on, wm);
    return 0;
}

static int interpolate_action(void* ud, wm_window*, window_manager*) {
    run(owner(ud), 0);
    return 0;
}

static int envelope_action(void* ud, wm_window*, window_manager*) {
    run(owner(ud), 1);
    return 0;
}

static int close_action(void* ud, wm_window*, window_manager* wm) {
    // Goes the same way as Escape: WM_EVT_CLOSE_REQUEST hides the window.
    send_simple_event(owner(ud)->win, WM_EVT_CLOSE_REQUEST, wm);
    return 0;
}

// [SECTION] Layout

static wm_window* button(pat_interpolator_data* d, const char* name, int x, int y, int w, int h,
                         wm_action_handler action, window_manager* wm) {
    // Every button is a child of the inner window and gets d as its action data.
    wm_window* b = new_window(name, x, y, w, h, wm->button_color, d->win, button_handler, wm);
    set_action_handler(b, action, d, wm);
    return b;
}

static wm_window* icon_button(pat_interpolator_data* d, int icon, int x, int y, wm_action_handler action,
                              window_manager* wm) {
    set_button_icon(icon, d->host);
    int s = wm->control_size;
    // Only ICON_PING_PONG gets the name "Ping Pong"; every curve icon is named "Curve".
    return button(d, icon == ICON_PING_PONG ? "Ping Pong" : "Curve", x, y, s, s, action, wm);
}

static wm_window* slider(pat_interpolator_data* d, const char* name, const char* shown, int max, int y,
                         bool left, window_manager* wm) {
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    int g = wm->ui_space;
    wm_window* w = new_window(name, 0, y, 1, wm->slider_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
    scrollbar_set_name(w, shown, wm);
    // Range 0..max, moved by 1.
    scrollbar_set_parameters(w, 0, max, 1, 1, wm);
    // A left slider spans from the gap g to 50% minus g, a right one from 50% to 100% minus g;
    // with a width of 400 and g 4 that is 4..196 and 200..396.
    if (left) set_window_controller(w, 0, wm, g, WCTL_END);
    else set_window_controller(w, 0, wm, WCTL_PERCENT, 50, WCTL_END);
    set_window_controller(w, 2, wm, WCTL_PERCENT, left ? 50 : 100, WCTL_SUB, g, WCTL_END);
    return w;
}

// The width a slider needs to show its caption and its widest value beside its two arrows.
static int slider_xsize(const char* caption, const wm_window* slider, window_manager* wm) {
    // Example: caption 60 pixels, value sample 90, arrow 20, gap 4 gives 90 + 2 * 20 + 4 = 134.
    int arrow = std::min(wm->slider_ysize * 235 / 256, (int)wm->control_size);
    int text = std::max(font_string_width(caption, slider->font, wm), font_string_width("32768 (8000)", slider->font, wm));
    return text + 2 * arrow + wm->ui_space;
}

// Builds four rows top to bottom (curve icons, ping-pong and step menu; the field buttons and "+";
// two rows of two sliders) and a bottom row of buttons tied to the window's bottom edge, keeping
// in need the widest row.
static void create(pat_interpolator_data* d, window_manager* wm) {
    int s = wm->control_size, g = wm->ui_space, x = g, y = g;
    int need = 0;  // the widest row, from x 0 to its right gap
    // Each icon advances x by one control size plus a gap.
    for (int i = 0; i < PAT_INTERP_CURVES; i++, x += s + g) d->curves[i] = icon_button(d, CURVE_ICON0 + i, x, y, curve_action, wm);
    d->ping_pong = icon_button(d, ICON_PING_PONG, x, y, ping_pong_action, wm);
    x += s + g;
    const char* step = brenix_get_string(360);
    d->step_menu = button(d, step, x, y, button_get_optimal_xsize(step, d->win->font, 1, wm), s, step_action, wm);
    button_set_menu(d->step_menu, "1\n2\n3\n4\n5\n6\n7\n8");
    need = std::max(need, x + d->step_menu->xsize + g);
    y += s + g;
    x = g;
    // The loop runs FIELDS + 1 times; the extra last button is "+".
    for (int i = 0; i <= FIELDS; i++) {
        const char* name = i < FIELDS ? FIELD_NAMES[i] : "+";
        int w = button_get_optimal_xsize(name, wm->font_small, 1, wm);
        wm_window* b = button(d, name, x, y, w, wm->small_button_size, i < FIELDS ? field_action : plus_action, wm);
        b->font = wm->font_small;
        if (i < FIELDS) d->fields[i] = b;
        else d->plus = b;
        x += w + g;
    }
    need = std::max(need, x);
    y += wm->small_button_size + g;
    d->sliders[SL_NOISE] = slider(d, "Noise", brenix_get_string(359), 0x8000, y, true, wm);
    d->sliders[SL_REPEAT] = slider(d, "Repeat", brenix_get_string(358), 31, y, false, wm);
    scrollbar_set_showing_offset(d->sliders[SL_REPEAT], 1, wm);
    y += wm->slider_ysize + g;
    d->sliders[SL_ENV1] = slider(d, "Env1", brenix_get_string(187), 0x8000, y, true, wm);
    d->sliders[SL_ENV2] = slider(d, "Env2", brenix_get_string(188), 0x8000, y, false, wm);
    for (int i = SL_ENV1; i <= SL_ENV2; i++) scrollbar_set_hex_mode(d->sliders[i], 1, wm);
    // Each slider has half the width, less a gap on either side.
    static constexpr uint32_t shown[SLIDERS] = {359, 358, 187, 188};
    for (int i = 0; i < SLIDERS; i++)
        if (d->sliders[i]) need = std::max(need, 2 * (slider_xsize(brenix_get_string(shown[i]), d->sliders[i], wm) + 2 * g));
    y += wm->slider_ysize + g;
    const char* names[3] = {wm_get_string(8), brenix_get_string(183), brenix_get_string(186)};
    wm_action_handler actions[3] = {close_action, interpolate_action, envelope_action};
    wm_window** wins[3] = {&d->close, &d->interpolate, &d->apply_env};
    x = g;
    for (int i = 0; i < 3; i++) {
        int w = button_get_optimal_xsize(names[i], d->win->font, 0, wm);
        *wins[i] = button(d, names[i], x, y, w, wm->button_ysize, actions[i], wm);
        // Bottom-row buttons keep their top at 100% minus a button height and gap, and their
        // bottom at 100% minus the gap, so resizing keeps them on the bottom edge.
        set_window_controller(*wins[i], 1, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->button_ysize + g, WCTL_END);
        set_window_controller(*wins[i], 3, wm, WCTL_PERCENT, 100, WCTL_SUB, g, WCTL_END);
        x += w + g;
    }
    need = std::max(need, x);
    // Never narrower than the standard window width.
    d->xsize = std::max<int>(wm->normal_window_xsize, need);
    d->ysize = y + g + wm->button_ysize + g;
    d->s = pat_interp_default_settings();
    // A missing or short file leaves the defaults in place.
    pat_interp_load_settings(SETTINGS_FILE, &d->s);
    // The sliders were made at 0, so they are set from the loaded settings here.
    scrollbar_set_value(d->sliders[SL_NOISE], d->s.noise, wm);
    scrollbar_set_value(d->sliders[SL_REPEAT], d->s.repeat, wm);
    scrollbar_set_value(d->sliders[SL_ENV1], d->s.env_start, wm);
    scrollbar_set_value(d->sliders[SL_ENV2], d->s.env_end, wm);
    refresh_buttons(d, wm);
}

// [SECTION] Window

// The height the layout needs and the width its texts need (in Russian more than the
// standard dialog width), within the screen.
static void fit_height(pat_interpolator_data* d, window_manager* wm) {
    resize_decorated_window(d->win, std::min<int>(d->xsize, wm->screen_xsize), d->ysize, wm);
}

int pat_interpolator_win_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    pat_interpolator_data* d = (pat_interpolator_data*)win->data;
    switch (event->type) {
    // The window manager allocates the data block with this size.
    case WM_EVT_GET_DATA_SIZE:
        return sizeof(pat_interpolator_data);
    case WM_EVT_AFTER_CREATE:
        d->win = win;
        d->host = (wm_window*)win->host;
        // Without a main window, create is skipped and d->main stays null, which also skips the
        // save in WM_EVT_BEFORE_CLOSE.
        d->main = check_brenix_win(d->host, "pat_interpolator_win_handler");
        if (d->main) create(d, wm);
        return 1;
    case WM_EVT_BEFORE_SHOW:
        fit_height(d, wm);
        return 0;
    case WM_EVT_SCREEN_RESIZE:
        // A hidden window is resized when it is next shown.
        if (win->visible) fit_height(d, wm);
        return 0;
    case WM_EVT_KEY_DOWN:
        // Only Escape is consumed; other keys pass on.
        if (event->key != KEY_ESCAPE) return 0;
        send_simple_event(win, WM_EVT_CLOSE_REQUEST, wm);
        return 1;
    case WM_EVT_CLOSE_REQUEST:
        set_focus_window(wm->root, wm);
        // Hides the decorated frame (the parent) rather than removing it, so the widgets and
        // settings persist for the next show.
        hide_window(win->parent ? win->parent : win);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 1;
    case WM_EVT_BEFORE_CLOSE:
        // Runs when the window is destroyed; the sliders are read first so their values reach the
        // file.
        if (d->main) {
            read_sliders(d);
            pat_interp_save_settings(SETTINGS_FILE, &d->s);
        }
        return 0;
    default:
        return 0;
    }
}

// Creates the window once and keeps it in the editor's interp; later calls only show, raise and
// focus it. The 200 height is replaced by fit_height at WM_EVT_BEFORE_SHOW.
void show_pat_interpolator(wm_window* main_win) {
    brenix_main_data* m = check_brenix_win(main_win, "show_pat_interpolator");
    pat_editor_data* ed = m ? (pat_editor_data*)m->pat_editor_data : nullptr;
    // Nothing happens when the window is not a main window or has no pattern editor.
    if (!ed) return;
    window_manager* wm = main_win->wm;
    if (!ed->interp) {
        ed->interp = new_window_with_decorator(brenix_get_string(185), wm->normal_window_xsize, 200,
                                               wm->dialog_color, wm->root, main_win,
                                               pat_interpolator_win_handler, DECOR_FLAG_ESC_CLOSES, wm);
        if (!ed->interp) return;
    }
    wm_window* frame = ed->interp;  // the framed window is its first child
    set_focus_window(frame->children_count ? frame->children[0] : frame, wm);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}
