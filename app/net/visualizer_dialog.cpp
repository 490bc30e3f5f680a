// app/net/visualizer_dialog.cpp: the visualisation word split into the dialog's eleven rows and
// composed again, the dialog itself, and the module properties window's "Visualizer"
// action (one undo step for one module or for all). Declarations: visualizer_dialog.h.
#include "app/net/visualizer_dialog.h"

#include <algorithm>
#include <iterator>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "base/kmem.h"
#include "engine/brenix_action.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "wm/wm_window.h"

// Bounds of the scope-length slider. A stored length outside them is clamped before the dialog
// shows it, so a word whose ms field is 0 opens at 1 ms and is saved as 1 if confirmed.
constexpr int SCOPE_MS_MIN = 1;
constexpr int SCOPE_MS_MAX = 50;

// [SECTION] The word

visualizer_choices visualizer_split(uint32_t w) {
    visualizer_choices c;
    c.shadow = (int32_t)((w >> VIS_SHADOW_SHIFT) & 3);
    // The background field is stored inverted: the choice is 3 minus the two stored bits, so a
    // word with both bits clear shows choice 3, and stored 3 shows choice 0.
    c.background = 3 - (int32_t)((w >> VIS_BG_SHIFT) & 3);
    c.bg_options = (int32_t)((w >> VIS_BG_OPTIONS_SHIFT) & 3);
    c.level = (int32_t)(w & VIS_LEVEL_MASK);
    c.orientation = (w & VIS_LEVEL_VERTICAL) ? 1 : 0;
    // Two independent bits become one four-way choice: the log bit adds 1 and the RMS bit adds 2,
    // so both set gives 3. visualizer_compose splits it back bit by bit.
    c.level_scale = ((w & VIS_LEVEL_LOG) ? 1 : 0) + ((w & VIS_LEVEL_RMS) ? 2 : 0);
    // The level-only bit counts only together with VIS_PEAK: without VIS_PEAK the choice is 0
    // whatever that bit holds, with both it is 2, and with VIS_PEAK alone it is 1.
    c.peak = !(w & VIS_PEAK) ? 0 : (w & VIS_PEAK_LEVEL_ONLY) ? 2 : 1;
    c.scope = (int32_t)((w >> VIS_SCOPE_SHIFT) & 0x1F);
    c.scope_ms = (int32_t)((w >> VIS_SCOPE_MS_SHIFT) & 0xFF);
    return c;
}

uint32_t visualizer_compose(const visualizer_choices& c) {
    // Each field is masked to its width before shifting, so an out-of-range choice cannot spill
    // into a neighbouring field; for example scope 33 is stored as 33 & 0x1F = 1.
    uint32_t w = (uint32_t)c.level & VIS_LEVEL_MASK;
    if (c.orientation) w |= VIS_LEVEL_VERTICAL;
    if (c.level_scale & 1) w |= VIS_LEVEL_LOG;
    if (c.level_scale & 2) w |= VIS_LEVEL_RMS;
    if (c.peak == 1 || c.peak == 2) w |= VIS_PEAK;
    if (c.peak == 2) w |= VIS_PEAK_LEVEL_ONLY;
    w |= ((uint32_t)c.scope & 0x1F) << VIS_SCOPE_SHIFT;
    w |= ((uint32_t)c.scope_ms & 0xFF) << VIS_SCOPE_MS_SHIFT;
    // This is the inverse of the split: choice 3 is stored as 0 and choice 0 as 3.
    w |= ((uint32_t)(3 - c.background) & 3) << VIS_BG_SHIFT;
    w |= ((uint32_t)c.shadow & 3) << VIS_SHADOW_SHIFT;
    w |= ((uint32_t)c.bg_options & 3) << VIS_BG_OPTIONS_SHIFT;
    return w;
}

// [SECTION] The dialog

// Rows of the dialog: a popup (caption id, menu id, its choice field) or an empty row.
struct vis_row {
    int32_t type;
    uint32_t caption;
    uint32_t menu;
    // A pointer to member lets one loop both load each row's value from a visualizer_choices and
    // store it back. It is null for empty rows, which carry no value.
    int32_t visualizer_choices::*field;
};
// The position of a row here is the position of its dialog item. The write-back after the dialog
// indexes items[i] by the same i, so rows and items must stay parallel.
static constexpr vis_row rows[] = {
    {DIALOG_ITEM_POPUP, 143, 144, &visualizer_choices::shadow},
    {DIALOG_ITEM_POPUP, 139, 140, &visualizer_choices::background},
    {DIALOG_ITEM_POPUP, 141, 142, &visualizer_choices::bg_options},
    {DIALOG_ITEM_EMPTY, 0, 0, nullptr},
    {DIALOG_ITEM_POPUP, 145, 146, &visualizer_choices::level},
    {DIALOG_ITEM_POPUP, 147, 148, &visualizer_choices::orientation},
    {DIALOG_ITEM_POPUP, 149, 150, &visualizer_choices::level_scale},
    {DIALOG_ITEM_POPUP, 151, 152, &visualizer_choices::peak},
    {DIALOG_ITEM_EMPTY, 0, 0, nullptr},
    {DIALOG_ITEM_POPUP, 153, 154, &visualizer_choices::scope},
    {DIALOG_ITEM_SLIDER, 155, 0, &visualizer_choices::scope_ms},
};
static_assert(std::size(rows) == 11, "the dialog has eleven rows");

int visualizer_dialog(uint32_t word, uint32_t* out, const char* title, const char* buttons, window_manager* wm) {
    visualizer_choices c = visualizer_split(word);
    dialog_item* items = nullptr;
    for (const vis_row& r : rows) {
        // Each row appends one item, including the empty ones, which keeps the item indices equal
        // to the row indices. If one cannot be made, the items made so far are freed and the
        // dialog never opens.
        dialog_item* it = dialog_new_item(&items);
        if (!it) {
            kmem_free(items);
            return -1;
        }
        it->type = r.type;
        // Empty rows get only their type: no caption, value or menu.
        if (r.type == DIALOG_ITEM_EMPTY) continue;
        it->str_value = (char*)brenix_get_string(r.caption);
        it->value = c.*r.field;
        if (r.type == DIALOG_ITEM_POPUP) {
            it->menu = brenix_get_string(r.menu);
        } else {
            it->min = SCOPE_MS_MIN;
            it->max = SCOPE_MS_MAX;
            it->value = std::clamp(it->value, SCOPE_MS_MIN, SCOPE_MS_MAX);
        }
    }
    if (!items) return -1;
    // The dialog takes its items from the window manager. The field is cleared straight after the
    // call, so no later dialog can find this array once it has been freed.
    wm->opt_dialog_items = items;
    int answer = dialog_with_flags(title, nullptr, buttons, 1, wm);
    wm->opt_dialog_items = nullptr;
    // Any button index writes *out, not only OK. The caller decides which answers count;
    // module_visualizer_handler acts on 0 and 2.
    if (answer >= 0) {
        for (size_t i = 0; i < std::size(rows); i++)
            if (rows[i].field) c.*rows[i].field = items[i].value;
        *out = visualizer_compose(c);
    }
    kmem_free(items);
    return answer;
}

// [SECTION] The module properties window's button

static void set_word(uint32_t mod, uint32_t word, brenix_engine* e) {
    // Zeroed, so the fields this action does not use carry nothing.
    undo_action a = {};
    a.type = BRENIX_ACTION_MOD_VISUALIZER;
    a.par1 = mod;
    a.par2 = word;
    // Each call adds one action without closing the undo level. The caller closes it once
    // afterwards, so setting every module is still a single undo step.
    undo_add_action(&a, &e->undo);
}

int module_visualizer_handler(void*, wm_window* win, window_manager* wm) {
    static bool open = false;  // one dialog at a time: its nested loop may press the button again
    if (open) return 0;
    wm_window* main_win = find_brenix_win(wm);
    brenix_main_data* d = check_brenix_win(main_win, "module_visualizer_handler");
    brenix_engine* e = d ? d->engine : nullptr;
    (void)win;
    // A negative sels means no module is selected.
    if (!e || e->sels < 0) return 0;
    int mod = e->sels;
    msynth_module* m = msynth_get_module((uint32_t)mod, e->net);
    if (!m) return 0;
    uint32_t word = 0;
    open = true;
    int answer = visualizer_dialog((uint32_t)m->visualizer_pars, &word, brenix_get_string(29), brenix_get_string(1), wm);
    open = false;
    // The nested loop may have removed the module meanwhile.
    if (answer == 0 && msynth_get_module((uint32_t)mod, e->net)) {
        set_word((uint32_t)mod, word, e);
    } else if (answer == 2) {
        for (uint32_t i = 0; i < e->net->mods_num; i++) {
            msynth_module* o = msynth_get_module(i, e->net);
            if (o && !(o->flags & MSYNTH_FLAG_PREVIEW)) set_word(i, word, e);
        }
    } else {
        // For any other answer, and for OK when the module has gone, no action was added and no
        // undo level is closed.
        return 0;
    }
    undo_next_level(&e->undo);
    return 0;
}
