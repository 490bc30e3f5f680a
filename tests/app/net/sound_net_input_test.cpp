// tests/app/net/sound_net_input_test.cpp: the net view of the main window in process (windowless
// device) driven by pointer and key events as the dispatcher hands them to its handler: a
// module drag snaps toward minus infinity and is one undo step, a view drag stops with the
// outermost module on the opposite edge, the wheel's modifiers, the copy key, the two
// settings files read at creation and written at closing, and a link at the name of each
// file of the editor's own replaced, never written through.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/net/module_ops.h"
#include "app/net/sound_net.h"
#include "app/app_run_support.h"
#include "base/kfs.h"
#include "msynth/msynth.h"
#include "wm/wm_keymap.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new app_env("1:/sound_net_input_log.txt"));

struct net_run : app_run_one {
    explicit net_run(const std::string& profile = "nowin 1\n") : app_run_one({}, profile, 900, 700) {}
    sound_net_data* view() { return data() ? (sound_net_data*)data()->net_view_data : nullptr; }
    // An event at window point (x, y) of the net view.
    int send(int type, int x, int y, int key, int flags = 0) {
        sound_net_data* d = view();
        wm_event ev{};
        ev.type = (uint16_t)type;
        ev.flags = (uint16_t)flags;
        ev.x = (int16_t)(x + d->win->screen_x);
        ev.y = (int16_t)(y + d->win->screen_y);
        ev.key = (uint16_t)key;
        ev.window = d->win;
        return sound_net_win_handler(&ev, get());
    }
    void lock() { main_engine_callback(BRENIX_CB_LOCK, data(), engine()); }
    void unlock() { main_engine_callback(BRENIX_CB_UNLOCK, data(), engine()); }
    int add(int x, int y) {
        lock();
        int m = msynth_add_module(-1, nullptr, nullptr, 0, x, y, 0, 125, 6, engine()->net);
        unlock();
        return m;
    }
    void screen(int mod, int* x, int* y) {
        msynth_module* m = &engine()->net->mods[mod];
        sound_net_to_screen(m->x, m->y, view()->win->xsize, view()->win->ysize, engine(), x, y);
    }
};

void write_file(const char* path, std::vector<uint8_t> bytes) {
    kfs_fd f = kfs_open(path, "wb");
    ASSERT_NE(f, 0u);
    if (!bytes.empty()) kfs_write(bytes.data(), 1, bytes.size(), f);
    kfs_close(f);
}

std::vector<uint8_t> read_file(const char* path) {
    std::vector<uint8_t> b(16);
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return {};
    b.resize(kfs_read(b.data(), 1, b.size(), f));
    kfs_close(f);
    return b;
}

TEST(sound_net_input, a_module_drag_snaps_toward_minus_infinity_and_undoes_as_one_step) {
    net_run r;
    ASSERT_NE(r.view(), nullptr);
    brenix_engine* e = r.engine();
    e->mzoo = 256;
    e->mxof = e->myof = 0;
    int m = r.add(0, 600);
    r.view()->show_layers = 0;  // the column would cover the box at the left edge
    r.view()->snap = 1;         // whatever an earlier run left in the settings file
    ASSERT_EQ(r.view()->grid_x, 16) << "\"mgrid\" 64";
    int x, y;
    r.screen(m, &x, &y);
    ASSERT_EQ(sound_net_redraw(r.view(), x, y, 0), m);
    r.send(WM_EVT_MOUSE_DOWN, x, y, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(e->sels, m);
    int w = r.view()->win->xsize;
    int dx = -1;
    while (sound_net_delta(dx, w, e) > -3) dx--;  // a few net units left of 0
    int64_t unsnapped = sound_net_delta(dx, w, e);
    ASSERT_GT(unsnapped, -16);
    r.send(WM_EVT_MOUSE_MOVE, x + dx, y, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(e->net->mods[m].x, -16) << "floored, not truncated toward 0";
    EXPECT_EQ(e->net->mods[m].y, 592) << "600 floored to the grid";
    r.send(WM_EVT_MOUSE_UP, x + dx, y, MOUSE_BUTTON_LEFT);
    execute_undo(&e->undo);
    EXPECT_EQ(e->net->mods[m].x, 0) << "the drag is one undo step";
    EXPECT_EQ(e->net->mods[m].y, 600);
}

TEST(sound_net_input, a_view_drag_stops_with_the_outermost_module_on_the_opposite_edge) {
    net_run r;
    brenix_engine* e = r.engine();
    int a = r.add(-3000, 100), b = r.add(4000, 9000);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    e->mzoo = 512;
    e->mxof = e->myof = 0;
    sound_net_data* d = r.view();
    int32_t min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    for (uint32_t i = 0; i < e->net->mods_num; i++)
        if (msynth_module* m = msynth_get_module(i, e->net)) {
            min_x = std::min(min_x, m->x), max_x = std::max(max_x, m->x);
            min_y = std::min(min_y, m->y), max_y = std::max(max_y, m->y);
        }
    int64_t half = 131072 / 512;
    struct row {
        int dx, dy;
    } rows[] = {{30000, 30000}, {-30000, -30000}};
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.dx);
        e->mxof = e->myof = 0;
        r.send(WM_EVT_MOUSE_DOWN, 2, d->win->ysize / 2, MOUSE_BUTTON_MIDDLE);
        for (int k = 1; k <= 4; k++)
            r.send(WM_EVT_MOUSE_MOVE, 2 + rw.dx * k / 4, d->win->ysize / 2 + rw.dy * k / 4, MOUSE_BUTTON_MIDDLE);
        r.send(WM_EVT_MOUSE_UP, 0, 0, MOUSE_BUTTON_MIDDLE);
        if (rw.dx > 0) {  // offsets grew: the right and bottom edges meet the smallest module
            EXPECT_EQ(512 + half - e->mxof, min_x);
            EXPECT_EQ(512 + half - e->myof, min_y);
        } else {
            EXPECT_EQ(512 - half - e->mxof, max_x);
            EXPECT_EQ(512 - half - e->myof, max_y);
        }
    }
}

TEST(sound_net_input, wheel_modifiers) {
    net_run r;
    brenix_engine* e = r.engine();
    int m = r.add(512, 300);
    e->sels = m;
    struct row {
        int    flags, key;
        int    zoom_before, zoom, mscl, scale;  // expected after one turn
    } rows[] = {
        {0, MOUSE_BUTTON_SCROLLUP, 256, 288, 256, 256},
        {0, MOUSE_BUTTON_SCROLLDOWN, 40, 32, 256, 256},  // floor 32
        {0, MOUSE_BUTTON_SCROLLUP, 0, 64, 256, 256},     // MZOO 0 from a file counts as 32
        {WM_EVT_FLAG_SHIFT, MOUSE_BUTTON_SCROLLUP, 256, 256, 288, 256},
        {WM_EVT_FLAG_CTRL, MOUSE_BUTTON_SCROLLDOWN, 256, 256, 256, 224},
        {WM_EVT_FLAG_SHIFT | WM_EVT_FLAG_CTRL, MOUSE_BUTTON_SCROLLUP, 256, 256, 288, 288},
        {WM_EVT_FLAG_ALT, MOUSE_BUTTON_SCROLLUP, 256, 256, 256, 256},
        {0, MOUSE_BUTTON_SCROLLUP, SOUND_NET_ZOOM_MAX, SOUND_NET_ZOOM_MAX, 256, 256},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(std::to_string(rw.flags) + " " + std::to_string(rw.key) + " " + std::to_string(rw.zoom_before));
        e->mzoo = rw.zoom_before;
        e->mscl = 256;
        e->net->mods[m].scale = 256;
        r.send(WM_EVT_MOUSE_DOWN, 5, 5, rw.key, rw.flags);
        EXPECT_EQ(e->mzoo, rw.zoom);
        EXPECT_EQ(e->mscl, rw.mscl);
        EXPECT_EQ(e->net->mods[m].scale, rw.scale);
    }
    for (int32_t from_file : {0, -1, 31, SOUND_NET_ZOOM_MAX + 1, INT32_MAX}) {  // a drawn view keeps it in range
        e->mzoo = from_file;
        r.send(WM_EVT_DRAW, 0, 0, 0);
        EXPECT_EQ(e->mzoo, from_file < SOUND_NET_ZOOM_MIN ? SOUND_NET_ZOOM_MIN : SOUND_NET_ZOOM_MAX) << from_file;
    }
    e->net->mods[m].scale = 100;
    r.send(WM_EVT_MOUSE_DOWN, 5, 5, MOUSE_BUTTON_SCROLLUP, WM_EVT_FLAG_CTRL);
    EXPECT_EQ(e->net->mods[m].scale, 132);
    execute_undo(&e->undo);
    EXPECT_EQ(e->net->mods[m].scale, 100) << "the module scale is one undo step";
}

TEST(sound_net_input, the_copy_key_saves_a_module_but_not_the_output) {
    net_run r;
    brenix_engine* e = r.engine();
    const char* clip = "1:/.brenix_clipboard.brnsynth";
    kfs_remove_file(clip);
    for (int sel : {0, -1, 1000}) {
        e->sels = sel;
        EXPECT_EQ(r.send(WM_EVT_KEY_DOWN, 0, 0, 'c', WM_EVT_FLAG_CTRL), 1);
        EXPECT_EQ(kfs_get_file_size(clip), 0u) << "copied with module " << sel << " selected";
    }
    e->sels = r.add(300, 300);
    r.send(WM_EVT_KEY_DOWN, 0, 0, 'c', WM_EVT_FLAG_CTRL);
    EXPECT_GT(kfs_get_file_size(clip), 0u);
    EXPECT_EQ(r.send(WM_EVT_KEY_DOWN, 0, 0, 'q', 0), 0) << "other keys pass on";
    kfs_remove_file(clip);
}

TEST(sound_net_input, settings_and_layer_files_round_trip) {
    const char* settings = "2:/.brenix_soundnet";
    const char* layers = "2:/.brenix_show_layers";
    struct row {
        std::vector<uint8_t> file;
        int                  columns, snap;
    } rows[] = {{{7}, 4, 1}, {{}, 1, 1}, {{0, 0}, 1, 0}, {{3, 1}, 3, 1}, {{200, 0xFE}, 4, 0}};
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.columns * 10 + rw.snap);
        if (rw.file.empty()) kfs_remove_file(settings);
        else write_file(settings, rw.file);
        write_file(layers, {1});
        {
            net_run r;
            ASSERT_NE(r.view(), nullptr);
            sound_net_main_data* c = (sound_net_main_data*)r.data()->net_container_data;
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->ctls_columns, rw.columns);
            EXPECT_EQ(r.view()->snap, rw.snap);
            EXPECT_EQ(r.view()->show_layers, 1);
            r.view()->show_layers = 0;
        }
        EXPECT_EQ(read_file(settings), (std::vector<uint8_t>{(uint8_t)rw.columns, (uint8_t)rw.snap}));
        EXPECT_EQ(kfs_get_file_size(layers), 0u) << "the marker is removed with the column hidden";
    }
    {
        net_run r;
        EXPECT_EQ(r.view()->show_layers, 0);
        r.view()->show_layers = 1;
    }
    EXPECT_EQ(read_file(layers), (std::vector<uint8_t>{1}));
}

// The module clipboard (the copy key and the module menu's Copy), the settings and the layer
// marker are the net editor's own files at fixed names: a link there (one unpacked into a
// folder can name any file of the user) is replaced by the file written, and the file it
// names keeps its bytes. The settings and the marker are written when the view closes.
TEST(sound_net_input, own_files_replace_a_link_at_their_name) {
    auto module_file = [](const std::string& s) { return s.compare(0, 4, "BSYN") == 0; };
    struct row {
        const char*                             name;
        const char*                             path;
        std::function<void(net_run&)>           write;  // nullptr: written at the close
        std::function<bool(const std::string&)> holds;
    } rows[] = {
        {"the copy key", MODULE_CLIPBOARD_PATH,
         [](net_run& r) { r.send(WM_EVT_KEY_DOWN, 0, 0, 'c', WM_EVT_FLAG_CTRL); }, module_file},
        {"the menu's copy", MODULE_CLIPBOARD_PATH,
         [](net_run& r) { EXPECT_EQ(module_copy_selected(0, r.main_win()), 0); }, module_file},
        {"the settings", "2:/.brenix_soundnet", nullptr, [](const std::string& s) { return s.size() == 2; }},
        {"the layer marker", "2:/.brenix_show_layers", nullptr, [](const std::string& s) { return s == "\x01"; }},
    };
    for (int l = 0; l < 2; l++) {
        const test_foreign& link = test_foreign_rows[l];
        auto check = [&](const row& rw) {
            SCOPED_TRACE(std::string(rw.name) + ", " + link.what);
            auto [dir, name] = test_dir_and_name(rw.path);
            EXPECT_TRUE(rw.holds(test_link_replaced(dir, name, link)));
            unlink((dir + "/" + name).c_str());
        };
        auto put = [&](const row& rw) {
            auto [dir, name] = test_dir_and_name(rw.path);
            unlink((dir + "/" + name).c_str());
            return test_put_foreign(dir, name, link);
        };
        {
            net_run r;
            ASSERT_NE(r.view(), nullptr);
            r.engine()->sels = r.add(300, 300);
            for (const row& rw : rows) {
                ASSERT_TRUE(put(rw));
                if (!rw.write) continue;
                rw.write(r);
                check(rw);
            }
            r.view()->show_layers = 1;
        }
        for (const row& rw : rows)
            if (!rw.write) check(rw);
        for (const row& rw : rows) std::filesystem::remove_all(test_dir_and_name(rw.path).first + "/else");
    }
}

TEST(sound_net_input, size_keys_and_a_view_one_button_high_divide_by_nothing) {
    // "mgrid" 0 and 1000, a box divider and height multiplier of 0: clamped when read.
    struct row {
        const char* keys;
        int         grid;
    } rows[] = {{"mgrid 0\nsynth_xsize_divider 0\nsynth_ysize_multiplier 0\nsynth_min_xsize 0\n", 64},
                {"mgrid 1000\nsynth_xsize_divider -3\nsynth_max_xsize 0\n", 8},
                {"mgrid 7\n", 64}};
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.keys);
        net_run r(std::string("nowin 1\n") + rw.keys);
        sound_net_data* d = r.view();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->grid_x, rw.grid);
        EXPECT_EQ(d->grid_y, rw.grid);
        int m = r.add(512, 512);
        int x, y;
        r.screen(m, &x, &y);
        d->show_layers = 0;
        EXPECT_EQ(sound_net_redraw(d, x, y, 1), m);
        // The spectrum handle dragged in a view no higher than a button (and wide enough for
        // the handle to clear the buttons of the top row).
        d->win->ysize = (int16_t)r.get()->control_size;
        d->win->xsize = (int16_t)(20 * r.get()->control_size);
        d->spectrum_ysize = 0;
        d->spectrum_x = 2048;
        int hx = d->win->xsize / 2, hy = d->win->ysize - r.get()->control_size / 2;
        ASSERT_EQ(sound_net_redraw(d, hx, hy, 0), SOUND_NET_HIT_SPECTRUM);
        r.send(WM_EVT_MOUSE_DOWN, hx, hy, MOUSE_BUTTON_LEFT);
        r.send(WM_EVT_MOUSE_MOVE, hx + 40, hy - 30, MOUSE_BUTTON_LEFT);
        EXPECT_GT(d->spectrum_x, 2048);
        EXPECT_EQ(d->spectrum_ysize, SOUND_NET_FRACTION) << "clamped";
        r.send(WM_EVT_MOUSE_UP, hx + 40, hy - 30, MOUSE_BUTTON_LEFT);
    }
}

}  // namespace
