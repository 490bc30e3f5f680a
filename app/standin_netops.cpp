// app/standin_netops.cpp: least stand-ins for functions other branches build; each goes
// when its own definition arrives.
#include "app/pat_editor.h"
#include "modules/control/metamodule.h"
#include "app/ctl_props.h"
#include "app/sound_net.h"

#include <cstdio>

// MetaModule loading comes with the MetaModule: until then nothing loads.
int metamodule_load(const char*, int, msynth_net*) { return -1; }
// Edit mode comes with the pattern editor.
void set_edit_state(wm_window*, int) {}
// The pattern editor's cursor: no pattern until the editor exists.
void get_pat_editor_info(int* pat_num, brenix_pattern** pat_rec, int* track, int* line, wm_window*) {
    if (pat_num) *pat_num = -1;
    if (pat_rec) *pat_rec = nullptr;
    if (track) *track = 0;
    if (line) *line = 0;
}
void create_pat_action(undo_action*, int, uint32_t, wm_window*) {}
// The on-screen piano: an empty window until the piano exists.
int piano_handler(wm_event*, window_manager*) { return 0; }
// Module numbers come with the net view's drawing.
int module_number_to_hex(char* buf, size_t size, uint32_t num) {
    if (size < 5) return -1;
    snprintf(buf, size, num < 256 ? "%02X" : num < 4096 ? "%03X" : "%04X", num & 0xFFFF);
    return 0;
}
// The controller properties window comes with its own branch.
void show_ctl_props(int, int, wm_window*, int) {}
