// widgets/dialog.cpp: message dialogs: the dialog window (dialog_handler) with its wrapped
// text, blinking when it begins with "!", its item widgets (dialog_item.cpp) and its row of
// buttons; dialog_open, the modal forms, the error dialog and the overwrite question. The
// nested event loop: modal.cpp.
//
// A modal dialog: focus window and id remembered -> dialog_open -> the dialog window's action
// handler (close_window_handler) stores into the caller's local result and removes the window
// -> dialog_modal_loop until that window is gone or an exit is requested -> a dialog left
// behind by an exit is detached from everything the caller lent it (result, text, name,
// items) -> the focus goes back when its window still exists. Every window's events are
// dispatched meanwhile: any window may be removed before the call returns.
#include "widgets/dialog.h"

#include <algorithm>
#include <cstring>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "msynth/msynth_dsp.h"
#include "widgets/button.h"
#include "widgets/dialog_item.h"
#include "widgets/fdialog.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int      START_YSIZE = 64;          // the dialog window's height until it is measured
constexpr uint32_t BLINK_STEPS_PER_S = 256;   // a blink cycle is 512 steps: 2 seconds
constexpr uint32_t BLINK_FIRST_STEP = 384;    // the half sine's peak: the blink starts unmixed
constexpr int      BLINK_UNMIXED = 254;       // from this height of the sine the colours are plain
constexpr int      NO_RESULT = -2;            // a key the dialog does not take
constexpr uint64_t LOG_TAIL_BYTES = 256;      // of the log shown by the error dialog

static const char* const no_name = "";

static dialog_data* data_of(wm_window* win) {
    return win && win->handler == dialog_handler ? (dialog_data*)win->data : nullptr;
}

// The desktop window's size, or the screen's while no desktop has set it.
static int desktop_xsize(const window_manager* wm) {
    return wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize;
}

static int desktop_ysize(const window_manager* wm) {
    return wm->desktop_ysize > 0 ? wm->desktop_ysize : wm->screen_ysize;
}

static void clear_options(window_manager* wm) {
    wm->opt_dialog_items = nullptr;
    wm->opt_dialog_buttons = nullptr;
    wm->opt_dialog_text = nullptr;
}

// The parts joined into a new kmem text; null when memory runs out.
static char* join(std::initializer_list<const char*> parts) {
    size_t size = 1;
    for (const char* p : parts) size += p ? strlen(p) : 0;
    char* text = (char*)kmem_new(size, "dialog");
    if (!text) return nullptr;
    char* end = text;
    for (const char* p : parts) {
        size_t n = p ? strlen(p) : 0;
        memcpy(end, p, n);
        end += n;
    }
    *end = 0;
    return text;
}

// [SECTION] The dialog window

// Names and windows of the buttons from the ";"-separated list (count = 1 + separators; an
// empty segment has no name). False when memory runs out.
static bool split_buttons(dialog_data* d, const char* list) {
    if (!list) return true;
    int n = 1;
    for (const char* p = list; (p = strchr(p, ';')); p++) n++;
    d->button_names = (char**)kmem_new(sizeof(char*) * n, "dialog_handler");
    d->buttons = (wm_window**)kmem_new(sizeof(wm_window*) * n, "dialog_handler");
    if (!d->button_names || !d->buttons) return false;
    kmem_zero(d->button_names);
    kmem_zero(d->buttons);
    d->buttons_count = n;
    const char* start = list;
    for (int i = 0; i < n; i++) {
        const char* end = strchr(start, ';');
        size_t      len = end ? (size_t)(end - start) : strlen(start);
        if (len > 0) {
            d->button_names[i] = (char*)kmem_new(len + 1, "dialog_handler");
            if (!d->button_names[i]) return false;
            memcpy(d->button_names[i], start, len);
            d->button_names[i][len] = 0;
        }
        start = end ? end + 1 : start + len;
    }
    return true;
}

// One row at the bottom: small buttons when the normal ones would not fit the dialog.
static void make_buttons(dialog_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space, M = wm->ui_margin;
    int64_t    total = E;
    for (int i = 0; i < d->buttons_count; i++)
        total += button_get_optimal_xsize(d->button_names[i], win->font, 0, wm) + M;
    int small = total > std::min<int>(win->xsize, desktop_xsize(wm)) ? 1 : 0;
    int x = E;
    for (int i = 0; i < d->buttons_count; i++) {
        int w = button_get_optimal_xsize(d->button_names[i], win->font, small, wm);
        wm->opt_button_flags = 0;
        wm_window* b = new_window(d->button_names[i], x, 0, w, wm->button_ysize, wm->button_color, win,
                                  button_handler, wm);
        d->buttons[i] = b;
        x += w + M;
        if (!b) continue;
        set_window_controller(b, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, E + wm->button_ysize, WCTL_END);
        set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, E, WCTL_END);
        set_action_handler(b, dialog_button_handler, d, wm);
    }
}

static int dialog_create(wm_window* win, dialog_data* d, window_manager* wm) {
    d->win = win;
    d->blink_timer = -1;
    d->color = win->color;
    const char* text = wm->opt_dialog_text;
    if (text && text[0] == '!') {
        text++;
        d->blink_start = ktime_get_ms();
        d->blink_timer = add_timer(dialog_blink_timer, d, 0, wm);
    }
    d->text = text;
    d->items = wm->opt_dialog_items;
    const char* buttons = wm->opt_dialog_buttons;
    clear_options(wm);
    dialog_build_items(win, false);
    if (!split_buttons(d, buttons)) klog_printf("dialog_handler(): no memory for the buttons of %s\n", win->name ? win->name : "");
    make_buttons(d, wm);
    set_focus_window(d->focus_item ? d->focus_item : win, wm);
    return 1;
}

static int dialog_close(dialog_data* d, window_manager* wm) {
    remove_timer(d->blink_timer, wm);
    d->blink_timer = -1;
    for (int i = 0; i < d->buttons_count; i++) {
        if (d->buttons && d->buttons[i]) d->buttons[i]->name = nullptr;  // its caption goes now
        if (d->button_names) kmem_free(d->button_names[i]);
    }
    kmem_free(d->button_names);
    kmem_free(d->buttons);
    d->button_names = nullptr;
    d->buttons = nullptr;
    d->buttons_count = 0;
    return 1;
}

static int dialog_draw(dialog_data* d, window_manager* wm) {
    wm_window* win = d->win;
    int        E = wm->ui_space;
    wbd_lock(win);
    draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
    if (d->text) {
        wm->draw_color = wm->color3;
        draw_string_wrap(d->text, E, E, win->xsize - 2 * E, nullptr, nullptr, 0, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// The result a key stands for with n buttons, or NO_RESULT.
static int key_result(int key, int n) {
    if (key == KEY_ESCAPE) return -1;
    if ((key == KEY_ENTER || key == 'y') && (n == 1 || n == 2)) return 0;
    if (key == 'n' && n == 2) return 1;
    if (key >= '1' && key <= '9' && key - '0' <= n) return key - '1';
    return NO_RESULT;
}

// The result goes to the dialog window's action handler, which may remove the dialog (and the
// button that called): nothing of it is touched afterwards. Without a handler it goes itself.
static void dialog_finish(wm_window* win, int result, window_manager* wm) {
    win->action_result = result;
    if (win->action_handler) {
        win->action_handler(win->action_user_data, win, wm);
        return;
    }
    remove_window(win, wm);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

static int dialog_key(wm_event* e, dialog_data* d, window_manager* wm) {
    int result = key_result(e->key, d->buttons_count);
    if (result == NO_RESULT) return 0;
    dialog_finish(d->win, result, wm);
    return 1;
}

int dialog_handler(wm_event* event, window_manager* wm) {
    if (event->type == WM_EVT_GET_DATA_SIZE) return sizeof(dialog_data);
    dialog_data* d = (dialog_data*)event->window->data;
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:  return dialog_create(event->window, d, wm);
    case WM_EVT_BEFORE_CLOSE:  return dialog_close(d, wm);
    case WM_EVT_DRAW:          return dialog_draw(d, wm);
    case WM_EVT_KEY_DOWN:      return dialog_key(event, d, wm);
    case WM_EVT_CLOSE_REQUEST: dialog_finish(d->win, -1, wm); return 1;
    case WM_EVT_FOCUS:
    case WM_EVT_UNFOCUS:
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_UP:
    case WM_EVT_MOUSE_MOVE:
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}

int dialog_button_handler(void* user_data, wm_window* win, window_manager* wm) {
    dialog_data* d = (dialog_data*)user_data;
    if (!d) return 0;
    int result = -1;
    for (int i = 0; i < d->buttons_count; i++)
        if (d->buttons[i] == win) result = i;
    dialog_finish(d->win, result, wm);
    return 0;
}

void dialog_blink_timer(void* user_data, wm_timer*, window_manager* wm) {
    dialog_data* d = (dialog_data*)user_data;
    if (!d || !d->win) return;
    uint64_t p = (uint64_t)(uint32_t)(ktime_get_ms() - d->blink_start) * BLINK_STEPS_PER_S / 1000 + BLINK_FIRST_STEP;
    int      h = msynth_half_sine[p & 255];
    uint32_t color = d->color, button = wm->button_color;
    if (!(p & 256) || h < BLINK_UNMIXED) {
        int a = !(p & 256) ? (h / 2 + 128) / 2 : (128 - h / 2) / 2;
        color = widget_mix(wm->color2, color, a);
        button = widget_mix(wm->color2, button, a);
    }
    d->win->color = color;
    for (int i = 0; i < d->buttons_count; i++)
        if (d->buttons[i]) d->buttons[i]->color = button;
    draw_window(d->win->parent ? d->win->parent : d->win, wm);
}

// [SECTION] Opening

// The text's size wrapped at width, in the dialog window's font.
static void measure_text(wm_window* win, const char* text, int width, int* xsize, int* ysize) {
    wbd_lock(win);
    draw_string_wrap(text, 0, 0, width, xsize, ysize, 1, win->wm);
    wbd_unlock(win->wm);
}

wm_window* dialog_open(const char* name, const char* text, const char* buttons, int flags,
                       window_manager* wm) {
    if (!wm) return nullptr;
    const char* win_name = name ? name : (text ? text : no_name);
    if (!__atomic_load_n(&wm->ready, __ATOMIC_SEQ_CST) || !wm->root) {
        klog_printf("dialog_open(): no window to show it in: %s\n", text ? text : win_name);
        clear_options(wm);
        return nullptr;
    }
    if ((flags & DIALOG_FLAG_SINGLE) && find_window_by_name(wm->root, win_name)) {
        clear_options(wm);
        return nullptr;
    }
    int E = wm->ui_space, W = wm->normal_window_xsize, H = 0;
    wm->opt_dialog_buttons = buttons;
    wm->opt_dialog_text = text;
    wm_window* frame = new_window_with_decorator(win_name, W, START_YSIZE, wm->dialog_color, wm->root,
                                                 dialog_handler, name ? 0 : DECOR_FLAG_NO_HEADER, wm);
    clear_options(wm);  // also when the window could not be made
    if (!frame) {
        klog_printf("dialog_open(): no memory for the dialog %s\n", win_name);
        return nullptr;
    }
    // The frame can stand without its dialog when memory ran out between the two.
    wm_window*   win = frame->children_count > 0 ? frame->children[0] : nullptr;
    dialog_data* d = win && win->handler == dialog_handler ? data_of(win) : nullptr;
    if (!d) {
        klog_printf("dialog_open(): no memory for the dialog %s\n", win_name);
        remove_window(frame, wm);
        return nullptr;
    }
    if (d->text && d->text[0]) {
        int tw = 0, th = 0;
        measure_text(win, d->text, W - 2 * E, &tw, &th);
        if (th >= desktop_ysize(wm) - 2 * wm->control_size)
            measure_text(win, d->text, desktop_xsize(wm) - 2 * E - 2 * wm->decor_border, &tw, &th);
        // The margins too: drawn at the window width less 2 E, the text keeps the lines measured.
        W = std::max(W, tw + 2 * E);
        H = std::min(th, desktop_ysize(wm) - wm->control_size);
    }
    H += dialog_items_ysize(d->items, win);
    H += wm->button_ysize + 3 * E;
    resize_decorated_window(win, W, H, wm);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(frame, wm);
    return frame;
}

// [SECTION] Modal forms

// A dialog that outlives its modal call (an exit request ended the loop) stays until the tree
// is torn down: it lets go of what the caller lent it, and a key or button then removes it.
static void dialog_detach(wm_window* win, window_manager* wm) {
    dialog_data* d = data_of(win);
    set_action_handler(win, nullptr, nullptr, wm);
    win->name = no_name;
    if (!d) return;
    for (int i = 0; i < win->children_count; i++) {
        wm_window* c = win->children[i];
        if (std::find(d->buttons, d->buttons + d->buttons_count, c) == d->buttons + d->buttons_count)
            c->name = nullptr;  // item widgets show the caller's texts by name
    }
    d->text = nullptr;
    d->items = nullptr;
}

int dialog_with_flags(const char* name, const char* text, const char* buttons, int flags,
                      window_manager* wm) {
    if (!wm) return -1;
    wm_window* focus = wm->focus_window;
    uint16_t   focus_id = wm->focus_window_id;
    int        result = -1;
    wm_window* frame = dialog_open(name, text, buttons, flags, wm);
    if (!frame) return -1;
    wm_window* win = frame->children[0];
    uint16_t   id = win->id;
    set_action_handler(win, close_window_handler, &result, wm);
    dialog_modal_loop(win, nullptr, wm);
    if (is_same_window(win, id)) dialog_detach(win, wm);
    widget_focus_back(focus, focus_id, wm);
    return result;
}

int dialog(const char* name, const char* text, const char* buttons, window_manager* wm) {
    return dialog_with_flags(name, text, buttons, 0, wm);
}

void dialog_reinit_items(wm_window* decorator, bool set_focus) {
    if (!decorator || decorator->children_count < 1) return;
    dialog_build_items(decorator->children[0], set_focus);
}

// [SECTION] Error dialog and overwrite question

static void save_log(window_manager* wm) {
    const char* path = fdialog(wm_get_string(34), "txt", ".kalmir_log_s", "log.txt", 0, wm);
    if (!path) return;
    char* dest = kmem_strdup(path);  // the file dialog's buffer is reused by the next one
    if (!dest) return;
    if (kfs_copy_file(dest, klog_get_path()) != 0) {
        klog_printf("edialog(): can't copy the log to %s\n", dest);
        char* msg = join({"!", wm_get_string(31), ":\n", dest});
        dialog_with_flags(nullptr, msg, wm_get_string(8), 0, wm);
        kmem_free(msg);
    }
    kmem_free(dest);
}

void edialog(const char* text, const char* detail, window_manager* wm) {
    edialog_logged(text, detail, nullptr, wm);
}

void edialog_logged(const char* text, const char* detail, const char* log_line, window_manager* wm) {
    size_t text_len = text ? strlen(text) : 0, detail_len = detail ? strlen(detail) : 0;
    if (!text) text = "";
    if (!detail) detail = "";
    if (log_line) klog_printf("%s\n", log_line);
    else if (text_len || detail_len) klog_printf("Error: %s %s\n", text, detail);
    char* tail = klog_get_latest(LOG_TAIL_BYTES);
    bool  have_tail = tail && tail[0];
    char* msg;
    if (text_len || detail_len)
        msg = have_tail ? join({"!", text, " ", detail, "\n\nlog: ... ", tail}) : join({"!", text, " ", detail});
    else
        msg = have_tail ? join({"log: ... ", tail}) : join({"! "});
    kmem_free(tail);
    char* buttons = join({wm_get_string(8), ";", wm_get_string(34)});
    int   r = msg && buttons ? dialog_with_flags(nullptr, msg, buttons, 0, wm) : -1;
    if (!msg || !buttons) klog_printf("edialog(): no memory for the message\n");
    kmem_free(msg);
    kmem_free(buttons);
    if (r == 1) save_log(wm);
}

int dialog_overwrite(const char* path, window_manager* wm) {
    const char* file = path ? kfs_get_filename_without_dir(path) : "";
    char*       msg = join({"!", wm_get_string(127), "?\n", file ? file : ""});
    if (!msg) return -1;
    int r = dialog_with_flags(nullptr, msg, wm_get_string(3), 0, wm);
    kmem_free(msg);
    return r;
}
