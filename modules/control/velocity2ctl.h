// modules/control/velocity2ctl.h: Velocity2Ctl: the latest held note's velocity, scaled into an output
// range and shifted by an offset, becomes a controller value of every module linked to its
// output. Code: velocity2ctl.cpp; held notes and controller sends: module_common.h.
#pragma once
#include <cstdint>

#include "modules/module_common.h"

struct wm_event;
struct window_manager;

// Controller numbers.
enum : uint32_t {
    VELOCITY2CTL_NOTE_OFF = 0,  // last release: 0 do nothing, 1 vel.down (OUT min), 2 vel.up
    VELOCITY2CTL_OUT_MIN,       // 0..32768, value for velocity 0
    VELOCITY2CTL_OUT_MAX,       // 0..32768, value for velocity 256
    VELOCITY2CTL_OUT_OFFSET,    // 0..32768, added as value - 0x4000
    VELOCITY2CTL_OUT_CTL,       // target controller + 1, 0 = off; 128 + n = MIDI controller n
    VELOCITY2CTL_CTLS
};

struct velocity2ctl_data {
    int32_t           ctl[VELOCITY2CTL_CTLS];
    int32_t           mod_num;  // own number, set at init
    msynth_net*       net;
    module_held_notes notes;    // values are velocities 0..256
    msynth_event      evt;      // the outgoing MSYNTH_CMD_SET_GLOBAL_CTL, reused
    window_manager*   wm;       // of the panel, or NULL
};

// Data of the panel window "Velocity2Ctl GUI".
struct velocity2ctl_gui_data {
    velocity2ctl_data* data;
    int32_t            mod_num;
    msynth_net*        net;
    wm_window*         win;
};

int64_t msynth_velocity2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel's window handler: the "Send the value to:" block of the first linked module.
int     velocity2ctl_gui_handler(wm_event* evt, window_manager* wm);
