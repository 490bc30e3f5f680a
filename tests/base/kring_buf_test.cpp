// tests/base/kring_buf_test.cpp: the byte ring: rounding, the one-free-byte rule,
// wrapping, all-or-nothing reads, late data blocks, and real writer/reader threads
// (lock-free with both flags, and locked writers sharing one ring).
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include "base/kmem.h"
#include "base/kring_buf.h"

namespace {

struct KmemEnv : ::testing::Environment {
    void SetUp() override { kmem_global_init(); }
    void TearDown() override { kmem_global_deinit(); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new KmemEnv);

// Every test must give back all it took from kmem.
struct Ring : ::testing::Test {
    uint64_t usage0 = 0;
    void SetUp() override { usage0 = kmem_get_usage(); }
    void TearDown() override { EXPECT_EQ(kmem_get_usage(), usage0); }
};

std::vector<uint8_t> bytes(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(start + i * 7);
    return v;
}

TEST_F(Ring, size_rounds_up_to_power_of_two) {
    struct { uint64_t asked, made; } rows[] = {{0, 1}, {1, 1}, {3, 4}, {100, 128}, {128, 128},
                                              {129, 256}, {4096, 4096}, {5120, 8192}};
    for (auto row : rows) {
        SCOPED_TRACE(row.asked);
        for (uint32_t flags : {0u, KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER}) {
            kring_buf* r = kring_buf_new(row.asked, flags);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->size, row.made);
            EXPECT_EQ(kmem_get_size(r->data), row.made);
            kring_buf_remove(r);
        }
    }
}

TEST_F(Ring, holds_at_most_size_minus_one_bytes) {
    kring_buf* r = kring_buf_new(100, 0);
    ASSERT_NE(r, nullptr);
    auto all = bytes(128, 1);
    EXPECT_EQ(kring_buf_write(r, all.data(), 128), 0u);  // would leave no free byte
    EXPECT_EQ(kring_buf_avail(r), 0u);
    EXPECT_EQ(kring_buf_write(r, all.data(), 127), 127u);
    EXPECT_EQ(kring_buf_avail(r), 127u);
    EXPECT_EQ(kring_buf_write(r, all.data(), 1), 0u);
    EXPECT_EQ(kring_buf_avail(r), 127u);
    kring_buf_next(r, 27);
    EXPECT_EQ(kring_buf_write(r, all.data() + 127, 1), 1u);
    EXPECT_EQ(kring_buf_write(r, all.data(), 27), 0u);  // 26 free now
    EXPECT_EQ(kring_buf_write(r, all.data(), 26), 26u);
    EXPECT_EQ(kring_buf_avail(r), 127u);
    kring_buf_remove(r);

    kring_buf* one = kring_buf_new(1, 0);  // size 1 holds nothing at all
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(kring_buf_write(one, all.data(), 1), 0u);
    kring_buf_remove(one);
}

TEST_F(Ring, write_across_end_reads_back_in_order) {
    kring_buf* r = kring_buf_new(16, KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER);
    ASSERT_NE(r, nullptr);
    auto pad = bytes(11, 100);
    auto rec = bytes(13, 3);
    ASSERT_EQ(kring_buf_write(r, pad.data(), 11), 11u);
    kring_buf_next(r, 11);
    ASSERT_EQ(kring_buf_write(r, rec.data(), 13), 13u);  // 5 bytes at the end, 8 at the start
    EXPECT_EQ(r->wp.load(), 8u);
    std::vector<uint8_t> out(13);
    ASSERT_EQ(kring_buf_read(r, out.data(), 13), 13u);
    EXPECT_EQ(out, rec);
    // Reading does not consume; a partial next leaves the rest readable from the new start.
    kring_buf_next(r, 6);
    std::vector<uint8_t> rest(7);
    ASSERT_EQ(kring_buf_read(r, rest.data(), 7), 7u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), rec.begin() + 6));
    kring_buf_remove(r);
}

TEST_F(Ring, short_read_and_bad_arguments_change_nothing) {
    kring_buf* r = kring_buf_new(64, 0);
    ASSERT_NE(r, nullptr);
    uint8_t four[4] = {9, 8, 7, 6};
    ASSERT_EQ(kring_buf_write(r, four, 4), 4u);
    uint8_t out[8] = {};
    EXPECT_EQ(kring_buf_read(r, out, 8), 0u);
    EXPECT_EQ(kring_buf_read(r, nullptr, 4), 0u);
    EXPECT_EQ(kring_buf_read(r, out, 0), 0u);
    EXPECT_EQ(kring_buf_read(nullptr, out, 4), 0u);
    EXPECT_EQ(kring_buf_write(r, nullptr, 4), 0u);
    EXPECT_EQ(kring_buf_write(r, four, 0), 0u);
    EXPECT_EQ(kring_buf_write(nullptr, four, 4), 0u);
    EXPECT_EQ(kring_buf_avail(r), 4u);
    EXPECT_EQ(r->rp.load(), 0u);
    ASSERT_EQ(kring_buf_read(r, out, 4), 4u);
    EXPECT_EQ(memcmp(out, four, 4), 0);

    EXPECT_EQ(kring_buf_avail(nullptr), 0u);
    kring_buf_next(nullptr, 1);
    kring_buf_write_lock(nullptr);
    kring_buf_read_unlock(nullptr);
    kring_buf_remove(nullptr);
    kring_buf_remove(r);
}

// Consuming more than is stored used to push the read position past the write position,
// turning an empty ring into one that reports size - n bytes of junk.
TEST_F(Ring, next_past_the_stored_bytes_stops_at_empty) {
    kring_buf* r = kring_buf_new(32, 0);
    ASSERT_NE(r, nullptr);
    uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_EQ(kring_buf_write(r, four, 4), 4u);
    kring_buf_next(r, 10);
    EXPECT_EQ(kring_buf_avail(r), 0u);
    ASSERT_EQ(kring_buf_write(r, four, 4), 4u);
    uint8_t out[4];
    ASSERT_EQ(kring_buf_read(r, out, 4), 4u);
    EXPECT_EQ(memcmp(out, four, 4), 0);
    kring_buf_remove(r);
}

// Only a ring whose writers take the lock may make its block at the first write; a
// writer without lock (audio thread) would allocate and race, so such a ring fails.
TEST_F(Ring, data_block_made_late_only_for_locked_writers) {
    struct { uint32_t flags; bool made; } rows[] = {
        {0, true},
        {KRING_BUF_FLAG_ONE_READER, true},
        {KRING_BUF_FLAG_ONE_WRITER, false},
        {KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER, false},
    };
    uint8_t rec[5] = {5, 4, 3, 2, 1};
    for (auto row : rows) {
        SCOPED_TRACE(row.flags);
        kmem_set_test_limit(kmem_get_usage() + 512);  // the record fits, 4096 bytes do not
        kring_buf* r = kring_buf_new(4096, row.flags);
        EXPECT_EQ(r != nullptr, row.made);
        if (!r) {
            kmem_set_test_limit(0);
            continue;
        }
        EXPECT_EQ(r->data, nullptr);
        kring_buf_write_lock(r);
        EXPECT_EQ(kring_buf_write(r, rec, 5), 0u);  // still no memory
        kring_buf_write_unlock(r);
        EXPECT_EQ(kring_buf_avail(r), 0u);
        kmem_set_test_limit(0);
        kring_buf_write_lock(r);
        EXPECT_EQ(kring_buf_write(r, rec, 5), 5u);
        kring_buf_write_unlock(r);
        uint8_t out[5];
        kring_buf_read_lock(r);
        ASSERT_EQ(kring_buf_read(r, out, 5), 5u);
        kring_buf_read_unlock(r);
        EXPECT_EQ(memcmp(out, rec, 5), 0);
        kring_buf_remove(r);
    }
    kmem_set_test_limit(0);
}

// A record: header, then len payload bytes derived from the writer and the sequence.
struct rec_head {
    uint32_t len;
    uint32_t seq;
    uint32_t writer;
    uint32_t sum;
};
constexpr uint32_t MAX_PAYLOAD = 123;

uint32_t fill_payload(uint8_t* p, uint32_t len, uint32_t seq, uint32_t writer) {
    uint32_t sum = 2166136261u ^ seq ^ (writer << 24);
    for (uint32_t j = 0; j < len; j++) {
        p[j] = (uint8_t)(seq * 7 + j * 13 + writer * 101);
        sum = (sum ^ p[j]) * 16777619u;
    }
    return sum;
}

// Yields while the other side is likely running; after that sleeps a little, so on a loaded
// machine the waiting thread does not spin away the time slices its peer needs.
void wait_for_peer(uint32_t spins) {
    if (spins < 64)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

uint32_t record_len(uint32_t seq, uint32_t writer) { return (seq * 37 + writer * 11) % (MAX_PAYLOAD + 1); }

void write_records(kring_buf* r, uint32_t writer, uint32_t count) {
    uint8_t buf[sizeof(rec_head) + MAX_PAYLOAD];
    for (uint32_t seq = 0; seq < count; seq++) {
        rec_head h{record_len(seq, writer), seq, writer, 0};
        h.sum = fill_payload(buf + sizeof h, h.len, seq, writer);
        memcpy(buf, &h, sizeof h);
        for (int spins = 0;; spins++) {
            kring_buf_write_lock(r);
            uint64_t w = kring_buf_write(r, buf, sizeof h + h.len);
            kring_buf_write_unlock(r);
            if (w) break;
            wait_for_peer(spins);
        }
    }
}

// Reads total records; per writer the sequence must run 0, 1, 2 ... with intact bytes.
// Returns the number of faults found (stops at the first one).
int read_records(kring_buf* r, uint32_t writers, uint32_t total) {
    std::vector<uint32_t> next_seq(writers, 0);
    uint8_t buf[sizeof(rec_head) + MAX_PAYLOAD];
    uint8_t want[MAX_PAYLOAD];
    for (uint32_t got = 0, spins = 0; got < total;) {
        enum { WAIT, GOT, BAD } state = WAIT;
        rec_head h{};
        kring_buf_read_lock(r);
        uint64_t avail = kring_buf_avail(r);
        if (avail >= sizeof h && kring_buf_read(r, &h, sizeof h) == sizeof h) {
            if (h.len > MAX_PAYLOAD) {
                state = BAD;
            } else if (avail >= sizeof h + h.len) {
                state = kring_buf_read(r, buf, sizeof h + h.len) ? GOT : BAD;
                kring_buf_next(r, sizeof h + h.len);
            }
        }
        kring_buf_read_unlock(r);
        if (state == BAD) return 1;
        if (state == WAIT) {
            wait_for_peer(spins++);
            continue;
        }
        spins = 0;
        if (h.writer >= writers || h.seq != next_seq[h.writer] || h.len != record_len(h.seq, h.writer))
            return 1;
        if (fill_payload(want, h.len, h.seq, h.writer) != h.sum ||
            memcmp(want, buf + sizeof h, h.len) != 0)
            return 1;
        next_seq[h.writer]++;
        got++;
    }
    return 0;
}

TEST_F(Ring, lock_free_writer_and_reader_threads_keep_order_and_content) {
    kring_buf* r = kring_buf_new(256, KRING_BUF_FLAG_ONE_READER | KRING_BUF_FLAG_ONE_WRITER);
    ASSERT_NE(r, nullptr);
    const uint32_t count = 6000;  // about 460 KB through 256 bytes: some 1800 wraps
    std::atomic<int> faults{-1};
    std::thread reader([&] { faults = read_records(r, 1, count); });
    std::thread writer([&] { write_records(r, 0, count); });
    writer.join();
    reader.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(kring_buf_avail(r), 0u);
    kring_buf_remove(r);
}

TEST_F(Ring, locked_writers_share_a_ring) {
    for (uint32_t flags : {0u, KRING_BUF_FLAG_ONE_READER}) {
        SCOPED_TRACE(flags);
        kring_buf* r = kring_buf_new(512, flags);
        ASSERT_NE(r, nullptr);
        const uint32_t per_writer = 3000;  // some 900 wraps of the 512 bytes
        std::atomic<int> faults{-1};
        std::thread reader([&] { faults = read_records(r, 2, 2 * per_writer); });
        std::thread w0([&] { write_records(r, 0, per_writer); });
        std::thread w1([&] { write_records(r, 1, per_writer); });
        w0.join();
        w1.join();
        reader.join();
        EXPECT_EQ(faults.load(), 0);
        EXPECT_EQ(kring_buf_avail(r), 0u);
        kring_buf_remove(r);
    }
}

}  // namespace
