// app/sound_net_draw.cpp: drawing of the module-net view: the decibel and frequency scales.
// Declarations: sound_net_draw.h.
#include "app/sound_net_draw.h"
#include "app/sound_net.h"

#include <cmath>
#include <cstdio>

#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"

void draw_db_scale(int x, int y, int xsize, int ysize, int top_db, int bottom_db, int step_db,
                   window_manager* wm) {
    if (ysize < wm->control_size || xsize < wm->control_size) return;
    if (step_db <= 0 || top_db <= bottom_db) return;
    // Pixels per step. Top 0, bottom -60, step 12 and ysize 300 give 60, with lines at -12 to -48
    // drawn at y+60 to y+240.
    float pixels = (float)step_db * (float)ysize / (float)(top_db - bottom_db);
    // Labels are drawn only when every step is at least one character high; the example needs 300
    // ≥ 5 character heights.
    bool labels = ysize >= char_height(wm) * ((top_db - bottom_db) / step_db);
    int k = 1;
    for (int v = top_db - step_db; v > bottom_db; v -= step_db, k++) {
        int ly = y + (int)(pixels * (float)k);
        // Lines are faint (opacity 64); full opacity comes back before any text is drawn.
        wm->draw_opacity = 64;
        draw_frect(x, ly, xsize, 1, wm->color3, wm);
        wm->draw_opacity = 255;
        // The 0 dB line gets no label.
        if (!labels || v == 0) continue;
        char text[32];
        snprintf(text, sizeof(text), "%d%s", v, wm_get_string(45));
        wm->draw_color = wm->color3;
        draw_string(text, x, ly - char_height(wm) / 2, wm);
    }
}

void draw_freq_scale(int x, int y, int xsize, int ysize, double top, window_manager* wm, double lowest) {
    if (ysize < wm->control_size || xsize < wm->control_size) return;
    draw_freq_scale_lines(x, y, xsize, ysize, top, wm, lowest);
}

void draw_freq_scale_lines(int x, int y, int xsize, int ysize, double top, window_manager* wm,
                           double lowest) {
    // The negated comparisons also turn away NaN.
    if (!(lowest > 0.0) || !(top > lowest) || xsize <= 0) return;
    double octaves = std::log2(top / lowest);
    constexpr int64_t R_MAX = (int64_t)1 << 52;  // far above any audio frequency; no overflow
    int64_t r = 1;
    while ((double)r <= lowest && r < R_MAX) r *= 2;  // the smallest power of two above the lowest
    int digits = string_width("###", wm);
    // Room that labels need: the width of "###" for each octave.
    double need = digits * octaves;
    bool labels = !(need / 2 > xsize) && !(ysize <= char_height(wm) && need <= xsize);
    bool every_second = need > xsize;
    for (int n = 0; (double)r < top && r < R_MAX; r *= 2, n++) {
        // Log position: lowest 20 and top 20480 span 10 octaves, and r = 32 lands at log2(1.6)/10,
        // about 6.8% of xsize.
        int lx = x + (int)(std::log2((double)r / lowest) * xsize / octaves);
        wm->draw_opacity = 64;
        draw_frect(lx, y, 1, ysize, wm->color3, wm);
        wm->draw_opacity = 255;
        if (!labels || (every_second && (n & 1))) continue;
        char text[32];
        if (r < 1000) snprintf(text, sizeof(text), "%d", (int)r);
        else snprintf(text, sizeof(text), "%dK", (int)(r / 1000));
        int shown = every_second ? n / 2 : n;  // the written labels alternate their colours
        wm->draw_color = (shown & 1) ? wm->color2 : wm->color3;
        draw_string(text, lx - string_width(text, wm) / 2, y + 1, wm);
    }
}
