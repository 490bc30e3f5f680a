// tests/base/klog_test.cpp: the log file's life (fresh at each global init, stdout only
// after deinit), its tail, appends from many threads and from cancelled threads, and a log
// path in the shared /tmp that another user has planted a link or a file at.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "test_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new test_base_env);

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class klog_file : public ::testing::Test {
protected:
    std::string name = "brenix_test_log_" + std::to_string(getpid()) + ".txt";
    std::string vpath = "3:/" + name;
    std::string real = "/tmp/" + name;
    void SetUp() override { unlink(real.c_str()); }
    void TearDown() override {
        klog_global_deinit();
        unlink(real.c_str());
    }
    std::string latest(uint64_t n) {
        char* s = klog_get_latest(n);
        std::string r = s ? s : "(null)";
        kmem_free(s);
        return r;
    }
};

}  // namespace

TEST_F(klog_file, lives_from_one_global_init_to_the_next) {
    ASSERT_TRUE(test_write_file(real, "old run\n"));
    EXPECT_EQ(klog_global_init(vpath.c_str()), 0);
    ASSERT_NE(klog_get_path(), nullptr);
    EXPECT_EQ(std::string(klog_get_path()), real);
    EXPECT_TRUE(exists(real));
    EXPECT_EQ(test_read_file(real), "");
    EXPECT_EQ(latest(4096), "(null)");  // empty log

    std::string line(99, 'x');
    klog_printf("%s\n", line.c_str());
    EXPECT_EQ(test_read_file(real), line + "\n");
    EXPECT_EQ(latest(4096), line + "\n");  // 100 bytes: all of them
    EXPECT_EQ(latest(10), "xxxxxxxxx\n");
    EXPECT_EQ(latest(0), "");

    klog_global_init(vpath.c_str());  // a second init without deinit starts afresh too
    EXPECT_EQ(test_read_file(real), "");
    klog_printf("run %d\n", 2);
    klog_global_deinit();
    klog_global_init(vpath.c_str());
    klog_printf("run %d\n", 3);
    EXPECT_EQ(test_read_file(real), "run 3\n");

    EXPECT_EQ(klog_global_deinit(), 0);
    EXPECT_EQ(klog_get_path(), nullptr);
    klog_printf("stdout only\n");
    EXPECT_EQ(test_read_file(real), "run 3\n");
    EXPECT_EQ(latest(4096), "(null)");
    EXPECT_EQ(klog_global_deinit(), 0);  // twice is harmless
}

// Regression: the log in the shared /tmp followed a symbolic link planted at its name,
// so the program wrote its log into any file the link named.
TEST_F(klog_file, link_planted_before_init_is_replaced) {
    ASSERT_TRUE(test_write_file("victim.txt", "victim"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(symlink((std::string(cwd) + "/victim.txt").c_str(), real.c_str()), 0);
    klog_global_init(vpath.c_str());
    klog_printf("secret\n");
    EXPECT_EQ(test_read_file("victim.txt"), "victim");
    struct stat st;
    ASSERT_EQ(lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test_read_file(real), "secret\n");
    unlink("victim.txt");
}

// Something planted at the log's name while the program runs is never written to.
TEST_F(klog_file, planted_after_init_is_not_written) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    std::string victim = std::string(cwd) + "/victim2.txt";
    for (const char* kind : {"link", "foreign file"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(test_write_file(victim, "victim"));
        klog_global_init(vpath.c_str());
        unlink(real.c_str());
        bool link = strcmp(kind, "link") == 0;
        if (link) {
            ASSERT_EQ(symlink(victim.c_str(), real.c_str()), 0);
        } else {
            if (geteuid() != 0) continue;  // planting another user's file needs root
            ASSERT_TRUE(test_write_file(real, "foreign"));
            ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
        }
        klog_printf("secret\n");
        EXPECT_EQ(test_read_file(victim), "victim");
        if (link) {
            EXPECT_EQ(latest(4096), "(null)");  // the tail never reads through a link
        } else {
            EXPECT_EQ(test_read_file(real), "foreign");
        }
        klog_global_deinit();
        unlink(real.c_str());
    }
    unlink(victim.c_str());
}

TEST_F(klog_file, appends_of_threads_never_mix) {
    klog_global_init(vpath.c_str());
    constexpr int THREADS = 4, LINES = 100;
    // Lines longer than a stdio buffer take several writes each: only the lock keeps them whole.
    std::vector<std::string> payload;
    for (int t = 0; t < THREADS; t++) payload.push_back(std::string(6000, (char)('a' + t)));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < LINES; i++) klog_printf("thread %d line %03d %s\n", t, i, payload[t].c_str());
        });
    }
    for (auto& th : threads) th.join();
    std::string text = test_read_file(real);
    std::vector<int> next(THREADS, 0);
    size_t pos = 0, lines = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        int t = -1;
        ASSERT_EQ(sscanf(text.c_str() + pos, "thread %d", &t), 1) << text.substr(pos, end - pos);
        ASSERT_TRUE(t >= 0 && t < THREADS);
        char head[32];  // each thread's lines whole and in order
        snprintf(head, sizeof(head), "thread %d line %03d ", t, next[t]++);
        ASSERT_EQ(text.substr(pos, end - pos), head + payload[t]);
        pos = end + 1;
        lines++;
    }
    EXPECT_EQ(lines, (size_t)(THREADS * LINES));
}

// Regression: a thread cancelled while it appended left the log mutex locked, and the next
// message of any thread waited for ever. Run in a child process that an alarm ends.
TEST_F(klog_file, cancelled_writer_leaves_log_usable) {
#if defined(BRENIX_TSAN) && defined(__clang__)
    // clang's ThreadSanitizer runtime ends a thread cancelled inside its intercepted write
    // with std::terminate; the other builds run this test.
    GTEST_SKIP() << "thread cancellation under clang's ThreadSanitizer";
#endif
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        klog_global_init(vpath.c_str());
        auto writer = [](void*) -> void* {
            for (;;) klog_printf("writer line\n");
            return nullptr;
        };
        for (int round = 0; round < 20; round++) {
            pthread_t th;
            if (pthread_create(&th, nullptr, writer, nullptr) != 0) _exit(2);
            usleep(2000);
            pthread_cancel(th);
            pthread_join(th, nullptr);
            klog_printf("main line %d\n", round);  // hangs when the lock was left taken
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "child hung or crashed, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_NE(test_read_file(real).find("main line 19\n"), std::string::npos);
}
