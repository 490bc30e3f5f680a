// tests/modules/effects/loop_test.cpp: the Loop through a real net, fed a ramp so that every output
// frame names the input frame it came from: recorded passes, repeats forwards and in
// ping-pong, the fade at each joint, the fragment length from the tempo (a one-frame loop, the
// one-third-second limit), restarts by note and by "Repeats"; idling, volume; extreme values.
#include "modules/effects/loop.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

constexpr int RATE = 44100;
constexpr int X = RATE / 1000;  // fade frames when the fragment is long enough

// Input frame t carries (t + 1) / 65536, exact in a float.
static float ramp_at(int t) { return (float)(t + 1) / 65536.0f; }
static std::vector<float> ramp(int n) {
    std::vector<float> v((size_t)n);
    for (int t = 0; t < n; t++) v[(size_t)t] = ramp_at(t);
    return v;
}

// Ticks of 100 frames, 4 per line: "Delay" 64 gives a fragment of 200 frames.
static void setup(module_kit& kit, int repeats, int mode, int delay = 64) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SPEED_CHANGED;
    e.i.val = 100 * 256;
    e.i.tpl = 4;
    msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
    kit.set_ctl(LOOP_DELAY, delay);
    kit.set_ctl(LOOP_MODE, mode);
    kit.set_ctl(LOOP_REPEATS, repeats);
}

// The fade of a repeat's or a recorded pass's first X frames: from `from` to `to` by e / X.
static float faded(float from, float to, int e) {
    int k = e * 256 / X;
    return ((float)(256 - k) * from + (float)k * to) / 256.0f;
}

TEST(loop, repeat_points) {
    struct point {
        int   frame;
        float want;
    };
    struct row {
        const char*        name;
        int                repeats, mode;
        std::vector<point> points;
    } rows[] = {
        {"normal, 2 repeats",
         2,
         0,
         {{0, ramp_at(0)},
          {199, ramp_at(199)},
          {200, ramp_at(199)},                      // a repeat fades in from the fragment's end
          {210, faded(ramp_at(199), ramp_at(10), 10)},
          {300, ramp_at(100)},
          {400, ramp_at(199)},
          {550, ramp_at(150)},
          {600, ramp_at(199)},                      // live again, fading in from the held end
          {620, faded(ramp_at(199), ramp_at(620), 20)},
          {700, ramp_at(700)},
          {900, ramp_at(700)}}},                    // the new fragment repeats
        {"ping-pong, 2 repeats",
         2,
         1,
         {{200, ramp_at(199)},                      // backwards, no fade
          {250, ramp_at(149)},
          {399, ramp_at(0)},
          {400, ramp_at(0)},                        // forwards again
          {450, ramp_at(50)},
          {600, ramp_at(199)},
          {650, ramp_at(650)}}},
        {"ping-pong, 1 repeat: the held sample is the fragment's start",
         1,
         1,
         {{399, ramp_at(0)}, {400, ramp_at(0)}, {420, faded(ramp_at(0), ramp_at(420), 20)}}},
        {"no repeats: the input passes", 0, 0, {{0, ramp_at(0)}, {200, ramp_at(200)}, {777, ramp_at(777)}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_loop, RATE);
        setup(kit, r.repeats, r.mode);
        kit.play(ramp(1200));
        kit.render(1200, 100);
        for (const point& p : r.points) {
            SCOPED_TRACE(p.frame);
            EXPECT_EQ(kit.out[0][p.frame], p.want);
            EXPECT_EQ(kit.out[1][p.frame], p.want);
        }
    }
}

TEST(loop, fragment_length_from_the_tempo) {
    struct row {
        const char* name;
        int32_t     tick_len;
        int         tpl, delay;
        int         frames;  // the fragment
    } rows[] = {
        {"a line of 400 frames, Delay 256: two lines", 100 * 256, 4, 256, 800},
        {"Delay 0: a one-frame loop", 100 * 256, 4, 0, 1},
        {"slow tempo: one third of a second at most", 10000 * 256, 8, 256, RATE / 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        module_kit kit(msynth_loop, RATE);
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_SPEED_CHANGED;
        e.i.val = r.tick_len;
        e.i.tpl = (uint8_t)r.tpl;
        msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
        kit.set_ctl(LOOP_DELAY, r.delay);
        kit.set_ctl(LOOP_REPEATS, 1);
        int n = r.frames * 2 + 60;
        kit.play(ramp(n));
        kit.render(n);
        // The repeat starts at the fragment's end and plays its middle again.
        int mid = r.frames / 2;
        if (r.frames > 2 * X) {
            EXPECT_EQ(kit.out[0][r.frames + mid], ramp_at(mid));
        } else {
            EXPECT_EQ(kit.out[0][r.frames], ramp_at(r.frames - 1));
        }
        int live = r.frames > 2 * X ? 2 * r.frames + 50 : 2 * r.frames;  // past the fade
        EXPECT_EQ(kit.out[0][live], ramp_at(live)) << "recording again";
    }
}

TEST(loop, note_and_repeats_restart_the_cycle) {
    for (bool by_note : {true, false}) {
        SCOPED_TRACE(by_note ? "note" : "Repeats");
        module_kit kit(msynth_loop, RATE);
        setup(kit, 3, 0);
        kit.play(ramp(2000));
        kit.render(300, 100);  // into the first repeat
        if (by_note) {
            msynth_event note;
            memset(&note, 0, sizeof(note));
            note.command = MSYNTH_CMD_NOTE_ON;
            kit.queue(note);
        } else {
            kit.queue_ctl(LOOP_REPEATS, 3, 0);
        }
        kit.render(300, 100);
        EXPECT_EQ(kit.out[0][300], ramp_at(300)) << "records a fresh fragment";
        EXPECT_EQ(kit.out[0][499], ramp_at(499));
        EXPECT_EQ(kit.out[0][550], ramp_at(350));
    }
}

TEST(loop, idle_until_input_volume_and_mono) {
    module_kit kit(msynth_loop, RATE);
    setup(kit, 1, 0);
    kit.render(512);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    kit.set_ctl(LOOP_CHANNELS, 0);
    kit.set_ctl(LOOP_VOLUME, 128);
    kit.clear_output();
    kit.play(ramp(100));
    kit.render(400, 100);
    EXPECT_EQ(kit.module()->output_num, 1);
    EXPECT_EQ(kit.out[0][50], ramp_at(50) / 2);
    EXPECT_EQ(kit.out[0][250], ramp_at(50) / 2) << "repeats what it heard";
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL) << "runs on without input";
    kit.set_ctl(LOOP_VOLUME, 0);
    kit.render(100);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SILENCE);
    kit.command(MSYNTH_CMD_CLEAN);
    kit.render(100);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "idle again after clean";
}

TEST(loop, extreme_controller_values) {
    for (int rate : {22050, 96000}) kit_extremes(msynth_loop, rate);
}
