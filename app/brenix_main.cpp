// app/brenix_main.cpp: the main window's part the song engine calls. Until the main window
// is built no engine belongs to it, so the refresh hook finds nothing to redraw: an engine
// without a window is logged as the main window's check does, and any other is left alone.
#include "app/brenix_main.h"

#include "base/klog.h"
#include "engine/brenix_engine.h"

int brenix_action_handler_gfx(int redo, undo_action* action, undo_data* ud) {
    (void)redo;
    (void)action;
    brenix_engine* e = ud ? (brenix_engine*)ud->user_data : nullptr;
    if (!e || !e->win) klog_printf("%s(): check_brenix_win: NULL\n", "brenix_action_handler_gfx");
    return 0;
}
