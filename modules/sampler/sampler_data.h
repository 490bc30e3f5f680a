// modules/sampler/sampler_data.h: the Sampler's chunks (instrument, sample headers and
// data, envelopes, options, effect image), its private data and voices, and the data-model
// helpers. Handler: sampler_handler.cpp; voices: sampler_render.cpp and sampler_read.cpp;
// effect: sampler_effect.cpp.
// Every chunk record is a file format: offsets and sizes are fixed, numbers little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

struct msynth_net;
struct msynth_brenix;
struct window_manager;

// ---- Chunk numbers ----------------------------------------------------------------------
constexpr uint32_t SAMPLER_CHUNK_INSTRUMENT = 0;    // sampler_instrument
constexpr uint32_t SAMPLER_CHUNK_OPTIONS    = 257;  // sampler_options
constexpr uint32_t SAMPLER_CHUNK_ENVELOPES  = 258;  // + envelope index (258..264)
constexpr uint32_t SAMPLER_CHUNK_EFFECT     = 266;  // module file image of the effect, save to set-up
constexpr uint32_t SAMPLER_MAX_SAMPLES      = 128;
constexpr int      SAMPLER_MAX_VOICES       = 32;
constexpr uint32_t SAMPLER_VERSION          = 5;
constexpr int      SAMPLER_ENVELOPES        = 7;
constexpr uint32_t SAMPLER_INSTRUMENT_SIZE  = 388;
constexpr uint32_t SAMPLER_HEADER_SIZE      = 40;
constexpr uint32_t SAMPLER_OPTIONS_SIZE     = 6;
constexpr uint32_t SAMPLER_ENV_HEADER_SIZE  = 20;
constexpr int      SAMPLER_XI_ENV_POINTS    = 12;   // points of an XI envelope
constexpr int      SAMPLER_KEYMAP_NOTES     = 128;
constexpr int      SAMPLER_XI_KEYMAP_NOTES  = 96;
constexpr int32_t  SAMPLER_TICK_NOT_STARTED = 0x0FFFFFFF;  // tick_pos of a voice before its first tick
constexpr uint32_t SAMPLER_REC_RING_FRAMES  = 65536;       // recording ring, frames

// Header chunk and data chunk of sample slot n.
constexpr uint32_t sampler_header_chunk(uint32_t slot) { return slot * 2 + 1; }
constexpr uint32_t sampler_data_chunk(uint32_t slot) { return slot * 2 + 2; }

// Flags of a sample data chunk; its freq holds the rate (0 = 44100).
enum : uint32_t {
    SAMPLER_CHUNK_FLAG_8BIT   = 1,
    SAMPLER_CHUNK_FLAG_16BIT  = 2,
    SAMPLER_CHUNK_FLAG_FLOAT  = 4,
    SAMPLER_CHUNK_FLAG_STEREO = 8,
};

// The type byte of a sample header.
enum : uint8_t {
    SAMPLER_LOOP_OFF      = 0,
    SAMPLER_LOOP_FORWARD  = 1,
    SAMPLER_LOOP_PINGPONG = 2,
    SAMPLER_LOOP_MASK     = 3,
    SAMPLER_LOOP_SUSTAIN  = 0x04,  // the loop is left once the key is released
    SAMPLER_SMP_16BIT     = 0x10,  // format in bits 4-5: 0 signed 8-bit
    SAMPLER_SMP_FLOAT     = 0x20,
    SAMPLER_SMP_FORMAT    = 0x30,
    SAMPLER_SMP_STEREO    = 0x40,
};

// Envelope indices; envelope i lives in chunk SAMPLER_CHUNK_ENVELOPES + i.
enum : int {
    SAMPLER_ENV_VOLUME   = 0,
    SAMPLER_ENV_PANNING  = 1,
    SAMPLER_ENV_PITCH    = 2,
    SAMPLER_ENV_EFFCTL1  = 3,  // "Eff.ctl1".."Eff.ctl4" are 3..6
};

enum : uint16_t {
    SAMPLER_ENV_FLAG_ON      = 1,
    SAMPLER_ENV_FLAG_SUSTAIN = 2,
    SAMPLER_ENV_FLAG_LOOP    = 4,
};

// sampler_voice.flags
enum : uint32_t {
    SAMPLER_VOICE_PLAYING    = 1,
    SAMPLER_VOICE_KEY_DOWN   = 2,
    SAMPLER_VOICE_LOOPED     = 4,     // the spline has wrapped once; its history lies in the loop
    SAMPLER_VOICE_BACKWARD   = 8,
    SAMPLER_VOICE_FIRST_TICK = 0x10,
};

// ---- Chunk records ----------------------------------------------------------------------

struct sampler_xi_point {
    uint16_t x;  // ticks
    uint16_t y;  // 0..64
};

// Chunk 0. Bytes 0..243 follow the XM instrument header (36..243 = XI bytes 66..273).
struct sampler_instrument {
    uint32_t         reserved0;
    char             name[22];           // not terminated when all 22 bytes are used
    uint8_t          reserved1[2];
    uint16_t         samples_num;        // 1 + the highest slot with a header chunk
    uint8_t          reserved2[6];
    uint8_t          xi_keymap[SAMPLER_XI_KEYMAP_NOTES];  // a copy of keymap[0..95]
    sampler_xi_point xi_vol_points[SAMPLER_XI_ENV_POINTS];
    sampler_xi_point xi_pan_points[SAMPLER_XI_ENV_POINTS];  // y 32 = centre
    uint8_t          xi_vol_num;         // at most 12
    uint8_t          xi_pan_num;
    uint8_t          xi_vol_sustain;
    uint8_t          xi_vol_loop_start;
    uint8_t          xi_vol_loop_end;
    uint8_t          xi_pan_sustain;
    uint8_t          xi_pan_loop_start;
    uint8_t          xi_pan_loop_end;
    uint8_t          xi_vol_type;        // bit 0 on, bit 1 sustain, bit 2 loop
    uint8_t          xi_pan_type;
    uint8_t          vibrato_type;       // 0 sine, 1 saw, 2 square, 3 none
    uint8_t          vibrato_sweep;      // full depth after sweep / 2 ticks
    uint8_t          vibrato_depth;      // 0 = no vibrato
    uint8_t          vibrato_rate;
    uint16_t         volume_fadeout;     // subtracted twice per tick from 0x10000 after release
    uint8_t          volume;             // 0..64, always 64; not used for playback
    int8_t           finetune;           // added to every sample's finetune
    uint8_t          reserved3;
    int8_t           relative_note;      // added to every sample's relative note
    uint8_t          reserved4[4];
    char             tag[4];             // "PMAS"
    uint32_t         version;            // SAMPLER_VERSION
    uint8_t          keymap[SAMPLER_KEYMAP_NOTES];  // slot per note: the one playback uses
};
static_assert(sizeof(sampler_instrument) == SAMPLER_INSTRUMENT_SIZE);
static_assert(offsetof(sampler_instrument, xi_keymap) == 36);
static_assert(offsetof(sampler_instrument, xi_vol_num) == 228);
static_assert(offsetof(sampler_instrument, volume_fadeout) == 242);
static_assert(offsetof(sampler_instrument, tag) == 252);
static_assert(offsetof(sampler_instrument, keymap) == 260);

// Chunk 2n+1: the XM sample header.
struct sampler_sample_header {
    uint32_t length;         // frames
    uint32_t loop_start;     // frames
    uint32_t loop_len;       // frames, 0 = no loop
    uint8_t  volume;         // 0..64
    int8_t   finetune;       // 1/128 semitone
    uint8_t  type;           // SAMPLER_LOOP_ and SAMPLER_SMP_ bits
    uint8_t  panning;        // 0..255, 128 = centre
    int8_t   relative_note;  // semitones
    uint8_t  reserved;
    char     name[22];
};
static_assert(sizeof(sampler_sample_header) == SAMPLER_HEADER_SIZE);

// Bytes of one frame of a sample whose header has type byte type (format 3 counts as bytes).
constexpr uint32_t sampler_frame_bytes(uint8_t type) {
    uint32_t format = type & SAMPLER_SMP_FORMAT;
    uint32_t value = format == SAMPLER_SMP_16BIT ? 2 : format == SAMPLER_SMP_FLOAT ? 4 : 1;
    return value * ((type & SAMPLER_SMP_STEREO) ? 2 : 1);
}

struct sampler_env_point {
    uint16_t x;  // ticks from the note start, ascending
    uint16_t y;  // 0..0x8000
};

// Chunks 258..264: this 20-byte header, then points_num points (sampler_env_points). While an
// envelope is edited the chunk may be longer than its points; saving trims it.
struct sampler_envelope {
    uint16_t flags;               // SAMPLER_ENV_FLAG_
    uint8_t  ctl;                 // effect controller driven by "Eff.ctl1".."4"; 0 elsewhere
    uint8_t  gain;                // percent, 100 = unchanged
    uint8_t  velocity_influence;  // percent, 0 = none
    uint8_t  reserved0[3];
    uint16_t points_num;
    uint16_t sustain;             // point index
    uint16_t loop_start;          // point index
    uint16_t loop_end;            // point index
    uint8_t  reserved1[4];
};
static_assert(sizeof(sampler_envelope) == SAMPLER_ENV_HEADER_SIZE);

inline sampler_env_point* sampler_env_points(sampler_envelope* env) {
    return reinterpret_cast<sampler_env_point*>(reinterpret_cast<uint8_t*>(env) + SAMPLER_ENV_HEADER_SIZE);
}
inline const sampler_env_point* sampler_env_points(const sampler_envelope* env) {
    return reinterpret_cast<const sampler_env_point*>(reinterpret_cast<const uint8_t*>(env) +
                                                      SAMPLER_ENV_HEADER_SIZE);
}
// The points an envelope chunk really holds: a damaged count is cut to the chunk.
uint32_t sampler_env_points_held(const sampler_envelope* env);

// Chunk 257; each byte 0 or 1.
struct sampler_options {
    uint8_t rec_on_play;      // "Start recording on project play"
    uint8_t rec_mono;         // "Record in mono"
    uint8_t rec_reduced_rate; // "Record with reduced sample rate"
    uint8_t rec_16bit;        // "Record in 16bit"
    uint8_t rec_stop_on_stop; // "Stop recording on project stop"
    uint8_t ignore_velocity;  // "Ignore velocity for volume"
};
static_assert(sizeof(sampler_options) == SAMPLER_OPTIONS_SIZE);

// ---- Private data -----------------------------------------------------------------------

struct sampler_voice {
    uint32_t flags;            // SAMPLER_VOICE_
    int32_t  id;               // note id, -1 = none
    int32_t  velocity;         // 0..256
    int32_t  pos;              // frames, 16.16 with pos_frac
    int32_t  pos_frac;         // 0..0xFFFF
    int32_t  step;             // advance per output frame, 16.16 with step_frac
    int32_t  step_frac;
    int32_t  pitch;            // 1/256 semitone after relative notes and finetunes
    int32_t  pitch_offset;     // pitch - the event's pitch
    int32_t  vibrato_pitch;    // added to pitch
    int32_t  env_pitch;        // added to pitch
    float    last_out_l;       // last output frame
    float    last_out_r;
    float    click_l;          // held output of an interrupted note
    float    click_r;
    uint16_t click_fade;       // 0x8000 down to 0
    uint16_t release_fade;     // 0x8000 down to 0
    int32_t  tick_pos;         // 1/256 frame within the tick; SAMPLER_TICK_NOT_STARTED
    int32_t  substep_pos;      // 1/256 frame within the envelope sub-step
    uint32_t env_pos[SAMPLER_ENVELOPES];   // ticks
    uint16_t env_prev[SAMPLER_ENVELOPES];  // value of the previous tick
    uint16_t env_cur[SAMPLER_ENVELOPES];   // value of the current tick
    int32_t  effctl_last;      // last controller value sent to the effect copy
    int16_t  vibrato_phase;    // -256..255
    int16_t  vibrato_sweep_pos;
    int32_t  fadeout;          // 0x10000 = none yet
    int32_t  gain_ramp_len;    // frames left of the gain glide
    int32_t  gain_inc_l;       // per frame, gain units
    int32_t  gain_inc_r;
    int32_t  gain_l;           // gain × 4096; 0x8000 × 4096 = unity
    int32_t  gain_r;
    int32_t  target_gain_l;    // 0..0x8000
    int32_t  target_gain_r;
    int16_t  sample;           // slot
    uint16_t note;             // 0..127
    int32_t  local_panning;    // 0..256, 128 = centre
};

struct sampler_data {
    int32_t  volume;           // controller 0: 0..512, 512 = unity with sample volume 64
    int32_t  panning;          // controller 1: 0..256, 128 = centre
    int32_t  sample_interp;    // controller 2: 0 off, 1 linear, 2 spline
    int32_t  env_interp;       // controller 3: 0 off, 1 linear
    int32_t  polyphony;        // controller 4: 1..32
    int32_t  rec_threshold;    // controller 5: × 1/10000
    sampler_voice voices[SAMPLER_MAX_VOICES];
    uint8_t  no_active_voice;  // nothing sounds: the next note takes voice 0
    int32_t  voice_ptr;        // the voice last allocated
    int32_t  last_voice;       // the voice of the last note on
    const uint32_t* freq_table;  // the net's frequency table
    const uint8_t*  half_sine;   // the net's half-sine table
    uint8_t  ui_busy;          // a file dialog of this Sampler is open
    int16_t  base_note[SAMPLER_MAX_SAMPLES];      // base-note cache (sampler_get_base_note)
    int32_t  base_rate[SAMPLER_MAX_SAMPLES];
    int8_t   base_finetune[SAMPLER_MAX_SAMPLES];  // finetune / 2
    int8_t   base_relnote[SAMPLER_MAX_SAMPLES];
    sampler_envelope* env[SAMPLER_ENVELOPES];      // data of chunks 258..264, or NULL
    uint16_t* env_table[SAMPLER_ENVELOPES];        // per-tick values (kmem), or NULL
    uint8_t  effctl_env_on;    // any of "Eff.ctl1".."4" is on
    uint16_t env_substep_shift;  // 3 when Pitch or a controller envelope is on, else 0
    int32_t  tick_len;         // frames per tick × 256
    uint16_t declick_len;      // frames: rate × 32 / 44100
    msynth_brenix* effect;     // the per-voice effect container, or NULL
    float*   rec_buf;          // recording ring (65536 frames × rec_channels), NULL = not recording
    int32_t  rec_channels;     // 1 or 2
    uint8_t  rec_reduced_rate;
    uint8_t  rec_16bit;
    uint8_t  rec_play_started;
    uint8_t  rec_stop_requested;
    uint32_t rec_write_pos;    // frames, wrapping at 65536; written by the render only
    uint32_t rec_read_pos;     // frames, wrapping at 65536; written by the writer thread only
    int32_t  rec_frames;       // input frames captured, 0 = waiting for the start
    uint32_t rec_lost;         // frames dropped because the writer had not saved the ring yet
    uint8_t  rec_skip;         // reduced rate: the next input frame is skipped
    sampler_options* options;  // data of chunk 257
    window_manager* wm;        // the host's window manager, or NULL
    int32_t  rate;             // the net's sample rate, Hz (copied at INIT)
};

// ---- Data-model helpers (sampler_data.cpp) ------------------------------------------------

// The Sampler's records of module mod_num: chunk 0, or NULL when it is missing or short.
sampler_instrument*    sampler_get_instrument(int mod_num, msynth_net* net);
// The header of slot 0..127, or NULL when missing or short.
sampler_sample_header* sampler_get_sample_header(int mod_num, uint32_t slot, msynth_net* net);
// The module's sampler_data, or NULL for a missing module.
sampler_data*          sampler_get_data(int mod_num, msynth_net* net);

// Chunk 0 and the seven envelopes of a new instrument with name (at most 22 bytes kept);
// keymaps and samples stay. Chunk 0 must exist.
void  sampler_new_instrument(const char* name, int mod_num, msynth_net* net);
// Makes sample slot 0..127 (or, with a negative slot, a new instrument named name and slot 0):
// a header chunk with the relative note and finetune of rate, and a zeroed data chunk of size
// bytes; bits 8, 16 or 32 (float), channels 1 or 2, rate in Hz (0 = 44100). Returns the data
// chunk's bytes, or NULL (chunks already made stay).
void* sampler_new_sample(const char* name, int mod_num, uint64_t size, int bits, int channels,
                         int rate, msynth_net* net, int slot);
// The 128-note keymap from the 96-note XI copy; notes above it take the copy's last slot.
void  sampler_keymap_from_xi(sampler_instrument* ins);
// Volume and Panning envelope chunks rebuilt from the XI fields of chunk 0.
void  sampler_convert_xi_envelopes(int mod_num, msynth_net* net);
// env[] pointed at the current envelope chunks, effctl_env_on and env_substep_shift recomputed.
void  sampler_refresh_envelopes(int mod_num, msynth_net* net);
// samples_num of chunk 0 = 1 + the highest slot whose header chunk exists.
void  sampler_count_samples(int mod_num, msynth_net* net);
// Set-up after creation or loading (upgrade of older instruments, data chunk flags, tables,
// options chunk); the effect load follows in the handler.
void  sampler_setup(int mod_num, msynth_net* net);
// Write-back before saving: XI copies of the keymap and Volume/Panning envelopes, envelope
// chunks trimmed to their points.
void  sampler_write_back(int mod_num, msynth_net* net);

// ---- Voices (sampler_render.cpp; the sample read in sampler_read.cpp) ----------------------

// Rebuilds the per-tick tables of the envelopes whose bit is set in mask (255 = all).
void    sampler_make_env_tables(sampler_data* data, uint32_t mask);
// Base note 0..119 of slot (the note that plays it at its own rate), or -1 without a header.
int     sampler_get_base_note(int slot, int mod_num, sampler_data* data, msynth_net* net);
// step and step_frac from pitch + vibrato_pitch + env_pitch at rate Hz.
void    sampler_set_voice_step(sampler_voice* v, const uint32_t* freq_table, int32_t rate);
// The voice from its sample's first frame: envelopes, vibrato, fade-out and fades from their
// start, the first tick to come; its other flags (playing, key down) stay.
void    sampler_restart_voice(sampler_voice* v);
// Reads frames of the voice's sample into l and r with interpolation 0 off, 1 linear,
// 2 spline; data_bytes bounds every read (a header longer than its data, or a loop beyond
// it, is cut to the data). Returns the frames produced; fewer when the sample ended, and
// the voice is then stopped.
int     sampler_render_voice(sampler_voice* v, const sampler_sample_header* header, const void* data,
                             uint64_t data_bytes, int interp, float* l, float* r, int frames);
