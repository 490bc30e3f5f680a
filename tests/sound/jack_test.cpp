// tests/sound/jack_test.cpp: the JACK audio and MIDI driver against a real server: jackd
// with its dummy backend under a server name of this test program, JACK's own tools
// (jack_lsp, jack_rec, jack_midi_dump, jack_connect) as peers, and a small probe client
// made through our loader that sends and receives MIDI. Also the loader's failures.
//
// Index: [SECTION] Server and tools (this program's server; jackd, child processes and
// jack_lsp runs come from jack_support.h) - [SECTION] Audio
// (playback, connections, input, failed opens) - [SECTION] MIDI (probe client, output
// order and areas, input, restarted streams, connection files and a link at their name).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/denormal.h"
#include "base/kalmir_main.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "msynth/msynth.h"
#include "sound/device_sound.h"
#include "sound/jack_loader.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "jack_support.h"
#include "test_support.h"

namespace {

// [SECTION] Server and tools

// How long the test waits for what the server or a peer (a JACK tool, the probe client) must
// do: a loaded machine runs them late, and a wait that ends early costs nothing.
constexpr int PEER_WAIT_MS = 30000;

std::string dir;          // the test's own folder: logs of jackd, recordings, ALSA config
std::string server_name;  // JACK_DEFAULT_SERVER of this program

jack_server main_server;  // destroyed at exit at the latest, so no server outlives the program

class jack_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        dir = test_make_dir("jack");
        // ALSA sees only a null device: the driver after JACK in the fallback opens it.
        std::string conf = "pcm.brx_null { type null }\n";
        ASSERT_TRUE(test_write_file(dir + "/asoundrc", conf));
        setenv("ALSA_CONFIG_PATH", (dir + "/asoundrc").c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);  // neither we nor the tools start servers
        klog_global_init("1:/jack_log.txt");
        kprofile_global_init();
        kalmir_sound_global_init();
        kalmir_midi_global_init();
        denormal_global_init(0);  // flush-to-zero and denormals-are-zero on audio threads
        ASSERT_TRUE(main_server.start("brenix_test", 44100, dir)) << "jackd did not come up";
        server_name = main_server.name;
        setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
    }
    void TearDown() override {
        main_server.stop();
        denormal_global_deinit();
        kalmir_midi_global_deinit();
        kalmir_sound_global_deinit();
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
        EXPECT_EQ(system(("rm -rf " + shq(dir)).c_str()), 0);
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new jack_env);

// "jack_lsp -c": each port followed by its connections (indented).
std::set<std::pair<std::string, std::string>> connections() {
    std::set<std::pair<std::string, std::string>> links;
    std::istringstream in(jack_lsp("-c"));
    std::string line, port;
    while (std::getline(in, line)) {
        if (line.rfind("   ", 0) == 0) links.insert({port, line.substr(3)});
        else port = line;
    }
    return links;
}


// [SECTION] Audio

// Left 1000 Hz at half scale, right 1500 Hz at quarter scale; keeps the left input channel.
constexpr double FREQ[2] = {1000.0, 1500.0};
constexpr double LEVEL[2] = {0.5, 0.25};

struct sine_slot {
    double             phase[2] = {0, 0};
    std::atomic<int>   calls{0};
    std::atomic<int>   csr{-1};  // MXCSR on JACK's thread
    std::atomic<bool>  keep_input{false};
    std::mutex         m;
    std::vector<float> input_left;
};

// Hooks a slot callback whose data lives on the test's stack, and unhooks it when that data
// goes out of scope (an ASSERT's early return too): the stream outlives the test body, and
// the removal waits for a render in progress.
struct slot_hook {
    kalmir_sound* s;
    int           slot;
    slot_hook(kalmir_sound* s_, int slot_, kalmir_sound_slot_callback cb, void* data) : s(s_), slot(slot_) {
        kalmir_sound_set_slot_callback(s, slot, cb, data);
    }
    ~slot_hook() {
        if (s->initialized) kalmir_sound_remove_slot_callback(s, slot);
    }
};

int sine_callback(kalmir_sound* s, int slot) {
    kalmir_sound_slot* sl = &s->slots[slot];
    sine_slot* st = (sine_slot*)sl->user_data;
    if (st->calls.load() == 0) st->csr = (int)_mm_getcsr();
    if (st->keep_input && sl->in && s->in_type == KALMIR_SOUND_FLOAT32) {
        std::lock_guard<std::mutex> g(st->m);
        const float* in = (const float*)sl->in;
        for (int i = 0; i < sl->frames; i++) st->input_left.push_back(in[(size_t)i * s->in_channels]);
    }
    float* out = (float*)sl->out;
    for (int i = 0; i < sl->frames; i++) {
        for (int c = 0; c < s->out_channels; c++) {
            out[(size_t)i * s->out_channels + c] = c < 2 ? (float)(LEVEL[c] * sin(st->phase[c])) : 0.0f;
            if (c < 2) st->phase[c] += 2 * M_PI * FREQ[c] / s->freq;
        }
    }
    st->calls++;
    return KALMIR_SOUND_SLOT_SOUND;
}

struct measured {
    double freq = 0;
    double level = 0;  // peak of the sine, 1.0 = full scale
};
// Frequency by zero crossings, level by RMS, over samples (one channel, -1..1).
measured measure(const std::vector<double>& v) {
    int crossings = 0;
    size_t first = 0, last = 0;
    double sum = 0;
    for (size_t i = 0; i < v.size(); i++) {
        sum += v[i] * v[i];
        if (i > 0 && ((v[i - 1] < 0) != (v[i] < 0))) {
            if (!crossings) first = i;
            last = i;
            crossings++;
        }
    }
    measured m;
    if (crossings > 1) m.freq = (crossings - 1) / 2.0 * 44100.0 / (double)(last - first);
    if (!v.empty()) m.level = sqrt(sum / (double)v.size()) * sqrt(2.0);
    return m;
}

uint32_t le32(const std::string& b, size_t at) {
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// 16-bit WAV written by jack_rec: channels and per-channel samples scaled to -1..1.
std::vector<std::vector<double>> read_wav16(const std::string& b, int* rate) {
    std::vector<std::vector<double>> ch;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return ch;
    int channels = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        size_t size = le32(b, at + 4), body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            channels = (uint8_t)b[body + 2];
            *rate = (int)le32(b, body + 4);
            ch.assign(channels, {});
        } else if (id == "data" && channels > 0) {
            size = std::min(size, b.size() - body);
            for (size_t i = 0; i + 2 <= size; i += 2) {
                int16_t v = (int16_t)((uint8_t)b[body + i] | (uint8_t)b[body + i + 1] << 8);
                ch[(i / 2) % channels].push_back(v / 32768.0);
            }
            break;
        }
        at = body + size + (size & 1);
    }
    return ch;
}

// From the first non-zero sample on, `count` samples.
std::vector<double> sound_part(const std::vector<double>& v, size_t count) {
    size_t start = 0;
    while (start < v.size() && v[start] == 0) start++;
    if (v.size() - start < count) return {};
    return std::vector<double>(v.begin() + (long)start, v.begin() + (long)(start + count));
}

// Notices a client missing cycles or the server's clock leaving the wall clock: its frame
// time jumping by more than one period, a cycle that JACK dates more than 5 ms ahead, or
// frames that fall 50 ms behind or ahead of the time that passed. On a busy machine JACK then
// runs clients late or skips them: sound gets gaps, MIDI between two clients can be lost or
// torn in transit, and times taken from the server's clock are off. A run that saw this says
// nothing about our code and is repeated.
struct cycle_watch {
    std::atomic<bool> disturbed{false};
    std::atomic<bool> restart{true};  // the next cycle is the first one compared
    std::atomic<uint32_t> cycles{0};  // cycles noted
    jack_nframes_t    prev = 0;
    jack_nframes_t    first = 0;      // frame time of the first cycle compared
    jack_time_t       first_us = 0;   // and when it ran
    void reset() {
        disturbed = false;
        restart = true;
    }
    void note(jack_client_t* client, jack_nframes_t frames) {
        jack_nframes_t frame_time = jack_loader_last_frame_time(client);
        jack_time_t    now = jack_loader_get_time();
        cycles++;
        if (restart.exchange(false)) {
            prev = first = frame_time;
            first_us = now;
            return;
        }
        int64_t ahead = (int64_t)jack_loader_frames_to_time(client, frame_time) - (int64_t)now;
        int64_t lag = (int64_t)(now - first_us) -
                      (int64_t)(frame_time - first) * 1000000 / (int64_t)jack_loader_get_sample_rate(client);
        if (frame_time - prev != frames || ahead > 5000 || lag > 50000 || lag < -50000) disturbed = true;
        prev = frame_time;
    }
};

// Slot callback that watches our own client's cycles.
int watch_callback(kalmir_sound* s, int slot) {
    cycle_watch* w = (cycle_watch*)s->slots[slot].user_data;
    w->note(((sound_device_data*)s->device_data)->jack_client, (jack_nframes_t)s->slots[slot].frames);
    return KALMIR_SOUND_SLOT_NOTHING;
}

class jack_test : public ::testing::Test {
protected:
    kalmir_sound s{};
    uint64_t     usage = 0;  // before the stream started (0 = not started by start_stream)
    size_t       log_start = 0;

    void SetUp() override {
        log_start = test_log_text().size();
        set("audiodriver", "jack");
    }
    void TearDown() override {
        if (s.initialized) kalmir_sound_deinit(&s);
        if (usage) {
            EXPECT_EQ(kmem_get_usage(), usage) << "the stream or the MIDI client left memory behind";
        }
        for (const char* k : {"audiodriver", "audiodevice"}) kprofile_remove_key(k, nullptr);
        jack_loader_set_library_names(nullptr);
        setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
    }
    void set(const char* key, const std::string& value) { kprofile_set_str_value(key, value.c_str(), nullptr); }
    std::string new_log() { return test_log_text().substr(log_start); }
    void start_stream() {
        usage = kmem_get_usage();
        open_stream();
    }
    // A client open that a loaded machine turns down now and then (the stream falls back to
    // the next driver) is tried again.
    void open_stream() {
        for (int attempt = 0; attempt < 5; attempt++) {
            if (kalmir_sound_init(&s, nullptr, 0, -1, -1, 0) == 0 && s.driver == KALMIR_SOUND_DRIVER_JACK) return;
            if (s.initialized) kalmir_sound_deinit(&s);
            usleep(200000);
        }
        FAIL() << "no JACK stream: " << new_log();
    }

    cycle_watch watch;         // our client's cycles, from slot 1 of the stream
    int         xruns_at = 0;  // the server's XRun lines when the watching began
    // From now on: whether a client missed a cycle, ours and other's by their watches, any
    // client by the server's log.
    void watch_from_now(cycle_watch* other) {
        watch.reset();
        if (other) other->reset();
        xruns_at = main_server.xruns();
    }
    bool disturbed(const cycle_watch* other) const {
        return watch.disturbed || (other && other->disturbed) || main_server.xruns() != xruns_at;
    }
    // Runs a scenario until one run is undisturbed, for 20 s at most (a busy spell passes): 1
    // when that run's scenario passed, 0 when it failed, -1 when every run was disturbed.
    template <typename F>
    int run_undisturbed(cycle_watch* other, F scenario) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int attempt = 0; attempt < 2 || std::chrono::steady_clock::now() < end; attempt++) {
            watch_from_now(other);
            bool ok = scenario();
            if (!disturbed(other)) return ok ? 1 : 0;
        }
        return -1;
    }
    // Waits until what our client had queued up to `last` has gone out, in a disturbed run too:
    // that time and three more of its cycles have passed.
    void wait_until_sent(ktime_ticks last) {
        test_wait_until([&] { return ktime_diff(ktime_get_ticks(), last) > (int32_t)KTIME_TICKS_PER_SECOND / 5; }, PEER_WAIT_MS);
        uint32_t seen = watch.cycles;
        test_wait_until([&] { return watch.cycles >= seen + 3; }, PEER_WAIT_MS);
    }
};

TEST_F(jack_test, slots_play_through_the_server_and_ports_connect_to_the_system) {
    start_stream();
    EXPECT_EQ(s.freq, 44100);
    EXPECT_EQ(s.out_type, KALMIR_SOUND_FLOAT32);
    EXPECT_EQ(s.in_type, KALMIR_SOUND_FLOAT32);
    sine_slot st;
    slot_hook hook(&s, 0, sine_callback, &st);
    kalmir_sound_set_slot_callback(&s, 1, watch_callback, &watch);
    ASSERT_TRUE(test_wait_until([&] { return st.calls.load() > 4; }, PEER_WAIT_MS)) << "no process cycles";
    EXPECT_EQ(st.csr.load() & 0x8040, 0x8040) << "denormal mode not applied on JACK's thread";
    uint64_t running = kmem_get_usage();  // JACK's thread allocates nothing from here on

    auto links = connections();
    for (auto link : {std::pair{own_port("Left Out"), std::string("system:playback_1")},
                      std::pair{own_port("Right Out"), std::string("system:playback_2")},
                      std::pair{std::string("system:capture_1"), own_port("Left In")},
                      std::pair{std::string("system:capture_2"), own_port("Right In")}}) {
        SCOPED_TRACE(link.first + " -> " + link.second);
        EXPECT_TRUE(links.count(link)) << jack_lsp("-c");
    }

    // jack_rec records what the client plays: frequency and level of both channels. A
    // recording in which a client missed cycles has gaps that are none of ours (jack_rec
    // reports the frames it lost itself) and is made again.
    std::string wav = dir + "/rec.wav";
    std::string out;
    std::vector<std::vector<double>> ch;
    int rate = 0;
    int undisturbed = run_undisturbed(nullptr, [&] {
        out = run("jack_rec -f " + shq(wav) + " -d 1 -b 16 " + shq(own_port("Left Out")) + " " +
                  shq(own_port("Right Out")));
        if (out.find("overruns") != std::string::npos) watch.disturbed = true;
        ch = read_wav16(test_read_file(wav), &rate);
        return true;
    });
    if (undisturbed < 0) GTEST_SKIP() << "every recording missed JACK cycles: the machine is too busy";
    ASSERT_EQ(ch.size(), 2u) << out;
    EXPECT_EQ(rate, 44100);
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE("channel " + std::to_string(c));
        measured m = measure(sound_part(ch[c], 22050));
        EXPECT_NEAR(m.freq, FREQ[c], FREQ[c] * 0.01);
        EXPECT_NEAR(m.level, LEVEL[c], LEVEL[c] * 0.02);
    }
    unlink(wav.c_str());

    // Our output fed back into "Left In" reaches the slot as the left input channel.
    jack_tool("jack_connect " + shq(own_port("Left Out")) + " " + shq(own_port("Left In")));
    jack_tool("jack_disconnect system:capture_1 " + shq(own_port("Left In")));
    kalmir_sound_request_input(&s, true);
    kalmir_sound_apply_input_requests(&s);
    undisturbed = run_undisturbed(nullptr, [&] {
        {
            std::lock_guard<std::mutex> g(st.m);
            st.input_left.clear();
        }
        st.keep_input = true;
        auto enough = [&] { std::lock_guard<std::mutex> g(st.m); return st.input_left.size() > 30000; };
        test_wait_until([&] { return enough() || disturbed(nullptr); }, PEER_WAIT_MS);
        st.keep_input = false;
        return enough();
    });
    if (undisturbed < 0) GTEST_SKIP() << "every capture missed JACK cycles: the machine is too busy";
    EXPECT_EQ(undisturbed, 1) << "no input arrived";
    {
        std::lock_guard<std::mutex> g(st.m);
        std::vector<double> left(st.input_left.begin(), st.input_left.end());
        measured m = measure(sound_part(left, 22050));
        EXPECT_NEAR(m.freq, FREQ[0], FREQ[0] * 0.01);
        EXPECT_NEAR(m.level, LEVEL[0], LEVEL[0] * 0.02);
    }
    kalmir_sound_request_input(&s, false);
    kalmir_sound_apply_input_requests(&s);
    EXPECT_EQ(kmem_get_usage(), running);

    ASSERT_EQ(kalmir_sound_deinit(&s), 0);
    EXPECT_FALSE(has_port(own_port("Left Out"))) << "the client stayed on the server";
}

// Says a JACK message through the library's own error printer, once, from a render slot:
// on JACK's real-time thread.
struct jack_message_slot {
    void (*const* say)(const char*) = nullptr;
    std::atomic<int> said{0};
};

int jack_message_callback(kalmir_sound* s, int slot) {
    jack_message_slot* m = (jack_message_slot*)s->slots[slot].user_data;
    if (m->said.load() == 0) {
        (*m->say)("said on the real-time thread");
        m->said = 1;
    }
    return KALMIR_SOUND_SLOT_NOTHING;
}

// The library's messages reach the log, but JACK's real-time thread must not take the log's
// lock or write its file: there they are counted, and the count is logged from another thread.
TEST_F(jack_test, library_messages_on_the_realtime_thread_are_counted_and_logged_later) {
    start_stream();
    void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    jack_message_slot m;
    m.say = (void (*const*)(const char*))dlsym(lib, "jack_error_callback");
    dlclose(lib);
    ASSERT_TRUE(m.say && *m.say) << "libjack has no error printer to call";
    size_t log_at = test_log_text().size();
    slot_hook hook(&s, 0, jack_message_callback, &m);
    ASSERT_TRUE(test_wait_until([&] { return m.said.load() == 1; }, PEER_WAIT_MS)) << "no process cycle";
    EXPECT_EQ(test_log_text().substr(log_at), "") << "logged on JACK's thread";
    (*m.say)("said on the main thread");
    EXPECT_EQ(test_log_text().substr(log_at),
              "JACK: messages on the real-time thread not logged: 1\nJACK: said on the main thread\n");
}

// Every failed step logs its line and leaves nothing open; the driver after JACK opens.
TEST_F(jack_test, failed_opens_log_and_fall_back_to_the_next_driver) {
    static const char* const no_names[] = {nullptr};
    static const char* const not_jack[] = {"libm.so.6", nullptr};
    jack_server slow;
    ASSERT_TRUE(slow.start("brenix_test_22050", 22050, dir));
    std::string slow_name = slow.name;
    struct row {
        const char*        name;
        const char* const* libraries;  // NULL = the default list
        std::string        server;
        std::vector<std::string> lines;
    } rows[] = {
        {"no library", no_names, server_name, {"JACK: Can't open libjack\n"}},
        {"library without JACK", not_jack, server_name, {"JACK: Function jack_client_open() not found.\n"}},
        {"no server", nullptr, server_name + "_none",
         {"JACK: jack_client_open error ", "JACK: Server app seems not to be running!\n"}},
        {"rate 22050", nullptr, slow_name, {"JACK: Can't set sample rate 22050. Minimum 44100 supported.\n"}},
    };
    set("audiodevice", "brx_null");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        jack_loader_set_library_names(r.libraries);
        setenv("JACK_DEFAULT_SERVER", r.server.c_str(), 1);
        size_t start = test_log_text().size();
        uint64_t before = kmem_get_usage();
        ASSERT_EQ(kalmir_sound_init(&s, nullptr, 0, -1, -1, 0), 0);
        std::string log = test_log_text().substr(start);
        EXPECT_EQ(s.driver, KALMIR_SOUND_DRIVER_ALSA);
        for (const std::string& line : r.lines) EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_NE(log.find("Switching to alsa\n"), std::string::npos) << log;
        // The client of the failed open is gone from the server.
        EXPECT_EQ(jack_lsp().find(kalmir_app_info.name), std::string::npos);
        EXPECT_EQ(kalmir_sound_deinit(&s), 0);
        EXPECT_EQ(kmem_get_usage(), before);
    }
    setenv("JACK_DEFAULT_SERVER", server_name.c_str(), 1);
    slow.stop();
}

// [SECTION] MIDI

// A second JACK client made through our loader: records what reaches its MIDI input and
// sends queued messages from its output, one per cycle.
struct probe_client {
    jack_client_t* client = nullptr;
    jack_port_t*   in = nullptr;
    jack_port_t*   out[2] = {};
    std::mutex     m;
    std::vector<std::vector<uint8_t>> received;
    std::deque<std::vector<uint8_t>>  to_send;
    int            sent = 0;
    cycle_watch    watch;

    static int process(jack_nframes_t n, void* arg) {
        probe_client* p = (probe_client*)arg;
        p->watch.note(p->client, n);
        std::lock_guard<std::mutex> g(p->m);
        void* ib = jack_loader_port_get_buffer(p->in, n);
        uint32_t count = ib ? jack_loader_midi_get_event_count(ib) : 0;
        for (uint32_t i = 0; i < count; i++) {
            jack_midi_event_t e{};
            if (jack_loader_midi_event_get(&e, ib, i) == 0) p->received.emplace_back(e.buffer, e.buffer + e.size);
        }
        for (jack_port_t* port : p->out) {
            void* ob = jack_loader_port_get_buffer(port, n);
            if (!ob) continue;
            jack_loader_midi_clear_buffer(ob);
            if (port != p->out[0] || p->to_send.empty()) continue;
            std::vector<uint8_t>& msg = p->to_send.front();
            jack_midi_data_t* room = jack_loader_midi_event_reserve(ob, 0, msg.size());
            if (room) memcpy(room, msg.data(), msg.size());
            p->to_send.pop_front();
            p->sent++;
        }
        return 0;
    }
    bool open() {
        if (jack_loader_resolve_all() != 0) return false;
        int status = 0;
        // A loaded machine turns a client open down now and then.
        for (int attempt = 0; attempt < 5 && !client; attempt++) {
            client = jack_loader_client_open("brenix_probe", JACK_NO_START_SERVER, &status);
            if (!client) usleep(200000);
        }
        if (!client) return false;
        jack_loader_set_process_callback(client, process, this);
        in = jack_loader_port_register(client, "in", JACK_MIDI_TYPE, JACK_PORT_IS_INPUT, 0);
        out[0] = jack_loader_port_register(client, "out", JACK_MIDI_TYPE, JACK_PORT_IS_OUTPUT, 0);
        out[1] = jack_loader_port_register(client, "out2", JACK_MIDI_TYPE, JACK_PORT_IS_OUTPUT, 0);
        return in && out[0] && out[1] && jack_loader_activate(client) == 0;
    }
    ~probe_client() {
        if (client) jack_loader_client_close(client);
    }
    size_t received_count() {
        std::lock_guard<std::mutex> g(m);
        return received.size();
    }
    void send(std::vector<uint8_t> msg) {
        std::lock_guard<std::mutex> g(m);
        to_send.push_back(std::move(msg));
    }
    bool all_sent() {
        std::lock_guard<std::mutex> g(m);
        return to_send.empty();
    }
};

// A SysEx message of `size` bytes that carries its index and a pattern derived from it.
std::vector<uint8_t> sysex(int index, size_t size) {
    std::vector<uint8_t> v(size);
    v[0] = 0xF0;
    v[1] = (uint8_t)(index & 0x7F);
    for (size_t i = 2; i + 1 < size; i++) v[i] = (uint8_t)((index * 7 + i) & 0x7F);
    v[size - 1] = 0xF7;
    return v;
}

// The index of each message, or -1 for one that is not a whole sysex(index, size).
std::vector<int> indexes_of(const std::vector<std::vector<uint8_t>>& got, size_t size) {
    std::vector<int> v;
    for (const auto& m : got) v.push_back(m.size() == size && m == sysex(m[1], size) ? m[1] : -1);
    return v;
}

// Every message whole, in the order sent, none twice. On a busy machine a peer that misses
// a cycle may lose one in transit; the callers bound how many.
void expect_whole_and_in_order(const std::vector<int>& idx, int below) {
    std::string all;
    for (int i : idx) all += " " + std::to_string(i);
    for (size_t i = 0; i < idx.size(); i++) {
        EXPECT_GE(idx[i], 0) << "message " << i << " was written over:" << all;
        EXPECT_LT(idx[i], below) << all;
        if (i > 0) {
            EXPECT_GT(idx[i], idx[i - 1]) << "out of order or twice:" << all;
        }
    }
}

// Reads our MIDI input port from a render slot, on JACK's thread: in hold mode it only
// fetches (the port's ring fills), in read mode it takes every event.
struct midi_reader {
    kalmir_midi_client* c = nullptr;
    int                 slot = -1;
    std::atomic<bool>   hold{false};
    std::mutex          m;
    std::vector<std::vector<uint8_t>> got;
    std::vector<ktime_ticks>          times;
    std::vector<ktime_ticks>          seen_at;  // ticks when the slot took it
};

int reader_callback(kalmir_sound* s, int slot) {
    midi_reader* r = (midi_reader*)s->slots[slot].user_data;
    if (r->hold) {
        kalmir_midi_client_get_event(r->c, r->slot);
        return KALMIR_SOUND_SLOT_NOTHING;
    }
    std::lock_guard<std::mutex> g(r->m);
    for (kalmir_midi_event* e; (e = kalmir_midi_client_get_event(r->c, r->slot));) {
        r->got.emplace_back(e->data, e->data + e->size);
        r->times.push_back(e->time);
        r->seen_at.push_back(ktime_get_ticks());
        kalmir_midi_client_next_event(r->c, r->slot);
    }
    return KALMIR_SOUND_SLOT_NOTHING;
}

class jack_midi_test : public jack_test {
protected:
    kalmir_midi_client c{};
    void SetUp() override {
        jack_test::SetUp();
        start_stream();
        kalmir_sound_set_slot_callback(&s, 1, watch_callback, &watch);
        ASSERT_EQ(kalmir_midi_client_open(&c, &s, "brenix_test", KALMIR_MIDI_CLIENT_MUTEX), 0);
        ASSERT_EQ(c.driver, KALMIR_MIDI_DRIVER_JACK);
    }
    void TearDown() override {
        kalmir_midi_client_close(&c);
        jack_test::TearDown();
    }
    int open_port(const char* name, uint32_t flags) {
        int slot = kalmir_midi_client_open_port(&c, name, "JACK", flags);
        EXPECT_GE(slot, 0);
        if (slot >= 0) {
            EXPECT_FALSE(c.ports[slot]->flags & KALMIR_MIDI_PORT_FAILED) << new_log();
        }
        return slot;
    }
    int send(int slot, ktime_ticks t, std::vector<uint8_t> bytes) {
        kalmir_midi_event e{t, bytes.size(), bytes.data()};
        return kalmir_midi_client_send_event(&c, slot, &e);
    }
};

TEST_F(jack_midi_test, output_reaches_jack_midi_dump_in_time_order_each_event_once) {
    int slot = open_port("out", KALMIR_MIDI_PORT_WRITE);
    midi_dump dump;
    ASSERT_TRUE(dump.start(own_port("out"), dir + "/dump.txt", PEER_WAIT_MS));

    // Queued out of order: the later note first, then two with one time (kept in order),
    // and one half a second later that waits for a later cycle. The frames they go out at
    // count only when no client missed a cycle meanwhile.
    int undisturbed = run_undisturbed(nullptr, [&] {
        dump.mark();
        ktime_ticks t = ktime_get_ticks() + KTIME_TICKS_PER_SECOND / 5;
        EXPECT_EQ(send(slot, t + 25, {0x90, 0x3E, 0x40}), 0);
        EXPECT_EQ(send(slot, t, {0x90, 0x3C, 0x40}), 0);
        EXPECT_EQ(send(slot, t + 25, {0x90, 0x3F, 0x40}), 0);
        EXPECT_EQ(send(slot, t + KTIME_TICKS_PER_SECOND / 2, {0x80, 0x3C, 0x00}), 0);
        EXPECT_NE(c.last_out_time, 0u);
        test_wait_until([&] { return dump.count() >= 4 || disturbed(nullptr); }, PEER_WAIT_MS);
        wait_until_sent(t + KTIME_TICKS_PER_SECOND / 2);
        usleep(200000);  // a buffer that is not cleared would repeat its events in later cycles
        dump.count();
        return true;
    });
    if (undisturbed < 0) GTEST_SKIP() << "every run missed JACK cycles: the machine is too busy";
    const std::vector<dumped>& got = dump.got;
    const std::string&         printed = dump.printed;
    ASSERT_EQ(got.size(), 4u) << printed;
    EXPECT_EQ(got[0].bytes, "90 3c 40");
    EXPECT_EQ(got[1].bytes, "90 3e 40");
    EXPECT_EQ(got[2].bytes, "90 3f 40");
    EXPECT_EQ(got[3].bytes, "80 3c 00");
    // 25 ticks are 22 frames (fewer when a busy machine makes the cycle late: late events
    // go at its start); half a second is 22050 frames of a dummy clock that may lag.
    EXPECT_GE(got[1].frame - got[0].frame, 0);
    EXPECT_LE(got[1].frame - got[0].frame, 24);
    EXPECT_EQ(got[2].frame, got[1].frame);
    EXPECT_GT(got[3].frame - got[0].frame, 11025);
    EXPECT_LT(got[3].frame - got[0].frame, 22050 + 1100);
}

// Regression: a module's bank select MSB, bank select LSB and program change went out as one
// 8-byte event, which receivers that read one message per event misread.
TEST_F(jack_midi_test, module_bank_and_program_go_out_as_three_messages) {
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "jack_test");
    ASSERT_EQ(msynth_init(MSYNTH_NET_NO_SCOPES, 44100, 125, 6, nullptr, 0, net), 0);
    // The song engine hands the stream to the net's client; the test does it here.
    kalmir_midi_client_close(net->midi_client);
    ASSERT_EQ(kalmir_midi_client_open(net->midi_client, &s, "Brenix", KALMIR_MIDI_CLIENT_MUTEX), 0);
    int m = msynth_add_module(-1, nullptr, "Keys", 0, 0, 0, 0, 125, 6, net);
    ASSERT_GT(m, 0);
    ASSERT_EQ(msynth_open_midi_out((uint32_t)m, "JACK", 2, net), 0);
    ASSERT_GE(net->mods[m].midi_out_port, 0);
    std::string port = own_port((std::to_string(m) + " Keys MIDI OUT").c_str());
    ASSERT_TRUE(has_port(port)) << jack_lsp();

    midi_dump dump;
    ASSERT_TRUE(dump.start(port, dir + "/dump_prog.txt", PEER_WAIT_MS));
    // MIDI between two clients can be lost in a run where one missed a cycle.
    int undisturbed = run_undisturbed(nullptr, [&] {
        dump.mark();
        msynth_set_midi_prog((uint32_t)m, 200, 5, net);
        ktime_ticks sent = ktime_get_ticks();
        test_wait_until([&] { return dump.count() >= 3 || disturbed(nullptr); }, PEER_WAIT_MS);
        wait_until_sent(sent);
        usleep(200000);  // nothing more may follow
        dump.count();
        return true;
    });
    dump.proc.stop();
    msynth_deinit(net);
    if (undisturbed < 0) GTEST_SKIP() << "every run missed JACK cycles: the machine is too busy";
    std::vector<std::string> messages;
    for (const dumped& d : dump.got) messages.push_back(d.bytes);
    EXPECT_EQ(messages, (std::vector<std::string>{"b2 00 01", "b2 20 48", "c2 05"})) << dump.printed;
}

// Regression: the output byte area restarted at its beginning when a message did not fit
// before its end, writing over the bytes of messages still queued there.
TEST_F(jack_midi_test, output_that_does_not_fit_is_dropped_never_written_over_queued_bytes) {
    int slot = open_port("out", KALMIR_MIDI_PORT_WRITE);
    probe_client probe;
    ASSERT_TRUE(probe.open());
    jack_tool("jack_connect " + shq(own_port("out")) + " brenix_probe:in");
    constexpr size_t SIZE = 500;
    constexpr int FIT = (int)(JACK_MIDI_BYTES / SIZE);
    int undisturbed = run_undisturbed(&probe.watch, [&] {
        // 500-byte messages about two cycles apart, due from 0.3 s on: all wait in the queue.
        size_t log_at = test_log_text().size();
        ktime_ticks t = ktime_get_ticks() + KTIME_TICKS_PER_SECOND * 3 / 10;
        int accepted = 0;
        for (int i = 0; i < 70; i++)
            if (send(slot, t + (ktime_ticks)i * 600, sysex(i, SIZE)) == 0) accepted++;
        EXPECT_EQ(accepted, FIT) << "only what fits in the area is queued";
        kalmir_midi_client_report_drops(&c);
        EXPECT_EQ(test_count_of(test_log_text().substr(log_at),
                                "MIDI: output queue full, " + std::to_string(70 - FIT) +
                                    " messages dropped on port out\n"), 1);
        test_wait_until([&] { return probe.received_count() >= (size_t)accepted || disturbed(&probe.watch); }, PEER_WAIT_MS);
        wait_until_sent(t + 69 * 600);  // a disturbed run leaves nothing queued for the next
        bool all = probe.received_count() >= (size_t)accepted;
        std::lock_guard<std::mutex> g(probe.m);
        std::vector<std::vector<uint8_t>> got;
        got.swap(probe.received);
        if (disturbed(&probe.watch)) return false;
        EXPECT_TRUE(all) << got.size() << " of " << accepted;
        expect_whole_and_in_order(indexes_of(got, SIZE), accepted);
        return true;
    });
    if (undisturbed < 0) GTEST_SKIP() << "every run missed JACK cycles: the machine is too busy";
    // Room comes back as the queue drains.
    EXPECT_EQ(send(slot, ktime_get_ticks(), sysex(100, SIZE)), 0);
    EXPECT_TRUE(test_wait_until([&] {
        std::lock_guard<std::mutex> g(probe.m);
        return !probe.received.empty() && probe.received.back() == sysex(100, SIZE);
    }, PEER_WAIT_MS));
}

// Sends a burst of 500-byte messages from a render slot, on JACK's thread, as module MIDI
// output does during the render; all are due a second later, so they stay queued.
struct output_burst {
    kalmir_midi_client* c = nullptr;
    int                 slot = -1;
    std::atomic<bool>   go{false};
    std::atomic<int>    accepted{-1};
};

int output_burst_callback(kalmir_sound* s, int slot) {
    output_burst* b = (output_burst*)s->slots[slot].user_data;
    if (!b->go || b->accepted >= 0) return KALMIR_SOUND_SLOT_NOTHING;
    ktime_ticks t = ktime_get_ticks() + KTIME_TICKS_PER_SECOND;
    int accepted = 0;
    for (int i = 0; i < 70; i++) {
        std::vector<uint8_t> msg = sysex(i, 500);
        kalmir_midi_event e{t, msg.size(), msg.data()};
        if (kalmir_midi_client_send_event(b->c, b->slot, &e) == 0) accepted++;
    }
    b->accepted = accepted;
    return KALMIR_SOUND_SLOT_NOTHING;
}

// Regression: a full MIDI output area logged on the sender's thread, and module output is
// sent during the render on JACK's thread, where the log's mutex and file write would cause
// a dropout. The drops are counted there and logged by the next report.
TEST_F(jack_midi_test, output_dropped_on_jacks_thread_is_counted_and_reported_later) {
    int slot = open_port("out", KALMIR_MIDI_PORT_WRITE);
    output_burst burst;
    burst.c = &c;
    burst.slot = slot;
    size_t log_at = test_log_text().size();
    slot_hook hook(&s, 0, output_burst_callback, &burst);
    burst.go = true;
    ASSERT_TRUE(test_wait_until([&] { return burst.accepted >= 0; }, PEER_WAIT_MS)) << "no process cycle";
    constexpr int FIT = (int)(JACK_MIDI_BYTES / 500);
    EXPECT_EQ(burst.accepted.load(), FIT);
    EXPECT_EQ(test_log_text().substr(log_at), "") << "logged on JACK's thread";
    kalmir_midi_client_report_drops(&c);
    EXPECT_EQ(test_log_text().substr(log_at),
              "MIDI: output queue full, " + std::to_string(70 - FIT) + " messages dropped on port out\n");
}

// Messages due in one cycle that JACK's port buffer cannot take at once wait for the next
// cycle instead of being lost.
TEST_F(jack_midi_test, output_beyond_the_port_buffer_waits_for_the_next_cycle) {
    int slot = open_port("out", KALMIR_MIDI_PORT_WRITE);
    probe_client probe;
    ASSERT_TRUE(probe.open());
    jack_tool("jack_connect " + shq(own_port("out")) + " brenix_probe:in");
    constexpr size_t SIZE = 10900;
    int undisturbed = run_undisturbed(&probe.watch, [&] {
        ktime_ticks t = ktime_get_ticks() + KTIME_TICKS_PER_SECOND / 5;
        for (int i = 0; i < 3; i++) EXPECT_EQ(send(slot, t, sysex(i, SIZE)), 0);
        test_wait_until([&] { return probe.received_count() >= 3 || disturbed(&probe.watch); }, PEER_WAIT_MS);
        wait_until_sent(t);  // a disturbed run leaves nothing queued for the next
        std::lock_guard<std::mutex> g(probe.m);
        std::vector<std::vector<uint8_t>> got;
        got.swap(probe.received);
        if (disturbed(&probe.watch)) return false;
        EXPECT_EQ(got.size(), 3u);
        for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(got[i] == sysex((int)i, SIZE)) << i;
        return true;
    });
    if (undisturbed < 0) GTEST_SKIP() << "every run missed JACK cycles: the machine is too busy";
}

TEST_F(jack_midi_test, input_arrives_with_its_bytes_and_time_and_a_full_area_drops) {
    int slot = open_port("in", KALMIR_MIDI_PORT_READ);
    midi_reader reader;
    reader.c = &c;
    reader.slot = slot;
    slot_hook hook(&s, 0, reader_callback, &reader);
    probe_client probe;
    ASSERT_TRUE(probe.open());
    jack_tool("jack_connect brenix_probe:out " + shq(own_port("in")));
    ASSERT_TRUE(connections().count({"brenix_probe:out", own_port("in")}));

    // Outside the process callback nothing can be read.
    EXPECT_EQ(kalmir_midi_client_get_event(&c, slot), nullptr);
    EXPECT_NE(new_log().find("JACK: can't receive MIDI events outside of the sound callback.\n"),
              std::string::npos);

    int undisturbed = run_undisturbed(&probe.watch, [&] {
        {
            std::lock_guard<std::mutex> g(reader.m);
            reader.got.clear();
            reader.times.clear();
            reader.seen_at.clear();
        }
        probe.send({0x90, 0x40, 0x7F});
        auto arrived = [&] { std::lock_guard<std::mutex> g(reader.m); return !reader.got.empty(); };
        if (!test_wait_until([&] { return arrived() || disturbed(&probe.watch); }, PEER_WAIT_MS) || !arrived()) return false;
        // The stamp comes from the server's clock, which a disturbed run leaves off.
        if (disturbed(&probe.watch)) return false;
        std::lock_guard<std::mutex> g(reader.m);
        EXPECT_TRUE(reader.got[0] == std::vector<uint8_t>({0x90, 0x40, 0x7F}));
        // Stamped at its frame, moved back by the latencies: a little before it was taken.
        int32_t age = ktime_diff(reader.seen_at[0], reader.times[0]);
        EXPECT_GE(age, -(int32_t)KTIME_TICKS_PER_SECOND / 50);
        EXPECT_LE(age, (int32_t)KTIME_TICKS_PER_SECOND / 10);
        return true;
    });
    if (undisturbed < 0) GTEST_SKIP() << "every run missed JACK cycles: the machine is too busy";
    ASSERT_EQ(undisturbed, 1) << "no note-on came through";
    EXPECT_NE(c.last_in_time, 0u);

    // Regression: the input byte area restarted at its beginning over unread messages.
    // While the reader only fetches, 60 messages of 600 bytes (more than the area) arrive.
    constexpr size_t SIZE = 600;
    undisturbed = run_undisturbed(&probe.watch, [&] {
        kalmir_midi_client_report_drops(&c);  // what an earlier, disturbed run dropped
        size_t log_at = test_log_text().size();
        {
            std::lock_guard<std::mutex> g(reader.m);
            reader.got.clear();
        }
        reader.hold = true;
        for (int i = 0; i < 60; i++) probe.send(sysex(i, SIZE));
        EXPECT_TRUE(test_wait_until([&] { return probe.all_sent(); }, PEER_WAIT_MS));
        usleep(50000);
        reader.hold = false;
        // The reader takes all that the ring kept in its first cycle.
        test_wait_until([&] {
            std::lock_guard<std::mutex> g(reader.m);
            return !reader.got.empty() || disturbed(&probe.watch);
        }, PEER_WAIT_MS);
        usleep(100000);
        if (disturbed(&probe.watch)) return false;
        EXPECT_EQ(test_log_text().substr(log_at).find("MIDI: input ring full"), std::string::npos)
            << "logged on JACK's thread";
        kalmir_midi_client_report_drops(&c);
        unsigned dropped = 0;
        std::string log = test_log_text().substr(log_at);
        size_t at = log.find("MIDI: input ring full, ");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) sscanf(log.c_str() + at, "MIDI: input ring full, %u", &dropped);
        std::lock_guard<std::mutex> g(reader.m);
        EXPECT_EQ(reader.got.size() + dropped, 60u) << log;
        expect_whole_and_in_order(indexes_of(reader.got, SIZE), 60);
        EXPECT_GE(reader.got.size(), 50u);
        EXPECT_LT(reader.got.size(), 60u);
        reader.got.clear();
        return true;
    });
    if (undisturbed < 0) GTEST_SKIP() << "every run missed JACK cycles: the machine is too busy";
    // Room again once the reader has taken the others.
    probe.send(sysex(100, SIZE));
    EXPECT_TRUE(test_wait_until([&] {
        std::lock_guard<std::mutex> g(reader.m);
        return !reader.got.empty() && reader.got.back() == sysex(100, SIZE);
    }, PEER_WAIT_MS));
}

// Ports opened on a stream that was closed and started again name ports JACK has freed:
// they are closed without touching JACK and refuse to send.
TEST_F(jack_midi_test, ports_of_a_restarted_stream_close_without_touching_jack) {
    int out = open_port("out", KALMIR_MIDI_PORT_WRITE);
    int in = open_port("in", KALMIR_MIDI_PORT_READ);
    ASSERT_EQ(kalmir_sound_deinit(&s), 0);
    open_stream();
    EXPECT_EQ(send(out, ktime_get_ticks(), {0x90, 0x40, 0x40}), -1);
    EXPECT_EQ(kalmir_midi_client_close_port(&c, out), 0);
    EXPECT_EQ(kalmir_midi_client_close_port(&c, in), 0);
    EXPECT_FALSE(has_port(own_port("out")));
    // JACK's port handles are numbers that new ports take again: a stale close would have
    // removed one of the new client's ports.
    for (const char* port : {"Left In", "Right In", "Left Out", "Right Out"})
        EXPECT_TRUE(has_port(own_port(port))) << port;
}

// "2:/.kalmir_jackmidi_<client>_<port>" holds the ports connected to an input port.
std::string connection_file(const std::string& client, const std::string& port) {
    char* real = kfs_make_filename(("2:/.kalmir_jackmidi_" + client + "_" + port).c_str(), 1);
    std::string path = real ? real : "";
    kmem_free(real);
    return path;
}

TEST_F(jack_midi_test, connection_file_saved_at_close_restored_at_open_removed_when_empty) {
    probe_client probe;
    ASSERT_TRUE(probe.open());
    std::string file = connection_file("brenix_test", "keys");
    int slot = open_port("keys", KALMIR_MIDI_PORT_READ);
    std::string keys = own_port("keys");
    jack_tool("jack_connect brenix_probe:out " + shq(keys));
    jack_tool("jack_connect brenix_probe:out2 " + shq(keys));
    ASSERT_EQ(kalmir_midi_client_close_port(&c, slot), 0);
    std::string bytes = test_read_file(file);
    EXPECT_TRUE(bytes == std::string("brenix_probe:out\0brenix_probe:out2\0", 35) ||
                bytes == std::string("brenix_probe:out2\0brenix_probe:out\0", 35))
        << bytes;

    size_t start = test_log_text().size();
    slot = open_port("keys", KALMIR_MIDI_PORT_READ);
    std::string log = test_log_text().substr(start);
    for (const char* from : {"brenix_probe:out", "brenix_probe:out2"}) {
        SCOPED_TRACE(from);
        EXPECT_NE(log.find(std::string("JACK: restoring previous connection ") + from + " -> " + keys + " ...\n"),
                  std::string::npos) << log;
        EXPECT_TRUE(connections().count({from, keys}));
    }
    jack_tool("jack_disconnect brenix_probe:out " + shq(keys));
    jack_tool("jack_disconnect brenix_probe:out2 " + shq(keys));
    ASSERT_EQ(kalmir_midi_client_close_port(&c, slot), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "an empty connection list keeps its file";
}

// The connection file is the client's own at a fixed name: a link there (one unpacked into
// the configuration folder can name any file of the user) is replaced by the saved names,
// and the file it names keeps its bytes.
TEST_F(jack_midi_test, a_link_at_the_connection_file_is_replaced_never_written_through) {
    probe_client probe;
    ASSERT_TRUE(probe.open());
    std::string file = connection_file("brenix_test", "keys");
    std::string dir = file.substr(0, file.rfind('/')), name = file.substr(file.rfind('/') + 1);
    for (int l = 0; l < 2; l++) {
        const test_foreign& link = test_foreign_rows[l];
        SCOPED_TRACE(link.what);
        unlink(file.c_str());
        int slot = open_port("keys", KALMIR_MIDI_PORT_READ);
        ASSERT_TRUE(test_put_foreign(dir, name, link));
        jack_tool("jack_connect brenix_probe:out " + shq(own_port("keys")));
        ASSERT_EQ(kalmir_midi_client_close_port(&c, slot), 0);
        EXPECT_TRUE(test_link_replaced(dir, name, link) == std::string("brenix_probe:out\0", 17));
        std::filesystem::remove_all(dir + "/else");
    }
    unlink(file.c_str());
}

// Regression: the path was built in a 4096-byte buffer, which long names ran past; a '/'
// in a name led out of the configuration folder.
TEST_F(jack_midi_test, connection_file_names_of_any_length_stay_in_their_place) {
    probe_client probe;
    ASSERT_TRUE(probe.open());
    std::string keys = own_port("keys");
    struct row {
        const char* name;
        std::string client;
        std::string file;  // expected file, empty when none can be made
    } rows[] = {
        {"long client name", std::string(5000, 'x'), ""},
        {"slash in the name", "a/../b", connection_file("a_.._b", "keys")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        kalmir_midi_client other{};
        ASSERT_EQ(kalmir_midi_client_open(&other, &s, r.client.c_str(), KALMIR_MIDI_CLIENT_MUTEX), 0);
        int slot = kalmir_midi_client_open_port(&other, "keys", "JACK", KALMIR_MIDI_PORT_READ);
        ASSERT_GE(slot, 0);
        jack_tool("jack_connect brenix_probe:out " + shq(keys));
        EXPECT_EQ(kalmir_midi_client_close_port(&other, slot), 0);
        if (!r.file.empty()) {
            EXPECT_TRUE(test_read_file(r.file) == std::string("brenix_probe:out\0", 17));
            unlink(r.file.c_str());
        }
        EXPECT_EQ(kalmir_midi_client_close(&other), 0);
    }
}

}  // namespace
