// tests/base/kmem_test.cpp: the allocator: block sizes, alignment and counters, resizing,
// the string and pointer-list helpers, clean failure under the test limit, several
// threads at once, and the leak report of kmem_global_deinit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/kmem.h"
#include "test_support.h"

// Made by a static initialiser, before kmem_global_init has run.
static void* early_block = kmem_new(24, "early_block");
// Both release_early_block callers check this or the pointer, since whichever of the early-block
// test and deinit_report runs first frees the block.
static bool  early_block_gone = false;  // freed by whichever test came first

// Nulling the pointer makes a second call pass nullptr to kmem_free, which the sizes test shows
// does nothing.
static void release_early_block() {
    kmem_free(early_block);
    early_block = nullptr;
    early_block_gone = true;
}

// The deinit in TearDown runs after all tests and prints the leak report for anything still held.
class kmem_env : public testing::Environment {
public:
    void SetUp() override { kmem_global_init(); }
    void TearDown() override { kmem_global_deinit(); }
};
static testing::Environment* const env = testing::AddGlobalTestEnvironment(new kmem_env);

// Every test starts and ends with no limit and no recorded failure.
class kmem : public testing::Test {
protected:
    // Limit and recorded failure are cleared before start is read, so a test that stopped midway
    // leaves neither to the next one; start is the usage every test must come back to.
    void SetUp() override {
        kmem_set_test_limit(0);
        kmem_alloc_error_size = 0;
        start = kmem_get_usage();
    }
    void TearDown() override {
        kmem_set_test_limit(0);
        kmem_alloc_error_size = 0;
    }
    uint64_t start = 0;
};

static bool aligned16(const void* p) {
    return ((uintptr_t)p & 15) == 0;
}

// The block was counted though it came before init: 24 bytes plus the 32 each block costs, so
// freeing it drops usage 56 below start.
TEST_F(kmem, block_made_before_global_init_stays_usable) {
    if (early_block_gone) GTEST_SKIP() << "the block was freed by an earlier test";
    ASSERT_NE(early_block, nullptr);
    EXPECT_EQ(kmem_get_size(early_block), 24u);
    EXPECT_GE(kmem_get_usage(), 24u + 32u);
    memset(early_block, 0x55, 24);
    release_early_block();
    EXPECT_EQ(kmem_get_usage(), start - 24 - 32);
}

TEST_F(kmem, sizes_alignment_and_counters) {
    EXPECT_EQ(kmem_get_size(nullptr), 0u);
    const uint64_t sizes[] = {0, 1, 15, 16, 17, 100, 4096, 100000};
    std::vector<void*> blocks;
    uint64_t expected = start;
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        void* b = kmem_new(size, "test");
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(aligned16(b));
        EXPECT_EQ(kmem_get_size(b), size);
        memset(b, 0xAB, size);
        // Each block adds its size plus 32: size 0 adds 32, size 100000 adds 100032.
        expected += size + 32;
        EXPECT_EQ(kmem_get_usage(), expected);
        blocks.push_back(b);
    }
    EXPECT_GE(kmem_get_peak(), expected);
    // Freed out of order, so first, middle and last links are all taken apart.
    for (size_t i : {3u, 0u, 7u, 1u, 6u, 2u, 5u, 4u}) kmem_free(blocks[i]);
    // Usage returns to start once all are freed, but the peak keeps the highest value reached.
    EXPECT_EQ(kmem_get_usage(), start);
    EXPECT_GE(kmem_get_peak(), expected);
    // Both calls must accept nullptr and do nothing.
    kmem_free(nullptr);
    kmem_zero(nullptr);
}

TEST_F(kmem, resize_keeps_content_alignment_and_counts) {
    char* b = (char*)kmem_new(10, "test");
    ASSERT_NE(b, nullptr);
    memcpy(b, "012345678", 10);
    void* before = b;
    // A resize to the same size hands back the same pointer and changes no counter.
    EXPECT_EQ(kmem_resize(b, 10), before);  // unchanged size: same block, same counters
    EXPECT_EQ(kmem_get_usage(), start + 10 + 32);

    // A neighbour on each side, so the list links of a moved header are checked too.
    void* left = kmem_new(5, "left");
    // Sizes alternate between growth and shrinking; kept is the smallest size so far, since a
    // shrink cuts the text and a later growth cannot bring it back: after size 3 only "012" is
    // compared, even at 70000.
    const uint64_t sizes[] = {5000, 3, 70000, 16, 1};
    uint64_t kept = 10;  // bytes still holding the original text
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        kept = std::min(kept, size);
        b = (char*)kmem_resize(b, size);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(aligned16(b));
        EXPECT_EQ(kmem_get_size(b), size);
        EXPECT_EQ(memcmp(b, "012345678", kept), 0);
        // Only the current size is counted, plus the left neighbour: at 5000, start + 5032 + 37.
        EXPECT_EQ(kmem_get_usage(), start + size + 32 + 5 + 32);
    }
    // Made after b, so the last resize has a neighbour on each side of it.
    void* right = kmem_new(7, "right");
    b = (char*)kmem_resize(b, 90000);
    ASSERT_NE(b, nullptr);
    kmem_free(left);
    kmem_free(right);
    kmem_free(b);
    EXPECT_EQ(kmem_get_usage(), start);

    // NULL makes a new block; resize2 zeroes what it adds.
    unsigned char* z = (unsigned char*)kmem_resize2(nullptr, 40);
    // kmem_resize2 on nullptr makes a new block, zero-filled across all 40 bytes.
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 40; i++) ASSERT_EQ(z[i], 0);
    memset(z, 0xFF, 40);
    // Growing keeps the 40 bytes of 0xFF and zeroes bytes 40 to 299.
    z = (unsigned char*)kmem_resize2(z, 300);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z[39], 0xFF);
    for (int i = 40; i < 300; i++) ASSERT_EQ(z[i], 0) << i;
    // kmem_zero clears the whole block, not only what resize2 added.
    kmem_zero(z);
    for (int i = 0; i < 300; i++) ASSERT_EQ(z[i], 0);
    kmem_free(z);
    // kmem_resize on nullptr acts as kmem_new of 8 bytes.
    void* n = kmem_resize(nullptr, 8);
    EXPECT_EQ(kmem_get_size(n), 8u);
    kmem_free(n);
    EXPECT_EQ(kmem_get_usage(), start);
}

TEST_F(kmem, failed_resize_leaves_block_listed_and_logs_once) {
    char* b = (char*)kmem_new(100, "test");
    memset(b, 'x', 100);
    // Usage is start + 132; growing to 1000 needs 900 more and a new 777-byte block 809 more, both
    // above the 50 allowed, so both fail.
    kmem_set_test_limit(kmem_get_usage() + 50);
    testing::internal::CaptureStdout();
    // The failed resize returns nullptr but b stays allocated with its 100 bytes intact, so the
    // caller still owns and must free it.
    EXPECT_EQ(kmem_resize(b, 1000), nullptr);
    EXPECT_EQ(kmem_new(777, "second_failure"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MEM ALLOC ERROR 1000 kmem_resize\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MEM ALLOC ERROR 777 second_failure\n"), std::string::npos) << out;
    // Every failure logs a line, but kmem_alloc_error_size keeps the first size, 1000, not the
    // later 777.
    EXPECT_EQ(kmem_alloc_error_size, 1000u);  // the first failure is kept
    EXPECT_EQ(kmem_get_size(b), 100u);
    EXPECT_EQ(b[99], 'x');
    EXPECT_EQ(kmem_get_usage(), start + 132);
    // Shrinking never raises usage, so the limit does not stop it.
    b = (char*)kmem_resize(b, 40);
    ASSERT_NE(b, nullptr);
    kmem_free(b);
    EXPECT_EQ(kmem_get_usage(), start);
}

TEST_F(kmem, huge_sizes_fail_without_wrapping) {
    testing::internal::CaptureStdout();
    // Adding the 32-byte header to these sizes would wrap past UINT64_MAX; each call must fail
    // instead of making a small block.
    EXPECT_EQ(kmem_new(UINT64_MAX - 8, "huge"), nullptr);
    void* b = kmem_new(16, "test");
    EXPECT_EQ(kmem_resize(b, UINT64_MAX), nullptr);
    // An offset of UINT64_MAX plus 2 wraps as well and must fail, leaving b at 16 bytes.
    EXPECT_EQ(kmem_copy(b, "ab", UINT64_MAX, 2), nullptr);
    // Captured only to keep the error lines out of the test output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kmem_get_size(b), 16u);
    kmem_free(b);
    EXPECT_EQ(kmem_get_usage(), start);
}

TEST_F(kmem, copy_grows_to_exactly_offset_plus_length) {
    unsigned char* b = (unsigned char*)kmem_new(4, "test");
    memset(b, 0xEE, 4);
    // The block grows to offset plus length, 10 + 3 = 13: byte 3 keeps 0xEE, bytes 4 to 9 come out
    // zero, and "xyz" lands at 10.
    b = (unsigned char*)kmem_copy(b, "xyz", 10, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kmem_get_size(b), 13u);
    EXPECT_EQ(b[3], 0xEE);
    for (int i = 4; i < 10; i++) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(memcmp(b + 10, "xyz", 3), 0);
    // Inside the block: no growth.
    EXPECT_EQ(kmem_copy(b, "Q", 0, 1), b);
    EXPECT_EQ(kmem_get_size(b), 13u);
    EXPECT_EQ(b[0], 'Q');
    // Nothing to do: the block comes back as it was.
    EXPECT_EQ(kmem_copy(b, nullptr, 0, 5), b);
    EXPECT_EQ(kmem_copy(b, "abc", 50, 0), b);
    EXPECT_EQ(kmem_copy(nullptr, "abc", 0, 3), nullptr);
    EXPECT_EQ(kmem_get_size(b), 13u);
    kmem_free(b);
    EXPECT_EQ(kmem_get_usage(), start);
}

TEST_F(kmem, clone_and_strdup) {
    EXPECT_EQ(kmem_clone(nullptr), nullptr);
    EXPECT_EQ(kmem_strdup(nullptr), nullptr);
    char* s = kmem_strdup("hello");
    ASSERT_NE(s, nullptr);
    // kmem_strdup counts the terminator: "hello" takes 6 bytes and "" takes 1.
    EXPECT_EQ(kmem_get_size(s), 6u);
    EXPECT_STREQ(s, "hello");
    char* c = (char*)kmem_clone(s);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, s);
    EXPECT_EQ(kmem_get_size(c), 6u);
    EXPECT_STREQ(c, "hello");
    EXPECT_TRUE(aligned16(c));
    char* e = kmem_strdup("");
    EXPECT_EQ(kmem_get_size(e), 1u);
    // Only 10 bytes are allowed, and each 6-byte copy needs 38, so clone and strdup both fail and
    // each logs its own line.
    kmem_set_test_limit(kmem_get_usage() + 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kmem_clone(s), nullptr);
    EXPECT_EQ(kmem_strdup("hello"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MEM ALLOC ERROR 6 kmem_clone\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MEM ALLOC ERROR 6 kmem_strdup\n"), std::string::npos) << out;
    kmem_free(s);
    kmem_free(c);
    kmem_free(e);
    EXPECT_EQ(kmem_get_usage(), start);
    EXPECT_EQ(kmem_strlen(nullptr), 0u);
    EXPECT_EQ(kmem_strlen("abc"), 3u);
    const uint32_t wide[] = {0x48, 0x1F600, 0xE9, 0};
    // Counts 32-bit units up to the zero, so 0x1F600 counts as one, giving 3.
    EXPECT_EQ(kmem_strlen_utf32(wide), 3u);
    EXPECT_EQ(kmem_strlen_utf32(nullptr), 0u);
}

TEST_F(kmem, strcat_grows_by_64_spare_bytes) {
    char* b = (char*)kmem_new(10, "test");
    strcpy(b, "abc");
    // "abcde" plus terminator needs 6 of the 10 bytes, so the block is neither moved nor resized.
    char* same = kmem_strcat(b, "de");  // fits: 6 bytes of 10
    EXPECT_EQ(same, b);
    EXPECT_EQ(kmem_get_size(b), 10u);
    strcpy(b, "abc");
    // "abc123456789" needs 13 bytes, more than 10, so the block grows to text length plus 64
    // spare: 3 + 9 + 64 = 76, the terminator sitting in the spare.
    b = kmem_strcat(b, "123456789");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kmem_get_size(b), 3u + 9u + 64u);
    EXPECT_STREQ(b, "abc123456789");
    EXPECT_EQ(kmem_strcat(b, ""), b);
    EXPECT_EQ(kmem_strcat(b, nullptr), b);
    EXPECT_EQ(kmem_strcat(nullptr, "x"), nullptr);
    char* empty = (char*)kmem_new(0, "test");
    // A zero-sized block comes back as it was and stays at size 0.
    EXPECT_EQ(kmem_strcat(empty, "x"), empty);
    EXPECT_EQ(kmem_get_size(empty), 0u);
    // A block without a terminator is treated as full, never read past its end.
    char* raw = (char*)kmem_new(4, "test");
    memcpy(raw, "wxyz", 4);
    // With no zero in its 4 bytes the held text counts as all 4, so "!" follows "wxyz".
    raw = kmem_strcat(raw, "!");
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw, "wxyz!");
    kmem_free(raw);
    kmem_free(empty);
    kmem_free(b);
    EXPECT_EQ(kmem_get_usage(), start);
}

// size is the whole buffer with its terminator; the result is 1 when text was cut or could not be
// added and 0 when all of it fit, e.g. "abc" in 8 with "12345" keeps "abc1234" and returns 1.
TEST(kmem_strcat_bounded, cuts_and_terminates) {
    struct row {
        const char* held;
        uint64_t    size;
        const char* text;
        int         result;
        const char* after;
    };
    const row rows[] = {
        {"abc", 8, "12345", 1, "abc1234"},
        {"abc", 8, "1234", 0, "abc1234"},
        {"abc", 8, "", 0, "abc"},
        {"abcdefg", 8, "x", 1, "abcdefg"},  // already full
        {"", 1, "x", 1, ""},
        {"", 4, "xy", 0, "xy"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.held) + "+" + r.text);
        char buf[16];
        memset(buf, '#', sizeof(buf));
        strcpy(buf, r.held);
        EXPECT_EQ(kmem_strcat_bounded(buf, r.size, r.text), r.result);
        EXPECT_STREQ(buf, r.after);
        // From size on every byte must still be '#', apart from those the strcpy of the held text
        // itself wrote.
        for (uint64_t i = r.size; i < sizeof(buf); i++) {  // nothing written past the size
            EXPECT_TRUE(i <= strlen(r.held) || buf[i] == '#') << i;
        }
    }
    // No zero within the 4 bytes: the last byte becomes the terminator, leaving "abc" and
    // returning 1.
    char buf[4] = {'a', 'b', 'c', 'd'};  // no terminator at all
    EXPECT_EQ(kmem_strcat_bounded(buf, 4, "x"), 1);
    EXPECT_STREQ(buf, "abc");
    // A null buffer, a zero size or a null text each return 1.
    EXPECT_EQ(kmem_strcat_bounded(nullptr, 4, "x"), 1);
    EXPECT_EQ(kmem_strcat_bounded(buf, 0, "x"), 1);
    EXPECT_EQ(kmem_strcat_bounded(buf, 4, nullptr), 1);
}

TEST(kmem_get_str_field, walks_fields) {
    char buf[32];
    const char* text = "first|second";
    // The field is copied into buf and the returned position points just past its separator, here
    // text + 6 at "second"; nullptr means no field follows.
    const char* pos = kmem_get_str_field(buf, sizeof(buf), text, '|', 0);
    EXPECT_STREQ(buf, "first");
    EXPECT_EQ(pos, text + 6);
    EXPECT_EQ(kmem_get_str_field(buf, sizeof(buf), pos, '|', 0), nullptr);
    EXPECT_STREQ(buf, "second");

    struct row {
        const char* text;
        int         n;
        uint64_t    size;
        const char* field;
        int         rest;  // offset of the returned position, -1 = NULL
    };
    // Field 1 of "a,b,c" is "b" with "c" next at offset 4; the last field, a missing field, an
    // empty text and a trailing empty field return nullptr, and "abcdef,g" in 4 bytes gives "abc"
    // with the next field at 7.
    const row rows[] = {
        {"a,b,c", 1, 32, "b", 4},
        {"a,b,c", 2, 32, "c", -1},
        {"a,b,c", 3, 32, "", -1},   // no such field
        {"a,,c", 1, 32, "", 3},     // empty field
        {"abcdef,g", 0, 4, "abc", 7},  // cut to the buffer
        {"", 0, 32, "", -1},
        {"x,", 1, 32, "", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " #" + std::to_string(r.n));
        memset(buf, '#', sizeof(buf));
        const char* p = kmem_get_str_field(buf, r.size, r.text, ',', r.n);
        EXPECT_STREQ(buf, r.field);
        EXPECT_EQ(p, r.rest < 0 ? nullptr : r.text + r.rest);
    }
    // A null text still empties buf and returns nullptr.
    EXPECT_EQ(kmem_get_str_field(buf, sizeof(buf), nullptr, ',', 0), nullptr);
    EXPECT_STREQ(buf, "");
}

TEST_F(kmem, objlist_add_makes_grows_and_copies) {
    void** list = nullptr;
    char text[] = "name";
    // Index 2 is past a missing list, so one of 2 + 64 = 66 zeroed entries is made; with the copy
    // flag the entry holds a new copy of the text, not the text itself.
    ASSERT_EQ(kmem_objlist_add(&list, text, true, 2), 0);
    EXPECT_EQ(kmem_get_size(list), (2u + 64u) * sizeof(void*));
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[65], nullptr);
    EXPECT_NE(list[2], (void*)text);  // its own copy
    EXPECT_STREQ((char*)list[2], "name");
    // Index 65 fits in 66 entries, so no growth; without the copy flag the entry is the given
    // pointer.
    ASSERT_EQ(kmem_objlist_add(&list, text, false, 65), 0);  // the last entry: no growth
    EXPECT_EQ(kmem_get_size(list), 66u * sizeof(void*));
    EXPECT_EQ(list[65], (void*)text);
    // Index 66 grows the list to 66 + 64 = 130 entries, the new ones zero, earlier entries kept.
    ASSERT_EQ(kmem_objlist_add(&list, nullptr, true, 66), 0);
    EXPECT_EQ(kmem_get_size(list), (66u + 64u) * sizeof(void*));
    EXPECT_EQ(list[66], nullptr);
    EXPECT_STREQ((char*)list[2], "name");
    for (uint32_t i = 67; i < 130; i++) EXPECT_EQ(list[i], nullptr) << i;
    // A null list pointer returns -1.
    EXPECT_EQ(kmem_objlist_add(nullptr, text, false, 0), -1);
    // Only the copy at index 2 belongs to the list; entry 65 is the stack array and is not freed.
    kmem_free(list[2]);
    kmem_free(list);
    EXPECT_EQ(kmem_get_usage(), start);
}

// Frees a list and the texts it holds, as a caller cleans up after a failed step.
static void free_text_list(void** list) {
    // Walks every entry by the block's size; null entries pass through kmem_free harmlessly.
    if (!list) return;
    for (uint64_t i = 0; i < kmem_get_size(list) / sizeof(void*); i++) kmem_free(list[i]);
    kmem_free(list);
}

// Raises the limit one byte at a time until the operation succeeds; every earlier step
// must fail with one log line and a recorded size, leaving nothing allocated.
TEST_F(kmem, objlist_add_fails_cleanly_at_every_limit) {
    testing::internal::CaptureStdout();
    int failures = 0;
    // The limit starts one byte over start, since 0 would switch the limit off.
    uint64_t limit = start + 1;  // 0 would mean no limit
    for (;; limit++) {
        kmem_set_test_limit(limit);
        kmem_alloc_error_size = 0;
        void** list = nullptr;
        int err = kmem_objlist_add(&list, (void*)"text", true, 3);
        if (err == 0) {
            EXPECT_STREQ((char*)list[3], "text");
            free_text_list(list);
            break;
        }
        failures++;
        // Only -1 or -3 occur here, -3 meaning the list was made but the copy failed; the growth
        // test shows -2 when an existing list cannot grow.
        EXPECT_TRUE(err == -1 || err == -3) << err;
        EXPECT_NE(kmem_alloc_error_size, 0u);
        // On -3 the list exists and the caller must free it; usage must then be back at start.
        free_text_list(list);
        ASSERT_EQ(kmem_get_usage(), start) << "limit " << limit;
    }
    // The first limit that passes is start + 605: 67 entries (index 3 plus 64) of 8 bytes plus 32,
    // and the 5-byte copy plus 32.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(test_count_of(out, "MEM ALLOC ERROR"), failures);
    // The list (67 entries) and the copy (5 bytes) with their headers.
    EXPECT_EQ(limit, start + 67 * 8 + 32 + 5 + 32);
    EXPECT_EQ(kmem_get_usage(), start);
}

// Growth of a list that already holds entries: a failed step keeps the old list whole.
TEST_F(kmem, objlist_growth_failure_keeps_the_list) {
    void** list = nullptr;
    // The list now has 0 + 64 entries; reaching index 200 needs 264.
    ASSERT_EQ(kmem_objlist_add(&list, (void*)"zero", true, 0), 0);
    const uint64_t held = kmem_get_usage();
    testing::internal::CaptureStdout();
    for (uint64_t limit = held;; limit++) {
        kmem_set_test_limit(limit);
        int err = kmem_objlist_add(&list, (void*)"far", true, 200);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ((char*)list[0], "zero");
        if (err == 0) break;
        // -2 leaves the list at 64 entries and usage at held; -3 means the list grew to 264 but
        // slot 200 stays null.
        if (err == -2) {
            EXPECT_EQ(kmem_get_size(list), 64u * sizeof(void*));
            EXPECT_EQ(kmem_get_usage(), held);
        } else {
            ASSERT_EQ(err, -3);  // grown, but the copy failed
            EXPECT_EQ(kmem_get_size(list), 264u * sizeof(void*));
            EXPECT_EQ(list[200], nullptr);
        }
    }
    testing::internal::GetCapturedStdout();
    kmem_set_test_limit(0);
    EXPECT_STREQ((char*)list[200], "far");
    free_text_list(list);
    EXPECT_EQ(kmem_get_usage(), start);
}

// strdup needs 4 + 32 bytes and the grown "abcdefghij" 10 + 64 + 32; the first passing limit is
// start + 106, so the limit is weighed against usage after the resize, not old and new blocks
// together.
TEST_F(kmem, strcat_growth_fails_cleanly_at_every_limit) {
    testing::internal::CaptureStdout();
    for (uint64_t limit = start + 1;; limit++) {
        kmem_set_test_limit(limit);
        char* b = kmem_strdup("abc");
        // Below 36 bytes the strdup itself fails and nothing is held.
        if (!b) {
            ASSERT_EQ(kmem_get_usage(), start);
            continue;
        }
        char* grown = kmem_strcat(b, "defghij");
        if (grown) {
            EXPECT_STREQ(grown, "abcdefghij");
            kmem_free(grown);
            EXPECT_EQ(limit, start + 10 + 64 + 32);
            break;
        }
        // A failed kmem_strcat returns nullptr but leaves b as it was, still to be freed by the
        // caller.
        EXPECT_STREQ(b, "abc");  // the old block stays valid and owned by the caller
        kmem_free(b);
        ASSERT_EQ(kmem_get_usage(), start);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kmem_get_usage(), start);
}

TEST_F(kmem, threads_allocate_resize_and_free_at_once) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 3000;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; t++) {
        workers.emplace_back([t] {
            void* held[8] = {};
            for (int i = 0; i < ROUNDS; i++) {
                // Each thread cycles its own 8 slots; odd rounds resize a held block to 1..300
                // bytes, the rest free it and make a new one of 0..499.
                int slot = (i * 7 + t) % 8;
                if (held[slot] && (i & 1)) {
                    held[slot] = kmem_resize(held[slot], (uint64_t)(i % 300) + 1);
                } else {
                    kmem_free(held[slot]);
                    held[slot] = kmem_new((uint64_t)(i % 500), "worker");
                }
                // A failure ends the whole process at once from the worker thread.
                if (!held[slot] || !aligned16(held[slot])) std::abort();
            }
            for (void* b : held) kmem_free(b);
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(kmem_get_usage(), start);
    EXPECT_GT(kmem_get_peak(), start);
}

TEST_F(kmem, first_failed_size_is_kept_across_threads) {
    // Each 1000-byte block needs 1032, above the 100 allowed, so all 200 calls fail and log; the
    // kept size is that of whichever thread failed first, 1000 to 1003.
    kmem_set_test_limit(kmem_get_usage() + 100);
    testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([t] {
            for (int i = 0; i < 50; i++) kmem_new(1000 + (uint64_t)t, "worker");
        });
    for (std::thread& w : workers) w.join();
    std::string out = testing::internal::GetCapturedStdout();
    uint64_t first = kmem_alloc_error_size;
    EXPECT_TRUE(first >= 1000 && first <= 1003) << first;
    EXPECT_EQ(test_count_of(out, "MEM ALLOC ERROR"), 200);
    EXPECT_EQ(kmem_get_usage(), start);
}

TEST_F(kmem, print_usage_lines) {
    void* b = kmem_new(1000, "test");
    testing::internal::CaptureStdout();
    kmem_print_usage();
    std::string out = testing::internal::GetCapturedStdout();
    // Exactly two lines, the peak and the usage still held, the latter including b.
    std::string expected = "Max memory used: " + std::to_string(kmem_get_peak()) +
                           "\nNot freed: " + std::to_string(kmem_get_usage()) + "\n";
    EXPECT_EQ(out, expected);
    kmem_free(b);
}

// Runs a whole deinit with count blocks held (sizes 1..count) and returns its output.
static std::string deinit_report(int count) {
    // The early block is freed first so that after deinit usage is exactly 0.
    release_early_block();
    for (int i = 1; i <= count; i++) kmem_new((uint64_t)i, "held");
    testing::internal::CaptureStdout();
    // Deinit reports and frees the held blocks; the new init lets the next row and later tests
    // allocate again.
    kmem_global_deinit();
    std::string out = testing::internal::GetCapturedStdout();
    kmem_global_init();
    return out;
}

TEST(kmem_global_deinit, reports_and_frees_held_blocks) {
    struct row {
        int         count;
        const char* tail;  // after the 64th size
    };
    // No line at all when nothing is held; sizes are listed in the order made, at most 64, and the
    // rows over 64 end with the tail shown.
    const row rows[] = {{0, ""}, {3, ""}, {64, ""}, {65, "..."}, {70, "...\n"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.count);
        // The first row finds the early block still held, 24 + 32, unless an earlier test freed
        // it.
        ASSERT_EQ(kmem_get_usage(), early_block ? 24u + 32u : 0u);
        std::string expected;
        if (r.count > 0) {
            expected = "MEMORY CLEANUP: ";
            for (int i = 1; i <= r.count && i <= 64; i++)
                expected += (i > 1 ? ", " : "") + std::to_string(i);
            expected += r.tail;
        }
        EXPECT_EQ(deinit_report(r.count), expected);
        EXPECT_EQ(kmem_get_usage(), 0u);
    }
    // The allocator works on after a deinit and a new init.
    void* b = kmem_new(8, "after");
    ASSERT_NE(b, nullptr);
    // After the new init the baseline is 0 and an 8-byte block costs 8 + 32.
    EXPECT_EQ(kmem_get_usage(), 8u + 32u);
    kmem_free(b);
    EXPECT_EQ(kmem_get_usage(), 0u);
}
