// app/net/sound_net.cpp: the module-net editor page: the container "Sound net editor" (controllers
// window, divider "vdiv", net view) with its settings file, and the net view "sound net (int)":
// zoom, view drag, module drag and snap, links, layers, the spectrum handle, pinch and keys.
// The view transform is worked in 64 bits and clamped, since module positions and view
// offsets from a file may be any 32-bit number. Drawing and hit test: sound_net_draw.cpp.
//
// Index: [SECTION] Transform, Selection and actions, Container, View creation, Pointer,
// Touch, Keys, View handler.
#include "app/net/sound_net.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/net/module_ctls.h"
#include "app/net/module_menu.h"
#include "app/net/module_ops.h"
#include "app/windows/module_props.h"
#include "app/net/module_selector.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_action.h"
#include "engine/brenix_module_file.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/divider.h"
#include "widgets/popup.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Two bytes: the controllers' column count, then the snap bit (see read_settings).
constexpr const char* SETTINGS_FILE   = "2:/.brenix_soundnet";
// Showing layers is stored as the file's presence with a nonzero size. view_close writes one byte
// or removes the file.
constexpr const char* LAYERS_FILE     = "2:/.brenix_show_layers";
constexpr const char* CLIPBOARD_FILE  = "1:/.brenix_clipboard.brnsynth";
// Item numbers for module_menu_op. The key handler passes them the same way mouse_down passes the
// popup's result.
constexpr int         MENU_ITEM_DELETE = 1;
constexpr int         MENU_ITEM_CUT    = 6;

// Actions of the keymap's "Main" section this view carries out.
enum : int {
    // Action numbers from the keymap's "Main" section. Del and Backspace both delete.
    KEY_ACTION_CUT       = 86,
    KEY_ACTION_COPY      = 87,
    KEY_ACTION_PASTE     = 88,
    KEY_ACTION_DEL       = 92,
    KEY_ACTION_BACKSPACE = 93,
    KEY_ACTION_NEW       = 108,
};

// One colour per layer, copied into each view's layer_colors at creation.
static constexpr uint32_t LAYER_COLORS[SOUND_NET_LAYERS] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                            0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// [SECTION] Transform

static int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

int32_t sound_net_zoom(const brenix_engine* e) {
    // With no engine the zoom is 256, which the >>8 in the transform treats as scale 1.
    if (!e) return 256;
    return (int32_t)clamp64(e->mzoo, SOUND_NET_ZOOM_MIN, SOUND_NET_ZOOM_MAX);
}

static int32_t to_screen_axis(int64_t v, int64_t offset, int32_t size, int64_t zoom) {
    if (size <= 0) return 0;
    // The net's visible span is 1024 units centred at 512. Example: size 800, zoom 256, offset 0
    // maps v = 0 to 0, 512 to 400 and 1024 to 800. At zoom 512, v = 768 gives ((256·512)>>8) + 512
    // = 1024, which maps to 800. The result is clamped to ±SOUND_NET_SCREEN_MAX.
    int64_t s = (int64_t)size * ((((v + offset - 512) * zoom) >> 8) + 512) >> 10;
    return (int32_t)clamp64(s, -SOUND_NET_SCREEN_MAX, SOUND_NET_SCREEN_MAX);
}

void sound_net_to_screen(int64_t x, int64_t y, int32_t xsize, int32_t ysize, const brenix_engine* e, int32_t* sx,
                         int32_t* sy) {
    // A null engine gives offsets 0 and zoom 256.
    int64_t z = sound_net_zoom(e);
    *sx = to_screen_axis(x, e ? e->mxof : 0, xsize, z);
    *sy = to_screen_axis(y, e ? e->myof : 0, ysize, z);
}

static int32_t from_screen_axis(int64_t p, int64_t offset, int32_t size, int64_t zoom) {
    if (size <= 0) return 0;
    // This inverts to_screen_axis. Example: size 800, p 400, zoom 256, offset 0 gives 400·1024/800
    // = 512, then 0·256/256 − 0 + 512 = 512. Integer division can make a round trip differ by a
    // unit.
    int64_t n = (((p * 1024 / size) - 512) * 256) / zoom - offset + 512;
    return (int32_t)clamp64(n, INT32_MIN, INT32_MAX);
}

void sound_net_from_screen(int64_t px, int64_t py, int32_t xsize, int32_t ysize, const brenix_engine* e, int32_t* nx,
                           int32_t* ny) {
    int64_t z = sound_net_zoom(e);
    *nx = from_screen_axis(px, e ? e->mxof : 0, xsize, z);
    *ny = from_screen_axis(py, e ? e->myof : 0, ysize, z);
}

int64_t sound_net_delta(int64_t d, int32_t size, const brenix_engine* e) {
    if (size <= 0) return 0;
    // Converts a pixel distance to net units; the view offset plays no part. Example: 80 px on an
    // 800 px view at zoom 256 gives 80·256/256 = 80, then 80·1024/800 = 102.
    return ((d * 256) / sound_net_zoom(e)) * 1024 / size;
}

static int32_t clamp32(int64_t v) { return (int32_t)clamp64(v, INT32_MIN, INT32_MAX); }

// Floors to a multiple of step, also for negative values.
static int32_t snap_floor(int64_t v, int32_t step) {
    // A step of 0 or less means no grid, and the value is only clamped.
    if (step <= 0) return clamp32(v);
    int64_t q = v / step;
    // Division truncates toward zero, so a negative remainder steps q down. Example: v = −5, step
    // 4 gives q = −1 → −2, so −8. v = 5 gives 4.
    if (v % step != 0 && v < 0) q--;
    return clamp32(q * step);
}

// [SECTION] Selection and actions

// The main window above win; while the page is being made its windows are not linked yet,
// and the main window comes as their host pointer (make_panes passes it).
static wm_window* main_of(wm_window* win) {
    // Walks up through parents first. The host fallback covers windows that are not linked yet.
    for (wm_window* w = win; w; w = w->parent)
        if (w->handler == brenix_handler) return w;
    wm_window* host = win ? (wm_window*)win->host : nullptr;
    return host && host->handler == brenix_handler ? host : nullptr;
}

sound_net_data* sound_net_get_data(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "sound_net_get_data");
    return md ? (sound_net_data*)md->net_view_data : nullptr;
}

static bool in_range(int64_t mod, const brenix_engine* e) {
    // Also false without an engine or net. e->sels may be −1 or left over from a larger net, so it
    // is checked before every msynth_get_module on it.
    return e && e->net && mod >= 0 && mod < (int64_t)e->net->mods_num;
}

void sound_net_select_module(int32_t mod, wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "sound_net_select_module");
    if (!md || !md->engine) return;
    brenix_engine* e = md->engine;
    // The selection is set even to an out-of-range value such as −1. lgen changes only for a
    // generator, so it keeps the last generator selected.
    e->sels = mod;
    msynth_module* m = in_range(mod, e) ? msynth_get_module((uint32_t)mod, e->net) : nullptr;
    if (m && (m->flags & MSYNTH_FLAG_GENERATOR)) e->lgen = mod;
}

static void add_action(brenix_engine* e, uint32_t type, uint32_t p1, uint32_t p2, int32_t p3) {
    // Each call makes one action and closes its undo level, so every call is a separate undo step.
    undo_action a{};
    a.type = type;
    a.par1 = p1;
    a.par2 = p2;
    a.par3 = p3;
    undo_add_action(&a, &e->undo);
    undo_next_level(&e->undo);
}

void sound_net_record_move(sound_net_data* d) {
    // move_pending is set by drag_module. The step is recorded once per drag, with the position
    // taken at the press (start_x, start_y) as the old one. It is called on press, release and
    // unfocus, so a drag that ends without a mouse up is still recorded.
    if (!d || !d->move_pending) return;
    d->move_pending = 0;
    brenix_engine* e = d->main_data ? d->main_data->engine : nullptr;
    if (!in_range(e ? e->sels : -1, e)) return;
    add_action(e, BRENIX_ACTION_MOD_MOVE, (uint32_t)e->sels, (uint32_t)d->start_x, d->start_y);
}

static void link_modules(sound_net_data* d, int32_t src, int32_t dst) {
    brenix_engine* e = d->main_data->engine;
    // No link of a module to itself, and none to a number outside the net.
    if (src == dst || !in_range(src, e) || !in_range(dst, e)) return;
    add_action(e, BRENIX_ACTION_MOD_LINK, (uint32_t)src, (uint32_t)dst, 0);
}

void sound_net_compute_box_max(sound_net_data* d) {
    window_manager* wm = d->win->wm;
    float ppi = (float)wm->screen_ppi, scale = wm->screen_scale;
    int c;
    // With a nonzero control_type the box is 0.4 inch scaled. If more than 15 such boxes fit
    // across the desktop it becomes a fixed 0.5 inch, unscaled. Example: ppi 160, scale 1 gives
    // 64; a 1200 px desktop fits 18, so 80. Otherwise it is 0.73 inch scaled (116 at ppi 160).
    if (wm->control_type) {
        c = (int)(scale * 0.4f * ppi);
        if (c > 0 && wm->desktop_xsize / c > 15) c = (int)(0.5f * ppi);
    } else {
        c = (int)(scale * 0.73f * ppi);
    }
    int gw = font_string_width("Generator", d->win->font, wm);
    // The box is widened to fit "Generator" plus 2 px. The profile key synth_max_xsize overrides
    // the computed width, with 1 as the floor.
    if (gw + 1 >= c) c = gw + 2;
    d->box_max = std::max(1, kprofile_get_int_value("synth_max_xsize", c, nullptr));
}

static void redraw_all(wm_window* win) {
    wm_window* main_win = main_of(win);
    recalc_regions(win->wm);
    // Regions are recalculated, then the whole main window is drawn. Nothing is drawn when no main
    // window is found.
    if (main_win) draw_window(main_win, win->wm);
}

static void set_zoom(sound_net_data* d, int64_t zoom) {
    // Every zoom change goes through this clamp to SOUND_NET_ZOOM_MIN..MAX.
    d->main_data->engine->mzoo = (int32_t)clamp64(zoom, SOUND_NET_ZOOM_MIN, SOUND_NET_ZOOM_MAX);
}

// [SECTION] Container

// Byte 0: the controllers window's column count (1 when 0 or missing, 4 at most); byte 1
// bit 0: snap (on when missing).
static void read_settings(sound_net_main_data* c, sound_net_data* view) {
    // The defaults stand for a missing file (1 column, snap on). One byte read leaves snap on.
    // Byte 0 of 0 becomes 1 column, and 7 becomes 4.
    uint8_t b[2] = {0, 1};
    uint64_t n = 0;
    kfs_fd f = kfs_open(SETTINGS_FILE, "rb");
    if (f) {
        n = kfs_read(b, 1, 2, f);
        kfs_close(f);
    }
    c->ctls_columns = n >= 1 ? std::clamp<int>(b[0], 1, 4) : 1;
    if (view) view->snap = n >= 2 ? (b[1] & 1) : 1;
}

static void write_settings(sound_net_main_data* c) {
    sound_net_data* view = c->net_view ? (sound_net_data*)c->net_view->data : nullptr;
    // The column count is clamped here too, so the file always holds 1..4.
    uint8_t b[2] = {(uint8_t)std::clamp(c->ctls_columns, 1, 4), (uint8_t)(view && view->snap ? 1 : 0)};
    kfs_save_file(SETTINGS_FILE, b, sizeof(b));  // an unwritable file is ignored
}

static wm_window* make_child(const char* name, wm_window* parent, wm_handler h, uint32_t color, window_manager* wm) {
    return new_window(name, 0, 0, parent->xsize, parent->ysize, color, parent, h, wm);
}

static void container_create(wm_window* win, window_manager* wm) {
    sound_net_main_data* c = (sound_net_main_data*)win->data;
    c->win = win;
    c->main_win = main_of(win);
    c->main_data = check_brenix_win(c->main_win, "sound_net_main_win_handler");
    if (!c->main_data) return;
    brenix_main_data* md = c->main_data;
    // The main data points at this container. BEFORE_CLOSE clears those pointers only if they
    // still point here.
    md->net_editor = win;
    md->net_container_data = c;
    int s = wm->control_size;
    // The divider starts at a third of a narrow desktop (under 603 px), for example 160 on 480,
    // and at 200 otherwise.
    int x = wm->desktop_xsize < 603 ? wm->desktop_xsize / 3 : 200;
    // Option flag for the divider created next.
    wm->opt_misc_flags |= MISC_OPT_DIVIDER_VERTICAL;
    c->vdiv = new_window("vdiv", x, 0, s, win->ysize, wm->button_color, win, divider_handler, wm);
    if (c->vdiv) {
        // Moving the divider calls module_ctls_scroll_handler with the main window as its data.
        set_action_handler(c->vdiv, module_ctls_scroll_handler, c->main_win, wm);
        divider_set_flags(c->vdiv, divider_get_flags(c->vdiv) | DIVIDER_FLAG_SLIDER);
        md->vdiv = c->vdiv;
    }
    // The net view is created before read_settings, so its data exists to receive the snap bit.
    c->net_view = make_child("sound net (int)", win, sound_net_win_handler, wm->color1, wm);
    c->ctls = make_child("module ctls", win, module_ctls_win_handler, wm->color1, wm);
    if (c->vdiv) {
        set_window_controller(c->vdiv, 0, wm, WCTL_MIN, WCTL_REVERSE, s);
        set_window_controller(c->vdiv, 1, wm, 0);
        set_window_controller(c->vdiv, 2, wm, WCTL_MIN, WCTL_PERCENT, 100);
        set_window_controller(c->vdiv, 3, wm, WCTL_PERCENT, 100);
    }
    if (c->net_view) {
        // The net view starts at the divider's far edge (WCTL_WIN_X2) and the controllers end at
        // its near edge (WCTL_WIN_X), so moving the divider resizes both. Without a divider each
        // side falls back to 0.
        if (c->vdiv) set_window_controller(c->net_view, 0, wm, WCTL_WIN, c->vdiv, WCTL_WIN_X2);
        else set_window_controller(c->net_view, 0, wm, 0);
        set_window_controller(c->net_view, 1, wm, 0);
        set_window_controller(c->net_view, 2, wm, WCTL_PERCENT, 100);
        set_window_controller(c->net_view, 3, wm, WCTL_PERCENT, 100);
    }
    if (c->ctls) {
        set_window_controller(c->ctls, 0, wm, 0);
        set_window_controller(c->ctls, 1, wm, 0);
        if (c->vdiv) set_window_controller(c->ctls, 2, wm, WCTL_WIN, c->vdiv, WCTL_WIN_X);
        else set_window_controller(c->ctls, 2, wm, 0);
        set_window_controller(c->ctls, 3, wm, WCTL_PERCENT, 100);
    }
    sound_net_data* view = c->net_view ? (sound_net_data*)c->net_view->data : nullptr;
    // The settings are read after both panes exist; the menu text is built last, from the finished
    // view.
    read_settings(c, view);
    if (view) module_menu_rebuild(view);
}

int sound_net_main_win_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    sound_net_main_data* c = win ? (sound_net_main_data*)win->data : nullptr;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(sound_net_main_data);
    case WM_EVT_AFTER_CREATE:  container_create(win, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:
        // The settings are saved on every close of the container with main data.
        if (c && c->main_data) {
            write_settings(c);
            if (c->main_data->net_editor == win) {
                c->main_data->net_editor = nullptr;
                c->main_data->net_container_data = nullptr;
                c->main_data->vdiv = nullptr;
            }
        }
        return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    // Touch events are reported as handled here and go no further.
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}

// [SECTION] View creation

static int action_link(void* u, wm_window*, window_manager*) {
    sound_net_data* d = (sound_net_data*)u;
    // While link_mode is on, the next press on another module links the selected module to it
    // (press_module).
    d->link_mode = !d->link_mode;
    draw_window(d->win, d->win->wm);
    return 0;
}

static int action_zoom(sound_net_data* d, int step) {
    if (!d->main_data || !d->main_data->engine) return 0;
    // Called repeatedly by the autorepeat "+"/"−" buttons. Each call moves one SOUND_NET_ZOOM_STEP
    // within the clamp.
    set_zoom(d, (int64_t)sound_net_zoom(d->main_data->engine) + step);
    redraw_all(d->win);
    return 0;
}
static int action_zoom_in(void* u, wm_window*, window_manager*) {
    return action_zoom((sound_net_data*)u, SOUND_NET_ZOOM_STEP);
}
static int action_zoom_out(void* u, wm_window*, window_manager*) {
    return action_zoom((sound_net_data*)u, -SOUND_NET_ZOOM_STEP);
}

static int action_patterns(void* u, wm_window*, window_manager* wm) {
    sound_net_data* d = (sound_net_data*)u;
    // Link mode is dropped before the editor page is hidden.
    d->link_mode = 0;
    if (d->main_data->net_editor) hide_window(d->main_data->net_editor);
    redraw_all(d->win);
    (void)wm;
    return 0;
}

static int action_menu(void* u, wm_window* button, window_manager*) {
    sound_net_data* d = (sound_net_data*)u;
    // A negative value means no item was chosen.
    int item = button_get_menu_val(button);
    if (item >= 0) module_menu_op(d, item);
    return 0;
}

// A flat square button at slot k of the top row, counted from the right.
static wm_window* view_button(sound_net_data* d, const char* name, int icon, int k, uint16_t flags,
                              wm_action_handler action, window_manager* wm) {
    int s = wm->control_size;
    // The icon and button flags are options taken by the new_window that follows, so they are set
    // just before it.
    set_button_icon(icon, d->main_win);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME | flags;
    wm_window* b = new_window(name, 0, 0, s, s, wm->button_color, d->win, button_handler, wm);
    if (!b) return nullptr;
    // Slot k spans from 100% − (k+1)·s to 100% − k·s. Example: width 500, s 40, k 1 gives
    // 420..460.
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, (k + 1) * s);
    set_window_controller(b, 1, wm, 0);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, k * s);
    set_window_controller(b, 3, wm, s);
    set_action_handler(b, action, d, wm);
    return b;
}

static void make_buttons(sound_net_data* d, window_manager* wm) {
    // Slots count from the right: Link, then Patterns (only without a timeline), then Menu, then
    // the zoom buttons when the window manager has zoom_buttons set.
    int k = 0;
    d->link_button = view_button(d, "Link", ICON_NET_LINK, k++, 0, action_link, wm);
    if (!d->main_data->show_timeline)
        d->patterns_button = view_button(d, "Go to patterns", ICON_NET_PATTERNS, k++, 0, action_patterns, wm);
    d->menu_button = view_button(d, brenix_get_string(125), ICON_NET_MENU, k++, 0, action_menu, wm);
    if (!wm->zoom_buttons) return;
    d->zoom_in_button = view_button(d, "+", ICON_NET_ZOOM_IN, k++, BUTTON_FLAG_AUTOREPEAT, action_zoom_in, wm);
    d->zoom_out_button = view_button(d, "-", ICON_NET_ZOOM_OUT, k++, BUTTON_FLAG_AUTOREPEAT, action_zoom_out, wm);
}

static void read_size_keys(sound_net_data* d, window_manager* wm) {
    // The grid count is clamped, and the spacing is SOUND_NET_UNITS divided by it.
    int grid = std::clamp(kprofile_get_int_value("mgrid", SOUND_NET_GRID_DEFAULT, nullptr), SOUND_NET_GRID_MIN,
                          SOUND_NET_GRID_MAX);
    d->grid_x = d->grid_y = SOUND_NET_UNITS / grid;
    int min_num = kprofile_get_int_value("synths_min_num", wm->control_type ? 6 : 8, nullptr);
    // Each profile key is clamped so that later divisions and sizes never see 0.
    d->box_divider = std::clamp(kprofile_get_int_value("synth_xsize_divider", min_num, nullptr), 1, 4096);
    int hash = font_char_width('#', d->win->font, wm);
    d->box_min = std::clamp(kprofile_get_int_value("synth_min_xsize", 3 * hash + 2, nullptr), 1, SOUND_NET_BOX_MAX);
    d->box_ymul = std::clamp(kprofile_get_int_value("synth_ysize_multiplier", 80, nullptr), 1, 1024);
    sound_net_compute_box_max(d);
}

static void view_create(wm_window* win, window_manager* wm) {
    sound_net_data* d = (sound_net_data*)win->data;
    d->win = win;
    d->main_win = main_of(win);
    d->main_data = check_brenix_win(d->main_win, "sound_net_win_handler");
    if (!d->main_data) return;
    d->main_data->net_view_data = d;
    // −1 means none for the highlight, link target and spectrum source.
    d->highlight_module = -1;
    d->link_target_module = -1;
    d->fft_source = -1;
    d->snap = 1;
    // 32 bytes to start; the menu text is filled by module_menu_rebuild after creation.
    d->menu_text = (char*)kmem_new(32, "sound net menu text");
    if (d->menu_text) d->menu_text[0] = 0;
    read_size_keys(d, wm);
    make_buttons(d, wm);
    brenix_engine* e = d->main_data->engine;
    int32_t n = 8;
    while (e && e->net && n * 2 <= e->net->fft_size) n *= 2;
    if (e && e->net && e->net->fft) sound_net_alloc_spectrum(d, n, wm);
    d->spectrum_x = SOUND_NET_FRACTION;
    d->spectrum_ysize = 0;
    d->show_layers = kfs_get_file_size(LAYERS_FILE) > 0;
    std::copy(std::begin(LAYER_COLORS), std::end(LAYER_COLORS), d->layer_colors);
    // Scopes and levels are on unless the profile has the no_scopes or no_levels key.
    d->scopes_on = kprofile_get_str_value("no_scopes", nullptr, nullptr) == nullptr;
    d->levels_on = kprofile_get_str_value("no_levels", nullptr, nullptr) == nullptr;
}

void sound_net_free_buffers(sound_net_data* d) {
    sound_net_free_spectrum(d);
    kmem_free(d->boxes);
    kmem_free(d->box_of_module);
    kmem_free(d->scope_points);
    kmem_free(d->scope_buf[0]);
    kmem_free(d->scope_buf[1]);
    kmem_free(d->menu_text);
    kmem_free(d->items);
    kmem_free(d->items_next);
    // Pointers and sizes are zeroed after freeing, so a second call frees nothing twice and the
    // buffers can grow again from zero.
    d->items = d->items_next = nullptr;
    d->items_num = d->items_next_num = d->items_cap = 0;
    d->shown = 0;
    d->boxes = nullptr;
    d->box_of_module = nullptr;
    d->scope_points = nullptr;
    d->scope_buf[0] = d->scope_buf[1] = nullptr;
    d->menu_text = nullptr;
    d->boxes_cap = d->boxes_num = d->box_of_module_cap = 0;
    d->scope_points_cap = 0;
}

static void view_close(sound_net_data* d) {
    if (!d->main_data) return;
    // The layers marker is written or removed on every close of the view.
    if (d->show_layers) {
        const uint8_t one = 1;
        kfs_save_file(LAYERS_FILE, &one, 1);  // a marker that cannot be written is ignored
    } else {
        kfs_remove_file(LAYERS_FILE);
    }
    sound_net_free_buffers(d);
    // The main data pointer is cleared only if it still points at this view.
    if (d->main_data->net_view_data == d) d->main_data->net_view_data = nullptr;
}

// [SECTION] Pointer

static brenix_engine* engine_of(sound_net_data* d) { return d->main_data ? d->main_data->engine : nullptr; }

static void wheel(sound_net_data* d, int key, int mods) {
    brenix_engine* e = engine_of(d);
    // Scrolling up zooms in or raises a scale; scrolling down does the reverse.
    int dir = key == MOUSE_BUTTON_SCROLLUP ? 1 : -1;
    bool shift = mods & WM_EVT_FLAG_SHIFT, ctrl = mods & WM_EVT_FLAG_CTRL;
    if (!shift && !ctrl) {
        // With neither Shift nor Ctrl the wheel zooms, unless Alt, Mode or Cmd is held; then it
        // does nothing.
        if (mods & (WM_EVT_FLAG_ALT | WM_EVT_FLAG_MODE | WM_EVT_FLAG_CMD)) return;
        set_zoom(d, (int64_t)sound_net_zoom(e) + dir * SOUND_NET_ZOOM_STEP);
    }
    // Shift steps the engine's mscl within 0..65536. Ctrl steps the selected module's scale within
    // 0..65535 and records the old value as its own undo step. With both held, both change.
    if (shift) e->mscl = (int32_t)clamp64((int64_t)e->mscl + dir * SOUND_NET_SCALE_STEP, 0, 65536);
    if (ctrl && in_range(e->sels, e)) {
        msynth_module* m = msynth_get_module((uint32_t)e->sels, e->net);
        if (m) {
            uint16_t old = m->scale;
            m->scale = (uint16_t)clamp64((int64_t)old + dir * SOUND_NET_SCALE_STEP, 0, 65535);
            add_action(e, BRENIX_ACTION_MOD_SCALE, (uint32_t)e->sels, old, 0);
        }
    }
    redraw_all(d->win);
}

// The view drag's start: offsets and the bounds of all modules, which the view may not leave.
static void take_view_start(sound_net_data* d) {
    brenix_engine* e = engine_of(d);
    // The start offsets are kept so drag_view works from the press, not from the last move.
    d->drag_mode = SOUND_NET_DRAG_VIEW;
    d->start_x = e->mxof;
    d->start_y = e->myof;
    bool first = true;
    for (uint32_t i = 0; i < e->net->mods_num; i++) {
        msynth_module* m = msynth_get_module(i, e->net);
        if (!m) continue;
        // first lets the first module found set all four bounds. The rest only widen them.
        if (first || m->x < d->min_x) d->min_x = m->x;
        if (first || m->y < d->min_y) d->min_y = m->y;
        if (first || m->x > d->max_x) d->max_x = m->x;
        if (first || m->y > d->max_y) d->max_y = m->y;
        first = false;
    }
}

static void start_view_drag(sound_net_data* d, int px, int py) {
    // The pressed point becomes the position where a new module is placed.
    sound_net_from_screen(px, py, d->win->xsize, d->win->ysize, engine_of(d), &d->main_data->load_x,
                          &d->main_data->load_y);
    take_view_start(d);
}

static void press_module(sound_net_data* d, int32_t mod, bool dbl) {
    brenix_engine* e = engine_of(d);
    // In link mode, pressing another module links the selected one to it and leaves link mode.
    if (d->link_mode && in_range(e->sels, e) && e->sels != mod) {
        link_modules(d, e->sels, mod);
        d->link_mode = 0;
    }
    // A double click on the already selected module opens its properties on release, if the
    // pointer has barely moved (mouse_up).
    if (dbl && e->sels == mod) d->open_props_on_release = 1;
    sound_net_select_module(mod, d->main_win);
    d->drag_mode = SOUND_NET_DRAG_MODULE;
    msynth_module* m = msynth_get_module((uint32_t)mod, e->net);
    // The start position serves both drag_module's deltas and the undo step of
    // sound_net_record_move.
    d->start_x = m ? m->x : 0;
    d->start_y = m ? m->y : 0;
}

static void press_layers(sound_net_data* d, int px, int py) {
    int s = std::max(1, d->win->wm->control_size);
    // Rows are control_size high. Example: s 40, py 95 gives row 2.
    int row = py / s;
    if (row < 0 || row >= SOUND_NET_LAYERS) return;
    brenix_engine* e = engine_of(d);
    d->layer_row = row;
    // Pressing right of the first column picks the current layer. Pressing inside the first column
    // flips that layer's visibility bit.
    if (px >= s) {
        e->curl = row;
        d->drag_mode = SOUND_NET_DRAG_LAYER;
    } else {
        e->lmsk ^= 1 << row;
        d->drag_mode = SOUND_NET_DRAG_LAYER_VIS;
    }
}

static void left_press(sound_net_data* d, wm_event* ev, int px, int py) {
    // A move still pending from an earlier drag is recorded before this press can change the
    // selection.
    sound_net_record_move(d);
    d->open_props_on_release = 0;
    bool dbl = (ev->flags & WM_EVT_FLAG_DOUBLECLICK) != 0;
    // With draw flag 0, sound_net_redraw only hit-tests. It returns a module number (≥ 0) or a
    // negative code for the spectrum, the layer column or empty space.
    int hit = sound_net_redraw(d, px, py, 0);
    bool rebuild = false;
    d->finger1 = 1;
    d->finger_x[0] = px;
    d->finger_y[0] = py;
    if (hit >= 0) {
        press_module(d, hit, dbl);
        rebuild = true;
    } else if (hit == SOUND_NET_HIT_SPECTRUM) {
        d->drag_mode = SOUND_NET_DRAG_SPECTRUM;
        d->start_x = d->spectrum_x;
        d->start_y = d->spectrum_ysize;
    } else if (hit == SOUND_NET_HIT_LAYERS) {
        press_layers(d, px, py);
    } else if (dbl) {
        sound_net_from_screen(px, py, d->win->xsize, d->win->ysize, engine_of(d), &d->main_data->load_x,
                              &d->main_data->load_y);
        module_selector_create(0, d->main_win);
        d->drag_mode = SOUND_NET_DRAG_NONE;
        rebuild = true;
    } else {
        start_view_drag(d, px, py);
    }
    // Controllers are rebuilt only when the selection may have changed. Otherwise only the view is
    // redrawn.
    if (rebuild) {
        module_ctls_reinit(d->main_win, 0);
        redraw_all(d->win);
    } else {
        draw_window(d->win, d->win->wm);
    }
}

static void mouse_down(sound_net_data* d, wm_event* ev, int px, int py) {
    // The press point is the base of every delta in mouse_move and of the click test in mouse_up.
    d->press_x = px;
    d->press_y = py;
    if (ev->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) return wheel(d, ev->key, ev->flags);
    // The right button sets the new-module position to the point, then shows the module menu
    // there. Nothing more happens without menu text.
    if (ev->key & MOUSE_BUTTON_RIGHT) {
        sound_net_from_screen(px, py, d->win->xsize, d->win->ysize, engine_of(d), &d->main_data->load_x,
                              &d->main_data->load_y);
        draw_window(d->win, d->win->wm);
        if (!d->menu_text) return;
        int item = popup_menu(brenix_get_string(125), d->menu_text, ev->x, ev->y, d->win->wm->menu_color, d->win->wm);
        if (item >= 0) module_menu_op(d, item);
        return;
    }
    if (ev->key & MOUSE_BUTTON_LEFT) return left_press(d, ev, px, py);
    // The middle button always drags the view, even over a module.
    if (ev->key & MOUSE_BUTTON_MIDDLE) {
        sound_net_record_move(d);
        start_view_drag(d, px, py);
        draw_window(d->win, d->win->wm);
    }
}

// The view may not leave all modules: each edge stops on the outermost module beyond it.
// half is half the view in net units; the far edge is the net coordinate of pixel w (or h).
static void clamp_view(sound_net_data* d, int64_t* xof, int64_t* yof) {
    // half is 512·256/zoom, half the view in net units. At zoom 256 the view spans −xof..1024−xof.
    // Example: max_x 100 and xof −200 put the left edge at 200, past every module, so xof becomes
    // −100 and the left edge 100.
    int64_t half = 131072 / sound_net_zoom(engine_of(d));
    if (512 - half - *xof > d->max_x) *xof = 512 - half - (int64_t)d->max_x;
    if (512 + half - *xof < d->min_x) *xof = 512 + half - (int64_t)d->min_x;
    if (512 - half - *yof > d->max_y) *yof = 512 - half - (int64_t)d->max_y;
    if (512 + half - *yof < d->min_y) *yof = 512 + half - (int64_t)d->min_y;
}

static void drag_view(sound_net_data* d, int64_t dx, int64_t dy) {
    brenix_engine* e = engine_of(d);
    // The new offset is the start offset plus the whole delta since the press, so repeated moves
    // add no rounding drift.
    int64_t xof = d->start_x + sound_net_delta(dx, d->win->xsize, e);
    int64_t yof = d->start_y + sound_net_delta(dy, d->win->ysize, e);
    clamp_view(d, &xof, &yof);
    e->mxof = clamp32(xof);
    e->myof = clamp32(yof);
}

static void drag_module(sound_net_data* d, int64_t dx, int64_t dy) {
    brenix_engine* e = engine_of(d);
    msynth_module* m = in_range(e->sels, e) ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
    if (!m) return;
    int64_t x = (int64_t)d->start_x + sound_net_delta(dx, d->win->xsize, e);
    int64_t y = (int64_t)d->start_y + sound_net_delta(dy, d->win->ysize, e);
    // Snapping floors to the grid. Example: grid 32, x 70 gives 64; −10 gives −32.
    int32_t nx = d->snap ? snap_floor(x, d->grid_x) : clamp32(x);
    int32_t ny = d->snap ? snap_floor(y, d->grid_y) : clamp32(y);
    // An unchanged position sets no pending move, so a click without motion records no undo step.
    if (nx == m->x && ny == m->y) return;
    m->x = nx;
    m->y = ny;
    d->move_pending = 1;
}

static void drag_layers(sound_net_data* d, int py) {
    int row = py / std::max(1, d->win->wm->control_size);
    if (row < 0 || row >= SOUND_NET_LAYERS) return;
    brenix_engine* e = engine_of(d);
    // In layer mode the current layer follows the pointer. In visibility mode each newly entered
    // row is flipped once.
    if (d->drag_mode == SOUND_NET_DRAG_LAYER) {
        e->curl = row;
    } else if (row != d->layer_row) {
        e->lmsk ^= 1 << row;
    }
    d->layer_row = row;
}

static void mouse_move(sound_net_data* d, wm_event* ev, int px, int py) {
    int64_t dx = (int64_t)px - d->press_x, dy = (int64_t)py - d->press_y;
    d->finger_x[0] = px;
    d->finger_y[0] = py;
    switch (d->drag_mode) {
    case SOUND_NET_DRAG_MODULE:
        // Shift, or a link drag already started, keeps the module in place and shows a link line
        // to the pointer for the rest of the press.
        if ((ev->flags & WM_EVT_FLAG_SHIFT) || d->link_drag) {
            d->link_drag = 1;
            d->link_target_x = px;
            d->link_target_y = py;
        } else {
            drag_module(d, dx, dy);
        }
        break;
    case SOUND_NET_DRAG_VIEW: drag_view(d, dx, dy); break;
    case SOUND_NET_DRAG_SPECTRUM: {
        int64_t span = std::max(1, d->win->ysize - d->win->wm->control_size);  // the view less a button
        // The horizontal fraction follows the pointer across the view's width. The height grows as
        // the pointer moves up, measured against the view less one control. Both are clamped to
        // 0..SOUND_NET_FRACTION.
        d->spectrum_x = (int32_t)clamp64(d->start_x + (dx * SOUND_NET_FRACTION) / std::max<int64_t>(1, d->win->xsize),
                                         0, SOUND_NET_FRACTION);
        d->spectrum_ysize = (int32_t)clamp64(d->start_y - (dy * SOUND_NET_FRACTION) / span, 0, SOUND_NET_FRACTION);
        break;
    }
    case SOUND_NET_DRAG_LAYER:
    case SOUND_NET_DRAG_LAYER_VIS: drag_layers(d, py); break;
    default: return;
    }
    draw_window(d->win, d->win->wm);
}

static void end_drag(sound_net_data* d) {
    d->drag_mode = SOUND_NET_DRAG_NONE;
    d->link_drag = 0;
    d->link_target_shown = 0;
    d->link_mode = 0;
    d->finger1 = 0;
    d->pinch_active = 0;
}

static void mouse_up(sound_net_data* d, wm_event* ev, int px, int py) {
    brenix_engine* e = engine_of(d);
    // The move is recorded before the drag state is cleared.
    sound_net_record_move(d);
    int s = d->win->wm->control_size;
    int moved = std::max(std::abs(px - d->press_x), std::abs(py - d->press_y));
    // Properties open only after a double click on the selected module that moved less than a
    // third of a control. Example: s 48 allows up to 15 px.
    if ((ev->key & MOUSE_BUTTON_LEFT) && d->open_props_on_release && moved < s / 3 && in_range(e->sels, e)) {
        d->open_props_on_release = 0;
        end_drag(d);
        show_module_props(d->main_win);
        return;
    }
    d->open_props_on_release = 0;
    // A link drag, or a second finger's target, links the selected module to the module under the
    // target on release.
    if (d->drag_mode == SOUND_NET_DRAG_MODULE && (d->link_drag || d->link_target_shown)) {
        int hit = sound_net_redraw(d, d->link_target_x, d->link_target_y, 0);
        if (hit >= 0 && hit != e->sels) link_modules(d, e->sels, hit);
    }
    end_drag(d);
    draw_window(d->win, d->win->wm);
}

// [SECTION] Touch

static int64_t isqrt(int64_t v) { return v <= 0 ? 0 : (int64_t)std::sqrt((double)v); }

static int64_t finger_distance(const sound_net_data* d) {
    int64_t dx = (int64_t)d->finger_x[1] - d->finger_x[0], dy = (int64_t)d->finger_y[1] - d->finger_y[0];
    return isqrt(dx * dx + dy * dy);
}

static void pinch_start(sound_net_data* d) {
    brenix_engine* e = engine_of(d);
    d->pinch_active = 1;
    d->pinch_zoom = sound_net_zoom(e);
    d->pinch_xof = e->mxof;
    d->pinch_yof = e->myof;
    d->pinch_mid_x = (int32_t)(((int64_t)d->finger_x[0] + d->finger_x[1]) / 2);
    d->pinch_mid_y = (int32_t)(((int64_t)d->finger_y[0] + d->finger_y[1]) / 2);
    // At least 1, so pinch_move never divides by zero.
    d->pinch_dist = (int32_t)std::max<int64_t>(1, finger_distance(d));
}

// The net point under the start midpoint stays under the current midpoint.
static void pinch_move(sound_net_data* d) {
    brenix_engine* e = engine_of(d);
    int64_t dist = std::max<int64_t>(1, finger_distance(d));
    // The zoom scales with the ratio of finger distances. Example: start 100 px at zoom 256, now
    // 150 px, gives 384, then the clamp.
    set_zoom(d, std::max<int64_t>(SOUND_NET_ZOOM_MIN, dist * d->pinch_zoom / std::max(1, d->pinch_dist)));
    int32_t ax, ay, bx, by;
    int32_t zoom = e->mzoo;
    // Start zoom and offsets are put back briefly to find ax, the net point that was under the
    // start midpoint. bx is then found under the current midpoint with the new zoom and the start
    // offsets. Shifting the offsets by bx − ax puts ax under the current midpoint.
    e->mzoo = d->pinch_zoom;
    e->mxof = d->pinch_xof;
    e->myof = d->pinch_yof;
    sound_net_from_screen(d->pinch_mid_x, d->pinch_mid_y, d->win->xsize, d->win->ysize, e, &ax, &ay);
    e->mzoo = zoom;
    int64_t mx = ((int64_t)d->finger_x[0] + d->finger_x[1]) / 2, my = ((int64_t)d->finger_y[0] + d->finger_y[1]) / 2;
    sound_net_from_screen(mx, my, d->win->xsize, d->win->ysize, e, &bx, &by);
    e->mxof = clamp32((int64_t)e->mxof + bx - ax);
    e->myof = clamp32((int64_t)e->myof + by - ay);
}

static void touch(sound_net_data* d, wm_event* ev, int px, int py) {
    // Only scancode 1 events are taken. They fill finger slot 1, while slot 0 follows the mouse
    // events.
    if (ev->scancode != 1) return;
    brenix_engine* e = engine_of(d);
    bool module_drag = d->drag_mode == SOUND_NET_DRAG_MODULE;
    if (ev->type == WM_EVT_TOUCH_END) {
        d->finger2 = 0;
        // During a module drag, lifting the second finger links the selected module to the module
        // under it.
        if (module_drag && d->link_target_shown) {
            int hit = sound_net_redraw(d, px, py, 0);
            if (hit >= 0 && hit != e->sels) link_modules(d, e->sels, hit);
            d->link_target_shown = 0;
        }
        // When a pinch ends, the remaining finger carries on as a view drag from its current
        // position with freshly taken bounds.
        if (d->pinch_active) {  // one finger left moves the view from here
            d->pinch_active = 0;
            d->press_x = d->finger_x[0];
            d->press_y = d->finger_y[0];
            take_view_start(d);
        }
    } else {
        d->finger2 = 1;
        d->finger_x[1] = px;
        d->finger_y[1] = py;
        // A second finger during a module drag only moves the link target. Otherwise it starts a
        // pinch or continues one.
        if (module_drag) {
            d->link_target_shown = 1;
            d->link_target_x = px;
            d->link_target_y = py;
        } else if (ev->type == WM_EVT_TOUCH_BEGIN || !d->pinch_active) {
            pinch_start(d);
        } else {
            pinch_move(d);
        }
    }
    draw_window(d->win, d->win->wm);
}

// [SECTION] Keys

static void copy_module(sound_net_data* d) {
    brenix_engine* e = engine_of(d);
    // Module 0, the Output module, is never copied. The clipboard file is replaced through
    // KFS_SAFE_REPLACE_LINK, and a failure shows string 430.
    if (!in_range(e->sels, e) || e->sels == 0 || !msynth_get_module((uint32_t)e->sels, e->net)) return;
    if (brenix_save_module((uint32_t)e->sels, CLIPBOARD_FILE, 0, e, KFS_SAFE_REPLACE_LINK) != 0)
        dialog(nullptr, brenix_get_string(430), "Close", d->win->wm);
}

static int key_down(sound_net_data* d, wm_event* ev) {
    window_manager* wm = d->win->wm;
    // Returns 1 for the actions taken here, so the key is consumed. Other keys return 0.
    int action = keymap_get_action(nullptr, 0, ev->key, ev->flags & KEYMAP_MODIFIERS, ev->x, ev->y, wm);
    switch (action) {
    case KEY_ACTION_CUT: module_menu_op(d, MENU_ITEM_CUT); return 1;
    case KEY_ACTION_COPY: copy_module(d); return 1;
    case KEY_ACTION_PASTE:
        // Paste loads the clipboard without asking and without replacing, and only when the file
        // has bytes.
        if (kfs_get_file_size(CLIPBOARD_FILE) > 0) module_load(CLIPBOARD_FILE, 0, 0, d->main_win);
        return 1;
    case KEY_ACTION_DEL:
    case KEY_ACTION_BACKSPACE: module_menu_op(d, MENU_ITEM_DELETE); return 1;
    case KEY_ACTION_NEW: module_selector_create(0, d->main_win); return 1;
    default: return 0;
    }
}

// [SECTION] View handler

static void view_draw(sound_net_data* d) {
    window_manager* wm = d->win->wm;
    // Box widths depend on the desktop width, so they are recomputed when it changes.
    if (wm->desktop_xsize != d->desktop_xsize) sound_net_compute_box_max(d);
    d->desktop_xsize = wm->desktop_xsize;
    d->desktop_ysize = wm->desktop_ysize;
    brenix_engine* e = engine_of(d);
    e->mzoo = sound_net_zoom(e);  // a file's zoom comes into range, and is saved so
    sound_net_redraw(d, -1, -1, 1);
}

int sound_net_win_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    if (event->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(sound_net_data);
    if (event->type == WM_EVT_AFTER_CREATE) {
        view_create(win, wm);
        return 1;
    }
    sound_net_data* d = win ? (sound_net_data*)win->data : nullptr;
    // Without data or main data, check_brenix_win is called with null and the event goes
    // unhandled.
    if (!d || !d->main_data) {
        check_brenix_win(nullptr, "sound_net_win_handler");
        return 0;
    }
    if (event->type == WM_EVT_BEFORE_CLOSE) {  // the main window may have freed the engine first
        view_close(d);
        return 1;
    }
    // Every event after this point needs the engine and its net.
    if (!d->main_data->engine || !d->main_data->engine->net) return 0;
    // Pointer coordinates are made relative to the view.
    int px = event->x - win->screen_x, py = event->y - win->screen_y;
    switch (event->type) {
    case WM_EVT_DRAW:         view_draw(d); return 1;
    // Losing focus records a pending move and drops a pinch, since their release events may not
    // arrive here.
    case WM_EVT_UNFOCUS:
        sound_net_record_move(d);
        d->pinch_active = 0;
        return 1;
    case WM_EVT_MOUSE_DOWN:   mouse_down(d, event, px, py); return 1;
    case WM_EVT_MOUSE_MOVE:
        // Moves without the left or middle button held are not handled here.
        if (!(event->key & (MOUSE_BUTTON_LEFT | MOUSE_BUTTON_MIDDLE))) return 0;
        mouse_move(d, event, px, py);
        return 1;
    case WM_EVT_MOUSE_UP:     mouse_up(d, event, px, py); return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_MOVE:
    case WM_EVT_TOUCH_END:    touch(d, event, px, py); return 1;
    case WM_EVT_KEY_DOWN:     return key_down(d, event);
    default:                  return 0;
    }
}
