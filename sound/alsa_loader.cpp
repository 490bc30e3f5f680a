// sound/alsa_loader.cpp: opens alsa-lib at its first use and looks up its entry points; the
// library's error printer goes to the log. Table: alsa_loader.h.
#include "sound/alsa_loader.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "base/klog.h"

static alsa_library      table;
static std::atomic<bool> opened{false};

// alsa-lib's error printer writes to the terminal ("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate)
// Unknown PCM ..."); its messages go to the log instead.
static void error_to_log(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (err) klog_printf("ALSA lib %s:%d:(%s) %s: %s\n", file, line, function, text, table.snd_strerror(err));
    else klog_printf("ALSA lib %s:%d:(%s) %s\n", file, line, function, text);
}

static const alsa_library* open_library() {
    static const char* const names[] = {"libasound.so.2", "libasound.so", nullptr};
    const char* what = "ALSA";
    alsa_library* t = &table;
    void* h = klib_open(names, what);
    if (!h || !(true ALSA_ENTRY_POINTS(KLIB_LOOK_UP))) return nullptr;
    t->snd_lib_error_set_handler(error_to_log);
    opened.store(true, std::memory_order_release);
    return t;
}

const alsa_library* alsa_lib() {
    static const alsa_library* const lib = open_library();
    return lib;
}

void alsa_loader_quiet(bool on) {
    if (opened.load(std::memory_order_acquire)) alsa_lib()->snd_lib_error_set_handler(on ? error_to_log : nullptr);
}
