// app/app_refresh.h: the application's refresh hook after an undoable edit of the song
// (status line naming the action, redraw of the windows it touches). Until the
// application's windows exist it refreshes nothing.
#pragma once

#include "base/undo.h"

// Called by the song engine's action handler after each performed action (redo 1 for do and
// redo, 0 for undo) of an engine with windows; always 0.
int brenix_action_handler_gfx(int redo, undo_action* action, undo_data* ud);
