// app/brenix_stack.cpp: the window stack of session files. Level 0 is the session that
// keeps the work between runs (autosave, exit save, restore at the next start); level n
// holds the outer project while a project nested in a MetaModule is edited in the main
// window. Saves are atomic (kfs_safe_open), so a failed save keeps the file that was
// there: nothing here deletes a session file after a failed write. The previous run's
// session is deleted only by an explicit No to the restore question; while the question is
// open nothing writes the files, and when it ends unanswered they stay the previous run's
// until this run saves work of its own (they are set aside first). Declarations:
// brenix_stack.h; loading and saving by name: proj_cmds.cpp.
//
// push: save level n -> save the inner engine as n + 1 -> load n + 1 (pointer n + 1)
// pop:  save level n -> load n - 1 (pointer n - 1) -> marked MetaModule <- level n file
#include "app/brenix_stack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_menu.h"
#include "app/proj_cmds.h"
#include "app/windows/app_prefs.h"
#include "app/net/module_preview.h"
#include "app/windows/theremin.h"
#include "modules/control/metamodule.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "sound/kalmir_sound.h"
#include "widgets/dialog.h"
#include "widgets/wm_string.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

constexpr int AUTOSAVE_RETRY_MS = 10000;  // a held pointer or a recording delays the save
constexpr int KEPT_NAMES = 100;           // "_kept", "_kept2" .. "_kept100"
constexpr int ANSWER_YES = 0;             // the restore question's buttons
constexpr int ANSWER_NO = 1;

// [SECTION] Names and depth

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

static bool level_exists(wm_window* main_win, int level) {
    char* name = brenix_stack_get_name(main_win, level);
    kfs_fd f = name ? kfs_open(name, "rb") : 0;
    kmem_free(name);
    if (f) kfs_close(f);
    return f != 0;
}

static bool file_has_content(const char* path) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return false;
    bool some = kfs_getc(f) >= 0;
    kfs_close(f);
    return some;
}

// Moves a session file out of the stack, under the same name with "_kept" (or "_kept2" and
// on, never over a file kept earlier) before ".brenix". The new name (kmem), or NULL.
static char* move_aside(const char* name) {
    size_t stem = strlen(name) - strlen(".brenix");
    size_t size = stem + 32;
    char* kept = (char*)kmem_new(size, "kept session name");
    if (!kept) return nullptr;
    for (int i = 1; i <= KEPT_NAMES; i++) {
        if (i == 1) snprintf(kept, size, "%.*s_kept.brenix", (int)stem, name);
        else snprintf(kept, size, "%.*s_kept%d.brenix", (int)stem, name, i);
        if (kfs_rename_new(name, kept) == 0) {
            klog_printf("Session file kept as %s\n", kept);
            return kept;
        }
        if (errno != EEXIST) break;
    }
    klog_printf("move_aside(): %s stays where it is (errno %d)\n", name, errno);
    kmem_free(kept);
    return nullptr;
}

// A session file that cannot be used any more is moved out of the stack and the user is
// told where: the work in it is not lost.
static void keep_file_aside(const char* name, window_manager* wm) {
    char* kept = move_aside(name);
    edialog(brenix_get_string(437), kept ? kept : name, wm);
    kmem_free(kept);
}

// The previous run's session, left so by an unanswered restore question, goes out of the
// stack before this run's first session save: every level file under a kept name (the log
// tells which). 0, or -1 while a level file is still in the way.
static int set_held_session_aside(brenix_main_data* d) {
    int r = 0;
    for (int level = 0; level < BRENIX_STACK_LEVELS; level++) {
        if (!level_exists(d->win, level)) continue;  // past a gap too: a push would write over it
        char* name = brenix_stack_get_name(d->win, level);
        char* kept = name ? move_aside(name) : nullptr;
        if (!kept) r = -1;
        kmem_free(kept);
        kmem_free(name);
    }
    if (r == 0) d->session_hold = BRENIX_SESSION_OWN;
    return r;
}

void brenix_stack_reinit_ui(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_reinit_ui");
    if (!d || !d->back_button) return;
    int changed = d->stack_ptr >= 1 ? clear_window_hidden(d->back_button) : set_window_hidden(d->back_button);
    if (!changed) return;
    recalc_regions(main_win->wm);
    draw_window(main_win->wm->root, main_win->wm);
}

void brenix_stack_init(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_init");
    if (!d) return;
    int n = 0;
    if (level_exists(main_win, 0))
        while (n + 1 < BRENIX_STACK_LEVELS && level_exists(main_win, n + 1)) n++;
    d->stack_ptr = n;
    for (char*& p : d->stack_paths) {
        kmem_free(p);
        p = nullptr;
    }
    brenix_stack_reinit_ui(main_win);
    klog_printf("Stack ptr: %d\n", n);
}

void brenix_stack_clear(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_clear");
    if (!d) return;
    for (int i = 0; i <= d->stack_ptr && i < BRENIX_STACK_LEVELS; i++) {
        char* name = brenix_stack_get_name(main_win, i);
        if (name) kfs_remove_file(name);
        kmem_free(name);
    }
    d->stack_ptr = 0;
    brenix_stack_reinit_ui(main_win);
    klog_printf("Stack is clean\n");
}

// [SECTION] Push and pop

// Every session save goes through here: nothing is written while the restore question is
// open, and a held previous session is set aside first.
static int save_level(wm_window* main_win, int level) {
    brenix_main_data* d = (brenix_main_data*)main_win->data;
    if (d->session_hold == BRENIX_SESSION_ASKING) {
        klog_printf("save_level(): the restore question is open; the session files stay as they are\n");
        return -1;
    }
    if (d->session_hold == BRENIX_SESSION_HELD && set_held_session_aside(d) != 0) return -1;
    char* name = brenix_stack_get_name(main_win, level);
    int r = name ? save_proj_with_ui_info(name, main_win, KFS_SAFE_REPLACE_LINK) : -1;
    kmem_free(name);
    return r;
}

static void set_proj_path(brenix_main_data* d, const char* path) {
    char* p = path ? kmem_strdup(path) : nullptr;
    kmem_free(d->proj_path);
    d->proj_path = p;
}

int brenix_stack_push(brenix_engine* inner, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_push");
    if (!d || !d->engine || !inner) return -1;
    window_manager* wm = main_win->wm;
    int n = d->stack_ptr;
    if (n + 1 >= BRENIX_STACK_LEVELS) {
        klog_printf("brenix_stack_push(): the stack is full (%d levels)\n", BRENIX_STACK_LEVELS);
        edialog(brenix_get_string(437), "32 levels", wm);
        return -1;
    }
    if (save_level(main_win, n) != 0) return -1;
    char* next = brenix_stack_get_name(main_win, n + 1);
    if (!next) return -1;
    char* path = d->proj_path ? kmem_strdup(d->proj_path) : nullptr;
    kmem_free(d->stack_paths[n]);
    d->stack_paths[n] = path;
    d->stack_ptr = n + 1;
    show_status_message(brenix_get_string(112), 0, wm);
    int r = brenix_save_proj(next, 0, inner, KFS_SAFE_REPLACE_LINK);
    hide_status_message(wm);
    if (r != 0) edialog(brenix_get_string(438), kfs_get_filename_without_dir(next), wm);
    if (r == 0) r = load_proj_with_name(next, 0, 0, main_win);
    if (r != 0) {
        // Nothing was opened from it: a left-over level file would be taken for a session.
        kfs_remove_file(next);
        kmem_free(next);
        d->stack_ptr = n;
        return r;
    }
    kmem_free(next);
    set_proj_path(d, nullptr);
    brenix_stack_reinit_ui(main_win);
    klog_printf("Stack push %d\n", d->stack_ptr);
    return 0;
}

// The edited project goes back into the MetaModule marked for it; when there is none, or
// it cannot take the file, the file is kept aside and the user told where.
static void return_to_module(wm_window* main_win, const char* name) {
    brenix_main_data* d = (brenix_main_data*)main_win->data;
    msynth_net* net = d->engine->net;
    int mod = metamodule_find_stack_edit(net);  // -2: several marked, none is written
    int r = -1;
    if (mod >= 0) {
        metamodule_set_stack_edit((uint32_t)mod, false, net);
        if (net->mods[mod].handler == msynth_metamodule) r = metamodule_load(name, mod, net);
    }
    if (r == 0) {
        kfs_remove_file(name);
        return;
    }
    klog_printf("brenix_stack_pop(): the edited project has no MetaModule to go to (%d, %d)\n", mod, r);
    keep_file_aside(name, main_win->wm);
}

int brenix_stack_pop(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_pop");
    if (!d || !d->engine || d->stack_ptr < 1) return -1;
    int n = d->stack_ptr;
    if (save_level(main_win, n) != 0) return -1;
    char* outer = brenix_stack_get_name(main_win, n - 1);
    char* inner = brenix_stack_get_name(main_win, n);
    int r = outer && inner ? load_proj_with_name(outer, 0, BRENIX_LOAD_AUTOSAVE, main_win) : -1;
    if (r == 0) {
        // Only a loaded outer project moves the pointer: otherwise the next autosave would
        // write the nested project over the outer one.
        d->stack_ptr = n - 1;
        set_proj_path(d, d->stack_paths[n - 1]);
        d->engine->session_changed = 1;
        return_to_module(main_win, inner);
        brenix_stack_reinit_ui(main_win);
        klog_printf("Stack pop %d\n", d->stack_ptr);
    }
    kmem_free(outer);
    kmem_free(inner);
    return r;
}

// [SECTION] Exit save and autosave

// What a session save compares with the values it stored last: undo actions, controller
// events, and the changes neither of them counts (msynth_count_change: a Sampler's samples
// and envelopes, panel edits, project properties). Reading them costs three loads.
struct session_counts {
    int32_t actions;
    int32_t ctl_events;
    int32_t data_changes;
};

static session_counts counts_now(const brenix_engine* e) {
    return {e->action_counter, (int32_t)e->net->ctl_event_counter, (int32_t)msynth_get_change_count(e->net)};
}

static bool counts_saved(const session_counts& c, const brenix_engine* e) {
    return c.actions == e->saved_action_counter && c.ctl_events == e->saved_net_changes &&
           c.data_changes == e->saved_data_changes;
}

static void store_counts(const session_counts& c, brenix_engine* e) {
    e->saved_action_counter = c.actions;
    e->saved_net_changes = c.ctl_events;
    e->saved_data_changes = c.data_changes;
}

static bool session_unchanged(brenix_main_data* d) {
    brenix_engine* e = d->engine;
    return e->undo.current == 0 && !e->session_changed && d->stack_ptr <= 0 && counts_saved(counts_now(e), e);
}

void brenix_stack_try_save_last_session(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "brenix_stack_try_save_last_session");
    // A batch render leaves the user's session files alone.
    if (!d || !d->engine || !d->engine->net || app_run.batch || session_unchanged(d)) return;
    // The run ends: a file auditioned in the module dialog is no part of the project, as for
    // the user's own save.
    remove_preview_module(main_win);
    save_level(main_win, d->stack_ptr);
}

void brenix_autosave_timer(void* user_data, wm_timer* timer, window_manager* wm) {
    brenix_main_data* d = (brenix_main_data*)user_data;
    brenix_engine* e = d->engine;
    if (!e || !e->net) return;
    session_counts now = counts_now(e);
    if (counts_saved(now, e)) return;
    // An export renders this engine on its worker: the file would be written mid-change. The
    // restore question has yet to say whose the files are. A module auditioned in the open
    // file dialog would be saved as the user's and come back as a module at the next start.
    if (e->recording || app_held_pointers(wm) || app_export_running() || d->session_hold == BRENIX_SESSION_ASKING ||
        module_preview_exists(d->win)) {
        timer->period = AUTOSAVE_RETRY_MS;
        return;
    }
    timer->period = d->autosave_ms;
    if (save_level(d->win, d->stack_ptr) != 0) {
        klog_printf("Autosave failed; the next period tries again\n");
        return;
    }
    store_counts(now, e);
}

void brenix_autosave_start(brenix_main_data* d, window_manager* wm) {
    d->autosave_timer = -1;
    d->autosave_ms = kprofile_get_int_value("autosave", 0, nullptr) * 60000;
    if (d->autosave_ms > 0) d->autosave_timer = add_timer(brenix_autosave_timer, d, d->autosave_ms, wm);
}

// [SECTION] Start of a run

// Loads the session of the current level. The file stays on disk until the next session
// save replaces it, so a crash before the first autosave loses nothing.
static bool restore_level(brenix_main_data* d, const char* name) {
    wm_window* main_win = d->win;
    window_manager* wm = main_win->wm;
    uint16_t id = main_win->id;
    kfs_fd f = kfs_open(name, "rb");
    int r = f ? load_proj_with_name(nullptr, f, BRENIX_LOAD_AUTOSAVE, main_win) : -1;
    if (f) kfs_close(f);
    if (!is_same_window(main_win, id)) return false;
    if (r != 0) {
        keep_file_aside(name, wm);
        return false;
    }
    kmem_free(d->proj_path);
    d->proj_path = nullptr;
    d->engine->session_changed = 1;
    klog_printf("Session restored from %s\n", name);
    return true;
}

// The question does not hold the window: while it is open nothing writes the session files,
// whose they are is for the answer to say. The button, or -1 when it ended without one.
static int ask_restore(brenix_main_data* d) {
    d->session_hold = BRENIX_SESSION_ASKING;
    klog_printf("Asking whether to restore the previous session\n");
    return dialog(nullptr, brenix_get_string(432), wm_get_string(3), d->win->wm);
}

// Neither Yes nor No (an exit request or a signal ended the question, or it was closed): the
// files stay the previous run's, for the next start to ask about; this run's stack is empty.
static void hold_session(brenix_main_data* d) {
    d->session_hold = BRENIX_SESSION_HELD;
    d->stack_ptr = 0;
    brenix_stack_reinit_ui(d->win);
    klog_printf("The restore question ended without an answer: the session files are kept\n");
}

// What the start left in the window (the starting project, or what a song that failed to load
// left) is no work of the user's: only a change from here on makes a session save.
static void mark_start_saved(brenix_engine* e) {
    if (!e || !e->net) return;
    e->session_changed = 0;
    store_counts(counts_now(e), e);
}

// On the first run of the process the user is asked (unless the profile says to restore
// always); after a restart the session is this process's own and comes back silently. Only
// an explicit No deletes the session files.
static bool restore_session(brenix_main_data* d) {
    wm_window* main_win = d->win;
    char* name = brenix_stack_get_name(main_win, d->stack_ptr);
    if (!name) return false;
    bool restored = false;
    if (file_has_content(name)) {
        bool ask = app_run.first_run && !kprofile_get_str_value("auto_session_restore", nullptr, nullptr);
        uint16_t id = main_win->id;
        int answer = ask ? ask_restore(d) : ANSWER_YES;
        if (!is_same_window(main_win, id)) {
            kmem_free(name);
            return true;
        }
        d->session_hold = BRENIX_SESSION_OWN;
        if (answer == ANSWER_YES) {
            restored = restore_level(d, name);
        } else if (answer == ANSWER_NO) {
            brenix_stack_clear(main_win);
        } else {
            hold_session(d);
        }
    }
    kmem_free(name);
    return restored;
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
    uint16_t id = main_win->id;
    brenix_stack_init(main_win);
    if (d->skip_restore) {
        brenix_stack_clear(main_win);
        return;
    }
    if (!restore_session(d)) {
        if (!is_same_window(main_win, id)) return;
        load_proj_template(main_win);
        if (is_same_window(main_win, id) && d->session_hold == BRENIX_SESSION_HELD) mark_start_saved(d->engine);
    }
    if (!is_same_window(main_win, id)) return;
    if (kprofile_get_int_value("startmsg", 0, nullptr) < 1) {
        kprofile_set_int_value("startmsg", 1, nullptr);
        kprofile_save(nullptr);
        main_menu_op(main_win, MAIN_MENU_HELP);
    }
    if (version_banner_pending) {
        version_banner_pending = false;
        show_banner(d);
    }
}
