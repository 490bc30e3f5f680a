// tests/widgets/panel_support.h: what the button and text field tests share: a window manager on the
// windowless device with a shown root and a "panel" window that holds the focus before
// each press, pointer and key events sent through the queue as the device sends them,
// pixel reads of the screen buffer and a PNG of it.
#pragma once
#include <cstdio>
#include <string>

#include "wm/wm_canvas_support.h"

// A window manager whose screen is sx x sy (0: the device's own size), with the root and the
// panel (a logging window that takes no event) filling it; the panel has the focus.
struct panel_run : wm_run {
    wm_window* root = nullptr;
    wm_window* panel = nullptr;

    explicit panel_run(const std::string& profile = "nowin 1\n", int sx = 128, int sy = 128) : wm_run(profile) {
        if (result != 0) return;
        if (sx > 0) {
            wm->screen_xsize = sx;
            wm->screen_ysize = sy;
        }
        root = log_window("root", 0, 0, wm->screen_xsize, wm->screen_ysize, nullptr, get());
        panel = log_window("panel", 0, 0, wm->screen_xsize, wm->screen_ysize, root, get());
        layout();
        set_focus_window(panel, get());
    }
    void layout() {
        show_window(root);
        recalc_regions(get());
    }
    // A pointer event at screen (x, y), dispatched.
    void pointer(int type, int x, int y, int key = MOUSE_BUTTON_LEFT, int flags = 0) {
        send_event(nullptr, type, flags, x, y, key, 0, 1024, get());
        dispatch_all(get());
    }
    // The same at (dx, dy) inside window w.
    void pointer_in(wm_window* w, int type, int dx, int dy, int key = MOUSE_BUTTON_LEFT, int flags = 0) {
        pointer(type, w->screen_x + dx, w->screen_y + dy, key, flags);
    }
    void click(wm_window* w, int dx = 2, int dy = 2) {
        pointer_in(w, WM_EVT_MOUSE_DOWN, dx, dy);
        pointer_in(w, WM_EVT_MOUSE_UP, dx, dy);
    }
    void key(int key, int flags = 0) {
        send_event(nullptr, WM_EVT_KEY_DOWN, flags, 0, 0, key, 0, 1024, get());
        dispatch_all(get());
    }
    // Each character of text as a key of its own (letters as the device sends them).
    void type(const std::string& text) {
        for (char c : text) key((uint8_t)c);
    }
    void draw() { draw_window(root, get()); }
    uint32_t pixel(const wm_window* w, int x, int y) {
        return wm->screen_buffer[(size_t)(w->screen_y + y) * wm->screen_xsize + w->screen_x + x];
    }
    // Pixels of colour c in the rectangle (x, y, xsize, ysize) of window w.
    int count(const wm_window* w, uint32_t c, int x, int y, int xsize, int ysize) {
        int n = 0;
        for (int r = y; r < y + ysize; r++)
            for (int k = x; k < x + xsize; k++) n += pixel(w, k, r) == c;
        return n;
    }
};

// An action handler that removes a dialog (with the widgets inside it) and at once makes new
// windows, which take the freed records with new ids: what a dialog's button does.
struct dialog_remover {
    wm_window*      dialog;
    window_manager* wm;
    wm_window*      reborn = nullptr;  // the new windows' top; the test removes it
    int             calls = 0;

    static int action(void* user_data, wm_window*, window_manager*) {
        dialog_remover* m = (dialog_remover*)user_data;
        m->calls++;
        remove_window(m->dialog, m->wm);
        m->reborn = new_window("reborn", 0, 0, 10, 10, 0, nullptr, log_handler, m->wm);
        for (int i = 0; i < 4; i++) new_window("reborn child", 0, 0, 10, 10, 0, m->reborn, log_handler, m->wm);
        return 0;
    }
};

// The screen buffer as a PNG (a PPM turned by ImageMagick's convert); true when written.
inline bool save_screen_png(window_manager* wm, const std::string& png) {
    std::string ppm = png + ".ppm";
    FILE* f = fopen(ppm.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P6\n%d %d\n255\n", wm->screen_xsize, wm->screen_ysize);
    for (int i = 0; i < wm->screen_xsize * wm->screen_ysize; i++) {
        uint32_t v = wm->screen_buffer[i];
        uint8_t rgb[3] = {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
    std::string cmd = "convert '" + ppm + "' '" + png + "'";
    bool ok = system(cmd.c_str()) == 0;
    remove(ppm.c_str());
    return ok;
}
