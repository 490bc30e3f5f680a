// app/standin_netview.cpp: least stand-ins for the module operations, selector, properties
// and controllers windows the module-net page calls (declarations: standin_netview.h).
#include "app/standin_netview.h"

void show_module_props(wm_window*) {}
