// tests/msynth/msynth_chunk_test.cpp: data chunks of a module: slot array sizes, creation,
// replacement and growth with no leak (kmem usage back to its baseline), ownership of
// handed-over blocks, and missing modules or chunks.
#include <cstring>
#include <string>

#include "base/kmem.h"
#include "msynth/msynth.h"
#include "test_support.h"

// Tests the per-module chunk store of an msynth net. Each test starts from a net with one module,
// creates, replaces, resizes and removes numbered chunks, and reads sizes, flags and frequencies
// back through msynth_get_chunk_info. The fixture records kmem usage before the net block itself
// is allocated, and TearDown compares usage after msynth_deinit with that baseline. So any block a
// chunk call fails to free makes the test that caused it fail, and msynth_deinit must release the
// net block too. Some tests set a kmem test limit to force allocation failures, then check that
// the old chunk survives.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// Gives each test a fresh net with module number 1 and a leak check against the usage recorded in
// SetUp.
class chunk_test : public ::testing::Test {
protected:
    // Allocated with kmem_new in SetUp and handed to msynth_init; TearDown never frees it
    // directly, so msynth_deinit has to.
    msynth_net* net = nullptr;
    // kmem usage taken before the net is allocated, so the TearDown comparison also covers the net
    // block.
    uint64_t    baseline = 0;
    // Number of the module added in SetUp; module 2 and higher do not exist unless a test adds
    // them.
    uint32_t    m = 0;

    void SetUp() override {
        baseline = kmem_get_usage();
        net = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
        ASSERT_EQ(msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, 44100, 125, 6, nullptr, 0, net), 0);
        // A module with no type function, added by name only, is enough to own chunks; on a fresh
        // net it gets number 1.
        m = (uint32_t)msynth_add_module(-1, nullptr, "Unsupported", 0, 0, 0, 0, 125, 6, net);
        ASSERT_EQ(m, 1u);
    }
    void TearDown() override {
        msynth_deinit(net);
        EXPECT_EQ(kmem_get_usage(), baseline) << "chunks leaked";
    }
    // Slot count is derived from the kmem block size of the pointer array, so it reports allocated
    // slots, not used ones.
    uint64_t slots() { return kmem_get_size(net->mods[m].chunks) / sizeof(msynth_chunk*); }
    uint64_t size_of(uint32_t num) {
        uint64_t size = 0;
        // A return of 0 means the chunk was found; a missing chunk fails the EXPECT and leaves
        // size at 0.
        EXPECT_EQ(msynth_get_chunk_info(m, num, net, &size, nullptr, nullptr), 0);
        return size;
    }
    // A kmem block of n bytes, each byte = fill.
    static void* block(uint64_t n, uint8_t fill) {
        // The caller owns this block until a chunk call takes it over, and must free it if no call
        // does.
        void* p = kmem_new(n, "test");
        memset(p, fill, n);
        return p;
    }
};

TEST_F(chunk_test, slot_array_starts_at_4_and_grows_to_the_number_plus_one) {
    // The first chunk on a module allocates 4 slots even though number 0 needs only one.
    msynth_new_chunk(m, 0, 16, 0, 0, net);
    EXPECT_EQ(slots(), 4u);
    // Number 9 needs 10 slots (9 + 1), which is more than the current 4, so the array is resized
    // to exactly 10.
    msynth_new_chunk(m, 9, 16, 0, 0, net);
    EXPECT_EQ(slots(), 10u);
    msynth_new_chunk(m, 2, 16, 0, 0, net);
    EXPECT_EQ(slots(), 10u) << "a number inside the array does not grow it";
    msynth_remove_chunk(m, 9, net);
    EXPECT_EQ(slots(), 10u) << "the array never shrinks";

    uint32_t other = (uint32_t)msynth_add_module(-1, nullptr, "Other", 0, 0, 0, 0, 125, 6, net);
    // A second module starts its own array: number 5 gives 5 + 1 = 6 slots, already above the
    // minimum of 4.
    msynth_new_chunk(other, 5, 16, 0, 0, net);
    EXPECT_EQ(kmem_get_size(net->mods[other].chunks) / sizeof(msynth_chunk*), 6u);
}

TEST_F(chunk_test, a_new_chunk_is_zeroed_with_its_metadata_and_replaces_an_old_one) {
    // Flags 0x11 and frequency 22050 are stored beside the 100 zeroed bytes.
    msynth_new_chunk(m, 3, 100, 0x11, 22050, net);
    uint64_t size = 0;
    uint32_t flags = 0;
    int32_t freq = 0;
    ASSERT_EQ(msynth_get_chunk_info(m, 3, net, &size, &flags, &freq), 0);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(flags, 0x11u);
    EXPECT_EQ(freq, 22050);
    std::string zeros(100, '\0');
    EXPECT_EQ(memcmp(msynth_get_chunk(m, 3, net), zeros.data(), 100), 0);

    memset(msynth_get_chunk(m, 3, net), 0xAA, 100);
    // Replacing a 100-byte chunk with another 100-byte chunk leaves usage unchanged only if the
    // old block is freed.
    uint64_t used = kmem_get_usage();
    msynth_new_chunk(m, 3, 100, 0, 0, net);
    EXPECT_EQ(kmem_get_usage(), used) << "the old block was freed";
    EXPECT_EQ(((uint8_t*)msynth_get_chunk(m, 3, net))[0], 0);

    // Setting the info changes flags and frequency but not the data or its size.
    msynth_set_chunk_info(m, 3, net, 7, 8000);
    EXPECT_EQ(msynth_get_chunk_info(m, 3, net, nullptr, &flags, &freq), 0);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(freq, 8000);
}

TEST_F(chunk_test, get_or_new_grows_and_only_cuts_with_mode_bit_0) {
    int created = -1;
    uint8_t* d = (uint8_t*)msynth_get_or_new_chunk(m, 1, 8, &created, 0, net);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(size_of(1), 8u);
    memset(d, 0x55, 8);

    // Mode 0 with a smaller size neither cuts nor reallocates, and created is set to 0 because the
    // chunk already existed.
    uint8_t* same = (uint8_t*)msynth_get_or_new_chunk(m, 1, 4, &created, 0, net);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(same, d) << "a smaller size with mode 0 returns the old block unchanged";
    EXPECT_EQ(size_of(1), 8u);

    // A null created pointer is accepted. Growing keeps the first 8 bytes and zeroes bytes 8 to
    // 15.
    uint8_t* grown = (uint8_t*)msynth_get_or_new_chunk(m, 1, 16, nullptr, 0, net);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(size_of(1), 16u);
    EXPECT_EQ(grown[7], 0x55) << "content kept";
    EXPECT_EQ(grown[8], 0) << "added bytes zeroed";

    // With bit 0 of the mode set, the smaller size 3 is applied and the first bytes are kept.
    grown = (uint8_t*)msynth_get_or_new_chunk(m, 1, 3, &created, 1, net);
    EXPECT_EQ(size_of(1), 3u);
    EXPECT_EQ(grown[2], 0x55);
}

// Replacing hands the new block over and frees the old one; the last block is the one kept.
TEST_F(chunk_test, replacing_twice_frees_the_first_block) {
    msynth_new_chunk(m, 2, 10, 0, 0, net);
    // Measured with the 10-byte chunk live: 64 and 32 bytes are then allocated and 10 and 64
    // freed, so the net change is 32 - 10 = 22.
    uint64_t used = kmem_get_usage();
    void* first = block(64, 1);
    msynth_replace_chunk_data(m, 2, first, net);
    void* second = block(32, 2);
    msynth_replace_chunk_data(m, 2, second, net);
    EXPECT_EQ(msynth_get_chunk(m, 2, net), second);
    EXPECT_EQ(size_of(2), 32u);
    EXPECT_EQ(kmem_get_usage(), used + (32 - 10)) << "the 10-byte and the 64-byte blocks are freed";
    // If the same pointer were freed here, the read below would be of freed memory and TearDown
    // would see a double release.
    msynth_replace_chunk_data(m, 2, second, net);  // the same block again is not freed
    EXPECT_EQ(((uint8_t*)msynth_get_chunk(m, 2, net))[31], 2);

    void* spare = block(8, 3);
    msynth_replace_chunk_data(m, 7, spare, net);  // no chunk 7: nothing, the block stays ours
    EXPECT_EQ(msynth_get_chunk(m, 7, net), nullptr);
    kmem_free(spare);
}

TEST_F(chunk_test, the_store_form_takes_the_block_over) {
    // The store form takes data, flags and frequency from the struct, and the chunk adopts the
    // block without copying, as the pointer check shows.
    msynth_chunk c = {block(24, 9), 0x4, 44100};
    msynth_new_chunk(m, 5, &c, net);
    EXPECT_EQ(msynth_get_chunk(m, 5, net), c.data);
    uint32_t flags = 0;
    int32_t freq = 0;
    msynth_get_chunk_info(m, 5, net, nullptr, &flags, &freq);
    EXPECT_EQ(flags, 0x4u);
    EXPECT_EQ(freq, 44100);

    msynth_chunk again = {block(12, 1), 0, 0};
    msynth_new_chunk(m, 5, &again, net);  // the first block is freed (TearDown checks)
    EXPECT_EQ(size_of(5), 12u);

    // A block that cannot be stored is freed rather than leaked.
    msynth_chunk lost = {block(12, 1), 0, 0};
    // Module 99 does not exist. The block is freed rather than stored, and TearDown's usage check
    // proves it.
    msynth_new_chunk(99, 0, &lost, net);
    msynth_chunk no_data = {nullptr, 1, 2};
    // A null data pointer is stored as a chunk that exists but has no bytes.
    msynth_new_chunk(m, 6, &no_data, net);
    EXPECT_EQ(size_of(6), 0u) << "a chunk without data reports size 0";
}

TEST_F(chunk_test, resize_keeps_content_and_zeroes_the_tail) {
    msynth_new_chunk(m, 0, 4, 0, 0, net);
    memset(msynth_get_chunk(m, 0, net), 0x7F, 4);
    // Growing from 4 to 4096 bytes keeps byte 3 and zeroes everything from byte 4 up to the last
    // byte.
    uint8_t* d = (uint8_t*)msynth_resize_chunk(m, 0, 4096, net);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[3], 0x7F);
    EXPECT_EQ(d[4], 0);
    EXPECT_EQ(d[4095], 0);
    EXPECT_EQ(msynth_get_chunk(m, 0, net), d);
    // Resizing a chunk that was never created returns null instead of creating it.
    EXPECT_EQ(msynth_resize_chunk(m, 1, 16, net), nullptr);
    msynth_chunk no_data = {nullptr, 0, 0};
    msynth_new_chunk(m, 1, &no_data, net);
    EXPECT_EQ(msynth_resize_chunk(m, 1, 16, net), nullptr) << "a chunk without data";
}

TEST_F(chunk_test, missing_modules_and_chunks_give_nothing) {
    msynth_new_chunk(m, 1, 8, 0, 0, net);
    msynth_remove_chunk(m, 1, net);
    EXPECT_EQ(msynth_get_chunk(m, 1, net), nullptr);
    // Chunk info returns 1 for a chunk that has been removed.
    EXPECT_EQ(msynth_get_chunk_info(m, 1, net, nullptr, nullptr, nullptr), 1);
    // A second removal, and removal of a number far beyond the array, are no-ops.
    msynth_remove_chunk(m, 1, net);
    msynth_remove_chunk(m, 100, net);

    // Module 2 was never added; 1000 and 0xFFFFFFFF are far beyond the module table.
    uint32_t bad[] = {2, 1000, 0xFFFFFFFF};
    for (uint32_t b : bad) {
        SCOPED_TRACE(b);
        msynth_new_chunk(b, 0, 8, 0, 0, net);
        EXPECT_EQ(msynth_get_chunk(b, 0, net), nullptr);
        EXPECT_EQ(msynth_get_or_new_chunk(b, 0, 8, nullptr, 0, net), nullptr);
        uint64_t size = 77;
        EXPECT_EQ(msynth_get_chunk_info(b, 0, net, &size, nullptr, nullptr), 1);
        EXPECT_EQ(size, 77u) << "nothing written";
        EXPECT_EQ(msynth_resize_chunk(b, 0, 8, net), nullptr);
    }
    // Chunk info for a slot beyond the array does not grow it: the 4 slots from chunk 1 stay.
    msynth_set_chunk_info(m, 50, net, 1, 1);  // beyond the array: nothing
    EXPECT_EQ(slots(), 4u);
}

TEST_F(chunk_test, a_huge_chunk_number_is_refused) {
    // Refusals are logged, so stdout is captured to keep the log out of the test output.
    testing::internal::CaptureStdout();
    msynth_new_chunk(m, 0x7FFFFFFF, 8, 0, 0, net);
    EXPECT_EQ(msynth_get_or_new_chunk(m, 0xFFFFFFFF, 8, nullptr, 0, net), nullptr);
    testing::internal::GetCapturedStdout();
    // Neither refused number allocated a slot array for the module.
    EXPECT_EQ(net->mods[m].chunks, nullptr);
}

TEST_F(chunk_test, a_failed_allocation_keeps_the_old_chunk) {
    msynth_new_chunk(m, 0, 16, 3, 4, net);
    memset(msynth_get_chunk(m, 0, net), 0x21, 16);
    testing::internal::CaptureStdout();
    // Usage plus 1024 bytes leaves no room for a 1 MiB block, so all three calls below must fail.
    kmem_set_test_limit(kmem_get_usage() + 1024);
    msynth_new_chunk(m, 0, 1 << 20, 0, 0, net);
    EXPECT_EQ(msynth_resize_chunk(m, 0, 1 << 20, net), nullptr);
    EXPECT_EQ(msynth_get_or_new_chunk(m, 0, 1 << 20, nullptr, 0, net), nullptr);
    kmem_set_test_limit(0);
    testing::internal::GetCapturedStdout();
    // The 16-byte chunk and its contents are exactly as before the failed calls.
    EXPECT_EQ(size_of(0), 16u);
    EXPECT_EQ(((uint8_t*)msynth_get_chunk(m, 0, net))[15], 0x21);
}

TEST_F(chunk_test, removing_the_module_frees_every_chunk) {
    // Creates chunks 0, 3, 6 and 9 of 1000 bytes each; removing the module must free all of them
    // and the slot array, or TearDown reports a leak.
    for (uint32_t i = 0; i < 12; i += 3) msynth_new_chunk(m, i, 1000, 0, 0, net);
    msynth_remove_module(m, net);
    EXPECT_EQ(net->mods[m].chunks, nullptr);
    EXPECT_EQ(msynth_get_chunk(m, 0, net), nullptr);
}
