// app/brenix_main.h: the main window "Brenix" and what the song engine calls in it. Until
// the application shell is built it holds only the refresh hook of the edit actions.
#pragma once

#include "base/undo.h"

// The refresh after an edit action was done (redo 1) or undone (redo 0): the status line
// and the windows the action touched. The engine is the undo data's user data. Always 0.
int brenix_action_handler_gfx(int redo, undo_action* action, undo_data* ud);
