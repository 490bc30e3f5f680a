// app/net/sound_net_draw.h: drawing of the module-net view. For now the two scale painters that
// the net view's spectrum panel and the Filter Pro panel share: decibel lines across a box
// and octave lines along it. Code: sound_net_draw.cpp.
#pragma once

struct window_manager;

// Inside wbd_lock, window coordinates. Lines one step apart below top_db down to bottom_db,
// "c_3" at opacity 64, labelled "%d dB" at the left edge when the box is tall enough (never
// 0 dB). Nothing for a box lower or narrower than one button, or a step that is not positive.
void draw_db_scale(int x, int y, int xsize, int ysize, int top_db, int bottom_db, int step_db,
                   window_manager* wm);
// Vertical lines at each power of two Hz above lowest and below top, placed on a log scale
// from lowest (left edge) to top (right edge), labelled "%d" or "%dK" when there is room.
// Nothing for a box lower or narrower than one button.
void draw_freq_scale(int x, int y, int xsize, int ysize, double top, window_manager* wm, double lowest);
// The same without the size test.
void draw_freq_scale_lines(int x, int y, int xsize, int ysize, double top, window_manager* wm,
                           double lowest);
