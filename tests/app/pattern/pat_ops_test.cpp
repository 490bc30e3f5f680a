// tests/app/pattern/pat_ops_test.cpp: the pattern clipboard file (hand-written fixtures: the 80-byte
// copy of two tracks and four lines, a foreign magic, sizes the file disagrees with; round
// trips), and the block operations on the selection through the song engine's undo: cut,
// copy, paste, paste and mix, duplicate, transpose, place evenly, cyclic shift, the undo
// records' words, and a cut whose clipboard cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/brenix_text.h"
#include "app/pattern/pat_actions.h"
#include "app/pattern/pat_clipboard.h"
#include "app/pattern/pat_ops.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/undo.h"
#include "engine/brenix_action.h"
#include "pat_test_support.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/pat_ops_test_log.txt"));

std::string real_path(const char* vpath) {
    char* r = kfs_make_filename(vpath, 1);
    std::string s = r;
    kmem_free(r);
    return s;
}

std::string le32(int32_t v) {
    std::string s(4, 0);
    for (int i = 0; i < 4; i++) s[i] = (char)((uint32_t)v >> (8 * i));
    return s;
}

std::string clip_file(const char* magic, int32_t w, int32_t h, size_t cells) {
    std::string s(magic, 8);
    s += le32(w) + le32(h);
    for (size_t i = 0; i < cells; i++) s += std::string("\x3d\x41\x02\x00\x01\x05\x34\x12", 8);
    return s;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

TEST(pat_clipboard, fixtures_and_round_trip) {
    std::filesystem::create_directories(real_path("1:/"));
    std::string path = real_path(PAT_CLIPBOARD_PATH);
    struct row {
        const char* name;
        std::string bytes;
        int w, h;  // 0: refused
    } rows[] = {
        {"two tracks, four lines: 80 bytes", clip_file("BRNXPATD", 2, 4, 8), 2, 4},
        {"foreign magic", clip_file("BRNXPATX", 2, 4, 8), 0, 0},
        {"short header", std::string("BRNXPATD\x02\x00", 10), 0, 0},
        {"one cell short", clip_file("BRNXPATD", 2, 4, 7), 0, 0},
        {"width 0", clip_file("BRNXPATD", 0, 4, 8), 0, 0},
        {"width 33", clip_file("BRNXPATD", 33, 1, 33), 0, 0},
        {"negative height", clip_file("BRNXPATD", 1, -1, 1), 0, 0},
        {"height past 524288", clip_file("BRNXPATD", 1, 524289, 1), 0, 0},
        // 32 x 0x7FFFFFFF cells of 8 bytes wrap a 32-bit product to a small size.
        {"huge height, tiny file", clip_file("BRNXPATD", 32, 0x7FFFFFFF, 1), 0, 0},
        {"longer file is fine", clip_file("BRNXPATD", 1, 2, 5), 1, 2},
    };
    EXPECT_EQ(rows[0].bytes.size(), 80u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(path, r.bytes);
        int w = -1, h = -1;
        brenix_note* cells = pat_clipboard_read(PAT_CLIPBOARD_PATH, &w, &h);
        if (!r.w) {
            EXPECT_EQ(cells, nullptr);
            continue;
        }
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(w, r.w);
        EXPECT_EQ(h, r.h);
        EXPECT_TRUE(same(cells[0], note_of(0x3d, 0x41, 2, 5, 1, 0x1234)));
        kmem_free(cells);
    }
    std::filesystem::remove(path);
    EXPECT_EQ(pat_clipboard_read(PAT_CLIPBOARD_PATH, nullptr, nullptr), nullptr);
    std::vector<brenix_note> cells(3 * 5);
    for (size_t i = 0; i < cells.size(); i++) cells[i] = note_of((int)i + 1, 2, 3, 4, 5, (int)i * 7);
    ASSERT_EQ(pat_clipboard_write(PAT_CLIPBOARD_PATH, cells.data(), 3, 5), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 16u + 3 * 5 * 8);
    int w = 0, h = 0;
    brenix_note* back = pat_clipboard_read(PAT_CLIPBOARD_PATH, &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back, cells.data(), cells.size() * 8), 0);
    kmem_free(back);
    // No temporary file is left beside it.
    int files = 0;
    for (auto& f : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        files += f.path().filename().string().rfind(".brenix_clipboard", 0) == 0;
    EXPECT_EQ(files, 1);
}

// The cells of the current pattern as a string, for comparing whole patterns.
std::string cells_of(pat_run& run) {
    brenix_pattern* p = run.pattern();
    return std::string((const char*)p->data, (size_t)p->data_xsize * (size_t)p->data_ysize * 8);
}

void fill(pat_run& run) {
    run.clear();
    for (int l = 0; l < run.pattern()->lines; l++)
        for (int t = 0; t < run.pattern()->channels; t++) run.cell(t, l) = note_of(1 + l % 100, 10 + t, t + 1, 0, 0, l);
}

TEST(operation_with_selection, copy_cut_paste_and_undo) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    std::string path = real_path(PAT_CLIPBOARD_PATH);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    run.resize(4, 16);
    fill(run);
    wm_window* mw = run.main_win();

    // Copy of tracks 2-3, lines 0-3: an 80-byte file, width 2, height 4; the song unchanged.
    std::string before = cells_of(run);
    run.select(2, 0, 3, 4);
    operation_with_selection(mw, PAT_OP_COPY, 0);
    std::string f = test_read_file(path);
    ASSERT_EQ(f.size(), 80u);
    EXPECT_EQ(f.substr(0, 16), std::string("BRNXPATD") + le32(2) + le32(4));
    EXPECT_EQ(memcmp(f.data() + 16, &run.cell(2, 0), 8), 0);
    EXPECT_EQ(memcmp(f.data() + 24, &run.cell(3, 0), 8), 0);
    EXPECT_EQ(cells_of(run), before);

    // Without a selection copy writes nothing and cut changes nothing.
    std::filesystem::remove(path);
    run.select(1, 5, 1, 5);
    operation_with_selection(mw, PAT_OP_COPY, 0);
    operation_with_selection(mw, PAT_OP_CUT, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(cells_of(run), before);

    // Cut clears the block and clears the selection; undo brings both back.
    run.select(1, 2, 2, 6);
    operation_with_selection(mw, PAT_OP_CUT, 0);
    EXPECT_TRUE(same(run.cell(1, 2), brenix_note{}));
    EXPECT_TRUE(same(run.cell(2, 5), brenix_note{}));
    EXPECT_EQ(run.cell(0, 2).note, 3);
    EXPECT_EQ(run.td()->sel_y1, run.td()->sel_y2);
    execute_undo(&run.engine()->undo);
    EXPECT_EQ(cells_of(run), before);
    EXPECT_EQ(run.td()->sel_y1, 2);
    EXPECT_EQ(run.td()->sel_y2, 6);

    // A 2 x 4 clipboard pasted with the cursor on track 3 of 4 writes only track 3.
    run.cursor(3, 0, 10);
    operation_with_selection(mw, PAT_OP_PASTE, 0);
    EXPECT_EQ(run.cell(3, 10).mod, 2);  // track 1's cell of line 2
    EXPECT_EQ(run.cell(3, 13).ctl_val, 5);
    EXPECT_EQ(run.cell(2, 10).ctl_val, 10);
    execute_undo(&run.engine()->undo);
    EXPECT_EQ(cells_of(run), before);
}

TEST(operation_with_selection, paste_edge_cases) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    std::string path = real_path(PAT_CLIPBOARD_PATH);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    run.resize(4, 16);
    run.clear();
    wm_window* mw = run.main_win();
    // 4 x 16 clipboard onto track 2 of a 4-track pattern: tracks 2 and 3 only.
    std::vector<brenix_note> clip(4 * 16, note_of(50, 0, 1));
    ASSERT_EQ(pat_clipboard_write(PAT_CLIPBOARD_PATH, clip.data(), 4, 16), 0);
    run.cursor(2, 0, 0);
    operation_with_selection(mw, PAT_OP_PASTE, 0);
    EXPECT_EQ(run.cell(1, 0).note, 0);
    EXPECT_EQ(run.cell(2, 0).note, 50);
    EXPECT_EQ(run.cell(3, 15).note, 50);

    // Paste and mix: a clipboard cell with only a velocity keeps the note, takes the velocity.
    run.clear();
    run.cell(0, 0) = note_of(60, 0, 4, 0, 0, 9);
    brenix_note vel = note_of(0, 0x41);
    ASSERT_EQ(pat_clipboard_write(PAT_CLIPBOARD_PATH, &vel, 1, 1), 0);
    run.cursor(0, 0, 0);
    operation_with_selection(mw, PAT_OP_PASTE_MIX, 0);
    EXPECT_TRUE(same(run.cell(0, 0), note_of(60, 0x41, 4, 0, 0, 9)));

    // A foreign or short clipboard is refused: nothing changes, no undo step.
    std::string before = cells_of(run);
    write_file(path, clip_file("BRNXPATD", 4, 16, 63));
    operation_with_selection(mw, PAT_OP_PASTE, 0);
    write_file(path, clip_file("XXXXXXXX", 1, 1, 1));
    operation_with_selection(mw, PAT_OP_PASTE_MIX, 0);
    EXPECT_EQ(cells_of(run), before);
}

// A cut whose clipboard cannot be written (here a folder stands at its name) clears nothing,
// records nothing, and says so on the status line.
TEST(operation_with_selection, failed_cut_clears_nothing) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    std::string path = real_path(PAT_CLIPBOARD_PATH);
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    run.resize(2, 8);
    fill(run);
    std::string before = cells_of(run);
    uint64_t actions = run.engine()->undo.end;
    run.select(0, 0, 1, 8);
    operation_with_selection(run.main_win(), PAT_OP_CUT, 0);
    EXPECT_EQ(cells_of(run), before);
    EXPECT_EQ(run.engine()->undo.end, actions);
    ASSERT_NE(run.get()->status_text, nullptr);
    EXPECT_NE(std::string(run.get()->status_text).find(brenix_get_string(438)), std::string::npos);
    std::filesystem::remove_all(path);
}

TEST(operation_with_selection, block_operations) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    wm_window* mw = run.main_win();
    run.resize(2, 16);

    // Duplicate of lines 0-3 fills lines 4-15 with them three times; the source is selected again.
    fill(run);
    run.select(0, 0, 0, 4);
    operation_with_selection(mw, PAT_OP_DUPLICATE, 0);
    for (int l = 4; l < 16; l++) EXPECT_TRUE(same(run.cell(0, l), run.cell(0, l % 4))) << l;
    EXPECT_EQ(run.cell(1, 4).ctl_val, 4);
    EXPECT_EQ(run.td()->sel_y1, 0);
    EXPECT_EQ(run.td()->sel_y2, 4);
    // A selection that ends at the last line duplicates nothing.
    std::string before = cells_of(run);
    run.select(0, 12, 0, 16);
    operation_with_selection(mw, PAT_OP_DUPLICATE, 0);
    EXPECT_EQ(cells_of(run), before);

    // Transpose +12: note 115 wraps to 7; note off stays; undo returns both.
    run.clear();
    run.cell(0, 0) = note_of(115);
    run.cell(0, 1) = note_of(128);
    run.select(0, 0, 0, 2);
    operation_with_selection(mw, PAT_OP_TRANSPOSE, 12);
    EXPECT_EQ(run.cell(0, 0).note, 7);
    EXPECT_EQ(run.cell(0, 1).note, 128);
    execute_undo(&run.engine()->undo);
    EXPECT_EQ(run.cell(0, 0).note, 115);

    // Place evenly: 3 events in 4 lines at TPL 6 go to steps 0, 8 and 16 of 6 per line.
    run.clear();
    run.engine()->tpl = 6;
    run.cell(0, 0) = note_of(40);
    run.cell(0, 1) = note_of(41, 0, 0, 7, 0);
    run.cell(0, 2) = note_of(42);
    run.cell(0, 3) = note_of(0, 0, 0, 0, 0, 0x55);  // a value alone is no event
    run.select(0, 0, 0, 4);
    operation_with_selection(mw, PAT_OP_PLACE_EVENLY, 0);
    EXPECT_TRUE(same(run.cell(0, 0), note_of(40)));
    EXPECT_TRUE(same(run.cell(0, 1), note_of(41, 0, 0, 7, 0x4B)));
    EXPECT_TRUE(same(run.cell(0, 2), note_of(42, 0, 0, 0, 0x56)));
    EXPECT_TRUE(same(run.cell(0, 3), brenix_note{}));

    // Cyclic shift by 1 of lines 0-3 moves line 3's cell to line 0; undo returns it.
    fill(run);
    before = cells_of(run);
    brenix_note last = run.cell(1, 3);
    run.select(0, 0, 1, 4);
    operation_with_selection(mw, PAT_OP_CYCLIC_SHIFT, 1);
    EXPECT_TRUE(same(run.cell(1, 0), last));
    EXPECT_TRUE(same(run.cell(1, 4), note_of(5, 11, 2, 0, 0, 4)));
    execute_undo(&run.engine()->undo);
    EXPECT_EQ(cells_of(run), before);

    // Quick interpolation of the velocity column.
    run.clear();
    run.cell(0, 0) = note_of(1, 1);
    run.cell(0, 4) = note_of(1, 0x41);
    run.select(0, 0, 0, 5);
    operation_with_selection(mw, PAT_OP_INTERP_VEL, 0);
    EXPECT_EQ(run.cell(0, 2).vel, 0x21);
}

// V x n x m passes 2^31 beyond 8192 fully used lines at V = 32: a 32-bit product would
// throw events onto wrong lines.
TEST(pat_place_evenly_track, long_tracks_in_64_bits) {
    const int n = 70000;
    std::vector<brenix_note> src(n), dst(n);
    for (int i = 0; i < n; i++) src[i] = note_of(1 + i % 100);
    pat_place_evenly_track(src.data(), dst.data(), n, 32);
    int moved = 0;
    for (int i = 0; i < n; i++) moved += !same(dst[i], src[i]);
    EXPECT_EQ(moved, 0);
}

TEST(create_pat_action, records) {
    pat_run run;
    ASSERT_EQ(run.app_result, 0);
    run.resize(4, 128);
    run.cursor(3, 5, 100);
    undo_action a;
    memset(&a, 0xAB, sizeof(a));
    create_pat_action(&a, run.pat(), BRENIX_ACTION_SET_NOTE, run.main_win());
    EXPECT_EQ(a.type, BRENIX_ACTION_SET_NOTE);
    EXPECT_EQ(a.par1, (uint32_t)run.pat());
    EXPECT_EQ(a.par2, 100u << 12 | 5u << 8 | 3u);
    EXPECT_EQ(a.par3, 0);
    EXPECT_EQ(a.data, nullptr);

    ASSERT_EQ(create_pat_op_action(&a, run.pat(), PAT_OP_PASTE, 0, 0, 2, 8, 3, 4, run.main_win()), 0);
    ASSERT_EQ(kmem_get_size(a.data), 16u + 3 * 4 * 8);
    const uint32_t* w = (const uint32_t*)a.data;
    EXPECT_EQ(w[0], 2u << 16 | 5u);
    EXPECT_EQ(w[1], 8u);
    EXPECT_EQ(w[2], 12u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(a.par3, PAT_OP_PASTE);
    kmem_free(a.data);
    ASSERT_EQ(create_pat_op_action(&a, run.pat(), PAT_OP_TRANSPOSE, -3, 0, 0, 0, 1, 1, run.main_win()), 0);
    EXPECT_EQ(kmem_get_size(a.data), 16u);
    EXPECT_EQ(a.par4, -3);
    kmem_free(a.data);

    // Not a main window: the record is left as it was.
    memset(&a, 0xAB, sizeof(a));
    create_pat_action(&a, 0, 1, run.get()->root);
    EXPECT_EQ(a.type, 0xABABABABu);
}

}  // namespace
