// tests/modules/sampler/sampler_handler_test.cpp: the Sampler in a real net: pitch of a
// sample at its base note and under transposition and finetune, the Volume envelope at given
// ticks, release fades, voice allocation and stealing with its crossfade, panning and local
// controllers, vibrato depths, phase commands on long samples, low rates and extreme
// controller values, the per-voice effect (controller envelopes, save and load), and a
// pattern played through the song engine.
#include <cmath>
#include <string>
#include <vector>

#include "engine/brenix_module_file.h"
#include "engine/brenix_probe.h"
#include "engine/msynth_brenix.h"
#include "sampler_kit.h"

// Exercises the Sampler module inside a live net, mostly through sampler_kit. Each case loads
// samples and instrument settings, queues note or command events, and renders frames. It then
// reads the left and right output buffers, the voice array or the module's sampler_data directly.
// Table cases build a fresh kit for every row under SCOPED_TRACE, so no row sees another row's
// voices or controllers. The per-voice effect cases share g_effect_log with the logger handler,
// and the controller-envelope case clears it before its note. The last two cases drive the song
// engine through test_song instead of the kit: one saves and reloads a module image, the other
// plays a pattern.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

// Expected tones are derived as sample rate / PERIOD, so the same sine read at 48000 Hz should
// sound at 480 Hz, and at 22050 Hz at 220.5 Hz.
constexpr int PERIOD = 100;  // frames of the test sine: 441 Hz at 44100 Hz

// The tone heard over frames [from, to) of the left output.
double tone_of(sampler_kit& k, int64_t from, int64_t to) { return synth_crossing_hz(k.out[0], from, to, k.rate); }

}  // namespace

// [SECTION] Pitch

TEST(sampler_pitch, base_note_plays_the_sample_at_its_own_rate) {
    // One pitch case: the sample's rate, the note played, an optional tweak of the sample header
    // or instrument made before the note, and the expected frequency as a multiple of rate /
    // PERIOD.
    struct row {
        const char* name;
        int         sample_rate;
        int         note;
        std::function<void(sampler_kit&)> tune;
        double      ratio;  // of the sample's own frequency
    };
    // Worked case: note 53 is seven semitones under 60, so 441 × 2^(-7/12) ≈ 294.3 Hz is expected.
    // The relative-note rows must land on the same octave as playing note 72 or 48 directly.
    const row rows[] = {
        {"44100 Hz at note 60", 44100, 60, nullptr, 1.0},
        {"48000 Hz at note 60", 48000, 60, nullptr, 1.0},
        {"22050 Hz at note 60", 22050, 60, nullptr, 1.0},
        {"note 72", 44100, 72, nullptr, 2.0},
        {"note 53", 44100, 53, nullptr, std::pow(2.0, -7 / 12.0)},
        {"sample relative note +12", 44100, 60, [](sampler_kit& k) { k.header()->relative_note += 12; }, 2.0},
        {"instrument relative note -12", 44100, 60, [](sampler_kit& k) { k.ins()->relative_note = -12; }, 0.5},
        {"sample finetune -64 (half a semitone)", 44100, 60, [](sampler_kit& k) { k.header()->finetune -= 64; },
         std::pow(2.0, -1 / 24.0)},
        {"instrument finetune +64", 44100, 60, [](sampler_kit& k) { k.ins()->finetune = 64; }, std::pow(2.0, 1 / 24.0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sampler_kit k;
        k.sine_loop(0, 40, PERIOD, r.sample_rate);
        // The tweak runs after the sample exists, so it can edit that sample's header.
        if (r.tune) r.tune(k);
        k.note(r.note);
        k.render(SK_RATE);
        double own = (double)r.sample_rate / PERIOD;
        // Frames before 2000 are skipped so the onset stays out of the count; the tolerance is
        // 0.05 %, e.g. ±0.22 Hz around 441 Hz.
        EXPECT_NEAR(tone_of(k, 2000, SK_RATE), own * r.ratio, own * r.ratio * 0.0005);
    }
    // At its base note a 44100 Hz sample steps just under one frame a frame.
    sampler_kit k;
    k.sine_loop(0, 4, PERIOD);
    k.note(60);
    // One rendered frame is enough to fill the voice's step fields, checked as a whole part of 0
    // and a fraction above 0xFF00.
    k.render(1);
    EXPECT_EQ(k.voice(0).step, 0);
    EXPECT_GT(k.voice(0).step_frac, 0xFF00);
}

TEST(sampler_pitch, set_pitch_keeps_the_transposition) {
    sampler_kit k;
    k.sine_loop(0, 40, PERIOD);
    k.header()->relative_note += 12;
    k.note(60);
    // The note runs for one tick before the pitch command, so the command lands on a sounding
    // voice.
    k.render(SK_TICK);
    // SET_PITCH takes 30720 minus 256 per semitone: 30720 − 12288 = 18432 is note 48, which the
    // sample's +12 raises to 60, the sine's own 441 Hz.
    k.queue(kit_note(MSYNTH_CMD_SET_PITCH, 1, 30720 - 48 * 256));
    k.render(SK_RATE);
    // Measuring from two ticks leaves out the tick before the change.
    EXPECT_NEAR(tone_of(k, 2 * SK_TICK, SK_RATE), 441.0, 441 * 0.0005) << "note 48 an octave up";
}

TEST(sampler_pitch, compatibility_mode_takes_the_note_number_for_the_keymap) {
    sampler_kit k(SK_RATE, 0x01070000);
    k.sine_loop(0, 40, PERIOD);
    // Slot 1 holds a sine of half the period, an octave above slot 0, so the two slots differ in
    // tone as well as in voice(0).sample.
    k.sine_loop(1, 40, PERIOD / 2);
    // Notes 64 to 127 map to slot 1; note 60 alone would have chosen slot 0.
    for (int n = 64; n < 128; n++) k.ins()->keymap[n] = 1;
    msynth_event e = synth_note_on(60, 1);
    e.note.note = 70;  // the note number chooses slot 1, whatever the pitch says
    k.queue(e);
    k.render(SK_RATE / 2);
    EXPECT_EQ(k.voice(0).sample, 1);
    // Slot 1 played at note 60 sounds at its own 44100 / 50 = 882 Hz.
    EXPECT_NEAR(tone_of(k, 2000, SK_RATE / 2), 882.0, 882 * 0.0005) << "the pitch is the note's own";
}

// [SECTION] Envelopes and release

TEST(sampler_envelope, default_volume_envelope_after_release) {
    sampler_kit k;
    // A constant 0.5 sample looped over all 20000 frames keeps the source level fixed, so the
    // output peak follows only the envelope.
    k.sample16(0, 20000, SK_RATE, [](int) { return 0.5; });
    k.header()->loop_len = 20000;
    k.header()->type |= SAMPLER_LOOP_FORWARD;
    k.note(60);
    k.render_ticks(3);
    EXPECT_GT(kit_peak(k.out[0], 2 * SK_TICK, 3 * SK_TICK), 0.2) << "held at the sustain point";
    k.note_off();
    // Clearing the output makes later frame indices count from the note-off.
    k.clear_output();
    k.render_ticks(1);
    EXPECT_GT(kit_peak(k.out[0]), 0.2);
    // The tick ending release tick k reads envelope tick k, and the gains glide to it over
    // the next tick: the level reaches 0 eight ticks on and is heard so one tick later.
    k.render_ticks(10);
    EXPECT_GT(kit_peak(k.out[0], 8 * SK_TICK, 9 * SK_TICK), 0.0);
    EXPECT_EQ(kit_peak(k.out[0], 10 * SK_TICK, 11 * SK_TICK), 0.0) << "silent after 8 ticks";
    k.render_ticks(240);
    // After 251 release ticks the voice still plays at zero level, because its envelope has not
    // yet passed its last point; 20 more ticks take it past tick 256.
    EXPECT_TRUE(k.voice(0).flags & SAMPLER_VOICE_PLAYING) << "still playing silence before tick 256";
    k.render_ticks(20);
    EXPECT_FALSE(k.voice(0).flags & SAMPLER_VOICE_PLAYING) << "ended once past the last point";
    // With no voice left playing, the module answers that its block holds nothing.
    EXPECT_EQ(k.last_answer(), MSYNTH_RENDER_NOTHING);
}

TEST(sampler_envelope, release_ends_by_envelope_or_fade) {
    // Each release case: a setup that fixes how the release ends, and the frame bound, counted
    // from the note-off, by which the output must have fallen to zero.
    struct row {
        const char* name;
        std::function<void(sampler_kit&)> setup;
        int64_t     ends_within;  // frames after the note-off
    };
    // The envelope row allows 11 ticks: 8 of envelope, one for the gains to glide and one before
    // the voice stops, matching the default-envelope case above.
    const row rows[] = {
        {"two-point envelope: 8 ticks, off on the tick after",
         [](sampler_kit& k) { k.envelope(SAMPLER_ENV_VOLUME, 3, {{0, 0x8000}, {8, 0}}); }, 11 * SK_TICK},
        {"envelope off: a fade of 32 frames",
         [](sampler_kit& k) { k.envelope(SAMPLER_ENV_VOLUME, 0, {{0, 0x8000}}); }, 32},
        {"fadeout of 0x1000 a tick", [](sampler_kit& k) { k.ins()->volume_fadeout = 0x800; }, 17 * SK_TICK},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sampler_kit k;
        k.sample16(0, 1000, SK_RATE, [](int) { return 0.5; });
        k.header()->loop_len = 1000;
        k.header()->type |= SAMPLER_LOOP_FORWARD;
        r.setup(k);
        k.note(60);
        k.render_ticks(2);
        k.note_off(1, 0);
        k.clear_output();
        // Rendering one tick past the bound shows that nothing sounds after it.
        k.render(r.ends_within + SK_TICK, 64);
        int64_t last = -1;
        // last ends as the index of the final nonzero left frame, or −1 if every frame is zero.
        for (size_t i = 0; i < k.out[0].size(); i++)
            if (k.out[0][i] != 0.0f) last = (int64_t)i;
        EXPECT_LT(last, r.ends_within);
        EXPECT_FALSE(k.voice(0).flags & SAMPLER_VOICE_PLAYING);
        // The sample is a positive constant, so any rise between frames would break the fade.
        for (size_t i = 1; i < k.out[0].size(); i++)
            EXPECT_LE(k.out[0][i], k.out[0][i - 1] + 1e-6f) << "the level only falls, frame " << i;
    }
}

TEST(sampler_envelope, one_shot_ends_and_the_rest_is_silent) {
    sampler_kit k;
    k.sample16(0, 10, 44100, [](int) { return 0.5; });
    k.note(60);  // just under a frame a frame: the tenth frame is read twice
    k.render(256);
    EXPECT_FALSE(k.voice(0).flags & SAMPLER_VOICE_PLAYING);
    int nonzero = 0;
    for (float x : k.out[0]) nonzero += x != 0.0f;
    EXPECT_EQ(nonzero, 11);
    // The block that held the last frames still answers with a signal, even though the voice ended
    // within it.
    EXPECT_EQ(k.last_answer(), MSYNTH_RENDER_SIGNAL);
}

// [SECTION] Voices

TEST(sampler_voices, allocation_in_turn_and_stealing) {
    sampler_kit k;
    k.sine_loop(0, 40, PERIOD);
    k.set_ctl(4, 4);  // Polyphony
    // Ids 1 to 4 fill voices 0 to 3. Id 5 finds no free voice and steals voice 0, the one after
    // voice 3 once the search wraps at the polyphony of 4.
    for (int id = 1; id <= 5; id++) k.note(60, id);
    k.render(64);
    // Four free voices in turn; the fifth steals the one after the last started.
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; i++) ids.push_back(k.voice(i).id);
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 2, 3, 4}));
    EXPECT_EQ(k.d()->voice_ptr, 0);
    // A repeated id releases its voice, which sounds on through its release, and starts another.
    k.note(60, 3);
    k.render(64);
    EXPECT_EQ(k.voice(2).id, -1);
    EXPECT_TRUE(k.voice(2).flags & SAMPLER_VOICE_PLAYING);
    EXPECT_FALSE(k.voice(2).flags & SAMPLER_VOICE_KEY_DOWN);
    EXPECT_EQ(k.voice(1).id, 3);
    EXPECT_EQ(k.d()->last_voice, 1);
    // After CLEAN the next note takes voice 0.
    k.command(MSYNTH_CMD_CLEAN);
    // With voice_ptr set to 3 by hand, the search starts after voice 3 and wraps to voice 0.
    k.d()->voice_ptr = 3;
    k.note(60, 9);
    k.render(64);
    EXPECT_EQ(k.voice(0).id, 9);
    EXPECT_EQ(k.d()->voice_ptr, 0);
    // Polyphony lowered from 16 to 4 while the pointer is 10: the search starts at voice 0.
    k.d()->voice_ptr = 10;
    k.note(60, 40);
    k.render(1);
    EXPECT_EQ(k.voice(1).id, 40);
    EXPECT_EQ(k.d()->voice_ptr, 1);
}

TEST(sampler_voices, stolen_voice_is_crossfaded) {
    sampler_kit k;
    k.set_ctl(0, 512);  // Volume: unity
    k.set_ctl(4, 1);    // Polyphony 1
    // Slot 0 holds +0.5 and slot 1 holds −0.5, so the steal swings the output by a full 1.0.
    k.sample16(0, 500, SK_RATE, [](int) { return 0.5; });
    k.sample16(1, 500, SK_RATE, [](int) { return -0.5; });
    for (int s : {0, 1}) {
        k.header(s)->loop_len = 500;
        k.header(s)->type |= SAMPLER_LOOP_FORWARD;
    }
    k.ins()->keymap[61] = 1;
    k.note(60, 1);
    k.render(SK_TICK);
    // With polyphony 1, note 61 (slot 1) steals the only voice, starting 100 frames into this
    // block, as the check on frame SK_TICK + 99 relies on.
    k.note(61, 2, 100);
    k.render(SK_TICK);
    const std::vector<float>& o = k.out[0];
    EXPECT_NEAR(o[SK_TICK + 99], 0.5f, 1e-3);
    // A 1.0 swing spread over 32 frames moves at most 1/32 a frame, so any larger step between
    // frames would be a click.
    for (int i = SK_TICK + 100; i < 2 * SK_TICK; i++) ASSERT_LE(std::fabs(o[(size_t)i] - o[(size_t)i - 1]), 1.0f / 32 + 1e-3f) << i;
    EXPECT_NEAR(o[SK_TICK + 100 + 32], -0.5f, 1e-3) << "crossfaded in 32 frames";
}

TEST(sampler_voices, panning_and_local_controllers) {
    struct row {
        const char* name;
        int         panning;        // controller 1
        int         local;          // -1: none
        uint8_t     sample_pan;
        float       left, right;    // levels of a 0.5 sample at volume 512
    };
    // Levels are read from the last frame after three ticks, once the gains have glided to their
    // targets. Panning 192 halves the left side while the right stays full.
    const row rows[] = {
        {"centre: full level on both sides", 128, -1, 128, 0.5f, 0.5f},
        {"panning 0: left only", 0, -1, 128, 0.5f, 0.0f},
        {"sample panning 255: nearly all right", 128, -1, 255, 0.5f * 128 / 16384, 0.5f},
        {"local panning of the note", 128, 0x8000, 128, 0.0f, 0.5f},
        {"a quarter right", 192, -1, 128, 0.5f * 0.5f, 0.5f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sampler_kit k;
        k.set_ctl(0, 512);
        k.set_ctl(1, r.panning);
        k.sample16(0, 500, SK_RATE, [](int) { return 0.5; });
        k.header()->loop_len = 500;
        k.header()->type |= SAMPLER_LOOP_FORWARD;
        k.header()->panning = r.sample_pan;
        k.note(60, 7);
        // The local panning reaches the voice through the note's id 7, the same id the note used.
        if (r.local >= 0) {
            msynth_event e = sk_event(MSYNTH_CMD_SET_LOCAL_CTL, 7);
            e.ctl.num = 1;
            e.ctl.val = (uint16_t)r.local;
            k.queue(e);
        }
        k.render_ticks(3);
        EXPECT_NEAR(k.out[0].back(), r.left, 2e-3);
        EXPECT_NEAR(k.out[1].back(), r.right, 2e-3);
    }
    // A local panning for a note that no longer sounds moves the module's own controller.
    sampler_kit k;
    msynth_event e = sk_event(MSYNTH_CMD_SET_LOCAL_CTL, 99);
    e.ctl.num = 1;
    e.ctl.val = 0;
    k.queue(e);
    k.render(16);
    EXPECT_EQ(k.ctl(1), 0);
}

TEST(sampler_voices, vibrato_depths) {
    struct row {
        uint8_t type;
        int     peak;
    };
    // Each row gives a vibrato type and the peak of vibrato_pitch. Types 0 and 2 must reach that
    // peak in both directions, while type 1 is only checked against a lower bound.
    const row rows[] = {{0, 60}, {1, 0}, {2, 508}};
    for (const row& r : rows) {
        SCOPED_TRACE((int)r.type);
        sampler_kit k;
        k.sine_loop(0, 40, PERIOD);
        k.ins()->vibrato_type = r.type;
        k.ins()->vibrato_depth = 16;
        k.ins()->vibrato_rate = 8;
        k.note(60);
        int lo = 0, hi = 0;
        // vibrato_pitch is read once a tick, so the extremes are those seen at tick ends over 80
        // ticks.
        for (int t = 0; t < 80; t++) {
            k.render_ticks(1);
            lo = std::min(lo, k.voice(0).vibrato_pitch);
            hi = std::max(hi, k.voice(0).vibrato_pitch);
        }
        if (r.type == 1) {
            EXPECT_GT(hi, 100);  // the saw reaches (16 × 128 >> 4) × 4 = 512 at its ends
        } else {
            EXPECT_EQ(hi, r.peak);
            EXPECT_EQ(lo, -r.peak);
        }
    }
}

// SET_PHASE multiplies in 64 bits: 0x4000 of 200000 frames is frame 100000.
TEST(sampler_voices, phase_commands_on_long_samples) {
    struct row {
        uint32_t command;
        int32_t  value;
        int32_t  pos;
    };
    // 0x8000 is the full length, so it stops on the last frame, 199999, as does the 9000000-frame
    // request; −5 stops on frame 0. The product 0x8000 × 200000 = 6,553,600,000 needs more than 32
    // bits.
    const row rows[] = {
        {MSYNTH_CMD_SET_PHASE, 0x4000, 100000},
        {MSYNTH_CMD_SET_PHASE, 0x8000, 199999},
        {MSYNTH_CMD_SET_PHASE_SAMPLES, 150000, 150000},
        {MSYNTH_CMD_SET_PHASE_SAMPLES, 9000000, 199999},
        {MSYNTH_CMD_SET_PHASE_SAMPLES, -5, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        sampler_kit k;
        k.sample16(0, 200000, SK_RATE, [](int i) { return (i % 2) * 0.1; });
        k.note(60);
        k.render(1);
        msynth_event e = sk_event(r.command, 1);
        e.i.val = r.value;
        // The command is handled directly, without rendering, so pos is read before any frame can
        // advance it.
        EXPECT_EQ(msynth_handle_event((uint32_t)k.mod, &e, k.net), 1);
        EXPECT_EQ(k.voice(0).pos, r.pos);
        EXPECT_EQ(k.voice(0).pos_frac, 0);
    }
}

TEST(sampler_voices, missing_instrument_or_slot_starts_nothing) {
    sampler_kit k;
    msynth_event e = synth_note_on(60, 1);
    EXPECT_EQ(msynth_handle_event((uint32_t)k.mod, &e, k.net), 0) << "no sample in slot 0";
    k.sine_loop(0, 4, PERIOD);
    k.ins()->keymap[70] = 3;
    e = synth_note_on(70, 1);
    EXPECT_EQ(msynth_handle_event((uint32_t)k.mod, &e, k.net), 0) << "slot beyond the sample count";
    msynth_remove_chunk((uint32_t)k.mod, SAMPLER_CHUNK_INSTRUMENT, k.net);
    e = synth_note_on(60, 1);
    EXPECT_EQ(msynth_handle_event((uint32_t)k.mod, &e, k.net), 0) << "no chunk 0";
    // No voice was started, so the render answers NOTHING.
    k.render(64);
    EXPECT_EQ(k.last_answer(), MSYNTH_RENDER_NOTHING);
}

// [SECTION] Rates and extremes

// Below 1379 Hz the declick has no frames; releases and steals must still end.
TEST(sampler_voices, low_rates_keep_moving) {
    for (int rate : {1000, 200, 60}) {
        SCOPED_TRACE(rate);
        sampler_kit k(rate);
        // The kit runs at the row's own rate, so the declick length is already set when the kit is
        // built.
        EXPECT_EQ(k.d()->declick_len, 0);
        k.sine_loop(0, 40, 10, rate);
        // The volume envelope is off, so the note-off ends by the frame fade rather than by
        // envelope ticks.
        k.envelope(SAMPLER_ENV_VOLUME, 0, {{0, 0x8000}});
        k.set_ctl(4, 1);
        k.note(60, 1);
        k.render(rate / 10, 1);
        // Polyphony 1 makes note 62 steal voice 0, the path that crossfades.
        k.note(62, 2);
        k.render(rate / 10, 1);
        k.note_off(2);
        // A fifth of a second at 60 Hz is only 12 frames, and the release must finish within them.
        k.render(rate / 5, 1);
        EXPECT_FALSE(k.voice(0).flags & SAMPLER_VOICE_PLAYING);
        EXPECT_TRUE(kit_all_finite(k.out[0]) && kit_all_finite(k.out[1]));
    }
}

TEST(sampler_voices, extreme_controllers_stay_finite) {
    // kit_extremes runs the module with this setup. The lambda loads two samples and pushes
    // vibrato and envelope gains to their maxima. It also queues notes 127 and 0 and SET_PITCH at
    // INT32_MIN and INT32_MAX.
    kit_extremes(msynth_sampler, SK_RATE, [](module_kit& k) {
        sk_sine_loop(k, 0, 40, PERIOD);
        sk_sample16(k, 1, 300, 8000, [](int i) { return i % 3 ? 1.0 : -1.0; });
        sampler_instrument* ins = sampler_get_instrument(k.mod, k.net);
        sampler_data* d = k.data<sampler_data>();
        // Key 0 maps to slot 1, the 300-frame ±1.0 wave at 8000 Hz, so note 0 plays it.
        ins->keymap[0] = 1;
        ins->vibrato_depth = 255;
        ins->vibrato_rate = 255;
        ins->vibrato_sweep = 255;
        sk_envelope(k, SAMPLER_ENV_PITCH, 1, {{0, 0}, {3, 0xFFFF}});
        d->env[SAMPLER_ENV_PITCH]->gain = 255;
        d->env[SAMPLER_ENV_PITCH]->velocity_influence = 255;
        sk_envelope(k, SAMPLER_ENV_VOLUME, 1 | 4, {{0, 0xFFFF}, {1, 0}});
        d->env[SAMPLER_ENV_VOLUME]->gain = 255;
        d->env[SAMPLER_ENV_VOLUME]->loop_end = 1;
        k.queue(synth_note_on(127, 1, 0, 65535));
        k.queue(synth_note_on(0, 2, 10, 0));
        k.queue(kit_note(MSYNTH_CMD_SET_PITCH, 1, INT32_MIN, 65535, 40));
        k.queue(kit_note(MSYNTH_CMD_SET_PITCH, 2, INT32_MAX, 65535, 50));
    });
}

// [SECTION] Recording capture

TEST(sampler_capture, start_by_threshold_or_on_play) {
    struct row {
        const char* name;
        bool        on_play;
        bool        play;      // MSYNTH_CMD_PLAY arrives before the second block
        bool        reduced;
        int32_t     captured;  // rec_frames after two blocks of 256
        uint32_t    written;   // ring frames written
    };
    // From frame 100, the first block captures 156 frames and the second all 256, for 412 in all.
    // At the reduced rate the ring holds half of each, 78 + 128, while rec_frames still counts
    // 412. On play, only the block after PLAY is kept, even though it is silent.
    const row rows[] = {
        {"threshold: from the first loud frame on", false, false, false, 256 - 100 + 256, 256 - 100 + 256},
        {"threshold at half the rate", false, false, true, 256 - 100 + 256, 78 + 128},
        {"on play, before the play command: nothing", true, false, false, 0, 0},
        {"on play, after it: every range, silent or not", true, true, false, 256, 256},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sampler_kit k;
        k.set_ctl(5, 100);  // Rec threshold 0.01
        sampler_data* d = k.d();
        d->options->rec_on_play = r.on_play;
        d->rec_reduced_rate = r.reduced;
        d->rec_channels = 2;
        d->rec_buf = (float*)kmem_new(SAMPLER_REC_RING_FRAMES * 2 * sizeof(float), "test ring");
        std::vector<float> l(512, 0.0f), rr(512, 0.0f);
        for (int i = 100; i < 256; i++) l[(size_t)i] = 0.5f;  // loud from frame 100 in the left channel
        // Only the left channel turns loud, from frame 100 to 255; the second block is silent on
        // both sides.
        k.play(l, rr);
        k.render(256, 256);
        if (r.play) {
            msynth_event e = sk_event(MSYNTH_CMD_PLAY, 0);
            msynth_handle_event((uint32_t)k.mod, &e, k.net);
        }
        k.render(256, 256);
        EXPECT_EQ(d->rec_frames, r.captured);
        EXPECT_EQ(d->rec_write_pos, r.written);
        if (!r.on_play) {
            // The ring is interleaved: index 0 is the left side of the first loud frame and index
            // 1 is its right side.
            EXPECT_EQ(d->rec_buf[0], 0.5f) << "the ring starts with the loud frame";
            EXPECT_EQ(d->rec_buf[1], 0.0f);
        }
        // The pointer is cleared after freeing, so the sampler no longer refers to the test's
        // ring.
        kmem_free(d->rec_buf);
        d->rec_buf = nullptr;
    }
}

// [SECTION] Per-voice effect

namespace {

// An effect type that logs the controller commands of its copies and passes its input on.
struct logged {
    int      mod;
    uint32_t command;
    uint16_t ctl, val;
};
// Every copy of the logger appends here, in any test. The controller-envelope case clears it
// before its note, so indices count from the note-on.
std::vector<logged> g_effect_log;

// Reports two inputs and two outputs and the effect flag. INIT registers two controllers of range
// 0..100 whose values live in the module's data, which GET_DATA_SIZE sizes as two int32. RENDER
// writes the negated input, or zero where an input is missing, so an output of −0.5 proves that a
// voice went through its copy.
int64_t logger(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:   return 2 * sizeof(int32_t);
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Logger";
    case MSYNTH_CMD_GET_INPUTS_NUM:
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_EFFECT;
    case MSYNTH_CMD_INIT:
        msynth_resize_ctls_storage((uint32_t)mod, 2, net);
        for (int c = 0; c < 2; c++)
            msynth_register_ctl((uint32_t)mod, "C", "", 0, 100, 0, (uint8_t)c, (int32_t*)net->mods[mod].data + c, 0, 0, net);
        return 0;
    case MSYNTH_CMD_CLEAN:
    case MSYNTH_CMD_SKIP_SMOOTHING:
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        g_effect_log.push_back({mod, evt->command, evt->ctl.num, evt->ctl.val});
        return 0;
    case MSYNTH_CMD_RENDER: {
        msynth_module* m = &net->mods[mod];
        for (int c = 0; c < 2; c++)
            for (int i = m->render_offset; i < m->render_offset + m->render_frames; i++)
                m->outputs[c][i] = m->inputs[c] ? -m->inputs[c][i] : 0.0f;
        return MSYNTH_RENDER_SIGNAL;
    }
    default: return 0;
    }
}

// Builds a container in the sampler's net and fills it with SAMPLER_MAX_VOICES copies of h.
// Because this helper returns void, a failed ASSERT only returns from it, and the calling test
// carries on.
void choose_effect(sampler_kit& k, msynth_handler h) {
    sampler_data* d = k.d();
    d->effect = msynth_brenix_new(k.net, k.mod, 1, 0x200);
    ASSERT_NE(d->effect, nullptr);
    ASSERT_EQ(msynth_brenix_replace_modules(h, nullptr, 0, SAMPLER_MAX_VOICES, d->effect), 0);
}

}  // namespace

TEST(sampler_effect, controller_envelopes_drive_each_voice_copy) {
    sampler_kit k;
    k.set_ctl(0, 512);
    k.sample16(0, 5000, SK_RATE, [](int) { return 0.5; });
    choose_effect(k, logger);
    k.envelope(SAMPLER_ENV_EFFCTL1, 1, {{0, 0x2000}, {64, 0x2000}});
    k.envelope(SAMPLER_ENV_EFFCTL1 + 1, 1, {{0, 0x6000}, {64, 0x6000}});
    k.d()->env[SAMPLER_ENV_EFFCTL1]->ctl = 0;      // a scaled controller: the value itself
    k.d()->env[SAMPLER_ENV_EFFCTL1 + 1]->ctl = 1;  // a direct one: in its own range
    sampler_refresh_envelopes(k.mod, k.net);
    EXPECT_EQ(k.d()->effctl_env_on, 1);
    EXPECT_EQ(k.d()->env_substep_shift, 3);
    g_effect_log.clear();
    k.note(60, 1);
    k.render_ticks(3);
    ASSERT_GE(g_effect_log.size(), 4u);
    // At note-on the voice's copy gets CLEAN, then one SET_GLOBAL_CTL per envelope, then
    // SKIP_SMOOTHING.
    EXPECT_EQ(g_effect_log[0].command, MSYNTH_CMD_CLEAN);
    EXPECT_EQ(g_effect_log[0].mod, 1) << "voice 0 uses copy 1";
    EXPECT_EQ(g_effect_log[1].command, MSYNTH_CMD_SET_GLOBAL_CTL);
    EXPECT_EQ(g_effect_log[1].val, 0x2000);
    EXPECT_EQ(g_effect_log[2].ctl, 1);
    // The direct controller's range is 0..100, so 0x6000 of 0x8000 becomes 100 × 24576 >> 15 = 75.
    EXPECT_EQ(g_effect_log[2].val, 100 * 0x6000 >> 15);
    EXPECT_EQ(g_effect_log[3].command, MSYNTH_CMD_SKIP_SMOOTHING);
    // Both envelopes compare with one shared last value, so both are sent again and again.
    int sends = 0;
    for (size_t i = 4; i < g_effect_log.size(); i++) sends += g_effect_log[i].command == MSYNTH_CMD_SET_GLOBAL_CTL;
    EXPECT_GE(sends, 4);
    EXPECT_NEAR(k.out[0].back(), -0.5f, 1e-3) << "the voice passes through its copy";
    // With every controller envelope off the voices sound dry.
    k.envelope(SAMPLER_ENV_EFFCTL1, 0, {{0, 0x2000}});
    k.envelope(SAMPLER_ENV_EFFCTL1 + 1, 0, {{0, 0x2000}});
    k.render_ticks(1);
    EXPECT_NEAR(k.out[0].back(), 0.5f, 1e-3);
}

TEST(sampler_effect, saved_effect_comes_back_as_32_copies) {
    sampler_kit k;
    choose_effect(k, msynth_amplifier);
    // The container's module is set to 77 before the save, so the restore can be checked by value.
    msynth_module* copy = msynth_brenix_get_module(k.d()->effect);
    ASSERT_NE(copy, nullptr);
    *copy->ctls[0].val = 77;
    // BEFORE_SAVE must leave the effect stored as a chunk. The container is then removed, so
    // SETUP_FINISHED has only that chunk to rebuild from.
    k.command(MSYNTH_CMD_BEFORE_SAVE);
    ASSERT_NE(msynth_get_chunk((uint32_t)k.mod, SAMPLER_CHUNK_EFFECT, k.net), nullptr);
    msynth_brenix_remove(k.d()->effect);
    k.d()->effect = nullptr;
    k.command(MSYNTH_CMD_SETUP_FINISHED);
    ASSERT_NE(k.d()->effect, nullptr);
    EXPECT_EQ(msynth_get_chunk((uint32_t)k.mod, SAMPLER_CHUNK_EFFECT, k.net), nullptr);
    EXPECT_EQ(k.d()->effect->refresh_flags, 0xFFFFFFFFu);
    msynth_net* inner = k.d()->effect->engines[0]->net;
    // The copies sit at module indices 1 to SAMPLER_MAX_VOICES of the inner net, and the index
    // after them must be empty.
    for (int c = 1; c <= SAMPLER_MAX_VOICES; c++) {
        msynth_module* m = msynth_get_module((uint32_t)c, inner);
        ASSERT_NE(m, nullptr) << c;
        EXPECT_EQ(*m->ctls[0].val, 77);
    }
    EXPECT_EQ(msynth_get_module(SAMPLER_MAX_VOICES + 1, inner), nullptr);
}

// A Sampler written to a module file and read back: its instrument, envelopes and effect
// copies come back, and chunk 266 is gone once the loaded module is set up.
TEST(sampler_effect, module_file_round_trip) {
    test_song s;
    s.init(0);
    int a = msynth_add_module(-1, msynth_sampler, nullptr, 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
    ASSERT_GT(a, 0);
    msynth_do_command((uint32_t)a, MSYNTH_CMD_SETUP_FINISHED, s.e.net);
    // 300 16-bit frames fill 600 bytes written to slot 2, so the loaded instrument counts three
    // slots.
    int16_t* data = (int16_t*)sampler_new_sample("round", a, 2 * 300, 16, 1, 22050, s.e.net, 2);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 300; i++) data[i] = (int16_t)(i * 50);
    sampler_get_instrument(a, s.e.net)->keymap[30] = 2;
    sampler_data* d = sampler_get_data(a, s.e.net);
    d->effect = msynth_brenix_new(s.e.net, a, 1, 0x200);
    ASSERT_EQ(msynth_brenix_replace_modules(msynth_amplifier, nullptr, 0, SAMPLER_MAX_VOICES, d->effect), 0);
    *msynth_brenix_get_module(d->effect)->ctls[0].val = 300;
    void* block = kmem_new(16, "test module image");
    // The file starts empty over a 16-byte block. After the write, the image is taken back with
    // kfs_get_data rather than from the first pointer, and its length is taken from the write
    // position.
    kfs_fd f = kfs_open_in_memory(block, 0);
    ASSERT_NE(f, 0u);
    ASSERT_EQ(brenix_save_module_to_fd((uint32_t)a, f, 0, &s.e), 0);
    block = kfs_get_data(f);
    uint64_t len = kfs_tell(f);
    kfs_close(f);
    f = kfs_open_in_memory(block, len);
    int b = brenix_load_module_from_fd(-1, 0, 0, 0, f, 0, &s.e);
    kfs_close(f);
    kmem_free(block);
    ASSERT_GT(b, 0);
    EXPECT_EQ(msynth_get_chunk((uint32_t)b, SAMPLER_CHUNK_EFFECT, s.e.net), nullptr);
    const sampler_sample_header* h = sampler_get_sample_header(b, 2, s.e.net);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->length, 300u);
    EXPECT_EQ(memcmp(msynth_get_chunk((uint32_t)b, sampler_data_chunk(2), s.e.net), data, 600), 0);
    EXPECT_EQ(sampler_get_instrument(b, s.e.net)->keymap[30], 2);
    EXPECT_EQ(sampler_get_instrument(b, s.e.net)->samples_num, 3);
    sampler_data* db = sampler_get_data(b, s.e.net);
    ASSERT_NE(db->effect, nullptr);
    msynth_net* inner = db->effect->engines[0]->net;
    for (int c = 1; c <= SAMPLER_MAX_VOICES; c++) {
        msynth_module* m = msynth_get_module((uint32_t)c, inner);
        ASSERT_NE(m, nullptr) << c;
        EXPECT_EQ(*m->ctls[0].val, 300);
    }
    ASSERT_NE(db->env[SAMPLER_ENV_VOLUME], nullptr);
    // This test set no volume envelope, so its four points come from the module itself and must
    // survive the round trip.
    EXPECT_EQ(db->env[SAMPLER_ENV_VOLUME]->points_num, 4);
    ASSERT_NE(db->options, nullptr);
    s.deinit();
}

// [SECTION] Through the song engine

TEST(sampler_song, pattern_notes_start_on_their_lines_at_their_pitch) {
    test_song s;
    s.init(0);
    int smp = msynth_add_module(-1, msynth_sampler, nullptr, 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
    ASSERT_GT(smp, 0);
    msynth_do_command((uint32_t)smp, MSYNTH_CMD_SETUP_FINISHED, s.e.net);
    msynth_add_link(1, 0, (uint32_t)smp, -1, s.e.net);
    int16_t* data = (int16_t*)sampler_new_sample("sine", smp, 2 * 4000, 16, 1, 44100, s.e.net, 0);
    ASSERT_NE(data, nullptr);
    // An amplitude of 16000 keeps the sine near half of the 16-bit range.
    for (int i = 0; i < 4000; i++) data[i] = (int16_t)std::lround(16000 * std::sin(2 * M_PI * i / PERIOD));
    sampler_sample_header* h = sampler_get_sample_header(smp, 0, s.e.net);
    h->loop_len = 4000;
    h->type |= SAMPLER_LOOP_FORWARD;
    sampler_get_instrument(smp, s.e.net)->volume_fadeout = 0;
    // Lines 0 and 4 play notes 60 and 72, line 2 and 6 release them.
    int p = s.pattern(8, 1, 0);
    // Pattern notes are one above the sampler's, so 61 plays 60 and 73 plays 72; the instrument
    // field is smp + 1.
    s.set(p, 0, 0, cell_of(61, 0, smp + 1));
    s.set(p, 0, 2, cell_of(BRENIX_CMD_NOTE_OFF));
    s.set(p, 0, 4, cell_of(73, 0, smp + 1));
    s.set(p, 0, 6, cell_of(BRENIX_CMD_NOTE_OFF));
    s.queue_play(0);
    std::vector<float> out;
    std::vector<float> buf(2 * 1024);
    // A line is 6 ticks, so the 8-line pattern spans 8 × 6 × TICK_FRAMES frames. It is rendered in
    // 1024-frame stereo blocks, of which only the left side is kept.
    const int line = 6 * TICK_FRAMES;
    while ((int)out.size() < 8 * line) {
        s.render(1024, 2, 2, buf.data());
        for (int i = 0; i < 1024; i++) out.push_back(buf[(size_t)i * 2]);
    }
    s.stop();
    // Onsets: the first sounding frame after each silence.
    std::vector<int> onsets;
    bool quiet = true;
    int run = 0;
    for (int i = 0; i < (int)out.size(); i++) {
        bool q = std::fabs(out[(size_t)i]) < 1e-6f;
        run = q ? run + 1 : 0;
        if (quiet && !q) onsets.push_back(i);
        // A sounding frame after quiet is an onset. Quiet returns only after more than 100
        // near-zero frames in a row, so the sine's own zero crossings never count as new onsets.
        quiet = q ? (run > 100 || quiet) : false;
    }
    ASSERT_GE(onsets.size(), 2u);
    EXPECT_NEAR(onsets[0], 0, 2);  // the sine starts at 0: its first sounding frame is the second
    EXPECT_NEAR(onsets[1], 4 * line, 2);
    // Pitch: the sine at note 60 is 441 Hz, at note 72 an octave higher.
    EXPECT_NEAR(synth_crossing_hz(out, 200, 2 * line - 200, 44100), 441.0, 441 * 0.0005);
    EXPECT_NEAR(synth_crossing_hz(out, 4 * line + 200, 6 * line - 200, 44100), 882.0, 882 * 0.0005);
    brenix_remove_pattern(p, &s.e);
    s.deinit();
}
