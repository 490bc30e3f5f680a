// widgets/button.h: the push button: a caption or a pair of images, an action when a press
// ends inside it, auto-repeat while held, and an optional menu (a popup of "\n"-separated
// items, or a toggle for two). It never keeps the keyboard focus.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Button flags (opt_button_flags, button_set_flags).
enum : uint16_t {
    BUTTON_FLAG_REPEAT_CALL  = 0x01,  // set only while the auto-repeat calls the action handler
    BUTTON_FLAG_PARENT_COLOR = 0x02,  // drawn in the parent window's colour
    BUTTON_FLAG_VALUE        = 0x04,  // small font; caption on top, menu item or value text below
    BUTTON_FLAG_MENU_MARK    = 0x08,  // the popup marks the current item; two items toggle
    BUTTON_FLAG_LEFT_ALIGN   = 0x10,  // a caption wider than the button starts at x = 1
    BUTTON_FLAG_AUTOREPEAT   = 0x20,  // the action handler repeats while held
    BUTTON_FLAG_NO_FRAME     = 0x40,  // no frame line
};

// The button's private record.
struct button_data {
    wm_window*      win;
    wm_image_scaled images[2];         // normal and pressed; no image when images[0].img is null
    char*           menu;              // owned "\n"-separated items, or null
    int32_t         menu_lines;        // 1 + number of "\n"
    int32_t         menu_val;          // current item: -1 at creation, 0 with BUTTON_FLAG_VALUE
    int32_t         touch_margin;      // pixels around the button that still count as inside
    uint16_t        flags;             // BUTTON_FLAG_ bits
    uint8_t         state;             // 0x1 pressed, 0x2 pointer inside
    char*           caption;           // owned copy, or null (the window name is drawn)
    uint32_t        caption_color;     // color3 at creation
    uint8_t         caption_opacity;   // 255
    char*           value_text;        // owned second line of a value button without menu
    uint32_t        evt_flags;         // modifier flags of the press
    void            (*end_handler)(void* user_data, wm_window* win);  // when a press ends
    void*           end_handler_data;
    wm_window*      prev_focus;        // focus given back when the press ends
    uint16_t        prev_focus_id;     // its id: a removed or reused window gets no focus
    int32_t         autorepeat_timer;  // timer id, -1 none
    uint32_t        autorepeat_start;  // ms of the first repeat
};

// The button's window handler (answers WM_EVT_GET_DATA_SIZE with sizeof(button_data)).
int button_handler(wm_event* event, window_manager* wm);
// The auto-repeat timer's callback.
void button_autorepeat_timer(void* user_data, wm_timer* timer, window_manager* wm);

// Setters and getters; a null window or one that is not a button is ignored (getters give 0,
// the menu value -1). None of them redraws.
void     button_set_menu(wm_window* win, const char* text);
void     button_set_menu_val(wm_window* win, int item);
int      button_get_menu_val(wm_window* win);
void     button_set_text(wm_window* win, const char* text);
void     button_set_text_color(wm_window* win, uint32_t color);
void     button_set_value_text(wm_window* win, const char* text);
// Copies the records; a null record keeps that image.
void     button_set_images(wm_window* win, const wm_image_scaled* normal, const wm_image_scaled* pressed);
void     button_set_flags(wm_window* win, uint16_t flags);
uint16_t button_get_flags(wm_window* win);
uint32_t button_get_evt_flags(wm_window* win);
// The widest line of text in that font plus one space, at least small_button_size (small) or
// button_xsize.
int      button_get_optimal_xsize(const char* text, int font, int small, window_manager* wm);
