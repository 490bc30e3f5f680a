// tests/app/net/module_preview_test.cpp: the file dialog's module preview in process (windowless
// device, SDL's dummy audio): regular files only (a FIFO returns at once instead of hanging
// the program), the temporary module a sample, a module file and a text file make, its flags,
// link and MIDI channel, the engine lock held only around the add and the store of a large
// decoded sample, and the selection restored after highlights and the pane's closing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/net/module_preview.h"
#include "app/net/sound_net.h"
#include "app/app_run_support.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_module_file.h"
#include "msynth/msynth_types.h"
#include "widgets/fdialog.h"
#include "widgets/label.h"
#include "wm/wm_window.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_env("3:/module_preview_test_log.txt"));

const std::string WAV = test_data_path("wav/blip8.wav");

std::string real_dir() { return std::filesystem::current_path().string(); }

bool linked_into_output(brenix_engine* e, int mod) {
    msynth_module* out = &e->net->mods[0];
    for (int32_t i = 0; out->input_links && i < out->input_links_num; i++)
        if (out->input_links[i] == mod) return true;
    return false;
}

const char* type_name(brenix_engine* e, int mod) {
    return (const char*)msynth_do_command((uint32_t)mod, MSYNTH_CMD_GET_NAME, e->net);
}

TEST(module_preview_read_file, reads_regular_files_only) {
    std::string dir = test_make_dir("preview_files");
    ASSERT_TRUE(test_write_file(dir + "/text.txt", "hello"));
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        std::string path;
        bool        read;
    } rows[] = {{dir + "/text.txt", true}, {fifo, false}, {dir, false}, {dir + "/missing", false}, {"/dev/zero", false}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.path);
        auto t0 = std::chrono::steady_clock::now();
        uint64_t size = 99;
        void* data = module_preview_read_file(w.path.c_str(), &size);
        // A FIFO without a writer and an endless device must not keep the program waiting.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(data != nullptr, w.read);
        EXPECT_EQ(size, w.read ? 5u : 0u);
        if (data) {
            EXPECT_EQ(memcmp(data, "hello", 5), 0);
        }
        kmem_free(data);
    }
}

// What each file makes: its type, flags, link and MIDI-in channel (from "midi_pc").
TEST(module_preview_make, makes_a_linked_preview_module_of_each_kind) {
    app_run_one r({});
    brenix_engine* e = r.engine();
    ASSERT_NE(e, nullptr);
    int amp = -1;
    ASSERT_EQ(msynth_find_module_type("Amplifier") != nullptr, true);
    brenix_engine_lock(e);
    amp = msynth_add_module(-1, msynth_find_module_type("Amplifier"), "saved amp", 0, 0, 0, 0, 120, 6, e->net);
    brenix_engine_unlock(e);
    ASSERT_GT(amp, 0);
    ASSERT_EQ(brenix_save_module((uint32_t)amp, "1:/preview.brnsynth", 0, e), 0);
    std::string module_file = real_dir() + "/preview.brnsynth";
    ASSERT_TRUE(test_write_file(real_dir() + "/notes.txt", "not a sample"));
    struct row {
        std::string path;
        const char* type;
        const char* name;      // NULL: not checked
        int         midi_pc;   // -2: key unset
        uint32_t    channel;   // MIDI-in bits 1-5
    } rows[] = {
        {WAV, "Sampler", "<psmp>", -2, 0},
        {real_dir() + "/notes.txt", "Sampler", "<psmp>", 2, 3},
        {module_file, "Amplifier", nullptr, -1, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.path);
        if (w.midi_pc == -2) kprofile_remove_key("midi_pc", nullptr);
        else kprofile_set_int_value("midi_pc", w.midi_pc, nullptr);
        uint64_t size = 0;
        void* data = module_preview_read_file(w.path.c_str(), &size);
        ASSERT_NE(data, nullptr);
        int mod = module_preview_make(data, size, e);
        kmem_free(data);
        ASSERT_GT(mod, 0);
        msynth_module* m = &e->net->mods[mod];
        EXPECT_STREQ(type_name(e, mod), w.type);
        if (w.name) {
            EXPECT_STREQ(m->name, w.name);
        }
        EXPECT_EQ(m->flags & 0x10800u, 0x10800u);
        EXPECT_TRUE(linked_into_output(e, mod));
        EXPECT_EQ((m->midi_in_flags >> 1) & 31, w.channel);
        brenix_engine_lock(e);
        msynth_remove_module((uint32_t)mod, e->net);
        brenix_engine_unlock(e);
    }
    kprofile_remove_key("midi_pc", nullptr);
}

// The engine's lock callback, timed: the preview holds the lock only to add, link and store.
struct lock_timer {
    brenix_engine_callback real;
    void*                  real_data;
    int                    locks = 0;
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::duration   held{};
};
lock_timer* timer_now = nullptr;

void timed_callback(uint32_t code, void*, brenix_engine* e) {
    lock_timer* t = timer_now;
    if (code == BRENIX_CB_UNLOCK) t->held += std::chrono::steady_clock::now() - t->since;
    t->real(code, t->real_data, e);
    if (code == BRENIX_CB_LOCK) {
        t->locks++;
        t->since = std::chrono::steady_clock::now();
    }
}

TEST(module_preview_make, a_large_sample_is_decoded_outside_the_engine_lock) {
    std::string wav = real_dir() + "/long.wav";
    int status = -1;
    test_run_output("sox -n -r 48000 -c 2 -b 16 '" + wav + "' synth 120 sine 440 2>&1", &status);
    ASSERT_EQ(status, 0);
    app_run_one r({});
    brenix_engine* e = r.engine();
    ASSERT_NE(e, nullptr);
    lock_timer t;
    t.real = e->callback;
    t.real_data = e->callback_data;
    timer_now = &t;
    e->callback = timed_callback;
    auto t0 = std::chrono::steady_clock::now();
    uint64_t size = 0;
    void* data = module_preview_read_file(wav.c_str(), &size);
    int mod = module_preview_make(data, size, e);
    auto total = std::chrono::steady_clock::now() - t0;
    e->callback = t.real;
    timer_now = nullptr;
    kmem_free(data);
    ASSERT_GT(mod, 0);
    EXPECT_EQ(t.locks, 2);  // the add, then the link
    // Reading, decoding and storing 23 MB take far longer than adding and linking a module.
    EXPECT_LT(t.held * 4, total) << "held " << std::chrono::duration<double, std::milli>(t.held).count() << " ms of "
                                 << std::chrono::duration<double, std::milli>(total).count() << " ms";
}

// [SECTION] The dialog's events

struct preview_run : app_run_one {
    sound_net_data* view = nullptr;  // the net view's record keeps the preview's state
    sound_net_data  own = {};        // stands in while the page has no net view
    wm_window*      pane = nullptr;
    preview_run() : app_run_one({}) {
        view = sound_net_get_data(main_win());
        if (!view && data()) {
            own.main_win = main_win();
            own.main_data = data();
            data()->net_view_data = view = &own;
        }
        pane = new_window("fdialog preview", 0, 0, 300, 0, 0, get()->root, null_handler, get());
    }
    ~preview_run() {
        if (data() && data()->net_view_data == &own) data()->net_view_data = nullptr;
    }
    void send(int32_t type, const std::string& path = "") {
        fdialog_preview_event ev = {};
        ev.type = type;
        ev.path = path.empty() ? nullptr : path.c_str();
        ev.win = pane;
        ev.user_data = main_win();
        EXPECT_EQ(module_preview_handler(&ev, get()), 0);
    }
};

TEST(module_preview_handler, highlights_replace_the_module_and_closing_restores_the_selection) {
    preview_run r;
    brenix_engine* e = r.engine();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(r.pane, nullptr);
    ASSERT_NE(r.view, nullptr);
    e->sels = 0;
    e->lgen = -1;
    r.send(FDIALOG_PREVIEW_OPEN);
    EXPECT_GT(r.pane->ysize, 0);
    ASSERT_EQ(r.pane->children_count, 1);
    EXPECT_STREQ(r.pane->children[0]->name, "Preview piano");

    r.send(FDIALOG_PREVIEW_FILE, WAV);
    int first = r.view->preview_module;
    ASSERT_GT(first, 0);
    EXPECT_EQ(e->sels, first);
    EXPECT_EQ(e->lgen, first);
    ASSERT_TRUE(test_write_file(real_dir() + "/other.txt", "text"));
    r.send(FDIALOG_PREVIEW_FILE, real_dir() + "/other.txt");
    int second = r.view->preview_module;
    ASSERT_GT(second, 0);
    // The first one went before the second was made (it may reuse the slot).
    int previews = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++)
        if (msynth_get_module(i, e->net) && (e->net->mods[i].flags & MSYNTH_FLAG_PREVIEW)) previews++;
    EXPECT_EQ(previews, 1);

    r.send(FDIALOG_PREVIEW_CLOSE);
    EXPECT_EQ(r.view->preview_module, 0);
    EXPECT_EQ(msynth_get_module((uint32_t)second, e->net), nullptr);
    EXPECT_EQ(e->sels, 0);
    EXPECT_EQ(e->lgen, -1);
    EXPECT_EQ(r.pane->ysize, 0);
    EXPECT_EQ(r.pane->children_count, 0);
}

TEST(module_preview_handler, refuses_without_the_main_window) {
    app_run_one r({});
    fdialog_preview_event ev = {};
    ev.type = FDIALOG_PREVIEW_FILE;
    ev.path = WAV.c_str();
    EXPECT_EQ(module_preview_handler(&ev, r.get()), 1);
}

}  // namespace
