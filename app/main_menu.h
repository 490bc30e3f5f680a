// app/main_menu.h: the main menu.
#pragma once

// Appends an item to a kmem menu text (NULL: a new one) and returns the text, which may have
// moved. Flags: 1 a trailing "@" (tinted item), 2 no "\n" before it, 4 a trailing " ...".
char* add_menu_item(char* menu, const char* item, int flags);
