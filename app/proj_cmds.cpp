// app/proj_cmds.cpp: loading and saving the main window's project by name, the session file
// that keeps the work between runs (level 0 of the window stack), and the start of a run.
// Declarations: proj_cmds.h.
#include "app/proj_cmds.h"

#include <cstdio>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_text.h"
#include "app/main_transport.h"
#include "app/brenix_main.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "sound/kalmir_sound.h"
#include "widgets/dialog.h"
#include "widgets/wm_string.h"
#include "wm/wm_layout.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

constexpr uint8_t LEAVING_BITS = 0x01 | 0x02 | 0x04 | 0x08;  // exit, restart and their kin

// [SECTION] Save and load by name

int save_proj_with_ui_info(const char* path, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "save_proj_with_ui_info");
    if (!d || !d->engine) return -1;
    window_manager* wm = main_win->wm;
    // The pattern editor's cursor is the engine's saved cursor until the editor keeps its own.
    if (__atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) & LEAVING_BITS) return brenix_save_proj(path, 0, d->engine);
    show_status_message(brenix_get_string(112), 0, wm);
    int r = brenix_save_proj(path, 0, d->engine);
    hide_status_message(wm);
    if (r != 0 && path) edialog(brenix_get_string(438), kfs_get_filename_without_dir(path), wm);
    return r;
}

static void load_failed(const char* path, window_manager* wm) {
    if (app_run.batch)
        app_batch_error(brenix_get_string(437), path, wm);
    else
        edialog(brenix_get_string(437), kfs_get_filename_without_dir(path), wm);
}

int load_proj_with_name(const char* path, kfs_fd f, uint32_t load_flags, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "load_proj_with_name");
    if (!d || !d->engine) return -1;
    window_manager* wm = main_win->wm;
    if (!f && !path) {
        hide_status_message(wm);
        return -1;
    }
    int r = -1;
    if (f || path[0]) {
        main_stop_timeline(main_win);
        if (!app_run.batch) show_status_message(brenix_get_string(113), 0, wm);
        r = f ? brenix_load_proj_from_fd(f, load_flags, d->engine) : brenix_load_proj(path, load_flags, d->engine);
    }
    if (r != 0) {
        hide_status_message(wm);
        if (path) load_failed(path, wm);
        return r;
    }
    if (load_flags & (BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS)) {
        recalc_regions(wm);
        hide_status_message(wm);
        return 0;
    }
    if (path) {
        char* p = kmem_strdup(path);
        kmem_free(d->proj_path);
        d->proj_path = p;
    }
    recalc_regions(wm);
    d->edit_mode = 0;
    const char* name = d->engine->name;
    if (!app_run.batch && name && name[0] && !(load_flags & BRENIX_LOAD_KEEP_NAME))
        show_status_message(name, 2, wm);
    else
        hide_status_message(wm);
    return 0;
}

// [SECTION] Session file

char* brenix_stack_get_name(wm_window* main_win, int level) {
    if (!check_brenix_win(main_win, "brenix_stack_get_name")) return nullptr;
    char name[96];
    int n = snprintf(name, sizeof(name), "1:/.brenix_prev_session");
    uint32_t id = main_win->wm->app_id;
    if (id) n += snprintf(name + n, sizeof(name) - n, "_%x_", id);
    if (level) n += snprintf(name + n, sizeof(name) - n, "%d", level);
    snprintf(name + n, sizeof(name) - n, ".brenix");
    return kmem_strdup(name);
}

static bool session_unchanged(brenix_main_data* d) {
    brenix_engine* e = d->engine;
    return e->undo.current == 0 && !e->session_changed && d->stack_ptr <= 0 &&
           e->action_counter == e->saved_action_counter &&
           (int32_t)e->net->ctl_event_counter == e->saved_net_changes;
}

void brenix_stack_try_save_last_session(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_try_save_last_session");
    // A batch render leaves the user's session files alone.
    if (!d || !d->engine || !d->engine->net || app_run.batch || session_unchanged(d)) return;
    char* name = brenix_stack_get_name(main_win, d->stack_ptr);
    if (!name) return;
    if (save_proj_with_ui_info(name, main_win) != 0) kfs_remove_file(name);
    kmem_free(name);
}

static bool file_has_content(const char* path) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return false;
    bool some = kfs_getc(f) >= 0;
    kfs_close(f);
    return some;
}

// The session of level 0: on the first run of the process the user is asked (unless the
// profile says to restore always); after a restart it is this process's own and comes back.
static void restore_session(brenix_main_data* d) {
    wm_window* main_win = d->win;
    window_manager* wm = main_win->wm;
    char* name = brenix_stack_get_name(main_win, 0);
    if (!name) return;
    if (file_has_content(name)) {
        bool ask = app_run.first_run && !kprofile_get_str_value("auto_session_restore", nullptr, nullptr);
        uint16_t id = main_win->id;
        if (ask && dialog(nullptr, brenix_get_string(432), wm_get_string(3), wm) != 0) {
            if (is_same_window(main_win, id)) kfs_remove_file(name);
        } else if (is_same_window(main_win, id)) {
            if (load_proj_with_name(name, 0, BRENIX_LOAD_AUTOSAVE, main_win) == 0 && is_same_window(main_win, id)) {
                kmem_free(d->proj_path);
                d->proj_path = nullptr;
                d->engine->session_changed = 1;
            }
            kfs_remove_file(name);
        }
    }
    kmem_free(name);
}

static void show_banner(brenix_main_data* d) {
    window_manager* wm = d->win->wm;
    show_status_message(BRENIX_NAME "\n" BRENIX_VERSION "\n" __DATE__, 4, wm);
    klog_printf("%s %s %s %s; driver: %s; %s; sample rate: %d; ARCH: %s%s; OS: %s\n", BRENIX_NAME,
                BRENIX_VERSION, __DATE__, __TIME__, kalmir_sound_get_driver_display_name(d->ss),
                "32bit floating-point", d->engine && d->engine->net ? d->engine->freq : 0, "x86_64", "",
                "linux");
}

void brenix_did_finish_launching(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_did_finish_launching");
    if (!d || !d->engine) return;
    d->stack_ptr = 0;
    if (d->skip_restore) {
        char* name = brenix_stack_get_name(main_win, 0);
        if (name) kfs_remove_file(name);
        kmem_free(name);
        return;
    }
    uint16_t id = main_win->id;
    restore_session(d);
    if (!is_same_window(main_win, id)) return;
    if (version_banner_pending) {
        version_banner_pending = false;
        show_banner(d);
    }
}
