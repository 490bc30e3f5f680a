// widgets/virt_kbd.h: the on-screen keyboard that a tap on a text field opens on touch
// screens: a modal copy of the field's text over a grid of keys.
#pragma once

#include "wm/wm.h"

// Runs the keyboard modally for a text field (title or null: "KBD"); OK writes the edited
// text back into the field and runs its action handler. Nothing while one is open.
void virt_kbd_open(wm_window* field, const char* title, window_manager* wm);
// Hides an open keyboard, which ends its run as a cancel.
void virt_kbd_close(window_manager* wm);
