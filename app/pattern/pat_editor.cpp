// app/pattern/pat_editor.cpp: the pattern editor pane: the "Pattern editor" container, the "Editor"
// window with its layout, scrollbars, edit-mode and touch buttons and settings file, and the
// cursor model (current pattern, cursor line in the V scrollbar, track and column in the
// table view's record) with edit mode and the queries the other panes make. Records:
// pat_editor.h; table view: pat_table.cpp; menu: pat_menu.cpp.
//
// create: menu text -> table view -> scrollbars -> piano + resizer -> touch buttons ->
//   edit-mode buttons -> icon view -> settings file -> menu -> layout
// close: settings file -> menu text
#include "app/pattern/pat_editor.h"
#include "app/net/sound_net.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/windows/find_module.h"
#include "app/main_menu.h"
#include "app/net/module_ops.h"
#include "app/pattern/pat_icon.h"
#include "app/pattern/pat_props.h"
#include "app/proj_cmds.h"
#include "base/klog.h"
#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/popup.h"
#include "widgets/resizer.h"
#include "widgets/scrollbar.h"
#include "wm/wm_device.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Icons of the main window's atlas.
enum : int {
    // Icon indices in the main window's atlas, used with set_button_icon and change_button_icon.
    ICON_PATTERN = 0, ICON_DELETE = 2, ICON_NOTE_OFF = 3, ICON_INSERT = 4, ICON_BACKSPACE = 5,
    ICON_NAVIGATE = 21, ICON_SELECT = 22, ICON_J = 23, ICON_EDIT_OFF = 33, ICON_EDIT_ON = 34,
    ICON_SPECIAL = 37,
};
// Indices match arrow_action: 0 up, 1 down, 2 right, 3 page down, 4 left, 5 page up. In layout,
// even indices are the upper cell and odd the lower cell of their column.
static constexpr int arrow_icons[PAT_ARROWS] = {27, 28, 32, 30, 31, 29};
static const char* const arrow_names[PAT_ARROWS] = {"1", "2", "3", "4", "5", "6"};
// The menu's item index is the step for items 0 to 8. Item 9 means 16, which edit_step_action
// maps.
static const char* const EDIT_STEP_MENU = "0\n1\n2\n3\n4\n5\n6\n7\n8\n16";

// Key codes the touch buttons send.
enum : int { CODE_BACKSPACE = 8, CODE_INSERT = 144, CODE_DELETE = 145, CODE_NOTE_OFF = 220,
             // These are sent as note values of a PC key event by send_code, so the note entry
             // treats the touch buttons like keys.
             CODE_SET_PITCH = 221, CODE_PREV_TRACK = 222 };

// [SECTION] Finding the records

brenix_main_data* pat_main_of(wm_window* win, const char* caller) {
    // The climb stops at the first ancestor handled by brenix_handler, which is the main window.
    wm_window* w = win;
    while (w && w->handler != brenix_handler) w = w->parent;
    // Not linked yet while the main window itself is being made: the tree's host is it then.
    wm_window* host = !w && win ? (wm_window*)win->host : nullptr;
    // The host is used only when the climb found no main window.
    if (host && host->handler == brenix_handler) w = host;
    // With no main window, win itself is passed, so check_brenix_win reports the failure under the
    // caller's name.
    return check_brenix_win(w ? w : win, caller);
}

pat_editor_data* pat_editor_get(wm_window* win, const char* caller) {
    brenix_main_data* d = pat_main_of(win, caller);
    return d ? (pat_editor_data*)d->pat_editor_data : nullptr;
}

pat_table_data* pat_table_get(wm_window* win, const char* caller) {
    brenix_main_data* d = pat_main_of(win, caller);
    return d ? (pat_table_data*)d->pat_table_data : nullptr;
}

// The current pattern record, or NULL (and *num -1) when there is none.
static brenix_pattern* current_pattern(brenix_main_data* d, int* num) {
    int n = get_pat_num(d->win);
    if (num) *num = n;
    // The slot may be empty, in which case the result is null even though *num is a valid number.
    return n >= 0 ? d->engine->pats[n] : nullptr;
}

static int cursor_line(pat_editor_data* ed) {
    // The cursor line is held only as the V scrollbar's value. Without an editor or a scrollbar it
    // reads as 0.
    return ed && ed->vscroll ? scrollbar_get_value(ed->vscroll) : 0;
}

void pat_table_redraw(wm_window* win) {
    pat_editor_data* ed = pat_editor_get(win, "pat_table_redraw");
    if (!ed || !ed->table) return;
    // Only the table and its scrollbars are redrawn, not the editor's buttons.
    draw_window(ed->table, ed->win->wm);
    if (ed->vscroll) draw_window(ed->vscroll, ed->win->wm);
    if (ed->hscroll) draw_window(ed->hscroll, ed->win->wm);
}

void pat_editor_redraw(wm_window* win) {
    pat_editor_data* ed = pat_editor_get(win, "pat_editor_redraw");
    if (ed) draw_window(ed->win, ed->win->wm);
}

int pat_min_piano_ysize(window_manager* wm) {
    // For example, a control size of 24 gives 12, and a control size of 12 gives the floor of 8.
    return std::max(wm->control_size / 2, 8);
}

// [SECTION] Edit mode

int get_edit_state(wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "get_edit_state");
    return d ? d->edit_mode : 0;
}

void pat_cursor_blink_timer(void* user_data, wm_timer*, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)user_data;
    // Each tick advances the counter and redraws only the table.
    ed->blink_counter++;
    if (ed->table) draw_window(ed->table, wm);
}

static void show_button(wm_window* b, bool on) {
    if (!b) return;
    if (on)
        clear_window_hidden(b);
    else
        set_window_hidden(b);
}

void set_edit_state(wm_window* win, int on) {
    brenix_main_data* d = pat_main_of(win, "set_edit_state");
    if (!d) return;
    // The mode lives in the main record, so it is kept even when the editor's record is missing.
    d->edit_mode = on ? 1 : 0;
    pat_editor_data* ed = (pat_editor_data*)d->pat_editor_data;
    if (!ed) return;
    window_manager* wm = ed->win->wm;
    change_button_icon(ed->edit_button, on ? ICON_EDIT_ON : ICON_EDIT_OFF, d->win);
    wm_window* shown[] = {ed->note_off_button, ed->delete_button, ed->special_button,
                          ed->insert_button, ed->backspace_button, ed->edit_step_button};
    for (wm_window* b : shown) show_button(b, on);
    // The J button follows edit mode. The arrows show only when edit mode is on and J has also
    // switched them on.
    show_button(ed->j_button, on);
    for (wm_window* a : ed->arrows) show_button(a, on && ed->arrows_shown);
    // In edit mode, slot_button points to the special button; otherwise it points to the pattern
    // button.
    ed->slot_button = on ? ed->special_button : ed->pattern_button;
    // The timer starts only when none is running (-1), so switching on twice adds no second timer.
    // The counter restarts so the blink begins afresh.
    if (on && ed->blink_timer < 0) {
        ed->blink_counter = 0;
        ed->blink_timer = add_timer(pat_cursor_blink_timer, ed, PAT_BLINK_MS, wm);
    } else if (!on) {
        remove_timer(ed->blink_timer, wm);
        ed->blink_timer = -1;
    }
    // Buttons were shown or hidden, so the window regions must be recalculated.
    recalc_regions(wm);
}

// [SECTION] Cursor

// The table view's record and the current pattern, or NULL.
static brenix_pattern* cursor_context(wm_window* win, const char* caller, pat_editor_data** ed,
                                      pat_table_data** td) {
    brenix_main_data* d = pat_main_of(win, caller);
    if (!d) return nullptr;
    *ed = (pat_editor_data*)d->pat_editor_data;
    *td = (pat_table_data*)d->pat_table_data;
    // Both records are required; callers rely on *ed and *td being usable whenever the result is
    // non-null.
    if (!*ed || !*td) return nullptr;
    return current_pattern(d, nullptr);
}

static void set_line(pat_editor_data* ed, brenix_pattern* p, int line) {
    // The range is set to this pattern's 0 to lines - 1 before the value is set.
    scrollbar_set_parameters(ed->vscroll, line, std::max(p->lines - 1, 0), SCROLLBAR_KEEP_VALUE, 1,
                             ed->win->wm);
    scrollbar_set_value(ed->vscroll, line, ed->win->wm);
}

void scroll_updown(wm_window* win, int down) {
    pat_editor_data* ed;
    pat_table_data* td;
    brenix_pattern* p = cursor_context(win, "scroll_updown", &ed, &td);
    if (!p || p->lines <= 0) return;
    int line = cursor_line(ed) + (down ? 1 : -1);
    if (line >= p->lines) line = 0;
    if (line < 0) line = p->lines - 1;
    set_line(ed, p, line);
    pat_table_redraw(win);
}

void scroll_pageupdown(wm_window* win, int down) {
    pat_editor_data* ed;
    pat_table_data* td;
    brenix_pattern* p = cursor_context(win, "scroll_pageupdown", &ed, &td);
    if (!p || p->lines <= 0) return;
    brenix_engine* e = ed->main->engine;
    // A page is tgrd * tgd2 lines, at least 1; for example 4 * 4 = 16. Unlike a single step, a
    // page move stops at the first or last line instead of wrapping.
    int page = std::max((int)e->tgrd * (int)e->tgd2, 1);
    int line = cursor_line(ed) + (down ? page : -page);
    set_line(ed, p, std::clamp(line, 0, p->lines - 1));
    pat_table_redraw(win);
}

void scroll_lr(wm_window* win, int right) {
    pat_editor_data* ed;
    pat_table_data* td;
    brenix_pattern* p = cursor_context(win, "scroll_lr", &ed, &td);
    if (!p) return;
    // Brings td->columns up to date before it is used as the column count.
    pat_table_set_fields(td);
    int cols = std::max(td->columns, 1);
    int track = td->cursor_track, col = td->cursor_column + (right ? 1 : -1);
    // Moving past the last column enters the next track's column 0, and past the last track wraps
    // to track 0. For example, with 5 columns, track 1 column 4 moving right gives track 2 column
    // 0.
    if (col >= cols) {
        col = 0;
        if (++track >= p->channels) track = 0;
    } else if (col < 0) {
        col = cols - 1;
        if (--track < 0) track = p->channels - 1;
    }
    // With no channels, the wrap gives track -1, which is clamped to 0.
    td->cursor_track = std::max(track, 0);
    td->cursor_column = col;
    // Asks the table to bring the cursor into view on its next draw.
    td->scroll_to_cursor = 1;
    pat_table_redraw(win);
}

// Makes pat the current pattern (a number past the slots is ignored); its record, or NULL
// when the slot is empty or the editor is missing.
static brenix_pattern* make_current(wm_window* win, int pat, const char* caller, pat_editor_data** ed,
                                    pat_table_data** td) {
    brenix_main_data* d = pat_main_of(win, caller);
    if (!d || !d->engine) return nullptr;
    *ed = (pat_editor_data*)d->pat_editor_data;
    *td = (pat_table_data*)d->pat_table_data;
    brenix_engine* e = d->engine;
    // A number past pats_count leaves the current pattern alone. An empty slot in range still
    // becomes current, while the null record stops the caller.
    if (!*ed || !*td || pat < 0 || (uint32_t)pat >= e->pats_count) return nullptr;
    // The pattern becomes current even if the click below lands outside the table.
    e->patn = pat;
    return e->pats[pat];
}

void set_cursor_position(wm_window* win, int pat, int x, int y) {
    pat_editor_data* ed;
    pat_table_data* td;
    brenix_pattern* p = make_current(win, pat, "set_cursor_position", &ed, &td);
    if (!p) return;
    int c, line;
    // The pixel position becomes a column index counted across all tracks and a line. A point
    // outside the cells moves nothing.
    if (!pat_table_cell_at(td, x, y, &c, &line)) return;
    // Each track spans its columns plus one gap column. For example, with 5 columns, per is 6: c
    // 11 is track 1's gap, so it becomes 12, which is track 2 column 0.
    int per = td->columns + 1;
    if (c % per == td->columns) c++;  // the gap between tracks: the next track's first column
    // The top of the range is the last track's last real column; with 4 channels and per 6 that is
    // 22, which is track 3 column 4.
    c = std::clamp(c, 0, std::max(p->channels * per - 2, 0));
    td->cursor_track = c / per;
    td->cursor_column = c % per;
    set_line(ed, p, line);
    td->scroll_to_cursor = 1;
    draw_window(ed->win, ed->win->wm);
}

void set_cursor_position2(wm_window* win, int pat, int track, int column, int line) {
    pat_editor_data* ed;
    pat_table_data* td;
    brenix_pattern* p = make_current(win, pat, "set_cursor_position2", &ed, &td);
    if (!p) return;
    // The saved cursor of a project file may name a track the pattern no longer has.
    td->cursor_track = std::clamp(track, 0, std::max(p->channels - 1, 0));
    td->cursor_column = column;
    set_line(ed, p, line);
    td->scroll_to_cursor = 1;
    draw_window(ed->win, ed->win->wm);
}

void get_cursor_position(wm_window* win, int* track, int* column, int* line) {
    brenix_main_data* d = pat_main_of(win, "get_cursor_position");
    // Without the table record, the outputs are left untouched, so callers should set defaults
    // first (cursor_word does).
    if (!d || !d->pat_table_data) return;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    if (track) *track = td->cursor_track;
    if (column) *column = td->cursor_column;
    if (line) *line = cursor_line((pat_editor_data*)d->pat_editor_data);
}

void get_pat_editor_info(int* pat_num, brenix_pattern** pat_rec, int* track, int* line,
                         wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "get_pat_editor_info");
    if (!d || !d->engine) return;
    int n;
    brenix_pattern* p = current_pattern(d, &n);
    // With no current record, the engine's patn is reported instead.
    if (pat_num) *pat_num = p ? n : d->engine->patn;
    if (pat_rec) *pat_rec = p;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    if (track) *track = td ? td->cursor_track : 0;
    if (line) *line = cursor_line((pat_editor_data*)d->pat_editor_data);
}

uint32_t get_module_color(int module, wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "get_module_color");
    if (!d) return 0;
    window_manager* wm = d->win->wm;
    msynth_module* m = d->engine && module >= 0 ? msynth_get_module((uint32_t)module, d->engine->net) : nullptr;
    if (!m) return wm->color3;
    // Packed as 0xRRGGBB from the module's three colour bytes.
    uint32_t c = (uint32_t)m->color[0] << 16 | (uint32_t)m->color[1] << 8 | m->color[2];
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    // When the table's darkness is below 64, the colour is blended halfway toward color3.
    if (td && td->darkness < 64) return wm_blend(c, wm->color3, 128);
    return c;
}

void highlight_module_under_pattern_cursor(wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "highlight_module_under_pattern_cursor");
    if (!d) return;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    brenix_pattern* p = current_pattern(d, nullptr);
    if (!td || !p) return;
    int line = cursor_line((pat_editor_data*)d->pat_editor_data);
    if (line < 0 || line >= p->lines || td->cursor_track < 0 || td->cursor_track >= p->channels) return;
    // The data buffer is checked separately from lines and channels, because its dimensions are
    // what bound the index line * data_xsize + track.
    if (line >= p->data_ysize || td->cursor_track >= p->data_xsize) return;
    const brenix_note& n = p->data[(size_t)line * p->data_xsize + td->cursor_track];
    // The module field of a note is one-based, and 0 means no module, so the highlight gets mod -
    // 1.
    if (n.mod) sound_net_highlight_module(n.mod - 1, 0, d->win);
}

// [SECTION] Layout

static void layout(pat_editor_data* ed, int piano_ysize);

void resize_pat_editor(int piano_ysize, wm_window* win) {
    pat_editor_data* ed = pat_editor_get(win, "resize_pat_editor");
    if (ed) layout(ed, piano_ysize);
}

static void layout(pat_editor_data* ed, int piano_ysize) {
    window_manager* wm = ed->win->wm;
    // A negative piano height is treated as 0.
    int S = wm->control_size, P = std::max(piano_ysize, 0);
    bool touch = (wm->flags & WM_FLAG_TOUCHCONTROL) != 0;
    auto place = [wm](wm_window* w, int64_t x1p, int64_t x1s, int64_t y1p, int64_t y1s, int64_t x2p,
                      int64_t x2s, int64_t y2p, int64_t y2s) {
        if (!w) return;
        // Each edge: a percentage of the Editor window less pixels.
        set_window_controller(w, 0, wm, WCTL_PERCENT, x1p, WCTL_SUB, x1s);
        set_window_controller(w, 1, wm, WCTL_PERCENT, y1p, WCTL_SUB, y1s);
        set_window_controller(w, 2, wm, WCTL_PERCENT, x2p, WCTL_SUB, x2s);
        set_window_controller(w, 3, wm, WCTL_PERCENT, y2p, WCTL_SUB, y2s);
    };
    // The table runs to the right edge less one control width, leaving room for the V scrollbar
    // (none under touch control). It stops at the piano.
    place(ed->table, 0, 0, 0, 0, 100, touch ? 0 : S, 100, P);
    // The V scrollbar is one control wide at the right edge, from the top down to P + S above the
    // bottom, leaving the corner cell for the icon.
    place(ed->vscroll, 100, S, 0, 0, 100, 0, 100, P + S);
    if (ed->hscroll) {
        // From the smaller of 60 % and 100 % - 4S.
        wm_window* h = ed->hscroll;
        set_window_controller(h, 0, wm, WCTL_PERCENT, 60, WCTL_SAVE, WCTL_PERCENT, 100, WCTL_SUB, 4 * S,
                              WCTL_MAX, WCTL_REG);
        set_window_controller(h, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, P + S);
        set_window_controller(h, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, S);
        set_window_controller(h, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, P);
    }
    // The icon is the S x S cell at the bottom right, just above the piano.
    place(ed->icon, 100, S, 100, P + S, 100, 0, 100, P);
    // Subtracting -S puts an edge at S pixels: the resizer spans x 0 to S beside the piano, and
    // the piano starts at x S.
    place(ed->piano_resizer, 0, 0, 100, P, 0, -S, 100, 0);
    place(ed->piano, 0, -S, 100, P, 100, 0, 100, 0);
    // The top row from the right edge leftwards; without touch control the first column
    // is the V scrollbar's.
    wm_window* row[] = {ed->select_button, ed->edit_button, ed->pattern_button, ed->backspace_button,
                        ed->insert_button, ed->note_off_button, ed->delete_button, ed->special_button};
    // Button i spans from (i + 1) * S to i * S left of the right edge in the top row, one control
    // high. Buttons not made (null) are skipped by place, so without touch control the row starts
    // at the edit button.
    for (int i = 0; i < (int)std::size(row); i++)
        place(row[i], 100, (i + 1) * S, 0, 0, 100, i * S, 0, -S);
    int k = touch ? 0 : 1;
    // The edit-step button sits in the second row, in column k counted from the right edge.
    place(ed->edit_step_button, 100, (k + 1) * S, 0, -S, 100, k * S, 0, -2 * S);
    place(ed->j_button, 100, S, 100, P + 2 * S, 100, 0, 100, P + S);
    for (int i = 0; i < PAT_ARROWS; i++) {
        int c = i / 2;
        bool lower = i % 2 == 1;
        // The arrows form three columns of two, left of the J column. For example, i = 3 gives c =
        // 1, the lower cell: x from 100% - 3S to 100% - 2S, y from P + S above the bottom to P
        // above it.
        place(ed->arrows[i], 100, (2 + c) * S, 100, lower ? P + S : P + 2 * S, 100, (1 + c) * S, 100,
              lower ? P : P + S);
    }
    if (ed->piano_resizer) resizer_set_min_size(ed->piano_resizer, S, pat_min_piano_ysize(wm));
}

// [SECTION] Buttons

static int vscroll_action(void* u, wm_window*, window_manager*) {
    // Used by both scrollbars; any change just redraws the table, which reads the cursor line from
    // the V scrollbar.
    pat_table_redraw(((pat_editor_data*)u)->win);
    return 0;
}

static int resizer_action(void* u, wm_window* win, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)u;
    int h = 0;
    resizer_get_size(win, nullptr, &h);
    // The piano is kept between its minimum and the editor height less two controls, so the table
    // and top row keep room.
    int top = std::max(ed->win->ysize - 2 * wm->control_size, pat_min_piano_ysize(wm));
    resize_pat_editor(std::clamp(h, pat_min_piano_ysize(wm), top), ed->win);
    recalc_regions(wm);
    draw_window(ed->win, wm);
    return 0;
}

static int edit_action(void* u, wm_window*, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)u;
    set_edit_state(ed->win, !get_edit_state(ed->win));
    draw_window(ed->win, wm);
    return 0;
}

void pat_set_edit_step(pat_editor_data* ed, int step) {
    // The step is kept within 0 to 16, the span of the menu, even when the stored value is outside
    // it.
    ed->main->edit_step = std::clamp(step, 0, 16);
    char caption[16];
    snprintf(caption, sizeof(caption), "%d", ed->main->edit_step);
    button_set_text(ed->edit_step_button, caption);
    if (ed->edit_step_button) draw_window(ed->edit_step_button, ed->win->wm);
}

static int edit_step_action(void* u, wm_window* win, window_manager*) {
    int item = win->action_result;
    // action_result is negative when the menu closed without a choice.
    if (item < 0 || item > 9) return 0;
    pat_set_edit_step((pat_editor_data*)u, item == 9 ? 16 : item);
    return 0;
}

// A key-down of the code to the note entry, as a computer key would send it.
static void send_code(pat_editor_data* ed, int code) {
    brenix_key_event k = {};
    k.note = code;
    k.vel = 128;
    // The event is tagged with the engine's lgen module, or 0 without an engine.
    k.mod = (uint16_t)(ed->main->engine ? ed->main->engine->lgen : 0);
    k.flags = BRENIX_KEY_PC | BRENIX_KEY_DOWN;
    k.t = ktime_get_ticks();
    // busy is set only for the duration of the key event.
    ed->busy = 1;
    send_kbd_event(ed->win, &k);
    ed->busy = 0;
}

static int code_action(void* u, wm_window* win, window_manager*) {
    pat_editor_data* ed = (pat_editor_data*)u;
    // Any button not matched earlier is treated as backspace.
    int code = win == ed->note_off_button ? CODE_NOTE_OFF
             : win == ed->delete_button   ? CODE_DELETE
             : win == ed->insert_button   ? CODE_INSERT
                                          : CODE_BACKSPACE;
    send_code(ed, code);
    return 0;
}

static int special_action(void* u, wm_window* win, window_manager*) {
    int item = win->action_result;
    // Only the special menu's first two items send a code; other items do nothing.
    if (item == 0 || item == 1) send_code((pat_editor_data*)u, item == 0 ? CODE_SET_PITCH : CODE_PREV_TRACK);
    return 0;
}

static int pattern_action(void* u, wm_window* win, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)u;
    if (win->action_result >= 0 && ed->main->pat_table_data)
        pat_editor_menu_op(ed, (pat_table_data*)ed->main->pat_table_data, win->action_result, wm);
    return 0;
}

static int j_action(void* u, wm_window*, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)u;
    ed->arrows_shown = !ed->arrows_shown;
    for (wm_window* a : ed->arrows) show_button(a, ed->arrows_shown);
    recalc_regions(wm);
    draw_window(ed->win, wm);
    return 0;
}

static int arrow_action(void* u, wm_window* win, window_manager*) {
    pat_editor_data* ed = (pat_editor_data*)u;
    int i = 0;
    while (i < PAT_ARROWS && ed->arrows[i] != win) i++;
    switch (i) {
    case 0: scroll_updown(ed->win, 0); break;
    case 1: scroll_updown(ed->win, 1); break;
    case 2: scroll_lr(ed->win, 1); break;
    case 3: scroll_pageupdown(ed->win, 1); break;
    case 4: scroll_lr(ed->win, 0); break;
    case 5: scroll_pageupdown(ed->win, 0); break;
    default: break;
    }
    return 0;
}

static int select_action(void* u, wm_window* win, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)u;
    pat_table_data* td = (pat_table_data*)ed->main->pat_table_data;
    if (!td) return 0;
    td->touch_nav = !td->touch_nav;
    // The icon shows the mode just switched to: navigate or select.
    change_button_icon(win, td->touch_nav ? ICON_NAVIGATE : ICON_SELECT, ed->main_win);
    draw_window(win, wm);
    return 0;
}

// [SECTION] Create

static wm_window* new_button(pat_editor_data* ed, const char* name, int icon, int flags,
                             wm_action_handler action) {
    window_manager* wm = ed->win->wm;
    int S = wm->control_size;
    set_button_icon(icon, ed->main_win);
    // new_window consumes the icon and flags set just before it, so this order matters.
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME | flags;
    wm_window* b = new_window(name, 0, 0, S, S, wm->button_color, ed->win, button_handler, wm);
    if (b) set_action_handler(b, action, ed, wm);
    return b;
}

static wm_window* new_scrollbar(pat_editor_data* ed, const char* name, uint8_t flags) {
    window_manager* wm = ed->win->wm;
    wm->opt_scrollbar_flags = flags;
    wm_window* s = new_window(name, 0, 0, wm->control_size, wm->control_size, wm->scroll_background,
                              ed->win, scrollbar_handler, wm);
    if (!s) return nullptr;
    set_action_handler(s, vscroll_action, ed, wm);
    // Under touch control the scrollbars are made but hidden; the arrow buttons take their place.
    if (wm->flags & WM_FLAG_TOUCHCONTROL) s->flags |= WIN_FLAG_HIDDEN;
    return s;
}

static void make_buttons(pat_editor_data* ed) {
    window_manager* wm = ed->win->wm;
    bool touch = (wm->flags & WM_FLAG_TOUCHCONTROL) != 0;
    // The J, arrow and select buttons exist only under touch control. The arrows start hidden
    // until J shows them.
    if (touch) {
        ed->j_button = new_button(ed, "J", ICON_J, 0, j_action);
        for (int i = 0; i < PAT_ARROWS; i++) {
            ed->arrows[i] = new_button(ed, arrow_names[i], arrow_icons[i], BUTTON_FLAG_AUTOREPEAT, arrow_action);
            if (ed->arrows[i]) ed->arrows[i]->flags |= WIN_FLAG_HIDDEN;
        }
        ed->select_button = new_button(ed, "Select", ICON_NAVIGATE, 0, select_action);
        if (ed->j_button) ed->j_button->flags |= WIN_FLAG_HIDDEN;
    }
    ed->edit_button = new_button(ed, "Edit on/off", ICON_EDIT_OFF, 0, edit_action);
    // Clears the images left by the last set_button_icon, so the edit-step button shows its number
    // as text.
    wm->opt_button_images[0] = wm->opt_button_images[1] = {};
    wm->opt_button_flags = BUTTON_FLAG_NO_FRAME;
    int S = wm->control_size;
    ed->edit_step_button = new_window(brenix_get_string(263), 0, 0, S, S, wm->button_color, ed->win,
                                      button_handler, wm);
    if (ed->edit_step_button) {
        set_action_handler(ed->edit_step_button, edit_step_action, ed, wm);
        button_set_menu(ed->edit_step_button, EDIT_STEP_MENU);
        // The caption shows the step already stored in the main record.
        pat_set_edit_step(ed, ed->main->edit_step);
    }
    ed->note_off_button = new_button(ed, "Note off button", ICON_NOTE_OFF, BUTTON_FLAG_AUTOREPEAT, code_action);
    ed->special_button = new_button(ed, brenix_get_string(264), ICON_SPECIAL, 0, special_action);
    if (ed->special_button) button_set_menu(ed->special_button, brenix_get_string(265));
    ed->delete_button = new_button(ed, "Delete note", ICON_DELETE, BUTTON_FLAG_AUTOREPEAT, code_action);
    ed->pattern_button = new_button(ed, brenix_get_string(211), ICON_PATTERN, 0, pattern_action);
    ed->insert_button = new_button(ed, "Insert", ICON_INSERT, BUTTON_FLAG_AUTOREPEAT, code_action);
    ed->backspace_button = new_button(ed, "Backspace", ICON_BACKSPACE, BUTTON_FLAG_AUTOREPEAT, code_action);
    // These start hidden; set_edit_state shows them when edit mode is switched on.
    wm_window* hidden[] = {ed->edit_step_button, ed->note_off_button, ed->special_button,
                           ed->delete_button, ed->insert_button, ed->backspace_button};
    for (wm_window* b : hidden)
        if (b) b->flags |= WIN_FLAG_HIDDEN;
    wm_window* list[PAT_EDIT_BUTTONS] = {ed->edit_button, ed->edit_step_button, ed->note_off_button,
                                         ed->special_button, ed->delete_button, ed->pattern_button,
                                         ed->insert_button, ed->backspace_button};
    std::copy(std::begin(list), std::end(list), ed->edit_buttons);
    // slot_button starts as the pattern button; set_edit_state swaps it with the special button.
    ed->slot_button = ed->pattern_button;
}

// Reads the settings file into the table view's record; the piano height, bounded by the
// main window (a stored height taller than it would give the table a negative height).
static int read_settings(pat_editor_data* ed, pat_table_data* td, int def_piano) {
    window_manager* wm = ed->win->wm;
    int min = pat_min_piano_ysize(wm);
    kfs_fd f = kfs_open(PAT_SETTINGS_FILE, "rb");
    if (!f) return def_piano;
    int piano = def_piano, err = 0;
    int32_t scale = 0, h = 0;
    uint8_t hidden = 0, levels = 0;
    // The file is i32 scale, u8 hidden columns, i32 piano height, u8 levels, 10 bytes in the order
    // save_settings writes them.
    if (kfs_read(&scale, 4, 1, f) != 1) {
        err = 1;
    } else {
        // A scale outside the range is logged and clamped instead of rejected, so the rest of the
        // file is still read.
        if (scale < PAT_SCALE_MIN) {
            klog_printf("Wrong pattern editor scale %d!\n", scale);
            scale = PAT_SCALE_MIN;
        } else if (scale > PAT_SCALE_MAX) {
            klog_printf("Wrong pattern editor scale %d!\n", scale);
            scale = PAT_SCALE_MAX;
        }
        td->scale = scale;
        if (kfs_read(&hidden, 1, 1, f) != 1) err = 2;
    }
    if (!err) {
        td->hide_columns = hidden == 1;
        if (kfs_read(&h, 4, 1, f) != 1) err = 3;
    }
    if (!err) {
        // The height is stored in zoom-independent units and converted back for the current screen
        // zoom.
        piano = screen_zoom_convert(h, 0, wm);
        int top = std::max(ed->main->win->ysize - 2 * wm->control_size, min);
        // A height at or below the minimum becomes the minimum; one above the limit becomes the
        // limit.
        if (piano <= min || piano > top) {
            klog_printf("Wrong piano ysize %d!\n", piano);
            piano = piano <= min ? min : top;
        }
        if (kfs_read(&levels, 1, 1, f) != 1)
            err = 4;
        else
            td->levels = levels == 1;
    }
    kfs_close(f);
    if (err) klog_printf("Loading pattern editor settings: error %d\n", err);
    // Errors 1 to 3 mean no height was read, so the default is used. Error 4, a missing levels
    // byte, keeps the height already read.
    return err && err < 4 ? def_piano : piano;
}

static void save_settings(pat_editor_data* ed) {
    pat_table_data* td = (pat_table_data*)ed->main->pat_table_data;
    if (!td) return;
    window_manager* wm = ed->win->wm;
    uint8_t buf[PAT_SETTINGS_SIZE];
    int32_t scale = td->scale;
    // Without a piano window, the minimum height is saved instead.
    int32_t h = screen_zoom_convert(ed->piano ? ed->piano->ysize : pat_min_piano_ysize(wm), 1, wm);
    memcpy(buf, &scale, 4);
    buf[4] = td->hide_columns ? 1 : 0;
    // The height goes at bytes 5 to 8, after the scale and the hidden-columns byte, matching
    // read_settings.
    memcpy(buf + 5, &h, 4);
    buf[9] = td->levels ? 1 : 0;
    if (kfs_save_file(PAT_SETTINGS_FILE, buf, sizeof(buf)) != 0)
        klog_printf("Saving pattern editor settings: can't write %s\n", PAT_SETTINGS_FILE);
}

static void editor_create(wm_window* win, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)win->data;
    ed->win = win;
    // Not linked yet: the main window comes as the host of the tree.
    ed->main_win = (wm_window*)win->host;
    ed->main = check_brenix_win(ed->main_win, "pat_editor_handler");
    // -1 means no timer. It is set before the early return, so editor_close and set_edit_state see
    // a defined value either way.
    ed->blink_timer = -1;
    if (!ed->main) return;
    // An empty string for pat_editor_menu_rebuild to start from.
    ed->menu = (char*)kmem_new(1, "pattern editor menu");
    if (ed->menu) ed->menu[0] = 0;
    // The record is published before any children are made, so their handlers can reach it through
    // pat_main_of.
    ed->main->pat_editor_data = ed;
    int S = wm->control_size;
    ed->table = new_window("Editor (internal window)", 0, 0, win->xsize, win->ysize, wm->color1, win,
                           pat_editor2_handler, wm);
    if (ed->table) ed->table->font = wm->font_medium_mono;  // profile "font_mm"
    ed->vscroll = new_scrollbar(ed, "V Scroll", SCROLLBAR_FLAG_VERTICAL);
    ed->hscroll = new_scrollbar(ed, "H Scroll", 0);
    ed->piano = new_window("Piano", 0, 0, win->xsize, S, wm->color1, win, piano_handler, wm);
    ed->piano_resizer = new_window("Piano resizer", 0, 0, S, S, wm->button_color, win, resizer_handler, wm);
    if (ed->piano_resizer) {
        resizer_set_min_size(ed->piano_resizer, S, pat_min_piano_ysize(wm));
        set_action_handler(ed->piano_resizer, resizer_action, ed, wm);
    }
    make_buttons(ed);
    ed->icon = new_window("Icon", 0, 0, S, S, wm->color1, win, icon_handler, wm);
    // The default piano height is 1.3 control sizes; for example, 24 gives 31.
    int piano = (int)(S * 1.3);
    pat_table_data* td = (pat_table_data*)ed->main->pat_table_data;
    // The settings are read only when the table's record exists, since they are stored there.
    if (td) piano = read_settings(ed, td, piano);
    pat_editor_menu_rebuild(ed);
    layout(ed, piano);
}

static void editor_close(pat_editor_data* ed) {
    // When the editor found no main window, nothing was set up and there is nothing to save.
    if (!ed->main) return;
    // Settings are saved while the table and piano records are still reachable.
    save_settings(ed);
    pat_menu_remove_dialogs(ed, ed->win->wm);
    remove_timer(ed->blink_timer, ed->win->wm);
    ed->blink_timer = -1;
    kmem_free(ed->menu);
    ed->menu = nullptr;
    for (dialog_item& it : ed->remap_items) {
        kmem_free(it.str_value);
        it.str_value = nullptr;
    }
    // The pointer is cleared only if it still names this editor.
    if (ed->main->pat_editor_data == ed) ed->main->pat_editor_data = nullptr;
}

// [SECTION] Handlers

int pat_editor_container_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    switch (event->type) {
    case WM_EVT_AFTER_CREATE: {
        // The editor fills its container on all four edges, which follow the container's size.
        wm_window* ed = new_window("Editor", 0, 0, win->xsize, win->ysize, wm->color1, win, pat_editor_handler, wm);
        if (ed) {
            set_window_controller(ed, 0, wm, 0);
            set_window_controller(ed, 1, wm, 0);
            set_window_controller(ed, 2, wm, WCTL_PERCENT, 100);
            set_window_controller(ed, 3, wm, WCTL_PERCENT, 100);
        }
        return 1;
    }
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:
        // Touch events on the container are taken here, not passed on.
        return 1;
    default:
        return 0;
    }
}

int pat_editor_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    pat_editor_data* ed = (pat_editor_data*)win->data;
    switch (event->type) {
    // The size query comes first, before any data exists.
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(pat_editor_data);
    case WM_EVT_AFTER_CREATE:  editor_create(win, wm); return 1;
    // Without data, the close does nothing.
    case WM_EVT_BEFORE_CLOSE:  if (ed) editor_close(ed); return 1;
    default:
        // Clicks between the children do nothing.
        return event->type >= WM_EVT_MOUSE_DOWN && event->type <= WM_EVT_TOUCH_MOVE ? 1 : 0;
    }
}
