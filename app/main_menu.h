// app/main_menu.h: the main menu's helpers that other menus share.
#pragma once

// Appends one item to a kmem menu text (flags: 1 a trailing "@", the popup's tint mark;
// 2 no "\n" before it; 4 " ..." after it); the grown text (the block may move), or NULL
// with the old block freed when memory runs out.
char* add_menu_item(char* menu, const char* item, int flags);
