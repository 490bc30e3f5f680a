// tests/engine/brenix_player_test.cpp: the pattern player and effect interpreter: note
// pitches and velocities, one row per effect code of the effect table (what each sends to
// the probe module, tick by tick, or what it changes in the song), the hand-over to the
// track on the left, and the effects that rewrite pattern cells.
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/small_math.h"
#include "engine/brenix_player.h"
#include "engine/brenix_shared.h"
#include "msynth/msynth_dsp.h"
#include "test_support.h"
#include "engine/brenix_probe.h"

// The test framework takes ownership of the environment object and runs its set-up once, before
// any test in this binary.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// The probe's log as text, tick by tick: "on t0 #0 n60 v256 p15360".
static std::vector<std::string> song_log() {
    // Each entry holds the event name, then " t" with the tick (frame divided by TICK_FRAMES) and
    // " #" with the low 16 bits of the event id. A live id of 0xFFFF0005 therefore logs as "#5".
    std::vector<std::string> out;
    for (const probe_event& p : probe.events) {
        const msynth_event& e = p.evt;
        std::string at = " t" + std::to_string(p.frame / TICK_FRAMES) + " #" + std::to_string(e.id & 0xFFFF);
        switch (p.command) {
        case MSYNTH_CMD_NOTE_ON:
            out.push_back("on" + at + " n" + std::to_string(e.note.note) + " v" +
                          std::to_string(e.note.velocity) + " p" + std::to_string(e.note.pitch));
            break;
        case MSYNTH_CMD_NOTE_OFF:      out.push_back("off" + at); break;
        case MSYNTH_CMD_SET_PITCH:     out.push_back("pitch" + at + " p" + std::to_string(e.note.pitch)); break;
        case MSYNTH_CMD_SET_VELOCITY:  out.push_back("vel" + at + " v" + std::to_string(e.note.velocity)); break;
        case MSYNTH_CMD_SET_LOCAL_CTL:
        case MSYNTH_CMD_SET_GLOBAL_CTL:
            out.push_back((p.command == MSYNTH_CMD_SET_LOCAL_CTL ? "lctl" : "gctl") + at + " c" +
                          std::to_string(e.ctl.num) + " v" + std::to_string(e.ctl.val));
            break;
        case MSYNTH_CMD_SET_PHASE:         out.push_back("phase" + at + " " + std::to_string(e.i.val)); break;
        case MSYNTH_CMD_SET_PHASE_SAMPLES: out.push_back("samples" + at + " " + std::to_string(e.i.val)); break;
        case MSYNTH_CMD_SET_BSM:           out.push_back("bsm" + at + " " + std::to_string(e.bsm.bits)); break;
        case MSYNTH_CMD_RESET_BSM:         out.push_back("rbsm" + at + " " + std::to_string(e.bsm.bits)); break;
        case MSYNTH_CMD_SET_RELNOTE_FINETUNE:
            out.push_back("tune" + at + " f" + std::to_string(e.tuning.finetune) + " r" +
                          std::to_string(e.tuning.relnote));
            break;
        case MSYNTH_CMD_STOP:              out.push_back("stop" + at); break;
        // Commands without a case add no line to the log, so an expectation list never includes
        // tempo, play or clean events.
        default:                           break;  // tempo, play, clean
        }
    }
    return out;
}

// One cell to write into the fixture's pattern, at a track and a line.
struct placed {
    int         track;
    int         line;
    brenix_note cell;
};

// Each test gets a fresh song with one probe module and one empty pattern. TearDown frees the song
// again.
class player : public ::testing::Test {
protected:
    test_song s;
    int       a = 0;  // the probe module; cells name it as a + 1
    int       p = 0;  // a pattern of 8 lines and 4 tracks at line 0
    void SetUp() override {
        s.init(0);
        a = s.add_probe();
        p = s.pattern(8, 4, 0);
    }
    void TearDown() override { s.deinit(); }
    // Plays the cells from line 0 for ticks 0..ticks.
    void play(const std::vector<placed>& cells, int ticks) {
        for (const placed& c : cells) s.set(p, c.track, c.line, c.cell);
        s.queue_play(0);
        // The probe log is cleared after queuing and before rendering. Only events from the
        // rendered ticks reach the log.
        probe_clear();
        s.render_ticks(ticks);
    }
    // The seed is taken by value, so only the local copy advances. The result is the first number
    // the generator yields after being seeded with that value.
    uint32_t first_random(uint32_t seed) { return pseudo_random_with_seed(&seed); }
};

// [SECTION] Notes

TEST_F(player, note_pitch_follows_module_tuning_version_and_offset) {
    struct row {
        const char* name;
        uint32_t    version;
        int         note;
        int         relnote;
        int         finetune;
        int         offset;
        int         pitch;
        int         field;  // the event's 0-based note
    };
    // Pitch falls by 256 for each note up: note 127 is 66 notes above 61, so 15360 - 66 * 256 =
    // -1536. Note 1 is 60 notes below, giving 30720. In the old project, relative note -2 still
    // gives 30720; in the newer one it goes 512 further, to 31232. Relative note 1 with finetune
    // 64 gives 15360 - 256 - 64 = 15040.
    const row rows[] = {
        {"note 61", BRENIX_BASE_VERSION, 61, 0, 0, 0, 15360, 60},
        {"note 1, old project", 0x01070000, 1, 0, 0, 0, 30720, 0},
        {"below the lowest note, old project", 0x01070000, 1, -2, 0, 0, 30720, 0},
        {"below the lowest note", 0x01080000, 1, -2, 0, 0, 31232, 0},
        {"note 127", BRENIX_BASE_VERSION, 127, 0, 0, 0, -1536, 126},
        {"finetune and relative note", BRENIX_BASE_VERSION, 61, 1, 64, 0, 15040, 60},
        {"pitch offset of a nested song", BRENIX_BASE_VERSION, 61, 0, 0, 512, 15872, 60},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Version, offset and module tuning are set again for every row, so no row depends on the
        // one before.
        s.e.base_version = r.version;
        s.e.pitch_offset = r.offset;
        s.e.net->mods[a].relnote = r.relnote;
        s.e.net->mods[a].finetune = r.finetune;
        play({{0, 0, cell_of(r.note, 0, a + 1)}}, 1);
        auto on = probe_events(MSYNTH_CMD_NOTE_ON);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].evt.note.pitch, r.pitch);
        EXPECT_EQ(on[0].evt.note.note, r.field);
        // Stopping between rows keeps one row's notes and ticks out of the next row's log.
        s.stop();
    }
}

TEST_F(player, velocity_bytes_map_into_the_event_range) {
    struct row {
        int byte;
        int scale;
        int velocity;
    };
    // Bytes 130-255 come only from files: they are full velocity, never 258..508.
    const row rows[] = {
        {0, 256, 256}, {1, 256, 0}, {65, 256, 128}, {129, 256, 256}, {130, 256, 256},
        {255, 256, 256}, {65, 128, 64}, {0, 128, 128}, {200, 128, 128},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.byte) + " at scale " + std::to_string(r.scale));
        s.e.velocity_scale = r.scale;
        // The mapping is checked directly and then again through playback, so both paths must
        // agree.
        EXPECT_EQ(brenix_note_velocity((uint8_t)r.byte, &s.e), r.velocity);
        play({{0, 0, cell_of(61, r.byte, a + 1)}, {0, 1, cell_of(0, r.byte, 0)}}, 6);
        auto on = probe_events(MSYNTH_CMD_NOTE_ON);
        auto vel = probe_events(MSYNTH_CMD_SET_VELOCITY);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].evt.note.velocity, r.velocity);
        if (r.byte) {
            ASSERT_EQ(vel.size(), 1u);  // line 1: a velocity without a note
            EXPECT_EQ(vel[0].evt.note.velocity, r.velocity);
        }
        s.stop();
    }
}

TEST_F(player, a_note_on_another_module_ends_the_old_one_first) {
    int b = s.add_probe();
    play({{0, 0, cell_of(61, 0, a + 1)}, {0, 1, cell_of(62, 0, b + 1)}, {0, 2, cell_of(63, 0, b + 1)},
          {1, 0, cell_of(64)}},  // no module: plays nothing
         12);
    std::vector<std::string> got;
    for (const probe_event& e : probe.events)
        if (e.command == MSYNTH_CMD_NOTE_ON || e.command == MSYNTH_CMD_NOTE_OFF)
            got.push_back(std::to_string(e.mod == a ? 0 : 1) + (e.command == MSYNTH_CMD_NOTE_ON ? "on" : "off") +
                          std::to_string(e.frame / TICK_FRAMES));
    // Switching to module b at tick 6 first ends a's note at tick 6. The second note on the same
    // module b at tick 12 sends no note-off before it. Track 1 sends nothing at all.
    EXPECT_EQ(got, (std::vector<std::string>{"0on0", "0off6", "1on6", "1on12"}));
}

// [SECTION] Effects

struct fx_row {
    const char*              name;
    uint8_t                  code;   // the effect this row covers
    std::vector<placed>      cells;  // placed with the probe as module byte 2 (a = 1)
    int                      ticks;  // ticks 0..ticks are played
    std::vector<std::string> expect;
    std::function<void(test_song&, int)> check = nullptr;  // on the song and the pattern
};

// Pitches 15360 + the vibrato table at 16 steps a tick, for a vibrato of freq 6, amp 64.
static std::vector<std::string> vibrato_log() {
    // The vibrato of 0x0640 changes the pitch from tick 0 on, so tick 0 gets a pitch event just
    // after the note-on.
    std::vector<std::string> v = {"on t0 #0 n60 v256 p15360"};
    for (int t = 0; t < 6; t++)
        v.push_back("pitch t" + std::to_string(t) + " #0 p" + std::to_string(15360 + msynth_half_sine[16 * t]));
    v.push_back("pitch t6 #0 p15360");  // the next line without vibrato: back to the note
    return v;
}

// Rows need the probe's index and the first random value r, which the seeded player draws again
// during each row.
static std::vector<fx_row> fx_rows(int a, uint32_t r) {
    // Module bytes in cells are one-based, so the probe at index a is written as a + 1.
    const int A = a + 1;
    auto on = [](int t, int n, int pitch, int track = 0, int vel = 256) {
        return "on t" + std::to_string(t) + " #" + std::to_string(track) + " n" + std::to_string(n) +
               " v" + std::to_string(vel) + " p" + std::to_string(pitch);
    };
    // Pitch at tick t is from + step * (t + 1). The first pitch event, at tick 0, has already
    // moved one step: 15360 - 64 = 15296 for a slide up of 0x0010.
    auto pitches = [](int from, int step, int count) {
        std::vector<std::string> v;
        for (int t = 0; t < count; t++)
            v.push_back("pitch t" + std::to_string(t) + " #0 p" + std::to_string(from + step * (t + 1)));
        return v;
    };
    // Puts the note-on in front of the per-tick entries.
    auto with = [](std::string first, std::vector<std::string> rest) {
        rest.insert(rest.begin(), first);
        return rest;
    };
    // Cell note 61 plays as event note 60 at pitch 15360; the rows below use this as their base.
    const std::string on61 = on(0, 60, 15360);
    // Worked values from these rows: sliding to note 73 at 0x0100 moves 1024 a tick from tick 6
    // and stays at 12288. The arpeggio 0x0407 steps 0, 4 and 7 notes, giving 15360, 14336 and
    // 13568. Velocity byte 9 starts at 16 and slides down 5 a tick until it stops at 0. Delay 0x50
    // is 16/32 of 6 ticks, which is 3. Delay 0x5F comes out at 5 ticks and 0x41 at 0 ticks.
    return {
        {"slide up", BRENIX_FX_SLIDE_UP, {{0, 0, cell_of(61, 0, A, 0x01, 0, 0x0010)}}, 7,
         with(on61, pitches(15360, -64, 6))},
        {"slide down", BRENIX_FX_SLIDE_DOWN, {{0, 0, cell_of(61, 0, A, 0x02, 0, 0x0010)}}, 7,
         with(on61, pitches(15360, 64, 6))},
        {"slide up at the fastest speed stops at the top", BRENIX_FX_SLIDE_UP,
         {{0, 0, cell_of(61, 0, A, 0x01, 0, 0x4000)}}, 1,
         {on61, "pitch t0 #0 p-30720", "pitch t1 #0 p-30720"}},
        {"slide to note", BRENIX_FX_SLIDE_TO_NOTE,
         {{0, 0, cell_of(61, 0, A)}, {0, 1, cell_of(73, 0, A, 0x03, 0, 0x0100)}}, 12,
         {on61, "pitch t6 #0 p14336", "pitch t7 #0 p13312", "pitch t8 #0 p12288", "pitch t9 #0 p12288",
          "pitch t10 #0 p12288", "pitch t11 #0 p12288"}},
        {"vibrato, then back to the note", BRENIX_FX_VIBRATO,
         {{0, 0, cell_of(61, 0, A, 0x04, 0, 0x0640)}}, 7, vibrato_log()},
        {"phase", BRENIX_FX_PHASE, {{0, 0, cell_of(61, 0, A, 0x07, 0, 0x4000)}}, 1,
         {on61, "phase t0 #0 16384"}},
        {"arpeggio, then back to the note", BRENIX_FX_ARPEGGIO,
         {{0, 0, cell_of(61, 0, A, 0x08, 0, 0x0407)}}, 7,
         {on61, "pitch t0 #0 p15360", "pitch t1 #0 p14336", "pitch t2 #0 p13568", "pitch t3 #0 p15360",
          "pitch t4 #0 p14336", "pitch t5 #0 p13568", "pitch t6 #0 p15360"}},
        {"phase in samples", BRENIX_FX_PHASE_SAMPLES, {{0, 0, cell_of(0, 0, A, 0x09, 0, 0x0002)}}, 1,
         {"samples t0 #0 512"}},
        {"velocity slide up", BRENIX_FX_VELOCITY_SLIDE, {{0, 0, cell_of(61, 65, A, 0x0A, 0, 0x0400)}}, 7,
         {on(0, 60, 15360, 0, 128), "vel t0 #0 v132", "vel t1 #0 v136", "vel t2 #0 v140", "vel t3 #0 v144",
          "vel t4 #0 v148", "vel t5 #0 v152"}},
        {"velocity slide down to 0", BRENIX_FX_VELOCITY_SLIDE,
         {{0, 0, cell_of(61, 9, A, 0x0A, 0, 0x0005)}}, 3,
         {on(0, 60, 15360, 0, 16), "vel t0 #0 v11", "vel t1 #0 v6", "vel t2 #0 v1", "vel t3 #0 v0"}},
        {"ticks per line", BRENIX_FX_SET_TPL, {{0, 0, cell_of(0, 0, 0, 0x0F, 0, 0x0003)}}, 1, {},
         [](test_song& s, int) { EXPECT_EQ(s.e.tpl, 3); }},
        {"fineslide up", BRENIX_FX_FINESLIDE_UP, {{0, 0, cell_of(61, 0, A, 0x11, 0, 0x0010)}}, 3,
         {on61, "pitch t0 #0 p15296"}},
        {"fineslide down", BRENIX_FX_FINESLIDE_DOWN, {{0, 0, cell_of(61, 0, A, 0x12, 0, 0x0010)}}, 3,
         {on61, "pitch t0 #0 p15424"}},
        {"bypass, solo, mute", BRENIX_FX_SET_BSM, {{0, 0, cell_of(0, 0, A, 0x13, 0, 0x0101)}}, 1,
         {"bsm t0 #0 5"}},
        {"reset bypass, solo, mute", BRENIX_FX_RESET_BSM, {{0, 0, cell_of(0, 0, A, 0x14, 0, 0x0010)}}, 1,
         {"rbsm t0 #0 2"}},
        {"relative note and finetune", BRENIX_FX_RELNOTE_FINETUNE,
         {{0, 0, cell_of(0, 0, A, 0x15, 0, 0x8180)}, {1, 0, cell_of(0, 0, A, 0x15, 0, 0x0040)},
          {2, 0, cell_of(0, 0, A, 0x15, 0, 0x0000)}},
         1, {"tune t0 #0 f0 r1", "tune t0 #1 f-128 r-512"}},
        {"retrigger", BRENIX_FX_RETRIGGER, {{0, 0, cell_of(61, 0, A, 0x19, 0, 0x0002)}}, 7,
         {on61, on(2, 60, 15360), on(4, 60, 15360)}},
        {"note cut", BRENIX_FX_NOTE_CUT, {{0, 0, cell_of(61, 0, A, 0x1C, 0, 0x0002)}}, 7,
         {on61, "off t2 #0"}},
        {"note delay", BRENIX_FX_NOTE_DELAY, {{0, 0, cell_of(61, 0, A, 0x1D, 0, 0x0003)}}, 7,
         {on(3, 60, 15360)}},
        {"note delay of 0 plays at once", BRENIX_FX_NOTE_DELAY, {{0, 0, cell_of(61, 0, A, 0x1D, 0, 0)}}, 2,
         {on61}},
        {"BPM", BRENIX_FX_SET_BPM, {{0, 0, cell_of(0, 0, 0, 0x1F, 0, 140)}}, 1, {},
         [](test_song& s, int) { EXPECT_EQ(s.e.bpm, 140); }},
        {"probability never", BRENIX_FX_NOTE_PROBABILITY, {{0, 0, cell_of(61, 0, A, 0x20, 0, 0)}}, 1, {}},
        {"probability always", BRENIX_FX_NOTE_PROBABILITY, {{0, 0, cell_of(61, 0, A, 0x20, 0, 0x8000)}}, 1,
         {on61}},
        {"probability with a random velocity", BRENIX_FX_NOTE_PROBABILITY_VEL,
         {{0, 0, cell_of(61, 129, A, 0x21, 0, 0x8000)}}, 1,
         {on(0, 60, 15360, 0, (int)(2 * (((r * 128) >> 15) + 1) - 2))}},
        {"random controller", BRENIX_FX_RANDOM_CTL, {{0, 0, cell_of(0, 0, A, 0x22, 1, 0x8000)}}, 1,
         {"gctl t0 #0 c0 v" + std::to_string(r)}},
        {"random controller in a range of 0x8000", BRENIX_FX_RANDOM_CTL_RANGE,
         {{0, 0, cell_of(0, 0, A, 0x23, 2, 0x00FF)}}, 1, {"gctl t0 #0 c1 v" + std::to_string(r)}},
        {"random controller in the range of a selector", BRENIX_FX_RANDOM_CTL_RANGE,
         {{0, 0, cell_of(0, 0, A, 0x23, 1, 0x1402)}}, 1,
         {"gctl t0 #0 c0 v" + std::to_string(2 + ((8 * r + 0x3FFF) >> 15))}},
        {"note from line", BRENIX_FX_NOTE_FROM_LINE,
         {{0, 0, cell_of(61, 0, A, 0x24, 0, 2)}, {0, 2, cell_of(73)}}, 1, {on(0, 72, 12288)}},
        {"note from line, transposed", BRENIX_FX_NOTE_FROM_LINE,
         {{0, 0, cell_of(63, 0, A, 0x24, 0, 2)}, {0, 2, cell_of(73)}}, 1, {on(0, 74, 11776)}},
        {"note from a line outside", BRENIX_FX_NOTE_FROM_LINE, {{0, 0, cell_of(61, 0, A, 0x24, 0, 40)}}, 1, {}},
        {"note from a note-off line", BRENIX_FX_NOTE_FROM_LINE,
         {{0, 0, cell_of(61, 0, A)}, {0, 1, cell_of(0, 0, 0, 0x24, 0, 3)}, {0, 3, cell_of(128)}}, 7,
         {on61, "off t6 #0"}},
        {"random note from lines", BRENIX_FX_RANDOM_NOTE_FROM_LINES,
         {{0, 0, cell_of(61, 0, A, 0x25, 0, 0x0202)}, {0, 2, cell_of(73)}}, 1, {on(0, 72, 12288)}},
        {"note from track", BRENIX_FX_NOTE_FROM_TRACK,
         {{0, 0, cell_of(0, 0, A, 0x26, 0, 2)}, {2, 0, cell_of(49)}}, 1, {on(0, 48, 18432)}},
        {"note from track with its module", BRENIX_FX_NOTE_FROM_TRACK,
         {{0, 0, cell_of(0, 0, 0, 0x26, 0, 2)}, {2, 0, cell_of(49, 0, A, 0x40)}}, 1,
         {on(0, 48, 18432), on(0, 48, 18432, 2)}},
        {"random note from tracks", BRENIX_FX_RANDOM_NOTE_FROM_TRACKS,
         {{0, 0, cell_of(0, 0, A, 0x27, 0, 0x0202)}, {2, 0, cell_of(49)}}, 1, {on(0, 48, 18432)}},
        {"note from line of track 0", BRENIX_FX_NOTE_FROM_LINE_TRACK0,
         {{1, 0, cell_of(0, 0, A, 0x28, 0, 2)}, {0, 2, cell_of(73)}}, 1, {on(0, 72, 12288, 1)}},
        {"random note from lines of track 0", BRENIX_FX_RANDOM_NOTE_FROM_LINES_TRACK0,
         {{1, 0, cell_of(0, 0, A, 0x29, 0, 0x0202)}, {0, 2, cell_of(73)}}, 1, {on(0, 72, 12288, 1)}},
        {"stop", BRENIX_FX_STOP, {{0, 0, cell_of(61, 0, A)}, {1, 0, cell_of(62, 0, A, 0x30)}}, 7,
         {on61, "off t0 #0", "stop t0 #0"},
         [](test_song& s, int) { EXPECT_EQ(s.e.playing, 0); }},
        {"jump", BRENIX_FX_JUMP, {{0, 0, cell_of(0, 0, 0, 0x31, 0, 5)}}, 6, {},
         [](test_song& s, int) { EXPECT_EQ(s.e.line, 5); }},
        {"jump mode 3", BRENIX_FX_JUMP_MODE,
         {{0, 0, cell_of(0, 0, 0, 0x32, 0, 3)}, {1, 0, cell_of(0, 0, 0, 0x31, 0, 2)}}, 6, {},
         [](test_song& s, int) { EXPECT_EQ(s.e.line, 3); s.e.jump_mode = 0; }},
        {"delete events", BRENIX_FX_DELETE_EVENTS,
         {{0, 0, cell_of(0, 0, 0, 0x38, 0, 0x02FF)}, {2, 0, cell_of(61, 0, A)}}, 1, {},
         [](test_song& s, int p) { EXPECT_EQ(s.get(p, 2, 0).note, 0); }},
        {"cyclic shift", BRENIX_FX_CYCLIC_SHIFT,
         {{0, 0, cell_of(0, 0, 0, 0x39, 0, 0x0101)}, {1, 1, cell_of(50)}, {1, 5, cell_of(55)}}, 1, {},
         [](test_song& s, int p) {
             EXPECT_EQ(s.get(p, 1, 1).note, 0);
             EXPECT_EQ(s.get(p, 1, 2).note, 50);
             EXPECT_EQ(s.get(p, 1, 6).note, 55);
         }},
        {"polyrhythm", BRENIX_FX_POLYRHYTHM,
         {{0, 0, cell_of(0, 0, 0, 0x3A, 0, 0x0103)}, {1, 1, cell_of(50)}, {1, 5, cell_of(55)},
          {1, 7, cell_of(57)}},
         1, {},
         [](test_song& s, int p) {
             // As the shift itself does it: 3 - 8 mod 3 = 1 line, in a cycle of 3.
             int twin = s.pattern(8, 4, 100);
             // The twin pattern gets the same notes on track 1 as the played pattern.
             s.set(twin, 1, 1, cell_of(50));
             s.set(twin, 1, 5, cell_of(55));
             s.set(twin, 1, 7, cell_of(57));
             // A return value of 0 means the shift of track 1 by 1 line in a cycle of 3 succeeded.
             // The played effect must leave the pattern exactly like this twin.
             ASSERT_EQ(brenix_pattern_cyclic_shift_track(twin, 1, 0, 0, 1, 3, &s.e), 0);
             for (int l = 0; l < 8; l++) EXPECT_EQ(s.get(p, 1, l).note, s.get(twin, 1, l).note) << l;
             // The twin is removed so it does not outlive this check.
             brenix_remove_pattern(twin, &s.e);
         }},
        {"copy track", BRENIX_FX_COPY_TRACK,
         {{0, 0, cell_of(0, 0, 0, 0x3B, 0, 0x010A)}, {1, 3, cell_of(40)}, {1, 6, cell_of(46)}}, 1, {},
         [](test_song& s, int) {
             // A negative result means no pattern has the name the effect copied to, and that
             // fails the row.
             int target = brenix_find_pattern_by_name("0A", &s.e);
             ASSERT_GE(target, 0);
             EXPECT_EQ(s.get(target, 1, 3).note, 40);
             EXPECT_EQ(s.get(target, 1, 6).note, 46);
             EXPECT_EQ(s.get(target, 0, 0).note, 0) << "only the named track";
         }},
        {"no delay", BRENIX_FX_NO_DELAY, {{0, 0, cell_of(61, 0, A, 0x40)}}, 1, {on61}},
        {"delay of 16/32 line", BRENIX_FX_DELAY, {{0, 0, cell_of(61, 0, A, 0x50)}}, 7, {on(3, 60, 15360)}},
        {"delay of 1/32 line", BRENIX_FX_DELAY, {{0, 0, cell_of(61, 0, A, 0x41)}}, 7, {on61}},
        {"delay of 31/32 line", 0x5F, {{0, 0, cell_of(61, 0, A, 0x5F)}}, 7, {on(5, 60, 15360)}},
    };
}

// Plays each table row on a freshly made pattern and compares the probe log. It then checks that
// every code in brenix_fx_table appears in at least one row.
TEST_F(player, every_effect_code_does_what_the_table_says) {
    constexpr uint32_t seed = 12345;
    // The same seed is stored in the song before every row, so the player's first random draw in
    // each row equals r.
    uint32_t r = first_random(seed);
    std::set<int> covered;
    for (const fx_row& row : fx_rows(a, r)) {
        SCOPED_TRACE(row.name);
        // The code is recorded even if the row fails, so a failure is reported once, not twice.
        covered.insert(row.code);
        s.stop();
        // Replacing the pattern removes the previous row's cells, including any that effects
        // rewrote.
        brenix_remove_pattern(p, &s.e);
        p = s.pattern(8, 4, 0);
        int named = -1;
        // The copy-track row needs a pattern named "0A" to copy into. It is created here and
        // removed after the row.
        if (row.code == BRENIX_FX_COPY_TRACK) {
            named = s.pattern(8, 4, 200);
            brenix_set_pattern_name(named, "0A", &s.e);
        }
        s.e.seed = seed;
        // Rows such as ticks per line and BPM change the tempo. Resetting it here keeps the tick
        // numbers in each expectation valid.
        s.e.tpl = 6;
        s.e.bpm = 125;
        msynth_module* m = &s.e.net->mods[a];  // rows before may have tuned or muted it
        m->finetune = m->relnote = 0;
        m->flags &= ~(MSYNTH_FLAG_MUTE | MSYNTH_FLAG_SOLO | MSYNTH_FLAG_BYPASS);
        play(row.cells, row.ticks);
        EXPECT_EQ(song_log(), row.expect);
        // A check runs after playback, on the song and the pattern index of this row.
        if (row.check) row.check(s, p);
        if (named >= 0) brenix_remove_pattern(named, &s.e);
    }
    // The 0x5F delay row also adds its code to the set, so the check counts that code as covered.
    for (const brenix_fx_info& fx : brenix_fx_table)
        EXPECT_TRUE(covered.count(fx.code)) << "no row for effect " << (int)fx.code;
}

TEST_F(player, tempo_effects_set_tpl_grids_and_bpm) {
    struct row {
        uint8_t  code;
        uint16_t value;
        int      tpl, tgrd, tgd2, bpm;
        int      tempo_changes, grid_changes;
    };
    // 0x0003 sets TPL 3, and 0 is raised to 1. Values with high nibble F change a grid and count
    // one grid change. 0x0096 sets BPM 150, and 0x7FFF is capped at 16000. BPM 0 becomes 1, and
    // 0x4E20 (20000) is capped at 16000. Every row counts exactly one tempo change.
    const row rows[] = {
        {BRENIX_FX_SET_TPL, 0x0003, 3, 4, 4, 125, 1, 0},
        {BRENIX_FX_SET_TPL, 0x0000, 1, 4, 4, 125, 1, 0},
        {BRENIX_FX_SET_TPL, 0xF003, 6, 3, 4, 125, 1, 1},
        {BRENIX_FX_SET_TPL, 0xF001, 6, 2, 4, 125, 1, 1},
        {BRENIX_FX_SET_TPL, 0xF105, 6, 4, 5, 125, 1, 1},
        {BRENIX_FX_SET_TPL, 0x0096, 6, 4, 4, 150, 1, 0},
        {BRENIX_FX_SET_TPL, 0x7FFF, 6, 4, 4, 16000, 1, 0},
        {BRENIX_FX_SET_BPM, 0x0000, 6, 4, 4, 1, 1, 0},
        {BRENIX_FX_SET_BPM, 0x4E20, 6, 4, 4, 16000, 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + std::to_string(r.value));
        s.e.tpl = 6;
        // Tempo and grids are reset before each row, so each row's expected values stand alone.
        s.e.tgrd = s.e.tgd2 = 4;
        s.e.bpm = 125;
        int tempo = s.e.tempo_changes, grid = s.e.grid_changes;
        brenix_note cell = cell_of(0, 0, 0, r.code, 0, r.value);
        // The effect is applied straight to the engine, on track 0, without rendering.
        brenix_play_event(0, &cell, s.e.net, 0, &s.e);
        EXPECT_EQ(s.e.tpl, r.tpl);
        EXPECT_EQ(s.e.tgrd, r.tgrd);
        EXPECT_EQ(s.e.tgd2, r.tgd2);
        EXPECT_EQ(s.e.bpm, r.bpm);
        EXPECT_EQ(s.e.tempo_changes - tempo, r.tempo_changes);
        EXPECT_EQ(s.e.grid_changes - grid, r.grid_changes);
    }
    // The fixture's tempo is restored after the rows.
    s.e.bpm = 125;
    s.e.tpl = 6;
}

TEST_F(player, tempo_effect_sets_the_tick_length_from_its_own_line) {
    // The new tick length counts from the tick that played the effect: BPM 250 halves it.
    play({{0, 0, cell_of(61, 0, a + 1, BRENIX_FX_SET_BPM, 0, 250)}, {0, 1, cell_of(62, 0, a + 1)},
          {0, 2, cell_of(63, 0, a + 1)}},
         12);
    auto on = probe_events(MSYNTH_CMD_NOTE_ON);
    ASSERT_GE(on.size(), 3u);
    EXPECT_EQ(on[1].frame, 6 * 441);
    EXPECT_EQ(on[2].frame, 12 * 441);
    auto speed = probe_events(MSYNTH_CMD_SPEED_CHANGED);
    ASSERT_FALSE(speed.empty());
    // The speed change reports the tick length in frames times 256, and it is stamped at frame 0.
    EXPECT_EQ(speed.back().evt.i.val, 441 * 256);
    EXPECT_EQ(speed.back().frame, 0);
}

TEST_F(player, delay_at_a_high_tpl_still_plays) {
    // From TPL 68 on, 31/32 of a line is 65 ticks or more, which would read as an unconverted
    // delay again on the next tick and never come due: it is held at 64 ticks.
    s.e.tpl = 100;
    play({{0, 0, cell_of(61, 0, a + 1, 0x5F)}, {0, 1, cell_of(62, 0, a + 1, 0x41)}}, 110);
    std::vector<int64_t> ticks;
    for (const probe_event& e : probe_events(MSYNTH_CMD_NOTE_ON)) ticks.push_back(e.frame / TICK_FRAMES);
    EXPECT_EQ(ticks, (std::vector<int64_t>{64, 103}));  // 1/32 line at TPL 100 is 3 ticks
    // TPL is restored for later tests.
    s.e.tpl = 6;
}

TEST_F(player, vibrato_held_for_minutes_stays_in_range) {
    // The phase grows by up to 1044480 a tick at TPL 1; kept inside its period it never
    // overflows, and the pitch stays within the amplitude.
    brenix_remove_pattern(p, &s.e);
    // The pattern is long enough (4096 lines, one track) that the 3001 ticks at TPL 1 never reach
    // its end.
    p = s.pattern(4096, 1, 0);
    s.set(p, 0, 0, cell_of(61, 0, a + 1, BRENIX_FX_VIBRATO, 0, 0xFF40));
    // Every line repeats the vibrato, so it never stops and the pitch keeps moving on every tick.
    for (int l = 1; l < 4096; l++) s.set(p, 0, l, cell_of(0, 0, 0, BRENIX_FX_VIBRATO, 0, 0xFF40));
    s.e.tpl = 1;
    play({}, 3000);
    auto pitch = probe_events(MSYNTH_CMD_SET_PITCH);
    // One pitch event for each of ticks 0..3000.
    EXPECT_EQ(pitch.size(), 3001u);
    for (const probe_event& e : pitch) {
        // With an amplitude of 0x40, the pitch must stay within 255 of the note's 15360.
        ASSERT_GE(e.evt.note.pitch, 15360 - 255);
        ASSERT_LE(e.evt.note.pitch, 15360 + 255);
    }
    s.e.tpl = 6;
}

// [SECTION] Hand-over to the track on the left

TEST_F(player, prev_track_cell_hands_velocity_and_effects_to_the_left) {
    struct row {
        const char*              name;
        std::vector<placed>      cells;
        int                      ticks;
        std::vector<std::string> expect;
    };
    const int A = a + 1;
    // A previous-track cell's velocity, effect, or both are applied to the note on the nearest
    // track to its left that holds one. A run of such cells passes them on through each cell. On
    // track 0 there is no track to the left, so nothing is sent.
    const row rows[] = {
        {"velocity reaches the note on the left",
         {{0, 0, cell_of(61, 0, A)}, {1, 0, cell_of(BRENIX_CMD_PREV_TRACK, 65)}}, 1,
         {"on t0 #0 n60 v256 p15360", "vel t0 #0 v128"}},
        {"over a run of them",
         {{0, 0, cell_of(61, 0, A)}, {1, 0, cell_of(BRENIX_CMD_PREV_TRACK)},
          {2, 0, cell_of(BRENIX_CMD_PREV_TRACK, 0, 0, BRENIX_FX_FINESLIDE_UP, 0, 0x0010)}},
         1, {"on t0 #0 n60 v256 p15360", "pitch t0 #0 p15296"}},
        {"a slide to note on the right makes the note a target",
         {{0, 0, cell_of(61, 0, A)}, {0, 1, cell_of(73, 0, A)},
          {1, 1, cell_of(BRENIX_CMD_PREV_TRACK, 0, 0, BRENIX_FX_SLIDE_TO_NOTE, 0, 0x0100)}},
         8, {"on t0 #0 n60 v256 p15360", "pitch t6 #0 p14336", "pitch t7 #0 p13312", "pitch t8 #0 p12288"}},
        {"nothing on the left of track 0",
         {{0, 0, cell_of(BRENIX_CMD_PREV_TRACK, 65, A, BRENIX_FX_SET_BSM, 0, 1)}}, 1, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts stopped, on a fresh pattern, so no cell or note carries over from the
        // row before.
        s.stop();
        brenix_remove_pattern(p, &s.e);
        p = s.pattern(8, 4, 0);
        play(r.cells, r.ticks);
        EXPECT_EQ(song_log(), r.expect);
    }
}

TEST_F(player, live_events_play_on_live_tracks_with_their_ids) {
    // Live sends name a live track. The note-on and note-off here both go to live track 5.
    s.send(cell_of(61, 0, a + 1), 5);
    s.send(cell_of(BRENIX_CMD_NOTE_OFF), 5);
    // Pattern-only effects do nothing live; a live jump counts from line 0.
    s.send(cell_of(0, 0, 0, BRENIX_FX_DELETE_EVENTS, 0, 0x00FF), 0);
    // Jump mode 1 is set for the live jump. It is reset at the end so other tests see mode 0.
    s.e.jump_mode = 1;
    s.send(cell_of(0, 0, 0, BRENIX_FX_JUMP, 0, 7), 0);
    s.render(16);
    // Sending to live track 5 makes six live tracks.
    EXPECT_EQ(s.e.live_tracks, 6);
    auto on = probe_events(MSYNTH_CMD_NOTE_ON);
    auto offs = probe_events(MSYNTH_CMD_NOTE_OFF);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(offs.size(), 1u);
    // Live note ids carry 0xFFFF in the high 16 bits and the live track in the low 16 bits. The
    // note-off must use the same id to end that note.
    EXPECT_EQ((uint32_t)on[0].evt.id, 0xFFFF0005u);
    EXPECT_EQ(offs[0].evt.id, on[0].evt.id);
    // The live jump is only recorded as pending with target 7; the delete effect sent live left
    // the pattern alone.
    EXPECT_EQ(s.e.jump_target, 7);
    EXPECT_EQ(s.e.jump_pending, 1);
    s.e.jump_mode = 0;
}

// [SECTION] Cells written by effects while the interface edits

TEST(player_cells, effects_and_editor_write_whole_cells) {
    // The editor's in-place edits and the delete effect on the audio thread meet on the
    // same cells: each side writes one whole word, so a read never sees half of each.
    test_song s;
    s.init(0);
    int a = s.add_probe();
    int p = s.pattern(1, 4, 0);
    s.set(p, 0, 0, cell_of(0, 0, 0, BRENIX_FX_DELETE_EVENTS, 0, 0x02FF));
    // This pointer stays valid while the pattern exists, so the pattern is freed only after the
    // editor thread has joined.
    brenix_note* target = brenix_get_pattern_note(p, 2, 0, &s.e);
    ASSERT_NE(target, nullptr);
    s.e.restart_line = 0;
    s.queue_play(0);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // The loop keeps storing and loading until the main thread sets done. Each load must see
        // either the cleared cell or the whole stored cell.
        for (int i = 0; !done; i++) {
            brenix_note_store(target, cell_of(61, 65, a + 1, 0x0A, 3, 0x1234));
            brenix_note n = brenix_note_load(target);
            // A cleared cell has note, velocity, module and controller value all zero. A full
            // write shows note 61, velocity 65 and value 0x1234. Any mix of the two counts as
            // torn.
            bool whole = (n.note == 0 && n.vel == 0 && n.mod == 0 && n.ctl_val == 0) ||
                         (n.note == 61 && n.vel == 65 && n.ctl_val == 0x1234);
            if (!whole) ADD_FAILURE() << "a torn cell";
        }
    });
    // Each render is one line of 6 ticks, so the delete effect runs 400 times against the editor's
    // writes.
    for (int i = 0; i < 400; i++) s.render(6 * TICK_FRAMES);  // one line each: the effect runs
    // The editor thread is stopped and joined before stop and deinit, so it never touches a cell
    // after the song is freed.
    done = true;
    editor.join();
    s.stop();
    s.deinit();
}
