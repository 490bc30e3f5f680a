// engine/xm_song.cpp: the XM-shaped song structure, the XM reader, the MOD reader that
// translates MOD songs into the same structure, and the XI writer. The conversion into a
// project: brenix_xm_import.cpp. Every count, size and index read from a file is checked
// against its table and against the bytes the file holds before it is used.
//
// [SECTION] Records
// [SECTION] XM reader
// [SECTION] MOD reader
// [SECTION] XI writer
#include "engine/xm_song.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/kfs_find.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_import_reader.h"
#include "engine/brenix_load_reason.h"

constexpr uint32_t XM_MAX_HEADER = 1048576;  // instrument and sample header sizes above it end the reading
constexpr uint16_t XM_MIN_VERSION = 0x0104;  // older files keep instruments before the patterns

// [SECTION] Records

static void copy_name(char* dst, const char* src) {
    memset(dst, 0, 22);
    for (int k = 0; src && k < 22 && src[k]; k++) dst[k] = src[k];  // a full name has no zero
}

xm_pattern* xm_new_pattern(int num, int rows, int channels, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_PATTERNS || rows < 0 || channels < 0) return nullptr;
    xm_remove_pattern(num, song);
    xm_pattern* p = (xm_pattern*)kmem_new(sizeof(xm_pattern), "xm_new_pattern");
    if (!p) return nullptr;
    p->cells = (xm_cell*)kmem_new((uint64_t)rows * channels * sizeof(xm_cell), "xm_new_pattern");
    if (!p->cells) {
        kmem_free(p);
        return nullptr;
    }
    kmem_zero(p->cells);
    p->header_length = 9;
    p->packing = 0;
    p->rows = p->rows2 = (uint16_t)rows;
    p->channels = p->channels2 = (uint16_t)channels;
    p->data_size = (uint16_t)(rows * channels * 8);
    song->patterns[num] = p;
    return p;
}

xm_instrument* xm_new_instrument(int num, const char* name, int samples_num, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS) return nullptr;
    xm_remove_instrument(num, song);
    xm_instrument* ins = (xm_instrument*)kmem_new(sizeof(xm_instrument), "xm_new_instrument");
    if (!ins) return nullptr;
    memset(ins, 0, sizeof(*ins));
    copy_name(ins->name, name);
    ins->samples_num = (uint16_t)std::clamp(samples_num, 0, XM_MAX_SAMPLES);
    ins->body.settings[0] = 1;  // one volume point
    ins->body.settings[1] = 1;  // one panning point
    song->instruments[num] = ins;
    return ins;
}

xm_sample* xm_new_sample(int num, int ins_num, const char* name, uint32_t length, uint8_t type, xm_song* song) {
    if (!song || ins_num < 0 || ins_num >= XM_MAX_INSTRUMENTS || num < 0 || num >= XM_MAX_SAMPLES) return nullptr;
    xm_instrument* ins = song->instruments[ins_num];
    if (!ins) return nullptr;
    xm_remove_sample(num, ins_num, song);
    xm_sample* s = (xm_sample*)kmem_new(sizeof(xm_sample), "xm_new_sample");
    if (!s) return nullptr;
    memset(s, 0, sizeof(*s));
    if (length) {
        s->data = (uint8_t*)kmem_new(length, "xm_new_sample");
        if (!s->data) {
            kmem_free(s);
            return nullptr;
        }
        kmem_zero(s->data);
    }
    s->h.length = length;
    s->h.volume = 64;
    s->h.type = type;
    s->h.panning = 128;
    copy_name(s->h.name, name);
    ins->samples[num] = s;
    return s;
}

void xm_remove_pattern(int num, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_PATTERNS || !song->patterns[num]) return;
    kmem_free(song->patterns[num]->cells);
    kmem_free(song->patterns[num]);
    song->patterns[num] = nullptr;
}

void xm_remove_sample(int num, int ins_num, xm_song* song) {
    if (!song || ins_num < 0 || ins_num >= XM_MAX_INSTRUMENTS || num < 0 || num >= XM_MAX_SAMPLES) return;
    xm_instrument* ins = song->instruments[ins_num];
    if (!ins || !ins->samples[num]) return;
    kmem_free(ins->samples[num]->data);
    kmem_free(ins->samples[num]);
    ins->samples[num] = nullptr;
}

void xm_remove_instrument(int num, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num]) return;
    for (int j = 0; j < XM_MAX_SAMPLES; j++) xm_remove_sample(j, num, song);
    kmem_free(song->instruments[num]);
    song->instruments[num] = nullptr;
}

static uint32_t frame_size(const xm_sample* s) {
    uint32_t n = (s->h.type & XM_SAMPLE_16BIT) ? 2 : 1;
    return (s->h.type & XM_SAMPLE_STEREO) ? n * 2 : n;
}

void xm_sample_bytes_to_frames(xm_sample* s, xm_song* song) {
    if (!song || !s) return;
    uint32_t n = frame_size(s);
    s->h.length /= n;
    s->h.loop_start /= n;
    s->h.loop_length /= n;
}

void xm_sample_frames_to_bytes(xm_sample* s, xm_song* song) {
    if (!song || !s) return;
    uint32_t n = frame_size(s);
    s->h.length *= n;
    s->h.loop_start *= n;
    s->h.loop_length *= n;
}

// Sample data as stored (each value minus the one before, the first minus 0) or plain (the
// running sum back); bytes counts the data whatever the sample width.
template <typename T>
static void delta_code(T* v, uint32_t n, bool encode) {
    T prev = 0;
    for (uint32_t k = 0; k < n; k++) {
        T cur = v[k];
        v[k] = encode ? (T)(cur - prev) : (T)(cur + prev);
        prev = encode ? cur : v[k];
    }
}

static void code_sample(xm_sample* s, uint32_t bytes, bool encode) {
    if (!s->data) return;
    if (s->h.type & XM_SAMPLE_16BIT) delta_code((int16_t*)s->data, bytes / 2, encode);
    else delta_code((int8_t*)s->data, bytes, encode);
}

// A loop that leaves the sample would make the Sampler read past its data: it is cut to
// the sample, or dropped when it starts beyond it.
static void fit_loop(xm_sample* s, int ins, int num) {
    xm_sample_header* h = &s->h;
    if ((h->type & XM_SAMPLE_LOOP_MASK) == 0 && h->loop_start == 0 && h->loop_length == 0) return;
    if (h->loop_start >= h->length) {
        if (h->type & XM_SAMPLE_LOOP_MASK)
            klog_printf("xm_song: instrument %d sample %d: loop start %u beyond the length %u, loop dropped\n",
                        ins + 1, num, h->loop_start, h->length);
        h->loop_start = h->loop_length = 0;
        h->type &= (uint8_t)~XM_SAMPLE_LOOP_MASK;
    } else if (h->loop_length > h->length - h->loop_start) {
        klog_printf("xm_song: instrument %d sample %d: loop end beyond the length %u, loop cut\n", ins + 1, num,
                    h->length);
        h->loop_length = h->length - h->loop_start;
    }
}

static void song_defaults(xm_song* song) {
    memset(song, 0, sizeof(*song));
    xm_header* h = &song->h;
    memcpy(h->id, "Extended Module: ", 17);
    h->eof_mark = 0x1A;
    memcpy(h->tracker, "Brenix              ", 20);
    h->version = 2;
    h->header_size = 276;
    h->song_length = 1;
    h->patterns_num = 1;
    h->tempo = 6;
    h->bpm = 125;
}

void xm_remove_song(xm_song* song) {
    if (!song) return;
    for (int i = 0; i < XM_MAX_PATTERNS; i++) xm_remove_pattern(i, song);
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) xm_remove_instrument(i, song);
    kmem_free(song);
}

bool xm_is_xm_file(kfs_fd f) {
    char id[15];
    kfs_seek(f, 0, SEEK_SET);
    bool xm = kfs_read(id, 1, 15, f) == 15 && memcmp(id, "Extended Module", 15) == 0;
    kfs_seek(f, 0, SEEK_SET);
    return xm;
}

xm_song* xm_new_song(kfs_fd f, int* why) {
    if (why) *why = BRENIX_REASON_NONE;
    xm_song* song = (xm_song*)kmem_new(sizeof(xm_song), "xm_new_song");
    if (!song) {
        if (why) *why = BRENIX_REASON_NO_MEMORY;
        return nullptr;
    }
    song_defaults(song);
    if ((xm_is_xm_file(f) ? xm_load(f, song) : mod_load(f, song)) != 0) {
        if (why) *why = song->why;
        xm_remove_song(song);
        return nullptr;
    }
    return song;
}

// The readers' refusal: the reason for the loader, -1 for the reader's caller.
static int refuse(xm_song* song, int why) {
    song->why = why;
    return -1;
}

// [SECTION] XM reader

static int xm_read_header(brenix_import_reader* r, xm_song* song) {
    xm_header* h = &song->h;
    brenix_import_bytes(r, h, 64);
    uint32_t hs = h->header_size;
    if (r->short_read || hs < 4) {
        klog_printf("xm_load(): damaged header (header size %u)\n", hs);
        return refuse(song, BRENIX_REASON_XM_HEADER);
    }
    if (h->version < XM_MIN_VERSION) {
        klog_printf("xm_load(): XM version %x.%02x is not supported\n", h->version >> 8, h->version & 0xFF);
        return refuse(song, BRENIX_REASON_XM_VERSION);
    }
    brenix_import_bytes(r, (uint8_t*)h + 64, std::min<uint32_t>(hs, 276) - 4);
    r->pos = 60 + (uint64_t)hs;  // patterns start there whatever the header held
    r->short_read = 0;
    if (h->song_length > XM_MAX_ORDERS) {
        klog_printf("xm_load(): song length %d, taken as %d\n", h->song_length, XM_MAX_ORDERS);
        h->song_length = XM_MAX_ORDERS;
    }
    if (h->patterns_num > XM_MAX_PATTERNS) {
        klog_printf("xm_load(): %d patterns, more than a song holds\n", h->patterns_num);
        return refuse(song, BRENIX_REASON_XM_PATTERNS);
    }
    if (h->instruments_num > XM_MAX_INSTRUMENTS) {
        klog_printf("xm_load(): %d instruments, the first %d are read\n", h->instruments_num, XM_MAX_INSTRUMENTS);
        h->instruments_num = XM_MAX_INSTRUMENTS;
    }
    return 0;
}

static void xm_read_cell(brenix_import_reader* r, xm_cell* c) {
    uint8_t b = brenix_import_u8(r);
    if (!(b & 0x80)) {
        c->note = b;
        b = 0x1E;
    }
    if (b & 0x01) c->note = brenix_import_u8(r);
    if (b & 0x02) c->instrument = brenix_import_u8(r);
    if (b & 0x04) c->volume = brenix_import_u8(r);
    if (b & 0x08) c->effect = brenix_import_u8(r);
    if (b & 0x10) c->param = brenix_import_u8(r);
}

static int xm_read_patterns(brenix_import_reader* r, xm_song* song) {
    int channels = song->h.channels;
    for (int p = 0; p < song->h.patterns_num; p++) {
        brenix_import_skip(r, 5);  // header length and packing type
        int rows = brenix_import_le16(r);
        int packed = brenix_import_le16(r);
        if (r->short_read) {
            klog_printf("xm_load(): pattern %d: the file ends in its header\n", p);
            return refuse(song, BRENIX_REASON_PATTERN_DATA);
        }
        if (packed == 0) continue;
        // Every packed cell takes at least one byte: more cells than bytes left is a cut file.
        if ((uint64_t)rows * channels > brenix_import_left(r)) {
            klog_printf("xm_load(): pattern %d: %d x %d cells run past the end of the file\n", p, rows, channels);
            return refuse(song, BRENIX_REASON_PATTERN_DATA);
        }
        xm_pattern* pat = xm_new_pattern(p, rows, channels, song);
        if (!pat) return refuse(song, BRENIX_REASON_NO_MEMORY);
        for (int i = 0; i < rows * channels; i++) xm_read_cell(r, &pat->cells[i]);
        if (r->short_read) {
            klog_printf("xm_load(): pattern %d: the file ends in its cells\n", p);
            return refuse(song, BRENIX_REASON_PATTERN_DATA);
        }
    }
    return 0;
}

// The instrument header after the body: extension bytes by the header size d (> 242).
static void xm_read_extension(brenix_import_reader* r, uint32_t d, xm_instrument* ins) {
    ins->ext[0] = 64;
    ins->ext[1] = 0;
    ins->ext[2] = 128;
    ins->ext[3] = 0;
    ins->reserved = 0;
    if (d == 245 || d == 246) {
        uint8_t b[5] = {};
        brenix_import_bytes(r, b, d - 241);
        memcpy(ins->ext, b, 4);
        ins->reserved = b[4];
    } else {
        brenix_import_skip(r, (uint64_t)d - 241);
    }
}

// Sample data of one instrument: deltas decoded in place; -1 when the file ends early.
static int xm_read_sample_data(brenix_import_reader* r, int i, int n, const uint32_t* lengths, xm_song* song) {
    xm_instrument* ins = song->instruments[i];
    for (int j = 0; j < n; j++) {
        if (lengths[j] == 0) continue;
        xm_sample* s = j < XM_MAX_SAMPLES ? ins->samples[j] : nullptr;
        if (!s || !s->data) {
            brenix_import_skip(r, lengths[j]);
        } else {
            brenix_import_bytes(r, s->data, lengths[j]);
        }
        if (r->short_read) {
            klog_printf("xm_load(): instrument %d: sample data ends early\n", i + 1);
            return refuse(song, BRENIX_REASON_SAMPLE_DATA);
        }
        if (!s || !s->data) continue;
        code_sample(s, lengths[j], false);
        if (s->h.type & XM_SAMPLE_16BIT) xm_sample_bytes_to_frames(s, song);
        fit_loop(s, i, j);
    }
    return 0;
}

// One instrument with its samples: 0, 1 when the instrument headers end (reading stops
// with what was read), -1 when the file is damaged.
static int xm_read_instrument(brenix_import_reader* r, int i, xm_song* song) {
    if (brenix_import_left(r) < 4) return 1;
    uint64_t start = r->pos;
    uint32_t d = brenix_import_le32(r);
    if (d > XM_MAX_HEADER) return 1;
    char name[23] = {};
    brenix_import_bytes(r, name, 22);
    brenix_import_skip(r, 1);
    int n = brenix_import_le16(r);
    if (n > XM_MAX_SAMPLES)
        klog_printf("xm_load(): instrument %d: %d samples, the first %d are kept\n", i + 1, n, XM_MAX_SAMPLES);
    xm_instrument* ins = xm_new_instrument(i, name, n, song);
    if (!ins) return refuse(song, BRENIX_REASON_NO_MEMORY);
    if (d <= 29) return 0;
    if (n == 0 || d <= 242) {
        ins->samples_num = 0;
        r->pos = start + d;
        return 0;
    }
    uint32_t u = brenix_import_le32(r);
    if (r->short_read || u > XM_MAX_HEADER) return 1;
    brenix_import_bytes(r, &ins->body, sizeof(ins->body));
    xm_read_extension(r, d, ins);
    if (u == 0) {
        ins->samples_num = 0;
        return 0;
    }
    uint32_t lengths[1024];  // headers past the sample table are read for their data's length
    if (n > 1024) {
        klog_printf("xm_load(): instrument %d: %d samples\n", i + 1, n);
        return refuse(song, BRENIX_REASON_XM_SAMPLES);
    }
    for (int j = 0; j < n; j++) {
        xm_sample_header h = {};
        brenix_import_bytes(r, &h, 17);
        if (u > 17) brenix_import_skip(r, 1);
        if (u >= 40) brenix_import_bytes(r, h.name, 22);
        if (u > 40) brenix_import_skip(r, u - 40);
        if (r->short_read || h.length > brenix_import_left(r)) {
            klog_printf("xm_load(): instrument %d: sample data ends early\n", i + 1);
            return refuse(song, BRENIX_REASON_SAMPLE_DATA);
        }
        lengths[j] = h.length;
        if (j >= XM_MAX_SAMPLES) continue;
        // The type byte has no float format here, but the Sampler reads bit 5 as one: a later
        // extension's stereo flag there would turn the sample's bytes into float noise.
        if (h.type & XM_SAMPLE_EXT_STEREO) {
            klog_printf("xm_load(): instrument %d, sample %d: extended stereo sample taken as mono\n", i + 1, j + 1);
            h.type &= (uint8_t)~XM_SAMPLE_EXT_STEREO;
        }
        char sname[23] = {};
        memcpy(sname, h.name, 22);
        xm_sample* s = xm_new_sample(j, i, sname, h.length, h.type, song);
        if (!s) return refuse(song, BRENIX_REASON_NO_MEMORY);
        memcpy(&s->h, &h, 18);  // lengths, volume, finetune, type, panning, relative note
        s->h.reserved = 0;
    }
    return xm_read_sample_data(r, i, n, lengths, song);
}

int xm_load(kfs_fd f, xm_song* song) {
    brenix_import_reader r;
    if (brenix_import_open(f, "xm_load", &r) != 0) return refuse(song, r.why);
    int err = xm_read_header(&r, song);
    if (!err) err = xm_read_patterns(&r, song);
    for (int i = 0; !err && i < song->h.instruments_num; i++) {
        int res = xm_read_instrument(&r, i, song);
        if (res > 0) break;
        err = res;
    }
    brenix_import_close(&r);
    return err;
}

// [SECTION] MOD reader

constexpr int MOD_PERIODS = 1900;
constexpr uint16_t mod_period_list[60] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
};

// Period -> note index: each table period, and the periods in a window around it (wider for
// lower notes) that are no table periods; windows laid from the highest period down, so the
// lower period wins where two meet. Built once at compile time.
static constexpr std::array<uint8_t, MOD_PERIODS> make_period_notes() {
    std::array<uint8_t, MOD_PERIODS> notes{};
    std::array<bool, MOD_PERIODS> listed{};
    for (int k = 0; k < 60; k++) {
        notes[mod_period_list[k]] = (uint8_t)k;
        listed[mod_period_list[k]] = true;
    }
    for (int k = 1; k < 60; k++) {
        int p = mod_period_list[k];
        int w = p >= 226 ? 15 : p > 112 ? 8 : p >= 80 ? 3 : 2;
        for (int d = 1; d <= w; d++) {
            for (int q : {p - d, p + d})
                if (q > 0 && q < MOD_PERIODS && !listed[q]) notes[q] = (uint8_t)k;
        }
    }
    return notes;
}
static constexpr std::array<uint8_t, MOD_PERIODS> mod_period_notes = make_period_notes();
static_assert(mod_period_notes[428] == 24 && mod_period_notes[427] == 24 && mod_period_notes[431] == 24);

struct mod_layout {
    int      instruments;   // 31 or 15
    int      channels;
    uint64_t header;        // bytes before the patterns
    int      patterns;
    uint8_t  song_length;
    uint8_t  order[128];
    uint32_t lengths[31];   // bytes
};

// The tags the reader takes at 1080, '?' standing for any byte. Trackers write a digit there
// ("2CHN", "16CN", "FLT8"); "M.K." and "M!K!" are in the file-type detector's list.
static constexpr char mod_tag_forms[][5] = {"M?K?", "FLT?", "?CHN", "??CN", "CD81", "OKTA"};

// Whether tag t has one of the forms: any byte where a form has '?' (the reading rule), or a
// digit only there (a tag a tracker writes).
static bool mod_has_tag(const uint8_t* t, bool digits) {
    for (const char* form : mod_tag_forms) {
        bool fits = true;
        for (int k = 0; k < 4 && fits; k++)
            fits = form[k] != '?' ? t[k] == (uint8_t)form[k] : !digits || (t[k] >= '0' && t[k] <= '9');
        if (fits) return true;
    }
    return false;
}

// The layout the file declares, and whether it fits the file: BRENIX_REASON_NONE, or why a
// file that fails is no MOD song (taking it as one would replace the project with an empty song).
static int mod_check(const brenix_import_reader* r, mod_layout* l) {
    const uint8_t* d = r->data;
    uint8_t tag[4] = {};
    if (r->size >= 1084) memcpy(tag, d + 1080, 4);
    bool tagged = mod_has_tag(tag, false);
    l->instruments = tagged ? 31 : 15;
    l->channels = !tagged ? 4 : tag[0] == '6' ? 6 : (tag[0] == '8' || tag[0] == 'O') ? 8 : 4;
    l->header = tagged ? 1084 : 600;
    if (r->size < l->header) return BRENIX_REASON_MOD_SHORT;
    uint64_t samples = 0, last = 0;
    int volumes_ok = 1;
    for (int i = 0; i < l->instruments; i++) {
        const uint8_t* s = d + 20 + 30 * i;
        l->lengths[i] = (uint32_t)(s[22] << 8 | s[23]) * 2;
        volumes_ok &= s[25] <= 64;
        samples += l->lengths[i];
        if (l->lengths[i]) last = l->lengths[i];
    }
    const uint8_t* o = d + 20 + 30 * l->instruments;
    l->song_length = o[0];
    memcpy(l->order, o + 2, 128);
    int top = 0;
    for (int i = 0; i < 128; i++) top = std::max<int>(top, l->order[i]);
    l->patterns = top + 1;
    int why = BRENIX_REASON_NONE;
    uint64_t pattern_bytes = (uint64_t)l->patterns * 64 * l->channels * 4;
    uint64_t declared = l->header + pattern_bytes + samples;
    if (l->song_length == 0 || l->song_length > 128) why = BRENIX_REASON_MOD_SONG_LENGTH;
    else if (top > 127) why = BRENIX_REASON_MOD_ORDERS;
    else if (l->header + pattern_bytes > r->size) why = BRENIX_REASON_MOD_PATTERNS;
    // A tagged file cut inside its samples (a broken download) keeps zeros for what is missing;
    // without a tag the layout is all that tells a song from any other file, and only its last
    // sample may be cut.
    else if (!tagged && declared - last > r->size) why = BRENIX_REASON_MOD_SAMPLES;
    else if (!tagged && (!volumes_ok || r->size > declared + 65536)) why = BRENIX_REASON_MOD_NO_15;
    return why;
}

static void mod_read_samples(brenix_import_reader* r, const mod_layout* l, xm_song* song) {
    for (int i = 0; i < l->instruments; i++) {
        char name[23] = {};
        brenix_import_bytes(r, name, 22);
        uint32_t length = brenix_import_be16(r) * 2u;
        int8_t finetune = (int8_t)(brenix_import_u8(r) << 4);
        uint8_t volume = brenix_import_u8(r);
        uint32_t loop_start = brenix_import_be16(r) * 2u;
        uint32_t loop_length = brenix_import_be16(r) * 2u;
        xm_instrument* ins = xm_new_instrument(i, name, 1, song);
        if (!ins) continue;
        ins->ext[0] = 64;
        ins->ext[2] = 80;
        if (length == 0) {
            ins->samples_num = 0;
            continue;
        }
        uint8_t type = loop_length > 2 ? 1 : 0;
        xm_sample* s = xm_new_sample(0, i, "", length, type, song);
        if (!s) continue;
        s->h.loop_start = loop_start;
        s->h.loop_length = type ? loop_length : 0;
        s->h.volume = volume;
        s->h.finetune = finetune;
        fit_loop(s, i, 0);
    }
}

static int mod_read_patterns(brenix_import_reader* r, const mod_layout* l, xm_song* song) {
    uint8_t last_ins[8] = {};
    int beyond = 0;
    r->pos = l->header;
    for (int p = 0; p < l->patterns; p++) {
        xm_pattern* pat = xm_new_pattern(p, 64, l->channels, song);
        if (!pat) return refuse(song, BRENIX_REASON_NO_MEMORY);
        for (int i = 0; i < 64 * l->channels; i++) {
            uint8_t b[4];
            brenix_import_bytes(r, b, 4);
            xm_cell* c = &pat->cells[i];
            int ch = i % l->channels;
            int period = (b[0] & 0x0F) << 8 | b[1];
            c->instrument = (uint8_t)((b[0] & 0xF0) | (b[2] >> 4));
            c->effect = b[2] & 0x0F;
            c->param = b[3];
            if (period >= MOD_PERIODS) beyond++;
            if (period) c->note = (uint8_t)(mod_period_notes[std::min(period, MOD_PERIODS - 1)] + 25);
            if (c->instrument) last_ins[ch] = c->instrument;
            else if (period) c->instrument = last_ins[ch];
        }
    }
    // Periods past the table are lower than its lowest note: they play that note.
    if (beyond) klog_printf("mod_load(): %d notes with a period beyond the table\n", beyond);
    return 0;
}

bool mod_is_song(kfs_fd f) {
    uint8_t head[1084] = {};
    if (!f || kfs_seek(f, 0, SEEK_END) != 0) return false;
    brenix_import_reader r = {head, kfs_tell(f), 0, 0, BRENIX_REASON_NONE};
    kfs_seek(f, 0, SEEK_SET);
    bool whole = kfs_read(head, 1, sizeof(head), f) == std::min<uint64_t>(r.size, sizeof(head));
    kfs_seek(f, 0, SEEK_SET);
    mod_layout l;
    return whole && !mod_check(&r, &l);  // the checks read no byte past the tag
}

bool mod_has_tracker_tag(kfs_fd f) {
    uint8_t tag[4];
    bool tagged = f && kfs_seek(f, 1080, SEEK_SET) == 0 && kfs_read(tag, 1, 4, f) == 4 &&
                  (kfs_is_mod_tag(tag) || mod_has_tag(tag, true));
    kfs_seek(f, 0, SEEK_SET);
    return tagged;
}

int mod_load(kfs_fd f, xm_song* song) {
    brenix_import_reader r;
    if (brenix_import_open(f, "mod_load", &r) != 0) return refuse(song, r.why);
    mod_layout l;
    int why = mod_check(&r, &l);
    if (why) klog_printf("mod_load(): %s\n", brenix_load_reason_text(why));  // a refusal; mod_is_song only asks
    int err = why ? -1 : 0;
    if (why && l.instruments == 31) song->why = why;  // a MOD tag: the file meant to be a MOD song
    if (!err) {
        memcpy(song->h.name, r.data, 20);
        r.pos = 20;
        mod_read_samples(&r, &l, song);
        song->h.song_length = l.song_length;
        memcpy(song->h.order, l.order, 128);
        song->h.channels = (uint16_t)l.channels;
        song->h.patterns_num = (uint16_t)l.patterns;
        song->h.instruments_num = (uint16_t)l.instruments;
        err = mod_read_patterns(&r, &l, song);
    }
    uint64_t wanted = 0, got = 0;
    for (int i = 0; !err && i < l.instruments; i++) {
        xm_instrument* ins = song->instruments[i];
        xm_sample* s = ins ? ins->samples[0] : nullptr;
        if (!s || !s->data) continue;
        wanted += s->h.length;
        got += brenix_import_bytes(&r, s->data, s->h.length);  // a cut end stays zero
    }
    if (got < wanted)
        klog_printf("mod_load(): the sample data ends %llu bytes early, kept as silence\n",
                    (unsigned long long)(wanted - got));
    brenix_import_close(&r);
    return err;
}

// [SECTION] XI writer

static uint32_t sample_bytes(const xm_sample* s) {
    return (s->h.type & XM_SAMPLE_16BIT) ? s->h.length * frame_size(s) : s->h.length;
}

int xm_save_instrument(int ins_num, const char* path, xm_song* song) {
    if (!song || ins_num < 0 || ins_num >= XM_MAX_INSTRUMENTS || !song->instruments[ins_num]) return -1;
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf);  // a failed write keeps the file that was there
    if (!f) {
        klog_printf("xm_save_instrument(): can't create %s\n", path);
        return -1;
    }
    int r = xm_write_instrument(ins_num, f, song);
    if (kfs_safe_close(&sf, r == 0) != 0) {
        klog_printf("xm_save_instrument(): writing %s failed\n", path);
        r = -1;
    }
    return r;
}

int xm_write_instrument(int ins_num, kfs_fd f, xm_song* song) {
    if (!song || ins_num < 0 || ins_num >= XM_MAX_INSTRUMENTS || !song->instruments[ins_num]) return -1;
    xm_instrument* ins = song->instruments[ins_num];
    uint8_t head[298] = {};
    memcpy(head, "Extended Instrument: ", 21);
    memcpy(head + 21, ins->name, 22);
    head[64] = 0x50;
    head[65] = 0x50;
    memcpy(head + 66, &ins->body, sizeof(ins->body));
    memcpy(head + 274, ins->ext, 4);
    head[278] = (uint8_t)ins->reserved;
    int n = ins->samples_num;
    head[296] = (uint8_t)n;
    head[297] = (uint8_t)(n >> 8);
    bool ok = kfs_write(head, 1, sizeof(head), f) == sizeof(head);
    for (int j = 0; j < n; j++) {
        xm_sample c = {};
        if (ins->samples[j]) {
            c = *ins->samples[j];  // a copy: the song keeps its frame counts
            if (c.h.type & XM_SAMPLE_16BIT) xm_sample_frames_to_bytes(&c, song);
        }
        ok &= kfs_write(&c.h, 1, sizeof(c.h), f) == sizeof(c.h);
    }
    for (int j = 0; j < n; j++) {
        xm_sample* s = ins->samples[j];
        if (!s || !s->data) continue;
        uint32_t bytes = std::min<uint64_t>(sample_bytes(s), kmem_get_size(s->data));
        code_sample(s, bytes, true);
        ok &= kfs_write(s->data, 1, bytes, f) == bytes;
        code_sample(s, bytes, false);
    }
    return ok ? 0 : -1;
}
