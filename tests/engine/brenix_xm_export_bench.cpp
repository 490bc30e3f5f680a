// tests/engine/brenix_xm_export_bench.cpp: the export speed of XM songs shaped like the ones
// trackers make: 4, 16, 22 and 32 channels over eight looped instruments (8- and 16-bit, one
// ping-pong), (a) a note on every channel every row without envelopes, (b) the same with a
// volume envelope (sustain, fadeout 1024), (c) notes in about a third of the cells with
// key-offs, vibrato, volume slides and portamento. Each song is written as an XM file,
// imported through the project loader and exported to a 16-bit WAV file; "realtime" is the
// song's seconds over the best export's seconds, "realtime_cpu" over the best export's
// processor seconds (steadier on a busy machine). The songs stay in $BRENIX_XM_BENCH_DIR
// when it is set (tools/xm_speed_compare.py plays them with another player), else in a
// folder of this process's own under /tmp that is removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_proj_load.h"

namespace {

constexpr int INSTRUMENTS = 8;
constexpr int PATTERNS = 4;
constexpr int ROWS = 64;
constexpr int ORDERS = 16;  // the four patterns four times: 1024 rows, 122.88 s at 125 BPM, speed 6

enum song_kind { KIND_PLAIN, KIND_ENVELOPE, KIND_SPARSE };
constexpr const char* kind_names[] = {"a_plain", "b_envelope", "c_sparse"};

struct song_bytes {
    std::string b;
    void u8(int v) { b.push_back((char)(v & 0xFF)); }
    void u16(int v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16((int)(v & 0xFFFF)), u16((int)(v >> 16)); }
    void text(const char* s, size_t n) {
        size_t k = 0;
        for (; s[k] && k < n; k++) u8(s[k]);
        for (; k < n; k++) u8(0);
    }
};

// The same cells on every run: a 32-bit xorshift.
struct song_rand {
    uint32_t x = 0x2545F491;
    int operator()(int n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (int)(x % (uint32_t)n);
    }
};

struct xm_cell5 {
    int note = 0, ins = 0, vol = 0, fx = 0, param = 0;
};

// Notes of one chord per pattern, over three octaves around C-4 (note 49).
int song_note(song_rand& rnd, int pattern) {
    static constexpr int scale[] = {0, 3, 5, 7, 10};
    return 37 + pattern * 2 + scale[rnd(5)] + 12 * rnd(3);
}

xm_cell5 dense_cell(song_rand& rnd, int ch, int pattern) {
    xm_cell5 c;
    c.note = song_note(rnd, pattern);
    c.ins = ch % INSTRUMENTS + 1;
    c.vol = 0x10 + 40 + rnd(25);
    return c;
}

// A third of the cells hold notes (some sliding in with a tone portamento, some with a
// vibrato); the rest key-offs, volume slides, vibratos and portamentos, or nothing.
xm_cell5 sparse_cell(song_rand& rnd, int ch, int pattern) {
    xm_cell5 c;
    int r = rnd(100);
    if (r < 33) {
        c.note = song_note(rnd, pattern);
        c.ins = (ch + rnd(2)) % INSTRUMENTS + 1;
        if (rnd(2)) c.vol = 0x10 + 32 + rnd(33);
        int e = rnd(10);
        if (e < 2) c.fx = 4, c.param = (4 + rnd(5)) << 4 | (2 + rnd(5));
        else if (e < 4) c.fx = 3, c.param = 8 + rnd(24);
    } else if (r < 40) {
        c.note = 97;
    } else if (r < 55) {
        c.fx = 0xA, c.param = rnd(2) ? (1 + rnd(4)) << 4 : 1 + rnd(6);
    } else if (r < 62) {
        c.fx = 4, c.param = rnd(3) ? 0 : (4 + rnd(5)) << 4 | (2 + rnd(5));
    } else if (r < 67) {
        c.fx = 1 + rnd(2), c.param = 1 + rnd(6);
    }
    return c;
}

// A pattern in XM's packed form: a byte of present fields (bit 7 set) before each cell.
void write_pattern(song_bytes& s, int channels, int pattern, song_kind kind, song_rand& rnd) {
    song_bytes data;
    for (int row = 0; row < ROWS; row++)
        for (int ch = 0; ch < channels; ch++) {
            xm_cell5 c = kind == KIND_SPARSE ? sparse_cell(rnd, ch, pattern) : dense_cell(rnd, ch, pattern);
            int fields[5] = {c.note, c.ins, c.vol, c.fx, c.param};
            int mask = 0x80;
            for (int k = 0; k < 5; k++)
                if (fields[k]) mask |= 1 << k;
            data.u8(mask);
            for (int k = 0; k < 5; k++)
                if (fields[k]) data.u8(fields[k]);
        }
    s.u32(9);
    s.u8(0);
    s.u16(ROWS);
    s.u16((int)data.b.size());
    s.b += data.b;
}

// Instrument i: one looped sample, 16-bit for even i, 8-bit for odd, instrument 5 ping-pong;
// harmonics over a period of its own, so every interpolation has work to do.
void write_instrument(song_bytes& s, int i, bool envelope) {
    const bool bits16 = i % 2 == 0;
    const uint32_t frames = 1500 + 700 * (uint32_t)i, loop_start = frames / 4;
    char name[23];
    snprintf(name, sizeof(name), "bench %d", i + 1);
    s.u32(263);
    s.text(name, 22);
    s.u8(0);
    s.u16(1);
    s.u32(40);
    for (int k = 0; k < 96; k++) s.u8(0);
    static constexpr int env[6][2] = {{0, 64}, {3, 56}, {10, 44}, {24, 36}, {60, 20}, {120, 0}};
    for (int k = 0; k < 12; k++) s.u16(k < 6 ? env[k][0] : 0), s.u16(k < 6 ? env[k][1] : 0);
    for (int k = 0; k < 24; k++) s.u16(0);
    s.u8(envelope ? 6 : 0);  // volume points
    s.u8(0);                 // panning points
    s.u8(3);                 // volume sustain point
    s.u8(0), s.u8(0), s.u8(0), s.u8(0), s.u8(0);
    s.u8(envelope ? 1 | 2 : 0);  // volume envelope on, with sustain
    s.u8(0);
    s.u8(0), s.u8(0), s.u8(0), s.u8(0);  // no automatic vibrato
    s.u16(envelope ? 1024 : 0);
    for (int k = 0; k < 11; k++) s.u16(0);
    const int bytes = bits16 ? 2 : 1;
    s.u32(frames * (uint32_t)bytes);
    s.u32(loop_start * (uint32_t)bytes);
    s.u32((frames - loop_start) * (uint32_t)bytes);
    s.u8(48 + 2 * i);
    s.u8(0);
    s.u8((i == 5 ? 2 : 1) | (bits16 ? 0x10 : 0));
    s.u8(128 + (i % 2 ? 1 : -1) * 12 * i);
    s.u8(i % 3 == 0 ? 12 : 0);  // relative note
    s.u8(0);
    s.text(name, 22);
    const double period = 40.0 + 9.0 * i;
    int prev = 0;
    for (uint32_t k = 0; k < frames; k++) {
        double ph = 2 * M_PI * k / period;
        double x = 0.55 * std::sin(ph) + 0.25 * std::sin(3 * ph + i) + 0.12 * std::sin(7 * ph);
        int v = (int)std::lround(x * (bits16 ? 32767 : 127));
        if (bits16) s.u16(v - prev);  // XM stores the difference to the previous value
        else s.u8(v - prev);
        prev = v;
    }
}

std::string make_song(int channels, song_kind kind) {
    song_bytes s;
    s.text("Extended Module: ", 17);
    char name[21];
    snprintf(name, sizeof(name), "bench %dch %s", channels, kind_names[kind]);
    s.text(name, 20);
    s.u8(0x1A);
    s.text("brenix bench", 20);
    s.u16(0x0104);
    s.u32(276);
    s.u16(ORDERS);
    s.u16(0);
    s.u16(channels);
    s.u16(PATTERNS);
    s.u16(INSTRUMENTS);
    s.u16(1);  // linear frequencies
    s.u16(6);
    s.u16(125);
    for (int k = 0; k < 256; k++) s.u8(k < ORDERS ? k % PATTERNS : 0);
    song_rand rnd;
    for (int p = 0; p < PATTERNS; p++) write_pattern(s, channels, p, kind, rnd);
    for (int i = 0; i < INSTRUMENTS; i++) write_instrument(s, i, kind != KIND_PLAIN);
    return s.b;
}

// The folder the songs and the exports go to, made once: the one asked for, else a new one.
const std::string& song_dir() {
    static std::string dir = [] {
        const char* keep = getenv("BRENIX_XM_BENCH_DIR");
        if (keep && *keep) {
            mkdir(keep, 0700);
            return std::string(keep);
        }
        char made[] = "/tmp/brenix_xm_bench_XXXXXX";
        return std::string(mkdtemp(made) ? made : "/tmp");
    }();
    return dir;
}

// Processor seconds of the whole process so far (the export's worker and the waiting caller).
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// Seconds of 16-bit stereo sound at 44100 Hz in the WAV file at path (header of 44 bytes).
double wav_seconds(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size < 44) return 0;
    return (double)(st.st_size - 44) / 4.0 / 44100.0;
}

void BM_export_xm(benchmark::State& state) {
    static bool once = (kmem_global_init(), kfs_global_init(), true);
    (void)once;
    const int channels = (int)state.range(0);
    const song_kind kind = (song_kind)state.range(1);
    const std::string base = song_dir() + "/xm" + std::to_string(channels) + "_" + kind_names[kind];
    const std::string xm = base + ".xm", wav = base + ".wav";
    if (!write_file(xm, make_song(channels, kind))) {
        state.SkipWithError("the song could not be written");
        return;
    }
    brenix_engine* e = (brenix_engine*)kmem_new(sizeof(brenix_engine), "bench");
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_GFX | BRENIX_ENGINE_NO_SCOPES,
                       44100, nullptr, nullptr, nullptr, nullptr, e);
    if (brenix_load_proj(xm.c_str(), 0, e) != 0) state.SkipWithError("the song did not load");
    double best = 0, best_cpu = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_seconds();
        int r = brenix_export_to_wav(wav.c_str(), BRENIX_EXPORT_INT16, BRENIX_EXPORT_MIX, 0, nullptr, nullptr, e);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), c = cpu_seconds() - c0;
        state.SetIterationTime(s);
        if (r != 0) state.SkipWithError("export failed");
        if (best == 0 || s < best) best = s;
        if (best_cpu == 0 || c < best_cpu) best_cpu = c;
    }
    const double song = wav_seconds(wav);
    state.counters["song_s"] = song;
    state.counters["realtime"] = best > 0 ? song / best : 0;
    state.counters["realtime_cpu"] = best_cpu > 0 ? song / best_cpu : 0;
    remove(wav.c_str());
    if (!getenv("BRENIX_XM_BENCH_DIR")) {
        remove(xm.c_str());
        rmdir(song_dir().c_str());  // fails quietly while other songs are still there
    }
    brenix_engine_deinit(e);
    kmem_free(e);
}

}  // namespace

// Arguments: channels, song kind (0 plain, 1 envelopes, 2 sparse with effects). Best of 3.
BENCHMARK(BM_export_xm)->Name("xm_export")->ArgNames({"ch", "kind"})
    ->ArgsProduct({{4, 16, 22, 32}, {KIND_PLAIN, KIND_ENVELOPE, KIND_SPARSE}})
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
