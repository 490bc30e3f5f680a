// base/denormal.h: the process-wide denormal mode (flush-to-zero and denormals-are-zero
// bits of the SSE control word) that the engine main sets from the "denorm" key and every
// audio and worker thread applies to itself.
#pragma once

// Applies the current "denorm" setting to the calling thread.
void set_denormal_mode();
// Global init: stores the setting (read from the profile) and applies it to this thread
// when it is not negative.
void denormal_global_init(int denorm);
// Global deinit: puts the saved bits back (0), saves and sets them (positive), or nothing.
void denormal_global_deinit();
