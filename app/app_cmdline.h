// app/app_cmdline.h: the application's part of the command line (file, -v, -t, -p, -o, -of,
// "clearall") and the name of the "-o" render's WAV file. Code: app_cmdline.cpp.
#pragma once
#include <cstdint>

constexpr int APP_NO_VOLUME     = -1;       // -v not given
constexpr int APP_NO_START_LINE = -111111;  // -t not given

struct app_cmdline {
    const char* file;           // last non-option argument, NULL = none
    int32_t     volume;         // percent, at most 400; APP_NO_VOLUME = not given
    int32_t     start_line;     // APP_NO_START_LINE = not given
    uint8_t     play;           // -p
    const char* output;         // -o value, NULL = none
    int32_t     output_format;  // 0 16-bit integer, 1 32-bit float (-of wav32)
    int32_t     options;        // effective options: -v, -t, -o, -of with a value, each -p
    uint8_t     clear_all;      // "clearall" anywhere
};

// Parses argv[1 .. argc-1]; "-id" and "-cfg" belong to the engine main and skip their value.
void app_parse_cmdline(int argc, char* const* argv, app_cmdline* c);

// The WAV name of the "-o" render (a new kmem text, the caller frees it; NULL when memory
// runs out). "." takes the song's name with the part from the last "." of its file name
// (after the last "/") replaced by ".wav", or ".wav" appended when the file name has no
// "."; any other output name stays as given.
char* app_output_name(const char* output, const char* file);
