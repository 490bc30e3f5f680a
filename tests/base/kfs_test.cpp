// tests/base/kfs_test.cpp: virtual disk mapping, the configuration directory, memory and
// disk handles, TAR members read through "vfs" paths (real archives from the system tar,
// truncated and lying copies), the shared /tmp disk refusing planted links (opens, removal,
// renaming), scratch files of the process's own, the start-up write test that touches no
// file of the work folder, copies that leave nothing behind when they fail, saves and copies
// to names near the name limit, a rename that never replaces a name (also on a file system
// without the rename flag and hard links), settings saves that replace a link at their name
// and keep the old file when they fail, and opens that refuse what is no regular file
// without waiting on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/kfs.h"
#include "base/kfs_find.h"
#include "base/kfs_safe.h"
#include "base/kmem.h"
#include "plain_file_system.h"
#include "test_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new test_base_env);

std::string cwd_slash() {
    char buf[4096];
    EXPECT_NE(getcwd(buf, sizeof(buf)), nullptr);
    return std::string(buf) + "/";
}

std::string mapped(const char* path, int to_real) {
    char* r = kfs_make_filename(path, to_real);
    std::string s = r ? r : "(null)";
    kmem_free(r);
    return s;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Memory file over a fresh tracked copy of bytes; the caller frees kfs_get_data after close.
kfs_fd open_bytes(const std::string& bytes) {
    void* block = kmem_new(bytes.size() ? bytes.size() : 1, "test");
    memcpy(block, bytes.data(), bytes.size());
    return kfs_open_in_memory(block, bytes.size());
}

void close_bytes(kfs_fd fd) {
    void* block = kfs_get_data(fd);
    kfs_close(fd);
    kmem_free(block);
}

std::string read_all(kfs_fd fd) {
    std::string s;
    int c;
    while ((c = kfs_getc(fd)) != -1) s += (char)c;
    return s;
}

// Removes a real path when the scope ends, so /tmp is clean even after a failed check.
struct unlink_at_exit {
    std::string path;
    ~unlink_at_exit() { unlink(path.c_str()); }
};

}  // namespace

// [SECTION] Paths and disks

// The virtual name of a real path: the configuration directory when it holds the path, else
// the given name of its own disk ("/tmp/" is the least specific folder here).
static std::string expected_virtual(const std::string& real, const std::string& conf,
                                    const std::string& own) {
    if (real.compare(0, conf.size(), conf) == 0) return "2:/" + real.substr(conf.size());
    return own;
}

TEST(kfs_make_filename, maps_disks_both_ways) {
    std::string work = cwd_slash();
    std::string conf = kfs_get_conf_path();
    struct {
        const char* path;
        std::string real;
    } rows[] = {
        {"1:/a/b.txt", work + "a/b.txt"},
        {"2:/x.cfg", conf + "x.cfg"},
        {"3:/t.wav", "/tmp/t.wav"},
        {"4:/t.wav", "4:/t.wav"},  // only disks 1-3 exist
        {"1:", "1:"},              // a disk name without its "/"
        {"1:x", "1:x"},
        {"a:/x", "a:/x"},
        {"/abs/path", "/abs/path"},
        {"", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(mapped(r.path, 1), r.real);
    }
    EXPECT_EQ(kfs_make_filename(nullptr, 1), nullptr);
    // The most specific folder names the path: CTest's HOME holds both the configuration and
    // the working directory, and a checkout may itself lie in /tmp.
    std::string work_file = work + "s/x";
    EXPECT_EQ(mapped(work_file.c_str(), 0), expected_virtual(work_file, conf, "1:/s/x"));
    EXPECT_EQ(mapped(mapped(work_file.c_str(), 0).c_str(), 1), work_file);
    EXPECT_EQ(mapped((conf + "k").c_str(), 0), expected_virtual(conf + "k", conf, "2:/k"));
    EXPECT_EQ(mapped("/tmp/q", 0), "3:/q");
    EXPECT_EQ(mapped("/elsewhere/q", 0), "/elsewhere/q");
    EXPECT_EQ(std::string(kfs_get_work_path()), work);
}

TEST(kfs_get_filename, splits_directory_and_name) {
    struct {
        const char* path;
        const char* dir;
        const char* name;
    } rows[] = {
        {"1:/dir/file.wav", "1:/dir/", "file.wav"},
        {"file.wav", "file.wav", "file.wav"},
        {"/a/b/", "/a/b/", ""},
        {"c:\\win\\x.xm", "c:\\win\\x.xm", "x.xm"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        char* dir = kfs_get_filename_path(r.path);
        EXPECT_STREQ(dir, r.dir);
        kmem_free(dir);
        EXPECT_STREQ(kfs_get_filename_without_dir(r.path), r.name);
    }
}

TEST(kfs_disks, one_root_disk) {
    EXPECT_EQ(kfs_get_disk_count(), 1);
    EXPECT_STREQ(kfs_get_disk_name(0), "/");
    EXPECT_STREQ(kfs_get_disk_name(1), "");
    EXPECT_STREQ(kfs_get_disk_name(-1), "");
    EXPECT_EQ(kfs_find_disk("/home"), 0);
    EXPECT_EQ(kfs_find_disk("home"), -1);
    EXPECT_EQ(kfs_find_disk(nullptr), -1);
}

// The configuration directory follows the environment at each global init.
TEST(kfs_global_init, builds_configuration_directory_from_environment) {
    std::string base = test_make_dir("confcase");
    std::string old_home = getenv("HOME"), old_xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    std::string xdg = base + "/xdg";
    mkdir(xdg.c_str(), 0777);
    mkdir((base + "/.config").c_str(), 0777);
    const std::string missing = base + "/missing/deeper";
    struct {
        const char* name;
        const char* xdg;  // NULL = unset
        std::string home;
        const char* app;
        std::string expect;
    } rows[] = {
        {"xdg set", xdg.c_str(), base, nullptr, xdg + "/Brenix/"},
        {"xdg unset", nullptr, base, nullptr, base + "/.config/Brenix/"},
        {"xdg empty counts as unset", "", base, nullptr, base + "/.config/Brenix/"},
        {"app name", xdg.c_str(), base, "OtherApp", xdg + "/OtherApp/"},
        {"cannot create: HOME", missing.c_str(), base, nullptr, base + "/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.xdg) setenv("XDG_CONFIG_HOME", r.xdg, 1);
        else unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", r.home.c_str(), 1);
        kfs_set_app_name(r.app);
        kfs_global_deinit();
        kfs_global_init();
        EXPECT_EQ(std::string(kfs_get_conf_path()), r.expect);
        EXPECT_TRUE(is_dir(r.expect));
        EXPECT_EQ(mapped("2:/f", 1), r.expect + "f");
    }
    setenv("HOME", old_home.c_str(), 1);
    if (old_xdg.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
    kfs_set_app_name(nullptr);
    kfs_global_deinit();
    kfs_global_init();
}

TEST(kfs_global_init, write_test_leaves_no_file) {
    EXPECT_EQ(mapped("1:/f", 1), cwd_slash() + "f");
    EXPECT_NE(access("file_write_test", F_OK), 0);
}

// The start-up write test opened "file_write_test" of the work folder with "wb" and removed
// it: a link of that name emptied the file it named, a user's file of that name was lost.
TEST(kfs_global_init, write_test_touches_no_file_of_the_work_folder) {
    const std::string home = cwd_slash();
    for (const test_foreign& f : test_foreign_rows) {
        SCOPED_TRACE(f.what);
        std::string work = test_make_dir("wtest"), other = test_make_dir("wtest/else");
        ASSERT_TRUE(test_put_foreign(work, "file_write_test", f));
        std::vector<std::string> before = test_names_in(work), before_else = test_names_in(other);
        ASSERT_EQ(chdir(work.c_str()), 0);
        kfs_global_deinit();
        kfs_global_init();
        std::string work_path = kfs_get_work_path();
        EXPECT_EQ(chdir(home.c_str()), 0);
        kfs_global_deinit();
        kfs_global_init();
        EXPECT_EQ(work_path, work + "/") << "a writable folder stays \"1:/\"";
        EXPECT_EQ(test_names_in(work), before) << "a name removed or left behind";
        EXPECT_EQ(test_names_in(other), before_else) << "a link's target made";
        test_expect_foreign_kept(work, "file_write_test", f);
    }
    std::filesystem::remove_all("wtest");
}

// With an unwritable working directory, "1:/" is the configuration directory.
TEST(kfs_global_init, unwritable_work_dir_maps_disk1_to_disk2) {
    const char* dir = nullptr;
    for (const char* cand : {"/proc", "/sys", "/proc/self"}) {
        std::string probe = std::string(cand) + "/brenix_probe";
        int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            dir = cand;
            break;
        }
        close(fd);
        unlink(probe.c_str());
    }
    if (!dir) GTEST_SKIP() << "no unwritable directory found";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(10);
        kfs_global_deinit();
        kfs_global_init();
        if (std::string(kfs_get_work_path()) != kfs_get_conf_path()) _exit(11);
        if (mapped("1:/same.txt", 1) != mapped("2:/same.txt", 1)) _exit(12);
        std::string conf_file = std::string(kfs_get_conf_path()) + "x";
        if (mapped(conf_file.c_str(), 0) != expected_virtual(conf_file, kfs_get_conf_path(), "2:/x")) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 chdir, 11 work path, 12 mapping, 13 reverse mapping";
}

// [SECTION] Memory files

TEST(kfs_memory_file, grows_by_write_with_slack) {
    void* block = kmem_new(10, "test");
    kfs_fd fd = kfs_open_in_memory(block, 10);
    ASSERT_NE(fd, 0u);
    std::string text(100, 'q');
    EXPECT_EQ(kfs_write(text.data(), 1, 100, fd), 100u);
    void* data = kfs_get_data(fd);
    EXPECT_EQ(kmem_get_size(data), 4196u);
    EXPECT_EQ(kfs_tell(fd), 100u);
    kfs_seek(fd, 0, SEEK_END);
    EXPECT_EQ(kfs_tell(fd), 100u);  // size 100
    EXPECT_EQ(memcmp(data, text.data(), 100), 0);
    EXPECT_EQ(kfs_putc(0x1FF, fd), 0xFF);
    EXPECT_EQ(kfs_tell(fd), 101u);
    kfs_close(fd);
    kmem_free(data);
}

TEST(kfs_memory_file, seek_beyond_end_then_write_fills_gap_with_zeros) {
    uint8_t* block = (uint8_t*)kmem_new(16, "test");
    memset(block, 0xAA, 16);
    kfs_fd fd = kfs_open_in_memory(block, 4);
    EXPECT_EQ(kfs_seek(fd, 8, SEEK_SET), 0);
    EXPECT_EQ(kfs_getc(fd), -1);
    EXPECT_EQ(kfs_eof(fd), 1);
    EXPECT_EQ(kfs_putc('Z', fd), 'Z');
    kfs_rewind(fd);
    EXPECT_EQ(read_all(fd), std::string("\xAA\xAA\xAA\xAA\0\0\0\0Z", 9));
    close_bytes(fd);
}

TEST(kfs_memory_file, failed_growth_writes_nothing) {
    kfs_fd fd = open_bytes("abcd");
    void* before = kfs_get_data(fd);
    kfs_seek(fd, 0, SEEK_END);
    kmem_set_test_limit(kmem_get_usage());
    EXPECT_EQ(kfs_write("0123456789", 1, 10, fd), 0u);
    EXPECT_EQ(kfs_putc('x', fd), -1);
    kmem_set_test_limit(0);
    kmem_alloc_error_size = 0;
    EXPECT_EQ(kfs_tell(fd), 4u);
    EXPECT_EQ(kfs_get_data(fd), before);
    kfs_rewind(fd);
    EXPECT_EQ(read_all(fd), "abcd");
    close_bytes(fd);
}

// Positions near 2^64: position + bytes must not wrap around into a small block.
TEST(kfs_memory_file, huge_positions_write_and_read_nothing) {
    kfs_fd fd = open_bytes("abcd");
    void* before = kfs_get_data(fd);
    for (int64_t off : {(int64_t)-1, (int64_t)-5, (int64_t)-4096}) {
        SCOPED_TRACE(off);
        EXPECT_EQ(kfs_seek(fd, off, SEEK_SET), 0);
        EXPECT_EQ(kfs_write("0123456789", 1, 10, fd), 0u);
        EXPECT_EQ(kfs_putc('x', fd), -1);
        char buf[4];
        EXPECT_EQ(kfs_read(buf, 1, 4, fd), 0u);
        EXPECT_EQ(kfs_eof(fd), 1);
    }
    kfs_rewind(fd);
    EXPECT_EQ(kfs_write("x", (uint64_t)1 << 40, (uint64_t)1 << 40, fd), 0u);  // item_size x count overflows
    EXPECT_EQ(kfs_get_data(fd), before);
    EXPECT_EQ(read_all(fd), "abcd");
    close_bytes(fd);
}

TEST(kfs_memory_file, reads_whole_items_and_partial_tail) {
    struct {
        const char* name;
        uint64_t start, item, count, ret, pos_after;
    } rows[] = {
        {"10x4 with 6 left", 4, 4, 10, 1, 10},
        {"2x3 exactly", 4, 3, 2, 2, 10},
        {"item size 0", 0, 0, 5, 0, 0},
        {"count 0", 0, 4, 0, 0, 0},
        {"at end", 10, 1, 1, 0, 10},
        {"after end", 50, 1, 1, 0, 50},
        {"count overflows", 0, 1u << 31, (uint64_t)1 << 40, 0, 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        kfs_fd fd = open_bytes("0123456789");
        kfs_seek(fd, (int64_t)r.start, SEEK_SET);
        char buf[16] = {};
        EXPECT_EQ(kfs_read(buf, r.item, r.count, fd), r.ret);
        EXPECT_EQ(kfs_tell(fd), r.pos_after);
        std::string want = std::string("0123456789").substr(r.start < 10 ? r.start : 10, r.pos_after - r.start);
        EXPECT_EQ(std::string(buf), want);
        close_bytes(fd);
    }
}

TEST(kfs_memory_file, seek_whence_and_eof) {
    kfs_fd fd = open_bytes("0123456789");
    EXPECT_EQ(kfs_seek(fd, -3, SEEK_END), 0);
    EXPECT_EQ(kfs_getc(fd), '7');
    EXPECT_EQ(kfs_seek(fd, -2, SEEK_CUR), 0);
    EXPECT_EQ(kfs_getc(fd), '6');
    EXPECT_EQ(kfs_eof(fd), 0);
    EXPECT_EQ(kfs_seek(fd, 0, 7), -1);
    close_bytes(fd);
}

// [SECTION] Handles

TEST(kfs_handles, bad_handles_do_nothing) {
    for (kfs_fd fd : {0u, 257u, 100u}) {  // 100: a free slot
        SCOPED_TRACE(fd);
        char buf[4];
        EXPECT_EQ(kfs_read(buf, 1, 4, fd), 0u);
        EXPECT_EQ(kfs_write("ab", 1, 2, fd), 0u);
        EXPECT_EQ(kfs_getc(fd), -1);
        EXPECT_EQ(kfs_putc('a', fd), -1);
        EXPECT_EQ(kfs_seek(fd, 0, SEEK_SET), -1);
        EXPECT_EQ(kfs_tell(fd), 0u);
        EXPECT_EQ(kfs_eof(fd), 0);
        EXPECT_EQ(kfs_get_data(fd), nullptr);
        EXPECT_EQ(kfs_close(fd), 0);
        kfs_rewind(fd);
    }
}

TEST(kfs_handles, standard_streams_sit_in_the_last_three_handles_and_stay_open) {
    EXPECT_EQ(KFS_STDERR, 254u);
    EXPECT_EQ(KFS_STDOUT, 255u);
    EXPECT_EQ(KFS_STDIN, 256u);
    EXPECT_EQ(kfs_write("kfs stdout\n", 1, 11, KFS_STDOUT), 11u);
    EXPECT_EQ(kfs_get_data(KFS_STDOUT), nullptr);
    EXPECT_EQ(kfs_close(KFS_STDOUT), 0);
    EXPECT_EQ(kfs_putc('\n', KFS_STDOUT), '\n');  // closing a process stream keeps it usable
    EXPECT_EQ(kfs_putc('\n', KFS_STDERR), '\n');
}

TEST(kfs_handles, table_holds_253_files) {
    uint64_t usage = kmem_get_usage();
    std::vector<kfs_fd> fds;
    for (int i = 0; i < 253; i++) {
        kfs_fd fd = kfs_open_in_memory(nullptr, 0);
        ASSERT_GE(fd, 1u);
        ASSERT_LE(fd, 253u);
        fds.push_back(fd);
    }
    EXPECT_EQ(kfs_open_in_memory(nullptr, 0), 0u);
    EXPECT_EQ(kfs_open("1:/table_full.txt", "wb"), 0u);
    EXPECT_NE(access("table_full.txt", F_OK), 0);
    kfs_close(fds[7]);
    EXPECT_EQ(kfs_open_in_memory(nullptr, 0), fds[7]);  // the first free slot is taken again
    for (kfs_fd fd : fds) kfs_close(fd);
    EXPECT_EQ(kmem_get_usage(), usage);
}

// Threads open, use and close handles at once; the slot choice must never hand one out twice.
TEST(kfs_handles, threads_get_distinct_slots) {
    std::vector<std::thread> threads;
    std::vector<int> errors(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &errors] {
            for (int i = 0; i < 300; i++) {
                kfs_fd fd = kfs_open_in_memory(nullptr, 0);
                if (!fd) {
                    errors[t]++;
                    continue;
                }
                uint8_t v[64];
                memset(v, t * 16 + i % 16, sizeof(v));
                kfs_write(v, 1, sizeof(v), fd);
                kfs_rewind(fd);
                uint8_t back[64] = {};
                if (kfs_read(back, 1, sizeof(back), fd) != sizeof(back) || memcmp(v, back, sizeof(v)) != 0) errors[t]++;
                void* data = kfs_get_data(fd);
                kfs_close(fd);
                kmem_free(data);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(errors[t], 0) << "thread " << t;
}

// [SECTION] Disk files

TEST(kfs_disk_file, round_trip_through_modes) {
    kfs_fd fd = kfs_open("1:/rt.bin", "wb");
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(kfs_write("abcdef", 2, 3, fd), 3u);
    EXPECT_EQ(kfs_putc('g', fd), 'g');
    EXPECT_EQ(kfs_get_data(fd), nullptr);
    EXPECT_EQ(kfs_close(fd), 0);

    fd = kfs_open("1:/rt.bin", "ab");
    ASSERT_NE(fd, 0u);
    kfs_write("h", 1, 1, fd);
    kfs_close(fd);

    fd = kfs_open("1:/rt.bin", "r+b");
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(kfs_seek(fd, 1, SEEK_SET), 0);
    kfs_putc('B', fd);
    kfs_rewind(fd);
    char buf[16] = {};
    EXPECT_EQ(kfs_read(buf, 4, 4, fd), 2u);  // 8 bytes: two whole items
    EXPECT_STREQ(buf, "aBcdefgh");
    EXPECT_NE(kfs_eof(fd), 0);
    EXPECT_EQ(kfs_seek(fd, -2, SEEK_END), 0);
    EXPECT_EQ(kfs_tell(fd), 6u);
    EXPECT_EQ(kfs_getc(fd), 'g');
    kfs_close(fd);

    EXPECT_EQ(kfs_open("1:/rt.bin", "wbx"), 0u);  // exclusive create of an existing file
    EXPECT_EQ(kfs_open("1:/rt.bin", "q"), 0u);
    EXPECT_EQ(kfs_open("1:/rt.bin", ""), 0u);
    EXPECT_EQ(kfs_open(nullptr, "rb"), 0u);
    EXPECT_EQ(kfs_open("1:/missing.bin", "rb"), 0u);
    EXPECT_EQ(test_read_file("rt.bin"), "aBcdefgh");
    EXPECT_EQ(kfs_remove_file("1:/rt.bin"), 0);
    EXPECT_NE(kfs_remove_file("1:/rt.bin"), 0);
}

// Descriptors of open handles must not leak into programs the process starts.
TEST(kfs_disk_file, descriptors_close_on_exec) {
    kfs_fd fd = kfs_open("1:/cloexec.bin", "wb");
    ASSERT_NE(fd, 0u);
    std::string real = cwd_slash() + "cloexec.bin";
    int found = -1;
    for (int d = 3; d < 1024 && found < 0; d++) {
        char link[64], target[4096];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", d);
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n > 0 && std::string(target, (size_t)n) == real) found = d;
    }
    ASSERT_GE(found, 0);
    EXPECT_NE(fcntl(found, F_GETFD) & FD_CLOEXEC, 0);
    kfs_close(fd);
    kfs_remove_file("1:/cloexec.bin");
}

// Songs are opened to be read whole: a FIFO named as one waited for a writer that never
// came (opening it for reading blocks), and asking its size or its format opened it the same
// way. Each path that is no regular file is refused at once, with its errno.
TEST(kfs_open_regular, refuses_what_is_no_regular_file_without_waiting) {
    ASSERT_TRUE(test_write_file("regular.bin", "data"));
    mkdir("a_folder", 0755);
    unlink("a_fifo");
    ASSERT_EQ(mkfifo("a_fifo", 0644), 0);
    const std::string shared = "brenix_kfs_test_fifo_" + std::to_string(getpid());
    unlink_at_exit shared_fifo{"/tmp/" + shared};
    ASSERT_EQ(mkfifo(shared_fifo.path.c_str(), 0600), 0);
    unlink("a_socket");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "a_socket");
    ASSERT_EQ(bind(sock, (sockaddr*)&addr, sizeof(addr)), 0);
    struct row {
        std::string path;
        int         err;  // 0: opens
    } rows[] = {
        {"1:/regular.bin", 0},       {"1:/a_folder", EISDIR},         {"1:/a_fifo", ENXIO},
        {"3:/" + shared, ENXIO},     {"/dev/null", ENXIO},           {"1:/a_socket", ENXIO},
        {"1:/missing.bin", ENOENT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        errno = 0;
        kfs_fd fd = kfs_open_regular(r.path.c_str());
        if (r.err == 0) {
            ASSERT_NE(fd, 0u);
            EXPECT_EQ(read_all(fd), "data");
            kfs_close(fd);
            continue;
        }
        EXPECT_EQ(fd, 0u);
        EXPECT_EQ(errno, r.err);
        if (r.err == ENXIO) {
            EXPECT_EQ(kfs_get_file_size(r.path.c_str()), 0u);
            EXPECT_EQ(kfs_get_file_format(r.path.c_str(), 0), KFS_FILE_FMT_UNKNOWN);
        }
    }
    close(sock);
    unlink("a_socket");
    unlink("a_fifo");
    rmdir("a_folder");
    unlink("regular.bin");
}

TEST(kfs_files_by_path, size_rename_mkdir) {
    ASSERT_TRUE(test_write_file("empty.bin", ""));
    ASSERT_TRUE(test_write_file("five.bin", "12345"));
    EXPECT_EQ(kfs_get_file_size("1:/empty.bin"), 0u);
    EXPECT_EQ(kfs_get_file_size("1:/five.bin"), 5u);
    EXPECT_EQ(kfs_get_file_size("1:/none.bin"), 0u);
    EXPECT_EQ(kfs_get_file_size(nullptr), 0u);
    EXPECT_EQ(kfs_rename("1:/five.bin", "1:/six.bin"), 0);
    EXPECT_EQ(test_read_file("six.bin"), "12345");
    EXPECT_EQ(kfs_rename(nullptr, "1:/x"), -1);
    EXPECT_EQ(kfs_mkdir("1:/newdir", 0755), 0);
    EXPECT_TRUE(is_dir("newdir"));
    EXPECT_NE(kfs_mkdir("1:/newdir", 0755), 0);
    EXPECT_EQ(kfs_mkdir(nullptr, 0755), -1);
    EXPECT_EQ(kfs_remove_file(nullptr), -1);
    kfs_remove_file("1:/empty.bin");
    kfs_remove_file("1:/six.bin");
}

// A file that already has the new name stays as it is, and so does the one to move: also on a
// file system without RENAME_NOREPLACE and hard links (some network, virtual-machine and FUSE
// mounts), where the move failed every time, so a session file never went aside.
TEST(kfs_files_by_path, rename_new_never_replaces_a_file) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "without the rename flag and hard links" : "this file system");
        std::optional<plain_file_system> fs;
        if (plain) fs.emplace();
        ASSERT_TRUE(test_write_file("first.bin", "first"));
        ASSERT_TRUE(test_write_file("second.bin", "second"));
        ASSERT_EQ(symlink("nowhere.bin", "dangling.bin"), 0);
        for (const char* taken : {"1:/first.bin", "1:/dangling.bin"}) {
            SCOPED_TRACE(taken);
            errno = 0;
            EXPECT_EQ(kfs_rename_new("1:/second.bin", taken), -1);
            EXPECT_EQ(errno, EEXIST);
        }
        EXPECT_EQ(test_read_file("first.bin"), "first");
        EXPECT_EQ(test_read_file("second.bin"), "second");
        EXPECT_TRUE(std::filesystem::is_symlink("dangling.bin"));
        EXPECT_NE(access("nowhere.bin", F_OK), 0) << "made where the link points";
        EXPECT_EQ(kfs_rename_new("1:/second.bin", "1:/third.bin"), 0);
        EXPECT_EQ(test_read_file("third.bin"), "second");
        EXPECT_NE(access("second.bin", F_OK), 0);
        errno = 0;
        EXPECT_EQ(kfs_rename_new("1:/second.bin", "1:/fourth.bin"), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(kfs_rename_new(nullptr, "1:/x"), -1);
        kfs_remove_file("1:/first.bin");
        kfs_remove_file("1:/third.bin");
        kfs_remove_file("1:/dangling.bin");
    }
    kfs_remove_file("1:/newdir");
}

TEST(kfs_copy_file, copies_more_than_one_block) {
    std::string big(200000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 256);
    ASSERT_TRUE(test_write_file("src.bin", big));
    uint64_t usage = kmem_get_usage();
    EXPECT_EQ(kfs_copy_file("1:/dst.bin", "1:/src.bin"), 0);
    EXPECT_EQ(test_read_file("dst.bin"), big);
    struct {
        const char* name;
        const char* dest;
        const char* source;
    } fails[] = {
        {"NULL source", "1:/d2.bin", nullptr},
        {"missing source", "1:/d2.bin", "1:/nothing.bin"},
        {"unopenable destination", "1:/no/such/dir.bin", "1:/src.bin"},
        {"NULL destination", nullptr, "1:/src.bin"},
        {"copy onto itself", "1:/./src.bin", "1:/src.bin"},
    };
    for (const auto& f : fails) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(kfs_copy_file(f.dest, f.source), -1);
    }
    EXPECT_NE(access("d2.bin", F_OK), 0);
    EXPECT_EQ(test_read_file("src.bin"), big);  // not emptied by the copy onto itself
    EXPECT_EQ(kmem_get_usage(), usage);  // both handles closed in every case
    kfs_remove_file("1:/src.bin");
    kfs_remove_file("1:/dst.bin");
}

// A full device: the copy must not report success.
TEST(kfs_copy_file, short_write_fails) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(test_write_file("src2.bin", std::string(100000, 'x')));
    EXPECT_EQ(kfs_copy_file("/dev/full", "1:/src2.bin"), -1);
    kfs_remove_file("1:/src2.bin");
}

// A copy that failed left what it had written: cut short by a full disk, empty after a source
// that was a folder or could not be read, and a file it replaced already emptied. Each copy
// runs in a child process, where a file size limit (SIGXFSZ ignored) stands for a full disk.
TEST(kfs_copy_file, a_failed_copy_leaves_no_destination) {
    const std::string big(200000, 'b');
    ASSERT_TRUE(test_write_file("src.bin", big));
    std::string dir = test_make_dir("copy_to"), folder = test_make_dir("copy_from");
    struct row {
        const char* name;
        const char* source;
        const char* before;  // the destination's bytes before the copy; NULL: none
        rlim_t      limit;   // bytes a file may hold; 0: no limit
    } rows[] = {
        {"a full disk", "1:/src.bin", nullptr, 65536},
        {"a full disk, over a file", "1:/src.bin", "the old file", 65536},
        {"a source that is a folder", "1:/copy_from", nullptr, 0},
        {"a source that is a folder, over a file", "1:/copy_from", "the old file", 0},
        {"a read error", "/proc/self/mem", nullptr, 0},  // reading address 0 fails with EIO
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        unlink((dir + "/dst.bin").c_str());
        if (r.before) {
            ASSERT_TRUE(test_write_file(dir + "/dst.bin", r.before));
        }
        std::vector<std::string> before = test_names_in(dir);
        int copied = test_in_child([&] { return kfs_copy_file("1:/copy_to/dst.bin", r.source) == -1 ? 0 : 11; },
                                   r.limit);
        EXPECT_EQ(copied, 0) << "11 the copy did not fail";
        EXPECT_EQ(test_names_in(dir), before) << "a destination or a temporary file left";
        if (r.before) {
            EXPECT_TRUE(test_read_file(dir + "/dst.bin") == r.before) << "the file there changed";
        }
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(folder);
    unlink("src.bin");
}

// The copy replaces a file at the destination whole (the log saved over an earlier one), and
// writes through a link there as a save does: the link stays and its target gets the bytes.
TEST(kfs_copy_file, replaces_the_destination_whole) {
    ASSERT_TRUE(test_write_file("src.bin", "new"));
    struct row {
        const char* name;
        const char* link;  // the destination is a link to this, else a file
    } rows[] = {
        {"a longer file", nullptr},
        {"a link to a file", "target.bin"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(test_write_file(r.link ? r.link : "dst.bin", "an older, longer file"));
        if (r.link) {
            ASSERT_EQ(symlink(r.link, "dst.bin"), 0);
        }
        EXPECT_EQ(kfs_copy_file("1:/dst.bin", "1:/src.bin"), 0);
        EXPECT_EQ(test_read_file("dst.bin"), "new");
        struct stat st;
        ASSERT_EQ(lstat("dst.bin", &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), r.link != nullptr);
        unlink("dst.bin");
        if (r.link) unlink(r.link);
    }
    unlink("src.bin");
}

// A name near the limit of 255 bytes: the temporary name beside it, the name and a suffix,
// passed the limit ("File name too long"), so a save or a copy to it failed. It keeps the
// start of the name, cut between two characters, and the process's own number.
TEST(kfs_safe_open, names_near_the_limit_are_saved_and_copied) {
    const std::string dir = test_make_dir("long_names");
    ASSERT_TRUE(test_write_file(dir + "/src.bin", "copied bytes"));
    const std::string own = "." + std::to_string(getpid()) + "-";
    for (const test_long_name& r : test_long_names(".bin")) {
        SCOPED_TRACE(r.what);
        const std::string vpath = "1:/long_names/" + r.name;
        std::vector<std::string> kept = {"src.bin", r.name};
        std::sort(kept.begin(), kept.end());
        kfs_safe_file sf;
        kfs_fd f = kfs_safe_open(vpath.c_str(), &sf);
        ASSERT_NE(f, 0u) << strerror(errno);
        std::vector<std::string> names = test_names_in(dir);
        ASSERT_EQ(names.size(), 2u);
        const std::string temp = names[0] == "src.bin" ? names[1] : names[0];
        EXPECT_LE(temp.size(), 255u);
        size_t stem = temp.rfind(own);
        ASSERT_NE(stem, std::string::npos) << temp;
        EXPECT_EQ(temp.compare(0, stem, r.name, 0, stem), 0) << "not the start of the name";
        EXPECT_NE((uint8_t)r.name[stem] & 0xC0, 0x80) << "cut inside a character";
        EXPECT_EQ(kfs_write("saved", 5, 1, f), 1u);
        EXPECT_EQ(kfs_safe_close(&sf, true), 0);
        EXPECT_EQ(test_read_file(dir + "/" + r.name), "saved");
        EXPECT_EQ(kfs_copy_file(vpath.c_str(), "1:/long_names/src.bin"), 0);
        EXPECT_EQ(test_read_file(dir + "/" + r.name), "copied bytes");
        EXPECT_EQ(test_names_in(dir), kept) << "a temporary file left";
        unlink((dir + "/" + r.name).c_str());
    }
    std::filesystem::remove_all(dir);
}

// The file ends up holding exactly the bytes; one that holds them already is not written
// (its modification time, set into the past, stays), whatever its length was before.
TEST(kfs_save_file, writes_only_what_differs) {
    const std::string ys(1000, 'y');  // longer than one read of the comparison
    struct row {
        const char* name;
        const char* before;  // NULL: no file
        std::string bytes;
        bool        written;
    } rows[] = {
        {"new file", nullptr, "abc", true},
        {"same bytes", "abc", "abc", false},
        {"one byte differs", "abc", "abd", true},
        {"shorter", "abcd", "abc", true},
        {"longer", "ab", "abc", true},
        {"longer than a read", "yyy", ys, true},
        {"same, longer than a read", ys.c_str(), ys, false},
        {"differs after the first read", ys.c_str(), ys.substr(0, 999) + "z", true},
        {"empty onto empty", "", "", false},
        {"empty onto bytes", "abc", "", true},
    };
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        unlink("saved.bin");
        if (r.before) {
            ASSERT_TRUE(test_write_file("saved.bin", r.before));
            ASSERT_EQ(utimensat(AT_FDCWD, "saved.bin", old, 0), 0);
        }
        EXPECT_EQ(kfs_save_file("1:/saved.bin", r.bytes.data(), r.bytes.size()), 0);
        EXPECT_EQ(test_read_file("saved.bin"), r.bytes);
        struct stat st;
        ASSERT_EQ(stat("saved.bin", &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec != old[1].tv_sec, r.written);
    }
    EXPECT_EQ(kfs_save_file("1:/no/such/dir/saved.bin", "a", 1), -1);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(kfs_save_file("/dev/full", "abc", 3), -1);
    }
    unlink("saved.bin");
}

// The settings files are the program's own at fixed names: a link there (one unpacked into a
// folder can name any file of the user) is replaced by the saved file and the file it names
// keeps its bytes, even when it holds just the bytes saved.
TEST(kfs_save_file, a_link_at_the_name_is_replaced_never_written_through) {
    std::string dir = test_make_dir("save_link");
    const test_foreign& to_file = test_foreign_rows[0];
    struct row {
        const char*         name;
        const test_foreign& link;
        std::string         bytes;
    } rows[] = {
        {"a link to a file of the user", to_file, "settings"},
        {"a link to a file holding the same bytes", to_file, to_file.bytes},
        {"a dangling link", test_foreign_rows[1], "settings"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(test_put_foreign(dir, ".settings", r.link));
        EXPECT_EQ(kfs_save_file("1:/save_link/.settings", r.bytes.data(), r.bytes.size()), 0);
        EXPECT_EQ(test_link_replaced(dir, ".settings", r.link), r.bytes);
        unlink((dir + "/.settings").c_str());
        EXPECT_EQ(test_names_in(dir), std::vector<std::string>{"else"}) << "a temporary file left";
        std::filesystem::remove_all(dir + "/else");
    }
    std::filesystem::remove_all(dir);
}

// A save that fails part-way (a full disk: a child process under a file size limit) keeps
// the file that was there whole and leaves no other name.
TEST(kfs_save_file, a_failed_save_keeps_the_old_file) {
    std::string dir = test_make_dir("save_full");
    const std::string old = "the settings saved before";
    ASSERT_TRUE(test_write_file(dir + "/.settings", old));
    const std::string bytes(4096, 's');
    int saved = test_in_child(
        [&] { return kfs_save_file("1:/save_full/.settings", bytes.data(), bytes.size()) == -1 ? 0 : 11; }, 100);
    EXPECT_EQ(saved, 0) << "11 the save did not fail";
    EXPECT_EQ(test_read_file(dir + "/.settings"), old);
    EXPECT_EQ(test_names_in(dir), std::vector<std::string>{".settings"});
    std::filesystem::remove_all(dir);
}

// A FIFO, socket or device at a settings file's name is nothing the program made: the save
// (and its check whether the file holds the bytes already, empty bytes too) never opens it, so
// it never waits for a reader, and what is there stays.
TEST(kfs_save_file, what_is_no_regular_file_at_the_name_is_left_alone_without_waiting) {
    constexpr unsigned SAVE_BOUND_S = 5;
    std::string dir = test_make_dir("save_special");
    const std::string at = dir + "/.settings";
    for (const test_special& r : test_special_rows) {
        for (const std::string bytes : {"settings", ""}) {
            SCOPED_TRACE(std::string(r.what) + (bytes.empty() ? ", empty bytes" : ", bytes"));
            test_special_at special(at, r);
            if (!special.made) continue;  // root alone makes a device
            int saved = test_in_child([&] {
                alarm(SAVE_BOUND_S);
                return kfs_save_file("1:/save_special/.settings", bytes.data(), bytes.size()) == -1 ? 0 : 1;
            });
            EXPECT_EQ(saved, 0) << "1: saved; -1: the save waited";
            special.expect_kept();
            EXPECT_EQ(test_names_in(dir), std::vector<std::string>{".settings"}) << "a temporary file left";
        }
    }
    std::filesystem::remove_all(dir);
}

// [SECTION] TAR members

class kfs_tar : public ::testing::Test {
protected:
    std::string archive;  // bytes of archive.tar: a.txt, b.bin (1000 bytes), empty.txt
    std::string b_content;
    void SetUp() override {
        std::string src = test_make_dir("tarsrc");
        for (int i = 0; i < 1000; i++) b_content += (char)(i % 251);
        ASSERT_TRUE(test_write_file(src + "/a.txt", "hello\n"));
        ASSERT_TRUE(test_write_file(src + "/b.bin", b_content));
        ASSERT_TRUE(test_write_file(src + "/empty.txt", ""));
        if (std::system("tar cf archive.tar -C tarsrc a.txt b.bin empty.txt") != 0) GTEST_SKIP() << "no tar";
        archive = test_read_file("archive.tar");
        // Layout written by tar: headers at 0, 1024 and 2560.
        ASSERT_EQ(archive.compare(0, 5, "a.txt"), 0);
        ASSERT_EQ(archive.compare(1024, 5, "b.bin"), 0);
        ASSERT_EQ(archive.compare(2560, 9, "empty.txt"), 0);
    }
    void TearDown() override { unlink("archive.tar"); }

    // Opens vfs<archive>:/member and returns its content, or "(fail)".
    static std::string member(kfs_fd arc, const std::string& name) {
        std::string path = "vfs" + std::to_string(arc) + ":/" + name;
        kfs_fd fd = kfs_open(path.c_str(), "rb");
        if (!fd) return "(fail)";
        std::string s = read_all(fd);
        kfs_close(fd);
        return s;
    }
};

TEST_F(kfs_tar, reads_members_from_disk_and_memory_archives) {
    kfs_fd disk = kfs_open("1:/archive.tar", "rb");
    ASSERT_NE(disk, 0u);
    kfs_fd mem = open_bytes(archive);
    for (kfs_fd arc : {disk, mem}) {
        SCOPED_TRACE(arc == disk ? "disk" : "memory");
        EXPECT_EQ(member(arc, "a.txt"), "hello\n");
        EXPECT_EQ(member(arc, "b.bin"), b_content);
        EXPECT_EQ(member(arc, "empty.txt"), "");
        EXPECT_EQ(member(arc, "missing.txt"), "(fail)");
        EXPECT_EQ(member(arc, ""), "(fail)");
        std::string path = "vfs" + std::to_string(arc) + ":/b.bin";
        EXPECT_EQ(kfs_get_file_size(path.c_str()), 1000u);
        kfs_fd fd = kfs_open(path.c_str(), "rb");
        ASSERT_NE(fd, 0u);
        EXPECT_EQ(kmem_get_size(kfs_get_data(fd)), 1000u);  // exactly the member's size
        kfs_close(fd);
    }
    EXPECT_EQ(member(0, "a.txt"), "(fail)");
    EXPECT_EQ(member(250, "a.txt"), "(fail)");  // no such handle: a real path that does not exist
    kfs_close(disk);
    close_bytes(mem);
}

// Regression: a truncated archive made the reader copy past the archive's end and hand
// out uninitialised bytes as file content.
TEST_F(kfs_tar, truncated_archive_fails_members_past_the_end) {
    std::string cut = archive.substr(0, 1536 + 500);  // inside b.bin's data
    ASSERT_TRUE(test_write_file("cut.tar", cut));
    kfs_fd disk = kfs_open("1:/cut.tar", "rb");
    ASSERT_NE(disk, 0u);
    kfs_fd mem = open_bytes(cut);
    uint64_t usage = kmem_get_usage();
    for (kfs_fd arc : {disk, mem}) {
        SCOPED_TRACE(arc == disk ? "disk" : "memory");
        EXPECT_EQ(member(arc, "a.txt"), "hello\n");
        EXPECT_EQ(member(arc, "b.bin"), "(fail)");
        EXPECT_EQ(member(arc, "empty.txt"), "(fail)");
    }
    EXPECT_EQ(kmem_get_usage(), usage);  // failed opens leak nothing
    kfs_close(disk);
    close_bytes(mem);
    unlink("cut.tar");
}

// Regression: the header's size was trusted, so a lying size allocated and read far past
// the archive, and a huge size wrapped the skip to the next member.
TEST_F(kfs_tar, lying_size_fields_fail_cleanly) {
    char one_past[16];  // a.txt's data starts at 512: one byte more than the rest of the archive
    snprintf(one_past, sizeof(one_past), "%011llo", (unsigned long long)(archive.size() - 512 + 1));
    struct {
        const char* name;
        const char* size_field;  // written over a.txt's 12-byte size field
    } rows[] = {
        {"size far past the end", "77777777777"},
        {"size one byte past the end", one_past},
        {"digits 8 and 9", "99999999999"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bad = archive;
        memcpy(&bad[124], r.size_field, 11);
        bad[135] = 0;
        kfs_fd mem = open_bytes(bad);
        uint64_t usage = kmem_get_usage();
        // Room for the handle record and its path only: the size is refused before allocating.
        kmem_set_test_limit(usage + 4096);
        kmem_alloc_error_size = 0;
        EXPECT_EQ(member(mem, "a.txt"), "(fail)");
        EXPECT_EQ(member(mem, "b.bin"), "(fail)");  // the skip runs past the end too
        EXPECT_EQ(kmem_alloc_error_size.load(), 0u);
        kmem_set_test_limit(0);
        EXPECT_EQ(kmem_get_usage(), usage);
        close_bytes(mem);
    }
}

// A 100-character name fills the name field with no terminator; the compare must stop there.
TEST_F(kfs_tar, full_length_name_without_terminator) {
    std::string name(100, 'n');
    ASSERT_TRUE(test_write_file("tarsrc/" + name, "long"));
    chmod(("tarsrc/" + name).c_str(), 0644);
    std::string cmd = "tar --format=ustar -cf long.tar -C tarsrc " + name;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = test_read_file("long.tar");
    unlink("long.tar");
    ASSERT_EQ(bytes[99], 'n');  // no terminator inside the name field
    std::string mode_field(bytes.data() + 100, strnlen(bytes.data() + 100, 8));
    ASSERT_FALSE(mode_field.empty());
    kfs_fd mem = open_bytes(bytes);
    EXPECT_EQ(member(mem, name), "long");
    EXPECT_EQ(member(mem, name + mode_field), "(fail)");  // name and mode field read as one text
    EXPECT_EQ(member(mem, name.substr(1)), "(fail)");
    close_bytes(mem);
}

// [SECTION] The shared /tmp disk

// Regression: fixed names on "3:/" followed a symbolic link another user planted there.
TEST(kfs_shared_disk, planted_link_is_not_followed) {
    ASSERT_TRUE(test_write_file("victim.txt", "victim"));
    std::string victim = cwd_slash() + "victim.txt";
    std::string name = "brenix_kfs_test_link_" + std::to_string(getpid());
    unlink_at_exit cleanup{"/tmp/" + name};
    unlink(cleanup.path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), cleanup.path.c_str()), 0);
    std::string vpath = "3:/" + name;
    for (const char* mode : {"wb", "ab", "rb", "r+b"}) {
        SCOPED_TRACE(mode);
        kfs_fd fd = kfs_open(vpath.c_str(), mode);
        EXPECT_EQ(fd, 0u);
        if (fd) {
            kfs_write("owned", 1, 5, fd);
            kfs_close(fd);
        }
    }
    EXPECT_EQ(test_read_file("victim.txt"), "victim");
    // The same link reached through the working directory is an ordinary path.
    ASSERT_EQ(symlink(victim.c_str(), "worklink"), 0);
    kfs_fd fd = kfs_open("1:/worklink", "rb");
    EXPECT_NE(fd, 0u);
    kfs_close(fd);
    unlink("worklink");
    unlink("victim.txt");
}

TEST(kfs_shared_disk, own_files_work_and_foreign_files_are_refused) {
    std::string name = "brenix_kfs_test_own_" + std::to_string(getpid());
    unlink_at_exit cleanup{"/tmp/" + name};
    std::string vpath = "3:/" + name;
    kfs_fd fd = kfs_open(vpath.c_str(), "wb");
    ASSERT_NE(fd, 0u);
    kfs_write("mine", 1, 4, fd);
    kfs_close(fd);
    fd = kfs_open(vpath.c_str(), "rb");
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(read_all(fd), "mine");
    kfs_close(fd);
    if (geteuid() != 0 || chown(cleanup.path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to plant a foreign file";
    EXPECT_EQ(kfs_open(vpath.c_str(), "rb"), 0u);
    EXPECT_EQ(kfs_open(vpath.c_str(), "wb"), 0u);
    EXPECT_EQ(test_read_file(cleanup.path), "mine");
}

// A victim file in the working directory, and two ways to it planted in /tmp: a link as a
// folder, and a real folder holding such a link; refused() are "3:/" paths through them.
class kfs_planted_links : public ::testing::Test {
protected:
    const std::string tag = std::to_string(getpid());
    const std::string link = "brenix_kfs_test_dirlink_" + tag;
    const std::string sub = "brenix_kfs_test_sub_" + tag;
    void SetUp() override {
        ASSERT_TRUE(test_write_file("victim.txt", "victim"));
        unlink(("/tmp/" + link).c_str());
        ASSERT_EQ(symlink(cwd_slash().c_str(), ("/tmp/" + link).c_str()), 0);
        ASSERT_EQ(mkdir(("/tmp/" + sub).c_str(), 0700), 0);
        ASSERT_EQ(symlink(cwd_slash().c_str(), ("/tmp/" + sub + "/inner_link").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(test_read_file("victim.txt"), "victim");
        for (const char* name : {"/own.txt", "/moved.txt", "/inner_link"}) unlink(("/tmp/" + sub + name).c_str());
        rmdir(("/tmp/" + sub).c_str());
        unlink(("/tmp/" + link).c_str());
        unlink("victim.txt");
    }
    std::vector<std::string> refused() const {
        return {
            "3:/" + link + "/victim.txt",
            "3:/" + sub + "/inner_link/victim.txt",
            "3:/./" + link + "//victim.txt",
            "3:/" + sub + "/../" + link + "/victim.txt",
        };
    }
};

// Regression: only the name itself was opened without following a link, so a link planted
// in /tmp as a folder led a fixed "3:/" name to a file elsewhere.
TEST_F(kfs_planted_links, no_link_is_followed_on_the_way) {
    for (const std::string& path : refused()) {
        for (const char* mode : {"wb", "ab", "rb", "r+b"}) {
            SCOPED_TRACE(path + " " + mode);
            kfs_fd fd = kfs_open(path.c_str(), mode);
            EXPECT_EQ(fd, 0u);
            if (fd) {
                kfs_write("owned", 1, 5, fd);
                kfs_close(fd);
            }
        }
    }
    EXPECT_EQ(test_read_file("victim.txt"), "victim");
    // A real folder on the way is fine.
    std::string vpath = "3:/" + sub + "/./own.txt";
    kfs_fd fd = kfs_open(vpath.c_str(), "wb");
    ASSERT_NE(fd, 0u);
    kfs_write("mine", 1, 4, fd);
    kfs_close(fd);
    EXPECT_EQ(test_read_file("/tmp/" + sub + "/own.txt"), "mine");
}

// Regression: removal and renaming on "3:/" went through a link planted in /tmp as a folder,
// so a fixed scratch name removed or replaced a file elsewhere.
TEST_F(kfs_planted_links, remove_and_rename_follow_no_link_on_the_way) {
    ASSERT_TRUE(test_write_file("/tmp/" + sub + "/own.txt", "mine"));
    const std::string own = "3:/" + sub + "/own.txt";
    for (const std::string& path : refused()) {
        SCOPED_TRACE(path);
        EXPECT_NE(kfs_remove_file(path.c_str()), 0);
        EXPECT_NE(kfs_rename(path.c_str(), ("3:/" + sub + "/moved.txt").c_str()), 0) << "moved out";
        EXPECT_NE(kfs_rename(own.c_str(), path.c_str()), 0) << "moved over it";
        EXPECT_NE(kfs_rename_new(path.c_str(), ("3:/" + sub + "/moved.txt").c_str()), 0) << "moved out, new name";
        EXPECT_EQ(test_read_file("victim.txt"), "victim");
    }
    EXPECT_NE(kfs_remove_file("3:/"), 0) << "the disk's folder itself";
    // Real folders on the way are fine, and a link itself is removed as a link.
    EXPECT_EQ(kfs_rename(own.c_str(), ("3:/" + sub + "/./moved.txt").c_str()), 0);
    EXPECT_EQ(test_read_file("/tmp/" + sub + "/moved.txt"), "mine");
    EXPECT_EQ(kfs_remove_file(("3:/" + sub + "/moved.txt").c_str()), 0);
    EXPECT_EQ(kfs_remove_file(("3:/" + sub + "/inner_link").c_str()), 0);
    EXPECT_EQ(kfs_remove_file(("3:/" + sub).c_str()), 0) << "an empty folder, as remove(3) does";
    EXPECT_EQ(kfs_remove_file(("3:/" + link).c_str()), 0);
    EXPECT_FALSE(is_dir("/tmp/" + sub));
}

// Two scratch files of one prefix are two new files, each created here, named by the process.
TEST(kfs_shared_disk, scratch_files_are_new_files_of_their_own) {
    char a[KFS_SCRATCH_PATH_SIZE], b[KFS_SCRATCH_PATH_SIZE];
    kfs_fd fa = kfs_open_scratch("brenix_kfs_test_scratch", ".bin", a, sizeof(a));
    kfs_fd fb = kfs_open_scratch("brenix_kfs_test_scratch", ".bin", b, sizeof(b));
    ASSERT_NE(fa, 0u);
    ASSERT_NE(fb, 0u);
    EXPECT_STRNE(a, b);
    std::string start = "3:/brenix_kfs_test_scratch_" + std::to_string(getpid()) + "_";
    for (const char* path : {a, b}) {
        SCOPED_TRACE(path);
        std::string p = path;
        EXPECT_EQ(p.compare(0, start.size(), start), 0);
        EXPECT_EQ(p.substr(p.size() - 4), ".bin");
        struct stat st;
        ASSERT_EQ(lstat(("/tmp/" + p.substr(3)).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(kfs_write("first", 1, 5, fa), 5u);
    kfs_close(fa);
    kfs_close(fb);
    EXPECT_EQ(test_read_file("/tmp/" + std::string(a + 3)), "first");
    EXPECT_EQ(test_read_file("/tmp/" + std::string(b + 3)), "");
    EXPECT_EQ(kfs_remove_file(a), 0);
    EXPECT_EQ(kfs_remove_file(b), 0);
    EXPECT_TRUE(test_scratch_files("brenix_kfs_test_scratch").empty());
    // No room for the name: nothing is made.
    char tiny[8];
    EXPECT_EQ(kfs_open_scratch("brenix_kfs_test_scratch", "", tiny, sizeof(tiny)), 0u);
    EXPECT_STREQ(tiny, "");
}
