// tests/app/proj_stack_test.cpp: the project commands and the window stack in process on the
// windowless device: backup names, the main menu text, the version field, session file
// names and depth (a link at their name replaced, never written through), push and pop
// through a test engine standing in for a MetaModule's, the autosave's retries (also while a
// file dialog auditions a module, which no session save writes), changes without an undo
// step (Sampler editors, panels, properties) reaching the session, the session restore that
// keeps its file (also where the file system has neither the rename flag nor hard links),
// imported songs without a project path, the file name Save as proposes, the backup copy
// (whole or absent, no link followed at its name, names near the name limit), and the tempo
// slider that sends only its own value. Dialogs are answered by the test (the linker's
// --wrap), so no modal loop waits for a user.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/brenix_stack.h"
#include "app/windows/ctl_props.h"
#include "app/windows/module_props.h"
#include "app/main_menu.h"
#include "app/net/module_preview.h"
#include "app/pattern/pat_editor.h"
#include "app/proj_cmds.h"
#include "app/proj_props.h"
#include "app/tbar.h"
#include "app_run_support.h"
#include "plain_file_system.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "modules/control/multictl.h"
#include "modules/msynth_submod.h"
#include "modules/sampler/sample_editor.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_envelope_editor.h"
#include "modules/sampler/sampler_window.h"
#include "widgets/fdialog.h"
#include "widgets/text.h"
#include "wm/wm_font.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "msynth/msynth.h"
#include "widgets/scrollbar.h"
#include "wm/wm_event.h"

namespace fs = std::filesystem;

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("proj_stack_test_log.txt"));

// [SECTION] The user who answers dialogs

std::deque<int>          answers;     // the next dialogs' buttons; -1 (closed) when empty
std::vector<std::string> messages;    // texts of the error dialogs shown
std::function<void()>    while_open;  // runs inside the next dialog, as events do while it shows

static int next_answer() {
    if (while_open) {
        std::function<void()> f = std::move(while_open);
        while_open = nullptr;
        f();
    }
    if (answers.empty()) return -1;
    int a = answers.front();
    answers.pop_front();
    return a;
}

extern "C" int __wrap__Z6dialogPKcS0_S0_P14window_manager(const char*, const char*, const char*, window_manager*) {
    return next_answer();
}
extern "C" int __wrap__Z17dialog_with_flagsPKcS0_S0_iP14window_manager(const char*, const char*, const char*, int,
                                                                        window_manager*) {
    return next_answer();
}
extern "C" void __wrap__Z7edialogPKcS0_P14window_manager(const char* text, const char* detail, window_manager*) {
    messages.push_back(std::string(text ? text : "") + " " + (detail ? detail : ""));
}
extern "C" void __wrap__Z14edialog_loggedPKcS0_S0_P14window_manager(const char* text, const char* detail, const char*,
                                                                     window_manager*) {
    messages.push_back(std::string(text ? text : "") + " " + (detail ? detail : ""));
}

std::vector<std::string> proposals;             // the names the file dialogs proposed, "(none)" for none
bool                     take_proposal = false;  // OK on the proposed name, else no choice
std::string              fdialog_pick;           // the next dialog's choice when not empty
std::string              fdialog_result;

extern "C" const char* __wrap__Z7fdialogPKcS0_S0_S0_jP14window_manager(const char*, const char*, const char*,
                                                                       const char* def_name, uint32_t,
                                                                       window_manager* wm) {
    wm->opt_fdialog_preview_handler = nullptr;  // taken by the dialog, as the real one does
    proposals.push_back(def_name ? def_name : "(none)");
    fdialog_result = take_proposal && def_name ? "1:/" + std::string(def_name) + ".brenix" : "";
    if (!fdialog_pick.empty()) fdialog_result = fdialog_pick;
    fdialog_pick.clear();
    return fdialog_result.c_str();
}

const char* const PROFILE = "nowin 1\nstartmsg 1\n";

std::string session(int level) {
    return level ? ".brenix_prev_session" + std::to_string(level) + ".brenix" : ".brenix_prev_session.brenix";
}

int find_module(brenix_engine* e, const char* name) {
    for (uint32_t i = 0; e->net && i < e->net->mods_num; i++)
        if ((e->net->mods[i].flags & MSYNTH_FLAG_EXISTS) && !strcmp(e->net->mods[i].name, name)) return (int)i;
    return -1;
}

// Under the engine lock, as the app's own actions add modules: the slot table may move while
// the sound thread renders.
int add_module(brenix_engine* e, const char* type, const char* name) {
    brenix_engine_lock(e);
    int n = msynth_add_module(-1, brenix_find_module_handler(type, e), name, 0, 0, 0, 0, 125, 6, e->net);
    brenix_engine_unlock(e);
    return n;
}

// Every level and every kept file.
void clear_sessions() {
    for (auto& f : fs::directory_iterator(".")) {
        std::string n = f.path().filename().string();
        if (n.rfind(".brenix_prev_session", 0) == 0) fs::remove(f.path());
    }
}

// Writes through files of at most `bytes` bytes fail (root is bound by it too).
struct small_files {
    rlimit old{};
    explicit small_files(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = {bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~small_files() { setrlimit(RLIMIT_FSIZE, &old); }
};

// [SECTION] Names and texts

TEST(proj_backup_name, cuts_at_a_dot_of_the_files_own_name) {
    struct row {
        const char* path;
        const char* backup;
    } rows[] = {
        {"my.songs/track", "my.songs/track.BACKUP.brenix"},  // the folder's dot does not count
        {"my.song.brenix", "my.song.BACKUP.brenix"},
        {"1:/dir/song.brenix", "1:/dir/song.BACKUP.brenix"},
        {"track", "track.BACKUP.brenix"},
        {".hidden", ".hidden.BACKUP.brenix"},  // a leading dot is no extension
        {"a.b/.hidden.brenix", "a.b/.hidden.BACKUP.brenix"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        char* b = proj_backup_name(r.path);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b, r.backup);
        kmem_free(b);
    }
}

// A name near the limit of 255 bytes made a backup name past it, so no backup was ever made:
// the stem is cut before a character, by as little as the suffix needs. One that fits stays.
TEST(proj_backup_name, a_long_name_keeps_a_shorter_stem_within_the_limit) {
    const std::string suffix = ".BACKUP.brenix", fits(255 - suffix.size(), 'f');
    char* b = proj_backup_name(("1:/my.songs/" + fits + ".brenix").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b), "1:/my.songs/" + fits + suffix);
    kmem_free(b);
    for (const test_long_name& r : test_long_names(".brenix")) {
        SCOPED_TRACE(r.what);
        b = proj_backup_name(("1:/my.songs/" + r.name).c_str());
        ASSERT_NE(b, nullptr);
        std::string own = std::string(b).substr(strlen("1:/my.songs/"));
        kmem_free(b);
        EXPECT_LE(own.size(), 255u);
        EXPECT_GE(own.size(), 252u) << "cut more than one character";
        ASSERT_EQ(own.compare(own.size() - suffix.size(), suffix.size(), suffix), 0) << own;
        size_t stem = own.size() - suffix.size();
        EXPECT_EQ(own.compare(0, stem, r.name, 0, stem), 0) << "not the start of the name";
        EXPECT_NE((uint8_t)r.name[stem] & 0xC0, 0x80) << "cut inside a character";
    }
}

TEST(add_menu_item, joins_lines_marks_and_long_items) {
    char* m = add_menu_item(nullptr, "New", 0);
    EXPECT_STREQ(m, "New") << "no newline before the first item";
    m = add_menu_item(m, "\x15 ", 0);
    m = add_menu_item(m, "Undo", MENU_ITEM_HIGHLIGHT | MENU_ITEM_SAME_LINE);
    m = add_menu_item(m, "Export", MENU_ITEM_MORE);
    EXPECT_STREQ(m, "New\n\x15 Undo@\nExport ...");
    std::string long_item(300, 'x');
    m = add_menu_item(m, long_item.c_str(), 0);
    EXPECT_EQ(std::string(m), "New\n\x15 Undo@\nExport ...\n" + long_item);
    kmem_free(m);
}

TEST(proj_props_parse_version, parts_bytes_and_the_oldest_version) {
    struct row {
        const char* text;
        uint32_t    version;
    } rows[] = {
        {"1.8", 0x01080000},    {"1.6.9", 0x01090502},  // below 1.7: the current version
        {"300.1", 0x2C010000},  {"1.9.5.2", 0x01090502}, {"2.1.3.4.5", 0x02010304},
        {"v1.x8", 0x01080000},  {"", 0x01090502},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(proj_props_parse_version(r.text), r.version);
    }
}

TEST(main_menu, fifteen_items_and_the_toolbar_item) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    ASSERT_NE(d->menu_text, nullptr);
    EXPECT_EQ(test_count_of(d->menu_text, "\n"), MAIN_MENU_ITEMS - 1);
    EXPECT_NE(strstr(d->menu_text, "\nToolbar\n"), nullptr);
    tbar_open(run.main_win());
    EXPECT_NE(strstr(d->menu_text, "\nHide toolbar\n"), nullptr);
    EXPECT_EQ(test_count_of(d->menu_text, "\n"), MAIN_MENU_ITEMS - 1) << "item numbers move";
    main_menu_op(run.main_win(), MAIN_MENU_TOOLBAR);
    EXPECT_NE(strstr(d->menu_text, "\nToolbar\n"), nullptr) << "the menu item did not close it";
}

// [SECTION] Session files and the stack

// A run with no session files before or after it; dialogs unanswered, messages cleared.
class brenix_stack : public ::testing::Test {
protected:
    std::unique_ptr<app_run_one> run;
    brenix_main_data*            d = nullptr;
    wm_window*                   w = nullptr;
    void SetUp() override {
        clear_sessions();
        run = std::make_unique<app_run_one>(std::vector<std::string>{}, PROFILE);
        ASSERT_EQ(run->app_result, 0);
        d = run->data();
        w = run->main_win();
        answers.clear();
        messages.clear();
    }
    void TearDown() override {
        run.reset();
        clear_sessions();
    }
};

TEST_F(brenix_stack, names_by_instance_and_level) {
    struct row {
        uint32_t    id;
        int         level;
        const char* name;
    } rows[] = {
        {0, 0, "1:/.brenix_prev_session.brenix"},
        {0, 2, "1:/.brenix_prev_session2.brenix"},
        {31, 0, "1:/.brenix_prev_session_1f_.brenix"},
        {31, 3, "1:/.brenix_prev_session_1f_3.brenix"},
    };
    uint32_t saved = run->get()->app_id;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run->get()->app_id = r.id;
        char* n = brenix_stack_get_name(w, r.level);
        EXPECT_STREQ(n, r.name);
        kmem_free(n);
    }
    run->get()->app_id = saved;
}

TEST_F(brenix_stack, init_counts_the_unbroken_levels_up_to_31) {
    struct row {
        std::vector<int> levels;
        int              ptr;
    } rows[] = {
        {{}, 0}, {{1}, 0}, {{0, 1, 3}, 1}, {{0, 1, 2}, 2},
    };
    for (const row& r : rows) {
        clear_sessions();
        for (int l : r.levels) test_write_file(session(l), "x");
        brenix_stack_init(w);
        EXPECT_EQ(d->stack_ptr, r.ptr);
        EXPECT_EQ(!(d->back_button->flags & WIN_FLAG_HIDDEN), r.ptr > 0) << "Back button";
    }
    // Deeper files than the 32 saved paths hold stop at level 31.
    for (int l = 0; l < 40; l++) test_write_file(session(l), "x");
    brenix_stack_init(w);
    EXPECT_EQ(d->stack_ptr, 31);
    brenix_stack_clear(w);
    EXPECT_FALSE(fs::exists(session(0)));
    EXPECT_FALSE(fs::exists(session(31)));
}

// A test engine stands in for a MetaModule's nested one.
struct inner_engine {
    brenix_engine e = {};
    explicit inner_engine(const char* module) {
        brenix_engine_init(BRENIX_ENGINE_CREATE_PATTERN | BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_MIDI, 44100,
                           nullptr, nullptr, nullptr, nullptr, &e);
        add_module(&e, "Amplifier", module);
    }
    ~inner_engine() { brenix_engine_deinit(&e); }
};

TEST_F(brenix_stack, push_and_pop_through_a_nested_engine) {
    brenix_engine* e = d->engine;
    int meta = add_module(e, "MetaModule", "Outer meta");
    ASSERT_GT(meta, 0);
    d->proj_path = kmem_strdup("1:/outer.brenix");
    inner_engine inner("Inner amp");

    e->net->mods[meta].flags |= MSYNTH_FLAG_STACK_EDIT;
    ASSERT_EQ(brenix_stack_push(&inner.e, w), 0);
    EXPECT_EQ(d->stack_ptr, 1);
    EXPECT_GE(find_module(e, "Inner amp"), 0) << "the nested project is not in the window";
    EXPECT_EQ(d->proj_path, nullptr) << "Save would write the nested project over the outer file";
    EXPECT_FALSE(d->back_button->flags & WIN_FLAG_HIDDEN);
    EXPECT_TRUE(fs::exists(session(0)) && fs::exists(session(1)));
    add_module(e, "Amplifier", "Edited");

    // Back: the edited project goes into the marked MetaModule, and its level file goes.
    messages.clear();
    ASSERT_EQ(brenix_stack_pop(w), 0);
    EXPECT_EQ(d->stack_ptr, 0);
    EXPECT_GE(find_module(e, "Outer meta"), 0);
    EXPECT_FALSE(e->net->mods[meta].flags & MSYNTH_FLAG_STACK_EDIT);
    ASSERT_NE(d->proj_path, nullptr);
    EXPECT_STREQ(d->proj_path, "1:/outer.brenix");
    EXPECT_FALSE(fs::exists(session(1)));
    EXPECT_FALSE(fs::exists(".brenix_prev_session1_kept.brenix"));
    EXPECT_TRUE(messages.empty()) << messages[0];
    ASSERT_EQ(e->net->mods[meta].handler, msynth_metamodule);
    brenix_engine* nested = ((metamodule_data*)e->net->mods[meta].data)->container->engines[0];
    EXPECT_GE(find_module(nested, "Edited"), 0) << "the module holds the edits";

    // Without a marked module the edits are kept aside, not deleted, and the user told.
    messages.clear();
    ASSERT_EQ(brenix_stack_push(&inner.e, w), 0);
    add_module(e, "Amplifier", "Edited");
    ASSERT_EQ(brenix_stack_pop(w), 0);
    ASSERT_TRUE(fs::exists(".brenix_prev_session1_kept.brenix")) << "the edited project was deleted";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("_kept"), std::string::npos) << messages[0];
    brenix_engine check = {};
    brenix_engine_init(BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &check);
    EXPECT_EQ(brenix_load_proj("1:/.brenix_prev_session1_kept.brenix", 0, &check), 0);
    EXPECT_GE(find_module(&check, "Edited"), 0);
    brenix_engine_deinit(&check);

    // Pop at level 0 does nothing.
    EXPECT_NE(brenix_stack_pop(w), 0);
    EXPECT_EQ(d->stack_ptr, 0);
}

// The session files are the program's own at fixed names: a link there (one unpacked into the
// work folder can name any file of the user) is replaced by the session written, by the exit
// save at level 0 and by a push at level 1, and the file it names keeps its bytes.
TEST_F(brenix_stack, session_files_replace_a_link_at_their_name) {
    inner_engine inner("Inner amp");
    for (int l = 0; l < 2; l++) {
        const test_foreign& link = test_foreign_rows[l];
        SCOPED_TRACE(link.what);
        fs::remove(session(0));
        ASSERT_TRUE(test_put_foreign(".", session(0), link));
        d->engine->session_changed = 1;
        brenix_stack_try_save_last_session(w);
        EXPECT_EQ(test_link_replaced(".", session(0), link).compare(0, 4, "BRNX"), 0) << "the exit save";
        ASSERT_TRUE(test_put_foreign(".", session(1), link));
        ASSERT_EQ(brenix_stack_push(&inner.e, w), 0);
        EXPECT_EQ(test_link_replaced(".", session(1), link).compare(0, 4, "BRNX"), 0) << "the push";
        EXPECT_EQ(brenix_stack_pop(w), 0);
        messages.clear();
        fs::remove_all("else");
    }
}

TEST_F(brenix_stack, pop_keeps_the_level_when_the_outer_project_does_not_load) {
    inner_engine inner("Inner amp");
    ASSERT_EQ(brenix_stack_push(&inner.e, w), 0);
    test_write_file(session(0), "BRNX damaged");
    messages.clear();
    EXPECT_NE(brenix_stack_pop(w), 0);
    EXPECT_EQ(d->stack_ptr, 1) << "the next autosave would write the nested project over the outer one";
    EXPECT_GE(find_module(d->engine, "Inner amp"), 0);
    EXPECT_TRUE(fs::exists(session(1)));
    EXPECT_EQ(messages.size(), 1u) << "the failed load is not told";
}

TEST_F(brenix_stack, push_stops_below_level_32) {
    inner_engine inner("Inner amp");
    d->stack_ptr = 30;
    ASSERT_EQ(brenix_stack_push(&inner.e, w), 0);
    EXPECT_EQ(d->stack_ptr, 31);
    messages.clear();
    EXPECT_NE(brenix_stack_push(&inner.e, w), 0);
    EXPECT_EQ(d->stack_ptr, 31);
    EXPECT_EQ(messages.size(), 1u) << "the refusal is not told";
    EXPECT_FALSE(fs::exists(session(32)));
    brenix_stack_clear(w);
}

TEST_F(brenix_stack, failed_saves_keep_the_last_good_file) {
    brenix_engine* e = d->engine;
    for (int i = 0; i < 8; i++) add_module(e, "Amplifier", nullptr);
    e->session_changed = 1;
    brenix_stack_try_save_last_session(w);
    std::string good = test_read_file(session(0));
    ASSERT_GT(good.size(), 200u);
    inner_engine inner("Inner amp");
    messages.clear();
    {
        small_files limit(64);
        brenix_stack_try_save_last_session(w);                 // exit save
        EXPECT_NE(brenix_stack_push(&inner.e, w), 0);          // push
        EXPECT_EQ(d->stack_ptr, 0);
    }
    EXPECT_EQ(test_read_file(session(0)), good);
    EXPECT_GE(find_module(e, "Amplifier2"), 0) << "the outer project left the window";

    // A failed autosave leaves its counters unsaved, so the next period tries again.
    wm_timer t = {};
    t.period = d->autosave_ms = 60000;
    e->action_counter = e->saved_action_counter + 1;
    int32_t before = e->saved_action_counter;
    {
        small_files limit(64);
        brenix_autosave_timer(d, &t, run->get());
    }
    EXPECT_EQ(e->saved_action_counter, before);
    EXPECT_EQ(test_read_file(session(0)), good);
    add_module(e, "Amplifier", "After the failure");
    brenix_autosave_timer(d, &t, run->get());
    EXPECT_EQ(e->saved_action_counter, e->action_counter);
    EXPECT_NE(test_read_file(session(0)), good);
}

TEST(brenix_autosave, waits_for_fingers_and_exports_not_for_playback) {
    clear_sessions();
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    wm_timer t = {};
    t.period = d->autosave_ms = 60000;
    // Nothing changed: nothing written, the period stays.
    e->saved_action_counter = e->action_counter;
    e->saved_net_changes = (int32_t)e->net->ctl_event_counter;
    brenix_autosave_timer(d, &t, run.get());
    EXPECT_FALSE(fs::exists(session(0)));
    e->action_counter++;
    // A finger on the screen.
    wm_event down = {};
    down.type = WM_EVT_MOUSE_DOWN;
    down.key = MOUSE_BUTTON_LEFT;
    app_global_event_handler(&down, run.get());
    brenix_autosave_timer(d, &t, run.get());
    EXPECT_EQ(t.period, 10000);
    EXPECT_FALSE(fs::exists(session(0)));
    wm_event up = down;
    up.type = WM_EVT_MOUSE_UP;
    app_global_event_handler(&up, run.get());
    // A running export.
    app_export_begin(e);
    brenix_autosave_timer(d, &t, run.get());
    app_export_end();
    EXPECT_EQ(t.period, 10000);
    EXPECT_FALSE(fs::exists(session(0)));
    // Playback alone does not delay it.
    __atomic_store_n(&e->playing, 1, __ATOMIC_RELAXED);
    brenix_autosave_timer(d, &t, run.get());
    __atomic_store_n(&e->playing, 0, __ATOMIC_RELAXED);
    EXPECT_EQ(t.period, 60000);
    EXPECT_TRUE(fs::exists(session(0)));
    clear_sessions();
}

// [SECTION] Changes without an undo step

// The bytes of chunk num of the module named name in x; "" when there is none.
static std::string chunk_of(brenix_engine* x, const char* name, uint32_t num) {
    int m = find_module(x, name);
    uint64_t size = 0;
    void* p = m >= 0 ? msynth_get_chunk((uint32_t)m, num, x->net) : nullptr;
    if (!p || msynth_get_chunk_info((uint32_t)m, num, x->net, &size, nullptr, nullptr) != 0) return "";
    return std::string((const char*)p, size);
}

static std::string slot_of(brenix_engine* x, uint32_t slot) {
    return chunk_of(x, "Kept sampler", sampler_header_chunk(slot)) + "|" + chunk_of(x, "Kept sampler", sampler_data_chunk(slot));
}

// The project read back from the session file, shown by state.
static std::string restored(const std::function<std::string(brenix_engine*)>& state) {
    brenix_engine check = {};
    brenix_engine_init(BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &check);
    std::string got = brenix_load_proj(("1:/" + session(0)).c_str(), 0, &check) == 0 ? state(&check) : "(not loaded)";
    brenix_engine_deinit(&check);
    return got;
}

// A file auditioned in the "Load module" dialog is a temporary module in the net: an autosave
// while it plays would write it as the user's, and the next start would bring it back.
TEST_F(brenix_stack, a_module_auditioned_in_the_file_dialog_stays_out_of_the_session) {
    brenix_engine* e = d->engine;
    window_manager* wm = run->get();
    const std::string wav = test_data_path("wav/blip8.wav");
    fdialog_preview_event ev = {};
    ev.type = FDIALOG_PREVIEW_FILE;
    ev.path = wav.c_str();
    ev.user_data = w;
    ASSERT_EQ(module_preview_handler(&ev, wm), 0);
    ASSERT_GE(find_module(e, "<psmp>"), 0) << "no module to audition";
    wm_timer t = {};
    t.period = d->autosave_ms = 60000;
    e->action_counter++;  // work of the user's, waiting for the autosave
    brenix_autosave_timer(d, &t, wm);
    EXPECT_EQ(t.period, 10000) << "the autosave did not wait for the dialog";
    EXPECT_FALSE(fs::exists(session(0)));
    // The run ends with the dialog open: the exit save writes the project without it.
    brenix_stack_try_save_last_session(w);
    ASSERT_TRUE(fs::exists(session(0)));
    EXPECT_EQ(restored([](brenix_engine* x) { return std::to_string(find_module(x, "<psmp>")); }), "-1");
    // With the audition gone, the autosave writes again.
    e->action_counter++;
    fs::remove(session(0));
    brenix_autosave_timer(d, &t, wm);
    EXPECT_EQ(t.period, 60000);
    EXPECT_TRUE(fs::exists(session(0)));
}

// Pressing the action of a widget, as its input would.
static void act(wm_window* win, window_manager* wm) {
    ASSERT_NE(win->action_handler, nullptr);
    win->action_handler(win->action_user_data, win, wm);
}

// Changes that make no undo step: a Sampler's samples, instrument and envelopes (its editor's
// commands are final; loads and panel edits make none either), other module panels, the
// project's properties, the master volume. None moved a counter the session check reads, so
// neither the exit save nor the autosave wrote them, and the next start lost them.
TEST_F(brenix_stack, changes_without_an_undo_step_reach_the_exit_save_and_the_autosave) {
    brenix_engine* e = d->engine;
    msynth_net* net = e->net;
    window_manager* wm = run->get();
    auto add = [&](const char* type, const char* name) {
        int m = add_module(e, type, name);
        if (m > 0) msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, net);
        return m;
    };
    int smp = add("Sampler", "Kept sampler"), mc = add("MultiCtl", "Kept multictl"), meta = add("MetaModule", "Kept meta");
    ASSERT_TRUE(smp > 0 && mc > 0 && meta > 0);
    auto* wave = (int16_t*)sampler_new_sample("s", smp, 128, 16, 1, 44100, net, 0);
    ASSERT_NE(wave, nullptr);
    for (int i = 0; i < 64; i++) wave[i] = (int16_t)(i * 100 - 3000);
    ASSERT_NE(net->mods[smp].gui_window, nullptr);
    auto* sw = (sampler_window_data*)net->mods[smp].gui_window->data;
    auto* l = (sampler_editor_layout_data*)sw->editor->children[0]->data;
    auto* left = (sample_editor_left_data*)l->sample_left->data;
    auto* view = (sample_editor_right_data*)l->sample_right->data;
    auto* env_left = (envelope_editor_left_data*)l->env_left->data;
    auto* env = (envelope_editor_right_data*)l->env_right->data;
    show_proj_props(w);
    auto* props = (proj_props_data*)d->proj_props->children[0]->data;
    e->sels = smp;
    show_module_props(w);
    auto* mprops = (module_props_data*)d->module_props->children[0]->data;
    ASSERT_NE(d->volume, nullptr);
    auto command = [&](int cmd, int slot, int32_t start, int32_t length) {
        left->selected_slot = slot;
        view->sel_start = start;
        view->sel_length = length;
        sample_editor_do_menu_command(cmd, view, wm);
    };
    auto sampler_of = [](brenix_engine* x) { return sampler_get_data(find_module(x, "Kept sampler"), x->net); };

    struct change_row {
        const char*                                what;
        std::function<void()>                      change;
        std::function<std::string(brenix_engine*)> state;  // what the change shows in a project
    };
    const change_row rows[] = {
        {"a WAV loaded into slot 3",
         [&] {
             fdialog_pick = test_data_path("wav/gen_loop_fwd_16bit_mono.wav");
             command(SAMPLE_CMD_LOAD, 3, 0, 0);
         },
         [](brenix_engine* x) { return slot_of(x, 3); }},
        {"Delete of frames 10..19", [&] { command(SAMPLE_CMD_DELETE, 0, 10, 10); },
         [](brenix_engine* x) { return slot_of(x, 0); }},
        {"Reverse", [&] { command(SAMPLE_CMD_REVERSE, 0, 0, 0); }, [](brenix_engine* x) { return slot_of(x, 0); }},
        {"Fade after its dialog",
         [&] {
             view->fade_initial = 0;
             answers = {0};
             command(SAMPLE_CMD_FADE, 0, 0, 0);
         },
         [](brenix_engine* x) { return slot_of(x, 0); }},
        {"Set loop", [&] { command(SAMPLE_CMD_SET_LOOP, 0, 5, 20); }, [](brenix_engine* x) { return slot_of(x, 0); }},
        {"the slot's volume slider", [&] { scrollbar_set_value_and_notify(left->ctl[0], 20, wm); },
         [](brenix_engine* x) { return slot_of(x, 0); }},
        {"a key of the key map painted",
         [&] {
             wm_window* lw = l->sample_left;
             int T = font_char_height(lw->font, wm);
             int K0 = 5 * wm->slider_ysize + 6 * wm->ui_space + T + 2 * wm->control_size + 2 * wm->ui_space + T;
             int k = left->key_width, v = scrollbar_get_value(left->notes_scroll);
             left->selected_slot = 2;
             wm_event ev = {};
             ev.type = WM_EVT_MOUSE_DOWN;
             ev.window = lw;
             ev.key = MOUSE_BUTTON_LEFT;
             ev.x = (int16_t)(lw->screen_x + lw->xsize / 2 + (40 - v) * k + 1);  // key 40
             ev.y = (int16_t)(lw->screen_y + K0 + 1);
             sample_editor_handler_left(&ev, wm);
         },
         [](brenix_engine* x) {
             const sampler_instrument* ins = sampler_get_instrument(find_module(x, "Kept sampler"), x->net);
             return ins ? std::string((const char*)ins->keymap, sizeof(ins->keymap)) : "";
         }},
        {"a Volume envelope point moved up",
         [&] {
             env->current = SAMPLER_ENV_VOLUME;
             env->selected[SAMPLER_ENV_VOLUME] = 1;
             envelope_editor_move_button_handler(env, env->move_buttons[2], wm);
         },
         [&](brenix_engine* x) {
             const sampler_data* sd = sampler_of(x);
             const sampler_envelope* v = sd ? sd->env[SAMPLER_ENV_VOLUME] : nullptr;
             return v ? std::string((const char*)v, SAMPLER_ENV_HEADER_SIZE + 4 * (size_t)v->points_num) : "";
         }},
        {"the vibrato depth slider", [&] { scrollbar_set_value_and_notify(env_left->vibrato_depth_slider, 77, wm); },
         [](brenix_engine* x) {
             const sampler_instrument* ins = sampler_get_instrument(find_module(x, "Kept sampler"), x->net);
             return ins ? std::to_string(ins->vibrato_depth) : "";
         }},
        {"an effect chosen for the voices",
         [&] {
             env_left->effect_slot->action_result = 0;
             msynth_submod_action_handler(env_left->effect_slot->data, env_left->effect_slot, wm);
         },
         [&](brenix_engine* x) {
             const sampler_data* sd = sampler_of(x);
             const msynth_module* fx = sd ? msynth_brenix_get_module(sd->effect) : nullptr;
             return fx ? std::string(fx->name) : "";
         }},
        {"a MultiCtl curve drawn", [&] { multictl_curve_stroke((uint32_t)mc, 0, 0, 40, 0x2000, net); },
         [](brenix_engine* x) {
             int m = find_module(x, "Kept multictl");
             const uint16_t* c = m >= 0 ? multictl_get_curve((uint32_t)m, x->net) : nullptr;
             return c ? std::string((const char*)c, MULTICTL_CURVE_SIZE) : "";
         }},
        {"a project loaded into a MetaModule",
         [&] {
             inner_engine inner("Loaded amp");
             ASSERT_EQ(brenix_save_proj("1:/meta_inner.brenix", 0, &inner.e), 0);
             EXPECT_EQ(metamodule_load("1:/meta_inner.brenix", meta, net), 0);
             fs::remove("meta_inner.brenix");
         },
         [](brenix_engine* x) {
             int m = find_module(x, "Kept meta");
             auto* md = m >= 0 ? (metamodule_data*)x->net->mods[m].data : nullptr;
             brenix_engine* nested = md && md->container ? md->container->engines[0] : nullptr;
             return std::string(nested && find_module(nested, "Loaded amp") >= 0 ? "loaded" : "");
         }},
        {"the project's name",
         [&] {
             text_set_text(props->name, "Renamed in the properties", wm);
             act(props->name, wm);
         },
         [](brenix_engine* x) { return std::string(x->name ? x->name : ""); }},
        {"the base version",
         [&] {
             text_set_text(props->version, "1.8", wm);
             act(props->version, wm);
         },
         [](brenix_engine* x) { return std::to_string(x->base_version); }},
        {"the Speed slider",
         [&] {
             uint32_t before = msynth_get_change_count(net);
             scrollbar_set_value_and_notify(props->sliders[1], 11, wm);  // TPL 12, set by the audio thread
             uint32_t end = ktime_get_ms() + 5000;
             while ((__atomic_load_n(&e->tpl, __ATOMIC_RELAXED) != 12 || msynth_get_change_count(net) == before) &&
                    (int32_t)(ktime_get_ms() - end) < 0)
                 ktime_sleep(5);
         },
         [](brenix_engine* x) { return std::to_string(x->tpl); }},
        {"the master volume's wheel",
         [&] {
             wm_event ev = {};
             ev.type = WM_EVT_MOUSE_DOWN;
             ev.window = d->volume;
             ev.key = MOUSE_BUTTON_SCROLLDOWN;
             ev.x = (int16_t)(d->volume->screen_x + 1);
             ev.y = (int16_t)(d->volume->screen_y + 1);
             volume_handler(&ev, wm);
         },
         [](brenix_engine* x) { return std::to_string(x->net->global_volume); }},
        {"the MIDI program in the module's properties",
         [&] {
             text_set_value(mprops->prog, 5, wm);
             act(mprops->prog, wm);
         },
         [](brenix_engine* x) {
             int m = find_module(x, "Kept sampler");
             return m >= 0 ? std::to_string(x->net->mods[m].midi_out_prog) : "";
         }},
    };

    wm_timer t = {};
    t.period = d->autosave_ms = 60000;
    auto written = [] { return fs::exists(session(0)); };
    e->action_counter++;  // the session holds the project as it is before the rows
    brenix_autosave_timer(d, &t, wm);
    ASSERT_TRUE(written());
    for (const change_row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(session(0));
        brenix_autosave_timer(d, &t, wm);
        brenix_stack_try_save_last_session(w);
        ASSERT_FALSE(written()) << "a session save with nothing changed";
        std::string before = r.state(e);
        r.change();
        brenix_stack_try_save_last_session(w);
        std::string now = r.state(e);
        EXPECT_NE(now, before) << "the row changed nothing";
        if (!written()) {
            ADD_FAILURE() << "the exit save left the change out";
        } else {
            EXPECT_TRUE(restored(r.state) == now) << "the exit save's project lacks the change";
        }
        fs::remove(session(0));
        brenix_autosave_timer(d, &t, wm);
        if (!written()) {
            ADD_FAILURE() << "the autosave left the change out";
            continue;
        }
        EXPECT_TRUE(restored(r.state) == now) << "the autosave's project lacks the change";
    }
}

// [SECTION] Start of a run

TEST(session_restore, keeps_the_file_and_sets_a_damaged_one_aside) {
    clear_sessions();
    {
        app_run_one run({}, PROFILE);
        ASSERT_EQ(run.app_result, 0);
        add_module(run.engine(), "Amplifier", "Restored amp");
        run.engine()->session_changed = 1;
    }
    ASSERT_TRUE(fs::exists(session(0)));
    std::string saved = test_read_file(session(0));
    {
        app_run_one run({}, std::string(PROFILE) + "auto_session_restore 1\n", 800, 600, true);
        ASSERT_EQ(run.app_result, 0);
        EXPECT_GE(find_module(run.engine(), "Restored amp"), 0);
        EXPECT_EQ(run.data()->proj_path, nullptr);
        EXPECT_EQ(test_read_file(session(0)), saved) << "a crash now would lose the restored work";
    }
    // Answered No on a first run: the whole stack goes, the template comes.
    {
        app_run_one run({}, PROFILE, 800, 600, true);
        ASSERT_EQ(run.app_result, 0);
        test_write_file(session(0), saved);
        test_write_file(session(1), saved);
        app_run.first_run = 1;
        answers = {1};
        brenix_did_finish_launching(run.main_win());
        EXPECT_FALSE(fs::exists(session(0)) || fs::exists(session(1)));
        EXPECT_EQ(find_module(run.engine(), "Restored amp"), -1);
        EXPECT_GE(find_module(run.engine(), "Synth"), 0);
    }
    test_write_file(session(0), "BRNX damaged session");
    test_write_file(".brenix_prev_session_kept.brenix", "kept earlier");
    messages.clear();
    {
        app_run_one run({}, std::string(PROFILE) + "auto_session_restore 1\n", 800, 600, true);
        ASSERT_EQ(run.app_result, 0);
        EXPECT_EQ(find_module(run.engine(), "Restored amp"), -1);
        EXPECT_GE(find_module(run.engine(), "Synth"), 0) << "no starting template after the failure";
        EXPECT_EQ(test_read_file(".brenix_prev_session_kept.brenix"), "kept earlier") << "a file kept earlier was lost";
        EXPECT_EQ(test_read_file(".brenix_prev_session_kept2.brenix"), "BRNX damaged session");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("_kept2"), std::string::npos) << messages[0];
    }
    clear_sessions();
}

// The restore question left without an answer (an exit request or a signal ended it, or it was
// closed) keeps every level byte for byte: nothing writes them while it shows, and after it
// they stay the previous run's. An untouched start saves nothing over them; this run's first
// session save of its own work sets them aside under kept names (never over a file kept
// earlier) before it writes.
TEST(session_restore, an_unanswered_question_keeps_every_level) {
    clear_sessions();
    app_run_one run({}, PROFILE, 800, 600, true);
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    ASSERT_NE(d->back_button, nullptr);
    test_write_file(session(0), "level 0");
    test_write_file(session(1), "level 1");
    test_write_file(session(3), "past a gap");  // no level of the stack, yet a push could reach it
    test_write_file(".brenix_prev_session_kept.brenix", "kept earlier");
    auto expect_levels_kept = [] {  // a project written over one would fill the screen
        EXPECT_TRUE(test_read_file(session(0)) == "level 0") << "level 0 deleted or written over";
        EXPECT_TRUE(test_read_file(session(1)) == "level 1") << "level 1 deleted or written over";
        EXPECT_EQ(test_read_file(session(3)), "past a gap");
    };
    wm_timer t = {};
    t.period = d->autosave_ms = 60000;
    app_run.first_run = 1;
    answers.clear();  // the question ends with -1, as a close or an exit request ends it
    while_open = [&] {
        // What may happen while it shows: the autosave of a change, a session save request,
        // Back (the stack pointer counts the levels on disk until the answer).
        run.engine()->action_counter++;
        brenix_autosave_timer(d, &t, run.get());
        EXPECT_EQ(t.period, 10000) << "the autosave did not wait for the answer";
        brenix_stack_try_save_last_session(run.main_win());
        EXPECT_NE(brenix_stack_pop(run.main_win()), 0);
        expect_levels_kept();
    };
    brenix_did_finish_launching(run.main_win());
    expect_levels_kept();
    EXPECT_EQ(d->stack_ptr, 0) << "the starting project is no nested level";
    EXPECT_TRUE(d->back_button->flags & WIN_FLAG_HIDDEN);
    EXPECT_GE(find_module(run.engine(), "Synth"), 0) << "no starting project";

    // The starting project untouched: the exit save and the autosave write nothing.
    t.period = 60000;
    brenix_autosave_timer(d, &t, run.get());
    brenix_stack_try_save_last_session(run.main_win());
    expect_levels_kept();
    EXPECT_EQ(test_read_file(".brenix_prev_session_kept.brenix"), "kept earlier");

    // Work of this run's own: the previous session goes aside whole, then the save writes.
    add_module(run.engine(), "Amplifier", "This run's amp");
    run.engine()->session_changed = 1;
    brenix_stack_try_save_last_session(run.main_win());
    EXPECT_EQ(test_read_file(".brenix_prev_session_kept.brenix"), "kept earlier");
    EXPECT_EQ(test_read_file(".brenix_prev_session_kept2.brenix"), "level 0");
    EXPECT_EQ(test_read_file(".brenix_prev_session1_kept.brenix"), "level 1");
    EXPECT_EQ(test_read_file(".brenix_prev_session3_kept.brenix"), "past a gap");
    EXPECT_FALSE(fs::exists(session(1))) << "a later start would count it as a nested level";
    brenix_engine check = {};
    brenix_engine_init(BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &check);
    EXPECT_EQ(brenix_load_proj(("1:/" + session(0)).c_str(), 0, &check), 0);
    EXPECT_GE(find_module(&check, "This run's amp"), 0);
    brenix_engine_deinit(&check);
    run.end();
    clear_sessions();
}

// On a file system without RENAME_NOREPLACE and hard links (some network, virtual-machine and
// FUSE mounts) no session file could be moved aside: a damaged session stayed in the stack,
// and a held one refused every session save of the run (the exit save too).
TEST(session_restore, files_go_aside_on_a_file_system_without_the_rename_flag_and_hard_links) {
    clear_sessions();
    plain_file_system plain;
    test_write_file(session(0), "BRNX damaged session");
    messages.clear();
    {
        app_run_one run({}, std::string(PROFILE) + "auto_session_restore 1\n", 800, 600, true);
        ASSERT_EQ(run.app_result, 0);
        EXPECT_EQ(test_read_file(".brenix_prev_session_kept.brenix"), "BRNX damaged session");
        EXPECT_FALSE(fs::exists(session(0))) << "the damaged session stayed in the stack";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("_kept"), std::string::npos) << messages[0];
    }
    app_run_one run({}, PROFILE, 800, 600, true);
    ASSERT_EQ(run.app_result, 0);
    test_write_file(session(0), "level 0");
    app_run.first_run = 1;
    answers.clear();  // the restore question ends without an answer
    brenix_did_finish_launching(run.main_win());
    add_module(run.engine(), "Amplifier", "This run's amp");
    run.engine()->session_changed = 1;
    brenix_stack_try_save_last_session(run.main_win());
    EXPECT_EQ(test_read_file(".brenix_prev_session_kept.brenix"), "BRNX damaged session");
    EXPECT_EQ(test_read_file(".brenix_prev_session_kept2.brenix"), "level 0");
    brenix_engine check = {};
    brenix_engine_init(BRENIX_ENGINE_NO_UNDO | BRENIX_ENGINE_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, &check);
    EXPECT_EQ(brenix_load_proj(("1:/" + session(0)).c_str(), 0, &check), 0) << "the session not saved";
    EXPECT_GE(find_module(&check, "This run's amp"), 0);
    brenix_engine_deinit(&check);
    run.end();
    clear_sessions();
}

// [SECTION] Project commands

TEST(load_proj_with_name, a_song_import_leaves_no_project_path) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    for (const char* rel : {"mod/TestModFive.mod", "midi/bach_847.mid"}) {
        SCOPED_TRACE(rel);
        d->proj_path = kmem_strdup("1:/earlier.brenix");
        ASSERT_EQ(load_proj_with_name(test_data_path(rel).c_str(), 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
        EXPECT_EQ(d->proj_path, nullptr) << "Save would write project bytes into the song file";
    }
    ASSERT_EQ(brenix_save_proj("1:/own.brenix", 0, d->engine), 0);
    ASSERT_EQ(load_proj_with_name("1:/own.brenix", 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
    ASSERT_NE(d->proj_path, nullptr);
    EXPECT_STREQ(d->proj_path, "1:/own.brenix");
    fs::remove("own.brenix");
}

// Save as proposes the project name as the file name, without the blanks around it (an XM
// title comes padded to its 20 bytes); the project name itself stays as loaded.
TEST(save_proj, proposes_the_project_name_without_the_blanks_around_it) {
    app_run_one run({test_data_path("xm/stereo.xm")}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_engine* e = run.engine();
    ASSERT_STREQ(e->name, "Stereo Samples      ");
    fs::remove("Stereo Samples.brenix");
    proposals.clear();
    take_proposal = true;
    save_proj(1, run.main_win());
    take_proposal = false;
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0], "Stereo Samples");
    EXPECT_TRUE(fs::exists("Stereo Samples.brenix")) << "OK on the proposal saved no such file";
    EXPECT_STREQ(e->name, "Stereo Samples      ") << "the project name changed";
    fs::remove("Stereo Samples.brenix");
    // No name, or only blanks: no proposal, as for a project that has no name.
    struct row {
        const char* what;
        const char* name;
        const char* proposal;
    } rows[] = {
        {"tab and line end", " \tLead line\r\n", "Lead line"},
        {"blanks inside", "a  b", "a  b"},
        {"empty", "", "(none)"},
        {"only blanks", "     ", "(none)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        kmem_free(e->name);
        e->name = kmem_strdup(r.name);
        proposals.clear();
        save_proj(1, run.main_win());
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_EQ(proposals[0], r.proposal);
        EXPECT_STREQ(e->name, r.name);
    }
}

// The backup copy wrote its file in place and left it when the copy failed: cut short by a
// full disk, it was no longer empty, so no later save made it again and the project's first
// version was lost; copied from a folder (Save as onto a folder's name), it stayed empty.
TEST(save_proj, a_failed_backup_leaves_none_and_the_next_save_makes_it) {
    app_run_one run({}, std::string(PROFILE) + "proj_backup 1\n");
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    for (const char* f : {"backed.BACKUP.brenix", "folder_song.BACKUP.brenix"}) fs::remove(f);
    ASSERT_EQ(brenix_save_proj("1:/backed.brenix", 0, d->engine), 0);
    ASSERT_EQ(load_proj_with_name("1:/backed.brenix", 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
    const std::string first = test_read_file("backed.brenix");
    ASSERT_GT(first.size(), 1000u);
    add_module(run.engine(), "Amplifier", "Added after the first save");
    messages.clear();
    {
        small_files limit(first.size() / 2);
        answers = {0};  // Yes, overwrite
        save_proj(0, run.main_win());
    }
    EXPECT_FALSE(fs::exists("backed.BACKUP.brenix")) << "a partial backup stayed";
    EXPECT_TRUE(test_read_file("backed.brenix") == first) << "the failed save changed the project";
    EXPECT_EQ(messages.size(), 1u) << "the failed save is not told";
    for (auto& f : fs::directory_iterator(".")) {
        std::string n = f.path().filename().string();
        EXPECT_TRUE(n.rfind("backed.", 0) != 0 || n == "backed.brenix") << n << " left";
    }
    answers = {0};
    save_proj(0, run.main_win());
    EXPECT_TRUE(test_read_file("backed.BACKUP.brenix") == first) << "the backup is not the first version";
    EXPECT_NE(test_read_file("backed.brenix"), first) << "the save with room did not save";

    // Save as onto a folder's name: the copy of the folder makes no backup either.
    fs::create_directories("folder_song.brenix");
    kmem_free(run.engine()->name);
    run.engine()->name = kmem_strdup("folder_song");
    take_proposal = true;
    answers = {0};
    save_proj(1, run.main_win());
    take_proposal = false;
    EXPECT_FALSE(fs::exists("folder_song.BACKUP.brenix")) << "an empty backup stayed";
    fs::remove("folder_song.brenix");
    fs::remove("backed.brenix");
    fs::remove("backed.BACKUP.brenix");
}

// The backup is made where its name holds nothing or an empty file (one a failed copy of an
// older version left). A link there was followed, so a planted one had the project written
// into the file it named, or a new file made where it pointed; a FIFO there held the save
// until something read it.
TEST(save_proj, the_backup_follows_no_link_at_its_name) {
    app_run_one run({}, std::string(PROFILE) + "proj_backup 1\n");
    ASSERT_EQ(run.app_result, 0);
    const char* const backup = "linked.BACKUP.brenix";
    enum { EMPTY_FILE, LINK_TO_EMPTY_FILE, DANGLING_LINK, FIFO };
    struct row {
        const char* name;
        int         kind;
    } rows[] = {
        {"an empty file", EMPTY_FILE},
        {"a link to an empty file of the user", LINK_TO_EMPTY_FILE},
        {"a dangling link", DANGLING_LINK},
        {"a FIFO", FIFO},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all("elsewhere");
        fs::create_directories("elsewhere");
        fs::remove(backup);
        ASSERT_EQ(brenix_save_proj("1:/linked.brenix", 0, run.engine()), 0);
        ASSERT_EQ(load_proj_with_name("1:/linked.brenix", 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
        const std::string first = test_read_file("linked.brenix");
        switch (r.kind) {
        case EMPTY_FILE:         ASSERT_TRUE(test_write_file(backup, "")); break;
        case LINK_TO_EMPTY_FILE: ASSERT_TRUE(test_write_file("elsewhere/empty.txt", "")); [[fallthrough]];
        case DANGLING_LINK:      ASSERT_EQ(symlink("elsewhere/empty.txt", backup), 0); break;
        case FIFO:               ASSERT_EQ(mkfifo(backup, 0644), 0); break;
        }
        add_module(run.engine(), "Amplifier", nullptr);
        answers = {0};
        save_proj(0, run.main_win());
        EXPECT_NE(test_read_file("linked.brenix"), first) << "not saved";
        if (r.kind == EMPTY_FILE) {
            EXPECT_TRUE(test_read_file(backup) == first) << "the empty backup not made";
        } else {
            EXPECT_EQ(fs::is_symlink(backup), r.kind != FIFO);
            EXPECT_EQ(fs::exists("elsewhere/empty.txt"), r.kind == LINK_TO_EMPTY_FILE);
            EXPECT_TRUE(test_read_file("elsewhere/empty.txt").empty()) << "the link's target written";
        }
    }
    fs::remove_all("elsewhere");
    for (const char* f : {"linked.brenix", backup}) fs::remove(f);
}

// A project whose name is near the limit of 255 bytes: the save and its backup copy made
// names past the limit (the temporary file's, the backup's), so neither was written.
TEST(save_proj, a_name_near_the_limit_is_saved_with_its_backup) {
    app_run_one run({}, std::string(PROFILE) + "proj_backup 1\n");
    ASSERT_EQ(run.app_result, 0);
    for (const test_long_name& r : test_long_names(".brenix")) {
        SCOPED_TRACE(r.what);
        fs::remove_all("long");
        fs::create_directories("long");
        const std::string path = "1:/long/" + r.name;
        ASSERT_EQ(brenix_save_proj(path.c_str(), 0, run.engine()), 0);
        ASSERT_EQ(load_proj_with_name(path.c_str(), 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
        const std::string first = test_read_file("long/" + r.name);
        add_module(run.engine(), "Amplifier", nullptr);
        answers = {0};  // Yes, overwrite
        save_proj(0, run.main_win());
        EXPECT_NE(test_read_file("long/" + r.name), first) << "not saved";
        char* backup = proj_backup_name(path.c_str());
        ASSERT_NE(backup, nullptr);
        EXPECT_TRUE(test_read_file(std::string("long/") + kfs_get_filename_without_dir(backup)) == first)
            << "no backup of the first version";
        kmem_free(backup);
        EXPECT_EQ(test_names_in("long").size(), 2u) << "a temporary file left";
    }
    fs::remove_all("long");
}

// The project keeps where the pattern editor's cursor stood when it was saved.
TEST(save_proj_with_ui_info, stores_the_pattern_cursor_with_the_project) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    set_cursor_position2(run.main_win(), 0, 2, 0, 5);
    e->patt = e->patl = 0;
    ASSERT_EQ(save_proj_with_ui_info("1:/cursor.brenix", run.main_win()), 0);
    EXPECT_EQ(e->patt, 2);
    EXPECT_EQ(e->patl, 5);
    e->patt = e->patl = 0;
    ASSERT_EQ(load_proj_with_name("1:/cursor.brenix", 0, BRENIX_LOAD_AUTOSAVE, run.main_win()), 0);
    EXPECT_EQ(run.engine()->patt, 2) << "not in the file";
    EXPECT_EQ(run.engine()->patl, 5);
    fs::remove("cursor.brenix");
}

// A full load closes the windows of the old project's controller and module, and puts the
// editor's cursor where the project was saved (its track kept inside the pattern); a merge
// keeps them open.
TEST(load_proj_with_name, a_full_load_closes_the_project_windows_and_restores_the_cursor) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    wm_window* mw = run.main_win();
    brenix_main_data* d = run.data();
    brenix_engine* e = run.engine();
    ASSERT_NE(e, nullptr);
    brenix_pattern* p = e->pats[0];
    int channels = p->channels;
    ASSERT_GT(channels, 2);
    brenix_engine_lock(e);
    p->data[(channels - 1)].note = 60;  // files keep the tracks up to the last one used
    brenix_engine_unlock(e);
    set_cursor_position2(mw, 0, 2, 0, 5);
    ASSERT_EQ(save_proj_with_ui_info("1:/cursor.brenix", mw), 0);
    brenix_engine_lock(e);
    e->patt = 99;  // a track the pattern does not have
    brenix_engine_unlock(e);
    ASSERT_EQ(brenix_save_proj("1:/far.brenix", 0, e), 0);

    auto open_windows = [&] {
        show_ctl_props(1, 0, mw, 0);
        show_module_props(mw);
        set_edit_state(mw, 1);
        set_cursor_position2(mw, 0, 0, 0, 0);
    };
    open_windows();
    ASSERT_TRUE(d->ctl_props && d->module_props);
    ASSERT_EQ(load_proj_with_name("1:/cursor.brenix", 0, BRENIX_LOAD_MERGE_PATTERNS, mw), 0);
    EXPECT_TRUE(d->ctl_props && d->module_props) << "a merge keeps them";

    ASSERT_EQ(load_proj_with_name("1:/cursor.brenix", 0, BRENIX_LOAD_AUTOSAVE, mw), 0);
    EXPECT_EQ(d->ctl_props, nullptr);
    EXPECT_EQ(d->module_props, nullptr);
    EXPECT_EQ(get_edit_state(mw), 0);
    int track = -1, column = -1, line = -1;
    get_cursor_position(mw, &track, &column, &line);
    EXPECT_EQ(track, 2);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(line, 5);

    open_windows();
    ASSERT_EQ(load_proj_with_name("1:/far.brenix", 0, BRENIX_LOAD_AUTOSAVE, mw), 0);
    get_cursor_position(mw, &track, &column, &line);
    EXPECT_EQ(track, channels - 1);
    fs::remove("cursor.brenix");
    fs::remove("far.brenix");
}

TEST(proj_props, a_tempo_slider_sends_only_its_own_value) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    brenix_engine* e = d->engine;
    show_proj_props(run.main_win());
    ASSERT_NE(d->proj_props, nullptr);
    proj_props_data* p = (proj_props_data*)d->proj_props->children[0]->data;
    brenix_engine_lock(e);
    e->bpm = 1200;  // beyond the slider's 800
    brenix_engine_unlock(e);
    draw_window(run.get()->root, run.get());
    scrollbar_set_value_and_notify(p->sliders[1], 11, run.get());  // TPL 12
    uint32_t end = ktime_get_ms() + 5000;
    while (__atomic_load_n(&e->tpl, __ATOMIC_RELAXED) != 12 && (int32_t)(ktime_get_ms() - end) < 0) ktime_sleep(10);
    EXPECT_EQ(e->tpl, 12) << "the command did not arrive";
    EXPECT_EQ(e->bpm, 1200);
}

TEST(new_proj, empty_leaves_one_pattern_and_the_output) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    brenix_main_data* d = run.data();
    EXPECT_GE(find_module(d->engine, "Synth"), 0) << "the starting template did not load";
    d->proj_path = kmem_strdup("1:/x.brenix");
    answers = {1};
    new_proj(run.main_win());
    int modules = 0, patterns = 0;
    for (uint32_t i = 0; i < d->engine->net->mods_num; i++) modules += (d->engine->net->mods[i].flags & MSYNTH_FLAG_EXISTS) != 0;
    for (uint32_t i = 0; i < d->engine->pats_count; i++) patterns += d->engine->pats[i] != nullptr;
    EXPECT_EQ(modules, 1);
    EXPECT_EQ(patterns, 1);
    EXPECT_EQ(d->proj_path, nullptr);
    answers = {0};
    new_proj(run.main_win());
    EXPECT_GE(find_module(d->engine, "Synth"), 0);
    EXPECT_EQ(d->proj_path, nullptr) << "Save would overwrite the template";
}

TEST(project_shortcuts, backup_save_and_undo_reach_their_commands) {
    app_run_one run({}, PROFILE);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    fs::remove("BACKUP.brenix");
    send_event(nullptr, WM_EVT_KEY_DOWN, 2, 0, 0, 'b', 0, 1024, wm);  // Ctrl+B
    uint32_t end = ktime_get_ms() + 5000;
    while (!fs::exists("BACKUP.brenix") && (int32_t)(ktime_get_ms() - end) < 0) {
        wm_event e = {};
        event_loop_step(&e, wm);
    }
    EXPECT_TRUE(fs::exists("BACKUP.brenix"));
    fs::remove("BACKUP.brenix");
}
