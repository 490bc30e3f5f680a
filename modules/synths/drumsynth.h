// modules/synths/drumsynth.h: DrumSynth, the drum machine of 30 built-in sounds: the note's place in
// the octave picks bass drum, hi-hat or snare, the octave one of ten variants; each sound is
// a tone or a filtered noise under a three-segment envelope, in integer fixed point at
// 44100 Hz. Code: drumsynth.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct msynth_resampler;
struct window_manager;
struct wm_event;

// Controller numbers (the registration order). The variables lie in another order: see
// drumsynth_data.
enum : uint32_t {
    DRUMSYNTH_VOLUME = 0,      // 0..512
    DRUMSYNTH_PANNING,         // 0..256, 128 = centre
    DRUMSYNTH_POLYPHONY,       // 1..8 voices
    DRUMSYNTH_BASS_VOLUME,     // 0..512
    DRUMSYNTH_BASS_POWER,      // 0..256
    DRUMSYNTH_BASS_TONE,       // 0..256
    DRUMSYNTH_BASS_LENGTH,     // 0..256, 128 = the sounds' own length
    DRUMSYNTH_HIHAT_VOLUME,    // 0..512
    DRUMSYNTH_HIHAT_LENGTH,    // 0..256
    DRUMSYNTH_SNARE_VOLUME,    // 0..512
    DRUMSYNTH_SNARE_TONE,      // 0..256
    DRUMSYNTH_SNARE_LENGTH,    // 0..256
    DRUMSYNTH_BASS_PANNING,    // 0..256
    DRUMSYNTH_HIHAT_PANNING,   // 0..256
    DRUMSYNTH_SNARE_PANNING,   // 0..256
    DRUMSYNTH_CTLS
};

constexpr int     DRUMSYNTH_VOICES = 8;
constexpr int32_t DRUMSYNTH_RATE   = 44100;  // the sounds are made for this rate

enum : uint8_t { DRUMSYNTH_BASS = 0, DRUMSYNTH_HIHAT = 1, DRUMSYNTH_SNARE = 2 };

// Three linear segments between four points; values and steps << 15.
struct drumsynth_env {
    int32_t v[4];     // tone frequency or noise cutoff at the points
    int32_t a[4];     // amplitude at the points, 32768 = full
    int32_t t[4];     // frames at 44100 Hz, t[0] = 0
    int32_t segment;  // -1 = not started
    int32_t left;     // frames left in the segment
    int32_t value;
    int32_t value_step;
    int32_t amp;
    int32_t amp_step;
};

// One sounding drum.
struct drumsynth_voice {
    uint8_t       active;
    uint8_t       tone_on;      // bass drum
    uint8_t       noise_on;     // hi-hat and snare drum
    uint8_t       instrument;   // DRUMSYNTH_BASS, _HIHAT or _SNARE
    int32_t       id;           // note id, -1 when it cannot be addressed
    int32_t       level;        // velocity x instrument volume / 256
    int32_t       osc_x;        // tone oscillator, a rotating pair
    int32_t       osc_y;
    drumsynth_env tone;         // v = frequency: about v/32768 radians per frame
    int32_t       damping;      // noise filter, 1/32768
    int32_t       filter_mode;  // 0 band-pass, 1 high-pass, 8 none
    int32_t       generator;    // 0 or 1, the noise generator's kind
    int32_t       band;         // filter states
    int32_t       low;
    drumsynth_env noise;        // v = the filter's cutoff coefficient, 1/32768
    uint32_t      seed;         // noise generator state
    int32_t       passes;       // difference passes 0..2
    float         prev[4];      // last input sample of each pass
    int32_t       pan;          // 0..256, 128 = centre
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
struct drumsynth_data {
    // Controller variables; the three instrument pannings are registered last.
    int32_t           volume;
    int32_t           panning;
    int32_t           polyphony;
    int32_t           bass_volume;
    int32_t           bass_power;
    int32_t           bass_tone;
    int32_t           bass_length;
    int32_t           bass_panning;
    int32_t           hihat_volume;
    int32_t           hihat_length;
    int32_t           hihat_panning;
    int32_t           snare_volume;
    int32_t           snare_tone;
    int32_t           snare_length;
    int32_t           snare_panning;
    drumsynth_voice   voices[DRUMSYNTH_VOICES];
    uint8_t           no_voice_sounding;  // 1 when the last render found no active voice
    int32_t           next_voice;         // the voice last started
    msynth_resampler* resampler;          // 44100 Hz to the net's rate, NULL at 44100 Hz
    window_manager*   wm;                 // of the panel, or NULL
};

// Data of the panel window "DrumSynth GUI".
struct drumsynth_gui_data {
    drumsynth_data* data;
    int32_t         mod_num;
    msynth_net*     net;
    int32_t         text_height;  // of the help text; the panel's wanted height
};

int64_t msynth_drumsynth(int32_t mod_num, msynth_event* evt, msynth_net* net);
// The panel's window handler: the help text of which notes play which drum.
int     drumsynth_gui_handler(wm_event* evt, window_manager* wm);
