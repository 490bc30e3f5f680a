// engine/brenix_midi_import.cpp: standard MIDI files read into a record and converted into
// the prepared engine inside the project loader:
//
//   midi_file_load_from_fd   chunks: MThd (format, tracks, division), MTrk (raw data),
//                            others skipped; sizes bounded by the bytes the file holds
//   brenix_import_midi_file
//     set-up                 BPM, TPL and lines per beat; tempo map; "Tempo" pattern
//     pass 0                 tempo and time-signature events of the first track holding any
//     pass 1, per track      modules ("MIDI Track" -> Amplifier -> Output), the track's
//                            pattern, events -> cells at 1/32768-beat positions; unused
//                            modules removed
// Also what the XM/MOD import shares: colours and places of modules, the Amplifier.
#include "engine/brenix_midi_import.h"

#include <algorithm>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_import_reader.h"
#include "engine/brenix_load_reason.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "msynth/msynth_types.h"

constexpr int MIDI_TRACKS = 32;          // pattern tracks a MIDI track spreads its notes over
constexpr int MIDI_MAP_STEP = 256;       // tempo map growth
constexpr int MIDI_MAX_LINE = BRENIX_MAX_LINES - 2;  // a note off may go one line further
constexpr int MIDI_DEFAULT_TPQ = 96;
// Room all patterns of one import may take (64 MB): a few bytes of delta times can name a
// line hours away, and each track pattern grows to hold it.
constexpr uint64_t MIDI_MAX_CELLS = 8u << 20;

const uint8_t brenix_import_colors[32][3] = {
    {255, 0, 0},     {255, 96, 0},    {255, 192, 0},   {222, 255, 0},   {126, 255, 0},   {30, 255, 0},
    {0, 255, 67},    {0, 255, 163},   {0, 251, 255},   {0, 155, 255},   {0, 58, 255},    {37, 0, 255},
    {134, 0, 255},   {230, 0, 255},   {255, 0, 184},   {255, 0, 88},    {255, 255, 255}, {255, 175, 127},
    {255, 223, 127}, {238, 255, 127}, {190, 255, 127}, {142, 255, 127}, {127, 255, 160}, {127, 255, 207},
    {127, 253, 255}, {127, 205, 255}, {127, 157, 255}, {144, 127, 255}, {192, 127, 255}, {240, 127, 255},
    {255, 127, 220}, {255, 127, 173},
};

// [SECTION] Shared with the XM/MOD import

int brenix_import_add_module(msynth_handler handler, const char* name, uint32_t flags, int i, int bpm, int tpl,
                             msynth_net* net) {
    return msynth_add_module(-1, handler, name, flags, ((i % 6) - 2) * 128, (i / 6) * 144, 0, bpm, tpl, net);
}

void brenix_import_color_module(uint32_t mod_num, int k, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (m) memcpy(m->color, brenix_import_colors[k & 31], 3);
}

int brenix_import_add_amplifier(uint32_t flags, int bpm, int tpl, msynth_net* net) {
    int amp = msynth_add_module(-1, msynth_amplifier, "Amplifier", flags, 512, 656, 0, bpm, tpl, net);
    if (amp < 0) return -1;
    msynth_do_command((uint32_t)amp, MSYNTH_CMD_SETUP_FINISHED, net);
    msynth_toggle_link(0, (uint32_t)amp, net);
    return amp;
}

int brenix_import_new_pattern(int lines, int tracks, int x, int y, uint32_t seed, uint32_t lf, brenix_engine* e) {
    int slot = brenix_new_pattern(lines, tracks, x, y, seed, e);
    if (slot < 0) return -1;
    if (lf & BRENIX_LOAD_KEEP_MARKS) brenix_set_pattern_flags(slot, 0, BRENIX_PAT_INFO_MERGED, 1, e);
    brenix_update_pattern_icon(slot, e);
    return slot;
}

void brenix_import_put_note(int slot, int line, int track, const brenix_note* n, brenix_engine* e) {
    brenix_pattern* p = brenix_get_pattern(slot, e);
    if (!p || line < 0 || line > MIDI_MAX_LINE || track < 0 || track >= BRENIX_MAX_TRACKS) return;
    brenix_note v = *n;
    if (v.note == BRENIX_CMD_NOTE_OFF) {
        // A note that starts and ends on one line keeps its start.
        brenix_note* at = brenix_get_pattern_note(slot, track, line, e);
        if (at && at->note >= 1 && at->note <= 127) {
            line++;
            v.ctl = 0;
            v.effect = 0;
        }
    }
    if (line >= p->lines) {
        // Room grows by doubling: a copy of all cells per new line or track made long songs slow.
        if (line >= p->data_ysize)
            brenix_pattern_set_number_of_lines(slot, std::clamp(p->data_ysize * 2, line + 1, BRENIX_MAX_LINES), 0, e);
        if (brenix_pattern_set_number_of_lines(slot, line + 1, 0, e) != 0) return;
    }
    if (track >= p->channels) {
        if (track >= p->data_xsize)
            brenix_pattern_set_number_of_tracks(slot, std::clamp(p->data_xsize * 2, track + 1, BRENIX_MAX_TRACKS), e);
        brenix_pattern_set_number_of_tracks(slot, track + 1, e);
    }
    if (brenix_note* at = brenix_get_pattern_note(slot, track, line, e)) *at = v;
}

// [SECTION] Reading the file

static midi_file* midi_file_new() {
    midi_file* mf = (midi_file*)kmem_new(sizeof(midi_file), "midi_file_new");
    if (mf) memset(mf, 0, sizeof(*mf));
    return mf;
}

static midi_track* midi_track_new() {
    midi_track* t = (midi_track*)kmem_new(sizeof(midi_track), "midi_track_new");
    if (t) memset(t, 0, sizeof(*t));
    return t;
}

// A division the arithmetic cannot use (0 ticks per quarter, 0 frames or ticks per frame)
// is taken as the nearest usual one.
static void set_division(midi_file* mf, uint16_t div) {
    if (div & 0x8000) {
        int fps = -(int8_t)(div >> 8);
        mf->fps = fps == 29 ? 29.97f : (float)fps;
        mf->ticks_per_frame = div & 0xFF;
        if (mf->fps <= 0 || mf->ticks_per_frame == 0) {
            klog_printf("MIDI: SMPTE division %x has no time base, taken as 25 fps x 40\n", div);
            mf->fps = 25;
            mf->ticks_per_frame = 40;
        }
        klog_printf("MIDI FPS: %f; Ticks per frame: %d\n", mf->fps, mf->ticks_per_frame);
    } else {
        mf->ticks_per_qn = div;
        if (div == 0) {
            klog_printf("MIDI: time division 0, taken as %d ticks per quarter note\n", MIDI_DEFAULT_TPQ);
            mf->ticks_per_qn = MIDI_DEFAULT_TPQ;
        }
        klog_printf("MIDI Ticks per quarter note: %d\n", mf->ticks_per_qn);
    }
}

// 0, or -1 when the reading must stop.
static int read_header(brenix_import_reader* r, midi_file* mf) {
    if (mf->tracks) {
        klog_printf("MIDI: a second MThd chunk, skipped\n");
        brenix_import_skip(r, 6);
        return 0;
    }
    uint16_t format = brenix_import_be16(r);
    uint16_t tracks = brenix_import_be16(r);
    uint16_t div = brenix_import_be16(r);
    if (r->short_read) return -1;
    mf->format = format;
    klog_printf("MIDI Format: %d\n", format);
    klog_printf("MIDI Number of tracks: %d\n", tracks);
    klog_printf("MIDI Time division: %x\n", div);
    set_division(mf, div);
    mf->tracks = (midi_track**)kmem_new(std::max<uint64_t>(tracks, 1) * sizeof(midi_track*), "midi_file_load_from_fd");
    if (!mf->tracks) return -1;
    mf->tracks_num = tracks;
    for (int i = 0; i < tracks; i++) mf->tracks[i] = midi_track_new();
    return 0;
}

static int read_track(brenix_import_reader* r, uint32_t size, int* next, midi_file* mf) {
    if (!mf->tracks || *next >= mf->tracks_num) {
        klog_printf("MIDI: MTrk chunk beyond the %d tracks of the header, skipped\n", mf->tracks_num);
        brenix_import_skip(r, size);
        return 0;
    }
    klog_printf("MIDI Track %d; %d bytes\n", *next, (int)size);
    midi_track* t = mf->tracks[(*next)++];
    uint64_t n = std::min<uint64_t>(size, brenix_import_left(r));
    if (n < size) klog_printf("MIDI: track data ends %llu bytes early\n", (unsigned long long)(size - n));
    if (!t) {
        brenix_import_skip(r, size);
        return 0;
    }
    t->data = (uint8_t*)kmem_new(n, "midi_file_load_from_fd");
    if (!t->data) return -1;
    brenix_import_bytes(r, t->data, n);
    return 0;
}

midi_file* midi_file_load_from_fd(kfs_fd f, int* why) {
    char magic[4];
    if (why) *why = BRENIX_REASON_NONE;
    kfs_seek(f, 0, SEEK_SET);
    bool midi = kfs_read(magic, 1, 4, f) == 4 && memcmp(magic, "MThd", 4) == 0;
    kfs_seek(f, 0, SEEK_SET);
    if (!midi) return nullptr;
    brenix_import_reader r;
    if (brenix_import_open(f, "midi_file_load_from_fd", &r) != 0) {
        if (why) *why = r.why;
        return nullptr;
    }
    midi_file* mf = midi_file_new();
    if (!mf && why) *why = BRENIX_REASON_NO_MEMORY;
    int next = 0;
    while (mf && brenix_import_left(&r) >= 8) {
        char id[4];
        brenix_import_bytes(&r, id, 4);
        uint32_t size = brenix_import_be32(&r);
        int err = 0;
        if (memcmp(id, "MThd", 4) == 0) err = read_header(&r, mf);
        else if (memcmp(id, "MTrk", 4) == 0) err = read_track(&r, size, &next, mf);
        else brenix_import_skip(&r, size);
        if (err) break;
    }
    brenix_import_close(&r);
    return mf;
}

void midi_file_remove(midi_file* mf) {
    if (!mf) return;
    for (int i = 0; mf->tracks && i < mf->tracks_num; i++) {
        if (!mf->tracks[i]) continue;
        kmem_free(mf->tracks[i]->data);
        kmem_free(mf->tracks[i]);
    }
    kmem_free(mf->tracks);
    kmem_free(mf);
}

bool midi_file_has_tracks(const midi_file* mf) {
    for (int i = 0; mf && mf->tracks && i < mf->tracks_num; i++)
        if (mf->tracks[i] && kmem_get_size(mf->tracks[i]->data) > 0) return true;
    return false;
}

// [SECTION] Conversion state

struct tempo_entry {
    uint64_t tick;
    uint16_t bpm;
    uint16_t denom;
};

struct midi_conv {
    midi_file*     mf;
    brenix_engine* e;
    uint32_t       lf;
    bool           modules;
    bool           patterns;
    int            lines_per_beat;  // L
    int            line_units;      // U = 32768 / L
    tempo_entry*   map;             // kmem, capacity from its size
    int            map_count;
    int            tempo_slot;      // -1 none
    int            amp;             // the Amplifier, -1 none yet
    int            chan_mod[16];    // module per channel (format 0) or entry 0, -1 none
    int            mods_per_track;
    int            ended;           // a pattern could not be made: the import stops
    uint64_t       cells;           // room of the patterns made, in cells
    uint8_t        full;            // the room reached MIDI_MAX_CELLS: growing events dropped
};

struct track_state {
    const uint8_t* p;
    uint64_t       n;
    uint64_t       at;
    uint64_t       tick;
    uint64_t       pos;             // 1/32768 beats
    uint64_t       rem;
    int            map_idx;
    int            denom;
    uint32_t       tempo;           // us per quarter note
    int            bank;
    int            program;
    uint8_t        status;          // running channel status, 0 none
    int            cur_mod;
    int16_t        sounding[MIDI_TRACKS];
    int            slot;
    uint16_t       used_channels;   // bit per channel that had notes or controllers
    bool           tempo_seen;
};

static int vlq(track_state* t) {
    uint32_t v = 0;
    for (int k = 0; k < 4 && t->at < t->n; k++) {
        uint8_t b = t->p[t->at++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return (int)std::min<uint32_t>(v, 0x0FFFFFFF);
}

static uint8_t data_byte(track_state* t) { return t->at < t->n ? t->p[t->at++] : 0; }

static void skip_bytes(track_state* t, uint64_t n) { t->at = n < t->n - t->at ? t->at + n : t->n; }

// [SECTION] Tempo map

static void map_append(midi_conv* c, uint64_t tick, uint64_t bpm, int denom) {
    uint64_t cap = kmem_get_size(c->map) / sizeof(tempo_entry);
    if ((uint64_t)c->map_count >= cap) {
        tempo_entry* grown = (tempo_entry*)kmem_resize(c->map, (cap + MIDI_MAP_STEP) * sizeof(tempo_entry));
        if (!grown) {
            klog_printf("MIDI: no memory for the tempo map, the tempo change is lost\n");
            return;
        }
        c->map = grown;
    }
    // The tempo effect takes 1 .. 16000 BPM.
    c->map[c->map_count++] = {tick, (uint16_t)std::clamp<uint64_t>(bpm, 1, 16000), (uint16_t)denom};
}

static void meta_tempo(midi_conv* c, track_state* t, const uint8_t* d) {
    uint32_t tempo = (uint32_t)d[0] << 16 | d[1] << 8 | d[2];
    if (tempo == 0) {
        klog_printf("MIDI: tempo 0 ignored\n");
        return;
    }
    t->tempo = tempo;
    uint64_t bpm = (uint64_t)t->denom * 15000000 / tempo;
    klog_printf("MIDI Meta Event: Set Tempo %d. BPM %d\n", (int)tempo, (int)bpm);
    map_append(c, t->tick, bpm, t->denom);
    t->tempo_seen = true;
}

static void meta_time_signature(midi_conv* c, track_state* t, const uint8_t* d) {
    // Beats shorter than a 64th note would leave no ticks per beat.
    int dd = std::min<int>(d[1], 6);
    t->denom = 1 << dd;
    uint64_t bpm = (15000000ull << dd) / t->tempo;
    klog_printf("MIDI Meta Event: Time Signature %d / %d; Metronome %d; Number of 32nd per quarter note: %d. BPM %d\n",
                d[0], t->denom, d[2], d[3], (int)bpm);
    map_append(c, t->tick, bpm, t->denom);
    t->tempo_seen = true;
}

// [SECTION] Pass 1: positions and cells

static int line_of(midi_conv* c, track_state* t) {
    return (int)std::min<uint64_t>((uint64_t)c->lines_per_beat * t->pos / 32768, (uint64_t)MIDI_MAX_LINE + 1);
}

static void add_ticks(midi_conv* c, track_state* t, uint64_t ticks) {
    uint64_t b = std::max<uint64_t>((uint64_t)c->mf->ticks_per_qn * 4 / (uint64_t)t->denom, 1);
    uint64_t v = ticks * 32768 + t->rem;
    t->pos += v / b;
    t->rem = v % b;
}

static void advance(midi_conv* c, track_state* t, uint64_t new_tick, uint32_t delta) {
    if (c->mf->ticks_per_frame) {
        double per_sec = (double)c->mf->ticks_per_frame * c->mf->fps;
        t->pos += (uint64_t)((double)delta * (double)(c->e->bpm * 32768 / 60) / per_sec);
        return;
    }
    uint64_t prev = t->tick;
    while (t->map_idx < c->map_count && c->map[t->map_idx].tick <= new_tick) {
        const tempo_entry* m = &c->map[t->map_idx];
        if (m->tick > prev) add_ticks(c, t, m->tick - prev), prev = m->tick;
        t->denom = m->denom;
        brenix_note cmd = {0, 0, 0, 0x1F, 0, m->bpm};
        if (c->tempo_slot >= 0) brenix_import_put_note(c->tempo_slot, line_of(c, t), 0, &cmd, c->e);
        t->map_idx++;
    }
    add_ticks(c, t, new_tick - prev);
}

static brenix_note* cell_at(midi_conv* c, track_state* t, int k, int line) {
    return brenix_get_pattern_note(t->slot, k, line, c->e);
}

static uint64_t room(const brenix_pattern* p) { return p ? (uint64_t)p->data_xsize * (uint64_t)p->data_ysize : 0; }

static void put(midi_conv* c, track_state* t, int k, int line, brenix_note n) {
    brenix_pattern* p = brenix_get_pattern(t->slot, c->e);
    if (!p) return;
    uint64_t before = room(p);
    if (c->cells >= MIDI_MAX_CELLS && (line + 1 >= p->data_ysize || k >= p->data_xsize)) {
        if (!c->full) klog_printf("MIDI: the song needs more than %llu pattern cells, later events dropped\n",
                                  (unsigned long long)MIDI_MAX_CELLS);
        c->full = 1;
        return;
    }
    brenix_import_put_note(t->slot, line, k, &n, c->e);
    c->cells += room(p) - before;
}

static void note_off(midi_conv* c, track_state* t, int ch, int note, int line, int delay) {
    for (int k = 0; k < MIDI_TRACKS; k++) {
        if (t->sounding[k] != ch * 256 + note) continue;
        put(c, t, k, line, {BRENIX_CMD_NOTE_OFF, 0, 0, (uint8_t)(delay ? 0x40 + delay : 0), 0, 0});
        t->sounding[k] = -1;
        return;
    }
}

static void note_on(midi_conv* c, track_state* t, int ch, int note, int vel, int line, int delay) {
    for (int k = 0; k < MIDI_TRACKS; k++) {
        brenix_note* at = cell_at(c, t, k, line);
        if (t->sounding[k] != -1 || (at && at->mod)) continue;
        t->sounding[k] = (int16_t)(ch * 256 + note);
        // MIDI note 127 would become the note-off command: it plays the highest note instead.
        uint8_t cn = (uint8_t)std::min(note + 1, 127);
        put(c, t, k, line, {cn, (uint8_t)(vel == 127 ? 0 : vel + 1), (uint16_t)(t->cur_mod + 1),
                            (uint8_t)(delay ? 0x40 + delay : 0), 0, 0});
        return;
    }
}

static void controller(midi_conv* c, track_state* t, int num, int val, int line, int delay) {
    for (int k = 0; k < MIDI_TRACKS; k++) {
        brenix_note* at = cell_at(c, t, k, line);
        if (t->sounding[k] != -1 || (at && (at->mod || at->effect || at->ctl || at->ctl_val))) continue;
        put(c, t, k, line, {0, 0, (uint16_t)(t->cur_mod + 1), (uint8_t)(delay ? 0x40 + delay : 0),
                            (uint8_t)(num + 128), (uint16_t)(val * 256)});
        return;
    }
}

static void bank_select(midi_conv* c, track_state* t, int num, int val) {
    if (num == 0) t->bank = val * 128 + (t->bank & 127);
    if (num == 32) t->bank = (t->bank & ~127) | val;
    if (c->modules && t->cur_mod >= 0) msynth_set_midi_prog((uint32_t)t->cur_mod, t->bank, t->program, c->e->net);
}

static void text_event(midi_conv* c, track_state* t, int type, const uint8_t* d, uint32_t len) {
    static const char* const kinds[8] = {"", "Text Event", "Copyright Notice", "Track Name", "Instrument Name",
                                         "Lyrics", "Marker", "Cue Point"};
    char* text = (char*)kmem_new(len + 1, "brenix_load_proj_from_fd");
    if (!text) return;
    memcpy(text, d, len);
    text[len] = 0;
    for (size_t k = strlen(text); k > 0 && text[k - 1] == ' '; k--) text[k - 1] = 0;
    klog_printf("MIDI Meta Event: %s: %s\n", kinds[type], text);
    if (type == 2 && !(c->lf & BRENIX_LOAD_KEEP_NAME)) {
        kmem_free(c->e->name);
        c->e->name = text;
        text = nullptr;
    } else if (type == 3 || type == 4) {
        if (c->modules && t->cur_mod >= 0) msynth_rename_module((uint32_t)t->cur_mod, text, c->e->net);
        if (type == 3 && t->slot >= 0) {
            brenix_set_pattern_name(t->slot, text, c->e);
            brenix_set_pattern_flags(t->slot, BRENIX_PAT_FLAG_NO_ICON, 0, 1, c->e);
        }
    }
    kmem_free(text);
}

static void meta_event(midi_conv* c, track_state* t, int pass) {
    int type = data_byte(t);
    uint32_t len = (uint32_t)vlq(t);
    const uint8_t* d = t->p + t->at;
    uint32_t have = (uint32_t)std::min<uint64_t>(len, t->n - t->at);
    skip_bytes(t, len);
    if (have < len) return;  // cut off by the end of the track
    if (pass == 0) {
        if (type == 0x51 && len == 3) meta_tempo(c, t, d);
        if (type == 0x58 && len == 4) meta_time_signature(c, t, d);
        return;
    }
    if (type == 0x20 && len == 1 && c->modules && t->cur_mod >= 0) {
        if (msynth_module* m = msynth_get_module((uint32_t)t->cur_mod, c->e->net)) m->midi_out_ch = d[0] & 15;
    }
    if (type >= 1 && type <= 7) text_event(c, t, type, d, len);
}

// [SECTION] Events of a track

static void set_current_module(midi_conv* c, track_state* t, uint8_t status, int pass) {
    int ch = status & 15;
    t->cur_mod = c->chan_mod[c->mf->format == 0 ? ch : 0];
    if (pass == 1 && c->modules && status < 0xF0 && t->cur_mod >= 0)
        if (msynth_module* m = msynth_get_module((uint32_t)t->cur_mod, c->e->net)) m->midi_out_ch = (uint8_t)ch;
}

// Pass 1 marks the channel used and sets banks and programs also when no pattern is made (a
// merge of modules alone); cells are written only into a pattern.
static void channel_event(midi_conv* c, track_state* t, uint8_t status, int pass) {
    int type = status >> 4, ch = status & 15;
    int line = 0, delay = 0;
    if (pass == 1) {
        line = line_of(c, t);
        uint64_t u = (t->pos % 32768) % (uint64_t)c->line_units;
        delay = (int)(u * 32 / (uint64_t)c->line_units);
    }
    bool write = t->slot >= 0 && line <= MIDI_MAX_LINE;
    switch (type) {
    case 0x8:
    case 0x9: {
        int note = data_byte(t) & 0x7F, vel = data_byte(t) & 0x7F;
        if (pass == 0) break;
        t->used_channels |= (uint16_t)(1 << ch);
        if (!write) break;
        if (type == 0x8 || vel == 0) note_off(c, t, ch, note, line, delay);
        else note_on(c, t, ch, note, vel, line, delay);
        break;
    }
    case 0xB: {
        int num = data_byte(t) & 0x7F, val = data_byte(t) & 0x7F;
        if (pass == 0) break;
        t->used_channels |= (uint16_t)(1 << ch);
        bank_select(c, t, num, val);
        if (write) controller(c, t, num, val, line, delay);
        break;
    }
    case 0xC:
        t->program = data_byte(t) & 0x7F;
        if (pass == 1 && c->modules && t->cur_mod >= 0)
            msynth_set_midi_prog((uint32_t)t->cur_mod, t->bank, t->program, c->e->net);
        break;
    case 0xA:
    case 0xE: skip_bytes(t, 2); break;
    case 0xD: skip_bytes(t, 1); break;
    default: break;
    }
}

// Both passes walk the same bytes; pass 0 acts only on the tempo map, pass 1 on the rest.
// Running status goes on across meta and system events, as files in the wild expect.
static void parse_track(midi_conv* c, track_state* t, int pass) {
    while (t->at < t->n && !c->ended) {
        uint32_t delta = (uint32_t)vlq(t);
        uint64_t tick = t->tick + delta;
        if (pass == 1 && delta > 0) advance(c, t, tick, delta);
        t->tick = tick;
        if (t->at >= t->n) break;
        uint8_t status = t->status;
        if (t->p[t->at] & 0x80) {
            status = t->p[t->at++];
            set_current_module(c, t, status, pass);
            if (status < 0xF0) t->status = status;
        } else if (status) {
            set_current_module(c, t, status, pass);
        }
        if (status == 0xFF) {
            meta_event(c, t, pass);
        } else if (status == 0xF0 || status == 0xF7) {
            skip_bytes(t, (uint32_t)vlq(t));
        } else if (status > 0xF0) {
            // System common and real-time messages have no length field: a length read from
            // their data byte would swallow the events after them.
            skip_bytes(t, status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0);
        } else if (status) {
            channel_event(c, t, status, pass);
        } else {
            t->at++;  // a data byte with no status before it
        }
    }
}

static void track_start(midi_conv* c, int i, track_state* t) {
    memset(t, 0, sizeof(*t));
    midi_track* mt = c->mf->tracks[i];
    t->p = mt ? mt->data : nullptr;
    t->n = mt ? kmem_get_size(mt->data) : 0;
    t->denom = 4;
    t->tempo = 500000;
    t->cur_mod = -1;
    t->slot = -1;
    for (auto& s : t->sounding) s = -1;
}

// [SECTION] Modules and patterns of a track

static void set_ctl_value(uint32_t mod_num, uint32_t ctl, int32_t v, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (m && ctl < m->ctls_num && m->ctls[ctl].val) *m->ctls[ctl].val = v;
}

static void add_track_modules(midi_conv* c, int t) {
    msynth_net* net = c->e->net;
    uint32_t flags = (c->lf & BRENIX_LOAD_KEEP_MARKS) ? BRENIX_MODULE_JUST_LOADED : 0;
    for (int k = 0; k < 16; k++) c->chan_mod[k] = -1;
    for (int k = 0; k < c->mods_per_track; k++) {
        int i = t + k;
        int n = brenix_import_add_module(msynth_analog_generator, "MIDI Track", flags, i, c->e->bpm, c->e->tpl, net);
        c->chan_mod[k] = n;
        if (n < 0) continue;
        if (c->amp < 0) c->amp = brenix_import_add_amplifier(flags, c->e->bpm, c->e->tpl, net);
        brenix_import_color_module((uint32_t)n, i, net);
        // Waveform, attack, release and sustain of a soft plucked voice.
        set_ctl_value((uint32_t)n, 1, 5, net);
        set_ctl_value((uint32_t)n, 3, 40, net);
        set_ctl_value((uint32_t)n, 4, 225, net);
        set_ctl_value((uint32_t)n, 5, 0, net);
        msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, net);
        if (c->amp >= 0) msynth_toggle_link((uint32_t)c->amp, (uint32_t)n, net);
    }
}

static int new_import_pattern(midi_conv* c, int y, uint32_t seed) {
    int slot = brenix_import_new_pattern(32, 1, 0, y, seed, c->lf, c->e);
    if (slot < 0) {
        klog_printf("MIDI: Can't create a new pattern\n");
        c->ended = 1;
    }
    return slot;
}

// Modules of channels (format 0) or of a track (otherwise) that got no events go again.
static void remove_unused_modules(midi_conv* c, const track_state* t) {
    for (int k = 0; k < c->mods_per_track; k++) {
        bool used = c->mf->format == 0 ? (t->used_channels >> k) & 1 : t->used_channels != 0;
        if (!used && c->chan_mod[k] >= 0) msynth_remove_module((uint32_t)c->chan_mod[k], c->e->net);
    }
}

static void convert_track(midi_conv* c, int i) {
    // A track the file declares but does not hold imports nothing: no pattern, no module.
    if (!c->mf->tracks[i] || kmem_get_size(c->mf->tracks[i]->data) == 0) return;
    klog_printf("Track %d decoding...\n", i);
    if (c->modules) {
        add_track_modules(c, i);
    } else {
        for (int k = 0; k < 16; k++) c->chan_mod[k] = c->mf->format == 0 ? k + 1 : (k == 0 ? i + 1 : -1);
    }
    track_state t;
    track_start(c, i, &t);
    if (c->patterns) {
        t.slot = new_import_pattern(c, (i + 1) * 32, (uint32_t)(i + 8));
        if (t.slot < 0) return;
    }
    parse_track(c, &t, 1);
    if (c->modules) remove_unused_modules(c, &t);
}

// [SECTION] The import

static void set_up(midi_conv* c, midi_file* mf, uint32_t lf, brenix_engine* e) {
    memset(c, 0, sizeof(*c));
    c->mf = mf;
    c->e = e;
    c->lf = lf;
    bool merge = lf & (BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS);
    c->modules = !merge || (lf & BRENIX_LOAD_MERGE_MODULES);
    c->patterns = !merge || (lf & BRENIX_LOAD_MERGE_PATTERNS);
    if (!merge) {
        e->bpm = 120;
        e->tpl = (uint8_t)std::clamp<int>(e->import_speed, 1, 255);
    }
    int tpl = std::max<int>(e->tpl, 1);
    // Above 6 ticks per line the 24 ticks of a beat give the lines per beat (at least one).
    c->lines_per_beat = tpl <= 6 ? (6 / tpl) * 4 : std::max(1, 24 / tpl);
    c->line_units = 32768 / c->lines_per_beat;
    c->tempo_slot = -1;
    c->amp = -1;
    for (int k = 0; k < 16; k++) c->chan_mod[k] = -1;
    c->mods_per_track = mf->format == 0 ? 16 : 1;
}

int brenix_import_midi_file(midi_file* mf, uint32_t lf, brenix_engine* e) {
    if (!midi_file_has_tracks(mf)) return 0;
    midi_conv c;
    set_up(&c, mf, lf, e);
    c.map = (tempo_entry*)kmem_new(MIDI_MAP_STEP * sizeof(tempo_entry), "brenix_load_proj_from_fd");
    if (!c.map) return 0;
    c.map[0] = {0, 120, 4};
    c.map_count = 1;
    if (c.patterns) {
        c.tempo_slot = new_import_pattern(&c, 0, 1);
        if (c.tempo_slot >= 0) {
            brenix_set_pattern_name(c.tempo_slot, "Tempo", e);
            brenix_set_pattern_flags(c.tempo_slot, BRENIX_PAT_FLAG_NO_ICON, 0, 1, e);
        }
    }
    for (int i = 0; !c.ended && i < mf->tracks_num; i++) {
        klog_printf("Track %d decoding...\n", i);
        track_state t;
        track_start(&c, i, &t);
        parse_track(&c, &t, 0);
        if (t.tempo_seen) break;
    }
    for (int i = 0; !c.ended && i < mf->tracks_num; i++) convert_track(&c, i);
    kmem_free(c.map);
    return 0;
}
