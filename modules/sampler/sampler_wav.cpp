// modules/sampler/sampler_wav.cpp: RIFF WAVE samples: the chunk reader that fills a
// sampler_file_sample, the value conversions it shares with the AIFF reader, and the writer
// of one slot, which saves whole or not at all. Every size read from a file is checked
// against the bytes the file still holds before it sizes a block. Storing a read sample into
// the module: sampler_load.cpp.
#include "modules/sampler/sampler_wav.h"

#include <climits>
#include <cstring>

#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "modules/module_text.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_load.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"

constexpr int WAV_TAG_PCM        = 1;
constexpr int WAV_TAG_FLOAT      = 3;
constexpr int WAV_TAG_EXTENSIBLE = 0xFFFE;
constexpr int WAV_EXTENSIBLE_FMT = 40;   // "fmt " size that carries the sub-format
constexpr int WAV_SMPL_FIELDS    = 36;   // nine u32 before the loop records
constexpr int WAV_SMPL_LOOP      = 24;   // one loop record
constexpr int WAV_LOOP_ALTERNATE = 1;    // "smpl" loop type of a ping-pong loop

// [SECTION] Sample records and value conversion

uint64_t sampler_file_sample_frames(const sampler_file_sample* s) {
    int frame = (s->bits / 8) * s->channels;
    return frame > 0 ? s->size / (uint64_t)frame : 0;
}

void sampler_file_sample_free(sampler_file_sample* s) {
    kmem_free(s->data);
    memset(s, 0, sizeof(*s));
}

void sampler_clip_loop(uint64_t frames, uint32_t* start, uint32_t* len, uint8_t* type) {
    if (*len == 0 || *start >= frames || *type == SAMPLER_LOOP_OFF) {
        *start = *len = 0;
        *type = SAMPLER_LOOP_OFF;
        return;
    }
    if ((uint64_t)*start + *len > frames) *len = (uint32_t)(frames - *start);
}

// 24-bit values widened backwards, so each float lands at or after the bytes it came from.
static void widen_24(uint8_t* data, uint64_t n, int big_endian) {
    float* out = (float*)data;
    for (uint64_t i = n; i-- > 0;) {
        const uint8_t* p = data + i * 3;
        int32_t v = big_endian ? (p[0] << 16 | p[1] << 8 | p[2]) : (p[2] << 16 | p[1] << 8 | p[0]);
        v = (v ^ 0x800000) - 0x800000;  // sign from bit 23
        out[i] = (float)v * (1.0f / 8388608.0f);
    }
}

static void swap_bytes(uint8_t* data, uint64_t n, int bytes) {
    for (uint64_t i = 0; i < n; i++, data += bytes)
        for (int a = 0, b = bytes - 1; a < b; a++, b--) {
            uint8_t t = data[a];
            data[a] = data[b];
            data[b] = t;
        }
}

int sampler_convert_values(void* data, uint64_t n, int file_bits, int big_endian, int is_float,
                           int is_unsigned) {
    uint8_t* p = (uint8_t*)data;
    switch (file_bits) {
    case 8:
        if (is_unsigned)
            for (uint64_t i = 0; i < n; i++) p[i] ^= 0x80;
        return 8;
    case 16:
        if (big_endian) swap_bytes(p, n, 2);
        return 16;
    case 24:
        widen_24(p, n, big_endian);
        return 32;
    default:
        if (big_endian) swap_bytes(p, n, 4);
        if (!is_float) {
            int32_t* in = (int32_t*)data;
            float* out = (float*)data;
            for (uint64_t i = 0; i < n; i++) out[i] = (float)in[i] * (1.0f / 2147483648.0f);
        }
        return 32;
    }
}

// [SECTION] Reading

uint64_t sampler_chunk_left(const sampler_chunk_reader* r) { return r->size > r->pos ? r->size - r->pos : 0; }

bool sampler_chunk_read(sampler_chunk_reader* r, void* buf, uint64_t n) {
    if (kfs_read(buf, 1, n, r->f) != n) return false;
    r->pos += n;
    return true;
}

bool sampler_chunk_skip(sampler_chunk_reader* r, uint64_t n) {
    if (n == 0) return true;
    if (n > sampler_chunk_left(r) || n > INT64_MAX || kfs_seek(r->f, (int64_t)n, SEEK_CUR) != 0) return false;
    r->pos += n;
    return true;
}

bool sampler_chunk_read_values(sampler_chunk_reader* r, uint32_t size, uint32_t head, int bits, int channels,
                               int big_endian, int is_float, int is_unsigned, const char* tag,
                               sampler_file_sample* out) {
    uint64_t body = size - head, left = sampler_chunk_left(r);
    uint64_t avail = body < left ? body : left;  // a cut file keeps its head
    int b = bits / 8;
    uint64_t n = avail / (uint64_t)(b * channels) * (uint64_t)channels;
    int stored = bits == 24 ? 4 : b;
    void* data = kmem_new(n * (uint64_t)stored, tag);
    if (!data) {
        klog_printf("Can't create the sample\n");
        return false;
    }
    if (!sampler_chunk_read(r, data, n * (uint64_t)b)) {
        kmem_free(data);
        return false;
    }
    out->data = data;
    out->size = n * (uint64_t)stored;
    out->channels = channels;
    out->bits = sampler_convert_values(data, n, bits, big_endian, is_float, is_unsigned);
    sampler_chunk_skip(r, (body - n * (uint64_t)b) + (size & 1));  // a missing tail only ends the walk
    return true;
}

// What the chunks of one file said so far.
struct wav_reader : sampler_chunk_reader {
    int      tag;        // WAV_TAG_
    int      channels;
    int      bits;
    uint32_t rate;
    uint32_t loop_start;
    uint32_t loop_end;   // inclusive
    int      loop_kind;  // "smpl" loop type, -1 = no "smpl" loop
};

// "fmt ": the format of the data; false ends the reading.
static bool read_fmt(wav_reader* r, uint32_t size) {
    uint8_t b[WAV_EXTENSIBLE_FMT];
    if (size < 16 || size > sampler_chunk_left(r) || !sampler_chunk_read(r, b, 16)) {
        klog_printf("Incorrect 'fmt ' chunk (%u bytes)\n", size);
        return false;
    }
    uint32_t used = 16;
    r->tag = (int)kbytes_get_le16(b);
    r->channels = (int)kbytes_get_le16(b + 2);
    r->rate = kbytes_get_le32(b + 4);
    r->bits = (int)kbytes_get_le16(b + 14);
    if (r->bits != 8 && r->bits != 16 && r->bits != 24 && r->bits != 32) {
        klog_printf("%d bits not supported\n", r->bits);
        return false;
    }
    if (r->tag == WAV_TAG_EXTENSIBLE) {
        if (size == WAV_EXTENSIBLE_FMT) {
            if (!sampler_chunk_read(r, b + 16, WAV_EXTENSIBLE_FMT - 16)) return false;
            r->tag = (int)kbytes_get_le16(b + 24);  // first u16 of the sub-format
            used = WAV_EXTENSIBLE_FMT;
        } else {
            klog_printf("Unsupported SubFormat size %u\n", size);
        }
    }
    if (r->tag != WAV_TAG_PCM && r->tag != WAV_TAG_FLOAT) {
        klog_printf("Wrong compression format %d. Only uncompressed PCM files supported\n", r->tag);
        return false;
    }
    if (r->channels < 1 || r->channels > 2) {
        klog_printf("%d channels not supported\n", r->channels);
        return false;
    }
    return sampler_chunk_skip(r, (size - used) + (size & 1));
}

// "smpl": the first loop record; a chunk that does not fit the file ends the reading.
static bool read_smpl(wav_reader* r, uint32_t size) {
    if (size > sampler_chunk_left(r)) return false;
    uint8_t b[WAV_SMPL_FIELDS + WAV_SMPL_LOOP];
    uint32_t used = 0;
    if (size >= WAV_SMPL_FIELDS + WAV_SMPL_LOOP) {
        if (!sampler_chunk_read(r, b, sizeof(b))) return false;
        used = sizeof(b);
        if (kbytes_get_le32(b + 28) > 0) {  // number of loops
            const uint8_t* loop = b + WAV_SMPL_FIELDS;
            r->loop_kind = (int)kbytes_get_le32(loop + 4);
            r->loop_start = kbytes_get_le32(loop + 8);
            r->loop_end = kbytes_get_le32(loop + 12);
        }
    }
    return sampler_chunk_skip(r, (size - used) + (size & 1));
}

// The first "data" chunk: whole frames read and converted into out.
static bool read_data(wav_reader* r, uint32_t size, sampler_file_sample* out) {
    if (size >= r->size) {
        klog_printf("Incorrect 'data' chunk (%u bytes)\n", size);
        return false;
    }
    if (!sampler_chunk_read_values(r, size, 0, r->bits, r->channels, 0, r->tag == WAV_TAG_FLOAT, 1, "sampler_read_wav", out))
        return false;
    out->rate = r->rate > INT32_MAX ? INT32_MAX : (int32_t)r->rate;
    return true;
}

int sampler_read_wav(kfs_fd f, uint64_t file_size, sampler_file_sample* out) {
    memset(out, 0, sizeof(*out));
    wav_reader r = {{f, file_size, 12}, WAV_TAG_PCM, 1, 16, 44100, 0, 0, -1};
    bool have_data = false;
    for (;;) {
        uint8_t hdr[8];
        if (!sampler_chunk_read(&r, hdr, 8)) break;
        uint32_t size = kbytes_get_le32(hdr + 4);
        bool go_on;
        if (memcmp(hdr, "fmt ", 4) == 0) {
            go_on = read_fmt(&r, size);
        } else if (memcmp(hdr, "smpl", 4) == 0) {
            go_on = read_smpl(&r, size);
        } else if (memcmp(hdr, "data", 4) == 0 && !have_data) {
            if (!read_data(&r, size, out)) return 1;
            have_data = true;
            go_on = true;
        } else {
            go_on = sampler_chunk_skip(&r, (uint64_t)size + (size & 1));
        }
        if (!go_on) break;
    }
    if (!have_data) return 1;
    if (r.loop_kind >= 0 && r.loop_end >= r.loop_start) {
        out->loop_start = r.loop_start;
        uint64_t len = (uint64_t)r.loop_end + 1 - r.loop_start;
        out->loop_len = len > UINT32_MAX ? UINT32_MAX : (uint32_t)len;
        out->loop_type = r.loop_kind == WAV_LOOP_ALTERNATE ? SAMPLER_LOOP_PINGPONG : SAMPLER_LOOP_FORWARD;
    }
    sampler_clip_loop(sampler_file_sample_frames(out), &out->loop_start, &out->loop_len, &out->loop_type);
    return 0;
}

int sampler_load_wav(kfs_fd f, const char* name, uint64_t file_size, int mod_num, msynth_net* net,
                     int slot) {
    sampler_file sf = {};
    if (sampler_read_wav(f, file_size, &sf.sample) != 0) return 1;
    sf.kind = SAMPLER_FILE_SAMPLE;
    if (name) kmem_strcat_bounded(sf.name, sizeof(sf.name), name);
    int r = mod_num >= 0 ? sampler_store_file(&sf, mod_num, net, slot) : 0;
    sampler_file_free(&sf);
    return r == 0 ? 0 : 1;
}

// [SECTION] Writing

// Little-endian numbers appended to a header being built.
struct wav_header {
    uint8_t  b[44 + 68];
    uint32_t n;
    void put(const char* tag) {
        memcpy(b + n, tag, 4);
        n += 4;
    }
    void u32(uint32_t v) {
        kbytes_put_le32(b + n, v);
        n += 4;
    }
};

// 8-bit data goes out unsigned, a piece at a time.
static bool write_8bit(const int8_t* data, uint64_t size, kfs_fd f) {
    uint8_t buf[4096];
    for (uint64_t done = 0; done < size;) {
        uint64_t n = size - done < sizeof(buf) ? size - done : sizeof(buf);
        for (uint64_t i = 0; i < n; i++) buf[i] = (uint8_t)(data[done + i] + 128);
        if (kfs_write(buf, 1, n, f) != n) return false;
        done += n;
    }
    return true;
}

int sampler_save_wav(int mod_num, int slot, msynth_net* net, const char* path) {
    if (slot < 0 || slot >= (int)SAMPLER_MAX_SAMPLES) return -1;
    sampler_sample_header* h = sampler_get_sample_header(mod_num, (uint32_t)slot, net);
    void* data = msynth_get_chunk(mod_num, sampler_data_chunk(slot), net);
    uint64_t size = 0;
    uint32_t flags = 0;
    int32_t freq = 0;
    if (!sampler_get_instrument(mod_num, net) || !h || !data ||
        msynth_get_chunk_info(mod_num, sampler_data_chunk(slot), net, &size, &flags, &freq) != 0) {
        klog_printf("Can't get sample properties\n");
        return -1;
    }
    if (size > UINT32_MAX - sizeof(wav_header::b)) {
        klog_printf("save_sample: %llu bytes do not fit in a WAV file\n", (unsigned long long)size);
        return -1;
    }
    uint32_t rate = freq > 0 ? (uint32_t)freq : 44100;
    uint32_t bytes = (flags & SAMPLER_CHUNK_FLAG_FLOAT) ? 4 : (flags & SAMPLER_CHUNK_FLAG_16BIT) ? 2 : 1;
    uint32_t channels = (flags & SAMPLER_CHUNK_FLAG_STEREO) ? 2 : 1;
    bool smpl = h->loop_len != 0 && (h->type & SAMPLER_LOOP_MASK) != SAMPLER_LOOP_OFF;
    sampler_data* d = sampler_get_data(mod_num, net);
    int base_note = d ? sampler_get_base_note(slot, mod_num, d, net) : 60;

    wav_header w = {};
    kbytes_put_wav_fmt(w.b, 36 + (smpl ? 68 : 0) + (uint32_t)size, bytes == 4, channels, rate, bytes);
    w.n = KBYTES_WAV_FMT_END;
    if (smpl) {
        w.put("smpl");
        w.u32(60);
        w.u32(0);
        w.u32(0);
        w.u32(1000000000u / rate);
        w.u32(base_note < 0 ? 0 : (uint32_t)base_note);
        for (int i = 0; i < 3; i++) w.u32(0);  // pitch fraction, SMPTE format and offset
        w.u32(1);                                // one loop
        w.u32(0);                                // sampler data
        w.u32(0);                                // cue point id
        w.u32((h->type & SAMPLER_LOOP_MASK) == SAMPLER_LOOP_PINGPONG ? WAV_LOOP_ALTERNATE : 0);
        w.u32(h->loop_start);
        w.u32(h->loop_start + h->loop_len - 1);
        w.u32(0);
        w.u32(0);
    }
    w.put("data");
    w.u32((uint32_t)size);

    // Written beside the name and renamed over it once whole: a failed save keeps the old file.
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf);
    if (!f) {
        klog_printf("save_sample: %s cannot be created\n", path);
        return -1;
    }
    bool ok = kfs_write(w.b, 1, w.n, f) == w.n &&
              (bytes == 1 ? write_8bit((const int8_t*)data, size, f) : kfs_write(data, 1, size, f) == size);
    if (kfs_safe_close(&sf, ok) != 0) ok = false;  // a full disk may show only when the buffer is flushed
    if (!ok) {
        klog_printf("save_sample: writing %s failed\n", path);
        return -1;
    }
    return 0;
}

// True while mod_num is still the Sampler whose data is d: the modal dialogs dispatch every
// window's events, and the module may be removed or replaced meanwhile.
static bool same_sampler(int mod_num, msynth_net* net, const sampler_data* d) {
    msynth_module* m = msynth_get_module((uint32_t)mod_num, net);
    return m && m->handler == msynth_sampler && m->data == d;
}

void save_sample(int mod_num, int slot, msynth_net* net, window_manager* wm) {
    sampler_data* d = sampler_get_data(mod_num, net);
    if (!d || d->ui_busy || !sampler_get_instrument(mod_num, net) || slot < 0 ||
        slot >= (int)SAMPLER_MAX_SAMPLES || !sampler_get_sample_header(mod_num, (uint32_t)slot, net))
        return;
    d->ui_busy = 1;
    char title[512] = "";
    kmem_strcat_bounded(title, sizeof(title), msynth_get_text(252));
    kmem_strcat_bounded(title, sizeof(title), " (WAV)");
    const char* chosen = fdialog(title, "wav", ".brenix_savesample", nullptr, 0, wm);
    char* path = chosen ? (char*)kmem_new(WM_FDIALOG_RESULT, "save_sample") : nullptr;
    if (path) {
        path[0] = 0;
        kmem_strcat_bounded(path, WM_FDIALOG_RESULT, chosen);
        bool write = true;
        if (kfs_fd old = kfs_open(path, "rb")) {
            kfs_close(old);
            char question[256] = "!";
            kmem_strcat_bounded(question, sizeof(question), wm_get_string(127));
            kmem_strcat_bounded(question, sizeof(question), "?");
            write = dialog_with_flags(nullptr, question, wm_get_string(3), 0, wm) == 0;
        }
        if (write && same_sampler(mod_num, net, d) && sampler_save_wav(mod_num, slot, net, path) != 0)
            dialog_with_flags(nullptr, "!Can't save the sample", wm_get_string(8), 0, wm);
    }
    kmem_free(path);
    if (same_sampler(mod_num, net, d)) d->ui_busy = 0;
}
