// tests/engine/brenix_transport_test.cpp: the rings between the interface and the audio
// thread (commands, key events, UI records, deferred events), the live keys with their note
// slots and the theremin, the transport calls rendered on the calling thread, their waits
// and time-outs, and one run against a real render thread (std::thread) for the
// ThreadSanitizer build.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/klog.h"
#include "base/kring_buf.h"
#include "base/kthread.h"
#include "base/ktime.h"
#include "engine/brenix_player.h"
#include "engine/brenix_shared.h"
#include "test_support.h"
#include "engine/brenix_probe.h"

class transport_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/transport_log.txt");
    }
    void TearDown() override {
        test_close_log();
        test_base_env::TearDown();
    }
};
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new transport_env);

// Every record waiting in the UI ring, taken out.
static std::vector<brenix_ui_event> drain_ui(brenix_engine* e) {
    std::vector<brenix_ui_event> out;
    brenix_ui_event u;
    while (kring_buf_read(e->ui_events, &u, sizeof(u)) == sizeof(u)) {
        kring_buf_next(e->ui_events, sizeof(u));
        out.push_back(u);
    }
    return out;
}

static std::vector<uint32_t> transport_codes(brenix_engine* e) {
    std::vector<uint32_t> codes;
    for (const brenix_ui_event& u : drain_ui(e))
        if (u.kind == BRENIX_UI_TRANSPORT) codes.push_back(u.transport);
    return codes;
}

static brenix_key_event key(int note, uint32_t flags, int mod = 0) {
    brenix_key_event k;
    memset(&k, 0, sizeof(k));
    k.note = note;
    k.vel = 128;
    k.mod = (uint16_t)mod;
    k.flags = flags;
    return k;
}

constexpr uint32_t DOWN = BRENIX_KEY_NOTE | BRENIX_KEY_DOWN | BRENIX_KEY_PC;
constexpr uint32_t UP = BRENIX_KEY_NOTE | BRENIX_KEY_PC;

// The live tracks of the notes on and off, in order: "on0", "off0", "on1".
static std::vector<std::string> live_notes() {
    std::vector<std::string> out;
    for (const probe_event& p : probe.events) {
        if (p.command != MSYNTH_CMD_NOTE_ON && p.command != MSYNTH_CMD_NOTE_OFF) continue;
        EXPECT_EQ((uint32_t)p.evt.id & 0xFFFF0000u, 0xFFFF0000u) << "a live track's id";
        out.push_back((p.command == MSYNTH_CMD_NOTE_ON ? "on" : "off") + std::to_string(p.evt.id & 0xFFFF));
    }
    return out;
}

class transport : public ::testing::Test {
protected:
    test_song s;
    int       a = 0;
    std::vector<uint32_t> callbacks;
    static void record_callback(uint32_t code, void* data, brenix_engine*) {
        ((transport*)data)->callbacks.push_back(code);
    }
    void SetUp() override {
        s.init(BRENIX_ENGINE_RUN_COMMANDS_NOW);
        a = s.add_probe();
        s.e.callback = record_callback;
        s.e.callback_data = this;
    }
    void TearDown() override { s.deinit(); }
    void keys(std::initializer_list<brenix_key_event> list) {
        for (const brenix_key_event& k : list) brenix_send_key_event(&k, &s.e);
    }
};

// [SECTION] Rings

TEST_F(transport, key_ring_keeps_255_events) {
    for (int i = 0; i < 256; i++) {
        brenix_key_event k = key(60, UP);  // releases of nothing: only their echo shows
        brenix_send_key_event(&k, &s.e);
    }
    drain_ui(&s.e);
    s.render(64);
    int echoes = 0;
    for (const brenix_ui_event& u : drain_ui(&s.e)) echoes += u.kind == BRENIX_UI_KEY_EVENT;
    EXPECT_EQ(echoes, 255);
    // Room again once read.
    keys({key(60, DOWN, a)});
    s.render(64);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 1u);
}

TEST_F(transport, key_events_wait_for_their_time) {
    keys({key(60, DOWN, a)});
    brenix_key_event later = key(62, DOWN, a);
    later.t = s.next_time() + 50000;  // one second after the next request's first frame
    brenix_send_key_event(&later, &s.e);
    s.render(1000);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 1u);
    for (int i = 0; i < 50; i++) s.render(1000);
    ASSERT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 2u);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON)[1].evt.note.note, 62);
}

TEST_F(transport, command_ring_takes_255_commands_and_drops_track_32) {
    brenix_command c;
    memset(&c, 0, sizeof(c));
    c.n = cell_of(61, 0, a + 1);
    c.track = 32;  // read and dropped
    for (int i = 0; i < 255; i++) EXPECT_EQ(brenix_send_command(&c, &s.e), 0) << i;
    EXPECT_EQ(brenix_send_command(&c, &s.e), -1);
    s.render(64);
    EXPECT_TRUE(probe_events(MSYNTH_CMD_NOTE_ON).empty());
    EXPECT_EQ(kring_buf_avail(s.e.commands), 0u);
    EXPECT_EQ(s.e.live_tracks, 0);
}

TEST_F(transport, commands_wait_for_their_time_and_latency) {
    // A time stamp is heard after the request's latency: due at stamp + latency.
    struct row {
        int latency;  // frames
        int frame;    // where the stamp plus the latency falls
    };
    const row rows[] = {{0, 4410}, {4410, 8818}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.latency);
        probe_clear();
        s.latency = r.latency;
        brenix_command c;
        memset(&c, 0, sizeof(c));
        c.n = cell_of(61, 0, a + 1);
        c.t = s.next_time() + 5000;  // 0.1 s after the next request's first frame
        brenix_send_command(&c, &s.e);
        while (probe_events(MSYNTH_CMD_NOTE_ON).empty() && probe.next < 44100) s.render(441);
        auto on = probe_events(MSYNTH_CMD_NOTE_ON);
        ASSERT_EQ(on.size(), 1u);
        // Taken at the first sub-piece (at most a tick) that starts at or after that frame.
        EXPECT_GE(on[0].frame, r.frame - 1);
        EXPECT_LE(on[0].frame, r.frame + TICK_FRAMES);
        brenix_stop(&s.e);
    }
    s.latency = 0;
}

TEST_F(transport, deferred_events_arrive_with_the_next_piece) {
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_SET_PHASE;
    for (int i = 0; i < 20; i++) {
        evt.offset = 100 + i;
        evt.i.val = i;
        brenix_add_msynth_event_NOT_SAFE(a, &evt, &s.e);
    }
    brenix_add_msynth_event_NOT_SAFE(99, &evt, &s.e);  // no such module
    EXPECT_EQ(s.e.deferred_count, 20u);
    EXPECT_EQ(s.e.deferred_room, 48u);
    s.render(300);
    auto got = probe_events(MSYNTH_CMD_SET_PHASE);
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(got[i].offset, 0);
        EXPECT_EQ(got[i].evt.i.val, i);
    }
    EXPECT_EQ(s.e.deferred_count, 0u);
}

// [SECTION] Live keys

TEST_F(transport, live_keys_take_tracks_round_robin) {
    struct row {
        const char*                   name;
        std::vector<brenix_key_event> events;
        std::vector<std::string>      expect;
    };
    const uint32_t midi_down = (DOWN & ~BRENIX_KEY_PC) | BRENIX_KEY_MIDI;
    const row rows[] = {
        {"two notes of a line take tracks 0 and 1", {key(60, DOWN, a), key(62, DOWN, a)}, {"on0", "on1"}},
        {"pressed twice: its note ends, then it starts on the next track",
         {key(60, DOWN, a), key(60, DOWN, a)}, {"on0", "off0", "on1"}},
        {"auto-repeat of a held key does nothing",
         {key(60, DOWN, a), key(60, DOWN | BRENIX_KEY_REPEAT, a)}, {"on0"}},
        {"a release ends the note", {key(60, DOWN, a), key(62, DOWN, a), key(60, UP, a)},
         {"on0", "on1", "off0"}},
        {"the same note from a MIDI keyboard is another key", {key(60, DOWN, a), key(60, midi_down, a)},
         {"on0", "on1"}},
        {"key 127 has no cell note", {key(127, DOWN, a)}, {}},
    };
    int line = 100;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        brenix_stop(&s.e);               // frees every slot and track
        brenix_set_line(line++, &s.e);   // a new line: the search starts at track 0
        probe_clear();
        for (const brenix_key_event& k : r.events) brenix_send_key_event(&k, &s.e);
        s.render(64);
        EXPECT_EQ(live_notes(), r.expect);
    }
    // Within a line the search goes on after the last track given; a new line starts again.
    brenix_stop(&s.e);
    brenix_set_line(50, &s.e);
    keys({key(60, DOWN, a), key(62, DOWN, a), key(60, UP, a), key(62, UP, a)});
    s.render(64);
    probe_clear();
    keys({key(65, DOWN, a), key(65, UP, a)});
    s.render(64);
    brenix_set_line(51, &s.e);
    keys({key(64, DOWN, a)});
    s.render(64);
    EXPECT_EQ(live_notes(), (std::vector<std::string>{"on2", "off2", "on0"}));
}

TEST_F(transport, notes_without_track_or_slot) {
    // 32 tracks sound; the 33rd note gets a slot without a track and stays silent.
    brenix_set_line(1, &s.e);  // a line of its own: the first note takes track 0
    for (int n = 0; n < 33; n++) keys({key(n, DOWN, a)});
    s.render(64);
    EXPECT_EQ(probe_events(MSYNTH_CMD_NOTE_ON).size(), 32u);
    probe_clear();
    keys({key(32, UP, a), key(0, UP, a)});
    s.render(64);
    EXPECT_EQ(live_notes(), (std::vector<std::string>{"off0"}));
    // 64 held notes fill every slot: the 65th is ignored.
    brenix_stop(&s.e);
    for (int n = 0; n < 64; n++) keys({key(n, DOWN, a)});
    s.render(64);
    EXPECT_EQ(s.e.keys->slots_used, 64u);
    brenix_key_event extra = key(100, DOWN, a);
    EXPECT_EQ(brenix_find_key_slot(&extra, 0, &s.e), nullptr);
}

TEST_F(transport, key_slots_shrink_from_the_top) {
    brenix_key_event k0 = key(10, DOWN), k1 = key(11, DOWN), k2 = key(12, DOWN);
    EXPECT_EQ(brenix_find_key_slot(&k0, 1, &s.e), nullptr);
    for (brenix_key_event* k : {&k0, &k1, &k2}) {
        brenix_key_slot* slot = brenix_find_key_slot(k, 0, &s.e);
        ASSERT_NE(slot, nullptr);
        slot->note = k->note;
        slot->flags = k->flags;
        slot->busy = 1;
    }
    EXPECT_EQ(s.e.keys->slots_used, 3u);
    EXPECT_EQ(brenix_find_key_slot(&k1, 0, &s.e), &s.e.keys->slots[1]);
    brenix_find_key_slot(&k1, 1, &s.e);
    EXPECT_EQ(s.e.keys->slots_used, 3u) << "slot 2 is still in use";
    brenix_find_key_slot(&k2, 1, &s.e);
    EXPECT_EQ(s.e.keys->slots_used, 1u);
    // A pitch event matches whatever its pitch.
    brenix_key_event t = key(15000, BRENIX_KEY_PITCH | BRENIX_KEY_DOWN);
    brenix_key_slot* slot = brenix_find_key_slot(&t, 0, &s.e);
    ASSERT_NE(slot, nullptr);
    slot->flags = t.flags;
    slot->note = t.note;
    slot->busy = 1;
    t.note = 9000;
    EXPECT_EQ(brenix_find_key_slot(&t, 0, &s.e), slot);
}

TEST_F(transport, theremin_takes_track_1_and_slides_while_held) {
    const uint32_t touch = BRENIX_KEY_PITCH | BRENIX_KEY_DOWN;
    keys({key(15000, touch, a)});
    s.render(64);
    auto on = probe_events(MSYNTH_CMD_NOTE_ON);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ((uint32_t)on[0].evt.id, 0xFFFF0001u);
    EXPECT_EQ(on[0].evt.note.pitch, 15000);
    probe_clear();
    keys({key(14000, touch, a)});
    s.render(2 * TICK_FRAMES);  // the slide runs on the live tracks' ticks
    auto pitch = probe_events(MSYNTH_CMD_SET_PITCH);
    ASSERT_FALSE(pitch.empty());
    EXPECT_EQ((uint32_t)pitch[0].evt.id, 0xFFFF0001u);
    EXPECT_EQ(pitch[0].evt.note.pitch, 15000 - 1000 / 6);  // a sixth of the way per tick
    EXPECT_TRUE(probe_events(MSYNTH_CMD_NOTE_ON).empty());
    probe_clear();
    keys({key(14000, BRENIX_KEY_PITCH, a)});
    s.render(64);
    EXPECT_EQ(live_notes(), (std::vector<std::string>{"off1"}));
}

TEST_F(transport, key_events_for_a_module_follow_its_midi_in_settings) {
    struct row {
        const char* name;
        uint32_t    midi_in;  // bit 0 takes keyboards, bits 1-5 channel + 1
        int         lgen;
        int         channel;
        bool        taken;
    };
    const row rows[] = {
        {"takes every keyboard", MSYNTH_MODULE_INPUT_MIDI, -1, 3, true},
        {"not a MIDI-in module", 0, -1, 0, false},
        {"the current module", 0, 1, 0, true},
        {"its channel", MSYNTH_MODULE_INPUT_MIDI | (4 << 1), -1, 3, true},
        {"another channel", MSYNTH_MODULE_INPUT_MIDI | (4 << 1), -1, 2, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        s.e.net->mods[a].midi_in_flags = r.midi_in;
        s.e.lgen = r.lgen == 1 ? a : -1;
        drain_ui(&s.e);
        brenix_key_event k = key(60, DOWN | BRENIX_KEY_MIDI | (uint32_t)r.channel << BRENIX_KEY_CHANNEL_SHIFT);
        brenix_handle_key_event(0, &k, a, &s.e);
        auto ui = drain_ui(&s.e);
        EXPECT_EQ(ui.size(), r.taken ? 1u : 0u);
        if (r.taken && !ui.empty()) {
            EXPECT_EQ(ui[0].key.mod, a);
        }
        brenix_stop(&s.e);
    }
    drain_ui(&s.e);
    brenix_key_event k = key(60, DOWN);
    brenix_handle_key_event(0, &k, 77, &s.e);  // no such module: dropped before the echo
    EXPECT_TRUE(drain_ui(&s.e).empty());
}

// [SECTION] Transport calls (rendered on this thread)

TEST_F(transport, stop_when_stopped_cleans_modules_and_keys) {
    keys({key(60, DOWN, a)});
    s.render(64);
    ASSERT_EQ(s.e.keys->slots_used, 1u);
    drain_ui(&s.e);
    callbacks.clear();
    probe_clear();
    EXPECT_EQ(brenix_stop(&s.e), 1);
    EXPECT_EQ(callbacks, (std::vector<uint32_t>{BRENIX_CB_SUSPEND, BRENIX_CB_RESUME}));
    EXPECT_EQ(probe_events(MSYNTH_CMD_CLEAN).size(), 1u);
    EXPECT_EQ(s.e.keys->slots_used, 0u);
    EXPECT_EQ(s.e.live_tracks, 0);
    EXPECT_EQ(s.e.live_state.sounding, 0u);
    EXPECT_EQ(transport_codes(&s.e), std::vector<uint32_t>{BRENIX_UI_CLEANED});
}

TEST_F(transport, play_from_the_current_line_a_given_line_or_a_pattern) {
    int p = s.pattern(16, 1, 32);
    s.set(p, 0, 0, cell_of(61, 0, a + 1));
    struct row {
        const char* name;
        int         line;
        uint8_t     use_line;
        int         pattern;
        int         expect_line;
        int         looped;
    };
    const row rows[] = {
        {"the current line", 99, 0, -1, 7, -1},
        {"a given line", 20, 1, -1, 20, -1},
        {"a pattern, in a loop", 0, 0, p, 32, p},
        {"a slot without pattern is no pattern", 3, 1, 77, 3, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        brenix_set_line(7, &s.e);
        drain_ui(&s.e);
        EXPECT_EQ(brenix_play(r.line, r.use_line, r.pattern, &s.e), 0);
        EXPECT_EQ(s.e.playing, 1);
        EXPECT_EQ(s.e.line, r.expect_line);
        EXPECT_EQ(s.e.looped_pat, r.looped);
        EXPECT_EQ(s.e.follow_play, 1);
        EXPECT_EQ(transport_codes(&s.e), std::vector<uint32_t>{BRENIX_UI_PLAY_STARTED});
        EXPECT_EQ(brenix_stop(&s.e), 0);
        EXPECT_EQ(s.e.playing, 0);
        EXPECT_EQ(s.e.follow_play, 0);
        EXPECT_EQ(transport_codes(&s.e), std::vector<uint32_t>{BRENIX_UI_STOPPED});
    }
}

TEST_F(transport, toggle_leaves_a_pattern_loop_and_the_song_goes_on) {
    int p = s.pattern(4, 1, 0);
    s.pattern(4, 1, 4);
    ASSERT_EQ(brenix_play(0, 0, p, &s.e), 0);
    EXPECT_EQ(s.e.looped_pat, p);
    drain_ui(&s.e);
    EXPECT_EQ(brenix_toggle_play(&s.e), 0);
    s.render(2);  // the loop ends when the audio thread reads the command
    EXPECT_EQ(s.e.looped_pat, -1);
    EXPECT_EQ(s.e.playing, 1);
    EXPECT_EQ(transport_codes(&s.e), std::vector<uint32_t>{BRENIX_UI_LOOP_LEFT});
    s.render_ticks(6 * 5);
    EXPECT_EQ(s.e.line, 5) << "past the looped pattern";
    EXPECT_EQ(brenix_toggle_play(&s.e), 0);
    EXPECT_EQ(s.e.playing, 0);
    EXPECT_EQ(brenix_toggle_play(&s.e), 0);
    EXPECT_EQ(s.e.playing, 1);
    brenix_stop(&s.e);
}

TEST_F(transport, set_position_moves_a_playing_or_stopped_song) {
    s.pattern(64, 1, 0);
    EXPECT_EQ(brenix_set_position(12, -1, &s.e), 0);
    EXPECT_EQ(s.e.line, 12);
    EXPECT_EQ(s.e.playing, 0);
    ASSERT_EQ(brenix_play(0, 0, -1, &s.e), 0);
    EXPECT_EQ(s.e.line, 12);
    EXPECT_EQ(brenix_set_position(40, -1, &s.e), 0);
    EXPECT_EQ(s.e.line, 40);
    EXPECT_EQ(s.e.playing, 1);
    brenix_stop(&s.e);
}

TEST_F(transport, set_line_and_jump_commands) {
    s.pattern(64, 1, 0);
    s.command(BRENIX_CMD_JUMP, 9);  // stopped: only the position
    s.render(2);
    EXPECT_EQ(s.e.line, 9);
    EXPECT_EQ(s.e.playing, 0);
    ASSERT_EQ(brenix_play(0, 0, -1, &s.e), 0);
    s.command(BRENIX_CMD_JUMP, 30);  // playing: stop, set line, play from there
    s.render(2);
    EXPECT_EQ(s.e.line, 30);
    EXPECT_EQ(s.e.playing, 1);
    s.command(BRENIX_CMD_SET_LINE, 3);  // stops, and leaves the line before the one meant
    s.render(2);
    EXPECT_EQ(s.e.playing, 0);
    EXPECT_EQ(s.e.line, 2);
    EXPECT_EQ(s.e.tick, s.e.tpl - 1);
}

TEST(transport_wait, stop_and_play_time_out_without_an_audio_thread) {
    // No thread renders this engine: each call gives up after 0.2 s, says so and logs it.
    test_song s;
    s.init(0);
    s.pattern(8, 1, 0);
    s.queue_play(0);
    s.render(64);
    ASSERT_EQ(s.e.playing, 1);
    size_t log_start = test_log_text().size();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(brenix_stop(&s.e), -1);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 5.0);  // a loaded machine stretches the 5 ms polls; 9999 read as ms is 10 s
    EXPECT_EQ(test_count_of(test_log_text().substr(log_start), "brenix_stop(): no answer"), 1);
    s.render(64);  // the stop arrives late
    EXPECT_EQ(s.e.playing, 0);
    EXPECT_EQ(brenix_play(0, 0, -1, &s.e), -1);
    EXPECT_EQ(test_count_of(test_log_text().substr(log_start), "brenix_play(): no answer"), 1);
    s.render(64);
    s.deinit();
}

// [SECTION] A real render thread

// How long the tests wait for the render thread to catch up after it stalled.
constexpr int CATCH_UP_MS = 30000;

// The application's arrangement: the stream renders the engine's slot under a mutex that
// the engine's lock callback takes; the slot's suspend takes it as well.
struct audio_thread {
    brenix_engine*         e = nullptr;
    kmutex                 lock;
    std::atomic<bool>      done{false};
    std::atomic<int>       requests{0};
    std::atomic<uint32_t>  last_render_ms{0};  // when the latest render ended
    std::atomic<uint32_t>  longest_gap_ms{0};  // longest time between two renders since reset
    std::thread            th;

    static void callback(uint32_t code, void* data, brenix_engine*) {
        audio_thread* a = (audio_thread*)data;
        if (code == BRENIX_CB_LOCK || code == BRENIX_CB_SUSPEND) kmutex_lock(&a->lock);
        if (code == BRENIX_CB_UNLOCK || code == BRENIX_CB_RESUME) kmutex_unlock(&a->lock);
    }
    void start(brenix_engine* engine) {
        e = engine;
        kmutex_init(&lock, 0);
        e->callback = callback;
        e->callback_data = this;
        last_render_ms = ktime_get_ms();
        th = std::thread([this] {
            int16_t out[2 * 512];
            while (!done) {
                brenix_render_request q;
                memset(&q, 0, sizeof(q));
                q.out_type = 1;
                q.out_buffer = out;
                q.out_channels = 2;
                q.frames = 512;
                q.out_time = ktime_get_ticks();
                q.out_latency = 512;
                kmutex_lock(&lock);
                brenix_render(&q, e);
                kmutex_unlock(&lock);
                requests++;
                uint32_t now = ktime_get_ms();
                longest_gap_ms = std::max<uint32_t>(longest_gap_ms, now - last_render_ms);
                last_render_ms = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    void stop() {
        done = true;
        th.join();
        e->callback = nullptr;
        kmutex_destroy(&lock);
    }
    ~audio_thread() {
        if (th.joinable()) stop();  // a failed assertion left it running
    }
    // A transport call that waits for this thread: true when it answered 0. The call gives up
    // after 0.2 s, and a loaded machine can keep this thread from its turn that long: -1 is
    // right then (half the wait without a render, up to now), and only then.
    template <typename F>
    bool answers(F call) {
        longest_gap_ms = 0;
        int result = call();
        if (result == 0) return true;
        uint32_t stall = std::max<uint32_t>(longest_gap_ms, ktime_get_ms() - last_render_ms);
        EXPECT_EQ(result, -1);
        EXPECT_GE(stall, 100u) << "no answer while the render thread kept its turns";
        return false;
    }
    // Waits until the commands in the ring have been carried out (the render that took them
    // has ended).
    bool catch_up() {
        if (!test_wait_until([&] { return kring_buf_avail(e->commands) == 0; }, CATCH_UP_MS)) return false;
        int seen = requests;
        return test_wait_until([&] { return requests >= seen + 2; }, CATCH_UP_MS);
    }
};

TEST(transport_wait, stop_retries_while_the_command_ring_is_full) {
    test_song s;
    s.init(0);
    s.pattern(8, 1, 0);
    s.queue_play(0);
    s.render(64);
    ASSERT_EQ(s.e.playing, 1);
    brenix_command filler;
    memset(&filler, 0, sizeof(filler));
    filler.track = 32;
    while (brenix_send_command(&filler, &s.e) == 0) {}
    size_t log_start = test_log_text().size();
    EXPECT_EQ(brenix_stop(&s.e), -1) << "no room within 0.2 s";
    EXPECT_EQ(test_count_of(test_log_text().substr(log_start), "brenix_stop(): the command ring stayed full"), 1);
    EXPECT_EQ(s.e.playing, 1);
    // With a thread that drains the ring, the retried STOP gets through and is answered; a
    // stop that a stalled thread left unanswered is asked again, until the song has stopped.
    audio_thread audio;
    audio.start(&s.e);
    for (int attempt = 0; attempt < 20 && brenix_shared_load(s.e.playing); attempt++) {
        if (!audio.answers([&] { return brenix_stop(&s.e); })) {
            EXPECT_TRUE(audio.catch_up());
        }
    }
    EXPECT_EQ(brenix_shared_load(s.e.playing), 0);
    audio.stop();
    s.deinit();
}

TEST(transport_thread, transport_calls_against_a_running_render_thread) {
    test_song s;
    s.init(0);
    int a = s.add_probe(true);
    probe.out[a] = 0.25f;
    int p = s.pattern(16, 4, 0);
    int q = s.pattern(16, 4, 16);
    for (int l = 0; l < 16; l++) {
        s.set(p, l % 4, l, cell_of(49 + l, 65, a + 1, l % 3 ? 0 : BRENIX_FX_VIBRATO, 0, 0x0420));
        s.set(q, l % 4, l, cell_of(37 + l, 0, a + 1, BRENIX_FX_ARPEGGIO, 0, 0x0407));
    }
    s.set(q, 3, 15, cell_of(0, 0, 0, BRENIX_FX_DELETE_EVENTS, 0, 0x0080));
    audio_thread audio;
    audio.start(&s.e);
    // False when a call found the render thread stalled: the round ends there.
    auto round_ok = [&](int round) {
        if (!audio.answers([&] { return brenix_play(0, 1, -1, &s.e); })) return false;
        EXPECT_EQ(brenix_shared_load(s.e.playing), 1);
        for (int n = 0; n < 8; n++) {
            brenix_key_event k = key(60 + n, DOWN, a);
            brenix_send_key_event(&k, &s.e);
            k.flags = UP;
            brenix_send_key_event(&k, &s.e);
            brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, ktime_get_ticks(), &s.e);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!audio.answers([&] { return brenix_set_position(20, -1, &s.e); })) return false;
        if (!audio.answers([&] { return brenix_play(0, 0, q, &s.e); })) return false;
        EXPECT_EQ(brenix_shared_load(s.e.looped_pat), q);
        if (!audio.answers([&] { return brenix_toggle_play(&s.e); })) return false;  // leaves the loop
        if (!audio.answers([&] { return brenix_stop(&s.e); })) return false;
        EXPECT_EQ(brenix_shared_load(s.e.playing), 0);
        EXPECT_EQ(brenix_stop(&s.e), 1);  // stopped: cleans on this thread
        EXPECT_EQ(brenix_set_position(round, -1, &s.e), 0);
        return true;
    };
    // A round cut short is played again once the thread has carried out the late commands and
    // the song has stopped.
    int rounds = 0;
    for (int attempt = 0; rounds < 5 && attempt < 20; attempt++) {
        SCOPED_TRACE(attempt);
        if (round_ok(rounds)) {
            rounds++;
            continue;
        }
        EXPECT_TRUE(audio.catch_up());
        EXPECT_TRUE(test_wait_until([&] { return brenix_stop(&s.e) == 1; }, CATCH_UP_MS));
    }
    EXPECT_EQ(rounds, 5) << "the render thread stalled in round after round";
    EXPECT_GT(audio.requests.load(), 10);
    audio.stop();
    EXPECT_FALSE(probe_events(MSYNTH_CMD_NOTE_ON).empty());
    EXPECT_EQ(s.e.keys->slots_used, 0u);
    s.deinit();
}
