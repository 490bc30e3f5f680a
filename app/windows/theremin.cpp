// app/windows/theremin.cpp: the "Touch Theremin" window: a row of two sliders and Close over a field
// of semitone columns; pointer and fingers play pitch and velocity as key events of the song
// engine (BRENIX_KEY_PITCH), one finger slot each. Declarations: theremin.h.
#include "app/windows/theremin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/props_calls.h"
#include "app/tool_window.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_action.h"
#include "widgets/button.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int OCTAVE = 3072;                    // pitch units
constexpr int TOP_PITCH = 10 * OCTAVE;          // the lowest note
constexpr int MAX_VEL = 128;
constexpr const char* NOTE_LETTERS = "CcDdEFfGgAaB";

// Maps a screen point to a pitch and velocity for the field below the slider row, with n octaves
// spread across the full width and the leftmost column at octave o. For example, with width 600, n
// 2, o 4 and x 300 pixels from the left edge, p = 30720 - 2*300*3072/600 - 4*3072 = 15360.
bool theremin_point(const theremin_data* d, int x, int y, int* pitch, int* vel) {
    const wm_window* w = d->win;
    int G = w->wm->ui_space;
    // room is the field's height: the window height less the slider row and three gaps of
    // ui_space.
    int64_t width = w->xsize, room = (int64_t)w->ysize - d->row_ysize - 3 * G;
    if (width <= 0 || room <= 0) return false;
    // The Octaves slider holds 0..9, so n is 1..10.
    int64_t n = scrollbar_get_value(d->octaves) + 1, o = scrollbar_get_value(d->first_octave);
    int64_t p = TOP_PITCH - n * (x - w->screen_x) * OCTAVE / width - o * OCTAVE;
    // Velocity is 0 at ui_space above the bottom edge and reaches MAX_VEL room pixels higher;
    // points outside that range are clamped to 0..128.
    int64_t v = ((int64_t)w->ysize + w->screen_y - G - y) * MAX_VEL / room;
    *pitch = (int)std::clamp<int64_t>(p, 0, TOP_PITCH);
    *vel = (int)std::clamp<int64_t>(v, 0, MAX_VEL);
    return true;
}

static void send_key(theremin_data* d, int pitch, int vel, uint32_t flags, uint32_t t) {
    brenix_key_event k = {};
    k.note = pitch;
    k.vel = (uint8_t)vel;
    // The key goes to the module numbered lgen in the engine.
    k.mod = (uint16_t)d->md->engine->lgen;
    k.flags = flags;
    k.t = t;
    send_kbd_event(d->main_win, &k);
}

// A negative lgen means there is no module to play, so nothing is sent.
static bool has_synth(const theremin_data* d) { return d->md && d->md->engine && d->md->engine->lgen >= 0; }

// Slots of 32 or more are ignored. The slot goes into the channel bits, so each finger holds its
// own voice.
static void play(theremin_data* d, const wm_event* e, int slot) {
    int p, v;
    if (slot >= THEREMIN_FINGERS || !has_synth(d) || !theremin_point(d, e->x, e->y, &p, &v)) return;
    // Stored so that a release, and a Shift write to the pattern, use the last pitch played.
    d->last_pitch = (uint16_t)p;
    d->last_vel = (uint8_t)v;
    send_key(d, p, v, BRENIX_KEY_PITCH | BRENIX_KEY_DOWN | (uint32_t)slot << BRENIX_KEY_CHANNEL_SHIFT, e->time);
}

// Shift + release: the last pitch as a "set pitch" cell at the pattern editor's cursor.
static void write_pitch(theremin_data* d) {
    int pat = -1;
    brenix_pattern* p = nullptr;
    get_pat_editor_info(&pat, &p, nullptr, nullptr, d->main_win);
    if (!p) return;
    brenix_engine* e = d->md->engine;
    undo_action a = {};
    // One undo action with the cell's first 4 bytes in par3 and the next 4 in par4.
    // undo_next_level closes the step, so this write undoes on its own.
    create_pat_action(&a, pat, BRENIX_ACTION_SET_NOTE, d->main_win);
    // Velocity and module number are stored one above their played values.
    brenix_note cell = {BRENIX_CMD_SET_PITCH, (uint8_t)(d->last_vel + 1), (uint16_t)(e->lgen + 1), 0, 0, d->last_pitch};
    memcpy(&a.par3, &cell, 4);
    memcpy(&a.par4, (const uint8_t*)&cell + 4, 4);
    undo_add_action(&a, &e->undo);
    undo_next_level(&e->undo);
}

// Unlike play, this needs only an engine and not a synth, so a note still stops after lgen turns
// negative. It sends velocity 0 without BRENIX_KEY_DOWN.
static void release(theremin_data* d, const wm_event* e, int slot) {
    if (slot >= THEREMIN_FINGERS || !d->md || !d->md->engine) return;
    send_key(d, d->last_pitch, 0, BRENIX_KEY_PITCH | (uint32_t)slot << BRENIX_KEY_CHANNEL_SHIFT, e->time);
    if (has_synth(d) && (e->flags & WM_EVT_FLAG_SHIFT)) write_pitch(d);
}

// Called on unfocus: every slot is released at time 0, so no finger is left sounding after its
// release event is lost.
static void all_up(theremin_data* d) {
    if (!d->md || !d->md->engine) return;
    for (int s = 0; s < THEREMIN_FINGERS; s++)
        send_key(d, d->last_pitch, 0, BRENIX_KEY_PITCH | (uint32_t)s << BRENIX_KEY_CHANNEL_SHIFT, 0);
}

// [SECTION] Window

static int draw(wm_window* win, theremin_data* d, window_manager* wm) {
    // top is where the semitone field starts, one gap below the slider row.
    int xs = win->xsize, ys = win->ysize, G = wm->ui_space, top = G + d->row_ysize + G;
    int n = scrollbar_get_value(d->octaves) + 1, o = scrollbar_get_value(d->first_octave);
    uint32_t line_color = widget_mix(win->color, wm->color3, 220);
    wbd_lock(win);
    draw_frect(0, 0, xs, ys, win->color, wm);
    // W is one semitone column's width. For example, with 600 pixels and 2 octaves it is 25.
    double W = (double)xs / (12 * n);
    int text_w = string_width("C0", wm), h = char_height(wm);
    for (int k = 0; W > 0 && k * W < xs; k++) {
        int x = (int)(k * W), note = k % 12, octave = o + k / 12;
        char name[4] = {NOTE_LETTERS[note], (char)('0' + octave % 10), 0};
        // A note name is drawn only when the column is wider than "C0" and the octave is at most
        // 8; the digit takes octave % 10.
        if (octave <= 8 && W > text_w) {
            wm->draw_color = wm->color2;
            draw_string(name, x + 1, top, wm);
        }
        // The left edge gets no line.
        if (x == 0) continue;
        // Octave starts (note 0) get a full-colour line; other semitones get a fainter mix of the
        // background and color3.
        draw_frect(x, top, 1, ys - top, note == 0 ? wm->color3 : line_color, wm);
        if (note == 0) {
            wm->draw_color = wm->color3;
            draw_string(name + 1, x + 1, ys - h, wm);
        }
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

static int slider_moved(void* user_data, wm_window*, window_manager* wm) {
    theremin_data* d = (theremin_data*)user_data;
    // Marks the settings dirty, so before_close writes them to the profile.
    d->changed = 1;
    draw_window(d->win, wm);
    return 0;
}

static int close_action(void* user_data, wm_window*, window_manager* wm) {
    // Sent as a close request, so the button takes the same path as Escape.
    send_event(((theremin_data*)user_data)->win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
    return 0;
}

static wm_window* slider(const char* name, int text, int max, int value, int from, int to, theremin_data* d,
                         window_manager* wm) {
    int G = wm->ui_space;
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    wm_window* s = new_window(name, 0, G, 1, d->row_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
    if (!s) return nullptr;
    // The left edge sits at from percent, plus a gap only at 0; the right edge sits at to percent
    // less a gap. The sliders take 0..40% and 40..80%, and Close takes the rest.
    set_window_controller(s, 0, wm, WCTL_PERCENT, from, WCTL_ADD, from ? 0 : G, WCTL_END);
    set_window_controller(s, 2, wm, WCTL_PERCENT, to, WCTL_SUB, G, WCTL_END);
    scrollbar_set_parameters(s, value, max, 1, 1, wm);
    scrollbar_set_name(s, brenix_get_string(text), wm);
    set_action_handler(s, slider_moved, d, wm);
    return s;
}

static int create(wm_window* win, theremin_data* d, window_manager* wm) {
    d->win = win;
    d->main_win = (wm_window*)win->host;
    d->md = check_brenix_win(d->main_win, "theremin_handler");
    d->row_ysize = std::max(wm->control_size, wm->slider_ysize);
    // Octaves defaults to 1, which scrollbar_set_showing_offset shows as 2.
    d->octaves = slider("Octaves", 104, 9, 1, 0, 40, d, wm);
    scrollbar_set_showing_offset(d->octaves, 1, wm);
    d->first_octave = slider("First octave", 105, 8, 4, 40, 80, d, wm);
    // th_oct is stored as the octave count (1..10), so one is subtracted; 0 or a missing key keeps
    // the default.
    int oct = kprofile_get_int_value("th_oct", 0, nullptr);
    if (oct > 0) scrollbar_set_value(d->octaves, std::min(oct, 10) - 1, wm);
    // A missing th_off reads -1 and keeps the default of 4; larger values are capped at 8.
    int off = kprofile_get_int_value("th_off", -1, nullptr);
    if (off >= 0) scrollbar_set_value(d->first_octave, std::min(off, 8), wm);
    int G = wm->ui_space;
    d->close = new_window(wm_get_string(8), 0, G, 1, d->row_ysize, wm->button_color, win, button_handler, wm);
    if (d->close) {
        set_window_controller(d->close, 0, wm, WCTL_PERCENT, 80, WCTL_END);
        set_window_controller(d->close, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, G, WCTL_END);
        set_action_handler(d->close, close_action, d, wm);
    }
    return 1;
}

static void before_close(theremin_data* d) {
    // The profile is written only when a slider moved during this session.
    if (!d->changed) return;
    kprofile_set_int_value("th_oct", scrollbar_get_value(d->octaves) + 1, nullptr);
    kprofile_set_int_value("th_off", scrollbar_get_value(d->first_octave), nullptr);
    kprofile_save(nullptr);
}

// The window is hidden, not destroyed, so md->theremin and its sliders remain for the next open.
static void close_request(wm_window* win, window_manager* wm) { tool_window_hide(win, wm->root, wm); }

int theremin_handler(wm_event* event, window_manager* wm) {
    // Answered before data exists, so the window manager can allocate theremin_data.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(theremin_data);
    wm_window* win = event->window;
    theremin_data* d = (theremin_data*)win->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  return create(win, d, wm);
    case WM_EVT_BEFORE_CLOSE:  before_close(d); return 1;
    case WM_EVT_DRAW:          return draw(win, d, wm);
    case WM_EVT_UNFOCUS:       all_up(d); return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
        // The mouse plays slot 0, the same slot as the touch whose scancode is 0.
        if (event->key & MOUSE_BUTTON_LEFT) play(d, event, 0);
        return 1;
    case WM_EVT_MOUSE_UP:
        if (event->key & MOUSE_BUTTON_LEFT) release(d, event, 0);
        return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_MOVE:    play(d, event, event->scancode); return 1;
    case WM_EVT_TOUCH_END:     release(d, event, event->scancode); return 1;
    case WM_EVT_KEY_DOWN:
        // Other keys are returned as unhandled.
        if (event->key != KEY_ESCAPE) return 0;
        send_event(win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
        return 1;
    case WM_EVT_CLOSE_REQUEST: close_request(win, wm); return 1;
    case WM_EVT_FOCUS:         return 1;
    default:                   return 0;
    }
}

void theremin_open(wm_window* main_win) {
    brenix_main_data* md = check_brenix_win(main_win, "theremin_open");
    if (!md) return;
    window_manager* wm = main_win->wm;
    if (!md->theremin) {
        int flags = DECOR_FLAG_ESC_CLOSES | DECOR_FLAG_NO_RESIZE;
        // With control_type 1 the window opens fixed and maximized.
        if (wm->control_type == 1) flags |= DECOR_FLAG_FIXED | DECOR_FLAG_MAXIMIZED;
        md->theremin = new_window_with_decorator(brenix_get_string(96), wm->large_window_xsize, wm->large_window_ysize,
                                                 wm->dialog_color, wm->root, main_win, theremin_handler, flags, wm);
        if (!md->theremin) return;
    }
    // The first child, the Octaves slider, gets focus when there is one.
    tool_window_show(md->theremin, md->theremin->children_count ? md->theremin->children[0] : nullptr, wm);
}
