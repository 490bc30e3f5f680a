// tests/modules/sampler/sampler_envelope_editor_test.cpp: the envelope editor's graph panel
// on the windowless window manager, driven by synthesised pointer, finger and key events
// against a Sampler in a real net: the first view, the project's time grid, point drags (limits, snapping, the delete
// zone), insert and remove with sustain and loop indices, keys, wheel, buttons and pinch
// zoom, and damaged or extreme envelopes.
#include "engine/brenix_engine.h"
#include "modules/sampler/sampler_kit.h"
#include "modules/sampler/sampler_envelope_editor.h"
#include "wm/wm_keymap.h"
#include "wm/wm_tree_support.h"
#include "widgets/modal_script.h"
#include "widgets/popup.h"
#include "wm/wm_draw.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/env_editor_log.txt"));

using pts = std::vector<sampler_env_point>;

class env_editor : public ::testing::Test {
protected:
    test_profile_first p{"nowin 1\n"};
    sampler_kit k;  // made first, checked for leaks last
    wm_run      w;
    wm_window*  win = nullptr;
    envelope_editor_right_data* r = nullptr;

    void SetUp() override {
        ASSERT_EQ(w.result, 0);
        wm_window* root = new_window("root", 0, 0, 128, 128, w->color1, nullptr, nullptr, w.get());
        win = new_window("Envelopes editor R", 0, 0, 128, 120, w->color1, root, k.net, envelope_editor_right_handler, w.get());
        ASSERT_NE(win, nullptr);
        r = (envelope_editor_right_data*)win->data;
        r->sampler = k.d();
        r->module = k.mod;
        r->net = k.net;
        show_window(w->root);
        recalc_regions(w.get());
        draw();
    }
    void draw() {
        wm_event e{};
        e.type = WM_EVT_DRAW;
        e.window = win;
        envelope_editor_right_handler(&e, w.get());
    }
    int send(uint16_t type, int x, int y, uint16_t key = 0, uint16_t flags = 0, uint16_t finger = 0) {
        wm_event e{};
        e.type = type;
        e.window = win;
        e.x = (int16_t)(win->screen_x + x);
        e.y = (int16_t)(win->screen_y + y);
        e.key = key;
        e.flags = flags;
        e.scancode = finger;
        return envelope_editor_right_handler(&e, w.get());
    }
    sampler_envelope* env(int i = 0) { return k.d()->env[i]; }
    pts points(int i = 0) {
        sampler_envelope* e = env(i);
        return pts(sampler_env_points(e), sampler_env_points(e) + e->points_num);
    }
    // Volume points, on, with the view showing ticks 0..127 one per pixel (zoom 4 on the
    // 128-pixel panel, tick 0 at x 0).
    void set(const pts& p, uint16_t flags = SAMPLER_ENV_FLAG_ON) {
        k.envelope(0, flags, p);
        r->zoom = 4;
        r->centre = 64;
        r->fit = 0;
        draw();
    }
    int px(int tick) { return (int)(((int64_t)win->xsize / 2 - (int64_t)r->zoom * win->xsize * 2 * r->centre / 1024) + (int64_t)tick * win->xsize * r->zoom / 512); }
    int py(int v) { return std::min(r->graph_ysize - r->graph_ysize * v / 0x8000, r->graph_ysize - 1); }
};

static bool operator==(const sampler_env_point& a, const sampler_env_point& b) { return a.x == b.x && a.y == b.y; }
static std::ostream& operator<<(std::ostream& os, const sampler_env_point& p) { return os << "(" << p.x << "," << p.y << ")"; }

// The first drawing chooses the zoom that fits the longest envelope that is on.
TEST_F(env_editor, first_view_fits_the_envelopes) {
    EXPECT_EQ(r->zoom, 2) << "the default Volume envelope ends at 256";
    EXPECT_EQ(r->centre, 128);
    const struct {
        pts points;
        int zoom, centre;
    } table[] = {{{{0, 0}, {100, 0}}, 5, 50},
                 {{{0, 0}, {256, 0}}, 2, 128},
                 {{{0, 0}, {512, 0}}, 1, 256},
                 {{{0, 0}, {20, 0}}, 16, 10},
                 {{{0, 0}, {1000, 0}}, 1, 256},
                 {{{0, 0x4000}}, 16, 0}};  // its only point at tick 0: a real end, not "none"
    for (const auto& t : table) {
        SCOPED_TRACE(t.points.back().x);
        k.envelope(0, SAMPLER_ENV_FLAG_ON, t.points);
        r->fit = 1;
        r->zoom = 1;
        r->centre = 256;
        draw();
        EXPECT_EQ(r->zoom, t.zoom);
        EXPECT_EQ(r->centre, t.centre);
    }
}

// The time grid's beat is the project's: with 6 ticks per line and 3 lines per beat the
// beat lines (opacity 64 on odd beats, 32 on even ones) stand at ticks 18 and 36, and tick
// 24 has only its line mark (16). One tick per pixel, tick 0 at x 0.
TEST_F(env_editor, time_grid_beats_follow_the_project) {
    brenix_engine project{};
    project.tpl = 6;
    project.tgrd = 3;
    k.net->host = &project;
    set({{0, 0}, {100, 0}});
    int y = r->graph_ysize * 3 / 8;  // between the quarter and the middle lines
    uint32_t bg = w->screen_buffer[(size_t)(win->screen_y + y) * w->screen_xsize + win->screen_x + px(21)];
    auto contrast = [&](int tick) {
        uint32_t c = w->screen_buffer[(size_t)(win->screen_y + y) * w->screen_xsize + win->screen_x + px(tick)];
        int d = 0;
        for (int sh : {0, 8, 16}) d += std::abs((int)((c >> sh) & 255) - (int)((bg >> sh) & 255));
        return d;
    };
    EXPECT_GT(contrast(18), contrast(36)) << "an odd beat is marked more than an even one";
    EXPECT_GT(contrast(36), contrast(24)) << "tick 24 is no beat";
    EXPECT_GT(contrast(24), 0) << "but a line";
    k.net->host = nullptr;
}

// Drags on points at ticks 0, 10, 30 and 60: a middle point stops one tick after or before
// its neighbours, the last has only the field's limit, the first moves only up and down;
// values snap to multiples of 512 without Shift.
TEST_F(env_editor, drags_keep_the_points_in_order) {
    const struct {
        int      point, dx, dy;
        uint16_t flags;
        int      x;
        bool     snapped;
    } table[] = {
        {2, -100, 0, 0, 11, true}, {2, 100, 0, 0, 59, true}, {3, 40, 0, 0, 100, true},
        {0, 30, -3, 0, 0, true},   {2, 0, -3, 0, 30, true},  {2, 0, -3, WM_EVT_FLAG_SHIFT, 30, false},
        {2, 0, -60, 0, 30, true},  // limited to 0x8000
    };
    for (size_t i = 0; i < std::size(table); i++) {
        const auto& t = table[i];
        SCOPED_TRACE(i);
        set({{0, 0x4000}, {10, 0x4000}, {30, 0x4000}, {60, 0x4000}});
        int p = t.point;
        int x = px(points()[p].x), y = py(points()[p].y);
        ASSERT_EQ(send(WM_EVT_MOUSE_DOWN, x, y, MOUSE_BUTTON_LEFT), 1);
        ASSERT_EQ(r->drag, 1) << "the press found no point";
        ASSERT_EQ(r->selected[0], p);
        send(WM_EVT_MOUSE_MOVE, x + t.dx, y + t.dy, MOUSE_BUTTON_LEFT, t.flags);
        send(WM_EVT_MOUSE_UP, x + t.dx, y + t.dy, MOUSE_BUTTON_LEFT);
        int64_t raw = std::min<int64_t>(0x4000 - (int64_t)t.dy * 0x8000 / r->graph_ysize, 0x8000);
        EXPECT_EQ(points()[p], (sampler_env_point{(uint16_t)t.x, (uint16_t)(t.snapped ? raw & ~511 : raw)}));
        EXPECT_EQ(r->drag, 0);
    }
}

// Dragging far below the graph turns it red and removes the point on release; moving back
// first cancels it.
TEST_F(env_editor, delete_zone_removes_on_release_only) {
    for (bool back : {false, true}) {
        SCOPED_TRACE(back);
        set({{0, 0x4000}, {20, 0x6000}, {40, 0x2000}});
        int x = px(20), y = py(0x6000);
        send(WM_EVT_MOUSE_DOWN, x, y, MOUSE_BUTTON_LEFT);
        send(WM_EVT_MOUSE_MOVE, x, r->graph_ysize + 3 * w->control_size, MOUSE_BUTTON_LEFT);
        EXPECT_EQ(r->delete_zone, 1);
        draw();
        uint32_t c = w->screen_buffer[(size_t)(win->screen_y + r->graph_ysize - 2) * w->screen_xsize + win->screen_x + win->xsize - 2];
        EXPECT_TRUE(((c >> 16) & 255) > 0xA0 && ((c >> 8) & 255) < 0x40) << std::hex << c << ": a red graph";
        if (back) send(WM_EVT_MOUSE_MOVE, x, y, MOUSE_BUTTON_LEFT);
        send(WM_EVT_MOUSE_UP, x, y, MOUSE_BUTTON_LEFT);
        EXPECT_EQ(env()->points_num, back ? 3 : 2);
        EXPECT_EQ(r->delete_zone, 0);
    }
}

// Insert and remove with the Part's examples, sustain and loop indices following their points.
TEST_F(env_editor, insert_and_remove_points) {
    struct row {
        const char* what;
        pts         before;
        int         selected, zoom;
        bool        insert;
        pts         after;
        int         sustain, loop_start, loop_end;  // before: 1, 1, 2 (where they exist)
        int         selected_after;
    };
    const row table[] = {
        {"p+ after the last at zoom 1", {{0, 100}, {10, 200}, {20, 300}}, 2, 1, true, {{0, 100}, {10, 200}, {20, 300}, {84, 300}}, 1, 1, 2, 3},
        {"p+ after the last at zoom 4", {{0, 100}, {10, 200}, {20, 300}}, 2, 4, true, {{0, 100}, {10, 200}, {20, 300}, {36, 300}}, 1, 1, 2, 3},
        {"p+ after a middle point", {{0, 100}, {10, 200}, {20, 300}}, 0, 1, true, {{0, 100}, {5, 150}, {10, 200}, {20, 300}}, 2, 2, 3, 1},
        {"p- of point 0", {{0, 100}, {10, 200}, {20, 300}}, 0, 1, false, {{0, 200}, {20, 300}}, 0, 0, 1, 0},
        {"p- before the loop end", {{0, 100}, {10, 200}, {20, 300}, {30, 400}}, 0, 1, false, {{0, 200}, {20, 300}, {30, 400}}, 0, 0, 1, 0},
        {"p- of the last, where the loop ends", {{0, 100}, {10, 200}, {20, 300}}, 2, 1, false, {{0, 100}, {10, 200}}, 1, 1, 1, 1},
        {"p- leaves one point", {{0, 100}}, 0, 1, false, {{0, 100}}, 0, 0, 0, 0},
    };
    for (const row& t : table) {
        SCOPED_TRACE(t.what);
        set(t.before);
        sampler_envelope* e = env();
        int n = (int)t.before.size();
        e->sustain = (uint16_t)std::min(1, n - 1);
        e->loop_start = (uint16_t)std::min(1, n - 1);
        e->loop_end = (uint16_t)std::min(2, n - 1);
        r->selected[0] = t.selected;
        r->zoom = t.zoom;
        if (t.insert) sample_editor_new_point_handler(r, nullptr, w.get());
        else sample_editor_remove_point_handler(r, nullptr, w.get());
        e = env();
        EXPECT_EQ(points(), t.after);
        EXPECT_EQ(e->sustain, t.sustain);
        EXPECT_EQ(e->loop_start, t.loop_start);
        EXPECT_EQ(e->loop_end, t.loop_end);
        EXPECT_EQ(r->selected[0], t.selected_after);
        EXPECT_EQ(kmutex_trylock(msynth_get_module_mutex((uint32_t)k.mod, k.net)), 0) << "the mutex was released";
        kmutex_unlock(msynth_get_module_mutex((uint32_t)k.mod, k.net));
    }
}

// Keys of the application's section 0: insert, delete, moves by a tick or 512 (128 with
// Shift), Tab through the points.
TEST_F(env_editor, keys_edit_the_selected_point) {
    wm_keymap* km = w->keymap;
    ASSERT_NE(km, nullptr);
    if (keymap_add_section(km, "Main", "main", 0, w.get()) != 0) SUCCEED();
    const struct {
        int key, action;
    } binds[] = {{KEY_LEFT, 71}, {KEY_RIGHT, 72}, {KEY_UP, 73}, {KEY_DOWN, 74}, {KEY_TAB, 79}, {KEY_INSERT, 91}, {KEY_DELETE, 92}};
    for (const auto& b : binds) {
        keymap_add_action(km, 0, "a", "a", b.action, w.get());
        ASSERT_EQ(keymap_bind_key(km, 0, b.key, 0, b.action, 0, 0, w.get()), 0);
    }
    set({{0, 0x4000}, {10, 0x4000}, {20, 0x4000}});
    r->selected[0] = 1;
    const struct {
        int      key;
        uint16_t flags;
        int      selected;
        pts      after;
    } table[] = {
        {KEY_RIGHT, 0, 1, {{0, 0x4000}, {11, 0x4000}, {20, 0x4000}}},
        {KEY_UP, 0, 1, {{0, 0x4000}, {11, 0x4200}, {20, 0x4000}}},
        {KEY_UP, WM_EVT_FLAG_SHIFT, 1, {{0, 0x4000}, {11, 0x4280}, {20, 0x4000}}},
        {KEY_DOWN, 0, 1, {{0, 0x4000}, {11, 0x4080}, {20, 0x4000}}},
        {KEY_TAB, 0, 2, {{0, 0x4000}, {11, 0x4080}, {20, 0x4000}}},
        {KEY_TAB, 0, 2, {{0, 0x4000}, {11, 0x4080}, {20, 0x4000}}},   // stays on the last
        {KEY_LEFT, 0, 2, {{0, 0x4000}, {11, 0x4080}, {19, 0x4000}}},
        {KEY_INSERT, 0, 3, {{0, 0x4000}, {11, 0x4080}, {19, 0x4000}, {35, 0x4000}}},  // 64 / zoom 4
        {KEY_DELETE, 0, 2, {{0, 0x4000}, {11, 0x4080}, {19, 0x4000}}},
        {KEY_TAB, WM_EVT_FLAG_SHIFT, 1, {{0, 0x4000}, {11, 0x4080}, {19, 0x4000}}},
        {KEY_LEFT, 0, 1, {{0, 0x4000}, {10, 0x4080}, {19, 0x4000}}},
    };
    for (size_t i = 0; i < std::size(table); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(send(WM_EVT_KEY_DOWN, 0, 0, (uint16_t)table[i].key, table[i].flags), 1);
        EXPECT_EQ(r->selected[0], table[i].selected);
        EXPECT_EQ(points(), table[i].after);
    }
}

// The wheel and "+" stop at 16; the wheel keeps the tick under the pointer; a pinch zooms on
// past 16, and the graph draws at any zoom (positions in 64 bits).
TEST_F(env_editor, zoom_wheel_buttons_and_pinch) {
    set({{0, 0x4000}, {30000, 0x1000}, {65535, 0x7000}});
    r->zoom = 16;
    r->centre = 300;
    send(WM_EVT_MOUSE_DOWN, 100, 10, MOUSE_BUTTON_SCROLLUP);
    envelope_editor_zoom_in_handler(r, nullptr, w.get());
    EXPECT_EQ(r->zoom, 16);
    // Zoom out at x = 96 (u = (96 - 64) x 512 / 128 = 128): centre += 128/16 - 128/8.
    send(WM_EVT_MOUSE_DOWN, 96, 10, MOUSE_BUTTON_SCROLLDOWN);
    send(WM_EVT_MOUSE_UP, 96, 10, MOUSE_BUTTON_SCROLLDOWN);
    EXPECT_EQ(r->zoom, 8);
    EXPECT_EQ(r->centre, 300 + 8 - 16);
    r->zoom = 1;
    envelope_editor_zoom_out_handler(r, nullptr, w.get());
    EXPECT_EQ(r->centre, 256) << "zoom out at 1 recentres";
    // Pinch: two fingers 10 pixels apart, then 10000 times as far in effect (zoom from 16).
    r->zoom = 16;
    r->centre = 30000;
    send(WM_EVT_MOUSE_DOWN, 60, 10, MOUSE_BUTTON_LEFT, 0, 0);
    send(WM_EVT_TOUCH_BEGIN, 70, 10, 0, 0, 1);
    ASSERT_EQ(r->gesture_active, 1);
    send(WM_EVT_TOUCH_MOVE, 110, 10, 0, 0, 1);
    EXPECT_EQ(r->zoom, 16 * 50 / 10);
    for (int i = 0; i < 20; i++) {
        r->gesture_zoom = std::min<int64_t>((int64_t)r->zoom * 8, INT32_MAX / 8);
        draw();
        send(WM_EVT_TOUCH_MOVE, 110, 10, 0, 0, 1);
    }
    EXPECT_GT(r->zoom, 1 << 20) << "a pinch is not capped at 16";
    draw();  // UBSan would report a 32-bit overflow here
    send(WM_EVT_TOUCH_END, 110, 10, 0, 0, 1);
    send(WM_EVT_MOUSE_UP, 60, 10, MOUSE_BUTTON_LEFT);
    EXPECT_EQ(r->gesture_active, 0);
}

// Points stay within 16 bits: dragging or moving the last point right stops at 65535, and
// no point is added after it; a damaged count is cut to what the chunk holds.
TEST_F(env_editor, extreme_and_damaged_envelopes) {
    set({{0, 0}, {65530, 0x1000}});
    r->selected[0] = 1;
    for (int i = 0; i < 10; i++) envelope_editor_move_button_handler(r, r->move_buttons[0], w.get());
    EXPECT_EQ(points()[1].x, 65535);
    sample_editor_new_point_handler(r, nullptr, w.get());
    EXPECT_EQ(env()->points_num, 2) << "no room after tick 65535";
    // A count far beyond the chunk: drawing, hit tests, insert and remove stay inside it.
    env()->points_num = 5000;
    r->selected[0] = 4000;
    draw();
    send(WM_EVT_MOUSE_DOWN, 20, 20, MOUSE_BUTTON_LEFT);
    send(WM_EVT_MOUSE_UP, 20, 20, MOUSE_BUTTON_LEFT);
    sample_editor_remove_point_handler(r, nullptr, w.get());
    EXPECT_EQ(env()->points_num, 5000) << "point 4000 does not exist";
    r->selected[0] = 0;
    sample_editor_remove_point_handler(r, nullptr, w.get());
    EXPECT_EQ(points(), (pts{{0, 0x1000}})) << "the count the chunk holds, less one";
    sample_editor_new_point_handler(r, nullptr, w.get());
    EXPECT_EQ(points(), (pts{{0, 0x1000}, {16, 0x1000}}));
}

// What the open popup menu showed: title, place, items and their flags.
struct shown_menu {
    std::string              title;
    int                      x = -1, y = -1;
    std::vector<std::string> items;
    std::vector<int>         flags;
};

// A step that chooses item n of the open popup menu with the keys, noting what it showed.
static modal_step choose(int n, shown_menu* seen = nullptr) {
    return [n, seen](window_manager* wm) {
        wm_window* m = find_window_by_handler(wm->root, popup_menu_handler);
        ASSERT_NE(m, nullptr) << "no menu";
        if (seen) {
            auto* d = (popup_menu_data*)m->data;
            *seen = {m->name ? m->name : "", m->x, m->y, {}, {}};
            for (int i = 0; i < d->count; i++) {
                seen->items.push_back(d->text + d->offsets[i]);
                seen->flags.push_back(d->item_flags[i]);
            }
        }
        for (int i = 0; i <= n; i++) send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, 0, wm);
        send_event(m, WM_EVT_KEY_DOWN, 0, 0, 0, n < 0 ? KEY_ESCAPE : KEY_ENTER, 0, 0, wm);
    };
}

// The menu: with a selected point its first three items set the sustain and loop points (a
// loop end before the loop start swaps them); the last two toggle loop and sustain; nothing
// chosen changes nothing. It is the panel kit's option menu titled with the envelope's long
// name at the given place: the point commands plain, Loop and Sustain with their marks.
TEST_F(env_editor, menu_sets_sustain_and_loop_points) {
    const struct {
        int      selected, item;
        uint16_t flags, sustain, loop_start, loop_end;
    } table[] = {
        {1, 0, SAMPLER_ENV_FLAG_ON, 1, 2, 3},                           // sustain = 1
        {3, 1, SAMPLER_ENV_FLAG_ON, 0, 3, 3},                           // loop start = 3
        {0, 2, SAMPLER_ENV_FLAG_ON, 0, 0, 2},                           // loop end 0 < start 2: swapped
        {1, 3, SAMPLER_ENV_FLAG_ON | SAMPLER_ENV_FLAG_LOOP, 0, 2, 3},   // loop on
        {1, 4, SAMPLER_ENV_FLAG_ON | SAMPLER_ENV_FLAG_SUSTAIN, 0, 2, 3},
        {-1, 0, SAMPLER_ENV_FLAG_ON | SAMPLER_ENV_FLAG_LOOP, 0, 2, 3},  // no point: the toggles come first
        {1, -1, SAMPLER_ENV_FLAG_ON, 0, 2, 3},                          // Escape
    };
    for (const auto& t : table) {
        SCOPED_TRACE(testing::Message() << t.selected << " " << t.item);
        set({{0, 0}, {10, 0}, {20, 0}, {30, 0}});
        env()->sustain = 0;
        env()->loop_start = 2;
        env()->loop_end = 3;
        r->selected[0] = t.selected;
        uint16_t before = env()->flags;
        shown_menu seen;
        with_script(w.get(), {choose(t.item, &seen)}, [&] { envelope_editor_menu(10, 10, r, w.get()); });
        EXPECT_EQ(seen.title, "Envelope: Volume");
        EXPECT_EQ(seen.x, 10);
        EXPECT_EQ(seen.y, 10);
        size_t points = t.selected >= 0 ? 3 : 0;
        ASSERT_EQ(seen.items.size(), points + 2);
        for (size_t i = 0; i < points; i++) EXPECT_EQ(seen.flags[i] & POPUP_ITEM_BAR, 0) << i;
        const std::pair<const char*, uint16_t> toggles[2] = {{"Loop", SAMPLER_ENV_FLAG_LOOP}, {"Sustain", SAMPLER_ENV_FLAG_SUSTAIN}};
        for (size_t i = 0; i < 2; i++) {
            const std::string& item = seen.items[points + i];
            EXPECT_NE(seen.flags[points + i] & POPUP_ITEM_BAR, 0);
            EXPECT_EQ(item, std::string("\x01") + ((before & toggles[i].second) ? '\x1c' : ' ') + "\x01|" + toggles[i].first);
        }
        EXPECT_EQ(env()->flags, t.flags);
        EXPECT_EQ(env()->sustain, t.sustain);
        EXPECT_EQ(env()->loop_start, t.loop_start);
        EXPECT_EQ(env()->loop_end, t.loop_end);
    }
}
