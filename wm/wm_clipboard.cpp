// wm/wm_clipboard.cpp: the text clipboard hooks. For now the text lives in one process-local
// kmem block under a small mutex; bound to the SDL clipboard when the device layer lands.
#include "wm/wm_clipboard.h"

#include <mutex>

#include "base/kmem.h"

static std::mutex clipboard_mutex;
static char*      clipboard_text = nullptr;  // kmem text, NULL when empty

int wm_clipboard_set_text(window_manager*, const char* text) {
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

char* wm_clipboard_get_text(window_manager*) {
    std::lock_guard<std::mutex> lock(clipboard_mutex);
    return clipboard_text ? kmem_strdup(clipboard_text) : nullptr;
}

void wm_clipboard_clear(window_manager* wm) {
    wm_clipboard_set_text(wm, nullptr);
}
