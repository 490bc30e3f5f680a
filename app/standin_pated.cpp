// app/standin_pated.cpp: least stand-ins for the calls of standin_pated.h and of
// pat_editor.h's last section, until their own files join the tree.
#include "app/standin_pated.h"

#include <cstring>

#include "app/pat_editor.h"
#include "base/kmem.h"
#include "base/undo.h"

void show_pattern_properties(wm_window*) {}
int  icon_handler(wm_event*, window_manager*) { return 0; }  // drawn in its colour

