// tests/engine/brenix_pattern_test.cpp: patterns and the timeline on a real engine: slots,
// clones, sizes bounded, resizing with and without stretch (0-line patterns included),
// cyclic shifts, the sorted timeline, overlaps and the playing list, icons and their atlas,
// compaction with holes and their re-insertion, the tempo table and the song length in
// frames, and memory failures that leave the tables as they were. Every test ends with all
// its memory back.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/small_math.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "test_support.h"
#include "wm/wm_image.h"

namespace {

// Runs the brenix pattern engine through its public calls and checks the tables it keeps: the
// slots, the sorted timeline, the play states, the icon atlas, the tempo table and the song
// length. pattern_env opens the log and the profiler once for the whole run. Each pattern_test
// records the kmem usage, starts an engine, and on teardown deinitialises it and expects the usage
// to be back where it started. The helpers add patterns, put line numbers in the value column
// (mark) and read the cells straight from the data (column), so most checks compare plain integer
// vectors. Some tests call init again with other flags or a window, and walk_limit runs one
// operation under a rising kmem limit.
class pattern_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/brenix_pattern_test_log.txt");
        kprofile_global_init();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order.
        kprofile_global_deinit();
        test_close_log();
        test_base_env::TearDown();
    }
};
// gtest takes ownership of the environment and runs it around all tests; the pointer is kept only
// so the registration happens during static initialisation.
const auto* env = ::testing::AddGlobalTestEnvironment(new pattern_env);

// The engine never looks inside its window; any non-null pointer stands for one.
alignas(16) char window_stand_in[64];
wm_window* const some_window = (wm_window*)window_stand_in;

// The base flags for every engine here; tests that need more add to these rather than replace
// them.
constexpr uint32_t QUIET_ENGINE = BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_SCOPES | BRENIX_ENGINE_NO_UNDO;

class pattern_test : public ::testing::Test {
protected:
    // Value-initialised, so the deinit at the top of the first init call sees a zeroed engine.
    brenix_engine e{};
    // The kmem usage taken before the engine starts; TearDown expects exactly this figure again.
    uint64_t      usage = 0;

    void SetUp() override {
        // Taken before init, so every allocation the engine makes must be returned by its deinit.
        usage = kmem_get_usage();
        init(QUIET_ENGINE, nullptr);
    }
    void TearDown() override {
        brenix_engine_deinit(&e);
        // Checked after deinit, so anything the engine or a test still holds shows up as a leak.
        EXPECT_EQ(kmem_get_usage(), usage) << "memory left behind";
    }
    void init(uint32_t flags, wm_window* win) {
        // Lets a test restart with other flags or a window without the earlier engine's memory
        // counting against TearDown.
        brenix_engine_deinit(&e);
        // 44100 is the sample rate that the frame counts in the tempo and length tests are worked
        // out for.
        brenix_engine_init(flags, 44100, win, nullptr, nullptr, nullptr, &e);
    }
    // Makes a pattern with icon seed 7. A failure is reported without stopping the test, and the
    // slot is still returned, so later calls see -1.
    int add(int x, int lines, int tracks = 1, int y = 0) {
        int slot = brenix_new_pattern(lines, tracks, x, y, 7, &e);
        EXPECT_GE(slot, 0);
        return slot;
    }
    // Track t of line l holds l + 1 (value column), so moved cells are easy to follow.
    void mark(int slot) {
        brenix_pattern* p = brenix_get_pattern(slot, &e);
        for (int l = 0; l < p->lines; l++)
            for (int t = 0; t < p->channels; t++) brenix_get_pattern_note(slot, t, l, &e)->ctl_val = (uint16_t)(l + 1);
    }
    // Reads p->data directly with the data_xsize stride rather than through
    // brenix_get_pattern_note. It can therefore read lines that are allocated but lie beyond
    // p->lines, which the shrink and stretch tests need. A negative count means all current lines.
    std::vector<int> column(int slot, int track = 0, int lines = -1) {
        brenix_pattern* p = brenix_get_pattern(slot, &e);
        if (lines < 0) lines = p->lines;
        std::vector<int> v;
        // Cells are row-major: line l, track t sits at l * data_xsize + t, and data_xsize can stay
        // wider than channels after tracks are dropped.
        for (int l = 0; l < lines; l++) v.push_back(p->data[(size_t)l * p->data_xsize + track].ctl_val);
        return v;
    }
    // A copy of the timeline: slot numbers in playing order.
    std::vector<int> sorted() { return std::vector<int>(e.sorted, e.sorted + e.sorted_count); }
    void set_cell(int slot, int line, int track, uint8_t effect, uint16_t value) {
        brenix_note* n = brenix_get_pattern_note(slot, track, line, &e);
        // An ASSERT in a void helper only leaves the helper; the calling test goes on.
        ASSERT_NE(n, nullptr);
        n->effect = effect;
        n->ctl_val = value;
    }
};

// [SECTION] Slots, clones and sizes

TEST_F(pattern_test, new_patterns_take_the_first_free_slot_and_tables_grow_by_16) {
    // An empty table fills slot by slot, so pattern i lands in slot i.
    for (int i = 0; i < 16; i++) EXPECT_EQ(add(i, 4), i);
    EXPECT_EQ(e.pats_count, 16u);
    // The 17th pattern finds no free slot and grows the table from 16 to 32.
    EXPECT_EQ(add(0, 4), 16);
    EXPECT_EQ(e.pats_count, 32u);
    brenix_remove_pattern(3, &e);
    EXPECT_EQ(brenix_get_free_pattern_num(&e), 3);
    // Slot 40 lies past 32 but within 32 + 16, so a single growth to 48 is enough.
    EXPECT_EQ(brenix_new_pattern_with_num(40, 4, 1, 0, 0, 1, &e), 40) << "one growth reaches it";
    EXPECT_EQ(e.pats_count, 48u);
    // 100 lies past 48 + 16, so the call fails rather than growing more than once.
    EXPECT_EQ(brenix_new_pattern_with_num(100, 4, 1, 0, 0, 1, &e), -1) << "beyond one growth";
    EXPECT_EQ(brenix_new_pattern_with_num(-1, 4, 1, 0, 0, 1, &e), -1);
    // Regression: a taken slot was overwritten, losing its pattern.
    brenix_pattern* before = brenix_get_pattern(40, &e);
    // Asking for a taken slot fails, and the pattern already there keeps its pointer.
    EXPECT_EQ(brenix_new_pattern_with_num(40, 4, 1, 0, 0, 1, &e), -1);
    EXPECT_EQ(brenix_get_pattern(40, &e), before);
}

// A fresh pattern: lines and tracks as asked, position stored in its info, no name, no atlas slot
// yet, and an icon seeded by the last argument.
TEST_F(pattern_test, a_new_pattern_is_empty_black_on_white_and_takes_the_next_id) {
    uint32_t id = e.next_pat_id;
    int s = brenix_new_pattern(12, 3, 5, 64, 1234, &e);
    brenix_pattern* p = brenix_get_pattern(s, &e);
    brenix_pattern_info* info = brenix_get_pattern_info(s, &e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, id);
    EXPECT_EQ(e.next_pat_id, id + 1);
    EXPECT_EQ(p->lines, 12);
    EXPECT_EQ(p->channels, 3);
    EXPECT_EQ(p->data_ysize, 12);
    EXPECT_EQ(p->data_xsize, 3);
    EXPECT_EQ(p->ysize, 32);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->name, nullptr);
    EXPECT_EQ(p->icon_num, -1);
    EXPECT_EQ(p->fg[0] | p->fg[1] | p->fg[2], 0);
    // The foreground is all zero and the background all 255 in each channel.
    EXPECT_EQ(p->bg[0] & p->bg[1] & p->bg[2], 255);
    uint16_t icon[16];
    brenix_make_pattern_icon(icon, 1234);
    EXPECT_EQ(memcmp(icon, p->icon, sizeof(icon)), 0);
    EXPECT_EQ(info->x, 5);
    EXPECT_EQ(info->y, 64);
    EXPECT_EQ(info->flags, 0u);
    // Checks every allocated note, not just lines * channels of them, by taking the count from the
    // allocation's size.
    for (size_t i = 0; i < kmem_get_size(p->data) / sizeof(brenix_note); i++) EXPECT_EQ(p->data[i].ctl_val, 0);
}

TEST_F(pattern_test, sizes_are_bounded_before_they_size_the_cells) {
    // Zero lines and zero tracks are accepted, as are the maxima. One past either maximum, any
    // negative value, and INT_MAX by INT_MAX (whose cell count would overflow) are refused.
    struct row { int lines, tracks; bool made; } rows[] = {
        {0, 4, true}, {BRENIX_MAX_LINES, 1, true}, {8, 0, true}, {8, BRENIX_MAX_TRACKS, true},
        {BRENIX_MAX_LINES + 1, 1, false}, {-1, 4, false}, {8, BRENIX_MAX_TRACKS + 1, false},
        {8, -1, false}, {INT_MAX, INT_MAX, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.lines) + " x " + std::to_string(r.tracks));
        int s = brenix_new_pattern(r.lines, r.tracks, 0, 0, 1, &e);
        EXPECT_EQ(s >= 0, r.made);
        // Also called with -1 when nothing was made.
        brenix_remove_pattern(s, &e);
    }
    int s = add(0, 8, 4);
    EXPECT_EQ(brenix_pattern_set_number_of_lines(s, BRENIX_MAX_LINES + 1, 0, &e), -1);
    EXPECT_EQ(brenix_pattern_set_number_of_lines(s, -1, 1, &e), -1);
    // Neither track call returns a result, so the refusal is checked by reading channels
    // afterwards.
    brenix_pattern_set_number_of_tracks(s, BRENIX_MAX_TRACKS + 1, &e);
    brenix_pattern_set_number_of_tracks(s, -3, &e);
    EXPECT_EQ(brenix_get_pattern(s, &e)->lines, 8);
    EXPECT_EQ(brenix_get_pattern(s, &e)->channels, 4);
}

TEST_F(pattern_test, a_clone_of_a_clone_clones_the_pattern_that_owns_the_cells) {
    int p = add(0, 8);
    add(8, 8);  // an unrelated pattern in slot 1
    // The pattern's info gets mute, solo and selected; the clones below inherit the first two but
    // not selected.
    brenix_set_pattern_flags(p, 0, BRENIX_PAT_INFO_MUTE | BRENIX_PAT_INFO_SOLO | BRENIX_PAT_INFO_SELECTED, 1, &e);
    int c1 = brenix_clone_pattern(p, 16, 32, &e);
    // Cloning the clone c1 gives c2 the parent p, not c1, because the clone call follows c1 back
    // to the pattern that owns the cells.
    int c2 = brenix_clone_pattern(c1, 24, 64, &e);
    ASSERT_EQ(c1, 2);
    ASSERT_EQ(c2, 3);
    for (int c : {c1, c2}) {
        SCOPED_TRACE(c);
        brenix_pattern_info* info = brenix_get_pattern_info(c, &e);
        EXPECT_EQ(brenix_get_pattern(c, &e), brenix_get_pattern(p, &e)) << "the cells are shared";
        EXPECT_EQ(info->parent, p);
        EXPECT_EQ(info->flags, BRENIX_PAT_INFO_CLONE | BRENIX_PAT_INFO_MUTE | BRENIX_PAT_INFO_SOLO);
    }
    EXPECT_EQ(brenix_get_pattern_info(c2, &e)->x, 24);
    EXPECT_EQ(brenix_clone_pattern(7, 0, 0, &e), -1) << "empty slot";
    EXPECT_EQ(brenix_clone_pattern(-1, 0, 0, &e), -1);
    EXPECT_EQ(brenix_clone_pattern(1000, 0, 0, &e), -1);

    // c2's parent is p, so removing c1 leaves both p and c2 in place.
    brenix_remove_pattern(c1, &e);  // a clone goes alone
    EXPECT_NE(brenix_get_pattern(p, &e), nullptr);
    EXPECT_NE(brenix_get_pattern(c2, &e), nullptr);
    // Removing p also empties c2's slot, while the unrelated pattern in slot 1 stays.
    brenix_remove_pattern(p, &e);  // the pattern takes its clones with it
    EXPECT_EQ(brenix_get_pattern(p, &e), nullptr);
    EXPECT_EQ(brenix_get_pattern(c2, &e), nullptr);
    EXPECT_NE(brenix_get_pattern(1, &e), nullptr);
}

TEST_F(pattern_test, a_reserved_clone_slot_is_no_pattern_and_owns_nothing) {
    add(0, 8);
    // Reserves the next free slot for a clone of slot 5, which holds nothing. The slot gets the
    // shared placeholder and the info gets parent and position, but there are no cells.
    int r1 = brenix_new_pattern_clone_slot(5, 16, 32, &e);
    int r2 = brenix_new_pattern_clone_slot(0, 8, 0, &e);
    ASSERT_EQ(r1, 1);
    ASSERT_EQ(r2, 2);
    EXPECT_EQ(e.pats[r1], &brenix_clone_placeholder);
    EXPECT_EQ(brenix_get_pattern_info(r1, &e)->parent, 5);
    EXPECT_EQ(brenix_get_pattern_info(r1, &e)->x, 16);
    EXPECT_EQ(brenix_get_pattern(r1, &e), nullptr);
    EXPECT_EQ(brenix_get_pattern_note(r1, 0, 0, &e), nullptr);
    brenix_sort_patterns(&e);
    // The timeline holds only real patterns, so the reservations are left out of the sort.
    EXPECT_EQ(sorted(), std::vector<int>({0}));
    // Only slot 0's 8 lines count. At the default 125 BPM and 6 TPL a line is 6 x ((44100 x 15360
    // / 125) / 24) / 256 = 6 x 225792 / 256 = 5292 frames.
    EXPECT_EQ(brenix_get_proj_frames(&e), 8 * 5292);
    brenix_remove_pattern(r1, &e);  // the other reservation stays
    EXPECT_EQ(e.pats[r1], nullptr);
    EXPECT_EQ(e.pats[r2], &brenix_clone_placeholder);
}

TEST_F(pattern_test, flags_names_and_cells) {
    int a = add(0, 4, 2), b = add(4, 4);
    // Sets bits 0x1 and 0x4 on the pattern and selected and mute on its info; the call below
    // clears 0x4 and mute again, leaving 0x1 and selected.
    brenix_set_pattern_flags(a, 0x5, BRENIX_PAT_INFO_SELECTED | BRENIX_PAT_INFO_MUTE, 1, &e);
    brenix_set_pattern_flags(a, 0x4, BRENIX_PAT_INFO_MUTE, 0, &e);
    EXPECT_EQ(brenix_get_pattern(a, &e)->flags, 0x1u);
    EXPECT_EQ(brenix_get_pattern_info(a, &e)->flags, BRENIX_PAT_INFO_SELECTED);
    // Slot 9 is within the 16-slot table but empty, so only its info takes the flag.
    brenix_set_pattern_flags(9, 0x1, BRENIX_PAT_INFO_SAVE_MARK, 1, &e);  // an empty slot: info only
    EXPECT_EQ(brenix_get_pattern_info(9, &e)->flags, BRENIX_PAT_INFO_SAVE_MARK);
    // Slot 100 is past the table; the call must simply return.
    brenix_set_pattern_flags(100, 0x1, 0x1, 1, &e);  // outside: ignored

    int c = brenix_clone_pattern(b, 8, 0, &e);
    brenix_set_pattern_name(b, "Bass", &e);
    // A clone shares its parent's brenix_pattern, so a name set through b reads the same through
    // c.
    EXPECT_STREQ(brenix_get_pattern(c, &e)->name, "Bass");
    EXPECT_EQ(brenix_find_pattern_by_name("Bass", &e), b);
    brenix_remove_pattern(a, &e);
    // Removing a freed slot 0, the first free slot, so the new clone takes it.
    int d = brenix_clone_pattern(b, 12, 0, &e);  // lands in slot 0, before its parent
    ASSERT_EQ(d, 0);
    // The search returns the lowest slot whose pattern has the name, and since the clone in slot 0
    // shares b's name it wins; the comparison is case-sensitive.
    EXPECT_EQ(brenix_find_pattern_by_name("Bass", &e), 0) << "the lowest slot, clones included";
    EXPECT_EQ(brenix_find_pattern_by_name("bass", &e), -1);
    EXPECT_EQ(brenix_find_pattern_by_name(nullptr, &e), -1);
    brenix_set_pattern_name(b, nullptr, &e);
    EXPECT_EQ(brenix_get_pattern(b, &e)->name, nullptr);

    struct place { int track, line; bool inside; } places[] = {
        {0, 0, true}, {0, 3, true}, {0, 4, false}, {1, 0, false}, {-1, 0, false}, {0, -1, false},
    };
    for (const place& p : places) {
        SCOPED_TRACE(std::to_string(p.track) + "," + std::to_string(p.line));
        EXPECT_EQ(brenix_get_pattern_note(b, p.track, p.line, &e) != nullptr, p.inside);
    }
    EXPECT_EQ(brenix_get_pattern(-1, &e), nullptr);
    // An index equal to pats_count is one past the last slot.
    EXPECT_EQ(brenix_get_pattern_info((int)e.pats_count, &e), nullptr);
}

// [SECTION] Resizing and shifting

TEST_F(pattern_test, shrinking_lines_and_growing_them_back_restores_the_cells) {
    int s = add(0, 16, 2);
    mark(s);
    std::vector<int> all = column(s, 1);
    // Shrinking without stretch only lowers lines; data_ysize stays 16, so growing back to 16
    // finds the old cells.
    ASSERT_EQ(brenix_pattern_set_number_of_lines(s, 4, 0, &e), 0);
    EXPECT_EQ(brenix_get_pattern(s, &e)->lines, 4);
    EXPECT_EQ(brenix_get_pattern(s, &e)->data_ysize, 16) << "the cells beyond stay allocated";
    ASSERT_EQ(brenix_pattern_set_number_of_lines(s, 16, 0, &e), 0);
    EXPECT_EQ(column(s, 1), all);
    // 20 is past the 16 allocated lines, so the cells are reallocated, and the four new lines come
    // back zeroed.
    ASSERT_EQ(brenix_pattern_set_number_of_lines(s, 20, 0, &e), 0);
    std::vector<int> grown = all;
    grown.resize(20, 0);
    EXPECT_EQ(column(s, 1), grown) << "new lines are empty";
    // Slot 7 holds no pattern.
    EXPECT_EQ(brenix_pattern_set_number_of_lines(7, 4, 0, &e), -1) << "empty slot";
}

TEST_F(pattern_test, stretching_spreads_and_squeezes_lines) {
    struct row {
        int old_lines, new_lines;
        std::vector<int> lines;  // the value column over max(old, new) lines afterwards
    } rows[] = {
        {4, 8, {1, 0, 2, 0, 3, 0, 4, 0}},
        {8, 4, {1, 3, 5, 7, 0, 0, 0, 0}},
        {4, 12, {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}},
        {4, 9, {1, 1, 0, 2, 0, 3, 0, 4, 0}},  // line 0 keeps its cell, line 1 takes old line 0
        {8, 3, {1, 3, 5, 0, 0, 0, 0, 0}},
        {6, 4, {1, 2, 3, 4, 5, 6}},           // factor 1: nothing moves
        {4, 6, {1, 2, 3, 4, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.old_lines) + " -> " + std::to_string(r.new_lines));
        int s = add(0, r.old_lines, 2);
        mark(s);
        ASSERT_EQ(brenix_pattern_set_number_of_lines(s, r.new_lines, 1, &e), 0);
        EXPECT_EQ(brenix_get_pattern(s, &e)->lines, r.new_lines);
        // column reads up to max(old, new) lines straight from the data, so the lines cleared by a
        // squeeze are checked as well.
        EXPECT_EQ(column(s, 0, (int)r.lines.size()), r.lines);
        EXPECT_EQ(column(s, 1, (int)r.lines.size()), r.lines) << "every allocated track moves";
        brenix_remove_pattern(s, &e);
    }
    int s = add(0, 4);
    mark(s);
    brenix_pattern_set_number_of_lines(s, 8, 1, &e);
    brenix_pattern_set_number_of_lines(s, 4, 1, &e);
    // Spreading by 2 and squeezing by 2 put each old line back at its place.
    EXPECT_EQ(column(s), std::vector<int>({1, 2, 3, 4})) << "4 -> 8 -> 4 gives the pattern back";
}

// Regression: a pattern sliced at its first line has 0 lines; stretching it divided by zero.
TEST_F(pattern_test, a_zero_line_pattern_stretches_and_resizes_without_dividing_by_zero) {
    int s = add(0, 8);
    mark(s);
    ASSERT_EQ(brenix_pattern_set_number_of_lines(s, 0, 0, &e), 0);  // what a slice at line 0 leaves
    // Stretching from or to 0 lines still reports success.
    EXPECT_EQ(brenix_pattern_set_number_of_lines(s, 0, 1, &e), 0);
    // With no old lines there is no factor; the cells kept from the 8-line pattern reappear
    // unmoved.
    EXPECT_EQ(brenix_pattern_set_number_of_lines(s, 8, 1, &e), 0);
    EXPECT_EQ(column(s), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8})) << "nothing to stretch: nothing moved";
    EXPECT_EQ(brenix_pattern_set_number_of_lines(s, 0, 1, &e), 0);
    EXPECT_EQ(brenix_get_pattern(s, &e)->lines, 0);
    // A 0-line pattern has no range to rotate.
    EXPECT_EQ(brenix_pattern_cyclic_shift_track(s, 0, 0, 0, 1, 0, &e), -1) << "no lines to shift";
    brenix_sort_patterns(&e);
    // The pattern starts at 0 and ends at 0, so the song has no lines and no frames.
    EXPECT_EQ(e.song_lines, 0);
    EXPECT_EQ(brenix_get_proj_frames(&e), 0);
    // A pattern made with 0 lines; stretching it to 4 yields four empty lines.
    int empty = add(4, 0);
    EXPECT_EQ(brenix_pattern_set_number_of_lines(empty, 4, 1, &e), 0);
    EXPECT_EQ(column(empty), std::vector<int>({0, 0, 0, 0}));
}

TEST_F(pattern_test, more_tracks_relay_the_rows_and_fewer_keep_the_cells) {
    int s = add(0, 4, 2);
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 2; t++) brenix_get_pattern_note(s, t, l, &e)->ctl_val = (uint16_t)(l * 10 + t + 1);
    // Going from 2 to 5 tracks relays the rows to a stride of 5, keeping each cell at its own
    // track and line, with the new tracks zeroed.
    brenix_pattern_set_number_of_tracks(s, 5, &e);
    brenix_pattern* p = brenix_get_pattern(s, &e);
    EXPECT_EQ(p->channels, 5);
    EXPECT_EQ(p->data_xsize, 5);
    for (int l = 0; l < 4; l++)
        for (int t = 0; t < 5; t++) {
            SCOPED_TRACE(std::to_string(l) + "," + std::to_string(t));
            EXPECT_EQ(brenix_get_pattern_note(s, t, l, &e)->ctl_val, t < 2 ? l * 10 + t + 1 : 0);
        }
    // Dropping to 1 track keeps data_xsize at 5, so the second track's cells survive.
    brenix_pattern_set_number_of_tracks(s, 1, &e);
    EXPECT_EQ(p->channels, 1);
    EXPECT_EQ(p->data_xsize, 5);
    brenix_pattern_set_number_of_tracks(s, 2, &e);
    EXPECT_EQ(brenix_get_pattern_note(s, 1, 3, &e)->ctl_val, 32);
}

TEST_F(pattern_test, cyclic_shift_rotates_one_track_inside_its_range) {
    struct row {
        const char* what;
        int first, count, shift, cycle, result;
        std::vector<int> lines;
    } rows[] = {
        {"one down", 0, 0, 1, 0, 0, {8, 1, 2, 3, 4, 5, 6, 7}},
        {"-1 is 7", 0, 0, -1, 0, 0, {2, 3, 4, 5, 6, 7, 8, 1}},
        {"7", 0, 8, 7, 0, 0, {2, 3, 4, 5, 6, 7, 8, 1}},
        {"-8 is nothing", 0, 0, -8, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"a part", 2, 4, 1, 0, 0, {1, 2, 6, 3, 4, 5, 7, 8}},
        {"start before 0", -2, 6, 1, 0, 0, {4, 1, 2, 3, 5, 6, 7, 8}},
        {"end beyond", 6, 10, 1, 0, 0, {1, 2, 3, 4, 5, 6, 8, 7}},
        {"from a line to the end", 5, 0, 1, 0, 0, {1, 2, 3, 4, 5, 8, 6, 7}},
        {"18 over 8 lines is 2", 0, 0, 18, 0, 0, {7, 8, 1, 2, 3, 4, 5, 6}},
        // A 3-line figure kept continuous across the repeat: shift 3 - 8 mod 3 = 1.
        {"cycle 3", 0, 0, 1, 3, 0, {3, 1, 2, 3, 4, 5, 6, 7}},
        {"cycle past the end", 0, 0, 4, 12, 0, {0, 0, 0, 0, 1, 2, 3, 4}},
        {"shift 0", 0, 0, 0, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"empty range", 8, 4, 1, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"range before 0", -6, 3, 1, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row gets a fresh 8-line, 2-track pattern, so track 1 serves as a control that must
        // not move.
        int s = add(0, 8, 2);
        mark(s);
        EXPECT_EQ(brenix_pattern_cyclic_shift_track(s, 0, r.first, r.count, r.shift, r.cycle, &e), r.result);
        EXPECT_EQ(column(s, 0), r.lines);
        EXPECT_EQ(column(s, 1), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8})) << "other tracks stay";
        brenix_remove_pattern(s, &e);
    }
    int s = add(0, 8, 2);
    // The pattern has 2 tracks, so 2 and -1 are both outside it.
    for (int track : {2, -1}) EXPECT_EQ(brenix_pattern_cyclic_shift_track(s, track, 0, 0, 1, 0, &e), -1);
    // Slot 9 is empty.
    EXPECT_EQ(brenix_pattern_cyclic_shift_track(9, 0, 0, 0, 1, 0, &e), -1);
}

TEST_F(pattern_test, a_shift_of_20_runs_in_steps_and_equals_a_rotation_by_20) {
    int s = add(0, 32);
    mark(s);
    ASSERT_EQ(brenix_pattern_cyclic_shift_track(s, 0, 0, 0, 20, 0, &e), 0);
    std::vector<int> want;
    for (int l = 0; l < 32; l++) want.push_back((l - 20 + 32) % 32 + 1);
    EXPECT_EQ(column(s), want);
}

// [SECTION] Timeline

TEST_F(pattern_test, the_timeline_sorts_by_start_then_end_then_slot) {
    // Each pattern spans [x, x + lines), and the comments give its slot and span.
    add(8, 8);   // 0: 8..16
    add(0, 16);  // 1: 0..16
    add(0, 8);   // 2: 0..8
    add(0, 8);   // 3: 0..8, ties with 2: lower slot first
    add(4, 2);   // 4: 4..6
    brenix_sort_patterns(&e);
    // Sorted by start, then end, then slot: 2 and 3 tie on 0..8 and go in slot order; 1 (0..16)
    // follows them, then 4 (starting at 4), then 0 (starting at 8).
    EXPECT_EQ(sorted(), std::vector<int>({2, 3, 1, 4, 0}));
    // song_lines is the latest end, 16.
    EXPECT_EQ(e.song_lines, 16);
    brenix_remove_pattern(1, &e);
    brenix_remove_pattern(0, &e);
    brenix_sort_patterns(&e);
    EXPECT_EQ(sorted(), std::vector<int>({2, 3, 4}));
    EXPECT_EQ(e.song_lines, 8);

    // While the flag is set, the sort leaves song_lines as it was, so the pattern at 100..104 does
    // not count until the flag is cleared.
    e.flags |= BRENIX_ENGINE_SORTED_BY_LOADER;  // the loader holds the one sort back
    add(100, 4);
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.song_lines, 8);
    e.flags &= ~BRENIX_ENGINE_SORTED_BY_LOADER;
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.song_lines, 104);
}

TEST_F(pattern_test, a_song_without_patterns_has_no_length_and_plays_nothing) {
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.sorted_count, 0u);
    EXPECT_EQ(e.song_lines, 0);
    EXPECT_EQ(brenix_get_proj_frames(&e), 0);
    EXPECT_EQ(brenix_count_overlapping_patterns(&e), 0);
    brenix_select_patterns_at_line(0, &e);
    // An empty playing list is just its -1 terminator at index 0.
    EXPECT_EQ(e.playing_list[0], -1);
}

TEST_F(pattern_test, overlap_counts) {
    struct row {
        const char* what;
        std::vector<std::pair<int, int>> pats;  // x, lines
        int most;
    } rows[] = {
        {"touching", {{0, 4}, {4, 4}}, 1},
        {"nested", {{0, 8}, {2, 2}, {3, 8}}, 3},
        {"gone before the third", {{0, 8}, {2, 2}, {5, 8}}, 2},
        {"0 lines", {{0, 0}, {0, 0}}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (auto [x, lines] : r.pats) add(x, lines);
        brenix_sort_patterns(&e);
        EXPECT_EQ(brenix_count_overlapping_patterns(&e), r.most);
        // Clears every slot, empty ones included, so that each row starts from an empty table.
        for (uint32_t i = 0; i < e.pats_count; i++) brenix_remove_pattern((int)i, &e);
    }
    for (int i = 0; i < 70; i++) add(0, 4);
    brenix_sort_patterns(&e);
    // Seventy patterns sound together, but the count stops at 64.
    EXPECT_EQ(brenix_count_overlapping_patterns(&e), 64) << "the count's table holds 64";
}

TEST_F(pattern_test, patterns_at_a_line_get_play_states_and_their_line) {
    // a spans 0..8, b 0..4, c 4..12 and d 16..20; b sorts before a because it ends earlier.
    int a = add(0, 8), b = add(0, 4), c = add(4, 8), d = add(16, 4);
    brenix_sort_patterns(&e);
    ASSERT_EQ(sorted(), std::vector<int>({b, a, c, d}));
    e.line = 5;
    brenix_select_patterns_at_line(0, &e);
    EXPECT_EQ(e.playing_list[0], 1);
    EXPECT_EQ(e.playing_list[1], 2);
    EXPECT_EQ(e.playing_list[2], -1);
    // 2 is c's place in sorted; d starts at 16, past the line.
    EXPECT_EQ(e.last_examined, 2);
    EXPECT_EQ(e.pats_info[a].cur_line, 5);
    // cur_line is the engine line less the pattern's x, so 5 - 4 = 1 for c; patterns not playing
    // get -1.
    EXPECT_EQ(e.pats_info[c].cur_line, 1);
    EXPECT_EQ(e.pats_info[b].cur_line, -1);
    EXPECT_EQ(e.pats_info[d].cur_line, -1);
    int sa = e.pats_info[a].state_ptr, sc = e.pats_info[c].state_ptr;
    EXPECT_NE(sa, sc);
    EXPECT_EQ(e.play_states[sa].busy, 1);
    EXPECT_EQ(e.play_states[sc].busy, 1);
    EXPECT_EQ(e.play_states[sc].track_mod[0], -1) << "a taken state is reset";

    e.line = 100;  // past the song: everything passed
    brenix_select_patterns_at_line(-5, &e);
    EXPECT_EQ(e.playing_list[0], -1);
    EXPECT_EQ(e.last_examined, 3);
}

TEST_F(pattern_test, without_a_fixed_pool_the_sort_grows_play_states_to_the_overlap) {
    // With this flag the engine starts without play states, and each sort grows the pool to the
    // most patterns that sound together.
    init(QUIET_ENGINE | BRENIX_ENGINE_NO_PLAY_STATES, nullptr);
    EXPECT_EQ(e.play_states_count, 0);
    add(0, 8);
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.play_states_count, 1);
    add(0, 8);
    add(2, 8);
    brenix_sort_patterns(&e);
    // 0..8, 0..8 and 2..10 overlap three deep, so the pool reaches 3.
    EXPECT_EQ(e.play_states_count, 3);
    // A newly added state has its track_mod entries set to -1 up to index 31.
    EXPECT_EQ(e.play_states[2].track_mod[31], -1);
    brenix_remove_pattern(0, &e);
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.play_states_count, 3) << "the pool never shrinks";

    // A pool of one or two states lists one pattern; none lists the first sounding one.
    e.play_states_count = 2;
    e.line = 3;
    brenix_select_patterns_at_line(0, &e);
    EXPECT_NE(e.playing_list[0], -1);
    EXPECT_EQ(e.playing_list[1], -1);
}

// Patterns beyond the free play states used to be listed with the state number their entry
// held, so two playing patterns shared one state (cut or hanging notes).
TEST_F(pattern_test, patterns_without_a_free_play_state_are_not_listed) {
    for (int i = 0; i < 6; i++) add(0, 8);
    brenix_sort_patterns(&e);
    // Marks every state busy except the last two, so only two of the six overlapping patterns can
    // get one.
    for (int i = 0; i < e.play_states_count - 2; i++) e.play_states[i].busy = 1;  // two left
    e.line = 2;
    brenix_select_patterns_at_line(0, &e);
    std::vector<int> states;
    for (int i = 0; e.playing_list[i] != -1; i++)
        states.push_back(e.pats_info[e.sorted[e.playing_list[i]]].state_ptr);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_NE(states[0], states[1]);
}

TEST_F(pattern_test, solo_flag_follows_the_slots) {
    int a = add(0, 4);
    add(0, 4);
    // The engine's solo flag is set when any pattern's info carries the solo flag.
    brenix_update_solo_flag(&e);
    EXPECT_EQ(e.solo, 0);
    brenix_set_pattern_flags(a, 0, BRENIX_PAT_INFO_SOLO, 1, &e);
    brenix_update_solo_flag(&e);
    EXPECT_EQ(e.solo, 1);
    brenix_remove_pattern(a, &e);
    brenix_update_solo_flag(&e);
    // Removing the soloed pattern drops the flag, even though the info slot keeps its old bits.
    EXPECT_EQ(e.solo, 0) << "an emptied slot's info does not count";
}

// [SECTION] Icons

TEST(brenix_make_pattern_icon, the_same_seed_gives_the_same_symmetric_icon) {
    // Over 300 seeds each icon must be reproducible and mirrored left to right; some seeds must
    // also mirror top to bottom, and most must differ from one another.
    int mirrored = 0, plain = 0;
    std::vector<std::vector<uint16_t>> icons;
    for (uint32_t seed = 0; seed < 300; seed++) {
        SCOPED_TRACE(seed);
        uint16_t a[16], b[16];
        brenix_make_pattern_icon(a, seed);
        brenix_make_pattern_icon(b, seed);
        EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
        for (int y = 0; y < 16; y++)
            for (int k = 0; k < 8; k++) EXPECT_EQ((a[y] >> k) & 1, (a[y] >> (15 - k)) & 1) << "row " << y;
        // Draws from a copy of the seed, so its first value matches the first value the icon code
        // took from the same seed.
        uint32_t s = seed;
        bool top_bottom = pseudo_random_with_seed(&s) & 1;  // the icon's first number decides
        bool symmetric = true;
        for (int y = 0; y < 8; y++) symmetric &= a[y] == a[15 - y];
        if (top_bottom) {
            EXPECT_TRUE(symmetric);
        }
        (top_bottom ? mirrored : plain)++;
        icons.emplace_back(a, a + 16);
    }
    EXPECT_GT(mirrored, 50);
    EXPECT_GT(plain, 50);
    std::sort(icons.begin(), icons.end());
    // Sorting then std::unique counts the distinct icons, and 250 of 300 must differ.
    EXPECT_GT(std::unique(icons.begin(), icons.end()) - icons.begin(), 250) << "seeds give different icons";
}

TEST_F(pattern_test, icons_are_drawn_into_atlas_slots_that_double_when_full) {
    init(QUIET_ENGINE, some_window);
    std::vector<int> slots;
    // Seventeen patterns, each with its own seed, each given an icon.
    for (int i = 0; i < 17; i++) {
        slots.push_back(brenix_new_pattern(4, 1, 0, 0, (uint32_t)i * 77, &e));
        brenix_update_pattern_icon(slots.back(), &e);
    }
    ASSERT_NE(e.icons, nullptr);
    // 16 icons of 16 x 16 pixels fill a 256-pixel row, so the 17th icon adds a second row, and
    // icons_used holds one byte for each of the 32 places.
    EXPECT_EQ(e.icons->xsize, 256);
    EXPECT_EQ(e.icons->ysize, 32);
    EXPECT_EQ(e.icons->flags & IMAGE_FLAG_ALPHA, IMAGE_FLAG_ALPHA);
    EXPECT_EQ(kmem_get_size(e.icons_used), 32u);
    for (int i : {0, 5, 15, 16}) {
        SCOPED_TRACE(i);
        brenix_pattern* p = brenix_get_pattern(slots[i], &e);
        EXPECT_EQ(p->icon_num, i);
        const uint8_t* px = (const uint8_t*)e.icons->data;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // Bit 15 - x of icon row y is pixel x, and each pixel is a single byte: 255 where
                // the bit is set, 0 where it is clear.
                uint8_t want = (p->icon[y] >> (15 - x)) & 1 ? 255 : 0;
                // Icon i starts at column (i % 16) x 16 and row (i / 16) x 16 of the atlas, so
                // icon 16 starts at byte 16 x 256 = 4096.
                EXPECT_EQ(px[(size_t)((i / 16) * 16 + y) * 256 + (i % 16) * 16 + x], want) << x << "," << y;
            }
    }
    int c = brenix_clone_pattern(slots[3], 0, 0, &e);
    brenix_update_pattern_icon(c, &e);
    // The clone shares the pattern, icon_num included, so it names its parent's atlas place.
    EXPECT_EQ(brenix_get_pattern(c, &e)->icon_num, 3) << "a clone draws its parent's slot";
    // Removing the parent also removes its clone and gives up atlas place 3.
    brenix_remove_pattern(slots[3], &e);
    EXPECT_EQ(e.icons_used[3], 0);
    int again = brenix_new_pattern(4, 1, 0, 0, 5, &e);
    brenix_update_pattern_icon(again, &e);
    // Place 3 is now the lowest free place, so the next icon takes it.
    EXPECT_EQ(brenix_get_pattern(again, &e)->icon_num, 3) << "a released slot is taken again";
}

// Regression: without an application window the icon of a new pattern went into an atlas
// that was never made.
TEST_F(pattern_test, without_a_window_or_with_no_gfx_no_atlas_is_written) {
    // One row has no window; the other has a window but turns graphics off. In both, no atlas and
    // no usage table may be made.
    struct row { const char* what; uint32_t flags; wm_window* win; } rows[] = {
        {"no window", QUIET_ENGINE, nullptr},
        {"no gfx", QUIET_ENGINE | BRENIX_ENGINE_NO_GFX, some_window},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        init(r.flags | BRENIX_ENGINE_CREATE_PATTERN, r.win);
        int s = add(0, 4);
        brenix_update_pattern_icon(s, &e);
        brenix_update_icon_atlas(&e);
        EXPECT_EQ(e.icons, nullptr);
        EXPECT_EQ(e.icons_used, nullptr);
        EXPECT_EQ(brenix_get_pattern(s, &e)->icon_num, -1);
        // With no usage table the free icon number is 0, and the pattern itself keeps -1.
        EXPECT_EQ(brenix_get_free_icon_number(&e), 0);
        brenix_remove_pattern(s, &e);
    }
}

// [SECTION] Compaction

TEST_F(pattern_test, compaction_records_holes_and_inserting_them_restores_the_numbering) {
    init(QUIET_ENGINE, some_window);
    add(0, 4);                         // 0 P
    add(0, 4);                         // 1, removed below
    add(0, 4);                         // 2 Q
    add(0, 4);                         // 3, removed
    add(0, 4);                         // 4, removed
    int r = add(0, 4);                 // 5 R
    int c = brenix_clone_pattern(r, 8, 0, &e);  // 6 clone of R
    // This leaves P at 0, a one-slot gap at 1, Q at 2, a two-slot gap at 3..4, R at 5 and R's
    // clone at 6.
    for (int s : {1, 3, 4}) brenix_remove_pattern(s, &e);
    // patn points at R, to show that compaction renumbers it too.
    e.patn = r;
    std::vector<brenix_pattern*> start(e.pats, e.pats + 8);

    uint32_t size1 = 0;
    // Returns a kmem list of 32-bit pairs, and size1 counts its bytes. In this layout the first
    // pass shrinks the two-slot gap by only one, so slot 2 stays empty until the second pass.
    int32_t* holes1 = brenix_optimize_patterns_and_save_holes(&size1, &e);
    ASSERT_NE(holes1, nullptr);
    EXPECT_EQ(std::vector<int32_t>(holes1, holes1 + size1 / 4), std::vector<int32_t>({1, 1, 3, 1}));
    EXPECT_EQ(std::vector<brenix_pattern*>(e.pats, e.pats + 8),
              std::vector<brenix_pattern*>({start[0], start[2], nullptr, start[5], start[6], nullptr, nullptr, nullptr}));
    // The clone's parent is renumbered along with R: 6 and 5 become 4 and 3.
    EXPECT_EQ(e.pats_info[4].parent, 3);
    EXPECT_EQ(e.patn, 3);
    std::vector<brenix_pattern*> after1(e.pats, e.pats + 8);

    uint32_t size2 = 0;
    int32_t* holes2 = brenix_optimize_patterns_and_save_holes(&size2, &e);
    EXPECT_EQ(std::vector<int32_t>(holes2, holes2 + size2 / 4), std::vector<int32_t>({2, 1}));
    EXPECT_EQ(std::vector<brenix_pattern*>(e.pats, e.pats + 4),
              std::vector<brenix_pattern*>({start[0], start[2], start[5], start[6]}));
    EXPECT_EQ(e.pats_info[3].parent, 2);
    EXPECT_EQ(e.patn, 2);

    // The lists are applied in the reverse order of the compactions, newest first. Each one puts
    // back the layout from before its own pass, and the parent and patn follow.
    brenix_insert_pattern_holes(size2, holes2, &e);
    EXPECT_EQ(std::vector<brenix_pattern*>(e.pats, e.pats + 8), after1);
    brenix_insert_pattern_holes(size1, holes1, &e);
    EXPECT_EQ(std::vector<brenix_pattern*>(e.pats, e.pats + 8), start);
    EXPECT_EQ(e.pats_info[c].parent, r);
    EXPECT_EQ(e.patn, r);
    EXPECT_EQ(e.pats_count, 16u);
    // The caller owns the lists; without these frees TearDown would find the memory still in use.
    kmem_free(holes1);
    kmem_free(holes2);

    const int32_t half_pair[1] = {1};
    // Four bytes are shorter than one pair, so nothing is inserted.
    brenix_insert_pattern_holes(sizeof(half_pair), half_pair, &e);  // shorter than a pair: nothing
    EXPECT_EQ(std::vector<brenix_pattern*>(e.pats, e.pats + 8), start);
    // A null size pointer gets no list back, but the table is still compacted, and Q moves down to
    // slot 1.
    EXPECT_EQ(brenix_optimize_patterns_and_save_holes(nullptr, &e), nullptr);
    EXPECT_EQ(e.pats[1], start[2]) << "compacted without a list";
}

// Regression: reopening holes moved the last slots off the table even when patterns had
// been added there since the compaction.
TEST_F(pattern_test, reinserted_holes_grow_the_table_rather_than_drop_patterns) {
    add(0, 4);
    add(0, 4);
    add(0, 4);
    // After this removal and the compaction below, the patterns sit at 0 and 1.
    brenix_remove_pattern(1, &e);
    uint32_t size = 0;
    int32_t* holes = brenix_optimize_patterns_and_save_holes(&size, &e);
    // Adds 14 more patterns, filling slots 2..15 of the 16.
    for (int i = 2; i < 16; i++) add(0, 4);  // the table is full
    uint32_t patterns = 0;
    for (uint32_t i = 0; i < e.pats_count; i++) patterns += e.pats[i] != nullptr;
    // The hole goes back at slot 1 while slot 15 is taken, so the table has to grow for the count
    // of patterns to stay the same.
    brenix_insert_pattern_holes(size, holes, &e);
    kmem_free(holes);
    uint32_t now = 0;
    for (uint32_t i = 0; i < e.pats_count; i++) now += e.pats[i] != nullptr;
    EXPECT_EQ(now, patterns);
    EXPECT_EQ(e.pats[1], nullptr);
}

// [SECTION] Tempo and song length

// Line length at 44100 Hz in frames (exact for these tempos): TPL x ((rate x 15360 / BPM) / 24) / 256.
double line_frames(int bpm, int tpl) { return tpl * (double)((44100ull * 15360 / bpm) / 24) / 256.0; }

TEST_F(pattern_test, the_tempo_table_reads_tempo_effects_and_leaves_time_grids_alone) {
    int a = add(0, 8, 2);
    // set_cell takes the slot, line, track, effect and value. Going by the checks below, 0x0F sets
    // TPL and 0x1F sets BPM, and each change is in force from its own line.
    set_cell(a, 2, 0, 0x0F, 0);       // TPL 0 counts as 1
    set_cell(a, 3, 0, 0x0F, 20000);   // BPM at most 16000; TPL carried
    set_cell(a, 1, 1, 0x0F, 0xF003);  // a time grid: no tempo change
    set_cell(a, 5, 0, 0x1F, 0);       // BPM 0 counts as 1
    set_cell(a, 6, 0, 0x0F, 12);
    set_cell(a, 7, 0, 0x1F, 140);
    set_cell(a, 6, 1, 0x0F, 0xF104);  // the second grid
    int muted = add(0, 8);
    set_cell(muted, 1, 0, 0x1F, 200);
    brenix_set_pattern_flags(muted, 0, BRENIX_PAT_INFO_MUTE, 1, &e);
    int later = add(0, 8);             // a later slot wins on the same line
    set_cell(later, 7, 0, 0x1F, 90);

    brenix_tempo_entry t[8];
    int64_t starts[8];
    int64_t frames = brenix_collect_tempo_changes(t, starts, 0, 8, &e);
    struct { int bpm, tpl; } want[8] = {{125, 6}, {125, 6}, {125, 1}, {16000, 1}, {16000, 1}, {1, 1}, {1, 12}, {90, 12}};
    double total = 0;
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].bpm, want[i].bpm);
        EXPECT_EQ(t[i].tpl, want[i].tpl);
        EXPECT_EQ(starts[i], (int64_t)total);
        total += line_frames(want[i].bpm, want[i].tpl);
    }
    EXPECT_NEAR((double)frames, total, 1.0);

    // From line 2 the engine's tempo holds at the table's start, with that line's effects.
    EXPECT_GT(brenix_collect_tempo_changes(t, nullptr, 2, 2, &e), 0);
    EXPECT_EQ(t[0].bpm, 125);
    EXPECT_EQ(t[0].tpl, 1);
    EXPECT_EQ(t[1].bpm, 16000);
    // A request for 0 lines returns 0.
    EXPECT_EQ(brenix_collect_tempo_changes(t, nullptr, 0, 0, &e), 0);

    // While a pattern is soloed only soloed ones count.
    brenix_set_pattern_flags(later, 0, BRENIX_PAT_INFO_SOLO, 1, &e);
    brenix_update_solo_flag(&e);
    brenix_collect_tempo_changes(t, nullptr, 0, 8, &e);
    EXPECT_EQ(t[7].bpm, 90);
    EXPECT_EQ(t[7].tpl, 6) << "the soloed pattern sets no TPL";
}

TEST_F(pattern_test, song_length_in_frames_is_worked_in_64_bits) {
    int s = add(0, BRENIX_MAX_LINES);
    // A pattern of the maximum length at 5292 frames a line gives a count larger than 32 bits can
    // hold.
    EXPECT_EQ(brenix_get_proj_frames(&e), 5292LL * BRENIX_MAX_LINES) << "about 2.8 G frames at 44100 Hz";
    set_cell(s, 100000, 0, 0x1F, 250);  // twice the tempo, in a later piece of the walk
    EXPECT_EQ(brenix_get_proj_frames(&e), 5292LL * 100000 + 2646LL * (BRENIX_MAX_LINES - 100000));
    brenix_remove_pattern(s, &e);

    int c = add(4, 8);
    brenix_clone_pattern(c, 20, 0, &e);  // clones count: the song ends at line 28
    EXPECT_EQ(brenix_get_proj_frames(&e), 28 * 5292);
}

TEST_F(pattern_test, a_song_that_ends_before_line_0_has_no_length_and_allocates_nothing) {
    add(-100, 8);
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.song_lines, 0);
    size_t log_at = test_log_text().size();
    // A limit equal to the present usage makes any new allocation fail, so a log entry would show
    // that one was tried; setting the limit to 0 lifts it.
    kmem_set_test_limit(kmem_get_usage());  // any allocation would fail and log
    EXPECT_EQ(brenix_get_proj_frames(&e), 0);
    kmem_set_test_limit(0);
    EXPECT_EQ(test_log_text().find("MEM ALLOC ERROR", log_at), std::string::npos);
}

// [SECTION] Memory failures

// Each step raises the limit; every failing step leaves the tables exactly as they were.
template <typename F>
int walk_limit(brenix_engine* e, F op) {
    // Returns how many attempts failed. Each attempt takes a snapshot of the table, runs op with a
    // budget 16 bytes larger than the attempt before, and stops at the first success or after
    // 200000 bytes.
    int failures = 0;
    // Captures stdout during the walk and throws it away afterwards.
    testing::internal::CaptureStdout();
    for (uint64_t extra = 0; extra < 200000; extra += 16) {
        uint32_t count = e->pats_count;
        std::vector<brenix_pattern*> pats(e->pats, e->pats + count);
        kmem_set_test_limit(kmem_get_usage() + extra);
        int r = op();
        // The limit is lifted before the checks, so the test's own snapshot of the table can
        // allocate.
        kmem_set_test_limit(0);
        if (r >= 0) break;
        failures++;
        // A failed attempt must leave the slot count and every slot pointer as they were in the
        // snapshot.
        EXPECT_EQ(e->pats_count, count) << "at +" << extra;
        EXPECT_EQ(std::vector<brenix_pattern*>(e->pats, e->pats + count), pats) << "at +" << extra;
    }
    testing::internal::GetCapturedStdout();
    return failures;
}

TEST_F(pattern_test, memory_failures_leave_the_tables_as_they_were) {
    // The 16 patterns fill the table, so the next pattern, and later the next clone, must grow it.
    for (int i = 0; i < 16; i++) add(0, 4);  // the next pattern or clone grows the tables
    EXPECT_GT(walk_limit(&e, [&] { return brenix_new_pattern(64, 8, 0, 0, 1, &e); }), 3);
    EXPECT_EQ(e.pats_count, 32u);
    for (int i = 17; i < 32; i++) add(0, 4);
    EXPECT_GT(walk_limit(&e, [&] { return brenix_clone_pattern(0, 4, 4, &e); }), 1);
    EXPECT_EQ(e.pats_count, 48u);

    brenix_pattern* p = brenix_get_pattern(0, &e);
    mark(0);
    EXPECT_GT(walk_limit(&e, [&] {
                  // The track call returns nothing, so the lambda judges success by the channel
                  // count.
                  brenix_pattern_set_number_of_tracks(0, 32, &e);
                  return p->channels == 32 ? 0 : -1;
              }), 0);
    EXPECT_EQ(p->channels, 32);
    size_t log_at = test_log_text().size();
    EXPECT_GT(walk_limit(&e, [&] {
                  // Grows 4 lines to 64 without stretch. Every failed attempt must leave 4 lines
                  // and the marks 1..4 in place.
                  int r = brenix_pattern_set_number_of_lines(0, 64, 0, &e);
                  if (r < 0) {
                      EXPECT_EQ(p->lines, 4);
                      EXPECT_EQ(column(0), std::vector<int>({1, 2, 3, 4}));
                  }
                  return r;
              }), 0);
    EXPECT_EQ(p->lines, 64);
    EXPECT_EQ(column(0, 0, 4), std::vector<int>({1, 2, 3, 4}));
    // The failed reallocation logs a line naming the function and the sizes it asked for.
    EXPECT_NE(test_log_text().find("brenix_pattern_set_number_of_lines(): memory realloc (64,16384) error",
                                   log_at), std::string::npos);
}

}  // namespace
