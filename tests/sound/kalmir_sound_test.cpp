// tests/sound/kalmir_sound_test.cpp: the sound stream without a device: start and end,
// slot states, the render's mix (direct slot, 8192-frame pieces, 16-bit saturation, slot
// results, input frames), input requests, the output capture, a start with no driver at
// all, and a slot stop racing the audio thread (std::thread, also run under TSan).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/device_sound.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"
#include "wm/wm.h"

namespace {

class sound_env : public test_log_env {
public:
    sound_env() : test_log_env("1:/kalmir_sound_test_log.txt") {}
    void SetUp() override {
        test_log_env::SetUp();
        kalmir_sound_global_init();
    }
    void TearDown() override {
        kalmir_sound_global_deinit();
        test_log_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new sound_env);

// What a slot does when called, and what it was handed each time.
struct slot_call {
    void*       in;
    void*       out;
    int         frames;
    ktime_ticks out_time;
};
struct slot_script {
    int                    result = KALMIR_SOUND_SLOT_SOUND;
    int                    value = 1000;  // int16 sample written; float streams write value / 32768
    int                    step = 0;      // added to the value per call, to tell pieces apart
    std::vector<slot_call> calls;
};

int script_slot(kalmir_sound* s, int slot) {
    kalmir_sound_slot* sl = &s->slots[slot];
    slot_script* sc = (slot_script*)sl->user_data;
    int v = sc->value + sc->step * (int)sc->calls.size();
    sc->calls.push_back({sl->in, sl->out, sl->frames, sl->out_time});
    size_t n = (size_t)sl->frames * (size_t)s->out_channels;
    if (s->out_type == KALMIR_SOUND_INT16)
        for (size_t i = 0; i < n; i++) ((int16_t*)sl->out)[i] = (int16_t)v;
    else
        for (size_t i = 0; i < n; i++) ((float*)sl->out)[i] = (float)v / 32768.0f;
    return sc->result;
}

class stream_test : public ::testing::Test {
protected:
    kalmir_sound          s{};
    window_manager        wm{};
    slot_script           sc[KALMIR_SOUND_SLOTS];
    std::vector<int16_t>  out16;
    std::vector<float>    outf;
    std::vector<int16_t>  in16;
    uint64_t              usage = 0;

    void start(int type = KALMIR_SOUND_INT16, uint32_t flags = 0) {
        usage = kmem_get_usage();
        ASSERT_EQ(kalmir_sound_init(&s, &wm, type, 44100, 2, KALMIR_SOUND_NO_DEVICE | flags), 0);
    }
    void TearDown() override {
        if (s.initialized) {
            EXPECT_EQ(kalmir_sound_deinit(&s), 0);
        }
        if (usage) {
            EXPECT_EQ(kmem_get_usage(), usage) << "the stream left blocks behind";
        }
    }
    void use(int slot, int result, int value, int step = 0) {
        sc[slot].result = result;
        sc[slot].value = value;
        sc[slot].step = step;
        kalmir_sound_set_slot_callback(&s, slot, script_slot, &sc[slot]);
    }
    // One device buffer as a driver renders it; the output starts as garbage.
    int render(int frames, ktime_ticks time = 777) {
        if (s.out_type == KALMIR_SOUND_INT16) {
            out16.assign((size_t)frames * 2, 0x5A5A);
            s.out_buffer = out16.data();
        } else {
            outf.assign((size_t)frames * 2, 12345.0f);
            s.out_buffer = outf.data();
        }
        s.frames = frames;
        s.out_time = time;
        return kalmir_sound_render_slots(&s, 0);
    }
    bool out_is(int value) const {
        for (int16_t v : out16)
            if (v != value) return false;
        return true;
    }
};

// [SECTION] Start, end and names

TEST_F(stream_test, init_defaults_and_window_manager_fields) {
    usage = kmem_get_usage();
    ASSERT_EQ(kalmir_sound_init(&s, &wm, 0, -1, -1, KALMIR_SOUND_NO_DEVICE), 0);
    EXPECT_EQ(s.out_type, KALMIR_SOUND_INT16);
    EXPECT_EQ(s.in_type, KALMIR_SOUND_INT16);
    EXPECT_EQ(s.freq, 44100);
    EXPECT_EQ(s.out_channels, 2);
    EXPECT_EQ(s.in_channels, 2);
    EXPECT_EQ(s.mix_frames, 8192);
    EXPECT_EQ(kmem_get_size(s.mix_buffer), 8192u * 2 * 2);
    EXPECT_EQ(wm.sound_stream, &s);
    EXPECT_EQ(wm.sound_rate, 44100);
    EXPECT_EQ(kalmir_sound_get_buffer_frames(&s), 0);

    // A second init of a started record changes nothing.
    EXPECT_EQ(kalmir_sound_init(&s, nullptr, KALMIR_SOUND_FLOAT32, 96000, 1, KALMIR_SOUND_NO_DEVICE), 0);
    EXPECT_EQ(s.freq, 44100);
    EXPECT_EQ(s.out_type, KALMIR_SOUND_INT16);
    EXPECT_EQ(s.wm, &wm);

    // The window manager keeps naming the first stream.
    kalmir_sound second{};
    ASSERT_EQ(kalmir_sound_init(&second, &wm, KALMIR_SOUND_FLOAT32, 48000, 2, KALMIR_SOUND_NO_DEVICE), 0);
    EXPECT_EQ(wm.sound_stream, &s);
    EXPECT_EQ(kmem_get_size(second.mix_buffer), 8192u * 2 * 4);
    EXPECT_EQ(kalmir_sound_deinit(&second), 0);
    EXPECT_EQ(wm.sound_stream, &s);

    EXPECT_EQ(kalmir_sound_deinit(&s), 0);
    EXPECT_EQ(wm.sound_stream, nullptr);
    EXPECT_EQ(kalmir_sound_deinit(&s), -1);
    EXPECT_EQ(kalmir_sound_deinit(nullptr), -1);
    EXPECT_EQ(kalmir_sound_init(nullptr, &wm, 0, -1, -1, KALMIR_SOUND_NO_DEVICE), -1);
}

TEST_F(stream_test, rate_comes_from_profile_and_is_raised_to_44100) {
    struct {
        int         freq;
        const char* profile;
        int         expected;
    } cases[] = {
        {-1, nullptr, 44100}, {-1, "48000", 48000}, {22050, nullptr, 44100}, {-1, "8000", 44100}, {96000, "48000", 96000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.freq);
        SCOPED_TRACE(c.profile ? c.profile : "(unset)");
        if (c.profile) kprofile_set_str_value("frequency", c.profile, nullptr);
        else kprofile_remove_key("frequency", nullptr);
        kalmir_sound t{};
        ASSERT_EQ(kalmir_sound_init(&t, nullptr, 0, c.freq, -1, KALMIR_SOUND_NO_DEVICE), 0);
        EXPECT_EQ(t.freq, c.expected);
        EXPECT_EQ(kalmir_sound_deinit(&t), 0);
    }
    kprofile_remove_key("frequency", nullptr);
}

TEST_F(stream_test, driver_names) {
    EXPECT_STREQ(kalmir_sound_get_driver_name(nullptr), "");
    EXPECT_STREQ(kalmir_sound_get_driver_display_name(&s), "");
    EXPECT_STREQ(kalmir_sound_get_default_driver(), "alsa");
    start();
    EXPECT_STREQ(kalmir_sound_get_driver_name(&s), "unknown");
    EXPECT_STREQ(kalmir_sound_get_driver_display_name(&s), "Unknown (user-defined)");
    // What a stream with a device would answer, for each code.
    s.flags = 0;
    const char* ids[] = {"alsa", "jack", "sdl", "oss"};
    const char* names[] = {"ALSA", "JACK", "SDL", "OSS"};
    for (int d = 0; d < 4; d++) {
        s.driver = d;
        EXPECT_STREQ(kalmir_sound_get_driver_name(&s), ids[d]);
        EXPECT_STREQ(kalmir_sound_get_driver_display_name(&s), names[d]);
    }
    s.driver = 4;
    EXPECT_STREQ(kalmir_sound_get_driver_name(&s), "unknown");
    EXPECT_STREQ(kalmir_sound_get_driver_display_name(&s), "Unknown (wrong driver number)");
    s.flags = KALMIR_SOUND_NO_DEVICE;

    char** list_ids = nullptr;
    char** list_names = nullptr;
    ASSERT_EQ(kalmir_sound_get_drivers(&list_ids, &list_names), 4);
    for (int d = 0; d < 4; d++) {
        EXPECT_STREQ(list_ids[d], ids[d]);
        EXPECT_STREQ(list_names[d], names[d]);
        kmem_free(list_ids[d]);
        kmem_free(list_names[d]);
    }
    kmem_free(list_ids);
    kmem_free(list_names);
}

TEST_F(stream_test, buffer_frames_come_from_the_device) {
    start();
    sound_device_data dev{};
    dev.buffer_frames = 512;
    s.device_data = &dev;
    EXPECT_EQ(kalmir_sound_get_buffer_frames(&s), 512);
    s.device_data = nullptr;
    EXPECT_EQ(kalmir_sound_get_buffer_frames(nullptr), 0);
}

// No driver can open: init reports the drivers' error, leaves the record unstarted and
// holds nothing (the render mutex made before the device attempt used to stay behind).
TEST_F(stream_test, init_without_any_driver_fails_cleanly) {
    std::string alsa_conf = test_make_dir("no_alsa") + "/asound.conf";
    ASSERT_TRUE(test_write_file(alsa_conf, "# no devices\n"));
    setenv("ALSA_CONFIG_PATH", alsa_conf.c_str(), 1);  // no "default" nor "pulse" PCM
    setenv("SDL_AUDIODRIVER", "no_such_sdl_driver", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", "no_such_jack_server", 1);
    kprofile_set_str_value("audiodriver", "oss", nullptr);
    kprofile_set_str_value("audiodevice", "/nonexistent/brenix/dsp", nullptr);

    uint64_t before = kmem_get_usage();
    testing::internal::CaptureStdout();
    int rv = kalmir_sound_init(&s, &wm, 0, -1, -1, 0);
    std::string log = testing::internal::GetCapturedStdout();
    uint64_t after = kmem_get_usage();
    kprofile_remove_key("audiodriver", nullptr);
    kprofile_remove_key("audiodevice", nullptr);
    if (rv == 0) {
        std::string name = kalmir_sound_get_driver_name(&s);
        kalmir_sound_deinit(&s);
        GTEST_SKIP() << "a sound device opened here: " << name;
    }
    EXPECT_EQ(rv, 1);
    EXPECT_EQ(s.initialized, 0);
    EXPECT_EQ(s.device_data, nullptr);
    EXPECT_EQ(wm.sound_stream, nullptr);
    EXPECT_EQ(after, before);
    EXPECT_NE(log.find("kalmir_sound_init() error 1"), std::string::npos) << log;
    EXPECT_EQ(kalmir_sound_deinit(&s), -1);
    // Calls on the failed record are ignored.
    kalmir_sound_set_slot_callback(&s, 0, script_slot, &sc[0]);
    kalmir_sound_lock(&s);
    kalmir_sound_unlock(&s);
    EXPECT_EQ(s.slots[0].callback, nullptr);
    // The record can start again afterwards.
    before = kmem_get_usage();
    ASSERT_EQ(kalmir_sound_init(&s, &wm, 0, -1, -1, KALMIR_SOUND_NO_DEVICE), 0);
    EXPECT_EQ(kalmir_sound_deinit(&s), 0);
    EXPECT_EQ(kmem_get_usage(), before);
}

// [SECTION] Slot states

TEST_F(stream_test, slot_states) {
    start();
    // A fresh slot runs at the next buffer.
    use(0, KALMIR_SOUND_SLOT_SOUND, 100);
    EXPECT_EQ(render(64), 1);
    EXPECT_EQ(sc[0].calls.size(), 1u);
    // A new callback on a running slot leaves it stopped until played.
    use(0, KALMIR_SOUND_SLOT_SOUND, 200);
    EXPECT_EQ(render(64), 0);
    EXPECT_TRUE(out_is(0));
    EXPECT_EQ(sc[0].calls.size(), 1u);
    kalmir_sound_play_slot(&s, 0);
    EXPECT_EQ(render(64), 1);
    EXPECT_TRUE(out_is(200));
    // Stop, play, remove.
    kalmir_sound_stop_slot(&s, 0);
    EXPECT_EQ(render(64), 0);
    kalmir_sound_play_slot(&s, 0);
    EXPECT_EQ(render(64), 1);
    kalmir_sound_remove_slot_callback(&s, 0);
    EXPECT_EQ(s.slots[0].callback, nullptr);
    EXPECT_EQ(render(64), 0);
    // A slot that had a callback stays stopped when it gets a new one.
    use(0, KALMIR_SOUND_SLOT_SOUND, 300);
    EXPECT_EQ(render(64), 0);
    kalmir_sound_play_slot(&s, 0);
    EXPECT_EQ(render(64), 1);
    EXPECT_TRUE(out_is(300));
    EXPECT_EQ(sc[0].calls.size(), 4u);  // one buffer per rendered-while-active above, no more
    // Indexes outside 0..3 are ignored by every slot operation.
    for (int bad : {-1, 4}) {
        SCOPED_TRACE(bad);
        kalmir_sound_set_slot_callback(&s, bad, script_slot, &sc[1]);
        kalmir_sound_stop_slot(&s, bad);
        kalmir_sound_play_slot(&s, bad);
        kalmir_sound_remove_slot_callback(&s, bad);
    }
    EXPECT_EQ(render(64), 1);
    EXPECT_TRUE(sc[1].calls.empty());
}

TEST_F(stream_test, held_lock_keeps_slots_from_running) {
    start();
    use(0, KALMIR_SOUND_SLOT_SOUND, 5);
    kalmir_sound_lock(&s);
    std::thread audio([&] { render(32); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(sc[0].calls.empty());
    kalmir_sound_unlock(&s);
    audio.join();
    EXPECT_EQ(sc[0].calls.size(), 1u);
    // A caller that holds the lock renders with KALMIR_SOUND_RENDER_LOCKED.
    kalmir_sound_lock(&s);
    s.out_buffer = out16.data();
    s.frames = 32;
    EXPECT_EQ(kalmir_sound_render_slots(&s, KALMIR_SOUND_RENDER_LOCKED), 1);
    kalmir_sound_unlock(&s);
    EXPECT_EQ(sc[0].calls.size(), 2u);
}

// [SECTION] Render and mix

TEST_F(stream_test, no_active_slot_gives_zeros_and_counts_silence) {
    start();
    wm.sound_silent_frames = 5;
    EXPECT_EQ(render(100), 0);
    EXPECT_TRUE(out_is(0));
    EXPECT_EQ(wm.sound_silent_frames, 105u);
    use(2, KALMIR_SOUND_SLOT_SOUND, 1);
    EXPECT_EQ(render(100), 1);
    EXPECT_EQ(wm.sound_silent_frames, 0u);
}

TEST_F(stream_test, slot_results_decide_direct_render_mix_and_silence) {
    // Slots 0 and 1 with the given results (each writes its value whatever it returns).
    struct {
        const char* name;
        int         r0, v0, r1, v1;
        int         expected_out;
        int         expected_result;
        bool        second_direct;  // slot 1 rendered straight into the device buffer
    } cases[] = {
        {"nothing then sound: the second renders direct", 0, 7, 1, 300, 300, 1, true},
        {"sound then sound: mixed", 1, 100, 1, 300, 400, 1, false},
        {"sound then silence: mixed", 1, 100, 2, 300, 400, 1, false},
        {"sound then nothing: not mixed", 1, 100, 0, 300, 100, 1, false},
        {"silence then nothing: silent", 2, 100, 0, 300, 100, 0, false},
        {"silence then silence: silent, mixed", 2, 100, 2, 300, 400, 0, false},
        {"nothing twice: zeros", 0, 100, 0, 300, 0, 0, true},
        {"16-bit saturates high", 1, 30000, 1, 30000, 32767, 1, false},
        {"16-bit saturates low", 1, -30000, 1, -30000, -32768, 1, false},
        {"mixed signs do not saturate", 1, 32767, 1, -32768, -1, 1, false},
    };
    start();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sc[0].calls.clear();
        sc[1].calls.clear();
        s.slots[0] = s.slots[1] = kalmir_sound_slot{};
        use(0, c.r0, c.v0);
        use(1, c.r1, c.v1);
        wm.sound_silent_frames = 0;
        EXPECT_EQ(render(259), c.expected_result);  // odd: the vector loop and its tail
        EXPECT_TRUE(out_is(c.expected_out)) << out16[0];
        ASSERT_EQ(sc[1].calls.size(), 1u);
        EXPECT_EQ(sc[1].calls[0].out == s.out_buffer, c.second_direct);
        EXPECT_EQ(wm.sound_silent_frames, c.expected_result ? 0u : 259u);
    }
}

TEST_F(stream_test, float_mix_adds_without_limit) {
    start(KALMIR_SOUND_FLOAT32);
    use(0, KALMIR_SOUND_SLOT_SOUND, 32768);   // 1.0
    use(1, KALMIR_SOUND_SLOT_SOUND, 32768);   // 1.0
    use(3, KALMIR_SOUND_SLOT_SILENCE, -16384);  // -0.5
    EXPECT_EQ(render(301), 1);
    for (float v : outf) ASSERT_EQ(v, 1.5f);
}

// Buffers longer than the mix buffer: later slots are called in 8192-frame pieces, each
// with the buffer's time and its own input frames, and mixed at their frame.
TEST_F(stream_test, long_buffer_renders_in_8192_frame_pieces) {
    start();
    in16.assign(20000 * 2, 0);
    s.in_buffer = in16.data();
    kalmir_sound_request_input(&s, true);
    kalmir_sound_apply_input_requests(&s);
    use(0, KALMIR_SOUND_SLOT_SOUND, 1000);
    use(1, KALMIR_SOUND_SLOT_SOUND, 10, 5);  // piece k writes 10 + 5k
    for (int frames : {10000, 8192, 8193, 20000}) {
        SCOPED_TRACE(frames);
        sc[0].calls.clear();
        sc[1].calls.clear();
        EXPECT_EQ(render(frames, 4242), 1);
        ASSERT_EQ(sc[0].calls.size(), 1u);
        EXPECT_EQ(sc[0].calls[0].frames, frames);
        EXPECT_EQ(sc[0].calls[0].in, s.in_buffer);
        size_t pieces = (size_t)(frames + 8191) / 8192;
        ASSERT_EQ(sc[1].calls.size(), pieces);
        for (size_t k = 0; k < pieces; k++) {
            int h = (int)k * 8192;
            int n = frames - h < 8192 ? frames - h : 8192;
            EXPECT_EQ(sc[1].calls[k].frames, n);
            EXPECT_EQ(sc[1].calls[k].out_time, 4242u);
            EXPECT_EQ(sc[1].calls[k].out, s.mix_buffer);
            EXPECT_EQ(sc[1].calls[k].in, (void*)(in16.data() + (size_t)h * 2));
            EXPECT_EQ(out16[(size_t)h * 2], 1010 + 5 * (int)k);
            EXPECT_EQ(out16[(size_t)(h + n) * 2 - 1], 1010 + 5 * (int)k);
        }
    }
}

TEST_F(stream_test, input_frames_reach_slots_only_while_input_is_open) {
    start();
    in16.assign(128 * 2, 3);
    s.in_buffer = in16.data();
    use(0, KALMIR_SOUND_SLOT_SILENCE, 0);
    use(1, KALMIR_SOUND_SLOT_SILENCE, 0);
    // Input closed: no input frames, silence counted.
    EXPECT_EQ(render(128), 0);
    EXPECT_EQ(sc[0].calls[0].in, nullptr);
    EXPECT_EQ(sc[1].calls[0].in, nullptr);
    EXPECT_EQ(wm.sound_silent_frames, 128u);
    // Input open: the slots see it, and silence with input present is not counted.
    kalmir_sound_request_input(&s, true);
    kalmir_sound_apply_input_requests(&s);
    EXPECT_EQ(render(128), 0);
    EXPECT_EQ(sc[0].calls[1].in, (void*)in16.data());
    EXPECT_EQ(sc[1].calls[1].in, (void*)in16.data());
    EXPECT_EQ(wm.sound_silent_frames, 128u);
    // Open but the driver has no frames for this buffer.
    s.in_buffer = nullptr;
    EXPECT_EQ(render(128), 0);
    EXPECT_EQ(sc[0].calls[2].in, nullptr);
    EXPECT_EQ(wm.sound_silent_frames, 256u);
}

TEST_F(stream_test, input_requests_open_and_close_on_crossing_zero) {
    start();
    struct step {
        bool on;
        int  expected_count;
    };
    // 0 -> 1 -> 2 -> 1 -> 0: opens at the first apply, closes at the last only.
    for (step st : std::vector<step>{{true, 1}, {true, 1}, {false, 1}, {false, 0}}) {
        kalmir_sound_request_input(&s, st.on);
        kalmir_sound_apply_input_requests(&s);
        EXPECT_EQ(s.input_count, st.expected_count) << "requests " << s.input_requests;
    }
    // An unbalanced withdraw (count below zero) neither closes twice nor blocks a later open.
    for (step st : std::vector<step>{{false, 0}, {true, 0}, {true, 1}, {false, 0}, {false, 0}}) {
        kalmir_sound_request_input(&s, st.on);
        kalmir_sound_apply_input_requests(&s);
        EXPECT_EQ(s.input_count, st.expected_count) << "requests " << s.input_requests;
    }
    // Requests change nothing until applied.
    kalmir_sound_request_input(&s, true);
    kalmir_sound_request_input(&s, true);
    kalmir_sound_request_input(&s, true);
    EXPECT_EQ(s.input_count, 0);
    kalmir_sound_apply_input_requests(&s);
    EXPECT_EQ(s.input_count, 1);
}

// [SECTION] Capture of the output

TEST_F(stream_test, capture_writes_a_wav_of_the_rendered_buffers) {
    start();
    const char* path = "1:/stream_capture.wav";
    ASSERT_EQ(audio_capturer_start(&s, path), 0);
    EXPECT_EQ(audio_capturer_start(&s, path), -1);  // one capture at a time
    use(0, KALMIR_SOUND_SLOT_SOUND, 1234);
    std::vector<int16_t> expected;
    for (int b = 0; b < 20; b++) {
        if (b == 10) kalmir_sound_stop_slot(&s, 0);  // silent buffers are captured as zeros
        render(1000);
        expected.insert(expected.end(), out16.begin(), out16.end());
    }
    char* real = kfs_make_filename(path, 1);
    std::string file_path = real;
    kmem_free(real);
    EXPECT_EQ(kalmir_sound_deinit(&s), 0);  // stops the capture
    EXPECT_EQ(s.capture_file, 0u);

    std::string wav = test_read_file(file_path);
    uint32_t data_bytes = (uint32_t)(expected.size() * 2);
    ASSERT_EQ(wav.size(), 44 + (size_t)data_bytes);
    auto u32 = [&](size_t at) { uint32_t v; memcpy(&v, wav.data() + at, 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; memcpy(&v, wav.data() + at, 2); return v; };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), data_bytes + 36);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), data_bytes);
    EXPECT_EQ(memcmp(wav.data() + 44, expected.data(), data_bytes), 0);
    EXPECT_EQ(expected[0], 1234);
    EXPECT_EQ(expected.back(), 0);
    remove(file_path.c_str());
}

// A 16-bit stereo slot whose frames carry their own number: left the low 16 bits, right the
// high ones.
int counting_slot(kalmir_sound* s, int slot) {
    kalmir_sound_slot* sl = &s->slots[slot];
    uint32_t* next = (uint32_t*)sl->user_data;
    int16_t* out = (int16_t*)sl->out;
    for (int i = 0; i < sl->frames; i++, (*next)++) {
        out[2 * i] = (int16_t)(*next & 0xFFFF);
        out[2 * i + 1] = (int16_t)(*next >> 16);
    }
    return KALMIR_SOUND_SLOT_SOUND;
}

// Regression: while the capture thread was held up (a slow disk), the render wrote the ring
// over bytes the thread had not taken yet, and the file got frames of later buffers in the
// middle. A full ring now drops whole frames on the audio thread, counted, and the capture
// thread logs them. A pipe nobody reads yet holds the capture thread up here.
TEST_F(stream_test, full_capture_ring_drops_frames_and_never_writes_over_unread_ones) {
    start();
    std::string fifo = std::string(kfs_get_work_path()) + "capture.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rfd, 0);
    size_t log_at = test_log_text().size();
    ASSERT_EQ(audio_capturer_start(&s, "1:/capture.fifo"), 0);
    uint32_t next = 0;
    kalmir_sound_set_slot_callback(&s, 0, counting_slot, &next);
    constexpr int BUFFERS = 128, FRAMES = 4096;  // four rings' worth, rendered at once
    for (int b = 0; b < BUFFERS; b++) render(FRAMES);

    std::string stream;
    std::thread reader([&] {
        for (;;) {
            pollfd p = {rfd, POLLIN, 0};
            poll(&p, 1, 100);
            char buf[65536];
            ssize_t n = read(rfd, buf, sizeof(buf));
            if (n == 0) break;  // the capture closed its end
            if (n > 0) stream.append(buf, (size_t)n);
        }
    });
    audio_capturer_stop(&s);
    reader.join();
    close(rfd);
    unlink(fifo.c_str());

    uint32_t bytes = s.capture_bytes;
    ASSERT_GE(stream.size(), 44u + bytes);
    EXPECT_EQ(stream.size(), 44u + bytes) << "a pipe cannot take the header sizes at its end";
    uint32_t frames = bytes / 4, wrong = 0, previous = 0;
    for (uint32_t i = 0; i < frames; i++) {
        uint16_t lo, hi;
        memcpy(&lo, stream.data() + 44 + 4 * i, 2);
        memcpy(&hi, stream.data() + 46 + 4 * i, 2);
        uint32_t number = lo | (uint32_t)hi << 16;
        if (i > 0 && number <= previous) wrong++;
        previous = number;
    }
    EXPECT_EQ(wrong, 0u) << "frames out of order: the ring was written over";
    std::string log = test_log_text().substr(log_at);
    uint32_t dropped = 0;
    const std::string head = "Audio capturer: ring full, ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1))
        dropped += (uint32_t)atol(log.c_str() + at + head.size());
    EXPECT_GT(dropped, 0u) << log;
    EXPECT_EQ(frames + dropped, (uint32_t)(BUFFERS * FRAMES)) << log;
}

// [SECTION] Sample conversions of the drivers: clamped, no overflowing cast

TEST(sample_conversion, float_to_integer_saturates) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        float   v;
        int16_t s16;
        int32_t s32;
    } cases[] = {
        {1.0f, 32767, INT32_MAX},           {-1.0f, -32768, INT32_MIN},
        {2.0f, 32767, INT32_MAX},           {-2.0f, -32768, INT32_MIN},
        {inf, 32767, INT32_MAX},            {-inf, -32768, INT32_MIN},
        {nan, 0, 0},                        {0.0f, 0, 0},
        {0.5f, 16384, 1073741824},          {-0.5f, -16384, -1073741824},
        {1.5f / 32768.0f, 1, 98304},        {-1.5f / 32768.0f, -1, -98304},  // toward zero
        {32767.0f / 32768.0f, 32767, 2147418112},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(device_sound_float_to_s16(c.v), c.s16);
        EXPECT_EQ(device_sound_float_to_s32(c.v), c.s32);
    }
}

// [SECTION] A slot stop racing the audio thread

// The audio thread renders without pause while another thread stops and plays slots:
// once kalmir_sound_stop_slot returns, the stopped slot's callback is never entered
// until it is played again, and a callback that was running has finished.
struct race_slot {
    std::atomic<int>  inside{0};
    std::atomic<bool> forbidden{false};
    std::atomic<int>  entries{0};
    std::atomic<int>  violations{0};
};

int race_callback(kalmir_sound* s, int slot) {
    race_slot* r = (race_slot*)s->slots[slot].user_data;
    r->inside.fetch_add(1);
    if (r->forbidden.load()) r->violations.fetch_add(1);
    int n = r->entries.fetch_add(1);
    if (n % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));  // be caught mid-call
    int16_t* out = (int16_t*)s->slots[slot].out;
    for (int i = 0; i < s->slots[slot].frames * 2; i++) out[i] = (int16_t)slot;
    r->inside.fetch_sub(1);
    return KALMIR_SOUND_SLOT_SOUND;
}

TEST_F(stream_test, stop_waits_for_the_running_callback) {
    start();
    race_slot rs[2];
    for (int i = 0; i < 2; i++) kalmir_sound_set_slot_callback(&s, i, race_callback, &rs[i]);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<int16_t> buf(256 * 2);
        s.out_buffer = buf.data();
        s.frames = 256;
        while (!done.load()) {
            s.out_time += 256;
            kalmir_sound_render_slots(&s, 0);
        }
    });
    for (int round = 0; round < 300; round++) {
        int slot = round % 2;
        race_slot& r = rs[slot];
        kalmir_sound_stop_slot(&s, slot);
        EXPECT_EQ(r.inside.load(), 0) << "stop returned while the callback ran";
        r.forbidden.store(true);
        int entries = r.entries.load();
        // Let the other slot render a few buffers meanwhile.
        int other = rs[1 - slot].entries.load();
        for (int spin = 0; spin < 2000 && rs[1 - slot].entries.load() < other + 3; spin++)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        EXPECT_EQ(r.entries.load(), entries);
        r.forbidden.store(false);
        kalmir_sound_play_slot(&s, slot);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(rs[0].violations.load() + rs[1].violations.load(), 0);
    EXPECT_GT(rs[0].entries.load(), 300);
}

}  // namespace
