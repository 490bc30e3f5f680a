// tests/engine/brenix_xm_import_test.cpp: the XM and MOD import. Every tracker song of the
// shared test data is read and checked against a small walker written from the file layouts
// (pattern count, order list, channels, instrument and sample names, lengths, loops), then
// imported (Samplers, Amplifier, timeline); hand-made songs check the tag rule, periods, the
// layout of the order list, the cell and effect conversion, the XI file read back and a
// failed XI save keeping the file there, files that declare more than their tables, MOD
// checks that refuse a file and leave the project as it was, the planted link at the XI
// path, two imports at once, and the export of every song.
//
// [SECTION] An independent walk of the files
// [SECTION] The shared test data
// [SECTION] The MOD reader on hand-made songs
// [SECTION] XM songs: layout on the timeline
// [SECTION] XM songs: cells
// [SECTION] The XI file
// [SECTION] XM files that declare more than their tables
// [SECTION] End to end: every song exported to WAV
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/brenix_export_wav.h"
#include "engine/brenix_midi_import.h"
#include "engine/brenix_xm_import.h"
#include "export_test_support.h"
#include "import_test_support.h"
#include "modules/sampler/sampler.h"
#include "modules/sampler/sampler_data.h"
#include "msynth/msynth_types.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_xm_import_test_log.txt"));

namespace {

xm_song* read_song(const std::string& bytes) {
    kfs_fd f = bytes_file(bytes);
    xm_song* s = xm_new_song(f, nullptr);
    close_bytes(f);
    return s;
}

// [SECTION] An independent walk of the files

uint32_t rd32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}
uint32_t rd16(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? (uint32_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8) : 0;
}
uint32_t rb16(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? (uint32_t)((uint8_t)b[at] << 8 | (uint8_t)b[at + 1]) : 0;
}
std::string name_at(const std::string& b, size_t at, size_t n) {
    std::string s = at + n <= b.size() ? b.substr(at, n) : "";
    return s.substr(0, s.find('\0'));
}

struct walked_sample {
    std::string name;
    uint32_t    length, loop_start, loop_length;  // frames for 16-bit samples, loops fitted
};
struct walked_song {
    int                                     channels = 0, patterns = 0, song_length = 0;
    int                                     stored = 0;  // patterns holding cells
    std::vector<int>                        order;
    std::vector<std::string>                names;
    std::vector<std::vector<walked_sample>> samples;
};

// A loop must lie inside its sample; one starting past the end is no loop.
walked_sample fit(std::string name, uint32_t len, uint32_t ls, uint32_t ll, bool looped) {
    if (!looped && ls == 0 && ll == 0) return {name, len, 0, 0};
    if (ls >= len) return {name, len, 0, 0};
    return {name, len, ls, std::min(ll, len - ls)};
}

// Patterns are skipped by their header length and packed size, as the format defines them
// (the importer reads cells by count instead).
walked_song walk_xm(const std::string& b) {
    walked_song w;
    uint32_t hs = rd32(b, 60);
    w.song_length = (int)rd16(b, 64);
    w.channels = (int)rd16(b, 68);
    w.patterns = (int)rd16(b, 70);
    int ins = (int)rd16(b, 72);
    for (int i = 0; i < w.song_length; i++) w.order.push_back((uint8_t)b[80 + i]);
    size_t pos = 60 + hs;
    for (int p = 0; p < w.patterns; p++) {
        w.stored += rd16(b, pos + 7) > 0;
        pos += rd32(b, pos) + rd16(b, pos + 7);
    }
    for (int i = 0; i < ins && pos + 4 <= b.size(); i++) {
        uint32_t isz = rd32(b, pos);
        w.names.push_back(name_at(b, pos + 4, 22));
        int ns = (int)rd16(b, pos + 27);
        w.samples.emplace_back();
        if (ns == 0) {
            pos += isz;
            continue;
        }
        uint32_t shsz = rd32(b, pos + 29);
        pos += isz;
        uint64_t data = 0;
        for (int j = 0; j < ns; j++, pos += shsz) {
            uint32_t len = rd32(b, pos), ls = rd32(b, pos + 4), ll = rd32(b, pos + 8);
            int type = (uint8_t)b[pos + 14];
            data += len;
            int fs = (type & 0x10) ? 2 : 1;
            if (type & 0x40) fs *= 2;
            if (type & 0x10) len /= fs, ls /= fs, ll /= fs;
            w.samples.back().push_back(fit(name_at(b, pos + 18, 22), len, ls, ll, type & 3));
        }
        pos += data;
    }
    return w;
}

walked_song walk_mod(const std::string& b) {
    walked_song w;
    std::string tag = b.size() >= 1084 ? b.substr(1080, 4) : "";
    bool t31 = tag.size() == 4 && ((tag[0] == 'M' && tag[2] == 'K') || tag.substr(0, 3) == "FLT" ||
                                   tag.substr(1) == "CHN" || tag.substr(2) == "CN" || tag == "CD81" || tag == "OKTA");
    int ns = t31 ? 31 : 15;
    w.channels = !t31 ? 4 : tag[0] == '6' ? 6 : (tag[0] == '8' || tag[0] == 'O') ? 8 : 4;
    for (int i = 0; i < ns; i++) {
        size_t at = 20 + 30 * (size_t)i;
        uint32_t len = rb16(b, at + 22) * 2, ls = rb16(b, at + 26) * 2, ll = rb16(b, at + 28) * 2;
        w.names.push_back(name_at(b, at, 22));
        w.samples.emplace_back();
        if (len) w.samples.back().push_back(fit("", len, ls, ll > 2 ? ll : 0, ll > 2));
    }
    size_t o = 20 + 30 * (size_t)ns;
    w.song_length = (uint8_t)b[o];
    int top = 0;
    for (int i = 0; i < 128; i++) top = std::max(top, (int)(uint8_t)b[o + 2 + i]);
    for (int i = 0; i < w.song_length; i++) w.order.push_back((uint8_t)b[o + 2 + i]);
    w.patterns = w.stored = top + 1;
    return w;
}

void expect_song_matches(const xm_song* s, const walked_song& w) {
    EXPECT_EQ(s->h.channels, w.channels);
    EXPECT_EQ(s->h.song_length, w.song_length);
    for (int i = 0; i < w.song_length; i++) EXPECT_EQ(s->h.order[i], w.order[i]) << "order " << i;
    int present = 0;
    for (int p = 0; p < XM_MAX_PATTERNS; p++) present += s->patterns[p] != nullptr;
    EXPECT_EQ(present, w.stored);
    EXPECT_EQ(s->h.patterns_num, w.patterns);
    for (size_t i = 0; i < w.names.size(); i++) {
        SCOPED_TRACE("instrument " + std::to_string(i + 1));
        const xm_instrument* ins = s->instruments[i];
        ASSERT_NE(ins, nullptr);
        EXPECT_EQ(std::string(ins->name, strnlen(ins->name, 22)), w.names[i]);
        int with = 0;
        for (size_t j = 0; j < w.samples[i].size() && j < XM_MAX_SAMPLES; j++) {
            const xm_sample* sm = ins->samples[j];
            const walked_sample& ws = w.samples[i][j];
            ASSERT_NE(sm, nullptr) << "sample " << j;
            EXPECT_EQ(std::string(sm->h.name, strnlen(sm->h.name, 22)), ws.name);
            EXPECT_EQ(sm->h.length, ws.length) << "sample " << j;
            EXPECT_EQ(sm->h.loop_start, ws.loop_start) << "sample " << j;
            EXPECT_EQ(sm->h.loop_length, ws.loop_length) << "sample " << j;
            with++;
        }
        EXPECT_EQ(ins->samples_num, with);
    }
}

struct song_file {
    const char* path;
    bool        loads;
    const char* why;  // for a refused file
};
const song_file tracker_songs[] = {
    {"xm/PanSustainRelease.xm", true, ""},
    {"xm/EnvLoops.xm", true, ""},
    {"xm/BidiPrecision.xm", true, ""},
    {"xm/SamplePortaInInstrument.xm", true, ""},
    {"xm/VolColDelay.xm", true, ""},
    {"xm/Off-Porta.xm", true, ""},
    {"xm/PatternDelay-NoteDelay.xm", true, ""},
    {"xm/bidi_sync.xm", true, ""},
    {"xm/ft2_note_range.xm", true, ""},
    {"xm/pattern_loop_mpt.xm", true, ""},
    {"xm/stereo.xm", true, ""},
    // Version 1.02 keeps its instruments before the patterns: read as 1.04 it would be garbage.
    {"xm/gen_version_0102.xm", false, "XM version 1.02 is not supported"},
    // Pattern 0's header and packed lengths are corrupt, its cells whole: read by count, the
    // song gets as far as pattern 1, whose row count is more than the file's bytes.
    {"xm/gen_corrupt_pattern_lengths.xm", false, "pattern 1: 32767 x 2 cells run past the end of the file"},
    {"xm/gen_header_only.xm", true, ""},  // no channels, orders, patterns or instruments
    {"xm/gen_truncated_sample_data.xm", false, "sample data ends early"},
    {"mod/TestModFive.mod", true, ""},
    {"mod/gen_six_channels.ft", true, ""},
    {"mod/gen_fifteen_samples.mod", true, ""},
    {"mod/high-score.mod", true, ""},
    {"mod/gen_flt8.mod", true, ""},
    {"mod/gen_flt4_no_samples.mod", true, ""},
    // "2CHN" is read with 4 channels by the tag rule: its one pattern would reach past the file.
    {"mod/load_mod_shift_base_finetune.mod", false, "patterns beyond the end"},
    {"mod/load_mod_no_valid_orders.mod", false, "order entries"},
    {"mod/PatternJump.mod", true, ""},
    {"mod/ptoffset.mod", true, ""},
    {"mod/finetune.mod", true, ""},
    {"mod/arpeggio.mod", true, ""},
    {"mod/vibrato.mod", true, ""},
    {"mod/sample-delay-E13.mod", true, ""},
};

bool is_xm(const std::string& b) { return b.compare(0, 15, "Extended Module") == 0; }

}  // namespace

// [SECTION] The shared test data

TEST(xm_song_read, every_test_song_matches_an_independent_walk) {
    uint64_t usage = kmem_get_usage();
    for (const song_file& f : tracker_songs) {
        SCOPED_TRACE(f.path);
        std::string bytes = test_read_file(test_data_path(f.path));
        ASSERT_FALSE(bytes.empty());
        log_mark mark;
        xm_song* s = read_song(bytes);
        if (!f.loads) {
            EXPECT_EQ(s, nullptr);
            EXPECT_NE(mark.text().find(f.why), std::string::npos) << mark.text();
            continue;
        }
        ASSERT_NE(s, nullptr) << mark.text();
        expect_song_matches(s, is_xm(bytes) ? walk_xm(bytes) : walk_mod(bytes));
        xm_remove_song(s);
    }
    EXPECT_EQ(kmem_get_usage(), usage);
}

// What the import makes of each song: a Sampler per instrument with a playable sample, all
// into one Amplifier into the Output; a pattern (or two) per order entry laid out along the
// timeline; a refused song leaves the project as it was.
TEST_F(import_test, every_test_song_imports) {
    for (const song_file& f : tracker_songs) {
        SCOPED_TRACE(f.path);
        brenix_engine_deinit(&e);
        brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        ASSERT_GE(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
        std::string before = save_proj(&e);
        std::string bytes = test_read_file(test_data_path(f.path));
        log_mark mark;
        int r = load(bytes);
        if (!f.loads) {
            EXPECT_EQ(r, BRENIX_LOAD_NOT_A_PROJECT);
            EXPECT_EQ(save_proj(&e), before) << "a refused song changed the project";
            // The reader's reason alone: the loader called a refused XM file no song at all.
            EXPECT_NE(mark.text().find(f.why), std::string::npos) << mark.text();
            if (is_xm(bytes)) {
                EXPECT_EQ(mark.text().find("no project"), std::string::npos) << mark.text();
            }
            continue;
        }
        ASSERT_EQ(r, 0);
        xm_song* s = read_song(bytes);
        ASSERT_NE(s, nullptr);
        int playable = 0;
        for (auto* ins : s->instruments) {
            bool p = false;
            for (int j = 0; ins && j < ins->samples_num; j++) p |= ins->samples[j] && ins->samples[j]->h.length > 0;
            playable += p;
        }
        EXPECT_EQ((int)modules_of(msynth_sampler).size(), playable);
        int amp = find_module("Amplifier");
        if (playable) {
            ASSERT_GT(amp, 0);
            EXPECT_TRUE(links_into(0, amp));
        }
        for (uint32_t m = 1; m < net()->mods_num; m++) {
            if (net()->mods[m].handler == msynth_sampler) {
                EXPECT_TRUE(links_into(amp, (int)m));
            }
        }
        EXPECT_EQ(e.bpm, s->h.bpm ? s->h.bpm : 125);
        EXPECT_EQ(e.tpl, s->h.tempo ? s->h.tempo : 6);
        // Every pattern on the timeline starts at a pattern boundary of the order list.
        int blocks = 0;
        for (int slot : slots()) blocks += e.pats_info[slot].y == 0;
        EXPECT_GE(blocks, s->h.song_length > 0 && s->h.channels > 0 ? 1 : 0);
        EXPECT_TRUE(test_scratch_files("brenix_instr").empty()) << "the import leaves no XI file on the disk";
        xm_remove_song(s);
    }
}

// [SECTION] The MOD reader on hand-made songs

namespace {

// A MOD song with one 16-word sample, one pattern and the cells given for channel 0.
mod_file small_mod(const std::string& tag, int channels, const std::vector<std::string>& cells0 = {}) {
    mod_file m;
    m.tag = tag;
    m.channels = channels;
    m.samples = {{"lead", 16, 0, 64, 0, 1}};
    std::string p((size_t)64 * channels * 4, '\0');
    for (size_t r = 0; r < cells0.size(); r++) p.replace(r * channels * 4, 4, cells0[r]);
    m.patterns = {p};
    m.sample_data = std::string(32, '\x10');
    return m;
}

}  // namespace

TEST(mod_load, tags_give_the_sample_and_channel_counts) {
    struct row {
        const char* tag;
        int         channels, instruments;
    } rows[] = {{"M.K.", 4, 31}, {"M!K!", 4, 31}, {"6CHN", 6, 31}, {"8CHN", 8, 31}, {"OKTA", 8, 31},
                {"FLT4", 4, 31}, {"FLT8", 4, 31}, {"CD81", 4, 31}, {"32CN", 4, 31}, {"16CH", 4, 15}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.tag);
        std::string bytes;
        if (r.instruments == 31) {
            bytes = small_mod(r.tag, r.channels).bytes();
        } else {
            // A 15-sample song whose bytes at 1080 (inside its first pattern) spell the tag.
            bytes = small_mod("", 4).bytes();
            bytes.replace(1080, 4, r.tag);
        }
        xm_song* s = read_song(bytes);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->h.channels, r.channels);
        EXPECT_EQ(s->h.instruments_num, r.instruments);
        ASSERT_NE(s->instruments[0], nullptr);
        EXPECT_STREQ(s->instruments[0]->name, "lead");
        EXPECT_EQ(s->instruments[0]->samples[0]->h.length, 32u);
        xm_remove_song(s);
    }
}

// Periods near a table period give its note; past the table the lowest note; an instrument
// left out repeats the channel's last one.
TEST(mod_load, periods_become_notes_and_instruments_carry_on) {
    log_mark mark;
    std::vector<std::string> cells = {mod_cell(1, 428, 0, 0), mod_cell(0, 427, 0, 0), mod_cell(0, 430, 0, 0),
                                      mod_cell(0, 431, 0, 0), mod_cell(0, 0, 0xC, 0x20), mod_cell(0, 1712, 0, 0),
                                      mod_cell(0, 56, 0, 0),  mod_cell(0, 4000, 0, 0)};
    xm_song* s = read_song(small_mod("M.K.", 4, cells).bytes());
    ASSERT_NE(s, nullptr);
    const int notes[] = {49, 49, 49, 49, 0, 25, 84, 25};
    const int ins[] = {1, 1, 1, 1, 0, 1, 1, 1};
    for (int r = 0; r < 8; r++) {
        SCOPED_TRACE(r);
        const xm_cell& c = s->patterns[0]->cells[r * 4];
        EXPECT_EQ(c.note, notes[r]);
        EXPECT_EQ(c.instrument, ins[r]);
    }
    EXPECT_EQ(s->patterns[0]->cells[4 * 4].effect, 0xC);
    EXPECT_EQ(s->patterns[0]->cells[4 * 4].param, 0x20);
    EXPECT_NE(mark.text().find("1 notes with a period beyond the table"), std::string::npos);
    xm_remove_song(s);
}

// A file that the MOD checks refuse is no song: the load fails and the project stays as it
// was (before, any file at all replaced the project with an empty song). A file with a MOD
// tag is a damaged MOD song and the user is told the reader's reason; without one the file
// may be anything, and the reason stays the loader's own.
TEST_F(import_test, a_file_the_mod_checks_refuse_leaves_the_project_as_it_was) {
    ASSERT_GE(brenix_new_pattern(8, 2, 0, 0, 3, &e), 0);
    ASSERT_GT(msynth_add_module(-1, nullptr, "Mine", 0, 0, 0, 0, 125, 6, net()), 0);
    std::string before = save_proj(&e);
    auto with = [](void (*edit)(mod_file&)) {
        mod_file m = small_mod("M.K.", 4);
        edit(m);
        return m.bytes();
    };
    struct row {
        const char* what;
        std::string file;
        const char* why;
    } rows[] = {
        {"song length 0", with([](mod_file& m) { m.order.clear(); }), "song length"},
        {"song length 129", with([](mod_file& m) { m.order.assign(129, 0); }), "song length"},
        {"an order entry of 200", with([](mod_file& m) { m.order = {0, 200}; }), "order entries"},
        {"patterns past the end", with([](mod_file& m) { m.order = {0, 5}; }), "patterns beyond the end"},
        {"a 15-sample song whose sample before the last is past the end", [] {
             mod_file m = small_mod("", 4);
             m.samples.push_back({"big", 30000, 0, 64, 0, 1});
             m.samples.push_back({"b", 8, 0, 64, 0, 1});
             return m.bytes();
         }(), "samples beyond the end"},
        {"text", std::string(4000, 'x'), "not a MOD song"},
        {"a 15-sample song with volume 100", [] {
             mod_file m = small_mod("", 4);
             m.samples[0].volume = 100;
             return m.bytes();
         }(), "no 15-sample song"},
        {"a 15-sample song followed by far more than it holds", small_mod("", 4).bytes() + std::string(70000, '\0'),
         "no 15-sample song"},
        {"shorter than a 15-sample header", std::string(599, '\0'), "MOD"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log_mark mark;
        EXPECT_EQ(load(r.file), BRENIX_LOAD_NOT_A_PROJECT);
        EXPECT_EQ(save_proj(&e), before);
        EXPECT_NE(mark.text().find(r.why), std::string::npos) << mark.text();
        std::string reason = brenix_load_error_text(BRENIX_LOAD_NOT_A_PROJECT, &e);
        if (r.file.size() >= 1084 && r.file.compare(1080, 4, "M.K.") == 0) {
            EXPECT_NE(reason.find(r.why), std::string::npos) << reason;
        } else {
            EXPECT_EQ(reason, "not a project, MIDI, XM or MOD song");
        }
    }
}

// A tagged song cut anywhere in its sample data, as a broken download leaves it, loads: every
// sample keeps its declared length, the bytes that arrived and zeros for the rest.
TEST(mod_load, a_tagged_song_cut_in_its_samples_keeps_zeros_for_the_rest) {
    mod_file m = small_mod("M.K.", 4);
    m.samples = {{"a", 16, 0, 64, 0, 1}, {"b", 16, 0, 64, 0, 1}, {"c", 16, 0, 64, 0, 1}};
    m.sample_data.clear();
    for (int k = 0; k < 96; k++) m.sample_data += (char)(k + 1);
    const std::string whole = m.bytes();
    const size_t samples_at = whole.size() - 96;
    struct row {
        const char* what;
        size_t      size;
    } rows[] = {
        {"whole", whole.size()},
        {"cut inside the first sample", samples_at + 10},
        {"cut inside a middle sample", samples_at + 32 + 10},
        {"cut inside the last sample", samples_at + 64 + 10},
        {"cut right after the patterns", samples_at},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        xm_song* s = read_song(whole.substr(0, r.size));
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < 3; i++) {
            const xm_sample* sm = s->instruments[i]->samples[0];
            ASSERT_EQ(sm->h.length, 32u);
            for (size_t k = 0; k < 32; k++) {
                size_t at = samples_at + 32 * i + k;
                ASSERT_EQ(sm->data[k], at < r.size ? (int8_t)whole[at] : 0) << "sample " << i << " byte " << k;
            }
        }
        xm_remove_song(s);
    }
}

// [SECTION] XM songs: layout on the timeline

namespace {

xm_sample_def pcm8(int frames, const std::string& name = "s") {
    xm_sample_def d;
    d.name = name;
    for (int k = 0; k < frames; k++) d.data += (char)(int8_t)((k * 37) % 200 - 100);
    return d;
}

std::vector<xm_cell_def> rows_of(int rows, int channels) { return std::vector<xm_cell_def>((size_t)rows * channels); }

struct timeline_entry {
    int x, y, lines, tracks;
    bool clone;
};
std::vector<timeline_entry> timeline(brenix_engine* e) {
    std::vector<timeline_entry> out;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        if (!e->pats[s]) continue;
        const brenix_pattern_info& i = e->pats_info[s];
        out.push_back({i.x, i.y, e->pats[s]->lines, e->pats[s]->channels, (i.flags & BRENIX_PAT_INFO_CLONE) != 0});
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return out;
}

}  // namespace

// Breaks and forward jumps cut patterns, other D parameters and backward jumps do not
// repeat anything, repeated patterns become clones, and 40 channels take two blocks.
TEST_F(import_test, the_order_list_is_laid_out_once) {
    xm_file x;
    x.channels = 1;
    x.instruments = {{"ins", {pcm8(64)}}};
    x.patterns.assign(5, rows_of(64, 1));
    x.patterns[0][10] = {0, 0, 0, 0x0D, 0x00};  // break on row 10: 11 lines
    x.patterns[1][10] = {0, 0, 0, 0x0D, 0x10};  // D10 is not a break
    x.patterns[2][5] = {0, 0, 0, 0x0B, 4};       // forward jump from position 2 to 4
    x.patterns[4][63] = {0, 0, 0, 0x0B, 0};      // jump back on the last row: the song ends
    x.order = {0, 1, 2, 3, 4, 0};
    ASSERT_EQ(load(x.bytes()), 0);
    std::vector<timeline_entry> t = timeline(&e);
    ASSERT_EQ(t.size(), 5u);
    struct want {
        int x, lines;
        bool clone;
    } rows[] = {{0, 11, false}, {11, 64, false}, {75, 6, false}, {81, 64, false}, {145, 11, true}};
    for (size_t i = 0; i < t.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].x, rows[i].x);
        EXPECT_EQ(t[i].lines, rows[i].lines);
        EXPECT_EQ(t[i].clone, rows[i].clone);
    }
}

TEST_F(import_test, forty_channels_take_two_blocks_per_order_entry) {
    xm_file x;
    x.channels = 40;
    x.instruments = {{"ins", {pcm8(64)}}};
    x.patterns = {rows_of(16, 40)};
    x.patterns[0][39] = {49, 1, 0, 0, 0};  // row 0, channel 39
    x.order = {0, 0};
    ASSERT_EQ(load(x.bytes()), 0);
    std::vector<timeline_entry> t = timeline(&e);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].y, 0);
    EXPECT_EQ(t[0].tracks, 32);
    EXPECT_EQ(t[1].y, 32);
    EXPECT_EQ(t[1].tracks, 8);
    EXPECT_TRUE(t[2].clone && t[3].clone);
    EXPECT_EQ(t[2].x, 16);
    EXPECT_EQ(t[3].y, 32);
    int second = -1;
    for (int s : slots())
        if (e.pats_info[s].y == 32 && !(e.pats_info[s].flags & BRENIX_PAT_INFO_CLONE)) second = s;
    ASSERT_GE(second, 0);
    EXPECT_EQ(cell(second, 7, 0)->note, 49) << "channel 39 is track 7 of the second block";
}

// Instruments with a playable sample become Samplers named by their names, or "01", "02"...
// counted over the playable ones; each coloured by its instrument number.
TEST_F(import_test, instruments_become_named_samplers) {
    xm_file x;
    x.channels = 1;
    x.patterns = {rows_of(4, 1)};
    x.instruments = {{"", {pcm8(16)}}, {"silent", {}}, {"   ", {pcm8(16)}}, {"Bass", {pcm8(16)}}};
    ASSERT_EQ(load(x.bytes()), 0);
    const char* names[] = {"01", "02", "Bass"};
    const int colors[] = {0, 2, 3};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(names[k]);
        int m = find_module(names[k]);
        ASSERT_GT(m, 0);
        EXPECT_EQ(net()->mods[m].handler, msynth_sampler);
        EXPECT_EQ(net()->mods[m].color[0], brenix_import_colors[colors[k]][0]);
        EXPECT_EQ(net()->mods[m].color[1], brenix_import_colors[colors[k]][1]);
        EXPECT_EQ(net()->mods[m].x, ((k % 6) - 2) * 128);
        EXPECT_TRUE(links_into(find_module("Amplifier"), m));
    }
    EXPECT_EQ(find_module("silent"), -1);
    EXPECT_STREQ(e.name, "xm song");
}

// Bit 5 of a sample's type marks a stereo sample in a later extension of the format; the
// Sampler reads that bit as its float format, so passed on it would play the bytes as floats.
TEST_F(import_test, extended_stereo_samples_are_not_taken_as_float) {
    log_mark mark;
    ASSERT_EQ(load(test_read_file(test_data_path("xm/stereo.xm"))), 0);
    EXPECT_NE(mark.text().find("extended stereo sample taken as mono"), std::string::npos);
    int samplers = 0;
    for (uint32_t m = 1; m < net()->mods_num; m++) {
        if (net()->mods[m].handler != msynth_sampler) continue;
        samplers++;
        for (uint32_t c = 2; c <= 256; c += 2) {
            uint32_t flags = 0;
            if (msynth_get_chunk_info(m, c, net(), nullptr, &flags, nullptr) != 0) continue;
            EXPECT_EQ(flags & SAMPLER_CHUNK_FLAG_FLOAT, 0u) << "module " << m << " chunk " << c;
        }
    }
    EXPECT_GT(samplers, 0);
}

// [SECTION] XM songs: cells

TEST_F(import_test, cells_and_effects_convert_by_the_table) {
    xm_file x;
    x.channels = 1;
    x.instruments = {{"one", {pcm8(16)}}, {"two", {pcm8(16)}}, {"none", {}}};
    struct row {
        const char* what;
        xm_cell_def in;
        brenix_note out;  // module fields: 1 = instrument one, 2 = two (fixed up below)
    } rows[] = {
        {"note, instrument, volume column 0x50", {49, 1, 0x50, 0, 0}, {49, 129, 1, 0, 0, 0}},
        {"C20 after volume column 0x50", {50, 1, 0x50, 0xC, 0x20}, {50, 65, 1, 0, 0, 0}},
        {"C40 without a volume", {51, 1, 0, 0xC, 0x40}, {51, 129, 1, 0, 0, 0}},
        {"C80 is no louder than C40", {51, 1, 0, 0xC, 0x80}, {51, 129, 1, 0, 0, 0}},
        {"key off", {97, 0, 0, 0, 0}, {128, 0, 0, 0, 0, 0}},
        {"a note without instrument takes the channel's last", {52, 0, 0, 0, 0}, {52, 0, 1, 0, 0, 0}},
        {"an instrument without a note repeats the last note", {0, 2, 0, 0, 0}, {52, 0, 2, 0, 0, 0}},
        {"portamento up", {0, 0, 0, 0x1, 0x10}, {0, 0, 0, 0x01, 0, 64}},
        {"portamento down", {0, 0, 0, 0x2, 0x03}, {0, 0, 0, 0x02, 0, 12}},
        {"tone portamento", {0, 0, 0, 0x3, 0x20}, {0, 0, 0, 0x03, 0, 128}},
        {"arpeggio", {0, 0, 0, 0x0, 0x47}, {0, 0, 0, 0x08, 0, 0x0407}},
        {"vibrato", {0, 0, 0, 0x4, 0x34}, {0, 0, 0, 0x04, 0, 0x0304}},
        {"panning on the sounding module", {0, 0, 0, 0x8, 0x80}, {0, 0, 0, 0, 2, 0x4000}},
        {"sample offset", {0, 0, 0, 0x9, 0x12}, {0, 0, 0, 0x09, 0, 0x12}},
        {"volume slide", {0, 0, 0, 0xA, 0x21}, {0, 0, 0, 0x0A, 0, 0x0804}},
        {"fine portamento up", {0, 0, 0, 0xE, 0x13}, {0, 0, 0, 0x11, 0, 12}},
        {"fine portamento down", {0, 0, 0, 0xE, 0x22}, {0, 0, 0, 0x12, 0, 8}},
        {"retrigger", {0, 0, 0, 0xE, 0x93}, {0, 0, 0, 0x19, 0, 3}},
        {"note cut", {0, 0, 0, 0xE, 0xC2}, {0, 0, 0, 0x1C, 0, 2}},
        {"note delay", {0, 0, 0, 0xE, 0xD4}, {0, 0, 0, 0x1D, 0, 4}},
        {"speed", {0, 0, 0, 0xF, 0x7D}, {0, 0, 0, 0x0F, 0, 0x7D}},
        {"tone portamento with volume slide: dropped", {0, 0, 0, 0x5, 0x11}, {0, 0, 0, 0, 0, 0}},
        {"volume column panning: dropped", {0, 0, 0xC8, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"an instrument without a sample", {53, 3, 0, 0, 0}, {53, 0, 255, 0, 0, 0}},
        {"an instrument past the table", {54, 200, 0, 0, 0}, {54, 0, 255, 0, 0, 0}},
    };
    x.patterns = {rows_of((int)std::size(rows), 1)};
    for (size_t r = 0; r < std::size(rows); r++) x.patterns[0][r] = rows[r].in;
    ASSERT_EQ(load(x.bytes()), 0);
    int m1 = find_module("one") + 1, m2 = find_module("two") + 1;
    ASSERT_GT(m1, 1);
    int slot = slots().at(0);
    for (size_t r = 0; r < std::size(rows); r++) {
        SCOPED_TRACE(rows[r].what);
        brenix_note want = rows[r].out;
        if (want.mod == 1) want.mod = (uint16_t)m1;
        else if (want.mod == 2) want.mod = (uint16_t)m2;
        brenix_note* c = cell(slot, 0, (int)r);
        ASSERT_NE(c, nullptr);
        expect_note(*c, want);
    }
}

// [SECTION] The XI file

// The file written for the Sampler, read back by its layout: header, the instrument's body
// and extension bytes, sample headers with byte lengths, delta-coded data that decodes to the
// song's samples. A 16-bit sample of 1000 bytes is 500 frames in the song.
TEST(xm_save_instrument, writes_the_instrument_by_the_xi_layout) {
    uint64_t usage = kmem_get_usage();
    xm_file x;
    x.channels = 1;
    x.patterns = {rows_of(1, 1)};
    xm_sample_def wide;
    wide.name = "wide";
    wide.type = 0x11;
    wide.loop_start = 200;
    wide.loop_length = 400;
    for (int k = 0; k < 500; k++) wide.data += le16((k * 131) & 0xFFFF);
    xm_sample_def narrow = pcm8(33, "narrow");
    x.instruments = {{"Keys", {narrow, wide}, 263}};
    xm_song* s = read_song(x.bytes());
    ASSERT_NE(s, nullptr);
    xm_sample* ws = s->instruments[0]->samples[1];
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->h.length, 500u);
    EXPECT_EQ(ws->h.loop_start, 100u);
    EXPECT_EQ(ws->h.loop_length, 200u);

    ASSERT_EQ(xm_save_instrument(0, "1:/keys.xi", s), 0);
    std::string f = test_read_file("keys.xi");
    ASSERT_EQ(f.size(), 298u + 2 * 40 + 33 + 1000);
    EXPECT_EQ(f.substr(0, 21), "Extended Instrument: ");
    EXPECT_EQ(name_at(f, 21, 22), "Keys");
    EXPECT_EQ(f.substr(64, 2), "PP");
    EXPECT_EQ(f.substr(66, 208), std::string((const char*)&s->instruments[0]->body, 208));
    EXPECT_EQ(f.substr(274, 5), std::string("\x40\x00\x80\x00\x00", 5)) << "extension bytes of a full header";
    EXPECT_EQ(rd16(f, 296), 2u);
    const size_t h1 = 298, h2 = 338;
    EXPECT_EQ(rd32(f, h1), 33u);
    EXPECT_EQ(name_at(f, h1 + 18, 22), "narrow");
    EXPECT_EQ(rd32(f, h2), 1000u) << "16-bit lengths in bytes";
    EXPECT_EQ(rd32(f, h2 + 4), 200u);
    EXPECT_EQ(rd32(f, h2 + 8), 400u);
    EXPECT_EQ((uint8_t)f[h2 + 14], 0x11);
    std::string d8 = f.substr(378, 33), d16 = f.substr(411, 1000);
    int8_t acc8 = 0;
    for (int k = 0; k < 33; k++) {
        acc8 = (int8_t)(acc8 + (int8_t)d8[k]);
        ASSERT_EQ(acc8, (int8_t)narrow.data[k]) << k;
    }
    int16_t acc16 = 0;
    for (int k = 0; k < 500; k++) {
        acc16 = (int16_t)(acc16 + (int16_t)rd16(d16, 2 * k));
        ASSERT_EQ(acc16, (int16_t)((k * 131) & 0xFFFF)) << k;
    }
    EXPECT_EQ(((int16_t*)ws->data)[499], (int16_t)((499 * 131) & 0xFFFF)) << "the song's data is plain again";
    EXPECT_EQ(ws->h.length, 500u);
    xm_remove_song(s);
    kfs_remove_file("1:/keys.xi");
    EXPECT_EQ(kmem_get_usage(), usage);
}

// An XI file saved over the user's file on a full disk keeps that file whole, and to a new
// name leaves nothing: written in place, it left the instrument cut at the limit.
TEST(xm_save_instrument, a_failed_save_keeps_the_old_file_and_leaves_nothing_partial) {
    xm_file x;
    x.channels = 1;
    x.patterns = {rows_of(1, 1)};
    x.instruments = {{"Big", {pcm8(8000, "big")}}};
    xm_song* s = read_song(x.bytes());
    ASSERT_NE(s, nullptr);
    std::string dir = test_make_dir("xi_full");
    const std::string old = "the user's own instrument";
    for (bool over : {true, false}) {
        SCOPED_TRACE(over ? "over a file" : "a new name");
        unlink((dir + "/keys.xi").c_str());
        if (over) {
            ASSERT_TRUE(test_write_file(dir + "/keys.xi", old));
        }
        std::vector<std::string> before = test_names_in(dir);
        int saved = test_in_child([&] { return xm_save_instrument(0, "1:/xi_full/keys.xi", s) == -1 ? 0 : 11; },
                                  4096);
        EXPECT_EQ(saved, 0) << "11: the save did not fail";
        EXPECT_EQ(test_names_in(dir), before) << "a partial file or a temporary one left";
        if (over) {
            EXPECT_TRUE(test_read_file(dir + "/keys.xi") == old) << "the old file changed";
        }
    }
    xm_remove_song(s);
    std::filesystem::remove_all(dir);
}

// A link planted at the XI file's old fixed name is not followed, and as it is not this
// import's own file it is not removed either; the import leaves no file behind.
TEST_F(import_test, a_link_planted_at_the_xi_path_is_not_followed) {
    std::string dir = test_make_dir("planted");
    std::string victim = std::filesystem::absolute(dir + "/victim").string();
    ASSERT_TRUE(test_write_file(victim, "keep me"));
    unlink("/tmp/brenix_instr.xi");
    ASSERT_EQ(symlink(victim.c_str(), "/tmp/brenix_instr.xi"), 0);
    mod_file m = small_mod("M.K.", 4, {mod_cell(1, 428, 0, 0)});
    ASSERT_EQ(load(m.bytes()), 0);
    ASSERT_EQ(modules_of(msynth_sampler).size(), 1u);
    EXPECT_NE(msynth_get_chunk((uint32_t)modules_of(msynth_sampler)[0], 1, net()), nullptr) << "the instrument came";
    EXPECT_EQ(test_read_file(victim), "keep me");
    struct stat st;
    EXPECT_EQ(lstat("/tmp/brenix_instr.xi", &st), 0) << "another program's file stays";
    EXPECT_TRUE(test_scratch_files("brenix_instr").empty()) << "the import leaves no XI file on the disk";
    unlink("/tmp/brenix_instr.xi");
}

// Every chunk of every Sampler, in module and chunk order: what the instruments became.
std::string sampler_chunks(brenix_engine* e) {
    std::string out;
    for (uint32_t m = 1; m < e->net->mods_num; m++) {
        const msynth_module& mod = e->net->mods[m];
        if (!(mod.flags & MSYNTH_FLAG_EXISTS) || mod.handler != msynth_sampler || !mod.chunks) continue;
        uint64_t slots = kmem_get_size(mod.chunks) / sizeof(msynth_chunk*);
        for (uint64_t c = 0; c < slots; c++) {
            const msynth_chunk* ch = mod.chunks[c];
            if (!ch || !ch->data) continue;
            out += std::to_string(m) + ":" + std::to_string(c) + ":" + std::to_string(ch->flags) + ":" +
                   std::to_string(ch->freq) + ":";
            out.append((const char*)ch->data, kmem_get_size(ch->data));
        }
    }
    return out;
}

// Regression: every import handed its instruments over through one fixed "3:/" name, so two
// imports at once removed and overwrote each other's XI file and the Samplers got the other
// song's instrument or none.
TEST(xm_import_together, two_imports_at_once_give_the_samples_of_one_alone) {
    msynth_get_noise_table();
    const char* songs[] = {"mod/high-score.mod", "mod/gen_flt8.mod"};
    constexpr int ROUNDS = 10;
    auto import = [](const std::string& bytes) {
        brenix_engine e{};
        brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        EXPECT_EQ(load_proj(bytes, 0, &e), 0);
        std::string chunks = sampler_chunks(&e);
        brenix_engine_deinit(&e);
        return chunks;
    };
    std::string bytes[2], alone[2];
    for (int i = 0; i < 2; i++) {
        bytes[i] = test_read_file(test_data_path(songs[i]));
        ASSERT_FALSE(bytes[i].empty()) << songs[i];
        alone[i] = import(bytes[i]);
        ASSERT_FALSE(alone[i].empty()) << songs[i];
    }
    int differ[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < ROUNDS; r++) differ[i] += import(bytes[i]) != alone[i];
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differ[0], 0) << songs[0];
    EXPECT_EQ(differ[1], 0) << songs[1];
    EXPECT_TRUE(test_scratch_files("brenix_instr").empty()) << "no import leaves an XI file on the disk";
}

// [SECTION] XM files that declare more than their tables

TEST(xm_load, counts_beyond_the_tables_are_refused_or_cut) {
    auto base = [] {
        xm_file x;
        x.channels = 1;
        x.patterns = {rows_of(2, 1)};
        x.instruments = {{"a", {pcm8(8)}}};
        return x;
    };
    struct row {
        const char* what;
        std::string file;
        bool        loads;
        const char* log;
    } rows[] = {
        {"header size 2", [&] { auto x = base(); x.header_size = 2; return x.bytes(); }(), false, "damaged header"},
        {"300 patterns", [&] { auto x = base(); x.patterns_num = 300; return x.bytes(); }(), false,
         "more than a song holds"},
        {"200 instruments", [&] { auto x = base(); x.instruments_num = 200; return x.bytes(); }(), true,
         "the first 128 are read"},
        {"song length 300", [&] { auto x = base(); x.order.assign(300, 0); return x.bytes(); }(), true, "taken as 256"},
        {"a sample longer than the file",
         [&] {
             auto x = base();
             std::string b = x.bytes();
             size_t at = b.size() - 8 - 40;  // the sample header's length field
             b.replace(at, 4, le32(0x7FFFFFFF));
             return b;
         }(),
         false, "sample data ends early"},
        {"17 samples in an instrument",
         [&] {
             auto x = base();
             x.instruments[0].samples.assign(17, pcm8(4));
             x.instruments.push_back({"after", {pcm8(8)}});
             return x.bytes();
         }(),
         true, "the first 16 are kept"},
        {"an instrument header above 1 MiB", [&] { auto x = base(); x.instruments[0].header_size = 263;
             std::string b = x.bytes();
             b.replace(b.size() - (263 + 40 + 8), 4, le32(0x200000));
             return b; }(), true, nullptr},
        {"a pattern whose rows run past the end",
         [&] {
             auto x = base();
             std::string b = x.bytes();
             b.replace(336 + 5, 2, le16(60000));
             return b;
         }(),
         false, "run past the end of the file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        uint64_t usage = kmem_get_usage();
        log_mark mark;
        xm_song* s = read_song(r.file);
        EXPECT_EQ(s != nullptr, r.loads);
        if (r.log) {
            EXPECT_NE(mark.text().find(r.log), std::string::npos) << mark.text();
        }
        if (s && strcmp(r.what, "17 samples in an instrument") == 0) {
            EXPECT_EQ(s->instruments[0]->samples_num, 16);
            ASSERT_NE(s->instruments[1], nullptr);
            EXPECT_STREQ(s->instruments[1]->name, "after") << "the 17th sample's data is skipped";
            EXPECT_EQ(s->instruments[1]->samples[0]->h.length, 8u);
        }
        if (s && strcmp(r.what, "an instrument header above 1 MiB") == 0) {
            EXPECT_EQ(s->instruments[0], nullptr) << "the instruments end there";
        }
        xm_remove_song(s);
        EXPECT_EQ(kmem_get_usage(), usage);
    }
}

// More than 64 channels: the first 64 are imported (two blocks of 32 tracks).
TEST_F(import_test, channels_beyond_64_are_left_out) {
    xm_file x;
    x.channels = 70;
    x.instruments = {{"ins", {pcm8(64)}}};
    x.patterns = {rows_of(4, 70)};
    x.patterns[0][69] = {49, 1, 0, 0, 0};
    log_mark mark;
    ASSERT_EQ(load(x.bytes()), 0);
    std::vector<timeline_entry> t = timeline(&e);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].tracks, 32);
    EXPECT_NE(mark.text().find("70 channels, the first 64 are imported"), std::string::npos);
}

// [SECTION] End to end: every song exported to WAV

// The value soxi prints (its last line).
static std::string soxi(const std::string& what, const std::string& file) {
    std::string out = trim(run_tool("soxi " + what + " '" + file + "'"));
    size_t nl = out.rfind('\n');
    return nl == std::string::npos ? out : out.substr(nl + 1);
}

// True when the Sampler takes a whole XI instrument (not the stand-in that loads nothing).
static bool sampler_loads_instruments(brenix_engine* e) {
    mod_file m = small_mod("M.K.", 4, {mod_cell(1, 428, 0, 0)});
    xm_song* s = read_song(m.bytes());
    if (!s) return false;
    int n = msynth_add_module(-1, msynth_sampler, "probe", 0, 0, 0, 0, 125, 6, e->net);
    bool ok = n > 0 && xm_save_instrument(0, "1:/probe.xi", s) == 0 && sampler_load("1:/probe.xi", 0, n, e->net, -1, 0) == 0;
    if (n > 0) msynth_remove_module((uint32_t)n, e->net);
    kfs_remove_file("1:/probe.xi");
    xm_remove_song(s);
    return ok;
}

// Each song that imports is exported without a window: the file lasts the song's length
// (soxi), is not silent (sox stat), and the render's speed is reported as a multiple of real
// time.
TEST_F(import_test, every_test_song_exports_to_wav) {
    if (!sampler_loads_instruments(&e))
        GTEST_SKIP() << "needs the Sampler's XI instrument loading (sampler_load answers -1: stand-in)";
    std::string dir = test_make_dir("export");
    for (const song_file& f : tracker_songs) {
        if (!f.loads) continue;
        SCOPED_TRACE(f.path);
        brenix_engine_deinit(&e);
        brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        ASSERT_EQ(load_file(f.path), 0);
        brenix_sort_patterns(&e);
        int64_t frames = brenix_get_proj_frames(&e);
        if (frames <= 0) continue;  // a song without patterns has nothing to play
        std::string out = dir + "/" + std::filesystem::path(f.path).stem().string() + ".wav";
        uint32_t start = ktime_get_ms();
        ASSERT_EQ(brenix_export_to_wav(out.c_str(), BRENIX_EXPORT_INT16, BRENIX_EXPORT_MIX, 0, nullptr, nullptr, &e),
                  BRENIX_EXPORT_OK);
        double wall = std::max<uint32_t>(ktime_get_ms() - start, 1) / 1000.0;
        double seconds = (double)frames / 44100;
        EXPECT_NEAR(atof(soxi("-D", out).c_str()), seconds, 1.0);
        bool has_notes = false;
        for (int s : slots())
            for (int l = 0; l < e.pats[s]->lines && !has_notes; l++)
                for (int t = 0; t < e.pats[s]->channels; t++) has_notes |= cell(s, t, l)->note >= 1 && cell(s, t, l)->note <= 127;
        // bidi_sync.xm plays a forward and a ping-pong loop that cancel out while they stay in
        // phase: silence is what a right render of it gives.
        double rms = sox_stat(out, "RMS     amplitude");
        if (strcmp(f.path, "xm/bidi_sync.xm") == 0) {
            EXPECT_LT(rms, 0.001) << "the two loops stay in phase";
        } else if (has_notes && count_modules("Amplifier")) {
            EXPECT_GT(rms, 0.0) << "not silent";
        }
        printf("%-40s %6.1f s of song, %5.0fx real time\n", f.path, seconds, seconds / wall);
        std::filesystem::remove(out);
    }
}

// A 16-channel XM (four looped instruments, a note on every channel every other row) through
// import and export: the render's speed for a dense song, reported as a multiple of real time.
TEST_F(import_test, a_sixteen_channel_song_exports_and_reports_its_speed) {
    if (!sampler_loads_instruments(&e))
        GTEST_SKIP() << "needs the Sampler's XI instrument loading (sampler_load answers -1: stand-in)";
    xm_file x;
    x.channels = 16;
    for (int i = 0; i < 4; i++) {
        xm_sample_def s = pcm8(4000, "loop");
        s.type = 1;
        s.loop_start = 1000;
        s.loop_length = 3000;
        x.instruments.push_back({"ins" + std::to_string(i), {s}});
    }
    x.patterns.assign(8, rows_of(64, 16));
    for (auto& p : x.patterns)
        for (int r = 0; r < 64; r += 2)
            for (int ch = 0; ch < 16; ch++) p[(size_t)r * 16 + ch] = {37 + (r + ch) % 36, 1 + ch % 4, 0x30, 0, 0};
    x.order = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(load(x.bytes()), 0);
    brenix_sort_patterns(&e);
    std::string out = test_make_dir("export16") + "/sixteen.wav";
    int64_t frames = brenix_get_proj_frames(&e);
    uint32_t start = ktime_get_ms();
    ASSERT_EQ(brenix_export_to_wav(out.c_str(), BRENIX_EXPORT_INT16, BRENIX_EXPORT_MIX, 0, nullptr, nullptr, &e),
              BRENIX_EXPORT_OK);
    double wall = std::max<uint32_t>(ktime_get_ms() - start, 1) / 1000.0;
    double seconds = (double)frames / 44100;
    EXPECT_NEAR(atof(soxi("-D", out).c_str()), seconds, 1.0);
    EXPECT_GT(sox_stat(out, "RMS     amplitude"), 0.0);
    printf("16-channel XM: %.1f s of song, %.0fx real time\n", seconds, seconds / wall);
    std::filesystem::remove(out);
}
