// tests/sound/device_sound_test.cpp: the audio drivers with real back ends and no sound
// card: ALSA through alsa-lib's file and null plugins (output WAV, capture from a FIFO fed
// with a sine), SDL through its disk and dummy drivers, OSS into a plain file. Also the driver
// fallback and its log, closing while a render runs, the input ring, conversions, lists.
#include <SDL2/SDL.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/denormal.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"
#include "wm/sdl_loader.h"
#include "wm/wm.h"

namespace {

std::string dir;  // the test's own folder: the ALSA configuration and every output file

std::string path_in_dir(const char* name) { return dir + "/" + name; }

// alsa-lib reads only this file: "pulse" and "default" do not exist, so only the named
// test devices open. brx_play writes a WAV; brx_rec reads its samples from a raw file (a FIFO
// in the capture test).
void write_alsa_config() {
    std::string conf =
        "pcm.null { type null }\n"
        "pcm.brx_play { type file slave.pcm \"null\" file \"" + path_in_dir("alsa_out.wav") +
        "\" format \"wav\" }\n"
        "pcm.brx_rec { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
        path_in_dir("alsa_in.raw") + "\" format \"raw\" }\n";
    ASSERT_TRUE(test_write_file(path_in_dir("asoundrc"), conf));
    setenv("ALSA_CONFIG_PATH", path_in_dir("asoundrc").c_str(), 1);
}

class driver_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        dir = test_make_dir("device_sound");
        write_alsa_config();
        klog_global_init("1:/device_sound_log.txt");
        kprofile_global_init();
        kalmir_sound_global_init();
        denormal_global_init(0);  // flush-to-zero and denormals-are-zero on every audio thread
    }
    void TearDown() override {
        denormal_global_deinit();
        kalmir_sound_global_deinit();
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new driver_env);

const char* const AUDIO_KEYS[] = {"audiodriver", "audiodevice", "audiodevice_in", "buffer", "frequency"};

// Left 1000 Hz at half scale, right 1500 Hz at quarter scale: frequency and level per
// channel show the rate, the channel count and the interleaving of what was written.
constexpr double FREQ[2] = {1000.0, 1500.0};
constexpr double LEVEL[2] = {0.5, 0.25};

struct sine_slot {
    double            phase[2] = {0, 0};
    int               pace_ms = 2;       // the file and null devices take data at any speed
    std::atomic<int>  calls{0};
    std::atomic<int>  csr{-1};           // MXCSR on the audio thread's first call
    int               slow_call = -1;    // this call sleeps slow_ms
    int               slow_ms = 0;
    std::atomic<bool> slow_entered{false};
    std::atomic<bool> slow_left{false};
    size_t            keep_input = 0;    // frames of fresh input to keep
    std::vector<int16_t> input;          // audio thread only, until the stream is closed
    std::atomic<size_t> input_frames{0};
    std::vector<int16_t> last_in;
    int               in_channels = 0;
};

void keep_input(sine_slot* st, kalmir_sound* s, const kalmir_sound_slot* sl) {
    if (!sl->in || st->input_frames.load() >= st->keep_input || s->in_type != KALMIR_SOUND_INT16) return;
    st->in_channels = s->in_channels;
    const int16_t* in = (const int16_t*)sl->in;
    std::vector<int16_t> block(in, in + (size_t)sl->frames * s->in_channels);
    bool silent = true;
    for (int16_t v : block) silent = silent && v == 0;
    // A block seen again is the previous input kept while the ring had too little.
    if (silent || block == st->last_in) return;
    st->last_in = block;
    st->input.insert(st->input.end(), block.begin(), block.end());
    st->input_frames = st->input.size() / 2;
}

int sine_callback(kalmir_sound* s, int slot) {
    kalmir_sound_slot* sl = &s->slots[slot];
    sine_slot* st = (sine_slot*)sl->user_data;
    int call = st->calls.load();
    if (call == 0) st->csr = (int)_mm_getcsr();
    keep_input(st, s, sl);
    for (int i = 0; i < sl->frames; i++) {
        for (int c = 0; c < s->out_channels; c++) {
            double v = c < 2 ? LEVEL[c] * sin(st->phase[c]) : 0.0;
            if (c < 2) st->phase[c] += 2 * M_PI * FREQ[c] / s->freq;
            size_t k = (size_t)i * s->out_channels + c;
            if (s->out_type == KALMIR_SOUND_FLOAT32) ((float*)sl->out)[k] = (float)v;
            else ((int16_t*)sl->out)[k] = (int16_t)lrint(v * 32767.0);
        }
    }
    if (call == st->slow_call) {
        st->slow_entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(st->slow_ms));
        st->slow_left = true;
    }
    st->calls++;
    if (st->pace_ms) std::this_thread::sleep_for(std::chrono::milliseconds(st->pace_ms));
    return KALMIR_SOUND_SLOT_SOUND;
}

// Frequency by zero crossings, level by RMS, for one channel of interleaved 16-bit frames.
struct channel_measure {
    double freq;
    double level;  // peak of the sine, 1.0 = full scale
};
channel_measure measure(const int16_t* frames, size_t count, int channels, int c, int rate) {
    int crossings = 0;
    size_t first = 0, last = 0;
    double sum = 0;
    for (size_t i = 0; i < count; i++) {
        double v = frames[i * channels + c];
        sum += v * v;
        if (i > 0) {
            double p = frames[(i - 1) * channels + c];
            if ((p < 0 && v >= 0) || (p >= 0 && v < 0)) {
                if (!crossings) first = i;
                last = i;
                crossings++;
            }
        }
    }
    channel_measure m{};
    if (crossings > 1) m.freq = (crossings - 1) / 2.0 * rate / (double)(last - first);
    m.level = sqrt(sum / (double)count) * sqrt(2.0) / 32768.0;
    return m;
}

// Checks both channels of 16-bit interleaved stereo from the first non-zero frame on.
void expect_sine(const int16_t* frames, size_t count, int rate, size_t window = 16384) {
    size_t start = 0;
    while (start < count && frames[start * 2] == 0 && frames[start * 2 + 1] == 0) start++;
    ASSERT_GE(count - start, window) << "too few sine frames written";
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE("channel " + std::to_string(c));
        channel_measure m = measure(frames + start * 2, window, 2, c, rate);
        EXPECT_NEAR(m.freq, FREQ[c], FREQ[c] * 0.01);
        EXPECT_NEAR(m.level, LEVEL[c], LEVEL[c] * 0.02);
    }
}

struct wav_info {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<int16_t> data;
};
uint32_t le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}
// RIFF chunks in order; the data chunk is cut at the end of the file.
wav_info read_wav(const std::string& b) {
    wav_info w;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return w;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        size_t size = le32(b, at + 4);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            w.channels = (uint8_t)b[body + 2] | (uint8_t)b[body + 3] << 8;
            w.rate = (int)le32(b, body + 4);
            w.bits = (uint8_t)b[body + 14] | (uint8_t)b[body + 15] << 8;
        } else if (id == "data") {
            size = std::min(size, b.size() - body);
            w.data.resize(size / 2);
            memcpy(w.data.data(), b.data() + body, w.data.size() * 2);
            break;
        }
        at = body + size + (size & 1);
    }
    return w;
}

std::vector<int16_t> raw16(const std::string& b) {
    std::vector<int16_t> v(b.size() / 2);
    memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

class driver_test : public ::testing::Test {
protected:
    kalmir_sound s{};
    sine_slot    st;
    uint64_t     usage = 0;
    size_t       log_start = 0;

    void SetUp() override { log_start = test_log_text().size(); }
    void TearDown() override {
        if (s.initialized) kalmir_sound_deinit(&s);
        for (const char* k : AUDIO_KEYS) kprofile_remove_key(k, nullptr);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        if (sdl_initialized) {  // as the global deinit does: the next test picks its own SDL driver
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    void set(const char* key, const std::string& value) { kprofile_set_str_value(key, value.c_str(), nullptr); }
    std::string new_log() { return test_log_text().substr(log_start); }
    // Starts the stream with the sine in slot 0 and lets it run for `calls` renders.
    void play(int type, int freq, int calls) {
        usage = kmem_get_usage();
        ASSERT_EQ(kalmir_sound_init(&s, nullptr, type, freq, 2, 0), 0);
        kalmir_sound_set_slot_callback(&s, 0, sine_callback, &st);
        EXPECT_TRUE(test_wait_until([&] { return st.calls.load() >= calls; }, 10000));
        ASSERT_EQ(kalmir_sound_deinit(&s), 0);
        EXPECT_EQ(kmem_get_usage(), usage) << "the stream left memory behind";
    }
};

// Output of every driver, checked in the file it wrote: rate, channels, frequency and level.
TEST_F(driver_test, alsa_plays_the_sine_into_the_file_plugin_at_44100_after_a_22050_request) {
    set("audiodriver", "alsa");
    set("audiodevice", "brx_play");
    play(KALMIR_SOUND_INT16, 22050, 12);
    EXPECT_EQ(s.freq, 44100);
    EXPECT_EQ(test_count_of(new_log(), "WARNING. Wrong sample rate 22050 (must be >= 44100). Using 44100.\n"), 1);
    EXPECT_NE(new_log().find("ALSA: brx_play\n"), std::string::npos);
    EXPECT_EQ(st.csr.load() & 0x8040, 0x8040) << "denormal mode not applied on the ALSA thread";
    wav_info w = read_wav(test_read_file(path_in_dir("alsa_out.wav")));
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    expect_sine(w.data.data(), w.data.size() / 2, 44100);
    unlink(path_in_dir("alsa_out.wav").c_str());
}

TEST_F(driver_test, sdl_plays_the_sine_through_the_disk_driver) {
    std::string out = path_in_dir("sdl_out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    set("audiodriver", "sdl");
    set("buffer", "1024");
    st.pace_ms = 0;  // the disk driver keeps real time itself
    play(KALMIR_SOUND_FLOAT32, -1, 20);
    EXPECT_EQ(s.driver, KALMIR_SOUND_DRIVER_SDL);
    EXPECT_EQ(s.out_type, KALMIR_SOUND_INT16);  // SDL is opened for 16-bit frames
    std::vector<int16_t> v = raw16(test_read_file(out));
    expect_sine(v.data(), v.size() / 2, 44100);
    unlink(out.c_str());
}

// The OSS ioctls fail on a plain file; the samples still go there, written at the stream's
// pace. A float stream is converted to 16 bits on the way.
TEST_F(driver_test, oss_plays_the_sine_into_a_plain_file) {
    std::string out = path_in_dir("oss_out.raw");
    ASSERT_TRUE(test_write_file(out, ""));
    set("audiodriver", "oss");
    set("audiodevice", out);
    set("buffer", "1024");
    st.pace_ms = 0;
    auto t0 = std::chrono::steady_clock::now();
    play(KALMIR_SOUND_FLOAT32, -1, 20);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(s.driver, KALMIR_SOUND_DRIVER_OSS);
    EXPECT_EQ(st.csr.load() & 0x8040, 0x8040) << "denormal mode not applied on the OSS thread";
    std::vector<int16_t> v = raw16(test_read_file(out));
    expect_sine(v.data(), v.size() / 2, 44100);
    // Paced like a card: 20 buffers of 1024 frames take about 0.46 s, not a burst.
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(v.size() / 2, 44100u * 2 * (seconds + 0.5));
    unlink(out.c_str());
}

// The requested driver first, then the first untried of ALSA, JACK, SDL, OSS, each step
// logged; nothing held after a failure.
TEST_F(driver_test, fallback_order_and_its_log) {
    std::string oss_file = path_in_dir("fallback_oss.raw");
    ASSERT_TRUE(test_write_file(oss_file, ""));
    struct row {
        const char* name;
        const char* driver;
        std::string device;
        const char* sdl;
        std::vector<std::string> switches;  // "Switching to" targets in order
        int result;
        int final_driver;
        const char* sdl_library = nullptr;  // the SDL library to open, NULL the real one
    } rows[] = {
        {"oss_then_all", "oss", "pulse", "brenix_none", {"alsa", "jack", "sdl"}, 1, -1},
        {"alsa_to_sdl_dummy", "alsa", "no_such_pcm", "dummy", {"jack", "sdl"}, 0, KALMIR_SOUND_DRIVER_SDL},
        {"jack_to_alsa", "jack", "brx_play", "brenix_none", {"alsa"}, 0, KALMIR_SOUND_DRIVER_ALSA},
        {"sdl_to_oss", "sdl", oss_file, "brenix_none", {"alsa", "jack", "oss"}, 0, KALMIR_SOUND_DRIVER_OSS},
        {"unknown_name_is_alsa", "beos", "brx_play", "brenix_none", {}, 0, KALMIR_SOUND_DRIVER_ALSA},
        // SDL's dummy driver would open: a missing library fails as SDL's own failure does.
        {"sdl_library_missing", "sdl", oss_file, "dummy", {"alsa", "jack", "oss"}, 0, KALMIR_SOUND_DRIVER_OSS,
         "libbrenix_no_such_sdl.so"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set("audiodriver", r.driver);
        set("audiodevice", r.device);
        setenv("SDL_AUDIODRIVER", r.sdl, 1);
        const char* libraries[] = {r.sdl_library, nullptr};
        sdl_loader_set_library_names(r.sdl_library ? libraries : nullptr);
        size_t start = test_log_text().size();
        uint64_t before = kmem_get_usage();
        int rv = kalmir_sound_init(&s, nullptr, 0, -1, -1, 0);
        std::string log = test_log_text().substr(start);
        EXPECT_EQ(rv, r.result);
        size_t at = 0;
        for (const std::string& to : r.switches) {
            size_t p = log.find("Switching to " + to + "\n", at);
            EXPECT_NE(p, std::string::npos) << "no switch to " << to << " after offset " << at;
            if (p != std::string::npos) at = p;
        }
        EXPECT_EQ(test_count_of(log, "Switching to "), (int)r.switches.size());
        if (r.result) {
            EXPECT_FALSE(s.initialized);
            EXPECT_EQ(s.device_data, nullptr);
            EXPECT_EQ(kmem_get_usage(), before);
            EXPECT_NE(log.find("OSS ERROR: Can't open sound device\n"), std::string::npos);
            EXPECT_NE(log.find("SDL AUDIO ERROR: Couldn't open audio: "), std::string::npos);
            EXPECT_NE(log.find("JACK: "), std::string::npos);
            // A configured "pulse" is not tried twice; "default" follows it.
            EXPECT_EQ(test_count_of(log, "ALSA ERROR: Can't open audio device pulse: "), 1);
            EXPECT_EQ(test_count_of(log, "ALSA ERROR: Can't open audio device default: "), 1);
        } else {
            EXPECT_EQ(s.driver, r.final_driver);
            EXPECT_EQ(kalmir_sound_deinit(&s), 0);
            EXPECT_EQ(kmem_get_usage(), before);
        }
        if (r.sdl_library) {
            EXPECT_NE(log.find("SDL: can't open the library"), std::string::npos) << log;
        }
        sdl_loader_set_library_names(nullptr);
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    unlink(oss_file.c_str());
}

// Regression: the close waited at most 420 ms and then closed the device while the
// playback thread could still be inside a render, about to write to the closed handle.
TEST_F(driver_test, close_waits_for_a_render_in_progress) {
    std::string oss_file = path_in_dir("slow_oss.raw");
    ASSERT_TRUE(test_write_file(oss_file, ""));
    struct row {
        const char* driver;
        std::string device;
    } rows[] = {{"alsa", "brx_play"}, {"oss", oss_file}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.driver);
        sine_slot slow;
        slow.slow_call = 2;
        slow.slow_ms = 700;
        set("audiodriver", r.driver);
        set("audiodevice", r.device);
        ASSERT_EQ(kalmir_sound_init(&s, nullptr, 0, -1, -1, 0), 0);
        kalmir_sound_set_slot_callback(&s, 0, sine_callback, &slow);
        EXPECT_TRUE(test_wait_until([&] { return slow.slow_entered.load(); }, 5000));  // no early return: the stream must close before `slow` goes
        EXPECT_EQ(kalmir_sound_deinit(&s), 0);
        EXPECT_TRUE(slow.slow_left.load()) << "device closed while the render was running";
        int calls = slow.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(slow.calls.load(), calls) << "the slot ran after the close";
    }
    unlink(oss_file.c_str());
    unlink(path_in_dir("alsa_out.wav").c_str());
}

// Capture through the file plugin's input file: the slots see the recorded sine. The input
// file is a FIFO fed as it is read: the unpaced file device read a whole plain file before
// the first render now and then, and the stream drops what its ring held at the start.
TEST_F(driver_test, alsa_capture_hands_the_input_file_to_the_slots) {
    test_sine_fifo in(path_in_dir("alsa_in.raw"), 44100);
    ASSERT_TRUE(in.ok());
    set("audiodriver", "alsa");
    set("audiodevice", "brx_play");
    set("audiodevice_in", "brx_rec");
    st.keep_input = 16384;
    ASSERT_EQ(kalmir_sound_init(&s, nullptr, 0, -1, -1, 0), 0);
    kalmir_sound_set_slot_callback(&s, 0, sine_callback, &st);
    kalmir_sound_request_input(&s, true);
    kalmir_sound_apply_input_requests(&s);
    sound_device_data* d = (sound_device_data*)s.device_data;
    EXPECT_TRUE(d->in_running.load());
    EXPECT_NE(new_log().find("ALSA INPUT: brx_rec\n"), std::string::npos);
    EXPECT_TRUE(test_wait_until([&] { return st.input_frames.load() >= st.keep_input; }, 10000));
    kalmir_sound_request_input(&s, false);
    kalmir_sound_apply_input_requests(&s);
    EXPECT_FALSE(d->in_running.load());
    EXPECT_EQ(d->pcm_in, nullptr);
    EXPECT_EQ(kalmir_sound_deinit(&s), 0);
    EXPECT_EQ(st.in_channels, 2);
    // Level of the written sine: half scale on each channel.
    size_t frames = st.input.size() / 2;
    ASSERT_GE(frames, 16384u);
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE("input channel " + std::to_string(c));
        channel_measure m = measure(st.input.data(), 16384, 2, c, 44100);
        EXPECT_NEAR(m.freq, FREQ[c], FREQ[c] * 0.01);
        EXPECT_NEAR(m.level, 0.5, 0.01);
    }
    unlink(path_in_dir("alsa_out.wav").c_str());
}

TEST_F(driver_test, device_lists_run_without_a_card) {
    const char* drivers[] = {"alsa", "ALSA", "sdl", "oss", "jack", "JACK", "nonsense"};
    for (const char* drv : drivers) {
        for (bool input : {false, true}) {
            SCOPED_TRACE(std::string(drv) + (input ? " input" : " output"));
            char** names = (char**)1;
            char** descriptions = (char**)1;
            int n = kalmir_sound_get_devices(drv, &names, &descriptions, input);
            EXPECT_EQ(n, 0);  // no sound card here
            EXPECT_EQ(names, nullptr);
            EXPECT_EQ(descriptions, nullptr);
        }
    }
    char** names = nullptr;
    char** descriptions = nullptr;
    EXPECT_EQ(device_sound_get_devices(nullptr, &names, &descriptions, false), 0);
}

// [SECTION] The input ring, driven directly as the capture thread and the audio thread do.

class input_ring : public ::testing::Test {
protected:
    kalmir_sound      s{};
    sound_device_data d{};
    const int16_t*    frames = nullptr;  // the frames handed to the slots

    // Stereo 16-bit frames; a frame holds a 32-bit counter (low half left, high half right).
    // Blocks sized as the driver makes them: room for float stereo.
    void SetUp() override {
        d.buffer_frames = 256;
        d.in_ring_frames = 1024;
        d.in_ring = kmem_new(1024 * 8, "input_ring");
        d.in_frames = kmem_new(256 * 8, "input_ring");
        kmem_zero(d.in_ring);
        kmem_zero(d.in_frames);
        frames = (const int16_t*)d.in_frames;
        d.in_running = 1;
        s.device_data = &d;
        s.in_channels = 2;
        s.in_type = KALMIR_SOUND_INT16;
    }
    void TearDown() override {
        kmem_free(d.in_ring);
        kmem_free(d.in_frames);
    }
    static std::vector<int16_t> counted(uint32_t first, int n) {
        std::vector<int16_t> v;
        for (int i = 0; i < n; i++) {
            v.push_back((int16_t)((first + i) & 0xFFFF));
            v.push_back((int16_t)((first + i) >> 16));
        }
        return v;
    }
    uint32_t counter_at(int frame) const {
        return (uint16_t)frames[frame * 2] | (uint32_t)(uint16_t)frames[frame * 2 + 1] << 16;
    }
};

TEST_F(input_ring, a_full_ring_drops_the_newest_frames_and_keeps_the_unread_ones) {
    std::vector<int16_t> a = counted(0, 1000);
    EXPECT_EQ(device_sound_ring_write(&s, a.data(), 1000), 1000);
    std::vector<int16_t> b = counted(1000, 100);
    EXPECT_EQ(device_sound_ring_write(&s, b.data(), 100), 23);  // 1023 frames fit, one stays free
    EXPECT_EQ(d.in_dropped.load(), 77u);
    // Reads take the oldest frames in order, across the ring's end.
    for (uint32_t base = 0; base < 768; base += 256) {
        device_sound_read_input(&s, 256);
        ASSERT_EQ(s.in_buffer, d.in_frames);
        for (int i = 0; i < 256; i++) ASSERT_EQ(counter_at(i), base + i);
    }
    std::vector<int16_t> c = counted(2000, 300);
    EXPECT_EQ(device_sound_ring_write(&s, c.data(), 300), 300);  // wraps to the ring's start
    std::vector<uint32_t> got, want;
    for (int k = 0; k < 2; k++) {
        device_sound_read_input(&s, 256);
        for (int i = 0; i < 256; i++) got.push_back(counter_at(i));
    }
    for (uint32_t v = 768; v < 1023; v++) want.push_back(v);  // the unread rest of the first writes
    for (uint32_t v = 2000; want.size() < 512; v++) want.push_back(v);
    EXPECT_EQ(got, want);
}

TEST_F(input_ring, too_few_frames_keep_the_previous_input_and_a_closed_input_gives_zeros) {
    std::vector<int16_t> a = counted(1, 256);
    device_sound_ring_write(&s, a.data(), 256);
    device_sound_read_input(&s, 256);
    EXPECT_EQ(counter_at(0), 1u);
    std::vector<int16_t> b = counted(500, 100);
    device_sound_ring_write(&s, b.data(), 100);
    device_sound_read_input(&s, 256);  // 100 < 256: no partial copy
    EXPECT_EQ(counter_at(0), 1u);
    EXPECT_EQ(counter_at(255), 256u);
    d.in_running = 0;
    device_sound_read_input(&s, 256);
    EXPECT_EQ(s.in_buffer, d.in_frames);
    for (int i = 0; i < 256 * 2; i++) ASSERT_EQ(frames[i], 0) << i;
    EXPECT_EQ(d.in_frames_cleared, 1);
}

// One writer and one reader at full speed: every block read is in counter order, so the
// writer never passed the reader; what was not stored was counted as dropped.
TEST_F(input_ring, writer_and_reader_threads_never_corrupt_unread_frames) {
    constexpr uint32_t CHUNKS = 20000;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> stored{0};
    std::thread writer([&] {
        for (uint32_t i = 0; i < CHUNKS; i++) {
            std::vector<int16_t> c = counted(i * 128, 128);
            stored += (uint64_t)device_sound_ring_write(&s, c.data(), 128);
        }
        done = true;
    });
    uint32_t last = 0;
    bool any = false, ordered = true;
    uint64_t read = 0;
    auto read_some = [&] {
        uint32_t before = d.in_ring_read.load();
        device_sound_read_input(&s, 256);
        if (d.in_ring_read.load() == before) return false;
        read += 256;
        for (int i = 0; i < 256; i++) {
            uint32_t v = counter_at(i);
            if (any && v <= last) ordered = false;
            last = v;
            any = true;
        }
        return true;
    };
    while (!done.load()) read_some();
    writer.join();
    while (read_some()) {}
    EXPECT_TRUE(ordered);
    EXPECT_GT(read, 0u);
    EXPECT_EQ(stored.load() + d.in_dropped.load(), (uint64_t)CHUNKS * 128);
    EXPECT_LT(stored.load() - read, 256u);  // only a remainder below one read is left
}

// [SECTION] Conversions

TEST(device_sound_convert, float_extremes_clamp_without_overflow) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        float   in;
        int16_t s16;
        int32_t s32;
    } rows[] = {
        {1.0f, 32767, INT32_MAX},   {-1.0f, -32768, INT32_MIN},  {0.5f, 16384, 1073741824},
        {-0.5f, -16384, -1073741824}, {0.0f, 0, 0},               {2.0f, 32767, INT32_MAX},
        {-2.0f, -32768, INT32_MIN}, {1e30f, 32767, INT32_MAX},   {-1e30f, -32768, INT32_MIN},
        {inf, 32767, INT32_MAX},    {-inf, -32768, INT32_MIN},   {nan, 0, 0},
        {0.75f, 24576, 1610612736},  {-0.00002f, 0, -42949},  // truncated toward zero
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(device_sound_float_to_s16(r.in), r.s16);
        EXPECT_EQ(device_sound_float_to_s32(r.in), r.s32);
        int16_t b16 = 0;
        int32_t b32 = 0;
        device_sound_convert(&b16, DEVICE_SOUND_S16_LE, &r.in, DEVICE_SOUND_FLOAT_LE, 1);
        device_sound_convert(&b32, DEVICE_SOUND_S32_LE, &r.in, DEVICE_SOUND_FLOAT_LE, 1);
        EXPECT_EQ(b16, r.s16);
        EXPECT_EQ(b32, r.s32);
    }
}

// In place in one buffer, as the drivers convert: growing formats must run backwards.
TEST(device_sound_convert, in_place_between_all_formats) {
    const int16_t src[] = {0, 1, -1, 32767, -32768, 12345, -23456, 2};
    constexpr int N = 8;
    std::vector<uint8_t> buf(N * 4);
    auto load16 = [&] { memcpy(buf.data(), src, sizeof(src)); };

    load16();
    device_sound_convert(buf.data(), DEVICE_SOUND_S32_LE, buf.data(), DEVICE_SOUND_S16_LE, N);
    int32_t s32[N];
    memcpy(s32, buf.data(), sizeof(s32));
    for (int i = 0; i < N; i++) EXPECT_EQ(s32[i], src[i] * 65536) << i;
    device_sound_convert(buf.data(), DEVICE_SOUND_S16_LE, buf.data(), DEVICE_SOUND_S32_LE, N);
    EXPECT_EQ(memcmp(buf.data(), src, sizeof(src)), 0);

    load16();
    device_sound_convert(buf.data(), DEVICE_SOUND_FLOAT_LE, buf.data(), DEVICE_SOUND_S16_LE, N);
    float f[N];
    memcpy(f, buf.data(), sizeof(f));
    for (int i = 0; i < N; i++) EXPECT_EQ(f[i], src[i] / 32768.0f) << i;
    device_sound_convert(buf.data(), DEVICE_SOUND_S16_LE, buf.data(), DEVICE_SOUND_FLOAT_LE, N);
    EXPECT_EQ(memcmp(buf.data(), src, sizeof(src)), 0);  // exact: 16-bit values survive float

    memcpy(buf.data(), f, sizeof(f));
    device_sound_convert(buf.data(), DEVICE_SOUND_S32_LE, buf.data(), DEVICE_SOUND_FLOAT_LE, N);
    memcpy(s32, buf.data(), sizeof(s32));
    for (int i = 0; i < N; i++) EXPECT_EQ(s32[i], src[i] * 65536) << i;
    device_sound_convert(buf.data(), DEVICE_SOUND_FLOAT_LE, buf.data(), DEVICE_SOUND_S32_LE, N);
    memcpy(f, buf.data(), sizeof(f));
    for (int i = 0; i < N; i++) EXPECT_EQ(f[i], src[i] / 32768.0f) << i;
}

}  // namespace
