// widgets/dialog.h: message dialogs run modally in a nested event loop.
#pragma once

struct window_manager;

// Shows text with the buttons (";" between them) and waits until the user closes it; the
// index of the pressed button, or -1 when the dialog could not open or closed without one.
int dialog_with_flags(const char* name, const char* text, const char* buttons, int flags,
                      window_manager* wm);
