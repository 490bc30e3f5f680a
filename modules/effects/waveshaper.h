// modules/effects/waveshaper.h: the WaveShaper: every input sample mapped through a user-drawn curve of
// 256 points (data chunk 0), with input and output gain, dry/wet mix and a DC blocker; the
// panel "WaveShaper GUI" edits, resets, smooths, loads and saves the curve (raw files of 256
// unsigned 16-bit values, least significant byte first). Code: waveshaper.cpp.
#pragma once
#include <cstdint>

#include "modules/module_common.h"
#include "msynth/msynth.h"

struct wm_event;
struct wm_window;
struct window_manager;

enum : uint32_t {
    WAVESHAPER_INPUT_VOLUME = 0,  // 0..512, 256 = x1, before the curve
    WAVESHAPER_MIX,               // 0 dry .. 256 shaped
    WAVESHAPER_OUTPUT_VOLUME,     // 0..512, after the mix
    WAVESHAPER_SYMMETRIC,         // the curve is the positive half, mirrored below 0
    WAVESHAPER_MODE,              // HQ, HQmono, LQ, LQmono
    WAVESHAPER_DC_BLOCKER,        // DC-blocking filter on the output
    WAVESHAPER_CTLS
};

constexpr int WAVESHAPER_POINTS = 256;

struct waveshaper_data {
    int32_t         ctl[WAVESHAPER_CTLS];
    uint16_t*       curve;     // chunk 0: 256 points, 0..65535; NULL until setup
    dc_filter       dc;
    int32_t         silent;    // frames of silent input played out
    int32_t         tail;      // one second
    window_manager* wm;        // of the panel, or NULL
};

// Data of the panel window.
struct waveshaper_gui_data {
    waveshaper_data* data;
    int32_t          mod_num;
    msynth_net*      net;
    wm_window*       win;
    wm_window*       buttons[4];   // Reset, Smooth, Load, Save
    uint8_t          drawing;      // a stroke is under way
    int32_t          area_top;     // the curve area, pixels
    int32_t          area_height;
    int32_t          last_point;   // the last edited point and its value
    int32_t          last_value;
    int32_t          panel_height;
};

int64_t msynth_waveshaper(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel's window handler (sizes its data; the curve editor's drawing and pointer input
// come with the window manager's calls).
int     waveshaper_gui_handler(wm_event* evt, window_manager* wm);

// Curve commands of the panel.
void    waveshaper_reset_curve(uint16_t* curve);   // point i = i x 256
// Four passes over points 1..254 in order, each the mean of its new left and old right
// neighbour; the ends stay.
void    waveshaper_smooth_curve(uint16_t* curve);
// Reads up to 256 points from a raw file (path on a virtual disk): the number of points read,
// -1 when the file cannot be opened (the curve stays).
int     waveshaper_load_curve(uint16_t* curve, const char* path);
// Writes the 256 points as a raw file: 0, or -1 when it cannot be written.
int     waveshaper_save_curve(const uint16_t* curve, const char* path);
// One pointer position of a stroke in the curve area (x, y in panel pixels; width and small
// the panel width and the window manager's small-element size): a press or the same point
// sets one point, a move sets every point from the last edited one on a straight line.
void    waveshaper_edit_curve(waveshaper_gui_data* g, int32_t x, int32_t y, int32_t width,
                              int32_t small, int press);
