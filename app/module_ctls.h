// app/module_ctls.h: the module controllers panel of the module-net editor: one expanded
// slider per controller of the selected module, with the module's own panel below them.
// module_ctl_scrollbar_setup sets a slider up from any module's controller (the sub-module
// slot uses it too); the panel window itself comes with the module-net editor, so
// module_ctls_reinit finds no main window yet and does nothing. Code: module_ctls.cpp.
#pragma once
#include <cstdint>

struct wm_window;
struct window_manager;
struct brenix_engine;

// Slider colours by controller group 1..6; group 0 and any other value take "c_2".
uint32_t module_ctl_group_color(int group, const window_manager* wm);

// Sets the expanded scrollbar slider up for controller ctl of module mod_num in e's net:
// range (value - min over max - min; page 1 below 8, else a quarter; step 2 above 32768),
// shown offset (display offset + min), normal mark, number display by controller type, the
// MIDI-binding marker, colour by group and the caption "%02X.name" with " (label)" for a
// unit, or the label's ";" items as value names. Nothing for a missing module or controller.
void module_ctl_scrollbar_setup(uint32_t mod_num, uint32_t ctl, wm_window* slider, brenix_engine* e,
                                window_manager* wm);
// Rebuilds the controllers panel of the main window for the selected module (values_only 1:
// only the sliders' settings). Until the main window exists: the check_brenix_win line.
void module_ctls_reinit(wm_window* main_win, int values_only);
