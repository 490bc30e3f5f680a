// wm/wm_status.h: the status message: a bar of text at the bottom of the screen (the window
// "status", the last child of the root) that closes itself after a time or on a click.
// Code: wm_status.cpp.
#pragma once

#include "wm/wm.h"

// The name pointer of the status window (searches compare pointers).
extern const char* const wm_status_window_name;

// Shows the text (copied; "\n" starts a line) for seconds (0 = 2 seconds), or replaces the
// message shown and starts its time again. Drawn and presented at once.
void show_status_message(const char* text, int seconds, window_manager* wm);
// Removes the status window and its timer at once; nothing when none is shown.
void hide_status_message(window_manager* wm);
// The status window's handler: draws the text, a release closes it, the close frees the text.
int  status_handler(wm_event* event, window_manager* wm);
// The closing timer's callback (no user data): hides the message.
void status_timer_handler(void* user_data, wm_timer* timer, window_manager* wm);
