// app/pattern/piano.h: the on-screen piano ("Piano"): keys played with the mouse or up to ten
// fingers, lit by the notes that come back from the audio thread, the current octave, and
// in edit mode a keypad of digits for the pattern cursor's field. piano_state lives in the
// main window's note_state block. Code: piano.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

constexpr int PIANO_FINGERS   = 10;
constexpr int PIANO_COLUMNS   = 14;   // columns per octave: 7 white keys of 2
constexpr int PIANO_TOP_OCTAVE = 9;
constexpr int PIANO_NOTES     = 120;  // notes that are drawn lit and sent

// Shared by every piano of a main window (brenix_main_data::note_state, 40 bytes).
struct piano_state {
    int32_t    octave;        // 0..9, 3 at start; also the pattern editor's note keys
    uint32_t   highlight[4];  // bit n mod 32 of word n / 32: note n sounds
    wm_window* pianos[2];     // registered pianos, NULL = free
};
static_assert(sizeof(piano_state) <= 40, "piano_state fits the main window's note-state block");

// The main window's piano state, or NULL.
piano_state* piano_get_state(brenix_main_data* d);

// The piano window's handler (data: piano_data).
int  piano_handler(wm_event* event, window_manager* wm);
// "Preview piano" in a file dialog's preview pane, playing the main window's current module:
// the pane's width, its height less the element space; shown. NULL when it is not made.
wm_window* piano_new_preview(wm_window* pane, wm_window* main_win, window_manager* wm);
// Lights (on) or darkens note 0..127 and redraws the registered pianos.
void piano_key_highlight(int note, int on, wm_window* main_win);
// Darkens every note, without a redraw.
void piano_clean(wm_window* main_win);
// Redraws the registered pianos.
void piano_redraw_all(wm_window* main_win);

// Key geometry: the white key width K for a window h pixels high (touch: the wider keys),
// even; the column width is K / 2, and 0 means the piano is too low to have keys.
int  piano_key_xsize(int h, bool touch);
// The note under (x, y) of a piano w x h with the keyboard from C of octave, or -1.
int  piano_note_at(int x, int y, int w, int h, int octave, bool touch);
