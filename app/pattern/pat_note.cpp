// app/pattern/pat_note.cpp: note entry. A key flows as:
//   table view key -> cursor2field (keymap, field at the cursor) -> send_kbd_event
//     edit mode, a cell edit code: one undoable SET_NOTE_STEP / insert / backspace action
//     otherwise: translated to a note (octave, key slots) -> engine key-event ring
//   audio thread plays it -> UI ring echo -> handle_kbd_out_event -> piano light and, in
//     edit mode, the note written into the cell (the cursor moves by the edit step).
// The 32 key slots remember which computer key holds which note, so its release stops that
// note even after the octave changed or the key's character went into a field.
#include "app/pattern/pat_note.h"

#include <algorithm>
#include <cstring>

#include "app/brenix_main.h"
#include "app/pattern/pat_actions.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/piano.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "wm/wm_event.h"
#include "wm/wm_keymap.h"
#include "wm/wm_window.h"

constexpr int MAIN_SECTION = 0;
constexpr int ACTION_NOTE_LAST = 54;
constexpr int ACTION_NOTE_OFF = 58, ACTION_SET_PITCH = 59, ACTION_PREV_TRACK = 60;
constexpr int ACTION_INS = 91, ACTION_DEL = 92, ACTION_BACKSPACE = 93;
constexpr int NOTE_KEY_OFFSET = 162;  // note key code = action + 162
constexpr int FULL_VEL = 129;
constexpr uint16_t MAX_MOD = 0xFFFF;

struct entry {
    brenix_main_data* d;
    pat_editor_data*  ed;
    pat_table_data*   td;
    brenix_pattern*   p;
    int               pat, track, column, line;
};

// The editor's state when a cell under the cursor can be edited; false otherwise.
static bool find_cell(wm_window* win, const char* caller, entry* en) {
    memset(en, 0, sizeof(*en));
    en->d = pat_main_of(win, caller);
    if (!en->d) return false;
    en->ed = (pat_editor_data*)en->d->pat_editor_data;
    en->td = (pat_table_data*)en->d->pat_table_data;
    en->pat = get_pat_num(en->d->win);
    en->p = en->pat < 0 ? nullptr : brenix_get_pattern(en->pat, en->d->engine);
    if (!en->p || !en->td) return false;
    get_cursor_position(en->d->win, &en->track, &en->column, &en->line);
    return en->line >= 0 && en->line < en->p->lines && en->track >= 0 && en->track < en->p->channels;
}

static brenix_note current_cell(const entry& en) {
    return brenix_note_load(&en.p->data[(size_t)en.line * (size_t)en.p->data_xsize + (size_t)en.track]);
}

static bool on_note_letter(const entry& en) {
    int pos = 0, field = pat_column_field(en.td, en.column, &pos);
    return field == PAT_FIELDS || (field == PAT_FIELD_NOTE && pos == 0);
}

static void focus_editor(brenix_main_data* d) {
    pat_editor_data* ed = (pat_editor_data*)d->pat_editor_data;
    if (d->pat_editor && !(ed && ed->busy)) set_focus_window(d->pat_editor, d->win->wm);
}

// One SET_NOTE_STEP (or insert / backspace) action at the cursor, one undo level.
static void record_cell(const entry& en, uint32_t type, const brenix_note* cell) {
    undo_action a = {};
    create_pat_action(&a, en.pat, type, en.d->win);
    if (type == BRENIX_ACTION_SET_NOTE_STEP) a.par1 |= (uint32_t)std::clamp(en.d->edit_step, 0, 255) << 24;
    if (cell) {
        memcpy(&a.par3, cell, 4);
        memcpy(&a.par4, (const uint8_t*)cell + 4, 4);
    }
    pat_add_action(&a, en.d);
}

// [SECTION] Cell edits by key

static int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digit typed into the field under the cursor; each field stops at its own maximum, so a
// digit never wraps a value (FFFF into a module field would truncate to 0: no module).
static brenix_note type_digit(brenix_note c, int field, int pos, int width, int digit) {
    int s = (width - pos - 1) * 4;
    uint32_t keep = ~(0xFu << s), d = (uint32_t)digit << s;
    switch (field) {
    case PAT_FIELD_NOTE:
        if (c.note >= 1 && c.note <= 127) c.note = (uint8_t)(std::min(digit, 9) * 12 + (c.note - 1) % 12 + 1);
        break;
    case PAT_FIELD_VEL:
        c.vel = (uint8_t)std::min<uint32_t>((d | ((c.vel ? c.vel - 1u : 0u) & keep)) + 1, FULL_VEL);
        break;
    case PAT_FIELD_MOD:
        c.mod = (uint16_t)std::min<uint32_t>((d | ((c.mod ? c.mod - 1u : 0u) & keep)) + 1, MAX_MOD);
        break;
    case PAT_FIELD_CTL: c.ctl = (uint8_t)(d | (c.ctl & keep)); break;
    case PAT_FIELD_EFF: c.effect = (uint8_t)(d | (c.effect & keep)); break;
    case PAT_FIELD_XX: c.ctl_val = (uint16_t)((d | ((c.ctl_val >> 8) & keep)) << 8 | (c.ctl_val & 0xFF)); break;
    case PAT_FIELD_YY: c.ctl_val = (uint16_t)((c.ctl_val & 0xFF00) | ((d | (c.ctl_val & keep)) & 0xFF)); break;
    default: break;
    }
    return c;
}

// Delete clears the field under the cursor; on the note field note, velocity and module.
static brenix_note delete_field(brenix_note c, int field) {
    switch (field) {
    case PAT_FIELD_VEL: c.vel = 0; break;
    case PAT_FIELD_MOD: c.mod = 0; break;
    case PAT_FIELD_CTL:
    case PAT_FIELD_EFF: c.ctl = c.effect = 0; break;
    case PAT_FIELD_XX:
    case PAT_FIELD_YY: c.ctl_val = 0; break;
    default: c.note = c.vel = 0, c.mod = 0; break;
    }
    return c;
}

// Steps 2-6 of a computer key in edit mode; false when the key goes on to translation.
static bool edit_cell(const entry& en, brenix_key_event* evt) {
    bool down = evt->flags & PAT_KEY_DOWN;
    int code = evt->note, pos = 0, field = pat_column_field(en.td, en.column, &pos);
    brenix_note c = current_cell(en);
    uint32_t type = BRENIX_ACTION_SET_NOTE_STEP;
    bool focus = true;
    switch (code) {
    case PAT_KEY_NOTE_OFF: case PAT_KEY_SET_PITCH: case PAT_KEY_PREV_TRACK:
        if (!down) return true;
        c.note = code == PAT_KEY_NOTE_OFF ? BRENIX_CMD_NOTE_OFF : code == PAT_KEY_SET_PITCH ? BRENIX_CMD_SET_PITCH : BRENIX_CMD_PREV_TRACK;
        c.mod = code == PAT_KEY_SET_PITCH ? (uint16_t)(evt->mod + 1) : 0;
        break;
    case PAT_KEY_DELETE:
        if (!down) return true;
        c = delete_field(c, field);
        break;
    case PAT_KEY_INSERT: case PAT_KEY_BACKSPACE:
        if (!down) return true;
        type = code == PAT_KEY_INSERT ? BRENIX_ACTION_TRACK_INSERT_NOTE : BRENIX_ACTION_TRACK_DELETE_NOTE;
        break;
    default: {
        if (on_note_letter(en)) return false;
        int digit = hex_digit(code);
        if (!down || digit < 0) return true;
        c = type_digit(c, field, pos, en.td->field_width[field], digit);
        focus = evt->flags & PAT_KEY_FOCUS;
        break;
    }
    }
    record_cell(en, type, type == BRENIX_ACTION_SET_NOTE_STEP ? &c : nullptr);
    if (focus) focus_editor(en.d);
    return true;
}

// [SECTION] Translation into notes

// Step 7: the key's note from the octave and the key slots; false when nothing is sent.
static bool translate(brenix_main_data* d, pat_table_data* td, brenix_key_event* evt) {
    evt->flags = (evt->flags & ~PAT_KEY_PC) | PAT_KEY_TRANSLATED;
    int code = evt->note;
    evt->note = -1;
    if (code < PAT_KEY_NOTE_FIRST || code > PAT_KEY_NOTE_LAST || !td) return false;
    uint32_t* slots = td->pat_key_slot;
    if (!(evt->flags & PAT_KEY_DOWN)) {
        for (int i = 0; i < PAT_KEY_SLOTS; i++) {
            if ((slots[i] & 0xFFFF) != (uint32_t)code || !slots[i]) continue;
            evt->note = (int)(slots[i] >> 16) - 1;  // the note it played, whatever the octave now
            slots[i] = 0;
            return true;
        }
        return false;
    }
    piano_state* ps = piano_get_state(d);
    int note = (ps ? ps->octave : 3) * 12 + (code - PAT_KEY_NOTE_FIRST);
    if (note > PAT_TOP_NOTE) return false;
    uint32_t want = (uint32_t)(note + 1) << 16 | (uint32_t)code;
    int free_slot = -1;
    for (int i = 0; i < PAT_KEY_SLOTS; i++) {
        uint32_t s = slots[i];
        if (s == want) {
            evt->note = note;
            return true;
        }
        if (s && ((s >> 16) == (want >> 16) || (s & 0xFFFF) == (uint32_t)code)) return false;
        if (!s && free_slot < 0) free_slot = i;
    }
    if (free_slot < 0) return false;
    slots[free_slot] = want;
    evt->note = note;
    return true;
}

// Steps 7-9: translate a computer key, drop what is no note, focus, and send.
static void send_note(brenix_main_data* d, pat_table_data* td, brenix_key_event* evt) {
    bool pc = (evt->flags & PAT_KEY_PC) && !(evt->flags & PAT_KEY_TRANSLATED);
    if (pc && !translate(d, td, evt)) return;
    if (evt->flags & PAT_KEY_TRANSLATED) {
        if (evt->note < 0 || evt->note > PAT_TOP_NOTE) return;
        if ((evt->flags & PAT_KEY_DOWN) && (evt->flags & PAT_KEY_FOCUS) && d->edit_mode) focus_editor(d);
    } else if (evt->note < 0 && !(evt->flags & PAT_KEY_PITCH)) {
        return;
    }
    brenix_send_key_event(evt, d->engine);
}

void send_kbd_event(wm_window* win, brenix_key_event* evt) {
    entry en;
    bool cell = find_cell(win, "send_kbd_event", &en);
    if (!en.d || !en.d->engine) return;
    bool pc = (evt->flags & PAT_KEY_PC) && !(evt->flags & PAT_KEY_TRANSLATED);
    if (pc && en.d->edit_mode && cell && edit_cell(en, evt)) return;
    send_note(en.d, en.td, evt);
}

// [SECTION] Keys of the table view

static bool is_hex_char(int key) { return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f'); }

static void send_code(pat_editor_data* ed, int code, bool key_up, uint32_t time, uint32_t extra_flags) {
    brenix_key_event e = {};
    e.note = code;
    e.t = time;
    if (!key_up) {
        e.vel = 128;
        e.mod = (uint16_t)(ed->main->engine ? ed->main->engine->lgen : 0);
        e.flags = PAT_KEY_FOCUS | PAT_KEY_DOWN | PAT_KEY_PC | PAT_KEY_TABLE;
    } else {
        e.flags = PAT_KEY_FOCUS | PAT_KEY_PC;
    }
    e.flags |= extra_flags;
    send_kbd_event(ed->main_win, &e);
}

// A note key whose release typed a character into a field: its note may still sound (it
// was pressed on the note letter), so its slot is freed and the played note is released.
static void release_note_key(pat_editor_data* ed, int code, uint32_t time) {
    brenix_key_event e = {};
    e.note = code;
    e.t = time;
    e.flags = PAT_KEY_FOCUS | PAT_KEY_PC;
    send_note(ed->main, (pat_table_data*)ed->main->pat_table_data, &e);
}

int cursor2field(wm_event* event, int key_up, pat_editor_data* ed) {
    if (!ed || !ed->main) return -1;
    window_manager* wm = ed->win->wm;
    int mods = event->flags & 0x1F;
    // The MIDI parameters as the table view's own lookup passes them.
    int action = keymap_get_action(nullptr, MAIN_SECTION, event->key, mods, (uint32_t)event->x, (uint32_t)event->y, wm);
    bool note_key = action >= PAT_KEY_NOTE_ACTION0 && action <= ACTION_NOTE_LAST;
    int note_code = action + NOTE_KEY_OFFSET;
    if (!ed->main->edit_mode) {
        if (!note_key) return -1;
        send_code(ed, note_code, key_up, event->time, 0);
        return 0;
    }
    entry en;
    bool letter = !find_cell(ed->main_win, "cursor2field", &en) || on_note_letter(en);
    if (!letter && !mods && is_hex_char(event->key)) {
        send_code(ed, event->key, key_up, event->time, 0);
        if (key_up && note_key) release_note_key(ed, note_code, event->time);
        return 0;
    }
    int code;
    switch (action) {
    case ACTION_NOTE_OFF: code = PAT_KEY_NOTE_OFF; break;
    case ACTION_SET_PITCH: code = PAT_KEY_SET_PITCH; break;
    case ACTION_PREV_TRACK: code = PAT_KEY_PREV_TRACK; break;
    case ACTION_INS: code = PAT_KEY_INSERT; break;
    case ACTION_DEL: code = PAT_KEY_DELETE; break;
    case ACTION_BACKSPACE: code = PAT_KEY_BACKSPACE; break;
    default:
        if (!note_key) return -1;
        code = note_code;
        break;
    }
    send_code(ed, code, key_up, event->time, 0);
    return 0;
}

// [SECTION] Echo from the audio thread

void handle_kbd_out_event(wm_window* win, const brenix_key_event* evt) {
    if (!(evt->flags & PAT_KEY_TRANSLATED)) return;
    brenix_main_data* d = pat_main_of(win, "handle_kbd_out_event");
    if (!d) return;
    bool down = evt->flags & PAT_KEY_DOWN;
    piano_key_highlight(evt->note, down, d->win);
    entry en;
    if (!down || !d->edit_mode || !find_cell(win, "handle_kbd_out_event", &en)) return;
    // A cell holds notes 1..127 as note + 1: note 127 (MIDI's top key) would become the
    // note-off command, so it is played but not written.
    if (evt->note < 0 || evt->note > 126) return;
    brenix_note c = current_cell(en);
    c.note = (uint8_t)(evt->note + 1);
    c.mod = (uint16_t)(evt->mod + 1);
    // A computer key's velocity 128 leaves the cell's own velocity.
    if ((evt->flags & PAT_KEY_PLAYED_VEL) || evt->vel <= 126) c.vel = (uint8_t)(evt->vel + 1);
    record_cell(en, BRENIX_ACTION_SET_NOTE_STEP, &c);
}

void pat_clear_key_slots(wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "pat_clear_key_slots");
    pat_table_data* td = d ? (pat_table_data*)d->pat_table_data : nullptr;
    if (td) memset(td->pat_key_slot, 0, sizeof(td->pat_key_slot));
}
