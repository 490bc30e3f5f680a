// tests/modules/control/multictl_test.cpp: MultiCtl in a real net, its receivers logging the
// controller events they get: the value through rows, curve, gain, quantization and offset
// over a table of cases, smoothing at the control rate, rows that follow the link slots, the
// 17th link, mute, targets that lack the controller, the curve commands and raw curve files,
// a module used before its setup, and link changes during its removal.
#include "modules/control/multictl.h"
#include "wm/wm_window.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// A kit whose MultiCtl is linked only to the receivers the test adds.
struct mc_kit : module_kit {
    mc_kit() : module_kit(msynth_multictl) { unlink(mod, 0); }
    multictl_row* row(int i) { return &data<multictl_data>()->rows[i]; }
    // A receiver with 4 controllers in the next link slot, row (target + 1, min, max).
    int target(std::vector<kit_event>* log, int ctl, int min = 0, int max = 0x8000) {
        int n = add_receiver(log, 0, 0, 4);
        int slot = module()->output_links_num - 1;
        while (slot >= 0 && module()->output_links[slot] != n) slot--;
        *row(slot) = multictl_row{min, max, ctl, {}};
        return n;
    }
    void set_curve(const std::vector<float>& points) {
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_WRITE_CURVE;
        e.offset = (int32_t)points.size();
        e.values = const_cast<float*>(points.data());
        EXPECT_EQ(msynth_handle_event((uint32_t)mod, &e, net), (int64_t)points.size());
    }
};

// Without smoothing a change of Value, Gain, Quantization or OUT offset sends at once.
TEST(multictl, value_through_a_row) {
    struct row {
        const char* name;
        int         value, gain, quant, offset, min, max;
        int32_t     sent;
    } rows[] = {
        {"defaults", 0x4000, 256, 32768, 16384, 0, 0x8000, 0x4000},
        {"defaults, top", 0x8000, 256, 32768, 16384, 0, 0x8000, 0x8000},
        {"inverted row", 0x3000, 256, 32768, 16384, 0x8000, 0, 0x5000},
        {"narrow row", 0x4000, 256, 32768, 16384, 1000, 3000, 2000},
        {"gain 1024 limits", 0x4000, 1024, 32768, 16384, 0, 0x8000, 0x8000},
        {"gain 128", 0x4000, 128, 32768, 16384, 0, 0x8000, 0x2000},
        {"quantization 2, low", 0x3FFF, 256, 2, 16384, 100, 900, 100},
        {"quantization 2, high", 0x8000, 256, 2, 16384, 100, 900, 900},
        {"quantization 1 is 2", 0x7FFF, 256, 1, 16384, 100, 900, 100},
        {"quantization 0 is 2", 0x8000, 256, 0, 16384, 100, 900, 900},
        {"quantization 5", 0x5000, 256, 5, 16384, 0, 0x8000, 0x4000},
        {"offset up", 0x4000, 256, 32768, 20000, 0, 0x8000, 0x4000 + 3616},
        {"offset limits", 0x7000, 256, 32768, 32768, 0, 0x8000, 0x8000},
        {"offset down limits", 0x1000, 256, 32768, 0, 0, 0x8000, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mc_kit kit;
        std::vector<kit_event> log;
        kit.target(&log, 3, r.min, r.max);
        kit.set_ctl(MULTICTL_GAIN, r.gain);
        kit.set_ctl(MULTICTL_QUANTIZATION, r.quant);
        kit.set_ctl(MULTICTL_OUT_OFFSET, r.offset);
        kit.render(256);  // what those changes sent
        log.clear();
        kit.queue_ctl(MULTICTL_VALUE, r.value, 99);
        kit.render(256);
        auto sent = kit_of(log, MSYNTH_CMD_SET_GLOBAL_CTL);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].velocity, r.sent);
        EXPECT_EQ(sent[0].ctl, 2);
        EXPECT_EQ(sent[0].frame, 256 + 99);
    }
}

// A curve point j stands at input j x 128; inputs between points are interpolated; a row whose
// minimum is not below its maximum reads the curve mirrored, so the inverted range sends
// curve(0x8000 - x) and the shape stays the same.
TEST(multictl, curve_shapes_every_row) {
    std::vector<float> curve(257);
    for (int j = 0; j < 257; j++) curve[(size_t)j] = (float)(j * j) / (256.0f * 256.0f);  // x^2
    struct row {
        int     value, min, max;
        int32_t sent;
    } rows[] = {{0x4000, 0, 0x8000, 0x2000},     {0x8000, 0, 0x8000, 0x8000},
                {0x4040, 0, 0x8000, 8256},       // between points 128 and 129
                {0x4000, 0x8000, 0, 0x2000},     // curve(0x4000)
                {0x2000, 0x8000, 0, 0x4800},     // curve(0x6000)
                {0, 0x8000, 0x8000, 0x8000}};    // min = max reads mirrored too
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.value) + " " + std::to_string(r.min) + ".." + std::to_string(r.max));
        mc_kit kit;
        kit.set_curve(curve);
        std::vector<kit_event> log;
        kit.target(&log, 1, r.min, r.max);
        kit.queue_ctl(MULTICTL_VALUE, r.value, 0);
        kit.render(256);
        EXPECT_EQ(kit_values(log), (std::vector<uint16_t>{(uint16_t)r.sent}));
    }
}

// Rows belong to link slots 0..15: each receiver gets its own range and controller; a row
// without a target and a 17th link get nothing.
TEST(multictl, rows_follow_the_link_slots) {
    mc_kit kit;
    std::vector<kit_event> logs[17];
    for (int i = 0; i < 17; i++) kit.add_receiver(&logs[i], 0, 0, 4);
    for (int i = 0; i < 16; i++) *kit.row(i) = multictl_row{i * 1000, 0x8000, i % 4 + 1, {}};
    kit.row(5)->ctl = 0;
    kit.queue_ctl(MULTICTL_VALUE, 0, 0);
    kit.render(256);
    for (int i = 0; i < 17; i++) {
        SCOPED_TRACE(i);
        if (i == 5 || i == 16) {
            EXPECT_TRUE(logs[i].empty());
            continue;
        }
        auto sent = kit_of(logs[i], MSYNTH_CMD_SET_GLOBAL_CTL);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].velocity, i * 1000);
        EXPECT_EQ(sent[0].ctl, i % 4);
    }
    // Unlinking keeps the slot's row; the next link takes the slot and inherits it.
    int first = kit.module()->output_links[0];
    kit.unlink(kit.mod, first);
    std::vector<kit_event> heir;
    int heir_num = kit.add_receiver(&heir, 0, 0, 4);
    EXPECT_EQ(kit.module()->output_links[0], heir_num);
    kit.queue_ctl(MULTICTL_VALUE, 0x8000, 0);
    kit.render(256);
    EXPECT_EQ(kit_values(heir), (std::vector<uint16_t>{0x8000}));
    EXPECT_EQ(kit_of(heir, MSYNTH_CMD_SET_GLOBAL_CTL)[0].ctl, 0);
}

// A row whose controller the target lacks sends nothing (the link moved to another module);
// from 128 on the row addresses MIDI controllers, which go.
TEST(multictl, targets_without_the_controller_get_nothing) {
    struct row {
        int  ctl;
        bool sent;
    } rows[] = {{4, true}, {5, false}, {127, false}, {128, true}, {255, true}, {256, false}, {-3, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.ctl);
        mc_kit kit;
        std::vector<kit_event> log;
        kit.target(&log, r.ctl);
        kit.queue_ctl(MULTICTL_VALUE, 0x4000, 0);
        kit.render(256);
        EXPECT_EQ(kit_values(log).size(), r.sent ? 1u : 0u);
    }
}

// Response 999, Sample rate 150 at 44100 Hz: a control step every 294 frames, each moving the
// smoothed value 0.998001 of the way; a value goes out whenever its whole part changes.
TEST(multictl, smoothing_steps_at_the_control_rate) {
    mc_kit kit;
    std::vector<kit_event> log;
    kit.target(&log, 1);
    kit.set_ctl(MULTICTL_RESPONSE, 999);
    EXPECT_EQ(kit.data<multictl_data>()->step, 44100 * 256 / 150);
    kit.queue_ctl(MULTICTL_VALUE, 30000, 10);
    kit.render(294 * 4);
    auto sent = kit_of(log, MSYNTH_CMD_SET_GLOBAL_CTL);
    ASSERT_EQ(sent.size(), 3u) << "the third step moves less than one";
    float s = 0, k = 0.999f * 0.999f;
    for (int i = 0; i < 3; i++) {
        s = s * (1 - k) + 30000 * k;
        EXPECT_EQ(sent[(size_t)i].frame, 293 + 294 * i);
        EXPECT_EQ(sent[(size_t)i].velocity, (int)s);
    }
    EXPECT_EQ(kit.module()->ctls[MULTICTL_VALUE].normal, sent.back().velocity)
        << "the slider shows where it is";
    // A slower rate takes effect at the next render.
    kit.set_ctl(MULTICTL_SAMPLE_RATE, 50);
    kit.render(1);
    EXPECT_EQ(kit.data<multictl_data>()->step, 44100 * 256 / 50);
    // Without smoothing the marker is the maximum; a clean snaps to Value.
    kit.set_ctl(MULTICTL_RESPONSE, 1000);
    kit.render(256);
    EXPECT_EQ(kit.module()->ctls[MULTICTL_VALUE].normal, 32768);
}

TEST(multictl, low_response_creeps_and_clean_snaps) {
    mc_kit kit;
    std::vector<kit_event> log;
    kit.target(&log, 1);
    kit.set_ctl(MULTICTL_RESPONSE, 100);  // k = 0.01 per step
    kit.set_ctl(MULTICTL_SAMPLE_RATE, 1000);
    kit.queue_ctl(MULTICTL_VALUE, 10000, 0);
    kit.render(4410);  // 100 steps: 1 - 0.99^100 of the way
    auto v = kit_values(log);
    ASSERT_FALSE(v.empty());
    EXPECT_NEAR(v.back(), 10000 * (1 - std::pow(0.99, 100)), 3);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    kit.command(MSYNTH_CMD_CLEAN);
    EXPECT_EQ(kit.data<multictl_data>()->smoothed, 10000.0f);
    EXPECT_EQ(kit.module()->ctls[MULTICTL_VALUE].normal, 32768);
    log.clear();
    kit.render(4410);
    EXPECT_TRUE(log.empty()) << "nothing left to smooth";
}

// Muted with the M key it neither smooths nor sends; the net stores what it receives.
TEST(multictl, muted_stores_without_sending) {
    for (int response : {1000, 500}) {
        SCOPED_TRACE(response);
        mc_kit kit;
        std::vector<kit_event> log;
        kit.target(&log, 1);
        kit.set_ctl(MULTICTL_RESPONSE, response);
        msynth_set_flags((uint32_t)kit.mod, MSYNTH_FLAG_MUTE, 0, kit.net);
        kit.render(256);
        kit.queue_ctl(MULTICTL_VALUE, 0x6000, 0);
        kit.render(44100);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(kit.ctl(MULTICTL_VALUE), 0x6000);
        EXPECT_EQ(kit.data<multictl_data>()->smoothed, 0.0f);
    }
}

TEST(multictl, curve_commands) {
    mc_kit kit;
    std::vector<float> in(300, 0.25f), out(257, -1.0f);
    struct row {
        uint32_t command;
        int32_t  id, count;
        float*   values;
        int64_t  answer;
    } rows[] = {{MSYNTH_CMD_WRITE_CURVE, 0, 10, in.data(), 10},
                {MSYNTH_CMD_WRITE_CURVE, 1, 10, in.data(), 0},
                {MSYNTH_CMD_WRITE_CURVE, 0, 0, nullptr, 0},
                {MSYNTH_CMD_READ_CURVE, 0, 0, out.data(), 257},
                {MSYNTH_CMD_READ_CURVE, 0, 300, out.data(), 257}};
    for (const row& r : rows) {
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = r.command;
        e.id = r.id;
        e.offset = r.count;
        e.values = r.values;
        EXPECT_EQ(msynth_handle_event((uint32_t)kit.mod, &e, kit.net), r.answer);
    }
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[9], 0.25f);
    EXPECT_EQ(out[10], 10 * 128 / 32768.0f) << "the rest stayed linear";
    EXPECT_EQ(out[256], 1.0f);
    // Writes are limited to 0..1.
    std::vector<float> wild = {-3.0f, 7.0f, NAN};
    kit.set_curve(wild);
    uint16_t* c = multictl_get_curve((uint32_t)kit.mod, kit.net);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0x8000);
    EXPECT_EQ(c[2], 0);
}

// The panel's commands: strokes, Reset, Smooth, and raw files of 514 bytes.
TEST(multictl, panel_curve_editing_and_files) {
    mc_kit kit;
    uint16_t* c = multictl_get_curve((uint32_t)kit.mod, kit.net);
    multictl_curve_stroke((uint32_t)kit.mod, 10, 0, 10, 0, kit.net);  // a press: one point
    EXPECT_EQ(c[10], 0);
    EXPECT_EQ(c[11], 11 * 128);
    multictl_curve_stroke((uint32_t)kit.mod, 200, 0x8000, 100, 0, kit.net);  // right to left
    for (int j = 100; j <= 200; j++) EXPECT_NEAR(c[j], (j - 100) * 0x8000 / 100, 1) << j;
    EXPECT_EQ(c[100], 0);
    EXPECT_EQ(c[200], 0x8000);
    multictl_curve_stroke((uint32_t)kit.mod, -5, 99999, 400, -7, kit.net);  // limited
    EXPECT_EQ(c[0], 0x8000);
    EXPECT_EQ(c[256], 0);

    multictl_curve_reset((uint32_t)kit.mod, kit.net);
    c[128] = 0x8000;
    multictl_curve_smooth((uint32_t)kit.mod, kit.net);
    // Two passes of a three-point mean spread the spike over five points; the rest is a line
    // and keeps its values.
    EXPECT_EQ(c[128], 21845);
    EXPECT_EQ(c[127], 19896);
    EXPECT_EQ(c[126], 17948);
    EXPECT_EQ(c[125], 125 * 128);
    EXPECT_EQ(c[131], 131 * 128);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[256], 0x8000);

    test_make_dir("curves");
    multictl_curve_reset((uint32_t)kit.mod, kit.net);
    c[1] = 0x1234;
    ASSERT_EQ(multictl_curve_save((uint32_t)kit.mod, "curves/linear.curve16bit", kit.net), 0);
    std::string bytes = test_read_file("curves/linear.curve16bit");
    ASSERT_EQ(bytes.size(), 514u);
    EXPECT_EQ((uint8_t)bytes[2], 0x34) << "least significant byte first";
    EXPECT_EQ((uint8_t)bytes[3], 0x12);
    EXPECT_EQ((uint8_t)bytes[512], 0x00);
    EXPECT_EQ((uint8_t)bytes[513], 0x80);

    ASSERT_TRUE(test_write_file("curves/short.raw", std::string("\xff\x7f\x00\x00", 4)));
    ASSERT_EQ(multictl_curve_load((uint32_t)kit.mod, "curves/short.raw", kit.net), 0);
    EXPECT_EQ(c[0], 0x7FFF);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 256) << "a short file changes only what it covers";
    EXPECT_NE(multictl_curve_load((uint32_t)kit.mod, "curves/missing", kit.net), 0);
}

// Created but not set up (no rows, no curve yet): changes and renders send nothing and touch
// no chunk; the curve commands answer 0.
TEST(multictl, before_setup_nothing_is_sent) {
    mc_kit kit;
    int early = kit.add(msynth_multictl);
    std::vector<kit_event> log;
    kit.add_receiver(&log, 0, 0, 4, early);
    kit.set_ctl(MULTICTL_VALUE, 0x4000, early);
    kit.set_ctl(MULTICTL_RESPONSE, 10, early);
    kit.set_ctl(MULTICTL_VALUE, 0x7000, early);
    kit.render(44100);
    EXPECT_TRUE(log.empty());
    std::vector<float> out(257);
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_READ_CURVE;
    e.values = out.data();
    EXPECT_EQ(msynth_handle_event((uint32_t)early, &e, kit.net), 0);
}

// A damaged file may bring chunks shorter than the module reads: setup grows them (the rows
// added have no target) instead of letting the sends read past their end.
TEST(multictl, short_chunks_from_a_file_are_grown) {
    mc_kit kit;
    int m = kit.add(msynth_multictl);
    msynth_new_chunk((uint32_t)m, 0, 40, 0, 0, kit.net);  // one row and a bit
    msynth_new_chunk((uint32_t)m, 1, 6, 0, 0, kit.net);   // three curve points
    ((multictl_row*)msynth_get_chunk((uint32_t)m, 0, kit.net))->ctl = 1;
    ((multictl_row*)msynth_get_chunk((uint32_t)m, 0, kit.net))->max = 0x8000;
    msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, kit.net);
    uint64_t rows = 0, curve = 0;
    msynth_get_chunk_info((uint32_t)m, 0, kit.net, &rows, nullptr, nullptr);
    msynth_get_chunk_info((uint32_t)m, 1, kit.net, &curve, nullptr, nullptr);
    EXPECT_EQ(rows, MULTICTL_ROWS_SIZE);
    EXPECT_EQ(curve, MULTICTL_CURVE_SIZE);
    std::vector<kit_event> logs[3];
    for (auto& log : logs) kit.add_receiver(&log, 0, 0, 1, m);
    kit.set_ctl(MULTICTL_VALUE, 0x8000, m);
    kit.render(256);
    EXPECT_EQ(kit_values(logs[0]), (std::vector<uint16_t>{0})) << "the grown curve is zero there";
    EXPECT_TRUE(logs[1].empty());
    EXPECT_TRUE(logs[2].empty());
}

// Link changes reach the module also while it is being removed, after MSYNTH_CMD_CLOSE freed
// its row table and panel: those must not be touched then.
static std::vector<uint32_t> seen;
static int64_t multictl_spy(int32_t mod, msynth_event* evt, msynth_net* net) {
    int64_t a = msynth_multictl(mod, evt, net);
    if (evt->command == MSYNTH_CMD_CLOSE || evt->command == MSYNTH_CMD_OUTPUT_LINKS_CHANGED)
        seen.push_back(evt->command * 10 + (uint32_t)a);
    return a;
}

TEST(multictl, link_changes_after_close_touch_nothing) {
    mc_kit kit;
    std::vector<kit_event> log;
    kit.target(&log, 1);
    kit.target(&log, 2);
    // A panel record as the window manager will make it.
    multictl_gui_data gui;
    memset(&gui, 0, sizeof(gui));
    wm_window win;
    memset(&win, 0, sizeof(win));
    win.data = &gui;
    kit.module()->gui_window = &win;
    uint16_t set_counter = kit.module()->ctls_set_counter;
    std::vector<kit_event> more;
    kit.add_receiver(&more);
    EXPECT_EQ(gui.relayout, 1) << "a new link asks the panel for a new layout";
    EXPECT_EQ(kit.module()->ctls_set_counter, set_counter + 1);
    gui.relayout = 0;

    seen.clear();
    kit.net->mods[kit.mod].handler = multictl_spy;
    msynth_remove_module((uint32_t)kit.mod, kit.net);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], MSYNTH_CMD_CLOSE * 10 + 1);
    EXPECT_EQ(seen.back(), MSYNTH_CMD_OUTPUT_LINKS_CHANGED * 10 + 0) << "answered after CLOSE, untouched";
    EXPECT_EQ(gui.relayout, 0);
}
