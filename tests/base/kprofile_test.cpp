// tests/base/kprofile_test.cpp: the configuration profile: reading the text format, saving
// in place through a temporary file (the user's file survives every failure, and a link, a
// FIFO, a socket or a device at its name is never written through), "-cfg" overrides,
// integer values, the default profile and the language.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "test_support.h"

namespace {

class kprofile_env : public ::testing::Environment {
public:
    void SetUp() override {
        test_isolate_home();
        kmem_global_init();
        kfs_global_init();
    }
    void TearDown() override {
        kfs_global_deinit();
        kmem_global_deinit();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new kprofile_env);

const char* const CONFIG_FILES[] = {"1:/brenix_config.txt", "2:/brenix_config.txt",
                                    "1:/brenix_config.ini", "2:/brenix_config.ini"};
const char* const CONFIG = "1:/brenix_config.txt";

std::string real(const std::string& vpath) {
    char* r = kfs_make_filename(vpath.c_str(), 1);
    std::string s = r ? r : "";
    kmem_free(r);
    return s;
}
bool put(const std::string& vpath, const std::string& bytes) {
    return test_write_file(real(vpath), bytes);
}
std::string get(const std::string& vpath) { return test_read_file(real(vpath)); }
bool exists(const std::string& vpath) {
    struct stat st;
    return stat(real(vpath).c_str(), &st) == 0;
}
void remove_all(const std::string& vpath) {
    std::string r = real(vpath);
    unlink(r.c_str());
    rmdir(r.c_str());
}
// The real folder of a virtual one, without the closing slash.
std::string real_dir(const std::string& vdir) {
    std::string r = real(vdir);
    return r.substr(0, r.find_last_not_of('/') + 1);
}
// Names beside a file that start with its name and a dot: what a save would leave behind.
std::vector<std::string> left_beside(const std::string& vpath) {
    std::string path = real(vpath), dir = path.substr(0, path.rfind('/'));
    std::string start = path.substr(dir.size() + 1) + ".";
    std::vector<std::string> left;
    for (const std::string& name : test_names_in(dir))
        if (name.compare(0, start.size(), start) == 0) left.push_back(name);
    return left;
}

struct entry {
    std::string key;
    std::string value;
    int32_t     line;
};

std::vector<entry> entries_of(const kprofile_data& p) {
    std::vector<entry> v;
    for (int32_t i = 0; i < p.count; i++)
        if (!p.keys[i].removed) v.push_back({p.keys[i].key, p.keys[i].value, p.keys[i].line});
    return v;
}

// Each test starts without configuration files and must give back every block it took.
class kprofile_file : public ::testing::Test {
protected:
    kprofile_data p{};
    uint64_t      usage = 0;

    static void clear_files() {
        for (const char* f : CONFIG_FILES) {
            remove_all(f);
            remove_all(std::string(f) + ".tmp");
        }
        remove_all("1:/other.txt");
    }
    void SetUp() override {
        clear_files();
        usage = kmem_get_usage();
    }
    void TearDown() override {
        kprofile_close(&p);
        EXPECT_EQ(kmem_get_usage(), usage) << "blocks left behind";
        clear_files();
    }
    void load_text(const std::string& text) {
        ASSERT_TRUE(put(CONFIG, text));
        kprofile_load(CONFIG, &p);
    }
};

TEST_F(kprofile_file, reads_text_format) {
    struct row {
        const char*        name;
        std::string        text;
        std::vector<entry> want;
    };
    const row rows[] = {
        {"comment_after_value", "key1 value1 // comment\n", {{"key1", "value1", 0}}},
        {"comment_and_blank_lines", "// head\n\n   // indented\nb 2\n", {{"b", "2", 3}}},
        {"slashes_inside_token", "c x//y\n", {{"c", "x//y", 0}}},
        {"comment_in_place_of_value", "d //c\n", {{"d", "", 0}}},
        {"key_alone", "e\nf\t \n", {{"e", "", 0}, {"f", "", 1}}},
        {"tokens_after_value_ignored", "f v extra \"q\ng 1\n", {{"f", "v", 0}, {"g", "1", 1}}},
        {"quoted_value", "h \"two words\" tail\n", {{"h", "two words", 0}}},
        {"quoted_value_spans_lines", "i \"a\nb\"\nj 1\n", {{"i", "a\nb", 0}, {"j", "1", 1}}},
        {"every_line_end",
         "a 1\rb 2\r\nc 3\n\rd 4\n\ne 5\n",
         {{"a", "1", 0}, {"b", "2", 1}, {"c", "3", 2}, {"d", "4", 3}, {"e", "5", 5}}},
        {"control_and_high_bytes_separate", "\tk\x01v\xc3\xa9w\n", {{"k", "v", 0}}},
        {"del_is_a_token_byte", "k\x7f v\n", {{"k\x7f", "v", 0}}},
        {"no_final_line_end", "a 1\nb 2", {{"a", "1", 0}, {"b", "2", 1}}},
        {"unclosed_quote_runs_to_end", "a \"xyz", {{"a", "xyz\n", 0}}},
        {"same_key_twice_kept_in_order", "k 1\nk 2\n", {{"k", "1", 0}, {"k", "2", 1}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_text(r.text);
        std::vector<entry> got = entries_of(p);
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].key, r.want[i].key);
            EXPECT_EQ(got[i].value, r.want[i].value);
            EXPECT_EQ(got[i].line, r.want[i].line);
        }
    }
}

// Tokens are cut at 1024 bytes; the cut must never skip a line end or step past the text.
TEST_F(kprofile_file, cuts_long_tokens_inside_the_text) {
    const std::string k1024(1024, 'k'), a1024(1024, 'a');
    struct row {
        const char* name;
        std::string text;
        std::string key;
        std::string value;
        std::string next_key;  // key of a second entry, "" when the text holds only one
    };
    const row rows[] = {
        {"key_of_exactly_1024", k1024 + " v\nn 1\n", k1024, "v", "n"},
        {"key_cut_rest_is_value", k1024 + "Xrest other\nn 1\n", k1024, "rest", "n"},
        {"key_cut_at_line_end", k1024 + "X\nn 1\n", k1024, "", "n"},
        {"key_cut_at_end_of_text", k1024 + "X", k1024, "", ""},
        {"key_of_1024_at_end_of_text", k1024, k1024, "", ""},
        {"value_cut", "v " + a1024 + "bbbb more\nn 1\n", "v", a1024, "n"},
        {"quoted_value_cut_to_its_quote",
         "q \"" + a1024 + std::string(400, 'b') + "\n" + std::string(500, 'c') + "\" x\nn 1\n", "q",
         a1024, "n"},
        {"unclosed_long_quote", "q \"" + std::string(2000, 'a'), "q", a1024, ""},
        {"unclosed_quote_at_very_end", "q \"", "q", "\n", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_text(r.text);
        std::vector<entry> got = entries_of(p);
        ASSERT_EQ(got.size(), r.next_key.empty() ? 1u : 2u);
        EXPECT_EQ(got[0].key, r.key);
        EXPECT_EQ(got[0].value, r.value);
        if (!r.next_key.empty()) {
            EXPECT_EQ(got[1].key, r.next_key);
            EXPECT_EQ(got[1].line, 1);
        }
        // Saving unchanged gives the same bytes back (plus the line end a last line lacks).
        ASSERT_EQ(kprofile_save(&p), 0);
        std::string saved = get(CONFIG);
        EXPECT_EQ(saved.substr(0, r.text.size()), r.text);
    }
}

TEST_F(kprofile_file, save_rewrites_only_changed_lines) {
    using edit = std::function<void(kprofile_data*)>;
    struct row {
        const char* name;
        std::string file;
        edit        change;
        std::string want;
    };
    const row rows[] = {
        {"changed_key_loses_its_comment_others_stay",
         "// head\n\nkey1 value1 // comment\nkey2 v2 // keep\n",
         [](kprofile_data* q) { kprofile_set_str_value("key1", "new", q); },
         "// head\n\nkey1 new\nkey2 v2 // keep\n"},
        {"unchanged_crlf_byte_for_byte", "a 1\r\n// c\r\n\r\nb \"x y\" // note\r\nc\r\n",
         [](kprofile_data*) {}, "a 1\r\n// c\r\n\r\nb \"x y\" // note\r\nc\r\n"},
        {"changed_key_in_crlf_file_on_its_own_line", "a 1\r\nb 2\r\nc 3\r\n",
         [](kprofile_data* q) { kprofile_set_int_value("b", 9, q); }, "a 1\r\nb 9\nc 3\r\n"},
        {"cr_and_lfcr_line_ends_kept", "a 1\rb 2\n\rc 3\r",
         [](kprofile_data* q) { kprofile_set_str_value("a", "0", q); }, "a 0\nb 2\n\rc 3\r"},
        {"same_value_rewrites_nothing", "a 1 // why\n",
         [](kprofile_data* q) { kprofile_set_int_value("a", 1, q); }, "a 1 // why\n"},
        {"duplicate_key_set_changes_first_line", "k 1\nk 2 // old\n",
         [](kprofile_data* q) { kprofile_set_str_value("k", "3", q); }, "k 3\nk 2 // old\n"},
        {"duplicate_key_removed_from_every_line", "k 1\nx 0\nk 2\n",
         [](kprofile_data* q) { kprofile_remove_key("k", q); }, "x 0\n"},
        {"removed_key_drops_its_line", "a 1\nb 2 // why\r\nc 3\n",
         [](kprofile_data* q) { kprofile_remove_key("b", q); }, "a 1\nc 3\n"},
        {"revived_key_rewrites_its_old_line", "a 1\nb 2\nc 3\n",
         [](kprofile_data* q) {
             kprofile_remove_key("b", q);
             kprofile_set_str_value("b", "5", q);
         },
         "a 1\nb 5\nc 3\n"},
        {"new_keys_appended_in_order", "a 1\n",
         [](kprofile_data* q) {
             kprofile_set_int_value("z", 9, q);
             kprofile_set_int_value("y", -8, q);
             kprofile_set_str_value("z", "7", q);
         },
         "a 1\nz 7\ny -8\n"},
        {"appended_after_last_line_without_end", "a 1\nb ~",
         [](kprofile_data* q) { kprofile_set_int_value("z", 1, q); }, "a 1\nb ~\nz 1\n"},
        {"appended_after_utf8_comment_without_end", "a 1\n// caf\xc3\xa9",
         [](kprofile_data* q) { kprofile_set_int_value("z", 1, q); },
         "a 1\n// caf\xc3\xa9\nz 1\n"},
        {"values_quoted_when_needed", "",
         [](kprofile_data* q) {
             kprofile_set_str_value("s", "two words", q);
             kprofile_set_str_value("u", "a/b", q);
             kprofile_set_str_value("e", "", q);
             kprofile_set_str_value("b", "bare\"quote", q);
             kprofile_set_str_value("h", "caf\xc3\xa9", q);
         },
         "s \"two words\"\nu \"a/b\"\ne \nb bare\"quote\nh \"caf\xc3\xa9\"\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_text(r.file);
        r.change(&p);
        ASSERT_EQ(kprofile_save(&p), 0);
        EXPECT_EQ(get(CONFIG), r.want);
        EXPECT_EQ(p.changed, 0);
        EXPECT_EQ(left_beside(CONFIG), std::vector<std::string>{});
    }
}

// Values come back as they were set, and no value swallows the lines that follow it.
TEST_F(kprofile_file, values_read_back_after_save) {
    struct row {
        const char* value;
        const char* read_back;
    };
    const row rows[] = {
        {"plain", "plain"},
        {"two words", "two words"},
        {"a/b//c", "a/b//c"},
        {"", ""},
        {"//not a comment", "//not a comment"},
        {"line1\nline2\r\n", "line1\nline2\r\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // Quotes cannot be escaped: they are dropped rather than end the value early.
        {"\"lead", "lead"},
        {"say \"hi\"", "say hi"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        load_text("first 1\n");
        kprofile_set_str_value("v", r.value, &p);
        kprofile_set_str_value("after", "2", &p);
        ASSERT_EQ(kprofile_save(&p), 0);
        kprofile_load(CONFIG, &p);
        EXPECT_STREQ(kprofile_get_str_value("v", "absent", &p), r.read_back);
        EXPECT_EQ(kprofile_get_int_value("first", 0, &p), 1);
        EXPECT_EQ(kprofile_get_int_value("after", 0, &p), 2);
    }
}

TEST_F(kprofile_file, int_values) {
    struct row {
        const char* value;
        int         want;
    };
    const row rows[] = {{"1-2", -12}, {"", 0}, {"42", 42}, {"-7", -7}, {"x3y", 3}, {"0", 0}};
    kprofile_new(&p);
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        kprofile_set_str_value("n", r.value, &p);
        EXPECT_EQ(kprofile_get_int_value("n", 99, &p), r.want);
    }
    EXPECT_EQ(kprofile_get_int_value("absent", 99, &p), 99);
    kprofile_remove_key("n", &p);
    EXPECT_EQ(kprofile_get_int_value("n", 99, &p), 99);
    EXPECT_STREQ(kprofile_get_str_value("n", "dflt", &p), "dflt");
    EXPECT_EQ(kprofile_get_str_value("n", nullptr, &p), nullptr);
}

TEST_F(kprofile_file, apply_config) {
    struct row {
        const char*                       name;
        const char*                       text;
        std::vector<entry>                want;  // line unused; value "-" means absent
    };
    const row rows[] = {
        {"set_remove_trim", "alpha=1|#beta|  gamma  =  three  ",
         {{"alpha", "1", 0}, {"beta", "-", 0}, {"gamma", "three", 0}}},
        {"key_cut_at_space", "a b=c", {{"a", "c", 0}, {"a b", "-", 0}}},
        {"key_without_value", "flag", {{"flag", "", 0}}},
        {"value_keeps_inner_spaces_and_equals", "k= x = y", {{"k", "x = y", 0}}},
        {"remove_ignores_value", "#beta=5", {{"beta", "-", 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_text("beta old\n");
        kprofile_apply_config(r.text, '|', &p);
        for (const entry& e : r.want) {
            SCOPED_TRACE(e.key);
            const char* v = kprofile_get_str_value(e.key.c_str(), "-", &p);
            EXPECT_EQ(std::string(v), e.value);
        }
    }
    // Empty fields, bare "#" and "=" and missing arguments change nothing.
    load_text("beta old\n");
    ASSERT_EQ(kprofile_save(&p), 0);
    const int32_t count = p.count;
    const char* nothing[] = {"||", "  |  ", "#", "=x", " # = y", ""};
    for (const char* t : nothing) {
        SCOPED_TRACE(t);
        kprofile_apply_config(t, '|', &p);
        EXPECT_EQ(p.changed, 0);
        EXPECT_EQ(p.count, count);
    }
    kprofile_apply_config(nullptr, '|', &p);
    kprofile_apply_config("x=1", 0, &p);
    EXPECT_EQ(p.changed, 0);
    EXPECT_EQ(p.count, count);
}

// Regression: the mark was cleared before a file was chosen, so a failed save made the next
// one report success with the settings lost; and the file was truncated before writing.
TEST_F(kprofile_file, failed_save_keeps_file_and_changed_mark) {
    const std::string original = "// mine\r\na 1 // note\r\nb 2\r\n";
    load_text(original);
    kprofile_set_int_value("a", 5, &p);
    kprofile_set_int_value("new", 1, &p);
    // The new text cannot be written: in a child process the disk is full after 8 bytes.
    int failed = test_in_child(
        [&] {
            if (kprofile_save(&p) != 1) return 1;
            if (p.changed != 1) return 2;
            if (get(CONFIG) != original) return 3;
            if (kprofile_save(&p) != 1) return 4;  // still failing, still marked
            if (p.changed != 1) return 5;
            return get(CONFIG) != original ? 6 : 0;
        },
        8);
    EXPECT_EQ(failed, 0) << "1, 4: saved; 2, 5: mark cleared; 3, 6: file changed";
    EXPECT_EQ(get(CONFIG), original);
    EXPECT_EQ(left_beside(CONFIG), std::vector<std::string>{});

    EXPECT_EQ(kprofile_save(&p), 0);
    EXPECT_EQ(p.changed, 0);
    EXPECT_EQ(get(CONFIG), "// mine\r\na 5\nb 2\r\nnew 1\n");
    EXPECT_EQ(left_beside(CONFIG), std::vector<std::string>{});
    EXPECT_STREQ(p.path, CONFIG);
    EXPECT_EQ(p.index, 0);
}

// A save wrote "<profile>.tmp" opened with "wb" and renamed it over the profile: a link of
// that name (unpacked into the work folder, say) had the profile written into the file it
// names and then took the profile's place; a user's file of that name was emptied and lost.
// Neither a save cut short by a full disk nor a whole one may touch that name.
TEST_F(kprofile_file, save_leaves_the_old_temporary_name_alone) {
    const std::string dir = real_dir("1:/");
    const std::string temp = "brenix_config.txt.tmp";
    for (const test_foreign& f : test_foreign_rows) {
        SCOPED_TRACE(f.what);
        load_text("a 1\n");
        kprofile_set_int_value("b", 2, &p);
        ASSERT_TRUE(test_put_foreign(dir, temp, f));
        const std::vector<std::string> before = test_names_in(dir);
        EXPECT_EQ(test_in_child([&] { return kprofile_save(&p); }, 4), 1) << "saved on a full disk";
        EXPECT_EQ(test_names_in(dir), before) << "a name removed or left behind";
        EXPECT_EQ(get(CONFIG), "a 1\n");
        EXPECT_EQ(kprofile_save(&p), 0);
        EXPECT_EQ(test_names_in(dir), before) << "a name removed or left behind";
        EXPECT_EQ(get(CONFIG), "a 1\nb 2\n");
        test_expect_foreign_kept(dir, temp, f);
    }
    std::filesystem::remove_all(dir + "/else");
}

// A link at the profile's name (one unpacked into the work folder can name any file of the
// user) is read, but the save replaces the link and never writes the file it names. A
// dangling link is no missing file: it stays, and nothing is made where it points.
TEST_F(kprofile_file, link_at_the_profile_is_replaced_never_written_through) {
    const std::string dir = real_dir("1:/");
    struct row {
        const char* name;
        const char* link;    // CONFIG is a link with this text
        const char* before;  // the bytes of the link's target; NULL: none
        int         saved;   // kprofile_save's answer
        const char* after;   // CONFIG's bytes after the save; NULL: the link stays
    } rows[] = {
        {"a link to a file", "else/settings.txt", "a 1 // mine\n", 0, "a 1 // mine\nb 2\n"},
        {"a dangling link", "else/gone.txt", nullptr, 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::create_directories(dir + "/else");
        if (r.before) {
            ASSERT_TRUE(test_write_file(dir + "/" + r.link, r.before));
        }
        ASSERT_EQ(symlink(r.link, real(CONFIG).c_str()), 0);
        const std::vector<std::string> before = test_names_in(dir), in_else = test_names_in(dir + "/else");
        kprofile_load(CONFIG, &p);
        kprofile_set_int_value("b", 2, &p);
        EXPECT_EQ(kprofile_save(&p), r.saved);
        struct stat st;
        ASSERT_EQ(lstat(real(CONFIG).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), r.after == nullptr);
        if (r.after) {
            EXPECT_EQ(get(CONFIG), r.after);
        } else {
            char text[256] = {};
            EXPECT_GT(readlink(real(CONFIG).c_str(), text, sizeof(text) - 1), 0);
            EXPECT_STREQ(text, r.link);
        }
        if (r.before) {
            EXPECT_EQ(test_read_file(dir + "/" + r.link), r.before) << "the link's file written";
        }
        EXPECT_EQ(test_names_in(dir), before);
        EXPECT_EQ(test_names_in(dir + "/else"), in_else);
        unlink(real(CONFIG).c_str());
        std::filesystem::remove_all(dir + "/else");
    }
}

TEST_F(kprofile_file, unchanged_profile_is_not_written) {
    load_text("a 1\n");
    EXPECT_EQ(p.changed, 1);  // a fresh load counts as changed
    ASSERT_EQ(kprofile_save(&p), 0);
    ASSERT_EQ(unlink(real(CONFIG).c_str()), 0);
    EXPECT_EQ(kprofile_save(&p), 0);
    EXPECT_FALSE(exists(CONFIG));
    kprofile_remove_key("absent", &p);
    kprofile_set_int_value("a", 1, &p);
    EXPECT_EQ(p.changed, 0);
}

// Loading without a path takes the first file of the list that exists; saving falls back
// down the list from the entry before the profile's own.
TEST_F(kprofile_file, chooses_files_from_the_list) {
    kprofile_load(nullptr, &p);
    EXPECT_EQ(p.index, -1);
    EXPECT_STREQ(p.path, "");
    EXPECT_EQ(p.count, 0);
    kprofile_set_int_value("k", 1, &p);
    ASSERT_EQ(kprofile_save(&p), 0);  // no file: the last of the list
    EXPECT_EQ(p.index, 3);
    EXPECT_STREQ(p.path, "2:/brenix_config.ini");
    EXPECT_EQ(get("2:/brenix_config.ini"), "k 1\n");

    ASSERT_TRUE(put("1:/brenix_config.ini", "from 2\n"));
    ASSERT_TRUE(put("2:/brenix_config.txt", "from 1\n"));
    kprofile_load(nullptr, &p);
    EXPECT_EQ(p.index, 1);
    EXPECT_STREQ(p.path, "2:/brenix_config.txt");
    EXPECT_EQ(kprofile_get_int_value("from", 0, &p), 1);

    // A file outside the list whose folder is missing falls back to the end of the list.
    kprofile_load("1:/no_such_dir/other.txt", &p);
    EXPECT_EQ(p.index, -1);
    kprofile_set_int_value("o", 3, &p);
    EXPECT_EQ(kprofile_save(&p), 0);
    EXPECT_STREQ(p.path, "2:/brenix_config.ini");
    EXPECT_EQ(get("2:/brenix_config.ini"), "o 3\n");

    // A file named explicitly that is in the list gets its index.
    kprofile_load("1:/brenix_config.ini", &p);
    EXPECT_EQ(p.index, 2);
}

// Its own file cannot be replaced: the entry before it in the list is written. Its folder
// takes no new file: closed by its permission bits to a user other than root, as whom the
// save runs in a child process.
TEST_F(kprofile_file, own_file_not_replaceable_saves_the_entry_before_it) {
    ASSERT_TRUE(put("1:/brenix_config.ini", "from 2\n"));
    ASSERT_TRUE(put("2:/brenix_config.txt", "from 1\n"));
    kprofile_load(nullptr, &p);
    ASSERT_EQ(p.index, 1);
    kprofile_set_int_value("k", 2, &p);
    const std::string own_dir = real("2:/"), work_dir = real("1:/");
    struct stat own_st, work_st;
    ASSERT_EQ(stat(own_dir.c_str(), &own_st), 0);
    ASSERT_EQ(stat(work_dir.c_str(), &work_st), 0);
    ASSERT_EQ(chmod(own_dir.c_str(), 0555), 0);
    ASSERT_EQ(chmod(work_dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(real("2:/brenix_config.txt").c_str(), 0666), 0);
    int saved = test_in_child([&] {
        bool root = geteuid() == 0;
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 8;
        if (access(work_dir.c_str(), W_OK | X_OK) != 0 || access(own_dir.c_str(), X_OK) != 0) return 9;
        if (kprofile_save(&p) != 0) return 1;
        if (p.index != 0) return 2;
        return strcmp(p.path, CONFIG) != 0 ? 3 : 0;
    });
    chmod(own_dir.c_str(), own_st.st_mode & 07777);
    chmod(work_dir.c_str(), work_st.st_mode & 07777);
    if (saved == 8 || saved == 9) GTEST_SKIP() << "no other user reaches the test's folders";
    EXPECT_EQ(saved, 0) << "1: not saved, 2: another index, 3: another path";
    EXPECT_EQ(get(CONFIG), "from 1\nk 2\n");
    EXPECT_EQ(get("2:/brenix_config.txt"), "from 1\n");
}

TEST_F(kprofile_file, new_profile_is_empty_and_saves_to_the_list) {
    kprofile_new(&p);
    EXPECT_EQ(p.index, -1);
    EXPECT_EQ(p.path, nullptr);
    EXPECT_EQ(p.text, nullptr);
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.changed, 1);
    EXPECT_EQ(kmem_get_size(p.keys), 4 * sizeof(kprofile_key));
    for (int i = 0; i < 9; i++) {
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(kprofile_set_int_value(key.c_str(), i, &p), i);
    }
    EXPECT_EQ(kmem_get_size(p.keys), 9 * sizeof(kprofile_key));  // grown to count + 5
    EXPECT_EQ(kprofile_get_int_value("k8", -1, &p), 8);
    EXPECT_EQ(kprofile_add_key(nullptr, "v", -1, &p), -1);
    ASSERT_EQ(kprofile_save(&p), 0);
    EXPECT_EQ(get("2:/brenix_config.ini"),
              "k0 0\nk1 1\nk2 2\nk3 3\nk4 4\nk5 5\nk6 6\nk7 7\nk8 8\n");
    kprofile_set_int_value("k0", 10, &p);  // after a save without loaded text: same file again
    ASSERT_EQ(kprofile_save(&p), 0);
    EXPECT_EQ(get("2:/brenix_config.ini").substr(0, 6), "k0 10\n");
}

// Every allocation that can fail does so once; the user's file is either untouched or the
// complete new text, never a part or a profile that was not read.
TEST_F(kprofile_file, memory_failures_never_damage_the_file) {
    const std::string original = "// settings\r\na 1\r\nb \"x y\" // c\r\n";
    const std::string wanted   = "// settings\r\na 1\r\nb \"x y\" // c\r\nz 5\n";
    ASSERT_TRUE(put(CONFIG, original));
    bool done = false;
    for (uint64_t extra = 0; extra < 64 * 1024 && !done; extra += 16) {
        SCOPED_TRACE(extra);
        kmem_set_test_limit(usage + extra);
        kprofile_data q{};
        kprofile_load(CONFIG, &q);
        int set   = kprofile_set_int_value("z", 5, &q);
        int saved = kprofile_save(&q);
        kprofile_close(&q);
        kmem_set_test_limit(0);
        EXPECT_EQ(kmem_get_usage(), usage);
        std::string disk = get(CONFIG);
        ASSERT_TRUE(disk == original || disk == wanted) << disk;
        EXPECT_EQ(left_beside(CONFIG), std::vector<std::string>{});
        done = saved == 0 && set >= 0 && disk == wanted;
    }
    EXPECT_TRUE(done);
}

// A file that exists but could not be read is never replaced by what little the profile
// holds (here: too large to be a profile; a sparse file costs no disk).
TEST_F(kprofile_file, unread_file_is_not_replaced) {
    const uint64_t size = 65ull << 20;
    ASSERT_TRUE(put(CONFIG, "a 1\n"));
    ASSERT_EQ(truncate(real(CONFIG).c_str(), (off_t)size), 0);
    kprofile_load(CONFIG, &p);
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.unread, 1);
    kprofile_set_int_value("z", 5, &p);
    EXPECT_EQ(kprofile_save(&p), 1);
    EXPECT_EQ(p.changed, 1);
    EXPECT_EQ(kfs_get_file_size(CONFIG), size);
    EXPECT_FALSE(exists("2:/brenix_config.ini"));  // nor saved to another file in its place

    // Once the file is gone the profile may be written.
    ASSERT_EQ(unlink(real(CONFIG).c_str()), 0);
    EXPECT_EQ(kprofile_save(&p), 0);
    EXPECT_EQ(get(CONFIG), "z 5\n");
}

// A profile path that exists but cannot be opened (here a link that loops, which even
// root cannot open) is not taken for a missing file and replaced.
TEST_F(kprofile_file, unopenable_file_is_not_replaced) {
    ASSERT_EQ(symlink(real(CONFIG).c_str(), real(CONFIG).c_str()), 0);
    kprofile_load(CONFIG, &p);
    kprofile_set_int_value("z", 5, &p);
    kprofile_save(&p);
    struct stat st;
    ASSERT_EQ(lstat(real(CONFIG).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(real(CONFIG).c_str());
}

// A FIFO, socket or device at the profile's name: the load opened it and the save opened and
// wrote it in place, so a FIFO held either until something opened its other end. Both now
// go on at once: the load finds no text, the search of the list passes over the name, and
// the save leaves it alone and takes the file before it in the list, or fails when there is
// none. Each run is a child process that an alarm ends after SAVE_BOUND_S seconds, so a wait
// fails the row instead of hanging the suite.
TEST_F(kprofile_file, what_is_no_regular_file_at_the_name_is_left_alone_without_waiting) {
    constexpr unsigned SAVE_BOUND_S = 5;
    const std::string at = real(CONFIG);
    for (const test_special& r : test_special_rows) {
        SCOPED_TRACE(r.what);
        clear_files();
        test_special_at special(at, r);
        if (!special.made) continue;  // root alone makes a device
        int failed = test_in_child([&] {
            alarm(SAVE_BOUND_S);
            kprofile_load(nullptr, &p);  // the list: the name first
            if (p.index != -1 || p.count != 0) return 1;
            kprofile_set_int_value("k", 1, &p);
            if (kprofile_save(&p) != 0 || strcmp(p.path, "2:/brenix_config.ini") != 0) return 2;
            kprofile_load(CONFIG, &p);
            if (p.count != 0) return 3;
            kprofile_set_int_value("k", 2, &p);
            return kprofile_save(&p) != 1 ? 4 : 0;  // no file before the first of the list
        });
        EXPECT_EQ(failed, 0) << "1: loaded; 2: not saved to the list's last file; 3: loaded; "
                                "4: saved; -1: waited";
        special.expect_kept();
        EXPECT_EQ(get("2:/brenix_config.ini"), "k 1\n");
        EXPECT_EQ(left_beside(CONFIG), std::vector<std::string>{});
    }
}

// Only the list's own files go: a save makes no "<name>.tmp", so a file of that name is the
// user's.
TEST_F(kprofile_file, remove_all_files) {
    for (const char* f : CONFIG_FILES) ASSERT_TRUE(put(f, "a 1\n"));
    ASSERT_TRUE(put(std::string(CONFIG) + ".tmp", "the user's own"));
    kprofile_remove_all_files();
    for (const char* f : CONFIG_FILES) EXPECT_FALSE(exists(f)) << f;
    EXPECT_EQ(get(std::string(CONFIG) + ".tmp"), "the user's own");
}

// The default profile and the language, with LANG restored afterwards.
class kprofile_default : public kprofile_file {
protected:
    std::string saved_lang;
    bool        had_lang = false;
    void SetUp() override {
        kprofile_file::SetUp();
        const char* l = getenv("LANG");
        had_lang      = l != nullptr;
        if (l) saved_lang = l;
    }
    void TearDown() override {
        kprofile_global_deinit();
        if (had_lang) {
            setenv("LANG", saved_lang.c_str(), 1);
        } else {
            unsetenv("LANG");
        }
        kprofile_file::TearDown();
    }
};

TEST_F(kprofile_default, global_init_loads_and_deinit_does_not_save) {
    ASSERT_TRUE(put("2:/brenix_config.txt", "locale_lang ru_RU\nwidth 640\n"));
    kprofile_global_init();
    kprofile_data* d = kprofile_get_default();
    EXPECT_EQ(d->index, 1);
    EXPECT_EQ(kprofile_get_int_value("width", 0, nullptr), 640);
    EXPECT_STREQ(klocale_get_lang(), "ru_RU");
    EXPECT_EQ(kmem_get_size(klocale_get_lang()), 6u);  // a tracked copy
    kprofile_set_int_value("width", 800, nullptr);
    kprofile_global_deinit();
    EXPECT_EQ(klocale_get_lang(), nullptr);
    EXPECT_EQ(get("2:/brenix_config.txt"), "locale_lang ru_RU\nwidth 640\n");
    EXPECT_EQ(kprofile_get_default()->count, 0);

    // A second start sees the same file; a save through NULL writes it.
    kprofile_global_init();
    kprofile_set_int_value("width", 800, nullptr);
    EXPECT_EQ(kprofile_save(nullptr), 0);
    EXPECT_EQ(get("2:/brenix_config.txt"), "locale_lang ru_RU\nwidth 800\n");
}

TEST_F(kprofile_default, language_from_profile_then_lang_then_en_us) {
    struct row {
        const char* name;
        const char* file;  // nullptr: no configuration file
        const char* lang;  // nullptr: LANG unset
        const char* want;
    };
    const row rows[] = {
        {"profile_wins", "locale_lang de_DE\n", "ru_RU.UTF-8", "de_DE"},
        {"lang_variable", "other 1\n", "ru_RU.UTF-8", "ru_RU.UTF-8"},
        {"nothing_set", nullptr, nullptr, "en_US"},
        {"empty_lang_counts_as_unset", nullptr, "", "en_US"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        remove_all(CONFIG);
        if (r.file) {
            ASSERT_TRUE(put(CONFIG, r.file));
        }
        if (r.lang) {
            setenv("LANG", r.lang, 1);
        } else {
            unsetenv("LANG");
        }
        kprofile_global_init();
        EXPECT_STREQ(klocale_get_lang(), r.want);
        kprofile_global_deinit();
    }
    // A removed key no longer chooses the language.
    ASSERT_TRUE(put(CONFIG, "locale_lang de_DE\n"));
    setenv("LANG", "fr_FR", 1);
    kprofile_global_init();
    kprofile_remove_key("locale_lang", nullptr);
    klocale_init();
    EXPECT_STREQ(klocale_get_lang(), "fr_FR");
}

}  // namespace
