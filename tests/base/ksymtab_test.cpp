// tests/base/ksymtab_test.cpp: the symbol table: bucket counts, hashing, lookup and
// creation, the flat list's order, integer keys as hex names, and clean failures.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "base/kmem.h"
#include "base/ksymtab.h"

namespace {

// Sets up the kmem allocator once before any test and tears it down after all of them, so every
// table and list below is drawn from kmem.
struct KmemEnv : ::testing::Environment {
    void SetUp() override { kmem_global_init(); }
    void TearDown() override { kmem_global_deinit(); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new KmemEnv);

// Records kmem usage before each test and expects the same figure afterwards, so a test passes
// only if it frees all it took.
struct Symtab : ::testing::Test {
    uint64_t usage0 = 0;
    void SetUp() override { usage0 = kmem_get_usage(); }
    void TearDown() override { EXPECT_EQ(kmem_get_usage(), usage0); }
};

// Asked values below 16 pick from a fixed table (0 gives 53, 5 gives 1543, 15 gives 1572869),
// while 16 and above become the bucket count as they are; the bucket array must be exactly that
// many pointers, all null.
TEST_F(Symtab, bucket_count_from_primes_or_size) {
    struct { int asked, buckets; } rows[] = {{0, 53},   {1, 97},     {3, 389},   {5, 1543},
                                             {15, 1572869}, {16, 16}, {1000, 1000}};
    for (auto row : rows) {
        SCOPED_TRACE(row.asked);
        ksymtab* t = ksymtab_new(row.asked);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, row.buckets);
        ASSERT_EQ(kmem_get_size(t->buckets), row.buckets * sizeof(ksymtab_item*));
        bool all_empty = true;
        for (int i = 0; i < t->size; i++) all_empty = all_empty && t->buckets[i] == nullptr;
        EXPECT_TRUE(all_empty);
        EXPECT_EQ(ksymtab_remove(t), 0);
    }
    // A negative count makes no table, and remove reports -1 for a null table or one with no
    // bucket array.
    EXPECT_EQ(ksymtab_new(-1), nullptr);
    EXPECT_EQ(ksymtab_remove(nullptr), -1);
    ksymtab bare{};  // no buckets
    EXPECT_EQ(ksymtab_remove(&bare), -1);
}

// Each row is checked twice: the hash on its own, then that a symbol created with bucket -1 lands
// at the head of that same bucket.
TEST_F(Symtab, hash_is_times_31_plus_unsigned_byte_in_32_bits) {
    // Worked rows: "a" in 1000 buckets is 97, and "ab" in 10000 is 97 * 31 + 98 = 3105, below the
    // size so unchanged by the modulo; the empty name hashes to 0.
    struct { const char* name; int size; int bucket; } rows[] = {
        {"", 53, 0},
        {"a", 1000, 97},
        {"ab", 10000, 97 * 31 + 98},
        {"\xff\xfe", 100000, 255 * 31 + 254},  // bytes above 127 count as unsigned
        {"abcdefghij", 1000, 637},             // 3660649637 after wrapping at 2^32
    };
    for (auto row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ksymtab_hash(row.name, row.size), row.bucket);
        ksymtab* t = ksymtab_new(row.size);
        ASSERT_NE(t, nullptr);
        // The arguments are name, bucket (-1 means hash the name), create flag, value, pointer,
        // created flag out and table.
        ksymtab_item* it = ksymtab_lookup(row.name, -1, true, 1, nullptr, nullptr, t);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(t->buckets[row.bucket], it);
        ksymtab_remove(t);
    }
}

TEST_F(Symtab, lookup_finds_or_creates_at_chain_head) {
    ksymtab* t = ksymtab_new(0);
    ASSERT_NE(t, nullptr);
    int payload = 0;
    char name[] = "Volume";
    uint8_t created = 7;
    // The created flag starts at 7 so the test can see lookup write 0 to it when nothing is found
    // or made.
    EXPECT_EQ(ksymtab_lookup(name, -1, false, 0, nullptr, &created, t), nullptr);
    EXPECT_EQ(created, 0);
    ksymtab_item* it = ksymtab_lookup(name, -1, true, -5, &payload, &created, t);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(it->value, -5);
    EXPECT_EQ(it->ptr, &payload);
    EXPECT_NE(it->name, name);  // its own copy
    name[0] = 'X';
    // The changed buffer no longer matches, yet the original spelling still finds the item, which
    // shows the table keeps its own copy of the name.
    EXPECT_EQ(ksymtab_lookup("Volume", -1, true, 9, nullptr, &created, t), it);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(it->value, -5);  // an existing symbol keeps its values
    EXPECT_EQ(ksymtab_lookup("volume", -1, false, 0, nullptr, nullptr, t), nullptr);  // exact match

    // A given bucket is used as is: the name is not found through its hash bucket.
    int h = ksymtab_hash("Pan", t->size);
    // Uses a bucket next to the hash bucket, wrapping at the size, so a lookup with -1 cannot
    // reach it.
    int other = (h + 1) % t->size;
    ksymtab_item* pan = ksymtab_lookup("Pan", other, true, 1, nullptr, nullptr, t);
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(t->buckets[other], pan);
    EXPECT_EQ(ksymtab_lookup("Pan", -1, false, 0, nullptr, nullptr, t), nullptr);
    EXPECT_EQ(ksymtab_lookup("Pan", other, false, 0, nullptr, nullptr, t), pan);
    // A bucket equal to the size is past the last one, so nothing is made and created stays 0.
    EXPECT_EQ(ksymtab_lookup("Pan", t->size, true, 0, nullptr, &created, t), nullptr);  // out of range
    EXPECT_EQ(created, 0);
    EXPECT_EQ(ksymtab_lookup(nullptr, -1, true, 0, nullptr, nullptr, t), nullptr);
    EXPECT_EQ(ksymtab_lookup("x", -1, true, 0, nullptr, nullptr, nullptr), nullptr);
    ksymtab_remove(t);
}

TEST_F(Symtab, list_in_bucket_order_newest_first) {
    // Here "" hashes to 0, "a" is 97 % 16 = 1, "q" is 113 % 16 = 1 and "b" is 98 % 16 = 2.
    ksymtab* t = ksymtab_new(16);  // 16 buckets: "a" and "q" share bucket 1, "b" is in 2
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ksymtab_get_list(t), nullptr);
    int p[4] = {};
    const char* names[] = {"b", "a", "", "q"};
    for (int i = 0; i < 4; i++) ASSERT_NE(ksymtab_lookup(names[i], -1, true, i, p + i, nullptr, t), nullptr);
    ksymtab_list_entry* list = ksymtab_get_list(t);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(kmem_get_size(list) / sizeof(ksymtab_list_entry), 4u);
    // The list walks buckets 0, 1, 2, and inside bucket 1 "q" comes before "a" because it was
    // added later and went to the chain head.
    struct { const char* name; int32_t value; } want[] = {{"", 2}, {"q", 3}, {"a", 1}, {"b", 0}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(list[i].name, want[i].name);
        EXPECT_EQ(list[i].value, want[i].value);
        EXPECT_EQ(list[i].ptr, p + want[i].value);
        // List entries point at the stored names, not at copies.
        EXPECT_EQ(list[i].name, ksymtab_lookup(want[i].name, -1, false, 0, nullptr, nullptr, t)->name);
    }
    kmem_free(list);

    // More symbols than one growth step: every symbol listed exactly once.
    for (int i = 0; i < 20; i++) ksymtab_iset(i + 100, i, t);
    // 4 named symbols plus 20 integer keys (100 to 119) give 24 entries; the caller frees the list
    // with kmem_free.
    list = ksymtab_get_list(t);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kmem_get_size(list) / sizeof(ksymtab_list_entry), 24u);
    kmem_free(list);
    EXPECT_EQ(ksymtab_get_list(nullptr), nullptr);
    ksymtab_remove(t);
}

// Integer keys become hex names, 255 as "FF", and iget returns its default argument when the key
// is absent.
TEST_F(Symtab, integer_keys_use_upper_case_hex_names) {
    ksymtab* t = ksymtab_new(5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ksymtab_iset(255, 7, t), 0);
    ksymtab_item* ff = ksymtab_lookup("FF", -1, false, 0, nullptr, nullptr, t);
    ASSERT_NE(ff, nullptr);
    // The stored integer is not the item's value field, which iset leaves at 0.
    EXPECT_EQ(ff->value, 0);
    EXPECT_EQ(ksymtab_iget(255, -1, t), 7);
    EXPECT_EQ(ksymtab_iget(256, -1, t), -1);

    ff->value = 33;
    // Setting an existing key replaces the integer and resets value to 0, undoing the 33 written
    // above.
    EXPECT_EQ(ksymtab_iset(255, -2, t), 0);  // overwrite, i32 value back to 0
    EXPECT_EQ(ksymtab_iget(255, 0, t), -2);
    EXPECT_EQ(ff->value, 0);

    // -1 is named as its 32-bit unsigned pattern, so its text has eight F digits.
    EXPECT_EQ(ksymtab_iset(-1, 12, t), 0);  // key text "FFFFFFFF"
    EXPECT_NE(ksymtab_lookup("FFFFFFFF", -1, false, 0, nullptr, nullptr, t), nullptr);
    EXPECT_EQ(ksymtab_iget(-1, 0, t), 12);
    EXPECT_EQ(ksymtab_iset(0, 5, t), 0);  // key text "0"
    EXPECT_EQ(ksymtab_iget(0, -1, t), 5);

    EXPECT_EQ(ksymtab_iset(1, 1, nullptr), -1);
    EXPECT_EQ(ksymtab_iget(1, 42, nullptr), 42);
    ksymtab bare{};
    EXPECT_EQ(ksymtab_iset(1, 1, &bare), -1);
    EXPECT_EQ(ksymtab_iget(1, 42, &bare), 42);
    ksymtab_remove(t);
}

// Each allocation in turn fails as the limit rises; every failure must leave no leak
// and no half-made symbol.
TEST_F(Symtab, out_of_memory_fails_cleanly) {
    // The limit starts at current usage and rises by 8 bytes per pass, so early passes fail inside
    // new, then inside lookup, then inside the list.
    bool done = false;
    for (uint64_t extra = 0; !done && extra < 4096; extra += 8) {
        kmem_set_test_limit(kmem_get_usage() + extra);
        ksymtab* t = ksymtab_new(16);
        if (t) {
            uint8_t created = 9;
            ksymtab_item* it = ksymtab_lookup("Cutoff", -1, true, 3, nullptr, &created, t);
            // The created flag starts at 9 so a failed lookup must set it to 0, not leave it
            // untouched.
            EXPECT_EQ(created, it ? 1 : 0);
            if (it) {
                EXPECT_STREQ(it->name, "Cutoff");
                ksymtab_list_entry* list = ksymtab_get_list(t);
                // The loop ends at the first limit that lets all three steps succeed; the test
                // fails if 4096 extra bytes are never enough.
                done = list != nullptr;
                kmem_free(list);
            } else {
                EXPECT_EQ(ksymtab_get_list(t), nullptr);
            }
            ksymtab_remove(t);
        }
        kmem_set_test_limit(0);
        // Checked after every pass, so a leak in any partial failure shows at the limit that
        // caused it.
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
    EXPECT_TRUE(done);
}

}  // namespace
