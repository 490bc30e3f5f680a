// tests/engine/brenix_record_test.cpp: recording into patterns. Records are written as the
// audio thread's writers write them, the real record thread drains them into a scratch file
// of the recording's own ("3:/brenix_rec_data_..."), and the stop decodes it into patterns
// (sub-line delays or quantisation, note-offs, theremin slides, controller tracks,
// bar-aligned starts, placement below the patterns in the way) added as one undo step. Also:
// live keys and controller moves through the render, a ring that fills up or a file that
// cannot be written ending the recording with what was kept, a planted link at the old
// scratch path, two recordings at once, and a writer thread racing the record thread
// (std::thread, for the ThreadSanitizer run).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_action.h"
#include "engine/brenix_record.h"
#include "engine/brenix_shared.h"
#include "msynth/msynth_ctl.h"
#include "test_support.h"
#include "engine/brenix_probe.h"

namespace {

const char* const REC_KEYS[] = {"rec_note_q", "rec_ctl_q", "rec_no_pat_extend", "metronome"};

class record_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/brenix_record_test_log.txt");
        kprofile_global_init();
        // The profile keeps an entry once a key was set: made here, so the tests' memory
        // counts see only the values come and go.
        for (const char* k : REC_KEYS) {
            kprofile_set_str_value(k, "1", nullptr);
            kprofile_remove_key(k, nullptr);
        }
    }
    void TearDown() override {
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new record_env);

// This process's recording scratch files in /tmp.
std::vector<std::string> scratch_files() { return test_scratch_files(BRENIX_REC_FILE_PREFIX); }

std::string real(const char* vpath) {
    char* r = kfs_make_filename(vpath, 1);
    std::string s = r ? r : "";
    kmem_free(r);
    return s;
}

// One record as a writer on the audio thread makes it, at line and 1/32 position pos.
struct rec {
    int      kind;
    int      line;
    int      pos;
    uint8_t  type;
    uint32_t f[4];  // the fields in their order
};

struct cell_at {
    const char* pattern;
    int         track;
    int         row;
    brenix_note n;
};

struct pattern_shape {
    const char* name;
    int         x;
    int         lines;
    int         tracks;
};

// An engine with undo that renders on the test thread (commands run at once).
struct rec_song : test_song {
    // Without MIDI unless asked: MIDI-bound controllers need a net with MIDI.
    void init_rec(uint32_t flags = 0, brenix_engine_callback cb = nullptr, void* data = nullptr, bool midi = false) {
        usage = kmem_get_usage();
        memset(&e, 0, sizeof(e));
        flags |= BRENIX_ENGINE_RUN_COMMANDS_NOW | (midi ? 0u : (uint32_t)BRENIX_ENGINE_NO_MIDI);
        brenix_engine_init(flags, 44100, nullptr, nullptr, cb, data, &e);
        e.net->global_volume = 256;
        probe_clear();
    }
    bool recording() { return brenix_shared_load(e.recording, std::memory_order_acquire) != 0; }
    // As the key-event reader, the renderer and the bindings write: room first, then time,
    // type and fields; note and theremin writers raise the kind's track count.
    bool write(const rec& r) {
        e.line = r.line;
        if (!brenix_record_has_room(&e)) return false;
        brenix_record_write_time(r.kind, r.line * 32 + r.pos, 0, &e);
        brenix_record_write_byte(r.type, &e);
        switch (r.type) {
        case BRENIX_REC_NOTE_ON:
            brenix_record_write_byte((uint8_t)r.f[0], &e);
            brenix_record_write_byte((uint8_t)r.f[1], &e);
            brenix_record_write_varint(r.f[2], &e);
            brenix_record_write_varint(r.f[3], &e);
            break;
        case BRENIX_REC_PITCH:
        case BRENIX_REC_PITCH_SLIDE:
            brenix_record_write_varint(r.f[0], &e);
            brenix_record_write_byte((uint8_t)r.f[1], &e);
            brenix_record_write_varint(r.f[2], &e);
            brenix_record_write_varint(r.f[3], &e);
            break;
        case BRENIX_REC_CTL:
        case BRENIX_REC_SOUND2CTL:
            brenix_record_write_varint(r.f[0], &e);
            brenix_record_write_varint(r.f[1], &e);
            brenix_record_write_varint(r.f[2], &e);
            break;
        default:  // note and pitch off: the track; any other type is written bare
            if (r.type == BRENIX_REC_NOTE_OFF || r.type == BRENIX_REC_PITCH_OFF) brenix_record_write_varint(r.f[0], &e);
            break;
        }
        bool tracked = r.type <= BRENIX_REC_PITCH_OFF && r.type != BRENIX_REC_NOTE_OFF && r.type != BRENIX_REC_PITCH_OFF;
        if (tracked && (r.kind == BRENIX_REC_PAT_KBD || r.kind == BRENIX_REC_PAT_THEREMIN))
            e.rec.tracks[r.kind] = std::max<int32_t>(e.rec.tracks[r.kind], (int32_t)r.f[3] + 1);
        return true;
    }
    brenix_pattern* find(const char* name, int* slot = nullptr) {
        int s = brenix_find_pattern_by_name(name, &e);
        if (slot) *slot = s;
        return s >= 0 ? brenix_get_pattern(s, &e) : nullptr;
    }
    brenix_note cell(const char* name, int track, int row) {
        brenix_pattern* p = find(name);
        if (!p || track >= p->data_xsize || row >= p->data_ysize) return brenix_note{0xEE, 0xEE, 0, 0, 0, 0};
        return p->data[(size_t)row * p->data_xsize + track];
    }
    int count_patterns() {
        int n = 0;
        for (uint32_t i = 0; i < e.pats_count; i++) n += e.pats[i] != nullptr;
        return n;
    }
};

bool same(const brenix_note& a, const brenix_note& b) { return memcmp(&a, &b, sizeof(a)) == 0; }
std::string text(const brenix_note& n) {
    char b[80];
    snprintf(b, sizeof(b), "{note %d vel %d mod %d fx %02X ctl %d val %d}", n.note, n.vel, n.mod, n.effect,
             n.ctl, n.ctl_val);
    return b;
}

class record : public ::testing::Test {
protected:
    rec_song s;
    void SetUp() override {
        for (const char* k : REC_KEYS) kprofile_remove_key(k, nullptr);
        s.init_rec();
        s.e.tpl = 8;
    }
    void TearDown() override {
        for (const char* k : REC_KEYS) kprofile_remove_key(k, nullptr);
        s.deinit();
    }
};

// [SECTION] Decoding

TEST_F(record, records_decode_into_patterns) {
    constexpr uint8_t ON = BRENIX_REC_NOTE_ON, OFF = BRENIX_REC_NOTE_OFF, PITCH = BRENIX_REC_PITCH,
                      SLIDE = BRENIX_REC_PITCH_SLIDE, POFF = BRENIX_REC_PITCH_OFF, CTL = BRENIX_REC_CTL,
                      S2C = BRENIX_REC_SOUND2CTL;
    constexpr int K = BRENIX_REC_PAT_KBD, T = BRENIX_REC_PAT_THEREMIN, C = BRENIX_REC_PAT_CTLS,
                  S = BRENIX_REC_PAT_SOUND2CTL;
    struct row {
        const char*                name;
        std::vector<const char*>   keys;  // profile keys set
        std::vector<rec>           recs;
        std::vector<pattern_shape> shapes;
        std::vector<cell_at>       cells;
    };
    const row rows[] = {
        {"a note at 20/32 of line 7 waits 20/32 line", {}, {{K, 7, 20, ON, {60, 128, 1, 0}}},
         {{"Keys", 0, 8, 1}}, {{"Keys", 0, 7, {61, 0, 2, 0x54, 0, 0}}}},
        {"quantised, it moves to line 8", {"rec_note_q"}, {{K, 7, 20, ON, {60, 99, 1, 0}}},
         {{"Keys", 0, 9, 1}}, {{"Keys", 0, 8, {61, 100, 2, 0, 0, 0}}, {"Keys", 0, 7, {}}}},
        {"quantised before the half line, it stays", {"rec_note_q"}, {{K, 7, 15, ON, {60, 128, 1, 0}}},
         {{"Keys", 0, 8, 1}}, {{"Keys", 0, 7, {61, 0, 2, 0, 0, 0}}}},
        {"a note released within its line ends on the next", {"rec_no_pat_extend"},
         {{K, 3, 4, ON, {60, 128, 0, 2}}, {K, 3, 10, OFF, {2}}, {K, 5, 0, ON, {62, 128, 0, 0}}},
         {{"Keys", 3, 3, 3}},
         {{"Keys", 2, 0, {61, 0, 1, 0x44, 0, 0}}, {"Keys", 2, 1, {128, 0, 0, 0, 0, 0}}, {"Keys", 0, 2, {63, 0, 1, 0x40, 0, 0}}}},
        {"on the last line that note-off is dropped", {"rec_no_pat_extend"},
         {{K, 3, 4, ON, {60, 128, 0, 0}}, {K, 3, 10, OFF, {0}}}, {{"Keys", 3, 1, 1}},
         {{"Keys", 0, 0, {61, 0, 1, 0x44, 0, 0}}}},
        {"a recording from line 37 starts at the bar, line 32", {},
         {{K, 37, 0, ON, {60, 128, 0, 0}}, {K, 38, 0, OFF, {0}}}, {{"Keys", 32, 7, 1}},
         {{"Keys", 0, 5, {61, 0, 1, 0x40, 0, 0}}, {"Keys", 0, 6, {128, 0, 0, 0, 0, 0}}}},
        {"without extension it starts at line 37", {"rec_no_pat_extend"},
         {{K, 37, 0, ON, {60, 128, 0, 0}}, {K, 38, 0, OFF, {0}}}, {{"Keys", 37, 2, 1}},
         {{"Keys", 0, 0, {61, 0, 1, 0x40, 0, 0}}}},
        {"theremin: the first pitch of a line is plain, later lines slide", {"rec_no_pat_extend"},
         {{T, 1, 0, PITCH, {15360, 100, 2, 1}}, {T, 1, 10, SLIDE, {15000, 90, 2, 1}},
          {T, 2, 0, SLIDE, {14000, 80, 2, 1}}, {T, 2, 5, POFF, {1}}, {T, 4, 0, PITCH, {1, 1, 2, 0}}},
         {{"Theremin", 1, 4, 2}},
         {{"Theremin", 1, 0, {133, 91, 3, 0, 0, 15000}}, {"Theremin", 1, 1, {133, 81, 3, 0x03, 0, 14000}},
          {"Theremin", 1, 2, {128, 0, 0, 0, 0, 0}}}},
        {"controllers share a cell only at the same position", {"rec_no_pat_extend"},
         {{C, 2, 8, CTL, {3, 100, 4}}, {C, 2, 8, CTL, {3, 200, 4}}, {C, 2, 8, CTL, {5, 300, 4}},
          {C, 2, 9, CTL, {3, 7, 4}}, {C, 2, 9, CTL, {3, 8, 6}}},
         {{"Ctls", 2, 1, 4}},
         {{"Ctls", 0, 0, {0, 0, 5, 0x48, 4, 200}}, {"Ctls", 1, 0, {0, 0, 5, 0x48, 6, 300}},
          {"Ctls", 2, 0, {0, 0, 5, 0x49, 4, 7}}, {"Ctls", 3, 0, {0, 0, 7, 0x49, 4, 8}}}},
        {"quantised controllers share by controller and move after the half line", {"rec_no_pat_extend", "rec_ctl_q"},
         {{C, 2, 8, CTL, {3, 100, 4}}, {C, 2, 9, CTL, {3, 7, 4}}, {C, 2, 20, CTL, {3, 9, 4}}},
         {{"Ctls", 2, 2, 1}},
         {{"Ctls", 0, 0, {0, 0, 5, 0, 4, 7}}, {"Ctls", 0, 1, {0, 0, 5, 0, 4, 9}}}},
        {"Sound2Ctl values get a pattern of their own", {"rec_no_pat_extend"},
         {{S, 0, 0, S2C, {0, 0x8000, 1}}, {K, 0, 0, ON, {48, 128, 1, 0}}},
         {{"Keys", 0, 1, 1}, {"Sound2Ctl", 0, 1, 1}},
         {{"Sound2Ctl", 0, 0, {0, 0, 2, 0x40, 1, 0x8000}}, {"Keys", 0, 0, {49, 0, 2, 0x40, 0, 0}}}},
        {"an unknown record type ends the reading", {"rec_no_pat_extend"},
         {{K, 0, 0, ON, {60, 128, 0, 0}}, {K, 1, 0, 99, {}}, {K, 2, 0, ON, {62, 128, 0, 0}}},
         {{"Keys", 0, 3, 1}}, {{"Keys", 0, 0, {61, 0, 1, 0x40, 0, 0}}, {"Keys", 0, 2, {}}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* k : r.keys) kprofile_set_str_value(k, "1", nullptr);
        brenix_record_start(&s.e);
        ASSERT_TRUE(s.recording());
        for (const rec& x : r.recs) ASSERT_TRUE(s.write(x));
        brenix_record_stop(&s.e);
        EXPECT_FALSE(s.recording());
        EXPECT_EQ(s.count_patterns(), (int)r.shapes.size());
        for (const pattern_shape& want : r.shapes) {
            SCOPED_TRACE(want.name);
            int slot = -1;
            brenix_pattern* p = s.find(want.name, &slot);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(s.e.pats_info[slot].x, want.x);
            EXPECT_EQ(p->lines, want.lines);
            EXPECT_EQ(p->channels, want.tracks);
            EXPECT_EQ(p->data_xsize, want.tracks);
        }
        for (const cell_at& c : r.cells) {
            brenix_note got = s.cell(c.pattern, c.track, c.row);
            EXPECT_TRUE(same(got, c.n)) << c.pattern << " " << c.track << "/" << c.row << ": " << text(got)
                                        << ", want " << text(c.n);
        }
        EXPECT_TRUE(scratch_files().empty()) << "the scratch file is deleted";
        execute_undo(&s.e.undo);
        EXPECT_EQ(s.count_patterns(), 0);
        for (const char* k : r.keys) kprofile_remove_key(k, nullptr);
    }
}

TEST_F(record, a_recording_with_nothing_played_makes_no_pattern) {
    brenix_record_start(&s.e);
    ASSERT_TRUE(s.recording());
    EXPECT_EQ(s.e.playing, 1) << "recording plays the song";
    brenix_record_stop(&s.e);
    EXPECT_EQ(s.count_patterns(), 0);
    EXPECT_NE(test_log_text().find("3:/brenix_rec_data not found.\n"), std::string::npos);
    EXPECT_TRUE(scratch_files().empty()) << "none was made";
}

// The patterns go below every pattern that overlaps their lines, in kind order; the whole
// recording is one undo step, and redo brings it back.
TEST_F(record, patterns_are_placed_below_and_undone_as_one_step) {
    kprofile_set_str_value("rec_no_pat_extend", "1", nullptr);
    int before = s.pattern(16, 4, 0, 0);     // lines 0-15, y 0..31: overlaps
    int after = s.pattern(16, 4, 100, 200);  // far later: does not
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    brenix_record_start(&s.e);
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_KBD, 4, 0, BRENIX_REC_NOTE_ON, {60, 128, 0, 0}}));
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_CTLS, 6, 0, BRENIX_REC_CTL, {1, 2, 0}}));
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_THEREMIN, 5, 0, BRENIX_REC_PITCH, {100, 1, 0, 0}}));
    brenix_record_stop(&s.e);
    ASSERT_EQ(s.count_patterns(), 5);
    const char* names[] = {"Keys", "Theremin", "Ctls"};
    const int xs[] = {4, 5, 6};
    const uint8_t bgs[][3] = {{255, 128, 128}, {128, 255, 128}, {128, 128, 255}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        int slot = -1;
        brenix_pattern* p = s.find(names[i], &slot);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(s.e.pats_info[slot].x, xs[i]);
        EXPECT_EQ(s.e.pats_info[slot].y, 32 + 32 * i);
        EXPECT_EQ(p->ysize, 32);
        EXPECT_EQ(p->flags & BRENIX_PAT_FLAG_NO_ICON, BRENIX_PAT_FLAG_NO_ICON);
        EXPECT_EQ(memcmp(p->bg, bgs[i], 3), 0);
        EXPECT_NE(p->id, 0u) << "a fresh id: clones find their parents by id";
    }
    EXPECT_NE(s.find("Keys")->id, s.find("Ctls")->id);
    execute_undo(&s.e.undo);
    EXPECT_EQ(s.count_patterns(), 2);
    EXPECT_NE(brenix_get_pattern(before, &s.e), nullptr);
    EXPECT_NE(brenix_get_pattern(after, &s.e), nullptr);
    execute_redo(&s.e.undo);
    EXPECT_EQ(s.count_patterns(), 5);
    EXPECT_EQ(s.cell("Keys", 0, 0).note, 61);
    EXPECT_EQ(s.cell("Theremin", 0, 0).ctl_val, 100);
}

// The action refuses a short image and takes back what it placed when it fails halfway.
TEST_F(record, inject_action_fails_cleanly_on_a_bad_image) {
    undo_action a;
    memset(&a, 0, sizeof(a));
    a.type = BRENIX_ACTION_RECORD;
    a.par1 = a.par2 = 2;
    uint64_t one = sizeof(brenix_pattern_image_info) + sizeof(brenix_pattern_image_head);
    a.data = kmem_new(2 * 4 + 2 * one + 8 + 2, "test");  // the second pattern's cells are missing
    kmem_zero(a.data);
    uint8_t* at = (uint8_t*)a.data + 8 + 2 * sizeof(brenix_pattern_image_info);
    brenix_pattern_image_head h;
    memset(&h, 0, sizeof(h));
    h.cells_size = 8;
    h.data_xsize = h.data_ysize = h.channels = h.lines = 1;
    h.name_size = 2;
    memcpy(at, &h, sizeof(h));
    memcpy(at + sizeof(h), &h, sizeof(h));
    memcpy(at + 2 * sizeof(h) + 8, "K", 2);
    EXPECT_NE(undo_add_action(&a, &s.e.undo), 0);
    EXPECT_EQ(s.count_patterns(), 0) << "the first pattern was taken back";
    kmem_free(a.data);
}

// [SECTION] Through the render

// Live keys, a controller command and a MIDI-bound controller, written by the engine's own
// writers while the song plays, with the metronome from the profile.
TEST_F(record, live_keys_and_controller_moves_are_recorded_while_playing) {
    s.deinit();
    s.init_rec(0, nullptr, nullptr, true);
    s.e.tpl = 8;
    kprofile_set_int_value("metronome", 50, nullptr);
    int a = s.add_probe(true);
    s.pattern(32, 1, 0);
    ASSERT_EQ(msynth_set_ctl_midi_in((uint32_t)a, 0, msynth_midi_binding(MSYNTH_MIDI_CONTROL_CHANGE, 0, 0),
                                     msynth_midi_pars(7, 0, 200), s.e.net), 0);
    brenix_record_start(&s.e);
    EXPECT_EQ(s.e.rec.metronome, 128);
    while (s.e.line < 2) s.render(64);
    brenix_key_event k;
    memset(&k, 0, sizeof(k));
    k.note = 60;
    k.vel = 128;
    k.mod = (uint16_t)a;
    k.flags = BRENIX_KEY_NOTE | BRENIX_KEY_DOWN | BRENIX_KEY_PC;
    brenix_send_key_event(&k, &s.e);
    s.send(cell_of(0, 0, a + 1, 0, 1, 5));  // controller 0 of the probe = 5
    s.render(1);
    while (s.e.line < 3) s.render(64);
    k.flags = BRENIX_KEY_NOTE | BRENIX_KEY_PC;
    brenix_send_key_event(&k, &s.e);
    msynth_ctl_midi_event cc = {MSYNTH_MIDI_CONTROL_CHANGE, 7, 127, 0};
    msynth_handle_ctl_midi_in(&cc, 0, s.e.net);
    s.render(1);
    ktime_sleep(120);  // the thread drains while the song still plays
    brenix_stop(&s.e);
    EXPECT_FALSE(s.recording());
    EXPECT_EQ(s.e.playing, 0);
    int keys = -1, ctls = -1;
    ASSERT_NE(s.find("Keys", &keys), nullptr);
    ASSERT_NE(s.find("Ctls", &ctls), nullptr);
    EXPECT_EQ(s.e.pats_info[keys].x, 0) << "moved back to the bar";
    EXPECT_EQ(s.cell("Keys", 0, 2).note, 61);
    EXPECT_EQ(s.cell("Keys", 0, 3).note, 128);
    brenix_note c2 = s.cell("Ctls", 0, 2), c3 = s.cell("Ctls", 0, 3);
    EXPECT_EQ(c2.ctl, 1);
    EXPECT_EQ(c2.ctl_val, 5);
    EXPECT_EQ(c2.mod, a + 1);
    EXPECT_EQ(c3.ctl, 1);
    EXPECT_EQ(c3.ctl_val, 10) << "the bound controller's value, a selector 0..10";
    EXPECT_EQ(s.find("Ctls")->channels, 1);
}

// [SECTION] Failures

// A full ring ends the recording by itself; what came before the gap becomes the pattern.
TEST_F(record, a_full_ring_stops_the_recording_and_keeps_what_came_before) {
    kprofile_set_str_value("rec_no_pat_extend", "1", nullptr);
    brenix_record_start(&s.e);
    int written = 0;
    for (int i = 0; i < 4000 && s.write({BRENIX_REC_PAT_KBD, i / 32, 0, BRENIX_REC_NOTE_ON, {60, 128, 0, (uint32_t)(i % 32)}}); i++)
        written++;
    ASSERT_LT(written, 4000) << "the ring never filled";
    for (int i = 0; i < 100 && s.recording(); i++) ktime_sleep(10);
    EXPECT_FALSE(s.recording()) << "the record thread ended the recording";
    EXPECT_FALSE(brenix_record_has_room(&s.e));
    EXPECT_NE(test_log_text().find("Record error. The record ring is full: recording stopped\n"), std::string::npos);
    brenix_stop(&s.e);  // the transport's stop builds what was kept
    brenix_pattern* p = s.find("Keys");
    ASSERT_NE(p, nullptr);
    int kept = 0;
    for (int i = 0; i < written; i++) kept += s.cell("Keys", i % 32, i / 32).note == 61;
    EXPECT_EQ(kept, written) << "every record before the gap";
}

// The scratch file is on the shared /tmp disk: a link planted at its old fixed name is
// neither followed nor, being another program's, removed.
TEST_F(record, a_planted_link_at_the_scratch_path_is_not_followed) {
    std::string target = real("1:/record_link_target");
    ASSERT_TRUE(test_write_file(target, "victim"));
    std::string planted = real("3:/brenix_rec_data");
    unlink(planted.c_str());
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    brenix_record_start(&s.e);
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_KBD, 0, 0, BRENIX_REC_NOTE_ON, {60, 128, 0, 0}}));
    // The record thread opens its file when it first takes something from the ring.
    ASSERT_TRUE(test_wait_until([&] { return brenix_shared_load(s.e.rec.rp, std::memory_order_acquire) == s.e.rec.wp; },
                                5000));
    std::vector<std::string> own = scratch_files();
    ASSERT_EQ(own.size(), 1u);
    struct stat st;
    ASSERT_EQ(lstat(("/tmp/" + own[0]).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file of the recorder's own";
    brenix_record_stop(&s.e);
    EXPECT_EQ(test_read_file(target), "victim");
    EXPECT_NE(s.find("Keys"), nullptr);
    EXPECT_EQ(lstat(planted.c_str(), &st), 0) << "another program's file stays";
    unlink(planted.c_str());
    unlink(target.c_str());
}

// Regression: every recording went through one fixed "3:/" name, so a second recording (in
// another program, or another engine) removed the first one's file, and the first stop read
// the second's file and deleted it.
TEST_F(record, two_recordings_at_once_keep_their_own_notes) {
    rec_song other;
    other.init_rec();
    auto drained = [](rec_song& r) {
        for (int i = 0; i < 100 && brenix_shared_load(r.e.rec.rp, std::memory_order_acquire) != r.e.rec.wp; i++)
            ktime_sleep(10);
        return brenix_shared_load(r.e.rec.rp, std::memory_order_acquire) == r.e.rec.wp;
    };
    brenix_record_start(&s.e);
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_KBD, 0, 0, BRENIX_REC_NOTE_ON, {60, 128, 0, 0}}));
    ASSERT_TRUE(drained(s));
    brenix_record_start(&other.e);
    ASSERT_TRUE(other.write({BRENIX_REC_PAT_KBD, 0, 0, BRENIX_REC_NOTE_ON, {40, 128, 0, 0}}));
    ASSERT_TRUE(drained(other));
    brenix_record_stop(&s.e);
    brenix_record_stop(&other.e);
    EXPECT_EQ(s.cell("Keys", 0, 0).note, 61);
    EXPECT_EQ(other.cell("Keys", 0, 0).note, 41);
    EXPECT_TRUE(scratch_files().empty()) << "both scratch files are deleted";
    brenix_engine_deinit(&other.e);
}

// A scratch file that cannot be opened (here every file handle is taken) ends the recording
// with its log line.
TEST_F(record, a_scratch_file_that_cannot_be_opened_ends_the_recording) {
    std::vector<kfs_fd> taken;
    for (kfs_fd f; (f = kfs_open_in_memory(nullptr, 0)) != 0;) taken.push_back(f);
    brenix_record_start(&s.e);
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_KBD, 0, 0, BRENIX_REC_NOTE_ON, {60, 128, 0, 0}}));
    for (int i = 0; i < 100 && s.recording(); i++) ktime_sleep(10);
    EXPECT_FALSE(s.recording());
    for (kfs_fd f : taken) kfs_close(f);
    EXPECT_NE(test_log_text().find("Record error. Can't open file 3:/brenix_rec_data\n"), std::string::npos);
    brenix_record_stop(&s.e);
    EXPECT_EQ(s.count_patterns(), 0);
    EXPECT_TRUE(scratch_files().empty());
}

// Writes that fail (here the file-size limit) end the recording; the file up to the failure
// is decoded and a record cut short at its end is dropped.
TEST_F(record, a_failed_write_ends_the_recording_and_keeps_the_file) {
    kprofile_set_str_value("rec_no_pat_extend", "1", nullptr);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 24000;  // above what the test's log holds
    brenix_record_start(&s.e);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int written = 0;
    for (int batch = 0; batch < 20 && s.recording(); batch++) {
        for (int j = 0; j < 500 && s.write({BRENIX_REC_PAT_KBD, written / 32, 0, BRENIX_REC_NOTE_ON,
                                              {60, 128, 0, (uint32_t)(written % 32)}});
             j++)
            written++;
        for (int i = 0; i < 50 && s.recording() && brenix_shared_load(s.e.rec.rp, std::memory_order_acquire) != s.e.rec.wp; i++)
            ktime_sleep(10);
    }
    for (int i = 0; i < 100 && s.recording(); i++) ktime_sleep(10);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(s.recording());
    EXPECT_NE(test_log_text().find("Record error. Can't write file 3:/brenix_rec_data_"), std::string::npos);
    brenix_record_stop(&s.e);
    ASSERT_NE(s.find("Keys"), nullptr);
    int kept = 0;
    for (int i = 0; i < written; i++) kept += s.cell("Keys", i % 32, i / 32).note == 61;
    EXPECT_GT(kept, 1000);
    EXPECT_LT(kept, written);
    for (int i = 0; i < kept; i++) ASSERT_EQ(s.cell("Keys", i % 32, i / 32).note, 61) << "a prefix: " << i;
}

// The record thread reads the engine's ring: an engine torn down while it records ends the
// thread first and leaves no scratch file.
TEST_F(record, an_engine_torn_down_while_recording_ends_the_record_thread) {
    brenix_record_start(&s.e);
    ASSERT_TRUE(s.write({BRENIX_REC_PAT_KBD, 0, 0, BRENIX_REC_NOTE_ON, {60, 128, 0, 0}}));
    ktime_sleep(120);
    brenix_engine_deinit(&s.e);
    EXPECT_TRUE(kthread_is_empty(&s.e.rec.thread));
    EXPECT_TRUE(scratch_files().empty());
    s.init_rec();  // for the fixture's own teardown
}

// [SECTION] Threads

// The render as its own thread writes records under the engine's lock while the record
// thread drains the ring into the file; every record arrives, in order.
TEST(record_threads, a_writer_thread_and_the_record_thread_share_the_ring) {
    for (const char* k : REC_KEYS) kprofile_remove_key(k, nullptr);
    static std::recursive_mutex audio;
    auto lock = [](uint32_t code, void*, brenix_engine*) {
        if (code == BRENIX_CB_LOCK) audio.lock();
        if (code == BRENIX_CB_UNLOCK) audio.unlock();
    };
    rec_song s;
    s.init_rec(0, lock, nullptr);
    kprofile_set_str_value("rec_no_pat_extend", "1", nullptr);
    brenix_record_start(&s.e);
    constexpr int total = 6000;
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < total;) {
            std::lock_guard<std::recursive_mutex> g(audio);
            if (!s.recording()) break;
            // As a render piece: a few records, then the lock goes.
            for (int j = 0; j < 8 && i < total; j++, i++) {
                if (!s.write({BRENIX_REC_PAT_CTLS, i / 4, 0, BRENIX_REC_CTL, {(uint32_t)(i % 4), (uint32_t)i, 0}})) {
                    i = total;
                    break;
                }
                written.fetch_add(1);
            }
            ktime_sleep(2);  // the next render piece
        }
    });
    writer.join();
    brenix_record_stop(&s.e);
    EXPECT_EQ(written.load(), total) << "the record thread kept up";
    ASSERT_NE(s.find("Ctls"), nullptr);
    EXPECT_EQ(s.find("Ctls")->channels, 4);
    int kept = 0;
    for (int i = 0; i < written.load(); i++) {
        brenix_note c = s.cell("Ctls", i % 4, i / 4);
        kept += c.ctl == i % 4 + 1 && c.ctl_val == (uint16_t)i;
    }
    EXPECT_EQ(kept, written.load());
    kprofile_remove_key("rec_no_pat_extend", nullptr);
    s.deinit();
}

}  // namespace
