// app/pattern/pat_menu.cpp: the pattern editor's "Pattern" menu: its text (pat_editor_menu_rebuild),
// its 22 items (pat_editor_menu_op), the effect list and effect names, the "Module remapping"
// dialog and the zoom slider. Records: pat_editor.h; the transpose and shift dialogs:
// pat_dialogs.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_editor.h"
#include "app/windows/find_module.h"
#include "app/main_menu.h"
#include "app/net/module_ops.h"
#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "app/proj_cmds.h"
#include "app/net/sound_net.h"
#include "base/kmem.h"
#include "base/undo.h"
#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_shared.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/popup.h"
#include "widgets/scrollbar.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Block operation codes (operation_with_selection) and the remap bits.
enum : int { OP_CUT = 3, OP_COPY = 4, OP_PASTE = 5, OP_PASTE_MIX = 6, OP_DUPLICATE = 9,
             OP_REMAP = 10, OP_PLACE_EVENLY = 11 };
// The scope bits lie above the packed remap values: the target sits at bit 10, at most 255 << 10 =
// 0x3FC00.
constexpr int PAT_REMAP_PROJECT = 0x100000;
constexpr int PAT_REMAP_PATTERN = 0x200000;

// [SECTION] Effects

struct effect_row {
    // Effect code written to the cell and shown as two hex digits.
    uint8_t  code;
    // String number of the effect's name.
    uint16_t text;
    // Passed to add_menu_item as flag 1 (tinted).
    bool     tinted;
};

// In the order of the "Set effect" list.
static constexpr effect_row effects[] = {
    {0x01, 212, false}, {0x02, 213, false}, {0x11, 221, false}, {0x12, 222, false},
    {0x03, 214, false}, {0x0A, 219, false}, {0x04, 215, false}, {0x08, 217, false},
    {0x09, 218, false}, {0x07, 216, false}, {0x13, 223, false}, {0x14, 224, false},
    {0x15, 225, false}, {0x19, 226, false}, {0x1C, 227, false}, {0x1D, 228, false},
    {0x20, 230, true},  {0x21, 231, true},  {0x22, 232, true},  {0x23, 233, true},
    {0x24, 234, false}, {0x25, 235, false}, {0x26, 236, false}, {0x27, 237, false},
    {0x28, 238, false}, {0x29, 239, false}, {0x0F, 220, true},  {0x1F, 229, true},
    {0x30, 240, true},  {0x31, 241, true},  {0x32, 242, true},  {0x38, 243, false},
    {0x39, 244, false}, {0x3A, 245, false}, {0x3B, 246, false},
};
// The popup's item index is used directly as a row index, so the check on the row count protects
// that mapping.
static_assert(std::size(effects) == 35, "the effect list has 35 rows");

// Looks the code up in the table; codes 0x40..0x5F have no row and share one name; any other
// unknown code gives nullptr.
const char* pat_effect_name(int effect) {
    for (const effect_row& r : effects)
        if (r.code == effect) return brenix_get_string(r.text);
    if (effect >= 0x40 && effect <= 0x5F) return brenix_get_string(247);
    return nullptr;
}

// A text of the table as shown: the printf escape "%%" is one "%".
static void shown_text(const char* s, char* out, size_t size) {
    // size must be at least 1 for the terminator. Example: "50%%" becomes "50%". A null s gives an
    // empty string, and text that does not fit is cut.
    size_t n = 0;
    for (; s && *s && n + 1 < size; s++) {
        if (s[0] == '%' && s[1] == '%') s++;
        out[n++] = *s;
    }
    out[n] = 0;
}

// [SECTION] Menu text

void pat_editor_menu_rebuild(pat_editor_data* ed) {
    // Rebuilds the whole menu text from the current state and hands it to the pattern button.
    if (!ed) return;
    pat_table_data* td = ed->main ? (pat_table_data*)ed->main->pat_table_data : nullptr;
    // Without a table, all three states count as off.
    bool begin = td && td->sel_begin, levels = td && td->levels, hidden = td && td->hide_columns;
    struct item {
        const char* text;
        uint32_t    flags;  // add_menu_item: 1 tinted, 4 " ..."
    };
    // Three rows change their text with the state: the begin/end row with sel_begin, one with
    // levels and one with hide_columns. That is why the menu is rebuilt whenever any of these
    // change.
    const item items[PAT_MENU_ITEMS] = {
        {brenix_get_string(170), 1}, {brenix_get_string(171), 1},
        {brenix_get_string(begin ? 173 : 172), 1}, {wm_get_string(21), 1},
        {wm_get_string(23), 1}, {wm_get_string(26), 1}, {brenix_get_string(174), 1},
        {brenix_get_string(175), 0}, {brenix_get_string(182), 0}, {brenix_get_string(189), 0},
        {brenix_get_string(191), 0}, {brenix_get_string(192), 0}, {brenix_get_string(193), 0},
        {brenix_get_string(200), 4}, {brenix_get_string(201), 1}, {brenix_get_string(202), 1},
        {brenix_get_string(203), 1}, {brenix_get_string(206), 1}, {brenix_get_string(114), 0},
        {brenix_get_string(levels ? 208 : 207), 0}, {brenix_get_string(hidden ? 209 : 210), 0},
        {brenix_get_string(131), 0},
    };
    // Cutting the old text to empty lets add_menu_item append afresh; its result is stored back
    // because the buffer it returns is kept in ed->menu.
    if (ed->menu) ed->menu[0] = 0;
    for (const item& it : items) ed->menu = add_menu_item(ed->menu, it.text, it.flags);
    if (ed->pattern_button) button_set_menu(ed->pattern_button, ed->menu);
}

// [SECTION] Items

static void add_action(undo_action* a, brenix_engine* e) {
    // On failure the action's data is freed here; the undo level is advanced either way.
    if (undo_add_action(a, &e->undo) != 0) kmem_free(a->data);
    undo_next_level(&e->undo);
}

// Shows the 35 effects in a popup and writes the chosen code into the note under the cursor as one
// undoable set-note action.
static void set_effect(pat_editor_data* ed, pat_table_data* td, int pat, brenix_pattern* p, window_manager* wm) {
    char* list = nullptr;
    for (const effect_row& r : effects) {
        char name[128], line[160];
        shown_text(brenix_get_string(r.text), name, sizeof(name));
        // Example: code 0x0A gives "0A |" followed by its name.
        snprintf(line, sizeof(line), "%02X |%s", r.code, name);
        list = add_menu_item(list, line, r.tinted ? 1 : 0);
    }
    int item = list ? popup_menu(brenix_get_string(200), list, POPUP_AT_POINTER, POPUP_AT_POINTER_ABOVE,
                                 wm->menu_color, wm)
                    : -1;
    kmem_free(list);
    // Also stops when the main window's table data is no longer td once the popup returns.
    if (item < 0 || item >= (int)std::size(effects) || ed->main->pat_table_data != td) return;
    int track = 0, line = 0;
    get_cursor_position(ed->win, &track, nullptr, &line);
    // The cursor must lie inside both the stored data and the pattern's channel and line counts.
    if (track >= p->data_xsize || line >= p->data_ysize || track >= p->channels || line >= p->lines) return;
    brenix_note n = brenix_note_load(&p->data[(size_t)line * p->data_xsize + track]);
    uint8_t code = effects[item].code;
    // Only effects 0x22 and 0x23 keep the controller value; every other effect clears it.
    if (code != 0x22 && code != 0x23) n.ctl = 0;
    n.effect = code;
    undo_action a;
    create_pat_action(&a, pat, BRENIX_ACTION_SET_NOTE, ed->win);
    // The note's first eight bytes travel in par3 and par4, four each.
    memcpy(&a.par3, &n, 4);
    memcpy(&a.par4, (const uint8_t*)&n + 4, 4);
    add_action(&a, ed->main->engine);
}

// One pattern action with a single parameter in par3, added as its own undo level.
static void pattern_action(pat_editor_data* ed, int pat, uint32_t type, int par3) {
    undo_action a;
    create_pat_action(&a, pat, type, ed->win);
    a.par3 = par3;
    add_action(&a, ed->main->engine);
}

static void clear_pattern(pat_editor_data* ed, int pat, window_manager* wm) {
    char q[256];
    snprintf(q, sizeof(q), "!%s?", brenix_get_string(201));
    // Goes on only when the dialog answers 0.
    if (dialog(nullptr, q, wm_get_string(3), wm) != 0) return;
    if (ed->main->pat_editor_data != ed) return;  // the editor went during the question
    pattern_action(ed, pat, BRENIX_ACTION_PAT_SWAP_DATA, 0);
}

// Selections have an inclusive sel_x2 and an exclusive sel_y2, as the whole-pattern test below
// shows.
static void selection_item(pat_editor_data* ed, pat_table_data* td, brenix_pattern* p, int item, int line) {
    switch (item) {
    case PAT_MENU_SELECT_ALL:
        // Select all is a toggle: when the selection already covers every channel and line, it is
        // cleared to all zeros.
        if (td->sel_x1 == 0 && td->sel_y1 == 0 && td->sel_x2 == p->channels - 1 && td->sel_y2 == p->lines) {
            td->sel_x1 = td->sel_y1 = td->sel_x2 = td->sel_y2 = 0;
        } else {
            td->sel_x1 = td->sel_y1 = 0;
            td->sel_x2 = p->channels - 1;
            td->sel_y2 = p->lines;
        }
        break;
    case PAT_MENU_SELECT_TRACK:
        td->sel_x1 = td->sel_x2 = td->cursor_track;
        td->sel_y1 = 0;
        td->sel_y2 = p->lines;
        break;
    default:
        // The first press selects the single cell under the cursor; the second keeps sel_y1, moves
        // sel_x2 to the cursor track and ends at the cursor line.
        if (!td->sel_begin) {
            td->sel_x1 = td->sel_x2 = td->cursor_track;
            td->sel_y1 = line;
        } else {
            td->sel_x2 = td->cursor_track;
        }
        td->sel_y2 = line + 1;
        td->sel_begin = !td->sel_begin;
        // The begin/end row's text depends on sel_begin, so the menu text is rebuilt.
        pat_editor_menu_rebuild(ed);
        break;
    }
}

// A tool dialog in a frame, made on first use; shown, raised and focused on every use.
static void show_tool_dialog(pat_editor_data* ed, wm_window** frame, uint32_t title, wm_handler handler,
                             window_manager* wm) {
    // Made at the standard width and height 200 on the root window, with the main window as host.
    if (!*frame) {
        *frame = new_window_with_decorator(brenix_get_string(title), wm->normal_window_xsize, 200, wm->dialog_color,
                                           wm->root, ed->main_win, handler, DECOR_FLAG_ESC_CLOSES, wm);
        if (!*frame) return;
    }
    wm_window* f = *frame;
    // Focus goes to the inner window when the frame has one.
    if (f->children_count > 0) set_focus_window(f->children[0], wm);
    show_window(f);
    raise_window(f);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// Sets remap_from and remap_to to the first module in the selection that differs from the current
// source; without a selection both stay.
static void remap_default(pat_editor_data* ed, brenix_pattern* p) {
    int x1, y1, x2, y2;
    if (get_pat_selected_region(&x1, &y1, &x2, &y2, ed->win) != 0) return;
    for (int l = y1; l < y2 && l < p->data_ysize; l++)
        for (int t = x1; t < x2 && t < p->data_xsize; t++) {
            brenix_note n = brenix_note_load(&p->data[(size_t)l * p->data_xsize + t]);
            // Module numbers in notes are one higher than the dialog's values, and 0 is no module.
            // Example: with remap_from 3, cells with 0 or 4 are skipped and a cell with 7 makes
            // both 6.
            if (n.mod && n.mod != ed->remap_from + 1) {
                ed->remap_from = ed->remap_to = n.mod - 1;
                return;
            }
        }
}

static void remap_dialog(pat_editor_data* ed, window_manager* wm) {
    dialog_item* it = ed->remap_items;
    // Items are set up only before the first open; the dialog keeps them in ed->remap_items
    // afterwards.
    if (!ed->remap_dialog) {
        memset(it, 0, sizeof(ed->remap_items));
        it[0].type = DIALOG_ITEM_LABEL;
        it[0].str_value = kmem_strdup(brenix_get_string(197));
        it[1].type = DIALOG_ITEM_NUM_HEX;
        it[1].max = 255;
        it[2].type = DIALOG_ITEM_LABEL;
        it[2].str_value = kmem_strdup(brenix_get_string(198));
        it[3].type = DIALOG_ITEM_NUM_HEX;
        it[3].max = 255;
    }
    // The values are refreshed on every open.
    it[1].value = ed->remap_from;
    it[3].value = ed->remap_to;
    if (!ed->remap_dialog) {
        // wm->opt_dialog_items passes the items to dialog_open.
        wm->opt_dialog_items = it;
        ed->remap_dialog = dialog_open(brenix_get_string(196), nullptr, brenix_get_string(199), 0, wm);
        if (!ed->remap_dialog || ed->remap_dialog->children_count < 1) return;
        // The button row (first child) gets the handler that runs the remap.
        set_action_handler(ed->remap_dialog->children[0], pat_remap_dialog_handler, ed, wm);
        return;
    }
    // Later opens reload the items, then show, raise and redraw.
    dialog_reinit_items(ed->remap_dialog, true);
    show_window(ed->remap_dialog);
    raise_window(ed->remap_dialog);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

int pat_remap_dialog_handler(void* user_data, wm_window* win, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)user_data;
    // Values are clamped to 0..255 before packing.
    ed->remap_from = std::clamp(ed->remap_items[1].value, 0, 255);
    ed->remap_to = std::clamp(ed->remap_items[3].value, 0, 255);
    // Example: 0x12 to 0x34 gives 0x12 | 0xD000 = 0xD012.
    int par = ed->remap_from | ed->remap_to << 10;
    // Result 0 passes no scope bit, 1 adds PAT_REMAP_PATTERN and 2 adds PAT_REMAP_PROJECT; any
    // other result hides the dialog without remapping.
    switch (win->action_result) {
    case 0: operation_with_selection(ed->win, OP_REMAP, par); break;
    case 1: operation_with_selection(ed->win, OP_REMAP, par | PAT_REMAP_PATTERN); break;
    case 2: operation_with_selection(ed->win, OP_REMAP, par | PAT_REMAP_PROJECT); break;
    default:
        set_focus_window(wm->root, wm);
        if (ed->remap_dialog) hide_window(ed->remap_dialog);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 0;
    }
    pat_editor_redraw(ed->win);
    return 0;
}

// [SECTION] Zoom slider

int pat_scale_slider_handler(void* user_data, wm_window* win, window_manager*) {
    pat_editor_data* ed = (pat_editor_data*)user_data;
    pat_table_data* td = (pat_table_data*)ed->main->pat_table_data;
    if (!td) return 0;
    int v = scrollbar_get_value(win);
    // Values 91..109 snap to 256, the 100% scale.
    if (v >= 91 && v <= 109)
        td->scale = 256;
    else
        td->scale = v * 256 > 0x3100 ? std::min(v * 256 / 100, PAT_SCALE_MAX) : PAT_SCALE_MIN;
    pat_table_redraw(ed->win);
    return 0;
}

int pat_scale_ok_handler(void* user_data, wm_window*, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)user_data;
    wm_window* s = ed->scale_slider;
    wm_window* ok = ed->scale_ok;
    // The pointers are cleared before removal, so a later scale_slider call builds a new pair.
    ed->scale_slider = ed->scale_ok = nullptr;
    remove_window(s, wm);
    remove_window(ok, wm);
    recalc_regions(wm);
    draw_window(ed->win, wm);
    return 0;
}

static void scale_slider(pat_editor_data* ed, pat_table_data* td, window_manager* wm) {
    // Only one slider and OK pair exists at a time.
    if (ed->scale_slider) return;
    int S = wm->control_size, P = ed->piano ? ed->piano->ysize : 0;
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_EXPANDED;
    wm_window* s = new_window("Pattern editor scale", 0, 0, S, S, wm->scroll_background, ed->win, scrollbar_handler, wm);
    if (!s) return;
    ed->scale_slider = s;
    scrollbar_set_name(s, brenix_get_string(262), wm);
    // Starts at the current scale in percent (256 gives 100), range 0..400, with 100 as the normal
    // value.
    scrollbar_set_parameters(s, td->scale * 100 / 256, 400, 1, 1, wm);
    scrollbar_set_normal_value(s, 100, wm);
    set_action_handler(s, pat_scale_slider_handler, ed, wm);
    set_window_controller(s, 0, wm, 0);
    // The slider runs one control high above the piano strip of height P, from the left edge to
    // one control short of the right.
    set_window_controller(s, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, P + S);
    set_window_controller(s, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, S);
    set_window_controller(s, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, P);
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    wm_window* ok = new_window(wm_get_string(0), 0, 0, S, S, wm->button_color, ed->win, button_handler, wm);
    ed->scale_ok = ok;
    if (ok) {
        set_action_handler(ok, pat_scale_ok_handler, ed, wm);
        // The OK button fills the square left at the right end of the slider's row.
        set_window_controller(ok, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, S);
        set_window_controller(ok, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, P + S);
        set_window_controller(ok, 2, wm, WCTL_PERCENT, 100);
        set_window_controller(ok, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, P);
    }
    show_window(ed->win);
    recalc_regions(wm);
}

// [SECTION] The operation

void pat_editor_menu_op(pat_editor_data* ed, pat_table_data* td, int item, window_manager* wm) {
    // Runs one menu item; items that need a pattern do nothing without one.
    if (!ed || !td || !ed->main) return;
    int pat = get_pat_num(ed->main_win);
    // pat is negative when there is no current pattern, and then p is null.
    brenix_pattern* p = pat >= 0 ? ed->main->engine->pats[pat] : nullptr;
    int line = 0;
    get_cursor_position(ed->win, nullptr, nullptr, &line);
    switch (item) {
    case PAT_MENU_SELECT_ALL:
    case PAT_MENU_SELECT_TRACK:
    case PAT_MENU_SELECT_BEGIN_END:
        if (p) selection_item(ed, td, p, item, line);
        break;
    case PAT_MENU_CUT:          operation_with_selection(ed->win, OP_CUT, 0); break;
    case PAT_MENU_COPY:         operation_with_selection(ed->win, OP_COPY, 0); break;
    case PAT_MENU_PASTE:        operation_with_selection(ed->win, OP_PASTE, 0); break;
    case PAT_MENU_PASTE_MIX:    operation_with_selection(ed->win, OP_PASTE_MIX, 0); break;
    case PAT_MENU_TRANSPOSE:    show_tool_dialog(ed, &ed->transp_dialog, 175, transp_handler, wm); break;
    case PAT_MENU_INTERPOLATE:  show_pat_interpolator(ed->main_win); break;
    case PAT_MENU_DUPLICATE:    operation_with_selection(ed->win, OP_DUPLICATE, 0); break;
    case PAT_MENU_REMAP:
        if (p) remap_default(ed, p);
        remap_dialog(ed, wm);
        break;
    case PAT_MENU_PLACE_EVENLY: operation_with_selection(ed->win, OP_PLACE_EVENLY, 0); break;
    case PAT_MENU_CYCLIC_SHIFT: show_tool_dialog(ed, &ed->shift_dialog, 193, shift_handler, wm); break;
    case PAT_MENU_SET_EFFECT:   if (p) set_effect(ed, td, pat, p, wm); break;
    case PAT_MENU_CLEAR:        if (p) clear_pattern(ed, pat, wm); break;
    case PAT_MENU_SHRINK:       if (p) pattern_action(ed, pat, BRENIX_ACTION_PAT_SHRINK, 0); break;
    case PAT_MENU_EXPAND:       if (p) pattern_action(ed, pat, BRENIX_ACTION_PAT_EXPAND, 0); break;
    case PAT_MENU_SLICE:
        if (p && line > 0 && line < p->lines) pattern_action(ed, pat, BRENIX_ACTION_PAT_SLICE, line);
        break;
    case PAT_MENU_PROPERTIES:   show_pattern_properties(ed->main_win); break;
    case PAT_MENU_LEVELS:
        td->levels = !td->levels;
        pat_editor_menu_rebuild(ed);
        break;
    case PAT_MENU_COLUMNS:
        td->hide_columns = !td->hide_columns;
        pat_table_set_fields(td);
        pat_editor_menu_rebuild(ed);
        break;
    case PAT_MENU_SCALE:        scale_slider(ed, td, wm); break;
    default:                    break;
    }
    // Skips the redraw when the editor is no longer the main window's editor once the item
    // returns.
    if (ed->main->pat_editor_data == ed) draw_window(ed->win, wm);
}

// Removes the editor's dialogs that live on the root window (called when the editor closes).
void pat_menu_remove_dialogs(pat_editor_data* ed, window_manager* wm) {
    // Already removed windows are skipped, and every pointer is cleared so the next use creates
    // its dialog again.
    wm_window** frames[] = {&ed->remap_dialog, &ed->transp_dialog, &ed->shift_dialog};
    for (wm_window** f : frames) {
        if (*f && !is_window_removed(*f)) remove_window(*f, wm);
        *f = nullptr;
    }
}
