// modules/effects/lfo.h: the LFO: its input times a low-frequency wave (tremolo, or auto-panning
// with the channels out of phase), or with "Generator" on the wave alone. Its phase clock
// (one cycle = 2^26) and the "Freq" range per unit are shared with the Vibrato.
// Code: lfo.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    LFO_VOLUME = 0,     // 0..512, 256 = x1
    LFO_TYPE,           // amplitude, panning
    LFO_AMPLITUDE,      // 0..256 modulation depth
    LFO_FREQ,           // rate in the unit of LFO_UNIT (range by unit)
    LFO_WAVEFORM,       // sin, square, sin2, saw, saw2, random, triangle, random interpolated
    LFO_PHASE,          // 0..256 to set; its normal value shows the running phase
    LFO_CHANNELS,       // stereo, mono
    LFO_UNIT,           // Hz/64, ms, Hz, tick, line, line/2, line/3
    LFO_DUTY_CYCLE,     // 0..256 of the cycle at the low level (square)
    LFO_GENERATOR,      // output the wave without input
    LFO_CTLS
};

struct lfo_data {
    int32_t  ctl[LFO_CTLS];
    uint32_t phase;        // one cycle = 2^26; the bits above count cycles
    int32_t  random;       // current random value 0..32767
    int32_t  random_prev;  // the one before
    int32_t  random_cycle; // the cycle (phase >> 26) they belong to
    uint32_t seed;         // module number x 22 + the millisecond clock at init
    int32_t  tick_len;     // frames per tick x 256
    uint8_t  tpl;          // ticks per line
};

int64_t  msynth_lfo(int32_t mod_num, msynth_event* evt, msynth_net* net);

// Phase step per frame (2^26 per cycle) of rate F in unit (Hz/64, ms, Hz, tick, line, line/2,
// line/3) at sample rate R, tick length tick_len (frames x 256) and tpl ticks per line;
// worked in 64 bits and used as an unsigned 32-bit number; 0 for a zero divisor.
uint32_t lfo_phase_step(int32_t F, int32_t unit, int32_t R, int32_t tick_len, int32_t tpl);
// Newer projects (base version above 1.9.2.1) give the rate controller ctl the range of its
// unit: 1..4000 for ms, 1..16384 for Hz, 1..other_max otherwise; older ones keep theirs.
void     lfo_set_freq_range(uint32_t mod_num, uint32_t ctl, int32_t unit, int32_t other_max,
                            msynth_net* net);
