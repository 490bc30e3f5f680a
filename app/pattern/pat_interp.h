// app/pattern/pat_interp.h: the pattern interpolator: pat_interpolate (a smooth transition between
// a block's first and last line, or an envelope over it) and the "Interpolator" tool window
// with its settings file "2:/.brenix_pateditor_interp". Code: pat_interp.cpp (computation,
// settings), pat_interp_win.cpp (window).
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"
#include "wm/wm.h"

// Field mask bits, one per cell field (the window's "NN" .. "XXYY" buttons).
enum : uint8_t {
    PAT_MASK_NN   = 0x01,
    PAT_MASK_VV   = 0x02,
    PAT_MASK_MM   = 0x04,
    PAT_MASK_CC   = 0x08,
    PAT_MASK_EE   = 0x10,
    PAT_MASK_XX   = 0x20,
    PAT_MASK_YY   = 0x40,
    PAT_MASK_XXYY = 0x80,
};

constexpr int PAT_INTERP_CURVES   = 5;       // curve kinds of msynth_apply_curve
constexpr int PAT_INTERP_MAX_STEP = 8;
constexpr int PAT_INTERP_ONE      = 32768;   // position and envelope unit

// The interpolator's settings, as its window keeps them and its file stores them.
struct pat_interp_settings {
    int32_t curve;       // 0..4
    uint8_t ping_pong;   // 0 or 1
    uint8_t field_mask;  // PAT_MASK_ bits
    int32_t noise;       // 0..0x8000
    int32_t repeat;      // 0..31, runs - 1
    int32_t env_start;   // 0..0x8000
    int32_t env_end;     // 0..0x8000
    int32_t step;        // 1..8
};
constexpr uint32_t PAT_INTERP_FILE_SIZE = 20;

// The defaults of a new window: linear, XXYY only, Env1 full, step 1.
pat_interp_settings pat_interp_default_settings();
// Reads size bytes of a settings file over s: reading stops at the first missing byte or at
// an invalid curve or ping-pong byte; sliders are clamped to their ranges and a step outside
// 1..8 becomes 1.
void pat_interp_parse_settings(const uint8_t* bytes, uint32_t size, pat_interp_settings* s);
// The 20 bytes of the settings file.
void pat_interp_format_settings(const pat_interp_settings* s, uint8_t out[PAT_INTERP_FILE_SIZE]);
// File forms of the two above; load leaves s as it was for a missing file. Save: 0 or -1.
void pat_interp_load_settings(const char* path, pat_interp_settings* s);
int  pat_interp_save_settings(const char* path, const pat_interp_settings* s);

// Fills dst (tracks x lines cells, line by line) from the block of the main window's current
// pattern at (first_track, first_line): every step-th line gets the transition between the
// block's first and last line on the fields of field_mask (env_mode 0), or its own fields
// scaled by the envelope (env_mode 1); other lines are copies. noise 0..32768, repeat >= 1
// runs, env values 0..32768. The caller keeps the block inside the pattern. 0, or -1 when
// win is not in a main window, there is no current pattern or the block is empty.
int pat_interpolate(wm_window* win, brenix_note* dst, int first_track, int first_line, int tracks,
                    int lines, int curve, int ping_pong, int step, int field_mask, int noise,
                    int repeat, int env_start, int env_end, int env_mode);

// Opens (first call: creates) the interpolator window and gives it the focus.
void show_pat_interpolator(wm_window* main_win);
// The interpolator window's handler (data: pat_interpolator_data).
int  pat_interpolator_win_handler(wm_event* event, window_manager* wm);
