// modules/sampler/sampler_load.h: loading samples and instruments into a Sampler: XI
// instruments, WAV (sampler_wav.h), AIFF and AIFF-C, what an external converter turns into
// WAV, JPEG pictures and raw data. A file is read whole into a sampler_file first; the module
// is changed only once it has been read.
#pragma once
#include <cstdint>

#include "base/kfs.h"
#include "modules/sampler/sampler_wav.h"

struct msynth_net;
struct window_manager;

constexpr int SAMPLER_FILE_SAMPLES = 128;  // sample slots an instrument file may fill

// Whether the external converter exists; probed once per process.
enum : int {
    CONVERTER_UNPROBED = 0,
    CONVERTER_NONE     = 1,
    CONVERTER_FFMPEG   = 2,
    CONVERTER_AVCONV   = 3,
};
extern int converter_state;

// Seconds the converter may run on one file before it is stopped (120; tests shorten it); the
// probe gets SAMPLER_PROBE_SECONDS.
extern int sampler_converter_seconds;
constexpr int SAMPLER_PROBE_SECONDS = 10;

enum : int {
    SAMPLER_FILE_NONE       = 0,
    SAMPLER_FILE_INSTRUMENT = 1,  // an XI instrument: chunk 0, headers and data of its slots
    SAMPLER_FILE_SAMPLE     = 2,  // one sample (WAV, AIFF, converted, JPEG, raw)
};

// What one file holds, read and checked, not yet in the module.
struct sampler_file {
    int32_t  kind;                  // SAMPLER_FILE_
    uint8_t  whole;                 // a sample into slot -1 first empties the whole instrument
    char     name[256];             // name of a new instrument (cut to 22 bytes when stored)
    // SAMPLER_FILE_SAMPLE:
    sampler_file_sample sample;
    // SAMPLER_FILE_INSTRUMENT:
    uint8_t  xi[208];               // XI bytes 66..273: keymap, envelopes, vibrato, fadeout
    int8_t   finetune;              // instrument finetune and relative note ("PP" files only)
    int8_t   relnote;
    uint16_t samples_num;           // 0..SAMPLER_FILE_SAMPLES
    uint8_t  headers[SAMPLER_FILE_SAMPLES][40];  // sample headers, lengths in bytes as read
    void*    data[SAMPLER_FILE_SAMPLES];         // decoded sample data (length bytes), or NULL
};

// Frees what a sampler_file holds and empties it.
void sampler_file_free(sampler_file* sf);

// Reads the file at path (or from the open handle fd, left open at its end) into sf,
// recognising XI (only for slot -1), WAV, AIFF/AIFF-C and, with a path, the converter's
// output. No lock is taken and no module is touched: the converter may run here. 0 when
// something was read, 1 otherwise.
int sampler_read_file(const char* path, kfs_fd fd, int slot, sampler_file* sf);
// JPEG picture at path as an 8-bit sample: 0, or -1 when it is no JPEG picture or cannot be
// decoded (the log says which).
int sampler_read_jpeg(const char* path, sampler_file* sf);
// Why raw data could not be read.
enum : int {
    SAMPLER_RAW_EMPTY      = 1,
    SAMPLER_RAW_NO_MEMORY  = 2,
    SAMPLER_RAW_UNREADABLE = 3,
};
// The whole file at path as raw data of bits 32 (float), 16, 8 or -8 (8-bit unsigned),
// channels 1 or 2, rate in Hz. 0, or a SAMPLER_RAW_ reason.
int sampler_read_raw(const char* path, int bits, int channels, int rate, sampler_file* sf);

// Moves what sf holds into the module (slot, or -1 for the whole instrument), stops its
// voices and counts the change for the session; sf gives up its blocks. The caller holds the
// module's mutex. 0, or -1 when the slot could not be made (the log says so).
int sampler_store_file(sampler_file* sf, int mod_num, msynth_net* net, int slot);

// Loads a sample into slot 0..127 or an instrument with slot -1 from path (or from fd, with
// path only naming it). allow_raw lets JPEG pictures and raw data (after a format dialog)
// stand in for unrecognised files. The module changes only when the file loaded. 0 when it
// loaded or the user cancelled the raw import, -1 otherwise (negative module, mutex error,
// unreadable file, module gone while a dialog was open).
int sampler_load(const char* path, kfs_fd fd, int mod_num, msynth_net* net, int slot, int allow_raw);
// Reads and stores in one step, for callers that already hold the module's mutex (file
// preview). 0 when something was loaded, 1 otherwise.
int load_instrument_or_sample(const char* path, kfs_fd fd, int mod_num, msynth_net* net, int slot);
// The JPEG or raw import of an unrecognised file; called without the module's mutex (it is
// taken for the store). 0 loaded or cancelled, -1 failed (after its message), -2 the module
// is gone or no Sampler any more after the format dialog.
int sampler_load_image_or_raw(const char* path, int mod_num, msynth_net* net, window_manager* wm,
                              int slot);
