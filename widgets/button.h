// widgets/button.h: the push button widget.
#pragma once

#include "wm/wm.h"

// The button's window handler: reads and clears opt_button_flags when created, shows the
// window's name as its caption and calls the window's action handler when pressed.
int button_handler(wm_event* event, window_manager* wm);

// Button creation flags (opt_button_flags).
constexpr int32_t BUTTON_FLAG_NO_FRAME = 0x40;  // no frame line
