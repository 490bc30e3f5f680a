// app/pattern/piano.cpp: the on-screen piano. Each octave is 14 columns of half a white key; a
// column's lower half belongs to a white key, its upper half to the same white key or to a
// black key centred on the boundary. The pattern editor has one under its table and the
// module preview another; notes go to send_kbd_event like every user-interface note, and the
// echo lights them (piano_key_highlight). Declarations: piano.h.
#include "app/pattern/piano.h"

#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_actions.h"
#include "app/pattern/pat_editor.h"
#include "engine/brenix_engine.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Per column j of an octave: the semitone of its lower half, of its upper half, and its kind
// (1, 2, 3: the upper half is a black key; 4: the column ends at E or B).
constexpr uint8_t LOWER[PIANO_COLUMNS] = {0, 0, 2, 2, 4, 4, 5, 5, 7, 7, 9, 9, 11, 11};
constexpr uint8_t UPPER[PIANO_COLUMNS] = {0, 1, 1, 3, 3, 4, 5, 6, 6, 8, 8, 10, 10, 11};
// Kind per column, as the drawing uses it: 0 is the left half of C or F with no black key above, 1
// the left half of a black key (a dark line at its right edge divides the white keys below), 2 the
// right half of a black key that starts a white key, and 3 the right half of the black key before
// E or B.
constexpr uint8_t KIND[PIANO_COLUMNS]  = {0, 1, 2, 1, 3, 4, 0, 1, 2, 1, 2, 1, 3, 4};
// Indexed by semitone 0..11, as LOWER and UPPER give it; the lowercase letters sit at the sharps,
// so UPPER[1] = 1 gives 'c'.
constexpr const char* NOTE_LETTERS = "CcDdEFfGgAaB";

constexpr int ICON_OCTAVE = 9;
constexpr int ICON_PLUS = 24;
constexpr int ICON_MINUS = 25;
constexpr int TEXT_SELECT_OCTAVE = 267;
// The glyph tiled over the area right of the last key; its width also sets how large a key must be
// before labels are drawn.
constexpr int GLYPH_FILL = 0x10;

// A finger is IDLE until finger_press sets PLAYING (a note is sounding) or KEYPAD (it went down on
// the digit keypad); finger_release always returns it to IDLE.
enum : uint8_t { FINGER_IDLE, FINGER_PLAYING, FINGER_KEYPAD };

// Per-window data, sized by the handler's answer to WM_EVT_GET_DATA_SIZE and filled in by create.
struct piano_data {
    wm_window*        window;
    wm_window*        host;                        // "Brenix"
    // Null when no main window was found; every lookup through piano_get_state then yields null
    // and the octave falls back to 3.
    brenix_main_data* main;
    // The three finger arrays are indexed by slot: 0 for the mouse, the touch scancode for
    // fingers.
    uint8_t           finger_state[PIANO_FINGERS];
    int16_t           finger_note[PIANO_FINGERS];  // key under the finger, -1 none
    int16_t           finger_sent[PIANO_FINGERS];  // note last sent for it, -1 none
    int32_t           last_note;                   // drawn tinted, -1 none
    int32_t           menu_octave;                 // octave of the menu text, -1 none yet
    wm_window*        minus_button;
    wm_window*        plus_button;
    wm_window*        octave_button;
    // Holds "0\n1\n...9" with "@" after one item: 10 digits, 9 newlines, one "@" and the
    // terminator make 21 bytes.
    char              octave_menu[32];
    int32_t           digit;                       // keypad digit under the pointer, -1 none
    // Left edge of the enlarged digit preview, placed on the half away from the pointer.
    int32_t           preview_x;
};

// [SECTION] State

piano_state* piano_get_state(brenix_main_data* d) {
    // The main window's note_state block is reinterpreted as piano_state; null if either pointer
    // is missing.
    return d && d->note_state ? (piano_state*)d->note_state : nullptr;
}

static bool lit(const piano_state* s, int note) {
    // The highlight words hold 128 bits, but notes from PIANO_NOTES (120) up are never reported
    // lit.
    return note >= 0 && note < PIANO_NOTES && ((s->highlight[note / 32] >> (note % 32)) & 1);
}

// Takes the first free slot; when both slots are taken the window is not registered and highlight
// changes will not redraw it.
static void add_window(piano_state* s, wm_window* win) {
    for (wm_window*& p : s->pianos)
        if (!p) {
            p = win;
            return;
        }
}

static void remove_window(piano_state* s, wm_window* win) {
    // Clears every slot holding win, so a window registered twice is fully removed.
    for (wm_window*& p : s->pianos)
        if (p == win) p = nullptr;
}

void piano_redraw_all(wm_window* main_win) {
    piano_state* s = piano_get_state(check_brenix_win(main_win, "piano_redraw_all"));
    if (!s) return;
    for (wm_window* p : s->pianos)
        if (p) draw_window(p, p->wm);
}

void piano_key_highlight(int note, int on, wm_window* main_win) {
    piano_state* s = piano_get_state(check_brenix_win(main_win, "piano_key_highlight"));
    // Note 61, for example, sets bit 29 of word 1; notes above 127 would index past the four
    // words, so they are dropped.
    if (!s || note < 0 || note > 127) return;
    uint32_t bit = 1u << (note % 32);
    if (on) s->highlight[note / 32] |= bit;
    else s->highlight[note / 32] &= ~bit;
    for (wm_window* p : s->pianos)
        if (p) draw_window(p, p->wm);
}

void piano_clean(wm_window* main_win) {
    piano_state* s = piano_get_state(check_brenix_win(main_win, "piano_clean"));
    // Only clears the bits; the pianos keep showing old lights until their next draw.
    if (s) memset(s->highlight, 0, sizeof(s->highlight));
}

// [SECTION] Geometry

int piano_key_xsize(int h, bool touch) { return ((h * (touch ? 20 : 18)) / 32) & ~1; }

// Columns of the keyboard: from C of octave up to B of octave 9.
static int keyboard_columns(int octave) { return (PIANO_TOP_OCTAVE + 1 - octave) * PIANO_COLUMNS; }

// Example with h = 64, no touch: key width 36, column 18; x = 40, y = 10, octave 3 gives column 2,
// upper half, UPPER[2] = 1, so note 3 * 12 + 1 = 37.
int piano_note_at(int x, int y, int w, int h, int octave, bool touch) {
    int c = piano_key_xsize(h, touch) / 2;
    // Without touch, c is 0 for h up to 3, so such a piano plays nothing.
    if (c <= 0 || x < 0 || x >= w || y < 0 || y >= h) return -1;  // too low for keys: no note
    int col = x / c;
    // From octave 3 there are (9 + 1 - 3) * 14 = 98 columns; a point right of them has no key.
    if (col >= keyboard_columns(octave)) return -1;
    int j = col % PIANO_COLUMNS;
    return (octave + col / PIANO_COLUMNS) * 12 + (y < h / 2 ? UPPER[j] : LOWER[j]);
}

static bool touch_mode(window_manager* wm) { return (wm->flags & WM_FLAG_TOUCHCONTROL) != 0; }

static int octave_of(const piano_data* d) {
    piano_state* s = piano_get_state(d->main);
    // Matches the documented starting octave when no shared state exists.
    return s ? s->octave : 3;
}

static bool keypad_mode(const piano_data* d) {
    // The keypad replaces the keys only in edit mode with the host's cursor past its first column.
    if (!d->main || !d->main->edit_mode) return false;
    int column = 0;
    get_cursor_position(d->host, nullptr, &column, nullptr);
    return column > 0;
}

// [SECTION] Drawing

static uint32_t tint(uint32_t c) {
    // Each channel is scaled to 3/4 and green gets 63 more: 0x808080 becomes 0x609F60.
    uint32_t r = ((c >> 16) & 255) * 3 / 4, g = ((c >> 8) & 255) * 3 / 4 + 63, b = (c & 255) * 3 / 4;
    return r << 16 | (g > 255 ? 255 : g) << 8 | b;
}

static void rebuild_octave_menu(piano_data* d, window_manager* wm) {
    int oct = octave_of(d);
    // menu_octave starts at -1, so the first draw always builds the text; later draws rebuild only
    // after the octave changed.
    if (oct == d->menu_octave) return;
    d->menu_octave = oct;
    char* p = d->octave_menu;
    // The last item gets no newline; item i is octave i, which octave_menu_action relies on.
    for (int i = 0; i <= PIANO_TOP_OCTAVE; i++) p += sprintf(p, i < PIANO_TOP_OCTAVE ? "%d%s\n" : "%d%s", i, i == oct ? "@" : "");
    button_set_menu(d->octave_button, d->octave_menu);
    (void)wm;
}

static void show_buttons(piano_data* d, bool keypad, window_manager* wm) {
    int s = wm->control_size, w = d->window->xsize;
    int k = piano_key_xsize(d->window->ysize, touch_mode(wm));
    // Plus and minus appear when 8 controls fit in the width less two controls and more than 11
    // white keys fit there. Example: control 20 and key 36 at w = 400 give 360 / 36 = 10, so the
    // octave button shows instead; at w = 600, 560 / 36 = 15 shows plus and minus.
    bool plus_minus = !keypad && 8 * s < w - 2 * s && k > 0 && (w - 2 * s) / k > 11;
    bool octave = !keypad && !plus_minus;
    int changed = plus_minus ? clear_window_hidden(d->plus_button) + clear_window_hidden(d->minus_button)
                             : set_window_hidden(d->plus_button) + set_window_hidden(d->minus_button);
    changed += octave ? clear_window_hidden(d->octave_button) : set_window_hidden(d->octave_button);
    // Regions are recalculated only when a visibility call reported a change, so steady redraws
    // cost nothing extra.
    if (changed) recalc_regions(wm);
}

struct piano_colors {
    // Odd octaves use a darker white, so neighbouring octaves can be told apart.
    uint32_t dark, white[2];  // white of even and odd octaves
};

static uint32_t part_color(const piano_data* d, const piano_colors& pc, int note, bool black, bool lit_or_pointed) {
    uint32_t white = pc.white[(note / 12) & 1];
    uint32_t c = black ? pc.dark : white;
    // A lit or pointed part, black or white, gets the same half mix of white and dark; the last
    // note played is tinted on top of that.
    if (lit_or_pointed) c = widget_mix(white, pc.dark, 128);
    if (note == d->last_note) c = tint(c);
    return c;
}

static void draw_labels(int x, int j, int oct, int h, int k, int g, window_manager* wm) {
    int fh = char_height(wm);
    char digit[2] = {"0123456789A"[oct > 10 ? 10 : oct], 0};
    // Letters need k above 2g. Below that, only the octave digit is drawn, at C, and only if a
    // glyph fits in the key.
    if (2 * g >= k) {
        if (k > g && j == 0) {
            wm->draw_opacity = 255;
            draw_string(digit, x, h - fh, wm);
        }
        return;
    }
    // The opacity grows with the spare width. Example: g = 8, k = 36 gives r = 20 * 128 / 24 =
    // 106, then a = 106 * 106 / 128 = 87. Values of r below about 46 give 0, and r reaches 128
    // once k >= 5g.
    int r = ((k - 2 * g) * 128) / (3 * g);
    int a = r < 0 ? 0 : r > 128 ? 128 : (r * r >= 2048 ? r * r / 128 : 0);
    char letter[2] = {0, 0};
    // C is always drawn fully opaque so each octave stays marked.
    if (j == 0) {
        wm->draw_opacity = 255;
        letter[0] = 'C';
    } else if (!(j & 1)) {
        wm->draw_opacity = (uint8_t)(a > 255 ? 255 : a);
        letter[0] = NOTE_LETTERS[LOWER[j]];
    } else if (KIND[j] >= 1 && KIND[j] <= 3) {
        wm->draw_opacity = (uint8_t)a;
        letter[0] = NOTE_LETTERS[UPPER[j]];
        draw_string(letter, x, h / 2 - 2 * fh, wm);
        draw_string(digit, x, h / 2 - fh, wm);
        return;
    } else {
        return;
    }
    if (!wm->draw_opacity) return;
    draw_string(letter, x, h - 2 * fh, wm);
    draw_string(digit, x, h - fh, wm);
}

// Two passes. The first fills every half in base colour and finds the pointed note. The second
// needs that note to overdraw the lit and pointed parts, then draws separators and labels on top.
// Returns the pointed note, or -1.
static int draw_keys(piano_data* d, int px, int py, window_manager* wm) {
    int w = d->window->xsize, h = d->window->ysize, oct = octave_of(d);
    int k = piano_key_xsize(h, touch_mode(wm)), c = k / 2;
    piano_colors pc;
    pc.dark = wm->color1;
    pc.white[0] = widget_mix(wm->color3, wm->color1, 136);
    pc.white[1] = widget_mix(pc.white[0], pc.dark, 128);
    // Same limit as piano_note_at: with no columns, the window is just filled dark.
    if (c <= 0) {  // too low for a key column: nothing to draw or play
        draw_frect(0, 0, w, h, pc.dark, wm);
        return -1;
    }
    piano_state* s = piano_get_state(d->main);
    int cols = keyboard_columns(oct), pointed = -1, x = 0, col = 0;
    for (; col < cols && x < w; col++, x += c) {
        int j = col % PIANO_COLUMNS, base = (oct + col / PIANO_COLUMNS) * 12;
        int up = base + UPPER[j], low = base + LOWER[j];
        bool black = KIND[j] >= 1 && KIND[j] <= 3;
        // Same half rule as piano_note_at, so the key drawn pressed is the one that would play.
        if (px >= x && px < x + c && py >= 0 && py < h) pointed = py < h / 2 ? up : low;
        draw_frect(x, 0, c, h / 2, part_color(d, pc, up, black, false), wm);
        draw_frect(x, h / 2, c, h + 1 - h / 2, part_color(d, pc, low, false, false), wm);
    }
    draw_frect(x, 0, w - x, h, pc.dark, wm);
    wm->draw_color = wm->color3;
    int g = font_char_width(GLYPH_FILL, d->window->font, wm);
    for (col = 0, x = 0; col < cols && x < w; col++, x += c) {
        int j = col % PIANO_COLUMNS, base = (oct + col / PIANO_COLUMNS) * 12;
        int up = base + UPPER[j], low = base + LOWER[j];
        bool black = KIND[j] >= 1 && KIND[j] <= 3;
        bool up_on = up < PIANO_NOTES && (up == pointed || (s && lit(s, up)));
        bool low_on = low < PIANO_NOTES && (low == pointed || (s && lit(s, low)));
        if (up_on) draw_frect(x, 0, c, h / 2, part_color(d, pc, up, black, true), wm);
        if (low_on) draw_frect(x, h / 2, c, h + 1 - h / 2, part_color(d, pc, low, false, true), wm);
        if (KIND[j] == 1) draw_frect(x + c - 1, h / 2, 1, h / 2 + 1, pc.dark, wm);
        if (KIND[j] == 4) draw_frect(x + c - 1, 0, 1, h, pc.dark, wm);
        if (KIND[j] == 2) draw_frect(x + c - 1, 0, 1, h / 2 + 1, pc.white[(up / 12) & 1], wm);
        wm->draw_color = wm->color3;
        draw_labels(x, j, oct + col / PIANO_COLUMNS, h, k, g, wm);
        // draw_labels leaves a partial opacity behind; reset so the next column's rectangles are
        // opaque.
        wm->draw_opacity = 255;
    }
    int full = cols * c;
    // From high octaves the keyboard ends early: octave 9 with 18-pixel columns stops at 14 * 18 =
    // 252, and the rest is tiled faintly with the fill glyph.
    if (full < w && g > 0) {
        wm->draw_color = widget_mix(pc.white[0], pc.dark, 56);
        int fh = char_height(wm);
        for (int y = 0; y < h; y += fh)
            for (int gx = full; gx < w; gx += g) draw_char(GLYPH_FILL, gx, y, wm);
    }
    return pointed;
}

static void draw_keypad(piano_data* d, int px, int py, window_manager* wm) {
    int w = d->window->xsize, h = d->window->ysize;
    int column = 0;
    get_cursor_position(d->host, nullptr, &column, nullptr);
    // Cursor column 1 offers the ten decimal digits, other columns all sixteen hex digits.
    int n = column == 1 ? 10 : 16;
    int w2 = w / (n / 2), w1 = w2 / 2;
    // One row when half the height is below half a two-row key's width. Example: w = 400, n = 16
    // gives w2 = 50 and w1 = 25; at h = 40, 20 < 25 makes one row of 16 keys 25 wide, while at h =
    // 80 there are two rows of 8 keys 50 wide.
    bool one_row = h / 2 < w1;
    int per_row = one_row ? n : n / 2, kw = one_row ? w1 : w2, rows = one_row ? 1 : 2;
    draw_frect(0, 0, w, h, wm->color1, wm);
    for (int i = 0; i < n; i++) {
        int row = i / per_row, pos = i % per_row;
        // With odd h the second row takes the extra pixel.
        int x = pos * kw, y = row * (h / 2), kh = rows == 1 ? h / 2 : (row == 0 ? h / 2 : h - h / 2);
        if (one_row) kh = h;
        bool under = px >= x && px < x + kw && py >= y && py < y + kh;
        if (under) {
            // Drawing also picks the digit under the pointer; finger_press relies on this, and
            // finger_release sends it.
            d->digit = i;
            d->preview_x = px <= w / 2 ? w - 2 * kw : 0;
        }
        // Unselected keys alternate between faint and no shading, like a checkerboard.
        int a = under || i == d->digit ? 90 : ((row + pos) & 1 ? 32 : 0);
        if (a) {
            wm->draw_opacity = (uint8_t)a;
            draw_frect(x, y, kw, kh, wm->color3, wm);
            wm->draw_opacity = 255;
        }
        char t[2] = {"0123456789ABCDEF"[i], 0};
        wm->draw_color = wm->color3;
        draw_string(t, x + (kw - string_width(t, wm)) / 2, y + (kh - char_height(wm)) / 2, wm);
    }
    // After the cursor column changes, n can drop from 16 to 10 and leave a stale digit out of
    // range; no preview is drawn then.
    if (d->digit < 0 || d->digit >= n) return;
    wm->draw_opacity = 180;
    draw_frect(d->preview_x, 0, 2 * kw + 1, h, wm->color0, wm);
    wm->draw_opacity = 255;
    char t[2] = {"0123456789ABCDEF"[d->digit], 0};
    // The preview digit is drawn at text scale 512; resetting to 256 keeps later text normal.
    wm->text_scale = 512;
    wm->draw_color = wm->color3;
    draw_string(t, d->preview_x + (2 * kw + 1 - string_width(t, wm)) / 2, (h - char_height(wm)) / 2, wm);
    wm->text_scale = 256;
}

// Draws the piano (the pointer at px, py, or -1, -1); the note under the pointer, or -1.
static int piano_draw(piano_data* d, int px, int py, window_manager* wm) {
    // Menu text and button visibility are settled before drawing starts, since show_buttons may
    // recalculate regions.
    rebuild_octave_menu(d, wm);
    bool keypad = keypad_mode(d);
    show_buttons(d, keypad, wm);
    wbd_lock(d->window);
    int note = -1;
    if (keypad) draw_keypad(d, px, py, wm);
    else note = draw_keys(d, px, py, wm);
    int w = d->window->xsize, h = d->window->ysize;
    wm->draw_opacity = 64;
    draw_frect(0, 0, w, 1, wm->color0, wm);
    wm->draw_opacity = 255;
    draw_vgradient(0, 0, w, h, wm->color1, 170, 0, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    // In keypad mode no note is under the pointer.
    return keypad ? -1 : note;
}

static int redraw_with_pointer(piano_data* d, int px, int py, window_manager* wm) {
    // Draws at once, outside the draw event, so a pressed key shows immediately.
    screen_lock(d->window, wm);
    int note = piano_draw(d, px, py, wm);
    screen_unlock(d->window, wm);
    return note;
}

// [SECTION] Notes

static void send_note(piano_data* d, int note, int down, int vel, uint32_t time) {
    brenix_key_event e = {};
    e.note = note;
    e.vel = (uint8_t)vel;
    // A note-off with velocity 0 carries mod 0; any note-on, or a release with velocity, carries
    // the engine's lgen.
    e.mod = down || vel ? (uint16_t)(d->main && d->main->engine ? d->main->engine->lgen : 0) : 0;
    e.flags = down ? BRENIX_KEY_NOTE | BRENIX_KEY_DOWN : (uint32_t)BRENIX_KEY_NOTE;
    e.t = time;
    send_kbd_event(d->host, &e);
}

static void finger_press(piano_data* d, int slot, int px, int py, uint32_t time, window_manager* wm) {
    // Clearing digit and redrawing lets draw_keypad choose the digit under the pointer.
    if (keypad_mode(d)) {
        d->digit = -1;
        redraw_with_pointer(d, px, py, wm);
        d->finger_state[slot] = FINGER_KEYPAD;
        return;
    }
    int n = piano_note_at(px, py, d->window->xsize, d->window->ysize, octave_of(d), touch_mode(wm));
    // Off the keys nothing changes, so a finger slid off keeps its last note sounding.
    if (n < 0) return;
    d->finger_state[slot] = FINGER_PLAYING;
    d->finger_note[slot] = (int16_t)n;
    // Moves within one key send nothing; only a change of key plays.
    if (n != d->finger_sent[slot] && n < PIANO_NOTES) {
        // Sliding plays legato from key to key, each finger on its own.
        if (d->finger_sent[slot] >= 0 && d->finger_sent[slot] < PIANO_NOTES) send_note(d, d->finger_sent[slot], 0, 0, time);
        send_note(d, n, 1, 128, time);
        d->finger_sent[slot] = (int16_t)n;
        // Only the mouse or the first finger sets the tinted last note.
        if (slot == 0) d->last_note = n;
        redraw_with_pointer(d, px, py, wm);
    }
}

static void finger_release(piano_data* d, int slot, uint32_t time, window_manager* wm) {
    if (d->finger_state[slot] == FINGER_PLAYING && d->finger_note[slot] >= 0) {
        // Releases the note actually sent, with velocity 128.
        send_note(d, d->finger_sent[slot] >= 0 ? d->finger_sent[slot] : d->finger_note[slot], 0, 128, time);
    } else if (d->finger_state[slot] == FINGER_KEYPAD && slot == 0 && d->digit >= 0) {
        brenix_key_event e = {};
        // Sent as a PC key: digits 0..9 become '0'..'9', and 10..15 become 'a'..'f', so 12 sends
        // 'c'.
        e.note = d->digit < 10 ? '0' + d->digit : 'a' + d->digit - 10;
        e.flags = BRENIX_KEY_PC | BRENIX_KEY_DOWN;
        e.t = time;
        d->digit = -1;
        send_kbd_event(d->host, &e);
    }
    // Both cleared, so a later press always counts as a new note.
    d->finger_note[slot] = d->finger_sent[slot] = -1;
    d->finger_state[slot] = FINGER_IDLE;
    draw_window(d->window, wm);
}

// [SECTION] Buttons

static int octave_step(piano_data* d, int by, window_manager* wm) {
    piano_state* s = piano_get_state(d->main);
    if (!s) return 0;
    int o = s->octave + by;
    // Clamped to 0..9. Every piano and the pattern editor's note keys share this octave, so the
    // whole root is redrawn.
    s->octave = o < 0 ? 0 : o > PIANO_TOP_OCTAVE ? PIANO_TOP_OCTAVE : o;
    draw_window(wm->root, wm);
    return 0;
}

static int plus_action(void* ud, wm_window*, window_manager* wm) { return octave_step((piano_data*)ud, 1, wm); }
// Autorepeat is set on these buttons in create, so holding one keeps stepping.
static int minus_action(void* ud, wm_window*, window_manager* wm) { return octave_step((piano_data*)ud, -1, wm); }

static int octave_menu_action(void* ud, wm_window* win, window_manager* wm) {
    piano_data* d = (piano_data*)ud;
    piano_state* s = piano_get_state(d->main);
    int item = win->action_result;
    // The chosen item equals the octave; values outside 0..9 leave it unchanged.
    if (s && item >= 0 && item <= PIANO_TOP_OCTAVE) s->octave = item;
    draw_window(wm->root, wm);
    return 0;
}

static wm_window* make_button(piano_data* d, const char* name, int icon, int from_right, uint16_t flags,
                              wm_action_handler action, window_manager* wm) {
    int s = wm->control_size;
    if (d->host) set_button_icon(icon, d->host);
    wm->opt_button_flags = flags;
    wm_window* b = new_window(name, 0, 0, s, d->window->ysize, wm->button_color, d->window, button_handler, wm);
    // The button spans 100% - from_right * s to 100% - (from_right - 1) * s. With s = 20 on a
    // 400-pixel piano, minus sits at 360..380 and plus at 380..400.
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, from_right * s, WCTL_END);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, (from_right - 1) * s, WCTL_END);
    set_window_controller(b, 1, wm, 0, WCTL_END);
    set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    button_set_text_color(b, wm->color2);
    set_action_handler(b, action, d, wm);
    return b;
}

static void create(piano_data* d, wm_window* win, window_manager* wm) {
    d->window = win;
    // Not linked yet while the main window itself is being made: the tree's host is the main
    // window then (the pattern editor's piano); a piano made later finds it by search.
    wm_window* host = (wm_window*)win->host;
    // The host is used directly only when it runs brenix_handler; otherwise the main window is
    // searched for.
    d->host = host && host->handler == brenix_handler ? host : find_brenix_win(wm);
    d->main = d->host ? (brenix_main_data*)d->host->data : nullptr;
    win->font = wm->font_medium_mono;
    for (int i = 0; i < PIANO_FINGERS; i++) d->finger_note[i] = d->finger_sent[i] = -1;
    // All -1: no tinted note, no menu built yet, no digit chosen.
    d->last_note = d->menu_octave = d->digit = -1;
    // At most two pianos register.
    if (piano_state* s = piano_get_state(d->main)) add_window(s, win);
    // The octave button shares the rightmost place with plus; show_buttons shows only one of them.
    d->octave_button = make_button(d, brenix_get_string(TEXT_SELECT_OCTAVE), ICON_OCTAVE, 1,
                                   BUTTON_FLAG_NO_FRAME, octave_menu_action, wm);
    d->minus_button = make_button(d, "-", ICON_MINUS, 2, BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT, minus_action, wm);
    d->plus_button = make_button(d, "+", ICON_PLUS, 1, BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT, plus_action, wm);
}

wm_window* piano_new_preview(wm_window* pane, wm_window* main_win, window_manager* wm) {
    wm_window* piano = new_window("Preview piano", 0, 0, 1, 1, pane->color, pane, main_win, piano_handler, wm);
    if (!piano) return nullptr;
    set_window_controller(piano, 0, wm, 0, WCTL_END);
    set_window_controller(piano, 1, wm, 0, WCTL_END);
    set_window_controller(piano, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    // Full pane width, and pane height less the element space.
    set_window_controller(piano, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->ui_space, WCTL_END);
    show_window(piano);
    return piano;
}

// [SECTION] Handler

static int finger_slot(const wm_event* e) {
    bool touch = e->type == WM_EVT_TOUCH_BEGIN || e->type == WM_EVT_TOUCH_MOVE || e->type == WM_EVT_TOUCH_END;
    // Touch events use the scancode as the finger slot; all mouse events use slot 0.
    return touch ? e->scancode : 0;
}

int piano_handler(wm_event* event, window_manager* wm) {
    // Asked before any data exists, so it is answered before win->data is read.
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(piano_data);
    wm_window* win = event->window;
    piano_data* d = (piano_data*)win->data;
    if (!d) return 0;
    int slot = finger_slot(event);
    // Event coordinates are screen-based; keys are looked up from the window's own origin.
    int px = event->x - win->screen_x, py = event->y - win->screen_y;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:
        create(d, win, wm);
        return 1;
    case WM_EVT_BEFORE_CLOSE:
        if (piano_state* s = piano_get_state(d->main)) remove_window(s, win);
        return 0;
    case WM_EVT_DRAW:
        piano_draw(d, -1, -1, wm);
        return 1;
    case WM_EVT_UNFOCUS:
        // Losing focus forgets the keypad digit, so a later release sends nothing.
        d->digit = -1;
        return 0;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:
        // Moves and presses without the left button are consumed without playing.
        if (!(event->key & MOUSE_BUTTON_LEFT)) return 1;
        [[fallthrough]];
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_MOVE:
        // Press and move both call finger_press, which makes dragging slide from key to key; slots
        // beyond PIANO_FINGERS are ignored.
        if (slot < PIANO_FINGERS) finger_press(d, slot, px, py, event->time, wm);
        return 1;
    case WM_EVT_MOUSE_UP:
        if (!(event->key & MOUSE_BUTTON_LEFT)) return 1;
        [[fallthrough]];
    case WM_EVT_TOUCH_END:
        if (slot < PIANO_FINGERS) finger_release(d, slot, event->time, wm);
        return 1;
    default:
        return 0;
    }
}
