// wm/sdl_loader.cpp: opens SDL with dlopen on first use and looks up its entry points, so a
// process that never starts SDL video or audio never maps SDL and the libraries it needs.
// A library that is missing fails the start as SDL's own failure does. Table: sdl_loader.h.
#include "wm/sdl_loader.h"

#include "base/klib.h"
#include "base/klog.h"

// The runtime library's soname first, then the development name.
static const char* const default_names[] = {"libSDL2-2.0.so.0", "libSDL2.so", nullptr};

static const char* const* lib_names = default_names;
static sdl_library        table;
static bool               loaded = false;

// Every entry point of h into t; false at the first one missing.
static bool look_up_all(void* h, sdl_library* t) {
    const char* what = "SDL";
    return true SDL_LOADER_ENTRY_POINTS(KLIB_LOOK_UP);
}

const sdl_library* sdl_loader_load() {
    if (loaded) return &table;
    void* h = klib_open(lib_names, "SDL");
    // Not closed on failure either: the loader keeps a library that is open anyway.
    if (!h || !look_up_all(h, &table)) return nullptr;
    loaded = true;
    return &table;
}

const sdl_library* sdl_loader_get() { return loaded ? &table : nullptr; }

void sdl_loader_init_x11_threads() {
    static bool done = false;
    if (done) return;
    done = true;
    static const char* const names[] = {"libX11.so.6", nullptr};
    void* h = klib_open(names, "X11");
    int (*init_threads)() = nullptr;
    if (!h || !klib_symbol(h, "XInitThreads", (void**)&init_threads, "X11") || !init_threads())
        klog_printf("XInitThreads failed\n");
}

void sdl_loader_set_library_names(const char* const* names) {
    lib_names = names ? names : default_names;
    // Forgotten, not closed: the library may still hold threads or memory.
    loaded = false;
}
