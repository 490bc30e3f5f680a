// modules/sampler/sampler_wav.h: RIFF WAVE sample files (read into a slot, written from one)
// and the sample record that every reader fills before the module is touched. The other
// formats and sampler_load: sampler_load.h; chunk layouts: sampler_data.h.
#pragma once
#include <cstdint>

#include "base/kbytes.h"
#include "base/kfs.h"

struct msynth_net;
struct window_manager;

// One sample read from a file and checked, held outside the module until it is stored.
struct sampler_file_sample {
    void*    data;        // kmem block of frames x channels values, or NULL; owned
    uint64_t size;        // bytes of data
    int32_t  bits;        // 8 (signed), 16 (signed) or 32 (float)
    int32_t  channels;    // 1 or 2
    int32_t  rate;        // Hz; 0 is read as 44100
    uint32_t loop_start;  // frames; the loop lies within the sample
    uint32_t loop_len;    // frames; 0 = no loop
    uint8_t  loop_type;   // SAMPLER_LOOP_OFF, _FORWARD or _PINGPONG
};

// Frames of a sample record.
uint64_t sampler_file_sample_frames(const sampler_file_sample* s);
// Frees the data and clears the record.
void     sampler_file_sample_free(sampler_file_sample* s);
// A loop of a file limited to a sample of frames frames: a start beyond the end or a zero
// length turns the loop off (start, length and type 0), a length past the end is cut.
void     sampler_clip_loop(uint64_t frames, uint32_t* start, uint32_t* len, uint8_t* type);

// Sample values read from a file turned, in place, into the Sampler's types: n values of
// file_bits (8, 16, 24 or 32) in the byte order of the file at the start of data, which is
// sized for the stored values. 8-bit values are flipped from unsigned when is_unsigned; 24-bit
// values become floats (x 2^-23) and 32-bit integers become floats (x 2^-31); 32-bit floats
// keep their bits. Returns the stored bits (8, 16 or 32).
int      sampler_convert_values(void* data, uint64_t n, int file_bits, int big_endian,
                                int is_float, int is_unsigned);

// The walk over the chunks of a WAV or AIFF file: every size read from the file is checked
// against the bytes it still holds.
struct sampler_chunk_reader {
    kfs_fd   f;
    uint64_t size;  // bytes of the file from its header on
    uint64_t pos;   // bytes consumed from the header on
};
// Bytes the file holds after pos.
uint64_t sampler_chunk_left(const sampler_chunk_reader* r);
// Reads n bytes; false when they are not there.
bool     sampler_chunk_read(sampler_chunk_reader* r, void* buf, uint64_t n);
// Moves past n bytes of a chunk body; false when they are not in the file.
bool     sampler_chunk_skip(sampler_chunk_reader* r, uint64_t n);
// The sample values of a chunk of size bytes whose first head bytes were read: the whole
// frames the file holds (a cut file keeps its head) read into a block tagged tag and
// converted as sampler_convert_values does; data, size, channels and bits of out are set and
// the rest of the chunk is skipped. false when the block cannot be made (logged) or read.
bool     sampler_chunk_read_values(sampler_chunk_reader* r, uint32_t size, uint32_t head, int bits,
                                   int channels, int big_endian, int is_float, int is_unsigned,
                                   const char* tag, sampler_file_sample* out);

// Reads the chunks of a WAV file standing just after its 12-byte RIFF header into out:
// file_size counts the bytes from the start of the RIFF header. 0 when a sample was read (the
// caller owns out->data), 1 otherwise (out holds nothing).
int  sampler_read_wav(kfs_fd f, uint64_t file_size, sampler_file_sample* out);
// Reads a WAV file (standing after its RIFF header) into slot, or with slot -1 into slot 0
// of a new instrument named name; the module is changed only when the file was read. 0 when
// a sample was read, 1 otherwise. The caller holds the module's mutex.
int  sampler_load_wav(kfs_fd f, const char* name, uint64_t file_size, int mod_num,
                      msynth_net* net, int slot);

// Writes slot as a WAV file at a virtual path ("smpl" chunk for a looping slot), whole or not
// at all: a failed write keeps the file that was there (kfs_safe_open). 0, or -1 after a log
// line naming what failed.
int  sampler_save_wav(int mod_num, int slot, msynth_net* net, const char* path);
// Asks for a file name and writes slot there; a failed write is shown in a message dialog.
void save_sample(int mod_num, int slot, msynth_net* net, window_manager* wm);
