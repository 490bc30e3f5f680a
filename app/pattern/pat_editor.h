// app/pattern/pat_editor.h: the pattern editor pane: the "Editor" window (pat_editor_data: layout,
// scrollbars, buttons, piano, settings file, the editor's dialogs), its table view
// "Editor (internal window)" (pat_table_data: geometry, colours, cursor column, selection,
// levels drawing, key slots, pinch), the cursor model and edit mode, the "Pattern" menu and
// the transpose and shift dialogs. Code: pat_editor.cpp (window, cursor, settings),
// pat_table.cpp (table view), pat_table_draw.cpp (drawing), pat_menu.cpp (menu, remap
// dialog, scale slider), pat_dialogs.cpp (transpose and shift dialogs).
#pragma once
#include <cstdint>

#include "widgets/dialog_item.h"
#include "wm/wm.h"

struct brenix_main_data;
struct brenix_pattern;
struct brenix_key_event;
struct undo_action;

// [SECTION] Constants

constexpr const char* PAT_SETTINGS_FILE = "2:/.brenix_pateditor";
constexpr int PAT_SETTINGS_SIZE   = 10;   // i32 scale, byte hidden, i32 piano height, byte levels
constexpr int PAT_SCALE_DEFAULT   = 256;  // 100 %
constexpr int PAT_SCALE_MIN       = 128;
constexpr int PAT_SCALE_MAX       = 1024; // 400 %: the zoom slider's top; a file or a pinch may not pass it
constexpr int PAT_KEY_SLOTS       = 32;   // computer keys holding notes
constexpr int PAT_BLINK_MS        = 500;

// The seven fields of a track, in the order of pat_table_data::field_width.
enum : int {
    PAT_FIELD_NOTE = 0,  // 2 characters: letter, octave digit
    PAT_FIELD_VEL,       // 2
    PAT_FIELD_MOD,       // 2 or more (hexadecimal digits of the module count)
    PAT_FIELD_CTL,       // 2, 0 while the additional columns are hidden
    PAT_FIELD_EFF,       // 2, 0 while hidden
    PAT_FIELD_XX,        // 2, 0 while hidden
    PAT_FIELD_YY,        // 2, 0 while hidden
    PAT_FIELDS
};

// Touch arrows "1".."6" in pat_editor_data::arrows.
constexpr int PAT_ARROWS = 6;
// Edit-mode buttons in pat_editor_data::edit_buttons.
constexpr int PAT_EDIT_BUTTONS = 8;
// Items of the "Module remapping" dialog: label, from, label, to, end.
constexpr int PAT_REMAP_ITEMS = 5;

// [SECTION] Records

// Private data of the "Editor" window (zeroed at creation).
struct pat_editor_data {
    wm_window*        win;                // "Editor"
    wm_window*        main_win;           // "Brenix"
    brenix_main_data* main;               // its record
    char*             menu;               // kmem text of the "Pattern" menu (pat_editor_menu_rebuild)
    wm_window*        hscroll;            // "H Scroll": first visible track
    wm_window*        vscroll;            // "V Scroll": cursor line, maximum lines - 1
    wm_window*        table;              // "Editor (internal window)"
    wm_window*        piano_resizer;      // "Piano resizer"
    wm_window*        piano;              // "Piano"
    wm_window*        icon;               // "Icon" (pattern icon view)
    wm_window*        scale_slider;       // "Pattern editor scale", NULL while not shown
    wm_window*        scale_ok;           // its "OK" button, NULL while not shown
    wm_window*        select_button;      // "Select" (touch control only, else NULL)
    wm_window*        edit_button;        // "Edit on/off"
    wm_window*        note_off_button;    // "Note off button"
    wm_window*        delete_button;      // "Delete note"
    wm_window*        special_button;     // special command (set pitch, previous track)
    wm_window*        pattern_button;     // "Pattern": the menu
    wm_window*        insert_button;      // "Insert"
    wm_window*        backspace_button;   // "Backspace"
    wm_window*        edit_step_button;   // caption: the edit step
    wm_window*        slot_button;        // fills the slot shared by special and "Pattern":
                                          // special in edit mode, "Pattern" otherwise
    uint8_t           arrows_shown;       // the six touch arrows are shown ("J" toggles)
    wm_window*        j_button;           // "J" (touch control only, else NULL)
    wm_window*        arrows[PAT_ARROWS]; // "1".."6" (touch control only)
    wm_window*        edit_buttons[PAT_EDIT_BUTTONS];  // Edit on/off, edit step, Note off,
                                          // special, Delete note, Pattern, Insert, Backspace
    wm_window*        pat_props;          // tool windows (frames), NULL until first used:
    wm_window*        transp_dialog;      // "Transpose"
    wm_window*        interp;             // the interpolator
    wm_window*        shift_dialog;       // "Cyclic shift"
    wm_window*        icon_editor;        // the pattern icon editor
    int32_t           blink_timer;        // timer id, -1 = none (edit mode off)
    int32_t           blink_counter;      // + 1 every 500 ms in edit mode
    wm_window*        remap_dialog;       // "Module remapping" (frame), NULL until first used
    dialog_item       remap_items[PAT_REMAP_ITEMS];  // its four items and the end item
    int32_t           remap_from;         // module numbers as shown (module field - 1), 0..255
    int32_t           remap_to;
    uint8_t           busy;               // a touch button is sending its key: the focus stays
};

// Private data of the table view "Editor (internal window)" (zeroed at creation).
struct pat_table_data {
    wm_window*        win;                // "Editor (internal window)"
    wm_window*        editor;             // "Editor"
    brenix_main_data* main;
    uint8_t           relayout;           // the next draw resets the scrollbars
    int32_t           scale;              // 256 = 100 %, PAT_SCALE_MIN..PAT_SCALE_MAX
    // Geometry, recomputed on every draw (pat_table_geometry).
    int32_t           linenum_xsize;      // line-number column, pixels (0 when dropped)
    int32_t           char_xsize;         // pixels
    int32_t           track_xsize;        // (columns + 1) x char_xsize
    int32_t           columns;            // character columns per track: 14, or 6 when hidden
    int32_t           line_ysize;         // pixels
    uint8_t           field_width[PAT_FIELDS];  // characters, PAT_FIELD_ order
    uint8_t           hide_columns;       // additional columns (controller .. YY) hidden
    uint8_t           levels;             // levels drawing on
    // Levels drawing: values drawn with the pointer into one track's value column.
    int32_t           levels_track;       // -1 = none (-1 also over the line numbers)
    int32_t           levels_pat;         // pattern being drawn into
    uint8_t           levels_active;      // values were written: commit records the action
    uint16_t*         levels_saved;       // kmem block, one value per line: the column before
    uint8_t           touch_nav;          // 1: a finger drag moves the cursor, 0: it selects
    int32_t           drag_start_line;    // touch navigation: cursor at the press
    int32_t           drag_start_track;
    int32_t           drag_start_column;
    int32_t           cursor_track;       // 0..tracks - 1
    int32_t           cursor_column;      // 0..columns - 1
    uint8_t           kbd_selection;      // Shift + cursor keys selecting
    uint8_t           sel_begin;          // "Selection begin" set, waiting for its end
    int32_t           sel_x1;             // tracks x1..x2 inclusive, in either order;
    int32_t           sel_y1;             // lines y1..y2, y2 exclusive when y2 > y1;
    int32_t           sel_x2;             // no selection when y1 = y2
    int32_t           sel_y2;
    int32_t           press_column;       // column index of the left press (see pat_table_cell_at)
    int32_t           press_line;
    int32_t           press_x;            // window pixels of the press
    int32_t           press_y;
    uint8_t           drag;               // a drag is selecting
    uint8_t           touched;            // set by the first left press, never cleared
    uint8_t           scroll_to_cursor;   // the next draw scrolls the tracks to the cursor
    uint32_t          pat_key_slot[PAT_KEY_SLOTS];  // 0 free, else (note + 1) << 16 | key code
    // Colours 0xRRGGBB.
    uint32_t          bg_color;
    uint32_t          text_color;
    uint32_t          linenum_color;
    uint32_t          ctl_color;
    uint32_t          eff_color;
    uint32_t          val_color;
    uint8_t           note_transp;        // 255 = notes in the track colour, 0 = invisible
    uint32_t          vel_low_color;
    int32_t           darkness;           // (765 - R - G - B) / 3 of bg_color
    // Two-finger zoom.
    uint8_t           pinch;              // between the second finger's begin and end
    int32_t           pinch_scale;        // scale at its begin
    int32_t           pinch_dist;         // finger distance at its begin, >= 1
    int32_t           pinch_x;            // first finger's press point, window pixels
    int32_t           pinch_y;
};

// [SECTION] Editor window and cursor model (pat_editor.cpp)

int  pat_editor_container_handler(wm_event* event, window_manager* wm);
int  pat_editor_handler(wm_event* event, window_manager* wm);
// Lays the children out for a piano piano_ysize pixels high.
void resize_pat_editor(int piano_ysize, wm_window* win);
// The window manager's minimum piano height, pixels.
int  pat_min_piano_ysize(window_manager* wm);
// Edit mode of the main window, 0 when win is not in one.
int  get_edit_state(wm_window* win);
// Edit mode on (1) or off (0): the edit-mode buttons, the blink timer.
void set_edit_state(wm_window* win, int on);
// Cursor line + 1 (down = 1) or - 1, wrapping at both ends.
void scroll_updown(wm_window* win, int down);
// Cursor line +- TGRD x TGD2, clamped to the pattern.
void scroll_pageupdown(wm_window* win, int down);
// Cursor column + 1 (right = 1) or - 1 across tracks, wrapping at both ends.
void scroll_lr(wm_window* win, int right);
// Makes pat current and puts the cursor on the cell under (x, y), table-view pixels.
void set_cursor_position(wm_window* win, int pat, int x, int y);
// Makes pat current and sets the cursor; scrolls to it and redraws.
void set_cursor_position2(wm_window* win, int pat, int track, int column, int line);
// Any out pointer may be NULL; unchanged when win is not in a main window.
void get_cursor_position(wm_window* win, int* track, int* column, int* line);
// Any out pointer may be NULL; *pat_rec is NULL when *pat_num is not a used slot.
void get_pat_editor_info(int* pat_num, brenix_pattern** pat_rec, int* track, int* line,
                         wm_window* win);
// A module's colour for the table (0xRRGGBB); c_3 for a missing module.
uint32_t get_module_color(int module, wm_window* win);
void highlight_module_under_pattern_cursor(wm_window* win);
// The blink timer of edit mode (user data: pat_editor_data).
void pat_cursor_blink_timer(void* user_data, wm_timer* timer, window_manager* wm);
// The editor's records, or NULL (logged with caller) when win is not in a main window or
// the pane does not exist.
pat_editor_data* pat_editor_get(wm_window* win, const char* caller);
pat_table_data*  pat_table_get(wm_window* win, const char* caller);
// Redraws the table view (and its scrollbars) / the whole "Editor" window.
void pat_table_redraw(wm_window* win);
void pat_editor_redraw(wm_window* win);
// The cursor word of pattern actions: line << 12 | column << 8 | track.
inline uint32_t pat_cursor_word(int track, int column, int line) {
    return (uint32_t)line << 12 | (uint32_t)(column & 15) << 8 | (uint32_t)(track & 255);
}

// [SECTION] Table view (pat_table.cpp, pat_table_draw.cpp)

int  pat_editor2_handler(wm_event* event, window_manager* wm);
// Ends a levels drawing: one undoable action with the saved column (nothing when none runs).
void pat_levels_commit(pat_table_data* td);
// Recomputes the seven field widths, columns per track and track width from the net's
// module count and the hidden flag (character width as last drawn).
void pat_table_set_fields(pat_table_data* td);
// The field under a cursor column and the column's position inside that field; PAT_FIELDS
// (and *pos 0) for a column past the fields.
int  pat_column_field(const pat_table_data* td, int column, int* pos);
// The first column of a field.
int  pat_field_column(const pat_table_data* td, int field);
// The cell under window point (x, y): column index over all tracks (track x (columns + 1)
// + column) and line, not moving the cursor; 0 with no current pattern.
int  pat_table_cell_at(pat_table_data* td, int x, int y, int* column_index, int* line);

// [SECTION] "Pattern" menu (pat_menu.cpp)

// Menu items.
enum : int {
    PAT_MENU_SELECT_ALL = 0,
    PAT_MENU_SELECT_TRACK,
    PAT_MENU_SELECT_BEGIN_END,
    PAT_MENU_CUT,
    PAT_MENU_COPY,
    PAT_MENU_PASTE,
    PAT_MENU_PASTE_MIX,
    PAT_MENU_TRANSPOSE,
    PAT_MENU_INTERPOLATE,
    PAT_MENU_DUPLICATE,
    PAT_MENU_REMAP,
    PAT_MENU_PLACE_EVENLY,
    PAT_MENU_CYCLIC_SHIFT,
    PAT_MENU_SET_EFFECT,
    PAT_MENU_CLEAR,
    PAT_MENU_SHRINK,
    PAT_MENU_EXPAND,
    PAT_MENU_SLICE,
    PAT_MENU_PROPERTIES,
    PAT_MENU_LEVELS,
    PAT_MENU_COLUMNS,
    PAT_MENU_SCALE,
    PAT_MENU_ITEMS
};

// Carries out one item; every path ends with a redraw.
void pat_editor_menu_op(pat_editor_data* ed, pat_table_data* td, int item, window_manager* wm);
// Rebuilds the menu text and gives it to the "Pattern" button.
void pat_editor_menu_rebuild(pat_editor_data* ed);
// The name text of an effect code, or NULL.
const char* pat_effect_name(int effect);
int  pat_remap_dialog_handler(void* user_data, wm_window* win, window_manager* wm);
int  pat_scale_slider_handler(void* user_data, wm_window* win, window_manager* wm);
int  pat_scale_ok_handler(void* user_data, wm_window* win, window_manager* wm);

// [SECTION] Transpose and shift dialogs (pat_dialogs.cpp)

int transp_handler(wm_event* event, window_manager* wm);
int shift_handler(wm_event* event, window_manager* wm);
int pat_dialog_close_handler(void* user_data, wm_window* win, window_manager* wm);
int transp_button_handler(void* user_data, wm_window* win, window_manager* wm);
int shift_button_handler(void* user_data, wm_window* win, window_manager* wm);

// [SECTION] Called here, defined with note entry, block operations, undo actions, the
// interpolator and the piano

// The table view's key handler for keys that are not shortcuts: 0 used, -1 not.
int  cursor2field(wm_event* event, int key_up, pat_editor_data* ed);
// The entry of every user-interface note; the event may be translated in place.
void send_kbd_event(wm_window* win, brenix_key_event* event);
// Block operations on the selection (code 3 cut .. 23), parameter as the code asks.
void operation_with_selection(wm_window* win, int code, int parameter);
// The normalised selection; 0, or -1 without a main window or current pattern.
int  get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, wm_window* win);
// Clears the record and fills type, par1 = pattern, par2 = the cursor word.
void create_pat_action(undo_action* action, int pat, uint32_t type, wm_window* win);
void show_pat_interpolator(wm_window* main_win);
int  piano_handler(wm_event* event, window_manager* wm);

// [SECTION] Helpers of the editor's files

// The brenix_main_data of the main window above win (win itself included), or NULL with
// check_brenix_win's log line naming caller.
brenix_main_data* pat_main_of(wm_window* win, const char* caller);
// Draws the table view (WM_EVT_DRAW); 0 without a current pattern (the window shows its colour).
int  pat_table_draw(pat_table_data* td, window_manager* wm);
// Sets the edit step (clamped to 0..16) and the edit step button's caption.
void pat_set_edit_step(pat_editor_data* ed, int step);
// Removes the menu's dialogs (remap, transpose, shift) that live on the root window; the
// editor's close calls it.
void pat_menu_remove_dialogs(pat_editor_data* ed, window_manager* wm);
