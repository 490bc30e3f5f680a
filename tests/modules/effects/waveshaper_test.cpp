// tests/modules/effects/waveshaper_test.cpp: the WaveShaper through a real net: the curve of each mode
// at known inputs (identity and custom curves, inputs beyond 1.0, NaN and infinities), mix,
// gains, the one-second tail; the curve chunk made, kept or completed at setup; the curve
// commands (counts, clipping); the panel's raw files, reset, smooth and strokes; extreme
// controller values.
#include "base/kfs.h"
#include "modules/effects/waveshaper.h"
#include "modules/module_kit.h"

// Registers the shared test environment with googletest, so its set-up runs before the first test
// of the binary.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
// These names stand for the values 0..3 of the mode controller, in the order the rows use them.
enum { HQ, HQ_MONO, LQ, LQ_MONO };

static uint16_t* curve_of(module_kit& kit) { return kit.data<waveshaper_data>()->curve; }

// The output of a constant input through the curve (DC blocker off).
static float shaped(module_kit& kit, float x) {
    // Clearing first means that frame 32 comes only from this constant.
    kit.clear_output();
    kit.play(kit_constant(x, 64));
    kit.render(64);
    return kit.out[0][32];
}

TEST(waveshaper, curve_at_known_inputs) {
    struct row {
        const char* name;
        int         mode, symmetric, in_volume;
        bool        flat;  // every point 65535 instead of the identity
        float       x, y;
    } rows[] = {
        {"identity HQ: 0.5 gives 255/256 of the way", HQ, 0, 256, false, 0.5f, (48960 - 32768) / 32768.0f},
        {"identity HQ symmetric +0.5", HQ, 1, 256, false, 0.5f, 16256 / 32768.0f},
        {"identity HQ symmetric -0.5 is its negation", HQ, 1, 256, false, -0.5f, -16256 / 32768.0f},
        {"HQ symmetric above 1 holds the last point", HQ, 1, 256, false, 1.5f, ((65280 * 127) >> 8) / 32768.0f},
        {"input volume 512 reaches it at 0.5", HQ, 1, 512, false, 0.5f, ((65280 * 127) >> 8) / 32768.0f},
        {"HQ symmetric far below -1", HQ, 1, 256, false, -1e30f, -((65280 * 127) / 256) / 32768.0f},
        {"HQ below -1", HQ, 0, 256, false, -2.0f, -1.0f},
        {"identity LQ 0.5", LQ, 0, 256, false, 0.5f, 0.5f},
        {"identity LQ symmetric -0.25", LQ_MONO, 1, 256, false, -0.25f, -0.25f},
        {"LQ symmetric above 1", LQ, 1, 256, false, 3.0f, (65280 >> 1) / 32768.0f},
        {"flat curve HQ", HQ, 0, 256, true, -0.3f, (((65535 * 255) >> 8) - 32768) / 32768.0f},
        {"flat curve LQ symmetric, negative", LQ, 1, 256, true, -0.7f, -(65535 / 2) / 32768.0f},
        {"NaN is taken as 0", HQ, 0, 256, false, NAN, (((255 * 32768) >> 8) - 32768) / 32768.0f},
        {"infinity is held at the end", HQ_MONO, 0, 256, false, INFINITY, (((255 * 65280) >> 8) - 32768) / 32768.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_waveshaper, RATE);
        kit.set_ctl(WAVESHAPER_MODE, r.mode);
        kit.set_ctl(WAVESHAPER_SYMMETRIC, r.symmetric);
        kit.set_ctl(WAVESHAPER_INPUT_VOLUME, r.in_volume);
        kit.set_ctl(WAVESHAPER_DC_BLOCKER, 0);
        // The flat rows overwrite all 256 points directly in the module's curve.
        if (r.flat) std::fill(curve_of(kit), curve_of(kit) + 256, 65535);
        // Exact float equality holds because the DC blocker is off and every expected value is a
        // whole number over 32768.
        EXPECT_EQ(shaped(kit, r.x), r.y);
    }
}

TEST(waveshaper, mix_gains_and_dc_blocker) {
    {
        module_kit kit(msynth_waveshaper, RATE);
        kit.set_ctl(WAVESHAPER_DC_BLOCKER, 0);
        kit.set_ctl(WAVESHAPER_MIX, 0);
        kit.set_ctl(WAVESHAPER_OUTPUT_VOLUME, 128);
        kit.set_ctl(WAVESHAPER_INPUT_VOLUME, 512);
        // Mix 0 gives only the dry path: 0.6 times output volume 128 (half) is 0.3. Input volume
        // 512 does not reach the dry path.
        EXPECT_EQ(shaped(kit, 0.6f), 0.3f) << "only the dry input, before the input gain, times the output gain";
        kit.set_ctl(WAVESHAPER_MIX, 128);
        kit.set_ctl(WAVESHAPER_OUTPUT_VOLUME, 256);
        kit.set_ctl(WAVESHAPER_INPUT_VOLUME, 256);
        kit.set_ctl(WAVESHAPER_MODE, LQ);
        // With mix 128 in LQ: half of the dry 0.5 plus half of the identity-shaped 0.5 is 0.5.
        EXPECT_EQ(shaped(kit, 0.5f), 0.5f) << "half dry, half the identity";
    }
    module_kit kit(msynth_waveshaper, RATE);
    kit.set_ctl(WAVESHAPER_MODE, LQ);
    kit.play(kit_constant(0.5f, RATE / 2));
    kit.render(RATE / 2);
    // The DC blocker is on by default. A step passes on its first frame, and by half a second the
    // output is below 0.01.
    EXPECT_NEAR(kit.out[0][0], 0.5f, 1e-6) << "the DC blocker passes a step";
    EXPECT_LT(std::fabs(kit.out[0][RATE / 2 - 1]), 0.01) << "and removes the constant";
}

TEST(waveshaper, one_second_tail) {
    module_kit kit(msynth_waveshaper, RATE);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "a new module is silent";
    kit.play(kit_noise(1024));
    kit.render(1024);
    kit.clear_output();
    kit.render(RATE + 1024);
    size_t processed = 0;
    while (processed < kit.answers.size() && kit.answers[processed] == MSYNTH_RENDER_SIGNAL) processed++;
    // One second is 44100 frames: (44100 + 255) / 256 = 173 blocks of signal.
    EXPECT_EQ(processed, (size_t)(RATE + 255) / 256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
}

TEST(waveshaper, curve_chunk_at_setup) {
    module_kit kit(msynth_waveshaper, RATE);
    uint16_t* c = curve_of(kit);
    ASSERT_NE(c, nullptr);
    // Once set up, the curve is chunk 0 of the module itself, and it starts as the identity i *
    // 256.
    EXPECT_EQ(c, msynth_get_chunk((uint32_t)kit.mod, 0, kit.net));
    for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], i * 256) << "the identity";

    struct row {
        const char* name;
        uint64_t    bytes;
    } rows[] = {{"a stored curve is kept", 512}, {"a short stored curve is completed", 100}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int m = kit.add(msynth_waveshaper);
        // Gives a new module a chunk 0 of the row's size, filled with 60000 - i, before its setup
        // is finished.
        msynth_new_chunk((uint32_t)m, 0, r.bytes, 0, 0, kit.net);
        uint16_t* stored = (uint16_t*)msynth_get_chunk((uint32_t)m, 0, kit.net);
        for (uint64_t i = 0; i < r.bytes / 2; i++) stored[i] = (uint16_t)(60000 - i);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, kit.net);
        uint16_t* got = ((waveshaper_data*)kit.net->mods[m].data)->curve;
        uint64_t size = 0;
        msynth_get_chunk_info((uint32_t)m, 0, kit.net, &size, nullptr, nullptr);
        // Whether the stored chunk was 512 or 100 bytes, it is 512 bytes after setup.
        EXPECT_EQ(size, 512u);
        for (int i = 0; i < 256; i++) {
            SCOPED_TRACE(i);
            // The stored points survive, and any points past them are filled with the identity.
            // 100 bytes keeps points 0..49.
            ASSERT_EQ(got[i], (uint64_t)i < r.bytes / 2 ? 60000 - i : i * 256);
        }
    }
}

TEST(waveshaper, render_before_setup_touches_no_curve) {
    module_kit kit(msynth_amplifier, RATE);
    int m = kit.add(msynth_waveshaper);
    kit.link(kit.probe, m);
    kit.link(m, 0);
    kit.play(kit_noise(512));
    kit.render(512);
    // Without setup, the curve pointer stays null even after rendering.
    EXPECT_EQ(((waveshaper_data*)kit.net->mods[m].data)->curve, nullptr);
}

// Packs a curve command: id selects the curve, and the offset field carries the point count. The
// handler's result is returned unchanged.
static int64_t curve_command(module_kit& kit, uint32_t cmd, int32_t id, int32_t count, float* values) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = cmd;
    e.id = id;
    e.offset = count;
    e.values = values;
    return msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
}

TEST(waveshaper, read_and_write_curve_commands) {
    module_kit kit(msynth_waveshaper, RATE);
    std::vector<float> v(256, 0.25f);
    float special[] = {-1.0f, 2.0f, NAN, INFINITY, -INFINITY, 1.0f, 0.5f};
    std::copy(std::begin(special), std::end(special), v.begin());
    // Floats map from 0..1 to 0..65535 and are clipped: -1, NaN and -infinity give 0; 2, infinity
    // and 1 give 65535; 0.5 gives 32767; 0.25 gives 16383.
    EXPECT_EQ(curve_command(kit, MSYNTH_CMD_WRITE_CURVE, 0, 0, v.data()), 256) << "0 counts as 256";
    uint16_t want[] = {0, 65535, 0, 65535, 0, 65535, 32767};
    for (int i = 0; i < 7; i++) EXPECT_EQ(curve_of(kit)[i], want[i]) << i;
    EXPECT_EQ(curve_of(kit)[200], 16383);

    std::vector<float> back(300, -5.0f);
    // A count of 1000 reads only 256 points, so back[256] keeps its -5.
    EXPECT_EQ(curve_command(kit, MSYNTH_CMD_READ_CURVE, 0, 1000, back.data()), 256) << "at most 256";
    EXPECT_EQ(back[1], 1.0f);
    EXPECT_NEAR(back[6], 0.5f, 1e-4);
    EXPECT_EQ(back[256], -5.0f) << "nothing past the curve";
    // A negative count comes back as it was. A curve id other than 0, or a null buffer, returns 0.
    EXPECT_EQ(curve_command(kit, MSYNTH_CMD_READ_CURVE, 0, -3, back.data()), -3);
    EXPECT_EQ(curve_command(kit, MSYNTH_CMD_READ_CURVE, 1, 10, back.data()), 0) << "only curve 0";
    EXPECT_EQ(curve_command(kit, MSYNTH_CMD_READ_CURVE, 0, 10, nullptr), 0);
    EXPECT_EQ(curve_command(kit, MSYNTH_CMD_WRITE_CURVE, 0, 3, v.data()), 3);
}

TEST(waveshaper, raw_curve_files) {
    module_kit kit(msynth_waveshaper, RATE);
    uint16_t* c = curve_of(kit);
    for (int i = 0; i < 256; i++) c[i] = (uint16_t)(i * 257);
    // The file holds 512 bytes with the low byte first. 257 is 0x0101, so both of its bytes are 1,
    // and the last point, 65535, ends in 255.
    ASSERT_EQ(waveshaper_save_curve(c, "1:/curve.raw"), 0);
    kfs_fd f = kfs_open("1:/curve.raw", "rb");
    ASSERT_NE(f, 0u);
    uint8_t bytes[600];
    EXPECT_EQ(kfs_read(bytes, 1, sizeof(bytes), f), 512u);
    kfs_close(f);
    EXPECT_EQ(bytes[2], 1);  // 257: least significant byte first
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(bytes[511], 255);

    waveshaper_reset_curve(c);
    // A full file loads all 256 points and returns that count.
    EXPECT_EQ(waveshaper_load_curve(c, "1:/curve.raw"), 256);
    EXPECT_EQ(c[100], 100 * 257);

    struct row {
        const char* name;
        int         bytes;
        int         points;
    } rows[] = {{"100 bytes: points 0..49", 100, 50}, {"an odd byte is left", 101, 50}, {"empty", 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        f = kfs_open("1:/short.raw", "wb");
        std::vector<uint8_t> b((size_t)r.bytes, 0xAB);
        if (r.bytes) kfs_write(b.data(), 1, b.size(), f);
        kfs_close(f);
        waveshaper_reset_curve(c);
        EXPECT_EQ(waveshaper_load_curve(c, "1:/short.raw"), r.points);
        for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], i < r.points ? 0xABAB : i * 256) << i;
    }
    waveshaper_reset_curve(c);
    // A file that cannot be opened returns -1 and leaves the curve as it was.
    EXPECT_EQ(waveshaper_load_curve(c, "1:/no such curve.raw"), -1);
    EXPECT_EQ(c[7], 7 * 256) << "a missing file changes nothing";
}

TEST(waveshaper, smooth_and_reset) {
    uint16_t c[256];
    waveshaper_reset_curve(c);
    waveshaper_smooth_curve(c);
    // Smoothing leaves a straight line unchanged.
    for (int i = 0; i < 256; i++) ASSERT_EQ(c[i], i * 256) << "a straight line stays";
    std::fill(c, c + 256, 0);
    c[255] = 65535;
    waveshaper_smooth_curve(c);
    // Each pass takes the new left and the old right neighbour: the step creeps one point a pass.
    std::vector<uint16_t> tail(c + 250, c + 256), want = {0, 4095, 14335, 29695, 47615, 65535};
    EXPECT_EQ(tail, want);
}

TEST(waveshaper, pointer_strokes) {
    module_kit kit(msynth_waveshaper, RATE);
    // The zero-initialised panel state points at the module's data. Its drawing area starts at y
    // 20 and is 256 high.
    waveshaper_gui_data g{};
    g.data = kit.data<waveshaper_data>();
    g.area_top = 20;
    g.area_height = 256;
    uint16_t* c = curve_of(kit);
    // A panel 266 wide with small elements of 10: x = 5 + point.
    waveshaper_edit_curve(&g, 5 + 10, 20 + 128, 266, 10, 1);
    // Halfway down the area gives 32768. A last argument of 1 sets a single point, so point 11
    // keeps its identity value.
    EXPECT_EQ(c[10], 32768);
    EXPECT_EQ(c[11], 11 * 256);
    // A last argument of 0 continues the stroke: points 10..20 are drawn as a line from 32768 up
    // to the top value of 65535.
    waveshaper_edit_curve(&g, 5 + 20, 20 + 0, 266, 10, 0);
    for (int i = 10; i <= 20; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(c[i], 32768 + (65535 - 32768) * (i - 10) / 10.0, 2);
    }
    EXPECT_EQ(c[21], 21 * 256);
    waveshaper_edit_curve(&g, 5 + 15, 20 + 300, 266, 10, 0);  // below the area, backwards
    // Below the area, y is held at 0. The line is drawn back from point 20 (65535), so point 18 is
    // 3/5 of the way: 65535 * 3 / 5.
    EXPECT_EQ(c[15], 0);
    EXPECT_NEAR(c[18], 65535 * 3 / 5.0, 2);
    // x -50 is held at point 0, and the area's top gives 65535.
    waveshaper_edit_curve(&g, -50, 20, 266, 10, 1);
    EXPECT_EQ(c[0], 65535) << "points and values are held inside their ranges";
    // With an area height of 0, no point changes.
    g.area_height = 0;
    waveshaper_edit_curve(&g, 5 + 30, 30, 266, 10, 1);
    EXPECT_EQ(c[30], 30 * 256) << "no area, no edit";
}

TEST(waveshaper, extreme_controller_values) {
    // Runs the kit's extreme-value sweep at a low and a high rate.
    for (int rate : {22050, 96000}) kit_extremes(msynth_waveshaper, rate);
}
