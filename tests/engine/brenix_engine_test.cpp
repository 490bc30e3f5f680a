// tests/engine/brenix_engine_test.cpp: the song engine's lifecycle: what brenix_engine_init
// leaves (flags 0 and every flag), the first pattern, the lock callback around init and
// deinit, the MIDI keyboard settings from the profile, the undo size, the list of effect
// types, the record ring's room, and teardown without leaks: init-deinit-init cycles, an
// engine that never became ready, and every allocation failure of an init.
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/kring_buf.h"
#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_record.h"
#include "msynth/msynth_types.h"
#include "sound/kalmir_midi.h"
#include "test_support.h"
#include "wm/wm_image.h"
#include "wm/wm_window.h"

namespace {

// Global environment run once for the whole binary: logging, profile and MIDI globals come up
// before brenix_global_init, and TearDown undoes them in the reverse order, so the brenix globals
// go before the MIDI and profile globals they were set up after.
class engine_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/brenix_engine_test_log.txt");
        kprofile_global_init();
        kalmir_midi_global_init();
        ASSERT_EQ(brenix_global_init(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(brenix_global_deinit(), 0);
        kalmir_midi_global_deinit();
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new engine_env);

// A window that is not the main window: the undo refresh looks at its handler and finds
// nothing to redraw.
wm_window        window_stand_in{};
// Tests that create a pattern pass this zeroed window as the engine's window; with it the engine
// also builds the icons image checked in the first-pattern test.
wm_window* const some_window = &window_stand_in;

// Each test fills e through init() and may leave it running or already torn down: TearDown always
// deinits, then compares memory with the baseline taken in SetUp.
class engine_test : public ::testing::Test {
protected:
    brenix_engine e{};
    uint64_t      usage = 0;

    // Each test starts from an empty profile and leaves one, so its keys count for nothing.
    void SetUp() override {
        fresh_profile();
        // The baseline is taken after the fresh profile exists, and TearDown makes a fresh one
        // again before comparing, so the profile's own memory cancels out and keys a test set are
        // not counted as leaks.
        usage = kmem_get_usage();
    }
    void TearDown() override {
        // A second deinit after a test's own is harmless, as the never-ready test shows, so tests
        // need not avoid deinitializing themselves.
        brenix_engine_deinit(&e);
        fresh_profile();
        EXPECT_EQ(kmem_get_usage(), usage) << "memory left behind";
    }
    static void fresh_profile() {
        kprofile_close(nullptr);
        kprofile_new(kprofile_get_default());
    }
    // Always 44100 Hz with no stream, callback or callback data; only the flags and the window
    // vary between tests.
    void init(uint32_t flags, wm_window* win = nullptr) {
        brenix_engine_init(flags, 44100, win, nullptr, nullptr, nullptr, &e);
    }
};

// [SECTION] What init leaves

TEST_F(engine_test, flags_0_give_a_whole_empty_engine) {
    init(0);
    EXPECT_EQ(e.ready, 1u);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.base_version, 0x01090502u);
    EXPECT_EQ(e.sync_flags, 9u);
    EXPECT_EQ(e.freq, 44100);
    EXPECT_EQ(e.bpm, 125);
    EXPECT_EQ(e.tpl, 6);
    EXPECT_EQ(e.tgrd, 4);
    EXPECT_EQ(e.tgd2, 4);
    EXPECT_EQ(e.bpm_sent, 0);
    EXPECT_EQ(e.tpl_sent, 0);
    // 44100 / 882 gives 50; the lock test checks the same division at 48000.
    EXPECT_EQ(e.ext_piece, 50);
    EXPECT_EQ(e.import_speed, 3);
    EXPECT_EQ(e.looped_pat, -1);
    EXPECT_EQ(e.queued_pat, -1);
    EXPECT_EQ(e.lgen, -1);
    EXPECT_EQ(e.sels, 0);
    EXPECT_EQ(e.mscl, 256);
    EXPECT_EQ(e.mzoo, 256);
    EXPECT_EQ(e.velocity_scale, 256);
    ASSERT_NE(e.name, nullptr);
    // The generated name has the shape of four digits, dash, two digits, dash, two digits, space,
    // two digits, dash, two digits.
    EXPECT_TRUE(std::regex_match(e.name, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d"))) << e.name;

    EXPECT_EQ(e.pats_count, 0u);
    EXPECT_EQ(e.sorted_count, 0u);
    EXPECT_EQ(e.song_lines, 0);
    EXPECT_EQ(brenix_get_proj_frames(&e), 0);
    EXPECT_EQ(e.playing_list[0], -1);
    // Every one of the 64 play states starts idle, with the default pitch speed 1024 on its tracks
    // and no module (-1) on its track slots; index 7 and index 31 are the ones sampled.
    ASSERT_EQ(e.play_states_count, 64);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(e.play_states[i].busy, 0);
        EXPECT_EQ(e.play_states[i].tracks[7].pitch_speed, 1024);
        EXPECT_EQ(e.play_states[i].track_mod[31], -1);
    }
    EXPECT_EQ(e.live_state.track_mod[0], -1);
    EXPECT_EQ(e.live_state.tracks[0].pitch_speed, 1024);

    ASSERT_NE(e.commands, nullptr);
    EXPECT_EQ(e.commands->size, 4096u);
    EXPECT_EQ(e.commands->flags, 0u);
    ASSERT_NE(e.ui_events, nullptr);
    EXPECT_EQ(e.ui_events->size, 8192u);
    // Only the UI event ring is made single-reader and single-writer; the command ring gets no
    // flags.
    EXPECT_EQ(e.ui_events->flags, KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER);
    EXPECT_NE(e.keys, nullptr);
    // The record ring is 8192 bytes, the size the room table in the record test is built on.
    EXPECT_EQ(kmem_get_size(e.rec.ring), 8192u);
    EXPECT_EQ(e.undo.handler, brenix_action_handler);
    EXPECT_EQ(e.undo.user_data, &e);
    // Written as 2048 KiB halved to show the unset undosize default: 1 MiB, the same as the unset
    // row of the undosize test.
    EXPECT_EQ(e.undo.data_limit, 2048u * 1024 / 2);

    ASSERT_NE(e.net, nullptr);
    EXPECT_EQ(e.net->host, &e);
    EXPECT_EQ(e.net->flags, 0u);
    EXPECT_EQ(e.net->base_version, 0x01090502u);
    EXPECT_EQ(e.net->sample_rate, 44100);
    EXPECT_NE(e.net->midi_client, nullptr);
    EXPECT_NE(msynth_get_module(0, e.net), nullptr) << "the Output module";

    ASSERT_NE(e.midi_kbd, nullptr);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e.midi_kbd->port[i], -1) << "no device is set";
        // Keyboards 1 to 4 start on channel 0; the fifth starts with 0xFF.
        EXPECT_EQ(e.midi_kbd->channel[i], i < 4 ? 0 : 0xFF);
        EXPECT_EQ(e.midi_kbd->last_ctl[i], 0xFF);
        EXPECT_EQ(e.midi_kbd->data_entry[i], 0xFFFF);
    }
    EXPECT_EQ(e.midi_kbd->no_velocity, 0);
    EXPECT_EQ(e.midi_kbd->octave_offset, 0);
    EXPECT_EQ(e.midi_kbd->sync_source, -1);
}

// One flag at a time; each check names what that flag leaves out or how it changes the net's
// flags, and memory must return to the baseline after each row's deinit, not only at the end.
TEST_F(engine_test, each_flag_leaves_out_its_part) {
    struct row {
        const char* what;
        uint32_t    flags;
        bool (*check)(const brenix_engine& e);
    } rows[] = {
        {"net flag", BRENIX_ENGINE_NET_FLAG, [](const brenix_engine& e) { return e.net->flags == 0x1; }},
        {"not ready", BRENIX_ENGINE_NOT_READY, [](const brenix_engine& e) { return e.ready == 0; }},
        {"no undo", BRENIX_ENGINE_NO_UNDO,
         [](const brenix_engine& e) { return !e.rec.ring && !e.undo.handler && e.keys; }},
        {"no gfx", BRENIX_ENGINE_NO_GFX, [](const brenix_engine& e) { return !e.ui_events && e.commands; }},
        {"no scopes", BRENIX_ENGINE_NO_SCOPES,
         [](const brenix_engine& e) { return e.net->flags == MSYNTH_NET_NO_SCOPES && !e.net->fft; }},
        {"no midi", BRENIX_ENGINE_NO_MIDI,
         [](const brenix_engine& e) { return !e.midi_kbd && !e.net->midi_client && e.net->flags == MSYNTH_NET_NO_MIDI; }},
        {"no key ring", BRENIX_ENGINE_NO_KEY_RING, [](const brenix_engine& e) { return !e.keys; }},
        {"no module buffers", BRENIX_ENGINE_NO_MODULE_BUFFERS,
         [](const brenix_engine& e) { return e.net->flags == MSYNTH_NET_NO_MODULE_BUFFERS; }},
        {"no play states", BRENIX_ENGINE_NO_PLAY_STATES,
         [](const brenix_engine& e) { return !e.play_states && e.play_states_count == 0; }},
        {"nested", BRENIX_ENGINE_NESTED, [](const brenix_engine& e) { return e.net->flags == 0 && e.ready; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        init(r.flags);
        EXPECT_EQ(e.flags, r.flags);
        ASSERT_NE(e.net, nullptr);
        EXPECT_TRUE(r.check(e));
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage);
    }
}

TEST_F(engine_test, the_first_pattern_has_32_lines_4_tracks_and_its_icon) {
    // NO_MIDI keeps the MIDI client out, so only the pattern and its icon are looked at.
    init(BRENIX_ENGINE_CREATE_PATTERN | BRENIX_ENGINE_NO_MIDI, some_window);
    brenix_pattern* p = brenix_get_pattern(0, &e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->lines, 32);
    EXPECT_EQ(p->channels, 4);
    EXPECT_EQ(e.pats_info[0].x, 0);
    EXPECT_EQ(e.pats_info[0].y, 0);
    EXPECT_EQ(e.song_lines, 32) << "sorted by init";
    EXPECT_EQ(e.sorted_count, 1u);
    ASSERT_NE(e.icons, nullptr);
    EXPECT_EQ(p->icon_num, 0);
    // The icon image holds 8-bit pixels with rows 256 bytes apart, and pattern 0's icon sits at
    // its top-left; pixel (x, y) is nonzero exactly when bit 15 - x of icon row y is set, so the
    // leftmost pixel is the top bit.
    const uint8_t* px = (const uint8_t*)e.icons->data;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(px[y * 256 + x] != 0, ((p->icon[y] >> (15 - x)) & 1) != 0);
}

TEST_F(engine_test, init_and_deinit_call_the_lock_around_their_switches) {
    struct call { uint32_t code; void* data; brenix_engine* engine; };
    // Static because the lambda below must capture nothing to convert to the plain function
    // pointer the engine takes.
    static std::vector<call> calls;
    calls.clear();
    auto cb = [](uint32_t code, void* data, brenix_engine* en) { calls.push_back({code, data, en}); };
    int data = 0;
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI, 48000, nullptr, nullptr, cb, &data, &e);
    // Init calls the callback only for the lock and unlock around its zeroing of the record, so it
    // receives a null engine each time.
    ASSERT_EQ(calls.size(), 2u) << "only the zeroing is locked";
    EXPECT_EQ(calls[0].code, BRENIX_CB_LOCK);
    EXPECT_EQ(calls[1].code, BRENIX_CB_UNLOCK);
    for (const call& c : calls) {
        EXPECT_EQ(c.data, &data);
        EXPECT_EQ(c.engine, nullptr) << "the record is not built yet";
    }
    EXPECT_EQ(e.callback_data, &data);
    // 48000 / 882 is 54.42, truncated to 54.
    EXPECT_EQ(e.ext_piece, 48000 / 882);
    calls.clear();
    brenix_engine_deinit(&e);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, BRENIX_CB_LOCK);
    EXPECT_EQ(calls[1].code, BRENIX_CB_UNLOCK);
    // Deinit, unlike init, hands the callback the live engine.
    EXPECT_EQ(calls[0].engine, &e);
    EXPECT_EQ(e.ready, 0u);
}

// [SECTION] Profile keys

TEST_F(engine_test, midi_sync_selects_the_sync_source) {
    struct row { const char* value; int32_t source; } rows[] = {
        {nullptr, -1}, {"0", 256}, {"1", -1}, {"2", 4}, {"3", 0}, {"6", 3}, {"-5", -1},
    };
    // The key is read at init, so each row sets or removes it and then builds a new engine; an
    // unset key, "1" and "-5" all give -1.
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "unset");
        if (r.value) kprofile_set_str_value("midi_sync", r.value, nullptr);
        else kprofile_remove_key("midi_sync", nullptr);
        init(BRENIX_ENGINE_NO_GFX);
        EXPECT_EQ(e.midi_kbd->sync_source, r.source);
        brenix_engine_deinit(&e);
    }
}

TEST_F(engine_test, keyboard_channels_velocity_and_octave_come_from_the_profile) {
    // The key holds a 1-based channel for the second keyboard: "16" gives 15 and "1" gives 0,
    // while "0" gives 0xFF and an unset key gives 0.
    struct row { const char* value; uint8_t channel; } rows[] = {
        {nullptr, 0}, {"0", 0xFF}, {"1", 0}, {"16", 15},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "unset");
        if (r.value) kprofile_set_str_value("midi_kbd2_ch", r.value, nullptr);
        else kprofile_remove_key("midi_kbd2_ch", nullptr);
        init(BRENIX_ENGINE_NO_GFX);
        EXPECT_EQ(e.midi_kbd->channel[1], r.channel);
        EXPECT_EQ(e.midi_kbd->channel[0], 0) << "keyboard 1 keeps channel 1";
        brenix_engine_deinit(&e);
    }
    kprofile_set_str_value("midi_no_vel", "0", nullptr);  // set at all: no velocity
    // Stored as given, so the offset can be negative.
    kprofile_set_int_value("midi_oct_off", -2, nullptr);
    init(BRENIX_ENGINE_NO_GFX);
    EXPECT_EQ(e.midi_kbd->no_velocity, 1);
    EXPECT_EQ(e.midi_kbd->octave_offset, -2);
}

TEST_F(engine_test, undosize_sets_the_undo_limit) {
    // The value is read in KiB and halved: "64" gives 64 * 1024 / 2 = 32 KiB, and a negative value
    // gives a limit of 0.
    struct row { const char* value; uint64_t limit; } rows[] = {
        {nullptr, 1024u * 1024}, {"64", 32u * 1024}, {"-3", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "unset");
        if (r.value) kprofile_set_str_value("undosize", r.value, nullptr);
        else kprofile_remove_key("undosize", nullptr);
        init(BRENIX_ENGINE_NO_MIDI);
        EXPECT_EQ(e.undo.data_limit, r.limit);
        brenix_engine_deinit(&e);
    }
}

// [SECTION] Shared lists and the record ring

TEST_F(engine_test, effect_types_are_the_plain_effects_of_the_first_two_groups) {
    init(BRENIX_ENGINE_NO_MIDI);
    std::vector<std::string> names;
    // Each entry is a module function called with module -1, a GET_NAME event and no net; it
    // returns the type's name.
    for (int i = 0; i < brenix_effect_types_count; i++) {
        msynth_event evt{};
        evt.command = MSYNTH_CMD_GET_NAME;
        names.push_back((const char*)brenix_effect_types[i](-1, &evt, nullptr));
    }
    // Compressor and Modulator do their own input mixing; the third group is never asked.
    EXPECT_EQ(names, std::vector<std::string>({"Amplifier", "DC Blocker", "Delay", "Distortion", "Echo", "EQ",
                                               "Filter", "Filter Pro", "Flanger", "LFO", "Loop", "Pitch shifter",
                                               "Reverb", "Vocal filter", "Vibrato", "WaveShaper"}));
    brenix_engine_deinit(&e);
    // A second init does not append to the shared list, so the count stays 16.
    init(BRENIX_ENGINE_NO_MIDI);
    EXPECT_EQ(brenix_effect_types_count, 16) << "built once";
}

TEST_F(engine_test, the_record_ring_has_room_only_while_recording) {
    // Right after init nothing is recording, so there is no room even though the ring is empty.
    init(BRENIX_ENGINE_NO_MIDI);
    EXPECT_FALSE(brenix_record_has_room(&e));
    e.recording = 1;
    EXPECT_TRUE(brenix_record_has_room(&e));
    // Bytes in use are (wp - rp) mod 8192, and there is room while that is at most 8175. At rp 0
    // and wp 8176 the ring is full. At rp 100 and wp 84, 84 - 100 wraps to 8176, also full. At rp
    // 8000 and wp 7983 it wraps to 8175, so there is still room.
    struct row { uint32_t rp, wp; bool room; } rows[] = {
        {0, 8175, true}, {0, 8176, false}, {100, 84, false}, {8000, 8000 + 8175 - 8192, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rp) + " " + std::to_string(r.wp));
        e.rec.rp = r.rp;
        e.rec.wp = r.wp;
        EXPECT_EQ(brenix_record_has_room(&e), r.room);
    }
    // Only state 1 takes samples; state 2 gets no room even with an empty ring.
    e.recording = 2;  // stopping
    e.rec.rp = e.rec.wp = 0;
    EXPECT_FALSE(brenix_record_has_room(&e));
    brenix_engine_deinit(&e);
    // NO_UNDO leaves rec.ring NULL, so recording finds no room.
    init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO);
    e.recording = 1;
    EXPECT_FALSE(brenix_record_has_room(&e)) << "no ring";
}

// [SECTION] Teardown

TEST_F(engine_test, init_deinit_init_cycles_end_with_nothing_left) {
    // Each round builds patterns, a clone, a module and an undo action before deinit; memory
    // returns to the baseline each time, so deinit frees all of them, including the 100 bytes the
    // undo action holds.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        init(BRENIX_ENGINE_CREATE_PATTERN | BRENIX_ENGINE_NET_FLAG, some_window);
        int s = brenix_new_pattern(64, 8, 32, 0, 9, &e);
        brenix_update_pattern_icon(s, &e);
        brenix_set_pattern_name(s, "Lead", &e);
        brenix_clone_pattern(s, 96, 0, &e);
        brenix_sort_patterns(&e);
        msynth_add_module(-1, nullptr, "Synth", 0, 0, 0, 0, e.bpm, e.tpl, e.net);
        undo_action a{};
        a.data = kmem_new(100, "test");
        EXPECT_EQ(undo_add_action(&a, &e.undo), 0);
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage);
    }
}

// Regression: an engine made not ready and freed before it was set ready kept everything.
TEST_F(engine_test, an_engine_that_never_became_ready_is_freed_whole) {
    init(BRENIX_ENGINE_NOT_READY | BRENIX_ENGINE_CREATE_PATTERN, some_window);
    ASSERT_EQ(e.ready, 0u);
    brenix_engine_deinit(&e);
    EXPECT_EQ(kmem_get_usage(), usage);
    EXPECT_EQ(e.net, nullptr);
    EXPECT_EQ(e.pats, nullptr);
    brenix_engine_deinit(&e);  // a second deinit finds nothing to free
    EXPECT_EQ(kmem_get_usage(), usage);
}

// Every allocation of an init may fail: the parts made stay usable, the rest stays NULL,
// and the deinit frees exactly what was made.
TEST_F(engine_test, every_allocation_failure_of_an_init_is_survived_without_a_leak) {
    // Stdout is captured because failed allocations print there; the output is searched at the
    // end.
    testing::internal::CaptureStdout();
    int steps = 0;
    // The allowance grows by 1 KiB per step up to about 2 MB, so failures land at many points of
    // init; the loop stops at the first step where init built every part.
    for (uint64_t extra = 0; extra < 2000000; extra += 1024, steps++) {
        // The limit covers init only; it is cleared before the checks and the deinit so that they
        // run without it.
        kmem_set_test_limit(usage + extra);
        init(BRENIX_ENGINE_CREATE_PATTERN, some_window);
        kmem_set_test_limit(0);
        brenix_pattern* p = brenix_get_pattern(0, &e);
        if (p) {
            EXPECT_EQ(p->lines, 32);
            brenix_sort_patterns(&e);
            // 5292 frames a line is tpl 6 times 882, the per-tick frame count at 44100 Hz.
            EXPECT_EQ(brenix_get_proj_frames(&e), 32 * 5292) << "the engine's own rate without a net";
        }
        // The listed parts all exist only once the limit no longer cuts init short.
        bool whole = e.net && e.midi_kbd && e.rec.ring && e.keys && e.ui_events && e.play_states && p &&
                     e.icons && e.name;
        brenix_engine_deinit(&e);
        // ASSERT rather than EXPECT, so the first leaking limit ends the test and the message
        // names it.
        ASSERT_EQ(kmem_get_usage(), usage) << "at limit +" << extra;
        if (whole) break;
    }
    std::string out = testing::internal::GetCapturedStdout();
    // More than 10 steps shows that init failed at many different limits before it completed.
    EXPECT_GT(steps, 10);
    EXPECT_NE(out.find("MEM ALLOC ERROR"), std::string::npos);
}

}  // namespace
