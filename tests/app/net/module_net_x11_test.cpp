// tests/app/net/module_net_x11_test.cpp: the module operations as the user reaches them, on the
// test's own Xvfb with xdotool (its steps on a std::thread, SDL_VIDEODRIVER unset) and the
// sound through ALSA's file plugin: a double click on empty net space and OK in the selector
// put a box there; the right-click menu copies it into the clipboard file; Ctrl+C and Ctrl+V
// copy a module through that file; in "Load module" a highlighted WAV plays from the preview,
// is heard in the file the plugin writes, and the old selection is back after closing.
// Screenshots: module_net_x11_*.png in the test's folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/brenix_main.h"
#include "app/net/module_ops.h"
#include "app/net/module_selector.h"
#include "app/net/sound_net.h"
#include "app/app_run_support.h"
#include "app/app_x11_support.h"
#include "base/kfs.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth_types.h"
#include "widgets/fdialog.h"
#include "widgets/list.h"
#include "wm/wm_event.h"

namespace {

// The ALSA file plugin writes into a FIFO: the null device beneath it keeps no time, so a file
// would grow by gigabytes while the test waits.
std::string out_fifo() { return std::filesystem::current_path().string() + "/module_net_x11_out.fifo"; }

// Reads the stream (32-bit float) the plugin writes until stopped: samples above a tenth of
// full scale, counted.
struct fifo_listener {
    std::thread       t;
    std::atomic<bool> stop{false};
    std::atomic<long> loud{0};
    std::atomic<long> read_bytes{0};
    void start() {
        t = std::thread([this] {
            int fd = open(out_fifo().c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0) return;
            float buf[4096];
            while (!stop) {
                ssize_t n = read(fd, buf, sizeof(buf));
                if (n <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                read_bytes += n;
                for (ssize_t i = 0; i < n / 4; i++) loud += fabsf(buf[i]) > 0.1f;
            }
            close(fd);
        });
    }
    ~fifo_listener() {
        stop = true;
        if (t.joinable()) t.join();
    }
};

// ALSA's file plugin over the null device, into the FIFO.
class net_x11_env : public app_x11_env {
public:
    net_x11_env() : app_x11_env("3:/module_net_x11_test_log.txt") {}
    void before_sound() override {
        // alsa-lib reads only this file: the null device the plugin writes beside is defined here.
        std::string conf = "pcm.null { type null }\n"
                           "pcm.brx_play { type file slave.pcm \"null\" file \"" + out_fifo() + "\" format \"raw\" }\n";
        test_write_file("module_net_x11_asoundrc", conf);
        setenv("ALSA_CONFIG_PATH", (std::filesystem::current_path().string() + "/module_net_x11_asoundrc").c_str(), 1);
    }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new net_x11_env);

const char* const NET_PROFILE = "softrender 1\nnosws 1\nwidth 1024\nheight 720\n";

int type_of(const char* name) {
    for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM; i++) {
        const msynth_type_info* t = msynth_get_type_info(i);
        if (t && t->name && !strcmp(t->name, name)) return (int)i;
    }
    return -1;
}

int count_of_type(brenix_engine* e, const char* type) {
    int n = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) {
        if (!msynth_get_module(i, e->net)) continue;
        const char* t = (const char*)msynth_do_command(i, MSYNTH_CMD_GET_NAME, e->net);
        n += t && !strcmp(t, type);
    }
    return n;
}

struct net_run : app_run_one {
    explicit net_run(const std::string& profile) : app_run_one({}, profile, 1024, 720) {}
    sound_net_data* view() { return sound_net_get_data(main_win()); }
};

// A point of the net view that no box covers, as window pixels of the view.
bool empty_point(sound_net_data* v, int* x, int* y) {
    for (int py = v->win->ysize * 3 / 4; py > v->win->ysize / 4; py -= 16)
        for (int px = v->win->xsize * 3 / 4; px > v->win->xsize / 4; px -= 16)
            if (sound_net_redraw(v, px, py, 0) == SOUND_NET_HIT_NONE) {
                *x = px;
                *y = py;
                return true;
            }
    return false;
}

TEST(module_net_x11, selector_menu_and_clipboard_keys) {
    net_run run(NET_PROFILE);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW) << "no X window";
    brenix_engine* e = run.engine();
    sound_net_data* v = run.view();
    ASSERT_TRUE(e && v);
    x_user user(sdl_window_xid(wm));
    turn_until(wm, [] { return false; }, 300);
    int px, py;
    ASSERT_TRUE(empty_point(v, &px, &py));
    int sx = v->win->screen_x + px, sy = v->win->screen_y + py;

    // A double click on empty space opens the selector; Amplifier and OK put the box there.
    user.click_at(sx, sy, 1, 2);
    ASSERT_TRUE(turn_until(wm, [&] { return v->selector_win && v->selector_win->visible; })) << "no selector";
    wm_window* sel = v->selector_win->children[0];
    module_selector_data* sd = (module_selector_data*)sel->data;
    turn_until(wm, [] { return false; }, 300);
    save_png(wm, "module_net_x11_selector");
    list_data* ld = (list_data*)sd->list->data;
    int row = type_of("Amplifier");
    ASSERT_GT(ld->row_ysize, 0);
    user.click_at(sd->list->screen_x + sd->list->xsize / 2,
                  sd->list->screen_y + row * ld->row_ysize + ld->row_ysize / 2 - list_get_items(sd->list)->scroll);
    ASSERT_TRUE(turn_until(wm, [&] { return list_get_selected(sd->list) == row; }));
    user.click(sd->ok);
    ASSERT_TRUE(turn_until(wm, [&] { return count_of_type(e, "Amplifier") == 1; })) << "no module added";
    int amp = e->sels;
    EXPECT_FALSE(v->selector_win->visible);
    turn_until(wm, [] { return false; }, 300);
    EXPECT_EQ(sound_net_redraw(v, px, py, 0), amp) << "the box is not where the double click was";
    save_png(wm, "module_net_x11_added");

    // The right-click menu: item 7 (Copy) writes the clipboard file.
    kfs_remove_file(MODULE_CLIPBOARD_PATH);
    user.click_at(sx, sy, 3);
    user.run({{"sleep", "800"},
              {"import", "-window", "root", "module_net_x11_menu.png"},
              {"key", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"}});
    EXPECT_TRUE(turn_until(wm, [&] { return kfs_get_file_size(MODULE_CLIPBOARD_PATH) > 0; }, 10000))
        << "Copy in the menu wrote no clipboard file";
    user.join();

    // Ctrl+C and Ctrl+V on the selected box.
    kfs_remove_file(MODULE_CLIPBOARD_PATH);
    user.click_at(sx, sy);
    turn_until(wm, [&] { return !user.busy; });
    ASSERT_EQ(e->sels, amp);
    user.key("ctrl+c");
    EXPECT_TRUE(turn_until(wm, [&] { return kfs_get_file_size(MODULE_CLIPBOARD_PATH) > 0; })) << "Ctrl+C";
    user.key("ctrl+v");
    EXPECT_TRUE(turn_until(wm, [&] { return count_of_type(e, "Amplifier") == 2; })) << "Ctrl+V";
    turn_until(wm, [] { return false; }, 300);
    save_png(wm, "module_net_x11_pasted");
    user.join();
}

// [SECTION] Preview

// Steps of the preview test, run by a timer inside the file dialog's modal loop.
struct preview_steps {
    net_run*   run = nullptr;
    x_user*    user = nullptr;
    int        step = 0;
    int        module = 0;      // the preview module that played
    uint32_t   note_time = 0;
    std::string name;
};

void preview_timer(void* data, wm_timer*, window_manager* wm) {
    preview_steps* s = (preview_steps*)data;
    if (s->user->busy) return;
    brenix_engine* e = s->run->engine();
    sound_net_data* v = s->run->view();
    wm_window* fw = find_window_by_handler(fdialog_handler, wm);
    fdialog_data* fd = fw ? (fdialog_data*)fw->data : nullptr;
    if (!fd || !fd->file_list) return;
    if (s->step == 0) {  // highlight the WAV in the list
        klist_data* items = list_get_items(fd->file_list);
        list_data* ld = (list_data*)fd->file_list->data;
        if (!items || !ld || ld->row_ysize <= 0) return;
        for (uint32_t i = 0; i < items->count; i++) {
            const char* t = klist_get_item(i, items);
            if (!t || strncmp(t, s->name.c_str(), s->name.size())) continue;
            list_select_item(fd->file_list, (int)i, true);
            draw_window(fd->file_list, wm);
            int y = fd->file_list->screen_y + (int)i * ld->row_ysize + ld->row_ysize / 2 - items->scroll;
            s->user->click_at(fd->file_list->screen_x + fd->file_list->xsize / 3, y);
            s->step = 1;
            return;
        }
    } else if (s->step == 1 && v->preview_module > 0) {  // play it
        s->module = v->preview_module;
        save_png(wm, "module_net_x11_preview");
        brenix_command c = {};
        c.n.note = 60;
        c.n.vel = 129;
        c.n.mod = (uint16_t)(s->module + 1);
        brenix_send_command(&c, e);
        s->note_time = ktime_get_ms();
        s->step = 2;
    } else if (s->step == 2 && ktime_get_ms() - s->note_time > 1500) {  // stop and close
        brenix_command c = {};
        c.n.note = 128;
        c.n.mod = (uint16_t)(s->module + 1);
        brenix_send_command(&c, e);
        s->user->key("Escape");
        s->step = 3;
    }
}

TEST(module_net_x11, preview_plays_the_highlighted_wav_and_restores_the_selection) {
    std::string name = "module_net_x11_tone.wav";
    int status = -1;
    test_run_output("sox -n -r 44100 -c 1 -b 16 " + name + " synth 3 sine 440 vol 0.5 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::filesystem::remove(out_fifo());
    ASSERT_EQ(mkfifo(out_fifo().c_str(), 0600), 0);
    fifo_listener ears;
    ears.start();
    {
        net_run run(std::string(NET_PROFILE) + "audiodriver alsa\naudiodevice brx_play\nfpreview 1\n");
        ASSERT_EQ(run.app_result, 0);
        window_manager* wm = run.get();
        ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW) << "no X window";
        brenix_engine* e = run.engine();
        ASSERT_TRUE(e && run.view());
        int amp = -1;
        ASSERT_EQ(module_add_new(type_of("Amplifier"), 0, 1, run.main_win()), 0);
        amp = e->sels;
        x_user user(sdl_window_xid(wm));
        preview_steps s;
        s.run = &run;
        s.user = &user;
        s.name = name;
        int timer = add_timer(preview_timer, &s, 100, wm);
        EXPECT_EQ(module_load(nullptr, 1, 0, run.main_win()), -1);  // cancelled
        remove_timer(timer, wm);
        user.join();
        EXPECT_EQ(s.step, 3);
        EXPECT_GT(s.module, 0);
        EXPECT_EQ(e->sels, amp) << "the selection before the dialog is not back";
        EXPECT_EQ(run.view()->preview_module, 0);
        EXPECT_EQ(count_of_type(e, "Sampler"), 0) << "the preview module stayed";
    }
    ears.stop = true;
    ears.t.join();
    EXPECT_GT(ears.read_bytes.load(), 0) << "nothing came through ALSA";
    EXPECT_GT(ears.loud.load(), 44100) << "the preview was not heard";
}

}  // namespace
