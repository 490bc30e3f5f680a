// app/windows/theremin.h: "Touch Theremin", a window that turns pointer and finger positions into
// continuous pitch (across) and velocity (up) for the last selected synth module, up to 32
// fingers at once; Shift on release writes the pitch into the pattern. Code: theremin.cpp.
#pragma once
#include <cstdint>

#include "wm/wm.h"

struct brenix_main_data;

constexpr int THEREMIN_FINGERS = 32;

struct theremin_data {
    wm_window*        win;
    wm_window*        main_win;
    brenix_main_data* md;
    wm_window*        octaves;       // "Octaves": 0..9, shown plus 1
    wm_window*        first_octave;  // "First octave": 0..8
    wm_window*        close;
    int32_t           row_ysize;     // slider row: the larger of control_size and slider_ysize
    uint8_t           last_vel;      // 0..128
    uint16_t          last_pitch;    // 0..30720, 256 per semitone, higher note = lower value
    uint8_t           changed;       // a slider moved: the profile keys are stored at the end
};

// Pitch and velocity of a point (screen pixels) of the window with n octaves from octave o;
// false, and nothing to play, when the window has no width or no room below its slider row.
bool theremin_point(const theremin_data* d, int x, int y, int* pitch, int* vel);

// Creates the window on first use, then focuses, shows and raises it.
void theremin_open(wm_window* main_win);
int  theremin_handler(wm_event* event, window_manager* wm);
