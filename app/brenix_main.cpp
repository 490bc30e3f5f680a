// app/brenix_main.cpp: the main-window checks other subsystems call before the main window
// exists: no window passes check_brenix_win yet, and the icon calls leave buttons as they are.
// Declarations: brenix_main.h.
#include "app/brenix_main.h"

#include "base/klog.h"
#include "wm/wm_window.h"

brenix_main_data* check_brenix_win(wm_window* win, const char* caller) {
    if (!caller) caller = "?";
    if (!win) {
        klog_printf("%s(): check_brenix_win: NULL\n", caller);
        return nullptr;
    }
    klog_printf("%s(): check_brenix_win: not Brenix window (%s)\n", caller, win->name ? win->name : "");
    return nullptr;
}

void set_button_icon(int icon, wm_window* main_win) {
    (void)icon;
    check_brenix_win(main_win, "set_button_icon");
}

int change_button_icon(wm_window* button, int icon, wm_window* main_win) {
    (void)button;
    (void)icon;
    return check_brenix_win(main_win, "change_button_icon") ? 0 : -1;
}
