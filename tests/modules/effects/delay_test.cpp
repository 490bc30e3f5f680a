// tests/modules/effects/delay_test.cpp: the Delay through a real net: impulse responses (tap frames
// and gains) in every unit and at several rates, line growth up to four seconds (also when
// memory runs out), dry/wet/volume/inverse, the silent tail, unit-dependent controller limits,
// and the delayed events (timing across blocks, receivers' transposition, ids, order, clean,
// ring growth, a frame counter that wraps).
#include "modules/effects/delay.h"
#include "modules/module_common.h"
#include "modules/module_kit.h"

// Registered during static initialisation, so gtest sets the environment up before the first test
// runs; the pointer itself is never read.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// Frame of the first non-zero sample, -1 for none.
static int64_t first_tap(const std::vector<float>& v) {
    // Compares each sample with exact 0.0f, so even a tiny tap counts; the -1 result makes any
    // frame check fail when the channel stayed silent.
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0.0f) return (int64_t)i;
    return -1;
}

// Hands the event straight to the module's handler instead of queueing it, so the new tick length
// holds before the next render; tick_len is in 1/256 frames, as 1000 * 256 giving a 1000-frame
// tick below shows.
static void speed(module_kit& kit, int32_t tick_len, uint8_t tpl) {
    msynth_event e;
    // Zeroes the whole event so fields other than command, val and tpl hold no leftover stack
    // bytes.
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SPEED_CHANGED;
    e.i.val = tick_len;
    e.i.tpl = tpl;
    msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
}

// With no dry part the output holds only the delayed taps, so first_tap reads the delay length
// directly.
static void wet_only(module_kit& kit) {
    kit.set_ctl(DELAY_DRY, 0);
    kit.set_ctl(DELAY_WET, 256);
}

TEST(delay, impulse_taps_in_every_unit) {
    struct row {
        const char* name;
        int         rate, unit, left, right;
        int64_t     tap_l, tap_r;
    } rows[] = {
        {"sec/16384 defaults", 44100, 0, 128, 160, 344, 430},  // 689 x 128 / 256, 689 x 160 / 256
        {"sec/16384 at 22050", 22050, 0, 256, 1, 344, 1},      // 344 x 256 / 256; 1 frame
        {"ms at 48000", 48000, 1, 100, 250, 4800, 12000},
        {"ms at 96000", 96000, 1, 10, 1, 960, 96},
        {"Hz 0 is one second", 44100, 2, 0, 10, 44100, 4410},
        {"tick", 44100, 3, 2, 1, 1764, 882},                   // 882 frames per tick at 125 BPM
        {"line", 44100, 4, 1, 2, 5292, 10584},                 // 6 ticks per line
        {"line/2", 44100, 5, 1, 2, 2646, 5292},
        {"line/3", 44100, 6, 1, 2, 1764, 3528},
        {"zero is one frame", 44100, 1, 0, 0, 1, 1},
        {"four seconds at most", 44100, 1, 4000, 3999, 176400, 176355},
    };
    // Each row builds a fresh kit, so no line length or setting carries over from the row before.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_delay, r.rate);
        wet_only(kit);
        kit.set_ctl(DELAY_UNIT, r.unit);
        kit.set_ctl(DELAY_L, r.left);
        kit.set_ctl(DELAY_R, r.right);
        // The right impulse sits 3 frames later, so its tap is expected at tap_r + 3; the 1-frame
        // rows then show a tap separated from its input.
        std::vector<float> l = kit_impulse(1), rr = {0.0f, 0.0f, 0.0f, 1.0f};
        kit.play(l, rr);
        // The length covers the later tap plus 500 spare frames, and blocks of 300 put most taps
        // inside a block rather than at its start.
        kit.render(std::max(r.tap_l, r.tap_r + 3) + 500, 300);
        EXPECT_EQ(first_tap(kit.out[0]), r.tap_l);
        EXPECT_EQ(first_tap(kit.out[1]), r.tap_r + 3);
        EXPECT_EQ(kit_peak(kit.out[0]), 1.0);
        // The gain is wet x volume / 256 / 256, here 256 x 256 / 256 / 256 = 1, so an exact float
        // compare holds.
        EXPECT_EQ(kit.out[0][r.tap_l], 1.0f) << "a wet gain of 256 x 256 / 256 is exactly 1";
        // Even the 4000 ms row (176400 frames at 44100 Hz) must not grow a line beyond four
        // seconds of the net's rate.
        EXPECT_LE(kit.data<delay_data>()->line_len, kit.net->sample_rate * 4);
    }
}

TEST(delay, dry_wet_volume_and_inverse) {
    struct row {
        const char* name;
        int         dry, wet, vol_l, vol_r, inverse;
        float       dry_l, tap_l, tap_r;
    } rows[] = {
        {"defaults", 256, 256, 256, 256, 0, 1.0f, 1.0f, 1.0f},
        {"dry 128", 128, 256, 256, 256, 0, 0.5f, 1.0f, 1.0f},
        {"wet 128 and volumes", 0, 128, 128, 256, 0, 0.0f, 0.25f, 0.5f},  // 128 x 128 / 256 = 64
        {"wet 512", 0, 512, 256, 64, 0, 0.0f, 2.0f, 0.5f},
        {"inverse", 256, 256, 256, 128, 1, 1.0f, -1.0f, -0.5f},
        {"wet 0 is dry only", 256, 0, 256, 256, 1, 1.0f, 0.0f, 0.0f},
    };
    // Gains follow wet x volume / 256 / 256: wet 512 with volume 64 gives 512 x 64 / 256 / 256 =
    // 0.5; inverse flips only the wet taps, never the dry frame 0.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_delay);
        kit.set_ctl(DELAY_DRY, r.dry);
        kit.set_ctl(DELAY_WET, r.wet);
        kit.set_ctl(DELAY_VOLUME_L, r.vol_l);
        kit.set_ctl(DELAY_VOLUME_R, r.vol_r);
        kit.set_ctl(DELAY_INVERSE, r.inverse);
        kit.play(kit_impulse(1));
        kit.render(1024);
        EXPECT_EQ(kit.out[0][0], r.dry_l);
        EXPECT_EQ(kit.out[0][344], r.tap_l);
        EXPECT_EQ(kit.out[1][430], r.tap_r);
        // Nothing but frame 0 and frame 344 may sound on the left: no second tap and no feedback
        // within 1024 frames.
        EXPECT_EQ(kit_peak(kit.out[0], 1, 344) + kit_peak(kit.out[0], 345, 1024), 0.0);
    }
}

TEST(delay, wet_zero_keeps_recording) {
    module_kit kit(msynth_delay);
    wet_only(kit);
    kit.set_ctl(DELAY_UNIT, 2);  // Hz
    kit.set_ctl(DELAY_L, 1);     // one second
    kit.set_ctl(DELAY_WET, 0);
    kit.play(kit_impulse(1));
    // Half a second of silence while wet is 0; the impulse must still be written into the line, as
    // the tap at 44100 afterwards shows.
    kit.render(22050);
    EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
    kit.set_ctl(DELAY_WET, 256);
    kit.render(44100);
    // out keeps every frame since the start, so the tap index counts from the impulse, not from
    // the second render.
    EXPECT_EQ(first_tap(kit.out[0]), 44100);
}

TEST(delay, lines_grow_at_setup_and_on_demand) {
    module_kit kit(msynth_delay);
    delay_data* d = kit.data<delay_data>();
    // Before setup the line holds 44100 / 64 = 689 frames, the full default delay.
    EXPECT_EQ(d->line_len, 44100 / 64);
    EXPECT_EQ(d->max_len, 44100 * 4);
    wet_only(kit);
    kit.set_ctl(DELAY_UNIT, 1);
    kit.set_ctl(DELAY_L, 500);
    // SETUP_FINISHED must build the 500 ms line (22050 frames) at once, without waiting for a
    // render.
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    EXPECT_EQ(d->line_len, 22050) << "a loaded project's lines are made before the first render";
    // Shorter delays keep the lines; longer ones grow them while playing.
    kit.set_ctl(DELAY_L, 100);
    kit.play(kit_impulse(1));
    kit.render(8000);
    EXPECT_EQ(d->line_len, 22050);
    EXPECT_EQ(first_tap(kit.out[0]), 4410);
    kit.set_ctl(DELAY_R, 3000);
    // clear_output restarts the recorded frames at 0, so the new impulse taps at 132300 and the
    // one written 8000 frames earlier at 124300.
    kit.clear_output();
    kit.play(kit_impulse(1));
    kit.render(140000);
    // The line grows to exactly the 3000 ms asked for (3 x 44100), not to max_len.
    EXPECT_EQ(d->line_len, 132300);
    // Content is kept when a line grows: the older impulse, still at the line's start,
    // comes round once more before the new one.
    EXPECT_EQ(kit.out[1][132300 - 8000], 1.0f);
    EXPECT_EQ(kit.out[1][132300], 1.0f);
}

// When a line cannot grow on the audio thread the old lines stay, nothing is written past
// them, and the module is silent until the lengths change and the lines can be made.
TEST(delay, growth_failure_leaves_it_silent) {
    module_kit kit(msynth_delay);
    wet_only(kit);
    kit.set_ctl(DELAY_DRY, 256);
    kit.play(kit_sine(300, 44100, 44100 * 3));
    kit.render(1024);
    // Caps allocation at 4096 bytes above current use, so the one-second line (44100 frames)
    // cannot be made during the render.
    kmem_set_test_limit(kmem_get_usage() + 4096);
    kit.set_ctl(DELAY_UNIT, 2);
    kit.set_ctl(DELAY_L, 1);  // one second: far more than 4096 bytes
    kit.clear_output();
    kit.render(4096);
    kmem_set_test_limit(0);
    delay_data* d = kit.data<delay_data>();
    EXPECT_EQ(d->line_len, 689);
    // Every call answers NOTHING, so even the dry part of the sine is withheld while the lines
    // don't fit.
    for (int64_t a : kit.answers) EXPECT_EQ(a, MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(kit_peak(kit.out[0]) + kit_peak(kit.out[1]), 0.0);
    // The limit is lifted and 2 Hz asks for 22050 frames, so the next render can build the line
    // and play again.
    kit.set_ctl(DELAY_L, 2);
    kit.clear_output();
    kit.render(1024);
    EXPECT_EQ(d->line_len, 22050);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
    EXPECT_GT(kit_rms(kit.out[0]), 0.1) << "the dry signal is back";
}

TEST(delay, silent_input_plays_the_line_length_then_nothing) {
    // Block sizes smaller than, equal to and larger than the 689-frame line test how the tail ends
    // across calls.
    for (int block : {100, 256, 689, 882}) {
        SCOPED_TRACE(block);
        module_kit kit(msynth_delay);
        kit.render(block, block);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
        kit.play(kit_sine(300, 44100, block));
        kit.render(block, block);
        kit.clear_output();
        kit.render(4 * 689 + block * 4, block);
        size_t calls = 0;
        while (calls < kit.answers.size() && kit.answers[calls] == MSYNTH_RENDER_SIGNAL) calls++;
        // The tail lasts ceil(689 / block) calls: 3 for block 256 (768 frames), 1 for block 882.
        EXPECT_EQ(calls, (size_t)((689 + block - 1) / block));
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    }
}

TEST(delay, unit_sets_the_delay_range_in_newer_projects) {
    struct row {
        uint32_t version;
        int      unit;
        int32_t  max;
    } rows[] = {{KIT_VERSION, 1, 4000}, {KIT_VERSION, 2, 8192}, {KIT_VERSION, 4, 256},
                {0x01090201, 1, 256}, {0x01090201, 2, 256}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + "/" + std::to_string(r.unit));
        module_kit kit(msynth_delay, 44100, r.version);
        kit.set_ctl(DELAY_UNIT, r.unit);
        EXPECT_EQ(kit.ctl(DELAY_UNIT), r.unit) << "the module stores the unit itself";
        EXPECT_EQ(kit.module()->ctls[DELAY_L].max, r.max);
        EXPECT_EQ(kit.module()->ctls[DELAY_R].max, r.max);
    }
}

TEST(delay, mono_has_one_channel) {
    module_kit kit(msynth_delay);
    kit.set_ctl(DELAY_CHANNELS, 1);
    kit.play(kit_impulse(1));
    kit.render(1024);
    // One channel shrinks both the output and the input count, yet the left tap stays at 344.
    EXPECT_EQ(kit.module()->output_num, 1);
    EXPECT_EQ(kit.module()->input_num, 1);
    EXPECT_EQ(kit.out[0][344], 1.0f);
}

// [SECTION] Delayed events

static msynth_event note(uint32_t command, int32_t id, int32_t offset, int32_t pitch = 15360) {
    // Every note carries velocity 200, which the delayed copies must keep.
    return kit_note(command, id, pitch, 200, offset);
}

TEST(delay, events_leave_after_the_left_delay) {
    // Block sizes of 256, 100 and 882 put the 1000-frame wait across different numbers of block
    // edges.
    for (int block : {256, 100, 882}) {
        SCOPED_TRACE(block);
        module_kit kit(msynth_delay);
        speed(kit, 1000 * 256, 4);
        kit.set_ctl(DELAY_UNIT, 3);
        kit.set_ctl(DELAY_L, 1);  // one tick: 1000 frames
        // The right delay of 5 ticks must not affect events: they leave after the left delay only.
        kit.set_ctl(DELAY_R, 5);
        std::vector<kit_event> a, b;
        kit.add_receiver(&a, 1);
        kit.add_receiver(&b, 2, 10);
        // Three empty blocks first, so the event frames start at 3 * block instead of 0.
        kit.render(3 * block, block);
        kit.queue(note(MSYNTH_CMD_NOTE_ON, 7, 50));
        kit.queue(note(MSYNTH_CMD_SET_PITCH, 7, 60, 15000));
        kit.queue(note(MSYNTH_CMD_NOTE_OFF, 7, 70));
        kit.render(block, block);
        // The 1200 extra frames outlast the 1000-frame delay plus the largest offset (70) for
        // every block size.
        kit.render(1200, block);
        int64_t at = 3 * block;
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), 3u);
        uint32_t commands[] = {MSYNTH_CMD_NOTE_ON, MSYNTH_CMD_SET_PITCH, MSYNTH_CMD_NOTE_OFF};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(a[i].command, commands[i]);
            EXPECT_EQ(a[i].frame, at + 50 + 10 * i + 1000);
            EXPECT_EQ(b[i].frame, a[i].frame);
            // The delayed event's id goes through module_event_id with the delay's own module
            // number.
            EXPECT_EQ(a[i].id, module_event_id(7, (uint32_t)kit.mod));
            EXPECT_EQ(a[i].velocity, 200);
        }
        // The expected pitches take off each receiver's own shift: 256 for a, 512 + 10 for b.
        EXPECT_EQ(a[0].pitch, 15360 - 256) << "each receiver's own transposition is cancelled";
        EXPECT_EQ(b[0].pitch, 15360 - 512 - 10);
        EXPECT_EQ(a[1].pitch, 15000 - 256);
        EXPECT_EQ(b[2].pitch, 15360) << "a note-off keeps its pitch";
    }
}

TEST(delay, clean_drops_pending_events) {
    module_kit kit(msynth_delay);
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, 10));
    kit.render(100);
    // The note is still waiting (offset 10 plus 344 frames of delay > 100 rendered), so clean must
    // drop it.
    kit.command(MSYNTH_CMD_CLEAN);
    kit.render(2000);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(kit.data<delay_data>()->frames, 2000u) << "the running count restarts at clean";
}

TEST(delay, many_events_grow_the_ring_and_keep_their_order) {
    module_kit kit(msynth_delay);
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    // 200 events in one block, each at its own offset, so the ring holds more entries than it may
    // start with.
    for (int i = 0; i < 200; i++) kit.queue(note(MSYNTH_CMD_SET_VELOCITY, i, i));
    kit.render(256);
    EXPECT_GE(kit.data<delay_data>()->ring.size, 256);
    kit.render(1024);
    ASSERT_EQ(log.size(), 200u);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(log[i].id, module_event_id(i, (uint32_t)kit.mod));
        // Each event leaves at its offset plus the default left delay of 344 frames, in queue
        // order.
        EXPECT_EQ(log[i].frame, i + 344);
    }
}

// The running frame count wraps after 27 hours at 44100 Hz; waiting times are differences.
TEST(delay, frame_counter_wraps) {
    module_kit kit(msynth_delay);
    std::vector<kit_event> log;
    kit.add_receiver(&log);
    // 256 frames below the wrap, so the count overflows while the note at offset 200 is waiting.
    kit.data<delay_data>()->frames = 0xFFFFFF00u;
    kit.queue(note(MSYNTH_CMD_NOTE_ON, 1, 200));
    kit.render(1024);
    ASSERT_EQ(log.size(), 1u);
    // Still offset plus 344: the wait is an unsigned difference and survives the overflow.
    EXPECT_EQ(log[0].frame, 200 + 344);
}

TEST(delay, extreme_controllers_stay_finite) {
    // Rates below and above 44100 move the frame-based lengths; kit_extremes checks the output
    // stays finite.
    for (int rate : {22050, 96000}) kit_extremes(msynth_delay, rate);
}
