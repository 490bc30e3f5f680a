// widgets/virt_kbd.cpp: the on-screen keyboard. A stand-in until the keyboard window exists:
// virt_kbd_open and virt_kbd_close do nothing, so a tap on a text field waits for real keys.
#include "widgets/virt_kbd.h"

void virt_kbd_open(wm_window*, const char*, window_manager*) {}

void virt_kbd_close(window_manager*) {}
