// tests/widgets/fdialog_test.cpp: the file dialog on the windowless device, each test in a
// tree of its own as the work and configuration folders, answered by a script of
// synthesised events: the listing (mask, hidden files, sizes in 64 bits, order), names
// given the mask's extension, the properties file and the recent lists written, read back
// and read damaged (a link at the properties' name replaced, never written through),
// walking folders, OK without a name and with must-exist, a path too long for the result,
// every Edit operation with the "_" names of a paste, a Cut whose copy fails, a dialog
// closed while it asks, the error dialog's "Save log", and the preview protocol.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/kfs.h"
#include "base/klist.h"
#include "base/kprofile.h"
#include "widgets/dialog_support.h"
#include "widgets/fdialog_support.h"
#include "widgets/label.h"
#include "widgets/list.h"
#include "widgets/popup.h"
#include "widgets/text.h"
#include "widgets/wm_string.h"
#include "webserver/webserver_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/fdialog_log.txt"));

const std::string NONE = "(null)";

// The window manager with a script, the dialog's own steps beside the message dialogs'.
struct fd_run : dialog_run {
    fd_run() : dialog_run(800, 600) {}

    // fdialog with the queued steps playing; its path, or NONE. Every step must have run.
    std::string open(const char* mask, uint32_t flags = 0, const char* name = nullptr, const char* id = ".fdtest") {
        const char* p = fdialog("Choose", mask, id, name, flags, get());
        EXPECT_TRUE(steps.empty()) << steps.size() << " steps left";
        steps.clear();
        return p ? p : NONE;
    }
    // f on the open file dialog, once it is there.
    void then_fd(std::function<void(fdialog_data*, window_manager*)> f) {
        then([f](window_manager* wm) {
            fdialog_data* d = fd_of(wm);
            if (!d) return false;
            f(d, wm);
            return true;
        });
    }
    void then_name(const std::string& s) {
        then_fd([s](fdialog_data* d, window_manager* wm) { text_set_text(d->name_field, s.c_str(), wm); });
    }
    void then_close() {
        then_fd([](fdialog_data* d, window_manager* wm) { send_simple_event(d->win, WM_EVT_CLOSE_REQUEST, wm); });
    }
    void then_ok() {
        then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
    }
    // Item of the Edit button's menu, picked with the keys.
    void then_edit(int item) {
        then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->edit_button : nullptr; });
        then([item](window_manager* wm) {
            wm_window* menu = find_window_by_handler(wm->root, popup_menu_handler);
            if (!menu || !menu->visible) return false;
            for (int i = 0; i <= item; i++) send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 1024, wm);
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
            return true;
        });
    }
    // The question or message on top, whose text holds part, answered with key.
    void then_answer(const std::string& part, int key) {
        then([part, key](window_manager* wm) {
            dialog_data* q = dialog_of(top_dialog(wm));
            if (!q) return false;
            std::string text = q->text ? q->text : "";
            EXPECT_NE(text.find(part), std::string::npos) << text;
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, key, 0, 1024, wm);
            return true;
        });
    }
};

std::vector<std::string> items_of(wm_window* list) {
    std::vector<std::string> v;
    klist_data* k = list_get_items(list);
    for (uint32_t i = 0; k && i < klist_get_items_num(k); i++) v.push_back(klist_get_item(i, k));
    return v;
}

std::string field(wm_window* w, window_manager* wm) {
    const char* t = text_get_text(w, wm);
    return t ? t : "";
}

// The current folder below the work folder ("" at the work folder itself).
std::string folder_below(const fdialog_tree& t, fdialog_data* d) {
    std::string dir = d->dirs[d->disk] ? d->dirs[d->disk] : "";
    std::string work = t.work.substr(1);
    return dir.compare(0, work.size(), work) == 0 ? dir.substr(work.size()) : "outside: " + dir;
}

std::vector<std::string> list_file(const std::string& real) {
    std::string bytes = test_read_file(real), item;
    std::vector<std::string> v;
    if (bytes.size() < 16 || bytes.compare(0, 8, "KLMRLIST") != 0) return v;
    for (size_t i = 17; i < bytes.size(); i++) {  // past each attribute byte
        if (bytes[i]) {
            item += bytes[i];
            continue;
        }
        v.push_back(item);
        item.clear();
        i++;
    }
    return v;
}

class fdialog_test : public ::testing::Test {
protected:
    std::unique_ptr<fdialog_tree> tree;
    std::unique_ptr<fd_run>       run;
    void SetUp() override {
        tree = std::make_unique<fdialog_tree>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        run = std::make_unique<fd_run>();
    }
    void TearDown() override {
        run.reset();
        tree.reset();
    }
};

}  // namespace

// [SECTION] Names

// The name keeps an extension of the mask (A-Z compared lower-cased); any other gets the
// mask's first extension added.
TEST(fdialog_fix_name, keeps_a_mask_extension_or_adds_the_first) {
    struct row {
        const char* name;
        const char* mask;
        const char* want;
    } rows[] = {
        {"take.AIFF", "wav/aiff", "take.AIFF"}, {"take.wav", "wav/aiff", "take.wav"},
        {"take", "wav/aiff", "take.wav"},       {"take.mp3", "wav/aiff", "take.mp3.wav"},
        {"take.wa", "wav/aiff", "take.wa.wav"}, {"v1.2.Aiff", "wav/aiff", "v1.2.Aiff"},
        {"take.", "wav", "take..wav"},          {"take.wav", nullptr, "take.wav"},
        {"take", nullptr, "take"},              {"", "txt", ".txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " / " + (r.mask ? r.mask : "NULL"));
        char* fixed = fdialog_fix_name(r.name, r.mask);
        ASSERT_NE(fixed, nullptr);
        EXPECT_STREQ(fixed, r.want);
        kmem_free(fixed);
    }
    char* props = fdialog_make_props_filename(".brenix_savesample", "_recent_files");
    EXPECT_STREQ(props, "2:/.brenix_savesample_recent_files");
    kmem_free(props);
}

// [SECTION] Listing

// Folders first, then files, each sorted by name; the mask filters files only; names with a
// leading "." only with "showhf"; sizes above 1024 bytes in K, above 2^20 in M, above 2^30
// in G, worked in 64 bits (a 5 GiB file is "5G", not a wrapped 32-bit figure).
TEST_F(fdialog_test, lists_folders_first_then_masked_files_with_sizes) {
    fdialog_tree& t = *tree;
    t.file("list/b.wav", std::string(1025, 'b'));
    t.file("list/a.WAV", std::string(1024, 'a'));
    t.file("list/c.txt", "ccc");
    t.file("list/.hidden.wav", std::string(10, 'h'));
    t.file("list/k.wav", std::string(1 << 20, 'k'));
    t.file("list/m.wav", std::string((1 << 20) + 1, 'm'));
    std::filesystem::resize_file(t.file("list/big.wav"), 5ull << 30);  // sparse: no 5 GiB written
    std::filesystem::resize_file(t.file("list/mid.wav"), (3ull << 30) + 1);
    t.dir("list/zdir");
    t.dir("list/Adir");
    t.dir("list/.hdir");
    struct row {
        bool                     hidden;
        const char*              mask;
        std::vector<std::string> want;
    } rows[] = {
        {false, "wav", {"Adir", "zdir", "a.WAV\t1024B", "b.wav\t1K", "big.wav\t5G", "k.wav\t1024K", "m.wav\t1M", "mid.wav\t3G"}},
        {true, "wav", {".hdir", "Adir", "zdir", ".hidden.wav\t10B", "a.WAV\t1024B", "b.wav\t1K", "big.wav\t5G", "k.wav\t1024K",
                       "m.wav\t1M", "mid.wav\t3G"}},
        {false, nullptr, {"Adir", "zdir", "a.WAV\t1024B", "b.wav\t1K", "big.wav\t5G", "c.txt\t3B", "k.wav\t1024K", "m.wav\t1M",
                          "mid.wav\t3G"}},
        {false, "txt", {"Adir", "zdir", "c.txt\t3B"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.mask ? r.mask : "NULL") + (r.hidden ? " showhf" : ""));
        if (r.hidden)
            kprofile_set_int_value("showhf", 1, nullptr);
        else
            kprofile_remove_key("showhf", nullptr);
        t.props(".fdtest", "list/", -1);
        run->then_fd([&](fdialog_data* d, window_manager* wm) {
            EXPECT_EQ(items_of(d->file_list), r.want);
            EXPECT_EQ(field(d->path_field, wm), t.work + "list/");
        });
        run->then_close();
        EXPECT_EQ(run->open(r.mask), NONE);
    }
}

// Enter walks into a folder and Backspace back out; home goes to the work folder. A double
// click on a folder enters that folder only: its second click lands in the new listing.
TEST_F(fdialog_test, walks_folders_with_keys_clicks_and_home) {
    fdialog_tree& t = *tree;
    t.file("a/b/deep.wav", "x");
    t.file("a/inner.wav", "x");
    t.props(".fdtest", "", -1);
    fd_run& r = *run;
    auto row_click = [](fdialog_data* d, window_manager* wm, int row, int flags) {
        wm_window* l = d->file_list;
        int x = l->screen_x + 10, y = l->screen_y + row * wm->list_item_ysize + wm->list_item_ysize / 2;
        send_event(nullptr, WM_EVT_MOUSE_DOWN, flags, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
        send_event(nullptr, WM_EVT_MOUSE_UP, flags, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
    };
    std::vector<std::string> seen;
    auto note = [&] { r.then_fd([&](fdialog_data* d, window_manager*) { seen.push_back(folder_below(t, d)); }); };
    r.then_fd([](fdialog_data* d, window_manager*) { list_select_item(d->file_list, 0, true); });  // "a"
    r.then_key(KEY_ENTER);
    note();
    r.then_key(KEY_DOWN);  // "b"
    r.then_key(KEY_ENTER);
    note();
    r.then_key(KEY_BACKSPACE);
    note();
    r.then_click([](window_manager* wm) { return fd_of(wm)->home_button; });
    note();
    r.then_fd([&](fdialog_data* d, window_manager* wm) { row_click(d, wm, 0, 0), row_click(d, wm, 0, 0); });
    note();
    r.then_close();
    EXPECT_EQ(r.open("wav"), NONE);
    EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/b/", "a/", "", "a/"}));
}

// [SECTION] Properties and recent lists

// The folder and line of the disk are written when the dialog closes and chosen again when it
// opens; the line's file names the name field.
TEST_F(fdialog_test, properties_written_and_read_back) {
    fdialog_tree& t = *tree;
    t.file("sub/one.wav", "1");
    t.file("sub/two.wav", "22");
    t.props(".fdtest", "", -1);
    fd_run& r = *run;
    r.then_fd([](fdialog_data* d, window_manager*) {
        klist_data* k = list_get_items(d->file_list);
        for (uint32_t i = 0; i < klist_get_items_num(k); i++)
            if (strcmp(klist_get_item(i, k), "sub") == 0) list_select_item(d->file_list, (int)i, true);
    });
    r.then_key(KEY_ENTER);
    r.then_key(KEY_DOWN);
    r.then_key(KEY_DOWN);
    r.then_key(KEY_ESCAPE);
    EXPECT_EQ(r.open("wav"), NONE);
    std::string folder = (t.work + "sub/").substr(1);
    std::string want = std::string("/\0/\0", 4) + folder + std::string("\0\x01\0\0\0", 5);
    EXPECT_EQ(test_read_file(t.conf + ".fdtest"), want);

    r.then_fd([&](fdialog_data* d, window_manager* wm) {
        EXPECT_EQ(folder_below(t, d), "sub/");
        EXPECT_EQ(list_get_selected(d->file_list), 1);
        EXPECT_EQ(field(d->name_field, wm), "two.wav");
    });
    r.then_close();
    EXPECT_EQ(r.open("wav"), NONE);
    // A default name wins over the line's file.
    r.then_fd([](fdialog_data* d, window_manager* wm) { EXPECT_EQ(field(d->name_field, wm), "new.wav"); });
    r.then_close();
    EXPECT_EQ(r.open("wav", 0, "new.wav"), NONE);
}

// A properties file is input: a name or folder without its end within 4095 bytes, or a record
// cut off by the file's end, is not used; records of disks this machine lacks are skipped.
TEST_F(fdialog_test, damaged_properties_files_leave_the_work_folder) {
    fdialog_tree& t = *tree;
    t.file("sub/a.wav", "a");
    t.file("sub/b.wav", "b");
    t.file("sub/c.wav", "c");
    std::string sub = (t.work + "sub/").substr(1), sub_bare = (t.work + "sub").substr(1);
    auto le = [](int32_t v) {
        std::string s;
        for (int i = 0; i < 4; i++) s += (char)((uint32_t)v >> (8 * i));
        return s;
    };
    const std::string z(1, '\0'), cur = "/" + z, rec = "/" + z;
    const std::string long_text(5000, 'x');
    struct row {
        const char* why;
        std::string bytes;
        std::string folder;  // below the work folder
        int         line;
    } rows[] = {
        {"empty", "", "", -1},
        {"current disk without its end", "/", "", -1},
        {"no records", cur, "", -1},
        {"whole record", cur + rec + sub + z + le(2), "sub/", 2},
        {"folder without its slash", cur + rec + sub_bare + z + le(1), "sub/", 1},
        {"line cut off", cur + rec + sub + z + le(2).substr(0, 2), "", -1},
        {"folder cut off", cur + rec + sub, "", -1},
        {"folder too long", cur + rec + long_text + z + le(0), "", -1},
        {"folder too long, no end", cur + rec + long_text, "", -1},
        {"current disk too long", long_text + z + rec + sub + z + le(0), "", -1},
        {"another machine's disk", "C:" + z + "C:" + z + "Music/" + z + le(3), "", -1},
        {"unknown disk skipped", "C:" + z + "C:" + z + "Music/" + z + le(3) + rec + sub + z + le(1), "sub/", 1},
        {"second record cut off", cur + rec + sub + z + le(1) + rec, "sub/", 1},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(test_write_file(t.conf + ".fdtest", c.bytes));
        run->then_fd([&](fdialog_data* d, window_manager* wm) {
            EXPECT_EQ(folder_below(t, d), c.folder);
            EXPECT_EQ(d->disk, 0);
            EXPECT_EQ(d->lines[0], c.line);
            EXPECT_EQ(field(d->path_field, wm), t.work + c.folder);
        });
        run->then_close();
        EXPECT_EQ(run->open("wav"), NONE);
    }
}

// A folder that the added "/" makes too long for the reader's field is not written back, so the
// file stays readable (before, the next load refused it whole and the current disk with it).
TEST_F(fdialog_test, a_folder_too_long_to_remember_leaves_the_file_readable) {
    fdialog_tree& t = *tree;
    const std::string z(1, '\0'), line7("\x07\0\0\0", 4);
    char props[] = "2:/.fdtest";
    for (size_t length : {4094, 4095, 4096}) {  // with the "/" the load adds
        SCOPED_TRACE(length);
        const std::string folder(length - 1, 'f');
        ASSERT_TRUE(test_write_file(t.conf + ".fdtest", "/" + z + "/" + z + folder + z + line7));
        fdialog_data d = {}, back = {};
        d.props_path = back.props_path = props;
        d.disk = back.disk = -1;
        ASSERT_EQ(fdialog_load_props(&d), 0);
        ASSERT_NE(d.dirs[0], nullptr);
        EXPECT_EQ(strlen(d.dirs[0]), length);
        EXPECT_EQ(fdialog_save_props(&d), 0);
        EXPECT_EQ(fdialog_load_props(&back), 0);
        EXPECT_EQ(back.disk, 0);
        bool kept = length <= FDIALOG_PROPS_TEXT;
        EXPECT_EQ(back.dirs[0] ? std::string(back.dirs[0]) : "none", kept ? folder + "/" : "none");
        EXPECT_EQ(back.lines[0], kept ? 7 : -1);
        kmem_free(d.dirs[0]);
        kmem_free(back.dirs[0]);
    }
}

// The properties file is the dialog's own at a fixed name: a link there (one unpacked into a
// folder can name any file of the user) is replaced by the properties, and the file it names
// keeps its bytes.
TEST_F(fdialog_test, a_link_at_the_properties_is_replaced_never_written_through) {
    fdialog_tree& t = *tree;
    std::string dir = t.conf.substr(0, t.conf.size() - 1);
    char props[] = "2:/.fdtest";
    for (int l = 0; l < 2; l++) {
        const test_foreign& link = test_foreign_rows[l];
        SCOPED_TRACE(link.what);
        unlink((t.conf + ".fdtest").c_str());
        ASSERT_TRUE(test_put_foreign(dir, ".fdtest", link));
        fdialog_data d = {};
        d.props_path = props;
        d.disk = 0;
        d.lines[0] = 3;
        EXPECT_EQ(fdialog_save_props(&d), 0);
        EXPECT_EQ(test_link_replaced(dir, ".fdtest", link), std::string("/\0/\0\0\x03\0\0\0", 9));
        unlink((t.conf + ".fdtest").c_str());
        std::filesystem::remove_all(dir + "/else");
    }
}

// A chosen file goes on top of the recent files and its folder on top of the recent folders,
// unless it lies in the work folder itself; the next dialog shows both in its recent panel,
// where a click on a file goes to its folder and Enter chooses it. Damaged list files give
// empty lists, and with both empty the panel takes no room.
TEST_F(fdialog_test, recent_files_and_folders) {
    fdialog_tree& t = *tree;
    t.file("sub/y.wav", "y");
    t.props(".fdtest", "", -1);
    fd_run& r = *run;
    // The name the lists record for a file of the work folder ("1:/..." unless the checkout
    // itself lies in "3:/", which is then the disk that names it).
    auto vw = [&](const char* rel) {
        char* v = kfs_make_filename((t.work + rel).c_str(), 0);
        std::string s = v ? v : "";
        kmem_free(v);
        return s;
    };
    kprofile_set_int_value("frecent_fmax", 2, nullptr);
    std::string files = t.conf + ".fdtest_recent_files", dirs = t.conf + ".fdtest_recent_dirs";

    r.then_fd([](fdialog_data* d, window_manager*) { EXPECT_FALSE(d->recent_shown) << "nothing recent yet"; });
    r.then_name("x");
    r.then_ok();
    EXPECT_EQ(r.open("wav"), t.work + "x.wav");
    EXPECT_EQ(list_file(files), (std::vector<std::string>{vw("x.wav")}));
    EXPECT_FALSE(std::filesystem::exists(dirs)) << "the work folder is no recent folder";

    t.props(".fdtest", "sub/", -1);
    r.then_name("y.wav");
    r.then_ok();
    EXPECT_EQ(r.open("wav"), t.work + "sub/y.wav");
    t.props(".fdtest", "", -1);
    r.then_name("z");
    r.then_ok();
    EXPECT_EQ(r.open("wav"), t.work + "z.wav");
    EXPECT_EQ(list_file(files), (std::vector<std::string>{vw("z.wav"), vw("sub/y.wav")})) << "cut to frecent_fmax";
    EXPECT_EQ(list_file(dirs), (std::vector<std::string>{vw("sub/")}));

    r.then_fd([&](fdialog_data* d, window_manager* wm) {
        EXPECT_TRUE(d->recent_shown);
        EXPECT_GT(d->recent_panel->xsize, 0);
        EXPECT_EQ(items_of(d->recent_files_list), (std::vector<std::string>{"z.wav", "y.wav"}));
        EXPECT_EQ(items_of(d->recent_dirs_list), (std::vector<std::string>{"sub"}));
        list_select_item(d->recent_files_list, 1, false);
        set_focus_window(d->recent_files_list, wm);
    });
    r.then_key(KEY_ENTER);
    EXPECT_EQ(r.open("wav"), t.work + "sub/y.wav");
    EXPECT_EQ(list_file(files), (std::vector<std::string>{vw("sub/y.wav"), vw("z.wav")})) << "moved to the top";

    ASSERT_TRUE(test_write_file(files, "NOTALIST\0\0\0\0\0\0\0\0\x80x"));
    ASSERT_TRUE(test_write_file(dirs, "KLMR"));
    r.then_fd([](fdialog_data* d, window_manager*) {
        EXPECT_FALSE(d->recent_shown);
        EXPECT_EQ(d->recent_panel->xsize, 0);
        EXPECT_EQ(d->main_panel->x, 0);
    });
    r.then_close();
    EXPECT_EQ(r.open("wav"), NONE);
}

// With "nofrecent" the dialog is narrower by four control sizes and has no recent panel.
TEST_F(fdialog_test, nofrecent_makes_the_dialog_narrower) {
    tree->file("sub/y.wav", "y");
    fd_run& r = *run;
    int widths[2] = {};
    for (int off = 0; off < 2; off++) {
        if (off) kprofile_set_int_value("nofrecent", 1, nullptr);
        tree->props(".fdtest", "sub/", -1);
        r.then_name("y.wav");
        r.then_fd([&](fdialog_data* d, window_manager*) {
            widths[off] = d->win->xsize;
            if (off) {
                EXPECT_EQ(d->recent_panel->xsize, 0);
            }
        });
        r.then_ok();
        EXPECT_EQ(r.open("wav"), tree->work + "sub/y.wav");
    }
    EXPECT_EQ(widths[0] - widths[1], 4 * r->control_size);
}

// [SECTION] OK

// OK without a name asks for one, and with must-exist a missing or empty file is refused; the
// dialog stays open each time. A second file dialog while one runs gets nothing; Wi-Fi asks
// for the file server's window.
TEST_F(fdialog_test, ok_needs_a_name_and_with_must_exist_a_file) {
    port_turn turn;  // the server's window starts the server on its fixed port
    fdialog_tree& t = *tree;
    t.file("empty.wav", "");
    t.file("full.wav", "data");
    t.props(".fdtest", "", -1);
    fd_run& r = *run;
    r.then_name("");
    r.then_ok();
    r.then_answer(wm_get_string(125) + 1, KEY_ENTER);
    r.then_fd([](fdialog_data*, window_manager* wm) { EXPECT_EQ(fdialog("Again", nullptr, ".other", nullptr, 0, wm), nullptr); });
    r.then_name("missing");
    r.then_ok();
    r.then_answer(wm_get_string(126) + 1, KEY_ENTER);
    r.then_name("empty");
    r.then_ok();
    r.then_answer(wm_get_string(126) + 1, KEY_ENTER);
    r.then_fd([](fdialog_data* d, window_manager* wm) { EXPECT_EQ(field(d->name_field, wm), "empty.wav"); });
    r.then_click([](window_manager* wm) { return fd_of(wm)->wifi_button; });
    r.then_fd([](fdialog_data*, window_manager* wm) {
        ASSERT_NE(webserver_window, nullptr) << "the server's window";
        webserver_close_handler(nullptr, nullptr, wm);
        EXPECT_EQ(webserver_window, nullptr);
    });
    r.then_name("full");
    r.then_ok();
    EXPECT_EQ(r.open("wav", FDIALOG_FLAG_MUST_EXIST), t.work + "full.wav");
    EXPECT_EQ(r->fdialog_busy, 0);
    // Without must-exist a new name is the answer.
    r.then_name("new");
    r.then_ok();
    EXPECT_EQ(r.open("wav"), t.work + "new.wav");
}

// The result holds 2047 bytes of path: a longer one is refused with a message, never cut (a
// cut path names another file, and a save would write there).
TEST_F(fdialog_test, a_path_longer_than_the_result_is_refused) {
    fdialog_tree& t = *tree;
    std::string rel;
    while (t.work.size() + rel.size() < 1800) rel += std::string(150, 'd') + "/";
    rel += std::string(2000 - t.work.size() - rel.size() - 1, 'e') + "/";
    ASSERT_EQ(t.work.size() + rel.size(), 2000u);
    t.dir(rel);
    for (size_t name_len : {47, 48}) {
        SCOPED_TRACE(name_len);
        std::string name = std::string(name_len - 4, 'n') + ".wav";
        t.props(".fdtest", rel, -1);
        run->then_name(name);
        run->then_ok();
        if (name_len == 48) {
            run->then_answer("too long", KEY_ENTER);
            run->then_fd([](fdialog_data* d, window_manager*) { EXPECT_NE(d, nullptr) << "still open"; });
            run->then_close();
        }
        std::string got = run->open("wav");
        EXPECT_EQ(got, name_len == 47 ? t.work + rel + name : NONE);
        if (name_len == 47) {
            EXPECT_EQ(got.size(), 2047u);
        }
    }
}

// [SECTION] Edit menu

// Copy and paste into a folder holding the name and the name with "_" gives two "_"; Cut and
// paste moves; rename adds the extension and asks before it overwrites; delete and the new
// and deleted folder ask and do as answered.
TEST_F(fdialog_test, edit_operations) {
    fdialog_tree& t = *tree;
    t.file("ed/a.wav", "aaaa");
    t.file("ed/a_.wav", "a_");
    t.file("ed/b.wav", "bb");
    t.dir("ed/sub");
    t.props(".fdtest", "ed/", -1);
    fd_run& r = *run;
    enum { DEL, REN, CUT, COPY, PASTE, MKDIR, RMDIR };
    // The form's one field takes the name, as typing leaves it; its OK answers.
    auto rename_to = [&r](const char* name) {
        r.then([name](window_manager* wm) {
            dialog_data* q = dialog_of(top_dialog(wm));
            if (!q || !q->items) return false;
            text_set_text(q->items[0].win, name, wm);
            text_call_action_handler(q->items[0].win);
            return true;
        });
        r.then_click_button(0);
    };
    r.then_name("a.wav");
    r.then_edit(COPY);
    r.then_edit(PASTE);
    r.then_fd([&](fdialog_data*, window_manager* wm) {
        EXPECT_EQ(test_read_file(t.work + "ed/a__.wav"), "aaaa");
        EXPECT_EQ(wm->fdialog_clip_path, nullptr) << "a paste empties the clipboard";
    });
    r.then_name("b.wav");
    r.then_edit(CUT);
    r.then_fd([](fdialog_data* d, window_manager*) { list_select_item(d->file_list, 0, false); });  // "sub"
    r.then_key(KEY_ENTER);
    r.then_edit(PASTE);
    r.then_fd([&](fdialog_data* d, window_manager*) {
        EXPECT_EQ(test_read_file(t.work + "ed/sub/b.wav"), "bb");
        EXPECT_FALSE(t.exists("ed/b.wav"));
        EXPECT_EQ(items_of(d->file_list), (std::vector<std::string>{"b.wav\t2B"}));
    });
    r.then_key(KEY_BACKSPACE);
    r.then_name("a_.wav");
    r.then_edit(REN);
    rename_to("c");
    r.then_fd([&](fdialog_data* d, window_manager* wm) {
        EXPECT_EQ(test_read_file(t.work + "ed/c.wav"), "a_");
        EXPECT_EQ(field(d->name_field, wm), "c.wav");
    });
    r.then_edit(REN);
    rename_to("a");
    r.then_answer(wm_get_string(127), 'n');
    r.then_fd([&](fdialog_data*, window_manager*) { EXPECT_EQ(test_read_file(t.work + "ed/a.wav"), "aaaa"); });
    r.then_edit(REN);
    rename_to("a.wav");
    r.then_answer(wm_get_string(127), 'y');
    r.then_fd([&](fdialog_data*, window_manager*) {
        EXPECT_EQ(test_read_file(t.work + "ed/a.wav"), "a_");
        EXPECT_FALSE(t.exists("ed/c.wav"));
    });
    r.then_name("a__.wav");
    r.then_edit(DEL);
    r.then_answer(std::string(wm_get_string(18)) + " a__.wav?", 'n');
    r.then_fd([&](fdialog_data*, window_manager*) { EXPECT_TRUE(t.exists("ed/a__.wav")); });
    r.then_edit(DEL);
    r.then_answer("a__.wav?", 'y');
    r.then_fd([&](fdialog_data*, window_manager*) { EXPECT_FALSE(t.exists("ed/a__.wav")); });
    r.then_edit(MKDIR);
    rename_to("new");
    r.then_fd([&](fdialog_data* d, window_manager*) {
        EXPECT_TRUE(std::filesystem::is_directory(t.work + "ed/new"));
        EXPECT_EQ(items_of(d->file_list)[0], "new");
        list_select_item(d->file_list, 0, false);
    });
    r.then_key(KEY_ENTER);
    r.then_edit(RMDIR);
    r.then_answer(std::string(wm_get_string(29)) + " new\n" + wm_get_string(30) + "?", 'y');
    r.then_fd([&](fdialog_data* d, window_manager*) {
        EXPECT_FALSE(t.exists("ed/new"));
        EXPECT_EQ(folder_below(t, d), "ed/") << "up, as with \"..\"";
    });
    r.then_close();
    EXPECT_EQ(r.open("wav"), NONE);
    EXPECT_NE(test_log_text().find("Deleting file: " + t.work + "ed/a__.wav\nRet.val = 0\n"), std::string::npos);
    EXPECT_NE(test_log_text().find("Deleting directory: " + t.work + "ed/new/\nRet.val = 0\n"), std::string::npos);
}

// A Cut's source goes only when its copy is whole: a copy cut short by a full disk (a file
// size limit here) keeps the source and the clipboard, leaves no half file and says why; the
// next paste with room moves the file.
TEST_F(fdialog_test, a_cut_whose_copy_fails_keeps_its_file) {
    fdialog_tree& t = *tree;
    const std::string data(1 << 20, 'w');
    t.file("src/take.wav", data);
    t.dir("dst");
    t.props(".fdtest", "src/", -1);
    fd_run& r = *run;
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_signal = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    r.then_name("take.wav");
    r.then_edit(2);
    r.then_fd([&](fdialog_data* d, window_manager*) {
        fdialog_set_current_dir(d, (t.work + "dst/").c_str());
        fdialog_refresh(d);
        rlimit small = old_limit;
        small.rlim_cur = 256 << 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    });
    r.then_edit(4);
    r.then_answer("the file stays where it was", KEY_ENTER);
    r.then_fd([&](fdialog_data* d, window_manager* wm) {
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        EXPECT_EQ(test_read_file(t.work + "src/take.wav"), data);
        EXPECT_TRUE(items_of(d->file_list).empty()) << "no half file";
        ASSERT_NE(wm->fdialog_clip_path, nullptr);
        EXPECT_EQ(std::string(wm->fdialog_clip_path), t.work + "src/take.wav");
        EXPECT_EQ(wm->fdialog_clip_cut, 1);
    });
    r.then_edit(4);
    r.then_close();
    EXPECT_EQ(r.open("wav"), NONE);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_signal);
    EXPECT_EQ(test_read_file(t.work + "dst/take.wav"), data);
    EXPECT_FALSE(t.exists("src/take.wav"));
    EXPECT_EQ(r->fdialog_clip_path, nullptr);
}

// At a disk's top the dialog has no folder to delete: nothing is asked, nothing removed.
TEST_F(fdialog_test, delete_folder_at_the_disk_top_asks_nothing) {
    fd_run& r = *run;
    r.then_fd([](fdialog_data* d, window_manager*) {
        fdialog_set_current_dir(d, "/");
        fdialog_refresh(d);
        EXPECT_EQ(d->dirs[d->disk], nullptr);
    });
    r.then_fd([&](fdialog_data* d, window_manager*) {
        r.deepest = 0;
        size_t before = items_of(d->file_list).size();
        fdialog_edit(d, 6);
        EXPECT_EQ(r.deepest, 0) << "no question";
        EXPECT_EQ(items_of(d->file_list).size(), before);
    });
    r.then_close();
    EXPECT_EQ(r.open(nullptr), NONE);
    EXPECT_TRUE(std::filesystem::exists("/tmp"));
}

// A file dialog closed while its delete question waits, its window records at once taken by
// other windows, is not touched when the question is answered: the file stays.
TEST_F(fdialog_test, closed_while_asking_is_left_alone) {
    fdialog_tree& t = *tree;
    t.file("keep.wav", "k");
    t.props(".fdtest", "", -1);
    fd_run& r = *run;
    std::vector<wm_window*> reborn;
    r.then_name("keep.wav");
    r.then_edit(0);
    r.then([&](window_manager* wm) {
        if (!top_dialog(wm)) return false;
        fdialog_data* d = fd_of(wm);
        remove_window(d->win->parent, wm);
        for (int i = 0; i < 40; i++) reborn.push_back(new_window("reborn", 0, 0, 4, 4, 0, wm->root, log_handler, wm));
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, 'y', 0, 1024, wm);
        return true;
    });
    EXPECT_EQ(r.open("wav"), NONE);
    EXPECT_TRUE(t.exists("keep.wav"));
    for (wm_window* w : reborn) remove_window(w, r.get());
}

// [SECTION] Callers

// The error dialog's "Save log" chooses its file in the real dialog ("log.txt" offered), and
// the log is copied there.
TEST_F(fdialog_test, error_dialog_saves_the_log_where_chosen) {
    fd_run& r = *run;
    r.then_answer("Disk full", '2');
    r.then_fd([](fdialog_data* d, window_manager* wm) { EXPECT_EQ(field(d->name_field, wm), "log.txt"); });
    r.then_ok();
    edialog("Disk full", "take.wav", r.get());
    EXPECT_TRUE(r.steps.empty());
    std::string saved = test_read_file(tree->work + "log.txt");
    EXPECT_NE(saved.find("Error: Disk full take.wav\n"), std::string::npos);
    EXPECT_EQ(test_log_text().compare(0, saved.size(), saved), 0);
}

// [SECTION] Preview

struct preview_log {
    std::vector<std::string> events;
    wm_window*               widget = nullptr;
};

// A caller's preview: a widget of its own while open, a height when it finds none, and a count
// of its calls in the first spare field, which the dialog never writes.
int test_preview(fdialog_preview_event* e, window_manager* wm) {
    preview_log* log = (preview_log*)e->user_data;
    e->state[0]++;
    std::string path = e->path ? kfs_get_filename_without_dir(e->path) : "-";
    log->events.push_back(std::to_string(e->type) + " " + path + " h" + std::to_string(e->win->ysize) + " n" +
                          std::to_string(e->state[0]) + " " + std::to_string(e->state[1]));
    if (e->type == FDIALOG_PREVIEW_OPEN) {
        if (e->win->ysize == 0) e->win->ysize = 40;
        log->widget = new_window("preview widget", 0, 0, 20, 10, 0x808080, e->win, label_handler, wm);
    } else if (e->type == FDIALOG_PREVIEW_CLOSE) {
        remove_window(log->widget, wm);
        log->widget = nullptr;
        e->win->ysize = 0;
    }
    return 1;
}

// Open gives the area to the handler (its height remembered from the last close), a file
// selected while open comes as a file event with its path, the handle beside it resizes it,
// and close takes it back; the button remembers an open preview in the profile. A dialog left by an exit request closes
// its preview before fdialog returns.
TEST_F(fdialog_test, preview_protocol) {
    fdialog_tree& t = *tree;
    t.file("pv/a.wav", "a");
    t.file("pv/b.wav", "b");
    t.props(".fdtest", "pv/", -1);
    fd_run& r = *run;
    preview_log log;
    auto set_preview = [&] {
        r->opt_fdialog_preview_caption = "Preview";
        r->opt_fdialog_preview_handler = test_preview;
        r->opt_fdialog_preview_data = &log;
    };
    auto click_preview = [&r] { r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->preview_button : nullptr; }); };
    click_preview();
    r.then_fd([](fdialog_data* d, window_manager* wm) {
        EXPECT_EQ(d->preview_win->ysize, 40);
        EXPECT_EQ(d->preview_button->color, widget_mix(wm->button_color, wm->selection_color, 176));
        EXPECT_EQ(kprofile_get_int_value("fpreview", 0, nullptr), 1);
        EXPECT_GE(d->main_panel->y, d->preview_win->y + 40) << "the panels make room";
    });
    r.then_key(KEY_DOWN);
    // The handle beside the area: dragged 10 pixels down, the area grows by 10.
    r.then_fd([](fdialog_data* d, window_manager* wm) {
        wm_window* h = d->preview_resizer;
        int        x = h->screen_x + h->xsize / 2, y = h->screen_y + h->ysize / 2;
        send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
        send_event(nullptr, WM_EVT_MOUSE_MOVE, 0, x, y + 10, MOUSE_BUTTON_LEFT, 0, 1024, wm);
        send_event(nullptr, WM_EVT_MOUSE_UP, 0, x, y + 10, MOUSE_BUTTON_LEFT, 0, 1024, wm);
    });
    r.then_fd([](fdialog_data* d, window_manager*) { EXPECT_EQ(d->preview_win->ysize, 50); });
    click_preview();
    r.then_fd([](fdialog_data* d, window_manager* wm) {
        EXPECT_EQ(d->preview_win->ysize, 0);
        EXPECT_EQ(d->preview_button->color, wm->button_color);
        EXPECT_EQ(kprofile_get_int_value("fpreview", 0, nullptr), 0);
        EXPECT_EQ(kprofile_get_int_value("fpreview_ys", 0, nullptr), 50 * std::max(1, wm->screen_zoom));
    });
    click_preview();
    r.then_close();
    set_preview();
    EXPECT_EQ(r.open("wav"), NONE);
    EXPECT_EQ(log.events, (std::vector<std::string>{"1 - h0 n1 0", "3 a.wav h40 n2 0", "2 - h50 n3 0", "1 - h50 n4 0", "2 - h50 n5 0"}));
    EXPECT_EQ(kprofile_get_int_value("fpreview", 0, nullptr), 1) << "closing the dialog keeps it";
    EXPECT_EQ(r->opt_fdialog_preview_handler, nullptr) << "the options are the dialog's";

    // Opened with the dialog this time, with fresh spare fields; an exit request ends it.
    log.events.clear();
    r.then_fd([](fdialog_data*, window_manager* wm) { wm_request_exit(wm); });
    set_preview();
    EXPECT_EQ(r.open("wav"), NONE);
    r.clear_exit();
    EXPECT_EQ(log.events, (std::vector<std::string>{"1 - h50 n1 0", "2 - h50 n2 0"}));
    EXPECT_EQ(fd_of(r.get()), nullptr) << "the dialog went with its call";
}
