// modules/synths/kicker.h: the Kicker, the bass drum synthesizer: up to four voices whose oscillator
// (triangle, square or sine) runs at a speed proportional to its envelope level, so the
// pitch falls with the loudness. Code: kicker.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

// Controller numbers; the variables open kicker_data in this order.
enum : uint32_t {
    KICKER_VOLUME = 0,     // 0..256
    KICKER_WAVEFORM,       // 0 triangle, 1 square, 2 sin
    KICKER_PANNING,        // 0..256, 128 = centre
    KICKER_ATTACK,         // 0..512, about value/256 s for a full rise
    KICKER_RELEASE,        // 0..512
    KICKER_BOOST,          // 0..1024, amplitude saturation
    KICKER_ACCELERATION,   // 0..1024, where the fast first stage of the decay ends
    KICKER_POLYPHONY,      // 1..4 voices
    KICKER_NO_CLICK,       // off / on: oscillators start at a zero crossing
    KICKER_CTLS
};

constexpr int      KICKER_VOICES     = 4;
constexpr uint32_t KICKER_LEVEL_FULL = 0x40000000;  // top of the envelope

struct kicker_voice {
    uint8_t  playing;
    int32_t  id;          // note id, -1 none
    int32_t  velocity;    // 0..256
    uint32_t phase;
    uint32_t speed;       // the note's f / rate as 16.16
    uint32_t level;       // envelope, 0..KICKER_LEVEL_FULL
    int32_t  rising;      // 1 while the attack rises
    uint8_t  fast_decay;  // 1 until the level first reaches the Acceleration threshold
    int32_t  waveform;    // 0 triangle, 1 square, 2 sin
    int32_t  pan;         // 0..256, 128 = centre
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
struct kicker_data {
    int32_t      ctl[KICKER_CTLS];
    kicker_voice voices[KICKER_VOICES];
    uint8_t      no_active_voices;  // set by each render until a voice plays, cleared by a note
    int32_t      next_voice;        // the voice last started
};

int64_t msynth_kicker(int32_t mod_num, msynth_event* evt, msynth_net* net);
