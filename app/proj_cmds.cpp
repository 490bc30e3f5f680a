// app/proj_cmds.cpp: the project commands of the main window: save (overwrite question and
// the one-time backup copy), load by name, load, import, merge, the starting template, new
// project, and the "Export/import" menu with the WAV and MIDI exports. Declarations:
// proj_cmds.h; the export progress window: proj_props.cpp; session files: brenix_stack.cpp.
#include "app/proj_cmds.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_transport.h"
#include "app/net/module_ctls.h"
#include "app/proj_props.h"
#include "app/windows/app_prefs.h"
#include "app/windows/ctl_props.h"
#include "app/windows/module_props.h"
#include "app/pattern/pat_props.h"
#include "app/net/module_preview.h"
#include "app/pattern/pat_editor.h"
#include "app/windows/theremin.h"
#include "modules/control/metamodule.h"
#include "webserver/webserver.h"
#include "base/kfs_find.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/text_convert.h"
#include "base/undo.h"
#include "engine/brenix_action.h"
#include "engine/brenix_export_midi.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_load_reason.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/fdialog.h"
#include "widgets/label.h"
#include "widgets/popup.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_layout.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

constexpr uint8_t  LEAVING_BITS = 0x01 | 0x02 | 0x04 | 0x08;  // exit, restart and their kin
constexpr char     SONG_DIALOG[] = ".brenix_song_l";           // the file dialog of songs to load
constexpr uint32_t TEMPLATE_LOAD_FLAGS = BRENIX_LOAD_KEEP_NAME | BRENIX_LOAD_NO_VISUALISER |
                                         BRENIX_LOAD_FIRST_PATTERN | BRENIX_LOAD_KEEP_VERSION;

// [SECTION] Save and load by name

int save_proj_with_ui_info(const char* path, wm_window* main_win, kfs_safe_link link) {
    brenix_main_data* d = check_brenix_win(main_win, "save_proj_with_ui_info");
    if (!d || !d->engine) return -1;
    window_manager* wm = main_win->wm;
    get_cursor_position(main_win, &d->engine->patt, nullptr, &d->engine->patl);
    if (__atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) & LEAVING_BITS) return brenix_save_proj(path, 0, d->engine, link);
    show_status_message(brenix_get_string(112), 0, wm);
    int r = brenix_save_proj(path, 0, d->engine, link);
    hide_status_message(wm);
    if (r != 0 && path) edialog(brenix_get_string(438), kfs_get_filename_without_dir(path), wm);
    return r;
}

// The file dialog put the file on its recent list when it was chosen: only songs that load stay.
static void load_failed(const char* path, int reason, window_manager* wm) {
    fdialog_forget_recent(SONG_DIALOG, path);
    app_load_error(path, BRENIX_TEXT_LOAD_REASONS + (uint32_t)reason, wm);
}

static void set_proj_path(brenix_main_data* d, const char* path) {
    char* p = path ? kmem_strdup(path) : nullptr;
    kmem_free(d->proj_path);
    d->proj_path = p;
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
    int reason = BRENIX_REASON_NO_FILE;  // an empty path names no file, and nothing was loaded
    bool project = false;
    if (f || path[0]) {
        main_stop_timeline(main_win);
        if (!app_run.batch) show_status_message(brenix_get_string(113), 0, wm);
        if (!f) project = kfs_get_file_format(path, 0) == KFS_FILE_FMT_PROJECT;
        r = f ? brenix_load_proj_from_fd(f, load_flags, d->engine) : brenix_load_proj(path, load_flags, d->engine);
        reason = brenix_load_reason(r, d->engine);  // this load's own: the engine keeps only the last
    }
    if (r != 0) {
        hide_status_message(wm);
        if (path) load_failed(path, reason, wm);
        return r;
    }
    get_pat_props_data(main_win);
    if (load_flags & (BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS)) {
        if (!app_run.batch) module_ctls_reinit(main_win, 0);
        recalc_regions(wm);
        hide_status_message(wm);
        return 0;
    }
    // A song imported from a MIDI, XM or MOD file is no project file: Save must ask.
    if (path) set_proj_path(d, project ? path : nullptr);
    // The windows of one controller or module belong to the project that is gone.
    remove_ctl_props(main_win);
    remove_module_props(main_win);
    if (!app_run.batch) module_ctls_reinit(main_win, 0);
    recalc_regions(wm);
    set_edit_state(main_win, 0);
    d->edit_mode = 0;
    brenix_engine* e = d->engine;
    // The loader asked the timeline to centre on the song's start line (its centre request).
    if (d->pat_editor) set_cursor_position2(main_win, e->patn, e->patt, 0, e->patl);
    const char* name = d->engine->name;
    if (!app_run.batch && name && name[0] && !(load_flags & BRENIX_LOAD_KEEP_NAME))
        show_status_message(name, 2, wm);
    else
        hide_status_message(wm);
    return 0;
}

// [SECTION] Save

char* proj_backup_name(const char* path) {
    if (!path) return nullptr;
    const char* own = kfs_get_filename_without_dir(path);
    const char* dot = strrchr(own, '.');
    // A leading dot is a hidden file's name, not its extension.
    size_t keep = dot && dot > own ? (size_t)(dot - path) : strlen(path);
    // A name too long for the suffix keeps a shorter stem, cut before a character: the
    // folder takes no longer name.
    size_t own_room = NAME_MAX - strlen(".BACKUP.brenix"), dir = (size_t)(own - path);
    bool cut = keep - dir > own_room;
    if (cut) keep = dir + own_room;
    size_t size = keep + sizeof(".BACKUP.brenix");
    char* name = (char*)kmem_new(size, "proj_backup_name");
    if (!name) return nullptr;
    snprintf(name, size, "%.*s", (int)keep, path);
    if (cut) utf8_trim_partial(name + dir);
    strcat(name, ".BACKUP.brenix");
    return name;
}

// Whether the backup is still to be made: its name holds nothing, or an empty file (an older
// version's failed copy). A link is left alone, so the copy never writes where it points, and
// so is a FIFO, which would hold the save until something read it.
static bool backup_missing(const char* backup) {
    char* real = kfs_make_filename(backup, 1);
    struct stat st;
    bool missing = real && (lstat(real, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode) && st.st_size == 0);
    kmem_free(real);
    return missing;
}

// The first version of a project overwritten with "proj_backup" on stays in its backup.
static void make_backup(const char* path) {
    if (!kprofile_get_str_value("proj_backup", nullptr, nullptr)) return;
    char* backup = proj_backup_name(path);
    if (backup && backup_missing(backup) && kfs_copy_file(backup, path) != 0)
        klog_printf("save_proj(): backup %s not made\n", backup);
    kmem_free(backup);
}

static bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char* proj_file_name_proposal(const char* name) {
    if (!name) return nullptr;
    while (is_blank(*name)) name++;
    size_t n = strlen(name);
    while (n > 0 && is_blank(name[n - 1])) n--;
    if (n == 0) return nullptr;
    char* r = (char*)kmem_new(n + 1, "proj_file_name_proposal");
    if (!r) return nullptr;
    memcpy(r, name, n);
    r[n] = 0;
    return r;
}

void save_proj(int save_as, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "save_proj");
    if (!d || !d->engine || (save_as != 0 && save_as != 1)) return;
    window_manager* wm = main_win->wm;
    uint16_t id = main_win->id;
    remove_preview_module(main_win);
    char* path = nullptr;
    if (save_as == 0 && d->proj_path) {
        path = kmem_strdup(d->proj_path);
    } else {
        char* name = proj_file_name_proposal(d->engine->name);
        const char* chosen = fdialog(brenix_get_string(73), "brenix", ".brenix_song_s", name, 0, wm);
        kmem_free(name);
        if (chosen && chosen[0]) path = kmem_strdup(chosen);
    }
    if (!path || !is_same_window(main_win, id)) {
        kmem_free(path);
        return;
    }
    if (kfs_get_file_size(path) > 0) {
        if (dialog_overwrite(path, wm) != 0 || !is_same_window(main_win, id)) {
            kmem_free(path);
            return;
        }
        make_backup(path);
    }
    save_proj_with_ui_info(path, main_win);
    if (!d->proj_path || strcmp(d->proj_path, path) != 0) set_proj_path(d, path);
    kmem_free(path);
}

// [SECTION] Load, import, merge

void load_proj(wm_window* main_win, int import) {
    if (!check_brenix_win(main_win, "load_proj")) return;
    window_manager* wm = main_win->wm;
    const char* chosen = import ? fdialog(brenix_get_string(71), "mod/xm/mid/midi", SONG_DIALOG, nullptr,
                                          FDIALOG_FLAG_MUST_EXIST, wm)
                                : fdialog(brenix_get_string(70), "brenix/mod/xm/mid/midi", SONG_DIALOG, nullptr,
                                          FDIALOG_FLAG_MUST_EXIST, wm);
    if (!chosen || !chosen[0]) {
        hide_status_message(wm);
        return;
    }
    char* path = kmem_strdup(chosen);
    if (path) load_proj_with_name(path, 0, BRENIX_LOAD_AUTOSAVE, main_win);
    kmem_free(path);
}

void merge_proj(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "merge_proj");
    if (!d || !d->engine) return;
    window_manager* wm = main_win->wm;
    uint16_t id = main_win->id;
    const char* chosen = fdialog(brenix_get_string(72), "brenix/mod/xm/mid/midi", SONG_DIALOG, nullptr,
                                 FDIALOG_FLAG_MUST_EXIST, wm);
    if (!chosen || !chosen[0]) return;
    char* path = kmem_strdup(chosen);
    if (!path) return;
    int answer = dialog(brenix_get_string(72), nullptr, brenix_get_string(5), wm);
    static constexpr uint32_t merge_flags[] = {0x50, 0x60, 0x70};  // modules, patterns, all
    if (answer >= 0 && answer < 3 && is_same_window(main_win, id) &&
        load_proj_with_name(path, 0, merge_flags[answer], main_win) == 0) {
        undo_action a = {};
        a.type = BRENIX_ACTION_SNAPSHOT;
        undo_add_action(&a, &d->engine->undo);
        undo_next_level(&d->engine->undo);
    }
    kmem_free(path);
}

// [SECTION] Template and new project

void load_proj_template(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "load_proj_template");
    if (!d) return;
    const char* path = kprofile_get_str_value("template", nullptr, nullptr);
    if (path) {
        load_proj_with_name(path, 0, 0, main_win);
    } else {
        kfs_fd f = kfs_open_in_memory((void*)proj_template_data, proj_template_size);
        if (f) {
            load_proj_with_name(nullptr, f, TEMPLATE_LOAD_FLAGS, main_win);
            kfs_close(f);
        }
    }
    // The template is never overwritten by "Save project".
    set_proj_path(d, nullptr);
}

void new_proj(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "new_proj");
    if (!d || !d->engine) return;
    window_manager* wm = main_win->wm;
    uint16_t id = main_win->id;
    int answer = dialog(nullptr, brenix_get_string(423), brenix_get_string(4), wm);
    if (answer < 0 || answer > 1 || !is_same_window(main_win, id)) return;
    set_proj_path(d, nullptr);
    main_stop(main_win);
    brenix_engine* e = d->engine;
    int rate = e->freq;
    // The slot stays quiet while the record is rebuilt in place under the audio thread.
    brenix_engine_suspend(e);
    brenix_engine_deinit(e);
    memset(e, 0, sizeof(*e));
    brenix_engine_init(BRENIX_ENGINE_CREATE_PATTERN | BRENIX_ENGINE_NET_FLAG, rate, main_win, d->ss,
                       main_engine_callback, d, e);
    brenix_engine_resume(e);
    e->sels = 1;
    e->lgen = 1;
    e->scroll_request = 1;  // the timeline back at the start
    remove_ctl_props(main_win);
    remove_module_props(main_win);
    get_pat_props_data(main_win);
    module_ctls_reinit(main_win, 0);
    if (answer == 0) load_proj_template(main_win);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// [SECTION] Export and import

// Asks sample type and mode; true for Export.
static bool ask_wav_format(brenix_main_data* d, window_manager* wm) {
    dialog_item items[3] = {};
    items[0] = {DIALOG_ITEM_POPUP, 0, 0, d->export_type == BRENIX_EXPORT_FLOAT ? 1 : 0, 0,
                (char*)brenix_get_string(79), brenix_get_string(80), 1, 0, nullptr};
    items[1] = {DIALOG_ITEM_POPUP, 0, 0, d->export_mode, 0, (char*)brenix_get_string(81), brenix_get_string(82), 2, 0,
                nullptr};
    wm->opt_dialog_items = items;
    int answer = dialog(brenix_get_string(83), nullptr, brenix_get_string(2), wm);
    wm->opt_dialog_items = nullptr;
    if (answer != 0) return false;
    d->export_type = items[0].value == 1 ? BRENIX_EXPORT_FLOAT : BRENIX_EXPORT_INT16;
    if (items[1].value >= BRENIX_EXPORT_MIX && items[1].value <= BRENIX_EXPORT_TO_MODULE) d->export_mode = items[1].value;
    return true;
}

static void export_wav(brenix_main_data* d, const char* path, window_manager* wm) {
    wm_window* background = nullptr;
    if (brenix_export_is_speed_test(path)) {
        background = new_window("Export background", 0, 0, wm->desktop_xsize, wm->desktop_ysize, wm->color1, wm->root,
                                desktop_handler, wm);
        if (background) show_window(background);
    }
    wm_window* progress = export_wav_open(d->win);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    app_export_begin(d->engine);
    int r = brenix_export_to_wav(path, d->export_type, d->export_mode, d->engine->sels, export_wav_progress,
                                 progress ? progress->data : nullptr, d->engine);
    app_export_end();
    export_wav_close(progress, wm);
    if (background) remove_window(background, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    if (r < 0)
        edialog(brenix_get_string(438), kfs_get_filename_without_dir(path), wm);
    else if (background)
        edialog(nullptr, nullptr, wm);
}

static void export_midi(brenix_main_data* d, const char* path, window_manager* wm) {
    show_status_message(brenix_get_string(87), 0, wm);
    int r = brenix_export_to_midi(path, d->engine);
    hide_status_message(wm);
    if (r != 0) edialog(brenix_get_string(438), kfs_get_filename_without_dir(path), wm);
}

// Item 1 WAV, 2 MIDI: file dialog, overwrite question, export.
static void export_to_file(wm_window* main_win, int item) {
    brenix_main_data* d = (brenix_main_data*)main_win->data;
    window_manager* wm = main_win->wm;
    uint16_t id = main_win->id;
    if (item == 1 && !ask_wav_format(d, wm)) return;
    const char* chosen = item == 1 ? fdialog(brenix_get_string(84), "wav", ".brenix_song_w", nullptr, 0, wm)
                                   : fdialog(brenix_get_string(85), "mid/midi", ".brenix_song_m", nullptr, 0, wm);
    if (!chosen || !chosen[0] || !is_same_window(main_win, id)) return;
    char* path = kmem_strdup(chosen);
    if (!path) return;
    if (kfs_get_file_size(path) > 0 && (dialog_overwrite(path, wm) != 0 || !is_same_window(main_win, id))) {
        kmem_free(path);
        return;
    }
    main_stop(main_win);
    if (item == 1)
        export_wav(d, path, wm);
    else
        export_midi(d, path, wm);
    kmem_free(path);
}

void export_project(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "export_project");
    if (!d || !d->engine) return;
    window_manager* wm = main_win->wm;
    char items[512];
    snprintf(items, sizeof(items), "%s\n%s", brenix_get_string(76), brenix_get_string(77));
    int item = popup_menu(brenix_get_string(75), items, wm->pointer_x, wm->pointer_y - wm->button_ysize,
                          wm->menu_color, wm);
    switch (item) {
    case 0:  load_proj(main_win, 1); break;
    case 1:
    case 2:  export_to_file(main_win, item); break;
    case 3:  webserver_open(wm); break;
    default: break;
    }
}
