// modules/synth_pitch.cpp: the nearest frequency-table step and the base-note names of the
// table-playing synths (Vorbis player, SpectraVoice).
#include "modules/synth_pitch.h"

#include <cstdlib>

#include "msynth/msynth_dsp.h"

int32_t synth_pitch_nearest_step(int64_t target) {
    int32_t best = -1;
    int64_t best_dist = 0;
    for (int32_t i = 0; i < SYNTH_PITCH_STEPS; i++) {
        int64_t value = msynth_freq_table[i % MSYNTH_FREQ_TABLE_SIZE] >> (i / MSYNTH_FREQ_TABLE_SIZE);
        int64_t dist = std::llabs(value - target);
        if (best >= 0 && dist > best_dist) return best;
        best = i;  // a tie moves on: the later step wins
        best_dist = dist;
    }
    return SYNTH_PITCH_STEPS - 1;
}

int32_t synth_pitch_base_note(int32_t step, int round, int32_t relnote, int32_t finetune) {
    int32_t n = round ? (SYNTH_PITCH_STEPS - step + 32) / 64 : (SYNTH_PITCH_STEPS - step) / 64;
    n -= relnote;
    if (finetune > 127) n--;
    if (finetune < -128) n++;
    return n;
}

void synth_pitch_note_name(int32_t note, char* out) {
    if (note < 0 || note > 119) {
        out[0] = '?';
        out[1] = 0;
        return;
    }
    out[0] = "CcDdEFfGgAaB"[note % 12];
    out[1] = (char)('0' + note / 12);
    out[2] = 0;
}
