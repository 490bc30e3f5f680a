// tests/wm/fb_screen.h: what the drawing benchmarks share: a window manager without a device,
// drawing into a framebuffer of w x h through the framebuffer device's image slot, with a
// root window and one window filling it. Memory (kmem) must be up before it is made.
#pragma once
#include <memory>
#include <vector>

#include "base/kmem.h"
#include "wm/wm.h"
#include "wm/wm_device.h"
#include "wm/wm_framebuffer.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

struct fb_screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    std::vector<uint32_t>           fb;
    wm_window*                      win = nullptr;

    fb_screen(int w, int h, const char* name) : fb((size_t)w * h) {
        *wm = {};
        wm->self = wm.get();
        wm->screen_xsize = wm->fb_xsize = w;
        wm->screen_ysize = wm->fb_ysize = h;
        wm->screen_zoom = 1;
        wm->font_zoom = 1;
        wm->default_font = 1;
        wm->framebuffer = fb.data();
        wm->device.dev_draw_image = device_draw_image;
        device_screen_lock(nullptr, wm.get());
        wm_window* root = new_window("root", 0, 0, w, h, 0, nullptr, nullptr, nullptr, wm.get());
        win = new_window(name, 0, 0, w, h, 0, root, nullptr, wm.get());
        show_window(root);
        recalc_regions(wm.get());
    }
    ~fb_screen() {
        remove_window(wm->root, wm.get());
        kmem_free(wm->screen_buffer);
        for (size_t i = 0; i < kmem_get_size(wm->free_windows) / sizeof(wm_window*); i++)
            kmem_free(wm->free_windows[i]);
        kmem_free(wm->free_windows);
    }
};
