// msynth/msynth_dsp.h: shared arithmetic of the synthesizer: the pitch-to-step frequency
// table, the half-sine shape, the process-wide noise table, note names, the in-place FFT,
// value curves and window functions. Resampler: msynth_resampler.h; filters: biquad.h.
#pragma once
#include <cstdint>

#define MSYNTH_FREQ_TABLE_SIZE  768    // one octave, 64 steps per semitone
#define MSYNTH_NOISE_TABLE_SIZE 32768  // bytes

// t[i] = floor(535232 * 2^(-i/768)); t[0] = 8363 * 64.
extern const uint32_t msynth_freq_table[MSYNTH_FREQ_TABLE_SIZE];
// A half period of a sine on 0..255 (255 at 121..135), fixed data rather than a formula.
extern const uint8_t msynth_half_sine[256];

// 32 times the frequency in Hz of table step q (768 steps an octave, step 0 = note 120,
// larger = lower): steps 32 octaves down and beyond give 0, steps above 10 octaves up
// (q below -7680) the ceiling t[0] << 10. 64 bits, so callers may add offsets freely.
static inline uint32_t msynth_freq_of_step(int64_t q) {
    if (q >= 0) {
        int64_t octave = q / MSYNTH_FREQ_TABLE_SIZE;
        if (octave >= 32) return 0;
        return msynth_freq_table[q % MSYNTH_FREQ_TABLE_SIZE] >> octave;
    }
    if (q >= -7680) {
        int64_t c = q + 30720;
        return msynth_freq_table[c % MSYNTH_FREQ_TABLE_SIZE] << (40 - c / MSYNTH_FREQ_TABLE_SIZE);
    }
    return msynth_freq_table[0] << 10;
}

// Phase step of a pitch (1/256 semitone, 30720 - note * 256, smaller = higher): 32 times
// the note's frequency in Hz; modules divide it by their sample rate. The table step is
// pitch / 4 (toward zero), read as msynth_freq_of_step does.
static inline uint32_t msynth_get_pitch_step(int32_t pitch) {
    return msynth_freq_of_step(pitch / 4);
}

// The k in 0..count-1 whose table step first + k * stride (read as msynth_freq_of_step)
// lies nearest to target (32 x Hz). The walk starts from a distance of 10,000,000, lets a
// tie move on (the later k wins) and stops at the first k farther away than the best so
// far; 0 when the first is already farther than that start.
int32_t msynth_nearest_step(int64_t target, int32_t first, int32_t stride, int32_t count);

// The shared noise table (32768 signed bytes of the engine's pseudo-random sequence from seed
// 12345), made on the first call; NULL when out of memory. Never written after creation.
int8_t* msynth_get_noise_table();
// Frees the noise table; called by msynth_global_deinit when no net is left.
void msynth_free_noise_table();

// Note name: a letter of "CcDdEFfGgAaB" (lower case = sharp) and the octave in hexadecimal,
// "C5" = 60. -1 for NULL, a text shorter than 2 characters or another first letter.
int msynth_parse_note_name(const char* text);

#define MSYNTH_FFT_INVERSE 1  // flags bit 0

// In-place complex FFT of n points (n a power of two; other n are left alone). The forward
// transform is unscaled with X[k] = sum x[j] e^(+2 pi i jk/n); the inverse scales the real parts
// by 1/n and the imaginary parts by -1/n, so forward then inverse gives the input conjugated.
void msynth_fft(uint32_t flags, float* imag, float* real, uint32_t n);

// Shapes x on the scale 0..32768: 1 fast rise, 2 slow rise, 3 S-curve, 4 step, other = x.
int msynth_apply_curve(int x, int curve);

// Fills values[0..n-1] with a window (1 triangle, 2 sine, 3 squared sine, 4 Blackman,
// 5 Nuttall; other kinds leave the values alone) and returns n / (sum of the n values), the
// gain that restores the level of a windowed signal; 0 when n < 1 or the sum is 0.
float msynth_make_window(float* values, int n, int kind);
