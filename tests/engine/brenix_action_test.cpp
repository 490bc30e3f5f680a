// tests/engine/brenix_action_test.cpp: the undoable edit actions. One property table over
// every action type: with S0 the project saved into a memory file before the edit, the do
// gives S1, the undo S0 byte for byte and the redo S1 byte for byte. Then short sequences of
// edits, undos and redos that must give back the project recorded at every step, the cursor
// moves of the track edits, actions that must fail and leave nothing recorded, the refresh-only
// types, removing a pattern with clones, stopping and locking, and memory running out at
// every allocation of a do, an undo and a redo (the song must stay as it was each time).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "action_test_support.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth_types.h"

// Runs the engine's undo manager through add(), which saves the project with save_proj, can cap
// kmem a set number of bytes above current usage, and hands the action to undo_add_action. Each
// test then compares save_proj or history_image snapshots through image_diff against snapshots
// taken at known points of the history. The action_test fixture builds one fixed song per test,
// and TearDown requires kmem usage to return to its starting value, so every action's data must
// end up freed by the history or by add(). action_cases() is shared by two tests: each case's
// prepare runs before S0 is taken, and its edit makes the caller's change and adds the action.
// fresh_song resets the engine between cases. The memory tests set g_add_limit only around an edit
// and allocate the history ring first, so the limit falls on the action itself.
static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_action_test_log.txt"));

// [SECTION] Building actions

// What add() does besides adding: keeps the project as it stood just before the action
// (after the caller's own change), and runs the action under a memory limit (bytes above
// the usage at that moment; 0 = none).
static std::string g_before_add;
// Read only inside add(). The memory tests set it around one edit and put it back to 0 at once, so
// every other add() runs without a limit.
static uint64_t    g_add_limit = 0;

// Takes the action by value and passes undo_add_action a pointer to that local copy. On success
// a.data belongs to the history; on a refusal add() frees it here, which is what lets TearDown's
// leak check pass for refused rows. With usage at 1000 bytes and g_add_limit 24, allocations may
// reach 1024 bytes during the add.
static int add(brenix_engine* e, undo_action a) {
    // Taken after an edit lambda has made its own change, so in caller_made_it cases it should
    // already equal S1. The memory tests compare a failed do against it.
    g_before_add = save_proj(e);
    if (g_add_limit) kmem_set_test_limit(kmem_get_usage() + g_add_limit);
    int r = undo_add_action(&a, &e->undo);
    // Cleared whether or not the add succeeded, so the saves that follow and TearDown run without
    // a limit.
    kmem_set_test_limit(0);
    if (r != 0) kmem_free(a.data);  // a refused action's data stays the caller's
    return r;
}

// Returns a pointer into the live cells, so writes through it change the song outside the history.
// The arguments are pattern slot, track, then line.
static brenix_note* cell(brenix_engine* e, int slot, int track, int line) {
    return brenix_get_pattern_note(slot, track, line, e);
}

// [SECTION] The song every case starts from

// Patterns: 0 "Intro" 16 x 4 at line 0, slot 1 empty, 2 of 7 lines, 3 a clone of 0, 4 of
// 8 lines, 5 a clone of 2. Modules: 1 Test synth, 2 Echo, 3 plain, slot 4 empty, 5 Delay;
// links 1 -> 2 -> Output, 3 -> Output, 5 -> Output, 1 -> 5, so every list has a free entry.
static void build_song(brenix_engine* e) {
    msynth_net* net = e->net;
    name_song(e);
    e->bpm = 140;
    // brenix_new_pattern returns the slot it filled. The asserts pin slots 0-5 because every case
    // addresses patterns by these numbers: the first argument is the line count and the second the
    // track count, as the shrink and expand cases rely on.
    ASSERT_EQ(brenix_new_pattern(16, 4, 0, 0, 11, e), 0);
    ASSERT_EQ(brenix_new_pattern(4, 1, 0, 0, 12, e), 1);
    ASSERT_EQ(brenix_new_pattern(7, 2, 16, 40, 13, e), 2);
    // Slot 3 shares pattern 0's cells, which the removal test checks later as e->pats[3] ==
    // e->pats[0].
    ASSERT_EQ(brenix_clone_pattern(0, 32, 0, e), 3);
    ASSERT_EQ(brenix_new_pattern(8, 3, 48, 80, 14, e), 4);
    ASSERT_EQ(brenix_clone_pattern(2, 64, 40, e), 5);
    // Removing slot 1 after slots 2-5 exist leaves a hole. The tests use it as the empty slot:
    // cell actions on pattern 1, and moves or value edits whose current slot is 1.
    brenix_remove_pattern(1, e);
    brenix_set_pattern_name(0, "Intro", e);
    for (int l = 0; l < 16; l++)
        for (int t = 0; t < 4; t++)
            *cell(e, 0, t, l) = {(uint8_t)(40 + l + t), (uint8_t)(l * 8), (uint16_t)(l % 3 == 0 ? 2 : 3), 0,
                                 (uint8_t)t, (uint16_t)(l * 256 + t)};
    // Track 1 of pattern 2 gets notes 60-66 on module field 6, that is module 5. The project remap
    // case later rewrites these cells through clone slot 5 as well.
    for (int l = 0; l < 7; l++) *cell(e, 2, 1, l) = {(uint8_t)(60 + l), 0, 6, 0x0F, 0, (uint16_t)l};
    *cell(e, 4, 2, 7) = {128, 0, 2, 0, 0, 0};
    // The current pattern is slot 4. When pattern 0 and its clone are removed, the removal test
    // can see it follow its pattern down to slot 2.
    e->patn = 4;
    e->restart_line = 3;

    // With -1, msynth_add_module picks the slot and returns it. The asserts fix modules 1-5, with
    // 0 being the Output. The two numbers after the 0 are the position, which case 22 passes back
    // as the old x and y of module 2 (20, 10).
    ASSERT_EQ(msynth_add_module(-1, test_synth, "Lead", 0, 10, 10, 1, 125, 6, net), 1);
    ASSERT_EQ(msynth_add_module(-1, msynth_find_module_type("Echo"), "Echo A", 0, 20, 10, 0, 125, 6, net), 2);
    ASSERT_EQ(msynth_add_module(-1, nullptr, "Plain", 0, 30, 10, 0, 125, 6, net), 3);
    // Module 4 is added only to be removed, leaving slot 4 as an empty hole between live modules
    // for the empty-slot rows.
    ASSERT_EQ(msynth_add_module(-1, nullptr, "Gone", 0, 0, 0, 0, 125, 6, net), 4);
    ASSERT_EQ(msynth_add_module(-1, msynth_find_module_type("Delay"), "Delay A", 0, 40, 10, 2, 125, 6, net), 5);
    msynth_remove_module(4, net);
    // v[0] = 77 is the value the failed-change test expects to read back through controller 0 of
    // module 1.
    int32_t* v = ((test_synth_data*)net->mods[1].data)->v;
    v[0] = 77;
    v[3] = 900;
    // msynth_toggle_link takes the receiving module first and the sending one second, so (2, 1)
    // makes 1 -> 2 and (0, 1) at the test below adds 1 to the Output's input list.
    msynth_toggle_link(2, 1, net);
    msynth_toggle_link(0, 2, net);
    msynth_toggle_link(0, 3, net);
    msynth_toggle_link(0, 5, net);
    msynth_toggle_link(5, 1, net);
    // Gives module 2 a chunk holding "abc", so images also cover chunk data and any action that
    // saves or restores module 2 must carry it.
    msynth_new_chunk(2, 1, 3, 0, 0, net);
    memcpy(msynth_get_chunk(2, 1, net), "abc", 3);
    // The selected module, which case 36 hands to the load action.
    e->sels = 2;
}

// A project of one named pattern and one Echo feeding its Output, for merges.
static std::string merge_file() {
    // A separate engine, so the merge source never shares memory with the fixture's song.
    brenix_engine other{};
    brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &other);
    brenix_new_pattern(4, 2, 100, 120, 21, &other);
    brenix_set_pattern_name(0, "Pasted", &other);
    *cell(&other, 0, 1, 2) = {50, 10, 2, 0, 0, 0};
    msynth_add_module(-1, msynth_find_module_type("Echo"), "Echo M", 0, 300, 30, 0, 125, 6, other.net);
    // Links Echo M (module 1 of the other engine) into its Output, so the merge also brings in a
    // link.
    msynth_toggle_link(0, 1, other.net);
    std::string bytes = save_proj(&other);
    // Frees the other engine's kmem before returning, so only the fixture's engine is left for
    // TearDown's usage check.
    brenix_engine_deinit(&other);
    return bytes;
}

// A module file of a Delay named "Loaded".
static std::string module_file() {
    brenix_engine other{};
    brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &other);
    msynth_add_module(-1, msynth_find_module_type("Delay"), "Loaded", 0, 0, 0, 0, 125, 6, other.net);
    // Saves module 1, the only module added to the other engine.
    std::string bytes = save_module(1, 0, &other);
    brenix_engine_deinit(&other);
    return bytes;
}

// The recorder's data for one pattern "Keys" of 4 lines and 2 tracks at line 80.
static void* record_data() {
    brenix_pattern_image_info ih = {0, 0, 80, 100};
    brenix_pattern_image_head h;
    memset(&h, 0, sizeof(h));
    // Four lines by two tracks gives eight notes, the size of cells below.
    h.cells_size = 4 * 2 * sizeof(brenix_note);
    h.data_xsize = h.channels = 2;
    h.data_ysize = h.lines = 4;
    h.ysize = 32;
    h.flags = BRENIX_PAT_FLAG_NO_ICON;
    // Five bytes: "Keys" plus its terminating zero, which std::string("Keys", 5) keeps.
    h.name_size = 5;
    brenix_make_pattern_icon(h.icon, 5);
    h.bg[0] = 255;
    h.bg[1] = h.bg[2] = 128;
    brenix_note cells[8] = {};
    // Two non-empty cells, so the injected pattern differs from an empty one in the image.
    cells[2] = {61, 65, 2, 0, 0, 0};
    cells[7] = {128, 0, 2, 0, 0, 0};
    std::string d(4, '\xFF');  // the result slot
    d += std::string((const char*)&ih, sizeof(ih)) + std::string((const char*)&h, sizeof(h)) +
         std::string((const char*)cells, sizeof(cells)) + std::string("Keys", 5);
    // bytes_block returns the bytes as an action data block, which the history frees once it takes
    // the action.
    return bytes_block(d);
}

// Each test starts from build_song's song and must give back all memory it took, including memory
// held by the history.
class action_test : public ::testing::Test {
protected:
    brenix_engine e{};
    uint64_t      usage = 0;
    void SetUp() override {
        // Taken before init, so the engine's own allocations count as leaks unless deinit frees
        // them.
        usage = kmem_get_usage();
        brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        build_song(&e);
    }
    void TearDown() override {
        // Clears any limit a test left behind, so deinit can run.
        kmem_set_test_limit(0);
        brenix_engine_deinit(&e);
        // Fails the test if the actions, the history or the helpers left any kmem allocation
        // behind.
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
    std::string image() { return save_proj(&e); }
};

// [SECTION] The property table

struct action_case {
    // Starts with the action type number, which the property test reads with atoi to check
    // coverage, e.g. "19 remove a clone" gives 19.
    const char* name;
    std::function<void(brenix_engine*)> prepare;  // part of S0 (selections, mutes)
    std::function<int(brenix_engine*)>  edit;     // the caller's change and the action
    bool caller_made_it = false;                  // the first do finds the change made
};

// Builds the table fresh on each call. The lambdas reach the engine only through their parameter,
// so the same table runs against any reset engine.
static std::vector<action_case> action_cases() {
    auto none = [](brenix_engine*) {};
    return {
        {"0 set note", none, [](brenix_engine* e) {
             brenix_note n = {70, 100, 4, 0, 0, 0};
             return add(e, act(BRENIX_ACTION_SET_NOTE, 0, cursor(3, 2), cell_lo(n), cell_hi(n)));
         }},
        {"1 set note and step over the end", none, [](brenix_engine* e) {
             brenix_note n = {71, 0, 2, 0, 0, 0};
             return add(e, act(BRENIX_ACTION_SET_NOTE_STEP, 2u << 24, cursor(14, 1), cell_lo(n), cell_hi(n)));
         }},
        {"2 insert", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_TRACK_INSERT_NOTE, 0, cursor(3, 1))); }},
        {"2 insert on the last line", none,
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_TRACK_INSERT_NOTE, 0, cursor(15, 3))); }},
        {"3 backspace", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_TRACK_DELETE_NOTE, 0, cursor(6, 0))); }},
        {"3 backspace on line 0", none,
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_TRACK_DELETE_NOTE, 0, cursor(0, 2))); }},
        {"4 block swap", none, [](brenix_engine* e) {
             brenix_note cells[8];
             for (int i = 0; i < 8; i++) cells[i] = {(uint8_t)(90 + i), 0, 5, 0, 0, 0};
             // write_block_data(0, 4, 0, 16) in the transpose case covers all 4 tracks and 16
             // lines of pattern 0. The eight cells here fit the block (1, 3, 2, 6) the same way,
             // two tracks by four lines.
             return add(e, act(BRENIX_ACTION_PAT_WRITE_BLOCK, 0, 0, 3, 0, 0, write_block_data(1, 3, 2, 6, cells)));
         }},
        {"4 transpose", none, [](brenix_engine* e) {
             // par4 gives the transpose amount and the block covers the whole of pattern 0.
             return add(e, act(BRENIX_ACTION_PAT_WRITE_BLOCK, 0, 0, BRENIX_BLOCK_OP_TRANSPOSE, 100, 0,
                               write_block_data(0, 4, 0, 16)));
         }},
        {"4 remap in the block", none, [](brenix_engine* e) {
             // Module 1 (field 2) becomes module 2 (field 3), which some cells hold already.
             return add(e, act(BRENIX_ACTION_PAT_WRITE_BLOCK, 0, 0, BRENIX_BLOCK_OP_REMAP, 1 | 2 << 10, 0,
                               write_block_data(0, 3, 0, 12)));
         }},
        {"4 remap in the project", none, [](brenix_engine* e) {
             // 5 | 1 << 10 maps module 5 (field 6) to module 1. With BRENIX_REMAP_PROJECT the
             // one-cell block does not limit it, so pattern 2's track 1 and its clone in slot 5
             // change too.
             return add(e, act(BRENIX_ACTION_PAT_WRITE_BLOCK, 0, 0, BRENIX_BLOCK_OP_REMAP,
                               (int32_t)(5 | 1 << 10 | BRENIX_REMAP_PROJECT), 0, write_block_data(0, 1, 0, 1)));
         }},
        {"5 clear pattern", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_SWAP_DATA, 0)); }},
        {"6 shrink an odd pattern", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_SHRINK, 2)); }},
        {"7 expand", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_EXPAND, 2)); }},
        {"8 slice", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_SLICE, 0, 0, 5)); }},
        {"9 track values", none, [](brenix_engine* e) {
             // The old values are collected before the caller writes l * 7 into track 1. The
             // action carries the old ones, and undo must put them back.
             std::vector<uint16_t> old;
             for (int l = 0; l < 16; l++) {
                 old.push_back(cell(e, 0, 1, l)->ctl_val);
                 cell(e, 0, 1, l)->ctl_val = (uint16_t)(l * 7);
             }
             // par3 names the track (1). The first do leaves the written values alone, as the test
             // further down shows for track 0.
             return add(e, act(BRENIX_ACTION_TRACK_SET_VALUES, 0, 0, 1, 0, 0, block_of(old)));
         }, true},
        {"10 resize", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_RESIZE, 0, 0, 2, 24)); }},
        {"11 icon", none, [](brenix_engine* e) {
             // Sixteen 16-bit rows of icon data for pattern 2.
             return add(e, act(BRENIX_ACTION_PAT_ICON, 2, 0, 0, 0, 0, block_of(std::vector<uint16_t>(16, 0x8181))));
         }},
        {"12 colours", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_COLORS, 4, 0, 0x7F102030, 0x405060)); }},
        {"13 name", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_NAME, 2, 0, 0, 0, 0, kmem_strdup("Verse"))); }},
        {"14 pattern flags", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_FLAGS, 4, 0, 5)); }},
        {"15 move", [](brenix_engine* e) {
             // Selections are made in prepare so they belong to S0, and the undo must not clear
             // them.
             e->pats_info[2].flags |= BRENIX_PAT_INFO_SELECTED;
             e->pats_info[4].flags |= BRENIX_PAT_INFO_SELECTED;
         },
         [](brenix_engine* e) {
             // Triples of slot, old x and old y: pattern 2 was at 16, 40 and pattern 4 at 48, 80
             // in build_song.
             std::vector<int32_t> t = {2, 16, 40, 4, 48, 80};
             e->pats_info[2].x = 20;
             e->pats_info[4].y = 90;
             // par1 names the current pattern and par3 counts the triples. The caller has already
             // moved both patterns.
             return add(e, act(BRENIX_ACTION_PAT_MOVE, 2, 0, 2, 0, 0, block_of(t)));
         }, true},
        {"16 unmute all patterns", [](brenix_engine* e) {
             e->pats_info[2].flags |= BRENIX_PAT_INFO_MUTE;
             e->pats_info[4].flags |= BRENIX_PAT_INFO_SOLO;
             // Recomputes the engine-wide solo state after setting SOLO by hand, so S0 holds a
             // consistent solo flag for the unmute to clear.
             brenix_update_solo_flag(e);
         },
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_UNMUTE_ALL)); }},
        {"17 toggle mute", [](brenix_engine* e) {
             e->pats_info[2].flags |= BRENIX_PAT_INFO_SELECTED;
             e->pats_info[4].flags |= BRENIX_PAT_INFO_SELECTED;
         },
         [](brenix_engine* e) {
             // par1 counts the listed slots (2 and 4) and par2 is the flag to toggle.
             return add(e, act(BRENIX_ACTION_PAT_TOGGLE_FLAGS, 2, BRENIX_PAT_INFO_MUTE, 4, 0, 0, block_of(std::vector<int32_t>{2, 4})));
         }},
        {"18 new pattern", none,
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_NEW, 1, 0, 8, 2, 0, block_of(std::vector<int32_t>{100, 10, 77}))); }},
        // Removing a clone frees no cells, so the renumbering list is what needs memory.
        {"19 remove a clone", none,
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_DELETE, 1, 0, 4, 0, 0, block_of(std::vector<int32_t>{3}))); }},
        {"19 remove a pattern and its clone", none,
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_PAT_DELETE, 2, 1, 4, 0, 0, block_of(std::vector<int32_t>{0, 3}))); }},
        {"20 clone", [](brenix_engine* e) {
             e->pats_info[2].flags |= BRENIX_PAT_INFO_SELECTED;
             e->pats_info[4].flags |= BRENIX_PAT_INFO_SELECTED;
         },
         [](brenix_engine* e) {
             return add(e, act(BRENIX_ACTION_PAT_CLONE, 2, 0, 4, 0, 0, block_of(std::vector<int32_t>{2, 4, 0, 0})));
         }},
        {"21 inject a recorded pattern", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_RECORD, 1, 1, 0, 0, 0, record_data())); }},
        {"22 move module", none, [](brenix_engine* e) {
             // The caller moves module 2 first. The action gets the old position (20, 10) from
             // build_song, so the first do must leave 99, 77.
             e->net->mods[2].x = 99;
             e->net->mods[2].y = 77;
             return add(e, act(BRENIX_ACTION_MOD_MOVE, 2, 20, 10));
         }, true},
        {"23 module flags", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_MSB, 2, MSYNTH_FLAG_MUTE, 0)); }},
        {"24 unmute all modules", [](brenix_engine* e) {
             // Bypass and solo are set along with mute, so the unmute-all action has more than one
             // flag to clear and to restore.
             e->net->mods[2].flags |= MSYNTH_FLAG_MUTE;
             e->net->mods[5].flags |= MSYNTH_FLAG_BYPASS | MSYNTH_FLAG_SOLO;
         },
         [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_UNMUTE_ALL, 2)); }},
        {"25 finetune", none, [](brenix_engine* e) {
             // Set before add(), so the first do must leave -30 and 12 in place and the undo must
             // bring back the earlier pair.
             e->net->mods[5].finetune = -30;
             e->net->mods[5].relnote = 12;
             return add(e, act(BRENIX_ACTION_MOD_FINETUNE, 5, 0, 0));
         }, true},
        {"26 module name", none, [](brenix_engine* e) {
             // The module already has its new name; the action carries the old name "Echo A" as a
             // byte block.
             msynth_rename_module(2, "Echo the Second", e->net);
             return add(e, act(BRENIX_ACTION_MOD_NAME, 2, 0, 0, 0, 0, bytes_block("Echo A")));
         }, true},
        {"27 module colour", none, [](brenix_engine* e) {
             // Packs the old colour as color[0] in the low byte, color[1] in the next and color[2]
             // in the third, so the undo has the three bytes in one word.
             uint32_t old = e->net->mods[3].color[0] | e->net->mods[3].color[1] << 8 | e->net->mods[3].color[2] << 16;
             e->net->mods[3].color[0] = 1;
             e->net->mods[3].color[2] = 3;
             return add(e, act(BRENIX_ACTION_MOD_COLOR, 3, old));
         }, true},
        {"28 module layer", none, [](brenix_engine* e) {
             // The old layer 0 goes in par2 after the caller sets z to 5.
             e->net->mods[3].z = 5;
             return add(e, act(BRENIX_ACTION_MOD_LAYER, 3, 0));
         }, true},
        {"29 module scale", none, [](brenix_engine* e) {
             // The old scale 256 goes in par2 after the caller sets 512.
             e->net->mods[3].scale = 512;
             return add(e, act(BRENIX_ACTION_MOD_SCALE, 3, 256));
         }, true},
        {"30 visualisation", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_VISUALIZER, 5, 0x12345)); }},
        {"31 MIDI in", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_MIDI_IN, 1, 0x3)); }},
        {"32 link", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_LINK, 3, 5)); }},
        // Module 1 has no input list yet: the toggle needs memory for it.
        {"32 link into a module without inputs", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_LINK, 3, 1)); }},
        {"33 new module", none, [](brenix_engine* e) {
             // The type index takes the low 16 bits of par2, with 2 packed above it. 200, 50 is
             // the position.
             return add(e, act(BRENIX_ACTION_MOD_ADD, 0, (uint32_t)type_index("Echo") | 2u << 16, 200, 50, 2));
         }},
        {"34 remove module", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_REMOVE, 2)); }},
        {"34 remove the Test synth", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_REMOVE, 1)); }},
        {"35 change module", none, [](brenix_engine* e) {
             int r = add(e, act(BRENIX_ACTION_MOD_RANDOMIZE, 1));
             if (r != 0) return r;  // the caller changes the module once the old state is kept
             // These writes come after add(), so S1 holds them. The table's redo check then needs
             // 3, 4 and -99 to come back after every undo.
             int32_t* v = ((test_synth_data*)e->net->mods[1].data)->v;
             v[0] = 3;
             v[1] = 4;
             v[2] = -99;
             return r;
         }},
        {"36 load module", none, [](brenix_engine* e) {
             // -1 lets the loader pick the slot. It takes 4, the hole build_song left, which the
             // EXPECT pins.
             int n = load_module(module_file(), -1, 64, 64, 1, 0, e);
             EXPECT_EQ(n, 4);
             // par1 is the slot just filled and par2 the selection at the time of the add.
             return add(e, act(BRENIX_ACTION_MOD_LOAD, (uint32_t)n, (uint32_t)e->sels));
         }, true},
        {"37 exchange modules", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_EXCHANGE, 3, 5)); }},
        // Linked to each other: each slot's links come back once, none is toggled away.
        {"37 exchange two linked modules", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_MOD_EXCHANGE, 1, 2)); }},
        {"38 controller MIDI map", none, [](brenix_engine* e) {
             // Both words are built with msynth's own packing helpers, so the case does not depend
             // on their bit layout.
             return add(e, act(BRENIX_ACTION_CTL_MIDI_MAP, 1, 3, (int32_t)msynth_midi_binding(MSYNTH_MIDI_CONTROL_CHANGE, 2, 1),
                               (int32_t)msynth_midi_pars(7, 10, 190)));
         }},
        {"39 merge a project", none, [](brenix_engine* e) {
             // The merge happens before the action is added and S0 is taken before it. The undo
             // must take the merged pattern, module and link out again.
             EXPECT_EQ(load_proj(merge_file(), BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_KEEP_MARKS, e), 0);
             return add(e, act(BRENIX_ACTION_SNAPSHOT, 0, 0, 1));
         }},
        {"40 restart line", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_RESTART_LINE, 12)); }},
        {"41 sync flags", none, [](brenix_engine* e) { return add(e, act(BRENIX_ACTION_SYNC_FLAGS, 0x3F)); }},
    };
}

// Deinit before init, so the old song's memory is freed and the next case starts from the same
// song.
static void fresh_song(brenix_engine* e) {
    brenix_engine_deinit(e);
    brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, e);
    build_song(e);
}

TEST_F(action_test, every_type_undoes_to_S0_and_redoes_to_S1_byte_for_byte) {
    std::vector<action_case> cases = action_cases();
    for (const action_case& ac : cases) {
        // Every assert below is labelled with the case's name.
        SCOPED_TRACE(ac.name);
        fresh_song(&e);
        // Runs before S0 is taken, so selections and mutes belong to the state the undo must
        // restore.
        ac.prepare(&e);
        std::string s0 = image();
        ASSERT_EQ(ac.edit(&e), 0);
        std::string s1 = image();
        EXPECT_NE(s1, s0) << "the action changed nothing";
        // g_before_add was saved inside add() after the caller's change. For these cases it must
        // already be S1, or the first do changed something again.
        if (ac.caller_made_it) {
            EXPECT_EQ(image_diff(g_before_add, s1), "") << "the first do changed the song";
        }
        // Exactly one recorded action, even for cases that change the song around their add().
        EXPECT_EQ(e.undo.end, 1u);
        // Two rounds show that the undo and redo records stay usable after being run once.
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            execute_undo(&e.undo);
            EXPECT_EQ(image_diff(image(), s0), "") << "undo";
            execute_redo(&e.undo);
            EXPECT_EQ(image_diff(image(), s1), "") << "redo";
        }
        EXPECT_EQ(e.undo.current, 1u) << "a failed step would have emptied the history";
        // Counted from the fresh song: the add, two undos and two redos make 5.
        EXPECT_EQ(e.action_counter, 5);
    }
    std::vector<bool> covered(BRENIX_ACTION_TYPES, false);
    // atoi reads the leading number of each name. Every type from 0 to BRENIX_ACTION_TYPES - 1
    // must appear in at least one case.
    for (const action_case& ac : cases) covered[(size_t)atoi(ac.name)] = true;
    for (uint32_t t = 0; t < BRENIX_ACTION_TYPES; t++) EXPECT_TRUE(covered[t]) << "type " << t << " has no case";
}

// Memory runs out at every step of the do, the undo and the redo in turn: each failure
// answers 1 and leaves the song byte for byte as it was; then the step succeeds, and a do
// that succeeds gives the song a do with memory to spare gives.
TEST_F(action_test, memory_running_out_never_changes_the_song) {
    // Limits tried are 1, 25, 49 and so on bytes above current usage, until the step succeeds.
    constexpr uint64_t STEP = 24;
    for (const action_case& ac : action_cases()) {
        SCOPED_TRACE(ac.name);
        fresh_song(&e);
        ac.prepare(&e);
        // The unlimited run gives the image every successful limited do must match.
        ASSERT_EQ(ac.edit(&e), 0);
        std::string done = image();
        for (uint64_t k = 1;; k += STEP) {
            fresh_song(&e);
            ac.prepare(&e);
            // The manager makes its ring at the first add; made here, the limit meets the action.
            e.undo.actions = (undo_action*)kmem_new(e.undo.ring_size * sizeof(undo_action), "test");
            // Read by add() alone, so only the action's own allocations are limited and the
            // caller's change and the save run freely.
            g_add_limit = k;
            int r = ac.edit(&e);
            g_add_limit = 0;
            // A refused do must leave the song exactly as it stood before the add, and record
            // nothing.
            if (r == 0) break;
            EXPECT_EQ(image_diff(image(), g_before_add), "") << "do at " << k << " bytes";
            EXPECT_EQ(e.undo.end, 0u);
        }
        std::string s1 = image();
        // The do that first succeeds under the tightest limit must give the same song as the
        // unlimited one.
        EXPECT_EQ(image_diff(s1, done), "") << "a do that ran short of memory reported success";
        execute_undo(&e.undo);
        std::string s0 = image();
        // s0 here is the song after a real undo. The redo puts the song back at s1, where the undo
        // pass starts.
        execute_redo(&e.undo);
        undo_action* a = recorded(&e, 0);
        // Pass 0 runs the undo and pass 1 the redo. Each pass ends at the state where the next one
        // starts: the undo pass ends at s0, from which the redo pass runs.
        for (int redo = 0; redo <= 1; redo++) {
            std::string before = redo ? s0 : s1, after = redo ? s1 : s0;
            for (uint64_t k = 1;; k += STEP) {
                kmem_set_test_limit(kmem_get_usage() + k);
                // Calls the handler directly with the redo flag, so the history's position does
                // not move between attempts.
                int r = brenix_action_handler(redo, a, &e.undo);
                kmem_set_test_limit(0);
                std::string now = image();
                if (r == 0) {
                    EXPECT_EQ(image_diff(now, after), "") << (redo ? "redo" : "undo");
                    break;
                }
                EXPECT_EQ(image_diff(now, before), "") << (redo ? "redo" : "undo") << " at " << k << " bytes";
                // Stops after the first mismatch so one broken step does not flood the log.
                if (image_diff(now, before) != "") break;
            }
        }
    }
}

// [SECTION] Sequences: undo and redo give back exactly what was there

// One step of a sequence: an action to add, or 'u' (undo) or 'r' (redo).
struct seq_step {
    // 'a' adds an action, 'u' undoes and 'r' redoes.
    char kind;
    // Builds the action only when its step runs, so lambdas that capture this see the fixture
    // after fresh_song.
    std::function<undo_action()> make;
};
// Wraps an action builder as an 'a' step. U and R carry no builder.
static seq_step A(std::function<undo_action()> make) { return {'a', std::move(make)}; }
static const seq_step U = {'u', nullptr};
static const seq_step R = {'r', nullptr};

// Only the note and the module field are set. The module field holds the module number plus one.
static brenix_note note_cell(uint8_t note, uint16_t mod) { return {note, 0, mod, 0, 0, 0}; }

// Each row ran through before the mend and lost what its name says: after every step the
// project (without the editors' view) equals the one recorded for that point of the history.
TEST_F(action_test, undo_and_redo_give_back_exactly_what_was_there) {
    // src and dst go straight into par1 and par2 of the link action.
    auto link = [](uint32_t src, uint32_t dst) { return A([=] { return act(BRENIX_ACTION_MOD_LINK, src, dst); }); };
    auto remove_module = [](uint32_t m) { return A([=] { return act(BRENIX_ACTION_MOD_REMOVE, m); }); };
    // A 0 keeps that size, as the row names read: resize(0, 5) changes only the lines and
    // resize(3, 0) only the tracks.
    auto resize = [](int tracks, int lines) { return A([=] { return act(BRENIX_ACTION_PAT_RESIZE, 0, 0, tracks, lines); }); };
    auto slice = [](int line) { return A([=] { return act(BRENIX_ACTION_PAT_SLICE, 0, 0, line); }); };
    auto expand = A([] { return act(BRENIX_ACTION_PAT_EXPAND, 0); });
    auto shrink = A([] { return act(BRENIX_ACTION_PAT_SHRINK, 0); });
    auto note_step = [](int step) {
        brenix_note n = note_cell(99, 4);
        return A([=] { return act(BRENIX_ACTION_SET_NOTE_STEP, (uint32_t)step << 24, cursor(0, 1), cell_lo(n), cell_hi(n)); });
    };
    struct row {
        const char* name;
        std::vector<seq_step> steps;
    } rows[] = {
        // 1 feeds 2: "link 2 -> 1" takes that link away; a second toggle would make 2 -> 1.
        {"link 2 -> 1 where 1 -> 2 is, undo: the routing came back the other way", {link(2, 1), U, R, U}},
        // The unlink's undo took the first free entry of the Output's list, the removed
        // module's own, and the removal's undo wrote over it.
        {"remove module 3, unlink 5 -> Output, undo, undo: 5 -> Output was gone", {remove_module(3), link(5, 0), U, U, R, R}},
        {"remove module 2, exchange 3 and 5, undo, undo: 3 -> Output was gone",
         {remove_module(2), A([] { return act(BRENIX_ACTION_MOD_EXCHANGE, 3, 5); }), U, U, R, R}},
        {"slice at 8, expand, undo, undo: lines 8-15 were lost", {slice(8), expand, U, U, R, R}},
        {"resize to 5 lines, expand, undo, undo: lines 5-15 were lost", {resize(0, 5), expand, U, U}},
        {"resize to 3 tracks, shrink, undo, undo: track 4 was scrambled", {resize(3, 0), shrink, U, U, R, R}},
        {"remap module 1 to 2, resize to 8 tracks, undo, undo: notes played on the wrong module",
         {A([] { return act(BRENIX_ACTION_PAT_WRITE_BLOCK, 0, 0, BRENIX_BLOCK_OP_REMAP, 1 | 2 << 10, 0, write_block_data(0, 4, 0, 16)); }),
          resize(8, 0), U, U, R, R}},
        // A slice at line 0 leaves a pattern of 0 lines.
        {"slice at 0, note with step 4, undo, undo: line 4 changed, line 0 kept the note", {slice(0), note_step(4), U, U, R, R}},
        {"slice at 0, note with step 20, undo: the undo failed and the history was lost", {slice(0), note_step(20), U, U}},
        {"slice at 0, resize to 8 lines, undo, undo: the 0 lines did not come back", {slice(0), resize(0, 8), U, U, R, R}},
        // The caller names the current pattern in par1, here the empty slot 1: the move and
        // the value column work on other patterns, and their undo did nothing.
        {"move pattern 2 while the current slot is empty, undo: it stayed where it was moved",
         {A([this] {
              // The caller moves pattern 2 to x 30 and records its old place. par1 is 1, the empty
              // slot, as the current pattern.
              e.pats_info[2].x = 30;
              return act(BRENIX_ACTION_PAT_MOVE, 1, 0, 1, 0, 0, block_of(std::vector<int32_t>{2, 16, 40}));
          }),
          U, R}},
        {"change pattern 0's values while the current slot is empty, undo: the values stayed",
         {A([this] {
              // Track 1's values are set to 7 before the action gets the old ones, with par1 again
              // naming empty slot 1.
              std::vector<uint16_t> old;
              for (int l = 0; l < 16; l++) {
                  old.push_back(cell(&e, 0, 1, l)->ctl_val);
                  cell(&e, 0, 1, l)->ctl_val = 7;
              }
              return act(BRENIX_ACTION_TRACK_SET_VALUES, 1, 0, 1, 0, 0, block_of(old));
          }),
          U, R}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_song(&e);
        // images[i] is the history image expected at history position i. Entry 0 is the fresh
        // song.
        std::vector<std::string> images = {history_image(&e)};
        // The position the history should be at, counted the same way as undo.current.
        size_t pos = 0;
        for (size_t i = 0; i < r.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            const seq_step& st = r.steps[i];
            if (st.kind == 'a') {
                EXPECT_EQ(add(&e, st.make()), 0);
                // Closes the level so each added action is its own undo step.
                undo_next_level(&e.undo);
                // Drops the images of undone steps the new action replaces, then records the new
                // one. From pos 1 with three images, resize(2) keeps positions 0 and 1, and the
                // new image becomes position 2.
                images.resize(++pos);
                images.push_back(history_image(&e));
            } else if (st.kind == 'u') {
                execute_undo(&e.undo);
                pos--;
            } else {
                execute_redo(&e.undo);
                pos++;
            }
            EXPECT_EQ(e.undo.current, pos) << "a failed step emptied the history";
            EXPECT_EQ(image_diff(history_image(&e), images[pos]), "");
            // Once the position or image is off, later steps would only repeat the same failure.
            if (e.undo.current != pos || history_image(&e) != images[pos]) break;  // the rest follows from it
        }
    }
}

// A link made into a removed module's old entry outside the history (a merge, a loader)
// stays when the module comes back: it takes a free entry instead.
TEST_F(action_test, a_module_put_back_leaves_the_link_made_at_its_old_entry) {
    // Module 3 was the Output's second input (index 1). Removing it frees that entry.
    ASSERT_EQ(add(&e, act(BRENIX_ACTION_MOD_REMOVE, 3)), 0);
    // Made outside the history, so undoing the removal must not overwrite it.
    msynth_toggle_link(0, 1, e.net);  // the first free entry of the Output's list: 3's
    msynth_module* out = &e.net->mods[0];
    // Confirms the new link took 3's old entry before the undo puts 3 back.
    ASSERT_EQ(out->input_links[1], 1);
    execute_undo(&e.undo);
    ASSERT_NE(msynth_get_module(3, e.net), nullptr);
    std::vector<int32_t> inputs(out->input_links, out->input_links + out->input_links_num);
    // Each source appears once: 3 came back in another entry and 1 was not overwritten.
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), 1), 1) << "1 -> Output stays";
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), 3), 1) << "3 -> Output is back";
    const msynth_module& one = e.net->mods[1];
    // Module 1's output side agrees: it lists the Output once.
    EXPECT_EQ(std::count(one.output_links, one.output_links + one.output_links_num, 0), 1);
}

// [SECTION] Cursor moves of the track edits

TEST_F(action_test, track_edits_move_the_cursor_and_keep_the_cell_they_push_out) {
    struct row {
        const char* name;
        uint32_t    type;
        uint32_t    par1;
        int         line, track;
        int         line_after_do, line_after_undo;
        int         kept_line;  // the cell par3-par4 keep after the do, -1 none
    } rows[] = {
        {"note with step 2 over the end", BRENIX_ACTION_SET_NOTE_STEP, 2u << 24, 14, 1, 0, 14, -1},
        {"note without step", BRENIX_ACTION_SET_NOTE_STEP, 0, 5, 1, 5, 5, -1},
        {"insert", BRENIX_ACTION_TRACK_INSERT_NOTE, 0, 3, 2, 4, 3, 15},
        {"insert on the last line", BRENIX_ACTION_TRACK_INSERT_NOTE, 0, 15, 3, 0, 15, 15},
        {"backspace", BRENIX_ACTION_TRACK_DELETE_NOTE, 0, 6, 0, 5, 6, 5},
        {"backspace on line 0", BRENIX_ACTION_TRACK_DELETE_NOTE, 0, 0, 2, 15, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_song(&e);
        // Read before the do, since the do pushes that cell out of the pattern.
        brenix_note kept = r.kept_line >= 0 ? *cell(&e, 0, r.track, r.kept_line) : brenix_note{};
        brenix_note next = *cell(&e, 0, r.track, 1);
        ASSERT_EQ(add(&e, act(r.type, r.par1, cursor(r.line, r.track))), 0);
        undo_action* a = recorded(&e, 0);
        EXPECT_EQ((int)(a->par2 >> 12), r.line_after_do);
        EXPECT_EQ(a->par2 & 0xFFF, (uint32_t)r.track);
        if (r.kept_line >= 0) {
            // The pushed-out cell is stored in par3 and par4, so the undo can put it back.
            EXPECT_EQ(a->par3, cell_lo(kept));
            EXPECT_EQ(a->par4, cell_hi(kept));
        }
        if (r.type == BRENIX_ACTION_TRACK_INSERT_NOTE && r.line == 15) {
            // Every cell moved down one line and nothing took the cursor line's place.
            EXPECT_EQ(cell_lo(*cell(&e, 0, r.track, 15)), 0) << "the cursor cell empties";
        }
        if (r.type == BRENIX_ACTION_TRACK_DELETE_NOTE && r.line == 0) {
            EXPECT_EQ(cell_lo(*cell(&e, 0, r.track, 0)), cell_lo(next)) << "line 1 moved up to line 0";
            EXPECT_EQ(cell_lo(*cell(&e, 0, r.track, 15)), 0) << "the last line empties";
        }
        execute_undo(&e.undo);
        // After the undo par2 holds the original line again, so a redo starts from the same
        // cursor.
        EXPECT_EQ((int)(a->par2 >> 12), r.line_after_undo);
    }
}

// [SECTION] Actions that fail and are not recorded

TEST_F(action_test, refused_actions_change_nothing_and_are_not_recorded) {
    auto none = [](brenix_engine*) {};
    auto unmuted = [](brenix_engine* e) {
        // Clears every module's mute, solo and bypass flag, so the unmute-all action has nothing
        // to do.
        for (uint32_t m = 0; m < e->net->mods_num; m++) e->net->mods[m].flags &= ~(MSYNTH_FLAG_MUTE | MSYNTH_FLAG_SOLO | MSYNTH_FLAG_BYPASS);
    };
    struct row {
        const char* name;
        std::function<void(brenix_engine*)> prepare;
        std::function<undo_action()> make;
    } rows[] = {
        {"unmute all patterns with none muted or soloed", none, [] { return act(BRENIX_ACTION_PAT_UNMUTE_ALL); }},
        {"unmute all modules with none muted, soloed or bypassed", unmuted, [] { return act(BRENIX_ACTION_MOD_UNMUTE_ALL); }},
        {"slice at a negative line", none, [] { return act(BRENIX_ACTION_PAT_SLICE, 0, 0, -1); }},
        {"slice at the pattern's length", none, [] { return act(BRENIX_ACTION_PAT_SLICE, 0, 0, 16); }},
        {"slice beyond the pattern", none, [] { return act(BRENIX_ACTION_PAT_SLICE, 0, 0, 40); }},
        {"exchange with the Output", none, [] { return act(BRENIX_ACTION_MOD_EXCHANGE, 2, 0); }},
        {"exchange the Output", none, [] { return act(BRENIX_ACTION_MOD_EXCHANGE, 0, 5); }},
        {"exchange a module with itself", none, [] { return act(BRENIX_ACTION_MOD_EXCHANGE, 2, 2); }},
        {"exchange with an empty slot", none, [] { return act(BRENIX_ACTION_MOD_EXCHANGE, 2, 4); }},
        {"remove the Output", none, [] { return act(BRENIX_ACTION_MOD_REMOVE, 0); }},
        {"remove an empty slot", none, [] { return act(BRENIX_ACTION_MOD_REMOVE, 4); }},
        {"remove beyond the net", none, [] { return act(BRENIX_ACTION_MOD_REMOVE, 99); }},
        {"change the Output", none, [] { return act(BRENIX_ACTION_MOD_RANDOMIZE, 0); }},
        {"module flags beyond the net", none, [] { return act(BRENIX_ACTION_MOD_MSB, 99, MSYNTH_FLAG_MUTE); }},
        {"visualisation of an empty slot", none, [] { return act(BRENIX_ACTION_MOD_VISUALIZER, 4, 1); }},
        {"MIDI in beyond the net", none, [] { return act(BRENIX_ACTION_MOD_MIDI_IN, 1000, 1); }},
        {"link from beyond the net", none, [] { return act(BRENIX_ACTION_MOD_LINK, 77, 0); }},
        {"link into an empty slot", none, [] { return act(BRENIX_ACTION_MOD_LINK, 1, 4); }},
        {"link a module into itself", none, [] { return act(BRENIX_ACTION_MOD_LINK, 2, 2); }},
        {"new module of a group heading", none, [] { return act(BRENIX_ACTION_MOD_ADD, 0, 0, 1, 1); }},
        {"new module beyond the type table", none, [] { return act(BRENIX_ACTION_MOD_ADD, 0, 500, 1, 1); }},
        {"controller map of an empty slot", none, [] { return act(BRENIX_ACTION_CTL_MIDI_MAP, 4, 0, 3, 0); }},
        {"merge action with nothing merged", none, [] { return act(BRENIX_ACTION_SNAPSHOT); }},
        {"resize to 33 tracks", none, [] { return act(BRENIX_ACTION_PAT_RESIZE, 0, 0, 33, 0); }},
        {"resize to too many lines", none, [] { return act(BRENIX_ACTION_PAT_RESIZE, 0, 0, 0, BRENIX_MAX_LINES + 1); }},
        {"expand beyond the most lines", [](brenix_engine* e) { brenix_pattern_set_number_of_lines(2, BRENIX_MAX_LINES, 0, e); },
         [] { return act(BRENIX_ACTION_PAT_EXPAND, 2); }},
        {"note beyond the pattern's lines", none, [] { return act(BRENIX_ACTION_SET_NOTE, 0, cursor(16, 0), 0x40); }},
        {"note beyond the pattern's tracks", none, [] { return act(BRENIX_ACTION_SET_NOTE, 0, cursor(0, 4), 0x40); }},
        {"new pattern in a taken slot", none,
         [] { return act(BRENIX_ACTION_PAT_NEW, 2, 0, 8, 2, 0, block_of(std::vector<int32_t>{0, 0, 1})); }},
        {"block beyond the pattern", none,
         [] { return act(BRENIX_ACTION_PAT_WRITE_BLOCK, 0, 0, 3, 0, 0, write_block_data(2, 5, 0, 4, nullptr)); }},
        {"pattern name without its zero", none, [] { return act(BRENIX_ACTION_PAT_NAME, 0, 0, 0, 0, 0, bytes_block("abc")); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_song(&e);
        r.prepare(&e);
        std::string s0 = image();
        // Read before the add so the counter check is relative to this row.
        int32_t counter = e.action_counter;
        EXPECT_NE(add(&e, r.make()), 0);
        // Nothing recorded: the history end stays at 0 on the fresh song.
        EXPECT_EQ(e.undo.end, 0u);
        EXPECT_EQ(image_diff(image(), s0), "");
        // A refused add still advances the action counter once.
        EXPECT_EQ(e.action_counter, counter + 1);
    }
}

TEST_F(action_test, first_do_of_values_and_moves_waits_for_the_undo) {
    // The values action holds the old values; busy, the handler leaves the song alone.
    std::string s0 = image();
    // par3 is 0, so the block's sixteen 9s belong to track 0 of pattern 0. Before the undo, that
    // track still holds l * 256 from build_song.
    ASSERT_EQ(add(&e, act(BRENIX_ACTION_TRACK_SET_VALUES, 0, 0, 0, 0, 0, block_of(std::vector<uint16_t>(16, 9)))), 0);
    EXPECT_EQ(image(), s0);
    execute_undo(&e.undo);
    // The undo writes the block's values, so every line now reads 9.
    for (int l = 0; l < 16; l++) EXPECT_EQ(cell(&e, 0, 0, l)->ctl_val, 9);
}

TEST_F(action_test, types_from_42_on_only_refresh) {
    // 42, 43 and values up to 0xFFFFFFFF must all be treated as refresh-only, whatever the
    // parameters say.
    for (uint32_t type : {42u, 43u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        std::string s0 = image();
        int32_t counter = e.action_counter;
        // Succeeds and is recorded, advancing the counter once, but changes nothing.
        EXPECT_EQ(add(&e, act(type, 1, 2, 3, 4, 5)), 0);
        EXPECT_EQ(image(), s0);
        EXPECT_EQ(e.action_counter, counter + 1);
        execute_undo(&e.undo);
        EXPECT_EQ(image(), s0);
    }
}

TEST_F(action_test, cell_actions_on_a_missing_pattern_change_nothing_and_succeed) {
    // Slot 1 is the hole, 99 is past the pattern list, and 0xFFFFFF fills the whole low part of
    // par1.
    for (uint32_t par1 : {1u, 99u, 0xFFFFFFu}) {
        SCOPED_TRACE(par1);
        std::string s0 = image();
        // Both adds succeed and are recorded, but touch no cells because the pattern slot holds
        // nothing.
        EXPECT_EQ(add(&e, act(BRENIX_ACTION_SET_NOTE, par1, 0, 0x40)), 0);
        EXPECT_EQ(add(&e, act(BRENIX_ACTION_PAT_SWAP_DATA, par1)), 0);
        EXPECT_EQ(image(), s0);
    }
}

// [SECTION] Removing patterns with clones

TEST_F(action_test, removing_a_pattern_takes_its_clones_and_undo_brings_back_slots_and_current_pattern) {
    // Saved so the undo can be checked to restore the pattern's id, not just its cells.
    uint32_t intro_id = e.pats[0]->id;
    std::string s0 = image();
    // Only the parent is listed: its clone goes with it, so the image must keep it too.
    ASSERT_EQ(add(&e, act(BRENIX_ACTION_PAT_DELETE, 1, 1, 4, 0, 0, block_of(std::vector<int32_t>{0}))), 0);
    // par1 counts the listed slots, and after the do it counts the clone too.
    EXPECT_EQ(recorded(&e, 0)->par1, 2u) << "the clone in slot 3 was added to the list";
    EXPECT_EQ(brenix_get_pattern(0, &e)->lines, 7) << "pattern 2 moved down to slot 0";
    EXPECT_EQ(e.patn, 2) << "the current pattern followed its pattern";
    EXPECT_EQ(e.pats_info[3].parent, 0) << "the clone of pattern 2 follows its parent";
    execute_undo(&e.undo);
    EXPECT_EQ(image_diff(image(), s0), "");
    EXPECT_EQ(e.patn, 4);
    ASSERT_NE(e.pats[0], nullptr);
    EXPECT_EQ(e.pats[0]->id, intro_id) << "the id returns with the pattern";
    // The clone points at the same pattern as its parent again, not at a copy.
    EXPECT_EQ(e.pats[3], e.pats[0]) << "the clone shares its parent's cells again";
    EXPECT_EQ(e.pats_info[3].parent, 0);
    EXPECT_EQ(e.pats[5], e.pats[2]);
    // The undo restores slot 1 as an empty hole rather than closing it up.
    EXPECT_EQ(e.pats[1], nullptr) << "the hole is back";
    EXPECT_STREQ(e.pats[0]->name, "Intro");
}

// [SECTION] Playback and lock

static void record_code(uint32_t code, void* data, brenix_engine*) {
    ((std::vector<uint32_t>*)data)->push_back(code);
}

// Counts how often one callback code was sent.
static int count_of(const std::vector<uint32_t>& codes, uint32_t code) {
    return (int)std::count(codes.begin(), codes.end(), code);
}

// Each row checks one action: whether it stops playback, and whether it takes the lock.
TEST_F(action_test, structural_edits_stop_playback_and_flag_edits_take_the_engine_lock) {
    struct row {
        const char* name;
        std::function<undo_action()> make;
        bool stops, locks;
    } rows[] = {
        {"new pattern", [] { return act(BRENIX_ACTION_PAT_NEW, 1, 0, 8, 2, 0, block_of(std::vector<int32_t>{0, 0, 1})); }, true, false},
        {"slice", [] { return act(BRENIX_ACTION_PAT_SLICE, 0, 0, 5); }, true, false},
        {"remove patterns", [] { return act(BRENIX_ACTION_PAT_DELETE, 1, 1, 0, 0, 0, block_of(std::vector<int32_t>{4})); }, true, false},
        {"pattern name", [] { return act(BRENIX_ACTION_PAT_NAME, 2, 0, 0, 0, 0, kmem_strdup("X")); }, false, true},
        {"toggle mute", [] { return act(BRENIX_ACTION_PAT_TOGGLE_FLAGS, 1, BRENIX_PAT_INFO_MUTE, 0, 0, 0, block_of(std::vector<int32_t>{2})); }, false, true},
        {"module flags", [] { return act(BRENIX_ACTION_MOD_MSB, 2, MSYNTH_FLAG_MUTE); }, false, true},
        {"link", [] { return act(BRENIX_ACTION_MOD_LINK, 3, 5); }, false, true},
        {"remove module", [] { return act(BRENIX_ACTION_MOD_REMOVE, 2); }, false, true},
        {"set note", [] { return act(BRENIX_ACTION_SET_NOTE, 0, cursor(1, 1), 0x40); }, false, false},
    };
    std::vector<uint32_t> codes;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        brenix_engine_deinit(&e);
        // record_code and &codes are passed to init, so callback codes the engine sends land in
        // codes. The added flag runs commands at once, so they arrive during add().
        brenix_engine_init(ACTION_ENGINE_FLAGS | BRENIX_ENGINE_RUN_COMMANDS_NOW, 44100, nullptr, nullptr, record_code, &codes, &e);
        build_song(&e);
        // Starts playback so a stop by the action shows as playing dropping to 0.
        ASSERT_EQ(brenix_play(0, 1, -1, &e), 0);
        ASSERT_EQ(e.playing, 1);
        // Only the codes sent during this row's add are counted.
        codes.clear();
        ASSERT_EQ(add(&e, r.make()), 0);
        EXPECT_EQ(e.playing, r.stops ? 0 : 1);
        // Every lock must be paired with an unlock and every suspend with a resume, even when the
        // action stops playback.
        EXPECT_EQ(count_of(codes, BRENIX_CB_LOCK), count_of(codes, BRENIX_CB_UNLOCK));
        EXPECT_EQ(count_of(codes, BRENIX_CB_SUSPEND), count_of(codes, BRENIX_CB_RESUME));
        // Lock use is checked only for rows that keep playing.
        if (!r.stops) {
            EXPECT_EQ(count_of(codes, BRENIX_CB_LOCK) > 0, r.locks);
        }
        // Stops before the next row reinitialises the engine.
        brenix_stop(&e);
    }
    fresh_song(&e);  // the callback's list ends with this test
}

// [SECTION] No data lost when memory runs out

TEST_F(action_test, a_failed_clear_remove_or_delete_keeps_what_it_would_have_removed) {
    struct row {
        const char* name;
        std::function<undo_action()> make;
        // Checks that the data the action would have removed is still in place after the refusal.
        std::function<bool(brenix_engine*)> kept;
    } rows[] = {
        {"clear pattern without memory for the copy", [] { return act(BRENIX_ACTION_PAT_SWAP_DATA, 0); },
         [](brenix_engine* e) { return cell(e, 0, 3, 15)->note == 58; }},
        {"remove module without memory for its image", [] { return act(BRENIX_ACTION_MOD_REMOVE, 2); },
         [](brenix_engine* e) { return msynth_get_module(2, e->net) != nullptr; }},
        {"remove patterns without memory for their image", [] { return act(BRENIX_ACTION_PAT_DELETE, 2, 1, 0, 0, 0, block_of(std::vector<int32_t>{0, 3})); },
         [](brenix_engine* e) { return e->pats[0] && e->pats[3] == e->pats[0]; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_song(&e);
        // Allocated ahead of the add, as in the memory test, so the 32-byte limit falls on the
        // action.
        e.undo.actions = (undo_action*)kmem_new(e.undo.ring_size * sizeof(undo_action), "test");
        std::string s0 = image();
        g_add_limit = 32;
        // With only 32 bytes to spare, each of these actions must answer 1.
        EXPECT_EQ(add(&e, r.make()), 1);
        g_add_limit = 0;
        EXPECT_TRUE(r.kept(&e));
        EXPECT_EQ(image_diff(image(), s0), "");
        // The refused action leaves nothing in the history.
        EXPECT_EQ(e.undo.end, 0u);
    }
}

// The change action's undo loads the kept state; when that fails the kept image stays with
// the action and the module stays as it was.
TEST_F(action_test, a_failed_change_undo_keeps_the_stored_image_and_the_module) {
    // The action keeps module 1's state as it was, with v[0] at 77.
    ASSERT_EQ(add(&e, act(BRENIX_ACTION_MOD_RANDOMIZE, 1)), 0);
    ((test_synth_data*)e.net->mods[1].data)->v[0] = 5;
    std::string s1 = image();
    undo_action* a = recorded(&e, 0);
    // The handler must leave this pointer in place on every failed attempt.
    void* stored = a->data;
    int failures = 0;
    // Tries limits 1, 9, 17 and so on bytes above usage until the undo succeeds.
    for (uint64_t k = 1;; k += 8) {
        kmem_set_test_limit(kmem_get_usage() + k);
        int r = brenix_action_handler(0, a, &e.undo);
        kmem_set_test_limit(0);
        if (r == 0) break;
        failures++;
        ASSERT_EQ(a->data, stored) << k;
        ASSERT_NE(msynth_get_module(1, e.net), nullptr) << k;
        ASSERT_EQ(image_diff(image(), s1), "") << k;
    }
    // More than 10 failures means the undo needed more than 81 bytes, so allocations deep inside
    // the load were reached.
    EXPECT_GT(failures, 10);
    // Controller 0 of module 1 reads v[0], which the successful undo restored to 77.
    EXPECT_EQ(*e.net->mods[1].ctls[0].val, 77) << "the old value is back";
}

// [SECTION] Paste into the timeline

// Each slot as "name" (a clone as "clone of <slot>"), "-" when empty.
static std::vector<std::string> slot_layout(const brenix_engine* e) {
    // One entry per slot up to pats_count.
    std::vector<std::string> out;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        const brenix_pattern* p = e->pats[s];
        if (!p) out.push_back("-");
        else if (e->pats_info[s].flags & BRENIX_PAT_INFO_CLONE) out.push_back("clone of " + std::to_string(e->pats_info[s].parent));
        else out.push_back(p->name ? p->name : "");
    }
    while (!out.empty() && out.back() == "-") out.pop_back();
    return out;
}

// A pattern-list clipboard whose clone lost its parent: the paste drops the clone, whose
// slot it had taken first, so "Pasted" lands one slot further on. The redo merged the
// image saved at the paste into the first free slots and put "Pasted" where the clone had
// been: a later action's redo then found another pattern at the number it recorded.
TEST_F(action_test, redo_of_a_paste_with_an_orphan_clone_gives_back_the_pasted_slots) {
    brenix_engine other{};
    brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &other);
    // Keeps the other engine's pattern ids clear of the song's, so the clone's parent id matches
    // no pattern in the song.
    other.next_pat_id = 1000;  // no pattern of the song has the parent's id
    ASSERT_EQ(brenix_new_pattern(4, 2, 0, 0, 21, &other), 0);
    // Slot 1 is a clone of slot 0 at x 8.
    ASSERT_EQ(brenix_clone_pattern(0, 8, 0, &other), 1);
    ASSERT_EQ(brenix_new_pattern(4, 2, 16, 0, 22, &other), 2);
    brenix_set_pattern_name(2, "Pasted", &other);
    other.pats_info[1].flags |= BRENIX_PAT_INFO_SAVE_MARK;
    // Only the clone and "Pasted" carry the mark, so BRENIX_SAVE_SELECTED saves the clone without
    // its parent.
    other.pats_info[2].flags |= BRENIX_PAT_INFO_SAVE_MARK;
    std::string clipboard = save_proj(&other, BRENIX_SAVE_SELECTED);
    brenix_engine_deinit(&other);

    std::string s0 = image();
    // The merge places the marked patterns into the song's free slots before the action records
    // the paste.
    ASSERT_EQ(load_proj(clipboard, BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_KEEP_MARKS, &e), 0);
    // par3 passes the current pattern at the time of the paste.
    ASSERT_EQ(add(&e, act(BRENIX_ACTION_SNAPSHOT, 0, 0, e.patn)), 0);
    std::vector<std::string> pasted = slot_layout(&e);
    std::string s1 = image();
    // The song's first free slot is 1 and slots up to 5 are taken, so with slot 1 taken by the
    // clone and then dropped, "Pasted" lands in 6.
    EXPECT_EQ(brenix_find_pattern_by_name("Pasted", &e), 6) << "the dropped clone had taken slot 1";
    execute_undo(&e.undo);
    EXPECT_EQ(image_diff(image(), s0), "");
    // -1: the undo removed the pasted pattern altogether.
    EXPECT_EQ(brenix_find_pattern_by_name("Pasted", &e), -1);
    execute_redo(&e.undo);
    // The redo must put each pasted pattern in the same slot as the paste did, not in the first
    // free one.
    EXPECT_EQ(slot_layout(&e), pasted);
    EXPECT_EQ(image_diff(image(), s1), "");
    // Undo and redo again from the redo's own record.
    execute_undo(&e.undo);
    EXPECT_EQ(image_diff(image(), s0), "");
    execute_redo(&e.undo);
    // The second redo comes from the record the first redo left, and must again give the same
    // slots.
    EXPECT_EQ(slot_layout(&e), pasted);
}
