// app/standin_props.cpp: least stand-ins for the calls of app/props_calls.h, until the
// pattern editor, the module-net editor and its menu define them.
#include <cstdio>
#include <cstring>

#include "app/brenix_main.h"
#include "app/props_calls.h"
#include "engine/brenix_transport.h"
#include "wm/wm_window.h"

// Stand-in: the engine's pattern cursor (PATN, PATT, PATL) stands for the editor's.
void get_pat_editor_info(int* pat_num, brenix_pattern** pat, int* track, int* line, wm_window* win) {
    brenix_main_data* d = check_brenix_win(win, "get_pat_editor_info");
    brenix_engine* e = d ? d->engine : nullptr;
    int n = e ? e->patn : -1;
    brenix_pattern* p = e && n >= 0 && (uint32_t)n < e->pats_count ? e->pats[n] : nullptr;
    if (pat_num) *pat_num = p ? n : -1;
    if (pat) *pat = p;
    if (track) *track = e ? e->patt : 0;
    if (line) *line = e ? e->patl : 0;
}

// Stand-in: cursor word from the engine's track and line.
void create_pat_action(undo_action* action, int pat_num, int type, wm_window* win) {
    brenix_main_data* d = check_brenix_win(win, "create_pat_action");
    if (!d || !d->engine) return;
    *action = undo_action{};
    action->type = (uint32_t)type;
    action->par1 = (uint32_t)pat_num;
    action->par2 = (uint32_t)(d->engine->patl << 12 | d->engine->patt);
}

// Stand-in: straight into the engine's key-event ring.
int send_kbd_event(wm_window* win, brenix_key_event* evt) {
    brenix_main_data* d = check_brenix_win(win, "send_kbd_event");
    if (!d || !d->engine) return -1;
    brenix_send_key_event(evt, d->engine);
    return 0;
}

// Stand-in: no view to animate yet.
void sound_net_highlight_module(int, int, wm_window*) {}

// Stand-in with the specified digits.
int module_number_to_hex(char* buf, int size, uint32_t num) {
    if (!buf || size < 4) return -1;
    snprintf(buf, (size_t)size, num < 0x100 ? "%02X" : num < 0x1000 ? "%03X" : "%04X", num);
    return 0;
}

// Stand-in: the value as it is, inside the controller's range.
int get_scaled_ctl_value(int value, int, int ctl, int mod_num, wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "get_scaled_ctl_value");
    msynth_module* m = d && d->engine ? msynth_get_module((uint32_t)mod_num, d->engine->net) : nullptr;
    if (!m || ctl < 0 || (uint32_t)ctl >= m->ctls_num) return -1;
    return value < 0 ? 0 : value;
}

// Stand-in: the command of a controller change.
int generate_ctl_command(int value, int displayed, int ctl, int mod_num, wm_window* main_win) {
    int v = get_scaled_ctl_value(value, displayed, ctl, mod_num, main_win);
    if (v < 0) return v;
    brenix_main_data* d = (brenix_main_data*)main_win->data;
    brenix_command c = {};
    c.n.mod = (uint16_t)(mod_num + 1);
    c.n.ctl = (uint8_t)(ctl + 1);
    c.n.ctl_val = (uint16_t)v;
    return brenix_send_command(&c, d->engine);
}

void write_ctl_to_pattern(int, int, int, wm_window*) {}  // stand-in
int  module_menu_op(void*, int) { return 0; }            // stand-in
const char* sound_net_menu_text(void*) { return nullptr; }  // stand-in: the net view's record has the field
void module_randomize_controllers(int, int, wm_window*) {}  // stand-in
void show_module_info(int, wm_window*) {}                // stand-in
int  visualizer_dialog(int32_t, int32_t*, const char*, const char*, window_manager*) { return -1; }  // stand-in
int  module_visualizer_handler(void*, wm_window*, window_manager*) { return 0; }  // stand-in
