// modules/control/sound2ctl.h: Sound2Ctl: a level follower that measures its input "Sample rate" times
// a second and sends the level, scaled into an output range and smoothed, as a controller
// value to the first module linked to its output; it can write the values into a recording
// of the song. Code: sound2ctl.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// Controller numbers.
enum : uint32_t {
    SOUND2CTL_SAMPLE_RATE = 0,  // 1..32768 measurements per second
    SOUND2CTL_CHANNELS,         // 0 mono, 1 stereo (averaged)
    SOUND2CTL_ABSOLUTE,         // off / on: the magnitude instead of the signed value
    SOUND2CTL_GAIN,             // 0..1024, 256 = x1
    SOUND2CTL_SMOOTH,           // 0..256 weight of the previous value
    SOUND2CTL_MODE,             // 0 LQ: one sample per period, 1 HQ: the period's mean
    SOUND2CTL_OUT_MIN,          // 0..32768
    SOUND2CTL_OUT_MAX,          // 0..32768
    SOUND2CTL_OUT_CTL,          // target controller + 1, 0 = off; 128 + n = MIDI controller n
    SOUND2CTL_CTLS
};

enum : int32_t {
    SOUND2CTL_LQ = 0,
    SOUND2CTL_HQ = 1,
};

constexpr uint32_t SOUND2CTL_OPTIONS_SIZE = 1;  // chunk 0: byte 0 "Record values"

struct sound2ctl_data {
    int32_t         ctl[SOUND2CTL_CTLS];
    int32_t         pos;          // position in the period, 1/256 frame
    float           acc;          // sum of the period's samples (HQ) or its first sample (LQ)
    int32_t         count;        // samples summed
    uint8_t         first;        // the next sample starts a period
    msynth_event    evt;          // the outgoing MSYNTH_CMD_SET_GLOBAL_CTL, reused
    int32_t         prev;         // last value sent, for the smoothing
    uint8_t         first_value;  // the next value is taken unsmoothed
    uint8_t*        opt;          // chunk 0, made by MSYNTH_CMD_SETUP_FINISHED; NULL before
    window_manager* wm;           // of the panel, or NULL
};

// Data of the panel window "Sound2Ctl GUI".
struct sound2ctl_gui_data {
    sound2ctl_data* data;
    int32_t         mod_num;
    msynth_net*     net;
    wm_window*      win;
    wm_window*      options;  // the Options button
};

int64_t msynth_sound2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel's window handler: the "Send the value to:" block of the first linked module and
// the Options button (at the right edge) whose menu flips "Record values".
int     sound2ctl_gui_handler(wm_event* evt, window_manager* wm);
