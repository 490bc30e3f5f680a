// tests/test_support.cpp: helpers shared by the test programs.
#include "test_support.h"

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Helpers shared by the test programs: finding test data, whole-file reads and writes, listings of
// folders and scratch files, fixtures that plant links, special files and long names where the
// program will write, a forked child under a file size limit, a scoped LANG, and a thread that
// keeps a FIFO fed with a sine. The gtest environments bring up kmem and kfs, and test_log_env
// adds klog and kprofile, then takes them down in the reverse order. test_special_at,
// test_language and test_sine_fifo undo their work in their destructors, so a failed ASSERT that
// returns early still cleans up.
std::string test_data_path(const std::string& rel) {
    std::string path = std::string(BRENIX_TESTDATA) + "/" + rel;
    // Without its file a test would wait on a song that never loads, or read past nothing:
    // the program stops at once and names what it looked for.
    if (access(path.c_str(), R_OK) != 0) {
        // _exit below skips stdio flushing, so pending test output on stdout is written out here
        // or it would be lost.
        fflush(stdout);
        fprintf(stderr, "test data missing: %s (%s)\n", path.c_str(), strerror(errno));
        _exit(1);
    }
    return path;
}

std::string test_read_file(const std::string& real_path) {
    // A file that cannot be opened gives no characters, so the result is empty rather than an
    // error.
    std::ifstream in(real_path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool test_write_file(const std::string& real_path, const std::string& bytes) {
    // trunc makes shorter contents replace the whole file; the stream's state covers both a failed
    // open and a failed write.
    std::ofstream out(real_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

std::vector<std::string> test_scratch_files(const std::string& prefix) {
    // With prefix "x" and pid 42 the start is "x_42_", so scratch files of other processes are
    // never counted.
    std::string start = prefix + "_" + std::to_string(getpid()) + "_";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, start.size(), start) == 0) names.push_back(name);
    }
    return names;
}

std::string test_run_output(const std::string& cmd, int* status) {
    std::string out;
    FILE*       p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char   buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // pclose gives the raw wait status; when popen fails, status is left untouched.
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::string test_make_dir(const std::string& name) {
    std::filesystem::path p = std::filesystem::current_path() / name;
    // Clears what an earlier run left behind; these overloads throw on failure instead of
    // returning.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

std::vector<std::string> test_names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator has no set order, so the names are sorted to make them comparable.
    std::sort(names.begin(), names.end());
    return names;
}

const test_foreign test_foreign_rows[3] = {
    {"a link to a file of the user", "else/notes.txt", "notes of the user"},
    {"a dangling link", "else/gone.txt", nullptr},
    {"a file of the user", nullptr, "the user's own"},
};

bool test_put_foreign(const std::string& dir, const std::string& name, const test_foreign& f) {
    std::string at = dir + "/" + name;
    if (!f.link) return test_write_file(at, f.bytes);
    std::error_code ec;
    std::filesystem::create_directories(dir + "/else", ec);
    // The dangling row writes no target. The link text "else/..." is relative, so it resolves
    // against dir, where the target was written.
    if (f.bytes && !test_write_file(dir + "/" + f.link, f.bytes)) return false;
    return symlink(f.link, at.c_str()) == 0;
}

void test_expect_foreign_kept(const std::string& dir, const std::string& name, const test_foreign& f) {
    std::string at = dir + "/" + name;
    // Link rows keep their bytes at the target, plain files at the name itself.
    std::string bytes_at = f.link ? dir + "/" + f.link : at;
    if (f.link) {
        char text[256] = {};
        // readlink writes no terminator; the zeroed buffer and the size minus one keep text
        // terminated.
        EXPECT_GT(readlink(at.c_str(), text, sizeof(text) - 1), 0) << at << " is no link now";
        EXPECT_STREQ(text, f.link);
    }
    struct stat st;
    if (f.bytes) {
        EXPECT_EQ(test_read_file(bytes_at), f.bytes) << bytes_at;
    } else {
        // A target that now exists means something was written through the dangling link.
        EXPECT_NE(lstat(bytes_at.c_str(), &st), 0) << bytes_at << " made where the link points";
    }
    unlink(at.c_str());
    if (f.link) unlink(bytes_at.c_str());
}

std::vector<test_long_name> test_long_names(const std::string& suffix) {
    auto times = [](const char* c, size_t n) {
        std::string r;
        for (size_t i = 0; i < n; i++) r += c;
        return r;
    };
    const char* const cyrillic = "\xd0\xb6";           // two bytes
    const char* const clef = "\xf0\x9d\x84\x9e";     // four bytes
    // Pairs of bytes that fit in 254, so the "a" row still fits in 255: with suffix ".txt",
    // letters is 125, giving 254 bytes, or 255 with "a". The four-byte row takes (255-4)/4 = 62
    // characters, 252 bytes.
    const size_t      letters = (254 - suffix.size()) / 2;
    return {
        {"250 bytes", std::string(250 - suffix.size(), 'n') + suffix},
        {"255 bytes, the limit", std::string(255 - suffix.size(), 'n') + suffix},
        {"Cyrillic letters", times(cyrillic, letters) + suffix},
        {"a letter, then Cyrillic letters", "a" + times(cyrillic, letters) + suffix},
        {"four-byte characters", times(clef, (255 - suffix.size()) / 4) + suffix},
    };
}

std::string test_link_replaced(const std::string& dir, const std::string& name, const test_foreign& f) {
    std::string at = dir + "/" + name;
    std::string target = dir + "/" + f.link;
    struct stat st;
    // lstat, not stat: a link that still points at a regular file must fail here.
    bool regular = lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    EXPECT_TRUE(regular) << at << " is no regular file: the link stayed";
    if (f.bytes) {
        EXPECT_EQ(test_read_file(target), f.bytes) << "written through the link: " << target;
    } else {
        EXPECT_NE(lstat(target.c_str(), &st), 0) << target << " made where the link pointed";
    }
    return regular ? test_read_file(at) : std::string();
}

std::pair<std::string, std::string> test_dir_and_name(const char* virtual_path) {
    char* real = kfs_make_filename(virtual_path, 1);
    std::string path = real ? real : "";
    kmem_free(real);
    size_t slash = path.rfind('/');
    // A path without a slash counts as a name in the current folder.
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

const test_special test_special_rows[3] = {{"a FIFO", TEST_FIFO}, {"a socket", TEST_SOCKET}, {"a device", TEST_DEVICE}};

// The socket's descriptor, 0 for what needs none, -1 when it cannot be made.
static int put_special(const std::string& path, const test_special& s) {
    switch (s.kind) {
    case TEST_FIFO: return mkfifo(path.c_str(), 0644) == 0 ? 0 : -1;
    case TEST_SOCKET: {
        std::string cwd = std::filesystem::current_path().string() + "/";
        // A socket address has little room, so a path below the current folder is made relative;
        // bind resolves it against the current folder.
        std::string rel = path.compare(0, cwd.size(), cwd) == 0 ? path.substr(cwd.size()) : path;
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // >= keeps a byte for the terminator that strcpy writes.
        if (rel.size() >= sizeof(addr.sun_path)) return -1;
        strcpy(addr.sun_path, rel.c_str());
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        if (sock >= 0 && bind(sock, (sockaddr*)&addr, sizeof(addr)) == 0) return sock;
        if (sock >= 0) close(sock);
        return -1;
    }
    case TEST_DEVICE: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? 0 : -1;
    }
    return -1;
}

test_special_at::test_special_at(const std::string& at, const test_special& s) : path(at) {
    int r = put_special(path, s);
    struct stat st;
    // st is read only when made is true, that is, when both the creation and lstat succeeded.
    made = r >= 0 && lstat(path.c_str(), &st) == 0;
    if (s.kind == TEST_SOCKET && r > 0) sock = r;
    if (made) {
        ino = st.st_ino;
        mode = st.st_mode;
    } else if (s.kind != TEST_DEVICE) {
        ADD_FAILURE() << "can't make " << s.what << " at " << path << ": " << strerror(errno);
    }
}

test_special_at::~test_special_at() {
    if (sock >= 0) close(sock);
    // Only what this object made is removed.
    if (made) unlink(path.c_str());
}

void test_special_at::expect_kept() const {
    struct stat st;
    // ASSERT leaves the function on failure, so st is never read unset.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path << " removed";
    // An unchanged inode rules out a delete followed by a new file of the same kind.
    EXPECT_EQ(st.st_ino, ino) << "replaced";
    EXPECT_EQ(st.st_mode, mode);
}

int test_in_child(const std::function<int()>& body, uint64_t file_limit) {
    constexpr int NO_LIMIT = 255;  // the child's answer when the limit could not be set
    // The child gets a copy of stdio buffers, so the flush keeps output pending in the parent from
    // being written twice.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // By default SIGXFSZ ends the process; ignored, a write past the limit fails with EFBIG
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {(rlim_t)file_limit, RLIM_INFINITY};
        if (file_limit && setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(NO_LIMIT);
        _exit(body() & 0xFF);  // _exit: none of the parent's exit work runs twice
    }
    int status = 0;
    // A child ended by a signal counts as a failure, not as an exit status.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child process did not end by itself";
        return -1;
    }
    if (WEXITSTATUS(status) == NO_LIMIT) {
        ADD_FAILURE() << "no file size limit could be set";
        return -1;
    }
    return WEXITSTATUS(status);
}

test_language::test_language(const char* lang) {
    const char* l = getenv("LANG");
    // had tells an unset LANG from an empty one, so the destructor can unset it again.
    had = l != nullptr;
    kept = l ? l : "";
    setenv("LANG", lang, 1);
    klocale_init();
}

test_language::~test_language() {
    if (had) setenv("LANG", kept.c_str(), 1);
    else unsetenv("LANG");
    klocale_init();
}

void test_isolate_home() {
    // When BRENIX_TEST_HOME is set, the given environment is kept as it is.
    if (getenv("BRENIX_TEST_HOME")) return;
    std::string home = test_make_dir("home");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
}

void test_base_env::SetUp() {
    test_isolate_home();
    kmem_global_init();
    kfs_global_init();
}

void test_base_env::TearDown() {
    kfs_global_deinit();
    kmem_global_deinit();
}

void test_log_env::SetUp() {
    test_base_env::SetUp();
    klog_global_init(log_path.c_str());
    kprofile_global_init();
}

void test_log_env::TearDown() {
    kprofile_global_deinit();
    // The log is ended while kfs and kmem are still up, since the base teardown takes them down
    // next.
    test_close_log();
    test_base_env::TearDown();
}

void test_use_profile(const std::string& text) {
    ASSERT_TRUE(test_write_file("brenix_config.txt", text));
    kprofile_load("1:/brenix_config.txt", nullptr);
}

int test_count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // Searching again from p + 1 counts overlapping matches: "aa" in "aaa" gives 2, and an empty
    // part gives text.size() + 1.
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
    return n;
}

bool test_wait_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // done is tested before each deadline check, so the result is true only once done held.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string test_log_text() {
    return klog_get_path() ? test_read_file(klog_get_path()) : std::string();
}

void test_close_log() {
    // The path is copied first, since it is read from klog, which is taken down on the next line.
    std::string log = klog_get_path() ? klog_get_path() : "";
    klog_global_deinit();
    if (!log.empty()) unlink(log.c_str());
}

// [SECTION] A FIFO fed with a sine

struct test_sine_fifo::writer {
    std::string       path;
    int               rate;
    double            phase[2] = {0, 0};
    std::atomic<bool> stop{false};
    std::thread       thread;

    // Waits for a reader: a write-only open without one fails at once, so the stop flag is seen.
    int open_for_reader() {
        while (!stop.load()) {
            // O_CLOEXEC keeps the FIFO from being inherited by children from test_in_child or
            // popen.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) return fd;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }
    // 256 frames, 1 KiB: at most PIPE_BUF, so each write goes in whole or not at all.
    void next_block(int16_t* v) {
        const double freq[2] = {1000.0, 1500.0};
        for (int i = 0; i < 256; i++)
            for (int c = 0; c < 2; c++) {
                v[i * 2 + c] = (int16_t)lrint(0.5 * 32767.0 * sin(phase[c]));
                // fmod keeps the phase within one turn so precision holds over long runs; at 44100
                // Hz the left step is 2π·1000/44100 ≈ 0.142 rad.
                phase[c] = fmod(phase[c] + 2 * M_PI * freq[c] / rate, 2 * M_PI);
            }
    }
    void run() {
        // A reader that goes away makes the write fail with EPIPE instead of killing the program.
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        // 512 samples: 256 frames of two channels.
        int16_t block[512];
        next_block(block);
        // The loop ends only when open_for_reader gives -1, which happens once stop is set.
        for (int fd = open_for_reader(); fd >= 0;) {
            pollfd p = {fd, POLLOUT, 0};
            // The 20 ms timeout bounds how long a stop request waits while the pipe is full.
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLOUT)) {
                // A new block is made only after a whole write, so a failed write is retried with
                // the same block and the sine has no gap.
                if (write(fd, block, sizeof(block)) == (ssize_t)sizeof(block)) next_block(block);
            }
            if (p.revents & (POLLERR | POLLHUP) || stop.load()) {
                close(fd);
                fd = open_for_reader();
            }
        }
    }
};

test_sine_fifo::test_sine_fifo(const std::string& real_path, int rate) {
    // A leftover file at the path would make mkfifo fail.
    unlink(real_path.c_str());
    if (mkfifo(real_path.c_str(), 0600) != 0) return;
    w = new writer;
    w->path = real_path;
    w->rate = rate;
    // The thread keeps a raw pointer; the destructor joins it before deleting the writer.
    w->thread = std::thread([p = w] { p->run(); });
}

test_sine_fifo::~test_sine_fifo() {
    if (!w) return;
    // The thread sees stop within one poll timeout or one reopen wait, then closes the FIFO and
    // returns.
    w->stop = true;
    w->thread.join();
    unlink(w->path.c_str());
    delete w;
}
