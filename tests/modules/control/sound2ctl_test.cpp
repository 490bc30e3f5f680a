// tests/modules/control/sound2ctl_test.cpp: Sound2Ctl in a real net fed by a probe source, its
// receivers logging the controller events they get: the level of silence, of constant and
// sox-made signals in LQ and HQ, gain, channels, absolute and signed levels, the output range,
// smoothing, periods that run across blocks, only the first linked module, mute, and the
// values written into a recording of the song.
#include <memory>

#include "engine/brenix_engine.h"
#include "engine/brenix_record.h"
#include "modules/control/sound2ctl.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
constexpr int PERIOD = 882;  // frames of a period at "Sample rate" 50

// A kit whose Sound2Ctl sends to one receiver with a controller, OUT controller 1, Smooth 0.
struct s2c_kit : module_kit {
    std::vector<kit_event> log;
    int                    receiver;
    explicit s2c_kit(int rate = RATE) : module_kit(msynth_sound2ctl, rate) {
        unlink(mod, 0);
        receiver = add_receiver(&log, 0, 0, 1);
        set_ctl(SOUND2CTL_OUT_CTL, 1);
        set_ctl(SOUND2CTL_SMOOTH, 0);
    }
    std::vector<uint16_t> values() const { return kit_values(log); }
};

// Silence at the input: every period sends the middle of the range (signed) or its bottom.
TEST(sound2ctl, silence_gives_the_middle_or_the_bottom) {
    struct row {
        int     absolute, lo, hi;
        int32_t value;
    } rows[] = {{0, 0, 32768, 16384}, {0, 1000, 5000, 3000}, {0, 32768, 0, 16384}, {1, 0, 32768, 0},
                {1, 1000, 5000, 1000}, {1, 20000, 10000, 20000}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.absolute) + " " + std::to_string(r.lo) + ".." + std::to_string(r.hi));
        s2c_kit kit;
        kit.set_ctl(SOUND2CTL_ABSOLUTE, r.absolute);
        kit.set_ctl(SOUND2CTL_OUT_MIN, r.lo);
        kit.set_ctl(SOUND2CTL_OUT_MAX, r.hi);
        kit.render(PERIOD * 3);
        EXPECT_EQ(kit.values(), std::vector<uint16_t>(3, (uint16_t)r.value));
    }
}

// One value per period, sent at the period's last frame, whatever the block size; periods
// of a fractional length (44100 / 150 = 294, 44100 / 1000 = 44.1) keep their 1/256 frames.
TEST(sound2ctl, values_at_the_last_frame_of_each_period_across_blocks) {
    struct row {
        int                  rate;
        std::vector<int64_t> frames;
    } rows[] = {{50, {881, 1763, 2645}}, {150, {293, 587, 881}}, {1000, {44, 88, 132}}};
    for (const row& r : rows) {
        for (int block : {64, 256, 882}) {
            SCOPED_TRACE(std::to_string(r.rate) + " Hz, blocks of " + std::to_string(block));
            s2c_kit kit;
            kit.set_ctl(SOUND2CTL_SAMPLE_RATE, r.rate);
            kit.render(r.frames.back() + 1, block);
            auto sent = kit_of(kit.log, MSYNTH_CMD_SET_GLOBAL_CTL);
            ASSERT_EQ(sent.size(), r.frames.size());
            for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(sent[i].frame, r.frames[i]) << i;
            EXPECT_EQ(sent[0].ctl, 0);
        }
    }
}

// Absolute levels of constant and sox-made signals, one period each, Smooth 0.
TEST(sound2ctl, levels_of_signals) {
    std::vector<float> square = kit_sox("synth 1 square 450", RATE);
    std::vector<float> sine = kit_sox("synth 1 sine 450 vol 0.5", RATE);
    ASSERT_FALSE(square.empty()) << "sox makes the test signals";
    std::vector<float> spikes(PERIOD * 4, 0.0f);  // a sample of 0.5 at each period's start
    for (int k = 0; k < PERIOD * 4; k += PERIOD) spikes[(size_t)k] = 0.5f;
    struct row {
        const char*         name;
        std::vector<float>* signal;
        int                 mode, gain;
        int32_t             value, tolerance;
    } rows[] = {
        {"full-scale square, HQ", &square, SOUND2CTL_HQ, 256, 32768, 0},  // limited to 32767
        {"full-scale square, LQ", &square, SOUND2CTL_LQ, 256, 32768, 0},
        {"sine 0.5, HQ: mean of |x|", &sine, SOUND2CTL_HQ, 256, 10431, 60},  // 0.5 x 2 / pi
        {"sine 0.5, HQ, gain 512", &sine, SOUND2CTL_HQ, 512, 20862, 120},
        {"spikes, LQ: the first sample", &spikes, SOUND2CTL_LQ, 256, 16384, 0},
        {"spikes, HQ: the mean", &spikes, SOUND2CTL_HQ, 256, 18, 1},
        {"spikes, LQ, gain 0", &spikes, SOUND2CTL_LQ, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        s2c_kit kit;
        kit.set_ctl(SOUND2CTL_MODE, r.mode);
        kit.set_ctl(SOUND2CTL_GAIN, r.gain);
        kit.play(*r.signal);
        kit.render(PERIOD * 4);
        auto v = kit.values();
        ASSERT_EQ(v.size(), 4u);
        for (uint16_t x : v) EXPECT_NEAR(x, r.value, r.tolerance);
    }
}

// Left 0.5 and right -0.5: mono hears the left only, stereo their mean (silence).
TEST(sound2ctl, channels_and_signed_levels) {
    struct row {
        int     channels, absolute;
        float   left, right;
        int32_t value;
    } rows[] = {{0, 0, 0.5f, -0.5f, 24576}, {1, 0, 0.5f, -0.5f, 16384}, {0, 1, -0.5f, 0.5f, 16384},
                {1, 1, 0.5f, -0.5f, 0},     {1, 1, 0.5f, 0.25f, 12288}, {0, 0, -1.0f, 0.0f, 0},
                {1, 0, 1.0f, 1.0f, 32768}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.channels) + " " + std::to_string(r.absolute) + " " +
                     std::to_string(r.left) + " " + std::to_string(r.right));
        s2c_kit kit;
        kit.set_ctl(SOUND2CTL_CHANNELS, r.channels);
        kit.set_ctl(SOUND2CTL_ABSOLUTE, r.absolute);
        kit.play(kit_constant(r.left, PERIOD * 2), kit_constant(r.right, PERIOD * 2));
        kit.render(PERIOD * 2);
        EXPECT_EQ(kit.values(), std::vector<uint16_t>(2, (uint16_t)r.value));
        EXPECT_EQ(kit.module()->input_num, r.channels + 1);
    }
}

// "Smooth" 128: the first value is taken as it is, then each one halfway from the last.
TEST(sound2ctl, smoothing_moves_part_of_the_way) {
    struct row {
        int                   smooth;
        std::vector<uint16_t> sent;
    } rows[] = {{128, {0, 0, 16384, 24576, 28672}}, {0, {0, 0, 32768, 32768, 32768}},
                {256, {0, 0, 128, 255, 382}}};  // 256 counts as 255
    for (const row& r : rows) {
        SCOPED_TRACE(r.smooth);
        s2c_kit kit;
        kit.set_ctl(SOUND2CTL_SMOOTH, r.smooth);
        std::vector<float> step(PERIOD * 2, 0.0f);
        step.resize(PERIOD * 5, 1.0f);
        kit.play(step);
        kit.render(PERIOD * 5);
        EXPECT_EQ(kit.values(), r.sent);
    }
    // A clean starts over: the next value is again taken as it is.
    s2c_kit kit;
    kit.set_ctl(SOUND2CTL_SMOOTH, 128);
    kit.play(kit_constant(1.0f, PERIOD * 4));
    kit.render(PERIOD * 2);
    kit.command(MSYNTH_CMD_CLEAN);
    kit.play(kit_constant(0.0f, PERIOD));
    kit.render(PERIOD);
    EXPECT_EQ(kit.values(), (std::vector<uint16_t>{32768, 32768, 0}));
}

// The fastest "Sample rate" set just after a period ended at 8000 Hz (a period of 62/256
// frames, shorter than the leftover 158/256): the next period is over before it took a sample.
// HQ then measures silence rather than dividing by no samples; LQ has taken its sample.
TEST(sound2ctl, period_over_before_its_first_sample) {
    for (int mode : {SOUND2CTL_HQ, SOUND2CTL_LQ}) {
        SCOPED_TRACE(mode);
        s2c_kit kit(8000);
        kit.set_ctl(SOUND2CTL_MODE, mode);
        kit.set_ctl(SOUND2CTL_SAMPLE_RATE, 13);  // 615.38 frames
        kit.play(kit_constant(0.5f, 8000));
        kit.render(616);
        ASSERT_EQ(kit.values().size(), 1u);
        EXPECT_EQ(kit.data<sound2ctl_data>()->pos, 158);
        kit.set_ctl(SOUND2CTL_SAMPLE_RATE, 32768);
        kit.render(1);
        auto sent = kit_of(kit.log, MSYNTH_CMD_SET_GLOBAL_CTL);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1].frame, 616);
        EXPECT_EQ(sent[1].velocity, mode == SOUND2CTL_HQ ? 0 : 16384);
        EXPECT_EQ(sent[2].velocity, 16384);
    }
}

TEST(sound2ctl, only_the_first_linked_module_gets_values) {
    s2c_kit kit;
    std::vector<kit_event> second;
    kit.add_receiver(&second, 0, 0, 1);
    kit.render(PERIOD);
    EXPECT_EQ(kit.values().size(), 1u);
    EXPECT_TRUE(second.empty());
    // The first slot empties: the next existing module takes over.
    msynth_remove_module((uint32_t)kit.receiver, kit.net);
    kit.render(PERIOD);
    EXPECT_EQ(kit_of(second, MSYNTH_CMD_SET_GLOBAL_CTL).size(), 1u);
}

TEST(sound2ctl, nothing_to_a_target_without_the_controller) {
    s2c_kit kit;
    kit.set_ctl(SOUND2CTL_OUT_CTL, 2);  // the receiver has one controller
    kit.render(PERIOD * 2);
    EXPECT_TRUE(kit.log.empty());
    kit.set_ctl(SOUND2CTL_OUT_CTL, 128 + 7);
    kit.render(PERIOD);
    ASSERT_EQ(kit.values().size(), 1u);
    EXPECT_EQ(kit_of(kit.log, MSYNTH_CMD_SET_GLOBAL_CTL)[0].ctl, 134);
}

TEST(sound2ctl, silent_when_muted_or_off) {
    s2c_kit kit;
    kit.set_ctl(SOUND2CTL_OUT_CTL, 0);
    kit.render(PERIOD * 2);
    EXPECT_TRUE(kit.log.empty());
    kit.set_ctl(SOUND2CTL_OUT_CTL, 1);
    msynth_set_flags((uint32_t)kit.mod, MSYNTH_FLAG_MUTE, 0, kit.net);
    kit.render(PERIOD * 2);
    EXPECT_TRUE(kit.log.empty());
    msynth_set_flags((uint32_t)kit.mod, 0, MSYNTH_FLAG_MUTE, kit.net);
    kit.render(PERIOD);
    EXPECT_EQ(kit.values().size(), 1u);
}

TEST(sound2ctl, extreme_values_stay_in_range) {
    kit_extremes(msynth_sound2ctl, RATE, [](module_kit& kit) {
        std::vector<kit_event>* log = new std::vector<kit_event>;
        kit.add_receiver(log, 0, 0, 1);
        kit.set_ctl(SOUND2CTL_OUT_CTL, 1);
        kit.render(RATE / 4);
        for (const kit_event& e : *log) EXPECT_LE(e.velocity, 32768);
        delete log;
    });
}

// [SECTION] Recording

// An engine that records, with its record ring, as the net's host.
struct recording_engine {
    std::unique_ptr<brenix_engine> e{new brenix_engine()};
    std::vector<uint8_t>           ring = std::vector<uint8_t>(BRENIX_REC_RING_SIZE, 0);
    explicit recording_engine(int state) {
        e->recording = state;
        e->rec.ring = ring.data();
        e->rec.first = 1;
    }
};

static void varint(std::vector<uint8_t>& out, uint32_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back((uint8_t)(v | 0x80));
    out.push_back((uint8_t)v);
}

// Values are sent whether or not they are recorded; they are recorded only with "Record
// values" on while the song records and the ring has room, and only when they were sent.
TEST(sound2ctl, records_values_while_the_song_records) {
    struct row {
        const char* name;
        int         option, recording, out;
        bool        full, records;
    } rows[] = {{"option off", 0, 1, 1, false, false},
                {"not recording", 1, 0, 1, false, false},
                {"ring full", 1, 1, 1, true, false},
                {"target lacks the controller", 1, 1, 2, false, false},
                {"recording", 1, 1, 1, false, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        s2c_kit kit;
        recording_engine rec(r.recording);
        if (r.full) rec.e->rec.wp = BRENIX_REC_RING_SIZE - 16;
        uint32_t wp = rec.e->rec.wp;
        kit.net->host = rec.e.get();
        uint8_t* opt = (uint8_t*)msynth_get_chunk((uint32_t)kit.mod, 0, kit.net);
        ASSERT_NE(opt, nullptr) << "setup made the options chunk";
        opt[0] = (uint8_t)r.option;
        kit.set_ctl(SOUND2CTL_OUT_CTL, r.out);
        kit.set_ctl(SOUND2CTL_ABSOLUTE, 0);
        kit.render(PERIOD * 2);
        kit.net->host = nullptr;
        EXPECT_EQ(kit.values(), std::vector<uint16_t>(r.out == 1 ? 2 : 0, 16384)) << "sent either way";
        if (!r.records) {
            EXPECT_EQ(rec.e->rec.wp, wp) << "nothing recorded";
            continue;
        }
        ASSERT_NE(rec.e->rec.wp, wp) << "the value went into the ring";
        // Each record: its time, then type 7, the controller, the value and the receiver.
        std::vector<uint8_t> tail = {BRENIX_REC_SOUND2CTL};
        varint(tail, 0);
        varint(tail, 16384);
        varint(tail, (uint32_t)kit.receiver);
        std::vector<uint8_t> got(rec.ring.begin(), rec.ring.begin() + rec.e->rec.wp);
        int found = 0;
        for (auto it = got.begin(); it != got.end(); ++it) {
            it = std::search(it, got.end(), tail.begin(), tail.end());
            if (it == got.end()) break;
            found++;
        }
        EXPECT_EQ(found, 2);
    }
}

// The options chunk comes with setup; a module rendered before it records nothing.
TEST(sound2ctl, renders_before_setup_without_options) {
    s2c_kit kit;
    int early = kit.add(msynth_sound2ctl);
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 1, early);
    kit.set_ctl(SOUND2CTL_OUT_CTL, 1, early);
    recording_engine rec(1);
    kit.net->host = rec.e.get();
    kit.render(PERIOD);
    kit.net->host = nullptr;
    EXPECT_EQ(kit_of(log, MSYNTH_CMD_SET_GLOBAL_CTL).size(), 1u);
    EXPECT_EQ(rec.e->rec.wp, 0u);
}
