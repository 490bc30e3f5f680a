// app/net/sound_net.h: the module-net editor page: its container (controllers window, vertical
// divider, net view), the net view's record with the box cache and spectrum buffers, and the
// view transform between net units and window pixels, worked in 64 bits and clamped.
// Code: sound_net.cpp (windows, pointer, keys), sound_net_draw.cpp (drawing, hit test).
#pragma once
#include <cstddef>
#include <cstdint>

struct wm_window;
struct wm_event;
struct wm_image;
struct window_manager;
struct brenix_main_data;
struct brenix_engine;

// [SECTION] Constants

constexpr int32_t SOUND_NET_ZOOM_MIN   = 32;       // MZOO floor (256 = 1:1)
constexpr int32_t SOUND_NET_ZOOM_MAX   = 65536;    // MZOO ceiling: 256 x; a file may hold more
constexpr int32_t SOUND_NET_ZOOM_STEP  = 32;       // wheel and "+" / "-"
constexpr int32_t SOUND_NET_SCALE_STEP = 32;       // MSCL and module scale per wheel step
constexpr int32_t SOUND_NET_UNITS      = 1024;     // net units across the view at zoom 256
constexpr int32_t SOUND_NET_LAYERS     = 8;
constexpr int32_t SOUND_NET_FRACTION   = 4096;     // spectrum handle x and height: 0..4096
constexpr int32_t SOUND_NET_BOX_MAX    = 32767;    // widest or tallest box in pixels
constexpr int32_t SOUND_NET_SCREEN_MAX = 1 << 22;  // screen positions are cut to +-this
constexpr int32_t SOUND_NET_GRID_MIN   = 16;       // "mgrid" range
constexpr int32_t SOUND_NET_GRID_MAX   = 128;
constexpr int32_t SOUND_NET_GRID_DEFAULT = 64;
constexpr int32_t SOUND_NET_NO_POSITION = 999999;  // main data's new-module x: none

// Results of sound_net_redraw besides a module number.
enum : int {
    SOUND_NET_HIT_NONE     = -1,
    SOUND_NET_HIT_SPECTRUM = -2,  // the spectrum handle
    SOUND_NET_HIT_LAYERS   = -3,  // the layer column
};

// Drag modes.
enum : int32_t {
    SOUND_NET_DRAG_NONE     = 0,
    SOUND_NET_DRAG_VIEW     = 1,
    SOUND_NET_DRAG_MODULE   = 2,
    SOUND_NET_DRAG_SPECTRUM = 3,
    SOUND_NET_DRAG_LAYER    = 4,  // choose the current layer
    SOUND_NET_DRAG_LAYER_VIS = 5, // toggle layer visibility
};

// Icons of the main window's atlas the page uses.
enum : int {
    ICON_NET_MENU     = 0,
    ICON_NET_PATTERNS = 6,
    ICON_NET_LINK     = 8,
    ICON_NET_ZOOM_IN  = 14,
    ICON_NET_ZOOM_OUT = 15,
    ICON_NET_HANDLE   = 26,
    ICON_NET_LAYER    = 35,
};

// [SECTION] Records

// One drawn module, rebuilt on every sound_net_redraw; the meter fields stay with the entry
// while the same module keeps its place in the cache. The meter, peak, MIDI mark and look
// fields are set once a frame (or a full draw) and only read by the drawing.
struct sound_net_box {
    int32_t  module;          // module number
    int32_t  x;               // screen centre, window pixels, cut to +-SOUND_NET_SCREEN_MAX
    int32_t  y;
    uint8_t  layer;           // 0..7
    uint16_t xsize;           // pixels, 1..SOUND_NET_BOX_MAX
    uint16_t ysize;
    uint8_t  hidden;          // 1 = on a hidden layer: not drawn, not hit
    uint32_t color;           // 0xRRGGBB
    uint32_t flags;           // MSYNTH_FLAG_
    uint8_t  vstate;          // MSYNTH_VSTATE_
    int32_t  level[2];        // displayed level per channel, 0..32768
    int32_t  fall_start[2];   // level the current fall started from
    float    peak[2];         // held peak per channel, 0..1+
    uint32_t peak_time[2];    // ticks (low 32 bits) when the peak was taken
    uint32_t fall_time[2];    // ticks when the fall started
    uint8_t  channels;        // meter channels shown, 0 = no meter
    uint8_t  midi_mark;       // "*" of a MIDI-bound module: 0 none, 1 dim, 2 lit (moved)
    uint64_t look;            // hash of what its meter, scope and MIDI mark show
};

// A part of the view that changes with time (a box's meter and scope, a link dot, a corner
// of the selection, the highlight, the spectrum panel): window pixels and a hash of its look.
struct sound_net_item {
    int32_t  x;
    int32_t  y;
    int32_t  xsize;
    int32_t  ysize;
    uint64_t look;
};

// The net view "sound net (int)": one per view, zeroed by the window manager.
struct sound_net_data {
    wm_window*        win;                  // this view
    wm_window*        main_win;
    brenix_main_data* main_data;            // points back here (net_view_data)
    int32_t           desktop_xsize;        // screen size at the last draw
    int32_t           desktop_ysize;
    int32_t           press_x;              // pointer at the last press, window pixels
    int32_t           press_y;
    int32_t           start_x;              // drag start: module x, y, view offsets or the
    int32_t           start_y;              // spectrum handle's two fractions
    uint8_t           link_drag;            // a Shift link drag is in progress
    uint8_t           link_mode;            // "Link" is on
    uint8_t           move_pending;         // the selected module moved; action not recorded
    int32_t           min_x;                // bounds of all modules at a view drag's start
    int32_t           min_y;
    int32_t           max_x;
    int32_t           max_y;
    int32_t           drag_mode;            // SOUND_NET_DRAG_
    int32_t           grid_x;               // snap step in net units: 1024 / "mgrid"
    int32_t           grid_y;
    int32_t           snap;                 // 1 = positions snap to the grid
    char*             menu_text;            // kmem: the module menu's items
    int32_t           box_max;              // "synth_max_xsize", pixels
    int32_t           box_min;              // "synth_min_xsize", pixels, at least 1
    int32_t           box_divider;          // "synth_xsize_divider", at least 1
    int32_t           box_ymul;             // "synth_ysize_multiplier", /128
    uint8_t           open_props_on_release;
    wm_window*        menu_button;
    wm_window*        patterns_button;      // "Go to patterns", NULL with the timeline shown
    wm_window*        link_button;
    wm_window*        zoom_in_button;       // NULL without "zoombtns"
    wm_window*        zoom_out_button;
    uint8_t           link_target_shown;    // line to a second finger or the pointer
    int32_t           link_target_module;
    int32_t           link_target_x;        // window pixels
    int32_t           link_target_y;
    uint32_t          highlight_time;       // ms clock at sound_net_highlight_module
    int32_t           highlight_module;     // -1 = none
    int32_t           highlight_value;      // bit 0: scroll the view to the module
    sound_net_box*    boxes;                // kmem, grown in steps of 8
    uint32_t          boxes_num;            // entries drawn at the last call
    float*            fft_re;               // fft_size floats
    float*            fft_im;               // fft_size floats
    uint16_t*         fft_peaks;            // fft_size / 2 held bin values, 0..8192
    uint32_t*         fft_peak_times;       // fft_size / 2, ms clock of each bin's last peak
    float*            fft_window;           // fft_size factors of "fftw"
    float             fft_window_gain;      // n / sum of the window
    wm_image*         spectrogram;          // 8-bit image, NULL with "fftsx" 0
    int32_t           spectrogram_row;      // next row written
    int32_t           spectrum_x;           // handle x, 0..4096 of the view width
    int32_t           spectrum_ysize;       // 0..4096 of the view height less one button
    uint8_t           show_layers;          // the layer column is shown
    int32_t           layer_row;            // last row touched while dragging in the column
    uint8_t           scopes_on;            // not "no_scopes"
    uint8_t           levels_on;            // not "no_levels"
    int16_t*          scope_points;         // kmem: x, y pairs of the phase scopes
    uint8_t           finger1;              // pinch: first finger down
    uint8_t           finger2;              // second finger down
    int32_t           pinch_zoom;           // MZOO at the pinch start
    int32_t           pinch_xof;            // MXOF, MYOF at the pinch start
    int32_t           pinch_yof;
    int32_t           pinch_mid_x;          // finger midpoint at the start, window pixels
    int32_t           pinch_mid_y;
    int32_t           pinch_dist;           // finger distance at the start, at least 1
    int32_t           finger_x[2];          // current positions of both fingers
    int32_t           finger_y[2];
    uint8_t           pinch_active;
    wm_window*        props_win;            // module properties window
    wm_window*        selector_win;         // module selector
    uint8_t           selector_replace;     // the selector replaces the selected module
    wm_window*        cpu_win;              // "CPU usage"
    wm_window*        scale_bar;            // module scale bar and its OK button
    wm_window*        scale_ok;
    int32_t           preview_module;       // the temporary preview module, 0 = none
    int32_t           preview_sels;         // SELS and LGEN before the preview
    int32_t           preview_lgen;
    // Further state of this page's own.
    uint32_t          layer_colors[SOUND_NET_LAYERS];  // 0xRRGGBB
    uint32_t          boxes_cap;            // entries allocated
    int32_t           fft_size;             // size the spectrum buffers were made for
    int32_t           fft_window_type;      // "fftw" the window table was made with
    int32_t           fft_source;           // module analysed last, -1 = none
    int32_t           scope_points_cap;     // pairs allocated
    float*            scope_buf[2];         // MSYNTH_SCOPE_SIZE floats: rings copied out
    uint8_t           dragging_view;        // the net square is drawn
    int32_t*          box_of_module;        // kmem: box index per module slot, -1 = none
    uint32_t          box_of_module_cap;    // slots allocated
    // What the screen shows, so a frame redraws only what changed since (sound_net_draw.cpp).
    uint64_t          scene_look;           // hash of everything drawn that does not move by itself
    sound_net_item*   items;                // kmem: the moving parts as last drawn
    uint32_t          items_num;
    sound_net_item*   items_next;           // kmem: the moving parts of this frame
    uint32_t          items_next_num;
    uint32_t          items_cap;            // entries allocated in each of the two
    uint8_t           shown;                // 1 once scene_look and items describe the screen
    uint8_t           state_fresh;          // meters, spectrum and marks already stepped this frame
    uint32_t          step_ticks;           // clocks of the last step, which a draw of the same
    uint32_t          step_ms;              // frame draws at
    int32_t           spectrogram_quiet;    // rows written without a lit pixel, up to its height
};

// The page container "Sound net editor".
struct sound_net_main_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* main_data;
    wm_window*        vdiv;                 // vertical divider, also the controllers' scroll bar
    wm_window*        net_view;             // "sound net (int)"
    wm_window*        ctls;                 // "module ctls"
    int32_t           ctls_columns;         // the controllers window's column count, 1..4
};

// [SECTION] Windows

// The container: creates the divider, the net view and the controllers window; owns
// "2:/.brenix_soundnet".
int sound_net_main_win_handler(wm_event* event, window_manager* wm);
// The net view: pointer, touch, keys and drawing.
int sound_net_win_handler(wm_event* event, window_manager* wm);
// The net view's data of the main window's editor, or NULL.
sound_net_data* sound_net_get_data(wm_window* main_win);

// [SECTION] Selection and actions

// Makes mod the selected module (SELS; LGEN too when it is a generator); no redraw. A number
// at or above the module count selects nothing.
void sound_net_select_module(int32_t mod, wm_window* main_win);
// Records a pending module move as an undoable step (no-op when none is pending).
void sound_net_record_move(sound_net_data* d);

// [SECTION] View transform (net units <-> window pixels of the net view)

// MZOO of the engine cut to SOUND_NET_ZOOM_MIN..SOUND_NET_ZOOM_MAX.
int32_t sound_net_zoom(const brenix_engine* e);
// Screen position of net point (x, y) in a view of xsize x ysize pixels, each cut to
// +-SOUND_NET_SCREEN_MAX. A view of size 0 gives 0.
void sound_net_to_screen(int64_t x, int64_t y, int32_t xsize, int32_t ysize, const brenix_engine* e,
                         int32_t* sx, int32_t* sy);
// Net point under window pixel (px, py), each cut to the 32-bit range.
void sound_net_from_screen(int64_t px, int64_t py, int32_t xsize, int32_t ysize, const brenix_engine* e,
                           int32_t* nx, int32_t* ny);
// Net units of a pointer delta of d pixels along an axis of size pixels (0 for size 0).
int64_t sound_net_delta(int64_t d, int32_t size, const brenix_engine* e);

// [SECTION] Drawing (sound_net_draw.cpp)

// Hit test of window point (x, y): a module number, SOUND_NET_HIT_SPECTRUM, SOUND_NET_HIT_LAYERS
// or SOUND_NET_HIT_NONE. With draw non-zero also steps the meters and draws the whole view.
// -1 and nothing drawn without a ready song engine or for a view without size.
int sound_net_redraw(sound_net_data* d, int x, int y, int draw);
// The frame step of the net view of the main window's editor while it is visible: steps the
// meters and the spectrum, then redraws and presents only the parts whose look changed since
// the screen last showed them (everything when anything else changed; nothing when nothing did).
void sound_net_activity_redraw(wm_window* main_win);
// Starts the highlight animation of module mod (ms clock); bit 0 of value scrolls the view
// so that the box comes into sight.
void sound_net_highlight_module(int32_t mod, int32_t value, wm_window* main_win);
// Upper-case hexadecimal module number: 2 digits below 256, 3 below 4096, else 4 (the low 16
// bits). 0, or -1 when size is under 5 (four digits and the terminating zero).
int module_number_to_hex(char* buf, size_t size, uint32_t num);
// Samples of a scope span of ms milliseconds at rate Hz, cut to the scope ring
// (MSYNTH_SCOPE_SIZE): a 255 ms buffer at 96 kHz asks for more than the ring holds.
int32_t sound_net_scope_span(int32_t ms, int32_t rate);
// Spectrum buffers for n points (the net's fft_size), made once per size; 0, or -1 for a size
// that is no power of two of at least 8 or when memory runs out (no buffers then).
int  sound_net_alloc_spectrum(sound_net_data* d, int32_t n, window_manager* wm);
void sound_net_free_spectrum(sound_net_data* d);
// Frees the view's box cache, scope copies, spectrum buffers, moving parts and menu text.
void sound_net_free_buffers(sound_net_data* d);
// Recomputes box_max from "synth_max_xsize" or its default for the current desktop width.
void sound_net_compute_box_max(sound_net_data* d);
