// modules/synth_pitch.h: what the table-playing synths share about pitch: the step of the
// net's 7680-step frequency table nearest to a phase step, and the note names their panels
// show. Code: synth_pitch.cpp; the table itself: msynth/msynth_dsp.h.
#pragma once
#include <cstdint>

constexpr int32_t SYNTH_PITCH_STEPS = 7680;  // 10 octaves of 768 steps; step 0 is note 120

// The step i (0..7679) whose value table[i mod 768] >> (i / 768) lies nearest to target
// (32 x Hz, so 44100 is one sample per frame at 44100 Hz): msynth_nearest_step over the
// whole table, so a later step wins a tie and 7679 comes when the walk reaches the end.
int32_t synth_pitch_nearest_step(int64_t target);

// The note n of a base step with the module's tuning: (7680 - step) / 64 taken to the
// nearest note (halves up) when round is set, else truncated; then minus relnote, minus 1
// for a finetune above 127 and plus 1 for one below -128.
int32_t synth_pitch_base_note(int32_t step, int round, int32_t relnote, int32_t finetune);

// "C5" for note 60: a letter of "CcDdEFfGgAaB" (lower case = sharp) and the octave digit;
// "?" for a note outside 0..119. out holds at least 3 bytes.
void synth_pitch_note_name(int32_t note, char* out);
