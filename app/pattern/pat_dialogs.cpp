// app/pattern/pat_dialogs.cpp: the two small tool windows of the pattern editor that apply a block
// operation to the selection at each click: "Transpose" (-12, -1, +1, +12 semitones) and
// "Cyclic shift" (-2, -1, 1, 2 lines, repeating while held). The menu opens them in a frame
// (pat_menu.cpp); closing hides the frame. Records: pat_editor.h.
#include <cstdlib>

#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "widgets/button.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Block-operation codes handed to operation_with_selection by the two dialogs.
enum : int { OP_TRANSPOSE = 7, OP_CYCLIC_SHIFT = 12 };

// Private data of either dialog.
struct pat_dialog_data {
    wm_window*        win;
    // This is the main window: the host the dialog was created with, and the window the operations
    // and the table redraw act on.
    wm_window*        parent;   // the main window it acts for
    brenix_main_data* main;
    wm_window*        close;    // "Close"
    // Set in dialog_create and applied as the frame's height each time the dialog is shown.
    int32_t           ysize;    // asked of the frame
};

// The button names double as their amounts: atoi turns "-2" into -2, and likewise atoi turns "+12"
// into 12 in transp_names. Renaming a button changes what it does.
static const char* const shift_names[] = {"-2", "-1", "1", "2"};
// These are icon indices, parallel to shift_names. Each one is set just before its button is made.
static constexpr int shift_icons[] = {29, 27, 28, 30};
static const char* const transp_names[] = {"-12", "-1", "+1", "+12"};

// [SECTION] Buttons

int pat_dialog_close_handler(void*, wm_window* win, window_manager* wm) {
    // The button's parent is the dialog window. The close request goes to dialog_event, which
    // hides the frame instead of destroying the dialog.
    wm_window* dialog = win->parent;
    if (dialog) send_event(dialog, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 1024, wm);
    return 0;
}

static void apply(wm_window* button, int code, int amount) {
    // The record comes from the button's parent, the dialog. When the dialog found no main window,
    // main is null and clicks do nothing.
    pat_dialog_data* d = button->parent ? (pat_dialog_data*)button->parent->data : nullptr;
    if (!d || !d->main) return;
    operation_with_selection(d->parent, code, amount);
    // Only the table and its scrollbars are redrawn after the operation, not the whole editor.
    pat_table_redraw(d->parent);
}

int shift_button_handler(void*, wm_window* win, window_manager*) {
    apply(win, OP_CYCLIC_SHIFT, atoi(win->name));
    return 0;
}

int transp_button_handler(void*, wm_window* win, window_manager*) {
    apply(win, OP_TRANSPOSE, atoi(win->name));
    return 0;
}

// [SECTION] Create

// One button of the row, x pixels from the left, w wide.
static wm_window* row_button(pat_dialog_data* d, const char* name, int x, int w, uint16_t flags,
                             wm_action_handler action, window_manager* wm) {
    int G = wm->ui_space, H = wm->button_ysize;
    // The flags are picked up by the next new_window, so they must be set immediately before it.
    wm->opt_button_flags = flags;
    wm_window* b = new_window(name, x, 0, w, H, wm->button_color, d->win, button_handler, wm);
    if (!b) return nullptr;
    set_action_handler(b, action, d, wm);
    // Left and right edges are fixed pixel positions. The top edge is H + G above the dialog's
    // bottom and the bottom edge is G above it, so the row stays at the bottom. For example, with
    // H 20 and G 4 in a 28-pixel dialog, a button spans y 4 to 24.
    set_window_controller(b, 0, wm, x);
    set_window_controller(b, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, H + G);
    set_window_controller(b, 2, wm, x + w);
    set_window_controller(b, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, G);
    return b;
}

static void dialog_create(wm_window* win, bool shift, window_manager* wm) {
    pat_dialog_data* d = (pat_dialog_data*)win->data;
    d->win = win;
    // Before the dialog is linked into the tree, its host is the main window it was opened for.
    d->parent = (wm_window*)win->host;
    d->main = check_brenix_win(d->parent, shift ? "shift_handler" : "transp_handler");
    if (!d->main) return;
    int G = wm->ui_space, S = wm->control_size;
    const char* close = wm_get_string(8);
    int w = button_get_optimal_xsize(close, win->font, 0, wm);
    d->close = row_button(d, close, G, w, 0, pat_dialog_close_handler, wm);
    // The first operation button starts one gap to the right of the Close button.
    int x = G + w + G;
    for (int i = 0; i < 4; i++) {
        if (shift) {
            // The icon must be set before row_button creates the button so that this button, not
            // the next, gets it.
            set_button_icon(shift_icons[i], d->parent);
            // Shift buttons are square, one control wide, and repeat while held.
            row_button(d, shift_names[i], x, S, BUTTON_FLAG_AUTOREPEAT, shift_button_handler, wm);
            x += S + G;
        } else {
            // Transpose buttons have no icon and are sized to their text.
            int bw = button_get_optimal_xsize(transp_names[i], win->font, 0, wm);
            row_button(d, transp_names[i], x, bw, 0, transp_button_handler, wm);
            x += bw + G;
        }
    }
    // The height is one button plus a gap above and below, which matches the edge controllers in
    // row_button.
    d->ysize = wm->button_ysize + 2 * G;
}

// [SECTION] Handler

static int dialog_event(wm_event* event, bool shift, window_manager* wm) {
    wm_window* win = event->window;
    pat_dialog_data* d = (pat_dialog_data*)win->data;
    // The size query comes before the data exists, so it is answered before the null check.
    if (event->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(pat_dialog_data);
    if (!d) return widget_no_data(event, wm);
    switch (event->type) {
    case WM_EVT_AFTER_CREATE:
        dialog_create(win, shift, wm);
        return 1;
    case WM_EVT_BEFORE_SHOW:
        resize_decorated_window(win, 0, d->ysize, wm);
        return 0;
    case WM_EVT_SCREEN_RESIZE:
        // A hidden dialog is not resized on a screen change; WM_EVT_BEFORE_SHOW sizes it when it
        // appears.
        if (win->visible) resize_decorated_window(win, 0, d->ysize, wm);
        return 0;
    case WM_EVT_KEY_DOWN:
        // Escape takes the same path as the Close button.
        if (event->key != KEY_ESCAPE) return 0;
        send_event(win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 1024, wm);
        return 1;
    case WM_EVT_CLOSE_REQUEST:
        // Focus goes back to the root before the frame is hidden.
        set_focus_window(wm->root, wm);
        // Only the frame is hidden. The dialog and its buttons remain, so the menu can show it
        // again.
        if (win->parent) hide_window(win->parent);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 1;
    default:
        // Mouse and touch events inside the dialog are taken here, so they are not passed on.
        return event->type >= WM_EVT_MOUSE_DOWN && event->type <= WM_EVT_TOUCH_MOVE ? 1 : 0;
    }
}

// Both dialogs share one handler; the flag chooses the buttons and the caller name that is logged.
int transp_handler(wm_event* event, window_manager* wm) { return dialog_event(event, false, wm); }
int shift_handler(wm_event* event, window_manager* wm) { return dialog_event(event, true, wm); }
