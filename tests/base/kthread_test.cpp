// tests/base/kthread_test.cpp: threads (finished flag, joins, bounded waits and
// cancellation that leaves the allocator and the log usable), recursive mutexes, and the
// tick, millisecond and calendar clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <dirent.h>

#include "base/denormal.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "base/ktime.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

class kthread_env : public testing::Environment {
public:
    void SetUp() override {
        kmem_global_init();
        kfs_global_init();
        klog_global_init("1:/kthread_test_log.txt");  // the test's own working folder
    }
    void TearDown() override {
        klog_global_deinit();
        remove("kthread_test_log.txt");
        kfs_global_deinit();
        kmem_global_deinit();
    }
};
static testing::Environment* const env = testing::AddGlobalTestEnvironment(new kthread_env);

using test_clock = std::chrono::steady_clock;

static int64_t ms_since(test_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(test_clock::now() - start)
        .count();
}

// Threads of this process now; a cancelled thread is detached, so its end shows here.
static int task_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

// How long a wait for a thread may last: a loaded machine may keep one from its turn for
// seconds, and a wait that ends early costs nothing.
constexpr int THREAD_WAIT_MS = 30000;

// Waits until no more than count threads are left.
static bool wait_for_tasks(int count) {
    auto start = test_clock::now();
    while (task_count() > count && ms_since(start) < THREAD_WAIT_MS) ktime_sleep(1);
    return task_count() <= count;
}

// Aborts the program when a scope takes longer than the thread wait: a lock left taken by a
// cancelled thread would otherwise hang the test until the runner's timeout.
struct watchdog {
    std::mutex              m;
    std::condition_variable cv;
    bool                    done = false;
    std::thread             t;
    explicit watchdog(const char* what) {
        t = std::thread([this, what] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::milliseconds(THREAD_WAIT_MS), [this] { return done; })) {
                fprintf(stderr, "watchdog: %s is stuck\n", what);
                std::abort();
            }
        });
    }
    ~watchdog() {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        t.join();
    }
};

// State shared with a worker. Workers that get cancelled keep no objects with destructors
// on their stack: the sanitizers' runtime fails on the unwinding a cancellation does.
struct worker_state {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<int>  rounds{0};
};

static void spin_until_stopped(void* data) {
    worker_state* s = (worker_state*)data;
    while (!s->stop) {
        s->rounds++;
        ktime_sleep(1);
    }
    s->ended = true;
}

static void sleep_forever(void* data) {
    worker_state* s = (worker_state*)data;
    for (;;) {
        s->rounds++;
        ktime_sleep(5);
    }
}

// Allocates, logs and frees without pause, so a cancellation lands inside that work.
static void allocate_and_log(void* data) {
    worker_state* s = (worker_state*)data;
    for (int i = 0;; i++) {
        void* b = kmem_new((uint64_t)(i % 200) + 1, "allocate_and_log");
#if !(defined(BRENIX_TSAN) && defined(__clang__))
        // clang's ThreadSanitizer runtime ends a thread cancelled inside its intercepted stdio
        // with std::terminate (as in klog_test), so that build cancels the worker elsewhere.
        klog_printf("worker round %d\n", i);
#endif
        b = kmem_resize(b, (uint64_t)(i % 300) + 8);
        char* t = kmem_strdup("text");
        kmem_free(t);
        kmem_free(b);
        s->rounds++;
        pthread_testcancel();
    }
}

static void store_forty_two(void* data) {
    *(int*)data = 42;
}

TEST(kthread, runs_function_and_joins_finished_thread_at_once) {
    // The fastest of up to 50 joins, ended by the first that is fast: a busy machine may delay
    // any one, a 20 ms sleep before the first look at the flag delays them all.
    int64_t fastest = INT64_MAX;
    for (int round = 0; round < 50 && fastest >= 20; round++) {
        int value = 0;
        kthread th;
        kthread_clean(&th);
        ASSERT_EQ(kthread_create(&th, store_forty_two, &value, 0), 0);
        EXPECT_EQ(kthread_is_empty(&th), 0);
        auto start = test_clock::now();
        while (!kthread_is_finished(&th) && ms_since(start) < THREAD_WAIT_MS) ktime_sleep(1);
        ASSERT_EQ(kthread_is_finished(&th), 1);
        EXPECT_EQ(value, 42);  // the flag publishes what the function wrote
        start = test_clock::now();
        EXPECT_EQ(kthread_destroy(&th, 1000), 0);
        fastest = std::min<int64_t>(fastest, ms_since(start));
    }
    EXPECT_LT(fastest, 20);
}

TEST(kthread, unlimited_timeouts_join) {
    for (int timeout : {INT_MAX, -INT_MAX}) {
        SCOPED_TRACE(timeout);
        worker_state s;
        kthread th;
        ASSERT_EQ(kthread_create(&th, spin_until_stopped, &s, 0), 0);
        std::thread stopper([&s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            s.stop = true;
        });
        EXPECT_EQ(kthread_destroy(&th, timeout), 0);
        EXPECT_TRUE(s.ended);
        EXPECT_EQ(kthread_is_finished(&th), 1);
        stopper.join();
    }
}

TEST(kthread, positive_timeout_joins_a_thread_that_ends_in_time) {
    worker_state s;
    kthread th;
    ASSERT_EQ(kthread_create(&th, spin_until_stopped, &s, 0), 0);
    std::thread stopper([&s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.stop = true;
    });
    EXPECT_EQ(kthread_destroy(&th, THREAD_WAIT_MS), 0);
    EXPECT_TRUE(s.ended);
    stopper.join();
}

TEST(kthread, negative_timeout_leaves_thread_running) {
    worker_state s;
    kthread th;
    ASSERT_EQ(kthread_create(&th, spin_until_stopped, &s, 0), 0);
    auto start = test_clock::now();
    EXPECT_EQ(kthread_destroy(&th, -100), 1);
    int64_t waited = ms_since(start);
    EXPECT_GE(waited, 95);
    EXPECT_LT(waited, THREAD_WAIT_MS);  // a loaded machine stretches the polls; a join never ends
    int rounds = s.rounds;
    start = test_clock::now();
    while (s.rounds == rounds && ms_since(start) < THREAD_WAIT_MS) ktime_sleep(1);
    EXPECT_GT(s.rounds, rounds);  // not cancelled
    EXPECT_FALSE(s.ended);
    s.stop = true;
    EXPECT_EQ(kthread_destroy(&th, INT_MAX), 0);
}

TEST(kthread, positive_timeout_cancels_after_waiting) {
    static worker_state s;  // outlives the detached thread (stack reuse would race)
    static kthread th;
    int before = task_count();
    ASSERT_EQ(kthread_create(&th, sleep_forever, &s, 0), 0);
    auto start = test_clock::now();
    EXPECT_EQ(kthread_destroy(&th, 60), 1);
    int64_t waited = ms_since(start);
    EXPECT_GE(waited, 55);
    EXPECT_LT(waited, THREAD_WAIT_MS);
    EXPECT_TRUE(wait_for_tasks(before));  // ended and reclaimed
    EXPECT_EQ(kthread_is_finished(&th), 0);  // cancelled, never returned
}

// A thread cancelled while it allocates and logs must not take the allocator's or the
// log's lock with it: both are used from this thread afterwards.
TEST(kthread, cancel_leaves_allocator_and_log_usable) {
    constexpr int ROUNDS = 16;
    // Static: the detached workers may run on briefly, so their records are never reused.
    static worker_state states[ROUNDS];
    static kthread threads[ROUNDS];
    testing::internal::CaptureStdout();  // the workers' log lines
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        worker_state& s = states[round];
        kthread& th = threads[round];
        int before = task_count();
        ASSERT_EQ(kthread_create(&th, allocate_and_log, &s, 0), 0);
        auto start = test_clock::now();
        while (s.rounds < 20 + round * 10 && ms_since(start) < THREAD_WAIT_MS) std::this_thread::yield();
        EXPECT_EQ(kthread_destroy(&th, (round & 1) ? 20 : 0), 1);
        ASSERT_TRUE(wait_for_tasks(before));
        watchdog guard("kmem or klog after a cancel");
        void* b = kmem_new(100, "main");
        ASSERT_NE(b, nullptr);
        b = kmem_resize(b, 5000);
        ASSERT_NE(b, nullptr);
        kmem_free(b);
        klog_printf("main thread logs after cancel %d\n", round);
        EXPECT_GT(kmem_get_usage(), 0u);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("main thread logs after cancel 15\n"), std::string::npos);
    char* tail = klog_get_latest(4096);
    ASSERT_NE(tail, nullptr);
    EXPECT_NE(strstr(tail, "main thread logs after cancel 15\n"), nullptr);
    kmem_free(tail);
}

TEST(kthread, empty_and_null_records) {
    kthread th;
    EXPECT_EQ(kthread_clean(&th), 0);
    EXPECT_EQ(kthread_is_empty(&th), 1);
    EXPECT_EQ(kthread_is_finished(&th), 0);
    EXPECT_EQ(kthread_destroy(&th, 0), 0);  // nothing to stop
    EXPECT_EQ(kthread_destroy(&th, INT_MAX), 0);
    EXPECT_EQ(kthread_destroy(nullptr, 100), 2);
    EXPECT_EQ(kthread_clean(nullptr), -1);
    EXPECT_EQ(kthread_is_empty(nullptr), -1);
    EXPECT_EQ(kthread_is_finished(nullptr), -1);
    EXPECT_NE(kthread_create(nullptr, store_forty_two, nullptr, 0), 0);
}

#if defined(__SSE__)
static void read_mxcsr(void* data) {
    *(uint32_t*)data = _mm_getcsr();
}

TEST(kthread, thread_applies_the_denormal_mode_first) {
    const uint32_t ftz_daz = 0x8000 | 0x40;
    uint32_t saved = _mm_getcsr();
    denormal_global_init(0);  // 0: flush to zero and denormals are zero
    _mm_setcsr(_mm_getcsr() & ~ftz_daz);  // the new thread must not just inherit them
    uint32_t csr = 0;
    kthread th;
    ASSERT_EQ(kthread_create(&th, read_mxcsr, &csr, 0), 0);
    EXPECT_EQ(kthread_destroy(&th, INT_MAX), 0);
    EXPECT_EQ(csr & ftz_daz, ftz_daz);
    denormal_global_deinit();
    _mm_setcsr(saved);
}
#endif

TEST(kmutex, is_recursive_and_exclusive) {
    kmutex m;
    ASSERT_EQ(kmutex_init(&m, 0), 0);
    ASSERT_EQ(kmutex_lock(&m), 0);
    ASSERT_EQ(kmutex_lock(&m), 0);  // a second lock by the holder does not block
    EXPECT_EQ(kmutex_trylock(&m), 0);
    int other = -1;
    std::thread([&] { other = kmutex_trylock(&m); }).join();
    EXPECT_NE(other, 0);
    EXPECT_EQ(kmutex_unlock(&m), 0);
    EXPECT_EQ(kmutex_unlock(&m), 0);
    std::thread([&] { other = kmutex_trylock(&m); }).join();
    EXPECT_NE(other, 0);  // still held once
    EXPECT_EQ(kmutex_unlock(&m), 0);
    std::thread([&] {
        other = kmutex_trylock(&m);
        if (other == 0) kmutex_unlock(&m);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(kmutex_destroy(&m), 0);
    EXPECT_EQ(kmutex_init(nullptr, 0), -1);
    EXPECT_EQ(kmutex_lock(nullptr), -1);
    EXPECT_EQ(kmutex_trylock(nullptr), -1);
    EXPECT_EQ(kmutex_unlock(nullptr), -1);
    EXPECT_EQ(kmutex_destroy(nullptr), -1);
}

// Microseconds of the monotonic clock.
static int64_t mono_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

TEST(ktime, ticks_and_ms_follow_the_monotonic_clock) {
    // Each reading lies between two readings of the monotonic clock taken around it, however
    // long a loaded machine keeps this thread from its turn in between; the wall clock is
    // decades away.
    int64_t before = mono_us();
    uint32_t ms0 = ktime_get_ms();
    ktime_ticks t0 = ktime_get_ticks();
    int64_t after = mono_us();
    EXPECT_GE((int32_t)(ms0 - (uint32_t)(before / 1000)), 0);
    EXPECT_LE((int32_t)(ms0 - (uint32_t)(after / 1000)), 0);
    EXPECT_GE(ktime_diff(t0, (ktime_ticks)(before / 20)), 0);
    EXPECT_LE(ktime_diff(t0, (ktime_ticks)(after / 20)), 0);

    ktime_sleep(100);
    int64_t before2 = mono_us();
    int32_t ms = (int32_t)(ktime_get_ms() - ms0);
    int32_t ticks = ktime_diff(ktime_get_ticks(), t0);
    int64_t after2 = mono_us();
    EXPECT_GE(before2 - after, 100000);  // the sleep lasted at least as asked
    EXPECT_GE(ms, (before2 - after) / 1000 - 1);
    EXPECT_LE(ms, (after2 - before) / 1000 + 1);
    EXPECT_GE(ticks, (before2 - after) / 20 - 1);
    EXPECT_LE(ticks, (after2 - before) / 20 + 1);
}

TEST(ktime, diff_orders_times_across_the_wrap) {
    struct row {
        ktime_ticks a, b;
        int32_t     diff;
    };
    const row rows[] = {
        {5, 0xFFFFFFF0u, 21},
        {0xFFFFFFF0u, 5, -21},
        {1000, 400, 600},
        {0, 0, 0},
        {0x80000000u, 0x7FFFFFFFu, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + " - " + std::to_string(r.b));
        EXPECT_EQ(ktime_diff(r.a, r.b), r.diff);
    }
}

TEST(ktime, calendar_fields_are_local_time) {
    for (int attempt = 0; attempt < 3; attempt++) {
        time_t before = time(nullptr);
        int fields[] = {ktime_year(), ktime_month(), ktime_day(),
                        ktime_hours(), ktime_minutes(), ktime_seconds()};
        if (time(nullptr) != before) continue;  // a second passed in between: read again
        struct tm now;
        localtime_r(&before, &now);
        int expected[] = {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                          now.tm_hour, now.tm_min, now.tm_sec};
        for (int i = 0; i < 6; i++) EXPECT_EQ(fields[i], expected[i]) << "field " << i;
        return;
    }
    FAIL() << "the clock kept moving";
}
