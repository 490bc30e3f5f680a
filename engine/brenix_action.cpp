// engine/brenix_action.cpp: the edit actions of the song engine. No action type is handled
// yet: every action succeeds without changing the song.
#include "engine/brenix_action.h"

int brenix_action_handler(int, undo_action*, undo_data*) {
    return 0;
}
