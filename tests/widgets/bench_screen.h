// tests/widgets/bench_screen.h: what the widget benchmarks share: a window manager on SDL's
// offscreen driver, drawing into a framebuffer of 1280 x 720 under a root window, and a wheel
// turned over a list through the event queue as the device sends it.
#pragma once
#include <cstdlib>
#include <memory>

#include "base/kfs.h"
#include "base/klist.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "widgets/list.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

struct bench_screen {
    static constexpr int W = 1280;
    static constexpr int H = 720;

    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    wm_window*                      root = nullptr;  // null when no window manager could start

    bench_screen() {
        static bool base = (kmem_global_init(), kfs_global_init(), kprofile_global_init(), true);
        (void)base;
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        kprofile_set_int_value("nosws", 1, nullptr);  // the window size is not saved at the end
        *wm = {};
        if (wm_init("Bench", W, H, 0, wm.get()) != 0) return;
        if (wm->screen_xsize != W || wm->screen_ysize != H) {
            wm_deinit(wm.get());
            return;
        }
        root = new_window("root", 0, 0, W, H, wm->color1, nullptr, nullptr, wm.get());
        show_window(root);
    }
    ~bench_screen() {
        if (!root) return;
        remove_window(root, wm.get());
        wm_deinit(wm.get());
    }
};

// Wheel turns at (x, y) over a list; the direction turns at either end, so every turn scrolls.
struct bench_wheel {
    int button = MOUSE_BUTTON_SCROLLDOWN;
    int last = -1;
    void turn(wm_window* list, int x, int y, window_manager* wm) {
        wm_event e;
        send_event(nullptr, WM_EVT_MOUSE_DOWN, 0, x, y, button, 0, 1024, wm);
        dispatch_next_event(&e, wm);
        int now = list_get_items(list)->scroll;
        if (now == last) button ^= MOUSE_BUTTON_SCROLLDOWN | MOUSE_BUTTON_SCROLLUP;
        last = now;
    }
};
