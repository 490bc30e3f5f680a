// tests/modules/synths/vorbis_player_test.cpp: the Vorbis player through a real net (Vorbis player ->
// Output) with real Ogg files (the shared test data and files sox writes): decoded PCM against
// sox's own decode, loading and its failures, note speed and tuning, voices, seeks, repeat,
// pause, empty streams, extreme settings, and a pattern played by the song engine.
#include <cmath>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "modules/synths/synth_common.h"
#include "modules/synths/vorbis_player.h"
#include "modules/synth_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

constexpr int RATE = 44100;

// Tremor decodes in integers and sox through the floating-point decoder: their 16-bit
// samples differ by rounding, at most one step.
constexpr int PCM_TOLERANCE = 1;

msynth_event voice_event(uint32_t command, int32_t id, int32_t value = 0, int offset = 0) {
    msynth_event e = synth_voice_event(command, id, offset);
    e.i.val = value;
    return e;
}

std::string ogg(const char* name) { return test_data_path(std::string("ogg/") + name); }

// An Ogg file written by sox: "synth" arguments, channels, rate; "" on failure.
std::string sox_ogg(const std::string& name, const std::string& synth, int channels, int rate) {
    std::string cmd = "sox -R -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                      " " + name + " " + synth + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? name : "";
}

// sox's decode of an Ogg file as 16-bit frames, interleaved.
std::vector<int16_t> sox_decode(const std::string& path) {
    std::string cmd = "sox -R -D " + path + " -t raw -e signed -b 16 -L sox_decode.raw 2>/dev/null";
    std::vector<int16_t> pcm;
    if (std::system(cmd.c_str()) != 0) return pcm;
    std::string bytes = test_read_file("sox_decode.raw");
    pcm.resize(bytes.size() / 2);
    memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    remove("sox_decode.raw");
    return pcm;
}

// The module's output in 16-bit steps (volume 256, velocity 256: one step = 1/32768).
int16_t steps(float x) { return (int16_t)std::lround(x * 32768.0f); }

int max_diff(const std::vector<float>& out, int64_t from, const std::vector<int16_t>& ref,
             int channels, int ch, int64_t ref_from, int64_t n) {
    int worst = 0;
    for (int64_t i = 0; i < n; i++)
        worst = std::max(worst, std::abs(steps(out[(size_t)(from + i)]) -
                                         ref[(size_t)((ref_from + i) * channels + ch)]));
    return worst;
}

// A kit whose Vorbis player holds the file at path.
struct vkit : module_kit {
    explicit vkit(const std::string& path, int rate = RATE) : module_kit(msynth_vorbis_player, rate) {
        if (!path.empty()) {
            EXPECT_EQ(vplayer_load_file((uint32_t)mod, path.c_str(), net), 0) << path;
        }
    }
    vplayer_data* d() { return data<vplayer_data>(); }
};

TEST(vorbis_player, type_answers_and_controllers) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    synth_expect_type(msynth_vorbis_player, "Vorbis player", "#0082FF", MSYNTH_FLAG_GENERATOR | MSYNTH_FLAG_MUTEX,
                      "OGG Vorbis player. Vorbis is a patent-free and open-source audio coding format. Better than MP3.");

    vkit kit("");
    msynth_module* m = kit.module();
    EXPECT_EQ(m->input_num, 0);
    EXPECT_EQ(m->output_num, 2);
    vplayer_data* d = kit.d();
    // The saved state is these values by number: the order is part of the file format.
    struct row {
        const char* name;
        int32_t     min, max, def, normal;
        uint8_t     type, group;
        const char* label;
        int32_t*    var;
    } rows[VPLAYER_CTLS] = {
        {"Volume", 0, 512, 256, 256, 0, 0, "", &d->volume},
        {"Original speed", 0, 1, 1, 1, 1, 0, "off;on", &d->file_speed},
        {"Finetune", -128, 128, 0, 0, 0, 0, "", &d->finetune},
        {"Transpose", 0, 256, 128, 128, 1, 0, "", &d->transpose},
        {"Interpolation", 0, 1, 1, 1, 1, 1, "off;on", &d->interpolation},
        {"Polyphony", 1, 4, 1, 4, 1, 1, "ch.", &d->polyphony},
        {"Repeat", 0, 1, 0, 1, 1, 1, "off;on", &d->repeat},
    };
    ASSERT_NO_FATAL_FAILURE(synth_expect_ctls(m, rows, VPLAYER_CTLS, [&](uint32_t i, const msynth_ctl& c) {
        EXPECT_EQ(c.val, rows[i].var);
        EXPECT_EQ(c.show_offset, i == VPLAYER_TRANSPOSE ? -128 : 0);
    }));
    // Without a file notes are refused and nothing sounds.
    EXPECT_EQ(msynth_handle_event((uint32_t)kit.mod, &(e = synth_note_on(60, 1)), kit.net), 0);
    kit.render(512);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
}

// At the file's own rate and speed every frame is the decoder's sample: Tremor's decode and
// sox's agree within integer rounding, frame for frame, to the end, where the voice stops.
TEST(vorbis_player, decodes_like_sox_at_the_files_speed) {
    struct row {
        const char* file;
        int         channels;
        int         rate;
        int64_t     frames;
    } rows[] = {
        {"gen_stereo_44100_q4.ogg", 2, 44100, 88200},
        {"gen_mono_48000_q0_sweep.ogg", 1, 48000, 48000},
        {"dangerous.ogg", 1, 8272, 7000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::vector<int16_t> ref = sox_decode(ogg(r.file));
        ASSERT_EQ((int64_t)ref.size(), r.frames * r.channels);
        vkit kit(ogg(r.file), r.rate);
        EXPECT_EQ(kit.d()->length_frames, r.frames);
        EXPECT_EQ(kit.d()->file_rate, r.rate);
        kit.queue(synth_note_on(60, 1));
        kit.render(r.frames + 2000);
        for (int ch = 0; ch < 2; ch++) {
            SCOPED_TRACE(ch);
            EXPECT_LE(max_diff(kit.out[ch], 0, ref, r.channels, r.channels == 2 ? ch : 0, 0, r.frames - 1),
                      PCM_TOLERANCE);
        }
        if (r.channels == 1) {
            EXPECT_EQ(kit.out[0], kit.out[1]) << "a mono file feeds both outputs";
        }
        // The decoder needs one frame beyond the position, so the last frame is not played.
        EXPECT_LT(synth_last_sound(kit.out[0]), r.frames);
        EXPECT_GT(synth_last_sound(kit.out[0]), r.frames - 200);
        EXPECT_EQ(kit.d()->slots[0].playing, 0);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    }
}

// Loading sets Finetune and Transpose so that C5 plays the file at its own speed at any
// output rate; other notes play it faster or slower by their interval.
TEST(vorbis_player, c5_plays_a_loaded_file_at_its_own_speed) {
    std::string path = sox_ogg("tone_44100.ogg", "synth 1 sine 1000", 1, 44100);
    ASSERT_FALSE(path.empty());
    struct row {
        int    rate, note;
        double hz;
    } rows[] = {
        {44100, 60, 1000}, {48000, 60, 1000}, {22050, 60, 1000}, {48000, 72, 2000}, {44100, 53, 1000 * std::pow(2.0, -7 / 12.0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " note " + std::to_string(r.note));
        vkit kit(path, r.rate);
        EXPECT_EQ(kit.d()->base_step, synth_pitch_nearest_step(44100));
        EXPECT_EQ(kit.d()->finetune, ((-kit.d()->base_step) & 63) * 2);
        EXPECT_EQ(kit.d()->transpose, (7680 - kit.d()->base_step) / 64 + 68);
        EXPECT_EQ(vplayer_get_base_note((uint32_t)kit.mod, kit.net), 60);
        kit.set_ctl(VPLAYER_FILE_SPEED, 0);
        kit.queue(synth_note_on(r.note, 1));
        kit.render(r.rate / 4);
        EXPECT_NEAR(synth_crossing_hz(kit.out[0], 0, r.rate / 4, r.rate), r.hz, r.hz * 0.002);
        EXPECT_GT(kit_rms(kit.out[0]), 0.3) << "interpolated, the tone keeps its level";
    }
    // "Original speed" ignores the note and resamples to the output rate.
    vkit kit(path, 48000);
    kit.queue(synth_note_on(30, 1));
    kit.render(12000);
    EXPECT_NEAR(synth_crossing_hz(kit.out[0], 0, 12000, 48000), 1000.0, 2.0);
}

// A file that cannot become the module's file changes nothing: the chunk, the tuning and a
// playing voice stay as they were, and the call says why.
TEST(vorbis_player, a_file_tremor_cannot_open_keeps_the_current_file) {
    ASSERT_TRUE(test_write_file("empty.ogg", ""));
    ASSERT_TRUE(test_write_file("text.ogg", "OggS but not really a Vorbis stream at all"));
    std::string wav = "tone.wav";
    ASSERT_EQ(std::system("sox -n -r 44100 -c 1 tone.wav synth 0.1 sine 440 2>/dev/null"), 0);
    std::string three = sox_ogg("three.ogg", "synth 0.2 sine 440", 3, 22050);
    ASSERT_FALSE(three.empty());
    struct row {
        std::string path;
        int         err;
    } rows[] = {
        {"no_such_file.ogg", VPLAYER_LOAD_NO_FILE},
        {"empty.ogg", VPLAYER_LOAD_NO_FILE},
        {"text.ogg", VPLAYER_LOAD_NOT_OGG},
        {wav, VPLAYER_LOAD_NOT_OGG},
        {three, VPLAYER_LOAD_CHANNELS},
    };
    vkit kit(ogg("dangerous.ogg"), 8272);
    std::string bytes = test_read_file(ogg("dangerous.ogg"));
    kit.queue(synth_note_on(60, 1));
    kit.render(1000);
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(vplayer_load_file((uint32_t)kit.mod, r.path.c_str(), kit.net), r.err);
        uint64_t size = 0;
        ASSERT_EQ(msynth_get_chunk_info((uint32_t)kit.mod, 0, kit.net, &size, nullptr, nullptr), 0);
        ASSERT_EQ(size, bytes.size());
        EXPECT_EQ(memcmp(msynth_get_chunk((uint32_t)kit.mod, 0, kit.net), bytes.data(), size), 0);
        EXPECT_EQ(kit.d()->file_rate, 8272);
        EXPECT_EQ(kit.d()->slots[0].playing, 1) << "the voice plays on";
        kit.render(200);
        EXPECT_GT(kit_peak(kit.out[0], kit.frames - 200), 0.0);
    }
    EXPECT_EQ(vplayer_load_file(0, ogg("dangerous.ogg").c_str(), kit.net), VPLAYER_LOAD_NO_MODULE)
        << "the Output module has no file to replace";
}

// Memory that runs out while a file is read leaves the old file; each step of a rising
// limit fails cleanly until the file fits.
TEST(vorbis_player, loading_without_memory_keeps_the_file) {
    vkit kit(ogg("dangerous.ogg"), 8272);
    std::string path = ogg("gen_stereo_44100_q4.ogg");
    int failures = 0;
    for (uint64_t extra = 0;; extra += 1024) {
        kmem_set_test_limit(kmem_get_usage() + extra);
        int err = vplayer_load_file((uint32_t)kit.mod, path.c_str(), kit.net);
        kmem_set_test_limit(0);
        if (err == 0) break;
        // The path's own mapping may be what finds no memory first.
        ASSERT_TRUE(err == VPLAYER_LOAD_MEMORY || err == VPLAYER_LOAD_NO_FILE) << err;
        ASSERT_EQ(kit.d()->file_rate, 8272);
        failures += err == VPLAYER_LOAD_MEMORY;
    }
    EXPECT_GE(failures, 10) << "the file alone needs 11706 bytes";
    EXPECT_EQ(kit.d()->file_rate, 44100);
}

// A good file replaces the old one at once: the voices stop, the chunk holds the file's
// bytes, and the next note plays the new file. The project keeps it: SETUP_FINISHED (as
// after loading a project) reads it back from the chunk.
TEST(vorbis_player, loading_replaces_the_file_and_stops_the_voices) {
    vkit kit(ogg("dangerous.ogg"), 44100);
    kit.queue(synth_note_on(60, 1));
    kit.render(256);
    ASSERT_EQ(kit.d()->slots[0].playing, 1);
    ASSERT_EQ(vplayer_load_file((uint32_t)kit.mod, ogg("gen_stereo_44100_q4.ogg").c_str(), kit.net), 0);
    EXPECT_EQ(kit.d()->slots[0].playing, 0);
    EXPECT_EQ(kit.d()->slots[0].decoder_open, 0);
    EXPECT_EQ(kit.d()->no_active_voices, 1);
    std::string bytes = test_read_file(ogg("gen_stereo_44100_q4.ogg"));
    uint64_t size = 0;
    msynth_get_chunk_info((uint32_t)kit.mod, 0, kit.net, &size, nullptr, nullptr);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(memcmp(msynth_get_chunk((uint32_t)kit.mod, 0, kit.net), bytes.data(), size), 0);
    // A chunk replaced behind the module's back (a project or an undo loading it) closes
    // the decoders at SETUP_FINISHED: they must not read on in another file.
    kit.queue(synth_note_on(60, 1));
    kit.render(256);
    ASSERT_EQ(kit.d()->slots[0].decoder_open, 1);
    msynth_chunk c = {kmem_new(size, "test"), 0, 0};
    memcpy(c.data, bytes.data(), size);
    msynth_new_chunk((uint32_t)kit.mod, 0, &c, kit.net);
    kit.d()->length_frames = 0;
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    EXPECT_EQ(kit.d()->slots[0].decoder_open, 0);
    EXPECT_EQ(kit.d()->slots[0].playing, 0);
    EXPECT_EQ(kit.d()->file_data, c.data);
    EXPECT_EQ(kit.d()->length_frames, 88200);
    EXPECT_EQ(kit.d()->file_rate, 44100);
    std::vector<int16_t> ref = sox_decode(ogg("gen_stereo_44100_q4.ogg"));
    kit.clear_output();
    kit.queue(synth_note_on(60, 2));
    kit.render(4096);
    EXPECT_LE(max_diff(kit.out[1], 0, ref, 2, 1, 0, 4000), PCM_TOLERANCE) << "the right channel";
}

TEST(vorbis_player, seeks_land_inside_the_file) {
    std::string path = ogg("gen_stereo_44100_q4.ogg");
    std::vector<int16_t> ref = sox_decode(path);
    struct row {
        const char* name;
        uint32_t    command;
        int32_t     value;
        int64_t     target;  // -1: the voice ends at once
    } rows[] = {
        {"half by phase", MSYNTH_CMD_SET_PHASE, 0x4000, 44100},
        {"frames", MSYNTH_CMD_SET_PHASE_SAMPLES, 10000, 10000},
        {"before the start", MSYNTH_CMD_SET_PHASE_SAMPLES, -500, 0},
        {"phase at the end", MSYNTH_CMD_SET_PHASE, 0x7FFF, 88197},
        {"past the end", MSYNTH_CMD_SET_PHASE_SAMPLES, 1 << 30, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        vkit kit(path);
        kit.queue(synth_note_on(60, 3));
        kit.render(1024);
        // Frames already decoded into the ring play first.
        int64_t ahead = kit.d()->slots[0].decoded - kit.d()->slots[0].pos;
        kit.queue(voice_event(r.command, 3, r.value));
        kit.render(4096);
        if (r.target < 0) {
            EXPECT_EQ(kit.d()->slots[0].playing, 0) << "the last frame is the end";
            continue;
        }
        int64_t n = std::min<int64_t>(2000, 88200 - 1 - r.target);
        EXPECT_LE(max_diff(kit.out[0], 1024 + ahead, ref, 2, 0, r.target, n), PCM_TOLERANCE);
        EXPECT_EQ(kit.d()->slots[0].playing, r.target + 4096 - ahead < 88199);
    }
    // Seeks of a voice that is not there, or of a module in pause, do nothing.
    vkit kit(path);
    msynth_event e = voice_event(MSYNTH_CMD_SET_PHASE, 9, 0x4000);
    EXPECT_EQ(msynth_handle_event((uint32_t)kit.mod, &e, kit.net), 0);
}

// A stream of headers alone: a note ends at once, also with Repeat on (which must not spin
// seeking to its start), and seeks have nowhere to go.
TEST(vorbis_player, an_empty_stream_is_safe) {
    std::string path = sox_ogg("nothing.ogg", "trim 0 0", 1, 44100);
    ASSERT_FALSE(path.empty());
    for (int repeat = 0; repeat < 2; repeat++) {
        SCOPED_TRACE(repeat);
        vkit kit(path);
        EXPECT_EQ(kit.d()->length_frames, 0);
        kit.set_ctl(VPLAYER_REPEAT, repeat);
        kit.queue(synth_note_on(60, 1));
        kit.queue(voice_event(MSYNTH_CMD_SET_PHASE, 1, 0x4000, 1));
        kit.queue(voice_event(MSYNTH_CMD_SET_PHASE_SAMPLES, 1, 100, 2));
        kit.render(2048);
        EXPECT_EQ(kit_peak(kit.out[0]), 0.0);
        EXPECT_EQ(kit.d()->slots[0].playing, 0);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    }
}

// Repeat loops the file without a gap: frame L of the output is frame 0 of the file again
// (it used to leave the rest of the block in which the end came silent, a dropout of up to
// one block that moved with the block size).
TEST(vorbis_player, repeat_loops_without_a_gap) {
    std::string path = ogg("dangerous.ogg");
    std::vector<int16_t> ref = sox_decode(path);
    vkit kit(path, 8272);
    kit.set_ctl(VPLAYER_REPEAT, 1);
    kit.queue(synth_note_on(60, 1));
    kit.render(7000 * 3 + 100, 300);
    // Each pass is exactly the file's 7000 frames, whatever the block boundaries.
    for (int loop = 1; loop < 3; loop++) {
        SCOPED_TRACE(loop);
        EXPECT_LE(max_diff(kit.out[0], 7000 * loop, ref, 1, 0, 0, 2000), PCM_TOLERANCE);
    }
    EXPECT_EQ(kit.d()->slots[0].playing, 1);
}

TEST(vorbis_player, voices_notes_off_and_pause) {
    std::string path = sox_ogg("tone_mono.ogg", "synth 1 sine 500", 1, 44100);
    // Polyphony 1: the second note restarts the file on the same voice.
    {
        vkit kit(path);
        kit.queue(synth_note_on(60, 1));
        kit.render(1000);
        kit.queue(synth_note_on(60, 2));
        kit.render(1000);
        EXPECT_EQ(kit.d()->slots[0].id, 2);
        EXPECT_EQ(kit.d()->slots[0].pos, 1000);
        EXPECT_EQ(kit.d()->slots[1].playing, 0);
        EXPECT_LE(std::abs(steps(kit.out[0][1000]) - steps(kit.out[0][0])), PCM_TOLERANCE);
    }
    // Two voices add; NOTE_OFF cuts its voice at once; ALL_NOTES_OFF cuts all.
    {
        vkit kit(path);
        kit.set_ctl(VPLAYER_POLYPHONY, 2);
        kit.queue(synth_note_on(60, 1));
        kit.queue(synth_note_on(60, 2));
        kit.render(1000);
        double both = kit_rms(kit.out[0], 200, 1000);
        kit.queue(voice_event(MSYNTH_CMD_NOTE_OFF, 1, 0, 100));
        kit.render(1000);
        EXPECT_NEAR(kit_rms(kit.out[0], 1200, 2000), both / 2, both * 0.02);
        EXPECT_EQ(kit.d()->slots[0].playing, 0);
        EXPECT_EQ(kit.d()->slots[0].id, 1) << "a note-off keeps the id";
        kit.command(MSYNTH_CMD_ALL_NOTES_OFF);
        kit.render(500);
        EXPECT_EQ(kit_peak(kit.out[0], 2000), 0.0);
        EXPECT_EQ(kit.d()->slots[1].id, -1);
    }
    // Controller 152 pauses: silence, positions kept; 0 plays on from there.
    {
        vkit kit(path);
        kit.queue(synth_note_on(60, 1));
        kit.render(1000);
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_SET_GLOBAL_CTL;
        e.ctl.num = VPLAYER_PAUSE_CTL;
        e.ctl.val = 1;
        kit.queue(e);
        kit.render(1000);
        EXPECT_EQ(kit_peak(kit.out[0], 1000, 2000), 0.0);
        EXPECT_EQ(kit.d()->slots[0].pos, 1000);
        e.ctl.val = 0;
        kit.queue(e);
        kit.render(1000);
        EXPECT_EQ(kit.d()->slots[0].pos, 2000);
        EXPECT_GT(kit_rms(kit.out[0], 2000, 3000), 0.3);
    }
}

// Volume and velocity scale the samples; the stereo file keeps its two channels apart.
TEST(vorbis_player, gain_and_channels) {
    std::string path = ogg("gen_stereo_44100_q4.ogg");
    std::vector<int16_t> ref = sox_decode(path);
    struct row {
        int    volume, velocity;
        double gain;
    } rows[] = {{256, 256, 1.0}, {512, 256, 2.0}, {256, 128, 0.5}, {128, 64, 0.125}, {0, 256, 0.0}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.volume) + " " + std::to_string(r.velocity));
        vkit kit(path);
        kit.set_ctl(VPLAYER_VOLUME, r.volume);
        kit.queue(synth_note_on(60, 1, 0, r.velocity));
        kit.render(2048);
        for (int ch = 0; ch < 2; ch++) {
            double worst = 0;
            for (int i = 0; i < 2000; i++)
                worst = std::max(worst, std::fabs(kit.out[ch][(size_t)i] - r.gain * ref[(size_t)(2 * i + ch)] / 32768.0));
            EXPECT_LE(worst, r.gain * PCM_TOLERANCE / 32768.0 + 1e-6);
        }
    }
}

TEST(vorbis_player, extreme_settings_stay_finite) {
    std::string path = ogg("gen_mono_48000_q0_sweep.ogg");
    kit_extremes(msynth_vorbis_player, RATE, [&](module_kit& kit) {
        ASSERT_EQ(vplayer_load_file((uint32_t)kit.mod, path.c_str(), kit.net), 0);
        kit.set_ctl(VPLAYER_FILE_SPEED, 0);
        kit.set_ctl(VPLAYER_POLYPHONY, 4);
        kit.queue(synth_note_on(0, 1, 0, 256));
        kit.queue(synth_note_on(127, 2, 10, 65535));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 3, INT32_MIN, 256, 20));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 4, INT32_MAX, 256, 30));
        kit.queue(voice_event(MSYNTH_CMD_SET_PHASE, 2, 0x7FFF, 40));
    });
}

// A pattern through the song engine: C5 at line 0 and C6 at line 4 (one line = 6 ticks of
// 882 frames) start the file at their lines, the second an octave higher.
TEST(vorbis_player, plays_a_pattern_through_the_song_engine) {
    std::string path = sox_ogg("song_tone.ogg", "synth 1 sine 441", 1, 44100);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<test_song> s(new test_song);
    s->init(0);
    int m = synth_song_add(*s, msynth_vorbis_player);
    ASSERT_GT(m, 0);
    ASSERT_EQ(vplayer_load_file((uint32_t)m, path.c_str(), s->e.net), 0);
    ((vplayer_data*)s->e.net->mods[m].data)->file_speed = 0;
    ((vplayer_data*)s->e.net->mods[m].data)->polyphony = 2;
    int p = s->pattern(8, 1, 0);
    s->set(p, 0, 0, cell_of(61, 0, m + 1));
    s->set(p, 0, 4, cell_of(73, 0, m + 1));
    s->queue_play(0);
    std::vector<float> left;
    for (int t = 0; t < 48; t++) {
        s->render(TICK_FRAMES);
        for (int i = 0; i < TICK_FRAMES; i++) left.push_back(s->buf[2 * i] / 32768.0f);
    }
    const int64_t line = 6 * TICK_FRAMES;
    int64_t onset = synth_first_above(left, 0.0f);
    EXPECT_LE(onset, 2) << "the first note starts at the song's first frame";
    EXPECT_NEAR(synth_crossing_hz(left, 100, line - 100, 44100), 441.0, 1.5);
    // The second voice adds an octave above from line 4 on.
    double before = kit_tone(left, 882.0, 44100, 2 * line, 4 * line);
    double after = kit_tone(left, 882.0, 44100, 4 * line + 100, 4 * line + 100 + 4410);
    EXPECT_LT(before, 0.01);
    EXPECT_GT(after, 0.1);
    s->deinit();
}

}  // namespace
