// tests/base/kfs_find_test.cpp: extension masks and directory scans, tree removal and the
// paths it must refuse, removal of the support files, and the file-type detector on the
// shared test files, on files made by sox/zip/tar, and on small crafted headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "base/kfs.h"
#include "base/kfs_find.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "test_support.h"

namespace fsys = std::filesystem;

class kfs_find_env : public ::testing::Environment {
public:
    void SetUp() override {
        kmem_global_init();
        kfs_global_init();
        klog_global_init("1:/kfs_find_log.txt");
    }
    void TearDown() override {
        klog_global_deinit();
        kfs_global_deinit();
        kmem_global_deinit();
    }
};
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new kfs_find_env);

// The test's working directory, which these tests treat as the folder behind "1:/":
// test_make_dir("scan") and the path "1:/scan/" name the same place.
static std::string work_dir() {
    return fsys::current_path().string();
}

// True for a symbolic link itself, even one whose target is gone, because symlink_status does not
// follow it, where fsys::exists on the path would report a dangling link as missing. The
// error_code form turns a missing path into a not_found status, which exists maps to false,
// instead of throwing.
static bool exists_no_follow(const std::string& p) {
    std::error_code ec;
    return fsys::exists(fsys::symlink_status(p, ec));
}

// name -> type of every entry a scan returns; sizes of the files when asked.
static std::map<std::string, uint32_t> scan(const char* vpath, const char* mask, uint32_t flags,
                                            std::map<std::string, uint64_t>* sizes = nullptr) {
    // Keyed by entry name, so a name returned twice would overwrite its first entry; the EXPECT
    // below catches that before the overwrite.
    std::map<std::string, uint32_t> found;
    kfs_find_struct fs = {};
    fs.flags = flags;
    fs.start_path = vpath;
    fs.mask = mask;
    fs.size = 777;  // a marker: directories must leave it alone
    // kfs_find_first both opens the scan and yields the first entry; a zero from either call ends
    // the loop.
    for (int ok = kfs_find_first(&fs); ok; ok = kfs_find_next(&fs)) {
        EXPECT_EQ(found.count(fs.name), 0u) << "returned twice: " << fs.name;
        found[fs.name] = fs.type;
        if (fs.type == KFS_FIND_TYPE_DIR) {
            EXPECT_EQ(fs.size, 777u) << fs.name;
        }
        if (sizes && fs.type == KFS_FIND_TYPE_FILE) (*sizes)[fs.name] = fs.size;
        // Reset after every entry, so the directory check sees only what kfs_find_next wrote for
        // that entry and not a size left over from the file before it.
        fs.size = 777;
    }
    // Called even when kfs_find_first failed at once, so the scan's state is released on every
    // path out of the loop.
    kfs_find_close(&fs);
    return found;
}

TEST(kfs_match_mask, extensions_against_entries) {
    struct row {
        const char* name;
        const char* mask;
        int         expected;
    };
    // The rows expect a "/"-separated list of extensions compared without case, where the part
    // after the last dot matches when it is the end of a listed extension: "a.av" and "a.v" match
    // "wav", "a.wave" and "a.wavx" do not. No dot, an empty extension, an empty name, an empty
    // mask or an empty list entry never match; a NULL mask matches anything.
    const row rows[] = {
        {"a.wav", "wav", 1},           {"a.WAV", "wav", 1},       {"a.av", "wav", 1},
        {"a.v", "wav", 1},             {"wav", "wav", 0},         {"a.wave", "wav", 0},
        {".wav", "wav", 1},            {"a.b.xm", "mid/xm", 1},   {"a.xm.bak", "xm", 0},
        {"song.MID", "xm/mod/mid", 1}, {"a.wav", "mid/", 0},      {"a.wav", "", 0},
        {"a.", "wav", 0},              {"", "wav", 0},            {"anything", nullptr, 1},
        {"a.Wav", "aiff/wav", 1},      {"a.wavx", "wav/mid", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " / " + (r.mask ? r.mask : "NULL"));
        EXPECT_EQ(kfs_match_mask(r.name, r.mask), r.expected);
    }
}

// A folder with wav-like and other names, subdirectories and links.
class kfs_scan : public ::testing::Test {
protected:
    // Twelve entries in all: six files, the folders "sub" and "dir.mid", a link to a folder, a
    // dangling link, plus "." and "..".
    void SetUp() override {
        dir = test_make_dir("scan");
        test_write_file(dir + "/a.wav", "abc");
        test_write_file(dir + "/b.WAV", "hello");
        test_write_file(dir + "/c.av", "");
        test_write_file(dir + "/wav", "x");
        test_write_file(dir + "/d.wave", "x");
        test_write_file(dir + "/e.mid", "x");
        fsys::create_directory(dir + "/sub");
        fsys::create_directory(dir + "/dir.mid");
        fsys::create_directory_symlink(dir + "/sub", dir + "/link_dir");
        // The target is never created, so this link dangles; the scans below still list it as a
        // file.
        fsys::create_symlink(dir + "/missing_target", dir + "/gone.wav");
    }
    // remove_all deletes the links themselves, not what "link_dir" points to.
    void TearDown() override { fsys::remove_all(dir); }
    std::string dir;
};

TEST_F(kfs_scan, mask_keeps_dirs_and_matching_files_with_sizes) {
    uint64_t before = kmem_get_usage();
    std::map<std::string, uint64_t> sizes;
    // With mask "wav", folders pass whatever their names ("dir.mid", the linked "link_dir"), while
    // "wav", "d.wave" and "e.mid" are dropped. The dangling "gone.wav" comes back as a file of
    // size 0.
    auto found = scan("1:/scan/", "wav", KFS_FIND_FLAG_GET_SIZE, &sizes);
    const std::map<std::string, uint32_t> expected = {
        {".", KFS_FIND_TYPE_DIR},       {"..", KFS_FIND_TYPE_DIR},      {"sub", KFS_FIND_TYPE_DIR},
        {"dir.mid", KFS_FIND_TYPE_DIR}, {"link_dir", KFS_FIND_TYPE_DIR}, {"a.wav", KFS_FIND_TYPE_FILE},
        {"b.WAV", KFS_FIND_TYPE_FILE},  {"c.av", KFS_FIND_TYPE_FILE},   {"gone.wav", KFS_FIND_TYPE_FILE},
    };
    EXPECT_EQ(found, expected);
    const std::map<std::string, uint64_t> expected_sizes = {
        {"a.wav", 3}, {"b.WAV", 5}, {"c.av", 0}, {"gone.wav", 0}};
    EXPECT_EQ(sizes, expected_sizes);
    EXPECT_EQ(kmem_get_usage(), before) << "the scan leaked its real start path";
}

TEST_F(kfs_scan, no_mask_lists_everything_and_leaves_size_unset) {
    kfs_find_struct fs = {};
    fs.start_path = "1:/scan";  // without the closing "/" the entries are still found
    int count = 0;
    for (int ok = kfs_find_first(&fs); ok; ok = kfs_find_next(&fs)) {
        count++;
        // Without KFS_FIND_FLAG_GET_SIZE the size stays at the 0 of the zeroed struct, even for
        // the 3- and 5-byte files.
        EXPECT_EQ(fs.size, 0u) << fs.name;
    }
    kfs_find_close(&fs);
    // All twelve entries from the fixture, with no mask filtering them.
    EXPECT_EQ(count, 12);
    // "e.mid" is a plain file, left out of the "wav" scan only by its extension.
    EXPECT_EQ(scan("1:/scan/", "mid", 0).count("e.mid"), 1u);
}

// The test expects a failed first call to leave kfs_find_next returning 0 and to allow
// kfs_find_close twice. It also expects a NULL start path to fail the same way. The usage check
// shows that these failed starts keep no block.
TEST(kfs_find, missing_directory_finds_nothing_and_close_is_safe) {
    uint64_t before = kmem_get_usage();
    kfs_find_struct fs = {};
    fs.start_path = "1:/no_such_dir/";
    EXPECT_EQ(kfs_find_first(&fs), 0);
    EXPECT_EQ(kfs_find_next(&fs), 0);
    kfs_find_close(&fs);
    kfs_find_close(&fs);
    fs.start_path = nullptr;
    EXPECT_EQ(kfs_find_first(&fs), 0);
    kfs_find_close(&fs);
    EXPECT_EQ(kmem_get_usage(), before);
}

// The tree holds nested folders, a hidden file and three links into "outside", two to folders and
// one to a file. Removal must take the links themselves and leave every file they reach.
TEST(kfs_remove, removes_tree_without_following_links_out) {
    std::string tree = test_make_dir("tree");
    std::string outside = test_make_dir("outside");
    test_write_file(outside + "/keep.txt", "keep");
    fsys::create_directories(outside + "/inner");
    test_write_file(outside + "/inner/deep.txt", "deep");

    test_write_file(tree + "/f1.txt", "1");
    test_write_file(tree + "/.hidden", "h");
    fsys::create_directories(tree + "/a/b/c");
    test_write_file(tree + "/a/f2.txt", "2");
    test_write_file(tree + "/a/b/f3.txt", "3");
    fsys::create_directory_symlink(outside, tree + "/link_out");
    fsys::create_directory_symlink(outside, tree + "/a/b/link_out2");
    fsys::create_symlink(outside + "/keep.txt", tree + "/a/link_file");

    // A 0 result and the whole tree gone, links included, while both files in "outside" keep their
    // content.
    EXPECT_EQ(kfs_remove("1:/tree/"), 0);
    EXPECT_FALSE(exists_no_follow(tree));
    EXPECT_EQ(test_read_file(outside + "/keep.txt"), "keep");
    EXPECT_EQ(test_read_file(outside + "/inner/deep.txt"), "deep");

    // A link named with a closing "/" or "/." is still only the link.
    fsys::create_directory_symlink(outside, work_dir() + "/top_link");
    EXPECT_EQ(kfs_remove("1:/top_link/"), 0);
    EXPECT_FALSE(exists_no_follow(work_dir() + "/top_link"));
    fsys::create_directory_symlink(outside, work_dir() + "/top_link");
    EXPECT_EQ(kfs_remove("1:/top_link/."), 0);
    EXPECT_FALSE(exists_no_follow(work_dir() + "/top_link"));
    EXPECT_EQ(test_read_file(outside + "/inner/deep.txt"), "deep");

    // A plain file, a missing path and a NULL path.
    test_write_file(work_dir() + "/single.txt", "s");
    EXPECT_EQ(kfs_remove("1:/single.txt"), 0);
    EXPECT_FALSE(exists_no_follow(work_dir() + "/single.txt"));
    // Removing a path that no longer exists gives some nonzero result; only a NULL path is
    // expected to give exactly -1.
    EXPECT_NE(kfs_remove("1:/single.txt"), 0);
    EXPECT_EQ(kfs_remove(nullptr), -1);
    fsys::remove_all(outside);
}

// Every path here names "/", a disk's directory or a directory above one, once "." and
// ".." are resolved; each must be refused with every disk left as it was.
TEST(kfs_remove, refuses_roots_and_their_parents) {
    const std::string work = work_dir();
    const std::string conf = kfs_get_conf_path();
    const std::string home = getenv("HOME") ? getenv("HOME") : "/nonexistent";
    // One sentinel file in each disk's folder ("1:/", "2:/" and "/tmp" for "3:/"). Each one must
    // survive every refused call, so a removal that deleted something before returning -1 still
    // fails the test.
    const std::string sentinels[] = {work + "/kfs_find_sentinel", conf + "kfs_find_sentinel",
                                     "/tmp/brenix_kfs_find_sentinel"};
    for (const std::string& s : sentinels) ASSERT_TRUE(test_write_file(s, "s")) << s;
    // A link to the folder above HOME reaches the disk directories by other names.
    const std::string home_name = fsys::path(home).filename().string();
    // conf ends in "/". Cutting it and then the HOME prefix leaves the part below HOME, so
    // "1:/up/<home name><that part>" names the configuration folder through the link. Example:
    // HOME "/h/u" and conf "/h/u/.config/Brenix/" give "/.config/Brenix".
    std::string conf_rel = conf.substr(0, conf.size() - 1);  // without its closing "/"
    // When the configuration folder is not under HOME the part is empty, and that case repeats
    // "1:/up/<home name>".
    conf_rel = conf_rel.compare(0, home.size(), home) == 0 ? conf_rel.substr(home.size()) : "";
    // Any link left by an earlier run is removed first, so create_directory_symlink does not fail
    // on an existing name.
    fsys::remove(work + "/up");
    fsys::create_directory_symlink(fsys::path(home).parent_path(), work + "/up");
    fsys::remove(work + "/rootlink");
    // A link to "/" inside the disk, so "1:/rootlink/.." and "1:/rootlink/tmp" reach the root and
    // /tmp by names that start on "1:/".
    fsys::create_directory_symlink("/", work + "/rootlink");

    const std::string cases[] = {
        "", ".", "/", "./", "//", "///", "/..", "/./", "1:", "2:", "1:/", "2:/", "3:/",
        "1:/.", "1:/..", "1:/./", "1:/../..", "2:/x/..", "2:/.", "3:/./", "3:/x/../..",
        "/tmp", "/tmp/", "/tmp/..", "/tmp/../tmp/.", "x/..", "./x/../", "..", "../..",
        "1:/rootlink/..", "1:/rootlink/tmp", "1:/up/" + home_name,
        "1:/up/" + home_name + "/work", "1:/up/" + home_name + conf_rel,
        work, work + "/", conf, home, home + "/work/..",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE("path \"" + c + "\"");
        EXPECT_EQ(kfs_remove(c.c_str()), -1);
        // ASSERT stops the test at the first case that deleted a sentinel, before later cases can
        // remove more.
        for (const std::string& s : sentinels) ASSERT_TRUE(exists_no_follow(s)) << s;
    }
    // The refused paths that pass through "up" and "rootlink" must leave those links in place as
    // well.
    EXPECT_TRUE(exists_no_follow(work + "/up"));
    EXPECT_TRUE(exists_no_follow(work + "/rootlink"));
    for (const std::string& s : sentinels) fsys::remove(s);
    fsys::remove(work + "/up");
    fsys::remove(work + "/rootlink");
}

// A ".." that climbs out of a disk's directory must not reach the folders beside it.
TEST(kfs_remove, never_climbs_out_of_a_disk) {
    const std::string work = fsys::current_path().string();
    const std::string conf = kfs_get_conf_path();
    // Folders beside the working directory and beside the configuration folder, reachable from a
    // disk only by a ".." above its top.
    const std::string beside_work = fsys::path(work).parent_path().string() + "/kfs_find_beside";
    const std::string beside_conf =
        fsys::path(conf.substr(0, conf.size() - 1)).parent_path().string() + "/kfs_find_beside";
    for (const std::string& dir : {beside_work, beside_conf}) {
        fsys::create_directories(dir);
        ASSERT_TRUE(test_write_file(dir + "/keep", "k"));
    }
    fsys::create_directories(work + "/a");
    // Each path climbs above "1:/" or "2:/" with "..", either directly or after stepping into a
    // folder, and each must be refused.
    for (const char* c : {"1:/../kfs_find_beside", "1:/a/../../kfs_find_beside",
                          "1:/./../kfs_find_beside/keep", "2:/../kfs_find_beside"}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(kfs_remove(c), -1);
    }
    EXPECT_TRUE(exists_no_follow(beside_work + "/keep"));
    EXPECT_TRUE(exists_no_follow(beside_conf + "/keep"));
    // Staying inside the disk is fine.
    EXPECT_EQ(kfs_remove("1:/a/../a"), 0);
    EXPECT_FALSE(exists_no_follow(work + "/a"));
    fsys::remove_all(beside_work);
    fsys::remove_all(beside_conf);
}

// Regression: a symbolic link in the middle of the path was followed, so removing
// "1:/dirlink/subdir" deleted "subdir" of the folder outside the disk the link points to.
TEST(kfs_remove, never_follows_a_link_on_the_way) {
    const std::string work = work_dir();
    const std::string conf = kfs_get_conf_path();
    // The process id keeps this /tmp folder apart from other runs of the test.
    const std::string tmp = "brenix_kfs_find_" + std::to_string(getpid());
    const std::string outside = fsys::path(work).parent_path().string() + "/kfs_find_outside";
    for (const std::string& stale : {outside, work + "/real", work + "/dirlink", conf + "kfs_find_dirlink"})
        fsys::remove_all(stale);  // left by an earlier run that failed
    fsys::create_directories(outside + "/subdir/deeper");
    // Files behind the links that every refused case below must leave in place.
    const std::string kept[] = {outside + "/subdir/file", outside + "/subdir/deeper/file",
                                outside + "/plain"};
    for (const std::string& f : kept) ASSERT_TRUE(test_write_file(f, "keep")) << f;
    fsys::create_directories(work + "/real/inner");
    fsys::create_directories("/tmp/" + tmp);
    fsys::create_directory_symlink(outside, work + "/dirlink");
    fsys::create_directory_symlink(outside, work + "/real/inner/deeplink");
    fsys::create_directory_symlink(outside, conf + "kfs_find_dirlink");
    fsys::create_directory_symlink(outside, "/tmp/" + tmp + "/tmplink");

    // Each path crosses a link to "outside" before its last part: through each disk, as an
    // absolute or a relative path, and with ".", "//" or ".." on the way. Each must be refused.
    const std::string cases[] = {
        "1:/dirlink/subdir", "1:/dirlink/subdir/file", "1:/dirlink/plain",
        "1:/real/inner/deeplink/subdir", "1:/./dirlink//subdir/deeper", "1:/real/../dirlink/subdir",
        "2:/kfs_find_dirlink/subdir", "3:/" + tmp + "/tmplink/subdir",
        work + "/dirlink/subdir", "dirlink/subdir/deeper", "/tmp/" + tmp + "/tmplink/plain",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE("path \"" + c + "\"");
        EXPECT_EQ(kfs_remove(c.c_str()), -1);
        for (const std::string& f : kept) ASSERT_TRUE(exists_no_follow(f)) << f;
    }
    // A link at the end is removed as a link; what it points to stays.
    fsys::create_symlink(outside + "/plain", work + "/real/filelink");
    // A link as the last part of the path is removed as a link, even when ordinary folders come
    // before it.
    for (const char* c : {"1:/real/inner/deeplink", "1:/real/filelink", "2:/kfs_find_dirlink"}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(kfs_remove(c), 0);
    }
    // Removing the whole /tmp folder through "3:/" takes "tmplink" with it, without entering
    // "outside".
    EXPECT_EQ(kfs_remove(("3:/" + tmp).c_str()), 0);
    for (const std::string& gone : {work + "/real/inner/deeplink", work + "/real/filelink",
                                    conf + "kfs_find_dirlink", "/tmp/" + tmp})
        EXPECT_FALSE(exists_no_follow(gone)) << gone;
    // "real" is a plain folder again now that its links are gone, and "dirlink" is the last part
    // of its path, so both go.
    EXPECT_EQ(kfs_remove("1:/real"), 0);
    EXPECT_EQ(kfs_remove("1:/dirlink"), 0);
    // After all the refused and accepted calls, every file outside still holds its content.
    for (const std::string& f : kept) EXPECT_EQ(test_read_file(f), "keep") << f;
    fsys::remove_all(outside);
}

// The disk's own folder may be a link (a home on another drive): it is followed as before.
TEST(kfs_remove, follows_a_disk_folder_that_is_a_link) {
    const std::string target = test_make_dir("conf_target");
    const std::string link = work_dir() + "/conf_link";
    fsys::remove(link);
    fsys::create_directory_symlink(target, link);
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    // XDG_CONFIG_HOME now points at the link, so the configuration folder path runs through it.
    setenv("XDG_CONFIG_HOME", link.c_str(), 1);
    kfs_set_app_name("Brenix");  // the configuration folder is made again, now through the link
    ASSERT_EQ(std::string(kfs_get_conf_path()), link + "/Brenix/");
    fsys::create_directories(target + "/Brenix/sub/deeper");
    ASSERT_TRUE(test_write_file(target + "/Brenix/sub/deeper/file", "x"));
    // Below the linked disk folder, removal works as on any other disk.
    EXPECT_EQ(kfs_remove("2:/sub"), 0);
    EXPECT_FALSE(exists_no_follow(target + "/Brenix/sub"));
    // The disk's own folder is still refused when it is reached through a link.
    EXPECT_EQ(kfs_remove("2:/"), -1);
    EXPECT_TRUE(exists_no_follow(target + "/Brenix"));
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    // Recomputes the configuration path from the restored XDG_CONFIG_HOME before the link it
    // pointed through is removed.
    kfs_set_app_name("Brenix");
    kfs_get_conf_path();
    fsys::remove(link);
    fsys::remove_all(target);
}

TEST(kfs_remove_support_files, only_prefixed_files_directly_in_conf) {
    const std::string conf = kfs_get_conf_path();
    const std::string outside = test_make_dir("support_outside");
    // Entries directly in the configuration folder and below it, with and without the prefix, plus
    // a folder and a link whose names carry a prefix.
    test_write_file(conf + ".brenix_settings", "x");
    test_write_file(conf + ".kalmir_old", "x");
    test_write_file(conf + "brenix_plain", "x");
    test_write_file(conf + "keep.txt", "x");
    fsys::create_directories(conf + ".brenix_dir");
    test_write_file(conf + ".brenix_dir/inside", "x");
    fsys::create_directories(conf + "sub");
    test_write_file(conf + "sub/.brenix_nested", "x");
    fsys::create_directory_symlink(outside, conf + ".kalmir_dirlink");

    // The test expects plain files starting with the given prefix or with ".kalmir_" to go. It
    // expects folders, links, files in subfolders and unprefixed names to stay.
    kfs_remove_support_files(".brenix_");
    EXPECT_FALSE(exists_no_follow(conf + ".brenix_settings"));
    EXPECT_FALSE(exists_no_follow(conf + ".kalmir_old"));
    for (const char* kept : {"brenix_plain", "keep.txt", ".brenix_dir/inside", "sub/.brenix_nested",
                             ".kalmir_dirlink"})
        EXPECT_TRUE(exists_no_follow(conf + kept)) << kept;
    // The returned text is a kmem block that the caller frees. strnlen is bounded by the block's
    // size, so the copy never reads past the block even without a closing zero.
    char* log = klog_get_latest(4096);
    ASSERT_NE(log, nullptr);
    std::string text(log, strnlen(log, kmem_get_size(log)));
    kmem_free(log);
    EXPECT_NE(text.find("Removing 2:/.brenix_settings\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Removing 2:/.kalmir_old\n"), std::string::npos) << text;

    // An empty prefix must not stand for "every file".
    test_write_file(conf + ".kalmir_again", "x");
    kfs_remove_support_files("");
    // The ".kalmir_" files still go with an empty prefix, while unprefixed files stay.
    EXPECT_FALSE(exists_no_follow(conf + ".kalmir_again"));
    EXPECT_TRUE(exists_no_follow(conf + "keep.txt"));
    EXPECT_TRUE(exists_no_follow(conf + "brenix_plain"));

    for (const char* made : {"brenix_plain", "keep.txt", ".brenix_dir", "sub", ".kalmir_dirlink"})
        fsys::remove_all(conf + made);
    fsys::remove_all(outside);
}

// Detects the code by path and through an open handle left elsewhere, which must come
// back to position 0.
static void expect_format(const std::string& path, int expected) {
    SCOPED_TRACE(path);
    // The path form, with no handle.
    EXPECT_EQ(kfs_get_file_format(path.c_str(), 0), expected);
    kfs_fd fd = kfs_open(path.c_str(), "rb");
    ASSERT_NE(fd, 0u);
    // The handle is moved to 7 before the call, yet afterwards it must be at 0, not where it was
    // left.
    kfs_seek(fd, 7, 0);
    EXPECT_EQ(kfs_get_file_format(nullptr, fd), expected);
    EXPECT_EQ(kfs_tell(fd), 0u);
    kfs_close(fd);
}

TEST(kfs_get_file_format, shared_test_files_by_folder) {
    const std::map<std::string, int> folders = {
        {"xm", KFS_FILE_FMT_XM},     {"mod", KFS_FILE_FMT_MOD},   {"midi", KFS_FILE_FMT_MIDI},
        {"wav", KFS_FILE_FMT_WAVE},  {"aiff", KFS_FILE_FMT_AIFF}, {"ogg", KFS_FILE_FMT_OGG},
        {"jpeg", KFS_FILE_FMT_JPEG}, {"xi", KFS_FILE_FMT_UNKNOWN},  // "Extended Instrument"
    };
    // Files whose first bytes do not carry their folder's format.
    std::map<std::string, int> exceptions = {
        {"midi/test-not-a-midi-file.mid", KFS_FILE_FMT_UNKNOWN},         // no MThd
        {"wav/invalid_bad_wavefile_format.wav", KFS_FILE_FMT_UNKNOWN},   // RIFF "MP3 "
        {"jpeg/testorig.ppm", KFS_FILE_FMT_UNKNOWN},                     // PPM picture
        {"mod/gen_fifteen_samples.mod", KFS_FILE_FMT_UNKNOWN},                      // 15 samples, no tag
        {"mod/load_mod_shift_base_finetune.mod", KFS_FILE_FMT_UNKNOWN},  // "2CHN" is not a tag
    };
    // Counts the table's entries actually met, so the final check fails if a listed file is
    // renamed or removed.
    size_t exceptions_seen = 0;
    for (const auto& [folder, code] : folders) {
        int files = 0;
        for (const auto& e : fsys::directory_iterator(test_data_path(folder))) {
            // Only regular files are checked; subfolders and other entries in the data folders are
            // skipped.
            if (!e.is_regular_file()) continue;
            std::string rel = folder + "/" + e.path().filename().string();
            auto ex = exceptions.find(rel);
            exceptions_seen += ex != exceptions.end();
            expect_format(e.path().string(), ex != exceptions.end() ? ex->second : code);
            files++;
        }
        // An empty or missing folder would otherwise pass with nothing checked.
        EXPECT_GT(files, 0) << folder;
    }
    EXPECT_EQ(exceptions_seen, exceptions.size());
}

TEST(kfs_get_file_format, files_made_by_system_tools) {
    struct row {
        const char* tool;
        const char* command;
        const char* file;
        int         expected;
        bool        optional;  // sox may lack the writer for this format here
    };
    // The tar row expects unknown: no format code here covers a tar archive.
    const row rows[] = {
        {"sox", "sox -n -r 8000 -c 1 tools/tone.wav synth 0.1 sine 440", "tools/tone.wav",
         KFS_FILE_FMT_WAVE, false},
        {"sox", "sox -n -r 8000 -c 1 tools/tone.aiff synth 0.1 sine 440", "tools/tone.aiff",
         KFS_FILE_FMT_AIFF, false},
        {"sox", "sox -n -r 8000 -c 1 -b 16 tools/tone.flac synth 0.1 sine 440", "tools/tone.flac",
         KFS_FILE_FMT_FLAC, true},
        {"sox", "sox -n -r 8000 -c 1 tools/tone.ogg synth 0.1 sine 440", "tools/tone.ogg",
         KFS_FILE_FMT_OGG, true},
        {"zip", "cd tools && zip -q archive.zip notes.txt", "tools/archive.zip", KFS_FILE_FMT_ZIP,
         false},
        {"tar", "cd tools && tar cf archive.tar notes.txt", "tools/archive.tar",
         KFS_FILE_FMT_UNKNOWN, false},
    };
    test_make_dir("tools");
    ASSERT_TRUE(test_write_file("tools/notes.txt", "plain text\n"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // Asks the shell whether the tool exists; a missing tool skips its row with a message
        // instead of failing.
        std::string probe = std::string("command -v ") + r.tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            printf("skipped %s: no %s here\n", r.file, r.tool);
            continue;
        }
        std::string cmd = std::string(r.command) + " 2>/dev/null";
        int rc = std::system(cmd.c_str());
        // Optional rows also skip when sox fails or writes no file; required rows must succeed.
        if (r.optional && (rc != 0 || !fsys::exists(r.file))) {
            printf("skipped %s: %s cannot write it here\n", r.file, r.tool);
            continue;
        }
        ASSERT_EQ(rc, 0) << r.command;
        expect_format(work_dir() + "/" + r.file, r.expected);
    }
    fsys::remove_all("tools");
}

// Small crafted headers for the order of the tests and the tag at offset 1080.
TEST(kfs_get_file_format, crafted_headers) {
    // Pads the header with zeros to 1080 bytes and appends the tag, so the tag sits at offsets
    // 1080 to 1083.
    auto at1080 = [](std::string head, const char* tag) {
        head.resize(1080, '\0');
        return head + tag;
    };
    const std::string ftyp_other("\0\0\0\x18" "ftypqt  \0\0\0\0", 16);
    const std::string ftyp_isom("\0\0\0\x18" "ftypisom", 12);
    struct row {
        const char* name;
        std::string bytes;
        int         expected;
    };
    // The rows fix the order of the checks. An "isom" brand stays MP4 despite a tag at 1080,
    // another brand gives way to the tag, and an AIFF header wins over it. A tag cut to two bytes,
    // or one the detector does not take, gives unknown.
    const row rows[] = {
        {"if3", "IF.", KFS_FILE_FMT_JPEG},
        {"empty", "", KFS_FILE_FMT_UNKNOWN},
        {"iff", "IFF.xyz", KFS_FILE_FMT_JPEG},
        {"if_lower", "if.abc", KFS_FILE_FMT_JPEG},
        {"project", std::string("BRNX\0\0\0\0\xff\xfe", 10), KFS_FILE_FMT_PROJECT},
        {"project_short", "BRNX", KFS_FILE_FMT_PROJECT},  // zeros stand behind a short file
        {"not_project", std::string("BRNX\1\0\0\0", 8), KFS_FILE_FMT_UNKNOWN},
        {"module", std::string("BSYN\0\0\0\0", 8), KFS_FILE_FMT_MODULE},
        {"mp4_other_brand", ftyp_other, KFS_FILE_FMT_MP4},
        {"mp4_other_brand_mod_tag", at1080(ftyp_other, "M.K."), KFS_FILE_FMT_MOD},
        {"mp4_isom_mod_tag", at1080(ftyp_isom, "M.K."), KFS_FILE_FMT_MP4},
        {"mp4_3gp", std::string("\0\0\0\x14" "ftyp3gp6", 12), KFS_FILE_FMT_MP4},
        {"ftyp_nonzero_start", std::string("\1\0\0\x18" "ftypisom", 12), KFS_FILE_FMT_UNKNOWN},
        {"gif", "GIF89a\1\0", KFS_FILE_FMT_GIF},
        {"png", "\x89PNG\r\n\x1a\n", KFS_FILE_FMT_PNG},
        {"flac", "fLaC\0", KFS_FILE_FMT_FLAC},
        {"mp3_id3", "ID3\3", KFS_FILE_FMT_MP3},
        {"mp3_frame", "\xff\xfb\x90\x64", KFS_FILE_FMT_MP3},
        {"avi", std::string("RIFF\0\0\0\0AVI LIST", 16), KFS_FILE_FMT_AVI},
        {"riff_other", std::string("RIFF\0\0\0\0WAVX", 12), KFS_FILE_FMT_UNKNOWN},
        {"zip_empty", std::string("PK\5\6", 4) + std::string(18, '\0'), KFS_FILE_FMT_ZIP},
        {"container", "qoruCONTxx", KFS_FILE_FMT_CONTAINER},
        {"xm_short_text", "Extended Modul", KFS_FILE_FMT_UNKNOWN},
        {"aiff_before_tag", at1080(std::string("FORM\0\0\0\0AIFF", 12), "M.K."), KFS_FILE_FMT_AIFF},
        {"tag_cd81", at1080("", "CD81"), KFS_FILE_FMT_MOD},
        {"tag_2chn", at1080("", "2CHN"), KFS_FILE_FMT_UNKNOWN},
        {"tag_cut", at1080("", "M.K.").substr(0, 1082), KFS_FILE_FMT_UNKNOWN},
    };
    test_make_dir("fmt");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string rel = std::string("fmt/") + r.name;
        ASSERT_TRUE(test_write_file(rel, r.bytes));
        EXPECT_EQ(kfs_get_file_format(("1:/" + rel).c_str(), 0), r.expected);
        // The same bytes as a memory file.
        void* block = kmem_new(r.bytes.size() + 1, "kfs_find_test");
        ASSERT_NE(block, nullptr);
        memcpy(block, r.bytes.data(), r.bytes.size());
        kfs_fd fd = kfs_open_in_memory(block, r.bytes.size());
        ASSERT_NE(fd, 0u);
        // Seek to 2 first: the detector must read from the start and leave the memory handle at 0.
        kfs_seek(fd, 2, 0);
        EXPECT_EQ(kfs_get_file_format(nullptr, fd), r.expected);
        EXPECT_EQ(kfs_tell(fd), 0u);
        kfs_close(fd);
        kmem_free(block);
    }
    // A missing file gives unknown, and so does a NULL path with no handle.
    EXPECT_EQ(kfs_get_file_format("1:/fmt/no_such_file", 0), KFS_FILE_FMT_UNKNOWN);
    EXPECT_EQ(kfs_get_file_format(nullptr, 0), KFS_FILE_FMT_UNKNOWN);
    fsys::remove_all("fmt");
}
