// tests/modules/sampler/sampler_record_test.cpp: recording into a Sampler through a song
// engine whose net is rendered on a real render thread (std::thread, as a sound stream),
// with the writer thread (kthread_create) saving the ring: threshold and project-play starts,
// mono and stereo, reduced rate, 16-bit and float, compared frame for frame with the input
// (a sine made by sox); a stop throwing the recording away; the PLAY/STOP flags reaching the
// net; the change count the session reads moved by a recorded sample alone. Also the ring when the writer falls behind, short writes, and the 16-bit clipping.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kthread.h"
#include "engine/brenix_probe.h"
#include "modules/module_kit.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_record.h"
#include "modules/sampler/sampler_window.h"
#include "modules/sampler/sampler_net_test.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new sampler_log_env("1:/record_log.txt"));

// [SECTION] A stereo source and a render thread

struct rec_source {
    std::vector<float>   ch[2];
    std::atomic<int64_t> fed{0};  // frames rendered so far
};
inline rec_source* rec_src = nullptr;

static int64_t rec_source_handler(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Source";
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_GENERATOR;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = &net->mods[mod];
    int64_t at = rec_src->fed.load(std::memory_order_relaxed);
    for (int c = 0; c < 2; c++)
        for (int32_t i = 0; i < m->render_frames; i++) {
            size_t p = (size_t)(at + i);
            m->outputs[c][m->render_offset + i] = p < rec_src->ch[c].size() ? rec_src->ch[c][p] : 0.0f;
        }
    rec_src->fed.store(at + m->render_frames, std::memory_order_release);
    return MSYNTH_RENDER_SIGNAL;
}

// The stream's arrangement: the engine is rendered under a mutex its lock callback takes.
struct render_thread {
    brenix_engine*    e = nullptr;
    kmutex            lock;
    std::atomic<bool> done{false};
    std::thread       th;

    static void callback(uint32_t code, void* data, brenix_engine*) {
        render_thread* a = (render_thread*)data;
        if (code == BRENIX_CB_LOCK || code == BRENIX_CB_SUSPEND) kmutex_lock(&a->lock);
        if (code == BRENIX_CB_UNLOCK || code == BRENIX_CB_RESUME) kmutex_unlock(&a->lock);
    }
    void start(brenix_engine* engine, int block) {
        e = engine;
        kmutex_init(&lock, 0);
        e->callback = callback;
        e->callback_data = this;
        th = std::thread([this, block] {
            std::vector<int16_t> out(2 * (size_t)block);
            while (!done) {
                brenix_render_request q;
                memset(&q, 0, sizeof(q));
                q.out_type = 1;
                q.out_buffer = out.data();
                q.out_channels = 2;
                q.frames = block;
                q.out_time = ktime_get_ticks();
                kmutex_lock(&lock);
                brenix_render(&q, e);
                kmutex_unlock(&lock);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop() {
        if (!th.joinable()) return;
        done = true;
        th.join();
        e->callback = nullptr;
        kmutex_destroy(&lock);
    }
};

// [SECTION] The fixture: source -> Sampler -> Output in a song engine

struct rec_case {
    const char* name;
    int         rate;
    uint8_t     mono, reduced, bits16;
    int         block;  // frames per render request (odd sizes test the reduced rate's phase)
};

class record : public ::testing::Test {
protected:
    test_song           s;
    rec_source          src;
    render_thread       audio;
    int                 m = 0;
    sampler_window_data w{};

    void open(int rate) {
        s.init(0, rate);
        rec_src = &src;
        int a = msynth_add_module(-1, rec_source_handler, nullptr, 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
        m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
        ASSERT_GT(m, 0);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, s.e.net);
        msynth_add_link(1, (uint32_t)m, (uint32_t)a, -1, s.e.net);
        msynth_add_link(1, 0, (uint32_t)m, -1, s.e.net);
        w.sampler = d();
        w.module = m;
        w.net = s.e.net;
        w.rec_timer = w.notes_timer = -1;
        w.rec_stop = 1;
    }
    void TearDown() override {
        audio.stop();
        if (d() && d()->rec_buf) sampler_rec_startstop(&w, 1, nullptr);
        s.deinit();
        rec_src = nullptr;
    }
    sampler_data*    d() { return sampler_get_data(m, s.e.net); }
    sampler_options* options() { return d()->options; }
    // Waits (up to 10 s) until the source has played frames.
    void wait_fed(int64_t frames) {
        for (int i = 0; i < 10000 && src.fed.load(std::memory_order_acquire) < frames; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(src.fed.load(), frames) << "the render thread did not get that far";
    }
    std::vector<std::string> temp_files() { return test_scratch_files("sampler_" + std::to_string(m) + "_recording"); }
    // The recorded sample as floats per channel (16-bit values / 32768).
    std::vector<float> channel(int c) {
        std::vector<float> v;
        sampler_sample_header* h = sampler_get_sample_header(m, 0, s.e.net);
        const void* p = msynth_get_chunk((uint32_t)m, sampler_data_chunk(0), s.e.net);
        if (!h || !p) return v;
        int ch = (h->type & SAMPLER_SMP_STEREO) ? 2 : 1;
        for (uint32_t i = 0; i < h->length; i++) {
            size_t k = (size_t)i * ch + (size_t)std::min(c, ch - 1);
            v.push_back((h->type & SAMPLER_SMP_FORMAT) == SAMPLER_SMP_16BIT ? ((const int16_t*)p)[k] / 32768.0f
                                                                            : ((const float*)p)[k]);
        }
        return v;
    }
};

// The input as the recording should hold it from input frame start: every frame (every
// second one at the reduced rate), 16-bit values through the recording's conversion.
static float expected(const std::vector<float>& in, int64_t i, bool bits16) {
    float x = i < (int64_t)in.size() ? in[(size_t)i] : 0.0f;
    return bits16 ? sampler_rec_to_s16(x) / 32768.0f : x;
}

class record_formats : public record, public ::testing::WithParamInterface<rec_case> {};

// Threshold start (0.5): the first frame reaching half scale in either channel starts the
// recording; everything after it is kept in order to the stop, in every format.
TEST_P(record_formats, threshold_start_keeps_every_frame) {
    const rec_case& c = GetParam();
    open(c.rate);
    std::vector<float> sine = kit_sox("synth 1 sine 441.7", c.rate);
    ASSERT_EQ(sine.size(), (size_t)c.rate) << "sox made no sine";
    const int64_t silence = 3001;
    for (int ch = 0; ch < 2; ch++) {
        src.ch[ch].assign(silence, 0.0f);
        for (float x : sine) src.ch[ch].push_back(ch ? 0.9f * x : 0.6f * x);  // the right one reaches 0.5 first
    }
    d()->rec_threshold = 5000;
    *options() = sampler_options{0, c.mono, c.reduced, c.bits16, 0, 0};
    sampler_rec_startstop(&w, 0, nullptr);
    ASSERT_NE(d()->rec_buf, nullptr);
    ASSERT_EQ(temp_files().size(), 1u);
    audio.start(&s.e, c.block);
    wait_fed((int64_t)src.ch[0].size() + c.rate / 10);
    sampler_rec_startstop(&w, 0, nullptr);  // stopped while the render runs
    audio.stop();
    EXPECT_TRUE(temp_files().empty()) << "the temporary file stays";
    EXPECT_EQ(d()->rec_buf, nullptr);
    EXPECT_EQ(d()->rec_lost, 0u);

    // The first frame reaching 0.5 in a captured channel: the right one (0.9 x) in stereo,
    // the left one (0.6 x, later) in mono, which records input 0 alone.
    int64_t start = 0;
    while (std::fabs(src.ch[0][(size_t)start]) < 0.5f && (c.mono || std::fabs(src.ch[1][(size_t)start]) < 0.5f)) start++;
    sampler_sample_header* h = sampler_get_sample_header(m, 0, s.e.net);
    ASSERT_NE(h, nullptr);
    uint32_t flags = 0;
    int32_t freq = 0;
    uint64_t size = 0;
    msynth_get_chunk_info((uint32_t)m, sampler_data_chunk(0), s.e.net, &size, &flags, &freq);
    EXPECT_EQ(freq, c.reduced ? c.rate / 2 : c.rate);
    EXPECT_EQ((h->type & SAMPLER_SMP_STEREO) != 0, !c.mono);
    EXPECT_EQ(h->type & SAMPLER_SMP_FORMAT, c.bits16 ? SAMPLER_SMP_16BIT : SAMPLER_SMP_FLOAT);
    int64_t step = c.reduced ? 2 : 1;
    int64_t recorded = (int64_t)src.ch[0].size() - start;  // to the end of the sine at least
    ASSERT_GE((int64_t)h->length, recorded / step);
    for (int ch = 0; ch < (c.mono ? 1 : 2); ch++) {
        std::vector<float> got = channel(ch);
        int64_t bad = 0, first_bad = -1;
        for (int64_t i = 0; i < (int64_t)got.size(); i++)
            if (got[(size_t)i] != expected(src.ch[ch], start + i * step, c.bits16)) {
                if (first_bad < 0) first_bad = i;
                bad++;
            }
        EXPECT_EQ(bad, 0) << "channel " << ch << ", first wrong frame " << first_bad;
    }
    char name[48];
    snprintf(name, sizeof(name), "3:/sampler_%d_recording", m);
    EXPECT_EQ(std::string(sampler_get_instrument(m, s.e.net)->name, strnlen(sampler_get_instrument(m, s.e.net)->name, 22)),
              std::string(name).substr(0, 22))
        << "a new instrument keeps the name files store";
}

INSTANTIATE_TEST_SUITE_P(
    formats, record_formats,
    ::testing::Values(rec_case{"stereo_float", 44100, 0, 0, 0, 512}, rec_case{"mono_16bit", 44100, 1, 0, 1, 512},
                      rec_case{"stereo_16bit_reduced", 48000, 0, 1, 1, 333}, rec_case{"mono_float_reduced", 48000, 1, 1, 0, 441}),
    [](const ::testing::TestParamInfo<rec_case>& i) { return std::string(i.param.name); });

// With "Start recording on project play" and "Stop recording on project stop" the Sampler
// asks the net for PLAY and STOP only while it records; the recording waits through signal
// for the project's play, then keeps every block; the project's stop ends it at the next
// timer call, which imports it.
TEST_F(record, project_play_starts_and_stop_ends) {
    open(44100);
    src.ch[0] = kit_sox("synth 4 sine 300", 44100);
    ASSERT_FALSE(src.ch[0].empty());
    src.ch[1] = src.ch[0];
    for (float& x : src.ch[1]) x = -x;
    const uint32_t both = MSYNTH_FLAG_GET_PLAY_COMMANDS | MSYNTH_FLAG_GET_STOP_COMMANDS;
    EXPECT_EQ(s.e.net->mods[m].flags & both, 0u) << "the type asks for no PLAY/STOP";
    *options() = sampler_options{1, 0, 0, 0, 1, 0};
    d()->rec_threshold = 0;
    sampler_rec_startstop(&w, 0, nullptr);
    EXPECT_EQ(s.e.net->mods[m].flags & both, both);
    uint32_t changes = msynth_get_change_count(s.e.net);
    audio.start(&s.e, 256);
    wait_fed(20000);
    sampler_rec_timer(&w, nullptr, nullptr);
    EXPECT_EQ(__atomic_load_n(&d()->rec_frames, __ATOMIC_RELAXED), 0) << "signal alone starts nothing";
    // Where the source stood when the play was asked for and when it was answered: the render
    // thread goes on meanwhile, as far as a loaded machine lets it.
    int64_t asked = src.fed.load();
    ASSERT_EQ(brenix_play(0, 1, -1, &s.e), 0);
    int64_t played = src.fed.load();
    wait_fed(played + 44100);
    ASSERT_EQ(brenix_stop(&s.e), 0);
    for (int i = 0; i < 2000 && !__atomic_load_n(&d()->rec_stop_requested, __ATOMIC_RELAXED); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(msynth_get_change_count(s.e.net), changes) << "the capture changed the project";
    sampler_rec_timer(&w, nullptr, nullptr);  // the stop's timer call
    EXPECT_EQ(d()->rec_buf, nullptr) << "the project's stop ended the recording";
    // No undo step records a sample: the session sees it through the change count.
    EXPECT_NE(msynth_get_change_count(s.e.net), changes) << "the recorded sample is no change of the project";
    audio.stop();
    EXPECT_EQ(s.e.net->mods[m].flags & both, 0u);
    EXPECT_EQ(s.e.net->mods[m].display_label, nullptr);
    std::vector<float> l = channel(0), r = channel(1);
    ASSERT_GT(l.size(), 44100u);
    ASSERT_LT(l.size(), 3u * 44100);
    // Where the recording began in the input: the frame whose next 64 frames it starts with.
    int64_t start = -1;
    for (int64_t s0 = asked - 4096; s0 < played + 8192 && start < 0; s0++) {
        bool same = true;
        for (int i = 0; i < 64 && same; i++) same = l[(size_t)i] == src.ch[0][(size_t)(s0 + i)];
        if (same) start = s0;
    }
    ASSERT_GE(start, 0) << "the recording is not the input";
    for (size_t i = 0; i < l.size(); i++) {
        ASSERT_EQ(l[i], src.ch[0][(size_t)start + i]) << i;
        ASSERT_EQ(r[i], src.ch[1][(size_t)start + i]) << i;
    }
    EXPECT_TRUE(temp_files().empty());
}

// A stop with discard (the window closing) makes no sample and removes the file; a stop
// before anything was captured makes none either.
TEST_F(record, discard_and_empty_stop_make_no_sample) {
    open(44100);
    std::vector<float> sine = kit_sox("synth 1 sine 1000", 44100);
    ASSERT_FALSE(sine.empty());
    for (int discard : {1, 0}) {
        SCOPED_TRACE(discard);
        // Discarded: a sine was recorded. Kept: silence never reached the threshold.
        src.ch[0] = src.ch[1] = discard ? sine : std::vector<float>();
        d()->rec_threshold = 100;
        *options() = sampler_options{};
        src.fed = 0;
        uint32_t changes = msynth_get_change_count(s.e.net);
        sampler_rec_startstop(&w, 0, nullptr);
        audio.done = false;
        audio.start(&s.e, 512);
        wait_fed(22050);
        EXPECT_EQ(__atomic_load_n(&d()->rec_frames, __ATOMIC_RELAXED) > 0, discard == 1);
        sampler_rec_startstop(&w, discard, nullptr);
        audio.stop();
        EXPECT_EQ(sampler_get_sample_header(m, 0, s.e.net), nullptr) << "a sample was made";
        EXPECT_EQ(msynth_get_change_count(s.e.net), changes) << "no sample, yet a change of the project";
        EXPECT_TRUE(temp_files().empty());
    }
}

// [SECTION] The ring and the file

// A writer that falls behind loses the newest frames, never the unsaved ones, and the loss
// is logged by the writer, not by the render.
TEST(record_ring, full_ring_drops_and_counts_the_newest_frames) {
    module_kit k(msynth_sampler);
    sampler_data* d = k.data<sampler_data>();
    std::vector<float> l = kit_noise(70000, 0.5, 3), r = kit_noise(70000, 0.5, 4);
    k.play(l, r);
    float* ring = (float*)kmem_new(SAMPLER_REC_RING_FRAMES * 2 * sizeof(float), "test");
    d->rec_channels = 2;
    d->rec_threshold = 0;
    d->rec_buf = ring;
    k.render(70000, 500);
    EXPECT_EQ(d->rec_write_pos, SAMPLER_REC_RING_FRAMES - 1) << "a full ring keeps one frame free";
    EXPECT_EQ(d->rec_lost, 70000u - (SAMPLER_REC_RING_FRAMES - 1));
    for (uint32_t i = 0; i < SAMPLER_REC_RING_FRAMES - 1; i += 997) {
        ASSERT_EQ(ring[i * 2], l[i]) << i;
        ASSERT_EQ(ring[i * 2 + 1], r[i]) << i;
    }
    EXPECT_EQ(test_count_of(test_log_text(), "frames lost"), 0);
    sampler_window_data w{};
    w.sampler = d;
    char path[256];
    w.rec_file = kfs_open_scratch("record_ring", "", path, sizeof(path));
    ASSERT_NE(w.rec_file, 0u);
    w.rec_stop = 1;  // drain and end
    sampler_rec_writer(&w);
    kfs_close(w.rec_file);
    EXPECT_EQ(kfs_get_file_size(path), (SAMPLER_REC_RING_FRAMES - 1) * 8u);
    EXPECT_EQ(d->rec_read_pos, d->rec_write_pos);
    EXPECT_EQ(test_count_of(test_log_text(), "Sample recording: 4465 frames lost"), 1);
    kfs_remove_file(path);
    d->rec_buf = nullptr;
    kmem_free(ring);
}

// A short write (the file size limit cuts a write inside a frame) advances by the frames
// written whole and leaves the file frame-aligned: once the disk takes data again the file
// holds every frame once, channels in place. Run in a child process: the limit is process-wide.
TEST(record_ring, short_write_keeps_whole_frames) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        static sampler_data d{};
        std::vector<float> ring(SAMPLER_REC_RING_FRAMES * 2);
        for (size_t i = 0; i < ring.size(); i++) ring[i] = (float)i;
        d.rec_buf = ring.data();
        d.rec_channels = 2;
        d.rec_write_pos = 3000;
        sampler_window_data w{};
        w.sampler = &d;
        char path[256];
        w.rec_file = kfs_open_scratch("record_short", "", path, sizeof(path));
        if (!w.rec_file) _exit(10);
        rlimit lim{8 * 1000 + 3, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        w.rec_stop = 1;
        sampler_rec_writer(&w);  // fails inside frame 1000
        int code = d.rec_read_pos == 0 || d.rec_read_pos >= 3000 ? 11 : 0;
        lim.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &lim);
        sampler_rec_writer(&w);
        kfs_close(w.rec_file);
        std::string bytes = test_read_file(std::string("/tmp/") + (path + 3));
        kfs_remove_file(path);
        if (!code && bytes.size() != 3000 * 8) code = 12;
        for (size_t i = 0; !code && i < 6000; i++) {
            float f;
            memcpy(&f, bytes.data() + i * 4, 4);
            if (f != (float)i) code = 13;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: no partial progress, 12: file size, 13: frames out of place";
}

// 16-bit import: each float clipped before the conversion; NaN and infinities do not wrap.
TEST(record_ring, sixteen_bit_conversion_clips) {
    const struct {
        float   in;
        int16_t out;
    } table[] = {{1.0f, 32767},   {-1.0f, -32768}, {0.5f, 16384},           {-0.25f, -8192},
                 {2.0f, 32767},   {-3.0f, -32768}, {70000.0f, 32767},       {-1e30f, -32768},
                 {INFINITY, 32767}, {-INFINITY, -32768}, {NAN, 0},          {0.99999f, 32767},
                 {1e-9f, 0},      {-0.00003f, 0}};
    for (const auto& t : table) EXPECT_EQ(sampler_rec_to_s16(t.in), t.out) << t.in;
}
