// app/standin_netops.cpp: least stand-ins for functions other branches build; each goes
// when its own definition arrives.
#include "app/pat_editor.h"
#include "app/cpu_usage.h"
#include "app/ctl_props.h"
#include "app/find_module.h"
#include "app/main_menu.h"
#include "app/module_props.h"
#include "app/sound_net.h"

#include <cstdio>
#include <cstring>

#include "base/kmem.h"

// The controller properties window comes with its own branch.
void show_ctl_props(int, int, wm_window*, int) {}
// The find-module and CPU usage windows come with their own branch.
int cpu_usage_win_handler(wm_event*, window_manager*) { return 0; }
