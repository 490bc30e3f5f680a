// widgets/dialog_item.cpp: a dialog's form: the caller's dialog_item records become widgets
// in rows inside the dialog window (text fields, sliders, labels, popup and checkbox
// buttons), and each widget writes its value back into its record as the user changes it.
// The dialog window: dialog.cpp.
#include "widgets/dialog_item.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr int      ITEMS_GROWTH = 8;      // records added to a full array
constexpr int      START_XSIZE = 8;       // widgets are made this wide, then laid out
constexpr uint32_t ITEM_FLAG_FOCUS = 0x1;
constexpr int      CHECKED_MIX = 176;     // of color_btn in a checked checkbox, the rest color_sel

static const char* const num_name = "d.item.num";
static const char* const slider_name = "d.item.slider";
static const char* const txt_name = "d.item.txt";

static int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Items in the row of this record, from its row field (bits 1-4 of the flags).
static int row_items(const dialog_item* it) { return (int)((it->flags >> 1) & 15) + 1; }

// The walk through the rows: a record's row field sets the items of its row until the row
// ends; the next row starts with one item per row.
struct row_walk {
    int column = 0;   // of the record at hand
    int per_row = 1;

    // Takes the record's row field; true when the record ends its row.
    bool take(const dialog_item* it) {
        if (row_items(it) > 1) per_row = row_items(it);
        return column >= per_row - 1;
    }
    void next(bool row_ended) {
        column = row_ended ? 0 : column + 1;
        if (row_ended) per_row = 1;
    }
};

static uint32_t checkbox_color(int32_t value, const window_manager* wm) {
    return value ? widget_mix(wm->button_color, wm->selection_color, CHECKED_MIX) : wm->button_color;
}

// [SECTION] The array

dialog_item* dialog_new_item(dialog_item** items) {
    if (!items) return nullptr;
    if (!*items) {
        *items = (dialog_item*)kmem_new(sizeof(dialog_item) * ITEMS_GROWTH, "dialog_new_item");
        if (!*items) return nullptr;
        kmem_zero(*items);
    }
    size_t count = kmem_get_size(*items) / sizeof(dialog_item);
    size_t i = 0;
    while (i < count && (*items)[i].type != 0) i++;
    if (i + 1 >= count) {  // an end record must follow the new one
        dialog_item* grown = (dialog_item*)kmem_resize2(*items, sizeof(dialog_item) * (i + 1 + ITEMS_GROWTH));
        if (!grown) return nullptr;
        *items = grown;
    }
    (*items)[i] = {};
    return &(*items)[i];
}

dialog_item* dialog_find_item(dialog_item* items, int id) {
    for (dialog_item* it = items; it; it++) {
        if (it->id == id) return it;
        if (it->type == 0) break;
    }
    return nullptr;
}

int dialog_item_ysize(int type, wm_window* dialog_win) {
    window_manager* wm = dialog_win->wm;
    switch (type) {
    case DIALOG_ITEM_EMPTY:    return wm->ui_space;
    case DIALOG_ITEM_NUM:
    case DIALOG_ITEM_NUM_HEX:
    case DIALOG_ITEM_TXT:
    case DIALOG_ITEM_CHECKBOX: return wm->text_ysize;
    case DIALOG_ITEM_SLIDER:   return wm->slider_ysize;
    case DIALOG_ITEM_LABEL:    return font_char_height(dialog_win->font, wm);
    case DIALOG_ITEM_POPUP:    return wm->item_button_ysize;
    default:                   return 0;
    }
}

int dialog_items_ysize(const dialog_item* items, wm_window* dialog_win) {
    int      ysize = 0, rows = 0;
    row_walk row;
    for (const dialog_item* it = items; it && it->type; it++) {
        bool last = row.take(it);
        if (last) {
            ysize += dialog_item_ysize(it->type, dialog_win) + dialog_win->wm->ui_space;
            rows++;
        }
        row.next(last);
    }
    return rows ? ysize - dialog_win->wm->ui_space : 0;
}

// [SECTION] Build and refresh

static void set_slider(wm_window* w, const dialog_item* it, window_manager* wm) {
    scrollbar_set_name(w, it->str_value, wm);
    scrollbar_set_parameters(w, clamp32((int64_t)it->value - it->min), clamp32((int64_t)it->max - it->min), 1, 1, wm);
    scrollbar_set_showing_offset(w, it->min, wm);
    scrollbar_set_normal_value(w, clamp32((int64_t)it->normal_value - it->min), wm);
}

static wm_window* new_text_item(dialog_item* it, wm_window* dlg, int y, int h, int mode, const char* name,
                                window_manager* wm) {
    wm->opt_text_mode = mode;
    wm_window* w = new_window(name, 0, y, START_XSIZE, h, wm->text_background, dlg, text_handler, wm);
    if (!w) return nullptr;
    text_set_flags(w, TEXT_FLAG_CHANGE_ACTION);
    if (mode == TEXT_MODE_TEXT) {
        if (it->str_value) text_set_text(w, it->str_value, wm);
    } else {
        text_set_range(w, it->min, it->max);
        text_set_value(w, it->value, wm);
    }
    return w;
}

static wm_window* new_button_item(dialog_item* it, wm_window* dlg, int y, int h, int flags, uint32_t color,
                                  window_manager* wm) {
    wm->opt_button_flags = flags;
    return new_window(it->str_value, 0, y, START_XSIZE, h, color, dlg, button_handler, wm);
}

// The record's widget at (0, y) by its type; null for an empty row or an unknown type.
static wm_window* new_item_widget(dialog_item* it, wm_window* dlg, int y, window_manager* wm) {
    int        h = dialog_item_ysize(it->type, dlg);
    wm_window* w = nullptr;
    switch (it->type) {
    case DIALOG_ITEM_NUM:     return new_text_item(it, dlg, y, h, TEXT_MODE_DEC, num_name, wm);
    case DIALOG_ITEM_NUM_HEX: return new_text_item(it, dlg, y, h, TEXT_MODE_HEX, num_name, wm);
    case DIALOG_ITEM_TXT:
        w = new_text_item(it, dlg, y, h, TEXT_MODE_TEXT, txt_name, wm);
        // From now on the record holds a copy of its own, which the caller frees.
        it->str_value = kmem_strdup(it->str_value);
        return w;
    case DIALOG_ITEM_SLIDER:
        wm->opt_scrollbar_flags |= SCROLLBAR_FLAG_EXPANDED;
        w = new_window(slider_name, 0, y, START_XSIZE, h, wm->scroll_color, dlg, scrollbar_handler, wm);
        if (w) set_slider(w, it, wm);
        return w;
    case DIALOG_ITEM_LABEL:
        return new_window(it->str_value, 0, y, START_XSIZE, h, dlg->color, dlg, label_handler, wm);
    case DIALOG_ITEM_POPUP:
        w = new_button_item(it, dlg, y, h, BUTTON_FLAG_VALUE | BUTTON_FLAG_MENU_MARK | BUTTON_FLAG_NO_FRAME,
                            wm->button_color, wm);
        button_set_menu(w, it->menu);
        button_set_menu_val(w, it->value);
        return w;
    case DIALOG_ITEM_CHECKBOX:
        return new_button_item(it, dlg, y, h, BUTTON_FLAG_NO_FRAME, checkbox_color(it->value, wm), wm);
    default:
        return nullptr;
    }
}

// Column c of n: from element_space (first) or its share of the width, to its share's end
// (the whole width for the last) less element_space.
static void place_in_row(wm_window* w, const row_walk& row, bool last, window_manager* wm) {
    int E = wm->ui_space, share = 100 / row.per_row;
    if (row.column == 0)
        set_window_controller(w, 0, wm, E, WCTL_END);
    else
        set_window_controller(w, 0, wm, WCTL_PERCENT, share * row.column, WCTL_END);
    int right = last ? 100 : share * (row.column + 1);
    set_window_controller(w, 2, wm, WCTL_PERCENT, right, WCTL_SUB, E, WCTL_END);
}

static void build_items(dialog_data* d, window_manager* wm) {
    int      y = wm->ui_space;
    row_walk row;
    for (dialog_item* it = d->items; it && it->type; it++) {
        bool       last = row.take(it);
        wm_window* w = new_item_widget(it, d->win, y, wm);
        it->win = w;
        if (w) {
            place_in_row(w, row, last, wm);
            set_action_handler(w, dialog_item_handler, d, wm);
            if (it->flags & ITEM_FLAG_FOCUS) d->focus_item = w;
        }
        if (last) y += dialog_item_ysize(it->type, d->win) + wm->ui_space;
        row.next(last);
    }
}

static void refresh_items(dialog_data* d, window_manager* wm) {
    for (dialog_item* it = d->items; it && it->type; it++) {
        wm_window* w = it->win;
        if (!w) continue;
        switch (it->type) {
        case DIALOG_ITEM_NUM:
        case DIALOG_ITEM_NUM_HEX:
            text_set_range(w, it->min, it->max);
            text_set_value(w, it->value, wm);
            break;
        case DIALOG_ITEM_SLIDER: set_slider(w, it, wm); break;
        case DIALOG_ITEM_TXT:    text_set_text_if_changed(w, it->str_value ? it->str_value : "", wm); break;
        case DIALOG_ITEM_POPUP:
            button_set_menu(w, it->menu);
            button_set_menu_val(w, it->value);
            break;
        default: continue;  // labels, checkboxes and empty rows stay as they are
        }
        draw_window(w, wm);
    }
}

void dialog_build_items(wm_window* dialog_win, bool set_focus) {
    if (!dialog_win || dialog_win->handler != dialog_handler || !dialog_win->data) return;
    dialog_data*    d = (dialog_data*)dialog_win->data;
    window_manager* wm = dialog_win->wm;
    if (d->items_built)
        refresh_items(d, wm);
    else
        build_items(d, wm);
    d->items_built = 1;
    if (set_focus) set_focus_window(d->focus_item ? d->focus_item : dialog_win, wm);
}

// [SECTION] Values written back

// A field that got the focus from the dialog, not from a press, has no window to give it back
// to on Enter or Escape: the dialog takes it, so its keys still answer.
static void keep_keyboard(dialog_data* d, window_manager* wm) {
    if (!wm->focus_window) set_focus_window(d->win, wm);
}

int dialog_item_handler(void* user_data, wm_window* win, window_manager* wm) {
    dialog_data* d = (dialog_data*)user_data;
    dialog_item* it = d ? d->items : nullptr;
    while (it && it->type && it->win != win) it++;
    if (!it || !it->type) return 0;
    switch (it->type) {
    case DIALOG_ITEM_NUM:
    case DIALOG_ITEM_NUM_HEX:
        it->value = std::clamp(text_get_value(win, wm), std::min(it->min, it->max), std::max(it->min, it->max));
        keep_keyboard(d, wm);
        break;
    case DIALOG_ITEM_SLIDER: it->value = clamp32((int64_t)scrollbar_get_value(win) + it->min); break;
    case DIALOG_ITEM_TXT:
        kmem_free(it->str_value);
        it->str_value = kmem_strdup(text_get_text(win, wm));
        keep_keyboard(d, wm);
        break;
    case DIALOG_ITEM_POPUP: it->value = button_get_menu_val(win); break;
    case DIALOG_ITEM_CHECKBOX:
        it->value = it->value ? 0 : 1;
        win->color = checkbox_color(it->value, wm);
        draw_window(win, wm);
        break;
    default: break;
    }
    return 0;
}
