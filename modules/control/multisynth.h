// modules/control/multisynth.h: MultiSynth: passes the note, pitch, velocity and phase events it gets
// on to every linked module, each with its own tuning cancelled, after transposing,
// detuning, randomising and shaping the velocity by two curves; it remembers 64 notes.
// Code: multisynth.cpp; curve strokes and raw files: module_common.h.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// Controller numbers.
enum : uint32_t {
    MULTISYNTH_TRANSPOSE = 0,   // semitones + 128
    MULTISYNTH_RANDOM_PITCH,    // 0..4096 spread, 4096 = +-16 semitones
    MULTISYNTH_VELOCITY,        // 0..256, 256 = x1
    MULTISYNTH_FINETUNE,        // 1/256 semitone + 256
    MULTISYNTH_RANDOM_PHASE,    // 0..32768, random part of the phase sent with each note
    MULTISYNTH_RANDOM_VELOCITY, // 0..32768, random reduction of the velocity
    MULTISYNTH_PHASE,           // 0..32768, sent with each note, added to incoming phases
    MULTISYNTH_CURVE2,          // 0..256 influence of curve 2, 256 = only the curve
    MULTISYNTH_CTLS
};

constexpr int MULTISYNTH_NOTES = 64;
constexpr int MULTISYNTH_CURVE1_POINTS = 128;  // chunk 0: velocity factor by note, 255 = x1
constexpr int MULTISYNTH_CURVE2_POINTS = 257;  // chunk 2: output velocity by velocity 0..256
constexpr int MULTISYNTH_OPTIONS_SIZE = 5;     // chunk 1

// Bytes of the options chunk.
enum : uint32_t {
    MULTISYNTH_OPT_STATIC_NOTE = 0,  // "Use static note C5"
    MULTISYNTH_OPT_IGNORE_ZERO = 1,  // "Ignore notes with zero velocity"
    MULTISYNTH_OPT_SHOWN_CURVE = 2,  // the curve the panel shows: 0 curve 1, 1 curve 2
    MULTISYNTH_OPT_TRIGGER = 3,      // "Trigger (ignore Note OFF)"
    MULTISYNTH_OPT_NOTE_OFFS = 4,    // "Generate missed Note OFF cmds"
};

struct multisynth_data {
    int32_t         ctl[MULTISYNTH_CTLS];
    uint32_t        seed;                         // module number x 33 + the ms clock at init
    uint8_t*        opt;                          // chunk 1, made by MSYNTH_CMD_SETUP_FINISHED;
                                                  // NULL before it (all options off)
    int32_t         note_id[MULTISYNTH_NOTES];    // remapped ids, -1 = free slot
    int32_t         note_pitch[MULTISYNTH_NOTES]; // 1/256 semitone, smaller = higher
    int32_t         notes_num;                    // one past the highest slot in use
    int16_t         note_vel[MULTISYNTH_NOTES];   // after Velocity, random and curve 1
    window_manager* wm;                           // of the panel, or NULL
};

// Data of the panel window "MultiSynth GUI".
struct multisynth_gui_data {
    wm_window*       win;
    multisynth_data* data;
    int32_t          mod_num;
    msynth_net*      net;
    uint8_t          drawing;       // a curve stroke is under way
    int32_t          curve_top;     // curve area
    int32_t          curve_height;
    int32_t          last_point;    // last edited point and its value
    int32_t          last_value;
    uint8_t          dialog_open;   // the "Set" dialog is open
    int32_t          set_start_vel; // the "Set" dialog's fields: velocities 0 and 257,
    int32_t          set_end_vel;   // notes 0 and 127, value 255 at first
    int32_t          set_start_note;
    int32_t          set_end_note;
    int32_t          set_value;
    wm_window*       options;       // buttons
    wm_window*       reset;
    wm_window*       smooth;
    wm_window*       load;
    wm_window*       save;
    wm_window*       set;
    int32_t          height;        // the panel's height
};

int64_t msynth_multisynth(int32_t mod_num, msynth_event* evt, msynth_net* net);

// The panel's commands (main thread; the event handling reads the bytes as they are).
// The curve the panel shows and its point count, NULL before the module is set up.
uint8_t* multisynth_shown_curve(uint32_t mod_num, int* points, msynth_net* net);
// Option menu item 0..3 flips "Use static note C5", "Ignore notes with zero velocity",
// "Trigger (ignore Note OFF)" and "Generate missed Note OFF cmds"; 4 and 5 show curve 1 or 2.
void multisynth_choose_option(uint32_t mod_num, int item, msynth_net* net);
// A stroke over the shown curve from (a_point, a_value) to (point, value); values 0..255.
void multisynth_curve_stroke(uint32_t mod_num, int a_point, int a_value, int point, int value,
                             msynth_net* net);
void multisynth_curve_reset(uint32_t mod_num, msynth_net* net);   // the shown curve's default
void multisynth_curve_smooth(uint32_t mod_num, msynth_net* net);  // two three-point passes
// Raw curve files: the shown curve's bytes as they are (128 or 257). 0, or -1.
int  multisynth_curve_load(uint32_t mod_num, const char* path, msynth_net* net);
int  multisynth_curve_save(uint32_t mod_num, const char* path, msynth_net* net);
// The "Set" dialog's OK: points start..end (either order, limited to the curve's last point)
// take value 0..255. Curve 1 by note names ("C5", "c5" = C#5), curve 2 by velocities 0..256;
// a name that does not parse or a negative velocity leaves the curve alone (-1); else 0.
int  multisynth_set_notes(uint32_t mod_num, const char* start, const char* end, int value,
                          msynth_net* net);
int  multisynth_set_velocities(uint32_t mod_num, int start, int end, int value, msynth_net* net);

// The panel: Options, Reset, Smooth, Load, Save and Set over the shown curve with the held
// notes marked. The Options menu, the file dialogs and "Set" go on only while the panel and
// module remain; a file that cannot be read or written is reported.
int  multisynth_gui_handler(wm_event* evt, window_manager* wm);
int  multisynth_opt_button_handler(void* user_data, wm_window* win, window_manager* wm);
int  multisynth_reset_curve_handler(void* user_data, wm_window* win, window_manager* wm);
int  multisynth_smooth_handler(void* user_data, wm_window* win, window_manager* wm);
int  multisynth_load_curve_handler(void* user_data, wm_window* win, window_manager* wm);
int  multisynth_save_curve_handler(void* user_data, wm_window* win, window_manager* wm);
int  multisynth_set_handler(void* user_data, wm_window* win, window_manager* wm);
