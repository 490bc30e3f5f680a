// modules/control/pitch2ctl.h: Pitch2Ctl: the latest held note's frequency or its place within a span
// of semitones becomes a controller value of every module linked to its output.
// Code: pitch2ctl.cpp; held notes and controller sends: module_common.h.
#pragma once
#include <cstdint>

#include "modules/module_common.h"

struct wm_event;
struct window_manager;

// Controller numbers.
enum : uint32_t {
    PITCH2CTL_MODE = 0,      // 0 frequency (Hz), 1 pitch
    PITCH2CTL_NOTE_OFF,      // last release: 0 do nothing, 1 pitch down (OUT min), 2 pitch up
    PITCH2CTL_FIRST_NOTE,    // 0..256, the note that gives OUT min in pitch mode
    PITCH2CTL_SEMITONES,     // 0..256, span from OUT min to OUT max in pitch mode
    PITCH2CTL_OUT_MIN,       // 0..32768
    PITCH2CTL_OUT_MAX,       // 0..32768
    PITCH2CTL_OUT_CTL,       // target controller + 1, 0 = off; 128 + n = MIDI controller n
    PITCH2CTL_CTLS
};

enum : int32_t {
    PITCH2CTL_FREQUENCY = 0,
    PITCH2CTL_PITCH = 1,
};

// A held note: its pitch in 1/256 semitone.
typedef module_held_note pitch2ctl_note;

struct pitch2ctl_data {
    int32_t           ctl[PITCH2CTL_CTLS];
    int32_t           mod_num;  // own number, set at init
    msynth_net*       net;
    module_held_notes notes;    // values are pitches
    msynth_event      evt;      // the outgoing MSYNTH_CMD_SET_GLOBAL_CTL, reused
    window_manager*   wm;       // of the panel, or NULL
};

// Data of the panel window "Pitch2Ctl GUI".
struct pitch2ctl_gui_data {
    pitch2ctl_data* data;
    int32_t         mod_num;
    msynth_net*     net;
    wm_window*      win;
};

int64_t  msynth_pitch2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net);
// Frequency in Hz of a pitch (1/256 semitone) by the net's frequency table: C5 (15360)
// gives 522, note 0 gives 16; 0 for pitches too low to count.
uint32_t pitch2ctl_frequency(int32_t pitch);
// The panel's window handler: the "Send the value to:" block of the first linked module.
int      pitch2ctl_gui_handler(wm_event* evt, window_manager* wm);
