// modules/module_common.h: what the effect and control modules share: the DC-blocking filter,
// the delay time units and their controller limits, event forwarding with unique ids, the
// "Set LFO phase" restart, channel counts, delay-line growth, locale-chosen info texts and
// the panel hooks. Code: module_common.cpp; module types: modules/<type>.cpp.
#pragma once
#include <cmath>
#include <cstdint>

#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// ---- DC-blocking filter -------------------------------------------------------------------

// One-pole DC blocker y = x - x1 + R y1 per channel, with a silent tail after the last input.
struct dc_filter {
    float   R;          // pole, 1 - 10 pi / rate
    float   x1[2];      // previous input per channel
    float   y1[2];      // previous output per channel
    int32_t silent[2];  // frames of silent input run since the last real input
    int32_t tail;       // frames the tail plays: one second
};

void dc_filter_init(dc_filter* f, int32_t sample_rate);
void dc_filter_reset(dc_filter* f);
// Filters frames of in (NULL = silent input) into out for channel 0 or 1. Returns 1, writing
// nothing, once a silent input has run the whole tail; else 0.
int  dc_filter_run(dc_filter* f, int channel, const float* in, float* out, int32_t frames);

// ---- Time units of the delay-like controllers ----------------------------------------------

// Unit numbers of the "Delay unit" selectors; 0 is the module's own fraction of a second.
enum : int32_t {
    MODULE_UNIT_SEC   = 0,
    MODULE_UNIT_MS    = 1,
    MODULE_UNIT_HZ    = 2,
    MODULE_UNIT_TICK  = 3,
    MODULE_UNIT_LINE  = 4,
    MODULE_UNIT_LINE2 = 5,
    MODULE_UNIT_LINE3 = 6,
};

// Frames of a value v in unit (at least 1; a unit outside 0..6 gives 1). sec_frames is what
// unit 0 gives for v = 256 (rate / 64 for sec/16384, rate for sec/256); tick_len is frames
// per tick x 256 and tpl the ticks per line. Worked in 64 bits, capped at INT32_MAX.
int32_t module_time_frames(int32_t v, int32_t unit, int32_t sample_rate, int32_t sec_frames,
                           int32_t tick_len, int32_t tpl);
// Newer projects (base version above 1.9.2.1) give a delay-length controller the range of
// its unit: 0..4000 for ms, 0..8192 for Hz, 0..256 otherwise; older ones keep 0..256.
void module_apply_time_limits(uint32_t mod_num, uint32_t ctl, int32_t unit, msynth_net* net);

// ---- Events -------------------------------------------------------------------------------

// An event id from a module that stores events of several sources, made unique by its number.
int32_t module_event_id(int32_t id, uint32_t mod_num);
// Queues a copy of evt for every existing module in mod_num's output links; a note-on or a
// pitch change reaches each receiver lowered by its relative note x 256 + finetune.
void    module_send_event(uint32_t mod_num, const msynth_event* evt, msynth_net* net);
// Restarts a module's LFO: its own handler gets MSYNTH_CMD_SET_GLOBAL_CTL for controller ctl
// with the value phase (0..256) x 128.
void    module_set_lfo_phase(uint32_t mod_num, uint32_t ctl, int32_t phase, msynth_net* net);

// ---- Render helpers -----------------------------------------------------------------------

// Input and output channel counts both become count when the output count differs.
void module_set_channels(uint32_t mod_num, int count, msynth_net* net);

// Input channel c carries signal somewhere in the current render range.
inline bool module_in_signal(const msynth_module* m, int c) {
    return m->in_start[c] < m->render_offset + m->render_frames;
}

// Raises the change counter the panels and controller views watch (read on the UI thread).
void module_bump_change(msynth_module* m);

// Float to integer, clipped to lo..hi first; NaN gives 0 (a clipped value, never INT_MIN).
inline int64_t module_clip_to_int(float x, int64_t lo, int64_t hi) {
    if (!(x == x)) return 0;
    if (x <= (float)lo) return lo;
    if (x >= (float)hi) return hi;
    return (int64_t)x;
}

// Replaces n delay lines of old_len floats by lines of new_len floats (kmem blocks tagged
// tag): content kept, the added part zeroed. All or nothing: false keeps the old lines.
bool module_grow_lines(float** lines, int n, int32_t old_len, int32_t new_len, const char* tag);

// ---- Texts and panels ---------------------------------------------------------------------

// The Russian text when the interface language contains "ru_", else the English one.
const char* module_info_text(const char* english, const char* russian);

// A module panel's window handler (the window manager's wm_handler shape).
typedef int (*module_panel_handler)(wm_event* evt, window_manager* wm);
// The panel window of a module, made at MSYNTH_CMD_INIT when the net's host engine has an
// application window; it becomes the module's GUI window with the default height and *wm
// the window manager that draws it. NULL (and *wm NULL) while the net has no user interface.
wm_window* module_panel_new(uint32_t mod_num, const char* name, module_panel_handler handler,
                            window_manager** wm, msynth_net* net);
// Removes the module's panel (when it has one and wm is set) and clears its GUI window.
void       module_panel_remove(uint32_t mod_num, window_manager* wm, msynth_net* net);
