// tests/modules/sampler/sampler_data_test.cpp: the Sampler's instrument in its chunks: new
// sample slots (tuning from the rate, sizes, type byte and chunk flags, the base note), the
// new instrument's defaults, the set-up of older instruments from their XI copies, and the
// write-back before saving.
#include <cstring>
#include <string>

#include "sampler_kit.h"

// Google Test takes ownership of the environment registered here, which applies to every test in
// the binary.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

TEST(sampler_data, new_sample_tunes_its_rate_to_note_60) {
    struct row {
        int rate, relnote, finetune;
    };
    // Each row is a rate and the relative note and finetune expected for it. A zero rate gets the
    // same tuning as 44100 Hz, and 8363 Hz comes out a whole octave down with no finetune. In
    // every row the pair must bring the base note back to 60.
    const row rows[] = {{44100, 16, 100}, {48000, 18, 32}, {22050, 4, 100}, {8363, -12, 0}, {0, 16, 100}};
    sampler_kit k;
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        // Every row writes slot 3 again, so each new sample takes the place of the last one in the
        // same kit.
        ASSERT_NE(sampler_new_sample("x", k.mod, 200, 16, 1, r.rate, k.net, 3), nullptr);
        EXPECT_EQ(k.header(3)->relative_note, r.relnote);
        EXPECT_EQ(k.header(3)->finetune, r.finetune);
        // The cache is dropped, so the base note is searched again from the table.
        k.d()->base_rate[3] = -1;
        EXPECT_EQ(sampler_get_base_note(3, k.mod, k.d(), k.net), 60);
    }
    // Slot 7 was never made, so there is no base note and the result is -1.
    EXPECT_EQ(sampler_get_base_note(7, k.mod, k.d(), k.net), -1);
}

TEST(sampler_data, new_sample_sizes_formats_and_count) {
    struct row {
        uint64_t bytes;
        int      bits, channels;
        uint32_t length;
        uint8_t  type;
        uint32_t chunk_flags;
    };
    // The length is bytes divided by bytes per frame: 4000 / (2 x 2) = 1000 for 16-bit stereo, and
    // 4000 / (4 x 2) = 500 for 32-bit stereo. In the rows, stereo adds 0x40 to the type byte and 8
    // to the chunk flags. A 24-bit request is stored as 8-bit mono, so its length is 4000.
    const row rows[] = {
        {4000, 16, 2, 1000, 0x50, 10}, {4000, 8, 1, 4000, 0x00, 1}, {4000, 32, 1, 1000, 0x20, 4},
        {4000, 32, 2, 500, 0x60, 12},  {4000, 24, 1, 4000, 0x00, 0},  // other widths: 8-bit type, no format flag
    };
    sampler_kit k;
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + " bits, " + std::to_string(r.channels) + " channels");
        ASSERT_NE(sampler_new_sample("x", k.mod, r.bytes, r.bits, r.channels, 44100, k.net, 5), nullptr);
        const sampler_sample_header* h = k.header(5);
        EXPECT_EQ(h->length, r.length);
        EXPECT_EQ(h->type, r.type);
        EXPECT_EQ(h->volume, 64);
        EXPECT_EQ(h->panning, 128);
        EXPECT_EQ(h->loop_len, 0u);
        uint32_t flags = 0;
        int32_t freq = 0;
        EXPECT_EQ(msynth_get_chunk_info((uint32_t)k.mod, sampler_data_chunk(5), k.net, nullptr, &flags, &freq), 0);
        EXPECT_EQ(flags, r.chunk_flags);
        EXPECT_EQ(freq, 44100);
        // Slot 5 is the highest one written, so the count is slot + 1, whatever the row.
        EXPECT_EQ(k.ins()->samples_num, 6);
    }
    // A slot of 128 is refused, and so is module -1; neither one makes a sample.
    EXPECT_EQ(sampler_new_sample("x", k.mod, 10, 16, 1, 44100, k.net, 128), nullptr);
    EXPECT_EQ(sampler_new_sample("x", -1, 10, 16, 1, 44100, k.net, 0), nullptr);
}

TEST(sampler_data, negative_slot_starts_a_new_instrument) {
    sampler_kit k;
    ASSERT_NE(sampler_new_sample("x", k.mod, 100, 8, 1, 44100, k.net, 9), nullptr);
    // Note 40 is pointed at slot 9 so that the reset done by the new instrument can be seen.
    k.ins()->keymap[40] = 9;
    // Slot -1 starts a new instrument named after the sample; the name is longer than the field on
    // purpose.
    ASSERT_NE(sampler_new_sample("A name longer than twenty-two bytes", k.mod, 100, 8, 1, 44100, k.net, -1), nullptr);
    const sampler_instrument* ins = k.ins();
    // Exactly 22 bytes are compared, so the test does not need a terminator in the name field.
    EXPECT_EQ(std::string(ins->name, 22), "A name longer than twe");
    EXPECT_EQ(ins->keymap[40], 0) << "the new chunk 0 is zero: every note plays slot 0";
    EXPECT_EQ(memcmp(ins->tag, "PMAS", 4), 0);
    EXPECT_EQ(ins->version, SAMPLER_VERSION);
    EXPECT_EQ(ins->volume, 64);
    EXPECT_EQ(ins->samples_num, 10) << "slot 9's chunks stay and are counted";
    ASSERT_NE(k.d()->env_table[SAMPLER_ENV_VOLUME], nullptr);
}

TEST(sampler_data, new_instrument_envelopes) {
    sampler_kit k;
    struct row {
        int      index;
        uint16_t flags;
        std::vector<sampler_env_point> points;
    };
    // These rows are the default envelopes of a new instrument. Only Volume has flags set; the
    // other three start off.
    const row rows[] = {
        {SAMPLER_ENV_VOLUME, 3, {{0, 0x8000}, {8, 0}, {128, 0}, {256, 0}}},
        {SAMPLER_ENV_PANNING, 0, {{0, 0x4000}, {64, 0x2000}, {128, 0x6000}, {180, 0x4000}}},
        {SAMPLER_ENV_PITCH, 0, {{0, 0x4000}, {64, 0x4000}}},
        {SAMPLER_ENV_EFFCTL1 + 3, 0, {{0, 0x8000}, {64, 0x8000}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        const sampler_envelope* e = k.d()->env[r.index];
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->flags, r.flags);
        EXPECT_EQ(e->gain, 100);
        ASSERT_EQ(e->points_num, r.points.size());
        for (size_t i = 0; i < r.points.size(); i++) {
            EXPECT_EQ(sampler_env_points(e)[i].x, r.points[i].x);
            EXPECT_EQ(sampler_env_points(e)[i].y, r.points[i].y);
        }
    }
    EXPECT_EQ(k.d()->effctl_env_on, 0);
    EXPECT_EQ(k.d()->env_substep_shift, 0);
    // The Volume table: 0x8000 falling to 0 over 8 ticks, 0 up to 256 + 64.
    const uint16_t* t = k.d()->env_table[SAMPLER_ENV_VOLUME];
    // A point at 0x8000 falling to 0 over 8 ticks halves by tick 4, which gives 0x4000.
    EXPECT_EQ(t[0], 0x8000);
    EXPECT_EQ(t[4], 0x4000);
    EXPECT_EQ(t[8], 0);
    // The size is in bytes, so there must be at least 320 entries of two bytes each.
    EXPECT_GE(kmem_get_size(t), (256u + 64u) * 2);
}

TEST(sampler_data, envelope_tables_from_points) {
    struct row {
        const char* name;
        std::vector<sampler_env_point> points;
        std::vector<std::pair<int, int>> expect;  // entry, value
    };
    // The falling slope truncates: 100 - 100 x 1/3 = 66.67, which is stored as 66. Where two
    // points share x 4, the later value 0x800 is kept. The point at x 5 comes after x 10, so the
    // table stops at 10 and entry 5 stays 0x100.
    const row rows[] = {
        {"one point", {{5, 0x1234}}, {{0, 0x1234}, {6, 0x1234}}},
        {"rising slope", {{0, 0}, {3, 0x300}}, {{1, 0x100}, {2, 0x200}, {3, 0x300}}},
        {"falling slope, truncated", {{0, 100}, {3, 0}}, {{1, 66}, {2, 33}, {3, 0}}},
        {"a step at one x", {{0, 0}, {4, 0x100}, {4, 0x800}, {6, 0x800}}, {{4, 0x800}, {5, 0x800}}},
        {"points out of order end the table", {{0, 0x100}, {10, 0x100}, {5, 0x7000}}, {{5, 0x100}, {10, 0x100}}},
    };
    sampler_kit k;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row rewrites the Panning envelope of the same kit with flag 1 and then reads its
        // rebuilt table.
        k.envelope(SAMPLER_ENV_PANNING, 1, r.points);
        const uint16_t* t = k.d()->env_table[SAMPLER_ENV_PANNING];
        ASSERT_NE(t, nullptr);
        for (auto [x, y] : r.expect) EXPECT_EQ(t[x], y) << "entry " << x;
    }
}

// An instrument as an older version stored it: XI fields only.
static void make_xi_only(sampler_kit& k, bool tagged, uint32_t version) {
    sampler_instrument* ins = k.ins();
    memset(ins->tag, 0, 4);
    if (tagged) memcpy(ins->tag, "PMAS", 4);
    ins->version = version;
    // Each key maps to its octave number, so note 13 gives 1 and note 95 gives 7. The test checks
    // this against the converted keymap.
    for (int n = 0; n < SAMPLER_XI_KEYMAP_NOTES; n++) ins->xi_keymap[n] = (uint8_t)(n / 12);
    ins->xi_vol_num = 3;
    // XI values are scaled by 512 when converted: 64 becomes 0x8000 and 32 becomes 0x4000.
    ins->xi_vol_points[0] = {0, 64};
    ins->xi_vol_points[1] = {10, 32};
    ins->xi_vol_points[2] = {20, 0};
    ins->xi_vol_type = 1 | 2 | 8;  // bit 3 is not an envelope flag
    ins->xi_vol_sustain = 1;
    // Conversion cuts this count to 12 points.
    ins->xi_pan_num = 20;  // damaged: more than the XI area holds
    ins->xi_pan_type = 1;
}

TEST(sampler_data, setup_upgrades_older_instruments_from_their_xi_fields) {
    struct row {
        const char* name;
        bool        tagged;
        uint32_t    version;
        bool        converted;
    };
    // Untagged instruments and version 4 are converted from their XI fields. Version 5 keeps its
    // own envelopes.
    const row rows[] = {{"untagged", false, 0, true}, {"version 4", true, 4, true}, {"version 5", true, 5, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sampler_kit k;
        make_xi_only(k, r.tagged, r.version);
        // The conversion, the tag, the version bump and the options chunk all happen during this
        // command.
        k.command(MSYNTH_CMD_SETUP_FINISHED);
        const sampler_instrument* ins = k.ins();
        EXPECT_EQ(memcmp(ins->tag, "PMAS", 4), 0);
        EXPECT_EQ(ins->version, 5u);
        const sampler_envelope* vol = k.d()->env[SAMPLER_ENV_VOLUME];
        const sampler_envelope* pan = k.d()->env[SAMPLER_ENV_PANNING];
        if (r.converted) {
            ASSERT_EQ(vol->points_num, 3);
            EXPECT_EQ(vol->flags, 3);
            EXPECT_EQ(vol->sustain, 1);
            EXPECT_EQ(sampler_env_points(vol)[0].y, 0x8000);
            EXPECT_EQ(sampler_env_points(vol)[1].x, 10);
            EXPECT_EQ(sampler_env_points(vol)[1].y, 0x4000);
            EXPECT_EQ(pan->points_num, 12) << "cut to the XI area";
            // Entry 5 lies halfway between 0x8000 at tick 0 and 0x4000 at tick 10, which gives
            // 0x6000.
            EXPECT_EQ(k.d()->env_table[SAMPLER_ENV_VOLUME][5], 0x6000);
        } else {
            EXPECT_EQ(vol->points_num, 4) << "version 5 keeps its own envelopes";
            EXPECT_EQ(pan->points_num, 4);
        }
        EXPECT_EQ(k.d()->env[SAMPLER_ENV_PITCH]->points_num, 2) << "the Pitch envelope keeps its default";
        if (!r.tagged) {
            EXPECT_EQ(ins->keymap[95], 7);
            EXPECT_EQ(ins->keymap[127], 7) << "notes 96..127 repeat note 95";
            EXPECT_EQ(ins->keymap[13], 1);
        }
        ASSERT_NE(k.d()->options, nullptr);
        EXPECT_EQ(kmem_get_size(k.d()->options), 6u);
    }
}

TEST(sampler_data, setup_grows_short_chunks_and_sets_data_flags_from_the_type) {
    sampler_kit k;
    ASSERT_NE(sampler_new_sample("x", k.mod, 64, 8, 1, 22050, k.net, 0), nullptr);
    // The header now says 16-bit stereo while the data chunk was made as 8-bit mono with extra
    // flags 0x30. Set-up has to reconcile the two.
    k.header(0)->type = SAMPLER_SMP_16BIT | SAMPLER_SMP_STEREO;
    msynth_set_chunk_info((uint32_t)k.mod, sampler_data_chunk(0), k.net, 0x30, 22050);
    // Slot 4 gets 10-byte chunks; set-up grows its header to 40 bytes.
    msynth_new_chunk((uint32_t)k.mod, sampler_header_chunk(4), 10, 0, 0, k.net);
    msynth_new_chunk((uint32_t)k.mod, sampler_data_chunk(4), 10, 0, 0, k.net);
    k.command(MSYNTH_CMD_SETUP_FINISHED);
    uint32_t flags = 0;
    int32_t freq = 0;
    msynth_get_chunk_info((uint32_t)k.mod, sampler_data_chunk(0), k.net, nullptr, &flags, &freq);
    EXPECT_EQ(flags, 0x30u | 2 | 8) << "format bits follow the type byte, other bits stay";
    EXPECT_EQ(freq, 22050);
    uint64_t size = 0;
    msynth_get_chunk_info((uint32_t)k.mod, sampler_header_chunk(4), k.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 40u);
}

TEST(sampler_data, write_back_keeps_xi_copies_in_step) {
    sampler_kit k;
    std::vector<sampler_env_point> points;
    // Point i is at x = 4i with value 1000i, so point 11 is (44, 11000).
    for (int i = 0; i < 30; i++) points.push_back({(uint16_t)(i * 4), (uint16_t)(i * 1000)});
    k.envelope(SAMPLER_ENV_VOLUME, 1 | 4, points, 2);
    k.d()->env[SAMPLER_ENV_VOLUME]->loop_start = 3;
    k.d()->env[SAMPLER_ENV_VOLUME]->loop_end = 300;  // only the low byte fits the XI field
    // Editing leaves a longer chunk behind; saving trims it.
    msynth_resize_chunk((uint32_t)k.mod, SAMPLER_CHUNK_ENVELOPES + 1, 200, k.net);
    k.ins()->keymap[10] = 4;
    k.ins()->keymap[100] = 5;
    k.command(MSYNTH_CMD_BEFORE_SAVE);
    const sampler_instrument* ins = k.ins();
    EXPECT_EQ(ins->xi_keymap[10], 4);
    // Only the first 12 of the 30 points fit the XI copy; their values are shifted down by 9, so
    // 11000 becomes 21.
    EXPECT_EQ(ins->xi_vol_num, 12);
    EXPECT_EQ(ins->xi_vol_type, 5);
    EXPECT_EQ(ins->xi_vol_sustain, 2);
    EXPECT_EQ(ins->xi_vol_loop_end, 300 & 255);
    EXPECT_EQ(ins->xi_vol_points[11].x, 44);
    EXPECT_EQ(ins->xi_vol_points[11].y, 11000 >> 9);
    EXPECT_EQ(ins->xi_pan_num, 4);
    EXPECT_EQ(ins->xi_pan_points[1].y, 0x2000 >> 9);
    uint64_t size = 0;
    msynth_get_chunk_info((uint32_t)k.mod, SAMPLER_CHUNK_ENVELOPES, k.net, &size, nullptr, nullptr);
    // SAMPLER_CHUNK_ENVELOPES is the Volume chunk, and 20 + 4 x 30 = 140 bytes.
    EXPECT_EQ(size, 20u + 4 * 30) << "chunk 258 keeps all 30 points";
    msynth_get_chunk_info((uint32_t)k.mod, SAMPLER_CHUNK_ENVELOPES + 1, k.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 20u + 4 * 4);
    // After trimming, the cached Panning pointer must point at the chunk as it now stands.
    EXPECT_EQ(k.d()->env[SAMPLER_ENV_PANNING], msynth_get_chunk((uint32_t)k.mod, SAMPLER_CHUNK_ENVELOPES + 1, k.net));
}
