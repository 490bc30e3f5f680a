// widgets/dialog_item.h: the records of a dialog's form: the caller fills an array ended by a
// record of type 0, sets opt_dialog_items and reads the values back after the dialog.
#pragma once
#include <cstdint>

struct wm_window;
struct window_manager;

enum : int32_t {
    DIALOG_ITEM_EMPTY    = 1,
    DIALOG_ITEM_NUM      = 2,
    DIALOG_ITEM_NUM_HEX  = 3,
    DIALOG_ITEM_SLIDER   = 4,
    DIALOG_ITEM_TXT      = 5,
    DIALOG_ITEM_LABEL    = 6,
    DIALOG_ITEM_POPUP    = 7,
    DIALOG_ITEM_CHECKBOX = 8,
};

struct dialog_item {
    int32_t     type;        // DIALOG_ITEM_, 0 ends the array
    int32_t     min;
    int32_t     max;
    int32_t     value;       // written by the item's widget while the dialog is open
    int32_t     normal_value;  // the slider's marked default
    char*       str_value;   // caption of a slider, label or button; content of a text item
    const char* menu;        // "\n"-separated items of a popup
    int32_t     id;
    uint32_t    flags;       // 0x1 focus; bits 1-4: items in this row less one
    wm_window*  win;         // the item's widget, set when the dialog builds it
};

// Appends a zeroed record to a growing array (made with 8 records when null, grown by 8 so an
// end record always follows); null when memory runs out.
dialog_item* dialog_new_item(dialog_item** items);
// The first record with that id (the end record included); null when none.
dialog_item* dialog_find_item(dialog_item* items, int id);
// Builds (first call) or refreshes the widgets of a dialog window's items.
void dialog_build_items(wm_window* dialog_win, bool set_focus);
int  dialog_item_ysize(int type, wm_window* dialog_win);
// Height the rows take in the dialog: each complete row's height (its last record's type)
// plus element_space, less one element_space; an incomplete last row does not count.
int  dialog_items_ysize(const dialog_item* items, wm_window* dialog_win);
// The action handler of every item widget (user data: the dialog's dialog_data).
int  dialog_item_handler(void* user_data, wm_window* win, window_manager* wm);
