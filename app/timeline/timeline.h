// app/timeline/timeline.h: the "Timeline" window where the song is arranged: its records
// (timeline_data, timeline_editor_data), the menu operations, keys, buttons and settings
// file (timeline.cpp), and the editing area's drawing and pointer input (timeline_draw.cpp,
// timeline_input.cpp). Coordinates: one horizontal unit is a pattern line; the view has a
// centre (view_x, view_y) and a zoom in pixels per 128 units, worked in 64 bits.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

constexpr int     TIMELINE_AT_CURSOR  = -999999;  // x of timeline_menu_op: at the cursor
constexpr int     TIMELINE_PRESS_BAR  = -99999;   // press_x of a press inside the time bar
constexpr int     TIMELINE_OPS        = 14;       // menu operations 0..13
constexpr int32_t TIMELINE_ZOOM_START = 104;
constexpr int32_t TIMELINE_ZOOM_STEP  = 32;       // "+", "-" and the start search
constexpr int32_t TIMELINE_WHEEL_STEP = 16;
constexpr int32_t TIMELINE_ZOOM_MIN   = 16;       // the pinch's floor
constexpr int32_t TIMELINE_ZOOM_MAX   = 1 << 16;  // 512 pixels per line: keeps pixels in range
constexpr int64_t TIMELINE_PIXEL_LIMIT = 1 << 24; // drawn and hit positions are cut to +-this
constexpr const char* TIMELINE_SETTINGS = "2:/.brenix_timeline";
constexpr const char* TIMELINE_CLIPBOARD = "1:/.brenix_clipboard.brnpats";

// Menu operations (timeline_menu_op).
enum : int {
    TIMELINE_OP_NEW = 0,
    TIMELINE_OP_DELETE,
    TIMELINE_OP_SELECT_ALL,
    TIMELINE_OP_CUT,
    TIMELINE_OP_COPY,
    TIMELINE_OP_PASTE,
    TIMELINE_OP_CLONE,
    TIMELINE_OP_SLICE,
    TIMELINE_OP_MUTE,
    TIMELINE_OP_SOLO,
    TIMELINE_OP_UNMUTE_ALL,
    TIMELINE_OP_PROPERTIES,
    TIMELINE_OP_RESTART,
    TIMELINE_OP_SNAP,
};

// Private data of the "Timeline" window.
struct timeline_data {
    wm_window*        window;           // "Timeline"
    wm_window*        host;             // the main window
    brenix_main_data* main;
    wm_window*        hscroll;          // "H Scroll", NULL with touch control
    wm_window*        vscroll;          // "V Scroll", NULL with touch control
    wm_window*        editor;           // "Timeline editor"
    wm_window*        select_button;    // "Select" (touch control only)
    wm_window*        modules_button;   // "Go to modules", NULL when not made
    wm_window*        menu_button;      // "Timeline"
    wm_window*        zoom_in_button;   // "+", NULL without zoom buttons
    wm_window*        zoom_out_button;  // "-"
    char*             menu;             // kmem text of the menu button
};

// Private data of the editing area "Timeline editor".
struct timeline_editor_data {
    wm_window*        window;
    wm_window*        host;             // the main window
    brenix_main_data* main;
    int32_t           view_x;           // view centre, lines
    int32_t           view_y;           // view centre, vertical units
    int32_t           zoom;             // pixels per 128 units, 16..TIMELINE_ZOOM_MAX (8 by "-")
    uint8_t           press_on_pattern; // the last left press below the bar hit a pattern
    int32_t           moved_count;      // selected patterns moved by the current drag
    uint8_t           middle_drag;      // the middle button scrolls the view
    int32_t           saved_view_x;     // the view at the last press
    int32_t           saved_view_y;
    int32_t           press_x;          // window pixels; TIMELINE_PRESS_BAR: in the time bar
    int32_t           press_y;
    int32_t           band_w;           // selection rectangle in pixels; both 0 = none
    int32_t           band_h;
    int32_t           bbox_min_x;       // all patterns and the origin, from the last draw
    int32_t           bbox_max_x;
    int32_t           bbox_min_y;
    int32_t           bbox_max_y;
    int32_t           band_x1;          // selection rectangle in timeline units, x1 <= x2
    int32_t           band_y1;
    int32_t           band_x2;
    int32_t           band_y2;
    uint8_t           drag_scrolls;     // a left drag on empty space scrolls
    int32_t           bar_mode;         // 0 none, 1 resizing the bar, 2 choosing a play position
    int16_t           press_bar_y;      // pointer y and bar height when a resize began
    int16_t           press_bar_height;
    int16_t           corner_size;      // square at the bar's left end
    int16_t           bar_height;       // pixels
    int32_t           bar_line;         // line chosen while bar_mode = 2
    int32_t           cursor_x;         // timeline units: where new and pasted patterns go
    int32_t           cursor_y;
    uint8_t           blink_phase;      // inverted every 500 ms; 0 dims the current pattern
    uint8_t           snap;             // snap to grid
    int32_t           tgrid_scale;      // profile "tgrid_scale"
    int32_t           last_clicked;     // pattern of the previous left press, -1 empty space
    uint8_t           pointer0_down;    // mouse or first finger
    uint8_t           pointer1_down;    // second finger
    uint8_t           pinch;            // a gesture runs
    int32_t           pinch_zoom;       // zoom, finger distance, view and centre at its (re)start
    int32_t           pinch_dist;       // at least 1
    int32_t           pinch_view_x;
    int32_t           pinch_view_y;
    int32_t           pinch_cx;
    int32_t           pinch_cy;
    int32_t           p0_x;             // latest pointer positions, window pixels
    int32_t           p0_y;
    int32_t           p1_x;
    int32_t           p1_y;
    int32_t           play_x;           // window x of the play line as last drawn
};

// [SECTION] Windows and operations (timeline.cpp)

int  timeline_handler(wm_event* event, window_manager* wm);
int  timeline_editor_handler(wm_event* event, window_manager* wm);
// One menu operation (op 0..13; others ignored); x = TIMELINE_AT_CURSOR puts a new pattern
// on the cursor, otherwise at (x, y).
void timeline_menu_op(timeline_editor_data* ed, int op, int x, int y, window_manager* wm);
// timeline_menu_op at the cursor on the main window's timeline, when it has one.
void execute_timeline_menu_op(int op, wm_window* main_win);
// Records a finished drag of count patterns as one action (none when nothing moved).
void timeline_action_move_patterns(int count, wm_window* main_win);
// Deletes the selected patterns with their clones; ask: the question first.
void timeline_delete_patterns(timeline_editor_data* ed, bool ask);
void timeline_build_menu(timeline_data* td);
// Cursor from window pixels; snapped when an event without Shift is given and snap is on.
void timeline_set_cursor(int px, int py, timeline_editor_data* ed, const wm_event* event);
void timeline_update_scrollbars(wm_window* timeline_win, window_manager* wm);
// Clears the main window's and the engine's follow flags.
void timeline_dont_check_cursor(timeline_editor_data* ed);
// Reads and writes the settings file (snap, bar height) of the editor.
void timeline_load_settings(timeline_editor_data* ed, window_manager* wm);
void timeline_save_settings(const timeline_editor_data* ed, window_manager* wm);

int timeline_select_button_handler(void* user_data, wm_window* win, window_manager* wm);
int timeline_go_to_modules_handler(void* user_data, wm_window* win, window_manager* wm);
int timeline_vscroll_handler(void* user_data, wm_window* win, window_manager* wm);
int timeline_hscroll_handler(void* user_data, wm_window* win, window_manager* wm);
int timeline_zoom_in_handler(void* user_data, wm_window* win, window_manager* wm);
int timeline_zoom_out_handler(void* user_data, wm_window* win, window_manager* wm);
int timeline_menu_button_handler(void* user_data, wm_window* win, window_manager* wm);

// [SECTION] Geometry (timeline_draw.cpp): all in 64 bits, pixels cut to +-TIMELINE_PIXEL_LIMIT

// Floor to a multiple of g (g <= 0: unchanged), also for negative values.
int64_t timeline_snap(int64_t v, int64_t g);
// The grid step g = TGRD * tgrid_scale, at least 1.
int32_t timeline_grid(const timeline_editor_data* ed);
// Timeline unit to window pixel along one axis (size: the window's width or height).
int     timeline_to_pixel(int64_t u, int64_t view, int64_t zoom, int size);
// Window pixel to timeline unit, cut to the 32-bit range.
int32_t timeline_from_pixel(int64_t p, int64_t view, int64_t zoom, int size);
// The zoom after the wheel (dir > 0 in), "+"/"-" (buttons) or a pinch factor, in bounds.
int32_t timeline_zoom_wheel(int32_t zoom, int dir);
int32_t timeline_zoom_button(int32_t zoom, int dir);
int32_t timeline_zoom_pinch(int64_t dist, int64_t pinch_dist, int64_t pinch_zoom);
// Draws the editing area (the editor's window locked by the caller).
void    timeline_draw(timeline_editor_data* ed, window_manager* wm);
// The frame step's redraw: the whole pane when whole is set (or the view follows the play
// line elsewhere); else only the parts that change: with line moved, the time bar and the
// play line where it was and where it is; with blink, the current pattern's box.
void    timeline_frame_redraw(timeline_editor_data* ed, bool whole, bool line_moved, bool blink,
                              window_manager* wm);

// [SECTION] Pointer and touch input (timeline_input.cpp)

int  timeline_mouse_down(timeline_editor_data* ed, wm_event* event, window_manager* wm);
int  timeline_mouse_move(timeline_editor_data* ed, wm_event* event, window_manager* wm);
int  timeline_mouse_up(timeline_editor_data* ed, wm_event* event, window_manager* wm);
void timeline_unfocus(timeline_editor_data* ed, window_manager* wm);
int  timeline_touch(timeline_editor_data* ed, wm_event* event, window_manager* wm);
// The two-pointer gesture step.
void timeline_pinch_update(wm_event* event, timeline_editor_data* ed);
