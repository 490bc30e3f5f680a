// modules/effects/compressor.h: the Compressor: dynamic-range compressor with a side chain, peak, RMS
// and zero-latency detectors, and the history its panel "Compressor GUI" draws.
// Code: compressor.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

enum : uint32_t {
    COMPRESSOR_VOLUME = 0,   // 0..512, 256 = x1
    COMPRESSOR_THRESHOLD,    // 0..512, 256 = 0 dB
    COMPRESSOR_SLOPE,        // 0..200 %
    COMPRESSOR_ATTACK,       // 0..500 ms
    COMPRESSOR_RELEASE,      // 1..1000 ms
    COMPRESSOR_MODE,         // peak, RMS, peak zero latency
    COMPRESSOR_SIDE_CHAIN,   // 0 none, k = input link slot k
    COMPRESSOR_CTLS
};

enum : int32_t {
    COMPRESSOR_PEAK = 0,
    COMPRESSOR_RMS = 1,
    COMPRESSOR_ZERO_LATENCY = 2,
};

constexpr int32_t COMPRESSOR_HISTORY = 2048;  // panel history entries
constexpr int32_t COMPRESSOR_RING = 512;      // delay ring floats per channel (more past 255 kHz)

struct compressor_data {
    int32_t         ctl[COMPRESSOR_CTLS];
    uint8_t         new_algorithm;  // projects above 1.7.3.2 smooth the gain, older the level
    int32_t         acc;            // period accumulator, frames x 256
    int32_t         period;         // one millisecond, frames x 256
    float           peak;           // level detectors of the running period
    float           sum;
    int32_t         count;
    float           envelope;       // smoothed gain (new algorithm) or level (old)
    float           gain;           // applied gain and its step per frame
    float           step;
    float*          ring[2];        // kmem blocks tagged "msynth_compressor": the input delayed 1 ms
    int32_t         ring_size;      // power of two
    int32_t         ring_pos;
    uint8_t         level_history[COMPRESSOR_HISTORY];  // level x 128, at most 255
    uint8_t         gain_history[COMPRESSOR_HISTORY];   // gain x 128, at most 255
    int32_t         history_pos;
    int32_t         history_acc;    // zero-latency mode: frames towards the next entry
    uint8_t         idle;           // no input since init or clean
    uint8_t         recompute;      // a controller changed
    float           threshold;      // T
    uint8_t         zero_threshold; // T stands for 0: above it the gain is 0
    float           slope;          // S
    float           attack;         // coefficients per measurement
    float           release;
    window_manager* wm;             // of the panel, or NULL
};

// Data of the panel window.
struct compressor_gui_data {
    compressor_data* data;
    int32_t          mod_num;
    msynth_net*      net;
};

int64_t msynth_compressor(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel's window handler (drawn once the window manager exists).
int     compressor_gui_handler(wm_event* evt, window_manager* wm);
