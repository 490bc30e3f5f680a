// modules/synths/synth_panel.h: what the Generator and Analog generator panels share: the bars
// of the drawn waveform with its hint, the waveform preview band, the envelope base line and
// the pointer strokes that draw the waveform. Code: synth_panel.cpp.
#pragma once
#include <cstdint>

#include "modules/synths/synth_common.h"
#include "wm/wm.h"

// The panel metrics: s = scrollbar size, g = element space, d = min(4 s, W), W x H the window.
struct synth_panel_metrics {
    int s, g, d, W, H;
};
synth_panel_metrics synth_panel_metrics_of(const wm_window* win);

// Inside wbd_lock. The 32 bars of the drawn waveform over the whole window, in the mix of the
// window colour and "c_2"; with hint, module text 58 below the preview.
void synth_panel_draw_bars(const drawn_wave* w, bool hint, wm_window* win);

// Inside wbd_lock. Preview column levels: one per column i of 0..d-1 (level -128..127 around
// the band's centre, or SYNTH_PANEL_TOP / SYNTH_PANEL_BOTTOM for the square's edges).
constexpr int SYNTH_PANEL_TOP = 1000;
constexpr int SYNTH_PANEL_BOTTOM = 1001;
void synth_panel_draw_preview(const int16_t* levels, const synth_panel_metrics& m, window_manager* wm);
// The centre line of the preview band and the envelope's base line at opacity 80.
void synth_panel_faint_line(int x, int y, int len, window_manager* wm);

// A pointer press or drag with only the left button on the bars: the entry under the
// pointer takes the pointer's height (chunk 0 made when missing) and the window redraws.
// True when an entry changed; a press outside the window's columns changes nothing.
bool synth_panel_stroke(const wm_event* evt, wm_window* win, uint32_t mod_num, drawn_wave* w, msynth_net* net);

