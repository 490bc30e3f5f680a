// widgets/popup.h: the modal popup menu: a text of lines in, the index of the chosen line (or
// -1) out; columns when the items do not fit the screen height, a title, "|" layouts, marked
// items and the keyboard.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Position values of popup_menu_with_selection.
constexpr int POPUP_AT_POINTER       = -12345;  // the pointer position on that axis
constexpr int POPUP_AT_POINTER_ABOVE = -12346;  // the pointer position less scrollbar_size

constexpr int POPUP_ITEMS   = 128;  // items past it are ignored
constexpr int POPUP_COLUMNS = 8;    // items that would need a ninth column are not shown

// Item flags (popup_menu_data::item_flags).
enum : uint8_t {
    POPUP_ITEM_MARKED = 0x1,  // ended with "@": drawn on the accent background
    POPUP_ITEM_CUT_AT = 0x2,  // an "@" and the character after it cut from its end
    POPUP_ITEM_BAR    = 0x4,  // has a "|": left part, then the right part in an aligned column
};

// The menu window's private record.
struct popup_menu_data {
    wm_window* win;
    char*      text;                          // owned copy of the items, cut in place
    int16_t    offsets[POPUP_ITEMS];          // item starts in text
    uint8_t    item_flags[POPUP_ITEMS];
    int32_t    count;                         // 0..128
    int32_t    left_xsize;                    // widest left part with its "|", pixels
    int32_t    columns;                       // 1..8
    int16_t    column_xsize[POPUP_COLUMNS];   // pixels
    int16_t    column_ysize[POPUP_COLUMNS];   // pixels, the title's height included
    int32_t    highlighted;                   // -1 none
    int32_t    marked;                        // the caller's current choice, -1 none
    wm_window* saved_focus;                   // gets the focus back when the menu ends
    uint16_t   saved_focus_id;
    uint8_t*   done;                          // the caller's flag; null once detached
    int32_t*   result;                        // the caller's result; null once detached
};

// Shows the menu (title = name, none when null or empty; items "\n"-separated; top left x, y
// in root coordinates; background colour; selected = the item marked as the current choice or
// -1) and runs a nested event loop until it closes. The chosen item, or -1.
int popup_menu_with_selection(const char* name, const char* items, int x, int y, uint32_t color,
                              int selected, window_manager* wm);
int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm);
int popup_menu_handler(wm_event* event, window_manager* wm);
// Marks the caller's current choice; windows of other handlers are left alone.
void popup_menu_set_selected(wm_window* win, int item);
