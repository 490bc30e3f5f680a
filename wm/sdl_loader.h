// wm/sdl_loader.h: the SDL library (and libX11 for XInitThreads), opened with dlopen when the
// program first starts SDL video or SDL audio, never linked: SDL brings some fifty desktop
// libraries that a command-line render would otherwise map and relocate at every start.
// Users: wm_device.cpp (video), wm_clipboard.cpp, sound/device_sdl.cpp (audio), the global
// deinit (base/kalmir_main.cpp). Main thread only.
#pragma once
#include <SDL2/SDL.h>

#include "base/klib.h"

// The entry points the program calls, each typed as SDL's header declares it.
#define SDL_LOADER_ENTRY_POINTS(X)                                                               \
    X(SDL_Init) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_Quit) X(SDL_WasInit)              \
    X(SDL_GetError) X(SDL_GetVersion) X(SDL_SetHint) X(SDL_GetHint) X(SDL_getenv) X(SDL_free)     \
    X(SDL_GetCurrentVideoDriver) X(SDL_GetDisplayDPI) X(SDL_CreateWindow) X(SDL_DestroyWindow)    \
    X(SDL_GetWindowSize) X(SDL_GetWindowFlags) X(SDL_GetWindowSurface)                             \
    X(SDL_UpdateWindowSurfaceRects) X(SDL_LockSurface) X(SDL_UnlockSurface) X(SDL_ShowCursor)     \
    X(SDL_CreateRenderer) X(SDL_DestroyRenderer) X(SDL_RenderCopy) X(SDL_RenderPresent)           \
    X(SDL_CreateTexture) X(SDL_DestroyTexture) X(SDL_UpdateTexture) X(SDL_SetTextureBlendMode)    \
    X(SDL_PollEvent) X(SDL_WaitEventTimeout) X(SDL_SetClipboardText) X(SDL_GetClipboardText)     \
    X(SDL_OpenAudio) X(SDL_PauseAudio) X(SDL_CloseAudio)

// The library's entry points; every field is set once the library is open.
struct sdl_library {
    SDL_LOADER_ENTRY_POINTS(KLIB_FIELD)
};

// Opens SDL ("libSDL2-2.0.so.0", then "libSDL2.so") unless it is open, and looks up every
// entry point; it stays open for the life of the process. The table, or NULL (logged: the
// library or the entry point that is missing) when it cannot be used; the next call tries again.
const sdl_library* sdl_loader_load();
// The table when the library is open, else NULL (never opens it).
const sdl_library* sdl_loader_get();
// Calls XInitThreads of libX11 (opened here, "libX11.so.6"), once per process; logs when the
// library or the call fails. Before SDL's video starts: SDL's X11 driver talks to the
// display from its own threads too.
void sdl_loader_init_x11_threads();
// Test hook: the library names to try, a NULL-ended list (NULL = the default list). It also
// forgets the open library, so the next sdl_loader_load opens again. Only while SDL is not
// started.
void sdl_loader_set_library_names(const char* const* names);
