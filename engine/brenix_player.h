// engine/brenix_player.h: the pattern player and effect interpreter: turns pattern cells
// and live events into module events, keeps the per-track effect state and runs the
// per-tick part of the effects. Play-state records: brenix_engine.h; their reset:
// brenix_play_state.h; transport commands: brenix_transport.h; the render: brenix_render.h.
#pragma once
#include <cstdint>
#include <iterator>

#include "engine/brenix_engine.h"

// Effect codes: the low byte of a cell's controller/effect field. XX is the high byte of
// the value, YY the low byte.
enum : uint8_t {
    BRENIX_FX_SLIDE_UP                       = 0x01,
    BRENIX_FX_SLIDE_DOWN                     = 0x02,
    BRENIX_FX_SLIDE_TO_NOTE                  = 0x03,
    BRENIX_FX_VIBRATO                        = 0x04,
    BRENIX_FX_PHASE                          = 0x07,
    BRENIX_FX_ARPEGGIO                       = 0x08,
    BRENIX_FX_PHASE_SAMPLES                  = 0x09,
    BRENIX_FX_VELOCITY_SLIDE                 = 0x0A,
    BRENIX_FX_SET_TPL                        = 0x0F,
    BRENIX_FX_FINESLIDE_UP                   = 0x11,
    BRENIX_FX_FINESLIDE_DOWN                 = 0x12,
    BRENIX_FX_SET_BSM                        = 0x13,
    BRENIX_FX_RESET_BSM                      = 0x14,
    BRENIX_FX_RELNOTE_FINETUNE               = 0x15,
    BRENIX_FX_RETRIGGER                      = 0x19,
    BRENIX_FX_NOTE_CUT                       = 0x1C,
    BRENIX_FX_NOTE_DELAY                     = 0x1D,
    BRENIX_FX_SET_BPM                        = 0x1F,
    BRENIX_FX_NOTE_PROBABILITY               = 0x20,
    BRENIX_FX_NOTE_PROBABILITY_VEL           = 0x21,
    BRENIX_FX_RANDOM_CTL                     = 0x22,
    BRENIX_FX_RANDOM_CTL_RANGE               = 0x23,
    BRENIX_FX_NOTE_FROM_LINE                 = 0x24,
    BRENIX_FX_RANDOM_NOTE_FROM_LINES         = 0x25,
    BRENIX_FX_NOTE_FROM_TRACK                = 0x26,
    BRENIX_FX_RANDOM_NOTE_FROM_TRACKS        = 0x27,
    BRENIX_FX_NOTE_FROM_LINE_TRACK0          = 0x28,
    BRENIX_FX_RANDOM_NOTE_FROM_LINES_TRACK0  = 0x29,
    BRENIX_FX_STOP                           = 0x30,
    BRENIX_FX_JUMP                           = 0x31,
    BRENIX_FX_JUMP_MODE                      = 0x32,
    BRENIX_FX_DELETE_EVENTS                  = 0x38,
    BRENIX_FX_CYCLIC_SHIFT                   = 0x39,
    BRENIX_FX_POLYRHYTHM                     = 0x3A,
    BRENIX_FX_COPY_TRACK                     = 0x3B,
    BRENIX_FX_NO_DELAY                       = 0x40,
    BRENIX_FX_DELAY                          = 0x41,  // 0x41-0x5F: the cell waits n/32 line
    BRENIX_FX_DELAY_LAST                     = 0x5F,
};

// One effect as the pattern editor shows it. Codes not listed do nothing.
struct brenix_fx_info {
    uint8_t     code;          // BRENIX_FX_; the delay row stands for 0x41-0x5F
    uint8_t     pattern_only;  // 1: live events ignore it
    const char* label;         // printf text the editor shows, NULL: none
};

inline constexpr brenix_fx_info brenix_fx_table[] = {
    {BRENIX_FX_SLIDE_UP, 0, "Slide pitch up: speed XXYY"},
    {BRENIX_FX_SLIDE_DOWN, 0, "Slide pitch down: speed XXYY"},
    {BRENIX_FX_SLIDE_TO_NOTE, 0, "Slide to note: speed XXYY"},
    {BRENIX_FX_VIBRATO, 0, "Vibrato: freq XX, amp YY"},
    {BRENIX_FX_PHASE, 0, "Phase XXYY%% (0..8000)"},
    {BRENIX_FX_ARPEGGIO, 0, "Arpeggio: note2 XX, note3 YY"},
    {BRENIX_FX_PHASE_SAMPLES, 0, "Phase XXYY*256 samples"},
    {BRENIX_FX_VELOCITY_SLIDE, 0, "Slide vel. up (XX) / down (YY)"},
    {BRENIX_FX_SET_TPL, 0, "Set TPL to YY"},
    {BRENIX_FX_FINESLIDE_UP, 0, "Fineslide pitch up: speed XXYY"},
    {BRENIX_FX_FINESLIDE_DOWN, 0, "Fineslide pitch down: speed XXYY"},
    {BRENIX_FX_SET_BSM, 0, "Bypass/Solo/Mute: BSM=XYY"},
    {BRENIX_FX_RESET_BSM, 0, "Reset Byp./Solo/Mute: BSM=XYY"},
    {BRENIX_FX_RELNOTE_FINETUNE, 0, "Rel.note XX, finetune YY"},
    {BRENIX_FX_RETRIGGER, 0, "Replay note every YY tick"},
    {BRENIX_FX_NOTE_CUT, 0, "Cut note after YY ticks"},
    {BRENIX_FX_NOTE_DELAY, 0, "Delay note for YY ticks"},
    {BRENIX_FX_SET_BPM, 0, "Set BPM to XXYY"},
    {BRENIX_FX_NOTE_PROBABILITY, 0, "Note probability XXYY"},
    {BRENIX_FX_NOTE_PROBABILITY_VEL, 0, "Note prob. + rand. velocity"},
    {BRENIX_FX_RANDOM_CTL, 0, "Write random 0..XXYY to ctl.CC"},
    {BRENIX_FX_RANDOM_CTL_RANGE, 0, "Write random XX..YY to ctl.CC"},
    {BRENIX_FX_NOTE_FROM_LINE, 1, "Note from line XXYY"},
    {BRENIX_FX_RANDOM_NOTE_FROM_LINES, 1, "Random note from ln XX..YY"},
    {BRENIX_FX_NOTE_FROM_TRACK, 1, "Note from track XXYY"},
    {BRENIX_FX_RANDOM_NOTE_FROM_TRACKS, 1, "Random note from trk XX..YY"},
    {BRENIX_FX_NOTE_FROM_LINE_TRACK0, 1, "Note from lnXXYY trk0"},
    {BRENIX_FX_RANDOM_NOTE_FROM_LINES_TRACK0, 1, "Random note from lnXX..YY trk0"},
    {BRENIX_FX_STOP, 0, nullptr},
    {BRENIX_FX_JUMP, 0, "Jump to line XXYY"},
    {BRENIX_FX_JUMP_MODE, 0, "Set jump mode"},
    {BRENIX_FX_DELETE_EVENTS, 1, "Del. evt on trk XX (prob.YY)"},
    {BRENIX_FX_CYCLIC_SHIFT, 1, "Cyclic shift trk XX by YY ln"},
    {BRENIX_FX_POLYRHYTHM, 1, "YY-ln polyrhythm on trk XX"},
    {BRENIX_FX_COPY_TRACK, 1, "Copy trk XX to pat.YY"},
    {BRENIX_FX_NO_DELAY, 0, nullptr},
    {BRENIX_FX_DELAY, 0, "Delay"},
};
constexpr int BRENIX_FX_COUNT = (int)std::size(brenix_fx_table);

// Plays a pattern cell of track at frame offset of the render piece: note, velocity,
// controller, effect. Pattern slot BRENIX_LIVE_SLOT plays on the live track instead.
void brenix_play_pattern_event(int offset, const brenix_note* cell, msynth_net* net, int slot,
                               int track, brenix_engine* e);
// Plays a live event (a cell or the head of a brenix_command) on live track 0..31.
void brenix_play_event(int offset, const brenix_note* cell, msynth_net* net, int track,
                       brenix_engine* e);
// The per-tick part of the effects at frame offset: the tracks of the playing patterns
// (while playing), then the live tracks.
void brenix_play_tick(int offset, brenix_engine* e);
// Velocity of a cell's velocity byte (0 = full): 0..256, scaled by the engine's scale.
int  brenix_note_velocity(uint8_t vel_byte, brenix_engine* e);
