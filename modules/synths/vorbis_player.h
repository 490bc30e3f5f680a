// modules/synths/vorbis_player.h: the Vorbis player: one whole Ogg Vorbis file kept in data chunk 0,
// played from its start by each note on up to four voices, each with a Tremor decoder of its
// own reading the file in memory through the module's callbacks. Code: vorbis_player.cpp.
#pragma once
#include <cstdint>

#include <tremor/ivorbisfile.h>

#include "msynth/msynth.h"

struct wm_event;
struct window_manager;

// Controller numbers, in the order of registration (the saved order).
enum : uint32_t {
    VPLAYER_VOLUME = 0,     // 0..512, 256 = x1
    VPLAYER_FILE_SPEED,     // "Original speed" off/on: notes play at the file's own speed
    VPLAYER_FINETUNE,       // -128..128, 1/128 semitone
    VPLAYER_TRANSPOSE,      // 0..256, semitones + 128
    VPLAYER_INTERPOLATION,  // off/on: linear between frames when resampling
    VPLAYER_POLYPHONY,      // 1..4 voices
    VPLAYER_REPEAT,         // off/on: the file loops
    VPLAYER_CTLS
};

constexpr uint16_t VPLAYER_PAUSE_CTL   = 152;  // a controller number outside the registered
                                               // seven: non-zero pauses the module
constexpr int      VPLAYER_VOICES      = 4;
constexpr int      VPLAYER_SLOTS       = 5;    // the voices, then slot 4: the queries' position
constexpr int      VPLAYER_QUERY_SLOT  = 4;
constexpr int      VPLAYER_RING        = 512;  // samples of decoded PCM per voice
constexpr int      VPLAYER_READ_BYTES  = 256;  // one decode step

// Failures of vplayer_load_file; the module keeps its file on every one of them.
enum : int {
    VPLAYER_LOAD_NO_FILE   = -1,  // missing, empty or unreadable
    VPLAYER_LOAD_NOT_OGG   = -2,  // Tremor cannot open it
    VPLAYER_LOAD_CHANNELS  = -3,  // more than two channels
    VPLAYER_LOAD_NO_MODULE = -4,
    VPLAYER_LOAD_LOCK      = -5,  // the module's mutex could not be taken
    VPLAYER_LOAD_MEMORY    = -6,
};

struct vplayer_voice {
    uint8_t        playing;
    int32_t        id;            // note id, -1 = no note
    int32_t        velocity;      // 0..256
    int64_t        pos;           // frames since the note started (integer part)
    int32_t        pos_frac;      // 16-bit fraction
    int32_t        delta;         // step per output frame from the note's pitch, 16.16
    int32_t        delta_frac;
    OggVorbis_File decoder;
    uint8_t        decoder_open;
    int32_t        channels;      // of the stream, from ov_info when the decoder opened
    int32_t        rate;          // Hz, likewise
    uint64_t       read_pos;      // byte position of the callbacks in file_data
    int64_t        decoded;       // frames decoded since the note started
    int16_t        ring[VPLAYER_RING];  // frame f, channel c at (f x channels + c) & 511
};

// Private data, zeroed by the net before MSYNTH_CMD_INIT.
struct vplayer_data {
    int32_t         volume;         // controller variables, in this memory order
    int32_t         polyphony;
    int32_t         file_speed;
    int32_t         finetune;
    int32_t         transpose;
    int32_t         interpolation;
    int32_t         repeat;
    vplayer_voice   slots[VPLAYER_SLOTS];
    uint8_t         no_active_voices;  // set by each render until a voice plays, by CLEAN,
                                       // ALL_NOTES_OFF and a new file; cleared by a note
    int32_t         next_voice;        // the voice last started
    int32_t         file_rate;         // Hz of the loaded file; 1 when it cannot be opened
    int32_t         base_step;         // frequency-table step nearest to file_rate
    const uint32_t* freq_table;        // the net's
    char            read_buf[VPLAYER_READ_BYTES];
    ov_callbacks    callbacks;         // read, seek, close, tell over file_data
    const uint8_t*  file_data;         // chunk 0, or NULL
    uint64_t        file_size;         // bytes
    int64_t         length_frames;     // PCM frames of the file, 0 when it gives none
    int32_t         current_slot;      // the slot whose read_pos the callbacks move
    int32_t         pause;             // the value of VPLAYER_PAUSE_CTL; non-zero: silence
    window_manager* wm;                // of the panel, or NULL
};

// Private data of the panel window "VPlayer GUI".
struct vplayer_window_data {
    vplayer_data* data;     // NULL until MSYNTH_CMD_INIT fills it
    int32_t       mod_num;  // -1 until then
    msynth_net*   net;
    wm_window*    load;     // the Load button
};

int64_t msynth_vorbis_player(int32_t mod_num, msynth_event* evt, msynth_net* net);

// The work of the Load button below its file dialog (main thread): reads the file at path
// (a virtual path), checks that Tremor opens it as a stream of one or two channels, and only
// then, holding the module's mutex, closes every decoder and puts the file into chunk 0;
// Finetune and Transpose then make C5 play it at its own speed. 0, or a VPLAYER_LOAD_ code
// (logged), which leaves the module's file and voices as they were.
int vplayer_load_file(uint32_t mod_num, const char* path, msynth_net* net);

// PCM frames of the module's file through a decoder of its own; 0 without a playable file.
int64_t vplayer_get_length(uint32_t mod_num, msynth_net* net);
// file_rate and base_step from the module's file (rate 1 when it cannot be opened).
void    vplayer_set_base_note(uint32_t mod_num, msynth_net* net);
// The note the panel shows as the base note (the one that plays the file at its own speed
// with the module's tuning); 0 without a file.
int32_t vplayer_get_base_note(uint32_t mod_num, msynth_net* net);

// The panel "VPlayer GUI": the Load button and, once a file is loaded, its base note, rate,
// size and length; pointer and touch events stay in it.
int vplayer_window_handler(wm_event* evt, window_manager* wm);
// The Load button's action (user data: the panel's vplayer_window_data): the file dialog, then
// vplayer_load_file when the panel and its module outlived the dialog; a failure says so.
int vplayer_load_handler(void* user_data, wm_window* button, window_manager* wm);
