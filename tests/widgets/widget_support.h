// tests/widgets/widget_support.h: what the widget tests share: a window manager on the
// windowless device with fixed metrics and colours, a shown root of the screen's size,
// widgets made the way their owners make them, pointer events sent through the queue as
// the device sends them, pixel reads of what reached the screen, and a PPM of it.
#pragma once
#include <cstdio>
#include <string>

#include "widgets/label.h"
#include "widgets/widget.h"
#include "wm/wm_canvas_support.h"

// The device's fills into the recorded screen (device_pixels), as its copies are.
inline void record_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm) {
    for (int r = std::max(y, 0); r < std::min(y + ysize, wm->screen_ysize); r++)
        for (int c = std::max(x, 0); c < std::min(x + xsize, wm->screen_xsize); c++)
            device_pixels[(size_t)r * wm->screen_xsize + c] = color;
}

constexpr uint32_t ROOT_COLOR = 0x203040;
constexpr uint32_t ACCENT = 0x40C0F0;  // color2
constexpr uint32_t TEXT = 0xF0F0E0;    // color3

struct widget_run : wm_run {
    wm_window* root = nullptr;

    explicit widget_run(int sx = 128, int sy = 128) {
        resize_screen(sx, sy);
        wm->control_size = 18;
        wm->ui_space = 2;
        wm->ui_margin = 1;
        wm->color2 = ACCENT;
        wm->color3 = TEXT;
        device_copies.clear();
        wm->device.dev_draw_frect = record_frect;
        wm->device.dev_draw_image = record_image;
        // A null window: events it answers 0 go on to its children.
        root = new_window("root", 0, 0, sx, sy, ROOT_COLOR, nullptr, nullptr, null_handler, get());
        show_window(root);
    }
    // A new screen size, as the device gives it before it sends WM_EVT_SCREEN_RESIZE.
    void resize_screen(int sx, int sy) {
        wm->screen_xsize = sx;
        wm->screen_ysize = sy;
        device_pixels.assign((size_t)sx * sy, 0);
    }
    // A shown, laid-out window of the handler inside parent (the root by default).
    wm_window* add(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
                   wm_handler handler, wm_window* parent = nullptr) {
        wm_window* w = new_window(name, x, y, xsize, ysize, color, parent ? parent : root, handler, get());
        show_window(w);
        recalc_regions(get());
        return w;
    }
    // One pointer event at screen (x, y), dispatched as the main loop would.
    void pointer(int type, int x, int y, int key = MOUSE_BUTTON_LEFT) {
        send_event(nullptr, type, 0, x, y, key, 0, 1024, get());
        dispatch_all(get());
    }
    // Lays out and draws the whole tree into the screen buffer.
    void draw() {
        recalc_regions(get());
        draw_window(root, get());
    }
    // Screen pixel as the device received it.
    uint32_t at(int x, int y) { return device_pixels[(size_t)y * wm->screen_xsize + x]; }
    // Pixel in the window's coordinates.
    uint32_t px(const wm_window* w, int x, int y) { return at(w->screen_x + x, w->screen_y + y); }
    // First and last row of the window holding colour c (-1, -1 when none).
    std::pair<int, int> rows_of(const wm_window* w, uint32_t c) {
        int first = -1, last = -1;
        for (int y = 0; y < w->ysize; y++)
            for (int x = 0; x < w->xsize; x++)
                if (px(w, x, y) == c) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
        return {first, last};
    }
    // The window as rows of text: '#' for colour c, '.' for anything else.
    std::string mask(const wm_window* w, uint32_t c) {
        std::string s;
        for (int y = 0; y < w->ysize; y++, s += '\n')
            for (int x = 0; x < w->xsize; x++) s += px(w, x, y) == c ? '#' : '.';
        return s;
    }
    // The screen as a PPM in the test's folder (convert it to PNG to look at it).
    void write_ppm(const std::string& name) {
        FILE* f = fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P6\n%d %d\n255\n", wm->screen_xsize, wm->screen_ysize);
        for (int y = 0; y < wm->screen_ysize; y++)
            for (int x = 0; x < wm->screen_xsize; x++) {
                uint32_t      v = at(x, y);
                unsigned char rgb[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
                fwrite(rgb, 1, 3, f);
            }
        fclose(f);
    }
};

// An action handler that counts its calls in the int its user data points to.
inline int count_action(void* user_data, wm_window*, window_manager*) {
    ++*(int*)user_data;
    return 0;
}

// The window remove_action and remove_victim_on_focus remove.
inline wm_window* removal_victim;

// An action handler that removes removal_victim (the widget itself or its parent), as an
// owner that rebuilds its panel from an action does.
inline int remove_action(void*, wm_window*, window_manager* wm) {
    remove_window(removal_victim, wm);
    return 0;
}

// A logging window's hook that removes removal_victim when the window gets the focus (as
// the release of a widget hands it back).
inline void remove_victim_on_focus(wm_event* e, window_manager* wm) {
    if (e->type == WM_EVT_FOCUS) remove_window(removal_victim, wm);
}

// Gives owner (a logging window) the focus, and arms the removal of victim by the widget's
// action handler, or by owner's focus handler when the widget hands the focus back.
inline void arm_removal(wm_window* widget, wm_window* victim, wm_window* owner, bool by_focus,
                        window_manager* wm) {
    removal_victim = victim;
    set_focus_window(owner, wm);
    if (by_focus)
        data_of(owner)->hook = remove_victim_on_focus;
    else
        set_action_handler(widget, remove_action, nullptr, wm);
}
