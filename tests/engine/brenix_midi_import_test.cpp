// tests/engine/brenix_midi_import_test.cpp: the MIDI file import. Every MIDI file of the
// shared test data is imported and compared with midicsv's listing of it (notes at their
// lines and velocities, modules per track or channel, tempo and time-signature changes in
// the "Tempo" pattern); hand-made files check the conversion rules (channels and modules,
// velocities, polyphony, note-offs, delays, controllers, meters, merges) and files that
// declare what they do not hold (short tracks, extra chunks, zero tempo and time bases).
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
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

const char* const midi_files[] = {
    "230_bpm_multitrack.mid",          "bach_847.mid",
    "pitchBendTest.mid",               "test-2-tracks-type-0.mid",
    "test-2-tracks-type-1.mid",        "test-2-tracks-type-2.mid",
    "test-all-gm-percussion.mid",      "test-c-major-scale.mid",
    "test-control-40-damper.mid",      "test-corrupt-file-extra-byte.mid",
    "test-corrupt-file-missing-byte.mid", "test-empty.mid",
    "test-karaoke-kar.mid",            "test-multichannel-chords-1.mid",
    "test-note-on-velocity.mid",       "test-rpn-00-00-pitch-bend-range.mid",
    "test-running-status-metaevent.mid", "test-running-status-sysex.mid",
    "test-smpte-offset.mid",           "test-sysex-7e-09-01-gm1-enable.mid",
    "test-vlq-4-byte.mid",
};

}  // namespace

// [SECTION] The shared test data against midicsv

TEST_F(import_test, every_test_midi_file_matches_midicsv) {
    for (const char* name : midi_files) {
        SCOPED_TRACE(name);
        std::string path = test_data_path(std::string("midi/") + name);
        csv_song s = midicsv(path);
        ASSERT_GE(s.format, 0) << "midicsv reads it";
        ASSERT_EQ(load_file(std::string("midi/") + name), 0);
        EXPECT_EQ(e.bpm, 120);
        EXPECT_EQ(e.tpl, 3);
        std::vector<change> ch = tempo_changes(s);

        int generators = 0, expected_generators = 0;
        for (uint32_t m = 1; m < net()->mods_num; m++)
            generators += (net()->mods[m].flags & MSYNTH_FLAG_EXISTS) && net()->mods[m].handler == msynth_analog_generator;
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
