// modules/sampler/sampler_load.cpp: sample and instrument files into a Sampler. WAV reading
// and the value conversions: sampler_wav.cpp; chunk layouts: sampler_data.h.
//
// Index
// [SECTION] XI instruments
// [SECTION] AIFF and AIFF-C
// [SECTION] External converter
// [SECTION] Recognition
// [SECTION] JPEG pictures and raw data
// [SECTION] Storing into the module
// [SECTION] Entry points
//
// sampler_load(path, fd, module, net, slot, allow_raw), on the user-interface thread:
//   sampler_read_file          file -> sampler_file, no lock: XI / WAV / AIFF by content,
//                              else the converter (a child process we wait for)
//   sampler_load_image_or_raw  only when nothing was read and allow_raw: JPEG, or raw data
//                              after the format dialog
//   store_locked               module mutex held (the net renders the Sampler silent): old
//                              chunks replaced by the file's, every voice stopped
// A file that cannot be read never reaches the module, so the instrument in memory survives.
#include "modules/sampler/sampler_load.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "modules/module_text.h"
#include "modules/sampler/sampler_data.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_image.h"

int converter_state = CONVERTER_UNPROBED;
int sampler_converter_seconds = 120;

constexpr const char* TEMP_WAV_PREFIX = "brenix_temp";  // the converter's output: a scratch file
constexpr uint32_t    XI_HEAD    = 298;  // bytes before the sample headers
constexpr uint32_t    CHUNK_LAST_SAMPLE = 256;  // chunks 0..256: instrument and sample slots

static void copy_name(char* dst, size_t size, const char* src) {
    dst[0] = 0;
    if (src) kmem_strcat_bounded(dst, size, src);
}

void sampler_file_free(sampler_file* sf) {
    sampler_file_sample_free(&sf->sample);
    for (void*& d : sf->data) {
        kmem_free(d);
        d = nullptr;
    }
    sf->kind = SAMPLER_FILE_NONE;
    sf->samples_num = 0;
}

// [SECTION] XI instruments

// Delta-coded XI data turned into plain values in place: one running sum over the whole
// block (both channels of a stereo sample), over bytes or over 16-bit words.
static void xi_decode(uint8_t* data, uint32_t len, uint8_t type) {
    switch (type & SAMPLER_SMP_FORMAT) {
    case 0: {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < len; i++) data[i] = sum = (uint8_t)(sum + data[i]);
        break;
    }
    case SAMPLER_SMP_16BIT: {
        int16_t* w = (int16_t*)data;
        uint16_t sum = 0;
        for (uint32_t i = 0; i < len / 2; i++) w[i] = (int16_t)(sum = (uint16_t)(sum + (uint16_t)w[i]));
        break;
    }
    default:
        break;
    }
}

// The sample data behind the headers; a sample that runs past the end of the file is cut
// to the bytes present, so no length from the file sizes more than the file holds.
static bool xi_read_data(kfs_fd f, uint64_t left, sampler_file* sf) {
    for (uint32_t j = 0; j < sf->samples_num; j++) {
        uint8_t* h = sf->headers[j];
        uint32_t len = kbytes_get_le32(h);
        if (len > left) {
            len = (uint32_t)left;
            memcpy(h, &len, 4);
        }
        left -= len;
        if (len == 0) continue;
        sf->data[j] = kmem_new(len, "sampler_read_xi");
        if (!sf->data[j] || kfs_read(sf->data[j], 1, len, f) != len) return false;
        xi_decode((uint8_t*)sf->data[j], len, h[14]);
    }
    return true;
}

// An XI instrument whose first 4 bytes (already read) begin with "Ext"; size counts from its
// first byte. 0 read, 1 not an XI file or unreadable.
static int read_xi(kfs_fd f, const uint8_t* first, uint64_t size, sampler_file* sf) {
    uint8_t h[XI_HEAD];
    memcpy(h, first, 4);
    if (kfs_read(h + 4, 1, 8, f) != 8 || h[9] != 'I') return 1;
    if (kfs_read(h + 12, 1, XI_HEAD - 12, f) != XI_HEAD - 12) {
        klog_printf("XI instrument: the header is cut short\n");
        return 1;
    }
    uint32_t n = kbytes_get_le16(h + 296);
    if (n > SAMPLER_FILE_SAMPLES) {
        klog_printf("XI instrument with %u samples: at most %d are supported\n", n, SAMPLER_FILE_SAMPLES);
        return 1;
    }
    sf->kind = SAMPLER_FILE_INSTRUMENT;
    memcpy(sf->name, h + 21, 22);
    sf->name[22] = 0;
    memcpy(sf->xi, h + 66, sizeof(sf->xi));
    bool pp = h[64] == 'P' && h[65] == 'P';  // our own XI writer's variant
    sf->finetune = pp ? (int8_t)h[275] : 0;
    sf->relnote = pp ? (int8_t)h[277] : 0;
    sf->samples_num = (uint16_t)n;
    uint64_t heads = XI_HEAD + 40ull * n;
    if (size < heads || kfs_read(sf->headers, 40, n, f) != n || !xi_read_data(f, size - heads, sf)) {
        klog_printf("XI instrument: the sample headers or data cannot be read\n");
        sampler_file_free(sf);
        return 1;
    }
    return 0;
}

// [SECTION] AIFF and AIFF-C

// The 80-bit extended sample rate through a single-precision float, as the format's readers
// have always taken it; a rate no Sampler can use becomes 0 (read as 44100).
static int32_t aiff_rate(const uint8_t* x) {
    uint32_t sign = x[0] >> 7;
    int32_t exp = ((x[0] & 0x7F) << 8 | x[1]) - 16383 + 127;
    uint64_t mant = (uint64_t)kbytes_get_be32(x + 2) << 32 | kbytes_get_be32(x + 6);
    uint32_t bits = sign << 31 | (uint32_t)(exp & 0xFF) << 23 | ((uint32_t)(mant >> 40) & 0x7FFFFF);
    float rate;
    memcpy(&rate, &bits, 4);
    if (!std::isfinite(rate) || rate < 1.0f) return 0;
    return rate >= 2147483520.0f ? INT32_MAX : (int32_t)rate;
}

struct aiff_reader : sampler_chunk_reader {
    bool     aifc;
    int      channels;  // from "COMM"
    int      bits;
    int32_t  rate;
    bool     is_float;  // AIFF-C "fl32"
};

// "COMM": channels, bits, rate and, for AIFF-C, the compression; false: nothing loads.
static bool aiff_comm(aiff_reader* r, uint32_t size) {
    uint32_t need = r->aifc ? 22 : 18;
    uint8_t b[22];
    if (size < need || size > sampler_chunk_left(r) || !sampler_chunk_read(r, b, need)) {
        klog_printf("Incorrect 'COMM' chunk (%u bytes)\n", size);
        return false;
    }
    r->channels = (int)kbytes_get_be16(b);
    r->bits = (int)kbytes_get_be16(b + 6);
    r->rate = aiff_rate(b + 8);
    r->is_float = false;
    if (r->aifc) {
        char comp[5] = {(char)b[18], (char)b[19], (char)b[20], (char)b[21], 0};
        if (!strcmp(comp, "fl32") || !strcmp(comp, "FL32")) {
            r->is_float = true;
        } else if (strcmp(comp, "NONE") != 0) {
            klog_printf("Compression %s not supported.\n", comp);
            return false;
        }
    }
    if (r->bits != 8 && r->bits != 16 && r->bits != 24 && r->bits != 32) {
        klog_printf("%d bits not supported\n", r->bits);
        return false;
    }
    if (r->channels < 1 || r->channels > 2) {
        klog_printf("%d channels not supported\n", r->channels);
        return false;
    }
    r->is_float = r->is_float && r->bits == 32;
    return sampler_chunk_skip(r, (size - need) + (size & 1));
}

// The first "SSND": whole frames read and converted into out; false: nothing loads.
static bool aiff_ssnd(aiff_reader* r, uint32_t size, sampler_file_sample* out) {
    uint8_t head[8];  // offset and block size, not used
    if (size < 8 || !sampler_chunk_read(r, head, 8)) {
        klog_printf("Incorrect 'SSND' chunk (%u bytes)\n", size);
        return false;
    }
    if (!sampler_chunk_read_values(r, size, 8, r->bits, r->channels, 1, r->is_float, 0, "sampler_read_aiff", out))
        return false;
    out->rate = r->rate;
    return true;
}

// An AIFF or AIFF-C file whose "FORM" (4 bytes) was read; size counts from "FORM".
static int read_aiff(kfs_fd f, uint64_t size, sampler_file* sf) {
    uint8_t h[8];
    if (kfs_read(h, 1, 8, f) != 8) return 1;
    if (memcmp(h + 4, "AIFF", 4) != 0 && memcmp(h + 4, "AIFC", 4) != 0) {
        char type[5] = {(char)h[4], (char)h[5], (char)h[6], (char)h[7], 0};
        klog_printf("Unknown type: %s\n", type);
        return 1;
    }
    aiff_reader r = {{f, size, 12}, h[7] == 'C', 1, 8, 44100, false};
    uint32_t form = kbytes_get_be32(h);
    uint64_t remaining = form > 4 ? form - 4 : 0;  // chunk bodies the FORM says it holds
    bool have = false;
    while (remaining > 0) {
        uint8_t c[8];
        if (!sampler_chunk_read(&r, c, 8)) break;
        uint32_t csize = kbytes_get_be32(c + 4);
        bool go_on;
        if (!have && memcmp(c, "COMM", 4) == 0) {
            go_on = aiff_comm(&r, csize);
            if (!go_on) return 1;
        } else if (!have && memcmp(c, "SSND", 4) == 0) {
            if (!aiff_ssnd(&r, csize, &sf->sample)) return 1;
            have = true;
            go_on = true;
        } else {
            go_on = sampler_chunk_skip(&r, (uint64_t)csize + (csize & 1));
        }
        if (!go_on || csize >= remaining) break;
        remaining -= csize;
    }
    if (!have) return 1;
    sf->kind = SAMPLER_FILE_SAMPLE;
    sf->whole = 1;
    return 0;
}

// [SECTION] External converter

// Runs argv[0] from PATH with an argument list (no shell) and standard input from /dev/null,
// and waits at most seconds for it; one still running then is killed. Its exit status, or
// -1 when it did not start, died of a signal or ran out of time.
static int run_program(const char* const* argv, int seconds) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    uint32_t start = ktime_get_ms();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (ktime_get_ms() - start > (uint32_t)seconds * 1000u) {
            klog_printf("%s did not finish in %d s and was stopped\n", argv[0], seconds);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return -1;
        }
        ktime_sleep(10);
    }
}

// The converter found at the first call of the process; never looked for again.
static int probe_converter() {
    if (converter_state != CONVERTER_UNPROBED) return converter_state;
    const char* const ffmpeg[] = {"ffmpeg", "-version", nullptr};
    const char* const avconv[] = {"avconv", "-version", nullptr};
    if (run_program(ffmpeg, SAMPLER_PROBE_SECONDS) == 0) {
        converter_state = CONVERTER_FFMPEG;
        klog_printf("FFMPEG found\n");
    } else if (run_program(avconv, SAMPLER_PROBE_SECONDS) == 0) {
        converter_state = CONVERTER_AVCONV;
        klog_printf("AVCONV found\n");
    } else {
        converter_state = CONVERTER_NONE;
    }
    return converter_state;
}

// "file:" before a path, so the converter never reads it as an option or a protocol.
static char* file_url(const char* virtual_path) {
    char* real = kfs_make_filename(virtual_path, 1);
    if (!real) return nullptr;
    char* url = kmem_strcat(kmem_strdup("file:"), real);
    kmem_free(real);
    return url;
}

// Runs the converter on path into a temporary WAV file and reads that. The temporary file is
// a scratch file of this conversion alone, made exclusively first (nothing planted at its
// name is written through, no other program's conversion shares it), and the converter only
// overwrites it (-y). 0 read, 1 not.
static int convert_file(const char* path, sampler_file* sf) {
    int state = probe_converter();
    if (state == CONVERTER_NONE) return 1;
    char temp[KFS_SCRATCH_PATH_SIZE];
    kfs_fd t = kfs_open_scratch(TEMP_WAV_PREFIX, ".wav", temp, sizeof(temp));
    if (!t) {
        klog_printf("sampler_load: can't create a temporary file for the converter\n");
        return 1;
    }
    kfs_close(t);
    int result = 1;
    char* src = file_url(path);
    char* dst = file_url(temp);
    if (src && dst) {
        const char* const ffmpeg[] = {"ffmpeg", "-y", "-i", src, "-acodec", "pcm_s16le", dst, nullptr};
        const char* const avconv[] = {"avconv", "-y", "-i", src, "-c:a", "pcm_s16le", dst, nullptr};
        run_program(state == CONVERTER_FFMPEG ? ffmpeg : avconv, sampler_converter_seconds);
        uint64_t size = kfs_get_file_size(temp);
        t = size ? kfs_open(temp, "rb") : 0;
        uint8_t riff[12];
        if (t && kfs_read(riff, 1, 12, t) == 12 && sampler_read_wav(t, size, &sf->sample) == 0) {
            sf->kind = SAMPLER_FILE_SAMPLE;
            sf->whole = 1;
            result = 0;
        }
        if (t) kfs_close(t);
    }
    kfs_remove_file(temp);
    kmem_free(src);
    kmem_free(dst);
    return result;
}

// [SECTION] Recognition

// XI, WAV or AIFF from f, whose first byte stands at its position; size counts from there.
static int read_by_content(kfs_fd f, uint64_t size, int slot, sampler_file* sf) {
    uint8_t id[4];
    if (kfs_read(id, 1, 4, f) != 4) return 1;
    if (memcmp(id, "Ext", 3) == 0) {
        if (slot < 0) return read_xi(f, id, size, sf);
        klog_printf("XI instrument can be loaded into the whole Sampler only (slot -1)\n");
        return 1;
    }
    if (memcmp(id, "RIF", 3) == 0) {
        uint8_t h[8];
        if (kfs_read(h, 1, 8, f) != 8 || memcmp(h + 4, "WAV", 3) != 0) return 1;
        if (sampler_read_wav(f, size, &sf->sample) != 0) return 1;
        sf->kind = SAMPLER_FILE_SAMPLE;
        sf->whole = 1;
        return 0;
    }
    if (memcmp(id, "FORM", 4) == 0) return read_aiff(f, size, sf);
    return 1;
}

int sampler_read_file(const char* path, kfs_fd fd, int slot, sampler_file* sf) {
    memset(sf, 0, sizeof(*sf));
    const char* slash = path ? strrchr(path, '/') : nullptr;
    copy_name(sf->name, sizeof(sf->name), slash ? slash + 1 : path);
    kfs_fd f = fd;
    uint64_t size;
    if (fd) {
        uint64_t start = kfs_tell(fd);
        kfs_seek(fd, 0, SEEK_END);
        size = kfs_tell(fd) - start;
        kfs_seek(fd, (int64_t)start, SEEK_SET);
    } else {
        if (!path) return 1;
        size = kfs_get_file_size(path);
        f = kfs_open(path, "rb");
        if (!f) return 1;
    }
    int r = read_by_content(f, size, slot, sf);
    if (!fd) kfs_close(f);
    if (r != 0) {
        sampler_file_free(sf);
        if (path) r = convert_file(path, sf);
    }
    return r;
}

// [SECTION] JPEG pictures and raw data

// The first bytes by which the file layer knows a JPEG picture.
static bool is_jpeg(const char* path) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return false;
    uint8_t b[4] = {};
    kfs_read(b, 1, 4, f);
    kfs_close(f);
    return (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) || !memcmp(b, "IF.", 3) ||
           !memcmp(b, "IFF.", 4) || !memcmp(b, "if.", 3);
}

int sampler_read_jpeg(const char* path, sampler_file* sf) {
    memset(sf, 0, sizeof(*sf));
    int w = 0, h = 0, comps = 0;
    uint8_t* rgb = (uint8_t*)load_jpeg(path, 0, &w, &h, &comps, 1);
    if (!rgb) return -1;
    uint64_t n = (uint64_t)w * (uint64_t)h;
    int8_t* out = (int8_t*)kmem_new(n, "sampler_read_jpeg");
    if (!out) {
        kmem_free(rgb);
        return -1;
    }
    for (uint64_t i = 0; i < n; i++) {
        int v = (rgb[i * 3] + rgb[i * 3 + 1] + rgb[i * 3 + 2]) / 3 - 127;
        out[i] = (int8_t)(v > 127 ? 127 : v);  // white would be 128
    }
    kmem_free(rgb);
    sf->kind = SAMPLER_FILE_SAMPLE;
    copy_name(sf->name, sizeof(sf->name), path);
    sf->sample = {out, n, 8, 1, 44100, 0, 0, SAMPLER_LOOP_OFF};
    return 0;
}

int sampler_read_raw(const char* path, int bits, int channels, int rate, sampler_file* sf) {
    memset(sf, 0, sizeof(*sf));
    uint64_t size = kfs_get_file_size(path);
    if (size == 0) return SAMPLER_RAW_EMPTY;
    uint8_t* data = (uint8_t*)kmem_new(size, "sampler_read_raw");
    if (!data) return SAMPLER_RAW_NO_MEMORY;
    kfs_fd f = kfs_open(path, "rb");
    if (!f || kfs_read(data, 1, size, f) != size) {
        klog_printf("sampler_read_raw: %s cannot be read\n", path);
        if (f) kfs_close(f);
        kmem_free(data);
        return SAMPLER_RAW_UNREADABLE;
    }
    kfs_close(f);
    if (bits == -8)
        for (uint64_t i = 0; i < size; i++) data[i] ^= 0x80;  // unsigned: 128 subtracted
    sf->kind = SAMPLER_FILE_SAMPLE;
    copy_name(sf->name, sizeof(sf->name), path);
    sf->sample = {data, size, bits == -8 ? 8 : bits, channels, rate, 0, 0, SAMPLER_LOOP_OFF};
    return 0;
}

// [SECTION] Storing into the module

static void remove_instrument_chunks(int mod_num, msynth_net* net) {
    for (uint32_t c = 0; c <= CHUNK_LAST_SAMPLE; c++) msynth_remove_chunk(mod_num, c, net);
}

// Header lengths and loop points, in bytes in an XI file, turned into frames, with the loop
// kept inside the sample.
static void xi_header_to_frames(sampler_sample_header* h) {
    uint32_t frame = sampler_frame_bytes(h->type);
    h->length /= frame;
    h->loop_start /= frame;
    h->loop_len /= frame;
    uint8_t loop = h->type & SAMPLER_LOOP_MASK;
    sampler_clip_loop(h->length, &h->loop_start, &h->loop_len, &loop);
    h->type = (uint8_t)((h->type & ~SAMPLER_LOOP_MASK) | loop);
}

static uint32_t xi_chunk_flags(uint8_t type) {
    static constexpr uint32_t by_format[4] = {SAMPLER_CHUNK_FLAG_8BIT, SAMPLER_CHUNK_FLAG_16BIT,
                                              SAMPLER_CHUNK_FLAG_FLOAT, 0};
    uint32_t stereo = (type & SAMPLER_SMP_STEREO) ? (uint32_t)SAMPLER_CHUNK_FLAG_STEREO : 0;
    return by_format[(type & SAMPLER_SMP_FORMAT) >> 4] | stereo;
}

static int store_instrument(sampler_file* sf, int mod_num, msynth_net* net) {
    remove_instrument_chunks(mod_num, net);
    msynth_new_chunk(mod_num, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, net);
    if (!msynth_get_chunk(mod_num, SAMPLER_CHUNK_INSTRUMENT, net)) return -1;
    sampler_new_instrument(sf->name, mod_num, net);
    sampler_instrument* ins = sampler_get_instrument(mod_num, net);
    if (!ins) return -1;
    memcpy(ins->xi_keymap, sf->xi, sizeof(sf->xi));  // XI bytes 66..273 are chunk bytes 36..243
    ins->finetune = sf->finetune;
    ins->relative_note = sf->relnote;
    ins->samples_num = sf->samples_num;
    ins->volume = 64;
    sampler_keymap_from_xi(ins);
    sampler_convert_xi_envelopes(mod_num, net);
    if (sampler_data* d = sampler_get_data(mod_num, net)) sampler_make_env_tables(d, 255);
    for (uint32_t j = 0; j < sf->samples_num; j++) {
        msynth_new_chunk(mod_num, sampler_header_chunk(j), SAMPLER_HEADER_SIZE, 0, 0, net);
        sampler_sample_header* h = sampler_get_sample_header(mod_num, j, net);
        if (!h) return -1;
        memcpy(h, sf->headers[j], SAMPLER_HEADER_SIZE);
        h->volume = 64;
        if (sf->data[j]) {
            msynth_chunk c = {sf->data[j], xi_chunk_flags(h->type), 44100};
            sf->data[j] = nullptr;  // the net's from here on
            msynth_new_chunk(mod_num, sampler_data_chunk(j), &c, net);
        }
        xi_header_to_frames(h);
    }
    return 0;
}

static int store_sample(sampler_file* sf, int mod_num, msynth_net* net, int slot) {
    sampler_file_sample* s = &sf->sample;
    if (slot < 0 && sf->whole) remove_instrument_chunks(mod_num, net);
    if (!sampler_new_sample(sf->name, mod_num, s->size, s->bits, s->channels, s->rate, net, slot)) {
        klog_printf("Can't create the sample\n");
        return -1;
    }
    uint32_t target = slot < 0 ? 0 : (uint32_t)slot;
    msynth_replace_chunk_data(mod_num, sampler_data_chunk(target), s->data, net);
    s->data = nullptr;
    sampler_sample_header* h = sampler_get_sample_header(mod_num, target, net);
    if (!h) return -1;
    h->loop_start = s->loop_start;
    h->loop_len = s->loop_len;
    h->type = (uint8_t)((h->type & ~SAMPLER_LOOP_MASK) | s->loop_type);
    return 0;
}

int sampler_store_file(sampler_file* sf, int mod_num, msynth_net* net, int slot) {
    int r = -1;
    if (sf->kind == SAMPLER_FILE_INSTRUMENT && slot < 0) r = store_instrument(sf, mod_num, net);
    if (sf->kind == SAMPLER_FILE_SAMPLE) r = store_sample(sf, mod_num, net, slot);
    if (sampler_data* d = sampler_get_data(mod_num, net))
        for (sampler_voice& v : d->voices) v.flags &= ~SAMPLER_VOICE_PLAYING;
    // Failed or not, the instrument may have changed; a file preview's Sampler counts nothing.
    msynth_count_change(mod_num, net);
    return r;
}

// [SECTION] Entry points

static bool is_sampler(int mod_num, msynth_net* net) {
    msynth_module* m = mod_num >= 0 ? msynth_get_module((uint32_t)mod_num, net) : nullptr;
    return m && m->handler == msynth_sampler;
}

// Stores sf under the module's mutex. 0, or -1 (mutex error, no Sampler, slot not made).
static int store_locked(sampler_file* sf, int mod_num, msynth_net* net, int slot) {
    if (!is_sampler(mod_num, net)) return -1;
    kmutex* m = msynth_get_module_mutex((uint32_t)mod_num, net);
    int err = kmutex_lock(m);
    if (err != 0) {
        klog_printf("sampler_load: mutex lock error %d\n", err);
        return -1;
    }
    int r = sampler_store_file(sf, mod_num, net, slot);
    kmutex_unlock(m);
    return r;
}

int load_instrument_or_sample(const char* path, kfs_fd fd, int mod_num, msynth_net* net, int slot) {
    sampler_file sf;
    if (sampler_read_file(path, fd, slot, &sf) != 0) return 1;
    int r = sampler_store_file(&sf, mod_num, net, slot);
    sampler_file_free(&sf);
    return r == 0 ? 0 : 1;
}

// The raw-data format dialog. 0 with bits (32, 16, 8 or -8 for unsigned), channels and rate
// when the user pressed OK, else non-zero.
static int ask_raw_format(msynth_net* net, window_manager* wm, int* bits, int* channels, int* rate) {
    char* rate_label = kmem_strcat(kmem_strdup(msynth_get_text(249)), ":");
    dialog_item items[5] = {};
    items[0] = {DIALOG_ITEM_POPUP, 0, 3, 2, 0, (char*)msynth_get_text(221), msynth_get_text(223), 0, 0, nullptr};
    items[1] = {DIALOG_ITEM_SLIDER, 1, 2, 1, 1, (char*)msynth_get_text(60), nullptr, 0, 0, nullptr};
    items[2] = {DIALOG_ITEM_LABEL, 0, 0, 0, 0, rate_label, nullptr, 0, 0, nullptr};
    items[3] = {DIALOG_ITEM_NUM, 1, 500000, net->sample_rate, 0, nullptr, nullptr, 0, 0, nullptr};
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(msynth_get_text(220), nullptr, wm_get_string(1), 0, wm);
    wm->opt_dialog_items = nullptr;
    kmem_free(rate_label);
    static constexpr int item_bits[4] = {32, 16, 8, -8};
    *bits = items[0].value >= 0 && items[0].value < 4 ? item_bits[items[0].value] : 16;
    *channels = items[1].value == 2 ? 2 : 1;
    *rate = items[3].value;
    return answer;
}

// A raw import's failure shown to the user; -1.
static int raw_failed(window_manager* wm, uint32_t text) {
    dialog_with_flags(nullptr, msynth_get_text(text), wm_get_string(8), 0, wm);
    return -1;
}

int sampler_load_image_or_raw(const char* path, int mod_num, msynth_net* net, window_manager* wm, int slot) {
    sampler_file sf;
    int r;
    if (path && is_jpeg(path)) {
        if (sampler_read_jpeg(path, &sf) != 0) {
            if (wm) dialog_with_flags(nullptr, "!JPEG loading error", wm_get_string(8), 0, wm);
            return -1;
        }
        r = store_locked(&sf, mod_num, net, slot);
        sampler_file_free(&sf);
        return r;
    }
    if (!wm || !path) return -1;
    if (dialog_with_flags(nullptr, msynth_get_text(217), msynth_get_text(218), 0, wm) != 0) return 0;
    int bits, channels, rate;
    int answer = ask_raw_format(net, wm, &bits, &channels, &rate);
    if (!is_sampler(mod_num, net)) return -2;  // removed or replaced while the dialog ran
    if (answer != 0) return 0;
    switch (sampler_read_raw(path, bits, channels, rate, &sf)) {
    case 0:                       break;
    case SAMPLER_RAW_EMPTY:       return raw_failed(wm, 225);
    case SAMPLER_RAW_NO_MEMORY:   return raw_failed(wm, 224);
    default:                      return -1;
    }
    r = store_locked(&sf, mod_num, net, slot);
    sampler_file_free(&sf);
    return r == 0 ? 0 : raw_failed(wm, 224);
}

int sampler_load(const char* path, kfs_fd fd, int mod_num, msynth_net* net, int slot, int allow_raw) {
    if (mod_num < 0 || slot >= (int)SAMPLER_MAX_SAMPLES) return -1;
    sampler_file sf;
    if (sampler_read_file(path, fd, slot, &sf) == 0) {
        int r = store_locked(&sf, mod_num, net, slot);
        sampler_file_free(&sf);
        return r;
    }
    if (!allow_raw) return -1;
    sampler_data* d = is_sampler(mod_num, net) ? sampler_get_data(mod_num, net) : nullptr;
    return sampler_load_image_or_raw(path, mod_num, net, d ? d->wm : nullptr, slot) == 0 ? 0 : -1;
}
