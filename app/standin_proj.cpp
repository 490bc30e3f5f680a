// app/standin_proj.cpp: least stand-ins for operations other parts of the application own
// (declared in standin_proj.h); each is replaced when its own file arrives.
#include "app/standin_proj.h"

#include "base/klog.h"

// Not yet reachable from the menu.
void app_prefs_open(wm_window*) { klog_printf("app_prefs_open(): not available\n"); }
// Not yet reachable from the menu.
void theremin_open(wm_window*) { klog_printf("theremin_open(): not available\n"); }
