// widgets/scrollbar.h: the one-dimensional value widget: a plain scrollbar (proportional thumb,
// two arrow buttons) or the expanded slider of every controller and dialog slider (caption and
// value text over a fill bar, normal-value mark, the "Expanded controller" zoom popup and the
// "SBValue" number entry). Reports through the action handler, framed by begin and end handlers.
#pragma once
#include <cstdint>

#include "wm/wm.h"

// Creation flags (opt_scrollbar_flags); the create event clears the low four bits.
enum : uint8_t {
    SCROLLBAR_FLAG_VERTICAL = 0x1,
    SCROLLBAR_FLAG_REVERSE  = 0x2,
    SCROLLBAR_FLAG_EXPANDED = 0x4,
};
// Look flags (scrollbar_set_flags).
enum : uint32_t {
    SCROLLBAR_LOOK_MARKER = 0x1,
    SCROLLBAR_LOOK_TINTED = 0x2,
};
// scrollbar_set_parameters: a value that keeps the stored one.
constexpr int32_t SCROLLBAR_KEEP_VALUE = (int32_t)0xFFF00000;

// The scrollbar's private record (scrollbar_callback and scrollbar_handlers: wm/wm.h).
struct scrollbar_data {
    wm_window*  win;
    wm_window*  arrow1;                // first and second arrow buttons
    wm_window*  arrow2;
    uint8_t     first_increments;      // 1: the first arrow adds the step
    uint8_t     vertical;
    uint8_t     reversed;
    uint8_t     expanded;
    char*       name;                  // owned caption, or null
    char*       values;                // owned value names, or null
    char        separator;             // of the value names, "/" by default
    int32_t     max;
    int32_t     normal;
    int32_t     page;
    int32_t     step;
    int32_t     value;                 // 0..max after every user change
    uint8_t     pressed;               // a drag is under way
    int32_t     press_x;               // window coordinates of the press
    int32_t     press_y;
    int32_t     press_value;
    int32_t     offset;                // showing offset: added wherever the value is shown or typed
    uint32_t    look;                  // SCROLLBAR_LOOK_ bits
    int32_t     track;                 // track length, pixels
    int32_t     short_track;           // short-track threshold, 0 until the first draw
    int32_t     arrow_size;
    wm_window*  zoom_popup;            // "Expanded controller", or null
    wm_window*  value_popup;           // "SBValue", or null
    char        value_text[64];
    const char* shown_name;            // what the drawing shows
    const char* shown_value;
    int32_t     pointer_x;             // latest left press or move, window coordinates
    int32_t     pointer_y;
    int32_t     thumb_start;           // plain style, pixels along the track
    int32_t     thumb_length;
    float       values_per_pixel;
    int32_t     thumb_travel;
    int32_t     hex_mode;              // 0..3
    uint32_t    evt_flags;             // modifiers of the latest pointer event or arrow press
    uint8_t     editing;               // between the begin and the end handler calls
    scrollbar_callback begin_handler;
    scrollbar_callback end_handler;
    scrollbar_callback opt_handler;
    void*       begin_data;
    void*       end_data;
    void*       opt_data;
    wm_window*  prev_focus;
    uint16_t    prev_focus_id;         // its id: a removed or reused window gets no focus back
};

// The number-entry popup's record.
struct scrollbar_value_dialog {
    wm_window*      win;
    scrollbar_data* owner;
    int32_t         open_value;        // the value when the popup opened
    wm_window*      text;
    wm_window*      ok;
    wm_window*      cancel;
    int32_t         page_ysize;
};

int scrollbar_handler(wm_event* event, window_manager* wm);
int scrollbar_zoom_handler(wm_event* event, window_manager* wm);
int scrollbar_value_dialog_handler(wm_event* event, window_manager* wm);
int scrollbar_arrow_action(void* user_data, wm_window* win, window_manager* wm);
void scrollbar_arrow_end(void* user_data, wm_window* win);
// Actions of the number-entry popup (user data: its scrollbar_value_dialog): the typed number
// (Enter), OK (the same, then the popup closes), Cancel (the value at open back, then it closes).
int scrollbar_value_text_action(void* user_data, wm_window* win, window_manager* wm);
int scrollbar_value_ok_action(void* user_data, wm_window* win, window_manager* wm);
int scrollbar_value_cancel_action(void* user_data, wm_window* win, window_manager* wm);

// Setters do nothing for a null window or one that is not a scrollbar, and neither redraw nor
// call a handler; getters give 0.
void     scrollbar_set_parameters(wm_window* win, int value, int max, int page, int step, window_manager* wm);
void     scrollbar_set_value(wm_window* win, int value, window_manager* wm);
int      scrollbar_get_value(wm_window* win);
int      scrollbar_get_step(wm_window* win);
uint32_t scrollbar_get_evt_flags(wm_window* win);
void     scrollbar_set_name(wm_window* win, const char* name, window_manager* wm);
void     scrollbar_set_values(wm_window* win, const char* values, char separator);
void     scrollbar_set_showing_offset(wm_window* win, int offset, window_manager* wm);
void     scrollbar_set_hex_mode(wm_window* win, int mode, window_manager* wm);
void     scrollbar_set_normal_value(wm_window* win, int normal, window_manager* wm);
void     scrollbar_set_flags(wm_window* win, uint32_t flags);
uint32_t scrollbar_get_flags(wm_window* win);
int      scrollbar_is_editing(wm_window* win);
// Begin handler unless editing, the action handler, then the end handler.
void     scrollbar_set_value_and_notify(wm_window* win, int value, window_manager* wm);
// Inside a window lock: a soft vertical band at x over the window's height.
void     draw_vertical_glow(wm_window* win, int x, window_manager* wm);
