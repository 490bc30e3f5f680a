// tests/modules/control/metamodule_file_test.cpp: MetaModules in files: projects and module
// files with MetaModules nested two deep saved, loaded and saved again to the byte; missing
// chunks giving the defaults; sizes from a file that the module clamps, grows and cuts; the
// nesting bound against a crafted file; a nested save error failing the outer save.
#include <unistd.h>

#include <string>

#include "engine/brenix_pattern.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "modules/control/metamodule_test_env.h"
#include "msynth/msynth_types.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new metamodule_test_env("1:/metamodule_file_test_log.txt"));

// [SECTION] Fixtures

// Equal bytes, or where they part (the files are too long to print whole).
static ::testing::AssertionResult same_bytes(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                         << i << ": \"" << a.substr(i > 24 ? i - 24 : 0, 48) << "\" / \""
                                         << b.substr(i > 24 ? i - 24 : 0, 48) << "\"";
}

struct engine_box {
    brenix_engine e{};
    engine_box() { brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e); }
    ~engine_box() { brenix_engine_deinit(&e); }
};

static int add(msynth_handler h, brenix_engine* e, bool setup = true) {
    int n = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    EXPECT_GT(n, 0);
    if (setup) msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, e->net);
    return n;
}

static metamodule_data* meta(int mod, brenix_engine* e) { return (metamodule_data*)e->net->mods[mod].data; }
static brenix_engine* inner(int mod, brenix_engine* e) { return meta(mod, e)->container->engines[0]; }

// A Generator playing one note of a 16-line pattern into the Output.
static void add_song(brenix_engine* e, int note) {
    int g = add(msynth_generator, e);
    msynth_add_link(1, 0, (uint32_t)g, -1, e->net);
    int p = brenix_new_pattern(16, 2, 0, 0, (uint32_t)note, e);
    *brenix_get_pattern_note(p, 0, 0, e) = {(uint8_t)note, 0, (uint16_t)(g + 1), 0, 0, 0};
    brenix_sort_patterns(e);
}

static void set_name(int mod, int i, const std::string& name, bool nul, brenix_engine* e) {
    size_t n = name.size() + (nul ? 1 : 0);
    msynth_new_chunk((uint32_t)mod, METAMODULE_NAME_CHUNK + (uint32_t)i, n, 0, 0, e->net);
    memcpy(msynth_get_chunk((uint32_t)mod, METAMODULE_NAME_CHUNK + (uint32_t)i, e->net), name.c_str(), n);
    metamodule_rebuild_user_ctls(mod, e->net);
}

// Outer project -> MetaModule -> MetaModule -> a song; options, map and names on both levels.
static int make_two_deep(brenix_engine* e) {
    int m1 = add(msynth_metamodule, e);
    msynth_add_link(1, 0, (uint32_t)m1, -1, e->net);
    brenix_engine* i1 = inner(m1, e);
    add_song(i1, 49);
    int m2 = add(msynth_metamodule, i1);
    msynth_add_link(1, 0, (uint32_t)m2, -1, i1->net);
    brenix_engine* i2 = inner(m2, i1);
    add_song(i2, 61);
    meta(m1, e)->opt[METAMODULE_OPT_ARPEGGIATOR] = 1;
    meta(m1, e)->map[0] = 1u | (3u << 16);
    set_name(m1, 2, "Lead level", true, e);
    meta(m2, i1)->opt[METAMODULE_OPT_USER_CTLS] = 5;
    msynth_set_ctls_count((uint32_t)m2, METAMODULE_USER + 5, i1->net);
    meta(m2, i1)->map[4] = 1u | (2u << 16);
    metamodule_rebuild_user_ctls(m1, e->net);
    metamodule_rebuild_user_ctls(m2, i1->net);
    return m1;
}

// [SECTION] Round trips

TEST(metamodule_file, project_nested_two_deep_saves_the_same_bytes) {
    uint64_t usage = kmem_get_usage();
    {
        engine_box a;
        int m1 = make_two_deep(&a.e);
        std::string first = save_proj(&a.e);
        engine_box b;
        ASSERT_EQ(load_proj(first, 0, &b.e), 0);
        EXPECT_TRUE(same_bytes(save_proj(&b.e), first));
        // The innermost song came back.
        brenix_engine* i1 = inner(m1, &b.e);
        int m2 = -1;
        for (uint32_t j = 1; j < i1->net->mods_num; j++)
            if (msynth_get_module(j, i1->net) && i1->net->mods[j].handler == msynth_metamodule) m2 = (int)j;
        ASSERT_GT(m2, 0);
        brenix_engine* i2 = inner(m2, i1);
        EXPECT_EQ(i2->song_lines, 16);
        EXPECT_EQ(brenix_get_pattern_note(0, 0, 0, i2)->note, 61);
        EXPECT_EQ(i1->net->mods[m2].ctls_num, 10u);
        EXPECT_STREQ(b.e.net->mods[m1].ctls[METAMODULE_USER + 2].name, "Lead level");
        EXPECT_GT(meta(m1, &b.e)->image_size, 0);
    }
    EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
}

TEST(metamodule_file, module_file_nested_two_deep_saves_the_same_bytes) {
    engine_box a;
    int m1 = make_two_deep(&a.e);
    std::string first = save_module((uint32_t)m1, 0, &a.e);
    EXPECT_EQ(msynth_get_chunk((uint32_t)m1, 0, a.e.net), nullptr) << "the image lives only while saving";
    engine_box b;
    int n = load_module(first, -1, 0, 0, 0, 0, &b.e);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(same_bytes(save_module((uint32_t)n, 0, &b.e), first));
}

// [SECTION] What a file may hold

// A module file without chunks 1 and 2: a zeroed map and the default options.
TEST(metamodule_file, missing_map_and_options_give_the_defaults) {
    engine_box a;
    int m = add(msynth_metamodule, &a.e);
    msynth_remove_chunk((uint32_t)m, 1, a.e.net);
    msynth_remove_chunk((uint32_t)m, 2, a.e.net);
    std::string bytes = save_module((uint32_t)m, 0, &a.e);
    engine_box b;
    int n = load_module(bytes, -1, 0, 0, 0, 0, &b.e);
    ASSERT_GT(n, 0);
    metamodule_data* d = meta(n, &b.e);
    const uint8_t want[4] = {3, 0, 0, 0};
    EXPECT_EQ(memcmp(d->opt, want, 4), 0);
    EXPECT_EQ(kmem_get_size(d->map), (uint64_t)METAMODULE_MAP_SIZE);
    for (int i = 0; i < 64; i++) EXPECT_EQ(d->map[i], 0u) << i;
    EXPECT_EQ(b.e.net->mods[n].ctls_num, 8u);
    EXPECT_STREQ(b.e.net->mods[n].ctls[METAMODULE_USER].name, "...");
}

// Sizes read from a file: a count above 27 is clamped, a short map grows with zeros, a name
// without its terminating zero is cut at its chunk's end.
TEST(metamodule_file, sizes_from_a_file_are_bounded) {
    engine_box a;
    int m = add(msynth_metamodule, &a.e);
    int amp = add(msynth_amplifier, inner(m, &a.e));
    set_name(m, 26, "Cutoff", false, &a.e);
    meta(m, &a.e)->opt[METAMODULE_OPT_USER_CTLS] = 200;
    // A short map as a file may hold it; the module gets it only from the file.
    msynth_new_chunk((uint32_t)m, 1, 8, 0, 0, a.e.net);
    meta(m, &a.e)->map = nullptr;
    uint32_t* map = (uint32_t*)msynth_get_chunk((uint32_t)m, 1, a.e.net);
    map[0] = (uint32_t)amp;
    map[1] = (uint32_t)amp | (7u << 16);
    std::string bytes = save_module((uint32_t)m, 0, &a.e);
    engine_box b;
    int n = load_module(bytes, -1, 0, 0, 0, 0, &b.e);
    ASSERT_GT(n, 0);
    metamodule_data* d = meta(n, &b.e);
    msynth_module* mod = &b.e.net->mods[n];
    EXPECT_EQ(d->opt[METAMODULE_OPT_USER_CTLS], METAMODULE_USER_CTLS);
    EXPECT_EQ(mod->ctls_num, (uint32_t)METAMODULE_CTLS);
    ASSERT_EQ(kmem_get_size(d->map), (uint64_t)METAMODULE_MAP_SIZE);
    EXPECT_EQ(d->map[1], (uint32_t)amp | (7u << 16));
    for (int i = 2; i < 64; i++) EXPECT_EQ(d->map[i], 0u) << i;
    EXPECT_STREQ(mod->ctls[METAMODULE_USER + 26].name, "Cutoff");
    EXPECT_EQ(mod->ctls[METAMODULE_USER + 1].max, 5000) << "the Amplifier's Gain";
}

// [SECTION] Nesting bound

// The MetaModule as it is, except that its saves keep the chunk 0 the test put there.
static int64_t raw_meta(int32_t mod, msynth_event* evt, msynth_net* net) {
    if (evt->command == MSYNTH_CMD_BEFORE_SAVE || evt->command == MSYNTH_CMD_AFTER_SAVE) return 1;
    return msynth_metamodule(mod, evt, net);
}

// A crafted file nests 20 projects: each chunk 0 would load its own MetaModules at setup
// without end; the load stops at 16 levels and says so.
TEST(metamodule_file, nesting_stops_at_sixteen_levels) {
    std::string image;
    {
        engine_box empty;
        image = save_proj(&empty.e);
    }
    for (int level = 0; level < 20; level++) {
        engine_box box;
        int m = add(raw_meta, &box.e, false);
        void* block = kmem_new(image.size(), "test");
        memcpy(block, image.data(), image.size());
        msynth_chunk c = {block, 0, 0};
        msynth_new_chunk((uint32_t)m, 0, &c, box.e.net);
        image = save_proj(&box.e);
    }
    log_mark mark;
    engine_box top;
    ASSERT_EQ(load_proj(image, 0, &top.e), 0);
    int levels = 0;  // nested projects loaded
    brenix_engine* e = &top.e;
    while (msynth_get_module(1, e->net) && e->net->mods[1].handler == msynth_metamodule) {
        levels += meta(1, e)->image_size > 0;
        e = inner(1, e);
    }
    EXPECT_EQ(levels, METAMODULE_MAX_DEPTH);
    EXPECT_NE(mark.text().find("nested deeper than 16 levels"), std::string::npos) << mark.text();
}

// [SECTION] Save errors

// A nested module that cannot prepare its save.
static int64_t failing_saver(int32_t, msynth_event* evt, msynth_net*) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:    return (int64_t)"Failing saver";
    case MSYNTH_CMD_BEFORE_SAVE: return -1;
    default:                     return 0;
    }
}

// The nested project could not be saved: the outer save fails, the old file stays as it was,
// and the log says which MetaModule failed.
TEST(metamodule_file, nested_save_error_fails_the_outer_save) {
    std::string path = "1:/metamodule_file_test_" + std::to_string(getpid()) + ".brenix";
    engine_box a;
    int m = add(msynth_metamodule, &a.e);
    ASSERT_EQ(brenix_save_proj(path.c_str(), 0, &a.e), 0);
    uint64_t size = kfs_get_file_size(path.c_str());
    ASSERT_GT(size, 0u);
    add(failing_saver, inner(m, &a.e));
    add_song(&a.e, 50);
    log_mark mark;
    EXPECT_NE(brenix_save_proj(path.c_str(), 0, &a.e), 0);
    EXPECT_EQ(kfs_get_file_size(path.c_str()), size) << "the old file is kept";
    char want[64];
    snprintf(want, sizeof(want), "MetaModule %x save error", m);
    EXPECT_NE(mark.text().find(want), std::string::npos) << mark.text();
    EXPECT_EQ(msynth_get_chunk((uint32_t)m, 0, a.e.net), nullptr);
    kfs_remove_file(path.c_str());
}

// [SECTION] Loading a file into the module

TEST(metamodule_file, load_replaces_the_nested_project_or_keeps_it) {
    std::string path = "1:/metamodule_file_test_load_" + std::to_string(getpid()) + ".brenix";
    engine_box song;
    add_song(&song.e, 55);
    song.e.net->global_volume = 300;
    ASSERT_EQ(brenix_save_proj(path.c_str(), 0, &song.e), 0);
    engine_box a;
    int m = add(msynth_metamodule, &a.e);
    struct row {
        const char* path;
        int         result;   // 0, or -1: not loaded
        int32_t     lines;    // the nested song afterwards
    } rows[] = {{"", 0, 0}, {"1:/no such file.brenix", -1, 0}, {path.c_str(), 0, 16}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        int err = metamodule_load(r.path, m, a.e.net);
        EXPECT_EQ(err != 0, r.result != 0);
        EXPECT_EQ(inner(m, &a.e)->song_lines, r.lines);
    }
    EXPECT_EQ(meta(m, &a.e)->image_size, (int64_t)kfs_get_file_size(path.c_str()));
    EXPECT_EQ(*a.e.net->mods[m].ctls[METAMODULE_VOLUME].val, 300);
    EXPECT_EQ(metamodule_load(path.c_str(), -1, a.e.net), -1);
    EXPECT_EQ(metamodule_load(path.c_str(), 0, a.e.net), -1) << "the Output module is no MetaModule";
    kfs_remove_file(path.c_str());
}
