// engine/brenix_action.h: the undo manager's handler of the song engine's edit actions.
// The undo manager (base/undo.h) of every engine with undo calls it with the engine as
// its user data.
#pragma once

#include "base/undo.h"

// redo = 1 performs the action (first time or again), 0 reverses it; 0 on success.
int brenix_action_handler(int redo, undo_action* action, undo_data* ud);
