// engine/brenix_xm_import.cpp: an XM-shaped song (xm_song.h) converted into the prepared
// engine inside the project loader:
//
//   brenix_import_xm_song
//     set_song_values   name, BPM, TPL (full load)
//     add_instruments   a Sampler per playable instrument -> Amplifier -> Output; each gets
//                       its instrument as an XI file in memory through sampler_load
//     lay_out_patterns  order list walked once (breaks and forward jumps cut patterns,
//                       repeats become clones), up to two 32-track blocks per pattern
//     convert_cell      note, instrument, volume column and effect -> brenix_note
#include "engine/brenix_xm_import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_midi_import.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "modules/sampler/sampler.h"
#include "msynth/msynth_types.h"

constexpr int XM_CHANNELS = 64;  // channels kept: two pattern blocks of 32 tracks
constexpr int XM_BLOCK_TRACKS = 32;

// Per-song state of the layout.
struct xm_import {
    xm_song*       song;
    brenix_engine* e;
    uint32_t       lf;
    int32_t        map[XM_MAX_INSTRUMENTS];        // instrument -> module, -1 none
    int32_t        slots[XM_MAX_PATTERNS][2];      // blocks of each converted pattern, -1 none
    int32_t        last_mod[XM_CHANNELS];          // module field + 1 in this pattern, -1 none
    int32_t        last_note[XM_CHANNELS];         // in this pattern, -1 none
    uint8_t        last_ins[XM_CHANNELS];          // for the whole song
};

// [SECTION] Song values and instruments

// BPM and ticks per row as the modules get them; in a full load also the project's.
static void set_song_values(bool full, xm_import* im) {
    xm_header* h = &im->song->h;
    brenix_engine* e = im->e;
    if (h->bpm == 0) h->bpm = 125;
    if (h->tempo == 0) h->tempo = 6;
    // The engine's fields are narrower than the file's; a larger value is no tempo any tracker plays.
    if (h->bpm > 16000) h->bpm = 16000;
    if (h->tempo > 255) h->tempo = 255;
    if (!full) return;
    e->bpm = h->bpm;
    e->tpl = (uint8_t)h->tempo;
    if (!(im->lf & BRENIX_LOAD_KEEP_NAME)) {
        char name[21] = {};
        memcpy(name, h->name, 20);
        if (char* copy = kmem_strdup(name)) {
            kmem_free(e->name);
            e->name = copy;
        }
    }
}

static bool playable(const xm_instrument* ins) {
    if (!ins) return false;
    for (int j = 0; j < ins->samples_num && j < XM_MAX_SAMPLES; j++)
        if (ins->samples[j] && ins->samples[j]->h.length > 0 && ins->samples[j]->data) return true;
    return false;
}

// The name, or "%02x" of the counter when it is empty or only blanks.
static void instrument_name(const xm_instrument* ins, int c, char* out) {
    memcpy(out, ins->name, 22);
    out[22] = 0;
    bool blank = true;
    for (int k = 0; k < 22 && out[k]; k++) blank &= out[k] == ' ';
    if (blank) snprintf(out, 23, "%02x", (c + 1) & 0xFF);
}

// Hands instrument i to Sampler n as XI bytes in a memory file, which the Sampler's own
// loader reads: no disk is touched, so a full or read-only /tmp loses no instrument, and a
// song of 31 instruments writes, reads and deletes no 31 files.
static void load_instrument(int i, int n, xm_import* im) {
    constexpr uint64_t XI_HEAD = 298 + 40 * 16;  // header and sample headers of most instruments
    void* block = kmem_new(XI_HEAD, "brenix_import_xm_song");
    kfs_fd f = block ? kfs_open_in_memory(block, 0) : 0;
    if (!f) {
        kmem_free(block);
        klog_printf("brenix_import_xm_song(): no memory for instrument %d\n", i + 1);
        return;
    }
    if (xm_write_instrument(i, f, im->song) == 0) {
        kfs_rewind(f);
        sampler_load(nullptr, f, n, im->e->net, -1, 0);
    } else {
        klog_printf("brenix_import_xm_song(): instrument %d could not be written\n", i + 1);
    }
    block = kfs_get_data(f);  // moved when it grew
    kfs_close(f);
    kmem_free(block);
}

static void add_instruments(xm_import* im) {
    msynth_net* net = im->e->net;
    xm_header* h = &im->song->h;
    uint32_t flags = (im->lf & BRENIX_LOAD_KEEP_MARKS) ? BRENIX_MODULE_JUST_LOADED : 0;
    int amp = -1;
    int c = 0;
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) {
        xm_instrument* ins = im->song->instruments[i];
        if (!playable(ins)) continue;
        char name[23];
        instrument_name(ins, c, name);
        int n = brenix_import_add_module(msynth_sampler, name, flags, c, h->bpm, h->tempo, net);
        im->map[i] = n;
        c++;
        if (n < 0) continue;
        if (amp < 0) amp = brenix_import_add_amplifier(flags, h->bpm, h->tempo, net);
        brenix_import_color_module((uint32_t)n, i, net);
        msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, net);
        if (amp >= 0) msynth_toggle_link((uint32_t)amp, (uint32_t)n, net);
        load_instrument(i, n, im);
    }
}

// [SECTION] Cells

// Volume 0..64 of a Cxx applied to the velocity byte (0 none, else velocity + 1).
static uint8_t set_volume(uint8_t vel, int p) {
    p = std::min(p, 64);  // louder than full is full
    return vel == 0 ? (uint8_t)(2 * p + 1) : (uint8_t)(((vel - 1) * p) / 64 + 1);
}

static void convert_effect(const xm_cell* c, int ch, brenix_note* t, xm_import* im) {
    int p = c->param, x = p >> 4, y = p & 0x0F;
    switch (c->effect) {
    case 0x0:
        if (p) {
            t->effect = 0x08;
            t->ctl_val = (uint16_t)(x * 256 + y);
        }
        break;
    case 0x1: t->effect = 0x01; t->ctl_val = (uint16_t)(p * 4); break;
    case 0x2: t->effect = 0x02; t->ctl_val = (uint16_t)(p * 4); break;
    case 0x3: t->effect = 0x03; t->ctl_val = (uint16_t)(p * 4); break;
    case 0x4: t->effect = 0x04; t->ctl_val = (uint16_t)(x * 256 + y); break;
    case 0x8:
        // The Sampler's panning controller, on the track's sounding module.
        if (im->last_mod[ch] < 0) break;
        t->ctl = 2;
        t->effect = 0;
        t->ctl_val = (uint16_t)((p / 2) * 256);
        if (t->note == 0) t->mod = 0;
        break;
    case 0x9: t->effect = 0x09; t->ctl_val = (uint16_t)p; break;
    case 0xA: t->effect = 0x0A; t->ctl_val = (uint16_t)((x * 4) * 256 + y * 4); break;
    case 0xC: t->vel = set_volume(t->vel, p); break;
    case 0xE:
        switch (x) {
        case 0x1: t->effect = 0x11; t->ctl_val = (uint16_t)(y * 4); break;
        case 0x2: t->effect = 0x12; t->ctl_val = (uint16_t)(y * 4); break;
        case 0x9: t->effect = 0x19; t->ctl_val = (uint16_t)y; break;
        case 0xC: t->effect = 0x1C; t->ctl_val = (uint16_t)y; break;
        case 0xD: t->effect = 0x1D; t->ctl_val = (uint16_t)y; break;
        default: break;
        }
        break;
    case 0xF: t->effect = 0x0F; t->ctl_val = (uint16_t)p; break;
    default: break;  // 5, 6, 7, B, D and beyond: B and D act through the layout only
    }
}

static void convert_cell(xm_cell* c, int ch, brenix_note* t, xm_import* im) {
    *t = {};
    if (c->note >= 1 && c->note <= 96) {
        if (c->instrument == 0) c->instrument = im->last_ins[ch];
        t->note = c->note;
        im->last_note[ch] = c->note;
    } else if (c->note == 97) {
        t->note = BRENIX_CMD_NOTE_OFF;
        im->last_note[ch] = -1;
    }
    if (int b = c->instrument) {
        // Instruments past the table have no module, as those without a sample.
        int m = b <= XM_MAX_INSTRUMENTS ? im->map[b - 1] : -1;
        if (m < 0) {
            t->mod = 255;
        } else {
            t->mod = (uint16_t)(m + 1);
            im->last_mod[ch] = m + 1;
            if (t->note == 0 && im->last_note[ch] != -1) t->note = (uint8_t)im->last_note[ch];
        }
        im->last_ins[ch] = (uint8_t)b;
    }
    if (c->volume >= 0x10 && c->volume <= 0x50) t->vel = (uint8_t)(2 * c->volume - 31);
    convert_effect(c, ch, t, im);
}

// [SECTION] Patterns on the timeline

// Rows used and the next order position: a D00 or any Bxx ends the pattern on its row; a
// jump only forward within the song, so the song is laid out once.
static int used_rows(const xm_pattern* p, int pos, int* next, xm_import* im) {
    int len = im->song->h.song_length;
    *next = pos + 1;
    for (int r = 0; r < p->rows; r++) {
        for (int ch = 0; ch < p->channels; ch++) {
            const xm_cell* c = &p->cells[r * p->channels + ch];
            if (c->effect == 0x0D && c->param == 0) return r + 1;
            if (c->effect == 0x0B) {
                if (c->param > pos && c->param < len) *next = c->param;
                return r + 1;
            }
        }
    }
    return p->rows;
}

static void new_blocks(int pn, int rows, int x, xm_import* im) {
    xm_pattern* p = im->song->patterns[pn];
    brenix_engine* e = im->e;
    int channels = std::min<int>(p->channels, XM_CHANNELS);
    for (int k = 0; k * XM_BLOCK_TRACKS < channels; k++) {
        int tracks = std::min(XM_BLOCK_TRACKS, channels - XM_BLOCK_TRACKS * k);
        int y = XM_BLOCK_TRACKS * k;
        im->slots[pn][k] = brenix_import_new_pattern(rows, tracks, x, y, (uint32_t)(x + 8 * y), im->lf, e);
    }
    for (int ch = 0; ch < XM_CHANNELS; ch++) im->last_mod[ch] = im->last_note[ch] = -1;
    for (int r = 0; r < rows; r++) {
        for (int ch = 0; ch < channels; ch++) {
            brenix_note* t = brenix_get_pattern_note(im->slots[pn][ch / XM_BLOCK_TRACKS], ch % XM_BLOCK_TRACKS, r, e);
            brenix_note cell;
            convert_cell(&p->cells[r * p->channels + ch], ch, &cell, im);
            if (t) *t = cell;
        }
    }
}

static void lay_out_patterns(xm_import* im) {
    xm_song* song = im->song;
    if (song->h.channels > XM_CHANNELS)
        klog_printf("brenix_import_xm_song(): %d channels, the first %d are imported\n", song->h.channels, XM_CHANNELS);
    int x = 0;
    for (int pos = 0; pos < song->h.song_length;) {
        int pn = song->h.order[pos];
        xm_pattern* p = song->patterns[pn];
        if (!p || p->rows == 0) {
            pos++;
            continue;
        }
        int next;
        int rows = used_rows(p, pos, &next, im);
        if (im->slots[pn][0] >= 0 || im->slots[pn][1] >= 0) {
            if (im->slots[pn][0] >= 0) brenix_clone_pattern(im->slots[pn][0], x, 0, im->e);
            if (im->slots[pn][1] >= 0) brenix_clone_pattern(im->slots[pn][1], x, XM_BLOCK_TRACKS, im->e);
        } else {
            new_blocks(pn, rows, x, im);
        }
        x += rows;
        pos = next;
    }
}

int brenix_import_xm_song(xm_song* song, uint32_t lf, brenix_engine* e) {
    bool merge = lf & (BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS);
    bool modules = !merge || (lf & BRENIX_LOAD_MERGE_MODULES);
    bool patterns = !merge || (lf & BRENIX_LOAD_MERGE_PATTERNS);
    xm_import im;  // a few kilobytes: on the stack, so no memory failure can drop the patterns
    memset(&im, 0, sizeof(im));
    im.song = song;
    im.e = e;
    im.lf = lf;
    set_song_values(!merge, &im);
    // Patterns merged without modules play on the project's modules 1, 2, ...
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) im.map[i] = (merge && !modules) ? i + 1 : -1;
    for (auto& s : im.slots) s[0] = s[1] = -1;
    if (modules) add_instruments(&im);
    if (patterns) lay_out_patterns(&im);
    return 0;
}
