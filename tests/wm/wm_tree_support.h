// tests/wm/wm_tree_support.h: what the window-tree tests share: the base services for a
// whole program, a window manager on the windowless device, and a window handler that
// logs every event it receives ("KEY_DOWN A 5,6 k97 f0") and takes the types it is told to.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "test_support.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

using wm_tree_env = test_log_env;

// A window manager on the windowless device (128 x 128) for one test; the windows left in
// its tree are removed before wm_deinit, as the application does.
struct wm_run {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    int                             result = -1;

    explicit wm_run(const std::string& profile = "nowin 1\n") {
        test_use_profile(profile);
        result = wm_init("Test", 800, 600, 0, wm.get());
    }
    ~wm_run() {
        if (result != 0) return;
        remove_window(wm->root, wm.get());
        wm_deinit(wm.get());
    }
    window_manager* operator->() { return wm.get(); }
    window_manager* get() { return wm.get(); }
};

// A window's place and size in its parent, comparable and printable in test failures.
struct geometry {
    int  x, y, xsize, ysize;
    bool operator==(const geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const geometry& g) {
    return os << g.x << "," << g.y << " " << g.xsize << "x" << g.ysize;
}

inline geometry geometry_of(const wm_window* w) { return {w->x, w->y, w->xsize, w->ysize}; }

// [SECTION] The logging handler

// Private data of a logging window.
struct log_data {
    uint64_t takes;                                  // bit per event type answered with 1
    void (*hook)(wm_event* event, window_manager* wm);  // runs before the answer, or null
};

inline std::vector<std::string> event_log;
inline int                      log_data_size = sizeof(log_data);  // answer to GET_DATA_SIZE

inline std::string event_name(int type) {
    static const std::map<int, std::string> names = {
        {WM_EVT_GET_DATA_SIZE, "SIZE"},   {WM_EVT_AFTER_CREATE, "CREATE"},
        {WM_EVT_BEFORE_CLOSE, "CLOSE"},   {WM_EVT_BEFORE_SHOW, "SHOW"},
        {WM_EVT_BEFORE_LAYOUT, "BEFORE_LAYOUT"}, {WM_EVT_AFTER_LAYOUT, "AFTER_LAYOUT"},
        {WM_EVT_DRAW, "DRAW"},            {WM_EVT_FOCUS, "FOCUS"},
        {WM_EVT_UNFOCUS, "UNFOCUS"},      {WM_EVT_MOUSE_DOWN, "DOWN"},
        {WM_EVT_MOUSE_UP, "UP"},          {WM_EVT_MOUSE_MOVE, "MOVE"},
        {WM_EVT_KEY_DOWN, "KEY_DOWN"},    {WM_EVT_KEY_UP, "KEY_UP"},
        {WM_EVT_SCREEN_RESIZE, "RESIZE"}, {WM_EVT_QUIT, "QUIT"},
    };
    auto it = names.find(type);
    return it != names.end() ? it->second : std::to_string(type);
}

inline std::string window_label(const wm_window* win) {
    return win ? (win->name ? win->name : "?") : "-";
}

// Creation and drawing events are logged by type and window; input with its fields.
inline std::string log_line(const wm_event* e) {
    std::string s = event_name(e->type) + " " + window_label(e->window);
    if (e->type >= WM_EVT_MOUSE_DOWN && e->type <= WM_EVT_KEY_UP)
        s += " " + std::to_string(e->x) + "," + std::to_string(e->y) + " k" + std::to_string(e->key) +
             " f" + std::to_string(e->flags);
    return s;
}

inline int log_handler(wm_event* e, window_manager* wm) {
    event_log.push_back(log_line(e));
    if (e->type == WM_EVT_GET_DATA_SIZE) return log_data_size;
    log_data* d = (log_data*)e->window->data;
    if (!d) return 0;
    uint64_t takes = d->takes;  // the hook may remove the window and free its data
    if (d->hook) d->hook(e, wm);
    return (takes >> e->type) & 1 ? 1 : 0;
}

inline uint64_t takes_of(std::initializer_list<int> types) {
    uint64_t m = 0;
    for (int t : types) m |= 1ull << t;
    return m;
}

inline log_data* data_of(wm_window* win) { return (log_data*)win->data; }

inline wm_window* log_window(const char* name, int x, int y, int xsize, int ysize, wm_window* parent,
                             window_manager* wm) {
    return new_window(name, x, y, xsize, ysize, 0x808080, parent, log_handler, wm);
}

// The log so far, emptied.
inline std::vector<std::string> take_log() {
    std::vector<std::string> out;
    out.swap(event_log);
    return out;
}

// Dispatches every queued event as the main loop would.
inline void dispatch_all(window_manager* wm) {
    wm_event e;
    for (int guard = 0; guard < 1000 && wm->events_count > 0; guard++) dispatch_next_event(&e, wm);
}
