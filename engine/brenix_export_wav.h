// engine/brenix_export_wav.h: rendering the song faster than real time into WAV files (the
// mix, one module, or one file per module) on a worker thread, with progress for the
// calling thread and an abort through the engine's export_abort byte. Code:
// brenix_export_wav.cpp; the renderer that writes each module's file: brenix_render.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

// Sample types of the files (always stereo).
enum : int {
    BRENIX_EXPORT_INT16 = 1,  // 16-bit signed integer
    BRENIX_EXPORT_FLOAT = 2,  // 32-bit float
};

// Which files an export writes.
enum : int {
    BRENIX_EXPORT_MIX        = 0,  // one file: the Output module
    BRENIX_EXPORT_MODULE     = 1,  // one file: the given module (existing, not muted)
    BRENIX_EXPORT_ALL        = 2,  // a file per module with outputs (and the Output)
    BRENIX_EXPORT_EFFECTS    = 3,  // as ALL, effect modules only
    BRENIX_EXPORT_TO_OUTPUT  = 4,  // as ALL, modules linked into the Output
    BRENIX_EXPORT_TO_MODULE  = 5,  // as ALL, modules linked into the given module
};

// Results of brenix_export_to_wav.
enum : int {
    BRENIX_EXPORT_OK          = 0,
    BRENIX_EXPORT_CUT         = 1,   // written up to the WAV size limit; the song is longer
    BRENIX_EXPORT_NO_BUFFER   = -1,  // no memory for the piece buffer
    BRENIX_EXPORT_NO_TABLE    = -2,  // no memory for the handle table
    BRENIX_EXPORT_BAD_MODULE  = -3,  // single-module mode: the module is missing or muted
    BRENIX_EXPORT_NO_THREAD   = -4,  // the worker thread did not start
    BRENIX_EXPORT_OPEN_FAILED = -5,  // an output file could not be created: nothing written
    BRENIX_EXPORT_WRITE_ERROR = -6,  // a file holds less than was rendered (disk full?)
};

constexpr int BRENIX_EXPORT_PIECE = 8192;  // frames the worker renders at a time

// Progress of a running export in 1/256 of the song (0..256), on the calling thread.
typedef void (*brenix_export_progress_callback)(void* data, int progress);

// True when the file's own name (after the last "/") contains "exporttest": the export
// then measures the engine's speed and writes no file. The one test every caller uses.
bool brenix_export_is_speed_test(const char* path);

// Removes a file an export made and could not complete: only a regular file, never a
// device (such as /dev/null) the user chose to write to.
void brenix_export_remove_file(const char* path);

// Renders the song from line 0 to its end into WAV files (sample type BRENIX_EXPORT_INT16
// or BRENIX_EXPORT_FLOAT, mode BRENIX_EXPORT_ and its module) on a worker thread while the
// engine is suspended from the sound stream; progress (may be NULL) is called on this
// thread meanwhile. Per-module files are named from path without its extension: the Output
// gets ".wav", module i "_XX_<name>.wav" (XX hexadecimal, the name made safe for a file
// name). The engine's flags are restored and it is resumed, stopped and cleaned on every
// path. A BRENIX_EXPORT_ result (0 also after an abort; the files then hold what was made,
// with headers that say so).
int brenix_export_to_wav(const char* path, int sample_type, int mode, int module,
                         brenix_export_progress_callback progress, void* progress_data,
                         brenix_engine* e);

// For tests: the most data bytes a file may take (0 restores the format's own limit,
// 0xFFFFFFFF - 36 rounded down to whole frames).
void brenix_export_set_wav_limit(uint32_t max_data_bytes);
