// modules/effects/vocal_filter.h: the Vocal filter: up to five band-passes per channel tuned to the
// formants of a vowel, chosen continuously between a, e, i, o and u for one of four voice
// types, summed with the formant amplitudes. Code: vocal_filter.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    VOCAL_FILTER_VOLUME = 0,  // 0..512, 256 = x1
    VOCAL_FILTER_WIDTH,       // 0..256 of the table bandwidths, 128 = as in the table
    VOCAL_FILTER_INTENSITY,   // 0..256 added to every formant amplitude
    VOCAL_FILTER_FORMANTS,    // 1..5 formants used
    VOCAL_FILTER_VOWEL,       // 0..256: a = 0, e, i, o, u = 256
    VOCAL_FILTER_VOICE,       // soprano, alto, tenor, bass
    VOCAL_FILTER_CHANNELS,    // stereo, mono
    VOCAL_FILTER_CTLS
};

constexpr int VOCAL_FORMANTS = 5;

// One formant band-pass (0 dB peak) of one channel.
struct vocal_formant {
    int32_t gain;  // 256 = x1
    int32_t unused;
    float   x1, x2, y1, y2;
    float   b0, b2, a1, a2;
};

// A vowel row: five frequencies (Hz), five bandwidths (Hz), five amplitudes (256 = 1.0).
typedef uint16_t vocal_vowel[15];

struct vocal_filter_data {
    int32_t            ctl[VOCAL_FILTER_CTLS];
    vocal_formant      formant[2][VOCAL_FORMANTS];  // channel 0 first
    const vocal_vowel* voices[4];                   // five vowel rows per voice type
    int32_t            tail;                        // frames played since the input stopped
    int32_t            tail_len;                    // 4 x rate
};

// The formant values of a vowel position 0..256 for a voice type 0..3, interpolated between
// the table rows: frequencies, bandwidths and amplitudes as in a table row.
void    vocal_filter_vowel(int32_t vowel, int32_t voice, uint16_t out[15]);
int64_t msynth_vocal_filter(int32_t mod_num, msynth_event* evt, msynth_net* net);
