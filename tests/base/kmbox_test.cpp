// tests/base/kmbox_test.cpp: the mailbox: made empty with a working mutex, and removal
// frees every message still held together with its data block.
#include <gtest/gtest.h>
#include "base/kmbox.h"
#include "base/kmem.h"

namespace {

// One allocator init and deinit around the whole program, so every usage count the tests read
// starts from the same allocator state.
struct KmemEnv : ::testing::Environment {
    void SetUp() override { kmem_global_init(); }
    void TearDown() override { kmem_global_deinit(); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new KmemEnv);

// Usage is taken before kmbox_new and after kmbox_remove; equal values show that the mailbox and
// its mutex give back every byte they took, and that removing nullptr takes and frees nothing.
TEST(kmbox, new_is_empty_and_locks) {
    uint64_t usage0 = kmem_get_usage();
    kmbox* mb = kmbox_new();
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->count, 0);
    EXPECT_EQ(mb->capacity, 0);
    EXPECT_EQ(mb->messages, nullptr);
    EXPECT_EQ(kmutex_lock(&mb->mutex), 0);
    // A second lock from the same thread returns at once only because the mutex is recursive; the
    // two unlocks balance both locks before removal.
    EXPECT_EQ(kmutex_lock(&mb->mutex), 0);  // recursive
    EXPECT_EQ(kmutex_unlock(&mb->mutex), 0);
    EXPECT_EQ(kmutex_unlock(&mb->mutex), 0);
    kmbox_remove(mb);
    kmbox_remove(nullptr);
    EXPECT_EQ(kmem_get_usage(), usage0);
}

// The message array is filled by hand (capacity 4, count 3), so kmem_remove alone must free each
// held message, the data block of each one that has one, and the array itself.
TEST(kmbox, remove_frees_held_messages_with_their_data) {
    uint64_t usage0 = kmem_get_usage();
    kmbox* mb = kmbox_new();
    ASSERT_NE(mb, nullptr);
    mb->capacity = 4;
    mb->messages = (kmbox_msg**)kmem_new(4 * sizeof(kmbox_msg*), "test");
    ASSERT_NE(mb->messages, nullptr);
    // kmem_zero clears the whole array, so the fourth slot, past count, stays null.
    kmem_zero(mb->messages);
    for (int i = 0; i < 3; i++) {
        kmbox_msg* msg = (kmbox_msg*)kmem_new(sizeof(kmbox_msg), "test");
        ASSERT_NE(msg, nullptr);
        msg->id = i;
        msg->data = i == 1 ? nullptr : kmem_new(100 + i, "test");  // a message may carry no data
        mb->messages[mb->count++] = msg;
    }
    kmbox_remove(mb);
    EXPECT_EQ(kmem_get_usage(), usage0);
}

}  // namespace
