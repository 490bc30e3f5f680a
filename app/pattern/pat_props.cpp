// app/pattern/pat_props.cpp: the "Pattern properties" window: layout, reloading the fields when
// the current pattern changes or they are marked stale, and one undoable action per change
// of name, tracks, lines, length preset, halving, doubling and the "No icon" flag; "Delete"
// closes the window and deletes the selected patterns through the timeline. Records:
// pat_props.h.
#include "app/pattern/pat_props.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_icon.h"
#include "app/timeline/timeline.h"
#include "base/kmem.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/wm_string.h"
#include "wm/wm_decor.h"
#include "wm/wm_event.h"
#include "wm/wm_font.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// Runs a tool window that edits the current pattern's name, track count, line count and no-icon
// flag, and turns each change into one level on the engine's undo list through props_action.
// props_create lays out the children once from the window manager's metrics and records the height
// they need. The handler applies that height to the decorated frame before each show; FIRST_HEIGHT
// is only the size the frame is created with. Fields reload on a draw whenever shown_pattern
// differs from the engine's current pattern, and get_pat_props_data forces this by setting
// PAT_PROPS_STALE. The window is made once per main window and is afterwards only hidden and shown
// again.
constexpr int FIRST_HEIGHT = 200;

// [SECTION] Helpers

static pat_props_data* props_of(void* user_data) { return (pat_props_data*)user_data; }

// The pattern the actions work on: the one shown, or, while the fields wait for their
// reload after an undo, the current one (a reload here would overwrite what is being typed).
static int target(const pat_props_data* pp) {
    return pp->shown_pattern == PAT_PROPS_STALE ? pp->main->engine->patn : pp->shown_pattern;
}

// The pattern of target, or NULL when its slot is empty or lies beyond the table.
static brenix_pattern* shown(pat_props_data* pp) {
    brenix_engine* e = pp->main ? pp->main->engine : nullptr;
    if (!e) return nullptr;
    int n = target(pp);
    if (n < 0 || (uint32_t)n >= e->pats_count) return nullptr;
    return e->pats[n];
}

// The window's frame: kept in the pattern editor's data, else found in the tree.
static wm_window* props_window(brenix_main_data* d, window_manager* wm) {
    pat_editor_data* pe = (pat_editor_data*)d->pat_editor_data;
    // When the pattern editor's data exists, its stored frame is the answer even while it is still
    // NULL; the tree is searched only when that data is missing.
    if (pe) return pe->pat_props;
    // The search finds the inner window that runs pat_props_handler; its parent is the decorated
    // frame that show and hide work on.
    wm_window* w = wm->root ? find_window_by_handler(wm->root, pat_props_handler) : nullptr;
    return w ? w->parent : nullptr;
}

// Makes the action for the pattern shown (par3, par4, data as given), adds it and closes
// the level; nothing when the slot is empty. The data is freed when no action takes it.
static void props_action(pat_props_data* pp, uint32_t type, int32_t par3, int32_t par4, void* data) {
    // Checked before anything is built, so an empty or out-of-range slot adds no action and opens
    // no undo level.
    if (!shown(pp)) {
        kmem_free(data);
        return;
    }
    brenix_engine* e = pp->main->engine;
    undo_action a = {};
    // The record is made for the target pattern, then type, par1 (the pattern number), par3, par4
    // and data are filled in; for a resize the handlers put tracks in par3 and lines in par4.
    create_pat_action(&a, target(pp), type, pp->host);
    a.type = type;
    a.par1 = (uint32_t)target(pp);
    a.par3 = par3;
    a.par4 = par4;
    a.data = data;
    // A nonzero result means the undo list did not take the action, so the data is still owned
    // here and is freed.
    if (undo_add_action(&a, &e->undo) != 0) kmem_free(a.data);
    // The level is closed even after a failed add, so the next change starts its own undo step.
    undo_next_level(&e->undo);
}

// Captions are the grid product shifted left by the button index, because the multiplication binds
// before the shift: with tgrd 4 and tgd2 4 they read 16, 32, 64, 128, 256 and 512. They are
// rebuilt only when either grid value differs from the cached pair, which starts at -1 so the
// first call always writes them.
static void refresh_presets(pat_props_data* pp) {
    brenix_engine* e = pp->main->engine;
    if (pp->cached_tgrd == e->tgrd && pp->cached_tgd2 == e->tgd2) return;
    pp->cached_tgrd = e->tgrd;
    pp->cached_tgd2 = e->tgd2;
    for (int i = 0; i < PAT_PROPS_PRESETS; i++)
        snprintf(pp->preset_captions[i], sizeof(pp->preset_captions[i]), "%d", e->tgrd * e->tgd2 << i);
}

// shown_pattern is set before the slot check, so an empty slot is not reloaded again on every
// draw; the no-icon button is tinted toward the selection colour while the flag is set.
static void reload(pat_props_data* pp, window_manager* wm) {
    refresh_presets(pp);
    pp->shown_pattern = pp->main->engine->patn;
    brenix_pattern* p = shown(pp);
    if (!p) return;
    text_set_text(pp->name_text, p->name ? p->name : "", wm);
    text_set_value(pp->channels_text, p->channels, wm);
    text_set_value(pp->lines_text, p->lines, wm);
    if (pp->no_icon_button)
        pp->no_icon_button->color = (p->flags & BRENIX_PAT_FLAG_NO_ICON)
                                        ? widget_mix(wm->button_color, wm->selection_color, 176)
                                        : wm->button_color;
}

// [SECTION] Action handlers

int pat_props_name_handler(void* u, wm_window* win, window_manager* wm) {
    // Runs on every edit of the field (TEXT_FLAG_CHANGE_ACTION); text equal to the current name
    // adds no action, so only real changes reach the undo list.
    pat_props_data* pp = props_of(u);
    brenix_pattern* p = shown(pp);
    if (!p) return 0;
    const char* text = text_get_text(win, wm);
    const char* old = p->name ? p->name : "";
    if (!text || !strcmp(text, old)) return 0;
    // An empty answer for a field that holds text is the field's own copy failing.
    const text_data* td = (const text_data*)win->data;
    if (!text[0] && td && td->text && td->text[0]) return 0;
    char* copy = nullptr;
    // An emptied field sends NULL data, an action with no name; any other text goes as a copy that
    // the undo list owns once it is added.
    if (text[0]) {
        copy = kmem_strdup(text);
        if (!copy) return 0;  // no copy, no action: the name must not be cleared instead
    }
    props_action(pp, BRENIX_ACTION_PAT_NAME, 0, 0, copy);
    return 0;
}

int pat_props_channels_handler(void* u, wm_window* win, window_manager* wm) {
    // Only Enter commits. The typed count is clamped, so 0 becomes 1 and anything above
    // BRENIX_MAX_TRACKS becomes that limit; it goes in par3 with par4 left 0.
    if (text_get_last_action(win) != TEXT_ACTION_ENTER) return 0;
    int tracks = std::clamp(text_get_value(win, wm), 1, BRENIX_MAX_TRACKS);
    props_action(props_of(u), BRENIX_ACTION_PAT_RESIZE, tracks, 0, nullptr);
    return 0;
}

int pat_props_lines_handler(void* u, wm_window* win, window_manager* wm) {
    // Works as for tracks, but the clamped line count goes in par4 with par3 left 0.
    if (text_get_last_action(win) != TEXT_ACTION_ENTER) return 0;
    int lines = std::clamp(text_get_value(win, wm), 1, BRENIX_MAX_LINES);
    props_action(props_of(u), BRENIX_ACTION_PAT_RESIZE, 0, lines, nullptr);
    return 0;
}

int pat_props_preset_handler(void* u, wm_window* win, window_manager* wm) {
    pat_props_data* pp = props_of(u);
    // The button's name is its caption from refresh_presets. Writing it into the lines field and
    // reading it back parses it as a number, which is clamped like a typed value and applied
    // without waiting for Enter.
    text_set_text(pp->lines_text, win->name, wm);
    int lines = std::clamp(text_get_value(pp->lines_text, wm), 1, BRENIX_MAX_LINES);
    props_action(pp, BRENIX_ACTION_PAT_RESIZE, 0, lines, nullptr);
    return 0;
}

int pat_props_shrink_handler(void* u, wm_window*, window_manager*) {
    // No bound is checked here; the action is added for the shown pattern as it is.
    props_action(props_of(u), BRENIX_ACTION_PAT_SHRINK, 0, 0, nullptr);
    return 0;
}

// Doubling stops at the engine's line limit, which refuses longer patterns anyway.
int pat_props_expand_handler(void* u, wm_window*, window_manager*) {
    pat_props_data* pp = props_of(u);
    brenix_pattern* p = shown(pp);
    // The 64-bit product keeps the doubled count from overflowing int before the compare.
    if (!p || p->lines >= PAT_EXPAND_LIMIT || (int64_t)p->lines * 2 > BRENIX_MAX_LINES) return 0;
    props_action(pp, BRENIX_ACTION_PAT_EXPAND, 0, 0, nullptr);
    return 0;
}

int pat_props_no_icon_handler(void* u, wm_window*, window_manager*) {
    // The flag bit travels in par3; the button's colour follows the pattern's flag only when
    // reload runs.
    props_action(props_of(u), BRENIX_ACTION_PAT_FLAGS, BRENIX_PAT_FLAG_NO_ICON, 0, nullptr);
    return 0;
}

int pat_props_close_handler(void* u, wm_window*, window_manager* wm) {
    // Queues a close request for the whole window; the handler's WM_EVT_CLOSE_REQUEST case hides
    // it.
    send_event(props_of(u)->window, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
    return 0;
}

int pat_props_delete_handler(void* u, wm_window*, window_manager* wm) {
    pat_props_data* pp = props_of(u);
    // The host is read into a local first, and send_event_now delivers the close at once, so the
    // window is hidden before the timeline deletes the selected patterns.
    wm_window* host = pp->host;
    send_event_now(pp->window, WM_EVT_CLOSE_REQUEST, wm);
    execute_timeline_menu_op(TIMELINE_OP_DELETE, host);
    return 0;
}

// [SECTION] Layout

static wm_window* child(pat_props_data* pp, const char* name, int x, int y, int w, int h, uint32_t color,
                        wm_handler handler, wm_action_handler action, window_manager* wm) {
    // Every child hangs off the properties window, and its action handler receives pp as user
    // data; when creation fails, no handler is set and NULL comes back.
    wm_window* c = new_window(name, x, y, w, h, color, pp->window, handler, wm);
    if (c && action) set_action_handler(c, action, pp, wm);
    return c;
}

static wm_window* number_field(pat_props_data* pp, const char* name, int y, int max, wm_action_handler action,
                               window_manager* wm) {
    // The opt_text_* values are held by the window manager, not the field, so they are set right
    // before the child call that makes the text widget: decimal input between 1 and max.
    int g = wm->ui_space, w = pp->window->xsize;
    wm->opt_text_mode = TEXT_MODE_DEC;
    wm->opt_text_min = 1;
    wm->opt_text_max = max;
    return child(pp, name, g, y, w - 2 * g, wm->control_size, wm->text_background, text_handler, action, wm);
}

static void props_create(wm_window* win, window_manager* wm) {
    // The links, PAT_PROPS_STALE and the -1 grid cache are set before the engine check: the stale
    // marker makes the first draw reload the fields, and the -1 pair makes refresh_presets write
    // the captions.
    pat_props_data* pp = (pat_props_data*)win->data;
    pp->window = win;
    pp->host = (wm_window*)win->host;
    pp->main = check_brenix_win(pp->host, "pat_props_handler");
    pp->shown_pattern = PAT_PROPS_STALE;
    pp->cached_tgrd = pp->cached_tgd2 = -1;
    if (!pp->main || !pp->main->engine) return;
    int g = wm->ui_space, sp = wm->ui_margin, w = win->xsize, row = wm->control_size, th = wm->text_ysize;
    int y = g;
    child(pp, brenix_get_string(106), g, y, w - 2 * g, th, win->color, label_handler, nullptr, wm);
    y += th;
    pp->name_text = child(pp, "PatName", g, y, w - 2 * g, row, wm->text_background, text_handler,
                          pat_props_name_handler, wm);
    text_set_flags(pp->name_text, TEXT_FLAG_CHANGE_ACTION);
    y += row + g;
    child(pp, brenix_get_string(257), g, y, w - 2 * g, th, win->color, label_handler, nullptr, wm);
    y += th;
    pp->channels_text = number_field(pp, "Channels", y, BRENIX_MAX_TRACKS, pat_props_channels_handler, wm);
    y += row + g;
    child(pp, brenix_get_string(258), g, y, w - 2 * g, th, win->color, label_handler, nullptr, wm);
    y += th;
    pp->lines_text = number_field(pp, "Lines", y, BRENIX_MAX_LINES, pat_props_lines_handler, wm);
    y += row + g;
    refresh_presets(pp);
    // Preset buttons take the larger of the control size and the width of "9999" plus a gap, and
    // sit in one row spaced by ui_margin.
    int bw = std::max(wm->control_size, font_string_width("9999", win->font, wm) + g);
    for (int i = 0; i < PAT_PROPS_PRESETS; i++)
        child(pp, pp->preset_captions[i], g + i * (bw + sp), y, bw, row, wm->button_color, button_handler,
              pat_props_preset_handler, wm);
    y += row + sp;
    // Static so the button captions outlive this call; every properties window shares these two
    // buffers.
    static char shrink[64], expand[64];
    snprintf(shrink, sizeof(shrink), "%s /2", brenix_get_string(204));
    snprintf(expand, sizeof(expand), "%s *2", brenix_get_string(205));
    int sw = button_get_optimal_xsize(shrink, win->font, 1, wm), ew = button_get_optimal_xsize(expand, win->font, 1, wm);
    child(pp, "ShrinkPat", g, y, sw, row, wm->button_color, button_handler, pat_props_shrink_handler, wm);
    // children[children_count - 1] is the child just added, and its caption is replaced by the
    // combined text.
    button_set_text(pp->window->children[pp->window->children_count - 1], shrink);
    child(pp, "ExpandPat", g + sw + sp, y, ew, row, wm->button_color, button_handler, pat_props_expand_handler, wm);
    button_set_text(pp->window->children[pp->window->children_count - 1], expand);
    int bh = wm->button_ysize;
    // The height leaves one spare row below the halve and double buttons before the bottom row of
    // buttons, which sits g above the lower edge.
    pp->height = y + row + row + bh + 2 * g;
    int by = pp->height - g - bh, x = g;
    const char* close = wm_get_string(8);
    const char* del = wm_get_string(18);
    const char* noicon = brenix_get_string(259);
    struct {
        const char* name;
        wm_action_handler action;
        wm_window** slot;
    } buttons[] = {{close, pat_props_close_handler, &pp->close_button},
                   {del, pat_props_delete_handler, &pp->delete_button},
                   {noicon, pat_props_no_icon_handler, &pp->no_icon_button}};
    // Close, Delete and No icon are placed left to right at their optimal widths, each stored in
    // its pp slot; the square icon view follows at the next x.
    for (auto& b : buttons) {
        int bw2 = button_get_optimal_xsize(b.name, win->font, 0, wm);
        *b.slot = child(pp, b.name, x, by, bw2, bh, wm->button_color, button_handler, b.action, wm);
        x += bw2 + sp;
    }
    pp->icon_view = child(pp, "Icon", x, by, bh, bh, win->color, icon_handler, nullptr, wm);
}

// [SECTION] Window

void pat_tool_show(wm_window* frame, window_manager* wm) {
    // A decorated frame holds the properties window as its first child: focus goes to that child,
    // while the frame is what gets shown and raised.
    wm_window* framed = frame->children_count > 0 ? frame->children[0] : frame;
    set_focus_window(framed, wm);
    clear_window_hidden(frame);
    show_window(frame);
    raise_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void pat_tool_hide(wm_window* framed, window_manager* wm) {
    set_focus_window(wm->root, wm);
    // Only a frame whose name pointer is the decorator's name is hidden in place of the window
    // itself; focus moves to the root first.
    wm_window* frame = framed->parent && framed->parent->name == wm_decorator_name ? framed->parent : framed;
    set_window_hidden(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

int pat_props_handler(wm_event* event, window_manager* wm) {
    wm_window* win = event->window;
    pat_props_data* pp = (pat_props_data*)win->data;
    switch (event->type) {
    // The data size and creation are answered before the guard, because pp is not set up until
    // AFTER_CREATE.
    case WM_EVT_GET_DATA_SIZE: return (int)sizeof(pat_props_data);
    case WM_EVT_AFTER_CREATE:  props_create(win, wm); return 1;
    case WM_EVT_BEFORE_CLOSE:  return 1;  // at the end of a run the main window may be gone already
    default: break;
    }
    if (!pp || !pp->main || !pp->main->engine) return 0;
    switch (event->type) {
    case WM_EVT_DRAW:
        // Any difference from the engine's current pattern, including the stale marker, reloads
        // the fields during this draw.
        if (pp->shown_pattern != pp->main->engine->patn) reload(pp, wm);
        return 0;
    case WM_EVT_SCREEN_RESIZE:
        // A screen resize refits only a visible window; the layout height from props_create is
        // applied again on each show.
        if (!win->visible) return 0;
        [[fallthrough]];
    case WM_EVT_BEFORE_SHOW:
        resize_decorated_window(win, 0, pp->height, wm);
        return 0;
    case WM_EVT_KEY_DOWN:
        if (event->key != KEY_ESCAPE) return 0;
        // Escape goes through the same close request as the Close button and is reported as
        // handled.
        send_event(win, WM_EVT_CLOSE_REQUEST, 0, 0, 0, 0, 0, 0, wm);
        return 1;
    // Closing only hides the window, so its data and children survive for the next
    // show_pattern_properties.
    case WM_EVT_CLOSE_REQUEST: pat_tool_hide(win, wm); return 1;
    default: return 0;
    }
}

void show_pattern_properties(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "show_pattern_properties");
    if (!d) return;
    window_manager* wm = main_win->wm;
    wm_window* frame = props_window(d, wm);
    if (!frame) {
        // The frame is created once with FIRST_HEIGHT; BEFORE_SHOW then resizes it to the height
        // the layout needs.
        frame = new_window_with_decorator(brenix_get_string(114), wm->normal_window_xsize, FIRST_HEIGHT,
                                          wm->dialog_color, wm->root, main_win, pat_props_handler,
                                          DECOR_FLAG_ESC_CLOSES, wm);
        if (!frame) return;
        pat_editor_data* pe = (pat_editor_data*)d->pat_editor_data;
        if (pe) pe->pat_props = frame;
    }
    pat_tool_show(frame, wm);
}

pat_props_data* get_pat_props_data(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "get_pat_props_data");
    if (!d) return nullptr;
    wm_window* frame = props_window(d, main_win->wm);
    wm_window* framed = frame ? find_window_by_handler(frame, pat_props_handler) : nullptr;
    pat_props_data* pp = framed ? (pat_props_data*)framed->data : nullptr;
    if (!pp) return nullptr;
    // Marking the data stale makes the next draw reload from the current pattern; a visible window
    // is redrawn here, so that reload happens now.
    pp->shown_pattern = PAT_PROPS_STALE;
    if (is_window_visible(pp->window)) draw_window(pp->window, main_win->wm);
    return pp;
}
