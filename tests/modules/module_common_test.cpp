// tests/modules/module_common_test.cpp: what the effect modules share: the DC-blocking
// filter's coefficient, tail and reset, the delay time units in frames, the controller limits
// that follow the unit, unique event ids and the module texts.
#include <cmath>
#include <vector>

#include "modules/module_common.h"
#include "modules/module_text.h"
#include "module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

TEST(dc_filter, coefficient_follows_the_rate) {
    struct row {
        int    rate;
        double R;  // 1 - 10 pi / rate
    } rows[] = {{44100, 0.9992876}, {48000, 0.9993455}, {22050, 1 - 10 * M_PI / 22050},
                {96000, 1 - 10 * M_PI / 96000}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        dc_filter f;
        dc_filter_init(&f, r.rate);
        EXPECT_NEAR(f.R, r.R, 6e-8);
        EXPECT_EQ(f.tail, r.rate);
        EXPECT_EQ(f.silent[0], r.rate) << "a new filter has no tail to play";
        EXPECT_EQ(dc_filter_run(&f, 1, nullptr, nullptr, 64), 1);
    }
}

// After one frame of 1.0 the output is 1, then R - 1, then (R - 1) R^k: a decaying negative
// tail, played for whole calls until the silent count reaches one second.
TEST(dc_filter, impulse_tail_lasts_one_second_of_whole_calls) {
    for (int call : {100, 256, 1000, 44100}) {
        SCOPED_TRACE(call);
        dc_filter f;
        dc_filter_init(&f, 44100);
        float one = 1.0f, y0;
        ASSERT_EQ(dc_filter_run(&f, 0, &one, &y0, 1), 0);
        EXPECT_EQ(y0, 1.0f);
        std::vector<float> out(call, 99.0f);
        int calls = 0;
        double expect = (double)f.R - 1.0;
        bool shape_ok = true;
        while (dc_filter_run(&f, 0, nullptr, out.data(), call) == 0) {
            for (float y : out) {
                shape_ok &= y < 0 && std::fabs(y - expect) < 1e-6;
                expect *= f.R;
            }
            calls++;
            ASSERT_LT(calls, 100000);
        }
        EXPECT_TRUE(shape_ok);
        EXPECT_EQ(calls, (44100 + call - 1) / call);
        std::fill(out.begin(), out.end(), 99.0f);
        EXPECT_EQ(dc_filter_run(&f, 0, nullptr, out.data(), call), 1);
        EXPECT_EQ(out[0], 99.0f) << "a finished tail writes nothing";
        // Real input starts it again, whatever the count was.
        std::vector<float> in(8, 0.0f);
        EXPECT_EQ(dc_filter_run(&f, 0, in.data(), out.data(), 8), 0);
        EXPECT_EQ(f.silent[0], 0);
        EXPECT_EQ(f.silent[1], 44100) << "channels count apart";
    }
}

TEST(dc_filter, reset_clears_history_and_ends_the_tail) {
    dc_filter f;
    dc_filter_init(&f, 48000);
    std::vector<float> in(100, 0.5f), out(100);
    dc_filter_run(&f, 0, in.data(), out.data(), 100);
    dc_filter_run(&f, 1, in.data(), out.data(), 100);
    dc_filter_reset(&f);
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(f.x1[c], 0.0f);
        EXPECT_EQ(f.y1[c], 0.0f);
        EXPECT_EQ(dc_filter_run(&f, c, nullptr, out.data(), 100), 1);
    }
}

TEST(module_time_frames, every_unit_in_frames) {
    const int32_t tick = 225792;  // 125 BPM at 44100 Hz: 882 frames x 256
    struct row {
        const char* name;
        int32_t     v, unit, rate, sec, tpl;
        int32_t     frames;
    } rows[] = {
        {"sec/16384", 128, MODULE_UNIT_SEC, 44100, 44100 / 64, 6, 344},
        {"sec/16384 at 48000", 256, MODULE_UNIT_SEC, 48000, 48000 / 64, 6, 750},
        {"sec/256", 256, MODULE_UNIT_SEC, 44100, 44100, 6, 44100},
        {"sec/256 half", 128, MODULE_UNIT_SEC, 96000, 96000, 6, 48000},
        {"ms", 1000, MODULE_UNIT_MS, 44100, 44100, 6, 44100},
        {"ms 4000 at 96000", 4000, MODULE_UNIT_MS, 96000, 96000, 6, 384000},
        {"Hz", 10, MODULE_UNIT_HZ, 44100, 44100, 6, 4410},
        {"Hz 0 is a second", 0, MODULE_UNIT_HZ, 22050, 22050, 6, 22050},
        {"tick", 2, MODULE_UNIT_TICK, 44100, 44100, 6, 1764},
        {"line", 1, MODULE_UNIT_LINE, 44100, 44100, 6, 5292},
        {"line/2", 1, MODULE_UNIT_LINE2, 44100, 44100, 6, 2646},
        {"line/3", 1, MODULE_UNIT_LINE3, 44100, 44100, 6, 1764},
        {"0 becomes 1", 0, MODULE_UNIT_MS, 44100, 44100, 6, 1},
        {"0 ticks", 0, MODULE_UNIT_TICK, 44100, 44100, 6, 1},
        {"unit 7", 100, 7, 44100, 44100, 6, 1},
        {"negative unit", 100, -1, 44100, 44100, 6, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(module_time_frames(r.v, r.unit, r.rate, r.sec, tick, r.tpl), r.frames);
    }
    // 64-bit work: a long line at a slow tempo passes 2^31 on the way and is capped.
    EXPECT_EQ(module_time_frames(8192, MODULE_UNIT_LINE, 192000, 192000, 0x7FFFFFFF, 255), INT32_MAX);
}

// A module with one delay-length controller, for the limits that follow the unit.
static int32_t limit_var;
static int64_t one_ctl(int32_t mod, msynth_event* evt, msynth_net* net) {
    if (evt->command == MSYNTH_CMD_INIT) {
        msynth_resize_ctls_storage((uint32_t)mod, 1, net);
        msynth_register_ctl((uint32_t)mod, "Delay", "", 0, 256, 200, MSYNTH_CTL_SCALED, &limit_var, 256, 0, net);
    }
    return evt->command == MSYNTH_CMD_GET_OUTPUTS_NUM ? 2 : 0;
}

TEST(module_apply_time_limits, follow_the_unit_in_newer_projects_only) {
    struct row {
        uint32_t version;
        int32_t  unit, max;
    } rows[] = {
        {0x01090202, MODULE_UNIT_MS, 4000}, {0x01090202, MODULE_UNIT_HZ, 8192},
        {0x01090202, MODULE_UNIT_SEC, 256}, {0x01090202, MODULE_UNIT_LINE3, 256},
        {0x01090201, MODULE_UNIT_MS, 256},  {0x01090201, MODULE_UNIT_HZ, 256},
        {0, MODULE_UNIT_MS, 256},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + "/" + std::to_string(r.unit));
        module_kit kit(one_ctl, 44100, r.version, false);
        uint16_t counter = kit.module()->ctls_set_counter;
        module_apply_time_limits((uint32_t)kit.mod, 0, r.unit, kit.net);
        EXPECT_EQ(kit.module()->ctls[0].max, r.max);
        EXPECT_EQ(kit.module()->ctls[0].normal, r.max == 256 ? 256 : r.max);
        EXPECT_EQ(kit.module()->ctls_set_counter != counter, r.max != 256) << "views rebuild on a change";
        if (r.max == 256) {
            EXPECT_EQ(limit_var, 200);
        }
    }
    // Back to 256 clamps the value into the new range.
    module_kit kit(one_ctl, 44100, KIT_VERSION, false);
    module_apply_time_limits((uint32_t)kit.mod, 0, MODULE_UNIT_MS, kit.net);
    limit_var = 3000;
    module_apply_time_limits((uint32_t)kit.mod, 0, MODULE_UNIT_TICK, kit.net);
    EXPECT_EQ(limit_var, 256);
}

TEST(module_event_id, makes_ids_of_modules_apart) {
    // (id + m x 32) XOR ((m AND 15) << 12) XOR (m << ((m AND 3) + 26)), 32-bit.
    struct row {
        int32_t  id;
        uint32_t mod;
        uint32_t expect;
    } rows[] = {
        {0x10000, 3, 0x60013060},   // 0x10060 ^ 0x3000 ^ 0x60000000
        {0, 1, 0x08001020},         // 32 ^ 0x1000 ^ 0x8000000
        {-1, 4, 0x1000407F},        // 0x7F ^ 0x4000 ^ 0x10000000 (wraps)
        {5, 17, 0x88001225},        // 0x225 ^ 0x1000 ^ (17 << 27 cut to 32 bits)
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mod);
        EXPECT_EQ((uint32_t)module_event_id(r.id, r.mod), r.expect);
    }
}

TEST(msynth_get_text, gives_the_registered_texts) {
    struct row {
        uint32_t    num;
        const char* text;
    } rows[] = {{0, "off;on"}, {8, "sec/16384;ms;Hz;tick;line;line/2;line/3"},
                {31, "clipping;foldback;foldback2;foldback3;overflow;overflow2"},
                {43, "Volume"}, {145, "Roll-off"}, {327, "Reset"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.num);
        EXPECT_STREQ(msynth_get_text(r.num), r.text);
    }
    EXPECT_EQ(msynth_get_text(338), nullptr);
    EXPECT_EQ(msynth_get_text(0xFFFFFFFF), nullptr);
}
