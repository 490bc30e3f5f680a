// app/pattern/pat_table.cpp: the table view "Editor (internal window)": its creation and colours,
// pointer input (cursor, drag selection, levels drawing, touch navigation, popup menu,
// wheel), the two-finger zoom and the keys of the "Main" keymap section it carries out
// (transport, octave, edit mode, block operations, cursor keys with Shift selection,
// selection commands, undo, module choice, project commands). Drawing: pat_table_draw.cpp;
// records: pat_editor.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_transport.h"
#include "app/net/module_ctls.h"
#include "app/pattern/pat_editor.h"
#include "app/proj_cmds.h"
#include "app/windows/find_module.h"
#include "app/main_menu.h"
#include "app/net/module_ops.h"
#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "app/net/sound_net.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/undo.h"
#include "engine/brenix_action.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_shared.h"
#include "msynth/msynth.h"
#include "widgets/popup.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_theme.h"
#include "wm/wm_window.h"

// Drives the pattern table window: pat_editor2_handler sends each event to creation, drawing,
// pointer, touch or key code, all sharing one pat_table_data that is linked into the main data.
// The cursor line and the first visible track are the values of the editor's vertical and
// horizontal scrollbars. The cursor track, the column and the selection live in pat_table_data;
// sel_x2 is an inclusive track and sel_y2 is usually one past the last line. A left drag grows the
// selection, follows the finger under touch navigation, or, with levels mode and editing on,
// writes controller values into one track whose old column becomes one undo action at commit. Keys
// are looked up in keymap section 0 and tried as global keys, then as pattern keys, then handed to
// cursor2field.
constexpr int MAIN_SECTION = 0;

// Actions of the "Main" section this view carries out (app_shortcuts.cpp has them all).
enum : int {
    // The values are keymap action numbers and are not consecutive. global_key, pattern_key and
    // key_down test ranges (EXIT to GOSTART, OCT0 to OCT_DEC, LEFT to TAB, SELECT_ALL to
    // SELECT_END, NEXT_MOD to PREV_MODY), so every action inside such a range is treated as part
    // of it.
    ACT_EXIT = 0, ACT_GOSTART = 7, ACT_OCT0 = 8, ACT_OCT8 = 16, ACT_OCT_INC = 17, ACT_OCT_DEC = 18,
    ACT_EDIT = 55, ACT_STEP_INC = 56, ACT_STEP_DEC = 57, ACT_INTERP_VAL = 61, ACT_INTERP_VEL = 62,
    ACT_TRANSP_UP = 63, ACT_TRANSP_DOWN = 64, ACT_TRANSP_UP2 = 65, ACT_TRANSP_DOWN2 = 66,
    ACT_REMAP = 67, ACT_PLACE_EVENLY = 68, ACT_SHIFT1 = 69, ACT_SHIFT2 = 70,
    ACT_LEFT = 71, ACT_RIGHT = 72, ACT_UP = 73, ACT_DOWN = 74, ACT_PGUP = 75, ACT_PGDOWN = 76,
    ACT_HOME = 77, ACT_END = 78, ACT_TAB = 79,
    ACT_SELECT_ALL = 80, ACT_SELECT_TRACK = 81, ACT_SELECT_BEGIN = 82, ACT_SELECT_END = 83,
    ACT_UNDO = 84, ACT_REDO = 85, ACT_CUT = 86, ACT_COPY = 87, ACT_PASTE = 88, ACT_PASTE_MIX = 89,
    ACT_DUPLICATE = 90, ACT_RANDOM = 94, ACT_NEXT_MOD = 95, ACT_PREV_MOD = 96, ACT_NEXT_SYN = 97,
    ACT_PREV_SYN = 98, ACT_NEXT_MODX = 99, ACT_PREV_MODX = 100, ACT_NEXT_MODY = 101,
    ACT_PREV_MODY = 102, ACT_MUTE = 103, ACT_SOLO = 104, ACT_BYPASS = 105, ACT_UNMUTE_ALL = 106,
    ACT_FIND = 107, ACT_NEW = 108, ACT_NEWPRJ = 109, ACT_LOAD = 110, ACT_SAVE = 111, ACT_BACKUP = 112,
};

// Block operation codes (operation_with_selection).
enum : int { OP_CUT = 3, OP_COPY = 4, OP_PASTE = 5, OP_PASTE_MIX = 6, OP_TRANSPOSE = 7,
             OP_DUPLICATE = 9, OP_PLACE_EVENLY = 11, OP_CYCLIC_SHIFT = 12, OP_INTERP_VAL = 22,
             OP_INTERP_VEL = 23 };

// [SECTION] Helpers

static pat_editor_data* editor_of(pat_table_data* td) {
    return (pat_editor_data*)td->main->pat_editor_data;
}

// A negative number means no current pattern; otherwise the table slot is returned as it is and
// may itself be NULL.
static brenix_pattern* table_pattern(pat_table_data* td, int* num) {
    int n = get_pat_num(td->main->win);
    if (num) *num = n;
    return n >= 0 ? td->main->engine->pats[n] : nullptr;
}

// The cursor line is the vertical scrollbar's value, and 0 while the editor or its scrollbar is
// missing; set_cursor_line writes it back the same way.
static int cursor_line(pat_table_data* td) {
    pat_editor_data* ed = editor_of(td);
    return ed && ed->vscroll ? scrollbar_get_value(ed->vscroll) : 0;
}

static void set_cursor_line(pat_table_data* td, int line) {
    pat_editor_data* ed = editor_of(td);
    if (ed && ed->vscroll) scrollbar_set_value(ed->vscroll, line, td->win->wm);
}

static int first_track(pat_table_data* td) {
    pat_editor_data* ed = editor_of(td);
    return ed && ed->hscroll ? scrollbar_get_value(ed->hscroll) : 0;
}

static void redraw(pat_table_data* td) {
    pat_table_redraw(td->win);
}

// note_state is read as an int holding the current octave; it is NULL when the main data has none,
// which makes the octave keys fall through.
static int* octave_of(pat_table_data* td) {
    return td->main->note_state ? (int*)td->main->note_state : nullptr;
}

// [SECTION] Create

// A "#rrggbb" profile key, when present, replaces the colour.
static void theme_color(const char* key, uint32_t* color) {
    const char* v = kprofile_get_str_value(key, nullptr, nullptr);
    if (v) *color = color_from_string(v);
}

// Gives 0 for white and 255 for black: 0x808080 gives (765 - 384) / 3 = 127.
static int darkness_of(uint32_t c) {
    return (765 - (int)((c >> 16) & 255) - (int)((c >> 8) & 255) - (int)(c & 255)) / 3;
}

static void table_create(wm_window* win, window_manager* wm) {
    pat_table_data* td = (pat_table_data*)win->data;
    td->win = win;
    // Not linked yet: the main window comes as the host of the tree.
    td->main = check_brenix_win((wm_window*)win->host, "pat_editor2_handler");
    if (!td->main) return;
    // Linked into the main data so other code can reach the table; table_close removes the link
    // only while it still points here.
    td->main->pat_table_data = td;
    pat_editor_data* ed = (pat_editor_data*)td->main->pat_editor_data;
    td->editor = ed ? ed->win : nullptr;
    td->relayout = 1;
    td->levels_track = -1;
    td->scale = PAT_SCALE_DEFAULT;
    td->line_ysize = 1;
    // Kept at 1 or more because touch_navigate divides by it.
    td->char_xsize = std::max(font_char_width(0x10, win->font, wm), 1);
    pat_table_set_fields(td);
    bool touch = (wm->flags & WM_FLAG_TOUCHCONTROL) != 0;
    td->touch_nav = touch;
    td->bg_color = wm->color1;
    td->text_color = wm->color3;
    // The darkness of the default background picks the line-number colour: at 191 or less it is
    // mixed toward color3. It is worked out again after the theme, which may change the
    // background.
    td->darkness = darkness_of(td->bg_color);
    uint32_t ln = 0xFFDC80;
    if (td->darkness <= 191) ln = widget_mix(wm->color3, ln, 128);
    td->linenum_color = td->ctl_color = ln;
    td->eff_color = widget_mix(td->ctl_color, wm->color3, 240);
    td->val_color = widget_mix(wm->color3, wm->blue, 200);
    td->note_transp = 255;
    td->vel_low_color = 0xBE826E;
    // Profile colours replace the defaults only when a theme is set; the note transparency is
    // clamped to 0..255 before it is narrowed to a byte.
    if (kprofile_get_str_value("theme", nullptr, nullptr)) {
        theme_color("c_pateditor_bg", &td->bg_color);
        theme_color("c_pateditor_white", &td->text_color);
        theme_color("c_pateditor_ln", &td->linenum_color);
        theme_color("c_pateditor_ctl", &td->ctl_color);
        theme_color("c_pateditor_eff", &td->eff_color);
        theme_color("c_pateditor_val", &td->val_color);
        theme_color("c_pateditor_vel_low", &td->vel_low_color);
        int t = kprofile_get_int_value("c_pateditor_ntransp", 255, nullptr);
        td->note_transp = (uint8_t)std::clamp(t, 0, 255);
    }
    td->darkness = darkness_of(td->bg_color);
    win->color = td->bg_color;
    if (td->editor) td->editor->color = td->bg_color;
    // Touch screens start at scale 512 with columns hidden, so the fields are set again for that
    // scale.
    if (touch) {
        td->scale = 512;
        td->hide_columns = 1;
        pat_table_set_fields(td);
    }
}

static void table_close(pat_table_data* td) {
    // Frees any snapshot left by a stroke that was never committed.
    kmem_free(td->levels_saved);
    td->levels_saved = nullptr;
    if (td->main && td->main->pat_table_data == td) td->main->pat_table_data = nullptr;
}

// [SECTION] Levels drawing

void pat_levels_commit(pat_table_data* td) {
    // Runs at each press, release and unfocus; only a stroke that saved a column does anything.
    // The saved column holds the values from before the stroke, and ownership passes to the
    // action, which carries the track in par3 and the pattern in par4. The column is freed here
    // when there is no engine or when the list refuses the action.
    if (!td || !td->levels_active) return;
    td->levels_active = 0;
    uint16_t* saved = td->levels_saved;
    td->levels_saved = nullptr;
    brenix_engine* e = td->main ? td->main->engine : nullptr;
    if (!e || !saved) {
        kmem_free(saved);
        return;
    }
    undo_action a;
    create_pat_action(&a, td->levels_pat, BRENIX_ACTION_TRACK_SET_VALUES, td->win);
    a.type = BRENIX_ACTION_TRACK_SET_VALUES;
    a.par3 = td->levels_track;
    a.par4 = td->levels_pat;
    a.data = saved;
    if (undo_add_action(&a, &e->undo) != 0) kmem_free(saved);
    undo_next_level(&e->undo);
}

// Writes the value under the pointer into the levels track.
static void levels_draw(pat_table_data* td, brenix_pattern* p, int x, int line) {
    // Lines and tracks are checked against both the pattern's size and its data array, so a
    // smaller data array is never written past.
    if (line < 0 || line >= p->lines || line >= p->data_ysize) return;
    int t = td->levels_track;
    if (t < 0 || t >= p->channels || t >= p->data_xsize) return;
    // The first write of a stroke snapshots the whole column (lines past data_ysize as 0) and
    // marks the stroke active. If the allocation fails, nothing is written and the next move tries
    // again.
    if (!td->levels_active) {
        kmem_free(td->levels_saved);
        td->levels_saved = (uint16_t*)kmem_new((uint64_t)p->lines * sizeof(uint16_t), "levels column");
        if (!td->levels_saved) return;
        for (int l = 0; l < p->lines; l++)
            td->levels_saved[l] = l < p->data_ysize ? brenix_note_load(&p->data[(size_t)l * p->data_xsize + t]).ctl_val : 0;
        td->levels_active = 1;
    }
    int width = std::max(td->track_xsize - td->char_xsize, 1);
    // dx is the pointer's offset from the track's left edge, past the line-number area and the
    // tracks scrolled off to the left. With track_xsize 80 and char_xsize 8 the width is 72, so dx
    // 36 gives 16384, dx 72 or more gives 0x8000, and any point left of the track gives 0.
    int64_t dx = x - td->linenum_xsize - (int64_t)(t - first_track(td)) * td->track_xsize;
    int64_t v = std::clamp<int64_t>(dx * 32768 / width, 0, 0x8000);
    brenix_note* cell = &p->data[(size_t)line * p->data_xsize + t];
    brenix_note n = brenix_note_load(cell);
    n.ctl_val = (uint16_t)v;
    brenix_note_store(cell, n);
}

// [SECTION] Pointer

static void show_touch_buttons(pat_table_data* td, bool on) {
    pat_editor_data* ed = editor_of(td);
    if (!ed) return;
    wm_window* list[] = {ed->select_button, ed->j_button};
    // A press hides every touch button; a release shows again only those without WIN_FLAG_HIDDEN,
    // so a button hidden through that flag stays hidden.
    auto apply = [on](wm_window* b) {
        if (!b) return;
        if (!on)
            hide_window(b);
        else if (!(b->flags & WIN_FLAG_HIDDEN))
            show_window(b);
    };
    for (wm_window* b : list) apply(b);
    for (wm_window* b : ed->arrows) apply(b);
    for (wm_window* b : ed->edit_buttons) apply(b);
}

static void pointer_down_left(pat_table_data* td, int x, int y, int c, int line) {
    // Any stroke still open is committed before a new press starts anything.
    pat_levels_commit(td);
    // The press point is also the point finger_distance measures a pinch from.
    td->pinch_x = x;
    td->pinch_y = y;
    show_touch_buttons(td, false);
    td->touched = 1;
    td->press_column = c;
    td->press_line = line;
    td->press_x = x;
    td->press_y = y;
    // Each track spans columns cells plus one; negative columns, left of the tracks, count as
    // track 0.
    int per = td->columns + 1;
    int track = std::max(c, 0) / per;
    if (td->levels && td->main->edit_mode) {
        get_pat_editor_info(&td->levels_pat, nullptr, nullptr, nullptr, td->win);
        // A press on the line-number area leaves levels_track at -1, so the moves that follow draw
        // nothing.
        td->levels_track = x < td->linenum_xsize ? -1 : track;
    }
    if (td->touch_nav) {
        td->drag_start_line = cursor_line(td);
        td->drag_start_track = td->cursor_track;
        td->drag_start_column = td->cursor_column;
    } else if (!td->sel_begin) {
        td->sel_x1 = td->sel_x2 = track;
        td->sel_y1 = td->sel_y2 = line;
    }
}

// Touch navigation: the cursor follows the finger from where it was at the press.
static void touch_navigate(pat_table_data* td, brenix_pattern* p, int x, int y) {
    int lh = std::max(td->line_ysize, 1);
    // Half a line is added so the cursor changes line at the nearest boundary, and negative
    // offsets round down: line_ysize 20, press_y 100 and y 75 give dy -15 and step -1. The
    // resulting line wraps around the pattern in either direction.
    int64_t dy = (int64_t)y + lh / 2 - td->press_y;
    int64_t step = dy >= 0 ? dy / lh : -((-dy + lh - 1) / lh);
    int64_t line = (td->drag_start_line + step) % p->lines;
    if (line < 0) line += p->lines;
    set_cursor_line(td, (int)line);
    // The horizontal position is the cursor's pixel position at the press plus the finger's
    // movement, clamped to the tracks. It is then split into track and column, with the column
    // capped at columns - 1.
    int64_t pos = (int64_t)td->drag_start_track * td->track_xsize + (int64_t)td->drag_start_column * td->char_xsize +
                  x - td->press_x + td->char_xsize / 2;
    pos = std::clamp<int64_t>(pos, 0, (int64_t)p->channels * td->track_xsize - 1);
    td->cursor_track = (int)(pos / td->track_xsize);
    td->cursor_column = std::min((int)(pos % td->track_xsize / td->char_xsize), td->columns - 1);
    td->scroll_to_cursor = 1;
}

static void drag_select(pat_table_data* td, brenix_pattern* p, int x, int y, int c, int line) {
    // Nothing happens until the pointer leaves the pressed cell; after that, every move updates
    // the selection.
    if (c == td->press_column && line == td->press_line && !td->drag) return;
    td->drag = 1;
    int per = td->columns + 1;
    td->sel_x2 = std::clamp(std::max(c, 0) / per, 0, p->channels - 1);
    // sel_y2 is one past the pointer line when the drag goes down from sel_y1, and the pointer
    // line itself when the drag goes above it.
    td->sel_y2 = line >= td->sel_y1 ? line + 1 : line;
    int cur = cursor_line(td);
    // Autoscroll moves one line per event while the pointer is at or below the bottom edge or
    // within 15 pixels of the top, and one track per event within 16 pixels of either side.
    if (y >= td->win->ysize && cur < p->lines - 1) set_cursor_line(td, cur + 1);
    if (y <= 15 && cur > 0) set_cursor_line(td, cur - 1);
    pat_editor_data* ed = editor_of(td);
    if (ed && ed->hscroll) {
        int first = first_track(td);
        if (x >= td->win->xsize - 16) scrollbar_set_value(ed->hscroll, first + 1, td->win->wm);
        if (x < 16 && first > 0) scrollbar_set_value(ed->hscroll, first - 1, td->win->wm);
    }
}

static void popup_pattern_menu(pat_table_data* td, window_manager* wm) {
    pat_editor_data* ed = editor_of(td);
    if (!ed || !ed->menu) return;
    int item = popup_menu(brenix_get_string(211), ed->menu, POPUP_AT_POINTER, POPUP_AT_POINTER, wm->menu_color, wm);
    // The item is applied only if the main data still holds the same editor after the menu
    // returns.
    if (item >= 0 && td->main->pat_editor_data == ed) pat_editor_menu_op(ed, td, item, wm);
}

static int pointer(pat_table_data* td, wm_event* ev, window_manager* wm) {
    int pat;
    brenix_pattern* p = table_pattern(td, &pat);
    // Every pointer event is reported handled, but none is acted on while a pinch runs, when no
    // button bits are set, or when the pattern has no lines.
    if (!p || td->pinch || ev->key == 0 || p->lines <= 0) return 1;
    // Wheel steps arrive as button presses with scroll bits and move the cursor one step.
    if (ev->type == WM_EVT_MOUSE_DOWN && (ev->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN))) {
        scroll_updown(td->win, (ev->key & MOUSE_BUTTON_SCROLLDOWN) ? 1 : 0);
        return 1;
    }
    bool move = ev->type == WM_EVT_MOUSE_MOVE;
    // Moves count only after a press in this window, or at any time under touch navigation.
    if (move && !td->touched && !td->touch_nav) return 1;
    int x = ev->x - td->win->screen_x, y = ev->y - td->win->screen_y;
    int c = 0, line = 0;
    pat_table_cell_at(td, x, y, &c, &line);
    if (ev->type == WM_EVT_MOUSE_DOWN && (ev->key & MOUSE_BUTTON_RIGHT)) {
        popup_pattern_menu(td, wm);
        return 1;
    }
    if (!(ev->key & MOUSE_BUTTON_LEFT)) return 1;
    if (!move) pointer_down_left(td, x, y, c, line);
    if (td->touch_nav) {
        touch_navigate(td, p, x, y);
    } else if (move && td->levels && td->main->edit_mode && td->levels_track >= 0) {
        levels_draw(td, p, x, line);
        int cur = cursor_line(td);
        if (y >= td->win->ysize && cur < p->lines - 1) set_cursor_line(td, cur + 1);
        if (y < 8 && cur > 0) set_cursor_line(td, cur - 1);
    } else if (move && !td->sel_begin) {
        drag_select(td, p, x, y, c, line);
    }
    redraw(td);
    return 1;
}

static int pointer_up(pat_table_data* td, wm_event* ev, window_manager* wm) {
    if (!(ev->key & MOUSE_BUTTON_LEFT)) return 1;
    pat_levels_commit(td);
    int pat;
    brenix_pattern* p = table_pattern(td, &pat);
    // The cursor jumps to the release point only outside levels editing, and only when neither
    // touch navigation nor a pinch moved it.
    if (p && !(td->levels && td->main->edit_mode)) {
        if (!td->touch_nav && !td->pinch)
            set_cursor_position(td->win, pat, ev->x - td->win->screen_x, ev->y - td->win->screen_y);
        highlight_module_under_pattern_cursor(td->win);
    }
    td->levels_track = -1;
    td->drag = 0;
    show_touch_buttons(td, true);
    // Regions are recomputed because the touch buttons were shown again.
    recalc_regions(wm);
    if (td->editor) draw_window(td->editor, wm);
    return 1;
}

// [SECTION] Pinch zoom

static int finger_distance(pat_table_data* td, wm_event* ev) {
    int64_t dx = ev->x - td->win->screen_x - td->pinch_x, dy = ev->y - td->win->screen_y - td->pinch_y;
    // The distance is at least 1, so pinch can divide by it.
    double d = __builtin_sqrt((double)(dx * dx + dy * dy));
    return std::max((int)d, 1);
}

static int pinch(pat_table_data* td, wm_event* ev, window_manager* wm) {
    switch (ev->type) {
    case WM_EVT_TOUCH_BEGIN:
        td->pinch = 1;
        td->pinch_dist = finger_distance(td, ev);
        td->pinch_scale = td->scale;
        return 1;
    case WM_EVT_TOUCH_MOVE: {
        if (!td->pinch) return 1;
        // The scale follows the ratio of distances: from scale 256 at 100 pixels, 150 pixels gives
        // 384. The result is then clamped between PAT_SCALE_DEFAULT and PAT_SCALE_MAX.
        int64_t s = (int64_t)td->pinch_scale * finger_distance(td, ev) / std::max(td->pinch_dist, 1);
        td->scale = (int)std::clamp<int64_t>(s, PAT_SCALE_DEFAULT, PAT_SCALE_MAX);
        if (!(ev->flags & 0x40)) draw_window(td->win, wm);
        return 1;
    }
    default:
        // Any other touch event, the end included, ends the pinch.
        td->pinch = 0;
        return 1;
    }
}

// [SECTION] Module choice

static bool takes_notes(msynth_module* m) {
    return m && (m->flags & MSYNTH_FLAG_GENERATOR);
}

static void select_module(pat_table_data* td, int module) {
    brenix_engine* e = td->main->engine;
    msynth_module* m = msynth_get_module((uint32_t)module, e->net);
    if (!m) return;
    // sels follows every choice; lgen changes only for a module that takes notes.
    e->sels = module;
    if (takes_notes(m)) e->lgen = module;
    module_ctls_reinit(td->main->win, 0);
    draw_window(td->win->wm->root, td->win->wm);
}

// Next or previous module slot that holds a module (synths only: one that takes notes),
// at most once around; -1 when none.
static int step_module(brenix_engine* e, int dir, bool synths) {
    int count = (int)e->net->mods_num;
    if (count <= 0) return -1;
    // The search starts from sels clamped into range and wraps: with 5 slots, sels 4 and dir +1,
    // the first candidate is 0. After count steps the search is back at the start, so the current
    // module is the last candidate and is returned if it qualifies.
    int m = std::clamp(e->sels, 0, count - 1);
    for (int i = 0; i < count; i++) {
        m = (m + dir + count) % count;
        msynth_module* mod = msynth_get_module((uint32_t)m, e->net);
        if (mod && (!synths || takes_notes(mod))) return m;
    }
    return -1;
}

// floor(sqrt(v)) of a sum of two squares of 33-bit differences.
static uint64_t isqrt128(unsigned __int128 v) {
    // The long double root is only an estimate; the two loops correct it to the exact floor in
    // either direction.
    uint64_t r = (uint64_t)__builtin_sqrtl((long double)v);
    while ((unsigned __int128)r * r > v) r--;
    while ((unsigned __int128)(r + 1) * (r + 1) <= v) r++;
    return r;
}

// The nearest module on one side (axis 0 x, 1 y; dir +1 greater, -1 smaller) by the whole
// distance rounded down; positions come from files, so the squares are worked in 128 bits.
static int nearest_module(brenix_engine* e, int axis, int dir) {
    msynth_module* s = msynth_get_module((uint32_t)e->sels, e->net);
    if (!s) return -1;
    int best = -1;
    uint64_t best_d = 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) {
        msynth_module* m = msynth_get_module(i, e->net);
        if (!m || (int)i == e->sels) continue;
        int64_t dx = (int64_t)m->x - s->x, dy = (int64_t)m->y - s->y;
        int64_t along = axis == 0 ? dx : dy;
        // Modules level with the current one on the axis, or on the other side of it, are skipped.
        if (along * dir <= 0) continue;
        unsigned __int128 sq = (unsigned __int128)((__int128)dx * dx) + (unsigned __int128)((__int128)dy * dy);
        uint64_t d = isqrt128(sq);
        // The strict comparison keeps the lower index when two distances are equal.
        if (best < 0 || d < best_d) {
            best = (int)i;
            best_d = d;
        }
    }
    return best;
}

static void choose_module(pat_table_data* td, int action) {
    brenix_engine* e = td->main->engine;
    if (!e || !e->net) return;
    int m = -1;
    switch (action) {
    case ACT_NEXT_MOD:  m = step_module(e, 1, false); break;
    case ACT_PREV_MOD:  m = step_module(e, -1, false); break;
    case ACT_NEXT_SYN:  m = step_module(e, 1, true); break;
    case ACT_PREV_SYN:  m = step_module(e, -1, true); break;
    case ACT_NEXT_MODX: m = nearest_module(e, 0, 1); break;
    case ACT_PREV_MODX: m = nearest_module(e, 0, -1); break;
    case ACT_NEXT_MODY: m = nearest_module(e, 1, 1); break;
    case ACT_PREV_MODY: m = nearest_module(e, 1, -1); break;
    default: break;
    }
    // Nothing changes when no module qualifies.
    if (m >= 0) select_module(td, m);
}

// [SECTION] Keys

static void end_kbd_selection(pat_table_data* td) {
    td->kbd_selection = 0;
}

static void start_kbd_selection(pat_table_data* td) {
    // The anchor is set only when a selection starts; later Shift keys move only its far corner.
    if (td->kbd_selection) return;
    td->kbd_selection = 1;
    td->sel_x1 = td->sel_x2 = td->cursor_track;
    td->sel_y1 = td->sel_y2 = cursor_line(td);
}

static void focus_editor(pat_table_data* td) {
    if (td->editor) set_focus_window(td->editor, td->win->wm);
}

static void cursor_key(pat_table_data* td, brenix_pattern* p, int action, bool shift) {
    int before = cursor_line(td);
    bool wrapped_down = false;
    switch (action) {
    case ACT_LEFT:
    case ACT_RIGHT:
        // Without Shift, left and right scroll the view. With Shift they step a whole track,
        // wrapping from the last track to the first and back, and reset the column.
        if (!shift) {
            end_kbd_selection(td);
            scroll_lr(td->win, action == ACT_RIGHT);
        } else {
            start_kbd_selection(td);
            td->cursor_column = 0;
            int t = td->cursor_track + (action == ACT_RIGHT ? 1 : -1);
            td->cursor_track = t >= p->channels ? 0 : t < 0 ? p->channels - 1 : t;
            td->scroll_to_cursor = 1;
        }
        break;
    case ACT_UP:
    case ACT_DOWN:
        if (shift)
            start_kbd_selection(td);
        else
            end_kbd_selection(td);
        scroll_updown(td->win, action == ACT_DOWN);
        wrapped_down = action == ACT_DOWN && cursor_line(td) == 0 && before != 0;
        break;
    case ACT_PGUP:
    case ACT_PGDOWN:
    case ACT_HOME:
    case ACT_END:
        if (!shift) end_kbd_selection(td);
        if (action == ACT_PGUP || action == ACT_PGDOWN)
            scroll_pageupdown(td->win, action == ACT_PGDOWN);
        else
            set_cursor_line(td, action == ACT_HOME ? 0 : p->lines - 1);
        break;
    case ACT_TAB: {
        td->cursor_column = 0;
        int t = td->cursor_track + (shift ? -1 : 1);
        td->cursor_track = t >= p->channels ? 0 : t < 0 ? p->channels - 1 : t;
        td->scroll_to_cursor = 1;
        end_kbd_selection(td);
        break;
    }
    default:
        break;
    }
    if (shift && td->kbd_selection) {
        td->sel_x2 = td->cursor_track;
        td->sel_y2 = wrapped_down ? p->lines : cursor_line(td);
    }
    // Shift moves and Tab hand the focus to the editor window.
    if (shift || action == ACT_TAB) focus_editor(td);
    redraw(td);
}

static void selection_key(pat_table_data* td, brenix_pattern* p, int action) {
    int line = cursor_line(td);
    pat_editor_data* ed = editor_of(td);
    switch (action) {
    case ACT_SELECT_ALL:
        // Toggles the selection: an empty one becomes the whole pattern, and any other is cleared
        // to all zero.
        if (td->sel_x1 == td->sel_x2 && td->sel_y1 == td->sel_y2) {
            td->sel_x1 = td->sel_y1 = 0;
            td->sel_x2 = p->channels - 1;
            td->sel_y2 = p->lines;
        } else {
            td->sel_x1 = td->sel_y1 = td->sel_x2 = td->sel_y2 = 0;
        }
        break;
    case ACT_SELECT_TRACK:
        td->sel_x1 = td->sel_x2 = td->cursor_track;
        td->sel_y1 = 0;
        td->sel_y2 = p->lines;
        break;
    case ACT_SELECT_BEGIN:
        td->sel_x1 = td->sel_x2 = td->cursor_track;
        td->sel_y1 = line;
        td->sel_y2 = line + 1;
        // While sel_begin is set, pointer presses and drags leave the selection alone until
        // SELECT_END; the editor's menu is rebuilt after each change of the flag.
        td->sel_begin = 1;
        if (ed) pat_editor_menu_rebuild(ed);
        break;
    case ACT_SELECT_END:
        if (!td->sel_begin) break;
        td->sel_x2 = td->cursor_track;
        td->sel_y2 = line + 1;
        td->sel_begin = 0;
        if (ed) pat_editor_menu_rebuild(ed);
        break;
    default:
        break;
    }
    redraw(td);
}

// Keys that work with or without a pattern: 1 when handled.
static int global_key(pat_table_data* td, int action, window_manager* wm) {
    wm_window* main_win = td->main->win;
    brenix_engine* e = td->main->engine;
    int* octave = octave_of(td);
    // Transport actions return whatever main_transport_action reports.
    if (action >= ACT_EXIT && action <= ACT_GOSTART) return main_transport_action(action, main_win);
    if (action >= ACT_OCT0 && action <= ACT_OCT_DEC) {
        if (!octave) return 0;
        // OCT0 to OCT8 set octaves 0 to 8. The increment works while the octave is 8 or less, so
        // it can reach 9, and the decrement stops at 0.
        if (action <= ACT_OCT8)
            *octave = action - ACT_OCT0;
        else if (action == ACT_OCT_INC && *octave <= 8)
            (*octave)++;
        else if (action == ACT_OCT_DEC && *octave > 0)
            (*octave)--;
        else
            return 0;  // at the limit: the key goes on like an unbound one
        pat_editor_data* ed = editor_of(td);
        if (ed && ed->piano) draw_window(ed->piano, wm);
        return 1;
    }
    switch (action) {
    // These return 1 even without an engine, so the key is consumed.
    case ACT_UNDO: if (e) execute_undo(&e->undo); return 1;
    case ACT_REDO: if (e) execute_redo(&e->undo); return 1;
    case ACT_RANDOM: if (e) module_randomize_controllers(-1, e->sels, main_win); return 1;
    case ACT_MUTE: change_module_MSB(main_win, 0); return 1;
    case ACT_SOLO: change_module_MSB(main_win, 1); return 1;
    case ACT_BYPASS: change_module_MSB(main_win, 2); return 1;
    case ACT_UNMUTE_ALL: unmute_all_modules(main_win); return 1;
    case ACT_FIND: show_brenix_find(main_win); return 1;
    case ACT_NEW:
    case ACT_NEWPRJ: new_proj(main_win); return 1;
    case ACT_LOAD: load_proj(main_win, 0); return 1;
    case ACT_SAVE: save_proj(0, main_win); return 1;
    case ACT_BACKUP: save_proj_with_ui_info("1:/BACKUP.brenix", main_win, KFS_SAFE_REPLACE_LINK); return 1;
    default: break;
    }
    if (action >= ACT_NEXT_MOD && action <= ACT_PREV_MODY) {
        choose_module(td, action);
        return 1;
    }
    return 0;
}

// Keys that need a current pattern: 1 when handled.
static int pattern_key(pat_table_data* td, brenix_pattern* p, int action, bool shift, window_manager* wm) {
    wm_window* w = td->win;
    pat_editor_data* ed = editor_of(td);
    switch (action) {
    case ACT_EDIT:
        set_edit_state(w, !get_edit_state(w));
        focus_editor(td);
        if (td->editor) draw_window(td->editor, wm);
        return 1;
    case ACT_STEP_INC:
    case ACT_STEP_DEC: {
        if (!ed) return 1;
        int s = td->main->edit_step + (action == ACT_STEP_INC ? 1 : -1);
        // The edit step wraps within 0..16: 16 + 1 gives 0, and 0 - 1 gives 16.
        pat_set_edit_step(ed, s > 16 ? 0 : s < 0 ? 16 : s);
        return 1;
    }
    case ACT_INTERP_VAL:   operation_with_selection(w, OP_INTERP_VAL, 0); break;
    case ACT_INTERP_VEL:   operation_with_selection(w, OP_INTERP_VEL, 0); break;
    case ACT_TRANSP_UP:    operation_with_selection(w, OP_TRANSPOSE, 1); break;
    case ACT_TRANSP_DOWN:  operation_with_selection(w, OP_TRANSPOSE, -1); break;
    case ACT_TRANSP_UP2:   operation_with_selection(w, OP_TRANSPOSE, 12); break;
    case ACT_TRANSP_DOWN2: operation_with_selection(w, OP_TRANSPOSE, -12); break;
    // Remap goes through the menu operation and returns without the redraw that the block
    // operations get.
    case ACT_REMAP:        if (ed) pat_editor_menu_op(ed, td, PAT_MENU_REMAP, wm); return 1;
    case ACT_PLACE_EVENLY: operation_with_selection(w, OP_PLACE_EVENLY, 0); break;
    case ACT_SHIFT1:       operation_with_selection(w, OP_CYCLIC_SHIFT, -1); break;
    case ACT_SHIFT2:       operation_with_selection(w, OP_CYCLIC_SHIFT, 1); break;
    case ACT_CUT:          operation_with_selection(w, OP_CUT, 0); break;
    case ACT_COPY:         operation_with_selection(w, OP_COPY, 0); break;
    case ACT_PASTE:        operation_with_selection(w, OP_PASTE, 0); break;
    case ACT_PASTE_MIX:    operation_with_selection(w, OP_PASTE_MIX, 0); break;
    case ACT_DUPLICATE:    operation_with_selection(w, OP_DUPLICATE, 0); break;
    default:
        // Cursor and selection keys do their own redraw.
        if (action >= ACT_LEFT && action <= ACT_TAB) {
            cursor_key(td, p, action, shift);
            return 1;
        }
        if (action >= ACT_SELECT_ALL && action <= ACT_SELECT_END) {
            selection_key(td, p, action);
            return 1;
        }
        return 0;
    }
    redraw(td);
    return 1;
}

static bool is_cursor_action(int a) { return a >= ACT_LEFT && a <= ACT_TAB; }

static int key_down(pat_table_data* td, wm_event* ev, window_manager* wm) {
    int mods = ev->flags & KEYMAP_MODIFIERS;
    int action = keymap_get_action(nullptr, MAIN_SECTION, ev->key, mods, (uint32_t)ev->x, (uint32_t)ev->y, wm);
    bool shift = (mods & WM_EVT_FLAG_SHIFT) != 0;
    brenix_pattern* p = table_pattern(td, nullptr);
    // With Shift held, a key whose plain form is a cursor action becomes that action. Shift with a
    // cursor key therefore extends the selection even where the shifted key is bound to something
    // else or to nothing.
    if (shift && p && !is_cursor_action(action)) {
        int plain = keymap_get_action(nullptr, MAIN_SECTION, ev->key, mods & ~WM_EVT_FLAG_SHIFT, (uint32_t)ev->x,
                                      (uint32_t)ev->y, wm);
        if (is_cursor_action(plain)) action = plain;
    }
    if (action >= 0) {
        if (global_key(td, action, wm)) return 1;
        // Pattern keys need at least one line and one track, which cursor_key relies on when
        // wrapping tracks and setting lines.
        if (p && p->lines > 0 && p->channels > 0 && pattern_key(td, p, action, shift, wm)) return 1;
    }
    pat_editor_data* ed = editor_of(td);
    // Keys that no action took go to cursor2field, with 0 here and 1 on key up; its result 0
    // counts as handled.
    return ed && cursor2field(ev, 0, ed) == 0 ? 1 : 0;
}

// [SECTION] Handler

int pat_editor2_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    pat_table_data* td = (pat_table_data*)win->data;
    // The size query comes before any data exists; without data, widget_no_data answers.
    if (event->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(pat_table_data);
    if (!td) return widget_no_data(event, wm);
    if (event->type == WM_EVT_AFTER_CREATE) {
        table_create(win, wm);
        return 1;
    }
    // A table that found no main window at creation ignores every other event.
    if (!td->main) return 0;
    switch (event->type) {
    case WM_EVT_BEFORE_CLOSE: table_close(td); return 1;
    case WM_EVT_DRAW:         return pat_table_draw(td, wm);
    case WM_EVT_UNFOCUS:
        // Losing focus commits an open stroke and ends any drag, as a release would.
        pat_levels_commit(td);
        td->drag = 0;
        td->levels_track = -1;
        return 1;
    case WM_EVT_MOUSE_DOWN:
    case WM_EVT_MOUSE_MOVE:   return pointer(td, event, wm);
    case WM_EVT_MOUSE_UP:     return pointer_up(td, event, wm);
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:   return pinch(td, event, wm);
    case WM_EVT_KEY_DOWN:     return key_down(td, event, wm);
    case WM_EVT_KEY_UP: {
        pat_editor_data* ed = editor_of(td);
        return ed && cursor2field(event, 1, ed) == 0 ? 1 : 0;
    }
    default:
        return 0;
    }
}
