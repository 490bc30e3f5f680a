// modules/sampler/sampler_window.cpp: the Sampler's window; for now a stand-in that handles
// no event, so the window (when the net has a user interface) stays empty.
#include "modules/sampler/sampler_window.h"

int sampler_window_handler(wm_event*, window_manager*) { return 0; }
