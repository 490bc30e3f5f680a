// engine/brenix_export_wav.cpp: WAV export. Declarations: brenix_export_wav.h.
//
// brenix_export_to_wav (calling thread, usually the user interface):
//   brenix_stop, engine callback SUSPEND, flags + NO_MIDI      undone by export_session's end
//   piece buffer, handle table, files opened with their headers
//   CLEAN, one 8192-frame render, SET_LINE 0 and PLAY           the song from its start
//   brenix_export_thread (worker) renders 8192-frame pieces; brenix_render writes each
//   module's piece into its handle; this thread polls the progress until the worker's end
//   wakes it
//   headers set to the frames the files hold; STOP and CLEAN twice, handles closed,
//   flags restored, engine callback RESUME
//
// Threads: while the worker runs only it renders the engine (the sound stream was told to
// suspend it); this thread reads the frames done and the user interface may set the
// engine's export_abort byte, which the worker reads between pieces.
#include "engine/brenix_export_wav.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/kbytes.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_render.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"

constexpr int      HEADER_SIZE = 44;
constexpr int      CHANNELS = 2;
constexpr uint32_t RIFF_MAX_DATA = 0xFFFFFFFFu - 36;  // the RIFF size field is data + 36
constexpr uint64_t WRITE_BUFFER = 64 * 1024;           // bytes of an output file's stream buffer

static uint32_t g_limit_override;  // tests only; 0 = the format's limit

// [SECTION] Helpers

static int sample_bytes(int type) {
    static const int bytes[] = {0, 2, 4};
    return type == 1 || type == 2 ? bytes[type] : 2;
}

static void send_command(uint8_t note, uint16_t value, brenix_engine* e) {
    brenix_command c;
    memset(&c, 0, sizeof(c));
    c.n.note = note;
    c.n.ctl_val = value;  // t = 0: due at once
    brenix_send_command(&c, e);
}

static void render_into(void* buf, int frames, int type, int* handles, brenix_engine* e) {
    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.out_type = type;
    q.out_buffer = buf;
    q.out_channels = CHANNELS;
    q.frames = frames;
    q.out_time = ktime_get_ticks();
    q.module_outputs = handles;
    brenix_render(&q, e);
}

void brenix_export_remove_file(const char* path) {
    char* real = kfs_make_filename(path, 1);
    struct stat st;
    if (real && lstat(real, &st) == 0 && S_ISREG(st.st_mode)) kfs_remove_file(path);
    kmem_free(real);
}

bool brenix_export_is_speed_test(const char* path) {
    return path && strstr(kfs_get_filename_without_dir(path), "exporttest") != nullptr;
}

void brenix_export_set_wav_limit(uint32_t max_data_bytes) { g_limit_override = max_data_bytes; }

// The most frames a file of this sample type can state.
static int64_t wav_frame_limit(int type) {
    uint32_t limit = g_limit_override ? std::min(g_limit_override, RIFF_MAX_DATA) : RIFF_MAX_DATA;
    return (int64_t)(limit / (uint32_t)(CHANNELS * sample_bytes(type)));
}

static void make_header(uint8_t* h, int type, int rate, uint32_t data_bytes) {
    kbytes_put_wav_fmt(h, data_bytes + 36, type == 2, CHANNELS, (uint32_t)rate, (uint32_t)sample_bytes(type));
    kbytes_put_chunk_head(h + KBYTES_WAV_FMT_END, "data", data_bytes);
}

// [SECTION] Output files

static bool has_link_to(const msynth_module* m, int target) {
    for (int32_t i = 0; i < m->output_links_num; i++)
        if (m->output_links[i] == target) return true;
    return false;
}

// Whether module i gets a file of its own in modes 2 and above.
static bool wants_file(uint32_t i, int mode, int module, const msynth_net* net) {
    const msynth_module* m = &net->mods[i];
    if (!(m->flags & MSYNTH_FLAG_EXISTS) || (m->flags & MSYNTH_FLAG_MUTE)) return false;
    bool outputs = m->output_num > 0 && m->outputs[0];
    if (!(m->flags & MSYNTH_FLAG_OUTPUT) && !outputs) return false;
    switch (mode) {
    case BRENIX_EXPORT_EFFECTS:   return (m->flags & MSYNTH_FLAG_EFFECT) != 0;
    case BRENIX_EXPORT_TO_OUTPUT: return has_link_to(m, 0);
    case BRENIX_EXPORT_TO_MODULE: return has_link_to(m, module);
    default:                      return true;
    }
}

// A module name as a part of a file name: "/" and control characters become "_".
static void safe_name(const char* name, char* out, size_t size) {
    size_t n = 0;
    for (; name && name[n] && n + 1 < size; n++) {
        unsigned char c = (unsigned char)name[n];
        out[n] = (c == '/' || c < 0x20 || c == 0x7F) ? '_' : (char)c;
    }
    out[n] = 0;
}

// "<base>.wav" for the Output, "<base>_XX_<name>.wav" for module i (a kmem string).
static char* module_file_name(const char* path, uint32_t i, const msynth_module* m) {
    // The extension is the last "." of the file's own name, never one in a folder name.
    const char* own = kfs_get_filename_without_dir(path);
    const char* dot = strrchr(own, '.');
    size_t base = dot ? (size_t)(dot - path) : strlen(path);
    char name[MSYNTH_NAME_LEN * 4 + 1];
    safe_name(m->name, name, sizeof(name));
    size_t size = base + strlen(name) + 16;
    char* out = (char*)kmem_new(size, "module_file_name");
    if (!out) return nullptr;
    if (i == 0) snprintf(out, size, "%.*s.wav", (int)base, path);
    else snprintf(out, size, "%.*s_%02X_%s.wav", (int)base, path, i, name);
    return out;
}

// The session of one export: everything made on the way, undone on every return.
struct export_session {
    brenix_engine* e;
    uint32_t       saved_flags;
    void*          buf = nullptr;        // piece buffer
    int*           handles = nullptr;    // kfs_fd per module slot
    char**         names = nullptr;      // the files' paths, to remove after a failed open
    uint32_t       slots = 0;
    bool           song_started = false;

    explicit export_session(brenix_engine* engine) : e(engine), saved_flags(engine->flags) {
        brenix_stop(e);
        brenix_engine_suspend(e);
        e->flags |= BRENIX_ENGINE_NO_MIDI;  // MIDI keyboards stay out of the export
    }
    // Closes the files (removing them when keep is false).
    void close_files(bool keep) {
        for (uint32_t i = 0; handles && i < slots; i++) {
            if (!handles[i]) continue;
            kfs_close((kfs_fd)handles[i]);
            handles[i] = 0;
            if (!keep) brenix_export_remove_file(names[i]);
        }
    }
    ~export_session() {
        if (song_started) {
            // Twice, so every note and module state is cleared.
            for (int k = 0; k < 2; k++) {
                send_command(BRENIX_CMD_STOP, 0, e);
                send_command(BRENIX_CMD_CLEAN, 0, e);
                render_into(buf, 8, BRENIX_EXPORT_INT16, nullptr, e);
            }
        }
        close_files(true);
        for (uint32_t i = 0; names && i < slots; i++) kmem_free(names[i]);
        kmem_free(names);
        kmem_free(handles);
        kmem_free(buf);
        e->flags = saved_flags;
        brenix_engine_resume(e);
    }
};

// Opens the mode's files, each with a header for data_bytes. 0, or BRENIX_EXPORT_OPEN_FAILED
// (the files opened so far removed again).
static int open_files(const char* path, int type, int mode, int module, uint32_t data_bytes,
                      export_session* s) {
    msynth_net* net = s->e->net;
    if (mode < 0) return 0;
    uint8_t header[HEADER_SIZE];
    make_header(header, type, net->sample_rate, data_bytes);
    for (uint32_t i = 0; i < s->slots; i++) {
        bool single = mode <= BRENIX_EXPORT_MODULE;
        if (single ? i != (uint32_t)(mode == BRENIX_EXPORT_MIX ? 0 : module) : !wants_file(i, mode, module, net))
            continue;
        s->names[i] = single ? kmem_strdup(path) : module_file_name(path, i, &net->mods[i]);
        kfs_fd f = s->names[i] ? kfs_open(s->names[i], "wb") : 0;
        // The render writes a piece of 20 ms at most per module: a larger buffer than stdio's
        // own saves a system call per 4 KB.
        if (f) kfs_set_write_buffer(f, WRITE_BUFFER);
        if (f && kfs_write(header, 1, HEADER_SIZE, f) != HEADER_SIZE) {
            kfs_close(f);
            f = 0;
        }
        if (!f) {
            klog_printf("brenix_export_to_wav(): can't create %s\n", s->names[i] ? s->names[i] : path);
            s->close_files(false);
            return BRENIX_EXPORT_OPEN_FAILED;
        }
        s->handles[i] = (int)f;
    }
    return 0;
}

// Sets each header that announced other than the whole frames its file holds on the disk
// (an abort, a full disk) to those frames; a partial frame is cut off, and a file the disk
// did not even take the header of is removed. BRENIX_EXPORT_WRITE_ERROR when a file holds
// fewer than the rendered frames or cannot be completed, else 0.
static int finish_files(int type, int64_t announced, int64_t rendered, export_session* s) {
    int frame = CHANNELS * sample_bytes(type);
    int result = 0;
    for (uint32_t i = 0; i < s->slots; i++) {
        kfs_fd f = (kfs_fd)s->handles[i];
        if (!f) continue;
        s->handles[i] = 0;
        // What reached the disk, not the stream's position, which counts refused bytes too.
        uint64_t stored = kfs_stored_size(f);
        if (stored < HEADER_SIZE) {
            kfs_close(f);
            brenix_export_remove_file(s->names[i]);
            klog_printf("brenix_export_to_wav(): %s could not be written, removed\n", s->names[i]);
            result = BRENIX_EXPORT_WRITE_ERROR;
            continue;
        }
        int64_t frames = (int64_t)((stored - HEADER_SIZE) / (uint64_t)frame);
        uint64_t whole = HEADER_SIZE + (uint64_t)frames * (uint64_t)frame;
        bool ok = whole == stored || kfs_truncate(f, whole) == 0;
        if (frames != announced) {
            uint8_t sizes[4];
            uint32_t data = (uint32_t)(frames * frame);
            kbytes_put_le32(sizes, data + 36);
            ok &= kfs_seek(f, 4, SEEK_SET) == 0 && kfs_write(sizes, 1, 4, f) == 4;
            kbytes_put_le32(sizes, data);
            ok &= kfs_seek(f, 40, SEEK_SET) == 0 && kfs_write(sizes, 1, 4, f) == 4;
        }
        if (kfs_close(f) != 0 || !ok || frames < rendered) {
            klog_printf("brenix_export_to_wav(): %s holds %lld of %lld frames\n", s->names[i],
                        (long long)frames, (long long)rendered);
            result = BRENIX_EXPORT_WRITE_ERROR;
        }
    }
    return result;
}

// [SECTION] Worker

struct brenix_export_worker {
    brenix_engine*       e;
    int64_t              total;      // frames to render
    void*                buf;        // piece buffer
    int                  piece;      // BRENIX_EXPORT_PIECE
    int                  type;       // sample type
    int*                 handles;    // kfs_fd per module slot
    uint32_t             slots;      // entries of handles
    std::atomic<int64_t> done{0};    // frames rendered; written by the worker
    std::mutex              end_mutex;
    std::condition_variable end_cv;        // told when the worker is done
    bool                    ended = false;  // under end_mutex
};

// A file the disk stopped taking (full): the rest of the song would be rendered for nothing.
static bool write_failed(const brenix_export_worker* w) {
    for (uint32_t i = 0; w->handles && i < w->slots; i++)
        if (w->handles[i] && kfs_error((kfs_fd)w->handles[i])) return true;
    return false;
}

static void brenix_export_thread(void* data) {
    brenix_export_worker* w = (brenix_export_worker*)data;
    uint32_t start = ktime_get_ms();
    int64_t done = 0;
    while (done < w->total) {
        int n = (int)std::min<int64_t>(w->piece, w->total - done);
        render_into(w->buf, n, w->type, w->handles, w->e);
        done += n;
        w->done.store(done, std::memory_order_release);
        if (brenix_shared_load(w->e->export_abort) || write_failed(w)) break;
    }
    klog_printf("Export time: %f sec\n", (double)(ktime_get_ms() - start) * 0.001);
    std::lock_guard<std::mutex> lock(w->end_mutex);
    w->ended = true;
    w->end_cv.notify_one();
}

// [SECTION] Export

static void report(brenix_export_progress_callback progress, void* data, int64_t done, int64_t total) {
    if (progress) progress(data, (int)((done & ~(int64_t)0xFF) / std::max<int64_t>(1, total / 256)));
}

int brenix_export_to_wav(const char* path, int sample_type, int mode, int module,
                         brenix_export_progress_callback progress, void* progress_data,
                         brenix_engine* e) {
    if (!e || !e->net) return BRENIX_EXPORT_NO_TABLE;
    if (!path) return BRENIX_EXPORT_OPEN_FAILED;
    int type = sample_type == BRENIX_EXPORT_FLOAT ? BRENIX_EXPORT_FLOAT : BRENIX_EXPORT_INT16;
    export_session s(e);
    bool speed_test = brenix_export_is_speed_test(path);
    int64_t total = brenix_get_proj_frames(e);
    klog_printf("Project length (frames): %lld\n", (long long)total);
    int result = BRENIX_EXPORT_OK;
    if (!speed_test && total > wav_frame_limit(type)) {
        klog_printf("brenix_export_to_wav(): the song is longer than a WAV file can hold: "
                    "written up to %lld of %lld frames\n", (long long)wav_frame_limit(type), (long long)total);
        total = wav_frame_limit(type);
        result = BRENIX_EXPORT_CUT;
    }
    int frame_bytes = CHANNELS * sample_bytes(type);

    s.buf = kmem_new((uint64_t)BRENIX_EXPORT_PIECE * frame_bytes, "brenix_export_to_wav");
    if (!s.buf) result = BRENIX_EXPORT_NO_BUFFER;
    s.slots = e->net->mods_num;
    if (result >= 0) {
        s.handles = (int*)kmem_new((uint64_t)s.slots * sizeof(int), "brenix_export_to_wav");
        s.names = (char**)kmem_new((uint64_t)s.slots * sizeof(char*), "brenix_export_to_wav");
        if (!s.handles || !s.names) result = BRENIX_EXPORT_NO_TABLE;
    }
    if (result >= 0) {
        kmem_zero(s.handles);
        kmem_zero(s.names);
        msynth_module* m = msynth_get_module((uint32_t)module, e->net);
        if (mode == BRENIX_EXPORT_MODULE && (!m || (m->flags & MSYNTH_FLAG_MUTE)))
            result = BRENIX_EXPORT_BAD_MODULE;
    }
    if (result >= 0 && !speed_test) {
        int r = open_files(path, type, mode, module, (uint32_t)(total * frame_bytes), &s);
        if (r) result = r;
    }
    if (result < 0) {
        klog_printf("brenix_export_to_wav() error %d\n", result);
        return result;
    }

    // The song from its start: the CLEAN takes effect in a render whose sound is dropped.
    send_command(BRENIX_CMD_CLEAN, 0, e);
    render_into(s.buf, BRENIX_EXPORT_PIECE, type, nullptr, e);
    send_command(BRENIX_CMD_SET_LINE, 0, e);
    send_command(BRENIX_CMD_PLAY, 0, e);
    s.song_started = true;
    e->play_start_time = e->last_playing_time = ktime_get_ms();
    brenix_shared_store(e->looped_pat, (int32_t)-1);
    brenix_shared_store(e->queued_pat, (int32_t)-1);
    brenix_shared_store(e->export_abort, (uint8_t)0);

    brenix_export_worker w;
    w.e = e;
    w.total = total;
    w.buf = s.buf;
    w.piece = BRENIX_EXPORT_PIECE;
    w.type = type;
    w.handles = s.handles;
    w.slots = s.slots;
    kthread th;
    if (kthread_create(&th, brenix_export_thread, &w, 0) != 0) {
        klog_printf("brenix_export_to_wav() error %d\n", BRENIX_EXPORT_NO_THREAD);
        return BRENIX_EXPORT_NO_THREAD;
    }
    // The progress every 1 ms instead of a busy loop (the worker keeps the core this thread
    // would burn); the worker's end wakes this thread at once, a short song waits no period out.
    auto period = std::chrono::milliseconds(speed_test ? 500 : 1);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w.end_mutex);
            if (w.end_cv.wait_for(lock, period, [&w] { return w.ended; })) break;
        }
        report(progress, progress_data, w.done.load(std::memory_order_acquire), total);
    }
    kthread_destroy(&th, 2000);
    int64_t done = w.done.load(std::memory_order_acquire);
    report(progress, progress_data, done, total);
    int written = finish_files(type, total, done, &s);
    if (written) result = written;
    if (result < 0) klog_printf("brenix_export_to_wav() error %d\n", result);
    return result;
}
