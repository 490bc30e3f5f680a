// widgets/popup.h: the modal popup menu: a text of lines in, the index of the chosen line (or
// -1) out; columns when the items do not fit the screen height, a title, "|" layouts, marked
// items and the keyboard.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Position values of popup_menu_with_selection.
constexpr int POPUP_AT_POINTER       = -12345;  // the pointer position on that axis
constexpr int POPUP_AT_POINTER_ABOVE = -12346;  // the pointer position less scrollbar_size

// Shows the menu (title = name, none when null or empty; items "\n"-separated; top left x, y
// in root coordinates; background colour; selected = the item marked as the current choice or
// -1) and runs a nested event loop until it closes. The chosen item, or -1.
int popup_menu_with_selection(const char* name, const char* items, int x, int y, uint32_t color,
                              int selected, window_manager* wm);
int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm);
int popup_menu_handler(wm_event* event, window_manager* wm);
void popup_menu_set_selected(wm_window* win, int item);
