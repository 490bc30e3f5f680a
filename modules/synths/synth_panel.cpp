// modules/synths/synth_panel.cpp: the drawn-waveform bars, the preview band and the strokes of
// the Generator and Analog generator panels. Declarations: synth_panel.h.
#include "modules/synths/synth_panel.h"

#include <algorithm>

#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_window.h"

// The preview band's side d is four scrollbar sizes, cut to the window's width when the window is
// narrower.
synth_panel_metrics synth_panel_metrics_of(const wm_window* win) {
    const window_manager* wm = win->wm;
    int s = wm->control_size;
    return {s, wm->ui_space, std::min(4 * s, (int)win->xsize), win->xsize, win->ysize};
}

void synth_panel_draw_bars(const drawn_wave* w, bool hint, wm_window* win) {
    window_manager* wm = win->wm;
    int W = win->xsize, H = win->ysize;
    uint32_t c = widget_mix(win->color, wm->color2, 150);
    for (int i = 0; i < SYNTH_DRAWN_LEN; i++) {
        int x = i * W / SYNTH_DRAWN_LEN;
        // Bar i spans from its own x to the next bar's x, less a one-pixel gap once the window is
        // 128 wide or more; for W = 256 each bar starts at 8i and is 7 wide.
        int bw = (i + 1) * W / SYNTH_DRAWN_LEN - x - (W >= 128 ? 1 : 0);
        // Level v becomes v x H / 256 pixels, so ±127 nearly reaches the top or bottom; for H =
        // 100 and v = 64, m = 25 above the centre, while anything under one pixel, zero included,
        // shows as a 1-pixel bar below it.
        int l = module_panel_read(w->v[i]) * H;
        int m = l / 256;
        if (l >= 256) draw_frect(x, H / 2 - m, bw, m, c, wm);
        else draw_frect(x, H / 2, bw, std::max(-m, 1), c, wm);
    }
    if (hint) {
        synth_panel_metrics m = synth_panel_metrics_of(win);
        wm->draw_color = wm->color2;
        draw_string(msynth_get_text(58), 0, (m.s + m.g) * 2, wm);
    }
}

void synth_panel_faint_line(int x, int y, int len, window_manager* wm) {
    // Opacity returns to 255 so later drawing is opaque.
    wm->draw_opacity = 80;
    draw_frect(x, y, len, 1, wm->color2, wm);
    wm->draw_opacity = 255;
}

void synth_panel_draw_preview(const int16_t* levels, const synth_panel_metrics& m, window_manager* wm) {
    synth_panel_faint_line(0, m.s / 2, m.d, wm);
    int px = 0, py = 0;
    for (int i = 0; i < m.d; i++) {
        int l = levels[i];
        // For s = 20 and level 128, y = 10 + 10 = 20, the band's bottom.
        int y = l == SYNTH_PANEL_TOP ? 0 : l == SYNTH_PANEL_BOTTOM ? m.s : m.s / 2 + l * m.s / 256;
        if (i == 0) draw_frect(0, y, 1, 1, wm->color2, wm);
        else draw_line(px, py, i, y, wm->color2, wm);
        px = i;
        py = y;
    }
}

bool synth_panel_stroke(const wm_event* evt, wm_window* win, uint32_t mod_num, drawn_wave* w, msynth_net* net) {
    if (evt->key != MOUSE_BUTTON_LEFT || win->xsize <= 0 || win->ysize <= 0) return false;
    // x is tested before p because truncation toward zero maps pointers just left of the window to
    // column 0.
    int64_t p = (int64_t)(evt->x - win->screen_x) * SYNTH_DRAWN_LEN / win->xsize;
    if (evt->x < win->screen_x || p >= SYNTH_DRAWN_LEN) return false;
    // Height above centre on a 256 scale: for ysize 100, 25 pixels up gives 64.
    int64_t v = ((int64_t)win->ysize / 2 + win->screen_y - evt->y) * 256 / win->ysize;
    if (!synth_drawn_wave_set(mod_num, w, (int)p, (int)std::clamp<int64_t>(v, -127, 127), net)) return false;
    msynth_count_change((int32_t)mod_num, net);  // the wave is saved with the module
    draw_window(win, win->wm);
    return true;
}
