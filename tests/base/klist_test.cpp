// tests/base/klist_test.cpp: the string list (growth, delete, move, sort against a model)
// and its "KLMRLIST" file, including damaged files that must not be trusted and saves that
// meet a link, a FIFO, a socket or a device at the list's name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/kfs.h"
#include "base/klist.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "test_support.h"

namespace {

class klist_env : public ::testing::Environment {
public:
    void SetUp() override {
        test_isolate_home();
        kmem_global_init();
        kfs_global_init();
        klog_global_init("1:/klist_test_log.txt");
    }
    void TearDown() override {
        klog_global_deinit();
        kfs_global_deinit();
        kmem_global_deinit();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new klist_env);

typedef std::vector<std::pair<std::string, int>> items;

items items_of(klist_data* l) {
    items r;
    for (uint32_t i = 0; i < klist_get_items_num(l); i++) r.push_back({klist_get_item(i, l), klist_get_attr(i, l)});
    return r;
}

void add_all(klist_data* l, const items& it) {
    for (auto& [text, attr] : it) ASSERT_GE(klist_add_item(text.c_str(), attr, l), 0);
}

std::string real_path(const char* virtual_path) {
    char* p = kfs_make_filename(virtual_path, 1);
    std::string s = p;
    kmem_free(p);
    return s;
}

const std::string HEADER("KLMRLIST\0\0\0\0\0\0\0\0", 16);

// The work folder ("1:/") as a real path without the closing slash.
std::string work_dir() {
    std::string r = real_path("1:/");
    return r.substr(0, r.find_last_not_of('/') + 1);
}

// Names in the work folder that start with name and a dot: what a save would leave behind.
std::vector<std::string> left_beside(const std::string& name) {
    std::vector<std::string> left;
    for (const std::string& n : test_names_in(work_dir()))
        if (n.compare(0, name.size() + 1, name + ".") == 0) left.push_back(n);
    return left;
}

struct klist_fixture : ::testing::Test {
    klist_data l;
    uint64_t   usage_before = 0;
    void SetUp() override {
        usage_before = kmem_get_usage();
        klist_init(&l);
    }
    void TearDown() override {
        klist_deinit(&l);
        EXPECT_EQ(kmem_get_usage(), usage_before);
    }
};

}  // namespace

TEST_F(klist_fixture, blocks_grow_as_specified) {
    EXPECT_EQ(klist_get_items_num(&l), 0u);
    EXPECT_EQ(klist_get_item(0, &l), nullptr);
    EXPECT_EQ(l.selected, -1);
    EXPECT_EQ(klist_add_item("abcdefghijklmnopqrst", 3, &l), 0);  // 20 characters
    EXPECT_EQ(kmem_get_size(l.text), 32u);
    EXPECT_EQ(l.used, 22u);
    EXPECT_EQ(kmem_get_size(l.offsets), 16 * sizeof(uint32_t));
    for (int i = 1; i < 15; i++) klist_add_item("x", 0, &l);
    EXPECT_EQ(kmem_get_size(l.offsets), 16 * sizeof(uint32_t));
    EXPECT_EQ(klist_add_item("16th", 0, &l), 15);  // the 16th item doubles the table
    EXPECT_EQ(kmem_get_size(l.offsets), 32 * sizeof(uint32_t));
    EXPECT_STREQ(klist_get_item(15, &l), "16th");
    EXPECT_EQ(klist_get_item(16, &l), nullptr);
    EXPECT_EQ(klist_get_attr(16, &l), 0);
    klist_clear(&l);
    EXPECT_EQ(klist_get_items_num(&l), 0u);
    EXPECT_NE(l.text, nullptr);  // the blocks stay
}

TEST_F(klist_fixture, attribute_is_seven_bits_and_never_zero_in_the_block) {
    klist_add_item("", 0, &l);
    klist_add_item("dir", 1, &l);
    klist_add_item("hi", 0xFF, &l);
    klist_add_item(nullptr, 5, &l);
    EXPECT_EQ(items_of(&l), (items{{"", 0}, {"dir", 1}, {"hi", 127}, {"", 5}}));
    EXPECT_EQ((uint8_t)l.text[l.offsets[0]], 0x80);
}

// Random adds, deletes and moves checked against a plain vector after every step.
TEST_F(klist_fixture, edits_match_a_model) {
    items model;
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 16) % n; };
    for (int step = 0; step < 3000; step++) {
        uint32_t op = rnd(10);
        if (op < 5 || model.empty()) {
            std::string t(rnd(40), (char)('a' + rnd(26)));
            int attr = (int)rnd(128);
            ASSERT_EQ(klist_add_item(t.c_str(), attr, &l), (int)model.size());
            model.push_back({t, attr});
        } else if (op < 8) {
            uint32_t i = rnd((uint32_t)model.size() + 2);  // sometimes out of range
            klist_delete_item(i, &l);
            if (i < model.size()) model.erase(model.begin() + i);
        } else {
            uint32_t from = rnd((uint32_t)model.size() + 1), to = rnd((uint32_t)model.size() + 1);
            klist_move_item(from, to, &l);
            if (from < model.size() && to < model.size() && from != to) {
                auto it = model[from];
                model.erase(model.begin() + from);
                model.insert(model.begin() + to, it);
            }
        }
        ASSERT_EQ(items_of(&l), model) << "step " << step;
        uint32_t bytes = 0;
        for (auto& it : model) bytes += (uint32_t)it.first.size() + 2;
        ASSERT_EQ(l.used, bytes);  // deleted bytes are cut out, not left behind
    }
}

TEST_F(klist_fixture, delete_moves_the_selection_into_range) {
    klist_add_item("only", 0, &l);
    l.selected = 0;
    klist_delete_item(0, &l);
    EXPECT_EQ(klist_get_items_num(&l), 0u);
    EXPECT_EQ(l.selected, 0);
    klist_delete_item(0, &l);  // empty list: nothing

    add_all(&l, {{"a", 0}, {"b", 0}, {"c", 0}});
    l.selected = 2;
    klist_delete_item(2, &l);
    EXPECT_EQ(l.selected, 1);
    l.selected = 0;
    klist_delete_item(1, &l);
    EXPECT_EQ(l.selected, 0);
    klist_reset_selection(&l);
    klist_delete_item(0, &l);
    EXPECT_EQ(l.selected, -1);
}

TEST_F(klist_fixture, sort_puts_directories_first_then_signed_bytes) {
    add_all(&l, {{"b", 0}, {"z", 1}, {"a", 0}});
    klist_sort(&l);
    EXPECT_EQ(items_of(&l), (items{{"z", 1}, {"a", 0}, {"b", 0}}));

    klist_clear(&l);
    // Bytes 0x80-0xFF compare as negative, so they sort before ASCII.
    add_all(&l, {{"b", 0}, {"\xC3\xA9t\xC3\xA9", 0}, {"A", 0}, {"d2", 1}, {"d1", 1}});
    klist_sort(&l);
    EXPECT_EQ(items_of(&l), (items{{"d1", 1}, {"d2", 1}, {"\xC3\xA9t\xC3\xA9", 0}, {"A", 0}, {"b", 0}}));

    klist_clear(&l);
    // A text that ends first, or an empty one, is never swapped; nor are different
    // attributes when the second is not 1.
    add_all(&l, {{"ab", 0}, {"a", 0}, {"", 0}, {"x", 2}, {"c", 0}});
    klist_sort(&l);
    EXPECT_EQ(items_of(&l), (items{{"ab", 0}, {"a", 0}, {"", 0}, {"x", 2}, {"c", 0}}));
}

// The sort is a merge sort now (a file dialog lists folders of 20000 files): lists whose
// names never tie (no name is the start of another) come out exactly as the bubble passes
// leave them; lists with ties still have no adjacent pair the pair rule would swap.
TEST_F(klist_fixture, sort_matches_the_bubble_passes) {
    auto swaps = [](const std::pair<std::string, int>& a, const std::pair<std::string, int>& b) {
        if (a.second != b.second) return b.second == 1;
        for (size_t i = 0; i < a.first.size() && i < b.first.size(); i++)
            if (a.first[i] != b.first[i]) return (signed char)b.first[i] < (signed char)a.first[i];
        return false;
    };
    auto bubble = [&](items v) {
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (size_t i = 0; i + 1 < v.size(); i++)
                if (swaps(v[i], v[i + 1])) std::swap(v[i], v[i + 1]), swapped = true;
        }
        return v;
    };
    uint32_t seed = 777;
    auto rnd = [&seed](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 16) % n; };
    for (int round = 0; round < 60; round++) {
        bool ties = round % 2;
        items model;
        uint32_t n = 1 + rnd(300);
        for (uint32_t i = 0; i < n; i++) {
            std::string t;
            for (uint32_t k = 0, len = 1 + rnd(6); k < len; k++) t += "ab\xC3\xA9Zz_."[rnd(8)];
            char tail[16];
            snprintf(tail, sizeof(tail), "\t%05u", i);  // a tail of its own: no name starts another
            if (!ties) t += tail;
            model.push_back({t, (int)rnd(2)});
        }
        klist_clear(&l);
        add_all(&l, model);
        klist_sort(&l);
        items sorted = items_of(&l);
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t i = 0; i + 1 < sorted.size(); i++) ASSERT_FALSE(swaps(sorted[i], sorted[i + 1])) << i;
        if (!ties) {
            EXPECT_EQ(sorted, bubble(model));
        }
    }
}

TEST_F(klist_fixture, save_writes_table_order_and_load_restores_it) {
    add_all(&l, {{"first", 0}, {"dir", 1}, {"", 0}, {"\xD0\x96", 77}});
    klist_move_item(3, 0, &l);
    items want = items_of(&l);
    ASSERT_EQ(klist_save("1:/saved.list", &l), 0);
    std::string bytes = test_read_file(real_path("1:/saved.list"));
    EXPECT_EQ(bytes, HEADER + std::string("\xCD\xD0\x96\0\x80" "first\0\x81" "dir\0\x80\0", 18));

    klist_data m;
    klist_init(&m);
    m.selected = 2;
    m.scroll = 40;
    ASSERT_EQ(klist_load("1:/saved.list", &m), 0);
    EXPECT_EQ(items_of(&m), want);
    EXPECT_EQ(m.selected, 2);  // the selection is left to the caller
    EXPECT_EQ(m.scroll, 0);
    EXPECT_EQ(klist_add_item("more", 4, &m), 4);  // a loaded list keeps growing correctly
    EXPECT_STREQ(klist_get_item(4, &m), "more");
    EXPECT_STREQ(klist_get_item(3, &m), "");
    klist_deinit(&m);
    unlink(real_path("1:/saved.list").c_str());
}

TEST_F(klist_fixture, save_refuses_empty_list_and_bad_path) {
    EXPECT_EQ(klist_save("1:/empty.list", &l), -1);
    klist_add_item("x", 0, &l);
    EXPECT_EQ(klist_save("1:/no_such_dir/x.list", &l), -1);
}

// A save that cannot write leaves the old file as it was (here, in a child process, the
// disk is full after 8 bytes).
TEST_F(klist_fixture, failed_save_keeps_the_old_file) {
    const std::string old = HEADER + std::string("\x80old\0", 5);
    ASSERT_TRUE(test_write_file(real_path("1:/kept.list"), old));
    klist_add_item("new", 0, &l);
    EXPECT_EQ(test_in_child([&] { return klist_save("1:/kept.list", &l) == -1 ? 0 : 1; }, 8), 0)
        << "saved on a full disk";
    EXPECT_EQ(test_read_file(real_path("1:/kept.list")), old);
    EXPECT_EQ(left_beside("kept.list"), std::vector<std::string>{});
    EXPECT_EQ(klist_save("1:/kept.list", &l), 0);
    EXPECT_NE(test_read_file(real_path("1:/kept.list")), old);
    EXPECT_EQ(left_beside("kept.list"), std::vector<std::string>{});
    unlink(real_path("1:/kept.list").c_str());
}

// A save wrote "<list>.tmp" opened with "wb" and renamed it over the list: a link of that
// name had the list written into the file it names and then took the list's place; a user's
// file of that name was emptied and lost. Neither a save cut short by a full disk nor a
// whole one may touch that name.
TEST_F(klist_fixture, save_leaves_the_old_temporary_name_alone) {
    const std::string dir = work_dir(), old = HEADER + std::string("\x80old\0", 5);
    klist_add_item("new", 0, &l);
    for (const test_foreign& f : test_foreign_rows) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(test_write_file(dir + "/kept.list", old));
        ASSERT_TRUE(test_put_foreign(dir, "kept.list.tmp", f));
        const std::vector<std::string> before = test_names_in(dir);
        EXPECT_EQ(test_in_child([&] { return klist_save("1:/kept.list", &l) == -1 ? 0 : 1; }, 8), 0)
            << "saved on a full disk";
        EXPECT_EQ(test_names_in(dir), before) << "a name removed or left behind";
        EXPECT_EQ(test_read_file(dir + "/kept.list"), old);
        EXPECT_EQ(klist_save("1:/kept.list", &l), 0);
        EXPECT_EQ(test_names_in(dir), before) << "a name removed or left behind";
        EXPECT_EQ(test_read_file(dir + "/kept.list"), HEADER + std::string("\x80new\0", 5));
        test_expect_foreign_kept(dir, "kept.list.tmp", f);
    }
    unlink((dir + "/kept.list").c_str());
    std::filesystem::remove_all(dir + "/else");
}

// A link at the list's name is replaced by the list; the file it names is never written.
TEST_F(klist_fixture, link_at_the_list_is_replaced_never_written_through) {
    const std::string dir = work_dir(), old = HEADER + std::string("\x80old\0", 5);
    struct row {
        const char* name;
        bool        target;  // the link names an existing file
    } rows[] = {{"a link to a file", true}, {"a dangling link", false}};
    klist_add_item("new", 0, &l);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::create_directories(dir + "/else");
        if (r.target) {
            ASSERT_TRUE(test_write_file(dir + "/else/recent", old));
        }
        ASSERT_EQ(symlink("else/recent", (dir + "/linked.list").c_str()), 0);
        EXPECT_EQ(klist_save("1:/linked.list", &l), 0);
        struct stat st;
        ASSERT_EQ(lstat((dir + "/linked.list").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link stayed";
        EXPECT_EQ(test_read_file(dir + "/linked.list"), HEADER + std::string("\x80new\0", 5));
        EXPECT_EQ(test_names_in(dir + "/else"), r.target ? std::vector<std::string>{"recent"} : std::vector<std::string>{});
        if (r.target) {
            EXPECT_EQ(test_read_file(dir + "/else/recent"), old) << "the link's file written";
        }
        EXPECT_EQ(left_beside("linked.list"), std::vector<std::string>{});
        unlink((dir + "/linked.list").c_str());
        std::filesystem::remove_all(dir + "/else");
    }
}

// A FIFO, socket or device at the list's name was opened and written in place: at a FIFO the
// save waited until something read it. Nothing the program made, it is left alone and the
// save refused at once, with a log line. Each save runs in a child process that an alarm ends
// after SAVE_BOUND_S seconds, so a save that waits fails the row instead of hanging the suite.
TEST_F(klist_fixture, what_is_no_regular_file_at_the_name_is_left_alone_without_waiting) {
    constexpr unsigned SAVE_BOUND_S = 5;
    const std::string dir = work_dir();
    klist_add_item("new", 0, &l);
    for (const test_special& r : test_special_rows) {
        SCOPED_TRACE(r.what);
        const std::string at = dir + "/special.list";
        unlink(at.c_str());
        test_special_at special(at, r);
        if (!special.made) continue;  // root alone makes a device
        const size_t log_size = test_log_text().size();
        int saved = test_in_child([&] {
            alarm(SAVE_BOUND_S);
            return klist_save("1:/special.list", &l) == -1 ? 0 : 1;
        });
        EXPECT_EQ(saved, 0) << "1: saved; -1: the save waited";
        special.expect_kept();
        EXPECT_EQ(left_beside("special.list"), std::vector<std::string>{});
        EXPECT_NE(test_log_text().find("no regular file", log_size), std::string::npos);
    }
}

TEST_F(klist_fixture, load_unknown_signature_logs_and_empties) {
    add_all(&l, {{"old", 0}, {"older", 0}});
    test_write_file(real_path("1:/bad_sig.list"), std::string("KLMRLISX\0\0\0\0\0\0\0\0\x80x\0", 19));
    EXPECT_EQ(klist_load("1:/bad_sig.list", &l), -1);
    EXPECT_EQ(klist_get_items_num(&l), 0u);
    EXPECT_EQ(klist_get_item(0, &l), nullptr);
    char* tail = klog_get_latest(64);
    ASSERT_NE(tail, nullptr);
    EXPECT_NE(strstr(tail, "List loading error: unknown signature\n"), nullptr);
    kmem_free(tail);
    unlink(real_path("1:/bad_sig.list").c_str());
}

// Files that must not be trusted: every one fails cleanly and leaves an empty list with
// no offsets pointing past the used bytes.
TEST_F(klist_fixture, load_rejects_damaged_files) {
    struct { const char* name; std::string bytes; } rows[] = {
        {"empty file", ""},
        {"signature only", "KLMRLIST"},
        {"short header", "KLMRLIST\0\0\0"},
        {"header only into a list without blocks", HEADER},
        {"zero where an attribute byte stands", HEADER + std::string("\x80" "a\0\0", 4)},
        {"leading zero byte", HEADER + std::string("\0", 1)},
        {"no complete item, no table", HEADER + "\x81" "abc"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        klist_data m;
        klist_init(&m);
        test_write_file(real_path("1:/damaged.list"), r.bytes);
        EXPECT_EQ(klist_load("1:/damaged.list", &m), -1);
        EXPECT_EQ(klist_get_items_num(&m), 0u);
        EXPECT_EQ(m.count, 0u);
        EXPECT_EQ(m.used, 0u);
        klist_deinit(&m);
    }
    EXPECT_EQ(klist_load("1:/missing.list", &l), -1);
    unlink(real_path("1:/damaged.list").c_str());
}

// A last item cut off without its 0 byte is dropped: nothing reads past the loaded data
// (the data fills its block exactly, so ASan sees any overrun).
TEST_F(klist_fixture, load_drops_an_unterminated_last_item) {
    std::string data = std::string("\x80" "abc\0", 5) + "\x81" "0123456789";  // 16 bytes
    ASSERT_EQ(data.size(), 16u);
    test_write_file(real_path("1:/cut.list"), HEADER + data);
    ASSERT_EQ(klist_load("1:/cut.list", &l), 0);
    EXPECT_EQ(items_of(&l), (items{{"abc", 0}}));
    EXPECT_EQ(l.used, 5u);
    EXPECT_EQ(klist_add_item("next", 2, &l), 1);
    EXPECT_EQ(items_of(&l), (items{{"abc", 0}, {"next", 2}}));
    unlink(real_path("1:/cut.list").c_str());
}

TEST_F(klist_fixture, load_of_fewer_items_leaves_no_stale_entries) {
    for (int i = 0; i < 40; i++) klist_add_item("long item text", 0, &l);
    test_write_file(real_path("1:/two.list"), HEADER + std::string("\x80" "a\0\x81" "b\0", 6));
    ASSERT_EQ(klist_load("1:/two.list", &l), 0);
    EXPECT_EQ(items_of(&l), (items{{"a", 0}, {"b", 1}}));
    EXPECT_EQ(klist_get_item(2, &l), nullptr);
    // A header without items into a list that has its blocks is a valid empty list.
    test_write_file(real_path("1:/two.list"), HEADER);
    EXPECT_EQ(klist_load("1:/two.list", &l), 0);
    EXPECT_EQ(klist_get_items_num(&l), 0u);
    unlink(real_path("1:/two.list").c_str());
}

// A sparse file of 2 GiB claims a data length no list has; it is refused before any
// block is made for it.
TEST_F(klist_fixture, load_refuses_a_huge_data_length) {
    std::string path = real_path("1:/huge.list");
    ASSERT_TRUE(test_write_file(path, HEADER));
    ASSERT_EQ(truncate(path.c_str(), 1ll << 31), 0);
    uint64_t peak = kmem_get_peak();
    EXPECT_EQ(klist_load("1:/huge.list", &l), -1);
    EXPECT_LT(kmem_get_peak(), peak + (1u << 20));
    unlink(path.c_str());
}

// Each allocation step of an add may fail; the list must then be exactly as before.
TEST_F(klist_fixture, failed_growth_leaves_the_list_unchanged) {
    for (int i = 0; i < 15; i++) klist_add_item("item", i & 1, &l);
    items before = items_of(&l);
    std::string big(100, 'q');  // needs the text block and the table to grow at once
    int rv = -1;
    for (uint64_t limit = kmem_get_usage(); rv < 0; limit += 8) {
        kmem_set_test_limit(limit);
        rv = klist_add_item(big.c_str(), 3, &l);
        kmem_set_test_limit(0);
        if (rv < 0) {
            ASSERT_EQ(items_of(&l), before);
        }
        kmem_alloc_error_size = 0;
    }
    EXPECT_EQ(rv, 15);
    before.push_back({big, 3});
    EXPECT_EQ(items_of(&l), before);
}
