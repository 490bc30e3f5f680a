// modules/synth_pitch.cpp: the nearest frequency-table step and the base-note names of the
// table-playing synths (Vorbis player, SpectraVoice).
#include "modules/synth_pitch.h"

#include "msynth/msynth_dsp.h"

int32_t synth_pitch_nearest_step(int64_t target) {
    return msynth_nearest_step(target, 0, 1, SYNTH_PITCH_STEPS);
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
