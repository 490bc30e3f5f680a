// msynth/biquad.h: biquad_filter, a two-channel cascade of up to four identical second-order
// sections with the Audio EQ Cookbook coefficients, restarting (with an optional crossfade
// from the old filter) when the cutoff jumps far, and its magnitude response for drawing.
#pragma once
#include <cstdint>

#define BIQUAD_MAX_STAGES 4
#define BIQUAD_CHANNELS   2
#define BIQUAD_SCRATCH    256  // frames per piece while running

// Filter types.
#define BIQUAD_LOWPASS        0
#define BIQUAD_HIGHPASS       1
#define BIQUAD_BANDPASS_SKIRT 2  // constant skirt gain, peak gain = Q
#define BIQUAD_BANDPASS_PEAK  3  // 0 dB peak
#define BIQUAD_NOTCH          4
#define BIQUAD_ALLPASS        5
#define BIQUAD_PEAKING        6
#define BIQUAD_LOW_SHELF      7
#define BIQUAD_HIGH_SHELF     8

// Meaning of the Q value.
#define BIQUAD_Q_MODE_Q         0
#define BIQUAD_Q_MODE_BANDWIDTH 1  // octaves
#define BIQUAD_Q_MODE_SLOPE     2  // shelf slope S, shelves only

struct biquad_coefs {
    double a0;  // not normalised
    double a1;  // this and the rest divided by a0
    double a2;
    double b0;
    double b1;
    double b2;
};

struct biquad_history {
    double x1;  // x[n-1]
    double x2;  // x[n-2]
    double y1;  // y[n-1]
    double y2;  // y[n-2]
};

struct biquad_filter {
    int32_t        type;                                      // BIQUAD_ type; others pass the signal through
    int32_t        sample_rate;                               // Hz
    double         freq;                                      // Hz, stored clamped to 0..rate/2-50
    double         gain;                                      // dB, peaking and shelves
    int32_t        q_mode;                                    // BIQUAD_Q_MODE_
    double         q;                                         // Q, bandwidth or slope by q_mode
    int32_t        stages;                                    // 1..4
    uint8_t        single_stage;                              // type runs as one section whatever stages says
    biquad_coefs   coefs;
    biquad_history hist[BIQUAD_MAX_STAGES][BIQUAD_CHANNELS];
    biquad_coefs   prev_coefs;                                // the filter being faded out
    biquad_history prev_hist[BIQUAD_MAX_STAGES][BIQUAD_CHANNELS];
    int32_t        xfade_len;                                 // frames, 0 = no crossfade
    uint32_t       xfade_pos[BIQUAD_MAX_STAGES][BIQUAD_CHANNELS];  // frames faded so far
    double         scratch[BIQUAD_SCRATCH];                   // the old filter's output while fading
};

// A zero-filled filter with one stage (it outputs silence until parameters are set), or NULL
// when out of memory. Freed with biquad_filter_remove (NULL allowed).
biquad_filter* biquad_filter_new();
void           biquad_filter_remove(biquad_filter* f);

// Sets every parameter (crossfade frames used when the cutoff jumps, type, rate in Hz,
// Q mode, stages 1..4, frequency in Hz, gain in dB, Q value). Returns 1 when anything
// changed and the coefficients were recomputed, else 0. A new type, stage count or rate
// clears the history; a cutoff jump clears it too and fades from the old filter.
int biquad_filter_set_params(biquad_filter* f, int xfade_len, int type, int sample_rate,
                             int q_mode, int stages, double freq, double gain, double q);
// Recomputes the coefficients from the stored parameters.
void biquad_filter_calc_coefs(biquad_filter* f);

// Filters frames of one channel (0 or 1) from input to output; they may be the same buffer.
void biquad_filter_run(biquad_filter* f, int channel, const float* input, float* output, int frames);
// Clears the history of both channels and ends any crossfade.
void biquad_filter_reset(biquad_filter* f);

// Linear magnitude of the whole cascade at freq Hz (1 = 0 dB); reads without locking.
double biquad_filter_freq_response(const biquad_filter* f, double freq);
// The same for coefficients of sections identical sections at sample_rate (a copy the
// user interface keeps), and the number of sections the filter runs (0 for NULL).
double biquad_coefs_response(const biquad_coefs* c, int sections, int sample_rate, double freq);
int    biquad_filter_sections(const biquad_filter* f);
