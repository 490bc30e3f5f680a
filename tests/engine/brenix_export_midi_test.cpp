// tests/engine/brenix_export_midi_test.cpp: the MIDI file export, read back with midicsv: a
// Kicker project saved, reloaded and exported (format 1, 24 ticks per quarter note, tempo in
// the first track, names, bank and program, notes, delays, note-offs, key pressure,
// controllers), songs without used modules, tempo and TPL changes with a muted pattern,
// events that would go back in time, quiet notes that must stay note-ons, and the failures
// (no file, full disk, memory).
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/brenix_export_midi.h"
#include "export_test_support.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_export_midi_test_log.txt"));

namespace {

constexpr uint8_t FX_SET_TPL = 0x0F;
constexpr uint8_t FX_SET_BPM = 0x1F;

class midi_export : public ::testing::Test {
protected:
    kick_song   s;
    std::string dir;
    int         kick = 0;

    void SetUp() override {
        s.init();
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        kick = s.add(msynth_kicker, "Kick");
    }
    void TearDown() override { s.deinit(); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Exports to name; the result, and the engine restored as the export found it.
    int export_midi(const std::string& name) {
        s.codes.clear();
        int r = brenix_export_to_midi(path(name).c_str(), &s.e);
        EXPECT_TRUE(s.callback_balanced());
        EXPECT_EQ(s.e.playing, 0);
        return r;
    }
    brenix_note note(int n, int mod, int vel = 0, int fx = 0, int val = 0) {
        return brenix_note{(uint8_t)n, (uint8_t)vel, (uint16_t)(mod + 1), (uint8_t)fx, 0, (uint16_t)val};
    }
};

// midicsv's lines for the file.
std::vector<std::string> midicsv(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(run_tool("midicsv '" + file + "'"));
    for (std::string l; std::getline(in, l);) lines.push_back(trim(l));
    return lines;
}

// Kick and Snare (MIDI channel 9, bank 200, program 5). Pattern A at line 0 (8 lines, TPL 6):
// kicks on lines 0 and 4, a controller cell on 3, a tempo change on 4, a note-off cell of no
// module on 6; a snare delayed half a line on 2 and its key pressure on 5. Pattern B at line 8
// (4 lines): a kick on line 0, still sounding at the song end (line 12).
TEST_F(midi_export, saved_kick_project_exports_its_notes) {
    int snare = s.add(msynth_kicker, "Snare");
    msynth_module* m = &s.e.net->mods[snare];
    m->midi_out_ch = 9;
    m->midi_out_bank = 200;
    m->midi_out_prog = 5;
    int a = s.pattern(8, 2, 0);
    s.set(a, 0, 0, note(37, kick));
    s.set(a, 0, 3, brenix_note{0, 0, (uint16_t)(kick + 1), 0, 0x87, 0x8000});
    s.set(a, 0, 4, note(37, kick));
    s.set(a, 1, 4, note(0, -1, 0, FX_SET_BPM, 150));
    s.set(a, 0, 6, note(128, -1));
    s.set(a, 1, 2, note(37, snare, 65, 0x50));  // velocity 64, half a line late
    s.set(a, 1, 5, note(0, -1, 101));            // key pressure 100
    int b = s.pattern(4, 1, 8);
    s.set(b, 0, 0, note(37, kick));
    s.save_and_reload(path("kicks.brenix"));

    ASSERT_EQ(export_midi("kicks.mid"), BRENIX_MIDI_EXPORT_OK);
    std::vector<std::string> want = {
        "0, 0, Header, 1, 2, 24",
        "1, 0, Start_track",
        "1, 0, Title_t, \"Kick\"",
        "1, 0, Tempo, 480000",
        "1, 0, Note_on_c, 0, 36, 127",
        "1, 18, Control_c, 0, 7, 127",
        "1, 24, Tempo, 400000",
        "1, 24, Note_off_c, 0, 36, 127",  // the sounding note ends before the new one
        "1, 24, Note_on_c, 0, 36, 127",
        "1, 36, Note_off_c, 0, 36, 127",  // a note-off cell of any module
        "1, 48, Note_on_c, 0, 36, 127",
        "1, 72, Note_off_c, 0, 36, 127",  // the song's end
        "1, 72, End_track",
        "2, 0, Start_track",
        "2, 0, Title_t, \"Snare\"",
        "2, 0, Control_c, 9, 0, 1",
        "2, 0, Control_c, 9, 32, 72",
        "2, 0, Program_c, 9, 5",
        "2, 15, Note_on_c, 9, 36, 63",
        "2, 30, Poly_aftertouch_c, 9, 36, 99",
        "2, 48, Note_off_c, 9, 36, 127",  // pattern A ends on line 8
        "2, 48, End_track",
        "0, 0, End_of_file",
    };
    EXPECT_EQ(midicsv(path("kicks.mid")), want);
    EXPECT_NE(test_log_text().find("MIDI export used modules: 1, 2\n"), std::string::npos);
}

TEST_F(midi_export, song_without_used_modules_has_no_tracks) {
    const std::string header("MThd\0\0\0\x06\0\x01\0\0\0\x18", 14);
    struct row {
        const char* name;
        int         mod;  // -2: no pattern at all
    } rows[] = {{"no pattern", -2}, {"no module", -1}, {"Output only", 0}, {"missing module", 40}};
    int slot = -1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.mod > -2 && slot < 0) slot = s.pattern(4, 1, 0);
        if (slot >= 0) s.set(slot, 0, 1, note(r.mod >= 0 ? 37 : 0, r.mod));
        ASSERT_EQ(export_midi("none.mid"), 0);
        EXPECT_EQ(test_read_file(path("none.mid")), header);
        EXPECT_EQ(midicsv(path("none.mid"))[0], "0, 0, Header, 1, 0, 24");
    }
}

// Tempo events stand in the first track only; a TPL change spaces the lines; a muted
// pattern's notes are exported but its tempo change is not.
TEST_F(midi_export, tempo_and_lines_follow_the_played_tempo) {
    int hat = s.add(msynth_kicker, "Hat");
    int p = s.pattern(6, 2, 0);
    for (int line = 0; line < 6; line++) s.set(p, 0, line, note(49, hat));
    s.set(p, 1, 1, note(0, -1, 0, FX_SET_BPM, 100));
    s.set(p, 1, 3, note(0, -1, 0, FX_SET_TPL, 3));
    s.set(p, 1, 2, note(37, kick));
    int muted = s.pattern(2, 1, 4);
    s.set(muted, 0, 0, brenix_note{37, 0, (uint16_t)(kick + 1), FX_SET_BPM, 0, 200});
    brenix_set_pattern_flags(muted, 0, BRENIX_PAT_INFO_MUTE, 1, &s.e);
    ASSERT_EQ(export_midi("tempo.mid"), 0);
    std::vector<std::string> csv = midicsv(path("tempo.mid"));
    std::vector<std::string> tempos, hats, kicks;
    for (const std::string& l : csv) {
        if (l.find("Tempo") != std::string::npos) tempos.push_back(l);
        if (l.rfind("2, ", 0) == 0 && l.find("Note_on_c") != std::string::npos) hats.push_back(l.substr(3, l.find(',', 3) - 3));
        if (l.rfind("1, ", 0) == 0 && l.find("Note_") != std::string::npos) kicks.push_back(l);
    }
    EXPECT_EQ(tempos, (std::vector<std::string>{"1, 0, Tempo, 480000", "1, 6, Tempo, 600000"}));
    // Lines 0-2 take 6 ticks, lines 3-5 three each.
    EXPECT_EQ(hats, (std::vector<std::string>{"0", "6", "12", "18", "21", "24"}));
    // The muted pattern's kick sounds beside the other one; both end with the song.
    EXPECT_EQ(kicks, (std::vector<std::string>{"1, 12, Note_on_c, 0, 36, 127", "1, 21, Note_on_c, 0, 36, 127",
                                               "1, 27, Note_off_c, 0, 36, 127", "1, 27, Note_off_c, 0, 36, 127"}));
}

// A late event of one pattern and an early one of another on the same line: the second
// cannot go back in time, so it comes with delta 0 and a log line.
TEST_F(midi_export, events_never_go_back_in_time) {
    int late = s.pattern(1, 1, 0);
    int early = s.pattern(1, 1, 0);
    s.set(late, 0, 0, note(37, kick, 0, 0x5F));  // 31/32 of a line late: tick 5
    s.set(early, 0, 0, note(49, kick));
    ASSERT_EQ(export_midi("order.mid"), 0);
    std::vector<std::string> csv = midicsv(path("order.mid"));
    std::vector<std::string> notes;
    for (const std::string& l : csv)
        if (l.find("Note_") != std::string::npos) notes.push_back(l);
    EXPECT_EQ(notes, (std::vector<std::string>{"1, 5, Note_on_c, 0, 36, 127", "1, 5, Note_on_c, 0, 48, 127",
                                               "1, 6, Note_off_c, 0, 36, 127", "1, 6, Note_off_c, 0, 48, 127"}));
    EXPECT_NE(test_log_text().find("Wrong event delta! [3]"), std::string::npos);
}

// Regression: a cell velocity of 2 gave note-on velocity ((2 - 1) x 127) div 128 = 0, which
// every MIDI reader takes as a note-off, so the note was lost. A note-on carries 1 at least;
// key pressure keeps its 0.
TEST_F(midi_export, quiet_notes_keep_a_note_on_velocity_of_1_at_least) {
    struct row {
        int vel;      // cell velocity: 0 none, else velocity + 1
        int written;  // note-on velocity
    } rows[] = {{0, 127}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {65, 63}, {129, 127}};
    int n = (int)std::size(rows);
    int p = s.pattern(n + 1, 1, 0);
    for (int i = 0; i < n; i++) s.set(p, 0, i, note(37, kick, rows[i].vel));
    s.set(p, 0, n, note(0, -1, 2));  // key pressure of velocity 0 on the last note
    ASSERT_EQ(export_midi("quiet.mid"), BRENIX_MIDI_EXPORT_OK);
    std::vector<std::string> on, pressure;
    for (const std::string& l : midicsv(path("quiet.mid"))) {
        if (l.find("Note_on_c") != std::string::npos) on.push_back(l.substr(l.rfind(", ") + 2));
        if (l.find("Poly_aftertouch_c") != std::string::npos) pressure.push_back(l.substr(l.rfind(", ") + 2));
    }
    ASSERT_EQ((int)on.size(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(on[i], std::to_string(rows[i].written)) << "cell velocity " << rows[i].vel;
    EXPECT_EQ(pressure, std::vector<std::string>{"0"});
}

TEST_F(midi_export, failures_are_reported_and_leave_no_file) {
    int p = s.pattern(4, 1, 0);
    s.set(p, 0, 0, note(37, kick));
    EXPECT_EQ(export_midi("missing/song.mid"), BRENIX_MIDI_EXPORT_OPEN_FAILED);
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    // A device that refuses the data is an error and stays where it is.
    s.codes.clear();
    EXPECT_EQ(brenix_export_to_midi("/dev/full", &s.e), BRENIX_MIDI_EXPORT_WRITE_ERROR);
    EXPECT_TRUE(s.callback_balanced());
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_NE(test_log_text().find("brenix_export_to_midi() error -3"), std::string::npos);
    // Memory running out at each step in turn: an error, no file, nothing leaked.
    uint64_t usage = kmem_get_usage();
    int result = -1, steps = 0;
    for (uint64_t limit = usage; result != 0 && steps < 400; limit += 256, steps++) {
        kmem_set_test_limit(limit);
        result = export_midi("memory.mid");
        kmem_set_test_limit(0);
        EXPECT_EQ(kmem_get_usage(), usage);
        if (result != 0) {
            // Opening the file takes memory too.
            EXPECT_TRUE(result == BRENIX_MIDI_EXPORT_NO_MEMORY || result == BRENIX_MIDI_EXPORT_OPEN_FAILED)
                << limit - usage << ": " << result;
            EXPECT_FALSE(std::filesystem::exists(path("memory.mid"))) << limit - usage;
        }
    }
    EXPECT_EQ(result, 0);
    EXPECT_GT(steps, 1) << "some step failed";
}

}  // namespace
