// app/main_menu.h: the main menu behind the top left button, the about box and the brief
// instruction. Code: main_menu.cpp.
#pragma once
#include <cstdint>

struct wm_window;

// Items of the main menu, in order.
enum : int {
    MAIN_MENU_NEW = 0,
    MAIN_MENU_LOAD,
    MAIN_MENU_MERGE,
    MAIN_MENU_SAVE,
    MAIN_MENU_SAVE_AS,
    MAIN_MENU_EXPORT,
    MAIN_MENU_PROPS,
    MAIN_MENU_UNDO,
    MAIN_MENU_REDO,
    MAIN_MENU_TOOLBAR,
    MAIN_MENU_THEREMIN,
    MAIN_MENU_PREFS,
    MAIN_MENU_ABOUT,
    MAIN_MENU_HELP,
    MAIN_MENU_EXIT,
    MAIN_MENU_ITEMS
};

// Flags of add_menu_item.
enum : int {
    MENU_ITEM_HIGHLIGHT = 1,  // "@": drawn on a highlighted background
    MENU_ITEM_SAME_LINE = 2,  // no "\n" before the item
    MENU_ITEM_MORE      = 4,  // " ...": opens a further menu or dialog
};

// Appends an item to a kmem menu text (NULL starts one); the grown text (the block may
// move), or the old one when no memory was left.
char* add_menu_item(char* menu, const char* item, int flags);
// Rebuilds the menu text and hands it to the menu button.
void  make_main_menu(wm_window* main_win);
// Runs one item, then redraws the screen.
void  main_menu_op(wm_window* main_win, int item);
// The menu button's action handler (user data: the main window).
int   main_menu_action(void* user_data, wm_window* button, struct window_manager* wm);
// Opens the manual in the desktop's browser, at "#" and section when section is not NULL;
// where the manual's page is not installed, the status line says so instead.
void  main_menu_open_manual(const char* section, wm_window* main_win);
