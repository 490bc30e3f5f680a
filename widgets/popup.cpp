// widgets/popup.cpp: the popup menu. A stand-in until the menu window exists: no menu can
// open, so popup_menu_with_selection and popup_menu log one line and answer -1 (nothing
// chosen), popup_menu_handler takes no event and popup_menu_set_selected does nothing.
#include "widgets/popup.h"

#include "base/klog.h"

int popup_menu_with_selection(const char* name, const char*, int, int, uint32_t, int, window_manager*) {
    klog_printf("popup_menu_with_selection(): no menu window yet (%s)\n", name ? name : "");
    return -1;
}

int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm) {
    return popup_menu_with_selection(name, items, x, y, color, -1, wm);
}

int popup_menu_handler(wm_event*, window_manager*) {
    return 0;
}

void popup_menu_set_selected(wm_window*, int) {}
