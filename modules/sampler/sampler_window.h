// modules/sampler/sampler_window.h: the Sampler's window ("Sampler GUI"), made by the handler
// at MSYNTH_CMD_INIT when the net has a user interface. Code: sampler_window.cpp.
#pragma once

struct wm_event;
struct window_manager;

// The window's handler. Until the window is built it handles nothing (0).
int sampler_window_handler(wm_event* evt, window_manager* wm);
