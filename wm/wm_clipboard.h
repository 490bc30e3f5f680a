// wm/wm_clipboard.h: the device layer's text clipboard hooks used by kclipboard_copy and
// kclipboard_paste (base/desktop.cpp).
#pragma once

struct window_manager;

// Puts a copy of text on the clipboard (NULL or "" empties it); 0, or -1 when no copy
// can be made.
int   wm_clipboard_set_text(window_manager* wm, const char* text);
// A new kmem text holding the clipboard's text (the caller frees it), NULL when it is empty.
char* wm_clipboard_get_text(window_manager* wm);
// Drops the held text; the device layer calls it at shutdown, before the allocator goes.
void  wm_clipboard_clear(window_manager* wm);
