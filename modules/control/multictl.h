// modules/control/multictl.h: MultiCtl: one controller, "Value", sent to up to 16 linked modules at
// once, each through its own row (target controller and output range) and a shared transfer
// curve, gain, quantization and offset, at once or smoothed at a control rate of its own.
// Code: multictl.cpp; curve strokes and raw files: module_common.h.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// Controller numbers.
enum : uint32_t {
    MULTICTL_VALUE = 0,     // 0..0x8000, the input value x
    MULTICTL_GAIN,          // 0..1024, 256 = x1
    MULTICTL_QUANTIZATION,  // number of output levels; 32768 = none
    MULTICTL_OUT_OFFSET,    // 0..32768, added as value - 0x4000
    MULTICTL_RESPONSE,      // 0..1000 smoothing speed, 1000 = none
    MULTICTL_SAMPLE_RATE,   // 1..32768 control steps per second while smoothing
    MULTICTL_CTLS
};

constexpr int      MULTICTL_ROWS = 16;          // one per output link slot 0..15
constexpr int      MULTICTL_CURVE_POINTS = 257;  // point j at input j x 128
constexpr uint32_t MULTICTL_ROWS_SIZE = 512;     // chunk 0
constexpr uint32_t MULTICTL_CURVE_SIZE = 514;    // chunk 1, also the raw curve file

// A row of the table in chunk 0, for output link slot i (32 bytes).
struct multictl_row {
    int32_t min;           // 0..0x8000, the value for input 0 (a row with min >= max
    int32_t max;           // reads the curve mirrored)
    int32_t ctl;           // target controller + 1, 0 = no target; 128 + n = MIDI controller n
    uint8_t reserved[20];  // zero
};
static_assert(sizeof(multictl_row) * MULTICTL_ROWS == MULTICTL_ROWS_SIZE);

struct multictl_data {
    int32_t         ctl[MULTICTL_CTLS];
    msynth_event    evt;           // the outgoing MSYNTH_CMD_SET_GLOBAL_CTL, reused
    multictl_row*   rows;          // chunk 0, made by MSYNTH_CMD_SETUP_FINISHED; NULL before
                                   // it and after MSYNTH_CMD_CLOSE
    float           smoothed;      // the smoothed "Value"
    int32_t         pos;           // position towards the next control step, 1/256 frame
    int32_t         step;          // control step, 1/256 frame, at least 1
    int32_t         rate_changes;  // "Sample rate" was set: the render recomputes the step
    window_manager* wm;            // of the panel, or NULL
};

// Data of the panel window "MultiCtl GUI".
struct multictl_gui_data {
    wm_window*     win;
    multictl_data* data;
    int32_t        mod_num;
    msynth_net*    net;
    uint8_t        relayout;                  // bind the slider groups to the rows again
    wm_window*     sliders[MULTICTL_ROWS][3];  // Min, Max, Controller of each group
    uint8_t        group_row[MULTICTL_ROWS];  // the row a group shows, 255 = none
    uint8_t        drawing;                   // a curve stroke is under way
    int32_t        last_point;                // last edited point and its value
    int32_t        last_value;
    int32_t        curve_top;                 // curve area
    int32_t        curve_height;
    wm_window*     reset;                     // buttons
    wm_window*     smooth;
    wm_window*     load;
    wm_window*     save;
};

int64_t msynth_multictl(int32_t mod_num, msynth_event* evt, msynth_net* net);
// What row sends for input x (0..0x8000) through curve (257 points, NULL = linear), gain,
// quantization and offset: a value 0..0x8000. The panel shows it for the current "Value".
int32_t multictl_row_value(const multictl_data* d, const multictl_row* row, const uint16_t* curve,
                           int32_t x);
// The transfer curve (chunk 1, 257 points), or NULL before the module is set up.
uint16_t* multictl_get_curve(uint32_t mod_num, msynth_net* net);

// Commands of the panel's curve editor (main thread; the render reads the points as they are).
// A stroke from the last edited point (a_point, a_value) to (point, value); a press passes
// its own point twice. Points 0..256, values 0..0x8000, both limited.
void multictl_curve_stroke(uint32_t mod_num, int a_point, int a_value, int point, int value,
                           msynth_net* net);
void multictl_curve_reset(uint32_t mod_num, msynth_net* net);   // linear again
void multictl_curve_smooth(uint32_t mod_num, msynth_net* net);  // two three-point passes
// Raw curve files: 257 unsigned 16-bit points, least significant byte first. 0, or -1 when
// the module is not set up or the file cannot be read or written.
int  multictl_curve_load(uint32_t mod_num, const char* path, msynth_net* net);
int  multictl_curve_save(uint32_t mod_num, const char* path, msynth_net* net);

// The panel: a Min, Max and Controller slider group under a text line per linked module,
// Reset, Smooth, Load and Save, and the curve editor.
int  multictl_gui_handler(wm_event* evt, window_manager* wm);
int  multictl_slider_handler(void* user_data, wm_window* slider, window_manager* wm);
int  multictl_reset_handler(void* user_data, wm_window* win, window_manager* wm);
int  multictl_smooth_handler(void* user_data, wm_window* win, window_manager* wm);
// Load and Save run the file dialog, go on only while the panel and module remain, and
// report a file that cannot be read or written.
int  multictl_load_handler(void* user_data, wm_window* win, window_manager* wm);
int  multictl_save_handler(void* user_data, wm_window* win, window_manager* wm);
