// tests/base/undo_test.cpp: the undo manager with a recording handler: ring and limit
// sizes, level groups, redo history, dropping at a full ring and over the limit, and
// the reset after a failing undo or redo. Every test ends with all its memory back.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "base/kmem.h"
#include "base/undo.h"

namespace {

struct KmemEnv : ::testing::Environment {
    void SetUp() override { kmem_global_init(); }
    void TearDown() override { kmem_global_deinit(); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new KmemEnv);

constexpr uint64_t HDR = sizeof(kmem_block_header);  // counted by kmem with every block

// What the handler did, in order ("do 1", "undo 3", "redo 2"), and how it misbehaves.
struct Recorder {
    std::vector<std::string> log;
    std::string fail_mode;     // "do", "undo" or "redo": fail that call for fail_type
    uint32_t    fail_type = 0;
    uint32_t    grow_type = 0;  // on undo of this type the data becomes a new block ...
    uint64_t    grow_to = 0;    // ... of this size (0: no replacement)
};

int record_handler(int redo, undo_action* a, undo_data* ud) {
    Recorder* r = (Recorder*)ud->user_data;
    std::string mode = !redo ? "undo" : ud->busy ? "do" : "redo";
    r->log.push_back(mode + " " + std::to_string(a->type));
    if (mode == r->fail_mode && a->type == r->fail_type) return 1;
    if (!redo && r->grow_to && a->type == r->grow_type) {
        kmem_free(a->data);
        a->data = kmem_new(r->grow_to, "test");
    }
    return 0;
}

struct Undo : ::testing::Test {
    uint64_t  usage0 = 0;
    Recorder  rec;
    undo_data ud{};

    void SetUp() override { usage0 = kmem_get_usage(); }
    void TearDown() override {
        undo_deinit(&ud);
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
    void init(uint64_t size) { undo_init(size, record_handler, &rec, &ud); }
    int add(uint32_t type, uint64_t data_bytes = 0) {
        undo_action a{};
        a.type = type;
        a.par1 = type * 10;
        a.data = data_bytes ? kmem_new(data_bytes, "test") : nullptr;
        int r = undo_add_action(&a, &ud);
        if (r != 0) kmem_free(a.data);  // not recorded: still ours
        return r;
    }
    // The log since the last call.
    std::vector<std::string> take_log() {
        std::vector<std::string> l;
        l.swap(rec.log);
        return l;
    }
    using L = std::vector<std::string>;
};

TEST_F(Undo, init_sizes_ring_and_limit) {
    struct { uint64_t size, limit, ring; } rows[] = {
        {0, 0, 1}, {159, 79, 1}, {160, 80, 2}, {320, 160, 4}, {1000, 500, 16},
        {2097152, 1048576, 32768},
    };
    for (auto row : rows) {
        SCOPED_TRACE(row.size);
        memset(&ud, 0xAB, sizeof ud);
        init(row.size);
        EXPECT_EQ(ud.data_limit, row.limit);
        EXPECT_EQ(ud.ring_size, row.ring);
        EXPECT_EQ(ud.handler, record_handler);
        EXPECT_EQ(ud.user_data, &rec);
        EXPECT_EQ(ud.busy | ud.data_size | ud.level | ud.first | ud.current | ud.end, 0u);
        EXPECT_EQ(ud.actions, nullptr);
    }
}

TEST_F(Undo, levels_group_actions) {
    init(2097152);
    ASSERT_EQ(add(1), 0);
    ASSERT_EQ(add(2), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(3), 0);
    EXPECT_EQ(take_log(), (L{"do 1", "do 2", "do 3"}));
    EXPECT_EQ(ud.busy, 0u);
    EXPECT_EQ(ud.actions[0].level, 0u);
    EXPECT_EQ(ud.actions[1].level, 0u);
    EXPECT_EQ(ud.actions[2].level, 1u);
    EXPECT_EQ(ud.actions[2].par1, 30u);

    execute_undo(&ud);
    EXPECT_EQ(take_log(), (L{"undo 3"}));
    execute_undo(&ud);
    EXPECT_EQ(take_log(), (L{"undo 2", "undo 1"}));
    EXPECT_EQ(ud.current, 0u);
    execute_undo(&ud);
    EXPECT_EQ(take_log(), L{});

    execute_redo(&ud);
    EXPECT_EQ(take_log(), (L{"redo 1", "redo 2"}));
    EXPECT_EQ(ud.current, 2u);
    execute_redo(&ud);
    EXPECT_EQ(take_log(), (L{"redo 3"}));
    execute_redo(&ud);
    EXPECT_EQ(take_log(), L{});
    EXPECT_EQ(ud.end, 3u);
}

TEST_F(Undo, add_after_undo_discards_undone_actions_and_their_data) {
    init(2097152);
    ASSERT_EQ(add(1, 100), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(2, 200), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(3, 300), 0);
    undo_next_level(&ud);
    execute_undo(&ud);
    execute_undo(&ud);
    EXPECT_EQ(ud.data_size, 600u);  // undone actions keep their data for redo
    take_log();

    uint64_t before = kmem_get_usage();
    ASSERT_EQ(add(4, 50), 0);
    EXPECT_EQ(kmem_get_usage(), before - (200 + HDR) - (300 + HDR) + (50 + HDR));
    EXPECT_EQ(ud.data_size, 150u);
    EXPECT_EQ(ud.end, 2u);
    execute_redo(&ud);
    EXPECT_EQ(take_log(), L{"do 4"});
    execute_undo(&ud);
    execute_undo(&ud);
    EXPECT_EQ(take_log(), (L{"undo 4", "undo 1"}));
}

TEST_F(Undo, full_ring_drops_the_oldest_action) {
    init(320);  // ring of 4, limit 160
    ASSERT_EQ(ud.ring_size, 4u);
    for (uint32_t t = 1; t <= 5; t++) {
        ASSERT_EQ(add(t, 10), 0);
        undo_next_level(&ud);
    }
    EXPECT_EQ(ud.end, 4u);
    EXPECT_EQ(ud.current, 4u);
    EXPECT_EQ(ud.data_size, 40u);
    take_log();
    for (int i = 0; i < 5; i++) execute_undo(&ud);
    EXPECT_EQ(take_log(), (L{"undo 5", "undo 4", "undo 3", "undo 2"}));
    for (int i = 0; i < 2; i++) execute_redo(&ud);
    EXPECT_EQ(take_log(), (L{"redo 2", "redo 3"}));

    // The redo history across the ring's wrap goes, and so do older actions later.
    ASSERT_EQ(add(6, 10), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(7, 10), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(8, 10), 0);
    EXPECT_EQ(ud.data_size, 40u);
    take_log();
    for (int i = 0; i < 5; i++) execute_undo(&ud);
    EXPECT_EQ(take_log(), (L{"undo 8", "undo 7", "undo 6", "undo 3"}));
}

TEST_F(Undo, over_the_limit_drops_oldest_levels) {
    init(320);  // limit 160
    ASSERT_EQ(add(1, 100), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(2, 100), 0);  // 200 bytes: level 0 goes
    EXPECT_EQ(ud.end, 1u);
    EXPECT_EQ(ud.data_size, 100u);
    undo_next_level(&ud);
    ASSERT_EQ(add(3, 10), 0);
    ASSERT_EQ(add(4, 200), 0);  // alone above the limit: all levels go, its own too
    EXPECT_EQ(ud.end, 0u);
    EXPECT_EQ(ud.current, 0u);
    EXPECT_EQ(ud.data_size, 0u);
    EXPECT_EQ(kmem_get_usage(), usage0 + kmem_get_size(ud.actions) + HDR);  // only the ring
    take_log();
    execute_undo(&ud);
    EXPECT_EQ(take_log(), L{});
}

TEST_F(Undo, replaced_data_is_counted_and_reduced) {
    init(320);  // limit 160
    ASSERT_EQ(add(1, 50), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(2, 50), 0);
    rec.grow_type = 2;
    rec.grow_to = 130;
    execute_undo(&ud);  // 50 + 130 > 160: the older level 0 goes, the level being undone stays
    EXPECT_EQ(ud.data_size, 130u);
    EXPECT_EQ(ud.end, 1u);
    EXPECT_EQ(ud.current, 0u);
    execute_redo(&ud);
    EXPECT_EQ(take_log(), (L{"do 1", "do 2", "undo 2", "redo 2"}));

    rec.grow_to = 200;  // the level being undone alone is too big
    testing::internal::CaptureStdout();
    execute_undo(&ud);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("execute_undo(). mem.error. data_size: 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("undo_reset(). data_size: 200\n"), std::string::npos) << out;
    EXPECT_EQ(ud.end, 0u);
    EXPECT_EQ(ud.data_size, 0u);
    EXPECT_EQ(ud.actions, nullptr);
}

TEST_F(Undo, failing_undo_or_redo_resets_the_history) {
    struct { const char* mode; const char* line; } rows[] = {
        {"undo", "execute_undo(). action 3 error. data_size: 70\n"},
        {"redo", "execute_redo(). action 3 error. data_size: 70\n"},
    };
    for (auto row : rows) {
        SCOPED_TRACE(row.mode);
        init(2097152);
        ASSERT_EQ(add(1, 20), 0);
        undo_next_level(&ud);
        ASSERT_EQ(add(3, 50), 0);
        undo_next_level(&ud);
        if (std::string(row.mode) == "redo") execute_undo(&ud);
        rec.fail_mode = row.mode;
        rec.fail_type = 3;
        testing::internal::CaptureStdout();
        if (std::string(row.mode) == "undo")
            execute_undo(&ud);
        else
            execute_redo(&ud);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string(row.line) + "undo_reset(). data_size: 70\n"), std::string::npos) << out;
        EXPECT_EQ(ud.end | ud.current | ud.first | ud.level | ud.data_size | ud.busy, 0u);
        EXPECT_EQ(ud.actions, nullptr);
        EXPECT_EQ(kmem_get_usage(), usage0);
        EXPECT_EQ(ud.ring_size, 32768u);
        EXPECT_EQ(ud.data_limit, 1048576u);

        // The manager works on.
        rec.fail_mode.clear();
        take_log();
        ASSERT_EQ(add(5, 10), 0);
        execute_undo(&ud);
        EXPECT_EQ(take_log(), (L{"do 5", "undo 5"}));
        undo_deinit(&ud);
    }
}

TEST_F(Undo, failing_do_records_nothing) {
    init(2097152);
    ASSERT_EQ(add(1, 10), 0);
    undo_next_level(&ud);
    ASSERT_EQ(add(2, 10), 0);
    undo_next_level(&ud);
    execute_undo(&ud);
    rec.fail_mode = "do";
    rec.fail_type = 3;
    EXPECT_EQ(add(3, 40), 1);  // the handler's result
    EXPECT_EQ(ud.busy, 0u);
    EXPECT_EQ(ud.end, 2u);  // the redo history stays too
    EXPECT_EQ(ud.current, 1u);
    EXPECT_EQ(ud.data_size, 20u);
    take_log();
    execute_redo(&ud);
    EXPECT_EQ(take_log(), L{"redo 2"});
}

// The action ring is made before the handler runs: an action that cannot be recorded
// is not performed either.
TEST_F(Undo, no_memory_for_the_ring_performs_nothing) {
    init(2097152);
    kmem_set_test_limit(kmem_get_usage() + 4096);
    EXPECT_NE(add(1, 10), 0);
    kmem_set_test_limit(0);
    EXPECT_EQ(take_log(), L{});
    EXPECT_EQ(ud.end, 0u);
    ASSERT_EQ(add(1, 10), 0);
    EXPECT_EQ(take_log(), L{"do 1"});
}

}  // namespace
