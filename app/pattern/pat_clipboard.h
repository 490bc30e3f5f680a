// app/pattern/pat_clipboard.h: the pattern clipboard file "1:/.brenix_clipboard.brnpat": the magic
// "BRNXPATD", width and height (i32, little-endian), then width x height 8-byte cells line by
// line. Written whole or not at all; read trusting nothing in it. Code: pat_clipboard.cpp.
#pragma once
#include <cstdint>

#include "engine/brenix_engine.h"

constexpr const char* PAT_CLIPBOARD_PATH  = "1:/.brenix_clipboard.brnpat";
constexpr int         PAT_CLIPBOARD_HEAD  = 16;
constexpr int         PAT_CLIPBOARD_MAX_W = BRENIX_MAX_TRACKS;
constexpr int         PAT_CLIPBOARD_MAX_H = BRENIX_MAX_LINES;

// Writes width x height cells (line by line) under a temporary name beside the file and
// renames it over the file once the write, flush and close succeeded; a link at the name is
// replaced, the file it names never written. 0, or -1 (logged) with the old file untouched.
int pat_clipboard_write(const char* path, const brenix_note* cells, int width, int height);
// Reads the file: a kmem block of width x height cells (the caller frees it), or NULL
// (logged) for a missing file, a foreign magic, a width outside 1..32, a height outside
// 1..524288, or a file shorter than its cells.
brenix_note* pat_clipboard_read(const char* path, int* width, int* height);
