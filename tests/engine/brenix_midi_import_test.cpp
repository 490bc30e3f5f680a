// tests/engine/brenix_midi_import_test.cpp: the MIDI file import. Every MIDI file of the
// shared test data is imported and compared with midicsv's listing of it (notes at their
// lines and velocities, modules per track or channel, tempo and time-signature changes in
// the "Tempo" pattern; a chunk that is no MIDI track, which midicsv refuses, is left out of
// the copy it lists); hand-made files check the conversion rules (channels and modules,
// velocities, polyphony, note-offs, delays, controllers, meters, merges) and files that
// declare what they do not hold (short tracks, extra chunks, zero tempo and time bases).
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/brenix_midi_import.h"
#include "export_test_support.h"
#include "import_test_support.h"
#include "msynth/msynth_types.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_midi_import_test_log.txt"));

namespace {

constexpr int L = 8;  // lines per beat of a full load (3 ticks per line)

// [SECTION] midicsv's listing

struct csv_note {
    uint64_t tick;
    int      channel, note, vel;
};
struct csv_meta {
    uint64_t tick;
    bool     tempo;  // else a time signature
    uint32_t value;  // microseconds per quarter, or the denominator's power of two
};
struct csv_track {
    std::vector<csv_note> notes;  // note-ons with a velocity
    std::vector<csv_meta> metas;
    uint16_t              channels = 0;  // bit per channel with notes or controllers
    uint64_t              end = 0;       // tick of the end of the track
};
struct csv_song {
    int                    format = -1, tracks = 0, division = 0;
    std::vector<csv_track> t;
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(trim(f));
    return out;
}

csv_song midicsv(const std::string& path) {
    csv_song s;
    std::stringstream in(run_tool("midicsv '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields(line);
        if (f.size() < 3) continue;
        int track = atoi(f[0].c_str());
        uint64_t tick = strtoull(f[1].c_str(), nullptr, 10);
        const std::string& kind = f[2];
        if (kind == "Header") {
            s.format = atoi(f[3].c_str());
            s.tracks = atoi(f[4].c_str());
            s.division = atoi(f[5].c_str());
            s.t.resize((size_t)s.tracks);
            continue;
        }
        if (track < 1 || track > (int)s.t.size()) continue;
        csv_track& t = s.t[(size_t)track - 1];
        if (kind == "Note_on_c" || kind == "Note_off_c" || kind == "Control_c")
            t.channels |= (uint16_t)(1 << atoi(f[3].c_str()));
        if (kind == "Note_on_c" && atoi(f[5].c_str()) > 0)
            t.notes.push_back({tick, atoi(f[3].c_str()), atoi(f[4].c_str()), atoi(f[5].c_str())});
        if (kind == "Tempo") t.metas.push_back({tick, true, (uint32_t)atoi(f[3].c_str())});
        if (kind == "Time_signature") t.metas.push_back({tick, false, (uint32_t)atoi(f[4].c_str())});
        if (kind == "End_track") t.end = tick;
    }
    return s;
}

// The tempo changes of the first track holding any, as {tick, BPM, denominator}.
struct change {
    uint64_t tick;
    int      bpm, denom;
};
std::vector<change> tempo_changes(const csv_song& s) {
    std::vector<change> out;
    for (const csv_track& t : s.t) {
        if (t.metas.empty()) continue;
        uint64_t tempo = 500000;
        int denom = 4;
        for (const csv_meta& m : t.metas) {
            if (m.tempo) tempo = m.value;
            else denom = 1 << m.value;
            out.push_back({m.tick, (int)std::clamp<uint64_t>(denom * 15000000ull / tempo, 1, 16000), denom});
        }
        break;
    }
    return out;
}

// Beats from the start at a tick, a beat being the denominator's note value in force.
double beats_at(uint64_t tick, const std::vector<change>& ch, int tpq) {
    double beats = 0;
    uint64_t prev = 0;
    int denom = 4;
    for (const change& c : ch) {
        if (c.tick > tick) break;
        beats += (double)(c.tick - prev) * denom / (4.0 * tpq);
        prev = c.tick;
        denom = c.denom;
    }
    return beats + (double)(tick - prev) * denom / (4.0 * tpq);
}

// [SECTION] What the import made

struct placed {
    int line, note, vel, mod;
};
std::vector<placed> notes_of(brenix_engine* e, int slot) {
    std::vector<placed> out;
    brenix_pattern* p = brenix_get_pattern(slot, e);
    for (int l = 0; p && l < p->lines; l++)
        for (int t = 0; t < p->channels; t++) {
            brenix_note* c = brenix_get_pattern_note(slot, t, l, e);
            if (c && c->note >= 1 && c->note <= 127) out.push_back({l, c->note, c->vel, c->mod});
        }
    return out;
}

int slot_at_y(brenix_engine* e, int y) {
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s] && e->pats_info[s].y == y && e->pats_info[s].x == 0) return (int)s;
    return -1;
}

// Chunks other than MThd and MTrk, which a reader skips: {the file without them, how many}.
std::pair<std::string, int> without_foreign_chunks(const std::string& bytes) {
    std::string out;
    int foreign = 0;
    size_t p = 0;
    while (p + 8 <= bytes.size()) {
        size_t size = (uint8_t)bytes[p + 4] << 24 | (uint8_t)bytes[p + 5] << 16 | (uint8_t)bytes[p + 6] << 8 |
                      (uint8_t)bytes[p + 7];
        size_t end = std::min(bytes.size(), p + 8 + size);
        bool midi = bytes.compare(p, 4, "MThd") == 0 || bytes.compare(p, 4, "MTrk") == 0;
        if (midi) out += bytes.substr(p, end - p);
        foreign += !midi;
        p = end;
    }
    return {out + bytes.substr(p), foreign};
}

struct midi_test_file {
    const char* name;
    int         foreign;  // chunks that are no MIDI track; midicsv refuses them, so it lists a
                          // copy without them
};
const midi_test_file midi_files[] = {
    {"230_bpm_multitrack.mid", 0},
    {"bach_847.mid", 0},
    {"pitchBendTest.mid", 0},
    {"test-2-tracks-type-0.mid", 0},
    {"test-2-tracks-type-1.mid", 0},
    {"test-2-tracks-type-2.mid", 0},
    {"test-all-gm-percussion.mid", 0},
    {"test-c-major-scale.mid", 0},
    {"test-control-40-damper.mid", 0},
    {"test-corrupt-file-extra-byte.mid", 0},
    {"test-corrupt-file-missing-byte.mid", 0},
    {"test-empty.mid", 0},
    {"test-karaoke-kar.mid", 0},
    {"test-multichannel-chords-1.mid", 0},
    {"test-non-midi-track.mid", 1},  // a "Junk" chunk before the one MTrk
    {"test-note-on-velocity.mid", 0},
    {"test-rpn-00-00-pitch-bend-range.mid", 0},
    {"test-running-status-metaevent.mid", 0},
    {"test-running-status-sysex.mid", 0},
    {"test-smpte-offset.mid", 0},
    {"test-sysex-7e-09-01-gm1-enable.mid", 0},
    {"test-vlq-4-byte.mid", 0},
};

}  // namespace

// [SECTION] The shared test data against midicsv

TEST_F(import_test, every_test_midi_file_matches_midicsv) {
    std::string dir = test_make_dir("midicsv");
    for (const midi_test_file& f : midi_files) {
        SCOPED_TRACE(f.name);
        std::string path = test_data_path(std::string("midi/") + f.name);
        auto [midi_only, foreign] = without_foreign_chunks(test_read_file(path));
        ASSERT_EQ(foreign, f.foreign);
        if (foreign) {
            path = dir + "/midi_only.mid";
            ASSERT_TRUE(test_write_file(path, midi_only));
        }
        csv_song s = midicsv(path);
        ASSERT_GE(s.format, 0) << "midicsv reads it";
        ASSERT_EQ(load_file(std::string("midi/") + f.name), 0);
        EXPECT_EQ(e.bpm, 120);
        EXPECT_EQ(e.tpl, 3);
        std::vector<change> ch = tempo_changes(s);

        int generators = (int)modules_of(msynth_analog_generator).size(), expected_generators = 0;
        for (size_t t = 0; t < s.t.size(); t++) {
            SCOPED_TRACE("track " + std::to_string(t));
            const csv_track& ct = s.t[t];
            expected_generators += s.format == 0 ? __builtin_popcount(ct.channels) : ct.channels != 0;
            int slot = slot_at_y(&e, (int)(t + 1) * 32);
            ASSERT_GE(slot, 0) << "the track's pattern";
            std::vector<placed> got = notes_of(&e, slot);
            ASSERT_EQ(got.size(), ct.notes.size());
            std::map<int, int> module_of;  // channel -> module field
            std::vector<bool> used(got.size());
            for (const csv_note& n : ct.notes) {
                int line = (int)std::floor(L * beats_at(n.tick, ch, s.division) + 1e-9);
                int want = std::min(n.note + 1, 127);
                // The importer's whole 1/32768 beats may round a note just below its line.
                auto it = std::find_if(got.begin(), got.end(), [&](const placed& p) {
                    return !used[&p - &got[0]] && p.note == want && (p.line == line || p.line == line - 1);
                });
                ASSERT_NE(it, got.end()) << "note " << n.note << " at tick " << n.tick << " (line " << line << ")";
                used[it - got.begin()] = true;
                EXPECT_EQ(it->vel, n.vel == 127 ? 0 : n.vel + 1);
                if (!module_of.count(n.channel)) module_of[n.channel] = it->mod;
                EXPECT_EQ(it->mod, module_of[n.channel]) << "one module per channel";
                msynth_module* m = msynth_get_module((uint32_t)it->mod - 1, net());
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->handler, msynth_analog_generator);
            }
            if (s.format != 0 && module_of.size() > 1) {
                for (auto& [c, m] : module_of) EXPECT_EQ(m, module_of.begin()->second) << "one module per track";
            }
        }
        EXPECT_EQ(generators, expected_generators);
        int amp = find_module("Amplifier");
        if (generators) {
            ASSERT_GT(amp, 0);
            EXPECT_TRUE(links_into(0, amp));
        }

        // Tempo changes: the last one of each line, where some event moved past it.
        int tempo = slot_at_y(&e, 0);
        ASSERT_GE(tempo, 0);
        EXPECT_STREQ(brenix_get_pattern(tempo, &e)->name, "Tempo");
        uint64_t end = 0;
        for (const csv_track& t : s.t) end = std::max(end, t.end);
        std::map<int, int> last_bpm;
        if (end > 0) last_bpm[0] = 120;  // written when the first event moves past line 0
        for (const change& c : ch)
            if (c.tick < end) last_bpm[(int)std::floor(L * beats_at(c.tick, ch, s.division) + 1e-9)] = c.bpm;
        for (auto& [line, bpm] : last_bpm) {
            SCOPED_TRACE("tempo at line " + std::to_string(line));
            brenix_note* c = cell(tempo, 0, line);
            if (!c || c->effect != 0x1F) c = cell(tempo, 0, line - 1);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->effect, 0x1F);
            EXPECT_EQ(c->ctl_val, bpm);
        }
    }
}

// System common and real-time statuses inside a track carry their MIDI data bytes and no
// length; a length read from the data byte of F1 swallowed the whole scale after it.
TEST_F(import_test, system_messages_in_a_track_do_not_swallow_the_notes_after_them) {
    ASSERT_EQ(load_file("midi/test-illegal-message-all.mid"), 0);
    int slot = slot_at_y(&e, 32);
    ASSERT_GE(slot, 0);
    std::vector<placed> got = notes_of(&e, slot);
    std::vector<int> scale = {61, 63, 65, 66, 68, 70, 72, 73};
    ASSERT_EQ(got.size(), scale.size());
    for (size_t i = 0; i < scale.size(); i++) {
        EXPECT_EQ(got[i].note, scale[i]);
        EXPECT_EQ(got[i].line, (int)i * L) << "a quarter note apart";
    }
}

// [SECTION] Conversion rules on hand-made files

// Format 0: a module per channel made, those of silent channels removed again; the rest are
// coloured and placed by their channel and feed the Amplifier, which feeds the Output.
TEST_F(import_test, format_0_keeps_the_modules_of_channels_with_events) {
    std::string f = midi_header(0, 1, 96) +
                    midi_track_chunk(ev(0, {0x90, 60, 100}) + ev(0, {0x99, 36, 100}) + ev(96, {0x80, 60, 0}) +
                                     ev(0, {0x89, 36, 0}));
    ASSERT_EQ(load(f), 0);
    std::vector<int> gens = modules_of(msynth_analog_generator);
    ASSERT_EQ(gens.size(), 2u);
    int amp = find_module("Amplifier");
    ASSERT_GT(amp, 0);
    EXPECT_TRUE(links_into(0, amp));
    for (int m : gens) EXPECT_TRUE(links_into(amp, m));
    std::vector<placed> got = notes_of(&e, slot_at_y(&e, 32));
    ASSERT_EQ(got.size(), 2u);
    msynth_module* drums = msynth_get_module((uint32_t)got[1].mod - 1, net());
    ASSERT_NE(drums, nullptr);
    EXPECT_EQ(drums->x, 128) << "module 9: the fourth of the second row";
    EXPECT_EQ(drums->y, 144);
    EXPECT_EQ(drums->color[0], 0);
    EXPECT_EQ(drums->color[1], 155);
    EXPECT_EQ(drums->color[2], 255);
    EXPECT_EQ(drums->midi_out_ch, 9);
}

// One track, 96 ticks per quarter (12 ticks a line): velocities, two notes at once, a
// note-off on its note's line, a controller a third into a line, the highest MIDI note.
TEST_F(import_test, notes_velocities_controllers_and_delays_become_cells) {
    std::string f = midi_header(1, 1, 96) +
                    midi_track_chunk(ev(0, {0x90, 60, 127}) + ev(0, {0x90, 64, 100}) + ev(4, {0x80, 60, 64}) +
                                     ev(0, {0xB0, 7, 100}) + ev(20, {0x80, 64, 0}) + ev(12, {0x90, 127, 80}));
    ASSERT_EQ(load(f), 0);
    int s = slot_at_y(&e, 32);
    ASSERT_GE(s, 0);
    struct row {
        const char* what;
        int         track, line;
        brenix_note want;
    };
    int m = cell(s, 0, 0)->mod;
    ASSERT_GT(m, 0);
    const row rows[] = {
        {"velocity 127 is full", 0, 0, {61, 0, (uint16_t)m, 0, 0, 0}},
        {"a second note takes the next track", 1, 0, {65, 101, (uint16_t)m, 0, 0, 0}},
        {"a note-off on its note's line goes to the next", 0, 1, {128, 0, 0, 0, 0, 0}},
        {"a controller a third into the line", 2, 0, {0, 0, (uint16_t)m, 0x4A, 135, 25600}},
        {"a note-off two lines later", 1, 2, {128, 0, 0, 0, 0, 0}},
        {"MIDI note 127 is no note-off command", 0, 3, {127, 81, (uint16_t)m, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        brenix_note* c = cell(s, r.track, r.line);
        ASSERT_NE(c, nullptr);
        expect_note(*c, r.want);
    }
}

// 6/8 counts eighth notes as beats: 8 lines per eighth, and the tempo written is twice the
// quarter-note tempo.
TEST_F(import_test, a_six_eight_meter_counts_eighths) {
    std::string tempo = midi_track_chunk(ev(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}) + ev(0, {0xFF, 0x58, 4, 6, 3, 24, 8}));
    std::string notes = midi_track_chunk(ev(0, {0x90, 60, 100}) + ev(48, {0x90, 62, 100}) + ev(48, {0x90, 64, 100}));
    ASSERT_EQ(load(midi_header(1, 2, 96) + tempo + notes), 0);
    std::vector<placed> got = notes_of(&e, slot_at_y(&e, 64));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].line, 8);
    EXPECT_EQ(got[2].line, 16);
    brenix_note* t = cell(slot_at_y(&e, 0), 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->effect, 0x1F);
    EXPECT_EQ(t->ctl_val, 240);
}

// A merge of patterns alone makes no module: format 0 notes name modules 1..16 by channel,
// other formats module track + 1. The project's own modules and patterns stay.
TEST_F(import_test, a_pattern_merge_names_the_projects_modules) {
    ASSERT_GE(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
    uint32_t mods = net()->mods_num;
    std::string f0 = midi_header(0, 1, 96) + midi_track_chunk(ev(0, {0x93, 60, 100}));
    ASSERT_EQ(load(f0, BRENIX_LOAD_MERGE_PATTERNS), 0);
    std::string f1 = midi_header(1, 2, 96) + midi_track_chunk("") + midi_track_chunk(ev(0, {0x93, 60, 100}));
    ASSERT_EQ(load(f1, BRENIX_LOAD_MERGE_PATTERNS), 0);
    EXPECT_EQ(net()->mods_num, mods);
    EXPECT_EQ(count_modules("Amplifier"), 0);
    std::vector<int> mod_fields;
    for (int s : slots())
        for (const placed& p : notes_of(&e, s)) mod_fields.push_back(p.mod);
    EXPECT_EQ(mod_fields, (std::vector<int>{5, 3})) << "modules channel 3 + 1 and track 1 + 1, each + 1 in a cell";
    EXPECT_EQ(slots().size(), 6u) << "the project's pattern, two Tempo patterns, three track patterns";
}

// [SECTION] Files that declare what they do not hold

// Each file imports without reading outside its data, dividing by zero or allocating by a
// size it does not hold, and says in the log what it took instead.
TEST_F(import_test, damaged_midi_files_import_the_nearest_sound_song) {
    std::string notes = ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0});
    struct row {
        const char* what;
        std::string file;
        const char* log;
        int         note_line;  // line of the second event's note-off, -1 unchecked
    } rows[] = {
        {"tempo 0", midi_header(1, 1, 96) + midi_track_chunk(ev(0, {0xFF, 0x51, 3, 0, 0, 0}) + notes), "tempo 0 ignored", 8},
        {"SMPTE time with 0 ticks per frame", midi_header(1, 1, 0xE700) + midi_track_chunk(notes), "has no time base", -1},
        {"division 0", midi_header(1, 1, 0) + midi_track_chunk(notes), "time division 0", 8},
        {"a track shorter than its chunk", midi_header(1, 1, 96) + "MTrk" + be32(1000) + notes, "ends 992 bytes early", 8},
        {"more tracks than the header", midi_header(1, 1, 96) + midi_track_chunk(notes) + midi_track_chunk(notes),
         "beyond the 1 tracks", 8},
        {"a second header", midi_header(1, 1, 96) + midi_header(0, 9, 0) + midi_track_chunk(notes),
         "a second MThd chunk, skipped", 8},
        {"a time signature of 2^255", midi_header(1, 1, 96) + midi_track_chunk(ev(0, {0xFF, 0x58, 4, 4, 255, 24, 8}) + notes),
         "Time Signature", -1},
        {"an event cut by the end of the track", midi_header(1, 1, 96) + "MTrk" + be32(4) + ev(0, {0x90, 60}) + u8s(0xFF),
         "MIDI Track 0", -1},
        {"a meta event longer than the track", midi_header(1, 1, 96) + "MTrk" + be32(6) + ev(0, {0xFF, 0x03, 0x7F, 'a', 'b'}),
         "MIDI Track 0", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log_mark mark;
        ASSERT_EQ(load(r.file), 0);
        EXPECT_NE(mark.text().find(r.log), std::string::npos) << mark.text();
        if (r.note_line >= 0) {
            brenix_note* c = cell(slot_at_y(&e, 32), 0, r.note_line);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->note, BRENIX_CMD_NOTE_OFF);
        }
    }
}

// Above 6 ticks per line (a merge keeps the project's) the lines per beat come from the 24
// ticks of a beat: at 12 ticks per line a quarter note is 2 lines, not 0 (a division by zero).
TEST_F(import_test, a_merge_at_more_than_6_ticks_per_line_keeps_real_time) {
    e.tpl = 12;
    std::string f = midi_header(1, 1, 96) + midi_track_chunk(ev(0, {0x90, 60, 100}) + ev(96, {0x90, 62, 100}));
    ASSERT_EQ(load(f, BRENIX_LOAD_MERGE_PATTERNS), 0);
    std::vector<placed> got;
    for (int s : slots())
        for (const placed& p : notes_of(&e, s)) got.push_back(p);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].line, 2);
    EXPECT_EQ(e.tpl, 12);
}

// Found by the fuzzer (a timeout): the pattern grew by one line per event far along the song,
// a copy of all its cells each time. Room now grows by doubling, so a long track imports in
// time linear in its length.
TEST_F(import_test, a_long_track_grows_its_pattern_without_a_copy_per_line) {
    std::string events;
    for (int k = 0; k < 4000; k++) events += ev(k ? 96 * 4 : 0, {0x90, 60, 100}) + ev(1, {0x80, 60, 0});
    std::string f = midi_header(1, 1, 96) + midi_track_chunk(events);
    uint32_t start = ktime_get_ms();
    ASSERT_EQ(load(f), 0);
    uint32_t ms = ktime_get_ms() - start;
    brenix_pattern* p = brenix_get_pattern(slot_at_y(&e, 32), &e);
    ASSERT_NE(p, nullptr);
    // The last note starts at tick 3999 x 385, 8 lines a quarter; its note-off goes one further.
    EXPECT_EQ(p->lines, 3999 * 385 * 8 / 96 + 2);
    EXPECT_LT(ms, 3000u) << "took " << ms << " ms";
}

// Found by the fuzzer (a timeout): a header declaring 65535 tracks made a pattern and a module
// for every declared track, present or not. Tracks the file does not hold import nothing.
TEST_F(import_test, declared_tracks_without_data_import_nothing) {
    std::string f = midi_header(1, 0xFFFF, 96) + midi_track_chunk(ev(0, {0x90, 60, 100}) + ev(96, {0x80, 60, 0}));
    ASSERT_EQ(load(f), 0);
    EXPECT_EQ(slots().size(), 2u) << "the Tempo pattern and the one track's";
    EXPECT_EQ(modules_of(msynth_analog_generator).size(), 1u);
}

// A merge of modules alone makes the modules of the tracks that hold notes, and no pattern;
// banks and programs reach them all the same.
TEST_F(import_test, a_module_merge_keeps_the_modules_of_tracks_with_notes) {
    ASSERT_GE(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
    std::string f = midi_header(1, 3, 96) + midi_track_chunk(ev(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20})) +
                    midi_track_chunk(ev(0, {0xB2, 0, 1}) + ev(0, {0xC2, 5}) + ev(0, {0x92, 60, 100})) +
                    midi_track_chunk(ev(0, {0x91, 62, 100}));
    ASSERT_EQ(load(f, BRENIX_LOAD_MERGE_MODULES), 0);
    EXPECT_EQ(slots().size(), 1u);
    std::vector<int> gens = modules_of(msynth_analog_generator);
    ASSERT_EQ(gens.size(), 2u);
    EXPECT_EQ(net()->mods[gens[0]].midi_out_bank, 128);
    EXPECT_EQ(net()->mods[gens[0]].midi_out_prog, 5);
    EXPECT_EQ(net()->mods[gens[0]].midi_out_ch, 2);
    EXPECT_TRUE(links_into(find_module("Amplifier"), gens[1]));
}

// Found by the fuzzer (slow runs): a few bytes of delta time per track named lines hours into
// the song, and every track's pattern grew to reach them, without a bound on the sum. The
// import now stops growing patterns at 8M cells (64 MB) and says so.
TEST_F(import_test, far_events_in_many_tracks_stop_at_the_room_limit) {
    std::string f = midi_header(1, 24, 1);
    for (int t = 0; t < 24; t++) f += midi_track_chunk(ev(0, {0x90, 60, 100}) + ev(60000, {0x80, 60, 0}));
    log_mark mark;
    ASSERT_EQ(load(f), 0);
    uint64_t room = 0;
    int far = 0;
    for (int s : slots()) {
        room += (uint64_t)e.pats[s]->data_xsize * e.pats[s]->data_ysize;
        far += e.pats[s]->lines > 400000;
    }
    EXPECT_LE(room, (8u << 20) + 2 * 524288u);
    EXPECT_GT(far, 8) << "real songs this long still import";
    EXPECT_LT(far, 24);
    EXPECT_NE(mark.text().find("later events dropped"), std::string::npos);
}
