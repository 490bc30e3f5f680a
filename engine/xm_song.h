// engine/xm_song.h: the XM-shaped song structure that the XM and MOD readers fill and the
// XM/MOD import converts (brenix_xm_import.cpp), its records, the two readers and the XI
// instrument writer that hands each instrument to the Sampler. Code: xm_song.cpp.
#pragma once
#include <cstdint>

#include "base/kfs.h"

constexpr int XM_MAX_PATTERNS    = 256;
constexpr int XM_MAX_INSTRUMENTS = 128;
constexpr int XM_MAX_SAMPLES     = 16;   // per instrument
constexpr int XM_MAX_ORDERS      = 256;

// Sample type bits.
enum : uint8_t {
    XM_SAMPLE_LOOP_MASK  = 0x03,  // 0 none, 1 forward, 2 ping-pong
    XM_SAMPLE_16BIT      = 0x10,
    XM_SAMPLE_STEREO     = 0x40,
    XM_SAMPLE_EXT_STEREO = 0x20,  // another tracker's stereo flag; cleared when read
};

#pragma pack(push, 1)
// The XM file header as stored in the file, little-endian (read straight into it).
struct xm_header {
    char     id[17];          // "Extended Module: "
    char     name[20];        // song name, not terminated
    uint8_t  eof_mark;        // 0x1A
    char     tracker[20];
    uint16_t version;         // 0x0104
    uint32_t header_size;     // counted from this field
    uint16_t song_length;     // order entries used, 1..256
    uint16_t restart;
    uint16_t channels;
    uint16_t patterns_num;
    uint16_t instruments_num;
    uint16_t flags;
    uint16_t tempo;           // ticks per row
    uint16_t bpm;
    uint8_t  order[XM_MAX_ORDERS];
};
static_assert(sizeof(xm_header) == 336, "the XM header layout");

struct xm_cell {
    uint8_t note;        // 1..96, 97 key off, 0 none
    uint8_t instrument;  // 1-based, 0 none
    uint8_t volume;      // volume-column byte
    uint8_t effect;      // effect type
    uint8_t param;       // effect parameter
};

// The 40-byte XM sample header; the three lengths are in frames for 16-bit samples.
struct xm_sample_header {
    uint32_t length;
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t  volume;       // 0..64
    int8_t   finetune;     // 1/128 semitone
    uint8_t  type;         // XM_SAMPLE_ bits
    uint8_t  panning;
    int8_t   relnote;
    uint8_t  reserved;
    char     name[22];
};
static_assert(sizeof(xm_sample_header) == 40, "the XM sample header layout");

// The part of an instrument header written unchanged into an XI file (208 bytes).
struct xm_instrument_body {
    uint8_t  sample_map[96];   // sample number per note
    uint16_t vol_env[24];      // 12 points: x, y
    uint16_t pan_env[24];
    uint8_t  settings[14];     // point counts, sustain and loop points, types, vibrato
    uint16_t fadeout;
};
static_assert(sizeof(xm_instrument_body) == 208, "the XM instrument body layout");
#pragma pack(pop)

struct xm_pattern {
    uint32_t header_length;  // 9
    uint8_t  packing;        // 0
    uint16_t rows;
    uint16_t data_size;      // low 16 bits of rows x channels x 8; read by nothing
    uint16_t channels;
    uint16_t rows2;
    uint16_t channels2;
    xm_cell* cells;          // kmem block, rows x channels, row by row
};

struct xm_sample {
    xm_sample_header h;
    uint8_t*         data;   // kmem block of the length in bytes (plain PCM), or NULL
};

struct xm_instrument {
    char               name[22];
    uint16_t           samples_num;   // samples in the table (at most 16)
    xm_instrument_body body;
    uint8_t            ext[4];        // extension bytes 1..4
    uint32_t           reserved;
    xm_sample*         samples[XM_MAX_SAMPLES];
};

struct xm_song {
    xm_header      h;
    xm_pattern*    patterns[XM_MAX_PATTERNS];
    xm_instrument* instruments[XM_MAX_INSTRUMENTS];
    int            why;   // why a reader refused the file (BRENIX_REASON_, brenix_load_reason.h);
                          // NONE while it reads, and for a file without an XM id or a MOD tag
                          // that fails the MOD checks: nothing knew that file (one that could
                          // not be read whole says so whatever it holds)
};

// True when the file starts with the XM id; the file is back at its start afterwards.
bool     xm_is_xm_file(kfs_fd f);
// Reads an XM file, or a MOD song from any other file whose layout passes the MOD checks;
// NULL when nothing gives a song (everything made is freed; the reader logged why, and
// leaves the reason in *why when why is not NULL: see xm_song.why).
xm_song* xm_new_song(kfs_fd f, int* why);
void     xm_remove_song(xm_song* song);
// 0, or -1 when the file is damaged (sample or pattern data ending early, a header size
// below 4, more patterns than a song holds, an XM version this reader cannot take); the
// reason is then in song->why.
int      xm_load(kfs_fd f, xm_song* song);
// 0, or -1 when the file fails the MOD layout checks (song length, order entries, patterns
// and samples within the file, and for a 15-sample file its sample volumes and length);
// a file with a MOD tag, or one that passed the checks, then has the reason in song->why.
int      mod_load(kfs_fd f, xm_song* song);
// Whether mod_load would take the file (its layout passes the MOD checks), from its first
// 1084 bytes and its size; a 15-sample song has no tag for the file-type detector to see.
bool     mod_is_song(kfs_fd f);
// Whether the 4 bytes at 1080 are a tag MOD trackers write: one of the file-type detector's
// (kfs_is_mod_tag), or one the reader takes with digits where it takes any byte ("2CHN",
// "16CN", "FLT8"; "CD81", "OKTA"). The reader's own rule ("M?K?", "??CN") is looser: bytes
// of a sample or a text ("MIKE", "..CN") pass it. The file is back at its start afterwards.
bool     mod_has_tracker_tag(kfs_fd f);

// Records with their defaults, stored in the song's tables (a taken entry is replaced);
// NULL for a number outside its table or when memory runs out.
xm_pattern*    xm_new_pattern(int num, int rows, int channels, xm_song* song);
xm_instrument* xm_new_instrument(int num, const char* name, int samples_num, xm_song* song);
xm_sample*     xm_new_sample(int num, int ins, const char* name, uint32_t length, uint8_t type, xm_song* song);
void           xm_remove_pattern(int num, xm_song* song);
void           xm_remove_instrument(int num, xm_song* song);
void           xm_remove_sample(int num, int ins, xm_song* song);
void           xm_sample_bytes_to_frames(xm_sample* s, xm_song* song);
void           xm_sample_frames_to_bytes(xm_sample* s, xm_song* song);

// Writes instrument ins as an XI file, whole or not at all (kfs_safe_open: a failed write
// keeps the file that was at path); nothing when the instrument does not exist or the file
// cannot be made. 0, or -1 then or when a write fails.
int xm_save_instrument(int ins, const char* path, xm_song* song);
// The same XI bytes written at the handle's position (a memory file too). 0, or -1 when the
// instrument does not exist or a write falls short.
int xm_write_instrument(int ins, kfs_fd f, xm_song* song);
