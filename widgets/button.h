// widgets/button.h: the push button widget.
#pragma once

#include "wm/wm.h"

// The button's window handler: reads and clears opt_button_flags when created, shows the
// window's name as its caption and calls the window's action handler when pressed.
int button_handler(wm_event* event, window_manager* wm);
