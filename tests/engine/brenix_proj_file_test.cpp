// tests/engine/brenix_proj_file_test.cpp: the block layer (ids in reading order, sizes,
// zero-filled blocks, every failed write reported, the end of a file, truncated and
// oversized blocks), the project writer against a fixture written by hand from the block
// tables (stored tracks, optional blocks, flag bits, selected-only mode) and saving to a
// path: permission bits, symbolic links, names near the name limit, and failures that keep
// the old file.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_support.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_proj_file_test_log.txt"));

// Offset of the first block with this id at or after from (walking block by block), or npos.
static size_t find_block(const std::string& file, const char* id, size_t from = 0) {
    for (size_t pos = from; pos + 8 <= file.size();) {
        uint32_t size;
        memcpy(&size, file.data() + pos + 4, 4);
        if (memcmp(file.data() + pos, id, 4) == 0) return pos;
        pos += 8 + size;
    }
    return std::string::npos;
}

static std::string block_data(const std::string& file, size_t pos) {
    uint32_t size;
    memcpy(&size, file.data() + pos + 4, 4);
    return file.substr(pos + 8, size);
}

// [SECTION] Blocks

TEST(save_block, writes_the_id_in_reading_order_and_the_size_little_endian) {
    struct row {
        const char* id;
        uint32_t    size;
        const char* data;
        const char* expected;
    } rows[] = {
        {"BRNX", 0, nullptr, "42524E58 00000000"},
        {"BPM ", 4, "\x8C\0\0\0", "42504D20 04000000 8C000000"},
        {"PPR#", 4, "\x01\x02\x03\x04", "50505223 04000000 01020304"},
        {"PICO", 5, nullptr, "5049434F 05000000 0000000000"},  // no data: zeros
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        kfs_fd f = memory_file();
        EXPECT_EQ(save_block(brenix_block_id(*(const char(*)[5])r.id), r.size, r.data, f), 0);
        EXPECT_EQ(memory_file_bytes(f), hex(r.expected));
    }
}

TEST(save_block, reports_a_failed_write_of_the_id_the_size_or_the_data) {
    // The memory file has room for `room` bytes; growing it beyond fails.
    struct row {
        uint64_t    room;
        bool        with_data;
        int         code;
    } rows[] = {{0, true, 1}, {4, true, 2}, {8, true, 3}, {8, false, 3}, {12, true, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "room " << r.room << (r.with_data ? " data" : " zeros"));
        kfs_fd f = kfs_open_in_memory(kmem_new(r.room, "test"), 0);
        log_mark log;
        kmem_set_test_limit(kmem_get_usage());
        int code = save_block(brenix_block_id("CHDT"), 4, r.with_data ? "abcd" : nullptr, f);
        kmem_set_test_limit(0);
        EXPECT_EQ(code, r.code);
        if (r.code) {
            EXPECT_NE(log.text().find("save_block( CHDT, 4 ) error " + std::to_string(r.code)), std::string::npos);
        }
        close_bytes(f);
    }
}

TEST(load_block, reads_blocks_and_tells_the_end_from_damage) {
    brenix_engine e{};
    struct row {
        const char* name;
        std::string bytes;
        int         result;
        const char* id;  // NULL: block id 0
        uint32_t    size;
        bool        data;
    } rows[] = {
        {"empty file", "", 0, nullptr, 0, false},
        {"short id", "BRN", 0, nullptr, 0, false},
        {"four zero bytes", hex("00000000 04000000"), 0, nullptr, 0, false},
        {"size cut", "PLIN" + hex("0400"), -1, "PLIN", 0, false},
        {"data cut", "PLIN" + hex("04000000 0200"), -1, "PLIN", 4, false},
        {"complete", "PLIN" + hex("04000000 02000000"), 0, "PLIN", 4, true},
        {"no data", "PEND" + hex("00000000"), 0, "PEND", 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        kfs_fd f = bytes_file(r.bytes);
        e.block_data = nullptr;
        e.block_id = 0xFFFFFFFF;
        EXPECT_EQ(load_block(f, &e), r.result);
        EXPECT_EQ(e.block_id, r.id ? brenix_block_id(*(const char(*)[5])r.id) : 0u);
        if (r.id) {
            EXPECT_EQ(e.block_size, r.size);
        }
        EXPECT_EQ(e.block_data != nullptr, r.data);
        if (r.data) {
            EXPECT_EQ(e.block_first_word, 2);
        }
        kmem_free(e.block_data);
        close_bytes(f);
    }
}

TEST(load_block, a_size_beyond_the_file_sizes_no_allocation) {
    brenix_engine e{};
    kfs_fd f = bytes_file("PDTA" + hex("F0FFFFFF") + std::string(64, 'x'));
    log_mark log;
    kmem_set_test_limit(kmem_get_usage() + (1 << 20));
    EXPECT_EQ(load_block(f, &e), -1);
    kmem_set_test_limit(0);
    EXPECT_EQ(e.block_data, nullptr);
    EXPECT_NE(log.text().find("can't read the data of block PDTA; required size"), std::string::npos);
    EXPECT_EQ(log.text().find("MEM ALLOC ERROR"), std::string::npos);
    close_bytes(f);
}

// [SECTION] Project writer

class writer_test : public ::testing::Test {
protected:
    brenix_engine e{};
    uint64_t      usage = 0;
    void SetUp() override {
        usage = kmem_get_usage();
        brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
    }
    void TearDown() override {
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
    brenix_note* cell(int slot, int track, int line) { return brenix_get_pattern_note(slot, track, line, &e); }
};

// Written by hand from the block tables: header, pattern slot 0 (2 lines, 4 visible tracks,
// content in track 1 only, so 2 stored), an empty slot 1, a muted clone of slot 0 in slot
// 2; the Output module fed by module 1, a default-handler module without controllers.
static const char* const small_project_hex =
    "42524E58 00000000"                    // BRNX
    "56455253 04000000 02050901"           // VERS 0x01090502
    "42564552 04000000 00000801"           // BVER 0x01080000
    "53464753 04000000 09000000"           // SFGS 9
    "42504D20 04000000 8C000000"           // "BPM " 140
    "53504544 04000000 04000000"           // SPED 4
    "54475244 04000000 03000000"           // TGRD 3
    "54474432 04000000 04000000"           // TGD2 4
    "47564F4C 04000000 00010000"           // GVOL 256
    "4E414D45 05000000 536F6E6700"         // NAME "Song"
    "4D53434C 04000000 00010000"           // MSCL 256
    "4D5A4F4F 04000000 00010000"           // MZOO 256
    "4D584F46 04000000 F6FFFFFF"           // MXOF -10
    "4D594F46 04000000 14000000"           // MYOF 20
    "4C4D534B 04000000 05000000"           // LMSK 5
    "4355524C 04000000 02000000"           // CURL 2
    "54494D45 04000000 07000000"           // TIME 7
    "53454C53 04000000 01000000"           // SELS 1
    "4C47454E 04000000 01000000"           // LGEN 1
    "5041544E 04000000 02000000"           // PATN 2
    "50415454 04000000 01000000"           // PATT 1
    "5041544C 04000000 01000000"           // PATL 1
    // slot 0
    "50445441 20000000"                    // PDTA 2 lines x 2 tracks
    "  0000000000000000 3D810200 00000000" //   line 0: empty, note 61 vel 128 module 1
    "  0000000000000000 00000000 0A031234" //   line 1: effect 0x0A ctl 2 value 0x3412
    "504E4D45 02000000 4100"               // PNME "A"
    "5043484E 04000000 02000000"           // PCHN 2
    "504C494E 04000000 02000000"           // PLIN 2
    "5059535A 04000000 20000000"           // PYSZ 32
    "50464C47 04000000 01000000"           // PFLG 1
    "5049434F 20000000"                    // PICO: row i = 0x0101 * i
    "  0000 0101 0202 0303 0404 0505 0606 0707 0808 0909 0A0A 0B0B 0C0C 0D0D 0E0E 0F0F"
    "50464743 03000000 010203"             // PFGC
    "50424743 03000000 040506"             // PBGC
    "50464646 04000000 08000000"           // PFFF mute
    "50585858 04000000 00000000"           // PXXX 0
    "50595959 04000000 00000000"           // PYYY 0
    "50454E44 00000000"                    // PEND
    // slot 1
    "50454E44 00000000"
    // slot 2
    "50504152 04000000 00000000"           // PPAR 0
    "50464646 04000000 09000000"           // PFFF clone | mute
    "50585858 04000000 02000000"           // PXXX 2
    "50595959 04000000 28000000"           // PYYY 40
    "50454E44 00000000"
    // module 0
    "53464646 04000000 43000000"           // SFFF exists | output | initialized
    "534E414D 20000000 4F75747075740000000000000000000000000000000000000000000000000000"
    "5346494E 04000000 00000000"           // SFIN
    "5352454C 04000000 00000000"           // SREL
    "53585858 04000000 00000000"           // SXXX
    "53595959 04000000 00000000"           // SYYY
    "535A5A5A 04000000 00000000"           // SZZZ
    "5353434C 04000000 00010000"           // SSCL 256
    "53565052 04000000 01010C00"           // SVPR 0xC0101
    "53434F4C 03000000 0A0B0C"             // SCOL
    "534D4949 04000000 00000000"           // SMII
    "534D4943 04000000 00000000"           // SMIC
    "534D4942 04000000 FFFFFFFF"           // SMIB -1
    "534D4950 04000000 FFFFFFFF"           // SMIP -1
    "534C4E4B 08000000 01000000 FFFFFFFF"  // SLNK [1, -1]
    "534C6E4B 08000000 00000000 FFFFFFFF"  // SLnK: the Output is entry 0 of module 1's outputs
    "53454E44 00000000"                    // SEND
    // module 1
    "53464646 04000000 41000000"           // SFFF exists | initialized
    "534E414D 20000000 506C61696E000000000000000000000000000000000000000000000000000000"
    "5346494E 04000000 FCFFFFFF"           // SFIN -4
    "5352454C 04000000 0C000000"           // SREL 12
    "53585858 04000000 0A000000"           // SXXX 10
    "53595959 04000000 14000000"           // SYYY 20
    "535A5A5A 04000000 01000000"           // SZZZ 1
    "5353434C 04000000 80000000"           // SSCL 128
    "53565052 04000000 01010C00"           // SVPR
    "53434F4C 03000000 112233"             // SCOL
    "534D4949 04000000 01000000"           // SMII
    "534D4943 04000000 03000000"           // SMIC 3
    "534D4942 04000000 FFFFFFFF"           // SMIB
    "534D4950 04000000 05000000"           // SMIP 5
    "534C4E4B 00000000"                    // SLNK empty
    "53454E44 00000000";                   // SEND

TEST_F(writer_test, writes_the_hand_written_fixture) {
    kmem_free(e.name);
    e.name = kmem_strdup("Song");
    e.base_version = 0x01080000;
    e.bpm = 140;
    e.tpl = 4;
    e.tgrd = 3;
    e.net->global_volume = 256;
    e.mxof = -10;
    e.myof = 20;
    e.lmsk = 5;
    e.curl = 2;
    e.line = 7;
    e.sels = 1;
    e.lgen = 1;
    e.patn = 2;
    e.patt = 1;
    e.patl = 1;

    ASSERT_EQ(brenix_new_pattern(2, 4, 0, 0, 0, &e), 0);
    brenix_pattern* p = e.pats[0];
    *cell(0, 1, 0) = {61, 129, 2, 0, 0, 0};
    *cell(0, 1, 1) = {0, 0, 0, 0x0A, 3, 0x3412};
    brenix_set_pattern_name(0, "A", &e);
    p->flags = 1;
    for (int i = 0; i < 16; i++) p->icon[i] = (uint16_t)(0x0101 * i);
    memcpy(p->fg, "\x01\x02\x03", 3);
    memcpy(p->bg, "\x04\x05\x06", 3);
    e.pats_info[0].flags = BRENIX_PAT_INFO_MUTE;
    ASSERT_EQ(brenix_new_pattern(1, 1, 0, 0, 0, &e), 1);
    ASSERT_EQ(brenix_clone_pattern(0, 2, 40, &e), 2);
    brenix_remove_pattern(1, &e);

    msynth_net* net = e.net;
    ASSERT_EQ(msynth_add_module(-1, nullptr, "Plain", 0, 10, 20, 1, 125, 6, net), 1);
    msynth_toggle_link(0, 1, net);
    net->mods[0].x = net->mods[0].y = 0;
    net->mods[0].visualizer_pars = net->mods[1].visualizer_pars = 0xC0101;
    memcpy(net->mods[0].color, "\x0A\x0B\x0C", 3);
    memcpy(net->mods[1].color, "\x11\x22\x33", 3);
    net->mods[1].finetune = -4;
    net->mods[1].relnote = 12;
    net->mods[1].scale = 128;
    net->mods[1].midi_in_flags = 1;
    net->mods[1].midi_out_ch = 3;
    net->mods[1].midi_out_prog = 5;

    EXPECT_EQ(save_proj(&e), hex(small_project_hex));
}

TEST_F(writer_test, stores_tracks_up_to_the_last_one_with_content_on_visible_lines) {
    struct row {
        const char* name;
        int         tracks;  // visible
        int         content_track;  // -1 none
        int         content_line;
        uint32_t    stored;
    } rows[] = {
        {"content in tracks 0-3 of 16", 16, 3, 5, 4},
        {"empty 4-track pattern", 4, -1, 0, 1},
        {"content on the last track", 8, 7, 0, 8},
        {"content below the visible lines", 6, 4, 9, 1},  // lines shrunk to 8 below
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int slot = brenix_new_pattern(10, r.tracks, 0, 0, 0, &e);
        ASSERT_GE(slot, 0);
        if (r.content_track >= 0) e.pats[slot]->data[r.content_line * r.tracks + r.content_track].note = 40;
        if (r.content_line == 9) e.pats[slot]->lines = 8;
        std::string out = save_proj(&e);
        size_t pdta = find_block(out, "PDTA");
        ASSERT_NE(pdta, std::string::npos);
        EXPECT_EQ(block_data(out, find_block(out, "PCHN")), le32(r.stored));
        EXPECT_EQ(block_data(out, pdta).size(), (size_t)e.pats[slot]->lines * r.stored * 8);
        brenix_remove_pattern(slot, &e);
    }
}

TEST_F(writer_test, optional_blocks_follow_their_conditions_and_memory_bits_stay_out) {
    ASSERT_EQ(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
    e.pats_info[0].flags |= BRENIX_PAT_INFO_MERGED | BRENIX_PAT_INFO_SAVE_MARK;
    kmem_free(e.name);
    e.name = nullptr;
    std::string out = save_proj(&e);
    EXPECT_EQ(find_block(out, "TIME"), std::string::npos) << "line 0";
    EXPECT_EQ(find_block(out, "REPS"), std::string::npos) << "restart line 0";
    EXPECT_EQ(find_block(out, "NAME"), std::string::npos) << "no name";
    EXPECT_EQ(find_block(out, "PNME"), std::string::npos) << "unnamed pattern";
    EXPECT_EQ(block_data(out, find_block(out, "PFFF")), le32(0)) << "bits 30 and 31 are never stored";
    EXPECT_EQ(out.substr(0, 8), hex("42524E58 00000000"));
    EXPECT_EQ(out.substr(out.size() - 8), hex("53454E44 00000000")) << "blocks without data are 8 bytes";
    EXPECT_EQ(test_count_of(out, "SEND"), 1) << "only the Output module: one module record";

    e.line = 3;
    e.restart_line = 9;
    out = save_proj(&e);
    EXPECT_EQ(block_data(out, find_block(out, "TIME")), le32(3));
    EXPECT_EQ(block_data(out, find_block(out, "REPS")), le32(9));
}

TEST_F(writer_test, selected_only_saves_the_marked_slots_and_clears_every_mark) {
    ASSERT_EQ(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
    ASSERT_EQ(brenix_new_pattern(4, 1, 8, 0, 0, &e), 1);
    ASSERT_EQ(brenix_clone_pattern(1, 16, 0, &e), 2);
    e.pats_info[2].flags |= BRENIX_PAT_INFO_SAVE_MARK;  // only the clone
    msynth_net* net = e.net;
    ASSERT_EQ(msynth_add_module(-1, nullptr, "A", 0, 0, 0, 0, 125, 6, net), 1);
    ASSERT_EQ(msynth_add_module(-1, nullptr, "B", 0, 0, 0, 0, 125, 6, net), 2);
    msynth_toggle_link(2, 1, net);  // B's input: A, which is not selected
    net->mods[0].flags |= MSYNTH_FLAG_SELECTED;
    net->mods[2].flags |= MSYNTH_FLAG_SELECTED;

    std::string out = save_proj(&e, BRENIX_SAVE_SELECTED);
    size_t first = find_block(out, "PEND");
    size_t second = find_block(out, "PEND", first + 8);
    EXPECT_EQ(find_block(out, "PDTA"), std::string::npos) << "no pattern was marked";
    EXPECT_EQ(second, first + 8) << "slot 1 (the parent) is a lone PEND";
    EXPECT_EQ(block_data(out, find_block(out, "PPAR")), le32(1));
    EXPECT_EQ(block_data(out, find_block(out, "PPR#")), le32(e.pats[1]->id));
    // Module records: Output, an empty record for A, then B whose input A is unselected.
    size_t send0 = find_block(out, "SEND");
    EXPECT_EQ(find_block(out, "SEND", send0 + 8), send0 + 8) << "module 1 is a lone SEND";
    EXPECT_EQ(block_data(out, find_block(out, "SLNK", send0 + 16)).substr(0, 4), le32(0xFFFFFFFF));

    for (uint32_t s = 0; s < e.pats_count; s++) EXPECT_FALSE(e.pats_info[s].flags & BRENIX_PAT_INFO_SAVE_MARK);
    for (uint32_t m = 0; m < net->mods_num; m++) EXPECT_FALSE(net->mods[m].flags & MSYNTH_FLAG_SELECTED);
}

TEST_F(writer_test, a_failed_write_reports_1_and_still_clears_the_marks) {
    ASSERT_EQ(brenix_new_pattern(64, 8, 0, 0, 0, &e), 0);
    e.pats_info[0].flags |= BRENIX_PAT_INFO_SAVE_MARK;
    kfs_fd f = kfs_open_in_memory(kmem_new(100, "test"), 0);
    log_mark log;
    kmem_set_test_limit(kmem_get_usage());
    EXPECT_EQ(brenix_save_proj_to_fd(f, BRENIX_SAVE_SELECTED, &e), 1);
    kmem_set_test_limit(0);
    EXPECT_NE(log.text().find("brenix_save_proj_to_fd() error 1"), std::string::npos);
    EXPECT_FALSE(e.pats_info[0].flags & BRENIX_PAT_INFO_SAVE_MARK);
    close_bytes(f);
}

// [SECTION] Saving to a path

class save_path_test : public writer_test {
protected:
    std::string dir;
    void SetUp() override {
        writer_test::SetUp();
        dir = test_make_dir("save_path");
        ASSERT_EQ(brenix_new_pattern(16, 4, 0, 0, 0, &e), 0);
    }
    std::string read(const std::string& name) { return test_read_file(dir + "/" + name); }
    // Names in the directory other than the given ones (leftover temporary files).
    int files_in_dir() {
        int n = 0;
        for (auto& entry : std::filesystem::directory_iterator(dir)) n += entry.exists() ? 1 : 0;
        return n;
    }
};

TEST_F(save_path_test, writes_the_project_and_keeps_the_old_permission_bits) {
    std::string path = dir + "/song.brenix";
    ASSERT_TRUE(test_write_file(path, "old"));
    chmod(path.c_str(), 0640);
    EXPECT_EQ(brenix_save_proj(path.c_str(), 0, &e), 0);
    EXPECT_EQ(read("song.brenix"), save_proj(&e));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(files_in_dir(), 1) << "no temporary file left";
}

// A name near the limit of 255 bytes: the temporary file beside it had a name past the limit,
// so the save failed with "File name too long". A new file, then one saved over it.
TEST_F(save_path_test, names_near_the_limit_are_saved) {
    for (const test_long_name& r : test_long_names(".brenix")) {
        SCOPED_TRACE(r.what);
        const std::string path = dir + "/" + r.name;
        for (const char* step : {"a new file", "over the file"}) {
            SCOPED_TRACE(step);
            EXPECT_EQ(brenix_save_proj(path.c_str(), 0, &e), 0);
            EXPECT_TRUE(read(r.name) == save_proj(&e)) << "not the project";
            EXPECT_EQ(files_in_dir(), 1) << "a temporary file left";
        }
        unlink(path.c_str());
    }
}

TEST_F(save_path_test, a_symbolic_link_is_written_at_its_target_and_stays) {
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(dir + "/real/song.brenix", "old"));
    ASSERT_EQ(symlink("real/song.brenix", (dir + "/link.brenix").c_str()), 0);
    EXPECT_EQ(brenix_save_proj((dir + "/link.brenix").c_str(), 0, &e), 0);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/link.brenix").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read("real/song.brenix"), save_proj(&e));
}

// A save to a device or a pipe renamed a plain file over it (as root, over /dev/null).
TEST_F(save_path_test, a_pipe_is_written_in_place_and_stays_a_pipe) {
    std::string path = dir + "/pipe";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = test_read_file(path); });
    EXPECT_EQ(brenix_save_proj(path.c_str(), 0, &e), 0);
    reader.join();
    EXPECT_EQ(got, save_proj(&e));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(files_in_dir(), 1) << "no temporary file left";
}

TEST_F(save_path_test, a_failed_save_leaves_the_old_file_and_no_temporary_file) {
    std::string path = dir + "/song.brenix";
    ASSERT_TRUE(test_write_file(path, "old project"));
    ASSERT_EQ(brenix_new_pattern(4096, 32, 0, 0, 0, &e), 1);
    e.pats[1]->data[31].note = 1;
    struct row {
        const char* name;
        void (*fail)();
        void (*restore)();
    } rows[] = {
        // The cells are gathered into a block of 1 MB: no memory for it fails the save.
        {"memory runs out", [] { kmem_set_test_limit(kmem_get_usage() + (64 << 10)); },
         [] { kmem_set_test_limit(0); }},
        // A full disk: writes beyond 100 bytes fail (at the latest when the file is closed).
        {"disk full",
         [] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit lim = {100, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &lim);
         },
         [] {
             rlimit lim = {RLIM_INFINITY, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &lim);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.fail();
        int result = brenix_save_proj(path.c_str(), 0, &e);
        r.restore();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(read("song.brenix"), "old project");
        EXPECT_EQ(files_in_dir(), 1);
    }
}

TEST_F(save_path_test, refuses_what_it_cannot_open) {
    log_mark log;
    EXPECT_EQ(brenix_save_proj(nullptr, 0, &e), -1);
    EXPECT_EQ(brenix_save_proj((dir + "/missing/song.brenix").c_str(), 0, &e), -1);
    EXPECT_NE(log.text().find("Can't open file " + dir + "/missing/song.brenix for writing"), std::string::npos);
    EXPECT_EQ(brenix_save_proj(dir.c_str(), 0, &e), -1) << "a directory";
    if (geteuid() != 0) {  // root may write anything
        ASSERT_TRUE(test_write_file(dir + "/read_only.brenix", "keep"));
        chmod((dir + "/read_only.brenix").c_str(), 0444);
        EXPECT_EQ(brenix_save_proj((dir + "/read_only.brenix").c_str(), 0, &e), -1) << "a read-only file";
        EXPECT_EQ(read("read_only.brenix"), "keep");
    }

    // On the shared temporary disk a link is not followed.
    std::string name = "brenix_proj_file_test_" + std::to_string(getpid()) + ".brenix";
    std::string target = dir + "/victim";
    ASSERT_TRUE(test_write_file(target, "keep"));
    ASSERT_EQ(symlink(target.c_str(), ("/tmp/" + name).c_str()), 0);
    EXPECT_EQ(brenix_save_proj(("3:/" + name).c_str(), 0, &e), -1);
    EXPECT_EQ(read("victim"), "keep");
    unlink(("/tmp/" + name).c_str());
}

// Regression: on "3:/" only the final name was checked; the temporary file was made and the
// rename done through the real path, so a folder link planted in /tmp led the save into the
// link's target.
TEST_F(save_path_test, on_the_shared_disk_no_link_is_followed_on_the_way) {
    std::string tag = std::to_string(getpid());
    std::string link = "brenix_proj_file_test_dirlink_" + tag;
    std::string sub = "brenix_proj_file_test_sub_" + tag;
    unlink(("/tmp/" + link).c_str());
    ASSERT_EQ(symlink(dir.c_str(), ("/tmp/" + link).c_str()), 0);
    ASSERT_EQ(mkdir(("/tmp/" + sub).c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.c_str(), ("/tmp/" + sub + "/inner_link").c_str()), 0);
    ASSERT_TRUE(test_write_file(dir + "/old.brnx", "keep"));
    for (const char* name : {"p.brnx", "old.brnx"}) {
        for (const std::string& folder : {link, sub + "/inner_link"}) {
            std::string path = "3:/" + folder + "/" + name;
            SCOPED_TRACE(path);
            EXPECT_EQ(brenix_save_proj(path.c_str(), 0, &e), -1);
            EXPECT_EQ(brenix_save_module(0, path.c_str(), 0, &e), 1);
        }
    }
    EXPECT_EQ(read("old.brnx"), "keep");
    EXPECT_EQ(files_in_dir(), 1) << "nothing was written into the link's target";
    // A real folder on the way is fine, with no temporary file left.
    std::string path = "3:/" + sub + "/p.brnx";
    EXPECT_EQ(brenix_save_proj(path.c_str(), 0, &e), 0);
    EXPECT_EQ(test_read_file("/tmp/" + sub + "/p.brnx"), save_proj(&e));
    int left = 0;
    for (auto& entry : std::filesystem::directory_iterator("/tmp/" + sub)) left += entry.path().filename() != "inner_link";
    EXPECT_EQ(left, 1);
    unlink(("/tmp/" + sub + "/p.brnx").c_str());
    unlink(("/tmp/" + sub + "/inner_link").c_str());
    rmdir(("/tmp/" + sub).c_str());
    unlink(("/tmp/" + link).c_str());
}
