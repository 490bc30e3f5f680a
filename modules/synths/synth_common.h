// modules/synths/synth_common.h: what the voice synths share: the drawn waveform with its chunk and
// curve commands, pitch-to-phase-step conversion, the base steps and note names of the
// table-playing synths, and the search and choice of voices. Code: synth_common.cpp;
// the frequency table: msynth/msynth_dsp.h; synths: modules/<type>.cpp.
#pragma once
#include <atomic>
#include <cstdint>

#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"

// ---- Drawn waveform -------------------------------------------------------------------------

constexpr int SYNTH_DRAWN_LEN = 32;

// One cycle of a hand-drawn waveform, chunk 0 of the synths that offer one.
struct drawn_wave {
    int8_t v[SYNTH_DRAWN_LEN];
};

// Entry i & 31 as the render reads it: the panel's strokes store entries while a render runs,
// one relaxed byte at a time, so a render hears the old or the new value.
inline int8_t synth_drawn_at(const drawn_wave& w, uint32_t i) {
    return std::atomic_ref<int8_t>(const_cast<int8_t&>(w.v[i & (SYNTH_DRAWN_LEN - 1)])).load(std::memory_order_relaxed);
}

// The waveform a new module starts from, until the user draws or a curve is written.
extern const drawn_wave synth_drawn_wave_init;

// Copies chunk 0 into *w when it exists (a shorter chunk changes only what it holds).
void    synth_drawn_wave_load(uint32_t mod_num, drawn_wave* w, msynth_net* net);
// MSYNTH_CMD_READ_CURVE / WRITE_CURVE for curve 0 against chunk 0 (floats = byte / 127); a
// write also copies the chunk into *w. The value count (0 or above 32: 32), or 0 when the
// curve is not 0, chunk 0 is missing or the event has no floats.
int64_t synth_drawn_wave_curve(uint32_t mod_num, const msynth_event* evt, drawn_wave* w, msynth_net* net);
// A pointer stroke of the panels: entry p (0..31) becomes v (clamped to -127..127) in *w and
// in chunk 0, which is made from the whole of *w when missing. False for p outside 0..31.
bool    synth_drawn_wave_set(uint32_t mod_num, drawn_wave* w, int p, int v, msynth_net* net);

// ---- Frequencies and phase steps ------------------------------------------------------------

// A phase increment per frame: integer part and a 16-bit fraction.
struct synth_step {
    uint32_t i;  // whole phase units
    uint32_t f;  // 0..65535
};

// The increment of frequency value f (32 x Hz) at rate Hz: f / rate with its fraction taken
// in 14 bits and shifted up by 2 (the fraction every table-playing synth uses); {0, 0} at rate 0.
// Worked in 64 bits, so rates above 2^18 Hz do not wrap. Called per note, not per frame.
synth_step synth_step_of_freq(uint32_t f, uint32_t rate);
// The same for a pitch (1/256 semitone, smaller = higher); octave_down adds 768 table steps.
inline synth_step synth_step_of_pitch(int32_t pitch, uint32_t rate, bool octave_down = false) {
    return synth_step_of_freq(msynth_freq_of_step((int64_t)(pitch / 4) + (octave_down ? 768 : 0)), rate);
}

// The note number of a note-on: the controller field in projects of 1.7.0.0, which sent it
// there, else from the pitch limited to 0..119.
int32_t synth_note_of_event(const msynth_event* evt, const msynth_net* net);

// ---- Base steps and note names of the table-playing synths -----------------------------------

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

// ---- Voice choice ---------------------------------------------------------------------------

// The voice among the first count that carries note id (its field id), or NULL.
template <class V>
V* synth_find_voice(V* voices, int count, int32_t id) {
    for (int i = 0; i < count; i++)
        if (voices[i].id == id) return &voices[i];
    return nullptr;
}

// The voice a new note takes among the first count voices: *next itself when free, else the
// first free one after it (wrapping), else the one after *next; *next becomes the choice. An
// index left beyond count by a lowered polyphony starts the search at 0. A voice is taken
// while its field busy is non-zero ("playing" unless the synth names another).
template <class V, class F>
int synth_choose_voice(const V* voices, int count, int32_t* next, F V::*busy) {
    if (count < 1) count = 1;
    int start = *next >= 0 && *next < count ? *next : 0;
    int pick = (start + 1) % count;
    for (int k = 0; k < count; k++) {
        int i = (start + k) % count;
        if (!(voices[i].*busy)) {
            pick = i;
            break;
        }
    }
    *next = pick;
    return pick;
}
template <class V>
int synth_choose_voice(const V* voices, int count, int32_t* next) {
    return synth_choose_voice(voices, count, next, &V::playing);
}
