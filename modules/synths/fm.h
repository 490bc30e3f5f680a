// modules/synths/fm.h: FM, the two-operator frequency-modulation synthesizer: per voice a sine
// carrier whose phase a sine modulator moves, both with ADSR envelopes read from tables,
// modulator depth scaled per key and modulator feedback; computed at 44100 Hz. Code: fm.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

struct msynth_resampler;

// Controller numbers; the variables open fm_data in this order.
enum : uint32_t {
    FM_C_VOLUME = 0,  // 0..256
    FM_M_VOLUME,      // 0..256, modulation depth
    FM_PANNING,       // 0..256, 128 = centre
    FM_C_RATIO,       // 0..16, carrier frequency ratio (0 = half)
    FM_M_RATIO,       // 0..16
    FM_M_FEEDBACK,    // 0..256
    FM_C_ATTACK,      // 0..512, in steps of 256 frames
    FM_C_DECAY,       // 0..512
    FM_C_SUSTAIN,     // 0..256
    FM_C_RELEASE,     // 0..512
    FM_M_ATTACK,      // 0..512
    FM_M_DECAY,       // 0..512
    FM_M_SUSTAIN,     // 0..256
    FM_M_RELEASE,     // 0..512
    FM_M_SCALING,     // 0..4, modulation falling with the note
    FM_POLYPHONY,     // 1..16 voices
    FM_MODE,          // 0 HQ, 1 HQmono, 2 LQ, 3 LQmono
    FM_CTLS
};

constexpr int     FM_VOICES     = 16;
constexpr int     FM_ENV_SIZE   = 1550;   // entries per envelope table; the longest ends at 1536
constexpr int32_t FM_RATE       = 44100;  // the sound is computed at this rate
constexpr int     FM_PHASE_BITS = 22;     // one cycle of a phase

struct fm_voice {
    int32_t  playing;   // 1 while the voice sounds
    int32_t  id;        // note id, -1 = free
    int32_t  velocity;  // 0..256
    uint32_t c_phase;   // the low 22 bits are the position in one cycle
    uint32_t m_phase;
    int32_t  c_env;     // envelope positions in 1/256 table entries, +1 per frame
    int32_t  m_env;
    uint32_t base_step; // 16.16 phase units per frame
    int32_t  gate;      // 1 while the key is held
    int32_t  note;      // note number for the scaling per key (0..119; wider from old projects)
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
struct fm_data {
    int32_t           ctl[FM_CTLS];
    fm_voice          voices[FM_VOICES];
    uint8_t           no_voice_sounding;  // 1 when the last render found no playing voice
    int32_t           next_voice;         // the voice last started
    float*            c_env_table;        // FM_ENV_SIZE levels 0..1, kmem "msynth_fm"
    float*            m_env_table;        // FM_ENV_SIZE depths 0..1
    int32_t           c_env_end;          // entry where the carrier's release ends
    int32_t           m_env_end;
    uint8_t           env_changed;        // rebuild the tables before the next render
    msynth_resampler* resampler;          // 44100 Hz to the net's rate, NULL at 44100 Hz
};

int64_t msynth_fm(int32_t mod_num, msynth_event* evt, msynth_net* net);
