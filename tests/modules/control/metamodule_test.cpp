// tests/modules/control/metamodule_test.cpp: MetaModule in a real net fed by a probe source: an
// effect project passes the outer sound to the sample, a nested song started by a note matches
// the same song rendered at top level, "Play patterns" off / repeat / no repeat, the held-note
// and phase tables, the events that leave it, its flags following the Input module, and the
// user controllers forwarding to nested controllers.
#include <cmath>

#include "engine/brenix_pattern.h"
#include "engine/brenix_render.h"
#include "engine/brenix_transport.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "modules/control/metamodule_test_env.h"
#include "modules/module_kit.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new metamodule_test_env("1:/metamodule_test_log.txt"));

constexpr int RATE = 44100;
constexpr int TICK = 882;        // frames of a tick at 125 BPM
constexpr int LINE = 6 * TICK;   // TPL 6
constexpr int C5 = 60;

// [SECTION] Fixtures

static brenix_engine* inner_of(module_kit& k) { return k.data<metamodule_data>()->container->engines[0]; }

static int add_nested(msynth_handler h, brenix_engine* e) {
    int n = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    EXPECT_GT(n, 0);
    msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, e->net);
    return n;
}

// A song of one pattern: note at line 0 (and a note-off at line 2) for module target.
static void make_song(brenix_engine* e, int lines, int target, int note = C5) {
    int p = brenix_new_pattern(lines, 1, 0, 0, 1, e);
    ASSERT_GE(p, 0);
    brenix_note* c = brenix_get_pattern_note(p, 0, 0, e);
    *c = {(uint8_t)(note + 1), 0, (uint16_t)(target + 1), 0, 0, 0};
    if (lines > 2) *brenix_get_pattern_note(p, 0, 2, e) = {BRENIX_CMD_NOTE_OFF, 0, (uint16_t)(target + 1), 0, 0, 0};
    brenix_sort_patterns(e);
}

// A Generator linked into the nested Output, playing a song of lines lines.
static int make_synth_song(brenix_engine* e, int lines) {
    int g = add_nested(msynth_generator, e);
    msynth_add_link(1, 0, (uint32_t)g, -1, e->net);
    make_song(e, lines, g);
    return g;
}

struct meta_kit : module_kit {
    meta_kit() : module_kit(msynth_metamodule, RATE) {}
    brenix_engine* inner() { return inner_of(*this); }
    metamodule_data* d() { return data<metamodule_data>(); }
    void note(uint32_t cmd, int32_t id, int note = C5, int vel = 256) {
        queue(kit_note(cmd, id, 30720 - note * 256, vel));
    }
};

static int first_sound(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0.0f) return (int)i;
    return -1;
}

// [SECTION] Sound

// Input module = an Amplifier at x1 with no incoming link: the outer sound passes unchanged.
TEST(metamodule, effect_project_passes_the_sound_sample_for_sample) {
    meta_kit k;
    brenix_engine* e = k.inner();
    int amp = add_nested(msynth_amplifier, e);
    msynth_add_link(1, 0, (uint32_t)amp, -1, e->net);
    k.set_ctl(METAMODULE_INPUT_MODULE, amp);
    std::vector<float> l = kit_noise(5000, 0.5, 3), r = kit_sine(440, RATE, 5000);
    k.play(l, r);
    k.render(5000, 300);  // blocks that do not divide the signal: offsets inside the lent buffers
    for (int i = 0; i < 5000; i++) {
        ASSERT_EQ(k.out[0][i], l[i]) << i;
        ASSERT_EQ(k.out[1][i], r[i]) << i;
    }
    EXPECT_TRUE(k.module()->flags & MSYNTH_FLAG_EFFECT);
    EXPECT_FALSE(k.module()->flags & MSYNTH_FLAG_GENERATOR);
}

// The input is lent only to an effect without incoming links; otherwise the nested project
// hears nothing of it.
TEST(metamodule, input_goes_only_to_a_free_effect) {
    struct row {
        const char* name;
        bool        linked;   // the Amplifier has an incoming link in the nested net
        bool        passes;
    } rows[] = {{"free amplifier", false, true}, {"linked amplifier", true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meta_kit k;
        brenix_engine* e = k.inner();
        int amp = add_nested(msynth_amplifier, e);
        msynth_add_link(1, 0, (uint32_t)amp, -1, e->net);
        if (r.linked) msynth_add_link(1, (uint32_t)amp, (uint32_t)add_nested(msynth_amplifier, e), -1, e->net);
        k.set_ctl(METAMODULE_INPUT_MODULE, amp);
        k.play(kit_constant(0.25f, 1024));
        k.render(1024);
        EXPECT_EQ(kit_peak(k.out[0]) > 0.2, r.passes);
        EXPECT_EQ(k.module()->inputs[0] != nullptr, true) << "its own buffers are given back";
    }
}

// A note starts the nested song: the same sound as the song rendered at top level, two frames
// later (the restart plays with the note-delay effect of newer projects).
TEST(metamodule, nested_song_matches_the_song_at_top_level) {
    meta_kit k;
    brenix_engine* e = k.inner();
    make_synth_song(e, 8);
    k.set_ctl(METAMODULE_INPUT_MODULE, 99);  // no such module: the note only starts the song
    k.set_ctl(METAMODULE_PLAY_PATTERNS, 2);
    std::string image = save_proj(e);

    brenix_engine top{};
    brenix_engine_init(TEST_ENGINE_FLAGS, RATE, nullptr, nullptr, nullptr, nullptr, &top);
    ASSERT_EQ(load_proj(image, 0, &top), 0);
    top.net->global_volume = 256;
    brenix_command c{};
    c.n.note = BRENIX_CMD_SET_LINE;
    brenix_send_command(&c, &top);
    c.n.note = BRENIX_CMD_PLAY;
    brenix_send_command(&c, &top);
    const int N = 4 * LINE;
    std::vector<float> ref;
    std::vector<float> buf(2 * 256);
    for (int done = 0; done < N; done += 256) {
        brenix_render_request q{};
        q.out_type = 2;
        q.out_buffer = buf.data();
        q.frames = 256;
        q.out_channels = 2;
        brenix_render(&q, &top);
        for (int i = 0; i < 256; i++) ref.push_back(buf[2 * i]);
    }
    brenix_engine_deinit(&top);

    k.note(MSYNTH_CMD_NOTE_ON, 7);
    k.render(N, 256);
    int a = first_sound(k.out[0]), b = first_sound(ref);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(a - b, 2);
    double err = 0;
    for (int i = 0; i + a < N - 512; i++) err = std::max(err, (double)std::fabs(k.out[0][i + a] - ref[i + b]));
    EXPECT_LT(err, 1e-5);
    EXPECT_GT(kit_rms(ref), 0.01);
}

// Regression: the frames of the nested Output's buffers before their signal start were copied
// as they were, never written or left by an earlier block (NaN in a benchmark's first block).
TEST(metamodule, frames_before_the_nested_signal_start_are_silent) {
    meta_kit k;
    brenix_engine* e = k.inner();
    make_synth_song(e, 8);
    k.set_ctl(METAMODULE_INPUT_MODULE, 99);
    k.set_ctl(METAMODULE_PLAY_PATTERNS, 1);
    msynth_module* out = &e->net->mods[0];
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < e->net->max_block_frames; i++) out->inputs[c][i] = NAN;
    k.note(MSYNTH_CMD_NOTE_ON, 1);
    k.render(256);
    EXPECT_TRUE(kit_all_finite(k.out[0]));
    EXPECT_TRUE(kit_all_finite(k.out[1]));
    EXPECT_EQ(k.out[0][0], 0.0f);
    EXPECT_EQ(first_sound(k.out[0]), 2);
}

// "Play patterns": off never starts the song (the note goes to the Input module alone); "on
// (repeat)" keeps playing past the end; "on (no repeat)" stops there.
TEST(metamodule, play_patterns_off_repeat_and_no_repeat) {
    struct row {
        int  mode;
        bool playing_at_start, playing_after_end;
    } rows[] = {{0, false, false}, {1, true, true}, {2, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        meta_kit k;
        int g = make_synth_song(k.inner(), 4);
        k.set_ctl(METAMODULE_INPUT_MODULE, g);
        k.set_ctl(METAMODULE_PLAY_PATTERNS, r.mode);
        k.note(MSYNTH_CMD_NOTE_ON, 1);
        k.render(LINE);
        EXPECT_EQ(k.inner()->playing != 0, r.playing_at_start);
        EXPECT_GT(kit_rms(k.out[0]), 0.001) << "the note sounds in every mode";
        k.render(5 * LINE);
        EXPECT_EQ(k.inner()->playing != 0, r.playing_after_end);
    }
}

// [SECTION] Notes, phases and held notes

TEST(metamodule, arpeggiator_offsets_from_c5) {
    struct row {
        int     note;
        uint8_t arp;
        int32_t offset;
    } rows[] = {{C5, 1, 0}, {C5 + 12, 1, -3072}, {C5 - 1, 1, 256}, {C5 + 12, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.note) + " arp " + std::to_string(r.arp));
        meta_kit k;
        make_synth_song(k.inner(), 4);
        k.set_ctl(METAMODULE_PLAY_PATTERNS, 1);
        k.d()->opt[METAMODULE_OPT_ARPEGGIATOR] = r.arp;
        k.note(MSYNTH_CMD_NOTE_ON, 1, r.note);
        k.render(64);
        EXPECT_EQ(k.inner()->pitch_offset, r.offset);
    }
}

// SET_PHASE takes (value AND 0x7FFF) of the song's lines; SET_PHASE_SAMPLES (pattern effect
// 0x09 XXYY, frames XXYY << 8) starts at line XXYY.
TEST(metamodule, phase_events_start_the_song_at_a_line) {
    struct row {
        uint32_t cmd;
        int32_t  value;
        int      lines;
        int32_t  line;
    } rows[] = {{MSYNTH_CMD_SET_PHASE, 0x4000, 64, 32},       {MSYNTH_CMD_SET_PHASE, 0xC000, 64, 32},
                {MSYNTH_CMD_SET_PHASE, 0x2000, 100000, 25000}, {MSYNTH_CMD_SET_PHASE_SAMPLES, 0x0010 << 8, 64, 16},
                {MSYNTH_CMD_SET_PHASE, 0x7FFF, 64, 63}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.value) + " of " + std::to_string(r.lines));
        meta_kit k;
        make_synth_song(k.inner(), r.lines);
        k.set_ctl(METAMODULE_PLAY_PATTERNS, 1);
        msynth_event p{};
        p.command = r.cmd;
        p.i.val = r.value;
        k.queue(p);
        k.render(16);
        EXPECT_EQ(k.inner()->line, r.line);
        EXPECT_TRUE(k.inner()->playing);
    }
}

// Sixteen held notes keep the song; a 17th is neither kept nor restarts it; a note-off of an
// unknown id changes nothing; releasing the last held note stops the song.
TEST(metamodule, held_notes) {
    meta_kit k;
    make_synth_song(k.inner(), 64);
    k.set_ctl(METAMODULE_PLAY_PATTERNS, 1);
    for (int i = 0; i < 16; i++) k.note(MSYNTH_CMD_NOTE_ON, 100 + i);
    k.render(8 * LINE);
    EXPECT_EQ(k.d()->held, 16);
    int32_t line = k.inner()->line;
    EXPECT_GE(line, 7);
    struct step {
        const char* what;
        uint32_t    cmd;
        int32_t     id;
        int         held;
        bool        playing;
        bool        restarted;
    } steps[] = {{"17th note", MSYNTH_CMD_NOTE_ON, 999, 16, true, false},
                 {"unknown note-off", MSYNTH_CMD_NOTE_OFF, 555, 16, true, false},
                 {"held note again", MSYNTH_CMD_NOTE_ON, 100, 16, true, true},
                 {"one released", MSYNTH_CMD_NOTE_OFF, 101, 15, true, false}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        int32_t before = k.inner()->line;
        k.note(s.cmd, s.id);
        k.render(LINE);
        EXPECT_EQ(k.d()->held, s.held);
        EXPECT_EQ(k.inner()->playing != 0, s.playing);
        EXPECT_EQ(k.inner()->line < before, s.restarted) << before << " -> " << k.inner()->line;
    }
    for (int i = 0; i < 16; i++) k.note(MSYNTH_CMD_NOTE_OFF, 100 + i);
    k.render(LINE);
    EXPECT_EQ(k.d()->held, 0);
    EXPECT_FALSE(k.inner()->playing);
}

// [SECTION] Events out

// Notes the nested song plays on its Output module leave the MetaModule with new ids, tuned to
// each receiver; muted or with "Event output" off nothing leaves.
TEST(metamodule, events_of_the_nested_output_are_passed_on) {
    struct row {
        const char* name;
        bool        mute;
        uint8_t     no_events;
        bool        sent;
    } rows[] = {{"on", false, 0, true}, {"muted", true, 0, false}, {"event output off", false, 1, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meta_kit k;
        make_song(k.inner(), 8, 0, C5 + 2);  // the song's note goes to the nested Output
        k.set_ctl(METAMODULE_PLAY_PATTERNS, 1);
        std::vector<kit_event> log;
        k.add_receiver(&log, 1, 10);
        k.d()->opt[METAMODULE_OPT_NO_EVENTS] = r.no_events;
        if (r.mute) k.module()->flags |= MSYNTH_FLAG_MUTE;
        k.note(MSYNTH_CMD_NOTE_ON, 1);
        k.render(2 * LINE);
        std::vector<kit_event> notes = kit_of(log, MSYNTH_CMD_NOTE_ON);
        ASSERT_EQ(notes.size(), r.sent ? 1u : 0u);
        if (!r.sent) continue;
        uint32_t m = (uint32_t)k.mod;
        int32_t id = 0;  // the song's id: pattern 0, track 0
        uint32_t want = ((m * 32 + (uint32_t)id) ^ ((m << 12) & 0xFFFF) ^ (m << ((m & 3) + 26))) + 0x14B0000;
        EXPECT_EQ((uint32_t)notes[0].id, want);
        EXPECT_EQ(notes[0].pitch, 30720 - (C5 + 2) * 256 - 10 - 256);
    }
}

// The MetaModule is a generator or an effect as its Input module is; "Play patterns" makes it
// a generator.
TEST(metamodule, flags_follow_the_input_module) {
    meta_kit k;
    brenix_engine* e = k.inner();
    int gen = add_nested(msynth_drumsynth, e);
    int amp = add_nested(msynth_amplifier, e);
    struct row {
        int  input, play;
        bool generator, effect;
    } rows[] = {{gen, 0, true, false}, {amp, 0, false, true}, {amp, 1, true, true}, {99, 0, true, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.input) + " play " + std::to_string(r.play));
        k.set_ctl(METAMODULE_INPUT_MODULE, r.input);
        k.set_ctl(METAMODULE_PLAY_PATTERNS, r.play);
        k.render(64);
        EXPECT_EQ((k.module()->flags & MSYNTH_FLAG_GENERATOR) != 0, r.generator);
        EXPECT_EQ((k.module()->flags & MSYNTH_FLAG_EFFECT) != 0, r.effect);
    }
}

// [SECTION] Controllers

// A user controller takes the mapped controller's name and range and forwards its changes;
// a tempo change in the nested project shows in the BPM controller.
TEST(metamodule, user_controllers_forward_to_nested_controllers) {
    meta_kit k;
    brenix_engine* e = k.inner();
    int amp = add_nested(msynth_amplifier, e);
    k.d()->map[0] = (uint32_t)amp | (7u << 16);  // Amplifier's Gain: 0..5000
    metamodule_rebuild_user_ctls(k.mod, k.net);
    msynth_ctl* c = &k.module()->ctls[METAMODULE_USER];
    EXPECT_STREQ(c->name, e->net->mods[amp].ctls[7].name);
    EXPECT_EQ(c->max, 5000);
    EXPECT_STREQ(k.module()->ctls[METAMODULE_USER + 1].name, "...") << "the Output module has no controllers";
    k.queue(k.ctl_event(METAMODULE_USER, 2500));
    k.render(64);
    k.render(64);  // delivered at the nested engine's next render
    EXPECT_EQ(*e->net->mods[amp].ctls[7].val, 2500);
    e->bpm = 140;
    k.render(64);
    EXPECT_EQ(k.ctl(METAMODULE_BPM), 140);
}

// A new MetaModule: 8 visible controllers and its defaults.
TEST(metamodule, new_module_defaults) {
    meta_kit k;
    EXPECT_EQ(k.module()->ctls_num, 8u);
    EXPECT_EQ(k.ctl(METAMODULE_VOLUME), 256);
    EXPECT_EQ(k.ctl(METAMODULE_INPUT_MODULE), 1);
    EXPECT_EQ(k.ctl(METAMODULE_BPM), 125);
    EXPECT_EQ(k.ctl(METAMODULE_TPL), 6);
    const uint8_t want[4] = {3, 0, 0, 0};
    EXPECT_EQ(memcmp(k.d()->opt, want, 4), 0);
    k.render(256);
    EXPECT_EQ(k.last_answer(), MSYNTH_RENDER_NOTHING) << "an empty project is silent";
}

// A project loaded into the module from a file image, in an outer song engine rendering to
// float: finite sound on both channels from the first block on.
TEST(metamodule, loaded_project_in_an_outer_engine) {
    brenix_engine song{};
    brenix_engine_init(TEST_ENGINE_FLAGS, RATE, nullptr, nullptr, nullptr, nullptr, &song);
    make_synth_song(&song, 8);
    std::string image = save_proj(&song);
    brenix_engine_deinit(&song);

    brenix_engine outer{};
    // With scopes, as the application's engine has them.
    brenix_engine_init(BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_GFX, RATE, nullptr, nullptr, nullptr, nullptr, &outer);
    int mod = add_nested(msynth_metamodule, &outer);
    msynth_add_link(1, 0, (uint32_t)mod, -1, outer.net);
    outer.net->global_volume = 256;
    metamodule_data* d = (metamodule_data*)outer.net->mods[mod].data;
    ASSERT_EQ(load_proj(image, BRENIX_LOAD_SORT_ONCE, d->container->engines[0]), 0);
    d->ctl[METAMODULE_PLAY_PATTERNS] = 1;
    d->ctl[METAMODULE_INPUT_MODULE] = 256;
    msynth_event note = kit_note(MSYNTH_CMD_NOTE_ON, 1, 30720 - C5 * 256);
    brenix_add_msynth_event_NOT_SAFE(mod, &note, &outer);
    std::vector<float> out(2 * TICK);
    double sum[2] = {0, 0};
    for (int t = 0; t < 12; t++) {
        brenix_render_request q{};
        q.out_type = 2;
        q.out_buffer = out.data();
        q.frames = TICK;
        q.out_channels = 2;
        brenix_render(&q, &outer);
        for (int i = 0; i < TICK; i++)
            for (int c = 0; c < 2; c++) {
                ASSERT_TRUE(std::isfinite(out[2 * i + c])) << "tick " << t << " frame " << i << " channel " << c;
                sum[c] += out[2 * i + c] * out[2 * i + c];
            }
    }
    EXPECT_GT(sum[0], 1.0);
    EXPECT_GT(sum[1], 1.0);
    brenix_engine_deinit(&outer);
}
