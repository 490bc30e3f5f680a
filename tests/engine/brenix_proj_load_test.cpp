// tests/engine/brenix_proj_load_test.cpp: the project loader: byte-identical round trips, a
// fixture written by hand from the block tables, versions, merges (slots, clones, cells,
// links, marks, the stopped and suspended engine), the load flags, files that are no
// project, paths that do not open (a folder, a FIFO, a device) and their reasons, the
// unknown files a MOD tag claims, the malformed-file table (every damaged file leaves the
// project as it was), and every allocation failure of a load ending cleanly.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/kfs_find.h"
#include "file_test_support.h"
#include "msynth/msynth_types.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_proj_load_test_log.txt"));

class load_test : public ::testing::Test {
protected:
    brenix_engine e{};
    msynth_net*   net = nullptr;
    uint64_t      usage = 0;
    void SetUp() override {
        usage = kmem_get_usage();
        brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        net = e.net;
    }
    void TearDown() override {
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
    int load(const std::string& file, uint32_t flags = 0) {
        int r = load_proj(file, flags, &e);
        net = e.net;
        return r;
    }
    brenix_note* cell(int slot, int track, int line) { return brenix_get_pattern_note(slot, track, line, &e); }
};

// A song with a hole in its pattern slots and one in its module slots, a clone, a pattern
// of 0 lines, modules of a known type, of a type the table lacks and of none, links,
// values and a chunk.
static void build_song(brenix_engine* e) {
    msynth_net* net = e->net;
    kmem_free(e->name);
    e->name = kmem_strdup("Demo");
    e->bpm = 150;
    e->tpl = 3;
    e->tgd2 = 3;
    e->line = 5;
    e->restart_line = 2;
    e->mscl = 300;
    e->mxof = -7;
    e->lmsk = 3;
    ASSERT_EQ(brenix_new_pattern(16, 4, 0, 0, 1, e), 0);
    ASSERT_EQ(brenix_new_pattern(4, 1, 0, 0, 2, e), 1);
    ASSERT_EQ(brenix_new_pattern(8, 2, 16, 40, 3, e), 2);
    ASSERT_EQ(brenix_clone_pattern(0, 32, 0, e), 3);
    ASSERT_EQ(brenix_new_pattern(4, 3, 48, 0, 4, e), 4);
    ASSERT_EQ(brenix_pattern_set_number_of_lines(4, 0, 0, e), 0);
    brenix_remove_pattern(1, e);
    brenix_set_pattern_name(2, "Bass", e);
    e->pats_info[2].flags |= BRENIX_PAT_INFO_SOLO;
    *brenix_get_pattern_note(0, 0, 0, e) = {60, 100, 2, 0, 0, 0};   // module 1
    *brenix_get_pattern_note(0, 2, 3, e) = {62, 0, 6, 0x0F, 1, 4};  // module 5
    *brenix_get_pattern_note(2, 1, 7, e) = {128, 0, 4, 0, 0, 0};    // module 3
    e->patn = 2;

    ASSERT_EQ(msynth_add_module(-1, test_synth, "Lead", 0, 10, 10, 1, 125, 6, net), 1);
    ASSERT_EQ(msynth_add_module(-1, msynth_find_module_type("Echo"), "Echo A", 0, 20, 10, 0, 125, 6, net), 2);
    ASSERT_EQ(msynth_add_module(-1, nullptr, "Plain", 0, 30, 10, 0, 125, 6, net), 3);
    ASSERT_EQ(msynth_add_module(-1, nullptr, "Gone", 0, 0, 0, 0, 125, 6, net), 4);
    ASSERT_EQ(msynth_add_module(-1, msynth_find_module_type("Delay"), "Delay A", 0, 40, 10, 0, 125, 6, net), 5);
    msynth_remove_module(4, net);
    ((test_synth_data*)net->mods[1].data)->v[0] = 77;
    msynth_toggle_link(2, 1, net);
    msynth_toggle_link(0, 2, net);
    msynth_toggle_link(0, 3, net);
    msynth_toggle_link(0, 5, net);
    msynth_toggle_link(5, 1, net);
    msynth_new_chunk(2, 1, 3, 0, 0, net);
    memcpy(msynth_get_chunk(2, 1, net), "abc", 3);
    e->sels = 5;
    e->lgen = 1;
}

// [SECTION] Round trips and the hand-written fixture

TEST_F(load_test, save_load_save_is_byte_identical) {
    build_song(&e);
    std::string first = save_proj(&e);
    ASSERT_EQ(load(first), 0);
    EXPECT_EQ(save_proj(&e), first);

    EXPECT_EQ(e.pats[1], nullptr) << "the empty slot stays empty";
    EXPECT_EQ(e.pats[3], e.pats[0]) << "the clone shares its parent's cells";
    EXPECT_EQ(e.pats_info[3].parent, 0);
    ASSERT_NE(e.pats[4], nullptr) << "a pattern of 0 lines loads back";
    EXPECT_EQ(e.pats[4]->lines, 0);
    EXPECT_EQ(e.solo, 1);
    EXPECT_FALSE(net->mods[4].flags & MSYNTH_FLAG_EXISTS) << "the module hole stays";
    EXPECT_STREQ(net->mods[5].name, "Delay A");
    EXPECT_EQ(net->mods[5].handler, msynth_find_module_type("Delay"));
    EXPECT_EQ(net->mods[1].handler, msynth_default_handler) << "Test synth is no type of the table";
    EXPECT_EQ(*net->mods[1].ctls[0].val, 77) << "its values are kept all the same";
    for (uint32_t s = 0; s < e.pats_count; s++) EXPECT_FALSE(e.pats_info[s].flags & BRENIX_PAT_INFO_MERGED);
    for (uint32_t m = 0; m < net->mods_num; m++) EXPECT_FALSE(net->mods[m].flags & BRENIX_MODULE_JUST_LOADED);
}

// Regression (found by the fuzz target): when a clone whose parent is missing was dropped,
// PATN still named its now empty slot, so load, save, load changed PATN. The fuzz seed holds
// the case as found: the header, PATN 2, one pattern record, a clone of missing pattern 2.
TEST_F(load_test, the_current_pattern_is_one_that_exists) {
    std::string seed = test_read_file(std::string(BRENIX_SOURCE_DIR) +
                                      "/tests/fuzz/seeds/brenix_proj_load_fuzz/clone_of_missing_current_pattern.brenix");
    ASSERT_FALSE(seed.empty());
    std::string icon = blk("PICO", std::string(32, '\0'));
    std::string empty = blk("PEND", "");
    struct row {
        const char* name;
        std::string file;
        int32_t     patn;
    } rows[] = {
        {"the fuzz seed", seed, 0},
        {"PATN names the dropped clone's own slot",
         blk("BRNX", "") + blk32("PATN", 2) + empty + empty + blk32("PPAR", 9) + empty, 0},
        {"a pattern after the dropped clone becomes current",
         blk("BRNX", "") + blk32("PATN", 2) + empty + empty + blk32("PPAR", 9) + empty + blk32("PLIN", 4) +
             blk32("PCHN", 1) + icon + empty,
         3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(load(r.file), 0);
        EXPECT_EQ(e.patn, r.patn);
        if (r.patn > 0) {
            EXPECT_NE(e.pats[e.patn], nullptr);
        }
        std::string saved = save_proj(&e);
        ASSERT_EQ(load(saved), 0);
        EXPECT_EQ(save_proj(&e), saved) << "load, save, load is stable";
    }
}

// By hand from the block tables: an old file (no BVER) with zero tempo and grid values,
// a NAME without its zero, a pattern, a record without PICO, a clone; the Output, an
// empty module slot and a module of a type this program lacks that feeds the Output.
static const char* const old_project_hex =
    "42524E58 00000000"                      // BRNX
    "56455253 04000000 00000701"             // VERS
    "42504D20 04000000 00000000"             // "BPM " 0
    "53504544 04000000 00000000"             // SPED 0
    "54475244 04000000 00000000"             // TGRD 0
    "54474432 04000000 03000000"             // TGD2 3
    "4E414D45 04000000 54756E65"             // NAME "Tune", no zero
    "54494D45 04000000 10000000"             // TIME 16
    "5041544E 04000000 02000000"             // PATN 2
    "50445441 08000000 3C410300 00000000"    // PDTA: note 60, velocity 64, module 2
    "5043484E 04000000 01000000"             // PCHN 1
    "504C494E 04000000 01000000"             // PLIN 1
    "5049434F 20000000 0180 0000 0000 0000 0000 0000 0000 0000"
    "                  0000 0000 0000 0000 0000 0000 0000 0000"
    "50585858 04000000 04000000"             // PXXX 4
    "50595959 04000000 08000000"             // PYYY 8
    "50454E44 00000000"                      // PEND
    "504C494E 04000000 04000000"             // slot 1: PLIN, no PICO
    "5043484E 04000000 01000000"
    "50454E44 00000000"
    "50504152 04000000 00000000"             // slot 2: PPAR 0
    "50464646 04000000 01000000"             // PFFF clone
    "50585858 04000000 14000000"             // PXXX 20
    "50454E44 00000000"
    "53464646 04000000 03000000"             // module 0: SFFF exists | output
    "53434F4C 03000000 010203"               // SCOL
    "534C4E4B 04000000 02000000"             // SLNK [2]
    "53454E44 00000000"                      // SEND
    "53454E44 00000000"                      // module 1: empty
    "53464646 04000000 01000000"             // module 2: SFFF exists
    "534E414D 03000000 506164"               // SNAM "Pad"
    "53545950 0B000000 4E6F5375636854797065 00"  // STYP "NoSuchType"
    "4356414C 04000000 05000000"             // CVAL 5
    "53454E44 00000000";

TEST_F(load_test, loads_the_hand_written_fixture) {
    ASSERT_EQ(load(hex(old_project_hex)), 0);
    EXPECT_EQ(e.base_version, BRENIX_OLD_FILE_VERSION);
    EXPECT_EQ(net->base_version, BRENIX_OLD_FILE_VERSION);
    EXPECT_EQ(e.bpm, 125);
    EXPECT_EQ(e.tpl, 6);
    EXPECT_EQ(e.tgrd, 4) << "a time grid of 0 takes the default";
    EXPECT_EQ(e.tgd2, 3);
    EXPECT_STREQ(e.name, "Tune");
    EXPECT_EQ(e.line, 16);
    EXPECT_EQ(e.scroll_request, 1);
    EXPECT_EQ(e.patn, 2);

    ASSERT_NE(e.pats[0], nullptr);
    EXPECT_EQ(e.pats[0]->lines, 1);
    EXPECT_EQ(e.pats[0]->channels, 1);
    EXPECT_EQ(e.pats[0]->icon[0], 0x8001);
    brenix_note* c = cell(0, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->note, 60);
    EXPECT_EQ(c->vel, 0x41);
    EXPECT_EQ(c->mod, 3);
    EXPECT_EQ(e.pats_info[0].x, 4);
    EXPECT_EQ(e.pats_info[0].y, 8);
    EXPECT_EQ(e.pats[1], nullptr) << "a record without PICO makes no pattern but keeps its number";
    EXPECT_EQ(e.pats[2], e.pats[0]);
    EXPECT_EQ(e.pats_info[2].flags & BRENIX_PAT_INFO_CLONE, BRENIX_PAT_INFO_CLONE);
    EXPECT_EQ(e.pats_info[2].x, 20);

    EXPECT_EQ(memcmp(net->mods[0].color, "\x01\x02\x03", 3), 0);
    EXPECT_FALSE(net->mods[1].flags & MSYNTH_FLAG_EXISTS);
    ASSERT_TRUE(net->mods[2].flags & MSYNTH_FLAG_EXISTS);
    EXPECT_STREQ(net->mods[2].name, "Pad");
    EXPECT_EQ(net->mods[2].handler, msynth_default_handler);
    EXPECT_STREQ(net->mods[2].file_type_name, "NoSuchType");
    ASSERT_EQ(net->mods[2].ctls_num, 1u);
    EXPECT_EQ(*net->mods[2].ctls[0].val, 5);
    ASSERT_GE(net->mods[0].input_links_num, 1);
    EXPECT_EQ(net->mods[0].input_links[0], 2);
    EXPECT_EQ(net->mods[2].output_links[0], 0) << "both sides of the link are made";
}

TEST_F(load_test, versions) {
    std::string dir = test_make_dir("versions");
    std::string old_file = hex(old_project_hex);
    struct row {
        const char* name;
        std::string file;
        uint32_t    flags;
        uint32_t    version;
        bool        warning;
    } rows[] = {
        {"no BVER", old_file, 0, BRENIX_OLD_FILE_VERSION, false},
        {"no BVER, keep version", old_file, BRENIX_LOAD_KEEP_VERSION, BRENIX_FILE_VERSION, false},
        {"current", old_file.substr(0, 20) + blk32("BVER", 0x01090502) + old_file.substr(20), 0, 0x01090502, false},
        {"one above", old_file.substr(0, 20) + blk32("BVER", 0x01090503) + old_file.substr(20), 0, 0x01090503, true},
        {"newer but kept", old_file.substr(0, 20) + blk32("BVER", 0x02000000) + old_file.substr(20),
         BRENIX_LOAD_KEEP_VERSION, BRENIX_FILE_VERSION, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir + "/v.brenix";
        ASSERT_TRUE(test_write_file(path, r.file));
        log_mark log;
        ASSERT_EQ(brenix_load_proj(path.c_str(), r.flags, &e), 0);
        net = e.net;
        EXPECT_EQ(e.base_version, r.version);
        EXPECT_EQ(net->base_version, r.version);
        EXPECT_EQ(log.text().find("was created in a newer Brenix v1.9.5.3") != std::string::npos, r.warning);
    }
    EXPECT_EQ(brenix_load_proj((dir + "/missing.brenix").c_str(), 0, &e), -1);
}

// [SECTION] Merges

static std::vector<uint32_t> callback_codes;
static void record_callback(uint32_t code, void*, brenix_engine*) { callback_codes.push_back(code); }

TEST_F(load_test, merged_patterns_land_in_free_slots_with_their_clones) {
    // No audio thread here: the stop runs its command at once.
    brenix_engine_deinit(&e);
    brenix_engine_init(TEST_ENGINE_FLAGS | BRENIX_ENGINE_RUN_COMMANDS_NOW, 44100, nullptr, nullptr, nullptr, nullptr, &e);
    for (int i = 0; i < 3; i++) ASSERT_EQ(brenix_new_pattern(4, 1, i * 4, 0, 0, &e), i);
    kmem_free(e.name);
    e.name = kmem_strdup("Mine");
    e.mscl = 111;
    // The file: patterns 0 and 1, a clone of 0, and other tempo, name and view values.
    brenix_engine other{};
    brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &other);
    ASSERT_EQ(brenix_new_pattern(8, 2, 0, 0, 0, &other), 0);
    ASSERT_EQ(brenix_new_pattern(8, 2, 8, 0, 0, &other), 1);
    ASSERT_EQ(brenix_clone_pattern(0, 16, 0, &other), 2);
    other.bpm = 99;
    other.mscl = 512;
    std::string file = save_proj(&other);
    brenix_engine_deinit(&other);

    e.playing = 1;
    e.callback = record_callback;
    callback_codes.clear();
    ASSERT_EQ(load(file, BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_KEEP_MARKS), 0);
    EXPECT_EQ(e.playing, 0) << "a merge stops playback first";
    ASSERT_GE(callback_codes.size(), 2u);
    EXPECT_EQ(callback_codes.front(), BRENIX_CB_SUSPEND);
    EXPECT_EQ(callback_codes.back(), BRENIX_CB_RESUME);
    e.callback = nullptr;

    ASSERT_NE(e.pats[3], nullptr);
    ASSERT_NE(e.pats[4], nullptr);
    EXPECT_EQ(e.pats[3]->lines, 8);
    EXPECT_EQ(e.pats[5], e.pats[3]);
    EXPECT_EQ(e.pats_info[5].parent, 3);
    for (int s = 3; s <= 5; s++) EXPECT_TRUE(e.pats_info[s].flags & BRENIX_PAT_INFO_MERGED) << "kept mark " << s;
    EXPECT_FALSE(e.pats_info[0].flags & BRENIX_PAT_INFO_MERGED);
    EXPECT_EQ(e.bpm, 125) << "a merge takes no project values";
    EXPECT_STREQ(e.name, "Mine");
    EXPECT_EQ(e.mscl, 111);
}

TEST_F(load_test, a_clone_whose_parent_slot_is_empty_is_removed_not_attached) {
    // The engine has a pattern in slot 1; the file's clone names its own empty slot 1.
    ASSERT_EQ(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
    ASSERT_EQ(brenix_new_pattern(4, 1, 4, 0, 0, &e), 1);
    std::string file = blk("BRNX", "") + blk("PEND", "") + blk("PEND", "") +  // slots 0 and 1 empty
                       blk32("PPAR", 1) + blk32("PFFF", 1) + blk("PEND", "") +  // clone of slot 1
                       blk32("PPAR", 9) + blk32("PFFF", 1) + blk("PEND", "");   // parent beyond the file
    for (uint32_t flags : {(uint32_t)BRENIX_LOAD_MERGE_PATTERNS, 0u}) {
        SCOPED_TRACE(flags);
        log_mark log;
        ASSERT_EQ(load(file, flags), 0);
        for (uint32_t s = 0; s < e.pats_count; s++) {
            if (!e.pats[s]) continue;
            EXPECT_FALSE(e.pats_info[s].flags & BRENIX_PAT_INFO_CLONE) << "slot " << s << " holds a clone";
        }
        EXPECT_EQ(test_count_of(log.text(), "Will be removed."), 2);
    }
}

TEST_F(load_test, a_pasted_clone_finds_its_parent_by_id) {
    ASSERT_EQ(brenix_new_pattern(4, 1, 0, 0, 0, &e), 0);
    uint32_t id = e.pats[0]->id;
    std::string file = blk("BRNX", "") + blk32("PPAR", 0) + blk32("PPR#", id) + blk32("PFFF", 1) +
                       blk32("PXXX", 8) + blk("PEND", "") + blk32("PPAR", 0) + blk32("PPR#", id + 1000) +
                       blk32("PFFF", 1) + blk("PEND", "");
    log_mark log;
    ASSERT_EQ(load(file, BRENIX_LOAD_MERGE_PATTERNS), 0);
    EXPECT_EQ(e.pats[1], e.pats[0]);
    EXPECT_EQ(e.pats_info[1].parent, 0);
    EXPECT_EQ(e.pats[2], nullptr);
    char line[80];
    snprintf(line, sizeof(line), "Can't find parent pat. with ID %x. Clone will be removed.", id + 1000);
    EXPECT_NE(log.text().find(line), std::string::npos);
}

TEST_F(load_test, merged_cells_follow_the_modules_only_when_modules_are_merged) {
    build_song(&e);
    std::string file = save_proj(&e);
    struct row {
        uint32_t flags;
        uint16_t lead_field;  // cell field of the file's module 1 afterwards
    } rows[] = {
        {BRENIX_LOAD_MERGE_PATTERNS, 2},
        {BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_MERGE_MODULES, 0},  // 0: checked below
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.flags);
        int first_free = brenix_get_free_pattern_num(&e);
        uint32_t mods_before = net->mods_num;
        ASSERT_EQ(load(file, r.flags), 0);
        brenix_note* c = cell(first_free, 0, 0);
        ASSERT_NE(c, nullptr);
        if (r.lead_field) {
            EXPECT_EQ(c->mod, r.lead_field);
        } else {
            uint32_t lead = (uint32_t)c->mod - 1;
            ASSERT_TRUE(msynth_get_module(lead, net));
            EXPECT_GE(lead, 4u) << "a new module, not the project's own module 1";
            EXPECT_STREQ(net->mods[lead].name, "Lead");
            EXPECT_GE(net->mods_num, mods_before);
        }
        EXPECT_EQ(cell(first_free, 0, 0)->note, 60);
    }
}

TEST_F(load_test, merged_modules_feed_the_output_but_leave_it_alone) {
    build_song(&e);
    std::string file = save_proj(&e);
    memcpy(net->mods[0].color, "\x44\x55\x66", 3);
    int inputs_before = 0;
    for (int i = 0; i < net->mods[0].input_links_num; i++) inputs_before += net->mods[0].input_links[i] >= 0;
    ASSERT_EQ(load(file, BRENIX_LOAD_MERGE_MODULES), 0);
    EXPECT_EQ(memcmp(net->mods[0].color, "\x44\x55\x66", 3), 0) << "the file's Output record is not applied";
    int inputs = 0;
    for (int i = 0; i < net->mods[0].input_links_num; i++) inputs += net->mods[0].input_links[i] >= 0;
    EXPECT_EQ(inputs, inputs_before * 2) << "the merged Echo, Plain and Delay feed the Output too";
    for (uint32_t m = 0; m < net->mods_num; m++) EXPECT_FALSE(net->mods[m].flags & BRENIX_MODULE_JUST_LOADED);
    // The merged Echo takes the merged Lead as its input, not the project's own Lead.
    for (uint32_t m = 6; m < net->mods_num; m++) {
        if (!(net->mods[m].flags & MSYNTH_FLAG_EXISTS) || strcmp(net->mods[m].name, "Echo A") != 0) continue;
        ASSERT_GE(net->mods[m].input_links_num, 1);
        int32_t src = net->mods[m].input_links[0];
        EXPECT_NE(src, 1);
        ASSERT_TRUE(msynth_get_module((uint32_t)src, net));
        EXPECT_STREQ(net->mods[src].name, "Lead");
    }
}

// [SECTION] Load flags

TEST_F(load_test, first_pattern_flag_puts_the_files_patterns_after_a_new_one) {
    build_song(&e);
    e.patn = 0;
    std::string f0 = save_proj(&e);
    ASSERT_EQ(load(f0, BRENIX_LOAD_FIRST_PATTERN), 0);
    ASSERT_NE(e.pats[0], nullptr);
    EXPECT_EQ(e.pats[0]->lines, 32) << "the new engine's own first pattern";
    ASSERT_NE(e.pats[1], nullptr);
    EXPECT_EQ(e.pats[1]->lines, 16) << "the file's pattern 0";
    EXPECT_EQ(e.patn, 1);
    EXPECT_EQ(e.pats[3], e.pats[1]) << "the clone follows its parent";
}

TEST_F(load_test, other_flags) {
    build_song(&e);
    net->mods[2].visualizer_pars = 12345;
    std::string file = save_proj(&e);

    ASSERT_EQ(load(file, BRENIX_LOAD_KEEP_NAME | BRENIX_LOAD_NO_VISUALISER | BRENIX_LOAD_AUTOSAVE), 0);
    EXPECT_NE(std::string(e.name), "Demo") << "the rebuilt engine's own name stays";
    EXPECT_NE(net->mods[2].visualizer_pars, 12345);
    EXPECT_EQ(e.saved_action_counter, -1);
    EXPECT_EQ(e.saved_net_changes, -1);
    EXPECT_EQ(e.saved_data_changes, -1);

    ASSERT_EQ(load(file, BRENIX_LOAD_SORT_ONCE), 0);
    EXPECT_TRUE(e.flags & BRENIX_ENGINE_SORTED_BY_LOADER);
    ASSERT_EQ(e.sorted_count, 4u);
    EXPECT_EQ(e.sorted[0], 0);
    EXPECT_EQ(e.song_lines, 48) << "the 0-line pattern at 48 ends the song";
    e.pats_info[2].x = 1000;
    brenix_sort_patterns(&e);
    EXPECT_EQ(e.song_lines, 48) << "frozen after the one sort";
}

// [SECTION] Files that are no project, and damaged ones

TEST_F(load_test, a_file_that_is_no_project_changes_nothing) {
    build_song(&e);
    std::string before = save_proj(&e);
    // A MIDI, XM or tagged MOD file its reader refused is told by that reason alone, not called
    // no song, in the log and in the reason the user is given.
    const char* const no_song = "not a project, MIDI, XM or MOD song";
    struct row {
        const char* name;
        std::string file;
        const char* why;
        const char* reason;  // brenix_load_error_text
    } rows[] = {
        {"empty", "", "is no project", no_song},
        {"text", "hello, this is no song at all", "is no project", no_song},
        {"BRNX with a non-zero size", "BRNX" + le32(4) + before.substr(8), "is no project", no_song},
        {"MIDI file", hex("4D546864 00000006 0001 0001 0060"), "holds no track", "the MIDI file holds no track"},
        {"XM file", "Extended Module: song" + std::string(300, '\0'), "damaged header", "the XM header is damaged"},
        {"MOD file with a tag the detector lists (6CHN)",
         test_read_file(test_data_path("mod/load_mod_no_valid_orders.mod")),
         "mod_load(): not a MOD song (order entries)", "not a MOD song (order entries)"},
        {"MOD file with a tag the detector does not list (2CHN)",
         test_read_file(test_data_path("mod/load_mod_shift_base_finetune.mod")),
         "mod_load(): not a MOD song (patterns beyond the end)", "not a MOD song (patterns beyond the end)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_mark log;
        EXPECT_EQ(load(r.file), BRENIX_LOAD_NOT_A_PROJECT);
        EXPECT_STREQ(brenix_load_error_text(BRENIX_LOAD_NOT_A_PROJECT, &e), r.reason);
        EXPECT_EQ(save_proj(&e), before);
        EXPECT_NE(log.text().find(r.why), std::string::npos) << log.text();
        if (strcmp(r.why, "is no project") != 0) {
            EXPECT_EQ(log.text().find("is no project"), std::string::npos);
        }
    }
}

// A path that does not open is told why, each load its own reason (never the last refused
// file's); a FIFO named as a song is refused at once: opening it for reading waited for a
// writer, and the window or the render hung. The loader's question whether a path is its
// file neither waits on a FIFO nor calls a song with a tag only the MOD reader knows
// ("2CHN") an unknown file.
TEST_F(load_test, a_path_that_does_not_open_says_why_at_once) {
    build_song(&e);
    std::string before = save_proj(&e);
    mkdir("a_folder", 0755);
    unlink("a_fifo.xm");
    ASSERT_EQ(mkfifo("a_fifo.xm", 0644), 0);
    ASSERT_TRUE(test_write_file("old.xm", "Extended Module: song" + std::string(300, '\0')));
    ASSERT_TRUE(test_write_file("notes.txt", "no song"));
    struct row {
        const char* what;
        std::string path;
        const char* reason;  // brenix_load_error_text; NULL: the file loads
        bool        ours;    // brenix_is_proj_file
    } rows[] = {
        {"a refused XM song", "1:/old.xm", "the XM header is damaged", true},
        {"a missing file", "1:/no_such_song.xm", "no such file", false},
        {"a folder", "1:/a_folder", "a folder, not a file", false},
        {"a FIFO", "1:/a_fifo.xm", "not a regular file (a pipe, a socket or a device)", false},
        {"a device", "/dev/null", "not a regular file (a pipe, a socket or a device)", false},
        {"no song", "1:/notes.txt", "not a project, MIDI, XM or MOD song", false},
        {"a MOD tag only the MOD reader knows", test_data_path("mod/load_mod_shift_base_finetune.mod"),
         "not a MOD song (patterns beyond the end)", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(brenix_is_proj_file(r.path.c_str()), r.ours);
        int err = brenix_load_proj(r.path.c_str(), 0, &e);
        EXPECT_EQ(err, BRENIX_LOAD_NOT_A_PROJECT);
        EXPECT_STREQ(brenix_load_error_text(err, &e), r.reason);
        EXPECT_EQ(save_proj(&e), before);
    }
    unlink("a_fifo.xm");
    rmdir("a_folder");
}

// The bytes with part written over them at offset at.
static std::string patched(std::string bytes, size_t at, const std::string& part) {
    return bytes.replace(at, part.size(), part);
}

// A file the detector knows no type of is claimed as a MOD song by a tag that trackers write
// (digits where the MOD reader's rule takes any byte: "2CHN", "16CN") and refused with the
// reader's reason, or loaded; or by a layout that passes the reader's checks. The reader's
// looser rule claimed an instrument whose sample data holds "CN" at 1082 and a text with
// "MIKE" at 1080, and refused them forever, where they had loaded as a Sampler or been told
// no song. Asking logs nothing: the MOD checks logged a refusal of an instrument that then
// loaded as a Sampler.
TEST_F(load_test, only_a_tag_trackers_write_claims_an_unknown_file) {
    const std::string xi = test_read_file(test_data_path("xi/SampleChange_ins02.xi"));
    const std::string flt8 = test_read_file(test_data_path("mod/gen_flt8.mod"));
    std::string text;
    while (text.size() < 1200) text += "a line of text, no song\n";
    struct row {
        const char* what;
        std::string bytes;
        bool        ours;    // brenix_is_proj_file
        const char* reason;  // brenix_load_error_text when ours; NULL: the file loads
    } rows[] = {
        {"an instrument", xi, false, nullptr},
        {"an instrument with \"CN\" at 1082", patched(xi, 1082, "CN"), false, nullptr},
        {"a text with \"MIKE\" at 1080", patched(text.substr(0, 1200), 1080, "MIKE"), false, nullptr},
        {"a song whose layout passes the checks, whatever its tag (ABCN)", patched(flt8, 1080, "ABCN"), true, nullptr},
        {"2CHN", test_read_file(test_data_path("mod/load_mod_shift_base_finetune.mod")), true,
         "not a MOD song (patterns beyond the end)"},
        {"16CN", patched(flt8, 1080, "16CN"), true, nullptr},
        {"OKTA", patched(flt8, 1080, "OKTA"), true, "not a MOD song (patterns beyond the end)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(test_write_file("claimed.bin", r.bytes));
        EXPECT_EQ(kfs_get_file_format("1:/claimed.bin", 0), KFS_FILE_FMT_UNKNOWN);
        log_mark asking;
        EXPECT_EQ(brenix_is_proj_file("1:/claimed.bin"), r.ours);
        EXPECT_EQ(asking.text(), "") << "the question refuses nothing, so it logs no refusal";
        if (!r.ours) continue;
        int err = brenix_load_proj("1:/claimed.bin", 0, &e);
        EXPECT_EQ(err, r.reason ? BRENIX_LOAD_NOT_A_PROJECT : 0);
        EXPECT_STREQ(brenix_load_error_text(err, &e), r.reason ? r.reason : "");
    }
    unlink("claimed.bin");
}

TEST_F(load_test, readable_oddities_load) {
    std::string head = blk("BRNX", "");
    std::string icon = blk("PICO", std::string(32, '\0'));
    struct row {
        const char* name;
        std::string file;
        void (*check)(brenix_engine* e);
    } rows[] = {
        {"a pattern that ends before line 0", head + blk32("PLIN", 8) + blk32("PCHN", 1) + icon + blk32("PXXX", -20) +
                                                  blk("PEND", ""),
         [](brenix_engine* e) {
             ASSERT_NE(e->pats[0], nullptr);
             brenix_sort_patterns(e);
             EXPECT_EQ(e->song_lines, 0);
             EXPECT_EQ(brenix_get_proj_frames(e), 0);
         }},
        {"a pattern record without PDTA gets empty cells",
         head + blk32("PLIN", 4) + blk32("PCHN", 2) + icon + blk("PEND", ""),
         [](brenix_engine* e) {
             ASSERT_NE(e->pats[0], nullptr);
             EXPECT_EQ(brenix_get_pattern_note(0, 1, 3, e)->note, 0);
         }},
        {"a NAME without its zero", head + blk("NAME", "abc"), [](brenix_engine* e) { EXPECT_STREQ(e->name, "abc"); }},
        {"an input naming an empty module slot is dropped",
         head + blk32("SFFF", 3) + blk("SEND", "") + blk32("SFFF", 1) + blk32("SLNK", 5) + blk("SEND", ""),
         [](brenix_engine* e) { EXPECT_EQ(e->net->mods[1].input_links[0], -1); }},
        {"a stored link position far beyond every list",
         head + blk32("SFFF", 3) + blk("SEND", "") + blk32("SFFF", 1) + blk("SEND", "") + blk32("SFFF", 1) +
             blk32("SLNK", 1) + blk32("SLnK", 60000) + blk("SEND", ""),
         [](brenix_engine* e) { EXPECT_LT(e->net->mods[1].output_links_num, 8); }},
        {"selection naming nothing", head + blk32("SELS", 40) + blk32("LGEN", 40) + blk32("PATN", 40),
         [](brenix_engine* e) {
             EXPECT_EQ(e->sels, 0);
             EXPECT_EQ(e->lgen, -1);
             EXPECT_EQ(e->patn, 0);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(load(r.file), 0);
        r.check(&e);
    }
}

// Blocks of a valid file with one replaced; each damaged file is refused whole.
TEST_F(load_test, a_damaged_file_leaves_the_project_as_it_was) {
    build_song(&e);
    std::string before = save_proj(&e);
    std::string head = blk("BRNX", "");
    std::string icon = blk("PICO", std::string(32, '\0'));
    std::string pattern = blk32("PLIN", 4) + blk32("PCHN", 2) + icon;
    struct row {
        const char* name;
        std::string file;
        int         code;
    } rows[] = {
        {"PDTA shorter than lines x tracks", head + blk("PDTA", std::string(63, 'x')) + pattern + blk("PEND", ""), 8},
        {"lines beyond a pattern", head + blk32("PLIN", 0x7FFFFFFF) + blk32("PCHN", 1) + icon + blk("PEND", ""), 8},
        {"negative lines", head + blk32("PLIN", -4) + blk32("PCHN", 1) + icon + blk("PEND", ""), 8},
        {"tracks beyond a pattern", head + blk32("PLIN", 4) + blk32("PCHN", 33) + icon + blk("PEND", ""), 8},
        {"lines x tracks x 8 wrapping 32 bits",
         head + blk("PDTA", "") + blk32("PLIN", 0x20000000) + blk32("PCHN", 16) + icon + blk("PEND", ""), 8},
        {"huge PXXX", head + pattern + blk32("PXXX", 0x7FFFFF00) + blk("PEND", ""), 8},
        {"huge negative PYYY", head + pattern + blk32("PYYY", 0x80000000) + blk("PEND", ""), 8},
        {"huge TIME", head + blk32("TIME", 0x7FFFFFFF), 8},
        {"PICO under 32 bytes", head + blk32("PLIN", 4) + blk32("PCHN", 2) + blk("PICO", std::string(31, 'i')) +
                                    blk("PEND", ""), 8},
        {"PFGC under 3 bytes", head + pattern + blk("PFGC", "ab") + blk("PEND", ""), 8},
        {"a number block under 4 bytes", head + blk("PLIN", "ab"), 8},
        {"CHNM not below CHNK", head + blk32("SFFF", 3) + blk32("CHNK", 2) + blk32("CHNM", 2) + blk("SEND", ""), 8},
        {"chunk blocks before CHNK", head + blk32("SFFF", 3) + blk32("CHNM", 0) + blk("CHDT", "x") + blk("SEND", ""),
         8},
        {"a link list longer than any net's", head + blk32("SFFF", 3) + blk("SLNK", std::string(4 * 70000, '\xFF')) +
                                                   blk("SEND", ""), 8},
        {"a block size beyond the file", head + "PDTA" + le32(0xFFFFFF00) + "xyz", 2},
        {"a size word cut", head + "PDTA" + "\x01\x02", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_mark log;
        EXPECT_EQ(load(r.file), r.code);
        EXPECT_EQ(save_proj(&e), before);
        EXPECT_NE(log.text().find("brenix_load_proj_from_fd() error " + std::to_string(r.code)), std::string::npos);
    }
}

TEST_F(load_test, a_file_cut_anywhere_loads_whole_blocks_or_changes_nothing) {
    build_song(&e);
    std::string file = save_proj(&e);
    brenix_engine_deinit(&e);
    brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
    ASSERT_EQ(brenix_new_pattern(5, 5, 5, 5, 5, &e), 0);
    std::string before = save_proj(&e);
    // A file cut at a block boundary, or inside the next block's id, reads as a shorter
    // project (the format has no end mark); cut anywhere else it is refused.
    std::vector<size_t> last_boundary(file.size() + 1, 0);
    for (size_t pos = 0, start = 0; pos <= file.size(); pos++) {
        if (pos == start && pos + 8 <= file.size()) {
            uint32_t size;
            memcpy(&size, file.data() + pos + 4, 4);
            start = pos + 8 + size;
            last_boundary[pos] = pos;
        } else {
            last_boundary[pos] = pos == start ? pos : last_boundary[pos - 1];
        }
    }
    for (size_t cut = 8; cut <= file.size(); cut++) {
        SCOPED_TRACE(cut);
        int r = load(file.substr(0, cut));
        if (cut - last_boundary[cut] < 4) {
            ASSERT_EQ(r, 0);
            ASSERT_EQ(load(before), 0);
        } else {
            ASSERT_EQ(r, BRENIX_LOAD_ERR_READ);
            ASSERT_EQ(save_proj(&e), before);
        }
    }
}

TEST_F(load_test, random_bytes_after_the_magic_never_harm_the_project) {
    build_song(&e);
    std::string before = save_proj(&e);
    uint32_t seed = 12345;
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        std::string file = blk("BRNX", "");
        size_t n = 8 + (i * 37) % 600;
        for (size_t k = 0; k < n; k++) {
            seed = seed * 1103515245 + 12345;
            file += (char)(seed >> 16);
        }
        if (load(file) != 0) {
            ASSERT_EQ(save_proj(&e), before);
        } else {
            ASSERT_EQ(load(before), 0);
        }
    }
}

// Every allocation of a load fails once in turn: each load ends with a consistent engine
// that frees all it holds (the fixture's TearDown checks the memory).
TEST_F(load_test, running_out_of_memory_anywhere_ends_cleanly) {
    build_song(&e);
    std::string file = save_proj(&e);
    for (uint32_t flags : {0u, (uint32_t)(BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS)}) {
        SCOPED_TRACE(flags);
        int result = -100;
        for (uint64_t extra = 0; result != 0; extra += 512) {
            ASSERT_LT(extra, 64u << 20) << "the load never succeeded";
            // A full load goes into an empty engine, so the rebuild itself runs short too;
            // a merge goes into the song.
            brenix_engine_deinit(&e);
            brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
            if (flags) build_song(&e);
            kfs_fd f = bytes_file(file);
            kmem_set_test_limit(kmem_get_usage() + extra);
            result = brenix_load_proj_from_fd(f, flags, &e);
            kmem_set_test_limit(0);
            close_bytes(f);
            ASSERT_FALSE(save_proj(&e).empty());  // walks every pattern and module
        }
    }
}
