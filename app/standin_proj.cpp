// app/standin_proj.cpp: least stand-ins for operations other parts of the application own
// (declared in standin_proj.h); each is replaced when its own file arrives.
#include "app/standin_proj.h"

#include "base/klog.h"

// The MetaModule takes no files yet: the edited project is kept aside by the stack.
int metamodule_load(const char*, int32_t, msynth_net*) { return -1; }
// Not yet reachable from the menu.
void app_prefs_open(wm_window*) { klog_printf("app_prefs_open(): not available\n"); }
// Not yet reachable from the menu.
void theremin_open(wm_window*) { klog_printf("theremin_open(): not available\n"); }
// No preview module exists yet.
void remove_preview_module(wm_window*) {}
