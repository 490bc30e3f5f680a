// tests/widgets/dialog_support.h: what the dialog tests share: a window manager on the
// windowless device with room for dialogs, and a script the modal loops play while they
// wait: the device pump runs its next step whenever no event is queued (the user's part),
// so a test calls dialog() as an application does and its steps answer it.
#pragma once
#include <deque>
#include <functional>

#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/widget_support.h"
#include "wm/wm_decor.h"

// The dialog window on top (the framed window of the topmost frame holding one), or null.
inline wm_window* top_dialog(window_manager* wm) {
    wm_window* root = wm->root;
    for (int i = root ? root->children_count - 1 : -1; i >= 0; i--) {
        wm_window* f = root->children[i];
        if (f->handler == decorator_handler && f->children_count > 0 && f->children[0]->handler == dialog_handler)
            return f->children[0];
    }
    return nullptr;
}

inline dialog_data* dialog_of(wm_window* win) { return win ? (dialog_data*)win->data : nullptr; }

// A step of the script: true when done (the next one runs at a later turn), false to be
// asked again at the next turn.
using script_step = std::function<bool(window_manager*)>;

struct dialog_run : widget_run {
    static constexpr int MAX_TURNS = 3000;  // a script that stalls ends the loops with an exit

    std::deque<script_step> steps;
    int                     turns = 0;
    int                     deepest = 0;  // most modal loops seen running at once
    void                    (*device_pump)(window_manager*) = nullptr;
    static inline dialog_run* current = nullptr;

    explicit dialog_run(int sx = 640, int sy = 480) : widget_run(sx, sy) {
        current = this;
        device_pump = wm->device.dev_event_pump;
        wm->device.dev_event_pump = pump;
        draw();
    }
    ~dialog_run() { current = nullptr; }

    static void pump(window_manager* wm) {
        dialog_run* r = current;
        r->deepest = std::max(r->deepest, wm->modal_depth);
        if (wm_queue_empty(wm) && !r->steps.empty()) {
            script_step step = r->steps.front();  // a copy: the step may add steps
            if (step(wm)) r->steps.pop_front();
        }
        if (++r->turns == MAX_TURNS) {
            ADD_FAILURE() << "the script stalled with " << r->steps.size() << " steps left";
            wm_request_exit(wm);
        }
        r->device_pump(wm);
    }
    void then(script_step s) { steps.push_back(std::move(s)); }
    // A key as the keyboard sends it (to the focus window).
    void then_key(int key) {
        then([key](window_manager* wm) {
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, key, 0, 1024, wm);
            return true;
        });
    }
    // A left click in the middle of the window that pick finds when the step runs.
    void then_click(std::function<wm_window*(window_manager*)> pick) {
        then([pick](window_manager* wm) {
            wm_window* w = pick(wm);
            if (!w) return false;
            int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
            send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
            send_event(nullptr, WM_EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
            return true;
        });
    }
    // Button n of the dialog on top.
    void then_click_button(int n) {
        then_click([n](window_manager* wm) {
            dialog_data* d = dialog_of(top_dialog(wm));
            return d && n < d->buttons_count ? d->buttons[n] : nullptr;
        });
    }
    // Leaves the exit state, as a test does to go on after a requested exit.
    void clear_exit() { wm->state &= (uint8_t)~WM_STATE_EXIT; }
};

// The buttons' captions of a dialog window, ";"-joined as the caller gave them.
inline std::string button_names(wm_window* dialog_win) {
    dialog_data* d = dialog_of(dialog_win);
    std::string  s;
    for (int i = 0; d && i < d->buttons_count; i++) s += std::string(i ? ";" : "") + (d->button_names[i] ? d->button_names[i] : "");
    return s;
}
