// app/cpu_usage.h: the "CPU usage / Module list" window.
#pragma once

#include "wm/wm.h"

int cpu_usage_win_handler(wm_event* event, window_manager* wm);
