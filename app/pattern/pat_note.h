// app/pattern/pat_note.h: note entry: computer keys, the editor's touch buttons, the piano and the
// theremin become live notes through the song engine's key-event ring, and in edit mode
// edits of the cell under the cursor; the audio thread's echo of each played note lights
// the piano and writes the note into the pattern. cursor2field and send_kbd_event are
// declared with the editor (pat_editor.h). Code: pat_note.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"
#include "wm/wm.h"

// Key codes in the note field of an untranslated computer-key event.
enum : int32_t {
    PAT_KEY_BACKSPACE  = 8,
    PAT_KEY_INSERT     = 144,
    PAT_KEY_DELETE     = 145,
    PAT_KEY_NOTE_FIRST = 181,  // the 36 note keys: keymap actions 19..54 + 162
    PAT_KEY_NOTE_LAST  = 216,
    PAT_KEY_NOTE_OFF   = 220,
    PAT_KEY_SET_PITCH  = 221,
    PAT_KEY_PREV_TRACK = 222,
};

// Key-event flags as the user interface uses them.
enum : uint32_t {
    PAT_KEY_FOCUS      = 0x01,  // the pattern editor takes the focus when editing
    PAT_KEY_DOWN       = 0x02,
    PAT_KEY_TRANSLATED = 0x04,  // the note field holds a note
    PAT_KEY_PC         = 0x08,  // a computer key not yet translated
    PAT_KEY_PITCH      = 0x10,  // theremin: the note field is a pitch
    PAT_KEY_TABLE      = 0x20,  // key-down from the table view
    PAT_KEY_PLAYED_VEL = 0x40,  // the velocity was played (MIDI keyboards)
};

constexpr int PAT_KEY_NOTE_ACTION0 = 19;   // keymap action of the first note key
constexpr int PAT_TOP_NOTE         = 119;  // notes above are not sent

// The UI side of a note echoed by the audio thread (UI ring record kind 0): lights or darkens
// its piano key and, key down in edit mode, writes it into the cell under the cursor.
void handle_kbd_out_event(wm_window* win, const brenix_key_event* event);
// Frees the computer keys' note slots (the engine reported that every note was cleaned).
void pat_clear_key_slots(wm_window* win);
