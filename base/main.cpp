// base/main.cpp: the process entry: exit signals, the one window_manager record, and the
// engine main. Exit status: 1 after a failed start, else the record's exit code.
#include <csignal>
#include <cstring>

#include "base/kalmir_main.h"
#include "wm/wm.h"

static void install_exit_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handle_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // the handler only sets a flag; interrupted calls go on
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);  // a closed terminal ends the run as Ctrl+C does, not at once
}

int main(int argc, char** argv) {
    install_exit_signals();
    memset((void*)&wm_global, 0, sizeof(wm_global));
    wm_global.argc = argc;
    wm_global.argv = argv;
    // A failed start must not look like success to the caller (scripts, -o exports).
    if (kalmir_main(&wm_global, true) != 0) return 1;
    return wm_global.exit_code;
}
