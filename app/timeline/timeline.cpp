// app/timeline/timeline.cpp: the "Timeline" window: its children (editing area, scrollbars or the
// touch "Select" button, "Go to modules", the menu button, the zoom buttons), the settings
// file, the menu and its operations, the keys, and the action that records a drag. Every
// change of the song is an undo action closed as one level. Drawing: timeline_draw.cpp;
// pointer and touch input: timeline_input.cpp. Records: timeline.h.
#include "app/timeline/timeline.h"

#include <algorithm>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_menu.h"
#include "app/net/module_ctls.h"
#include "app/pattern/pat_props.h"
#include "app/pattern/pat_editor.h"
#include "app/proj_cmds.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/scrollbar.h"
#include "widgets/wm_string.h"
#include "wm/wm_draw.h"
#include "wm/wm_event.h"
#include "wm/wm_keymap.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// These are indexes into the host's button icon set. The Select button switches between the two
// SELECT icons to show the current drag mode.
constexpr int ICON_MENU = 0, ICON_MODULES = 7, ICON_ZOOM_IN = 14, ICON_ZOOM_OUT = 15;
constexpr int ICON_SELECT_SCROLLS = 21, ICON_SELECT_SELECTS = 22;
// The settings file stores the bar height in units where 256 means one control size. Example:
// control size 20 and bar height 30 save as (7680 + 10) / 20 = 384, and 384 loads back as 384 * 20
// / 256 = 30.
constexpr int BAR_UNIT = 256;  // settings file: bar height per control size
// A loaded bar value is clamped to 1..128 control sizes before it is scaled.
constexpr int BAR_MIN = 256, BAR_MAX = 32768;
// list_add grows its buffer 32 entries at a time.
constexpr int LIST_GROWTH = 32;
// op_paste clears the selection before this load and then treats whatever is selected as the
// pasted group.
constexpr uint32_t PASTE_FLAGS = BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_KEEP_MARKS;

// Shortcut actions of the "main" section and the operations they run.
struct timeline_key {
    int action;
    int op;
};
// editor_key scans this table in order and runs the first match. Actions 92 and 93 both delete,
// and a key delete asks for confirmation before acting.
static constexpr timeline_key keys[] = {
    {80, TIMELINE_OP_SELECT_ALL}, {86, TIMELINE_OP_CUT},    {87, TIMELINE_OP_COPY},
    {88, TIMELINE_OP_PASTE},      {90, TIMELINE_OP_CLONE},  {92, TIMELINE_OP_DELETE},
    {93, TIMELINE_OP_DELETE},     {108, TIMELINE_OP_NEW},
};

// [SECTION] Helpers

static brenix_engine* engine_of(const timeline_editor_data* ed) {
    // Returns null when the editor or its main data is missing.
    return ed && ed->main ? ed->main->engine : nullptr;
}

// A flag on an empty slot is ignored: the slot must also hold a pattern.
static bool selected(const brenix_engine* e, uint32_t s) {
    return e->pats[s] && (e->pats_info[s].flags & BRENIX_PAT_INFO_SELECTED);
}

static int count_selected(const brenix_engine* e) {
    int n = 0;
    for (uint32_t s = 0; s < e->pats_count; s++) n += selected(e, s);
    return n;
}

// Adds the action (the manager takes its data) and closes the level; on failure the data
// goes back to the caller's ownership, so it is freed here.
static void add_action(undo_action* a, brenix_engine* e) {
    if (undo_add_action(a, &e->undo) != 0) kmem_free(a->data);
    // The level is closed even when adding the action failed.
    undo_next_level(&e->undo);
}

static void redraw_editor(timeline_editor_data* ed, window_manager* wm) {
    if (ed->window) draw_window(ed->window, wm);
}

// A list of the selected slots (ascending) in a block of count * entry_size bytes; NULL
// when none is selected or memory runs out.
static int32_t* selected_list(const brenix_engine* e, int entry_size, int* count) {
    *count = count_selected(e);
    // With nothing selected the result is null with *count 0. An allocation failure also returns
    // null but leaves *count nonzero.
    if (*count == 0) return nullptr;
    int32_t* list = (int32_t*)kmem_new((uint64_t)*count * entry_size, "timeline selected list");
    if (!list) return nullptr;
    // Slots are packed into the first count int32 values. With entry_size 8, the second half of
    // the block stays zero.
    memset(list, 0, (size_t)*count * entry_size);
    int k = 0;
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (selected(e, s)) list[k++] = (int32_t)s;
    return list;
}

// Clears both the main window's and the engine's follow flags. Horizontal scrolling and the zoom
// buttons call it before they change the view.
void timeline_dont_check_cursor(timeline_editor_data* ed) {
    if (!ed || !ed->main) return;
    ed->main->follow = 0;
    if (ed->main->engine) ed->main->engine->follow_play = 0;
}

// [SECTION] Settings file

void timeline_load_settings(timeline_editor_data* ed, window_manager* wm) {
    // The file holds one snap byte (only the low bit is used), then an int32 bar height in native
    // byte order. A missing file keeps the defaults, and a short file keeps whatever part was
    // read.
    kfs_fd f = kfs_open(TIMELINE_SETTINGS, "rb");
    if (!f) return;
    uint8_t snap;
    int32_t bar;
    if (kfs_read(&snap, 1, 1, f) == 1) {
        ed->snap = snap & 1;
        if (kfs_read(&bar, 4, 1, f) == 1) {
            bar = std::clamp(bar, BAR_MIN, BAR_MAX);
            // The pixel height is capped at INT16_MAX. Example: bar 32768 with control size 300
            // would give 38400, so 32767 is used.
            ed->bar_height = (int16_t)std::min<int64_t>((int64_t)bar * wm->control_size / BAR_UNIT, INT16_MAX);
        }
    }
    kfs_close(f);
}

void timeline_save_settings(const timeline_editor_data* ed, window_manager* wm) {
    int cs = std::max(1, wm->control_size);
    // The value is rounded to the nearest unit, and the control size is held at least 1 so the
    // division cannot be by zero.
    int32_t bar = (int32_t)(((int64_t)ed->bar_height * BAR_UNIT + cs / 2) / cs);
    // Byte 0 is the snap flag and bytes 1..4 are the raw int32, the same layout
    // timeline_load_settings reads.
    uint8_t b[5] = {ed->snap};
    memcpy(b + 1, &bar, 4);
    kfs_save_file(TIMELINE_SETTINGS, b, sizeof(b));
}

// [SECTION] Menu

void timeline_build_menu(timeline_data* td) {
    if (!td || !td->editor) return;
    timeline_editor_data* ed = (timeline_editor_data*)td->editor->data;
    struct item {
        const char* text;
        int         flags;
    };
    // timeline_menu_button_handler passes an item's action_result straight to timeline_menu_op, so
    // array order must follow the TIMELINE_OP_* values. The static_assert checks only the count.
    // The snap item's text depends on the current snap state.
    const item items[] = {
        {brenix_get_string(117), 0}, {wm_get_string(18), 0},      {brenix_get_string(169), 1},
        {wm_get_string(21), 1},      {wm_get_string(23), 1},      {wm_get_string(26), 1},
        {brenix_get_string(56), 1},  {brenix_get_string(57), 1},  {brenix_get_string(118), 0},
        {brenix_get_string(119), 0}, {brenix_get_string(120), 0}, {brenix_get_string(114), 0},
        {brenix_get_string(124), 0}, {brenix_get_string(ed && ed->snap ? 121 : 122), 0},
    };
    static_assert(std::size(items) == TIMELINE_OPS, "one item per menu operation");
    // The menu starts as a one-byte empty string, and add_menu_item grows it item by item.
    char* menu = (char*)kmem_new(1, "timeline menu");
    if (!menu) return;
    menu[0] = 0;
    for (const item& it : items) {
        char* grown = add_menu_item(menu, it.text, it.flags);
        if (!grown) {
            kmem_free(menu);
            return;
        }
        menu = grown;
    }
    // The old menu is freed only after the new one is complete, so a failed build leaves the
    // previous menu on the button.
    kmem_free(td->menu);
    td->menu = menu;
    button_set_menu(td->menu_button, menu);
}

// [SECTION] Operations

static void op_new(timeline_editor_data* ed, int x, int y) {
    brenix_engine* e = engine_of(ed);
    int slot = brenix_get_free_pattern_num(e);
    int32_t* data = (int32_t*)kmem_new(12, "timeline new pattern");
    // Without a free slot or the 12-byte data block, no pattern is made and no undo level is
    // added.
    if (slot < 0 || !data) {
        kmem_free(data);
        return;
    }
    // With TIMELINE_AT_CURSOR the new pattern is placed half a width left of the cursor and 16
    // above it. Example: tgrd 4 and tgd2 4 give half = 16, so cursor_x 100 yields x = 84 and par3
    // = 32.
    int half = e->tgrd * e->tgd2;
    if (x == TIMELINE_AT_CURSOR) {
        x = (int)std::clamp<int64_t>((int64_t)ed->cursor_x - half, INT32_MIN, INT32_MAX);
        y = (int)std::clamp<int64_t>((int64_t)ed->cursor_y - 16, INT32_MIN, INT32_MAX);
    }
    data[0] = x;
    data[1] = y;
    // data[2] is filled from the millisecond clock plus the seconds count.
    data[2] = (int32_t)(ktime_get_ms() + (uint32_t)ktime_seconds());
    undo_action a = {};
    a.type = BRENIX_ACTION_PAT_NEW;
    a.par1 = (uint32_t)slot;
    a.par2 = (uint32_t)e->patn;
    // par3 is at least 1 even when the grid product is zero.
    a.par3 = std::max(1, half * 2);
    a.par4 = 4;
    a.data = data;
    add_action(&a, e);
}

// Selection is changed directly, with no undo action.
static void op_select_all(timeline_editor_data* ed, window_manager* wm) {
    brenix_engine* e = engine_of(ed);
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s]) e->pats_info[s].flags |= BRENIX_PAT_INFO_SELECTED;
    redraw_editor(ed, wm);
}

static void op_cut_copy(timeline_editor_data* ed, bool cut) {
    brenix_engine* e = engine_of(ed);
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (selected(e, s)) e->pats_info[s].flags |= BRENIX_PAT_INFO_SAVE_MARK;
    // Only patterns carrying SAVE_MARK go into the clipboard project, which is written with
    // KFS_SAFE_REPLACE_LINK.
    int r = brenix_save_proj(TIMELINE_CLIPBOARD, BRENIX_SAVE_SELECTED, e, KFS_SAFE_REPLACE_LINK);
    if (r != 0) {
        klog_printf("CUT/COPY patterns(s) error %d\n", r);
        return;
    }
    // A cut deletes only after a successful save, and without asking; a failed save leaves the
    // patterns in place.
    if (cut) timeline_delete_patterns(ed, false);
}

// The pasted group is centred on the cursor; the snapshot lets undo remove it.
static void op_paste(timeline_editor_data* ed) {
    brenix_engine* e = engine_of(ed);
    // A missing or empty clipboard file means nothing is pasted.
    if (kfs_get_file_size(TIMELINE_CLIPBOARD) == 0) return;
    for (uint32_t s = 0; s < e->pats_count; s++) e->pats_info[s].flags &= ~BRENIX_PAT_INFO_SELECTED;
    // A failed load returns before any undo action is added.
    if (load_proj_with_name(TIMELINE_CLIPBOARD, 0, PASTE_FLAGS, ed->host) != 0) return;
    int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        if (!selected(e, s)) continue;
        const brenix_pattern_info& i = e->pats_info[s];
        x0 = std::min<int64_t>(x0, i.x);
        x1 = std::max<int64_t>(x1, (int64_t)i.x + e->pats[s]->lines);
        y0 = std::min<int64_t>(y0, i.y);
        y1 = std::max<int64_t>(y1, (int64_t)i.y + e->pats[s]->ysize);
    }
    // x0 <= x1 holds only when at least one pattern is selected after the load.
    if (x0 <= x1) {
        // The offset moves the group's bounding-box centre onto the cursor. Example: a group
        // spanning x 0..64 with cursor_x 200 gives dx = 200 - 32 = 168.
        int64_t dx = ed->cursor_x - (x0 + x1) / 2, dy = ed->cursor_y - (y0 + y1) / 2;
        // The engine is locked while positions change and the list is re-sorted, so both happen as
        // one step for the engine.
        brenix_engine_lock(e);
        for (uint32_t s = 0; s < e->pats_count; s++) {
            if (!selected(e, s)) continue;
            brenix_pattern_info& i = e->pats_info[s];
            i.x = (int32_t)std::clamp<int64_t>(i.x + dx, -BRENIX_FILE_MAX_POS, BRENIX_FILE_MAX_POS);
            i.y = (int32_t)std::clamp<int64_t>(i.y + dy, -BRENIX_FILE_MAX_POS, BRENIX_FILE_MAX_POS);
        }
        brenix_sort_patterns(e);
        brenix_engine_unlock(e);
    }
    // The snapshot is added whenever the load succeeded, even if nothing ended up selected.
    undo_action a = {};
    a.type = BRENIX_ACTION_SNAPSHOT;
    a.par3 = e->patn;
    add_action(&a, e);
}

static void op_clone(timeline_editor_data* ed) {
    brenix_engine* e = engine_of(ed);
    int n;
    // One clone action covers every selected pattern; a null list means nothing is selected.
    int32_t* list = selected_list(e, 8, &n);
    if (!list) return;
    undo_action a = {};
    a.type = BRENIX_ACTION_PAT_CLONE;
    a.par1 = (uint32_t)n;
    a.par3 = e->patn;
    a.data = list;
    add_action(&a, e);
}

static void op_slice(timeline_editor_data* ed) {
    brenix_engine* e = engine_of(ed);
    // The slice point is the engine's current line, not the editor cursor.
    int line = e->line;
    for (uint32_t s = 0; s < e->pats_count; s++) {
        if (!selected(e, s)) continue;
        const brenix_pattern_info& i = e->pats_info[s];
        if (line < i.x || (int64_t)line >= (int64_t)i.x + e->pats[s]->lines) continue;
        undo_action a = {};
        create_pat_action(&a, (int)s, BRENIX_ACTION_PAT_SLICE, ed->host);
        // The offset is set after create_pat_action has filled type, pattern and cursor word.
        a.par3 = line - i.x;
        if (undo_add_action(&a, &e->undo) != 0) kmem_free(a.data);
    }
    // All slices form one undo level; the level is closed even when no pattern was cut.
    undo_next_level(&e->undo);
}

static void op_toggle(timeline_editor_data* ed, uint32_t bits) {
    brenix_engine* e = engine_of(ed);
    int n;
    int32_t* list = selected_list(e, 4, &n);
    if (!list) return;
    undo_action a = {};
    a.type = BRENIX_ACTION_PAT_TOGGLE_FLAGS;
    a.par1 = (uint32_t)n;
    a.par2 = bits;
    a.par3 = e->patn;
    a.data = list;
    add_action(&a, e);
}

static void op_simple(brenix_engine* e, uint32_t type, uint32_t par1) {
    undo_action a = {};
    a.type = type;
    a.par1 = par1;
    add_action(&a, e);
}

void timeline_menu_op(timeline_editor_data* ed, int op, int x, int y, window_manager* wm) {
    brenix_engine* e = engine_of(ed);
    if (!e) return;
    switch (op) {
    case TIMELINE_OP_NEW:        op_new(ed, x, y); break;
    case TIMELINE_OP_DELETE:     timeline_delete_patterns(ed, true); break;
    case TIMELINE_OP_SELECT_ALL: op_select_all(ed, wm); break;
    case TIMELINE_OP_CUT:        op_cut_copy(ed, true); break;
    case TIMELINE_OP_COPY:       op_cut_copy(ed, false); break;
    case TIMELINE_OP_PASTE:      op_paste(ed); break;
    case TIMELINE_OP_CLONE:      op_clone(ed); break;
    case TIMELINE_OP_SLICE:      op_slice(ed); break;
    case TIMELINE_OP_MUTE:       op_toggle(ed, BRENIX_PAT_INFO_MUTE); break;
    case TIMELINE_OP_SOLO:       op_toggle(ed, BRENIX_PAT_INFO_SOLO); break;
    case TIMELINE_OP_UNMUTE_ALL: op_simple(e, BRENIX_ACTION_PAT_UNMUTE_ALL, 0); break;
    case TIMELINE_OP_PROPERTIES: show_pattern_properties(ed->host); break;
    case TIMELINE_OP_RESTART:    op_simple(e, BRENIX_ACTION_RESTART_LINE, (uint32_t)e->line); break;
    case TIMELINE_OP_SNAP:
        // The snap change is written to the settings file only when the window closes. The menu is
        // rebuilt so the snap item shows the new state.
        ed->snap = !ed->snap;
        if (ed->main->timeline_data) timeline_build_menu((timeline_data*)ed->main->timeline_data);
        break;
    default: break;
    }
}

void execute_timeline_menu_op(int op, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "execute_timeline_menu_op");
    if (!d || !d->timeline || !d->timeline_view_data) return;
    timeline_menu_op((timeline_editor_data*)d->timeline_view_data, op, TIMELINE_AT_CURSOR, 0, main_win->wm);
}

// [SECTION] Deleting and moving

// Appends slot to a list grown LIST_GROWTH entries at a time; false when memory runs out.
static bool list_add(int32_t** list, int* n, int32_t slot) {
    // A new block is needed whenever n is a multiple of 32, including the first call with a null
    // list. Example: at n = 32 the block grows to 64 entries. On failure the old block and n stay
    // unchanged.
    if (*n % LIST_GROWTH == 0) {
        int32_t* grown = (int32_t*)kmem_resize(*list, (uint64_t)(*n + LIST_GROWTH) * 4);
        if (!grown) return false;
        *list = grown;
    }
    (*list)[(*n)++] = slot;
    return true;
}

// Selected slots and their parents' clones, each listed once (the marks tell).
static int32_t* delete_list(brenix_engine* e, int* n, int* parents) {
    int32_t* list = nullptr;
    *n = *parents = 0;
    bool ok = true;
    // SAVE_MARK serves as an already-listed mark, so each slot is listed once even when it is both
    // selected and a clone of a selected parent.
    for (uint32_t s = 0; ok && s < e->pats_count; s++) {
        brenix_pattern_info& i = e->pats_info[s];
        if (!selected(e, s) || (i.flags & BRENIX_PAT_INFO_SAVE_MARK)) continue;
        ok = list_add(&list, n, (int32_t)s);
        i.flags |= BRENIX_PAT_INFO_SAVE_MARK;
        // A listed slot that is not a clone counts as a parent, and its unmarked clones follow it
        // in the list. Example: parent 2 with clones 5 and 7, where 7 is also selected, gives list
        // 2, 5, 7 and one parent.
        if (!ok || (i.flags & BRENIX_PAT_INFO_CLONE)) continue;
        (*parents)++;
        for (uint32_t c = 0; ok && c < e->pats_count; c++) {
            brenix_pattern_info& ci = e->pats_info[c];
            if (!e->pats[c] || !(ci.flags & BRENIX_PAT_INFO_CLONE) || ci.parent != (int32_t)s ||
                (ci.flags & BRENIX_PAT_INFO_SAVE_MARK))
                continue;
            ok = list_add(&list, n, (int32_t)c);
            ci.flags |= BRENIX_PAT_INFO_SAVE_MARK;
        }
    }
    // The block is exactly n entries long: the engine reads the list length from it.
    int32_t* exact = ok && *n > 0 ? (int32_t*)kmem_new((uint64_t)*n * 4, "timeline delete list") : nullptr;
    // The growth buffer is copied into an exact-size block and then always freed.
    if (exact) memcpy(exact, list, (size_t)*n * 4);
    kmem_free(list);
    return exact;
}

void timeline_delete_patterns(timeline_editor_data* ed, bool ask) {
    brenix_engine* e = engine_of(ed);
    if (!e || count_selected(e) == 0) return;
    // A nonzero dialog result cancels the delete.
    if (ask && dialog(nullptr, brenix_get_string(426), wm_get_string(3), ed->host->wm) != 0) return;
    int n, parents;
    int32_t* list = delete_list(e, &n, &parents);
    // The engine keeps the removed patterns' flags for undo: a mark left there would put them
    // into the next selected-only save.
    for (uint32_t s = 0; s < e->pats_count; s++) e->pats_info[s].flags &= ~BRENIX_PAT_INFO_SAVE_MARK;
    // The marks are cleared before this check, so a failed list leaves no marks behind.
    if (!list) return;
    undo_action a = {};
    a.type = BRENIX_ACTION_PAT_DELETE;
    a.par1 = (uint32_t)n;
    a.par2 = (uint32_t)parents;
    a.par3 = e->patn;
    a.data = list;
    add_action(&a, e);
}

void timeline_action_move_patterns(int count, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "timeline_action_move_patterns");
    if (!d || !d->engine || count <= 0) return;
    brenix_engine* e = d->engine;
    int32_t* block = (int32_t*)kmem_new((uint64_t)count * 12, "timeline_action_move_patterns");
    if (!block) return;
    int k = 0;
    bool moved = false;
    // Slots are walked from the highest down, and at most count triples of slot, start x and start
    // y are stored.
    for (int64_t s = (int64_t)e->pats_count - 1; s >= 0 && k < count; s--) {
        if (!selected(e, (uint32_t)s)) continue;
        const brenix_pattern_info& i = e->pats_info[s];
        block[3 * k] = (int32_t)s;
        block[3 * k + 1] = i.start_x;
        block[3 * k + 2] = i.start_y;
        // No action is recorded unless at least one listed pattern now sits away from its start
        // position.
        moved |= i.x != i.start_x || i.y != i.start_y;
        k++;
    }
    if (!moved) {
        kmem_free(block);
        return;
    }
    undo_action a = {};
    create_pat_action(&a, e->patn, BRENIX_ACTION_PAT_MOVE, main_win);
    // The type is set again after create_pat_action. par3 holds the number of triples actually
    // filled, which may be fewer than count.
    a.type = BRENIX_ACTION_PAT_MOVE;
    a.par3 = k;
    a.data = block;
    add_action(&a, e);
}

// [SECTION] Buttons and scrollbars

static timeline_data* tl_of(void* user_data) { return (timeline_data*)user_data; }
static timeline_editor_data* ed_of(timeline_data* td) {
    return td && td->editor ? (timeline_editor_data*)td->editor->data : nullptr;
}

int timeline_select_button_handler(void* user_data, wm_window* win, window_manager* wm) {
    timeline_data* td = tl_of(user_data);
    timeline_editor_data* ed = ed_of(td);
    if (!ed) return 0;
    ed->drag_scrolls = !ed->drag_scrolls;
    // The icon shows which mode a drag now has.
    change_button_icon(win, ed->drag_scrolls ? ICON_SELECT_SCROLLS : ICON_SELECT_SELECTS, td->host);
    draw_window(win, wm);
    redraw_editor(ed, wm);
    return 0;
}

int timeline_go_to_modules_handler(void* user_data, wm_window*, window_manager* wm) {
    timeline_data* td = tl_of(user_data);
    if (!td || !td->main || !td->main->net_editor) return 0;
    wm_window* net = td->main->net_editor;
    clear_window_hidden(net);
    show_window(net);
    raise_window(net);
    // After the net editor is shown, its controllers view is reinitialised and the whole root is
    // redrawn.
    module_ctls_reinit(td->host, 0);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

int timeline_vscroll_handler(void* user_data, wm_window* win, window_manager* wm) {
    timeline_editor_data* ed = ed_of(tl_of(user_data));
    if (!ed) return 0;
    // Scrollbar value 0 stands for the top of the content bounding box. Example: bbox_min_y -200
    // and value 50 give view_y -150.
    ed->view_y = (int32_t)std::clamp<int64_t>((int64_t)scrollbar_get_value(win) + ed->bbox_min_y, INT32_MIN, INT32_MAX);
    redraw_editor(ed, wm);
    return 0;
}

int timeline_hscroll_handler(void* user_data, wm_window* win, window_manager* wm) {
    timeline_editor_data* ed = ed_of(tl_of(user_data));
    if (!ed) return 0;
    timeline_dont_check_cursor(ed);
    // Unlike vertical scrolling, horizontal scrolling also stops cursor following.
    ed->view_x = (int32_t)std::clamp<int64_t>((int64_t)scrollbar_get_value(win) + ed->bbox_min_x, INT32_MIN, INT32_MAX);
    redraw_editor(ed, wm);
    return 0;
}

static int zoom_button(void* user_data, int dir, window_manager* wm) {
    timeline_editor_data* ed = ed_of(tl_of(user_data));
    if (!ed) return 0;
    timeline_dont_check_cursor(ed);
    // timeline_zoom_button receives +1 for zoom in and -1 for zoom out.
    ed->zoom = timeline_zoom_button(ed->zoom, dir);
    redraw_editor(ed, wm);
    return 0;
}
int timeline_zoom_in_handler(void* u, wm_window*, window_manager* wm) { return zoom_button(u, 1, wm); }
int timeline_zoom_out_handler(void* u, wm_window*, window_manager* wm) { return zoom_button(u, -1, wm); }

int timeline_menu_button_handler(void* user_data, wm_window* win, window_manager* wm) {
    timeline_editor_data* ed = ed_of(tl_of(user_data));
    // A negative action_result means no item was chosen, so nothing runs.
    if (ed && win->action_result >= 0) timeline_menu_op(ed, win->action_result, TIMELINE_AT_CURSOR, 0, wm);
    return 0;
}

// [SECTION] The "Timeline" window

static wm_window* top_button(timeline_data* td, const char* name, int icon, int k, uint16_t flags,
                             wm_action_handler action, window_manager* wm) {
    int s = wm->control_size;
    // The icon and button flags are set on the host and window manager before new_window creates
    // the button.
    set_button_icon(icon, td->host);
    wm->opt_button_flags = flags;
    wm_window* b = new_window(name, 0, 0, s, s, wm->button_color, td->window, button_handler, wm);
    if (!b) return nullptr;
    // Edges at 100 % minus (k + 2)s and (k + 1)s place button k one control width further left for
    // each step of k. Slot k = 0 sits one column in from the right; k = -1 (Select) takes the
    // rightmost column. Example: s 20, width 400, k 1 spans 340..360.
    set_window_controller(b, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, (k + 2) * s);
    set_window_controller(b, 1, wm, 0);
    set_window_controller(b, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, (k + 1) * s);
    set_window_controller(b, 3, wm, s);
    set_action_handler(b, action, td, wm);
    return b;
}

static void make_scrollbars(timeline_data* td, window_manager* wm) {
    int s = wm->control_size;
    // The vertical flag is set for the first scrollbar only, and the flags are reset before the
    // horizontal one is created.
    wm->opt_scrollbar_flags = SCROLLBAR_FLAG_VERTICAL;
    td->vscroll = new_window("V Scroll", 0, 0, s, s, wm->scroll_background, td->window, scrollbar_handler, wm);
    if (td->vscroll) {
        set_window_controller(td->vscroll, 0, wm, WCTL_PERCENT, 100, WCTL_SUB, s);
        set_window_controller(td->vscroll, 1, wm, 0);
        set_window_controller(td->vscroll, 2, wm, WCTL_PERCENT, 100);
        set_window_controller(td->vscroll, 3, wm, WCTL_PERCENT, 100, WCTL_SUB, s);
        set_action_handler(td->vscroll, timeline_vscroll_handler, td, wm);
    }
    wm->opt_scrollbar_flags = 0;
    td->hscroll = new_window("H Scroll", 0, 0, s, s, wm->scroll_background, td->window, scrollbar_handler, wm);
    if (td->hscroll) {
        // The horizontal bar sits in the bottom row and ends s before the right edge, leaving the
        // corner below the vertical bar free.
        set_window_controller(td->hscroll, 0, wm, WCTL_PERCENT, 60, WCTL_MIN, WCTL_REVERSE, 4 * s);
        set_window_controller(td->hscroll, 1, wm, WCTL_PERCENT, 100, WCTL_SUB, s);
        set_window_controller(td->hscroll, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, s);
        set_window_controller(td->hscroll, 3, wm, WCTL_PERCENT, 100);
        set_action_handler(td->hscroll, timeline_hscroll_handler, td, wm);
    }
}

static void timeline_create(wm_window* win, window_manager* wm) {
    timeline_data* td = (timeline_data*)win->data;
    td->window = win;
    td->host = (wm_window*)win->host;
    td->main = check_brenix_win(td->host, "timeline_handler");
    if (!td->main) return;
    td->main->timeline = win;
    td->main->timeline_data = td;
    // A 16-byte empty string serves as the menu until timeline_build_menu replaces it.
    td->menu = (char*)kmem_new(16, "timeline menu");
    if (td->menu) td->menu[0] = 0;
    int s = wm->control_size;
    // On touch layouts the editor takes the full width, and a Select button replaces the
    // scrollbars.
    bool touch = (wm->flags & WM_FLAG_TOUCHCONTROL) || wm->control_type;
    td->editor = new_window("Timeline editor", 0, 0, win->xsize, win->ysize, win->color, win, timeline_editor_handler, wm);
    if (!td->editor) return;
    set_window_controller(td->editor, 0, wm, 0);
    set_window_controller(td->editor, 1, wm, 0);
    if (touch) set_window_controller(td->editor, 2, wm, WCTL_PERCENT, 100);
    else set_window_controller(td->editor, 2, wm, WCTL_PERCENT, 100, WCTL_SUB, s);
    set_window_controller(td->editor, 3, wm, WCTL_PERCENT, 100);
    td->main->timeline_view_data = td->editor->data;
    if (touch) {
        td->select_button = top_button(td, "Select", ICON_SELECT_SCROLLS, -1, BUTTON_FLAG_NO_FRAME,
                                       timeline_select_button_handler, wm);
    } else {
        make_scrollbars(td, wm);
    }
    int k = 0;
    // Buttons are numbered from the right: Go to modules comes first, only when show_timeline is
    // off, then the menu button, then the zoom pair.
    if (!td->main->show_timeline)
        td->modules_button = top_button(td, "Go to modules", ICON_MODULES, k++, BUTTON_FLAG_NO_FRAME,
                                        timeline_go_to_modules_handler, wm);
    td->menu_button = top_button(td, brenix_get_string(116), ICON_MENU, k++, BUTTON_FLAG_NO_FRAME,
                                 timeline_menu_button_handler, wm);
    if (wm->zoom_buttons) {
        uint16_t f = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT;
        td->zoom_in_button = top_button(td, "+", ICON_ZOOM_IN, k++, f, timeline_zoom_in_handler, wm);
        td->zoom_out_button = top_button(td, "-", ICON_ZOOM_OUT, k++, f, timeline_zoom_out_handler, wm);
    }
    // Settings load after editor_create has set its defaults, so a saved snap and bar height
    // replace them. The menu is built afterwards so the snap item matches the loaded state.
    timeline_load_settings((timeline_editor_data*)td->editor->data, wm);
    timeline_build_menu(td);
}

static void timeline_close(timeline_data* td, window_manager* wm) {
    if (td->editor && td->editor->data) timeline_save_settings((timeline_editor_data*)td->editor->data, wm);
    kmem_free(td->menu);
    td->menu = nullptr;
    // The main window's pointers are cleared only while they still refer to this window.
    if (td->main && td->main->timeline == td->window) {
        td->main->timeline = nullptr;
        td->main->timeline_data = nullptr;
        td->main->timeline_view_data = nullptr;
    }
}

int timeline_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    timeline_data* td = (timeline_data*)win->data;
    switch (event->type) {
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(timeline_data);
    case WM_EVT_AFTER_CREATE:  timeline_create(win, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:  timeline_close(td, wm); return 1;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:    return 1;
    default:                   return 0;
    }
}

// [SECTION] The editing area: create, keys, dispatch

static void editor_create(wm_window* win, window_manager* wm) {
    timeline_editor_data* ed = (timeline_editor_data*)win->data;
    ed->window = win;
    ed->host = (wm_window*)win->host;
    ed->main = check_brenix_win(ed->host, "timeline_editor_handler");
    int s = wm->control_size;
    // Zoom rises from TIMELINE_ZOOM_START in steps until a quarter of it reaches the control size
    // or TIMELINE_ZOOM_MAX is reached.
    ed->zoom = TIMELINE_ZOOM_START;
    while (ed->zoom / 4 < s && ed->zoom < TIMELINE_ZOOM_MAX) ed->zoom += TIMELINE_ZOOM_STEP;
    ed->press_x = ed->press_y = 0;
    // Drag scrolls by default on touch layouts and selects otherwise; the Select button toggles
    // it.
    ed->drag_scrolls = (wm->flags & WM_FLAG_TOUCHCONTROL) || wm->control_type;
    ed->corner_size = (int16_t)s;
    ed->bar_height = (int16_t)s;
    ed->blink_phase = 1;
    ed->snap = 1;
    // tgrid_scale comes from the profile, with 1 as the default.
    ed->tgrid_scale = kprofile_get_int_value("tgrid_scale", 1, nullptr);
    ed->last_clicked = -1;
    ed->pinch_dist = 1;
}

static int editor_key(timeline_editor_data* ed, wm_event* event, window_manager* wm) {
    int action = keymap_get_action(nullptr, 0, event->key, event->flags & KEYMAP_MODIFIERS, event->x, event->y, wm);
    for (const timeline_key& k : keys) {
        if (k.action != action) continue;
        // The matching operation is stored in action_result before it runs; keys with no match
        // return 0.
        event->window->action_result = k.op;
        timeline_menu_op(ed, k.op, TIMELINE_AT_CURSOR, 0, wm);
        return 1;
    }
    return 0;
}

int timeline_editor_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    timeline_editor_data* ed = (timeline_editor_data*)win->data;
    if (event->type == WM_EVT_GET_DATA_SIZE) return (int)sizeof(timeline_editor_data);
    if (event->type == WM_EVT_AFTER_CREATE) {
        editor_create(win, wm);
        return 1;
    }
    // Every event after creation needs main data and an engine; without them the event is left
    // unhandled.
    if (!ed || !ed->main || !ed->main->engine) return 0;
    switch (event->type) {
    case WM_EVT_DRAW:
        // Nothing is drawn until the engine reports ready. The scrollbars are updated after each
        // completed draw.
        if (!ed->main->engine->ready) return 0;
        wbd_lock(win);
        timeline_draw(ed, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        timeline_update_scrollbars(ed->main->timeline, wm);
        return 1;
    case WM_EVT_MOUSE_DOWN:  return timeline_mouse_down(ed, event, wm);
    case WM_EVT_MOUSE_MOVE:  return timeline_mouse_move(ed, event, wm);
    case WM_EVT_MOUSE_UP:    return timeline_mouse_up(ed, event, wm);
    case WM_EVT_UNFOCUS:     timeline_unfocus(ed, wm); return 0;
    case WM_EVT_TOUCH_BEGIN:
    case WM_EVT_TOUCH_END:
    case WM_EVT_TOUCH_MOVE:  return timeline_touch(ed, event, wm);
    case WM_EVT_KEY_DOWN:    return editor_key(ed, event, wm);
    default:                 return 0;
    }
}
