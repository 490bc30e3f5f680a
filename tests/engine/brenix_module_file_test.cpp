// tests/engine/brenix_module_file_test.cpp: module files: a fixture written by hand from the
// block table, byte-identical round trips (also of a type this program lacks, and of a
// removed module put back into its slot with its links), the writer flags, controller
// values (count raised, clamped to each range, also one another controller sets, bindings,
// also in a net without MIDI), the type lookup, the save commands, a missing MIDI device,
// and damaged files that must leave the net unchanged.
#include <cstring>
#include <string>

#include "file_test_support.h"
#include "msynth/msynth_types.h"

// Registered once for the whole binary, with the log path of this test.
static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_module_file_test_log.txt"));

// Each test gets a fresh engine. TearDown checks that after deinit the memory use is back to what
// it was before init, so any load or save that leaks makes the test fail.
class module_file_test : public ::testing::Test {
protected:
    brenix_engine e{};
    msynth_net*   net = nullptr;
    uint64_t      usage = 0;
    void SetUp() override { init(TEST_ENGINE_FLAGS); }
    void TearDown() override {
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
    // Can be called again after brenix_engine_deinit to rebuild the engine with other flags. The
    // usage is recorded again so that the leak check compares against the new start, and net is
    // fetched from the new engine.
    void init(uint32_t flags) {
        usage = kmem_get_usage();
        brenix_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        net = e.net;
    }
    // A Test synth with values set, a chunk, and a colour.
    uint32_t add_synth(const char* name = "Lead") {
        int m = msynth_add_module(-1, test_synth, name, 0, 30, 40, 2, 125, 6, net);
        EXPECT_GT(m, 0);
        // v[0..3] are the synth's four controllers. Each value lies inside its range (Volume
        // 0..256, Wave 0..4, Pan -100..100, Gain 0..1000), so a load leaves them as they are.
        int32_t* v = ((test_synth_data*)net->mods[m].data)->v;
        v[0] = 200;
        v[1] = 3;
        v[2] = -50;
        v[3] = 999;
        // Chunk 2 is 5 bytes long with flags 7 and rate 22050; its bytes are then filled with
        // "hello".
        msynth_new_chunk((uint32_t)m, 2, 5, 7, 22050, net);
        memcpy(msynth_get_chunk((uint32_t)m, 2, net), "hello", 5);
        return (uint32_t)m;
    }
    // Counts the slots that have MSYNTH_FLAG_EXISTS. Slots below mods_num can be empty, so
    // mods_num alone could not show that a failed load added nothing.
    int used_modules() {
        int n = 0;
        for (uint32_t i = 0; i < net->mods_num; i++) n += (net->mods[i].flags & MSYNTH_FLAG_EXISTS) ? 1 : 0;
        return n;
    }
};

// By hand from the block table: a "Harp" of a type this program does not have ("Zither"),
// position and links, two controller values with their bindings, one chunk.
static const char* const harp_hex =
    "4253594E 00000000"                             // BSYN
    "56455253 04000000 02050901"                    // VERS
    "53464646 04000000 09000000"                    // SFFF exists | generator
    "534E414D 20000000 48617270" "00000000000000000000000000000000000000000000000000000000"  // SNAM "Harp"
    "53545950 07000000 5A6974686572 00"             // STYP "Zither"
    "5346494E 04000000 05000000"                    // SFIN 5
    "5352454C 04000000 FEFFFFFF"                    // SREL -2
    "53585858 04000000 40000000"                    // SXXX 64
    "53595959 04000000 80000000"                    // SYYY 128
    "535A5A5A 04000000 03000000"                    // SZZZ 3
    "5353434C 04000000 00020000"                    // SSCL 512
    "53565052 04000000 07000000"                    // SVPR 7
    "53434F4C 03000000 102030"                      // SCOL
    "534D4949 04000000 01000000"                    // SMII
    "534D4943 04000000 02000000"                    // SMIC 2
    "534D4942 04000000 01000000"                    // SMIB 1
    "534D4950 04000000 09000000"                    // SMIP 9
    "534C4E4B 04000000 00000000"                    // SLNK [0]: fed by the Output (odd, but legal)
    "534C4E6B 04000000 00000000"                    // SLNk [0]: feeds the Output
    "4356414C 04000000 0A000000"                    // CVAL 10
    "4356414C 04000000 FDFFFFFF"                    // CVAL -3
    "434D4944 10000000 03010000 07000000 00000000 0000FF00"  // CMID: CC 7 on channel 1; none
    "43484E4B 04000000 03000000"                    // CHNK 3
    "43484E4D 04000000 02000000"                    // CHNM 2
    "43484454 04000000 7778797A"                    // CHDT "wxyz"
    "43484646 04000000 07000000"                    // CHFF 7
    "43484652 04000000 22560000"                    // CHFR 22050
    "53454E44 00000000";                            // SEND

TEST_F(module_file_test, loads_the_hand_written_fixture) {
    // Slot -1 lets the loader pick a slot. With only the Output at 0, the harp lands in 1 and the
    // second copy in 2. Without BRENIX_MODULE_LOAD_POSITION the x, y and z passed here are used,
    // and the SLNK/SLNk links are skipped.
    int m = load_module(hex(harp_hex), -1, 100, 200, 4, 0, &e);
    ASSERT_EQ(m, 1);
    msynth_module* mod = &net->mods[m];
    EXPECT_STREQ(mod->name, "Harp");
    EXPECT_EQ(mod->handler, msynth_default_handler) << "Zither is no type of this program";
    EXPECT_STREQ(mod->file_type_name, "Zither");
    EXPECT_EQ(mod->flags & 0x0F, 0x09u);
    EXPECT_EQ(mod->finetune, 5);
    EXPECT_EQ(mod->relnote, -2);
    EXPECT_EQ(mod->x, 100) << "without flag 1 the position is the caller's";
    EXPECT_EQ(mod->y, 200);
    EXPECT_EQ(mod->z, 4);
    EXPECT_EQ(mod->scale, 512);
    EXPECT_EQ(mod->visualizer_pars, 7);
    EXPECT_EQ(memcmp(mod->color, "\x10\x20\x30", 3), 0);
    EXPECT_EQ(mod->midi_in_flags, 1u);
    EXPECT_EQ(mod->midi_out_ch, 2);
    EXPECT_EQ(mod->midi_out_bank, 1);
    EXPECT_EQ(mod->midi_out_prog, 9);
    EXPECT_EQ(mod->input_links_num, 0) << "links only with flag 1";
    ASSERT_EQ(mod->ctls_num, 2u);
    EXPECT_EQ(*mod->ctls[0].val, 10);
    EXPECT_EQ(*mod->ctls[1].val, -3);
    // CMID holds two words per controller, little-endian. For controller 0, 03 01 00 00 reads as
    // 0x103 and 07 00 00 00 as 7. For controller 1, the binding is 0 and 00 00 FF 00 reads as
    // 0xFF0000.
    EXPECT_EQ(mod->ctls[0].midi_binding, 0x103u);
    EXPECT_EQ(mod->ctls[0].midi_pars, 7u);
    EXPECT_EQ(mod->ctls[1].midi_pars, 0xFF0000u);
    uint64_t size = 0;
    uint32_t flags = 0;
    int32_t freq = 0;
    // The chunk keeps its CHNM number 2 with the CHDT size of 4, the CHFF flags of 7 and the CHFR
    // rate; 22 56 00 00 read little-endian is 0x5622 = 22050.
    ASSERT_EQ(msynth_get_chunk_info((uint32_t)m, 2, net, &size, &flags, &freq), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(freq, 22050);
    EXPECT_EQ(memcmp(msynth_get_chunk((uint32_t)m, 2, net), "wxyz", 4), 0);

    // With flag 1: the file's position and links.
    int m2 = load_module(hex(harp_hex), -1, 100, 200, 4, BRENIX_MODULE_LOAD_POSITION, &e);
    ASSERT_EQ(m2, 2);
    mod = &net->mods[m2];
    EXPECT_EQ(mod->x, 64);
    EXPECT_EQ(mod->y, 128);
    EXPECT_EQ(mod->z, 3);
    ASSERT_EQ(mod->input_links_num, 1);
    EXPECT_EQ(mod->input_links[0], 0);
    ASSERT_EQ(mod->output_links_num, 1);
    EXPECT_EQ(mod->output_links[0], 0);
    bool fed = false;
    // The link is recorded on both ends. The Output's input list is searched for m2 rather than
    // read at one index, because this test does not pin down where in that list m2 lands.
    for (int i = 0; i < net->mods[0].input_links_num; i++) fed |= net->mods[0].input_links[i] == m2;
    EXPECT_TRUE(fed) << "the Output lists the module among its inputs";
}

TEST_F(module_file_test, save_load_save_is_byte_identical) {
    uint32_t lead = add_synth();
    int echo = msynth_add_module(-1, msynth_find_module_type("Echo"), "Echo A", 0, 0, 0, 0, 125, 6, net);
    ASSERT_GT(echo, 0);
    int plain = msynth_add_module(-1, nullptr, "Plain", 0, 0, 0, 0, 125, 6, net);
    ASSERT_GT(plain, 0);
    char name32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // exactly 32 characters: no zero stored
    msynth_rename_module((uint32_t)plain, name32, net);

    // Each kind of module is saved, loaded into a new slot and saved again, and the second file
    // must equal the first byte for byte. The kinds are a type with values and a chunk, a built-in
    // type found by name, and a module with the default handler.
    for (uint32_t m : {lead, (uint32_t)echo, (uint32_t)plain}) {
        SCOPED_TRACE(net->mods[m].name);
        std::string first = save_module(m, 0, &e);
        int loaded = load_module(first, -1, 0, 0, 0, 0, &e);
        ASSERT_GT(loaded, 0);
        EXPECT_EQ(save_module((uint32_t)loaded, 0, &e), first);
    }
    std::string plain_file = save_module((uint32_t)plain, 0, &e);
    // SNAM's data starts 8 bytes after its id (4 bytes of id and 4 of size) and holds 32 bytes,
    // here all of them name.
    EXPECT_EQ(plain_file.substr(plain_file.find("SNAM") + 8, 32), name32) << "32 characters, no zero";
}

// Regression: a chunk of 0 bytes is saved (CHNM, CHDT of size 0, CHFF, CHFR), but the
// loaders dropped a chunk record without data, so its flags and rate were lost and save,
// load, save changed the file.
TEST_F(module_file_test, an_empty_chunk_keeps_its_flags_and_rate_through_both_loaders) {
    int plain = msynth_add_module(-1, nullptr, "Plain", 0, 0, 0, 0, 125, 6, net);
    ASSERT_GT(plain, 0);
    // Chunk 3 is made with size 0, flags 0x55 and rate 22050. It still exists as a non-null
    // pointer, and the lambda below demands the same after each load.
    msynth_new_chunk((uint32_t)plain, 3, 0, 0x55, 22050, net);
    ASSERT_NE(msynth_get_chunk((uint32_t)plain, 3, net), nullptr);
    auto expect_empty_chunk = [&](int m) {
        uint64_t size = 99;
        uint32_t flags = 0;
        int32_t freq = 0;
        ASSERT_EQ(msynth_get_chunk_info((uint32_t)m, 3, net, &size, &flags, &freq), 0) << "the chunk exists";
        EXPECT_NE(msynth_get_chunk((uint32_t)m, 3, net), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(flags, 0x55u);
        EXPECT_EQ(freq, 22050);
    };
    std::string module = save_module((uint32_t)plain, 0, &e);
    // The three blocks must sit back to back, with a CHDT of size 0 in the middle.
    ASSERT_NE(module.find(blk32("CHNM", 3) + blk("CHDT", "") + blk32("CHFF", 0x55)), std::string::npos);
    int loaded = load_module(module, -1, 0, 0, 0, 0, &e);
    ASSERT_GT(loaded, 0);
    expect_empty_chunk(loaded);
    EXPECT_EQ(save_module((uint32_t)loaded, 0, &e), module) << "module file: save, load, save";

    // Then the whole project goes through save, load and save. Loading replaces the engine's net,
    // so net is fetched again before the slots are looked up.
    std::string project = save_proj(&e);
    ASSERT_EQ(load_proj(project, 0, &e), 0);
    net = e.net;
    expect_empty_chunk(plain);
    expect_empty_chunk(loaded);
    EXPECT_EQ(save_proj(&e), project) << "project: save, load, save";
}

TEST_F(module_file_test, a_removed_module_comes_back_into_its_slot_with_its_links_in_place) {
    uint32_t a = add_synth("A");
    uint32_t b = add_synth("B");
    uint32_t c = add_synth("C");
    // Toggling links with the Output (0) first fills its input list as [a, b]. out_links keeps
    // that list's raw ints, 4 bytes each, to compare after b comes back.
    msynth_toggle_link(0, a, net);  // Output inputs: [a, -1]
    msynth_toggle_link(0, b, net);  // [a, b]
    msynth_toggle_link(b, c, net);
    msynth_toggle_link(a, b, net);  // b feeds the Output and a
    std::string image = save_module(b, BRENIX_MODULE_SAVE_POSITION, &e);
    std::string out_links((const char*)net->mods[0].input_links, net->mods[0].input_links_num * 4);
    // Removing b takes it out of the Output's list and out of a's list. After this, only the image
    // saved with positions records where b stood.
    msynth_remove_module(b, net);

    // Loading into slot b with positions puts b back at its old entry in the Output's list, and
    // the image saved again matches the first one.
    ASSERT_EQ(load_module(image, (int)b, 0, 0, 0, BRENIX_MODULE_LOAD_POSITION, &e), (int)b);
    EXPECT_EQ(std::string((const char*)net->mods[0].input_links, net->mods[0].input_links_num * 4), out_links)
        << "b is back at entry 1 of the Output's inputs";
    EXPECT_EQ(save_module(b, BRENIX_MODULE_SAVE_POSITION, &e), image);
}

TEST_F(module_file_test, writer_flags_choose_the_blocks) {
    uint32_t a = add_synth("A");
    uint32_t b = add_synth("B");
    msynth_toggle_link(b, a, net);  // b's input: a
    net->mods[b].flags |= MSYNTH_FLAG_SELECTED;
    auto has = [](const std::string& file, const char* id) { return file.find(id) != std::string::npos; };
    struct row {
        uint32_t    flags;
        // Which blocks each save must hold: the magic pair BSYN/SEND; the position, shown by SXXX,
        // along with the input links SLNK; the visualiser SVPR; and the output links SLNk.
        // IN_PROJECT drops the magic pair, and NO_OUTPUT_LINKS drops SLNk even when positions are
        // saved.
        bool        magic, position, vis, out_links;
    } rows[] = {
        {0, true, false, true, false},
        {BRENIX_MODULE_SAVE_NO_VISUALISER, true, false, false, false},
        {BRENIX_MODULE_SAVE_POSITION, true, true, true, true},
        {BRENIX_MODULE_SAVE_POSITION | BRENIX_MODULE_SAVE_IN_PROJECT | BRENIX_MODULE_SAVE_NO_OUTPUT_LINKS, false, true,
         true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.flags);
        std::string f = save_module(b, r.flags, &e);
        EXPECT_EQ(has(f, "BSYN"), r.magic);
        EXPECT_EQ(has(f, "SEND"), r.magic);
        EXPECT_EQ(has(f, "SXXX"), r.position);
        EXPECT_EQ(has(f, "SLNK"), r.position);
        EXPECT_EQ(has(f, "SVPR"), r.vis);
        EXPECT_EQ(has(f, "SLNk"), r.out_links);
    }
    // Selected links only: a is not selected.
    std::string f = save_module(b, BRENIX_MODULE_SAVE_POSITION | BRENIX_MODULE_SAVE_SELECTED_LINKS, &e);
    // The first SLNK word starts after 4 bytes of id and 4 of size. Since a is not selected, its
    // entry is written as -1 (0xFFFFFFFF).
    size_t slnk = f.find("SLNK");
    EXPECT_EQ(f.substr(slnk + 8, 4), le32(0xFFFFFFFF));
    EXPECT_NE(f.find("SLnK"), std::string::npos) << "positions still name where b stands in a's list";

    // A module with the default handler writes no controller blocks, no chunk table and no type
    // name.
    int plain = msynth_add_module(-1, nullptr, "Plain", 0, 0, 0, 0, 125, 6, net);
    std::string p = save_module((uint32_t)plain, 0, &e);
    EXPECT_FALSE(has(p, "CVAL") || has(p, "CMID")) << "no controllers";
    EXPECT_FALSE(has(p, "CHNK")) << "no chunk table";
    EXPECT_FALSE(has(p, "STYP")) << "the default handler names no type";
}

TEST_F(module_file_test, values_are_clamped_to_each_range_and_extra_ones_kept) {
    uint32_t m = add_synth();
    brenix_mod_rec r;
    brenix_mod_rec_init(&r, 0, 0, 0);
    // Six values for a synth with four controllers. The first four are clamped into their ranges
    // (300 to 256, -1 to 0, 2000 to 1000), and the two extra ones are kept unchanged as new
    // controllers.
    int32_t values[] = {300, -1, -100, 2000, 77, -5};  // Volume 0..256, Wave 0..4, Pan -100..100, Gain 0..1000
    memcpy(r.values, values, sizeof(values));
    r.values_num = 6;
    brenix_mod_rec_apply(&r, m, &e);
    msynth_module* mod = &net->mods[m];
    ASSERT_EQ(mod->ctls_num, 6u) << "the count grows to the number of values";
    int32_t expected[] = {256, 0, -100, 1000, 77, -5};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*mod->ctls[i].val, expected[i]);
    }
    brenix_mod_rec_free(&r, 0, 0, 0);
}

TEST_F(module_file_test, bindings_go_to_as_many_controllers_as_there_are_values) {
    // Bindings are checked in a net with MIDI, so the engine is rebuilt without
    // BRENIX_ENGINE_NO_MIDI.
    brenix_engine_deinit(&e);
    init(TEST_ENGINE_FLAGS & ~BRENIX_ENGINE_NO_MIDI);
    uint32_t m = add_synth();
    brenix_mod_rec r;
    brenix_mod_rec_init(&r, 0, 0, 0);
    r.values_num = 2;
    r.values[0] = 1;
    r.values[1] = 2;
    // Four binding pairs (8 words, 32 bytes) meet only two values. Only controllers 0 and 1 get
    // theirs, with the numbers 10 and 11 in the low 16 bits of midi_pars.
    r.bindings = (uint32_t*)kmem_new(4 * 8, "test");
    for (int i = 0; i < 4; i++) {
        r.bindings[i * 2] = msynth_midi_binding(MSYNTH_MIDI_CONTROL_CHANGE, 0, 0);
        r.bindings[i * 2 + 1] = msynth_midi_pars(10 + i, 0, 200);
    }
    brenix_mod_rec_apply(&r, m, &e);
    EXPECT_EQ(net->mods[m].ctls[0].midi_pars & 0xFFFF, 10u);
    EXPECT_EQ(net->mods[m].ctls[1].midi_pars & 0xFFFF, 11u);
    EXPECT_EQ(net->mods[m].ctls[2].midi_binding, 0u) << "a third value is missing";
    brenix_mod_rec_free(&r, 0, 0, 0);
}

// Regression: values were clamped into the ranges a fresh module has, before the module
// widened them for the unit its other controllers name: an Echo of 832 ms came back as 256.
TEST_F(module_file_test, a_range_another_controller_sets_keeps_its_value_through_a_load) {
    struct row {
        const char* type;
        uint32_t    ctl, unit_ctl;
        int32_t     unit, value, loaded;
    } rows[] = {
        {"Echo", 3, 5, 1, 832, 832},     // ms: up to 4000
        {"Echo", 3, 5, 2, 8192, 8192},   // Hz: up to 8192
        {"Echo", 3, 5, 1, 9000, 4000},   // beyond any unit's range: still clamped
        {"Delay", 2, 8, 1, 3999, 3999},  // the left delay
        {"Echo", 3, 5, 0, 200, 200},     // within the range a fresh module has
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.value));
        int m = msynth_add_module(-1, msynth_find_module_type(r.type), nullptr, 0, 0, 0, 0, 125, 6, net);
        ASSERT_GT(m, 0);
        *net->mods[m].ctls[r.unit_ctl].val = r.unit;
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, net);  // the unit sets the range
        *net->mods[m].ctls[r.ctl].val = r.value;
        int n = load_module(save_module((uint32_t)m, 0, &e), -1, 0, 0, 0, 0, &e);
        ASSERT_GT(n, 0);
        EXPECT_EQ(*net->mods[n].ctls[r.ctl].val, r.loaded);
        EXPECT_EQ(*net->mods[n].ctls[r.unit_ctl].val, r.unit);
        // Both copies are removed so that every row starts from the same net.
        msynth_remove_module((uint32_t)m, net);
        msynth_remove_module((uint32_t)n, net);
    }
}

// Regression: in a net without MIDI (a project inside a module) only controllers the file
// added kept their binding words; the type's own lost theirs at the next save.
TEST_F(module_file_test, a_net_without_midi_keeps_every_binding_for_the_next_save) {
    uint32_t m = (uint32_t)msynth_add_module(-1, msynth_find_module_type("Echo"), nullptr, 0, 0, 0, 0, 125, 6, net);
    // Controller 1 is one of the Echo type's own controllers, not one added by the file. Its
    // binding and pars must come back unchanged and be written the same way again.
    net->mods[m].ctls[1].midi_binding = msynth_midi_binding(MSYNTH_MIDI_CONTROL_CHANGE, 3, 1);
    net->mods[m].ctls[1].midi_pars = msynth_midi_pars(74, 10, 190);
    std::string saved = save_module(m, 0, &e);
    int n = load_module(saved, -1, 0, 0, 0, 0, &e);
    ASSERT_GT(n, 0);
    EXPECT_EQ(net->mods[n].ctls[1].midi_binding, net->mods[m].ctls[1].midi_binding);
    EXPECT_EQ(net->mods[n].ctls[1].midi_pars, net->mods[m].ctls[1].midi_pars);
    EXPECT_EQ(save_module((uint32_t)n, 0, &e), saved);
}

TEST_F(module_file_test, the_type_lookup_falls_back_to_the_default_handler) {
    EXPECT_EQ(brenix_find_module_handler("Echo", &e), msynth_find_module_type("Echo"));
    EXPECT_NE(brenix_find_module_handler("Echo", &e), msynth_default_handler);
    // The lookup is case sensitive: lower-case "echo", an unknown name, an empty string and
    // nullptr all fall back to msynth_default_handler.
    for (const char* name : {"echo", "Zither", "", (const char*)nullptr}) {
        SCOPED_TRACE(name ? name : "NULL");
        EXPECT_EQ(brenix_find_module_handler(name, &e), msynth_default_handler);
    }
}

TEST_F(module_file_test, save_commands_bracket_every_write_even_a_failed_one) {
    uint32_t m = add_synth();
    test_synth_commands().clear();
    save_module(m, 0, &e);
    EXPECT_EQ(test_synth_commands(), (std::vector<uint32_t>{MSYNTH_CMD_BEFORE_SAVE, MSYNTH_CMD_AFTER_SAVE}));

    test_synth_commands().clear();
    // A 20-byte memory file, together with a memory limit set at the current usage, makes the save
    // fail with 1. Even so, the module must get AFTER_SAVE after BEFORE_SAVE.
    kfs_fd f = kfs_open_in_memory(kmem_new(20, "test"), 0);
    kmem_set_test_limit(kmem_get_usage());
    EXPECT_EQ(brenix_save_module_to_fd(m, f, 0, &e), 1);
    kmem_set_test_limit(0);
    close_bytes(f);
    EXPECT_EQ(test_synth_commands(), (std::vector<uint32_t>{MSYNTH_CMD_BEFORE_SAVE, MSYNTH_CMD_AFTER_SAVE}))
        << "the module gets to drop what it made for the save";

    // An fd of 0 counts as no file and slot 40 as no module; both saves fail with 1.
    EXPECT_EQ(brenix_save_module_to_fd(m, 0, 0, &e), 1) << "no file";
    f = memory_file();
    EXPECT_EQ(brenix_save_module_to_fd(40, f, 0, &e), 1) << "no module";
    close_bytes(f);
}

TEST_F(module_file_test, a_missing_midi_device_is_logged_not_an_error) {
    brenix_engine_deinit(&e);
    init(TEST_ENGINE_FLAGS & ~BRENIX_ENGINE_NO_MIDI);
    std::string file = hex(harp_hex);
    // SMIN "Nowhere" after SMII.
    file.insert(file.find("SMIC"), blk("SMIN", std::string("Nowhere", 7)));  // no zero byte either
    log_mark log;
    int m = load_module(file, -1, 0, 0, 0, 0, &e);
    ASSERT_GT(m, 0);
    EXPECT_STREQ(net->mods[m].midi_out_name, "Nowhere");
    EXPECT_NE(log.text().find("MIDI output device Nowhere of module"), std::string::npos);
}

TEST_F(module_file_test, odd_but_readable_blocks) {
    struct row {
        const char* name;
        std::string from, to;  // replace the first `from` by `to`
        void (*check)(msynth_module* m);
    } rows[] = {
        {"STYP without a zero byte names its type", blk("STYP", std::string("Zither\0", 7)), blk("STYP", "Echo"),
         [](msynth_module* m) { EXPECT_EQ(m->handler, msynth_find_module_type("Echo")); }},
        {"an empty STYP picks no type", blk("STYP", std::string("Zither\0", 7)), blk("STYP", ""),
         [](msynth_module* m) {
             EXPECT_EQ(m->handler, msynth_default_handler);
             EXPECT_EQ(m->file_type_name, nullptr);
         }},
        {"SNAM over 32 bytes keeps 32", blk("SNAM", std::string("Harp") + std::string(28, '\0')),
         blk("SNAM", std::string(40, 'x')),
         [](msynth_module* m) { EXPECT_EQ(strlen(m->name), 32u); }},
        {"SLnK shorter than SLNK", blk("SLNK", le32(0)), blk("SLNK", le32(0xFFFFFFFF) + le32(0)) + blk32("SLnK", 5),
         [](msynth_module* m) {
             ASSERT_EQ(m->input_links_num, 2);
             EXPECT_EQ(m->input_links[1], 0);
             msynth_module* out = &m->net->mods[0];
             int found = 0;
             for (int i = 0; i < out->output_links_num; i++) found += out->output_links[i] == (int)(m - m->net->mods);
             EXPECT_EQ(found, 1);
         }},
        {"a link to no module is dropped", blk("SLNK", le32(0)), blk("SLNK", le32(77)),
         [](msynth_module* m) { EXPECT_EQ(m->input_links[0], -1); }},
        {"a huge stored position takes the first free entry", blk("SLNk", le32(0)),
         blk("SLNk", le32(0)) + blk("SLnk", le32(60000)),
         [](msynth_module* m) { EXPECT_LT(m->net->mods[0].input_links_num, 8); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = hex(harp_hex);
        size_t at = file.find(r.from);
        ASSERT_NE(at, std::string::npos);
        // Only the first match of from is replaced.
        file.replace(at, r.from.size(), r.to);
        int m = load_module(file, -1, 0, 0, 0, BRENIX_MODULE_LOAD_POSITION, &e);
        ASSERT_GT(m, 0);
        r.check(&net->mods[m]);
        // The loaded module is removed again so the next row's links start from the same Output.
        msynth_remove_module((uint32_t)m, net);
    }
}

TEST_F(module_file_test, a_damaged_file_adds_nothing) {
    std::string good = hex(harp_hex);
    struct row {
        const char* name;
        std::string file;
    } rows[] = {
        {"not a module file", "BRNX" + good.substr(4)},
        {"magic with a size", "BSYN" + le32(4) + good.substr(8)},
        {"ends before SEND", good.substr(0, good.size() - 8)},
        {"ends inside a block", good.substr(0, good.find("CHDT") + 10)},
        {"chunk before CHNK", blk("BSYN", "") + blk32("CHNM", 0) + blk("SEND", "")},
        {"chunk number not below CHNK", blk("BSYN", "") + blk32("CHNK", 2) + blk32("CHNM", 2) + blk("SEND", "")},
        {"chunk data before CHNM", blk("BSYN", "") + blk32("CHNK", 2) + blk("CHDT", "ab") + blk("SEND", "")},
        {"huge CHNK", blk("BSYN", "") + blk32("CHNK", 0xFFFFFFFF) + blk("SEND", "")},
        {"colour under 3 bytes", blk("BSYN", "") + blk("SCOL", "ab") + blk("SEND", "")},
        {"number under 4 bytes", blk("BSYN", "") + blk("SFFF", "ab") + blk("SEND", "")},
        {"block size beyond the file", blk("BSYN", "") + "CHDT" + le32(0x7FFFFFF0) + "abc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int before = used_modules();
        log_mark log;
        EXPECT_EQ(load_module(r.file, -1, 0, 0, 0, BRENIX_MODULE_LOAD_POSITION, &e), -1);
        EXPECT_EQ(used_modules(), before);
        EXPECT_NE(log.text().find("brenix_load_module_from_fd()"), std::string::npos);
    }
}

// A module saved by path must hold the same bytes as the in-memory save, and it loads back. A
// missing file loads as -1, while saving into a missing directory or saving slot 50 returns 1.
TEST_F(module_file_test, paths) {
    uint32_t m = add_synth();
    std::string dir = test_make_dir("modules");
    std::string path = dir + "/lead.brnsynth";
    EXPECT_EQ(brenix_save_module(m, path.c_str(), 0, &e), 0);
    EXPECT_EQ(test_read_file(path), save_module(m, 0, &e));
    EXPECT_GT(brenix_load_module(-1, 0, 0, 0, path.c_str(), 0, &e), 0);
    EXPECT_EQ(brenix_load_module(-1, 0, 0, 0, (dir + "/none.brnsynth").c_str(), 0, &e), -1);
    EXPECT_EQ(brenix_save_module(m, (dir + "/no/dir.brnsynth").c_str(), 0, &e), 1);
    EXPECT_EQ(brenix_save_module(50, path.c_str(), 0, &e), 1);
}
