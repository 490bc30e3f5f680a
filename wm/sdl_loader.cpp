// wm/sdl_loader.cpp: opens SDL with dlopen on first use and looks up its entry points, so a
// process that never starts SDL video or audio never maps SDL and the libraries it needs.
// A library that is missing fails the start as SDL's own failure does. Table: sdl_loader.h.
#include "wm/sdl_loader.h"

#include <dlfcn.h>

#include "base/klog.h"

// The runtime library's soname first, then the development name.
static const char* const default_names[] = {"libSDL2-2.0.so.0", "libSDL2.so", nullptr};

static const char* const* lib_names = default_names;
static sdl_library        table;
static bool               loaded = false;

// One entry point into its field; false (logged) when the library lacks it.
static bool look_up(void* h, const char* name, void** field) {
    *field = dlsym(h, name);  // a function pointer written through void*, as POSIX has it
    if (!*field) klog_printf("SDL: function %s() not found in the library\n", name);
    return *field != nullptr;
}

// Every entry point of h into t; false at the first one missing.
static bool look_up_all(void* h, sdl_library* t) {
#define SDL_LOADER_LOOK_UP(name) \
    if (!look_up(h, #name, (void**)&t->name)) return false;
    SDL_LOADER_ENTRY_POINTS(SDL_LOADER_LOOK_UP)
#undef SDL_LOADER_LOOK_UP
    return true;
}

const sdl_library* sdl_loader_load() {
    if (loaded) return &table;
    void* h = nullptr;
    for (const char* const* n = lib_names; !h && *n; n++) h = dlopen(*n, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        klog_printf("SDL: can't open the SDL library: %s\n", why ? why : "not found");
        return nullptr;
    }
    // Not closed on failure either: the loader keeps a library that is open anyway.
    if (!look_up_all(h, &table)) return nullptr;
    loaded = true;
    return &table;
}

const sdl_library* sdl_loader_get() { return loaded ? &table : nullptr; }

void sdl_loader_init_x11_threads() {
    static bool done = false;
    if (done) return;
    done = true;
    void* h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    int (*init_threads)() = h ? (int (*)())dlsym(h, "XInitThreads") : nullptr;
    if (!init_threads || !init_threads()) klog_printf("XInitThreads failed\n");
}

void sdl_loader_set_library_names(const char* const* names) {
    lib_names = names ? names : default_names;
    // Forgotten, not closed: the library may still hold threads or memory.
    loaded = false;
}
