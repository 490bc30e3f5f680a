// app/props_calls.h: what the property, preference and tool windows call in the panes and
// module operations.
#pragma once
#include "app/module_ctls.h"
#include "app/module_menu.h"
#include "app/module_ops.h"
#include "app/pat_actions.h"
#include "app/pat_editor.h"
#include "app/sound_net.h"
#include "app/visualizer_dialog.h"
