// wm/wm_clipboard.cpp: the text clipboard hooks. With the SDL device's video running the
// text goes through SDL's clipboard (the desktop's); without a window (windowless device,
// no display) it lives in one process-local kmem block under a small mutex.
#include "wm/wm_clipboard.h"

#include <mutex>

#include "base/kmem.h"
#include "wm/sdl_loader.h"
#include "wm/wm.h"

static std::mutex clipboard_mutex;
static char*      clipboard_text = nullptr;  // kmem text, NULL when empty

// SDL's entry points while its video runs, else NULL.
static const sdl_library* desktop_clipboard() {
    const sdl_library* sdl = sdl_initialized ? sdl_loader_get() : nullptr;
    return sdl && sdl->SDL_WasInit(SDL_INIT_VIDEO) != 0 ? sdl : nullptr;
}

static int set_local(const char* text) {
    char* copy = nullptr;
    if (text && text[0]) {
        copy = kmem_strdup(text);
        if (!copy) return -1;
    }
    char* old;
    {
        std::lock_guard<std::mutex> lock(clipboard_mutex);
        old = clipboard_text;
        clipboard_text = copy;
    }
    kmem_free(old);
    return 0;
}

int wm_clipboard_set_text(window_manager*, const char* text) {
    if (const sdl_library* sdl = desktop_clipboard()) return sdl->SDL_SetClipboardText(text ? text : "") == 0 ? 0 : -1;
    return set_local(text);
}

char* wm_clipboard_get_text(window_manager*) {
    if (const sdl_library* sdl = desktop_clipboard()) {
        char* t = sdl->SDL_GetClipboardText();  // "" when empty; SDL's block
        char* copy = (t && t[0]) ? kmem_strdup(t) : nullptr;
        sdl->SDL_free(t);
        return copy;
    }
    std::lock_guard<std::mutex> lock(clipboard_mutex);
    return clipboard_text ? kmem_strdup(clipboard_text) : nullptr;
}

void wm_clipboard_clear(window_manager*) {
    set_local(nullptr);
}
