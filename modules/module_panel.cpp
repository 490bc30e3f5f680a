// modules/module_panel.cpp: the panel windows of modules (made at INIT when the net has a user
// interface, removed at CLOSE), the check after a modal call, the option menu and the guide
// painters every panel shares. Declarations: module_panel.h.
#include "modules/module_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_text.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "widgets/button.h"
#include "widgets/popup.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

constexpr uint64_t OPT_MENU_TEXT_START = 256;
constexpr char     OPT_MARK_ON = 28;  // the fonts' filled dot
constexpr char     OPT_SPACER = 1;    // the fonts' narrow blank

// [SECTION] Panel windows

window_manager* module_panel_wm(msynth_net* net) {
    if (!net || !net->host || !net->host->win) return nullptr;
    return net->host->win->wm;
}

// Clears *wm first so that every failure path leaves it NULL. color is a pointer to a member, so
// w->*color picks the theme colour field at call time. The module's GUI window and height are set
// only after the window exists, so a failed creation leaves the module unchanged.
wm_window* module_panel_new(uint32_t mod_num, const char* name, module_panel_handler handler,
                            window_manager** wm, msynth_net* net, uint32_t window_manager::*color) {
    if (wm) *wm = nullptr;
    msynth_module* m = msynth_get_module(mod_num, net);
    window_manager* w = module_panel_wm(net);
    if (!m || !w) return nullptr;
    wm_window* win = new_window(name, 0, 0, 10, 10, w->*color, nullptr, net, handler, w);
    if (!win) return nullptr;
    m->gui_window = win;
    m->gui_height = 0;
    if (wm) *wm = w;
    return win;
}

void module_panel_remove(uint32_t mod_num, window_manager* wm, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return;
    // The GUI window is cleared even when wm is NULL, so the module never keeps a pointer to a
    // panel it no longer owns.
    if (m->gui_window && wm) remove_window(m->gui_window, wm);
    m->gui_window = nullptr;
}

bool module_panel_pointer_event(const wm_event* evt) {
    switch (evt->type) {
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE: return true;
    default:                return false;
    }
}

module_panel_ref module_panel_keep(wm_window* win, uint32_t mod_num, msynth_net* net) {
    // With no window the kept id is 0. data and handler stay NULL when the module is missing, and
    // module_panel_kept then returns false, because it requires non-null data.
    module_panel_ref r = {win, win ? win->id : (uint16_t)0, mod_num, net, nullptr, nullptr};
    if (msynth_module* m = msynth_get_module(mod_num, net)) {
        r.data = m->data;
        r.handler = m->handler;
    }
    return r;
}

bool module_panel_kept(const module_panel_ref* ref) {
    if (!ref || !is_same_window(ref->win, ref->win_id)) return false;
    msynth_module* m = msynth_get_module(ref->mod_num, ref->net);
    // A module whose private data is NULL never counts as kept, even when the kept data was NULL
    // too.
    return m && m->data && m->data == ref->data && m->handler == ref->handler;
}

// [SECTION] Option menu

opt_menu* opt_menu_new(wm_window* owner) {
    opt_menu* menu = (opt_menu*)kmem_new(sizeof(opt_menu), "opt_menu_new");
    if (!menu) return nullptr;
    // If the text block cannot be made, the menu struct is freed, so the caller gets either a
    // whole menu or NULL.
    menu->menu_text = (char*)kmem_new(OPT_MENU_TEXT_START, "opt_menu_new");
    if (!menu->menu_text) {
        kmem_free(menu);
        return nullptr;
    }
    // Starting as an empty string lets add_line use strlen and leaves the first line without a
    // leading newline.
    menu->menu_text[0] = 0;
    menu->owner_window = owner;
    return menu;
}

// Appends a line: the mark column (mark 0: none) and the text.
static void add_line(opt_menu* menu, const char* text, char mark) {
    if (!menu) return;
    if (!text) text = "";
    size_t used = strlen(menu->menu_text);
    // Size of the new line. For example, on an empty menu an option "Mono" needs 0 + 4 + 4 = 8
    // bytes, so need is 9. The next line adds 1 for the '\n' separator.
    size_t add = (used ? 1 : 0) + (mark ? 4 : 0) + strlen(text);
    uint64_t need = used + add + 1;
    if (need > kmem_get_size(menu->menu_text)) {
        // Grows to the larger of need and twice the current block, so a 256-byte block that needs
        // 300 becomes 512. Repeated items then rarely reallocate.
        char* grown = (char*)kmem_resize(menu->menu_text, std::max(need, kmem_get_size(menu->menu_text) * 2));
        if (!grown) return;  // the menu keeps the items it has
        menu->menu_text = grown;
    }
    char* p = menu->menu_text + used;
    if (used) *p++ = '\n';
    if (mark) {
        *p++ = OPT_SPACER;
        *p++ = mark;
        *p++ = OPT_SPACER;
        *p++ = '|';
    }
    // Copies the terminator too, so menu_text stays a C string for the next strlen and for
    // popup_menu.
    memcpy(p, text, strlen(text) + 1);
}

void opt_menu_add_item(opt_menu* menu, const char* text, uint8_t state) {
    // An option that is off still gets the mark column, with a space as its mark, so all option
    // texts line up. Only commands go without the column.
    add_line(menu, text, state ? OPT_MARK_ON : ' ');
}

void opt_menu_add_command(opt_menu* menu, const char* text) {
    add_line(menu, text, 0);
}

void opt_menu_add_text_item(opt_menu* menu, uint32_t text_num, uint8_t state) {
    opt_menu_add_item(menu, msynth_get_text(text_num), state);
}

int32_t opt_menu_show(opt_menu* menu) {
    if (!menu || !menu->owner_window) return -1;
    wm_window* owner = menu->owner_window;
    // The popup opens at the owner window's screen position.
    return opt_menu_show_at(menu, wm_get_string(97), owner->screen_x, owner->screen_y);
}

int32_t opt_menu_show_at(opt_menu* menu, const char* title, int x, int y) {
    if (!menu || !menu->owner_window) return -1;
    window_manager* wm = menu->owner_window->wm;
    return popup_menu(title, menu->menu_text, x, y, wm->menu_color, wm);
}

void opt_menu_remove(opt_menu* menu) {
    if (!menu) return;
    // The text block is freed first, because its pointer lives in the menu struct.
    kmem_free(menu->menu_text);
    kmem_free(menu);
}

// [SECTION] Grids

// The rectangle is big enough to draw into, and the window is there.
static window_manager* grid_wm(int xsize, int ysize, wm_window* win) {
    if (!win) return nullptr;
    window_manager* wm = win->wm;
    // A side shorter than control_size gives NULL, and the painters then draw nothing.
    return xsize < wm->control_size || ysize < wm->control_size ? nullptr : wm;
}

static void centre_lines(int x, int y, int w, int h, uint32_t c, window_manager* wm) {
    // The horizontal line runs from x - w to x + 2w, a full width beyond each side. For w = 100 it
    // spans x - 100 to x + 200.
    draw_line(x - w, y + h / 2, x + 2 * w, y + h / 2, c, wm);
    draw_line(x + w / 2, y, x + w / 2, y + h - 1, c, wm);
}

static void quarter_lines(int x, int y, int w, int h, uint32_t c, window_manager* wm) {
    // Quarter positions are measured from both edges, h/4 and h - h/4. For h = 101 they fall at 25
    // and 76, symmetric, whereas 3h/4 would give 75.
    draw_line(x - w, y + h / 4, x + 2 * w, y + h / 4, c, wm);
    draw_line(x - w, y + h - h / 4, x + 2 * w, y + h - h / 4, c, wm);
    draw_line(x + w / 4, y, x + w / 4, y + h - 1, c, wm);
    draw_line(x + w - w / 4, y, x + w - w / 4, y + h - 1, c, wm);
}

void module_draw_grid(int x, int y, int w, int h, wm_window* win) {
    window_manager* wm = grid_wm(w, h, win);
    if (!wm) return;
    uint32_t c = wm->color2;
    // draw_opacity is state of the window manager that later drawing inherits, so each painter
    // sets it back to 255 when it is done.
    wm->draw_opacity = 64;
    centre_lines(x, y, w, h, c, wm);
    quarter_lines(x, y, w, h, c, wm);
    wm->draw_opacity = 255;
}

void module_draw_curve_grid(int x, int y, int w, int h, wm_window* win) {
    window_manager* wm = grid_wm(w, h, win);
    if (!wm) return;
    uint32_t c = wm->color2;
    wm->draw_opacity = 130;
    centre_lines(x, y, w, h, c, wm);
    wm->draw_opacity = 128;
    // The two diagonals join opposite corners of the rectangle.
    draw_line(x, y, x + w, y + h - 1, c, wm);
    draw_line(x, y + h - 1, x + w, y, c, wm);
    wm->draw_opacity = 64;
    quarter_lines(x, y, w, h, c, wm);
    wm->draw_opacity = 255;
}

// [SECTION] "Send the value to:"

// The target controller's name, range and unit, and the three texts of the range.
struct out_ctl_info {
    bool        none = true;
    bool        scaled = false;
    const char* label = "";
    char        name[32] = "";  // "MIDI %d"; a controller's own name is ctl_name
    const char* ctl_name = nullptr;
    char        low_over[32] = "";
    char        values[48] = "";
    char        high_over[32] = "";
};

// Range of the target in its own units (64 bits: the products overflow 32).
static void out_ctl_range(const msynth_module* t, int32_t ctl, int64_t lo, int64_t hi, out_ctl_info* o) {
    // low, high and disp stay 0 for MIDI targets, so their range starts at 0 and shows no display
    // offset.
    int64_t low = 0, high = 0, disp = 0;
    if (ctl >= 1 && ctl <= 127 && (uint32_t)ctl <= t->ctls_num && t->ctls[ctl - 1].name) {
        const msynth_ctl& c = t->ctls[ctl - 1];
        low = c.min;
        high = c.max;
        disp = c.show_offset;
        o->ctl_name = c.name;
        o->scaled = c.type == MSYNTH_CTL_SCALED;
        if (o->scaled) {
            // A scaled controller maps the event scale 0..32768 onto min..max. For example, with
            // min 0 and max 256, lo = 16384 gives 16384 * 256 / 32768 = 128. Direct controllers
            // keep lo and hi as they are.
            lo = c.min + lo * ((int64_t)c.max - c.min) / 32768;
            hi = c.min + hi * ((int64_t)c.max - c.min) / 32768;
            o->label = c.label ? c.label : "";
        }
    } else if (ctl >= 128) {
        int32_t cc = ctl - 128;
        snprintf(o->name, sizeof(o->name), "MIDI %d", cc);
        o->ctl_name = o->name;
        // For a 14-bit target, lo = 32768 becomes 16384. The clipping below then turns it into
        // 16383 and writes "16384..." as an overflow mark.
        int64_t scale = cc < 32 ? 0x4000 : 0x80;  // 0..31: 14-bit controllers
        high = cc < 32 ? 0x3fff : 127;
        lo = lo * scale / 32768;
        hi = hi * scale / 32768;
    } else {
        return;
    }
    o->none = false;
    // Each end is clipped into low..high in turn. The first value out of range is kept as overflow
    // text with the display offset added: lo = -10 on 0..256 gives "-10..." and lo becomes 0.
    if (lo > high) {
        snprintf(o->low_over, sizeof(o->low_over), "%lld...", (long long)(lo + disp));
        lo = high;
    }
    if (lo < low) {
        snprintf(o->low_over, sizeof(o->low_over), "%lld...", (long long)(lo + disp));
        lo = low;
    }
    if (hi > high) {
        snprintf(o->high_over, sizeof(o->high_over), "...%lld", (long long)(hi + disp));
        hi = high;
    }
    if (hi < low) {
        snprintf(o->high_over, sizeof(o->high_over), "...%lld", (long long)(hi + disp));
        hi = low;
    }
    // Example: lo 300 and hi 400 on 0..256 leave both ends clipped to 256. low_over loses its
    // dots, and the line reads "300" "...400", all of it in red.
    if (o->low_over[0] && o->high_over[0] && lo == hi) {
        // The whole span is out of range: only the two overflow numbers show.
        if (char* dot = strchr(o->low_over, '.')) *dot = 0;
    } else if (lo == hi) {
        snprintf(o->values, sizeof(o->values), "%lld", (long long)(lo + disp));
    } else {
        snprintf(o->values, sizeof(o->values), "%lld...%lld", (long long)(lo + disp), (long long)(hi + disp));
    }
}

// One part of the range line at *x; overflow parts in the red mix.
static void range_part(const char* text, bool over, int* x, int y, window_manager* wm) {
    if (!text[0]) return;
    // The colour goes back to color2 after each part, so only overflow parts show in the red mix.
    if (over) wm->draw_color = widget_mix(wm->red, wm->color3, 220);
    draw_string(text, *x, y, wm);
    *x += string_width(text, wm);
    wm->draw_color = wm->color2;
}

static void range_line(const out_ctl_info& o, int x, int y, window_manager* wm) {
    range_part(o.low_over, true, &x, y, wm);
    range_part(o.values, false, &x, y, wm);
    range_part(o.high_over, true, &x, y, wm);
    // The unit label is shown only for scaled controllers, whose range was converted into the
    // controller's own units.
    if (o.scaled && o.label[0]) {
        range_part(" ", false, &x, y, wm);
        range_part(o.label, false, &x, y, wm);
    }
}

void module_draw_out_ctl_info(int32_t target, msynth_net* net, int32_t target_ctl, int32_t out_min,
                              int32_t out_max, int32_t out_offset, int x, int y, uint32_t flags,
                              wm_window* win) {
    if (!win || target < 0) return;
    msynth_module* t = msynth_get_module((uint32_t)target, net);
    if (!t) return;
    window_manager* wm = win->wm;
    out_ctl_info o;
    // out_offset is added to both ends in 64 bits before the range is mapped.
    out_ctl_range(t, target_ctl, (int64_t)out_min + out_offset, (int64_t)out_max + out_offset, &o);
    wm->draw_color = wm->color2;
    // Compact mode draws only the range line, and nothing when no controller is targeted.
    if (flags & MODULE_OUT_CTL_COMPACT) {
        if (!o.none) range_line(o, x, y, wm);
        return;
    }
    // The full block has up to four lines: title, target module, target controller, range. It
    // stops after the module line when no controller is targeted.
    int line = char_height(wm);
    char text[MSYNTH_NAME_LEN + 64];
    draw_string(msynth_get_text(82), x, y, wm);
    snprintf(text, sizeof(text), "%s: %s", brenix_get_string(251), t->name);
    draw_string(text, x, y + line, wm);
    if (o.none) return;
    snprintf(text, sizeof(text), "%s: %s", brenix_get_string(252), o.ctl_name);
    draw_string(text, x, y + 2 * line, wm);
    if (!o.low_over[0] && !o.values[0] && !o.high_over[0]) return;
    snprintf(text, sizeof(text), "%s: ", msynth_get_text(305));
    draw_string(text, x, y + 3 * line, wm);
    range_line(o, x + string_width(text, wm), y + 3 * line, wm);
}

void module_draw_out_ctl_panel(uint32_t mod_num, msynth_net* net, int32_t target_ctl, int32_t out_min,
                               int32_t out_max, int32_t out_offset, wm_window* win) {
    if (!win) return;
    window_manager* wm = win->wm;
    // Drawing runs between wbd_lock and wbd_unlock, with wbd_draw before the unlock, the frame the
    // painters in the header expect.
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    msynth_module* m = msynth_get_module(mod_num, net);
    // Slots without an existing module are skipped. Only the first target found is drawn, at the
    // top left with the full layout. A missing module leaves the panel filled and empty.
    for (int32_t s = 0; m && s < m->output_links_num; s++) {
        int32_t r = module_output_target(mod_num, s, net);
        if (r < 0) continue;
        module_draw_out_ctl_info(r, net, target_ctl, out_min, out_max, out_offset, 0, 0, 0, win);
        break;
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

// [SECTION] Button row

void module_panel_button_row(wm_window* win, const module_panel_button* buttons, int count, void* user,
                             window_manager* wm) {
    int x = 0;
    for (int i = 0; i < count; i++) {
        const module_panel_button& b = buttons[i];
        int w = button_get_optimal_xsize(b.caption, win->font, 1, wm);
        // The autorepeat flag is set on the window manager just before this button is made.
        if (b.autorepeat) wm->opt_button_flags = BUTTON_FLAG_AUTOREPEAT;
        *b.slot = new_window(b.caption, x, 0, w, wm->button_ysize, wm->button_color, win, button_handler, wm);
        // The action is attached only when the button was made. x still advances for a failed
        // button, so later buttons keep their places.
        if (*b.slot) set_action_handler(*b.slot, b.action, user, wm);
        x += w + wm->ui_space;
    }
}
