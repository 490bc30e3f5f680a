// base/kalmir_main.cpp: the engine main: the engine's own options, global init and
// deinit in their fixed order, and the runs (mailbox, window manager, application, main
// loop) with restart. The process entry is base/main.cpp.
//
// kalmir_main: help? -> options -> [global init] -> run: -cfg, banner, mbox, wm_init,
//   app_init, loop, app_deinit, wm_deinit -> restart? ([global deinit, init], run again)
//   -> [global deinit]
#include "base/kalmir_main.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/denormal.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmbox.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/text_convert.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "wm/sdl_loader.h"
#include "wm/wm.h"

// Results of one run.
enum run_result { RUN_FAILED, RUN_ENDED, RUN_RESTART };

// The state byte is also written by the signal handler and other threads.
static bool state_has(const window_manager* wm, uint8_t bit) {
    return (__atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) & bit) != 0;
}

static bool is_help_option(const char* arg) {
    return strcmp(arg, "/?") == 0 || strcmp(arg, "-?") == 0 || strcmp(arg, "--help") == 0;
}

// Reads "-id" into the record and returns the last "-cfg" text (or NULL); every other
// argument is the application's.
static const char* parse_engine_options(window_manager* wm) {
    const char* cfg = nullptr;
    for (int i = 1; i < wm->argc; i++) {
        const char* arg = wm->argv[i];
        if (!arg || arg[0] != '-') continue;
        if (i + 1 >= wm->argc) break;  // an option at the end has no value: ignored
        if (strcmp(arg, "-id") == 0) {
            wm->app_id = (uint32_t)string_to_int(wm->argv[++i]);
        } else if (strcmp(arg, "-cfg") == 0) {
            cfg = wm->argv[++i];
        }
    }
    return cfg;
}

static void global_init() {
    kmem_global_init();
    kfs_set_app_name(kalmir_app_info.name);  // names the configuration directory
    kfs_global_init();
    klog_global_init(kalmir_app_info.log_file);
    kprofile_global_init();
    kalmir_sound_global_init();
    kalmir_midi_global_init();
    denormal_global_init(kprofile_get_int_value("denorm", 0, nullptr));
    app_global_init();
}

static void global_deinit() {
    app_global_deinit();
    denormal_global_deinit();
    kalmir_midi_global_deinit();
    kalmir_sound_global_deinit();
    kprofile_global_deinit();
    kfs_global_deinit();
    kmem_print_usage();
    klog_global_deinit();  // the leak report below goes to stdout only
    kmem_global_deinit();
    if (sdl_initialized) {
        if (const sdl_library* sdl = sdl_loader_get()) sdl->SDL_Quit();
        sdl_initialized = 0;
    }
}

static void remove_mbox(window_manager* wm) {
    kmbox* mb = wm->mbox;
    wm->mbox = nullptr;
    kmbox_remove(mb);
}

static run_result run_once(window_manager* wm, const char* cfg) {
    if (cfg) kprofile_apply_config(cfg, '|', nullptr);
    klog_printf("Kalmir Engine / %s %s\n", __DATE__, __TIME__);

    wm->mbox = kmbox_new();
    if (!wm->mbox) {
        klog_printf("kalmir_main(): kmbox_new() failed\n");
        return RUN_FAILED;
    }
    if (wm_init(kalmir_app_info.title, kalmir_app_info.width, kalmir_app_info.height,
                kalmir_app_info.flags, wm) != 0) {
        klog_printf("kalmir_main(): wm_init() failed\n");
        remove_mbox(wm);
        return RUN_FAILED;
    }

    // An exit requested during start-up (a signal after wm_init cleared the state) ends
    // the run before the application starts; not wm_check_exit, whose idle step would
    // reach the application before app_init.
    int a = state_has(wm, WM_STATE_EXIT) ? -2 : app_init(wm);
    if (a != 0) {
        wm_deinit(wm);
        remove_mbox(wm);
        if (a == -2) return RUN_ENDED;
        klog_printf("kalmir_main(): app_init() error %d\n", a);
        return RUN_FAILED;
    }

    wm_event event = {};
    do {
        event_loop_step(&event, wm);
    } while (!wm_check_exit(wm));

    app_deinit(wm);
    wm_deinit(wm);
    remove_mbox(wm);
    return state_has(wm, WM_STATE_RESTART) ? RUN_RESTART : RUN_ENDED;
}

int kalmir_main(window_manager* wm, bool global) {
    if (wm->argc >= 2 && wm->argv[1] && is_help_option(wm->argv[1]) && kalmir_app_info.usage) {
        printf("%s\n", kalmir_app_info.usage);
        return 0;
    }
    const char* cfg = parse_engine_options(wm);

    if (global) global_init();
    run_result r;
    while ((r = run_once(wm, cfg)) == RUN_RESTART) {
        if (global) {
            global_deinit();
            global_init();
        }
    }
    if (global) global_deinit();
    return r == RUN_FAILED ? 1 : 0;
}

void handle_exit_signal(int sig) {
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) wm_request_exit(&wm_global);
}
