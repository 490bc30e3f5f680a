// engine/brenix_export_midi.cpp: MIDI file export. Declarations: brenix_export_midi.h.
//
// brenix_export_to_midi: stop and suspend the engine, sort the timeline, the tempo of every
// line 0..L (L = the song end), the map of modules the patterns name; then per used module
// one track: the song walked line by line, its patterns entering a 64-entry playing table,
// their cells turned into note-on, note-off, key-pressure and control-change events through
// a note table of 64 x 32 sounding notes. The first track also carries the tempo changes.
#include "engine/brenix_export_midi.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_player.h"
#include "engine/brenix_transport.h"

constexpr int     PLAYING = 64;             // patterns playing at once
constexpr int     TRACKS = 32;              // tracks of a pattern exported
constexpr uint8_t NO_NOTE = 255;
constexpr int     USED_MAP_SIZE = 32767;    // module numbers the map holds
constexpr int     DIVISION = 24;            // ticks per quarter note: one per engine tick

// Codes of the "Wrong event delta!" log line.
enum : int { DELTA_TEMPO = 0, DELTA_PATTERN_END = 1, DELTA_RETRIGGER = 2, DELTA_NOTE = 3, DELTA_CTL = 4 };

// [SECTION] Track data

// A growing kmem block of bytes; failed is set once memory runs out.
struct midi_bytes {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool     failed = false;

    void put(const uint8_t* p, uint32_t n) {
        if (failed) return;
        if ((uint64_t)size + n > kmem_get_size(data)) {
            uint64_t room = std::max<uint64_t>((uint64_t)size + n, kmem_get_size(data) * 2 + 256);
            uint8_t* grown = room > 0xFFFFFFF0u ? nullptr : (uint8_t*)kmem_resize(data, room);
            if (!grown) {
                failed = true;
                return;
            }
            data = grown;
        }
        memcpy(data + size, p, n);
        size += n;
    }
    void put(std::initializer_list<uint8_t> list) { put(list.begin(), (uint32_t)list.size()); }
    void put_vlq(uint32_t v) {
        uint8_t b[5];
        int n = 0;
        do {
            b[n++] = (uint8_t)(v & 0x7F);
            v >>= 7;
        } while (v);
        uint8_t out[5];
        for (int i = 0; i < n; i++) out[i] = (uint8_t)(b[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
        put(out, (uint32_t)n);
    }
};

// One module's track while it is built.
struct midi_track {
    midi_bytes bytes;
    int64_t    last_tick = 0;  // tick of the last event written
    uint8_t    channel = 0;

    // An event at tick; one that would go back in time is written with delta 0.
    void event(int64_t tick, int code, std::initializer_list<uint8_t> msg) {
        int64_t delta = tick - last_tick;
        if (delta < 0) {
            klog_printf("Wrong event delta! [%d]\n", code);
            delta = 0;
        } else {
            last_tick = tick;
        }
        bytes.put_vlq((uint32_t)std::min<int64_t>(delta, 0x0FFFFFFF));
        bytes.put(msg);
    }
};

// [SECTION] The song walk

struct midi_export {
    brenix_engine*      e;
    int32_t             end;        // L, the song end
    brenix_tempo_entry* tempo;      // lines 0..L
    int32_t             playing[PLAYING];       // pattern slot or -1
    uint8_t             notes[PLAYING][TRACKS]; // sounding MIDI note or NO_NOTE
    uint32_t            pos;        // next entry of the sorted list
};

static uint8_t velocity_byte(uint8_t vel) { return vel == 0 ? 127 : (uint8_t)(((vel - 1) * 127) / 128); }

static void pattern_ended(int entry, int64_t tick, midi_track* t, midi_export* x) {
    for (int k = 0; k < TRACKS; k++) {
        uint8_t& n = x->notes[entry][k];
        if (n != NO_NOTE) t->event(tick, DELTA_PATTERN_END, {(uint8_t)(0x80 | t->channel), n, 127});
        n = NO_NOTE;
    }
    x->playing[entry] = -1;
}

// The events of one cell of track k in playing entry `entry` at tick.
static void play_cell(const brenix_note& c, int entry, int k, int64_t tick, uint32_t mod,
                      midi_track* t, midi_export* x) {
    uint8_t ch = t->channel;
    uint8_t& sounding = x->notes[entry][k];
    uint8_t v = velocity_byte(c.vel);
    bool mine = c.mod == mod + 1;
    bool note_on = false;
    if (mine && c.note >= 1 && c.note <= 127) {
        if (sounding != NO_NOTE) t->event(tick, DELTA_RETRIGGER, {(uint8_t)(0x80 | ch), sounding, 127});
        sounding = (uint8_t)(c.note - 1);
        note_on = true;
    }
    if (c.note == BRENIX_CMD_NOTE_OFF && sounding != NO_NOTE) {
        t->event(tick, DELTA_NOTE, {(uint8_t)(0x80 | ch), sounding, v});
        sounding = NO_NOTE;
    } else if (c.note == 0 && c.vel != 0 && sounding != NO_NOTE) {
        t->event(tick, DELTA_NOTE, {(uint8_t)(0xA0 | ch), sounding, v});
    } else if (note_on) {
        // Velocity 0 would be read as a note-off: a quiet note keeps 1.
        t->event(tick, DELTA_NOTE, {(uint8_t)(0x90 | ch), (uint8_t)(c.note - 1), std::max<uint8_t>(v, 1)});
    }
    if (mine && c.ctl >= 128)
        t->event(tick, DELTA_CTL, {(uint8_t)(0xB0 | ch), (uint8_t)(c.ctl - 128),
                                   (uint8_t)std::min(127, c.ctl_val >> 8)});
}

// One line of a playing pattern: its tracks in order of their delay (1/32 lines).
static void play_row(int entry, int32_t line, int64_t tick, int tpl, uint32_t mod, midi_track* t,
                     midi_export* x) {
    const brenix_pattern* p = x->e->pats[x->playing[entry]];
    if (!p->data) return;
    int tracks = std::min({p->channels, p->data_xsize, TRACKS});
    const brenix_note* row = p->data + (size_t)line * (size_t)p->data_xsize;
    int order[TRACKS], delay[TRACKS];
    for (int k = 0; k < tracks; k++) {
        uint8_t fx = row[k].effect;
        delay[k] = fx >= BRENIX_FX_DELAY && fx <= BRENIX_FX_DELAY_LAST ? fx - BRENIX_FX_NO_DELAY : 0;
        order[k] = k;
    }
    std::stable_sort(order, order + tracks, [&](int a, int b) { return delay[a] < delay[b]; });
    for (int i = 0; i < tracks; i++) {
        int k = order[i];
        play_cell(row[k], entry, k, tick + (int64_t)tpl * delay[k] / 32, mod, t, x);
    }
}

// Patterns that start by line j take free playing entries; those ended leave them.
static void enter_patterns(int32_t j, midi_export* x) {
    brenix_engine* e = x->e;
    for (; x->pos < e->sorted_count; x->pos++) {
        int32_t slot = e->sorted[x->pos];
        const brenix_pattern_info& info = e->pats_info[slot];
        if (info.x > j) break;
        if ((int64_t)info.x + e->pats[slot]->lines <= j) continue;
        for (int32_t& p : x->playing)
            if (p < 0) {
                p = slot;
                break;
            }
    }
}

static void build_track(uint32_t mod, bool first, midi_track* t, midi_export* x) {
    brenix_engine* e = x->e;
    const msynth_module* m = &e->net->mods[mod];
    t->channel = (uint8_t)(m->midi_out_ch & 15);
    uint32_t name_len = (uint32_t)strnlen(m->name, sizeof(m->name));
    t->bytes.put({0x00, 0xFF, 0x03});
    t->bytes.put_vlq(name_len);
    t->bytes.put((const uint8_t*)m->name, name_len);
    int32_t bank = m->midi_out_bank, prog = m->midi_out_prog;
    uint8_t ch = t->channel;
    if (bank >= 0) {
        if (bank > 127) t->event(0, DELTA_CTL, {(uint8_t)(0xB0 | ch), 0x00, (uint8_t)((bank >> 7) & 127)});
        t->event(0, DELTA_CTL, {(uint8_t)(0xB0 | ch), 0x20, (uint8_t)(bank & 127)});
    }
    if (prog >= 0) t->event(0, DELTA_NOTE, {(uint8_t)(0xC0 | ch), (uint8_t)(prog & 127)});

    memset(x->notes, NO_NOTE, sizeof(x->notes));
    for (int32_t& p : x->playing) p = -1;
    x->pos = 0;
    int64_t tick = 0;
    uint32_t bpm_written = 0;
    for (int32_t j = 0; j <= x->end; j++) {
        const brenix_tempo_entry& tempo = x->tempo[j];
        if (first && tempo.bpm != bpm_written) {
            // 60000000 / BPM microseconds a beat; a tempo below 4 BPM takes the longest beat.
            uint32_t us = std::min<uint32_t>(60000000u / std::max<uint32_t>(tempo.bpm, 1), 0xFFFFFF);
            t->event(tick, DELTA_TEMPO, {0xFF, 0x51, 0x03, (uint8_t)(us >> 16), (uint8_t)(us >> 8), (uint8_t)us});
            bpm_written = tempo.bpm;
        }
        int tpl = std::max<int>(tempo.tpl, 1);
        enter_patterns(j, x);
        for (int entry = 0; entry < PLAYING; entry++) {
            int32_t slot = x->playing[entry];
            if (slot < 0) continue;
            const brenix_pattern_info& info = e->pats_info[slot];
            if (j >= (int64_t)info.x + e->pats[slot]->lines) pattern_ended(entry, tick, t, x);
            else play_row(entry, j - info.x, tick, tpl, mod, t, x);
        }
        tick += tpl;
    }
    t->bytes.put({0x00, 0xFF, 0x2F, 0x00});
}

// [SECTION] File

// Module numbers the cells of non-clone patterns name (existing modules other than Output).
static uint32_t mark_used_modules(uint8_t* used, brenix_engine* e) {
    msynth_net* net = e->net;
    uint32_t count = 0;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        brenix_pattern* p = brenix_get_pattern((int)s, e);
        if (!p || !p->data || (e->pats_info[s].flags & BRENIX_PAT_INFO_CLONE)) continue;
        int tracks = std::min(p->channels, p->data_xsize);
        for (int line = 0; line < p->lines; line++) {
            const brenix_note* row = p->data + (size_t)line * (size_t)p->data_xsize;
            for (int k = 0; k < tracks; k++) {
                uint32_t mod = row[k].mod;
                if (mod < 2 || mod - 1 >= (uint32_t)USED_MAP_SIZE || used[mod - 1]) continue;
                if (!msynth_get_module(mod - 1, net)) continue;
                used[mod - 1] = 1;
                count++;
            }
        }
    }
    return count;
}

static void log_used_modules(const uint8_t* used) {
    char text[128] = "MIDI export used modules: ";
    size_t n = strlen(text);
    bool any = false;
    for (int mod = 1; mod < USED_MAP_SIZE; mod++) {
        if (!used[mod]) continue;
        if (n + 16 >= sizeof(text)) {
            klog_printf("%s", text);  // long lists go out in parts
            n = 0;
        }
        n += (size_t)snprintf(text + n, sizeof(text) - n, any ? ", %x" : "%x", mod);
        any = true;
    }
    klog_printf("%s\n", text);
}

static bool put_u32_be(uint32_t v, kfs_fd f) {
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    return kfs_write(b, 1, 4, f) == 4;
}

static bool write_header(uint32_t tracks, kfs_fd f) {
    uint8_t b[6] = {0, 1, (uint8_t)(tracks >> 8), (uint8_t)tracks, 0, DIVISION};
    return kfs_write("MThd", 1, 4, f) == 4 && put_u32_be(6, f) && kfs_write(b, 1, 6, f) == 6;
}

// Every track, in module order, into the open file. A BRENIX_MIDI_EXPORT_ result.
static int write_tracks(const uint8_t* used, kfs_fd f, midi_export* x) {
    bool first = true;
    for (uint32_t mod = 1; mod < (uint32_t)USED_MAP_SIZE; mod++) {
        if (!used[mod]) continue;
        midi_track t;
        build_track(mod, first, &t, x);
        first = false;
        bool ok = !t.bytes.failed && kfs_write("MTrk", 1, 4, f) == 4 && put_u32_be(t.bytes.size, f) &&
                  kfs_write(t.bytes.data, 1, t.bytes.size, f) == t.bytes.size;
        bool memory = t.bytes.failed;
        kmem_free(t.bytes.data);
        if (memory) return BRENIX_MIDI_EXPORT_NO_MEMORY;
        if (!ok) return BRENIX_MIDI_EXPORT_WRITE_ERROR;
    }
    return BRENIX_MIDI_EXPORT_OK;
}

// The export with the engine stopped and suspended.
static int export_song(const char* path, brenix_engine* e) {
    brenix_sort_patterns(e);
    midi_export x;
    memset(&x, 0, sizeof(x));
    x.e = e;
    x.end = e->song_lines;
    int64_t lines = (int64_t)x.end + 1;
    x.tempo = lines < INT32_MAX ? (brenix_tempo_entry*)kmem_new((uint64_t)lines * sizeof(brenix_tempo_entry),
                                                                "brenix_export_to_midi")
                                : nullptr;
    uint8_t* used = (uint8_t*)kmem_new(USED_MAP_SIZE, "brenix_export_to_midi");
    int result = BRENIX_MIDI_EXPORT_OK;
    kfs_fd f = 0;
    if (!x.tempo || !used) {
        result = BRENIX_MIDI_EXPORT_NO_MEMORY;
        goto done;
    }
    brenix_collect_tempo_changes(x.tempo, nullptr, 0, (int)lines, e);
    kmem_zero(used);
    {
        uint32_t tracks = mark_used_modules(used, e);
        log_used_modules(used);
        f = kfs_open(path, "wb");
        if (!f) {
            result = BRENIX_MIDI_EXPORT_OPEN_FAILED;
            goto done;
        }
        result = write_header(std::min<uint32_t>(tracks, 0xFFFF), f) ? write_tracks(used, f, &x)
                                                                     : BRENIX_MIDI_EXPORT_WRITE_ERROR;
        if (kfs_close(f) != 0 && result == BRENIX_MIDI_EXPORT_OK) result = BRENIX_MIDI_EXPORT_WRITE_ERROR;
        if (result != BRENIX_MIDI_EXPORT_OK) brenix_export_remove_file(path);  // no cut file left
    }
done:
    kmem_free(used);
    kmem_free(x.tempo);
    return result;
}

int brenix_export_to_midi(const char* path, brenix_engine* e) {
    if (!e || !e->net || !path) return BRENIX_MIDI_EXPORT_OPEN_FAILED;
    brenix_stop(e);
    brenix_engine_suspend(e);
    int result = export_song(path, e);
    brenix_engine_resume(e);
    if (result != BRENIX_MIDI_EXPORT_OK) klog_printf("brenix_export_to_midi() error %d\n", result);
    return result;
}
