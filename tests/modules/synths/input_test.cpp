// tests/modules/synths/input_test.cpp: the Input module: its type answers and controllers, the copy
// of the block's input (16-bit and float, mono and stereo either way, volumes, a render range
// that starts inside the block), no input and volume 0, the input requests it holds with its
// engine, extreme settings, and the whole road: a sine captured from a FIFO through ALSA's
// file plugin, through the sound stream and the song engine's render, out of the Output module.
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/klog.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_render.h"
#include "modules/synths/input.h"
#include "modules/module_kit.h"
#include "sound/kalmir_sound.h"

namespace {

constexpr int RATE = 44100;

std::string dir;  // the test's folder: the ALSA configuration and the captured file

// alsa-lib reads only this file; brx_rec reads its samples from a raw file (a FIFO here).
void write_alsa_config() {
    std::string conf = "pcm.null { type null }\n"
                       "pcm.brx_play { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n"
                       "pcm.brx_rec { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                       dir + "/alsa_in.raw\" format \"raw\" }\n";
    ASSERT_TRUE(test_write_file(dir + "/asoundrc", conf));
    setenv("ALSA_CONFIG_PATH", (dir + "/asoundrc").c_str(), 1);
}

class input_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        dir = test_make_dir("input_test");
        write_alsa_config();
        klog_global_init("1:/input_log.txt");
        kprofile_global_init();
        kalmir_sound_global_init();
    }
    void TearDown() override {
        kalmir_sound_global_deinit();
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new input_env);

// Renders n frames in blocks of block with the input in (interleaved, type 1 int16 or 2
// float, c channels; null = no input), the block's input read at the same frames.
void render_input(module_kit& kit, const void* in, int type, int c, int64_t n, int block = 256) {
    size_t bytes = type == 2 ? sizeof(float) : sizeof(int16_t);
    for (int64_t done = 0; done < n; done += block) {
        int32_t b = (int32_t)std::min<int64_t>(block, n - done);
        const void* p = in ? (const uint8_t*)in + (size_t)done * c * bytes : nullptr;
        msynth_prepare_render(b, 1000, p, type, c, kit.net);
        msynth_render_all(kit.net);
        msynth_clear_events(kit.net);
        msynth_module* m = kit.module();
        for (int ch = 0; ch < 2; ch++) {
            const float* o = ch < m->output_num ? m->outputs[ch] : nullptr;
            if (o) kit.out[ch].insert(kit.out[ch].end(), o, o + b);
            else kit.out[ch].insert(kit.out[ch].end(), (size_t)b, 0.0f);
        }
        kit.frames += b;
    }
}

// Input frames: channel ch of frame i is a distinct value, full scale at the ends.
std::vector<int16_t> int_frames(int c, int n) {
    std::vector<int16_t> v((size_t)n * c);
    for (int i = 0; i < n; i++)
        for (int ch = 0; ch < c; ch++)
            v[(size_t)i * c + ch] = (int16_t)(i == 0 ? -32768 : i == 1 ? 32767 : (i * 97 + ch * 5000) % 60000 - 30000);
    return v;
}

std::vector<float> float_frames(int c, int n) {
    std::vector<float> v((size_t)n * c);
    for (int i = 0; i < n; i++)
        for (int ch = 0; ch < c; ch++) v[(size_t)i * c + ch] = (float)std::sin(0.01 * i + ch) * (ch ? 0.25f : 1.0f);
    return v;
}

// What the module makes of one input sample, as written down for it.
float expected_sample(int16_t s, int vol) { return vol == 256 ? s / 32768.0f : (float)(s * vol / 256) / 32768.0f; }
float expected_sample(float s, int vol) { return vol == 256 ? s : s * (vol * 0.00390625f); }

}  // namespace

// [SECTION] Type and controllers

TEST(msynth_input, type_answers_and_controllers) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    struct row {
        uint32_t command;
        int64_t  want;
    } rows[] = {{MSYNTH_CMD_GET_INPUTS_NUM, 0}, {MSYNTH_CMD_GET_OUTPUTS_NUM, 2},
                {MSYNTH_CMD_GET_FLAGS, MSYNTH_FLAG_GENERATOR}, {MSYNTH_CMD_GET_DATA_SIZE, 8}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.command);
        e.command = w.command;
        EXPECT_EQ(msynth_input(-1, &e, nullptr), w.want);
    }
    e.command = MSYNTH_CMD_GET_NAME;
    EXPECT_STREQ((const char*)msynth_input(-1, &e, nullptr), "Input");
    e.command = MSYNTH_CMD_GET_COLOR;
    EXPECT_STREQ((const char*)msynth_input(-1, &e, nullptr), "#009BFF");
    e.command = MSYNTH_CMD_GET_INFO;
    EXPECT_STREQ((const char*)msynth_input(-1, &e, nullptr), "Audio input (from microphone or Line-in)");
    EXPECT_EQ(msynth_find_module_type("Input"), msynth_input);

    module_kit kit(msynth_input);
    msynth_module* m = kit.module();
    ASSERT_EQ(m->ctls_num, 2u);
    EXPECT_STREQ(m->ctls[0].name, "Volume");
    EXPECT_STREQ(m->ctls[1].name, "Channels");
    EXPECT_STREQ(m->ctls[1].label, "mono;stereo");
    EXPECT_EQ(m->ctls[0].max, 1024);
    EXPECT_EQ(m->ctls[0].type, MSYNTH_CTL_SCALED);
    EXPECT_EQ(m->ctls[1].type, MSYNTH_CTL_DIRECT);
    input_data* d = kit.data<input_data>();
    EXPECT_EQ(d->ctl[INPUT_VOLUME], 256);
    EXPECT_EQ(d->ctl[INPUT_CHANNELS], 0);
}

// [SECTION] Render

// Every combination of sample type, input channels and the Channels setting at several
// volumes: output count, each sample as the formula gives it, a mono input copied to both
// outputs, a mono setting reading channel 0 of a stereo input.
TEST(msynth_input, copies_the_block_input) {
    constexpr int N = 700;
    for (int type : {1, 2})
        for (int c : {1, 2})
            for (int stereo : {0, 1})
                for (int vol : {256, 100, 1024, 1}) {
                    SCOPED_TRACE("type " + std::to_string(type) + " in " + std::to_string(c) +
                                 " stereo " + std::to_string(stereo) + " vol " + std::to_string(vol));
                    module_kit kit(msynth_input);
                    kit.set_ctl(INPUT_VOLUME, vol);
                    kit.set_ctl(INPUT_CHANNELS, stereo);
                    std::vector<int16_t> ints = int_frames(c, N);
                    std::vector<float>   floats = float_frames(c, N);
                    const void* in = type == 1 ? (const void*)ints.data() : (const void*)floats.data();
                    render_input(kit, in, type, c, N, 256);
                    EXPECT_EQ(kit.module()->output_num, stereo ? 2 : 1);
                    for (int ch = 0; ch <= stereo; ch++) {
                        int src = ch < c ? ch : c - 1;
                        int bad = 0;
                        for (int i = 0; i < N; i++) {
                            size_t k = (size_t)i * c + src;
                            float want = type == 1 ? expected_sample(ints[k], vol) : expected_sample(floats[k], vol);
                            if (kit.out[ch][(size_t)i] != want && bad++ < 3)
                                ADD_FAILURE() << "channel " << ch << " frame " << i << ": " << kit.out[ch][(size_t)i]
                                              << " != " << want;
                        }
                    }
                    for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_SIGNAL);
                }
}

// A volume change at frame 100 of the block splits the render; the second range reads the
// input from frame 100 of the block, not from its start.
TEST(msynth_input, range_inside_the_block_reads_the_same_frames) {
    module_kit kit(msynth_input);
    kit.set_ctl(INPUT_CHANNELS, 1);
    std::vector<float> in = float_frames(2, 256);
    kit.queue_ctl(INPUT_VOLUME, 512, 100);
    render_input(kit, in.data(), 2, 2, 256, 256);
    ASSERT_GE(kit.answers.size(), 2u);
    for (int i : {0, 99, 100, 101, 255}) {
        SCOPED_TRACE(i);
        float g = i < 100 ? 1.0f : 2.0f;
        EXPECT_EQ(kit.out[0][(size_t)i], in[(size_t)i * 2] * g);
        EXPECT_EQ(kit.out[1][(size_t)i], in[(size_t)i * 2 + 1] * g);
    }
}

// Without input, or at volume 0, nothing is written and the render answers 0, so the net
// keeps the outputs silent.
TEST(msynth_input, no_input_or_no_volume_is_silence) {
    std::vector<int16_t> in = int_frames(2, 512);
    struct row {
        const char* name;
        bool        input;
        int         vol;
    } rows[] = {{"no input", false, 256}, {"volume 0", true, 0}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        module_kit kit(msynth_input);
        kit.set_ctl(INPUT_VOLUME, w.vol);
        render_input(kit, w.input ? in.data() : nullptr, 1, 2, 512);
        ASSERT_FALSE(kit.answers.empty());
        for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
        EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
        EXPECT_EQ(kit_peak(kit.out[1]), 0.0);
    }
}

// Each setting at its ends, full-scale input of both types: every sample finite (and, under
// UBSan, no undefined arithmetic on the way).
TEST(msynth_input, extreme_settings_stay_finite) {
    std::vector<int16_t> ints = int_frames(2, 600);
    std::vector<float>   floats = float_frames(2, 600);
    for (int vol : {0, 1024})
        for (int stereo : {0, 1})
            for (int type : {1, 2}) {
                SCOPED_TRACE(std::to_string(vol) + " " + std::to_string(stereo) + " " + std::to_string(type));
                module_kit kit(msynth_input);
                kit.set_ctl(INPUT_VOLUME, vol);
                kit.set_ctl(INPUT_CHANNELS, stereo);
                render_input(kit, type == 1 ? (const void*)ints.data() : (const void*)floats.data(), type, 2, 600, 300);
                EXPECT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
                EXPECT_LE(kit_peak(kit.out[0]), 4.0);
            }
}

// [SECTION] Input requests

namespace {

struct request_count {
    int on = 0;
    int off = 0;
};

void count_requests(uint32_t code, void* data, brenix_engine*) {
    request_count* n = (request_count*)data;
    if (code == BRENIX_CB_INPUT_ON) n->on++;
    if (code == BRENIX_CB_INPUT_OFF) n->off++;
}

}  // namespace

// Two Input modules hold two requests; removing one withdraws its own only; the engine's
// end withdraws the other. A net without an engine asks nobody.
TEST(msynth_input, one_request_per_module) {
    uint64_t      usage = kmem_get_usage();
    request_count n;
    brenix_engine e;
    memset(&e, 0, sizeof(e));
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO, RATE, nullptr, nullptr,
                       count_requests, &n, &e);
    int a = msynth_add_module(-1, msynth_input, nullptr, 0, 0, 0, 0, e.bpm, e.tpl, e.net);
    int b = msynth_add_module(-1, msynth_input, nullptr, 0, 0, 0, 0, e.bpm, e.tpl, e.net);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(n.on, 2);
    EXPECT_EQ(n.off, 0);
    msynth_remove_module((uint32_t)a, e.net);
    EXPECT_EQ(n.off, 1);
    ASSERT_NE(msynth_get_module((uint32_t)b, e.net), nullptr);
    brenix_engine_deinit(&e);
    EXPECT_EQ(n.on, 2);
    EXPECT_EQ(n.off, 2);
    EXPECT_EQ(kmem_get_usage(), usage);
    module_kit kit(msynth_input);  // no host engine: nothing to call, nothing breaks
}

// [SECTION] The whole road

namespace {

// The engine as the application plays it, in slot 0, with the stream's input; the first
// `want` frames after the input began sounding are kept (audio thread only until the end).
struct engine_slot_state {
    brenix_engine*      e = nullptr;
    std::vector<float>  out;         // interleaved stereo
    std::vector<uint8_t> last_in;    // the previous block's input
    size_t              want = 0;
    std::atomic<size_t> kept{0};
};

int engine_slot(kalmir_sound* s, int slot) {
    engine_slot_state* st = (engine_slot_state*)s->slots[slot].user_data;
    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.in_type = s->in_type;
    q.in_buffer = s->slots[slot].in;
    q.in_channels = s->in_channels;
    q.out_type = KALMIR_SOUND_FLOAT32;
    std::vector<float> out((size_t)s->slots[slot].frames * 2);  // test only: the audio thread may allocate here
    q.out_buffer = out.data();
    q.out_channels = 2;
    q.frames = s->slots[slot].frames;
    q.out_time = s->slots[slot].out_time;
    brenix_render(&q, st->e);
    bool sound = false;
    for (float v : out) sound = sound || v != 0.0f;
    // A block whose input is the previous one again (the capture ring ran short) is left out,
    // so the kept output is one run of the captured sine.
    const uint8_t* in = (const uint8_t*)s->slots[slot].in;
    size_t in_bytes = in ? (size_t)q.frames * s->in_channels * kalmir_sound_sample_size(s->in_type) : 0;
    bool repeated = in && st->last_in.size() == in_bytes && memcmp(st->last_in.data(), in, in_bytes) == 0;
    if (in) st->last_in.assign(in, in + in_bytes);
    if (sound && !repeated && st->out.size() < st->want * 2) {
        st->out.insert(st->out.end(), out.begin(), out.end());
        st->kept = st->out.size() / 2;
    }
    // The stream's own output is not looked at; it is left silent.
    memset(s->slots[slot].out, 0, (size_t)s->slots[slot].frames * s->out_channels * kalmir_sound_sample_size(s->out_type));
    return KALMIR_SOUND_SLOT_SOUND;
}

void stream_callback(uint32_t code, void* data, brenix_engine*) {
    kalmir_sound* s = (kalmir_sound*)data;
    switch (code) {
    case BRENIX_CB_LOCK:      kalmir_sound_lock(s); break;
    case BRENIX_CB_UNLOCK:    kalmir_sound_unlock(s); break;
    case BRENIX_CB_INPUT_ON:  kalmir_sound_request_input(s, true); break;
    case BRENIX_CB_INPUT_OFF: kalmir_sound_request_input(s, false); break;
    default:                  break;
    }
}

}  // namespace

// A stereo sine is captured through ALSA's file plugin; the Input module (stereo) linked to
// Output brings it through the engine's render: 1000 Hz left, 1500 Hz right at half scale.
TEST(msynth_input, plays_the_captured_input_through_the_engine) {
    // Fed as it is read: from a plain file the unpaced device could read it all before the
    // engine's first render, and the stream drops what its ring held when the input starts.
    test_sine_fifo in(dir + "/alsa_in.raw", RATE);
    ASSERT_TRUE(in.ok());
    kprofile_set_str_value("audiodriver", "alsa", nullptr);
    kprofile_set_str_value("audiodevice", "brx_play", nullptr);
    kprofile_set_str_value("audiodevice_in", "brx_rec", nullptr);
    uint64_t     usage = kmem_get_usage();
    kalmir_sound s{};
    ASSERT_EQ(kalmir_sound_init(&s, nullptr, 0, RATE, 2, 0), 0);
    brenix_engine e;
    memset(&e, 0, sizeof(e));
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO, s.freq, nullptr, &s,
                       stream_callback, &s, &e);
    e.net->global_volume = 256;
    int m = msynth_add_module(-1, msynth_input, nullptr, 0, 0, 0, 0, e.bpm, e.tpl, e.net);
    ASSERT_GT(m, 0);
    msynth_event st_ctl;
    memset(&st_ctl, 0, sizeof(st_ctl));
    st_ctl.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    st_ctl.ctl.num = INPUT_CHANNELS;
    st_ctl.ctl.val = 1;
    msynth_handle_event((uint32_t)m, &st_ctl, e.net);
    msynth_add_link(1, 0, (uint32_t)m, -1, e.net);
    msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, e.net);
    kalmir_sound_apply_input_requests(&s);  // the application does it once per frame

    engine_slot_state st;
    st.e = &e;
    st.want = 16384;
    kalmir_sound_set_slot_callback(&s, 0, engine_slot, &st);
    kalmir_sound_play_slot(&s, 0);
    for (int t = 0; t < 10000 && st.kept.load() < st.want; t += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kalmir_sound_remove_slot_callback(&s, 0);
    brenix_engine_deinit(&e);
    kalmir_sound_apply_input_requests(&s);
    EXPECT_EQ(kalmir_sound_deinit(&s), 0);
    EXPECT_EQ(kmem_get_usage(), usage);
    ASSERT_GE(st.kept.load(), st.want);
    const double freq[2] = {1000.0, 1500.0};
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        std::vector<float> ch(st.want);
        for (size_t i = 0; i < st.want; i++) ch[i] = st.out[i * 2 + c];
        EXPECT_NEAR(kit_tone(ch, freq[c], s.freq, 0, (int64_t)st.want), 0.5, 0.02);
        EXPECT_LT(kit_tone(ch, freq[1 - c], s.freq, 0, (int64_t)st.want), 0.01);  // no crosstalk
    }
}
