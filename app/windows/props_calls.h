// app/windows/props_calls.h: what the property, preference and tool windows call in the panes and
// module operations.
#pragma once
#include "app/net/module_ctls.h"
#include "app/net/module_menu.h"
#include "app/net/module_ops.h"
#include "app/pattern/pat_actions.h"
#include "app/pattern/pat_editor.h"
#include "app/net/sound_net.h"
#include "app/net/visualizer_dialog.h"
