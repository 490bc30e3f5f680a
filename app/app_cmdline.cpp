// app/app_cmdline.cpp: parsing the application's part of the command line and naming the
// "-o" render's file. Declarations: app_cmdline.h.
#include "app/app_cmdline.h"

#include <cstring>

#include "base/kmem.h"
#include "base/text_convert.h"

constexpr int MAX_VOLUME = 400;  // percent

void app_parse_cmdline(int argc, char* const* argv, app_cmdline* c) {
    *c = app_cmdline{nullptr, APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0};
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!a) continue;
        if (strcmp(a, "clearall") == 0) {
            c->clear_all = 1;
            continue;
        }
        // Each non-option argument replaces the previous one, so the last one is the file.
        if (a[0] != '-') {
            c->file = a;
            continue;
        }
        bool has_value = i + 1 < argc && argv[i + 1];
        if (strcmp(a, "-p") == 0) {
            c->play = 1;
            c->options++;
            continue;
        }
        bool takes_value = strcmp(a, "-id") == 0 || strcmp(a, "-cfg") == 0 ||
                           strcmp(a, "-v") == 0 || strcmp(a, "-t") == 0 ||
                           strcmp(a, "-o") == 0 || strcmp(a, "-of") == 0;
        // A value-taking option given as the last argument is dropped without consuming anything.
        if (!takes_value || !has_value) continue;  // unknown, or its value is missing
        const char* v = argv[++i];
        if (strcmp(a, "-v") == 0) {
            int vol = string_to_int(v);
            c->volume = vol > MAX_VOLUME ? MAX_VOLUME : vol;
        } else if (strcmp(a, "-t") == 0) {
            c->start_line = string_to_int(v);
        } else if (strcmp(a, "-o") == 0) {
            c->output = v;
        } else if (strcmp(a, "-of") == 0) {
            // Any other format name leaves the previous choice, which starts as 0 (16-bit).
            if (strcmp(v, "wav16") == 0) c->output_format = 0;
            if (strcmp(v, "wav32") == 0) c->output_format = 1;
        } else {
            // These skip their value but do not count in options.
            continue;  // -id, -cfg: the engine main's
        }
        c->options++;
    }
}

char* app_output_name(const char* output, const char* file) {
    // Only "." with a known song file derives a name; any other output is copied unchanged.
    if (strcmp(output, ".") != 0 || !file) return kmem_strdup(output);
    const char* slash = strrchr(file, '/');
    const char* name = slash ? slash + 1 : file;
    const char* dot = strrchr(name, '.');
    // For "dir/.hidden", keep covers the whole path, giving "dir/.hidden.wav". For
    // "a/my.song.mod", keep is 9 ("a/my.song"), giving "a/my.song.wav".
    if (dot == name) dot = nullptr;  // a hidden file's leading dot starts no extension
    size_t keep = dot ? (size_t)(dot - file) : strlen(file);
    // The 5 extra bytes hold ".wav" and its terminator, all copied below.
    char* r = (char*)kmem_new(keep + 5, "app_output_name");
    if (!r) return nullptr;
    memcpy(r, file, keep);
    memcpy(r + keep, ".wav", 5);
    return r;
}
