// app/app_frame.h: the frame step of the global event handler: the song engine's UI ring
// (at most APP_UI_RECORDS_PER_FRAME records a frame), the level meters, the clock, the
// audible line and the tempo counters. Code: app_frame.cpp.
#pragma once

struct window_manager;

constexpr int APP_UI_RECORDS_PER_FRAME = 256;
constexpr int APP_UI_RECORD_SIZE       = 20;

// One frame; 1 when it ran, 0 without a main window, song engine or module net.
int app_frame_step(window_manager* wm);
