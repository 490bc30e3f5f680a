// tests/modules/synths/drumsynth_test.cpp: DrumSynth through a real net: every one of its 120 notes
// sounds, finite, as the drum its place in the octave picks; the lengths of the sounds in
// frames (note, octave and length controllers); repeated noise of A# and B; notes that do
// not stop a drum; voice choice, same-id notes and local panning; the rate-independent
// length through the resampler, also with all eight voices below 44100 Hz; extreme
// settings; and drums played from a pattern by the song engine.
#include <cmath>
#include <string>
#include <vector>

#include "modules/synths/drumsynth.h"
#include "modules/synth_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

constexpr int RATE = 44100;

msynth_event local_pan(int value, int32_t id) {
    return synth_local_ctl(DRUMSYNTH_PANNING, (uint16_t)(value << 7), id);
}

TEST(drumsynth, type_answers_and_controllers) {
    module_kit kit(msynth_drumsynth);
    synth_expect_type(msynth_drumsynth, "DrumSynth", "#00CBFF", MSYNTH_FLAG_GENERATOR,
                      "Drum synthesizer with variety of predefined sounds.\nDistribution of sounds:\n"
                      " * C, C#, D, D# - bass drum;\n *  E, F, F# - hi-hat;\n * G, G#, A, A#, B - snare "
                      "drum.\nSounds better at a sample rate of 44100Hz.\nLocal controllers:\n * Panning");
    EXPECT_EQ(kit.module()->input_num, 0);
    EXPECT_EQ(kit.module()->output_num, 2);

    drumsynth_data* d = kit.data<drumsynth_data>();
    // Numbers are the registration order, which the files keep; the variables lie in
    // another order (the instrument pannings last among the numbers, not in the data).
    struct row {
        const char* name;
        int32_t     min, max, def, normal;
        uint8_t     type, group;
        int32_t     show;
        int32_t*    var;
    } rows[DRUMSYNTH_CTLS] = {
        {"Volume", 0, 512, 256, 256, 0, 0, 0, &d->volume},
        {"Panning", 0, 256, 128, 128, 0, 0, -128, &d->panning},
        {"Polyphony", 1, 8, 4, 8, 1, 0, 0, &d->polyphony},
        {"Bass volume", 0, 512, 200, 256, 0, 1, 0, &d->bass_volume},
        {"Bass power", 0, 256, 256, 256, 0, 1, 0, &d->bass_power},
        {"Bass tone", 0, 256, 64, 256, 0, 1, 0, &d->bass_tone},
        {"Bass length", 0, 256, 64, 256, 0, 1, 0, &d->bass_length},
        {"Hihat volume", 0, 512, 256, 256, 0, 2, 0, &d->hihat_volume},
        {"Hihat length", 0, 256, 64, 256, 0, 2, 0, &d->hihat_length},
        {"Snare volume", 0, 512, 256, 256, 0, 3, 0, &d->snare_volume},
        {"Snare tone", 0, 256, 128, 256, 0, 3, 0, &d->snare_tone},
        {"Snare length", 0, 256, 64, 256, 0, 3, 0, &d->snare_length},
        {"Bass panning", 0, 256, 128, 128, 0, 1, -128, &d->bass_panning},
        {"Hihat panning", 0, 256, 128, 128, 0, 2, -128, &d->hihat_panning},
        {"Snare panning", 0, 256, 128, 128, 0, 3, -128, &d->snare_panning},
    };
    msynth_module* m = kit.module();
    ASSERT_NO_FATAL_FAILURE(synth_expect_ctls(m, rows, DRUMSYNTH_CTLS, [&](uint32_t i, const msynth_ctl& c) {
        EXPECT_STREQ(c.label, i == DRUMSYNTH_POLYPHONY ? "ch." : "");
        EXPECT_EQ(c.show_offset, rows[i].show);
        EXPECT_EQ(c.val, rows[i].var);
    }));
}

// Every note 0..119 starts the drum of its place in the octave, with its noise filter,
// generator and difference passes, and sounds: not silent, finite, bounded, and over once
// its envelope has run.
TEST(drumsynth, every_note_plays_its_drum) {
    struct key {
        uint8_t instrument;
        int32_t filter, generator, passes;
    } keys[12] = {
        {DRUMSYNTH_BASS, 0, 0, 0},  {DRUMSYNTH_BASS, 0, 0, 0},  {DRUMSYNTH_BASS, 0, 0, 0},
        {DRUMSYNTH_BASS, 0, 0, 0},  {DRUMSYNTH_HIHAT, 8, 0, 1}, {DRUMSYNTH_HIHAT, 8, 0, 2},
        {DRUMSYNTH_HIHAT, 8, 0, 2}, {DRUMSYNTH_SNARE, 0, 0, 0}, {DRUMSYNTH_SNARE, 1, 0, 0},
        {DRUMSYNTH_SNARE, 0, 0, 0}, {DRUMSYNTH_SNARE, 0, 1, 0}, {DRUMSYNTH_SNARE, 0, 1, 0},
    };
    for (int note = 0; note < 120; note++) {
        SCOPED_TRACE(note);
        module_kit kit(msynth_drumsynth);
        kit.queue(synth_note_on(note, 1));
        kit.render(1);
        const drumsynth_voice& v = kit.data<drumsynth_data>()->voices[0];
        const key& k = keys[note % 12];
        EXPECT_EQ(v.instrument, k.instrument);
        EXPECT_EQ(v.tone_on, k.instrument == DRUMSYNTH_BASS ? 1 : 0);
        EXPECT_EQ(v.noise_on, k.instrument == DRUMSYNTH_BASS ? 0 : 1);
        if (k.instrument != DRUMSYNTH_BASS) {
            EXPECT_EQ(v.filter_mode, k.filter);
            EXPECT_EQ(v.generator, k.generator);
        }
        EXPECT_EQ(v.passes, k.passes);
        EXPECT_EQ(v.damping, note % 12 == 9 ? 40000 : k.instrument == DRUMSYNTH_SNARE ? 20000 : 10000);
        kit.render(80000, 882);
        EXPECT_EQ(v.active, 0) << "every drum ends";
        EXPECT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
        EXPECT_GT(kit_peak(kit.out[0]), 0.01);
        EXPECT_LT(kit_peak(kit.out[0]), 4.0);
        EXPECT_EQ(kit.out[0], kit.out[1]) << "centred";
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    }
}

// A drum lasts t3 frames of its envelope: the voice is active after t3 - 1 frames and over
// after t3. Lengths at the default controllers (lengths 64: half the sounds' own) unless a
// row sets one.
TEST(drumsynth, drum_lengths_follow_note_octave_and_length) {
    struct row {
        int     note;
        int64_t frames;
        int     ctl = -1;
        int     value = 0;
    } rows[] = {
        {0, 3010},   {1, 3060},  {2, 3210}, {3, 3410},  // C0: 2 x 3000 / 2 + 10, then +50, +200, +400
        {48, 6010},  {49, 6060},                         // C4, C#4: only 50 frames apart
        {60, 4510},  {108, 10010}, {111, 10410},
        {0, 6010, DRUMSYNTH_BASS_LENGTH, 128},  {0, 10, DRUMSYNTH_BASS_LENGTH, 0},
        {4, 2503},   {5, 2503},  {6, 633},                // F# a quarter of F (+8)
        {16, 7503},  {18, 1883}, {40, 26503}, {42, 6633}, {76, 46003}, {112, 3003},
        {4, 3, DRUMSYNTH_HIHAT_LENGTH, 0},
        {7, 19003},  {19, 5003}, {31, 16003}, {43, 7503}, {55, 17503}, {91, 5003},
        {115, 2003}, {119, 2003},
        {7, 76003, DRUMSYNTH_SNARE_LENGTH, 256},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("note " + std::to_string(r.note) + " ctl " + std::to_string(r.ctl));
        module_kit kit(msynth_drumsynth);
        if (r.ctl >= 0) kit.set_ctl(r.ctl, r.value);
        kit.queue(synth_note_on(r.note, 1));
        kit.render(r.frames - 1, 882);
        drumsynth_voice& v = kit.data<drumsynth_data>()->voices[0];
        EXPECT_EQ(v.active, 1);
        kit.render(1);
        EXPECT_EQ(v.active, 0);
        EXPECT_EQ(v.id, -1);
        kit.render(1000);
        EXPECT_LT(synth_last_sound(kit.out[0]), r.frames);
        EXPECT_GT(kit_peak(kit.out[0]), 0.0);
    }
}

// A# and B reseed their noise on every note, so they repeat themselves; the other notes'
// noise runs on (CLEAN also stirs it).
TEST(drumsynth, a_sharp_and_b_repeat_their_noise) {
    struct row {
        int  note;
        bool same;
    } rows[] = {{10, true}, {11, true}, {58, true}, {119, true}, {7, false}, {8, false}, {9, false}, {4, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        module_kit kit(msynth_drumsynth);
        std::vector<float> takes[2];
        for (std::vector<float>& take : takes) {
            kit.clear_output();
            kit.queue(synth_note_on(r.note, 1));
            kit.render(1500);
            take = kit.out[0];
            kit.command(MSYNTH_CMD_CLEAN);
        }
        EXPECT_GT(kit_peak(takes[0]), 0.0);
        EXPECT_EQ(takes[0] == takes[1], r.same);
    }
}

// Note-offs and ALL_NOTES_OFF let drums play to their end; CLEAN stops them at once.
TEST(drumsynth, only_clean_stops_a_drum) {
    module_kit kit(msynth_drumsynth);
    kit.set_ctl(DRUMSYNTH_POLYPHONY, 2);
    kit.queue(synth_note_on(0, 1));
    kit.queue(synth_note_on(7, 2));
    kit.queue(kit_note(MSYNTH_CMD_NOTE_OFF, 1, 0, 0, 100));
    kit.queue(kit_note(MSYNTH_CMD_ALL_NOTES_OFF, 0, 0, 0, 200));
    kit.render(3009);
    drumsynth_data* d = kit.data<drumsynth_data>();
    EXPECT_EQ(d->voices[0].active, 1);
    kit.render(1);
    EXPECT_EQ(d->voices[0].active, 0) << "the bass drum ran its 3010 frames";
    EXPECT_EQ(d->voices[1].active, 1);
    kit.command(MSYNTH_CMD_CLEAN);
    EXPECT_EQ(d->voices[1].active, 0);
    EXPECT_EQ(d->no_voice_sounding, 1);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(kit_peak(kit.out[0], 3010), 0.0);
}

// The note number from the pitch is limited to 0..119 at both ends of int32; old projects
// send it in the controller field, where a number above 119 starts nothing.
TEST(drumsynth, notes_at_the_ends_of_their_ranges) {
    struct row {
        uint32_t version;
        int32_t  pitch;
        int      field;   // the controller field (old projects)
        int      note;    // -1: no voice starts
    } rows[] = {
        {0x01090502, INT32_MIN, 0, 119}, {0x01090502, -5000, 0, 119}, {0x01090502, 256, 0, 119},
        {0x01090502, 257, 0, 118},       {0x01090502, 30720, 0, 0},   {0x01090502, 30975, 0, 0},
        {0x01090502, 30976, 0, 0},       {0x01090502, INT32_MAX, 0, 0},
        {0x01070000, 0, 0, 0},           {0x01070000, 0, 119, 119},   {0x01070000, 0, 120, -1},
        {0x01070000, 0, 65535, -1},      {0x01070000, 30720, 40, 40},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + " pitch " + std::to_string(r.pitch) + " field " +
                     std::to_string(r.field));
        module_kit kit(msynth_drumsynth, RATE, r.version);
        msynth_event e = kit_note(MSYNTH_CMD_NOTE_ON, 1, r.pitch);
        e.ctl.num = (uint16_t)r.field;
        kit.queue(e);
        kit.render(64);
        const drumsynth_voice& v = kit.data<drumsynth_data>()->voices[0];
        if (r.note < 0) {
            EXPECT_EQ(v.active, 0);
            EXPECT_EQ(kit.data<drumsynth_data>()->no_voice_sounding, 1);
            continue;
        }
        // Compare with the same note played from its own pitch.
        module_kit ref(msynth_drumsynth);
        ref.queue(synth_note_on(r.note, 1));
        ref.render(64);
        EXPECT_EQ(v.active, 1);
        EXPECT_EQ(kit.out[0], ref.out[0]);
    }
}

TEST(drumsynth, voices_by_id_and_panning) {
    // Two notes with one id: the first sounds on, but velocity and local panning reach
    // only the second; a local panning for an id nobody carries is the global Panning.
    module_kit kit(msynth_drumsynth);
    kit.set_ctl(DRUMSYNTH_POLYPHONY, 2);
    drumsynth_data* d = kit.data<drumsynth_data>();
    kit.queue(synth_note_on(76, 5));
    kit.render(100);
    kit.queue(synth_note_on(76, 5));
    kit.render(100);
    EXPECT_EQ(d->voices[0].id, -1);
    EXPECT_EQ(d->voices[0].active, 1);
    EXPECT_EQ(d->voices[1].id, 5);
    kit.queue(kit_note(MSYNTH_CMD_SET_VELOCITY, 5, 0, 64));
    kit.queue(local_pan(0, 5));
    kit.render(100);
    EXPECT_EQ(d->voices[0].level, 256);
    EXPECT_EQ(d->voices[1].level, 64) << "the instrument volume is not applied again";
    EXPECT_EQ(d->voices[0].pan, 128);
    EXPECT_EQ(d->voices[1].pan, 0);
    EXPECT_EQ(kit.ctl(DRUMSYNTH_PANNING), 128);
    kit.queue(local_pan(40, 77));
    kit.render(100);
    EXPECT_EQ(kit.ctl(DRUMSYNTH_PANNING), 40);

    // Voice panning + Panning + instrument panning, each around 128: 0 on the sum's left
    // silences the right channel and the other way round.
    struct row {
        int    note;
        int    global, bass, hihat, local;
        bool   left, right;
    } rows[] = {
        {0, 128, 128, 128, 128, true, true},  {0, 0, 128, 128, 128, true, false},
        {0, 128, 256, 128, 128, false, true}, {0, 0, 256, 128, 128, true, true},
        {4, 128, 0, 128, 128, true, true},    {4, 128, 128, 0, 256, true, true},
        {4, 128, 128, 128, 0, true, false},   {4, 0, 0, 0, 0, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("note " + std::to_string(r.note) + " " + std::to_string(r.global) + "/" +
                     std::to_string(r.bass) + "/" + std::to_string(r.hihat) + "/" + std::to_string(r.local));
        module_kit k(msynth_drumsynth);
        k.set_ctl(DRUMSYNTH_PANNING, r.global);
        k.set_ctl(DRUMSYNTH_BASS_PANNING, r.bass);
        k.set_ctl(DRUMSYNTH_HIHAT_PANNING, r.hihat);
        k.queue(synth_note_on(r.note, 1));
        k.queue(local_pan(r.local, 1));
        k.render(2000);
        EXPECT_EQ(kit_peak(k.out[0]) > 0.0, r.left);
        EXPECT_EQ(kit_peak(k.out[1]) > 0.0, r.right);
    }
}

TEST(drumsynth, polyphony_chooses_and_keeps_voices) {
    module_kit kit(msynth_drumsynth);
    drumsynth_data* d = kit.data<drumsynth_data>();
    for (int i = 0; i < 4; i++) kit.queue(synth_note_on(76, 10 + i, i));  // long hi-hats
    kit.render(64);
    EXPECT_EQ(d->next_voice, 3);
    // All four busy: the fifth note takes the one after the last started.
    kit.queue(synth_note_on(7, 20));
    kit.render(64);
    EXPECT_EQ(d->next_voice, 0);
    EXPECT_EQ(d->voices[0].id, 20);
    EXPECT_EQ(d->voices[0].instrument, DRUMSYNTH_SNARE);
    EXPECT_EQ(d->voices[4].active, 0);
    // Voices above a lowered polyphony wait where they are and go on when it rises again.
    kit.set_ctl(DRUMSYNTH_POLYPHONY, 2);
    int32_t left = d->voices[3].noise.left;
    kit.render(1000);
    EXPECT_EQ(d->voices[3].noise.left, left);
    EXPECT_EQ(d->voices[3].active, 1);
    kit.set_ctl(DRUMSYNTH_POLYPHONY, 4);
    kit.render(1000);
    EXPECT_EQ(d->voices[3].noise.left, left - 1000);
}

// The sounds are made at 44100 Hz and resampled: a drum lasts as long in seconds at any
// rate, also with all eight voices at once below 44100 Hz, where a block needs more
// 44100 Hz frames than one net block holds.
TEST(drumsynth, lengths_in_seconds_at_any_rate) {
    struct row {
        int rate, note;
        int voices;
    } rows[] = {{48000, 0, 1}, {96000, 6, 1}, {22050, 19, 1}, {22050, 43, 8}, {8000, 60, 8}, {44100, 4, 8}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, note " + std::to_string(r.note) + " x" +
                     std::to_string(r.voices));
        module_kit kit(msynth_drumsynth, r.rate);
        kit.set_ctl(DRUMSYNTH_POLYPHONY, 8);
        for (int i = 0; i < r.voices; i++) kit.queue(synth_note_on(r.note, i, 0, 32));
        kit.render(r.rate);
        module_kit ref(msynth_drumsynth);
        ref.queue(synth_note_on(r.note, 0));
        ref.render(RATE);
        double want = (double)(synth_last_sound(ref.out[0]) + 1) * r.rate / RATE;
        EXPECT_NEAR((double)(synth_last_sound(kit.out[0]) + 1), want, 6.0 * r.rate / RATE + 2);
        EXPECT_TRUE(kit_all_finite(kit.out[0]));
        EXPECT_NEAR(kit_rms(kit.out[0]), kit_rms(ref.out[0]) * r.voices / 8, kit_rms(ref.out[0]) * 0.1)
            << "eight voices at an eighth of the velocity";
    }
}

// The scratch buffer came from the first render with a note, an allocation on the audio thread.
TEST(drumsynth, first_note_renders_without_allocating) {
    synth_expect_first_note_allocates_nothing(msynth_drumsynth, RATE);
}

TEST(drumsynth, extreme_settings_stay_finite) {
    kit_extremes(msynth_drumsynth, RATE, [](module_kit& kit) {
        for (int i = 0; i < 12; i++) kit.queue(synth_note_on(i * 10 + i % 12, i, i * 20, i * 23));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 30, INT32_MIN, 65535, 30));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 31, INT32_MAX, 65535, 40));
        kit.queue(kit_note(MSYNTH_CMD_SET_VELOCITY, 31, 0, 65535, 50));
        kit.queue(local_pan(256, 3));
    });
}

// [SECTION] Played by the song engine

// Four drums on lines 0, 4, 8 and 12: each starts on its line and lasts as long as the
// drum its note picks (C0 3010 frames, E1 7503, A#0 19003, F#0 633); the bass drum and the
// reseeded A# are the very sounds the module makes for those notes on its own.
TEST(drumsynth, pattern_drums_start_on_their_lines) {
    test_song s;
    s.init(0);
    int ds = synth_song_add(s, msynth_drumsynth);
    ASSERT_GT(ds, 0);
    const int line = 6 * TICK_FRAMES;
    struct drum {
        int     note;
        int64_t frames;
        bool    repeatable;  // the same samples on every note
    } drums[] = {{0, 3010, true}, {16, 7503, false}, {10, 19003, true}, {6, 633, false}};
    int p = s.pattern(16, 1, 0);
    for (int k = 0; k < 4; k++) s.set(p, 0, 4 * k, cell_of(drums[k].note + 1, 0, ds + 1));
    s.queue_play(0);
    std::vector<float> out = synth_song_left(s, 16 * line, 1024);
    for (const drum& dr : drums) {
        SCOPED_TRACE(dr.note);
        int64_t start = 4 * (&dr - drums) * line;
        EXPECT_NEAR((double)synth_first_above(out, 0.0f, std::max<int64_t>(start - 64, 0)), (double)start, 1.0);
        std::vector<float> part(out.begin() + start, out.begin() + start + 4 * line);
        EXPECT_LT(synth_last_sound(part), dr.frames);
        EXPECT_GT(synth_last_sound(part), dr.frames - 300);
        if (!dr.repeatable) continue;
        module_kit kit(msynth_drumsynth);
        kit.queue(synth_note_on(dr.note, 1));
        kit.render(4 * line);
        EXPECT_EQ(part, kit.out[0]);
    }
    s.stop();
    s.deinit();
}

}  // namespace
