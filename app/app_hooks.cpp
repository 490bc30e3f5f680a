// app/app_hooks.cpp: the application's static description (kalmir_app_info) and its four
// hooks. Until the application shell lands the hooks bring nothing up, so a run is an
// empty event loop; "clearall" already works, as it needs no windows.
#include "app/app_hooks.h"

#include <cstring>

#include "base/kfs_find.h"
#include "base/kprofile.h"
#include "wm/wm.h"

static const char* const config_files[] = {
    "1:/brenix_config.txt",
    "2:/brenix_config.txt",
    "1:/brenix_config.ini",
    "2:/brenix_config.ini",
    nullptr,
};

static const char usage_text[] =
    BRENIX_NAME " " BRENIX_VERSION "\n"
    "Usage: brenix [options] [filename]\n"
    "Options:\n"
    "  -?, /?, --help  show this help\n"
    "  clearall        reset all settings\n"
    "  -id <appid>     instance id (also names the session files)\n"
    "  -cfg <config>   profile overrides: OPTION1=VALUE|OPTION2=VALUE|...\n"
    "  -v <volume>     volume in percent (at most 400)\n"
    "  -t <line>       start position (line)\n"
    "  -p              play\n"
    "  -of <format>    export format: wav16 (default) or wav32\n"
    "  -o <filename>   render the project to a WAV file and quit\n"
    "                  (\"exporttest\": measure the speed only; \".\": name from the source file)";

extern const kalmir_app_info_t kalmir_app_info = {
    BRENIX_NAME " webserver " __DATE__,
    usage_text,
    0x4001,
    600,
    800,
    "3:/brenix_log.txt",
    {nullptr, nullptr, nullptr},
    config_files,
    BRENIX_NAME,
    BRENIX_NAME " " BRENIX_VERSION " (" __DATE__ ")",
};

int app_global_init() {
    return 0;
}

int app_global_deinit() {
    return 0;
}

// "clearall" anywhere among the arguments: remove the support files and every
// configuration file, and end the start-up without windows.
static bool clear_all_requested(const window_manager* wm) {
    for (int i = 1; i < wm->argc; i++) {
        if (wm->argv[i] && strcmp(wm->argv[i], "clearall") == 0) return true;
    }
    return false;
}

// The application shell replaces this with its real start (sound stream, windows,
// command-line file).
int app_init(window_manager* wm) {
    if (clear_all_requested(wm)) {
        kfs_remove_support_files(".brenix_");
        kprofile_remove_all_files();
        return -2;
    }
    return 0;
}

int app_deinit(window_manager* wm) {
    (void)wm;
    return 0;
}

// With no main window there is nothing to lose: closing the program's window quits at once.
int app_global_event_handler(wm_event* event, window_manager* wm) {
    if (event->type != WM_EVT_QUIT) return 0;
    wm_request_exit(wm);
    return 1;
}
