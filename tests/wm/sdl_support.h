// tests/wm/sdl_support.h: what the tests on the SDL device share (offscreen driver or a real
// X server): a window manager on it with a shown root, ended with SDL as the global deinit
// ends it; input pushed into SDL's own queue as a user's arrives; the framebuffer as a PPM.
#pragma once
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <memory>
#include <string>

#include "test_support.h"
#include "widgets/label.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

struct sdl_screen {
    std::unique_ptr<window_manager> wm = std::make_unique<window_manager>();
    wm_window*                      root = nullptr;  // null when the window manager did not start

    // The profile decides the window's size ("width", "height").
    explicit sdl_screen(const std::string& profile = "softrender 1\nwidth 640\nheight 480\nmaxfps 1000\n",
                        wm_handler root_handler = null_handler) {
        test_use_profile(profile);
        if (wm_init("Test", 640, 480, 0, wm.get()) != 0) return;
        root = new_window("root", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->color1, nullptr, nullptr,
                          root_handler, wm.get());
        show_window(root);
        recalc_regions(wm.get());
        draw_window(root, wm.get());
    }
    ~sdl_screen() {
        if (root) {
            remove_window(wm->root, wm.get());
            wm_deinit(wm.get());
        }
        if (sdl_initialized) {
            SDL_Quit();
            sdl_initialized = 0;
        }
    }
    window_manager* get() { return wm.get(); }
    window_manager* operator->() { return wm.get(); }

    bool write_ppm(const char* path) {
        FILE* f = fopen(path, "wb");
        if (!f) return false;
        fprintf(f, "P6\n%d %d\n255\n", wm->fb_xsize, wm->fb_ysize);
        for (int i = 0; i < wm->fb_xsize * wm->fb_ysize; i++) {
            uint32_t            p = wm->framebuffer[i];
            const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
            fwrite(rgb, 1, 3, f);
        }
        return fclose(f) == 0;
    }
};

inline void push_button(bool down, int x, int y, int button = SDL_BUTTON_LEFT) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = (Uint8)button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// A move, with the left button held or not.
inline void push_motion(int x, int y, bool held = false) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.state = held ? SDL_BUTTON_LMASK : 0;
    SDL_PushEvent(&e);
}

// A key pressed and released.
inline void push_key(SDL_Keycode sym, SDL_Scancode code) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e = {};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = code;
        SDL_PushEvent(&e);
    }
}

inline bool sdl_queue_empty() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0; }
