// tests/wm/wm_event_test.cpp: dispatch through logging handlers, one table row per rule
// (global handler, capture, hit test, focus, subtree, fallback window), the double click,
// focus moves, immediate delivery, the full queue, and timers whose callbacks add and
// remove timers. The queue itself and the finger collector: wm_main_test.cpp.
#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "held_clock.h"
#include "wm/wm_tree_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new wm_tree_env("1:/wm_event_log.txt"));

using lines = std::vector<std::string>;

// The windows of one test by name.
std::map<std::string, wm_window*> win;

// root (0,0 120x120)
//   A (10,10 50x50): A1 (5,5 20x20), A2 (30,5 10x10)
//   B (70,10 40x40), captures the pointer
//   C (10,70 50x40), no handler: C1 (0,0 20x20)
//   F, hidden: the fallback window
// Every logging window takes its focus events, so they stop there.
void make_tree(window_manager* wm) {
    win.clear();
    win["root"] = log_window("root", 0, 0, 120, 120, nullptr, wm);
    win["A"] = log_window("A", 10, 10, 50, 50, win["root"], wm);
    win["A1"] = log_window("A1", 5, 5, 20, 20, win["A"], wm);
    win["A2"] = log_window("A2", 30, 5, 10, 10, win["A"], wm);
    win["B"] = log_window("B", 70, 10, 40, 40, win["root"], wm);
    win["B"]->flags |= WIN_FLAG_CAPTURE_MOUSE;
    win["C"] = new_window("C", 10, 70, 50, 40, 0, win["root"], nullptr, wm);
    win["C1"] = log_window("C1", 0, 0, 20, 20, win["C"], wm);
    win["F"] = log_window("F", 0, 0, 1, 1, win["root"], wm);
    win["F"]->flags |= WIN_FLAG_HIDDEN;
    for (auto& [name, w] : win)
        if (w->data) data_of(w)->takes = takes_of({WM_EVT_FOCUS, WM_EVT_UNFOCUS});
    wm->fallback_window = win["F"];
    show_window(win["root"]);
    recalc_regions(wm);
}

void take_also(const char* name, std::initializer_list<int> types) {
    data_of(win[name])->takes |= takes_of(types);
}

struct ev {
    int         type;
    const char* target;  // null: the dispatcher decides
    int         x, y, key, flags;
};

void queue(const ev& e, window_manager* wm) {
    wm_window* target = e.target ? win[e.target] : nullptr;
    ASSERT_EQ(send_event(target, e.type, e.flags, e.x, e.y, e.key, 0, 1024, wm), 0);
}

}  // namespace

// [SECTION] Dispatch

TEST(dispatch_next_event, rules_in_order) {
    struct row {
        const char*                           name;
        std::function<void(window_manager*)> setup;
        std::vector<ev>                       events;
        lines                                 want;
        const char*                           focus_after;  // "-" for none
        bool                                  exit = false;
    };
    auto focus = [](const char* n) { return [n](window_manager* wm) { set_focus_window(win[n], wm); }; };
    const int K = WM_EVT_KEY_DOWN, D = WM_EVT_MOUSE_DOWN, U = WM_EVT_MOUSE_UP, M = WM_EVT_MOUSE_MOVE;
    row rows[] = {
        {"a key goes to the focus window, its children in order, then the fallback window", focus("A"),
         {{K, nullptr, 0, 0, 97, 1}},
         {"KEY_DOWN A 0,0 k97 f1", "KEY_DOWN A1 0,0 k97 f1", "KEY_DOWN A2 0,0 k97 f1", "KEY_DOWN F 0,0 k97 f1"},
         "A"},
        {"a handler that takes the event ends it",
         [&](window_manager* wm) { focus("A")(wm), take_also("A", {K}); },
         {{K, nullptr, 0, 0, 97, 0}}, {"KEY_DOWN A 0,0 k97 f0"}, "A"},
        {"the first child that takes it ends the walk",
         [&](window_manager* wm) { focus("A")(wm), take_also("A1", {K}); },
         {{K, nullptr, 0, 0, 97, 0}}, {"KEY_DOWN A 0,0 k97 f0", "KEY_DOWN A1 0,0 k97 f0"}, "A"},
        {"without a focus window only the fallback window gets it", nullptr,
         {{K, nullptr, 0, 0, 98, 0}}, {"KEY_DOWN F 0,0 k98 f0"}, "-"},
        {"without the main window the global handler passes the quit request on", focus("A"),
         {{WM_EVT_QUIT, nullptr, 0, 0, 0, 0}}, {"QUIT A", "QUIT A1", "QUIT A2", "QUIT F"}, "A", false},
        {"an event that names its window skips the focus", focus("A"),
         {{K, "A2", 0, 0, 99, 0}}, {"KEY_DOWN A2 0,0 k99 f0", "KEY_DOWN F 0,0 k99 f0"}, "A"},
        {"a press moves the focus to the window under the pointer, then goes there",
         [&](window_manager*) { take_also("A", {D}); },
         {{D, nullptr, 12, 12, 1, 0}}, {"FOCUS A", "DOWN A 12,12 k1 f0"}, "A"},
        {"a press on a child: the old focus window loses the focus first",
         [&](window_manager* wm) { focus("A")(wm), take_also("A1", {D}); },
         {{D, nullptr, 16, 16, 4, 0}}, {"UNFOCUS A", "FOCUS A1", "DOWN A1 16,16 k4 f0"}, "A1"},
        {"a capturing window takes the press, then moves and the release even outside it",
         [&](window_manager* wm) { focus("A")(wm), take_also("B", {D, U, M}), take_also("A", {M}); },
         {{D, nullptr, 80, 20, 1, 0}, {M, nullptr, 0, 0, 1, 0}, {U, nullptr, 1, 1, 1, 0}, {M, nullptr, 12, 12, 0, 0}},
         {"DOWN B 80,20 k1 f0", "MOVE B 0,0 k1 f0", "UP B 1,1 k1 f0", "MOVE A 12,12 k0 f0"}, "A"},
        {"a wheel turn goes to the window under the pointer; no focus, no capture",
         [&](window_manager* wm) { focus("A")(wm), take_also("B", {D}), take_also("A", {M}); },
         {{D, nullptr, 80, 20, MOUSE_BUTTON_SCROLLUP, 0}, {M, nullptr, 90, 20, 0, 0}},
         {"DOWN B 80,20 k8 f0", "MOVE A 90,20 k0 f0"}, "A"},
        {"a press outside every region goes nowhere", focus("A"), {{D, nullptr, 125, 125, 1, 0}}, {}, "A"},
        {"a window without a handler passes nothing to its children", focus("C"),
         {{K, nullptr, 0, 0, 97, 0}}, {"KEY_DOWN F 0,0 k97 f0"}, "C"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        wm_run r;
        ASSERT_EQ(r.result, 0);
        make_tree(r.get());
        if (w.setup) w.setup(r.get());
        take_log();
        for (const ev& e : w.events) queue(e, r.get());
        dispatch_all(r.get());
        EXPECT_EQ(take_log(), w.want);
        EXPECT_EQ(window_label(r->focus_window), w.focus_after);
        EXPECT_EQ(wm_check_exit(r.get()), w.exit ? 1 : 0);
        EXPECT_EQ(r->captured_window, nullptr);
        int pointer_x = -1;  // pointer events keep their position, taken or not
        for (const ev& e : w.events)
            if (e.type == D || e.type == U || e.type == M) pointer_x = e.x;
        EXPECT_EQ(r->pointer_x, pointer_x);
    }
}

// A second press within the double-click time is a double click, and so is the release
// after it; the press after a double click starts over. The threshold is worked in 64 bits
// for every value (negative: the default), and times compare across the clock's wrap.
TEST(dispatch_next_event, double_click) {
    struct row {
        const char*           name;
        int                   doubleclick_ms;
        uint32_t              base;       // ticks of the first press
        std::vector<uint32_t> press_ms;   // after the first press
        std::vector<bool>     double_click;
    } rows[] = {
        {"within the time", 200, 1000000, {0, 150, 300}, {false, true, false}},
        {"too late", 200, 1000000, {0, 250, 300}, {false, false, true}},
        {"negative: the default 200 ms", -5, 1000000, {0, 150}, {false, true}},
        {"largest value, no overflow", INT_MAX, 1000000, {0, 150, 300}, {false, true, false}},
        {"zero: never", 0, 1000000, {0, 0}, {false, false}},
        {"across the wrap of the tick clock", 200, 0xFFFFF000u, {0, 150}, {false, true}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        wm_run r;
        ASSERT_EQ(r.result, 0);
        make_tree(r.get());
        take_also("A", {WM_EVT_MOUSE_DOWN, WM_EVT_MOUSE_UP});
        r->doubleclick_time = w.doubleclick_ms;
        win["A"]->last_click_time = w.base - 500000;  // as a window made just before
        take_log();
        lines want = {"FOCUS A"};
        for (size_t i = 0; i < w.press_ms.size(); i++) {
            uint32_t t = w.base + w.press_ms[i] * (KTIME_TICKS_PER_SECOND / 1000);
            wm_event down = {WM_EVT_MOUSE_DOWN, 0, t, 12, 12, 1, 0, 1024, nullptr};
            wm_event up = {WM_EVT_MOUSE_UP, 0, t + 10, 12, 12, 1, 0, 1024, nullptr};
            ASSERT_TRUE(wm_queue_event(&down, r.get()));
            ASSERT_TRUE(wm_queue_event(&up, r.get()));
            std::string f = w.double_click[i] ? " f32" : " f0";
            want.push_back("DOWN A 12,12 k1" + f);
            want.push_back("UP A 12,12 k1" + f);
        }
        dispatch_all(r.get());
        EXPECT_EQ(take_log(), want);
    }
    wm_run r("nowin 1\ndoubleclick -7\n");
    EXPECT_EQ(r->doubleclick_time, 200);
}

// A resize sent to the root lays the tree out and redraws it even when the root's handler
// took the event.
TEST(dispatch_event_to_window, screen_resize_relayouts_the_root) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    make_tree(r.get());
    take_also("root", {WM_EVT_SCREEN_RESIZE});
    set_window_controller(win["A"], 0, r.get(), 33, WCTL_END);
    take_log();
    send_simple_event(win["root"], WM_EVT_SCREEN_RESIZE, r.get());
    dispatch_all(r.get());
    EXPECT_EQ(win["A"]->x, 33);
    EXPECT_EQ(win["A1"]->screen_x, 38);
    lines log = take_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "RESIZE root");
    EXPECT_EQ(log[1], "DRAW root");
}

// send_event_now delivers at once (global handler, window and subtree, fallback); an event
// for a removed window is logged and goes no further.
TEST(send_event_now, immediate_delivery_and_removed_windows) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    make_tree(r.get());
    take_log();
    send_event_now(win["A"], WM_EVT_CLOSE_REQUEST, r.get());
    EXPECT_EQ(take_log(), (lines{"24 A", "24 A1", "24 A2", "24 F"}));
    EXPECT_EQ(r->events_count, 0);
    wm_window* a2 = win["A2"];
    remove_window(a2, r.get());
    take_log();
    send_event_now(a2, WM_EVT_CLOSE_REQUEST, r.get());
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(test_count_of(test_log_text(), "ERROR: can't handle event 24 by removed window (A2)"), 1);
    send_event_now(nullptr, WM_EVT_CLOSE_REQUEST, r.get());
    EXPECT_EQ(take_log(), (lines{"24 F"}));
}

// [SECTION] Focus

// Focus moves by set_focus_window, presses, hiding and removal; showing never moves it.
// Focus handlers that move the focus again do not re-enter a window already being focused.
TEST(set_focus_window, moves_and_their_events) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    make_tree(wm);
    struct row {
        const char*                           name;
        std::function<void(window_manager*)> action;
        lines                                 want;
        const char*                           focus, *prev;
    } rows[] = {
        {"first focus", [](window_manager* wm) { set_focus_window(win["A"], wm); }, {"FOCUS A"}, "A", "-"},
        {"the same window again", [](window_manager* wm) { set_focus_window(win["A"], wm); }, {}, "A", "-"},
        {"another window", [](window_manager* wm) { set_focus_window(win["A1"], wm); },
         {"UNFOCUS A", "FOCUS A1"}, "A1", "A"},
        {"no window", [](window_manager* wm) { set_focus_window(nullptr, wm); }, {"UNFOCUS A1"}, "-", "A1"},
        {"no window again", [](window_manager* wm) { set_focus_window(nullptr, wm); }, {}, "-", "A1"},
        {"hiding its ancestor drops it silently",
         [](window_manager* wm) {
             set_focus_window(win["A2"], wm);
             hide_window(win["A"]);
         },
         {"FOCUS A2"}, "-", "-"},
        {"showing does not give it back", [](window_manager*) { show_window(win["A"]); },
         {"SHOW A", "SHOW A1", "SHOW A2"}, "-", "-"},
        {"removal drops it", [](window_manager* wm) {
             set_focus_window(win["B"], wm);
             remove_window(win["B"], wm);
         },
         {"FOCUS B", "CLOSE B"}, "-", "-"},
        {"a removed window is no window", [](window_manager* wm) { set_focus_window(win["B"], wm); }, {}, "-", "-"},
        {"focus handlers moving the focus back and forth",
         [](window_manager* wm) {
             data_of(win["A"])->hook = [](wm_event* e, window_manager* wm) {
                 if (e->type == WM_EVT_FOCUS) set_focus_window(win["A1"], wm);
             };
             data_of(win["A1"])->hook = [](wm_event* e, window_manager* wm) {
                 if (e->type == WM_EVT_FOCUS) set_focus_window(win["A"], wm);
             };
             set_focus_window(win["A"], wm);
         },
         {"FOCUS A", "UNFOCUS A", "FOCUS A1", "UNFOCUS A1"}, "A", "A1"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        take_log();
        w.action(wm);
        EXPECT_EQ(take_log(), w.want);
        EXPECT_EQ(window_label(wm->focus_window), w.focus);
        EXPECT_EQ(window_label(wm->prev_focus_window), w.prev);
        if (wm->focus_window) {
            EXPECT_EQ(wm->focus_window_id, wm->focus_window->id);
            EXPECT_FALSE(wm->focus_window->flags & (WIN_FLAG_IN_FOCUS | WIN_FLAG_IN_UNFOCUS));
        }
    }
}

// [SECTION] Queue

// A full queue keeps its 128 unread events and refuses the new ones, whoever sends them;
// the next dispatch logs how many were dropped.
TEST(wm_events, full_queue_drops_new_events_and_logs_the_count) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    for (int i = 0; i < WM_EVENTS; i++) ASSERT_EQ(send_event(nullptr, WM_EVT_KEY_UP, 0, 0, 0, 200 + i, 0, 0, r.get()), 0);
    EXPECT_EQ(send_event(nullptr, WM_EVT_KEY_UP, 0, 0, 0, 1, 0, 0, r.get()), 1);
    EXPECT_EQ(send_simple_event(nullptr, WM_EVT_DRAW, r.get()), 1);
    collect_touch_event(0, 0, 0, 5, 5, 1024, 77, r.get());
    flush_touch_events(r.get());
    wm_event e;
    EXPECT_EQ(dispatch_next_event(&e, r.get()), 1);
    EXPECT_EQ(e.key, 200);
    EXPECT_EQ(test_count_of(test_log_text(), "WM: event queue full: 3 events dropped\n"), 1);
    ASSERT_EQ(r->events_count, WM_EVENTS - 1);
    for (int i = 0; i < r->events_count; i++)
        EXPECT_EQ(r->events[(r->events_read + i) & (WM_EVENTS - 1)].key, 201 + i) << i;
    dispatch_next_event(&e, r.get());
    EXPECT_EQ(test_count_of(test_log_text(), "events dropped"), 1);  // reported once
}

// Another thread floods the queue while the main thread dispatches: every event is either
// delivered, in the order sent, or refused and counted in the log; none is overwritten.
TEST(wm_events, flood_from_another_thread) {
    wm_run r;
    ASSERT_EQ(r.result, 0);
    size_t            log_start = test_log_text().size();
    constexpr int     SENT = 20000;
    std::atomic<int>  refused{0};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < SENT; i++) {
            // Keys from 1000 up: letter codes would be turned to lower case.
            if (send_event(nullptr, WM_EVT_KEY_UP, 0, 0, 0, 1000 + i, 0, 0, r.get()) != 0) refused++;
            if (i % 16 == 0) std::this_thread::yield();
        }
        done = true;
    });
    auto queued = [&] {
        kmutex_guard lock(&r->events_mutex);
        return r->events_count;
    };
    std::vector<int> keys;
    wm_event         e;
    while (!done || queued() > 0) {
        if (queued() > 0 && dispatch_next_event(&e, r.get())) keys.push_back(e.key);
    }
    producer.join();
    EXPECT_EQ((int)keys.size() + refused, SENT);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    std::string log = test_log_text().substr(log_start);
    int         logged = 0;
    const char* mark = "WM: event queue full: ";
    for (size_t p = log.find(mark); p != std::string::npos; p = log.find(mark, p + 1))
        logged += atoi(log.c_str() + p + strlen(mark));
    EXPECT_EQ(logged, refused.load());
}

// [SECTION] Timers

namespace {

struct timer_act {
    const char* name;
    int         remove_id = -1;  // another timer this one removes when it runs
    bool        remove_self = false;
    bool        add_timer = false;
    int         id = -1;
};

void run_act(void* user_data, wm_timer* t, window_manager* wm) {
    timer_act* a = (timer_act*)user_data;
    event_log.push_back(a->name);
    if (a->remove_id >= 0) remove_timer(a->remove_id, wm);
    if (a->remove_self) remove_timer(t->id, wm);
    if (a->add_timer) {
        static timer_act added = {"added"};
        add_timer(run_act, &added, 0, wm);
    }
}

}  // namespace

// Callbacks that remove their own timer, an earlier or a later one, or add a timer: every
// timer due at the start of the pass runs once unless removed before its turn, a timer
// added meanwhile waits for the next pass, and a survivor runs again one period later.
TEST(wm_run_timers, callbacks_that_add_and_remove_timers) {
    struct row {
        const char*              name;
        std::vector<timer_act>   acts;      // "T0".."Tn" in slot order
        std::vector<bool>        due;
        std::function<void(std::vector<timer_act>&)> link;  // sets remove_id from the ids
        lines                    first, second;
    } rows[] = {
        {"removing an earlier timer", {{"T0"}, {"T1"}, {"T2"}}, {false, true, true},
         [](std::vector<timer_act>& a) { a[1].remove_id = a[0].id; }, {"T1", "T2"}, {}},
        {"removing a later due timer", {{"T0"}, {"T1"}, {"T2"}}, {true, true, true},
         [](std::vector<timer_act>& a) { a[0].remove_id = a[1].id; }, {"T0", "T2"}, {}},
        {"removing itself", {{"T0"}, {"T1"}}, {true, true},
         [](std::vector<timer_act>& a) { a[0].remove_self = true; }, {"T0", "T1"}, {}},
        {"adding a timer", {{"T0"}, {"T1"}}, {true, true},
         [](std::vector<timer_act>& a) { a[0].add_timer = true; }, {"T0", "T1"}, {"added"}},
    };
    for (row& w : rows) {
        SCOPED_TRACE(w.name);
        wm_run r;
        ASSERT_EQ(r.result, 0);
        for (timer_act& a : w.acts) a.id = add_timer(run_act, &a, 1000, r.get());
        w.link(w.acts);
        held_clock clock;
        uint32_t   now = ktime_get_ms();
        for (size_t i = 0; i < w.acts.size(); i++)
            r->timers[i].deadline = (int32_t)(w.due[i] ? now - 5 : now + 100000);
        take_log();
        wm_run_timers(r.get());
        EXPECT_EQ(take_log(), w.first);
        wm_run_timers(r.get());
        EXPECT_EQ(take_log(), w.second);
        for (int i = 0; i < r->timers_count; i++) {
            EXPECT_NE(r->timers[i].callback, nullptr);
            EXPECT_FALSE(wm_time_reached(ktime_get_ms(), (uint32_t)r->timers[i].deadline) &&
                         r->timers[i].period > 0)
                << "a timer that ran waits one period";
        }
    }
}

// Deadlines compare by the signed difference on the wrapping millisecond clock.
TEST(wm_run_timers, deadlines_across_the_clock_wrap) {
    struct row {
        int64_t offset;  // deadline - now, ms
        bool    runs;
    } rows[] = {{-5, true}, {0, true}, {50, false}, {0x7FFFFFF0, false}, {-0x7FFFFFF0, true}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.offset);
        wm_run r;
        ASSERT_EQ(r.result, 0);
        timer_act a = {"T"};
        add_timer(run_act, &a, 1000, r.get());
        held_clock clock;
        r->timers[0].deadline = (int32_t)(ktime_get_ms() + (uint32_t)w.offset);
        take_log();
        wm_run_timers(r.get());
        EXPECT_EQ(take_log().size(), w.runs ? 1u : 0u);
    }
}
