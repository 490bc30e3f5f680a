// app/net/module_ops.cpp: the module operations: each records its undoable actions with the song
// engine (which performs them, engine/brenix_action_module.cpp) and closes the undo step.
// Declarations: module_ops.h; the module menu: module_menu.cpp; the file preview:
// module_preview.cpp.
#include "app/net/module_ops.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/app_hooks.h"
#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/main_menu.h"
#include "app/net/module_preview.h"
#include "app/net/sound_net.h"
#include "base/kfs.h"
#include "base/kfs_find.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/ktime.h"
#include "base/small_math.h"
#include "engine/brenix_action.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_transport.h"
#include "modules/sampler/sampler_load.h"
#include "modules/control/metamodule.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"
#include "widgets/fdialog.h"
#include "widgets/wm_string.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

// [SECTION] Helpers

static brenix_engine* engine_of(brenix_main_data* d) { return d ? d->engine : nullptr; }

static msynth_module* selected_module(brenix_engine* e) {
    return e && e->sels >= 0 ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
}

// The selected module unless it is the Output module; its number or -1.
static int selected_not_output(brenix_engine* e) {
    msynth_module* m = selected_module(e);
    return m && !(m->flags & MSYNTH_FLAG_OUTPUT) ? e->sels : -1;
}

static int add_action(uint32_t type, uint32_t par1, uint32_t par2, int32_t par3, int32_t par4, uint32_t par5,
                      brenix_engine* e) {
    undo_action a = {};
    a.type = type;
    a.par1 = par1;
    a.par2 = par2;
    a.par3 = par3;
    a.par4 = par4;
    a.par5 = par5;
    return undo_add_action(&a, &e->undo);
}

// Type index of a type name, -1 when no entry answers it.
static int type_index(const char* name) {
    for (uint32_t i = 0; i < MSYNTH_MODULE_TYPES_NUM; i++) {
        const msynth_type_info* t = msynth_get_type_info(i);
        if (t && t->name && !strcmp(t->name, name)) return (int)i;
    }
    return -1;
}

static void redraw_all(brenix_main_data* d) {
    window_manager* wm = d->win->wm;
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// The net view's snap grid in net units, 0 on an axis when snap is off.
static void snap_steps(brenix_main_data* d, int32_t* sx, int32_t* sy) {
    sound_net_data* v = (sound_net_data*)d->net_view_data;
    bool on = v && v->snap;
    *sx = on ? v->grid_x : 0;
    *sy = on ? v->grid_y : 0;
}

// Clamped first, so the result is a grid point inside the 32-bit range.
static int32_t floor_to(int64_t v, int32_t step) {
    v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    int64_t q = v >= 0 ? v / step : -((-v + step - 1) / step);
    if (q * step < INT32_MIN) q++;
    return (int32_t)(q * step);
}

// The new-module position: the one the net editor set, else the view's centre; snapped
// and written back when snap is on. Worked in 64 bits: offsets from a file are any number.
static void new_module_position(brenix_main_data* d, int32_t* x, int32_t* y) {
    brenix_engine* e = d->engine;
    bool set = d->load_x != BRENIX_NO_POSITION;
    int64_t px = set ? d->load_x : 512 - (int64_t)e->mxof;
    int64_t py = set ? d->load_y : 512 - (int64_t)e->myof;
    *x = (int32_t)std::clamp<int64_t>(px, INT32_MIN, INT32_MAX);
    *y = (int32_t)std::clamp<int64_t>(py, INT32_MIN, INT32_MAX);
    int32_t sx, sy;
    snap_steps(d, &sx, &sy);
    if (sx <= 0 || sy <= 0) return;
    *x = floor_to(px, sx);
    *y = floor_to(py, sy);
    if (set) {
        d->load_x = *x;
        d->load_y = *y;
    }
}

static void message(uint32_t text_id, brenix_main_data* d) {
    dialog_with_flags(nullptr, brenix_get_string(text_id), wm_get_string(8), 0, d->win->wm);
}

// [SECTION] Adding and replacing

int module_add_new(int type, int replace, int close_group, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_add_new");
    brenix_engine* e = engine_of(d);
    if (!e || type < 0 || (uint32_t)type >= MSYNTH_MODULE_TYPES_NUM || !msynth_get_module_type((uint32_t)type))
        return -1;
    int32_t x, y;
    new_module_position(d, &x, &y);
    int before = e->sels;
    add_action(BRENIX_ACTION_MOD_ADD, 0, (uint32_t)type | ((uint32_t)before << 16), x, y, (uint32_t)e->curl, e);
    if (replace && before >= 0 && e->sels != before) module_add_exchange_action((uint32_t)before, (uint32_t)e->sels, main_win);
    if (close_group) undo_next_level(&e->undo);
    return 0;
}

int module_add_exchange_action(uint32_t replaced, uint32_t new_mod, wm_window* main_win) {
    brenix_engine* e = engine_of(check_brenix_win(main_win, "module_add_exchange_action"));
    if (!e || replaced >= e->net->mods_num || new_mod >= e->net->mods_num) return -1;
    msynth_module* m = msynth_get_module(replaced, e->net);
    if (!m || (m->flags & MSYNTH_FLAG_OUTPUT)) return -1;
    add_action(BRENIX_ACTION_MOD_EXCHANGE, replaced, new_mod, 0, 0, 0, e);
    add_action(BRENIX_ACTION_MOD_REMOVE, new_mod, 0, 0, 0, 0, e);
    return 0;
}

// [SECTION] Loading

// The "Load module" file dialog with the preview pane; a kmem copy of the path or NULL.
static char* ask_module_path(wm_window* main_win) {
    window_manager* wm = main_win->wm;
    wm->opt_fdialog_preview_caption = brenix_get_string(168);
    wm->opt_fdialog_preview_handler = module_preview_handler;
    wm->opt_fdialog_preview_data = main_win;
    const char* path = fdialog(brenix_get_string(166), nullptr, ".brenix_synth_l", nullptr, FDIALOG_FLAG_MUST_EXIST, wm);
    return path ? kmem_strdup(path) : nullptr;
}

// A module file read whole first, so the engine's lock is held only while the module is
// added (a slow disk must not stop the sound). The new module's number, or -1.
static int load_module_file(const char* path, int32_t x, int32_t y, brenix_engine* e) {
    uint64_t size = 0;
    void* data = module_preview_read_file(path, &size);
    kfs_fd f = data ? kfs_open_in_memory(data, size) : 0;
    int slot = -1;
    if (f) {
        brenix_engine_lock(e);
        slot = brenix_load_module_from_fd(-1, x, y, e->curl, f, 0, e);
        brenix_engine_unlock(e);
        kfs_close(f);
    }
    kmem_free(data);
    return slot;
}

// A file that is no module file becomes a MetaModule or a Sampler named after it; the new
// module's number, or -1 (its add stays in the undo history in a step of its own).
static int load_as_container(const char* path, int replace, brenix_main_data* d) {
    // A command-line render has nobody to answer a Sampler's questions about raw data.
    if (app_run.batch) return -1;
    brenix_engine* e = d->engine;
    bool project = brenix_is_proj_file(path);
    int type = type_index(project ? "MetaModule" : "Sampler");
    if (module_add_new(type, 0, !replace, d->win) != 0) return -1;
    int mod = e->sels;
    int r = project ? metamodule_load(path, mod, e->net) : sampler_load(path, 0, mod, e->net, -1, 1);
    if (r != 0) {
        message(project ? 427 : 428, d);
        undo_next_level(&e->undo);
        return -1;
    }
    char name[MSYNTH_NAME_LEN + 1];
    snprintf(name, sizeof(name), "%s", kfs_get_filename_without_dir(path));
    brenix_engine_lock(e);
    msynth_rename_module((uint32_t)mod, name, e->net);
    brenix_engine_unlock(e);
    return mod;
}

int module_load(const char* path, int ask, int replace, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_load");
    brenix_engine* e = engine_of(d);
    if (!e) return -1;
    char* asked = ask ? ask_module_path(main_win) : nullptr;
    if (ask) path = asked;
    if (!path) return -1;
    int before = e->sels;
    int32_t x, y;
    new_module_position(d, &x, &y);
    int r = 0;
    int slot = load_module_file(path, x, y, e);
    if (slot >= 0) {
        add_action(BRENIX_ACTION_MOD_LOAD, (uint32_t)slot, (uint32_t)before, 0, 0, 0, e);
    } else if (load_as_container(path, replace, d) < 0) {
        r = -1;
    }
    if (r == 0) {
        if (replace && before >= 0 && e->sels != before) module_add_exchange_action((uint32_t)before, (uint32_t)e->sels, main_win);
        undo_next_level(&e->undo);
        redraw_all(d);
    }
    kmem_free(asked);
    return r;
}

// [SECTION] Flags

void change_module_MSB(wm_window* main_win, int what) {
    brenix_engine* e = engine_of(check_brenix_win(main_win, "change_module_MSB"));
    msynth_module* m = selected_module(e);
    if (!m) return;
    static constexpr uint32_t bits[3] = {MSYNTH_FLAG_MUTE, MSYNTH_FLAG_SOLO, MSYNTH_FLAG_BYPASS};
    if (what < 0 || what > 2 || (what == 2 && !(m->flags & MSYNTH_FLAG_EFFECT))) return;
    uint32_t bit = bits[what];
    bool set = !(m->flags & bit);
    add_action(BRENIX_ACTION_MOD_MSB, (uint32_t)e->sels, set ? bit : 0, set ? 0 : (int32_t)bit, 0, 0, e);
    undo_next_level(&e->undo);
}

void unmute_all_modules(wm_window* main_win) {
    brenix_engine* e = engine_of(check_brenix_win(main_win, "unmute_all_modules"));
    if (!e) return;
    add_action(BRENIX_ACTION_MOD_UNMUTE_ALL, (uint32_t)e->sels, 0, 0, 0, 0, e);
    undo_next_level(&e->undo);
}

// [SECTION] Controllers

int32_t module_random_ctl_value(const msynth_ctl& c, uint32_t r) {
    if (c.type == MSYNTH_CTL_DIRECT) return (int32_t)(c.min + (((int64_t)(r & 0xFF) * ((int64_t)c.max - c.min + 1)) >> 8));
    return r == 32767 ? 32768 : (int32_t)r;  // the top of the scale, so both ends can come up
}

void module_randomize_controllers(int ctl, int mod, wm_window* main_win) {
    brenix_engine* e = engine_of(check_brenix_win(main_win, "module_randomize_controllers"));
    msynth_module* m = e && mod >= 0 ? msynth_get_module((uint32_t)mod, e->net) : nullptr;
    if (!m) return;
    add_action(BRENIX_ACTION_MOD_RANDOMIZE, (uint32_t)mod, 0, 0, 0, 0, e);
    undo_next_level(&e->undo);
    uint32_t first = ctl < 0 ? 0 : (uint32_t)ctl, end = ctl < 0 ? m->ctls_num : (uint32_t)ctl + 1;
    for (uint32_t k = first; k < end && k < m->ctls_num; k++) {
        int32_t v = module_random_ctl_value(m->ctls[k], pseudo_random());
        brenix_command cmd = {};
        cmd.n.mod = (uint16_t)(mod + 1);
        cmd.n.ctl = (uint8_t)(k + 1);
        cmd.n.ctl_val = (uint16_t)v;
        cmd.t = ktime_get_ticks();
        brenix_send_command(&cmd, e);
    }
}

// [SECTION] Info

void show_module_info(int mod, wm_window* main_win) {
    brenix_engine* e = engine_of(check_brenix_win(main_win, "show_module_info"));
    msynth_module* m = e && mod >= 0 ? msynth_get_module((uint32_t)mod, e->net) : nullptr;
    if (!m) return;
    const char* text = (const char*)msynth_do_command((uint32_t)mod, MSYNTH_CMD_GET_INFO, e->net);
    if (!text) return;
    window_manager* wm = main_win->wm;
    char buttons[256];
    snprintf(buttons, sizeof(buttons), "%s;%s", wm_get_string(8), brenix_get_string(362));
    if (dialog_with_flags(nullptr, text, buttons, 1, wm) != 1) return;
    // The dialog ran a nested loop: the module may be gone.
    if (!msynth_get_module((uint32_t)mod, e->net)) return;
    const char* type = (const char*)msynth_do_command((uint32_t)mod, MSYNTH_CMD_GET_NAME, e->net);
    char name[64];
    snprintf(name, sizeof(name), "%s", type ? type : "");
    for (char* p = name; *p; p++) *p = *p == ' ' ? '_' : (char)tolower((unsigned char)*p);
    main_menu_open_manual(name, main_win);
}

// [SECTION] Menu operations

int module_delete_selected(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_delete_selected");
    brenix_engine* e = engine_of(d);
    int mod = selected_not_output(e);
    if (mod < 0) return -1;
    if (dialog_with_flags(nullptr, brenix_get_string(429), wm_get_string(3), 0, main_win->wm) != 0) return -1;
    // The question ran a nested loop: the selection may have changed meanwhile.
    if (selected_not_output(e) != mod) return -1;
    add_action(BRENIX_ACTION_MOD_REMOVE, (uint32_t)mod, 0, 0, 0, 0, e);
    undo_next_level(&e->undo);
    return 0;
}

int module_copy_selected(int cut, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_copy_selected");
    brenix_engine* e = engine_of(d);
    int mod = selected_not_output(e);
    if (mod < 0) return -1;
    if (brenix_save_module((uint32_t)mod, MODULE_CLIPBOARD_PATH, 0, e, KFS_SAFE_REPLACE_LINK) != 0) {
        message(430, d);
        return -1;
    }
    if (cut) {
        add_action(BRENIX_ACTION_MOD_REMOVE, (uint32_t)mod, 0, 0, 0, 0, e);
        undo_next_level(&e->undo);
    }
    return 0;
}

int module_paste(wm_window* main_win) {
    if (!check_brenix_win(main_win, "module_paste")) return -1;
    if (kfs_get_file_size(MODULE_CLIPBOARD_PATH) == 0) return -1;
    return module_load(MODULE_CLIPBOARD_PATH, 0, 0, main_win);
}

int module_save_selected(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_save_selected");
    brenix_engine* e = engine_of(d);
    int mod = selected_not_output(e);
    if (mod < 0) return -1;
    window_manager* wm = main_win->wm;
    const char* chosen = fdialog(brenix_get_string(167), "brnsynth", ".brenix_synth_s", nullptr, 0, wm);
    if (!chosen) return -1;
    char* path = kmem_strdup(chosen);
    int r = -1;
    if (path && (!fdialog_path_exists(path) || dialog_overwrite(path, wm) == 0)) {
        // The dialogs ran nested loops: save what is selected now, when it still qualifies.
        mod = selected_not_output(e);
        r = mod >= 0 ? brenix_save_module((uint32_t)mod, path, BRENIX_MODULE_SAVE_NO_VISUALISER, e) : -1;
        if (mod >= 0 && r != 0) edialog(brenix_get_string(438), kfs_get_filename_without_dir(path), wm);
    }
    kmem_free(path);
    return r == 0 ? 0 : -1;
}
