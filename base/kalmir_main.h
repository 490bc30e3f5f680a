// base/kalmir_main.h: the engine main: the application's static description record, the
// hooks the application supplies, and the entry that runs global init, the runs and the
// global deinit. The process entry itself is base/main.cpp.
#pragma once
#include <cstdint>

struct window_manager;
struct wm_event;

// The application's static description; the application defines the one instance.
struct kalmir_app_info_t {
    const char*        webserver_name;  // server name the HTTP file server sends
    const char*        usage;           // printed by "/?", "-?" and "--help"
    uint32_t           flags;           // window-manager flags for wm_init
    int32_t            height;          // initial window height in pixels
    int32_t            width;           // initial window width in pixels
    const char*        log_file;        // virtual path of the log file
    void*              reserved[3];     // always NULL
    const char* const* config_files;    // virtual paths in order of preference, NULL-ended
    const char*        name;            // names the configuration directory and the JACK client
    const char*        title;           // title of the main window
};
extern const kalmir_app_info_t kalmir_app_info;

// Hooks of the application, called by kalmir_main.
int app_global_init();
int app_global_deinit();
int app_init(window_manager* wm);
int app_deinit(window_manager* wm);
// Sees every delivered event first and the frame event once per frame tick; non-zero =
// handled (no window gets it).
int app_global_event_handler(wm_event* event, window_manager* wm);

int  kalmir_main(window_manager* wm, bool global);  // 0 ok or help, 1 failed start
void handle_exit_signal(int sig);
