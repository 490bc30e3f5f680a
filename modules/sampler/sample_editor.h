// modules/sampler/sample_editor.h: the sample editor of a Sampler: the waveform view
// ("Sample editor R", sample_editor_view.cpp), its commands (sample_editor_cmds.cpp), the left
// panel with the slot grid and key map ("Sample editor L", sample_editor_panel.cpp), and the
// "New" and "Load" dialogs (sample_new_load.cpp). The Sampler window holding the two panels
// fills sampler, module and left right after it creates them.
#pragma once
#include <cstdint>

struct msynth_net;
struct sampler_data;
struct sampler_sample_header;
struct wm_event;
struct wm_window;
struct window_manager;

// Commands; the number is the item of the view's menu (17..25 come from the Effects popup).
enum : int {
    SAMPLE_CMD_DELETE_ALL = 0,
    SAMPLE_CMD_NEW,
    SAMPLE_CMD_LOAD,
    SAMPLE_CMD_SAVE,
    SAMPLE_CMD_SELECT_ALL,
    SAMPLE_CMD_SELECTION_BEGIN_END,
    SAMPLE_CMD_CUT,
    SAMPLE_CMD_DELETE,
    SAMPLE_CMD_COPY,
    SAMPLE_CMD_PASTE,
    SAMPLE_CMD_PASTE_MIX,
    SAMPLE_CMD_CROP,
    SAMPLE_CMD_CLEAR,
    SAMPLE_CMD_SET_LOOP,
    SAMPLE_CMD_PAINT_MODE,
    SAMPLE_CMD_EFFECTS,
    SAMPLE_CMD_MISC,
    SAMPLE_CMD_SMOOTH,
    SAMPLE_CMD_FADE,
    SAMPLE_CMD_FADE_IN,
    SAMPLE_CMD_FADE_OUT,
    SAMPLE_CMD_NORMALIZE,
    SAMPLE_CMD_REVERSE,
    SAMPLE_CMD_INVERT,
    SAMPLE_CMD_CENTER,
    SAMPLE_CMD_CROSSFADE_LOOP,
};

// The left panel's private data.
struct sample_editor_left_data {
    wm_window*    window;
    sampler_data* sampler;            // set by the creator
    int32_t       module;             // set by the creator
    msynth_net*   net;                // the window's host
    char*         menu_text;          // "Selected sample" menu, owned (kmem)
    wm_window*    ctl[5];             // Volume, Panning, Finetune, Relative note, Loop
    wm_window*    sustain_button;
    int32_t       selected_slot;      // 0..127
    int32_t       first_shown_slot;   // 0, 16, .. 112
    int32_t       view_reset;         // 0 none, 1 another slot chosen, 2 fit the whole sample
    wm_window*    sample_menu_button;
    wm_window*    show_samples_button;
    wm_window*    keys_zoom_out_button;
    wm_window*    keys_zoom_in_button;
    wm_window*    notes_scroll;
    int32_t       key_width;          // pixels per key, 2..64
    int32_t       controls_y;         // y of the keyboard controls row
};

// The waveform view's private data.
struct sample_editor_right_data {
    wm_window*    window;
    sampler_data* sampler;            // set by the creator
    int32_t       module;             // set by the creator
    msynth_net*   net;                // the window's host
    char*         menu_text;          // command menu, owned (kmem)
    int32_t       zoom;               // frames per 32 pixels, >= 1; -1 = fit at the next drawing
    int32_t       view_centre;        // frame at the middle of the view
    wm_window*    scroll;
    wm_window*    zoom_out_button;
    wm_window*    zoom_in_button;
    wm_window*    menu_button;
    int32_t       sel_start;          // frame; the cursor when the length is 0
    int32_t       sel_length;         // signed, frames
    uint8_t       sel_begin_pending;  // "Selection begin" given, "Selection end" not yet
    int32_t       sel_begin;
    uint8_t       touch_drag_scrolls; // touch mode: a one-finger drag scrolls
    wm_window*    select_button;      // touch mode only
    int32_t       drag_mode;          // -1 none, 0 select, 1 scroll, 2 loop start, 3 loop end
    int32_t       drag_x;             // view pixels
    int32_t       drag_value;
    int32_t       drag_other;         // the other loop point while a loop point moves
    int32_t       marker_size;        // loop marker squares, pixels
    int32_t       fade_initial;       // percent
    int32_t       fade_final;
    uint8_t       paint_mode;
    int32_t       paint_last_frame;
    int32_t       paint_last_value;   // -511..511
    int32_t       paint_channel;      // 0 or 1
    sample_editor_left_data* left;    // set by the creator: selected slot, view reset
    uint8_t       finger0_down;
    uint8_t       finger1_down;
    uint8_t       gesture_active;
    int32_t       gesture_zoom;
    int32_t       gesture_distance;   // >= 1
    uint32_t      gesture_centre;
    int32_t       gesture_mid_x;
    int32_t       gesture_mid_y;
    int32_t       finger0_x;
    int32_t       finger0_y;
    int32_t       finger1_x;
    int32_t       finger1_y;
};

// [SECTION] Waveform view (sample_editor_view.cpp)

int  sample_editor_handler_right(wm_event* evt, window_manager* wm);
// Builds the command menu text and gives it to the "Sample" button.
void sample_editor_make_menu(sample_editor_right_data* view, window_manager* wm);
// Zooms out (-1) or in (+1) around the pixel dx right of the view's middle, then redraws.
void sample_editor_zoom(sample_editor_right_data* view, int direction, int dx, window_manager* wm);
// x of frame f in a view of width w (64-bit, clamped to about +-2^31).
int64_t sample_editor_frame_x(int64_t f, int64_t centre, int64_t zoom, int w);
// The frame under view pixel x (floor division, 64-bit).
int64_t sample_editor_frame_at(int64_t x, int64_t centre, int64_t zoom, int w);

// Icons of the main window's sheet (the panels reach it through the net's song engine).
enum : int { SAMPLE_ICON_MENU = 0, SAMPLE_ICON_ZOOM_IN = 14, SAMPLE_ICON_ZOOM_OUT = 15, SAMPLE_ICON_SCROLLS = 21,
             SAMPLE_ICON_SELECTS = 22 };
// The next button made shows that icon; nothing without the application's main window.
void sample_editor_next_icon(int icon, const msynth_net* net);
// Gives a made button that icon; nothing without the main window.
void sample_editor_change_icon(wm_window* button, int icon, const msynth_net* net);

// The name of note 0..119 ("C5"; "??" outside), in out (3 bytes).
void sample_editor_note_name(int note, char* out);
// A note as the user sees it: projects of another base version than 1.7 shift it by the
// module's relative note and finetune.
int  sample_editor_shown_note(int note, int mod_num, msynth_net* net);

// [SECTION] Commands (sample_editor_cmds.cpp)

// The clipboard file ("1:/.brenix_clipboard.rawsmp"); tests point it elsewhere.
extern const char* sample_clipboard_path;
constexpr uint32_t SAMPLE_CLIPBOARD_HEAD = 32;  // bytes before the data

// Runs command cmd on the selected slot of the view's Sampler, then redraws the view's parent.
void sample_editor_do_menu_command(int cmd, sample_editor_right_data* view, window_manager* wm);
// "Delete all": asks, then removes the slot's two chunks under the module's mutex.
void sample_editor_delete_sample(int mod_num, int slot, msynth_net* net, window_manager* wm);
// The frames a slot really holds: the smaller of the header's length and the data's frames.
uint32_t sample_editor_frames(const sampler_sample_header* h, uint64_t data_bytes);

// [SECTION] Left panel (sample_editor_panel.cpp)

int  sample_editor_handler_left(wm_event* evt, window_manager* wm);
void sample_editor_update_ctls(wm_window* panel, window_manager* wm);

// [SECTION] New and Load (sample_new_load.cpp)

// Both: 0 when the slot got new content, -1 otherwise.
int sample_editor_new_sample(int mod_num, int slot, msynth_net* net, window_manager* wm);
int load_sample(int mod_num, int slot, msynth_net* net, window_manager* wm);
