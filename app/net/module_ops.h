// app/net/module_ops.h: every change of the set of modules the user makes: add, replace, load,
// save, delete, cut, copy and paste through the module clipboard file, mute, solo, bypass,
// unmute all, random controller values, and the module info dialog. Each is one undo step
// of the song engine. Code: module_ops.cpp; the module menu: module_menu.cpp.
#pragma once
#include <cstdint>

struct wm_window;
struct msynth_ctl;

constexpr const char* MODULE_CLIPBOARD_PATH = "1:/.brenix_clipboard.brnsynth";

// Adds a module of type index 0..38 at the new-module position (the view's centre when
// none; snapped to the grid when snap is on); with replace it takes the place of the module
// selected before; close_group ends the undo step. 0, or -1 for no main window or a type
// index that is out of range or names a group heading.
int module_add_new(int type, int replace, int close_group, wm_window* main_win);
// Records the exchange of the two modules and the removal of what then sits in new_mod's
// slot (the replaced module): the new module keeps the replaced one's slot and links. Does
// not close the undo step. 0, or -1 for a number at or above the module count, a missing
// replaced module or the Output module.
int module_add_exchange_action(uint32_t replaced, uint32_t new_mod, wm_window* main_win);
// Loads a module file (ask: the "Load module" file dialog with its preview; path is then
// ignored); any other file becomes a MetaModule (projects, MIDI, XM, MOD) or a Sampler
// named after the file. With replace the selected module is replaced. 0, or -1.
int module_load(const char* path, int ask, int replace, wm_window* main_win);
// Sends random values to controller ctl (-1: every controller) of module mod, after an
// undo step that keeps the old values.
void module_randomize_controllers(int ctl, int mod, wm_window* main_win);
// The value a random r (0..32767) gives a controller: a selector (MSYNTH_CTL_DIRECT) one of
// min..max from the low byte, any other the event scale 0..0x8000 (32767 becomes 32768).
int32_t module_random_ctl_value(const msynth_ctl& c, uint32_t r);
// Flips mute (what 0), solo (1) or bypass (2, effects only) of the selected module.
void change_module_MSB(wm_window* main_win, int what);
void unmute_all_modules(wm_window* main_win);
// The module type's info text with "Close;Read more" (the online manual at the type's name).
void show_module_info(int mod, wm_window* main_win);

// Menu operations on the selected module (the Output module and no selection do nothing).
// Delete asks first; cut and copy write the clipboard file (cut then removes); paste loads
// it; save asks for a file name. 0, or -1 when nothing was done.
int module_delete_selected(wm_window* main_win);
int module_copy_selected(int cut, wm_window* main_win);
int module_paste(wm_window* main_win);
int module_save_selected(wm_window* main_win);
