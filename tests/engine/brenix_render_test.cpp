// tests/engine/brenix_render_test.cpp: the real-time render of the song: tick length, pieces
// and sub-pieces, the line advance (playing list, play states, jumps, pattern loops, song
// end), the stop effect ending a line, output conversion with its clamp and clip counter,
// the metronome, snapshots, and the external clock at low rates.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "engine/brenix_midi_in.h"
#include "engine/brenix_player.h"
#include "test_support.h"
#include "engine/brenix_probe.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

class render : public ::testing::Test {
protected:
    test_song s;
    int       a = 0;  // a probe module
    void SetUp() override {
        s.init(0);
        a = s.add_probe();
    }
    void TearDown() override { s.deinit(); }
    // Frames of the NOTE_ON events, in order.
    std::vector<int64_t> note_on_frames(int mod = -1) {
        std::vector<int64_t> f;
        for (const probe_event& p : probe_events(MSYNTH_CMD_NOTE_ON, mod)) f.push_back(p.frame);
        return f;
    }
};

// [SECTION] Tick length and pieces

TEST(render_tick, frames_per_tick_follow_rate_and_bpm) {
    struct row {
        int      rate;
        uint16_t bpm;
        uint32_t fpt256;
    };
    const row rows[] = {
        {44100, 125, 225792},  // 882 frames a tick
        {48000, 120, 256000},
        {44100, 0, 28224000},  // a BPM of 0 from a file counts as 1
        {8000, 16000, 320},
        {20, 16000, 1},        // never 0: a tick of no length would never end
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.bpm) + " BPM");
        brenix_engine e;
        memset(&e, 0, sizeof(e));
        e.freq = r.rate;
        e.bpm = r.bpm;
        EXPECT_EQ(brenix_frames_per_tick256(&e), r.fpt256);
    }
}

TEST_F(render, request_is_cut_into_pieces_of_the_net_block) {
    struct row {
        int              frames;
        std::vector<int> renders;
    };
    const row rows[] = {
        {2048, {882, 882, 284}},
        {882, {882}},
        {1, {1}},
        {0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.frames);
        probe_clear();
        EXPECT_EQ(s.render(r.frames), 1u);
        EXPECT_EQ(probe.renders, r.renders);
        EXPECT_EQ(s.last_silent, 1);  // nothing audible
    }
}

TEST_F(render, engine_not_ready_renders_nothing) {
    s.e.ready = 0;
    EXPECT_EQ(s.render(512), 0u);
    EXPECT_EQ(s.last_silent, 1);
    EXPECT_TRUE(probe.renders.empty());
    s.e.ready = 1;
    EXPECT_EQ(brenix_render(nullptr, &s.e), 0u);
    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.frames = 10;
    EXPECT_EQ(brenix_render(&q, nullptr), 0u);
    EXPECT_EQ(q.silent, 1);
}

TEST_F(render, lines_fall_on_tick_boundaries_from_the_play_command) {
    struct row {
        uint16_t bpm;
        uint8_t  tpl;
        int      request;  // frames per request
    };
    const row rows[] = {
        {125, 6, 2048}, {125, 3, 300}, {120, 4, 1024}, {97, 5, 4096},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bpm) + " BPM, TPL " + std::to_string(r.tpl));
        int p = s.pattern(8, 1, 0);
        for (int l = 0; l < 8; l++) s.set(p, 0, l, cell_of(61, 0, a + 1));
        s.e.bpm = r.bpm;
        s.e.tpl = r.tpl;
        s.queue_play(0);
        probe_clear();
        while (probe.next < 5 * 6 * 2000) s.render(r.request);
        uint32_t fpt = brenix_frames_per_tick256(&s.e);
        // Every line has a note; after line 7 the song starts again at line 0.
        std::vector<int64_t> expect;
        for (int64_t l = 0;; l++) {
            int64_t f = (l * r.tpl * fpt + 255) / 256;  // the first frame at or after the tick
            if (f > probe.next) break;
            expect.push_back(f);
        }
        EXPECT_EQ(note_on_frames(), expect);
        s.stop();
        brenix_remove_pattern(p, &s.e);
    }
}

TEST_F(render, play_command_plays_the_first_line_at_the_start_of_the_piece) {
    int p = s.pattern(4, 2, 0);
    s.set(p, 0, 0, cell_of(61, 0, a + 1));
    s.set(p, 1, 1, cell_of(62, 0, a + 1));
    s.render(1000);  // stopped: nothing plays
    EXPECT_TRUE(note_on_frames().empty());
    s.queue_play(0);
    probe_clear();
    s.render(2048);
    s.render_ticks(6);
    auto on = probe_events(MSYNTH_CMD_NOTE_ON);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].frame, 0);
    EXPECT_EQ(on[0].offset, 0);
    EXPECT_EQ(on[0].evt.id, p * 65536 + 0);
    EXPECT_EQ(on[1].frame, 6 * TICK_FRAMES);
    EXPECT_EQ(on[1].evt.id, p * 65536 + 1);
    // PLAY reached the modules that ask for it, at the same frame.
    ASSERT_FALSE(probe_events(MSYNTH_CMD_PLAY).empty());
    EXPECT_EQ(probe_events(MSYNTH_CMD_PLAY)[0].frame, 0);
    EXPECT_EQ(s.e.playing, 1);
}

// [SECTION] Song end, loops and jumps

TEST_F(render, song_end_wraps_to_the_restart_line_with_note_offs_first) {
    int p = s.pattern(32, 2, 0);
    s.set(p, 0, 31, cell_of(61, 0, a + 1));
    s.set(p, 1, 16, cell_of(64, 0, a + 1));
    s.e.restart_line = 16;
    s.queue_play(30);
    probe_clear();
    s.render_ticks(3 * 6 - 1);
    // Line 30 at 0, 31 at 6 ticks, then 16 at 12 ticks: the note of line 31 ends first.
    std::vector<std::string> got;
    for (const probe_event& e : probe.events) {
        if (e.command != MSYNTH_CMD_NOTE_ON && e.command != MSYNTH_CMD_NOTE_OFF) continue;
        got.push_back((e.command == MSYNTH_CMD_NOTE_ON ? "on " : "off ") +
                      std::to_string(e.frame / TICK_FRAMES) + " #" + std::to_string(e.evt.id));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"on 6 #0", "off 12 #0", "on 12 #1"}));
    EXPECT_EQ(s.e.line, 16);
}

TEST_F(render, song_end_stops_or_runs_on_while_recording) {
    struct row {
        const char* name;
        uint8_t     stop_at_end;
        int32_t     recording;
        int         line;     // after two lines past the end
        int         playing;
    };
    const row rows[] = {
        {"stop at end", 1, 0, 7, 0},
        {"recording runs past the end", 0, 1, 9, 1},
        {"wraps to the restart line", 0, 0, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int p = s.pattern(8, 1, 0);
        s.set(p, 0, 7, cell_of(61, 0, a + 1));
        s.e.stop_at_end = r.stop_at_end;
        s.e.restart_line = 0;
        s.queue_play(6);
        s.e.recording = r.recording;
        probe_clear();
        s.render_ticks(3 * 6 + 1);
        EXPECT_EQ(s.e.line, r.line);
        EXPECT_EQ(s.e.playing, r.playing);
        if (r.stop_at_end) {
            // The note of the last line ends with the stop, and STOP reached the module.
            EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_OFF).size(), 1u);
            EXPECT_EQ(probe_events(MSYNTH_CMD_STOP).size(), 1u);
        }
        s.e.recording = 0;
        s.e.stop_at_end = 0;
        s.stop();
        brenix_remove_pattern(p, &s.e);
    }
}

TEST_F(render, pattern_loop_repeats_and_moves_to_the_queued_pattern) {
    // Each line's note tells the line: 1.. in the looped pattern, 50.. in the queued one.
    int lp = s.pattern(16, 1, 32);
    int qp = s.pattern(16, 1, 64);
    for (int l = 0; l < 16; l++) {
        s.set(lp, 0, l, cell_of(1 + l, 0, a + 1));
        s.set(qp, 0, l, cell_of(50 + l, 0, a + 1));
    }
    s.queue_play(32, lp);
    probe_clear();
    while (probe_events(MSYNTH_CMD_NOTE_ON).size() < 40) {
        s.render(TICK_FRAMES);
        if (probe_events(MSYNTH_CMD_NOTE_ON).size() == 20) s.e.queued_pat = qp;
    }
    std::vector<int> notes, expect;
    for (const probe_event& e : probe_events(MSYNTH_CMD_NOTE_ON)) notes.push_back(e.evt.note.note + 1);
    for (int i = 0; i < 40; i++) expect.push_back(i < 32 ? 1 + i % 16 : 50 + (i - 32));
    EXPECT_EQ(notes, expect);
    EXPECT_EQ(s.e.looped_pat, qp);
    EXPECT_EQ(s.e.line, 64 + 7);
}

TEST_F(render, jump_effect_counts_by_its_mode) {
    struct row {
        int mode;
        int value;
        int target;  // the line after line 10
    };
    // The pattern starts at line 8; the jump stands on line 10.
    const row rows[] = {
        {0, 5, 5}, {1, 3, 11}, {2, 2, 6}, {3, 2, 13}, {4, 2, 9}, {7, 20, 20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode));
        int p = s.pattern(32, 2, 8);
        s.set(p, 0, 2, cell_of(0, 0, 0, BRENIX_FX_JUMP_MODE, 0, r.mode));
        s.set(p, 1, 2, cell_of(0, 0, 0, BRENIX_FX_JUMP, 0, r.value));
        s.queue_play(10);
        s.render_ticks(7);
        EXPECT_EQ(s.e.line, r.target);
        s.stop();
        brenix_remove_pattern(p, &s.e);
    }
}

// [SECTION] Playing list and play states

TEST_F(render, stop_effect_ends_the_line_for_every_track) {
    // A note after the stop on the same line would sound with nothing left to end it.
    int p = s.pattern(4, 4, 0);
    s.set(p, 0, 0, cell_of(61, 0, a + 1));
    s.set(p, 1, 0, cell_of(62, 0, a + 1, BRENIX_FX_STOP));
    s.set(p, 2, 0, cell_of(63, 0, a + 1));
    s.set(p, 3, 0, cell_of(64, 0, a + 1));
    s.queue_play(0);
    probe_clear();
    s.render_ticks(12);
    ASSERT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 1u);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON)[0].evt.note.note, 60);
    ASSERT_EQ(probe_events(MSYNTH_CMD_NOTE_OFF).size(), 1u);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_OFF)[0].frame, 0);
    EXPECT_EQ(s.e.playing, 0);
}

TEST_F(render, patterns_never_share_a_play_state) {
    // A pattern that starts when no state is free stays silent instead of playing on the
    // state of another (whose notes it would then cut, or leave hanging when it ends).
    s.e.play_states_count = 2;
    int p0 = s.pattern(8, 1, 0, 0);
    int p1 = s.pattern(8, 1, 4, 32);
    for (int l = 0; l < 8; l++) {
        s.set(p0, 0, l, cell_of(61, 0, a + 1));
        s.set(p1, 0, l, cell_of(62, 0, a + 1));
    }
    s.e.stop_at_end = 1;
    s.queue_play(0);
    probe_clear();
    s.render(1);
    int held = s.e.pats_info[p0].state_ptr;
    for (int k = 0; k < 2; k++) s.e.play_states[k].busy = 1;  // as if the other were lost
    for (int t = 0; t < 6 * 13; t++) {
        s.render(TICK_FRAMES);
        std::set<int> states;
        int listed = 0;
        for (int i = 0; i < BRENIX_PLAY_LIST_SIZE && s.e.playing_list[i] >= 0; i++, listed++)
            states.insert(s.e.pats_info[s.e.sorted[s.e.playing_list[i]]].state_ptr);
        ASSERT_EQ((int)states.size(), listed) << "two patterns on one state at tick " << t;
    }
    EXPECT_EQ(s.e.pats_info[p0].state_ptr, held);
    std::set<int32_t> sounding;
    int p0_notes = 0, p1_notes = 0;
    for (const probe_event& e : probe.events) {
        if (e.command == MSYNTH_CMD_NOTE_ON) {
            sounding.insert(e.evt.id);
            (e.evt.id >> 16 == p0 ? p0_notes : p1_notes)++;
        }
        if (e.command == MSYNTH_CMD_NOTE_OFF) sounding.erase(e.evt.id);
    }
    EXPECT_EQ(p0_notes, 8) << "the first pattern plays all its lines";
    EXPECT_EQ(p1_notes, 0) << "the second finds no state and stays silent";
    EXPECT_TRUE(sounding.empty()) << "a note hangs";
}

TEST_F(render, positions_set_while_stopped_do_not_use_the_pool_up) {
    int p[2];
    for (int i = 0; i < 2; i++) {
        p[i] = s.pattern(8, 1, 0, 32 * i);
        s.set(p[i], 0, 0, cell_of(61 + i, 0, a + 1));
    }
    for (int i = 0; i < 100; i++) brenix_set_line(i % 3, &s.e);
    s.queue_play(0);
    probe_clear();
    s.render_ticks(2);
    EXPECT_NE(s.e.pats_info[p[0]].state_ptr, s.e.pats_info[p[1]].state_ptr);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 2u);
    int busy = 0;
    for (int k = 0; k < s.e.play_states_count; k++) busy += s.e.play_states[k].busy;
    EXPECT_EQ(busy, 2);
}

TEST_F(render, muted_pattern_gets_note_off_at_the_next_line_and_stays_silent) {
    int p = s.pattern(8, 1, 0);
    for (int l = 0; l < 8; l++) s.set(p, 0, l, cell_of(61, 0, a + 1));
    s.queue_play(0);
    probe_clear();
    s.render_ticks(5);  // line 0
    s.e.pats_info[p].flags |= BRENIX_PAT_INFO_MUTE;
    s.render_ticks(6 * 3);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 1u);
    ASSERT_EQ(probe_events(MSYNTH_CMD_NOTE_OFF).size(), 1u);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_OFF)[0].frame, 6 * TICK_FRAMES);
}

// [SECTION] Output

TEST_F(render, sixteen_bit_output_truncates_and_clamps) {
    struct row {
        float   in;
        int16_t out;
    };
    const row rows[] = {
        {0.5f, 16384},  {-0.5f, -16384}, {1.0f, 32767},      {-1.0f, -32768},
        {2.0f, 32767},  {-3.0f, -32768}, {0.99999f, 32767},  {1e-5f, 0},
        {-1e-5f, 0},    {0.25f, 8192},   {std::numeric_limits<float>::quiet_NaN(), 32767},
    };
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        probe.out[a] = r.in;
        for (int channels : {1, 2}) {
            s.render(37, channels);  // 4 runs of 8 and a tail of 5 per channel
            for (int i = 0; i < 37 * channels; i++) ASSERT_EQ(s.buf[i], r.out) << "sample " << i;
        }
        float f[2 * 37];
        s.render(37, 2, 2, f);
        if (!std::isnan(r.in)) {
            EXPECT_EQ(f[11], r.in);
        }
        EXPECT_EQ(s.last_silent, 0);
    }
}

TEST_F(render, runs_of_eight_and_the_tail_give_the_same_samples) {
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    // A ramp from -1.5 to 1.5 over each request crosses both clamps and zero.
    probe.wave = [](int64_t frame) { return -1.5f + 3.0f * (float)(frame % 101) / 100.0f; };
    for (int frames : {101, 8, 9, 15}) {
        SCOPED_TRACE(frames);
        probe_clear();
        s.render(frames, 2);
        for (int i = 0; i < frames; i++) {
            float x = -1.5f + 3.0f * (float)(i % 101) / 100.0f;
            float v = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
            ASSERT_EQ(s.buf[2 * i], (int16_t)v) << "frame " << i;
            ASSERT_EQ(s.buf[2 * i + 1], (int16_t)v) << "frame " << i;
        }
    }
}

TEST_F(render, clip_counter_lights_for_a_second_at_full_scale) {
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    struct row {
        float value;
        int   after;  // countdown after a 1000-frame request
    };
    const row rows[] = {{0.999f, 0}, {1.0f, 44100}, {-1.0f, 44100}, {-0.5f, 43100}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        probe.out[a] = r.value;
        s.render(1000);
        EXPECT_EQ(s.e.clip_countdown, r.after);
    }
    probe.out[a] = 0.0f;
    for (int i = 0; i < 50; i++) s.render(1000);
    EXPECT_EQ(s.e.clip_countdown, 0);
}

TEST_F(render, muted_output_and_missing_buffer_convert_nothing) {
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    probe.out[a] = 0.5f;
    s.render(64, 2, 1, nullptr);
    EXPECT_EQ(s.last_silent, 0);
    // No output buffer: the net still runs, nothing is audible unless recording.
    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.frames = 64;
    q.out_channels = 2;
    q.out_type = 1;
    probe_clear();
    EXPECT_EQ(brenix_render(&q, &s.e), 1u);
    EXPECT_EQ(probe.renders, std::vector<int>{64});
    EXPECT_EQ(q.silent, 1);
    s.e.net->mods[0].flags |= MSYNTH_FLAG_MUTE;
    std::fill(s.buf, s.buf + 128, (int16_t)7);
    s.render(64);
    EXPECT_EQ(s.buf[10], 7) << "a muted Output module is not converted";
    EXPECT_EQ(s.last_silent, 1);
}

// [SECTION] Metronome

TEST_F(render, metronome_click_due_near_the_piece_end_starts_earlier) {
    // Line 4 (a beat at TGRD 4) falls 10 frames before the end of an 882-frame piece.
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    s.pattern(64, 1, 0);
    s.queue_play(0);
    s.e.recording = 1;
    s.e.rec.metronome = 256;
    int tick_line4 = 4 * 6 * TICK_FRAMES;
    s.render(tick_line4 - 872);
    s.render(TICK_FRAMES, 1);
    int first = -1;
    for (int i = 0; i < TICK_FRAMES && first < 0; i++)
        if (s.buf[i] != 0) first = i;
    // The click is 44100 / 600 = 73 frames long and its first sample is the shape's 0.
    EXPECT_EQ(first, 882 - 73 + 1);
    int sum = 0;
    for (int i = 809; i < TICK_FRAMES; i++) sum += s.buf[i];
    EXPECT_GT(sum, 0);
    s.e.recording = 0;
}

TEST_F(render, metronome_with_a_time_grid_of_zero_clicks_every_line) {
    // A grid of 0 from a file must not divide by zero: it counts as one line per beat.
    struct row {
        uint8_t grid;
        int     clicks;  // on lines 0..4
    };
    const row rows[] = {{0, 5}, {4, 2}, {2, 3}};
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    s.pattern(64, 1, 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.grid);
        s.e.tgrd = r.grid;
        s.e.tgd2 = 0;
        s.queue_play(0);
        s.e.recording = 1;
        s.e.rec.metronome = 256;
        s.render(5 * 6 * TICK_FRAMES, 1);
        // Line k begins at a piece boundary, so its click fills the 73 frames before it.
        int clicks = 0;
        for (int k = 0; k < 5; k++) {
            int from = k == 0 ? 0 : k * 6 * TICK_FRAMES - 73, sum = 0;
            for (int i = from; i < from + 73; i++) sum += s.buf[i];
            clicks += sum > 0;
        }
        EXPECT_EQ(clicks, r.clicks);
        s.e.recording = 0;
        s.stop();
    }
}

// [SECTION] Snapshots

TEST_F(render, snapshots_tell_the_line_and_level_heard_at_a_time) {
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    probe.out[a] = 0.5f;
    s.pattern(64, 1, 0);
    s.queue_play(0);
    uint32_t t0 = s.next_time();
    s.render(44100);  // one second: 64 entries, a line is 0.12 s
    struct row {
        double seconds;
        int    line;
    };
    const row rows[] = {{0.0, 0}, {0.13, 1}, {0.5, 4}, {0.97, 8}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.seconds);
        uint32_t t = t0 + (uint32_t)(r.seconds * 50000);
        EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, t, &s.e) / 32, (uint32_t)r.line);
        EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LEFT, t, &s.e), 16384u >> 7);
        EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_RIGHT, t, &s.e), 16384u >> 7);
    }
    EXPECT_EQ(brenix_get_snapshot_value(7, t0, &s.e), 0u);
    // Asked for a time long after every request: slot 0 answers with its last entry.
    for (int i = 0; i < 3; i++) s.render(1000);  // the fourth request after this one is slot 0
    uint32_t late = s.time + 100 * 50000;
    int32_t c0 = s.e.snap_count[0];
    ASSERT_GT(c0, 0);
    EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, late, &s.e),
              (uint32_t)s.e.snap_line[0][c0 - 1]);
    s.e.snap_count[0] = 0;
    EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, late, &s.e),
              (uint32_t)s.e.snap_line[0][0]);
}

// Play starts a tick before its first line (line -1, tick TPL - 1): that position came back
// unsigned, as line 134217727, and sent the timeline's view past the song for good. A
// position before the song's start reads as line 0; elsewhere, past the song's end too, it
// is the line itself.
TEST_F(render, snapshot_line_before_the_song_start_is_line_0) {
    s.pattern(64, 1, 0);
    s.e.tpl = 6;
    struct row {
        const char* what;
        int32_t     line, tick;
        uint32_t    want;  // in 1/32 lines
    } rows[] = {
        {"play start: the last tick before line 0", -1, 5, 0},
        {"the first tick before line 0", -1, 0, 0},
        {"line 0", 0, 0, 0},
        {"line 3, half way", 3, 3, 3 * 32 + 16},
        {"past the song's end", 70, 0, 70 * 32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        s.e.line = r.line;
        s.e.tick = r.tick;
        uint32_t t = s.next_time();
        s.render(64);  // stopped: the position stays
        EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, t, &s.e), r.want);
    }
}

TEST_F(render, snapshot_levels_of_float_output_and_silence) {
    msynth_add_link(1, 0, (uint32_t)a, -1, s.e.net);
    probe.out[a] = 0.5f;
    float f[2 * 2048];
    uint32_t t0 = s.next_time();
    s.render(2048, 2, 2, f);
    EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LEFT, t0 + 10, &s.e), 16383u >> 7);
    probe.out[a] = 0.0f;
    uint32_t t1 = s.next_time();
    s.render(2048, 1);
    EXPECT_EQ(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LEFT, t1 + 10, &s.e), 0u);
    EXPECT_EQ(s.last_silent, 1);
}

// [SECTION] External clock

TEST(render_clock, external_clock_below_882_hz_still_advances) {
    // rate / 882 is 0 below 882 Hz: a piece of 0 frames would make the render loop forever.
    test_song s;
    s.init(0, 500);
    s.e.sync_flags |= BRENIX_SFGS_MIDI_TEMPO;
    s.e.ext_clock = 1;
    s.pattern(8, 1, 0);
    s.queue_play(0);
    s.e.ext_ticks = 0;
    EXPECT_EQ(s.render(100), 1u);
    EXPECT_EQ(s.e.playing, 1);
    // Each clock tick is one tick of the song, whatever the rate.
    int line = s.e.line;
    s.e.ext_ticks = 6;
    s.render(5);
    EXPECT_EQ(s.e.line, line + 1);
    // Without the tempo flag the clock goes off at the next sub-piece.
    s.e.sync_flags &= ~BRENIX_SFGS_MIDI_TEMPO;
    s.render(20);
    EXPECT_EQ(s.e.ext_clock, 0);
    s.deinit();
}
