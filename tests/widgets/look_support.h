// tests/widgets/look_support.h: what the UI scale and colour theme tests share: the two tool
// windows opened as the preferences open them (a framed window on the root, once, focused and
// drawn), a windowless screen for them with a profile file of the test's own, the ways they
// close without OK, and the profile as its file holds it after a save.
#pragma once
#include <string>

#include "base/kprofile.h"
#include "widgets/dialog_support.h"
#include "widgets/color_theme_window.h"
#include "widgets/ui_scale.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// A framed window of the handler, titled by text `title`, unless *slot says one is open;
// the framed window, or null.
inline wm_window* open_tool_window(uint32_t title, int xsize, int ysize, wm_handler handler, wm_window** slot,
                                   window_manager* wm) {
    if (*slot) return nullptr;
    wm_window* frame = new_window_with_decorator(wm_get_string(title), xsize, ysize, wm->dialog_color, wm->root,
                                                 wm->root->host, handler, DECOR_FLAG_ESC_CLOSES, wm);
    if (!frame) return nullptr;
    wm_window* win = frame->children[0];
    set_focus_window(win, wm);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return win;
}

inline wm_window* open_ui_scale(window_manager* wm) {
    return open_tool_window(75, wm->normal_window_xsize, wm->normal_window_ysize, ui_scale_handler, &wm->ui_scale_win,
                            wm);
}

inline wm_window* open_color_theme(window_manager* wm) {
    return open_tool_window(74, wm->large_window_xsize, wm->large_window_ysize, color_theme_handler,
                            &wm->color_theme_win, wm);
}

// The value of key in the profile file as the last save left it; "(absent)" when it has none.
inline std::string saved_value(const char* key) {
    kprofile_data p = {};
    kprofile_load("1:/brenix_config.txt", &p);
    const char* v = kprofile_get_str_value(key, nullptr, &p);
    std::string s = v ? v : "(absent)";
    kprofile_close(&p);
    return s;
}

// A 640 x 480 windowless screen (dialogs answered by its script) whose profile file holds keys.
struct look_run : dialog_run {
    explicit look_run(const std::string& keys) { test_use_profile("nowin 1\n" + keys); }
    void click(wm_window* w) { click_at(w, w->xsize / 2, w->ysize / 2); }
    void click_at(wm_window* w, int x, int y) {
        pointer(WM_EVT_MOUSE_DOWN, w->screen_x + x, w->screen_y + y);
        pointer(WM_EVT_MOUSE_UP, w->screen_x + x, w->screen_y + y);
    }
    void key(int key) {
        send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, key, 0, 1024, get());
        dispatch_all(get());
    }
};

// The ways a tool window closes without OK: its Cancel button, Escape, its frame's close request.
inline const char* const close_ways[] = {"Cancel", "Escape", "close request"};
inline void close_without_ok(look_run& r, int way, wm_window* win, wm_window* cancel) {
    if (way == 0) {
        r.click(cancel);
    } else if (way == 1) {
        r.key(KEY_ESCAPE);
    } else {
        send_simple_event(win, WM_EVT_CLOSE_REQUEST, r.get());
        dispatch_all(r.get());
    }
}
