// engine/brenix_record.cpp: recording live notes, theremin pitches and controller moves
// into new patterns. Declarations and record types: brenix_record.h; the ring and fields:
// brenix_rec_state in brenix_engine.h; the undoable injection: brenix_action.cpp.
//
// Threads and hand-overs:
//   user interface  brenix_record_start: fields set and state 1 under the engine lock, then
//                   the record thread and playback start. Every change of the state is
//                   made under the engine lock, since the render reads it as a plain field
//   audio thread    the writers (key events, commands, MIDI-bound controllers, Sound2Ctl):
//                   brenix_record_has_room, then write_time, the type byte and the fields;
//                   it alone moves wp (release) and sets overflow when the ring is full
//   record thread   brenix_record_thread: the waiting bytes to a scratch file of this
//                   recording every 50 ms (its name in rec.file, which the user interface
//                   reads only once the thread is joined); it alone moves rp (release); it
//                   ends when the state is no longer 1 or the ring overflowed, and then sets
//                   the state to 0
//   user interface  brenix_record_stop: state 1 -> 2 under the engine lock (no writer is
//                   then inside a record), waits for 0, joins the thread, decodes the file
//                   into the patterns and adds them with one BRENIX_ACTION_RECORD
//
// Index: [SECTION] Helpers, Writers, Record thread, Decoding, Patterns, Start and stop.
#include "engine/brenix_record.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "base/small_math.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_window.h"

constexpr uint32_t REC_RING_MASK = BRENIX_REC_RING_SIZE - 1;
constexpr uint32_t REC_MAX_WAITING = BRENIX_REC_RING_SIZE - 17;  // room for one more record
constexpr int      DRAIN_PERIOD_MS = 50;
constexpr int      STOP_WAITS = 40;                // 40 x 50 ms: the stop waits 2 s at most
constexpr int32_t  THEREMIN_NO_LINE = -999999;     // the next theremin event opens a line
constexpr int      BAR_LINES_PER_GRID = 8;
constexpr int      CTL_TRACKS = BRENIX_MAX_TRACKS; // controller kinds while recording
constexpr int      PATTERN_HEIGHT = 32;
constexpr uint8_t  FX_DELAY_BASE = 0x40;           // + p: the cell waits p/32 line
constexpr uint8_t  FX_SLIDE_TO_NOTE = 0x03;
constexpr uint8_t  VELOCITY_FULL = 128;
constexpr int      MAX_VARINT_BYTES = 5;

static const char* const LOG_NAMES[BRENIX_REC_KINDS] = {"Kbd", "Theremin", "Ctls", "Sound2Ctl"};
static const char* const PATTERN_NAMES[BRENIX_REC_KINDS] = {"Keys", "Theremin", "Ctls", "Sound2Ctl"};
// Background colours: grey with one or two channels at 255.
static const uint8_t PATTERN_BG[BRENIX_REC_KINDS][3] = {
    {255, 128, 128}, {128, 255, 128}, {128, 128, 255}, {128, 255, 255}};

// One kind's pattern while the stop builds it.
struct rec_pattern {
    brenix_note* cells;      // kmem block of tracks x lines, NULL = no pattern
    int32_t      tracks;
    int32_t      lines;
    int32_t      start;      // line of row 0
    int32_t      used;       // controller kinds: tracks taken so far
};

// [SECTION] Helpers

static int32_t load_state(const brenix_engine* e) {
    return brenix_shared_load(e->recording, std::memory_order_acquire);
}

static void store_state(brenix_engine* e, int32_t state) {
    brenix_shared_store(e->recording, state, std::memory_order_release);
}

// The state changes under the engine lock: the render reads it as a plain field.
static void set_state(brenix_engine* e, int32_t state) {
    brenix_engine_lock(e);
    store_state(e, state);
    brenix_engine_unlock(e);
}

// 1 -> 0 or 1 -> 2 as one step; false when the state was not 1.
static bool leave_recording(brenix_engine* e, int32_t to) {
    int32_t expected = 1;
    return std::atomic_ref<int32_t>(e->recording).compare_exchange_strong(expected, to,
                                                                          std::memory_order_acq_rel);
}

// The scratch file's name for a log line; while none exists, the name its files begin with.
static const char* file_name(const brenix_engine* e) {
    return e->rec.file[0] ? e->rec.file : "3:/brenix_rec_data";
}

// Deletes this recording's scratch file, if it made one.
static void remove_file(brenix_engine* e) {
    if (e->rec.file[0]) kfs_remove_file(e->rec.file);
    e->rec.file[0] = 0;
}

static void reset_buttons(brenix_engine* e) {
    if (e->win) send_simple_event(e->win, WM_EVT_RESET_BUTTONS, e->win->wm);
}

// The song position in 1/32 line. Before the first tick of playback the line is still one
// before the start; a note played then belongs to the start.
static int32_t current_time(const brenix_engine* e) {
    if (e->line < 0) return 0;
    return e->line * 32 + e->tick * 32 / std::max<int>(e->tpl, 1);
}

// [SECTION] Writers (audio thread)

// A miss raises overflow: from then on the writes keep nothing and the record thread ends
// the recording, so nothing recorded after a gap is kept.
bool brenix_record_has_room(brenix_engine* e) {
    if (!e || !e->rec.ring || load_state(e) != 1) return false;
    uint32_t wp = brenix_shared_load(e->rec.wp);
    uint32_t rp = brenix_shared_load(e->rec.rp, std::memory_order_acquire);
    if (((wp - rp) & REC_RING_MASK) <= REC_MAX_WAITING) return true;
    brenix_shared_store(e->rec.overflow, (uint8_t)1, std::memory_order_release);
    return false;
}

void brenix_record_write_byte(uint8_t byte, brenix_engine* e) {
    brenix_rec_state& r = e->rec;
    if (!r.ring || brenix_shared_load(r.overflow)) return;
    uint32_t wp = brenix_shared_load(r.wp);
    uint32_t rp = brenix_shared_load(r.rp, std::memory_order_acquire);
    if (((wp + 1) & REC_RING_MASK) == rp) {
        // Never over unread bytes: the recording ends at the last whole record.
        brenix_shared_store(r.overflow, (uint8_t)1, std::memory_order_release);
        return;
    }
    r.ring[wp] = byte;
    brenix_shared_store(r.wp, (wp + 1) & REC_RING_MASK, std::memory_order_release);
}

void brenix_record_write_varint(uint32_t value, brenix_engine* e) {
    while (value >= 0x80) {
        brenix_record_write_byte((uint8_t)(value | 0x80), e);
        value >>= 7;
    }
    brenix_record_write_byte((uint8_t)value, e);
}

void brenix_record_write_ctl(uint32_t ctl, uint32_t value, uint32_t mod, brenix_engine* e) {
    if (!brenix_record_has_room(e)) return;
    brenix_record_write_time(BRENIX_REC_PAT_CTLS, 0, 1, e);
    brenix_record_write_byte(BRENIX_REC_CTL, e);
    brenix_record_write_varint(ctl, e);
    brenix_record_write_varint(value, e);
    brenix_record_write_varint(mod, e);
}

void brenix_record_write_time(int kind, int32_t time, uint32_t flags, brenix_engine* e) {
    brenix_rec_state& r = e->rec;
    if (!r.ring || kind < 0 || kind >= BRENIX_REC_KINDS || brenix_shared_load(r.overflow)) return;
    if (flags & 1) time = current_time(e);
    int32_t line = std::max(e->line, 0);
    uint32_t delta = 0;
    if (r.first) {
        r.first_time = r.last_time = time;
        for (int k = 0; k < BRENIX_REC_KINDS; k++) r.tracks[k] = r.start_line[k] = r.lines[k] = r.used[k] = 0;
        r.first = 0;
    } else {
        delta = (uint32_t)time - (uint32_t)r.last_time;
    }
    if (!r.used[kind]) {
        r.used[kind] = 1;
        r.start_line[kind] = line;
        if (kind >= BRENIX_REC_PAT_CTLS) r.tracks[kind] = CTL_TRACKS;
    }
    r.lines[kind] = std::max(r.lines[kind], line - r.start_line[kind] + 1);
    brenix_record_write_varint(delta, e);
    r.last_time = time;
}

// [SECTION] Record thread

// Appends what waits in the ring to the scratch file, opening it on first use. False on a
// failure (logged); *moved gets the bytes taken.
static bool drain(brenix_engine* e, kfs_fd* f, uint32_t* moved) {
    brenix_rec_state& r = e->rec;
    uint32_t rp = brenix_shared_load(r.rp);
    uint32_t wp = brenix_shared_load(r.wp, std::memory_order_acquire);
    uint32_t n = (wp - rp) & REC_RING_MASK;
    *moved = n;
    if (n == 0) return true;
    if (!*f) {
        // "3:/" is the shared /tmp: a name of this recording alone, created exclusively.
        *f = kfs_open_scratch(BRENIX_REC_FILE_PREFIX, "", r.file, sizeof(r.file));
        if (!*f) {
            klog_printf("Record error. Can't open file %s\n", file_name(e));
            return false;
        }
    }
    uint32_t first = std::min<uint32_t>(n, BRENIX_REC_RING_SIZE - rp);
    bool ok = kfs_write(r.ring + rp, 1, first, *f) == first;
    if (ok && n > first) ok = kfs_write(r.ring, 1, n - first, *f) == n - first;
    if (!ok) {
        klog_printf("Record error. Can't write file %s\n", file_name(e));
        return false;
    }
    brenix_shared_store(r.rp, (rp + n) & REC_RING_MASK, std::memory_order_release);
    return true;
}

void brenix_record_thread(brenix_engine* e) {
    klog_printf("Brenix record thread begin ...\n");
    remove_file(e);
    kfs_fd f = 0;
    bool failed = false, full = false;
    for (;;) {
        int32_t state = load_state(e);
        full = brenix_shared_load(e->rec.overflow, std::memory_order_acquire) != 0;
        uint32_t moved = 0;
        if (!drain(e, &f, &moved)) {
            failed = true;
            break;
        }
        if (state != 1 || full) break;
        if (moved == 0) ktime_sleep(DRAIN_PERIOD_MS);
    }
    if (f && kfs_close(f) != 0 && !failed) {
        klog_printf("Record error. Can't write file %s\n", file_name(e));
        failed = true;
    }
    if (full && !failed) klog_printf("Record error. The record ring is full: recording stopped\n");
    // Ended by the recorder itself: the stop still turns what the file holds into patterns.
    if (f) brenix_shared_store(e->rec.pending, (uint8_t)1, std::memory_order_release);
    brenix_engine_lock(e);
    bool ended_here = leave_recording(e, 0);
    if (!ended_here) store_state(e, 0);
    brenix_engine_unlock(e);
    if (ended_here) reset_buttons(e);
    klog_printf("Brenix record thread end.\n");
}

static void thread_main(void* data) {
    brenix_record_thread((brenix_engine*)data);
}

// [SECTION] Decoding

static bool read_byte(kfs_fd f, uint32_t* out) {
    int c = kfs_getc(f);
    if (c < 0) return false;
    *out = (uint32_t)c;
    return true;
}

static bool read_varint(kfs_fd f, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < MAX_VARINT_BYTES; i++) {
        int c = kfs_getc(f);
        if (c < 0) return false;
        v |= (uint32_t)(c & 0x7F) << (7 * i);
        if (!(c & 0x80)) {
            *out = v;
            return true;
        }
    }
    return false;
}

static brenix_note* cell_at(rec_pattern& p, int track, int row) {
    return &p.cells[(size_t)row * p.tracks + track];
}

// Lengthens the pattern to row + 1 lines (new lines empty); false when it cannot.
static bool reach_row(rec_pattern& p, int row) {
    if (row < p.lines) return true;
    if (row >= BRENIX_MAX_LINES) return false;
    uint64_t size = (uint64_t)(row + 1) * p.tracks * sizeof(brenix_note);
    brenix_note* grown = (brenix_note*)kmem_resize2(p.cells, size);
    if (!grown) return false;
    p.cells = grown;
    p.lines = row + 1;
    return true;
}

struct rec_time {
    int32_t line;  // floor of t / 32
    int32_t pos;   // t mod 32
};

static void note_on(rec_pattern& p, rec_time t, uint32_t note, uint32_t vel, uint32_t mod,
                    uint32_t track, bool quantize) {
    int row = t.line - p.start + (quantize && t.pos >= 16 ? 1 : 0);
    if (!p.cells || row < 0 || track >= (uint32_t)p.tracks || note > 126 || !reach_row(p, row)) return;
    brenix_note* c = cell_at(p, (int)track, row);
    c->note = (uint8_t)(note + 1);
    c->vel = vel >= VELOCITY_FULL ? 0 : (uint8_t)(vel + 1);
    c->mod = (uint16_t)(mod + 1);
    c->ctl = 0;
    c->ctl_val = 0;
    c->effect = quantize ? 0 : (uint8_t)(FX_DELAY_BASE + t.pos);
}

// A note-off; a cell that holds a note (pressed within the same line) moves it one row on.
static void note_off(rec_pattern& p, rec_time t, uint32_t track) {
    int row = t.line - p.start;
    if (!p.cells || row < 0 || row >= p.lines || track >= (uint32_t)p.tracks) return;
    brenix_note* c = cell_at(p, (int)track, row);
    if (c->note != 0 && c->note != BRENIX_CMD_NOTE_OFF) {
        if (++row >= p.lines) return;
        c = cell_at(p, (int)track, row);
    }
    c->note = BRENIX_CMD_NOTE_OFF;
    c->effect = c->ctl = 0;
    c->ctl_val = 0;
}

static void pitch(rec_pattern& p, rec_time t, bool slide, uint32_t value, uint32_t vel, uint32_t mod,
                  uint32_t track) {
    int row = t.line - p.start;
    if (!p.cells || row < 0 || row >= p.lines || track >= (uint32_t)p.tracks) return;
    brenix_note* c = cell_at(p, (int)track, row);
    // The first pitch of a line stays a plain set-pitch; later ones slide to theirs.
    bool plain = c->note == BRENIX_CMD_SET_PITCH && c->effect == 0 && c->ctl == 0;
    c->note = BRENIX_CMD_SET_PITCH;
    c->vel = (uint8_t)(vel + 1);
    c->mod = (uint16_t)(mod + 1);
    c->ctl_val = (uint16_t)value;
    c->ctl = 0;
    c->effect = slide && !plain ? FX_SLIDE_TO_NOTE : 0;
}

// A controller move: the track of the same controller at the same sub-line position, else
// the first free one, else a random one is overwritten.
static void controller(rec_pattern& p, rec_time t, uint32_t ctl, uint32_t value, uint32_t mod,
                       bool quantize) {
    int row = t.line - p.start + (quantize && t.pos >= 16 ? 1 : 0);
    if (!p.cells || row < 0 || ctl > 254 || !reach_row(p, row)) return;
    uint8_t effect = quantize ? 0 : (uint8_t)(FX_DELAY_BASE + t.pos);
    uint8_t c1 = (uint8_t)(ctl + 1);
    int track = -1;
    for (int k = 0; k < p.tracks && track < 0; k++) {
        const brenix_note* c = cell_at(p, k, row);
        bool same = c->mod == mod + 1 && c->ctl == c1 && (quantize || c->effect == effect);
        if (c->mod == 0 || same) track = k;
    }
    if (track < 0) track = (int)((pseudo_random() & 1023) * (uint32_t)(p.tracks - 1) / 1023);
    p.used = std::max(p.used, track + 1);
    brenix_note* c = cell_at(p, track, row);
    c->ctl = c1;
    c->effect = effect;
    c->ctl_val = (uint16_t)value;
    c->mod = (uint16_t)(mod + 1);
}

// Reads the records into the patterns. A type outside 1-7, the end of the file or a record
// cut short ends the reading; what was read stays.
static void decode(kfs_fd f, rec_pattern* pats, brenix_engine* e) {
    const brenix_rec_state& r = e->rec;
    uint32_t t = (uint32_t)r.first_time;
    for (;;) {
        uint32_t delta, type, a, b, c, d;
        if (!read_varint(f, &delta) || !read_byte(f, &type)) return;
        t += delta;
        rec_time at = {(int32_t)t >> 5, (int32_t)(t & 31)};
        switch (type) {
        case BRENIX_REC_NOTE_ON:
            if (!read_byte(f, &a) || !read_byte(f, &b) || !read_varint(f, &c) || !read_varint(f, &d)) return;
            note_on(pats[BRENIX_REC_PAT_KBD], at, a, b, c, d, r.quantize_notes);
            break;
        case BRENIX_REC_NOTE_OFF:
        case BRENIX_REC_PITCH_OFF:
            if (!read_varint(f, &a)) return;
            note_off(pats[type == BRENIX_REC_NOTE_OFF ? BRENIX_REC_PAT_KBD : BRENIX_REC_PAT_THEREMIN], at, a);
            break;
        case BRENIX_REC_PITCH:
        case BRENIX_REC_PITCH_SLIDE:
            if (!read_varint(f, &a) || !read_byte(f, &b) || !read_varint(f, &c) || !read_varint(f, &d)) return;
            pitch(pats[BRENIX_REC_PAT_THEREMIN], at, type == BRENIX_REC_PITCH_SLIDE, a, b, c, d);
            break;
        case BRENIX_REC_CTL:
        case BRENIX_REC_SOUND2CTL:
            if (!read_varint(f, &a) || !read_varint(f, &b) || !read_varint(f, &c)) return;
            controller(pats[type == BRENIX_REC_CTL ? BRENIX_REC_PAT_CTLS : BRENIX_REC_PAT_SOUND2CTL], at, a,
                       b, c, r.quantize_ctls);
            break;
        default:
            return;
        }
    }
}

// [SECTION] Patterns

brenix_note* brenix_record_new_pattern(int kind, const char* name, brenix_engine* e) {
    if (!e || kind < 0 || kind >= BRENIX_REC_KINDS) return nullptr;
    brenix_rec_state& r = e->rec;
    if (r.lines[kind] <= 0) return nullptr;
    int32_t grid = e->tgrd * BAR_LINES_PER_GRID;
    if (grid > 0 && !kprofile_get_str_value("rec_no_pat_extend", nullptr, nullptr)) {
        int32_t d = r.start_line[kind] % grid;
        if (d < 0) d += grid;
        r.start_line[kind] -= d;
        r.lines[kind] += d;
    }
    r.tracks[kind] = std::clamp<int32_t>(r.tracks[kind], 1, BRENIX_MAX_TRACKS);
    r.lines[kind] = std::min<int32_t>(r.lines[kind], BRENIX_MAX_LINES);
    uint64_t size = (uint64_t)r.tracks[kind] * r.lines[kind] * sizeof(brenix_note);
    brenix_note* cells = (brenix_note*)kmem_new(size, "brenix_record_new_pattern");
    if (!cells) return nullptr;
    kmem_zero(cells);
    klog_printf("%s pattern: %d channels; %d lines.\n", name, r.tracks[kind], r.lines[kind]);
    return cells;
}

// Controller patterns lose the tracks no move took (at least one stays).
static void cut_tracks(rec_pattern& p) {
    int32_t width = std::max(p.used, 1);
    if (!p.cells || width >= p.tracks) return;
    for (int32_t row = 0; row < p.lines; row++)
        memmove(p.cells + (size_t)row * width, p.cells + (size_t)row * p.tracks, (size_t)width * sizeof(brenix_note));
    brenix_note* shrunk = (brenix_note*)kmem_resize(p.cells, (uint64_t)width * p.lines * sizeof(brenix_note));
    if (shrunk) p.cells = shrunk;
    p.tracks = width;
}

// The lowest free place on the timeline: below every pattern overlapping lines w0 .. w1.
static int32_t free_y(int32_t w0, int32_t w1, brenix_engine* e) {
    int32_t y = 0;
    for (uint32_t i = 0; i < e->pats_count; i++) {
        brenix_pattern* p = brenix_get_pattern((int)i, e);
        if (!p) continue;
        const brenix_pattern_info& info = e->pats_info[i];
        if (info.x < w1 && (int64_t)info.x + p->lines >= w0) y = std::max(y, info.y + p->ysize);
    }
    return y;
}

static void put(uint8_t*& at, const void* data, uint64_t n) {
    memcpy(at, data, n);
    at += n;
}

// Adds the patterns as one undo step: result slots, info heads, pattern heads, cells, names.
static void inject(rec_pattern* pats, brenix_engine* e) {
    uint32_t n = 0;
    int32_t w0 = INT32_MAX, w1 = INT32_MIN;
    uint64_t size = 0;
    for (int k = 0; k < BRENIX_REC_KINDS; k++) {
        if (!pats[k].cells) continue;
        n++;
        w0 = std::min(w0, pats[k].start);
        w1 = std::max(w1, pats[k].start + pats[k].lines);
        size += 4 + sizeof(brenix_pattern_image_info) + sizeof(brenix_pattern_image_head) +
                kmem_get_size(pats[k].cells) + strlen(PATTERN_NAMES[k]) + 1;
    }
    if (n == 0) return;
    uint8_t* data = (uint8_t*)kmem_new(size, "brenix_record_stop");
    if (!data) {
        klog_printf("Can't allocate %d bytes for patterns\n", (int)std::min<uint64_t>(size, INT_MAX));
        return;
    }
    kmem_zero(data);
    int32_t y = free_y(w0, w1, e);
    uint32_t seed = ktime_get_ms();
    uint8_t* at = data + (uint64_t)n * 4;
    for (int k = 0, i = 0; k < BRENIX_REC_KINDS; k++) {
        if (!pats[k].cells) continue;
        brenix_pattern_image_info info = {0, 0, pats[k].start, y + PATTERN_HEIGHT * i++};
        put(at, &info, sizeof(info));
    }
    for (int k = 0; k < BRENIX_REC_KINDS; k++) {
        if (!pats[k].cells) continue;
        brenix_pattern_image_head h;
        memset(&h, 0, sizeof(h));
        h.cells_size = kmem_get_size(pats[k].cells);
        h.data_xsize = h.channels = pats[k].tracks;
        h.data_ysize = h.lines = pats[k].lines;
        h.ysize = PATTERN_HEIGHT;
        h.flags = BRENIX_PAT_FLAG_NO_ICON;
        h.name_size = strlen(PATTERN_NAMES[k]) + 1;
        brenix_make_pattern_icon(h.icon, seed);
        memcpy(h.bg, PATTERN_BG[k], sizeof(h.bg));
        put(at, &h, sizeof(h));
    }
    for (int k = 0; k < BRENIX_REC_KINDS; k++) {
        if (!pats[k].cells) continue;
        put(at, pats[k].cells, kmem_get_size(pats[k].cells));
        put(at, PATTERN_NAMES[k], strlen(PATTERN_NAMES[k]) + 1);
    }
    undo_action a;
    memset(&a, 0, sizeof(a));
    a.type = BRENIX_ACTION_RECORD;
    a.par1 = a.par2 = n;
    a.data = data;
    if (undo_add_action(&a, &e->undo) != 0) {
        klog_printf("brenix_record_stop(): the recorded patterns could not be added\n");
        kmem_free(data);
        return;
    }
    undo_next_level(&e->undo);
}

// The scratch file into patterns, added to the song; the file is deleted.
static void build_patterns(brenix_engine* e) {
    kfs_fd f = e->rec.file[0] ? kfs_open(e->rec.file, "rb") : 0;
    if (!f) {
        klog_printf("%s not found.\n", file_name(e));
        remove_file(e);
        return;
    }
    rec_pattern pats[BRENIX_REC_KINDS];
    memset(pats, 0, sizeof(pats));
    const brenix_rec_state& r = e->rec;
    for (int k = 0; k < BRENIX_REC_KINDS; k++) {
        pats[k].cells = brenix_record_new_pattern(k, LOG_NAMES[k], e);
        if (!pats[k].cells) continue;
        pats[k].tracks = r.tracks[k];
        pats[k].lines = r.lines[k];
        pats[k].start = r.start_line[k];
    }
    decode(f, pats, e);
    kfs_close(f);
    remove_file(e);
    cut_tracks(pats[BRENIX_REC_PAT_CTLS]);
    cut_tracks(pats[BRENIX_REC_PAT_SOUND2CTL]);
    inject(pats, e);
    for (rec_pattern& p : pats) kmem_free(p.cells);
}

// [SECTION] Start and stop

// Joins a record thread that has ended or been told to end.
static void end_thread(brenix_engine* e) {
    if (kthread_is_empty(&e->rec.thread)) return;
    kthread_destroy(&e->rec.thread, INT_MAX);
    kthread_clean(&e->rec.thread);
}

void brenix_record_start(brenix_engine* e) {
    if (!e || !e->rec.ring || load_state(e) != 0) return;
    // A recording the recorder ended by itself becomes its patterns before the file goes.
    if (!kthread_is_empty(&e->rec.thread) || brenix_shared_load(e->rec.pending, std::memory_order_acquire))
        brenix_record_stop(e);
    brenix_rec_state& r = e->rec;
    int32_t metronome = kprofile_get_int_value("metronome", 0, nullptr) * 256 / 100;
    bool note_q = kprofile_get_int_value("rec_note_q", -1, nullptr) != -1;
    bool ctl_q = kprofile_get_int_value("rec_ctl_q", -1, nullptr) != -1;
    brenix_engine_lock(e);
    if (e->keys) e->keys->last_line = THEREMIN_NO_LINE;
    r.first = 1;
    brenix_shared_store(r.rp, 0u);
    brenix_shared_store(r.wp, 0u);
    brenix_shared_store(r.overflow, (uint8_t)0);
    r.metronome = metronome;
    r.quantize_notes = note_q;
    r.quantize_ctls = ctl_q;
    store_state(e, 1);
    brenix_engine_unlock(e);
    if (kthread_create(&r.thread, thread_main, e, 0) != 0) {
        klog_printf("brenix_record_start(): the record thread did not start\n");
        set_state(e, 0);
        return;
    }
    brenix_play(0, 0, -1, e);
    reset_buttons(e);
}

void brenix_record_stop(brenix_engine* e) {
    if (!e) return;
    // Under the lock: no writer is inside a record once the state has left 1.
    bool build = false;
    if (load_state(e) != 0) {
        brenix_engine_lock(e);
        build = leave_recording(e, 2) || load_state(e) == 2;
        brenix_engine_unlock(e);
    }
    if (build) {
        for (int i = 0; i < STOP_WAITS && load_state(e) != 0; i++) ktime_sleep(DRAIN_PERIOD_MS);
        set_state(e, 0);  // a thread still writing ends at its next look
    }
    end_thread(e);  // the file is read only once the thread is gone
    uint8_t pending = std::atomic_ref<uint8_t>(e->rec.pending).exchange(0, std::memory_order_acq_rel);
    if (build || pending) build_patterns(e);
    reset_buttons(e);
}

void brenix_record_deinit(brenix_engine* e) {
    if (!e) return;
    bool had_thread = !kthread_is_empty(&e->rec.thread);
    if (!had_thread && !brenix_shared_load(e->rec.pending, std::memory_order_acquire)) return;
    brenix_engine_lock(e);
    if (load_state(e) != 0) store_state(e, 2);
    brenix_engine_unlock(e);
    end_thread(e);
    set_state(e, 0);
    brenix_shared_store(e->rec.pending, (uint8_t)0, std::memory_order_release);
    remove_file(e);
}
