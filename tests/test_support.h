// tests/test_support.h: small helpers shared by the test programs (paths of the test
// data, whole-file reads and writes on real paths, a folder's names, names near the name
// limit, a wait with a deadline, a child process under a file size limit, a FIFO fed with a
// sine).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Absolute path of a file (or folder) under the test data folder, tests/data; a path that
// cannot be read ends the test program at once with a line naming it.
std::string test_data_path(const std::string& rel);
// Whole file as bytes; empty when it cannot be read.
std::string test_read_file(const std::string& real_path);
// Writes bytes to a real path; true on success.
bool test_write_file(const std::string& real_path, const std::string& bytes);
// What a shell command prints on its standard output, and its exit status (pclose's).
std::string test_run_output(const std::string& cmd, int* status = nullptr);
// How often part stands in text.
int test_count_of(const std::string& text, const std::string& part);
// Polls done every millisecond until it holds or timeout_ms have passed; whether it holds.
bool test_wait_until(const std::function<bool()>& done, int timeout_ms);
// The whole log file so far (empty without one).
std::string test_log_text();
// Ends the log and deletes its file.
void test_close_log();
// Names in /tmp of this process's scratch files of one prefix (kfs_open_scratch).
std::vector<std::string> test_scratch_files(const std::string& prefix);
// A fresh empty directory below the test's working directory.
std::string test_make_dir(const std::string& name);
// Names in a real folder, sorted (a left-behind file shows as a name more).
std::vector<std::string> test_names_in(const std::string& dir);
// What a name the program picks may already hold in a folder, as a table row: a link to a
// file of the user, a dangling link, or a file of the user.
struct test_foreign {
    const char* what;   // the row's name
    const char* link;   // the name is a link with this text (beside it, below "else"); NULL: a file
    const char* bytes;  // of the user's file or of the link's target; NULL: none, the link dangles
};
extern const test_foreign test_foreign_rows[3];
// Puts row f at dir/name (a link's target below dir/else); false when it cannot be made.
bool test_put_foreign(const std::string& dir, const std::string& name, const test_foreign& f);
// Expects dir/name as test_put_foreign left it: the link a link with its text, the bytes
// unchanged, a dangling link's target still missing. Then removes both.
void test_expect_foreign_kept(const std::string& dir, const std::string& name, const test_foreign& f);
// Names near the system's name limit of 255 bytes, each ending with suffix, as table rows:
// plain letters (250 bytes, 255), Cyrillic letters of two bytes starting at either byte
// parity, characters of four bytes; so a cut at any byte count lands inside some character.
struct test_long_name {
    const char* what;  // the row's name
    std::string name;
};
std::vector<test_long_name> test_long_names(const std::string& suffix);
// For a file of the program's own at a fixed name where test_put_foreign put the link row f:
// expects dir/name now a regular file and the link's target as it was (a dangling link's
// target still missing). What dir/name holds ("" when it is no regular file). Removes nothing:
// names of one folder share the target, so the caller removes dir/else after its checks.
std::string test_link_replaced(const std::string& dir, const std::string& name, const test_foreign& f);
// The real folder and the name of a virtual path ("2:/.settings": the configuration folder
// and ".settings"), for the two above.
std::pair<std::string, std::string> test_dir_and_name(const char* virtual_path);
// What a name may hold that is no regular file: opening a FIFO for writing waits for a
// reader, and a save must neither wait on any of them nor replace it.
enum test_special_kind { TEST_FIFO, TEST_SOCKET, TEST_DEVICE };
struct test_special {
    const char*       what;  // the row's name
    test_special_kind kind;
};
extern const test_special test_special_rows[3];
// Row s made at path (a relative path, or one below the current folder: a socket's address
// is short) for one scope, then removed (its socket closed). made is false where it cannot be
// made (only root makes a device; any other row fails the test); expect_kept checks that the
// name still holds it, neither replaced nor changed.
struct test_special_at {
    test_special_at(const std::string& path, const test_special& s);
    ~test_special_at();
    test_special_at(const test_special_at&) = delete;
    test_special_at& operator=(const test_special_at&) = delete;
    void        expect_kept() const;
    std::string path;
    bool        made = false;
    int         sock = -1;
    uint64_t    ino = 0;
    uint32_t    mode = 0;
};
// Runs body in a child process and gives back what it returned (0-254), or -1 when the child
// did not end by itself. With file_limit above 0 the child's files may hold at most that many
// bytes, SIGXFSZ ignored, so a write past it fails as on a full disk.
int test_in_child(const std::function<int()>& body, uint64_t file_limit = 0);
// Keeps a test program started by hand (outside CTest, which gives each program its own
// HOME) away from the real home: points HOME and XDG_CONFIG_HOME below the working folder.
void test_isolate_home();
// The interface language (LANG) for one scope, the locale read again at both ends; LANG
// comes back as it was, an early return of a failed ASSERT too.
struct test_language {
    std::string kept;
    bool        had;
    explicit test_language(const char* lang);
    ~test_language();
};

// Brings up the allocator and the file layer for a whole test program (in a home of its
// own) and takes them down at the end.
class test_base_env : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// test_base_env with the log (log_path, a kfs path) and the default profile: what the tests
// of the window manager and the sound streams start with.
class test_log_env : public test_base_env {
public:
    explicit test_log_env(std::string log_path) : log_path(std::move(log_path)) {}
    void SetUp() override;
    void TearDown() override;
    std::string log_path;
};
// Writes text as "1:/brenix_config.txt" and loads it as the default profile.
void test_use_profile(const std::string& text);
// A fixture's first member where a window manager comes after a leak baseline: the profile
// it loads stays with the process, so it is loaded (same text) before the baseline is taken.
struct test_profile_first {
    explicit test_profile_first(const std::string& text) { test_use_profile(text); }
};

// A FIFO at real_path that a thread of its own feeds with a stereo 16-bit sine at rate Hz
// (1000 Hz left, 1500 Hz right, half scale) in whole frames, until the object goes: a capture
// device reading it waits for data instead of running out of a file before the test reads.
// A reader that closes and opens it again finds the writer again. ok() is false when the
// FIFO could not be made.
class test_sine_fifo {
public:
    test_sine_fifo(const std::string& real_path, int rate);
    ~test_sine_fifo();
    test_sine_fifo(const test_sine_fifo&) = delete;
    test_sine_fifo& operator=(const test_sine_fifo&) = delete;
    bool ok() const { return w != nullptr; }

private:
    struct writer;
    writer* w = nullptr;
};
