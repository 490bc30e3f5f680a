// modules/control/glide.h: the Glide event module: passes notes on to the modules it is linked to and
// adds a stream of pitch changes, so each note slides from the previous note's pitch to its
// own; a voice per note, or one legato voice. Code: glide.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    GLIDE_RESPONSE = 0,  // 0..1000 glide speed per control step, 1000 = none
    GLIDE_SAMPLE_RATE,   // 1..32768 control steps per second
    GLIDE_RESET_FIRST,   // a note played while none is held starts at its own pitch
    GLIDE_POLYPHONY,     // on: a voice per note; off: one legato voice
    GLIDE_PITCH,         // 0..1200 tenths of a semitone, 600 = none
    GLIDE_PITCH_SCALE,   // 0..200 %
    GLIDE_RESET,         // setting it ends every note; reads 0 again
    GLIDE_CTLS
};

constexpr int GLIDE_VOICES = 32;            // voices that take the notes
constexpr int GLIDE_MONO = GLIDE_VOICES;    // the legato voice

struct glide_voice {
    float   level;     // 1 held, below 1 decaying after release, 0 free
    int32_t id;        // -1 none
    int32_t velocity;  // 0..256
    int32_t target;    // pitch of the note
    float   pitch;     // current pitch
    int32_t follow;    // the legato voice: the voice it follows, -1 none
    int32_t order;     // the note counter at the note-on
};

struct glide_data {
    int32_t     ctl[GLIDE_CTLS];
    int32_t     acc;                       // control-period accumulator, frames x 256
    glide_voice voices[GLIDE_VOICES + 1];  // the last one is the legato voice
    uint32_t    held;                      // one bit per held voice 0..31
    int32_t     rotate;                    // where the next voice search starts
    int32_t     last;                      // voice of the latest note, -1 none
    int32_t     counter;                   // note counter
};

int64_t msynth_glide(int32_t mod_num, msynth_event* evt, msynth_net* net);
