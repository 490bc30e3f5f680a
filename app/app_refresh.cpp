// app/app_refresh.cpp: the refresh hook after undoable edits. No window shows the song yet,
// so there is nothing to redraw. Declaration: app_refresh.h.
#include "app/app_refresh.h"

int brenix_action_handler_gfx(int, undo_action*, undo_data*) {
    return 0;
}
