// app/brenix_main.h: the main window "Brenix" and its record (brenix_main_data): the song
// engine it owns, the sound slot that plays it, the top bar with the transport buttons and
// level meters, the button icon atlas, and the check every application function makes of
// the window it is handed. Code: brenix_main.cpp (window, sound slot, icons),
// app_frame.cpp (the per-frame refresh), main_transport.cpp (transport).
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"
#include "wm/wm.h"

struct wm_image;
struct kalmir_sound;

constexpr int BRENIX_STACK_LEVELS  = 32;
constexpr int BRENIX_NO_POSITION   = 999999;    // loader position not set
constexpr int BRENIX_NO_LINE_SHOWN = -9999999;  // so the first frame counts as a line change

// Icons of the atlas this window uses.
enum : int {
    ICON_RECORD     = 1,
    ICON_PLAY       = 10,  // play/stop
    ICON_PLAY_PAT   = 11,
    ICON_PLAY_BEGIN = 12,
    ICON_STOP       = 13,
    ICON_MAIN_MENU  = 36,
};
constexpr int ICON_COLUMNS = 8;
constexpr int ICON_ROWS    = 6;

// The main window's private record, zeroed at creation. Pane windows and their data are
// registered by the panes themselves; NULL until they exist.
struct brenix_main_data {
    wm_window*     win;                // first field: the undo manager's user data leads here
    wm_window*     top_bar;            // "Divider"
    wm_window*     divider2;           // "Divider2", NULL without the timeline
    wm_window*     vdiv;               // the net editor's vertical divider
    wm_window*     pat_editor;
    void*          pat_editor_data;
    void*          pat_table_data;
    wm_window*     timeline;
    void*          timeline_data;
    void*          timeline_view_data;
    wm_window*     net_editor;
    void*          net_container_data;
    void*          net_view_data;
    void*          ctls_data;          // module controllers panel
    wm_window*     volume;
    wm_window*     rec_button;
    wm_window*     play2_button;       // play/stop
    wm_window*     play3_button;       // play pattern
    wm_window*     menu_button;
    wm_window*     back_button;
    wm_window*     proj_props;         // tool windows: NULL until first opened
    wm_window*     theremin;
    wm_window*     toolbar;
    wm_window*     find_module;
    wm_window*     module_props;       // module properties (decorator); the net view's until it has a record
    wm_window*     ctl_props;          // controller properties (decorator)
    wm_window*     cpu_usage;          // "CPU usage" over the net editor while open
    char*          menu_text;          // kmem block
    int32_t        linenum_offset;     // "linenum_offset"
    uint8_t        linenum_hex;        // "linenum_hex"
    int32_t        edit_mode;          // 0 off
    int32_t        edit_step;          // 0..16
    uint8_t*       note_state;         // 40-byte kmem block; first word: octave
    int32_t        load_x;             // where the next module loaded from a file goes;
    int32_t        load_y;             // BRENIX_NO_POSITION = centre of the net view
    wm_image*      glow;               // 256 x 256 grey, drawn in c_3
    wm_image*      ring;
    wm_image*      icons;              // button icon atlas, NULL without icons
    int32_t        icon_xsize;         // cell size in pixels
    int32_t        icon_ysize;
    uint8_t        show_timeline;
    int32_t        meter_width;        // pixels
    char*          proj_path;          // kmem text: where Save writes without asking; NULL
    int32_t        export_type;        // 1 16-bit integer, 2 32-bit float
    int32_t        export_mode;        // BRENIX_EXPORT_ mode
    uint32_t       last_blink_ms;
    int32_t        last_minute;
    int32_t        last_level_l;       // levels drawn last, 0..256
    int32_t        last_level_r;
    uint8_t        exit_question;      // "Exit to OS?" is open
    int32_t        autosave_ms;
    int32_t        autosave_timer;     // -1 = none
    uint8_t        skip_restore;       // the command line's file was loaded
    uint8_t        session_hold;       // brenix_session_hold: whose the session files are
    int32_t        stack_ptr;
    char*          stack_paths[BRENIX_STACK_LEVELS];
    brenix_engine* engine;             // owned
    kalmir_sound*  ss;                 // the application's
    int32_t        slot;               // sound slot, 0
    int32_t        audible_line;
    int32_t        last_line;          // line shown last
    uint8_t        follow;             // the engine's follow flag at the last line change
    int32_t        tpl_changes_shown;
    int32_t        grid_changes_shown;
};

// The window handler of "Brenix".
int brenix_handler(wm_event* event, window_manager* wm);
// The window's record, or NULL (logged with the caller's name) when win is NULL or not the
// main window.
brenix_main_data* check_brenix_win(wm_window* win, const char* caller);
// The first main window below the root, or NULL.
wm_window* find_brenix_win(window_manager* wm);

// Audio thread: renders the engine of the slot's user data into the slot.
int  main_sound_callback(kalmir_sound* ss, int slot);
// The song engine's lock callback; data is the brenix_main_data.
void main_engine_callback(uint32_t code, void* data, brenix_engine* e);

// Icons of the atlas (icon 0..47).
void get_button_icon(int icon, int* x, int* y, wm_window* main_win);
// The next created button shows the icon.
void set_button_icon(int icon, wm_window* main_win);
// An existing button shows the icon; 0, or -1 when the check fails.
int  change_button_icon(wm_window* button, int icon, wm_window* main_win);

// The engine's current pattern when its slot holds a pattern, else -1.
int get_pat_num(wm_window* main_win);

// Draws the two level meters on the top bar (levels 0..256).
void main_draw_meters(brenix_main_data* d, int left, int right, window_manager* wm);
// Redraws the clock at the left end of the top bar, and nothing else.
void main_draw_clock(brenix_main_data* d, window_manager* wm);

// The built-in icon sheets (JPEG, 8 x 6 cells of 16 and 32 pixels): app_icons_data.cpp.
extern const uint8_t app_icons16_jpg[];
extern const uint32_t app_icons16_jpg_size;
extern const uint8_t app_icons32_jpg[];
extern const uint32_t app_icons32_jpg_size;
