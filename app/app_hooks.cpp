// app/app_hooks.cpp: the application's static description (kalmir_app_info) and its hooks
// for the engine main: global init and deinit, app_init and app_deinit around each run, the
// global event handler, and the console progress of the "-o" render.
//
// app_init: command line -> (clearall) -> theme -> shortcuts -> Desktop, shown at once ->
//   sound stream -> main window -> (colour theme window after its restart) -> (first run of
//   the process only: the command line's file, options and the "-o" render, which ends the
//   run) -> session and banner -> the whole window drawn once (drawing is held from the
//   Desktop's frame on)
#include "app/app_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/app_cmdline.h"
#include "app/app_frame.h"
#include "app/brenix_text.h"
#include "app/brenix_main.h"
#include "app/brenix_stack.h"
#include "app/net/module_ops.h"
#include "app/proj_cmds.h"
#include "base/kfs_find.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/text_convert.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_load_reason.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_transport.h"
#include "sound/kalmir_sound.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/prefs.h"
#include "widgets/wm_string.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_theme.h"
#include "wm/wm_window.h"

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

// [SECTION] Process-wide state (main thread only)

bool clear_settings_on_restart = false;
int  last_progress_percent = 0;
bool version_banner_pending = true;
app_run_state app_run = {};

bool app_command_line_done = false;

// The application sound record: the stream, then the held-pointer mask.
struct app_sound_record {
    kalmir_sound ss;
    uint32_t     held;  // bit n: pointer or finger n is down with button 1
};

static app_sound_record* sound_record(window_manager* wm) {
    return (app_sound_record*)wm->sound;  // the stream is the record's first field
}

void app_clear_held_pointers(window_manager* wm) {
    if (app_sound_record* r = sound_record(wm)) r->held = 0;
}

uint32_t app_held_pointers(window_manager* wm) {
    app_sound_record* r = sound_record(wm);
    return r ? r->held : 0;
}

// [SECTION] Global init and deinit

int app_global_init() {
    return brenix_global_init() == 0 ? 0 : -1;
}

int app_global_deinit() {
    return brenix_global_deinit() == 0 ? 0 : -1;
}

// [SECTION] Start of a run

// The session stack and the clipboards begin with ".brenix_" too, and share "2:/" with the
// settings when the work folder is not writable: a clear that keeps the session spares them.
void app_remove_settings(bool keep_session) {
    static const char* const session_files[] = {".brenix_prev_session", ".brenix_clipboard", nullptr};
    kfs_remove_support_files(".brenix_", keep_session ? session_files : nullptr);
    kprofile_remove_all_files();
}

static const char* const AUDIO_KEYS[] = {"audiodriver", "audiodevice", "audiodevice_in", "buffer", "frequency"};

static int start_sound(window_manager* wm) {
    app_sound_record* r = (app_sound_record*)kmem_new(sizeof(app_sound_record), "app sound record");
    if (!r) return -1;
    memset(r, 0, sizeof(*r));
    wm->sound = &r->ss;
    // A command-line render plays nothing: it needs no sound device, opens none and probes
    // no driver, at the profile's rate ("frequency").
    uint32_t flags = app_run.batch ? KALMIR_SOUND_NO_DEVICE : 0;
    if (kalmir_sound_init(&r->ss, wm, 0, 0, 0, flags) == 0) return 0;
    // The next start falls back to the default audio settings.
    for (const char* k : AUDIO_KEYS) kprofile_remove_key(k, nullptr);
    kprofile_save(nullptr);
    wm->sound = nullptr;
    kmem_free(r);
    return -1;
}

static void stop_sound(window_manager* wm) {
    app_sound_record* r = sound_record(wm);
    if (!r) return;
    kalmir_sound_deinit(&r->ss);
    wm->sound = nullptr;
    kmem_free(r);
}

static void show_tree(window_manager* wm) {
    show_window(wm->root);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// The Desktop, drawn and presented: the window's first frame, shown while the sound drivers
// are tried. Drawing is then held until the main window is complete.
static wm_window* show_desktop(window_manager* wm) {
    wm_window* desk = new_window("Desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->color1, nullptr,
                                 desktop_handler, wm);
    if (!desk) return nullptr;
    show_tree(wm);
    wm->device.dev_present(wm);
    hold_drawing(true, wm);
    return desk;
}

static wm_window* make_main_window(wm_window* desk, window_manager* wm) {
    wm_window* main_win = new_window("Brenix", 0, 0, desk->xsize, desk->ysize, wm->color1, desk, brenix_handler, wm);
    if (!main_win) return nullptr;
    set_window_controller(main_win, 0, wm, 0);
    set_window_controller(main_win, 1, wm, 0);
    set_window_controller(main_win, 2, wm, WCTL_PERCENT, 100);
    set_window_controller(main_win, 3, wm, WCTL_PERCENT, 100);
    show_tree(wm);
    return main_win;
}

// A failure of the batch run: standard error and the log, and a non-zero exit status.
void app_batch_error(const char* what, const char* detail, window_manager* wm) {
    fprintf(stderr, "brenix: %s: %s\n", what, detail ? detail : "");
    klog_printf("Error: %s %s\n", what, detail ? detail : "");
    wm->exit_code = 1;
}

// The texts one after another in a new block; NULL when memory runs out.
static char* join(std::initializer_list<const char*> parts) {
    size_t size = 1;
    for (const char* p : parts) size += p ? strlen(p) : 0;
    char* text = (char*)kmem_new(size, "app_load_error");
    if (!text) return nullptr;
    text[0] = 0;
    for (const char* p : parts)
        if (p) strcat(text, p);
    return text;
}

void app_load_error(const char* path, uint32_t reason, window_manager* wm) {
    // Escaped, as a name may hold a line end or a terminal's escape sequence; whole, however long.
    char* name = text_escape_line(app_run.batch ? path : kfs_get_filename_without_dir(path));
    char* shown = name ? join({name, ": ", brenix_get_string(reason)}) : nullptr;
    char* log_line = name ? join({"Error: ", brenix_get_english_string(437), " ", name, ": ",
                                  brenix_get_english_string(reason)})
                          : nullptr;
    const char* no_memory = brenix_get_string(BRENIX_TEXT_LOAD_REASONS + BRENIX_REASON_NO_MEMORY);
    if (app_run.batch) {
        fprintf(stderr, "brenix: %s: %s\n", brenix_get_string(437), shown ? shown : no_memory);
        klog_printf("%s\n", log_line ? log_line : "Error: app_load_error(): out of memory");
        wm->exit_code = 1;
    } else {
        edialog_logged(brenix_get_string(437), shown ? shown : no_memory, log_line, wm);
    }
    kmem_free(log_line);
    kmem_free(shown);
    kmem_free(name);
}

// A file that cannot be read; in a render also one that is neither a song nor a module file:
// its Sampler would ask how to read raw data, and nobody is there to answer.
static int refuse_file(const char* file, uint32_t reason, wm_window* main_win) {
    app_load_error(file, reason, main_win->wm);
    return -1;
}

// The file named on the command line: a song the project loader takes or knows (a 15-sample
// MOD, and a file with a tag trackers write that the file-type detector does not list, such
// as "2CHN", which the MOD reader refuses with its own reason) replaces the project; anything
// else goes to the module loader (a module file, or a sample for a new Sampler). A folder,
// FIFO or device is refused at once: nothing waits on it.
static int load_file(const char* file, wm_window* main_win) {
    kfs_fd f = kfs_open_regular(file);
    if (!f) return refuse_file(file, BRENIX_TEXT_LOAD_REASONS + brenix_load_open_reason(errno), main_win);
    kfs_close(f);
    if (brenix_is_proj_file(file)) return load_proj_with_name(file, 0, BRENIX_LOAD_AUTOSAVE, main_win);
    if (app_run.batch && kfs_get_file_format(file, 0) != KFS_FILE_FMT_MODULE)
        return refuse_file(file, BRENIX_TEXT_NO_SONG_OR_MODULE, main_win);
    if (module_load(file, 0, 0, main_win) == 0) return 0;
    return app_run.batch ? refuse_file(file, BRENIX_TEXT_MODULE_DAMAGED, main_win) : -1;
}

static void apply_options(const app_cmdline& c, brenix_main_data* d) {
    brenix_engine* e = d->engine;
    if (!e) return;
    if (c.volume >= 0) e->net->global_volume = c.volume * 256 / 100;
    if (c.start_line != APP_NO_START_LINE) brenix_set_position(c.start_line, -1, e);
    if (c.play) brenix_play(0, 0, -1, e);
}

static const char* export_error_text(int r) {
    switch (r) {
    case BRENIX_EXPORT_NO_BUFFER:
    case BRENIX_EXPORT_NO_TABLE:    return "out of memory";
    case BRENIX_EXPORT_BAD_MODULE:  return "no module to export";
    case BRENIX_EXPORT_NO_THREAD:   return "the render thread did not start";
    case BRENIX_EXPORT_OPEN_FAILED: return "the file could not be created";
    case BRENIX_EXPORT_WRITE_ERROR: return "the file could not be written whole (disk full?)";
    default:                        return "export failed";
    }
}

static void export_progress(void* data, int progress) {
    app_progress_callback((window_manager*)data, progress);
}

// The "-o" render; the run ends at once afterwards and writes no session file.
static void render_to_wav(const app_cmdline& c, brenix_main_data* d, window_manager* wm) {
    char* name = app_output_name(c.output, c.file);
    if (!name || !d->engine) {
        app_batch_error("Can't export", c.output, wm);
    } else {
        last_progress_percent = 0;
        app_export_begin(d->engine);
        int r = brenix_export_to_wav(name, c.output_format == 1 ? BRENIX_EXPORT_FLOAT : BRENIX_EXPORT_INT16,
                                     BRENIX_EXPORT_MIX, 0, export_progress, wm, d->engine);
        bool aborted = app_export_end();
        fflush(stdout);
        if (r < 0) {
            app_batch_error(name, export_error_text(r), wm);
        } else if (aborted) {
            app_batch_error(name, "export aborted", wm);
        } else if (r == BRENIX_EXPORT_CUT) {
            fprintf(stderr, "brenix: %s: the WAV size limit cut the song short\n", name);
        }
    }
    kmem_free(name);
    wm_request_exit(wm);
    if (d->engine) d->engine->session_changed = 0;
}

int app_init(window_manager* wm) {
    app_cmdline c;
    app_parse_cmdline(wm->argc, wm->argv, &c);
    if (c.clear_all) {
        app_remove_settings(false);
        return -2;
    }
    if (clear_settings_on_restart) {
        app_remove_settings(true);
        kprofile_load(nullptr, kprofile_get_default());
        clear_settings_on_restart = false;
    }
    // A restart keeps the session: the command line acts on the first run only.
    bool first_run = !app_command_line_done;
    app_command_line_done = true;
    app_run = app_run_state{};
    app_run.first_run = first_run;
    app_run.batch = first_run && c.output && c.file;

    if (!kprofile_get_str_value("builtin_theme", nullptr, nullptr)) {
        wm->builtin_theme = 0;
        wm_load_color_theme(wm);
    }
    app_register_shortcuts(wm);
    wm_window* desk = show_desktop(wm);
    wm_window* main_win = desk && start_sound(wm) == 0 ? make_main_window(desk, wm) : nullptr;
    brenix_main_data* d = main_win ? check_brenix_win(main_win, "app_init") : nullptr;
    if (!d) {
        if (wm->root) remove_window(wm->root, wm);
        hold_drawing(false, wm);
        stop_sound(wm);
        return -1;
    }
    // "Yes" to the colour theme window's restart question brings the window back.
    if (wm->color_theme_reopen) prefs_color_theme_open(wm);
    show_tree(wm);

    if (first_run && c.file) {
        if (load_file(c.file, main_win) == 0) {
            d->skip_restore = 1;
        } else if (app_run.batch) {
            // Nothing is rendered from a song that did not load.
            wm->exit_code = 1;
            wm_request_exit(wm);
            hold_drawing(false, wm);
            return 0;
        }
    }
    if (!app_run.batch) brenix_did_finish_launching(main_win);
    if (first_run && c.options != 0) {
        apply_options(c, d);
        if (app_run.batch) render_to_wav(c, d, wm);
    }
    hold_drawing(false, wm);
    return 0;
}

// The topmost child of the Desktop other than the main window, still open; null when none is left.
static wm_window* topmost_beside_main(wm_window* desk, const wm_window* main_win) {
    for (int i = desk->children_count - 1; i >= 0; i--) {
        wm_window* w = desk->children[i];
        if (w != main_win && !(w->flags & (WIN_FLAG_REMOVED | WIN_FLAG_CLOSING))) return w;
    }
    return nullptr;
}

// The windows beside the main window (tool, property and module windows, dialogs) read its
// data and the engine as they close: they close first, topmost first, and the main window last.
int app_deinit(window_manager* wm) {
    if (wm_window* desk = wm->root) {
        const wm_window* main_win = find_brenix_win(wm);
        while (wm_window* w = topmost_beside_main(desk, main_win)) remove_window(w, wm);
        remove_window(desk, wm);
    }
    stop_sound(wm);
    return 0;
}

// [SECTION] Export progress and the event loop under a running export

static brenix_engine* exporting_engine = nullptr;
static wm_window*     export_window = nullptr;  // its pointer events pass the filter

void app_export_set_window(wm_window* win) { export_window = win; }

static bool inside_export_window(const wm_event* event) {
    const wm_window* w = export_window;
    return w && w->visible && event->x >= w->screen_x && event->x < w->screen_x + w->xsize &&
           event->y >= w->screen_y && event->y < w->screen_y + w->ysize;
}

void app_export_begin(brenix_engine* e) {
    exporting_engine = e;
    app_run.export_aborted = 0;
}

bool app_export_end() {
    exporting_engine = nullptr;
    return app_run.export_aborted != 0;
}

bool app_export_running() {
    return exporting_engine != nullptr;
}

// A quit request (or an exit signal) during an export stops the worker: what was rendered
// stays in the file, whose header says so.
static void abort_export() {
    if (!exporting_engine) return;
    __atomic_store_n(&exporting_engine->export_abort, (uint8_t)1, __ATOMIC_RELAXED);
    app_run.export_aborted = 1;
}

void app_export_step(window_manager* wm) {
    wm_event evt = {};
    event_loop_step(&evt, wm);
    if (wm_check_exit(wm)) abort_export();
}

void app_progress_callback(window_manager* wm, int progress) {
    int percent = progress * 100 / 256;
    if (percent == last_progress_percent) return;
    printf("%d%%       \r", percent);
    fflush(stdout);
    last_progress_percent = percent;
    // Without a window there is nothing to keep responsive, and the loop step would wait for
    // the next frame while the render is done: only an exit signal is looked for.
    if (!(wm->flags & WM_FLAG_NOWINDOW)) app_export_step(wm);
    else if (wm_exit_requested(wm)) abort_export();
}

// [SECTION] Global event handler

// While an export's worker renders the engine, nothing may edit or replace it: input events
// stop here and a quit request aborts the export instead of asking.
static int export_filter(wm_event* event) {
    switch (event->type) {
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:
        return !inside_export_window(event);
    case WM_EVT_KEY_DOWN:
    case WM_EVT_KEY_UP:
    case WM_EVT_SAVE_SESSION:
    case WM_EVT_CLOSE_REQUEST:
    case WM_EVT_FRAME:
        return 1;
    case WM_EVT_QUIT:
        abort_export();
        return 1;
    default:
        return 0;
    }
}

static void track_pointer(wm_event* event, bool down, window_manager* wm) {
    app_sound_record* r = sound_record(wm);
    if (!r || event->key != MOUSE_BUTTON_LEFT) return;
    uint32_t bit = 1u << (event->scancode % 32);
    r->held = down ? r->held | bit : r->held & ~bit;
}

static int ask_exit(window_manager* wm) {
    wm_window* main_win = find_brenix_win(wm);
    brenix_main_data* d = main_win ? (brenix_main_data*)main_win->data : nullptr;
    if (!d || d->exit_question) return 0;
    d->exit_question = 1;
    uint16_t id = main_win->id;
    int answer = dialog(nullptr, brenix_get_string(415), wm_get_string(3), wm);
    if (answer == 0) wm_request_exit(wm);
    if (is_same_window(main_win, id)) d->exit_question = 0;
    return 1;
}

int app_global_event_handler(wm_event* event, window_manager* wm) {
    switch (event->type) {
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_TOUCH_BEGIN: track_pointer(event, true, wm); break;
    case WM_EVT_MOUSE_UP:
    case WM_EVT_TOUCH_END:   track_pointer(event, false, wm); break;
    default:                 break;
    }
    if (app_export_running() && export_filter(event)) return 1;
    switch (event->type) {
    case 22: return 1;
    case WM_EVT_SAVE_SESSION: {
        wm_window* main_win = find_brenix_win(wm);
        if (!main_win) return 0;
        if (__atomic_load_n(&wm->state, __ATOMIC_SEQ_CST) & 0x02) brenix_stack_try_save_last_session(main_win);
        return 1;
    }
    case WM_EVT_QUIT:  return ask_exit(wm);
    case WM_EVT_FRAME: return app_frame_step(wm);
    default:           return 0;
    }
}
