// tests/modules/control/feedback_test.cpp: Feedback pairs through a real net: a loop through an
// Amplifier returns one maximum block later at every rate and block size, the volume product,
// a lone Feedback is silent, a mono writer makes its reader mono, clean.
#include "modules/effects/amplifier.h"
#include "modules/control/feedback.h"
#include "modules/module_kit.h"

// Registering at static initialisation lets Google Test run the shared setup once before any test
// in this binary.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// probe -> A (Amplifier) -> writer W -> reader R -> A, and A -> Output. The kit's module under
// test is A, so its outputs are what we read.
struct loop_net {
    module_kit kit;
    int        writer, reader;
    explicit loop_net(int rate) : kit(msynth_amplifier, rate) {
        writer = kit.add(msynth_feedback);
        reader = kit.add(msynth_feedback);
        // The writer takes A's output, the reader takes the writer's, and the reader feeds A
        // again, which closes the cycle.
        kit.link(kit.mod, writer);
        kit.link(writer, reader);
        kit.link(reader, kit.mod);
    }
};

TEST(feedback, loop_returns_one_maximum_block_later) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        for (int block : {64, 256, 100000}) {
            SCOPED_TRACE(std::to_string(rate) + " / " + std::to_string(block));
            loop_net n(rate);
            // Volume 10000 on both halves is unity gain, as the {10000, 10000, 1.0f} row of the
            // volume test shows.
            n.kit.set_ctl(FEEDBACK_VOLUME, 10000, n.writer);
            n.kit.set_ctl(FEEDBACK_VOLUME, 10000, n.reader);
            int64_t late = n.kit.net->max_block_frames;
            // The delay is 20 ms of frames, truncated: 22050 gives 441, 44100 gives 882 and 96000
            // gives 1920.
            EXPECT_EQ(late, (int)((float)rate * 0.02f));
            n.kit.play(kit_impulse(1));
            // Three delays plus ten frames cover the impulse at frame 0 and its returns at late, 2
            // × late and 3 × late. A block of 100000 frames is larger than any maximum block here,
            // yet the same frames are expected.
            n.kit.render(late * 3 + 10, block);
            std::vector<int64_t> at;
            for (size_t i = 0; i < n.kit.out[0].size(); i++)
                if (n.kit.out[0][i] != 0.0f) at.push_back((int64_t)i);
            // Exactly four nonzero samples are expected: the impulse through A and three trips
            // round the loop, none of them decaying at unity gain.
            ASSERT_EQ(at.size(), 4u);
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(at[k], late * k);
                EXPECT_EQ(n.kit.out[0][at[k]], 1.0f) << "the loop at unity gain";
                EXPECT_EQ(n.kit.out[1][at[k]], 1.0f);
            }
        }
    }
}

TEST(feedback, volume_is_the_product_of_both) {
    struct row {
        int   writer, reader;
        float gain;
    } rows[] = {{1000, 1000, 0.01f}, {10000, 5000, 0.5f}, {10000, 10000, 1.0f}, {0, 10000, 0.0f}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.writer) + " x " + std::to_string(r.reader));
        loop_net n(44100);
        n.kit.set_ctl(FEEDBACK_VOLUME, r.writer, n.writer);
        n.kit.set_ctl(FEEDBACK_VOLUME, r.reader, n.reader);
        std::vector<int64_t> reader_answers;
        n.kit.watch(n.reader, &reader_answers);
        n.kit.play(kit_impulse(1));
        n.kit.render(1000);
        // Frame 882 is one maximum block (0.02 × 44100) after the impulse, so it holds the first
        // return scaled by the writer's gain times the reader's. For example, 10000 × 5000 gives
        // 1.0 × 0.5.
        EXPECT_FLOAT_EQ(n.kit.out[0][882], r.gain);
        // A zero product makes the reader answer nothing for the last block.
        EXPECT_EQ(reader_answers.back(), r.gain != 0 ? MSYNTH_RENDER_CHECK : MSYNTH_RENDER_NOTHING);
    }
}

TEST(feedback, alone_it_outputs_nothing) {
    module_kit kit(msynth_feedback, 44100, KIT_VERSION, false);
    kit.play(kit_noise(4096));
    kit.render(4096);
    EXPECT_EQ(kit_peak(kit.out[0]) + kit_peak(kit.out[1]), 0.0);
    // An out_start at or past block_frames means the module marks none of its block as written.
    EXPECT_GE(kit.module()->out_start[0], kit.net->block_frames);
}

TEST(feedback, mono_writer_makes_the_reader_mono) {
    for (int reader_mono : {0, 1}) {
        SCOPED_TRACE(reader_mono);
        loop_net n(44100);
        n.kit.set_ctl(FEEDBACK_CHANNELS, 1, n.writer);
        n.kit.set_ctl(FEEDBACK_CHANNELS, reader_mono, n.reader);
        n.kit.render(256);
        // The writer's mono setting wins, whatever the reader's own setting: both end with one
        // output and the reader with one input.
        EXPECT_EQ(n.kit.net->mods[n.writer].output_num, 1);
        EXPECT_EQ(n.kit.net->mods[n.reader].output_num, 1);
        EXPECT_EQ(n.kit.net->mods[n.reader].input_num, 1);
    }
    // A stereo writer leaves the choice to the reader.
    loop_net n(44100);
    n.kit.set_ctl(FEEDBACK_CHANNELS, 1, n.reader);
    n.kit.render(256);
    EXPECT_EQ(n.kit.net->mods[n.writer].output_num, 2);
    EXPECT_EQ(n.kit.net->mods[n.reader].output_num, 1);
}

TEST(feedback, clean_empties_the_ring) {
    loop_net n(44100);
    n.kit.set_ctl(FEEDBACK_VOLUME, 10000, n.writer);
    n.kit.set_ctl(FEEDBACK_VOLUME, 10000, n.reader);
    n.kit.play(kit_constant(0.5f, 300));
    n.kit.render(300);
    // CLEAN goes to the writer alone. clear_output drops what was already rendered, so the peak
    // below covers only the later 2000 frames.
    msynth_do_command((uint32_t)n.writer, MSYNTH_CMD_CLEAN, n.kit.net);
    n.kit.clear_output();
    n.kit.render(2000);
    EXPECT_EQ(kit_peak(n.kit.out[0]), 0.0);
    EXPECT_EQ(((feedback_data*)n.kit.net->mods[n.writer].data)->empty, 1);
}
