// app/brenix_main.cpp: the main window "Brenix": its create and destroy steps (song engine,
// sound slot, top bar with transport buttons, main-menu and Back buttons, images and icon
// atlas), the sound slot callback on the audio thread, the engine's lock callback, the
// window check, the button icons and the level meters. Record: brenix_main.h.
//
// create: profile -> dividers -> images, atlas -> engine + slot 0 -> top bar, transport,
//   panes (as they exist) -> menu and Back buttons
// destroy: exit save -> slot cleared -> engine freed -> images, texts -> divider positions
#include "app/brenix_main.h"

#include <pixman.h>

#include <algorithm>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_text.h"
#include "app/main_transport.h"
#include "app/brenix_stack.h"
#include "app/main_menu.h"
#include "app/pattern/pat_editor.h"
#include "app/proj_cmds.h"
#include "app/net/sound_net.h"
#include "app/tbar.h"
#include "app/timeline/timeline.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/undo.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_render.h"
#include "msynth/msynth_dsp.h"
#include "sound/kalmir_sound.h"
#include "widgets/button.h"
#include "widgets/divider.h"
#include "widgets/widget.h"
#include "wm/wm_device.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_image.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Byte size of the note-entry state; main_create zeroes it and stores START_OCTAVE as an int32_t
// in its first four bytes.
constexpr int NOTE_STATE_SIZE = 40;
constexpr int START_OCTAVE    = 3;
// Starting meter_width in pixels; main_draw_meters draws nothing while the width is 0 or below.
constexpr int METER_WIDTH     = 5;
// Example: a cell origin at x 32 becomes 32 << 11 = 65536.
constexpr int FIX_SHIFT       = 11;  // wm_image_scaled source rectangles: 1/2048 pixel

// [SECTION] Check and search

brenix_main_data* check_brenix_win(wm_window* win, const char* caller) {
    // A null window, or one whose handler is not brenix_handler or that has no data, is logged
    // with the caller's name and yields null. win->data is cast to the main record only after the
    // handler matches, and every public entry below returns early on null.
    if (!win) {
        klog_printf("%s(): check_brenix_win: NULL\n", caller);
        return nullptr;
    }
    if (win->handler != brenix_handler || !win->data) {
        klog_printf("%s(): check_brenix_win: not Brenix window (%s)\n", caller,
                    win->name ? win->name : "");
        return nullptr;
    }
    return (brenix_main_data*)win->data;
}

wm_window* find_brenix_win(window_manager* wm) {
    // Null when the window manager has no root window yet; otherwise the window the search finds
    // by brenix_handler.
    return wm->root ? find_window_by_handler(wm->root, brenix_handler) : nullptr;
}

// [SECTION] Sound slot and engine callback

int main_sound_callback(kalmir_sound* ss, int slot) {
    // Turns one slot's buffers, formats, frame count, time and latencies into a render request for
    // the engine stored as the slot's user data. The result is NOTHING without a sound object,
    // without an engine or when brenix_render returns 0; otherwise SILENCE or SOUND, depending on
    // the request's silent flag after rendering.
    if (!ss) return KALMIR_SOUND_SLOT_NOTHING;
    kalmir_sound_slot* s = &ss->slots[slot];
    brenix_engine* e = (brenix_engine*)s->user_data;
    if (!e) return KALMIR_SOUND_SLOT_NOTHING;
    // Zero-filled, so every field not set here, silent included, starts at 0 before brenix_render
    // fills it.
    brenix_render_request q = {};
    q.in_type = ss->in_type;
    q.in_buffer = s->in;
    q.in_channels = ss->in_channels;
    q.out_type = ss->out_type;
    q.out_buffer = s->out;
    q.out_channels = ss->out_channels;
    q.frames = s->frames;
    q.out_time = s->out_time;
    // Stored by the driver as it opens, while a JACK stream may already be running this.
    q.out_latency = __atomic_load_n(&ss->out_latency, __ATOMIC_RELAXED);
    q.in_latency = __atomic_load_n(&ss->in_latency, __ATOMIC_RELAXED);
    if (!brenix_render(&q, e)) return KALMIR_SOUND_SLOT_NOTHING;
    return q.silent ? KALMIR_SOUND_SLOT_SILENCE : KALMIR_SOUND_SLOT_SOUND;
}

// Maps engine requests onto this window's sound object and slot: lock and unlock, stopping and
// restarting the slot, and turning input on or off. Without data or a sound object every code is
// ignored, as is any unknown code.
void main_engine_callback(uint32_t code, void* data, brenix_engine*) {
    brenix_main_data* d = (brenix_main_data*)data;
    if (!d || !d->ss) return;
    switch (code) {
    case BRENIX_CB_LOCK:      kalmir_sound_lock(d->ss); break;
    case BRENIX_CB_UNLOCK:    kalmir_sound_unlock(d->ss); break;
    case BRENIX_CB_SUSPEND:   kalmir_sound_stop_slot(d->ss, d->slot); break;
    case BRENIX_CB_RESUME:    kalmir_sound_play_slot(d->ss, d->slot); break;
    case BRENIX_CB_INPUT_ON:  kalmir_sound_request_input(d->ss, true); break;
    case BRENIX_CB_INPUT_OFF: kalmir_sound_request_input(d->ss, false); break;
    default:                  break;
    }
}

// [SECTION] Images and icons

static wm_image* grey_image(const uint8_t* pixels, int xsize, int ysize, window_manager* wm) {
    // One byte per pixel with the row stride equal to the width, created with IMAGE_FLAG_ALPHA and
    // tinted with color3; a null result from new_image is returned as it is.
    wm_image* img = new_image(xsize, ysize, pixels, xsize, ysize, IMAGE_FLAG_ALPHA, wm);
    if (img) img->color = wm->color3;
    return img;
}

// Both 256 by 256 maps come from the outer product v = s[x] * s[y] of msynth_half_sine. Glow is v
// >> 8. Ring takes r = v / 256, e = (256 - r) * r >> 7, then e * e >> 7, then e * e >> 6 capped at
// 255. For r 128: 128, 128, 256 capped to 255. For r 64: 96, 72, 81. For r 0 or 256 the result is
// 0. If either buffer cannot be allocated, neither image is made.
static void make_glow_images(brenix_main_data* d, window_manager* wm) {
    uint8_t* glow = (uint8_t*)kmem_new(256 * 256, "glow image");
    uint8_t* ring = (uint8_t*)kmem_new(256 * 256, "ring image");
    if (glow && ring) {
        const uint8_t* s = msynth_half_sine;
        for (int y = 0; y < 256; y++) {
            for (int x = 0; x < 256; x++) {
                int v = s[x] * s[y];
                glow[y * 256 + x] = (uint8_t)(v >> 8);
                int r = v / 256;
                int e = (256 - r) * r >> 7;
                e = e * e >> 7;
                ring[y * 256 + x] = (uint8_t)std::min(e * e >> 6, 255);
            }
        }
        d->glow = grey_image(glow, 256, 256, wm);
        d->ring = grey_image(ring, 256, 256, wm);
    }
    kmem_free(glow);
    kmem_free(ring);
}

// The sheet for the control size: 16-pixel cells up to 32, else 32-pixel cells, enlarged by
// whole pixels from 64 on. A sheet that does not decode leaves the buttons without icons.
static void make_icon_atlas(brenix_main_data* d, window_manager* wm) {
    int s = wm->control_size;
    bool small = s <= 32;
    const uint8_t* jpg = small ? app_icons16_jpg : app_icons32_jpg;
    uint32_t size = small ? app_icons16_jpg_size : app_icons32_jpg_size;
    int cell = small ? 16 : 32;
    kfs_fd f = kfs_open_in_memory((void*)jpg, size);
    if (!f) return;
    int w = 0, h = 0;
    uint8_t* px = (uint8_t*)load_jpeg(nullptr, f, &w, &h, nullptr, 0);
    kfs_close(f);
    if (!px || w != cell * ICON_COLUMNS || h != cell * ICON_ROWS) {
        klog_printf("make_icon_atlas(): the icon sheet does not decode\n");
        kmem_free(px);
        return;
    }
    // Scale factor: 1 for the 16-pixel sheet or a control size up to 63, else control size / 32. A
    // control size of 100 gives k 3, so 32-pixel cells become 96.
    int k = small || s <= 63 ? 1 : s / 32;
    if (k > 1) {
        uint8_t* big = (uint8_t*)kmem_new((uint64_t)w * k * h * k, "icon atlas");
        if (big) {
            // Nearest-neighbour enlargement: each target pixel copies source pixel (x / k, y / k).
            // If the larger buffer cannot be allocated, the decoded sheet is still freed and no
            // atlas is made.
            for (int y = 0; y < h * k; y++)
                for (int x = 0; x < w * k; x++) big[(size_t)y * w * k + x] = px[(y / k) * w + x / k];
        }
        kmem_free(px);
        px = big;
        w *= k;
        h *= k;
        cell *= k;
        if (!px) return;
    }
    d->icons = grey_image(px, w, h, wm);
    d->icon_xsize = cell;
    d->icon_ysize = cell;
    kmem_free(px);
}

// Icons are numbered row by row across the sheet. With a sheet 160 wide and 16-pixel cells,
// per_row is 10, and icon 23 gives x = 368 mod 160 = 48 and y = 16 * 2 = 32. The result stays 0,0
// without a main window or an atlas.
void get_button_icon(int icon, int* x, int* y, wm_window* main_win) {
    *x = *y = 0;
    brenix_main_data* d = check_brenix_win(main_win, "get_button_icon");
    if (!d || !d->icons || d->icon_xsize <= 0) return;
    int per_row = d->icons->xsize / d->icon_xsize;
    *x = (icon * d->icon_xsize) % d->icons->xsize;
    *y = d->icon_ysize * (icon / per_row);
}

// Source rectangle of the icon's cell in 1/2048 pixel units, drawn at the size of one cell.
static void icon_record(brenix_main_data* d, int icon, wm_image_scaled* r) {
    int x, y;
    get_button_icon(icon, &x, &y, d->win);
    *r = wm_image_scaled{d->icons, x << FIX_SHIFT, y << FIX_SHIFT, d->icon_xsize << FIX_SHIFT,
                         d->icon_ysize << FIX_SHIFT, d->icon_xsize, d->icon_ysize};
}

// Fills both entries of the window manager's opt_button_images. In this file it is set, together
// with opt_button_flags, just before the button's new_window, as in transport_button and
// make_menu_buttons.
void set_button_icon(int icon, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "set_button_icon");
    if (!d || !d->icons) return;
    window_manager* wm = main_win->wm;
    icon_record(d, icon, &wm->opt_button_images[0]);
    wm->opt_button_images[1] = wm->opt_button_images[0];
}

// -1 when main_win is not the main window; otherwise 0. Without an atlas the button is left as it
// is. Both of the button's images get the same record.
int change_button_icon(wm_window* button, int icon, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "change_button_icon");
    if (!d) return -1;
    if (!d->icons) return 0;
    wm_image_scaled r;
    icon_record(d, icon, &r);
    button_set_images(button, &r, &r);
    return 0;
}

// -1 without an engine, when patn is out of range or when its slot is empty. The unsigned cast
// also makes a negative patn fail the range test.
int get_pat_num(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "get_pat_num");
    if (!d || !d->engine) return -1;
    brenix_engine* e = d->engine;
    if ((uint32_t)e->patn >= e->pats_count || !e->pats[e->patn]) return -1;
    return e->patn;
}

// [SECTION] Level meters

// A meter of width w at x: level*h/256 pixels of the mid colour from the bottom, then the
// level amplified four times in c_3, the rest in the bar colour; all blended towards red
// while the clip indicator is lit.
static void draw_meter(int x, int w, int level, int h, uint32_t bar, uint32_t red_part,
                       window_manager* wm) {
    uint32_t mid = widget_mix(bar, wm->color3, 128);
    uint32_t hi = wm->color3;
    uint32_t back = bar;
    if (red_part > 0) {
        mid = widget_mix(wm->red, mid, (int)red_part);
        hi = widget_mix(wm->red, hi, (int)red_part);
        back = widget_mix(wm->red, back, (int)red_part);
    }
    int bottom = h + 1;  // y of the line below the meter (bar height - 1 is the bottom row)
    // Example with h 30: level 64 gives low 7 and amp min(30, 30) = 30, so 7 rows of mid, 23 of hi
    // and no background. Level 16 gives low 1 and amp 7. The amp < low guard only matters for
    // levels above 256, where the capped amp could fall below low.
    int low = (int)((int64_t)level * h / 256);
    int amp = std::min((int)((int64_t)level * h / 64), h);
    if (amp < low) amp = low;
    draw_frect(x, bottom - low, w, low, mid, wm);
    draw_frect(x, bottom - amp, w, amp - low, hi, wm);
    draw_frect(x, 1, w, h - amp, back, wm);
}

namespace {
// Carries one call's values through the void pointer of draw_window_parts. It lives on
// main_draw_meters' stack, so it is valid only during that call.
struct meters_frame {
    brenix_main_data* d;
    int               left, right;  // levels, 0..256
    int               xl, xr;       // x of each meter in the bar
    int               h;            // meter height
    uint32_t          red_part;     // 0..255 towards red while the clip indicator is lit
};
}  // namespace

// Called back by draw_window_parts for the meters' area. Both meters take the bar's own colour for
// their empty part, and the drawing runs between wbd_lock and wbd_unlock.
static void draw_meters_part(wm_window* bar, void* user) {
    const meters_frame& f = *(const meters_frame*)user;
    window_manager* wm = bar->wm;
    int w = f.d->meter_width;
    wbd_lock(bar);
    draw_meter(f.xl, w, f.left, f.h, bar->color, f.red_part, wm);
    draw_meter(f.xr, w, f.right, f.h, bar->color, f.red_part, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
}

// Only the two meters are drawn and shown, not the rest of the bar.
void main_draw_meters(brenix_main_data* d, int left, int right, window_manager* wm) {
    wm_window* bar = d->top_bar;
    if (!bar) return;
    int s = wm->control_size, g = wm->ui_margin, w = d->meter_width;
    int h = bar->ysize - 2;
    if (h <= 0 || w <= 0) return;
    uint32_t red_part = 0;
    // The clip countdown is read atomically and turned into 1/256 seconds at the engine's rate,
    // then halved and capped at 255. At 48000 Hz a count of 24000 gives u 128 and red_part 64.
    // From about two seconds left the value is 255, and a u of 1 or less leaves 0.
    int k = d->engine ? __atomic_load_n(&d->engine->clip_countdown, __ATOMIC_RELAXED) : 0;
    if (k > 0 && d->engine->freq > 0) {
        int64_t u = (int64_t)k * 256 / d->engine->freq;
        if (u > 1) red_part = (uint32_t)(std::min<int64_t>(u, 510) / 2);
    }
    // The meters sit left of the five transport slots of one control size each. The right meter is
    // at xsize - 5*s - w - g, the left one w + g further left. With xsize 800, s 40, w 5 and g 4
    // this gives xr 591 and xl 582.
    meters_frame f{d, left, right, bar->xsize - 5 * s - 2 * w - 2 * g, bar->xsize - 5 * s - w - g, h, red_part};
    pixman_region32_t area;
    // The redrawn area, in screen coordinates, spans both meters and the gap between them, from
    // the row under the bar's top line for h rows.
    pixman_region32_init_rect(&area, bar->screen_x + f.xl, bar->screen_y + 1, (unsigned)(f.xr + w - f.xl), (unsigned)h);
    draw_window_parts(bar, &area, draw_meters_part, &f, wm);
    pixman_region32_fini(&area);
}

void main_draw_clock(brenix_main_data* d, window_manager* wm) {
    wm_window* bar = d->top_bar;
    if (!bar) return;
    // The clock's text at x 2 and a margin: as wide as "00:00" in the bar's font.
    int w = 2 + font_string_width("00:00", bar->font, wm) + wm->ui_margin;
    draw_window_rect(bar, 0, 0, w, bar->ysize, wm);
}

// [SECTION] Create

static int clamp_position(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A profile position in real pixels, read back in screen pixels.
static int profile_position(const char* key, int def, window_manager* wm) {
    // The profile holds real pixels (conversion flag 1) and the window uses screen pixels (flag
    // 0). The default is converted to real pixels first, so a stored value and the default take
    // the same path back.
    int real = kprofile_get_int_value(key, screen_zoom_convert(def, 1, wm), nullptr);
    return screen_zoom_convert(real, 0, wm);
}

static wm_window* transport_button(const char* name, int icon, uint32_t color, int k,
                                   wm_action_handler action, brenix_main_data* d,
                                   window_manager* wm) {
    // The k-th of five buttons: controllers 0 and 2 put its edges at xsize - (6 - k)*s and xsize -
    // (5 - k)*s. Rec, at k 1, is the leftmost, and Stop, at k 5, ends at the bar's right edge.
    // Vertically it runs from 1 to ui_margin above the bar's bottom.
    int s = wm->control_size;
    set_button_icon(icon, d->win);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_PARENT_COLOR;
    wm_window* b = new_window(name, 0, 1, s, s - 1, color, d->top_bar, button_handler, wm);
    if (!b) return nullptr;
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, (6 - k) * s);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, (5 - k) * s);
    set_window_controller(b, 1, wm, 1);
    set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->ui_margin);
    set_action_handler(b, action, d->win, wm);
    return b;
}

// Each handler gets the main window as its user pointer, given as d->win to set_action_handler,
// and passes it to the transport call.
static int action_record(void* u, wm_window*, window_manager*) { main_record((wm_window*)u); return 0; }
static int action_play_begin(void* u, wm_window*, window_manager*) { main_play_from_beginning((wm_window*)u); return 0; }
static int action_play(void* u, wm_window*, window_manager*) { main_play((wm_window*)u); return 0; }
static int action_play_pattern(void* u, wm_window*, window_manager*) { main_play_pattern((wm_window*)u); return 0; }
static int action_stop(void* u, wm_window*, window_manager*) { main_stop((wm_window*)u); return 0; }

// MISC_OPT_DIVIDER_CLOCK is set in the window manager's options before the top bar divider is
// made, and the vertical rules for the bar differ with show_timeline. Only the Rec, Play2 and
// Play3 buttons are kept in the record; Play and Stop are not stored.
static void make_top_bar(brenix_main_data* d, int hdiv1, window_manager* wm) {
    wm_window* win = d->win;
    int s = wm->control_size;
    wm->opt_misc_flags |= MISC_OPT_DIVIDER_CLOCK;
    d->top_bar = new_window("Divider", 0, hdiv1, win->xsize, s, wm->button_color, win, divider_handler, wm);
    if (!d->top_bar) return;
    set_window_controller(d->top_bar, 0, wm, 0);
    set_window_controller(d->top_bar, 2, wm, WCTL_PERCENT, 100);
    if (d->show_timeline) {
        set_window_controller(d->top_bar, 1, wm, WCTL_MAX, 0, WCTL_MIN, WCTL_REVERSE, 2 * s);
        set_window_controller(d->top_bar, 3, wm, WCTL_MAX, s, WCTL_MIN, WCTL_REVERSE, s);
    } else {
        set_window_controller(d->top_bar, 1, wm, WCTL_MIN, WCTL_REVERSE, s);
        set_window_controller(d->top_bar, 3, wm, WCTL_MIN, WCTL_PERCENT, 100);
    }
    uint32_t play_color = widget_mix(wm->button_color, wm->selection_color, 176);
    d->rec_button = transport_button("Rec", ICON_RECORD, wm->red, 1, action_record, d, wm);
    transport_button("Play", ICON_PLAY_BEGIN, play_color, 2, action_play_begin, d, wm);
    d->play2_button = transport_button("Play2", ICON_PLAY, play_color, 3, action_play, d, wm);
    d->play3_button = transport_button("Play3", ICON_PLAY_PAT, play_color, 4, action_play_pattern, d, wm);
    transport_button("Stop", ICON_STOP, wm->button_color, 5, action_stop, d, wm);
}

static int back_action(void* u, wm_window*, window_manager*) { brenix_stack_pop((wm_window*)u); return 0; }

static void make_menu_buttons(brenix_main_data* d, window_manager* wm) {
    int s = wm->control_size;
    // Holds the menu text, empty at start; main_destroy frees it.
    d->menu_text = (char*)kmem_new(32, "main menu text");
    if (d->menu_text) d->menu_text[0] = 0;
    set_button_icon(ICON_MAIN_MENU, d->win);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    // The menu button takes the top-left cell of one control size. The Back button follows at x s,
    // as wide as its text needs in the window's font, and starts hidden.
    d->menu_button = new_window(brenix_get_string(68), 0, 0, s, s, wm->button_color, d->win, button_handler, wm);
    set_action_handler(d->menu_button, main_menu_action, d->win, wm);
    make_main_menu(d->win);
    const char* back = brenix_get_string(3);
    int bw = button_get_optimal_xsize(back, d->win->font, 0, wm);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    d->back_button = new_window(back, s, 0, bw, s, widget_mix(wm->red, wm->button_color, 128), d->win,
                                button_handler, wm);
    if (d->back_button) d->back_button->flags |= WIN_FLAG_HIDDEN;
    set_action_handler(d->back_button, back_action, d->win, wm);
}

// The module-net editor below the top bar (above Divider2 when the timeline has one); its
// vertical divider at "vdiv1_x", attached to the top bar both ways and moved by Divider2.
static void make_net_editor(brenix_main_data* d, window_manager* wm) {
    int s = wm->control_size;
    // Starts right below the top bar, or at 0 without one, with its height kept at 0 or more.
    int top = d->top_bar ? d->top_bar->y + d->top_bar->ysize : 0;
    wm_window* ne = new_window("Sound net editor", 0, top, d->win->xsize, std::max(0, d->win->ysize - top), wm->color1,
                               d->win, d->win, sound_net_main_win_handler, wm);  // host: found while made
    if (!ne) return;
    set_window_controller(ne, 0, wm, 0);
    set_window_controller(ne, 2, wm, WCTL_PERCENT, 100);
    if (d->top_bar) set_window_controller(ne, 1, wm, WCTL_WIN, d->top_bar, WCTL_WIN_Y2);
    if (d->divider2) set_window_controller(ne, 3, wm, WCTL_WIN, d->divider2, WCTL_WIN_Y);
    else set_window_controller(ne, 3, wm, WCTL_PERCENT, 100);
    if (!d->vdiv) return;
    // The divider position comes from "vdiv1_x", by default a quarter of the width, kept so at
    // least one control size remains on the right. The steps below run only when d->vdiv is
    // already set: the top bar and vdiv are attached to each other, and Divider2 to vdiv.
    int vdiv1 = clamp_position(profile_position("vdiv1_x", d->win->xsize / 4, wm), 0, d->win->xsize - s);
    d->vdiv->x = (int16_t)vdiv1;
    if (d->top_bar) {
        divider_set_attached_window(d->vdiv, d->top_bar, 0);
        divider_set_attached_window(d->top_bar, d->vdiv, 0);
    }
    if (d->divider2) divider_set_attached_window(d->divider2, d->vdiv, 0);
}

// "Divider2" under the net editor with the timeline below it; without the timeline shown,
// the timeline fills the same place as the net editor, which is created on top of it.
static void make_timeline_pane(brenix_main_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int s = wm->control_size;
    wm_window* above = d->top_bar;
    if (d->show_timeline && d->top_bar) {
        // By default three quarters of the height, and never less than one control size below the
        // top bar's y. The top bar and Divider2 are then set to push each other.
        int hdiv2 = profile_position("hdiv2_y", win->ysize / 2 + win->ysize / 4, wm);
        hdiv2 = std::max(hdiv2, d->top_bar->y + s);
        d->divider2 = new_window("Divider2", 0, hdiv2, win->xsize, s, wm->button_color, win, divider_handler, wm);
        if (d->divider2) {
            set_window_controller(d->divider2, 0, wm, 0);
            set_window_controller(d->divider2, 1, wm, WCTL_MAX, s, WCTL_MIN, WCTL_REVERSE, s);
            set_window_controller(d->divider2, 2, wm, WCTL_PERCENT, 100);
            set_window_controller(d->divider2, 3, wm, WCTL_MAX, 2 * s, WCTL_MIN, WCTL_PERCENT, 100);
            divider_set_pushed_window(d->top_bar, d->divider2);
            divider_set_pushed_window(d->divider2, d->top_bar);
            above = d->divider2;
        }
    }
    // Made at 0,0, one control size high; its controllers then hang it below Divider2, below the
    // top bar, or from 0, and stretch it to the bottom and full width.
    wm_window* tl = new_window("Timeline", 0, 0, win->xsize, s, wm->color1, win, win, timeline_handler, wm);
    if (!tl) return;
    set_window_controller(tl, 0, wm, 0);
    if (above) set_window_controller(tl, 1, wm, WCTL_WIN, above, WCTL_WIN_Y2);
    else set_window_controller(tl, 1, wm, 0);
    set_window_controller(tl, 2, wm, WCTL_PERCENT, 100);
    set_window_controller(tl, 3, wm, WCTL_PERCENT, 100);
}

static void make_panes(brenix_main_data* d, window_manager* wm) {
    // Fills the window above the top bar and becomes the window manager's fallback window.
    wm_window* pe = new_window("Pattern editor", 0, 0, d->win->xsize, d->top_bar ? d->top_bar->y : 0, wm->color1,
                               d->win, d->win, pat_editor_container_handler, wm);
    if (!pe) return;
    set_window_controller(pe, 0, wm, 0);
    set_window_controller(pe, 1, wm, 0);
    set_window_controller(pe, 2, wm, WCTL_PERCENT, 100);
    set_window_controller(pe, 3, wm, WCTL_WIN, d->top_bar, WCTL_WIN_Y);
    d->pat_editor = pe;
    wm->fallback_window = pe;
    // The timeline pane is made first because make_net_editor reads d->divider2, which it creates.
    // The net editor made afterwards lies over the timeline.
    make_timeline_pane(d, wm);
    make_net_editor(d, wm);
}

static void main_create(wm_window* win, window_manager* wm) {
    brenix_main_data* d = (brenix_main_data*)win->data;
    d->win = win;
    app_clear_held_pointers(wm);
    d->linenum_offset = kprofile_get_int_value("linenum_offset", 0, nullptr);
    d->linenum_hex = kprofile_get_int_value("linenum_hex", 0, nullptr) != 0;
    d->edit_step = 1;
    // Without memory note_state stays null; main_destroy frees whatever is there.
    d->note_state = (uint8_t*)kmem_new(NOTE_STATE_SIZE, "note entry state");
    if (d->note_state) {
        memset(d->note_state, 0, NOTE_STATE_SIZE);
        int32_t octave = START_OCTAVE;
        memcpy(d->note_state, &octave, sizeof(octave));
    }
    d->load_x = d->load_y = BRENIX_NO_POSITION;
    d->export_type = 1;
    d->meter_width = METER_WIDTH;
    // -1 stands for no autosave timer; main_destroy sets it back to -1 after remove_timer.
    d->autosave_timer = -1;

    int s = wm->control_size;
    int hdiv1 = profile_position("hdiv1_y", win->ysize / 2, wm);
    hdiv1 = clamp_position(hdiv1, 0, win->ysize - s);
    int ts = kprofile_get_int_value("show_timeline", -1, nullptr);
    // A profile value of 0 or 1 is used as it is. Any other value, including the -1 default when
    // the key is absent, shows the timeline only when the desktop is more than 18 control sizes
    // tall. With a desktop height of 800, s 40 gives 20 and shows it, while s 48 gives 16 and
    // hides it.
    d->show_timeline = ts == 0 || ts == 1 ? (uint8_t)ts : (uint8_t)(s > 0 && wm->desktop_ysize / s > 18);

    // Nothing the windowless device draws is ever shown: its buttons need no pictures and the
    // net view no glow, and a command-line render starts faster without decoding them.
    if (!(wm->flags & WM_FLAG_NOWINDOW)) {
        make_glow_images(d, wm);
        make_icon_atlas(d, wm);
    }

    d->last_line = BRENIX_NO_LINE_SHOWN;
    d->tpl_changes_shown = d->grid_changes_shown = -1;
    d->ss = wm->sound;
    d->slot = 0;
    d->engine = (brenix_engine*)kmem_new(sizeof(brenix_engine), "song engine");
    if (d->engine) {
        memset(d->engine, 0, sizeof(brenix_engine));
        // The engine runs at the sound object's rate, or at 44100 without one. The slot callback
        // is installed and the slot started only when a sound object exists.
        int rate = d->ss ? d->ss->freq : 44100;
        uint32_t flags = BRENIX_ENGINE_CREATE_PATTERN | BRENIX_ENGINE_NET_FLAG;
        // A command-line render shows no scope and takes no MIDI keyboard.
        if (app_run.batch) flags |= BRENIX_ENGINE_NO_SCOPES | BRENIX_ENGINE_NO_MIDI;
        brenix_engine_init(flags, rate, win, d->ss, main_engine_callback, d, d->engine);
        if (d->ss) {
            kalmir_sound_set_slot_callback(d->ss, d->slot, main_sound_callback, d->engine);
            kalmir_sound_play_slot(d->ss, d->slot);
        }
        // Set after brenix_engine_init, so these are the starting selections whatever init left in
        // them.
        d->engine->sels = 1;
        d->engine->lgen = 1;
    }
    brenix_autosave_start(d, wm);

    // The top bar comes before make_panes, which places the pattern editor, timeline and net
    // editor from d->top_bar; the menu and Back buttons come last.
    make_top_bar(d, hdiv1, wm);
    volume_create(win);
    make_panes(d, wm);
    make_menu_buttons(d, wm);
}

// [SECTION] Destroy

static void store_position(const char* key, wm_window* w, bool y, window_manager* wm) {
    // Writes x or y converted to real pixels (flag 1), matching profile_position's reading. A null
    // window writes nothing, so a divider that was never made keeps its stored value.
    if (w) kprofile_set_int_value(key, screen_zoom_convert(y ? w->y : w->x, 1, wm), nullptr);
}

static void main_destroy(wm_window* win, window_manager* wm) {
    brenix_main_data* d = (brenix_main_data*)win->data;
    // The last session is saved while the engine still exists. The slot callback is removed before
    // the engine is freed, because main_sound_callback reaches the engine through the slot's user
    // data.
    brenix_stack_try_save_last_session(win);
    if (d->ss) kalmir_sound_remove_slot_callback(d->ss, d->slot);
    if (d->engine) {
        brenix_engine_deinit(d->engine);
        kmem_free(d->engine);
        d->engine = nullptr;
    }
    remove_image(d->glow);
    remove_image(d->ring);
    remove_image(d->icons);
    d->glow = d->ring = d->icons = nullptr;
    kmem_free(d->proj_path);
    kmem_free(d->menu_text);
    kmem_free(d->note_state);
    d->proj_path = d->menu_text = nullptr;
    d->note_state = nullptr;
    remove_timer(d->autosave_timer, wm);
    d->autosave_timer = -1;
    for (char*& p : d->stack_paths) {
        kmem_free(p);
        p = nullptr;
    }
    if (app_run.batch) return;  // a render run keeps the user's layout
    // The divider positions are taken from the windows and saved right away with kprofile_save.
    store_position("hdiv1_y", d->top_bar, true, wm);
    store_position("hdiv2_y", d->divider2, true, wm);
    store_position("vdiv1_x", d->vdiv, false, wm);
    kprofile_save(nullptr);
}

// [SECTION] Handler

int brenix_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(brenix_main_data);
    case WM_EVT_AFTER_CREATE:  main_create(win, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:  main_destroy(win, wm); return 1;
    case WM_EVT_RESET_BUTTONS:
        if (event->x != 0) return 0;
        main_reset_buttons(win, true);
        return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}
