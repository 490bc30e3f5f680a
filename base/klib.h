// base/klib.h: shared libraries opened at run time (dlopen) with their entry points looked up
// by name into a table, for libraries a process needs only now and then: the loader maps and
// relocates none of them when the program starts. Users: wm/sdl_loader.cpp (SDL),
// wm/wm_jpeg.cpp (libjpeg), sound/alsa_loader.cpp (alsa-lib).
#pragma once

// A table's field for entry point name, typed as the library's header declares it.
#define KLIB_FIELD(name) decltype(&::name) name;
// One link of a chain `true X(a) X(b) ...` that looks each entry point up into t->name from
// library h (the names h, t and what in scope), stopping at the first one missing.
#define KLIB_LOOK_UP(name) &&klib_symbol(h, #name, (void**)&t->name, what)

// The first library of names (NULL-ended) that opens; it stays open. NULL when none does,
// logged as "<what>: can't open the library: <reason>".
void* klib_open(const char* const* names, const char* what);
// Entry point name of library h into *field; false, logged, when h lacks it.
bool  klib_symbol(void* h, const char* name, void** field, const char* what);
