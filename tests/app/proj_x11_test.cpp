// tests/app/proj_x11_test.cpp: the main menu, the about box, the project properties, the
// file dialogs, the overwrite question with the backup copy and the Cancel of a running WAV
// export, on the test's own Xvfb by real clicks and keys (xdotool). A timer of the test
// publishes where the dialogs' fields and buttons are, since the main thread is inside their
// modal loops meanwhile.
// Pictures: proj_x11_*.png in the test's folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/proj_cmds.h"
#include "app/proj_props.h"
#include "app_process_support.h"
#include "app_x11_support.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_pattern.h"
#include "widgets/fdialog.h"
#include "wm/wm_event.h"
#include "wm/x11_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new app_x11_env("3:/proj_x11_test_log.txt"));

const char* const PROFILE =
    "softrender 1\nnosws 1\nwidth 1024\nheight 720\nauto_session_restore 1\nstartmsg 1\nproj_backup 1\n";

// Screen points of the dialogs' widgets, published by a timer on the main thread.
struct points {
    std::mutex                                         m;
    std::map<std::string, std::pair<int, int>>         at;
    void set(const std::string& name, wm_window* w) {
        std::lock_guard<std::mutex> g(m);
        if (w && w->visible)
            at[name] = {w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2};
        else
            at.erase(name);
    }
    bool get(const std::string& name, int* x, int* y) {
        std::lock_guard<std::mutex> g(m);
        auto i = at.find(name);
        if (i == at.end()) return false;
        *x = i->second.first;
        *y = i->second.second;
        return true;
    }
};

void watch(void* user_data, wm_timer*, window_manager* wm) {
    points* p = (points*)user_data;
    wm_window* fd = find_window_by_handler(wm->root, fdialog_handler);
    fdialog_data* f = fd ? (fdialog_data*)fd->data : nullptr;
    p->set("name", f ? f->name_field : nullptr);
    p->set("ok", f ? f->ok_button : nullptr);
    wm_window* ex = find_window_by_handler(wm->root, export_wav_handler);
    p->set("cancel", ex ? ((export_wav_data*)ex->data)->cancel : nullptr);
}

// Steps that open the main menu by its button.
std::vector<std::vector<std::string>> menu_open(wm_window* button) {
    return {{"mousemove", "--window", "WIN", std::to_string(button->screen_x + button->xsize / 2),
             std::to_string(button->screen_y + button->ysize / 2), "click", "1"},
            {"sleep", "400"}};
}

// Steps that choose main-menu item k by the menu button and the keyboard.
std::vector<std::vector<std::string>> menu_item(wm_window* button, int k) {
    std::vector<std::vector<std::string>> s = menu_open(button);
    for (int i = 0; i <= k; i++) s.push_back({"key", "Down"});
    s.push_back({"key", "Return"});
    return s;
}

std::vector<std::vector<std::string>> operator+(std::vector<std::vector<std::string>> a,
                                                const std::vector<std::vector<std::string>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string read_virtual(const char* path) {
    char* real = kfs_make_filename(path, 1);
    std::string s = real ? test_read_file(real) : "";
    kmem_free(real);
    return s;
}

TEST(proj_x11, menu_about_save_overwrite_backup_and_export_cancel) {
    // Files of an earlier run would bring overwrite questions the steps do not expect.
    for (auto& f : fs::directory_iterator("."))
        if (f.path().extension() == ".brenix" || f.path().extension() == ".wav") fs::remove(f.path());
    app_run_one run({}, PROFILE, 1024, 720);
    ASSERT_EQ(run.app_result, 0);
    window_manager* wm = run.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW) << "no X window";
    brenix_main_data* d = run.data();
    points pts;
    add_timer(watch, &pts, 50, wm);
    x_user user(sdl_window_xid(wm));
    user.locate = [&pts](const std::string& name, int* x, int* y) { return pts.get(name, x, y); };
    auto idle = [&] { return !user.busy; };
    turn_until(wm, [] { return false; }, 300);

    // The menu and the about box.
    user.run(menu_open(d->menu_button) + std::vector<std::vector<std::string>>{
                 {"sleep", "500"}, {"import", "-window", "root", "proj_x11_menu.png"}, {"key", "Escape"},
                 {"sleep", "300"}} +
             menu_item(d->menu_button, 12) +
             std::vector<std::vector<std::string>>{
                 {"sleep", "700"}, {"import", "-window", "root", "proj_x11_about.png"}, {"key", "Return"}});
    ASSERT_TRUE(turn_until(wm, idle, USER_WAIT_MS));

    // Project properties: opened from the menu, closed by Escape and kept for the next time.
    user.run(menu_item(d->menu_button, 6) +
             std::vector<std::vector<std::string>>{{"sleep", "600"},
                                                   {"import", "-window", "root", "proj_x11_props.png"},
                                                   {"key", "Escape"}, {"sleep", "300"}});
    ASSERT_TRUE(turn_until(wm, idle, USER_WAIT_MS));
    ASSERT_NE(d->proj_props, nullptr);
    EXPECT_TRUE(d->proj_props->flags & WIN_FLAG_HIDDEN) << "Escape did not close it";

    // Save as: the file dialog names the file (typed after the name it proposes).
    user.run(menu_item(d->menu_button, 4) +
             std::vector<std::vector<std::string>>{{"at", "name"}, {"type", "song1"},
                                                   {"sleep", "300"},
                                                   {"import", "-window", "root", "proj_x11_save_dialog.png"},
                                                   {"at", "ok"}});
    ASSERT_TRUE(turn_until(wm, idle, USER_WAIT_MS));
    ASSERT_NE(d->proj_path, nullptr);
    EXPECT_NE(strstr(d->proj_path, "song1.brenix"), nullptr) << d->proj_path;
    std::string path = d->proj_path;
    std::string first = read_virtual(path.c_str());
    ASSERT_GT(first.size(), 100u);
    char* backup = proj_backup_name(path.c_str());
    std::string backup_path = backup;
    kmem_free(backup);

    // Save asks every time; Yes makes the backup once, from the first version.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        brenix_new_pattern(16, 1, 100 + round * 20, 0, 0, d->engine);
        user.run(menu_item(d->menu_button, 3) +
                 std::vector<std::vector<std::string>>{
                     {"sleep", "600"},
                     {"import", "-window", "root", round ? "proj_x11_overwrite2.png" : "proj_x11_overwrite.png"},
                     {"key", "Return"}});
        ASSERT_TRUE(turn_until(wm, idle, USER_WAIT_MS));
        EXPECT_EQ(read_virtual(backup_path.c_str()), first) << "the backup is not the first version";
        EXPECT_NE(read_virtual(path.c_str()), first) << "Yes did not save";
    }
    // Escape (no Yes) leaves the file and its backup alone.
    std::string second = read_virtual(path.c_str());
    brenix_new_pattern(16, 1, 200, 0, 0, d->engine);
    user.run(menu_item(d->menu_button, 3) +
             std::vector<std::vector<std::string>>{{"sleep", "600"}, {"key", "Escape"}});
    ASSERT_TRUE(turn_until(wm, idle, USER_WAIT_MS));
    EXPECT_EQ(read_virtual(path.c_str()), second);
    EXPECT_EQ(read_virtual(backup_path.c_str()), first);

    // The progress window draws its bar straight on the screen.
    wm_window* pw = export_wav_open(d->win);
    ASSERT_NE(pw, nullptr);
    draw_window(wm->root, wm);
    export_wav_progress(pw->data, 128);
    turn_until(wm, [] { return false; }, 200);  // presented on the next frames
    int G = wm->ui_space;
    EXPECT_EQ(pixel(wm, pw->screen_x + G + 1, pw->screen_y + G + 1), wm->color2 & 0xFFFFFF) << "no bar";
    EXPECT_NE(pixel(wm, pw->screen_x + pw->xsize - G - 2, pw->screen_y + G + 1), wm->color2 & 0xFFFFFF)
        << "the bar is longer than the progress";
    export_wav_close(pw, wm);

    // A long song: the WAV export is cancelled by its progress window's button.
    int p = brenix_new_pattern(20000, 1, 0, 60, 0, d->engine);
    ASSERT_GE(p, 0);
    brenix_export_set_wav_limit(200u << 20);
    user.run(menu_item(d->menu_button, 5) +
             std::vector<std::vector<std::string>>{
                 {"sleep", "400"}, {"key", "Down"}, {"key", "Down"}, {"key", "Return"}, {"sleep", "600"},
                 {"import", "-window", "root", "proj_x11_export_format.png"}, {"key", "Return"},
                 {"at", "name"}, {"type", "out"}, {"at", "ok"}, {"sleep", "800"},
                 {"import", "-window", "root", "proj_x11_export.png"}, {"at", "cancel"}});
    ASSERT_TRUE(turn_until(wm, idle, USER_WAIT_MS));
    EXPECT_FALSE(app_export_running());
    std::string wav = (fs::path(path.substr(0, path.rfind('/') + 1)) / "out.wav").string();
    char* real = kfs_make_filename(wav.c_str(), 1);
    wav_info w = read_wav_info(real);
    kmem_free(real);
    EXPECT_GT(w.frames, 0) << "nothing written";
    EXPECT_LT(w.frames, (200l << 20) / 4 - 1) << "Cancel did not stop the export";
    EXPECT_EQ(find_window_by_handler(wm->root, export_wav_handler), nullptr) << "the progress window stayed";
    brenix_export_set_wav_limit(0);
    user.join();
}

}  // namespace
