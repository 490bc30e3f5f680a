// widgets/fdialog.cpp: the file dialog's window (fdialog_handler) and the modal call
// (fdialog): preview area with its resizer, recent panel (recent files, divider, recent
// folders), main panel (up, home and disk buttons, path and name fields, the file list, OK,
// Cancel, Edit, preview and Wi-Fi buttons), folder walking, OK and cancel. Names, properties,
// recent lists and the listing: fdialog_files.cpp; the Edit menu: fdialog_edit.cpp.
//
// Call flow: fdialog -> the decorated window is made (create: options taken, widgets built,
// work folder, properties file, listing) -> BEFORE_SHOW sizes the recent panel -> the modal
// loop runs while the window is there -> OK stores the path in fdialog_result and removes the
// window, Cancel / Escape / a close request empty it and remove it -> BEFORE_CLOSE stores the
// panel sizes, closes the preview, writes the properties file and frees what it owns.
// Every widget action, question and preview call may end in the dialog's removal: a step that
// calls out holds the window and its id and asks is_same_window before it goes on.
//
// Index: [SECTION] Helpers, Building, Folders, Choosing, Preview, Actions, Handler, The call.
#include "widgets/fdialog.h"

#include <algorithm>
#include <cstring>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "webserver/webserver.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/divider.h"
#include "widgets/label.h"
#include "widgets/list.h"
#include "widgets/popup.h"
#include "widgets/resizer.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_device.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int         START_XSIZE = 8;              // widgets laid out by programs start this wide
constexpr int         MAIN_PANEL_MIN_CONTROLS = 4;  // control sizes the recent panel leaves the main one
constexpr int         MOST_PERCENT = 90;            // of the dialog: the preview's height, the panel's width
constexpr int         RECENT_XSIZE_PERCENT = 30;    // of the dialog: the recent panel's default width
constexpr const char* HOME_CAPTION = "\x17\x18";    // glyphs 0x17 and 0x18 of the font: the home pictogram
constexpr const char* WIFI_CAPTION = "Wi-Fi";

// [SECTION] Helpers

static uint32_t highlight_color(const window_manager* wm) {
    return widget_mix(wm->button_color, wm->selection_color, 176);
}

// The name of file item i of the listing as a new kmem string (its size tail cut); null for a
// folder, an item out of range or no memory.
static char* file_name_at(fdialog_data* d, int i) {
    klist_data* items = list_get_items(d->file_list);
    if (!items || i < 0 || klist_get_attr((uint32_t)i, items) != 0) return nullptr;
    const char* text = klist_get_item((uint32_t)i, items);
    if (!text) return nullptr;
    const char* tab = strrchr(text, '\t');
    size_t      n = tab ? (size_t)(tab - text) : strlen(text);
    char*       name = (char*)kmem_new(n + 1, "fdialog");
    if (!name) return nullptr;
    memcpy(name, text, n);
    name[n] = 0;
    return name;
}

static void set_field(wm_window* field, const char* text, window_manager* wm) {
    text_set_text(field, text ? text : "", wm);
    draw_window(field, wm);
}

static void close_dialog(fdialog_data* d) {
    wm_window*      win = d->win;
    window_manager* wm = win->wm;
    wm_window*      frame = win->parent && win->parent->handler == decorator_handler ? win->parent : win;
    remove_window(frame, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

static void cancel(fdialog_data* d) {
    window_manager* wm = d->win->wm;
    if (wm->fdialog_result) wm->fdialog_result[0] = 0;
    close_dialog(d);
}

// [SECTION] Building

static wm_window* make_button(const char* caption, int x, int y, int xsize, int ysize, wm_window* parent,
                              wm_action_handler action, fdialog_data* d, window_manager* wm) {
    wm->opt_button_flags = 0;
    wm_window* b = new_window(caption, x, y, xsize, ysize, wm->button_color, parent, button_handler, wm);
    if (b) set_action_handler(b, action, d, wm);
    return b;
}

static wm_window* make_label(const char* text, int x, int y, int xsize, int ysize, wm_window* parent,
                             window_manager* wm) {
    return new_window(text, x, y, xsize, ysize, parent->color, parent, label_handler, wm);
}

static wm_window* make_list(const char* name, uint32_t color, int32_t flags, wm_window* parent,
                            wm_action_handler action, fdialog_data* d, window_manager* wm) {
    wm->opt_list_flags = 0;
    wm_window* l = new_window(name, 0, 0, START_XSIZE, START_XSIZE, color, parent, list_handler, wm);
    if (!l) return nullptr;
    list_set_flags(l, flags);
    set_action_handler(l, action, d, wm);
    return l;
}

static wm_window* make_field(const char* name, bool read_only, int x, int y, int ysize, wm_window* parent,
                             window_manager* wm) {
    wm->opt_text_mode = TEXT_MODE_TEXT;
    if (read_only) wm->opt_misc_flags |= MISC_OPT_TEXT_READONLY;
    wm_window* f = new_window(name, x, y, START_XSIZE, ysize, wm->text_background, parent, text_handler, wm);
    if (f) set_window_controller(f, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, wm->ui_space, WCTL_END);
    return f;
}

// A panel that keeps pointer presses on its background from falling through to its children.
static int panel_handler(wm_event* event, window_manager*) {
    return event->type >= WM_EVT_MOUSE_DOWN && event->type <= WM_EVT_TOUCH_MOVE ? 1 : 0;
}

static int resizer_action(void* user_data, wm_window* resizer, window_manager* wm);
static int divider_action(void* user_data, wm_window* div, window_manager* wm);
static int recent_files_action(void* user_data, wm_window* list, window_manager* wm);
static int recent_dirs_action(void* user_data, wm_window* list, window_manager* wm);
static int files_action(void* user_data, wm_window* list, window_manager* wm);
static int name_action(void* user_data, wm_window* field, window_manager* wm);
static int up_action(void* user_data, wm_window* button, window_manager* wm);
static int home_action(void* user_data, wm_window* button, window_manager* wm);
static int disk_action(void* user_data, wm_window* button, window_manager* wm);
static int ok_action(void* user_data, wm_window* button, window_manager* wm);
static int cancel_action(void* user_data, wm_window* button, window_manager* wm);
static int edit_action(void* user_data, wm_window* button, window_manager* wm);
static int preview_action(void* user_data, wm_window* button, window_manager* wm);
static int wifi_action(void* user_data, wm_window* button, window_manager* wm);

// The caller's preview area, 0 tall until opened, and its height handle on its left.
static void make_preview(fdialog_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space, S = wm->control_size;
    wm_window* pv = new_window("fdialog preview", E + S, E, START_XSIZE, 0, win->color, win, null_handler, wm);
    d->preview_win = pv;
    if (!pv) return;
    set_window_controller(pv, 0, wm, E + S, WCTL_END);
    set_window_controller(pv, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    wm_window* r = new_window("fdialog preview resizer", E, E, S, E, wm->button_color, win, resizer_handler, wm);
    d->preview_resizer = r;
    if (!r) return;
    resizer_set_min_size(r, 0, S);
    resizer_set_flags(r, RESIZER_FLAG_DOWN_GROWS);
    set_window_controller(r, 1, wm, E, WCTL_END);
    set_window_controller(r, 3, wm, WCTL_WIN, pv, WCTL_WIN_Y2, WCTL_SUB, E, WCTL_MAX, 2 * E, WCTL_END);
    set_action_handler(r, resizer_action, d, wm);
}

// A recent folder as the list shows it: no trailing "/", no disk prefix such as "1:/".
static void add_recent_dir_item(const char* path, klist_data* shown) {
    const char* p = path;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':' && p[2] == '/') p += 3;
    size_t n = strlen(p);
    if (n > 0 && p[n - 1] == '/') n--;
    char* text = (char*)kmem_new(n + 1, "fdialog");
    if (!text) return;
    memcpy(text, p, n);
    text[n] = 0;
    klist_add_item(text, 0, shown);
    kmem_free(text);
}

// The recent lists from their files (a file that fails to load gives an empty list; the lists
// are kept up to date also while the panel is off).
static void load_recent_lists(fdialog_data* d) {
    if (klist_load(d->recent_files_path, &d->recent_files) != 0) klist_clear(&d->recent_files);
    if (klist_load(d->recent_dirs_path, &d->recent_dirs) != 0) klist_clear(&d->recent_dirs);
    klist_reset_selection(&d->recent_files);
    klist_reset_selection(&d->recent_dirs);
}

// The recent lists into the panel's lists; false when both are empty.
static bool fill_recent_lists(fdialog_data* d) {
    uint32_t nf = klist_get_items_num(&d->recent_files), nd = klist_get_items_num(&d->recent_dirs);
    if (nf + nd == 0) return false;
    klist_data* files = list_get_items(d->recent_files_list);
    klist_data* dirs = list_get_items(d->recent_dirs_list);
    for (uint32_t i = 0; files && i < nf; i++)
        klist_add_item(kfs_get_filename_without_dir(klist_get_item(i, &d->recent_files)), 0, files);
    for (uint32_t i = 0; dirs && i < nd; i++) add_recent_dir_item(klist_get_item(i, &d->recent_dirs), dirs);
    return true;
}

static void make_recent_panel(fdialog_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space, S = wm->control_size, T = wm->text_ysize;
    wm_window* rp = new_window("fdialog panel: recent", E, E, 0, START_XSIZE, win->color, win, null_handler, wm);
    d->recent_panel = rp;
    if (!rp) return;
    set_window_controller(rp, 1, wm, WCTL_WIN, d->preview_win, WCTL_WIN_Y2, WCTL_END);
    set_window_controller(rp, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
    wm_window* label = make_label(wm_get_string(124), 0, 0, START_XSIZE, T, rp, wm);
    if (label) set_window_controller(label, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    d->recent_files_list = make_list("recent files", wm->list_background, LIST_FLAG_DIM_EXT, rp, recent_files_action, d, wm);
    wm->opt_divider_min = wm->opt_divider_max = 0;
    wm->opt_misc_flags &= (uint8_t)~(MISC_OPT_DIVIDER_VERTICAL | MISC_OPT_DIVIDER_CLOCK);
    wm_window* div = new_window("fdialog div", 0, T, S, S, wm->button_color, rp, divider_handler, wm);
    d->recent_div = div;
    if (div) {
        divider_set_flags(div, DIVIDER_FLAG_RESIZE_X);
        set_action_handler(div, divider_action, d, wm);
        // Its top stays between the label and the panel's foot.
        set_window_controller(div, 1, wm, WCTL_MIN, WCTL_REVERSE, S, WCTL_NORMAL, WCTL_MAX, T, WCTL_END);
        set_window_controller(div, 3, wm, WCTL_WIN, div, WCTL_WIN_Y, WCTL_MIN, WCTL_REVERSE, S, WCTL_NORMAL,
                              WCTL_MAX, T, WCTL_ADD, S, WCTL_END);
    }
    d->recent_dirs_list = make_list("recent dirs", wm->list_background, LIST_FLAG_SHOW_END | LIST_FLAG_DIM_PATH, rp,
                                    recent_dirs_action, d, wm);
    // Files from under the label down to the divider, folders from the divider down.
    if (wm_window* l = d->recent_files_list) {
        set_window_controller(l, 1, wm, T, WCTL_END);
        set_window_controller(l, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        if (div) set_window_controller(l, 3, wm, WCTL_WIN, div, WCTL_WIN_Y, WCTL_END);
    }
    if (wm_window* l = d->recent_dirs_list) {
        if (div) set_window_controller(l, 1, wm, WCTL_WIN, div, WCTL_WIN_Y2, WCTL_END);
        set_window_controller(l, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        set_window_controller(l, 3, wm, WCTL_PERCENT, 100, WCTL_END);
    }
    load_recent_lists(d);
    bool off = kprofile_get_int_value("nofrecent", 0, nullptr) != 0;
    d->recent_shown = !off && div && fill_recent_lists(d);
    d->recent_to_size = d->recent_shown;
    set_window_controller(rp, 0, wm, d->recent_shown ? E : 0, WCTL_END);
    set_window_controller(rp, 2, wm, d->recent_shown ? E + div->xsize : 0, WCTL_END);
}

// The top row (up, home, disk buttons), the path field, the name row, the file list and the
// bottom row of buttons. The path field gets a row of its own when the buttons take more than
// half the dialog's width.
static void make_main_panel(fdialog_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space, M = wm->ui_margin, S = wm->control_size, T = wm->text_ysize;
    int        BY = wm->button_ysize;
    wm_window* mp = new_window("fdialog panel: main", 0, E, START_XSIZE, START_XSIZE, win->color, win, panel_handler, wm);
    d->main_panel = mp;
    if (!mp) return;
    if (d->recent_panel) set_window_controller(mp, 0, wm, WCTL_WIN, d->recent_panel, WCTL_WIN_X2, WCTL_END);
    set_window_controller(mp, 1, wm, WCTL_WIN, d->preview_win, WCTL_WIN_Y2, WCTL_END);
    set_window_controller(mp, 2, wm, WCTL_PERCENT, 100, WCTL_END);
    set_window_controller(mp, 3, wm, WCTL_PERCENT, 100, WCTL_END);

    int  x = E;
    auto top_button = [&](const char* caption, wm_action_handler action) {
        int w = std::max(S, font_string_width(caption, mp->font, wm) + 2 * E);
        wm_window* b = make_button(caption, x, 0, w, S, mp, action, d, wm);
        x += w + M;
        return b;
    };
    d->up_button = top_button("..", up_action);
    d->home_button = top_button(HOME_CAPTION, home_action);
    const char* first = kfs_get_disk_name(0);
    if (kfs_get_disk_count() > 1 || (first[0] != '/' && first[0] != '1'))
        for (int i = 0; i < kfs_get_disk_count() && i < FDIALOG_DISKS; i++)
            d->disk_buttons[i] = top_button(kfs_get_disk_name(i), disk_action);

    int row_y = S + M;
    if (x - M + E > win->xsize / 2) {
        int lw = font_string_width(wm_get_string(123), mp->font, wm) + E;
        make_label(wm_get_string(123), E, row_y, lw, T, mp, wm);
        d->path_field = make_field("pathn", true, E + lw, row_y, T, mp, wm);
        row_y += T + M;
    } else {
        d->path_field = make_field("pathn", true, x, 0, S, mp, wm);
    }
    int lw = font_string_width(wm_get_string(122), mp->font, wm) + E;
    make_label(wm_get_string(122), E, row_y, lw, T, mp, wm);
    d->name_field = make_field("namen", false, E + lw, row_y, T, mp, wm);
    if (d->name_field) set_action_handler(d->name_field, name_action, d, wm);

    d->file_list = make_list("files", wm->list_background, LIST_FLAG_DIM_EXT, mp, files_action, d, wm);
    if (d->file_list) {
        set_window_controller(d->file_list, 0, wm, E, WCTL_END);
        set_window_controller(d->file_list, 1, wm, row_y + T + M, WCTL_END);
        set_window_controller(d->file_list, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
        set_window_controller(d->file_list, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, 2 * E + BY, WCTL_END);
    }

    x = E;
    auto bottom_button = [&](const char* caption, wm_action_handler action) {
        int w = button_get_optimal_xsize(caption, mp->font, 0, wm);
        wm_window* b = make_button(caption, x, 0, w, BY, mp, action, d, wm);
        x += w + M;
        if (!b) return b;
        set_window_controller(b, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, E + BY, WCTL_END);
        set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
        return b;
    };
    d->ok_button = bottom_button(wm_get_string(0), ok_action);
    d->cancel_button = bottom_button(wm_get_string(2), cancel_action);
    d->edit_button = bottom_button(wm_get_string(16), edit_action);
    if (d->edit_button) {
        char* menu = fdialog_edit_menu_text();
        button_set_menu(d->edit_button, menu);
        kmem_free(menu);
    }
    if (d->preview_caption) d->preview_button = bottom_button(d->preview_caption, preview_action);
    d->wifi_button = bottom_button(WIFI_CAPTION, wifi_action);
}

// [SECTION] Folders

static void highlight_disk(fdialog_data* d, window_manager* wm) {
    for (int i = 0; i < FDIALOG_DISKS; i++)
        if (d->disk_buttons[i]) d->disk_buttons[i]->color = i == d->disk ? highlight_color(wm) : wm->button_color;
}

static void show_path(fdialog_data* d, window_manager* wm) {
    char* path = fdialog_make_path(d, nullptr);
    set_field(d->path_field, path, wm);
    kmem_free(path);
}

// After a folder change: no line, the disk highlighted, the path shown, the folder listed,
// the properties written, the dialog redrawn.
static void show_dir(fdialog_data* d) {
    window_manager* wm = d->win->wm;
    d->lines[d->disk] = -1;
    highlight_disk(d, wm);
    show_path(d, wm);
    fdialog_list_dir(d);
    fdialog_save_props(d);
    draw_window(d->win, wm);
}

void fdialog_refresh(fdialog_data* d) {
    fdialog_list_dir(d);
    draw_window(d->win, d->win->wm);
}

void fdialog_go_up(fdialog_data* d) {
    char* dir = d->dirs[d->disk];
    if (dir) {
        size_t n = strlen(dir);
        while (n > 0 && dir[n - 1] == '/') n--;
        while (n > 0 && dir[n - 1] != '/') n--;
        dir[n] = 0;
        if (n == 0) {
            kmem_free(dir);
            d->dirs[d->disk] = nullptr;
        }
    }
    show_dir(d);
}

static void enter_dir(fdialog_data* d, int item) {
    klist_data* items = list_get_items(d->file_list);
    const char* name = items ? klist_get_item((uint32_t)item, items) : nullptr;
    if (!name) return;
    char* dir = d->dirs[d->disk];
    char* longer = fdialog_join({dir, name, "/"});
    if (!longer) return;
    kmem_free(dir);
    d->dirs[d->disk] = longer;
    show_dir(d);
}

// [SECTION] Preview

static void send_preview(fdialog_data* d, int32_t type, const char* path) {
    if (!d->preview_handler) return;
    fdialog_preview_event* e = &d->preview_event;
    e->type = type;
    e->path = path;
    e->win = d->preview_win;
    e->user_data = d->preview_data;
    d->preview_handler(e, d->win->wm);
}

// The preview takes the height it had, at most 90 % of the dialog's; from the button the
// profile remembers that it is open.
static void open_preview(fdialog_data* d, bool from_button) {
    wm_window*      win = d->win;
    uint16_t        id = win->id;
    window_manager* wm = win->wm;
    if (d->preview_open || !d->preview_win) return;
    int h = screen_zoom_convert(kprofile_get_int_value("fpreview_ys", 0, nullptr), 0, wm);
    d->preview_win->ysize = wm_clamp16(std::clamp(h, 0, win->ysize * MOST_PERCENT / 100));
    d->preview_open = 1;
    if (d->preview_button) d->preview_button->color = highlight_color(wm);
    if (from_button) {
        kprofile_set_int_value("fpreview", 1, nullptr);
        kprofile_save(nullptr);
    }
    send_preview(d, FDIALOG_PREVIEW_OPEN, nullptr);
    if (!is_same_window(win, id)) return;
    recalc_regions(wm);
    draw_window(win, wm);
}

// The height is remembered; the handler removes its widgets. While the window closes nothing
// is redrawn.
static void close_preview(fdialog_data* d, bool from_button, bool redraw) {
    wm_window*      win = d->win;
    uint16_t        id = win->id;
    window_manager* wm = win->wm;
    if (!d->preview_open) return;
    kprofile_set_int_value("fpreview_ys", screen_zoom_convert(d->preview_win->ysize, 1, wm), nullptr);
    d->preview_open = 0;
    if (d->preview_button) d->preview_button->color = wm->button_color;
    if (from_button) {
        kprofile_remove_key("fpreview", nullptr);
        kprofile_save(nullptr);
    }
    wm_window* pv = d->preview_win;
    uint16_t   pv_id = pv->id;
    send_preview(d, FDIALOG_PREVIEW_CLOSE, nullptr);
    if (is_same_window(pv, pv_id)) pv->ysize = 0;
    if (!redraw || !is_same_window(win, id)) return;
    recalc_regions(wm);
    draw_window(win, wm);
}

// [SECTION] Choosing

// A file of the listing goes into the name field and, with the preview open, to the preview.
static void choose_file(fdialog_data* d, int item) {
    char* name = file_name_at(d, item);
    if (!name) return;
    set_field(d->name_field, name, d->win->wm);
    if (d->preview_open) {
        char* path = fdialog_make_path(d, name);
        if (path) send_preview(d, FDIALOG_PREVIEW_FILE, path);
        kmem_free(path);
    }
    kmem_free(name);
}

// The chosen file's virtual path on top of the recent files, its folder on top of the recent
// folders unless it is the work folder itself.
static void remember_recent(fdialog_data* d, const char* path) {
    char* vpath = kfs_make_filename(path, 0);
    char* vdir = vpath ? kfs_get_filename_path(vpath) : nullptr;
    if (vpath)
        fdialog_add_recent(&d->recent_files, vpath, kprofile_get_int_value("frecent_fmax", FDIALOG_RECENT_MAX, nullptr),
                           d->recent_files_path);
    if (vdir && strcmp(vdir, "1:/") != 0)
        fdialog_add_recent(&d->recent_dirs, vdir, kprofile_get_int_value("frecent_dmax", FDIALOG_RECENT_MAX, nullptr),
                           d->recent_dirs_path);
    kmem_free(vdir);
    kmem_free(vpath);
}

// A path that does not fit the result is refused whole: a shortened one names another file.
static void ok(fdialog_data* d) {
    window_manager* wm = d->win->wm;
    const char*     typed = text_get_text(d->name_field, wm);
    if (!typed || !typed[0]) {
        dialog(nullptr, wm_get_string(125), wm_get_string(0), wm);
        return;
    }
    char* name = fdialog_fix_name(typed, d->mask);
    char* path = name ? fdialog_make_path(d, name) : nullptr;
    if (name) set_field(d->name_field, name, wm);
    if (path && strlen(path) >= WM_FDIALOG_RESULT) {
        klog_printf("fdialog: the path is %d bytes long, more than %d: %s\n", (int)strlen(path), WM_FDIALOG_RESULT - 1, path);
        dialog(nullptr, "!The path is too long.\nChoose a shorter folder or name.", wm_get_string(0), wm);
    } else if (path && (d->flags & FDIALOG_FLAG_MUST_EXIST) && kfs_get_file_size(path) == 0) {
        dialog(nullptr, wm_get_string(126), wm_get_string(0), wm);
    } else if (path && wm->fdialog_result) {
        strcpy(wm->fdialog_result, path);
        remember_recent(d, path);
        close_dialog(d);
    }
    kmem_free(path);
    kmem_free(name);
}

// The right click's Edit menu at the pointer.
static void edit_popup(fdialog_data* d) {
    window_manager* wm = d->win->wm;
    wm_window*      win = d->win;
    uint16_t        id = win->id;
    char*           menu = fdialog_edit_menu_text();
    int item = menu ? popup_menu(wm_get_string(16), menu, POPUP_AT_POINTER, POPUP_AT_POINTER, wm->menu_color, wm) : -1;
    kmem_free(menu);
    if (is_same_window(win, id)) fdialog_edit(d, item);
}

// [SECTION] Actions

static int resizer_action(void* user_data, wm_window* resizer, window_manager* wm) {
    fdialog_data* d = (fdialog_data*)user_data;
    if (!d->preview_open) return 0;
    int h = 0;
    resizer_get_size(resizer, nullptr, &h);
    int most = d->win->ysize * MOST_PERCENT / 100;
    d->preview_win->ysize = wm_clamp16(std::min(h + wm->ui_space, most));
    recalc_regions(wm);
    draw_window(d->win, wm);
    return 0;
}

// The panel is as wide as its divider, which leaves the main panel some room.
static void fit_recent_panel(fdialog_data* d, window_manager* wm) {
    wm_window* div = d->recent_div;
    int        S = wm->control_size;
    int        most = std::max(S, d->win->xsize - MAIN_PANEL_MIN_CONTROLS * S);
    div->xsize = wm_clamp16(std::clamp<int>(div->xsize, S, most));
    set_window_controller(d->recent_panel, 2, wm, wm->ui_space + div->xsize, WCTL_END);
}

static int divider_action(void* user_data, wm_window*, window_manager* wm) {
    fit_recent_panel((fdialog_data*)user_data, wm);
    return 0;
}

// Before the first show: the divider's top and the panel's width from the profile (real
// pixels), or half the height and 30 % of the width.
static void size_recent_panel(fdialog_data* d, window_manager* wm) {
    if (!d->recent_to_size) return;
    d->recent_to_size = 0;
    wm_window* win = d->win;
    d->recent_div_y_default = win->ysize / 2;
    d->recent_xsize_default = win->xsize * RECENT_XSIZE_PERCENT / 100;
    int y = kprofile_get_int_value("frecent_y", screen_zoom_convert(d->recent_div_y_default, 1, wm), nullptr);
    int xs = kprofile_get_int_value("frecent_xs", screen_zoom_convert(d->recent_xsize_default, 1, wm), nullptr);
    d->recent_div->y = wm_clamp16(std::min(screen_zoom_convert(y, 0, wm), win->ysize - wm->control_size));
    d->recent_div->xsize = wm_clamp16(std::min(screen_zoom_convert(xs, 0, wm), win->xsize * MOST_PERCENT / 100));
    fit_recent_panel(d, wm);
}

// The item a recent list's action chooses (click, Enter, double click) as a copy, the list's
// own may change meanwhile; Escape closes the dialog. Null when nothing is chosen.
static char* recent_choice(fdialog_data* d, wm_window* list, klist_data* items) {
    int action = list_get_last_action(list);
    if (action == LIST_ACTION_ESCAPE) cancel(d);
    if (action != LIST_ACTION_CLICK && action != LIST_ACTION_ENTER && action != LIST_ACTION_DOUBLE_CLICK) return nullptr;
    const char* item = klist_get_item((uint32_t)list_get_selected(list), items);
    return item ? kmem_strdup(item) : nullptr;
}

// Selects the listing's file of that name, when there is one.
static void select_file_named(fdialog_data* d, const char* name) {
    klist_data* items = list_get_items(d->file_list);
    for (uint32_t i = 0; items && i < klist_get_items_num(items); i++) {
        char* n = file_name_at(d, (int)i);
        bool  same = n && strcmp(n, name) == 0;
        kmem_free(n);
        if (!same) continue;
        list_select_item(d->file_list, (int)i, true);
        d->lines[d->disk] = (int)i;
        return;
    }
}

// A recent file: its folder becomes current and its name is chosen; Enter and a double click
// are OK as well.
static int recent_files_action(void* user_data, wm_window* list, window_manager* wm) {
    fdialog_data* d = (fdialog_data*)user_data;
    char*         path = recent_choice(d, list, &d->recent_files);
    char*         dir = path ? kfs_get_filename_path(path) : nullptr;
    if (dir) {
        wm_window*  win = d->win;
        uint16_t    id = win->id;
        const char* name = kfs_get_filename_without_dir(path);
        fdialog_set_current_dir(d, dir);
        show_dir(d);
        select_file_named(d, name);
        set_field(d->name_field, name, wm);
        char* full = d->preview_open ? fdialog_make_path(d, name) : nullptr;
        if (full) send_preview(d, FDIALOG_PREVIEW_FILE, full);
        kmem_free(full);
        if (is_same_window(win, id) && list_get_last_action(list) != LIST_ACTION_CLICK) ok(d);
    }
    kmem_free(dir);
    kmem_free(path);
    return 0;
}

static int recent_dirs_action(void* user_data, wm_window* list, window_manager*) {
    fdialog_data* d = (fdialog_data*)user_data;
    char*         dir = recent_choice(d, list, &d->recent_dirs);
    if (!dir) return 0;
    fdialog_set_current_dir(d, dir);
    show_dir(d);
    kmem_free(dir);
    return 0;
}

static int files_action(void* user_data, wm_window* list, window_manager*) {
    fdialog_data* d = (fdialog_data*)user_data;
    int           action = list_get_last_action(list), sel = list_get_selected(list);
    // A click that entered a folder is often the first of a double click, whose second click
    // lands in the new listing: it only ends the double click.
    bool second_click = d->entered_by_click && (list->flags & WIN_FLAG_DOUBLECLICK) &&
                        (action == LIST_ACTION_CLICK || action == LIST_ACTION_DOUBLE_CLICK);
    d->entered_by_click = 0;
    d->lines[d->disk] = sel;
    if (second_click) return 0;
    klist_data* items = list_get_items(list);
    bool is_dir = items && sel >= 0 && klist_get_attr((uint32_t)sel, items) == 1;
    bool is_file = items && sel >= 0 && (uint32_t)sel < klist_get_items_num(items) && !is_dir;
    wm_window* win = d->win;
    uint16_t   id = win->id;
    switch (action) {
    case LIST_ACTION_ESCAPE: cancel(d); break;
    case LIST_ACTION_BACK:   fdialog_go_up(d); break;
    case LIST_ACTION_MOVE:
        if (is_file) choose_file(d, sel);
        break;
    case LIST_ACTION_ENTER:
    case LIST_ACTION_DOUBLE_CLICK:
        if (is_dir) {
            enter_dir(d, sel);
        } else if (is_file) {
            if (action == LIST_ACTION_DOUBLE_CLICK) choose_file(d, sel);
            if (is_same_window(win, id)) ok(d);
        }
        break;
    case LIST_ACTION_CLICK:
    case LIST_ACTION_RIGHT_CLICK:
        if (is_dir) {
            enter_dir(d, sel);
            d->entered_by_click = action == LIST_ACTION_CLICK;
        } else if (is_file) {
            choose_file(d, sel);
            if (action == LIST_ACTION_RIGHT_CLICK && is_same_window(win, id)) edit_popup(d);
        }
        break;
    default: break;
    }
    return 0;
}

// Enter gives the name the mask's extension.
static int name_action(void* user_data, wm_window* field, window_manager* wm) {
    if (text_get_last_action(field) != TEXT_ACTION_ENTER) return 0;
    fdialog_data* d = (fdialog_data*)user_data;
    char*         fixed = fdialog_fix_name(text_get_text(field, wm), d->mask);
    if (fixed) set_field(field, fixed, wm);
    kmem_free(fixed);
    return 0;
}

static int up_action(void* user_data, wm_window*, window_manager*) {
    fdialog_go_up((fdialog_data*)user_data);
    return 0;
}

static int home_action(void* user_data, wm_window*, window_manager*) {
    fdialog_data* d = (fdialog_data*)user_data;
    fdialog_set_current_dir(d, kfs_get_work_path());
    show_dir(d);
    return 0;
}

static int disk_action(void* user_data, wm_window* button, window_manager*) {
    fdialog_data* d = (fdialog_data*)user_data;
    for (int i = 0; i < FDIALOG_DISKS; i++) {
        if (d->disk_buttons[i] != button) continue;
        d->disk = i;
        show_dir(d);
        return 0;
    }
    return 0;
}

static int ok_action(void* user_data, wm_window*, window_manager*) {
    ok((fdialog_data*)user_data);
    return 0;
}

static int cancel_action(void* user_data, wm_window*, window_manager*) {
    cancel((fdialog_data*)user_data);
    return 0;
}

static int edit_action(void* user_data, wm_window* button, window_manager*) {
    fdialog_edit((fdialog_data*)user_data, button->action_result);
    return 0;
}

static int preview_action(void* user_data, wm_window*, window_manager*) {
    fdialog_data* d = (fdialog_data*)user_data;
    if (d->preview_open)
        close_preview(d, true, true);
    else
        open_preview(d, true);
    return 0;
}

static int wifi_action(void*, wm_window*, window_manager* wm) {
    webserver_open(wm);
    return 0;
}

// [SECTION] Handler

static void clear_options(window_manager* wm) {
    wm->opt_fdialog_preview_caption = nullptr;
    wm->opt_fdialog_preview_handler = nullptr;
    wm->opt_fdialog_preview_data = nullptr;
    wm->opt_fdialog_props = nullptr;
    wm->opt_fdialog_mask = nullptr;
    wm->opt_fdialog_name = nullptr;
    wm->opt_fdialog_flags = 0;
}

static void take_options(fdialog_data* d, window_manager* wm) {
    d->flags = (uint32_t)wm->opt_fdialog_flags;
    d->mask = wm->opt_fdialog_mask ? kmem_strdup(wm->opt_fdialog_mask) : nullptr;
    d->props_path = wm->opt_fdialog_props ? kmem_strdup(wm->opt_fdialog_props) : nullptr;
    d->recent_files_path = d->props_path ? fdialog_join({d->props_path, "_recent_files"}) : nullptr;
    d->recent_dirs_path = d->props_path ? fdialog_join({d->props_path, "_recent_dirs"}) : nullptr;
    d->default_name = wm->opt_fdialog_name ? kmem_strdup(wm->opt_fdialog_name) : nullptr;
    d->preview_caption = wm->opt_fdialog_preview_caption;
    d->preview_handler = wm->opt_fdialog_preview_handler;
    d->preview_data = wm->opt_fdialog_preview_data;
    clear_options(wm);
}

// The work folder, then the remembered one; the listing with the remembered line, whose file
// names the name field when no default name was given; the focus on the list.
static void start_folder(fdialog_data* d, window_manager* wm) {
    fdialog_set_current_dir(d, kfs_get_work_path());
    fdialog_load_props(d);
    fdialog_list_dir(d);
    show_path(d, wm);
    if (d->default_name) {
        set_field(d->name_field, d->default_name, wm);
    } else {
        char* name = file_name_at(d, list_get_selected(d->file_list));
        if (name) set_field(d->name_field, name, wm);
        kmem_free(name);
    }
    highlight_disk(d, wm);
    set_focus_window(d->file_list, wm);
}

static int fdialog_create(wm_window* win, fdialog_data* d, window_manager* wm) {
    d->win = win;
    for (int i = 0; i < FDIALOG_DISKS; i++) d->lines[i] = -1;
    klist_init(&d->recent_files);
    klist_init(&d->recent_dirs);
    d->show_hidden = kprofile_get_int_value("showhf", 0, nullptr) != 0;
    kfs_refresh_disks();
    take_options(d, wm);
    d->select_at_draw = 1;
    make_preview(d, wm);
    make_recent_panel(d, wm);
    make_main_panel(d, wm);
    start_folder(d, wm);
    kmem_free(d->default_name);
    d->default_name = nullptr;
    if (d->preview_handler && kprofile_get_int_value("fpreview", 0, nullptr) != 0) open_preview(d, false);
    return 1;
}

// The panel sizes when they changed, an open preview closed (its height kept), the properties
// written, everything owned freed.
static int fdialog_close(fdialog_data* d, window_manager* wm) {
    bool stored = false;
    wm_window* div = d->recent_div;
    if (d->recent_shown && div && !d->recent_to_size &&
        (div->y != d->recent_div_y_default || div->xsize != d->recent_xsize_default)) {
        kprofile_set_int_value("frecent_y", screen_zoom_convert(div->y, 1, wm), nullptr);
        kprofile_set_int_value("frecent_xs", screen_zoom_convert(div->xsize, 1, wm), nullptr);
        stored = true;
    }
    if (d->preview_open) {
        close_preview(d, false, false);
        stored = true;
    }
    if (stored) kprofile_save(nullptr);
    fdialog_save_props(d);
    for (char*& dir : d->dirs) {
        kmem_free(dir);
        dir = nullptr;
    }
    for (char** s : {&d->mask, &d->props_path, &d->recent_files_path, &d->recent_dirs_path, &d->default_name}) {
        kmem_free(*s);
        *s = nullptr;
    }
    klist_deinit(&d->recent_files);
    klist_deinit(&d->recent_dirs);
    return 1;
}

static int fdialog_draw(fdialog_data* d) {
    if (d->select_at_draw) {
        d->select_at_draw = 0;
        list_select_item(d->file_list, d->lines[d->disk], true);
    }
    return 0;  // filled with its colour by the window manager
}

int fdialog_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(fdialog_data);
    fdialog_data* d = (fdialog_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  return fdialog_create(event->window, d, wm);
    case WM_EVT_BEFORE_SHOW:   size_recent_panel(d, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:  return fdialog_close(d, wm);
    case WM_EVT_DRAW:          return fdialog_draw(d);
    case WM_EVT_CLOSE_REQUEST: cancel(d); return 1;
    case WM_EVT_FOCUS:
    case WM_EVT_UNFOCUS:       return 1;
    default:                   return panel_handler(event, wm);  // pointer and touch taken
    }
}

// [SECTION] The call

const char* fdialog(const char* title, const char* mask, const char* props, const char* def_name,
                    uint32_t flags, window_manager* wm) {
    if (!wm || wm->fdialog_busy) return nullptr;
    if (!__atomic_load_n(&wm->ready, __ATOMIC_SEQ_CST) || !wm->root) {
        klog_printf("fdialog(): no window to show it in\n");
        clear_options(wm);
        return nullptr;
    }
    wm->fdialog_busy = 1;
    wm_window* focus = wm->focus_window;
    uint16_t   focus_id = wm->focus_window_id;
    char*      props_path = fdialog_make_props_filename(props ? props : "", "");
    int        S = wm->control_size;
    bool       recent = kprofile_get_int_value("nofrecent", 0, nullptr) == 0;
    int        xsize = wm->large_window_xsize + (recent ? 4 * S : 0);
    int        ysize = 2 * (16 * wm->list_item_ysize + wm->button_ysize + wm->text_ysize);
    int        decor = DECOR_FLAG_ESC_CLOSES;
    if (wm->control_type == 1 || (flags & FDIALOG_FLAG_FULLSCREEN))
        decor |= DECOR_FLAG_MAXIMIZED | DECOR_FLAG_NO_BORDER | DECOR_FLAG_FIXED;
    if (!wm->fdialog_result) wm->fdialog_result = (char*)kmem_new(WM_FDIALOG_RESULT, "fdialog");
    if (wm->fdialog_result) wm->fdialog_result[0] = 0;
    wm->opt_fdialog_name = def_name;
    wm->opt_fdialog_flags = (int32_t)flags;
    wm->opt_fdialog_props = props_path;
    wm->opt_fdialog_mask = mask;
    wm_window* frame = nullptr;
    if (wm->fdialog_result && props_path)
        frame = new_window_with_decorator(title ? title : "", xsize, ysize, wm->dialog_color, wm->root,
                                          fdialog_handler, decor, wm);
    clear_options(wm);  // also when the window could not be made
    if (frame && frame->children_count > 0) {
        wm_window* win = frame->children[0];
        uint16_t   id = win->id;
        show_window(frame);
        raise_window(frame);
        recalc_regions(wm);
        draw_window(frame, wm);
        dialog_modal_loop(win, nullptr, wm);
        // Left by an exit request: it goes now, while the caller's preview data still exists.
        if (is_same_window(win, id)) {
            wm->fdialog_result[0] = 0;
            remove_window(win->parent ? win->parent : win, wm);
            recalc_regions(wm);
        }
    } else {
        klog_printf("fdialog(): no memory for the dialog %s\n", title ? title : "");
        if (frame) remove_window(frame, wm);
    }
    widget_focus_back(focus, focus_id, wm);
    kmem_free(props_path);
    wm->fdialog_busy = 0;
    return wm->fdialog_result && wm->fdialog_result[0] ? wm->fdialog_result : nullptr;
}
