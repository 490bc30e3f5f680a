// modules/module_common.h: what the effect and control modules share: the DC-blocking filter,
// the delay time units and their controller limits, event forwarding with unique ids, the
// "Set LFO phase" restart, channel counts, controller tables, delay-line growth and
// clearing and locale-chosen info texts. Code: module_common.cpp; panels: module_panel.h;
// module types: modules/<type>.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"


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

// ---- LFO clocks --------------------------------------------------------------------------

// Units 1..6 of the "LFO freq unit" selectors (ms, Hz, tick, line, line/2, line/3) are the
// same in every module with a built-in LFO; unit 0 is each module's own fraction of a hertz.
// A phase p runs through 512 LFO steps per cycle, each step worth the unit's divisor: 1000
// for ms and Hz, the tick length (frames x 256) for tick, tick length x tpl / 8 for the line
// units. Phases of the line units pass 2^31 at slow tempos, so all of it is 64-bit.

// The divisor of unit 1..6 (0 when the speed is not known yet).
int64_t module_lfo_divisor(int32_t unit, int32_t tick_len, int32_t tpl);
// The phase one control step later: step is the control step (frames x 256), f the LFO rate
// controller. ms: a cycle of f ms; Hz: f Hz; tick and line units: a cycle of f ticks or
// lines (line/2 and line/3 twice and three times as fast). A rate of 0 holds the phase.
int64_t module_lfo_advance(int64_t p, int32_t unit, int64_t f, int32_t step, int32_t tick_len,
                           int32_t tpl);
// The phase a "Set LFO phase" event value v (0..0x8000) stands for in unit 1..6.
int64_t module_lfo_phase_of_value(int32_t v, int32_t unit, int32_t tick_len, int32_t tpl);
// The phase as the 0..255 position the controller views show, unit 1..6.
int32_t module_lfo_shown(int64_t p, int32_t unit, int32_t tick_len, int32_t tpl);
// Puts a shown position into controller ctl's normal value; the change counter moves when
// it changed, so the views follow the running LFO (or another moving value).
void    module_show_lfo_position(msynth_module* m, uint32_t ctl, int32_t shown);

// ---- Controller outputs --------------------------------------------------------------------

// Muted or bypassed in the block being rendered: a controller-output module sends nothing.
inline bool module_silenced(const msynth_module* m) {
    return (m->state & (MSYNTH_STATE_MUTED | MSYNTH_STATE_BYPASS)) != 0;
}
// The existing module in output link slot slot of mod_num, else -1.
int32_t module_output_target(uint32_t mod_num, int32_t slot, msynth_net* net);
// Queues evt, a MSYNTH_CMD_SET_GLOBAL_CTL for controller evt->ctl.num, for target; nothing
// when the number names no controller of it (below 127, the MIDI controllers, and at or
// above its count: the link moved to another module or a controller went). True when queued.
bool    module_send_ctl(uint32_t target, const msynth_event* evt, msynth_net* net);

// ---- Held notes ---------------------------------------------------------------------------

// Notes held by a module that follows the latest one (Pitch2Ctl, Velocity2Ctl): 16 slots, a
// new note goes to the next free slot after the last one taken; the 17th note replaces the
// slot after it. A release hands the value back to the newest note still held.
constexpr int MODULE_HELD_NOTES = 16;

struct module_held_note {
    int32_t  id;     // note id, -1 = free
    int32_t  value;  // what the module follows: pitch or velocity
    uint32_t order;  // the order counter when the note came
};

struct module_held_notes {
    module_held_note slots[MODULE_HELD_NOTES];
    uint32_t         mask;     // bit k set while slot k holds a note
    int32_t          cursor;   // the slot the last note went to
    uint32_t         counter;  // order counter, +1 per note-on
    int32_t          latest;   // the held slot whose value counts
};

// All slots free; mask, cursor, counter and latest 0.
void module_held_notes_reset(module_held_notes* h);
// A note-on: an older note of the same id goes first; the slot becomes the latest.
void module_held_note_on(module_held_notes* h, int32_t id, int32_t value);
// A release of id: false when no slot holds it. The newest remaining note becomes the latest
// (the higher slot on equal order numbers).
bool module_held_note_off(module_held_notes* h, int32_t id);
// A new value for held note id: true when it is the latest note, whose value counts.
bool module_held_note_set(module_held_notes* h, int32_t id, int32_t value);
// A note event of such a module: MSYNTH_CMD_NOTE_ON takes evt's id with value, NOTE_OFF
// releases it, any other command gives the held note the new value. The handler's answer:
// 0 when no note is held (a note-on aside), else 1; *send is set when a send must follow.
int64_t module_held_notes_event(module_held_notes* h, const msynth_event* evt, int32_t value,
                                bool* send);

// ---- Curve editors ------------------------------------------------------------------------

// Chunk num of mod_num when it holds at least size bytes, else NULL (not made yet).
void* module_sized_chunk(uint32_t mod_num, uint32_t num, uint64_t size, msynth_net* net);

// A stroke of the curve editors: points a..b (either order, both included) on the straight
// line from va to vb, in 15-bit fixed point; b takes vb exactly.
void module_curve_line(uint16_t* points, int a, int va, int b, int vb);
void module_curve_line(uint8_t* points, int a, int va, int b, int vb);
// Two passes over points 1..n-2, each point the integer mean of itself and its neighbours as
// they were before the pass; the end points stay.
void module_curve_smooth(uint16_t* points, int n);
void module_curve_smooth(uint8_t* points, int n);
// Raw curve files hold the points as they lie in memory. Load reads up to size bytes of path
// into dst (a shorter file changes only what it covers); save writes size bytes. 0, or -1
// when the file cannot be opened or written.
int module_curve_load(const char* path, void* dst, uint32_t size);
int module_curve_save(const char* path, const void* src, uint32_t size);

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
// Makes n zeroed delay lines of len floats (kmem blocks tagged tag); a line that cannot be
// made stays NULL.
void module_new_lines(float** lines, int n, int32_t len, const char* tag);
// Zeroes n delay lines of len floats (missing ones skipped) unless *clean says they hold
// zeros already; *clean becomes 1.
void module_clear_lines(float* const* lines, int n, int32_t len, uint8_t* clean);

// ---- Controller tables ----------------------------------------------------------------------

// One controller of a module's table: the name's text number (0: name holds the name), the
// label ("" for none), limits, default, MSYNTH_CTL_SCALED or MSYNTH_CTL_DIRECT, normal value
// and group, as msynth_register_ctl takes them.
struct module_ctl_row {
    uint32_t    text;
    const char* label;
    int32_t     min, max, def;
    int         type;
    int32_t     normal;
    int         group;
    const char* name = nullptr;
};

// Makes room for count controllers and registers rows[0..count-1] in order, controller i
// writing its default into values[i].
void module_register_ctls(uint32_t mod_num, const module_ctl_row* rows, uint32_t count,
                          int32_t* values, msynth_net* net);

// ---- Texts -------------------------------------------------------------------------------

// The Russian text when the interface language contains "ru_", else the English one.
const char* module_info_text(const char* english, const char* russian);

